// The driver's configuration requests: which preset each register type takes and what the frame
// changes in it, with the expected values from the driver's selection table.

#include "camera/depth/engine/depth_config_select.h"

#include <gtest/gtest.h>

namespace {

using depth::sFrameWindow;

TEST(DepthConfigSelect, TypesPickTheirPresetsAndCachePolicy) {
    struct Case {
        uint32_t regsType, mode, width, height;
        uint8_t preset;
        int8_t crop;
        bool cached, send;
    } const kCases[] = {
        {0, 0, 640, 480, 1, 1, false, true},    {0, 2, 640, 480, 17, 1, false, true},
        {4, 1, 640, 480, 16, 1, false, true},   {4, 3, 640, 480, 0, 1, false, true},
        {12, 0, 640, 480, 14, -1, false, true}, {12, 0, 641, 400, 15, -1, false, true},
        {13, 0, 640, 480, 11, -1, true, true},  {16, 0, 640, 480, 20, -1, false, false},
        {19, 0, 640, 480, 21, 0, true, true},   {27, 0, 640, 480, 31, 0, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.regsType);
        auto s = depth::SelectConfiguration(c.regsType, c.mode, c.width, c.height);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->preset, c.preset);
        EXPECT_EQ(s->cropToOutput, c.crop);
        EXPECT_EQ(s->buildOnlyForCache, c.cached);
        EXPECT_EQ(s->send, c.send);
    }
    for (uint32_t none : {7u, 11u, 28u})
        EXPECT_FALSE(depth::SelectConfiguration(none, 0, 640, 480)) << none;
}

TEST(DepthConfigSelect, SensorWindowComesFromTheCropCornerOrTheAspect) {
    struct Case {
        uint32_t width, height;
        bool cropValid;
        int32_t x1, y1;
        uint16_t cropW, cropH;
    } const kCases[] = {
        {640, 480, false, 0, 0, 1920, 1440},       // 4:3, no corner
        {480, 720, false, 0, 0, 1920, 1080},       // height / width exactly 1.5
        {640, 480, false, 3000, 2000, 1428, 952},  // 3000 / 2.1, 2000 / 2.1 truncated
        {640, 480, true, 3000, 2000, 1920, 1440},  // a valid crop is not a sensor window
    };
    for (const Case& c : kCases) {
        PCEDepthConfig config{};
        const sFrameWindow f{0, c.width, c.height, c.cropValid, 0, 0, c.x1, c.y1};
        depth::ApplyConfiguration(config, depth::SelectConfiguration(3, 0, c.width, c.height), f);
        EXPECT_EQ(config.presetId, 8);
        EXPECT_EQ(config.cropToOutput, 0);
        EXPECT_EQ(config.sensorCropWidth, c.cropW) << c.x1;
        EXPECT_EQ(config.sensorCropHeight, c.cropH) << c.x1;
        EXPECT_EQ(double{config.targetWidth}, c.width);
        EXPECT_EQ(config.inputWidth, c.width);
    }
}

TEST(DepthConfigSelect, DirectPairFixesTheWindowAndOutput) {
    PCEDepthConfig config{};
    depth::ApplyConfiguration(config, depth::SelectConfiguration(13, 1, 1920, 1080),
                              {1, 1920, 1080, false, 0, 0, 0, 0});
    EXPECT_EQ(config.presetId, 11);
    EXPECT_EQ(config.sensorCropWidth, 1471);
    EXPECT_EQ(config.sensorCropHeight, 1103);
    EXPECT_EQ(config.inputWidth, 360);
    EXPECT_EQ(config.inputHeight, 640);
    EXPECT_EQ(double{config.targetHeight}, 1080.0);
    EXPECT_EQ(config.viewShiftSet, 1);
    EXPECT_EQ(double{config.view0PhaseOffset}, -0.25);

    depth::ApplyConfiguration(config, depth::SelectConfiguration(14, 2, 1440, 1080),
                              {2, 1440, 1080, false, 0, 0, 0, 0});
    EXPECT_EQ(config.inputWidth, 480);
    EXPECT_EQ(double{config.view0PhaseOffset}, 0.25);
}

TEST(DepthConfigSelect, ScaleCropLeavesTypesOneAndFiveAlone) {
    PCEDepthConfig config{};
    config.inputWidth = 77;
    EXPECT_FALSE(depth::ApplyScaleCrop(config, 5, {0, 640, 480, true, 1, 2, 3, 4}));
    EXPECT_EQ(config.inputWidth, 77);
    EXPECT_TRUE(depth::ApplyScaleCrop(config, 6, {0, 640, 480, true, 1, 2, 300, 400}));
    EXPECT_EQ(config.presetId, 7);
    EXPECT_EQ(config.inputWidth, 640);
    EXPECT_EQ(config.cropX1, 300);
    EXPECT_EQ(config.cropY1, 400);
    EXPECT_EQ(config.cropRectValid, 1);
    EXPECT_EQ(config.sensorCropHeight, 1440);
}

TEST(DepthConfigSelect, InputFormatsMapToPackModes) {
    auto tenUnpacked = depth::InputPackMode(1, 0);
    ASSERT_TRUE(tenUnpacked);
    EXPECT_EQ(tenUnpacked->bits, 10u);
    EXPECT_TRUE(tenUnpacked->flagA);
    EXPECT_EQ(depth::InputPackMode(3, 1)->bits, 14u);
    EXPECT_EQ(depth::InputPackMode(15, 1)->bits, 12u);
    EXPECT_FALSE(depth::InputPackMode(3, 0));
}

}  // namespace
