// The pressure service's acceleration compensator as the host drives it through properties 211
// (configuration) and 213 (enable): each sample held back until acceleration on both sides of it
// has arrived, then corrected by k · a / 65536000, checked against the chip model's own conversion.

#include "sensorhub/abi/axis_sample.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kConfiguration = 211;
constexpr uint32_t kEnable = 213;

// {u32, kx, ky, kz, u32, u32, u32}.
std::vector<uint8_t> Configuration(int32_t kx, int32_t ky, int32_t kz) {
    const int32_t words[7] = {0, kx, ky, kz, 0, 0, 0};
    return Bytes(words);
}

PressurePayload PayloadOf(const Report& report) {
    PressurePayload p;
    std::memcpy(&p, report.payload.data(), sizeof p);
    return p;
}

class PressureCompensation : public Vigil {
protected:
    // Each pressure sample the host receives, in 16.16 kPa less what the chip's formula gives in
    // double precision for the conversion it made: the correction the firmware applied.
    void Watch() {
        host->OnReport([this](const Report& report) {
            if (report.endpoint != kPressure || report.header.code != kCodeDataNotification)
                return;
            const sim::sensorhub::Bmp284& chip = vigilBoard->pressure;
            const double oracle = chip.PressureOf(chip.lastPressure(), chip.lastTemperature());
            offsets.push_back(PayloadOf(report).pressure - oracle / 1000 * 65536);
            const uint64_t t = report.header.timestamp;
            times.push_back(t);
        });
    }
    void Subscribe() {
        const auto r = Set(kPressure, kPressureId, 0, U32(40000));
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->status, 0u);
    }
    std::vector<double> offsets;
    std::vector<uint64_t> times;
};

// The chip's formula and the firmware's fixed point agree within 2 Pa (131 counts).
constexpr double kAgreement = 131;

// Face up at rest the accelerometer reads z = +1 g (65536) and x = y = 0: with kz = 6553600 the
// correction is 6553600 * 65536 / 65536000 = 6553.6, truncated to 6553, so each corrected sample
// lies 6553 counts (16.16 kPa, about 100 Pa) below what the chip measured. The first sample
// precedes every acceleration sample and goes out uncorrected.
TEST_P(PressureCompensation, CorrectsEachSampleByTheAccelerationBeforeIt) {
    Start();
    ASSERT_TRUE(BootUp());
    // Before any configuration: no configuration to read, and the algorithm enabled.
    auto r = Get(kPressure, kPressureId, kConfiguration);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0u);
    EXPECT_TRUE(r->reply.empty());
    r = Get(kPressure, kPressureId, kEnable);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->reply, U32(1));
    // A short configuration is refused and configures nothing.
    r = Set(kPressure, kPressureId, kConfiguration, U32(1));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0xe00002c2u);

    r = Set(kPressure, kPressureId, kConfiguration, Configuration(0, 0, 6553600));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 0u) << LogText();
    r = Get(kPressure, kPressureId, kConfiguration);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->reply, Configuration(0, 0, 6553600));
    // A second configuration is refused; the first one stays.
    r = Set(kPressure, kPressureId, kConfiguration, Configuration(1, 2, 3));
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->status, 0u);
    r = Get(kPressure, kPressureId, kConfiguration);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->reply, Configuration(0, 0, 6553600));

    Watch();
    Subscribe();
    ASSERT_TRUE(RunFor(Milliseconds(600)));
    ASSERT_GE(offsets.size(), 12u) << LogText();
    EXPECT_NEAR(offsets[0], 0, kAgreement);
    for (size_t i = 1; i < offsets.size(); ++i)
        EXPECT_NEAR(offsets[i], -6553, kAgreement) << i;
    // Every 40 ms, none lost to the holding back.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 40000u) << i;
}

// Turning the algorithm off hands every held sample out uncorrected, oldest first, and later
// samples go out as the chip measured them; turned on again, correction resumes.
TEST_P(PressureCompensation, DisablingFlushesHeldSamplesInOrder) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(Set(kPressure, kPressureId, kConfiguration, Configuration(0, 0, 6553600))->status,
              0u);
    Watch();
    Subscribe();
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    const size_t before = offsets.size();
    ASSERT_GT(before, 3u);

    auto r = Set(kPressure, kPressureId, kEnable, U32(0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0u);
    r = Get(kPressure, kPressureId, kEnable);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->reply, U32(0));
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    const size_t off = offsets.size();
    ASSERT_GT(off, before + 5);
    // The sample the flush released is the last one measured before it; it and all that follow
    // are uncorrected.
    for (size_t i = before + 1; i < off; ++i)
        EXPECT_NEAR(offsets[i], 0, kAgreement) << i;

    ASSERT_EQ(Set(kPressure, kPressureId, kEnable, U32(1))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    ASSERT_GT(offsets.size(), off + 5);
    for (size_t i = off + 1; i < offsets.size(); ++i)
        EXPECT_NEAR(offsets[i], -6553, kAgreement) << i;
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 40000u) << i;
}

// Without an accelerometer the compensator cannot start: the configuration is taken but not
// readable, the enable switch changes nothing, and samples flow uncorrected.
TEST_P(PressureCompensation, WithoutAnAccelerometerNothingIsCorrected) {
    Config config;
    config.prepare = [](sim::sensorhub::VigilBoard& board) { board.inertial.setAbsent(true); };
    Start(config);
    ASSERT_TRUE(BootUp());
    auto r = Set(kPressure, kPressureId, kConfiguration, Configuration(0, 0, 6553600));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0u);
    r = Get(kPressure, kPressureId, kConfiguration);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->reply.empty());
    r = Set(kPressure, kPressureId, kEnable, U32(0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0u);
    r = Get(kPressure, kPressureId, kEnable);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->reply, U32(1));
    Watch();
    Subscribe();
    ASSERT_TRUE(RunFor(Milliseconds(400)));
    ASSERT_GT(offsets.size(), 5u);
    for (size_t i = 0; i < offsets.size(); ++i)
        EXPECT_NEAR(offsets[i], 0, kAgreement) << i;
}

}  // namespace
SCENARIO_ON_BOTH_CORES(PressureCompensation);
}  // namespace vigil_tests
