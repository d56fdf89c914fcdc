// The fitting's numeric routines. The decomposition is checked by what it must satisfy, in
// double precision: U and V orthogonal, S decreasing and non-negative, U S VT the input.

#include "camera/depth/engine/gms_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(GmsMath, LcmWrapsAndAnswersZeroForZero) {
    EXPECT_EQ(Algo::Lcm(4, 6), 12u);
    EXPECT_EQ(Algo::Lcm(5, 0), 0u);
    EXPECT_EQ(Algo::Lcm(0, 0), 0u);
    EXPECT_EQ(Algo::Lcm(0, 7), 0u);
    EXPECT_EQ(Algo::Lcm(0x10000, 0x30000), 0x30000u);
    EXPECT_EQ(Algo::Lcm(0x10001, 0x10003), 0x10001u * 0x10003u);  // wraps in 32 bits
}

double At(const std::vector<double>& m, int n, int i, int j) {
    return m[i + n * j];
}

TEST(GmsMath, SvdReconstructsItsInput) {
    for (int n : {2, 3, 5, 9}) {
        SCOPED_TRACE(n);
        std::vector<double> a(n * n);
        for (int k = 0; k < n * n; ++k)
            a[k] = std::sin(1.0 + 0.7 * k) * (1 + k % 3);
        const std::vector<double> original = a;
        std::vector<double> u(n * n), s(n), vt(n * n);
        ASSERT_EQ(svd_os(n, a.data(), u.data(), s.data(), vt.data()), 0);
        for (int k = 0; k + 1 < n; ++k)
            EXPECT_GE(s[k], s[k + 1]);
        EXPECT_GE(s[n - 1], 0.0);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                double usv = 0, utu = 0, vvt = 0;
                for (int k = 0; k < n; ++k) {
                    usv += At(u, n, i, k) * s[k] * At(vt, n, k, j);
                    utu += At(u, n, k, i) * At(u, n, k, j);
                    vvt += At(vt, n, i, k) * At(vt, n, j, k);
                }
                EXPECT_NEAR(usv, At(original, n, i, j), 1e-12);
                EXPECT_NEAR(utu, i == j ? 1.0 : 0.0, 1e-12);
                EXPECT_NEAR(vvt, i == j ? 1.0 : 0.0, 1e-12);
            }
        }
    }
}

TEST(GmsMath, SvdRefusesWhatItCannotDecompose) {
    double a[100] = {}, u[100] = {7}, s[10] = {}, vt[100] = {};
    EXPECT_EQ(svd_os(10, a, u, s, vt), kSvdBadOrder);
    EXPECT_EQ(svd_os(0, a, u, s, vt), kSvdBadOrder);
    EXPECT_EQ(u[0], 7.0);

    double minusTwo = -2;
    EXPECT_EQ(svd_os(1, &minusTwo, u, s, vt), 0);
    EXPECT_EQ(u[0], -1.0);
    EXPECT_EQ(s[0], 2.0);
    EXPECT_EQ(vt[0], 1.0);
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(svd_os(1, &nan, u, s, vt), kSvdNotFinite);

    // A non-finite first column reaches the first diagonal value: never reported as success.
    double bad[4] = {std::numeric_limits<double>::infinity(), 1, 2, 3};
    EXPECT_EQ(svd_os(2, bad, u, s, vt), kSvdFirstValueNotFinite);
    // A non-finite value in the last column reaches a later diagonal value only.
    double late[9] = {1, 0, 0, 0, 1, 0, 0, 0, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(svd_os(3, late, u, s, vt), -2);
}

}  // namespace
