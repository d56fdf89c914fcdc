// What idle virtual time costs in real time on the native core: ten virtual seconds of a firmware
// that only waits for interrupts, once with nothing to wake it and once with a 1 ms tick.
//
// Prints "name value" lines, real milliseconds.

#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/core.h"
#include "platform/native/processor.h"
#include "platform/registers.h"
#include "sim/core/chip.h"
#include "sim/core/native_core.h"

namespace {

constexpr uint64_t kTickBase = 0x2000'0000;

// Raises its line every millisecond until the firmware acknowledges by writing 1.
class Tick : public sim::Device {
public:
    Tick(sim::Clock& clock, sim::Line& irq)
        : Device("tick"), irq_(irq), timer_(clock, [this] { Expire(); }) {}
    void Start() { timer_.Start(sim::Milliseconds(1)); }
    uint32_t Read(uint64_t offset) override { Refuse(offset); }
    void Write(uint64_t offset, uint32_t value) override {
        if (offset != 0 || value != 1) {
            Refuse(offset);
        }
        irq_.Lower();
    }

private:
    void Expire() {
        irq_.Raise();
        timer_.Start(sim::Milliseconds(1));
    }
    sim::Line& irq_;
    sim::Timer timer_;
};

void Acknowledge() {
    RegisterBlock(kTickBase).Write(Register32{0}, 1);
}

void Idle() {
    platform::native::SetInterruptEntry(&Acknowledge);
    platform::EnableInterrupts();
    for (;;) {
        platform::WaitForInterrupt();
    }
}

double IdleMilliseconds(bool ticking) {
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("idle");
    sim::Core& core = chip.AddCore(std::make_unique<sim::NativeCore>("idle", chip.clock(), bus));
    Tick tick(chip.clock(), core.interrupt());
    bus.Map(kTickBase, 4, tick);
    if (ticking) {
        tick.Start();
    }
    core.Boot({.name = "idle", .entry = &Idle});
    const auto start = std::chrono::steady_clock::now();
    const sim::RunResult result = chip.RunFor(sim::Seconds(10));
    const auto end = std::chrono::steady_clock::now();
    if (result.kind != sim::RunResult::kDeadline) {
        std::fprintf(stderr, "%s\n", core.Report().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
    std::printf("native.idle_10s.real_ms %.1f\n", IdleMilliseconds(false));
    std::printf("native.idle_10s_1ms_tick.real_ms %.1f\n", IdleMilliseconds(true));
}
