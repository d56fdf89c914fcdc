#pragma once

// One native core on a chip of its own, for the tests of a driver or a service that needs a core
// under it (a kit lock, masked interrupts, the system timer, a register block) and nothing else;
// and, for code that a test calls on its own thread, a processor with even less.

#include <cstdint>
#include <cstdlib>
#include <functional>

#include "platform/native/processor.h"
#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

// Runs `body` as firmware on the bare core until it returns or `limit` of virtual time passes;
// `map` puts the devices the body reaches on the core's bus first. True when the body returned.
bool RunOnBareCore(std::function<void()> body, Time limit,
                   const std::function<void(Bus&)>& map = nullptr);

// The processor under the test's own thread while it lives: an interrupt mask, and a 24 MHz
// counter that moves only when the test sets it. It has no bus: a register access aborts.
class BareProcessor : public platform::native::Processor {
public:
    static constexpr uint64_t kCounterFrequency = 24000000;

    BareProcessor() { platform::native::SetProcessor(this); }
    ~BareProcessor() override { platform::native::SetProcessor(nullptr); }
    BareProcessor(const BareProcessor&) = delete;
    BareProcessor& operator=(const BareProcessor&) = delete;

    uint64_t ticks = 0;

    uint64_t Read(uint64_t, unsigned) override { std::abort(); }
    void Write(uint64_t, uint64_t, unsigned) override { std::abort(); }
    void* Pointer(uint64_t address, uint64_t) override { return reinterpret_cast<void*>(address); }
    bool InterruptsEnabled() override { return enabled_; }
    void SetInterruptsEnabled(bool enabled) override { enabled_ = enabled; }
    void SetInterruptEntry(void (*)()) override {}
    void WaitForInterrupt() override {}
    uint64_t Counter() override { return ticks; }
    uint64_t CounterFrequency() override { return kCounterFrequency; }
    uint64_t ReadSystemRegister(uint32_t) override { return 0; }
    void WriteSystemRegister(uint32_t, uint64_t) override {}
    [[noreturn]] void Halt(uint32_t) override { std::abort(); }

private:
    bool enabled_ = true;
};

}  // namespace sim
