/*
 * Evaluates sampled curves by linear interpolation and three transfer functions by formula,
 * without any shared state. The four curve functions clamp to their end entries, and their lower
 * test is written as !(v > first), so a NaN gets the first value instead of reaching the index
 * arithmetic.
 */
#include "camera/algorithms/tone/ltm/ltm_curves.h"

#include <cmath>

namespace ltm {

float Eval(const float* x, const float* y, size_t n, float v) {
    if (n == 0)
        return 0;
    if (!(v > x[0]))
        return y[0];
    if (v >= x[n - 1])
        return y[n - 1];
    size_t lo = 0;
    size_t hi = n - 1;
    // Keeps x[lo] < v <= x[hi] until the two are neighbours.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (x[mid] < v)
            lo = mid;
        else
            hi = mid;
    }
    const float span = x[hi] - x[lo];
    return span == 0 ? y[hi] : y[lo] + (v - x[lo]) / span * (y[hi] - y[lo]);
}

float Inverse(const float* x, const float* y, size_t n, float v) {
    if (n == 0)
        return 0;
    if (!(v > y[0]))
        return x[0];
    if (v >= y[n - 1])
        return x[n - 1];
    size_t i = 1;
    // Stops at the first sample that reaches v, so a flat stretch gives its leftmost x.
    while (i < n - 1 && y[i] < v)
        i++;
    const float span = y[i] - y[i - 1];
    return span == 0 ? x[i] : x[i - 1] + (v - y[i - 1]) / span * (x[i] - x[i - 1]);
}

float Lookup257(const float* t, float v) {
    constexpr float kLast = 0.9999359846115112f;
    constexpr float kScale = 256.0163879394531f;
    if (!(v > 0))
        return t[0];
    if (v >= kLast)
        return t[256];
    const float s = kScale * v;
    // An exact node uses the segment below it: s = 1 gives i = 0 with fraction 1, hence t[1]. So i
    // stays at most 255.
    const int i = static_cast<int>(std::ceil(s)) - 1;
    return t[i] + (s - static_cast<float>(i)) * (t[i + 1] - t[i]);
}

float Lookup65(const float* t, float v) {
    if (!(v > 0))
        return t[0];
    if (v >= 1)
        return t[64];
    const float s = 64 * v;
    const int i = static_cast<int>(std::ceil(s)) - 1;
    return t[i] + (s - static_cast<float>(i)) * (t[i + 1] - t[i]);
}

float Bt709(float v) {
    return v < 0.018f ? 4.5f * v : 1.099f * std::pow(v, 0.45f) - 0.099f;
}

float Hlg(float v) {
    // Negative input counts as 0, which keeps the square root from giving NaN.
    return v < 0.0833f ? std::sqrt(3 * (v > 0 ? v : 0))
                       : 0.1788327693939209f * std::log(12 * v - 0.2847f) + 0.5598999857902527f;
}

float SrgbDecode(float v) {
    return v < 0.04045f ? v * 0.07739938f : std::pow(0.9478673f * v + 0.0521327f, 2.4f);
}

}  // namespace ltm
