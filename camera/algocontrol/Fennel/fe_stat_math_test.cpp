/*
 * Checks the statistics arithmetic against expected values reckoned in the tests, either in double
 * precision or as worked integers. Results that must match bit for bit are compared exactly, while
 * those whose rounding may differ get a tolerance, so a change of rounding inside a function can
 * fail one check and pass the next. The tests share no state and need no engine or fixture.
 */
#include "camera/algocontrol/Fennel/fe_stat_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace algocontrol::fennel;

TEST(FEStatMath, TheStatisticsGainSaturatesAndPassesTheExcessOn) {
    // 256/289 of 16 x the gain; a gain beyond 16 bits is held and its excess carried as a ratio.
    for (uint16_t gain : {256, 1000, 4000, 4625, 5000, 65535}) {
        const double g = std::floor(gain * 16.0 * 256.0 / 289.0 + 0.5);
        const sStatGain s = StatGain(gain);
        if (g < 65536) {
            EXPECT_NEAR(s.gain, g, 1) << gain;
            EXPECT_EQ(s.ratio, 256u) << gain;
        } else {
            EXPECT_EQ(s.gain, 65535u) << gain;
            EXPECT_NEAR(s.ratio, std::floor(g * 256 / 65535), 1) << gain;
        }
    }
    EXPECT_EQ(StatGain(5000).gain, 65535u);
    // 5000 scales to 70865, and 70865 x 256 / 65535 is 276.8, cut to 276.
    EXPECT_EQ(StatGain(5000).ratio, 276u);
}

TEST(FEStatMath, ColourStagesFollowTheFrameGains) {
    const auto d = StatCcmDiagonal({4096, 8192, 5000});
    EXPECT_EQ(d[0], std::lround(4096 * 289.0 / 256));
    EXPECT_EQ(d[1], std::lround(8192 * 289.0 / 256));
    EXPECT_EQ(d[2], std::lround(5000 * 289.0 / 256));

    // BT.601 rows: the columns sum to 0.299, 0.587 and 0.114 of the whole.
    const auto w = LumaAverageWeights({4899, 9617, 1868, -2765, -5427, 8192, 8192, -6860, -1332});
    // The sums are 10326, -2670 and 8728. With the negative one dropped the whole is 19054, which
    // gives weights 1109 and 938; both are cut, not rounded, so they add up to 2047 rather than
    // 2048.
    const double sums[3] = {4899 - 2765 + 8192, 9617 - 5427 - 6860, 1868 + 8192 - 1332};
    const double pos = sums[0] + sums[2];  // the middle column's sum is negative: 0
    EXPECT_EQ(w[0], static_cast<uint16_t>(sums[0] * 2048 / pos));
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], static_cast<uint16_t>(sums[2] * 2048 / pos));
    EXPECT_EQ(LumaAverageWeights({}), (std::array<uint16_t, 3>{}));

    // The column gains against a double reckoning, for plain and for saturating gains.
    const std::array<int16_t, 9> base = {9000, -2000, -600, -1500, 8000, -300, -200, -2500, 9500};
    struct {
        int32_t ccmGain;
        uint16_t scale, wbA, wbB;
        uint32_t ratio;
    } const gains[] = {{8192, 256, 16384, 16384, 256},
                       {8192, 256, 32768, 20000, 276},
                       {16384, 512, 65535, 65535, 1024}};
    for (const auto& c : gains) {
        // In the first row k is 8192 and all three gains come to 16384, which is 1, so the base
        // matrix comes back unchanged.
        const double k = c.ccmGain * c.scale / 256.0;
        double g[3] = {k * c.ratio * c.wbA / (256.0 * 8192), c.ratio * k / 128,
                       k * c.ratio * c.wbB / (256.0 * 8192)};
        // When the largest gain passes 0x1FFFC, one common factor in 1/256 steps brings all three
        // down, which keeps the balance between the columns. The last row peaks at 1048560, so the
        // factor is 31/256.
        const double largest = std::max({g[0], g[1], g[2]});
        if (largest > 0x1FFFC)
            for (double& v : g)
                v *= std::floor(0x1FFFC00 / largest) / 256;
        const auto m = StatCcm(base, c.ccmGain, c.scale, c.wbA, c.wbB, c.ratio);
        for (size_t i = 0; i < 9; i++) {
            // The matrix is row-major, so i % 3 picks the column's gain. The result is held to the
            // int16_t range.
            const double want = std::clamp(g[i % 3] * base[i] / 16384, -32768.0, 32767.0);
            EXPECT_NEAR(m[i], want, 2 + std::fabs(want) * 1e-4) << c.ratio << " " << i;
        }
    }

    const std::array<int16_t, 9> cscUnit = {256, 0, 0, 0, 256, 0, 0, 0, 256};
    const auto csc = StatCsc2(cscUnit, 8192, 256, 256);
    // The rounded 8192 x 289 / 256 is 9248, so a unit coefficient of 256 is expected as 289.
    const double q = std::floor(256.0 * std::floor(8192 * 289.0 / 256 + 0.5) / 8192);
    EXPECT_NEAR(csc[0], q, 1);
}

TEST(FEStatMath, TheLensShadingGridIsDecimatedWithTheStatistics) {
    const sStatLscGrid g = StatLscGrid(128, 96, 16, 8, 64, 64, 100, 40, 1, 1);
    // The divisor is the decimated cell plus one: 128 >> 1 gives 64, hence 65, and 96 gives 49.
    EXPECT_EQ(g.intervalX, static_cast<uint32_t>(std::floor(4294967296.0 / 65)));
    EXPECT_EQ(g.intervalY, static_cast<uint32_t>(std::floor(4294967296.0 / 49)));
    // ((100 + 16) >> 1) << 17 over 65, then a quarter, rounded.
    const uint32_t ox = (58u << 17) / 65;
    // Here ox is 116956, and the two halvings with rounding give 29239.
    EXPECT_EQ(g.offsetX, ((ox >> 1) + 1) >> 1);
    EXPECT_EQ(g.spacingX, 32);
}

TEST(FEStatMath, RegionsAndWindowsStayInsideTheDecimatedFrame) {
    const sBTRect crop{64, 32, 1920, 1080};
    const sStatRegion r = StatRegionOf({100, 40, 400, 300}, crop, 1, 1);
    // Positions are taken from the crop's origin before decimation: 100 - 64 is 36, halved to 18
    // and aligned down to 16.
    EXPECT_EQ(r.x0, (36 >> 1) & ~3);
    EXPECT_EQ(r.x1, (436 >> 1) & ~3);
    EXPECT_EQ(r.y1, (308 >> 1) & ~3);
    const sStatRegion past = StatRegionOf({0, 0, 4000, 4}, crop, 0, 0);
    EXPECT_EQ(past.x0, 0);
    EXPECT_EQ(past.x1, 1920) << "cut at the crop";
    // The region ends 28 lines above the crop's origin, so the lower bound decides.
    EXPECT_EQ(past.y1, 8) << "at least 8";

    const sBTRect w = ClampWindow({1918, 10, 100, 20}, 1920, 1080);
    // A start too near the edge moves back to 1916, which leaves 4 pixels of width; the window
    // below fits and keeps its start of 10, though that is no multiple of 4.
    EXPECT_EQ(w, (sBTRect{1916, 10, 4, 20}));
    EXPECT_EQ(ClampWindow({10, 10, 100, 20}, 1920, 1080), (sBTRect{10, 10, 100, 20}));

    // Ten 64-pixel blocks from 1400 would end at 2040: moved left to end at 1920.
    const sThumbnailArea a = ThumbnailArea({1400, 0, 2040, 480}, 640, 480, 64, 48, 1920, 1080);
    EXPECT_EQ(a.blockW, 64);
    EXPECT_EQ(a.x0, 1280);
    EXPECT_EQ(a.x1, 1920);
    EXPECT_EQ(a.blockH, 48);
    EXPECT_EQ(a.sizeWord, (48u * 10) | (10u * 64) << 16);
    const sThumbnailArea tiny = ThumbnailArea({0, 0, 8, 2}, 640, 480, 64, 48, 1920, 1080);
    EXPECT_EQ(tiny.blockW, 16) << "blocks are at least 16 by 2";
    EXPECT_EQ(tiny.blockH, 2);
}

}  // namespace
