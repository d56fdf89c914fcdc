#pragma once

#include <cstdint>

#include "camera/common/util/CProvider.h"
#include "kfx/os/heap.h"

// Implemented by the neural accelerator's client.
class CIpcBufferSource : public CProvider<CIpcBufferSource> {
public:
    virtual bool IsInitialised() const = 0;
    // Null when the accelerator has none to give.
    virtual void* GetIpcSharedBuffer(uint64_t size, uint32_t* handle) = 0;
    virtual int ReturnIpcSharedBuffer(void* buffer, uint32_t handle) = 0;

protected:
    ~CIpcBufferSource() = default;
};

// Gathers buffer requests and serves them all from one block. Operations return 1 for success.
class CAllocatorLinear : public CHeapAllocated {
public:
    enum class Type : int32_t {
        Local = 0,  // host shared memory
        Ipc = 1,    // shared with the neural accelerator
    };

    static constexpr uint32_t kMaxRequests = 1000;

    explicit CAllocatorLinear(Type type) : m_type(type) {}
    CAllocatorLinear(const CAllocatorLinear&) = delete;
    CAllocatorLinear& operator=(const CAllocatorLinear&) = delete;
    ~CAllocatorLinear() { deallocate(); }

    // The size is rounded up to `alignment`, a power of two. allocate() writes `*destination`.
    int request(void** destination, uint64_t size, uint32_t alignment);
    // On failure every destination is null.
    int allocate();
    // Gives the block back and forgets the requests.
    int deallocate();
    // Forgets the block and the requests without giving the block back: its source took it back
    // already, as a neural accelerator's client does with every buffer when its link goes down.
    void abandon() {
        m_block = nullptr;
        deallocate();
    }

    void* Block() const { return m_block; }
    uint64_t TotalSize() const { return m_total; }
    uint32_t IpcHandle() const { return m_ipcHandle; }

private:
    static constexpr uint32_t kNoHandle = ~0u;

    struct Request {
        void** destination;
        uint64_t offset;
    };

    void* BlockObtain();

    const Type m_type;
    uint32_t m_ipcHandle = kNoHandle;
    uint64_t m_total = 0;
    uint32_t m_count = 0;
    void* m_block = nullptr;
    Request m_requests[kMaxRequests];
};
