#include "camera/common/math/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "camera/common/math/CComplex.h"
#include "camera/common/math/blaslite.h"

namespace {

// Callers rely on it: a square B is walked by rows after an in-place transpose, which stays.
TEST(Matrix, MultiplyLeavesASquareRightFactorTransposed) {
    const float a[4] = {1, 2, 3, 4};
    float b[4] = {5, 6, 7, 8};
    float c[4];
    MatrixMultiply(a, 2, 2, b, 2, 2, c);
    const float product[4] = {19, 22, 43, 50};
    const float transposed[4] = {5, 7, 6, 8};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(c[i], product[i]);
        EXPECT_EQ(b[i], transposed[i]);
    }
}

TEST(Matrix, DescriptorRoutinesRefuseMismatchedSizes) {
    float a[6] = {1, 2, 3, 4, 5, 6};
    float b[6] = {1, 1, 1, 1, 1, 1};
    float c[6] = {9, 9, 9, 9, 9, 9};
    const sMatrix a23{2, 3, a};
    const sMatrix b23{2, 3, b};
    sMatrix c23{2, 3, c};
    MatrixAdd(&a23, &b23, &c23, -1);
    EXPECT_EQ(c[5], 5);
    sMatrix c32{3, 2, c};
    c[0] = 9;
    MatrixAdd(&a23, &b23, &c32, 1);
    EXPECT_EQ(c[0], 9);
    MatrixMult(&a23, &b23, &c23);
    EXPECT_EQ(c[0], 9);
    const sMatrix b32{3, 2, b};
    sMatrix c22{2, 2, c};
    MatrixMult(&a23, &b32, &c22);
    EXPECT_EQ(c[0], 6);
    EXPECT_EQ(c[3], 15);
}

TEST(Matrix, InverseInPlace) {
    float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    const float kept[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    EXPECT_EQ(inv3x3Matrix(singular), -1);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(singular[i], kept[i]);
    float m[9] = {2, 0, 0, 0, 1, 1, 0, 0, 0.5f};
    EXPECT_EQ(inv3x3Matrix(m), 0);
    const float inverse[9] = {0.5f, 0, 0, 0, 1, -2, 0, 0, 2};
    for (int i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(m[i], inverse[i]);
}

TEST(Complex, RootsAndPowers) {
    EXPECT_EQ(CComplex::DoSqrt(-4).GetImaginary(), 2);
    EXPECT_EQ(CComplex::DoSqrt(0).GetAbs(), 0);
    const CComplex i = CComplex::DoPow({-1, 0}, 0.5);
    EXPECT_NEAR(i.GetReal(), 0, 1e-7);
    EXPECT_NEAR(i.GetImaginary(), 1, 1e-12);
    const CComplex z{0.3, -1.2};
    const CComplex sine = CComplex::DoSine(z);
    EXPECT_NEAR(sine.GetReal(), std::sin(0.3) * std::cosh(-1.2), 1e-6);
    EXPECT_NEAR(sine.GetImaginary(), std::cos(0.3) * std::sinh(-1.2), 1e-6);
}

TEST(Blaslite, MatrixVectorUpdates) {
    float a[18];
    for (int k = 0; k < 18; k++)
        a[k] = static_cast<float>(k + 1);
    const float x[9] = {2, -1, 1, 1, 1, 1, 1, 1, 1};
    float y[9] = {};
    blaslite_matrix_vector_mul_add<9, 2>(BLASLITE_NO_TRANS, a, x, y);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(y[i], 2 * a[i] - a[i + 9]);
    float z[2] = {1, 1};
    blaslite_matrix_vector_mul_add<9, 2>(static_cast<BLASLITE_TRANSPOSE>(5), a, x, z);
    EXPECT_EQ(z[0], 1 + 2 - 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9);
    EXPECT_EQ(z[1], 1 + 20 - 11 + 12 + 13 + 14 + 15 + 16 + 17 + 18);

    const double ad[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
    const double xd[3] = {1, 1, 1};
    double yd[2] = {0, 0};
    blaslite_matrix_vector_mul_add(BLASLITE_TRANS, 3, 2, ad, xd, yd);
    EXPECT_EQ(yd[0], 6);
    EXPECT_EQ(yd[1], 15);
    const float p[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(blaslite_dot<5>(p, p), 55);
}

}  // namespace
