// Performance states: powering the GPU up and down through the Trellis block, and the controller
// that picks a p-state once per control period from the measured load, the temperature and the
// host's limits.

#include <algorithm>
#include <cstdio>

#include "gpu/pstate_control.h"
#include "gpu/raster.h"
#include "gpu/registers.h"
#include "platform/arithmetic.h"

namespace raster {

using namespace abi;

namespace {
// PowerUp stores 1 in the state field while p-state 1 is being requested, and this value once the
// request has completed.
constexpr uint32_t kStateUp = 2;
// The absolute tick at which a mode 1 period moves from the lower to the upper p-state.
constexpr HostField<uint64_t> kSwitchTime{0x1C};
constexpr HostField<uint32_t> kOffTicks{0x18};
// The tick up to which p-state time has been charged. CloseResidency adds the time from here to
// now and moves the mark.
constexpr HostField<uint64_t> kStateStart{0x68};
constexpr HostField<uint32_t> kResidencyWeight{0x250};
// The low 32 bits of the same kind of mark, for the weighted residencies. The unsigned difference
// stays right across a wrap: from 0xFFFFFFF0 to 0x10 is 0x20 ticks.
constexpr HostField<uint32_t> kResidencyTime{0x25C};
constexpr HostField<uint32_t> kResidency{0x260};
// One factor per p-state. Tick multiplies it by the state's residency to estimate energy when the
// estimator is not running.
constexpr HostField<float> kCoefficient{0x190};
// The start of the current control period. Tick advances it by whole periods, and ApplyLevel
// places the switch to the upper p-state relative to it.
constexpr HostField<uint64_t> kPeriodBegin{0x3214};
}  // namespace

// Requests a p-state from the Trellis block. Mode 0 first waits for the previous request to
// finish, mode 1 waits for the new state afterwards, and mode 2 does both. Callers close the
// residency first, because this overwrites the current p-state that the time is charged to.
void Raster::SetPstate(uint32_t state, uint32_t mode, uint32_t limitUs) {
    const RegisterBlock t = windows_[window::kTrellis];
    // A change to or from state 0 has to be waited for after the write, so any mode but 1 and 2
    // aborts there.
    if (mode != 1 && mode != 2 && (power_.Get(power::kCurrentPstate) == 0 || state == 0)) {
        char text[96];
        std::snprintf(text, sizeof(text),
                      "power on/off requested without wait for completion. Target Pstate=%d",
                      state);
        port_.Abort(text);
    }
    if (mode == 0 || mode == 2)
        Poll(t, trellis::kPstate.offset, 0, 0x10, limitUs, "gvfPollTrellisReg");
    const bool preInactive =
        Config32(config::kOffDelayInTens) == 0 && Config32(config::kPreInactive) != 0;
    // The pre-inactive step has to finish before state 0 is requested, so its bit 1 is polled
    // until it reads 0.
    if (state == 0 && preInactive) {
        windows_[window::kPreInactive].Write(window::kPreInactiveControl, 2u);
        Poll(windows_[window::kPreInactive], window::kPreInactiveControl.offset, 0, 2, 1000,
             "GVFHALPreInactivePowerStateChange");
    }
    uint64_t requested;
    {
        // The request time, the closing look at the counters, the register write and the stored
        // p-state form one step that no interrupt can split.
        InterruptsMasked masked(port_);
        requested = Now();
        // The energy so far belongs to the old state, so it is accounted while the stored p-state
        // still names that state. From state 0 there is nothing to account.
        if (estimatorRunning_ && power_.Get(power::kCurrentPstate) != 0)
            AccountEstimator(false);
        // Bit 4 goes out with the request and reads 0 again when it is done: state 3 is written as
        // 0x13, and the poll below waits for the low five bits to read 0x03.
        t.Write(trellis::kPstate, state | 0x10);
        if (Config32(config::kOffDelayInTens) == 0 && windows_[window::kPreInactive].valid())
            windows_[window::kPreInactive].Write(window::kPreInactiveControl, 1u);
        // Noted before interrupts open again: a recovery that preempts this thread must not read
        // the old state, take a GPU that is going off for powered and read its registers.
        power_.Set(power::kCurrentPstate, state);
    }
    status_.Set(status::kCurrentPstate, state);
    control_.Set(control::kPstateChanged, 1u);
    if (mode == 1 || mode == 2)
        Poll(t, trellis::kPstate.offset, state, 0x1F, limitUs, "gvfPollTrellisRegIgnoreRecovery",
             true);
    // Taking the counters afresh leaves what they moved during the wait out of both states' energy
    // and out of the utilisation totals.
    if (state != 0 && estimatorRunning_) {
        InterruptsMasked masked(port_);
        AccountEstimator(true);
    }
    power_.Set(power::kChangeRequested, requested);
    power_.Set(power::kChangeCompleted, Now());
    if (state != 0 && estimatorRunning_)
        Estimator(2);
}

// The estimator's two totals and the current p-state's energy grow by what their counters moved
// since the last look; with `baseline` the counters' values are only taken. Interrupts masked.
void Raster::AccountEstimator(bool baseline) {
    // Element 0 is powered ticks and element 1 cycles of work, the order in which UtilisationCap
    // divides them. The GPU's registers are read here, so the GPU has to be powered.
    const uint64_t raw[2] = {gpu_.Read(gpu::kPoweredTicks), gpu_.Read(gpu::kWorkCycles)};
    const uint32_t energy = windows_[window::kTrellis].Read(trellis::kEnergy);
    if (!baseline) {
        for (uint32_t k = 0; k < 2; k++)
            capTotals_[k] += raw[k] - capSeen_[k];
        // The stored p-state picks the entry, so a caller that changes state accounts first. The
        // mask keeps the index within 0 to 15.
        stateEnergy_[power_.Get(power::kCurrentPstate) & 0xF] += energy - stateEnergySeen_;
    }
    capSeen_ = {raw[0], raw[1]};
    stateEnergySeen_ = energy;
}

// The utilisation cap of a sample: the GPU's effective clock over the period, 24 x cycles of work
// per powered tick, against the clock of the state below the target. When that lower clock would
// have done, the target's state is capped to it. A period without measured time caps nothing.
void Raster::UtilisationCap() {
    // The per-state energies are reported before they are cleared, so each sample covers the time
    // since the previous one.
    Statistic(kStatUtilisationCap,
              {stateEnergy_[1], stateEnergy_[2], stateEnergy_[3], stateEnergy_[4]});
    stateEnergy_.fill(0);
    // Kept apart from the quotient because a division by zero ticks yields 0, and any lower clock
    // would seem to be enough for that.
    const bool measured = capTotals_[0] != 0;
    // With 24 ticks to the microsecond this is cycles per microsecond: 6,000,000 cycles in 240,000
    // powered ticks give 24 * 6,000,000 / 240,000 = 600.
    const uint32_t u = platform::SaturateCast<uint32_t>(
        platform::DivideOrZero<uint64_t>(24 * capTotals_[1], capTotals_[0]));
    capTotals_.fill(0);
    power_.Set(power::kEffectiveFrequency, u);
    // Still the upper p-state chosen for the period just measured, since Tick calls this before
    // ApplyLevel replaces it.
    const uint32_t target = power_.Get(power::kUpperPstate);
    uint32_t a = 0xFFFFFFFF, cap = pstates_;
    // A target of at least 2 leaves a powered state below it, and the upper bound keeps the table
    // index in range. Otherwise the cap stays at the highest state.
    if (status_.Get(status::kUtilisationCapOn) != 0 && target >= 2 && target <= pstates_) {
        // Example: with target 3, a table clock of 700 for state 2 and an effective clock of 600,
        // state 2 would have done, so the cap becomes 2 and is stored as level 200.
        a = frequency_[target - 1];
        if (measured && a >= u)
            cap = target - 1;
    }
    power_.Set(power::kCapFrequency, a);
    power_.Set(power::kUtilisationCap, cap * 100);
    Trace(531, 0, u, a, cap);
}

// Adds the time since the last change to the current p-state's time and residency.
void Raster::CloseResidency() {
    const uint64_t now = Now();
    // The time is charged to the stored p-state, so this has to run before SetPstate changes it.
    const uint32_t current = power_.Get(power::kCurrentPstate) & 0xF;
    const uint64_t start = power_.Get(kStateStart);
    const auto slot = power::kTimeInState.At(current);
    power_.Set(slot, power_.Get(slot) + (now - start));
    power_.Set(kStateStart, now);
    const uint32_t last = power_.Get(kResidencyTime);
    const auto residency = kResidency.At(current);
    power_.Set(residency, power_.Get(residency) +
                              (static_cast<uint32_t>(now) - last) * power_.Get(kResidencyWeight));
    power_.Set(kResidencyTime, static_cast<uint32_t>(now));
}

// Brings the GPU to p-state 1, starts the estimator and runs the first control step. The request
// time is taken first because Tick reports the power-up latency from it.
void Raster::PowerUp() {
    powerUpRequest_ = Now();
    // ApplyLevel sets this flag when it asks for a power-off and does not ask again while it is
    // set. Clearing it here lets the new powered phase ask once more.
    power_.Set(power::kPowerOnPending, 0u);
    power_.Set(power::kState, 1u);
    power_.Set(kStateStart, Now());
    SetPstate(1, 1, 1000);
    // The estimator counts as running only if its start returns 4. The flag was still false during
    // SetPstate, which therefore took no baseline, so it is taken here.
    estimatorRunning_ = Estimator(1) == 4;
    if (estimatorRunning_) {
        InterruptsMasked masked(port_);
        AccountEstimator(true);
    }
    power_.Set(power::kState, kStateUp);
    // Zero sends the Tick below into its first-step branch, which starts a new period instead of
    // measuring one across the time without power.
    power_.Set(power::kStarted, 0u);
    Tick(false);
}

// Takes the GPU to p-state 0. Whatever needs GPU registers comes before SetPstate. The delay is
// only traced here; with keepTimer the two timers stay armed, and Tick and Settle return early if
// they fire while the p-state is 0.
void Raster::PowerOff(uint64_t delayTicks, bool keepTimer) {
    PowerOffSources();
    StopPerformanceSampling();
    StopCounters();
    // The same maintenance command as in the progress check, issued and waited for while the GPU
    // still has power.
    gpu_.Write(gpu::kMmuCommand, 0x1F7377);
    Poll(gpu_, gpu::kMmuStatus.offset, 0, 2, 1000, "PowerOff", false, true);
    status_.Set(status::kCurrentPstate, 0u);
    Statistic(kStatPowerOff, {Now()});
    Trace(512, 0, 0, power_.Get(power::kCurrentPstate), delayTicks);
    // Both the flag and the timer are dropped, so a timer event already on its way to Settle finds
    // the flag clear and does nothing.
    if (!keepTimer) {
        armed_[static_cast<uint32_t>(Timer::kSample)] = false;
        port_.Cancel(Timer::kSample);
        armed_[static_cast<uint32_t>(Timer::kPstate)] = false;
        port_.Cancel(Timer::kPstate);
    }
    // Charged before SetPstate, while the stored p-state is still the one the GPU has been running
    // in.
    CloseResidency();
    if (estimatorRunning_) {
        Estimator(4);
        // Cleared before SetPstate so that it leaves the stopped estimator's counters alone.
        estimatorRunning_ = false;
    }
    SetPstate(0, 1, 1000);
    power_.Set(power::kStarted, 0u);
    Statistic(kStatPstate, {0, power_.Get(power::kFinalLevel), 0, 0, Now()});
}

// Carries out a level, in hundredths of a p-state, for the current period. Mode 1 runs the lower
// state first and the upper state for the last part of the period; mode 2 runs p-state 1 and may
// ask for a power-off. Tick has to move the period's start before calling this.
void Raster::ApplyLevel(uint32_t level) {
    const LevelChoice c = ChooseLevel(level, pstates_);
    power_.Set(power::kMode, c.mode);
    power_.Set(power::kLowerPstate, c.lower);
    power_.Set(power::kUpperPstate, c.upper);
    power_.Set(power::kFraction, c.fraction);
    power_.Set(power::kUpperCurrent, 0u);
    controlState_ = 0;
    const uint64_t periodTicks = uint64_t{power_.Get(power::kPeriodMs)} * 24000;
    const uint64_t now = Now();
    uint32_t target = c.lower;
    if (c.mode == 1) {
        // Counted from the period's start and not from now, so a late step does not shift the
        // switch. With a fraction of 0.25 and a 10 ms period, it falls 0.75 * 240,000 = 180,000
        // ticks in, leaving 2.5 ms for the upper state.
        const uint64_t at =
            power_.Get(kPeriodBegin) +
            static_cast<uint64_t>((1.0f - c.fraction) * static_cast<float>(periodTicks));
        power_.Set(kSwitchTime, at);
        if (now < at) {
            // State 3 tells Settle that the switch to the upper p-state is still due.
            controlState_ = 3;
            armed_[static_cast<uint32_t>(Timer::kPstate)] = true;
            // Ticks become microseconds, rounded up so that the timer is not set short of the
            // switch: 25 ticks remaining give 2.
            port_.Arm(Timer::kPstate, (at - now + 23) / 24, false);
        } else {
            // The switch time has already passed, so the lower state is skipped and no timer is
            // needed.
            target = c.upper;
            power_.Set(power::kUpperCurrent, 1u);
        }
    } else if (c.mode == 2) {
        // Below the lowest p-state the GPU runs in p-state 1 for the powered part of the period
        // and is powered off for the rest, once it has nothing to do. New work powers it up again.
        const uint32_t fixed = settings_.fixedOffTime;
        // A fixed off time from the settings is in microseconds and replaces the share of the
        // period left by the fraction. For example, a fraction of 0.75 in a 10 ms period gives
        // 60,000 ticks.
        const uint64_t off =
            fixed != 0
                ? uint64_t{fixed} * 24
                : static_cast<uint64_t>((1.0f - c.fraction) * static_cast<float>(periodTicks));
        power_.Set(kOffTicks, static_cast<uint32_t>(off));
        target = 1;
        // Queued work and work in flight of any of the three types both keep the GPU powered.
        bool busy = AnyQueueWork();
        for (uint32_t t = 0; t < 3; t++)
            busy = busy || control_.Get(control::kInFlight[t]) != 0;
        // The pending flag limits this to one request until PowerUp clears it.
        if (!busy && off != 0 && power_.Get(power::kPowerOnPending) == 0) {
            power_.Set(power::kPowerOnPending, 1u);
            controlState_ = 1;
            // The background thread is asked to handle the power-off, and the p-state is left as
            // it is meanwhile.
            Raise(Thread::kBackground, ev::kPhaseOff);
            return;
        }
    }
    // State 0 is not reached from here: switching off has its own sequence in PowerOff, so the
    // lowest target is 1.
    if (target == 0)
        target = 1;
    if (target != power_.Get(power::kCurrentPstate))
        ChangePstate(target);
}

// A change between powered p-states: the old state's time closed, the change made and waited for,
// and reported to the host.
void Raster::ChangePstate(uint32_t target) {
    // Read before SetPstate overwrites it, for the trace at the end.
    const uint32_t old = power_.Get(power::kCurrentPstate);
    CloseResidency();
    SetPstate(target, 2, 250);
    // The front end's limiting value is the number of the budget window in force, counted from 1,
    // or 0 for none.
    const auto* front = reinterpret_cast<const sBudgetFrontEnd*>(
        power_.At(power::kBudgetFrontEnd, sizeof(sBudgetFrontEnd)));
    Statistic(kStatPstate, {1, power_.Get(power::kFinalLevel), target, front->limiting, Now()});
    status_.Set(status::kLowestPstate, std::min(status_.Get(status::kLowestPstate), target));
    Trace(512, 0, target, old);
}

// Makes the switch that ApplyLevel left for the second part of a mode 1 period.
void Raster::Settle() {
    if (!armed_[static_cast<uint32_t>(Timer::kPstate)])
        return;
    armed_[static_cast<uint32_t>(Timer::kPstate)] = false;
    // The GPU may have gone off, or a later level may have replaced the mode, since the timer was
    // armed. State 3 marks a switch that has not been made yet.
    if (power_.Get(power::kCurrentPstate) == 0 || power_.Get(power::kMode) != 1 ||
        controlState_ != 3)
        return;
    const uint32_t upper = power_.Get(power::kUpperPstate);
    if (upper != power_.Get(power::kCurrentPstate))
        ChangePstate(upper);
    power_.Set(power::kUpperCurrent, 1u);
    controlState_ = 0;
}

// Moves the GPU to a p-state derived from its free-running counter. It charges the old state's
// time as ChangePstate does, but reports no statistic.
void Raster::Exercise() {
    if (pstates_ == 0 || power_.Get(power::kCurrentPstate) == 0)
        return;
    // The 64-bit counter is read in halves. If the high half changes around the read of the low
    // one, a carry may have fallen between them, so the low half is read again with the new high
    // half.
    uint32_t high = gpu_.Read(gpu::kCounterHigh), low = 0;
    for (;;) {
        low = gpu_.Read(gpu::kCounterLow);
        const uint32_t again = gpu_.Read(gpu::kCounterHigh);
        if (again == high)
            break;
        high = again;
    }
    const uint64_t v = uint64_t{high} << 32 | low;
    // The result lies within 1 to the number of p-states, which the test at the top keeps from
    // being 0. Example: v = 0x1234 gives 0x1234 ^ 0x12 = 0x1226 = 4646; with 5 states the
    // remainder is 1, so state 2.
    const uint32_t state = static_cast<uint32_t>((v ^ (v >> 8)) % pstates_) + 1;
    CloseResidency();
    SetPstate(state, 2, 250);
}

// Turns the hottest regulated sensor into a level limit that Tick reads from the controller
// record. It starts when the temperature reaches the target and lets go only below the release
// level with the integral and output both at 0, so it does not flap around the target.
void Raster::ThermalController() {
    auto* c = reinterpret_cast<sControllerRecord*>(
        power_.At(power::kThermalController, sizeof(sControllerRecord)));
    // The values are used from this copy, so a host write during the update does not mix two sets.
    const auto p = Snapshot<sControllerParameters>(
        status_.At(status::kThermalParameters, sizeof(sControllerParameters)));
    if (p.changed != 0) {
        status_.Set<uint32_t>(status::kThermalParameters, 0);
        c->releaseLevel = p.releaseLevel;
        c->inputOffset = p.inputOffset;
        c->offsetR = p.offsetR;
        c->target = p.target;
        c->kp = p.kp;
        c->ki = p.ki;
        c->outputOverride = p.outputOverride;
        c->limitOverride = p.limitOverride;
        // Temperatures are kept in hundredths of a degree while the alarm register takes whole
        // degrees: a target of 9000 with an offset of 500 gives 85.
        const uint32_t threshold = (p.target - p.offsetR) / 100;
        RearmThermalSensors(uint64_t{c->sensorMaskHigh} << 32 | c->sensorMaskLow, &threshold);
    }
    const uint64_t mask = uint64_t{c->sensorMaskHigh} << 32 | c->sensorMaskLow;
    const uint8_t enabled = power_.Get(power::kSensorsEnabled);
    // The hottest of the regulated sensors that are enabled, in hundredths of a degree (a reading
    // is in 64ths); an invalid reading counts as 30 degrees.
    int32_t hottest = INT32_MIN;
    // Stays false if the masks select no sensor as well, so the fallback below also replaces the
    // INT32_MIN start value.
    bool valid = false;
    for (uint32_t s = 0; s < 8; s++) {
        if (!(mask >> s & 1) || !(enabled >> s & 1))
            continue;
        const uint32_t raw = windows_[window::kSensors]
                                 .Offset(window::kSensorStride * s)
                                 .Read(window::kSensorReading);
        // The reading is a signed 15-bit number: 0x7FC0 has bit 14 set, becomes -64 and so means
        // -1 degree.
        int32_t field = static_cast<int32_t>(raw & 0x7FFF);
        if (field & 0x4000)
            field -= 0x8000;
        valid = valid || (raw >> 31) != 0;
        // Bit 31 marks a valid reading. A field of 3200 is 50 degrees and gives 3200 * 100 / 64 =
        // 5000.
        const int32_t hundredths = (raw >> 31) ? field * 100 / 64 : 3000;
        if (hundredths > hottest)
            hottest = hundredths;
    }
    // With no valid reading: 60 degrees with the host's delayed power-off, else the SoC's own
    // reading, for which no register is known, so the invalid reading's 30; then the input offset.
    if (!valid)
        hottest = (Config32(config::kOffDelayInTens) != 0 ? 6000 : 3000) +
                  static_cast<int32_t>(c->inputOffset / 100) * 100;
    power_.Set(power::kSocTemperature, static_cast<uint32_t>(hottest < 0 ? 0 : hottest / 100));
    // Temperatures below zero count as 0, because the comparisons with the target and the release
    // level are unsigned.
    const uint32_t x = hottest < 0 ? 0 : static_cast<uint32_t>(hottest);
    if (c->active == 0 && x < c->target)
        return;
    c->active = 1;
    uint32_t thresholds[16];
    Thresholds(thresholds);
    ControllerUpdate(*c, x, 1, thresholds, pstates_);
    Trace(525, 0, platform::SaturateCast<uint32_t>(c->output),
          platform::SaturateCast<uint32_t>(c->integral),
          platform::SaturateCast<uint32_t>(c->filtered), c->limit);
    Trace(526, 0, c->target);
    // A limit of 0 counts as unset in Tick's selection, so clearing it takes the controller out of
    // the choice. The sensors' alarm is then enabled again with its threshold unchanged.
    if (x < c->releaseLevel && c->integral == 0 && c->output == 0) {
        c->active = 0;
        c->limit = 0;
        RearmThermalSensors(mask, nullptr);
    }
}

// The thermal controller's sensors get alarm 0 enabled and armed again, with a new threshold when
// the host gave new parameters (the alarm cleared and disarmed first).
void Raster::RearmThermalSensors(uint64_t mask, const uint32_t* threshold) {
    const RegisterBlock sensors = windows_[window::kSensors];
    if (!sensors.valid())
        return;
    for (uint32_t s = 0; s < power::kScannedSensors; s++) {
        if (!(mask >> s & 1))
            continue;
        const RegisterBlock sensor = sensors.Offset(window::kSensorStride * s);
        const auto armed = power::kSensorArmed.At(s);
        // A new threshold goes in only after alarm 0 is cleared and its bit in the armed record
        // dropped; the lines below then enable and mark it again.
        if (threshold != nullptr) {
            sensor.Write(window::kSensorClear, 0x1000000u);
            power_.Set(armed, power_.Get(armed) & ~1u);
            sensor.Write(Register32{window::kSensorAlarmThresholds}, *threshold);
        }
        sensor.Write(window::kSensorControl, sensor.Read(window::kSensorControl) | 0x1000000u);
        power_.Set(armed, power_.Get(armed) | 1u);
    }
}

// Collects the threshold of each of the 16 state records, which lie 32 bytes apart in the
// configuration, for ControllerUpdate.
void Raster::Thresholds(uint32_t (&out)[16]) const {
    for (uint32_t k = 0; k < 16; k++)
        out[k] = Config32({static_cast<uint32_t>(config::kStateRecords + 32 * k +
                                                 offsetof(sStateRecord, threshold))});
}

namespace {
// Sets up a moving average over a number of periods. The two factors add up to 1: length 4 gives
// 0.75 for the old average, 0.25 for the new input and a cap of 16. Length 0 is taken as 1, which
// follows the input unfiltered.
void Lengthen(float& coefficient, float& gain, uint32_t& cap, uint32_t length) {
    if (length == 0)
        length = 1;
    coefficient = static_cast<float>(length - 1) / static_cast<float>(length);
    gain = 1.0f / static_cast<float>(length);
    cap = 4 * length;
}
}  // namespace

// Limits the level by the average power. It needs the value that Tick has just stored for the
// period, so it runs after the energy calculation. New parameters leave the filtered state as it
// was.
void Raster::PowerController() {
    auto* c = reinterpret_cast<sControllerRecord*>(
        power_.At(power::kPowerController, sizeof(sControllerRecord)));
    const auto p =
        Snapshot<sPowerParameters>(status_.At(status::kPowerParameters, sizeof(sPowerParameters)));
    if (p.changed != 0) {
        status_.Set<uint32_t>(status::kPowerParameters, 0);
        c->target = p.target;
        c->kp = p.kp;
        c->ki = p.ki;
        c->outputOverride = p.outputOverride;
        c->limitOverride = p.limitOverride;
    }
    if (c->target == 0)
        return;  // No power target: the controller sets no limit.
    uint32_t thresholds[16];
    Thresholds(thresholds);
    ControllerUpdate(*c, power_.Get(power::kAveragePower), 1, thresholds, pstates_);
    Trace(535, 0, c->target, platform::SaturateCast<uint32_t>(c->filtered), c->limit);
}

// Works in two stages: moving averages of the power choose a budget, and the smoothed budget
// becomes the target of a controller that yields the level limit.
void Raster::BudgetController() {
    auto* front = reinterpret_cast<sBudgetFrontEnd*>(
        power_.At(power::kBudgetFrontEnd, sizeof(sBudgetFrontEnd)));
    if (front->enabled == 0)
        return;
    auto* c = reinterpret_cast<sControllerRecord*>(
        power_.At(power::kBudgetController, sizeof(sControllerRecord)));
    const auto p = Snapshot<sBudgetParameters>(
        status_.At(status::kBudgetParameters, sizeof(sBudgetParameters)));
    if (p.changed != 0) {
        status_.Set<uint32_t>(status::kBudgetParameters, 0);
        // The host's window count is bounded by the room for windows.
        front->windows = p.windows < kBudgetWindows ? p.windows : kBudgetWindows;
        for (uint32_t k = 0; k < front->windows; k++) {
            sBudgetWindow& w = front->window[k];
            w.budget = p.window[k].budget;
            w.limit = p.window[k].limit;
            Lengthen(w.coefficient, w.gain, w.periodCap, p.window[k].length);
            // The averages start over, since their old values were built with other lengths.
            w.average = 0;
        }
        Lengthen(front->coefficient, front->gain, front->periodCap, p.finalLength);
        front->value = 0;
        Lengthen(c->c, c->g, c->maxPeriods, p.length);
        c->ki = p.ki;
        c->kp = p.kp;
        c->limitMin = p.limitMin;
        c->filtered = 0;
        // Without a host target, the controller's target is replaced further down by the smoothed
        // budget, which itself climbs from 0 after new parameters.
        c->target = front->defaultBudget;
        front->budget = front->defaultBudget;
    }
    const uint32_t input = power_.Get(power::kAveragePower);
    uint32_t budget = front->defaultBudget;
    front->limiting = 0;
    // The array bound is tested again because, in a step without new parameters, the count comes
    // from the record and not from the clamp above.
    for (uint32_t k = 0; k < front->windows && k < kBudgetWindows; k++) {
        sBudgetWindow& w = front->window[k];
        // Example for length 4: an average of 1000 and an input of 2000 give 0.25 * 2000 + 0.75 *
        // 1000 = 1250.
        w.average = w.gain * static_cast<float>(input) + w.coefficient * w.average;
        // Of the windows whose average exceeds their limit, the lowest budget wins, and the first
        // one on a tie. A window whose budget is not below the default changes nothing.
        if (w.average > static_cast<float>(w.limit) && w.budget < budget) {
            budget = w.budget;
            front->limiting = k + 1;
        }
    }
    front->budget = budget;
    const uint32_t inputCap = status_.Get(status::kBudgetInputCap);
    front->value =
        front->gain * static_cast<float>(inputCap ? std::min(budget, inputCap) : budget) +
        front->coefficient * front->value;
    // A host target replaces the smoothed budget as the controller's target, while the smoothing
    // above carries on for when the host withdraws it.
    const uint32_t hostTarget = status_.Get(status::kBudgetTarget);
    c->target = hostTarget ? hostTarget : platform::SaturateCast<uint32_t>(front->value);
    uint32_t thresholds[16];
    Thresholds(thresholds);
    ControllerUpdate(*c, input, 1, thresholds, pstates_);
    // Applied after the controller's update, so the host's value overrides the limit just
    // computed.
    if (const uint32_t hostLimit = status_.Get(status::kBudgetLimit))
        c->limit = hostLimit;
    status_.Set(status::kBudgetFiltered, platform::SaturateCast<uint32_t>(c->filtered));
    Statistic(kStatBudget, {platform::SaturateCast<uint32_t>(front->value), input,
                            platform::SaturateCast<uint32_t>(c->filtered), c->limit});
    Trace(521, 0, platform::SaturateCast<uint32_t>(front->value), input,
          platform::SaturateCast<uint32_t>(c->filtered), c->limit);
}

// A fixed power budget turned into a p-state limit through the frequency table.
void Raster::FixedBudgetLimiter() {
    auto* f = reinterpret_cast<sFixedBudget*>(power_.At(power::kFixedBudget, sizeof(sFixedBudget)));
    f->budget = status_.Get(status::kFixedBudget);
    f->givenLimit = status_.Get(status::kFixedLimit);
    // A limit given by the host is used as it stands, without the frequency table or the minimum
    // and maximum below.
    uint32_t limit = f->givenLimit;
    if (limit == 0) {
        // Either zero means no budget, and the test also keeps the division below from having a
        // zero divisor.
        if (f->budget == 0 || f->perUnit == 0) {
            f->limit = 0;
            return;  // No budget: no limit.
        }
        // The budget expressed as a frequency. The product is formed in 64 bits, so two 32-bit
        // factors cannot overflow it.
        const uint64_t e = uint64_t{f->scale} * f->budget / f->perUnit;
        // The level whose frequency the budget allows, interpolated between table entries.
        for (uint32_t j = 1; j <= pstates_; j++) {
            if (frequency_[j] <= e) {
                limit = j * 100;
            } else {
                // Example: with 600 for state 2, 800 for state 3 and e = 650, the level is 200 +
                // 50 * 100 / 200 = 225. If e reaches the last entry, this branch is not taken and
                // the highest level stays.
                const uint32_t below = frequency_[j - 1];
                limit = (j - 1) * 100 + static_cast<uint32_t>(platform::DivideOrZero<uint64_t>(
                                            (e - below) * 100, frequency_[j] - below));
                break;
            }
        }
        if (limit < f->levelMin)
            limit = f->levelMin;
        // Applied after the minimum, so the maximum wins if the two conflict. A maximum of 0 means
        // none.
        if (f->levelMax != 0 && limit > f->levelMax)
            limit = f->levelMax;
    }
    f->limit = limit;
    Trace(533, 0, limit);
}

// The thermal sensors' alarm blocks, set up at the first control period after a power-up: the
// sensors that the host enables, with their own alarms, then the SoC-hot alarm and the power
// controller's alarm of the sensors in those masks.
void Raster::ProgramAlarmBlocks() {
    const RegisterBlock sensors = windows_[window::kSensors];
    if (!sensors.valid())
        return;  // The host maps no sensor window.
    const uint8_t enabled = power_.Get(power::kSensorsEnabled);
    const uint32_t current = power_.Get(power::kCurrentPstate) & 0xF;
    auto record = [&](uint32_t s) {
        return Snapshot<sSensorRecord>(
            power_.At(power::kSensorRecords + s * sizeof(sSensorRecord), sizeof(sSensorRecord)));
    };
    // Alarm a has its enable at bit 24 + a and its threshold a words into the table: alarm 2 uses
    // bit 26 and offset 8. The other enable bits are kept, so alarms can be added one after
    // another.
    auto alarm = [&](const RegisterBlock& sensor, const sSensorRecord& r, uint32_t a) {
        sensor.Write(window::kSensorControl, sensor.Read(window::kSensorControl) | 1u << (24 + a));
        sensor.Write(Register32{window::kSensorAlarmThresholds + 4 * a}, r.threshold[a]);
    };
    // The registers below are changed by reading, altering and writing back, so the lock is held
    // over the whole set-up.
    Locked lock(port_, Lock::kRegisters);
    for (uint32_t s = 0; s < power::kScannedSensors; s++) {
        if (!(enabled >> s & 1))
            continue;
        const RegisterBlock sensor = sensors.Offset(window::kSensorStride * s);
        const sSensorRecord r = record(s);
        for (uint32_t k = 0; k < 4; k++)
            sensor.Write(Register32{window::kSensorLimits + 4 * k}, 30120u);
        sensor.Write(Register32{window::kSensorThresholds}, 110u);
        sensor.Write(Register32{window::kSensorThresholds + 4}, 125u);
        const uint32_t control = sensor.Read(window::kSensorControl);
        // Bits 6 to 14 are replaced: bit 6 is set and 0x13 goes into bits 10 to 14. The rest of
        // the register is kept.
        sensor.Write(window::kSensorControl, (control & ~0x7FC0u) | 1u << 6 | 0x13u << 10);
        const uint32_t control2 = sensor.Read(window::kSensorControl2);
        // The sensor's mode is cut to two bits and placed in bits 9 and 10.
        sensor.Write(window::kSensorControl2, (control2 & ~0x600u) | (r.mode & 3) << 9);
        sensor.Write(window::kSensorSelect, 1u);
        for (uint32_t k = 0; k < 4; k++)
            sensor.Write(Register32{window::kSensorConfiguration + 4 * k}, r.configuration[k]);
        sensor.Write(window::kSensorReset, 1u);
        sensor.Write(window::kSensorReset, 8u);
        for (uint32_t a = 0; a < 6; a++)
            if (r.alarms >> a & 1)
                alarm(sensor, r, a);
        const uint32_t g0 = sensors.Read(window::kSensorGlobal[0]),
                       g1 = sensors.Read(window::kSensorGlobal[1]);
        sensors.Write(window::kSensorGlobal[0], (g0 & 0xFFFF0000u) | 30000u);
        sensors.Write(window::kSensorGlobal[1], (g1 & 0xFFFF0000u) | 99u);
        // A sensor is armed only if the p-state at the time of this set-up has reached the
        // sensor's minimum.
        if (current >= r.minimumState)
            sensors.Write(window::kSensorArm, sensors.Read(window::kSensorArm) | 1u << s);
    }
    // The SoC-hot sensors get the SoC-hot alarm; the power controller's sensors its first alarm.
    const uint64_t hot = power_.Get(power::kSocHotMask);
    const uint32_t hotBit = power_.Get(power::kSocHotBit);
    const auto pc =
        Snapshot<sControllerRecord>(power_.At(power::kPowerController, sizeof(sControllerRecord)));
    const uint64_t limited = uint64_t{pc.sensorMaskHigh} << 32 | pc.sensorMaskLow;
    // A second pass over the sensors that goes by the two masks and not by the enabled set. It
    // adds to the alarms of the first pass and replaces none of their enable bits.
    for (uint32_t s = 0; s < power::kScannedSensors; s++) {
        const RegisterBlock sensor = sensors.Offset(window::kSensorStride * s);
        // A sensor has six alarms, so a larger number selects none.
        if ((hot >> s & 1) && hotBit < 6)
            alarm(sensor, record(s), hotBit);
        if (limited >> s & 1)
            alarm(sensor, record(s), 0);
    }
}

// Handles the SoC-hot alarm: it records the thermal state, lowers the p-state and aborts with a
// message. The controller's record is only read, so the trace shows it as the last control step
// left it.
void Raster::ThermalAlarm() {
    // The thermal controller's state and each enabled sensor's temperature (x 100, 3000 when its
    // reading is invalid) and alarm word, for the host's crash analysis.
    const auto c = Snapshot<sControllerRecord>(
        power_.At(power::kThermalController, sizeof(sControllerRecord)));
    Trace(525, 0, platform::SaturateCast<uint32_t>(c.output),
          platform::SaturateCast<uint32_t>(c.integral),
          platform::SaturateCast<uint32_t>(c.filtered), c.limit);
    Trace(526, 0, c.target);
    if (const RegisterBlock sensors = windows_[window::kSensors]; sensors.valid()) {
        const uint8_t enabled = power_.Get(power::kSensorsEnabled);
        for (uint32_t s = 0; s < power::kScannedSensors; s++) {
            if (!(enabled >> s & 1))
                continue;
            const RegisterBlock sensor = sensors.Offset(window::kSensorStride * s);
            // Decoded as in ThermalController, so the traced values compare directly with the
            // controller's.
            const uint32_t raw = sensor.Read(window::kSensorReading);
            int32_t field = static_cast<int32_t>(raw & 0x7FFF);
            if (field & 0x4000)
                field -= 0x8000;
            const int32_t hundredths = (raw >> 31) ? field * 100 / 64 : 3000;
            Trace(529, 0, s, static_cast<uint32_t>(hundredths), sensor.Read(window::kSensorAlarm));
        }
    }
    // Drop to the lowest p-state first, then report the alarm and stop.
    if (power_.Get(power::kCurrentPstate) > 1) {
        CloseResidency();
        SetPstate(1, 2, 250);
    }
    char text[160];
    std::snprintf(text, sizeof(text),
                  "!!! GPU SoCHot interrupt received. Enabled sensor mask = 0x%llx. Alarm%u "
                  "Threshold = %u celcius",
                  static_cast<unsigned long long>(power_.Get(power::kSocHotMask)),
                  power_.Get(power::kSocHotBit), power_.Get(power::kSocHotThreshold));
    port_.Abort(text);
}

// One control step: at power-up, within a period (the dither switch) and at each period boundary.
void Raster::Tick(bool fromRecovery) {
    armed_[static_cast<uint32_t>(Timer::kSample)] = false;
    // Without power management the GPU is noted as being in p-state 1, so that code testing for a
    // nonzero p-state treats it as powered. No timer is armed.
    if (!PowerManaged()) {
        power_.Set(power::kCurrentPstate, 1u);
        return;
    }
    // With the GPU off the timer stays unarmed; the control steps resume with the call from
    // PowerUp.
    if (power_.Get(power::kCurrentPstate) == 0)
        return;
    // The interrupt side learns that the GPU is powered (a recovery's own step needs no telling).
    if (!fromRecovery)
        Raise(Thread::kInterrupt, ev::kPowerFound);
    uint32_t periodMs = power_.Get(power::kPeriodMs);
    if (periodMs == 0)
        periodMs = 10;
    const uint64_t periodTicks = uint64_t{periodMs} * 24000;
    const uint64_t now = Now();
    {
        Locked lock(port_, Lock::kRegisters);
        // The low four bits hold the state; bit 4 belongs to a request in progress and is left
        // out.
        const uint32_t reported = windows_[window::kTrellis].Read(trellis::kPstate) & 0xF;
        status_.Set(status::kCurrentPstate, reported);
    }
    // Rounded up to whole microseconds, so the timer is not set to fire before the boundary.
    auto arm = [&](uint64_t ticks) {
        armed_[static_cast<uint32_t>(Timer::kSample)] = true;
        port_.Arm(Timer::kSample, (ticks + 23) / 24, false);
    };
    // The first step after a power-up has nothing to measure: it opens a period, clears the
    // per-state times and sets up the sensors' alarms.
    if (power_.Get(power::kStarted) == 0) {
        Statistic(kStatPowerUpLatency, {now - powerUpRequest_});
        power_.Set(kPeriodBegin, now);
        power_.Set(kStateStart, now);
        power_.Set(kResidencyTime, static_cast<uint32_t>(now));
        power_.Set(kResidencyWeight, 1u);
        power_.Set(power::kBusyStart, now);
        power_.Set(power::kBusyTicks, 0u);
        power_.Set(power::kIdleFlag, busyIdle_ ? 1u : 0u);
        power_.Set(power::kStarted, 1u);
        for (uint32_t i = 0; i < 16; i++)
            power_.Set(power::kTimeInState.At(i), uint64_t{0});
        ProgramAlarmBlocks();
        arm(periodTicks);
        // The GPU starts at the highest level until a full period has been measured.
        ApplyLevel(pstates_ * 100);
        return;
    }
    // After a recovery, an idle GPU counts as busy from now on, and the idle time before is not
    // charged as busy.
    if (fromRecovery && busyIdle_) {
        power_.Set(power::kBusyStart, now);
        busyIdle_ = false;
        power_.Set(power::kIdleFlag, 0u);
    }
    const uint64_t begin = power_.Get(kPeriodBegin);
    if (now - begin < periodTicks) {
        // Inside the period: only the mode's switch is due.
        const uint32_t mode = power_.Get(power::kMode);
        if (mode > 2) {
            char text[96];
            std::snprintf(text, sizeof(text), "%s: !!! Fatal Error: Unknown Power state mode!",
                          "gvfPowerHandlePowerUp");
            port_.Abort(text);
        }
        // Armed for the rest of the period, so an extra step in the middle does not move the
        // boundary.
        arm(begin + periodTicks - now);
        return;
    }
    // The number of whole periods since the last boundary, at least 1 here. With 240,000 ticks to
    // a period and 600,000 elapsed, t is 2, the next period begins at 480,000 and the timer gets
    // the remaining 120,000.
    const uint64_t t = (now - begin) / periodTicks;
    power_.Set(power::kPeriodTicks, static_cast<uint32_t>(now - begin));
    if (estimatorRunning_) {
        InterruptsMasked masked(port_);
        // Brings the totals up to date before UtilisationCap uses and clears them.
        AccountEstimator(false);
    }
    // The time of the state still running is added before the times are summed.
    CloseResidency();
    const uint32_t sequence = power_.Get(power::kSequence);
    // An odd sequence marks the values as being rewritten. Starting from 8 it is 9 meanwhile, and
    // ends at 10 after one period or at 12 after two.
    power_.Set(power::kSequence, sequence | 1);
    // Average frequency over the period, residency-weighted.
    uint64_t total = 0;
    for (uint32_t j = 1; j <= pstates_; j++)
        total += static_cast<uint32_t>(power_.Get(power::kTimeInState.At(j)));
    float average = 0;
    // Each state's clock counts by its share of the time: 6 ms at 400 and 4 ms at 900 give 600.
    // With no recorded time the average stays 0 and nothing is divided.
    for (uint32_t j = 1; j <= pstates_ && total != 0; j++)
        average +=
            static_cast<float>(static_cast<uint32_t>(power_.Get(power::kTimeInState.At(j)))) /
            static_cast<float>(total) * static_cast<float>(frequency_[j]);
    power_.Set(power::kAverageFrequency, average);
    UtilisationCap();
    // Utilisation over the elapsed periods.
    uint64_t busy = power_.Get(power::kBusyTicks);
    // A busy stretch still open is counted up to now and restarts from now below, so its two parts
    // fall into different periods and none is counted twice.
    if (!busyIdle_)
        busy += now - power_.Get(power::kBusyStart);
    power_.Set(power::kBusyStart, now);
    power_.Set(power::kBusyTicks, 0u);
    // Divided by the time that really passed, so a late step does not inflate it: 180,000 busy
    // ticks of 240,000 give 75.
    const uint32_t u =
        static_cast<uint32_t>(platform::DivideOrZero<uint64_t>(busy * 100, now - begin));
    auto* util = reinterpret_cast<sUtilisationController*>(
        power_.At(power::kUtilisation, sizeof(sUtilisationController)));
    // This is the winner of the previous step, since this step's limits are not yet compared.
    const bool limited = power_.Get(power::kWinningLimiter) != 0;
    const uint32_t requested =
        UtilisationStep(*util, u, status_.Get(status::kHostTargetUtilisation),
                        status_.Get(status::kHostLevelOverride), limited);
    Trace(541, 0, u, requested);
    // Energy: from the estimator's counters when it runs, else from the residencies and the
    // host's per-state coefficients.
    if (estimatorRunning_) {
        uint64_t increase = 0;
        for (uint32_t k = 0; k < 2; k++) {
            // Inside this loop the name stands for a counter reading; the divisions by elapsed
            // time further down use the outer one, which is the step's time.
            const uint64_t now =
                ReadPair(gpu_, gpu::kEnergyLow[k].offset, gpu::kEnergyHigh[k].offset);
            increase += now - energySeen_[k];
            energySeen_[k] = now;
        }
        for (uint32_t i = 1; i <= pstates_; i++)
            power_.Set(kResidency.At(i), 0u);
        Statistic(kStatEnergy, {increase * 10});
        power_.Set(power::kEnergy,
                   power_.Get(power::kEnergy) + static_cast<float>(increase) / 1e5f);
        // Energy per second, on the scale of the energy total: an increase of 50,000 adds 0.5 to
        // the total, and over 240,000 ticks, a hundredth of a second, that is 50.
        power_.Set(power::kAveragePower, static_cast<uint32_t>(platform::DivideOrZero<uint64_t>(
                                             increase * 240, now - begin)));
    } else {
        float estimate = 0;
        for (uint32_t i = 1; i <= pstates_; i++) {
            // Factor times ticks: a factor of 12 over a full period of 240,000 ticks gives
            // 2,880,000, which adds 0.12 to the energy and yields an average power of 12.
            estimate +=
                power_.Get(kCoefficient.At(i)) * static_cast<float>(power_.Get(kResidency.At(i)));
            power_.Set(kResidency.At(i), 0u);
        }
        Statistic(kStatEnergy, {platform::SaturateCast<uint64_t>(estimate / 24)});
        power_.Set(power::kEnergy, power_.Get(power::kEnergy) + estimate / 24 / 1e6f);
        power_.Set(power::kAveragePower,
                   platform::SaturateCast<uint32_t>(estimate / static_cast<float>(now - begin)));
    }
    // The limit controllers, on the power and temperature of the period.
    PowerController();
    BudgetController();
    FixedBudgetLimiter();
    ThermalController();
    if (estimatorRunning_)
        Estimator(3);
    if (t > 1) {
        // Periods passed without a step: the power filter decays over them and the utilisation
        // cap, measured over a period that was not seen, caps nothing.
        MissedPeriods(*reinterpret_cast<sControllerRecord*>(
                          power_.At(power::kPowerController, sizeof(sControllerRecord))),
                      *util, t);
        power_.Set(power::kUtilisationCap, pstates_ * 100);
    }
    for (uint32_t i = 0; i < 16; i++)
        power_.Set(power::kTimeInState.At(i), uint64_t{0});
    // Advanced by whole periods and not set to now, so delays do not add up. ApplyLevel below
    // counts its switch time from this value.
    power_.Set(kPeriodBegin, begin + t * periodTicks);
    // Level selection: the request, raised to the floor, then capped by each limit that is set.
    uint32_t level = requested, winner = 0;
    // The floor lifts the request before the limits are compared, so a limit can still take the
    // level below the floor.
    const uint32_t floor = power_.Get(power::kFloorLevel);
    if (level < floor) {
        level = floor;
        winner = 9;
    }
    uint32_t limit = pstates_ * 100, limiter = 0;
    const struct {
        uint32_t value, id;
    } limits[] = {
        {power_.Get(power::kPowerLimitLevel), 1},
        {power_.Get<uint32_t>(power::kThermalController + offsetof(sControllerRecord, limit)), 3},
        {power_.Get<uint32_t>(power::kPowerController + offsetof(sControllerRecord, limit)), 8},
        {power_.Get(power::kUtilisationCap), 4},
        {power_.Get<uint32_t>(power::kBudgetController + offsetof(sControllerRecord, limit)), 2},
        {power_.Get<uint32_t>(power::kFixedBudget + offsetof(sFixedBudget, limit)), 5},
        {status_.Get(status::kHostLimitA), 6},
        {status_.Get(status::kHostLimitB), 7},
    };
    // Zero means unset. The comparison lets the later entry win a tie: values 400, 300 and 300
    // with ids 1, 3 and 8 give limit 300 and limiter 8.
    for (const auto& l : limits)
        if (l.value != 0 && l.value <= limit) {
            limit = l.value;
            limiter = l.id;
        }
    // A limiter is named the winner only if it really lowers the level.
    if (limit < level) {
        level = limit;
        winner = limiter;
    }
    // The host's cap comes last and clears the winner, so the next utilisation step does not see
    // the level as limited.
    const uint32_t cap = status_.Get(status::kHostCap);
    if (cap != 0 && cap < level) {
        level = cap;
        winner = 0;
    }
    power_.Set(power::kRequestedLevel, requested);
    power_.Set(power::kWinningLimiter, winner);
    power_.Set(power::kFinalLevel, level);
    ApplyLevel(level);
    // The period's values are all written: the sequence tells the host they go together.
    power_.Set(power::kSequence, ((sequence | 1) + 2 * static_cast<uint32_t>(t)) & ~1u);
    // Written back after the sequence is even again, so that memory holds the finished set.
    port_.Clean(power_.base(), power_.size());
    // Counted from the new period's start, so the time left shrinks by as much as this step was
    // late.
    arm(power_.Get(kPeriodBegin) + periodTicks - now);
    power_.Set(power::kTicks, power_.Get(power::kTicks) + 1);
    Trace(520, 0, level, winner);
}

}  // namespace raster
