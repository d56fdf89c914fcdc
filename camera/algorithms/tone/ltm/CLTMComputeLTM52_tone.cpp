// Tone allocation and the global curve of sensor mode 1.
#include <cmath>
#include <cstring>

#include "camera/algorithms/tone/ltm/CLTMComputeLTM52.h"
#include "camera/algorithms/tone/ltm/ltm_curves.h"

namespace {

float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The 65-point lookup whose inputs at or above 63 / 64 give entry 63.
float Lookup65Below(const float* t, float v) {
    // This holds the last segment flat, so entry 64 is never returned through the first branch.
    return v >= 0.984375f ? t[63] : ltm::Lookup65(t, v);
}

// Where the first 64 points of p reach v: 0 while p[0] is at or above it, 63 / 64 beyond p[63].
float ReachBelow(const float* p, float v) {
    // Together the two tests leave Inverse only values strictly between p[0] and p[63].
    if (p[0] >= v)
        return 0;
    if (v >= p[63])
        return 0.984375f;
    return ltm::Inverse(CLTMComputeLTM52::localCurveInputs.data(), p, 64, v);
}

}  // namespace

// Chooses out so that the sum of w * out meets the budget `range`. It starts from lower and scales
// that down if it already costs too much. Otherwise it moves towards upper, and if budget is still
// left, towards 1 or to a constant. out is written before upper and w are read for the last time,
// so it must be neither of them.
void CLTMComputeLTM52::scaleToFitRange(float* out, const float* upper, const float* lower,
                                       const float* w, int n, float range) {
    // A negative n counts as 0, and n is limited to kLtmLocalBins.
    const size_t count =
        n < 0 ? 0
              : (static_cast<size_t>(n) < kLtmLocalBins ? static_cast<size_t>(n) : kLtmLocalBins);
    // B lives in `out`.
    float* b = out;
    float total = 0;
    float s = 0;
    for (size_t i = 0; i < count; i++) {
        b[i] = lower[i];
        total += w[i];
        s += w[i] * b[i];
    }
    if (s > range) {
        const float f = s == 0 ? 0 : range / s;
        for (size_t i = 0; i < count; i++)
            b[i] *= f;
        // The budget is now met, so the check further down returns.
        s = range;
    } else {
        // Where lower exceeds upper the target is lower itself, so this stage never reduces a bin.
        const auto m = [&](size_t i) { return upper[i] > b[i] ? upper[i] : b[i]; };
        float sm = 0;
        for (size_t i = 0; i < count; i++)
            sm += w[i] * m(i);
        if (sm > s) {
            // With lower costing 19, upper 190 and a budget of 50, f is 31 / 171 = 0.181. The
            // limit of 1 stops at upper when the budget reaches beyond it.
            const float f = (range - s) / (sm - s) < 1 ? (range - s) / (sm - s) : 1;
            for (size_t i = 0; i < count; i++)
                b[i] += f * (m(i) - b[i]);
            s += (sm - s) * f;
        }
    }
    if (std::fabs(range - s) < 1e-5f)
        return;
    if (range <= total) {
        // Moving every bin the fraction g towards 1 adds g * (total - s), which is just the
        // missing range - s.
        const float g =
            total - s == 0 ? 1 : ((range - s) / (total - s) < 1 ? (range - s) / (total - s) : 1);
        for (size_t i = 0; i < count; i++)
            b[i] = b[i] + (1 - b[i]) * g;
    } else {
        // Even shares of 1 cannot use up the budget, so all bins get the same larger share.
        for (size_t i = 0; i < count; i++)
            b[i] = total == 0 ? 0 : range / total;
    }
}

// Divides the display scale d among the bins and adds the shares up into a curve. f is granted
// first, for the range above the cell's luma and for the ramp; e then follows the histogram. A
// share times its scene step is the rise of the curve over that bin. Intermediate arrays live in
// the object's `work`, so calls on one object must not overlap. ramp, allocation and curve may be
// null.
void CLTMComputeLTM52::allocateTone(float* curve, float* allocation, const float* hist,
                                    const float* weights, const float* ramp, const float* scene,
                                    const float* kernel, const float* inverse, float displayLum,
                                    float luma, float param, float ratio, float flareLevel,
                                    bool mapped) {
    const float d = displayScale;
    float* h = work.h;
    // A bin holding 1/64 or more counts as full, so one huge peak does not outweigh the others.
    for (size_t i = 0; i < kLtmLocalBins; i++)
        h[i] = 64 * hist[i] < 1 ? 64 * hist[i] : 1;
    smoothHistogramMiddle(h, h, kLtmLocalBins, kernel, 8, true);
    // Above the highlights' start the populated bins are flattened less.
    const float c = ratio == 0 ? 64 : 64 / ratio;
    for (size_t i = 0; i < kLtmLocalBins; i++) {
        // t is 0 up to i + 1 = c and reaches 1 at 3c. With ratio 4, c is 16: the exponent is param
        // through bin 15, halfway to 0.25 at bin 31, and 0.25 from bin 47. With ratio 1, t stays 0
        // throughout.
        const float t = Clamp((static_cast<float>(i + 1) - c) / (2 * c), 0, 1);
        h[i] = std::pow(h[i], 0.25f * t + (1 - t) * param);
    }
    // The ramp above the cell's own luma.
    float* a = work.ramp;
    for (size_t i = 0; i < kLtmLocalBins; i++)
        a[i] = 0;
    const float p = Clamp(64 * luma, 0, 64);
    // Luma 0.3 gives p = 19.2: bins from 20 up get 1 and bin 19 gets 0.8. At p = 64 no bin lies
    // above, and `down` would index past the end.
    if (p < 64) {
        const auto up = static_cast<size_t>(std::ceil(p));
        const auto down = static_cast<size_t>(std::floor(p));
        for (size_t i = up; i < kLtmLocalBins; i++)
            a[i] = 1;
        if (down < up)
            a[down] = static_cast<float>(up) - p;
    }
    float* mn = work.mn;
    for (size_t i = 0; i < kLtmLocalBins; i++)
        mn[i] = h[i] < a[i] ? h[i] : a[i];
    float* f = work.f;
    for (size_t i = 0; i < kLtmLocalBins; i++)
        f[i] = 0;
    // The budget is the display range left above displayLum, never less than 0.
    if (luma < 1)
        scaleToFitRange(f, a, mn, scene, kLtmLocalBins, d - displayLum > 0 ? d - displayLum : 0);
    float used = 0;
    if (ramp) {
        float sigma = 0;
        for (size_t i = 0; i < kLtmLocalBins; i++) {
            h[i] = h[i] > ramp[i] ? h[i] : ramp[i];
            sigma += ramp[i] * scene[i];
        }
        // The ramp may cost at most half of d. If it would cost 0.8 d, k is 0.625 times
        // flareLevel.
        const float k =
            sigma == 0 ? 0 : ((0.5f * d < sigma ? 0.5f * d : sigma) / sigma) * flareLevel;
        for (size_t i = 0; i < kLtmLocalBins; i++) {
            // The larger of the two claims applies, not their sum, so a bin wanted by both is not
            // paid for twice.
            f[i] = f[i] > k * ramp[i] ? f[i] : k * ramp[i];
            used += f[i] * scene[i];
        }
    }
    float* upper = work.upper;
    float* lower = work.lower;
    for (size_t i = 0; i < kLtmLocalBins; i++) {
        // What f already granted comes off both bounds, so that f + e, not e alone, is measured
        // against weights and h.
        upper[i] = weights[i] - f[i] > 0 ? weights[i] - f[i] : 0;
        lower[i] = h[i] - f[i] > 0 ? h[i] - f[i] : 0;
    }
    float* e = work.e;
    scaleToFitRange(e, upper, lower, scene, kLtmLocalBins, d - used > 0 ? d - used : 0);
    float* cumulative = work.cumulative;
    cumulative[0] = 0;
    for (size_t i = 0; i < kLtmLocalBins; i++)
        cumulative[i + 1] = cumulative[i] + (f[i] + e[i]) * scene[i];
    // Keeps the sum from passing d, so the value looked up below does not exceed 1.
    for (size_t j = 0; j < kLtmLocalPoints; j++)
        cumulative[j] = cumulative[j] < d ? cumulative[j] : d;
    // Taken from the capped sums, so it reports what a bin really received; a bin with no scene
    // step reports 0.
    if (allocation)
        for (size_t i = 0; i < kLtmLocalBins; i++)
            allocation[i] = scene[i] == 0 ? 0 : (cumulative[i + 1] - cumulative[i]) / scene[i];
    if (!curve)
        return;
    for (size_t j = 0; j < kLtmLocalPoints; j++) {
        const float v = d == 0 ? 0 : cumulative[j] / d;
        // With `mapped` the share of the display response is turned back into a luminance through
        // the inverse curve.
        curve[j] = Clamp(mapped ? ltm::Lookup65(inverse, v) : v, 0, 1);
    }
    // Pins the ends exactly, whatever rounding or an unspent budget left there.
    curve[0] = 0;
    curve[64] = 1;
}

// Builds the global curve from a power curve whose shadows follow a base curve, and rescales
// sceneDiff and highlightDiff to match. Code that uses those models afterwards sees the rescaled
// values.
void CLTMComputeLTM52::calculateGlobalLUTandModifySceneModels(const sLtmComputeInput& in, float dr,
                                                              float param, float flareLevel,
                                                              bool modeOne,
                                                              sLtmComputeOutput& out) {
    std::memcpy(inverseCopy, displayInverse, sizeof(inverseCopy));
    out.validFlags |= kLtmGlobalCurveValid;
    // Other modes get the identity, marked valid, and keep their scene models as they are.
    if (!modeOne) {
        std::memcpy(out.globalCurve, globalCurveInputs.data(), sizeof(out.globalCurve));
        return;
    }
    const float d = displayScale;
    // The base curve: the thumbnail's allocation on the linear scene model.
    float* g1 = work.g1;
    float* ones = work.ones;
    float* ramp = work.steps;
    for (size_t i = 0; i < kLtmLocalBins; i++) {
        ones[i] = 1;
        // The ramp adds up to 11.52 bins, the same length that is divided by dr for c below.
        ramp[i] = i < 11 ? 1.0f : (i == 11 ? 0.52f : 0.0f);
    }
    static constexpr float kKernel[3] = {0.28715f, 0.4257f, 0.28715f};
    allocateTone(g1, nullptr, in.ratioLumaHist, ones, ramp, sceneDiffLinear, kKernel,
                 displayInverse, meanDisplayLum, meanLuma, param, 1, flareLevel, true);

    const float c = 11.52f / dr < 1 ? 11.52f / dr : 1;
    // The display curve at 19.2 / 64 = 0.3, interpolated between points 19 and 20.
    const float t = d * (displayCurve[19] + (displayCurve[20] - displayCurve[19]) * 0.20000076f);
    float gamma = 1;
    // Only a first scene step above t needs a gamma; the test also keeps t / sceneDiff[0] below 1.
    if (sceneDiff[0] > t && d != 0) {
        const float f = Lookup65Below(displayInverse, c * t / d);
        const float g = Lookup65Below(displayInverse, (t / sceneDiff[0]) * t * c / d);
        const float lg = std::log(g);
        // The exponent that turns g into f: f = 0.25 and g = 0.125 give 2 / 3. A g of 1 has
        // logarithm 0 and leaves gamma at 1.
        gamma = lg == 0 ? 1 : Clamp(std::log(f) / lg, 0.5f, 1);
    }
    // Lies between 1.08 and 1.2, so a gamma below 0.9 has no further effect.
    const float power = (gamma > 0.9f ? gamma : 0.9f) * 1.2f;
    for (size_t j = 0; j < kLtmGlobalPoints; j++)
        out.globalCurve[j] = std::pow(globalCurveInputs[j], power);

    // The scene models rescaled to what that curve does to them.
    float* s = work.s;
    float* p = work.p;
    const auto normalisedSum = [&]() {
        s[0] = 0;
        for (size_t i = 0; i < kLtmLocalBins; i++)
            s[i + 1] = s[i] + sceneDiff[i];
        const float end = s[64];
        for (size_t j = 0; j < kLtmLocalPoints; j++)
            s[j] = end == 0 ? 0 : s[j] / end;
        for (size_t j = 0; j < kLtmLocalPoints; j++)
            p[j] = ltm::Lookup65(displayInverse, s[j]);
    };
    normalisedSum();
    // Replaces each p by the display response at the input that the global curve maps to p, while
    // s still holds the old sums.
    for (size_t j = 0; j < kLtmLocalPoints; j++) {
        const float k =
            ltm::Inverse(globalCurveInputs.data(), out.globalCurve, kLtmGlobalPoints, p[j]);
        p[j] = ltm::Eval(localCurveInputs.data(), displayCurve, kLtmLocalPoints, k);
    }
    for (size_t i = 0; i < kLtmLocalBins; i++) {
        const float ds = s[i + 1] - s[i];
        // The new step over the old one. Multiplying by it makes the running sum of sceneDiff
        // follow p; an empty step keeps its model unchanged.
        const float phi = ds == 0 ? 1 : (p[i + 1] - p[i]) / ds;
        sceneDiff[i] *= phi;
        highlightDiff[i] *= phi;
    }
    // Run again because sceneDiff has changed; this refreshes s and overwrites the temporary
    // values in p.
    normalisedSum();

    // The shadows follow the base curve, joined to the power curve where they end.
    const float n = ltm::Eval(localCurveInputs.data(), p, kLtmLocalPoints, c / 64);
    // At most point 128. For n = 0.3 the end is floor(76.8) = 76 and pv is 0.296875.
    const auto end = static_cast<size_t>(std::floor((n < 0.5f ? n : 0.5f) * 256));
    const float pv = static_cast<float>(end) / 256;
    const float q = ReachBelow(p, pv) * dr;
    const float rv = ltm::Eval(globalCurveInputs.data(), out.globalCurve, kLtmGlobalPoints, pv);
    const float sv =
        q >= 0.984375f ? g1[63] : ltm::Eval(localCurveInputs.data(), g1, kLtmLocalPoints, q);
    for (size_t i = 0; i < end && i < kLtmGlobalPoints; i++) {
        const float x = ReachBelow(p, globalCurveInputs[i]);
        // G1 on the axis scaled by the dynamic range.
        float v;
        // Written as a negation so that a NaN also takes this branch.
        if (!(x > 0)) {
            v = g1[0];
        } else if (x >= 1 / dr) {
            // From here on `at` would reach 64 or more, past the last segment of g1.
            v = g1[64];
        } else {
            const float at = 64 * dr * x;
            // Rounding up and subtracting 1 keeps k within 0 to 63: at = 5 uses segment 4 at its
            // far end, which is g1[5].
            const int k = static_cast<int>(std::ceil(at)) - 1;
            v = g1[k] + (at - static_cast<float>(k)) * (g1[k + 1] - g1[k]);
        }
        // At pv the base curve is worth sv and the power curve rv, so this factor makes the
        // shadows meet the power curve there. A zero sv leaves the base curve unscaled.
        out.globalCurve[i] = sv == 0 ? v : v * (rv / sv);
    }
}
