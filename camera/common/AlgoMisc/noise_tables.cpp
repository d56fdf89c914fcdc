/*
 * Packs floats into the exponent-and-fraction words of the noise blocks and builds round 5 x 5
 * kernels from their few distinct weights.
 */
#include "camera/common/AlgoMisc/noise_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

uint32_t InverseNoiseWord(float value, int fractionBits) {
    constexpr float kSmallest = 0x1p-32f;
    constexpr float kLargest = 0x1.fffffep31f;
    constexpr uint32_t kExponentMask = 0x3F;
    constexpr int kExponentShift = 16;

    int exponent = 0;
    // Zero and negative values end at 2^-32; infinity and NaN at the largest value.
    const float limited = std::isnan(value) ? kLargest : std::clamp(value, kSmallest, kLargest);
    // frexp gives a mantissa from 0.5 up to 1, so both parts are shifted by one bit: 5.333 = 0.667
    // x 2^3 becomes fraction 0.333 and exponent 2.
    const float fraction = 2 * std::frexp(limited, &exponent) - 1;
    return (static_cast<uint32_t>(exponent - 1) & kExponentMask) << kExponentShift |
           static_cast<uint32_t>(fraction * static_cast<float>(1 << fractionBits));
}

sGaussianKernel sGaussianKernel::Make(float sigma, int8_t centre, float rounding, bool full) {
    const auto weight = [=](float squaredDistance) -> int8_t {
        // Written so that NaN fails too; a zero sigma would otherwise divide by 0.
        if (!(std::fabs(sigma) > 0))
            return 0;
        return static_cast<int8_t>(centre * std::exp(-squaredDistance / (2 * sigma * sigma)) +
                                   rounding);
    };
    if (!full)
        return {centre, weight(1), weight(2), 0, 0, 0};
    return {centre, weight(1), weight(2), weight(4), weight(5), weight(8)};
}

void sGaussianKernel::QuarterPack(int8_t out[9]) const {
    const int8_t quarter[9] = {centre, w1, w4, w1, w2, w5, w4, w5, w8};
    std::copy_n(quarter, 9, out);
}

void sGaussianKernel::Expand(int8_t out[25]) const {
    int8_t quarter[9];
    QuarterPack(quarter);
    for (int y = -2; y <= 2; y++) {
        // Symmetry lets the 3 x 3 quarter, indexed by distance from the centre, fill all 25
        // places.
        for (int x = -2; x <= 2; x++)
            *out++ = quarter[3 * std::abs(y) + std::abs(x)];
    }
}
