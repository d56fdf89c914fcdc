// The current generation's window, tile and blur-metric scoring, on hand-made statistics whose
// values follow from the sums put into them.

#include "camera/focus/filter/CAFAFEFennel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_focus_debug.h"
#include "camera/abi/statistics.h"
#include "camera/records/statistics_areas.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

constexpr uint32_t kTilesOffset = 32 * 1024;

class FennelScoring : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_stats.assign(64 * 1024, 0);
        auto& s = Stats();
        s.totalSize = static_cast<uint32_t>(m_stats.size());
        s.miscOffset = kStatTileAreaOffset;
        s.miscSize = 5120;
        s.tileOffset = kStatTileAreaOffset;
        s.fdWindowIndex = kStatNoWindow;
        s.floatingWindowIndex = kStatNoWindow;
        engine = std::make_unique<CAFAFEFennel>("AFEngine", nullptr);
        host = std::make_unique<sCIspMetaDataSharedAF>();
        debug = std::make_unique<sCIspMetaDataSharedCBAFDebug>();
    }
    void TearDown() override {
        engine.reset();
        FrameworkTest::TearDown();
    }

    _FE_3A_Stats_Fennel& Stats() { return *reinterpret_cast<_FE_3A_Stats_Fennel*>(m_stats.data()); }
    _AF_Stat_Elem_Fennel& Window(size_t i) { return StatWindowSlotsGet(Stats()).af[i]; }
    _AF_Tile_Stat_Elem_Fennel& Tile(uint32_t column, uint32_t row) {
        auto* tiles = reinterpret_cast<_AF_Tile_Stat_Elem_Fennel*>(m_stats.data() + kTilesOffset);
        return tiles[(row - 1) * Stats().denseAFColumns + column - 1];
    }
    void Score(bool tiles = false, bool blur = false) {
        engine->SetStats(&Stats(), nullptr);
        engine->ComputeWeightedAFScore(host.get(), nullptr, true, debug.get(), tiles, blur);
    }

    std::unique_ptr<CAFAFEFennel> engine;
    std::unique_ptr<sCIspMetaDataSharedAF> host;
    std::unique_ptr<sCIspMetaDataSharedCBAFDebug> debug;

private:
    std::vector<uint8_t> m_stats;
};

// Window i of 64 x 64 pixels (a quarter: 1024) whose sums make B_k = (k + 1)(i + 1) << 21 and
// A_j = (j + 1)(i + 1) << 28; every channel has mean 100 and spread 10.
void FillWindow(_AF_Stat_Elem_Fennel& e, int64_t i) {
    for (int64_t k = 0; k < 6; k++)
        e.filterSumB[k] = 1024 * (k + 1) * (i + 1);
    for (int64_t j = 0; j < 4; j++)
        e.filterSumA[j] = 1024 * (j + 1) * (i + 1);
    for (size_t c = 0; c < 5; c++) {
        e.channelSum[c] = 100 * 1024;
        e.channelSqSum[c] = 10100 * 1024;
    }
    e.auxWord[3] = 0xABCD00000077;
}

// Windows 0 and 1 weigh 1 and 3; window 2 is off, window 3 floats. The bank's order is B2, B3,
// B0, B1, B4, B5, A0 to A3, row 0 is B0.
TEST_F(FennelScoring, NewStatisticsGiveEveryWindowsBankAndKeepTheFloatingOneApart) {
    auto& s = Stats();
    for (size_t i : {0u, 1u, 3u}) {
        s.afWindowSize[i] = {.height = 64, .width = 64};
        FillWindow(Window(i), static_cast<int64_t>(i));
    }
    s.floatingWindowIndex = 3;
    s.countMask = 1;  // Window 0 counts half its area; window 1 reports no counts (100 %).
    for (uint32_t c = 0; c < 5; c++)
        Window(0).countWord[c] = 512;
    uint8_t weights[kStatAFWindowCount] = {1, 3, 1, 1};
    engine->SetWindowWeight(weights);
    Score();

    const uint64_t b[6] = {3, 4, 1, 2, 5, 6}, a[4] = {1, 2, 3, 4};
    for (uint32_t slot = 0; slot < 3; slot++) {
        const uint64_t times = slot == 2 ? 4 : slot + 1;  // Window 2 took no slot.
        SCOPED_TRACE(slot);
        EXPECT_EQ(engine->windowScore[0][slot], times << 21);
        for (uint32_t n = 0; n < 6; n++)
            EXPECT_EQ(engine->windowScore[n + 1][slot], (b[n] * times) << 21);
        for (uint32_t n = 0; n < 4; n++)
            EXPECT_EQ(engine->windowScore[n + 7][slot], (a[n] * times) << 28);
    }
    EXPECT_EQ(engine->numScoreWindows, 3u);
    EXPECT_EQ(engine->windowValid[2], 0);
    EXPECT_EQ(engine->windowValid[3], 1);
    EXPECT_EQ(engine->windowAux[3][0], 0x77u);
    // (1 x 1 + 2 x 3) / 4 of B0; the floating window is out of the mean and of the host's view.
    EXPECT_EQ(engine->weightedScore, (uint64_t{7} << 21) / 4);
    EXPECT_EQ(engine->weightedScorePerFilter[9], (uint64_t{4 * 7} << 28) / 4);
    EXPECT_EQ(engine->objectScoreAvg, uint64_t{4} << 21);
    EXPECT_EQ(engine->floatingValues[10], uint64_t{16} << 28);
    EXPECT_EQ(uint64_t{host->afWindowScoreHost[1]}, uint64_t{2} << 21);
    EXPECT_EQ(uint64_t{host->afWindowA3Host[1]}, uint64_t{8} << 28);
    for (size_t i : {2u, 3u}) {
        EXPECT_EQ(uint64_t{host->afWindowScoreHost[i]}, 0u) << i;
        EXPECT_EQ(uint64_t{host->afWindowA3Host[i]}, 0u) << i;
        EXPECT_EQ(uint64_t{debug->windowFilterValues[2][i]}, 0u) << i;
    }
    EXPECT_EQ(uint64_t{debug->windowFilterValues[0][1]}, uint64_t{6} << 21);
    EXPECT_EQ(host->afScoresValid, 1);
    EXPECT_EQ(uint64_t{debug->weightedScoreHistPerFilter[2][0]}, engine->weightedScore);

    EXPECT_FLOAT_EQ(debug->countPercent[4][0], 50.0f);
    EXPECT_FLOAT_EQ(debug->countPercent[5][0], 50.0f);
    EXPECT_FLOAT_EQ(debug->countPercent[0][1], 100.0f);
    EXPECT_FLOAT_EQ(debug->channelMeans[2][1], 100.0f);
    // Equal channels weigh a third each: 16384 / 3 for every coefficient.
    EXPECT_FLOAT_EQ(debug->channelWeights[0][0], 1.0f / 3);
    EXPECT_FLOAT_EQ(debug->channelWeights[4][1], 1.0f / 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(debug->bayerToLuma[i], 5461);
        EXPECT_EQ(engine->bayerToLuma[i], 5461);
    }
}

// A window counted over less than 96 % of its area when a scan starts is divided by its noise
// (S^2 / area + 1) for the whole scan, even once it is fully counted; without the switch no
// window is.
TEST_F(FennelScoring, APartlyCountedWindowIsNoiseNormalisedForTheWholeScan) {
    auto& s = Stats();
    s.afWindowSize[0] = s.afWindowSize[1] = {.height = 64, .width = 64};
    FillWindow(Window(0), 0);
    FillWindow(Window(1), 0);
    s.countMask = 3;
    for (uint32_t c = 0; c < 5; c++) {
        Window(0).countWord[c] = 900;  // 88 %.
        Window(1).countWord[c] = 1000;
    }
    // S4^2 / area + 1 = 100 x 100 x 1024 + 1; A0 of channel 0 alike.
    const uint64_t noise = uint64_t{100} * 100 * 1024 + 1;
    engine->noiseNormEnable = 1;
    for (uint32_t step = 0; step < 2; step++) {
        SCOPED_TRACE(step);
        engine->posHistCount = step;
        Score();
        EXPECT_EQ(engine->normMode[0], 1u);
        EXPECT_EQ(engine->normMode[1], 0u);
        EXPECT_EQ(engine->windowScore[0][0], (uint64_t{1024} << 21) / noise);
        EXPECT_EQ(engine->windowScore[7][0], (uint64_t{1024} << 28) / noise);
        EXPECT_EQ(engine->windowScore[0][1], uint64_t{1} << 21);
        EXPECT_EQ(debug->normMode[0], 1u);
        Window(0).countWord[4] = 1024;
    }
    engine->noiseNormEnable = 0;
    Score();
    EXPECT_EQ(engine->normMode[0], 0u);
    EXPECT_EQ(engine->windowScore[0][0], uint64_t{1} << 21);
}

// The dense grid holds cumulative sums: a rectangle is A - B - C + D of its four corner tiles,
// each at column + (row - 1) x columns - 1, scaled by a quarter of the rectangle's pixels.
TEST_F(FennelScoring, TileObjectsSumTheirRectanglesFromTheCornerTiles) {
    auto& s = Stats();
    s.denseAFColumns = 4;
    s.denseAFRows = 3;
    s.denseAFOffset = kTilesOffset;
    s.denseAF.region = {.startX = 0, .startY = 0, .endX = 64, .endY = 48};
    s.denseAF.tileWidth = s.denseAF.tileHeight = 16;
    for (uint32_t r = 1; r <= 3; r++)
        for (uint32_t c = 1; c <= 4; c++) {
            Tile(c, r).filterSumB[0] = c * r;  // One a tile.
            Tile(c, r).filterSumA[3] = 4 * c * r;
        }
    // Cumulative sums that wrapped past the 64-bit range still give the rectangle's 4.
    for (uint32_t r = 1; r <= 3; r++)
        for (uint32_t c = 1; c <= 4; c++)
            Tile(c, r).filterSumB[1] = 0;
    Tile(1, 1).filterSumB[1] = INT64_MAX;
    Tile(3, 2).filterSumB[1] = INT64_MIN + 5;
    auto& g = s.denseAF;
    g.roiEnabled[1] = 1;
    g.cellCount[1] = 2;
    const uint32_t corners[4][2] = {{1, 1}, {3, 1}, {1, 2}, {3, 2}};  // Columns 2, 3 of row 2.
    sStatAFCellTable* tables[4] = {&g.topLeft, &g.topRight, &g.bottomLeft, &g.bottomRight};
    for (int c = 0; c < 4; c++) {
        tables[c]->x[1][0] = corners[c][0];
        tables[c]->y[1][0] = corners[c][1];
        tables[c]->x[1][1] = corners[c][0];
        tables[c]->y[1][1] = corners[c][1] + 3;  // Below the grid.
    }
    g.cellSize.x[1][0] = 32;
    g.cellSize.y[1][0] = 16;
    g.cellSize.x[1][1] = 32;
    g.cellSize.y[1][1] = 16;
    // Slot 0 is not valid: its values stay as they were.
    engine->tileScore[2][0] = 77;
    Score(true, false);

    // Two tiles over 32 x 16 / 4 = 128.
    EXPECT_EQ(engine->tileScore[2][16], (uint64_t{2} << 21) / 128);  // B0.
    EXPECT_EQ(engine->tileScore[9][16], (uint64_t{8} << 28) / 128);  // A3.
    EXPECT_EQ(engine->tileScore[3][16], (uint64_t{4} << 21) / 128);  // B1.
    EXPECT_EQ(engine->tileScore[0][16], 0u);                         // B2 held nothing.
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        EXPECT_EQ(engine->tileScore[f][17], 0u) << "a rectangle outside the grid scores 0";
    EXPECT_EQ(engine->tileScore[2][0], 77u);
}

// The blur metric's enabled objects of its level in use: tiles X x Y of them (15 here), their
// four values widened and averaged; an object it did not enable, or a level beyond the three,
// changes nothing.
TEST_F(FennelScoring, BlurObjectsTakeTheirTilesAndMeansFromTheLevelInUse) {
    auto blur = std::make_unique<sBlurMOutput>();
    blur->useLevel = 1;
    blur->levels[1].enabled[0] = 1;
    blur->levels[1].tileCountX[0] = 5;
    blur->levels[1].tileCountY[0] = 3;
    blur->levels[0].enabled[2] = 1;  // Another level's flag.
    blur->levels[0].tileCountX[2] = blur->levels[0].tileCountY[2] = 2;
    for (uint32_t t = 0; t < kBlurMWindowCount; t++) {
        blur->results[t].sharpnessL1[0] = static_cast<float>(t);
        blur->results[t].sharpnessL2[0] = 0.25f;
        blur->results[t].blurConf[0] = t == 15 ? 100.0f : 0.5f;  // Past the object's tiles.
        blur->results[t].blurExtent[2] = 9.0f;
    }
    engine->blurObjectValue[2][3] = -1;
    engine->SetBlurMStats(blur.get());
    Score(false, true);
    EXPECT_DOUBLE_EQ(engine->blurObjectValue[0][0], 7.0);
    EXPECT_DOUBLE_EQ(engine->blurObjectValue[0][1], 0.25);
    EXPECT_DOUBLE_EQ(engine->blurObjectValue[0][2], 0.5);
    EXPECT_DOUBLE_EQ(engine->blurTileScore[0][14], 14.0);
    EXPECT_DOUBLE_EQ(engine->blurTileScore[2][15], 0.0);
    EXPECT_DOUBLE_EQ(engine->blurObjectValue[2][3], -1.0);

    blur->useLevel = 3;
    blur->results[0].sharpnessL1[0] = 99.0f;
    Score(false, true);
    EXPECT_DOUBLE_EQ(engine->blurTileScore[0][0], 0.0);
}

}  // namespace
