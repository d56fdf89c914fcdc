// The classifier's Bayesian decision and its batch path, on a still and a shaken device.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "sensorhub/motion/MotionClassifier.h"

namespace {

constexpr uint64_t kSecond = 1000000;

TEST(QVClassPosterior, DecidesByThresholdOrByAPairOfMovingClasses) {
    struct Case {
        int first, second;
        float p1, p2;
        uint32_t decision;
    };
    // Probabilities come out as given: the prior is uniform and the rest is spread evenly.
    const Case cases[] = {
        {0, 1, 0.30f, 0.20f, 0x20080},  // class 0's threshold is 0.25
        {5, 6, 0.45f, 0.35f, 0},        // 0x40 and 0x10 are no pair
        {3, 4, 0.45f, 0.35f, 0x71000},  // both driving: 0.8 > 0.75
        {3, 4, 0.40f, 0.30f, 0},        // 0.7 is not enough
        {7, 3, 0.45f, 0.35f, 0x20},     // 0x20 & 0x70 with a driving class
        {6, 2, 0.51f, 0.20f, 0x10},
    };
    for (const Case& c : cases) {
        QVClassPosterior p(&QV_class_model());
        float l[9];
        const float rest = (1 - c.p1 - c.p2) / 7;
        for (float& v : l)
            v = rest;
        l[c.first] = c.p1;
        l[c.second] = c.p2;
        EXPECT_EQ(p.update(l, kSecond), c.decision) << c.first << " " << c.second;
        EXPECT_NEAR(p.posterior[c.first], c.p1, 1e-5);
        // After a decision the prior is the posterior, else the default.
        EXPECT_NEAR(p.prior[c.first], c.decision ? c.p1 : 0.11f, 1e-5);
    }
}

TEST(QVClassPosterior, UnderflowDecidesNothingAndThePriorDecaysTowardsTheDefault) {
    QVClassPosterior p(&QV_class_model());
    float none[9] = {};
    EXPECT_EQ(p.update(none, kSecond), 0u);
    EXPECT_TRUE(p.underflow);

    float l[9] = {0.9f, 0.0125f, 0.0125f, 0.0125f, 0.0125f, 0.0125f, 0.0125f, 0.0125f, 0.0125f};
    ASSERT_EQ(p.update(l, 2 * kSecond), 0x20080u);
    const float before = p.prior[0];
    p.decay(62 * kSecond);  // 60 s later: e^(−0.36875) of the way remains
    const double w = std::exp(-1e-6 * ((60 * kSecond - 12800000) / 128));
    EXPECT_NEAR(p.prior[0], w * before + (1 - w) * 0.11, 1e-6);
}

TEST(QVClassLikelihoods, AreTheGaussianOfTheProjectedFeatures) {
    const QVClassModel& m = QV_class_model();
    float f[25];
    for (int k = 0; k < 25; ++k)
        f[k] = static_cast<float>(k) - 5;
    float l[9];
    QV_class_likelihoods(m, f, l);
    for (int c = 0; c < 9; ++c) {
        double q = 0;
        double z[8];
        for (int r = 0; r < 8; ++r) {
            z[r] = 0;
            for (int k = 0; k < 25; ++k)
                z[r] += static_cast<double>(m.projection[r][k]) * f[k];
            z[r] -= m.means[c][r];
        }
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                q += z[i] * m.precisions[c][i * 8 + j] * z[j];
        EXPECT_NEAR(l[c], m.normalisers[c] * std::exp(-0.5 * q), 1e-6 * m.normalisers[c]) << c;
    }
    // The model holds the codes that the vehicle evidence needs.
    int found = 0;
    for (uint32_t code : m.codes)
        found += code == 12 || code == 0x71000 || code == 0x81000;
    EXPECT_EQ(found, 3);
}

// Feeds the classifier `seconds` of samples at 100 Hz from a function of time.
template <typename Signal>
void Feed(QVMotionClassifierNimbus2& c, uint64_t& t, double seconds, Signal signal) {
    for (int b = 0; b < static_cast<int>(seconds * 100 / 32); ++b) {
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

TEST(QVMotionClassifierNimbus2, ClassifiesEveryWindowAndPublishesItsOutput) {
    static QVMotionClassifierNimbus2 c;  // its sinks stay linked
    c.linkFeatureSinks();
    uint64_t t = 0;
    Feed(c, t, 6.0, [](double) { return std::array<float, 3>{0, 0, -1}; });
    EXPECT_EQ(c.meanInterval(), 10000u);
    ASSERT_TRUE(c.activity.isReady());
    uint64_t time;
    std::memcpy(&time, c.output() + QVClassifierRecord::kTime, 8);
    EXPECT_GT(time, 0u);
    EXPECT_EQ(c.output()[QVClassifierRecord::kMarker], 2);

    // Shaking at 2 Hz moves energy into the 50 Hz features and the prior out of its default.
    Feed(c, t, 6.0, [](double s) {
        const float a = static_cast<float>(0.4 * std::sin(2 * M_PI * 2 * s));
        return std::array<float, 3>{a, 0.5f * a, -1 + a};
    });
    EXPECT_GT(c.activity.features[2], 0.1f);
    EXPECT_GT(c.lowBand.energy, 0.0f);
    EXPECT_NE(c.posterior().lastUpdate, 0u);
}

TEST(QVMotionClassifierNimbus2, AMovingDeviceHeldAtOneTiltGainsAStableOrientation) {
    static QVMotionClassifierNimbus2 c;
    c.linkFeatureSinks();
    uint64_t t = 0;
    // Bounced along its own down at 2 Hz, tilted by 45°, with a slight sideways sway.
    const auto held = [](double s) {
        const double bounce = 1 + 0.3 * std::sin(2 * M_PI * 2 * s);
        const double sway = 0.05 * std::sin(2 * M_PI * 0.7 * s);
        return std::array<float, 3>{static_cast<float>(sway), static_cast<float>(0.7071 * bounce),
                                    static_cast<float>(-0.7071 * bounce)};
    };
    Feed(c, t, 10.0, held);
    EXPECT_FALSE(c.stableOrientation());
    Feed(c, t, 40.0, held);
    EXPECT_TRUE(c.stableOrientation());
    EXPECT_EQ(c.output()[QVClassifierRecord::kStable], 1);
    EXPECT_EQ(c.output()[QVClassifierRecord::kConfidence], 2);
    EXPECT_EQ(c.output()[QVClassifierRecord::kMountStable], 1);
    EXPECT_GE(c.output()[QVClassifierRecord::kStableRun], 2);

    // Turned over to lie face down while still shaken: the tilt jumps and the flag clears.
    Feed(c, t, 6.0, [](double s) {
        const double bounce = 1 + 0.3 * std::sin(2 * M_PI * 2 * s);
        return std::array<float, 3>{0.0f, 0.0f, static_cast<float>(bounce)};
    });
    EXPECT_FALSE(c.stableOrientation());
}

// A moment of stillness between shaken windows starts the count of windows at one tilt again:
// four windows, a short rest, then two more do not make the orientation stable; six after the
// rest do.
TEST(QVMotionClassifierNimbus2, ARestStartsTheStableTiltSeriesAgain) {
    static QVMotionClassifierNimbus2 c;
    c.linkFeatureSinks();
    uint64_t t = 0;
    const auto held = [](double s) {
        const double bounce = 1 + 0.3 * std::sin(2 * M_PI * 2 * s);
        return std::array<float, 3>{0.0f, static_cast<float>(0.7071 * bounce),
                                    static_cast<float>(-0.7071 * bounce)};
    };
    const auto rest = [](double) { return std::array<float, 3>{0.0f, 0.7071f, -0.7071f}; };
    Feed(c, t, 40 * 0.32, held);  // windows at batches 16, 24, 32 and 40
    Feed(c, t, 5 * 0.32, rest);   // too short a rest to take a reference tilt
    Feed(c, t, 11 * 0.32, held);  // windows at 48 and 56
    EXPECT_FALSE(c.stableOrientation());
    Feed(c, t, 32 * 0.32, held);  // four more, to batch 88
    EXPECT_TRUE(c.stableOrientation());
}

// Without a stable orientation, the output is confident of the walking and running codes (here
// set by the host's simulated state) and of no other moving code.
TEST(QVMotionClassifierNimbus2, IsConfidentOfWalkingAndRunningCodes) {
    static QVMotionClassifierNimbus2 c;
    c.linkFeatureSinks();
    uint64_t t = 0;
    const auto shaken = [](double s) {
        const float a = static_cast<float>(0.4 * std::sin(2 * M_PI * 2 * s));
        return std::array<float, 3>{a, 0.5f * a, -1 + a};
    };
    const struct {
        uint32_t code;
        uint8_t confidence;
    } cases[] = {{0x10, 2}, {0x40, 2}, {0x20, 0}, {0x71000, 0}};
    for (const auto& k : cases) {
        uint8_t command[284] = {19, 1};
        std::memcpy(command + 2, &k.code, 4);
        c.handleCommand(command);
        Feed(c, t, 2.56, shaken);
        ASSERT_FALSE(c.stableOrientation());
        EXPECT_EQ(c.output()[QVClassifierRecord::kConfidence], k.confidence) << k.code;
    }
}

TEST(QVMotionClassifierNimbus2, TellsTheContextMachinesOfTheStepsAndWhenTheUserLastStepped) {
    static QVMotionClassifierNimbus2 c;
    c.linkFeatureSinks();
    uint64_t t = 0;
    Feed(c, t, 10.0, [](double) { return std::array<float, 3>{0, 0, -1}; });
    EXPECT_EQ(c.contexts[1].input.steps, 0.0f);
    EXPECT_EQ(uint64_t{c.contexts[1].input.lastStepping}, 0u);
    // A walk at 1.8 steps per s, upright, window by window.
    const auto walk = [](double s) {
        const double w = 2 * M_PI * 1.8 * s;
        const double v = 0.25 * (std::sin(w) + 0.4 * std::sin(2 * w + 0.5));
        return std::array<float, 3>{static_cast<float>(0.08 * std::sin(M_PI * 1.8 * s)),
                                    static_cast<float>(0.3 * v), static_cast<float>(-1 + v)};
    };
    float steps = 0;
    for (int k = 0; k < 25; ++k) {
        Feed(c, t, 2.56, walk);
        steps += c.contexts[1].input.steps;
        EXPECT_EQ(c.contexts[0].input.steps, c.contexts[1].input.steps);
    }
    ASSERT_GT(c.stepDetector().totalSteps, 0);
    // Each counted step reaches the machines once, at the window after the one that counted it.
    const auto total = static_cast<float>(c.stepDetector().totalSteps);
    EXPECT_LE(steps, total);
    EXPECT_GT(steps, 0.8f * total);
    const uint64_t last = c.contexts[1].input.lastStepping, newest = c.contexts[1].input.newest;
    EXPECT_GT(last + 6 * kSecond, newest);
}

TEST(QVMotionClassifierNimbus2, ADeviceLyingFlatTakesBackItsDrivingEvidence) {
    static QVMotionClassifierNimbus2 c;
    c.linkFeatureSinks();
    uint64_t t = 0;
    const auto still = [](double) { return std::array<float, 3>{0.02f, 0.01f, -1}; };
    const auto sums = [&] {
        const QVMotionContext& m = c.contexts[1];
        return m.armSum + m.stowedSum + m.semiSum;
    };
    Feed(c, t, 20.0, [](double s) {
        const float a = static_cast<float>(0.4 * std::sin(2 * M_PI * 2 * s));
        return std::array<float, 3>{a, 0.5f * a, -1 + a};
    });
    Feed(c, t, 2.56, still);  // the still window that turns the axes
    const float shaken = sums();
    ASSERT_GT(shaken, 0.0f);
    ASSERT_LT(c.contexts[1].state(), 5);  // not in a vehicle
    // The first flat window takes back the newest evidence, the next ones add none, and once the
    // windows have slid past the shaking its evidence is gone.
    Feed(c, t, 2.56, still);
    ASSERT_EQ(c.lastDecision(), 2u);
    const float flat = sums();
    EXPECT_LT(flat, shaken);
    Feed(c, t, 2.56, still);
    EXPECT_EQ(sums(), flat);
    Feed(c, t, 21 * 2.56, still);
    EXPECT_LT(sums(), 0.01f * shaken);
}

TEST(QVMotionClassifierNimbus2, InAVehicleAFlatDeviceStillSlidesItsDrivingEvidence) {
    static QVMotionClassifierNimbus2 c;
    c.linkFeatureSinks();
    uint64_t t = 0;
    const auto still = [](double) { return std::array<float, 3>{0.02f, 0.01f, -1}; };
    Feed(c, t, 10.0, [](double s) {
        const float a = static_cast<float>(0.4 * std::sin(2 * M_PI * 2 * s));
        return std::array<float, 3>{a, 0.5f * a, -1 + a};
    });
    Feed(c, t, 2.56, still);           // the still window that turns the axes
    c.contexts[1].machine_.state = 6;  // vehicle speed seen
    const uint32_t pushed = c.contexts[1].semiCount;
    Feed(c, t, 2.56, still);
    ASSERT_EQ(c.lastDecision(), 2u);
    EXPECT_EQ(c.contexts[1].semiCount, pushed + 1);
    EXPECT_EQ(c.contexts[0].semiCount, pushed + 1);
}

TEST(QVMotionClassifierNimbus2, ASkipSetAndClearedWithinAWindowStillSkipsThreeWindows) {
    static QVMotionClassifierNimbus2 c;
    c.linkFeatureSinks();
    uint64_t t = 0;
    const auto shaken = [](double s) {
        const float a = static_cast<float>(0.4 * std::sin(2 * M_PI * 2 * s));
        return std::array<float, 3>{a, 0.5f * a, -1 + a};
    };
    Feed(c, t, 10.0, shaken);
    const uint8_t on[2] = {25, 1}, off[2] = {25, 0};
    c.handleCommand(on);
    c.handleCommand(off);
    const uint32_t pushed = c.contexts[1].semiCount;
    Feed(c, t, 3 * 2.56, shaken);  // this window and the two after it skip
    EXPECT_EQ(c.contexts[1].semiCount, pushed);
    Feed(c, t, 2.56, shaken);
    EXPECT_EQ(c.contexts[1].semiCount, pushed + 1);
}

}  // namespace
