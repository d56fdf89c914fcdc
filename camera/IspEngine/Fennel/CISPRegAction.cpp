/*
 * Collects a job's register writes in three forms: plain offset and value pairs, PIO packets in a
 * buffer supplied by the caller, and queued actions. The queued actions wait because part of their
 * value, a context toggle or a stream id, is settled only when they are taken. Taking them writes
 * the finished words to the given bank and empties that queue. Adding to a full store returns
 * false and leaves it unchanged.
 */
#include "camera/IspEngine/Fennel/CISPRegAction.h"

#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "camera/IspEngine/Fennel/IspBoard.h"
#include "camera/abi/isp_register_map.h"
#include "kfx/core/log.h"
#include "kfx/memory/CBundle.h"
#include "kfx/os/heap.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint32_t kBank0Packets = 0x2B800000;
constexpr uint32_t kStreamIdMask = 0xFF00;
constexpr uint32_t kRotatingKind = 1;

// Bits of the control word that select the context set: bit 4 for component DMAs 0 to 12 and 17,
// bit 2 for the others.
uint32_t WithContext(uint32_t index, uint32_t value, uint32_t toggle) {
    // The toggle must be 0 or 1, or it would spill into neighbouring bits. With toggle 1, value
    // 0x3 becomes 0x13 for index 12 and 0x7 for index 13.
    if (index <= 12 || index == 17) {
        return (value & ~0x10u) | toggle << 4;
    }
    return (value & ~0x4u) | toggle << 2;
}

}  // namespace

// The packet buffer is borrowed and the destructor frees only the write array. Without a buffer
// the packet capacity is 0, so any non-empty PIO content is refused.
CISPRegAction::CISPRegAction(const char* name, CObject* owner, uint32_t capacity, uint32_t value,
                             void* packets, uint32_t bytes, bool pioMode)
    : CObject(name, owner),
      m_capacity(capacity),
      m_value(value),
      m_packets(static_cast<uint32_t*>(packets)),
      m_packetCapacity(packets ? bytes / 4 : 0),
      m_pioMode(pioMode) {
    m_writes = static_cast<sWrite*>(_kfxMalloc(sizeof(sWrite) * capacity));
    KFX_ASSERT(m_writes != nullptr || capacity == 0);
}

CISPRegAction::~CISPRegAction() {
    _kfxFree(m_writes);
}

bool CISPRegAction::AddWrites(const sWrite* writes, uint32_t count) {
    // A batch goes in whole or not at all. Comparing with the room left avoids the overflow that
    // m_used + count could have.
    if (m_capacity - m_used < count) {
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        m_writes[m_used++] = writes[i];
    }
    return true;
}

bool CISPRegAction::AddContentsUisngPio(uint32_t offset, const uint32_t* words, uint32_t count) {
    // Each packet costs one word beyond its contents, so one word more than the packet limit needs
    // two extra words.
    const uint32_t needed = count + platform::DivideRoundUp(count, CPIODMA::kMaxPacketWords);
    if (m_packetCapacity - m_packetWords < needed || !CPIODMA::ClassicReaches(offset, count)) {
        return false;
    }
    m_packetWords +=
        CPIODMA::GenPIOOneWrite(m_packets + m_packetWords, m_packetCapacity - m_packetWords, words,
                                count, kBank0Packets + offset);
    return true;
}

void CISPRegAction::Clear() {
    m_used = 0;
    m_packetWords = 0;
    m_secondCount = 0;
}

CISPRegActionFennel::CISPRegActionFennel(const char* name, CObject* owner, uint32_t capacity,
                                         uint32_t value, void* packets, uint32_t bytes,
                                         bool pioMode)
    : CISPRegAction(name, owner, capacity, value, packets, bytes, pioMode) {}

bool CISPRegActionFennel::QueueCmpnAction(uint32_t offset, uint32_t value) {
    if (m_cmpnCount == kActions) {
        return false;
    }
    m_cmpn[m_cmpnCount++] = {offset, value};
    return true;
}

bool CISPRegActionFennel::QueueConfigAction(uint32_t offset, uint32_t value, int32_t kind) {
    if (m_configCount == kActions) {
        return false;
    }
    m_config[m_configCount++] = {offset, value, kind};
    return true;
}

// Clear resets only the base's counts, so the two action queues are emptied here.
void CISPRegActionFennel::Discard() {
    Clear();
    m_cmpnCount = 0;
    m_configCount = 0;
}

uint32_t CISPRegActionFennel::GetCmpnDmaIdx(uint32_t offset) {
    for (uint32_t i = 0; i < kIspComponentDmaCount; i++) {
        if (kIspComponentDmas[i].contextSelect == offset) {
            return i;
        }
    }
    return kNoIndex;
}

void CISPRegActionFennel::TakeCmpnAction(CIspHWRegConfig* bank, sRegActionPair* pairs,
                                         uint32_t* indices, uint32_t& count) {
    count = 0;
    for (uint32_t a = 0; a < m_cmpnCount; a++) {
        const sCmpnAction& action = m_cmpn[a];
        sRegActionPair* pair = nullptr;
        for (uint32_t p = 0; p < m_pairCount; p++) {
            if (pairs[p].offset == action.offset) {
                pair = &pairs[p];
                break;
            }
        }
        // An action's offset must be both in the caller's pairs and a context-select register of
        // the component DMA table.
        const uint32_t index = GetCmpnDmaIdx(action.offset);
        KFX_ASSERT(pair != nullptr && index < kIspComponentDmaCount);
        // The write uses the current toggle and leaves the opposite for the next one. Two actions
        // on one offset, starting at 0, write contexts 0 and 1 and end at 0 again.
        const uint32_t toggle = pair->toggle;
        pair->toggle = toggle ^ 1;
        bank->WriteRegValue(action.offset, WithContext(index, action.value, toggle));
        indices[count++] = index;
    }
    // Every pair takes its leader's toggle, so a group stays in step even when only the leader had
    // an action; a follower's own flip is overwritten. Pairs are indexed by component DMA number
    // here, so the caller must keep them in that table's order.
    if (count > 0) {
        for (uint32_t p = 0; p < m_pairCount; p++) {
            pairs[p].toggle = pairs[kIspComponentDmas[p].leader].toggle;
        }
    }
    m_cmpnCount = 0;
}

int CISPRegActionFennel::TakeCmpnConfigAction(CIspHWRegConfig* bank) {
    int rotating = -1;
    sIspStreamIds& ids = IspBoardStreamIds();
    for (uint32_t a = 0; a < m_configCount; a++) {
        const sConfigAction& action = m_config[a];
        uint32_t id = 0;
        if (action.kind == static_cast<int32_t>(kRotatingKind)) {
            // The id is picked once per call, and later rotating actions reuse it, so they all
            // carry the same stream. With no rotating ids the id is 0 and the result stays -1.
            if (rotating < 0 && ids.rotating > 0) {
                // Halving the counter gives each id two successive picks: with 3 ids, counters 0
                // to 6 choose entries 0, 0, 1, 1, 2, 2, 0.
                rotating = ids.ids[(ids.counter / 2) % ids.rotating];
                ids.counter++;
            }
            id = rotating < 0 ? 0 : static_cast<uint32_t>(rotating);
        } else if (action.kind >= 2 && action.kind <= 4) {
            id = ids.fixed[action.kind - 2];
        }
        // Only bits 8 to 15 change: value 0x12345678 with id 0x2A is written as 0x12342A78.
        bank->WriteRegValue(action.offset, (action.value & ~kStreamIdMask) | (id & 0xFF) << 8);
    }
    m_configCount = 0;
    return rotating;
}

void CISPRegAction::DumpAction(CBundle* bundle, uint32_t folder) const {
    if (!bundle) {
        return;
    }
    // Covers the filled part of the write array only; packets and queued actions are not dumped.
    const unsigned bytes = m_used * static_cast<unsigned>(sizeof(sWrite));
    const int file = bundle->CreateFile("Action", 6, bytes, folder, 0);
    if (file >= 0) {
        bundle->WriteFile(static_cast<unsigned>(file), bytes,
                          reinterpret_cast<const char*>(m_writes), 0, 1);
    }
}
