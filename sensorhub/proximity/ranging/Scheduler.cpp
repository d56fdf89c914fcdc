#include "sensorhub/proximity/ranging/Scheduler.h"

#include <cstring>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/proximity/ranging/MistralJob.h"
#include "sensorhub/proximity/ranging/RangingLog.h"
#include "sensorhub/proximity/ranging/ServiceHandle.h"

namespace {
constexpr const char* kUnit = "VGLMistralScheduler";
}

const char* RangingTaskStateName(uint8_t state) {
    static constexpr const char* kNames[] = {"Unspecified", "Invalid",  "WaitingTrigger",
                                             "WaitingFW",   "Runnable", "Running",
                                             "Suspended"};
    return state < 7 ? kNames[state] : "?";
}

uint32_t RangingBuildRangeEnable(const RangingTask& task, uint8_t* out, bool* multipart) {
    // By MAC mode: the template bytes from 16 on, with the start time (and the uncertainty)
    // written where the chip expects them.
    *multipart = false;
    switch (task.macMode) {
    case 16:
        std::memcpy(out, task.commandTemplate + 16, 40);
        std::memcpy(out + 40, &task.start, 8);
        return 48;
    case 17:
    case 19:
    case 20:
        std::memcpy(out, task.commandTemplate + 16, 48);
        std::memcpy(out + 26, &task.start, 8);
        std::memcpy(out + 34, &task.uncertainty, 4);
        return 48;
    case 22:
        std::memcpy(out, task.commandTemplate + 16, 84);
        std::memcpy(out + 56, &task.start, 8);
        std::memcpy(out + 64, &task.uncertainty, 4);
        *multipart = true;
        return 84;
    default:
        return 0;
    }
}

RangingTask* VGLMistralScheduler::initTask(const uint8_t* request) {
    LockGuard guard(&lock_);
    if (count_ == kTasks) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Error allocating task");
        return nullptr;
    }
    const uint32_t id = __builtin_ctzll(~inUse_);
    inUse_ |= uint64_t{1} << id;
    ++count_;
    RangingTask& t = tasks_[id];
    t = {};
    t.id = static_cast<uint16_t>(id);
    std::memcpy(&t.ticket, request, 2);
    t.state = kTaskWaitingTrigger;
    t.priority = request[11];
    std::memcpy(&t.macMode, request + 2, 4);
    t.requestType = request[6];
    TaskList& waiting = lists_[kWaitingTrigger];
    waiting.ids[waiting.length++] = t.id;
    t.list = kWaitingTrigger;
    t.templateLength = t.requestType <= 4                             ? 100
                       : t.requestType >= 100 && t.requestType <= 104 ? 64
                                                                      : 0;
    std::memcpy(t.commandTemplate, request + kRequestTemplateOffset, t.templateLength);
    if (t.templateLength)
        std::memcpy(t.commandTemplate + (216 - kRequestTemplateOffset), &t.id, 2);
    return &t;
}

void VGLMistralScheduler::takeOut(RangingTask* task) {
    if (task->list < 0) {
        RANGING_LOG(kUnit, "WRN", "[%s] (%llu) No task list for task id %d", task->id);
        return;
    }
    TaskList& l = lists_[task->list];
    for (uint32_t i = 0; i < l.length; ++i)
        if (l.ids[i] == task->id) {
            std::memmove(&l.ids[i], &l.ids[i + 1], (l.length - i - 1) * sizeof l.ids[0]);
            --l.length;
            break;
        }
    task->list = -1;
}

void VGLMistralScheduler::moveTo(RangingTask* task, uint8_t state) {
    takeOut(task);
    task->state = state;
    int8_t list;
    switch (state) {
    case kTaskWaitingTrigger:
        list = kWaitingTrigger;
        break;
    case kTaskWaitingFW:
        list = kWaitingFW;
        break;
    case kTaskRunnable:
    case kTaskRunning:
        list = static_cast<int8_t>(kRun0 + (task->listIndex < 3 ? task->listIndex : 0));
        break;
    case kTaskSuspended:
        list = kSuspended;
        break;
    default:
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) Task state is invalid or unspecified. Can't add to list.");
        return;
    }
    TaskList& l = lists_[list];
    l.ids[l.length++] = task->id;
    task->list = list;
}

SNXStatus VGLMistralScheduler::runTask(RangingTask* task, uint64_t start, uint32_t uncertainty) {
    LockGuard guard(&lock_);
    RANGING_LOG(kUnit, "", "[%s] (%llu) runTask(id:%d)(tkt:%d)(start:%llu)(uncert:%u)", task->id,
                task->ticket, static_cast<unsigned long long>(start), uncertainty);
    if (task->state != kTaskWaitingTrigger) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Task (id:%d) not waiting trigger. State: %s",
                    task->id, RangingTaskStateName(task->state));
        return kSNXErrorGeneral;
    }
    moveTo(task, kTaskRunnable);
    task->start = start;
    task->uncertainty = uncertainty;
    moveTo(task, kTaskWaitingFW);
    task->pending = kTaskRunning;
    uint8_t command[100];
    bool multipart;
    const uint32_t length = RangingBuildRangeEnable(*task, command, &multipart);
    SNXStatus status = kSNXErrorGeneral;
    if (!length) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Other mac modes not yet supported");
    } else if (!handle_ || !handle_->allowedToCommand()) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) sendCommand called but _allowedToCommandMistral() is false");
        status = kSNXErrorNotReady;
        records_->sendHostRecord(RangingRecord(4, status));
    } else {
        status = multipart ? handle_->sendMultipartCommand(command, length)
                           : handle_->sendCommandFIFO(command, length);
        if (status)
            records_->sendHostRecord(RangingRecord(4, status));
    }
    if (status) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) Error sending range enable command. Task id: %d",
                    task->id);
        return kSNXErrorGeneral;
    }
    return kSNXSuccess;
}

SNXStatus VGLMistralScheduler::suspendTask(RangingTask* task) {
    LockGuard guard(&lock_);
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Mistral Scheduler suspendTask");
    task->runningSince = task->runningSpare = 0;
    task->pending = kTaskSuspended;
    if (task->state != kTaskRunning) {
        RANGING_LOG(kUnit, "WRN", "[%s] (%llu) _suspendTask,but task not running.id:%d", task->id);
        return kSNXSuccess;
    }
    moveTo(task, kTaskWaitingFW);
    task->pending = kTaskWaitingTrigger;
    if (!handle_ || handle_->sendRangeDisable(task->id, 0)) {
        records_->sendHostRecord(RangingRecord(0x00080004, task->id));
        return kSNXErrorGeneral;
    }
    return kSNXSuccess;
}

SNXStatus VGLMistralScheduler::remove(RangingTask* task) {
    if (task->list >= 0)
        takeOut(task);
    if (task->owner)
        task->owner->taskInvalidated(task);
    if (!(inUse_ >> task->id & 1)) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) task_array_.removeByIndex failed");
        return kSNXErrorGeneral;
    }
    inUse_ &= ~(uint64_t{1} << task->id);
    --count_;
    return kSNXSuccess;
}

SNXStatus VGLMistralScheduler::invalidateTask(RangingTask* task) {
    LockGuard guard(&lock_);
    RANGING_LOG(kUnit, "", "[%s] (%llu) Mistral Scheduler invalidateTask");
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) _invalidateTask, task id: %d", task->id);
    if (task->list < 0) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) _invalidateTask: _task_list == nullptr");
        return kSNXErrorGeneral;
    }
    if (task->state != kTaskRunning)
        return remove(task);
    moveTo(task, kTaskWaitingFW);
    task->pending = kTaskInvalid;
    if (!handle_ || handle_->sendRangeDisable(task->id, 1)) {
        records_->sendHostRecord(RangingRecord(0x00090004, task->id));
        return kSNXErrorGeneral;
    }
    return kSNXSuccess;
}

SNXStatus VGLMistralScheduler::cleanupCompletedTask(uint32_t id) {
    LockGuard guard(&lock_);
    RangingTask* t = task(id);
    if (!t) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) cleanupCompletedTask but task id %d doesn't exist.",
                    id);
        return kSNXErrorGeneral;
    }
    t->state = kTaskInvalid;
    return remove(t);
}

uint8_t VGLMistralScheduler::taskState(const RangingTask* t) {
    LockGuard guard(&lock_);
    return t->state;
}

SNXStatus VGLMistralScheduler::clearDebugUrsks(uint16_t session) {
    RANGING_LOG(kUnit, "", "[%s] (%llu) clear dbgURSKs. UWB_S_ID: %u", session);
    return handle_ ? handle_->sendRangeDisable(session, 1) : kSNXErrorGeneral;
}

bool VGLMistralScheduler::ticketForSession(uint16_t session, uint16_t* ticket) {
    LockGuard guard(&lock_);
    RangingTask* t = task(session);
    if (!t)
        return false;
    *ticket = t->ticket;
    return true;
}

SNXStatus VGLMistralScheduler::acknowledge(uint16_t session, uint16_t status, uint64_t now) {
    LockGuard guard(&lock_);
    RangingTask* t = nullptr;
    const TaskList& waiting = lists_[kWaitingFW];
    for (uint32_t i = 0; i < waiting.length && !t; ++i)
        if (waiting.ids[i] == session)
            t = &tasks_[session];
    if (!t) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) Got FW rsp for sess id: %d but not waiting for this id.", session);
        return kSNXErrorGeneral;
    }
    if (status) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) FW error. code (0x%x) sess_id (%d)", status,
                    session);
        takeOut(t);
        t->state = kTaskInvalid;
        return kSNXErrorGeneral;
    }
    const uint8_t next = t->pending;
    t->pending = kTaskUnspecified;
    switch (next) {
    case kTaskWaitingTrigger:
    case kTaskRunnable:
    case kTaskSuspended:
        moveTo(t, next);
        if (t->owner)
            t->owner->taskStateChanged(t);
        return kSNXSuccess;
    case kTaskRunning:
        t->runningSince = now;
        moveTo(t, next);
        if (t->owner)
            t->owner->taskRunning(t);
        return kSNXSuccess;
    case kTaskInvalid:
        takeOut(t);
        t->state = kTaskInvalid;
        return kSNXSuccess;
    default:
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) Task state is Unspecified or WaitingFW. Cleaning up task.");
        remove(t);
        return kSNXErrorGeneral;
    }
}
