// The white-balance engine's built-in tables. Chroma coordinates are Q8 histogram bins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/common/math/tuning_curve.h"

inline constexpr size_t kAWBLuxNodes = 6;
inline constexpr size_t kAWBPolygonPoints = 5;

struct sAWBPoint {
    int16_t x;
    int16_t y;
};

struct sAWBCctEntry {
    uint16_t x;
    uint16_t y;
    uint16_t cct;
};
static_assert(sizeof(sAWBCctEntry) == 6);

struct sAWBMiredXY {
    float mired;
    float x;
    float y;
};

extern const uint16_t _log2Lut[256];
extern const int16_t _luxNodesDefault[kAWBLuxNodes];
extern const sAWBPoint _projPosDefault[kAWBLuxNodes][kAWBPolygonPoints];
extern const sAWBPoint _dayProjPosDefault[kAWBLuxNodes][kAWBPolygonPoints];
extern const int16_t _snowSceneProjPosXDefault[kAWBLuxNodes];
extern const sAWBCctEntry _x2CCTLutDefault[8];
extern const int16_t _ccm2DCoefficientDefault[6][9];
extern const uint16_t _awbMixLightingParam_xlocDefault[3];
extern const int16_t _awbMixLightingParam_ccmDefault[9];
extern const uint16_t _awbTileStatsYTHDefault[2];
extern const uint16_t _awbRatioSpace2ndGainTHDefault[2];
extern const uint16_t _awbHistTrimFilterVDefault[13];
extern const uint16_t _awbHistTrimFilterHDefault[3];
extern const sTuningCurvePoint _defaultLowLightWPBlendingTable;
extern const sTuningCurvePoint _defaultCCMStrengthTuningTable;
extern const sAWBMiredXY _CCT2xyDaylightTable[14];
extern const float _XYZ_to_sRGB_Transform[9];
extern const float _sRGB_to_P3D65_Transform[9];
extern const float _sRGB_to_Rec2020_Transform[9];
extern const sAWBMiredXY _CCT2xyTable[31];
extern const float kAWBSrgbToXyz[9];

// The scale of the trimmed histogram by column: 0 up to column 11, then rising to 256 at 15.
extern const std::array<uint16_t, 32> _awbHistTrimScaleProfileDefault;
// The strength (of 256) of the temporal filter by relative-entropy index, at 100 lux and at
// 5000 lux. Only nine points of each are known; between them the curve is taken as linear.
extern const std::array<uint16_t, 256> _relativeEntropy2IIRFilterStrengthLowLux;
extern const std::array<uint16_t, 256> _relativeEntropy2IIRFilterStrengthHighLux;
// The lux at which a colour temperature given by the host gets its colour matrix.
extern const uint16_t _ccmLuxClipDefault;
