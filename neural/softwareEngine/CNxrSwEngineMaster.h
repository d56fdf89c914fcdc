#pragma once

// The software engine: operations of a program that the firmware's processor runs. A master
// holds the worker tasks, a pool of reusable jobs and the table of operations; the one operation
// is the argmax reduction along an axis.

#include <cstdint>

#include "kfx/os/kernel.h"
#include "kfx/pelmo/CJob.h"
#include "neural/softwareEngine/tensor.h"

class CIndexPool;
class CProfileUtility;
class CNxrSwEngineMaster;

struct sNxrSwEngineConfig {
    uint32_t numWorkers;
    uint64_t pipeDepth;
    uint64_t jobSlots;
};

class CNxrSwEngineJob : public CJob {
public:
    using Done = void (*)(int, void* block, uint64_t user1, uint64_t user2);
    struct sReduceParams {
        uint32_t numAxes;
        uint32_t axis;
    };
    struct Config {
        const char* name;
        uint32_t index;
        void* block;
        Done done;
        uint64_t user1, user2;
        uint32_t kind;  // 1 reduction
        const void* params;
        uint32_t numTensors;
        CZneTensor input;
        CZneTensor output;
    };

    CNxrSwEngineJob(const char* name, CObject* parent, CJob::Completion completion, void* master,
                    uint32_t index);
    int Processor() override;
    Config config{};
};

namespace swe {
class OpReduce {
public:
    // 0; a request the operation cannot run stops the firmware with its reason.
    static int Compute(const CNxrSwEngineJob::Config& request);
};
template <typename T, typename U>
void ArgmaxOp(const CZneTensor& input, const CZneTensor& output, uint32_t axis);
}  // namespace swe

class CNxrSwEngineMaster {
public:
    static constexpr uint32_t kMaxWorkers = 8;
    static constexpr uint32_t kJobs = 128;

    explicit CNxrSwEngineMaster(const sNxrSwEngineConfig& config);
    virtual ~CNxrSwEngineMaster();

    static CProfileUtility* Profiler();
    // Takes a job, fills it with `config` and posts it to worker `worker`; false when no job is
    // free or the worker does not exist.
    bool Submit(uint32_t worker, const CNxrSwEngineJob::Config& config);
    uint32_t freeJobs() const;

    static constinit CNxrSwEngineMaster* pInstance_;

private:
    static void JobDone(void* master, CJob* job, uint64_t index, int status);
    void ReturnJob(uint32_t index);

    sNxrSwEngineConfig m_config;
    CNxrSwEngineJob* m_jobs[kJobs] = {};
    CIndexPool* pIndex_ = nullptr;
    kfx::os::ResourceId m_poolMutex = 0;
    uint32_t count_ = kJobs;
    CJobTask* pWorkers_[kMaxWorkers] = {};
    CProfileUtility* pProfiler_ = nullptr;
};
