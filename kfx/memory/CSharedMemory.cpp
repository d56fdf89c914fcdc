/*
 * Obtains memory blocks from the host by message and keeps the MMU manager's record of them in
 * step. Requests of all kinds end in Exchange, which sends one message and takes one answer; a
 * block is wired once the answer brings it and unwired before it is given back. The waiting
 * variants hold m_lock around the exchange, because the reply semaphore and m_lastFlags are shared
 * between requests. The synchronous ones poll and take no lock.
 */
#include "kfx/memory/CSharedMemory.h"

#include "kfx/channels/CChannelManager.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CMMU.h"

using namespace kfx::os;

constinit CSharedMemory* CSharedMemory::instance = nullptr;

namespace {

// Rounds up to whole granules: 1 becomes 0x4000, and 0x4001 becomes 0x8000.
size_t Rounded(size_t size) {
    return (size + CSharedMemory::kGranule - 1) / CSharedMemory::kGranule * CSharedMemory::kGranule;
}

// Letters of either case give 1 to 26 and '0' gives 0, so a code fits in five bits; -1 marks other
// bytes.
int CharacterCode(uint32_t byte) {
    if (byte >= 'A' && byte <= 'Z')
        return static_cast<int>(byte - 'A' + 1);
    if (byte >= 'a' && byte <= 'z')
        return static_cast<int>(byte - 'a' + 1);
    if (byte == '0')
        return 0;
    return -1;
}

}  // namespace

CSharedMemory::CSharedMemory(const char* name, CObject* parent, CChannelManager* manager,
                             size_t index, uint64_t simulatedPhysicalBase)
    : CObject(name, parent),
      m_manager(manager),
      m_index(index),
      m_physicalBase(simulatedPhysicalBase) {
    if (CSemaphorePool::instance)
        m_reply = CSemaphorePool::instance->ObjectAcquire();
    if (CResourcePool::instance)
        m_lock = CResourcePool::instance->ObjectAcquire();
    if (m_lock)
        ResourceDefine(m_lock, true);
    // The semaphore has to exist before registration, since its id is the argument handed to
    // Signal. Without it no channel is registered, and Exchange returns null.
    if (m_reply) {
        SemaphoreReset(m_reply);
        if (manager)
            m_channel = manager->RegisterByIndex(index, &Signal, reinterpret_cast<void*>(m_reply));
    }
    instance = this;
}

CSharedMemory::~CSharedMemory() {
    // The channel goes first: while it is registered, its callback may still signal the semaphore.
    if (m_manager && m_channel)
        m_manager->Unregister(m_channel);
    if (m_reply && CSemaphorePool::instance)
        CSemaphorePool::instance->Return(m_reply);
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    // A later object may have taken over `instance`, which is then left alone.
    if (instance == this)
        instance = nullptr;
}

void CSharedMemory::Signal(void* semaphore) {
    SemaphoreSignal(reinterpret_cast<SemaphoreId>(semaphore));
}

// Bit 31 is cleared here and set by Encode5bPacking, which tells the two forms apart. The word is
// written even when the mode makes the result -1.
int CSharedMemory::EncodeLegacy(uint32_t tag, void* out, eCacheMode mode) {
    if (!out)
        return -1;
    *static_cast<uint32_t*>(out) = tag & 0x7FFFFFFF;
    return mode == kCacheModeCached ? 0 : -1;
}

// Packs up to four characters, lowest byte first, into five bits each, with the mode from bit 20
// and bit 31 set. 'ABCD' (0x41424344) gives 4 | 3 << 5 | 2 << 10 | 1 << 15 = 0x8864, and in mode 1
// the word 0x80108864. If the tag or mode cannot be encoded, the raw tag is written instead.
int CSharedMemory::Encode5bPacking(uint32_t tag, void* out, eCacheMode mode) {
    if (!out)
        return -1;
    auto* word = static_cast<uint32_t*>(out);
    if (mode >= 15) {
        *word = tag;
        return -1;
    }
    uint32_t bits = 0;
    unsigned shift = 0;
    for (uint32_t rest = tag;; rest >>= 8, shift += 5) {
        const int code = CharacterCode(rest & 0xFF);
        // A tag of 0 passes as code 0, but a zero byte below a nonzero one is refused.
        if (code < 0 && rest != 0) {
            *word = tag;
            return -1;
        }
        bits |= static_cast<uint32_t>(code < 0 ? 0 : code) << shift;
        if (rest < 256)
            break;
    }
    *word = 0x80000000u | (static_cast<uint32_t>(mode) & 0xF) << 20 | (bits & 0xFFFFF);
    return 0;
}

void* CSharedMemory::Exchange(uint32_t request, uint64_t argument, uint32_t flags,
                              uint64_t* answerLength, bool busyWait) {
    (void)request;
    if (!m_channel)
        return nullptr;
    // The request number itself is not sent. A length without an address allocates, an address
    // without a length frees, and neither, with the identifier in the flags, maps.
    void* block = request == 2 ? reinterpret_cast<void*>(argument) : nullptr;
    const uint32_t length = request == 0 ? static_cast<uint32_t>(argument) : 0;
    // Clears a leftover signal. Doing this after the send could wipe out the signal for this very
    // answer.
    if (!busyWait)
        SemaphoreReset(m_reply);
    while (IOProcessorChannelSend(m_channel, block, length, flags) != 0)
        TaskDelay(1);
    void* address = nullptr;
    uint32_t answered = 0;
    uint32_t answerFlags = 0;
    for (;;) {
        // A wake-up does not prove that a message is there, so a failed receive goes back to
        // waiting.
        if (!busyWait)
            SemaphoreWait(m_reply, kWaitForever);
        if (IOProcessorChannelReceive(m_channel, &address, &answered, &answerFlags) == 0)
            break;
    }
    if (answerLength)
        *answerLength = answered;
    m_lastFlags = answerFlags;
    return address;
}

void* CSharedMemory::Malloc(size_t size, uint32_t tag, CObject*, uint32_t* handle, eCacheMode mode,
                            const char*, int) {
    // A size of 0 still asks for one granule.
    size = Rounded(size ? size : 1);
    uint32_t flags = 0;
    if (mode == kCacheModeCached)
        EncodeLegacy(tag, &flags, mode);
    else if (mode == kCacheModeUncached)
        Encode5bPacking(tag, &flags, mode);
    if (!m_lock)
        return nullptr;
    ResourceLock(m_lock);
    void* block = Exchange(0, size, flags, nullptr, false);
    if (block) {
        m_allocations++;
        m_outstanding++;
        if (CMMU::instance)
            CMMU::instance->WireSharedVerbose(block, size, static_cast<unsigned long>(-1),
                                              mode != kCacheModeUncached, CMMU::kOwnRegion,
                                              __LINE__);
        // Read under the lock, since the next exchange overwrites m_lastFlags.
        if (handle)
            *handle = m_lastFlags;
    }
    ResourceUnlock(m_lock);
    return block;
}

void* CSharedMemory::Remap(uint32_t identifier, size_t* length, CObject*, const char*, int) {
    if (length)
        *length = 0;
    if (!m_lock)
        return nullptr;
    ResourceLock(m_lock);
    uint64_t answered = 0;
    void* block = Exchange(1, 0, identifier, &answered, false);
    if (length)
        *length = answered;
    if (block) {
        // Whole granules are wired, while the caller gets the length as the host answered it.
        if (CMMU::instance)
            CMMU::instance->WireShared(block, Rounded(answered), CMMU::kOwnRegion, __LINE__);
        m_allocations++;
        m_outstanding++;
    }
    ResourceUnlock(m_lock);
    return block;
}

void CSharedMemory::Free(void* block, uint32_t) {
    if (!block || !m_lock)
        return;
    ResourceLock(m_lock);
    // The caller gives no length, so it is looked up in the record made at wiring. This has to
    // precede the exchange: afterwards the host may reuse the block.
    if (CMMU::instance)
        CMMU::instance->UnwireShared(block, CMMU::instance->BaseRegionLength(block),
                                     CMMU::kOwnRegion, __LINE__);
    Exchange(2, reinterpret_cast<uint64_t>(block), 0, nullptr, false);
    // Stops at 0, so that the unsigned count cannot wrap.
    if (m_outstanding)
        m_outstanding--;
    ResourceUnlock(m_lock);
}

void CSharedMemory::UnRemap(void* block, uint32_t tag) {
    Free(block, tag);
}

// Takes no lock, so the caller has to keep other exchanges off the channel meanwhile. The tag goes
// out as the flag word without encoding.
void* CSharedMemory::MallocSynchronous(size_t size, uint32_t tag) {
    size = Rounded(size ? size : 1);
    void* block = Exchange(0, size, tag, nullptr, true);
    if (block) {
        m_allocations++;
        m_outstanding++;
        if (CMMU::instance)
            CMMU::instance->WireShared(block, size, CMMU::kOwnRegion, __LINE__);
    }
    return block;
}

void CSharedMemory::FreeSynchronous(void* block) {
    if (!block)
        return;
    if (CMMU::instance)
        CMMU::instance->UnwireShared(block, CMMU::instance->BaseRegionLength(block),
                                     CMMU::kOwnRegion, __LINE__);
    Exchange(2, reinterpret_cast<uint64_t>(block), 0, nullptr, true);
    if (m_outstanding)
        m_outstanding--;
}

void CSharedMemory::Info() const {
    CObject::Info();
    InfoOut()("  Total number of successful allocations = %zu\n", m_allocations);
    InfoOut()("  Number of outstanding allocations = %zu\n", m_outstanding);
}
