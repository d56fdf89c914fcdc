#include "camera/controller/zoom_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A sensor tuning that bounds the sensor window's corner by the same at every zoom (or leaves
// the bound as it is), and keeps the zoom it was asked at.
class CFixedCropLimits final : public CSensorCropLimits {
public:
    CFixedCropLimits(bool answers, uint16_t x, uint16_t y) : m_answers(answers), m_x(x), m_y(y) {}
    void SensorCropLimitGet(uint32_t zoom, uint16_t* x, uint16_t* y) const override {
        asked = zoom;
        if (m_answers) {
            *x = m_x;
            *y = m_y;
        }
    }
    mutable uint32_t asked = 0;

private:
    bool m_answers;
    uint16_t m_x, m_y;
};

// The sensor window starts no further in than the tuning's limit at the zoom; the front-end crop
// takes what the sensor window left, and the output crop lands at the same place in the front
// end's window. 2x: the crop is 2000 x 1500 at (1000, 750); 8x (the overall limit is 4x): 1000 x
// 750 at (1500, 1125).
TEST(ZoomGeometry, TheTuningsLimitsBoundTheSensorWindowOnTheFrontEndPath) {
    const struct {
        const char* what;
        uint32_t factor;
        bool answers;
        uint16_t x, y;
        sCIspRect sensor, frontEndCrop, frontEnd, crop;
        uint32_t asked;
    } cases[] = {
        // clang-format off
        // Unbounded: 1000 down to 16 is 992, 4000 - 2 * 992 = 2016 wide; 750 to 736, and
        // align16(3000 - 2 * 736) = 1536 high.
        {"a tuning that leaves the limits", 2048, false, 0, 0,
         {992, 736, 2016, 1536}, {8, 8, 2000, 1512}, {0, 0, 2000, 1512}, {0, 6, 2000, 1500}, 2048},
        // 500 to 496, 4000 - 992 = 3008 wide; 300 to 288, align16(3000 - 576) = 2432 high; the
        // front-end crop from 504 and align8(462) = 456.
        {"limits inside the crop", 2048, true, 500, 300,
         {496, 288, 3008, 2432}, {504, 456, 2000, 1512}, {0, 0, 2000, 1512}, {0, 6, 2000, 1500}, 2048},
        // No sensor crop: the whole width, and all 3000 rows (align16 would make 3008).
        {"limits of 0", 2048, true, 0, 0,
         {0, 0, 4000, 3000}, {1000, 744, 2000, 1512}, {0, 0, 2000, 1512}, {0, 6, 2000, 1500}, 2048},
        // Asked at the 4x the outputs allow. The crop widened to 1088 x 832 at (1456, 1084) lies
        // 960 and 796 into the sensor window; the front-end crop from 960 and 792.
        {"beyond the overall limit", 8192, true, 500, 300,
         {496, 288, 3008, 2432}, {960, 792, 1088, 840}, {0, 0, 1088, 840}, {44, 45, 1000, 750}, 4096},
        // clang-format on
    };
    for (const auto& k : cases) {
        const CFixedCropLimits limits(k.answers, k.x, k.y);
        sZoomChannel ch = Channel();
        ch.sensorCropLimits = &limits;
        const sZoomGeometry g = MapZoomFactor(ch, k.factor, false);
        EXPECT_EQ(g.sensorWindow, k.sensor) << k.what;
        EXPECT_EQ(g.frontEndCrop, k.frontEndCrop) << k.what;
        EXPECT_EQ(g.frontEndWindow, k.frontEnd) << k.what;
        EXPECT_EQ(g.outputCrop[0], k.crop) << k.what;
        EXPECT_EQ(limits.asked, k.asked) << k.what;
    }
}

// With the front-end scaler sized by the host (1000 x 750) the front end takes the zoom: its
// window is the 1x window (2000 x 3000 binned columns of the 4000 x 3000 sensor) halved, 1000 x
// 1500 at (500, 750), the sensor window cut round it in sensor columns, the front-end crop round
// the rest, and the output keeps its whole 1x crop.
TEST(ZoomGeometry, TheSensorWindowPathCropsRoundTheFrontEndWindowInSensorColumns) {
    const struct {
        const char* what;
        bool answers;
        uint16_t x, y;
        sCIspRect sensor, frontEndCrop;
    } cases[] = {
        // 500 << 1 = 1000 down to 16 is 992, leaving 2016; 750 to 736, align16(1528) = 1536.
        // Left are 4 binned columns, 8 sensor ones, for the front-end crop; and 14 rows, 8 of them.
        {"unbounded", false, 0, 0, {992, 736, 2016, 1536}, {8, 8, 2000, 1512}},
        // 600 to 592, 4000 - 1184 = 2816 wide; 204 binned columns left, 408 sensor ones.
        {"bounded columns", true, 600, 0xFFFF, {592, 736, 2816, 1536}, {408, 8, 2000, 1512}},
        // No sensor crop: the front-end crop takes it all; all 3000 rows.
        {"limits of 0", true, 0, 0, {0, 0, 4000, 3000}, {1000, 744, 2000, 1512}},
    };
    for (const auto& k : cases) {
        const CFixedCropLimits limits(k.answers, k.x, k.y);
        sZoomChannel ch = Channel();
        ch.fhsShift = 1;
        ch.frontEndSizeSet = true;
        ch.fesOutputWidth = 1000;
        ch.fesOutputHeight = 750;
        ch.oneXFrontEndWindow = {0, 0, 2000, 3000};
        ch.oneXCrop[0] = {0, 0, 1000, 750};
        for (uint16_t& l : ch.limits.limit)
            l = 8192;
        ch.sensorCropLimits = &limits;
        const sZoomGeometry g = MapZoomFactor(ch, 2048, false);
        EXPECT_EQ(g.sensorWindow, k.sensor) << k.what;
        EXPECT_EQ(g.frontEndCrop, k.frontEndCrop) << k.what;
        // 6 rows into the crop; align8(6 + 1500) = 1512 rows of it.
        EXPECT_EQ(g.frontEndWindow, (sCIspRect{0, 6, 1000, 1500})) << k.what;
        EXPECT_EQ(g.outputCrop[0], (sCIspRect{0, 0, 1000, 750})) << k.what;
        EXPECT_EQ(g.ratio[0], 1024u) << k.what;
        EXPECT_EQ(limits.asked, 2048u) << k.what;
    }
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

// The front-end path for one output, written out again from the geometry's rules in plain
// integer steps: the zoom's share of front end and back end, the output's crop centred in its 1x
// crop, widened to 1088 x 832, the sensor window cut round it to its alignment (never past the
// sensor), the front-end crop round the rest, the output crop moved into the front end's window,
// and what the crops left as ratio. No binning shift, no second output, no YCC window.
struct sModelZoom {
    sCIspRect sensor, frontEndCrop, frontEnd, crop;
    uint32_t ratio;
};

sModelZoom ModelFrontEndPathZoom(const sZoomChannel& ch, uint32_t z) {
    const auto L = [&](int i) { return uint32_t{ch.limits.limit[i]}; };
    const auto div = [](uint64_t a, uint64_t b) { return b ? a / b : 0; };
    const auto down = [](int64_t v, int64_t a) { return v / a * a; };
    const auto up = [](int64_t v, int64_t a) { return (v + a - 1) / a * a; };
    const auto even = [](int64_t v) { return v & ~int64_t{1}; };
    const uint32_t zc = std::min(z, L(sMaxZoomFactor::kOverall));
    const uint32_t z0 = std::min(L(sMaxZoomFactor::kOutput0), zc);
    const uint32_t fH = std::min(L(sMaxZoomFactor::kFrontEndH), z0);
    const uint32_t fV = std::min(L(sMaxZoomFactor::kFrontEndV), z0);
    const auto bH = static_cast<uint32_t>(
        std::min<uint64_t>(div(uint64_t{z0} * 1024, fH), L(sMaxZoomFactor::kOutput0H)));
    const auto bV = static_cast<uint32_t>(
        std::min<uint64_t>(div(uint64_t{z0} * 1024, fV), L(sMaxZoomFactor::kOutput0V)));
    const sCIspRect one = ch.oneXCrop[0];
    const int64_t W = ch.rawWidth, H = ch.rawHeight;
    const int64_t cw0 =
        std::max<int64_t>(ch.output[0][0], even(div(uint64_t{one.width} * 1024, bH)));
    const int64_t ch0 =
        std::max<int64_t>(ch.output[0][1], even(div(uint64_t{one.height} * 1024, bV)));
    int64_t cx0 = one.x + std::max<int64_t>(0, one.width - cw0) / 2;
    int64_t cy0 = one.y + std::max<int64_t>(0, one.height - ch0) / 2;
    int64_t bx = cx0, by = cy0, bw = cw0, bh = ch0;
    if (bw < 1088) {
        bx = std::max<int64_t>(bx - (1088 - bw) / 2, 0);
        bw = 1088;
    }
    if (bh < 832) {
        by = std::max<int64_t>(by - (832 - bh) / 2, 0);
        bh = 832;
    }
    const sCropOption& o = ch.cropOption;
    int64_t sx = 0, sy = 0, sw = W, sh = H;
    if (bx >= o.sensorAlignX) {
        sx = down(bx, o.sensorAlignX);
        sw = std::max(bw, W - 2 * sx);
        bx -= sx;
    }
    if (by >= o.sensorAlignY) {
        sy = down(by, o.sensorAlignY);
        sh = std::min(up(std::max(bh, H - 2 * sy), o.sensorAlignY), H - sy);
        by -= sy;
    }
    int64_t fx = 0, fy = 0, fw = sw, fh = sh;
    if (bx >= o.frontEndAlignX) {
        fx = down(bx, o.frontEndAlignX);
        fw = std::min(up(bw + bx - fx, o.frontEndAlignX), sw - fx);
    }
    if (by >= o.frontEndAlignY) {
        fy = down(by, o.frontEndAlignY);
        fh = std::min(up(bh + by - fy, o.frontEndAlignY), sh - fy);
    }
    const auto rect = [](int64_t x, int64_t y, int64_t w, int64_t h) {
        return sCIspRect{static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                         static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    };
    const uint64_t zz = uint64_t{z} << 20;
    const auto ratio =
        static_cast<uint32_t>(std::max(div(zz, uint64_t{bV} * fV), div(zz, uint64_t{bH} * fH)));
    return {rect(sx, sy, sw, sh), rect(fx, fy, fw, fh), rect(0, 0, fw, fh),
            rect(cx0 - sx - fx, cy0 - sy - fy, cw0, ch0), ratio};
}

// Every factor from 1x to past the overall limit, on the 4000 x 3000 channel and on a 4224 x 3176
// one with a 1920 x 1080 output: the geometry is the model's, exactly. Below 1x is 1x.
TEST(ZoomGeometry, EveryFactorOnTheFrontEndPathIsTheIntegerModels) {
    sZoomChannel wide = Channel();
    wide.rawWidth = 4224;
    wide.rawHeight = 3176;
    wide.oneXFrontEndWindow = wide.oneXCrop[0] = wide.oneXCrop[1] = {0, 0, 4224, 3176};
    wide.output[0][0] = 1920;
    wide.output[0][1] = 1080;
    sZoomLimitInputs in;
    in.output[0][0] = 1920;
    in.output[0][1] = 1080;
    in.maxOutput[0][0] = in.maxOutput[1][0] = 4224;
    in.maxOutput[0][1] = in.maxOutput[1][1] = 3176;
    in.primaryOutput = true;
    wide.limits = ComputeMaxZoomFactor(in);
    for (const sZoomChannel& ch : {Channel(), wide}) {
        const uint32_t most = ch.limits.limit[sMaxZoomFactor::kOverall];
        ASSERT_GT(most, 2048u);
        SCOPED_TRACE(ch.rawWidth);
        for (uint32_t z = 1024; z <= most + 256; z++) {
            const sModelZoom m = ModelFrontEndPathZoom(ch, z);
            const sZoomGeometry g = MapZoomFactor(ch, z, false);
            ASSERT_EQ(g.sensorWindow, m.sensor) << z;
            ASSERT_EQ(g.frontEndCrop, m.frontEndCrop) << z;
            ASSERT_EQ(g.frontEndWindow, m.frontEnd) << z;
            ASSERT_EQ(g.outputCrop[0], m.crop) << z;
            ASSERT_EQ(g.ratio[0], m.ratio) << z;
        }
        EXPECT_EQ(MapZoomFactor(ch, 1000, false).outputCrop[0],
                  ModelFrontEndPathZoom(ch, 1024).crop);
    }
}

TEST(ZoomGeometry, SensorCropUseCaseIgnoresTheFactorBeforeStart) {
    sZoomChannel ch = Channel();
    ch.cropOption.sensorCropUseCase = true;
    const sZoomGeometry g = MapZoomFactor(ch, 2048, true);
    EXPECT_EQ(g.sensorWindow, (sCIspRect{0, 0, 4000, 3000}));
    EXPECT_EQ(g.ratio[0], 1024u);
}

// Under the sensor-crop use case a running stream's zoom leaves the sensor window alone; the
// configuration's zoom and one before the stream move it.
TEST(ZoomGeometry, TheCaptureTakesTheSensorWindowWhereTheTuningLetsTheSensorCrop) {
    const struct {
        bool crop, force, useCase, atConfig, notStarted, taken;
    } cases[] = {
        {true, false, false, false, false, true}, {false, false, false, true, true, false},
        {false, true, false, false, false, true}, {true, false, true, false, false, false},
        {true, false, true, true, false, true},   {true, false, true, false, true, true},
    };
    for (const auto& k : cases) {
        sCropOption option{};
        option.sensorCropEnable = k.crop;
        option.force = k.force;
        option.sensorCropUseCase = k.useCase;
        EXPECT_EQ(SensorWindowTaken(option, k.atConfig, k.notStarted), k.taken)
            << k.crop << k.force << k.useCase << k.atConfig << k.notStarted;
    }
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
    // Only the sizes count: the front-end window's and the two output crops'.
    struct sSize {
        uint32_t width, height;
    };
    struct {
        const char* what;
        sSize frontEnd, crop0, crop1;
        bool tele;
        uint16_t r0, r1;
    } cases[] = {
        {"1x", {4000, 3000}, {4000, 3000}, {4000, 3000}, false, 1024, 1024},
        {"2x in the back end", {4000, 3000}, {2000, 1500}, {4000, 3000}, false, 2048, 1024},
        {"2x in the front end", {2000, 1500}, {4000, 3000}, {4000, 3000}, false, 2048, 2048},
        {"both multiply", {2000, 1500}, {2000, 1500}, {4000, 3000}, false, 4096, 2048},
        {"the smaller axis", {4000, 3000}, {2000, 3000}, {4000, 1500}, false, 1024, 1024},
        {"rounded", {4000, 3000}, {3000, 3000}, {4000, 3000}, false, 1024, 1024},
        {"rounded, both axes", {4000, 3000}, {3000, 2250}, {4000, 3000}, false, 1365, 1024},
        {"the tele camera", {4000, 3000}, {2000, 1500}, {4000, 3000}, true, 4096, 2048},
        {"an empty crop", {4000, 3000}, {0, 0}, {4000, 3000}, false, 0, 1024},
    };
    const auto rect = [](sSize s) { return sCIspRect{0, 0, s.width, s.height}; };
    for (const auto& k : cases) {
        sZoomGeometry g{};
        g.frontEndWindow = rect(k.frontEnd);
        g.outputCrop[0] = rect(k.crop0);
        g.outputCrop[1] = rect(k.crop1);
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

// The statistics follow the tile-source output's scaler window back onto the sensor: through the
// front-end scaler's ratio (and binning), behind the front-end window and the crops before it;
// the statistics window lies within that, clipped to the sensor image, under whole tiles of
// multiples of four pixels.
TEST(ZoomGeometry, TheStatisticsFollowTheOutputsWindowOntoTheSensor) {
    const struct {
        const char* what;
        sCIspRect source, frontEnd;
        uint32_t fesW, fesH, shift, originX, originY;
        uint16_t window[4], tiles[2];
        uint32_t sensorW, sensorH;
        uint16_t tileW, tileH;
        sCIspRect tiles_, histogram, thumbnail;
        uint16_t thumbColumns, thumbRows;
    } cases[] = {
        // clang-format off
        // source window, front-end window, scaler output, shift, origin, window, tiles, sensor;
        // tile size, tiles, histogram, thumbnail, thumbnail cells
        {"1x, no front-end scaling",
         {0, 0, 1920, 1080}, {0, 0, 2112, 1188}, 2112, 1188, 0, 0, 0, {50, 50, 900, 900}, {16, 16}, 2112, 1188,
         108, 60, {96, 54, 1728, 960}, {96, 52, 1728, 960}, {96, 52, 1728, 960}, 54, 40},
        // 2x in the scaler window, the front end halving a binned picture behind crops.
        {"scaled, binned, cropped and clipped",
         {480, 270, 960, 540}, {100, 50, 2000, 1000}, 1000, 500, 1, 16, 8, {0, 0, 1000, 1000}, {16, 12}, 4000, 1500,
         120, 72, {2036, 598, 1920, 864}, {2036, 596, 1920, 864}, {2036, 596, 1920, 864}, 60, 36},
        {"thumbnail cells of 32 x 24",
         {0, 0, 1000, 1000}, {0, 0, 1000, 1000}, 1000, 1000, 0, 0, 0, {0, 0, 1000, 1000}, {10, 10}, 4000, 3000,
         100, 100, {0, 0, 1000, 1000}, {0, 0, 1000, 1000}, {0, 0, 992, 984}, 31, 41},
        {"nothing to divide by",
         {0, 0, 1920, 1080}, {10, 20, 100, 100}, 0, 0, 0, 0, 0, {50, 50, 900, 900}, {0, 0}, 2112, 1188,
         0, 0, {10, 20, 0, 0}, {8, 20, 0, 0}, {8, 20, 0, 0}, 0, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        sZoomStatInputs in{};
        in.sourceWindow = c.source;
        in.outputWidth = 1920;
        in.outputHeight = 1080;
        in.frontEndWindow = c.frontEnd;
        in.fesOutputWidth = c.fesW;
        in.fesOutputHeight = c.fesH;
        in.fhsShift = c.shift;
        in.originX = c.originX;
        in.originY = c.originY;
        std::copy(std::begin(c.window), std::end(c.window), in.window);
        std::copy(std::begin(c.tiles), std::end(c.tiles), in.tiles);
        in.sensorWidth = c.sensorW;
        in.sensorHeight = c.sensorH;
        const sZoomStatWindow w = ZoomStatWindow(in);
        EXPECT_EQ(w.outputWidth, 1920) << c.what;
        EXPECT_EQ(w.frontEnd, c.frontEnd) << c.what;
        EXPECT_EQ(w.tileWidth, c.tileW) << c.what;
        EXPECT_EQ(w.tileHeight, c.tileH) << c.what;
        EXPECT_EQ(w.tiles, c.tiles_) << c.what;
        EXPECT_EQ(w.histogram, c.histogram) << c.what;
        EXPECT_EQ(w.thumbnail, c.thumbnail) << c.what;
        EXPECT_EQ(w.thumbColumns, c.thumbColumns) << c.what;
        EXPECT_EQ(w.thumbRows, c.thumbRows) << c.what;
    }
}

}  // namespace
