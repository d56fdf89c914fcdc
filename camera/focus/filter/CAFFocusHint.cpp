// The acceptable focus bands and the lens positions of a contrast scan.

#include "camera/focus/filter/CAFFocusHint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Windows 0 to 14 read as three rows of five, heaviest in the middle, and add up to 128. Entry 15
// is where the two tables differ: it weighs nothing in the first and 1 in the second.
constexpr uint64_t kWeights15[kHintWindows] = {2, 8, 16, 8, 2, 4, 16, 16, 16, 4, 2, 8, 16, 8, 2, 0};
constexpr uint64_t kWeights15V3[kHintWindows] = {2,  8, 16, 8, 2,  4, 16, 16,
                                                 16, 4, 2,  8, 16, 8, 2,  1};

// The lens model of the classic positions: spread evenly in f, mapped back by its inverse.
struct sLensModel {
    enum Kind { kLinear, kHyperbolic, kPiecewise } kind;
    // The meaning depends on kind. Hyperbolic: a is the numerator and c the code where the curve
    // has its pole, with b unused. Piecewise: a is the code where the slope changes from b to c.
    // Linear reads none of them.
    float a, b, c;

    float Forward(float p) const {
        switch (kind) {
        case kLinear:
            return p;
        case kHyperbolic:
            return a / (c - p) - 1.0f;
        case kPiecewise:
            return p <= a ? b * p : a * b + c * (p - a);
        }
        return p;
    }
    float Inverse(float v) const {
        switch (kind) {
        case kLinear:
            return v;
        case kHyperbolic:
            return c - a / (v + 1.0f);
        case kPiecewise:
            // The limit a * b is Forward(a), so both directions change branch at the same point
            // and a code maps back to itself.
            return v <= a * b ? v / b : a + (v - a * b) / c;
        }
        return v;
    }
};

sLensModel ModelOf(const sCAFFocusHint& h) {
    // A zero pivot selects the built-in models whatever the slope says, so this test has to come
    // first. After it, the slope decides between the hyperbola and the two-slope line.
    if (h.lensModelPivot == 0.0f)
        return h.peakPredictEnable ? sLensModel{sLensModel::kLinear, 0, 0, 0}
                                   : sLensModel{sLensModel::kHyperbolic, 255.0f, 0, 900.0f};
    if (h.lensModelSlope <= 0.0f)
        return {sLensModel::kHyperbolic, h.lensModelPivot, 0, h.lensModelScale};
    return {sLensModel::kPiecewise, h.lensModelPivot, h.lensModelSlope, h.lensModelScale};
}

template <typename T>
double MeanOf(const T (&row)[kHintHistory]) {
    double sum = 0;
    for (T v : row)
        sum += static_cast<double>(v);
    return sum / static_cast<double>(kHintHistory);
}

// The strict comparison keeps the lower index on a tie: 15 in the list {10, 20} gives index 0. An
// empty list also gives 0, so the caller must rule that out first.
size_t NearestIndex(const uint8_t* list, size_t n, int value) {
    size_t best = 0;
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < n; i++) {
        const int d = std::abs(static_cast<int>(list[i]) - value);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

int64_t FocusBandValue(double v) {
    if (!(v == v))
        return 0;
    // The limit is 2^63, because INT64_MAX itself has no exact double. Casting a value at or
    // beyond it to int64_t would be undefined.
    if (v >= 9.2233720368547748e18)
        return INT64_MAX;
    if (v <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Each window is worked out alone from its seven scores and ratios: mean, spread, then a band of
// so many spreads either side. The K and Frac settings are percentages here, so a scoreLowK of 300
// means three spreads.
void FocusBands(sCAFFocusHint& h, bool v3Weights) {
    const size_t n = std::min<size_t>(h.hintWindowCount, kHintWindows);
    for (size_t i = 0; i < n; i++) {
        uint64_t sum = 0;
        for (uint64_t v : h.scoreHistory[i])
            sum += v;
        const uint64_t mS = sum / kHintHistory;
        uint64_t squares = 0;
        for (uint64_t v : h.scoreHistory[i]) {
            // The signed deviation squared, in the 64 bits that the sum keeps.
            const uint64_t d = v - mS;
            // A score 2 below the mean makes d equal to 2^64 - 2, and its square wraps round to 4,
            // the right value, so no signed type is needed.
            squares += d * d;
        }
        // The 6 is the seven samples less one, and both the division and the root drop their
        // fractions. Scores 97 to 103 have mean 100 and squares of 28, so 28 / 6 is 4 and the
        // spread is 2.
        const auto sS = static_cast<uint64_t>(std::sqrt(static_cast<double>(squares / 6)));

        float mR = 0.0f;
        for (float r : h.ratioHistory[i])
            mR += r;
        // The 7 here and the 6 below are written out, so they have to follow any change of
        // kHintHistory.
        mR /= 7.0f;
        float ratioSquares = 0.0f;
        for (float r : h.ratioHistory[i])
            ratioSquares += (r - mR) * (r - mR);
        const float sR = std::sqrt(ratioSquares / 6.0f);

        // The test below keeps the lower limit from going negative: the mean less kL spreads is
        // used only while the mean holds that many. With mean 100, spread 2 and kL 3, 3 <= 50
        // gives 94. A spread of 0 counts as a ratio of 0, so any positive kL takes the share of
        // the mean instead.
        const uint64_t snr = sS == 0 ? 0 : mS / sS;
        const float kL = static_cast<float>(h.scoreLowK) / 100.0f;
        const float low =
            kL <= static_cast<float>(snr)
                ? static_cast<float>(mS) - kL * static_cast<float>(sS)
                : static_cast<float>(h.scoreLowFrac) / 100.0f * static_cast<float>(mS);
        // Single precision keeps 24 bits of the mean: the band is widened to hold the mean it
        // was made from, so that a steady score never lies outside its own band.
        h.scoreBandLow[i] = std::min(static_cast<int64_t>(low), static_cast<int64_t>(mS));
        h.scoreBandHigh[i] = std::max(static_cast<int64_t>(static_cast<float>(h.scoreHighK) /
                                                               100.0f * static_cast<float>(sS) +
                                                           static_cast<float>(mS)),
                                      static_cast<int64_t>(mS));

        // A zero spread over a non-zero mean gives an infinite ratio, so the mean itself; a
        // zero mean and spread give the fraction of 0.
        const float kR = h.ratioLowK / 100.0f;
        const float snrR = sR == 0.0f ? (mR == 0.0f ? 0.0f : INFINITY) : mR / sR;
        h.ratioBandLow[i] = kR <= snrR ? mR - sR * kR : mR * (h.ratioLowFrac / 100.0f);
        h.ratioBandHigh[i] = mR + sR * (h.ratioHighK / 100.0f);

        h.scoreMean[i] = mS;
        h.scoreSpread[i] = sS;
        h.ratioMean[i] = mR;
        h.ratioSpread[i] = sR;

        // In the 16-window layout the windows count equally and v3Weights has no effect.
        const uint64_t w = h.hintLayout16 ? 1 : (v3Weights ? kWeights15V3[i] : kWeights15[i]);
        h.windowWeight[i] = w;
        h.jitterWeightA[i] = h.jitterWeightB[i] = static_cast<float>(w);
    }
}

// The same scheme as FocusBands, but the factors and the fallback share multiply directly and are
// not percentages.
void FocusFeatureBands(sCAFFocusHint& h) {
    const size_t n = std::min<size_t>(h.hintWindowCount, kHintWindows);
    // Feature A has factors of its own; B and C share one pair.
    const double lowK[3] = {h.featLowKA, h.featLowK, h.featLowK};
    const double highK[3] = {h.featHighKA, h.featHighK, h.featHighK};
    for (size_t f = 0; f < 3; f++) {
        for (size_t i = 0; i < n; i++) {
            const double m = MeanOf(h.featHistory[f][i]);
            double squares = 0;
            for (double v : h.featHistory[f][i])
                squares += (v - m) * (v - m);
            // The variance is rounded to single precision before the root, so the spread carries
            // float accuracy although it is stored as a double.
            const double s = std::sqrt(static_cast<float>(squares / 6.0));
            h.featMean[f][i] = m;
            h.featSpread[f][i] = s;
            h.featBandHigh[f][i] = m + highK[f] * s;
            const double low = m - lowK[f] * s;
            // Feature A may go negative; B and C fall back to a share of the mean.
            h.featBandLow[f][i] = f == 0 || low >= 0.0 ? low : m * h.featLowFrac;
        }
    }
}

// start and end are shares of the lens range, 0 to 1. If the list is empty, or both ends fall
// nearest the same entry, it stays as it was; these paths return true as well.
bool FocusRestrict(sCAFFocusHint& h, float start, float end) {
    const size_t n = std::min<size_t>(h.searchCount, kHintSearchSlots);
    if (n == 0)
        return true;
    const int sVal = static_cast<int>(std::round(start * 255.0f));
    const int eVal = static_cast<int>(std::round(end * 255.0f));
    const size_t iS = NearestIndex(h.searchPositions, n, sVal);
    const size_t iE = NearestIndex(h.searchPositions, n, eVal);
    if (iS == iE)
        return true;
    const size_t last = n - 1;
    uint8_t kept[kHintSearchSlots] = {};
    size_t count = 0;
    // The order of the ends sets the order of the result. In a list 0, 10, ... 100, ends at 30 and
    // 60 keep 10 up to 80, while 60 and 30 keep 80 down to 10.
    if (iS < iE) {
        for (size_t i = iS >= 2 ? iS - 2 : 0; i <= std::min(iE + 2, last); i++)
            kept[count++] = h.searchPositions[i];
    } else {
        const size_t from = std::min(iS + 2, last), to = iE >= 2 ? iE - 2 : 0;
        // The comparison comes before the decrement, so the entry at `to` is included and a `to`
        // of 0 still ends the loop with an unsigned index.
        for (size_t i = from + 1; i-- > to;)
            kept[count++] = h.searchPositions[i];
    }
    // The whole buffer is copied, which also zeroes the entries past the new count. A separate
    // buffer is needed because the reversed case would overwrite entries still to be read.
    std::memcpy(h.searchPositions, kept, sizeof kept);
    h.searchCount = static_cast<uint32_t>(count);
    return true;
}

namespace {

void ApplyRestriction(sCAFFocusHint& h, uint32_t mode) {
    // FocusNewStatsPositions reads this flag after the call to decide whether a narrowing request
    // may run.
    h.restrictActive = mode == 1 || mode == 2 ? 1 : 0;
    if (h.restrictActive)
        FocusRestrict(h, h.restrictStart, h.restrictEnd);
}

}  // namespace

// Positions are spaced evenly in the model's f, starting at scanFirst; those past the end of the
// range wrap round by one span. The range restriction comes last because it selects from the
// finished list.
void FocusClassicPositions(sCAFFocusHint& h, uint32_t restrictionMode) {
    const sLensModel model = ModelOf(h);
    const float fEnd = model.Forward(static_cast<float>(h.scanEnd));
    const float span = fEnd - model.Forward(static_cast<float>(h.scanStart));
    const float fFirst = model.Forward(static_cast<float>(h.scanFirst));
    const uint32_t n = std::min<uint32_t>(h.searchCount, kHintSearchSlots);
    h.searchCount = n;
    for (uint32_t i = 0; i < n; i++) {
        const float fi = static_cast<float>(i);
        // One position has no spacing: it is the first.
        const float alongAll = n > 1 ? fFirst + span * fi / static_cast<float>(n - 1) : fFirst;
        float position;
        if (h.scanFromStart) {
            float v = alongAll;
            // Linear model, range 0 to 100, first 30, five positions: steps of 25 give 30, 55, 80,
            // 5, 30. Dividing by n - 1 brings the last one back to the first.
            if (v > fEnd)
                v -= span;
            position = model.Inverse(v);
        } else {
            // Dividing by n avoids that repeat. The same example steps by 20 and gives 30, 50, 70,
            // 100, 10: the fourth would be 90, but its wider spacing reaches 105, past the end, so
            // it is set to scanEnd and the end is visited.
            float v = fFirst + span * fi / static_cast<float>(n);
            if (v > fEnd)
                position = model.Inverse(v - span);
            else if (alongAll > fEnd)
                position = static_cast<float>(h.scanEnd);
            else
                position = model.Inverse(v);
        }
        const float rounded = position + 0.5f;
        // A model that maps outside the codes (or to no number) ends at the nearer limit.
        uint32_t p = std::isfinite(rounded) && rounded > 0.0f
                         ? static_cast<uint32_t>(std::min(rounded, 4.0e9f))
                         : 0;
        // std::clamp requires its lower limit not to exceed the upper, hence the inner max when
        // lensMax is below lensMin.
        p = std::clamp(p, h.lensMin, std::max(h.lensMin, h.lensMax));
        h.searchPositions[i] = static_cast<uint8_t>(std::min<uint32_t>(p, 255));
    }
    ApplyRestriction(h, restrictionMode);
}

bool FocusNewStatsPositions(sCAFFocusHint& h, const sFocusStepTuning& tuning, float afSensitivity,
                            uint32_t restrictionMode) {
    const float step = afSensitivity != 0.0f
                           ? static_cast<float>(tuning.dofStep) / afSensitivity * tuning.stepScale
                           : 0.0f;
    // A step that cannot carry the sum past 252 within the table's 255 steps (or none at all)
    // leaves the list as it was rather than writing beyond the table.
    if (!(step > 252.0f / 255.0f) || !std::isfinite(step))
        return false;
    float t[kHintSearchSlots] = {};
    size_t m = 0;
    float sum = 0;
    // t[0] stays 0 and m ends as the last index used. A step of 100 gives 0, 100, 200, 255 with m
    // = 3.
    for (size_t i = 1; i < kHintSearchSlots; i++) {
        sum += step;
        m = i;
        if (sum > 252.0f) {
            t[i] = 255.0f;
            break;
        }
        t[i] = sum;
    }
    const float P = static_cast<float>(tuning.modelPivot), S = tuning.modelSlope;
    float tMax = 0;
    for (size_t k = 0; k <= m; k++) {
        // The table is mapped back to lens units, with a slope of 1 past the pivot. For P = 100
        // and S = 2, 0, 100, 200, 255 become 0, 50, 100, 155, which the scaling to 255 below turns
        // into 0, 82, 165, 255.
        if (S > 0.0f)
            t[k] = t[k] <= S * P ? t[k] / S : (t[k] - S * P) + P;
        else
            t[k] = 1.0f - P / (t[k] + 1.0f);
        tMax = std::max(tMax, t[k]);
    }
    h.searchCount = h.baseCount = static_cast<uint32_t>(m + 1);
    std::memset(h.searchPositions, 0, sizeof h.searchPositions);
    std::memset(h.basePositions, 0, sizeof h.basePositions);
    for (size_t k = 0; k <= m; k++) {
        // tMax starts at 0, so if no mapped value is positive the positions are all 0 and nothing
        // is divided by zero. Negative values clamp to 0.
        const float v = tMax > 0.0f ? t[k] * 255.0f / tMax + 0.5f : 0.0f;
        const auto p = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
        h.searchPositions[k] = h.basePositions[k] = p;
    }
    // This changes searchPositions and searchCount only; basePositions and baseCount keep the full
    // table.
    ApplyRestriction(h, restrictionMode);
    // The request is used up only when no restriction is active; otherwise it stays pending. It is
    // cleared even if partialScanCount is out of range and nothing is narrowed.
    if (h.narrowRequest && !h.restrictActive) {
        h.narrowRequest = 0;
        const int16_t n = h.partialScanCount;
        if (n > 0 && static_cast<size_t>(n) <= kHintPartialScan)
            FocusRestrict(h, h.partialScanPositions[0] / 255.0f,
                          h.partialScanPositions[n - 1] / 255.0f);
    }
    return true;
}

void FocusFineScan(sCAFFocusHint& h, int32_t target, uint16_t lensPosition) {
    const int32_t c = std::clamp(target, 0, 255);
    // Both limits are target less or plus 15, held to 0 to 255. A target of 270 or more puts both
    // at 255, so n is 1 and the scan is left empty.
    const int32_t lo =
        target - 15 >= 0 && target - 15 <= 254 ? target - 15 : (target > 269 ? 255 : 0);
    const int32_t hi =
        target + 15 >= 0 && target + 15 <= 254 ? target + 15 : (target > 239 ? 255 : 0);
    const int32_t n = hi - lo + 1;
    std::memset(h.searchPositions, 0, sizeof h.searchPositions);
    uint32_t steps = 0;
    if (n > 1) {
        int32_t previous;
        // The scan runs upwards from lo when the target lies above the lens, otherwise downwards
        // from hi. Target 100 with the lens at 50 writes 85, 90, ... 115 and counts six, up to
        // 110.
        if (c > lensPosition) {
            h.searchPositions[0] = static_cast<uint8_t>(previous = lo);
            for (;;) {
                // The cap keeps the value within a byte. Once at 255 with hi also 255, next stays
                // 255 and never exceeds hi, so the limit of n - 1 steps is what ends the loop.
                const int32_t next = std::min(previous, 250) + 5;
                if (next > hi || static_cast<int32_t>(steps) >= n - 1)
                    break;
                h.searchPositions[++steps] = static_cast<uint8_t>(previous = next);
            }
        } else {
            h.searchPositions[0] = static_cast<uint8_t>(previous = hi);
            for (;;) {
                // The mirror case: at 0 the value stays 0, and again the step limit ends the loop.
                const int32_t next = std::max(previous, 5) - 5;
                if (next < lo || static_cast<int32_t>(steps) >= n - 1)
                    break;
                h.searchPositions[++steps] = static_cast<uint8_t>(previous = next);
            }
        }
    }
    // The first entry counts; the one written by the last step lies beyond the count.
    h.searchCount = steps;
}
