// The flash-off frame's face re-average against a double-precision recomputation of the face area
// over each tile.

#include "camera/algorithms/exposure/face_average.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TEST(SqrtiTest, FloorOfTheRoot) {
    // 4294836225 is 65535 squared, and the value before it must still give 65534. A double holds
    // all 32-bit integers exactly, so no input is rounded before its root is taken.
    for (const uint32_t n :
         {0u, 1u, 3u, 4u, 15u, 16u, 1000000u, 4294836224u, 4294836225u, 0xFFFFFFFFu})
        EXPECT_EQ(sqrti(n), static_cast<uint32_t>(std::floor(std::sqrt(static_cast<double>(n)))))
            << n;
}

struct Case {
    const char* what;
    std::vector<sAEFaceRect> faces;
    uint32_t maxWeight;
};

class FaceAverageTest : public ::testing::TestWithParam<Case> {};

// A 16 x 16 grid over a 1024 x 768 region at (32, 24); faces in coordinates twice the statistics'.
TEST_P(FaceAverageTest, WeighsTilesByTheFaceAreaOverThem) {
    const Case& c = GetParam();
    uint32_t tiles[16][32] = {};
    // Rows and columns step by different amounts, 37 and 11, so swapped indices would change the
    // averages. Columns 16 to 31 stay 0 and lie outside the region's 16 columns.
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++)
            tiles[i][j] = 100 + 37 * i + 11 * j;
    // 0x8000 is 0.5 in 16.16, so a detector x of 700 lands on statistics pixel 350.
    const sAEFaceScale scale{0x8000, 0x8000, 0, 0};
    const sAETileRegion region{32, 24, 1024, 768, 16, 16};
    const uint32_t fallback = 500;

    // Oracle: each face's rectangle in grid units (256 a tile), clipped to each tile.
    double area = 0, total = 0;
    for (int i = 0; i < 16; i++) {
        for (int j = 0; j < 16; j++) {
            double overlap = 0;
            for (size_t f = 0; f < std::min<size_t>(c.faces.size(), 10); f++) {
                const sAEFaceRect& r = c.faces[f];
                // Repeats the function's rule that a negative origin moves to 0 with the size
                // kept: x -40 and width 200 span pixels 0 to 100, which is -32 to 68 from the
                // region's left.
                const double x = std::max(r.x, 0) / 2.0 - 32, y = std::max(r.y, 0) / 2.0 - 24;
                const double x0 = std::max(std::max(x, 0.0) * 4096 / 1024, 256.0 * j);
                const double x1 = std::min((x + r.width / 2.0) * 4096 / 1024, 256.0 * j + 256);
                const double y0 = std::max(std::max(y, 0.0) * 4096 / 768, 256.0 * i);
                const double y1 = std::min((y + r.height / 2.0) * 4096 / 768, 256.0 * i + 256);
                if (x0 < x1 && y0 < y1)
                    overlap += (x1 - x0) * (y1 - y0) / 256;
            }
            area += overlap;
            total += overlap * tiles[i][j];
        }
    }
    const double average = area > 0 ? total / area : 0;
    // The root is floored because sqrti floors it; an unrounded root could shift the weight by
    // almost 4.
    const double weight = std::min<double>(c.maxWeight, 4 * std::floor(std::sqrt(area)));
    const double want = (average * weight + (1024 - weight) * fallback) / 1024;

    uint32_t faceAverage = 0;
    const uint32_t got = ReCalculateLODOffAverage(fallback, c.faces, scale, tiles, region,
                                                  c.maxWeight, &faceAverage);
    // The tolerance absorbs the truncations in the function's scaling, grid division and
    // averaging, which the oracle does without.
    EXPECT_NEAR(faceAverage, average, 1.0 + 0.002 * average) << c.what;
    EXPECT_NEAR(got, want, 2.0 + 0.002 * want) << c.what;
}

// In the last case one face covers an area of 300, so ten give 3000, root 54 and weight 216;
// counting all twelve would give 3600, root 60 and weight 240. Test names come from the index, as
// the descriptions contain spaces, which GoogleTest names cannot have.
INSTANTIATE_TEST_SUITE_P(
    Faces, FaceAverageTest,
    ::testing::Values(
        Case{"none: the fallback alone", {}, 1024},
        Case{"one face across four tiles", {{700, 500, 300, 260}}, 1024},
        Case{"the weight is capped", {{700, 500, 300, 260}}, 200},
        Case{"two faces, one off the left edge",
             {{-40, 100, 200, 200}, {1200, 900, 400, 300}},
             1024},
        Case{"a face past the grid counts where it overlaps", {{2000, 1500, 400, 400}}, 1024},
        Case{"only ten faces count", std::vector<sAEFaceRect>(12, sAEFaceRect{300, 300, 120, 120}),
             1024}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

// A region of no width or height places every face at 0, and nothing divides by zero.
TEST(FaceAverageEdgeTest, AnEmptyRegionGivesTheFallback) {
    uint32_t tiles[16][32] = {};
    const sAEFaceRect face{100, 100, 50, 50};
    // Starts at 7 to show that the function overwrites it with 0.
    uint32_t faceAverage = 7;
    EXPECT_EQ(ReCalculateLODOffAverage(321, {&face, 1}, {0x10000, 0x10000, 0, 0}, tiles,
                                       {0, 0, 0, 0, 16, 16}, 1024, &faceAverage),
              321u);
    EXPECT_EQ(faceAverage, 0u);
}

}  // namespace
