/*
 * Checks the size and count decisions against literal values. The cases sit on and beside the
 * limits, such as widths of 1216 and 1217, and include empty input such as a zero width and an
 * empty mask.
 */
#include "camera/faces/scene/ac_stage_plan.h"

#include <gtest/gtest.h>

namespace {

TEST(AcStagePlan, TheFrameCoversTheDetectorInputByItsAspectRatio) {
    // For 1920 x 1080 the height is 1080 / 1920 * 608 = 342, and for 1000 x 2000 the width is 0.5
    // * 448 = 224.
    struct Case {
        uint32_t w, h, netW, netH;
    } cases[] = {
        {4032, 3024, 597, 448},                        // 1.333, narrower than 608 / 448
        {1920, 1080, 608, 342}, {608, 448, 608, 448},  // exactly the ratio
        {1000, 2000, 224, 448}, {0, 1080, 0, 0},
    };
    for (const Case& c : cases) {
        const AcNetSize s = AcNetSizeOf(c.w, c.h);
        EXPECT_EQ(s.width, c.netW) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.netH) << c.w << "x" << c.h;
    }
}

TEST(AcStagePlan, TheDetectorInputComesFromTheFirstLevelNarrowerThan1217) {
    const uint32_t a[] = {1216, 608, 304};
    const uint32_t b[] = {1217, 609, 305};
    const uint32_t c[] = {5000, 2500, 1250};
    EXPECT_EQ(AcDetInputLevel(a, 3), 0u);
    EXPECT_EQ(AcDetInputLevel(b, 3), 1u);
    EXPECT_EQ(AcDetInputLevel(c, 3), 2u);  // none fits: the smallest
}

TEST(AcStagePlan, TheProcedureIsTheSmallestAllowedBatchThatHoldsAllItems) {
    // Mask 0x3F8 allows procedures 3 to 9, so three items go up to 3. Mask 0x003 allows just 0 and
    // 1, so they go down to 1. Twelve items are held to ten and take 9.
    struct Case {
        uint32_t n, mask, want;
    } cases[] = {
        {3, 0x3FF, 2},  {3, 0x3F8, 3},  {3, 0x003, 1}, {3, 0, 9},
        {12, 0x3FF, 9}, {10, 0x00F, 3}, {1, 0x200, 9}, {5, 0x011, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AcProcedureFor(c.n, c.mask), c.want) << c.n << " " << std::hex << c.mask;
}

TEST(AcStagePlan, TheAttributeOutputsGrowWithTheBatch) {
    AcNetSymbol s[kAcAttrSymbolCount];
    AcAttrOutputSymbols(2, s);
    // Procedure 2 serves three faces, so 128 becomes 384 and 640 becomes 1920, while the offsets
    // keep their table values.
    EXPECT_EQ(s[0].size, 384u);
    EXPECT_EQ(s[0].offset, 81920u);
    EXPECT_EQ(s[4].size, 1920u);
    EXPECT_EQ(s[6].size, 768u);
    EXPECT_EQ(s[6].offset, 0u);
}

// Seven detected faces: the first five stay and the five marks follow, numbered 5 to 9; two
// faces: the marks follow them, numbered 2 to 6.
TEST(AcStagePlan, CornerFacesFollowAtMostFiveKeptFaces) {
    for (uint32_t detected : {7u, 2u}) {
        SCOPED_TRACE(detected);
        AcResult r{};
        r.faceCount = detected;
        // Ids from 100 on set the detected faces apart from the marks, whose ids equal their array
        // index.
        for (uint32_t i = 0; i < detected; i++)
            r.faces[i].id = 100 + i;
        AcAppendCornerFaces(r);
        const uint32_t kept = detected < 5 ? detected : 5;
        ASSERT_EQ(r.faceCount, kept + 5);
        EXPECT_EQ(r.faces[kept - 1].id, 100 + kept - 1);
        const float at[5][2] = {{0, 0}, {558, 0}, {0, 398}, {558, 398}, {279, 199}};
        for (uint32_t k = 0; k < 5; k++) {
            const AcFace& f = r.faces[kept + k];
            EXPECT_EQ(f.id, kept + k);
            EXPECT_EQ(f.category, 0u);
            EXPECT_EQ(f.x, at[k][0]);
            EXPECT_EQ(f.y, at[k][1]);
            EXPECT_EQ(f.w, 50.0f);
            EXPECT_EQ(f.score, 1000);
        }
    }
}

}  // namespace
