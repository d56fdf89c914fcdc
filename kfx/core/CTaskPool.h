#pragma once

// The factory of every framework task. It records each task's label, priority and stack, and
// answers label, argument and liveness queries for reports. A task ends through a terminator
// that frees its stack afterwards: on a kernel with a terminator of its own (the kit's), the task
// returns from its entry and that terminator's exit callback gives the slot back; on Lumen's
// kernel, the task asks the pool's own terminator task to end it.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CTaskPool : public CObject {
public:
    static constexpr size_t kLabelLength = 32;
    // The pool's own terminator task, where the kernel has none.
    static constexpr int kTerminatorPriority = 34;
    static constexpr size_t kTerminatorStack = 512;
    // The terminator's stack is this many times its nominal size.
    static constexpr size_t kStackFactor = 6;
    // The kernel's terminator, at the kernel's own priority, on a stack of the pool's.
    static constexpr int kKernelTerminatorPriority = 62;
    static constexpr size_t kKernelTerminatorStack = 4096;
    // A stack the pool allocates starts on this boundary, as the kit wants it.
    static constexpr size_t kStackAlignment = 16;

    CTaskPool(const char* name, CObject* parent, int count);
    ~CTaskPool() override;
    void Info() const override;

    // The task's number, or 0: no free slot, no kernel task, or the reserved name "IDLETASK".
    kfx::os::TaskId Spawn(const char* name, int priority, size_t stackBytes,
                          kfx::os::TaskEntry entry, void* argument, bool floatingPoint);
    // `processor` is kept only while pinning is on; otherwise the task is on no processor (-1).
    kfx::os::TaskId SpawnPrivate(const char* name, int priority, void* stack, size_t stackBytes,
                                 kfx::os::TaskEntry entry, void* argument, bool floatingPoint,
                                 int processor = 0);
    // Where the kernel has a terminator: 0; the calling task's run time since the task's start is
    // added to the task's ended time, and a task ends by returning from its entry afterwards.
    // Otherwise, task 0 or the caller: ends the caller (does not return); another task: ends it,
    // 0, or -1 when unknown.
    int Terminate(kfx::os::TaskId task);
    // The argument that the task, or the caller for 0, was spawned with; null when unknown.
    void* InqTaskArg(kfx::os::TaskId task) const;
    bool IsAlive(kfx::os::TaskId task) const;
    const char* LabelGet(kfx::os::TaskId task) const;
    const char* AbsoluteLabelGet(kfx::os::TaskId task) const;
    void List(InfoOutputter printer, const char* delimiter, bool framed) const;
    // The processor time of every task and of the kernel's own activities since the last call,
    // on a kernel that keeps it; nothing on one that does not.
    void RTOSStats(bool, InfoOutputter printer, const char* delimiter, bool);
    void PinningSet(bool on) { m_pinning = on; }

    // The log of task events: each spawn and end, with the task's thread, label, priority and
    // the time base's ticks, in a ring of the last kEvents; each event also goes to the kernel's
    // trace buffer as a line of text. Off until turned on; the ring is made then.
    struct sTaskEvent {
        uint64_t threadId;
        char label[kLabelLength];  // not terminated when it fills the field
        uint64_t time;
        uint8_t deleted;  // 0 spawned, 1 ended
        uint32_t priority;
    };
    static constexpr size_t kEvents = 512;
    void EventLogSet(bool on);
    // The events recorded so far, and the ring (null while the log was never on).
    size_t EventCount() const { return m_eventCount; }
    const sTaskEvent* EventLog() const { return m_eventLog; }

    // The argument given to Spawn, read by the new task.
    static void* Argument();
    size_t InUse() const;
    size_t Terminated() const { return m_terminated; }
    // The run time that Terminate has added up in a slot, where the kernel keeps it.
    kfx::os::sProcessorTime EndedTime(size_t slot) const;

    static constinit CTaskPool* instance;

private:
    // Processor time at a task's start, at the last statistics, and between the last two.
    struct sTimes {
        kfx::os::sProcessorTime start;
        kfx::os::sProcessorTime checkpoint;
        uint64_t interval[kfx::os::kProcessorTimeKinds];
    };
    struct sTask {
        bool inUse;
        bool floatingPoint;
        char label[kLabelLength + 1];
        int priority;
        bool ownStack;
        void* stackBase;
        size_t stackSize;
        kfx::os::TaskId task;
        long threadId;  // the kernel's trace number of the task
        kfx::os::TaskEntry entry;
        void* argument;
        int processor;
        sTimes times;
    };
    // The kernel's own activities in the statistics; the first is the total of the time base.
    struct sSystemRecord {
        const char* label;
        long trace;
        sTimes times;
    };
    static constexpr size_t kSystemRecords = 9;

    bool CompareIntervalPercent(uint64_t a, uint64_t b) const;
    void StatsTable(InfoOutputter printer, uint64_t intervalSum) const;
    void StatsTablePinned(InfoOutputter printer, uint64_t intervalSum) const;

    static void Terminator();
    // The kernel's terminator has freed the thread of a task that ended.
    static void TerminateCallback(long threadId, void* pool);
    void Remove(sTask& record);
    void Clear(sTask& record);
    static void Blank(sTask& record);
    void RecordEvent(const sTask& record, bool deleted);
    sTask* Find(kfx::os::TaskId task) const;
    void KernelTerminatorRecord(sTask& terminator);
    void TerminatorTaskRecord(sTask& terminator);

    kfx::os::ResourceId m_lock = 0;
    sTask* m_tasks = nullptr;
    kfx::os::QueueId m_freeSlots = 0;
    uint64_t* m_freeSlotsBody = nullptr;
    kfx::os::QueueId m_terminatorQueue = 0;
    kfx::os::TaskId m_terminatorQueueBody[2] = {};
    size_t m_count;
    size_t m_terminated = 0;
    size_t m_watermark = 0;
    uint64_t* m_slotOrder = nullptr;  // Slots 1 to count - 1, sorted by the statistics.
    sSystemRecord m_system[kSystemRecords] = {};
    uint64_t m_totalPrevious = 0;  // The total's checkpoint before the last statistics.
    bool m_pinning = false;
    bool m_kernelTerminator = false;
    sTaskEvent* m_eventLog = nullptr;
    uint32_t m_eventIndex = 0;  // the next entry of the ring
    uint32_t m_eventCount = 0;
    bool m_eventLogOn = false;
    kfx::os::ResourceId m_eventLock = 0;  // guards the index
    char* m_traceText = nullptr;          // kTraceText bytes
    static constexpr size_t kTraceText = 128;
    kfx::os::sProcessorTime* m_endedTime = nullptr;  // per slot: what Terminate added up
};
