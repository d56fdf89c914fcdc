/*
 * Lends out reference-counted buffers of several planes and takes them back. A free buffer waits
 * in its pool's m_queue, Get activates it with one hold, and the last Release sends it home
 * through the pool's Return. The static pool carves its buffers out of one block of memory, the
 * discrete pool receives memory for each buffer through Add, and the proxy pool lends windows onto
 * other buffers. Buffer objects not in use wait in a second queue, m_spare. Laying a pool out
 * again or destroying it first waits for its buffers to return.
 */
#include "kfx/core/CBuffer.h"

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CMMU.h"

using namespace kfx::os;

namespace {

// Works for any multiple, not just powers of two: 100 to a multiple of 64 gives 128. A multiple of
// 0 leaves the value as it is.
size_t RoundUp(size_t value, size_t multiple) {
    return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
}

// Returns 0 when there is no queue pool, no depth, no storage or no free queue. The queue keeps
// its elements in body, so body must live as long as the queue does.
QueueId TakeQueue(size_t depth, HeapArray<CBuffer*>& body) {
    if (!CQueuePool::instance || depth == 0)
        return 0;
    body = HeapArray<CBuffer*>(depth);
    if (body.empty())
        return 0;
    const QueueId queue = CQueuePool::instance->ObjectAcquire();
    if (queue)
        QueueDefine(queue, sizeof(CBuffer*), depth, body.data());
    return queue;
}

void GiveQueue(QueueId queue) {
    if (queue && CQueuePool::instance)
        CQueuePool::instance->Return(queue);
}

}  // namespace

// ---- CBuffer ------------------------------------------------------------------------------------

CBuffer::CBuffer(CBufferPool* pool, bool cached) : m_pool(pool), m_cached(cached) {}

int CBuffer::DbgLevelSet(int level) {
    const int previous = m_debugLevel;
    m_debugLevel = level;
    return previous;
}

// Only a count above zero grows. The first hold comes from Activate or Link, not from here.
void CBuffer::Retain(bool, bool) {
    InterruptGuard guard;
    if (m_retain > 0)
        m_retain++;
}

// Drops one hold; from 2 to 1 the buffer stays out, from 1 to 0 it goes home. Interrupts are held
// off only for the count, so cache work and the queue run outside the guard.
void CBuffer::Release(bool, bool) {
    bool last = false;
    {
        InterruptGuard guard;
        if (m_retain >= 1) {
            m_retain--;
            if (m_retain == 0) {
                // Marked before Return queues the buffer, since another task may get it at once
                // and Activate accepts only this mark.
                m_retain = kInPool;
                last = true;
            }
        }
    }
    if (last) {
        // A postponed write-back is done before Return, while the memory still belongs to this
        // holder. Only the payload bytes of each plane are cleaned.
        if (writeBackPending && m_cached) {
            for (size_t k = 0; k < m_planes; k++)
                CMMU::CleanDCache(m_address[k], m_payload[k]);
            writeBackPending = false;
        }
        if (m_pool)
            m_pool->Return(this);
    }
    // Runs on every Release, not just the last.
    if (m_hook)
        m_hook(m_hookContext, this);
}

// Describes the planes without touching payloads or the count. Planes beyond kBufferMaxPlanes are
// dropped, and unused planes or null arrays become null and 0, so nothing of the previous layout
// remains.
void CBuffer::Assign(uint64_t tag, size_t planes, void* const* addresses, const uint32_t* sizes,
                     const uint32_t* strides) {
    m_tag = tag;
    m_planes = planes < kBufferMaxPlanes ? planes : kBufferMaxPlanes;
    for (size_t k = 0; k < kBufferMaxPlanes; k++) {
        const bool used = k < m_planes;
        m_address[k] = used && addresses ? addresses[k] : nullptr;
        m_size[k] = used && sizes ? sizes[k] : 0;
        m_stride[k] = used && strides ? strides[k] : 0;
    }
    // The pending flags spoke of the old addresses.
    writeBackPending = invalidatePending = false;
}

// Describes and takes a buffer in one step, for one that did not come through Get. The in-pool
// mark becomes one hold, while a buffer already held keeps its count.
void CBuffer::Link(uint64_t tag, size_t planes, void* const* addresses, const uint32_t* sizes,
                   const uint32_t* strides, const uint32_t* payloads) {
    {
        InterruptGuard guard;
        if (m_retain == kInPool)
            m_retain = 1;
    }
    Assign(tag, planes, addresses, sizes, strides);
    for (size_t k = 0; k < kBufferMaxPlanes; k++)
        m_payload[k] = k < m_planes && payloads ? payloads[k] : 0;
}

// Starts a new loan. The hook is cleared so that the previous holder's hook is not called for the
// next one. A buffer that is not marked in-pool is left alone.
void CBuffer::Activate() {
    InterruptGuard guard;
    if (m_retain != kInPool)
        return;
    for (auto& payload : m_payload)
        payload = 0;
    m_retain = 1;
    m_hook = nullptr;
    m_hookContext = nullptr;
}

// Gives every plane the same byte count, also the planes not in use.
void CBuffer::PayloadSet(size_t bytes) {
    for (auto& payload : m_payload)
        payload = static_cast<uint32_t>(bytes);
}

// Covers only the payload, so the payload must be set first: a plane with payload 0 has no bytes
// cleaned. For an uncached buffer only the flag changes.
void CBuffer::WriteBack() {
    if (m_cached)
        for (size_t k = 0; k < m_planes; k++)
            CMMU::CleanDCache(m_address[k], m_payload[k]);
    writeBackPending = false;
}

// Like WriteBack, it reaches only as far as each plane's payload.
void CBuffer::Invalidate() {
    if (m_cached)
        for (size_t k = 0; k < m_planes; k++)
            CMMU::InvalidateDCache(m_address[k], m_payload[k]);
    invalidatePending = false;
}

int32_t CBuffer::GetRetain() const {
    InterruptGuard guard;
    return m_retain;
}

void CBuffer::Report() const {
    if (m_pool)
        CLogger::Print("BUFFER: child of %s\n", m_pool->Name());
    else
        CLogger::Print("BUFFER: no parent\n");
    CLogger::Print("  this = %p, debug level = %d\n", static_cast<const void*>(this), m_debugLevel);
    CLogger::Print("  retain = %d\n", m_retain);
    CLogger::Print("  cached = %s\n", m_cached ? "TRUE" : "FALSE");
    if (m_cached) {
        CLogger::Print("  writeback = %s\n", writeBackPending ? "TRUE" : "FALSE");
        CLogger::Print("  invalidate = %s\n", invalidatePending ? "TRUE" : "FALSE");
    }
    CLogger::Print("  data blocks = %zu\n", m_planes);
    for (size_t k = 0; k < m_planes; k++)
        CLogger::Print("    block[%zu] = %p, size =%u, stride = %u, payload = %u\n", k,
                       m_address[k], m_size[k], m_stride[k], m_payload[k]);
}

// ---- CBufferProxy -------------------------------------------------------------------------------

void CBufferProxy::Retain(bool flag, bool second) {
    // Each hold on the proxy is also a hold on the buffer it shows, so the source cannot go home
    // while the proxy is in use.
    if (m_ref)
        m_ref->Retain(flag, second);
    CBuffer::Retain(flag, second);
}

void CBufferProxy::Release(bool flag, bool second) {
    // Read before m_ref is cleared, because the source still has to be released. m_ref in turn is
    // cleared before CBuffer::Release, which returns the proxy to its pool, where BufferLink may
    // give it a new source.
    CBuffer* ref = m_ref;
    // The proxy's last release gives it back, and with it the hold on the buffer it showed.
    if (GetRetain() == 1)
        m_ref = nullptr;
    if (ref)
        ref->Release(flag, second);
    CBuffer::Release(flag, second);
}

// Adds the hold that the proxy's last Release drops. An earlier reference is not released here;
// Release has already cleared it when a proxy is linked again.
void CBufferProxy::SetRef(CBuffer* buffer) {
    m_ref = buffer;
    if (buffer)
        buffer->Retain();
}

// ---- CBufferPool --------------------------------------------------------------------------------

CBufferPool::CBufferPool(const char* name, CObject* parent, bool cached, size_t count,
                         size_t planes, const size_t* sizes, const size_t* alignments,
                         const size_t* strides)
    : CObject(name, parent),
      m_cached(cached),
      m_count(count),
      m_lowWater(count),
      m_capacity(count) {
    // The queue is as deep as the buffer count, so a full queue means that every buffer is home.
    // If no queue can be had, m_queue is 0 and Get returns null.
    ConfigureInternal(planes, sizes, alignments, strides);
    m_queue = TakeQueue(count, m_queueBody);
}

// Makes a pool with no planes, which Info reports as a dummy pool.
CBufferPool::CBufferPool(const char* name, CObject* parent, bool cached, size_t count)
    : CBufferPool(name, parent, cached, count, 0, nullptr, nullptr, nullptr) {}

CBufferPool::~CBufferPool() {
    GiveQueue(m_queue);
    _kfxFree(m_compression);
}

int CBufferPool::DbgLevelSet(int level) {
    return CObject::DbgLevelSet(level);
}

// Never less than a cache line: with 64-byte lines, 0 and 16 give 64, and 100 gives 128.
// Neighbouring buffers then share no line, so cleaning or invalidating one leaves the other alone.
// Applying it to its own result changes nothing.
size_t CBufferPool::AlignmentGet(size_t alignment) {
    const size_t line = CMMU::cacheLineSize;
    return alignment == 0 ? line : RoundUp(alignment, line);
}

// The distance between two buffers of the same plane: 100 bytes at 64-byte alignment take 128.
size_t CBufferPool::ContainerGet(size_t size, size_t alignment) {
    return RoundUp(size, AlignmentGet(alignment));
}

// Takes a buffer off the queue without activating it, so it keeps its in-pool mark on the way to
// the spare queue.
CBuffer* CBufferPool::TakeFree(int timeout) {
    CBuffer* buffer = nullptr;
    if (!m_queue || QueueGet(m_queue, &buffer, timeout) != kOk)
        return nullptr;
    return buffer;
}

CBuffer* CBufferPool::Get(int timeout) {
    CBuffer* buffer = TakeFree(timeout);
    if (!buffer)
        return nullptr;
    buffer->Activate();
    const size_t free = QueueCount(m_queue);
    // Keeps the smallest number of free buffers ever seen. If 4 were free at first and 1 at the
    // worst moment, Info shows a watermark of 3.
    if (free < m_lowWater)
        m_lowWater = free;
    return buffer;
}

// There is room for each buffer of the pool, so the put does not have to wait as long as no buffer
// is queued twice.
void CBufferPool::Enqueue(const CBuffer* buffer) {
    if (m_queue)
        QueuePut(m_queue, &buffer, kWaitForever);
}

// Queued before the semaphore is signalled, so a task woken by it finds the buffer there.
void CBufferPool::ReturnToQueue(CBuffer* buffer) {
    m_exchanged++;
    Enqueue(buffer);
    if (m_returnSemaphore)
        SemaphoreSignal(m_returnSemaphore);
}

// Full means m_capacity buffers in the queue. A timeout of 0 only looks and leaves the semaphore
// alone.
bool CBufferPool::WaitUntilFull(SemaphoreId semaphore, int timeout) {
    if (!m_queue)
        return false;
    if (timeout == 0)
        return QueueCount(m_queue) == m_capacity;
    // The order matters: the reset drops old signals, and tying before the count is read means
    // that a return in between is seen by the count or by the semaphore.
    SemaphoreReset(semaphore);
    QueueSemaphoreTie(m_queue, eQueueEvent::kFull, semaphore);
    // Full already: the event has passed and will not come again.
    const bool ok = QueueCount(m_queue) == m_capacity || SemaphoreWait(semaphore, timeout) == kOk;
    // Untied on success and timeout alike, so later events no longer reach the caller's semaphore.
    QueueSemaphoreTie(m_queue, eQueueEvent::kFull, 0);
    return ok;
}

size_t CBufferPool::BufferInPoolGet() const {
    return m_queue ? QueueCount(m_queue) : 0;
}

// Gives a buffer the pool's own layout, narrowed to 32 bits, with addresses that the caller has
// worked out.
void CBufferPool::BufferAssign(CBuffer* buffer, uint64_t tag, void* const* addresses) const {
    uint32_t sizes[kBufferMaxPlanes];
    uint32_t strides[kBufferMaxPlanes];
    for (size_t k = 0; k < kBufferMaxPlanes; k++) {
        sizes[k] = static_cast<uint32_t>(m_size[k]);
        strides[k] = static_cast<uint32_t>(m_stride[k]);
    }
    buffer->Assign(tag, m_planes, addresses, sizes, strides);
}

void CBufferPool::Link(CBuffer* buffer, uint64_t tag, size_t planes, void* const* addresses,
                       const uint32_t* sizes, const uint32_t* strides, const uint32_t* payloads) {
    buffer->Link(tag, planes, addresses, sizes, strides, payloads);
}

// Needs both sizes and alignments; without either, the plane count is kept but the planes have
// size 0. The alignments are stored already rounded up to cache lines.
void CBufferPool::ConfigureInternal(size_t planes, const size_t* sizes, const size_t* alignments,
                                    const size_t* strides) {
    m_planes = planes < kBufferMaxPlanes ? planes : kBufferMaxPlanes;
    for (size_t k = 0; k < kBufferMaxPlanes; k++) {
        const bool given = sizes && alignments && k < m_planes;
        m_size[k] = given ? sizes[k] : 0;
        m_alignment[k] = given ? AlignmentGet(alignments[k]) : 0;
        m_stride[k] = given && strides ? strides[k] : 0;
    }
}

void CBufferPool::ConfigureInternal(size_t planes, const size_t* sizes, const size_t* alignments,
                                    const size_t* strides,
                                    const sCompressBufferConfig* compression) {
    // The first entry's type decides for all planes. The array must hold kBufferMaxPlanes entries,
    // whatever the number of planes, because all of them are copied.
    if (sizes && alignments && compression && compression[0].compressType != 0) {
        ConfigureInternal(planes, sizes, alignments, strides);
        if (!m_compression)
            m_compression = static_cast<sCompressBufferConfig*>(
                _kfxMalloc(kBufferMaxPlanes * sizeof(sCompressBufferConfig)));
        if (m_compression)
            std::memcpy(m_compression, compression,
                        kBufferMaxPlanes * sizeof(sCompressBufferConfig));
        return;
    }
    // Without compression the layout is cleared as well: the plane count stays, and the sizes
    // become 0.
    ConfigureInternal(planes, nullptr, nullptr, nullptr);
    _kfxFree(m_compression);
    m_compression = nullptr;
}

void CBufferPool::ReportBuffers() const {
    if (!m_queue)
        return;
    bool first = true;
    // Walks the queue's storage, not its contents, since a slot can still hold the pointer of a
    // buffer that was taken. A count above zero tells those from the free ones.
    for (CBuffer* buffer : m_queueBody) {
        if (!buffer || buffer->GetRetain() <= 0)
            continue;
        InfoOut()(first ? "------------- Active Buffers -------------\n"
                        : "= = = = = = = = = = = = = = = = = = = = = =\n");
        first = false;
        buffer->Report();
    }
}

void CBufferPool::Info() const {
    InfoOut()("+ + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + +\n");
    CObject::Info();
    InfoOut()("  total/max buffers = %d\n", static_cast<int>(m_count));
    InfoOut()("  data cached = %s\n", m_cached ? "TRUE" : "FALSE");
    InfoOut()("  bundled blocks = %d\n", static_cast<int>(m_planes));
    bool sized = false;
    for (size_t k = 0; k < m_planes; k++)
        sized = sized || m_size[k] != 0;
    if (sized) {
        for (size_t k = 0; k < m_planes; k++)
            InfoOut()("    block[%d] size = %zu, alignment = %zu, stride = %zu\n",
                      static_cast<int>(k), m_size[k], m_alignment[k], m_stride[k]);
    } else {
        InfoOut()("  There is no block descriptor because this is a dummy buffer pool.\n");
    }
    InfoOut()("  exchanged = %zu\n", m_exchanged);
    ReportBuffers();
}

namespace {
constexpr const char* kEndLine =
    "- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n";
}  // namespace

// ---- CBufferPoolStatic --------------------------------------------------------------------------

size_t CBufferPoolStatic::PoolSizeGet(size_t count, size_t planes, const size_t* sizes,
                                      const size_t* alignments) {
    const size_t line = CMMU::cacheLineSize;
    size_t total = 0;
    for (size_t k = 0; k < planes && k < kBufferMaxPlanes; k++) {
        if (!sizes || sizes[k] == 0)
            continue;
        const size_t a = AlignmentGet(alignments ? alignments[k] : 0);
        // The worst case for memory at any address: aligning the start costs up to a - 1 bytes and
        // rounding the end up to line - 1. Three buffers of 100 bytes with 64-byte lines need 3 *
        // 128 + 64 + 64 - 2 = 510.
        total += count * RoundUp(sizes[k], a) + a + line - 2;
    }
    return total;
}

CBufferPoolStatic::CBufferPoolStatic(const char* name, CObject* parent, size_t count, size_t planes,
                                     const size_t* sizes, const size_t* alignments,
                                     const size_t* strides)
    : CBufferPool(name, parent, true, count, planes, sizes, alignments, strides) {
    CBufferPoolStaticInit(planes, sizes, alignments, strides);
}

// Lays the pool over the caller's memory, which the pool does not free. A null pointer makes it
// allocate its own, as the other constructor does.
CBufferPoolStatic::CBufferPoolStatic(const char* name, CObject* parent, void* memory, size_t length,
                                     size_t count, size_t planes, const size_t* sizes,
                                     const size_t* alignments, const size_t* strides)
    : CBufferPool(name, parent, true, count, planes, sizes, alignments, strides),
      m_memory(memory),
      m_memorySize(length) {
    CBufferPoolStaticInit(planes, sizes, alignments, strides);
}

void CBufferPoolStatic::CBufferPoolStaticInit(size_t planes, const size_t* sizes,
                                              const size_t* alignments, const size_t* strides) {
    const size_t needed = PoolSizeGet(m_capacity, planes, sizes, alignments);
    if (!m_memory && needed != 0) {
        m_memory = _kfxMalloc(needed);
        m_memorySize = needed;
        m_ownMemory = m_memory != nullptr;
    }
    m_spare = TakeQueue(m_capacity, m_spareBody);
    m_all = HeapArray<CBuffer*>(m_capacity);
    // Anything missing leaves m_valid false; Configure then does nothing, and Get has no buffer to
    // give.
    if (!m_queue || (m_capacity && (!m_spare || m_all.empty())) || (needed && !m_memory))
        return;
    for (auto& buffer : m_all) {
        buffer = new CBuffer(this, true);
        if (!buffer)
            return;
        QueuePut(m_spare, &buffer, kNoWait);
    }
    // Set before Configure, which returns at once on a pool that is not valid.
    m_valid = true;
    Configure(m_memory, m_memorySize, m_capacity, planes, sizes, alignments, strides);
}

// Waits for the laid-out buffers before deleting them, as their holders still point at them and at
// the memory. Memory passed in by the caller is left alone.
CBufferPoolStatic::~CBufferPoolStatic() {
    if (m_valid)
        TakeAllBack();
    for (CBuffer* buffer : m_all)
        delete buffer;
    GiveQueue(m_spare);
    if (m_ownMemory)
        _kfxFree(m_memory);
}

// Moves the laid-out buffers from the free queue to the spare queue, waiting without limit for
// those still out. A task that holds one itself would wait for ever. The count drops to 0, so a
// second call does nothing.
void CBufferPoolStatic::TakeAllBack() {
    for (size_t i = 0; i < m_configured; i++) {
        CBuffer* buffer = TakeFree(kWaitForever);
        QueuePut(m_spare, &buffer, kWaitForever);
    }
    m_configured = 0;
}

void CBufferPoolStatic::Configure(void* memory, size_t length, size_t count, size_t planes,
                                  const size_t* sizes, const size_t* alignments,
                                  const size_t* strides) {
    if (!m_valid)
        return;
    // Only reports, before TakeAllBack blocks; the log then shows which pool is waiting.
    if (BufferInPoolGet() < m_configured) {
        CLogger::Print("WRN: %s: buffers are out while the pool is laid out again\n", Name());
        Info();
    }
    TakeAllBack();
    m_memory = memory;
    m_memorySize = length;
    ConfigureInternal(planes, sizes, alignments, strides);
    // There are only m_capacity buffer objects to hand out.
    if (count > m_capacity)
        count = m_capacity;
    // A layout that the memory cannot hold gives no buffers.
    if (PoolSizeGet(count, m_planes, m_size, m_alignment) > length)
        count = 0;
    const size_t line = CMMU::cacheLineSize;
    for (size_t j = 0; j < count; j++) {
        CBuffer* buffer = nullptr;
        QueueGet(m_spare, &buffer, kWaitForever);
        void* addresses[kBufferMaxPlanes] = {};
        // All buffers' pieces of one plane lie together, followed by the next plane. With 64-byte
        // lines, memory at 0x1000, 2 buffers and planes of 100 and 50 bytes, plane 0 lies at
        // 0x1000 and 0x1080, plane 1 at 0x1100 and 0x1140. Each buffer repeats the walk from the
        // start, so all agree on where a plane begins.
        auto position = reinterpret_cast<uintptr_t>(memory);
        for (size_t k = 0; k < m_planes; k++) {
            if (m_size[k] == 0)
                continue;
            const size_t container = ContainerGet(m_size[k], m_alignment[k]);
            const uintptr_t start = RoundUp(position, m_alignment[k]);
            addresses[k] = reinterpret_cast<void*>(start + j * container);
            position = start + RoundUp(count * container, line);
        }
        BufferAssign(buffer, 0, addresses);
        Enqueue(buffer);
    }
    // TakeAllBack waits for exactly this many.
    m_configured = count;
    m_count = count;
}

void CBufferPoolStatic::Return(CBuffer* buffer) {
    ReturnToQueue(buffer);
}

void CBufferPoolStatic::Info() const {
    CBufferPool::Info();
    const size_t free = BufferInPoolGet();
    InfoOut()("  buffers internally allocated = %s\n", m_ownMemory ? "YES" : "NO");
    InfoOut()("  available = %d, %s\n", static_cast<int>(free), Name());
    InfoOut()("  in-use = %zu, watermark = %zu\n", m_capacity - free, m_capacity - m_lowWater);
    InfoOut()("%s", kEndLine);
}

// ---- CBufferPoolDiscrete ------------------------------------------------------------------------

size_t CBufferPoolDiscrete::BufferSizeGet(size_t planes, const size_t* sizes,
                                          const size_t* alignments) {
    // The bytes that Add needs for one buffer, reckoned as for a static pool of one: a single
    // 100-byte plane with 64-byte lines takes 128 + 64 + 64 - 2 = 254.
    const size_t line = CMMU::cacheLineSize;
    size_t total = 0;
    for (size_t k = 0; k < planes && k < kBufferMaxPlanes; k++) {
        if (!sizes || sizes[k] == 0)
            continue;
        const size_t a = AlignmentGet(alignments ? alignments[k] : 0);
        total += RoundUp(sizes[k], a) + a + line - 2;
    }
    return total;
}

CBufferPoolDiscrete::CBufferPoolDiscrete(const char* name, CObject* parent, size_t capacity,
                                         size_t planes, const size_t* sizes,
                                         const size_t* alignments, const size_t* strides)
    : CBufferPool(name, parent, true, capacity, planes, sizes, alignments, strides) {
    CBufferPoolDiscreteInit(capacity);
}

// Makes the buffer objects without memory. They wait in m_spare, and Get finds none of them until
// Add has given them an address.
void CBufferPoolDiscrete::CBufferPoolDiscreteInit(size_t capacity) {
    m_spare = TakeQueue(capacity, m_spareBody);
    m_all = HeapArray<CBuffer*>(capacity);
    if (!m_spare || m_all.size() != capacity)
        return;
    for (auto& buffer : m_all) {
        buffer = new CBuffer(this, true);
        if (buffer)
            QueuePut(m_spare, &buffer, kNoWait);
    }
}

// The memory given to Add is not freed; it stays with the caller.
CBufferPoolDiscrete::~CBufferPoolDiscrete() {
    TakeAllBack();
    for (CBuffer* buffer : m_all)
        delete buffer;
    GiveQueue(m_spare);
}

void CBufferPoolDiscrete::TakeAllBack() {
    if (!m_spare)
        return;
    // Counts the buffers added, not the capacity, since the others never left m_spare.
    for (size_t i = 0; i < m_added; i++) {
        CBuffer* buffer = TakeFree(kWaitForever);
        QueuePut(m_spare, &buffer, kWaitForever);
    }
    m_added = 0;
}

// Turns a spare object into a free buffer over the given memory. No length is passed, so the
// caller must supply BufferSizeGet bytes. Once all objects are in use, the call waits until
// TakeAllBack returns some.
void CBufferPoolDiscrete::Add(void* memory, uint64_t tag) {
    CBuffer* buffer = nullptr;
    if (!m_spare || QueueGet(m_spare, &buffer, kWaitForever) != kOk)
        return;
    const size_t line = CMMU::cacheLineSize;
    void* addresses[kBufferMaxPlanes] = {};
    auto position = reinterpret_cast<uintptr_t>(memory);
    for (size_t k = 0; k < m_planes; k++) {
        if (m_size[k] == 0)
            continue;  // a plane of no size has no address
        // Planes follow one another inside the buffer. With 64-byte lines, memory at 0x2010 and
        // planes of 100 and 50 bytes, plane 0 starts at 0x2040 and plane 1 at 0x20C0.
        const uintptr_t start = RoundUp(position, m_alignment[k]);
        addresses[k] = reinterpret_cast<void*>(start);
        position = RoundUp(start + ContainerGet(m_size[k], m_alignment[k]), line);
    }
    BufferAssign(buffer, tag, addresses);
    Enqueue(buffer);
    m_added++;
}

// Leaves the pool empty: the memory has to be added again under the new layout. If buffers are
// still out, Info names them before the wait begins.
void CBufferPoolDiscrete::Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                                    const size_t* strides) {
    if (BufferInPoolGet() < m_added)
        Info();
    TakeAllBack();
    ConfigureInternal(planes, sizes, alignments, strides);
}

void CBufferPoolDiscrete::Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                                    const size_t* strides,
                                    const sCompressBufferConfig* compression) {
    if (BufferInPoolGet() < m_added)
        Info();
    // Buffers come back before the layout changes, as those still out describe their planes by the
    // old one.
    TakeAllBack();
    ConfigureInternal(planes, sizes, alignments, strides, compression);
}

void CBufferPoolDiscrete::Return(CBuffer* buffer) {
    ReturnToQueue(buffer);
}

void CBufferPoolDiscrete::Info() const {
    CBufferPool::Info();
    const size_t free = BufferInPoolGet();
    InfoOut()("  available = %d\n", static_cast<int>(free));
    InfoOut()("  in-use = %zu, watermark = %zu\n", m_added - free, m_capacity - m_lowWater);
    InfoOut()("%s", kEndLine);
}

// ---- CBufferPoolProxy ---------------------------------------------------------------------------

CBufferPoolProxy::CBufferPoolProxy(const char* name, CObject* parent, size_t count, size_t planes,
                                   const size_t* sizes, const size_t* alignments,
                                   const size_t* strides)
    : CBufferPool(name, parent, true, count, planes, sizes, alignments, strides) {
    CBufferPoolProxyInit(count);
}

// The proxies go into m_spare and never into m_queue, so they are lent by BufferLink, not by Get.
void CBufferPoolProxy::CBufferPoolProxyInit(size_t count) {
    m_spare = TakeQueue(count, m_spareBody);
    m_all = HeapArray<CBufferProxy*>(count);
    if (!m_spare || m_all.size() != count)
        return;
    for (auto& proxy : m_all) {
        proxy = new CBufferProxy(this, true);
        if (proxy) {
            // The queue holds CBuffer pointers, so the proxy's pointer is converted before its
            // address is passed; BufferLink casts it back.
            CBuffer* as = proxy;
            QueuePut(m_spare, &as, kNoWait);
        }
    }
}

// Polls with a one-tick delay until all proxies are spare again. Deleting one earlier would leave
// its holder with a dead pointer and its source with a hold that nobody drops.
CBufferPoolProxy::~CBufferPoolProxy() {
    // Every proxy back first.
    while (m_spare && QueueCount(m_spare) < m_all.size())
        TaskDelay(1);
    for (CBufferProxy* proxy : m_all)
        delete proxy;
    GiveQueue(m_spare);
}

size_t CBufferPoolProxy::SpareCount() const {
    return m_spare ? QueueCount(m_spare) : 0;
}

// Lends a window onto another buffer's planes without copying data. It never waits: no spare proxy
// or a null source gives null. The caller must hold the source during the call.
CBufferProxy* CBufferPoolProxy::BufferLink(uint64_t tag, CBuffer* source, size_t planes,
                                           const size_t* offsets, const uint32_t* sizes,
                                           const uint32_t* strides, const uint32_t* payloads) {
    CBuffer* taken = nullptr;
    if (!m_spare || !source || QueueGet(m_spare, &taken, kNoWait) != kOk)
        return nullptr;
    auto* proxy = static_cast<CBufferProxy*>(taken);
    // Offsets are in bytes: a source plane at 0x3000 with offset 0x100 shows 0x3100. Without
    // offsets the window begins at the plane's start, and a plane the source lacks stays null.
    void* addresses[kBufferMaxPlanes] = {};
    for (size_t k = 0; k < planes && k < kBufferMaxPlanes; k++)
        if (auto* base = static_cast<uint8_t*>(source->PlaneAddress(k)))
            addresses[k] = base + (offsets ? offsets[k] : 0);
    proxy->Link(tag, planes, addresses, sizes, strides, payloads);
    // From here the source has its own hold for the proxy, so the caller may release its own.
    proxy->SetRef(source);
    return proxy;
}

// Puts the proxy back in m_spare, where BufferLink and the destructor look for it, and not in
// m_queue as ReturnToQueue would.
void CBufferPoolProxy::Return(CBuffer* buffer) {
    m_exchanged++;
    if (m_spare)
        QueuePut(m_spare, &buffer, kWaitForever);
    if (m_returnSemaphore)
        SemaphoreSignal(m_returnSemaphore);
}
