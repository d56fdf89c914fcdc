#include "camera/statistics/StatDenseAF.h"

#include <gtest/gtest.h>

#include <memory>

using namespace festat;

namespace {
const sBTRegion kArea{0, 0, 4000, 3000};
}

TEST(DenseAFGrid, TilesAreAtLeast8PixelsAndTheGridAtMost64By128) {
    struct Case {
        const char* what;
        sBTRegion region;
        int32_t tileWidth, columns;
    };
    const Case cases[] = {
        {"512 wide: 64 columns of 8", {0, 0, 512, 512}, 8, 64},
        {"a narrow region: 8-pixel tiles", {100, 100, 300, 300}, 8, 25},
        {"1024 wide: 64 columns of 16", {0, 0, 1024, 512}, 16, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sDenseGrid g = DenseGridConfigure(c.region, kArea, 3000);
        EXPECT_EQ(g.tileWidth, c.tileWidth);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_GE(g.tileHeight, 8);
        EXPECT_LE(g.rows, 128);
        EXPECT_EQ(g.tileWidth % 4, 0);
    }
    // 1000 wide does not divide into 64 columns: the grid widens a pixel at a time, and its
    // tiles still fit the 64 columns.
    const sDenseGrid g = DenseGridConfigure({0, 0, 1000, 400}, kArea, 3000);
    EXPECT_LE(g.columns, 64);
    EXPECT_GE(g.columns * g.tileWidth, 960);
    EXPECT_LE(g.x1, 1016);
    // The lower edge stops at the limit.
    EXPECT_LE(DenseGridConfigure({0, 0, 512, 2000}, kArea, 1500).y1, 1500);
}

TEST(DenseAFGrid, ARegionOfSevenTileColumnsGrowsToAWholeNumberOfCells) {
    const sDenseGrid g = DenseGridConfigure({0, 0, 512, 256}, kArea, 3000);  // 8 x 8 tiles
    ASSERT_EQ(g.tileWidth, 8);
    auto tiles = std::make_unique<sDenseTiles>();
    DenseGridTiles(g, *tiles);
    EXPECT_EQ(tiles->x[1], 8);
    EXPECT_EQ(tiles->y[g.columns], 8);
    auto header = std::make_unique<sStatDenseAFGrid>();
    *header = {};
    // Columns 11 to 17 of the grid (1-based): seven of them.
    ASSERT_TRUE(RoiMap(g, *tiles, kArea, 0, {80, 80, 136, 136}, 5, 3, *header));
    EXPECT_EQ(header->coveredColumns[0] % 5, 0u);
    EXPECT_GE(header->coveredColumns[0], 15u);
    EXPECT_EQ(header->coveredRows[0] % 3, 0u);
    EXPECT_EQ(header->cellCount[0], 15u);
    // Cell 0 starts at the first covered tile; each cell is as wide as its tiles.
    EXPECT_EQ(header->topLeft.x[0][0], header->firstColumn[0]);
    const uint32_t perCell = header->coveredColumns[0] / 5;
    EXPECT_EQ(header->cellSize.x[0][0], perCell * 8);
    EXPECT_EQ(header->bottomRight.x[0][4], header->lastColumn[0]);
}

TEST(DenseAFGrid, ARegionOutsideTheAreaIsNotMapped) {
    const sDenseGrid g = DenseGridConfigure({0, 0, 512, 256}, kArea, 3000);
    auto tiles = std::make_unique<sDenseTiles>();
    DenseGridTiles(g, *tiles);
    auto header = std::make_unique<sStatDenseAFGrid>();
    *header = {};
    header->roiEnabled[2] = 1;
    EXPECT_FALSE(RoiMap(g, *tiles, {0, 0, 100, 100}, 2, {200, 200, 300, 300}, 4, 4, *header));
    EXPECT_EQ(header->roiEnabled[2], 0u);
    sBTRegion inside{50, 60, 5000, 70};
    EXPECT_TRUE(RoiClamp(kArea, inside));
    EXPECT_EQ(inside.endX, 4000u);
}
