// The pixel engine's results stage against values worked by hand: the correlation peak and its
// checks, the flow estimate's asymmetry weighting, a tile's bins through to its flow estimate,
// the gain errors and the flare percentiles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/focus/pdaf/engine/pixel_engine.h"

namespace PDAF::PixelEngine {
namespace {

std::unique_ptr<Context> NewContext() {
    auto ctx = std::make_unique<Context>();
    std::memset(ctx.get(), 0, sizeof(Context));
    ctx->shiftMin = -8;
    ctx->shiftMax = 7;
    ctx->secondaryPeakMargin = -0.005f;
    ctx->ambiguityMargin = 0.01f;
    ctx->flatPeakMargin = 0.009f;
    ctx->minCorrelationRange = 0.02f;
    return ctx;
}

// A record whose correlation at shift entry i is exactly `values[i]` (one position, unit
// energies, zero means).
CorrTile RecordOf(const std::vector<double>& values) {
    CorrTile r{};
    r.count = 1;
    for (size_t i = 0; i < values.size(); i++)
        r.sums[i] = {0, 1, 0, static_cast<float>(values[i]), 1};
    return r;
}

std::vector<double> Descending(int peak, double top) {
    std::vector<double> v(16);
    for (int i = 0; i < 16; i++)
        v[i] = top - 0.05 * std::abs(i - peak);
    return v;
}

TEST(PdafResults, CorrelationPeakGivesTheShiftAndItsChecksRefuseDoubtfulOnes) {
    std::vector<double> flat = Descending(10, 0.9);
    flat[9] = flat[11] = 0.895;
    flat[8] = 0.893;  // a neighbour two away within the margin too
    std::vector<double> twoPeaks = Descending(4, 0.9);
    twoPeaks[11] = 0.895;  // a second local peak within the ambiguity margin
    twoPeaks[10] = twoPeaks[12] = 0.5;
    std::vector<double> skewed = Descending(10, 0.9);
    skewed[9] = 0.8;
    skewed[11] = 0.85;
    struct {
        std::vector<double> values;
        bool peakChecks;
        float shift, confidence;
    } cases[] = {
        {Descending(0, 0.9), false, 16, 0.9f},        // at index 0: no parabola, -2 x (0 - 8)
        {Descending(15, 0.9), false, -14, 0.9f},      // at D
        {std::vector<double>(16, 0.5), false, 0, 0},  // below the minimum range
        {Descending(10, 0.9), false, -4, 0.9f},       // symmetric: the vertex is the index
        {skewed, false, -2 * (10 + 0.05 / 0.3 - 8), 0.9f},
        {flat, false, -4, 0.9f},
        {flat, true, 0, 0},  // flat peak
        {twoPeaks, false, 8, 0.9f},
        {twoPeaks, true, 0, 0},              // ambiguous
        {Descending(3, 1.4), false, 10, 1},  // confidence clamped to 1
    };
    auto ctx = NewContext();
    for (const auto& c : cases) {
        ctx->peakChecks = c.peakChecks;
        float shift = -99, confidence = -99;
        EstimateCorrShift(*ctx, RecordOf(c.values), shift, confidence);
        EXPECT_NEAR(shift, c.shift, 1e-4) << c.values[0] << " " << c.peakChecks;
        EXPECT_NEAR(confidence, c.confidence, 1e-6);
    }
}

// The sums are taken in single precision, only the square roots and the quotient in double: at
// shift entry 3, sumLL x 8 and sumL^2 = 4097^2 = 16,785,409 are both 16,785,408 as floats, so the
// energy is 0, not -1, the zero denominator counts as 1 and the correlation is 512.5 x 8 - 4097 =
// 3, above entry 8's 0.5: the peak is entry 3, a shift of 10 at full confidence.
TEST(PdafResults, CorrelationSumsAreTakenInSinglePrecision) {
    CorrTile r{};
    r.count = 8;
    r.sums[3] = {4097, 2098176, 1, 512.5f, 1};
    r.sums[8] = {0, 1, 0, 0.5f, 1};
    auto ctx = NewContext();
    float shift = -99, confidence = -99;
    EstimateCorrShift(*ctx, r, shift, confidence);
    EXPECT_EQ(shift, 10);
    EXPECT_EQ(confidence, 1);
}

TEST(PdafResults, FlowEstimateWeighsTheSidesByTheirCounts) {
    struct {
        uint32_t count2, count11;
        int32_t shift2, shift11;
        float gainWeight;
        int32_t shift;
        uint32_t weight;
    } cases[] = {
        // Balanced sides: both estimates agree.
        {1024, 1024, -8, 8, 1, 0, 60},
        // Side A four times B: r = -0.75, all weight on side A's bins: DE = -320, taken whole.
        {4096, 1024, -20, 20, 1, -320, 60},
        // DE = -240 lies between 161 and 320: L = 512, half DE and half DH (-40).
        {4096, 1024, -15, 10, 1, -140, 60},
        // No gain weighting: the plain weighted mean.
        {4096, 1024, -15, 10, 0, -40, 60},
    };
    for (const auto& c : cases) {
        FlowBins bins{};
        bins.count[2] = c.count2;
        bins.weight[2] = 10;
        bins.shift[2] = c.shift2;
        bins.count[11] = c.count11;
        bins.weight[11] = 10;
        bins.shift[11] = c.shift11;
        bins.textured = 1;
        FlowResult r;
        EstimateFlow(bins, r, c.gainWeight);
        EXPECT_EQ(r.shift, c.shift) << c.shift2 << " " << c.gainWeight;
        EXPECT_EQ(r.weight, c.weight);
        EXPECT_EQ(r.count, (c.count2 + c.count11 + 8) / 16);
        EXPECT_EQ(r.textured, 1);
    }
    FlowBins empty{};
    FlowResult r;
    EstimateFlow(empty, r, 1);
    EXPECT_EQ(r.weight, 0u);
    EXPECT_EQ(r.shift, 0);
}

// One tile with one flow bin (class 0, gradient and difference of one sign): position 7 after the
// transform, energy 64 E and moment 64 x 4 M; weight 64000 / 1000, shift 12.5 x 512 / 256 = 25.
TEST(PdafResults, TileBinsBecomeItsFlowEstimate) {
    for (bool confidenceTest : {false, true}) {
        auto ctx = NewContext();
        Context& c = *ctx;
        c.pattern = 0;
        c.tilesAcross = c.tilesDown = 1;
        c.lensPosition = 100;
        c.shiftGain = 2.5f;
        c.defocusScale = 5;
        c.noiseFloor = 1000;
        c.flowWindows[0] = 1;
        const int16_t limits[8] = {5, 200, 10, 50, 20, 10, -1, 3};
        std::memcpy(c.textureLimits, limits, sizeof limits);
        c.textureCheck = c.rangeCheck = 1;
        c.rangeMin = 5;
        c.rangeMax = 0x7FFFFFFF;
        c.confidenceTests[0] = {confidenceTest, 1, 256, 2048, 384};
        TileStats& t = c.tileStats[0];
        t.bins[7] = {2000, 1000, 500};
        // Level variance 300^2 about 1000: v = 900 > 200, textured.
        t.count = 100;
        t.sum = 100 * 1000;
        t.sumSquares = 100 * (1000 * 1000 + 300 * 300);
        ComputeResults(c);
        EXPECT_EQ(c.flowBins[0].weight[7], 64u);
        EXPECT_EQ(c.flowBins[0].shift[7], 25);
        EXPECT_EQ(c.flowBins[0].textured, 1);
        const Estimate& e = c.output.tiles[0].flow;
        EXPECT_FLOAT_EQ(e.defocus, 25);
        EXPECT_EQ(e.score, 125u);  // (2000 + 8) / 16
        EXPECT_EQ(e.confidence, 64u);
        EXPECT_EQ(e.gainError, -1);  // no gain samples
        // With the test: F(25) = 14.375, 64 < floor(14.375 x sqrt(125) + 0.5) = 161.
        EXPECT_EQ(e.flags, confidenceTest ? kLowConfidence : kValid);
    }
}

TEST(PdafResults, GainErrorTakesThePatternsQualifyingChannels) {
    GainStats s{};
    for (int k = 0; k < 4; k++) {
        s.count[k] = 65;
        s.sumPixel[k] = 1000;
    }
    s.sumPair[0] = 1100;  // 0.1
    s.sumPair[1] = 950;   // 0.05
    s.sumPair[2] = 1300;  // 0.3
    s.sumPair[3] = 1020;  // 0.02
    EXPECT_FLOAT_EQ(GetGainError(0, s), 0.1f);
    EXPECT_FLOAT_EQ(GetGainError(1, s), 0.3f);
    EXPECT_FLOAT_EQ(GetGainError(2, s), 0.1f);
    EXPECT_FLOAT_EQ(GetGainError(4, s), 0.05f);
    EXPECT_EQ(GetGainError(5, s), -1);
    s.count[1] = s.count[3] = 64;  // too few samples
    EXPECT_EQ(GetGainError(4, s), -1);
}

// 128 tiles with gain errors t / 1000: the percentiles are samples 13, 32, 64, 96 and 115; two
// rows of thresholds pass, so the flared limit 0.075 flags the tiles from 75 on.
TEST(PdafResults, FlareStatisticsTakeThePercentilesOfTheGainErrors) {
    auto ctx = NewContext();
    Context& c = *ctx;
    c.pattern = 0;
    c.tilesAcross = 16;
    c.tilesDown = 8;
    c.flowWindows[0] = 1;
    c.flareCheck = 1;
    c.flareLimit = 0.5f;
    c.flareLimitFlared = 0.075f;
    c.flareStatsEnable = 1;
    const uint8_t percent[5] = {10, 25, 50, 75, 90};
    std::memcpy(c.flarePercentiles, percent, sizeof percent);
    const float thresholds[20] = {0, 0, 0.04f, 0.06f, 0.08f, 0, 0, 0.05f, 0.075f, 0.1f,
                                  0, 0, 0.08f, 0.1f,  0.15f, 0, 0, 0.2f,  0.3f,   0.5f};
    std::memcpy(c.flareThresholds, thresholds, sizeof thresholds);
    for (int t = 127; t >= 0; t--)
        c.tileStats[127 - t].gain[0] = {100, 1000u + t, 1000};
    ComputeResults(c);
    const Output::Flare& f = c.output.flare;
    EXPECT_EQ(f.count, 128);
    const float expected[5] = {0.013f, 0.032f, 0.064f, 0.096f, 0.115f};
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(f.values[i], expected[i], 1e-6) << i;
    EXPECT_EQ(f.level, 2);
    EXPECT_TRUE(c.output.tiles[127 - 75].flow.flags & kFlared);
    EXPECT_FALSE(c.output.tiles[127 - 74].flow.flags & kFlared);
}

TEST(PdafResults, SaliencyIsTheTilesMeanLevelInTheMiniMap) {
    auto ctx = NewContext();
    Context& c = *ctx;
    c.tilesAcross = 2;
    c.tilesDown = 1;
    c.miniMapValid = 1;
    c.miniMapWidth = 4;
    c.miniMapHeight = 2;
    c.miniMapStride = 4;
    c.miniMapLow = 50;
    c.miniMapHigh = 150;
    c.miniMapStepX = 2 * 256;
    c.miniMapStepY = 2 * 256;
    const uint8_t cells[8] = {0, 100, 150, 150, 50, 150, 150, 150};
    std::memcpy(c.miniMapCells, cells, sizeof cells);
    SetTileSaliency(c);
    // Left: cells held at the low value 50: (50 + 100 + 50 + 150) / 4 = 87; (87 - 50) x 655 >> 8.
    EXPECT_EQ(c.output.tiles[0].saliency, (37 * 655) >> 8);
    EXPECT_EQ(c.output.tiles[1].saliency, 255);  // (150 - 50) x 655 >> 8 = 255
    // Rows narrower than the map's width would read other rows' cells: no saliency.
    c.output.tiles[0].saliency = 0;
    c.miniMapStride = 2;
    SetTileSaliency(c);
    EXPECT_EQ(c.output.tiles[0].saliency, 0);
}

}  // namespace
}  // namespace PDAF::PixelEngine
