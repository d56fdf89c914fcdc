/*
 * Tests the assignment against an independent exact solver, and the tracking step through short
 * sequences of frames. A small harness holds the tracks, the id counter and the work area, so each
 * frame builds on the one before it. The region test is checked against a formula in double
 * precision. Boxes are placed so that overlaps, miss counts and free places can be worked out by
 * hand.
 */
#include "camera/faces/scene/ac_track_association.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Least total cost over all assignments, by dynamic programming over column subsets in double.
double OptimalCost(const std::vector<double>& c, uint32_t n) {
    // Entry `mask` holds the least cost of giving the first rows, as many as the mask has bits,
    // the columns in the mask. Each step adds the next row with one unused column, so an entry is
    // final before it is read, because adding a bit makes the number larger.
    std::vector<double> best(1u << n, 1e300);
    best[0] = 0.0;
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
        const uint32_t row = static_cast<uint32_t>(__builtin_popcount(mask));
        if (row >= n || best[mask] >= 1e300)
            continue;
        for (uint32_t j = 0; j < n; ++j)
            if (!(mask & (1u << j)))
                best[mask | (1u << j)] =
                    std::min(best[mask | (1u << j)], best[mask] + c[row * n + j]);
    }
    return best[(1u << n) - 1];
}

TEST(Munkres, FindsAnAssignmentOfLeastTotalCost) {
    // The fixed seed gives the same matrices on every run.
    std::mt19937 rng(3);
    for (uint32_t n = 1; n <= 10; ++n)
        for (int trial = 0; trial < 40; ++trial) {
            // Costs in tenths, as association costs often tie.
            std::vector<float> cost(n * n);
            std::vector<double> exact(n * n);
            for (uint32_t i = 0; i < n * n; ++i) {
                cost[i] = static_cast<float>(rng() % 21) / 10.0f;
                // Taken from the rounded float, not from the tenth itself, so both totals are
                // built from the same numbers.
                exact[i] = cost[i];
            }
            AcTrkAssocWork work;
            int32_t assignment[kAcAssocMaxSide];
            uint32_t steps = 0;
            ASSERT_EQ(bmMunkres(cost.data(), n, work, assignment, &steps), 0);
            std::vector<bool> used(n, false);
            double total = 0.0;
            for (uint32_t j = 0; j < n; ++j) {
                ASSERT_GE(assignment[j], 0);
                ASSERT_LT(assignment[j], static_cast<int32_t>(n));
                ASSERT_FALSE(used[assignment[j]]) << "row assigned twice";
                used[assignment[j]] = true;
                // The assignment maps a column to its row, so the row comes first in the index.
                // The sums are compared rather than the pairs, because ties allow several cheapest
                // assignments.
                total += exact[assignment[j] * n + j];
            }
            EXPECT_NEAR(total, OptimalCost(exact, n), 1e-5) << "n " << n << " trial " << trial;
        }
}

TEST(Munkres, EqualCostsPairRowsAndColumnsInOrder) {
    // Reduction turns every entry into zero, so no row or column has a single free zero and the
    // order comes from the fill and the search alone.
    const float cost[9] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    AcTrkAssocWork work;
    int32_t assignment[3];
    ASSERT_EQ(bmMunkres(cost, 3, work, assignment, nullptr), 0);
    EXPECT_EQ(assignment[0], 0);
    EXPECT_EQ(assignment[1], 1);
    EXPECT_EQ(assignment[2], 2);
    // The size is refused before any cost is read, so the nine values are enough for this call.
    EXPECT_EQ(bmMunkres(cost, 11, work, assignment, nullptr), kAcBadArgument);
}

AcTrkObjectAssocParams Params() {
    return {0.2f, 0.5f, 0.3f, 0.0f, 0.7f, 0.7f, {4, 4, 6}, 1};
}

AcFace Face(float x, float y, float w, float h, int32_t score = 900, uint32_t category = 0) {
    AcFace f{};
    f.category = category;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.score = score;
    f.valid = 1;
    return f;
}

// The track array and work area may start uninitialised: a new track is cleared when it starts,
// and the work area at each call.
struct Tracker {
    AcTrkObject tracks[kAcTrkMaxObjects];
    uint32_t n = 0;
    uint32_t nextId = 1;
    uint32_t created = 0;
    uint32_t matched = 0;
    AcTrkAssocWork work;
    AcTrkObjectAssocParams params = Params();

    void Frame(const std::vector<AcFace>& dets, bool detectorFrame = true) {
        static const AcFace none{};
        // An empty vector may return a null pointer, which would mean a frame without a detector
        // run. The dummy face keeps the pointer valid while the count stays 0.
        const AcFace* list = dets.empty() ? &none : dets.data();
        n = acTrkObjectAssocTrkDet(tracks, n, kAcTrkMaxObjects, detectorFrame ? list : nullptr,
                                   static_cast<uint32_t>(dets.size()), params, 1000.0f, &created,
                                   &matched, &nextId, work);
    }
};

TEST(TrackAssociation, ATrackUnmatchedForItsMissLimitIsLostAndAReturningFaceStartsANewTrack) {
    Tracker t;
    const AcFace face = Face(200, 200, 50, 50);
    t.Frame({face});
    ASSERT_EQ(t.n, 1u);
    EXPECT_EQ(t.tracks[0].face.id, 1u);
    EXPECT_EQ(t.tracks[0].age, 1u);
    // Frames between detector runs do not count as misses.
    t.Frame({}, false);
    EXPECT_EQ(t.tracks[0].assocMisses, 0u);
    // With a limit of 4 the first three misses leave the track unmatched and the fourth makes it
    // lost. It can still be read here because a frame without detections does not remove tracks.
    for (uint32_t miss = 1; miss <= 4; ++miss) {
        t.Frame({});
        EXPECT_EQ(t.tracks[0].assocMisses, miss);
        EXPECT_EQ(t.tracks[0].status, miss < 4 ? kAcTrkUnmatched : kAcTrkLost) << miss;
    }
    // Found again after three misses: the same id, misses cleared.
    Tracker u;
    u.Frame({face});
    for (int miss = 0; miss < 3; ++miss)
        u.Frame({});
    // The face moved by 5 of 50 pixels, an overlap of 0.9, so it pairs with the old track and the
    // id survives.
    u.Frame({Face(205, 200, 50, 50)});
    ASSERT_EQ(u.n, 1u);
    EXPECT_EQ(u.tracks[0].face.id, 1u);
    EXPECT_EQ(u.tracks[0].assocMisses, 0u);
    EXPECT_EQ(u.tracks[0].face.updated, 1u);
    EXPECT_FLOAT_EQ(u.tracks[0].face.x, 205.0f);
    EXPECT_EQ(u.matched, 1u);
    EXPECT_EQ(u.created, 0u);
}

TEST(TrackAssociation, NewTracksComeFirstThenMatchedThenTheOthers) {
    Tracker t;
    t.Frame({Face(100, 100, 40, 40), Face(400, 100, 40, 40)});
    ASSERT_EQ(t.n, 2u);
    // Track 2 matched, track 1 missed, a new face appears.
    t.Frame({Face(402, 100, 40, 40), Face(700, 300, 40, 40)});
    ASSERT_EQ(t.n, 3u);
    // Before reordering the array holds tracks 1, 2 and 3: missed, matched and new. The groups
    // turn this into 3, 2, 1.
    EXPECT_EQ(t.tracks[0].face.id, 3u);
    EXPECT_EQ(t.tracks[1].face.id, 2u);
    EXPECT_EQ(t.tracks[2].face.id, 1u);
    EXPECT_EQ(t.created, 1u);
    EXPECT_EQ(t.matched, 1u);
    EXPECT_EQ(t.tracks[0].age, 1u);
    EXPECT_EQ(t.tracks[1].age, 2u);
    // The new track took the free slot.
    EXPECT_NE(t.tracks[0].slot, t.tracks[1].slot);
    EXPECT_NE(t.tracks[0].slot, t.tracks[2].slot);
}

TEST(TrackAssociation, ADetectionOverAnExistingTrackStartsNoTrack) {
    Tracker t;
    t.params.matchMinOverlap = 0.99f;  // nothing matches, so every detection is a candidate
    t.Frame({Face(100, 100, 40, 40)});
    // The overlap over the smaller box is 39 / 40 = 0.975, below 0.99, so the pair is split and
    // the track ages. The IoU then keeps the detection from starting a second track.
    t.Frame({Face(101, 100, 40, 40)});  // IoU 0.95 with the track, above 0.7
    EXPECT_EQ(t.n, 1u);
    EXPECT_EQ(t.created, 0u);
    EXPECT_EQ(t.tracks[0].assocMisses, 1u);
    // Two overlapping new detections give one track, the stronger.
    t.Frame({Face(500, 500, 40, 40, 300), Face(501, 500, 40, 40, 800)});
    EXPECT_EQ(t.created, 1u);
    EXPECT_EQ(t.tracks[0].face.score, 800);
}

TEST(TrackAssociation, AFullTableDropsTheCoastingTrackWithTheMostMisses) {
    Tracker t;
    std::vector<AcFace> ten;
    // Boxes 40 wide stand 90 apart, so none touches its neighbour and each track can meet just its
    // own face.
    for (int i = 0; i < 10; ++i)
        ten.push_back(Face(60.0f + 90.0f * i, 100, 40, 40));
    t.Frame(ten);
    ASSERT_EQ(t.n, 10u);
    // Tracks 1 and 2 coast (track 1 two misses, track 2 one), the rest stay matched.
    std::vector<AcFace> later(ten.begin() + 1, ten.end());
    t.Frame(later);
    std::vector<AcFace> fewer(ten.begin() + 2, ten.end());
    t.Frame(fewer);
    ASSERT_EQ(t.n, 10u);
    // An eleventh face: the track with the most misses makes room.
    fewer.push_back(Face(500, 600, 40, 40));
    // Both coasting tracks age once more in this frame, to three misses and two, and neither
    // reaches the limit of 4. The table is therefore still full, and track 1 is dropped for room,
    // not for age.
    t.Frame(fewer);
    ASSERT_EQ(t.n, 10u);
    EXPECT_EQ(t.created, 1u);
    bool hasOne = false, hasTwo = false;
    for (uint32_t i = 0; i < t.n; ++i) {
        hasOne |= t.tracks[i].face.id == 1;
        hasTwo |= t.tracks[i].face.id == 2;
    }
    EXPECT_FALSE(hasOne);
    EXPECT_TRUE(hasTwo);
}

TEST(TrackAssociation, AWeakestFaceNextToAStrongerOneIsNotPairedWithAFaceTrack) {
    Tracker t;
    t.Frame({Face(100, 100, 40, 40)});
    // The weak face sits on the track, the strong one overlaps it less.
    t.Frame({Face(100, 100, 40, 40, 1), Face(110, 100, 40, 40, 700)});
    ASSERT_GE(t.n, 1u);
    EXPECT_EQ(t.tracks[0].face.id, 1u);
    EXPECT_EQ(t.tracks[0].face.score, 700);
}

TEST(TrackAssociation, TheExemplarRegionKeepsItsContextOrShrinksItToTheBorder) {
    const AcTrkObjectAssocParams p = Params();
    struct Case {
        const char* story;
        AcFace box;
        float gate;
        bool passes;
    } cases[] = {
        {"room for the full context", Face(200, 200, 40, 60), 1000.0f, true},
        {"gate smaller than the region", Face(200, 200, 40, 60), 80.0f, true},
        {"centre nearer the border than 0.3 of the side", Face(-15, 100, 40, 40), 1000.0f, false},
        {"gate below 0.3 of the side", Face(200, 200, 40, 40), 10.0f, false},
    };
    for (const Case& c : cases) {
        AcRect region{};
        float ratio = 0.0f;
        ASSERT_EQ(acTrkRegionTest(c.box, c.gate, p, &region, &ratio), c.passes) << c.story;
        if (!c.passes)
            continue;
        // Oracle: the side is the largest sqrt((w + k)(h + k)) with k at most the context and the
        // side at most t.
        const double w = c.box.w, h = c.box.h, u = w + h;
        const double cx = c.box.x + w / 2, cy = c.box.y + h / 2;
        const double t = std::min<double>(c.gate, 2 * std::min(cx, cy));
        // The full context is half of width plus height. When its square does not fit, the larger
        // root of the quadratic gives the context whose side is exactly t.
        double k = 0.5 * u;
        if (std::sqrt((w + k) * (h + k)) > t)
            k = (std::sqrt(u * u - 4 * (w * h - t * t)) - u) / 2;
        const double side = std::sqrt((w + k) * (h + k));
        EXPECT_NEAR(region.w, side, 1e-3) << c.story;
        EXPECT_NEAR(region.h, side, 1e-3) << c.story;
        EXPECT_NEAR(region.x, std::max(0.0, cx - side / 2), 1e-3) << c.story;
        EXPECT_NEAR(ratio, k / u, 1e-5) << c.story;
    }
}

TEST(TrackAssociation, WithOnlyMatchedTracksANewDetectionFindsNoRoom) {
    Tracker t;
    AcTrkObject tracks[kAcTrkMaxObjects];
    uint32_t n = 0, nextId = 1, created = 0, matched = 0;
    const std::vector<AcFace> two = {Face(100, 100, 40, 40), Face(300, 100, 40, 40)};
    n = acTrkObjectAssocTrkDet(tracks, n, 2, two.data(), 2, t.params, 1000.0f, &created, &matched,
                               &nextId, t.work);
    ASSERT_EQ(n, 2u);
    const std::vector<AcFace> three = {Face(100, 100, 40, 40), Face(300, 100, 40, 40),
                                       Face(600, 300, 40, 40)};
    // Three detections against two tracks leave one candidate and one place missing. Both tracks
    // are matched, so MakeRoom frees nothing and the candidate is dropped.
    n = acTrkObjectAssocTrkDet(tracks, n, 2, three.data(), 3, t.params, 1000.0f, &created, &matched,
                               &nextId, t.work);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(created, 0u);
    EXPECT_EQ(matched, 2u);
}

}  // namespace
