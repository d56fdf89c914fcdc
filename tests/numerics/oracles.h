#pragma once

// Independent references for the camera's mathematics, in double precision or from the full
// LAPACK of the build machine: the unit tests beside the code and the self-test on both cores
// hold the firmware's single-precision results against these.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

extern "C" void ssyevx_(const char* jobz, const char* range, const char* uplo, const int* n,
                        float* a, const int* lda, const float* vl, const float* vu, const int* il,
                        const int* iu, const float* abstol, int* m, float* w, float* z,
                        const int* ldz, float* work, const int* lwork, int* iwork, int* ifail,
                        int* info, size_t, size_t, size_t);

namespace oracles {

using Matrix3 = std::array<std::array<double, 3>, 3>;

inline Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 c{};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            for (int k = 0; k < 3; k++)
                c[i][j] += a[i][k] * b[k][j];
        }
    }
    return c;
}

// e^M by scaling, a Taylor series and squaring.
inline Matrix3 Exponential(Matrix3 m) {
    constexpr int kHalvings = 20;
    for (auto& row : m) {
        for (double& x : row)
            x = std::ldexp(x, -kHalvings);
    }
    Matrix3 sum{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Matrix3 term = sum;
    for (int n = 1; n < 20; n++) {
        term = Multiply(term, m);
        for (auto& row : term) {
            for (double& x : row)
                x /= n;
        }
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++)
                sum[i][j] += term[i][j];
        }
    }
    for (int i = 0; i < kHalvings; i++)
        sum = Multiply(sum, sum);
    return sum;
}

// The zero-order-hold model of x'' = -w^2 x - 2 damping w x' + w^2 u: the exponential of the
// system matrix with the input as a third state holds A_d in its upper left and B_d beside it.
// {a11, a12, a21, a22, b1, b2}.
inline std::array<double, 6> HoldModel(double f0, double damping, double ts) {
    const double w = 2 * std::numbers::pi * f0;
    const Matrix3 augmented{{{0, ts, 0}, {-w * w * ts, -2 * damping * w * ts, w * w * ts}, {}}};
    const Matrix3 e = Exponential(augmented);
    return {e[0][0], e[0][1], e[1][0], e[1][1], e[0][2], e[1][2]};
}

using Matrix = std::vector<double>;  // n x n, by columns

struct EigenPair {
    double value;
    std::vector<double> vector;
};

// The smallest eigenpair of a symmetric matrix by cyclic Jacobi rotations.
inline EigenPair JacobiSmallest(Matrix a, int n) {
    Matrix v(n * n);
    for (int i = 0; i < n; i++)
        v[i + i * n] = 1;
    const auto at = [n](Matrix& m, int i, int j) -> double& { return m[i + j * n]; };
    for (int sweep = 0; sweep < 50; sweep++) {
        double off = 0;
        for (int p = 0; p < n; p++) {
            for (int q = p + 1; q < n; q++)
                off += at(a, p, q) * at(a, p, q);
        }
        if (off < 1e-30)
            break;
        for (int p = 0; p < n; p++) {
            for (int q = p + 1; q < n; q++) {
                if (at(a, p, q) == 0)
                    continue;
                const double theta = (at(a, q, q) - at(a, p, p)) / (2 * at(a, p, q));
                const double t =
                    std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1);
                const double s = t * c;
                for (int k = 0; k < n; k++) {
                    const double kp = at(a, k, p);
                    const double kq = at(a, k, q);
                    at(a, k, p) = c * kp - s * kq;
                    at(a, k, q) = s * kp + c * kq;
                }
                for (int k = 0; k < n; k++) {
                    const double pk = at(a, p, k);
                    const double qk = at(a, q, k);
                    at(a, p, k) = c * pk - s * qk;
                    at(a, q, k) = s * pk + c * qk;
                }
                for (int k = 0; k < n; k++) {
                    const double kp = at(v, k, p);
                    const double kq = at(v, k, q);
                    at(v, k, p) = c * kp - s * kq;
                    at(v, k, q) = s * kp + c * kq;
                }
            }
        }
    }
    int smallest = 0;
    for (int i = 1; i < n; i++) {
        if (at(a, i, i) < at(a, smallest, smallest))
            smallest = i;
    }
    return {at(a, smallest, smallest), {v.begin() + smallest * n, v.begin() + (smallest + 1) * n}};
}

// The smallest eigenpair of the lower triangle of `a` (order n <= 16) from LAPACK's ssyevx.
inline EigenPair LapackSmallest(std::vector<float> a, int n) {
    const int one = 1;
    const float zero = 0;
    int found = 0;
    float w[16];
    std::vector<float> z(n);
    float work[8 * 16];
    const int lwork = 8 * n;
    int iwork[5 * 16];
    int ifail[16];
    int info = 0;
    ssyevx_("V", "I", "L", &n, a.data(), &n, &zero, &zero, &one, &one, &zero, &found, w, z.data(),
            &n, work, &lwork, iwork, ifail, &info, 1, 1, 1);
    if (info != 0 || found != 1)
        return {std::nan(""), {}};
    return {w[0], {z.begin(), z.end()}};
}

// The matrix with its lower triangle mirrored into the upper.
inline Matrix Symmetric(const Matrix& a, int n) {
    Matrix s(a);
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < j; i++)
            s[i + j * n] = a[j + i * n];
    }
    return s;
}

inline double FrobeniusNorm(const Matrix& m) {
    double sum = 0;
    for (double x : m)
        sum += x * x;
    return std::sqrt(sum);
}

// |A z - w z|, the lower triangle of A read.
inline double Residual(const Matrix& a, int n, double w, const float* z) {
    double sum = 0;
    for (int i = 0; i < n; i++) {
        double row = -w * z[i];
        for (int j = 0; j < n; j++)
            row += a[std::max(i, j) + std::min(i, j) * n] * z[j];
        sum += row * row;
    }
    return std::sqrt(sum);
}

// |<z, v>| for a unit v: 1 when z spans the same line.
inline double Alignment(const float* z, const std::vector<double>& v) {
    double dot = 0;
    for (size_t i = 0; i < v.size(); i++)
        dot += z[i] * v[i];
    return std::fabs(dot);
}

}  // namespace oracles
