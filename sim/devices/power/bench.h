#pragma once

// A bench for driver tests without a core: the calling thread's register accesses go to a bus,
// each one taking the time that the native core charges for it, so that models with timers move
// on while a driver polls them.

#include <cstdint>
#include <cstdlib>

#include "platform/native/processor.h"
#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim::power {

class Bench : public platform::native::Processor {
public:
    static constexpr Time kAccess = Nanoseconds(100);

    Bench() : bus("bench") { platform::native::SetProcessor(this); }
    ~Bench() override { platform::native::SetProcessor(nullptr); }

    Clock clock;
    Bus bus;

    void Advance(Time delta) { clock.AdvanceTo(clock.now() + delta); }

    uint64_t Read(uint64_t address, unsigned bytes) override {
        Advance(kAccess);
        return bus.Read(address, bytes);
    }
    void Write(uint64_t address, uint64_t value, unsigned bytes) override {
        Advance(kAccess);
        bus.Write(address, value, bytes);
    }
    void* Pointer(uint64_t address, uint64_t) override { return reinterpret_cast<void*>(address); }
    bool InterruptsEnabled() override { return enabled_; }
    void SetInterruptsEnabled(bool enabled) override { enabled_ = enabled; }
    void SetInterruptEntry(void (*)()) override {}
    void WaitForInterrupt() override {}
    uint64_t Counter() override { return clock.now() * 24 / 1000; }
    uint64_t CounterFrequency() override { return 24'000'000; }
    uint64_t ReadSystemRegister(uint32_t) override { return 0; }
    void WriteSystemRegister(uint32_t, uint64_t) override {}
    [[noreturn]] void Halt(uint32_t) override { std::abort(); }

private:
    bool enabled_ = true;
};

}  // namespace sim::power
