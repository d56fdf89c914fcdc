/*
 * Checks the tone-mapping computation piece by piece, against references recomputed in double
 * precision, against worked numbers, or against properties such as monotone curves and fixed end
 * points. The curve, matrix, geometry and smoothing helpers are called directly, without an
 * object. The display model, the tone allocation and a full neutral run need a constructed object,
 * which the fixture supplies after the framework heap is set up. The references follow the same
 * order of steps as the code under test, so changing an order there means changing it here.
 */
#include "camera/algorithms/tone/ltm/CLTMComputeLTM52.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/camera/filters/filter_testing.h"

namespace {

// Each test gets a new compute object, so state left in its work buffers does not carry over.
class LtmComputeTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, and so before any compute object is
    // constructed.
    static void SetUpTestSuite() { algorithms::testing::FrameworkHeapInit(); }
    std::unique_ptr<CLTMComputeLTM52> compute = std::make_unique<CLTMComputeLTM52>("compute");
};

// The perceptual response in double precision.
double ResponseOracle(double a, double l) {
    const double e = std::fabs(l - a);
    // Both branches give 0 at l == a, so they join without a step. From 5 up to 10 the response is
    // about 7.0, from 10 down to 5 about -5.7.
    const double r = l >= a ? e / (a + 0.39) : 0.945 * e / (l + 0.39 + 0.055 * e);
    return std::log10(1 + 6.58 * r) * (l >= a ? 8.22 : -7.07);
}

TEST_F(LtmComputeTest, DisplayModelIsTheMeanResponseNormalisedAndItsInverse) {
    std::vector<double> d(65);
    for (int j = 0; j < 65; j++) {
        // Averages over 64 adaptation levels from 9.6875 to 305, while j walks the luminance from
        // 5 to 305.
        for (int i = 0; i < 64; i++)
            d[j] += ResponseOracle(300.0 / 64 * (i + 1) + 5, 300.0 / 64 * j + 5) / 64;
    }
    // Counts down so that d[0] is cleared last; counting up would zero it first and leave the
    // other points unshifted.
    for (int j = 64; j >= 0; j--)
        d[j] -= d[0];
    EXPECT_NEAR(compute->DisplayScale(), d[64], 1e-3 * d[64]);
    for (int j = 0; j < 65; j++) {
        EXPECT_NEAR(compute->DisplayCurve()[j], d[j] / d[64], 2e-5) << j;
        // The curve has to rise strictly for its inverse to be unique.
        if (j > 0)
            EXPECT_GT(compute->DisplayCurve()[j], compute->DisplayCurve()[j - 1]);
    }
    // The inverse undoes the curve.
    for (int j = 0; j < 65; j += 4) {
        const float x = compute->DisplayInverse()[j];
        const float k = x * 64;
        // At x = 1 the index would be 64 and i + 1 would pass the end; with 63 the fraction
        // becomes 1 and gives the last point.
        const int i = std::min(63, static_cast<int>(k));
        const float back = compute->DisplayCurve()[i] +
                           (k - i) * (compute->DisplayCurve()[i + 1] - compute->DisplayCurve()[i]);
        EXPECT_NEAR(back, j / 64.0f, 1e-5) << j;
    }
}

TEST(LtmGeometry, BlocksFitTheImageWithAMargin) {
    // Eight blocks of 472 cover 3776 of 4032 columns and leave 256, half on each side; six of 464
    // cover 2784 of 3024 rows and leave 240.
    const auto g = CLTMComputeLTM52::GetLTMBlockSize(4032, 3024);
    EXPECT_EQ(g.blockWidth, 472u);
    EXPECT_EQ(g.blockHeight, 464u);
    EXPECT_EQ(g.originX, 128);
    EXPECT_EQ(g.originY, 120);
    EXPECT_EQ(g.endX, 128 + 8 * 472);
    EXPECT_EQ(g.thumbColumns, 32);
    EXPECT_EQ(g.thumbRows, 24);
    EXPECT_EQ(g.marginX, 10);  // (4032 - 3776 - 236) / 2
    // -(0.5 + 128 / 472) in 16.16.
    EXPECT_EQ(static_cast<int32_t>(g.phaseX),
              static_cast<int32_t>(std::lround(-(0.5 + 128.0 / 472) * 65536)));
    // (472 + 236) x (464 + 232) = 492768: shifted once it is still above 2^18, twice it is not.
    EXPECT_EQ(g.areaShift, 2);
    // 4352 is 8.5 blocks of 512, and the wider image gets no larger block.
    EXPECT_EQ(CLTMComputeLTM52::GetLTMBlockSize(4352, 3024).blockWidth, 512u);
    EXPECT_EQ(CLTMComputeLTM52::GetLTMBlockSize(9000, 3024).blockWidth, 512u);
    // Too small for a block: the sizes are 0, and so is the phase, which otherwise contains a
    // division by the block width.
    const auto tiny = CLTMComputeLTM52::GetLTMBlockSize(67, 40);
    EXPECT_EQ(tiny.blockWidth, 0u);
    EXPECT_EQ(tiny.thumbColumns, 0);
    EXPECT_EQ(tiny.phaseX, 0u);
    EXPECT_EQ(CLTMComputeLTM52::GetLTMBlockSize(1400, 1000).areaShift, 0);
}

// The weights add up to 190, so the lower bound costs 19 and the upper 190. A budget of 50 lies
// between them, and each output is 0.1 + 0.9 * 31 / 171, about 0.263.
TEST(LtmCurves, ScaleToFitRangeMeetsItsBudget) {
    float w[64], upper[64], lower[64], out[64];
    for (int i = 0; i < 64; i++) {
        w[i] = 1 + (i % 5);
        upper[i] = 1;
        lower[i] = 0.1f;
    }
    CLTMComputeLTM52::scaleToFitRange(out, upper, lower, w, 64, 50);
    double sum = 0;
    for (int i = 0; i < 64; i++)
        sum += w[i] * out[i];
    EXPECT_NEAR(sum, 50, 1e-3);
    // A budget beyond everything the weights hold: the constant R / sum of weights.
    float total = 0;
    for (const float v : w)
        total += v;
    CLTMComputeLTM52::scaleToFitRange(out, upper, lower, w, 64, 10000);
    for (int i = 0; i < 64; i++)
        EXPECT_FLOAT_EQ(out[i], 10000.0f / total);
}

TEST_F(LtmComputeTest, AllocationOfOneBinIsMonotoneFromZeroToOne) {
    float hist[64] = {};
    hist[20] = 1;
    float weights[64], ramp[64] = {}, scene[64];
    for (int i = 0; i < 64; i++) {
        weights[i] = 1;
        // The steps add up to about 1.3 times the display scale, so the budget cannot give every
        // bin a full share.
        scene[i] = compute->DisplayScale() / 64 * (1 + 0.01f * i);
    }
    const float kernel[3] = {0.2f, 0.6f, 0.2f};
    float curve[65];
    float allocation[64];
    // Luma 0.3 puts the start at 64 * 0.3 = 19.2, just below the populated bin; luma 1 skips the
    // part reserved above the cell's own luma.
    for (const float luma : {0.3f, 1.0f}) {
        compute->allocateTone(curve, allocation, hist, weights, ramp, scene, kernel,
                              compute->DisplayInverse(), 0.5f * compute->DisplayScale(), luma, 0.5f,
                              1, 0, true);
        // Exact comparison is fine here, as allocateTone assigns both ends.
        EXPECT_EQ(curve[0], 0);
        EXPECT_EQ(curve[64], 1);
        for (int j = 1; j < 65; j++)
            EXPECT_GE(curve[j], curve[j - 1]) << luma << " " << j;
        // The populated bin gets contrast; its share is the largest.
        for (int i = 0; i < 64; i++)
            EXPECT_LE(allocation[i], allocation[20] + 1e-6f) << luma << " " << i;
    }
}

// Strength 0 makes the slope above the knee 1 and the offset 0, so the source passes through.
TEST(LtmCurves, ScaleGtcKeepsTheCurveAboveTheKneeAtNoStrength) {
    float src[257], dst[257];
    for (int i = 0; i < 257; i++)
        src[i] = std::pow(CLTMComputeLTM52::globalCurveInputs[i], 0.8f);
    CLTMComputeLTM52::makeScaleGTC(dst, src, 0.5f, 0);
    for (int i = 129; i < 257; i++)
        EXPECT_NEAR(dst[i], src[i], 1e-6) << i;
    EXPECT_EQ(dst[0], 0);
    // With strength the knee moves down by it, and the end stays at 1.
    CLTMComputeLTM52::makeScaleGTC(dst, src, 0.5f, 0.2f);
    // src[128] is 0.5 to the power 0.8, about 0.574, so the knee should land near 0.459.
    EXPECT_NEAR(dst[128], 0.8f * src[128], 1e-4);
    EXPECT_NEAR(dst[256], 1, 1e-6);
}

TEST(LtmCurves, WhitePointMatrixAgainstItsDefinition) {
    const float m[9] = {1.6f, -0.5f, -0.1f, -0.3f, 1.5f, -0.2f, 0.05f, -0.6f, 1.55f};
    float out[9];
    CLTMComputeLTM52::ccmWithNewWhitePoint(out, m, 1.2f, 0.8f);
    // M diag M^-1 in double: its product with M is M diag.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            double v = 0;
            for (int k = 0; k < 3; k++)
                v += double(out[r * 3 + k]) * m[k * 3 + c];
            const double d[3] = {1.2, 1, 0.8};
            // A diagonal matrix on the right scales columns: the first entry should be 1.6 * 1.2 =
            // 1.92.
            EXPECT_NEAR(v, m[r * 3 + c] * d[c], 1e-5) << r << c;
        }
}

TEST(LtmCurves, GridSmoothingMatchesItsOrderOfPasses) {
    std::vector<float> curves(48 * 65, 0.5f);
    for (int k = 0; k < 65; k++)
        curves[(2 * 8 + 3) * 65 + k] = 1.0f;  // one bright cell
    std::vector<float> expected = curves;
    // The oracle: rows 0, 0, 1 .. 5, 5 then columns 0, 0, 1 .. 7, 7, each from its own values.
    const auto smoothLine = [&](std::vector<float>& c, int first, int count, int stride, int k) {
        std::vector<double> v(count);
        for (int i = 0; i < count; i++)
            v[i] = c[(first + i * stride) * 65 + k];
        for (int i = 0; i < count; i++) {
            // A missing neighbour is replaced by the cell itself, which matches the edge rule of
            // levelSmooth; the weights 1, 2, 1 over 4 are its kernel at w = 2.
            const double left = i == 0 ? v[i] : v[i - 1];
            const double right = i == count - 1 ? v[i] : v[i + 1];
            c[(first + i * stride) * 65 + k] = static_cast<float>((left + 2 * v[i] + right) / 4);
        }
    };
    // The points of a curve do not influence one another, so the oracle may finish one point over
    // the whole grid before the next.
    for (int k = 1; k < 65; k++) {
        for (int i = -1; i <= 6; i++)
            smoothLine(expected, std::clamp(i, 0, 5) * 8, 8, 1, k);
        for (int i = -1; i <= 8; i++)
            smoothLine(expected, std::clamp(i, 0, 7), 6, 8, k);
    }
    CNeonAccelerate::levelSmooth(curves.data(), 6, 8, 65, 2.0f, 1);
    for (size_t i = 0; i < curves.size(); i++)
        ASSERT_NEAR(curves[i], expected[i], 1e-6) << i;
    EXPECT_EQ(curves[(2 * 8 + 3) * 65], 1.0f);  // point 0 is left alone
}

// The input stays zeroed: with `neutral` set the result must not depend on statistics.
TEST_F(LtmComputeTest, NeutralResultIsTheIdentityWithTheTransferCurve) {
    auto in = std::make_unique<sLtmComputeInput>();
    auto out = std::make_unique<sLtmComputeOutput>();
    sLtmComputeMeta meta{};
    meta.neutral = 1;
    compute->Process(*in, meta, *out);
    EXPECT_EQ(out->validFlags, kLtmLocalCurvesValid | kLtmGlobalCurveValid | kLtmRgbCurveValid);
    for (int j = 0; j < 65; j++)
        EXPECT_FLOAT_EQ(out->localCurve[17][j], j / 64.0f);
    for (int j = 0; j < 257; j++) {
        // The two pieces of the BT.709 curve meet near 0.081 at 0.018.
        const double v = CLTMComputeLTM52::globalCurveInputs[j];
        EXPECT_NEAR(out->rgbToneCurve[j], v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, 0.45) - 0.099,
                    1e-5);
    }
}

}  // namespace
