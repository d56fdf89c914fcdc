// Fixed-point helpers shared by the control algorithms. Gains between filters are Q8 (256 = 1.0),
// white-balance gains Q12, calibration ratios Q14. Where a division by zero can happen the result
// is 0, as the processor gives it.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/arithmetic.h"

namespace fixed {

inline constexpr uint32_t kOneQ8 = 256;
inline constexpr uint32_t kOneQ12 = 4096;
inline constexpr uint32_t kOneQ14 = 16384;

// (a * b) >> shift in 64 bits.
constexpr uint64_t MulShift(uint64_t a, uint64_t b, unsigned shift) {
    return (a * b) >> shift;
}

// Halves up: truncate(x + 0.5), saturating at the limits of T.
template <typename T>
T RoundHalfUp(double x) {
    return platform::SaturateCast<T>(x + 0.5);
}

// Halves away from zero.
template <typename T>
T RoundAway(double x) {
    return platform::SaturateCast<T>(x < 0 ? x - 0.5 : x + 0.5);
}

// Towards zero, saturating; NaN gives 0.
template <typename T>
T Truncate(double x) {
    return platform::SaturateCast<T>(x);
}

template <typename T>
constexpr T Clamp(T value, T low, T high) {
    return value < low ? low : (value > high ? high : value);
}

// log2 of x in Q4 (the upper nibble the integer part, the lower the fraction), exact in 32-bit
// arithmetic: 1024 gives 160, 1000 gives 159, 0 and 1 give 0, 65535 gives 255.
uint8_t EstimateLog2(uint32_t x);

}  // namespace fixed
