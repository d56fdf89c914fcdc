// The line fitting on synthetic match lists whose corrections are known by construction: a grid
// of blocks over a 1280 x 900 view with a chosen vertical displacement, a share of outliers and a
// horizontal code.

#include "camera/depth/engine/gms_fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "camera/depth/engine/gms_loop_testing.h"

namespace {

sCIspGMSPoint Point(uint32_t c, uint32_t r, uint32_t u, uint32_t v) {
    return {uint64_t{c} | uint64_t{r} << 16 | uint64_t{u} << 28 | uint64_t{v} << 42};
}

// dy code of a displacement: v / 32 - 0.5 pixels, two's complement around 8192.
uint32_t DyCode(double dy) {
    const double v = (dy + 0.5) * 32;
    return static_cast<uint32_t>(std::lround(v < 0 ? v + 8192 : v));
}

// 40 x 30 blocks in row-major order; every fourth is sampled, giving 10 x 30 samples.
std::vector<sCIspGMSPoint> Grid(uint32_t dxCode, const std::function<double(size_t, uint32_t)>& dy,
                                size_t count = 1200) {
    std::vector<sCIspGMSPoint> points;
    for (uint32_t j = 0; j < 30; ++j)
        for (uint32_t i = 0; i < 40; ++i) {
            const uint32_t c = 8 + 16 * i;
            const uint32_t r = 10 + 15 * j;
            points.push_back(Point(c, r, dxCode, DyCode(dy(points.size(), 2 * r))));
        }
    points.resize(count, points.back());
    return points;
}

constexpr double kCx = 632, kCy = 448;
constexpr uint32_t kDxNeutral = 32 * 56 + 16;  // dx = 0
constexpr uint32_t kDxLeft = 688;              // dx = -35
constexpr uint32_t kDxRight = 3408;            // dx = +50

TEST(GmsFitting, DyCodesAreTwosComplementAround8192) {
    EXPECT_EQ(depth::GmsDy(4095), 127.46875);
    EXPECT_EQ(depth::GmsDy(4096), -128.5);
    EXPECT_EQ(depth::GmsDy(8191), -0.53125);
    const auto m = depth::DecodeGmsPoint(Point(0xFFFF, 0xFFF, 0x3FFF, 0x1234));
    EXPECT_EQ(m.column, 0xFFFFu);
    EXPECT_EQ(m.row, 0xFFFu);
    EXPECT_EQ(m.dxCode, 0x3FFFu);
    EXPECT_EQ(m.dyCode, 0x1234u);
}

TEST(GmsFitting, RadixSortOrdersByMicroUnitKeys) {
    depth::sGmsSample items[6];
    double keys[6] = {0.5, 0.0000004, 3.0, -1.0, 0.25, NAN};
    for (int i = 0; i < 6; ++i)
        items[i] = {static_cast<float>(i), 0, 0, 0};
    depth::GMSRadixSort(0, 6, items, keys, 0x80000000u);
    for (int i = 0; i + 1 < 6; ++i)
        EXPECT_LE(depth::GmsSortKey(keys[i]), depth::GmsSortKey(keys[i + 1]));
    EXPECT_EQ(items[5].x, 2.0f);  // the key 3.0 last, its item with it
    EXPECT_EQ(depth::GmsSortKey(1e10), 0xFFFFFFFFu);
}

TEST(GmsFitting, UndistortedPointSortIsStableAndMovesBothCameras) {
    constexpr size_t m = 5;
    double a[2 * m], b[2 * m];
    double keys[m] = {0.000123, 0.5, 0.000123, 0.0000009, 12.0};
    for (size_t i = 0; i < m; ++i) {
        a[i] = i, a[m + i] = 10 + i;
        b[i] = 20 + i, b[m + i] = 30 + i;
    }
    depth::testing::GmsLoopSet loop;
    depth::GMSRadixSort_UndistPoints(m, {a, m}, {b, m}, keys, loop.set);
    const double order[m] = {3, 0, 2, 1, 4};  // equal keys keep their order
    for (size_t i = 0; i < m; ++i) {
        EXPECT_EQ(a[i], order[i]);
        EXPECT_EQ(a[m + i], 10 + order[i]);
        EXPECT_EQ(b[i], 20 + order[i]);
        EXPECT_EQ(b[m + i], 30 + order[i]);
    }
    // Every key below a micro-unit: nothing moves.
    double tiny[3] = {0.0000009, 0.0000001, 0.0000005};
    double c[6] = {1, 2, 3, 4, 5, 6}, d[6] = {1, 2, 3, 4, 5, 6};
    depth::GMSRadixSort_UndistPoints(3, {c, 3}, {d, 3}, tiny, loop.set);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(tiny[0], 0.0000009);
}

TEST(GmsFitting, LineFittingFindsShiftOffsetAndGain) {
    struct Case {
        const char* story;
        uint32_t dxCode;
        std::function<double(size_t, uint32_t)> dy;
        double scale;
        bool offsetValid, gainValid, shiftValid;
        double offset, gain, shift;
    } const kCases[] = {
        {"a constant shift, matches to the left", kDxLeft, [](size_t, uint32_t) { return 2.0; },
         1.0, true, false, true, 4.5, 1.0, 2.0},
        // A tenth of the samples far off: the best 270 are exactly the rest.
        {"outliers dropped, matches to the right", kDxRight,
         [](size_t k, uint32_t) { return (k / 4) % 10 == 0 ? 40.0 : -1.0; }, 2.0, true, false, true,
         -9.0, 1.0, -2.0},
        {"a steep gain clamps both", kDxNeutral, [](size_t, uint32_t y) { return 2.0 + 0.1 * y; },
         1.0, false, true, true, 0.0, 1.0 + static_cast<double>(0.03f), 4.5},
        {"inside the dead bands", kDxNeutral, [](size_t, uint32_t) { return 0.25; }, 1.0, false,
         false, false, 0, 0, 0},
    };
    depth::testing::GmsLoopSet loop;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.story);
        const auto points = Grid(c.dxCode, c.dy);
        const depth::sLineFit fit = depth::GMSLineFittingCalcScaleOffset(
            points.size(), points.data(), c.scale, kCx, kCy, loop.set);
        EXPECT_EQ(fit.offsetValid, c.offsetValid);
        EXPECT_EQ(fit.gainValid, c.gainValid);
        EXPECT_EQ(fit.shiftValid, c.shiftValid);
        if (c.offsetValid)
            EXPECT_DOUBLE_EQ(fit.offset, c.offset);
        if (c.gainValid || c.gain != 0)
            EXPECT_NEAR(fit.gain, c.gain, 1e-12);
        if (c.shiftValid)
            EXPECT_NEAR(fit.shift, c.shift, 1e-9);
    }
}

TEST(GmsFitting, TooFewOrClusteredMatchesGiveNothing) {
    const auto few = Grid(kDxLeft, [](size_t, uint32_t) { return 2.0; }, 539);
    depth::testing::GmsLoopSet loop;
    const auto a =
        depth::GMSLineFittingCalcScaleOffset(few.size(), few.data(), 1, kCx, kCy, loop.set);
    EXPECT_FALSE(a.offsetValid || a.gainValid || a.shiftValid);
    // Every match in one corner: one region populated.
    std::vector<sCIspGMSPoint> corner(1200, Point(10, 10, kDxLeft, DyCode(2.0)));
    const auto b =
        depth::GMSLineFittingCalcScaleOffset(corner.size(), corner.data(), 1, kCx, kCy, loop.set);
    EXPECT_FALSE(b.offsetValid || b.gainValid || b.shiftValid);
}

// The line fit runs in the depth filter's task and the epipolar fit in the fitting filter's: each
// has its own set, so a line fit between the epipolar fit's passes leaves that fit's points and
// residuals as they were.
TEST(GmsLoop, ALineFitLeavesAnotherUsersSetAlone) {
    depth::testing::GmsLoopSet line, epipolar;
    ASSERT_TRUE(line.set.Ready() && epipolar.set.Ready());
    const depth::sGmsLoopBuffers& e = epipolar.set;
    constexpr size_t kRows = 2 * depth::kGmsSamples;
    for (size_t i = 0; i < kRows; ++i) {
        e.pointsA[i] = e.pointsB[i] = e.scratchA[i] = e.scratchB[i] = 0.5 + static_cast<double>(i);
        if (i < depth::kGmsSamples)
            e.residuals[i] = e.scratchKeys[i] = 1.0 / (1.0 + static_cast<double>(i));
    }
    const auto points = Grid(kDxLeft, [](size_t k, uint32_t) { return k % 3 ? 2.0 : -1.0; });
    ASSERT_TRUE(
        depth::GMSLineFittingCalcScaleOffset(points.size(), points.data(), 1, kCx, kCy, line.set)
            .shiftValid);
    for (size_t i = 0; i < kRows; ++i) {
        const double v = 0.5 + static_cast<double>(i);
        ASSERT_TRUE(e.pointsA[i] == v && e.pointsB[i] == v && e.scratchA[i] == v &&
                    e.scratchB[i] == v)
            << i;
        if (i < depth::kGmsSamples)
            ASSERT_TRUE(e.residuals[i] == 1.0 / (1.0 + static_cast<double>(i)) &&
                        e.scratchKeys[i] == e.residuals[i])
                << i;
    }
}

// A set is whole or absent: a refused request gives back what was taken, and a fit without a set
// fits nothing; the end of the set gives every buffer back.
TEST(GmsLoop, ASetIsTakenWholeOrNotAtAll) {
    for (int refuse = 0; refuse < 7; ++refuse) {
        depth::testing::HeapMemory memory;
        memory.refuseFrom = refuse;
        depth::sGmsLoopBuffers set;
        EXPECT_FALSE(depth::GMSLoopInit(set, memory)) << refuse;
        EXPECT_EQ(memory.live, 0) << refuse;
        EXPECT_FALSE(set.Ready());
        const auto points = Grid(kDxLeft, [](size_t, uint32_t) { return 2.0; });
        EXPECT_FALSE(
            depth::GMSLineFittingCalcScaleOffset(points.size(), points.data(), 1, kCx, kCy, set)
                .shiftValid);
    }
    depth::testing::HeapMemory memory;
    depth::sGmsLoopBuffers set;
    ASSERT_TRUE(depth::GMSLoopInit(set, memory));
    EXPECT_EQ(memory.live, 7);
    depth::GMSLoopDeInit(set, memory);
    EXPECT_EQ(memory.live, 0);
    EXPECT_EQ(set.residuals, nullptr);
}

}  // namespace
