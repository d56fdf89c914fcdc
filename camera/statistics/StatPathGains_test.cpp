/*
 * Checks the statistics path's gain computations against numbers worked out by hand. Each test
 * calls one function with plain values and compares its integer results exactly, so a change in
 * rounding or in the order of shifts shows up here.
 */
#include "camera/statistics/StatPathGains.h"

#include <gtest/gtest.h>

namespace {

using namespace festat;

TEST(StatPathGains, InverseBlackLevelGainCarriesItsOverflowOn) {
    // s = 16 g x 0.8858132 + 0.5, truncated.
    EXPECT_EQ(IBLCGainCompute(256).gain, 3628u);
    EXPECT_EQ(IBLCGainCompute(256).overflow, 256u);
    EXPECT_EQ(IBLCGainCompute(4623).gain, 65522u);
    const sIBLCGain over = IBLCGainCompute(4939);  // s = 70000
    // The gain stops at the 16-bit limit. What it cannot carry, 70000 / 65535 or about 1.068,
    // comes back as 273 in 8.8.
    EXPECT_EQ(over.gain, 65535u);
    EXPECT_EQ(over.overflow, 273u);
}

TEST(StatPathGains, LumaWeightsFromTheMatrixColumns) {
    struct Case {
        int16_t matrix[9];
        uint16_t weights[3];
    };
    // The columns of the first matrix sum to 4096, 8192 and -100. The last counts as 0, so the
    // first weight is 4096 x 2048 / 12288 = 682, truncated.
    const Case cases[] = {
        {{4096, 4096, -50, 0, 4096, 0, 0, 0, -50}, {682, 1365, 0}},
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {682, 682, 682}},
        {{-1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint16_t w[3];
        LTMLumaWeights(c.matrix, w);
        EXPECT_EQ(w[0], c.weights[0]);
        EXPECT_EQ(w[1], c.weights[1]);
        EXPECT_EQ(w[2], c.weights[2]);
    }
}

TEST(StatPathGains, MatrixColumnsTakeTheGainsAndStayInRange) {
    const int16_t identity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    int16_t out[9];
    // Base 1.0 (256 x 256 >> 8 = 256), red and blue 2.0 and 1.5 on 8192.
    StatCCMCompute({.base = 256, .multiplier = 256, .red = 16384, .blue = 12288}, 256, identity,
                   out);
    EXPECT_EQ(out[0], 4096 * 512 >> 14);
    EXPECT_EQ(out[4], 4096 * 512 >> 14);
    EXPECT_EQ(out[8], 4096 * 384 >> 14);
    EXPECT_EQ(out[1], 0);

    // Gains beyond the stage's range are scaled down together, keeping their ratios: red
    // 16384 x 65535 >> 13 = 131070 becomes 131070 x 255 >> 8.
    StatCCMCompute({.base = 16384, .multiplier = 256, .red = 65535, .blue = 32768}, 256, identity,
                   out);
    // The shared factor of 255/256 gives 32639, 8160 and 16320, still close to 4:1:2.
    EXPECT_EQ(out[0], 4096 * (131070 * 255 >> 8) >> 14);
    EXPECT_EQ(out[4], 4096 * (32768 * 255 >> 8) >> 14);
    EXPECT_EQ(out[8], 4096 * (65536 * 255 >> 8) >> 14);
}

}  // namespace
