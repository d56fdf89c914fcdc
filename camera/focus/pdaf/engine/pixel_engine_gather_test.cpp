// Gathering a phase line along the rows and down the columns: four times the average of each
// sample, the other phase pixel rebuilt from the pair value, positions swapped by parity, and
// saturated positions marked.

#include "camera/focus/pdaf/engine/pixel_engine_gather.h"

#include <gtest/gtest.h>

#include <vector>

namespace PDAF::PixelEngine {
namespace {

void Put(std::vector<uint8_t>& plane, size_t at, std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) {
        plane[at++] = static_cast<uint8_t>(w);
        plane[at++] = static_cast<uint8_t>(w >> 8);
    }
}

struct Line {
    std::vector<uint16_t> left = std::vector<uint16_t>(2), right = std::vector<uint16_t>(2),
                          saturation = std::vector<uint16_t>(2);
};

// Pattern 0, FPC planes: two rows of two sites. Site 0 has pixel 100 and pair 150 (10-bit), and
// saturates in both rows; site 1 pixel 40, pair 50.
Line Gather(uint32_t count, bool check, uint32_t pattern = 0) {
    const uint32_t entry = pattern == 2 ? 8 : 4, stride = 2 * entry;
    std::vector<uint8_t> fpc(2 * stride);
    for (uint32_t row = 0; row < 2; row++) {
        Put(fpc, stride * row, {64 * 100, 64 * 150});
        Put(fpc, stride * row + entry, {64 * 40, 64 * 50});
        if (pattern == 2) {
            Put(fpc, stride * row + 4, {64 * 100, 0});
            Put(fpc, stride * row + entry + 4, {64 * 40, 0});
        }
    }
    const Geometry::AFE g = {2, 2, 0, 0, 2, 2, 0, -1, 0, 0, stride, stride};
    const Geometry::AFE geometry[2] = {g, {}};
    PlaneWalk walks[2];
    EXPECT_TRUE(SetupPlanes(pattern, geometry, walks));
    const Plane planes[2] = {{fpc.data(), fpc.size()}, {}};
    std::vector<uint8_t> afe(64);
    const Plane afes[2] = {{afe.data(), afe.size()}, {}};
    const GatherParams params = {true, pattern, 2, 64 * 120, 2, check};
    Line l;
    GatherLineAxis0(params, count, planes, afes, walks, l.left.data(), l.right.data(),
                    l.saturation.data());
    return l;
}

TEST(PdafGather, LinesAreFourTimesTheAverageWithTheOtherPixelRebuilt) {
    const Line l = Gather(2, false);
    // Site 0 (even): L = 4 x 100, the other pixel 4 x (2 x 150 - 100) = 800.
    EXPECT_EQ(l.left[0], 400);
    EXPECT_EQ(l.right[0], 800);
    // Site 1 (odd) swaps: L = 160 goes right, the other pixel 4 x (100 - 40) = 240 left.
    EXPECT_EQ(l.left[1], 240);
    EXPECT_EQ(l.right[1], 160);
    EXPECT_EQ(l.saturation[0], 2);  // counted, but not checked
}

TEST(PdafGather, APositionSaturatedInEnoughRowsIsInvalid) {
    const Line l = Gather(2, true);
    EXPECT_EQ(l.left[0], 0xFFFF);
    EXPECT_EQ(l.right[0], 0xFFFF);
    EXPECT_EQ(l.saturation[0], 1);
    EXPECT_EQ(l.left[1], 240);
}

TEST(PdafGather, PatternTwoTakesBothPixelsWithoutRebuildingAndNoRowsGiveZero) {
    const Line l = Gather(2, true, 2);
    // Words 0 and 2 of each entry, (2 x 100 x 64) >> 5; no saturation test.
    EXPECT_EQ(l.left[0], 400);
    EXPECT_EQ(l.right[0], 400);
    EXPECT_EQ(l.left[1], 160);
    const Line none = Gather(0, true, 2);
    EXPECT_EQ(none.left[0], 0);
    EXPECT_EQ(none.right[1], 0);
}

// Pattern 1, FPC planes, two halves of two sites by two geometry rows; each geometry row is an A
// row then a B row. A line down the chunk from column 1 over two columns sums half 0's column 1
// and half 1's column 0 of every B row; A rows are never read.
TEST(PdafGather, LinesDownTheChunkSumTheBRowsAcrossTheHalfBoundary) {
    const uint16_t b[2][2][2][2] = {
        // half, row, column: pixel, pair (10-bit)
        {{{1, 1}, {100, 150}}, {{1, 1}, {50, 60}}},
        {{{120, 130}, {1, 1}}, {{70, 90}, {1, 1}}},
    };
    std::vector<uint8_t> fpc[2] = {std::vector<uint8_t>(32), std::vector<uint8_t>(32)};
    for (int h = 0; h < 2; h++)
        for (int row = 0; row < 2; row++)
            for (int x = 0; x < 2; x++) {
                Put(fpc[h], 16 * row + 4 * x, {64 * 1000, 64 * 1000});
                Put(fpc[h], 16 * row + 8 + 4 * x,
                    {static_cast<uint16_t>(64 * b[h][row][x][0]),
                     static_cast<uint16_t>(64 * b[h][row][x][1])});
            }
    const Geometry::AFE g = {2, 2, 0, 0, 2, 2, 0, 2, 0, 0, 8, 8};
    const Geometry::AFE geometry[2] = {g, g};
    PlaneWalk walks[2];
    ASSERT_TRUE(SetupPlanes(1, geometry, walks));
    const Plane planes[2] = {{fpc[0].data(), fpc[0].size()}, {fpc[1].data(), fpc[1].size()}};
    std::vector<uint8_t> afe(64);
    const Plane afes[2] = {{afe.data(), afe.size()}, {afe.data(), afe.size()}};
    const GatherParams params = {true, 1, 4, 0xFFFF, 4, true};
    std::vector<uint16_t> left(2), right(2), saturation(2);
    GatherLineAxis1(params, 1, 2, 2, planes, afes, walks, left.data(), right.data(),
                    saturation.data());
    // Row 0 (channel 2, even): L = 2 x (100 + 120) = 440, the other 4 x (150 + 130) - 440.
    EXPECT_EQ(left[0], 440);
    EXPECT_EQ(right[0], 680);
    // Row 1 (odd) swaps: L = 2 x (50 + 70) = 240, the other 4 x (60 + 90) - 240 = 360.
    EXPECT_EQ(left[1], 360);
    EXPECT_EQ(right[1], 240);
}

}  // namespace
}  // namespace PDAF::PixelEngine
