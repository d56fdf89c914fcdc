// Warden seen from the host: the handshake, a rising and falling load, crossing requests, the
// camera's requests, and faults of the converter and of the host. Warden's logic runs on the
// build machine against the reference board's models; the load comes from the world.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "power/abi/messages.h"
#include "power/data/reference_board.h"
#include "sim/host/power/warden_client.h"
#include "sim/host/power/warden_system.h"
#include "sim/world/load.h"

namespace sim::power {
namespace {

namespace ref = warden::reference;
using namespace warden::abi;

uint64_t Fields(uint32_t domain, uint32_t a, uint32_t b = 0) {
    return kCommandDomain.put(domain) | kCommandA.put(a) | kCommandB.put(b);
}

class Warden : public testing::Test {
protected:
    WardenSystem system;
    WardenClient host{system};

    void SetUp() override { ASSERT_TRUE(host.Handshake()); }

    // Every change of the memory domain ran on a SOC level that supports both its levels.
    void ExpectDependenciesHeld() {
        uint32_t soc = 0, dcs = 0;
        for (const auto& c : system.controller()->history()) {
            const uint32_t before = dcs;
            (c.domain == ref::kSoc ? soc : dcs) = c.to;
            if (c.domain == ref::kDcs || c.domain == ref::kSoc) {
                EXPECT_GE(soc, ref::kDomains[ref::kDcs].dependent_minimum[std::max(before, dcs)])
                    << "at " << c.at << " ns";
            }
        }
    }
};

TEST_F(Warden, HandshakePublishesTheTablesAndAnswersPings) {
    EXPECT_EQ(kType.get(host.readiness()), kTypeControl);
    EXPECT_EQ(kSubType.get(host.readiness()), kControlReady);
    EXPECT_EQ(kReadyTelemetrySources.get(host.readiness()), 1u);
    EXPECT_EQ(kReadySampler.get(host.readiness()), 1u);
    EXPECT_EQ(kReadyMonitorSource0.get(host.readiness()), 1u);
    EXPECT_EQ(kReadyMonitorSource1.get(host.readiness()), 1u);
    EXPECT_NE(host.hub_page(), 0u);
    // The chip's interrupt routing, as the start-up leaves it.
    PowerManagerBlock& pm = system.power_manager();
    EXPECT_EQ(pm.Read(0xD4004), 1u << ref::kBoard.routing_bit);
    for (const uint32_t control : ref::kBoard.routing_controls)
        EXPECT_EQ(pm.Read(control), 1u << 16);
    EXPECT_EQ(pm.Read(ref::kBoard.routing_mode), 3u);

    const auto properties = host.Properties();
    auto named = [&](const std::string& name) {
        return std::find_if(properties.begin(), properties.end(),
                            [&](const auto& p) { return p.name == name; });
    };
    ASSERT_NE(named("pm-device-sampling-mask"), properties.end());
    ASSERT_NE(named("pmon-peak-tau"), properties.end());
    ASSERT_NE(named("ehub-node-mask"), properties.end());
    EXPECT_EQ(named("pmon-peak-tau")->value, ref::kMonitor.tau);
    EXPECT_EQ(named("pmon-peak-tau")->provider, "PMON");

    const sPerfInfoBlock info = host.InfoBlock();
    EXPECT_STREQ(info.domains[ref::kDcs].name, "DCS");
    EXPECT_EQ(info.domains[ref::kSoc].levels[2].value, 500u + 128 * 3125 / 1000);

    system.HostSend(0x0005000000000000);
    EXPECT_EQ(system.TakeReceived(), (std::vector<uint64_t>{0x0006000000000000}));
}

TEST_F(Warden, FloorStepsInOrderAndRepliesWhenReached) {
    ASSERT_TRUE(host.Command(kCommandSetMode, Fields(0, 1)));
    system.HostSend(0x0020410000020000);
    EXPECT_TRUE(host.WaitFor(0x0020510000000000, Milliseconds(1)));
    std::vector<uint32_t> steps;
    for (const auto& c : system.controller()->history())
        if (c.domain == ref::kDcs)
            steps.push_back(c.to);
    EXPECT_EQ(steps, (std::vector<uint32_t>{1, 2}));
    ExpectDependenciesHeld();
}

TEST_F(Warden, CrossingRequestsKeepOrderAndDependencies) {
    ASSERT_TRUE(host.Command(kCommandSetMode, Fields(0, 1)));
    // The host floor and the camera's real-time request cross while the domains move.
    ASSERT_TRUE(host.Command(kCommandRtBandwidthChannel, Fields(0, ref::DeviceId(ref::kIsp), 44)));
    const auto rt = host.RequestChannel("ISP", kRequestRtBandwidth);
    ASSERT_TRUE(rt);
    CameraRequester camera(system.bench.bus, *rt);
    system.HostSend(CommandMessage(kCommandDomainFloor, Fields(ref::kDcs, 2)));
    system.RunFor(Microseconds(15));
    camera.Bandwidth(3500, 0);
    system.RunFor(Microseconds(15));
    system.HostSend(CommandMessage(kCommandDomainFloor, Fields(ref::kDcs, 0)));
    system.RunFor(Microseconds(30));
    camera.Bandwidth(0, 0);
    system.RunFor(Milliseconds(2));
    ExpectDependenciesHeld();
    EXPECT_EQ(system.controller()->level(ref::kDcs), 0u);
    EXPECT_EQ(system.controller()->level(ref::kSoc), 0u);
    EXPECT_GE(system.controller()->history().size(), 4u);
}

TEST_F(Warden, CameraBandwidthAndClockRequestsAreServed) {
    ASSERT_TRUE(host.Command(kCommandSetMode, Fields(0, 1)));
    ASSERT_TRUE(host.Command(kCommandRtBandwidthChannel, Fields(0, ref::DeviceId(ref::kIsp), 44)));
    ASSERT_TRUE(host.Command(kCommandClockRequestChannel, Fields(0, ref::DeviceId(ref::kIsp), 40)));
    const auto bandwidth = host.RequestChannel("ISP", kRequestRtBandwidth);
    const auto clock = host.RequestChannel("ISP", kRequestClock);
    ASSERT_TRUE(bandwidth && clock);
    EXPECT_EQ(clock->doorbell, 0x23BC30000u);
    EXPECT_EQ(clock->bit, 0u);

    // 1200 MB/s read and 800 write, as the camera writes them: above the memory's combined
    // threshold for level 1, below level 2.
    CameraRequester(system.bench.bus, *bandwidth).Bandwidth(1200, 800);
    system.RunFor(Milliseconds(1));
    EXPECT_EQ(system.controller()->level(ref::kDcs), 1u);

    // 480 MHz dithered over 1000 us between the 427 and 533 MHz levels: 500 us each.
    CameraRequester(system.bench.bus, *clock).Clock(480, 1000);
    std::vector<std::pair<Time, uint32_t>> soc;
    system.controller()->OnChange([&](const PerfStateController::Change& c) {
        if (c.domain == ref::kSoc)
            soc.push_back({c.at, c.to});
    });
    system.RunFor(Milliseconds(4));
    system.controller()->OnChange(nullptr);
    ASSERT_GE(soc.size(), 6u);
    for (size_t i = 2; i < soc.size(); ++i) {
        const double gap = double(soc[i].first - soc[i - 1].first) / 1000.0;
        EXPECT_NEAR(gap, 500, 10) << "change " << i;  // Within 2 %.
        EXPECT_NE(soc[i].second, soc[i - 1].second);
    }
}

TEST_F(Warden, ConverterErrorsAreReportedAndSamplingGoesOn) {
    ASSERT_TRUE(host.Telemetry(0, 0b111, 10000, 10000));
    system.RunFor(Milliseconds(35));
    auto samples = [&] {
        return std::count_if(system.traces().begin(), system.traces().end(),
                             [](const auto& t) { return t.code == 0x86D00000; });
    };
    const auto before = samples();
    EXPECT_GT(before, 0);
    system.converter().ParityErrors(2);
    system.converter().NakWrites(1);
    system.RunFor(Milliseconds(80));
    EXPECT_GE(samples(), before + 2) << "sampling goes on";
    const auto& logs = system.logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.find("Ignoring parity error on SPMI long read") != std::string::npos;
    }));
}

TEST_F(Warden, RequestChannelsTakeNoLineThatServesAnother) {
    ASSERT_TRUE(host.Command(kCommandSetMode, Fields(0, 1)));
    // Converter-driven telemetry, whose line a channel could otherwise take.
    ASSERT_TRUE(host.Telemetry(0, 0b111, 16000, 16000));
    // The converter's line under the line mask, the energy hub's doorbell: answered, not made.
    for (uint32_t b : {0x400u + ref::kConverterLine, ref::kHubDoorbellLine})
        ASSERT_TRUE(
            host.Command(kCommandRtBandwidthChannel, Fields(0, ref::DeviceId(ref::kIsp), b)));
    EXPECT_FALSE(host.RequestChannel("ISP", kRequestRtBandwidth));
    // Nor is a channel's line given to a second one.
    ASSERT_TRUE(host.Command(kCommandRtBandwidthChannel, Fields(0, ref::DeviceId(ref::kIsp), 44)));
    ASSERT_TRUE(host.Command(kCommandClockRequestChannel, Fields(0, ref::DeviceId(ref::kIsp), 44)));
    EXPECT_TRUE(host.RequestChannel("ISP", kRequestRtBandwidth));
    EXPECT_FALSE(host.RequestChannel("ISP", kRequestClock));
    auto samples = [&] {
        return std::count_if(system.traces().begin(), system.traces().end(),
                             [](const auto& t) { return t.code == 0x86D00000; });
    };
    const auto before = samples();
    system.RunFor(Milliseconds(80));
    EXPECT_GE(samples(), before + 3) << "the converter's line still completes its samples";
}

TEST_F(Warden, BadHostCommandsGetTheProtocolsAnswer) {
    ASSERT_TRUE(host.Command(kCommandSetMode, Fields(0, 1)));
    // An unknown device is echoed; a code above 16 and a domain beyond the tables get nothing.
    const auto echoed = host.Command(kCommandDeviceActivity, Fields(0, 0x7777, 1));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(kCommandA.get(*echoed), 0x7777u);
    EXPECT_FALSE(host.Command(18, 0));
    EXPECT_FALSE(host.Command(kCommandDomainFloor, Fields(9, 1)));
    // A property that does not exist, an unknown control message, a refused sampler.
    EXPECT_EQ(host.SetProperty(111, 5), kNoValue);
    system.HostSend(Message(kTypeControl, 9, 0));
    EXPECT_TRUE(system.TakeReceived().empty());
    system.HostSend(Message(kTypeSampler, 0, 0) | kSamplerEnable.put(1) | kSamplerPinMode.put(3));
    const auto refused = system.TakeReceived();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(kSamplerPeriod.get(refused[0]), kSamplerRefused);
    // A second initialisation is answered and changes nothing.
    system.HostSend(Message(kTypeControl, kControlInit, host.window()));
    const auto again = system.TakeReceived();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(kInitReplyHubPage.get(again[0]), host.hub_page());
    // Performance sampling still runs.
    ASSERT_TRUE(host.Command(kCommandDeviceActivity, Fields(0, ref::DeviceId(ref::kIsp), 1)));
    system.RunFor(Milliseconds(5));
    EXPECT_EQ(system.power_holds(), 1);
}

TEST_F(Warden, ClusterActivityInterruptsStartSamplingOfItsCounters) {
    ASSERT_TRUE(host.Command(kCommandSetMode, Fields(0, 1)));
    system.SetDeviceRunning(ref::kEcpu, true);
    system.RunFor(Milliseconds(5));
    warden::PerfManager& perf = *system.warden().perf();
    EXPECT_NE(perf.active_mask() & 1u << ref::kEcpu, 0u);
    EXPECT_NE(perf.active_mask() & 1u << ref::kCpu, 0u) << "the complex follows its cluster";
    const warden::DeviceSample& s = perf.last_sample(ref::kEcpu);
    EXPECT_NEAR(s.average_frequency, system.cluster(0).mhz, 1);
    EXPECT_EQ(s.stall_ratio, 20u);
    // The counters move in whole events and the ratio is a truncated percentage: 5 %, or one
    // short of it when a sample ends just before a miss is counted.
    EXPECT_NEAR(s.miss_ratio, 5u, 1);
    EXPECT_NEAR(s.permille[0], 2400 * system.cluster(0).mhz * system.cluster(0).stall / 24, 2);

    system.SetDeviceRunning(ref::kEcpu, false);
    system.RunFor(Milliseconds(1));
    EXPECT_EQ(perf.active_mask() & (1u << ref::kEcpu | 1u << ref::kCpu), 0u);
    EXPECT_EQ(system.power_holds(), 0);
}

TEST_F(Warden, RisingAndFallingLoadIsMeasuredAgainstItsTruth) {
    const Time duration = Milliseconds(400);
    system.load = world::RisingAndFallingLoad(ref::kIsp, 8000, duration);
    ASSERT_TRUE(host.Command(kCommandSetMode, Fields(0, 1)));
    ASSERT_TRUE(host.Command(kCommandDeviceActivity, Fields(0, ref::DeviceId(ref::kIsp), 1)));
    ASSERT_TRUE(host.Telemetry(0, 0b011, 10000, 10000));
    system.HostSend(Message(kTypeEnergyHub, kHubSwitchOn, 1));  // The battery node.
    const Time start = system.now();
    uint32_t highest = 0;
    while (system.now() < start + duration) {
        system.RunFor(Milliseconds(10));
        highest = std::max(highest, system.controller()->level(ref::kSoc));
    }
    system.RunFor(Milliseconds(20));
    EXPECT_EQ(highest, 2u) << "the SOC domain rose with the traffic";
    EXPECT_EQ(system.controller()->level(ref::kSoc), 0u) << "and fell back after it";

    // Each sample's bandwidth, as traced, against the load over the same interval.
    const uint32_t code = 0x86000000u | (0x120000u + (ref::kIsp << 18));
    Time previous = 0;
    int checked = 0;
    for (const auto& t : system.traces()) {
        if (t.code != code)
            continue;
        if (previous) {
            EXPECT_NEAR(double(t.a), system.load.MeanRead(ref::kIsp, previous, t.at), 2.0);
            EXPECT_NEAR(double(t.b), system.load.MeanWrite(ref::kIsp, previous, t.at), 2.0);
            ++checked;
        }
        previous = t.at;
    }
    EXPECT_GT(checked, 300);

    const auto read = host.ReadHistogram("Bandwidth", "ISP");
    ASSERT_TRUE(read);
    uint64_t samples = 0;
    for (uint64_t c : read->counts)
        samples += c;
    EXPECT_NEAR(double(samples), double(checked), 5);

    const auto residency = host.ReadHistogram("State Residency", "SOC");
    ASSERT_TRUE(residency);
    EXPECT_GT(residency->counts[2], 0u);
    EXPECT_GE(residency->transitions[2], 1u);

    // The memory's read bytes by frequency state add up to what the load read since sampling
    // began, and its energy was counted.
    uint64_t dram_read = 0, dram_energy = 0;
    for (uint32_t f = 0; f < 3; ++f) {
        const std::string name = "F" + std::to_string(f);
        dram_read += host.ReadCounter("DRAM Bandwidth", name + " RD").value_or(0);
        dram_energy += host.ReadCounter("DRAM Energy", name).value_or(0);
    }
    const double truth_read = double(system.load.ReadBytes(ref::kIsp, system.now()));
    EXPECT_NEAR(double(dram_read) / truth_read, 1.0, 0.01);
    EXPECT_GT(dram_energy, 0u);

    // Energy from the battery, booked by the power monitor, against the load's truth.
    const double booked = double(host.HubTotal(0));
    const double truth =
        system.load.EnergyNanojoules(system.now()) - system.load.EnergyNanojoules(start);
    EXPECT_NEAR(booked / truth, 1.0, 0.05) << booked << " nJ booked, " << truth << " true";
}

}  // namespace
}  // namespace sim::power
