/*
 * Checks the crop planners, the normalisation and the rotation against values worked out
 * separately in each test. The tests start from the built-in configuration, change single fields
 * where needed, and go through a small rig that holds the planner and its outputs. No vision pipe
 * is involved: plans are compared as numbers, and rotation runs on small arrays in memory.
 */
#include "camera/faces/detect/FwDetectorMtPreProc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/faces/detect/FwDetectorOdProc.h"
#include "kfx/testing/LoggedLines.h"

namespace {

// start copies the configuration, so a test that edits config must call Start again before the
// change takes effect.
struct PreRig {
    FwDetectorMtPreProcConfig config = fwDetectorBuiltInPreConfig();
    FwDetectorMtPreProcAdSimple pre;
    FwDetectorCropResizeCfg crop{};
    FwDetectorAdPreProcMmsCfg mms{};
    bool full = false;

    // The id only has to be non-zero to be accepted.
    bool Start() { return pre.start(config, 3); }
    bool Plan(sCIspFwDetectorBoundingBox box) {
        return pre.generateCropResizeMmsCfgs(box, full, crop, mms);
    }
};

TEST(FwDetectorMtPreProc, ALargeFaceIsCroppedFromTheReducedImage) {
    PreRig rig;
    ASSERT_TRUE(rig.Start());
    // Side 1.33 x 450 = 598.5 pixels: a scale of 128 / 598.5 < 0.25.
    ASSERT_TRUE(rig.Plan({300, 400, 450, 450}));
    EXPECT_FALSE(rig.full);
    // The reduced image is 216 / 1104 of the full width, so the scale of about 0.214 becomes about
    // 1.09. That is why upscaleX is expected to be 1 although the face shrinks relative to the
    // full image.
    const double r = 216.0 / 1104.0;
    const double s = 128.0 / 598.5 / r;
    EXPECT_EQ(rig.crop.scaleX, std::lround(s * 65536));
    EXPECT_EQ(rig.crop.stepX, std::lround(65536 / s));
    // The box centre is 300 + 225 = 525 and half the side is 299.25. The left edge at 225.75 is
    // converted to reduced pixels, then to eighths, which gives 353.
    EXPECT_EQ(rig.crop.sourceX, std::lround(8 * (525 - 299.25) * r));
    EXPECT_EQ(rig.crop.sourceY, std::lround(8 * (625 - 299.25) * r));
    EXPECT_EQ(rig.crop.destinationWidth, 128);
    EXPECT_EQ(rig.crop.upscaleX, 1);
    EXPECT_EQ(rig.mms.width, 128u);
    EXPECT_EQ(rig.mms.sampleMax, 4095);

    ASSERT_TRUE(rig.Plan({500, 600, 200, 200}));  // 266 pixels: full resolution
    EXPECT_TRUE(rig.full);
    EXPECT_EQ(rig.crop.scaleX, std::lround(128.0 / 266.0 * 65536));
    EXPECT_EQ(rig.crop.upscaleX, 0);
}

TEST(FwDetectorMtPreProc, RefusesCropsItCannotScale) {
    kfx::testing::LoggedLines logged;
    PreRig rig;
    ASSERT_TRUE(rig.Start());
    EXPECT_FALSE(rig.Plan({500, 600, 20, 20}));  // side 26.6 pixels: scale over 4
    // The box lies beyond the image, so after clipping the right edge is left of the left edge and
    // the source region is empty.
    EXPECT_FALSE(rig.Plan({2000, 2000, 100, 100}));
    // Repeats the small box with the aspect-keeping planner, which has its own scale check.
    rig.config.stretchCrop = 0;
    ASSERT_TRUE(rig.Start());
    EXPECT_FALSE(rig.Plan({500, 600, 20, 20}));
    EXPECT_NE(logged.Text().find("Scaling factor over 4!"), std::string::npos);
    EXPECT_NE(logged.Text().find("Null source ROI"), std::string::npos);
    EXPECT_NE(logged.Text().find("AD: generate cropResize config failed"), std::string::npos);

    FwDetectorMtPreProcConfig bad = fwDetectorBuiltInPreConfig();
    FwDetectorMtPreProcAdSimple pre;
    // The configuration is still valid here, so the zero platform id alone causes the refusal.
    EXPECT_FALSE(pre.start(bad, 0));
    bad.rangeMax = bad.rangeMin;
    EXPECT_FALSE(pre.start(bad, 3));
    // Restores the valid range so that the buffer count is the only fault left.
    bad = fwDetectorBuiltInPreConfig();
    bad.params.bufferCount = 0;
    EXPECT_FALSE(pre.start(bad, 3));
}

TEST(FwDetectorMtPreProc, TheAspectKeepingPlannerLeavesTheUncoveredPartOfTheDestination) {
    PreRig rig;
    rig.config.stretchCrop = 0;
    ASSERT_TRUE(rig.Start());
    // Centre (60, 400), side 266: 73 pixels of the square lie left of the image.
    ASSERT_TRUE(rig.Plan({-40, 300, 200, 200}));
    EXPECT_TRUE(rig.full);
    const double s = 266.0, left = 60.0 - s / 2;
    EXPECT_EQ(rig.crop.sourceX, 0);
    // 73 of 266 pixels are missing, so the offset is 73 / 266 * 128, rounded to 35, and 93 columns
    // remain.
    EXPECT_EQ(rig.crop.destinationX, std::lround(-left / s * 128));
    EXPECT_EQ(rig.crop.destinationWidth, std::lround(s / s * 128) - rig.crop.destinationX);
    // Vertically the square runs from 267 to 533, inside the image, so that axis is neither
    // shifted nor shortened.
    EXPECT_EQ(rig.crop.destinationY, 0);
    EXPECT_EQ(rig.crop.destinationHeight, 128);
    // The statistics window must follow the shifted rectangle, or the uncovered columns would be
    // counted.
    EXPECT_EQ(rig.mms.x, static_cast<uint32_t>(rig.crop.destinationX));

    rig.config.stretchCrop = 1;  // the stretching planner fills the whole destination
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.Plan({-40, 300, 200, 200}));
    EXPECT_EQ(rig.crop.destinationX, 0);
    EXPECT_EQ(rig.crop.destinationWidth, 128);
    // Only 60 + 133 = 193 columns are visible, and the horizontal scale is computed from those
    // instead of 266.
    EXPECT_EQ(rig.crop.scaleX, std::lround(128.0 / (60 + 133) * 65536));
}

TEST(FwDetectorMtPreProc, NormalisationMapsTheRangeOfDeviationsOntoTheOutput) {
    PreRig rig;
    ASSERT_TRUE(rig.Start());
    // 1000 samples: 500 of 1000 and 500 of 1200 (12-bit).
    float mean, sd;
    // The mean is 1100 and the deviation about 105.9 in 12-bit units, returned as 4400 and about
    // 423.7.
    FwDetectorMtPreProc::computeMeanStddev(1000, 500 * 1000 + 500 * 1200,
                                           500ull * 1000 * 1000 + 500ull * 1200 * 1200, mean, sd);
    const double m = 1100, var = (500.0 * 1e6 + 500.0 * 1.44e6) / 999 - m * m;
    EXPECT_NEAR(mean, 4 * m, 1e-3);
    EXPECT_NEAR(sd, 4 * std::sqrt(var), 1e-2);
    FwDetectorAdPreProcGocCfg goc;
    rig.pre.generateGocParam(mean, sd, 1, goc);
    EXPECT_EQ(goc.bias, std::lround(255 * 2.5 / 7.5));
    // The offset cancels the mean, so only the bias of 85 is left.
    EXPECT_EQ(goc.apply(std::lround(mean)), static_cast<uint32_t>(goc.bias));
    // Five deviations above the mean is the top of the range. The gain is truncated to an integer,
    // hence the tolerance of 1.
    EXPECT_NEAR(goc.apply(std::lround(mean + 5 * sd)), 255, 1);
    // Three deviations below the mean is under the lower limit of -2.5, so the result is negative
    // before clipping.
    EXPECT_EQ(goc.apply(std::lround(mean - 3 * sd)), 0u);
    EXPECT_EQ(goc.clipHigh, 255);

    // The tiny deviation returned for an empty window would give an enormous gain; the cap must
    // hold it at 65535.
    FwDetectorMtPreProc::computeMeanStddev(0, 0, 0, mean, sd);
    rig.pre.generateGocParam(mean, sd, 1, goc);
    EXPECT_EQ(goc.gain, 65535) << "no samples";
    FwDetectorMtPreProc::computeMeanStddev(1, 700, 490000, mean, sd);
    EXPECT_EQ(mean, 2800.0f);
    EXPECT_EQ(sd, 1e-7f);
    // The 14-bit format clips at 16383, although its full scale for the gain is 16320.
    rig.pre.generateGocParam(1000, 100, 4, goc);
    EXPECT_EQ(goc.clipHigh, 16383);
}

TEST(FwDetectorMtPreProc, RotationTurnsTheFaceUpright) {
    // Unequal sides make a mix-up of rows and columns visible.
    constexpr uint32_t H = 3, W = 4;
    std::vector<uint16_t> src(H * W), dst(W * W);
    // Values start at 1, so the 0 written for positions outside the source cannot pass for a
    // sample.
    for (uint32_t i = 0; i < H * W; ++i)
        src[i] = static_cast<uint16_t>(i + 1);
    auto at = [&](uint32_t r, uint32_t c) { return src[r * W + c]; };
    const FwDetectorBuffer s{reinterpret_cast<uint64_t>(src.data()), H, W, W * 2, 3, 1, 0};
    struct Case {
        uint32_t orientation;
        // The last two cases expect a plain copy: once because rotation is switched off, once
        // because orientation 1 needs no turn.
        bool rotate;
    } cases[] = {{2, true}, {3, true}, {4, true}, {4, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orientation << " " << c.rotate);
        PreRig rig;
        rig.config.rotateUpright = c.rotate;
        ASSERT_TRUE(rig.Start());
        // Only quarter turns swap rows and columns; a half turn keeps the shape.
        const bool turned = c.rotate && (c.orientation == 2 || c.orientation == 3);
        const uint32_t rows = turned ? W : H, cols = turned ? H : W;
        // Clears the previous case's result, which could otherwise hide samples that were never
        // written.
        std::fill(dst.begin(), dst.end(), 0);
        const FwDetectorBuffer d{
            reinterpret_cast<uint64_t>(dst.data()), rows, cols, cols * 2, 3, 1, 0};
        rig.pre.rotateUpright(s, c.orientation, d);
        for (uint32_t i = 0; i < rows; ++i)
            for (uint32_t j = 0; j < cols; ++j) {
                uint16_t want;
                if (c.rotate && c.orientation == 2)
                    want = at(H - 1 - j, i);
                else if (c.rotate && c.orientation == 3)
                    want = at(j, W - 1 - i);
                else if (c.rotate && c.orientation == 4)
                    want = at(H - 1 - i, W - 1 - j);
                else
                    want = at(i, j);
                EXPECT_EQ(dst[i * cols + j], want) << i << "," << j;
            }
    }
}

}  // namespace
