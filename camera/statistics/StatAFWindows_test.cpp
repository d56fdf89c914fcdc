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

TEST(StatAFWindows, AWindowReadFromTheBlockIsInInputPixelsAtTheCropsOrigin) {
    const sStatInput in{{1000, 500, 2000, 1500}, 4000, 3000, kHalf, kHalf};
    EXPECT_EQ(WindowReadBack(in, {12, 4, 52, 52}), (sBTRect{1024, 508, 104, 104}));
    const sStatInput none{{}, 4000, 3000, 0, 0};
    EXPECT_EQ(WindowReadBack(none, {12, 4, 52, 52}), (sBTRect{0, 0, 0, 0})) << "no scale, no size";
}

}  // namespace
}  // namespace festat
