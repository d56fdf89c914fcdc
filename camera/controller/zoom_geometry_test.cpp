#include "camera/controller/zoom_geometry.h"

#include <gtest/gtest.h>

namespace {

// A 4000 x 3000 sensor with output 0 at 1000 x 750 over the whole frame, sensor and front-end
// crops on (alignment 16 and 8), no front-end scaling.
sZoomChannel Channel() {
    sZoomLimitInputs in;
    in.output[0][0] = 1000;
    in.output[0][1] = 750;
    in.maxOutput[0][0] = in.maxOutput[1][0] = 4000;
    in.maxOutput[0][1] = in.maxOutput[1][1] = 3000;
    in.primaryOutput = true;
    sZoomChannel ch;
    ch.rawWidth = 4000;
    ch.rawHeight = 3000;
    ch.cropOption = {true, true, 16, 16, 8, 8, false, false};
    ch.oneXFrontEndWindow = {0, 0, 4000, 3000};
    ch.oneXCrop[0] = ch.oneXCrop[1] = {0, 0, 4000, 3000};
    ch.output[0][0] = 1000;
    ch.output[0][1] = 750;
    ch.outputEnable[0] = true;
    ch.limits = ComputeMaxZoomFactor(in);
    return ch;
}

TEST(ZoomLimits, OutputScalingBoundsTheZoom) {
    const sMaxZoomFactor l = Channel().limits;
    EXPECT_EQ(l.limit[sMaxZoomFactor::kFrontEndH], 1024);
    EXPECT_EQ(l.limit[sMaxZoomFactor::kOutput0H], 4096);
    EXPECT_EQ(l.limit[sMaxZoomFactor::kOutput0V], 4096);
    EXPECT_EQ(l.limit[sMaxZoomFactor::kOutput1H], 1024);
    EXPECT_EQ(l.limit[sMaxZoomFactor::kOverall], 4096);
    EXPECT_EQ(l.limit[sMaxZoomFactor::kOutput0], 4096);
    EXPECT_EQ(l.limit[sMaxZoomFactor::kOutput1], 1024);
}

TEST(ZoomGeometry, OneTimesKeepsTheWholeSensor) {
    const sZoomGeometry g = MapZoomFactor(Channel(), 1024, false);
    EXPECT_EQ(g.sensorWindow, (sCIspRect{0, 0, 4000, 3000}));
    EXPECT_EQ(g.frontEndCrop, (sCIspRect{0, 0, 4000, 3000}));
    EXPECT_EQ(g.frontEndWindow, (sCIspRect{0, 0, 4000, 3000}));
    EXPECT_EQ(g.outputCrop[0], (sCIspRect{0, 0, 4000, 3000}));
    EXPECT_EQ(g.ratio[0], 1024u);
}

TEST(ZoomGeometry, TwoTimesCropsSensorThenFrontEnd) {
    // Output crop 2000 x 1500 at (1000, 750); the sensor window aligned to 16 around it, the
    // front-end crop to 8 inside that, the output crop moved into the front-end window.
    const sZoomGeometry g = MapZoomFactor(Channel(), 2048, false);
    EXPECT_EQ(g.sensorWindow, (sCIspRect{992, 736, 2016, 1536}));
    EXPECT_EQ(g.frontEndCrop, (sCIspRect{8, 8, 2000, 1512}));
    EXPECT_EQ(g.frontEndWindow, (sCIspRect{0, 0, 2000, 1512}));
    EXPECT_EQ(g.outputCrop[0], (sCIspRect{0, 6, 2000, 1500}));
    EXPECT_EQ(g.ratio[0], 1024u);
}

TEST(ZoomGeometry, BeyondTheLimitTheRestIsLeftAsRatio) {
    const sZoomGeometry g = MapZoomFactor(Channel(), 8192, false);
    EXPECT_EQ(g.outputCrop[0].width, 1000u);
    EXPECT_EQ(g.ratio[0], 2048u);
}

TEST(ZoomGeometry, SmallCropsAreWidenedAroundTheirCentre) {
    sZoomChannel ch = Channel();
    ch.output[0][0] = 600;
    ch.output[0][1] = 400;
    // In the middle: widened to 1088 x 832 about its centre, the sensor window cut round it.
    ch.oneXCrop[0] = {1700, 1300, 600, 400};
    sZoomGeometry g = MapZoomFactor(ch, 1024, false);
    EXPECT_EQ(g.sensorWindow, (sCIspRect{1456, 1072, 1088, 864}));
    EXPECT_EQ(g.frontEndCrop, (sCIspRect{0, 8, 1088, 840}));
    EXPECT_EQ(g.outputCrop[0], (sCIspRect{244, 220, 600, 400}));
    // In the corner: the widened box never starts left of or above the frame.
    ch.oneXCrop[0] = {0, 0, 600, 400};
    g = MapZoomFactor(ch, 1024, false);
    EXPECT_EQ(g.sensorWindow, (sCIspRect{0, 0, 4000, 3000}));
    EXPECT_EQ(g.outputCrop[0], (sCIspRect{0, 0, 600, 400}));
}

TEST(ZoomGeometry, SensorCropUseCaseIgnoresTheFactorBeforeStart) {
    sZoomChannel ch = Channel();
    ch.cropOption.sensorCropUseCase = true;
    const sZoomGeometry g = MapZoomFactor(ch, 2048, true);
    EXPECT_EQ(g.sensorWindow, (sCIspRect{0, 0, 4000, 3000}));
    EXPECT_EQ(g.ratio[0], 1024u);
}

TEST(ZoomGeometry, TwoCameraZoomHandsOverAtTheFieldOfViewRatio) {
    struct {
        uint32_t factor, wide, tele;
    } cases[] = {{1536, 1536, 1024}, {2048, 2048, 1024}, {4096, 4096, 2048}, {3072, 3072, 1536}};
    for (const auto& k : cases) {
        const sTwoCameraFactors f = TwoCameraFactors(k.factor, 2048);
        EXPECT_EQ(f.wide, k.wide) << k.factor;
        EXPECT_EQ(f.tele, k.tele) << k.factor;
    }
    EXPECT_EQ(TwoCameraFactors(4096, 0).tele, 0u);  // no ratio: nothing to divide by
}

TEST(ZoomGeometry, TheZoomWindowIsWhatTheCropsRealiseWithTheFrontEndsShare) {
    const sZoomChannel ch = Channel();  // 1x: the whole 4000 x 3000 everywhere
    struct {
        const char* what;
        sCIspRect frontEnd, crop0, crop1;
        bool tele;
        uint16_t r0, r1;
    } cases[] = {
        {"1x", {0, 0, 4000, 3000}, {0, 0, 4000, 3000}, {0, 0, 4000, 3000}, false, 1024, 1024},
        {"2x in the back end",
         {0, 0, 4000, 3000},
         {1000, 750, 2000, 1500},
         {0, 0, 4000, 3000},
         false,
         2048,
         1024},
        {"2x in the front end",
         {0, 0, 2000, 1500},
         {0, 0, 4000, 3000},
         {0, 0, 4000, 3000},
         false,
         2048,
         2048},
        {"both multiply",
         {0, 0, 2000, 1500},
         {1000, 750, 2000, 1500},
         {0, 0, 4000, 3000},
         false,
         4096,
         2048},
        {"the smaller axis",
         {0, 0, 4000, 3000},
         {1000, 0, 2000, 3000},
         {0, 750, 4000, 1500},
         false,
         1024,
         1024},
        {"rounded",
         {0, 0, 4000, 3000},
         {500, 0, 3000, 3000},
         {0, 0, 4000, 3000},
         false,
         1024,
         1024},
        {"rounded, both axes",
         {0, 0, 4000, 3000},
         {500, 375, 3000, 2250},
         {0, 0, 4000, 3000},
         false,
         1365,
         1024},
        {"the tele camera",
         {0, 0, 4000, 3000},
         {1000, 750, 2000, 1500},
         {0, 0, 4000, 3000},
         true,
         4096,
         2048},
        {"an empty crop", {0, 0, 4000, 3000}, {0, 0, 0, 0}, {0, 0, 4000, 3000}, false, 0, 1024},
    };
    for (const auto& k : cases) {
        sZoomGeometry g{};
        g.frontEndWindow = k.frontEnd;
        g.outputCrop[0] = k.crop0;
        g.outputCrop[1] = k.crop1;
        const sZoomWindow w = TwoCameraZoomWindow(ch, g, 2048, k.tele);
        EXPECT_EQ(w.ratio[0], k.r0) << k.what;
        EXPECT_EQ(w.ratio[1], k.r1) << k.what;
    }
}

TEST(ZoomGeometry, AnOutputAboveOneTimesIsScaledFromItsCentre) {
    struct {
        uint32_t width, height, ratio;
        sCIspRect window;
    } cases[] = {
        {1920, 1080, 1024, {0, 0, 1920, 1080}},    // 1x: the whole output
        {1920, 1080, 1000, {0, 0, 1920, 1080}},    // below 1x likewise
        {1920, 1080, 2048, {480, 270, 960, 540}},  // 2x
        {1920, 1080, 1536, {320, 180, 1280, 720}},
        {1000, 750, 3000, {329, 247, 342, 256}},  // 341.3 up to even 342; 256 exactly
        {1001, 751, 2048, {249, 187, 502, 376}},  // 500.5 and 375.5 up to even
        {6, 6, 8192, {2, 2, 2, 2}},               // below 4: 2
        {3, 3, 1025, {0, 0, 3, 3}},               // never beyond the output
    };
    for (const auto& k : cases)
        EXPECT_EQ(ScalerInputWindow(k.width, k.height, k.ratio), k.window)
            << k.width << " x " << k.height << " at " << k.ratio;
}

}  // namespace
