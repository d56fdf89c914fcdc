#include "camera/faces/scene/ac_stage_plan.h"

#include <gtest/gtest.h>

namespace {

TEST(AcStagePlan, TheFrameCoversTheDetectorInputByItsAspectRatio) {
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
    EXPECT_EQ(s[0].size, 384u);
    EXPECT_EQ(s[0].offset, 81920u);
    EXPECT_EQ(s[4].size, 1920u);
    EXPECT_EQ(s[6].size, 768u);
    EXPECT_EQ(s[6].offset, 0u);
}

}  // namespace
