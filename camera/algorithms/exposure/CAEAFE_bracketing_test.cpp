// Bracket tables of the exposure engine, from a metered exposure of the simulated scene.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

using algorithms::testing::ExposureLoop;

// GoogleTest builds a new fixture for each test, so p and r start zeroed and a request field that
// a test does not set is 0. The 40 frames at 400 lux give the engine a metered exposure before a
// test asks for CurrentEIT.
class BracketingTest : public ::testing::Test {
protected:
    void SetUp() override {
        algorithms::testing::FrameworkHeapInit();
        owned = std::make_unique<ExposureLoop>();
        loop = owned.get();
        loop->scene.lux = 400;
        loop->Run(40);
    }
    // Multiplies the fields of the slot instead of reading its eit, so the tests check the
    // exposure and gains themselves. An ispGain of 0 counts as 1.0, and evMinusRatio is not
    // included.
    static double EitOf(const EITUpdateParams& u) {
        return static_cast<double>(u.exposure) * u.analogGain / 256 * u.digitalGain / 256 *
               (u.ispGain != 0 ? u.ispGain : 256) / 256;
    }
    std::unique_ptr<ExposureLoop> owned;
    ExposureLoop* loop = nullptr;
    sAEBracketingParams p{};
    sAEMetaDataExt r{};
};

TEST_F(BracketingTest, EvStepsHalveAndDoubleTheMeteredExposure) {
    p.mode = 0;
    p.count = 3;
    p.flag = 1;
    p.ev[0] = -256;
    p.ev[1] = 0;
    p.ev[2] = 256;
    const uint64_t metered = loop->engine->CurrentEIT();
    ASSERT_TRUE(
        loop->engine->GetMetaDataBracketing(metered, 0, 3, p, &r, nullptr, nullptr, &loop->meta));
    EXPECT_EQ(r.bracketCount, 3);
    EXPECT_EQ(r.bracketingActive, 1);
    EXPECT_EQ(r.bracketParamFlag, 1);
    const double expected[3] = {0.5, 1.0, 2.0};
    for (int k = 0; k < 3; k++) {
        const EITUpdateParams& s = r.table.single.brackets[k];
        // The tolerance is relative, 3% of the expected ratio, since the split works in whole
        // ticks and gain steps.
        EXPECT_NEAR(EitOf(s) / static_cast<double>(metered), expected[k], 0.03 * expected[k]) << k;
        EXPECT_EQ(s.bracketIndex, k);
        EXPECT_EQ(s.isFirstBracket, k == 0);
        EXPECT_EQ(s.isLastBracket, k == 2);
        EXPECT_EQ(s.updateFlags, kAEUpdateAll);
        // evDelta is computed from the exposure reached, not copied from the request. 12 of 256
        // steps is about 3.3%, close to the tolerance above.
        EXPECT_NEAR(s.evDelta, p.ev[k], 12) << k;
    }
    // The middle frame is as long as the one after it.
    EXPECT_EQ(r.table.single.brackets[1].vFrameSize, r.table.single.brackets[2].vFrameSize);
}

TEST_F(BracketingTest, ExplicitExposuresKeepTheFrameLengthFloor) {
    p.mode = 0;
    p.explicitExposure = 1;
    p.count = 2;
    const uint32_t us[2] = {1000, 20000};
    // An explicit request carries its times as 32-bit microseconds in the storage of ev, so they
    // are copied in as bytes and not assigned entry by entry.
    std::memcpy(p.ev, us, sizeof(us));
    p.gain[0] = 256;
    p.gain[1] = 512;
    loop->meta.ae.minVFrameSize = 1500;
    ASSERT_TRUE(loop->engine->GetMetaDataBracketing(loop->engine->CurrentEIT(), 0, 2, p, &r,
                                                    nullptr, nullptr, &loop->meta));
    const uint32_t clock = loop->sensor.timing().pixelClock;
    for (int k = 0; k < 2; k++) {
        const EITUpdateParams& s = r.table.single.brackets[k];
        // Compared exactly, because the engine does the same integer division and neither value is
        // expected to need raising to minimumEIT.
        EXPECT_EQ(s.exposure, static_cast<uint64_t>(clock) * us[k] / 1'000'000) << k;
        EXPECT_EQ(s.analogGain, p.gain[k]) << k;
        EXPECT_GE(s.vFrameSize, 1500u) << k;
    }
}

TEST_F(BracketingTest, ModesOfOtherRequestsAreRefusedHereAndModeFourAddsNoSlots) {
    // 10 is the first mode past the accepted range. explicitExposure stays 0 here, since setting
    // it would let these modes through.
    for (const uint32_t mode : {10u, 15u, 17u}) {
        p.mode = mode;
        p.count = 2;
        EXPECT_FALSE(CAEAFE::BracketingModeServed(p)) << mode;
        EXPECT_FALSE(loop->engine->GetMetaDataBracketing(loop->engine->CurrentEIT(), 0, 2, p, &r,
                                                         nullptr, nullptr, &loop->meta));
        // A refusal happens before r is written, so the zeroed flag survives all three calls.
        EXPECT_EQ(r.bracketingActive, 0);
    }
    p.mode = 4;
    ASSERT_TRUE(loop->engine->GetMetaDataBracketing(loop->engine->CurrentEIT(), 0, 2, p, &r,
                                                    nullptr, nullptr, &loop->meta));
    EXPECT_EQ(r.bracketingActive, 1);
    // The table is marked active although no slot was filled, so the zero from the fixture is
    // still there.
    EXPECT_EQ(r.table.single.brackets[0].exposure, 0u);
}

TEST_F(BracketingTest, FocusBracketsLengthenTheFramesTheLensMovesIn) {
    // Mode 2 gives every bracket the same exposure and frame length, so differences found later
    // come from the lens alone.
    p.mode = 2;
    p.count = 3;
    p.focusPosition[0] = 0;
    p.focusPosition[1] = 40;
    p.focusPosition[2] = 0;
    ASSERT_TRUE(loop->engine->GetMetaDataBracketing(loop->engine->CurrentEIT(), 0, 3, p, &r,
                                                    nullptr, nullptr, &loop->meta));
    // Has to be read before the adjustment, which changes the lengths in place.
    const uint32_t plain = r.table.single.brackets[2].vFrameSize;
    loop->engine->AdjustBracketingVsizeForFocus(0, 3, p, &r, &loop->meta);
    const EITUpdateParams* s = r.table.single.brackets;
    // The lens moves after frame 0 and after frame 1; the last, back at 0, is not lengthened.
    EXPECT_GT(s[0].vFrameSize, plain);
    EXPECT_GT(s[1].vFrameSize, plain);
    EXPECT_EQ(s[2].vFrameSize, plain);
    // Position 0 equals the assumed start of the lens, so the first bracket needs no update. Going
    // from 40 back to 0 counts as a change just like going out.
    EXPECT_EQ(s[0].updateFlags & kAEUpdateFocusPosition, 0);
    EXPECT_NE(s[1].updateFlags & kAEUpdateFocusPosition, 0);
    EXPECT_NE(s[2].updateFlags & kAEUpdateFocusPosition, 0);
}

TEST_F(BracketingTest, ConstraintsLimitTheCaptureAndAreRestored) {
    const uint64_t before = loop->engine->ModeRanges().maxTotalEIT;
    // A limit of 10 ms and a gain of 512, which is 2.0. Both are non-zero, so both sets of limits
    // are saved and lowered.
    loop->engine->SetBracketingConstraints(10, 512);
    EXPECT_LT(loop->engine->ModeRanges().maxTotalEIT, before);
    loop->engine->RestoreBracketingConstraints();
    EXPECT_EQ(loop->engine->ModeRanges().maxTotalEIT, before);
}

// A camera pair: the partner is twice as sensitive, so it needs half the exposure.
TEST_F(BracketingTest, ThePartnerOfAPairGetsItsExposureFromTheTwoSensitivities) {
    SensorConfigParams own{}, other{};
    own.nominalRatio = 1.0f;
    // The engine divides 0.5 by 1.0, so the partner starts from half the metered exposure; its
    // second bracket, one stop up, is back at the metered value.
    other.nominalRatio = 0.5f;
    p.mode = 5;
    p.count = 2;
    p.ev[0] = 0;
    p.ev[1] = 256;
    p.ev2[0] = 0;
    p.ev2[1] = 256;
    // As meta master the lists are not exchanged: ev belongs to brackets and ev2 to
    // bracketsSecondary.
    loop->meta.isMetaMaster = 1;
    const uint64_t metered = loop->engine->CurrentEIT();
    ASSERT_TRUE(loop->engine->GetMetaDataBracketing(metered, 0, 2, p, &r, nullptr, nullptr,
                                                    &loop->meta, &own, &other));
    for (int k = 0; k < 2; k++) {
        const EITUpdateParams& a = r.table.single.brackets[k];
        const EITUpdateParams& b = r.table.single.bracketsSecondary[k];
        const double step = k == 0 ? 1.0 : 2.0;
        EXPECT_NEAR(EitOf(a) / static_cast<double>(metered), step, 0.03 * step) << k;
        EXPECT_NEAR(EitOf(b) / static_cast<double>(metered), 0.5 * step, 0.03 * step) << k;
        // The engine stretches the first camera's frame to the longer of the two and leaves the
        // second as it is, hence no test for equality.
        EXPECT_GE(a.vFrameSize, b.vFrameSize);
    }
}

TEST_F(BracketingTest, AnRgbFrameGoesWithTheFixedInfraredFrame) {
    p.mode = 6;
    p.count = 2;
    p.ev[0] = -256;
    p.ev[1] = 0;
    p.projectorPattern[0] = 3;
    p.projectorPattern[1] = 5;
    const uint64_t metered = loop->engine->CurrentEIT();
    ASSERT_TRUE(loop->engine->GetMetaDataRGBIRBracketing(metered, 0, 2, p, &r, nullptr, nullptr,
                                                         &loop->meta));
    for (int k = 0; k < 2; k++) {
        const EITUpdateParams& ir = r.table.single.bracketsSecondary[k];
        // The same numbers are expected for both brackets although their EV differs, as the
        // infrared frame does not follow the metered exposure.
        EXPECT_EQ(ir.exposure, 476'280u);
        EXPECT_EQ(ir.vFrameSize, 348u);
        EXPECT_EQ(ir.updateFlags, 0x45E);
        EXPECT_EQ(ir.bracketIndex, k);
        // Exact, unlike the first test: in this mode the requested EV replaces the computed
        // difference.
        EXPECT_EQ(r.table.single.brackets[k].evDelta, p.ev[k]);
    }
    EXPECT_EQ(r.illumination.strobe.projectorPattern[1], static_cast<eStrobeType>(5));
    EXPECT_NEAR(EitOf(r.table.single.brackets[0]) / static_cast<double>(metered), 0.5, 0.015);

    // Any other mode leaves the tables empty.
    sAEMetaDataExt empty{};
    p.mode = 2;
    // The call still succeeds and reports its count, so the return value alone does not tell that
    // slots were filled. A fresh table is used because r already holds the brackets from above.
    ASSERT_TRUE(loop->engine->GetMetaDataRGBIRBracketing(metered, 0, 2, p, &empty, nullptr, nullptr,
                                                         &loop->meta));
    EXPECT_EQ(empty.bracketCount, 2);
    EXPECT_EQ(empty.table.single.bracketsSecondary[0].exposure, 0u);
}

TEST_F(BracketingTest, UnifiedBiasesHalveAndDoubleTheMeteredExposure) {
    sAEUnifiedBracketingParams u{};
    u.mode = 15;
    u.count = 3;
    const int16_t bias[3] = {-256, 0, 256};
    for (int k = 0; k < 3; k++) {
        // Neither 1 nor 3, so the target is the metered exposure scaled by the bias, with no gain
        // table and no target rule.
        u.targetType[k] = 4;  // EV steps.
        u.bias[k] = bias[k];
    }
    const uint64_t metered = loop->engine->CurrentEIT();
    ASSERT_TRUE(loop->engine->GetMetaDataUnifiedBracketing(metered, 0, 3, u, &r, nullptr, nullptr,
                                                           &loop->meta, nullptr, nullptr));
    const double expected[3] = {0.5, 1.0, 2.0};
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(EitOf(r.table.single.brackets[k]) / static_cast<double>(metered), expected[k],
                    0.02 * expected[k])
            << k;
    EXPECT_EQ(r.bracketingMode, eAEBracketingMode::Unified);
    EXPECT_EQ(r.sequenceAux, -1);
}

TEST_F(BracketingTest, TargetTablesInterpolateTheirGainsInLogarithms) {
    sExposureGainLUTEntry e[2] = {};
    e[0].exposureTicks = 1000;
    e[0].gain = 256;
    e[1].exposureTicks = 10000;
    e[1].gain = 1024;
    // Outside the table the nearest end gain applies: 500 * 256 / 256 is 500, and 20000 * 1024 /
    // 256 is 80000.
    EXPECT_EQ(CAEAFE::ubTargetEitInterpolate(500, e, 2), 500u);
    EXPECT_EQ(CAEAFE::ubTargetEitInterpolate(20000, e, 2), 80000u);
    // Halfway in log10 the gain is halfway too: the square root of 4.
    EXPECT_NEAR(static_cast<double>(CAEAFE::ubTargetEitInterpolate(3162, e, 2)), 2 * 3162.0, 2);
}

TEST_F(BracketingTest, AMultiChannelListSnapsExplicitExposuresToTheFlickerAndAlignsFrames) {
    sCIspCmdChChannelBracketingParams wide{}, ir{};
    wide.cameraType = 0;
    // 25 ms under 50 Hz mains: three periods of 10 ms would need a gain below 1, so two, the gain
    // making up the rest.
    wide.items[0] = {0, 0, 2, 0, 0, 0, 1.0f, 25000.0f, 1, {0, 0}};
    wide.items[1] = {0, 0, 2, 0, 0, 1, 1.0f, 5000.0f, 0, {0, 0}};
    ir.cameraType = kAEFixedInfraredKind;
    ir.items[0].projectorPattern = 3;
    ir.items[1].projectorPattern = 3;
    CAEAFE& e = *loop->engine;
    // Sets the flicker frequency that the snapping needs, in Hz with 16 fraction bits; the metered
    // exposure is read afterwards.
    e.Process(50 << 16, &loop->meta, {}, 0, true, true);
    ASSERT_EQ(e.FlickerFrequency(), 50u << 16);
    const uint64_t metered = e.CurrentEIT();
    ASSERT_TRUE(e.GetMetaDataMultiChUnifiedBracketing(2, 0, metered, 2, wide, &r, nullptr, nullptr,
                                                      &loop->meta, 0, nullptr));
    // The second call fills channel 1 of the same table and leaves the brackets of channel 0 in
    // place.
    ASSERT_TRUE(e.GetMetaDataMultiChUnifiedBracketing(2, 1, metered, 2, ir, &r, nullptr, nullptr,
                                                      &loop->meta, 0, nullptr));
    const sim::world::SensorTiming timing;
    const EITUpdateParams& a = r.table.multi.channels[0].brackets[0];
    EXPECT_NEAR(a.exposure * 1e6 / timing.pixelClock, 20000.0, 1.0);
    // Analog gain may stop at its ceiling with ispGain making up the rest, so the product is
    // checked: 25 ms over 20 ms is 1.25.
    EXPECT_NEAR((a.analogGain / 256.0) * (a.ispGain / 256.0), 1.25, 0.01);
    EXPECT_EQ(r.table.multi.channels[1].brackets[1].exposure, 476'280u);
    // Must follow the calls for both channels, since it compares their frame lengths bracket by
    // bracket.
    CAEAFE::MultiChBracketingSetFrameTime(&r);
    for (int k = 0; k < 2; k++)
        EXPECT_EQ(r.table.multi.channels[0].brackets[k].vFrameSize,
                  r.table.multi.channels[1].brackets[k].vFrameSize);
}

}  // namespace
