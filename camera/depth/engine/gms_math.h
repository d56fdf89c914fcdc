#pragma once

// Two numeric routines of the depth engine's fitting: the least common multiple the DMA setup
// uses for line alignment, and a small dense singular-value decomposition over LAPACK's
// bidiagonal QR (also used by the lens stabiliser's calibration).

#include <cstdint>

namespace Algo {
// (a / gcd) * b with 32-bit wrap-around; 0 when both are 0 or b is 0.
uint32_t Lcm(uint32_t a, uint32_t b);
}  // namespace Algo

// Results of svd_os besides 0 (success), -j (diagonal value j not finite), j (superdiagonal
// value j not finite) and 1 (the QR iteration did not converge).
inline constexpr int kSvdBadOrder = -99;
inline constexpr int kSvdNotFinite = -1;             // n = 1: the value itself
inline constexpr int kSvdFirstValueNotFinite = -98;  // d[0] or e[0]: -0 and 0 would read as success

// A = U diag(S) VT for a square n x n matrix (n = 1..9) stored column by column; S decreasing.
// A is overwritten.
int svd_os(int n, double* A, double* U, double* S, double* VT);
