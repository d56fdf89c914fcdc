// Factory calibration of the focus actuator and its position sensor (APS). The sensor driver owns
// the record, zeroes it and lets a calibration parser or its own loader fill it; the actuator
// driver takes a copy. It never leaves the firmware. Heights are in um unless marked Q8.
#pragma once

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

struct sApsCalData {
    // Which module this is. cameraModule 0 means that there is no calibration.
    uint8_t cameraModule;  // camera project
    uint8_t cameraVer;
    uint8_t cameraBuild;
    uint8_t cameraConfig;
    uint8_t cameraPlant;
    uint8_t apsCalibrationOption;
    uint8_t apsCalFlags;  // bits 0 and 1: sensor polarity

    // Control laws and their options.
    uint32_t controllerVersion;  // also known as the actuator mode word
    uint32_t controllerVersionIL;
    uint32_t controllerVersionIDOL;
    uint8_t apsCtrlFlag0, apsCtrlFlag1, apsCtrlFlag2, apsCtrlFlag3;
    uint8_t apsCtrlFlag4, apsCtrlFlag5, apsCtrlFlag6, apsCtrlFlag7;
    uint16_t apsCtrlWord;
    float apsCtrlGain0;  // lower and upper bound on the sensitivity, as factors
    float apsCtrlGain1;
    float apsCtrlParam;
    float apsProjectConst;  // closest object distance, mm

    // Values for the actuator chip's registers; 0 keeps the driver's default.
    uint16_t apsCurrentBiasReg;
    uint16_t afeOffsetReg;
    uint16_t afeOffsetReg2;  // afeOffsetRegC in the dumps
    uint16_t afeGainReg;
    uint16_t oisBiasReg;

    // Coil.
    float vcmSensitivity;       // um/mA
    float vcmSensitivityHP;     // the same with higher precision
    float vcmSensitivity_mAum;  // mA/um
    float vcmSag;
    float vcmSagStereo;
    float aps_vcm_c0_mAum, aps_vcm_c1_mAum, aps_vcm_c2_mAum,
        aps_vcm_c3_mAum;  // current from height
    float aps_vcm_c0_ummA, aps_vcm_c1_ummA, aps_vcm_c2_ummA,
        aps_vcm_c3_ummA;  // height from current
    float aps_vcm_down_c0_mAum, aps_vcm_down_c1_mAum, aps_vcm_down_c2_mAum, aps_vcm_down_c3_mAum;
    float aps_vcm_down_c0_ummA, aps_vcm_down_c1_ummA, aps_vcm_down_c2_ummA, aps_vcm_down_c3_ummA;
    // Re-centred copy, written by the actuator driver.
    float aps_vcm_d0_Delta, aps_vcm_d1_Delta, aps_vcm_d2_Delta, aps_vcm_d3_Delta;
    uint16_t vcmStartStepDAC;
    uint16_t vcmStartStepDACValid;
    uint16_t vcmEndStepDAC;
    uint8_t vcmEndStepFlag;
    uint8_t vcmEndStepSource;  // non-zero: the end step was measured again

    // Resonance and creep.
    float afResFreq, afResFreqQ;
    float afResFreqHTemp, afResFreqQHTemp;
    float afResFreqQSaddle, afResFreqQSaddleHTemp, afResFreqPhaseSaddle;
    uint8_t saddleValid;
    float saddleGainFactor;
    uint8_t viscoLowTempValid;
    float viscoLowTemp_tau1, viscoLowTemp_tau2, viscoLowTemp_rho1, viscoLowTemp_rho2, viscoLowTemp;
    uint8_t viscoHighTempValid;
    float viscoHighTemp_tau1, viscoHighTemp_tau2, viscoHighTemp_rho1, viscoHighTemp_rho2,
        viscoHighTemp;

    // Model of a differential position sensor.
    float APS_Delta_C0, APS_Delta_C1, APS_Delta_C2, APS_Delta_C3, APS_Delta_C4, APS_Delta_C5;
    float APS_Delta_A1, APS_Delta_A2, APS_Delta_A3, APS_Delta_A4, APS_Delta_A5;
    float alpha_Delta, beta_Delta, d2_Delta, rho_Delta;
    float ApsInitialTemp_Delta;
    float coilInitialRes_Delta;
    float coil_init_temp;
    float APS_Lin_C0, APS_Lin_C1;
    float deltaModelGain;
    sApsOisInteraction ois_inter[2];  // by eApsInteractionGroup
    float Bz_emCoupling_p_Delta, Bz_emCoupling_n_Delta;
    uint16_t Bz_emCouplingWord0, Bz_emCouplingWord1;
    float Cross_AF_emCoupling_C0, Cross_AF_emCoupling_C1;

    // Stroke: DAC codes, heights, and the sensor value and temperature at each point.
    uint16_t vcmAuxWord;   // sensor value at the neutral height
    uint32_t vcmAuxValue;  // a 32-bit word beside it; the parsers only clear it
    float pAps_B_zPos;     // neutral height; 0: not given
    int16_t Bottom_endStop_DAC, Top_endStop_DAC;
    float aps_bottomEndStop_zPos, aps_topEndStop_zPos;
    int16_t endstop_MI_Delta;  // bottom stop
    float endstop_APS_Delta_temp;
    uint16_t endstop_Code2;  // top stop
    float endstop_Temp2;
    int16_t endstop_coil_res;
    uint16_t bottomEndStopZDAC, topEndStopZDAC;
    int16_t linear_Bottom_Delta_DAC, linear_Top_Delta_DAC;
    int32_t linear_zLaser_BottomLin, linear_zLaser_TopLin;  // Q8
    uint16_t linear_Code0, linear_Code1;
    float linear_Temp0, linear_Temp1;
    float aps_bottomFullLinearRegionZPos, aps_topFullLinearRegionZPos;  // Q8
    int16_t aps_bottomFullLinearRegionADC, aps_topFullLinearRegionADC;
    int16_t aps_bottomFullLinearRegionDAC, aps_topFullLinearRegionDAC;
    // The same, face down.
    int16_t linear_down_Bottom_Delta_DAC, linear_down_Top_Delta_DAC;
    float aps_down_bottomEndStop_zPos, aps_down_topEndStop_zPos;

    // Optics.
    int32_t EFL;  // Q16 mm
    float aps_EFL_Model_T;
    float EFL_Model_Temp_COE;  // um per degree
    float EFL_Temp_Delta;
    float EFL_Temp_Delta_Offset;
    int16_t eflTempAWhole;  // whole degrees at the infinity chart
    int16_t eflTempBWhole;  // and at the macro chart
    float dynamicDistortionFactor_m, dynamicDistortionFactor_b;
    float singleModulePFL;  // mm
    float pflChartDistance;
    float pflZEstimate;
    uint16_t pflCode;  // sensor value at the PFL point
    float PFL_Temp_Delta;
    int32_t pflAuxQ8;
    float distortionWord;  // optical offset, mm; 0: not given
    uint16_t distCalWord;
    float distCalValue;

    // Best focus on five charts. Modules measured on four repeat the third.
    float zEstimate[5];
    float focusPfl[5];       // best-focus position on each chart
    float chartDistance[5];  // mm
    int16_t focusDac[5];

    uint16_t infdPeak;     // DAC code of best focus at infinity, face down (pINFD)
    uint16_t mcupPeak;     // at macro, face up (pMCUP)
    uint16_t afPeakLimit;  // at infinity, face up
    float APS_sensor_infinity_temp, APS_sensor_macro_temp;
    float APS_infinity_ChartDistance, APS_macro_ChartDistance;
    float sfrPeakPosition[2];  // infinity, macro

    // Two-element sensors. Filled only by the sensor drivers that decode an unstructured module
    // memory themselves.
    sApsElementModel west, east;
    int16_t apsAdcWords[8];  // [1] is b_adc_W, [5] is b_adc_E
    int16_t apsAuxWords[4];
    sApsTorvexCalData westNeutral, eastNeutral, westMacro, eastMacro;
    float w_Bz_emCoupling_p, w_Bz_emCoupling_n, e_Bz_emCoupling_p, e_Bz_emCoupling_n;
    float aps_vcm_c0, aps_vcm_c1, aps_vcm_c2, aps_vcm_c3;
    int8_t vcmSensitivityCode;  // as stored in the module
    int16_t coil_res;
    int16_t coil_init_temp_raw;  // Q8
    int16_t endstop_offset_W, endstop_offset_E, endstop_sensor_temp;
    int16_t endstopAuxWords[4];
    int32_t aps_EFL;  // Q16 mm
    float aps_PFL_T;
    int16_t aps_W_ADC_PFL, aps_E_ADC_PFL;
    float aps_PFL_temp;
    float pflObjectDistance, pflImageDistance;  // mm
    float pflValue;                             // image distance, mm x 65536
};
