#include "camera/statistics/StatAFTileGrid.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace festat;

class AfTileGrid : public ::testing::Test {
protected:
    std::unique_ptr<_FE_3A_Stats_Fennel> owned = std::make_unique<_FE_3A_Stats_Fennel>();
    _FE_3A_Stats_Fennel& hdr = *owned;
    const sAfGridBounds wide{0, 0, 4000, 3000};
};

TEST_F(AfTileGrid, TheRegularGridHoldsAtMostSixtyFourByOneHundredTwentyEightTiles) {
    hdr.fpnsOffset = 20000;
    hdr.fpnsSize = 100;
    const sAfTileProgram p = ConfigAFTileGrid(hdr, {100, 200, 700, 1400});
    EXPECT_EQ(hdr.denseAFColumns, 64);
    EXPECT_EQ(hdr.denseAFRows, 128);
    EXPECT_EQ(p.tileWidth, 8u) << "600 / 64 = 9, cut to a multiple of 4";
    EXPECT_EQ(p.tileHeight, 8u);
    EXPECT_EQ(p.x1 - p.x0, 512u);
    EXPECT_EQ(p.y1 - p.y0, 1024u);
    EXPECT_EQ(hdr.denseAFOffset, 20160u) << "(20000 + 100 + 63) down to 64";
    EXPECT_EQ(hdr.denseAFSize, 64u * 128 * 144);
    ConfigAFTileGrid(hdr, {0, 0, 80, 40});
    EXPECT_EQ(hdr.denseAFColumns, 10) << "8-pixel tiles below 512";
    EXPECT_EQ(hdr.denseAFRows, 5);
}

TEST_F(AfTileGrid, TheDenseGridGrowsUntilItsSpansDivideIntoTiles) {
    struct {
        uint32_t sx, ex;
        int32_t tile, cols;
    } const spans[] = {{100, 580, 8, 60}, {0, 512, 8, 64}, {96, 1120, 16, 64}};
    for (const auto& s : spans) {
        const sAfGrid g = ConfigDenseAFTileGrid(hdr, {s.sx, 0, s.ex, 64}, 3000, wide);
        EXPECT_EQ(g.tileW, s.tile) << s.ex - s.sx;
        EXPECT_EQ(g.cols, s.cols) << s.ex - s.sx;
        EXPECT_EQ(hdr.denseAF.columns, static_cast<uint32_t>(s.cols));
        EXPECT_EQ(hdr.denseAFColumns, s.cols);
    }
    // 1000 pixels divide into neither 8 by 64 nor 64 whole tiles: the span grows on both sides
    // and the tiles take the last quotient, rounded to 4.
    const sAfGrid g = ConfigDenseAFTileGrid(hdr, {1000, 0, 2000, 64}, 3000, wide);
    EXPECT_EQ(g.tileW, 16);
    EXPECT_LE(g.startX, 1000);
    EXPECT_GE(g.endX, 2000);
    EXPECT_LE(g.cols, 64);
    EXPECT_EQ(g.startX % 4, 0);
    // The bottom limit cuts the grid's end before it is rounded.
    const sAfGrid cut = ConfigDenseAFTileGrid(hdr, {0, 0, 480, 800}, 600, wide);
    EXPECT_EQ(cut.endY, 600);
    EXPECT_EQ(cut.rows, 600 / cut.tileH);
    EXPECT_EQ(hdr.denseAFSize, static_cast<uint32_t>(cut.cols * cut.rows) * 144);
    // The growth stops at the bounds.
    const sAfGrid held = ConfigDenseAFTileGrid(hdr, {2, 0, 1003, 64}, 3000, {0, 0, 1004, 64});
    EXPECT_GE(held.startX, 0);
    EXPECT_LE(held.endX, 1004);
}

TEST_F(AfTileGrid, RegionsOfInterestMapOntoWholeTilesOfTheDenseGrid) {
    const sAfGrid g = ConfigDenseAFTileGrid(hdr, {0, 0, 480, 320}, 3000, {0, 0, 480, 320});
    ASSERT_EQ(g.tileW, 8);
    ASSERT_EQ(g.tileH, 8);
    sAfGridPositions pos;
    BuildAfGridPositions(g, pos);
    EXPECT_EQ(pos.cols, 60u);
    EXPECT_EQ(pos.col[59], 472);
    EXPECT_EQ(pos.rows, 40u);

    // Tiles 11 to 25 across and 6 to 14 down: five cells of three tiles by three cells of three.
    ASSERT_TRUE(MapAfRoi(hdr, 0, {80, 40, 200, 112}, 5, 3, {0, 0, 480, 320}, pos));
    const sStatDenseAFGrid& d = hdr.denseAF;
    EXPECT_EQ(d.firstColumn[0], 11u);
    EXPECT_EQ(d.lastColumn[0], 25u);
    EXPECT_EQ(d.firstRow[0], 6u);
    EXPECT_EQ(d.lastRow[0], 14u);
    EXPECT_EQ(d.cellCount[0], 15u);
    EXPECT_EQ(d.topLeft.x[0][1], 14u) << "cell 1 starts three tiles on";
    EXPECT_EQ(d.bottomRight.x[0][4], 25u);
    EXPECT_EQ(d.bottomRight.y[0][14], 14u);
    EXPECT_EQ(d.cellSize.x[0][0], 24u) << "three 8-pixel tiles";
    EXPECT_EQ(d.cellSize.y[0][0], 24u);

    // Seven tile columns (11 to 17) grow to fifteen, a whole number of five cells of three.
    ASSERT_TRUE(MapAfRoi(hdr, 2, {80, 40, 136, 112}, 5, 3, {0, 0, 480, 320}, pos));
    EXPECT_EQ(d.lastColumn[2] - d.firstColumn[2] + 1, 15u);
    EXPECT_EQ(d.firstColumn[2], 7u) << "four steps right, four left";
    EXPECT_EQ(d.lastColumn[2], 21u);

    // A single tile is grown, right and left in turn, for ten tries.
    ASSERT_TRUE(MapAfRoi(hdr, 1, {240, 160, 248, 168}, 5, 3, {0, 0, 480, 320}, pos));
    EXPECT_EQ(d.lastColumn[1] - d.firstColumn[1] + 1, 11u) << "1 tile + 5 either way";
    EXPECT_EQ(d.firstColumn[1], 26u);
    EXPECT_GE(d.topRight.x[1][4], d.topLeft.x[1][4]) << "every cell has a tile";

    // Outside the dense-AF region nothing is left: invalid.
    sBTRegion away{500, 10, 600, 50};
    EXPECT_FALSE(CheckAfRoi(hdr, 2, away, {0, 0, 480, 320}));
    EXPECT_EQ(hdr.afRoiMapped[2], 0u);
    EXPECT_FALSE(MapAfRoi(hdr, 2, {500, 10, 600, 50}, 4, 4, {0, 0, 480, 320}, pos));
    sBTRegion inside{10, 10, 600, 50};
    EXPECT_TRUE(CheckAfRoi(hdr, 3, inside, {0, 0, 480, 320}));
    EXPECT_EQ(inside.endX, 480u) << "clipped to the region";
    EXPECT_EQ(AfRoiName(3), std::string("OTHER"));
    EXPECT_EQ(AfRoiName(7), std::string("UNKNOWN!"));
}

// The regions of interest are held to the focus tile region, which may reach below the grid; one
// below it maps onto tiles past the grid's 8192, which are never measured: its cells keep their
// corners, and no cell gets a size.
TEST_F(AfTileGrid, CellsPastTheGridsLastTileGetNoSize) {
    const sAfGridBounds area{0, 0, 512, 4000};
    const sAfGrid g = ConfigDenseAFTileGrid(hdr, {0, 0, 512, 1024}, 1024, area);
    ASSERT_EQ(g.cols, 64);
    ASSERT_EQ(g.rows, 128);
    ASSERT_EQ(g.tileH, 8);
    sAfGridPositions pos;
    BuildAfGridPositions(g, pos);
    const sStatDenseAFGrid& d = hdr.denseAF;

    ASSERT_TRUE(MapAfRoi(hdr, 1, {96, 3000, 224, 3128}, 4, 4, area, pos));
    EXPECT_GT(d.firstRow[1], 128u) << "below the grid's rows";
    EXPECT_NE(d.topLeft.y[1][0], 0u) << "the corners are kept";
    for (size_t c = 0; c < 16; c++) {
        EXPECT_EQ(d.cellSize.x[1][c], 0u) << c;
        EXPECT_EQ(d.cellSize.y[1][c], 0u) << c;
    }
    // Inside the grid every cell has its size.
    ASSERT_TRUE(MapAfRoi(hdr, 1, {96, 96, 224, 224}, 4, 4, area, pos));
    for (size_t c = 0; c < 16; c++) {
        EXPECT_EQ(d.cellSize.x[1][c], 32u) << c;
        EXPECT_EQ(d.cellSize.y[1][c], 32u) << c;
    }
}

TEST_F(AfTileGrid, AGainLevelPicksItsBandAndNoBandPicksTheFirst) {
    const uint32_t ranges[8][2] = {{0, 100},    {101, 200},   {201, 400},   {401, 800},
                                   {801, 1600}, {1601, 3200}, {3201, 6400}, {6401, 65535}};
    EXPECT_EQ(AfBandOf(ranges, 8, 150, 5), 1u);
    EXPECT_EQ(AfBandOf(ranges, 8, 5000, 5), 5u) << "band 6 would read past the second table";
    const uint32_t gaps[2][2] = {{10, 20}, {30, 40}};
    EXPECT_EQ(AfBandOf(gaps, 2, 25, 5), 0u);
}

}  // namespace
