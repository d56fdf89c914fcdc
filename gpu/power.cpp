// The GPU's power phases: powering up when work arrives, powering down when idle, and keeping
// both in step with the coprocessor's own power states.

#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

namespace {
// Runs two linked state machines: phase_, which tracks what is wanted of the GPU, and the state in
// the power block, which PowerEvent moves when its bits are raised on the power thread. Work
// enters through QueueKick, which powers up if needed and then kicks the queues; IdleTest starts
// the way down once the slots are empty. PowerEvent answers with kPhaseDone events, which
// PhaseRequest turns into the next phase. The coprocessor's own sleep goes through the same path
// and blocks on kPowerOffDone until the GPU is off.
constexpr uint32_t kKitSleep = 8, kKitNap = 16, kKitRunning = 33;
// Power-status block power states.
constexpr uint32_t kStatePoweringUp = 1, kStateUp = 2, kStateDown = 4, kStatePoweringDown = 5;
}  // namespace

// A bound row is empty only when both its retire and ready positions have caught up with the
// append position.
bool Raster::AnyQueueWork() {
    if (!RingsIdle())
        return true;
    for (const Row& r : rows_)
        if (r.bound && (r.retire != r.append || r.ready != r.append))
            return true;
    return false;
}

void Raster::QueueKick(uint32_t type) {
    Trace(256, 0, type);
    // This is event 5 of PowerEvent, which cancels a pending delayed power-off, as work has
    // arrived.
    if (phase_ & phase::kOff)
        Raise(Thread::kPower, 1u << 5);
    constexpr uint32_t kBusy =
        phase::kPoweringOn | phase::kPoweringOff | phase::kOnRequested | phase::kOffPending;
    // During a transition the 3D and compute queues are still taken while a TA slot is mid-work,
    // which may need them to end.
    const bool through = (phase_ & kBusy) == 0 || (type != kTypeTa && TaActive());
    if (through && (AnyQueueWork() || TaActive())) {
        // Power comes first: KickPass may only touch the GPU once PowerKick has returned with it
        // on.
        PowerKick();
        KickPass(type);
    } else {
        Trace(519, 0, type, power_.Get(power::kMode), power_.Get(power::kState),
              recovery_.Get<uint32_t>(0));
    }
    Trace(257, 0, type);
}

// Brings the GPU from off to ready for work and blocks the caller until the power thread has
// answered. It does nothing when the phase is already on.
void Raster::PowerKick() {
    if (phase_ & phase::kOn)
        return;
    timebaseOffset_ = Config64(config::kTimebaseOffset);
    RefreshSettings();
    if (status_.Get(status::kResetScheduler) != 0) {
        // The host asked for fresh hooks and tables.
        status_.Set(status::kResetScheduler, 0u);
    }
    // A pending off request survives the power-up, so that IdleTest still carries it out once the
    // slots are empty; the other flags are dropped.
    phase_ = (phase_ & phase::kOffPending) | phase::kOn;
    Raise(Thread::kPower, 1u << 1);
    // Event 1 of PowerEvent signals this whether it powered the GPU up or found it powered, so the
    // wait ends in both cases. The register set-up below needs the power.
    port_.Wait(Semaphore::kPowerOn);
    SetupSlots();
    // A recovery may have been marked as running in shared memory while the GPU was down; IdleTest
    // then leaves the power alone.
    if (recovery_.Get<uint32_t>(0) == kRecoveryRunning)
        recovering_ = true;
    bindings_.fill(kNoBuffer);
    if (power_.Get(power::kCurrentPstate) == 0)
        port_.Abort("GPU is not powered on after power kick!");
    InitSequence();
    ResetChannelState();
    // Old interrupt state is dropped before interrupts are enabled, so that the first one is not
    // mixed with bits from before the power-down.
    interruptSnapshot_ = {};
    recoverySnapshot_ = {};
    gpu_.Write(gpu::kInterruptEnable, interruptEnable_);
    port_.SetLine(kLineGpu, true);
    port_.SetLine(kLineQic, true);
    if (control_.Get(control::kCountersEnabled) != 0) {
        ProgramCounters();
        if ((control_.Get(control::kCounterOptions) & 4) == 0)
            SamplingSetup();
    }
    StartSources();
    if (progressPeriodUs_ != 0) {
        armed_[static_cast<uint32_t>(Timer::kProgress)] = true;
        port_.Arm(Timer::kProgress, progressPeriodUs_, true);
    }
    EndIdleIntervals();
}

// Keeps new work off the GPU so that the slots drain before a power change. Bits 0, 1 and 2 of
// queueStopMask exempt TA, 3D and compute in turn.
void Raster::StopWorkTypes() {
    Trace(1031, 0, 0);
    // Active TA work may need 3D work to go on, for instance to free parameter pages, so 3D is
    // stopped only when no TA is active.
    if (TaActive()) {
        Raise(Thread::kBackground, ev::kKickAll);
    } else {
        taIdle_ = idle3d_ = true;
        if (!(settings_.queueStopMask & 2)) {
            Locked lock(port_, Lock::kRegisters);
            StopSlots(kType3d, 7, 0);
        }
    }
    Locked lock(port_, Lock::kRegisters);
    if (!(settings_.queueStopMask & 1))
        StopSlots(kTypeTa, 0x3F, 0);
    if (!(settings_.queueStopMask & 4))
        StopSlots(kTypeCompute, 7, 0);
    Raise(Thread::kInterrupt, ev::kSchedule);
}

// Moves phase_ on for one event. A request that arrives while the GPU is on or in transition is
// only noted as a flag, and IdleTest or a later kPhaseDone carries it out.
void Raster::PhaseRequest(uint32_t bit) {
    Trace(256, 0, bit);
    switch (bit) {
    case ev::kPhaseOff:
        offRequestTime_ = Now();
        Trace(542, 0, phase_);
        if (phase_ & phase::kOn) {
            // The GPU cannot be cut off under running work: the request is kept, the slots drain,
            // and IdleTest starts the power-off.
            phase_ |= phase::kOffPending;
            Raise(Thread::kInterrupt, ev::kPowerOffWhileOn);
            StopWorkTypes();
        } else if (phase_ & phase::kOff) {
            phase_ = phase::kPoweringOff;
            Trace(543, 0, Now() - offRequestTime_);
            Raise(Thread::kPower, 0x10000);
        } else if (phase_ & phase::kPoweringOn) {
            phase_ |= phase::kOffPending;
        }
        break;
    case ev::kPhaseLost:
        // The power was lost with the coprocessor's sleep, so pending flags no longer mean
        // anything; the kick picks up work that queued meanwhile.
        phase_ = phase::kOff;
        Raise(Thread::kBackground, ev::kKickAll);
        Trace(544, 0, AnyQueueWork());
        break;
    case ev::kPhaseOn:
        if (phase_ & phase::kOn) {
            phase_ |= phase::kOnRequested;
            StopWorkTypes();
        } else if (phase_ & phase::kPoweringOff) {
            // The off request is kept beside the new one, so the next kPhaseDone finds kOffPending
            // and goes to powering off.
            phase_ = phase::kPoweringOn | phase::kOffPending;
        } else if (phase_ & phase::kOff) {
            phase_ = (phase_ & phase::kOffPending) | phase::kPoweringOn;
            Raise(Thread::kPower, 1u << 3);
        } else if (phase_ & phase::kPoweringOn) {
            Raise(Thread::kPower, 1u << 3);
        }
        break;
    case ev::kPhaseDone:
        if (phase_ & phase::kOffPending) {
            phase_ = phase::kPoweringOff;
            Trace(543, 0, Now() - offRequestTime_);
            Raise(Thread::kPower, 0x10000);
        } else {
            // Both transitions end in the off phase; only PowerKick sets kOn. With work queued or
            // in flight the background thread is kicked and powers up from there, otherwise event
            // 2 turns the GPU off.
            phase_ = phase::kOff;
            bool busy = AnyQueueWork();
            for (uint32_t t = 0; t < 3; t++)
                busy = busy || control_.Get(control::kInFlight[t]) != 0;
            if (busy)
                Raise(Thread::kBackground, ev::kKickAll);
            else
                Raise(Thread::kPower, 1u << 2);
        }
        break;
    }
    Trace(257, 0, bit);
}

// Decides whether the GPU can go down now. It completes a requested transition as soon as the
// slots are empty, while an unrequested power-down must also pass the idle threshold.
void Raster::IdleTest() {
    if (!PowerManaged() || recovering_)
        return;
    const uint32_t live = words_[Index(Thread::kBackground)].load();
    bool slotsEmpty = true;
    for (const SlotTable& t : slots_)
        slotsEmpty = slotsEmpty && t.occupied == 0;
    if ((phase_ & phase::kOn) && (phase_ & (phase::kOnRequested | phase::kOffPending))) {
        if (TaActive()) {
            taIdle_ = idle3d_ = false;
        } else {
            taIdle_ = idle3d_ = true;
        }
        if (slotsEmpty && taIdle_ && idle3d_) {
            // The progress timer is stopped first, so that it does not go on watching a GPU that
            // is losing power.
            armed_[static_cast<uint32_t>(Timer::kProgress)] = false;
            port_.Cancel(Timer::kProgress);
            PrepareIdlePowerDown();
            // An on request goes ahead of an off request; the latter stays in phase_ and is
            // handled at kPhaseDone.
            if (phase_ & phase::kOnRequested) {
                phase_ = (phase_ & phase::kOffPending) | phase::kPoweringOn;
                Raise(Thread::kPower, 1u << 3);
            } else {
                phase_ = phase::kPoweringOff;
                Trace(543, 0, Now() - offRequestTime_);
                Raise(Thread::kPower, 0x10000);
            }
        }
        return;
    }
    // Besides empty slots and queues, none of the background events in this mask may be waiting,
    // since they could still bring work.
    if ((phase_ & 0x1E) != phase::kOn || !slotsEmpty || AnyQueueWork() || (live & 0x3000007) != 0)
        return;
    for (uint32_t t = 0; t < 3; t++)
        if (control_.Get(control::kInFlight[t]) != 0)
            return;
    if (settings_.idlePowerDown != 0 && idleCount_ >= settings_.idleThreshold) {
        Trace(260, 0);
        idleCount_ = 0;
        armed_[static_cast<uint32_t>(Timer::kProgress)] = false;
        port_.Cancel(Timer::kProgress);
        PrepareIdlePowerDown();
        // The phase changes before the event is raised, so that a later QueueKick sees the GPU as
        // off and powers it up again.
        phase_ = phase::kOff;
        Raise(Thread::kPower, 1u << 2);
    } else {
        Trace(282, 0, idleCount_);
    }
}

// Found and off-done replace the stored request, other arguments add 8 to it: found followed by
// another gives 2 | 8 = 10, and off-done after that gives 4.
void Raster::InterruptPowerRequest(uint32_t argument) {
    if (argument == ev::kPowerFound)
        interruptPowerRequest_ = 2;
    else if (argument == ev::kPowerOffDone)
        interruptPowerRequest_ = 4;
    else
        interruptPowerRequest_ |= 8;
}

void Raster::TrellisInit() {
    const RegisterBlock t = windows_[window::kTrellis];
    t.Write(trellis::kInit, 1u);
    // Clears bits 1 and 2; bit 2 is the one that TrellisSleep sets on the way down.
    t.Write(trellis::kFlags, t.Read(trellis::kFlags) & ~6u);
}

// Handles one event on the power thread; the number is the bit position in the raised word, so
// 0x10000 arrives as 16. Timer expiries come in here too, and their armed_ test drops one that was
// already on its way when the timer was cancelled.
void Raster::PowerEvent(uint32_t bit) {
    Trace(523, 0, power_.Get(power::kMode), power_.Get(power::kState));
    const RegisterBlock t = windows_[window::kTrellis];
    switch (bit) {
    case 0:
        if (PowerManaged()) {
            Estimator(0);
            TrellisInit();
            const uint32_t state = t.Read(trellis::kPstate) & 0xF;
            power_.Set(power::kCurrentPstate, state);
        }
        t.Write(trellis::kEstimatorEnable, t.Read(trellis::kEstimatorEnable) & ~0xFFu);
        // These seven words are the ones TrellisSleep saved in the control region.
        for (uint32_t k = 0; k < 7; k++)
            t.Write(Register32{trellis::kContext + 4 * k},
                    control_.Get(control::kTrellisContext.At(k)));
        break;
    case 1:
        if (power_.Get(power::kCurrentPstate) != 0) {
            Raise(Thread::kInterrupt, ev::kPowerFound);
        } else {
            PowerUp();
        }
        port_.Signal(Semaphore::kPowerOn);
        break;
    case 2: {
        const uint32_t state = power_.Get(power::kState);
        // A GPU that is powering up or already down is left alone, so a late idle request cannot
        // cut off a start under way.
        if (state != kStatePoweringUp && state != kStateDown &&
            power_.Get(power::kCurrentPstate) != 0) {
            power_.Set(power::kState, kStatePoweringDown);
            PowerOff(0, false);
            power_.Set(power::kState, kStateDown);
        }
        break;
    }
    case 3:
        if (power_.Get(power::kState) != kStateUp) {
            power_.Set(power::kPowerOnPending, 0u);
            Raise(Thread::kBackground, ev::kPhaseDone);
        }
        break;
    case 4:
        power_.Set(power::kState, kStateDown);
        DelayedPowerOff();
        break;
    case 5:
        if (armed_[static_cast<uint32_t>(Timer::kPowerOff)]) {
            armed_[static_cast<uint32_t>(Timer::kPowerOff)] = false;
            port_.Cancel(Timer::kPowerOff);
            Trace(516, 0, 0);
        }
        break;
    case 6:
        Tick(false);
        break;
    case 7:
        // Expiry of the settle timer ends the transition, and kPhaseDone lets PhaseRequest choose
        // what follows.
        if (armed_[static_cast<uint32_t>(Timer::kSettle)]) {
            armed_[static_cast<uint32_t>(Timer::kSettle)] = false;
            Raise(Thread::kBackground, ev::kPhaseDone);
        }
        break;
    case 8:
        Settle();
        break;
    case 9:
        // The delay has run out with no new work, so the coprocessor may sleep again. Event 5 is
        // the other way out, cancelling the timer before it gets here.
        if (armed_[static_cast<uint32_t>(Timer::kPowerOff)]) {
            armed_[static_cast<uint32_t>(Timer::kPowerOff)] = false;
            Trace(516, 0, 1);
            port_.PowerHold(false);
        }
        break;
    case 11:
        power_.Set<uint32_t>(power::kThermalController, 1);
        break;
    case 13:
        power_.Set(power::kCalibrationPending, 1u);
        break;
    case 12:
        if (power_.Get(power::kTrellisTuningPresent) != 0 && PowerManaged())
            for (uint32_t k = 0; k < 16; k++) {
                // Each tuning word is kept in the power block as well as written to its register.
                const uint32_t v = status_.Get<uint32_t>(status::kTrellisTuning + 4 * k);
                power_.Set<uint32_t>(power::kTrellisTuning + 4 * k, v);
                t.Write(Register32{trellis::kTuning + 4 * k}, v);
            }
        break;
    case 14:
        Exercise();
        break;
    // The requested power-off, unlike event 2, always reports back when it acts: kPhaseDone moves
    // phase_ on, and DelayedPowerOff wakes a coprocessor sleep that waits for it.
    case 16: {
        const uint32_t state = power_.Get(power::kState);
        if (state != kStatePoweringUp) {
            if (armed_[static_cast<uint32_t>(Timer::kPowerOff)]) {
                armed_[static_cast<uint32_t>(Timer::kPowerOff)] = false;
                port_.Cancel(Timer::kPowerOff);
                Trace(516, 0, 0);
            }
            power_.Set(power::kState, kStatePoweringDown);
            // A GPU already at performance state 0 skips PowerOff but still gets the state change
            // and both reports; otherwise the waiting side would hang.
            if (power_.Get(power::kCurrentPstate) != 0)
                PowerOff(0, false);
            power_.Set(power::kState, kStateDown);
            Raise(Thread::kBackground, ev::kPhaseDone);
            DelayedPowerOff();
        }
        break;
    }
    case 17:
        ThermalAlarm();
        break;
    default:
        break;
    }
    Trace(524, 0, power_.Get(power::kMode), power_.Get(power::kState));
}

// Tells a waiting coprocessor sleep that the GPU is off or, if none is waiting and the delay is
// configured, arms the timer whose expiry drops the power hold.
void Raster::DelayedPowerOff() {
    if (Config32(config::kDelayedPowerOff) == 0 || !PowerManaged()) {
        port_.Signal(Semaphore::kPowerOffDone);
        return;
    }
    if (!port_.Signal(Semaphore::kPowerOffDone)) {
        // Nobody waits for the power-off: keep the coprocessor awake a little longer.
        port_.Try(Semaphore::kPowerOffDone);
        Trace(515, 0);
        // The setting is in milliseconds, or tens of them: 2 gives 2000 or 20000 microseconds.
        // Zero is armed as 1, so that the expiry still comes and drops the hold.
        uint64_t delay = uint64_t{settings_.powerOffDelay} * 1000;
        if (Config32(config::kOffDelayInTens) != 0)
            delay *= 10;
        // Marked before arming, since event 9 ignores an expiry whose flag is not set.
        armed_[static_cast<uint32_t>(Timer::kPowerOff)] = true;
        port_.Arm(Timer::kPowerOff, delay ? delay : 1, false);
    }
}

// Takes the Trellis block through its sleep handshake and then saves its seven context words,
// which the wake from sleep writes back.
void Raster::TrellisSleep() {
    const RegisterBlock t = windows_[window::kTrellis];
    t.Write(trellis::kFlags, t.Read(trellis::kFlags) | 4u);
    t.Write(trellis::kSleepHandshake, 1u);
    Poll(windows_[window::kSleepStatus], window::kSleepStatusWord.offset, 0x204, 0xFFFC, 1000,
         "GVFHALTrellisSleep");
    t.Write(trellis::kSleepHandshake, 0u);
    for (uint32_t k = 0; k < 7; k++)
        control_.Set(control::kTrellisContext.At(k), t.Read(Register32{trellis::kContext + 4 * k}));
}

// Runs on the kit's power thread.
void Raster::CoprocessorPowerState(uint32_t oldState, uint32_t newState) {
    const RegisterBlock t = windows_[window::kTrellis];
    if ((oldState == kKitNap || oldState == kKitSleep) && newState == kKitRunning) {
        timebaseOffset_ = Config64(config::kTimebaseOffset);
        Statistic(kStatAwake, {1, Now()});
        Trace(513, 0, 1, oldState, power_.Get(power::kState), keepAwake_);
        // A plain wake from nap raises the power hold only if there is work, so that the
        // coprocessor does not nap again before it is done.
        if (oldState == kKitNap && !keepAwake_) {
            if (AnyQueueWork()) {
                port_.PowerHold(true);
                Raise(Thread::kBackground, ev::kKickAll);
            }
        } else if (oldState == kKitNap) {
            // The hold was already raised when the nap began, so only the mark is cleared.
            keepAwake_ = false;
        } else {
            // After a sleep the block has lost its set-up: the context goes back first, then it is
            // initialised, and only then are waiters and the background thread told.
            t.Write(trellis::kEstimatorEnable, t.Read(trellis::kEstimatorEnable) & ~0xFFu);
            for (uint32_t k = 0; k < 7; k++)
                t.Write(Register32{trellis::kContext + 4 * k},
                        control_.Get(control::kTrellisContext.At(k)));
            TrellisInit();
            port_.Signal(Semaphore::kTrellisRestored);
            keepAwake_ = false;
            Raise(Thread::kBackground, ev::kPhaseLost);
        }
        SecureFlush();
        status_.Set(status::kAwake, 1u);
    } else if (oldState == kKitRunning && newState == kKitNap) {
        bool busy = AnyQueueWork() || power_.Get(power::kState) == kStateUp;
        for (uint32_t k = 0; k < 3; k++)
            busy = busy || control_.Get(control::kInFlight[k]) != 0;
        // The nap itself cannot be refused here; the hold brings the coprocessor back, and
        // keepAwake_ tells the wake above why.
        if (busy) {
            keepAwake_ = true;
            port_.PowerHold(true);
        }
        Trace(513, 0, 16);
        Statistic(kStatAwake, {0, Now()});
        status_.Set(status::kAwake, 0u);
    } else if (oldState == kKitRunning && newState == kKitSleep) {
        Trace(513, 0, 8);
        // The background thread drains the work and has the power thread turn the GPU off, while
        // this thread waits. The Trellis block must not go to sleep before that, hence the check
        // and abort that follow.
        Raise(Thread::kBackground, ev::kPhaseOff);
        port_.Wait(Semaphore::kPowerOffDone);
        if (power_.Get(power::kCurrentPstate) != 0 && PowerManaged())
            port_.Abort("GPU is Powered On while we are about to Power down Trellis");
        status_.Set(status::kSleepMark, 0u);
        Trace(545, 0, 8);
        TrellisSleep();
        Statistic(kStatAwake, {0, Now()});
        status_.Set(status::kAwake, 0u);
    } else if (oldState == kKitSleep && newState == kKitNap) {
        port_.Abort("Transitioning from PLX_POWER_SLEEP to PLX_POWER_NAP directly");
    } else if (oldState == kKitNap && newState == kKitSleep) {
        port_.Abort("Transitioning from PLX_POWER_NAP to PLX_POWER_SLEEP directly");
    }
}

// Bit 0 of the minimum state is cleared for state 2, but only once the coprocessor has slept at
// least once, and set for state 0. Other values change nothing.
void Raster::MinimumPowerState(uint32_t state) {
    const RegisterBlock t = windows_[window::kTrellis];
    if (state == 2 && port_.Sleeps() > 0)
        t.Write(trellis::kMinimumState, t.Read(trellis::kMinimumState) & ~1u);
    else if (state == 0)
        t.Write(trellis::kMinimumState, t.Read(trellis::kMinimumState) | 1u);
    platform::DataBarrier();
}

}  // namespace raster
