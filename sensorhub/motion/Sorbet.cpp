/*
 * Detects a sharp horizontal velocity change from fast accelerometer samples and then streams a
 * fixed number of samples per sensor to the host. Host commands move a state machine from idle
 * through enabled and armed to triggered, and a timed-out collection needs a reset before it can
 * be enabled again. Sample callbacks feed delay rings, so a recording opens with data from before
 * the trigger. In parallel, fast samples are paired by time with attitude quaternions, rotated
 * into the inertial frame and integrated over a sliding window. The module class at the end
 * connects this logic to the run loop, the sample histories and the service.
 */
#include "sensorhub/motion/Sorbet.h"

#include <cmath>
#include <cstring>

#include "sensorhub/framework/snx.h"
#include "sensorhub/motion/QVSNXService.h"
#include "sensorhub/motion/QVSensorModules.h"
#include "sensorhub/motion/QVUtilities.h"

namespace {

#define SORBET_LOG(format, ...) QV_log(QV_FMT(format) __VA_OPT__(, ) __VA_ARGS__)

// All five values are sample counts, the timeout included: it is counted in fast accelerometer
// samples, not in time.
constexpr QVSNXSorbet::Configuration kDefaultConfiguration{48960, 6500, 1625, 6500, 96000};
constexpr float kStepSeconds = 0.00125f;          // one 800 Hz sample
constexpr float kGravity = 9.80665f;              // m/s² per g
constexpr float kWindowVelocity = 2.941995f;      // m/s of 1 g over 0.3 s
constexpr float kUncoupledVelocity = 0.8825986f;  // 0.3 g over 0.3 s
// 240 steps of 1.25 ms make the 0.3 s over which the two velocity constants above are defined, so
// these values have to change together.
constexpr int kVelocityWindow = 240;
constexpr uint64_t kPairing = 50000;     // µs between a sample and its attitude
constexpr uint64_t kRetrigger = 900001;  // µs
constexpr uint64_t kGap = 4375;          // µs: 3.5 periods
constexpr uint64_t kGapFill = 3125;      // µs: 2.5 periods

// The values are part of the command format. 6 has no entry and ends in the default branch of
// handleCommand.
enum SubCommand : uint32_t {
    kReset = 0,
    kSendState = 1,
    kEnable = 2,
    kConfigure = 3,
    kArm = 4,
    kSimulate = 5,
    kThresholds = 7,
    kFastRate = 8,
};

constexpr uint32_t kPropertyRate = 4;   // Hz
constexpr uint32_t kPropertyRange = 6;  // g

}  // namespace

QVSNXSorbet::QVSNXSorbet(QVSorbetHost* host) : host_(host) {
    setDefaultConfiguration();
}

// Changes config_ alone. The running countdown in remaining_ takes over the new values only on a
// reset or when the trigger is armed.
void QVSNXSorbet::setDefaultConfiguration() {
    config_ = kDefaultConfiguration;
    SORBET_LOG(
        "QVSNXSorbet set default configuration, fast accel (%d), accel (%d), pressure (%d), "
        "DM6 (%d), timeout %d",
        static_cast<int>(config_.fastAccel), static_cast<int>(config_.accel),
        static_cast<int>(config_.pressure), static_cast<int>(config_.deviceMotion),
        static_cast<int>(config_.timeout));
}

// Fills in the report class, so callers set just the kind and the payload. A sleeping host is
// asked to wake before the report goes out, or after it when wakeAfter is set, as device-motion
// batches do.
void QVSNXSorbet::send(QVSorbetReport& report, uint64_t timestamp, bool wakeAfter) {
    report.reportClass = QVSorbetReport::kClass;
    if (!wakeAfter && !host_->hostAwake())
        host_->requestHostWake(kWakeReason);
    host_->sendReport(report, timestamp);
    if (wakeAfter && !host_->hostAwake())
        host_->requestHostWake(kWakeReason);
}

// Goes straight to the host interface instead of through send, so a state report never asks a
// sleeping host to wake.
void QVSNXSorbet::doCommandSendState() {
    QVSorbetReport report{};
    report.reportClass = QVSorbetReport::kClass;
    report.kind = kQVSorbetState;
    report.state = state_;
    host_->sendReport(report, host_->now());
}

// Accepts any transition; the command handlers check which ones are allowed. state_ must be set
// before the report is built, since the report reads it. A report goes out even when the state
// stays the same, for example on a second simulated trigger.
void QVSNXSorbet::changeState(State next) {
    SORBET_LOG("QVSNXSorbet::changeState from %d to %d", static_cast<int>(state_),
               static_cast<int>(next));
    state_ = next;
    doCommandSendState();
}

// Ends a recording once all four stream countdowns are at zero; the timeout is not part of the
// test. The state stays kTriggered afterwards, so arming again takes a reset and an enable first.
void QVSNXSorbet::finishedCheck() {
    if (!recording() || state_ != kTriggered || remaining_.fastAccel || remaining_.accel ||
        remaining_.pressure || remaining_.deviceMotion)
        return;
    SORBET_LOG("QVSNXSorbet sent streaming finished");
    QVSorbetReport report{};
    report.kind = kQVSorbetFinished;
    report.state = state_;
    const uint64_t now = host_->now();
    std::memcpy(report.body, &now, sizeof now);
    send(report, now);
    simulatedRecording_ = realRecording_ = false;
}

// Five bytes cover the command byte and the 32-bit subcommand at offset 1. Subcommands with
// arguments check for their own length: 25 bytes for five 32-bit counts, 13 for two floats.
void QVSNXSorbet::handleCommand(const uint8_t* command, uint32_t size) {
    if (size < 5 || command[0] != kCommand)
        return;
    const uint32_t sub = SNX_read<uint32_t>(command, 1);
    SORBET_LOG("QVSNXSorbet visitSorbet received message command = %d", static_cast<int>(sub));
    switch (sub) {
    // Allowed in every state. The trigger thresholds and the detector's own queues are kept; when
    // samples resume after a pause of 4375 µs or more, the gap check in onFastAccelerometer resets
    // the detector.
    case kReset:
        SORBET_LOG("QVSNXSorbet::doCommandReset");
        changeState(kIdle);
        host_->enableListeners(false);
        setDefaultConfiguration();
        simulatedRecording_ = realRecording_ = false;
        fastDelay_.clear();
        accelDelay_.clear();
        pressureDelay_.clear();
        motionRing_.clear();
        SORBET_LOG("QVSNXSorbet resetting collection counters");
        // Has to follow setDefaultConfiguration, or the countdown would start from the previous
        // configuration.
        remaining_ = config_;
        return;
    case kSendState:
        doCommandSendState();
        return;
    case kEnable:
        if (state_ != kIdle) {
            SORBET_LOG("QVSNXSorbet::doCommandEnable invalid state to enable service");
            return;
        }
        changeState(kEnabled);
        // These counters are copied into each trigger record, so they count events since the last
        // enable.
        std::memset(counters_, 0, sizeof counters_);
        host_->enableListeners(true);
        return;
    // Accepted between enable and arm only, so a countdown already taken from config_ can't
    // disagree with it.
    case kConfigure: {
        if (state_ != kEnabled) {
            SORBET_LOG(
                "QVSNXSorbet::doCommandConfig invalid state to alter the sorbet "
                "configuration");
            return;
        }
        if (size < 25)
            return;
        Configuration c;
        c.fastAccel = SNX_read<uint32_t>(command, 5);
        c.accel = SNX_read<uint32_t>(command, 9);
        c.pressure = SNX_read<uint32_t>(command, 13);
        c.deviceMotion = SNX_read<uint32_t>(command, 17);
        c.timeout = SNX_read<uint32_t>(command, 21);
        // Both countdowns drop by the same amount for each fast batch, so the smaller one runs out
        // first. With a timeout of 600 and 1000 fast samples, the timeout hits before the stream
        // is complete. The configuration is stored all the same.
        if (c.timeout < c.fastAccel)
            SORBET_LOG("Invalid sorbet configuration- system is guaranteed to timeout");
        config_ = c;
        SORBET_LOG(
            "QVSNXSorbet set new configuration, fast accel (%d), accel (%d), pressure "
            "(%d), DM (%d) timeout %d",
            static_cast<int>(c.fastAccel), static_cast<int>(c.accel), static_cast<int>(c.pressure),
            static_cast<int>(c.deviceMotion), static_cast<int>(c.timeout));
        return;
    }
    case kArm:
        if (state_ != kEnabled) {
            SORBET_LOG("QVSNXSorbet::doCommandArmTrigger invalid state to arm the trigger");
            return;
        }
        // Arming takes a fresh copy of the configuration, which record and onDeviceMotion then
        // count down.
        remaining_ = config_;
        SORBET_LOG(
            "QVSNXSorbet armed with sample counts, fast accel (%d), accel (%d), pressure "
            "(%d), device motion (%d), timeout %d",
            static_cast<int>(remaining_.fastAccel), static_cast<int>(remaining_.accel),
            static_cast<int>(remaining_.pressure), static_cast<int>(remaining_.deviceMotion),
            static_cast<int>(remaining_.timeout));
        changeState(kArmed);
        return;
    case kSimulate: {
        if (state_ != kArmed && state_ != kTriggered) {
            SORBET_LOG(
                "QVSNXSorbet::doCommandSimulateTrigger invalid state to simulate a "
                "trigger event");
            return;
        }
        SORBET_LOG("QVSNXSorbet::doCommandSimulateTrigger simulating a trigger");
        changeState(kTriggered);
        // Kept apart from realRecording_, which alone holds back real trigger reports, so a real
        // trigger can still be reported during a simulated recording.
        simulatedRecording_ = true;
        const uint64_t now = host_->now();
        SORBET_LOG("QVSNXSorbet got a simulated trigger %llu\n",
                   static_cast<unsigned long long>(now));
        // Value initialization leaves the path, norms and decelerations at zero, as nothing was
        // measured.
        QVSorbetTriggerRecord simulated{};
        simulated.time = now;
        simulated.coupledThreshold = coupledThreshold_;
        simulated.uncoupledThreshold = uncoupledThreshold_;
        simulated.simulated = 1;
        QVSorbetReport report{};
        report.kind = kQVSorbetTrigger;
        report.state = kTriggered;
        std::memcpy(report.body, &simulated, sizeof simulated);
        send(report, now);
        // With all counts already at zero no sample handler would reach this check, because each
        // one skips a stream that has nothing remaining. The finished report then follows the
        // trigger at once.
        finishedCheck();
        return;
    }
    // Valid in any state and used from the next tested sample on. Both are in g: the coupled one
    // is an average over 0.3 s, so 0.5 asks for a velocity change of about 1.47 m/s, and the
    // uncoupled one is compared with a single sample's largest axis.
    case kThresholds:
        if (size < 13)
            return;
        coupledThreshold_ = SNX_read<float>(command, 5);
        uncoupledThreshold_ = SNX_read<float>(command, 9);
        SORBET_LOG("[Sorbet] Changing fAvgHorizontalDecelThresholdCoupled to %f\n",
                   static_cast<double>(coupledThreshold_));
        SORBET_LOG("[Sorbet] Changing fImpactThreshUncoupled to %f\n",
                   static_cast<double>(uncoupledThreshold_));
        return;
    // A property is written only if it can't be read or differs from the wanted value.
    case kFastRate: {
        uint32_t value = 0;
        if (!host_->getFastAccelProperty(kPropertyRate, &value) || value != 400)
            host_->setFastAccelProperty(kPropertyRate, 400);
        if (!host_->getFastAccelProperty(kPropertyRange, &value) || value != 32)
            host_->setFastAccelProperty(kPropertyRange, 32);
        return;
    }
    default:
        SORBET_LOG("QVSNXSorbet ignoring invalid command");
        return;
    }
}

// Sends the oldest ring entries first and only then pushes the new samples, which is what delays
// the stream by the ring's length. For a full ring to send each sample once, count must equal
// batch, as it does in the module's callbacks. With 5 remaining and a batch of 8, at most 5
// entries go out.
template <typename T, int N>
void QVSNXSorbet::record(QVSorbetRing<T, N>& ring, uint32_t& remaining, uint8_t kind, int batch,
                         const T* samples, int count, bool fast) {
    if (recording() && remaining != 0) {
        // Only entries the ring holds go out: before the first samples it has nothing to send.
        uint32_t n = remaining < static_cast<uint32_t>(batch) ? remaining : batch;
        if (n > static_cast<uint32_t>(ring.count))
            n = static_cast<uint32_t>(ring.count);
        QVSorbetReport report{};
        report.kind = kind;
        report.state = state_;
        report.count = n;
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(report.body + i * sizeof(T), &ring.at(static_cast<int>(i)), sizeof(T));
        // A full ring moves its head as the batch goes in; one still filling would send the same
        // oldest entries again, so what it sent leaves it and its delay stays as it was.
        if (!ring.full())
            for (uint32_t i = 0; i < n; ++i)
                ring.pop();
        // remaining refers to a field of remaining_, so finishedCheck below already sees the
        // lowered count.
        remaining -= n;
        if (fast) {
            // Only the fast stream drives the timeout. Starting from 10 with batches of 8, the
            // first leaves 2 and the second times out; a batch that brings it to exactly 0 does
            // not. The batch in hand is still sent after the timeout report, and finishedCheck
            // then does nothing because the state is no longer kTriggered.
            if (remaining_.timeout < n) {
                remaining_.timeout = 0;
                SORBET_LOG("QVSNXSorbet timed out!- must be reset for future use");
                changeState(kTimedOut);
                host_->enableListeners(false);
                simulatedRecording_ = realRecording_ = false;
                SORBET_LOG("Sorbet snx job timed out- aborting the collection");
                QVSorbetReport timedOut{};
                timedOut.kind = kQVSorbetTimedOut;
                send(timedOut, host_->now());
            } else {
                remaining_.timeout -= n;
            }
        }
        send(report, host_->now());
        finishedCheck();
    }
    for (int i = 0; i < count; ++i)
        ring.push(samples[i]);
}

void QVSNXSorbet::onAccelerometer(const QVSorbetAccelSample* samples, int count) {
    record(accelDelay_, remaining_.accel, kQVSorbetAccel, kAccelBatch, samples, count, false);
}

void QVSNXSorbet::onPressure(const QVSorbetPressureSample* samples, int count) {
    record(pressureDelay_, remaining_.pressure, kQVSorbetPressure, kPressureBatch, samples, count,
           false);
}

// Each record goes to two places: motionRing_ holds it for the recording, motionQueue_ for pairing
// with fast samples. Pairing itself runs when the next fast sample arrives, not here.
void QVSNXSorbet::onDeviceMotion(const uint8_t* sample, uint32_t size) {
    if (size < 56)
        return;
    QVSorbetMotionRecord r;
    std::memcpy(r.q, sample, sizeof r.q);
    std::memcpy(r.v, sample + 16, sizeof r.v);
    r.time = SNX_read<uint64_t>(sample, 48);
    motionRing_.push(r);
    // A full queue means attitudes are not being used up by fast samples. The detector starts
    // over, and this record stays out of the queue but remains in the ring.
    if (motionQueue_.full()) {
        ++counters_[kMotionOverflows];
        SORBET_LOG("[Sorbet] %u DM queue full, reset; DM time: %llu",
                   static_cast<unsigned>(counters_[kMotionOverflows]),
                   static_cast<unsigned long long>(r.time));
        resetDetector();
    } else {
        motionQueue_.push(r);
    }
    // The minimum of 5 must not be less than kMotionBatch, because n entries are popped below
    // without another check. Popping them means each record is sent once.
    if (recording() && motionRing_.count >= 5 && remaining_.deviceMotion != 0) {
        const uint32_t n =
            remaining_.deviceMotion < kMotionBatch ? remaining_.deviceMotion : kMotionBatch;
        QVSorbetReport report{};
        report.kind = kQVSorbetDeviceMotion;
        report.state = state_;
        report.count = n;
        for (uint32_t i = 0; i < n; ++i) {
            std::memcpy(report.body + i * sizeof r, &motionRing_.at(0), sizeof r);
            motionRing_.pop();
        }
        remaining_.deviceMotion -= n;
        send(report, host_->now(), true);
        finishedCheck();
    }
}

// Needed wherever the sample sequence breaks. velocity_ is a running sum over entries of
// inertial_, so the two must be cleared together or later subtractions would remove steps that
// were never added. The retrigger time and previous_ are kept.
void QVSNXSorbet::resetDetector() {
    ++counters_[kResets];
    warmedUp_ = false;
    inertial_.clear();
    velocity_ = {0, 0, 0};
    velocityChange_.clear();
    accelQueue_.clear();
    motionQueue_.clear();
}

// Takes one sample with its attitude, updates the velocity window and decides whether the stored
// history amounts to a trigger. It must see samples in time order and one per step, since each
// adds a fixed 1.25 ms of acceleration.
bool QVSNXSorbet::triggerTest(const QVSorbetAccelSample& a, const QVSorbetMotionRecord& d) {
    float q[4] = {d.q[0], d.q[1], d.q[2], d.q[3]};
    const float norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion is left as it is, which avoids a division by zero; the rotation below then
    // returns the sample unchanged.
    if (norm > 0)
        for (float& c : q)
            c /= norm;
    // v' = v + 2w(u × v) + 2u × (u × v), u the vector part.
    const float ux = q[0], uy = q[1], uz = q[2], w = q[3];
    const float cx = uy * a.z - uz * a.y, cy = uz * a.x - ux * a.z, cz = ux * a.y - uy * a.x;
    const Vector inertial{a.x + 2 * (w * cx + uy * cz - uz * cy),
                          a.y + 2 * (w * cy + uz * cx - ux * cz),
                          a.z + 2 * (w * cz + ux * cy - uy * cx)};
    inertial_.push(inertial);

    constexpr float toVelocity = kStepSeconds * kGravity;
    const Vector step{inertial.x * toVelocity, inertial.y * toVelocity, inertial.z * toVelocity};
    if (velocityChange_.count > 0)
        velocity_ = {velocity_.x + step.x, velocity_.y + step.y, velocity_.z + step.z};
    else
        velocity_ = step;
    // Slides the window: once 240 samples are stored, each new step is matched by removing the one
    // 240 entries from the end, counting the sample just pushed. With 240 stored that is entry 0,
    // with 300 it is entry 60.
    if (inertial_.count >= kVelocityWindow) {
        const Vector& old = inertial_.at(inertial_.count - kVelocityWindow);
        velocity_.x -= old.x * toVelocity;
        velocity_.y -= old.y * toVelocity;
    }
    // Vertical velocity is dropped, so only horizontal change counts. The peak test below still
    // looks at all three axes.
    velocity_.z = 0;
    velocityChange_.push(std::sqrt(velocity_.x * velocity_.x + velocity_.y * velocity_.y));
    // Stays set until resetDetector; until both rings are full there is not enough history for a
    // decision.
    if (!warmedUp_ && inertial_.full() && velocityChange_.full())
        warmedUp_ = true;

    // This return comes after the updates above, so the window stays current during the 0.9 s hold
    // after a trigger.
    if (a.time < lastTrigger_ + kRetrigger || !warmedUp_)
        return false;
    // The peak is taken from the oldest stored sample, while the velocity maximum covers the whole
    // velocity ring. An impact is therefore judged only once it has aged to the far end of the
    // ring and the velocity change after it is known.
    const Vector& oldest = inertial_.at(0);
    const float normInf =
        std::fmax(std::fabs(oldest.x), std::fmax(std::fabs(oldest.y), std::fabs(oldest.z)));
    float dVmax = 0;
    for (int i = 0; i < velocityChange_.count; ++i)
        dVmax = std::fmax(dVmax, velocityChange_.at(i));
    // Converts back to an average in g: 1.5 m/s over the window gives about 0.51.
    const float deceleration = dVmax / kWindowVelocity;
    trigger_.coupledNorm = trigger_.uncoupledNorm = normInf;
    trigger_.coupledDeceleration = trigger_.uncoupledDeceleration = deceleration;
    const bool coupled = dVmax >= coupledThreshold_ * kWindowVelocity;
    if (coupled)
        SORBET_LOG("[Sorbet] trigger:coupled norm inf %f, dV_max %f", static_cast<double>(normInf),
                   static_cast<double>(dVmax));
    // A smaller velocity change is enough when the peak is high. For an oldest sample of (3, -7,
    // 2) g the peak is 7, and it counts only if the change also reaches 0.88 m/s.
    const bool uncoupled = dVmax >= kUncoupledVelocity && normInf >= uncoupledThreshold_;
    if (uncoupled)
        SORBET_LOG("[Sorbet] trigger:uncoupled norm inf %f, dV_max %f",
                   static_cast<double>(normInf), static_cast<double>(dVmax));
    if (!coupled && !uncoupled)
        return false;
    // Bit 0 stands for coupled and bit 1 for uncoupled, so 3 means both conditions held.
    trigger_.path = (coupled ? 1u : 0u) | (uncoupled ? 2u : 0u);
    lastTrigger_ = a.time;
    trigger_.inertial[0] = inertial.x;
    trigger_.inertial[1] = inertial.y;
    trigger_.inertial[2] = inertial.z;
    trigger_.received[0] = a.x;
    trigger_.received[1] = a.y;
    trigger_.received[2] = a.z;
    trigger_.bodyToInertial[0] = -q[0];
    trigger_.bodyToInertial[1] = -q[1];
    trigger_.bodyToInertial[2] = -q[2];
    trigger_.bodyToInertial[3] = q[3];
    trigger_.coupledThreshold = coupledThreshold_;
    trigger_.uncoupledThreshold = uncoupledThreshold_;
    SORBET_LOG(
        "[Sorbet] max delta velocity %f, inertial accel (%f, %f, %f), rawClampedAccels (%f, "
        "%f, %f), q_b2i (%f, %f, %f, %f)",
        static_cast<double>(dVmax), static_cast<double>(inertial.x),
        static_cast<double>(inertial.y), static_cast<double>(inertial.z), static_cast<double>(a.x),
        static_cast<double>(a.y), static_cast<double>(a.z), static_cast<double>(-q[0]),
        static_cast<double>(-q[1]), static_cast<double>(-q[2]), static_cast<double>(q[3]));
    return true;
}

// Works through the queued fast samples in order, giving each the attitude nearest in time, and
// returns true if any of them triggered. It stops when either queue is empty or the sample must
// wait for a later attitude.
bool QVSNXSorbet::alignAccelDM() {
    bool triggered = false;
    while (accelQueue_.count > 0 && motionQueue_.count > 0) {
        // A copy, because the sample is popped while still in use; d refers into the queue and
        // must not be used after a pop or reset.
        const QVSorbetAccelSample a = accelQueue_.at(0);
        const QVSorbetMotionRecord& d = motionQueue_.at(0);
        // The times are unsigned, so the margin is added to one side instead of subtracting, which
        // could wrap. A sample more than 50 ms older than the first attitude can't be paired, and
        // skipping it breaks the integration, hence the reset. That empties both queues and ends
        // the loop.
        if (a.time + kPairing < d.time) {
            accelQueue_.pop();
            ++counters_[kOldAccel];
            SORBET_LOG("[Sorbet] %u old accel %llu vs DM %llu, discarding",
                       static_cast<unsigned>(counters_[kOldAccel]),
                       static_cast<unsigned long long>(a.time),
                       static_cast<unsigned long long>(d.time));
            resetDetector();
            continue;
        }
        // An outdated attitude costs no sample, so it is dropped without a reset and the next one
        // is tried.
        if (d.time + kPairing < a.time) {
            ++counters_[kOldMotion];
            SORBET_LOG("[Sorbet] %u old DM %llu old vs accel %llu, discarding",
                       static_cast<unsigned>(counters_[kOldMotion]),
                       static_cast<unsigned long long>(d.time),
                       static_cast<unsigned long long>(a.time));
            motionQueue_.pop();
            continue;
        }
        if (motionQueue_.at(motionQueue_.count - 1).time < a.time)
            break;  // wait for the attitude that follows the sample
        // No earlier attitude is queued, and the check above has shown this one to be within 50
        // ms. It stays in the queue, as following samples may need it too.
        if (d.time >= a.time) {
            triggered |= triggerTest(a, d);
            accelQueue_.pop();
            continue;
        }
        // Finds the first attitude at or after the sample; the wait check guarantees there is one.
        // Older ones are dropped until the last one before the sample is at index 0. For attitudes
        // at 100, 110, 120 and 130 and a sample at 125, after is 3, two are dropped, and 120 and
        // 130 remain.
        int after = 0;
        while (motionQueue_.at(after).time < a.time)
            ++after;
        for (int drop = after - 1; drop > 0; --drop)
            motionQueue_.pop();
        const QVSorbetMotionRecord& before = motionQueue_.at(0);
        const QVSorbetMotionRecord& next = motionQueue_.at(1);
        const uint64_t toBefore = a.time - before.time;
        const uint64_t toAfter = next.time - a.time;
        if (toBefore > kPairing && toAfter > kPairing) {
            ++counters_[kUnpairedSamples];
            SORBET_LOG("[Sorbet] %u old dT idx %u, dist_before %llu, dist_after %llu",
                       static_cast<unsigned>(counters_[kUnpairedSamples]),
                       static_cast<unsigned>(after), static_cast<unsigned long long>(toBefore),
                       static_cast<unsigned long long>(toAfter));
            continue;
        }
        // The nearer attitude wins and a tie goes to the later one. Using |= keeps triggerTest
        // running after a hit, so no step is missing from the velocity sum.
        triggered |= triggerTest(a, toAfter <= toBefore ? next : before);
        accelQueue_.pop();
    }
    return triggered;
}

void QVSNXSorbet::runAligned(const QVSorbetAccelSample& s, bool* triggered) {
    accelQueue_.push(s);
    *triggered = alignAccelDM();
}

// Recording comes before detection, so the batch that causes a trigger goes into the delay ring
// first and sending starts with the next batch.
void QVSNXSorbet::onFastAccelerometer(const QVSorbetAccelSample* samples, int count) {
    record(fastDelay_, remaining_.fastAccel, kQVSorbetFastAccel, kFastBatch, samples, count, true);
    for (int i = 0; i < count; ++i) {
        const QVSorbetAccelSample& s = samples[i];
        trigger_.path = 0;
        trigger_.simulated = 0;
        bool triggered = false;
        // A time of 0 marks that no sample has been seen yet, so there is no interval to check.
        if (previous_.time != 0) {
            if (accelQueue_.full()) {
                ++counters_[kAccelOverflows];
                SORBET_LOG("[Sorbet] %u accel queue full; reset",
                           static_cast<unsigned>(counters_[kAccelOverflows]));
                resetDetector();
            }
            // Unsigned: a timestamp that runs backwards wraps to a huge interval and is handled as
            // a gap.
            const uint64_t dt = s.time - previous_.time;
            if (dt >= kGap) {
                ++counters_[kAccelGaps];
                SORBET_LOG("[Sorbet] %u accel gap %llu reset",
                           static_cast<unsigned>(counters_[kAccelGaps]),
                           static_cast<unsigned long long>(dt));
                // The sample after the gap is not queued, but it becomes previous_, so the
                // sequence restarts with the one that follows.
                resetDetector();
            } else {
                // Fills a short hole with a repeat of the previous sample halfway through, so the
                // fixed-step integration loses less time. At 3750 µs the repeat is stamped 1875 µs
                // after the previous sample. It must be queued before s to keep time order.
                if (dt >= kGapFill) {
                    ++counters_[kAccelGapFills];
                    QVSorbetAccelSample middle = previous_;
                    middle.time = previous_.time + dt / 2;
                    accelQueue_.push(middle);
                }
                runAligned(s, &triggered);
            }
        } else {
            runAligned(s, &triggered);
        }
        previous_ = s;
        trigger_.time = s.time;
        std::memcpy(trigger_.counters, counters_, sizeof counters_);
        // One real trigger report per recording. report.state is read before changeState, so it
        // carries the state in which the trigger was found, and the state report reaches the host
        // interface first.
        if (triggered && !realRecording_) {
            QVSorbetReport report{};
            report.kind = kQVSorbetTrigger;
            report.state = state_;
            std::memcpy(report.body, &trigger_, sizeof trigger_);
            SORBET_LOG("[Sorbet] got a real trigger path %x", static_cast<unsigned>(trigger_.path));
            changeState(kTriggered);
            realRecording_ = true;
            send(report, s.time);
        }
    }
}

QVSorbetModule::QVSorbetModule()
    : sorbet_(this),
      fast_(QV_channel(kQVChannelFastAccelHistory)),
      accel_(QV_channel(kQVChannelAccelHistory)),
      pressure_(QV_channel(kQVChannelPressureHistory)),
      deviceMotion_(QV_channel(kQVChannelDeviceMotionSample)) {
    // The identity attitude until the first device-motion sample.
    const float w = 1;
    // Offset 12 is the fourth float, which triggerTest reads as the scalar part.
    std::memcpy(deviceMotion_.mailbox + 12, &w, sizeof w);
}

// The callbacks receive this as a plain pointer, so the module must stay alive and in place while
// its sources are on the loop. Streams are switched on later, by enableListeners.
void QVSorbetModule::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    fast_.setCallback(onFastAccelerometer, this);
    loop->addSource(&fast_.event);
    accel_.setCallback(onAccelerometer, this);
    loop->addSource(&accel_.event);
    pressure_.setCallback(onPressure, this);
    loop->addSource(&pressure_.event);
    deviceMotion_.setCallback(onDeviceMotion, this);
    loop->addSource(&deviceMotion_.event);
}

// Passes the fixed entry size, so command must point to at least that many readable bytes,
// whatever the subcommand uses.
void QVSorbetModule::handleCommand(const uint8_t* command) {
    sorbet_.handleCommand(command, kQVCommandEntrySize);
}

void QVSorbetModule::sendReport(const QVSorbetReport& report, uint64_t timestamp) {
    QV_service_notify(service_->record, &report, sizeof report, 1, timestamp);
}

bool QVSorbetModule::hostAwake() {
    return service_->hostState() == QVSNXService::kHostAwake;
}

void QVSorbetModule::requestHostWake(uint32_t reason) {
    service_->requestHostWake(static_cast<uint8_t>(reason));
}

void QVSorbetModule::enableListeners(bool on) {
    if (on) {
        // Each stream starts from its history's newest sample.
        if (gQVAccelHistory) {
            LockGuard guard(&gQVAccelHistory->channel->lock);
            accelReader_.position = gQVAccelHistory->published;
        }
        if (gQVFastAccelHistory) {
            LockGuard guard(&gQVFastAccelHistory->channel->lock);
            fastReader_.position = gQVFastAccelHistory->published;
        }
        if (gQVPressureHistory) {
            LockGuard guard(&gQVPressureHistory->channel->lock);
            pressureReader_.position = gQVPressureHistory->published;
        }
    }
    // Enabled last, so a callback finds its read position already moved past the backlog.
    fast_.setEnabled(on);
    accel_.setEnabled(on);
    pressure_.setEnabled(on);
    deviceMotion_.setEnabled(on);
}

// Succeeds only if the returned size is still four bytes, so a property of another width is not
// taken for a valid value.
bool QVSorbetModule::getFastAccelProperty(uint32_t id, uint32_t* value) {
    uint32_t size = sizeof *value;
    return service_->accelerometer() &&
           SNX_service_get_property(service_->accelerometer(), id, value, &size, nullptr) ==
               kSNXSuccess &&
           size == sizeof *value;
}

void QVSorbetModule::setFastAccelProperty(uint32_t id, uint32_t value) {
    QV_set_property(service_->accelerometer(), id, value, nullptr);
}

uint64_t QVSorbetModule::now() {
    return SNX_get_current_timestamp();
}

uint32_t QVSorbetModule::onFastAccelerometer(void* argument) {
    auto* self = static_cast<QVSorbetModule*>(argument);
    if (!gQVFastAccelHistory)
        return 0;
    QVFastAccelSample batch[QVSNXSorbet::kFastBatch];
    // One event may cover several batches, so the loop drains the history. A true result is taken
    // to mean that the whole batch was filled.
    while (self->fastReader_.read(*gQVFastAccelHistory, batch, QVSNXSorbet::kFastBatch)) {
        QVSorbetAccelSample samples[QVSNXSorbet::kFastBatch];
        for (int i = 0; i < QVSNXSorbet::kFastBatch; ++i)
            samples[i] = {batch[i].x, batch[i].y, batch[i].z, batch[i].timestamp};
        self->sorbet_.onFastAccelerometer(samples, QVSNXSorbet::kFastBatch);
    }
    return 0;
}

uint32_t QVSorbetModule::onAccelerometer(void* argument) {
    auto* self = static_cast<QVSorbetModule*>(argument);
    if (!gQVAccelHistory)
        return 0;
    QVAccelSample batch[QVSNXSorbet::kAccelBatch];
    while (self->accelReader_.read(*gQVAccelHistory, batch, QVSNXSorbet::kAccelBatch)) {
        QVSorbetAccelSample samples[QVSNXSorbet::kAccelBatch];
        for (int i = 0; i < QVSNXSorbet::kAccelBatch; ++i)
            samples[i] = {batch[i].x, batch[i].y, batch[i].z, batch[i].timestamp};
        self->sorbet_.onAccelerometer(samples, QVSNXSorbet::kAccelBatch);
    }
    return 0;
}

uint32_t QVSorbetModule::onPressure(void* argument) {
    auto* self = static_cast<QVSorbetModule*>(argument);
    if (!gQVPressureHistory)
        return 0;
    QVPressureSample batch[QVSNXSorbet::kPressureBatch];
    while (self->pressureReader_.read(*gQVPressureHistory, batch, QVSNXSorbet::kPressureBatch)) {
        QVSorbetPressureSample samples[QVSNXSorbet::kPressureBatch];
        for (int i = 0; i < QVSNXSorbet::kPressureBatch; ++i)
            samples[i] = {batch[i].pressure, batch[i].temperature, batch[i].timestamp};
        self->sorbet_.onPressure(samples, QVSNXSorbet::kPressureBatch);
    }
    return 0;
}

uint32_t QVSorbetModule::onDeviceMotion(void* argument) {
    auto* self = static_cast<QVSorbetModule*>(argument);
    // Matches the 56-byte minimum in onDeviceMotion, which ignores anything shorter.
    uint8_t sample[56];
    self->deviceMotion_.read(sample);
    self->sorbet_.onDeviceMotion(sample, sizeof sample);
    return 0;
}
