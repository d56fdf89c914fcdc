/*
 * Holds the part every ranging job shares (request copy, chip-awake vote, coexistence ticket, host
 * notifications), the point-to-point job, and a small heap that orders advertisement listeners. A
 * point-to-point trigger either runs the task at once or is stored until a Bluetooth connection
 * event supplies the time base. The chip's command response then marks the session active, range
 * results are passed to the host, and completion clears the state and hands the session back to
 * the scheduler. Start, stop, result and event handlers work on the shared state under one lock.
 */
#include "sensorhub/proximity/ranging/MistralJob.h"

#include <cmath>
#include <cstring>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"
#include "sensorhub/proximity/ranging/Coex.h"
#include "sensorhub/proximity/ranging/RangingLog.h"
#include "sensorhub/proximity/ranging/TimeConverter.h"

namespace {
constexpr const char* kUnit = "VGLMistralJob";
constexpr const char* kP2P = "VGLMistralP2PJob";
}  // namespace

// The offset is cut to whole milliseconds, then to whole intervals: counter 100, start 95000 µs
// and interval 30 ms give 100 + 95 / 30 = 103. The sum is 64 bits wide so that the caller can
// detect a result beyond the 16-bit counter.
uint64_t RangingFutureConnectionEvent(uint16_t counter, uint64_t startUs, uint32_t intervalMs) {
    return counter + (intervalMs ? (startUs / 1000) / intervalMs : 0);
}

// A negative offset comes back as its two's complement, so adding the result to an unsigned chip
// time still moves that time earlier.
uint64_t RangingUsToChipTicks(int64_t us) {
    return static_cast<uint64_t>(std::llround(static_cast<double>(us) * kChipTicksPerUs));
}

VGLMistralJob::VGLMistralJob(const uint8_t* request, VGLMistralScheduler* scheduler,
                             MistralJobOwner* owner, RunLoop* loop)
    : owner_(owner), loop_(loop), scheduler_(scheduler) {
    // The job keeps its own copy, from which it later reads its ticket and creates tasks.
    std::memcpy(request_, request, sizeof request_);
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) VGLMistralJob Init");
    if (!owner_)
        return;
    // Paired with the vote of 1 in the destructor, so the chip is held awake for the whole life of
    // the job.
    owner_->voteChipSleep(0);
    if (!owner_->isCoexAllowed()) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,coex is not required on this platform");
        return;
    }
    // Where no mitigation is requested the ticket stays -1, which tells the destructor that there
    // is nothing to release.
    coexTicket_ = owner_->getCoex()->requestMitigation(request_);
}

VGLMistralJob::~VGLMistralJob() {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) VGLMistralJob destructor. Tkt: %d", ticket());
    if (!owner_)
        return;
    owner_->voteChipSleep(1);
    if (owner_->isCoexAllowed() && coexTicket_ != -1 &&
        !owner_->getCoex()->releaseMitigation(coexTicket_))
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) Job tkt:%d,coex tkt: %d. Failed to release BB coex mitigation.",
                    ticket(), coexTicket_);
}

uint16_t VGLMistralJob::ticket() const {
    return SNX_read<uint16_t>(request_);
}

// The length must not exceed 139, the 143 bytes of the payload less the 4-byte code. A
// range-result record fills that space exactly; shorter data leaves zeros behind it. Without an
// owner the notification is dropped.
void VGLMistralJob::notify(uint32_t code, const void* data, uint32_t length, uint64_t timestamp) {
    uint8_t payload[kRangingNotificationSize] = {};
    std::memcpy(payload, &code, 4);
    std::memcpy(payload + 4, data, length);
    if (owner_)
        owner_->notifyHost(timestamp, payload, sizeof payload, 1);
}

// Data layout: ticket in bytes 0 and 1, state in 2, reason in 3, then eight bytes of 0xFF. A
// completed session, for example, is sent as state 4, reason 3.
void VGLMistralJob::reportJobStatus(uint8_t state, uint8_t reason, uint16_t which) {
    uint8_t data[12];
    std::memcpy(data, &which, 2);
    data[2] = state;
    data[3] = reason;
    std::memset(data + 4, 0xFF, 8);
    notify(226, data, sizeof data, SNX_get_current_timestamp());
}

void VGLMistralJob::reportHostRecord(const RangingHostRecord& record) {
    notify(225, &record, sizeof record, SNX_get_current_timestamp());
}

// Overwrites the ticket inside the caller's record, and stamps the notification with the record's
// own time, where the other reports use the current time.
void VGLMistralJob::forwardRangeResult(uint8_t* record) {
    const uint16_t own = ticket();
    std::memcpy(record + range_result::kTicket, &own, 2);
    notify(224, record, kRangeResultRecordSize, SNX_read<uint64_t>(record, range_result::kTime));
}

SNXStatus VGLMistralJob::handleCommandResponse(const uint8_t*, uint16_t status) {
    return status ? kSNXErrorGeneral : kSNXSuccess;
}

// --- Point-to-point ---------------------------------------------------------------------------

VGLMistralP2PJob::VGLMistralP2PJob(const uint8_t* request, VGLMistralScheduler* scheduler,
                                   MistralJobOwner* owner, RunLoop* loop, RangingTask* task)
    : VGLMistralJob(request, scheduler, owner, loop), task_(task) {
    RANGING_LOG(kP2P, "", "[%s] (%llu) VGLMistralP2PJob Init. Ticket Id: %d", ticket());
    // A null task is accepted here, since startJob creates one on demand. A task that already has
    // an owner keeps it.
    if (task_ && !task_->owner)
        task_->owner = this;
}

VGLMistralP2PJob::~VGLMistralP2PJob() {
    RANGING_LOG(kP2P, "DBG", "[%s] (%llu) VGLMistralP2PJob destructor. Ticket Id: %d", ticket());
    reportJobStatus(5, 6, ticket());
    // Set before the task is invalidated, so that a taskInvalidated call arriving during teardown
    // returns without touching task_.
    ignoringSignals_ = true;
    if (task_) {
        task_->owner = nullptr;
        scheduler_->invalidateTask(task_);
        task_ = nullptr;
    }
    triggerStored_ = false;
}

// Needs a non-null task_. Both start paths call it with the lock held and before runTask, so the
// template carries this trigger's address when the task is run.
void VGLMistralP2PJob::setBaseAddress(uint64_t address) {
    RANGING_LOG(kP2P, "", "[%s] (%llu) P2P: setting base addr to: 0x%llx",
                static_cast<unsigned long long>(address));
    std::memcpy(task_->commandTemplate + 56, &address, 8);
}

SNXStatus VGLMistralP2PJob::startJob(const uint8_t* trigger) {
    LockGuard guard(&lock_);
    using namespace ranging_trigger;
    RANGING_LOG(kP2P, "DBG", "[%s] (%llu) VGLMistralP2PJob startJob");
    const uint16_t triggerTicket = SNX_read<uint16_t>(trigger, kTicket);
    if (trigger[kTimebase] != 1) {
        RANGING_LOG(kP2P, "ERR",
                    "[%s] (%llu) VGLMistralP2PJob trigger command timebase must be Mistral");
        return kSNXErrorGeneral;
    }
    // active_ is set by the chip's command response, not by runTask, so a repeated trigger is
    // absorbed here once the session has been confirmed.
    if (active_)
        return kSNXSuccess;
    // The task may be absent because none was passed at construction or because taskInvalidated
    // dropped it.
    if (!task_) {
        task_ = scheduler_->initTask(request_);
        if (!task_) {
            RANGING_LOG(kP2P, "ERR", "[%s] (%llu) Failed to init task for ticket id: %d",
                        triggerTicket);
            return kSNXErrorGeneral;
        }
        if (!task_->owner)
            task_->owner = this;
    }
    // Nothing is scheduled and no status is reported yet: handleBluetoothConnectionEvent does both
    // later. A newer trigger of this sort replaces the stored one.
    if (trigger[kOnConnectionEvent]) {
        std::memcpy(trigger_, trigger, sizeof trigger_);
        triggerStored_ = true;
        return kSNXSuccess;
    }
    setBaseAddress(SNX_read<uint64_t>(trigger, kBaseAddress));
    uint64_t now = 0, start = 0;
    uint32_t uncertainty = 0;
    // A start that cannot be placed on the chip's clock is refused, as a start at chip time 0
    // would range at once or never.
    if (!owner_ || !owner_->convertTime(3, 1, SNX_get_current_timestamp(), &now)) {
        RANGING_LOG(kP2P, "ERR", "[%s] (%llu) VGLMistralP2PJob: Failed to convert time.");
        reportHostRecord(RangingRecord(RangingRecordCode(9, 13), triggerTicket));
        return kSNXErrorGeneral;
    }
    // The trigger's start is an offset in µs from now, not an absolute time, hence the sum of
    // converted time and ticks.
    start = now + RangingUsToChipTicks(static_cast<int64_t>(SNX_read<uint64_t>(trigger, kStartUs)));
    uncertainty = SNX_read<uint32_t>(trigger, kUncertainty);
    const SNXStatus status = scheduler_->runTask(task_, start, uncertainty);
    if (!status)
        reportJobStatus(1, 0, triggerTicket);
    return status;
}

bool VGLMistralP2PJob::requiresBluetoothConnectionEventTrigger() {
    LockGuard guard(&lock_);
    return triggerStored_ && trigger_[ranging_trigger::kOnConnectionEvent];
}

void VGLMistralP2PJob::handleBluetoothConnectionEvent(const uint8_t* event) {
    LockGuard guard(&lock_);
    using namespace ranging_trigger;
    // The stored trigger is not cleared by a start, so the task-state test is what stops later
    // connection events from running the task again. It also means that an event which fails below
    // can be followed by another attempt while the task still waits.
    if (!triggerStored_ || !trigger_[kOnConnectionEvent] || !task_ ||
        scheduler_->taskState(task_) != kTaskWaitingTrigger)
        return;
    const uint64_t startUs = SNX_read<uint64_t>(trigger_, kStartUs);
    const uint16_t counter = SNX_read<uint16_t>(event, 7);
    const uint64_t future =
        RangingFutureConnectionEvent(counter, startUs, SNX_read<uint32_t>(trigger_, kIntervalMs));
    // The counter is not wrapped: at counter 65530, a start 300000 µs away with a 30 ms interval
    // gives 65540, which is reported to the host and not started.
    if (future > 0xFFFF) {
        RANGING_LOG(kP2P, "ERR", "[%s] (%llu) Offset too long. Results in invalid EC: %lld",
                    static_cast<long long>(future));
        reportHostRecord(RangingRecord(RangingRecordCode(9, 14), ticket(), future));
        return;
    }
    RANGING_LOG(kP2P, "", "[%s] (%llu) Future EC: %hu. Start in %lld ms",
                static_cast<uint16_t>(future), static_cast<long long>(startUs / 1000));
    const uint64_t eventUs =
        BluetoothTimeUs(SNX_read<uint32_t>(event, 2), SNX_read<uint16_t>(event));
    uint64_t chip;
    if (!owner_ || !owner_->convertTime(2, 1, eventUs, &chip)) {
        RANGING_LOG(kP2P, "ERR", "[%s] (%llu) VGLMistralP2PJob: Failed to convert time #EC.");
        reportHostRecord(RangingRecord(RangingRecordCode(9, 13), ticket()));
        return;
    }
    // Tells the host the ticket and the expected event counter. It is sent ahead of runTask, so
    // the host receives it even when the run is then refused.
    uint8_t data[5] = {1};
    const uint16_t own = ticket(), ec = static_cast<uint16_t>(future);
    std::memcpy(data + 1, &own, 2);
    std::memcpy(data + 3, &ec, 2);
    notify(237, data, sizeof data, SNX_get_current_timestamp());
    setBaseAddress(SNX_read<uint64_t>(trigger_, kBaseAddress));
    const uint32_t uncertainty = SNX_read<uint32_t>(trigger_, kUncertainty);
    // The start is moved earlier by half the uncertainty: 50000 µs with 3000 gives 48500. The
    // arithmetic is signed because a start of 0 with 3000 gives -1500, a point before the event.
    const int64_t offsetUs = static_cast<int64_t>(startUs) - uncertainty / 2;
    const uint64_t start = chip + RangingUsToChipTicks(offsetUs);
    // This handler returns nothing, so a refused run reaches the host as a record, whereas
    // startJob returns the status.
    if (scheduler_->runTask(task_, start, uncertainty)) {
        RANGING_LOG(kP2P, "ERR", "[%s] (%llu) Failed to runTask for ticket id: %d", ticket());
        reportHostRecord(RangingRecord(RangingRecordCode(9, 6), ticket()));
        return;
    }
    reportJobStatus(1, 0, SNX_read<uint16_t>(trigger_, kTicket));
}

SNXStatus VGLMistralP2PJob::stopJob() {
    LockGuard guard(&lock_);
    // Cleared before the task check, so a stop also cancels a pending connection-event start when
    // there is no task.
    triggerStored_ = false;
    RANGING_LOG(kP2P, "DBG", "[%s] (%llu) VGLMistralP2PJob stop job. Ticket Id: %d", ticket());
    if (!task_) {
        RANGING_LOG(kP2P, "ERR", "[%s] (%llu) stopJob called, but no task exists.");
        return kSNXErrorNoService;
    }
    const SNXStatus status = scheduler_->suspendTask(task_);
    if (!status)
        reportJobStatus(2, 0, ticket());
    return status;
}

SNXStatus VGLMistralP2PJob::handleRangeResult(uint8_t* record) {
    LockGuard guard(&lock_);
    SNXStatus answer = kSNXSuccess;
    if (record[range_result::kKind] > 1) {
        RANGING_LOG(kP2P, "ERR", "[%s] (%llu) Range Result Event Error: 0x%x",
                    record[range_result::kKind]);
        answer = kSNXErrorGeneral;
    } else {
        const uint16_t status = SNX_read<uint16_t>(record, range_result::kStatus);
        // A yielded or missed cycle is logged but still answered with success, as the session goes
        // on; other non-zero statuses give an error.
        if (status == kRangingYielding) {
            RANGING_LOG(kP2P, "DBG", "[%s] (%llu) Yielding (Skipping cycle) Ticket: %u", ticket());
        } else if (status == kRangingMissedCycle) {
            RANGING_LOG(kP2P, "DBG", "[%s] (%llu) Missed ranging cycle");
        } else if (status) {
            RANGING_LOG(kP2P, "ERR", "[%s] (%llu) Range Result Event Error: 0x%x", status);
            answer = kSNXErrorGeneral;
        }
    }
    // Failed results are forwarded too, so the host sees every record whatever the answer to the
    // caller.
    forwardRangeResult(record);
    return answer;
}

SNXStatus VGLMistralP2PJob::handleRangingComplete(const uint8_t* image) {
    // Copied out of the image so that the cleanup can run after the lock is released;
    // taskInvalidated takes the same lock.
    uint16_t session;
    {
        LockGuard guard(&lock_);
        active_ = false;
        triggerStored_ = false;
        const uint16_t reason = SNX_read<uint16_t>(image, message_image::kReason);
        session = SNX_read<uint16_t>(image, message_image::kSession);
        if (reason == kRangingSessionCompleted) {
            RANGING_LOG(kP2P, "", "[%s] (%llu) P2P ErrorSessionCompleted. Ticket %d", ticket());
            reportJobStatus(4, 3, ticket());
        } else if (reason == kRangingSyncTimeout) {
            RANGING_LOG(kP2P, "", "[%s] (%llu) P2P ErrorSessionSyncTimeout. Ticket %d", ticket());
            reportJobStatus(4, 4, ticket());
        } else {
            // Reasons other than these two reach the host as reason 0; the chip's number appears
            // in the log alone.
            RANGING_LOG(kP2P, "", "[%s] (%llu) P2P MistralFWErrorCode %d for ticket %d", reason,
                        ticket());
            reportJobStatus(4, 0, ticket());
        }
    }
    return scheduler_->cleanupCompletedTask(session);
}

SNXStatus VGLMistralP2PJob::handleCommandResponse(const uint8_t* image, uint16_t status) {
    LockGuard guard(&lock_);
    // A response for another session, or one that arrives after the task was dropped, must not
    // change this job's state.
    if (!task_ || task_->id != SNX_read<uint16_t>(image, message_image::kSession))
        return kSNXErrorNoService;
    // The low ten bits of the header select the message: a header of 0x1410 gives 0x010.
    const uint32_t id = SNX_read<uint32_t>(image, message_image::kHeader) & 0x3FF;
    if (id == 0x10 && status == 0) {
        active_ = true;
        reportJobStatus(3, 2, ticket());
        return kSNXSuccess;
    }
    return status ? kSNXErrorGeneral : kSNXSuccess;
}

void VGLMistralP2PJob::taskInvalidated(RangingTask* task) {
    LockGuard guard(&lock_);
    RANGING_LOG(kP2P, "DBG", "[%s] (%llu) UserTriggeredJob task invalidated. Task id: %d",
                task->id);
    if (ignoringSignals_) {
        RANGING_LOG(kP2P, "", "[%s] (%llu) UserTriggeredJob ignoring signals");
        return;
    }
    // Dropping the pointer lets the next startJob ask the scheduler for a fresh task. A signal for
    // a different task leaves the current one in place.
    if (task_ == task) {
        task_->owner = nullptr;
        task_ = nullptr;
    } else {
        RANGING_LOG(kP2P, "ERR", "[%s] (%llu) Signaled task id %d != job's task id %d", task->id,
                    task_ ? task_->id : -1);
    }
}

// Returns false and leaves the heap unchanged when five listeners are already held. Times are
// compared at insertion, so a listener whose time changes afterwards is not moved until the heap
// is reset and filled again.
bool VGLMistralAdvertisementSelector::push(VGLMistralJob* listener) {
    if (count_ == kCapacity)
        return false;
    uint32_t i = count_++;
    heap_[i] = listener;
    // A parent moves down only when it is strictly later than the child.
    while (i && heap_[(i - 1) / 2]->lastAdvertisementTime() > heap_[i]->lastAdvertisementTime()) {
        // Swaps the new listener upwards: pushing times 30, 10, 20 gives 30, then 10 above 30, and
        // 20 stays below 10, so top() returns the listener with 10.
        VGLMistralJob* parent = heap_[(i - 1) / 2];
        heap_[(i - 1) / 2] = heap_[i];
        heap_[i] = parent;
        i = (i - 1) / 2;
    }
    return true;
}
