/*
 * Checks the warper's fixed-point arithmetic against double-precision or hand-worked values, with
 * a small tolerance for rounding. Points are in 1/16 pixel. One test sweeps the reciprocal square
 * root, two interpolate points inside a cell without and with weights, and two move points along
 * the radius from a centre. `Oracle` recomputes that radial move in floating point from the same
 * header and table, so the sweep over a picture needs no stored results.
 */
#include "camera/IspDrivers/Fennel/warp/WarpArithmetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace warp;

TEST(WarpArithmetic, ReciprocalSquareRootOverTheWholeRange) {
    for (uint32_t m = 32768; m <= 65535; m++) {
        // Expected values fall from about 46341 at m = 32768 to about 32768 at m = 65535, so a
        // tolerance of 2 is below 0.01 percent.
        const double expected = std::ldexp(1.0, 23) / std::sqrt(double(m));
        ASSERT_NEAR(ReciprocalSqrt(m), expected, 2.0) << m;
    }
}

TEST(WarpArithmetic, BilinearPointsAcrossAndDownACell) {
    const sEdge left{{160, 320, 0}, {160, 1920, 0}};
    const sEdge right{{1760, 320, 0}, {1760, 1920, 0}};
    int32_t x, y;
    const uint32_t ru = CellStep(4), rv = CellStep(2);
    InterpolatePoint(left, right, CellFraction(0, ru), CellFraction(0, rv), false, x, y);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 320);
    // Here u = 1/4 and v = 1/2, which gives x = 160 + 400 = 560 and y = 320 + 800 = 1120.
    InterpolatePoint(left, right, CellFraction(1, ru), CellFraction(1, rv), false, x, y);
    EXPECT_NEAR(x, 160 + 1600 / 4, 1);
    EXPECT_NEAR(y, 320 + 1600 / 2, 1);
    InterpolatePoint(left, right, CellFraction(4, ru), CellFraction(2, rv), false, x, y);
    EXPECT_NEAR(x, 1760, 1) << "u = 1 lies on the right edge";
    EXPECT_NEAR(y, 1920, 1);
}

TEST(WarpArithmetic, PerspectiveDividesByTheWeight) {
    // w = 1 everywhere (stored as 0) leaves the points as they are.
    const sEdge unit{{1600, 800, 0}, {1600, 800, 0}};
    int32_t x, y;
    InterpolatePoint(unit, unit, 0, 0, true, x, y);
    EXPECT_EQ(x, 1600);
    EXPECT_EQ(y, 800);
    // w = 2: the point halves.
    const sEdge two{{1600, 800, 65536}, {1600, 800, 65536}};
    // The stored weight is w - 1 in units of 1/65536, so 65536 means 2 and 1600 becomes 800.
    InterpolatePoint(two, two, 0, 0, true, x, y);
    EXPECT_NEAR(x, 800, 1);
    EXPECT_NEAR(y, 400, 1);
}

// The same correction in double precision: a move along the radius by the table's value at the
// radius, with samples every 2^(R-15) pixels and entries of 2^(4-V) pixels.
void Oracle(const sCorrection& h, const int16_t* t, double& x, double& y) {
    const double dx = (x - h.centreX) * h.scaleX / 8.0, dy = (y - h.centreY) * h.scaleY / 8.0;
    const double d = std::hypot(dx, dy);
    // The centre has no direction to move in, and the division by d below needs d above 0.
    if (d == 0) {
        return;
    }
    // With radiusShift 18 a point 800 pixels out (d = 12800) lands on sample 800 / 8 = 100. The
    // clamp to 255 holds farther points at the last entry.
    const double pos = std::min(d / 16 / std::ldexp(1.0, h.radiusShift - 15), 255.0);
    const auto i = static_cast<uint32_t>(pos);
    const double next = i + 1 < kRadialEntries ? t[i + 1] : t[i];
    const double value = t[i] + (next - t[i]) * (pos - i);
    const double move = 16 * value * std::ldexp(1.0, 4 - h.valueShift);
    x += move * dx / d;
    y += move * dy / d;
}

TEST(WarpArithmetic, RadialCorrectionAgreesWithDoublePrecision) {
    int16_t table[kRadialEntries];
    for (uint32_t i = 0; i < kRadialEntries; i++) {
        table[i] = static_cast<int16_t>(std::lround(-0.004 * i * i));
    }
    // A 1920x1080 picture, samples every 8 pixels, entries of 1/16 pixel.
    const sCorrection h{.centreX = 960 * 16,
                        .centreY = 540 * 16,
                        .scaleX = 8,
                        .scaleY = 8,
                        .radiusShift = 18,
                        .valueShift = 8};
    double worst = 0;
    // The corners are about 1101 pixels from the centre, near sample 138, so this sweep never
    // reaches the clamp.
    for (int py = 0; py <= 1080; py += 40) {
        for (int px = 0; px <= 1920; px += 40) {
            int32_t x = px * 16, y = py * 16;
            double ox = x, oy = y;
            RadialCorrect(h, table, x, y);
            Oracle(h, table, ox, oy);
            worst = std::max({worst, std::abs(x - ox) / 16, std::abs(y - oy) / 16});
        }
    }
    EXPECT_LT(worst, 0.1) << "pixels";
}

TEST(WarpArithmetic, CentreStaysAndFarPointsTakeTheLastSample) {
    int16_t table[kRadialEntries] = {};
    // Only the last entry is nonzero, so a lookup that stopped at any earlier sample would show no
    // move.
    table[255] = 64;
    const sCorrection h{.centreX = 1000,
                        .centreY = 1000,
                        .scaleX = 8,
                        .scaleY = 8,
                        .radiusShift = 15,
                        .valueShift = 8};
    int32_t x = 1000, y = 1000;
    RadialCorrect(h, table, x, y);
    EXPECT_EQ(x, 1000);
    EXPECT_EQ(y, 1000);
    // 400 pixels out, far past sample 255 at one pixel a sample: the last entry, 4 pixels.
    x = 1000 + 400 * 16;
    y = 1000;
    RadialCorrect(h, table, x, y);
    EXPECT_NEAR(x, 1000 + 400 * 16 + 64, 1);
    EXPECT_EQ(y, 1000);
}

}  // namespace
