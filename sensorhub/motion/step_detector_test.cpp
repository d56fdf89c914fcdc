// The step detector on synthetic gaits fed through the whole classifier front end: decimation,
// spectra, spectral peaks and gait bands. Step counts are checked against the gait's own cadence.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "sensorhub/motion/MotionClassifier.h"

namespace {

// A walker's acceleration (g) with the device held upright (−z down): a vertical bounce once per
// step, with its second harmonic, and a sideways sway once per stride.
struct Gait {
    double cadence;  // steps per s
    double bounce;   // g
    double sway;     // g
    std::array<float, 3> operator()(double s) const {
        const double w = 2 * M_PI * cadence * s;
        const double v = bounce * (std::sin(w) + 0.4 * std::sin(2 * w + 0.5));
        const double l = sway * std::sin(M_PI * cadence * s);
        return {static_cast<float>(l), static_cast<float>(0.3 * v), static_cast<float>(-1 + v)};
    }
};

template <typename Signal>
void Feed(QVMotionClassifierNimbus2& c, uint64_t& t, double seconds, Signal signal) {
    for (int b = 0; b < seconds * 100 / 32; ++b) {
        float xyz[32][3];
        uint64_t times[32];
        for (int i = 0; i < 32; ++i) {
            t += 10000;
            const auto v = signal(t * 1e-6);
            xyz[i][0] = v[0], xyz[i][1] = v[1], xyz[i][2] = v[2];
            times[i] = t;
        }
        c.processBatch(xyz, times, 32);
    }
}

uint8_t StepActivityState(const QVMotionClassifierNimbus2& c) {
    return c.stepDetector().activity.machine.state;
}

void SetContext(QVMotionClassifierNimbus2& c, uint32_t context) {
    uint8_t command[284] = {15};
    std::memcpy(command + 1, &context, 4);
    c.handleCommand(command);
}

// Minutes of gaits one after the other. A change of cadence must not leave the detector on an
// axis that has lost its peaks: a gait without sway follows one whose sway led.
struct GaitOrder {
    const char* name;
    std::array<Gait, 4> gaits;
    int count;
};
const GaitOrder kGaitOrders[] = {
    {"SlowFirst", {Gait{1.5, 0.15, 0.05}, Gait{1.8, 0.25, 0.08}, Gait{2.2, 0.3, 0.0}}, 3},
    {"RunBetween",
     {Gait{1.8, 0.25, 0.08}, Gait{1.5, 0.15, 0.05}, Gait{2.8, 1.4, 0.3}, Gait{2.2, 0.3, 0.0}},
     4},
};

class QVStepDetectorGaits : public testing::TestWithParam<size_t> {};

TEST_P(QVStepDetectorGaits, CountsEachGaitWithinATenthOfItsSteps) {
    // One classifier for each order; their sinks stay linked.
    static QVMotionClassifierNimbus2 classifiers[std::size(kGaitOrders)];
    QVMotionClassifierNimbus2& c = classifiers[GetParam()];
    const GaitOrder& order = kGaitOrders[GetParam()];
    c.linkFeatureSinks();
    uint64_t t = 0;
    Feed(c, t, 10.0, [](double) { return std::array<float, 3>{0, 0, -1}; });
    EXPECT_EQ(c.stepDetector().totalSteps, 0);
    // One minute of each gait; the first run of each is confirmed late.
    for (int k = 0; k < order.count; ++k) {
        const Gait& g = order.gaits[k];
        const int before = c.stepDetector().totalSteps;
        Feed(c, t, 60.0, g);
        const double truth = 60 * g.cadence;
        EXPECT_NEAR(c.stepDetector().totalSteps - before, truth, 0.1 * truth) << g.cadence;
        EXPECT_GT(c.stepDetector().stride, 0);
        EXPECT_LE(c.stepDetector().stride, 244);
    }
    // Standing still adds at most the steps still in the detector's last window.
    const int walked = c.stepDetector().totalSteps;
    Feed(c, t, 20.0, [](double) { return std::array<float, 3>{0, 0, -1}; });
    EXPECT_LE(c.stepDetector().totalSteps - walked, 8);
}

INSTANTIATE_TEST_SUITE_P(Orders, QVStepDetectorGaits,
                         testing::Range(size_t{0}, std::size(kGaitOrders)), [](const auto& info) {
                             return std::string(kGaitOrders[info.param].name);
                         });

TEST(QVStepDetector, ShakingWithoutRhythmIsNoWalk) {
    static QVMotionClassifierNimbus2 c;
    c.linkFeatureSinks();
    uint64_t t = 0;
    uint32_t seed = 1;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    };
    Feed(c, t, 60.0, [&](double) {
        return std::array<float, 3>{0.6f * noise(), 0.6f * noise(), -1 + 0.6f * noise()};
    });
    EXPECT_EQ(c.stepDetector().totalSteps, 0);
}

TEST(QVStepDetector, ContextSeventeenDrivesTheStepActivityMachine) {
    static QVMotionClassifierNimbus2 c;
    c.linkFeatureSinks();
    uint64_t t = 0;
    EXPECT_EQ(StepActivityState(c), 0);
    // Neither 0 nor 17: ignored, whatever their low byte says.
    for (uint32_t ignored : {5u, 273u}) {
        SetContext(c, ignored);
        EXPECT_EQ(c.stepDetector().window, 128) << ignored;
        EXPECT_EQ(StepActivityState(c), 0) << ignored;
    }
    SetContext(c, 17);
    EXPECT_EQ(c.stepDetector().window, 64);
    EXPECT_EQ(c.stepDetector().runNeeded, 6);
    EXPECT_EQ(StepActivityState(c), 1);  // idle

    Feed(c, t, 10.0, [](double) { return std::array<float, 3>{0, 0, -1}; });
    EXPECT_EQ(StepActivityState(c), 1);
    Feed(c, t, 30.0, Gait{1.8, 0.25, 0.08});
    EXPECT_EQ(StepActivityState(c), 3);  // moving
    EXPECT_NEAR(c.stepDetector().totalSteps, 54, 8);
    Feed(c, t, 10.0, [](double) { return std::array<float, 3>{0, 0, -1}; });
    EXPECT_EQ(StepActivityState(c), 1);  // still again

    SetContext(c, 256);  // 0 in its low byte
    EXPECT_EQ(c.stepDetector().window, 64);
    SetContext(c, 0);
    EXPECT_EQ(StepActivityState(c), 0);
    EXPECT_EQ(c.stepDetector().window, 128);
}

TEST(QVPeakSummary, WalksThePeaksAndSmoothsAFallingEnergy) {
    QVPeakList list{};
    list.peaks[0] = {2.0f, 4.0f, 0.9f};  // strongest first, as the picker stores them
    list.peaks[1] = {4.0f, 1.0f, 0.7f};  // the harmonic
    list.peaks[2] = {4.2f, 0.8f, 0.9f};  // less than 0.4 Hz above the harmonic: skipped
    list.peaks[3] = {0.3f, 9.0f, 0.9f};  // below 0.4 Hz: filtered out
    const QVPeakSummary s = QV_peak_summary(list, 8.0f, 0.5f, false, 0);
    EXPECT_FLOAT_EQ(s.dominant.frequency, 2.0f);
    EXPECT_FLOAT_EQ(s.harmonic.frequency, 4.0f);
    EXPECT_FLOAT_EQ(s.energy, 2.0f + 1.0f);  // √4 + √1

    // A lower energy decays towards it; a higher one is taken at once.
    EXPECT_FLOAT_EQ(QV_peak_summary(list, 8.0f, 0.5f, false, 10.0f).energy, 0.3f * 3 + 0.7f * 10);
    EXPECT_FLOAT_EQ(QV_peak_summary(list, 8.0f, 0.5f, false, 1.0f).energy, 3.0f);

    // A slow first peak with a single accepted peak carries no periodic energy.
    QVPeakList slow{};
    slow.peaks[0] = {1.0f, 4.0f, 0.9f};
    EXPECT_FLOAT_EQ(QV_peak_summary(slow, 8.0f, 0.5f, false, 0).energy, 0.0f);
}

}  // namespace
