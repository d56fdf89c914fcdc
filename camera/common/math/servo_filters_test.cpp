#include "camera/common/math/servo_filters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/numerics/oracles.h"

namespace {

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
    ExpectNear(model, oracles::HoldModel(70, 0.9f, 0.0002f));
}

// Critical damping used to divide 0 by 0; over-damping takes the square roots imaginary.
TEST(ServoFilters, ResonanceModelHoldsForEveryDamping) {
    for (const float damping : {0.05f, 0.5f, 1.0f, 1.5f, 4.0f}) {
        SCOPED_TRACE(damping);
        sStateSpace2nd model{};
        C2dReso2ndOrderModel(120, damping, 0.0005f, &model);
        ExpectNear(model, oracles::HoldModel(120, damping, 0.0005f));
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
