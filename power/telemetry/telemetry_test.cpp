#include "power/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <map>

#include "power/abi/messages.h"
#include "power/testing/fake_port_test_support.h"
#include "sim/core/clock.h"
#include "sim/devices/power/bench.h"
#include "sim/devices/power/pmu_adc_model.h"
#include "sim/devices/power/register_block.h"

namespace warden {
namespace {

using testing::RecordingPort;

TEST(PowerMonitor, SettlesOnTheProportionalLevel) {
    RecordingPort port;
    PowerMonitor::Config config{};
    config.power_mask = 1;
    config.period_us = 10000;
    for (auto& loop : config.loops)
        loop = {.tau = 65536, .target = 262144, .kp = 32768, .ki = 0};
    PowerMonitor monitor(port, config, nullptr, nullptr);
    const uint32_t power[1] = {5000};
    int settled_at = -1;
    for (int sample = 1; sample <= 1500 && settled_at < 0; ++sample) {
        monitor.Sampled(10000, power);
        if (monitor.level() == 32768)
            settled_at = sample;
    }
    ASSERT_GT(settled_at, 0) << "level " << monitor.level();
    for (int sample = 0; sample < 100; ++sample)
        monitor.Sampled(10000, power);
    EXPECT_EQ(monitor.level(), 32768u);
    const uint64_t last = port.sent.back();
    EXPECT_EQ(abi::kType.get(last), abi::kTypePowerMonitor);
    EXPECT_EQ(abi::kSubType.get(last), abi::kMonitorLevel);
    EXPECT_EQ(abi::kPayload.get(last), 32768u);
}

TEST(PowerMonitor, TargetAboveThePowerClampsTheIntegralAtZero) {
    RecordingPort port;
    PowerMonitor::Config config{};
    config.power_mask = 1;
    config.period_us = 10000;
    for (auto& loop : config.loops)
        loop = {.tau = 65536, .target = 0xFFFFFFF0, .kp = 1, .ki = 65536};
    PowerMonitor monitor(port, config, nullptr, nullptr);
    const uint32_t power[1] = {100};
    for (int i = 0; i < 20; ++i)
        monitor.Sampled(10000, power);
    EXPECT_EQ(monitor.loop(0).integral, 0);
    EXPECT_EQ(monitor.level(), 0u);
}

TEST(PowerMonitor, ParametersAreNamedAndRecomputeTheFilter) {
    RecordingPort port;
    PowerMonitor::Config config{};
    config.period_us = 10000;
    PowerMonitor monitor(port, config, nullptr, nullptr);
    char name[64];
    monitor.PropertyName(0x113, name, sizeof name);
    EXPECT_STREQ(name, "pmon-sustained-ki");
    monitor.PropertyName(0x100, name, sizeof name);
    EXPECT_STREQ(name, "pmon-peak-tau");
    EXPECT_EQ(monitor.PropertySet(0x100, 65536), 65536u);
    EXPECT_EQ(monitor.loop(0).divisor, 101u << 16);
    EXPECT_EQ(monitor.PropertySet(0x103, 1000), 1000u);
    EXPECT_EQ(monitor.loop(0).scaled_ki, 1000u * 655 >> 16);
    EXPECT_EQ(monitor.PropertyGet(0), abi::kNoValue) << "no reports configured";
    EXPECT_EQ(monitor.PropertyGet(0x104), abi::kNoValue);
}

struct ConvertCase {
    uint8_t kind;
    uint32_t raw;
    bool current_first;  // A kind-8 channel of 2 A precedes it in the group.
    int64_t power, second, fourth, energy;
};
class Conversion : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Conversion, FillsItsGroup) {
    const ConvertCase& c = GetParam();
    TelemetryGroup group;
    if (c.current_first)
        TelemetryConvert({8, 0, 1, "I", 1, 0}, 2000000, 1, 0, group);
    TelemetryConvert({c.kind, 0, 2, "X", 1, 0}, c.raw, 1, 3800, group);
    EXPECT_EQ(group.power, c.power);
    EXPECT_EQ(group.second, c.current_first ? 2000 : c.second);
    EXPECT_EQ(group.fourth, c.fourth);
    EXPECT_EQ(group.energy, c.energy);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Conversion,
    ::testing::Values(ConvertCase{6, 4000000, false, 4000, 0, 0, 4000000},
                      // 3.8 V at 2 A: 7600 mW.
                      ConvertCase{9, 3800000, true, 7600, 0, 0, 7600000},
                      // Without a measured current the nominal value stands in.
                      ConvertCase{9, 1000000, false, 3800, 0, 0, 3800000},
                      ConvertCase{10, 3800000, false, 0, 0, 3800, 0},
                      ConvertCase{12, 1000, true, 2, 0, 0, 2000},
                      ConvertCase{15, 5 << 16, false, 5, 0, 0, 0},
                      ConvertCase{0, 2000, false, 2, 0, 1, 0}));

TEST(Telemetry, GroupCodes) {
    EXPECT_EQ(TelemetryGroupCode(3, 0), 0x86C40000u);
    EXPECT_EQ(TelemetryGroupCode(4, 0), 0x86C30000u);
    EXPECT_EQ(TelemetryGroupCode(7, 2), 0x86D20000u);
    EXPECT_EQ(TelemetryGroupCode(12, 1), 0x86E10000u);
    EXPECT_EQ(TelemetryGroupCode(14, 5), 0x86C60000u);
    EXPECT_EQ(TelemetryGroupCode(16, 3), 0x86F30000u);
    EXPECT_EQ(TelemetryGroupCode(18, 0), 0u);
}

class Hooks : public TelemetryHooks {
public:
    std::map<uint32_t, uint32_t> timers;
    void ArmTimer(uint32_t s, uint32_t us) override { timers[s] = us; }
    void CancelTimer(uint32_t s) override { timers.erase(s); }
    void Wake(uint32_t) override {}
};

class ModelBus : public PmuBus {
public:
    explicit ModelBus(sim::power::PmuAdcModel& model) : model_(model) {}
    PLX_status LongRead(uint8_t, uint16_t a, uint8_t* b, size_t n) override {
        return model_.LongRead(a, b, n);
    }
    PLX_status LongWrite(uint8_t, uint16_t a, const uint8_t* b, size_t n) override {
        return model_.LongWrite(a, b, n);
    }

private:
    sim::power::PmuAdcModel& model_;
};

const TelemetryChannel kChannels[] = {
    {8, 0, 1, "IBAT", 1, 0},  // uA
    {9, 0, 2, "VBAT", 1, 0},  // uV
    {16, 3, 3, "TBAT", 1, 0},
};
const TelemetrySourceConfig kSource{kChannels, {3800}};

struct TelemetryBench {
    sim::Clock clock;
    sim::power::PmuAdcModel model{clock, [](uint8_t c, sim::Time) {
                                      return c == 1 ? 1500000 : c == 2 ? 3900000 : 30 << 16;
                                  }};
    ModelBus bus{model};
    RecordingPort port;
    TovraAdc adc{port, bus, 0x0F, 0, {}, 0, 0, 0};
    Hooks hooks;
    Telemetry telemetry{port, hooks, nullptr};
    TelemetryBench() {
        port.clock = [](void* self) {
            return static_cast<TelemetryBench*>(self)->clock.now() * 24 / 1000;
        };
        port.clock_argument = this;
        telemetry.AddSource(0, &adc, 0, &kSource);
    }
};

TEST(Telemetry, PeriodIsTheLargerOfTheSmallestBounds) {
    TelemetryBench b;
    TelemetrySubscriber first, second;
    first.mask = 1;
    first.minimum_period = 1000;
    first.maximum_period = 250000;
    second.mask = 2;
    second.minimum_period = 2000;
    second.maximum_period = 5000;
    ASSERT_EQ(b.telemetry.Subscribe(0, &first), PLX_OK);
    ASSERT_EQ(b.telemetry.Subscribe(0, &second), PLX_OK);
    EXPECT_EQ(b.telemetry.period(0), 5000u);
    EXPECT_EQ(b.hooks.timers[0], 8000u) << "the converter's rate, 8000 us, is longer";
    b.telemetry.Unsubscribe(0, &first);
    b.telemetry.Unsubscribe(0, &second);
    EXPECT_FALSE(b.telemetry.running(0));
    EXPECT_FALSE(b.model.running(0));
    EXPECT_TRUE(b.hooks.timers.empty());
}

TEST(Telemetry, HostStartWithoutAValidChannelIsRefused) {
    TelemetryBench b;
    using namespace abi;
    const uint64_t start = Message(kTypeTelemetry, 0, 0) | kTelemetryStart.put(1);
    const uint64_t reply =
        b.telemetry.HostMessage(start | kTelemetryMask.put(uint64_t{1} << 5), nullptr);
    EXPECT_EQ(reply, Message(kTypeTelemetry, 0, 0) | kTelemetryStart.put(1));
    EXPECT_EQ(b.telemetry.subscriber_count(0), 0u);
    const uint64_t good = b.telemetry.HostMessage(start | kTelemetryMask.put(0x3F), nullptr);
    EXPECT_EQ(kTelemetryMask.get(good), 0x7u) << "the mask is cut to the channel count";
}

class Collector : public TelemetrySubscriber {
public:
    std::vector<uint32_t> last;
    uint32_t elapsed = 0;
    void Sampled(uint32_t e, std::span<const uint32_t> outputs) override {
        elapsed = e;
        last.assign(outputs.begin(), outputs.end());
    }
};

TEST(Telemetry, SamplesConvertTraceAndReachSubscribers) {
    TelemetryBench b;
    Collector collector;
    collector.mask = 0b011;
    collector.minimum_period = collector.maximum_period = 2000;
    ASSERT_EQ(b.telemetry.Subscribe(0, &collector), PLX_OK);
    b.clock.AdvanceTo(sim::Microseconds(4100));
    b.telemetry.Sample(0);  // The first sample only notes the time.
    EXPECT_TRUE(collector.last.empty());
    b.clock.AdvanceTo(sim::Microseconds(8100));
    b.telemetry.Sample(0);
    EXPECT_EQ(collector.elapsed, 4000u);
    EXPECT_EQ(collector.last, (std::vector<uint32_t>{1500, 3900}));  // mA, mV
    ASSERT_FALSE(b.port.traces.empty());
    const auto& group = b.port.traces.back();
    EXPECT_EQ(group.code, 0x86D00000u);
    EXPECT_EQ(group.a, 3900u * 1500 / 1000) << "mW";
    EXPECT_EQ(group.b, 1500u);
}

// A calibrated nominal value is the base plus 3.125 mV for each step of its register's low byte,
// read again at every subscription of source 0; an index without a register keeps its default.
// Without a current in its group, a kind-9 voltage books its power with it.
TEST(Telemetry, NominalValuesFollowTheirCalibrationRegisters) {
    constexpr uint64_t kBlock = 0x1800'0000;
    sim::power::Bench registers;
    sim::power::PowerManagerBlock block("power-manager", 0x1000);
    registers.bus.Map(kBlock, 0x1000, block);
    const TelemetrySourceConfig config{.channels = kChannels,
                                       .nominal_mv = {3800, 3700},
                                       .calibration_base_mv = 3500,
                                       .calibration_registers = {0x40}};
    block.Set(0x40, 0x1270);  // 0x70: 112 steps, 3850 mV.
    EXPECT_EQ(TelemetryNominal(config, 0, RegisterBlock(kBlock)), 3850u);
    EXPECT_EQ(TelemetryNominal(config, 1, RegisterBlock(kBlock)), 3700u);
    EXPECT_EQ(TelemetryNominal(config, 0, RegisterBlock()), 3800u) << "no block: the default";

    TelemetryBench b;
    Telemetry telemetry(b.port, b.hooks, nullptr, RegisterBlock(kBlock));
    telemetry.AddSource(0, &b.adc, 0, &config);
    Collector voltage;
    voltage.mask = 0b010;
    voltage.minimum_period = voltage.maximum_period = 2000;
    const auto power = [&](sim::Time at) {
        telemetry.Subscribe(0, &voltage);
        b.clock.AdvanceTo(at);
        telemetry.Sample(0);
        b.clock.AdvanceTo(at + sim::Microseconds(4000));
        telemetry.Sample(0);
        return b.port.traces.back().a;
    };
    EXPECT_EQ(power(sim::Microseconds(4100)), 3900u * 3850 / 1000) << "3.9 V at 3850 mV";
    block.Set(0x40, 0x60);
    telemetry.Unsubscribe(0, &voltage);
    EXPECT_EQ(power(sim::Microseconds(20100)), 3900u * 3800 / 1000);
}

}  // namespace
}  // namespace warden
