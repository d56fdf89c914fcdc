/*
 * Checks the colour-temperature method of adaptive lens shading against values worked out
 * independently. The fixture generates a profile from a radial calibration and hands it to the
 * engine, which derives its reference tables from the red plane. The tests then ask for
 * corrections at given temperatures, or feed frame facts to UpdateT and follow the temperature it
 * returns. The full-image size and the cropped profile go in before any test asks for a reference
 * or a correction.
 */
#include "camera/algorithms/shading/CAdaptiveLS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera/algorithms/shading/CLensShading.h"
#include "camera/algorithms/shading/lsc_test_calibration.h"
#include "tests/camera/filters/filter_testing.h"

namespace {

class AdaptiveLensShadingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { algorithms::testing::FrameworkHeapInit(); }
    void SetUp() override {
        const auto cal = shading_testing::RadialCalibration(17, 13, 64);
        ASSERT_TRUE(sLSCalibration::Make(cal.bytes.data(), cal.bytes.size(), &checked));
        sLSParamsCropped crop{};
        // All widths agree, as do all heights, and the shifts stay zero, so the crop neither
        // scales nor moves the profile.
        crop.windowWidth = crop.outputWidth = crop.resampledWidth = crop.referenceWidth = 2048;
        crop.windowHeight = crop.outputHeight = crop.resampledHeight = crop.referenceHeight = 1536;
        generator->GenerateLSProfile(checked, crop, false, 1.0f, 256, false, profile.get());
        als->SetParamsFullImage(cal.Record()->width, cal.Record()->height);
        als->SetParamsCroppedImage(crop, *profile);
        als->SetEnable(true, eCIspALSMethod::ColourTemperature);
    }

    sLSCalibration checked{};
    std::unique_ptr<CLensShadingAlder> generator = std::make_unique<CLensShadingAlder>();
    std::unique_ptr<sLensShadingProfile> profile = std::make_unique<sLensShadingProfile>();
    std::unique_ptr<CAdaptiveLS> als = std::make_unique<CAdaptiveLS>();
};

TEST_F(AdaptiveLensShadingTest, ReferenceTablesAreTheRedPlaneTimesTheRadialPolynomials) {
    // No test sets these, so they are the engine's starting coefficients, one row a reference, for
    // the fourth, third and second powers of the distance. Row 1 is zero, which makes its factor
    // exactly 4096 / 4096.
    const int64_t c[4][4] = {{930359, -13792700416, 4221446876930, 0},
                             {0, 0, 0, 0},
                             {-28745728, 22309400049, -4466321063936, 0},
                             {-32765952, 30741199239, -6537030342656, 0}};
    for (size_t i = 0; i < 13; i += 3) {
        for (size_t j = 0; j < 17; j += 4) {
            // The distance from the centre of the half-resolution image, in its pixels.
            const double dx = 64.0 * j - 1024 / 2, dy = 64.0 * i - 768 / 2;
            EXPECT_EQ(als->Distance(i, j), std::lround(std::sqrt(dx * dx + dy * dy)));
            // The engine's own rounded distance goes into the polynomial, so that rounding does
            // not count as a difference below.
            const double u = als->Distance(i, j);
            const double g = profile->plane[kLSPlaneRed][i * 17 + j];
            for (size_t k = 0; k < 4; k++) {
                const double p = std::floor(
                    (c[k][0] * u * u * u * u + c[k][1] * u * u * u + c[k][2] * u * u) / 0x1p47 +
                    4096);
                // A negative polynomial ends at 0 and a product beyond 16 bits at 65535, as the
                // planes hold 16-bit gains.
                const double expected = std::clamp(std::floor(g * p / 4096), 0.0, 65535.0);
                EXPECT_NEAR(als->Reference(k, i, j), expected, 1) << i << " " << j << " " << k;
            }
        }
    }
    // At the neutral temperature the correction takes reference 1: the plane as it was.
    auto corrected = std::make_unique<sLensShadingProfile>(*profile);
    als->UpdateALS(4000, corrected.get());
    for (size_t q = 0; q < 17u * 13; q++)
        EXPECT_EQ(corrected->plane[kLSPlaneRed][q], profile->plane[kLSPlaneRed][q]);
    // Between references, the interpolation by temperature.
    als->UpdateALS(5000, corrected.get());
    // At 5000 the references on either side weigh the same, hence the plain average.
    EXPECT_EQ(corrected->plane[kLSPlaneRed][0],
              (als->Reference(1, 0, 0) + als->Reference(2, 0, 0)) / 2);
    EXPECT_EQ(als->CurrentCCT(), 5000u);
}

TEST_F(AdaptiveLensShadingTest, TemperatureFollowsTheHostSmoothedWithADeadBand) {
    sLsConfigMeta meta{};
    meta.cctValid = 1;
    meta.lux = 400;
    als->SetCCTFilter(eALSCCCTFilter::Smooth);
    ASSERT_TRUE(als->SetCCTConvSpeed(1, 4));
    // The second figure divides the first, so zero is refused.
    EXPECT_FALSE(als->SetCCTConvSpeed(1, 0));
    als->SetALSManualCCT(1, 5000);
    uint32_t t = 3000;
    EXPECT_TRUE(als->UpdateT(meta, &t));  // enabling forces the first update
    // A speed of 1 / 4 becomes 63 / 255, and 2000 x 63 / 255 = 494 is added to 3000.
    EXPECT_EQ(t, 3494u);                  // 63 / 255 of the way
    als->SetCCTDeltaThres(100);
    for (int i = 0; i < 40 && t != 5000; i++)
        EXPECT_TRUE(als->UpdateT(meta, &t));
    // Within the band: one snap to the target, then no further update.
    t = 4950;
    EXPECT_TRUE(als->UpdateT(meta, &t));
    EXPECT_EQ(t, 5000u);
    EXPECT_FALSE(als->UpdateT(meta, &t));
    // A frame whose temperature is not to be followed changes nothing.
    meta.cctValid = 0;
    t = 3000;
    EXPECT_FALSE(als->UpdateT(meta, &t));
    EXPECT_EQ(t, 3000u);
}

TEST_F(AdaptiveLensShadingTest, BrightSceneLimitsCloseInOnTheNeutralTemperature) {
    sLsConfigMeta meta{};
    meta.cctValid = 1;
    als->SetCCTLimits(3000, 6000);
    als->SetALSManualCCT(1, 7000);
    // Each call starts at a temperature of 1 and forces an update, so no result depends on the
    // call before it.
    const auto at = [&](uint16_t lux) {
        meta.lux = lux;
        uint32_t t = 1;
        als->SuspendALSUpdates(true);
        als->SuspendALSUpdates(false);  // forces the update
        als->UpdateT(meta, &t);
        return t;
    };
    EXPECT_EQ(at(1000), 6000u);
    // (42767 - 20000) / (65535 - 20000) is one half, so the upper limit has come half of the way
    // from 6000 down to 4000.
    EXPECT_EQ(at(42767), 5000u);  // halfway from 20000 lux to the end of the scale
    EXPECT_EQ(at(65535), 4000u);
}

TEST_F(AdaptiveLensShadingTest, RefusesReferencesAndCoefficientsBeyondItsTables) {
    const int64_t coefficients[5] = {1, 2, 3, 4, 5};
    // References run from 0 to 3 and take at most four coefficients, so index 4 and a count of 5
    // are each one too many.
    EXPECT_FALSE(als->SetALSPolynomialTable(4, 4, 3000, coefficients));
    EXPECT_FALSE(als->SetALSPolynomialTable(0, 5, 3000, coefficients));
    EXPECT_TRUE(als->SetALSPolynomialTable(0, 4, 2500, coefficients));
    uint8_t count = 0;
    uint32_t t = 0;
    int64_t back[4] = {};
    // Reads back what the accepted call stored, which shows that the refused calls left nothing
    // behind in reference 0.
    EXPECT_TRUE(als->GetALSPolynomialTable(0, &count, &t, back));
    EXPECT_EQ(t, 2500u);
    EXPECT_EQ(back[3], 4);
    const uint32_t ccts[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(als->SetCCTTableForALS(5, ccts));
}

}  // namespace
