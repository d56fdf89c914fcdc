#pragma once

// The records of the focus loop's start-up checks, its offset-estimation settings and the lens
// module's calibrations, as the host reads and writes them (little-endian, packed as laid out).

#include <cstddef>
#include <cstdint>

// The start-up summary of the focus loop's sensor check and end-stop search.
struct sLCApsStartupCalStats {
    uint8_t zero0[2];
    uint8_t endStopDone;
    uint8_t zero3;
    uint32_t runMode;
    uint8_t hardSaturated;
    uint8_t zero9[3];
    float offsetEstimate[4];  // the first estimate twice, then the second and the third
    float rotationVariance;
    float accelerationVariance;
    float accelerationMax;
    float gravityZRange;
    uint32_t status;
    int32_t saturationLargest;
    int32_t saturationE;
    int32_t saturationW;
};
static_assert(sizeof(sLCApsStartupCalStats) == 60);
static_assert(offsetof(sLCApsStartupCalStats, offsetEstimate) == 12 &&
              offsetof(sLCApsStartupCalStats, status) == 44);

// The offset estimation's and the end-stop search's settings.
struct sLCApsOffsetEstCal {
    uint32_t correctionMode;
    uint8_t forceBackup;
    uint8_t endStopRearm;
    uint8_t zero6[2];
    uint32_t estimatorWord;
    int32_t offsetThreshold;  // 1/256 um
    uint32_t saturationMarginHigh;
    uint32_t saturationMarginLow;
    uint32_t endStopTimeout;  // steps
    uint32_t firstPhaseSteps;
    uint32_t waitSteps;
    uint32_t stepSize;
    uint32_t varianceThreshold;  // 1/256
};
static_assert(sizeof(sLCApsOffsetEstCal) == 44);
static_assert(offsetof(sLCApsOffsetEstCal, estimatorWord) == 8 &&
              offsetof(sLCApsOffsetEstCal, varianceThreshold) == 40);

inline constexpr size_t kLensModuleIdBytes = 18;

// The field end-stop calibration's result, which the host keeps and hands back.
struct sLCApsFieldCalibration {
    uint16_t version;  // 2
    int16_t edgeE;
    int16_t edgeW;
    int16_t edgeDrive;
    int16_t temperature;  // degrees x 256
    uint8_t zero10[2];
    int32_t oisX;  // 1/256 um
    int32_t oisY;
    int32_t zero20;
    int32_t positionA;  // 1/256 um
    int32_t bottomEndStop;
    int32_t positionC;
    int32_t zero36;
    char moduleId[kLensModuleIdBytes];
    uint8_t zero58[2];
    uint32_t flags;
    int32_t gravityZ;  // x 65536
    float m00, m01, m10, m11;
    float r0, r1;
    uint32_t points;
    float gravitySwing;     // 2b x 256
    float restPosition;     // a x 256
    float restFromNeutral;  // a x 256 less the neutral position
    int32_t positionB;
    float edgeHalfSum;
    float gravitySwingDelta;  // 2b x 256 less the calibration's gravity term x 256
};
static_assert(sizeof(sLCApsFieldCalibration) == 120);
static_assert(offsetof(sLCApsFieldCalibration, moduleId) == 40 &&
              offsetof(sLCApsFieldCalibration, flags) == 60 &&
              offsetof(sLCApsFieldCalibration, m00) == 68 &&
              offsetof(sLCApsFieldCalibration, points) == 92 &&
              offsetof(sLCApsFieldCalibration, positionB) == 108 &&
              offsetof(sLCApsFieldCalibration, gravitySwingDelta) == 116);

// The focus actuator's plant identification.
struct sLCAfIdentCalibration {
    uint16_t gelFitRan;
    uint8_t zero2[2];
    float frequency;    // Hz x 256
    float gain;         // x 256
    float sensitivity;  // (um per drive unit) / the APS gain, x 256
    float frequencyDelta;
    float gainDelta;
    float gelResidueSmall;
    float gelResidueLarge;
    float gelPoleSmall;
    float gelPoleLarge;
    char moduleId[kLensModuleIdBytes];
    uint8_t zero58[2];
    uint32_t flags;
};
static_assert(sizeof(sLCAfIdentCalibration) == 64);
static_assert(offsetof(sLCAfIdentCalibration, gelResidueSmall) == 24 &&
              offsetof(sLCAfIdentCalibration, moduleId) == 40 &&
              offsetof(sLCAfIdentCalibration, flags) == 60);

// The stabiliser's plant identification, per axis.
struct sLCTvxIdentCalibration {
    uint16_t zero0;
    uint8_t zero2[2];
    float frequencyX;  // Hz x 256
    float gainX;
    float ratioX;
    float frequencyY;
    float gainY;
    float ratioY;
    float frequencyDeltaX;
    float gainDeltaX;
    float frequencyDeltaY;
    float gainDeltaY;
    char moduleId[kLensModuleIdBytes];
    uint8_t zero62[2];
    uint32_t flags;
};
static_assert(sizeof(sLCTvxIdentCalibration) == 68);
static_assert(offsetof(sLCTvxIdentCalibration, moduleId) == 44 &&
              offsetof(sLCTvxIdentCalibration, flags) == 64);

// The focus sensor's calibration against the stabiliser's position.
struct sLCApsTvxIntrCalibration {
    uint16_t zero0;
    uint8_t zero2[2];
    float surfaceN[5];  // x, x^2, y, xy, y^2 at reference height N
    float surfaceM[5];
    float constantPosition[2];  // x 256, first and second height
    float rms[2];               // x 256
    char moduleId[kLensModuleIdBytes];
    uint8_t zero78[2];
    uint32_t flags;
};
static_assert(sizeof(sLCApsTvxIntrCalibration) == 84);
static_assert(offsetof(sLCApsTvxIntrCalibration, constantPosition) == 44 &&
              offsetof(sLCApsTvxIntrCalibration, moduleId) == 60 &&
              offsetof(sLCApsTvxIntrCalibration, flags) == 80);

// Flags the calibrations share.
inline constexpr uint32_t kLensCalGainOff = 0x4;
inline constexpr uint32_t kLensCalFrequencyOff = 0x8;
inline constexpr uint32_t kLensCalTemperature = 0x10;
inline constexpr uint32_t kLensCalMoved = 0x80;
inline constexpr uint32_t kLensCalSensorSum = 0x100;
