/*
 * Runs firmware on fibres and hands control back and forth between them and the simulator.
 * RunUntil switches to the fibre in resume_; Yield stores the calling fibre there and switches
 * back to simulator_, so the firmware goes on at the very call that gave up control. A bus access
 * adds its cost to the core's time, yields, and touches the bus only when the core is run again,
 * after which pending interrupts are taken. Errors end in Stop, which clears resume_, so that
 * RunUntil returns at once until the next successful Boot.
 */
#include "sim/core/native_core.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/backtrace.h"
#include "sim/core/failure.h"
#include "sim/core/spin_watch.h"

namespace sim {

using platform::native::Fibre;

NativeCore::NativeCore(std::string name, Clock& clock, Bus& bus, Costs costs)
    : Core(std::move(name), clock, bus), costs_(costs) {}

NativeCore::~NativeCore() = default;

uint64_t NativeCore::systemRegister(uint32_t encoding) const {
    auto found = systemRegisters_.find(encoding);
    return found == systemRegisters_.end() ? 0 : found->second;
}

void NativeCore::Boot(const Firmware& firmware) {
    firmware_ = firmware;
    ClearStop();
    SetTime(clock().now());
    if (firmware.entry == nullptr) {
        FailWith(name() + ": firmware " + firmware.name + " has no native entry");
        return;
    }
    // Firmware that uses bus addresses as pointers needs its RAM at those very addresses.
    for (const auto& window : bus().ram()) {
        // For example, a window that starts 0x1000 bytes into a block at host address 0x01000000
        // must have base 0x01001000.
        if (window.ram->data() + window.offset != reinterpret_cast<uint8_t*>(window.base)) {
            FailWith(name() + ": RAM " + window.ram->name() +
                     " is not mapped at its own address, as the native core needs");
            return;
        }
    }
    boot_ = std::make_unique<Fibre>(&NativeCore::Start, this, kBootStack);
    resume_ = boot_.get();
    interruptsEnabled_ = false;
    inInterrupt_ = false;
    interruptEntry_ = nullptr;
    SetState(CoreState::kReady);
}

void NativeCore::Reset() {
    // The firmware's fibres are left where they stand; its memory is kept, as a reset keeps RAM.
    boot_.reset();
    // Boot may return early without setting resume_, which must not go on pointing at the fibre
    // just freed.
    resume_ = nullptr;
    Boot(firmware_);
}

void NativeCore::Start(void* self) {
    auto& core = *static_cast<NativeCore*>(self);
    core.firmware_.entry();
    // Qualified because NativeCore::Halt takes a number and hides the base's form that takes a
    // text.
    core.Core::Halt("the firmware returned from its entry");
    core.Stop();
}

void NativeCore::RunUntil(Time limit) {
    if (state() != CoreState::kReady || resume_ == nullptr) {
        return;
    }
    limit_ = limit;
    simulator_ = &Fibre::Current();
    platform::native::SetProcessor(this);
    SpinWatch::Enter(name().c_str());
    resume_->SwitchTo();
    // When the firmware ended in Stop, the watch was already left there, and this is the second
    // call.
    SpinWatch::Leave();
    platform::native::SetProcessor(nullptr);
}

void NativeCore::Yield() {
    // The fibre is looked up at each call because the firmware may have switched to one of its own
    // since the last.
    resume_ = &Fibre::Current();
    simulator_->SwitchTo();
}

void NativeCore::Stop() {
    // The firmware runs no more: describing where it stopped is the simulator's work, however long
    // the symbolizer takes, and the spin watch must not take it for a spin (its report would wait
    // for ever on the symbolizer this thread holds).
    SpinWatch::Leave();
    if (Backtrace().empty()) {
        SetBacktrace(CaptureBacktrace(1));
    }
    resume_ = nullptr;
    // The firmware's stack is never unwound, so destructors of objects on it do not run.
    for (;;) {
        simulator_->SwitchTo();
    }
}

uint64_t NativeCore::Read(uint64_t address, unsigned bytes) {
    counterReadsInARow_ = 0;
    AdvanceTime(costs_.access);
    Yield();
    uint64_t value = 0;
    try {
        value = bus().Read(address, bytes);
    } catch (const Failure& failure) {
        FailWith(failure.what());
        Stop();
    }
    // The value was read before any handler runs, so a handler that clears the device's status
    // does not change what this read returns.
    TakeInterrupts();
    return value;
}

void NativeCore::Write(uint64_t address, uint64_t value, unsigned bytes) {
    counterReadsInARow_ = 0;
    AdvanceTime(costs_.access);
    Yield();
    try {
        bus().Write(address, value, bytes);
    } catch (const Failure& failure) {
        FailWith(failure.what());
        Stop();
    }
    TakeInterrupts();
}

// Takes no virtual time and does not yield. The whole range must lie in RAM: 8 bytes at 0x1001ffc
// fail when RAM ends at 0x1002000.
void* NativeCore::Pointer(uint64_t address, uint64_t size) {
    uint8_t* found = bus().Find(address, size);
    if (found == nullptr) {
        char text[128];
        std::snprintf(text, sizeof text, "%s: %llu bytes at 0x%llx are not within RAM",
                      name().c_str(), static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(address));
        FailWith(text);
        Stop();
    }
    return found;
}

void NativeCore::SetInterruptsEnabled(bool enabled) {
    interruptsEnabled_ = enabled;
    if (enabled) {
        TakeInterrupts();
    }
}

void NativeCore::TakeInterrupts() {
    // The line is a level: a handler that returns without lowering it is entered again.
    while (interruptsEnabled_ && interrupt().high()) {
        if (interruptEntry_ == nullptr) {
            FailWith(name() + ": an interrupt was taken before the firmware installed its entry");
            Stop();
        }
        // Cleared for the handler's run, because its own bus accesses end in this method too and
        // would otherwise enter it again.
        interruptsEnabled_ = false;
        inInterrupt_ = true;
        interruptEntry_();
        inInterrupt_ = false;
        interruptsEnabled_ = true;
    }
}

void NativeCore::WaitForInterrupt() {
    counterReadsInARow_ = 0;
    // A line that is already high ends the wait at once, even with interrupts disabled; then no
    // handler runs and the firmware simply goes on.
    if (!interrupt().high()) {
        SetState(CoreState::kWaiting);
        Yield();
    }
    TakeInterrupts();
}

uint64_t NativeCore::Counter() {
    SpinWatch::Progress();
    // With the default costs, reads 1 to 64 in a row take 10 ns each, the next 64 take 20 ns, and
    // from read 897 on the cap of 100 us holds. The check for 32 keeps the shift from growing past
    // the width of the type.
    const uint64_t doublings = counterReadsInARow_++ / costs_.backoffAfter;
    AdvanceTime(doublings >= 32
                    ? costs_.longestCounterRead
                    : std::min(costs_.counterRead << doublings, costs_.longestCounterRead));
    // Reads inside the slice return without a switch of fibres; only one that reaches the limit
    // gives control back.
    if (time() >= limit_) {
        Yield();
        TakeInterrupts();
    }
    return CounterAt(time());
}

void NativeCore::Halt(uint32_t reason) {
    Core::Halt("reason " + std::to_string(reason));
    Stop();
}

}  // namespace sim
