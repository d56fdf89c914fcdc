#include "camera/algocontrol/algocontrol_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace algocontrol;

TEST(AlgoControlServices, ColourRangeMatricesByMode) {
    struct sCase {
        uint32_t mode;
        int16_t y[3];
        int32_t yOffset;
    };
    for (const sCase c : {sCase{1, {1052, 2065, 401}, 4096}, sCase{2, {748, 2516, 254}, 4096},
                          sCase{0, {1225, 2404, 467}, 0}, sCase{7, {1225, 2404, 467}, 0}}) {
        sCLRProcColorRangeSetting s{};
        MapColorRange(c.mode, &s);
        EXPECT_EQ(s.coeff[0], c.y[0]) << c.mode;
        EXPECT_EQ(s.coeff[1], c.y[1]) << c.mode;
        EXPECT_EQ(s.coeff[2], c.y[2]) << c.mode;
        EXPECT_EQ(s.outOffset[0], c.yOffset) << c.mode;
        EXPECT_EQ(s.outOffset[1], 0x8000);
        EXPECT_EQ(s.clipMax[2], 0xFFFFu);
        // Chroma rows carry no luminance.
        EXPECT_EQ(s.coeff[3] + s.coeff[4] + s.coeff[5], 0) << c.mode;
        EXPECT_EQ(s.coeff[6] + s.coeff[7] + s.coeff[8], 0) << c.mode;
    }
    sCLRProcColorRangeSetting full{};
    MapColorRange(9, &full);
    EXPECT_EQ(full.coeff[0] + full.coeff[1] + full.coeff[2], 4096);
}

TEST(AlgoControlServices, PackedAddressesSortRowByRow) {
    auto pack = [](uint32_t column, uint32_t row, uint32_t high = 0) {
        return column | row << 13 | high << 26;
    };
    const uint32_t a = pack(5, 1);
    const uint32_t b = pack(4000, 0);
    EXPECT_GT(CompareAddr2(&a, &b), 0);
    const uint32_t c = pack(5, 1, 0x3F);  // bits above the row are not part of the address
    EXPECT_EQ(CompareAddr2(&a, &c), 0);
    std::vector<uint32_t> list = {pack(9, 2), pack(1, 3), pack(0, 2), pack(8191, 0)};
    std::sort(list.begin(), list.end(),
              [](uint32_t x, uint32_t y) { return CompareAddr2(&x, &y) < 0; });
    EXPECT_EQ(list, (std::vector<uint32_t>{pack(8191, 0), pack(0, 2), pack(9, 2), pack(1, 3)}));
}

TEST(AlgoControlServices, NoiseReducerLineCachesFollowTheLevelsThatFit) {
    sMsMbnrMCacheConfigInfo hd{};
    ComputeMsMbnrMCacheConfig(1919, 1079, true, false, false, &hd, 5);
    EXPECT_EQ(std::vector<int>(hd.levelEn, hd.levelEn + 5), (std::vector<int>{1, 1, 1, 1, 0}));
    EXPECT_EQ(hd.topLevel, 3);
    EXPECT_EQ(hd.lines2, 214);
    EXPECT_EQ(std::vector<int>(hd.levelLines, hd.levelLines + 4),
              (std::vector<int>{107, 54, 27, 0}));
    EXPECT_EQ(hd.topLines, 14);
    EXPECT_EQ(hd.stride0, 3838u);
    EXPECT_EQ(std::vector<uint32_t>(hd.levelStride, hd.levelStride + 4),
              (std::vector<uint32_t>{3840, 1920, 960, 480}));
    EXPECT_EQ(hd.topStride, 960u);
    EXPECT_EQ(std::vector<int>(hd.height, hd.height + 5),
              (std::vector<int>{1079, 540, 270, 135, 68}));
    EXPECT_EQ(std::vector<int>(hd.evenWidth, hd.evenWidth + 5),
              (std::vector<int>{1920, 960, 480, 240, 120}));
    EXPECT_EQ(hd.topHalfHeight, 68);

    sMsMbnrMCacheConfigInfo small{};
    ComputeMsMbnrMCacheConfig(199, 199, true, true, true, &small, 5);
    EXPECT_EQ(small.levelEn[0], 1);
    EXPECT_EQ(small.levelEn[1], 0);
    EXPECT_EQ(small.topLevel, 0);
    EXPECT_EQ(small.lines2, 8);
    EXPECT_EQ(small.topLines, 4);
    EXPECT_EQ(small.topStride, 800u);
}

TEST(AlgoControlServices, FrameCompanionWordsByGroup) {
    sFrameCompanionMCacheConfigInfo info{{11, 22}};
    ComputerFrameCmpnMCacheConfig(100, info, kCompanionGroupLines, 0);
    EXPECT_EQ(info.word[0], 25);  // (100 + 3) >> 2
    EXPECT_EQ(info.word[1], 13);  // (50 + 3) >> 2
    ComputerFrameCmpnMCacheConfig(0, info, kCompanionGroupShift, 3);
    EXPECT_EQ(info.word[0], 56);
    EXPECT_EQ(info.word[1], 13);
    ComputerFrameCmpnMCacheConfig(0, info, 2, 3);
    EXPECT_EQ(info.word[0], 56);
}

TEST(AlgoControlServices, HithSizesAndLayout) {
    sHITHLayout layout{};
    uint32_t s0 = 0, s1 = 0, s2 = 0;
    GetHITHStatSize(&layout, &s0, &s1, &s2);
    EXPECT_EQ(s0, 9216u);
    EXPECT_EQ(s1, 6144u);
    EXPECT_EQ(s2, 4096u);
    EXPECT_EQ(std::vector<uint32_t>(layout.word, layout.word + 5),
              (std::vector<uint32_t>{128, 9344, 15488, 9216, 6144}));
}

// A rectangle reaching past the other's right or bottom edge, or starting before its left or
// top edge, keeps only the shared part; rectangles that miss each other share nothing.
TEST(AlgoControlServices, CommonRectIsTheIntersection) {
    struct sCase {
        sBTRect a, b, common;
    };
    const sCase cases[] = {
        {{0, 0, 100, 100}, {10, 20, 50, 50}, {10, 20, 50, 50}},
        {{0, 0, 30, 40}, {10, 20, 50, 50}, {10, 20, 20, 20}},
        {{40, 50, 100, 100}, {10, 20, 50, 50}, {40, 50, 20, 20}},
        {{-8, -8, 16, 16}, {0, 0, 64, 64}, {0, 0, 8, 8}},
        {{0, 0, 10, 10}, {20, 20, 5, 5}, {20, 20, 0, 0}},
    };
    for (const sCase& c : cases) {
        EXPECT_EQ(FindCommonRect(c.a, c.b), c.common) << c.a.x << "," << c.a.width;
        EXPECT_EQ(FindCommonRect(c.b, c.a).width, c.common.width);
    }
}

// The keypoint engine's input is halved until it comes nearest its target size.
TEST(AlgoControlServices, KeySubsampleFactorPicksTheNearestHalving) {
    struct sCase {
        uint32_t w, h;
        uint16_t tw, th;
        uint32_t factor;
    };
    const sCase cases[] = {
        {4032, 3024, 640, 480, 3}, {4032, 3024, 2016, 1512, 1}, {4032, 3024, 1008, 756, 2},
        {4032, 3024, 0, 480, 0},  // no target
        {640, 480, 640, 480, 0},  // not larger
        {8, 8, 6, 6, 0},          // equally near: the larger size stays
        {12, 3, 1, 1, 1},         // a quarter of the height would be empty
    };
    for (const sCase& c : cases) {
        EXPECT_EQ(GetKeySubsampleFactor({0, 0, c.w, c.h}, c.tw, c.th), c.factor)
            << c.w << "x" << c.h << " to " << c.tw << "x" << c.th;
    }
}

}  // namespace
