// The focus windows' placement on the statistics input and their read-back.

#include "camera/statistics/StatAFWindows.h"

#include <gtest/gtest.h>

namespace festat {
namespace {

constexpr uint32_t kHalf = 0x8000, kOne = 0x10000;

TEST(StatAFWindows, AWindowKeepsClearOfTheBlocksMargins) {
    struct Case {
        const char* what;
        sStatInput in;
        sBTRect asked;
        sAFWindowCorners expected;
    };
    const Case cases[] = {
        // Half scale: the window starts 12 across and 4 down, its size rounded up to 4.
        {"top left at half scale",
         {{}, 4000, 3000, kHalf, kHalf},
         {0, 0, 100, 100},
         {12, 4, 64, 56}},
        // At the bottom of 3000 lines the window is cut to what is left of the input, then pulled
        // up to end 58 lines above the bottom.
        {"bottom edge", {{}, 4000, 3000, kOne, kOne}, {0, 2990, 100, 100}, {12, 2936, 112, 2940}},
        // A crop of the input: the window is taken relative to it.
        {"in the crop",
         {{1000, 500, 2000, 1500}, 4000, 3000, kOne, kOne},
         {900, 400, 500, 300},
         {12, 4, 412, 204}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sAFWindowCorners got = AFWindowPlace(c.in, c.asked);
        EXPECT_EQ(got.x0, c.expected.x0);
        EXPECT_EQ(got.y0, c.expected.y0);
        EXPECT_EQ(got.x1, c.expected.x1);
        EXPECT_EQ(got.y1, c.expected.y1);
    }
}

// The white balance's face window: the face's size scaled about its centre and kept within the
// output; a coordinate beyond the picture gives none.
TEST(StatAFWindows, TheFaceWindowIsTheScaledFaceWithinTheOutput) {
    struct Case {
        const char* what;
        sFloatRect face;
        uint16_t scale;
        bool taken;
        sBTRect expected;
    };
    const Case cases[] = {
        {"at 1.0", {0.25f, 0.5f, 0.2f, 0.2f}, 4096, true, {500, 500, 400, 200}},
        // Twice the size: 800 x 400 about the same centre.
        {"twice", {0.25f, 0.5f, 0.2f, 0.2f}, 8192, true, {300, 400, 800, 400}},
        {"cut at the corner", {0.9f, 0.9f, 0.2f, 0.2f}, 4096, true, {1800, 900, 200, 100}},
        {"moved to the origin", {0.0f, 0.0f, 0.2f, 0.2f}, 8192, true, {0, 0, 800, 400}},
        {"beyond the picture", {0.25f, 1.5f, 0.2f, 0.2f}, 4096, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sBTRect got{};
        ASSERT_EQ(AWBFaceRect(c.face, 2000, 1000, c.scale, &got), c.taken);
        if (c.taken)
            EXPECT_EQ(got, c.expected);
    }
}

// A white-balance window: its start down to 4, its size up to 4, kept within the input, and no
// taller than nine tenths of a crop.
TEST(StatAFWindows, AWhiteBalanceWindowKeepsWithinTheInput) {
    struct Case {
        const char* what;
        sStatInput in;
        sBTRect asked;
        bool taken;
        sAFWindowCorners expected;
    };
    const Case cases[] = {
        {"at half scale",
         {{}, 4000, 3000, kHalf, kHalf},
         {101, 203, 100, 100},
         true,
         {48, 100, 100, 152}},
        {"past the corner",
         {{}, 4000, 3000, kOne, kOne},
         {3950, 2990, 100, 100},
         true,
         {3948, 2988, 4000, 3000}},
        {"no taller than nine tenths of the crop",
         {{0, 0, 2000, 1000}, 4000, 3000, kOne, kOne},
         {0, 0, 100, 1000},
         true,
         {0, 0, 100, 900}},
        {"nothing across", {{}, 4000, 3000, kOne, kOne}, {100, 100, 0, 100}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sAFWindowCorners got{};
        ASSERT_EQ(AWBWindowPlace(c.in, c.asked, &got), c.taken);
        if (!c.taken)
            continue;
        EXPECT_EQ(got.x0, c.expected.x0);
        EXPECT_EQ(got.y0, c.expected.y0);
        EXPECT_EQ(got.x1, c.expected.x1);
        EXPECT_EQ(got.y1, c.expected.y1);
    }
}

TEST(StatAFWindows, AWindowReadFromTheBlockIsInInputPixelsAtTheCropsOrigin) {
    const sStatInput in{{1000, 500, 2000, 1500}, 4000, 3000, kHalf, kHalf};
    EXPECT_EQ(WindowReadBack(in, {12, 4, 52, 52}), (sBTRect{1024, 508, 104, 104}));
    const sStatInput none{{}, 4000, 3000, 0, 0};
    EXPECT_EQ(WindowReadBack(none, {12, 4, 52, 52}), (sBTRect{0, 0, 0, 0})) << "no scale, no size";
}

}  // namespace
}  // namespace festat
