#include "kfx/core/CRTOSObjectPool.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"

using namespace kfx::os;

constinit CQueuePool* CQueuePool::instance = nullptr;
constinit CMailboxPool* CMailboxPool::instance = nullptr;
constinit CResourcePool* CResourcePool::instance = nullptr;
constinit CSemaphorePool* CSemaphorePool::instance = nullptr;
constinit CSignalPool* CSignalPool::instance = nullptr;
constinit CTimerPool* CTimerPool::instance = nullptr;

// ---- CRTOSObjectPool ----------------------------------------------------------------------------

CRTOSObjectPool::CRTOSObjectPool(const char* name, CObject* parent) : CObject(name, parent) {}

CRTOSObjectPool::~CRTOSObjectPool() {
    Stop();
}

void CRTOSObjectPool::Start(eObjectKind kind, QueueId freeList, size_t firstIndex, size_t count) {
    m_kind = kind;
    m_count = 0;
    m_watermark = 0;
    m_freeList = freeList;
    if (!freeList || count == 0)
        return;
    m_storage = static_cast<long*>(_kfxMalloc(count * sizeof(long)));
    if (!m_storage)
        return;
    QueueDefine(freeList, sizeof(long), count, m_storage);
    for (size_t i = 0; i < count; i++) {
        const long handle = ObjectCreate(kind, firstIndex + i);
        if (!handle)
            break;
        QueuePut(freeList, &handle, kNoWait);
        m_count++;
    }
}

void CRTOSObjectPool::Stop() {
    if (m_freeList && m_storage) {
        long handle;
        while (QueueGet(m_freeList, &handle, kNoWait) == kOk)
            ObjectDestroy(m_kind, handle);
    }
    _kfxFree(m_storage);
    m_storage = nullptr;
    m_count = 0;
}

long CRTOSObjectPool::ObjectAcquire() {
    long handle = 0;
    if (!m_storage || QueueGet(m_freeList, &handle, kNoWait) != kOk)
        return 0;
    const auto inUse = static_cast<uint32_t>(m_count - QueueCount(m_freeList));
    if (inUse > m_watermark)
        m_watermark = inUse;
    return handle;
}

int CRTOSObjectPool::ObjectReturn(long handle) {
    if (m_storage)
        QueuePut(m_freeList, &handle, kWaitForever);
    return 0;
}

void CRTOSObjectPool::PrepareFree(void (*prepare)(long handle)) {
    if (!m_storage)
        return;
    for (size_t n = QueueCount(m_freeList); n > 0; n--) {
        long handle;
        if (QueueGet(m_freeList, &handle, kNoWait) != kOk)
            break;
        prepare(handle);
        QueuePut(m_freeList, &handle, kNoWait);
    }
}

size_t CRTOSObjectPool::Available() const {
    return m_storage ? QueueCount(m_freeList) : 0;
}

void CRTOSObjectPool::Info() const {
    CObject::Info();
    const size_t free = Available();
    InfoOut()("  pool = %d\n", static_cast<int>(m_count));
    InfoOut()("  in-use = %zu, watermark = %zu\n", m_count - free, size_t{m_watermark});
    InfoOut()("  free = %zu\n", free);
}

// ---- The pools of kernel objects ----------------------------------------------------------------

CQueuePool::CQueuePool(const char* name, CObject* parent, size_t count)
    : CRTOSObjectPool(name, parent) {
    // Queue 1 is the pool's own free list.
    const long own = ObjectCreate(eObjectKind::kQueue, 0);
    if (count > 1)
        Start(eObjectKind::kQueue, own, 1, count - 1);
    instance = this;
}

CQueuePool::~CQueuePool() {
    Stop();
    instance = nullptr;
}

namespace {
QueueId BorrowQueue() {
    return CQueuePool::instance ? CQueuePool::instance->ObjectAcquire() : 0;
}
void GiveBackQueue(QueueId queue) {
    if (queue && CQueuePool::instance)
        CQueuePool::instance->Return(queue);
}
}  // namespace

CMailboxPool::CMailboxPool(const char* name, CObject* parent, size_t count)
    : CRTOSObjectPool(name, parent) {
    Start(eObjectKind::kMailbox, BorrowQueue(), 0, count);
    instance = this;
}

CMailboxPool::~CMailboxPool() {
    const QueueId list = FreeList();
    Stop();
    GiveBackQueue(list);
    instance = nullptr;
}

CResourcePool::CResourcePool(const char* name, CObject* parent, size_t count)
    : CRTOSObjectPool(name, parent) {
    Start(eObjectKind::kResource, BorrowQueue(), 0, count);
    instance = this;
}

void CResourcePool::PoolInit() {
    PrepareFree([](long resource) { ResourceDefine(resource, true); });
}

ResourceId CResourcePool::Take() {
    return instance ? instance->ObjectAcquire() : 0;
}

CResourcePool::~CResourcePool() {
    const QueueId list = FreeList();
    Stop();
    GiveBackQueue(list);
    instance = nullptr;
}

CSemaphorePool::CSemaphorePool(const char* name, CObject* parent, size_t count)
    : CRTOSObjectPool(name, parent) {
    Start(eObjectKind::kSemaphore, BorrowQueue(), 0, count);
    instance = this;
}

void CSemaphorePool::PoolInit() {
    PrepareFree([](long semaphore) { SemaphoreReset(semaphore); });
}

SemaphoreId CSemaphorePool::Take() {
    const SemaphoreId semaphore = instance ? instance->ObjectAcquire() : 0;
    if (semaphore)
        SemaphoreReset(semaphore);
    return semaphore;
}

void CSemaphorePool::Give(SemaphoreId semaphore) {
    if (semaphore && instance)
        instance->Return(semaphore);
}

CSemaphorePool::~CSemaphorePool() {
    const QueueId list = FreeList();
    Stop();
    GiveBackQueue(list);
    instance = nullptr;
}

const char* CSemaphorePool::SemaStatus(long semaphore, long* waiting) {
    const long state = SemaphoreState(semaphore);
    long task = 0;
    const char* text;
    if (state == kSemaphoreSignalledWaitersUnknown) {
        text = "Occurred, cannot say anything about waiting";
    } else if (state == kSemaphoreNotSignalledWaitersUnknown) {
        text = "Not occurred, cannot say anything about waiting";
    } else if (state == 0) {
        text = "Occurred, no task waiting";
    } else if (state == -1) {
        text = "Not occurred, nobody waiting";
    } else {
        text = "Not occurred, task waiting";
        task = state;
    }
    if (waiting)
        *waiting = task;
    return text;
}

void CSemaphorePool::PrintList(InfoOutputter printer) const {
    printer("  Occurred semaphore list status:\n");
    // Handles of a table kernel are 1 to count; others report what they hold.
    for (long s = 1; s <= static_cast<long>(Count()); s++) {
        const long state = SemaphoreState(s);
        if (state < 0)
            continue;
        if (state == 0) {
            printer("    [%04u] no task waiting\n", static_cast<unsigned>(s));
        } else {
            const char* label =
                CTaskPool::instance ? CTaskPool::instance->LabelGet(state) : nullptr;
            printer("    [%04u] task waiting [%04u: %s]\n", static_cast<unsigned>(s),
                    static_cast<unsigned>(state), label ? label : "");
        }
    }
}

void CSemaphorePool::Status(InfoOutputter printer, const char* delimiter, bool framed) const {
    if (!printer)
        return;
    if (framed)
        StringDelimiter(printer, delimiter);
    PrintList(printer);
    if (framed)
        StringDelimiter(printer, nullptr);
}

void CSemaphorePool::Info() const {
    CRTOSObjectPool::Info();
    PrintList(&CLogger::Print);
}

// ---- CSignalPool --------------------------------------------------------------------------------

CSignalPool::CSignalPool(const char* name, CObject* parent, size_t count)
    : CObject(name, parent), m_total(count), m_free(count) {
    instance = this;
}

CSignalPool::~CSignalPool() {
    instance = nullptr;
}

bool CSignalPool::Acquire() {
    InterruptGuard guard;
    if (m_free == 0)
        return false;
    m_free--;
    m_exchanged++;
    if (m_total - m_free > m_watermark)
        m_watermark = m_total - m_free;
    return true;
}

void CSignalPool::Return() {
    InterruptGuard guard;
    if (m_free < m_total)
        m_free++;
}

void CSignalPool::Info() const {
    CObject::Info();
    InfoOut()("  pool = %d\n", static_cast<int>(m_total));
    InfoOut()("  in-use = %zu, watermark = %zu\n", m_total - m_free, m_watermark);
    InfoOut()("  free = %zu\n", m_free);
    InfoOut()("  exchanged = %zu\n", m_exchanged);
}

// ---- CTimerPool ---------------------------------------------------------------------------------

CTimerPool::CTimerPool(const char* name, CObject* parent, size_t count)
    : CObject(name, parent), m_count(count), m_free(static_cast<uint32_t>(count)) {
    if (CResourcePool::instance)
        m_lock = CResourcePool::instance->ObjectAcquire();
    if (m_lock)
        ResourceDefine(m_lock, true);
    m_slots = static_cast<sTimer**>(_kfxCalloc(count, sizeof(sTimer*)));
    if (!m_slots)
        m_count = m_free = 0;
    instance = this;
}

CTimerPool::~CTimerPool() {
    for (size_t i = 0; i < m_count; i++)
        if (m_slots[i])
            TimerFree(m_slots[i]);
    _kfxFree(m_slots);
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    instance = nullptr;
}

sTimer* CTimerPool::Acquire() {
    if (!m_lock)
        return nullptr;
    ResourceLock(m_lock);
    sTimer* found = nullptr;
    if (m_free > 0 && m_count > 0) {
        for (size_t tried = 0; tried < m_count; tried++) {
            if (!m_slots[m_next]) {
                found = TimerAllocate();
                if (found) {
                    m_slots[m_next] = found;
                    m_free--;
                    m_exchanged++;
                    const auto inUse = static_cast<uint32_t>(m_count - m_free);
                    if (inUse > m_watermark)
                        m_watermark = inUse;
                }
                break;
            }
            m_next = (m_next + 1) % m_count;
        }
    }
    ResourceUnlock(m_lock);
    return found;
}

void CTimerPool::Return(sTimer* timer) {
    if (!m_lock || !timer)
        return;
    ResourceLock(m_lock);
    if (m_free < m_count) {
        for (size_t tried = 0; tried < m_count; tried++) {
            if (m_slots[m_next] == timer) {
                TimerFree(timer);
                m_slots[m_next] = nullptr;
                m_free++;
                break;
            }
            m_next = m_next == 0 ? m_count - 1 : m_next - 1;
        }
    }
    ResourceUnlock(m_lock);
}

void CTimerPool::Info() const {
    CObject::Info();
    InfoOut()("  pool = %d\n", static_cast<int>(m_count));
    InfoOut()("  in-use = %ld, watermark = %ld\n", static_cast<long>(m_count - m_free),
              static_cast<long>(m_watermark));
    InfoOut()("  free = %ld\n", static_cast<long>(m_free));
    InfoOut()("  exchanged = %ld\n", static_cast<long>(m_exchanged));
}
