/*
 * Keeps the pools whose buffers belong to the host, and the manager task that exchanges those
 * buffers with it. A buffer arrives on the host-to-target channel and passes through ProcessH2T
 * and AddBuffer to the pool's Add, which ties it to a spare CBuffer object and files it as free.
 * Its last release runs the pool's Return, and the manager then recycles it or sends it back on
 * the target-to-host channel. The Synch manager can also hold a message until the buffers it lists
 * are released. Attaching, detaching and stopping go through the task's mailbox, so a manager must
 * be started before its pools are made.
 */
#include "kfx/core/CBufferPoolDynamic.h"

#include <cstring>

#include "kfx/channels/CChannelManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/primitives.h"
#include "platform/memory.h"

using namespace kfx::os;

namespace {

constexpr uint32_t kMiscTag = 0x4D495343;  // "MISC"
constexpr size_t kManagerStack = 768;

// Takes a kernel queue of CBuffer pointers and gives it `body` as storage. The caller has to keep
// `body` for as long as the queue is in use, because the kernel holds the entries there. A depth
// of 0 still gets one slot, so the queue is defined over real storage. The result is 0 when memory
// or a queue is lacking, and callers test for that.
QueueId TakeQueue(size_t depth, HeapArray<CBuffer*>& body) {
    body = HeapArray<CBuffer*>(depth ? depth : 1);
    if (body.empty() || !CQueuePool::instance)
        return 0;
    const QueueId queue = CQueuePool::instance->ObjectAcquire();
    if (queue)
        QueueDefine(queue, sizeof(CBuffer*), body.size(), body.data());
    return queue;
}

void GiveQueue(QueueId queue) {
    if (queue && CQueuePool::instance)
        CQueuePool::instance->Return(queue);
}

}  // namespace

// ---- CBufferPoolDynamic -------------------------------------------------------------------------

CBufferPoolDynamic::CBufferPoolDynamic(const char* name, CObject* parent,
                                       CBufferPoolDynamicManager* manager, bool cached, size_t id,
                                       size_t capacity, size_t planes, const size_t* sizes,
                                       const size_t* alignments, const size_t* strides, bool noWire,
                                       bool synced, bool perBufferSizes, bool callbackMode)
    : CBufferPool(name, parent, cached, capacity, planes, sizes, alignments, strides),
      m_perBufferSizes(perBufferSizes),
      m_manager(manager) {
    m_dynamicId = static_cast<int64_t>(id);
    Init(noWire, synced, perBufferSizes, callbackMode);
}

// For a pool made without plane geometry. Until Configure supplies it, AddBuffer hands arriving
// buffers back to the host; LinkSpare can still be used, since it brings the planes and sizes with
// each buffer.
CBufferPoolDynamic::CBufferPoolDynamic(const char* name, CObject* parent,
                                       CBufferPoolDynamicManager* manager, bool cached, size_t id,
                                       size_t capacity, bool noWire, bool synced,
                                       bool perBufferSizes, bool callbackMode)
    : CBufferPool(name, parent, cached, capacity),
      m_perBufferSizes(perBufferSizes),
      m_manager(manager) {
    m_dynamicId = static_cast<int64_t>(id);
    Init(noWire, synced, perBufferSizes, callbackMode);
}

// Builds the buffer objects and, last of all, attaches the pool to the manager. Attaching makes
// the manager task deliver buffers here, possibly at once, so the spares and the callback records
// must be complete by then.
void CBufferPoolDynamic::Init(bool noWire, bool synced, bool, bool callbackMode) {
    m_synced = synced;
    m_callbackMode = callbackMode;
    // The DMA sanity check outranks `noWire`: with it on, buffers are wired even for a pool that
    // asked for no wiring. Otherwise wiring needs both the MMU's own setting and a pool that did
    // not decline.
    if (CMMU::instance)
        m_toBeWired = CMMU::instance->IfDMASanityCheckEnabled() ||
                      (!noWire && CMMU::instance->WiringEnabled());
    m_spare = TakeQueue(m_capacity, m_spareBody);
    m_all = HeapArray<CBuffer*>(m_capacity);
    // Leaving here skips the attachment, so a pool without its queue or object array is sent no
    // host buffers.
    if (!m_spare || m_all.size() != m_capacity)
        return;
    // The objects start out as spares: a CBuffer here is an empty descriptor until Add or
    // LinkSpare ties host memory to it. A pool of capacity 8 can therefore hold at most 8 host
    // buffers at a time, whether free or in use.
    for (auto& buffer : m_all) {
        buffer = new CBuffer(this, m_cached);
        if (buffer)
            QueuePut(m_spare, &buffer, kNoWait);
    }
    if (callbackMode) {
        if (CResourcePool::instance)
            m_callbackLock = CResourcePool::instance->ObjectAcquire();
        if (m_callbackLock)
            ResourceDefine(m_callbackLock, true);
        // One fixed block of records serves all registrations. A record is either in the free FIFO
        // or in the registered list, and CallbackRegister and CallbackUnregister move it between
        // the two without allocating.
        m_callbacks = static_cast<sCallback*>(_kfxCalloc(kCallbackCount, sizeof(sCallback)));
        m_freeCallbacks = new CFifo(kCallbackCount);
        m_registered = new CList(kCallbackCount);
        for (size_t i = 0; m_callbacks && m_freeCallbacks && i < kCallbackCount; i++)
            m_freeCallbacks->Put(&m_callbacks[i]);
    }
    if (m_manager)
        m_manager->Attach(static_cast<size_t>(m_dynamicId), this);
}

CBufferPoolDynamic::~CBufferPoolDynamic() {
    // Detaching comes first and is answered by the manager task, so once it returns the task
    // delivers nothing more to this pool while the objects are collected.
    if (m_manager)
        m_manager->Detach(static_cast<size_t>(m_dynamicId));
    // Every buffer object is back among the spares before it goes.
    for (size_t i = 0; m_spare && i < m_all.size(); i++) {
        CBuffer* buffer = nullptr;
        // Each pass collects one object from the spares. When there is none, a free buffer is
        // turned into a spare and its memory goes back to the host; when there is no free one
        // either, a user still holds a buffer, and the loop sleeps until it is released. A
        // reference that is never dropped keeps the destructor here for good.
        while (QueueGet(m_spare, &buffer, kNoWait) != kOk) {
            CBuffer* free = TakeFree(kNoWait);
            if (free) {
                // Still with the firmware but never handed out: back to the host it goes.
                void* addresses[kBufferMaxPlanes];
                for (size_t k = 0; k < kBufferMaxPlanes; k++)
                    addresses[k] = free->PlaneAddress(k);
                // The object goes back to the spares, and the inner loop takes it out again on its
                // next turn, which ends this pass.
                QueuePut(m_spare, &free, kWaitForever);
                if (m_manager)
                    m_manager->DeliveryReturn(static_cast<size_t>(m_dynamicId), free->Tag(),
                                              free->PlaneCount(), addresses);
                continue;
            }
            TaskDelay(1);
        }
    }
    for (CBuffer* buffer : m_all)
        delete buffer;
    GiveQueue(m_spare);
    delete m_registered;
    delete m_freeCallbacks;
    _kfxFree(m_callbacks);
    if (m_callbackLock && CResourcePool::instance)
        CResourcePool::instance->Return(m_callbackLock);
}

size_t CBufferPoolDynamic::SpareCount() const {
    return m_spare ? QueueCount(m_spare) : 0;
}

void CBufferPoolDynamic::Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                                   const size_t* strides) {
    // The pool is off the manager's table while its geometry changes. A buffer that arrives
    // meanwhile is handed back to the host rather than laid out with a mixture of old and new
    // sizes.
    if (m_manager)
        m_manager->Detach(static_cast<size_t>(m_dynamicId));
    ConfigureInternal(planes, sizes, alignments, strides);
    if (m_manager)
        m_manager->Attach(static_cast<size_t>(m_dynamicId), this);
}

void CBufferPoolDynamic::Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                                   const size_t* strides,
                                   const sCompressBufferConfig* compression) {
    if (m_manager)
        m_manager->Detach(static_cast<size_t>(m_dynamicId));
    ConfigureInternal(planes, sizes, alignments, strides, compression);
    if (m_manager)
        m_manager->Attach(static_cast<size_t>(m_dynamicId), this);
}

// Maps the planes of an arriving buffer with the pool's configured sizes. Planes with no address
// or no size are passed over. The owner recorded for the mapping is the dynamic id.
void CBufferPoolDynamic::Wire(void* const* addresses, const uint32_t*) {
    if (!CMMU::instance)
        return;
    for (size_t k = 0; k < m_planes; k++)
        if (addresses[k] && m_size[k])
            CMMU::instance->WireSharedVerbose(addresses[k], m_size[k],
                                              static_cast<unsigned long>(m_dynamicId), m_cached,
                                              CMMU::kOwnRegion, __LINE__);
}

// Undoes the mapping with the size it was made with: the buffer's own plane size in a pool of
// per-buffer sizes, as LinkSpare wires it, and the pool's size otherwise. It reads the planes from
// the buffer object, so it has to run before that object becomes a spare that can be described
// anew.
void CBufferPoolDynamic::Unwire(const CBuffer* buffer) {
    if (!CMMU::instance)
        return;
    for (size_t k = 0; k < buffer->PlaneCount(); k++)
        if (buffer->PlaneAddress(k))
            CMMU::instance->UnwireShared(buffer->PlaneAddress(k),
                                         m_perBufferSizes ? buffer->PlaneSize(k) : m_size[k],
                                         CMMU::kOwnRegion, __LINE__);
}

// Files one host buffer as free, and in callback mode offers it to the registered callbacks at
// once. False means that no spare object was left and nothing was changed or wired, so the memory
// is still the caller's to send back. It is called for arrivals and also from the manager's Return
// when a buffer is recycled.
bool CBufferPoolDynamic::Add(uint64_t tag, void* const* addresses) {
    // Every buffer object already holds a host buffer: one more cannot be kept.
    CBuffer* buffer = nullptr;
    if (!m_spare || QueueGet(m_spare, &buffer, kNoWait) != kOk)
        return false;
    // Wiring precedes Enqueue, because another task may take the buffer and touch its memory as
    // soon as it is in the free queue.
    if (m_toBeWired)
        Wire(addresses, nullptr);
    BufferAssign(buffer, tag, addresses);
    buffer->PayloadSet(0);
    // The object may have served another host buffer before. Cache work left pending and the link
    // to an earlier exchange would otherwise be applied to this memory.
    buffer->writeBackPending = buffer->invalidatePending = false;
    if (m_synced)
        buffer->SyncEntrySet(nullptr);
    Enqueue(buffer);
    // Counts each filing, recycled buffers included, so this figure can run ahead of the manager's
    // count of buffers received from the host.
    m_received++;
    if (!m_callbackMode)
        return true;
    CScopedLock lock(m_callbackLock);
    // With nobody registered the buffer stays in the free queue. The result is still true, because
    // the pool has kept it and the caller must not send it back as well.
    if (m_registered->Count() == 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "callbackList is empty!!!\n");
        return true;
    }
    // Takes a free buffer with one reference, which covers the callbacks below. It need not be the
    // one just filed if earlier buffers are still free.
    CBuffer* taken = Get(kWaitForever);
    for (size_t i = 0; i < m_registered->Count(); i++) {
        auto* record = static_cast<sCallback*>(m_registered->PeekByIndex(i));
        record->function(record->context, taken);
    }
    // Drops the reference taken by Get. If no callback retained the buffer this is the last
    // release, and it runs Return from here; a callback that wants the buffer after it returns has
    // to retain it.
    taken->Release();
    return true;
}

// Moves a free record into the registered list. It gives -1 outside callback mode, for a null
// function, or once kCallbackCount registrations are in place. The same pair may be registered
// twice and is then called twice for each buffer.
int CBufferPoolDynamic::CallbackRegister(void* context, Callback callback) {
    if (!m_callbackMode || !callback)
        return -1;
    CScopedLock lock(m_callbackLock);
    auto* record = static_cast<sCallback*>(m_freeCallbacks->Get());
    if (!record)
        return -1;
    *record = {context, callback};
    m_registered->Put(record);
    return 0;
}

// Removes the first record that matches both context and function, so a pair registered twice has
// to be unregistered twice. The lock is the one Add holds while it runs the callbacks, which keeps
// the list from changing under that loop when another task unregisters.
int CBufferPoolDynamic::CallbackUnregister(void* context, Callback callback) {
    if (!m_callbackMode)
        return -1;
    CScopedLock lock(m_callbackLock);
    for (size_t i = 0; i < m_registered->Count(); i++) {
        auto* record = static_cast<sCallback*>(m_registered->PeekByIndex(i));
        if (record->context == context && record->function == callback) {
            m_registered->RemoveByIndex(i);
            m_freeCallbacks->Put(record);
            return 0;
        }
    }
    return -1;
}

// Ties a spare object to memory described by the caller and returns it active, with one reference.
// It bypasses the free queue and the callbacks, so Get does not hand this buffer out. Null means
// that no spare was left. The later release takes the same way through Return as for any other
// buffer of the pool.
CBuffer* CBufferPoolDynamic::LinkSpare(uint64_t tag, size_t planes, void* const* addresses,
                                       const uint32_t* sizes, const uint32_t* strides,
                                       const uint32_t* payloads) {
    CBuffer* buffer = nullptr;
    if (!m_spare || QueueGet(m_spare, &buffer, kNoWait) != kOk)
        return nullptr;
    // Wires with the sizes given for this buffer rather than the pool's, and passes over planes
    // without an address or a size.
    if (m_toBeWired && CMMU::instance)
        for (size_t k = 0; k < planes && k < kBufferMaxPlanes; k++)
            if (addresses[k] && sizes && sizes[k])
                CMMU::instance->WireSharedVerbose(addresses[k], sizes[k],
                                                  static_cast<unsigned long>(m_dynamicId), m_cached,
                                                  CMMU::kOwnRegion, __LINE__);
    Link(buffer, tag, planes, addresses, sizes, strides, payloads);
    m_received++;
    return buffer;
}

// Runs at the last release. It separates the host's memory from the buffer object: the object
// becomes a spare, while the tag and addresses go to the manager, which recycles the memory or
// sends it to the host.
void CBufferPoolDynamic::Return(CBuffer* buffer) {
    m_exchanged++;
    // Tag, addresses, plane count and emptiness are copied out first. Once the object is among the
    // spares another task can take it and overwrite those fields.
    const uint64_t tag = buffer->Tag();
    void* addresses[kBufferMaxPlanes];
    // A buffer is empty when each plane in use has payload 0: payloads of 0 and 0 count as empty,
    // 0 and 128 do not. The kRecycleEmpty mode decides by this.
    bool empty = true;
    for (size_t k = 0; k < kBufferMaxPlanes; k++) {
        addresses[k] = buffer->PlaneAddress(k);
        if (k < buffer->PlaneCount() && buffer->Payload(k) != 0)
            empty = false;
    }
    const size_t planes = buffer->PlaneCount();
    if (m_toBeWired)
        Unwire(buffer);
    // The object has to be a spare before the manager is asked, because recycling calls Add, which
    // needs a spare. In a pool of capacity 1 there would be none in the other order, and the
    // buffer could not be recycled.
    QueuePut(m_spare, &buffer, kWaitForever);
    // Non-zero means that the buffer did not go back on its own: it was recycled into this pool or
    // accounted for in a pending exchange. Neither is counted as returned here.
    const int recycled = m_manager ? m_manager->Return(this, tag, planes, addresses, empty) : 0;
    if (!recycled)
        m_returned++;
    if (m_returnSemaphore)
        SemaphoreSignal(m_returnSemaphore);
}

void CBufferPoolDynamic::Info() const {
    CBufferPool::Info();
    const InfoOutputter out = InfoOut();
    out("  Dynamic manager = %p, [%s], id = %d\n", static_cast<void*>(m_manager),
        m_manager ? m_manager->Name() : "NULL", static_cast<int>(m_dynamicId));
    out("  To be wired flag = %s\n", m_toBeWired ? "TRUE" : "FALSE");
    out("  To be synced flag = %s\n", m_synced ? "TRUE" : "FALSE");
    out("  received = %zu\n", static_cast<size_t>(m_received));
    out("  returned = %zu (not necessarily all delivered yet)\n", static_cast<size_t>(m_returned));
    const size_t free = BufferInPoolGet();
    out("  available = %d\n", static_cast<int>(free));
    // What is neither spare nor free is in use: with capacity 8, 3 spare and 2 free, 3 are in use.
    // The counts are read one after another, so they can be slightly out of step while buffers
    // move.
    out("  in-use = %zu, watermark = %zu\n", m_capacity - SpareCount() - free, m_lowWater);
    out("- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n");
}

// Fixes the mode to synced with per-buffer sizes and no callbacks. It is made without geometry,
// and a negative capacity is taken as 0.
CBufferPoolDynamicDummy::CBufferPoolDynamicDummy(const char* name, CObject* parent,
                                                 CBufferPoolDynamicManager* manager, bool cached,
                                                 size_t id, int capacity, bool noWire)
    : CBufferPoolDynamic(name, parent, manager, cached, id,
                         static_cast<size_t>(capacity > 0 ? capacity : 0), noWire, true, true,
                         false) {}

// Never synced, so its buffers are not tied to exchanges by SetBufferSyncEntry and Add leaves
// their sync entry alone. A negative capacity becomes 0.
CVideoBufferPoolDynamic::CVideoBufferPoolDynamic(const char* name, CObject* parent,
                                                 CBufferPoolDynamicManager* manager, bool cached,
                                                 size_t id, int capacity, bool noWire,
                                                 bool perBufferSizes)
    : CBufferPoolDynamic(name, parent, manager, cached, id,
                         static_cast<size_t>(capacity > 0 ? capacity : 0), noWire, false,
                         perBufferSizes, false) {}

CVideoBufferPoolDynamicDummy::CVideoBufferPoolDynamicDummy(const char* name, CObject* parent,
                                                           CBufferPoolDynamicManager* manager,
                                                           bool cached, size_t id, int capacity,
                                                           bool noWire)
    : CVideoBufferPoolDynamic(name, parent, manager, cached, id, capacity, noWire, true) {}

// ---- CBufferPoolDynamicManager ------------------------------------------------------------------

CBufferPoolDynamicManager::CBufferPoolDynamicManager(const char* name, CObject* parent,
                                                     int priority, CChannelManager* hostToTarget,
                                                     size_t h2tIndex, CChannelManager* targetToHost,
                                                     size_t t2hIndex, size_t maxPools,
                                                     bool fillEmpty)
    : CObject(name, parent),
      m_maxPools(maxPools),
      m_fillEmpty(fillEmpty),
      m_h2tManager(hostToTarget),
      m_h2tIndex(h2tIndex),
      m_t2hManager(targetToHost),
      m_t2hIndex(t2hIndex),
      m_priority(priority) {
    // The four tables are indexed by pool id, so ids run from 0 to maxPools - 1. They start
    // zeroed: no pool attached and nothing counted.
    m_pools = static_cast<CBufferPoolDynamic**>(_kfxCalloc(maxPools, sizeof(void*)));
    m_received = static_cast<uint32_t*>(_kfxCalloc(maxPools, sizeof(uint32_t)));
    m_returned = static_cast<uint32_t*>(_kfxCalloc(maxPools, sizeof(uint32_t)));
    m_recycle = static_cast<int32_t*>(_kfxCalloc(maxPools, sizeof(int32_t)));
    if (!m_pools || !m_received || !m_returned || !m_recycle)
        return;
    m_messageCount = (hostToTarget ? hostToTarget->Size(t2hIndex) : 0) + 1;
    // One message more than the target-to-host channel holds: with 8 entries there are 9 messages,
    // so one can be prepared while the channel is full.
    if (targetToHost)
        m_messageCount = targetToHost->Size(t2hIndex) + 1;
    // The host reads these messages, so they come from shared memory where there is any, and from
    // the heap otherwise. The destructor makes the same choice again to free them, so
    // CSharedMemory::instance must not appear or vanish in between.
    if (CSharedMemory::instance)
        m_messages = static_cast<kfxInterProcMsgBuff*>(CSharedMemory::instance->Malloc(
            m_messageCount * sizeof(kfxInterProcMsgBuff), kMiscTag, this));
    else
        m_messages = static_cast<kfxInterProcMsgBuff*>(
            _kfxCalloc(m_messageCount, sizeof(kfxInterProcMsgBuff)));
    m_freeBody = HeapArray<kfxInterProcMsgBuff*>(m_messageCount);
    if (!m_messages || m_freeBody.empty() || !CQueuePool::instance)
        return;
    m_freeMessages = CQueuePool::instance->ObjectAcquire();
    if (!m_freeMessages)
        return;
    QueueDefine(m_freeMessages, sizeof(kfxInterProcMsgBuff*), m_messageCount, m_freeBody.data());
    for (size_t i = 0; i < m_messageCount; i++) {
        kfxInterProcMsgBuff* message = &m_messages[i];
        QueuePut(m_freeMessages, &message, kNoWait);
    }
    m_mailboxSemaphore = CSemaphorePool::Take();
    m_replySemaphore = CSemaphorePool::Take();
    m_h2tSemaphore = CSemaphorePool::Take();
    m_t2hSemaphore = CSemaphorePool::Take();
    if (CMailboxPool::instance)
        m_mailbox = CMailboxPool::instance->ObjectAcquire();
    if (!m_mailbox || !m_mailboxSemaphore || !m_replySemaphore || !m_h2tSemaphore ||
        !m_t2hSemaphore || !CTaskPool::instance)
        return;
    MailboxSemaphoreTie(m_mailbox, m_mailboxSemaphore);
    m_waitList[0] = m_h2tSemaphore;
    m_waitList[1] = m_t2hSemaphore;
    m_waitList[2] = m_mailboxSemaphore;
    // The zero ends the list for SemaphoreWaitAny.
    m_waitList[3] = 0;
    // Set last, so a constructor that gave up half-way leaves it false and Start then spawns no
    // task.
    m_ready = true;
}

// Starts the task and waits for its reply, so the channels have been registered when this returns.
// It belongs after the construction of the whole object, because the task calls ProcessH2T, which
// derived classes override. A second call has no effect while the task exists.
bool CBufferPoolDynamicManager::Start() {
    if (m_task || !m_ready)
        return Valid();
    m_task = CTaskPool::instance->Spawn(Name(), m_priority, kManagerStack, &TaskEntry, this, true);
    if (m_task)
        SemaphoreWait(m_replySemaphore, kWaitForever);
    return Valid();
}

// The request is acknowledged before the task has left its loop, so this also waits until the task
// is no longer alive; the destructor gives up the mailbox and semaphores the task uses right
// after. Calling it again is harmless, as m_task is 0 by then.
void CBufferPoolDynamicManager::Stop() {
    if (!m_task)
        return;
    Request(kStop, 0, nullptr);
    while (CTaskPool::instance->IsAlive(m_task))
        TaskDelay(1);
    m_task = 0;
}

CBufferPoolDynamicManager::~CBufferPoolDynamicManager() {
    Stop();
    if (m_mailbox) {
        MailboxSemaphoreTie(m_mailbox, 0);
        CMailboxPool::instance->Return(m_mailbox);
    }
    CSemaphorePool::Give(m_mailboxSemaphore);
    CSemaphorePool::Give(m_replySemaphore);
    CSemaphorePool::Give(m_h2tSemaphore);
    CSemaphorePool::Give(m_t2hSemaphore);
    if (m_freeMessages)
        CQueuePool::instance->Return(m_freeMessages);
    if (m_messages) {
        if (CSharedMemory::instance)
            CSharedMemory::instance->Free(m_messages);
        else
            _kfxFree(m_messages);
    }
    _kfxFree(m_pools);
    _kfxFree(m_received);
    _kfxFree(m_returned);
    _kfxFree(m_recycle);
}

void CBufferPoolDynamicManager::Signal(void* semaphore) {
    SemaphoreSignal(reinterpret_cast<SemaphoreId>(semaphore));
}

void CBufferPoolDynamicManager::TaskEntry() {
    static_cast<CBufferPoolDynamicManager*>(CTaskPool::Argument())->Run();
}

// Carries a request to the manager task and waits for the answer, which comes back in the same
// frame on the caller's stack. The manager task must not call it for itself: it would wait for an
// acknowledgement that only its own loop can give. Without a task it returns -1 and leaves
// `parameter` as it was.
int CBufferPoolDynamicManager::Request(eRequest request, size_t id, uint64_t* parameter) {
    if (!m_task)
        return -1;
    sRequest frame{};
    frame.request = request;
    frame.id = id;
    frame.parameter = parameter ? *parameter : 0;
    MailboxSend(m_mailbox, &frame.kernel, 1, kWaitForever);
    if (parameter)
        *parameter = frame.parameter;
    return 0;
}

// Runs in the manager task, between deliveries, so a pool cannot be detached while that task is in
// the middle of adding a buffer to it.
void CBufferPoolDynamicManager::HandleRequest(sRequest& request) {
    const size_t id = request.id;
    switch (request.request) {
    case kStop:
        m_running = false;
        break;
    case kAttach:
        if (id < m_maxPools) {
            auto* pool = reinterpret_cast<CBufferPoolDynamic*>(request.parameter);
            // Counts a pool only when the slot was empty; replacing one attached pool by another
            // leaves the total alone.
            if (!m_pools[id] && pool)
                m_managed++;
            m_pools[id] = pool;
            if (pool && m_recycle[id] != kRecycleNone && !pool->IsRecycleModeSupported())
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "pool %zu did not support recycle mode\n", id);
        }
        break;
    case kDetach:
        if (id < m_maxPools && m_pools[id]) {
            m_pools[id] = nullptr;
            m_managed--;
        }
        break;
    case kRecycleSet: {
        if (id >= m_maxPools)
            break;
        const auto mode = static_cast<int32_t>(request.parameter);
        // A mode that the attached pool does not support is refused and the old one stays. With no
        // pool attached the mode is stored, and Attach then only warns if the pool that comes does
        // not support it.
        if (mode != kRecycleNone && m_pools[id] && !m_pools[id]->IsRecycleModeSupported())
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "pool %zu did not support recycle mode\n", id);
        else
            m_recycle[id] = mode;
        break;
    }
    case kInFlight:
        // An id out of range answers 0. The difference is taken in 32 bits and InFlight reads it
        // as signed: 5 received and 3 returned give 2, while 0 received and 1 returned give
        // 0xFFFFFFFF, which it reports as -1.
        request.parameter = id < m_maxPools ? m_received[id] - m_returned[id] : 0;
        break;
    }
}

void CBufferPoolDynamicManager::Run() {
    if (m_h2tManager)
        m_h2t = m_h2tManager->RegisterByIndex(m_h2tIndex, &Signal,
                                              reinterpret_cast<void*>(m_h2tSemaphore));
    if (m_t2hManager)
        m_t2h = m_t2hManager->RegisterByIndex(m_t2hIndex, &Signal,
                                              reinterpret_cast<void*>(m_t2hSemaphore));
    m_running = true;
    // Releases Start. The channels are registered before this, so the creator finds them ready.
    SemaphoreSignal(m_replySemaphore);
    while (m_running) {
        const SemaphoreId s = SemaphoreWaitAny(m_waitList);
        if (s == m_mailboxSemaphore) {
            // Empties the mailbox on each wake-up. A stop request merely clears m_running, so
            // requests already queued behind it are still answered before the loop ends, and their
            // senders are not left waiting.
            while (auto* header = MailboxReceive(m_mailbox, kNoWait)) {
                auto* request = reinterpret_cast<sRequest*>(header);
                HandleRequest(*request);
                m_processed++;
                MailboxAck(header);
            }
        } else if (s == m_h2tSemaphore) {
            void* data = nullptr;
            uint32_t length = 0;
            uint32_t flags = 0;
            while (m_h2t && IOProcessorChannelReceive(m_h2t, &data, &length, &flags) == 0) {
                ProcessH2T(data, length, flags);
                // Each arrival is answered. A message goes back by its address so that the host
                // can use it again, a single buffer is answered with null. The answer follows
                // ProcessH2T because the message memory is the host's again once it is sent.
                const bool message = flags & kHostBufferFlagMessage;
                while (IOProcessorChannelSend(m_h2t, message ? data : nullptr, 0,
                                              kHostBufferFlagAnswer) != 0)
                    TaskDelay(1);
            }
        } else if (s == m_t2hSemaphore) {
            TakeBackMessages();
        }
    }
    if (m_h2tManager && m_h2t)
        m_h2tManager->Unregister(m_h2t);
    if (m_t2hManager && m_t2h)
        m_t2hManager->Unregister(m_t2h);
    CTaskPool::instance->Terminate(0);
}

int CBufferPoolDynamicManager::Attach(size_t id, CBufferPoolDynamic* pool) {
    uint64_t parameter = reinterpret_cast<uint64_t>(pool);
    return Request(kAttach, id, &parameter);
}

int CBufferPoolDynamicManager::Detach(size_t id) {
    return Request(kDetach, id, nullptr);
}

int CBufferPoolDynamicManager::Recycle(size_t id, eRecycleMode mode) {
    uint64_t parameter = static_cast<uint64_t>(static_cast<uint32_t>(mode));
    return Request(kRecycleSet, id, &parameter);
}

long CBufferPoolDynamicManager::InFlight(size_t id) {
    uint64_t parameter = 0;
    Request(kInFlight, id, &parameter);
    return static_cast<long>(static_cast<int32_t>(parameter));
}

size_t CBufferPoolDynamicManager::MessagesFree() const {
    return m_freeMessages ? QueueCount(m_freeMessages) : 0;
}

void CBufferPoolDynamicManager::TakeBackMessages() {
    void* data = nullptr;
    uint32_t length = 0;
    uint32_t flags = 0;
    while (m_t2h && IOProcessorChannelReceive(m_t2h, &data, &length, &flags) == 0)
        if (data)
            GiveMessage(static_cast<kfxInterProcMsgBuff*>(data));
}

// Gets a cleared message and waits while none is free, so the result is never null. Tasks other
// than the manager's can simply block, since that task refills the queue.
kfxInterProcMsgBuff* CBufferPoolDynamicManager::TakeMessage() {
    kfxInterProcMsgBuff* message = nullptr;
    // The host gives the messages back to this task: waiting for one here without taking them
    // back would wait for ever.
    if (m_task && TaskSelf() == m_task) {
        while (QueueGet(m_freeMessages, &message, kNoWait) != kOk) {
            TakeBackMessages();
            TaskDelay(1);
        }
    } else {
        QueueGet(m_freeMessages, &message, kWaitForever);
    }
    std::memset(message, 0, sizeof(*message));
    return message;
}

// Files a message the host has finished with. The address must fall inside the block and exactly
// on the start of an element: with elements of size S, first + S is the second message, while
// first + S + 4 is ignored. The queue has a slot for every message, so the put need not wait.
void CBufferPoolDynamicManager::GiveMessage(kfxInterProcMsgBuff* message) {
    // The host hands back what it has read; anything else is not one of the messages.
    const auto at = reinterpret_cast<uintptr_t>(message);
    const auto first = reinterpret_cast<uintptr_t>(m_messages);
    if (at < first || at >= first + m_messageCount * sizeof(kfxInterProcMsgBuff) ||
        (at - first) % sizeof(kfxInterProcMsgBuff) != 0)
        return;
    QueuePut(m_freeMessages, &message, kNoWait);
}

// Sends to the host, retrying until the channel accepts. The cache is cleaned first so that the
// host reads what was written here. A channel not yet registered is treated like a full one, so a
// caller waits until Run has opened it.
void CBufferPoolDynamicManager::SendT2H(void* data, uint32_t length, uint32_t flags) {
    CMMU::CleanDCache(data, length);
    // The channel has room again only once this task takes the host's answers from it.
    const bool own = m_task && TaskSelf() == m_task;
    while (!m_t2h || IOProcessorChannelSend(m_t2h, data, length, flags) != 0) {
        if (own)
            TakeBackMessages();
        TaskDelay(1);
    }
}

// Addresses travel to the host in 32 bits. HostPointer turns them back unchanged, so this suits
// memory below 4 GB; higher address bits would be lost.
uint32_t CBufferPoolDynamicManager::DeviceAddress(const void* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

void* CBufferPoolDynamicManager::HostPointer(uint32_t address) {
    return reinterpret_cast<void*>(uintptr_t{address});
}

void CBufferPoolDynamicManager::CountReturned(size_t id) {
    if (id < m_maxPools)
        m_returned[id]++;
}

// Decides for each buffer from the host whether a pool keeps it or it goes straight back; a
// refused buffer is always sent back, so the host does not lose it. Refusals before the received
// count use HandBack, later ones DeliveryReturn, which also counts the return. That keeps InFlight
// level: a buffer turned away by a full pool adds 1 to both counts.
void CBufferPoolDynamicManager::AddBuffer(size_t id, uint64_t tag, void* const* addresses) {
    CBufferPoolDynamic* pool = PoolAt(id);
    // A buffer for no attached pool (before its channel is set up, after it stops, or an id that
    // names none) goes straight back, so that the host holds every buffer that nobody here uses.
    // The planes as the host gave them, for a buffer that goes straight back.
    const auto given = [addresses] {
        size_t planes = 0;
        while (planes < kHostBufferMaxPlanes && planes < kBufferMaxPlanes && addresses[planes])
            planes++;
        return planes;
    };
    if (!pool) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "pool[%zu] is not there, buffer %#lx handed back\n", id,
                       static_cast<unsigned long>(tag));
        HandBack(id, tag, given(), addresses);  // never received, so not counted as returned
        return;
    }
    // A pool whose buffer layout is not configured yet would keep none of the buffer's planes:
    // the engines would have nowhere to write, and the buffer would go back to the host without
    // the addresses that name it. It goes straight back as it came.
    if (pool->PlaneCount() == 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "pool[%zu] [%s] has no buffer layout yet, buffer %#lx handed back\n", id,
                       pool->Name(), static_cast<unsigned long>(tag));
        HandBack(id, tag, given(), addresses);
        return;
    }
    m_received[id]++;
    // The engines write into the host's buffer where its planes lie: each must lie whole in the
    // host's shared memory, or the buffer goes straight back.
    for (size_t k = 0; k < pool->PlaneCount() && k < kBufferMaxPlanes; k++) {
        const auto address = reinterpret_cast<uintptr_t>(addresses[k]);
        if (pool->PlaneSize(k) && !CMMU::InHostWindow(address, pool->PlaneSize(k))) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "pool[%zu] buffer %#lx plane %zu at %#lx outside shared memory, handed "
                           "back\n",
                           id, static_cast<unsigned long>(tag), k,
                           static_cast<unsigned long>(address));
            DeliveryReturn(id, tag, pool->PlaneCount(), addresses);
            return;
        }
    }
    if (pool->Add(tag, addresses))
        return;
    // More buffers than the pool holds: the extra one goes straight back to the host.
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                   "pool[%zu] [%s] is full (%zu buffers), buffer %#lx handed back\n", id,
                   pool->Name(), pool->Capacity(), static_cast<unsigned long>(tag));
    DeliveryReturn(id, tag, pool->PlaneCount(), addresses);
}

// Sends a counted buffer back. It is also used by the pool's destructor, from whatever task
// destroys the pool.
void CBufferPoolDynamicManager::DeliveryReturn(size_t id, uint64_t tag, size_t planes,
                                               void* const* addresses) {
    HandBack(id, tag, planes, addresses);
    CountReturned(id);
}

// Sends a message with one descriptor holding pool id, tag and plane addresses, by which the host
// can recognise its buffer. It does not touch the returned count, and it may wait for a free
// message and for room in the channel.
void CBufferPoolDynamicManager::HandBack(size_t id, uint64_t tag, size_t planes,
                                         void* const* addresses) {
    kfxInterProcMsgBuff* message = TakeMessage();
    message->kind = kHostBuffersHandedBack;
    message->count = 1;
    kfxInterProcBuffDescr& d = message->descriptors[0];
    for (size_t k = 0; k < planes && k < kHostBufferMaxPlanes; k++)
        d.planes[k] = DeviceAddress(addresses[k]);
    d.planeCount = static_cast<uint32_t>(planes);
    d.poolId = static_cast<uint32_t>(id);
    d.TagSet(tag);
    SendT2H(message, sizeof(*message), kHostBufferFlagHandBack);
}

// Chooses between keeping a released buffer here and sending it to the host, by the recycle mode
// of its pool. In kRecycleEmpty a buffer with no payload goes back into the pool, and one with 128
// bytes in a plane goes to the host. The result is 1 for a recycled buffer and 0 otherwise. An id
// beyond the table counts as kRecycleNone.
int CBufferPoolDynamicManager::Return(CBufferPoolDynamic* pool, uint64_t tag, size_t planes,
                                      void* const* addresses, bool empty) {
    const auto id = static_cast<size_t>(pool->DynamicId());
    const int32_t mode = id < m_maxPools ? m_recycle[id] : kRecycleNone;
    if ((mode == kRecycleAll || (mode == kRecycleEmpty && empty)) && pool->Add(tag, addresses))
        return 1;
    // A buffer the pool could not take back goes to the host like any other.
    if (mode == kRecycleNone || mode == kRecycleEmpty || mode == kRecycleAll)
        DeliveryReturn(id, tag, planes, addresses);
    return 0;
}

// Describes one buffer for the host. The result tells the caller whether the descriptor is to be
// kept and counted.
int CBufferPoolDynamicManager::BufferRefFill(kfxInterProcBuffDescr* d, CBuffer* buffer) {
    CBufferPool* pool = buffer ? buffer->Pool() : nullptr;
    // A null buffer, or one whose pool has no dynamic id, means nothing to the host and yields an
    // empty descriptor. With m_fillEmpty it is kept so that positions hold: A, null, B gives three
    // descriptors, otherwise two, B overwriting the empty one.
    if (!buffer || !pool || pool->DynamicId() == -1) {
        d->planeCount = 0;
        d->poolId = 0;
        d->TagSet(0);
        d->planes[0] = d->planes[1] = 0;
        d->payload[0] = d->payload[1] = 0;
        return m_fillEmpty ? 1 : 0;
    }
    // A buffer with a sync entry is already listed in the pending exchange, so it is not listed a
    // second time.
    if (buffer->SyncEntry())
        return 0;
    uint32_t cleaned = 0;
    // Data still in the cache is written to memory before the host is told of it, and a flag in
    // each payload word says so. The byte count is masked because it shares the word with that
    // flag.
    if (buffer->writeBackPending) {
        buffer->WriteBack();
        cleaned = kPayloadCacheCleaned;
    }
    for (size_t k = 0; k < kHostBufferMaxPlanes; k++) {
        d->planes[k] = k < buffer->PlaneCount() ? DeviceAddress(buffer->PlaneAddress(k)) : 0;
        d->payload[k] =
            k < buffer->PlaneCount() ? (buffer->Payload(k) & kPayloadBytesMask) | cleaned : 0;
    }
    d->planeCount = static_cast<uint32_t>(buffer->PlaneCount());
    d->poolId = static_cast<uint32_t>(pool->DynamicId());
    d->TagSet(buffer->Tag());
    return 1;
}

// Finds an exchange that a buffer of the group already belongs to, so that GiveAccessToHost
// extends it instead of opening another.
sIPCSyncEntry* CBufferPoolDynamicManager::FindFirstSyncEntry(size_t count,
                                                             CBuffer* const* buffers) const {
    for (size_t i = 0; i < count; i++)
        if (buffers[i] && buffers[i]->Pool() && buffers[i]->Pool()->DynamicId() != -1 &&
            buffers[i]->SyncEntry())
            return buffers[i]->SyncEntry();
    return nullptr;
}

// The cast below relies on a dynamic id other than -1 being set by CBufferPoolDynamic alone.
// Buffers of pools that are not synced stay untied, and buffers without a pool are passed over.
void CBufferPoolDynamicManager::SetBufferSyncEntry(size_t count, CBuffer* const* buffers,
                                                   sIPCSyncEntry* entry) const {
    for (size_t i = 0; i < count; i++) {
        CBuffer* b = buffers[i];
        if (!b || !b->Pool() || b->Pool()->DynamicId() == -1)
            continue;
        if (static_cast<CBufferPoolDynamic*>(b->Pool())->Synced())
            b->SyncEntrySet(entry);
    }
}

void CBufferPoolDynamicManager::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    out("  Thread = %#x, priority = %d\n", static_cast<unsigned>(m_task), m_priority);
    out("  chManH2T = %p, [%s], index = %d\n", static_cast<void*>(m_h2tManager),
        m_h2tManager ? m_h2tManager->Name() : "NULL", static_cast<int>(m_h2tIndex));
    out("  chManT2H = %p, [%s], index = %d\n", static_cast<void*>(m_t2hManager),
        m_t2hManager ? m_t2hManager->Name() : "NULL", static_cast<int>(m_t2hIndex));
    out("  Semaphores = %#02x %#02x\n", static_cast<unsigned>(m_h2tSemaphore),
        static_cast<unsigned>(m_t2hSemaphore));
    out("  Processed commands = %zu\n", m_processed);
    out("  Buffer messages Received = %zu\n", m_bufferMessages);
    out("  Managed buffer pools = %zu\n", m_managed);
    for (size_t id = 0; id < m_maxPools; id++) {
        if (!m_pools[id])
            continue;
        out("  pool[%zu] = %p [%s] Recycling %s\n", id, static_cast<void*>(m_pools[id]),
            m_pools[id]->Name(), m_recycle[id] ? "YES" : "NO");
        out("    Buffers received %zu\n", static_cast<size_t>(m_received[id]));
        out("    Buffers returned %zu [or pending for synchronous exchanges]\n",
            static_cast<size_t>(m_returned[id]));
        out("    Buffers in pool %zu\n", m_pools[id]->BufferInPoolGet());
    }
}

// ---- CBufferPoolDynamicManagerSynch -------------------------------------------------------------

CBufferPoolDynamicManagerSynch::CBufferPoolDynamicManagerSynch(
    const char* name, CObject* parent, int priority, CChannelManager* hostToTarget, size_t h2tIndex,
    CChannelManager* targetToHost, size_t t2hIndex, size_t maxPools, bool fillEmpty)
    : CBufferPoolDynamicManager(name, parent, priority, hostToTarget, h2tIndex, targetToHost,
                                t2hIndex, maxPools, fillEmpty) {
    // One record more than there are pools, chained into a free list that is used from the head
    // and refilled at the tail. If the allocation fails the list is empty.
    m_records = static_cast<sIPCSyncEntry*>(_kfxCalloc(maxPools + 1, sizeof(sIPCSyncEntry)));
    for (size_t i = 0; m_records && i < maxPools + 1; i++) {
        m_records[i].next = nullptr;
        if (m_freeTail)
            m_freeTail->next = &m_records[i];
        else
            m_freeHead = &m_records[i];
        m_freeTail = &m_records[i];
    }
    if (CResourcePool::instance)
        m_exchangeLock = CResourcePool::instance->ObjectAcquire();
    if (m_exchangeLock)
        ResourceDefine(m_exchangeLock, true);
}

CBufferPoolDynamicManagerSynch::~CBufferPoolDynamicManagerSynch() {
    // The task serves the host through this class's overrides and its exchange records: it ends
    // before they go.
    Stop();
    _kfxFree(m_records);
    if (m_exchangeLock && CResourcePool::instance)
        CResourcePool::instance->Return(m_exchangeLock);
}

// The host sends buffers in two forms. A message lists several descriptors; without the message
// flag the channel entry is itself one buffer: `data` is its single plane, `length` carries the
// tag and the low bits of `flags` the pool id.
void CBufferPoolDynamicManagerSynch::ProcessH2T(void* data, uint32_t length, uint32_t flags) {
    CountBufferMessage();
    if (flags & kHostBufferFlagMessage) {
        // The message is the host's: copied out before anything of it is believed.
        const auto address = reinterpret_cast<uintptr_t>(data);
        if (length < sizeof(kfxInterProcMsgBuff) || !data ||
            !CMMU::InHostWindow(address, sizeof(kfxInterProcMsgBuff))) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "buffer message at %#lx outside shared memory\n",
                           static_cast<unsigned long>(address));
            return;
        }
        auto* shared = static_cast<const kfxInterProcMsgBuff*>(
            platform::BusPointer(reinterpret_cast<uintptr_t>(data), sizeof(kfxInterProcMsgBuff)));
        if (!shared)
            return;
        kfxInterProcMsgBuff message;
        std::memcpy(&message, shared, sizeof(message));
        AddFromMessage(message);
        return;
    }
    void* addresses[kBufferMaxPlanes] = {data};
    AddBuffer(flags & kHostBufferPoolIdMask, length, addresses);
}

// Works on the private copy, so the counts checked here cannot change during the loop. Descriptor
// and plane counts are cut to the array sizes, empty descriptors are skipped, and planes not given
// stay null.
void CBufferPoolDynamicManagerSynch::AddFromMessage(const kfxInterProcMsgBuff& message) {
    const uint32_t count =
        message.count < kHostBufferMaxDescriptors ? message.count : kHostBufferMaxDescriptors;
    for (uint32_t i = 0; i < count; i++) {
        const kfxInterProcBuffDescr& d = message.descriptors[i];
        if (d.planeCount == 0)
            continue;
        const uint32_t planes =
            d.planeCount < kHostBufferMaxPlanes ? d.planeCount : kHostBufferMaxPlanes;
        void* addresses[kBufferMaxPlanes] = {};
        for (uint32_t k = 0; k < planes; k++)
            addresses[k] = HostPointer(d.planes[k]);
        AddBuffer(d.poolId, d.Tag(), addresses);
    }
}

// Looks for a pending exchange that lists the released buffer, known by the device address of its
// first plane, and takes one off the releases it waits for. With two buffers, the first release
// lowers `pending` from 2 to 1 and the second to 0, which completes the exchange. True means the
// buffer needs no hand-back of its own.
bool CBufferPoolDynamicManagerSynch::MatchPending(uint32_t firstPlane) {
    CScopedLock lock(m_exchangeLock);
    // `link` points at the pointer that leads to the current record, so the head and any later
    // record are unlinked in the same way.
    sIPCSyncEntry** link = &m_pending;
    while (sIPCSyncEntry* exchange = *link) {
        kfxInterProcMsgBuff* message = exchange->message;
        bool matched = false;
        for (uint32_t i = 0; i < message->count && i < kHostBufferMaxDescriptors; i++) {
            const kfxInterProcBuffDescr& d = message->descriptors[i];
            if (d.planeCount && d.planes[0] == firstPlane) {
                CountReturned(d.poolId);
                exchange->pending--;
                matched = true;
                break;
            }
        }
        if (!matched) {
            link = &exchange->next;
            continue;
        }
        if (exchange->pending <= 0) {
            *link = exchange->next;
            // A callback that returns true takes charge of the message, which is then not sent
            // here. Otherwise the host gets the whole message at once, with the pin in the same
            // word as the flag.
            if (!(m_callback && m_callback(m_callbackContext, message)))
                SendT2H(message, sizeof(*message), kHostBufferFlagExchange | exchange->pin);
            exchange->next = nullptr;
            if (m_freeTail)
                m_freeTail->next = exchange;
            else
                m_freeHead = exchange;
            m_freeTail = exchange;
        }
        return true;
    }
    return false;
}

// Asks the pending exchanges first. Recycling or sending a listed buffer separately would give the
// host the same buffer twice: here and in the exchange's message.
int CBufferPoolDynamicManagerSynch::Return(CBufferPoolDynamic* pool, uint64_t tag, size_t planes,
                                           void* const* addresses, bool empty) {
    if (MatchPending(DeviceAddress(addresses[0])))
        return 1;  // accounted in its exchange
    return CBufferPoolDynamicManager::Return(pool, tag, planes, addresses, empty);
}

// Lists buffers in a message that the host receives once those from dynamic pools have been
// released. If one already belongs to an exchange, that one is extended: with A listed and pending
// at 1, a call with A and B appends B and raises pending to 2. The call itself does not send
// anything; MatchPending does.
void CBufferPoolDynamicManagerSynch::GiveAccessToHost(uint32_t pin, size_t count,
                                                      CBuffer* const* buffers, size_t extraLength,
                                                      const void* extra) {
    sIPCSyncEntry* exchange = FindFirstSyncEntry(count, buffers);
    // A new message is taken before the lock is. Waiting for one with the lock held would stop
    // MatchPending from sending finished exchanges, whose messages are the ones to come back.
    kfxInterProcMsgBuff* message = exchange ? exchange->message : TakeMessage();
    if (!exchange) {
        message->kind = kHostBuffersExchange;
        message->count = 0;
    }
    uint32_t filled = 0;
    for (size_t i = 0; i < count && message->count < kHostBufferMaxDescriptors; i++) {
        kfxInterProcBuffDescr& d = message->descriptors[message->count];
        if (BufferRefFill(&d, buffers[i])) {
            message->count++;
            // Empty descriptors have a zero first plane and will never be released, so they are
            // listed but not waited for.
            if (d.planes[0] != 0)
                filled++;
        }
    }
    if (extraLength > kHostBufferMaxExtra)
        extraLength = kHostBufferMaxExtra;
    // When an exchange is extended, the extra data of the latest call replaces what was there;
    // data beyond kHostBufferMaxExtra is cut off.
    message->extraLength = static_cast<uint32_t>(extraLength);
    if (extraLength && extra)
        std::memcpy(message->extra, extra, extraLength);
    CScopedLock lock(m_exchangeLock);
    // A new exchange moves a record from the free list to the head of the pending list. The pin is
    // set only here, so an extended exchange keeps its first one.
    if (!exchange) {
        exchange = m_freeHead;
        if (!exchange)
            return;  // more exchanges than pools: cannot be, each pool has one at most
        m_freeHead = exchange->next;
        if (!m_freeHead)
            m_freeTail = nullptr;
        exchange->next = m_pending;
        m_pending = exchange;
        exchange->pin = pin;
        exchange->pending = 0;
    }
    exchange->pending += static_cast<int32_t>(filled);
    exchange->message = message;
    SetBufferSyncEntry(count, buffers, exchange);
}

// Sends the descriptions at once, without waiting for any release. Descriptor i always stands for
// buffers[i]: the result of BufferRefFill is ignored and the count covers every position, so a
// buffer that could not be described leaves a zeroed entry. `value` travels as the 4 bytes of
// extra data.
void CBufferPoolDynamicManagerSynch::Async(size_t count, CBuffer* const* buffers, int value) {
    kfxInterProcMsgBuff* message = TakeMessage();
    message->kind = kHostBuffersAsync;
    for (size_t i = 0; i < count && i < kHostBufferMaxDescriptors; i++)
        BufferRefFill(&message->descriptors[i], buffers[i]);
    message->count = static_cast<uint32_t>(
        count < kHostBufferMaxDescriptors ? count : kHostBufferMaxDescriptors);
    message->extraLength = 4;
    std::memcpy(message->extra, &value, 4);
    SendT2H(message, sizeof(*message), kHostBufferFlagExchange);
}

size_t CBufferPoolDynamicManagerSynch::PendingExchanges() const {
    size_t n = 0;
    for (const sIPCSyncEntry* e = m_pending; e; e = e->next)
        n++;
    return n;
}

void CBufferPoolDynamicManagerSynch::Info() const {
    CBufferPoolDynamicManager::Info();
    const InfoOutputter out = InfoOut();
    out("  Buffers waiting to be delivered:\n");
    // Held over the whole walk, because a release in another task could otherwise complete an
    // exchange and move its record to the free list in mid-loop.
    CScopedLock lock(m_exchangeLock);
    if (!m_pending)
        out("    NONE\n");
    unsigned index = 0;
    for (const sIPCSyncEntry* e = m_pending; e; e = e->next, index++) {
        out("    [%02u] [pin = %u] Buffers %u, to be released %u\n", index, e->pin,
            e->message->count, static_cast<unsigned>(e->pending));
        for (uint32_t i = 0; i < e->message->count && i < kHostBufferMaxDescriptors; i++) {
            const kfxInterProcBuffDescr& d = e->message->descriptors[i];
            // The pool may have been detached since the exchange was made, hence the test for null
            // before its name is used.
            CBufferPoolDynamic* pool = PoolAt(d.poolId);
            out("      [%u] pool[%u] %p [%s], tag = %#08lx\n", i, d.poolId,
                static_cast<void*>(pool), pool ? pool->Name() : "",
                static_cast<unsigned long>(d.Tag()));
        }
    }
}
