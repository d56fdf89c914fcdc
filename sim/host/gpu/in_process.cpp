/*
 * Runs the GPU firmware on the caller's own thread against the virtual clock. RunUntil calls Step
 * for one piece of due work at a time and, when nothing is due, moves the clock to its next event.
 * The firmware calls back through the port methods, where register accesses and counter reads
 * advance the clock themselves, and a blocking Wait calls Step again from inside the waiting
 * thread's dispatch. The stack of running threads ties this together, as it tells who owns a lock,
 * who waits and who is calling. A stop travels as a Halted exception to Start or RunUntil, which
 * keep its reason; from then on Step does nothing.
 */
#include "sim/host/gpu/in_process.h"

#include "gpu/abi/messages.h"
#include "sim/core/failure.h"

namespace sim::gpu {

using raster::Lock;
using raster::Semaphore;
using raster::Thread;
using raster::Timer;

namespace {
// Charging time for each access lets a loop that polls a register move the clock on, so it cannot
// spin at one instant for ever.
constexpr Time kAccess = Nanoseconds(50);
constexpr Time kCounterRead = Nanoseconds(100);
// How far past a run's deadline a pass or a wait inside one may go.
constexpr Time kOverrun = Seconds(1);
// Threads in the order the kit's scheduler would pick them.
constexpr Thread kByPriority[] = {Thread::kRecovery, Thread::kInterrupt, Thread::kPower,
                                  Thread::kBackground, Thread::kSampler};
}  // namespace

InProcessRaster::InProcessRaster(Clock& clock, Bus& bus, Line& gpuLine, Line& qicLine)
    : clock_(clock), bus_(bus), gpuLine_(gpuLine), qicLine_(qicLine), firmware_(*this) {
    // -1 means free. The default of 0 would read as a lock already held by number 0.
    owner_.fill(-1);
    platform::native::SetProcessor(this);
}

InProcessRaster::~InProcessRaster() {
    // The callbacks of armed timers hold `this`, so they must not stay in a clock that lives on.
    for (Clock::EventId id : timers_)
        if (id != 0)
            clock_.Cancel(id);
    platform::native::SetProcessor(nullptr);
}

// A pass that has begun runs to its end even past the run's deadline, as firmware cannot be
// stopped half-way; firmware still busy a second of virtual time later is spinning.
void InProcessRaster::Pass(Time cost) {
    // Outside a run the deadline is 0 and nothing limits the pass. With a deadline at 5 s, a pass
    // ending at 5.9 s goes through and one ending at 6.1 s throws, leaving the clock where it was.
    const Time now = clock_.now() + cost;
    if (deadline_ != 0 && now > deadline_ + kOverrun)
        throw Halted{"the firmware was still busy a second after the run's deadline"};
    clock_.AdvanceTo(now);
}

uint64_t InProcessRaster::Ticks() {
    Pass(kCounterRead);
    // With the clock in nanoseconds this is the 24 MHz that CounterFrequency reports: 1000 ns give
    // 24 ticks, and the fraction is dropped.
    return clock_.now() * 24 / 1000;
}

void InProcessRaster::Send(uint64_t payload) {
    if (payload == raster::abi::kDoorbell)
        doorbells_++;
    if (onSend)
        onSend(payload);
}

void InProcessRaster::Abort(const char* text) {
    throw Halted{text};
}
void InProcessRaster::Halt(uint32_t reason) {
    throw Halted{"halt " + std::to_string(reason)};
}

uint8_t* InProcessRaster::Host(uint64_t address, size_t size) {
    if ((address & raster::abi::kAddressMask) == 0)
        return nullptr;  // As on the kit: an address of 0 is no memory.
    return bus_.Find(address & raster::abi::kAddressMask, size);
}

uint64_t InProcessRaster::Read(uint64_t address, unsigned bytes) {
    Pass(kAccess);
    return bus_.Read(address, bytes);
}
void InProcessRaster::Write(uint64_t address, uint64_t value, unsigned bytes) {
    Pass(kAccess);
    bus_.Write(address, value, bytes);
}
void* InProcessRaster::Pointer(uint64_t address, uint64_t size) {
    return bus_.Find(address, size);
}

void InProcessRaster::Arm(Timer timer, uint64_t microseconds, bool periodic) {
    const auto index = static_cast<uint32_t>(timer);
    // Arming again replaces the pending expiry, so a timer has one event at most.
    Cancel(timer);
    timers_[index] =
        clock_.After(Microseconds(microseconds), [this, timer, microseconds, periodic] {
            // Cleared before the firmware is called, since its handler may arm or cancel this same
            // timer and the stored id belongs to an event that has already fired.
            timers_[static_cast<uint32_t>(timer)] = 0;
            if (halted_)
                return;
            firmware_.TimerExpired(timer);
            if (periodic)
                Arm(timer, microseconds, true);
        });
}

void InProcessRaster::Cancel(Timer timer) {
    Clock::EventId& id = timers_[static_cast<uint32_t>(timer)];
    if (id != 0)
        clock_.Cancel(id);
    id = 0;
}

bool InProcessRaster::Signal(Semaphore s) {
    // A flag, not a count: two signals before a wait let one wait through. The result tells
    // whether a thread is waiting now.
    signalled_[static_cast<uint32_t>(s)] = true;
    return waiters_[static_cast<uint32_t>(s)] != 0;
}

bool InProcessRaster::Try(Semaphore s) {
    bool& signalled = signalled_[static_cast<uint32_t>(s)];
    const bool was = signalled;
    signalled = false;
    return was;
}

void InProcessRaster::Wait(Semaphore s) {
    const uint32_t me = running_.empty() ? kOutside : running_.back();
    // Keeps Step from dispatching this thread again while its wait is still on the call stack.
    // Threads stepped from here run on top of it, so the wait can return only after their
    // dispatches have.
    blocked_[me] = true;
    // A wait outside a run still ends: a second of virtual time at the most.
    const Time limit = deadline_ != 0 ? deadline_ + kOverrun : clock_.now() + kOverrun;
    waiters_[static_cast<uint32_t>(s)]++;
    while (!signalled_[static_cast<uint32_t>(s)]) {
        if (!Step()) {
            // No work is due, so only a clock event can still lead to the signal. Without one the
            // wait could not end.
            const auto next = clock_.NextEvent();
            if (!next)
                throw Halted{"a thread waits on a semaphore that nothing will signal"};
            if (*next > limit)
                throw Halted{"a thread still waited a second after the run's deadline"};
            clock_.AdvanceTo(*next);
        }
    }
    signalled_[static_cast<uint32_t>(s)] = false;
    waiters_[static_cast<uint32_t>(s)]--;
    blocked_[me] = false;
}

// Threads are stepped one at a time, so a lock is never contended; a thread that blocks while
// holding one lets only threads run that do not need it.
bool InProcessRaster::Take(Lock lock) {
    // Waiting would not help here: the owner's frames lie beneath this call and cannot go on until
    // it returns.
    if (!TryTake(lock))
        Fail("raster: lock " + std::to_string(static_cast<uint32_t>(lock)) +
             " taken while another thread holds it");
    return true;
}
bool InProcessRaster::TryTake(Lock lock) {
    const int32_t me =
        running_.empty() ? static_cast<int32_t>(kOutside) : static_cast<int32_t>(running_.back());
    int32_t& owner = owner_[static_cast<uint32_t>(lock)];
    if (owner != -1 && owner != me)
        return false;
    owner = me;
    depth_[static_cast<uint32_t>(lock)]++;
    return true;
}
// The owner may take a lock again, as the kit's locks allow; it is free once every take is undone.
void InProcessRaster::Release(Lock lock) {
    const auto i = static_cast<uint32_t>(lock);
    // After two takes the first release leaves depth 1 and the owner in place; the second frees
    // the lock. At depth 0 a release changes nothing, so the count cannot wrap.
    if (depth_[i] > 0 && --depth_[i] == 0)
        owner_[i] = -1;
}

void InProcessRaster::SetLine(uint32_t line, bool enabled) {
    if (line == raster::kLineGpu)
        gpuEnabled_ = enabled;
    else if (line == raster::kLineQic)
        qicEnabled_ = enabled;
}

bool InProcessRaster::lineEnabled(uint32_t line) const {
    return line == raster::kLineGpu ? gpuEnabled_ : line == raster::kLineQic ? qicEnabled_ : false;
}

void InProcessRaster::HoldHostMessages(bool hold) {
    holdMessages_ = hold;
}

uint32_t InProcessRaster::Guarded(uint32_t operation, uint64_t) {
    (operation == raster::kGuardedSwitch ? switches_ : flushes_)++;
    return 0;
}

raster::Producer InProcessRaster::Current() {
    // The interrupt comes first because the thread it interrupted may still be on the stack. The
    // kit's power thread is tested before the cast, as its number is not one of the firmware's
    // threads.
    if (inInterrupt_ || running_.empty())
        return inInterrupt_ ? raster::Producer::kException : raster::Producer::kBackground;
    if (running_.back() == kKitPower)
        return raster::Producer::kBackground;
    switch (static_cast<Thread>(running_.back())) {
    case Thread::kInterrupt:
        return raster::Producer::kInterrupt;
    case Thread::kPower:
        return raster::Producer::kPower;
    case Thread::kSampler:
        return raster::Producer::kSampler;
    case Thread::kRecovery:
        return raster::Producer::kRecovery;
    default:
        return raster::Producer::kBackground;
    }
}

bool InProcessRaster::MaskInterrupts() {
    const bool were = interrupts_;
    interrupts_ = false;
    return were;
}
void InProcessRaster::RestoreInterrupts(bool were) {
    interrupts_ = were;
}

void InProcessRaster::Start(uint64_t message, bool received) {
    try {
        // Start-up counts as the background thread, so locks it takes and Current name that
        // thread.
        running_.push_back(static_cast<uint32_t>(Thread::kBackground));
        firmware_.Start(message, received);
        running_.pop_back();
    } catch (const Halted& h) {
        running_.clear();
        halted_ = true;
        haltReason_ = h.reason;
    }
}

void InProcessRaster::Deliver(uint64_t payload) {
    inbox_.push_back(payload);
}

void InProcessRaster::PowerState(uint32_t oldState, uint32_t newState) {
    powerStates_.emplace_back(oldState, newState);
    if (newState == 8)
        sleeps_++;
}

bool InProcessRaster::Step() {
    if (halted_)
        return false;
    if (interrupts_ && !inInterrupt_ && attached_) {
        // The lines act by level: one that stays high and enabled is served again at the next
        // step, ahead of messages and threads.
        if (gpuEnabled_ && gpuLine_.high()) {
            inInterrupt_ = true;
            firmware_.GpuLine();
            inInterrupt_ = false;
            return true;
        }
        if (qicEnabled_ && qicLine_.high()) {
            inInterrupt_ = true;
            firmware_.QicLine();
            inInterrupt_ = false;
            return true;
        }
    }
    if (!holdMessages_ && !inbox_.empty() && listening_) {
        const uint64_t payload = inbox_.front();
        inbox_.pop_front();
        firmware_.HostMessage(payload);
        return true;
    }
    // Unlike messages, power changes wait until no thread is on the stack, so a step made from
    // inside a thread's wait leaves them queued.
    if (!powerStates_.empty() && running_.empty()) {
        const auto [from, to] = powerStates_.front();
        powerStates_.pop_front();
        running_.push_back(kKitPower);
        firmware_.CoprocessorPowerState(from, to);
        running_.pop_back();
        return true;
    }
    for (Thread t : kByPriority) {
        if (!threads_)
            break;
        const auto i = static_cast<uint32_t>(t);
        if (blocked_[i] || !firmware_.Pending(t))
            continue;
        // A thread can be on the stack without being blocked, as when WaitForInterrupt steps from
        // inside its dispatch. It must not be entered a second time.
        bool active = false;
        for (uint32_t r : running_)
            active = active || r == i;
        if (active)
            continue;
        running_.push_back(i);
        const uint32_t bits = firmware_.Take(t);
        firmware_.Dispatch(t, bits);
        running_.pop_back();
        // One dispatch per step, so interrupts, messages and higher threads are looked at again
        // before the next.
        return true;
    }
    return false;
}

bool InProcessRaster::RunUntil(const std::function<bool()>& done, Time within) {
    const Time end = clock_.now() + within;
    deadline_ = end;
    try {
        while (!done()) {
            if (halted_)
                break;
            if (Step())
                continue;
            const auto next = clock_.NextEvent();
            // Starting at 5 ms with 10 ms allowed, an event at 12 ms is run, as is one at exactly
            // 15 ms. With the next at 20 ms the clock stops at 15 ms, unless a pass has already
            // carried it further.
            if (!next || *next > end) {
                if (clock_.now() < end)
                    clock_.AdvanceTo(end);
                break;
            }
            clock_.AdvanceTo(*next);
        }
    } catch (const Halted& h) {
        // The exception skipped the pops and the ends of waits, so their bookkeeping is reset
        // here.
        running_.clear();
        blocked_.fill(false);
        waiters_.fill(0);
        halted_ = true;
        haltReason_ = h.reason;
    }
    deadline_ = 0;
    // Asked afresh, since the condition may have come true in the last advance or just before a
    // halt.
    return done();
}

}  // namespace sim::gpu
