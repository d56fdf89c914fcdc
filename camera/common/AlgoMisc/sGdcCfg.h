#pragma once

#include <cstdint>

// One camera's lens model for the geometric distortion correction. Coefficient n multiplies the
// radius (mm) to the power 2 n; a polynomial gives the distortion in per cent.
struct sGdcCfg {
    float oc_X;  // optical centre from the sensor's centre, mm
    float oc_Y;
    double baseCoef[8];
    double baseInverseCoef[8];
    uint8_t basePolynomialOrder[8];
    double dynCoef[8];
    double dynInverseCoef[8];
    uint8_t dynPolynomialOrder[8];
    float pixSize_um;
    float calibration[2];  // carried along; no calculator reads them
    float strength;        // 1.0 corrects fully
    float dynamicFactor;   // weight of the dynamic polynomial: the image distance at 1 m focus, mm
};
