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
    // A stack that the pool allocates is this many times the size asked for.
    static constexpr size_t kStackFactor = 6;

    CTaskPool(const char* name, CObject* parent, int count);
    ~CTaskPool() override;
    void Info() const override;

    // The task's number, or 0: no free slot, no kernel task, or the reserved name "IDLETASK".
    kfx::os::TaskId Spawn(const char* name, int priority, size_t stackBytes,
                          kfx::os::TaskEntry entry, void* argument, bool floatingPoint);
    kfx::os::TaskId SpawnPrivate(const char* name, int priority, void* stack, size_t stackBytes,
                                 kfx::os::TaskEntry entry, void* argument, bool floatingPoint);
    // Task 0 or the caller: ends the caller (does not return). Otherwise 0, or -1 when unknown.
    int Terminate(kfx::os::TaskId task);
    bool IsAlive(kfx::os::TaskId task) const;
    const char* LabelGet(kfx::os::TaskId task) const;
    const char* AbsoluteLabelGet(kfx::os::TaskId task) const;
    void List(InfoOutputter printer, const char* delimiter, bool framed) const;
    void RTOSStats(bool, InfoOutputter, const char*, bool) const {}

    // The argument given to Spawn, read by the new task.
    static void* Argument();
    size_t InUse() const;
    size_t Terminated() const { return m_terminated; }

    static constinit CTaskPool* instance;

private:
    struct sTask {
        bool inUse;
        char label[kLabelLength + 1];
        int priority;
        bool ownStack;
        void* stackBase;
        size_t stackSize;
        kfx::os::TaskId task;
    };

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
};
