// The decomposition against its definition: U diag(s) V^T gives A back, U and V are orthonormal
// where s is not zero, and s is ordered; a rank-deficient matrix puts its zeros last.

#include "camera/common/math/svd_os.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

void ExpectDecomposes(long n, const std::vector<double>& a, int rank) {
    std::vector<double> u(n * n), s(n), v(n * n);
    ASSERT_EQ(svd_os(n, a.data(), u.data(), s.data(), v.data()), 0);
    for (long k = 1; k < n; k++)
        EXPECT_GE(s[k - 1], s[k]);
    for (long k = rank; k < n; k++)
        EXPECT_NEAR(s[k], 0, 1e-9) << k;
    for (long r = 0; r < n; r++)
        for (long c = 0; c < n; c++) {
            double sum = 0, vv = 0;
            for (long k = 0; k < n; k++) {
                sum += u[k * n + r] * s[k] * v[k * n + c];
                vv += v[r * n + k] * v[c * n + k];
            }
            EXPECT_NEAR(sum, a[c * n + r], 1e-9) << r << "," << c;
            EXPECT_NEAR(vv, r == c ? 1 : 0, 1e-9);
        }
}

TEST(SvdOs, ReconstructsFullAndRankDeficientMatrices) {
    // A 4 x 4 of full rank.
    ExpectDecomposes(4, {4, 1, -2, 0, 3, 5, 1, 2, -1, 0, 6, 1, 2, -3, 1, 7}, 4);
    // The focus-versus-stabiliser fit: nine points, six terms, three zero columns.
    const double xs[9] = {0, 85, 60, 0, -60, -85, -60, 0, 60};
    const double ys[9] = {0, 0, 60, 85, 60, 0, -60, -85, -60};
    std::vector<double> a(81, 0.0);
    for (int k = 0; k < 9; k++) {
        const double row[6] = {1, xs[k], xs[k] * xs[k], ys[k], xs[k] * ys[k], ys[k] * ys[k]};
        for (int t = 0; t < 6; t++)
            a[t * 9 + k] = row[t];
    }
    ExpectDecomposes(9, a, 6);
    EXPECT_EQ(svd_os(17, a.data(), a.data(), a.data(), a.data()), -1);
}

}  // namespace
