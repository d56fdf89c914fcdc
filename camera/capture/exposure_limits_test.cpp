/*
 * Checks the gain and time limits against worked numbers, mostly as tables of cases run through
 * one call. Two small callbacks stand in for a sensor's rounding, one for gain steps and one for
 * shutter steps. Expected values are exact because the functions under test use fixed truncation
 * and rounding, so a change in the order of their steps shows up here.
 */
#include "camera/capture/exposure_limits.h"

#include <gtest/gtest.h>

namespace {

// A sensor whose analogue gain comes in steps of 1/16.
uint16_t Sixteenths(void*, uint16_t gain) {
    // 1000 / 16 is 62 in whole steps, so 1000 becomes 992.
    return static_cast<uint16_t>(gain / 16 * 16);
}

TEST(GainDistribution, SpreadsTheGainOverItsThreeStagesWithinTheirLimits) {
    struct Case {
        const char* what;
        sGainTriple request;
        sGainLimits limits;
        sGainTriple expected;
    };
    // Gains are listed analogue, ISP, sensor; limits are analogue maximum, cap factor, ISP limit,
    // ISP floor. Cases that leave out the cap rule get AnyPositive from the member's default. In
    // the second case the ISP would need 512 but must stay below 384, so it takes 383 and the
    // sensor gets 512 / 383 as 342.
    const Case cases[] = {
        {"beyond the analogue cap: the ISP takes the rest",
         {8192, 256, 256},
         {4096, 0, 65536, 0},
         {4096, 512, 256}},
        {"and beyond the ISP limit: the sensor's digital gain",
         {8192, 256, 256},
         {4096, 0, 384, 0},
         {4096, 383, 342}},
        {"gains below unity count as unity", {0, 255, 100}, {4096, 0, 65536, 0}, {256, 256, 256}},
        {"a cap factor of 0.5 leaves unity",
         {1024, 256, 256},
         {4096, 0.5f, 65536, 0},
         {256, 1024, 256}},
        {"a cap factor lowers the cap", {4096, 256, 256}, {4096, 8.0f, 65536, 0}, {2048, 512, 256}},
        {"an ISP floor takes from the analogue gain",
         {2048, 256, 256},
         {4096, 0, 65536, 512},
         {1024, 512, 256}},
        {"a floor above the whole gain leaves the analogue gain at unity",
         {512, 256, 256},
         {4096, 0, 65536, 1024},
         {256, 512, 256}},
        {"above unity only: a factor of 0.5 leaves the sensor's maximum",
         {1024, 256, 256},
         {4096, 0.5f, 65536, 0, eGainCapRule::AboveUnity},
         {1024, 256, 256}},
        {"above unity only: a factor above 1.0 lowers the cap",
         {4096, 256, 256},
         {4096, 8.0f, 65536, 0, eGainCapRule::AboveUnity},
         {2048, 512, 256}},
        {"a factor past any gain leaves the sensor's maximum",
         {8192, 256, 256},
         {4096, 1e20f, 65536, 0},
         {4096, 512, 256}},
        {"above unity only, likewise",
         {8192, 256, 256},
         {4096, 1e20f, 65536, 0, eGainCapRule::AboveUnity},
         {4096, 512, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null quantiser means the analogue gain is applied as computed, so only the limits
        // shape these results.
        const sGainTriple got = GainDistribute(c.request, c.limits, nullptr, nullptr);
        EXPECT_EQ(got.analogue, c.expected.analogue);
        EXPECT_EQ(got.ispDigital, c.expected.ispDigital);
        EXPECT_EQ(got.sensorDigital, c.expected.sensorDigital);
    }
}

TEST(GainDistribution, TheSensorsRoundingOfTheAnalogueGainMovesToTheIsp) {
    const sGainTriple got =
        GainDistribute({1000, 256, 256}, {4096, 0, 65536, 0}, &Sixteenths, nullptr);
    EXPECT_EQ(got.analogue, 992);
    // The ratio is 258, and 992 * 258 / 256 = 999.75, which is inside the tolerance below.
    EXPECT_EQ(got.ispDigital, GainRatio(1000, 992));
    // The product is kept to within the rounding of one step.
    EXPECT_NEAR(got.analogue * got.ispDigital / 256.0, 1000.0, 1.0);
}

uint32_t FourLines(void*, uint32_t time) {
    // Steps are four lines of 100 clocks, so 50,350 falls to 125 steps, or 50,000.
    return time / (4 * 100) * (4 * 100);
}

TEST(IntegrationLimits, TimesFitTheFrameTheShutterAndTheMinimum) {
    // Line length 100, margin 8, minimum 300. The minimum is deliberately no multiple of the
    // 400-clock step: a result of 300 shows that it is applied after the snap.
    const sIntegrationLimits limits{100, 8, 300};
    struct Case {
        uint32_t time, frameLength, expected;
    };
    const Case cases[] = {
        {50'000, 1000, 50'000},   // on a step already
        {50'350, 1000, 50'000},   // snapped down
        {500'000, 1000, 99'200},  // (1000 - 8) lines, snapped
        {10, 1000, 300},          // raised to the minimum
        {10'000, 4, 300},         // a frame shorter than its margin
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntegrationLimit(c.time, c.frameLength, limits, &FourLines, nullptr), c.expected)
            << c.time << " in " << c.frameLength;
}

TEST(IntegrationLimits, CompensationKeepsTheExposureAndStaysWithinItsRange) {
    EXPECT_EQ(CompensatedGain(200, 256, 100), 512);
    // Uncapped, the gain would be 1,000,000 * 4096 / 100 = 40,960,000, far above either ceiling.
    EXPECT_EQ(CompensatedGain(1'000'000, 4096, 100), 61440) << "at most 240.0";
    EXPECT_EQ(CompensatedGain(1'000'000, 4096, 100, 65535), 65535) << "or the ceiling given";
    // The exact answer is 128, raised to unity, so here the exposure is not kept.
    EXPECT_EQ(CompensatedGain(50, 256, 100), 256) << "at least 1.0";
    // An applied time of 0 cannot be compensated and returns unity, not the gain passed in.
    EXPECT_EQ(CompensatedGain(100, 512, 0), 256);
}

TEST(VBlankMargin, TheTimeLeftBeforeTheLatchLine) {
    // (1000 - 8 - 2) lines of 10 microseconds make 9900.
    EXPECT_EQ(VBlankMargin(10.0f, 1000, 8, 0), 9900u);
    EXPECT_EQ(VBlankMargin(10.0f, 1000, 8, 9000), 900u);
    EXPECT_EQ(VBlankMargin(10.0f, 1000, 8, 20000), 0u) << "late: no margin";
    // The latch line lies beyond the frame: 5 - 8 - 2 is -5 lines, which must give 0 and not a
    // wrapped unsigned value.
    EXPECT_EQ(VBlankMargin(10.0f, 5, 8, 0), 0u);
}

TEST(VBlankMargin, AFrameWithoutASecondReadOutReadsHalfItsHeight) {
    const struct {
        uint32_t frameLength, height, skipRatio, lines;
    } cases[] = {
        // Half the height read without a second exposure, all of it with a skip ratio, and
        // nothing left of a frame no longer than its read-out.
        {3000, 2000, 0, 2000}, {3000, 2000, 1, 1000}, {3000, 2000, 4, 1000},
        {1500, 2000, 1, 0},    {900, 2000, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinesAfterReadout(c.frameLength, c.height, c.skipRatio), c.lines)
            << c.frameLength << " " << c.height << " " << c.skipRatio;
}

}  // namespace
