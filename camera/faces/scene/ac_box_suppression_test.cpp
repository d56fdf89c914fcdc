#include "camera/faces/scene/ac_box_suppression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

AcDetRect Box(float x0, float y0, float x1, float y1, float score, uint32_t cls = 1) {
    AcDetRect r{};
    r.x0 = x0;
    r.y0 = y0;
    r.x1 = x1;
    r.y1 = y1;
    r.classId = cls;
    r.score = score;
    return r;
}

double IouD(const AcDetRect& a, const AcDetRect& b) {
    const double iw = std::max(0.0, double{std::min(a.x1, b.x1)} - std::max(a.x0, b.x0));
    const double ih = std::max(0.0, double{std::min(a.y1, b.y1)} - std::max(a.y0, b.y0));
    const double inter = iw * ih;
    auto area = [](const AcDetRect& r) {
        return std::max(0.0, double{r.x1} - r.x0) * std::max(0.0, double{r.y1} - r.y0);
    };
    const double uni = area(a) + area(b) - inter;
    return uni < 1.1920929e-7 ? 0.0 : inter / uni;
}

std::vector<float> Scores(const AcDetRect* r, uint32_t n) {
    std::vector<float> s;
    for (uint32_t i = 0; i < n; ++i)
        s.push_back(r[i].score);
    return s;
}

struct NmsCase {
    const char* story;
    std::vector<AcDetRect> boxes;
    std::vector<float> survivors;  // scores, highest first
};

TEST(BoxSuppression, NonMaxSuppressionKeepsTheBestOfEachOverlappingGroup) {
    const NmsCase cases[] = {
        {"IoU exactly at the threshold keeps both",
         {Box(0, 0, 3, 1, 0.9f), Box(1, 0, 4, 1, 0.8f)},
         {0.9f, 0.8f}},
        {"IoU above the threshold removes the weaker",
         {Box(1, 0, 4, 1, 0.7f), Box(0, 0, 3, 1, 0.9f), Box(0.5f, 0, 3.5f, 1, 0.8f)},
         {0.9f, 0.7f}},
        {"other classes are never compared",
         {Box(0, 0, 3, 1, 0.9f, 1), Box(0, 0, 3, 1, 0.8f, 2)},
         {0.9f, 0.8f}},
        {"zero-area boxes never suppress each other",
         {Box(1, 1, 1, 1, 0.9f), Box(1, 1, 1, 1, 0.8f)},
         {0.9f, 0.8f}},
        {"no boxes", {}, {}},
        {"all but one suppressed",
         {Box(0, 0, 10, 10, 0.5f), Box(0, 0, 10, 10, 0.6f), Box(0, 0, 10, 9.9f, 0.7f)},
         {0.7f}},
    };
    for (const NmsCase& c : cases) {
        std::vector<AcDetRect> boxes = c.boxes;
        const uint32_t n =
            acNonMaxSuppression(boxes.data(), static_cast<uint32_t>(boxes.size()), 0.5f);
        EXPECT_EQ(Scores(boxes.data(), n), c.survivors) << c.story;
    }
}

TEST(BoxSuppression, AKeptBoxWithoutAPoseTakesTheMeanPoseOfThePosedBoxesItRemoves) {
    AcDetRect boxes[] = {Box(0, 0, 10, 10, 0.9f), Box(0, 0, 10, 9, 0.8f), Box(0, 0, 9, 10, 0.7f),
                         Box(0, 0, 9, 9, 0.6f, 2)};
    boxes[1].poseValid = boxes[2].poseValid = 1;
    boxes[1].roll = 30;
    boxes[2].roll = 60;
    boxes[1].yaw = -45;
    boxes[2].yaw = 45;
    const uint32_t n = acNonMaxSuppression(boxes, 4, 0.5f);
    ASSERT_EQ(n, 2u);
    EXPECT_FLOAT_EQ(boxes[0].roll, 45.0f);
    EXPECT_FLOAT_EQ(boxes[0].yaw, 0.0f);
    EXPECT_EQ(boxes[1].classId, 2u);
}

// Greedy suppression as written from its definition, in double precision.
TEST(BoxSuppression, NonMaxSuppressionMatchesADoublePrecisionOracle) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0.0f, 100.0f), size(5.0f, 40.0f);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<AcDetRect> boxes;
        for (int i = 0; i < 40; ++i) {
            const float x = pos(rng), y = pos(rng);
            boxes.push_back(Box(x, y, x + size(rng), y + size(rng),
                                0.01f * (i + 1) + 0.001f * trial,
                                1 + static_cast<uint32_t>(i % 2)));
        }
        std::vector<AcDetRect> order = boxes;
        std::sort(order.begin(), order.end(),
                  [](const AcDetRect& a, const AcDetRect& b) { return a.score > b.score; });
        std::vector<float> expected;
        std::vector<AcDetRect> kept;
        for (const AcDetRect& b : order) {
            bool removed = false;
            for (const AcDetRect& k : kept)
                removed |= k.classId == b.classId && IouD(k, b) > 0.45;
            if (!removed) {
                kept.push_back(b);
                expected.push_back(b.score);
            }
        }
        const uint32_t n =
            acNonMaxSuppression(boxes.data(), static_cast<uint32_t>(boxes.size()), 0.45f);
        EXPECT_EQ(Scores(boxes.data(), n), expected) << "trial " << trial;
    }
}

TEST(BoxSuppression, SmallboxSuppressionMeasuresOverlapAgainstTheSmallerBox) {
    // The small box lies inside the large one: IoU 0.04, overlap over the smaller area 1.
    AcDetRect boxes[] = {Box(0, 0, 10, 10, 0.5f), Box(2, 2, 4, 4, 0.9f), Box(20, 20, 30, 30, 0.4f)};
    AcDetRect copy[3];
    std::copy(boxes, boxes + 3, copy);
    EXPECT_EQ(acNonMaxSuppression(copy, 3, 0.5f), 3u);
    const uint32_t n = acNonMaxSuppressionSmallbox(boxes, 3, 0.5f);
    EXPECT_EQ(Scores(boxes, n), (std::vector<float>{0.9f, 0.4f}));
}

TEST(BoxSuppression, WeightedMergeAveragesNearbyBoxesByScore) {
    // b is 1 pixel right of a (10 x 10): d = 1 / 10 + 1 - sqrt(9 / 11) = 0.1955.
    AcDetRect boxes[] = {Box(0, 0, 10, 10, 0.75f, 1), Box(1, 0, 11, 10, 0.25f, 3),
                         Box(50, 50, 60, 60, 0.5f, 1)};
    const uint32_t n = acDetRectWeightedMerge(boxes, 3, 0.6f, 1.0f);
    ASSERT_EQ(n, 2u);
    EXPECT_NEAR(boxes[0].x0, 0.25, 1e-6);
    EXPECT_NEAR(boxes[0].x1, 10.25, 1e-6);
    EXPECT_FLOAT_EQ(boxes[0].score, 0.75f);
    EXPECT_EQ(boxes[0].mergeCount, 2u);
    EXPECT_EQ(boxes[1].mergeCount, 1u);

    // The same pair with a limit at their distance stays apart, whatever their classes.
    const double d = 1.0 / 10.0 + 1.0 - std::sqrt(9.0 / 11.0);
    AcDetRect apart[] = {Box(0, 0, 10, 10, 0.75f, 1), Box(1, 0, 11, 10, 0.25f, 1)};
    EXPECT_EQ(acDetRectWeightedMerge(apart, 2, static_cast<float>(d) - 1e-5f, 1.0f), 2u);
}

TEST(BoxSuppression, SmallAndRarelyMergedBoxesGiveWayToTheirNeighbours) {
    struct Case {
        const char* story;
        AcDetRect keeper, other;
        uint32_t survivorsSmall, survivorsLow;
    } cases[] = {
        // A 3 x 3 box 90% inside a 10 x 10 one.
        {"small box inside a large one", Box(0, 0, 10, 10, 0.9f), Box(0.3f, 0, 3.3f, 3, 0.8f), 1,
         2},
        {"small box of another class", Box(0, 0, 10, 10, 0.9f), Box(0, 0, 3, 3, 0.8f, 2), 2, 2},
        {"box not small enough", Box(0, 0, 10, 10, 0.9f), Box(0, 0, 9.5f, 9.5f, 0.8f), 2, 1},
    };
    for (const Case& c : cases) {
        AcDetRect boxes[] = {c.keeper, c.other};
        EXPECT_EQ(acDetRectSmallRectSuppression(boxes, 2, 0.55f, 0.8f), c.survivorsSmall)
            << c.story;
        AcDetRect counted[] = {c.keeper, c.other};
        counted[0].mergeCount = 17;  // above the minimum 10, more than 5 ahead of the other
        counted[1].mergeCount = 11;
        EXPECT_EQ(acDetRectLowMergeCountSuppression(counted, 2, 0.3f, 5, 10), c.survivorsLow)
            << c.story;
        // A box at the minimum count removes nothing.
        counted[0].mergeCount = 10;
        counted[1].mergeCount = 1;
        EXPECT_EQ(acDetRectLowMergeCountSuppression(counted, 2, 0.3f, 5, 10), 2u) << c.story;
    }
}

TEST(BoxSuppression, OverlapRemovalLetsMarkedBoxesStillMarkOthers) {
    // a > b > c with a~b and b~c overlapping: a marks b, b still marks c.
    AcDetRect boxes[] = {Box(0, 0, 10, 10, 0.9f), Box(1, 0, 11, 10, 0.8f, 2),
                         Box(2, 0, 12, 10, 0.7f, 3)};
    uint8_t flags[3];
    EXPECT_EQ(acRemoveOverlapBoxes(boxes, 3, 0.75f, flags, 3), 1u);
    EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
    // Too few flags: nothing removed.
    AcDetRect again[] = {Box(0, 0, 10, 10, 0.9f), Box(0, 0, 10, 10, 0.8f)};
    EXPECT_EQ(acRemoveOverlapBoxes(again, 2, 0.5f, flags, 1), 2u);
}

TEST(BoxSuppression, TheClassOneClassTwoStepFindsNoPairOnceSortedByClass) {
    AcDetRect boxes[] = {Box(0, 0, 10, 10, 0.9f, 1), Box(0, 0, 10, 10, 0.8f, 2),
                         Box(0, 0, 10, 10, 0.7f, 4)};
    EXPECT_EQ(acCrossClassSuppression(boxes, 1, 2, 3, 0.8f), 3u);
    EXPECT_EQ(boxes[0].classId, 4u);
    EXPECT_EQ(boxes[2].classId, 1u);
}

TEST(BoxSuppression, WeightedMergeOfBoxesWithoutScoreKeepsThemFinite) {
    AcDetRect boxes[] = {Box(0, 0, 10, 10, 0.0f), Box(0.5f, 0, 10.5f, 10, 0.0f)};
    ASSERT_EQ(acDetRectWeightedMerge(boxes, 2, 0.6f, 1.0f), 1u);
    EXPECT_FLOAT_EQ(boxes[0].x0, 0.0f);
    EXPECT_FLOAT_EQ(boxes[0].x1, 10.0f);
    EXPECT_EQ(boxes[0].mergeCount, 2u);
}

}  // namespace
