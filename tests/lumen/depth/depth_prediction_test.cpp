// The prediction block's homographies, read back from their fixed-point registers, against rays
// traced through the world: a pixel of the first view meets the plane, the meeting point is
// imaged by the second view, and the prediction offset moves it.
#include <gtest/gtest.h>

#include <cmath>

#include "camera/depth/config/prediction_config.h"
#include "tests/lumen/depth/prediction_oracle.h"
#include "tests/lumen/depth/prediction_rig.h"

namespace {

using namespace prediction_rig;

TEST(DepthPrediction, StereoHomographiesMapPixelsAcrossTheNearAndFarPlanes) {
    const Rig rig;
    const PCEDepthConfig config = Config();
    DepthRegisterWords regs;
    const PredictionOffset o = ProducePredictionConfig(regs, rig.Inputs(config, true));
    EXPECT_EQ(o.x, -212);  // 4 * floor((-200 - 10) / 4)
    EXPECT_EQ(o.y, 3);
    // The infrared camera lies left of the projector: H1 is the near plane.
    const Matrix3x3 h1 = ReadHomography(regs, 0xA078);
    const Matrix3x3 h2 = ReadHomography(regs, 0xA09C);
    EXPECT_EQ(regs.Read(0xA078 + 32) & 0xFFFFFF, 0x400000u);
    for (const auto& p : kPixels) {
        for (const auto& [h, depth] : {std::pair{h1, config.depthNear}, {h2, config.depthFar}}) {
            double ox, oy, x, y;
            Trace(rig.ir.cam, rig.projector.cam, kFrontal, depth, p[0], p[1], ox, oy);
            Apply(h, p[0], p[1], x, y);
            EXPECT_NEAR(x, ox - o.x, 0.05) << p[0] << "," << p[1] << " at " << depth;
            EXPECT_NEAR(y, oy - o.y, 0.05) << p[0] << "," << p[1] << " at " << depth;
        }
    }
}

TEST(DepthPrediction, StructuredLightHomographiesGoThroughTheReferencePlane) {
    const Rig rig;
    const PCEDepthConfig config = Config();
    DepthRegisterWords regs;
    const PredictionOffset o = ProducePredictionConfig(regs, rig.Inputs(config, false));
    EXPECT_EQ(o.x, config.predOffsetX);
    EXPECT_EQ(o.y, config.predOffsetY);
    const Matrix3x3 h1 = ReadHomography(regs, 0xA078);
    const Matrix3x3 h2 = ReadHomography(regs, 0xA09C);
    const V3 n{rig.plane[0][0], rig.plane[0][1], rig.plane[0][2]};
    for (const auto& p : kPixels) {
        for (const auto& [h, depth] : {std::pair{h1, config.depthNear}, {h2, config.depthFar}}) {
            // Into the second camera at the plane's depth, then that pixel of the third camera
            // through the reference plane into the projector.
            double sx, sy, ox, oy, x, y;
            Trace(rig.ir.cam, rig.second.cam, kFrontal, depth, p[0], p[1], sx, sy);
            Trace(rig.third.cam, rig.projector.cam, n, rig.planeDistance, sx, sy, ox, oy);
            Apply(h, p[0], p[1], x, y);
            EXPECT_NEAR(x, ox - o.x, 0.05) << p[0] << "," << p[1] << " at " << depth;
            EXPECT_NEAR(y, oy - o.y, 0.05) << p[0] << "," << p[1] << " at " << depth;
        }
    }
}

TEST(DepthPrediction, SearchRangeFieldsAreRelativeToTheOffset) {
    const Rig rig;
    PCEDepthConfig config = Config();
    config.epipolarPrediction = 0;
    DepthRegisterWords regs;
    regs.Write(0xA078, 0x1234);
    regs.Write(0x911C, 0xFFFFFFFF);
    ProducePredictionConfig(regs, rig.Inputs(config, false));
    EXPECT_EQ(regs.Read(0xA078), 0x1234u);  // the block keeps the template
    EXPECT_EQ(regs.Read(0x911C) >> 27 & 3, 0u);
    EXPECT_EQ(Signed(regs.Read(0x90D0), 0, 9), -200 + 6);
    EXPECT_EQ(Signed(regs.Read(0x90D0), 16, 9), 200 + 6);
    EXPECT_EQ(regs.Read(0x90D4), regs.Read(0x90D0));
    EXPECT_EQ(Signed(regs.Read(0x90D8), 0, 8), -30 - 3);
    EXPECT_EQ(Signed(regs.Read(0x90D8), 16, 8), 30 - 3);
    EXPECT_EQ(regs.Read(0x900C) & 0x7FF, 32u);  // 4 * ceil(30 / 4)
    EXPECT_EQ(Signed(regs.Read(0x90CC), 0, 12), -6);
    EXPECT_EQ(Signed(regs.Read(0x90CC), 16, 11), 3);
}

TEST(DepthPrediction, ADeepStereoRangeMovesTheVerticalOrigin) {
    const Rig rig;
    for (const auto& [top, expected] : {std::pair{127.0, 3}, {128.0, -30}}) {
        PCEDepthConfig config = Config();
        config.rangeYMax = top;
        config.rangeXMin = -212.4;
        DepthRegisterWords regs;
        const PredictionOffset o = ProducePredictionConfig(regs, rig.Inputs(config, true));
        EXPECT_EQ(o.y, expected);
        EXPECT_EQ(o.x, -224);  // 4 * floor((-213 - 10) / 4)
    }
}

}  // namespace
