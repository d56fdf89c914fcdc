// The lens-position selectors on small score curves worked out by hand, and through the engine's
// scan driver in matrix mode.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "camera/focus/engine/CAFAFE.h"
#include "camera/focus/engine/focus_curves.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/focus/focus_rig.h"

namespace {

using focus_rig::Lens;
using focus_rig::Scene;

// Positions 0, 10, .., 200 (21 scan indices).
constexpr uint32_t kPos = 21;
std::array<uint16_t, kPos> Positions(uint16_t start = 0) {
    std::array<uint16_t, kPos> p{};
    for (uint32_t i = 0; i < kPos; i++)
        p[i] = static_cast<uint16_t>(start + 10 * i);
    return p;
}

// A symmetric triangle of height 1000 over a floor of 100 around `peak` (0 for a flat curve): the
// three points around the top are symmetric, so every interpolation puts the peak on it.
uint64_t Triangle(uint16_t position, int peak, int halfWidth = 60) {
    if (peak < 0)
        return 500;
    const int d = std::abs(static_cast<int>(position) - peak);
    return 100 + (d < halfWidth ? 1000 * (halfWidth - d) / halfWidth : 0);
}

// A score matrix, element index x windows + window.
struct sMatrix {
    uint32_t windows;
    std::vector<uint64_t> values;
    sMatrix(const std::vector<int>& peaks, const std::array<uint16_t, kPos>& pos,
            int halfWidth = 60)
        : windows(static_cast<uint32_t>(peaks.size())), values(kPos * peaks.size()) {
        for (uint32_t i = 0; i < kPos; i++)
            for (uint32_t w = 0; w < windows; w++)
                values[i * windows + w] = Triangle(pos[i], peaks[w], halfWidth);
    }
};

class FocusSelect : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        engine = new CAFAFE("CH0AF", nullptr);
        ASSERT_NE(engine, nullptr);
        engine->Initialize();
        params = engine->matrixParams;
    }
    void TearDown() override {
        delete engine;
        FrameworkTest::TearDown();
    }
    CAFAFE* engine = nullptr;
    MatrixFocusParameters params{};
    MatrixFocusDebug debug{};
};

struct sMatrixCase {
    const char* name;
    std::vector<int> peaks;  // -1: a flat window.
    std::vector<uint8_t> weights;
    uint16_t percentile;
    int16_t overridePos;
    uint32_t positions;
    uint16_t expect;
    int32_t window;  // -1: the fallback.
};

TEST_F(FocusSelect, MatrixModeTakesTheWeightedPercentileOfTheWindowPeaks) {
    const sMatrixCase cases[] = {
        {"upper quartile", {40, 90}, {1, 1}, 75, -1, kPos, 90, 1},
        {"median", {40, 90}, {1, 1}, 50, -1, kPos, 40, 0},
        // 5 of 7 reaches 70 % at 40, not 75 %.
        {"heavier window", {90, 40, 140}, {1, 5, 1}, 70, -1, kPos, 40, 1},
        {"heavier window, higher percentile", {90, 40, 140}, {1, 5, 1}, 75, -1, kPos, 90, 0},
        {"flat windows are never usable", {90, -1}, {0, 9}, 50, -1, kPos, 42, -1},
        {"no usable weight", {40, 90}, {0, 0}, 75, -1, kPos, 42, -1},
        {"override", {-1}, {1}, 75, 0, kPos, 0, -1},
        {"one scan index", {40, 90}, {1, 1}, 75, -1, 1, 42, -1},
        {"percentile above 100 takes the last", {40, 90, 140}, {1, 1, 1}, 150, -1, kPos, 140, 2},
    };
    const auto pos = Positions();
    for (const sMatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        const sMatrix m(c.peaks, pos);
        params.percentile = c.percentile;
        engine->MatrixModeOverrideDefaultPosition(c.overridePos);
        debug = {};
        const uint16_t p =
            engine->matrixFocusLensPosition(m.values.data(), m.windows, c.weights.data(), m.windows,
                                            pos.data(), c.positions, params, &debug);
        EXPECT_EQ(p, c.expect);
        EXPECT_EQ(static_cast<int32_t>(engine->MatrixModeWindowIDGet()), c.window);
        EXPECT_EQ(engine->MatrixModeUsedOverrideDefaultPosition(), c.window == -1 ? 1 : 0);
        if (c.window == -1) {
            EXPECT_EQ(debug.windowCount, 0) << "a fallback leaves the debug record alone";
        } else {
            EXPECT_EQ(debug.selectedPosition, p);
            EXPECT_EQ(debug.selectedWindow, static_cast<uint32_t>(c.window));
            EXPECT_EQ(debug.positionCount, 20);
            EXPECT_EQ(debug.windowScores[20], m.values[1]) << "window 1 follows window 0";
        }
    }
}

TEST_F(FocusSelect, MatrixEarlyOutCountsStepsBelowTheDropRatio) {
    struct {
        std::vector<uint64_t> scores;
        bool passed;
    } cases[] = {
        {{100, 120, 100, 90}, true},         // Both below 120 x 56 / 64 = 105.
        {{100, 120, 110, 100}, false},       // 110 is not.
        {{100, 120, 100, 130, 100}, false},  // A new maximum starts the count again.
        {{500, 500, 500, 500}, false},
    };
    for (const auto& c : cases) {
        const uint8_t weight = 1;
        EXPECT_EQ(engine->matrixFocusEarlyOut(c.scores.data(), 1, &weight, 1, nullptr,
                                              c.scores.size(), params),
                  c.passed);
    }
    EXPECT_TRUE(engine->matrixFocusEarlyOut(nullptr, 1, nullptr, 0, nullptr, 4, params));
    // Two windows, one past its peak, with half the weight: enough at 50 %, not at 75 %.
    const uint64_t two[] = {100, 100, 120, 110, 100, 120, 90, 130};
    const uint8_t weights[] = {1, 1};
    EXPECT_FALSE(engine->matrixFocusEarlyOut(two, 2, weights, 2, nullptr, 4, params));
    params.percentile = 50;
    EXPECT_TRUE(engine->matrixFocusEarlyOut(two, 2, weights, 2, nullptr, 4, params));
}

// A filter bank whose every filter sees `m`, except filters listed in `sharp` which see
// `sharpMatrix`.
struct sBank {
    sFilterBankMatrixAFScores bank{};
    explicit sBank(const sMatrix& m, const sMatrix* other = nullptr,
                   std::initializer_list<uint32_t> otherFilters = {}) {
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            bank.filter[f] = m.values.data();
        for (uint32_t f : otherFilters)
            bank.filter[f] = other->values.data();
    }
};

TEST_F(FocusSelect, TensorSelectionRanksWindowsByCurveQuality) {
    const auto pos = Positions();
    const uint8_t weights[kStatAFWindowCount] = {1, 1, 1, 1};
    params.qualityPercentile = 50;
    params.qualityFloor = 100;
    struct {
        const char* name;
        std::vector<int> peaks;
        eAFTensorBestPosSelectMode mode;
        uint16_t expect;
        uint8_t fellBack;
    } cases[] = {
        // One window with a clear peak among flat ones: it alone is confident.
        {"clear peak", {-1, 120, -1}, kAFTensorPercentile, 120, 0},
        {"clear peak, best window", {-1, 120, -1}, kAFTensorBestWindow, 120, 0},
        // Two equal windows are both confident: the all-window fallback takes the percentile of
        // both peaks (of two, 75 % is the higher one), never the median of mode 2.
        {"two peaks", {60, 130}, kAFTensorPercentile, 130, 1},
        {"two peaks, median mode", {60, 130}, kAFTensorMedian, 130, 1},
        // No window has a peak: nothing to choose, the default position.
        {"no valid peak", {-1, -1, -1}, kAFTensorPercentile, 42, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sMatrix m(c.peaks, pos);
        const sBank b(m);
        params.bestPosSelectMode = c.mode;
        debug = {};
        const uint16_t p =
            engine->tensorFocusLensPosition(b.bank, m.windows, weights, m.windows, pos.data(), kPos,
                                            params, &debug, false, false, false);
        EXPECT_EQ(p, c.expect);
        EXPECT_EQ(engine->usedOverrideDefaultPos, c.fellBack);
        EXPECT_EQ(debug.selectedPosition, p);
    }
}

TEST_F(FocusSelect, ConfidentWindowsWithoutALensPeakFallBackInsteadOfPositionZero) {
    // The confident window peaks at 300, beyond the lens codes; the others are flat.
    const auto pos = Positions(150);
    const sMatrix m({-1, 300, -1}, pos);
    const sBank b(m);
    const uint8_t weights[3] = {1, 1, 1};
    params.qualityPercentile = 50;
    params.qualityFloor = 100;
    for (auto mode : {kAFTensorPercentile, kAFTensorMedian}) {
        params.bestPosSelectMode = mode;
        const uint16_t p = engine->tensorFocusLensPosition(b.bank, 3, weights, 3, pos.data(), kPos,
                                                           params, nullptr, false, false, false);
        EXPECT_EQ(p, 42);
        EXPECT_EQ(engine->usedOverrideDefaultPos, 1);
    }
}

TEST_F(FocusSelect, RestrictedFiltersIgnoreASharperCurveElsewhere) {
    const auto pos = Positions();
    const sMatrix broad({80}, pos, 100), sharp({160}, pos, 30);
    const sBank b(broad, &sharp, {7});
    const uint8_t weight = 1;
    params.qualityFloor = 0;
    for (bool restrict : {false, true}) {
        params.restrictFilters = restrict;
        debug = {};
        const uint16_t p = engine->tensorFocusLensPosition(b.bank, 1, &weight, 1, pos.data(), kPos,
                                                           params, &debug, false, false, false);
        EXPECT_EQ(p, restrict ? 80 : 160);
        EXPECT_EQ(debug.bestCurve[0], restrict ? 2u : 7u);
    }
}

TEST_F(FocusSelect, EdgePeaksAreRejected) {
    // Filter 0 rises to the last position; filter 5 peaks inside. Without rejection filter 0's
    // curve also scores (its smoothed top lies inside); with it only filter 5 can win.
    const auto pos = Positions();
    const sMatrix edge({200}, pos, 120), inner({110}, pos, 50);
    sBank b(inner);
    b.bank.filter[0] = edge.values.data();
    const uint8_t weight = 1;
    params.qualityFloor = 0;
    debug = {};
    engine->tensorFocusLensPosition(b.bank, 1, &weight, 1, pos.data(), kPos, params, &debug, true,
                                    false, false);
    EXPECT_EQ(debug.curveQuality[0][0], 0);
    EXPECT_NE(debug.bestCurve[0], 0u);
}

// The AF tiles as windows: six filters compete, four or two of them with the filters restricted.
// Tile 1 of set 2 holds a triangle in each filter, its floor setting the curve's quality; tile 0
// is flat, and set 0 of tile 1 and filters 6 to 9 hold sharper curves at 180 that must not count.
TEST_F(FocusSelect, AFTilesChooseAmongTheirSixFilters) {
    const auto pos = Positions();
    struct {
        int peak;
        uint64_t floor;
    } const bank[kFocusFilterCount] = {{100, 800}, {120, 200}, {80, 400}, {60, 600}, {140, 300},
                                       {160, 50},  {180, 0},   {180, 0},  {180, 0},  {180, 0}};
    std::vector<uint64_t> tiles[kFocusFilterCount];
    for (uint32_t f = 0; f < kFocusFilterCount; f++) {
        tiles[f].assign(kPos * kFocusTileSlots, 500);
        for (uint32_t i = 0; i < kPos; i++) {
            const int d = std::abs(pos[i] - bank[f].peak);
            tiles[f][i * kFocusTileSlots + 4 * 1 + 2] =
                bank[f].floor + (d < 40 ? static_cast<uint64_t>(1000 * (40 - d) / 40) : 0);
            const int decoy = std::abs(pos[i] - 180);
            tiles[f][i * kFocusTileSlots + 4 * 1 + 0] =
                decoy < 40 ? static_cast<uint64_t>(1000 * (40 - decoy) / 40) : 0;
        }
    }
    sFilterBankAFTileScores scores{};
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        scores.filter[f] = tiles[f].data();
    const uint8_t weights[2] = {1, 1};
    params.qualityFloor = 0;
    struct {
        bool restrictFilters, rejectEdgePeaks;
        uint32_t winner;
    } const cases[] = {
        {false, false, 5},
        {false, true, 5},
        {true, true, 1},   // Filters 0 to 3.
        {true, false, 2},  // Filters 2 and 3.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "restricted " << c.restrictFilters << ", edge rejection "
                                        << c.rejectEdgePeaks);
        params.restrictFilters = c.restrictFilters;
        debug = {};
        const uint16_t p =
            engine->tensorFocusLensPositionAFTiles(2, scores, 0, weights, 2, pos.data(), kPos,
                                                   params, &debug, c.rejectEdgePeaks, false, false);
        EXPECT_EQ(debug.bestCurve[1], c.winner);
        EXPECT_NEAR(debug.windowPosition[1], bank[c.winner].peak, 2);
        EXPECT_NEAR(p, bank[c.winner].peak, 2);
        for (uint32_t f = kFocusAFTileFilters; f < kFocusFilterCount; f++)
            EXPECT_EQ(debug.curveQuality[f][1], 0) << "filter " << f << " is no tile filter";
        // Twenty scores a window: window 1's fifth.
        EXPECT_EQ(debug.windowScores[20 + 4], tiles[2][4 * kFocusTileSlots + 4 + 2])
            << "the debug scores are filter 2's of the same set";
    }
}

TEST_F(FocusSelect, HybridLetsTheBlurDifferenceCompeteWithTheBank) {
    // The bank sees a triangle at 60; the blur difference of tile 0, object 1, dips as a Gaussian
    // at 100 (sharpness A and B are flat).
    const auto pos = Positions();
    const sMatrix bankCurve({60}, pos, 80);
    const sBank b(bankCurve);
    std::vector<double> blur[4];
    for (auto& v : blur)
        v.assign(kPos * kFocusTileSlots, 0);
    for (uint32_t i = 0; i < kPos; i++) {
        const double z = (pos[i] - 100.0) / 25;
        blur[3][i * kFocusTileSlots + 1] = 1000 - 900 * std::exp(-0.5 * z * z);
        blur[0][i * kFocusTileSlots + 1] = blur[1][i * kFocusTileSlots + 1] = 7;
    }
    const sBlurMTileScores tiles{{blur[0].data(), blur[1].data(), blur[2].data(), blur[3].data()}};
    const uint8_t weight = 1;
    for (bool bankOnly : {false, true}) {
        SCOPED_TRACE(bankOnly ? "filter bank only" : "with the blur metric");
        debug = {};
        const uint16_t p = engine->tensorFocusLensPositionHybrid(
            1, tiles, b.bank, 1, &weight, 1, pos.data(), kPos, params, &debug, false, bankOnly);
        EXPECT_NEAR(p, bankOnly ? 60 : 100, 2);
        if (bankOnly)
            EXPECT_LT(debug.bestCurve[0], 10u);
        else
            EXPECT_EQ(debug.bestCurve[0], 12u);
        EXPECT_GT(debug.blurMQuality[3][0], 0);
        EXPECT_EQ(debug.blurMQuality[0][0], 0) << "a flat curve has no fit";
    }
}

// The blur metric's curves alone: a window's best curve wins (here sharpness B, a Gaussian at
// 120, over a flat A and difference), every window takes part, and the choice counts as a
// fallback.
TEST_F(FocusSelect, BlurMetricSelectionTakesEachWindowsSharpestCurve) {
    const auto pos = Positions();
    std::vector<double> blur[4];
    for (auto& v : blur)
        v.assign(kPos * kFocusTileSlots, 0);
    for (uint32_t i = 0; i < kPos; i++) {
        const double z = (pos[i] - 120.0) / 25;
        for (uint32_t w = 0; w < 2; w++) {
            blur[1][i * kFocusTileSlots + w * 4 + 2] = 100 + 900 * std::exp(-0.5 * z * z);
            blur[0][i * kFocusTileSlots + w * 4 + 2] = 7;
        }
    }
    const sBlurMTileScores tiles{{blur[0].data(), blur[1].data(), blur[2].data(), blur[3].data()}};
    const uint8_t weights[2] = {1, 1};
    debug = {};
    const uint16_t p = engine->tensorFocusLensPositionBlurM(2, tiles, 1, weights, 2, pos.data(),
                                                            kPos, params, &debug);
    EXPECT_NEAR(p, 120, 2);
    EXPECT_EQ(debug.bestCurve[0], 1u);
    EXPECT_GT(debug.blurMQuality[1][0], 0);
    EXPECT_EQ(debug.blurMQuality[0][0], 0) << "a flat curve has no fit";
    EXPECT_EQ(engine->usedOverrideDefaultPos, 1);
    // No curve with a fit anywhere: the default position.
    for (auto& v : blur)
        std::fill(v.begin(), v.end(), 5);
    EXPECT_EQ(engine->tensorFocusLensPositionBlurM(2, tiles, 1, weights, 2, pos.data(), kPos,
                                                   params, nullptr),
              params.defaultPosition);
}

TEST_F(FocusSelect, BlurMetricEarlyOutPassesOnSharpnessAOrB) {
    // Object 0 of tile 0 only: A falls twice after its top, B keeps rising.
    const double falling[] = {100, 120, 100, 90};
    const double rising[] = {100, 120, 130, 140};
    std::vector<double> blur[4];
    for (auto& v : blur)
        v.assign(4 * kFocusTileSlots, 0);
    for (uint32_t i = 0; i < 4; i++) {
        blur[0][i * kFocusTileSlots] = rising[i];
        blur[1][i * kFocusTileSlots] = rising[i];
    }
    const sBlurMTileScores tiles{{blur[0].data(), blur[1].data(), blur[2].data(), blur[3].data()}};
    const uint8_t weight = 1;
    EXPECT_FALSE(
        engine->tensorBlurMSharpnessEarlyOut(0, tiles, 1, &weight, 1, nullptr, 4, params, &debug));
    for (uint32_t i = 0; i < 4; i++)
        blur[1][i * kFocusTileSlots] = falling[i];
    EXPECT_TRUE(
        engine->tensorBlurMSharpnessEarlyOut(0, tiles, 1, &weight, 1, nullptr, 4, params, &debug));
    EXPECT_EQ(debug.blurMEarlyOutDrops[0], 0);
    EXPECT_EQ(debug.blurMEarlyOutDrops[1], 2);
    EXPECT_EQ(debug.blurMEarlyOutPass[0], 0);
    EXPECT_EQ(debug.blurMEarlyOutPass[1], 1);
    EXPECT_EQ(debug.blurMEarlyOutThreshold[0], 75.0);
    EXPECT_TRUE(
        engine->tensorBlurMSharpnessEarlyOut(0, tiles, 1, &weight, 0, nullptr, 4, params, nullptr))
        << "with no windows both pass";
}

TEST_F(FocusSelect, TensorEarlyOutUsesFilterTwoOrThree) {
    const uint64_t falling[] = {100, 120, 100, 90};
    const uint64_t rising[] = {100, 120, 130, 140};
    sFilterBankMatrixAFScores bank{};
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        bank.filter[f] = rising;
    bank.filter[3] = falling;
    const uint8_t weight = 1;
    EXPECT_FALSE(
        engine->tensorFocusEarlyOut(bank, 1, &weight, 1, nullptr, 4, params, &debug, false, false));
    EXPECT_TRUE(
        engine->tensorFocusEarlyOut(bank, 1, &weight, 1, nullptr, 4, params, &debug, true, false));
    EXPECT_EQ(debug.earlyOutDrops[3], 2);
    EXPECT_EQ(debug.earlyOutPass[3], 1);
    EXPECT_EQ(debug.earlyOutThreshold[2], 75u);
    bank.filter[2] = falling;
    EXPECT_TRUE(engine->tensorFocusEarlyOut(bank, 1, &weight, 1, nullptr, 4, params, nullptr, false,
                                            false));
}

TEST_F(FocusSelect, SingleWindowReportsLowConfidenceButKeepsThePeak) {
    const auto pos = Positions();
    uint64_t curve[kPos];
    for (uint32_t i = 0; i < kPos; i++)
        curve[i] = Triangle(pos[i], 130);
    uint64_t smoothed[kPos];
    std::copy(curve, curve + kPos, smoothed);
    focusCurveSmooth(smoothed, kPos);
    const auto q = static_cast<float>(focusCurveQualityCheck(smoothed, kPos));
    ASSERT_GT(q, 100);
    sFilterBankScanPosAFScores scan{};
    for (auto& f : scan.filter)
        f = curve;
    struct {
        float floor, altFloor;
        bool altEnable;
        uint16_t sceneLevel;
        uint8_t lowConfidence;
    } cases[] = {
        {q + 1, 0, false, 0, 1},  // Below the floor.
        {q - 1, 0, false, 0, 0},
        {q - 1, q + 1, true, 2, 1},  // Dim scene: the alternative floor.
        {q - 1, q + 1, true, 4, 0},  // Bright scene: the floor.
    };
    for (const auto& c : cases) {
        params.qualityFloor = c.floor;
        params.altQualityFloor = c.altFloor;
        params.altFloorEnable = c.altEnable;
        params.sceneLevel = c.sceneLevel;
        debug = {};
        EXPECT_EQ(engine->tensorSingleWinFocusLensPos(scan, pos.data(), kPos, params, &debug, false,
                                                      false),
                  130);
        EXPECT_EQ(engine->usedOverrideDefaultPos, c.lowConfidence);
        EXPECT_EQ(debug.selectionKind, 1u);
    }
    // Peak tracking chooses among filters 2 and 3 only.
    uint64_t other[kPos];
    for (uint32_t i = 0; i < kPos; i++)
        other[i] = Triangle(pos[i], 70, 20);
    sFilterBankHillTrackAFScoresPerFilter track{};
    for (auto& f : track.filter)
        f = other;
    track.filter[2] = track.filter[3] = curve;
    debug = {};
    EXPECT_EQ(engine->tensorSingleWinFocusLensPosPeakTracking(track, pos.data(), kPos, params,
                                                              &debug, false),
              130);
    EXPECT_EQ(debug.bestCurve[0], 2u);
    EXPECT_EQ(debug.selectionKind, 2u);
}

TEST_F(FocusSelect, SingleWindowPredictionStaysOnTheLensScale) {
    // A curve climbing steeply to a top just inside the table: the fit may lie beyond 255.
    const uint16_t pos[] = {200, 225, 250, 255};
    const uint64_t curve[] = {10, 1000, 1001, 5};
    sFilterBankScanPosAFScores scan{};
    for (auto& f : scan.filter)
        f = curve;
    const uint16_t p =
        engine->tensorSingleWinFocusLensPos(scan, pos, 4, params, nullptr, false, false);
    EXPECT_LE(p, 255);
    EXPECT_GE(p, 225);
}

TEST_F(FocusSelect, KaleidoFitsTheMeanOfTheWeakerWindows) {
    // At each index the windows hold 10k, 50k, 30k: the mean without the strongest is 20k, with
    // k = 1, 2, 3, 2, 1 around position 120.
    const uint16_t pos[] = {100, 110, 120, 130, 140};
    const uint32_t k[] = {1, 2, 3, 2, 1};
    uint32_t maxima[15];
    for (uint32_t i = 0; i < 5; i++) {
        maxima[i * 3] = 10 * k[i];
        maxima[i * 3 + 1] = 50 * k[i];
        maxima[i * 3 + 2] = 30 * k[i];
    }
    sFilterBankMatrixAFScores bank{};
    bank.aux[0] = maxima;
    EXPECT_EQ(engine->kaleidoFocusLensPosition(bank, 3, nullptr, 3, pos, 5, params, nullptr), 120);
    // One window has no mean of the others: a zero metric fits nothing.
    EXPECT_EQ(engine->kaleidoFocusLensPosition(bank, 3, nullptr, 1, pos, 5, params, nullptr), 0);
}

TEST_F(FocusSelect, ConfigurationIsStoredAndReadBack) {
    engine->MatrixModeConfigSet(60, 3, 50, 15, 77);
    uint16_t v[5];
    engine->MatrixModeConfigGet(&v[0], &v[1], &v[2], &v[3], &v[4]);
    EXPECT_EQ((std::array<uint16_t, 5>{v[0], v[1], v[2], v[3], v[4]}),
              (std::array<uint16_t, 5>{60, 3, 50, 15, 77}));
    std::vector<uint8_t> many(300, 9);
    many[0] = 10, many[1] = 30, many[2] = 20;
    engine->TensorModeConfigSet(500, true, 4250, kAFTensorMedian, 2, true, 7, many.data(), 300, 60,
                                true, false, 3);
    const MatrixFocusParameters& p = engine->matrixParams;
    EXPECT_EQ(p.searchPositionCount, 256u);
    EXPECT_FLOAT_EQ(p.searchPositionGradient[0], 20);
    EXPECT_FLOAT_EQ(p.searchPositionGradient[1], 5);
    EXPECT_EQ(p.bestPosSelectMode, kAFTensorMedian);
    EXPECT_EQ(p.frameMetaFlag, 3);
    engine->MatrixModeWindowIDReset();
    EXPECT_EQ(engine->MatrixModeWindowIDGet(), 0xFFFFFFFFu);
}

// Through the scan driver, as the focus filter runs it.
class MatrixScan : public FocusSelect {
protected:
    uint16_t Run(Lens& lens, int frames = 40) {
        engine->FocusModeSet(1);
        engine->SingleAF(false, false, false, false);
        int done = 0;
        for (int i = 0; i < frames; i++)
            done += lens.ScanFrame();
        EXPECT_EQ(done, 1);
        return lens.position;
    }
};

TEST_F(MatrixScan, FlatSceneEndsAtTheDefaultPosition) {
    Scene scene(4);
    scene.flat = true;
    Lens lens{*engine, scene};
    EXPECT_EQ(Run(lens), 42);
    EXPECT_EQ(engine->MatrixModeUsedOverrideDefaultPosition(), 1);
    EXPECT_EQ(engine->MatrixModeWindowIDGet(), 0xFFFFFFFFu);
    // A default beyond the lens codes commands the last code.
    engine->MatrixModeConfigSet(75, 2, 56, 20, 300);
    EXPECT_EQ(Run(lens), 255);
}

TEST_F(MatrixScan, SubjectIsFoundInEveryMode) {
    for (bool bank : {false, true}) {
        SCOPED_TRACE(bank ? "filter bank" : "main scores");
        Scene scene(4);
        scene.subject = 140;
        Lens lens{*engine, scene};
        lens.filterBank = bank;
        if (bank)
            ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
        EXPECT_NEAR(Run(lens), 140, 11);
        EXPECT_EQ(engine->MatrixModeUsedOverrideDefaultPosition(), bank ? 1 : 0);
        EXPECT_LT(engine->MatrixModeWindowIDGet(), 4u);
    }
}

}  // namespace
