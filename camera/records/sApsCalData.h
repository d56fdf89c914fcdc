// Factory calibration of the focus actuator and its position sensor (APS). The sensor driver owns
// the record, zeroes it and lets a calibration parser or its own loader fill it; the actuator
// driver takes a copy. It never leaves the firmware. Heights are in um unless marked Q8.
#pragma once

#include <cstddef>
#include <cstdint>

enum eLensApsCalibrationSource : uint32_t {
    kApsCalSourceAutomatic = 0,
    kApsCalSourceSingle = 1,  // no module carries one
    kApsCalSourceBracket = 2,
};

// Raw model words of the west or the east element of a two-element position sensor.
// west.C[0] is APS_West_C0 in the dumps, west.A[0] APS_West_A1 and east.beta beta_E.
struct sApsElementModel {
    int16_t C[6];  // height polynomial
    int16_t A[5];  // temperature sensitivity
    int16_t alpha, chi, beta, d2, lambda, rho;
    int16_t ApsInitialTemp;  // Q8
    int16_t reference;
};

// Raw words of the stabiliser's effect on one element.
struct sApsTorvexCalData {
    int16_t ois_inter_c[6];
    int16_t B1_emCoupling;
    int16_t B2_emCoupling;
};

// The stabiliser's effect on a differential position sensor.
struct sApsOisInteraction {
    float c[6];  // at the neutral height
    float b1;
    float b2;
    float c_M[6];  // at the macro height
    float reserved[2];
};

enum eApsInteractionGroup : uint8_t { kApsGroupWide = 0, kApsGroupTele = 1 };

// The record never leaves the firmware, but the sensor drivers that take the host's extrinsic
// and system-configuration records exchange items with it at fixed byte positions, so those
// positions are asserted below. The calibration parsers' members come in their record order, and
// the sensor drivers' loaders of unstructured memories write theirs in the same order; the
// drivers' own words for two-element sensors and the focus actuator driver's sit at the front, in
// the reserved gaps and at the end.
struct sApsCalData {
    // Two-element sensors. Filled only by the sensor drivers that decode an unstructured module
    // memory themselves.
    sApsElementModel west, east;
    float w_Bz_emCoupling_p, w_Bz_emCoupling_n, e_Bz_emCoupling_p, e_Bz_emCoupling_n;
    int16_t coil_res;
    int16_t coil_init_temp_raw;  // Q8
    int16_t endstopAuxWords[4];
    float apsCtrlParam;
    // Written by the actuator driver: a re-centred copy of the coil model.
    float aps_vcm_d0_Delta, aps_vcm_d1_Delta, aps_vcm_d2_Delta, aps_vcm_d3_Delta;
    uint8_t reserved0[20];
    int16_t apsAdcWords[8];  // [1] is b_adc_W, [5] is b_adc_E
    int16_t apsAuxWords[4];

    // Control laws and their options.
    uint32_t controllerVersion;  // also known as the actuator mode word
    uint32_t controllerVersionIL;
    uint32_t controllerVersionIDOL;
    // Values for the actuator chip's registers; 0 keeps the driver's default.
    uint16_t apsCurrentBiasReg;
    uint16_t afeOffsetReg;
    uint16_t afeOffsetReg2;  // afeOffsetRegC in the dumps
    uint16_t afeGainReg;
    uint16_t oisBiasReg;
    int8_t vcmSensitivityCode;  // as stored in the module
    uint8_t reserved1;
    float vcmSensitivity;  // um/mA
    uint8_t reserved2[12];

    // Optics.
    int32_t aps_EFL;        // Q16 mm
    float aps_EFL_Model_T;  // temperature of the focal-length model, degrees
    int16_t aps_W_ADC_PFL, aps_E_ADC_PFL;
    float EFL_Model_Temp_COE;  // um per degree
    float pflZEstimate;
    float aps_PFL_temp;
    float pflValue;  // image distance, mm x 65536
    float pflImageDistance;
    float pflObjectDistance;  // mm
    float aps_PFL_T;
    int16_t eflTempBWhole;  // whole degrees at the macro chart
    int16_t eflTempAWhole;  // and at the infinity chart
    uint8_t reserved3[4];

    // Coil.
    float vcmSensitivityHP;     // the same with higher precision
    float vcmSensitivity_mAum;  // mA/um
    int16_t endstop_offset_W, endstop_offset_E, endstop_sensor_temp;
    int16_t endstop_coil_res;
    float aps_vcm_c0, aps_vcm_c1, aps_vcm_c2, aps_vcm_c3;
    // The face-down coil model.
    float aps_vcm_down_c0_mAum, aps_vcm_down_c1_mAum, aps_vcm_down_c2_mAum, aps_vcm_down_c3_mAum;
    float aps_vcm_down_c0_ummA, aps_vcm_down_c1_ummA, aps_vcm_down_c2_ummA, aps_vcm_down_c3_ummA;
    uint8_t reserved4[20];

    // Which module this is. cameraModule 0 means that there is no calibration.
    uint8_t cameraModule;  // camera project
    uint8_t cameraVer;
    uint8_t cameraBuild;
    uint8_t cameraConfig;
    uint8_t apsCalibrationOption;
    uint8_t cameraPlant;
    uint8_t apsCalFlags;  // bits 0 and 1: sensor polarity
    uint8_t reserved5;

    // Resonance, and the dynamic distortion's dependence on the focus position.
    float afResFreq, afResFreqQ;
    float afResFreqHTemp, afResFreqQHTemp;
    float dynamicDistortionFactor_m, dynamicDistortionFactor_b;
    uint8_t reserved6[8];

    // Stroke: DAC codes and heights.
    int16_t Bottom_endStop_DAC, Top_endStop_DAC;
    float aps_bottomEndStop_zPos, aps_topEndStop_zPos;
    float pAps_B_zPos;  // neutral height; 0: not given
    int16_t linear_Bottom_Delta_DAC, linear_Top_Delta_DAC;

    // Model of a differential position sensor.
    float APS_Delta_C0, APS_Delta_C1, APS_Delta_C2, APS_Delta_C3, APS_Delta_C4, APS_Delta_C5;
    float APS_Delta_A1, APS_Delta_A2, APS_Delta_A3, APS_Delta_A4, APS_Delta_A5;
    float alpha_Delta, beta_Delta, d2_Delta, rho_Delta;
    float ApsInitialTemp_Delta;
    float coilInitialRes_Delta;
    float coil_init_temp;
    float APS_Lin_C0, APS_Lin_C1;
    sApsOisInteraction ois_inter[2];  // by eApsInteractionGroup
    float deltaModelGain;
    uint8_t reserved7[16];

    float Bz_emCoupling_p_Delta, Bz_emCoupling_n_Delta;
    uint16_t Bz_emCouplingWord0, Bz_emCouplingWord1;
    float Cross_AF_emCoupling_C0, Cross_AF_emCoupling_C1;
    float aps_vcm_c0_mAum, aps_vcm_c1_mAum, aps_vcm_c2_mAum,
        aps_vcm_c3_mAum;  // current from height
    float aps_vcm_c0_ummA, aps_vcm_c1_ummA, aps_vcm_c2_ummA,
        aps_vcm_c3_ummA;  // height from current

    // The sensor value and temperature at points of the stroke.
    uint16_t vcmAuxWord;  // sensor value at the neutral height
    // A 32-bit word beside it: the parsers clear it, the fixed layout's loader keeps the
    // temperature of that value in it as the bits of a float.
    uint32_t vcmAuxValue;
    uint16_t linear_Code0, linear_Code1;
    float linear_Temp0, linear_Temp1;
    int32_t linear_zLaser_BottomLin, linear_zLaser_TopLin;  // Q8
    int16_t endstop_MI_Delta;                               // bottom stop
    float endstop_APS_Delta_temp;
    uint16_t endstop_Code2;  // top stop; the fixed layout's loader keeps its temperature word here
    float endstop_Temp2;
    uint16_t pflCode;  // sensor value at the PFL point
    float EFL_Temp_Delta;
    float PFL_Temp_Delta;
    int32_t EFL;            // Q16 mm
    float singleModulePFL;  // mm
    float pflChartDistance;
    int32_t pflAuxQ8;
    uint16_t bottomEndStopZDAC, topEndStopZDAC;

    // Best focus on five charts. Modules measured on four repeat the third.
    float zEstimate[5];
    float chartDistance[5];  // mm
    float distortionWord;    // optical offset, mm; 0: not given
    int16_t focusDac[5];
    uint16_t infdPeak;      // DAC code of best focus at infinity, face down (pINFD)
    uint16_t mcupPeak;      // at macro, face up (pMCUP)
    uint16_t afPeakLimit;   // at infinity, face up
    float apsProjectConst;  // closest object distance, mm
    uint16_t vcmStartStepDAC;
    uint16_t vcmStartStepDACValid;
    uint16_t vcmEndStepDAC;
    uint8_t vcmEndStepFlag;
    uint8_t vcmEndStepSource;  // non-zero: the end step was measured again
    float APS_sensor_infinity_temp, APS_sensor_macro_temp;
    float APS_infinity_ChartDistance, APS_macro_ChartDistance;
    float vcmSag;
    float vcmSagStereo;

    // Saddle, linear region and creep.
    float afResFreqQSaddle, afResFreqQSaddleHTemp, afResFreqPhaseSaddle;
    uint8_t apsCtrlFlag0;
    uint8_t saddleValid;
    float aps_bottomFullLinearRegionZPos, aps_topFullLinearRegionZPos;  // Q8
    int16_t aps_bottomFullLinearRegionADC, aps_topFullLinearRegionADC;
    int16_t aps_bottomFullLinearRegionDAC, aps_topFullLinearRegionDAC;
    uint8_t apsCtrlFlag1, apsCtrlFlag2;
    uint8_t viscoLowTempValid;
    float viscoLowTemp_tau1, viscoLowTemp_tau2, viscoLowTemp_rho1, viscoLowTemp_rho2, viscoLowTemp;
    float viscoHighTemp_tau1, viscoHighTemp_tau2, viscoHighTemp_rho1, viscoHighTemp_rho2,
        viscoHighTemp;
    uint8_t viscoHighTempValid;
    float apsCtrlGain0;  // lower and upper bound on the sensitivity, as factors
    float apsCtrlGain1;
    float EFL_Temp_Delta_Offset;
    uint8_t apsCtrlFlag3;
    uint16_t apsCtrlWord;
    // The focus loop's gain scheduling (non-zero: on; the parsers set it for modules whose chip
    // closes the focus loop itself) and its hybrid feedback beyond the stops.
    uint8_t apsCtrlFlag4, apsCtrlFlag5;
    float saddleGainFactor;
    uint8_t apsCtrlFlag6, apsCtrlFlag7;
    uint16_t distCalWord;
    float distCalValue;

    // Best-focus positions, the face-down stroke and the chart peaks.
    float focusPfl[5];
    int16_t linear_down_Bottom_Delta_DAC, linear_down_Top_Delta_DAC;
    float aps_down_bottomEndStop_zPos, aps_down_topEndStop_zPos;
    float sfrPeakPosition[2];  // infinity, macro
    sApsTorvexCalData westNeutral, eastNeutral, westMacro, eastMacro;

    // The lens control driver's start-up end-stop search: keep the ringing controls as they
    // are, search at all (at full step), search upwards; and the offset it takes as large.
    uint8_t endStopKeepArc, endStopEnable, endStopUp;
    uint8_t afDampingGel;       // the focus actuator has a damping gel
    float largeOffset;          // um; used when positive
    float gravityTerm;          // um: the rest position's swing from face up to face down
    float sensorToPosition[3];  // focus position (um) from the sensor value: q0 + q1 v + q2 v^2
    float afResGain;            // nominal resonance gain
    // The stroke's remaining items: a second raw reading at the bottom stop (0: not given), how
    // the bottom-stop offset estimate takes its reference (0 the set-up's stop, 1 the face-up
    // and face-down stops by gravity), and the module's orientation (non-zero: the top stop is
    // the one the lens rests on).
    int16_t secondBottomStopRaw;
    uint8_t bottomStopOffsetMode;
    uint8_t orientation;
    uint8_t reserved8[24];

    // Words and values that only the loader of a two-element sensor's unstructured module memory
    // fills, after the items above; the calibration parsers leave them alone.
    int16_t pflSensorWords[6];  // sensor values and temperatures at the PFL point
    uint16_t oisDriveWords[2];  // two drive bytes, each repeated in both halves
    int16_t adcModelWords[9];   // the sensors' reference words, two of them in whole units
    uint16_t projectWords[4];   // by camera project
    uint16_t moduleWord;
    float eflCorrection;  // focal-length correction
    float actuatorQs[2];
    uint8_t oisFlagByte;         // the stabiliser's flags
    float actuatorModel[16];     // the plant model's terms; the unused ones zero
    float actuatorModelExt[17];  // and its second set
    uint16_t actuatorWord0;
    float actuatorValue0;
    uint16_t actuatorWord1, actuatorWord2;
    float actuatorValue1, actuatorValue2;
    int16_t actuatorWord3;
    float actuatorValue3;
    float hardStopPosition;  // the hard stop's sensor value, and the temperatures it was
    float hardStopTemp;      // measured at and referred to, degrees
    float hardStopRefTemp;
    uint16_t focusRangeDAC[2];  // focus range, 11-bit DAC codes
    float apsOffset[5];         // the position sensors' offsets
    float aps_EFL_mm;           // aps_EFL with its fine part, mm
    int32_t aps_EFL2;           // the second measurement, Q16 mm
    float aps_EFL2_mm;
};
// The unstructured memories' block follows everything that the other producers place.
static_assert(offsetof(sApsCalData, pflSensorWords) == 1124);
// The positions that module images and the drivers' exchanges with the extrinsic record use.
static_assert(offsetof(sApsCalData, apsAdcWords) == 144 &&
              offsetof(sApsCalData, apsAuxWords) == 160);
static_assert(offsetof(sApsCalData, controllerVersion) == 168);
static_assert(offsetof(sApsCalData, aps_EFL) == 208 &&
              offsetof(sApsCalData, aps_EFL_Model_T) == 212);
static_assert(offsetof(sApsCalData, EFL_Model_Temp_COE) == 220);
static_assert(offsetof(sApsCalData, eflTempBWhole) == 248 &&
              offsetof(sApsCalData, eflTempAWhole) == 250);
static_assert(offsetof(sApsCalData, cameraModule) == 340);
static_assert(offsetof(sApsCalData, dynamicDistortionFactor_m) == 364);
static_assert(offsetof(sApsCalData, Bottom_endStop_DAC) == 380);
static_assert(offsetof(sApsCalData, endStopKeepArc) == 1068 &&
              offsetof(sApsCalData, afResGain) == 1092);
static_assert(offsetof(sApsCalData, linear_zLaser_BottomLin) == 700);
static_assert(offsetof(sApsCalData, EFL_Temp_Delta) == 728 && offsetof(sApsCalData, EFL) == 736);
static_assert(offsetof(sApsCalData, zEstimate) == 756 &&
              offsetof(sApsCalData, chartDistance) == 776);
static_assert(offsetof(sApsCalData, distortionWord) == 796);
static_assert(offsetof(sApsCalData, infdPeak) == 810 && offsetof(sApsCalData, mcupPeak) == 812);
static_assert(offsetof(sApsCalData, APS_infinity_ChartDistance) == 836);
