#pragma once

// Buffers and buffer pools. A buffer describes up to four planes of memory with the bytes in use
// in each, a reference count and cache state; it belongs to one pool, which hands it out and takes
// it back at its last release. Pools: static (memory of their own or given), discrete (memory
// added buffer by buffer), proxy (windows of other buffers); host-fed pools are in
// CBufferPoolDynamic.h.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"

class CBufferPool;
struct sIPCSyncEntry;

inline constexpr size_t kBufferMaxPlanes = 4;

// A compressed plane's layout, one for each plane of a pool's buffers; the pools only copy it.
// A non-zero `compressType` turns it on. Offsets are from the plane's start; of the three mode
// words the DMAs use the low byte.
struct sCompressBufferConfig {
    uint64_t tileMode;
    uint64_t headerMode;
    uint64_t dataOffset;  // where a DMA's address points
    uint64_t pitch;       // bytes a line takes in the region at `dataOffset`
    uint64_t dataSize;    // of the region at `dataOffset`
    uint64_t headerOffset;
    uint64_t headerSize;
    uint64_t headerMode2;
    uint32_t compressType;  // 1: the layout these fields describe
    uint32_t reserved;
};
static_assert(sizeof(sCompressBufferConfig) == 72);
static_assert(offsetof(sCompressBufferConfig, pitch) == 24 &&
              offsetof(sCompressBufferConfig, headerMode2) == 56 &&
              offsetof(sCompressBufferConfig, compressType) == 64);

class CBuffer : public CHeapAllocated {
public:
    static constexpr int32_t kInPool = -255;
    using ReleaseHook = void (*)(void* context, CBuffer* buffer);

    CBuffer(CBufferPool* pool, bool cached);
    virtual ~CBuffer() = default;
    virtual int DbgLevelSet(int level);
    virtual uint64_t SpecialFn(uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }
    // One more reference, when the buffer is active; a buffer in its pool cannot be retained.
    virtual void Retain(bool flag = false, bool = false);
    // One reference less; the last one gives the buffer back to its pool. The hook runs always.
    virtual void Release(bool flag = false, bool = false);

    void Assign(uint64_t tag, size_t planes, void* const* addresses, const uint32_t* sizes,
                const uint32_t* strides);
    // Makes a buffer in the pool active (retain 1) and describes it.
    void Link(uint64_t tag, size_t planes, void* const* addresses, const uint32_t* sizes,
              const uint32_t* strides, const uint32_t* payloads);
    // A buffer in the pool becomes active: payloads 0, retain 1, no hook.
    void Activate();
    void PayloadSet(size_t bytes);
    void WriteBack();
    void Invalidate();
    int32_t GetRetain() const;

    // Pipes keep the buffers they carry reserved.
    void Reserve(bool flag = false, int = 0) { Retain(flag, false); }
    void Unreserve(bool flag = false, int = 0) { Release(flag, false); }
    void Claim(bool = false) {}

    void ReleaseHookSet(void* context, ReleaseHook hook) {
        m_hookContext = context;
        m_hook = hook;
    }
    void Report() const;

    CBufferPool* Pool() const { return m_pool; }
    uint64_t Tag() const { return m_tag; }
    bool Cached() const { return m_cached; }
    size_t PlaneCount() const { return m_planes; }
    void* PlaneAddress(size_t k) const { return m_address[k]; }
    uint32_t PlaneSize(size_t k) const { return m_size[k]; }
    uint32_t Payload(size_t k) const { return m_payload[k]; }
    void PayloadSet(size_t k, uint32_t bytes) { m_payload[k] = bytes; }
    uint32_t Stride(size_t k) const { return m_stride[k]; }
    sIPCSyncEntry* SyncEntry() const { return m_sync; }
    void SyncEntrySet(sIPCSyncEntry* entry) { m_sync = entry; }
    void CachedSet(bool cached) { m_cached = cached; }

    bool writeBackPending = false;
    bool invalidatePending = false;

protected:
    friend class CBufferPool;
    friend class CBufferPoolStatic;
    friend class CBufferPoolDiscrete;
    friend class CBufferPoolProxy;
    friend class CBufferPoolDynamic;

    int m_debugLevel = kDbgLevelDefault;
    CBufferPool* m_pool;
    uint64_t m_tag = 0;
    bool m_cached;
    size_t m_planes = 0;
    void* m_address[kBufferMaxPlanes] = {};
    uint32_t m_size[kBufferMaxPlanes] = {};
    uint32_t m_payload[kBufferMaxPlanes] = {};
    uint32_t m_stride[kBufferMaxPlanes] = {};
    int32_t m_retain = kInPool;
    sIPCSyncEntry* m_sync = nullptr;
    void* m_hookContext = nullptr;
    ReleaseHook m_hook = nullptr;
};

// A window of another buffer. It keeps that buffer retained while it is active.
class CBufferProxy : public CBuffer {
public:
    using CBuffer::CBuffer;
    void Retain(bool flag = false, bool second = false) override;
    void Release(bool flag = false, bool second = false) override;
    void SetRef(CBuffer* buffer);
    CBuffer* Ref() const { return m_ref; }

private:
    CBuffer* m_ref = nullptr;
};

class CBufferPool : public CObject {
public:
    CBufferPool(const char* name, CObject* parent, bool cached, size_t count, size_t planes,
                const size_t* sizes, const size_t* alignments, const size_t* strides);
    CBufferPool(const char* name, CObject* parent, bool cached, size_t count);
    ~CBufferPool() override;
    int DbgLevelSet(int level) override;
    void Info() const override;
    // Takes a buffer back (the last release).
    virtual void Return(CBuffer* buffer) = 0;

    // A free buffer, activated; null when none came within the time-out.
    CBuffer* Get(int timeout);
    void Enqueue(const CBuffer* buffer);
    // Timeout 0: whether every buffer is free. Otherwise waits until they all are.
    bool WaitUntilFull(kfx::os::SemaphoreId semaphore, int timeout);
    size_t BufferInPoolGet() const;
    static uint64_t TagGet(const CBuffer* buffer) { return buffer->Tag(); }
    static sIPCSyncEntry* IPCSyncEntry(const CBuffer* buffer) { return buffer->SyncEntry(); }
    static void IPCSyncEntrySet(CBuffer* buffer, sIPCSyncEntry* entry) {
        buffer->SyncEntrySet(entry);
    }
    void BufferAssign(CBuffer* buffer, uint64_t tag, void* const* addresses) const;
    static void Link(CBuffer* buffer, uint64_t tag, size_t planes, void* const* addresses,
                     const uint32_t* sizes, const uint32_t* strides, const uint32_t* payloads);
    void ConfigureInternal(size_t planes, const size_t* sizes, const size_t* alignments,
                           const size_t* strides);
    void ConfigureInternal(size_t planes, const size_t* sizes, const size_t* alignments,
                           const size_t* strides, const sCompressBufferConfig* compression);
    // Signalled for every buffer given back; 0 for none.
    void ReturnSemaphoreSet(kfx::os::SemaphoreId semaphore) { m_returnSemaphore = semaphore; }

    // Plane geometry: alignments are multiples of the cache line (0 means one line).
    static size_t AlignmentGet(size_t alignment);
    static size_t ContainerGet(size_t size, size_t alignment);

    size_t Capacity() const { return m_capacity; }
    size_t BufferCount() const { return m_count; }
    size_t PlaneCount() const { return m_planes; }
    size_t PlaneSize(size_t k) const { return m_size[k]; }
    size_t PlaneAlignment(size_t k) const { return m_alignment[k]; }
    size_t PlaneStride(size_t k) const { return m_stride[k]; }
    int64_t DynamicId() const { return m_dynamicId; }
    bool Cached() const { return m_cached; }
    size_t Exchanged() const { return m_exchanged; }
    size_t LowWaterMark() const { return m_lowWater; }
    const sCompressBufferConfig* Compression() const { return m_compression; }

protected:
    // Called by Return of the concrete pools: counts and files the buffer, signals.
    void ReturnToQueue(CBuffer* buffer);
    void ReportBuffers() const;
    CBuffer* TakeFree(int timeout);

    kfx::os::QueueId m_queue = 0;
    HeapArray<CBuffer*> m_queueBody;
    size_t m_alignment[kBufferMaxPlanes] = {};
    size_t m_size[kBufferMaxPlanes] = {};
    size_t m_stride[kBufferMaxPlanes] = {};
    sCompressBufferConfig* m_compression = nullptr;
    kfx::os::SemaphoreId m_returnSemaphore = 0;
    size_t m_planes = 0;
    int64_t m_dynamicId = -1;
    bool m_cached;
    size_t m_count;
    size_t m_exchanged = 0;
    size_t m_lowWater;
    size_t m_capacity;
};

// Buffers laid out once on one block of memory: plane by plane, every buffer's plane in turn.
class CBufferPoolStatic : public CBufferPool {
public:
    // Allocates its own memory of PoolSizeGet bytes.
    CBufferPoolStatic(const char* name, CObject* parent, size_t count, size_t planes,
                      const size_t* sizes, const size_t* alignments, const size_t* strides);
    // Uses the memory given.
    CBufferPoolStatic(const char* name, CObject* parent, void* memory, size_t length, size_t count,
                      size_t planes, const size_t* sizes, const size_t* alignments,
                      const size_t* strides);
    ~CBufferPoolStatic() override;
    void Info() const override;
    void Return(CBuffer* buffer) override;

    static size_t PoolSizeGet(size_t count, size_t planes, const size_t* sizes,
                              const size_t* alignments);
    // Waits for every buffer to come back, then lays `count` buffers out on the memory.
    void Configure(void* memory, size_t length, size_t count, size_t planes, const size_t* sizes,
                   const size_t* alignments, const size_t* strides);
    bool Valid() const { return m_valid; }

private:
    void CBufferPoolStaticInit(size_t planes, const size_t* sizes, const size_t* alignments,
                               const size_t* strides);
    void TakeAllBack();

    void* m_memory = nullptr;
    size_t m_memorySize = 0;
    bool m_ownMemory = false;
    kfx::os::QueueId m_spare = 0;
    HeapArray<CBuffer*> m_spareBody;
    HeapArray<CBuffer*> m_all;
    size_t m_configured = 0;
    bool m_valid = false;
};

// Buffers whose memory is added one at a time.
class CBufferPoolDiscrete : public CBufferPool {
public:
    CBufferPoolDiscrete(const char* name, CObject* parent, size_t capacity, size_t planes,
                        const size_t* sizes, const size_t* alignments, const size_t* strides);
    ~CBufferPoolDiscrete() override;
    void Info() const override;
    void Return(CBuffer* buffer) override;

    static size_t BufferSizeGet(size_t planes, const size_t* sizes, const size_t* alignments);
    // Lays one buffer out on `memory` and makes it free.
    void Add(void* memory, uint64_t tag);
    void Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                   const size_t* strides);
    void Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                   const size_t* strides, const sCompressBufferConfig* compression);
    size_t Added() const { return m_added; }

private:
    // Makes `capacity` buffer objects, all spare.
    void CBufferPoolDiscreteInit(size_t capacity);
    void TakeAllBack();

    kfx::os::QueueId m_spare = 0;
    HeapArray<CBuffer*> m_spareBody;
    HeapArray<CBuffer*> m_all;
    size_t m_added = 0;
};

// Proxies that present windows of other buffers.
class CBufferPoolProxy : public CBufferPool {
public:
    CBufferPoolProxy(const char* name, CObject* parent, size_t count, size_t planes,
                     const size_t* sizes, const size_t* alignments, const size_t* strides);
    ~CBufferPoolProxy() override;
    void Return(CBuffer* buffer) override;

    // A proxy of `source` at the given offsets, active; null when none is spare.
    CBufferProxy* BufferLink(uint64_t tag, CBuffer* source, size_t planes, const size_t* offsets,
                             const uint32_t* sizes, const uint32_t* strides,
                             const uint32_t* payloads);
    void Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                   const size_t* strides) {
        ConfigureInternal(planes, sizes, alignments, strides);
    }
    void Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                   const size_t* strides, const sCompressBufferConfig* compression) {
        ConfigureInternal(planes, sizes, alignments, strides, compression);
    }
    size_t SpareCount() const;

private:
    // Makes `count` proxies, all spare.
    void CBufferPoolProxyInit(size_t count);

    kfx::os::QueueId m_spare = 0;
    HeapArray<CBuffer*> m_spareBody;
    HeapArray<CBufferProxy*> m_all;
};
