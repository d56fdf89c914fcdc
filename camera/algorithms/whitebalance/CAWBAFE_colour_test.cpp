// The engine's calibration matrices: raw camera RGB to XYZ through the white balance, the CCM model
// and the Bradford adaptation from D65, checked against a double-precision recomputation.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

using algorithms::testing::WhiteBalanceLoop;
using Matrix = std::array<double, 9>;

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}

Matrix Inverse(const Matrix& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
            (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
            (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
            (m[0] * m[4] - m[1] * m[3]) / det};
}

// Bradford's published cone matrix; its inverse is computed here, not copied.
constexpr Matrix kCone = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                          0.0367, 0.0389, -0.0685, 1.0296};

Matrix Bradford(const double src[3], const double dst[3]) {
    Matrix d{};
    for (int i = 0; i < 3; i++) {
        const double s =
            kCone[3 * i] * src[0] + kCone[3 * i + 1] * src[1] + kCone[3 * i + 2] * src[2];
        const double t =
            kCone[3 * i] * dst[0] + kCone[3 * i + 1] * dst[1] + kCone[3 * i + 2] * dst[2];
        d[4 * i] = t / s;
    }
    return Multiply(Inverse(kCone), Multiply(d, kCone));
}

// The Planckian white's XYZ from a few rows of the CIE chromaticities by mired.
void PlanckWhite(double cct, double xyz[3]) {
    struct Row {
        double mired, x, y;
    };
    static constexpr Row kRows[] = {
        {125, 0.29518, 0.30477}, {150, 0.31101, 0.32116}, {175, 0.32775, 0.3369},
        {200, 0.3451, 0.35162},  {225, 0.36276, 0.36496}, {250, 0.38045, 0.37676},
        {275, 0.39792, 0.3869},  {300, 0.41502, 0.39535}, {325, 0.43156, 0.40216},
        {350, 0.44746, 0.40742}, {375, 0.46262, 0.41121}, {400, 0.47701, 0.41368}};
    const double mired = 1e6 / cct;
    size_t k = 1;
    while (kRows[k].mired < mired)
        k++;
    const Row& a = kRows[k - 1];
    const Row& b = kRows[k];
    const double t = (mired - a.mired) / (b.mired - a.mired);
    const double x = a.x + t * (b.x - a.x);
    const double y = a.y + t * (b.y - a.y);
    xyz[0] = x / y;
    xyz[1] = 1;
    xyz[2] = (1 - x - y) / y;
}

class CalibrationTest : public ::testing::Test {
protected:
    void SetUp() override { algorithms::testing::FrameworkHeapInit(); }

    // What the engine should give at a colour temperature inside 2500..6500 K.
    Matrix Expected(CAWBAFE& e, uint32_t cct) {
        const float x = e.GetColorRatioXFromCCT(cct);
        const float y = e.GetColorRatioYFromCCT(cct);
        float gR = 0, gB = 0;
        e.ComputeChannelGainsfromHistWP(x, y, &gR, &gB);
        int32_t c[9];
        // The built-in strength curve at the default lux clip of 100 lux.
        const sTuningCurvePoint strength = {4, {5, 10, 30, 100}, {313, 341, 392, 455}};
        e.InterpCCMfromBases(x, y, 100, c, &strength, _ccm2DCoefficientDefault, 1.0f);
        const double d65[3] = {0.95047, 1.0, 1.08883};
        double white[3];
        PlanckWhite(cct, white);
        const Matrix srgb = {0.41238, 0.357573, 0.180452, 0.21262, 0.715139,
                             0.07215, 0.019343, 0.119212, 0.950507};
        Matrix ccm{};
        for (int i = 0; i < 9; i++)
            ccm[i] = c[i];
        const Matrix gains = {gR, 0, 0, 0, 1, 0, 0, 0, gB};
        return Multiply(Multiply(Multiply(Bradford(d65, white), srgb), ccm), gains);
    }
};

TEST_F(CalibrationTest, RawToXyzFollowsTheWhiteBalanceTheModelAndTheAdaptation) {
    WhiteBalanceLoop loop(eAWBScheme::Auto);
    CAWBAFE& e = *loop.engine;
    for (const uint32_t cct : {2500u, 2800u, 3700u, 5000u, 6500u}) {
        int32_t m[9];
        e.GetRawRGBtoXYZCCM(cct, m);
        const Matrix want = Expected(e, cct);
        for (int i = 0; i < 9; i++)
            EXPECT_NEAR(m[i], want[i], 2.0) << cct << " K, entry " << i;
        EXPECT_GT(std::abs(m[0]) + std::abs(m[4]) + std::abs(m[8]), 1000) << cct << " K";
    }
    // Outside the calibrated range the nearest end holds.
    int32_t low[9], end[9], high[9], top[9];
    e.GetRawRGBtoXYZCCM(1800, low);
    e.GetRawRGBtoXYZCCM(2500, end);
    e.GetRawRGBtoXYZCCM(9000, high);
    e.GetRawRGBtoXYZCCM(6500, top);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(low[i], end[i]);
        EXPECT_EQ(high[i], top[i]);
    }
}

TEST_F(CalibrationTest, TheHostGetsTheMatricesAt2800And6500) {
    WhiteBalanceLoop loop(eAWBScheme::Auto);
    CAWBAFE& e = *loop.engine;
    uint32_t cct1 = 0, cct2 = 0;
    int32_t m1[9], m2[9], warm[9], cold[9];
    e.GetCalibrationMatrix(&cct1, &cct2, m1, m2);
    e.GetRawRGBtoXYZCCM(2800, warm);
    e.GetRawRGBtoXYZCCM(6500, cold);
    EXPECT_EQ(cct1, 2800u);
    EXPECT_EQ(cct2, 6500u);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(m1[i], warm[i]);
        EXPECT_EQ(m2[i], cold[i]);
    }
}

// The adaptation takes the source white to the destination white and leaves a white alone.
TEST(AdaptationTest, MapsWhiteToWhite) {
    const float d65[3] = {0.95047f, 1.0f, 1.08883f};
    const float a[3] = {1.09850f, 1.0f, 0.35585f};
    float m[9];
    CAWBAFE::GetAdaptationMatrix(d65, a, m);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(m[3 * i] * d65[0] + m[3 * i + 1] * d65[1] + m[3 * i + 2] * d65[2], a[i], 1e-4);
    CAWBAFE::GetAdaptationMatrix(a, a, m);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0 : 0.0, 1e-5) << i;
}

// A suspended white balance given a manual colour temperature in a lit scene reports that
// temperature and the matrix of the built-in model at its white point.
TEST(ManualColourTemperature, SuspendedEngineTakesTheTemperatureAndItsMatrix) {
    algorithms::testing::FrameworkHeapInit();
    WhiteBalanceLoop loop(eAWBScheme::Auto);
    loop.exposure.scene.lux = 400;
    loop.Run(30);
    loop.engine->Suspend(true);
    loop.engine->SetManualCCT(4997, 7);
    loop.Run(30);
    constexpr int16_t kExpected[9] = {6728, -2379, -253, -933, 6547, -1519, 108, -1863, 5851};
    EXPECT_EQ(loop.result.cct, 4997u);
    EXPECT_EQ(loop.result.manualCctTag, 7u);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(loop.result.ccm[i], kExpected[i], 1) << i;
}

}  // namespace
