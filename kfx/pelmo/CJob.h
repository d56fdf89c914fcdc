#pragma once

// Units of work with a completion notice, and the workers that run them: a worker is a filter
// with its own task and one input pipe on which jobs arrive; it runs each job on its task and
// tells the job's owner when the job is done.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"
#include "kfx/core/CObject.h"

class CJob : public CObject {
public:
    using Completion = void (*)(void* user, CJob* job, uint64_t value, int status);

    CJob(const char* name, CObject* parent, Completion completion, void* user, uint64_t value)
        : CObject(name, parent), m_completion(completion), m_user(user), m_value(value) {}
    ~CJob() override = default;

    virtual int Processor() = 0;
    // 0 done, -1 refused (the worker had no free slot).
    virtual void Complete(int status);

    uint64_t value() const { return m_value; }

private:
    Completion m_completion;
    void* m_user;
    uint64_t m_value;
};

class CPipe;
class CFifo;

class CJobTask : public CFilter {
public:
    static constexpr uint32_t kRunning = 3;

    CJobTask(const char* name, CObject* parent, int priority, uint64_t pipeDepth,
             uint64_t slotCount, uint64_t stackSize);
    ~CJobTask() override;

    // Posts a job to the worker's input (waits while the pipe is full).
    int Post(CJob* job);
    CPipe* Input() const { return m_pipe; }
    // The job that slot `number` (1 to the slot count) holds while it runs, or null.
    CJob* SlotJob(uint32_t number) const;
    uint32_t SlotState(uint32_t number) const;

protected:
    void DataProcessor(size_t input, size_t size, void* data) override;
    virtual void BeforeStartJob(CJob*) {}
    virtual void AfterJobProcessed(CJob*) {}

private:
    struct sSlot {
        uint32_t state;
        CJob* job;
    };

    bool m_constructed = false;
    CPipe* m_pipe = nullptr;
    uint32_t m_slotCount;
    sSlot* m_slots = nullptr;
    CFifo* m_free = nullptr;
    uint32_t m_pipeDepth;
    uint32_t m_stackSize;
    uint32_t m_sequence = 0;
};
