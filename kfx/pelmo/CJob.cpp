/*
 * Carries jobs from any poster to a worker's task and reports back when each has ended. Post sends
 * the job's pointer through the pipe, and DataProcessor takes it out, books a slot, runs the job
 * between the two hooks and calls Complete. The free list and the slot table together tell which
 * job is running.
 */
#include "kfx/pelmo/CJob.h"

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/containers.h"
#include "kfx/os/heap.h"

void CJob::Complete(int status) {
    if (m_completion)
        m_completion(m_user, this, m_value, status);
}

CJobTask::CJobTask(const char* name, CObject* parent, int priority, uint64_t pipeDepth,
                   uint64_t slotCount, uint64_t stackSize)
    : CFilter(name, parent, priority, 1, 0, 0),
      m_slotCount(static_cast<uint32_t>(slotCount)),
      m_pipeDepth(static_cast<uint32_t>(pipeDepth)),
      m_stackSize(static_cast<uint32_t>(stackSize)) {
    Spawn(m_stackSize, 0, nullptr, true);
    Setup();
    Start();
    m_pipe = new CPipe("DCNPipeIn", this, static_cast<int>(m_pipeDepth));
    BindInput(0, m_pipe);
    // With a slot count of 0 both allocations still have room for one, but the list stays empty,
    // so each job is refused with -1.
    m_free = new CFifo(m_slotCount ? m_slotCount : 1);
    m_slots = static_cast<sSlot*>(_kfxCalloc(m_slotCount ? m_slotCount : 1, sizeof(sSlot)));
    // Numbers start at 1 so that none of them is a null pointer in the list.
    for (uintptr_t n = 1; n <= m_slotCount; n++)
        m_free->Put(reinterpret_cast<void*>(n));
    m_constructed = true;
}

CJobTask::~CJobTask() {
    if (!m_constructed)
        return;
    Stop();
    BindInput(0, nullptr);
    delete m_pipe;
    while (m_free->Count())
        m_free->Get();
    delete m_free;
    _kfxFree(m_slots);
}

// Only the pointer travels, so the job has to stay alive until its completion is called.
int CJobTask::Post(CJob* job) {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, m_sequence++, sizeof(job));
    std::memcpy(message.body.data, &job, sizeof(job));
    return m_pipe->Post(&message, kfx::os::kWaitForever);
}

CJob* CJobTask::SlotJob(uint32_t number) const {
    return number >= 1 && number <= m_slotCount ? m_slots[number - 1].job : nullptr;
}

uint32_t CJobTask::SlotState(uint32_t number) const {
    return number >= 1 && number <= m_slotCount ? m_slots[number - 1].state : 0;
}

void CJobTask::DataProcessor(size_t input, size_t size, void* data) {
    CJob* job = nullptr;
    if (data && size >= sizeof(job))
        std::memcpy(&job, data, sizeof(job));
    if (!job) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", Name(), __LINE__, "JobTask Got Null Job\n");
        return;
    }
    if (input != 0) {
        job->Complete(0);
        return;
    }
    if (m_free->Count() == 0) {
        job->Complete(-1);
        return;
    }
    // Slots are numbered from 1; slot n is record n - 1.
    const auto number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_free->Get()));
    sSlot& slot = m_slots[number - 1];
    slot = {kRunning, job};
    BeforeStartJob(job);
    job->Processor();
    AfterJobProcessed(job);
    // The slot is cleared and given back before Complete, after which the job is not touched
    // again; the completion may therefore delete it.
    slot = {0, nullptr};
    m_free->Put(reinterpret_cast<void*>(uintptr_t{number}));
    job->Complete(0);
}
