/*
 * Thins the 100 Hz window to 50 Hz, computes Hamming-weighted spectra, and turns spectra into
 * graded peaks and a gait band. QVSpectralPeaks and QVGaitBands are list sinks that receive the
 * spectra through computeFeatures: the first runs QV_pick_peaks on three axes and the sum, the
 * second runs QV_gait_bands. Both keep their results in a public member for the step detector. The
 * gait bands in turn read the cadence and axis means that the detector wrote back, so the two form
 * a loop across windows.
 */
#include "sensorhub/motion/SpectralFeatures.h"

#include <algorithm>
#include <cmath>

QVFeatureSink* gQVFeatureSinks = nullptr;

void QV_link_feature_sink(QVFeatureSink* sink) {
    // Linking a sink again would make the list circular (the head would become its own next), and
    // a walk over it would not end.
    if (sink->linked)
        return;
    sink->next = gQVFeatureSinks;
    sink->linked = true;
    gQVFeatureSinks = sink;
}

// Apart from the centre, the taps at even distances are 0. A constant input passes with a gain of
// 0.5 + 2 × 0.249744, about 0.9995, so gravity keeps nearly its full value.
const float kQVDecimationTaps[21] = {0.5f, 0.31654f,  0, -0.10088f,  0, 0.05526f,  0, -0.034322f,
                                     0,    0.022012f, 0, -0.013983f, 0, 0.008552f, 0, -0.004892f,
                                     0,    0.002508f, 0, -0.001051f, 0};

void QV_decimate(QVAxisWindow* const source[3], QVAxisWindow* const out[3], uint32_t n) {
    const uint32_t count = source[0]->ring.count;
    const uint32_t first = count >= 2 * n ? count - 2 * n : 0;
    for (uint32_t i = first; i < count; ++i) {
        if (i % 2)
            continue;
        for (int axis = 0; axis < 3; ++axis) {
            const QVRing<float, 256>& r = source[axis]->ring;
            float y = r.at(i);
            // The centre lies 20 samples back, so the taps span i − 40 … i and need nothing newer
            // than i.
            if (i >= 40) {
                const uint32_t c = i - 20;
                y = kQVDecimationTaps[0] * r.at(c);
                for (uint32_t m = 1; m <= 20; ++m)
                    y += kQVDecimationTaps[m] * (r.at(c - m) + r.at(c + m));
            }
            out[axis]->push(y);
        }
    }
}

void QV_windowed_spectrum(const QVAxisWindow& window, float out[128]) {
    // The copy puts the oldest sample at element 0, so that weight n meets sample n, and it leaves
    // the window's own samples unweighted.
    QVRing<float, 256> copy;
    for (uint32_t i = 0; i < window.ring.count; ++i)
        copy.elements[i] = window.ring.at(i);
    copy.count = static_cast<uint16_t>(window.ring.count);
    constexpr float kPi = 3.14159265358979f;
    for (int n = 0; n < 128; ++n) {
        const float w = 0.54f - 0.46f * std::cos(2 * kPi * static_cast<float>(n) / 255);
        copy.elements[n] *= w;
        copy.elements[255 - n] *= w;
    }
    QV_amplitude_spectrum(out, copy);
}

float QV_valley_search(uint32_t* first, uint32_t* end, int d, const float* s, uint32_t b,
                       int32_t rate) {
    uint32_t k = 1;
    if (rate == 50)
        k = 3;
    else if (rate == 25)
        k = 4;
    else if (rate != 100)
        QV_log(QV_FMT("Unexpected data rate!"));
    // The walk may not leave the 128 bins: to the right it stops at bin 127.
    int64_t n = std::min<int64_t>(b, 6);
    if (d > 0)
        n = std::min<int64_t>(n, 127 - static_cast<int64_t>(b));
    if (b < 1 || b > 127 || (d > 0 && b == 127))
        return 0;
    const auto at = [&](int64_t offset) { return s[static_cast<int64_t>(b) + offset * d]; };
    float drop = at(0) - at(1);
    for (int64_t j = 0; j + 1 < n; ++j) {
        const float e = at(j + 1) - at(j + 2);
        drop = std::max(drop, e);
        // A step stops being steep once it falls by less than a tenth of the largest drop so far.
        // At 50 Hz, drops of 5, 3 and 0.4 give 0.4 < 0.5 at j = 1, so first becomes 2.
        if (*first == 0 && (j == static_cast<int64_t>(k) - 1 || e < 0.1f * drop))
            *first = static_cast<uint32_t>(j + 1);
        if (j == n - 2 || e < 0) {
            *end = static_cast<uint32_t>(j + 1);
            if (*first == 0)
                *first = static_cast<uint32_t>(j + 1);
            break;
        }
    }
    return drop;
}

namespace {

int peak_stronger(const void* best, const void* candidate) {
    return static_cast<const QVSpectralPeak*>(candidate)->magnitude >
           static_cast<const QVSpectralPeak*>(best)->magnitude;
}

// Mean of bins a … a + 3 that lie within the spectrum.
float mean4(const float* s, int64_t a) {
    float total = 0;
    int count = 0;
    for (int64_t i = std::max<int64_t>(a, 0); i <= a + 3 && i <= 127; ++i, ++count)
        total += s[i];
    return count ? total / static_cast<float>(count) : 0;
}

}  // namespace

QVPeakList QV_pick_peaks(const float* s, int32_t rate, float fmin, float fmax, float floor,
                         float minimumQuality) {
    const float res = static_cast<float>(rate) / 256;
    const auto lo = static_cast<uint32_t>(std::min(fmin / res, 127.0f) + 0.5f);
    const auto hi = static_cast<uint32_t>(std::min(fmax / res, 127.0f));
    // Starting at bin 2 and stopping before 126 keeps the reads of s[i − 2] and s[i + 1] below
    // inside the spectrum.
    uint32_t i = (hi > 1 && lo < 2) ? 2 : std::max<uint32_t>(lo, 2);
    const uint32_t stop = std::min<uint32_t>(hi, 126);

    QVSpectralPeak candidates[20];
    uint32_t count = 0;
    for (; i < stop && count < 20; ++i) {
        const float v = s[i];
        if (!(v > 0 && v >= s[i - 1] && s[i + 1] <= v && s[i - 2] <= 1.2f * v))
            continue;
        const float f = static_cast<float>(i) * res;
        // A maximum one or two bins after the last candidate belongs to the same peak and replaces
        // it only by a clear margin: after 1.0, a 1.05 is dropped (0.9 × 1.05 = 0.945) but a 1.2
        // takes over (1.08).
        if (count && f - candidates[count - 1].frequency < 2.5f * res) {
            if (candidates[count - 1].magnitude < 0.9f * v)
                candidates[count - 1] = {f, v, 0};
            continue;
        }
        candidates[count++] = {f, v, 0};
    }
    QV_sort(candidates, sizeof candidates[0], count, peak_stronger);

    QVPeakList list{};
    uint32_t kept = 0;
    // Six candidates are graded, not six accepted: a rejected one is not made up for by the
    // seventh.
    for (uint32_t p = 0; p < std::min<uint32_t>(count, 6); ++p) {
        const float m = candidates[p].magnitude;
        const auto b = static_cast<uint32_t>(candidates[p].frequency / res);
        uint32_t l = 0, r = 0, unused = 0;
        QV_valley_search(&l, &unused, -1, s, b, rate);
        unused = 0;
        QV_valley_search(&r, &unused, +1, s, b, rate);
        float level = floor;
        if (floor < 0) {
            level = rate == 100 ? 0.05f : 0.25f;
            // From bin 23 on (23 × 0.3921 = 9.02) the floor follows the surroundings instead: the
            // average over four bins from each valley outward, but at least 0.01.
            if (static_cast<float>(b) * 0.3921f > 9)
                level = std::max(0.5f * mean4(s, static_cast<int64_t>(b) - l - 3) +
                                     0.5f * mean4(s, static_cast<int64_t>(b) + r),
                                 0.01f);
        }
        // Quality is the share of the peak that stands above the mean of its two valleys, neither
        // counted lower than the floor. For m = 0.16, empty valleys and a floor of 0.08 it is
        // (0.16 − 0.08) / 0.16 = 0.5. A peak below the floor comes out negative.
        const float q = (m - (std::max(level, s[b - l]) + std::max(level, s[b + r])) / 2) / m;
        if (q >= minimumQuality)
            list.peaks[kept++] = {candidates[p].frequency, m, q};
    }
    return list;
}

void QVSpectralPeaks::computeFeatures(const QVSpectralWindow& window, const float* x,
                                      const float* y, const float* z, const float* sum) {
    QVPeakSet* set = nullptr;
    if (window.rate == 100)
        set = &record.set100;
    else if (window.rate == 50)
        set = &record.set50;
    else if (window.rate == 25)
        set = &record.set25;
    else {
        QV_log(QV_FMT("Unexpected data rate!"));
        return;
    }
    if (window.samples < 256)
        *set = QVPeakSet{};
    const float* spectra[4] = {x, y, z, sum};
    for (int a = 0; a < 4; ++a)
        set->axes[a] = QV_pick_peaks(spectra[a], window.rate, record.lowestFrequency,
                                     record.highestFrequency, a == 3 ? 0.12f : 0.08f, 0.42f);
    if (window.rate != 50)
        return;
    constexpr uint32_t kLow = 15, kHigh = 46;  // 3 Hz and 9 Hz at 25/127 Hz per bin
    record.lowBand = record.highBand = 0;
    for (uint32_t i = 2; i <= kLow; ++i)
        record.lowBand += std::sqrt(sum[i]) * 0.25f;
    for (uint32_t i = kLow + 1; i < kHigh; ++i)
        record.highBand += std::sqrt(sum[i]) * 0.25f;
}

namespace {

float band_energy(const float* s, uint32_t a, uint32_t b) {
    float e = 0;
    for (uint32_t i = a; i <= b && i < 128; ++i)
        e += s[i] * 0.015625f;
    return e;
}

// One regime's weights, each row in the order constant, f1, f2, r. c feeds the two-way score; w0
// and w1 feed classes 0 and 1 of the three-way score, whose class 2 has the fixed weight 1. t
// holds the least score for class 0, the least for class 1, and the two-way limit.
struct GaitTables {
    float c[4];
    float w0[4];
    float w1[4];
    float t[3];
};
constexpr GaitTables kGaitLow = {{-11.162046f, -0.253574f, 0.397392f, 0.278271f},
                                 {-9.175012f, 0.26841f, -0.031324f, 2.143932f},
                                 {9.175012f, -0.26841f, 0.031324f, -2.143932f},
                                 {0.5f, 0.7f, 0.5f}};
constexpr GaitTables kGaitHigh = {{15.28358f, -1.497652f, -0.16144f, 2.158349f},
                                  {-20.54933f, 0.092999f, 0.303701f, 5.906402f},
                                  {20.54933f, -0.092999f, -0.303701f, -5.906402f},
                                  {0.8f, 0.6f, 0.5f}};

// exp of the linear model, its argument held where f32 neither overflows nor loses the ratio.
float linear_exp(const float w[4], float f1, float f2, float r) {
    return std::exp(std::clamp(w[0] + w[1] * f1 + w[2] * f2 + w[3] * r, -80.0f, 80.0f));
}

}  // namespace

void QV_gait_bands(QVGaitBandState& g, const float* x, const float* y, const float* sum) {
    const float total = band_energy(sum, 1, 127);
    // The cadence comes from the step detector's earlier calls, so a quick walker stays in the
    // high regime even when this window is weak.
    const bool high = total > 1.9f || g.cadence > 2.35f;
    const uint32_t* ratioBand = high ? g.ranges[1] : g.ranges[0];
    const uint32_t* second = high ? g.ranges[1] : g.ranges[2];
    const GaitTables& t = high ? kGaitHigh : kGaitLow;
    g.regime = high ? 1 : 0;

    const float ey = band_energy(y, ratioBand[0], ratioBand[1]);
    const float r = ey != 0 ? band_energy(x, ratioBand[0], ratioBand[1]) / ey : 0;
    const float f1 =
        total != 0 ? band_energy(sum, g.ranges[0][0], g.ranges[0][1]) / total * 100 : 0;
    const float f2 = total != 0 ? band_energy(sum, second[0], second[1]) / total * 100 : 0;

    // Regime and scores are stored before a band is decided, so they are fresh on the early
    // returns below as well.
    const float ez = linear_exp(t.c, f1, f2, r);
    g.twoWay = ez / (ez + 1);
    const float s0 = linear_exp(t.w0, f1, f2, r);
    const float s1 = linear_exp(t.w1, f1, f2, r);
    g.threeWay[0] = s0 / (s0 + s1 + 1);
    g.threeWay[1] = s1 / (s0 + s1 + 1);
    g.threeWay[2] = 1 - g.threeWay[0] - g.threeWay[1];

    if (f1 < 10 && f2 < 20) {
        g.band = 3;
        return;
    }
    if (g.twoWay > t.t[2]) {
        g.band = 2;
        return;
    }
    uint32_t best = 0;
    for (uint32_t i = 1; i < 3; ++i)
        if (g.threeWay[i] >= g.threeWay[best])
            best = i;
    g.band = best;
    // Class 2 or a score under its threshold is no clear answer. The low regime then reports no
    // band; the high one does so only if gravity lies mainly along y, as with means of (0.1,
    // −0.95, 0.2) g, and otherwise falls back to band 0.
    if (best == 2 || g.threeWay[best] < t.t[best]) {
        if (!high)
            g.band = 3;
        else
            g.band = std::fabs(g.axisMean[1]) >= 0.8f &&
                             std::fabs(g.axisMean[0]) + std::fabs(g.axisMean[2]) <= 0.8f
                         ? 3
                         : 0;
    }
}

void QVGaitBands::computeFeatures(const QVSpectralWindow& window, const float* x, const float* y,
                                  const float*, const float* sum) {
    if (window.rate == 100)
        QV_gait_bands(state, x, y, sum);
}
