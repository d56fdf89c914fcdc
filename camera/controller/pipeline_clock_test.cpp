/*
 * Checks the level, frequency and dithering chosen for made-up channels. HdStream loads the back
 * end, while FrontEndTotal bypasses it to put an exact figure into the total, so that the expected
 * values follow from the margins alone.
 */
#include "camera/controller/pipeline_clock.h"

#include <gtest/gtest.h>

namespace {

sClockChannel HdStream(uint32_t fps) {
    sClockChannel c;
    c.started = true;
    c.maxFrameRate = fps << 8;
    c.rawWidth = c.captureWidth = c.scalerWidth = 1920;
    c.rawHeight = c.captureHeight = c.scalerHeight = 1080;
    c.streamingMode = 3;
    return c;
}

TEST(PipelineClock, OneHdStreamNeedsTheLowestLevel) {
    // 1920 x 1080 x 30 pixels a second, times 1.4045; with 5 % on top this is 91.7 MHz, well
    // within level 0.
    EXPECT_EQ(BackEndClockNeed(62'208'000), 87'371'136u);
    const sClockChannel c[] = {HdStream(30)};
    const sPipelineClock clock = PipelineClock(c, 0);
    ASSERT_TRUE(clock.request);
    EXPECT_EQ(clock.level, 0);
    EXPECT_EQ(clock.frequency, 300'000'000u);
    EXPECT_FALSE(clock.dithering);
    EXPECT_EQ(clock.megahertz, 0u);
}

// Front-end rates chosen so that the total is exactly `total`: a raw rate R = L / 2 above the
// back-end need goes to the front-end sum as it stands.
sClockChannel FrontEndTotal(uint64_t total, uint32_t fps = 25) {
    // The capture and scaler sizes stay 0, so the back-end need is 0 and any raw rate goes to the
    // front end. The total must double to a multiple of fps, or the division loses part of it.
    sClockChannel c;
    c.started = true;
    c.maxFrameRate = fps << 8;
    c.streamingMode = 3;
    c.rawWidth = static_cast<uint32_t>(total * 2 / fps);
    c.rawHeight = 1;
    return c;
}

TEST(PipelineClock, LevelsAndDitheringFollowTheTotal) {
    struct {
        uint64_t total;
        uint32_t fps;
        int level;
        uint32_t frequency;
        uint32_t megahertz;
    } cases[] = {
        {280'000'000, 25, 0, 300'000'000, 0},   {300'000'000, 25, 1, 360'000'000, 360},
        {350'000'000, 25, 1, 420'000'000, 0},   // above the level's dithering ceiling
        {300'000'000, 120, 1, 360'000'000, 0},  // a fast channel never dithers
        {420'000'000, 25, 2, 504'000'000, 504}, {600'000'000, 25, 2, 533'000'000, 0},
    };
    // With 5 % added, 280 MHz is 294 and stays at level 0, while 300 becomes 315 and moves up to
    // level 1, where 20 % fits. 600 exceeds even the top level and is capped.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.total);
        const sClockChannel c[] = {FrontEndTotal(k.total, k.fps)};
        const sPipelineClock clock = PipelineClock(c, 0);
        EXPECT_EQ(clock.level, k.level);
        EXPECT_EQ(clock.frequency, k.frequency);
        EXPECT_EQ(clock.megahertz, k.megahertz);
    }
}

TEST(PipelineClock, SifrRateCountsOnlyWhenRatesDiffer) {
    sClockChannel a = FrontEndTotal(100'000'000), b = FrontEndTotal(100'000'000);
    a.sifrRate = true;
    a.sifrWidth = 1000;
    a.sifrHeight = 4000;  // Q = 6 x 1000 x 1000 x 25 = 150 MHz
    const sClockChannel same[] = {a, b};
    // Both run at 25 frames, so only 200 MHz count; with the SIFR rate added, the result would be
    // 420 MHz.
    EXPECT_EQ(PipelineClock(same, 0).frequency, 300'000'000u);
    b = FrontEndTotal(100'000'000, 50);
    const sClockChannel differ[] = {a, b};  // 350 MHz in all
    EXPECT_EQ(PipelineClock(differ, 0).frequency, 420'000'000u);
}

TEST(PipelineClock, NothingStartedAsksNothing) {
    sClockChannel c = HdStream(30);
    // The sizes and rate stay set, so only the flag can keep the total at 0.
    c.started = false;
    const sClockChannel cs[] = {c};
    EXPECT_FALSE(PipelineClock(cs, 0).request);
}

}  // namespace
