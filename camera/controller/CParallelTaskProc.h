#pragma once

// A worker with a task of its own, one for each camera channel of the command controller: it
// runs a job that it is handed (a function, its context and an argument) away from the
// controller's task, one job after the other.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"

class CParallelTaskProc : public CFilter {
public:
    using Job = void (*)(void* context, void* argument);
    static constexpr int32_t kCmdRunJob = 0;
    static constexpr size_t kStackBytes = 1024;

    CParallelTaskProc(const char* name, CObject* parent, int priority);
    // False when its task could not be had.
    bool Valid() const { return m_valid; }

    // Runs job(context, argument) in the worker's task. timeout as `CIOObject::Cmd`: 0 returns
    // once the job is queued, a negative one once it has run. 0 or the post's failure.
    int Run(Job job, void* context, void* argument, int timeout);

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;

private:
    struct sJob {
        Job job;
        void* context;
        void* argument;
    };
    bool m_valid = false;
};
