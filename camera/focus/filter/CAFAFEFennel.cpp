/*
 * Turns the filter sums of the focus windows, tiles and blur windows into the scores that focus
 * selection works on. ComputeWeightedAFScore either takes the classic route, with one score per
 * window, or fills a bank of ten values per window, after computing tile and blur values if asked.
 * Both routes pack the scores of usable windows to the front of windowScore, then derive weighted,
 * floating, region and slave averages and write the history entry at posHistCount. The bank route
 * ends in BayerToLuma, which turns the channel weights just gathered into luma coefficients for
 * the sensor tuning. The statistics pointers must be set beforehand; without them windows count as
 * invalid and their scores as zero.
 */
#include "camera/focus/filter/CAFAFEFennel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_focus_debug.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/records/statistics_areas.h"

namespace {

constexpr uint32_t kBankValues = kFocusFilterCount;  // B2, B3, B0, B1, B4, B5, A0 to A3.
// Also the stride of tileScore: object s owns entries 16 * s to 16 * s + 15.
constexpr uint32_t kRectanglesPerObject = 16;
// A window counted over less of its area than this at the start of a scan is noise-normalised.
constexpr float kFullCountPercent = 96.0f;

// Truncates, and gives zero for a zero divisor, so a group without windows or with zero total
// weight scores zero instead of trapping.
uint64_t Div(uint64_t a, uint64_t b) {
    return b == 0 ? 0 : a / b;
}

// The order of the bank: B2, B3, B0, B1, B4, B5, then A0 to A3.
constexpr uint32_t kBankOfB[6] = {2, 3, 0, 1, 4, 5};

// The ten bank values from fields B0 to B5 and A0 to A3 over `area` (B << 21, A << 28; shifts
// wrap modulo 2^64 as the statistics' fixed point does).
void BankValues(const uint64_t b[6], const uint64_t a[4], uint64_t bDiv, const uint64_t aDiv[4],
                uint64_t out[kBankValues]) {
    // Swaps the first two pairs, so out[2] is B0. The scalar scores rely on that index.
    for (uint32_t k = 0; k < 6; k++)
        out[k] = Div(b[kBankOfB[k]] << 21, bDiv);
    // Each A value has its own divisor, since noise normalisation differs by channel.
    for (uint32_t j = 0; j < 4; j++)
        out[6 + j] = Div(a[j] << 28, aDiv[j]);
}

}  // namespace

// Sums B2 and B3 per unit of area. The cast to unsigned comes before the shift so that negative
// sums wrap. Each term is divided and truncated on its own: with both sums 1 and area 3 the result
// is 699050 + 699050 = 1398100, while dividing the total would give 1398101.
uint64_t CAFAFEFennel::ClassicScore(const _AF_Stat_Elem_Fennel& e, uint64_t area) {
    if (area == 0)
        return 0;
    const uint64_t b2 = static_cast<uint64_t>(e.filterSumB[2]) << 21;
    const uint64_t b3 = static_cast<uint64_t>(e.filterSumB[3]) << 21;
    return b2 / area + b3 / area;
}

// Without new statistics the tile and blur requests are ignored and the classic scores are the
// whole result.
void CAFAFEFennel::ComputeWeightedAFScore(sCIspMetaDataSharedAF* host, const sMetaData* meta,
                                          bool newStats, void* cbafDebug, bool afTiles,
                                          bool blurM) {
    // The debug block is used only when there is a host record too.
    auto* debug = host ? static_cast<sCIspMetaDataSharedCBAFDebug*>(cbafDebug) : nullptr;
    if (!newStats) {
        ClassicScores(host);
        return;
    }
    if (afTiles)
        ProcessAFTileStats(host, meta, newStats, cbafDebug);
    if (blurM)
        ProcessBlurMTileStats(host, meta, newStats, cbafDebug);
    NewScores(host, meta, debug);
}

// Scores every window in one pass. The floating window is kept out of the weighted mean and has
// its own average; the region and slave windows are extra views and still count in the mean.
// Scores 100 and 300 with weights 1 and 3 average to 1000 / 4 = 250.
void CAFAFEFennel::ClassicScores(sCIspMetaDataSharedAF* host) {
    uint64_t weightedSum = 0, weightSum = 0, floatingSum = 0, floatingCount = 0;
    uint64_t peakSum = 0, peakCount = 0, selectedSum = 0, selectedWeight = 0;
    // A slave window ID of -1 means that none is selected, and its score then comes out as zero.
    const bool selectedEnabled = slaveWindowId != -1;
    uint32_t j = 0;
    for (uint32_t k = 0; k < kStatAFWindowCount; k++) {
        // Missing statistics read as an empty window, so the test below covers both cases.
        const sStatExtent size = stats ? stats->afWindowSize[k] : sStatExtent{};
        uint64_t hostScore = 0;
        if (size.Word() == 0 || afWindowStats == nullptr) {
            windowValid[k] = 0;
        } else {
            // A quarter of the window's pixels: 64 by 48 gives 768.
            const uint64_t area = (uint64_t{size.height} * size.width) >> 2;
            const uint64_t score = ClassicScore(afWindowStats[k], area);
            const uint64_t w = windowWeight[k];
            const bool floating =
                objectWindowIndex >= 0 && k == static_cast<uint32_t>(objectWindowIndex);
            // hostScore stays zero here, so the host does not see the floating window's value.
            if (floating) {
                objectScore = floatingValues[0] = score;
                floatingSum += score;
                floatingCount++;
            } else {
                weightedSum += score * w;
                weightSum += w;
                hostScore = score;
            }
            // With one window the weight cancels out again, except that a weight of zero makes the
            // slave score zero.
            if (selectedEnabled && k == static_cast<uint32_t>(slaveWindowId)) {
                selectedSum += score * w;
                selectedWeight += w;
            }
            if (k == roiWindowIndex) {
                peakSum += score;
                peakCount++;
            }
            // Columns are packed: if only windows 0 and 2 are usable, they take columns 0 and 1.
            // windowValid stays indexed by window number and is what links the two.
            windowScore[0][j++] = score;
            windowValid[k] = 1;
        }
        if (host)
            host->afWindowScoreHost[k] = hostScore;
    }
    // Clears the columns behind the last usable window, which may hold scores of an earlier frame.
    for (uint32_t k = j; k < kStatAFWindowCount; k++)
        windowScore[0][k] = 0;
    numScoreWindows = j;
    weightedScore = Div(weightedSum, weightSum);
    objectScoreAvg = Div(floatingSum, floatingCount);
    roiScore = Div(peakSum, peakCount);
    slaveScore = Div(selectedSum, selectedWeight);
    // Writes the entry for the current position without advancing the count. Once the history is
    // full, the score is not recorded.
    if (posHistCount < std::size(weightedScoreHist))
        weightedScoreHist[posHistCount] = weightedScore;
    if (host)
        host->afScoresValid = 1;
}

// Follows the same window rules as ClassicScores but carries ten bank values through each sum, and
// also gathers coverage, channel means and channel weights per window.
void CAFAFEFennel::NewScores(sCIspMetaDataSharedAF* host, const sMetaData* meta,
                             sCIspMetaDataSharedCBAFDebug* debug) {
    uint64_t weighted[kBankValues] = {}, floating[kBankValues] = {}, peak[kBankValues] = {};
    uint64_t selected[kBankValues] = {};
    uint64_t weightSum = 0, floatingCount = 0, peakCount = 0, selectedWeight = 0;
    const bool selectedEnabled = slaveWindowId != -1;
    uint32_t j = 0;
    for (uint32_t k = 0; k < kStatAFWindowCount; k++) {
        const sStatExtent size = stats ? stats->afWindowSize[k] : sStatExtent{};
        uint64_t v[kBankValues] = {};
        bool floatingWindow = false;
        // An unusable window has all its per-window rows cleared, so no measurement from an
        // earlier frame survives in them.
        if (size.Word() == 0 || afWindowStats == nullptr) {
            windowValid[k] = 0;
            normMode[k] = 0;
            for (auto& row : countPercent)
                row[k] = 0;
            for (auto& row : channelWeights)
                row[k] = 0;
            for (auto& row : windowInfo)
                row[k] = 0;
            for (auto& row : windowAux)
                row[k] = 0;
        } else {
            const _AF_Stat_Elem_Fennel& e = afWindowStats[k];
            const uint64_t area = (uint64_t{size.height} * size.width) >> 2;
            // A window whose mask bit is clear has no count of its own and is taken as fully
            // covered.
            const bool counted = (stats->countMask >> k) & 1;
            for (uint32_t c = 0; c < 5; c++)
                countPercent[c][k] =
                    counted ? static_cast<float>(e.countWord[c]) / static_cast<float>(area) * 100.0f
                            : 100.0f;
            // There are five counts but six rows; the last row repeats the fifth.
            countPercent[5][k] = countPercent[4][k];

            // The mode is chosen at the first position of a scan and then held, so that all scores
            // of one scan share a normalisation and can be compared. Switching noise normalisation
            // off resets it at once.
            if (!noiseNormEnable)
                normMode[k] = 0;
            else if (posHistCount == 0)
                normMode[k] = countPercent[4][k] >= kFullCountPercent ? 0 : 1;
            uint64_t b[6], a[4], aDiv[4];
            for (uint32_t n = 0; n < 6; n++)
                b[n] = static_cast<uint64_t>(e.filterSumB[n]);
            for (uint32_t n = 0; n < 4; n++)
                a[n] = static_cast<uint64_t>(e.filterSumA[n]);
            uint64_t bDiv = area;
            std::fill(std::begin(aDiv), std::end(aDiv), area);
            if (normMode[k] == 1) {
                // Squared channel sum over area, plus one so that the divisor cannot be zero
                // through an empty channel. A sum of 2000 over area 1000 gives 4001.
                const auto noise = [&](uint64_t s) { return Div(s * s, area) + 1; };
                bDiv = noise(e.channelSum[4]);
                for (uint32_t n = 0; n < 4; n++)
                    aDiv[n] = noise(e.channelSum[n]);
            }
            BankValues(b, a, bDiv, aDiv, v);

            // The channels' spread sets how much each Bayer channel says about the luma.
            double r[5];
            // r is mean over standard deviation, with the variance taken as the mean square minus
            // the squared mean. Mean 100 and mean square 10400 give a deviation of 20 and r = 5. A
            // flat channel has deviation zero, so r is infinite or NaN; BayerToLuma drops the
            // windows whose weights suffer from that.
            for (uint32_t c = 0; c < 5; c++) {
                const uint64_t mean = Div(e.channelSum[c], area);
                const uint64_t q = Div(e.channelSqSum[c], area);
                const float fm = static_cast<float>(mean), fq = static_cast<float>(q);
                const double sd = std::sqrt(static_cast<double>(fq) - double{fm} * fm);
                r[c] = static_cast<double>(mean) / sd;
                windowInfo[c][k] = static_cast<float>(mean);
            }
            // Squared ratios relative to channel 1, whose own ratio is therefore the 1.0 in both
            // sums below.
            const double ca = (r[0] / r[1]) * (r[0] / r[1]);
            const double cb = (r[3] / r[1]) * (r[3] / r[1]);
            const double cc = (r[2] / r[1]) * (r[2] / r[1]);
            const double w1 = 1.0 / (ca + 1.0 + cc), w2 = 1.0 / (cc + cb + 1.0);
            // Two triplets, each adding up to one: channels 1, 0, 2 and channels 1, 3, 2. If all
            // ratios are equal, each weight is a third.
            const double weights[6] = {w1, ca * w1, cc * w1, w2, cb * w2, cc * w2};
            for (uint32_t n = 0; n < 6; n++)
                channelWeights[n][k] = static_cast<float>(weights[n]);
            for (uint32_t n = 0; n < 4; n++)
                windowAux[n][k] = static_cast<uint32_t>(e.auxWord[n]);

            // Row 0 is B0, rows 1 to 10 the bank.
            windowScore[0][j] = v[2];
            // Needs one row more than the bank has values, because row 0 repeats B0 for readers of
            // the classic layout.
            for (uint32_t n = 0; n < kBankValues; n++)
                windowScore[n + 1][j] = v[n];
            j++;
            windowValid[k] = 1;
            floatingWindow =
                objectWindowIndex >= 0 && k == static_cast<uint32_t>(objectWindowIndex);
            const uint64_t w = windowWeight[k];
            if (floatingWindow) {
                // Entry 0 holds the main value and the ten bank values follow it, the same order
                // as the rows of windowScore.
                floatingValues[0] = objectScore = v[2];
                std::copy_n(v, kBankValues, floatingValues + 1);
                for (uint32_t n = 0; n < kBankValues; n++)
                    floating[n] += v[n];
                floatingCount++;
            } else {
                for (uint32_t n = 0; n < kBankValues; n++)
                    weighted[n] += v[n] * w;
                weightSum += w;
            }
            if (k == roiWindowIndex) {
                for (uint32_t n = 0; n < kBankValues; n++)
                    peak[n] += v[n];
                peakCount++;
            }
            if (selectedEnabled && k == static_cast<uint32_t>(slaveWindowId)) {
                for (uint32_t n = 0; n < kBankValues; n++)
                    selected[n] += v[n] * w;
                selectedWeight += w;
            }
        }
        // The host and the debug block see no value of the floating window.
        const bool shown = windowValid[k] && !floatingWindow;
        // Index 2 is B0 and index 9 is A3.
        if (host) {
            host->afWindowScoreHost[k] = shown ? v[2] : 0;
            host->afWindowA3Host[k] = shown ? v[9] : 0;
        }
        if (debug)
            for (uint32_t n = 0; n < kBankValues; n++)
                debug->windowFilterValues[n][k] = shown ? v[n] : 0;
    }
    // Clears the unused columns in all rows, as the row count differs from the classic route's
    // single row.
    for (uint32_t k = j; k < kStatAFWindowCount; k++)
        for (auto& row : windowScore)
            row[k] = 0;
    numScoreWindows = j;
    for (uint32_t n = 0; n < kBankValues; n++) {
        weightedScorePerFilter[n] = Div(weighted[n], weightSum);
        objectScoreAvgPerFilter[n] = Div(floating[n], floatingCount);
        roiScorePerFilter[n] = Div(peak[n], peakCount);
        slaveScorePerFilter[n] = Div(selected[n], selectedWeight);
    }
    // The scalar scores are the B0 entries, so they always agree with the per-filter arrays.
    weightedScore = weightedScorePerFilter[2];
    objectScoreAvg = objectScoreAvgPerFilter[2];
    roiScore = roiScorePerFilter[2];
    slaveScore = slaveScorePerFilter[2];
    if (posHistCount < std::size(weightedScoreHist)) {
        weightedScoreHist[posHistCount] = weightedScore;
        for (uint32_t n = 0; n < kBankValues; n++)
            weightedScoreHistPerFilter[n][posHistCount] = weightedScorePerFilter[n];
    }
    if (host)
        host->afScoresValid = 1;
    // Has to come after the loop, since it reads the channelWeights rows filled there.
    BayerToLuma(meta, debug);
}

// Averages the channel weights over the usable windows, scales them to fixed point with 1.0 as
// 16384, and stores them both here and in the sensor tuning.
void CAFAFEFennel::BayerToLuma(const sMetaData* meta, sCIspMetaDataSharedCBAFDebug* debug) {
    double mean[6] = {};
    uint32_t n = 0;
    for (uint32_t k = 0; k < kStatAFWindowCount; k++) {
        if (!stats || stats->afWindowSize[k].Word() == 0)
            continue;
        bool usable = true;
        // NaN fails both comparisons and infinity the upper one, so a single bad weight takes its
        // whole window out of the mean.
        for (const auto& row : channelWeights)
            usable = usable && row[k] > 0.0f && row[k] <= 65535.0f;
        if (!usable)
            continue;
        for (uint32_t w = 0; w < 6; w++)
            mean[w] += channelWeights[w][k];
        n++;
    }
    // Without a source, metadata or tuning entry, config stays null: the coefficients are still
    // computed, but there is no fallback and nothing is written back.
    CSensorTuningSource* source = CSensorTuningSource::Provider();
    CSensorTuningParam* tuning =
        source && meta ? source->TuningParamsByID(meta->tuningId) : nullptr;
    const sAfStatsConfig* config = tuning ? tuning->GetAfStatsConfig() : nullptr;
    float c[3] = {};
    if (n != 0) {
        for (double& m : mean)
            m /= n;
        // Each coefficient is the mean of the two triplets' shares. With all weights a third, it
        // is 16384 / 3, rounded to 5461.
        c[0] = static_cast<float>((mean[0] + mean[3]) / 2 * 16384);
        c[1] = static_cast<float>((mean[1] + mean[4]) / 2 * 16384);
        c[2] = static_cast<float>((mean[2] + mean[5]) / 2 * 16384);
        for (float& v : c)
            v = std::roundf(std::clamp(v, 0.0f, 65535.0f));
    }
    // One coefficient below 1 rejects all three, because a mixture of measured and tuned values
    // would not belong together. Without a config the fallback is zero.
    if (n == 0 || c[0] < 1 || c[1] < 1 || c[2] < 1) {
        // The sensor's own coefficients stand when the windows give none.
        for (uint32_t i = 0; i < 3; i++)
            c[i] = config ? config->bayerToY[i] : 0;
    }
    // Coefficients from the windows are shares of one and so at most 16384, which fits int16_t.
    for (uint32_t i = 0; i < 3; i++)
        bayerToLuma[i] = static_cast<int16_t>(static_cast<int32_t>(c[i]));
    if (config)
        tuning->SetAfStatsConfigBayer2YCoeff(&bayerToLuma[0], &bayerToLuma[1], &bayerToLuma[2]);
    if (debug) {
        for (uint32_t i = 0; i < 3; i++)
            debug->bayerToLuma[i] = static_cast<int32_t>(c[i]);
        // Copies the rows as one flat run, so the debug array must have the same row length and at
        // least as many rows.
        std::copy(&channelWeights[0][0], &channelWeights[0][0] + 6 * kStatAFWindowCount,
                  &debug->channelWeights[0][0]);
        std::copy(&windowInfo[0][0], &windowInfo[0][0] + 5 * kStatAFWindowCount,
                  &debug->channelMeans[0][0]);
        std::copy(&countPercent[0][0], &countPercent[0][0] + 6 * kStatAFWindowCount,
                  &debug->countPercent[0][0]);
        std::copy_n(normMode, kStatAFWindowCount, debug->normMode);
        // The size is that of the source; the debug member must be at least as large.
        std::memcpy(debug->weightedScoreHistPerFilter, weightedScoreHistPerFilter,
                    sizeof weightedScoreHistPerFilter);
    }
}

void CAFAFEFennel::ProcessAFTileStats(sCIspMetaDataSharedAF*, const sMetaData*, bool, void*) {
    if (!stats)
        return;
    // An object takes part only if its flag is exactly 1; the tile scores of the others keep their
    // previous values.
    for (uint16_t s = 0; s < kStatAFRoiCount; s++)
        if (stats->denseAF.roiEnabled[s] == 1)
            GetObjAFTileScore(s);
}

// Scores up to 16 rectangles of one object. The tiles hold cumulative sums, so four corner tiles
// give a rectangle's total whatever its size.
void CAFAFEFennel::GetObjAFTileScore(uint16_t slot) {
    if (!stats || !afTileStats || slot >= kStatAFRoiCount)
        return;
    const sStatDenseAFGrid& grid = stats->denseAF;
    const std::span<const _AF_Tile_Stat_Elem_Fennel> tiles = StatDenseAFTilesGet(*stats);
    // Widened to signed 64 bits, so that the index arithmetic below can go negative and be
    // rejected instead of wrapping.
    const int64_t width = static_cast<int32_t>(grid.tileWidth);
    // Tiles in one row of the region: a span of 640 with tiles 32 wide gives 20.
    const int64_t perRow = width == 0 ? 0
                                      : (int64_t{static_cast<int32_t>(grid.region.endX)} -
                                         static_cast<int32_t>(grid.region.startX)) /
                                            width;
    const uint32_t n = std::min<uint32_t>(grid.cellCount[slot], kRectanglesPerObject);
    const sStatAFCellTable* corner[4] = {&grid.topLeft, &grid.topRight, &grid.bottomLeft,
                                         &grid.bottomRight};
    // Runs over all 16 slots, not just n, so slots without a rectangle are overwritten with zero.
    for (uint32_t k = 0; k < kRectanglesPerObject; k++) {
        uint64_t v[kBankValues] = {};
        const _AF_Tile_Stat_Elem_Fennel* at[4] = {};
        bool inside = k < n;
        for (uint32_t c = 0; c < 4 && inside; c++) {
            // A corner is named by its 1-based column and row.
            const int64_t i =
                int64_t{corner[c]->x[slot][k]} + (int64_t{corner[c]->y[slot][k]} - 1) * perRow - 1;
            // Column 3, row 2 with 20 tiles per row gives 3 + 20 - 1 = 22. One corner outside the
            // tile array ends the loop and leaves the whole rectangle at zero.
            inside = i >= 0 && static_cast<uint64_t>(i) < tiles.size();
            at[c] = inside ? &tiles[static_cast<size_t>(i)] : nullptr;
        }
        if (inside) {
            // The cumulative sums wrap modulo 2^64, and so does their difference.
            const auto sum = [&](auto field) {
                const auto u = [&](int c) { return static_cast<uint64_t>(field(*at[c])); };
                // Depends on the order of the corner array. Corners of 10, 25, 30 and 70 give 10 -
                // 25 - 30 + 70 = 25.
                return u(0) - u(1) - u(2) + u(3);
            };
            uint64_t b[6], a[4];
            for (uint32_t f = 0; f < 6; f++)
                b[f] = sum([f](const _AF_Tile_Stat_Elem_Fennel& t) { return t.filterSumB[f]; });
            for (uint32_t f = 0; f < 4; f++)
                a[f] = sum([f](const _AF_Tile_Stat_Elem_Fennel& t) { return t.filterSumA[f]; });
            const int32_t pixels =
                static_cast<int32_t>(grid.cellSize.x[slot][k] * grid.cellSize.y[slot][k]);
            // A cell size that is zero or negative as a signed value becomes area zero, for which
            // Div returns zero scores.
            const uint64_t area = pixels > 0 ? static_cast<uint64_t>(pixels >> 2) : 0;
            const uint64_t aDiv[4] = {area, area, area, area};
            BankValues(b, a, area, aDiv, v);
        }
        for (uint32_t f = 0; f < kBankValues; f++)
            tileScore[f][slot * kRectanglesPerObject + k] = v[f];
    }
}

// Works on the level that the blur output says it used; a level number out of range leaves the
// earlier values in place.
void CAFAFEFennel::ProcessBlurMTileStats(sCIspMetaDataSharedAF*, const sMetaData*, bool, void*) {
    if (!blurMOutput || blurMOutput->useLevel >= kBlurMLevelCount)
        return;
    const sBlurMLevelGeometry& level = blurMOutput->levels[blurMOutput->useLevel];
    for (uint16_t s = 0; s < kBlurMObjectCount; s++)
        if (level.enabled[s] == 1)
            GetObjBlurMTileScore(s);
}

// Copies four measures per window into blurTileScore and keeps their mean per object in
// blurObjectValue.
void CAFAFEFennel::GetObjBlurMTileScore(uint16_t slot) {
    if (!blurMOutput || slot >= kBlurMObjectCount || blurMOutput->useLevel >= kBlurMLevelCount)
        return;
    const sBlurMLevelGeometry& level = blurMOutput->levels[blurMOutput->useLevel];
    const double count = level.tileCountX[slot] * level.tileCountY[slot];
    // Clamped while still a double, so the conversion is in range and n never exceeds the windows
    // that exist.
    const uint32_t n =
        count > 0 ? static_cast<uint32_t>(std::min<double>(count, kBlurMWindowCount)) : 0;
    double sums[4] = {};
    for (uint32_t t = 0; t < kBlurMWindowCount; t++) {
        const sBlurMWindowResult& r = blurMOutput->results[t];
        const double values[4] = {r.sharpnessL1[slot], r.sharpnessL2[slot], r.blurConf[slot],
                                  r.blurExtent[slot]};
        for (uint32_t v = 0; v < 4; v++) {
            // Windows from n on are stored as zero, which replaces old values and adds nothing to
            // the sums.
            const double value = t < n ? values[v] : 0.0;
            blurTileScore[v][slot * kBlurMWindowCount + t] = value;
            sums[v] += value;
        }
    }
    // Divides by the clamped n, the number of windows really added, and gives zero for an object
    // without windows.
    for (uint32_t v = 0; v < 4; v++)
        blurObjectValue[slot][v] = n == 0 ? 0.0 : sums[v] / n;
}
