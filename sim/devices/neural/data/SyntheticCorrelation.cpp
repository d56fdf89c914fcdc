// SYNTHETIC: see SyntheticCorrelation.h.
#include "sim/devices/neural/data/SyntheticCorrelation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::neural {
namespace {

// A 16-bit float, rounded to nearest; values below the smallest normal become 0.
uint16_t Half(float f) {
    uint32_t x;
    std::memcpy(&x, &f, sizeof x);
    const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
    const int exponent = static_cast<int>((x >> 23) & 0xFFu) - 127 + 15;
    if (exponent <= 0)
        return sign;
    if (exponent >= 31)
        return sign | 0x7C00u;
    const uint32_t mantissa = x & 0x7FFFFFu;
    uint32_t h = static_cast<uint32_t>(exponent) << 10 | mantissa >> 13;
    if (mantissa & 0x1000u)
        h++;  // a carry into the exponent is still the nearest value
    return static_cast<uint16_t>(sign | h);
}

double Luma(const uint8_t* p) {
    return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
}

CorrelationPeak Correlate(const uint8_t* image, uint8_t* map) {
    double low = 255, high = 0;
    for (uint32_t y = 0; y < kInstanceSide; y++)
        for (uint32_t x = 0; x < kInstanceSide; x++) {
            const double l = Luma(image + y * kInstanceStride + 4 * x);
            low = std::min(low, l);
            high = std::max(high, l);
        }
    CorrelationPeak peak{false, 0, 0};
    if (high - low >= kCorrelationContrast) {
        const double middle = (low + high) / 2;
        double sx = 0, sy = 0, n = 0;
        for (uint32_t y = 0; y < kInstanceSide; y++)
            for (uint32_t x = 0; x < kInstanceSide; x++)
                if (Luma(image + y * kInstanceStride + 4 * x) > middle) {
                    sx += x + 0.5;
                    sy += y + 0.5;
                    n++;
                }
        const double centre = kInstanceSide / 2.0, half = (kScoreSide - 1) / 2.0;
        peak = {true, std::clamp(half + (sy / n - centre) / kCorrelationStride, 0.0, 2 * half),
                std::clamp(half + (sx / n - centre) / kCorrelationStride, 0.0, 2 * half)};
    }
    const float fall =
        (kCorrelationPeak - kCorrelationFloor) / (kCorrelationRadius * kCorrelationRadius);
    for (uint32_t r = 0; r < kScoreSide; r++)
        for (uint32_t c = 0; c < kScoreSide; c++) {
            float v = kCorrelationFloor;
            if (peak.found) {
                const double dr = r - peak.row, dc = c - peak.col;
                v = std::max(kCorrelationFloor,
                             kCorrelationPeak - fall * static_cast<float>(dr * dr + dc * dc));
            }
            const uint16_t h = Half(v);
            std::memcpy(map + r * kScoreStride + 2 * c, &h, sizeof h);
        }
    return peak;
}

}  // namespace

std::vector<CorrelationPeak> RunSyntheticCorrelation(std::span<const uint8_t> instances,
                                                     std::span<uint8_t> maps) {
    std::vector<CorrelationPeak> peaks;
    const size_t count = std::min(instances.size() / kInstanceBytes, maps.size() / kScoreBytes);
    for (size_t i = 0; i < count; i++)
        peaks.push_back(
            Correlate(instances.data() + i * kInstanceBytes, maps.data() + i * kScoreBytes));
    return peaks;
}

}  // namespace sim::neural
