// The visit of one phase pixel, against sums worked by hand from the record's fields, on both
// engines: equal everywhere but at the two places where the vector form differs.

#include "camera/focus/pdaf/engine/pixel_engine_stats.h"

#include <gtest/gtest.h>

#include <cstring>

namespace PDAF::PixelEngine {
namespace {

constexpr uint16_t kF0 = 1, kF1 = 2, kF2 = 4;

AfeWords Record(uint16_t flags, int d, unsigned c, int m, unsigned n, unsigned w) {
    return {static_cast<uint16_t>((static_cast<unsigned>(d) << 3) | flags),
            static_cast<uint16_t>((static_cast<unsigned>(m) << 3) | c),
            static_cast<uint16_t>((w << 4) | (n - 1))};
}

TileStats Visit(Engine engine, const AfeWords& r, uint16_t level = 100, int8_t shift = 4) {
    TileStats t{};
    const GainFeed feeds[2] = {{2, 90}, {3, 70}};
    VisitPixel(t, engine, shift, level, r, feeds, 2);
    return t;
}

TEST(PdafPixelVisit, LevelAlwaysGainOrFlowByFlagsAndClass) {
    for (Engine e : {SCALAR, NEON64}) {
        SCOPED_TRACE(e);
        // Excluded: the level statistics only.
        TileStats t = Visit(e, Record(kF2 | kF0, 5, 3, 100, 4, 1000), 300);
        EXPECT_EQ(t.count, 1u);
        EXPECT_EQ(uint64_t{t.sum}, 300u);  // copied: the packed field is not aligned
        EXPECT_EQ(uint64_t{t.sumSquares}, 90000u);
        EXPECT_EQ(t.gain[2].count + t.bins[10].count, 0u);

        // No estimate: a gain sample in each channel fed.
        t = Visit(e, Record(kF0, 5, 3, 100, 1, 1000));
        EXPECT_EQ(t.gain[2].count, 1u);
        EXPECT_EQ(t.gain[2].sumPair, 100u);
        EXPECT_EQ(t.gain[2].sumPixel, 90u);
        EXPECT_EQ(t.gain[3].sumPixel, 70u);
        // A weak estimate is a gain sample below class 6 and a flow sample from it.
        EXPECT_EQ(Visit(e, Record(kF1, 5, 5, 100, 1, 1000)).gain[2].count, 1u);
        EXPECT_EQ(Visit(e, Record(kF1, 5, 6, 100, 1, 1000)).bins[5 + 7].count, 1);
    }
}

// Class 3, m = +100, d = +50, four samples of weight 1000, flow shift 4:
// s = (100 << 4 >> 1) & 0x7FFC = 800; f = (2 * 1000 * 800) >> 15 = 48, shifted to 768;
// energy (768 * 800) >> 15 = 18, moment (768 * 50 * 8) >> 15 = 9, in bin 3 + 7.
TEST(PdafPixelVisit, FlowSampleSumsAndBins) {
    const struct {
        unsigned c;
        int m, d;
        int bin;
        int64_t energy, moment;
    } cases[] = {
        {3, 100, 50, 10, 18, 9},
        {3, -100, 50, 3, 18, 9},  // opposite signs
        {3, 0, 50, 10, 0, 0},     // m = 0 counts as non-negative (and carries no flow)
        {3, -100, -50, 10, 18, 9},
        // Class 7 shares class 6's computation one bin up; its gradient counts half:
        // s = ((100 & 0xFFF) << 3 >> 1) = 400, f = 24 << 4 = 384, energy 4, moment 4.
        {7, 100, -50, 6, 4, 4},
        {6, 100, 50, 12, 4, 4},
    };
    for (Engine e : {SCALAR, NEON64})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << e << " c" << c.c << " m" << c.m << " d" << c.d);
            const TileStats t = Visit(e, Record(0, c.d, c.c, c.m, 4, 1000));
            EXPECT_EQ(t.bins[c.bin].count, 4);
            EXPECT_EQ(t.bins[c.bin].energy, c.energy);
            EXPECT_EQ(t.bins[c.bin].moment, c.moment);
            EXPECT_EQ(t.count, 1u);
            EXPECT_EQ(t.gain[2].count, 0u);
        }
}

TEST(PdafPixelVisit, FlowSaturatesAtTheSixteenBitLimit) {
    // f = (8 * 4095 * 800) >> 15 = 799, shifted by 10 beyond 0x7FFF.
    const TileStats t = Visit(SCALAR, Record(0, 50, 3, 100, 16, 4095), 100, 10);
    EXPECT_EQ(t.bins[10].energy, (int64_t{0x7FFF} * 800) >> 15);
}

TEST(PdafPixelVisit, TheVectorEngineDiffersOnlyWhereDocumented) {
    // No estimate but a count: a gain sample for the scalar engine, a flow sample of that count
    // for the vector one.
    const AfeWords counted = Record(kF0, 50, 3, 100, 4, 1000);
    EXPECT_EQ(Visit(SCALAR, counted).gain[2].count, 1u);
    const TileStats v = Visit(NEON64, counted);
    EXPECT_EQ(v.gain[2].count, 0u);
    EXPECT_EQ(v.bins[10].count, 3);  // the field itself, not the field plus one

    // A gradient of magnitude 4096 masks to nothing in the scalar engine and saturates in the
    // vector one: s = 0xFFFF >> 1 & 0x7FFC = 32764.
    const AfeWords steep = Record(0, 50, 3, -4096, 2, 1000);
    EXPECT_EQ(Visit(SCALAR, steep).bins[3].energy, 0);
    const int64_t f = (int64_t{1} * 1000 * 32764) >> 15;  // 999, shifted by 4
    EXPECT_EQ(Visit(NEON64, steep).bins[3].energy,
              (std::min<int64_t>(f << 4, 0x7FFF) * 32764) >> 15);
    // Records away from both differences give the same tile.
    const AfeWords plain = Record(kF1, -700, 2, 1234, 9, 3000);
    const TileStats a = Visit(SCALAR, plain), b = Visit(NEON64, plain);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
}  // namespace PDAF::PixelEngine
