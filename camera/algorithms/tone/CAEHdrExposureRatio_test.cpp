/*
 * Feeds synthetic clipped and unclipped frames to the exposure-ratio engine and checks what it
 * decides over many frames. Each test builds an HdrFrame, passes it through Step once a frame and
 * compares the output record with the engine's own readings. Where the engine has to see its last
 * ratio applied, the test closes the loop itself by writing the output back into the frame's
 * metadata. Ratios, biases and thresholds travel as integers with 256 for 1.0, while the engine's
 * accessors return floats.
 */
#include "camera/algorithms/tone/CAEHdrExposureRatio.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A linear curve, and a thumbnail of 32 x 24 samples of which `clipped` lie at the top levels.
struct HdrFrame {
    sToneCurveMetaData curve{};
    sRGBHistStats stats{};
    std::unique_ptr<sMetaData> meta = std::make_unique<sMetaData>();

    explicit HdrFrame(uint32_t clipped) {
        // 255 * 257 is 65535, so entry 255 already reaches full scale and the extra entry 256
        // repeats it.
        for (int i = 0; i < 256; i++)
            curve.curve[i] = static_cast<uint16_t>(i * 257);
        curve.curve[256] = 0xFFFF;
        // Must equal the product of the two counts stored in the metadata below, 768 samples a
        // channel; 230 clipped ones are a share of 0.30.
        const uint32_t total = 32 * 24;
        stats.red[128] = stats.green[128] = stats.blue[128] = total - clipped;
        stats.red[255] = stats.green[255] = stats.blue[255] = clipped;
        meta->statsNormCounts[0] = 32;
        meta->statsNormCounts[1] = 24;
        meta->ae.hdrRatio = 256;
        meta->ae.exposureBias = 256;
    }
};

sAEHDRExposureOutputMeta Step(CAEHdrExposureRatio& engine, HdrFrame& f) {
    sAEHDRExposureOutputMeta out{};
    // The end histogram is built first, so that Process judges this frame's statistics and not
    // those of the frame before.
    engine.BuildEndHist(&f.stats, &f.curve);
    engine.Process(f.meta.get(), &out);
    return out;
}

TEST(HdrExposureRatio, ClippedSceneRaisesTheRatioTwoPercentAFrameToTheBrightnessCap) {
    CAEHdrExposureRatio engine("HDRRatioDrv", nullptr);
    engine.Initialize();
    HdrFrame f(230);
    f.meta->ae.brightness = 750;  // halfway between the limits' brightness levels
    sAEHDRExposureOutputMeta out{};
    float expected = 1.0f;
    for (int frame = 0; frame < 200; frame++) {
        out = Step(engine, f);
        // The exposure applies the ratio, and the next frame reports it.
        f.meta->ae.hdrRatio = static_cast<uint16_t>(out.value);
        if (frame == 0)
            EXPECT_GT(engine.Score(), 0.36f * 1.1f);
        // 1.02^76 is just above 4.5, so the growth ends after 76 frames; the rest of the 200 show,
        // through the checks after the loop, that the ratio stays at the cap.
        if (expected < 4.5f) {
            expected = std::min(4.5f, expected * 1.02f);
            EXPECT_NEAR(engine.Ratio(), expected, 0.01f) << frame;
        }
    }
    EXPECT_EQ(out.value, 1152);  // 4.5
    EXPECT_EQ(out.mode, CAEHdrExposureRatio::kRatioMode);
    EXPECT_EQ(out.threshold, 92);  // 0.36
}

TEST(HdrExposureRatio, RatioAboveTheCapFallsOnePercentAFrameDownToTheLimit) {
    CAEHdrExposureRatio engine("HDRRatioDrv", nullptr);
    HdrFrame f(0);
    f.meta->ae.hdrRatio = 2048;
    f.meta->ae.brightness = 400;  // cap: the lowest ratio
    Step(engine, f);
    EXPECT_NEAR(engine.Ratio(), 8.0f * 0.99f, 1e-4f);
    // Falling from 7.92 to 1.0 at one percent a frame takes a little over 200 frames, so 400 reach
    // the limit with room to spare.
    for (int frame = 0; frame < 400; frame++) {
        const float before = engine.Ratio();
        Step(engine, f);
        EXPECT_GE(engine.Ratio(), 1.0f);
        // The last step is cut short at 1.0, so the plain product is expected only while it stays
        // above the limit.
        if (before * 0.99f > 1.0f)
            EXPECT_NEAR(engine.Ratio(), before * 0.99f, 1e-5f);
    }
    EXPECT_EQ(engine.Ratio(), 1.0f);
}

TEST(HdrExposureRatio, LimitsAndForcing) {
    CAEHdrExposureRatio engine("HDRRatioDrv", nullptr);
    HdrFrame f(230);
    f.meta->ae.brightness = 1000;
    // Equal limits pin the ratio and reset the score.
    engine.PropertyWrite(kHdrRatioMin, 3 * 256);
    engine.PropertyWrite(kHdrRatioMax, 3 * 256);
    auto out = Step(engine, f);
    EXPECT_EQ(out.value, 3 * 256);
    EXPECT_EQ(engine.Score(), 0.0f);
    EXPECT_EQ(engine.Counter(), 0);

    engine.PropertyWrite(kHdrRatioMax, 8 * 256);
    engine.PropertyWrite(kHdrRatioMin, 256);
    // A forced ratio is still limited: 9.0 comes out as 7.5, and the 0.5 forced next comes out as
    // the minimum, 1.0.
    engine.PropertyWrite(kHdrRatioForce, 9 * 256);
    EXPECT_EQ(Step(engine, f).value, static_cast<int16_t>(7.5f * 256));
    engine.PropertyWrite(kHdrRatioForce, 128);
    EXPECT_EQ(Step(engine, f).value, 256);
    // Forcing lasts one frame; a reprocessed frame is never forced.
    engine.PropertyWrite(kHdrRatioForce, 5 * 256);
    f.meta->captureType = 5;
    EXPECT_NE(Step(engine, f).value, 5 * 256);
    uint32_t current = 0;
    engine.PropertyRead(kHdrRatioCurrent, &current);
    // The property is the float ratio cut to whole 256ths, so the expected value has to truncate
    // too, not round.
    EXPECT_EQ(current, static_cast<uint32_t>(engine.Ratio() * 256));

    // Frozen: held, and the ratio stays.
    engine.PropertyWrite(kHdrRatioFreeze, 0);
    const float held = engine.Ratio();
    out = Step(engine, f);
    EXPECT_EQ(out.held, 1);
    EXPECT_EQ(engine.Ratio(), held);
}

TEST(HdrExposureRatio, BiasModeStepsInsideItsTableAndRatioModeGetsItsModelBack) {
    CAEHdrExposureRatio engine("HDRRatioDrv", nullptr);
    engine.PropertyWrite(kHdrRatioMode, CAEHdrExposureRatio::kBiasMode);
    HdrFrame dark(0);  // nothing clipped: the score votes down
    dark.meta->ae.exposureBias = 512;
    auto out = Step(engine, dark);
    EXPECT_EQ(out.mode, CAEHdrExposureRatio::kBiasMode);
    // 0.35 * 256 is 89.6, which the cast cuts to 89; ratio mode's 0.36 gives 92.
    EXPECT_EQ(out.threshold, static_cast<int16_t>(0.35f * 256));
    // The first step goes from the table's first entry, and no step leaves the table.
    EXPECT_EQ(engine.Bias(), 1.0f);
    EXPECT_EQ(out.value, 256);
    for (int frame = 0; frame < 5; frame++)
        EXPECT_EQ(Step(engine, dark).value, 256);

    HdrFrame bright(400);
    float last = 1.0f;
    // The limit 4.0 lies sixteen eighth-stops above 1.0, so 40 frames leave room for frames on
    // which the bias only holds.
    for (int frame = 0; frame < 40; frame++) {
        Step(engine, bright);
        EXPECT_GE(engine.Bias(), last);
        last = engine.Bias();
    }
    EXPECT_EQ(engine.Bias(), 4.0f);  // the bias limit, at 2^(16 / 8)

    engine.PropertyWrite(kHdrRatioMode, CAEHdrExposureRatio::kRatioMode);
    out = Step(engine, bright);
    EXPECT_EQ(out.mode, CAEHdrExposureRatio::kRatioMode);
    EXPECT_EQ(out.threshold, 92);
    EXPECT_EQ(out.alpha, 128);
}

TEST(HdrExposureRatio, FrameWithoutStatisticsSizeCastsNoVote) {
    CAEHdrExposureRatio engine("HDRRatioDrv", nullptr);
    HdrFrame f(230);
    f.meta->ae.brightness = 1000;
    f.meta->statsNormCounts[0] = 0;
    for (int frame = 0; frame < 10; frame++) {
        const auto out = Step(engine, f);
        EXPECT_EQ(engine.Counter(), 0);
        EXPECT_EQ(out.value, 256);
    }
}

}  // namespace
