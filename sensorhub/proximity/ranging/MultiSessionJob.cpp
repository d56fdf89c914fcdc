#include "sensorhub/proximity/ranging/MultiSessionJob.h"

#include <cstring>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"
#include "sensorhub/proximity/ranging/RangingLog.h"

namespace {
constexpr const char* kUnit = "VGLMultiSessionJob";
// Offsets of the range-result record that the job reads.
constexpr uint32_t kResultSessionType = 35;
constexpr uint32_t kResultRangingTime = 36;
constexpr uint32_t kResultPeer = 86;
}  // namespace

VGLMultiSessionJob::VGLMultiSessionJob(const uint8_t* request, VGLMistralScheduler* scheduler,
                                       MistralJobOwner* owner, RunLoop* loop,
                                       RangingTask* principal)
    : VGLMistralJob(request, scheduler, owner, loop), principal_(principal) {
    if (principal_)
        principal_->owner = this;
    const uint32_t n = request_[25] < kChained ? request_[25] : kChained;
    for (Marker& m : markers_)
        m.child = -1;
    for (uint32_t i = 0; i < n; ++i)
        markers_[i].defined = -4;
}

VGLMultiSessionJob::~VGLMultiSessionJob() {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) MultiSessionJob destructor");
    ignoringSignals_ = true;
    if (principal_) {
        principal_->owner = nullptr;
        scheduler_->invalidateTask(principal_);
        principal_ = nullptr;
    }
    for (RangingTask*& child : children_)
        if (child) {
            child->owner = nullptr;
            scheduler_->invalidateTask(child);
            child = nullptr;
        }
    childCount_ = 0;
    reportJobStatus(5, 6, ticket());
}

SNXStatus VGLMultiSessionJob::startJob(const uint8_t* trigger) {
    LockGuard guard(&lock_);
    using namespace ranging_trigger;
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) MultiSessionJob startJob");
    started_ = true;
    const uint16_t triggerTicket = SNX_read<uint16_t>(trigger, kTicket);
    if (trigger[kTimebase] != 1) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) MultiSessionJob trigger command timebase must be Mistral");
        return kSNXErrorGeneral;
    }
    if (!principal_) {
        principal_ = scheduler_->initTask(request_);
        if (!principal_) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Failed to init task for ticket id: %d",
                        triggerTicket);
            return kSNXErrorGeneral;
        }
        principal_->owner = this;
    }
    const uint64_t base = SNX_read<uint64_t>(trigger, kBaseAddress);
    RANGING_LOG(kUnit, "", "[%s] (%llu) MS job setting base mac addr: 0x%llx",
                static_cast<unsigned long long>(base));
    std::memcpy(principal_->commandTemplate + 56, &base, 8);
    reportJobStatus(1, 0, triggerTicket);
    uint64_t now;
    if (!owner_ || !owner_->convertTime(3, 1, SNX_get_current_timestamp(), &now)) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) MultiSessionJob: Failed to convert time.");
        reportHostRecord(RangingRecord(RangingRecordCode(9, 13), triggerTicket));
        return kSNXErrorGeneral;
    }
    const uint64_t start =
        now + RangingUsToChipTicks(static_cast<int64_t>(SNX_read<uint64_t>(trigger, kStartUs)));
    const SNXStatus status =
        scheduler_->runTask(principal_, start, SNX_read<uint32_t>(trigger, kUncertainty));
    if (!status)
        reportJobStatus(3, 2, ticket());
    return status;
}

SNXStatus VGLMultiSessionJob::executeChainedTask(uint32_t i, const uint8_t* result,
                                                 RangingTask** started) {
    RANGING_LOG(kUnit, "", "[%s] (%llu) MultiSessionJob::executeChainedTask. Ticket: %d", ticket());
    if (childCount_ == kChildren) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) child_tasks_ full. ticket: %d", ticket());
        return kSNXErrorGeneral;
    }
    RangingTask* task = scheduler_->initTask(request_);
    if (!task) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) initTask failed. ticket_id = %d", ticket());
        return kSNXErrorGeneral;
    }
    const uint8_t* command = chained(i);
    std::memcpy(task->commandTemplate, command + 21, 64);
    std::memcpy(task->commandTemplate + 20, &task->id, 2);
    uint32_t slot = 0;
    while (slot < kChildren && children_[slot])
        ++slot;
    if (slot == kChildren) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Error adding task to child_tasks_. Invalidating.");
        scheduler_->invalidateTask(task);
        return kSNXErrorGeneral;
    }
    children_[slot] = task;
    ++childCount_;
    task->owner = this;
    const uint64_t offset = SNX_read<uint64_t>(command, 9);
    const uint64_t start = offset ? SNX_read<uint64_t>(result, kResultRangingTime) + offset : 0;
    const uint32_t uncertainty = SNX_read<uint32_t>(command, 17);
    RANGING_LOG(kUnit, "",
                "[%s] (%llu) Chained|ses:%d,peer:0x%llx,rol:%d,prmbl:%d,strt:%llu,uncrt:%d",
                task->id, static_cast<unsigned long long>(SNX_read<uint64_t>(command, 1)), 0, 0,
                static_cast<unsigned long long>(start), uncertainty);
    *started = task;
    return scheduler_->runTask(task, start, uncertainty);
}

SNXStatus VGLMultiSessionJob::handleRangeResult(uint8_t* record) {
    LockGuard guard(&lock_);
    const uint16_t session = SNX_read<uint16_t>(record, range_result::kSession);
    if (record[kResultSessionType] != 17) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) MultiSessionJob Responder: meas w/ bad sess type %d",
                    record[kResultSessionType]);
        return kSNXErrorGeneral;
    }
    const uint16_t status = SNX_read<uint16_t>(record, range_result::kStatus);
    if (status == kRangingMissedCycle) {
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) MultiSessionJob Missed ranging cycle. Id: %d",
                    session);
        return kSNXSuccess;
    }
    if (status) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) MultiSessionJob RangeResultEvent. Id: %d, Error: %d, ", session,
                    status);
        return kSNXErrorGeneral;
    }
    const uint64_t peer = SNX_read<uint64_t>(record, kResultPeer);
    for (uint32_t i = 0; i < kChained; ++i) {
        const uint8_t* command = chained(i);
        if (command[0] != 1 || SNX_read<uint64_t>(command, 1) != peer)
            continue;
        Marker& m = markers_[i];
        if (!m.defined) {
            RANGING_LOG(kUnit, "", "[%s] (%llu) cmd #%d task is not defined.", i);
            continue;
        }
        if (m.progress >= kProgressStarted)
            continue;
        RangingTask* child = nullptr;
        if (executeChainedTask(i, record, &child) == kSNXSuccess) {
            m.progress = kProgressStarted;
            m.child = static_cast<int16_t>(child->id);
        } else {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Failed to execute stored daisy chained command");
        }
    }
    if (principal_ && session == principal_->id) {
        principalRanging_ = true;
    } else {
        for (Marker& m : markers_)
            if (m.defined && m.child == session && m.progress != kProgressMeasured) {
                m.progress = kProgressMeasured;
                break;
            }
    }
    forwardRangeResult(record);
    return kSNXSuccess;
}

SNXStatus VGLMultiSessionJob::handleRangingComplete(const uint8_t* image) {
    const uint16_t session = SNX_read<uint16_t>(image, message_image::kSession);
    {
        LockGuard guard(&lock_);
        bool found = false;
        if (principal_ && session == principal_->id) {
            principalRanging_ = false;
            found = true;
        } else {
            for (Marker& m : markers_)
                if (m.defined && m.child == session) {
                    m.progress = kProgressEnded;
                    found = true;
                }
        }
        if (!found)
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) No task found for session id: %d", session);
        const uint16_t reason = SNX_read<uint16_t>(image, message_image::kReason);
        if (reason == kRangingSessionCompleted)
            RANGING_LOG(kUnit, "", "[%s] (%llu) P2P ErrorSessionCompleted. Id: %d, Ticket %d",
                        session, ticket());
        else if (reason == kRangingSyncTimeout)
            RANGING_LOG(kUnit, "", "[%s] (%llu) P2P ErrorSessionSyncTimeout. Id: %d, Ticket %d",
                        session, ticket());
        else
            RANGING_LOG(kUnit, "", "[%s] (%llu) P2P MistralFWErrorCode %d. Id: %d, ticket %d",
                        reason, session, ticket());
    }
    return scheduler_->cleanupCompletedTask(session);
}

SNXStatus VGLMultiSessionJob::stopJob() {
    LockGuard guard(&lock_);
    started_ = false;
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) MultiSessionJob stop job. Ticket Id: %d", ticket());
    SNXStatus last = kSNXSuccess;
    if (principal_) {
        const SNXStatus s = scheduler_->suspendTask(principal_);
        if (!s) {
            principalRanging_ = false;
        } else {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Failed to suspend principal task. id: %d",
                        principal_->id);
            last = s;
        }
    }
    for (Marker& m : markers_)
        if (m.defined)
            m.progress = kProgressEnded;
    for (RangingTask* child : children_)
        if (child) {
            if (const SNXStatus s = scheduler_->suspendTask(child)) {
                RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Failed to suspend chained task. id: %d",
                            child->id);
                last = s;
            }
        }
    reportJobStatus(2, 0, ticket());
    return last;
}

void VGLMultiSessionJob::removeChild(RangingTask* task) {
    for (RangingTask*& child : children_)
        if (child == task) {
            child = nullptr;
            --childCount_;
        }
}

void VGLMultiSessionJob::taskInvalidated(RangingTask* task) {
    LockGuard guard(&lock_);
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) MultiSessionJob task invalidated. Task id: %d",
                task->id);
    if (ignoringSignals_) {
        RANGING_LOG(kUnit, "DBG",
                    "[%s] (%llu) taskInvalidated() called. ignoring signals. task_id %d", task->id);
        return;
    }
    task->owner = nullptr;
    if (task == principal_) {
        principal_ = nullptr;
        return;
    }
    removeChild(task);
    for (Marker& m : markers_)
        if (m.defined && m.child == task->id)
            m.progress = kProgressEnded;
}
