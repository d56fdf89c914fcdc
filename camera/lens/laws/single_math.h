// The control laws' transcendental functions: in double precision on single-precision arguments,
// rounded back.
#pragma once

#include <cmath>

namespace single_math {

inline float Sqrt(float x) {
    return static_cast<float>(std::sqrt(double{x}));
}
inline float Exp(float x) {
    return static_cast<float>(std::exp(double{x}));
}
inline float Sin(float x) {
    return static_cast<float>(std::sin(double{x}));
}
inline float Cos(float x) {
    return static_cast<float>(std::cos(double{x}));
}
inline float Tan(float x) {
    return static_cast<float>(std::tan(double{x}));
}

}  // namespace single_math
