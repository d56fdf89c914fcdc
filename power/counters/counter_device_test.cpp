/*
 * Checks the counter devices against a simulated register file: each test sets registers by
 * offset, reads or configures a device through the bus at kBase, and compares the result with
 * numbers worked out by hand or by the same formula. Every test that touches registers builds its
 * own CounterBench, so no register contents pass from one test to another.
 */
#include "power/counters/counter_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim/devices/power/bench.h"
#include "sim/devices/power/register_block.h"

namespace warden {
namespace {

constexpr uint64_t kBase = 0x23B400000;

// The constructor maps the register file at kBase, so an offset given to Set is the same offset
// that a device built on RegisterBlock(kBase) reads.
struct CounterBench {
    sim::power::Bench bench;
    sim::power::Register64File registers{"counters", 0x80000};
    CounterBench() { bench.bus.Map(kBase, 0x80000, registers); }
};

TEST(CounterDevices, ScaleDividesOrMultiplies) {
    EXPECT_EQ(ApplyScale(50000, 0), 5u) << "0 means 10000";
    EXPECT_EQ(ApplyScale(50000, 100), 500u);
    EXPECT_EQ(ApplyScale(7, -3), 21u);
}

TEST(CounterDevices, StridedSumAddsItsRegisters) {
    CounterBench b;
    for (uint32_t i = 0; i < 3; ++i)
        b.registers.Set(0x100 + 64 * i, 10 + i);
    // The stride of 0 becomes 64 in the constructor, which matches the spacing set above, and 10 +
    // 11 + 12 gives 33.
    StridedSumCounter counter("strided", RegisterBlock(kBase), {0, 0x100}, 3, 0);
    uint64_t value = 0;
    EXPECT_EQ(counter.Read(CounterPosition(0, 1), &value), PLX_OK);
    EXPECT_EQ(value, 33u);
    EXPECT_EQ(counter.Read(CounterPosition(0, 7), &value), PLX_BAD_ARGUMENT);
}

// Group 0 reads block 0 shifted by its index's shift; a group sums its blocks and divides by
// 2^log2 of their count, or reads the one block it is pinned to.
TEST(CounterDevices, MultiBlockSumsAndNormalisesItsGroups) {
    CounterBench b;
    const RegisterBlock blocks[4] = {RegisterBlock(kBase + 0x1000), RegisterBlock(kBase + 0x2000),
                                     RegisterBlock(kBase + 0x3000), RegisterBlock(kBase + 0x4000)};
    for (uint32_t i = 0; i < 4; ++i)
        b.registers.Set(0x1000 * (i + 1) + 8, 10 * (i + 1));
    b.registers.Set(8, 5);
    const uint8_t shifts[] = {0, 2};
    MultiBlockCounter counter("fabric", RegisterBlock(kBase),
                              {std::span<const RegisterBlock>(blocks, 3), -1},
                              {std::span<const RegisterBlock>(blocks, 4), 3}, shifts);
    uint64_t value = 0;
    ASSERT_EQ(counter.Read(CounterPosition(0, 1), &value), PLX_OK);
    EXPECT_EQ(value, 5u << 2);
    ASSERT_EQ(counter.Read(CounterPosition(1, 1), &value), PLX_OK);
    // The shift of 2 comes first: 40 + 80 + 120 is 240, and halving gives 120.
    EXPECT_EQ(value, (10u + 20 + 30) * 4 / 2) << "three blocks: log2 3 is 1";
    ASSERT_EQ(counter.Read(CounterPosition(2, 1), &value), PLX_OK);
    EXPECT_EQ(value, 40u << 2) << "pinned to block 3";
    EXPECT_EQ(counter.Read(CounterPosition(3, 1), &value), PLX_BAD_ARGUMENT);
}

TEST(CounterDevices, SavedCounterKeepsWhatPowerDownLoses) {
    CounterBench b;
    const SavedCounter::Counter counters[] = {{0x10, true}};
    // A scale of -1 multiplies by 1, so the expected values are the raw register counts.
    SavedCounter counter("saved", RegisterBlock(kBase), SavedCounter::kStable64, -1, counters);
    b.registers.Set(0x10, 500);
    counter.PowerDown(0);
    b.registers.Set(0x10, 20);  // Lost, and counting again.
    // The counter is flagged as lost, so PowerUp adds nothing to the 500 that PowerDown saved.
    counter.PowerUp();
    uint64_t value = 0;
    counter.Read(0, &value);
    EXPECT_EQ(value, 520u);
    counter.Read(CounterPosition(1, 0), &value);
    EXPECT_EQ(value, 500u);
}

TEST(CounterDevices, ThermalReadingNotReady) {
    CounterBench b;
    // The array's remaining offsets are 0, which is why group 2 is refused at the end.
    ThermalSensor sensor("thermal", RegisterBlock(kBase), {0, 0x100});
    uint64_t value = 0;
    EXPECT_EQ(sensor.Read(CounterPosition(1, 0), &value), ThermalSensor::kNotReady);
    EXPECT_EQ(value, ThermalSensor::kNoReading);
    b.registers.Set(0x100, (1u << 31) | (1u << 14) | 0x3F80);  // Negative: bits 0-14 signed.
    EXPECT_EQ(sensor.Read(CounterPosition(1, 0), &value), PLX_OK);
    // The 15-bit value 0x7F80 is -128, or -1 degree.
    EXPECT_EQ(int64_t(value), int64_t(int16_t(0x7F80 << 1) >> 1));
    EXPECT_EQ(sensor.Read(CounterPosition(2, 0), &value), PLX_BAD_ARGUMENT);
}

TEST(CounterDevices, ClusterEstimatesStatesAndLimitsPower) {
    CounterBench b;
    // State 0 at 24 MHz with code 64, state 1 at (10 + 0.2) x 12 MHz / 2 with code 128.
    b.registers.Set(0x60000, uint64_t{64} << 56);
    // The multiplier is 10 + 0.2 and the divisor 1 + 1, which gives 61.2 MHz.
    b.registers.Set(0x60020, uint64_t{128} << 56 | 1u << 21 | 1u << 14 | 10u << 4 | 1);
    // One core and no core devices: the estimates are neither multiplied up nor reduced by the
    // two-core term.
    ClusterCounter cluster("ecpu", RegisterBlock(kBase), ClusterCounter::kFirstLayout, 1, {},
                           {1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(cluster.Start(), PLX_OK);
    EXPECT_DOUBLE_EQ(cluster.estimate(0), (0.5 + 64 * 0.003125) * 1.3039680e-11 * 24e6);
    EXPECT_DOUBLE_EQ(cluster.estimate(1),
                     (0.5 + 128 * 0.003125) * 1.3039680e-11 * (1 * 0.2 + 10) * 12e6 / 2);
    EXPECT_EQ(b.registers.Get(0x18008 + 16 * 6), 7u) << "the event selectors";

    b.registers.Set(0x28400, uint64_t{1} << 63);
    const uint64_t limit = 50;
    ASSERT_EQ(cluster.Configure(0, limit), PLX_OK);
    // With a limit of 50, state 0 gets 0.05 / 0.000219, cut to 228, and state 1 gets 0.05 /
    // 0.000718, cut to 69.
    auto expected = [&](uint32_t state) {
        return std::min(255.0, std::floor(limit / 1000.0 / cluster.estimate(state)));
    };
    EXPECT_EQ(double(b.registers.Get(0x28420) & 0xFF), expected(0));
    EXPECT_EQ(double((b.registers.Get(0x28420) >> 8) & 0xFF), expected(1));
    // The top byte of the high word belongs to state 15. A zero configuration register gives an
    // estimate of about 0.000156, whose quotient of 319 is capped.
    EXPECT_EQ(b.registers.Get(0x28428) >> 56, 255u)
        << "a state that the limit does not reach stays at 255";
    EXPECT_EQ(b.registers.Get(0x28400) >> 63, 1u);
    EXPECT_EQ(cluster.Configure(1, 0), PLX_BAD_ARGUMENT);
}

}  // namespace
}  // namespace warden
