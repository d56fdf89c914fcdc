#include <gtest/gtest.h>

#include <cmath>

#include "camera/lens/laws/DegradedOISMode.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class DegradedOis : public kfx::testing::FrameworkTest {};

DegradedOISModeConfigParams Defaults() {
    return {1,
            200,
            60,
            10,
            {1, 0.9953f, -0.9953f, 0, 1, -0.9906f, 0},
            200,
            46655.39f,
            79.19996f,
            15,
            0,
            1,
            1,
            1,
            0,
            186621.56f,
            107.97f,
            107.97f,
            1,
            {1, 0.9953f, -0.9953f, 0, 1, -0.9906f, 0}};
}

// A rate with a constant bias and a small, deterministic wobble.
float Rate(float bias, int k) {
    return bias + 5.0f * std::sin(0.7f * k);
}

TEST_F(DegradedOis, WindowAndLagMustFitTheRing) {
    DegradedOISMode mode("Degraded", nullptr);
    ASSERT_TRUE(mode.configured());
    auto p = Defaults();
    p.window = 250;  // 250 + 60 > 299
    mode.setParams(p);
    EXPECT_FALSE(mode.configured());
    EXPECT_EQ(mode.errors() & kDegradedWindowInvalid, kDegradedWindowInvalid);
    float x = 7, y = 7;
    DegradedOISModeInputs in{8, 1, 1, 0, 0};
    mode.update(&in, &x, &y);
    EXPECT_EQ(mode.status(), 8u);
    EXPECT_EQ(x, 7);
}

// A bias learnt while the camera is still is taken out of the rates that are integrated once the
// stabiliser runs from motion data alone: a true motion of 40 um/s over a second gives 40 um.
TEST_F(DegradedOis, LearntBiasIsRemovedFromTheIntegratedRates) {
    DegradedOISMode mode("Degraded", nullptr);
    auto p = Defaults();
    p.highPassOffsets = 0;
    mode.setParams(p);
    mode.reset();
    constexpr float kBias = 30;
    float x = 0, y = 0;
    DegradedOISModeInputs in{7, 0, 0, 100, -100};
    mode.update(&in, &x, &y);
    EXPECT_EQ(x, 0);  // the first update performs no statistics and returns the stored outputs
    int k = 1;
    for (; k < 400; k++) {
        in.rateX = Rate(kBias, k);
        in.rateY = Rate(-kBias, k);
        mode.update(&in, &x, &y);
    }
    EXPECT_EQ(mode.status(), 1u);
    EXPECT_EQ(x, 100);
    EXPECT_NEAR(mode.mean(0), kBias, 1);
    in.mode = 8;
    for (int n = 0; n < 201; n++, k++) {
        in.rateX = Rate(kBias + 40, k);
        in.rateY = Rate(-kBias, k);
        mode.update(&in, &x, &y);
        if (n == 0) {
            EXPECT_EQ(mode.status(), 2u);
            EXPECT_TRUE(mode.estimateValid());
        }
    }
    EXPECT_EQ(mode.status(), 5u);
    EXPECT_NEAR(x - 100, 40, 1.5);
    EXPECT_NEAR(y + 100, 0, 1.5);
}

// Entering the degraded mode while the camera shakes beyond even the fallback's limit leaves the
// targets alone.
TEST_F(DegradedOis, NoEstimateWhileShaking) {
    DegradedOISMode mode("Degraded", nullptr);
    float x = 0, y = 0;
    DegradedOISModeInputs in{7, 0, 0, 50, 50};
    int k = 0;
    for (; k < 400; k++) {
        in.rateX = in.rateY = (k % 2 ? 1 : -1) * 600.0f;  // variance 360000
        mode.update(&in, &x, &y);
    }
    in.mode = 8;
    for (int n = 0; n < 20; n++, k++) {
        in.rateX = in.rateY = (k % 2 ? 1 : -1) * 600.0f;
        mode.update(&in, &x, &y);
    }
    EXPECT_FALSE(mode.estimateValid());
    EXPECT_EQ(mode.status(), 3u);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 50);
}

TEST_F(DegradedOis, OtherModesResetAndLeaveTheOutputs) {
    DegradedOISMode mode("Degraded", nullptr);
    float x = 3, y = 4;
    DegradedOISModeInputs in{4, 10, 10, 0, 0};
    mode.update(&in, &x, &y);
    EXPECT_EQ(mode.status(), 0u);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

}  // namespace
