/*
 * Checks the exposure arithmetic against worked numbers: queue placement, conversions of ticks and
 * frame lengths, and the split of a total gain. The two table tests loop over named cases and
 * print the name on a mismatch, while the others check single calls. Gains and rates are 8.8, so
 * 256 is 1.0x and 7680 is 30 frames a second.
 */
#include "camera/capture/exposure_plan.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitPlan, EveryKindLandsOnTheFrameThatTheMetadataDescribes) {
    struct Case {
        const char* what;
        sSplitDelays delays;
        size_t queued;
        sSplitPlan expected;
    };
    // Values follow the field order of the two structs. In the HDR row, delays of 1 and 1 + 1 make
    // a chain of 2, so exposure lands at 1, HDR at 0 and the unchanged gain on the last set. In
    // the illuminated row exposure becomes 1 + 2 = 3; three queued sets take off only 2, leaving
    // last at 1 and exposure at -2.
    const Case cases[] = {
        {"exposure 2, gain 1, empty queue", {2, 1, 0, false, true, true}, 0, {2, 0, 1, 0, 2, true}},
        {"the same behind two queued sets",
         {2, 1, 0, false, true, true},
         2,
         {0, -2, -1, -2, 0, true}},
        {"gain only", {2, 1, 0, false, false, true}, 0, {1, 1, 0, 1, 1, true}},
        {"exposure with an HDR delay", {1, 0, 1, false, true, false}, 0, {2, 1, 2, 0, 2, true}},
        {"illuminated behind three sets keeps parity",
         {1, 0, 0, true, true, false},
         3,
         {1, -2, 1, -2, 0, false}},
    };
    for (const auto& c : cases) {
        const auto plan = SplitPlanMake(c.delays, c.queued);
        // An empty plan has to end the test here, because the lines below dereference it.
        ASSERT_TRUE(plan) << c.what;
        EXPECT_EQ(plan->last, c.expected.last) << c.what;
        EXPECT_EQ(plan->exposure, c.expected.exposure) << c.what;
        EXPECT_EQ(plan->gain, c.expected.gain) << c.what;
        EXPECT_EQ(plan->hdr, c.expected.hdr) << c.what;
        EXPECT_EQ(plan->illumination, c.expected.illumination) << c.what;
        EXPECT_EQ(plan->phase, c.expected.phase) << c.what;
    }
    // Delays beyond the chain of five sets are refused instead of overrunning it.
    EXPECT_FALSE(SplitPlanMake({5, 0, 0, false, true, false}, 0));
    // The HDR delay adds to the exposure's, so 3 + 2 also reaches the limit of 5.
    EXPECT_FALSE(SplitPlanMake({3, 0, 2, false, true, false}, 0));
}

TEST(ManualExposure, TicksTotalsAndFrameLengthsUseWideArithmetic) {
    // 800 MHz for 33 ms needs more than 32 bits on the way.
    EXPECT_EQ(ExposureTicks(800000000, 33000), 26400000u);
    EXPECT_EQ(ExposureMicroseconds(800000000, 26400000), 33000u);
    EXPECT_EQ(ExposureMicroseconds(0, 1000), 0u);
    // 1000 ticks become 2000 at 2.0x and 3000 at 1.5x; the two unity gains change nothing.
    EXPECT_EQ(TotalExposure(1000, 512, 256, 384, 256), 3000u);

    const sExposureTiming timing{1632, 4400, 216000000, 7680, 7680};
    // Short exposure: the configuration's length; long: what it needs, cut at the slowest rate.
    EXPECT_EQ(ManualFrameLength(timing, 1000), 1632u);
    // The exposure needs 1700 lines, but 216 MHz at 30 frames a second and 4400 clocks a line
    // allows 1636.
    EXPECT_EQ(ManualFrameLength(timing, 4400u * 1700), 1636u);
    EXPECT_EQ(ManualFrameLength({1632, 0, 216000000, 7680, 7680}, 1000), std::nullopt);
    EXPECT_EQ(ManualFrameLength({1632, 4400, 216000000, 0, 7680}, 1000), std::nullopt);
}

TEST(ManualExposure, FrameRateChangeStretchesTheFrameAndRefusesRateZero) {
    const sExposureTiming timing{1632, 4400, 216000000, 3840, 7680};
    const auto half = FrameRateChangeMake(timing, 3840, 4400u * 1000);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->frameLength, 3264u);
    EXPECT_EQ(half->exposure, 4400u * 1000);
    // A rate faster than the configuration's keeps its length and cuts the exposure to fit.
    const auto fast = FrameRateChangeMake(timing, 15360, 4400u * 2000);
    ASSERT_TRUE(fast);
    // The rate asks for 816 lines and the configuration for 1632, but the applied exposure already
    // spans 2000, so that wins.
    EXPECT_EQ(fast->frameLength, 2000u);
    EXPECT_EQ(fast->exposure, 4400u * 1996);
    EXPECT_FALSE(FrameRateChangeMake(timing, 0, 1000));

    // One step above 7680, because 1636 lines is itself a length rounded down.
    EXPECT_EQ(FrameRateOf(216000000, 1636, 4400), 7681u);
    EXPECT_EQ(FrameRateOf(216000000, 0, 4400), 0u);
}

TEST(TransitionGain, TheTotalFillsAnalogueThenIspThenSensorDigitalGain) {
    struct Case {
        const char* what;
        uint16_t total;
        uint32_t maxAnalog, ispLimit;
        sTransitionGains expected;
    };
    const Case cases[] = {
        {"within the analogue range", 2048, 4096, 65536, {2048, 256, 256}},
        {"the rest in the ISP", 8192, 4096, 65536, {4096, 512, 256}},
        {"beyond the ISP limit", 16384, 2048, 1024, {2048, 1024, 512}},
        {"no known analogue maximum", 8192, 0, 1024, {8192, 256, 256}},
    };
    for (const auto& c : cases) {
        const sTransitionGains g = TransitionGainsMake(c.total, c.maxAnalog, c.ispLimit);
        EXPECT_EQ(g.analog, c.expected.analog) << c.what;
        EXPECT_EQ(g.digital, c.expected.digital) << c.what;
        EXPECT_EQ(g.sensorDigital, c.expected.sensorDigital) << c.what;
    }
}

}  // namespace
