// The engine parameters an update's setup derives, computed by hand from the rules: the shift
// map's window and cells for a region, the cell size narrowed to the region's tiles, the binned
// scale, and the mini map's origin and steps in 8.8 cells.

#include "camera/focus/pdaf/engine/pixel_engine_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace PDAF {
namespace {

std::unique_ptr<Update> ShiftMapUpdate(const Rect& roi, Vector2 tileSize, Vector2 grid) {
    auto u = std::make_unique<Update>();
    std::memset(static_cast<void*>(u.get()), 0, sizeof(Update));
    u->roi = roi;
    u->sensorRect = roi;
    u->tileSize = tileSize;
    u->tileGrid = grid;
    u->chunk = {0, 0, grid.x, grid.y};
    u->frame.lensPosition = 77;
    u->frame.shiftMap = {200, {}, 0, 0, 4000, 3000, 100, 75, 512, 1024};
    return u;
}

TEST(PixelEngineSetup, ShiftMapWindowAndCellsOfTheRegion) {
    Sensor s{};
    s.descr = &SENSORDESCR_XJ_IMX353_2X1HHC;
    MiniMap none{};
    struct {
        const char* name;
        Rect roi;
        Vector2 tileSize, grid;
        int32_t binning;
        uint16_t window[4], cellW, cellH;
        float defocusScale;
    } cases[] = {
        // (100 x 1000 + 2000) / 4000 = 25; (100 x 2120 + 2000) / 4000 = 53; (75 x 750 + 1500)
        // / 3000 = 19; (75 x 1230 + 1500) / 3000 = 31; cells of 160 px: 4, seven across.
        {"whole tiles",
         {1000, 750, 1120, 480},
         {160, 160},
         {7, 3},
         1,
         {25, 19, 53, 31},
         4,
         4,
         3.7f},
        // 28 columns in cells of 4 would need 7 > 5 tiles: (28 - 1 + 5) / 5 = 6.
        {"narrowed to the grid",
         {1000, 750, 1120, 480},
         {160, 160},
         {5, 3},
         1,
         {25, 19, 53, 31},
         6,
         4,
         3.7f},
        {"binned", {1000, 750, 1120, 480}, {160, 160}, {7, 3}, 2, {25, 19, 53, 31}, 4, 4, 3.8f},
        // A region past the map's edge is held at the last column and row.
        {"clipped", {3800, 2900, 400, 300}, {160, 160}, {3, 2}, 1, {95, 73, 100, 75}, 4, 4, 3.7f},
    };
    for (const auto& k : cases) {
        auto u = ShiftMapUpdate(k.roi, k.tileSize, k.grid);
        s.binX = s.binY = k.binning;
        ASSERT_TRUE(UpdateSetup(s, kLayoutShiftMap, 15, false, 0, none, *u)) << k.name;
        const PixelEngine::Context& c = u->context;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(c.shiftMapWindow[i], k.window[i]) << k.name << " " << i;
        EXPECT_EQ(c.shiftMapCellWidth, k.cellW) << k.name;
        EXPECT_EQ(c.shiftMapCellHeight, k.cellH) << k.name;
        EXPECT_FLOAT_EQ(c.defocusScale, k.defocusScale) << k.name;
        EXPECT_EQ(c.shiftMapOffset, -512) << k.name;
        EXPECT_EQ(c.shiftMapScale, 1024) << k.name;
        EXPECT_EQ(c.shiftMapRowBytes, 200) << k.name;
        EXPECT_EQ(c.shiftMapEnable, 1u) << k.name;
        EXPECT_EQ(c.lensPosition, 77u) << k.name;
        EXPECT_EQ(c.version, PixelEngine::kContextVersion) << k.name;
        EXPECT_EQ(c.miniMapValid, 0) << k.name;
    }
}

TEST(PixelEngineSetup, AMapWithoutColumnsIsRefused) {
    Sensor s{};
    s.descr = &SENSORDESCR_XJ_IMX353_2X1HHC;
    MiniMap none{};
    // No columns gives cells without width; negative columns a window before the map.
    for (int32_t columns : {0, -100}) {
        auto u = ShiftMapUpdate({1000, 750, 1200, 600}, {160, 160}, {7, 3});
        u->frame.shiftMap.columns = columns;
        EXPECT_FALSE(UpdateSetup(s, kLayoutShiftMap, 15, false, 0, none, *u)) << columns;
        EXPECT_EQ(u->context.shiftMapEnable, 0u) << columns;
        EXPECT_EQ(u->context.shiftMapWindow[0], 0) << columns;
        EXPECT_EQ(u->context.shiftMapWindow[2], 0) << columns;
    }
}

TEST(PixelEngineSetup, MiniMapOriginAndStepsInEighthsOfACell) {
    Sensor s{};
    s.descr = &SENSORDESCR_XJ_IMX353_2X1HHC;
    static MiniMap map{};
    const uint8_t cells[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    map.set(0, 9, {4, 3}, 4, {0, 0, 4000, 3000}, 10, 200, cells);
    auto u = ShiftMapUpdate({1000, 750, 1200, 600}, {160, 160}, {7, 3});
    ASSERT_TRUE(UpdateSetup(s, kLayoutShiftMap, 15, false, 0, map, *u));
    const PixelEngine::Context& c = u->context;
    EXPECT_EQ(c.miniMapValid, 1);
    EXPECT_EQ(c.miniMapWidth, 4);
    EXPECT_EQ(c.miniMapStride, 4);
    EXPECT_EQ(c.miniMapOriginX, 4 * 256 * 1000 / 4000);  // 256: one cell
    EXPECT_EQ(c.miniMapOriginY, 3 * 750 * 256 / 3000);
    EXPECT_EQ(c.miniMapStepX, 4 * 256 * 160 / 4000);
    EXPECT_EQ(c.miniMapStepY, 160 * 256 * 3 / 3000);
    EXPECT_EQ(c.miniMapLow, 10);
    EXPECT_EQ(c.miniMapHigh, 200);
    EXPECT_EQ(c.miniMapCells[11], 12);
    EXPECT_EQ(c.miniMapCells[12], 0);
}

}  // namespace
}  // namespace PDAF
