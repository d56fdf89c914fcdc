// Regions against tilings, cores, chunks and focus cells worked out by hand on a sensor with
// 8-pixel focus cells and 160-pixel tiles.

#include "camera/focus/pdaf/control/pdaf_region.h"

#include <gtest/gtest.h>

#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "camera/focus/pdaf/control/pdaf_rect.h"

namespace PDAF {
namespace {

using testing::HandSensor;
using testing::NewUpdate;
using testing::Valid;

TEST(PdafRegion, TilingGrowsSnapsAndMergesANarrowLastColumn) {
    HandSensor s;
    const Rect clip{0, 0, 4000, 3000};
    struct {
        Rect roi;
        Rect tiling;
        Vector2 grid, tileSize;
    } cases[] = {
        // Grown by half a cell to 640 x 640: 80 cells of 20 per tile.
        {{4, 4, 633, 633}, {0, 0, 640, 640}, {4, 4}, {160, 160}},
        // 672 wide is 84 cells: the fifth column would be 32 pixels, so four of 21 cells.
        {{4, 4, 665, 633}, {0, 0, 672, 640}, {4, 4}, {168, 160}},
        // 160-pixel tiles would give 25 x 19 over the sensor: they grow to 42 cells (12 x 9).
        {{4, 4, 3993, 2993}, {0, 0, 4000, 3000}, {12, 9}, {336, 336}},
        // Clipped to the sensor on the left and snapped inward on the right.
        {{-100, 4, 300, 633}, {0, 0, 200, 640}, {1, 4}, {200, 160}},
    };
    for (const auto& c : cases) {
        Rect tiling;
        Vector2 grid, tileSize;
        GetTiling(s.sensor, clip, c.roi, 128, tiling, grid, tileSize);
        EXPECT_EQ(tiling, c.tiling) << c.roi.x << " " << c.roi.width;
        EXPECT_EQ(grid.x, c.grid.x) << c.roi.width;
        EXPECT_EQ(grid.y, c.grid.y) << c.roi.width;
        EXPECT_EQ(tileSize.x, c.tileSize.x) << c.roi.width;
        EXPECT_EQ(tileSize.y, c.tileSize.y) << c.roi.width;
        EXPECT_LE(grid.x * grid.y, 128);
    }
    // Nothing left after the snap: no tiles, and a region hands out empty chunks.
    Rect tiling;
    Vector2 grid, tileSize;
    GetTiling(s.sensor, clip, {5000, 5000, 100, 100}, 128, tiling, grid, tileSize);
    EXPECT_EQ(grid.x * grid.y, 0);
    Region r;
    r.set(s.sensor, clip, {5000, 5000, 100, 100}, DEFAULT);
    EXPECT_EQ(r.getNextChunk(s.descr.tuning.engine, 12).width, 0);
}

TEST(PdafRegion, CoreDropsTheEdgesOfTapRegionsAndCapsOrdinaryOnes) {
    HandSensor s;
    struct {
        RoiType type;
        Rect roi;
        Rect core;  // first column, first row, columns, rows
    } cases[] = {
        {TAP, {4, 4, 953, 953}, {1, 1, 4, 4}},           // 6 x 6 tiles
        {TAP, {4, 4, 633, 953}, {0, 1, 4, 4}},           // 4 x 6
        {DEFAULT, {4, 4, 1593, 633}, {1, 0, 8, 4}},      // 10 columns of 160 against 1280
        {HUMAN_FACE, {4, 4, 1593, 633}, {0, 0, 10, 4}},  // objects keep the whole grid
    };
    for (const auto& c : cases) {
        Region r;
        r.set(s.sensor, {}, c.roi, c.type);
        for (int row = 0; row < r.grid.y; row++)
            for (int col = 0; col < r.grid.x; col++) {
                const bool inCore = col >= c.core.x && col < c.core.x + c.core.width &&
                                    row >= c.core.y && row < c.core.y + c.core.height;
                EXPECT_EQ(r.tiles[row * r.grid.x + col].core, inCore)
                    << int(c.type) << " " << col << "," << row;
            }
    }
}

TEST(PdafRegion, ChunksOverlapByTheMarginAndStartOver) {
    HandSensor s;
    const FocusTuning::Engine& engine = s.descr.tuning.engine;  // margin 1
    int next = 0;
    Rect chunk = GetNextChunk(engine, {10, 4}, 40, next);
    EXPECT_EQ(chunk, (Rect{0, 0, 10, 4}));
    EXPECT_EQ(next, 0);

    Region r;
    r.set(s.sensor, {}, {4, 4, 1593, 633}, DEFAULT);  // 10 x 4
    ASSERT_EQ(r.grid.x, 10);
    r.age = 7;
    const int starts[] = {0, 1, 2, 3, 4, 5, 6, 7, 0};
    for (int start : starts) {
        chunk = r.getNextChunk(engine, 12);
        EXPECT_EQ(chunk, (Rect{start, 0, 3, 4}));
    }
    EXPECT_EQ(r.age, 0u);
}

TEST(PdafRegion, ValidSubsetLosesTheMarginOnInnerEdgesOnly) {
    auto u = NewUpdate();
    struct {
        Rect chunk;
        uint32_t refine;
        Rect inChunk, inGrid;
    } cases[] = {
        {{3, 0, 3, 4}, 0, {1, 0, 1, 4}, {4, 0, 1, 4}},  // middle: one column off each side
        {{0, 0, 3, 4}, 0, {0, 0, 2, 4}, {0, 0, 2, 4}},  // left border keeps its first column
        {{0, 0, 10, 4}, 0, {0, 0, 10, 4}, {0, 0, 10, 4}},
    };
    for (const auto& c : cases) {
        u->chunk = c.chunk;
        u->context.refine = c.refine;
        Rect inChunk, inGrid;
        GetValidUpdateSubset(*u, {10, 4}, inChunk, inGrid);
        EXPECT_EQ(inChunk, c.inChunk) << c.chunk.x;
        EXPECT_EQ(inGrid, c.inGrid) << c.chunk.x;
    }
    // With refinement a pooling window of 7 widens the margin to 3.
    u->context.refine = 1;
    u->context.poolWindow = 7;
    u->chunk = {3, 0, 8, 4};
    Rect inChunk, inGrid;
    GetValidUpdateSubset(*u, {12, 4}, inChunk, inGrid);
    EXPECT_EQ(inChunk, (Rect{3, 0, 2, 4}));
    EXPECT_EQ(inGrid, (Rect{6, 0, 2, 4}));
}

TEST(PdafRegion, UpdateTakesTheChunkKeepsStatisticsAndFollowsTheLens) {
    HandSensor s;
    Region r;
    r.set(s.sensor, {}, {4, 4, 633, 633}, DEFAULT);  // 4 x 4
    r.active = 1;
    auto u = NewUpdate();
    u->chunk = {0, 0, 4, 4};
    u->tileGrid = {4, 4};
    for (int i = 0; i < 16; i++)
        u->context.output.tiles[i].saliency = 200;
    u->context.output.tiles[0].flow = Valid(10, 1000, 5);
    u->context.output.tiles[1].flow = Valid(-2, 3000, 7);
    u->context.output.tiles[1].corr = Valid(-3, 3000);
    u->context.output.tiles[2].flow.defocus = 99;  // not valid
    u->context.output.flare.level = 3;
    r.update(u.get(), 0);

    EXPECT_EQ(r.countSum, 12u);
    EXPECT_EQ(r.confSum, 4000u);
    EXPECT_FLOAT_EQ(r.meanDefocus, (10 * 1000 - 2 * 3000) / 4000.0f);
    EXPECT_EQ(r.statsFlags, 0x20);
    EXPECT_EQ(r.flareLevel, 3);
    EXPECT_EQ(r.tiles[5].result.saliency, 50);  // a quarter of the way from 0 to 200

    r.applyDefocus(5);
    EXPECT_FLOAT_EQ(r.tiles[0].result.flow.defocus, 5);
    EXPECT_FLOAT_EQ(r.tiles[1].result.flow.defocus, -7);
    EXPECT_FLOAT_EQ(r.tiles[1].result.corr.defocus, -8);
    EXPECT_FLOAT_EQ(r.tiles[2].result.flow.defocus, 99);
    EXPECT_FLOAT_EQ(r.meanDefocus, 1 - 5);

    // An inactive region takes nothing.
    Region idle;
    idle.set(s.sensor, {}, {4, 4, 633, 633}, DEFAULT);
    idle.update(u.get(), 0);
    EXPECT_EQ(idle.confSum, 0u);
}

TEST(PdafRegion, GainErrorsOutsideTheChunkFillTheFlareSamples) {
    HandSensor s;
    Region r;
    r.set(s.sensor, {}, {4, 4, 633, 633}, DEFAULT);  // 4 x 4
    for (int i = 0; i < 16; i++)
        r.tiles[i].result.flow.gainError = static_cast<float>(i);
    r.tiles[0].result.flow.gainError = -1;  // none
    PixelEngine::Output::Flare flare{};
    r.setGainErrorsOutsideRect({1, 1, 2, 2}, flare);
    const float expected[] = {1, 2, 3, 4, 7, 8, 11, 12, 13, 14, 15};
    ASSERT_EQ(flare.count, std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++)
        EXPECT_EQ(flare.samples[i], expected[i]);
    flare.count = 127;
    r.setGainErrorsOutsideRect({1, 1, 2, 2}, flare);
    EXPECT_EQ(flare.count, 128);
}

TEST(PdafRegion, MostInFocusCellHasTheSmallestRankSum) {
    HandSensor s;
    Region r;
    r.set(s.sensor, {}, {4, 4, 633, 633}, DEFAULT);  // 4 x 4 tiles of 160 on 640 x 640
    int cell;
    float scores, ranks;
    Rect tiles;
    // No valid tile: each counts as 16, so the 2 x 2 cell wins.
    r.findMostInFocus(&cell, &scores, &ranks, &tiles);
    EXPECT_EQ(cell, 5);
    EXPECT_EQ(ranks, 64);
    EXPECT_EQ(scores, 0);
    EXPECT_EQ(tiles, (Rect{2, 2, 2, 2}));

    // The bottom-right quarter in focus, the rest further out the further from it.
    Region f;
    f.set(s.sensor, {}, {4, 4, 633, 633}, DEFAULT);
    f.clearMeasurements();  // as the scene does: no score or rank yet
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++) {
            const bool sharp = row >= 2 && col >= 2;
            f.tiles[row * 4 + col].result.flow =
                Valid(sharp ? 0.0f : 10.0f * (8 - row - col), 20000);
        }
    f.findMostInFocus(&cell, &scores, &ranks, &tiles);
    EXPECT_EQ(cell, 5);
    EXPECT_EQ(ranks, 0 + 1 + 2 + 3);
    EXPECT_EQ(scores, 0);
    EXPECT_EQ(tiles, (Rect{2, 2, 2, 2}));
    EXPECT_EQ(f.getSensorRectForTiles(tiles), (Rect{320, 320, 320, 320}));
}

}  // namespace
}  // namespace PDAF
