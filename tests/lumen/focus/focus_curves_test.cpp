// The focus engine's curve arithmetic and the master/slave estimator against values worked out by
// hand.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "camera/focus/engine/CQMSAFWrapper.h"
#include "camera/focus/engine/focus_curves.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

TEST(FocusCurves, PeakPredictInterpolatesBetweenNeighbours) {
    struct {
        uint64_t scores[3];
        uint16_t positions[3];
        uint16_t expected;
    } cases[] = {
        {{4, 10, 8}, {100, 110, 120}, 113},  // N = 400, D = 80, q = 5: 110 + (10 - 5 + 1) / 2.
        {{10, 4, 8}, {100, 110, 120}, 100},  // The peak at the lowest position stays.
        // Equal peaks: the higher one is the peak, and the parabola's axis lies between them.
        {{10, 10, 4}, {100, 110, 120}, 105},
        {{~0ull - 9, ~0ull, ~0ull - 9}, {100, 110, 120}, 110},  // Scores near 2^64 do not wrap.
        // A scan from the far end lists the same points downwards: the same peak.
        {{8, 10, 4}, {120, 110, 100}, 113},
        {{4, 8, 10}, {120, 110, 100}, 100},  // its peak at the lowest position, last, stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeakPredict(c.scores, c.positions, 3), c.expected);
}

TEST(FocusCurves, GaussFitFindsTheTop) {
    const uint16_t positions[3] = {96, 128, 160};
    uint64_t scores[3];
    for (int i = 0; i < 3; i++) {
        const double z = (positions[i] - 140.0) / 30.0;
        scores[i] = static_cast<uint64_t>(1e12 * std::exp(-0.5 * z * z));
    }
    EXPECT_NEAR(PeakPredictGauss(scores, positions, 3), 140, 1);
    // With no point to the right the left one is mirrored: the fit is the peak's own position.
    EXPECT_EQ(PeakPredictGauss(scores, positions, 2), 128);
    double quality, error;
    const double symmetric[] = {1, 2, 1};
    EXPECT_EQ(PeakPredictGaussDBL(symmetric, positions, 3, &quality, &error), 128);
    EXPECT_EQ(PeakPredictGauss(scores, positions, 1), 0);  // No fit.
}

TEST(FocusCurves, SmallRoutinesMatchTheirWorkedValues) {
    uint64_t smooth[] = {10, 20, 30};
    focusCurveSmooth(smooth, 3);
    EXPECT_EQ(smooth[1], 15u);
    EXPECT_EQ(smooth[2], 25u);
    // Scores at the top of the range keep an exact mean instead of leaving it.
    uint64_t top[] = {~0ull, ~0ull, ~0ull - 2};
    focusCurveSmooth(top, 3);
    EXPECT_EQ(top[1], ~0ull);
    EXPECT_EQ(top[2], ~0ull - 1);
    double flip[] = {1, 3, 2};
    blurCurveFlipDBL(flip, 3);
    EXPECT_EQ(flip[0], 2);
    EXPECT_EQ(flip[1], 0);
    const double ranked[] = {9, 6, 3};
    EXPECT_DOUBLE_EQ(computePercentileDBL(ranked, 3, 50), 6);
    EXPECT_NEAR(computePercentileDBL(ranked, 3, 60), 6.9, 1e-9);
    EXPECT_EQ(computePercentileDBL(ranked, 3, 20), -1);
    const uint64_t two[] = {10, 20};
    EXPECT_EQ(computePercentile(two, 2, 50), 15.0f);
    EXPECT_EQ(computePercentile(two, 2, 51), 10.0f);
    const uint64_t peaked[] = {2, 10, 5};
    EXPECT_EQ(focusCurveQualityCheck(peaked, 3), 4000u);
    const uint64_t edge[] = {10, 5, 2};
    EXPECT_EQ(focusCurveQualityCheck(edge, 3), 0u);
}

TEST(FocusCurves, GravityAngleReadsNoMoreThanItsArrays) {
    float gx[65] = {}, gy[65] = {}, gz[65] = {};
    gz[0] = 1;
    gy[64] = 1;
    EXPECT_NEAR(GetMaxGravityAngle(gx, gy, gz, 65), std::numbers::pi_v<float> / 2, 1e-6);
    // A scan of 200 indices still reads only the 65 vectors there are.
    EXPECT_NEAR(GetMaxGravityAngle(gx, gy, gz, 200), std::numbers::pi_v<float> / 2, 1e-6);
}

class MasterSlave : public kfx::testing::FrameworkTest {};

// Samples on slave = 2.72 x master - 4.19 pull the offset from its initial -4.2 to -4.19.
TEST_F(MasterSlave, OffsetConvergesOnTheSamplesLine) {
    CQMSAFWrapper wrapper("MSAF", nullptr);
    wrapper.Initialize(nullptr);
    for (int i = 0; i < 200; i++) {
        const float master = 3.96f + 0.0003f * static_cast<float>(i % 200);
        wrapper.Update(master, 2.72f * master - 4.19f, 0.033f * static_cast<float>(i + 1));
        ASSERT_EQ(wrapper.GetMeasurementStatus(), kMasterSlaveAccepted) << i;
    }
    EXPECT_NEAR(wrapper.GetOffset(), -4.19f, 0.001f);
    EXPECT_FLOAT_EQ(wrapper.GetSlope(), 2.72f);

    // A master position out of range is refused and leaves the last status.
    wrapper.Update(4.05f, 6.8f, 7.0f);
    EXPECT_TRUE(wrapper.Estimator()->errorBits & kMasterSlaveMasterOutOfRange);
    EXPECT_EQ(wrapper.GetMeasurementStatus(), kMasterSlaveAccepted);

    // Three rejected samples that agree on a new offset replace it; the third reports it.
    const float masters[] = {3.96f, 3.965f, 3.97f};
    const uint32_t statuses[] = {kMasterSlaveRejected, kMasterSlaveRejected,
                                 kMasterSlaveBatchOffset};
    for (int i = 0; i < 3; i++) {
        wrapper.Update(masters[i], 2.72f * masters[i] - 4.1f, 7.1f + 0.1f * i);
        EXPECT_EQ(wrapper.GetMeasurementStatus(), statuses[i]) << i;
    }
    EXPECT_NEAR(wrapper.GetOffset(), -4.1f, 1e-4f);
    EXPECT_LE(wrapper.GetOffsetCovariance(), 0.01f);
}

TEST_F(MasterSlave, BatchSizeIsHeldToThreeToFive) {
    MasterSlaveAFEstimator e;
    e.setDefaultConfigParams();
    MasterSlaveAFEstimatorConfigParams c = e.config;
    c.batchSize = 9;
    e.setConfigParams(c);
    EXPECT_EQ(e.batchLen, 5u);
    EXPECT_TRUE(e.warningBits & kMasterSlaveBatchAboveFive);
    c.batchSize = 1;
    e.setConfigParams(c);
    EXPECT_EQ(e.batchLen, 3u);
    EXPECT_TRUE(e.warningBits & kMasterSlaveBatchBelowThree);
}

}  // namespace
