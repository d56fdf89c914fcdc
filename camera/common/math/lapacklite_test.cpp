#include "camera/common/math/lapacklite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "camera/common/math/vector_kernels.h"
#include "tests/numerics/oracles.h"

namespace {

using oracles::Matrix;

// The normal matrix of a homography fit to points that a perspective map moves, slightly off.
Matrix HomographyNormalMatrix() {
    constexpr int n = 9;
    Matrix m(n * n);
    for (int k = 0; k < 12; k++) {
        const double u = std::cos(1.7 * k) * 1.2;
        const double v = std::sin(2.3 * k + 0.4) * 1.1;
        const double w = 1 + 0.05 * u - 0.03 * v;
        const double x = (0.9 * u + 0.1 * v + 0.2) / w + 0.002 * std::sin(5.0 * k);
        const double y = (-0.1 * u + 1.05 * v - 0.1) / w;
        const double rows[2][n] = {{u, v, 1, 0, 0, 0, -x * u, -x * v, -x},
                                   {0, 0, 0, u, v, 1, -y * u, -y * v, -y}};
        for (const auto& r : rows) {
            for (int j = 0; j < n; j++) {
                for (int i = 0; i < n; i++)
                    m[i + j * n] += r[i] * r[j];
            }
        }
    }
    return m;
}

std::vector<float> Single(const Matrix& m) {
    return {m.begin(), m.end()};
}

TEST(Lapacklite, SmallestEigenpairOfOrderNineAgreesWithJacobi) {
    constexpr int n = 9;
    const Matrix a = HomographyNormalMatrix();
    const oracles::EigenPair oracle = oracles::JacobiSmallest(a, n);

    std::vector<float> stored = Single(a);
    float w = 0;
    float z[n] = {};
    ASSERT_EQ(
        lapacklite_positive_definite_minimum_eigenvalue_vector(n, stored.data(), &w, z, 2e-10f), 0);
    const double norm = oracles::FrobeniusNorm(a);
    EXPECT_LT(oracles::Residual(a, n, w, z), 1e-4 * norm);
    EXPECT_NEAR(w, oracle.value, 1e-4 * norm);

    double dot = 0;
    double length = 0;
    for (int i = 0; i < n; i++) {
        dot += z[i] * oracle.vector[i];
        length += double{z[i]} * z[i];
    }
    EXPECT_NEAR(length, 1, 1e-5);
    EXPECT_NEAR(std::fabs(dot), 1, 1e-3);
}

TEST(Lapacklite, SmallestEigenpairAgreesWithFullLapack) {
    for (int n : {8, 12, 16}) {
        SCOPED_TRACE(n);
        Matrix a(n * n);
        for (int j = 0; j < n; j++) {
            for (int i = j; i < n; i++)
                a[i + j * n] = std::cos(0.7 * i * j + i) + (i == j ? n : 0);
        }
        std::vector<float> ours = Single(a);
        float w = 0;
        std::vector<float> z(n);
        ASSERT_EQ(
            lapacklite_positive_definite_minimum_eigenvalue_vector(n, ours.data(), &w, z.data(), 0),
            0);
        const oracles::EigenPair lapack = oracles::LapackSmallest(Single(a), n);
        ASSERT_FALSE(std::isnan(lapack.value));
        EXPECT_NEAR(w, lapack.value, 1e-5 * oracles::FrobeniusNorm(a));
        EXPECT_NEAR(oracles::Alignment(z.data(), lapack.vector), 1, 1e-4);
    }
}

TEST(Lapacklite, EigenSolverTakesOrdersEightToSixteen) {
    constexpr int n = 9;
    float a[n * n] = {};
    for (int i = 0; i < n; i++)
        a[i + i * n] = static_cast<float>(n - i);
    float w = 0;
    float z[n] = {};
    ASSERT_EQ(lapacklite_positive_definite_minimum_eigenvalue_vector(n, a, &w, z, 0), 0);
    EXPECT_FLOAT_EQ(w, 1);
    EXPECT_FLOAT_EQ(std::fabs(z[n - 1]), 1);

    float big[17 * 17] = {};
    for (uint32_t order : {7u, 17u})
        EXPECT_EQ(lapacklite_positive_definite_minimum_eigenvalue_vector(order, big, &w, z, 0), -1);
}

TEST(Lapacklite, PositiveDefiniteSolve) {
    // A = L L' with L = [2 0 0; 1 3 0; -1 2 4]; X = [1 2; -1 0; 0.5 3].
    float a[9] = {4, 2, -2, 2, 10, 5, -2, 5, 21};
    const float x[6] = {1, -1, 0.5f, 2, 0, 3};
    float b[6];
    for (int c = 0; c < 2; c++) {
        for (int i = 0; i < 3; i++) {
            b[i + 3 * c] = 0;
            for (int k = 0; k < 3; k++)
                b[i + 3 * c] += a[i + 3 * k] * x[k + 3 * c];
        }
    }
    const int n = 3;
    const int nrhs = 2;
    int info = -7;
    EXPECT_EQ(replace_sposv_("L", &n, &nrhs, a, &n, b, &n, &info), 0);
    EXPECT_EQ(info, 0);
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(b[i], x[i], 1e-5f);

    float identity[4] = {1, 0, 0, 1};
    float unchanged[2] = {3, -4};
    EXPECT_EQ(lapacklite_positive_definite_solve(2, 1, identity, unchanged), 0);
    EXPECT_EQ(unchanged[0], 3);
    EXPECT_EQ(unchanged[1], -4);

    float singular[4] = {1, 1, 1, 1};
    EXPECT_EQ(lapacklite_positive_definite_solve(2, 1, singular, unchanged), 2);
    float zeroFirst[4] = {0, 0, 0, 1};
    EXPECT_EQ(lapacklite_positive_definite_solve(2, 1, zeroFirst, unchanged), 1);
}

// The estimator's samples follow the order of equal keys, so it is fixed.
TEST(VectorKernels, IndexSortKeepsItsOrderOfEqualKeys) {
    struct Case {
        std::vector<float> keys;
        int32_t order;
        std::vector<uint64_t> sorted;
    };
    const Case cases[] = {
        {{1, 1, 1, 1}, kSortDescending, {2, 0, 1, 3}},
        {{3, 1, 2, 5, 4}, kSortDescending, {3, 4, 0, 2, 1}},
        {{3, 1, 2, 5, 4}, kSortAscending, {1, 2, 0, 4, 3}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> indices(c.keys.size());
        for (size_t i = 0; i < indices.size(); i++)
            indices[i] = i;
        vQRX_vsorti(c.keys.data(), indices.data(), indices.size(), c.order);
        EXPECT_EQ(indices, c.sorted);
    }
}

TEST(VectorKernels, DistancesWithStrides) {
    const float a[] = {3, 0, 1, 0};
    const float b[] = {4, 0, 1, 0};
    const float origin[] = {0, 0};
    float out[3] = {-1, -1, -1};
    vQRX_vpythg(a, 2, b, 2, origin, 0, origin, 0, out, 1, 2);
    EXPECT_FLOAT_EQ(out[0], 5);
    EXPECT_FLOAT_EQ(out[1], std::sqrt(2.0f));
    EXPECT_EQ(out[2], -1);
    vQRX_vpythg(a, 1, b, 1, a, 1, b, 1, out, 1, 0);
    EXPECT_FLOAT_EQ(out[0], 5);
}

}  // namespace
