#include "camera/common/math/servo_filters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 c{};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            for (int k = 0; k < 3; k++)
                c[i][j] += a[i][k] * b[k][j];
        }
    }
    return c;
}

// e^M by scaling, a Taylor series and squaring, in double.
Matrix3 Exponential(Matrix3 m) {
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
std::array<double, 6> HoldModel(double f0, double damping, double ts) {
    const double w = 2 * std::numbers::pi * f0;
    const Matrix3 augmented{{{0, ts, 0}, {-w * w * ts, -2 * damping * w * ts, w * w * ts}, {}}};
    const Matrix3 e = Exponential(augmented);
    return {e[0][0], e[0][1], e[1][0], e[1][1], e[0][2], e[1][2]};
}

void ExpectNear(const sStateSpace2nd& model, const std::array<double, 6>& oracle) {
    const float found[6] = {model.a11, model.a12, model.a21, model.a22, model.b1, model.b2};
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(found[i], oracle[i], 1e-4 * std::fabs(oracle[i])) << "element " << i;
}

TEST(ServoFilters, StabiliserReferenceModelIsTheExactDiscretisation) {
    sStateSpace2nd model{};
    C2dReso2ndOrderModel(70, 0.9f, 0.0002f, &model);
    EXPECT_NEAR(model.a11, 0.9963298, 1e-6);
    EXPECT_NEAR(model.a21, -35.73527, 1e-4);
    ExpectNear(model, HoldModel(70, 0.9f, 0.0002f));
}

// Critical damping used to divide 0 by 0; over-damping takes the square roots imaginary.
TEST(ServoFilters, ResonanceModelHoldsForEveryDamping) {
    for (const float damping : {0.05f, 0.5f, 1.0f, 1.5f, 4.0f}) {
        SCOPED_TRACE(damping);
        sStateSpace2nd model{};
        C2dReso2ndOrderModel(120, damping, 0.0005f, &model);
        ExpectNear(model, HoldModel(120, damping, 0.0005f));
    }
}

TEST(ServoFilters, InversePlantFilterHasUnitGainAtDc) {
    sBiquadPoles plant{};
    GetPlantRoots(85, 8, 1.0f / 4000, &plant);
    sBiquadCoeff inverse{};
    GetInvQuadFilterCoeffs(plant, &inverse);
    const double dc = (inverse.c0 + inverse.c1 + inverse.c2) / (1 - inverse.c3 - inverse.c4);
    EXPECT_NEAR(dc, 1.0, 1e-4);
}

// A discrete pole in the left half of the z plane comes from a continuous pole whose angle per
// sample exceeds a quarter turn; the one-argument arc tangent used to fold it back.
TEST(ServoFilters, AnalogPoleRoundTripsThroughTheDiscreteOne) {
    constexpr float kTs = 1.0f / 1000;
    for (const CComplex s : {CComplex{-100, 3000}, CComplex{-40, -2500}, CComplex{-200, 400}}) {
        const CComplex z = CComplex::DoExp(s * CComplex{kTs, 0});
        CComplex back;
        GetAnalogFromDiscreteComplex(z, kTs, &back);
        EXPECT_NEAR(back.GetReal(), s.GetReal(), 0.5);
        EXPECT_NEAR(back.GetImaginary(), s.GetImaginary(), 0.5);
    }
    CComplex origin{7, 7};
    GetAnalogFromDiscreteComplex({1, 0}, kTs, &origin);
    EXPECT_EQ(origin.GetReal(), 0);
    EXPECT_EQ(origin.GetImaginary(), 0);
}

}  // namespace
