// The five threads' event words and the constant tables that dispatch their bits, with the
// quiesce and resume protocol that the recovery parks every thread with.

#include <optional>

#include "gpu/raster.h"

namespace raster {

namespace {

enum class Handler : uint8_t {
    kQuiesceResume,
    kPhaseRequest,
    kQueueKick,
    kProgress,
    kGpuInterrupt,
    kPowerRequest,
    kOutOfMemory,
    kSchedule,
    kPowerEvent,
    kSamplerStop,
    kSample,
};

struct DispatchRow {
    uint32_t mask;
    Handler handler;
    uint32_t argument;
};

constexpr DispatchRow kBackground[] = {
    {ev::kBackgroundResume, Handler::kQuiesceResume, ev::kBackgroundResume},
    {ev::kBackgroundQuiesce, Handler::kQuiesceResume, ev::kBackgroundQuiesce},
    {ev::kPhaseDone, Handler::kPhaseRequest, ev::kPhaseDone},
    {ev::kPhaseOn, Handler::kPhaseRequest, ev::kPhaseOn},
    {ev::kPhaseLost, Handler::kPhaseRequest, ev::kPhaseLost},
    {ev::kPhaseOff, Handler::kPhaseRequest, ev::kPhaseOff},
    {ev::kProgress, Handler::kProgress, 0},
    {ev::kKick3d, Handler::kQueueKick, 1},
    {ev::kKickTa, Handler::kQueueKick, 0},
    {ev::kKickCompute, Handler::kQueueKick, 2},
};

constexpr DispatchRow kInterrupt[] = {
    {ev::kGpuInterrupt, Handler::kGpuInterrupt, 0},
    {ev::kInterruptResume, Handler::kQuiesceResume, ev::kInterruptResume},
    {ev::kInterruptQuiesce, Handler::kQuiesceResume, ev::kInterruptQuiesce},
    {ev::kPowerFound, Handler::kPowerRequest, ev::kPowerFound},
    {ev::kPowerOffDone, Handler::kPowerRequest, ev::kPowerOffDone},
    {ev::kPowerOffWhileOn, Handler::kPowerRequest, ev::kPowerOffWhileOn},
    {ev::kOutOfMemory, Handler::kOutOfMemory, 0},
    {ev::kSchedule, Handler::kSchedule, 3},
};

constexpr DispatchRow kPower[] = {
    {0x20000, Handler::kPowerEvent, 17},     {0x8000, Handler::kQuiesceResume, 0x8000},
    {0x400, Handler::kQuiesceResume, 0x400}, {0x1, Handler::kPowerEvent, 0},
    {0x2, Handler::kPowerEvent, 1},          {0x10000, Handler::kPowerEvent, 16},
    {0x8, Handler::kPowerEvent, 3},          {0x4, Handler::kPowerEvent, 2},
    {0x80, Handler::kPowerEvent, 7},         {0x10, Handler::kPowerEvent, 4},
    {0x200, Handler::kPowerEvent, 9},        {0x20, Handler::kPowerEvent, 5},
    {0x100, Handler::kPowerEvent, 8},        {0x800, Handler::kPowerEvent, 11},
    {0x40, Handler::kPowerEvent, 6},         {0x1000, Handler::kPowerEvent, 12},
    {0x2000, Handler::kPowerEvent, 13},      {0x4000, Handler::kPowerEvent, 14},
};

constexpr DispatchRow kSampler[] = {
    {ev::kSamplerResume, Handler::kQuiesceResume, ev::kSamplerResume},
    {ev::kSamplerQuiesce, Handler::kQuiesceResume, ev::kSamplerQuiesce},
    {ev::kSamplerStop, Handler::kSamplerStop, 0},
    {ev::kSample, Handler::kSample, 0},
};

struct Table {
    const DispatchRow* rows;
    uint32_t count;
    uint32_t quiesce, resume;
};

constexpr Table TableOf(Thread t) {
    switch (t) {
    case Thread::kInterrupt:
        return {kInterrupt, std::size(kInterrupt), ev::kInterruptQuiesce, ev::kInterruptResume};
    case Thread::kPower:
        return {kPower, std::size(kPower), ev::kPowerQuiesce, ev::kPowerResume};
    case Thread::kBackground:
        return {kBackground, std::size(kBackground), ev::kBackgroundQuiesce, ev::kBackgroundResume};
    case Thread::kSampler:
        return {kSampler, std::size(kSampler), ev::kSamplerQuiesce, ev::kSamplerResume};
    default:
        return {nullptr, 0, 0, 0};
    }
}

constexpr Semaphore AckOf(Thread t) {
    switch (t) {
    case Thread::kInterrupt:
        return Semaphore::kAckInterrupt;
    case Thread::kPower:
        return Semaphore::kAckPower;
    case Thread::kSampler:
        return Semaphore::kAckSampler;
    default:
        return Semaphore::kAckBackground;
    }
}

}  // namespace

void Raster::Raise(Thread thread, uint32_t bits) {
    words_[Index(thread)].fetch_or(bits);
    port_.Wake(thread);
}

uint32_t Raster::Take(Thread thread) {
    return words_[Index(thread)].exchange(0);
}

void Raster::TimerExpired(Timer timer) {
    switch (timer) {
    case Timer::kProgress:
        Raise(Thread::kBackground, ev::kProgress);
        break;
    case Timer::kSample:
        Raise(Thread::kPower, 64);
        break;
    case Timer::kSettle:
        Raise(Thread::kPower, 128);
        break;
    case Timer::kPstate:
        Raise(Thread::kPower, 256);
        break;
    case Timer::kPowerOff:
        Raise(Thread::kPower, 512);
        break;
    }
}

void Raster::Dispatch(Thread thread, uint32_t copy) {
    if (thread == Thread::kRecovery) {
        RecoveryThread(copy);
        return;
    }
    const Table table = TableOf(thread);
    QuiesceState& q = quiesce_[Index(thread)];
    // The background thread holds its walk lock until the walk and its idle test are over.
    std::optional<Locked> walk;
    if (thread == Thread::kBackground)
        walk.emplace(port_, Lock::kBackground);
    if (thread == Thread::kBackground) {
        SecureFlush();
        copy &= ~ev::kFlush;
    }
    const uint32_t keep = thread == Thread::kPower ? ev::kThermalAlarm : 0;
    if (q.quiesced && (copy & (table.resume | keep)) == 0) {
        // A quiesced sampler has stopped: it answers a pause that asks for its stop now, or the
        // pause would hold the background thread, which the recovery waits for in turn.
        if (thread == Thread::kSampler && (copy & ev::kSamplerStop) != 0) {
            copy &= ~ev::kSamplerStop;
            port_.Signal(Semaphore::kSamplerStopped);
        }
        if (!q.stopped)
            q.deferred |= copy;
        return;
    }
    if (thread == Thread::kInterrupt)
        port_.Take(Lock::kRegisters);
    for (uint32_t i = 0; i < table.count && copy != 0; i++) {
        const DispatchRow& row = table.rows[i];
        if ((copy & row.mask) == 0)
            continue;
        RunHandler(thread, static_cast<uint32_t>(row.handler), row.argument, copy);
        copy &= ~row.mask;
        // A quiesce that arrived meanwhile ends the walk; the power thread still serves a thermal
        // alarm.
        if ((words_[Index(thread)].load() & table.quiesce) != 0 &&
            (row.mask & table.quiesce) == 0) {
            if (!q.stopped)
                q.deferred |= copy;
            copy &= keep;
            if (copy == 0)
                break;
        }
    }
    if (thread == Thread::kInterrupt)
        port_.Release(Lock::kRegisters);
    if (thread == Thread::kBackground)
        IdleTest();
}

void Raster::RunHandler(Thread thread, uint32_t handler, uint32_t argument, uint32_t& copy) {
    const Table table = TableOf(thread);
    switch (static_cast<Handler>(handler)) {
    case Handler::kQuiesceResume:
        if (argument == table.quiesce)
            QuiesceHandler(thread, argument, copy);
        else
            ResumeHandler(thread, argument, copy);
        break;
    case Handler::kPhaseRequest:
        PhaseRequest(argument);
        break;
    case Handler::kQueueKick:
        QueueKick(argument);
        break;
    case Handler::kProgress:
        ProgressCheck();
        break;
    case Handler::kGpuInterrupt:
        InterruptService();
        break;
    case Handler::kPowerRequest:
        InterruptPowerRequest(argument);
        break;
    case Handler::kOutOfMemory:
        OutOfMemoryPass(false);
        break;
    case Handler::kSchedule:
        SchedulingPass();
        break;
    case Handler::kPowerEvent: {
        // A recovery that quiesces nothing preempts this thread wherever it is; its power-down
        // waits for the power lock, so that it never cuts the power under a transition, a
        // p-state change or a sample this thread has under way.
        Locked lock(port_, Lock::kPower);
        PowerEvent(argument);
        break;
    }
    case Handler::kSamplerStop:
        // Samples and stops queued behind this one are dropped; a quiesce or a resume raised
        // since the walk took its word stays for the next walk, or the recovery would wait on
        // this thread for ever.
        copy = 0;
        words_[Index(thread)].fetch_and(~(ev::kSample | ev::kSamplerStop));
        port_.Signal(Semaphore::kSamplerStopped);
        break;
    case Handler::kSample:
        SamplerSample();
        break;
    }
}

void Raster::QuiesceHandler(Thread thread, uint32_t bit, uint32_t& copy) {
    QuiesceState& q = quiesce_[Index(thread)];
    q.stopped = recovery_.Get<uint32_t>(offsetof(abi::sRecoveryBlock, stop)) != 0;
    // Events the walk set aside when this quiesce arrived stay deferred with the rest.
    if (!q.stopped) {
        q.deferred |= (copy & ~bit) | words_[Index(thread)].load();
    } else if (thread == Thread::kBackground) {
        armed_[static_cast<uint32_t>(Timer::kProgress)] = false;
        port_.Cancel(Timer::kProgress);
    } else if (thread == Thread::kPower) {
        for (Timer t : {Timer::kSample, Timer::kSettle, Timer::kPstate, Timer::kPowerOff}) {
            armed_[static_cast<uint32_t>(t)] = false;
            port_.Cancel(t);
        }
    }
    if (thread == Thread::kBackground && (control_.Get(abi::control::kCounterOptions) & 4) == 0) {
        control_.Set(abi::control::kBackgroundQuiesced, 1u);
        control_.Set(abi::control::kCountersEnabled, uint8_t{0});
    }
    if (thread == Thread::kSampler) {
        Trace(1554, 0);
        RecoverSources();
        samplerRunning_ = false;
        sampling_ = false;
    }
    const uint32_t taken = copy | words_[Index(thread)].exchange(0) | q.deferred;
    copy = 0;
    q.quiesced = true;
    // A quiesced sampler has stopped: a pause that waits for its stop is answered, or it would
    // hold its thread, which the recovery waits for in turn. The stop is answered once: the resume
    // does not replay it, which would leave the answer standing for the next pause. The answer
    // goes once the word is cleared and the thread counts as quiesced: the woken pause may run at
    // once and ask for the next stop, which the quiesced thread then answers as it comes.
    if (thread == Thread::kSampler && (taken & ev::kSamplerStop) != 0) {
        q.deferred &= ~ev::kSamplerStop;
        port_.Signal(Semaphore::kSamplerStopped);
    }
    port_.Signal(AckOf(thread));
}

void Raster::ResumeHandler(Thread thread, uint32_t bit, uint32_t& copy) {
    QuiesceState& q = quiesce_[Index(thread)];
    if (q.stopped) {
        const bool hadPowerOff = ((copy | words_[Index(thread)].load()) & 0x10000) != 0;
        copy = 0;
        words_[Index(thread)].store(0);
        if (thread == Thread::kBackground) {
            ResetChannels();
            const uint32_t old = phase_;
            phase_ = phase::kOff;
            if ((old & phase::kOffPending) != 0) {
                phase_ = phase::kPoweringOff;
                Raise(Thread::kPower, 0x10000);
            }
            resetPending_ = true;
        } else if (thread == Thread::kInterrupt) {
            interruptPowerRequest_ = 4;
        } else if (thread == Thread::kPower && hadPowerOff) {
            Raise(Thread::kPower, 0x10000);
        }
    } else {
        if (thread == Thread::kInterrupt)
            PostRecoveryFixUp();
        if (q.deferred != 0)
            Raise(thread, q.deferred);
    }
    q.deferred = 0;
    q.quiesced = false;
    if (thread == Thread::kBackground) {
        const uint32_t state = recovery_.Get<uint32_t>(0);
        recovery_.Set<uint32_t>(0, 0);
        if (state != 0 && power_.Get(abi::power::kCurrentPstate) != 0 && !recovering_)
            Raise(Thread::kInterrupt, ev::kSchedule);
    }
    (void)bit;
    port_.Signal(AckOf(thread));
}

void Raster::Quiesce() {
    Raise(Thread::kInterrupt, ev::kInterruptQuiesce);
    Raise(Thread::kPower, ev::kPowerQuiesce);
    Raise(Thread::kBackground, ev::kBackgroundQuiesce);
    Raise(Thread::kSampler, ev::kSamplerQuiesce);
    for (Semaphore s : {Semaphore::kAckInterrupt, Semaphore::kAckPower, Semaphore::kAckBackground,
                        Semaphore::kAckSampler})
        port_.Wait(s);
}

void Raster::Resume() {
    Raise(Thread::kSampler, ev::kSamplerResume);
    Raise(Thread::kBackground, ev::kBackgroundResume);
    Raise(Thread::kPower, ev::kPowerResume);
    Raise(Thread::kInterrupt, ev::kInterruptResume);
    for (Semaphore s : {Semaphore::kAckSampler, Semaphore::kAckBackground, Semaphore::kAckPower,
                        Semaphore::kAckInterrupt})
        port_.Wait(s);
}

void Raster::RecoveryThread(uint32_t bits) {
    // The line handler and the interrupt service may both ask for a fault's recovery; once the
    // host has reset the GPU the second request finds no fault left, and is dropped.
    if ((bits & ev::kRecoverFault) &&
        (power_.Get(abi::power::kCurrentPstate) == 0 || !FatalPending())) {
        Trace(275, 0, 3);
        bits &= ~ev::kRecoverFault;
    }
    if (bits & ev::kRecoverFault) {
        recovery_.Set<uint32_t>(0, abi::kRecoveryRunning);
        recovering_ = true;
        TakeSnapshot(recoverySnapshot_);
        Trace(275, 0, 1, recovery_.Get<uint32_t>(0));
        RecoveryProcedure();
        Trace(276, 0, 1);
    } else if (bits & ev::kRecoverHang) {
        const uint32_t host = recovery_.Get<uint32_t>(offsetof(abi::sRecoveryBlock, hostRequest));
        Trace(275, 0, 2, host, recovery_.Get<uint32_t>(0));
        if (host != 0) {
            recovery_.Set<uint32_t>(0, abi::kRecoveryRunning);
            recovering_ = true;
        }
        RecoveryProcedure();
        Trace(276, 0, 2);
    }
}

}  // namespace raster
