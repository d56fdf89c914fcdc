// Factory calibration of the optical stabiliser (Torvex). The sensor driver owns the record, zeroes
// it and lets a calibration parser or its own loader fill it; the actuator driver takes a copy.
// It never leaves the firmware. Pairs are {X, Y}.
#pragma once

#include <cstdint>

enum eOisCalFlag : uint8_t {
    kOisMatrixDrive = 1 << 0,
    kOisQuadraticModel = 1 << 1,
    kOisCrossCouplingSwap = 1 << 2,
    kOisNewPositionCalculation = 1 << 3,
    kOisHallSwap = 1 << 4,
    kOisContactStops = 1 << 5,
    kOisStickingDetection = 1 << 6,  // set for the camera projects whose gains and stops are known
    kOisDynamicStickingBuffer = 1 << 7,
};

// No travel stop is placed closer to the centre than this: 90 um in Q8.
inline constexpr int32_t kOisMinHardStop = 23040;

// Creep of the suspension along one axis.
struct sOisViscoElastic {
    float tau1;
    float tau2;
    float rho1;
    float rho2;
    float resFreqHz;  // replaces the resonance below when viscoElasticHasRes is set
    float resFreqQ;
    float temp;  // of the measurement
};

struct sOisCalData {
    uint8_t oisFlags;  // eOisCalFlag

    int32_t hToMicrons[2];           // Q16
    int32_t emCoupling[2];           // Q16
    int32_t neutralHallPosition[2];  // Q8 Hall codes
    int16_t micronsToB[2];           // Q8
    float radiansFromXtoH[2];
    float radiansFromXtoB[2];
    float hToBScaling[2];
    float emCorrection[2];

    // Q8 um
    int32_t hardStopPX, hardStopNX, hardStopPY, hardStopNY;
    int32_t contactHardStopPX, contactHardStopNX, contactHardStopPY, contactHardStopNY;

    int16_t hallOffsetTrim[2];
    float tvx_BzH_emCoupling_n[2];
    float tvx_BzH_emCoupling_p[2];

    // Filled only by the sensor drivers that decode an unstructured module memory themselves.
    uint8_t autofocusDampingGel;
    uint8_t torvexDampingGel;
    float positionSensorScale;
    float vcmSensitivity;
    int16_t vcmStartStepDAC;
    uint8_t vcmStartStepDACValid;

    // First- and second-order change of a Hall (H) or drive (B) gain with travel along x or y.
    float tvx_H0_quad_y[2];
    float tvx_H1_quad_x[2];
    float tvx_B1_quad_y[2];
    float tvx_B2_quad_x[2];
    float tvx_H1_quad_y[2];
    float tvx_H0_quad_x[2];

    float torvexTerm[4];  // resonance: X and Y frequency, then X and Y quality factor
    float apsXResFreq;    // second mode, as the focus position sensor sees it
    float apsYResFreq;
    float apsXResQ;
    float apsYResQ;

    sOisViscoElastic viscoElastic[2];
    uint32_t viscoElasticOrder;  // 0 to 2 anti-damping lead filters
    uint8_t viscoElasticHasRes;

    float calFudgeFactor;
    uint32_t controllerVersion;  // also known as the actuator class; 26 and above: none
    uint32_t controllerVersionIL;
    uint8_t focusActuatorID;
    uint8_t tvx_Hall_Spin_Mode;
    int32_t signHx[2];
    uint32_t contactStopKind;  // margin kept from the contact stops, um
};
// The drivers hand the whole record on by copy.
static_assert(sizeof(sOisCalData) == 304);
