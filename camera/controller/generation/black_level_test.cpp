#include "camera/controller/generation/black_level.h"

#include <gtest/gtest.h>

#include <cmath>

// The focus path's inverse gain undoes the range gain that maps the codes between black and
// white onto the whole 16-bit scale: its product with that range expansion is one.
TEST(BlackLevel, TheFocusInverseGainTakesBackTheRangeAboveBlack) {
    struct Case {
        uint32_t black, white, bits;
    };
    for (const Case& c :
         {Case{16, 1023, 10}, Case{64, 4095, 12}, Case{0, 255, 8}, Case{4096, 65535, 16}}) {
        const double full = std::ldexp(1.0, 16);
        const double black16 = c.black * std::ldexp(1.0, 16 - c.bits);
        const double expected = 4096 * (full - black16) / full;
        EXPECT_NEAR(FocusInverseBlackGain(c.black, c.white, c.bits), expected, 1.5)
            << c.black << " at " << c.bits << " bits";
    }
    // 16 at 10 bits: the stage's gain is 2^32 / 64512 = 66576 (4161 in 1/4096), and 2^24 / 4161.
    EXPECT_EQ(FocusInverseBlackGain(16, 1023, 10), 4032);
}

TEST(BlackLevel, AWhiteLevelWidensByItsTopBitsAndNothingDividesByZero) {
    EXPECT_EQ(WhiteLevel16(1023, 10), 65535u);
    EXPECT_EQ(WhiteLevel16(512, 10), 0x8000u | 0x20u);
    EXPECT_EQ(WhiteLevel16(255, 8), 65535u);
    EXPECT_EQ(WhiteLevel16(1023, 7), 0u);
    // A black at or above white leaves no range; an unknown depth no gain.
    EXPECT_EQ(FocusInverseBlackGain(1023, 1000, 10), 0);
    EXPECT_EQ(FocusInverseBlackGain(16, 1023, 0), 0);
    EXPECT_EQ(FocusInverseBlackGain(16, 1023, 17), 0);
}
