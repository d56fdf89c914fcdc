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

// e to the power x.
constexpr double Exp(double x) {
    // e^x = 2^k e^r with |r| <= ln 2 / 2.
    const int64_t k = Round(x / std::numbers::ln2);
    const double r = x - static_cast<double>(k) * std::numbers::ln2;
    double term = 1;
    double sum = 1;
    for (int n = 1; n < 24; n++) {
        term *= r / n;
        sum += term;
    }
    for (int64_t i = 0; i < k; i++)
        sum *= 2;
    for (int64_t i = 0; i > k; i--)
        sum /= 2;
    return sum;
}

// x to the power y, for x in [0, 1].
constexpr double Pow(double x, double y) {
    return x <= 0 ? 0 : Exp(y * Log(x));
}

constexpr double Sqrt(double x) {
    if (x <= 0)
        return 0;
    double r = x < 1 ? 1 : x;
    for (int i = 0; i < 64; i++)
        r = (r + x / r) / 2;
    return r;
}

}  // namespace constant_math
