// The compass calibration module driven by a tumbling body of the simulated world, and its state
// machine's commands, resets and thresholds on small hand-made sample sets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sensorhub/motion/CompassCalibration.h"
#include "sim/world/trajectory.h"

namespace {

// The vector keeps a copy of each record, so earlier ones can still be checked after the module
// has moved on.
struct Recorder final : QVCompassCalibrationOutput {
    std::vector<QVCompassCalibrationRecord> published;
    bool awake = true;
    void publish(const QVCompassCalibrationRecord& record) override { published.push_back(record); }
    bool hostAwake() override { return awake; }
};

constexpr uint64_t kPeriod = 10000;  // µs, 100 Hz

// The module fed for `seconds` from a trajectory: accelerometer in g, field with a hard-iron
// offset and a little noise, both at 100 Hz.
void Feed(QVCompassCalibration& module, const sim::world::Trajectory& body, double seconds,
          const sim::world::Vector3& offset, uint64_t startUs = 0) {
    // The seed is fixed, so each run feeds the same noise.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 0.15);
    for (uint64_t t = startUs; t < startUs + static_cast<uint64_t>(seconds * 1e6); t += kPeriod) {
        const sim::Time at = sim::Microseconds(t);
        const auto f = body.SpecificForce(at);
        const float g[3] = {static_cast<float>(f[0] / body.kGravity),
                            static_cast<float>(f[1] / body.kGravity),
                            static_cast<float>(f[2] / body.kGravity)};
        // The accelerometer goes first, so the module already has gravity for time t when the
        // field sample of the same time arrives.
        module.onAccelerometer(g, t);
        // The offset is the same in each sample while the field's direction changes with the body.
        // That difference is what lets the fit tell the centre of the sphere from its radius.
        const auto b = body.MagneticField(at);
        module.onMagnetometer({static_cast<float>(b[0] + offset[0] + noise(random)),
                               static_cast<float>(b[1] + offset[1] + noise(random)),
                               static_cast<float>(b[2] + offset[2] + noise(random))},
                              31.5f, t);
    }
}

sim::world::Trajectory Tumble() {
    sim::world::Trajectory body;
    body.setMagneticField({0, 24, -41.569219});  // 48 µT, 60° dip
    // Turns about changing axes, so that every direction of the field is visited.
    const sim::world::Vector3 rates[] = {{1.1, 0.3, 0.0},  {0.2, 1.3, 0.4},  {0.5, -0.4, 1.2},
                                         {-0.9, 0.6, 0.7}, {0.3, 0.2, -1.4}, {1.0, -1.0, 0.2}};
    // A new rate takes over every 5 s from 0 to 115 s, the list of six run through four times,
    // which covers the 120 s that the test feeds.
    for (int i = 0; i < 24; ++i)
        body.Rotate(sim::Seconds(5 * i), rates[i % 6]);
    return body;
}

TEST(CompassCalibration, ATumbleFindsTheHardIronOffset) {
    Recorder out;
    QVCompassCalibration module(&out, 2400);
    Feed(module, Tumble(), 120, {20, -10, 5});
    ASSERT_FALSE(out.published.empty());
    const QVCompassCalibrationRecord& last = out.published.back();
    const QVVector3 o = QVCompassOffset(last);
    EXPECT_NEAR(o.x, 20, 1.0);
    EXPECT_NEAR(o.y, -10, 1.0);
    EXPECT_NEAR(o.z, 5, 1.0);
    // The radius is the strength of the field itself, sqrt(24² + 41.569²) = 48 µT, whatever the
    // offset.
    EXPECT_NEAR(QVCompassRadius(last), 48, 1.0);
    EXPECT_GT(last.confidence, 0.5f);
    EXPECT_EQ(module.state(), QVCompassCalibration::kConfirmed);
    // The module's own bytes: temperature of the samples, the last sample's time.
    EXPECT_EQ(last.temperature[0], 31.5f);
    EXPECT_EQ(last.hostAwake, 1);
    // No field magnitude command was sent, so the flag stays 0;
    // FieldMagnitudeFromTheHostGradesAgainstIt gets 1 after sending one.
    EXPECT_EQ(last.hostField, 0);
    EXPECT_GT(last.lastSampleTime, 0u);
}

// Well-separated samples on a sphere of 45 µT around (5, 5, 5).
std::vector<QVVector3> SpreadSamples(int count) {
    std::vector<QVVector3> out;
    // Successive points turn by the golden angle, about 137.5°, while z falls in equal steps,
    // which spreads them evenly over the sphere. For 16 points z runs from 0.9375 to -0.9375, and
    // neighbours lie far more than the 4 µT apart that a sample needs to be taken.
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1 - 2 * (i + 0.5) / count;
        const double r = std::sqrt(1 - z * z);
        out.push_back({static_cast<float>(5 + 45 * r * std::cos(golden * i)),
                       static_cast<float>(5 + 45 * r * std::sin(golden * i)),
                       static_cast<float>(5 + 45 * z)});
    }
    return out;
}

TEST(CompassCalibration, FifteenSamplesNeverMakeACandidate) {
    Recorder out;
    QVCompassCalibration module(&out, 2400);
    // All 16 points are made at once, so the last one completes an even sphere; the first 15 alone
    // must publish nothing, however well they are spread.
    const auto samples = SpreadSamples(16);
    uint64_t t = 0;
    for (int i = 0; i < 15; ++i)
        module.onMagnetometer(samples[i], 25, t += kPeriod);
    EXPECT_TRUE(out.published.empty());
    module.onMagnetometer(samples[15], 25, t += kPeriod);
    ASSERT_EQ(out.published.size(), 1u);
    EXPECT_EQ(out.published[0].kind, kQVCompassPublished);
    EXPECT_EQ(module.state(), QVCompassCalibration::kProvisional);
    EXPECT_NEAR(QVCompassOffset(out.published[0]).x, 5, 0.1);
}

TEST(CompassCalibration, SamplesCloserThanFourMicroteslaAreIgnored) {
    Recorder out;
    QVCompassCalibration module(&out, 2400);
    module.onMagnetometer({10, 0, 0}, 25, kPeriod);
    module.onMagnetometer({13.9f, 0, 0}, 25, 2 * kPeriod);
    EXPECT_EQ(module.fitSize(), 1);
    // This sample is 4.1 µT from the first but only 0.2 µT from the rejected one, and it is still
    // taken: distance counts against kept samples only.
    module.onMagnetometer({14.1f, 0, 0}, 25, 3 * kPeriod);
    EXPECT_EQ(module.fitSize(), 2);
}

std::vector<uint8_t> SetCalibration(float offset, float scale, float confidence) {
    // Byte 0 is the command, 1 to 12 hold three offsets, 13 to 24 three scales and 25 to 28 the
    // confidence, 29 bytes in all. The floats start at odd offsets, hence memcpy.
    std::vector<uint8_t> c(29);
    c[0] = kQVCompassCommandSetCalibration;
    for (int i = 0; i < 3; ++i) {
        std::memcpy(&c[1 + 4 * i], &offset, 4);
        std::memcpy(&c[13 + 4 * i], &scale, 4);
    }
    std::memcpy(&c[25], &confidence, 4);
    return c;
}

TEST(CompassCalibration, TheHostsCalibrationIsTakenOnlyWithNothingInForce) {
    Recorder out;
    QVCompassCalibration module(&out, 2400);
    auto given = SetCalibration(12, 0.02f, 0.7f);
    module.handleCommand(given.data(), 28, 0);  // one byte short: ignored
    EXPECT_TRUE(out.published.empty());
    module.handleCommand(given.data(), static_cast<uint32_t>(given.size()), 0);
    ASSERT_EQ(out.published.size(), 1u);
    EXPECT_EQ(out.published[0].kind, kQVCompassPublished);
    EXPECT_EQ(out.published[0].confidence, 0.7f);
    EXPECT_NEAR(QVCompassOffset(out.published[0]).x, 12, 1e-4);
    EXPECT_EQ(module.state(), QVCompassCalibration::kProvisional);
    // The first command left the module in kProvisional, so the same bytes are now refused and no
    // second record is published.
    module.handleCommand(given.data(), static_cast<uint32_t>(given.size()), 0);
    EXPECT_EQ(out.published.size(), 1u);
}

TEST(CompassCalibration, ResetCommandClearsAndPausesSampling) {
    Recorder out;
    QVCompassCalibration module(&out, 2400);
    // Only the first 16 of the 40 points are fed before the reset, which leaves points 20 and 21
    // as new ones for the check of the pause.
    const auto samples = SpreadSamples(40);
    uint64_t t = 0;
    for (int i = 0; i < 16; ++i)
        module.onMagnetometer(samples[i], 25, t += kPeriod);
    ASSERT_EQ(module.state(), QVCompassCalibration::kProvisional);
    const uint8_t reset[1] = {kQVCompassCommandReset};
    // The pause is counted from the time passed with the command, here that of the last sample.
    module.handleCommand(reset, 1, t);
    EXPECT_EQ(module.state(), QVCompassCalibration::kNothing);
    ASSERT_EQ(out.published.size(), 2u);
    EXPECT_EQ(out.published[1].kind, kQVCompassCleared);
    // The first record is the provisional calibration, the second the clearing one, which carries
    // the new reset count.
    EXPECT_EQ(out.published[1].resetCount, 1);
    EXPECT_EQ(module.fitSize(), 0);
    // Ignored until 5 s have passed.
    module.onMagnetometer(samples[20], 25, t + 4999999);
    EXPECT_EQ(module.fitSize(), 0);
    // The pause ends at exactly 5000000 µs; one microsecond earlier the sample was still dropped.
    module.onMagnetometer(samples[21], 25, t + 5000000);
    EXPECT_EQ(module.fitSize(), 1);
}

TEST(CompassCalibration, SaturationResetsTheCalibration) {
    Recorder out;
    // The second argument is the full scale in µT, which the saturating sample below reaches on x.
    QVCompassCalibration module(&out, 2400);
    const auto samples = SpreadSamples(16);
    uint64_t t = 0;
    for (const auto& s : samples)
        module.onMagnetometer(s, 25, t += kPeriod);
    ASSERT_EQ(module.state(), QVCompassCalibration::kProvisional);
    // One axis at the full scale within the last three samples is enough.
    module.onMagnetometer({2400, 0, 0}, 25, t += kPeriod);
    EXPECT_EQ(module.state(), QVCompassCalibration::kNothing);
    EXPECT_EQ(out.published.back().kind, kQVCompassCleared);
    // The saturated sample is not kept as the first of a new set either, so the fit is empty.
    EXPECT_EQ(module.fitSize(), 0);
}

TEST(CompassCalibration, FieldMagnitudeFromTheHostGradesAgainstIt) {
    Recorder out;
    QVCompassCalibration module(&out, 2400);
    // Byte 0 is the command, bytes 1 to 3 stay zero and the float sits at offset 4, so 7 bytes
    // would cut it short.
    std::vector<uint8_t> field(8);
    field[0] = kQVCompassCommandFieldMagnitude;
    const float f = 45;
    std::memcpy(&field[4], &f, 4);
    module.handleCommand(field.data(), 7, 0);  // short: ignored
    module.handleCommand(field.data(), 8, 0);
    // The samples must come after the command: the one record is published with the 16th sample
    // and is graded against the field known by then.
    const auto samples = SpreadSamples(16);
    uint64_t t = 0;
    for (const auto& s : samples)
        module.onMagnetometer(s, 25, t += kPeriod);
    ASSERT_EQ(out.published.size(), 1u);
    EXPECT_EQ(out.published[0].expectedField, 45);
    // The points lie on a sphere of 45 µT and the host gave 45, so the radius error is zero up to
    // rounding.
    EXPECT_NEAR(out.published[0].radiusError, 0, 1e-3);
    EXPECT_EQ(out.published[0].hostField, 1);
}

}  // namespace
