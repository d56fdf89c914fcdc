#include "kfx/core/CTaskPool.h"

#include <cstring>

#include "kfx/core/CRTOSObjectPool.h"

using namespace kfx::os;

constinit CTaskPool* CTaskPool::instance = nullptr;

namespace {

class Locked {
public:
    explicit Locked(ResourceId lock) : m_lock(lock) {
        if (m_lock)
            ResourceLock(m_lock);
    }
    ~Locked() {
        if (m_lock)
            ResourceUnlock(m_lock);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    ResourceId m_lock;
};

QueueId TakeQueue() {
    return CQueuePool::instance ? CQueuePool::instance->ObjectAcquire() : 0;
}

}  // namespace

CTaskPool::CTaskPool(const char* name, CObject* parent, int count)
    : CObject(name, parent), m_count(count > 1 ? static_cast<size_t>(count) : 1) {
    m_terminatorQueue = TakeQueue();
    if (m_terminatorQueue)
        QueueDefine(m_terminatorQueue, sizeof(TaskId), 2, m_terminatorQueueBody);

    m_tasks = static_cast<sTask*>(_kfxCalloc(m_count, sizeof(sTask)));
    m_freeSlotsBody = static_cast<uint64_t*>(_kfxCalloc(m_count, sizeof(uint64_t)));
    m_freeSlots = TakeQueue();
    if (CResourcePool::instance)
        m_lock = CResourcePool::instance->ObjectAcquire();
    if (!m_tasks || !m_freeSlotsBody || !m_freeSlots || !m_lock || !m_terminatorQueue)
        return;
    ResourceDefine(m_lock, true);
    for (size_t i = 1; i < m_count; i++)
        std::strcpy(m_tasks[i].label, "---");
    QueueDefine(m_freeSlots, sizeof(uint64_t), m_count, m_freeSlotsBody);
    for (uint64_t slot = 1; slot < m_count; slot++)
        QueuePut(m_freeSlots, &slot, kNoWait);

    sTask& terminator = m_tasks[0];
    terminator.inUse = true;
    std::strcpy(terminator.label, "TASKTERMINATOR");
    terminator.priority = kTerminatorPriority;
    terminator.stackSize = TaskStackBytes(kTerminatorStack * kStackFactor);
    terminator.stackBase = _kfxMalloc(terminator.stackSize);
    terminator.ownStack = false;
    instance = this;
    if (terminator.stackBase) {
        terminator.task = TaskCreate({terminator.label, kTerminatorPriority, terminator.stackBase,
                                      terminator.stackSize, &Terminator, this, false});
        TaskStart(terminator.task);
    }
}

CTaskPool::~CTaskPool() {
    if (m_tasks && m_freeSlots) {
        // Every spawned task has ended once all slots are back.
        while (QueueCount(m_freeSlots) < m_count - 1)
            TaskDelay(1);
        if (m_tasks[0].task) {
            TaskSuspend(m_tasks[0].task);
            TaskDestroy(m_tasks[0].task);
        }
        _kfxFree(m_tasks[0].stackBase);
    }
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    if (m_freeSlots && CQueuePool::instance)
        CQueuePool::instance->Return(m_freeSlots);
    _kfxFree(m_freeSlotsBody);
    _kfxFree(m_tasks);
    if (m_terminatorQueue && CQueuePool::instance)
        CQueuePool::instance->Return(m_terminatorQueue);
    instance = nullptr;
}

TaskId CTaskPool::Spawn(const char* name, int priority, size_t stackBytes, TaskEntry entry,
                        void* argument, bool floatingPoint) {
    return SpawnPrivate(name, priority, nullptr, stackBytes, entry, argument, floatingPoint);
}

TaskId CTaskPool::SpawnPrivate(const char* name, int priority, void* stack, size_t stackBytes,
                               TaskEntry entry, void* argument, bool floatingPoint) {
    if (!m_tasks || !m_freeSlots || (name && std::strcmp(name, "IDLETASK") == 0))
        return 0;
    uint64_t slot = 0;
    if (QueueGet(m_freeSlots, &slot, kNoWait) != kOk)
        return 0;
    sTask& record = m_tasks[slot];
    bool own = false;
    if (!stack) {
        if (stackBytes > SIZE_MAX / kStackFactor) {
            QueuePut(m_freeSlots, &slot, kWaitForever);
            return 0;
        }
        stackBytes = TaskStackBytes(stackBytes * kStackFactor);
        stack = _kfxMalloc(stackBytes);
        own = true;
        if (!stack) {
            QueuePut(m_freeSlots, &slot, kWaitForever);
            return 0;
        }
    }
    record.stackBase = stack;
    record.stackSize = stackBytes;
    record.ownStack = own;
    const size_t inUse = m_count - QueueCount(m_freeSlots);
    if (inUse > m_watermark)
        m_watermark = inUse;
    std::strncpy(record.label, name ? name : "", kLabelLength);
    record.label[kLabelLength] = '\0';
    record.priority = priority;
    record.inUse = true;
    const TaskId task =
        TaskCreate({record.label, priority, stack, stackBytes, entry, argument, floatingPoint});
    if (!task) {
        record.inUse = false;
        if (own)
            _kfxFree(stack);
        record = sTask{};
        std::strcpy(record.label, "---");
        QueuePut(m_freeSlots, &slot, kWaitForever);
        return 0;
    }
    // The record is complete before the task can run and ask for its label.
    record.task = task;
    TaskStart(task);
    return task;
}

void* CTaskPool::Argument() {
    return TaskArgument(0);
}

CTaskPool::sTask* CTaskPool::Find(TaskId task) const {
    for (size_t i = 1; i < m_count; i++)
        if (m_tasks[i].inUse && m_tasks[i].task == task)
            return &m_tasks[i];
    return nullptr;
}

void CTaskPool::Remove(sTask& record) {
    TaskSuspend(record.task);
    TaskDestroy(record.task);
    if (record.ownStack)
        _kfxFree(record.stackBase);
    const auto slot = static_cast<uint64_t>(&record - m_tasks);
    record = sTask{};
    std::strcpy(record.label, "---");
    QueuePut(m_freeSlots, &slot, kWaitForever);
    m_terminated++;
}

int CTaskPool::Terminate(TaskId task) {
    const TaskId self = TaskSelf();
    if (task == 0 || task == self) {
        QueuePut(m_terminatorQueue, &self, kWaitForever);
        TaskSuspend(0);
        return -1;
    }
    Locked lock(m_lock);
    sTask* record = Find(task);
    if (!record)
        return -1;
    Remove(*record);
    return 0;
}

void CTaskPool::Terminator() {
    auto* pool = static_cast<CTaskPool*>(TaskArgument(0));
    for (;;) {
        TaskId task = 0;
        QueueGet(pool->m_terminatorQueue, &task, kWaitForever);
        Locked lock(pool->m_lock);
        if (sTask* record = pool->Find(task))
            pool->Remove(*record);
    }
}

bool CTaskPool::IsAlive(TaskId task) const {
    if (task == 0)
        task = TaskSelf();
    Locked lock(m_lock);
    return Find(task) != nullptr;
}

const char* CTaskPool::LabelGet(TaskId task) const {
    if (task == 0)
        task = TaskSelf();
    Locked lock(m_lock);
    const sTask* record = Find(task);
    return record ? record->label : nullptr;
}

const char* CTaskPool::AbsoluteLabelGet(TaskId task) const {
    if (task == 0)
        return "IDLETASK";
    Locked lock(m_lock);
    const sTask* record = Find(task);
    return record ? record->label : nullptr;
}

size_t CTaskPool::InUse() const {
    return m_freeSlots ? m_count - QueueCount(m_freeSlots) : 0;
}

void CTaskPool::List(InfoOutputter printer, const char* delimiter, bool framed) const {
    if (!printer || !m_tasks)
        return;
    if (framed)
        StringDelimiter(printer, delimiter);
    printer("    %-5s _ %-10s _ %-3s _ %-6s _ %-10s %-6s %-6s _ %-s\n", "Task", "Ctrl Block", "Pri",
            "State", "Stack Base", "Size", "Max", "Name");
    for (size_t i = 0; i < m_count; i++) {
        const sTask& record = m_tasks[i];
        if (!record.inUse)
            continue;
        const size_t used = TaskStackWatermark(record.task);
        printer(" %2s [%03x] | %p | %3d | 0x%08x | %p %#08x %#08x | %s\n",
                used * 2 >= record.stackSize ? "!!" : "  ", static_cast<unsigned>(record.task),
                static_cast<void*>(nullptr), record.priority, TaskStateWord(record.task),
                record.stackBase, static_cast<unsigned>(record.stackSize),
                static_cast<unsigned>(used), record.label);
    }
    if (framed)
        StringDelimiter(printer, nullptr);
}

void CTaskPool::Info() const {
    CObject::Info();
    const size_t free = m_freeSlots ? QueueCount(m_freeSlots) : 0;
    InfoOut()("  pool = %d\n", static_cast<int>(m_count));
    InfoOut()("  in-use = %d, watermark = %d\n", static_cast<int>(m_count - free),
              static_cast<int>(m_watermark));
    InfoOut()("  free = %d\n", static_cast<int>(free));
    InfoOut()("  exchanged = %d\n", static_cast<int>(m_terminated));
    List(InfoOut(), nullptr, false);
}
