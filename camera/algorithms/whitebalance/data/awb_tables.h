// The white-balance engine's built-in tables. Chroma coordinates are Q8 histogram bins.
#pragma once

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

extern const uint16_t kAWBLog2Lut[256];
extern const int16_t kAWBLuxNodesDefault[kAWBLuxNodes];
extern const sAWBPoint kAWBProjPosDefault[kAWBLuxNodes][kAWBPolygonPoints];
extern const sAWBPoint kAWBDayProjPosDefault[kAWBLuxNodes][kAWBPolygonPoints];
extern const int16_t kAWBSnowProjXDefault[kAWBLuxNodes];
extern const sAWBCctEntry kAWBX2CctDefault[8];
extern const int16_t kAWBCcmCoefficientDefault[6][9];
extern const uint16_t kAWBMixLightXLocDefault[3];
extern const int16_t kAWBMixLightCcmDefault[9];
extern const uint16_t kAWBTileYThresholdDefault[2];
extern const uint16_t kAWBRatio2ndGainThresholdDefault[2];
extern const uint16_t kAWBTrimFilterVDefault[13];
extern const uint16_t kAWBTrimFilterHDefault[3];
extern const sTuningCurvePoint kAWBLowLightWpBlendingDefault;
extern const sTuningCurvePoint kAWBCcmStrengthDefault;
extern const sAWBMiredXY kAWBCct2xyDaylight[14];
extern const float kAWBXyzToSrgb[9];
extern const float kAWBSrgbToP3[9];
extern const float kAWBSrgbToRec2020[9];
extern const sAWBMiredXY kAWBCct2xyPlanck[31];
extern const float kAWBSrgbToXyz[9];

// The scale of the trimmed histogram by column: 0 up to column 11, then rising to 256 at 15.
constexpr uint16_t AWBTrimScale(size_t column) {
    return column < 12 ? 0 : (column >= 15 ? 256 : static_cast<uint16_t>(64 * (column - 11)));
}

// The strength (of 256) of the temporal filter by relative-entropy index, at 100 lux and at
// 5000 lux. Only nine points of each are known; between them the curve is taken as linear.
uint16_t AWBEntropyStrengthLowLux(size_t index);
uint16_t AWBEntropyStrengthHighLux(size_t index);
