#include "camera/IspEngine/Fennel/CIspEngineSanityCheckFennel.h"

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/abi/isp_register_map.h"
#include "kfx/core/log.h"
#include "kfx/memory/CMMU.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/registers.h"

namespace {

constexpr uint64_t kBankWindow = 0x100000;
constexpr uint32_t kDestinationSelect = 0x124;

// DMAs of two-plane formats whose chroma plane is half the luma's.
bool HalfPlane(uint32_t id) {
    constexpr uint16_t kIds[] = {42,  50,  136, 140, 159, 165, 171, 177, 181, 184, 187,
                                 190, 192, 194, 205, 211, 217, 223, 229, 255, 258, 273,
                                 276, 281, 284, 289, 292, 297, 300, 305, 308};
    for (uint16_t i : kIds) {
        if (i == id) {
            return true;
        }
    }
    return false;
}

// The frame DMAs whose compressed length and header length their companion block holds.
constexpr uint16_t gCheck4FrameCmpn[4][2] = {{154, 156}, {159, 161}, {166, 168}, {171, 173}};

bool LinearComponentDma(uint32_t id) {
    return (kIspDmaCapability[id] & 1) && !(kIspDmaCapability[id] & 0x10);
}

}  // namespace

CIspEngineSanityCheckFennel::CIspEngineSanityCheckFennel(const char* name, CObject* parent)
    : CIspEngineSanityCheck(name, parent) {
    KFX_ASSERT(m_lock.Valid());
    instance = this;
}

CIspEngineSanityCheckFennel::~CIspEngineSanityCheckFennel() {
    if (instance == this) {
        instance = nullptr;
    }
}

int CIspEngineSanityCheckFennel::BootArgument(uint32_t index, uint32_t& value) {
    return CEnvironment::instance ? CEnvironment::instance->BootArg(index, &value) : -1;
}

int CIspEngineSanityCheck::CheckAgainstCMMU(uint64_t address, uint32_t length, uint64_t& base,
                                            uint32_t& size) {
    if (!CMMU::instance) {
        return 1;  // no memory map to ask: nothing can be refused
    }
    void* mappingBase = nullptr;
    int mappingSize = 0;
    const int wired = CMMU::instance->IfWired(reinterpret_cast<const void*>(address),
                                              static_cast<int>(length), &mappingBase, &mappingSize);
    base = reinterpret_cast<uintptr_t>(mappingBase);
    size = static_cast<uint32_t>(mappingSize);
    // A region that holds the whole range is wired whether it is cached (17) or not (1).
    return wired > 0 ? 1 : wired;
}

int CIspEngineSanityCheckFennel::RangeWired(uint64_t address, uint32_t length, uint64_t& base,
                                            uint32_t& size) {
    return CheckAgainstCMMU(address, length, base, size);
}

int CIspEngineSanityCheckFennel::CheckDMAAddrAndLengthById(uint32_t id, bool writesToo,
                                                           uint32_t bank, uint64_t registerBase,
                                                           _DMASanityCheckResult& r) {
    KFX_ASSERT(id < kIspDmaIdCount);
    r = {};
    r.dmaId = id;
    r.linear = 1;
    const sIspSegmentInfo& block = IspDmaBlock(id);
    const eIspDmaKind kind = IspDmaKind(id);
    if ((!block.readsMemory && !writesToo) || kind == eIspDmaKind::Companion) {
        return 0;
    }
    const RegisterBlock regs(registerBase + bank * kBankWindow);
    auto word = [&](uint32_t offset) { return regs.Read(Register32{offset}); };
    const uint32_t at = block.start;
    r.enabled = word(at) & 1;
    if (!r.enabled) {
        return 0;
    }
    if (kind == eIspDmaKind::ReadLinear || kind == eIspDmaKind::WriteLinear) {
        r.address = word(at + 16);
        r.linearLength = word(at + 20) & 0x3FFFFFF;
        // In the register map's unit, which the conversion writes and the ISP reads, so that the
        // check sees the range that was programmed.
        r.length = r.linearLength << kIspDmaLengthShift[id];
        CheckCmpnRegById(id, regs, r);
    } else {
        r.linear = 0;
        const uint32_t format = kind == eIspDmaKind::WriteFrame || kind == eIspDmaKind::WriteWide
                                    ? word(at + 16)
                                    : word(at + 12);
        r.format = (format >> 8) & 0xFF;
        r.packBit = (format >> 16) & 1;
        switch (kind) {
        case eIspDmaKind::ReadFrame:
            r.address = word(at + 16), r.stride = word(at + 20);
            r.offsetX = word(at + 24) & 0x1FFF, r.offsetY = (word(at + 24) >> 16) & 0x1FFF;
            r.width = word(at + 28) & 0x3FFF, r.height = (word(at + 28) >> 16) & 0x3FFF;
            break;
        case eIspDmaKind::ReadWide:
            r.address = word(at + 16), r.stride = word(at + 20);
            r.offsetX = word(at + 24), r.offsetY = word(at + 28);
            r.width = word(at + 32), r.height = word(at + 36);
            break;
        case eIspDmaKind::WriteFrame:
            r.address = word(at + 20), r.stride = word(at + 24);
            r.offsetX = word(at + 28) & 0x1FFF, r.offsetY = (word(at + 28) >> 16) & 0x1FFF;
            r.width = word(at + 32) & 0x3FFF, r.height = (word(at + 32) >> 16) & 0x3FFF;
            r.cropX0 = word(at + 44) & 0x1FFF, r.cropY0 = (word(at + 44) >> 16) & 0x1FFF;
            r.cropX1 = word(at + 48) & 0x3FFF, r.cropY1 = (word(at + 48) >> 16) & 0x3FFF;
            break;
        default:  // WriteWide
            r.address = word(at + 20), r.stride = word(at + 24);
            r.offsetX = word(at + 28), r.offsetY = word(at + 32);
            r.width = word(at + 36), r.height = word(at + 40);
            r.cropX0 = word(at + 52), r.cropX1 = word(at + 56);
            r.cropY0 = word(at + 60), r.cropY1 = word(at + 64);
            break;
        }
        r.length = CalculateLengthFromRegInfo(id, r);
        CheckCompRegById(id, regs, r);
    }
    return Ask(r);
}

uint32_t CIspEngineSanityCheckFennel::CalculateLengthFromRegInfo(uint32_t id,
                                                                 const _DMASanityCheckResult& r) {
    const bool window = r.cropX0 || r.cropY0 || r.cropX1 || r.cropY1;
    const uint32_t lines = window && r.cropY1 < r.height ? r.cropY1 : r.height;
    uint32_t length = lines * r.stride;
    if (HalfPlane(id) && (r.format == 20 || r.format == 21)) {
        length /= 2;
    }
    return length;
}

void CIspEngineSanityCheckFennel::CheckCmpnRegById(uint32_t id, const RegisterBlock& regs,
                                                   _DMASanityCheckResult& r) {
    if (!LinearComponentDma(id)) {
        return;
    }
    for (const sIspComponentDmaInfo& c : kIspComponentDmas) {
        if (c.dmaId == id && (regs.Read(Register32{c.contextSelect}) & 7) != 0) {
            r.length = regs.Read(Register32{c.contextSelect + 4});
            r.componentCode = 1;
        }
    }
}

void CIspEngineSanityCheckFennel::CheckCompRegById(uint32_t id, const RegisterBlock& regs,
                                                   _DMASanityCheckResult& r) {
    auto word = [&](uint32_t offset) { return regs.Read(Register32{offset}); };
    if (IspDmaHasCompression(id) && id + 1 < kIspDmaIdCount) {
        const uint32_t c = IspDmaBlock(id + 1).start;
        const bool reading = IspDmaBlock(id).readsMemory != 0;
        if (word(reading ? c + 12 : c) & 1) {
            const uint32_t body = reading ? word(c) : word(c + 8);
            const uint32_t bodyEnd = reading ? word(c + 4) : word(c + 12);
            const uint32_t headerEnd = reading ? word(c + 8) : word(c + 16);
            r.hdrAddress = r.address;
            r.hdrLength = headerEnd > r.address ? headerEnd - static_cast<uint32_t>(r.address) : 0;
            r.address = body;
            r.length = bodyEnd > body ? bodyEnd - body : 0;
            r.compressionCode = 1;
        }
    }
    for (const auto& pair : gCheck4FrameCmpn) {
        if (pair[0] == id) {
            const uint32_t c = IspDmaBlock(pair[1]).start;
            r.length = word(c + 8);
            r.hdrLength = word(c + 12);
            r.compressionCode = 2;
        }
    }
}

int CIspEngineSanityCheckFennel::Ask(_DMASanityCheckResult& r) {
    r.status = 1;
    if (r.hdrAddress != 0) {
        const int answer = RangeWired(r.hdrAddress, r.hdrLength, r.companionBase, r.companionSize);
        if (answer != 1) {
            r.companionStatus = answer;
            r.status = -1;
        }
    }
    const int answer = RangeWired(r.address, r.length, r.mainBase, r.mainSize);
    if (answer != 1) {
        r.rangeStatus = answer;
        r.status = -1;
    }
    return r.status;
}

void CIspEngineSanityCheckFennel::CheckSections(const uint8_t* sections, uint32_t count,
                                                bool writesToo, uint32_t bank,
                                                uint64_t registerBase, int& overall) {
    for (uint32_t s = 0; s < count; s++) {
        uint16_t ids[kIspDmaIdCount];
        const uint32_t n = CISPLogicalDMAManagerFennel::SectionDmas(sections[s], ids);
        for (uint32_t i = 0; i < n; i++) {
            _DMASanityCheckResult& record = m_results[m_used < kRecords ? m_used : kRecords - 1];
            const int status =
                CheckDMAAddrAndLengthById(ids[i], writesToo, bank, registerBase, record);
            if (status == 0) {
                continue;
            }
            if (m_used < kRecords) {
                m_used++;
            }
            if (status < 0) {
                overall = -1;
            } else if (overall == 0) {
                overall = 1;
            }
        }
    }
}

int CIspEngineSanityCheckFennel::DMASanityCheck(uint32_t source, uint32_t bank, uint32_t,
                                                uint32_t destinationMask, uint64_t registerBase) {
    KFX_ASSERT(source < kDataSourceCount);
    uint32_t argument = 0;
    if (BootArgument(kBootArgument, argument) != 0 || !(argument & kEnableBit)) {
        return 0;
    }
    CScopedLock lock(m_lock);
    m_used = 0;
    int overall = 0;
    uint8_t sections[4];
    uint32_t n = CISPLogicalDMAManagerFennel::SourceSections(source, sections);
    CheckSections(sections, n, false, bank, registerBase, overall);
    for (uint32_t bit = 4; bit <= 28; bit++) {
        if (destinationMask & (1u << bit)) {
            n = CISPLogicalDMAManagerFennel::DestinationSections(531 + bit, sections);
            CheckSections(sections, n ? 1 : 0, true, bank, registerBase, overall);
        }
    }
    const uint32_t select =
        RegisterBlock(registerBase).Read(Register32{kDestinationSelect + 4 * source});
    for (uint32_t j = 0; j <= 14; j++) {
        if (select & (1u << j)) {
            n = CISPLogicalDMAManagerFennel::DestinationSections(560 + j, sections);
            CheckSections(sections, n, true, bank, registerBase, overall);
        }
    }
    if (overall < 0) {
        for (uint32_t i = 0; i < m_used; i++) {
            if (m_results[i].status < 0) {
                m_results[i].failed = 1;
            }
        }
    }
    return overall;
}
