#include "sensorhub/motion/ActivityFeatures.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kBin100 = 100.0f / 256;  // Hz per bin of a 100 Hz window
constexpr float kPi = 3.14159265358979f;

// The axis with the largest and the smallest sum; ties go to the later axis.
void extremes(const float sums[3], int* largest, int* smallest) {
    *largest = *smallest = 0;
    for (int a = 1; a < 3; ++a) {
        if (sums[a] >= sums[*largest])
            *largest = a;
        if (sums[a] <= sums[*smallest])
            *smallest = a;
    }
}

float band_sum(const float* s, uint32_t a, uint32_t b) {
    float total = 0;
    for (uint32_t i = a; i <= b; ++i)
        total += s[i];
    return total;
}

// Mean and population standard deviation of s[a, b).
void moments(const float* s, uint32_t a, uint32_t b, float* mean, float* deviation) {
    float total = 0;
    for (uint32_t i = a; i < b; ++i)
        total += s[i];
    const float m = total / static_cast<float>(b - a);
    float v = 0;
    for (uint32_t i = a; i < b; ++i)
        v += (s[i] - m) * (s[i] - m);
    *mean = m;
    *deviation = std::sqrt(v / static_cast<float>(b - a));
}

float population_deviation(const float* v, uint32_t n) {
    float m = 0;
    for (uint32_t i = 0; i < n; ++i)
        m += v[i];
    m /= static_cast<float>(n);
    float s = 0;
    for (uint32_t i = 0; i < n; ++i)
        s += (v[i] - m) * (v[i] - m);
    return std::sqrt(s / static_cast<float>(n));
}

// The bands of a 100 Hz window and the prominence of its peaks, segment by segment.
struct SegmentTracker {
    const float* spectrum;
    QVSpectralSegment band1, band2, last, previous;
    QVPeakList peaks;
    float prominenceSum = 0;
    int32_t prominenceCount = 0;

    void offer(const QVSpectralSegment& n) {
        if (n.kind == QVSpectralSegment::kRun &&
            (n.length() >= band1.length() || n.length() >= 5)) {
            band2 = band1;
            band1 = n;
        }
        if (last.kind == QVSpectralSegment::kRun)
            measurePeaks(n);
        previous = last;
        last = n;
    }

    void measurePeaks(const QVSpectralSegment& n) {
        float base;
        if (last.length() >= 4)
            base = last.amplitude;
        else if (n.kind == QVSpectralSegment::kNone)
            base = previous.amplitude;
        else if (previous.amplitude < 0)
            base = n.amplitude;
        else {
            const float level = n.length() > 3 ? (spectrum[n.start] + spectrum[n.start + 1] +
                                                  spectrum[n.start + 2] + spectrum[n.start + 3]) /
                                                     4
                                               : n.amplitude;
            base = (previous.amplitude + level) / 2;
        }
        const float from = last.startFrequency - 0.1953125f;
        const float to = last.startFrequency + last.width + 0.1953125f;
        for (const QVSpectralPeak& p : peaks.peaks) {
            if (p.magnitude <= 0 || p.frequency < from || p.frequency >= to)
                continue;
            const float r = std::max((p.magnitude - base) / p.magnitude, 0.0f);
            if (r > 0.6f) {
                prominenceSum += r;
                ++prominenceCount;
            }
        }
    }

    // Closes the run [a, b] before the next above-threshold bin c.
    void close(uint32_t a, uint32_t b, uint32_t c) {
        offer(QV_segment(QVSpectralSegment::kRun, a, b, spectrum));
        if (b + 1 < c)
            offer(QV_segment(QVSpectralSegment::kGap, b + 1, c, spectrum));
    }
};

}  // namespace

QVSpectralSegment QV_segment(uint32_t kind, uint32_t start, uint32_t end, const float* s) {
    QVSpectralSegment g;
    g.kind = kind;
    g.start = start;
    g.end = end;
    g.amplitude =
        start == end ? s[start] : band_sum(s, start, end - 1) / static_cast<float>(end - start);
    g.startFrequency = static_cast<float>(start) * kBin100;
    g.width = static_cast<float>(end - start) * kBin100;
    g.centre = g.startFrequency + g.width / 2;
    return g;
}

void QVActivityFeatures::computeFeatures(const QVSpectralWindow& window, const float* x,
                                         const float* y, const float* z, const float* sum) {
    if (window.rate == 100)
        window100(window.time, sum);
    else if (window.rate == 50)
        window50(window, x, y, z, sum);
}

void QVActivityFeatures::window100(uint64_t time, const float* sum) {
    // Two consecutive windows (within about 10.24 s) are summed; a lone window counts twice.
    float b[128];
    const bool recent = lastTime && time >= lastTime && (time - lastTime) / 16384 <= 624;
    for (int k = 0; k < 128; ++k)
        b[k] = recent ? sum[k] + previousSum[k] : 2 * sum[k];

    SegmentTracker t{b, {}, {}, {}, {}, QV_pick_peaks(b, 100, 8.0f, 50.0f, 0.05f, 0)};
    float peakSum = 0;
    for (const QVSpectralPeak& p : t.peaks.peaks)
        peakSum += p.magnitude;
    t.offer(QVSpectralSegment{});

    constexpr uint32_t kLo = 6, kHi = 127;  // 2 Hz to 50 Hz
    float m, s;
    moments(b, kLo, kHi, &m, &s);
    const float gapBins = 1.5f / kBin100;
    bool open = false;
    uint32_t start = 0, lastAbove = 0;
    for (uint32_t k = kLo; k <= kHi; ++k) {
        if (b[k] > m + s) {
            if (!open) {
                open = true;
                start = lastAbove = k;
            } else if (static_cast<float>(k - lastAbove) >= gapBins) {
                t.close(start, lastAbove, k);
                start = lastAbove = k;
            } else {
                lastAbove = k;
            }
        }
        if (k == kHi && open)
            t.close(start, lastAbove, kHi);
    }

    t.offer(QVSpectralSegment{});
    const uint32_t l = std::min<uint32_t>(std::max(t.band1.length(), t.band2.length()), 5);
    if (l < 1 || t.band1.length() < l)
        t.band1 = QVSpectralSegment{};
    if (l < 1 || t.band2.length() < l)
        t.band2 = QVSpectralSegment{};

    features[4] = peakSum;
    features[6] = t.band1.centre;
    features[7] = t.band2.centre;
    features[8] = t.band1.amplitude;
    features[9] = t.band2.amplitude;
    features[10] = t.band1.width;
    features[11] = t.band2.width;
    features[13] = t.prominenceCount ? t.prominenceSum / static_cast<float>(t.prominenceCount) : 0;
    lastTime = time;
    std::copy(sum, sum + 128, previousSum);
}

void QVActivityFeatures::window50(const QVSpectralWindow& w, const float* x, const float* y,
                                  const float* z, const float* sum) {
    const float* axes[3] = {x, y, z};
    float high[3], low[3];
    for (int a = 0; a < 3; ++a) {
        high[a] = band_sum(axes[a], 36, 127);
        low[a] = band_sum(axes[a], 3, 25);  // 0.5 Hz to 5 Hz at 50/256 Hz per bin
    }
    int largest, smallest;
    extremes(high, &largest, &smallest);
    features[0] = high[largest];
    float difference = 0;
    for (uint32_t i = 36; i <= 126; ++i)
        difference += axes[largest][i] - axes[smallest][i];
    features[1] = difference;
    extremes(low, &largest, &smallest);
    features[2] = low[largest];

    const uint32_t n = w.x->ring.count;
    float g[256], tilt[256], azimuth[256];
    float meanG = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const float sx = w.x->ring.at(i), sy = w.y->ring.at(i), sz = w.z->ring.at(i);
        g[i] = std::sqrt(sx * sx + sy * sy + sz * sz) / 8;
        meanG += g[i];
        tilt[i] = std::atan2(std::sqrt(sx * sx + sy * sy), -sz);
        azimuth[i] = std::atan2(sy, sx);
    }
    float deviation = 0;
    if (n) {
        meanG /= static_cast<float>(n);
        for (uint32_t i = 0; i < n; ++i)
            deviation += std::fabs(g[i] - meanG);
    }
    features[3] = deviation;

    // A flat spectrum has no strong bins: its strength counts as 0.
    float m, s;
    moments(sum, 3, 128, &m, &s);
    float strong = 0;
    uint32_t strongCount = 0;
    for (uint32_t i = 3; i < 128; ++i)
        if (sum[i] > m + s) {
            strong += sum[i];
            ++strongCount;
        }
    features[5] = strongCount && m > 0 ? strong / static_cast<float>(strongCount) / m : 0;

    features[12] =
        n ? (population_deviation(tilt, n) + population_deviation(azimuth, n)) * 180 / kPi : 0;

    const QVPeakList peaks = QV_pick_peaks(sum, 50, 0.5f, 7.0f, 0.125f, 0);
    std::fill(features + 14, features + kCount, 0.0f);
    int pairs = 0;
    for (const QVSpectralPeak& p : peaks.peaks) {
        if (p.magnitude <= 0 || !(p.quality > 0.3f) || pairs == 5)
            continue;
        features[15 + 2 * pairs] = p.quality;
        features[16 + 2 * pairs] = p.magnitude;
        features[14] += p.magnitude;
        ++pairs;
    }
    ready = 1;
}

void QVLowBandEnergy::computeFeatures(const QVSpectralWindow& window, const float* x,
                                      const float* y, const float* z, const float*) {
    if (window.rate != 100)
        return;
    float e = 0;
    for (int k = 2; k <= 21; ++k)
        e += x[k] * x[k] + y[k] * y[k] + z[k] * z[k];
    energy = e;
}

namespace {

QVVector4 newest(const QVVectorStats<8>& r, uint32_t back) {
    return r.ring.at(r.ring.count - 1 - back);
}

template <uint32_t N>
void empty(QVVectorStats<N>& stats) {
    stats.ring.clear();
    stats.dirty = 1;
}

bool trend(float x, float y, float z, float tau) {
    const float a = y - x, b = z - y;
    return std::fabs(a) >= tau / 2 && std::fabs(b) >= tau / 2 && (a > 0) == (b > 0);
}

}  // namespace

void QVPaceTracker::update(int32_t steps, float duration, float distance) {
    if (distance < 0.04f) {
        if (++smallCount >= 3)
            reset();
        return;
    }
    smallCount = 0;
    if (state == kIdle)
        state = kLearning;
    if (pending >= 4) {
        reset();
        return;
    }
    const float p = duration / distance;
    if (p > 1.31f)
        return;
    const float tau = state == kLearned ? 0.1f * pace : 0.1f;
    const float mu = recent.mean()[3];
    const float sigma = recent.ring.count >= 4 ? std::sqrt(recent.variance()[3]) : tau;
    const QVVector4 record{{duration, static_cast<float>(steps), distance, p}};
    recent.push(record);

    const uint32_t c = recent.ring.count;
    if (c == 1) {
        ++pending;
        return;
    }
    if (c == 2) {
        if (std::fabs(newest(recent, 1).v[3] - p) < tau)
            accept();
        return;
    }
    const float a = newest(recent, 2).v[3], b = newest(recent, 1).v[3], p3 = p;
    const float oldest = recent.ring.at(0).v[3];
    const int32_t k = pending;
    if (k >= 1) {
        if (sigma < tau / 4 && std::fabs(p - mu) < tau / 4) {
            accept();
            return;
        }
        if (trend(a, b, p3, tau)) {
            if (k == 1) {
                pending = 2;
                return;
            }
            if (trend(oldest, b, p3, tau) && !trend(a, pace, p3, tau)) {
                restart(record);
                return;
            }
        }
        if (std::fabs(p3 - pace) < tau || (k == 1 && std::fabs(p3 - a) < tau)) {
            pending = 0;
            accept();
            return;
        }
    }
    if (std::fabs(p3 - b) < tau) {
        if (k == 0) {
            accept();
            return;
        }
        if (k == 1) {
            pending = 2;
            return;
        }
        const bool together =
            std::fabs(a - b) < tau && std::fabs(b - p3) < tau && std::fabs(a - p3) < tau;
        if (trend(oldest, a, b, tau) || together || state == kLearning) {
            restart(record);
            return;
        }
    }
    pending = k + 1;
    if (k >= 3)
        reset();
}

void QVPaceTracker::accept() {
    const uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(pending) + 1, recent.ring.count);
    for (uint32_t i = recent.ring.count - take; i < recent.ring.count; ++i)
        history.push(recent.ring.at(i));
    if (history.ring.count) {
        const float* m = history.mean();
        if (m[0] > 0.04f && m[1] > 0.04f && m[2] > 0.04f) {
            pace = m[0] / m[2];
            cadence = m[1] / m[0];
        } else {
            pace = cadence = 0;
        }
    }
    state = kLearned;
    pending = 0;
}

void QVPaceTracker::restart(const QVVector4& record) {
    reset();
    recent.push(record);
    accept();
}

void QVPaceTracker::reset() {
    if (state != kIdle) {
        pending = 0;
        empty(history);
        state = kIdle;
        forgetCountdown = 2;
        empty(recent);
        return;
    }
    if (forgetCountdown-- < 2)
        pace = cadence = 0;
}

void QVServiceClassifierOutput::send(const uint8_t* record) {
    uint8_t copy[kSize];
    std::memcpy(copy, record, kSize);
    const uint64_t now = SNX_get_current_timestamp();
    std::memcpy(copy + 9, &now, 8);
    if (*holder_)
        QV_service_notify(*holder_, copy, kSize, 1, now);
}
