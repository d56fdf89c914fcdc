/*
 * Turns one frame's statistics into local and global tone curves by weighing the contrast the
 * scene holds against the contrast a display can show. The constructor builds the display model;
 * each Process call then clears the per-frame members and runs the curve steps, which hand results
 * on mostly through member arrays, so their order matters. Cell luminance, the luma curve and the
 * contrast per bin come first, then the ramps and flare limits, then one frame-wide tone
 * allocation that serves as the weights for each grid cell's own. The block geometry of the grid
 * stands apart and depends on the image size alone.
 */
#include "camera/algorithms/tone/ltm/CLTMComputeLTM52.h"

#include <cmath>
#include <cstring>

#include "camera/algorithms/tone/ltm/ltm_curves.h"
#include "camera/common/math/constant_math.h"

namespace {

constexpr std::array<float, kLtmLocalPoints> LocalInputs() {
    std::array<float, kLtmLocalPoints> t{};
    for (size_t i = 0; i < t.size(); i++)
        t[i] = static_cast<float>(i) / 64.0f;
    return t;
}

// Each input is rounded to six decimals: 1 / 256 = 0.00390625 becomes 3906 millionths, so entry 1
// is 0.003906. The static_assert below pins this and the exact 1 at the end.
constexpr std::array<float, kLtmGlobalPoints> GlobalInputs() {
    std::array<float, kLtmGlobalPoints> t{};
    for (size_t i = 0; i < t.size(); i++)
        t[i] = static_cast<float>(
            static_cast<double>(constant_math::Round(static_cast<double>(i) / 256.0 * 1e6)) / 1e6);
    return t;
}

// Equal weights of 1 / 64, which make the sum in Init a mean over the adaptation levels.
constexpr std::array<float, kLtmLocalBins> Uniform() {
    std::array<float, kLtmLocalBins> t{};
    for (auto& v : t)
        v = 1.0f / 64.0f;
    return t;
}

// A ramp of `length` bins at 1, then its fraction, then 0.
void Ramp(float* out, float length) {
    // Clamped before the cast, because converting a negative float to size_t is undefined. A
    // length of 2.25 gives 1, 1, 0.25 and then zeros.
    length = length < 0 ? 0 : (length > 65 ? 65 : length);
    const auto whole = static_cast<size_t>(std::floor(length));
    for (size_t i = 0; i < kLtmLocalBins; i++)
        out[i] = i < whole ? 1.0f : (i == whole ? length - static_cast<float>(whole) : 0.0f);
}

float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The kernel [q, 1 - 2q, q] with q = 2^(-0.435 x - 1.3651).
void Kernel(float* k, float x) {
    // The three weights sum to 1, so smoothing leaves a flat run as it was. A larger x narrows the
    // kernel: x = 0 gives about 0.388, 0.224, 0.388 and x = 1 about 0.287, 0.426, 0.287.
    const float q = std::pow(2.0f, -0.435f * x - 1.3651f);
    k[0] = q;
    k[1] = 1 - 2 * q;
    k[2] = q;
}

// Abscissae of the highlight model, (k / 16)^2, and its two bases.
constexpr float kHighlightU[17] = {0,   10,  33,  58,  84,  111, 141, 183, 223,
                                   257, 287, 312, 334, 353, 369, 384, 396};
constexpr float kHighlightV[17] = {0,   101, 262, 366, 409,  408,  375,  315, 234,
                                   149, 69,  -4,  -70, -129, -182, -229, -270};

}  // namespace

// constinit fixes these tables at compile time, so code that runs during static initialisation can
// already read them.
constinit const std::array<float, kLtmLocalPoints> CLTMComputeLTM52::localCurveInputs =
    LocalInputs();
constinit const std::array<float, kLtmGlobalPoints> CLTMComputeLTM52::globalCurveInputs =
    GlobalInputs();
constinit const std::array<float, kLtmLocalBins> CLTMComputeLTM52::uniformLocalHistogram =
    Uniform();
static_assert(GlobalInputs()[1] == 0.003906f && GlobalInputs()[256] == 1.0f);

// Takes the lowest free slot; the start value 4 means that none has been found yet.
CLTMComputeLTM52::Scratch::Scratch(CLTMComputeLTM52& owner) : m_owner(owner), m_slot(4) {
    for (size_t i = 0; i < 4; i++) {
        if (!owner.scratchInUse[i]) {
            m_slot = i;
            break;
        }
    }
    // Four are enough for the deepest routine; a fifth would be a fault of this file.
    if (m_slot == 4)
        m_slot = 3;
    owner.scratchInUse[m_slot] = 1;
    m_curve = owner.scratch[m_slot];
    // Cleared on taking and not on release, so a new holder starts from zeros whatever the last
    // one left.
    std::memset(m_curve, 0, sizeof(owner.scratch[0]));
}

CLTMComputeLTM52::Scratch::~Scratch() {
    m_owner.scratchInUse[m_slot] = 0;
}

// Init comes first and is the only step here that fills the display model; neither Reset nor the
// per-frame clearing touches it.
CLTMComputeLTM52::CLTMComputeLTM52(const char*) {
    Init();
    initializePerFrameBuffers();
}

double CLTMComputeLTM52::Response(float a, float l) {
    const float e = std::fabs(l - a);
    float r;
    double k;
    if (l >= a) {
        r = e / (a + 0.39f);
        k = 8.22f;
    } else {
        r = 0.945f * e / (l + 0.39f + 0.055f * e);
        k = -7.07f;
    }
    return std::log10(1.0 + static_cast<double>(6.58f) * r) * k;
}

// Samples 65 display levels from 5 to 305 and averages the response to each over adaptation levels
// of the same range. The shape goes to displayCurve, normalised to run from 0 to 1, and its total
// contrast to displayScale; multiplying the two gives contrast units again.
void CLTMComputeLTM52::Init() {
    constexpr float kRange = 300;
    constexpr float kFloor = 5;
    const float step = kRange / 64;
    float d[kLtmLocalPoints];
    for (size_t j = 0; j < kLtmLocalPoints; j++) {
        float sum = 0;
        for (size_t i = 0; i < kLtmLocalBins; i++)
            sum += uniformLocalHistogram[i] *
                   static_cast<float>(Response(step * static_cast<float>(i + 1) + kFloor,
                                               step * static_cast<float>(j) + kFloor));
        d[j] = sum;
    }
    // Starts at 1 and clears d[0] only afterwards; from 0, the offset would be gone before the
    // other points were shifted.
    for (size_t j = 1; j < kLtmLocalPoints; j++)
        d[j] -= d[0];
    d[0] = 0;
    displayScale = d[64];
    for (size_t j = 0; j < kLtmLocalPoints; j++)
        displayCurve[j] = displayScale == 0 ? 0 : d[j] / displayScale;
    // Tabulates the inverse on the same i / 64 grid, so that allocation can go from a share of
    // contrast back to a level.
    for (size_t j = 0; j < kLtmLocalPoints; j++)
        displayInverse[j] = ltm::Inverse(localCurveInputs.data(), displayCurve, kLtmLocalPoints,
                                         localCurveInputs[j]);
}

// Marks every scratch slot as free, so no Scratch may be alive during this call: its slot would be
// handed out a second time.
void CLTMComputeLTM52::Reset() {
    initializePerFrameBuffers();
    std::memset(scratch, 0, sizeof(scratch));
    std::memset(scratchInUse, 0, sizeof(scratchInUse));
}

// Ratios and gains go back to 1, which leaves products and quotients unchanged. The cell luma is
// not cleared, since calculateLocalLuminance falls back on the last frame's value.
void CLTMComputeLTM52::initializePerFrameBuffers() {
    std::memset(inverseCopy, 0, sizeof(inverseCopy));
    std::memset(luma0Curve, 0, sizeof(luma0Curve));
    std::memset(sceneDiff, 0, sizeof(sceneDiff));
    std::memset(sceneDiffLinear, 0, sizeof(sceneDiffLinear));
    std::memset(highlightDiff, 0, sizeof(highlightDiff));
    std::memset(fullRamp, 0, sizeof(fullRamp));
    std::memset(flareRamp, 0, sizeof(flareRamp));
    std::memset(globalAlloc, 0, sizeof(globalAlloc));
    std::memset(sceneX, 0, sizeof(sceneX));
    std::memset(sceneY, 0, sizeof(sceneY));
    std::memset(smoothKernel, 0, sizeof(smoothKernel));
    meanDisplayLum = meanLuma = 0;
    ratioProduct = dynamicRange = expIndexHalf = lowLightWeight = 1;
    adaptLux = 100;
    toneParam = 0;
    gammaBoost = 1;
    // Indices 0, 4 and 8 are the diagonal, so this is the 3 x 3 identity.
    for (size_t i = 0; i < 9; i++)
        whitePointCcm[i] = i % 4 == 0 ? 1.0f : 0.0f;
}

void CLTMComputeLTM52::Process(const sLtmComputeInput& input, const sLtmComputeMeta& meta,
                               sLtmComputeOutput& output) {
    initializePerFrameBuffers();
    calculateSpatialLTC(input, meta, output);
    calculateSpatialCCM(input, meta, output);
    // The flag is ORed in, so bits set by the curve step stay.
    if (meta.flatAuxCurve) {
        for (float& v : output.auxCurve)
            v = 0.5f;
        output.validFlags |= kLtmAuxCurveValid;
    }
    output.exposureStamp = input.exposureStamp;
}

// Works in two passes: the first finds each cell's values and their peak-weighted means, the
// second pulls every cell towards those means and so needs them complete.
void CLTMComputeLTM52::calculateLocalLuminance(const sLtmComputeInput& input) {
    double weights = 0;
    double display = 0;
    double luma = 0;
    for (size_t i = 0; i < kLtmCells; i++) {
        const float peak = input.cellPeak[i];
        float ratio = 0;
        // A cell with a zero peak keeps its luma from the frame before and has weight 0 in the
        // means, but the second pass still blends it.
        if (peak != 0) {
            ratio = input.cellPeakLuma[i] / peak;
            localLuma[i] = input.cellPeakLuma[i];
        }
        // The larger of the cell's luma and its luma-to-peak ratio, the ratio held to at most 1. A
        // luma of 0.2 under a peak of 0.5 gives 0.4.
        const float x =
            localLuma[i] > (ratio < 1 ? ratio : 1) ? localLuma[i] : (ratio < 1 ? ratio : 1);
        localDisplayLum[i] =
            ltm::Eval(localCurveInputs.data(), displayCurve, kLtmLocalPoints, x) * displayScale;
        weights += peak;
        display += peak * localDisplayLum[i];
        luma += peak * localLuma[i];
    }
    // With no weight at all the means become 1, which avoids a division by zero.
    meanDisplayLum = weights <= 0 ? 1.0f : static_cast<float>(display / weights);
    meanLuma = weights <= 0 ? 1.0f : static_cast<float>(luma / weights);
    // The blended values are what the next frame finds for a cell without a peak. With a mean of
    // 0.5, a cell at 0.1 becomes 0.15 + 0.07 = 0.22.
    for (size_t i = 0; i < kLtmCells; i++) {
        localDisplayLum[i] = 0.3f * meanDisplayLum + 0.7f * localDisplayLum[i];
        localLuma[i] = 0.3f * meanLuma + 0.7f * localLuma[i];
    }
}

// Source and destination may be the same array or overlap. For a longer input, only the first
// kLtmLocalPoints values are handled, the size of the local buffer.
void CLTMComputeLTM52::smoothHistogramMiddle(const float* src, float* dst, size_t n, const float* k,
                                             int passes, bool weightedEdges) {
    n = n > kLtmLocalPoints ? kLtmLocalPoints : n;
    if (n == 0)
        return;
    if (dst != src)
        std::memmove(dst, src, n * sizeof(float));
    // Each pass writes here first; smoothing directly in dst would feed already smoothed left
    // neighbours into the next sum.
    float b[kLtmLocalPoints];
    for (int pass = 0; pass < passes; pass++) {
        for (size_t i = 1; i + 1 < n; i++)
            b[i] = k[0] * dst[i - 1] + k[1] * dst[i] + k[2] * dst[i + 1];
        // Weighted ends take the missing neighbour's share themselves, which with a symmetric
        // kernel keeps the histogram's total. The other mode holds both ends fixed, as a curve
        // from 0 to 1 needs.
        if (weightedEdges && n >= 2) {
            b[0] = dst[0] * (k[0] + k[1]) + dst[1] * k[2];
            b[n - 1] = dst[n - 1] * (k[1] + k[2]) + dst[n - 2] * k[0];
        } else {
            b[0] = dst[0];
            b[n - 1] = dst[n - 1];
        }
        std::memcpy(dst, b, n * sizeof(float));
    }
}

// Builds a curve from the populated bins, anchored at (0, 0) and (1, 1), and resamples it on the
// even grid. Uses work.x and work.y, so nothing that must last may be held there.
void CLTMComputeLTM52::calculateThumbnailLuma0(const sLtmComputeInput& input, const float* kernel,
                                               float* out) {
    float* x = work.x;
    float* y = work.y;
    size_t n = 0;
    x[n] = 0;
    y[n++] = 0;
    // Bin 0 is left out because its abscissa 0 already belongs to the first anchor. Empty bins are
    // skipped, which avoids dividing by their zero count and lets interpolation bridge the gap.
    for (size_t b = 1; b < kLtmLocalBins; b++) {
        if (input.lumaHist[b] > 0) {
            x[n] = static_cast<float>(b) / 64.0f;
            y[n++] = input.binLuma0[b] / (input.lumaHist[b] * 65535.0f);
        }
    }
    x[n] = 1;
    y[n++] = 1;
    for (size_t j = 0; j < kLtmLocalPoints; j++) {
        const float v = ltm::Eval(x, y, n, localCurveInputs[j]);
        // Held to the identity line, so the curve can darken a level but not lift it.
        out[j] = v < localCurveInputs[j] ? v : localCurveInputs[j];
    }
    smoothHistogramMiddle(out, out, kLtmLocalPoints, kernel, 6, false);
}

// Sums, over the populated bins, the response of an eye adapted to that bin to 17 scene levels,
// then reads off the contrast across each bin. Needs dynamicRange, ratioProduct and luma0Curve set
// beforehand.
void CLTMComputeLTM52::calculateSceneModel(float s, const sLtmComputeInput& input, bool modeOne,
                                           float g) {
    // Equals 3 * (1 + log2(dynamicRange) / 12): 3 for a range of 1, 4 for a range of 16. A wider
    // range thus places more of the 17 samples in the shadows.
    const float h = 3 * std::log(0x1p-12f / dynamicRange) / std::log(0x1p-12f);
    for (size_t k = 0; k < 17; k++) {
        const float t = static_cast<float>(k) / 16.0f;
        const float a = dynamicRange * std::pow(t, h);
        // The larger of two curves, so samples do not crowd too closely at black. The last one is
        // dynamicRange itself, which lets the axis reach beyond 1.
        sceneX[k] = a > t * t ? a : t * t;
    }
    float hist[kLtmLocalBins];
    if (modeOne) {
        float kernel[3];
        Kernel(kernel, std::sqrt(expIndexHalf));
        // Smooths a copy, as the input is const; the weighted ends keep the total.
        smoothHistogramMiddle(input.ratioLumaHist, hist, kLtmLocalBins, kernel, 4, true);
    } else {
        std::memcpy(hist, input.ratioLumaHist, sizeof(hist));
    }
    const float floor = 0.002f * s;
    for (size_t i = 0; i < kLtmLocalBins; i++) {
        // Written as a negation so that NaN is skipped along with zero and negative counts.
        if (!(hist[i] > 0))
            continue;
        const float adapt = static_cast<float>(i + 1) * s / 64.0f + floor;
        // Accumulates into sceneY, which must be zero on entry; a second call without
        // initializePerFrameBuffers would add to the first result.
        for (size_t k = 0; k < 17; k++)
            sceneY[k] += hist[i] * static_cast<float>(Response(adapt, sceneX[k] * s + floor));
    }
    const float boost = g > 1 ? g : 1;
    for (float& y : sceneY)
        y *= boost;
    const auto t = [&](float x) { return ltm::Eval(sceneX, sceneY, 17, x); };
    for (size_t j = 0; j < kLtmLocalBins; j++) {
        const float x0 = static_cast<float>(j) / 64.0f;
        const float x1 = static_cast<float>(j + 1) / 64.0f;
        sceneDiffLinear[j] = t(x1) - t(x0);
        // The result is max(d1, min(d2, 3 * d1)): the thumbnail's curve may raise a bin's contrast
        // up to threefold but not lower it. For d1 = 1, a d2 of 0.5 gives 1, 2 gives 2 and 5 gives
        // 3.
        const float d1 = t(x1 * ratioProduct) - t(x0 * ratioProduct);
        const float d2 =
            std::fabs(t(luma0Curve[j + 1] * ratioProduct) - t(luma0Curve[j] * ratioProduct));
        const float capped = d2 < 3 * d1 ? d2 : 3 * d1;
        sceneDiff[j] = d1 > capped ? d1 : capped;
    }
}

// Derives a second contrast estimate from two fixed bases weighted by s, then raises sceneDiff and
// fills highlightDiff where it exceeds the scene model. Must follow calculateSceneModel, and runs
// once per frame because it adds to sceneDiff in place.
void CLTMComputeLTM52::calculateHighlightSceneModel(float s, float gain, float mix, float rp,
                                                    float unclipped) {
    const float a1 = (178.4236f / (s + 12.1314f) + 184.3381f) / 1024.0f;
    const float a2 = (-285.5299f / (s + 10.5532f) + 3.1761f) / 1024.0f;
    float y[17];
    float x[17];
    for (size_t k = 0; k < 17; k++) {
        y[k] = a1 * kHighlightU[k] + a2 * kHighlightV[k];
        const float t = static_cast<float>(k) / 16.0f;
        x[k] = t * t;
    }
    float g[kLtmLocalPoints];
    for (size_t j = 0; j < kLtmLocalPoints; j++) {
        // The model covers v up to 1, which the last point reaches at rp = 8. Beyond that a
        // fourth-root law carries on from y[16] and meets the model at v = 1.
        const float v = static_cast<float>(j) / 64.0f * rp * 0.125f;
        if (v > 1)
            g[j] = std::pow(v, 0.25f) * y[16];
        else if (!(v > 0))
            g[j] = y[0];
        else
            g[j] = ltm::Eval(x, y, 17, v);
    }
    if (rp < 1) {
        // Linear interpolation at x = 0.125, between 25 / 256 and 36 / 256: (32 - 25) / 11 =
        // 0.636. That is where the last point falls when rp is 1.
        const float ym = y[5] + (y[6] - y[5]) * 0.6363636f;
        for (size_t j = 1; j < kLtmLocalPoints; j++) {
            const float t = static_cast<float>(j) / 64.0f;
            // Fades towards ym with rising level: halfway, g keeps 0.75 of itself and gains 0.125
            // of ym; at the end only ym is left.
            g[j] = (1 - t * t) * g[j] + t * t * t * ym;
        }
    }
    float h[kLtmLocalBins];
    for (size_t j = 0; j < kLtmLocalBins; j++)
        h[j] = g[j + 1] - g[j];
    if (rp > 8) {
        // The bin at which v passes 1, and from which a power law replaces the increments. rp = 16
        // gives bin 32, so the upper half is the tail.
        const float fromTail = std::floor(8 / rp * 64);
        const size_t tail = fromTail > 0 ? static_cast<size_t>(fromTail) : 0;
        if (tail < kLtmLocalBins) {
            for (size_t j = tail; j < kLtmLocalBins; j++) {
                const float f = static_cast<float>(j - tail + 1) / static_cast<float>(64 - tail);
                h[j] = 0.285f / std::pow((rp / 32 - 0.25f) * f + 0.25f, 1.25f);
            }
            // The tail continues the increment before it; from the first bin there is none.
            if (tail > 0 && h[tail] != 0) {
                const float join = h[tail - 1] / h[tail];
                for (size_t j = tail; j < kLtmLocalBins; j++)
                    h[j] *= join;
            }
        }
    }
    // The part of the excess that goes into sceneDiff: mix, held to 1, less the unclipped
    // fraction.
    const float share = (mix < 1 ? mix : 1) * (1 - unclipped);
    for (size_t j = 0; j < kLtmLocalBins; j++) {
        const float above = h[j] - sceneDiff[j] > 0 ? h[j] - sceneDiff[j] : 0;
        // highlightDiff must be taken before sceneDiff is raised. With h = 3, sceneDiff = 1, mix =
        // 0.5, gain = 1.1 and nothing unclipped, the excess is 2, highlightDiff becomes 2.1 and
        // sceneDiff 2.
        highlightDiff[j] = above * mix + sceneDiff[j] * gain;
        sceneDiff[j] += above * share;
    }
}

// Finds how far up the axis the darkest pixels reach. hist holds histograms of n bins end to end
// and channels picks four of them: three for the counts, the last for the percentile that limits
// the search.
CLTMComputeLTM52::sFlare CLTMComputeLTM52::calculateSceneFlare(const float* xAxis,
                                                               const float* hist, size_t n,
                                                               const size_t channels[4],
                                                               float threshold, float limit) {
    sFlare r{};
    // The 99th percentile of the fourth histogram, in bins.
    const float* h3 = hist + channels[3] * n;
    double total = 0;
    for (size_t i = 0; i < n; i++)
        total += h3[i];
    const double target = total * 99 / 100;
    double before = 0;
    double cumulative = 0;
    double p = 0;
    // Interpolates inside the bin where the count crosses the target. Counts of 50, 50, 0, 0 have
    // the target 99, crossed in the second bin at 1 + 49 / 50 = 1.98. An empty histogram stops at
    // once with 0.
    for (size_t i = 0; i <= n; i++) {
        if (cumulative >= target) {
            p = i == 0 ? 0
                       : static_cast<double>(i - 1) +
                             (cumulative - before == 0 ? 0
                                                       : (target - before) / (cumulative - before));
            break;
        }
        if (i == n) {
            p = static_cast<double>(n);
            break;
        }
        before = cumulative;
        cumulative += h3[i];
    }
    r.p99 = static_cast<float>(p / static_cast<double>(n));
    // The search length in bins, at least 1 for the limits used here: a percentile of 0.495 with
    // limit 16 gives 7.92, so 8. The cap of 84 fits the arrays of 85 below.
    const float k = std::round(std::fmin(limit, std::fmax(1.0f, std::round(r.p99 * limit))));
    const size_t count = static_cast<size_t>(k < 84 ? k : 84);
    // The first three histograms' cumulative counts, together, and their running sum.
    float s[85] = {};
    float t[85] = {};
    double running[3] = {};
    for (size_t i = 1; i <= count && i <= n; i++) {
        for (size_t c = 0; c < 3; c++)
            running[c] += hist[channels[c] * n + i - 1];
        s[i] = static_cast<float>(running[0] + running[1] + running[2]);
        t[i] = t[i - 1] + s[i];
    }
    // The axis position where a rising curve meets the threshold, held to the ends of the searched
    // part. Going from 0.01 to 0.05, a threshold of 0.02 lies a quarter of the way between the two
    // points.
    const auto reach = [&](const float* curve) {
        if (curve[0] >= threshold)
            return xAxis[0];
        if (curve[count] <= threshold)
            return xAxis[count];
        size_t i = 1;
        while (i < count && curve[i] < threshold)
            i++;
        const float span = curve[i] - curve[i - 1];
        return span == 0
                   ? xAxis[i]
                   : xAxis[i - 1] + (threshold - curve[i - 1]) / span * (xAxis[i] - xAxis[i - 1]);
    };
    const float x1 = reach(s);
    const float x2 = reach(t);
    // The running sum t is nowhere below s, so it meets the threshold no later and x2 / x1 stays
    // within 1. A broad dark foot gives a small ratio, a sudden rise one near 0.85.
    r.level = x1 > 0 ? 0.85f * (x2 / x1 < 1 ? x2 / x1 : 1) : 0;
    // Brings the flare to units of 1 / 64 of the range. With n = 256 the divisor is 4, so 8 bins
    // become 2 and a limit of 46.08 becomes 11.52.
    const float per = static_cast<float>(n / 64);
    const float flare = x2 * static_cast<float>(n) < limit ? x2 * static_cast<float>(n) : limit;
    r.flare = per == 0 ? flare : flare / per;
    return r;
}

// Gives identity curves and a plain transfer encoding for RGB. The spatial step returns right
// after it, so neither smoothing nor gain is applied.
void CLTMComputeLTM52::Neutral(const sLtmComputeMeta& meta, sLtmComputeOutput& out) {
    for (size_t i = 0; i < kLtmCells; i++)
        std::memcpy(out.localCurve[i], localCurveInputs.data(), sizeof(out.localCurve[i]));
    std::memcpy(out.meanLocalCurve, localCurveInputs.data(), sizeof(out.meanLocalCurve));
    std::memcpy(out.globalCurve, globalCurveInputs.data(), sizeof(out.globalCurve));
    for (size_t j = 0; j < kLtmGlobalPoints; j++)
        out.rgbToneCurve[j] =
            meta.hlg ? ltm::Hlg(globalCurveInputs[j]) : ltm::Bt709(globalCurveInputs[j]);
    out.ltmRatio = out.globalCurveGain = 1;
    out.validFlags |= kLtmLocalCurvesValid | kLtmGlobalCurveValid | kLtmRgbCurveValid;
}

// Runs the whole curve computation. Every later step reads members set by an earlier one, so a
// step can move only if all it reads is already written.
void CLTMComputeLTM52::calculateSpatialLTC(const sLtmComputeInput& in, const sLtmComputeMeta& meta,
                                           sLtmComputeOutput& out) {
    if (meta.neutral) {
        Neutral(meta, out);
        return;
    }
    const bool modeOne = meta.modeOne != 0;
    calculateLocalLuminance(in);
    ratioProduct = in.hdrRatio * in.aeBoost * in.ltmGain;
    // At least 1, so the divisions by it below are defined and the ramps cannot exceed their base
    // lengths.
    dynamicRange = ratioProduct > 1 ? ratioProduct : 1;
    expIndexHalf = lowLightWeight = gammaBoost = 1;
    adaptLux = in.sceneLux;
    if (modeOne) {
        expIndexHalf = in.exposureIndexHalf;
        // Equals 0.1 / exposureIndex, held to 1: an index of 1 gives 0.1, and 0.1 or less gives
        // the full weight.
        const float lw = 15 / (in.exposureIndex * 150);
        lowLightWeight = lw < 1 ? lw : 1;
        if (adaptLux < 150)
            adaptLux = (adaptLux + 150) * 0.5f;
        const float e = expIndexHalf > 1 ? expIndexHalf : 1;
        // Stays between 1 and 1.4 before the cap of 1.3. For expIndexHalf = 2 and lowLightWeight =
        // 0.25 it is 0.875 * 0.4 * 0.5 + 1 = 1.175.
        const float boost = (1 - 1 / (e * e * e)) * 0.4f * (1 - std::sqrt(lowLightWeight)) + 1;
        gammaBoost = boost < 1.3f ? boost : 1.3f;
    }
    adaptLux = adaptLux > 7 ? adaptLux : 7;
    Kernel(smoothKernel, ratioProduct);
    calculateThumbnailLuma0(in, smoothKernel, luma0Curve);
    const float lf = Clamp((adaptLux - 4) / 1019, 0, 1);

    // Flare, from the global histograms and, in dim scenes, from the thumbnail.
    static constexpr size_t kRgbY[4] = {0, 1, 2, 3};
    // The one histogram stands in for all three channels, so each of its counts enters the sums
    // three times.
    static constexpr size_t kLumaOnly[4] = {0, 0, 0, 0};
    const sFlare global = calculateSceneFlare(globalCurveInputs.data(), &in.globalHist[0][0],
                                              kLtmGlobalBins, kRgbY, 0.02f, 16);
    float f = global.flare < 16 ? global.flare : 16;
    float level = global.level;
    if (in.histWeight < 1) {
        const sFlare local = calculateSceneFlare(localCurveInputs.data(), in.ratioLumaHist,
                                                 kLtmLocalBins, kLumaOnly, 0.04f, 16);
        const float w = in.histWeight;
        // Moves from the larger of the two estimates at w = 0 to the global one at w = 1. With 2
        // global, 4 local and w = 0.5 the flare is 3.
        f = (f > local.flare ? f : local.flare) * (1 - w) + w * f;
        level = (level > local.level ? level : local.level) * (1 - w) + w * level;
    }
    if (modeOne) {
        const float floor = 1 - 1 / in.exposureIndexHalf;
        f = f > floor ? f : floor;
    }
    const float flareRatio = in.hdrRatio == 0 ? 32 : (f / in.hdrRatio < 32 ? f / in.hdrRatio : 32);

    const float s = adaptLux / 3.14f;
    calculateSceneModel(s, in, modeOne, in.ltmGain * in.aeBoost);

    // Runs from about 1.044 in dim scenes to 1.2 once lf reaches 1.
    const float gain = 0.20000005f * std::fmax(std::sqrt(0.048875857f), lf) + 1;
    float mix = (0.5f * lf + 1) / dynamicRange;
    float c;
    if (modeOne) {
        mix = mix * lowLightWeight +
              ((2 - lowLightWeight) * 0.5f + 1) / std::sqrt(dynamicRange) * (1 - lowLightWeight);
        c = 0.4f;
    } else {
        // lowLightWeight is 1 in this branch, so w is at most 0.2 and c at most 0.52, reached from
        // a range of 8 upwards.
        const float w =
            (dynamicRange * 0.125f < 1 ? dynamicRange * 0.125f : 1) * (1 - 0.8f * lowLightWeight);
        c = (1 - w) * 0.4f + w;
    }
    toneParam = 0.5f * lf + (1 - lf) * c;
    calculateHighlightSceneModel(s, gain, mix, ratioProduct, in.unclippedFraction);

    // The bins that keep full weight: a range of 4 leaves 16, and the flare ramp below then covers
    // 2.88.
    const float rampLength = 64 / dynamicRange;
    Ramp(fullRamp, rampLength < 64 ? rampLength : 64);
    const sFlare strong = calculateSceneFlare(globalCurveInputs.data(), &in.globalHist[0][0],
                                              kLtmGlobalBins, kRgbY, 0.15f, 46.08f);
    const float flareLevel = Clamp((strong.flare / 11.52f - 0.08f) * strong.level * 4, 0, 1);
    Ramp(flareRamp, 11.52f / dynamicRange);

    calculateGlobalLUTandModifySceneModels(in, dynamicRange, toneParam, flareLevel, modeOne, out);

    // The frame-wide allocation has to come first: globalAlloc takes the place of fullRamp as the
    // weights in each cell's call.
    allocateTone(nullptr, globalAlloc, in.lumaHist, fullRamp, flareRamp, sceneDiff, smoothKernel,
                 displayInverse, meanDisplayLum, meanLuma, toneParam, ratioProduct, flareLevel,
                 false);
    // The cells are allocated against highlightDiff and not sceneDiff, so the ramp is rescaled to
    // keep its product with the contrast the same. A bin with no highlight contrast gets 0 and no
    // division.
    for (size_t k = 0; k < kLtmLocalBins; k++) {
        flareRamp[k] = flareRamp[k] < globalAlloc[k] ? flareRamp[k] : globalAlloc[k];
        flareRamp[k] *= highlightDiff[k] == 0 ? 0 : sceneDiff[k] / highlightDiff[k];
    }
    std::memset(out.meanLocalCurve, 0, sizeof(out.meanLocalCurve));
    for (size_t i = 0; i < kLtmCells; i++) {
        allocateTone(out.localCurve[i], nullptr, in.localHist[i], globalAlloc, flareRamp,
                     highlightDiff, smoothKernel, displayInverse, localDisplayLum[i], localLuma[i],
                     toneParam, ratioProduct, flareLevel, true);
        for (size_t j = 0; j < kLtmLocalPoints; j++)
            out.meanLocalCurve[j] += out.localCurve[i][j];
    }
    // 1 / 48, the number of cells. The mean is taken before the grid smoothing, so it describes
    // the unsmoothed curves.
    for (float& v : out.meanLocalCurve)
        v *= 0.020833334f;
    out.validFlags |= kLtmLocalCurvesValid;
    CNeonAccelerate::levelSmooth(&out.localCurve[0][0], kLtmRows, kLtmColumns, kLtmLocalPoints,
                                 meta.smoothWeight, meta.smoothPasses);

    // The exponent leaves 0 and 1 in place and lifts what lies between. It has to precede the RGB
    // curve step and the division by the gain at the end.
    if (modeOne)
        for (float& v : out.globalCurve)
            v = std::pow(v, 1 / gammaBoost);
    generateRGBToneCurve(out, flareRatio, f, level, gammaBoost);
    if (meta.hlg)
        modifyGlobalCurvesForHLGEncoding(out);

    float globalGain;
    if (modeOne) {
        out.ltmRatio = in.hdrRatio * 0.25f;
        globalGain = 4;
    } else {
        // Ratio and gain multiply back to hdrRatio: 128 splits into 64 and 2, while up to 64 the
        // gain is 1. In the other branch the split is a quarter and 4.
        out.ltmRatio = in.hdrRatio < 64 ? in.hdrRatio : 64;
        globalGain = out.ltmRatio == 0 ? 1 : in.hdrRatio / out.ltmRatio;
    }
    out.globalCurveGain = globalGain;
    if (meta.noiseFloorOut) {
        const float n = std::pow(in.noiseGainLevel, 1.5f);
        out.noiseFloor = in.hdrRatio == 0 ? 0 : (n < 0.18f ? n : 0.18f) / in.hdrRatio;
    }
    // Divided last, so that the RGB and HLG steps work on the curve before the gain is taken out.
    for (float& v : out.globalCurve)
        v /= globalGain;
}

// Places an 8 x 6 grid in the middle of the image, with room for half a block more in each
// direction. For 4000 x 3000 the blocks are 464 x 456, the origin is (144, 132) and the grid ends
// at (3856, 2868).
sLtmBlockGeometry CLTMComputeLTM52::GetLTMBlockSize(uint32_t width, uint32_t height) {
    const auto block = [](uint32_t size, double cells) {
        // Rounds down to a multiple of 8: 4000 / 8.5 = 470.6 becomes 464. A width under 68 gives a
        // block of 0, which the divisions below must allow for.
        const double b = 8 * std::floor(static_cast<double>(size) / cells * 0.25 * 0.5);
        return static_cast<uint32_t>(b < 512 ? b : 512);
    };
    const uint32_t bw = block(width, 8.5);
    const uint32_t bh = block(height, 6.5);
    const uint32_t hx = bw / 2;
    const uint32_t hy = bh / 2;
    const auto half = [](double v) { return static_cast<int32_t>(constant_math::Round(v * 0.5)); };
    // What remains on each side of 8.5 by 6.5 blocks. Rounding the block down keeps this from
    // going negative.
    const int32_t mx = half(static_cast<double>(width) - 8.0 * bw - hx);
    const int32_t my = half(static_cast<double>(height) - 6.0 * bh - hy);
    const int32_t ox = half(static_cast<double>(width) - 8.0 * bw);
    const int32_t oy = half(static_cast<double>(height) - 6.0 * bh);
    sLtmBlockGeometry g{};
    g.blockWidth = bw;
    g.blockHeight = bh;
    // -(0.5 + o / b) in 16.16; a block of nothing has no phase.
    const auto phase = [](int32_t o, uint32_t b) {
        // 0xFFFF8000 is -0.5 in two's complement 16.16, and the unsigned subtraction wraps to the
        // negative sum. Widening to 64 bits keeps the shift from losing high bits.
        return b == 0 ? 0u
                      : 0xFFFF8000u - static_cast<uint32_t>((static_cast<uint64_t>(o) << 16) / b);
    };
    g.phaseX = phase(ox, bw);
    g.phaseY = phase(oy, bh);
    g.originX = g.originX2 = static_cast<uint16_t>(ox);
    g.originY = g.originY2 = static_cast<uint16_t>(oy);
    g.endX = g.endX2 = static_cast<uint16_t>(ox + 8 * static_cast<int32_t>(bw));
    g.endY = g.endY2 = static_cast<uint16_t>(oy + 6 * static_cast<int32_t>(bh));
    g.gridWidth = g.gridWidth2 = static_cast<uint16_t>(8 * bw);
    g.gridHeight = g.gridHeight2 = static_cast<uint16_t>(6 * bh);
    g.columns = kLtmColumns;
    g.rows = kLtmRows;
    // A thumbnail cell is a quarter of a block, exact because blocks are multiples of 8, so a grid
    // with blocks has 32 x 24 of them.
    g.thumbColumns = static_cast<uint16_t>(bw / 4 == 0 ? 0 : 8 * bw / (bw / 4));
    g.thumbRows = static_cast<uint16_t>(bh / 4 == 0 ? 0 : 6 * bh / (bh / 4));
    g.thumbCellWidth = bw / 4;
    g.thumbCellHeight = bh / 4;
    g.marginX = static_cast<uint16_t>(mx);
    g.marginY = static_cast<uint16_t>(my);
    g.paddedEndX = static_cast<uint16_t>(8 * bw + hx + static_cast<uint32_t>(mx));
    g.paddedEndY = static_cast<uint16_t>(6 * bh + hy + static_cast<uint32_t>(my));
    g.paddedWidth = static_cast<uint16_t>(8 * bw + hx);
    g.paddedHeight = static_cast<uint16_t>(6 * bh + hy);
    g.wideBlockWidth = static_cast<uint16_t>(bw + hx);
    g.wideBlockHeight = static_cast<uint16_t>(bh + hy);
    g.blockWidth2 = static_cast<uint16_t>(bw);
    g.blockHeight2 = static_cast<uint16_t>(bh);
    const uint32_t n =
        static_cast<uint32_t>(static_cast<uint16_t>(bw + hx)) * static_cast<uint16_t>(bh + hy);
    uint8_t shift = 0;
    // Picks the shift that brings the area of a block widened by half below 2^17. Blocks of 464 x
    // 456 widen to 696 x 684 = 476064, which needs a shift of 2 and leaves 119016.
    if (n >= 0x20000) {
        shift = 1;
        while ((n >> (shift - 1)) >= (1u << 18))
            shift++;
    }
    g.areaShift = shift;
    return g;
}
