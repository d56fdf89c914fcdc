#include "camera/controller/generation/per_output_zoom.h"

#include <gtest/gtest.h>

namespace {

// A 1920 x 1080 picture whose two outputs are 640 x 360, every limit far away unless a case
// sets it.
sZoomChannel Channel() {
    sZoomChannel ch;
    ch.rawWidth = 1920;
    ch.rawHeight = 1080;
    ch.oneXFrontEndWindow = {0, 0, 1920, 1080};
    for (size_t o = 0; o < 2; o++) {
        ch.oneXCrop[o] = {0, 0, 1920, 1080};
        ch.output[o][0] = 640;
        ch.output[o][1] = 360;
        ch.outputEnable[o] = true;
    }
    for (uint16_t& l : ch.limits.limit)
        l = 8192;
    return ch;
}

TEST(BESZoom, EachOutputCropsItsPictureAtItsFactorCentredAndNeverBelowItsSize) {
    const struct {
        uint32_t h, v;
        sCIspRect crop;
    } cases[] = {
        {1024, 1024, {0, 0, 1920, 1080}},
        {2048, 2048, {480, 270, 960, 540}},
        {2048, 1024, {480, 0, 960, 1080}},
        {1500, 1500, {306, 172, 1308, 736}},  // width to 4, height to 2
        {8192, 8192, {640, 360, 640, 360}},   // at most down to the output's size
        {0, 0, {640, 360, 640, 360}},         // a zero factor leaves the output's size
    };
    const sZoomChannel ch = Channel();
    for (const auto& c : cases) {
        const sBESZoom z = ComputeBESZoomParam(ch, {c.h, c.h}, {c.v, c.v});
        EXPECT_EQ(z.crop[0], c.crop) << c.h << "/" << c.v;
        EXPECT_EQ(z.crop[1], c.crop) << c.h << "/" << c.v;
        EXPECT_EQ(z.scalerSize[0][0], 640u);
        EXPECT_EQ(z.scalerWindow[1], (sCIspRect{0, 0, 640, 360}));
    }
    // With the front-end scaler sized by the host, a crop comes from what the scaler writes.
    sZoomChannel sized = Channel();
    sized.frontEndSizeSet = true;
    sized.fesOutputWidth = 1280;
    sized.fesOutputHeight = 720;
    EXPECT_EQ(ComputeBESZoomParam(sized, {2048, 2048}, {2048, 2048}).crop[0],
              (sCIspRect{320, 180, 640, 360}));
}

// A synchronised channel crops output 0 at the smaller of the two outputs' zooms; its scaler
// scales that crop to the output magnified by the rest of output 0's zoom and writes the middle
// of it, and the factors come back as realised. Output 1 keeps its own crop.
TEST(BESZoom, ASynchronisedChannelsScalerTakesWhatTheSharedCropLeaves) {
    const struct {
        const char* what;
        uint32_t h0, h1;
        bool output0;
        sCIspRect crop;
        uint32_t size[2];
        sCIspRect window;
        uint32_t realised;
    } cases[] = {
        {"3x, 2x", 3072, 2048, true, {480, 270, 960, 540}, {960, 540}, {160, 90, 640, 360}, 3072},
        {"2x, 2x", 2048, 2048, true, {480, 270, 960, 540}, {640, 360}, {0, 0, 640, 360}, 2048},
        // 1.46 more: 936 x 526 (multiples of 4 and 2) of which the middle 640 x 360.
        {"2.9x", 3000, 2048, true, {480, 270, 960, 540}, {936, 526}, {148, 83, 640, 360}, 3000},
        {"no factors", 0, 0, true, {640, 360, 640, 360}, {640, 360}, {0, 0, 640, 360}, 3072},
        {"0 off", 3072, 2048, false, {480, 270, 960, 540}, {640, 360}, {0, 0, 640, 360}, 3072},
    };
    for (const auto& c : cases) {
        sZoomChannel ch = Channel();
        ch.synchronisedZoom = true;
        ch.outputEnable[0] = c.output0;
        const sBESZoom z = ComputeBESZoomParam(ch, {c.h0, c.h1}, {c.h0, c.h1});
        EXPECT_EQ(z.crop[0], c.crop) << c.what;
        EXPECT_EQ(z.scalerSize[0][0], c.size[0]) << c.what;
        EXPECT_EQ(z.scalerSize[0][1], c.size[1]) << c.what;
        EXPECT_EQ(z.scalerWindow[0], c.window) << c.what;
        EXPECT_EQ(z.realised[0], c.realised) << c.what;
        EXPECT_EQ(z.realised[1], c.realised) << c.what;
        if (c.h1 == 2048)
            EXPECT_EQ(z.crop[1], (sCIspRect{480, 270, 960, 540})) << c.what;
    }
}

TEST(PerOutputZoom, TheSmallestEnabledFactorZoomsTheFrontEndAndTheBackEndTheRest) {
    sZoomChannel ch = Channel();
    sPerOutputZoomGeometry g = MapPerOutputZoomFactor(ch, {3072, 2048, 1024}, false);
    EXPECT_EQ(g.frontEnd[0], 2048u) << "output 1's factor, the YCC window being off";
    EXPECT_EQ(g.backEndH[0], 1536u);
    EXPECT_EQ(g.backEndH[1], 1024u);
    EXPECT_EQ(g.backEnd.crop[1].width, 1920u) << "output 1 takes the front end's zoom alone";
    EXPECT_EQ(g.backEnd.crop[0].width, 1280u);

    // The YCC window at 1x holds the front end at 1x: the back end realises both zooms.
    ch.yccEnable = true;
    g = MapPerOutputZoomFactor(ch, {3072, 2048, 1024}, false);
    EXPECT_EQ(g.frontEnd[0], 1024u);
    EXPECT_EQ(g.backEndH[0], 3072u);
    EXPECT_EQ(g.backEndV[1], 2048u);

    // Limits: the front end's own, the back end's, and the overall one.
    ch = Channel();
    ch.limits.limit[sMaxZoomFactor::kFrontEndH] = 1536;
    ch.limits.limit[sMaxZoomFactor::kOutput0H] = 1200;
    g = MapPerOutputZoomFactor(ch, {4096, 4096, 4096}, false);
    EXPECT_EQ(g.frontEnd[0], 1536u);
    EXPECT_EQ(g.frontEnd[1], 4096u);
    EXPECT_EQ(g.backEndH[0], 1200u);
    EXPECT_EQ(g.backEndH[1], 4096u * 1024 / 1536);
    ch = Channel();
    ch.limits.limit[sMaxZoomFactor::kOverall] = 2048;
    EXPECT_EQ(MapPerOutputZoomFactor(ch, {4096, 4096, 4096}, false).frontEnd[0], 2048u);

    // The sensor-crop use case holds a channel that does not stream at 1x.
    ch = Channel();
    ch.cropOption.sensorCropUseCase = 1;
    g = MapPerOutputZoomFactor(ch, {4096, 4096, 4096}, true);
    EXPECT_EQ(g.frontEnd[0], 1024u);
    EXPECT_EQ(g.backEndH[0], 1024u);
    EXPECT_EQ(MapPerOutputZoomFactor(ch, {4096, 4096, 4096}, false).frontEnd[0], 4096u);
}

// The crops in front of the back end are cut round the back end's crops (at least 1088 x 832 of
// them), and hold the YCC window only while every enabled output is at 1x. Both outputs' 1x crops
// are 960 x 540 at (480, 270) of the 1920 x 1080 picture; the YCC window is all of it.
TEST(PerOutputZoom, TheCropsAreCutRoundTheBackEndsCrops) {
    const struct {
        const char* what;
        uint16_t factors[3];
        sCIspRect sensor, frontEndCrop, crop;
    } cases[] = {
        {"all at 1x: the YCC window holds the whole picture",
         {1024, 1024, 1024},
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080},
         {480, 270, 960, 540}},
        // The 960 x 540 crops widened to 1088 x 832 at (416, 124): the sensor window from 416
        // and 124 down to 16 (112), 1920 - 832 = 1088 by align16(1080 - 224) = 864; the front-end
        // crop from 8 of the 12 rows left, align8(832 + 4) = 840 of them.
        {"the YCC window zoomed",
         {1024, 1024, 2048},
         {416, 112, 1088, 864},
         {0, 8, 1088, 840},
         {64, 150, 960, 540}},
        // The YCC window at 1x keeps the front end at 1x: the back end crops 640 x 360 at
        // (640, 360), whose widened box is the same.
        {"the outputs zoomed",
         {2048, 2048, 1024},
         {416, 112, 1088, 864},
         {0, 8, 1088, 840},
         {224, 240, 640, 360}},
    };
    for (const auto& k : cases) {
        sZoomChannel ch = Channel();
        ch.cropOption = {true, true, 16, 16, 8, 8, false, false};
        ch.oneXCrop[0] = ch.oneXCrop[1] = {480, 270, 960, 540};
        ch.yccEnable = true;
        ch.yccWindow = {0, 0, 1920, 1080};
        const sPerOutputZoomGeometry g = MapPerOutputZoomFactor(ch, k.factors, false);
        EXPECT_EQ(g.frontEnd[0], 1024u) << k.what;
        EXPECT_EQ(g.common.sensorWindow, k.sensor) << k.what;
        EXPECT_EQ(g.common.frontEndCrop, k.frontEndCrop) << k.what;
        EXPECT_EQ(g.common.frontEndWindow,
                  (sCIspRect{0, 0, k.frontEndCrop.width, k.frontEndCrop.height}))
            << k.what;
        EXPECT_EQ(g.backEnd.crop[0], k.crop) << k.what;
        EXPECT_EQ(g.backEnd.crop[1], k.crop) << k.what;
        EXPECT_EQ(g.common.clearYccZoom, k.sensor.x != 0) << k.what;
    }
}

}  // namespace
