#include "sensorhub/proximity/ranging/PointToShareJobs.h"

#include <cstring>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"
#include "sensorhub/proximity/ranging/RangingLog.h"

namespace {
constexpr const char* kInitiator = "VGLMistralP2SInitiatorJob";
constexpr const char* kResponder = "VGLMistralP2SResponderJob";
constexpr uint32_t kResultSessionType = 35;
// Event-image offsets of the responder's data event.
constexpr uint32_t kEventChipTime = 25;
constexpr uint32_t kEventPeer = 35;
// The payload of notification 231 holds {1, ticket, u64 length} and at most 128 image bytes.
constexpr uint32_t kMaxForwardedMessage = 112;
}  // namespace

bool RangingIsPointToShare(const RangingAdvertisementElement& element) {
    return element.element[0] == 15 && element.element[3] == 0x35;
}

// --- Initiator --------------------------------------------------------------------------------

VGLMistralP2SInitiatorJob::VGLMistralP2SInitiatorJob(const uint8_t* request,
                                                     VGLMistralScheduler* scheduler,
                                                     MistralJobOwner* owner, RunLoop* loop)
    : VGLMistralJob(request, scheduler, owner, loop) {}

VGLMistralP2SInitiatorJob::~VGLMistralP2SInitiatorJob() {
    ignoringSignals_ = true;
    reportJobStatus(5, 6, ticket());
    if (task_) {
        task_->owner = nullptr;
        scheduler_->invalidateTask(task_);
        task_ = nullptr;
    }
}

bool VGLMistralP2SInitiatorJob::wantsAdvertisement(uint32_t kind, uint64_t,
                                                   const RangingAdvertisementElement& element) {
    return kind == 0 && RangingIsPointToShare(element);
}

void VGLMistralP2SInitiatorJob::handleAdvertisementSent(
    const RangingAdvertisementElement& element) {
    LockGuard guard(&lock_);
    if (task_ && scheduler_->taskState(task_) != kTaskWaitingTrigger) {
        if (uapAllowed_) {
            uapAllowed_ = false;
            if (!owner_->scheduleInitiatorUap(element, task_->id)) {
                reportHostRecord(RangingRecord(RangingRecordCode(14, 0), task_->id));
                uapAllowed_ = true;
            }
        }
        return;
    }
    if (active_) {
        RANGING_LOG(kInitiator, "WRN", "[%s] (%llu) Already ranging. ticket_id = %d", ticket());
        return;
    }
    if (!task_) {
        task_ = scheduler_->initTask(request_);
        if (!task_) {
            reportHostRecord(RangingRecord(RangingRecordCode(13, 5), ticket()));
            return;
        }
        task_->owner = this;
    }
    uint64_t now;
    if (!owner_->convertTime(3, 1, SNX_get_current_timestamp(), &now)) {
        RANGING_LOG(kInitiator, "ERR",
                    "[%s] (%llu) VGLMistralP2SInitiatorJob: Failed to convert time.");
        reportHostRecord(RangingRecord(RangingRecordCode(9, 13), ticket()));
        return;
    }
    const SNXStatus s = scheduler_->runTask(task_, now + kStartDelayTicks, 0);
    if (s)
        reportHostRecord(RangingRecord(RangingRecordCode(13, 6), ticket(), s));
    else
        reportJobStatus(1, 2, ticket());
}

SNXStatus VGLMistralP2SInitiatorJob::sessionDataReady(const uint8_t* image) {
    if (!image)
        return kSNXErrorBadArgument;
    LockGuard guard(&lock_);
    uapAllowed_ = true;
    return kSNXSuccess;
}

SNXStatus VGLMistralP2SInitiatorJob::handleStatusEvent(const uint8_t* image) {
    if (!image)
        return kSNXErrorGeneral;
    LockGuard guard(&lock_);
    if (!task_ || task_->id != SNX_read<uint16_t>(image, message_image::kSession))
        return kSNXErrorNoService;
    if (SNX_read<uint16_t>(image, message_image::kStatus) == 0 && !active_) {
        active_ = true;
        reportJobStatus(3, 0, ticket());
    }
    return kSNXSuccess;
}

SNXStatus VGLMistralP2SInitiatorJob::handleRangeResult(uint8_t* record) {
    LockGuard guard(&lock_);
    if (record[kResultSessionType] != 20) {
        RANGING_LOG(kInitiator, "ERR", "[%s] (%llu) PTS Initiator: meas w/ bad sess type %d",
                    record[kResultSessionType]);
        return kSNXErrorGeneral;
    }
    SNXStatus answer = kSNXSuccess;
    const uint16_t status = SNX_read<uint16_t>(record, range_result::kStatus);
    if (status == 0) {
        if (!active_) {
            active_ = true;
            reportJobStatus(3, 1, ticket());
        }
    } else if (status == kRangingYielding) {
        RANGING_LOG(kInitiator, "DBG", "[%s] (%llu) Yielding (Skipping cycle) Ticket: %u",
                    ticket());
    } else if (status != kRangingMissedCycle) {
        RANGING_LOG(kInitiator, "ERR", "[%s] (%llu) Range Result Event Error: %d", status);
        answer = kSNXErrorGeneral;
    }
    forwardRangeResult(record);
    return answer;
}

SNXStatus VGLMistralP2SInitiatorJob::handleRangingComplete(const uint8_t* image) {
    const uint16_t reason = SNX_read<uint16_t>(image, message_image::kReason);
    if (reason == kRangingSessionCompleted) {
        RANGING_LOG(kInitiator, "", "[%s] (%llu) PTS Init ErrorSessionCompleted. Ticket %d",
                    ticket());
        reportJobStatus(4, 3, ticket());
    } else if (reason == kRangingSyncTimeout) {
        RANGING_LOG(kInitiator, "", "[%s] (%llu) PTS Init ErrorSessionSyncTimeout. Ticket %d",
                    ticket());
        reportJobStatus(4, 4, ticket());
    } else {
        RANGING_LOG(kInitiator, "", "[%s] (%llu) PTS Init MistralFWErrorCode %d for ticket %d",
                    reason, ticket());
        reportJobStatus(4, 0, ticket());
    }
    return scheduler_->cleanupCompletedTask(SNX_read<uint16_t>(image, message_image::kSession));
}

SNXStatus VGLMistralP2SInitiatorJob::stopJob() {
    LockGuard guard(&lock_);
    active_ = false;
    RANGING_LOG(kInitiator, "DBG", "[%s] (%llu) PointToShareInitiatorJob stop job. Ticket Id: %d",
                ticket());
    reportJobStatus(2, 0, ticket());
    return task_ ? scheduler_->suspendTask(task_) : kSNXSuccess;
}

void VGLMistralP2SInitiatorJob::taskInvalidated(RangingTask* task) {
    LockGuard guard(&lock_);
    if (ignoringSignals_) {
        RANGING_LOG(kInitiator, "DBG", "[%s] (%llu) Ignoring signals. task_id %d", task->id);
        return;
    }
    task->owner = nullptr;
    if (task == task_)
        task_ = nullptr;
}

// --- Responder --------------------------------------------------------------------------------

VGLMistralP2SResponderJob::VGLMistralP2SResponderJob(const uint8_t* request,
                                                     VGLMistralScheduler* scheduler,
                                                     MistralJobOwner* owner, RunLoop* loop)
    : VGLMistralJob(request, scheduler, owner, loop) {}

VGLMistralP2SResponderJob::~VGLMistralP2SResponderJob() {
    ignoringSignals_ = true;
    invalidateAll();
    reportJobStatus(5, 6, ticket());
}

uint64_t VGLMistralP2SResponderJob::peerOf(const RangingTask* task) {
    uint64_t peer = 0;
    std::memcpy(&peer, task->commandTemplate + 56, 6);
    return peer;
}

void VGLMistralP2SResponderJob::removeTask(RangingTask* task) {
    for (uint32_t i = 0; i < count_; ++i)
        if (tasks_[i] == task) {
            std::memmove(&tasks_[i], &tasks_[i + 1], (count_ - i - 1) * sizeof tasks_[0]);
            tasks_[--count_] = nullptr;
            return;
        }
}

void VGLMistralP2SResponderJob::invalidateAll() {
    while (count_) {
        RangingTask* t = tasks_[0];
        t->owner = nullptr;
        removeTask(t);
        scheduler_->invalidateTask(t);
    }
}

bool VGLMistralP2SResponderJob::wantsAdvertisement(uint32_t kind, uint64_t,
                                                   const RangingAdvertisementElement& element) {
    return kind == 1 && RangingIsPointToShare(element);
}

uint32_t VGLMistralP2SResponderJob::handleAdvertisementReceived(
    const RangingAdvertisementElement& element) {
    if (const uint32_t rejected = owner_->filterAdvertisement(element))
        return rejected;
    LockGuard guard(&lock_);
    uint64_t address = 0;
    std::memcpy(&address, element.address, 6);
    for (uint32_t i = 0; i < count_; ++i)
        if (peerOf(tasks_[i]) == address)
            return 0;
    RangingResponderTiming timing;
    if (!owner_->computeResponderTiming(&timing, element))
        return 0;
    reportJobStatus(1, 2, ticket());
    if (count_ == kTasks) {
        RangingTask* earliest = tasks_[0];
        for (uint32_t i = 1; i < count_; ++i)
            if (tasks_[i]->start < earliest->start)
                earliest = tasks_[i];
        RANGING_LOG(kResponder, "", "[%s] (%llu) P2SResp load balancing. Invalidating task id:%d",
                    earliest->id);
        scheduler_->invalidateTask(earliest);
        reportHostRecord(RangingRecord(RangingRecordCode(13, 12), ticket(), timing.address));
        return 0;
    }
    RangingTask* task = scheduler_->initTask(request_);
    if (!task) {
        reportHostRecord(RangingRecord(RangingRecordCode(13, 5), ticket(), timing.address));
        return 0;
    }
    tasks_[count_++] = task;
    task->owner = this;
    std::memcpy(task->commandTemplate + 56, &timing.address, 8);
    if (scheduler_->runTask(task, timing.start, timing.uncertainty))
        reportHostRecord(RangingRecord(RangingRecordCode(13, 6), ticket(), timing.address));
    return 0;
}

SNXStatus VGLMistralP2SResponderJob::handleDataEvent(const uint8_t* image, uint32_t length) {
    if (!image)
        return kSNXErrorGeneral;
    uint64_t stamp;
    {
        LockGuard guard(&lock_);
        const uint16_t session = SNX_read<uint16_t>(image, message_image::kSession);
        bool found = false;
        for (uint32_t i = 0; i < count_; ++i)
            found |= tasks_[i]->id == session;
        if (!found)
            return kSNXErrorGeneral;
        if (SNX_read<uint16_t>(image, message_image::kStatus) == 0 && !active_) {
            active_ = true;
            reportJobStatus(3, 1, ticket());
            owner_->removeFromBlacklist(SNX_read<uint64_t>(image, kEventPeer));
        }
        if (!owner_->convertTime(1, 3, SNX_read<uint64_t>(image, kEventChipTime), &stamp))
            stamp = SNX_get_current_timestamp();
    }
    // At most 112 message bytes fit the notification with their 16 reserved bytes.
    const uint64_t kept = length < kMaxForwardedMessage ? length : kMaxForwardedMessage;
    uint8_t data[1 + 2 + 8 + kMessageImageSize] = {1};
    const uint16_t own = ticket();
    std::memcpy(data + 1, &own, 2);
    std::memcpy(data + 3, &kept, 8);
    std::memcpy(data + 11, image, kept + 16);
    notify(231, data, static_cast<uint32_t>(11 + kept + 16), stamp);
    return kSNXSuccess;
}

SNXStatus VGLMistralP2SResponderJob::handleRangeResult(uint8_t* record) {
    const uint16_t status = SNX_read<uint16_t>(record, range_result::kStatus);
    if (record[kResultSessionType] != 20)
        RANGING_LOG(kResponder, "ERR", "[%s] (%llu) P2S Responder: meas w/ bad sess type %d",
                    record[kResultSessionType]);
    else if (status == 0)
        RANGING_LOG(kResponder, "ERR",
                    "[%s] (%llu) P2S responder is not supposed to get measurements");
    else if (status == kRangingMissedCycle) {
        RANGING_LOG(kResponder, "DBG", "[%s] (%llu) P2S Responder Missed Ranging Cycle");
        return kSNXSuccess;
    } else
        RANGING_LOG(kResponder, "ERR", "[%s] (%llu) P2S ERROR CODE: %d", status);
    return kSNXErrorGeneral;
}

SNXStatus VGLMistralP2SResponderJob::handleRangingComplete(const uint8_t* image) {
    const uint16_t reason = SNX_read<uint16_t>(image, message_image::kReason);
    const uint16_t session = SNX_read<uint16_t>(image, message_image::kSession);
    uint8_t value = 0;
    if (reason == kRangingSyncTimeout) {
        value = 4;
    } else if (reason == kRangingSessionCompleted) {
        RANGING_LOG(kResponder, "", "[%s] (%llu) P2S Responder ErrorSessionCompleted. Ticket %d",
                    ticket());
        value = 3;
    } else {
        RANGING_LOG(kResponder, "ERR",
                    "[%s] (%llu) P2S Responder MistralFWErrorCode %d for ticket %d", reason,
                    ticket());
    }
    {
        LockGuard guard(&lock_);
        uint32_t matching = 0;
        for (uint32_t i = 0; i < count_; ++i) {
            if (tasks_[i]->id != session)
                continue;
            ++matching;
            if (value == 4 &&
                !owner_->addBlacklistStrike(peerOf(tasks_[i]), SNX_get_current_timestamp()))
                RANGING_LOG(kResponder, "ERR", "[%s] (%llu) Failed to add blacklist. 0x%llx",
                            static_cast<unsigned long long>(peerOf(tasks_[i])));
        }
        if (count_ == matching) {
            active_ = false;
            reportJobStatus(4, value, ticket());
        }
    }
    return scheduler_->cleanupCompletedTask(session);
}

void VGLMistralP2SResponderJob::whitelistDidChange() {
    LockGuard guard(&lock_);
    for (uint32_t i = 0; i < count_;) {
        RangingTask* t = tasks_[i];
        if (owner_->isWhitelisted(peerOf(t))) {
            ++i;
            continue;
        }
        if (scheduler_->invalidateTask(t))
            RANGING_LOG(kResponder, "ERR",
                        "[%s] (%llu) whitelistDidChange: Failed to invalidate task.");
        if (i < count_ && tasks_[i] == t)
            ++i;  // Still ours: the chip stops it first.
    }
}

SNXStatus VGLMistralP2SResponderJob::stopJob() {
    LockGuard guard(&lock_);
    RANGING_LOG(kResponder, "DBG", "[%s] (%llu) VGLMistralP2SResponderJob stop job. Ticket Id: %d",
                ticket());
    reportJobStatus(2, 0, ticket());
    invalidateAll();
    active_ = false;
    return kSNXSuccess;
}

void VGLMistralP2SResponderJob::taskInvalidated(RangingTask* task) {
    LockGuard guard(&lock_);
    if (ignoringSignals_) {
        RANGING_LOG(kResponder, "DBG", "[%s] (%llu) Ignoring signals. task_id %d", task->id);
        return;
    }
    task->owner = nullptr;
    removeTask(task);
}
