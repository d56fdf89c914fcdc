#include "camera/faces/scene/ac_crop_resize.h"

#include <gtest/gtest.h>

namespace {

const AcInputPyramidInfo kPyramid = {
    0, 3, {608, 304, 152, 0}, {448, 224, 112, 0}, {{640, 640}, {320, 320}, {192, 192}}};

TEST(CropResize, ACropStartsOnA64ByteColumnAndAnEvenRowOfTheLevelItFits) {
    AcCropResizeCfg cfg{};
    // 200 pixels onto 128: zoom 0.64 on level 0. x 100.3 is 802 eighths, y 50.7 is 406.
    ASSERT_EQ(acCropResizeGenerateConfig(608, 448, kPyramid, 128, 128, 100.3f, 50.7f, 200, 200,
                                         true, &cfg),
              1);
    EXPECT_EQ(cfg.enable, 1);
    EXPECT_EQ(cfg.level, 0);
    EXPECT_EQ(cfg.yOffset, 64u + 640u * 50u);  // column 64 (100 rounded down), row 50
    EXPECT_EQ(cfg.cOffset, 64u + 640u * 25u);  // chroma row 406 / 16
    EXPECT_EQ(cfg.scaler[kAcScalerX], 802 - 512);
    EXPECT_EQ(cfg.scaler[kAcScalerXHalf], (802 - 512) / 2);
    EXPECT_EQ(cfg.scaler[kAcScalerY], 406 - 400);
    EXPECT_EQ(cfg.scaler[kAcScalerHStep], 25600);  // 16384 / 0.64
    EXPECT_EQ(cfg.scaler[kAcScalerVPhase], 12800);
    EXPECT_EQ(cfg.srcWidth, 263u);   // 200 + 63
    EXPECT_EQ(cfg.srcHeight, 201u);  // 200 + 1
    EXPECT_EQ(cfg.outWidth, 128);

    struct Case {
        const char* story;
        AcInputPyramidInfo pyramid;
        float x, y, w;
        int ok;
        uint8_t level;
    } cases[] = {
        {"400 pixels onto 128 take level 1", kPyramid, 0, 0, 400, 1, 1},
        {"a box left of the image", kPyramid, -1, 0, 100, 0, 0},
        {"a zoom above 4", kPyramid, 0, 0, 20, 0, 0},
        // Levels beyond the third have no strides: 2000 pixels would need level 3.
        {"a fourth level is not used",
         {0, 4, {608, 304, 152, 76}, {448, 224, 112, 56}, {{640, 640}, {320, 320}, {192, 192}}},
         0,
         0,
         2000,
         0,
         0},
        {"a pyramid format above 1",
         {2, 3, {608, 304, 152, 0}, {448, 224, 112, 0}, {}},
         0,
         0,
         200,
         0,
         0},
    };
    for (const Case& c : cases) {
        AcCropResizeCfg out{};
        EXPECT_EQ(acCropResizeGenerateConfig(608, 448, c.pyramid, 128, 128, c.x, c.y, c.w, c.w,
                                             true, &out),
                  c.ok)
            << c.story;
        EXPECT_EQ(out.enable, c.ok) << c.story;
        if (c.ok)
            EXPECT_EQ(out.level, c.level) << c.story;
    }
    // Without the detailed flag: the level's whole plane, not enabled.
    AcCropResizeCfg whole{};
    ASSERT_EQ(
        acCropResizeGenerateConfig(608, 448, kPyramid, 128, 128, 100, 50, 200, 200, false, &whole),
        1);
    EXPECT_EQ(whole.enable, 0);
    EXPECT_EQ(whole.srcWidth, 608u);
    EXPECT_EQ(whole.yOffset, 0u);
}

}  // namespace
