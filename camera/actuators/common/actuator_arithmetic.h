// Conversions of the actuator drivers' float arithmetic into the integers that reach the chips
// and the lens control driver. Calibration data can hold zeros where a divisor is expected, and
// some defaults are infinite; the processor converts those by saturating, and so do these, on
// every target.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/arithmetic.h"

namespace actuator {

// Towards zero, saturating at the 32-bit limits; NaN gives 0.
constexpr int32_t SaturatingInt(double value) {
    return platform::SaturateCast<int32_t>(value);
}

// numerator / denominator towards zero. A zero denominator gives the limit of the numerator's
// sign, and 0 / 0 gives 0, so that a missing calibration value yields a bounded result rather
// than a trap.
constexpr int32_t SaturatingQuotient(double numerator, double denominator) {
    if (denominator == 0.0) {
        if (numerator > 0.0) {
            return std::numeric_limits<int32_t>::max();
        }
        return numerator < 0.0 ? std::numeric_limits<int32_t>::min() : 0;
    }
    return SaturatingInt(numerator / denominator);
}

template <typename T>
constexpr T Clamp(T value, T low, T high) {
    return value < low ? low : (value > high ? high : value);
}

}  // namespace actuator
