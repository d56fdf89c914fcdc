#pragma once

// The 16-bit tone curves of the black level: the range-expansion curve and the points that the
// HDR linearisation curves share.

#include <algorithm>
#include <cstdint>

// x x gain, within 0 and 65535.
inline uint32_t RangeCurvePoint(int64_t x, float gain) {
    const float value = static_cast<float>(std::max<int64_t>(x, 0)) * gain;
    return value >= 65535.0f ? 65535u : static_cast<uint32_t>(value);
}

// Point i of `curve` (n points over the 16-bit range) = (i x 65536 / (n - 1) - offset) x gain,
// within 0 and 65535. Nothing for n below 1.
void GenerateRangeExpansionCurve(uint32_t* curve, unsigned n, unsigned offset, float gain);
