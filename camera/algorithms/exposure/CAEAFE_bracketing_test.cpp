// Bracket tables of the exposure engine, from a metered exposure of the simulated scene.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

using algorithms::testing::ExposureLoop;

class BracketingTest : public ::testing::Test {
protected:
    void SetUp() override {
        algorithms::testing::FrameworkHeapInit();
        owned = std::make_unique<ExposureLoop>();
        loop = owned.get();
        loop->scene.lux = 400;
        loop->Run(40);
    }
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
        EXPECT_NEAR(EitOf(s) / static_cast<double>(metered), expected[k], 0.03 * expected[k]) << k;
        EXPECT_EQ(s.bracketIndex, k);
        EXPECT_EQ(s.isFirstBracket, k == 0);
        EXPECT_EQ(s.isLastBracket, k == 2);
        EXPECT_EQ(s.updateFlags, kAEUpdateAll);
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
    std::memcpy(p.ev, us, sizeof(us));
    p.gain[0] = 256;
    p.gain[1] = 512;
    loop->meta.ae.minVFrameSize = 1500;
    ASSERT_TRUE(loop->engine->GetMetaDataBracketing(loop->engine->CurrentEIT(), 0, 2, p, &r,
                                                    nullptr, nullptr, &loop->meta));
    const uint32_t clock = loop->sensor.timing().pixelClock;
    for (int k = 0; k < 2; k++) {
        const EITUpdateParams& s = r.table.single.brackets[k];
        EXPECT_EQ(s.exposure, static_cast<uint64_t>(clock) * us[k] / 1'000'000) << k;
        EXPECT_EQ(s.analogGain, p.gain[k]) << k;
        EXPECT_GE(s.vFrameSize, 1500u) << k;
    }
}

TEST_F(BracketingTest, ModesThatAreNotServedAreRefusedAndModeFourAddsNoSlots) {
    for (const uint32_t mode : {3u, 5u, 9u, 15u, 17u}) {
        p.mode = mode;
        p.count = 2;
        EXPECT_FALSE(CAEAFE::BracketingModeServed(p)) << mode;
        EXPECT_FALSE(loop->engine->GetMetaDataBracketing(loop->engine->CurrentEIT(), 0, 2, p, &r,
                                                         nullptr, nullptr, &loop->meta));
        EXPECT_EQ(r.bracketingActive, 0);
    }
    p.mode = 4;
    ASSERT_TRUE(loop->engine->GetMetaDataBracketing(loop->engine->CurrentEIT(), 0, 2, p, &r,
                                                    nullptr, nullptr, &loop->meta));
    EXPECT_EQ(r.bracketingActive, 1);
    EXPECT_EQ(r.table.single.brackets[0].exposure, 0u);
}

TEST_F(BracketingTest, FocusBracketsLengthenTheFramesTheLensMovesIn) {
    p.mode = 2;
    p.count = 3;
    p.focusPosition[0] = 0;
    p.focusPosition[1] = 40;
    p.focusPosition[2] = 0;
    ASSERT_TRUE(loop->engine->GetMetaDataBracketing(loop->engine->CurrentEIT(), 0, 3, p, &r,
                                                    nullptr, nullptr, &loop->meta));
    const uint32_t plain = r.table.single.brackets[2].vFrameSize;
    loop->engine->AdjustBracketingVsizeForFocus(0, 3, p, &r, &loop->meta);
    const EITUpdateParams* s = r.table.single.brackets;
    // The lens moves after frame 0 and after frame 1; the last, back at 0, is not lengthened.
    EXPECT_GT(s[0].vFrameSize, plain);
    EXPECT_GT(s[1].vFrameSize, plain);
    EXPECT_EQ(s[2].vFrameSize, plain);
    EXPECT_EQ(s[0].updateFlags & kAEUpdateFocusPosition, 0);
    EXPECT_NE(s[1].updateFlags & kAEUpdateFocusPosition, 0);
    EXPECT_NE(s[2].updateFlags & kAEUpdateFocusPosition, 0);
}

TEST_F(BracketingTest, ConstraintsLimitTheCaptureAndAreRestored) {
    const uint64_t before = loop->engine->ModeRanges().maxTotalEIT;
    loop->engine->SetBracketingConstraints(10, 512);
    EXPECT_LT(loop->engine->ModeRanges().maxTotalEIT, before);
    loop->engine->RestoreBracketingConstraints();
    EXPECT_EQ(loop->engine->ModeRanges().maxTotalEIT, before);
}

}  // namespace
