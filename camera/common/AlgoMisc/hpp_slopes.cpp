/*
 * Computes, for each grid cell, how steeply the tone mapping rises at evenly spaced output levels.
 * Both calculators chain the tone curves with the cell's table, take slopes over a wide window of
 * input points and then look them up by output level. The generic one limits the slopes with a
 * fixed list. The Fennel one first trims and resamples the curve, weights the slopes by noise
 * level and fades them out near the top. Results are stored with 1024 as a slope of 1.
 */
#include "camera/common/AlgoMisc/hpp_slopes.h"

#include <algorithm>
#include <cmath>

#include "camera/common/math/interpolation.h"
#include "platform/arithmetic.h"

using platform::SaturateCast;

namespace {

constexpr int kPoints = kToneCurvePoints;
constexpr int kEntries = kHPPTableEntries;
constexpr UniformKnots kToneLevels{256};
constexpr float kMaxLevel = 65535;
constexpr float kSlopeOne = 1024;

// The curve through (0, y[0]), (step, y[1]), ... at v, with the end segments extended.
template <typename T>
float UniformLookup(const T* y, int upper, int lastPoint, float step, float v) {
    // The clamp picks the first or last segment for a level beyond the ends, so the result
    // continues in a straight line and may leave the curve's range.
    upper = std::clamp(upper, 1, lastPoint);
    const auto y0 = static_cast<float>(y[upper - 1]);
    return y0 +
           (v - step * static_cast<float>(upper - 1)) * (static_cast<float>(y[upper]) - y0) / step;
}

float ToneLookup(const uint32_t* curve, float v) {
    // The saturating cast keeps a far-off level from overflowing before UniformLookup clamps the
    // index.
    return UniformLookup(curve, SaturateCast<int16_t>((v - 1) / kToneLevels.step) + 1, kPoints - 1,
                         kToneLevels.step, v);
}

// The generic calculator's cell tables and slope tables use only their first 33 entries.
constexpr int kGenericKnots = 33;
constexpr UniformKnots kGenericLevels{2048};

// Slopes over 4096 levels around each point of `curve`, which is held flat after its peak.
void GenericSlopes(const float* curve, float* slopes) {
    constexpr int kWindow = 16;
    constexpr float kWindowLevels = kWindow * kToneLevels.step;
    const float* highest = std::max_element(curve, curve + kPoints);
    // A curve that never rises above 0 gets peak 0, which makes the extended curve constant and
    // its slopes 0.
    const auto peak = *highest > 0 ? highest - curve : 0;

    float extended[kPoints + kWindow];
    CurveWalker walker(kToneLevels, curve, kPoints);
    // Entry i holds the curve 8 points earlier, so that entries i and i + 16 straddle point i by
    // 2048 levels on either side. The rising order matters: the entry at the peak must be filled
    // before later ones copy it.
    for (int i = 0; i < kPoints + kWindow; i++)
        extended[i] = i <= peak ? walker.At(kToneLevels[i] - kWindowLevels / 2) : extended[peak];
    for (int i = 0; i < kPoints; i++)
        slopes[i] = (extended[i + kWindow] - extended[i]) / kWindowLevels;
}

// Fennel's tables have an entry every 1024 output levels.
constexpr float kEntryStep = 1024;

// One cell's way from input to output level.
struct CellCurve {
    const sCalcHPPGridLutConfig& config;
    const uint16_t* cellTable;  // null: the identity
    float gain;

    float At(int point) const {
        // A gain up to 1 scales the input here, while a larger one is applied after curveM and
        // clamped. A gain of 0.5 thus acts only here and a gain of 4 only there.
        float v = static_cast<float>(config.curveB[point]) * std::min(gain, 1.0f);
        // Rounding up gives the segment's upper knot: 1024 uses segment 0 to 1, and 1025 uses 1 to
        // 2.
        if (cellTable)
            v = UniformLookup(cellTable, SaturateCast<int16_t>(std::ceil(v / kEntryStep)),
                              kEntries - 1, kEntryStep, v);
        v = ToneLookup(config.curveM, v);
        if (gain > 1)
            v = std::clamp(gain * v, 0.0f, kMaxLevel);
        return ToneLookup(config.curveC, v);
    }
};

// Slopes are taken over 64 points, so the resampled curve reaches 32 points beyond each end.
constexpr int kHalfWindow = 32;
constexpr int kResampledPoints = kPoints + 2 * kHalfWindow;

// Resamples the curve without its toe, its shoulder and its flat stretches, which would give
// slopes that say nothing about noise.
void Resample(const CellCurve& curve, float end, float* resampled) {
    constexpr float kShoulder = 0.93f;
    constexpr float kToeShare = 12;

    float y[kPoints];
    int shoulder = 0;
    for (;; shoulder++) {
        y[shoulder] = curve.At(shoulder);
        // The last point ends the search even if the curve never gets to 93% of `end`, so
        // `shoulder` is a valid index.
        if (y[shoulder] >= kShoulder * end || shoulder == kPoints - 1)
            break;
    }
    // Drops about a twelfth of the points: with the shoulder at 119 the toe is 120 / 12 - 1 = 9. A
    // very early shoulder would give -1, hence the lower bound.
    const int toe =
        std::max(static_cast<int>(static_cast<float>(shoulder + 1) / kToeShare + 0.5f) - 1, 0);

    // Compacted in place: a kept point never moves up.
    float x[kPoints];
    int kept = 0;
    int32_t previous = 0;
    for (int point = toe; point <= shoulder; point++) {
        // A point stays if it enters a higher 256-level step than the point just before it, kept
        // or not. Of the levels 2570, 2580 and 2830, in steps 10, 10 and 11, the second is
        // dropped. The toe always stays, so the walker has at least one point.
        const auto coarse = SaturateCast<int32_t>(y[point] / kToneLevels.step);
        if (point == toe || coarse > previous) {
            x[kept] = kToneLevels[point];
            y[kept++] = y[point];
        }
        previous = coarse;
    }

    CurveWalker walker(x, y, kept);
    for (int i = 0; i < kResampledPoints; i++)
        resampled[i] = walker.At(kToneLevels[i] - kToneLevels[kHalfWindow]);
}

void SlopesByOutputLevel(const float* resampled, float weight, float* slopes) {
    // Shifted by 32, so that level[0] belongs to input level 0. Indices from -32 to kPoints + 31
    // are valid, which is just what `rise` needs at the first and last points.
    const float* level = resampled + kHalfWindow;
    const auto rise = [=](int point) {
        return level[point + kHalfWindow] - level[point - kHalfWindow];
    };

    int upper = 1;
    for (int entry = 0; entry < kEntries; entry++) {
        const float wanted = kEntryStep * static_cast<float>(entry);
        // For entries above the curve's top the last segment is used directly, and a share above 1
        // extends its slopes. `upper` otherwise carries over between entries, because the wanted
        // level only grows.
        if (wanted > level[kPoints - 1])
            upper = kPoints - 1;
        while (upper < kPoints - 1 && level[upper] < wanted)
            upper++;
        const float span = level[upper] - level[upper - 1];
        // A flat segment has no position to interpolate, so its lower point's slope is taken.
        const float share = span == 0 ? 0 : (wanted - level[upper - 1]) / span;
        slopes[entry] = weight * rise(upper - 1) + share * weight * (rise(upper) - rise(upper - 1));
    }
}

// Fades the slopes out towards the last entry that the curve reaches.
void RollOff(float* slopes, int last, float gain) {
    if (last < 1 || last >= kEntries - 1)
        return;
    // A higher gain starts the fade earlier. With last = 30, gain 1 starts at entry 30 and halves
    // it; gain 4 starts at 32 / 2 - 2 = 14 and brings the factor down from 17/18 to 1/18.
    const int first =
        static_cast<int>(static_cast<float>(last + 2) / std::sqrt(std::max(gain, 1.0f)) + 0.5f - 2);
    if (first < 1)
        return;
    for (int entry = first; entry <= last; entry++) {
        const float progress =
            static_cast<float>(entry - first + 1) / static_cast<float>(last + 2 - first);
        slopes[entry] *= std::max(1 - progress, 0.01f);
    }
}

void FennelCellCompute(const CellCurve& curve, float weight, uint16_t* out) {
    constexpr float kUnreachedScale = 10.24f;
    const float end = curve.At(kPoints - 1);
    const auto first = SaturateCast<int32_t>(std::floor(curve.At(0) / kEntryStep));
    const auto last = SaturateCast<int32_t>(std::floor(end / kEntryStep));

    float resampled[kResampledPoints];
    float slopes[kEntries];
    Resample(curve, end, resampled);
    SlopesByOutputLevel(resampled, weight, slopes);
    RollOff(slopes, last, curve.gain);
    for (int entry = 0; entry < kEntries; entry++) {
        // Entries at output levels that the curve does not reach are kept at a hundredth of their
        // value.
        const float scale = entry >= first && entry <= last ? kSlopeOne : kUnreachedScale;
        out[entry] = SaturateCast<uint16_t>(std::max(slopes[entry], 0.0f) * scale + 0.5f);
    }
}

}  // namespace

void GenericHppCellCompute(const sCalcHPPGridLutConfig& config, const uint16_t* cellTable,
                           uint16_t out[kHPPTableEntries]) {
    static constexpr float kLowLevelLimits[] = {1.5f,  1.67f, 1.85f, 2.02f, 2.19f, 2.36f,
                                                2.51f, 2.64f, 2.76f, 2.86f, 2.94f, 2.98f};
    constexpr float kLimit = 3;

    float curve[kPoints];
    CurveWalker cell(kGenericLevels, cellTable, kGenericKnots);
    for (int i = 0; i < kPoints; i++) {
        // curveM plays no part in the generic path; the overall gain is applied after the cell
        // table, and the clamp keeps the level within curveC.
        const float local = config.Gain() * cell.At(static_cast<float>(config.curveB[i]));
        curve[i] = ToneLookup(config.curveC, std::clamp(local, 0.0f, kMaxLevel));
    }
    float slopes[kPoints];
    GenericSlopes(curve, slopes);

    // Only where the curve rises can a slope be found from an output level.
    int kept = 1;
    float previous = curve[0];
    for (int i = 1; i < kPoints; i++) {
        const float level = curve[i];
        if (level > previous) {
            // Level and slope move together, so that they still pair up as the knots of the walker
            // below. `kept` never exceeds i, so no unread point is overwritten.
            curve[kept] = level;
            slopes[kept++] = slopes[i];
        }
        previous = level;
    }

    CurveWalker slopeAt(curve, slopes, kept);
    for (size_t entry = 0; entry < kGenericKnots; entry++) {
        // Output levels outside the curve's range take the slope at its nearer end.
        const float level = std::max(std::min(kGenericLevels[entry], curve[kept - 1]), curve[0]);
        const float limit = entry < std::size(kLowLevelLimits) ? kLowLevelLimits[entry] : kLimit;
        out[entry] = SaturateCast<uint16_t>(std::min(slopeAt.At(level), limit) * kSlopeOne + 0.5f);
    }
    std::fill(out + kGenericKnots, out + kEntries, 0);
}

void RapidVE_hpp_compute(const sCalcHPPGridLutConfig& config, uint16_t* out, int32_t outRowStride,
                         float noiseLevel, float gain, bool useCellTables) {
    static constexpr float kNoiseLevels[] = {1, 8, 64, 512, 4096};
    static constexpr float kWeights[] = {5.4f, 4.0f, 2.6f, 1.2f, 1.2f};
    constexpr int kColumns = 8;
    constexpr int kRows = 6;
    // SlopesByOutputLevel multiplies this by a rise over 64 points, or 16384 input levels. At
    // noise level 8 a one-to-one curve gives 16384 x 4 / 65536 = 1; at level 1 it gives 1.35.
    const float weight =
        CurveWalker(kNoiseLevels, kWeights, std::size(kWeights)).At(noiseLevel) / 65536;

    for (int row = 0; row < kRows; row++) {
        for (int column = 0; column < kColumns; column++) {
            // `outRowStride` counts 16-bit entries, whereas the stride of the cell tables is in
            // bytes and is halved below.
            uint16_t* table = out + row * outRowStride + column * kEntries;
            if (useCellTables) {
                const uint16_t* cell = config.cellTables + row * (config.cellRowStrideBytes / 2) +
                                       column * config.CellStride();
                FennelCellCompute({config, cell, gain}, weight, table);
            } else if (table == out) {
                FennelCellCompute({config, nullptr, gain}, weight, table);
            } else {
                // Without cell tables the cells are alike, so the first, which the loops visit
                // first, is computed and then copied.
                std::copy_n(out, kEntries, table);
            }
        }
    }
}
