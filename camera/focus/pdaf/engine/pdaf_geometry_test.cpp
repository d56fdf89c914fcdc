// The geometry's integer arithmetic against values worked by hand from its definitions: the
// sensor-mode set-up, the block drivers and the calibration decoders rely on it bit for bit.

#include "camera/focus/pdaf/engine/pdaf_geometry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace PDAF {
namespace {

void ExpectGrid(const Grid& g, Grid want) {
    EXPECT_EQ(g.originX, want.originX);
    EXPECT_EQ(g.originY, want.originY);
    EXPECT_EQ(g.countX, want.countX);
    EXPECT_EQ(g.countY, want.countY);
    EXPECT_EQ(g.pitchX, want.pitchX);
    EXPECT_EQ(g.pitchY, want.pitchY);
}

TEST(PdafGrid, CropKeepsThePointsInsideRelativeToTheCorner) {
    const Grid region = {18, 19, 262, 374, 16, 8};
    ExpectGrid(Grid::Crop(region, 100, 50, 1000, 500), {14, 1, 56, 57, 16, 8});
    // Wholly left of the grid, and ending before its first point: nothing, origin not negative.
    const Grid left = Grid::Crop(region, 0, 0, 10, 10);
    EXPECT_EQ(left.countX, 0);
    EXPECT_EQ(left.countY, 0);
    EXPECT_GE(left.originX, 0);
    // Beyond the last point: every point from the first on (18 + 16 * 261 = 4194 is the last).
    ExpectGrid(Grid::Crop(region, 4000, 0, 9000, 9000), {2, 19, 13, 374, 16, 8});
}

TEST(PdafGrid, BinKeepsTheColourPeriod) {
    const struct {
        Grid in;
        int32_t bin;
        Grid want;
    } cases[] = {
        {{18, 19, 10, 10, 8, 8}, 2, {8, 9, 10, 10, 4, 4}},
        {{18, 18, 10, 10, 16, 16}, 4, {4, 4, 10, 10, 4, 4}},
        {{18, 19, 10, 10, 8, 8}, 1, {18, 19, 10, 10, 8, 8}},
        {{18, 19, 10, 10, 8, 8}, 0, {18, 19, 10, 10, 8, 8}},
        {{-3, -3, 10, 10, 8, 8}, 2, {-1, -1, 10, 10, 4, 4}},  // the remainder keeps its sign
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bin);
        ExpectGrid(Grid::Bin(c.in, c.bin, c.bin), c.want);
    }
}

TEST(PdafGrid, SnapRectShrinksToWholeCells) {
    const Grid cells = {18, 18, 524, 374, 8, 8};
    int32_t x0 = 100, y0 = 18, x1 = 400, y1 = 100;
    EXPECT_FALSE(Grid::SnapRect(cells, x0, y0, x1, y1));
    EXPECT_EQ(x0, 106);
    EXPECT_EQ(x1, 394);
    EXPECT_EQ(y0, 18);
    EXPECT_EQ(y1, 98);
    // Narrower than a cell, and beyond the last corner (18 + 8 * 522 = 4194 starts no cell).
    int32_t a0 = 100, b0 = 18, a1 = 105, b1 = 100;
    EXPECT_TRUE(Grid::SnapRect(cells, a0, b0, a1, b1));
    EXPECT_EQ(a1, a0);
    int32_t c0 = 4200, d0 = 18, c1 = 4300, d1 = 100;
    EXPECT_TRUE(Grid::SnapRect(cells, c0, d0, c1, d1));
    EXPECT_EQ(c1, c0);
}

TEST(PdafGrid, Interp2DIsBilinearAndHoldsTheEdges) {
    const Grid src = {0, 0, 2, 2, 8, 8};
    const int16_t values[4] = {0, 80, 160, 240};
    const struct {
        int32_t x, y;
        int16_t want;
    } cases[] = {
        {4, 4, 120}, {0, 0, 0}, {-5, -5, 0}, {20, 0, 80}, {0, 30, 160}, {30, 30, 240}, {2, 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        int16_t out = -1;
        Grid::Interp2D(src, {c.x, c.y, 1, 1, 1, 1}, values, &out);
        EXPECT_EQ(out, c.want);
    }
    int16_t untouched = 7;
    Grid::Interp2D(src, {0, 0, 0, 1, 1, 1}, values, &untouched);
    EXPECT_EQ(untouched, 7);
}

TEST(PdafFocusLayout, CropSortAndCombinedCountOfTheTables) {
    const struct {
        SensorID id;
        int32_t columns, rows;
    } cases[] = {{SENSORID_XJ_IMX353_2X1HHC, 1056, 378}, {SENSORID_QZ_IMX343_1X1HVC, 524, 748}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        FocusLayout layout = SensorDescr::Get(c.id)->focusLayout;
        FocusLayout::Sort(layout);
        int32_t columns = -1, rows = -1;
        FocusLayout::GetCombinedCount(layout, columns, rows);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows, c.rows);
    }
    // One row: the row's summed columns and its first region's rows.
    FocusLayout one{};
    one.count = 2;
    one.regions[0] = {kH0, {0, 5, 10, 3, 8, 8}};
    one.regions[1] = {kH1, {1, 5, 12, 4, 8, 8}};
    int32_t columns = 0, rows = 0;
    FocusLayout::GetCombinedCount(one, columns, rows);
    EXPECT_EQ(columns, 22);
    EXPECT_EQ(rows, 3);

    FocusLayout out;
    std::memset(&out, 0x5A, sizeof out);
    FocusLayout::Crop(SensorDescr::Get(SENSORID_QZ_IMX343_1X1HVC)->focusLayout, 0, 0, 10, 10, out);
    const FocusLayout zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
    FocusLayout::Crop(SensorDescr::Get(SENSORID_QZ_IMX343_1X1HVC)->focusLayout, 100, 50, 1000, 500,
                      out);
    ASSERT_EQ(out.count, 4);
    EXPECT_EQ(out.regions[0].type, kH0);
    ExpectGrid(out.regions[0].grid, {14, 1, 56, 57, 16, 8});
}

TEST(PdafFocusDistanceModel, InterpolatesOverTheTilt) {
    const FocusDistanceModel& model = SensorDescr::Get(SENSORID_QJ_IMX405_2X1HHC)->distanceModel[0];
    const struct {
        int16_t tilt, position, want;
    } cases[] = {
        {90, 141, 133},   {67, 141, 154},
        {0, 82, 13497},   {0, 81, 32767},  // at the offset: infinity
        {200, 141, 95},                    // above the last node: the last (2^24 / (1339 * 131))
        {-10, 82, 13497},                  // below the first: the first
        {0, 80, -13497},                   // below the offset: a negative distance
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tilt << "," << c.position);
        EXPECT_EQ(model.PositionToDistance(c.tilt, c.position), c.want);
    }
    EXPECT_EQ(FocusDistanceModel{}.PositionToDistance(0, 100), 0);
}

TEST(PdafCurves, PiecewiseLinearFlatBeyondTheEndsAndSteppedAtSharedX) {
    const LinearPoint line[] = {{0, 10}, {10, 20}, {10, 40}, {20, 60}};
    const struct {
        float x, want;
    } cases[] = {{-5, 10}, {0, 10}, {5, 15}, {10, 40}, {15, 50}, {20, 60}, {99, 60}};
    const CurvePoint* curve = reinterpret_cast<const CurvePoint*>(line);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_FLOAT_EQ(LinearInterp(line, 4, c.x), c.want);
        EXPECT_FLOAT_EQ(EstimateCurve(curve, 4, c.x), c.want);
    }
    // A pair at the end gives its first point's y from the shared x on.
    const LinearPoint end[] = {{0, 0}, {10, 5}, {10, 9}};
    EXPECT_FLOAT_EQ(LinearInterp(end, 3, 12), 5);
    // Both weigh the segment's ends, t x y1 + (1 - t) x y0, which differs in the last bit from
    // y0 + t x (y1 - y0): at x 0.1 of (0, 20)-(10, 15), 19.9499989 and not 19.9500008.
    const LinearPoint fall[] = {{0, 20}, {10, 15}};
    EXPECT_EQ(LinearInterp(fall, 2, 0.1f), 0x1.3f3332p+4f);
    EXPECT_EQ(EstimateCurve(reinterpret_cast<const CurvePoint*>(fall), 2, 0.1f), 0x1.3f3332p+4f);
}

}  // namespace
}  // namespace PDAF
