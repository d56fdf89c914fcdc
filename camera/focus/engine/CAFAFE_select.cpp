// The lens-position selectors at the end of a scan or a climb, and their early-out tests.
//
// One selector with options: the multi-window selection (matrix mode over the main per-window
// scores, the tensor family over the filter bank or the AF tiles) ranks the windows and takes a
// percentile of their predicted peaks; the single-window selection picks the best filter curve of
// one curve set; the Kaleido selection fits the mean of the per-window maxima. A selection that
// cannot choose falls back to the filter's override, else to `defaultPosition`, and says so in
// `usedOverrideDefaultPos`.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "camera/focus/engine/CAFAFE.h"
#include "camera/focus/engine/focus_curves.h"
#include "kfx/core/CLogger.h"

namespace {

// Sizes the stack buffers that hold one score curve, so any position count must pass through
// CapPos before it drives a loop that fills one.
constexpr uint32_t kMaxPos = kFocusScanIndices;
constexpr uint32_t kMaxWin = kStatAFWindowCount;
// The debug record keeps at most this many scan positions. With 16 windows that is 16 x 20 = 320
// scores, the length of the array MatrixModeDebugGet fills.
constexpr uint32_t kDebugPositions = 20;

// The minimum is taken in 64 bits, before the narrowing, so a count beyond 32 bits is capped at
// kMaxWin and does not wrap to a small number.
uint32_t CapWin(uint64_t n) {
    return static_cast<uint32_t>(std::min<uint64_t>(n, kMaxWin));
}
// A caller may pass a smaller limit than kMaxPos. A larger one would let a selector write past its
// curve buffer.
uint32_t CapPos(uint64_t n, uint32_t limit = kMaxPos) {
    return static_cast<uint32_t>(std::min<uint64_t>(n, limit));
}

// A Gaussian prediction held in 16 bits without wrapping: below 0 is 0, beyond 16 bits the top.
uint16_t SaturateU16(int p) {
    // For example -5 becomes 0 and 70000 becomes 65535. The ends matter later: the percentile
    // steps drop peaks outside the lens scale, so a saturated prediction takes no part in them.
    return static_cast<uint16_t>(std::clamp(p, 0, 0xFFFF));
}
// Unlike SaturateU16, this forces a prediction onto the lens scale, so 300 gives 255. It serves
// the selectors that return one fitted position directly and have no later step that drops values
// off the scale.
uint16_t ClampLensCode(int p) {
    return static_cast<uint16_t>(std::clamp(p, 0, 255));
}

// Tells whether a prediction falls exactly on the first or last scanned position, where the real
// maximum may lie outside the scan. The match is by equality, and the positions must be in scan
// order so that the first and last entries are its ends. An empty scan has no ends, and the early
// return keeps n - 1 from wrapping.
bool IsEdgePeak(int predicted, const uint16_t* positions, uint32_t n) {
    if (n == 0)
        return false;
    const auto p = static_cast<int16_t>(predicted);
    return p == static_cast<int16_t>(positions[0]) || p == static_cast<int16_t>(positions[n - 1]);
}

// The falling-step count of one curve: steps after the running maximum that lie below
// maximum x ratio / 64.
uint8_t FallingSteps(const uint64_t* curve, uint32_t n, uint16_t ratio) {
    // Example with ratio 48, which puts the limit at three quarters of the maximum: the curve 400,
    // 1000, 800, 700, 600 has the limit 750 after its peak. 800 is above it and is not counted,
    // 700 and 600 are, so the result is 2. An empty curve gives 0.
    uint64_t max = 0;
    uint8_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t s = curve[i];
        // A value equal to the maximum also restarts the count, so a plateau, or a curve of zeros,
        // never counts as falling.
        if (s >= max) {
            max = s;
            count = 0;
        } else if (s * 64 < max * ratio) {
            // A step between the limit and the maximum leaves the count as it is, so the counted
            // steps need not be consecutive.
            count = static_cast<uint8_t>(count + 1);
        }
    }
    return count;
}

// The engine's exchange ranking: every pair (i, j) with value i above value j is swapped, so
// equal values keep the order this procedure leaves them in.
template <typename T, typename Key>
void ExchangeSortDescending(T* items, uint32_t n, Key key) {
    // Both loops run over the whole range. Pass i leaves the smallest item in slot i and the slots
    // before it in descending order: 1, 3, 2 becomes 3, 1, 2 in the second pass and 3, 2, 1 in the
    // third. Starting j at i + 1 would turn the result into ascending order. Keys must be
    // comparable, so a NaN quality has to be replaced before ranking.
    for (uint32_t i = 0; i < n; i++)
        for (uint32_t j = 0; j < n; j++)
            if (key(items[i]) > key(items[j]))
                std::swap(items[i], items[j]);
}

// One window's best curve as the ranking sees it. The window number travels with the entry because
// sorting loses the original index. `usable` is reported in the debug record and does not
// influence the choice.
struct sWindowPick {
    uint32_t window;
    uint32_t curve;
    uint16_t peak;
    uint64_t quality;
    uint8_t usable;
};

// Rounds a percentile to a lens position, halves away from zero.
uint16_t RoundPosition(float v) {
    // 127.5 gives 128. The result is rounded to an integer first and then held in 16 bits.
    return SaturateU16(static_cast<int>(std::lround(v)));
}

}  // namespace

// ---- Configuration and diagnostics --------------------------------------------------------------

void CAFAFE::MatrixModeConfigSet(uint16_t percentile, uint16_t dropCount, uint16_t dropRatio,
                                 uint16_t minContrast, uint16_t defaultPosition) {
    // This setter and TensorModeConfigSet fill different fields of the same struct. The tensor
    // selectors also read the percentile, contrast, drop and default fields set here, so a tensor
    // configuration needs both calls.
    matrixParams.percentile = percentile;
    matrixParams.earlyOutDropCount = dropCount;
    matrixParams.earlyOutDropRatio = dropRatio;
    matrixParams.minContrast = minContrast;
    matrixParams.defaultPosition = defaultPosition;
}

void CAFAFE::MatrixModeConfigGet(uint16_t* percentile, uint16_t* dropCount, uint16_t* dropRatio,
                                 uint16_t* minContrast, uint16_t* defaultPosition) const {
    *percentile = matrixParams.percentile;
    *dropCount = matrixParams.earlyOutDropCount;
    *dropRatio = matrixParams.earlyOutDropRatio;
    *minContrast = matrixParams.minContrast;
    *defaultPosition = matrixParams.defaultPosition;
}

// Copies out the record held in `matrixDebug`. Each copy takes the size of the member, so the
// caller's arrays must be at least as long as the parameter list states.
void CAFAFE::MatrixModeDebugGet(uint32_t position[16], uint8_t weight[16], uint8_t index[16],
                                uint16_t scanPositions[20], uint64_t scores[320],
                                uint16_t* selected, uint16_t* windowCount,
                                uint16_t* positionCount) const {
    std::memcpy(position, matrixDebug.windowPosition, sizeof(matrixDebug.windowPosition));
    std::memcpy(weight, matrixDebug.windowWeight, sizeof(matrixDebug.windowWeight));
    std::memcpy(index, matrixDebug.windowIndex, sizeof(matrixDebug.windowIndex));
    std::memcpy(scanPositions, matrixDebug.scanPositions, sizeof(matrixDebug.scanPositions));
    // The scores are packed in rows of `positionCount` entries, one row per window, and not in
    // fixed rows of 20. With 12 positions the scores of window 3 start at index 36, so a reader
    // must use the returned count as the row length.
    std::memcpy(scores, matrixDebug.windowScores, sizeof(matrixDebug.windowScores));
    *selected = matrixDebug.selectedPosition;
    *windowCount = matrixDebug.windowCount;
    *positionCount = matrixDebug.positionCount;
}

void CAFAFE::TensorModeConfigSet(float qualityFloor, bool altFloorEnable, float altQualityFloor,
                                 eAFTensorBestPosSelectMode mode, uint16_t sceneLevel,
                                 bool restrictFilters, uint16_t restartThreshold,
                                 const uint8_t* searchPositions, uint32_t searchPositionCount,
                                 uint16_t qualityPercentile, bool fastProbeFlag,
                                 bool mediumStepFlag, uint8_t frameMetaFlag) {
    MatrixFocusParameters& p = matrixParams;
    p.qualityFloor = qualityFloor;
    p.altFloorEnable = altFloorEnable;
    p.altQualityFloor = altQualityFloor;
    p.bestPosSelectMode = mode;
    p.sceneLevel = sceneLevel;
    p.restrictFilters = restrictFilters;
    p.restartThreshold = restartThreshold;
    // Caps the count to the capacity of the position table before the copy and the gradient use
    // it. Positions are single bytes, so the count is also the number of bytes to copy.
    const uint32_t n = std::min<uint32_t>(searchPositionCount, kFocusScanIndices);
    p.searchPositionCount = n;
    if (searchPositions && n > 0)
        std::memcpy(p.searchPositions, searchPositions, n);
    // The gradient needs two points; a single position has none.
    if (n >= 2)
        diff1d(p.searchPositions, n, p.searchPositionGradient);
    else if (n == 1)
        p.searchPositionGradient[0] = 0;
    p.qualityPercentile = qualityPercentile;
    p.fastProbeFlag = fastProbeFlag;
    p.mediumStepFlag = mediumStepFlag;
    p.frameMetaFlag = frameMetaFlag;
}

// Gives the position for a selection that found nothing and raises the flag that tells the caller
// so. A negative override means that none is set, while 0 is a real override: with -1 and a
// default of 120 the answer is 120, with 0 it is 0.
uint16_t CAFAFE::SelectFallback(const MatrixFocusParameters& params) {
    usedOverrideDefaultPos = 1;
    return overrideDefaultPos >= 0 ? static_cast<uint16_t>(overrideDefaultPos)
                                   : params.defaultPosition;
}

// ---- Matrix mode
// ---------------------------------------------------------------------------------

uint16_t CAFAFE::matrixFocusLensPosition(const uint64_t* scores, uint64_t stride,
                                         const uint8_t* weights, uint64_t windowCount,
                                         const uint16_t* positions, uint64_t positionCount,
                                         const MatrixFocusParameters& params,
                                         MatrixFocusDebug* debug) {
    // Cleared first, so that a return through SelectFallback does not leave the window of an
    // earlier selection behind.
    matrixWindowId = -1;
    const uint32_t nWin = CapWin(windowCount);
    const uint32_t nPos = CapPos(positionCount);
    // Both fallback returns of this method happen before the debug block, so the debug record then
    // keeps its former contents.
    if (nWin == 0 || scores == nullptr)
        return SelectFallback(params);

    // Each usable window becomes one sortable integer, with the peak in the top 16 bits, the
    // weight in the next 8 and the window number in the lowest 8. Peak 130, weight 10, window 5 is
    // 0x820A05.
    uint32_t keys[kMaxWin];
    uint32_t keyCount = 0;
    uint32_t usableWeight = 0;
    uint64_t curve[kMaxPos];
    // With fewer than two positions there is no curve to judge. The loop is skipped, the usable
    // weight stays 0 and the fallback follows.
    for (uint32_t w = 0; w < nWin && nPos >= 2; w++) {
        uint64_t max = 0, min = std::numeric_limits<uint64_t>::max();
        for (uint32_t i = 0; i < nPos; i++) {
            // Scores are stored by scan position, with `stride` entries from one position to the
            // next. This gathers one window's column into a contiguous curve for PeakPredict.
            curve[i] = scores[i * stride + w];
            max = std::max(max, curve[i]);
            min = std::min(min, curve[i]);
        }
        // Here `minContrast` is a percentage of the curve's maximum. With 10, a curve between 950
        // and 1000 gives 5000 against 10000 and is dropped. The comparison includes equality, so a
        // flat or all-zero curve is dropped even at a setting of 0.
        if ((max - min) * 100 <= max * params.minContrast)
            continue;
        // Windows that fail the contrast test stay out of the total as well, so the percentile
        // below is relative to the usable windows alone.
        usableWeight += weights[w];
        const uint16_t peak = PeakPredict(curve, positions, static_cast<int>(nPos));
        keys[keyCount++] = uint32_t{peak} << 16 | uint32_t{weights[w]} << 8 | w;
    }
    // Covers two cases: no window passed the contrast test, or those that did all have weight 0.
    // Without this return the second case would select the lowest peak, since 0 reaches a
    // threshold of 0.
    if (usableWeight == 0)
        return SelectFallback(params);

    usedOverrideDefaultPos = 0;
    // Ascending: by lens position, then weight, then window.
    for (uint32_t i = 1; i < keyCount; i++)
        for (uint32_t j = i; j > 0 && keys[j - 1] > keys[j]; j--)
            std::swap(keys[j - 1], keys[j]);
    // The highest peak stands if the loop never reaches its threshold, which happens with a
    // percentile above 100.
    uint32_t chosen = keys[keyCount - 1];
    uint32_t accumulated = 0;
    for (uint32_t k = 0; k < keyCount; k++) {
        accumulated += (keys[k] >> 8) & 0xFF;
        // A weighted percentile without division. With peaks 80, 100, 140, weights 1, 2, 1 and
        // percentile 50, the threshold is 4 x 50 = 200. The sums give 100 and then 300, so
        // position 100 is chosen. The answer is the peak of a real window and never an
        // interpolated value.
        if (accumulated * 100 >= usableWeight * params.percentile) {
            chosen = keys[k];
            break;
        }
    }
    // Unpacks the chosen key, with the window in the low byte and the position in the upper half.
    matrixWindowId = static_cast<int32_t>(chosen & 0xFF);
    const auto result = static_cast<uint16_t>(chosen >> 16);

    if (debug) {
        const uint32_t shown = std::min(nPos, kDebugPositions);
        debug->selectedPosition = result;
        debug->windowCount = static_cast<uint16_t>(nWin);
        debug->selectedWindow = chosen & 0xFF;
        debug->positionCount = static_cast<uint16_t>(shown);
        // The rows are in sorted key order here, not in window order, and `windowIndex` gives the
        // window each row belongs to. The tensor selectors use the row number as the window
        // instead.
        for (uint32_t j = 0; j < kMaxWin; j++) {
            const bool used = j < keyCount;
            debug->windowPosition[j] = used ? keys[j] >> 16 : 0;
            debug->windowWeight[j] = used ? static_cast<uint8_t>(keys[j] >> 8) : 0;
            debug->windowIndex[j] = used ? static_cast<uint8_t>(keys[j]) : 0;
            debug->windowUsable[j] = used ? 1 : 0;
        }
        for (uint32_t i = 0; i < kDebugPositions; i++)
            debug->scanPositions[i] = i < shown ? positions[i] : 0;
        // The scores are cleared first because the rows are packed by `shown` and may cover less
        // of the array than an earlier, longer scan did.
        std::fill(std::begin(debug->windowScores), std::end(debug->windowScores), 0);
        for (uint32_t w = 0; w < nWin; w++)
            for (uint32_t i = 0; i < shown; i++)
                debug->windowScores[w * shown + i] = scores[i * stride + w];
    }
    return result;
}

// Answers whether enough window weight has passed its peak for the scan to stop. All windows
// count, without the contrast test that matrixFocusLensPosition applies.
bool CAFAFE::matrixFocusEarlyOut(const uint64_t* scores, uint64_t stride, const uint8_t* weights,
                                 uint64_t windowCount, const uint16_t*, uint64_t positionCount,
                                 const MatrixFocusParameters& params) {
    const uint32_t nWin = CapWin(windowCount);
    const uint32_t nPos = CapPos(positionCount);
    // Without windows or scores there is nothing to wait for, so the scan may end and the selector
    // then takes its fallback.
    if (nWin == 0 || scores == nullptr)
        return true;
    uint32_t total = 0, passed = 0;
    uint64_t curve[kMaxPos];
    for (uint32_t w = 0; w < nWin; w++) {
        total += weights[w];
        for (uint32_t i = 0; i < nPos; i++)
            curve[i] = scores[i * stride + w];
        if (FallingSteps(curve, nPos, params.earlyOutDropRatio) >= params.earlyOutDropCount)
            passed += weights[w];
    }
    // With total weight 16 and percentile 60 the threshold is 960, so a passed weight of 10 gives
    // 1000 and ends the scan. If all weights are 0, both sides are 0 and the answer is true.
    return passed * 100 >= total * params.percentile;
}

// ---- The tensor family
// ---------------------------------------------------------------------------

// Once the windows are ranked and `confident` of them lead: the best window, a percentile of the
// confident windows' peaks, or that of all windows, and in the last resort the default position.
// `peakPercentile` answers -1 or below when no peak lies on the lens scale.
template <typename Pick, typename PeakPercentile, typename WriteDebug>
uint16_t CAFAFE::ChooseFromRanked(const Pick* ranked, uint32_t nWin, uint32_t confident,
                                  bool forceAllWindows, const MatrixFocusParameters& params,
                                  PeakPercentile peakPercentile, WriteDebug writeDebug) {
    // Publishes the windows behind the choice, best first. It reads `ranked[0]`, so it must not be
    // called without windows. Entries of the list beyond `count` keep their former values.
    auto listWindows = [&](uint32_t count) {
        matrixWindowId = static_cast<int32_t>(ranked[0].window);
        for (uint32_t k = 0; k < count; k++)
            matrixWindowList[k] = static_cast<int32_t>(ranked[k].window);
    };
    // If every window reaches the quality threshold, the ranking separates nothing, so that case
    // goes to the path over all windows, as does the case where none reaches it.
    if (confident > 0 && confident < nWin && !forceAllWindows) {
        usedOverrideDefaultPos = 0;
        const uint32_t mode = params.bestPosSelectMode;
        // Any mode other than percentile and median takes the best window's peak as it stands,
        // without testing it against the lens scale.
        if (mode != kAFTensorPercentile && mode != kAFTensorMedian) {
            matrixWindowId = matrixWindowList[0] = static_cast<int32_t>(ranked[0].window);
            writeDebug(ranked[0].peak, true);
            return ranked[0].peak;
        }
        // The median is the 50th percentile and ignores the configured one.
        const double v =
            peakPercentile(confident, mode == kAFTensorMedian ? 50 : params.percentile);
        listWindows(confident);
        // Confident windows without a peak on the lens scale select nothing: the choice goes
        // to all windows rather than to a lens position of 0.
        if (v > -1) {
            const uint16_t result = RoundPosition(static_cast<float>(v));
            writeDebug(result, true);
            return result;
        }
    }
    // Reached when the confident windows were absent, not distinct, overruled by
    // `forceAllWindows`, or had no peak on the scale. The -1 for no windows leads to the fallback
    // below.
    const double v = nWin > 0 ? peakPercentile(nWin, params.percentile) : -1.0;
    uint16_t result;
    if (v <= -1) {
        result = SelectFallback(params);
    } else {
        result = RoundPosition(static_cast<float>(v));
        listWindows(nWin);
    }
    // Raised even when the percentile over all windows gave a position. The flag therefore means
    // that no confident group led the choice, and not that the default position was returned.
    usedOverrideDefaultPos = 1;
    // The short form of the debug record: counts, scan positions and window scores keep what an
    // earlier selection wrote.
    writeDebug(result, false);
    return result;
}

// Works in stages: rate every filter curve of every window, keep the best curve per window, rank
// the windows by that quality, count the confident ones and pass the ranking to ChooseFromRanked.
// The curve source hides whether the data comes from the filter bank or from tiles.
uint16_t CAFAFE::TensorSelect(const sTensorCurves& src, const uint8_t* weights,
                              uint64_t windowCount, const uint16_t* positions,
                              uint64_t positionCount, const MatrixFocusParameters& params,
                              MatrixFocusDebug* debug, bool rejectEdgePeaks, bool forceAllWindows) {
    matrixWindowId = -1;
    if (debug)
        debug->selectionKind = 0;
    const uint32_t nWin = CapWin(windowCount);
    const uint32_t nPos = CapPos(positionCount);
    // Keeps the filter index within the rows of `quality`, whatever count the source states.
    const uint32_t filters = std::min<uint32_t>(src.filters, kFocusFilterCount);
    const auto n16 = static_cast<int16_t>(nPos);

    // Starts at zero so that a filter without data, which Fetch refuses, counts as a curve without
    // quality.
    uint64_t quality[kFocusFilterCount][kMaxWin] = {};
    uint64_t curve[kMaxPos];
    for (uint32_t w = 0; w < nWin; w++)
        for (uint32_t f = 0; f < filters; f++) {
            if (!src.Fetch(f, w, nPos, curve))
                continue;
            // The edge test must come before the smoothing, which overwrites the curve: the
            // prediction is made from the unsmoothed scores. An edge peak costs the curve its
            // quality but does not remove it from the candidates.
            if (rejectEdgePeaks &&
                IsEdgePeak(PeakPredictGauss(curve, positions, static_cast<int>(nPos)), positions,
                           nPos)) {
                quality[f][w] = 0;
                continue;
            }
            focusCurveSmooth(curve, n16);
            quality[f][w] = focusCurveQualityCheck(curve, n16);
        }

    uint32_t first = 0, last = filters;  // Candidates first .. last - 1.
    if (params.restrictFilters) {
        // Restricted selection considers filters 2 and 3. When edge peaks are rejected it widens
        // to 0 to 3, so there are more curves to turn to.
        first = rejectEdgePeaks ? 0 : 2;
        last = std::min<uint32_t>(4, filters);
    }
    // Widened to 64 bits before multiplying. In the tensor family `minContrast` is the root of a
    // quality floor, so 300 means 90000, whereas matrix mode reads the same field as a percentage.
    const uint64_t floor2 = uint64_t{params.minContrast} * params.minContrast;
    sWindowPick picks[kMaxWin];
    for (uint32_t w = 0; w < nWin; w++) {
        sWindowPick& p = picks[w];
        // Starts with the first candidate, and the strict comparison below keeps the lower filter
        // number on a tie. The peak starts at 0, which the percentile drops if the curve cannot be
        // fetched.
        p = {w, first, 0, first < last ? quality[first][w] : 0, 0};
        for (uint32_t f = first + 1; f < last; f++)
            if (quality[f][w] > p.quality) {
                p.curve = f;
                p.quality = quality[f][w];
            }
        p.usable = p.quality > floor2 ? 1 : 0;
        // Fetches the winner again because `curve` now holds another, smoothed one. Quality comes
        // from the smoothed curve, the peak position from the raw scores.
        if (src.Fetch(p.curve, w, nPos, curve))
            p.peak = SaturateU16(PeakPredictGauss(curve, positions, static_cast<int>(nPos)));
    }
    // A copy is sorted, because the debug record needs `picks` in window order.
    sWindowPick ranked[kMaxWin];
    std::copy_n(picks, nWin, ranked);
    ExchangeSortDescending(ranked, nWin, [](const sWindowPick& p) { return p.quality; });

    uint64_t rankedQuality[kMaxWin];
    for (uint32_t k = 0; k < nWin; k++)
        rankedQuality[k] = ranked[k].quality;
    // The percentile threshold is relative to this scan. `qualityFloor` sets an absolute lower
    // limit, so a scan in which every window is poor can end with no confident window.
    const float threshold = std::max(
        computePercentile(rankedQuality, nWin, params.qualityPercentile), params.qualityFloor);
    uint32_t confident = 0;
    // The order is descending, so the count can stop at the first window below the threshold.
    // Qualities 900, 700, 200 against a threshold of 500 give 2.
    while (confident < nWin && static_cast<float>(ranked[confident].quality) >= threshold)
        confident++;

    // The percentile of the chosen windows' peaks that lie on the lens scale, or -1 when none
    // does (or the percentile finds no rank).
    auto peakPercentile = [&](uint32_t count, uint16_t percentile) {
        uint16_t peaks[kMaxWin];
        for (uint32_t k = 0; k < count; k++)
            peaks[k] = ranked[k].peak;
        ExchangeSortDescending(peaks, count, [](uint16_t v) { return v; });
        uint64_t kept[kMaxWin];
        uint32_t m = 0;
        // A peak of 0 stands for no prediction and one above 255 is off the lens scale. Both are
        // dropped before the percentile so that they cannot shift its rank.
        for (uint32_t k = 0; k < count; k++)
            if (peaks[k] >= 1 && peaks[k] <= 255)
                kept[m++] = peaks[k];
        return m == 0 ? -1.0f : computePercentile(kept, m, percentile);
    };
    auto writeDebug = [&](uint16_t result, bool full) {
        if (!debug)
            return;
        debug->selectedPosition = result;
        for (uint32_t j = 0; j < kMaxWin; j++) {
            const bool in = j < nWin;
            debug->windowPosition[j] = in ? picks[j].peak : 0;
            debug->windowWeight[j] = in ? weights[j] : 0;
            debug->windowIndex[j] = static_cast<uint8_t>(j);
            debug->windowUsable[j] = in ? picks[j].usable : 0;
            debug->bestCurve[j] = in ? picks[j].curve : 0;
            for (uint32_t f = 0; f < kFocusFilterCount; f++)
                debug->curveQuality[f][j] = in ? static_cast<double>(quality[f][j]) : 0;
            // No blur curves take part in this selection, so their qualities are cleared to keep
            // those of an earlier hybrid selection from showing.
            debug->blurMQuality[0][j] = debug->blurMQuality[1][j] = debug->blurMQuality[3][j] = 0;
        }
        if (!full)
            return;
        const uint32_t shown = std::min(nPos, kDebugPositions);
        debug->windowCount = static_cast<uint16_t>(nWin);
        debug->positionCount = static_cast<uint16_t>(shown);
        debug->selectedWindow = nWin > 0 ? ranked[0].window : 0;
        for (uint32_t i = 0; i < kDebugPositions; i++)
            debug->scanPositions[i] = i < shown ? positions[i] : 0;
        std::fill(std::begin(debug->windowScores), std::end(debug->windowScores), 0);
        // The reported scores are those of filter 2, whichever filter won the window. Fetch reuses
        // `curve` as scratch space, which is possible because all peaks are already stored in
        // `picks`.
        for (uint32_t w = 0; w < nWin; w++)
            if (src.Fetch(2, w, nPos, curve))
                for (uint32_t i = 0; i < shown; i++)
                    debug->windowScores[w * shown + i] = curve[i];
    };

    return ChooseFromRanked(ranked, nWin, confident, forceAllWindows, params, peakPercentile,
                            writeDebug);
}

uint16_t CAFAFE::tensorFocusLensPosition(const sFilterBankMatrixAFScores& bank, uint64_t stride,
                                         const uint8_t* weights, uint64_t nWin,
                                         const uint16_t* positions, uint64_t nPos,
                                         const MatrixFocusParameters& params,
                                         MatrixFocusDebug* debug, bool rejectEdgePeaks, bool,
                                         bool forceAllWindows) {
    // The bank keeps one entry per window, hence offset 0 and step 1 in the index that Fetch
    // computes.
    sTensorCurves src{kFocusFilterCount, bank.filter, stride, 0, 1};
    return TensorSelect(src, weights, nWin, positions, nPos, params, debug, rejectEdgePeaks,
                        forceAllWindows);
}

// The low two bits of `tileOffset` choose one of the four entries of each tile. With offset 2,
// window 5 reads entry 5 x 4 + 2 = 22 of every scan index. The row length is fixed, so the unnamed
// stride argument is not used.
uint16_t CAFAFE::tensorFocusLensPositionAFTiles(
    uint16_t tileOffset, const sFilterBankAFTileScores& tiles, uint64_t, const uint8_t* weights,
    uint64_t nWin, const uint16_t* positions, uint64_t nPos, const MatrixFocusParameters& params,
    MatrixFocusDebug* debug, bool rejectEdgePeaks, bool, bool forceAllWindows) {
    // Each scan index holds four entries for each of 16 tiles; a tile is a window.
    sTensorCurves src{kFocusAFTileFilters, tiles.filter, kFocusTileSlots,
                      static_cast<uint32_t>(tileOffset & 3), 4};
    return TensorSelect(src, weights, nWin, positions, nPos, params, debug, rejectEdgePeaks,
                        forceAllWindows);
}

bool CAFAFE::tensorFocusEarlyOut(const sFilterBankMatrixAFScores& bank, uint64_t stride,
                                 const uint8_t* weights, uint64_t windowCount, const uint16_t*,
                                 uint64_t positionCount, const MatrixFocusParameters& params,
                                 MatrixFocusDebug* debug, bool allowSecondFilter, bool) {
    const uint32_t nWin = CapWin(windowCount);
    const uint32_t nPos = CapPos(positionCount);
    uint32_t total = 0;
    for (uint32_t w = 0; w < nWin; w++)
        total += weights[w];
    // Fits in 32 bits: even 16 windows of weight 255 with a percentile of 65535 give about 267
    // million.
    const uint32_t threshold = total * params.percentile;
    bool pass[kFocusFilterCount];
    uint64_t curve[kMaxPos];
    for (uint32_t f = 0; f < kFocusFilterCount; f++) {
        uint32_t passed = 0;
        for (uint32_t w = 0; w < nWin; w++) {
            const uint64_t* m = bank.filter[f];
            // A filter without a matrix is read as zeros. Such a curve has no falling steps, so it
            // adds weight only if the required drop count is 0.
            for (uint32_t i = 0; i < nPos; i++)
                curve[i] = m ? m[i * stride + w] : 0;
            declineCountPerFilter[f] = FallingSteps(curve, nPos, params.earlyOutDropRatio);
            if (declineCountPerFilter[f] >= params.earlyOutDropCount)
                passed += weights[w];
        }
        pass[f] = nWin == 0 || passed * 100 >= threshold;
        if (debug) {
            debug->earlyOutPass[f] = pass[f] ? 1 : 0;
            debug->earlyOutDrops[f] = declineCountPerFilter[f];
            debug->earlyOutThreshold[f] = threshold;
        }
    }
    // Filter 2 decides, and filter 3 can stand in when the caller allows it. The other filters are
    // evaluated for the drop counts and the debug record.
    return pass[2] || (allowSecondFilter && pass[3]);
}

// Copies one filter's curve for one window into `out`, which must hold n values. When it returns
// false, `out` is unchanged and still holds the previous curve, so the caller has to test the
// result.
bool CAFAFE::sTensorCurves::Fetch(uint32_t f, uint32_t w, uint32_t n, uint64_t* out) const {
    const uint64_t* m = f < filters ? matrix[f] : nullptr;
    if (m == nullptr)
        return false;
    for (uint32_t i = 0; i < n; i++)
        out[i] = m[i * stride + w * windowStep + offset];
    return true;
}

// ---- Single window and Kaleido
// -------------------------------------------------------------------

uint16_t CAFAFE::SingleWinSelect(const uint64_t* const* curves, const uint16_t* positions,
                                 uint32_t nPos, const MatrixFocusParameters& params,
                                 MatrixFocusDebug* debug, bool rejectEdgePeaks, bool peakTracking) {
    // Marks which selector filled the record: 1 for a plain single window, 2 for peak tracking.
    // The multi-window selectors write 0.
    if (debug)
        debug->selectionKind = peakTracking ? 2 : 1;
    const auto n16 = static_cast<int16_t>(nPos);
    uint64_t quality[kFocusFilterCount] = {};
    uint64_t curve[kMaxPos];
    // Reads all kFocusFilterCount pointers, so the caller's array must have that many. A null
    // pointer marks a filter without scores, and its quality stays 0.
    for (uint32_t f = 0; f < kFocusFilterCount; f++) {
        if (curves[f] == nullptr)
            continue;
        // Smoothing works in place, so it gets a copy. The caller's raw curve is still needed for
        // the edge test and the final prediction.
        std::copy_n(curves[f], nPos, curve);
        focusCurveSmooth(curve, n16);
        quality[f] = focusCurveQualityCheck(curve, n16);
        if (rejectEdgePeaks &&
            IsEdgePeak(PeakPredictGauss(curves[f], positions, static_cast<int>(nPos)), positions,
                       nPos))
            quality[f] = 0;
    }
    const bool restricted = peakTracking || params.restrictFilters;
    // Peak tracking restricts the choice to filters 2 and 3 even if the parameters do not.
    // Rejecting edge peaks adds filters 0 and 1 again, as in TensorSelect.
    const uint32_t first = restricted && !rejectEdgePeaks ? 2 : 0;
    const uint32_t last = restricted ? 4 : kFocusFilterCount;
    uint32_t winner = first;
    for (uint32_t f = first + 1; f < last; f++)
        if (quality[f] > quality[winner])
            winner = f;
    // Goes to the debug record alone. A winner below the contrast floor still supplies the
    // position.
    const uint8_t valid =
        quality[winner] > uint64_t{params.minContrast} * params.minContrast ? 1 : 0;
    // The prediction is a lens position: a fit beyond the lens scale ends at its nearer end.
    const uint16_t result =
        curves[winner]
            ? ClampLensCode(PeakPredictGauss(curves[winner], positions, static_cast<int>(nPos)))
            : 0;
    // Chooses which floor the winner must reach. The alternative one applies when it is enabled or
    // a window mode is set, but only for scene levels up to 3 and without a restart on region
    // change.
    const bool altBound = (params.altFloorEnable || roiWindowMode != 0) && params.sceneLevel <= 3 &&
                          !restartOnRoiChange;
    const float bound = altBound ? params.altQualityFloor : params.qualityFloor;
    // Raises the flag without replacing the position: with a floor of 500 and a winning quality of
    // 400 the method still returns the fitted position. A caller that wants another position in
    // that case must read the flag.
    usedOverrideDefaultPos = bound > static_cast<float>(quality[winner]) ? 1 : 0;
    if (debug) {
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            debug->curveQuality[f][0] = static_cast<double>(quality[f]);
        debug->selectedPosition = result;
        debug->bestCurve[0] = winner;
        debug->windowUsable[0] = valid;
        debug->blurMQuality[0][0] = debug->blurMQuality[1][0] = debug->blurMQuality[3][0] = 0;
    }
    return result;
}

uint16_t CAFAFE::tensorSingleWinFocusLensPos(const sFilterBankScanPosAFScores& scores,
                                             const uint16_t* positions, uint64_t nPos,
                                             const MatrixFocusParameters& params,
                                             MatrixFocusDebug* debug, bool rejectEdgePeaks, bool) {
    return SingleWinSelect(scores.filter, positions, CapPos(nPos), params, debug, rejectEdgePeaks,
                           false);
}

uint16_t CAFAFE::tensorSingleWinFocusLensPosPeakTracking(
    const sFilterBankHillTrackAFScoresPerFilter& scores, const uint16_t* positions, uint64_t nPos,
    const MatrixFocusParameters& params, MatrixFocusDebug* debug, bool rejectEdgePeaks) {
    // Tracking curves have their own length limit. It must not exceed kMaxPos, because
    // SingleWinSelect copies nPos values into a buffer of that size.
    return SingleWinSelect(scores.filter, positions, CapPos(nPos, kFocusGravityEntries), params,
                           debug, rejectEdgePeaks, true);
}

// Reduces all windows to one value per scan position and fits a single curve through them.
// Weights, parameters and debug record are unused, and neither the fallback flag nor the chosen
// window is updated.
uint16_t CAFAFE::kaleidoFocusLensPosition(const sFilterBankMatrixAFScores& bank, uint64_t stride,
                                          const uint8_t*, uint64_t windowCount,
                                          const uint16_t* positions, uint64_t positionCount,
                                          const MatrixFocusParameters&, MatrixFocusDebug*) {
    const uint32_t nWin = CapWin(windowCount);
    const uint32_t nPos = CapPos(positionCount);
    const uint32_t* maxima = bank.aux[0];
    CLogger::Debug("AF: ", __FILE_NAME__, __LINE__, "Kaleido lens position selection\n");
    CLogger::Debug("AF: ", __FILE_NAME__, __LINE__, "lensPositionCount = %zu, windowCount = %zu\n",
                   static_cast<size_t>(nPos), static_cast<size_t>(nWin));
    uint64_t metric[kMaxPos];
    for (uint32_t i = 0; i < nPos; i++) {
        uint64_t max = 0, sum = 0;
        uint32_t maxWin = 0;
        // If the maxima are absent the loop does not run, and every metric value becomes 0.
        for (uint32_t w = 0; w < nWin && maxima; w++) {
            const uint32_t v = maxima[i * stride + w];
            sum += v;
            if (w == 0 || v > max) {
                max = v;
                maxWin = w;
            }
        }
        // The mean leaves out the largest window, so that a single bright outlier cannot shape the
        // curve. Maxima 10, 20, 90 give (120 - 90) / 2 = 15. A single window has nothing left to
        // average and gives 0, which also avoids dividing by zero.
        metric[i] = nWin > 1 ? (sum - max) / (nWin - 1) : 0;
        CLogger::Debug("AF: ", __FILE_NAME__, __LINE__,
                       "lens position[%d] = %d, max_win_id = %d, max_maxval=%d, avg_maxval=%llu, "
                       "sum_maxval= %llu\n",
                       static_cast<int>(i), static_cast<int>(positions[i]),
                       static_cast<int>(maxWin), static_cast<int>(max),
                       static_cast<unsigned long long>(metric[i]),
                       static_cast<unsigned long long>(sum - max));
    }
    const uint16_t result =
        ClampLensCode(PeakPredictGauss(metric, positions, static_cast<int>(nPos)));
    CLogger::Debug("AF: ", __FILE_NAME__, __LINE__, "final lens position = %d\n",
                   static_cast<int>(result));
    return result;
}

// ---- Hybrids: the blur metric's curves beside the filter bank
// ------------------------------------

namespace {

// The blur-metric curves of one window (tile): sharpness A, sharpness B, and the blur difference
// turned into a peak curve.
void BlurCurve(const sBlurMTileScores& blur, uint32_t which, uint32_t w, uint32_t offset,
               uint32_t n, double* out) {
    // The same tile layout as in the filter tiles: four entries per window, of which `offset`
    // picks one.
    const uint32_t e = w * 4 + offset;
    if (which < 2) {
        for (uint32_t i = 0; i < n; i++)
            out[i] = blur.value[which] ? blur.value[which][i * kFocusTileSlots + e] : 0;
        return;
    }
    // The difference needs both inputs, so if either is absent the whole curve is 0 before the
    // flip.
    for (uint32_t i = 0; i < n; i++)
        out[i] = blur.value[3] && blur.value[2] ? blur.value[3][i * kFocusTileSlots + e] -
                                                      blur.value[2][i * kFocusTileSlots + e]
                                                : 0;
    blurCurveFlipDBL(out, static_cast<int16_t>(n));
}

}  // namespace

// Follows the stages of TensorSelect, but rates bank and blur curves together with one Gaussian
// fit in doubles. That fit yields both quality and peak, so nothing is smoothed or fetched a
// second time.
uint16_t CAFAFE::HybridSelect(const sTensorCurves& bankCurves, uint32_t bankFilters,
                              const sBlurMTileScores& blur, uint16_t blurOffset,
                              const uint8_t* weights, uint64_t windowCount,
                              const uint16_t* positions, uint64_t positionCount,
                              const MatrixFocusParameters& params, MatrixFocusDebug* debug,
                              bool forceAllWindows, bool filterBankOnly) {
    // Rows 0 to 9 are bank filters, and rows 10 to 12 are the three curves of BlurCurve. A source
    // with fewer bank filters leaves its remaining rows at zero quality and peak.
    constexpr uint32_t kCurves = 13;
    matrixWindowId = -1;
    if (debug)
        debug->selectionKind = 0;
    const uint32_t nWin = CapWin(windowCount);
    const uint32_t nPos = CapPos(positionCount);
    const uint32_t offset = blurOffset & 3;
    const int n = static_cast<int>(nPos);

    double quality[kCurves][kMaxWin] = {};
    int peak[kCurves][kMaxWin] = {};
    double curve[kMaxPos];
    uint64_t raw[kMaxPos];
    for (uint32_t w = 0; w < nWin; w++)
        for (uint32_t c = 0; c < kCurves; c++) {
            if (c < 10) {
                if (c >= bankFilters || !bankCurves.Fetch(c, w, nPos, raw))
                    continue;
                for (uint32_t i = 0; i < nPos; i++)
                    curve[i] = static_cast<double>(raw[i]);
            } else {
                BlurCurve(blur, c - 10, w, offset, nPos, curve);
            }
            double q = 0, error = 0;
            const int p = PeakPredictGaussDBL(curve, positions, n, &q, &error);
            // A curve without a fit, with its fit at an end of the scan or at 0 has no quality.
            if (!std::isfinite(q) || p == 0 || IsEdgePeak(p, positions, nPos))
                q = 0;
            // The peak is stored even when the quality was set to 0, so a window whose candidates
            // all failed still reports the prediction of its first candidate.
            quality[c][w] = q;
            peak[c][w] = p;
        }

    // The restriction works differently from the one in TensorSelect: here it removes filters 4
    // and 5 and leaves the others. `filterBankOnly` takes out the blur curves.
    auto candidate = [&](uint32_t c) {
        if (c < 10 && c >= bankFilters)
            return false;
        if (params.restrictFilters && (c == 4 || c == 5))
            return false;
        return !(filterBankOnly && c >= 10);
    };
    struct sPick {
        uint32_t window, curve;
        uint16_t peak;
        double quality;
        uint8_t usable;
    } picks[kMaxWin];
    const double floor2 = static_cast<double>(params.minContrast) * params.minContrast;
    for (uint32_t w = 0; w < nWin; w++) {
        sPick& p = picks[w];
        // `any` makes the first candidate win whatever its quality, and later ones must be
        // strictly better. The -1 is a placeholder that is set to 0 if there was no candidate at
        // all.
        p = {w, 0, 0, -1, 0};
        bool any = false;
        for (uint32_t c = 0; c < kCurves; c++)
            if (candidate(c) && (!any || quality[c][w] > p.quality)) {
                p.curve = c;
                p.quality = quality[c][w];
                any = true;
            }
        if (!any)
            p.quality = 0;
        p.peak = SaturateU16(peak[p.curve][w]);
        p.usable = p.quality > floor2 ? 1 : 0;
    }
    sPick ranked[kMaxWin];
    std::copy_n(picks, nWin, ranked);
    ExchangeSortDescending(ranked, nWin, [](const sPick& p) { return p.quality; });
    double rankedQuality[kMaxWin];
    for (uint32_t k = 0; k < nWin; k++)
        rankedQuality[k] = ranked[k].quality;
    // This threshold is purely relative: the `qualityFloor` that TensorSelect applies is not used
    // here.
    const double threshold = computePercentileDBL(rankedQuality, nWin, params.qualityPercentile);
    uint32_t confident = 0;
    while (confident < nWin && ranked[confident].quality >= threshold)
        confident++;

    auto peakPercentile = [&](uint32_t count, uint16_t percentile) {
        uint16_t peaks[kMaxWin];
        for (uint32_t k = 0; k < count; k++)
            peaks[k] = ranked[k].peak;
        ExchangeSortDescending(peaks, count, [](uint16_t v) { return v; });
        double kept[kMaxWin];
        uint32_t m = 0;
        // The lower bound is stricter than in TensorSelect: a peak of 1 is dropped here but kept
        // there.
        for (uint32_t k = 0; k < count; k++)
            if (peaks[k] > 1 && peaks[k] <= 255)
                kept[m++] = peaks[k];
        return m == 0 ? -1.0 : computePercentileDBL(kept, m, percentile);
    };
    auto writeDebug = [&](uint16_t result, bool full) {
        if (!debug)
            return;
        debug->selectedPosition = result;
        for (uint32_t j = 0; j < kMaxWin; j++) {
            const bool in = j < nWin;
            debug->windowPosition[j] = in ? picks[j].peak : 0;
            debug->windowWeight[j] = in ? weights[j] : 0;
            debug->windowIndex[j] = static_cast<uint8_t>(j);
            debug->windowUsable[j] = in ? picks[j].usable : 0;
            debug->bestCurve[j] = in ? picks[j].curve : 0;
            for (uint32_t f = 0; f < kFocusFilterCount; f++)
                debug->curveQuality[f][j] = in ? quality[f][j] : 0;
            // Curve rows 10, 11 and 12 go to slots 0, 1 and 3. The third is the flipped
            // difference, and slot 2 is not written.
            debug->blurMQuality[0][j] = in ? quality[10][j] : 0;
            debug->blurMQuality[1][j] = in ? quality[11][j] : 0;
            debug->blurMQuality[3][j] = in ? quality[12][j] : 0;
        }
        if (!full)
            return;
        const uint32_t shown = std::min(nPos, kDebugPositions);
        debug->windowCount = static_cast<uint16_t>(nWin);
        debug->positionCount = static_cast<uint16_t>(shown);
        debug->selectedWindow = nWin > 0 ? ranked[0].window : 0;
        for (uint32_t i = 0; i < kDebugPositions; i++)
            debug->scanPositions[i] = i < shown ? positions[i] : 0;
        std::fill(std::begin(debug->windowScores), std::end(debug->windowScores), 0);
        // Reports the sharpness A curve as the window scores, in rows of `shown` entries.
        for (uint32_t w = 0; w < nWin; w++) {
            BlurCurve(blur, 0, w, offset, shown, curve);
            // Converting a double that does not fit 64 bits is undefined in C++, so the value is
            // checked first. Values of 0 or less, NaN and those from 1.8e19 up are stored as 0.
            for (uint32_t i = 0; i < shown; i++)
                debug->windowScores[w * shown + i] =
                    curve[i] > 0 && curve[i] < 1.8e19 ? static_cast<uint64_t>(curve[i]) : 0;
        }
    };

    return ChooseFromRanked(ranked, nWin, confident, forceAllWindows, params, peakPercentile,
                            writeDebug);
}

// Selects from the blur curves alone. There is no confident group: the result is a percentile over
// the peaks of all windows, or over all predictions when the spread check applies, and quality
// decides just each window's curve and the order of the window list.
uint16_t CAFAFE::tensorFocusLensPositionBlurM(uint16_t tileOffset, const sBlurMTileScores& blur,
                                              uint64_t, const uint8_t* weights,
                                              uint64_t windowCount, const uint16_t* positions,
                                              uint64_t positionCount,
                                              const MatrixFocusParameters& params,
                                              MatrixFocusDebug* debug) {
    constexpr uint32_t kCurves = 3;  // Sharpness A, B, the flipped blur difference.
    matrixWindowId = -1;
    if (debug)
        debug->selectionKind = 0;
    const uint32_t nWin = CapWin(windowCount);
    const uint32_t nPos = CapPos(positionCount);
    const uint32_t offset = tileOffset & 3;
    const int n = static_cast<int>(nPos);

    double quality[kCurves][kMaxWin] = {};
    int peak[kCurves][kMaxWin] = {};
    // Keeps the prediction of every curve in every window, including those that lose their window,
    // for the spread check below.
    double spread[kCurves * kMaxWin];
    uint32_t spreadCount = 0;
    double curve[kMaxPos];
    for (uint32_t w = 0; w < nWin; w++)
        for (uint32_t c = 0; c < kCurves; c++) {
            BlurCurve(blur, c, w, offset, nPos, curve);
            double q = 0, error = 0;
            const int p = PeakPredictGaussDBL(curve, positions, n, &q, &error);
            if (!std::isfinite(q) || IsEdgePeak(p, positions, nPos))
                q = 0;
            quality[c][w] = q;
            peak[c][w] = p;
            spread[spreadCount++] = p;
        }
    struct sPick {
        uint32_t window, curve;
        uint16_t peak;
        double quality;
        uint8_t usable;
    } picks[kMaxWin];
    const double floor2 = static_cast<double>(params.minContrast) * params.minContrast;
    for (uint32_t w = 0; w < nWin; w++) {
        // Sharpness A wins ties. The blur difference must beat both sharpness curves strictly.
        uint32_t c = 0;
        if (quality[1][w] > quality[0][w])
            c = 1;
        if (quality[2][w] > quality[0][w] && quality[2][w] > quality[1][w])
            c = 2;
        picks[w] = {w, c, SaturateU16(peak[c][w]), quality[c][w], 0};
        picks[w].usable = picks[w].quality > floor2 ? 1 : 0;
    }
    sPick ranked[kMaxWin];
    std::copy_n(picks, nWin, ranked);
    ExchangeSortDescending(ranked, nWin, [](const sPick& p) { return p.quality; });

    // The peaks on the lens scale, largest first, packed at the front.
    auto onScale = [](double* values, uint32_t count) {
        // Sorting comes first so that the packed values stay in descending order. The write index
        // never runs ahead of the read index, so no unread value is overwritten.
        ExchangeSortDescending(values, count, [](double v) { return v; });
        uint32_t m = 0;
        for (uint32_t k = 0; k < count; k++)
            if (values[k] > 1 && values[k] <= 255)
                values[m++] = values[k];
        return m;
    };
    uint16_t result = 0;
    bool chosen = false;  // Step 7 reached with a list.
    double list[kCurves * kMaxWin];
    uint32_t listCount = 0;
    // In this one combination the agreement of all predictions is tested. Otherwise the best peak
    // of each window is used without that test.
    const bool spreadCheck =
        !params.restrictFilters && restartOnRoiChange && offset == 1 && params.frameMetaFlag == 0;
    if (spreadCheck) {
        listCount = onScale(spread, spreadCount);
        std::copy_n(spread, listCount, list);
        // A sample deviation divides by the count less one, so it needs two values. A single
        // prediction is accepted unchecked.
        if (listCount >= 2) {
            float sum = 0;
            for (uint32_t k = 0; k < listCount; k++)
                sum += static_cast<float>(list[k]);
            // Peaks 40 and 200 have mean 120 and a deviation of about 113, so the list is
            // discarded. Peaks 50 and 100 deviate by about 35 and are kept.
            const float mean = sum / static_cast<float>(listCount);
            float squares = 0;
            for (uint32_t k = 0; k < listCount; k++) {
                const float d = static_cast<float>(list[k]) - mean;
                squares += d * d;
            }
            // Predictions that disagree this much give no position.
            if (std::sqrt(squares / static_cast<float>(listCount - 1)) > 50.0f)
                listCount = 0;
        }
        // With an empty list the percentile is skipped and the result keeps its initial 0. The
        // default position is not used on this branch.
        chosen = listCount > 0;
    } else {
        for (uint32_t k = 0; k < nWin; k++)
            list[k] = ranked[k].peak;
        listCount = onScale(list, nWin);
        chosen = true;
    }
    bool listed = true;
    // No window peak on the lens scale is no position 0: the default position, as for a
    // percentile that finds none.
    if (!spreadCheck && listCount == 0) {
        result = SelectFallback(params);
        chosen = listed = false;
    }
    // The list is already in descending order here, as in the other percentile steps. A value of
    // -1 or below means that no rank was found and leads to the fallback.
    if (chosen) {
        const double v = computePercentileDBL(list, listCount, params.percentile);
        if (v > -1) {
            result = RoundPosition(static_cast<float>(v));
        } else {
            result = SelectFallback(params);
            listed = false;
        }
    }
    // Publishes the ranked windows unless the fallback supplied the position. In that case
    // `matrixWindowId` stays -1.
    if (listed && nWin > 0) {
        matrixWindowId = static_cast<int32_t>(ranked[0].window);
        for (uint32_t k = 0; k < nWin; k++)
            matrixWindowList[k] = static_cast<int32_t>(ranked[k].window);
    }
    // Set on every path, so the flag does not tell a fitted position from the default one after
    // this selector.
    usedOverrideDefaultPos = 1;
    if (debug) {
        debug->selectedPosition = result;
        for (uint32_t j = 0; j < kMaxWin; j++) {
            const bool in = j < nWin;
            debug->windowPosition[j] = in ? picks[j].peak : 0;
            debug->windowWeight[j] = in ? weights[j] : 0;
            debug->windowIndex[j] = static_cast<uint8_t>(j);
            debug->windowUsable[j] = in ? picks[j].usable : 0;
            debug->bestCurve[j] = in ? picks[j].curve : 0;
            for (uint32_t f = 0; f < kFocusFilterCount; f++)
                debug->curveQuality[f][j] = 0;
            debug->blurMQuality[0][j] = in ? quality[0][j] : 0;
            debug->blurMQuality[1][j] = in ? quality[1][j] : 0;
            debug->blurMQuality[3][j] = in ? quality[2][j] : 0;
        }
    }
    return result;
}

// The counterpart of tensorFocusEarlyOut for the two sharpness curves. The blur difference is not
// tested.
bool CAFAFE::tensorBlurMSharpnessEarlyOut(uint16_t tileOffset, const sBlurMTileScores& blur,
                                          uint64_t, const uint8_t* weights, uint64_t windowCount,
                                          const uint16_t*, uint64_t positionCount,
                                          const MatrixFocusParameters& params,
                                          MatrixFocusDebug* debug) {
    const uint32_t nWin = CapWin(windowCount);
    const uint32_t nPos = CapPos(positionCount);
    const uint32_t offset = tileOffset & 3;
    double total = 0;
    for (uint32_t w = 0; w < nWin; w++)
        total += weights[w];
    const double threshold = total * params.percentile;
    bool pass[2];
    double curve[kMaxPos];
    for (uint32_t c = 0; c < 2; c++) {
        // The drop counts of the two curves are stored behind those of the bank filters, so the
        // array needs kFocusFilterCount + 2 entries.
        uint8_t& drops = declineCountPerFilter[kFocusFilterCount + c];
        double passed = 0;
        for (uint32_t w = 0; w < nWin; w++) {
            BlurCurve(blur, c, w, offset, nPos, curve);
            double max = 0;
            // The count must restart for each window, since `drops` refers to a member that still
            // holds the last window's value.
            drops = 0;
            for (uint32_t i = 0; i < nPos; i++) {
                // The same rule as FallingSteps, in doubles: a value at or above the maximum
                // restarts the count, and one below maximum x ratio / 64 adds to it.
                if (curve[i] >= max) {
                    max = curve[i];
                    drops = 0;
                } else if (curve[i] * 64 < max * params.earlyOutDropRatio) {
                    drops = static_cast<uint8_t>(drops + 1);
                }
            }
            if (drops >= params.earlyOutDropCount)
                passed += weights[w];
        }
        // The same weighted test as in the other early-outs. No windows, or windows that all have
        // weight 0, count as passed.
        pass[c] = nWin == 0 || passed * 100 >= threshold;
        if (debug) {
            debug->blurMEarlyOutThreshold[c] = threshold;
            debug->blurMEarlyOutDrops[c] = drops;
            debug->blurMEarlyOutPass[c] = pass[c] ? 1 : 0;
        }
    }
    // One sharpness curve past its peak is enough to end the scan.
    return pass[0] || pass[1];
}

uint16_t CAFAFE::tensorFocusLensPositionHybrid(uint16_t blurOffset, const sBlurMTileScores& blur,
                                               const sFilterBankMatrixAFScores& bank,
                                               uint64_t stride, const uint8_t* weights,
                                               uint64_t nWin, const uint16_t* positions,
                                               uint64_t nPos, const MatrixFocusParameters& params,
                                               MatrixFocusDebug* debug, bool forceAllWindows,
                                               bool filterBankOnly) {
    // The bank is indexed by plain window number, while `blurOffset` goes separately to the blur
    // tiles, which keep four entries per window.
    const sTensorCurves src{kFocusFilterCount, bank.filter, stride, 0, 1};
    return HybridSelect(src, kFocusFilterCount, blur, blurOffset, weights, nWin, positions, nPos,
                        params, debug, forceAllWindows, filterBankOnly);
}

uint16_t CAFAFE::tensorFocusLensPositionHybridAFTiles(
    uint16_t blurOffset, const sBlurMTileScores& blur, uint16_t tileOffset,
    const sFilterBankAFTileScores& tiles, uint64_t, const uint8_t* weights, uint64_t nWin,
    const uint16_t* positions, uint64_t nPos, const MatrixFocusParameters& params,
    MatrixFocusDebug* debug, bool forceAllWindows, bool filterBankOnly) {
    // Filter tiles and blur tiles each have their own offset, so the two can read different
    // entries of the same tile.
    const sTensorCurves src{kFocusAFTileFilters, tiles.filter, kFocusTileSlots,
                            static_cast<uint32_t>(tileOffset & 3), 4};
    // The filter count is passed again so that HybridSelect leaves the rows between it and 10 out
    // of the candidates.
    return HybridSelect(src, kFocusAFTileFilters, blur, blurOffset, weights, nWin, positions, nPos,
                        params, debug, forceAllWindows, filterBankOnly);
}
