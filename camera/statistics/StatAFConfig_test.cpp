/*
 * Checks that BandFor picks a band by inclusive gain limits and returns the caller's fallback for
 * a gain outside them.
 */
#include "camera/statistics/StatAFConfig.h"

#include <gtest/gtest.h>

TEST(AFStatsBands, TheFramesGainChoosesTheBandAndNoBandFallsBackToTheFirst) {
    sAfBandPassBand bands[sAfStatsConfig::kBandCount] = {};
    const uint32_t edges[][2] = {{0, 511},     {512, 1023},   {1024, 2047},   {2048, 4095},
                                 {4096, 8191}, {8192, 16383}, {16384, 32767}, {32768, 65535}};
    for (size_t k = 0; k < sAfStatsConfig::kBandCount; k++) {
        bands[k].gainLow = edges[k][0];
        bands[k].gainHigh = edges[k][1];
    }
    EXPECT_EQ(festat::BandFor(bands, 256, 0), 0);
    EXPECT_EQ(festat::BandFor(bands, 1024, 0), 2);
    EXPECT_EQ(festat::BandFor(bands, 40000, 0), 7);
    // The last range now ends one below the gain of 40000, so no band matches.
    bands[7].gainHigh = 39999;
    EXPECT_EQ(festat::BandFor(bands, 40000, 0), 0) << "outside every range";
}
