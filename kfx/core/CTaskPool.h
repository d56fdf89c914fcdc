#pragma once

// The factory of every framework task. It records each task's label, priority and stack, lets a
// task end itself through a terminator task that frees the stack afterwards, and answers label
// and liveness queries for reports.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CTaskPool : public CObject {
public:
    static constexpr size_t kLabelLength = 32;
    static constexpr int kTerminatorPriority = 34;
    static constexpr size_t kTerminatorStack = 512;
    // The terminator's stack is this many times its nominal size.
    static constexpr size_t kStackFactor = 6;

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
    // Task 0 or the caller: ends the caller (does not return). Otherwise 0, or -1 when unknown.
    int Terminate(kfx::os::TaskId task);
    bool IsAlive(kfx::os::TaskId task) const;
    const char* LabelGet(kfx::os::TaskId task) const;
    const char* AbsoluteLabelGet(kfx::os::TaskId task) const;
    void List(InfoOutputter printer, const char* delimiter, bool framed) const;
    // The processor time of every task and of the kernel's own activities since the last call,
    // on a kernel that keeps it; nothing on one that does not.
    void RTOSStats(bool, InfoOutputter printer, const char* delimiter, bool);
    void PinningSet(bool on) { m_pinning = on; }

    // The argument given to Spawn, read by the new task.
    static void* Argument();
    size_t InUse() const;
    size_t Terminated() const { return m_terminated; }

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
        char label[kLabelLength + 1];
        int priority;
        bool ownStack;
        void* stackBase;
        size_t stackSize;
        kfx::os::TaskId task;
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
    void Remove(sTask& record);
    sTask* Find(kfx::os::TaskId task) const;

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
};
