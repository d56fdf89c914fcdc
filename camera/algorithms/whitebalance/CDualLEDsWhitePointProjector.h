// The white point of a frame lit by a two-LED flash. The flash's own white point follows the LEDs'
// mix ratio; the scene's ambient white point may lie away from it only inside an ellipse around
// it; the flash is weighed against the ambient light by their lux ratio and the distance between
// the two white points. The result is the gains under flash, the gains of the flash white point
// alone, a colour-correction matrix moved towards the flash's, and the flash weight.
//
// Chromaticities are CIE 1931 (x, y); camera colours are (R, G, B) with green 1; gains are the
// G/R and G/B ratios as floats with unity 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"
#include "camera/records/illumination.h"

// A curve of three (x, y) points. Below the middle point's x it runs between the first and middle
// points, else between the middle and last ones; the parameter and the value are kept in [0, 1].
struct sThreePointCurvePairs {
    float point[3][2];

    float Value(float v) const;
};
static_assert(sizeof(sThreePointCurvePairs) == 24);

// One flash-CCM entry as a function of the flash white point (x, y):
// constant + k1 / x + k2 x + k3 / y + k4 y.
struct sFlashCcmCoefficients {
    float constant;
    float inverseX;
    float x;
    float inverseY;
    float y;
};
static_assert(sizeof(sFlashCcmCoefficients) == 20);

// A degree-5 polynomial in the mix ratio, highest power first.
struct sMixRatioPolynomial {
    float c[6];

    float Value(float r) const;
};
static_assert(sizeof(sMixRatioPolynomial) == 24);

// The tuning of one flash module. Also the payload of the host's command that sets the engine's
// own configuration.
struct sDualLEDsWhitePointProjectionConfig {
    float rgbToXyz[9];  // Row-major, camera RGB to XYZ.
    float xyzToRgb[9];  // Row-major, XYZ to camera RGB.
    // CCM entries (0, 0), (0, 1), (1, 0), (1, 2), (2, 1), (2, 2).
    sFlashCcmCoefficients ccm[6];
    sMixRatioPolynomial whitePointX;
    sMixRatioPolynomial whitePointY;
    sMixRatioPolynomial axisA;
    sMixRatioPolynomial axisB;
    sMixRatioPolynomial cosine;
    sMixRatioPolynomial sine;
    sThreePointCurvePairs luxRatioWeight;  // k2 over the lux ratio.
    sThreePointCurvePairs distanceWeight;  // k1 over the squared chromaticity distance.
    sThreePointCurvePairs exponent;        // k3 over the lux ratio.
    sThreePointCurvePairs mixRatioCurve;   // Not used by the projection.
    uint8_t limitByFlashState;             // The flash-state words limit the lux ratio.
    uint8_t moveCcm;                       // The CCM is moved towards the flash CCM.
    uint8_t reserved[2];
};
static_assert(sizeof(sDualLEDsWhitePointProjectionConfig) == 436);
ASSERT_OFFSET(sDualLEDsWhitePointProjectionConfig, ccm, 72);
ASSERT_OFFSET(sDualLEDsWhitePointProjectionConfig, whitePointX, 192);
ASSERT_OFFSET(sDualLEDsWhitePointProjectionConfig, luxRatioWeight, 336);
ASSERT_OFFSET(sDualLEDsWhitePointProjectionConfig, limitByFlashState, 432);

// The built-in configurations, by flash module.
extern const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigClassic;
extern const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigDeepRed;
extern const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigQ59DualFlash;
extern const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigDisplay;
extern const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigQ376;

class CDualLEDsWhitePointProjector {
public:
    CDualLEDsWhitePointProjector() = default;
    virtual ~CDualLEDsWhitePointProjector() = default;

    // Chooses the configuration for the module type (types 9 to 11 take `own`, the engine's copy;
    // unknown types keep the one chosen before) and sets the flash white point, ellipse and
    // strength for this flash. `calibration` and `own` may be null.
    void ParamInit(float strength, float mixRatio, eFlashLEDType type,
                   const sPerModuleLEDCalibData* calibration,
                   const sDualLEDsWhitePointProjectionConfig* own);

    // flashLux, flashStateA, flashStateB: the flash's lux and its two flash-state words; lux,
    // lowLux, highLux: the engine's. gainR and gainB hold the current gains on entry and the gains
    // under flash on return; flashGainR/B receive the flash white point's gains; ccm (nine floats,
    // row-major) is moved towards the flash CCM when the configuration says so; weight receives
    // the flash weight.
    void WhitePointProject(uint32_t flashLux, uint32_t flashStateA, uint32_t flashStateB,
                           uint32_t lux, uint32_t lowLux, uint32_t highLux, float* gainR,
                           float* gainB, float* flashGainR, float* flashGainB, float* ccm,
                           float* weight) const;

    const sDualLEDsWhitePointProjectionConfig* Config() const { return m_config; }
    float FlashX() const { return m_cx; }
    float FlashY() const { return m_cy; }
    float AxisA() const { return m_a; }
    float AxisB() const { return m_b; }
    float MixRatio() const { return m_mixRatio; }

private:
    const sDualLEDsWhitePointProjectionConfig* m_config = &_ledWhitePointProjectionConfigDeepRed;
    float m_cx = 0;
    float m_cy = 0;
    float m_a = 0;
    float m_b = 0;
    float m_c = 0;
    float m_s = 0;
    float m_mixRatio = 0;
    float m_strength = 0;
};
