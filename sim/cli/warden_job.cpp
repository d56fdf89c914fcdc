// socsim warden: the power manager's handshake, a rising and falling load, and the levels,
// bandwidth, power and energy that Warden reports, each checked against the load's truth; then
// the camera's requests and a few faults.
//
// Warden's image runs on the emulated core (warden_image.cpp). With --native, or when the image
// is not built, Warden's logic runs on the build machine against the reference board's models,
// stepped in virtual time as the kit's work queues would run it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "power/abi/messages.h"
#include "power/data/reference_board.h"
#include "sim/cli/job.h"
#include "sim/cli/warden_image.h"
#include "sim/host/power/warden_client.h"
#include "sim/host/power/warden_system.h"
#include "sim/world/load.h"

namespace sim::cli {
namespace {

namespace ref = warden::reference;
using namespace warden::abi;
using power::CameraRequester;
using power::WardenClient;
using power::WardenSystem;

uint64_t Fields(uint32_t domain, uint32_t a, uint32_t b = 0) {
    return kCommandDomain.put(domain) | kCommandA.put(a) | kCommandB.put(b);
}

class Checks {
public:
    explicit Checks(std::ostream& out) : out_(out) {}
    bool Check(bool ok, const std::string& what) {
        out_ << "  " << (ok ? "ok   " : "FAIL ") << what << "\n";
        failures_ += !ok;
        return ok;
    }
    int failures() const { return failures_; }

private:
    std::ostream& out_;
    int failures_ = 0;
};

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

int RunWarden(JobContext& context) {
    std::ostream& out = context.out();
    const bool built = std::filesystem::exists(context.ImageOf("warden"));
    if (built && !context.options().native)
        return RunWardenImage(context);
    if (!built && !context.options().native)
        out << "warden: " << context.ImageOf("warden").string() << " is not built\n";
    Checks checks(out);
    WardenSystem system;
    WardenClient host(system);

    out << "warden: the firmware's logic in socsim's own process\n";
    out << "handshake\n";
    if (!checks.Check(host.Handshake(), "the initialisation is answered"))
        return 1;
    char readiness[64];
    std::snprintf(readiness, sizeof readiness, "readiness 0x%llx",
                  static_cast<unsigned long long>(host.readiness()));
    checks.Check(kType.get(host.readiness()) == kTypeControl &&
                     kSubType.get(host.readiness()) == kControlReady,
                 readiness);
    out << "  " << host.Properties().size() << " properties published, energy-hub page 0x"
        << std::hex << host.hub_page() << std::dec << "\n";

    // The load: the ISP's traffic rises to 8000 MiB/s, holds, and falls.
    const Time duration = Milliseconds(400);
    system.load = world::RisingAndFallingLoad(ref::kIsp, 8000, duration);
    host.Command(kCommandSetMode, Fields(0, 1));
    host.Command(kCommandDeviceActivity, Fields(0, ref::DeviceId(ref::kIsp), 1));
    host.Telemetry(0, 0b011, 10000, 10000);
    system.HostSend(Message(kTypeEnergyHub, kHubSwitchOn, 1));

    out << "rising and falling load\n";
    out << "  t/ms  SOC DCS   ISP read MiB/s (true)   write MiB/s (true)   battery mW (true)\n";
    const uint32_t sample_code = 0x86000000u | (0x120000u + (ref::kIsp << 18));
    const Time start = system.now();
    uint32_t highest = 0;
    double worst_bandwidth = 0;
    Time previous_sample = 0;
    size_t trace_cursor = 0;
    auto measured_power = [&]() -> double {
        for (size_t i = system.traces().size(); i-- > 0;)
            if (system.traces()[i].code == 0x86FC0000)
                return double(system.traces()[i].a);
        return 0;
    };
    while (system.now() < start + duration + Milliseconds(20)) {
        system.RunFor(Milliseconds(10));
        highest = std::max(highest, system.controller()->level(ref::kSoc));
        double read = 0, write = 0, true_read = 0, true_write = 0;
        for (; trace_cursor < system.traces().size(); ++trace_cursor) {
            const auto& t = system.traces()[trace_cursor];
            if (t.code != sample_code)
                continue;
            if (previous_sample) {
                read = double(t.a);
                write = double(t.b);
                true_read = system.load.MeanRead(ref::kIsp, previous_sample, t.at);
                true_write = system.load.MeanWrite(ref::kIsp, previous_sample, t.at);
                worst_bandwidth = std::max(
                    {worst_bandwidth, std::fabs(read - true_read), std::fabs(write - true_write)});
            }
            previous_sample = t.at;
        }
        const uint64_t t_ms = (system.now() - start) / Milliseconds(1);
        if (t_ms % 40 == 0)
            out << Format("  %4.0f  ", double(t_ms)) << system.controller()->level(ref::kSoc)
                << "   " << system.controller()->level(ref::kDcs)
                << Format("   %7.0f (%7.1f)", read, true_read)
                << Format("      %7.0f (%7.1f)", write, true_write)
                << Format("      %6.0f (%6.0f)\n", measured_power(),
                          system.load.PowerMilliwatts(system.now()));
    }
    checks.Check(highest == 2, "the SOC domain rose to its top level with the traffic");
    checks.Check(system.controller()->level(ref::kSoc) == 0, "and fell back when it ended");
    checks.Check(
        worst_bandwidth <= 2.0,
        Format("every bandwidth sample within 2 MiB/s of the truth (worst %.2f)", worst_bandwidth));

    const auto residency = host.ReadHistogram("State Residency", "SOC");
    if (checks.Check(residency.has_value(), "the SOC residency channel is readable")) {
        out << "  SOC residency (units of 2048 ticks):";
        for (size_t i = 0; i < residency->counts.size(); ++i)
            out << " L" << i << "=" << residency->counts[i] << " (" << residency->transitions[i]
                << " entries)";
        out << "\n";
    }
    const auto bandwidth = host.ReadHistogram("Bandwidth", "ISP");
    if (checks.Check(bandwidth.has_value(), "the ISP bandwidth channel is readable")) {
        uint64_t n = 0;
        for (uint64_t c : bandwidth->counts)
            n += c;
        out << "  ISP read bandwidth: " << n << " samples in " << bandwidth->counts.size()
            << " buckets of 500 MiB/s\n";
    }

    uint64_t dram_read = 0, dram_energy = 0;
    out << "  memory by frequency state:";
    for (uint32_t f = 0; f < 3; ++f) {
        const std::string name = "F" + std::to_string(f);
        const uint64_t read = host.ReadCounter("DRAM Bandwidth", name + " RD").value_or(0);
        const uint64_t energy = host.ReadCounter("DRAM Energy", name).value_or(0);
        out << " " << name << " " << read / (1 << 20) << " MiB read, " << energy << " mJ;";
        dram_read += read;
        dram_energy += energy;
    }
    out << "\n";
    const double truth_read = double(system.load.ReadBytes(ref::kIsp, system.now()));
    checks.Check(std::fabs(double(dram_read) / truth_read - 1) < 0.01,
                 Format("the memory's read bytes within 1 %% of the load's (%.1f MiB)",
                        truth_read / (1 << 20)));
    checks.Check(dram_energy > 0, "the memory's energy is counted");

    const double booked = double(host.HubTotal(0));
    const double truth =
        system.load.EnergyNanojoules(system.now()) - system.load.EnergyNanojoules(start);
    out << "  energy from the battery (" << host.HubName(0)
        << "): " << Format("%.1f mJ booked, %.1f mJ true", booked / 1e6, truth / 1e6) << "\n";
    checks.Check(std::fabs(booked / truth - 1) < 0.05, "the booked energy within 5 % of the truth");
    const auto counter = host.ReadCounter("Energy Counters", host.HubName(0));
    checks.Check(counter && *counter == uint64_t(booked) / 1000000,
                 "the energy counter channel shows the same total in mJ");

    out << "camera requests\n";
    host.Command(kCommandRtBandwidthChannel, Fields(0, ref::DeviceId(ref::kIsp), 44));
    host.Command(kCommandClockRequestChannel, Fields(0, ref::DeviceId(ref::kIsp), 40));
    const auto bw = host.RequestChannel("ISP", kRequestRtBandwidth);
    const auto clock = host.RequestChannel("ISP", kRequestClock);
    if (checks.Check(bw && clock, "both request channels are published")) {
        CameraRequester(system.bench.bus, *bw).Bandwidth(1200, 800);
        system.RunFor(Milliseconds(1));
        checks.Check(system.controller()->level(ref::kDcs) == 1,
                     "1200/800 MB/s raises the memory domain to level 1");
        std::vector<Time> changes;
        system.controller()->OnChange([&](const power::PerfStateController::Change& c) {
            if (c.domain == ref::kSoc)
                changes.push_back(c.at);
        });
        CameraRequester(system.bench.bus, *clock).Clock(480, 1000);
        system.RunFor(Milliseconds(5));
        system.controller()->OnChange(nullptr);
        double worst = 0;
        for (size_t i = 2; i < changes.size(); ++i)
            worst = std::max(worst, std::fabs(double(changes[i] - changes[i - 1]) / 1000 - 500));
        checks.Check(changes.size() >= 6 && worst <= 10,
                     Format("480 MHz dithers 500 us high, 500 us low (worst %.1f us off)", worst));
    }

    out << "faults\n";
    const size_t logged = system.logs().size();
    system.converter().ParityErrors(2);
    const auto before = std::count_if(system.traces().begin(), system.traces().end(),
                                      [](const auto& t) { return t.code == 0x86D00000; });
    system.RunFor(Milliseconds(80));
    const auto after = std::count_if(system.traces().begin(), system.traces().end(),
                                     [](const auto& t) { return t.code == 0x86D00000; });
    checks.Check(system.logs().size() > logged, "the converter's parity errors are logged");
    checks.Check(after >= before + 2, "and telemetry sampling goes on");
    checks.Check(host.SetProperty(111, 5) == kNoValue, "a property that does not exist: all ones");
    checks.Check(!host.Command(18, 0), "a command code above 16: no reply");
    const auto echoed = host.Command(kCommandDeviceActivity, Fields(0, 0x7777, 1));
    checks.Check(echoed && kCommandA.get(*echoed) == 0x7777, "an unknown device: echoed");

    out << (checks.failures() ? "FAIL" : "PASS") << "\n";
    return checks.failures() ? 1 : 0;
}

}  // namespace

SOCSIM_JOB(warden, "runs the power manager under a rising and falling load", RunWarden);

}  // namespace sim::cli
