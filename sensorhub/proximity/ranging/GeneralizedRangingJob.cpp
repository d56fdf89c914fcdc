/*
 * Runs one ranging job whose start is timed by Bluetooth advertisements. startJob only stores a
 * trigger and waits; a sent advertisement for an initiator, or a received one for a responder,
 * then fills the addresses into the task's command and has the scheduler run it at a converted
 * chip time. Command responses, range results and completion events move state_ onward, and a
 * restart passes through stop, completion and waiting again. Entry points take lock_ and some call
 * each other while holding it, so the lock must allow re-entry by its owner.
 */
#include "sensorhub/proximity/ranging/GeneralizedRangingJob.h"

#include <cstring>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"
#include "sensorhub/proximity/ranging/RangingLog.h"
#include "sensorhub/proximity/ranging/RangingStatus.h"
#include "sensorhub/proximity/ranging/TimeConverter.h"

namespace {
constexpr const char* kUnit = "VGLGeneralizedRangingJob";
constexpr uint32_t kResultSessionType = 35;
constexpr uint32_t kSourceAddress = 84;
constexpr uint32_t kDestinationAddress = 92;
constexpr uint8_t kNotAdvertisementTriggered = 4;
constexpr uint16_t kChipBusy = 6;
constexpr uint32_t kSessionDataResponse = 0x28;

// The names must stand in the order of the state values, since s is the index; a value past 4
// reads as Running.
const char* state_name(uint8_t s) {
    static constexpr const char* kNames[] = {"WaitingTrigger", "Starting", "Running", "Stopping",
                                             "Stopped"};
    return s <= 4 ? kNames[s] : "Running";
}
}  // namespace

VGLGeneralizedRangingJob::VGLGeneralizedRangingJob(const uint8_t* request,
                                                   VGLMistralScheduler* scheduler,
                                                   MistralJobOwner* owner, RunLoop* loop)
    : VGLMistralJob(request, scheduler, owner, loop) {
    // A failure here is reported but does not end the job: the advertisement handlers call
    // ensureTask again before they run anything.
    ensureTask();
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] initialized. Tkt %d.", ticket());
}

VGLGeneralizedRangingJob::~VGLGeneralizedRangingJob() {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) [GR] destructor. Ticket Id: %d", ticket());
    reportJobStatus(5, 6, ticket());
    // Set before the task is invalidated, so that a taskInvalidated call during destruction
    // returns without touching the task.
    destroying_ = true;
    if (task_) {
        // The task must not keep a pointer to a job that is going away, so the link is cut before
        // the scheduler is asked to invalidate it.
        task_->owner = nullptr;
        scheduler_->invalidateTask(task_);
        task_ = nullptr;
    }
    ownStored_ = triggerStored_ = false;
}

// Can be called repeatedly: an existing task is kept, and a new one is made only at first use or
// after taskInvalidated has cleared task_. The owner link lets the task lead back to this job.
bool VGLGeneralizedRangingJob::ensureTask() {
    if (task_)
        return true;
    task_ = scheduler_->initTask(request_);
    if (!task_) {
        reportHostRecord(RangingRecord(RangingRecordCode(13, 5), ticket()));
        return false;
    }
    task_->owner = this;
    return true;
}

bool VGLGeneralizedRangingJob::populateAddress(uint32_t offset, uint64_t address) {
    if (!task_) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] fail to populate RngEnbl without task. Tkt: %d",
                    ticket());
        return false;
    }
    // Writes all 8 bytes into the task's command template, so it has to happen before runTask and
    // again for a new task, whose template does not have the address yet.
    std::memcpy(task_->commandTemplate + offset, &address, 8);
    RANGING_LOG(kUnit, "",
                offset == kDestinationAddress
                    ? "[%s] (%llu) [GR] role: %s, dst addr: 0x%llx. Tkt: %d"
                    : "[%s] (%llu) [GR] role: %s, src addr: 0x%llx. Tkt: %d",
                initiator() ? "I" : "R", static_cast<unsigned long long>(address), ticket());
    return true;
}

// Arms the job rather than starting it. The task runs when an advertisement passes gate(), which
// needs both the stored trigger and the state WaitingTrigger.
SNXStatus VGLGeneralizedRangingJob::startJob(const uint8_t* trigger) {
    LockGuard guard(&lock_);
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] startJob. tkt: %d, role: %s", ticket(),
                initiator() ? "I" : "R");
    SNXStatus status = kSNXSuccess;
    // A job already under way has to stop first. If its task was suspended, the restart is
    // finished by handleRangingComplete, which by then finds the new trigger stored below.
    // Otherwise finalizeRestart has already run with the previous trigger, or returned an error if
    // there was none, and the new trigger replaces it here.
    if (state_ == kStarting || state_ == kRunning)
        status = scheduleRestart();
    state_ = kWaitingTrigger;
    std::memcpy(trigger_, trigger, sizeof trigger_);
    triggerStored_ = true;
    return status;
}

SNXStatus VGLGeneralizedRangingJob::stopJob() {
    LockGuard guard(&lock_);
    // Cancels a restart that is waiting for the task to end; otherwise handleRangingComplete would
    // arm the job again after the host asked it to stop.
    restartPending_ = false;
    bool suspended;
    return stopJobInternal(true, &suspended);
}

// A running task is only suspended here, and the stop is complete when its completion event
// arrives. Without a running task no such event is due, so the stop is reported at once if the
// caller wants that. *suspended tells scheduleRestart which of the two happened.
SNXStatus VGLGeneralizedRangingJob::stopJobInternal(bool reportWithoutTask, bool* suspended) {
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] stopJob internal. Tkt: %d", ticket());
    state_ = kStopping;
    *suspended = false;
    if (task_ && scheduler_->taskState(task_) == kTaskRunning) {
        *suspended = true;
        return scheduler_->suspendTask(task_);
    }
    if (reportWithoutTask) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] had no task, so reporting stopped. Tkt: %d",
                    ticket());
        reportJobStatus(2, 0, ticket());
    }
    return kSNXSuccess;
}

// restartPending_ stays set until a later advertisement runs the task or stopJob clears it.
// Meanwhile the stopped and started reports are held back, so the host does not see the restart as
// an end and a new beginning.
SNXStatus VGLGeneralizedRangingJob::scheduleRestart() {
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] scheduling restart. Tkt: %d", ticket());
    restartPending_ = true;
    bool suspended;
    const SNXStatus s = stopJobInternal(false, &suspended);
    // With a suspended task the rest waits for its completion; without one there is nothing to
    // wait for and the job is armed right away.
    return suspended ? s : finalizeRestart();
}

SNXStatus VGLGeneralizedRangingJob::finalizeRestart() {
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] finalize restart. Tkt: %d", ticket());
    if (!triggerStored_) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] restart needed but no trigger command. Tkt: %d",
                    ticket());
        return kSNXErrorGeneral;
    }
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] restarting. Tkt: %d", ticket());
    // startJob copies its argument into trigger_, so passing trigger_ itself would make memcpy
    // work on overlapping memory. The call cannot recurse further, because the state is no longer
    // Starting or Running by now.
    uint8_t trigger[kRangingTriggerSize];
    std::memcpy(trigger, trigger_, sizeof trigger);
    return startJob(trigger);
}

uint64_t VGLGeneralizedRangingJob::lastAdvertisementTime() {
    LockGuard guard(&lock_);
    return lastAdvertisement_;
}

// Whether this job takes an advertisement in its state: the receive gate for a responder, the
// send gate for an initiator.
bool VGLGeneralizedRangingJob::gate(bool sent) {
    const bool verbose = owner_ && owner_->isLogVerbose();
    // An initiator reacts only to advertisements it sent and a responder only to those it
    // received.
    if (sent != initiator())
        return false;
    if (request_[7] == kNotAdvertisementTriggered) {
        if (verbose)
            RANGING_LOG(kUnit, "",
                        sent ? "[%s] (%llu) [GR] ignoring BT Tx: nonAdvTrigger, Tkt: %d"
                             : "[%s] (%llu) [GR] ignoring BT Rx: nonAdvTrigger, Tkt: %d",
                        ticket());
        return false;
    }
    if (!triggerStored_) {
        if (verbose)
            RANGING_LOG(kUnit, "",
                        sent ? "[%s] (%llu) [GR] ignoring BT Tx: no trigger command, Tkt: %d"
                             : "[%s] (%llu) [GR] ignoring BT Rx: no trigger command, Tkt: %d",
                        ticket());
        return false;
    }
    // A responder is let through only while waiting, so advertisements during a run do not start
    // it again. An initiator also passes while running, because handleAdvertisementSent can then
    // schedule a UAP.
    if (state_ == kWaitingTrigger || (sent && state_ == kRunning))
        return true;
    if (verbose)
        RANGING_LOG(kUnit, "",
                    sent ? "[%s] (%llu) [GR] ignoring BT Tx. State: %s"
                         : "[%s] (%llu) [GR] ignoring BT Rx. State: %s",
                    state_name(state_));
    return false;
}

bool VGLGeneralizedRangingJob::requiresBluetoothConnectionEventTrigger() {
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] requiresBluetoothConnectionEventTrigger?");
    return false;
}

void VGLGeneralizedRangingJob::handleBluetoothConnectionEvent(const uint8_t*) {
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] handleBluetoothConnectionEvent");
}

bool VGLGeneralizedRangingJob::wantsAdvertisement(uint32_t kind, uint64_t address,
                                                  const RangingAdvertisementElement& element) {
    LockGuard guard(&lock_);
    const uint8_t type = element.element[0];
    // Types 2, 14 and 19 must equal request_[9] exactly. Any other type counts as 0, so type 5 is
    // taken only by a job whose request_[9] is 0. A zero request_[8] turns all advertisements
    // away.
    const uint8_t known = type == 2 || type == 14 || type == 19 ? type : 0;
    if (!request_[8] || known != request_[9])
        return false;
    if (kind == 1)
        return gate(false);
    // Kinds other than 0 and 1 pass on the type match alone, without a look at role, trigger or
    // state.
    if (kind != 0)
        return true;
    // The running task was set up with the old source address, so a changed own address needs a
    // restart. The new address is kept for the next run, and this advertisement is declined if the
    // restart was accepted.
    if (ownStored_ && own_ != address && task_ && scheduler_->taskState(task_) == kTaskRunning) {
        own_ = address;
        return scheduleRestart() != kSNXSuccess;
    }
    // Stored before the gate and whatever the role: a responder gets false here, yet needs own_ as
    // its source address in handleAdvertisementReceived.
    own_ = address;
    ownStored_ = true;
    return gate(true);
}

void VGLGeneralizedRangingJob::handleAdvertisementSent(const RangingAdvertisementElement& element) {
    LockGuard guard(&lock_);
    const uint64_t now = SNX_get_current_timestamp();
    if (owner_->isLogVerbose())
        RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] handling Tx. Tkt: %d. Last: %llu ms", ticket(),
                    static_cast<unsigned long long>((now - lastAdvertisement_) / 1000));
    // Updated before the gate, so lastAdvertisementTime() also counts advertisements that are then
    // ignored.
    lastAdvertisement_ = now;
    if (!gate(true))
        return;
    // Variants of 5 and above do nothing on a sent advertisement. Variants 1 to 4 schedule a UAP
    // while running, and variant 0 goes on to run the task in either state the gate admits.
    const uint8_t variant = request_[6];
    if (variant >= 5)
        return;
    const uint64_t when = BluetoothTimeUs(element.nativeClock, element.offsetUs);
    if (variant >= 1 && state_ == kRunning) {
        if (!task_) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] no taskRef. Can't schedule UAP. Tkt: %d",
                        ticket());
            return;
        }
        // One UAP at a time: while one is outstanding, this advertisement is passed over. A zero
        // request_[10] switches UAPs off for the job.
        if (uapOutstanding_ || !request_[10])
            return;
        uint64_t chip;
        if (!owner_->convertTime(2, 1, when, &chip)) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Initiator time conversion failed. Tkt: %d",
                        ticket());
            return;
        }
        // The UAP is tied to the running task by its id and placed kStartDelayTicks after the
        // advertisement's chip time. On failure the flag is cleared, so the next advertisement can
        // try again.
        if (!owner_->scheduleGeneralizedUap(request_[220], task_->id, chip + kStartDelayTicks)) {
            uapOutstanding_ = false;
            reportHostRecord(RangingRecord(RangingRecordCode(14, 0), task_->id));
        }
        return;
    }
    if (!ensureTask())
        return;
    // own_ is set by wantsAdvertisement, so no run starts before an own advertisement has been
    // offered there.
    if (!ownStored_ || !populateAddress(kSourceAddress, own_)) {
        RANGING_LOG(
            kUnit, "ERR",
            "[%s] (%llu) [GR] sp _populateSourceAddressInRangeEnableCommand failed. Tkt: %d",
            ticket());
        return;
    }
    uint64_t chip;
    // The start time is the advertisement's, converted to the chip's clock. Without a conversion
    // there is no time to run at; the failure is reported and a later advertisement may succeed.
    if (!owner_->convertTime(2, 1, when, &chip)) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) VGLGeneralizedRangingJob: Failed to convert time. Tkt: %d",
                    ticket());
        reportHostRecord(RangingRecord(RangingRecordCode(9, 13), ticket()));
        return;
    }
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] Running task. Tkt: %d", ticket());
    const SNXStatus s = scheduler_->runTask(task_, chip + kStartDelayTicks, 0);
    if (s)
        reportHostRecord(RangingRecord(RangingRecordCode(13, 6), ticket(), s));
    else if (!restartPending_)
        reportJobStatus(1, 2, ticket());
    restartPending_ = false;
}

// Starts a responder when the advertiser is the one named in the trigger. The result is 0 on every
// path; success shows only in state_ and the reports.
uint32_t VGLGeneralizedRangingJob::handleAdvertisementReceived(
    const RangingAdvertisementElement& element) {
    LockGuard guard(&lock_);
    const uint64_t now = SNX_get_current_timestamp();
    if (owner_->isLogVerbose())
        RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] handling Rx. Tkt: %d. Last: %llu ms", ticket(),
                    static_cast<unsigned long long>((now - lastAdvertisement_) / 1000));
    lastAdvertisement_ = now;
    if (!gate(false))
        return 0;
    // Only 6 of the 8 bytes are filled and the others stay zero, so the address in the trigger
    // must have zeros there too for the comparison to hold.
    uint64_t address = 0;
    std::memcpy(&address, element.address, 6);
    const uint64_t expected = SNX_read<uint64_t>(trigger_, ranging_trigger::kBaseAddress);
    if (address != expected) {
        if (owner_->isLogVerbose())
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] mismatching init addr %llx,%llx.",
                        static_cast<unsigned long long>(address),
                        static_cast<unsigned long long>(expected));
        return 0;
    }
    RangingResponderTiming timing;
    // The task has to exist first, because both addresses are written into its template. Each
    // failure from here on leaves the state at WaitingTrigger, so the next matching advertisement
    // tries again.
    if (!ensureTask()) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] _ensureTaskInitialized failed. Tkt: %d",
                    ticket());
        return 0;
    }
    if (!populateAddress(kDestinationAddress, address)) {
        RANGING_LOG(
            kUnit, "ERR",
            "[%s] (%llu) [GR] _populateDestinationAddressInRangeEnableCommand failed. Tkt: %d",
            ticket());
        return 0;
    }
    if (!ownStored_ || !populateAddress(kSourceAddress, own_)) {
        RANGING_LOG(
            kUnit, "ERR",
            "[%s] (%llu) [GR] rsp _populateSourceAddressInRangeEnableCommand failed. Tkt: %d",
            ticket());
        return 0;
    }
    if (!owner_->computeResponderTiming(&timing, element)) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] failed to get aux info from bt adv. Tkt: %d",
                    ticket());
        return 0;
    }
    // Unlike an initiator, which passes 0, a responder gives the scheduler an uncertainty along
    // with the start time.
    const SNXStatus s = scheduler_->runTask(task_, timing.start, timing.uncertainty);
    if (s) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] Failed to run task. Tkt: %d", ticket());
        reportHostRecord(RangingRecord(RangingRecordCode(13, 6), ticket(), s));
    } else {
        RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] Job starting. bt ch: %d, Tkt: %d",
                    element.report[1], ticket());
        // Starting closes the gate, so further advertisements are ignored until the command
        // response or a completion event moves the state on.
        state_ = kStarting;
        if (!restartPending_)
            reportJobStatus(1, 2, ticket());
    }
    restartPending_ = false;
    return 0;
}

SNXStatus VGLGeneralizedRangingJob::handleCommandResponse(const uint8_t* image, uint16_t status) {
    LockGuard guard(&lock_);
    // The identifier is the low 10 bits of the header: 0x428 and 0x028 both give 0x28.
    const uint32_t id = SNX_read<uint32_t>(image, message_image::kHeader) & 0x3FF;
    // A failed session data update is only logged; it says nothing about the ranging itself, so
    // neither state nor result changes.
    if (id == kSessionDataResponse) {
        if (status)
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] update app pld failed. Err: %x. Tkt: %d",
                        status, ticket());
        return kSNXSuccess;
    }
    if (status == kChipBusy) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) [GR] RngEnbl failed with ErrBusy. Scheduling restart. Tkt: %d",
                    ticket());
        // The refused run is cleaned up before the restart looks at the task's state. The restart
        // then goes on even if the cleanup failed.
        if (scheduler_->cleanupCompletedTask(SNX_read<uint16_t>(image, message_image::kSession)))
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] Failed to cleanup task. Tkt: %d", ticket());
        return scheduleRestart();
    }
    if (status == 0) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] RngEnbl success. State=Running. Tkt: %d",
                    ticket());
        // The chip has accepted the command. For an initiator this opens the UAP path in
        // handleAdvertisementSent.
        state_ = kRunning;
        return kSNXSuccess;
    }
    return kSNXErrorGeneral;
}

SNXStatus VGLGeneralizedRangingJob::handleRangeResult(uint8_t* record) {
    LockGuard guard(&lock_);
    // Results of another session type are refused before they can count as a first result or be
    // forwarded.
    if (record[kResultSessionType] != 22) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) GR meas w/ bad ses type %d. Tkt: %d",
                    record[kResultSessionType], ticket());
        return kSNXErrorGeneral;
    }
    const bool verbose = owner_->isLogVerbose();
    SNXStatus answer = kSNXSuccess;
    const uint16_t status = SNX_read<uint16_t>(record, range_result::kStatus);
    switch (status) {
    case 0:
        // The first good result of a run is reported once. The flag also opens updateSessionData,
        // which refuses data until ranging has delivered something, and handleRangingComplete
        // resets it.
        if (!firstResult_) {
            firstResult_ = true;
            reportJobStatus(3, 1, ticket());
        }
        break;
    case kRangingSyncTimeout:
        if (verbose)
            RANGING_LOG(kUnit, "", "[%s] (%llu) Sync timeout. Ticket: %u", ticket());
        break;
    case kRangingMissedCycle:
        break;
    case kRangingYielding:
        if (verbose)
            RANGING_LOG(kUnit, "", "[%s] (%llu) Yielding (Skipping cycle) Ticket: %u", ticket());
        break;
    case 22:
        if (verbose)
            RANGING_LOG(kUnit, "", "[%s] (%llu) Wrong sync. Ticket: %u", ticket());
        break;
    // The statuses above are expected in normal ranging and keep the answer at success. Any other
    // becomes an error for the caller, but the record is still forwarded below.
    default:
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) RngRslEvt error: 0x%x. Tkt: %d", status, ticket());
        answer = kSNXErrorGeneral;
    }
    forwardRangeResult(record);
    return answer;
}

SNXStatus VGLGeneralizedRangingJob::handleRangingComplete(const uint8_t* image) {
    LockGuard guard(&lock_);
    // Reset for every reason, so the next run reports its first result again and session data is
    // refused until then.
    firstResult_ = false;
    const uint16_t session = SNX_read<uint16_t>(image, message_image::kSession);
    const uint16_t reason = SNX_read<uint16_t>(image, message_image::kReason);
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] RngCmpltEvt. Ses: %d Reason: %x Tkt: %d", session,
                reason, ticket());
    switch (reason) {
    case 13:
    case 20:
    case 22:
    case 23:
        RANGING_LOG(kUnit, "ERR",
                    reason == 13   ? "[%s] (%llu) [GR] Sync timeout. Tkt: %d"
                    : reason == 20 ? "[%s] (%llu) [GR] Sched Conflict. Tkt: %d"
                    : reason == 22 ? "[%s] (%llu) [GR] Wrong sync. Tkt: %d"
                                   : "[%s] (%llu) [GR] Time too close or elapsed. Tkt: %d",
                    ticket());
        // The run ended without a requested stop, so the job goes back to waiting and the next
        // advertisement can start it again. No job status is reported. A pending restart needs no
        // further step here, as the job is already armed.
        state_ = kWaitingTrigger;
        break;
    case 15:
    case 17:
        state_ = kStopped;
        // A stop that is part of a restart is kept from the host.
        if (!restartPending_)
            reportJobStatus(4, 3, ticket());
        break;
    default:
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] RngCmplt unexpected reason 0x%x. Tkt: %d",
                    reason, ticket());
    }
    // The finished session is cleaned up before a restart arms the job again, so the next run does
    // not meet the old one. If the restart goes ahead, its status replaces that of the cleanup.
    SNXStatus answer = scheduler_->cleanupCompletedTask(session);
    if (restartPending_ && state_ == kStopped)
        answer = finalizeRestart();
    return answer;
}

SNXStatus VGLGeneralizedRangingJob::updateSessionData(const uint8_t* payload, uint32_t size) {
    LockGuard guard(&lock_);
    // Byte 2 holds the data length and the data follows from byte 3. With 16 as the largest
    // length, a full payload fills the 19 bytes of copy exactly; a payload too short to have byte
    // 2 counts as length 0.
    const uint8_t length = size > 2 ? payload[2] : 0;
    if (length >= 17) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) payload.len too large. %d", length);
        return kRangingErrorPayloadTooLarge;
    }
    if (!task_ || !firstResult_)
        return kRangingErrorNotRanging;
    // The data the chip gets is what the host sent: a length beyond it is cut to it.
    uint8_t copy[19] = {};
    std::memcpy(copy, payload, size < sizeof copy ? size : sizeof copy);
    // For example 10 bytes that claim a length of 16 are sent with length 7, and 3 bytes that
    // claim 5 with length 0.
    if (size < 3u + length)
        copy[2] = static_cast<uint8_t>(size > 3 ? size - 3 : 0);
    // Stamped before the send and whatever its outcome, so checkFreshness waits a full period
    // before it tries again.
    lastSessionData_ = SNX_get_current_timestamp();
    return owner_->sendSessionData(task_->id, copy);
}

SNXStatus VGLGeneralizedRangingJob::refreshSessionData() {
    LockGuard guard(&lock_);
    if (!task_ || !firstResult_)
        return kRangingErrorNotRanging;
    // Zeroed bytes have length 0, so this sends an update without data, which also renews the time
    // that checkFreshness looks at.
    const uint8_t empty[19] = {};
    return updateSessionData(empty, sizeof empty);
}

void VGLGeneralizedRangingJob::checkFreshness(uint16_t intervalMs) {
    const uint64_t sinceMs = (SNX_get_current_timestamp() - lastSessionData_) / 1000;
    // True once more than 2.5 intervals have passed, written without fractions. For an interval of
    // 200 ms, 500 ms gives 1000 > 1000 and does nothing, while 501 ms gives 1002 and refreshes.
    // Before the first result the refresh is refused and changes nothing. Both callers hold lock_.
    if (sinceMs * 2 > uint64_t{intervalMs} * 5)
        refreshSessionData();
}

SNXStatus VGLGeneralizedRangingJob::handleDataEvent(const uint8_t* image, uint32_t) {
    if (!image)
        return kSNXErrorGeneral;
    LockGuard guard(&lock_);
    // The interval is at byte 43 in this event and at byte 35 in a status event, so the two images
    // are not interchangeable.
    checkFreshness(SNX_read<uint16_t>(image, 43));
    if (owner_->isLogVerbose())
        RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] sf st: %x, poll rx st: %x. addr 0x%llx. ",
                    SNX_read<uint16_t>(image, 20), image[52],
                    static_cast<unsigned long long>(SNX_read<uint64_t>(image, 35)));
    return kSNXSuccess;
}

SNXStatus VGLGeneralizedRangingJob::handleStatusEvent(const uint8_t* image) {
    if (!image)
        return kSNXErrorGeneral;
    LockGuard guard(&lock_);
    checkFreshness(SNX_read<uint16_t>(image, 35));
    return kSNXSuccess;
}

void VGLGeneralizedRangingJob::taskInvalidated(RangingTask* task) {
    LockGuard guard(&lock_);
    RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] Task invalidated. Task id: %d. Tkt: %d", task->id,
                ticket());
    if (destroying_) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] ignoring signals. Tkt: %d", ticket());
        return;
    }
    // Only the job's own task is let go. With task_ null, the next advertisement that passes the
    // gate makes a new one through ensureTask; a different task leaves the job unchanged.
    if (task_ == task) {
        task_->owner = nullptr;
        task_ = nullptr;
    } else {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] Signaled task id %d != job's task id %d",
                    task->id, task_ ? task_->id : -1);
    }
}

// handleAdvertisementSent reads this flag but does not set it on success, so whoever follows the
// UAP has to set it here and clear it when the UAP is done.
void VGLGeneralizedRangingJob::setUapOutstanding(bool outstanding) {
    LockGuard guard(&lock_);
    uapOutstanding_ = outstanding;
}

bool VGLGeneralizedRangingJob::uapOutstanding() {
    LockGuard guard(&lock_);
    return uapOutstanding_;
}

void VGLGeneralizedRangingJob::uapFailed(uint16_t status) {
    LockGuard guard(&lock_);
    // Cleared so that the next sent advertisement may schedule a UAP again; the failure goes to
    // the host and the job's state stays as it is.
    uapOutstanding_ = false;
    reportHostRecord(RangingRecord(14, ticket(), status));
}
