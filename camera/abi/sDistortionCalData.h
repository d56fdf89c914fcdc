// A camera module's lens distortion calibration, as the host receives it.
#pragma once

#include <cstddef>
#include <cstdint>

// The calibration records put a 32-bit version in front of their doubles without padding.
typedef double PackedDouble __attribute__((aligned(4)));

// Tells which view of sDistortionCalData is filled.
enum eDistortionCalVersion : uint32_t {
    kDistortionCalNone = 0,
    kDistortionCalC3 = 0xC301,       // classic
    kDistortionCalU47 = 0xC302,      // classic
    kDistortionCalLayout1 = 0xC303,  // classic
    kDistortionCalLayout2 = 0xC304,  // classic
    kDistortionCalLayout3 = 0xC305,  // classic
    kDistortionCalH2 = 0xC306,       // h2
    kDistortionCalC4 = 0xC401,       // c4
};

inline constexpr size_t kDistortionChartCount = 5;
inline constexpr size_t kDistortionFocusCount = 5;
inline constexpr uint16_t kDistortionChartDistanceMm[kDistortionChartCount] = {400, 700, 1000, 1500,
                                                                               2000};

// What was measured on one chart. Element k of an array belongs to focus setting k + 1:
// focus_pfl[0] is focus1_pfl in the dumps.
struct sDistortionChartC3 {
    PackedDouble mag_oc_x;
    PackedDouble mag_oc_y;
    PackedDouble focus_pfl[kDistortionFocusCount];
    PackedDouble focus_dac[kDistortionFocusCount];
    PackedDouble focus_pfl_zestimate[kDistortionFocusCount];
    PackedDouble focus_sensor_temp[kDistortionFocusCount];
    PackedDouble torvex_h1;
    PackedDouble torvex_h2;
    PackedDouble torvex_b1;
    PackedDouble torvex_b2;
};
static_assert(sizeof(sDistortionChartC3) == 208 && alignof(sDistortionChartC3) == 4);

// Element i of a polynomial is the coefficient of order 2 (i + 1): base_order[0] is base_order_2.
struct sDistortionCalClassic {
    PackedDouble error_reprojection_mean;
    PackedDouble error_reprojection_max;
    PackedDouble efl;     // effective focal length, mm
    PackedDouble radius;  // image radius, mm
    PackedDouble oc_x;    // optical centre, mm
    PackedDouble oc_y;
    PackedDouble dis_oc_x;  // distortion centre, mm
    PackedDouble dis_oc_y;
    PackedDouble base_inverse_order[7];
    PackedDouble dynamic_inverse_order[7];
    PackedDouble base_order[7];
    PackedDouble dynamic_order[7];
    // Elements 0 to 6 are what the lens pairs read as orders 2 to 14. Also `base_approx_order_2`
    // ... `base_approx_order_14`, and `dynamic_approx_order_2` ... `dynamic_approx_order_14`.
    PackedDouble base_approx_inverse_coef_order[8];
    PackedDouble dynamic_approx_inverse_coef_order[8];
    PackedDouble base_approx_coef_order[8];
    PackedDouble dynamic_approx_coef_order[8];
    sDistortionChartC3 chart[kDistortionChartCount];
    PackedDouble aps_model_linear_m;
    PackedDouble aps_model_linear_b;
    PackedDouble apsOpticalOffset;
    PackedDouble lensTempEFLTempCo_um_degC;
    PackedDouble lensTempEFLTempCo_mA_ohm;
    PackedDouble lensTempEFLTempCo_um_ohm;
    PackedDouble lensTempT1EFLmm;
    PackedDouble lensTempT1Bz_mA;
    PackedDouble lensTempT1AFRESohm;
    PackedDouble lensTempT1ze_um;
    PackedDouble lensTempT1degC;
    PackedDouble lensTempChangeEFLmm;
    PackedDouble lensTempChangeBz_mA;
    PackedDouble lensTempChangeAFRESohm;
    PackedDouble lensTempChangeze_um;
    PackedDouble lensTempChangedegC;
    PackedDouble pixSize_um;  // kDistortionCalC4 keeps its pixel size here too
};

struct sDistortionCalH2 {
    PackedDouble efl;
    PackedDouble radius;
    PackedDouble oc_x;
    PackedDouble oc_y;
    PackedDouble dis_oc_x;
    PackedDouble dis_oc_y;
    PackedDouble baseInverseCoef[8];
    PackedDouble dynInverseCoef[8];
    PackedDouble baseCoef[8];
    PackedDouble dynCoef[8];
    uint8_t basePolynomialOrder[8];  // the order of each term of baseCoef and baseInverseCoef
    uint8_t dynPolynomialOrder[8];
    PackedDouble chartPfl[4];  // z estimates of the four focus charts, um
    PackedDouble aux0;
    PackedDouble aux1;
    PackedDouble sensorTemperature;
    PackedDouble aux2;
    PackedDouble apsModelLinearM;
    PackedDouble apsModelLinearB;
    PackedDouble apsOpticalOffset;
    PackedDouble focusPFLChartMin;
    PackedDouble focusPFLChartMax;
    PackedDouble pixSize_um;
    PackedDouble scaleFactor;
};

struct sDistortionChartC4 {
    float mag_oc_x;
    float mag_oc_y;
    float focus_pfl[kDistortionFocusCount];
    float focus_dac[kDistortionFocusCount];
    float focus_aps_e[kDistortionFocusCount];
    float focus_aps_w[kDistortionFocusCount];
    struct {
        float sensor_temp;
        float driver_temp;
    } focus_temp[kDistortionFocusCount];
    float focus_coil_resistance_e[kDistortionFocusCount];
    float focus_coil_resistance_w[kDistortionFocusCount];
    float focus_coil_temp[kDistortionFocusCount];
    float torvex_h1;
    float torvex_h2;
    float torvex_b1;
    float torvex_b2;
};
static_assert(sizeof(sDistortionChartC4) == 51 * sizeof(float));

// Element i of a polynomial is the coefficient of order 2 i.
struct sDistortionCalC4 {
    float error_reprojection_mean;
    float error_reprojection_max;
    float efl;
    float radius;
    float oc_x;
    float oc_y;
    float dis_oc_x;
    float dis_oc_y;
    float base_inverse_order[8];
    float dynamic_inverse_order[8];
    float base_order[8];
    float dynamic_order[8];
    sDistortionChartC4 chart[kDistortionChartCount];
};

struct sDistortionCalData {
    uint32_t version;  // eDistortionCalVersion
    union {
        sDistortionCalClassic classic;
        sDistortionCalH2 h2;
        sDistortionCalC4 c4;
    };
    PackedDouble temperature;      // of the calibration, degrees Celsius
    PackedDouble projectConstant;  // kDistortionCalC3 and kDistortionCalC4 only
    uint8_t dual_info_CalibrationPosture;
    uint8_t reserved0;
    // Output window: width, height up to aspect ratio 1.4, height above it; each by lens pair.
    uint16_t sizeTable[3][2];
    uint16_t reserved1;
    PackedDouble pixSize_nm;
};
static_assert(sizeof(sDistortionCalData) == 1764);
static_assert(offsetof(sDistortionCalData, classic.error_reprojection_mean) == 4 &&
              offsetof(sDistortionCalData, classic.error_reprojection_max) == 12);
static_assert(offsetof(sDistortionCalData, classic.efl) == 20);
static_assert(offsetof(sDistortionCalData, classic.radius) == 28 &&
              offsetof(sDistortionCalData, classic.oc_x) == 36 &&
              offsetof(sDistortionCalData, classic.oc_y) == 44 &&
              offsetof(sDistortionCalData, classic.dis_oc_x) == 52 &&
              offsetof(sDistortionCalData, classic.dis_oc_y) == 60);
static_assert(offsetof(sDistortionCalData, classic.base_inverse_order) == 68);
static_assert(offsetof(sDistortionCalData, classic.dynamic_inverse_order) == 124 &&
              offsetof(sDistortionCalData, classic.base_order) == 180 &&
              offsetof(sDistortionCalData, classic.dynamic_order) == 236);
static_assert(offsetof(sDistortionCalData, classic.base_approx_inverse_coef_order) == 292);
static_assert(offsetof(sDistortionCalData, classic.dynamic_approx_inverse_coef_order) == 356);
static_assert(offsetof(sDistortionCalData, classic.base_approx_coef_order) == 420);
static_assert(offsetof(sDistortionCalData, classic.dynamic_approx_coef_order) == 484);
static_assert(offsetof(sDistortionCalData, classic.chart) == 548);
static_assert(offsetof(sDistortionCalData, classic.aps_model_linear_m) == 1588);
static_assert(offsetof(sDistortionCalData, classic.aps_model_linear_b) == 1596 &&
              offsetof(sDistortionCalData, classic.apsOpticalOffset) == 1604);
static_assert(offsetof(sDistortionCalData, classic.lensTempEFLTempCo_um_degC) == 1612);
static_assert(offsetof(sDistortionCalData, classic.pixSize_um) == 1716);
static_assert(offsetof(sDistortionCalData, h2.efl) == 4);
static_assert(offsetof(sDistortionCalData, h2.baseInverseCoef) == 52);
static_assert(offsetof(sDistortionCalData, h2.radius) == 12 &&
              offsetof(sDistortionCalData, h2.oc_x) == 20 &&
              offsetof(sDistortionCalData, h2.dis_oc_x) == 36 &&
              offsetof(sDistortionCalData, h2.dynInverseCoef) == 116 &&
              offsetof(sDistortionCalData, h2.pixSize_um) == 428);
static_assert(offsetof(sDistortionCalData, h2.basePolynomialOrder) == 308);
static_assert(offsetof(sDistortionCalData, h2.chartPfl) == 324);
static_assert(offsetof(sDistortionCalData, h2.apsModelLinearM) == 388);
static_assert(offsetof(sDistortionCalData, h2.scaleFactor) == 436);
static_assert(offsetof(sDistortionCalData, c4.efl) == 12);
static_assert(offsetof(sDistortionCalData, c4.radius) == 16 &&
              offsetof(sDistortionCalData, c4.oc_x) == 20 &&
              offsetof(sDistortionCalData, c4.dis_oc_x) == 28 &&
              offsetof(sDistortionCalData, c4.base_inverse_order) == 36);
static_assert(offsetof(sDistortionCalData, c4.dynamic_inverse_order) == 68);
static_assert(offsetof(sDistortionCalData, temperature) == 1724);
static_assert(offsetof(sDistortionCalData, dual_info_CalibrationPosture) == 1740);
static_assert(offsetof(sDistortionCalData, sizeTable) == 1742);
static_assert(offsetof(sDistortionCalData, pixSize_nm) == 1756);
