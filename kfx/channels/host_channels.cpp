/*
 * Learns from the host's boot block where shared memory lies, builds the channel table there and
 * groups its channels under one manager per manager number. RealChannelCreateTarget drives the
 * sequence: ring hooks first, then the register handshake, then RealChannelCreate, and last the
 * table address for the host. RealChannelCreate also fills a file-wide map, which the name lookups
 * read until RealChannelForget frees it. The doorbell set on each manager rings at once or leaves
 * a count for DoorBellCoalesce.
 */
#include "kfx/channels/host_channels.h"

#include <cstdio>
#include <cstring>

#include "kfx/abi/handshake.h"
#include "kfx/channels/channel_table.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/primitives.h"
#include "platform/memory.h"

using namespace kfx::os;

namespace {

// Row i belongs to descriptor i of the table. It points into the table instead of copying it, so
// the table must outlive the map.
struct sRow {
    kfxIOPChannelDescriptor* descriptor;
    CChannelManager* manager;
    size_t index;
};

constinit sRow* lookup = nullptr;
constinit size_t lookupRows = 0;
// One state word for all channels: the ring layer passes its address to ChannelInterruptLock and
// ChannelInterruptUnlock.
constinit uint32_t targetLockState = 0;

void* HeapCalloc(size_t count, size_t size) {
    return _kfxCalloc(count, size);
}

}  // namespace

// ---- CRealChannel -------------------------------------------------------------------------------

constinit int CRealChannel::firmwareDoorbellSource = 4;

CRealChannel::CRealChannel(const char* name, CObject* parent, int priority, bool hostSide,
                           int managerNumber, const chDescriptor* channels, size_t count)
    : CChannelManager(name, parent, count), m_bit(static_cast<uint32_t>(managerNumber)) {
    // Without a pool, or when it has no lock to give, m_lock stays 0 and the doorbell paths run
    // unlocked.
    if (CResourcePool::instance)
        m_lock = CResourcePool::instance->ObjectAcquire();
    if (m_lock)
        ResourceDefine(m_lock, true);
    DoorBellSet(&DoorBellRingThrottled, this);
    // Slot i must follow the order of the records, because RealChannelCreate counts in that same
    // order for the lookup map.
    for (size_t i = 0; i < count; i++)
        Init(i, channels[i].name, static_cast<CChannelManagerType>(channels[i].type),
             channels[i].ring, static_cast<size_t>(channels[i].entries));
    // On the host, manager 3 takes interrupt 2 and manager 0 takes -1. The firmware adds the
    // number to its source, so with the default 4 manager 3 listens on 7.
    const int interrupt = hostSide ? managerNumber - 1 : managerNumber + firmwareDoorbellSource;
    Spawn(priority, hostSide && managerNumber == 0 ? -1 : interrupt);
    Start();
}

// Stop comes first: once the lock is back in the pool, another owner may acquire it.
CRealChannel::~CRealChannel() {
    Stop();
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
}

void CRealChannel::DoorBellRing(void* manager) {
    if (CIPIManager::instance)
        CIPIManager::instance->Set(static_cast<CRealChannel*>(manager)->m_bit);
}

// Counts the send and rings only while the cadence is 0. Otherwise three sends leave
// m_pendingDoorbells at 3, and the host hears nothing until DoorBellCoalesce.
void CRealChannel::DoorBellRingThrottled(void* argument) {
    auto* manager = static_cast<CRealChannel*>(argument);
    // Sends from interrupt context or before the kernel locks exist ring at once.
    const bool locked = manager->m_lock && !InInterrupt() && TaskSelf() != 0;
    if (locked)
        ResourceLock(manager->m_lock);
    manager->m_pendingDoorbells++;
    if (manager->DoorBellCadence() == 0) {
        manager->m_pendingDoorbells = 0;
        DoorBellRing(manager);
    }
    // Tests the saved decision, so the unlock matches the lock taken above.
    if (locked)
        ResourceUnlock(manager->m_lock);
}

// Turns any number of gathered sends into one doorbell and does nothing when none is pending. It
// takes the same lock as a task's send, so such a send cannot slip in between the test and the
// reset.
void CRealChannel::DoorBellCoalesce() {
    if (m_lock)
        ResourceLock(m_lock);
    if (m_pendingDoorbells != 0) {
        m_pendingDoorbells = 0;
        DoorBellRing(this);
    }
    if (m_lock)
        ResourceUnlock(m_lock);
}

void CRealChannel::SignalManage() {
    if (CIPIManager::instance)
        CIPIManager::instance->Clear(m_bit);
}

// ---- Grouping and lookups -----------------------------------------------------------------------

void RealChannelCreate(CObject* parent, size_t count, kfxIOPChannelDescriptor* table, bool hostSide,
                       int priority) {
    // Each pass takes the first row not yet taken and gathers the rows that share its manager
    // number. With manager numbers 0, 1, 0 the first pass takes rows 0 and 2 as channels 0 and 1
    // of one manager, the second takes row 1, and row 2 is then skipped.
    lookup = static_cast<sRow*>(_kfxCalloc(count, sizeof(sRow)));
    auto* records = static_cast<CRealChannel::chDescriptor*>(
        _kfxCalloc(count, sizeof(CRealChannel::chDescriptor)));
    auto* taken = static_cast<bool*>(_kfxCalloc(count, sizeof(bool)));
    // All or nothing: if one allocation fails, no manager is made and the map stays null.
    if (!lookup || !records || !taken) {
        _kfxFree(lookup);
        lookup = nullptr;
        _kfxFree(records);
        _kfxFree(taken);
        return;
    }
    lookupRows = count;
    for (size_t first = 0; first < count; first++) {
        if (taken[first])
            continue;
        const uint32_t number = table[first].manager;
        size_t n = 0;
        for (size_t i = first; i < count; i++)
            if (!taken[i] && table[i].manager == number) {
                taken[i] = true;
                // The table holds the ring as a bus address, so it is turned into a pointer for
                // the whole ring: 8 entries of 64 bytes ask for 512 bytes.
                records[n++] = {
                    table[i].name,
                    TypeAdjust(hostSide, static_cast<CChannelManagerType>(table[i].type)),
                    static_cast<kfxIOPMessageEntry*>(platform::BusPointer(
                        table[i].ring, size_t{table[i].entryCount} * sizeof(kfxIOPMessageEntry))),
                    static_cast<int32_t>(table[i].entryCount)};
            }
        char name[CObject::kNameLength];
        parent->NameAppend(name, "ChMan", static_cast<int>(number));
        // The next group overwrites records, so the constructor has to finish with them before it
        // returns. The parent deletes the manager.
        auto* manager = new CRealChannel(name, parent, priority, hostSide, static_cast<int>(number),
                                         records, n);
        size_t index = 0;
        for (size_t i = 0; i < count; i++)
            if (table[i].manager == number)
                lookup[i] = {&table[i], manager, index++};
    }
    _kfxFree(records);
    _kfxFree(taken);
}

// Returns 0 for the first row whose name matches within 64 characters, so a duplicate name further
// down is never found. Either output may be null, and on -1 both are left untouched.
int RealChannelGet(const char* name, CChannelManager** manager, size_t* index) {
    if (!name)
        return -1;
    for (size_t i = 0; i < lookupRows; i++)
        if (lookup[i].descriptor && std::strncmp(lookup[i].descriptor->name, name, 64) == 0) {
            if (manager)
                *manager = lookup[i].manager;
            if (index)
                *index = lookup[i].index;
            return 0;
        }
    return -1;
}

CChannelManager* RealChannelManagerTargetGet(const char* name) {
    CChannelManager* manager = nullptr;
    return RealChannelGet(name, &manager, nullptr) == 0 ? manager : nullptr;
}

// An unknown name gives 0, the same as a manager's first channel; RealChannelManagerTargetGet
// tells the two apart.
int RealChannelIndexTargetGet(const char* name) {
    size_t index = 0;
    return RealChannelGet(name, nullptr, &index) == 0 ? static_cast<int>(index) : 0;
}

// The downcast holds because RealChannelCreate puts only CRealChannel objects in the map.
CRealChannel* RealChannelOf(const char* name) {
    return static_cast<CRealChannel*>(RealChannelManagerTargetGet(name));
}

void RealChannelForget() {
    _kfxFree(lookup);
    lookup = nullptr;
    lookupRows = 0;
}

// ---- The boot handshake -------------------------------------------------------------------------

void RealChannelCreateTarget(CObject* parent, int priority, size_t extraHeapMinimum,
                             sBootOutcome* outcome, uint32_t* bootArgs, size_t* bootArgCount,
                             bool secondFlag) {
    // The hooks have to be in place before a channel is made: IOProcessorChannelCreate returns
    // null without an allocator.
    IOProcessorInit(&HeapCalloc, &_kfxFree, &ChannelInterruptLock, &ChannelInterruptUnlock,
                    &targetLockState, &kfxCacheFlush, &kfxCacheInvalidate);
    size_t count = 0;
    const size_t tableSize = ChannelTableSizeGet(&count);
    CGPIOManager& shared = *CGPIOManager::instance;
    // The parameters go out before the handshake word that announces them. kSharedChannel serves
    // three times: the channel count goes out, the boot block's address comes in, and the table's
    // address goes out at the end.
    shared.Write(kSharedChannel, count);
    shared.Write(kSharedTableSize, tableSize);
    shared.Write(kSharedDescriptor, sizeof(kfxIOPChannelDescriptor));
    shared.Write(kSharedRelease, extraHeapMinimum);
    shared.Write(kSharedFlag, secondFlag ? 1 : 0);
    shared.Write(kSharedHandshake, kHandshakeWord);
    // The host answers with the complement of the word. There is no timeout, so boot stays here
    // until it does.
    while (shared.Read(kSharedHandshake) != static_cast<uint32_t>(~kHandshakeWord)) {
    }

    // The block and its boot arguments: wired whole, since the words follow the 64-byte head.
    const uint32_t blockAddress = shared.Read(kSharedChannel);
    auto* head = static_cast<const volatile sBootBlock*>(
        platform::BusPointer(blockAddress, sizeof(sBootBlock)));
    // Read once, so the limit and the copy agree. Room for 8 words against 12 offered copies 8,
    // against 4 offered copies 4, and a null bootArgs or bootArgCount copies none.
    const uint32_t blockCount = head->bootArgCount;
    size_t copy =
        bootArgs && bootArgCount ? (*bootArgCount < blockCount ? *bootArgCount : blockCount) : 0;
    const size_t blockBytes = sizeof(sBootBlock) + copy * sizeof(uint32_t);
    if (CMMU::instance)
        CMMU::instance->WireShared(const_cast<const sBootBlock*>(head), blockBytes,
                                   CMMU::kOwnRegion, __LINE__);
    sBootBlock block;
    std::memcpy(&block, const_cast<const sBootBlock*>(head), sizeof(block));
    const auto* words = reinterpret_cast<const volatile uint32_t*>(head + 1);
    for (size_t i = 0; i < copy; i++)
        bootArgs[i] = words[i];
    if (bootArgCount)
        *bootArgCount = copy;
    // Unwires the same address and length that were wired. From here on only the local copy of the
    // head is read.
    if (CMMU::instance)
        CMMU::instance->UnwireShared(const_cast<const sBootBlock*>(head), blockBytes,
                                     CMMU::kOwnRegion, __LINE__);

    outcome->physicalBase = block.physicalBase;
    outcome->sharedMemoryBase = reinterpret_cast<void*>(uintptr_t{block.sharedBase});
    outcome->sharedMemorySize = block.sharedSize;
    outcome->extraHeapSize = block.extraHeapSize;
    outcome->extraHeapBase =
        block.extraHeapSize ? reinterpret_cast<void*>(uintptr_t{block.extraHeapBase}) : nullptr;
    outcome->platformId = block.platformId;
    outcome->logBuffer = reinterpret_cast<void*>(uintptr_t{block.logBuffer});
    outcome->logBufferSize = block.logBufferSize;
    outcome->logSlotSize = block.logSlotSize;

    // The window covers at least the whole table, even when the host states a smaller length.
    const size_t window = block.tableWindowLength > tableSize ? block.tableWindowLength : tableSize;
    void* tableWindow = platform::BusPointer(block.tableWindow, window);
    // These regions are wired before ChannelTableCreate receives the window, and they stay wired
    // on return.
    if (CMMU::instance) {
        if (block.logBuffer && block.logBufferSize)
            CMMU::instance->WireShared(outcome->logBuffer, block.logBufferSize, CMMU::kOwnRegion,
                                       __LINE__);
        CMMU::instance->WireShared(tableWindow, window, CMMU::kOwnRegion, __LINE__);
        if (outcome->extraHeapBase)
            CMMU::instance->WireShared(outcome->extraHeapBase, block.extraHeapSize,
                                       CMMU::kOwnRegion, __LINE__);
    }
    kfxIOPChannelDescriptor* table = ChannelTableCreate(tableWindow);
    RealChannelCreate(parent, count, table, false, priority);
    // Published only after the table and its managers exist; the second handshake word then tells
    // the host that the address is there.
    shared.Write(kSharedChannel, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)));
    shared.Write(kSharedHandshake, kHandshakeWord);
}
