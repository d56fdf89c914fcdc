// Upsampling and correlation of phase lines against sums worked by hand, and the vector engine's
// fixed shift range giving the scalar engine's sums.

#include "camera/focus/pdaf/engine/pixel_engine_corr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace PDAF::PixelEngine {
namespace {

constexpr uint16_t X = kInvalidSample;

std::vector<uint16_t> Upsampled(std::vector<uint16_t> in, uint32_t h) {
    std::vector<uint16_t> out((in.size() - 1) * h + 1, 0);
    UpsampleLine(in.data(), static_cast<uint32_t>(in.size()), h, out.data());
    return out;
}

TEST(PdafCorrelation, UpsamplingInterpolatesAndSpreadsInvalidPositions) {
    EXPECT_EQ(Upsampled({10, 21}, 1), (std::vector<uint16_t>{10, 21}));
    EXPECT_EQ(Upsampled({10, 21}, 2), (std::vector<uint16_t>{10, 16, 21}));
    EXPECT_EQ(Upsampled({0, 100}, 4), (std::vector<uint16_t>{0, 25, 50, 75, 100}));
    EXPECT_EQ(Upsampled({100, X, 200}, 4), (std::vector<uint16_t>{100, X, X, X, X, X, X, X, 200}));
    EXPECT_EQ(Upsampled({100, X, 200}, 2), (std::vector<uint16_t>{100, X, X, X, 200}));
    EXPECT_EQ(Upsampled({10, 20}, 3), (std::vector<uint16_t>{0, 0, 0, 0}));  // no such factor
}

// left[i] = i + 1; the right line lags it by two positions (its first two invalid). Segments of
// 8 positions from 8 and from 16.
struct Lines {
    std::vector<uint16_t> left = std::vector<uint16_t>(32), right = std::vector<uint16_t>(32);
    std::vector<uint16_t> upLeft = std::vector<uint16_t>(32), upRight = std::vector<uint16_t>(32);
    CorrTile records[2] = {};
    Lines() {
        for (int i = 0; i < 32; i++) {
            left[i] = static_cast<uint16_t>(i + 1);
            right[i] = i >= 2 ? static_cast<uint16_t>(i - 1) : X;
        }
    }
    void Run(Engine e, int32_t lo, int32_t hi, CorrLinePlan plan = {1, 32, 8, 16, 24, 2}) {
        CorrelateLines(e, plan, lo, hi, left.data(), right.data(), upLeft.data(), upRight.data(),
                       upLeft.size(), records);
    }
};

TEST(PdafCorrelation, SegmentSumsAtEachShift) {
    Lines l;
    l.Run(SCALAR, -2, 2);
    const CorrTile& seg0 = l.records[0];
    EXPECT_EQ(seg0.count, 8u);
    EXPECT_EQ(l.records[1].count, 8u);
    // Shift +2 lines the two up: every sum is of left = 9 .. 16.
    const CorrTile::Sums& aligned = seg0.sums[2 + 2];
    EXPECT_FLOAT_EQ(aligned.sumL, 100);
    EXPECT_FLOAT_EQ(aligned.sumLL, 1292);
    EXPECT_FLOAT_EQ(aligned.sumR, 100);
    EXPECT_FLOAT_EQ(aligned.sumLR, 1292);
    EXPECT_FLOAT_EQ(aligned.sumRR, 1292);
    // Shift 0: right = 7 .. 14, products (x + 1)(x - 1).
    EXPECT_FLOAT_EQ(seg0.sums[2].sumR, 84);
    EXPECT_FLOAT_EQ(seg0.sums[2].sumLR, 1092);

    // An invalid left sample drops its pairs at every shift.
    Lines gap;
    gap.left[10] = X;
    gap.Run(SCALAR, -2, 2);
    EXPECT_FLOAT_EQ(gap.records[0].sums[2].sumL, 100 - 11);
    EXPECT_FLOAT_EQ(gap.records[0].sums[4].sumL, 100 - 11);
}

TEST(PdafCorrelation, SegmentsCountWholeGroupsOfEight) {
    Lines l;
    l.Run(SCALAR, 0, 0, {1, 32, 0, 15, 15, 1});
    EXPECT_EQ(l.records[0].count, 8u);
    // With no shift in range only the counts are written.
    Lines none;
    none.Run(SCALAR, 1, 0);
    EXPECT_EQ(none.records[0].count, 8u);
    EXPECT_FLOAT_EQ(none.records[0].sums[0].sumL, 0);
}

TEST(PdafCorrelation, VectorEngineTakesShiftsMinusEightToSevenWithTheScalarSums) {
    Lines scalar, vector;
    // From margin 0 the low shifts reach before the line's start: those pairs count for neither.
    const CorrLinePlan plan = {1, 32, 0, 16, 24, 2};
    scalar.Run(SCALAR, -8, 7, plan);
    vector.Run(NEON64, 0, 0, plan);
    EXPECT_EQ(std::memcmp(scalar.records, vector.records, sizeof scalar.records), 0);
    EXPECT_FLOAT_EQ(vector.records[0].sums[2 + 8].sumLR, scalar.records[0].sums[10].sumLR);
    EXPECT_GT(vector.records[1].sums[15].sumL, 0);
}

}  // namespace
}  // namespace PDAF::PixelEngine
