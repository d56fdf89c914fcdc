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

TEST_P(Warden, AnswersTheInitialisationAndPublishesItsProperties) {
    Start();
    CheckHandshake();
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
    EXPECT_NEAR(account.booked_nj / account.true_nj, 1.0, 0.05);
    ASSERT_TRUE(account.energy_counter_mj.has_value());
    EXPECT_EQ(*account.energy_counter_mj, uint64_t(account.booked_nj) / 1000000);
}

SCENARIO_ON_BOTH_CORES(Warden);

}  // namespace
