// Elementary functions for tables that are computed at compile time.
#pragma once

#include <cstdint>
#include <numbers>

namespace constant_math {

constexpr double Abs(double x) {
    return x < 0 ? -x : x;
}

// Halves go away from zero.
constexpr int64_t Round(double x) {
    return static_cast<int64_t>(x < 0 ? x - 0.5 : x + 0.5);
}

constexpr int64_t Ceil(double x) {
    const auto whole = static_cast<int64_t>(x);
    return whole + (static_cast<double>(whole) < x);
}

// sin(pi x)
constexpr double SinPi(double x) {
    const int64_t halfTurns = Round(x);
    const double angle = (x - static_cast<double>(halfTurns)) * std::numbers::pi;
    double term = angle;
    double sum = angle;
    for (int k = 2; k < 20; k += 2) {
        term *= -angle * angle / (k * (k + 1));
        sum += term;
    }
    return halfTurns % 2 ? -sum : sum;
}

// The natural logarithm of x in (0, 1].
constexpr double Log(double x) {
    int doublings = 0;
    for (; x < 0.7; x *= 2)
        doublings++;
    const double ratio = (x - 1) / (x + 1);
    double power = ratio;
    double sum = 0;
    for (int k = 1; k < 24; k += 2) {
        sum += power / k;
        power *= ratio * ratio;
    }
    return 2 * sum - doublings * std::numbers::ln2;
}

}  // namespace constant_math
