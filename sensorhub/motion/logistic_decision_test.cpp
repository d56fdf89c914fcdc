// The on-body decision: its features from the window and its vote from the host's configuration.

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

#include "sensorhub/motion/LogisticDecision.h"

namespace {

QVLogisticConfiguration Configuration(uint8_t kind, uint32_t window = 4) {
    QVLogisticConfiguration c{};
    c.kind = kind;
    c.c[6] = -1e9f;  // no limit forces p: the model decides
    c.c[7] = 1e9f;
    c.c[8] = 1e9f;
    c.voteThreshold = 0.5f;
    c.confidenceThreshold = 0.5f;
    c.windowLength = window;
    return c;
}

struct Window {
    QVAxisWindow x, y, z;
    QVSpectralWindow at(int32_t rate) { return {0, rate, 256, &x, &y, &z}; }
};

TEST(QVDecisionFeatures, BandEnergiesFollowTheKindAndTheClampedLimits) {
    Window w;
    for (int i = 0; i < 256; ++i)
        w.x.push(0.1f * (i % 2)), w.y.push(0), w.z.push(1);
    std::unique_ptr<float[]> sum(new float[128]), y(new float[128]);
    for (int i = 0; i < 128; ++i)
        sum[i] = 3, y[i] = 1;

    QVDecisionFeatures f;
    QVLogisticModel model;
    QVLogisticConfiguration c = Configuration(5);
    c.bins[0] = 10, c.bins[1] = 19, c.bins[2] = 120, c.bins[3] = 4000;  // beyond bin 127
    model.configure(c, f);
    EXPECT_EQ(f.bins[3], 127u);
    f.computeFeatures(w.at(100), nullptr, y.get(), nullptr, sum.get());
    EXPECT_FLOAT_EQ(f.feature1, 0.125f * 10 * 3);
    EXPECT_FLOAT_EQ(f.feature2, 0.125f * 8 * 3);
    // Tilt atan2(x, √(y² + z²)) alternates 0 and atan(0.1): σ/|mean| = 1.
    EXPECT_NEAR(f.feature3, 1.0f, 1e-4);

    c.kind = 19;                     // without the y axis
    c.bins[2] = 50, c.bins[3] = 40;  // lo > hi: empty
    model.configure(c, f);
    f.computeFeatures(w.at(100), nullptr, y.get(), nullptr, sum.get());
    EXPECT_FLOAT_EQ(f.feature1, 0.125f * 10 * 2);
    EXPECT_EQ(f.feature2, 0);

    const float before = f.feature1;
    f.computeFeatures(w.at(50), nullptr, y.get(), nullptr, sum.get());
    EXPECT_EQ(f.feature1, before);
}

TEST(QVLogisticModel, VotesAfterWarmUp) {
    QVDecisionFeatures f;
    QVLogisticModel model;
    EXPECT_EQ(model.decide(1, 1, 0).state, QVLogisticResult::kNotReady);  // disabled

    // p = e^f1 / (e^f1 + 1): 0.73 for f1 = 1 (a positive vote), 0.5 for f1 = 0, which equals the
    // vote threshold and so is a negative vote.
    QVLogisticConfiguration c = Configuration(5, 4);
    c.c[1] = 1;
    model.configure(c, f);
    struct Step {
        float f1;
        uint32_t state, decision;
    };
    const Step steps[] = {
        {1, 3, 1}, {1, 3, 1}, {0, 3, 0}, {0, 3, 0},  // the first filling of the ring: 1 1 0 0
        {0, 0, 0},                                   // 1 0 0 0: confidence 0.5 is not above 0.5
        {1, 0, 0},                                   // 0 0 0 1: 1 of 4, below (4 + 1) / 2
        {1, 1, 1},                                   // 0 0 1 1: 2 of 4 suffice
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const QVLogisticResult r = model.decide(steps[i].f1 / 100, 0, 0);
        EXPECT_EQ(r.state, steps[i].state) << i;
        EXPECT_EQ(r.decision, steps[i].decision) << i;
    }

    // A length of 0 or 30 keeps the window of 4; the new configuration empties the ring and
    // needs no new warm-up. Five negative and four positive votes: the last four are positive.
    for (uint32_t length : {0u, 30u}) {
        c.windowLength = length;
        model.configure(c, f);
        QVLogisticResult r;
        for (int i = 0; i < 9; ++i)
            r = model.decide(i < 5 ? 0 : 0.01f, 0, 0);
        EXPECT_EQ(r.state, QVLogisticResult::kPositive) << length;
    }

    // Any-vote mode: one positive vote is enough, but a negative newest vote withholds the
    // decision.
    c.anyVote = 1;
    model.configure(c, f);
    EXPECT_EQ(model.decide(0.01f, 0, 0).decision, 1u);
    const QVLogisticResult any = model.decide(0, 0, 0);
    EXPECT_EQ(any.state, QVLogisticResult::kPositive);
    EXPECT_EQ(any.decision, 0u);

    c.kind = 0;
    model.configure(c, f);
    EXPECT_EQ(model.decide(1, 1, 1).state, QVLogisticResult::kNotReady);
}

TEST(QVLogisticModel, LimitsAndTheFeatureTwoShortcut) {
    QVDecisionFeatures f;
    QVLogisticModel model;
    QVLogisticConfiguration c = Configuration(8, 1);
    c.c[0] = -50;  // the model alone says no
    c.c[6] = 0.1f, c.c[7] = 0.9f, c.c[8] = 0.5f;
    model.configure(c, f);
    model.decide(0, 0, 0);  // warm-up
    struct Case {
        uint8_t kind;
        float f1, f2, p;
    };
    const Case cases[] = {{8, 0.95f, 0, 1},
                          {8, 0.05f, 0.9f, 0},
                          {8, 0.5f, 0.6f, 1},
                          {5, 0.5f, 0.6f, 0},
                          {36, 0.5f, 0.6f, 1}};
    for (const Case& k : cases) {
        c.kind = k.kind;
        model.configure(c, f);
        model.decide(k.f1, k.f2, 0);
        EXPECT_NEAR(model.probability(), k.p, 1e-6) << int(k.kind) << " " << k.f1;
    }
}

}  // namespace
