// Warden's image from reset, on both kinds of core: the kit's own boot and start-up, the
// power manager's handshake through the mailbox on endpoint 0x20, a property published in the
// host's window and set through it, the ISP's bandwidth sampled on the kit's timer and traced to
// the host's ring, and a rising and falling load whose levels, bandwidth, power and energy the
// host reads back and checks against the load's truth.

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/abi/crashlog.h"
#include "power/abi/messages.h"
#include "power/abi/window.h"
#include "power/data/reference_board.h"
#include "power/image/warden.h"
#include "sim/host/power/warden_board.h"
#include "sim/host/power/warden_load.h"
#include "sim/scenario/scenario.h"

namespace {

namespace image = warden_image;
namespace ref = warden::reference;
using namespace warden::abi;
using sim::Microseconds;
using sim::Milliseconds;

class Warden : public sim::ScenarioTest {
protected:
    Warden()
        : ScenarioTest(
              {.name = "warden", .entry = &warden_native_entry, .loadAddress = image::kRamBase}) {}

    // The reference board and the host, then the boot.
    void Start() {
        // WARDEN_TRACE=1 prints every register access and host message as it happens.
        if (std::getenv("WARDEN_TRACE"))
            chip().trace().SendTo(&std::cerr);
        board = std::make_unique<sim::power::WardenImageBoard>(chip(), bus(), core(),
                                                               kind() == sim::CoreKind::kNative);
        Boot();
    }

    // The readiness message and the initialisation's reply, and the property table published in
    // the window; the index of "pmon-peak-tau" in it.
    uint32_t CheckHandshake() {
        const testing::AssertionResult replied =
            RunUntil([&] { return board->Find(0, kTypeControl, kControlInitReply).has_value(); },
                     Milliseconds(200));
        EXPECT_TRUE(replied) << board->LogText();
        if (!replied)
            return kMaxPropertyEntries;
        const uint64_t ready = board->received()[0];
        EXPECT_EQ(kType.get(ready), kTypeControl);
        EXPECT_EQ(kSubType.get(ready), kControlReady);
        EXPECT_EQ(kReadySampler.get(ready), 1u);
        EXPECT_NE(board->hubPage(), 0u);

        const uint32_t tau = board->PropertyIndex("pmon-peak-tau");
        EXPECT_LT(tau, kMaxPropertyEntries);
        if (tau < kMaxPropertyEntries)
            EXPECT_EQ(board->Properties().entries[tau].value, ref::kMonitor.tau);
        return tau;
    }

    // A property set through the window, answered and published.
    void CheckPropertySet(uint32_t tau) {
        ASSERT_LT(tau, kMaxPropertyEntries);
        const size_t from = board->received().size();
        board->Send(Message(kTypeControl, kControlPropertySet,
                            kPropertyIndex.put(tau) | kPropertyValue.put(ref::kMonitor.tau * 2)));
        auto propertyReply = [&] {
            return board->Find(from, [&](uint64_t m) {
                return kType.get(m) == kTypeControl && kSubType.get(m) == kControlPropertyReply &&
                       kPropertyIndex.get(m) == tau;
            });
        };
        ASSERT_TRUE(RunUntil([&] { return propertyReply().has_value(); }, Milliseconds(100)))
            << board->LogText();
        EXPECT_EQ(kPropertyValue.get(*propertyReply()), ref::kMonitor.tau * 2);
        EXPECT_EQ(board->Properties().entries[tau].value, ref::kMonitor.tau * 2);
    }

    // Every change the domain controller made: one level a step, and the memory domain at level
    // n only while the SOC domain that it needs is at n or above, so that it rises after it and
    // falls before it.
    void ExpectDependenciesHeld() {
        uint32_t level[ref::kDomainCount] = {};
        for (const auto& change : board->perfState->history()) {
            EXPECT_EQ(change.from, level[change.domain]);
            EXPECT_TRUE(change.to + 1 == change.from || change.from + 1 == change.to);
            level[change.domain] = change.to;
            EXPECT_LE(level[ref::kDcs], level[ref::kSoc]) << "at " << change.at;
        }
    }

    sim::power::LoadAccount PlayLoad(double peak, sim::Time duration) {
        return sim::power::PlayRisingAndFallingLoad(
            *board,
            [&](sim::Time d) {
                const testing::AssertionResult ran = RunFor(d);
                EXPECT_TRUE(ran);
                return static_cast<bool>(ran);
            },
            [&](const std::function<bool()>& done, sim::Time within) {
                const testing::AssertionResult ran = RunUntil(done, within);
                EXPECT_TRUE(ran);
                return static_cast<bool>(ran);
            },
            peak, duration);
    }

    std::unique_ptr<sim::power::WardenImageBoard> board;
};

// The readiness and the initialisation, the chip's interrupt routing as the start-up leaves it,
// and a ping answered.
TEST_P(Warden, AnswersTheInitialisationAndPublishesItsProperties) {
    Start();
    CheckHandshake();
    if (HasFailure())
        return;
    EXPECT_EQ(board->powerManager.Read(0xD4004), 1u << ref::kBoard.routing_bit);
    for (const uint32_t control : ref::kBoard.routing_controls)
        EXPECT_EQ(board->powerManager.Read(control), 1u << 16);
    EXPECT_EQ(board->powerManager.Read(ref::kBoard.routing_mode), 3u);

    const size_t from = board->received().size();
    board->Send(0x0005000000000000);
    ASSERT_TRUE(
        RunUntil([&] { return board->Find(from, kTypeControl, kControlPingReply).has_value(); },
                 Milliseconds(1)));
    EXPECT_EQ(*board->Find(from, kTypeControl, kControlPingReply), 0x0006000000000000u);
}

TEST_P(Warden, SetsAProperty) {
    Start();
    CheckPropertySet(CheckHandshake());
}

// The performance commands come in through the mailbox's interrupt, and the ISP's sampling runs
// on the kit's timer.
TEST_P(Warden, SamplesTheIspBandwidth) {
    Start();
    CheckPropertySet(CheckHandshake());
    if (HasFailure())
        return;
    board->host.StartTrace();
    board->load = sim::world::RisingAndFallingLoad(ref::kIsp, 4000, Milliseconds(40));
    board->Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
    board->Send(CommandMessage(kCommandDeviceActivity,
                               kCommandA.put(ref::DeviceId(ref::kIsp)) | kCommandB.put(1)));
    const uint32_t code = sim::power::BandwidthTrace(ref::kIsp);
    ASSERT_TRUE(RunUntil([&] { return board->Traces(code).size() >= 3; }, Milliseconds(20)));
    EXPECT_GT(board->Traces(code).back().arguments[0], 0u) << "the ISP read while it was sampled";
}

// The ISP's traffic climbs to 4800 MiB/s read and 3200 MiB/s write, holds and falls: the SOC
// domain follows it up to its top level and back, every bandwidth sample matches the load's mean
// over its period, the memory's read bytes match the load's, and the energy that the hub books
// from the battery's converter matches the load's power over the run.
TEST_P(Warden, FollowsARisingAndFallingLoadAndBooksItsEnergy) {
    Start();
    CheckHandshake();
    if (HasFailure())
        return;
    const sim::power::LoadAccount account = PlayLoad(8000, Milliseconds(400));
    ASSERT_FALSE(account.stopped) << board->LogText();

    EXPECT_EQ(account.highest_soc, ref::kDomains[ref::kSoc].level_count - 1u);
    EXPECT_EQ(account.last_soc, 0u) << "the SOC domain falls back once the traffic has gone";
    ExpectDependenciesHeld();
    // A sample is within 2 MiB/s of the exact rate. On the emulated core the virtual time at
    // which a counter is read and the time base that the firmware reads beside it differ by a
    // few hundred nanoseconds from one sample to the next (0.03 % of the 1 ms period): there a
    // sample may be off by 0.1 % more.
    EXPECT_GE(account.bandwidth.size(), 300u);
    const double skew = kind() == sim::CoreKind::kEmulated ? 0.001 : 0;
    for (const auto& b : account.bandwidth) {
        EXPECT_NEAR(b.read, b.true_read, 2.0 + skew * b.true_read) << "read at " << b.at;
        EXPECT_NEAR(b.write, b.true_write, 2.0 + skew * b.true_write) << "write at " << b.at;
    }
    EXPECT_EQ(board->host.traceLost(), 0u);

    ASSERT_TRUE(account.residency && account.bandwidth_channel) << board->LogText();
    uint64_t entered = 0;
    for (size_t level = 1; level < account.residency->values.size(); ++level)
        entered += account.residency->values[level] > 0;
    EXPECT_EQ(entered, account.residency->values.size() - 1) << "time at every raised level";

    EXPECT_NEAR(double(account.dram_read) / account.true_read, 1.0, 0.01);
    EXPECT_GT(account.dram_energy, 0u);

    EXPECT_GT(account.power_samples, 0u);
    // The battery's channel carries its power histogram, 250 mW a bucket: every booked sample
    // lies between the idle 800 mW and the peak 2800 mW. Its voltage histogram is attached and
    // stays empty, for no sample carries a voltage.
    const auto power = board->Channel("Power ", "BAT");
    const auto voltage = board->Channel("V/T", "BAT");
    ASSERT_TRUE(power && voltage) << board->LogText();
    uint64_t booked = 0, outside = 0;
    for (size_t bucket = 0; bucket < power->values.size(); ++bucket) {
        booked += power->values[bucket];
        if (bucket < 800 / 250 || bucket > 2800 / 250)
            outside += power->values[bucket];
    }
    // One for each conversion: the converter's first rate no shorter than the 10 ms asked is
    // 16 ms.
    EXPECT_GE(booked, 400u / 16);
    EXPECT_EQ(outside, 0u);
    for (uint64_t count : voltage->values)
        EXPECT_EQ(count, 0u);
    EXPECT_NEAR(account.booked_nj / account.true_nj, 1.0, 0.05);
    // Over the time that the converter's samples cover, each booked as its power at the sample
    // times the time since the last, within 1 %.
    EXPECT_NEAR(account.booked_nj / account.sampled_nj, 1.0, 0.01);
    ASSERT_TRUE(account.energy_counter_mj.has_value());
    EXPECT_EQ(*account.energy_counter_mj, uint64_t(account.booked_nj) / 1000000);
}

// A host floor of level 2 on the memory domain, in mode 1: the domain steps 1, 2, the SOC
// domain that it needs ahead of it, and the deferred reply comes only then.
TEST_P(Warden, FloorStepsInOrderAndRepliesWhenReached) {
    Start();
    CheckHandshake();
    if (HasFailure())
        return;
    board->Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
    const size_t from = board->received().size();
    board->Send(0x0020410000020000);
    std::vector<uint32_t> steps;
    board->perfState->OnChange([&](const sim::power::PerfStateController::Change& c) {
        if (c.domain == ref::kDcs)
            steps.push_back(c.to);
        EXPECT_FALSE(
            board->Find(from, [](uint64_t m) { return m == 0x0020510000000000; }).has_value())
            << "answered before the domain reached its floor";
    });
    ASSERT_TRUE(RunUntil(
        [&] {
            return board->Find(from, [](uint64_t m) { return m == 0x0020510000000000; })
                .has_value();
        },
        Milliseconds(1)))
        << board->LogText();
    board->perfState->OnChange(nullptr);
    EXPECT_EQ(steps, (std::vector<uint32_t>{1, 2}));
    ExpectDependenciesHeld();
}

// The host's floor and the camera's real-time request cross while the domains move: each step is
// one level, the memory domain never above the SOC domain, and both end at 0.
TEST_P(Warden, CrossingRequestsKeepOrderAndDependencies) {
    Start();
    CheckHandshake();
    if (HasFailure())
        return;
    board->Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
    const size_t from = board->received().size();
    board->Send(CommandMessage(kCommandRtBandwidthChannel,
                               kCommandA.put(ref::DeviceId(ref::kIsp)) | kCommandB.put(44)));
    ASSERT_TRUE(
        RunUntil([&] { return board->CommandReply(from, kCommandRtBandwidthChannel).has_value(); },
                 Milliseconds(1)));
    const auto rt = board->RequestChannel("ISP", kRequestRtBandwidth);
    ASSERT_TRUE(rt);
    sim::power::CameraRequester camera(bus(), *rt);
    const auto floor = [&](uint32_t level) {
        board->Send(CommandMessage(kCommandDomainFloor,
                                   kCommandDomain.put(ref::kDcs) | kCommandA.put(level)));
    };
    floor(2);
    ASSERT_TRUE(RunFor(Microseconds(15)));
    camera.Bandwidth(3500, 0);
    ASSERT_TRUE(RunFor(Microseconds(15)));
    floor(0);
    ASSERT_TRUE(RunFor(Microseconds(30)));
    camera.Bandwidth(0, 0);
    ASSERT_TRUE(RunFor(Milliseconds(2)));
    ExpectDependenciesHeld();
    EXPECT_EQ(board->perfState->level(ref::kDcs), 0u);
    EXPECT_EQ(board->perfState->level(ref::kSoc), 0u);
    EXPECT_GE(board->perfState->history().size(), 4u);
}

// The mode's reply wakes the mailbox's route afresh on the way back to running; a command that
// the host writes while the route restarts raises the inbox's line, which the controller cannot
// mask. It waits until the route is up again and is answered.
TEST_P(Warden, ACommandThatArrivesWhileTheMailboxRestartsIsAnswered) {
    Start();
    CheckHandshake();
    if (HasFailure())
        return;
    board->Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
    const size_t from = board->received().size();
    ASSERT_TRUE(RunFor(sim::Nanoseconds(1600)));
    board->Send(CommandMessage(kCommandRtBandwidthChannel,
                               kCommandA.put(ref::DeviceId(ref::kIsp)) | kCommandB.put(44)));
    EXPECT_TRUE(
        RunUntil([&] { return board->CommandReply(from, kCommandRtBandwidthChannel).has_value(); },
                 Milliseconds(1)));
    EXPECT_TRUE(board->CommandReply(from, kCommandSetMode).has_value());
}

// The camera's configurator writes a request's value register and rings the set register, as
// it writes them for any peer: a real-time bandwidth request raises the memory domain, a clock
// request at 480 MHz between levels of 427 and 533 MHz dithers between them in halves of its
// 1000 µs period.
TEST_P(Warden, ServesTheCamerasBandwidthAndClockRequests) {
    Start();
    CheckHandshake();
    if (HasFailure())
        return;
    const auto command = [&](uint32_t code, uint32_t line) {
        const size_t from = board->received().size();
        board->Send(
            CommandMessage(code, kCommandA.put(ref::DeviceId(ref::kIsp)) | kCommandB.put(line)));
        EXPECT_TRUE(
            RunUntil([&] { return board->CommandReply(from, code).has_value(); }, Milliseconds(1)));
    };
    board->Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
    command(kCommandRtBandwidthChannel, 44);
    command(kCommandClockRequestChannel, 40);
    const auto bandwidth = board->RequestChannel("ISP", kRequestRtBandwidth);
    const auto clock = board->RequestChannel("ISP", kRequestClock);
    ASSERT_TRUE(bandwidth && clock) << board->LogText();
    EXPECT_EQ(clock->doorbell, 0x23BC30000u) << "line 40's set register";
    EXPECT_EQ(clock->bit, 0u) << "its bit number: the mask 1";

    sim::power::CameraRequester(bus(), *bandwidth).Bandwidth(1200, 800);
    ASSERT_TRUE(RunFor(Milliseconds(1)));
    EXPECT_EQ(board->perfState->level(ref::kDcs), 1u);

    std::vector<sim::Time> changes;
    board->perfState->OnChange([&](const sim::power::PerfStateController::Change& c) {
        if (c.domain == ref::kSoc)
            changes.push_back(c.at);
    });
    sim::power::CameraRequester(bus(), *clock).Clock(480, 1000);
    ASSERT_TRUE(RunFor(Milliseconds(5)));
    board->perfState->OnChange(nullptr);
    ASSERT_GE(changes.size(), 6u);
    for (size_t i = 2; i < changes.size(); ++i)
        EXPECT_NEAR(double(changes[i] - changes[i - 1]), double(Microseconds(500)),
                    double(Microseconds(10)));
}

// The host bounds the SOC domain at level 0 (headroom 2): VENC's level table is clamped to it,
// and the camera's real-time request at the domain's read threshold for level 2 is not.
TEST_P(Warden, RealTimeRequestsBeatTheHostsUpperBound) {
    Start();
    CheckHandshake();
    if (HasFailure())
        return;
    const auto command = [&](uint32_t code, uint64_t fields) {
        const size_t from = board->received().size();
        board->Send(CommandMessage(code, fields));
        EXPECT_TRUE(
            RunUntil([&] { return board->CommandReply(from, code).has_value(); }, Milliseconds(1)));
    };
    command(kCommandSetMode, kCommandA.put(1));
    command(kCommandDomainRange, kCommandDomain.put(ref::kSoc) | kCommandB.put(2));
    command(kCommandDeviceActivity, kCommandA.put(ref::DeviceId(ref::kVenc)) | kCommandB.put(1));
    ASSERT_TRUE(RunFor(Milliseconds(1)));
    EXPECT_EQ(board->perfState->level(ref::kSoc), 0u) << "VENC's table is clamped to the bound";

    command(kCommandRtBandwidthChannel,
            kCommandA.put(ref::DeviceId(ref::kIsp)) | kCommandB.put(44));
    const auto rt = board->RequestChannel("ISP", kRequestRtBandwidth);
    ASSERT_TRUE(rt);
    sim::power::CameraRequester(bus(), *rt)
        .Bandwidth(ref::kPerfBoard.rt_thresholds[ref::kSoc].read[1], 0);
    ASSERT_TRUE(RunFor(Milliseconds(1)));
    EXPECT_EQ(board->perfState->level(ref::kSoc), 2u);
    ExpectDependenciesHeld();
}

// Sampler 0, enabled in pin mode 2 with a group in the window, sets the board's pins: "A" to
// state 2, "L" and "K" in the alternate operation to state 1; disabled, it puts them back.
TEST_P(Warden, SamplerZeroSetsItsPinsAndPutsThemBack) {
    Start();
    CheckHandshake();
    if (HasFailure())
        return;
    sSamplerConfig config{};
    config.groups[0][0] = {4 << 3, 8u << 9 | 8u << 16};  // The byte at word 4 of the window.
    config.group_masks[0] = 1;
    board->shared.Write(board->window() + kSamplerConfigOffset, config);
    const auto pins = [&] {
        std::vector<uint32_t> states;
        for (const warden::SamplerPin& pin : ref::kSamplerPins)
            states.push_back(board->powerManager.Read(pin.state_register));
        return states;
    };
    const std::vector<uint32_t> before = pins();
    const auto sampler = [&](bool enable) {
        const size_t from = board->received().size();
        board->Send(Message(kTypeSampler, 0, 0) | kSamplerEnable.put(enable) |
                    kSamplerPeriod.put(1000) | kSamplerPinMode.put(2));
        EXPECT_TRUE(RunUntil(
            [&] {
                return board->Find(from, [](uint64_t m) { return kType.get(m) == kTypeSampler; })
                    .has_value();
            },
            Milliseconds(1)));
        return *board->Find(from, [](uint64_t m) { return kType.get(m) == kTypeSampler; });
    };
    EXPECT_EQ(kSamplerPeriod.get(sampler(true)), 1000u);
    // The registers' other bits stay as they were.
    const uint32_t rest = before[0] & ~3u;
    ASSERT_NE(rest, 0u) << "the board's pins have other bits to keep";
    EXPECT_EQ(pins(), (std::vector<uint32_t>{rest | 2, rest | 1 | ref::kPinAlternate,
                                             rest | 1 | ref::kPinAlternate}));
    sampler(false);
    EXPECT_EQ(pins(), before);
}

// Two parity errors on the converter's bus are logged and their samples dropped, and telemetry
// goes on sampling and booking the battery's energy; a property that does not exist answers all
// ones, a command code beyond the last gets no reply, and an unknown device's activity is echoed.
TEST_P(Warden, ReportsConverterErrorsAndBadCommandsAndSamplesOn) {
    Start();
    CheckHandshake();
    if (HasFailure())
        return;
    board->host.StartTrace();
    board->Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
    board->StartTelemetry(0, 0b011, 10000, 10000);
    board->Send(Message(kTypeEnergyHub, kHubSwitchOn, 1));
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    const size_t logged = board->host.systemLog().size();
    const uint64_t booked = board->Hub().totals[0];
    board->converter.ParityErrors(2);
    ASSERT_TRUE(RunFor(Milliseconds(80)));
    size_t parity = 0;
    for (size_t i = logged; i < board->host.systemLog().size(); ++i)
        parity += board->host.systemLog()[i].text.find("parity error") != std::string::npos;
    EXPECT_EQ(parity, 2u) << board->LogText();
    // The battery's energy is booked on: 80 ms at 800 mW, less the two dropped samples.
    EXPECT_GT(board->Hub().totals[0], booked + 40'000'000);

    size_t from = board->received().size();
    board->Send(Message(kTypeControl, kControlPropertySet,
                        kPropertyIndex.put(111) | kPropertyValue.put(5)));
    ASSERT_TRUE(
        RunUntil([&] { return board->Find(from, kTypeControl, kControlPropertyReply).has_value(); },
                 Milliseconds(1)));
    EXPECT_EQ(kPropertyValue.get(*board->Find(from, kTypeControl, kControlPropertyReply)),
              kNoValue);

    from = board->received().size();
    board->Send(CommandMessage(kLastCommand + 2, 0));
    board->Send(CommandMessage(kCommandDeviceActivity, kCommandA.put(0x7777) | kCommandB.put(1)));
    ASSERT_TRUE(
        RunUntil([&] { return board->CommandReply(from, kCommandDeviceActivity).has_value(); },
                 Milliseconds(1)));
    EXPECT_EQ(kCommandA.get(*board->CommandReply(from, kCommandDeviceActivity)), 0x7777u);
    EXPECT_FALSE(board->CommandReply(from, kLastCommand + 2)) << "the bad command comes first";
}

// The firmware's own RAM is none of the host's: a window there gets no reply, and a ring there
// is not attached, also when it only reaches into that RAM, while a ring in the host's memory is.
TEST_P(Warden, RefusesHostAddressesInItsOwnMemory) {
    Start();
    board->initAddress = image::kRamBase + 0x10000;
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    EXPECT_FALSE(board->Find(0, kTypeControl, kControlInitReply)) << board->LogText();
    EXPECT_NE(board->LogText().find("cannot be mapped"), std::string::npos) << board->LogText();

    board->initAddress = 0;
    board->Send(Message(kTypeControl, kControlInit, board->window()));
    CheckHandshake();
    if (HasFailure())
        return;
    // A ring of two records that was attached is detached with its position, one below its
    // capacity while nothing was written; one that was refused gets its message echoed.
    constexpr uint64_t kPage = 4096;
    const struct {
        uint64_t page;
        bool attached;
    } cases[] = {
        {image::kRamBase / kPage, false},
        {(image::kRamBase + image::kRamSize) / kPage - 1, false},
        {(image::kHostMemoryBase + image::kHostMemorySize) / kPage - 1, true},
    };
    for (const auto& c : cases) {
        const uint64_t ring = kHubRingPage.put(c.page) | kHubRingCapacity.put(2);
        size_t from = board->received().size();
        board->Send(Message(kTypeEnergyHub, kHubRingAttach, ring));
        ASSERT_TRUE(RunUntil(
            [&] { return board->Find(from, kTypeEnergyHub, kHubRingAttachReply).has_value(); },
            Milliseconds(10)));
        from = board->received().size();
        board->Send(Message(kTypeEnergyHub, kHubRingDetach, ring));
        ASSERT_TRUE(RunUntil(
            [&] { return board->Find(from, kTypeEnergyHub, kHubRingDetachReply).has_value(); },
            Milliseconds(10)));
        EXPECT_EQ(kHubRingCapacity.get(*board->Find(from, kTypeEnergyHub, kHubRingDetachReply)),
                  c.attached ? 3u : 2u)
            << std::hex << c.page;
    }
}

// The kit's own crash-log sections come first, in their order, whatever Warden's start-up
// registered beside them.
TEST_P(Warden, TheKitsSectionsLeadItsCrashLog) {
    Start();
    CheckHandshake();
    board->host.RequestCrashLog(PLX_CRASH_HOST_SNAPSHOT);
    ASSERT_TRUE(RunUntil([&] { return board->host.crashLogsReceived() > 0; }, Milliseconds(200)))
        << board->LogText();
    ASSERT_TRUE(board->host.crashLog());
    const auto& sections = board->host.crashLog()->sections;
    const uint32_t kit[] = {PLX_SECTION_MESSAGE, PLX_SECTION_VERSION, PLX_SECTION_TIME,
                            PLX_SECTION_REGISTERS, PLX_SECTION_CALL_STACK};
    ASSERT_GE(sections.size(), std::size(kit));
    for (size_t i = 0; i < std::size(kit); i++)
        EXPECT_EQ(sim::host::kit::TagName(sections[i].tag), sim::host::kit::TagName(kit[i])) << i;
}

SCENARIO_ON_BOTH_CORES(Warden);

}  // namespace
