#pragma once

// Shared memory from the host. Blocks are asked for and given back over the SHAREDMALLOC
// channel: allocate, free, and map memory that the host knows by an identifier.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CChannelManager;
struct sChannel;

enum eCacheMode : uint32_t {
    kCacheModeCached = 0,
    kCacheModeUncached = 1,
    kCacheModeWriteCombine = 2
};

class CSharedMemory : public CObject {
public:
    // Every block is a whole number of these.
    static constexpr size_t kGranule = 0x4000;

    CSharedMemory(const char* name, CObject* parent, CChannelManager* manager, size_t index,
                  uint64_t simulatedPhysicalBase);
    ~CSharedMemory() override;
    void Info() const override;

    // A block of at least `size` bytes, or null. `tag` names the user to the host (four
    // characters); *handle receives the host's handle when given.
    void* Malloc(size_t size, uint32_t tag, CObject* owner = nullptr, uint32_t* handle = nullptr,
                 eCacheMode mode = kCacheModeCached, const char* file = nullptr, int line = 0);
    void Free(void* block, uint32_t = 0);
    // Memory that the host knows by `identifier`; *length receives the host's length.
    void* Remap(uint32_t identifier, size_t* length, CObject* owner = nullptr,
                const char* file = nullptr, int line = 0);
    void UnRemap(void* block, uint32_t = 0);
    // The same exchanges without waiting on a semaphore, for callers that cannot.
    void* MallocSynchronous(size_t size, uint32_t tag);
    void FreeSynchronous(void* block);

    // The flag word of a request: 0, or -1 when the tag or mode cannot be encoded.
    static int EncodeLegacy(uint32_t tag, void* out, eCacheMode mode);
    static int Encode5bPacking(uint32_t tag, void* out, eCacheMode mode);
    static void Signal(void* semaphore);

    size_t Allocations() const { return m_allocations; }
    size_t ChannelIndex() const { return m_index; }
    uint64_t PhysicalBase() const { return m_physicalBase; }
    size_t Outstanding() const { return m_outstanding; }

    static constinit CSharedMemory* instance;

private:
    void* Exchange(uint32_t request, uint64_t argument, uint32_t flags, uint64_t* answerLength,
                   bool busyWait);

    CChannelManager* m_manager;
    size_t m_index;  // of "SHAREDMALLOC" on the manager
    sChannel* m_channel = nullptr;
    kfx::os::SemaphoreId m_reply = 0;
    kfx::os::ResourceId m_lock = 0;
    uint64_t m_physicalBase;  // 0: addresses are used as the host gives them
    size_t m_allocations = 0;
    size_t m_outstanding = 0;
    uint32_t m_lastFlags = 0;
};
