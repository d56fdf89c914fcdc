// Piecewise-linear curves. Knots must ascend, and so must the queries of one walk. Outside the
// knots the first and the last segment are extended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/arithmetic.h"

// Walks forward along a curve in single precision. X and Y are anything that can be indexed.
template <typename X, typename Y>
class CurveWalker {
public:
    CurveWalker(X x, Y y, size_t knots) : m_x(x), m_y(y), m_last(knots - 1) {}

    float At(float t) {
        if (m_last == 0)
            return static_cast<float>(m_y[0]);
        while (m_upper < m_last && m_x[m_upper] < t)
            m_upper++;
        const float x0 = m_x[m_upper - 1];
        const float x1 = m_x[m_upper];
        const auto y0 = static_cast<float>(m_y[m_upper - 1]);
        const auto y1 = static_cast<float>(m_y[m_upper]);
        return x1 == x0 ? y0 : y0 + (t - x0) * (y1 - y0) / (x1 - x0);
    }

private:
    X m_x;
    Y m_y;
    size_t m_last;
    size_t m_upper = 1;
};

// The knots 0, step, 2 step, ...
struct UniformKnots {
    float step;

    constexpr float operator[](size_t index) const { return step * static_cast<float>(index); }
};

// Two's-complement multiplication that wraps.
constexpr int64_t WrappingMultiply(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Truncates towards zero; a segment of no width divides to 0.
constexpr int64_t SegmentInterpolate(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t t) {
    using platform::DivideOrZero;
    using platform::WrappingAdd;
    if (t < x0 || t > x1)
        return WrappingAdd(y0, DivideOrZero(WrappingMultiply(t - x0, y1 - y0), x1 - x0));
    return DivideOrZero(WrappingAdd(WrappingMultiply(y0, x1 - t), WrappingMultiply(y1, t - x0)),
                        x1 - x0);
}

// out[j] = the curve through the n knots (x, y) at t[j]. `out` may be `t`.
template <typename X, typename Y>
void LinearInterpolate(int n, const X* x, const Y* y, int m, const X* t, Y* out) {
    int upper = 1;
    for (int j = 0; j < m; j++) {
        if (n < 2) {
            out[j] = n == 1 ? y[0] : Y{0};
            continue;
        }
        while (upper < n - 1 && x[upper] < t[j])
            upper++;
        out[j] = static_cast<Y>(
            SegmentInterpolate(x[upper - 1], y[upper - 1], x[upper], y[upper], t[j]));
    }
}

// The same on the knots x0, x0 + dx, ... xEnd, for the queries t0, t0 + dt, ... tEnd.
template <typename T>
void LinearInterpolate(T x0, T dx, T xEnd, const T* y, T t0, T dt, T tEnd, T* out) {
    int64_t upperX = int64_t{x0} + dx;
    for (int64_t t = t0; t <= tEnd; t += dt) {
        while (upperX < t && upperX < xEnd) {
            upperX += dx;
            y++;
        }
        *out++ = static_cast<T>(SegmentInterpolate(upperX - dx, y[0], upperX, y[1], t));
    }
}
