#include "camera/controller/face_detection_config.h"

#include <gtest/gtest.h>

namespace {

TEST(FaceDetectionConfig, TheCropIsCutFromThePreviewOutputAndAligned) {
    const sFDRect out{7, 5, 3, 3};
    const sFDRect none{};
    // x of 7 goes to 4 where x is aligned to 4, to 6 elsewhere; a width of 3 becomes 2.
    EXPECT_EQ(UpdateFDCrop(out, 0, 0, 1000, 1000, false, none, 0, 0, true).x, 4u);
    const sFDRect c = UpdateFDCrop(out, 0, 0, 1000, 1000, false, none, 0, 0, false);
    EXPECT_EQ(c.x, 6u);
    EXPECT_EQ(c.y, 4u);
    EXPECT_EQ(c.width, 2u);
    // A quarter of a 1920 x 1080 output from its middle, mapped into a half-size secondary
    // output that sees all of it.
    const sFDRect big{0, 0, 1920, 1080};
    const sFDRect m = UpdateFDCrop(big, 250, 250, 500, 500, true, big, 960, 540, false);
    EXPECT_EQ(m.x, 240u);
    EXPECT_EQ(m.y, 134u);
    EXPECT_EQ(m.width, 480u);
    EXPECT_EQ(m.height, 270u);
}

TEST(FaceDetectionConfig, TheDetectorInputKeepsTheCropsAspectInWholeBursts) {
    // 448 x 336 asked for a 16:9 crop of square pixels: 448 x 252, a whole number of bursts.
    const sFDParam p = ComputeFDParam({0, 0, 1920, 1080}, 1.0f, 448, 336, 1920, 1080);
    EXPECT_EQ(p.width, 448u);
    EXPECT_EQ(p.height, 252u);
    EXPECT_EQ(p.crop.width, 1920u);
    EXPECT_EQ(p.crop.height, 1080u);
    // A tall crop keeps the height and narrows the width; never below 128.
    const sFDParam tall = ComputeFDParam({0, 0, 100, 1000}, 1.0f, 448, 336, 1920, 1080);
    EXPECT_EQ(tall.height, 336u);
    EXPECT_EQ(tall.width, 128u);
    // Horizontal binning doubles a pixel's width.
    EXPECT_FLOAT_EQ(FDPixelAspect(1, 0, false), 2.0f);
    EXPECT_FLOAT_EQ(FDPixelAspect(2, 2, true), 2.0f);
    // A crop raised to the detector size that would pass the limit moves back inside it.
    const sFDParam edge = ComputeFDParam({1900, 1000, 16, 9}, 1.0f, 448, 336, 1920, 1080);
    EXPECT_LE(edge.crop.x + edge.crop.width, 1920u);
    EXPECT_LE(edge.crop.y + edge.crop.height, 1080u);
}

}  // namespace
