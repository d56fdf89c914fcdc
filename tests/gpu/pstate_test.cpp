// The performance state follows the load, the temperature and the host's limits, and the level is
// the one that a double-precision copy of the controller's recurrences gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/gpu/fixture.h"
#include "tests/gpu/oracle.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

constexpr Time kPeriod = Milliseconds(10);

class Pstate : public Raster {
protected:
    void SetUp() override {
        Raster::SetUp();
        host().Put<uint32_t>(host().status() + status::kIdlePowerDown.offset, 0);
        host().Control(kDcSettingsChanged);
    }
    uint32_t Periods() { return Power(power::kSequence.offset) >> 1; }
    // Runs until the controller has closed `n` more periods.
    void NextPeriods(uint32_t n) {
        const uint32_t target = Periods() + n;
        ASSERT_TRUE(Until([&] { return Periods() >= target; }, kPeriod * (n + 2)));
    }
    // Keeps the GPU busy with one long command.
    GpuHost::Queue& Busy(Time length) {
        gpu().Queue(kCompute, {.duration = length});
        auto& q = host().AddQueue(kTypeCompute, 0);
        host().PushWork(q, host().ComputeStream(42));
        host().Submit(q);
        return q;
    }
};

TEST_F(Pstate, LevelOf250SplitsThePeriodBetweenStates2And3) {
    host().Put<uint32_t>(host().status() + status::kHostLevelOverride.offset, 250);
    Busy(Milliseconds(200));
    NextPeriods(2);
    const Time two = rig.trellis.TimeIn(2), three = rig.trellis.TimeIn(3);
    NextPeriods(1);
    const double inTwo = static_cast<double>(rig.trellis.TimeIn(2) - two);
    const double inThree = static_cast<double>(rig.trellis.TimeIn(3) - three);
    EXPECT_EQ(Power(power::kMode.offset), 1u);
    EXPECT_EQ(Power(power::kLowerPstate.offset), 2u);
    EXPECT_EQ(Power(power::kUpperPstate.offset), 3u);
    EXPECT_NEAR(inTwo / kPeriod, 0.5, 0.02);
    EXPECT_NEAR(inThree / kPeriod, 0.5, 0.02);
    // The last change's request and completion times: the Trellis takes 5 µs for it.
    const uint64_t requested =
        host().Get<uint64_t>(host().power() + power::kChangeRequested.offset);
    const uint64_t completed =
        host().Get<uint64_t>(host().power() + power::kChangeCompleted.offset);
    EXPECT_GE(completed - requested, 5u * 24);
    // The host sees the lowest p-state changed to.
    EXPECT_EQ(Status(status::kLowestPstate.offset), 2u);
}

TEST_F(Pstate, FollowsScriptedLoadAndTemperatureLikeTheRecurrences) {
    Oracle oracle{};
    oracle.u = host().Get<sUtilisationController>(host().power() + power::kUtilisation);
    oracle.t = host().Get<sControllerRecord>(host().power() + power::kThermalController);
    oracle.f = oracle.u.filtered;
    oracle.integral = oracle.output = 0;
    oracle.lastLevel = 0;
    // Load: busy for 60 ms, idle for 40 ms, then busy again; the sensor heats up past the
    // thermal target in the last part.
    struct Step {
        Time busy;
        double degrees;
        uint32_t periods;
    };
    const Step steps[] = {{Milliseconds(60), 50, 6}, {0, 50, 4}, {Milliseconds(80), 95, 8}};
    uint32_t compared = 0, limited = 0;
    bool first = true, wasLimited = false;
    for (const Step& s : steps) {
        rig.sensors.SetTemperature(0, s.degrees);
        if (s.busy)
            Busy(s.busy);
        for (uint32_t p = 0; p < s.periods; p++) {
            NextPeriods(1);
            const uint32_t busy =
                Power(power::kUtilisation + offsetof(sUtilisationController, lastUtilisation));
            const uint32_t requested = oracle.Utilisation(busy, wasLimited);
            const uint32_t thermal = oracle.Thermal(Power(power::kSocTemperature.offset));
            if (first) {  // The first period ends the power-up; the firmware and the copy agree
                          // from the next on.
                first = false;
                wasLimited = thermal != 0 && thermal < requested;
                continue;
            }
            EXPECT_NEAR(
                Power(power::kUtilisation + offsetof(sUtilisationController, requestedLevel)),
                requested, 1.0)
                << "period " << compared << " busy " << busy;
            const uint32_t final = thermal != 0 ? std::min(requested, thermal) : requested;
            EXPECT_NEAR(Power(power::kFinalLevel.offset), final, 1.0) << "period " << compared;
            wasLimited = thermal != 0 && thermal < requested;
            limited += wasLimited;
            compared++;
        }
    }
    EXPECT_EQ(compared, 17u);
    EXPECT_GT(limited, 0u);  // The heat did cap the level.
    EXPECT_EQ(Power(power::kSocTemperature.offset), 95u);
}

TEST_F(Pstate, HostCapAndIdleLoadLowerTheState) {
    Busy(Milliseconds(150));
    NextPeriods(7);
    EXPECT_EQ(Power(power::kCurrentPstate.offset), 4u);  // Full load: the top state.
    host().Put<uint32_t>(host().status() + status::kHostCap.offset, 200);
    NextPeriods(2);
    EXPECT_EQ(Power(power::kCurrentPstate.offset), 2u);
    EXPECT_EQ(rig.trellis.pstate(), 2u);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

class Thermal : public Raster {
protected:
    void PowerUp() {
        host().Put<uint32_t>(host().status() + status::kIdlePowerDown.offset, 0);
        host().Control(kDcSettingsChanged);
        auto& q = host().AddQueue(kTypeCompute, 0);
        host().PushWork(q, host().ComputeStream(1));
        host().Submit(q);
        ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    }
};

TEST_F(Thermal, TheFirstPeriodSetsUpTheEnabledSensorsAlarmBlocks) {
    // Sensor 0 is enabled with alarms 0 and 3 and is armed from p-state 1; it is also the SoC-hot
    // sensor, whose alarm is 2. Sensor 1 is not enabled.
    sSensorRecord r{.mode = 2, .alarms = 0b1001, .minimumState = 1};
    for (uint32_t k = 0; k < 4; k++)
        r.configuration[k] = 0xC0 + k;
    for (uint32_t a = 0; a < 6; a++)
        r.threshold[a] = 90 + a;
    host().Put(host().power() + power::kSensorRecords, r);
    host().Put(host().power() + power::kSensorRecords + sizeof(r), r);
    host().Put<uint64_t>(host().power() + power::kSocHotMask.offset, 1);
    host().Put<uint32_t>(host().power() + power::kSocHotBit.offset, 2);
    PowerUp();
    ASSERT_TRUE(Until([&] { return rig.sensors.Peek(0x008) != 0; }, Milliseconds(2)));
    const uint64_t s0 = 0x1000, s1 = 0x1200;
    for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(rig.sensors.Peek(s0 + 0x40 + 4 * k), 30120u);
        EXPECT_EQ(rig.sensors.Peek(s0 + 0x30 + 4 * k), 0xC0 + k);
    }
    EXPECT_EQ(rig.sensors.Peek(s0 + 0x50), 110u);
    EXPECT_EQ(rig.sensors.Peek(s0 + 0x54), 125u);
    // Its control fields, and the enables of alarms 0 and 3 and of the SoC-hot alarm 2.
    EXPECT_EQ(rig.sensors.Peek(s0 + 0x00), 1u << 6 | 0x13u << 10 | 1u << 24 | 1u << 26 | 1u << 27);
    EXPECT_EQ(rig.sensors.Peek(s0 + 0x0C), 2u << 9);
    EXPECT_EQ(rig.sensors.Peek(s0 + 0x2C), 8u);  // Reset: 1, then 8.
    EXPECT_EQ(rig.sensors.Peek(s0 + 0x14), 90u);
    EXPECT_EQ(rig.sensors.Peek(s0 + 0x1C), 92u);
    EXPECT_EQ(rig.sensors.Peek(s0 + 0x20), 93u);
    EXPECT_EQ(rig.sensors.Peek(0x000) & 0xFFFF, 30000u);
    EXPECT_EQ(rig.sensors.Peek(0x004) & 0xFFFF, 99u);
    EXPECT_EQ(rig.sensors.Peek(0x008), 1u);
    EXPECT_EQ(rig.sensors.Peek(s1 + 0x40), 0u);
    EXPECT_EQ(rig.sensors.Peek(s1 + 0x00), 0u);
}

TEST_F(Thermal, NewHostParametersSetTheSensorsAlarmThreshold) {
    host().Put<uint64_t>(host().power() + power::kRegulatedMask.offset, 1);
    sControllerParameters p{};
    p.changed = 1;
    p.target = 9000;
    p.offsetR = 500;
    p.kp = 0.5f;
    p.ki = 0.05f;
    host().Put(host().status() + status::kThermalParameters, p);
    PowerUp();
    rig.sensors.RaiseAlarm(0, 1, rig.qic);
    ASSERT_TRUE(Until([&] { return Status(status::kThermalParameters) == 0; }, Milliseconds(30)));
    EXPECT_EQ(rig.sensors.Peek(0x1014), (9000u - 500u) / 100);
    EXPECT_NE(rig.sensors.Peek(0x1000) & 0x1000000u, 0u);
    EXPECT_EQ(Power(power::kSensorArmed.offset) & 1, 1u);
}

// A regulated sensor without a valid reading leaves the controller the fallback temperature with
// its input offset added; a valid reading is taken as it is.
TEST_F(Thermal, WithoutAValidReadingTheOffsetFallbackIsUsed) {
    host().Put<uint64_t>(host().power() + power::kRegulatedMask.offset, 1);
    host().Put<uint32_t>(
        host().power() + power::kThermalController + offsetof(sControllerRecord, inputOffset), 500);
    PowerUp();
    ASSERT_TRUE(Until([&] { return Power(power::kSocTemperature.offset) != 0; }, kPeriod * 3));
    EXPECT_EQ(Power(power::kSocTemperature.offset), 30u + 5u);
    rig.sensors.SetTemperature(0, 47);
    const uint32_t ticks = Power(power::kTicks.offset);
    ASSERT_TRUE(Until([&] { return Power(power::kTicks.offset) > ticks + 1; }, kPeriod * 3));
    EXPECT_EQ(Power(power::kSocTemperature.offset), 47u);
}

// The controller compares the reading in hundredths of a degree: 47.75 degrees is past a target
// of 47.60, which the whole degrees alone would miss.
TEST_F(Thermal, TheControllerTakesTheReadingInHundredthsOfADegree) {
    host().Put<uint64_t>(host().power() + power::kRegulatedMask.offset, 1);
    sControllerParameters p{};
    p.changed = 1;
    p.target = 4760;
    p.kp = 0.5f;
    p.ki = 0.05f;
    host().Put(host().status() + status::kThermalParameters, p);
    rig.sensors.SetTemperature(0, 47.75);
    PowerUp();
    const uint32_t ticks = Power(power::kTicks.offset);
    ASSERT_TRUE(Until([&] { return Power(power::kTicks.offset) > ticks + 2; }, kPeriod * 4));
    EXPECT_EQ(Power(power::kSocTemperature.offset), 47u);
    EXPECT_EQ(Power(power::kThermalController), 1u);  // Active.
}

TEST_F(Thermal, RegulatedAlarmWakesTheThermalController) {
    host().Put<uint64_t>(host().power() + power::kRegulatedMask.offset, 1);
    PowerUp();
    rig.sensors.RaiseAlarm(0, 1, rig.qic);
    ASSERT_TRUE(Until([&] { return Power(power::kThermalController) == 1; }, Milliseconds(1)));
    EXPECT_FALSE(rig.qic.line().high());  // Acknowledged.
    EXPECT_FALSE(rig.firmware.halted());
}

TEST_F(Thermal, SocHotDropsToTheLowestStateAndStops) {
    host().Put<uint64_t>(host().power() + power::kSocHotMask.offset, 1);
    host().Put<uint32_t>(host().power() + 0xB64, 2);
    host().Put<uint32_t>(host().power() + 0xB60, 105);
    PowerUp();
    rig.sensors.RaiseAlarm(0, 1u << 2, rig.qic);
    rig.RunFor(Milliseconds(1));
    ASSERT_TRUE(rig.firmware.halted());
    EXPECT_EQ(rig.firmware.haltReason(),
              "!!! GPU SoCHot interrupt received. Enabled sensor mask = 0x1. Alarm2 Threshold = "
              "105 celcius");
    EXPECT_EQ(rig.trellis.pstate(), 1u);
}

TEST_F(Thermal, AnAlarmThatNoSensorShowsIsFatal) {
    PowerUp();
    rig.sensors.RaiseAlarm(0, 0, rig.qic);
    rig.RunFor(Milliseconds(1));
    ASSERT_TRUE(rig.firmware.halted());
    EXPECT_NE(rig.firmware.haltReason().find("no match found in MTR hardware"), std::string::npos);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Pstate, BudgetWindowsAreBoundedByTheirRoom) {
    host().Put<uint32_t>(host().power() + 0xA10, 1);
    host().Put<uint32_t>(host().power() + 0xA18, 1000);
    host().Put<uint32_t>(host().status() + 0x8918, 9);  // More windows than the block has room for.
    host().Put<uint32_t>(host().status() + 0x891C, 0);  // A length of 0.
    host().Put<uint32_t>(host().status() + 0x8914, 1);
    const auto before = host().Get<sControllerRecord>(host().power() + 0xAC4);
    Busy(Milliseconds(40));
    NextPeriods(2);
    EXPECT_EQ(Power(0xA14), 4u);
    const auto after = host().Get<sControllerRecord>(host().power() + 0xAC4);
    EXPECT_EQ(after.active, before.active);  // The windows did not run over the controller.
    EXPECT_FLOAT_EQ(after.c, 0.0f);          // Length 0 counts as 1: (1 - 1) / 1.
    EXPECT_FLOAT_EQ(after.g, 1.0f);
}

TEST_F(Pstate, APowerTargetLimitsTheLevel) {
    auto c = host().Get<sControllerRecord>(host().power() + power::kPowerController);
    c.c = 0.5f;
    c.g = 0.5f;
    c.outMax = 100;
    c.limitMin = 100;
    c.limitMax = 400;
    host().Put(host().power() + power::kPowerController, c);
    host().Put<uint32_t>(host().status() + 0x89A4, 1);  // A power target far below the load's.
    host().Put<float>(host().status() + 0x89A8, 10.0f);
    host().Put<uint32_t>(host().status() + 0x89A0, 1);
    Busy(Milliseconds(100));
    NextPeriods(8);
    EXPECT_EQ(Power(power::kWinningLimiter.offset), 8u);
    EXPECT_LT(Power(power::kFinalLevel.offset), 400u);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

// The dynamic coefficient's high word takes 2 to the power of the host's bias (status 0x3C,
// clamped to 13..21, 15 when 0), whatever level the controller requests meanwhile.
class EstimatorBias : public Pstate,
                      public testing::WithParamInterface<std::pair<uint32_t, int>> {};

TEST_P(EstimatorBias, IsTheHostsClampedExponent) {
    const auto [given, used] = GetParam();
    host().Put<uint32_t>(host().power() + power::kEstimatorPresent.offset, 1);
    host().Put<uint32_t>(host().status() + status::kEstimatorBias.offset, given);
    Busy(Milliseconds(25));
    NextPeriods(2);
    const uint32_t state = Power(power::kCurrentPstate.offset);
    ASSERT_NE(state, 0u);
    const double v = 600 + 100 * state;  // The host's voltage table.
    const double expected = std::ldexp(1.0, used) * 0.004 / 1e7 * v * v * std::pow(v / 1000, 0.2);
    EXPECT_NEAR(static_cast<double>(gpu().lastWrite(0x10EC0) >> 32), expected, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Exponents, EstimatorBias,
                         testing::Values(std::pair{0u, 15}, std::pair{13u, 13}, std::pair{17u, 17},
                                         std::pair{30u, 21}));

// With the cap on, a period's effective clock (24 x cycles of work per powered tick) is held
// against the clock of the state below the target: a busy GPU at p-state 3 (700 MHz) is not
// capped, an idle one is held below its target.
TEST_F(Pstate, TheUtilisationCapHoldsAnIdleGpuBelowItsTarget) {
    host().Put<uint32_t>(host().power() + power::kEstimatorPresent.offset, 1);
    host().Put<uint32_t>(host().status() + status::kUtilisationCapOn.offset, 1);
    host().Put<uint32_t>(host().status() + status::kHostLevelOverride.offset, 300);
    auto& q = Busy(Milliseconds(45));
    NextPeriods(3);
    EXPECT_NEAR(Power(power::kEffectiveFrequency.offset), 700, 5);
    EXPECT_EQ(Power(power::kCapFrequency.offset), 500u);
    EXPECT_EQ(Power(power::kUtilisationCap.offset), 400u);
    EXPECT_EQ(Power(power::kFinalLevel.offset), 300u);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == q.stampValue; }, Milliseconds(30)));
    NextPeriods(1);
    bool capped = false;
    for (uint32_t p = 0; p < 3; p++) {
        NextPeriods(1);
        EXPECT_EQ(Power(power::kEffectiveFrequency.offset), 0u);
        capped = capped || (Power(power::kFinalLevel.offset) < 300 &&
                            Power(power::kWinningLimiter.offset) == 4);
    }
    EXPECT_TRUE(capped);
}

TEST_F(Pstate, TheEstimatorsCountersGiveThePower) {
    host().Put<uint32_t>(host().power() + power::kEstimatorPresent.offset, 1);
    host().Put<float>(host().power() + 0x3254, 1000.0f);  // Leakage scales.
    host().Put<float>(host().power() + 0x3274, 1000.0f);
    Busy(Milliseconds(60));
    NextPeriods(3);
    EXPECT_EQ(gpu().lastWrite(0x10ED8), 0x40201008040201ull);
    EXPECT_NE(gpu().lastWrite(0x10EC0), 0u);  // The p-state's dynamic coefficients.
    EXPECT_NE(gpu().lastWrite(0x10F70), 0u);  // Its leakage at the temperature.
    // The model counts 15 units per µs and p-state; average power = increase x 240 / ticks.
    const uint32_t state = Power(power::kCurrentPstate.offset);
    const double expected = 15.0 * 240 / 24 * state;
    EXPECT_NEAR(Power(power::kAveragePower.offset), expected, expected * 0.15);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Pstate, BelowTheLowestStateTheIdleGpuIsPoweredOff) {
    host().Put<uint32_t>(host().status() + status::kHostLevelOverride.offset, 50);
    auto& q = Busy(Milliseconds(25));
    // While the command runs the GPU stays in p-state 1.
    NextPeriods(2);
    EXPECT_TRUE(gpu().powered());
    EXPECT_EQ(rig.trellis.pstate(), 1u);
    EXPECT_EQ(Power(power::kMode.offset), 2u);
    EXPECT_EQ(Power(0x18), 5u * 24000);  // Half of a 10 ms period, in ticks.
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(30)));
    // Idle: powered off at the next period, although idle power-down is off.
    ASSERT_TRUE(Until([&] { return !gpu().powered(); }, Milliseconds(15)));
    host().PushWork(q, host().ComputeStream(43));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 512; }, Milliseconds(10)));
}

}  // namespace
}  // namespace sim::gpu
