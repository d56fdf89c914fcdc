/*
 * Tests the engine from its parts up: first the built-in transfer tables and the log2 lux code
 * against double-precision formulas, then the lookup in a lux table, then whole curves from
 * made-up histograms. An engine case resets and initialises a driver and gives it a histogram
 * before it asks for a curve. The driver carries its state from one Process call to the next, so
 * the order of frames within a case is part of what is tested.
 */
#include "camera/algorithms/tone/CToneCurveDrv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "camera/algorithms/tone/data/gamma_tables.h"
#include "camera/common/math/fixed_point.h"

namespace {

// Every level of every channel holds `count(level)` samples.
sRGBHistStats Histogram(const std::function<uint32_t(int)>& count) {
    sRGBHistStats h{};
    for (int i = 0; i < 256; i++) {
        h.red[i] = h.green[i] = h.blue[i] = count(i);
        h.luma[i] = count(i);
    }
    return h;
}

const sRGBHistStats kFlat = Histogram([](int) { return 1000u; });

TEST(ToneCurveTables, TransferCurvesMatchTheirFormulas) {
    // Both tables are checked at 257 points, so k = 256 reaches l = 1 exactly, where the formulas
    // give 65280 and 65535.
    for (int k = 0; k <= 256; k++) {
        const double l = k / 256.0;
        const double v = l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
        // Point 1 falls on a tie: 65280 * 4.5 / 256 = 1147.5, which floor(x + 0.5) takes up to
        // 1148. A table that cut the fraction off would hold 1147.
        EXPECT_EQ(_baseGammaTable1[k], static_cast<uint16_t>(std::floor(65280 * v + 0.5))) << k;
        EXPECT_EQ(_sqrtToneCurve[k], static_cast<uint16_t>(std::lround(65535 * std::sqrt(l)))) << k;
    }
    EXPECT_EQ(_baseGammaTable1[1], 1148);
    EXPECT_EQ(_baseGammaTable1[255], 65154);
}

TEST(ToneCurveTables, LuxCodeIsLog2InSixteenths) {
    // Zero has no logarithm and shares code 0 with lux 1.
    EXPECT_EQ(fixed::EstimateLog2(0), 0);
    EXPECT_EQ(fixed::EstimateLog2(1), 0);
    // 16 * log2(1000) is 159.45 and 16 * log2(65535) just under 256. The fraction is dropped in
    // both, which keeps the largest 16-bit lux at code 255.
    EXPECT_EQ(fixed::EstimateLog2(1000), 159);
    EXPECT_EQ(fixed::EstimateLog2(1024), 160);
    EXPECT_EQ(fixed::EstimateLog2(65535), 255);
    for (uint32_t x = 2; x < 65536; x++) {
        const double exact = 16 * std::log2(static_cast<double>(x));
        EXPECT_NEAR(fixed::EstimateLog2(x), exact, 1.0) << x;
    }
}

TEST(ToneCurveLuxAdaptation, InterpolatesClampsAndAppliesItsBias) {
    // A code is 16 times the log2, so the points stand at lux 16, 256 and 4096. The values rise
    // and then fall below zero, which covers both directions and the sign.
    const sToneCurveLuxAdapationTable t{3, {64, 128, 192}, {10, 30, -10}};
    const auto at = [&](uint16_t lux, eToneLuxBiasMode mode = eToneLuxBiasMode::None,
                        int16_t value = 0) {
        return CToneCurveDrv::LuxAdaptation(t, {mode, value}, lux);
    };
    EXPECT_EQ(at(0), 10);     // below the first point
    EXPECT_EQ(at(255), -10);  // above the last
    EXPECT_EQ(at(96), 20);
    EXPECT_EQ(at(160), 10);
    EXPECT_EQ(at(150), 16);  // (30 * 42 - 10 * 22) / 64, towards zero
    // A bias on the lux acts before the table is searched: 64 + 64 lands on the point at 128.
    EXPECT_EQ(at(64, eToneLuxBiasMode::AddToLux, 64), 30);
    // 64 - 1000 is negative and has to end at the first point; wrapped to a large unsigned code it
    // would read the last one, -10.
    EXPECT_EQ(at(64, eToneLuxBiasMode::AddToLux, -1000), 10);
    // Scale biases are Q8: 384 is 1.5, and 128 * 1.5 = 192 is the last point. On the result, 128
    // is a half and makes 15 of 30.
    EXPECT_EQ(at(128, eToneLuxBiasMode::ScaleLux, 384), -10);
    // 30 + 32767 does not fit an int16_t and saturates instead of turning negative.
    EXPECT_EQ(at(128, eToneLuxBiasMode::AddToResult, 32767), 32767);
    EXPECT_EQ(at(128, eToneLuxBiasMode::ScaleResult, 128), 15);
}

TEST(ToneCurveEngine, FlatHistogramGivesTheRegularCurve) {
    CToneCurveDrv drv("Dev", nullptr);
    drv.Reset();
    drv.Initialize(0);
    drv.BuildHistogram(&kFlat, eHistSelSrc::Rggb, false);
    ASSERT_TRUE(drv.Process(1024, 256));
    EXPECT_EQ(drv.State().black, 0);
    EXPECT_NEAR(drv.State().scale, 256, 1);
    // In Q8, 213 is 0.83: the cubic leaves black flatter than a straight line and, with 256,
    // reaches white at slope 1.
    EXPECT_EQ(drv.State().slope0, 213);
    EXPECT_EQ(drv.State().slope1, 256);
    EXPECT_FALSE(drv.Converging());

    // The cubic between the end slopes, against the Hermite segment in double precision.
    const double s0 = drv.State().slope0 / 256.0;
    const double s1 = drv.State().slope1 / 256.0;
    for (int j = 0; j < 256; j++) {
        // Stretches level j from 0..255 to 0..256: at scale 256, level 255 gives (65280 + 128) /
        // 255 = 256, the end of the cubic. A larger scale or a black offset can run past either
        // end, hence the clamp.
        int x = (j * drv.State().scale + 128) / 255 - drv.State().black;
        x = std::clamp(x, 0, 256);
        const double u = x / 256.0;
        // Whatever the slopes, h(0) = 0 and h(1) = 1, with derivative s0 at 0 and s1 at 1.
        const double h = (s0 + s1 - 2) * u * u * u + (3 - 2 * s0 - s1) * u * u + s0 * u;
        // At u = 1 the product is 65536, one more than a uint16_t holds, hence the cap.
        EXPECT_NEAR(drv.ToneLut()[j], std::min(65535.0, 65536 * h), 2.0) << j;
    }
    // The curve is the base gamma followed by that cubic: rising, from 0 to nearly full.
    for (int k = 1; k < 256; k++)
        EXPECT_GE(drv.Curve()[k], drv.Curve()[k - 1]);
    sToneCurveMetaData out{};
    drv.GetMetaData(&out);
    EXPECT_EQ(out.curve[0], 0);
    EXPECT_EQ(out.curve[256], 0xFFFF);

    sCIspMetaDataSharedToneCurve host{};
    drv.GetHostMetaData(&host);
    EXPECT_EQ(host.changed, 1);
    EXPECT_EQ(host.blackLevel, 12);
    EXPECT_EQ(host.whiteWeight, 112);
    EXPECT_EQ(host.linearityWhite, 256);

    // Nothing moved: no rebuild, and no change reported.
    drv.BuildHistogram(&kFlat, eHistSelSrc::Rggb, false);
    EXPECT_FALSE(drv.Process(1024, 256));
    drv.GetHostMetaData(&host);
    EXPECT_EQ(host.changed, 0);
}

TEST(ToneCurveEngine, HdrRatioLowersTheBlackLevelByFourAStop) {
    CToneCurveDrv drv("Dev", nullptr);
    drv.Reset();
    drv.Initialize(0);
    sCIspMetaDataSharedToneCurve host{};
    // Each call is one more frame on the same driver. The last one jumps from 0 back to 12, so the
    // reported parameter is not rate-limited as the curve's state is.
    const auto blackLevelAt = [&](uint16_t ratio, uint16_t lux) {
        drv.BuildHistogram(&kFlat, eHistSelSrc::Rggb, false);
        drv.Process(lux, ratio);
        drv.GetHostMetaData(&host);
        return host.blackLevel;
    };
    EXPECT_EQ(blackLevelAt(256, 1024), 12);
    // Ratios are Q8: 512 is 2.0, one stop, so 12 - 4. 4096 is 16.0, four stops, and 12 - 16 is
    // held at 0.
    EXPECT_EQ(blackLevelAt(512, 1024), 8);
    EXPECT_EQ(blackLevelAt(4096, 1024), 0);
    EXPECT_EQ(blackLevelAt(4096, 1), 0);   // 6 - 16: never below 0
    EXPECT_EQ(blackLevelAt(0, 1024), 12);  // no ratio
}

TEST(ToneCurveEngine, SceneStepMovesTheCurveAtItsLimitedRate) {
    CToneCurveDrv drv("Dev", nullptr);
    drv.Reset();
    drv.Initialize(0);
    drv.BuildHistogram(&kFlat, eHistSelSrc::Rggb, false);
    drv.Process(1024, 256);
    // A dark scene: most samples in the shadows.
    const sRGBHistStats dark = Histogram([](int i) { return i < 64 ? 4000u : 40u; });
    CToneCurveDrv::sCurveState last = drv.State();
    int rebuilds = 0;
    for (int frame = 0; frame < 60; frame++) {
        drv.BuildHistogram(&dark, eHistSelSrc::Rggb, false);
        if (!drv.Process(1024, 256))
            continue;
        rebuilds++;
        const auto& s = drv.State();
        // `last` is the state of the previous rebuild, so these bound a single step. The scale
        // moves by a factor instead and has its own test.
        EXPECT_LE(std::abs(s.slope0 - last.slope0), 4);
        EXPECT_LE(std::abs(s.slope1 - last.slope1), 4);
        EXPECT_LE(std::abs(s.black - last.black), 2);
        last = s;
    }
    // Frames without a rebuild skip the checks, so without this the loop could pass having
    // compared nothing.
    EXPECT_GT(rebuilds, 3);
    // It arrives, and then rests: two equal frames, no further rebuild.
    EXPECT_FALSE(drv.Converging());
    drv.BuildHistogram(&dark, eHistSelSrc::Rggb, false);
    EXPECT_FALSE(drv.Process(1024, 256));
}

TEST(ToneCurveEngine, ScaleMovesByTheMaximumAdjustmentAFrame) {
    CToneCurveDrv drv("Dev", nullptr);
    drv.Reset();
    drv.Initialize(0);
    drv.SetManualControl(true);
    // White weight 0 puts the white point at the histogram's top percentile.
    drv.SetCurveParam({12, 0, 256, 257, 96});
    drv.BuildHistogram(&kFlat, eHistSelSrc::Rggb, false);
    drv.Process(1024, 256);
    const int16_t before = drv.State().scale;
    const sRGBHistStats low = Histogram([](int i) { return i < 160 ? 1000u : 0u; });
    for (int frame = 0; frame < 8; frame++)
        drv.BuildHistogram(&low, eHistSelSrc::Rggb, false);
    ASSERT_GT(drv.Process(1024, 256), 0);
    ASSERT_TRUE(drv.Converging());
    // From 256, for example, 256 * 257 = 65792, shifted down to 257. The histograms above leave
    // the state alone, so this is one step from `before`.
    EXPECT_EQ(drv.State().scale, (before * 257) >> 8);
    // With no samples from level 160 up the white point falls, and the scale must rise to stretch
    // what remains.
    EXPECT_GT(drv.Target().scale, before);
}

// A table set before the stream (the sensor's tuning gives them at the configuration) outlives
// the stream's initialisation; the alternative capture has its own tables, and a reset forgets
// the given ones.
TEST(ToneCurveEngine, AGivenTableOutlivesTheStreamsInitialisation) {
    CToneCurveDrv drv("Dev", nullptr);
    // Has to come before the table is set, since a reset drops given tables.
    drv.Reset();
    // Equal values at both points make the result independent of lux: 40 + 2 = 42 wherever it is
    // looked up.
    const sToneCurveLuxAdapationTable tuned{2, {0, 256}, {40, 40}};
    const sToneCurveLuxAdapationTableBias bias{eToneLuxBiasMode::AddToResult, 2};
    ASSERT_TRUE(drv.SetLuxAdaptationTable(TONE_CURVE_PARAM_WHITEWEIGHT, tuned, bias));
    const auto white = [&] {
        sToneCurveLuxAdapationTable t{};
        drv.GetLuxAdaptationTable(TONE_CURVE_PARAM_WHITEWEIGHT, &t, nullptr);
        return t;
    };
    const auto black = [&] {
        sToneCurveLuxAdapationTable t{};
        drv.GetLuxAdaptationTable(TONE_CURVE_PARAM_BLACKLEVEL, &t, nullptr);
        return t;
    };
    drv.Initialize(0);
    EXPECT_EQ(white().count, 2);
    EXPECT_EQ(white().value[1], 40);
    EXPECT_EQ(black().value[0], 6) << "an untouched table takes the regular one";
    drv.BuildHistogram(&kFlat, eHistSelSrc::Rggb, false);
    ASSERT_TRUE(drv.Process(1024, 256));
    sCIspMetaDataSharedToneCurve host{};
    drv.GetHostMetaData(&host);
    EXPECT_EQ(host.whiteWeight, 42) << "the given table, with its bias";

    drv.Initialize(1);
    EXPECT_EQ(white().count, 4);
    EXPECT_EQ(white().value[0], 255);
    drv.Initialize(0);
    EXPECT_EQ(white().value[0], 40) << "back from the alternative capture";

    drv.Reset();
    drv.Initialize(0);
    EXPECT_EQ(white().count, 3);
    EXPECT_EQ(white().value[0], 80);
}

TEST(ToneCurveEngine, RefusesTablesBeyondItsLimits) {
    CToneCurveDrv drv("Dev", nullptr);
    drv.Reset();
    const sToneCurveLuxAdapationTable empty{0, {}, {}};
    const sToneCurveLuxAdapationTable nine{9, {}, {}};
    const sToneCurveLuxAdapationTable good{2, {0, 256}, {3, 3}};
    EXPECT_FALSE(drv.SetLuxAdaptationTable(TONE_CURVE_PARAM_BLACKLEVEL, empty, {}));
    EXPECT_FALSE(drv.SetLuxAdaptationTable(TONE_CURVE_PARAM_BLACKLEVEL, nine, {}));
    // The parameters run from 0 to 4, so 5 is the first one out of range.
    EXPECT_FALSE(drv.SetLuxAdaptationTable(5, good, {}));
    EXPECT_TRUE(drv.SetLuxAdaptationTable(TONE_CURVE_PARAM_BLACKLEVEL, good, {}));
    sToneCurveLuxAdapationTable back{};
    // A table reads back as soon as it is set, with no Initialize in between.
    EXPECT_TRUE(drv.GetLuxAdaptationTable(TONE_CURVE_PARAM_BLACKLEVEL, &back, nullptr));
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.value[1], 3);
}

}  // namespace
