// The statistics pass over hand-made planes: which tile and channel each phase pixel reaches, the
// level and pixel words each layout takes, and pixels outside the planes left alone.

#include "camera/focus/pdaf/engine/pixel_engine_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace PDAF::PixelEngine {
namespace {

constexpr uint16_t kF0 = 1;

void Put(std::vector<uint8_t>& plane, size_t at, std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) {
        plane[at++] = static_cast<uint8_t>(w);
        plane[at++] = static_cast<uint8_t>(w >> 8);
    }
}

// Pattern 2 without FPC planes: one phase row a geometry row, two 8-byte records a site. The
// first record's pixel plus its difference is the level; both records' pixels feed channels 0
// and 1 of a gain sample.
TEST(PdafStatisticsPass, AfePatternTwoFeedsTwoChannelsPerSite) {
    const Geometry::AFE g = {4, 2, 0, 0, 4, 2, 0, -1, 0, 0, 0, 0};
    std::vector<uint8_t> plane(4 * 2 * 16);
    for (int site = 0; site < 8; site++) {
        const uint16_t p = static_cast<uint16_t>(100 + site);
        Put(plane, 16 * site, {static_cast<uint16_t>(10 << 3), 0, 0, p});  // d = 10
        Put(plane, 16 * site + 8, {kF0, 0, 0, 80});
    }
    const Geometry::AFE geometry[2] = {g, {}};
    PlaneWalk walks[2];
    SetupPlanesAFE(2, geometry, walks);
    const StatsParams params = {2, SCALAR, 2, 4, 2, 2, 1, 2, 2, 4};
    const Plane afe[2] = {{plane.data(), plane.size()}, {}};
    const Plane fpc[2] = {};
    TileStats tiles[kMaxTiles] = {};
    AccumulateStatistics(params, fpc, afe, walks, tiles);
    // Tile (1, 1) holds sites 6 and 7 of the second row.
    const TileStats& t = tiles[1 * 2 + 1];
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(uint64_t{t.sum}, 116u + 117u);
    EXPECT_EQ(t.gain[0].count, 2u);
    EXPECT_EQ(t.gain[0].sumPixel, 106u + 107u);
    EXPECT_EQ(t.gain[1].sumPixel, 160u);
    EXPECT_EQ(t.gain[1].sumPair, 116u + 117u);
    EXPECT_EQ(tiles[0].count, 2u);
    EXPECT_EQ(tiles[4].count, 0u);
}

// Pattern 1 over FPC and AFE planes, both halves two sites wide, tiles three pixels wide: the
// tile column counts across the half boundary, sub-channel A's channel alternates and restarts
// at half 1's own parameter, and sub-channel B keeps its channel within the row.
TEST(PdafStatisticsPass, TileColumnsAndChannelsRunAcrossTheHalves) {
    const Geometry::AFE half0 = {2, 1, 0, 0, 2, 1, 0, 2, 0, 0, 8, 8};
    const Geometry::AFE half1 = {2, 1, 0, 0, 2, 1, 1, 3, 0, 0, 8, 8};
    // FPC: two rows (A then B) of two 2-word entries; the level is word 1 >> 4.
    std::vector<uint8_t> fpc0(16), fpc1(16), afe0(2 * 2 * 6), afe1(2 * 2 * 6);
    for (int i = 0; i < 4; i++) {
        Put(fpc0, 4 * i,
            {static_cast<uint16_t>(16 * (10 + i)), static_cast<uint16_t>(16 * (20 + i))});
        Put(fpc1, 4 * i,
            {static_cast<uint16_t>(16 * (30 + i)), static_cast<uint16_t>(16 * (40 + i))});
        Put(afe0, 6 * i, {kF0, 0, 0});
        Put(afe1, 6 * i, {kF0, 0, 0});
    }
    const Geometry::AFE geometry[2] = {half0, half1};
    PlaneWalk walks[2];
    ASSERT_TRUE(SetupPlanes(1, geometry, walks));
    const StatsParams params = {1, SCALAR, 1, 4, 1, 3, 1, 2, 1, 4};
    const Plane fpc[2] = {{fpc0.data(), fpc0.size()}, {fpc1.data(), fpc1.size()}};
    const Plane afe[2] = {{afe0.data(), afe0.size()}, {afe1.data(), afe1.size()}};
    TileStats tiles[kMaxTiles] = {};
    AccumulateStatistics(params, fpc, afe, walks, tiles);
    // Row A: half 0 sites (ch 0, 1), half 1 site 0 (ch 1) in tile 0; half 1 site 1 (ch 0) in
    // tile 1. Row B: channel 2 in half 0, 3 in half 1.
    EXPECT_EQ(tiles[0].count, 6u);
    EXPECT_EQ(tiles[1].count, 2u);
    EXPECT_EQ(tiles[0].gain[0].sumPixel, 10u);
    EXPECT_EQ(tiles[0].gain[1].sumPixel, 11u + 30u);
    EXPECT_EQ(tiles[1].gain[0].sumPixel, 31u);
    EXPECT_EQ(tiles[0].gain[2].sumPixel, 12u + 13u);
    EXPECT_EQ(tiles[0].gain[3].count, 1u);
    EXPECT_EQ(tiles[1].gain[3].sumPair, 43u);
}

TEST(PdafStatisticsPass, PixelsOutsideThePlanesOrPatternsAreNotVisited) {
    const Geometry::AFE g = {4, 2, 0, 0, 4, 2, 0, -1, 0, 0, 0, 0};
    std::vector<uint8_t> plane(4 * 16);  // one row of the two
    const Geometry::AFE geometry[2] = {g, {}};
    PlaneWalk walks[2];
    SetupPlanesAFE(2, geometry, walks);
    const Plane afe[2] = {{plane.data(), plane.size()}, {}};
    const Plane fpc[2] = {};
    TileStats tiles[kMaxTiles] = {};
    AccumulateStatistics({2, SCALAR, 2, 4, 2, 2, 1, 2, 2, 4}, fpc, afe, walks, tiles);
    EXPECT_EQ(tiles[0].count + tiles[1].count, 4u);
    EXPECT_EQ(tiles[2].count + tiles[3].count, 0u);

    TileStats untouched[kMaxTiles] = {};
    SetupPlanesAFE(2, geometry, walks);
    AccumulateStatistics({2, SCALAR, 5, 4, 2, 2, 1, 2, 2, 4}, fpc, afe, walks, untouched);
    EXPECT_EQ(untouched[0].count, 0u);
}

}  // namespace
}  // namespace PDAF::PixelEngine
