// The plane walks of one half, worked by hand from a geometry record: a part 20 sites wide and 16
// rows high at (10, 4) in a plane of 100 x 50 sites, FPC rows of 400 bytes from byte 1000.

#include "camera/focus/pdaf/engine/pixel_engine_walk.h"

#include <gtest/gtest.h>

namespace PDAF::PixelEngine {
namespace {

Geometry::AFE Part(uint32_t top = 4) {
    return {100, 50, 10, top, 30, top + 16, 0, 2, 0, 1000, 400, 400};
}

struct Want {
    uint32_t pattern;
    bool fpcLayout;
    size_t afeA, afeB;
    uint32_t skipA, skipB;
    size_t fpcA, fpcB;
    int32_t rowA, rowB, channelB;
};

TEST(PdafPlaneWalk, CursorsStartWhereThePatternPutsThem) {
    const Want cases[] = {
        // Pattern 0: A only, at AFE row 2 x 4 (records of 6 bytes).
        {0, true, 8 * 600 + 60, 0, 0, 0, 1000, 0, 0, -1, -1},
        // Pattern 1, F = 2: A at row 2 x 4 - 2 = 6, B at 99 - (2 x 45 - 2) = 11, B skips
        // 50 - 1 - 2 - 4 = 43; B's FPC row is one stride on.
        {1, true, 6 * 600 + 60, 11 * 600 + 60, 0, 43, 1000, 1400, 0, 1, 2},
        // Pattern 3, F = 3: A at 5, B at 99 - 87 = 12, skip 42; the FPC rows swap.
        {3, true, 5 * 600 + 60, 12 * 600 + 60, 0, 42, 1400, 1000, 1, 0, 2},
        // AFE layouts: 8-byte records, two a site for pattern 2 (A at row 4).
        {2, false, 4 * 1600 + 160, 0, 0, 0, 0, 0, 0, -1, -1},
        // Pattern 4, F = 1: A at 7, B at 99 - 89 = 10, skip 44, 16 bytes a site.
        {4, false, 7 * 1600 + 160, 10 * 1600 + 160, 0, 44, 0, 0, 1, 0, 2},
    };
    for (const Want& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Geometry::AFE geometry[2] = {Part(), {}};
        PlaneWalk walks[2];
        if (c.fpcLayout)
            ASSERT_TRUE(SetupPlanes(c.pattern, geometry, walks));
        else
            SetupPlanesAFE(c.pattern, geometry, walks);
        const PlaneWalk& w = walks[0];
        EXPECT_EQ(w.rows, 16u);
        EXPECT_EQ(w.a.width, 20u);
        EXPECT_EQ(w.a.channel, 0);
        EXPECT_EQ(w.a.afeOffset, c.afeA);
        EXPECT_EQ(w.a.skip, c.skipA);
        EXPECT_EQ(w.a.rowCounter, c.rowA);
        EXPECT_EQ(w.b.channel, c.channelB);
        EXPECT_EQ(w.b.rowCounter, c.rowB);
        if (c.channelB >= 0) {
            EXPECT_EQ(w.b.afeOffset, c.afeB);
            EXPECT_EQ(w.b.skip, c.skipB);
        }
        EXPECT_EQ(w.a.hasFpc, c.fpcLayout);
        if (c.fpcLayout) {
            EXPECT_EQ(w.a.fpcOffset, c.fpcA);
            if (c.channelB >= 0)
                EXPECT_EQ(w.b.fpcOffset, c.fpcB);
        }
        // The empty second half.
        EXPECT_EQ(walks[1].a.width, 0u);
        EXPECT_EQ(walks[1].a.channel, -1);
        EXPECT_EQ(walks[1].b.rowCounter, -1);
    }
}

TEST(PdafPlaneWalk, RowStepsFollowTheEdgeRatesThenThePatternsOwn) {
    // Pattern 1 from the plane's top: A steps one row while it skips (2), then two; B two rows
    // while it skips, then one. FPC rows advance by both strides, and B's channel flips.
    const Geometry::AFE geometry[2] = {Part(0), {}};
    PlaneWalk walks[2];
    ASSERT_TRUE(SetupPlanes(1, geometry, walks));
    PlaneWalk& w = walks[0];
    EXPECT_EQ(w.a.skip, 2u);
    const size_t row = 600;
    const size_t a0 = w.a.afeOffset, b0 = w.b.afeOffset;
    for (int i = 0; i < 3; i++) {
        AdvanceA(w);
        AdvanceB(w);
    }
    EXPECT_EQ(w.a.afeOffset, a0 + 4 * row);
    EXPECT_EQ(w.b.afeOffset, b0 + 6 * row);
    EXPECT_EQ(w.a.fpcOffset, 1000u + 3 * 800);
    EXPECT_EQ(w.a.rowCounter, 6);
    EXPECT_EQ(w.b.channel, 3);

    // Pattern 0: one row a step, the FPC stride by the row's parity, the channel flipping.
    Geometry::AFE uneven = Part(0);
    uneven.fpcStride1 = 200;
    const Geometry::AFE g0[2] = {uneven, {}};
    ASSERT_TRUE(SetupPlanes(0, g0, walks));
    AdvanceA(walks[0]);
    AdvanceA(walks[0]);
    EXPECT_EQ(walks[0].a.fpcOffset, 1000u + 400 + 200);
    EXPECT_EQ(walks[0].a.afeOffset, 2 * row + 60);
    EXPECT_EQ(walks[0].a.channel, 0);
}

TEST(PdafPlaneWalk, PatternFourHasNoFpcWalk) {
    const Geometry::AFE geometry[2] = {Part(), Part()};
    PlaneWalk walks[2];
    EXPECT_FALSE(SetupPlanes(4, geometry, walks));
    for (const PlaneWalk& w : walks) {
        EXPECT_EQ(w.a.width, 0u);
        EXPECT_EQ(w.b.width, 0u);
    }
    // A pattern beyond the known ones walks nothing either.
    SetupPlanesAFE(5, geometry, walks);
    EXPECT_EQ(walks[0].a.width, 0u);
}

}  // namespace
}  // namespace PDAF::PixelEngine
