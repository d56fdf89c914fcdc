#include "kfx/core/CTaskPool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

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

// The kernel's own activities in the statistics, by the kernel's trace numbers: its supervisor
// calls, interrupts, fast interrupts, idle loop and its first four threads.
struct sSystemActivity {
    const char* name;
    long trace;
};
constexpr sSystemActivity kSystemActivities[] = {
    {"Total", -1}, {"SVC", 0xFF},  {"IRQ", 0xFE},        {"FIQ", 0xFD},     {"IDLE", 0xFC},
    {"power", 0},  {"pwr_slv", 1}, {"System Thread", 2}, {"Terminator", 3},
};

const char* RunStateName(uint32_t state) {
    constexpr const char* kNames[] = {"RUNNABLE", "SUSPENDED", "WAITING", "SEMWAIT", "BLOCKED"};
    return state < std::size(kNames) ? kNames[state] : "";
}

float Percent(uint64_t part, uint64_t whole) {
    return 100.0f * static_cast<float>(part) / static_cast<float>(whole);
}

// The processors a task may run on: the one it is pinned to, or any.
uint64_t AffinityOf(int processor) {
    return processor >= 0 && processor < 64 ? uint64_t{1} << processor : ~uint64_t{0};
}

}  // namespace

CTaskPool::CTaskPool(const char* name, CObject* parent, int count)
    : CObject(name, parent),
      m_count(count > 1 ? static_cast<size_t>(count) : 1),
      m_kernelTerminator(KernelHasTerminator()) {
    if (!m_kernelTerminator) {
        m_terminatorQueue = TakeQueue();
        if (m_terminatorQueue)
            QueueDefine(m_terminatorQueue, sizeof(TaskId), 2, m_terminatorQueueBody);
    }

    m_tasks = static_cast<sTask*>(_kfxCalloc(m_count, sizeof(sTask)));
    m_freeSlotsBody = static_cast<uint64_t*>(_kfxCalloc(m_count, sizeof(uint64_t)));
    m_slotOrder = static_cast<uint64_t*>(_kfxCalloc(m_count, sizeof(uint64_t)));
    m_endedTime = static_cast<sProcessorTime*>(_kfxCalloc(m_count, sizeof(sProcessorTime)));
    m_traceText = static_cast<char*>(_kfxCalloc(kTraceText, 1));
    m_freeSlots = TakeQueue();
    if (CResourcePool::instance) {
        m_eventLock = CResourcePool::instance->ObjectAcquire();
        m_lock = CResourcePool::instance->ObjectAcquire();
    }
    if (!m_tasks || !m_freeSlotsBody || !m_slotOrder || !m_endedTime || !m_traceText ||
        !m_freeSlots || !m_lock || !m_eventLock || (!m_kernelTerminator && !m_terminatorQueue))
        return;
    ResourceDefine(m_lock, true);
    ResourceDefine(m_eventLock, true);
    for (size_t i = 1; i < m_count; i++) {
        Blank(m_tasks[i]);
        m_slotOrder[i] = i;
    }
    for (size_t i = 0; i < kSystemRecords; i++) {
        sSystemRecord& record = m_system[i];
        record.label = kSystemActivities[i].name;
        record.trace = kSystemActivities[i].trace;
        if (i == 0) {
            record.times.start.microseconds[kExecutionTime] = TimeBaseMicroseconds();
            record.times.checkpoint = record.times.start;
        } else {
            record.times.start = record.times.checkpoint = ProcessorTime(record.trace);
        }
    }
    QueueDefine(m_freeSlots, sizeof(uint64_t), m_count, m_freeSlotsBody);
    for (uint64_t slot = 1; slot < m_count; slot++)
        QueuePut(m_freeSlots, &slot, kNoWait);

    // Slot 0 describes the terminator.
    sTask& terminator = m_tasks[0];
    Blank(terminator);
    terminator.inUse = true;
    std::strcpy(terminator.label, "TASKTERMINATOR");
    instance = this;
    if (m_kernelTerminator)
        KernelTerminatorRecord(terminator);
    else
        TerminatorTaskRecord(terminator);
}

// The kernel's terminator runs on a stack of the pool's, for the firmware's life.
void CTaskPool::KernelTerminatorRecord(sTask& terminator) {
    terminator.priority = kKernelTerminatorPriority;
    terminator.stackSize = kKernelTerminatorStack;
    terminator.stackBase = _kfxAlignedAlloc(kKernelTerminatorStack, kKernelTerminatorStack);
    terminator.threadId =
        KernelTerminatorStart(terminator.stackBase, terminator.stackSize, terminator.priority);
    if (terminator.threadId < 0) {
        _kfxAlignedFree(terminator.stackBase);
        terminator.stackBase = nullptr;
        terminator.stackSize = 0;
        return;
    }
    terminator.times.start = terminator.times.checkpoint = ProcessorTime(terminator.threadId);
}

void CTaskPool::TerminatorTaskRecord(sTask& terminator) {
    terminator.priority = kTerminatorPriority;
    terminator.stackSize = TaskStackBytes(kTerminatorStack * kStackFactor);
    terminator.stackBase = _kfxMalloc(terminator.stackSize);
    if (!terminator.stackBase)
        return;
    terminator.task = TaskCreate({.name = terminator.label,
                                  .priority = kTerminatorPriority,
                                  .stack = terminator.stackBase,
                                  .stackBytes = terminator.stackSize,
                                  .entry = &Terminator,
                                  .argument = this,
                                  .floatingPoint = false});
    terminator.threadId = TaskTraceId(terminator.task);
    terminator.times.start = terminator.times.checkpoint = ProcessorTime(terminator.threadId);
    TaskStart(terminator.task);
}

CTaskPool::~CTaskPool() {
    if (m_tasks && m_freeSlots) {
        // Every spawned task has ended once all slots are back.
        while (QueueCount(m_freeSlots) < m_count - 1)
            TaskDelay(1);
        // The kernel's terminator keeps running on its stack; the pool's own task ends here.
        if (!m_kernelTerminator) {
            if (m_tasks[0].task) {
                TaskSuspend(m_tasks[0].task);
                TaskDestroy(m_tasks[0].task);
            }
            _kfxFree(m_tasks[0].stackBase);
        }
    }
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    if (m_eventLock && CResourcePool::instance)
        CResourcePool::instance->Return(m_eventLock);
    _kfxFree(m_eventLog);
    _kfxFree(m_traceText);
    if (m_freeSlots && CQueuePool::instance)
        CQueuePool::instance->Return(m_freeSlots);
    _kfxFree(m_freeSlotsBody);
    _kfxFree(m_slotOrder);
    _kfxFree(m_endedTime);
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
                               TaskEntry entry, void* argument, bool floatingPoint, int processor) {
    if (!m_tasks || !m_freeSlots || (name && std::strcmp(name, "IDLETASK") == 0))
        return 0;
    uint64_t slot = 0;
    if (QueueGet(m_freeSlots, &slot, kNoWait) != kOk)
        return 0;
    sTask& record = m_tasks[slot];
    bool own = false;
    if (!stack) {
        const size_t factor = TaskStackFactor();
        if (stackBytes > SIZE_MAX / factor) {
            QueuePut(m_freeSlots, &slot, kWaitForever);
            return 0;
        }
        stackBytes = TaskStackBytes(stackBytes * factor);
        stack = _kfxAlignedAlloc(stackBytes, kStackAlignment);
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
    record.processor = m_pinning ? processor : -1;
    record.floatingPoint = floatingPoint;
    record.entry = entry;
    record.argument = argument;
    record.inUse = true;
    const TaskId task = TaskCreate({.name = record.label,
                                    .priority = priority,
                                    .stack = stack,
                                    .stackBytes = stackBytes,
                                    .entry = entry,
                                    .argument = argument,
                                    .floatingPoint = floatingPoint,
                                    .exit = m_kernelTerminator ? &TerminateCallback : nullptr,
                                    .exitArgument = this,
                                    .affinity = AffinityOf(record.processor)});
    if (!task) {
        if (own)
            _kfxAlignedFree(stack);
        Blank(record);
        QueuePut(m_freeSlots, &slot, kWaitForever);
        return 0;
    }
    // The record is complete before the task can run and ask for its label.
    record.task = task;
    record.threadId = TaskTraceId(task);
    record.times.start = record.times.checkpoint = ProcessorTime(record.threadId);
    RecordEvent(record, false);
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

void CTaskPool::Blank(sTask& record) {
    record = sTask{};
    std::strcpy(record.label, "---");
    record.threadId = -1;
    record.processor = -1;
}

// The task has ended: its stack, if the pool's, and its slot go back.
void CTaskPool::Clear(sTask& record) {
    RecordEvent(record, true);
    if (record.ownStack)
        _kfxAlignedFree(record.stackBase);
    const auto slot = static_cast<uint64_t>(&record - m_tasks);
    Blank(record);
    QueuePut(m_freeSlots, &slot, kWaitForever);
    m_terminated++;
}

void CTaskPool::Remove(sTask& record) {
    TaskSuspend(record.task);
    TaskDestroy(record.task);
    Clear(record);
}

void CTaskPool::TerminateCallback(long threadId, void* argument) {
    auto* pool = static_cast<CTaskPool*>(argument);
    Locked lock(pool->m_lock);
    for (size_t i = 1; i < pool->m_count; i++) {
        sTask& record = pool->m_tasks[i];
        if (record.inUse && record.threadId == threadId) {
            pool->Clear(record);
            return;
        }
    }
}

void CTaskPool::EventLogSet(bool on) {
    if (on && !m_eventLog)
        m_eventLog = static_cast<sTaskEvent*>(_kfxCalloc(kEvents, sizeof(sTaskEvent)));
    m_eventLogOn = on && m_eventLog && m_traceText && m_eventLock;
}

void CTaskPool::RecordEvent(const sTask& record, bool deleted) {
    if (!m_eventLogOn)
        return;
    Locked lock(m_eventLock);
    sTaskEvent& event = m_eventLog[m_eventIndex];
    m_eventIndex = (m_eventIndex + 1) % kEvents;
    m_eventCount++;
    event.threadId = static_cast<uint64_t>(record.threadId);
    std::memcpy(event.label, record.label, kLabelLength);
    event.time = TimeBaseTicks();
    event.deleted = deleted ? 1 : 0;
    event.priority = static_cast<uint32_t>(KernelPriorityOf(record.priority));
    std::memset(m_traceText, 0, kTraceText);
    const int length =
        std::snprintf(m_traceText, kTraceText, "%s,%lu,%s", deleted ? "Delete" : "Create",
                      static_cast<unsigned long>(record.threadId), record.label);
    if (length > 0)
        TraceUserString(m_traceText, std::strlen(m_traceText) + 1);
}

sProcessorTime CTaskPool::EndedTime(size_t slot) const {
    return m_endedTime && slot < m_count ? m_endedTime[slot] : sProcessorTime{};
}

int CTaskPool::Terminate(TaskId task) {
    const TaskId self = TaskSelf();
    if (m_kernelTerminator) {
        // Read before the lock: the kernel's terminator holds its thread list, which the reading
        // takes, while it waits for the lock in TerminateCallback.
        const sProcessorTime now = ProcessorTime(TaskTraceId(0));
        Locked lock(m_lock);
        if (const sTask* record = Find(task ? task : self)) {
            sProcessorTime& ended = m_endedTime[record - m_tasks];
            ended.ticks[kExecutionTime] +=
                now.ticks[kExecutionTime] - record->times.start.ticks[kExecutionTime];
            ended.microseconds[kExecutionTime] +=
                now.microseconds[kExecutionTime] - record->times.start.microseconds[kExecutionTime];
        }
        return 0;
    }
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

void* CTaskPool::InqTaskArg(TaskId task) const {
    if (task == 0)
        task = TaskSelf();
    Locked lock(m_lock);
    void* argument = nullptr;
    for (size_t i = 1; i < m_count; i++)
        if (m_tasks[i].inUse && m_tasks[i].task == task)
            argument = m_tasks[i].argument;
    return argument;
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
    if (ProcessorTimesKept()) {
        // Threads by their trace number, with the kernel's priority and their processor.
        printer(
            "        Task       Pri   Pin     State         Stack Base        Size          "
            "Name\n");
        for (size_t i = 0; i < m_count; i++) {
            const sTask& record = m_tasks[i];
            if (!record.inUse)
                continue;
            printer(" %2s | 0x%08x | %3d | %3d | %9s | %p %#08x | %s\n", "  ",
                    static_cast<unsigned>(record.threadId), TraceKernelPriority(record.threadId),
                    record.processor, RunStateName(TraceStateWord(record.threadId)),
                    record.stackBase, static_cast<unsigned>(record.stackSize), record.label);
        }
        if (framed)
            StringDelimiter(printer, nullptr);
        return;
    }
    printer("    %-5s _ %-10s _ %-3s _ %-6s _ %-10s %-6s %-6s _ %-s\n", "Task", "Ctrl Block", "Pri",
            "State", "Stack Base", "Size", "Max", "Name");
    for (size_t i = 0; i < m_count; i++) {
        const sTask& record = m_tasks[i];
        if (!record.inUse)
            continue;
        const size_t used = TaskStackWatermark(record.task);
        printer(" %2s [%03x] | %p | %3d | 0x%08x | %p %#08x %#08x | %s\n",
                used * 2 >= record.stackSize ? "!!" : "  ", static_cast<unsigned>(record.task),
                TaskControlBlock(record.task), record.priority, TaskStateWord(record.task),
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

// Slots in use come before free ones, then the larger execution interval first.
bool CTaskPool::CompareIntervalPercent(uint64_t a, uint64_t b) const {
    const sTask& first = m_tasks[a];
    const sTask& second = m_tasks[b];
    if (first.inUse != second.inUse)
        return first.inUse;
    return first.times.interval[kExecutionTime] > second.times.interval[kExecutionTime];
}

void CTaskPool::RTOSStats(bool, InfoOutputter printer, const char* delimiter, bool) {
    if (!printer || !m_tasks || !m_slotOrder || !ProcessorTimesKept())
        return;
    StringDelimiter(printer, delimiter);
    sTimes& total = m_system[0].times;
    const uint64_t now = TimeBaseMicroseconds();
    m_totalPrevious = total.checkpoint.microseconds[kExecutionTime];
    total.checkpoint.microseconds[kExecutionTime] = now;

    uint64_t elapsedSum = 0;
    uint64_t intervalSum = 0;
    const auto checkpoint = [&](long trace, sTimes& times) {
        const sProcessorTime reading = ProcessorTime(trace);
        for (size_t kind = 0; kind < kProcessorTimeKinds; kind++)
            times.interval[kind] = reading.microseconds[kind] - times.checkpoint.microseconds[kind];
        elapsedSum +=
            reading.microseconds[kExecutionTime] - times.start.microseconds[kExecutionTime];
        intervalSum += times.interval[kExecutionTime];
        times.checkpoint = reading;
    };
    // Slot 0, the terminator, is the kernel's "Terminator" activity where the kernel has one.
    for (size_t i = 1; i < m_count; i++)
        if (m_tasks[i].inUse)
            checkpoint(m_tasks[i].threadId, m_tasks[i].times);
    for (size_t i = 1; i < kSystemRecords; i++)
        checkpoint(m_system[i].trace, m_system[i].times);
    if (intervalSum == 0 || elapsedSum == 0) {
        printer("totalElapsed %lld or totalElapsedInterval %lld is invalid value\n",
                static_cast<long long>(elapsedSum), static_cast<long long>(intervalSum));
        return;
    }
    std::sort(m_slotOrder + 1, m_slotOrder + m_count,
              [this](uint64_t a, uint64_t b) { return CompareIntervalPercent(a, b); });
    printer("CPU num: %d\n", 1);
    printer("duty : %u %%\n", DutyCycle());
    printer("totalElapsed(from tracekit) %lld, totalElapsedDuringCheckpoint %lld\n",
            static_cast<long long>(elapsedSum),
            static_cast<long long>(now - total.start.microseconds[kExecutionTime]));
    printer(
        "totalElapsedInterval(from tracekit) %lld, totalElapsedIntervalDuringCheckpoint "
        "%lld\n",
        static_cast<long long>(intervalSum), static_cast<long long>(now - m_totalPrevious));
    printer("-----------interval------------\n");
    if (m_pinning)
        StatsTablePinned(printer, intervalSum);
    else
        StatsTable(printer, intervalSum);
    StringDelimiter(printer, nullptr);
}

void CTaskPool::StatsTable(InfoOutputter printer, uint64_t intervalSum) const {
    printer("%-30s %-20s %-20s %-20s %-10s\n", "Task", "exe_interval(%)", "execution(us)",
            "interrupt(us)", "fiq(us)");
    const auto line = [&](const char* label, const sTimes& times) {
        if (times.interval[kExecutionTime] == 0)
            return;
        printer("%-30s %-20.4f %-20lld %-20lld %-10lld\n", label,
                Percent(times.interval[kExecutionTime], intervalSum),
                static_cast<long long>(times.interval[kExecutionTime]),
                static_cast<long long>(times.interval[kInterruptTime]),
                static_cast<long long>(times.interval[kFastInterruptTime]));
    };
    for (size_t i = 1; i < kSystemRecords; i++)
        line(m_system[i].label, m_system[i].times);
    for (size_t i = 1; i < m_count; i++) {
        const sTask& record = m_tasks[m_slotOrder[i]];
        if (record.inUse)
            line(record.label, record.times);
    }
}

// A task pinned to a processor counts twice its share there: the share of each of two processors.
void CTaskPool::StatsTablePinned(InfoOutputter printer, uint64_t intervalSum) const {
    printer("%-30s %-6s %-10s %-10s %-10s %-20s %-20s %-10s\n", "Task", "CPU_ID", "CPU_0(%)",
            "CPU_1(%)", "ALL_CPU(%)", "execution(us)", "interrupt(us)", "fiq(us)");
    const auto unpinned = [&](const char* label, const sTimes& times) {
        printer("%-30s %-6s %-10s %-10s %-10.4f %-20lld %-20lld %-10lld\n", label, "0/1", "", "",
                Percent(times.interval[kExecutionTime], intervalSum),
                static_cast<long long>(times.interval[kExecutionTime]),
                static_cast<long long>(times.interval[kInterruptTime]),
                static_cast<long long>(times.interval[kFastInterruptTime]));
    };
    for (size_t i = 1; i < kSystemRecords; i++)
        if (m_system[i].times.interval[kExecutionTime])
            unpinned(m_system[i].label, m_system[i].times);
    float sums[2] = {};
    for (size_t i = 1; i < m_count; i++) {
        const sTask& record = m_tasks[m_slotOrder[i]];
        const sTimes& times = record.times;
        if (!record.inUse || times.interval[kExecutionTime] == 0)
            continue;
        const float percent = Percent(times.interval[kExecutionTime], intervalSum);
        if (record.processor != 0 && record.processor != 1) {
            unpinned(record.label, times);
            continue;
        }
        const char* id = record.processor == 0 ? "0" : "1";
        sums[record.processor] += 2 * percent;
        if (record.processor == 0)
            printer("%-30s %-6s %-10.4f %-10s %-10.4f %-20lld %-20lld %-10lld\n", record.label, id,
                    2 * percent, "", percent,
                    static_cast<long long>(times.interval[kExecutionTime]),
                    static_cast<long long>(times.interval[kInterruptTime]),
                    static_cast<long long>(times.interval[kFastInterruptTime]));
        else
            printer("%-30s %-6s %-10s %-10.4f %-10.4f %-20lld %-20lld %-10lld\n", record.label, id,
                    "", 2 * percent, percent,
                    static_cast<long long>(times.interval[kExecutionTime]),
                    static_cast<long long>(times.interval[kInterruptTime]),
                    static_cast<long long>(times.interval[kFastInterruptTime]));
    }
    printer("\n");
    printer("%-30s %-6s %-10.4f %-10.4f\n", "PiningThreadsTotal: ", "", sums[0], sums[1]);
}
