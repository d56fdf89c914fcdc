// What the emulated core costs in real time: QEMU's start up to the monitor's first request, ten
// idle virtual seconds of the probe (ten one-second timer waits), and the round trips to the
// monitor that a run makes. Virtual figures do not depend on the machine; real ones do.
//
// Prints "name value" lines.

#include <chrono>
#include <cstdio>
#include <memory>

#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "tests/probe/device/probe_device.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double startMs;
    double runMs;
    uint64_t exchanges;
    sim::Time virtualTime;
};

Run RunProbe(uint32_t command, sim::Time deadline) {
    sim::Chip chip;
    sim::Ram& ram = chip.AddRam("ram", 16 << 20);
    sim::Bus& bus = chip.AddBus("probe");
    bus.MapRam(0x1000'0000, ram);
    probe::ProbeDevice device(chip.clock(), command);
    bus.Map(probe::kDeviceBase, probe::kDeviceSize, device);
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("probe", chip.clock(), bus)));
    device.interrupt().Watch([&core](bool high) { core.interrupt().Set(high); });
    core.Boot({"probe", PROBE_IMAGE, nullptr});
    const auto started = Clock::now();
    const sim::RunResult result = chip.RunUntil(deadline, [&] { return device.result() != 0; });
    const auto ran = Clock::now() - started;
    if (!result || device.result() != probe::kPassed) {
        std::fprintf(stderr, "probe failed: %s\n%s", result.message.c_str(), core.Report().c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(core.lastStartTime()).count(),
            std::chrono::duration<double, std::milli>(ran).count(), core.exchanges(),
            chip.clock().now()};
}

}  // namespace

int main() {
    constexpr int kStarts = 5;
    double start = 0;
    for (int i = 0; i < kStarts; ++i)
        start += RunProbe(probe::kCheck, sim::Milliseconds(50)).startMs;
    std::printf("emulated.qemu_start_to_first_request.real_ms %.1f\n", start / kStarts);

    const Run check = RunProbe(probe::kCheck, sim::Milliseconds(50));
    std::printf("emulated.probe_check.virtual_ns %llu\n",
                static_cast<unsigned long long>(check.virtualTime));
    std::printf("emulated.probe_check.monitor_round_trips %llu\n",
                static_cast<unsigned long long>(check.exchanges));

    const Run idle = RunProbe(probe::kIdle, sim::Seconds(11));
    std::printf("emulated.idle_10s.real_ms %.1f\n", idle.runMs);
    std::printf("emulated.idle_10s.monitor_round_trips %llu\n",
                static_cast<unsigned long long>(idle.exchanges));
    std::printf("emulated.monitor_round_trip.real_us %.1f\n",
                idle.runMs * 1000 / static_cast<double>(idle.exchanges));
    return 0;
}
