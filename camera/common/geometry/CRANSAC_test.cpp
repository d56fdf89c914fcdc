/*
 * Checks the search on synthetic matches with a known shift, then the fits and tables beneath it.
 * Shifted builds the pairs, Estimate passes them to the estimator, and ExpectShift compares the
 * resulting map with the shift at three points across the image. Two of the tests run a second
 * pass on the same CRANSAC object, because what one pass leaves for the next is what they check.
 */
#include "camera/common/geometry/CRANSAC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/common/geometry/ransac_tables.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

struct MatchedPoints {
    std::vector<int32_t> sourceX, sourceY, destinationX, destinationY;

    void Add(int32_t x, int32_t y, int32_t toX, int32_t toY) {
        sourceX.push_back(x);
        sourceY.push_back(y);
        destinationX.push_back(toX);
        destinationY.push_back(toY);
    }
    int32_t Count() const { return static_cast<int32_t>(sourceX.size()); }
};

// `inliers` points moved by (dx, dy) give or take a pixel, with `outliers` points that moved far
// and anywhere mixed in among them.
MatchedPoints Shifted(int inliers, int outliers, int32_t dx, int32_t dy) {
    MatchedPoints points;
    for (int i = 0, outlier = 0; i < inliers + outliers; i++) {
        const int32_t x = 40 + (i * 97) % 1800;
        const int32_t y = 30 + (i * 61) % 1000;
        // Outliers take every third place from i = 1 until they run out. With a shift of (5, -3),
        // the first of them, (137, 91), goes to (959, 455) instead of somewhere near (142, 88).
        if (outlier < outliers && i % 3 == 1) {
            points.Add(x, y, (x * 7 + 311 * outlier) % 1900, (y * 5 + 173 * outlier) % 1100);
            outlier++;
        } else {
            // The jitter is at most one pixel on each axis, so an inlier lies at most 1.42 pixels
            // from the exact shift, well within the inlier distance of 4.
            points.Add(x, y, x + dx + (i % 3) - 1, y + dy + (i % 5 == 0) - (i % 7 == 0));
        }
    }
    return points;
}

uint16_t Estimate(CRANSAC& ransac, const MatchedPoints& points) {
    return ransac.Estimation(points.sourceX.data(), points.sourceY.data(),
                             points.destinationX.data(), points.destinationY.data(),
                             points.Count());
}

// Where the transform takes a point.
std::pair<float, float> Map(const GeomTransform* t, float x, float y) {
    float mappedX = 0;
    float mappedY = 0;
    GeomTransform_dirs(t, &mappedX, &mappedY, &x, &y, 1);
    return {mappedX, mappedY};
}

// One point could hide a wrong turn or scale behind a matching translation. The first and last
// points lie at opposite corners of the area that Shifted fills, where such an error shows most.
void ExpectShift(const GeomTransform* t, float dx, float dy, float tolerance) {
    for (const auto [x, y] : {std::pair{40.0f, 30.0f}, {960.0f, 540.0f}, {1840.0f, 1030.0f}}) {
        const auto [mappedX, mappedY] = Map(t, x, y);
        EXPECT_NEAR(mappedX - x, dx, tolerance) << "at " << x << ", " << y;
        EXPECT_NEAR(mappedY - y, dy, tolerance) << "at " << x << ", " << y;
    }
}

class Ransac : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // Without a parent, the object is the fixture's to delete, which TearDown does before the
        // framework is taken down.
        ransac = new CRANSAC("RANSAC", nullptr, CRANSAC::kMaxPairs, GEOM_TRANSFORM_AFFINE);
    }
    void TearDown() override {
        delete ransac;
        FrameworkTest::TearDown();
    }
    CRANSAC* ransac = nullptr;
};

TEST_F(Ransac, FindsTheShiftDespiteFarOutliers) {
    const MatchedPoints points = Shifted(70, 30, 5, -3);
    EXPECT_EQ(Estimate(*ransac, points), 70);
    EXPECT_EQ(ransac->getNumInliersFound(), 70);
    ExpectShift(ransac->getTransform(), 5, -3, 0.5f);
}

// The first sample already finds every pair, so the refit adds none: the transform must still be
// this pass's, not the one left by the pass before.
TEST_F(Ransac, ExactShiftReplacesTheTransformOfTheLastPass) {
    ASSERT_EQ(Estimate(*ransac, Shifted(70, 30, 5, -3)), 70);
    MatchedPoints exact;
    // The points span x from 100 to 803 and y from 80 to 195 and all move by exactly (-7, 2), so
    // the tolerance can be far tighter than with jitter. A transform left from the first pass
    // would show up as (5, -3).
    for (int i = 0; i < 20; i++)
        exact.Add(100 + 37 * i, 80 + 23 * (i % 6), 100 + 37 * i - 7, 80 + 23 * (i % 6) + 2);
    EXPECT_EQ(Estimate(*ransac, exact), 20);
    ExpectShift(ransac->getTransform(), -7, 2, 1e-3f);
}

TEST_F(Ransac, TooFewPairsLeaveTheTransformAsItWas) {
    ASSERT_EQ(Estimate(*ransac, Shifted(70, 30, 5, -3)), 70);
    // Four pairs are one short of the five candidates a pass needs, and none at all is the empty
    // input. The shift of (-20, 20) is far from (5, -3), so a transform taken from these pairs
    // would be noticed.
    for (const int n : {0, 4}) {
        const MatchedPoints few = Shifted(n, 0, -20, 20);
        EXPECT_EQ(Estimate(*ransac, few), 0);
        EXPECT_EQ(ransac->getNumInliersFound(), 0);
        ExpectShift(ransac->getTransform(), 5, -3, 0.5f);
    }
}

// The point store holds kMaxPairs pairs; more used to run past it.
TEST_F(Ransac, PairsBeyondTheStoreAreIgnored) {
    const MatchedPoints many = Shifted(600, 0, 3, 4);
    // All 475 pairs that fit are inliers, so the count equals the capacity and not the 600 passed
    // in.
    EXPECT_EQ(Estimate(*ransac, many), CRANSAC::kMaxPairs);
    ExpectShift(ransac->getTransform(), 3, 4, 0.5f);
}

class GeomTransformTest : public kfx::testing::FrameworkTest {};

TEST_F(GeomTransformTest, DegenerateAffineFitFailsWithTheIdentity) {
    // Three equal source points make the normal equations singular: sxx * syy - sxy * sxy = 300 *
    // 1200 - 600 * 600 = 0.
    const float sourceX[] = {10, 10, 10};
    const float sourceY[] = {20, 20, 20};
    const float destinationX[] = {15, 16, 14};
    const float destinationY[] = {25, 25, 26};
    const uint16_t indices[] = {0, 1, 2};
    GeomTransform transform{};
    transform.model = GEOM_TRANSFORM_AFFINE;
    // Starts away from the identity, so the test can tell a reset from parameters that were merely
    // left alone.
    transform.h11 = 3;
    EXPECT_EQ(GeomTransform_estimate(&transform, destinationX, destinationY, sourceX, sourceY,
                                     indices, 3),
              -1);
    // Exact comparison works because the identity gives w = 1 and involves no rounding here.
    EXPECT_EQ(Map(&transform, 7, 9), std::pair(7.0f, 9.0f));
}

TEST_F(GeomTransformTest, HomographyRecoversAPerspectiveMap) {
    // x' = (1.1 x + 0.05 y + 12) / w, y' = (-0.03 x + 0.95 y - 7) / w, w = 1e-4 x - 5e-5 y + 1.
    const auto map = [](float x, float y) {
        const float w = 1e-4f * x - 5e-5f * y + 1;
        return std::pair{(1.1f * x + 0.05f * y + 12) / w, (-0.03f * x + 0.95f * y - 7) / w};
    };
    std::vector<float> sx, sy, dx, dy;
    std::vector<uint16_t> indices;
    for (int i = 0; i < 8; i++) {
        // Two rows of four points, with y staggered by up to 80 so that neither row is a straight
        // line.
        sx.push_back(100.0f + 220 * (i % 4));
        sy.push_back(80.0f + 300 * (i / 4) + 40 * (i % 3));
        const auto [x, y] = map(sx.back(), sy.back());
        dx.push_back(x);
        dy.push_back(y);
        indices.push_back(static_cast<uint16_t>(i));
    }
    GeomTransformShared* shared = GeomTransformShared_constructor();
    ASSERT_NE(shared, nullptr);
    GeomTransform* transform = GeomTransform_constructor(GEOM_TRANSFORM_HOMOGRAPHY, shared);
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(GeomTransform_estimate(transform, dx.data(), dy.data(), sx.data(), sy.data(),
                                     indices.data(), 8),
              0);
    // Neither point is among the fitted ones, so this checks the map itself and not just its
    // residuals.
    for (const auto [x, y] : {std::pair{300.0f, 500.0f}, {700.0f, 150.0f}}) {
        const auto [mappedX, mappedY] = Map(transform, x, y);
        const auto [wantedX, wantedY] = map(x, y);
        EXPECT_NEAR(mappedX, wantedX, 0.05f);
        EXPECT_NEAR(mappedY, wantedY, 0.05f);
    }
    // The transform only points to the shared room, so each needs its own destructor call.
    GeomTransform_destructor(transform);
    GeomTransformShared_destructor(shared);
}

TEST_F(GeomTransformTest, TrialTables) {
    GeomTransform transform{};
    struct Case {
        GeomTransformModel model;
        uint16_t inliers, candidates, trials;
    };
    // Half the candidates inliers reads entry 512.
    const Case cases[] = {{GEOM_TRANSFORM_RIGID, 10, 20, 17},
                          {GEOM_TRANSFORM_AFFINE, 10, 20, 35},
                          {GEOM_TRANSFORM_HOMOGRAPHY, 10, 20, 286},
                          {GEOM_TRANSFORM_AFFINE, 20, 20, 0},
                          {GEOM_TRANSFORM_HOMOGRAPHY, 1, 3, 1000}};
    // With half the candidates outliers, log(0.01) / log(1 - 0.25) = 16.01 gives 17 trials for two
    // points, and log(0.01) / log(1 - 0.125) = 34.5 gives 35 for three. One inlier in three reads
    // entry 2 * 1024 / 3 = 682, where the homography table is already at its cap.
    for (const Case& c : cases) {
        transform.model = c.model;
        EXPECT_EQ(GeomTransform_numTestsToDo(&transform, c.inliers, c.candidates), c.trials);
    }
}

// The random table continues MT19937 from its default seed; the homography table passes through
// its known points.
TEST(RansacTables, StatedValues) {
    const float first[] = {0.157613f, 0.970593f, 0.957167f, 0.485376f, 0.800280f};
    for (int i = 0; i < 5; i++)
        EXPECT_FLOAT_EQ(kRansacRandom[i], first[i]);
    const std::pair<int, int> knots[] = {{0, 0},      {1, 4},      {64, 13},   {128, 21},
                                         {256, 49},   {384, 112},  {512, 286}, {640, 923},
                                         {648, 1000}, {1023, 1000}};
    for (const auto [share, trials] : knots)
        EXPECT_EQ(kRansacTrials[GEOM_TRANSFORM_HOMOGRAPHY][share], trials) << share;
    // More outliers must never ask for fewer trials.
    for (int i = 1; i < kTrialTableSize; i++)
        EXPECT_GE(kRansacTrials[GEOM_TRANSFORM_HOMOGRAPHY][i],
                  kRansacTrials[GEOM_TRANSFORM_HOMOGRAPHY][i - 1]);
}

}  // namespace
