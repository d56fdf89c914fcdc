#pragma once

// The ranging scheduler: one task per chip ranging session that a job runs. A task's id is the
// chip's session id; each task sits in the list of its state; the scheduler sends the chip the
// command that starts or stops a session, and the chip's acknowledgement applies the state that
// the command asked for (pending state).

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/status.h"
#include "sensorhub/proximity/ranging/RangingRecords.h"

class VGLMistralJob;
class VGLMistralServiceHandle;

enum RangingTaskState : uint8_t {
    kTaskUnspecified = 0,
    kTaskInvalid = 1,
    kTaskWaitingTrigger = 2,
    kTaskWaitingFW = 3,
    kTaskRunnable = 4,
    kTaskRunning = 5,
    kTaskSuspended = 6,
};
const char* RangingTaskStateName(uint8_t state);

// Service-request bytes that the scheduler reads.
constexpr uint32_t kServiceRequestSize = 296;
constexpr uint32_t kRequestTemplateOffset = 196;

struct RangingTask {
    VGLMistralJob* owner = nullptr;
    uint16_t id = 0;
    uint16_t ticket = 0;
    uint64_t runningSince = 0;
    uint64_t runningSpare = 0;
    uint8_t listIndex = 1;
    uint8_t state = kTaskUnspecified;
    uint8_t pending = kTaskUnspecified;
    uint8_t priority = 0;
    uint64_t start = 0;
    uint32_t uncertainty = 0;
    uint32_t macMode = 0;
    uint8_t requestType = 0;
    uint8_t commandTemplate[100] = {};
    uint8_t templateLength = 0;
    int8_t list = -1;  // The list it is in; -1 none.
};

// The range-enable command from a task's template: its length, 0 for a mode with none.
uint32_t RangingBuildRangeEnable(const RangingTask& task, uint8_t* out, bool* multipart);

class VGLMistralScheduler {
public:
    static constexpr uint32_t kTasks = 43;
    enum List : int8_t { kRun0, kRun1, kRun2, kSuspended, kWaitingTrigger, kWaitingFW, kLists };

    explicit VGLMistralScheduler(RangingRecordSink* records) : records_(records) {}
    void setServiceHandle(VGLMistralServiceHandle* handle) { handle_ = handle; }

    RangingTask* initTask(const uint8_t* request);
    SNXStatus runTask(RangingTask* task, uint64_t start, uint32_t uncertainty);
    SNXStatus suspendTask(RangingTask* task);
    SNXStatus invalidateTask(RangingTask* task);
    SNXStatus cleanupCompletedTask(uint32_t id);
    uint8_t taskState(const RangingTask* task);
    SNXStatus clearDebugUrsks(uint16_t session);
    bool ticketForSession(uint16_t session, uint16_t* ticket);

    // The chip acknowledged a session command (called under the supervisor's job lock): the task
    // of that id in WaitingFW takes its pending state. 0xe00002bc when none waits or the chip
    // refused.
    SNXStatus acknowledge(uint16_t session, uint16_t status, uint64_t now);

    PLX_lock* lock() { return &lock_; }
    uint32_t count() const { return count_; }
    RangingTask* task(uint32_t id) {
        return id < kTasks && (inUse_ >> id & 1) ? &tasks_[id] : nullptr;
    }
    uint32_t listLength(List list) const { return lists_[list].length; }

private:
    struct TaskList {
        uint16_t ids[kTasks];
        uint32_t length = 0;
    };
    void moveTo(RangingTask* task, uint8_t state);
    void takeOut(RangingTask* task);
    SNXStatus remove(RangingTask* task);

    RangingRecordSink* records_;
    VGLMistralServiceHandle* handle_ = nullptr;
    PLX_lock lock_{};
    RangingTask tasks_[kTasks];
    uint64_t inUse_ = 0;
    uint32_t count_ = 0;
    TaskList lists_[kLists];
};
