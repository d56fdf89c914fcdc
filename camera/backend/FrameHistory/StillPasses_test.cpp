/*
 * Checks the pass rules as plain arithmetic, with no filter or frame behind them. A table of
 * inputs runs through StillPassesFor, and two further tests cover the multi-pass descriptors and
 * the bracket tuning, whose calls build on the state that earlier calls left in the buffer.
 */
#include "camera/backend/FrameHistory/StillPasses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Fields that a case does not name in its input are zero or false, so each case lists only what
// matters to it; the story is printed when the case fails.
struct sCase {
    const char* story;
    sStillPassInput in;
    std::vector<sStillPass> passes;
};

// Matches none of the bracketing modes that the rules test for. Leaving the mode out would give 0,
// which matches none either.
constexpr uint8_t kNone = 0xFF;

// The descriptors a frame chosen for a still goes out with, by the frame's flags, its bracketing
// and the channel's capture mode.
TEST(StillPasses, DescriptorsByFrameAndCaptureMode) {
    const sCase cases[] = {
        {"a history frame, single pass", {.bracketingMode = kNone}, {{0x1, 0, false}}},
        {"capture mode 1 marks the pass type and the mode",
         {.bracketingMode = kNone, .captureMode = 1},
         {{0x11001, 0, false}}},
        {"a bracket under negative bias",
         {.bracketingMode = 6, .exposureBiasNegative = true},
         {{0x3001, 0, false}}},
        {"a vision frame is no bracket",
         {.bracketingMode = 1, .exposureBiasNegative = true, .analysisStream = true},
         {{0x1, 0, false}}},
        {"dual exposure in bracketing mode 8",
         {.bracketingMode = 8, .dualExposureMarker = 2},
         {{0x42001, 0, false}}},
        {"SIFR asked for on a frame with SIFR",
         {.bracketingMode = kNone, .sifrEnabled = true, .frameType = 1},
         {{0x3001, 1, false}}},
        {"SIFR asked for without SIFR keeps the pass type",
         {.bracketingMode = kNone, .frameType = 1},
         {{0x1, 1, false}}},
        {"both: the main frame kept in the ring, then the SIFR frame",
         {.bracketingMode = kNone, .sifrEnabled = true, .frameType = 2},
         {{0x1, 0, true}, {0x3001, 1, false}}},
        {"both without SIFR: the second has no pass type",
         {.bracketingMode = kNone, .frameType = 2},
         {{0x1, 0, true}, {0x0001, 1, false}}},
        {"an enqueued still on the alternate pass",
         {.still = true, .enqueue = true, .bracketingMode = kNone, .captureAltPass = true},
         {{0x2001, 0, false}}},
        {"capture kind 2 with enqueue goes out again with new host metadata",
         {.still = true,
          .enqueue = true,
          .captureKind = 2,
          .bracketingMode = kNone,
          .captureMode = 1,
          .captureAltPass = true},
         {{0x12001, 0, false}, {0x30001, 0, false}}},
        {"capture kind 2 without enqueue goes out once",
         {.still = true, .captureKind = 2, .bracketingMode = kNone},
         {{0x1, 0, false}}},
        {"capture kind 1 goes out twice",
         {.still = true, .captureKind = 1, .bracketingMode = 6, .exposureBiasNegative = true},
         {{0x3001, 0, false}, {0x20001, 0, false}}},
    };
    // Comparing whole vectors checks the number of passes and their order as well as their fields.
    for (const sCase& c : cases) {
        const sStillPasses out = StillPassesFor(c.in);
        EXPECT_EQ(std::vector<sStillPass>(out.pass, out.pass + out.count), c.passes) << c.story;
    }
    // These two go by position in the table: 10 is kind 2 with enqueue and 12 is kind 1. A case
    // inserted before them shifts both numbers.
    EXPECT_TRUE(StillPassesFor(cases[10].in).markRoute);
    EXPECT_FALSE(StillPassesFor(cases[12].in).markRoute);
}

TEST(StillPasses, MultiPassDescriptorsCountTheirPasses) {
    // Count 2 in the low four bits, index 0 above it, then 0x1000 for mode 1 and 0x100 for the
    // first pass. The next pass trades the 0x100 for index 1, which is 0x10.
    EXPECT_EQ(MultiPassDescriptor(2, 0, 1), 0x1102u);
    EXPECT_EQ(MultiPassDescriptor(2, 1, 1), 0x1012u);
    EXPECT_EQ(MultiPassDescriptor(1, 0, 0), 0x0001u);
}

// A tuning of two brackets: the first asks for the optioned pass, the second for the bracketed
// one, and the sequence uses the tuning up.
TEST(StillPasses, BracketTuningGivesEachBracketItsPassTypeOnce) {
    uint8_t tuning[kBracketingTuningBytes] = {};
    tuning[0] = 2;
    uint8_t* first = tuning + kBracketingTuningEntryAt;
    uint8_t* second = first + kBracketingTuningEntryBytes;
    first[40] = 1;
    first[41] = 1;
    const uint32_t nonzero = 7;
    // Any nonzero first word will do, as its value is not used further.
    std::memcpy(second, &nonzero, sizeof nonzero);
    bool beyond = true;
    EXPECT_EQ(BracketPassType(tuning, 0, false, 0x1, &beyond), 0x4001u);
    EXPECT_FALSE(beyond);
    // Only a negative bias takes the entry's first word.
    EXPECT_EQ(BracketPassType(tuning, 1, false, 0x1, &beyond), 0x1u);
    // The call before this one used index 1 of 2, the last, and so cleared the count; it has to be
    // set again for the next check.
    tuning[0] = 2;
    EXPECT_EQ(BracketPassType(tuning, 1, true, 0x1, &beyond), 0x3001u);
    EXPECT_EQ(tuning[0], 0) << "the last bracket used the tuning up";
    // With the count at 0 even index 0 is beyond, and the descriptor comes back unchanged.
    EXPECT_EQ(BracketPassType(tuning, 0, true, 0x1, &beyond), 0x1u);
    EXPECT_TRUE(beyond);
}

}  // namespace
