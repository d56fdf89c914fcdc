/*
 * Checks the generated tables for their fixed rows and for the shape between them. The square-root
 * curve is compared with a floating-point calculation, which does not share the integer root used
 * to build it. The others are tested by properties: rising or falling order, closeness to a
 * straight line, and a constant sum of scaler taps.
 */
#include "camera/algocontrol/Fennel/data/default_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace algocontrol::fennel;

// Equal neighbours pass, so a flat stretch counts as rising.
template <typename T, size_t N>
bool Rising(const std::array<T, N>& a) {
    for (size_t i = 1; i < N; i++)
        if (a[i] < a[i - 1])
            return false;
    return true;
}

TEST(DefaultTables, HoldTheKnownRowsAndRiseBetweenThem) {
    const uint32_t outHead[] = {0, 1152, 2304, 3456, 4608, 5767};
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(kDefaultOutputCurve[i], outHead[i]) << i;
    EXPECT_EQ(kDefaultOutputCurve[254], 65281u);
    EXPECT_EQ(kDefaultOutputCurve[256], 65535u);
    EXPECT_TRUE(Rising(kDefaultOutputCurve));

    const uint32_t toneHead[] = {0, 57, 114, 171, 228};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(kDefaultToneCurve[i], toneHead[i]) << i;
    EXPECT_EQ(kDefaultToneCurve[255], 65018u);
    EXPECT_EQ(kDefaultToneCurve[256], 65536u);
    EXPECT_TRUE(Rising(kDefaultToneCurve));

    const uint32_t recip[] = {32768, 18725, 13107, 10082, 8192};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(kDefaultReciprocals[i], recip[i]) << i;
    EXPECT_EQ(kDefaultReciprocals[34], 2048u);
    // Less or equal, because the last entries all sit on the floor of 2048.
    for (size_t i = 1; i < kReciprocalEntries; i++)
        EXPECT_LE(kDefaultReciprocals[i], kDefaultReciprocals[i - 1]) << i;
}

TEST(DefaultTables, TheSquareRootCurveIsRoundedFromDoublePrecision) {
    for (size_t i = 0; i < kCurveEntries; i++)
        EXPECT_EQ(kSqrtToneCurve[i], std::lround(65535.0 * std::sqrt(i / 256.0))) << i;
}

TEST(DefaultTables, TheLinearisationStaysNearTheIdentity) {
    EXPECT_EQ(kSlinNearIdentity[4], 1012u);
    EXPECT_EQ(kSlinNearIdentity[16], 4067u);
    EXPECT_EQ(kSlinNearIdentity[192], 49156u);
    EXPECT_EQ(kSlinNearIdentity[256], 65535u);
    for (size_t i = 0; i < kCurveEntries; i++) {
        // The line is capped because 256 x 256 is 65536, one more than the table's last entry.
        const double linear = std::min(256.0 * i, 65535.0);
        // The tolerance is tight: entry 16 holds 4067 where the line has 4096, a distance of 29.
        EXPECT_NEAR(kSlinNearIdentity[i], linear, 30) << i;
    }
    EXPECT_TRUE(Rising(kSlinNearIdentity));
}

TEST(DefaultTables, TheLatticeIsTheIdentityAndTheScalerHasUnityGain) {
    const uint16_t nodes[] = {0, 8192, 16384, 24576, 32767, 40959, 49151, 57343, 65535, 65535};
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(LatticeNodeValue(i), nodes[i]) << i;
    // Node (r, g, b) = (3, 9, 16): each component follows its own axis only.
    const size_t at = (3 * 17 + 9) * 17 + 16;
    EXPECT_EQ(kDefaultColourLattice[0][at], 24576);
    EXPECT_EQ(kDefaultColourLattice[1][at], 65535);
    EXPECT_EQ(kDefaultColourLattice[2][at], 65535);
    // Nodes 9 and 16 both hold 65535, so the checks above cannot tell green's axis from blue's.
    // With b = 2 the expected value differs from that of g = 9, and a swap would show.
    EXPECT_EQ(kDefaultColourLattice[2][(3 * 17 + 9) * 17 + 2], 16384);

    for (size_t phase = 0; phase < kScalerCoefficients / 6; phase++) {
        int sum = 0;
        for (size_t t = 0; t < 6; t++)
            sum += kDefaultScalerCoefficients[phase * 6 + t];
        EXPECT_EQ(sum, 256) << phase;
    }
}

}  // namespace
