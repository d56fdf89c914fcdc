#include "camera/depth/engine/gms_fitting.h"

#include <cmath>
#include <utility>

#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace depth {

namespace {

constexpr size_t kMinLineMatches = 540;
constexpr size_t kLineKept = 270;  // the best 90 % of the samples
constexpr double kDxBias = -56;
// The thresholds are single-precision values compared in double precision.
constexpr double kGainLimit = static_cast<double>(0.03f);
constexpr double kGainDeadBand = static_cast<double>(0.0005f);
constexpr double kShiftDeadBand = static_cast<double>(0.3f);
constexpr double kOffsetShare = static_cast<double>(0.05f);
constexpr double kShiftLimit = 4.5;
constexpr double kOffsetStep = 4.5;

struct Line {
    double slope, meanY, meanDy;
};

Line FitDyAgainstY(const sGmsSample* s, size_t count) {
    double sumY = 0, sumDy = 0;
    for (size_t i = 0; i < count; ++i) {
        sumY += s[i].y;
        sumDy += s[i].dy;
    }
    const double meanY = sumY / count;
    const double meanDy = sumDy / count;
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < count; ++i) {
        sxy += (s[i].y - meanY) * (s[i].dy - meanDy);
        sxx += (s[i].y - meanY) * (s[i].y - meanY);
    }
    return {sxy / sxx, meanY, meanDy};
}

double Clamp(double v, double limit) {
    return std::fabs(v) > limit ? std::copysign(limit, v) : v;
}

}  // namespace

sGmsMatch DecodeGmsPoint(sCIspGMSPoint p) {
    const uint64_t w = p.word;
    return {static_cast<uint32_t>(w & 0xFFFF), static_cast<uint32_t>((w >> 16) & 0xFFF),
            static_cast<uint32_t>((w >> 28) & 0x3FFF), static_cast<uint32_t>((w >> 42) & 0x3FFF)};
}

double GmsDy(uint32_t v) {
    const double code = v < 4096 ? static_cast<double>(v) : static_cast<double>(v) - 8192;
    return code / 32 - 0.5;
}

uint32_t GmsSortKey(double key) {
    return platform::SaturateCast<uint32_t>(key * 1000000);
}

void GMSRadixSort(size_t lo, size_t hi, sGmsSample* items, double* keys, uint32_t bit) {
    if (hi <= lo || bit == 0)
        return;
    auto set = [&](size_t k) { return (GmsSortKey(keys[k]) & bit) != 0; };
    size_t i = lo;
    size_t j = hi - 1;
    for (;;) {
        while (i < j && !set(i))
            ++i;
        while (i < j && set(j))
            --j;
        if (i >= j)
            break;
        std::swap(items[i], items[j]);
        std::swap(keys[i], keys[j]);
    }
    const size_t mid = i + ((i < hi && !set(i)) ? 1 : 0);
    GMSRadixSort(lo, mid, items, keys, bit >> 1);
    GMSRadixSort(mid, hi, items, keys, bit >> 1);
}

void GMSRadixSort_UndistPoints(size_t n, sGmsPointRows a, sGmsPointRows b, double* keys) {
    KFX_ASSERT(n <= kGmsSamples);
    uint32_t k[kGmsSamples];
    uint32_t largest = 0;
    for (size_t i = 0; i < n; ++i) {
        k[i] = GmsSortKey(keys[i]);
        largest = k[i] > largest ? k[i] : largest;
    }
    struct Entry {
        uint32_t k;
        double key, ax, ay, bx, by;
    };
    Entry scratch[kGmsSamples];
    for (uint64_t place = 1; largest != 0 && place <= largest; place *= 10) {
        size_t counts[10] = {};
        for (size_t i = 0; i < n; ++i)
            counts[(k[i] / place) % 10]++;
        for (size_t d = 1; d < 10; ++d)
            counts[d] += counts[d - 1];
        for (size_t i = n; i-- > 0;) {
            const size_t at = --counts[(k[i] / place) % 10];
            scratch[at] = {k[i], keys[i], a.data[i], a.data[a.m + i], b.data[i], b.data[b.m + i]};
        }
        for (size_t i = 0; i < n; ++i) {
            k[i] = scratch[i].k;
            keys[i] = scratch[i].key;
            a.data[i] = scratch[i].ax;
            a.data[a.m + i] = scratch[i].ay;
            b.data[i] = scratch[i].bx;
            b.data[b.m + i] = scratch[i].by;
        }
    }
}

sLineFit GMSLineFittingCalcScaleOffset(size_t n, const sCIspGMSPoint* points, double scale,
                                       double cx0, double cy0) {
    sLineFit fit;
    if (n < kMinLineMatches)
        return fit;
    sGmsSample samples[kGmsSamples];
    double residuals[kGmsSamples];
    const float step = static_cast<float>(n) / kGmsSamples;
    for (size_t i = 0; i < kGmsSamples; ++i) {
        const float at = step * static_cast<float>(i);
        const size_t j = static_cast<size_t>(at + 0.5f);
        const sGmsMatch m = DecodeGmsPoint(points[j < n ? j : n - 1]);
        samples[i] = {static_cast<float>(2 * m.column), static_cast<float>(2 * m.row),
                      static_cast<float>(m.dxCode / 32.0 + kDxBias - 0.5),
                      static_cast<float>(GmsDy(m.dyCode))};
    }
    const Line all = FitDyAgainstY(samples, kGmsSamples);
    const double q = all.meanDy - all.slope * all.meanY;
    for (size_t i = 0; i < kGmsSamples; ++i)
        residuals[i] = std::fabs(q + all.slope * samples[i].y - samples[i].dy) /
                       std::sqrt(all.slope * all.slope + 1);
    GMSRadixSort(0, kGmsSamples, samples, residuals, 0x80000000u);

    const Line best = FitDyAgainstY(samples, kLineKept);
    const float bx = static_cast<float>(cx0) + 8;
    const float by = static_cast<float>(cy0) + 8;
    size_t left = 0, right = 0, regions[5] = {};
    for (size_t i = 0; i < kLineKept; ++i) {
        const sGmsSample& s = samples[i];
        left += std::fabs(s.dx + 35) < 5;
        right += std::fabs(s.dx - 50) < 5;
        regions[(s.x < bx ? 0 : 1) + (s.y < by ? 0 : 2)]++;
        if (s.x > 0.5f * bx && s.x < 1.5f * bx && s.y > 0.5f * by && s.y < 1.5f * by)
            regions[4]++;
    }
    const float threshold = 180 / step;
    size_t populated = 0;
    for (size_t r : regions)
        populated += r > threshold;
    if (populated < 3)
        return fit;

    const double g = best.slope;
    fit.gain = 1 + Clamp(g, kGainLimit);
    fit.gainValid = !(std::fabs(g) < kGainDeadBand);
    fit.shift = Clamp(best.meanDy, kShiftLimit) * scale;
    fit.shiftValid = !(std::fabs(best.meanDy) < kShiftDeadBand);
    double offset = 0;
    if (static_cast<double>(left) / kLineKept > kOffsetShare)
        offset = kOffsetStep;
    else if (static_cast<double>(right) / kLineKept > kOffsetShare)
        offset = -kOffsetStep;
    fit.offset = offset * scale;
    fit.offsetValid = offset != 0;
    return fit;
}

}  // namespace depth
