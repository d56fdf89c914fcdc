#pragma once

// The defect-pixel correction unit's settings as the raw-processing block drivers program them,
// and the parameters that the algorithm control appends to each frame's DPC statistics.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

inline constexpr size_t kDpcChannels = 4;
inline constexpr size_t kDpcLevels = 33;        // pixel levels 0, 32, ..., 1024
inline constexpr size_t kDpcCoefficients = 24;  // the 5 x 5 neighbours, the centre left out
inline constexpr size_t kDpcThresholdCurves = 6;

// One threshold curve for each Bayer channel.
using DpcCurve = uint16_t[kDpcChannels][kDpcLevels];

struct sRawProcDPCBirchSettings {
    uint32_t staticDefectCount;
    uint32_t control;
    uint32_t reserved8;
    // 0 and 3 are 0; 1 the bright threshold, 4 the dark one; 2 and 5 follow the noise.
    DpcCurve thresholds[kDpcThresholdCurves];
    uint8_t channelLimitA[kDpcChannels];  // 5
    uint8_t channelLimitB[kDpcChannels];  // 7
    uint8_t mode[kDpcChannels];           // the tuning's DPC mode
    uint16_t channelMax[kDpcChannels];    // 0xFFFF
    int16_t coefficients[kDpcChannels][kDpcCoefficients];
    DpcCurve despeckle;         // open at the three darkest levels, then 5 noise deviations
    uint32_t channelLimitWord;  // 0x0F0F0F0F
    uint16_t channelLimitHalf;  // 0x0F0F
    uint8_t shift;              // 16
    uint8_t reserved2079;
    uint32_t frameIndex;  // the input's frame index + 1
};
static_assert(sizeof(sRawProcDPCBirchSettings) == 2084);
ASSERT_OFFSET(sRawProcDPCBirchSettings, thresholds, 12);
ASSERT_OFFSET(sRawProcDPCBirchSettings, thresholds[1], 276);
ASSERT_OFFSET(sRawProcDPCBirchSettings, thresholds[5], 1332);
ASSERT_OFFSET(sRawProcDPCBirchSettings, channelLimitA, 1596);
ASSERT_OFFSET(sRawProcDPCBirchSettings, mode, 1604);
ASSERT_OFFSET(sRawProcDPCBirchSettings, channelMax, 1608);
ASSERT_OFFSET(sRawProcDPCBirchSettings, coefficients, 1616);
ASSERT_OFFSET(sRawProcDPCBirchSettings, despeckle, 1808);
ASSERT_OFFSET(sRawProcDPCBirchSettings, channelLimitWord, 2072);
ASSERT_OFFSET(sRawProcDPCBirchSettings, shift, 2078);
ASSERT_OFFSET(sRawProcDPCBirchSettings, frameIndex, 2080);

inline constexpr size_t kDpcOutputDefects = 513;

// The filter's output buffer: the static defects (bits 0 to 23 the position key), then the
// settings.
struct sDpcOutput {
    uint32_t defects[kDpcOutputDefects];
    sRawProcDPCBirchSettings settings;
};
static_assert(sizeof(sDpcOutput) == 4136);
ASSERT_OFFSET(sDpcOutput, settings, 2052);

inline constexpr size_t kDpcStatisticsBytes = 16384;

// What follows the unit's statistics in the frame's DPC statistics buffer.
struct sDpcInputTrailer {
    uint16_t channelWords[2];  // of the algorithm control's channel record
    uint16_t lux;
    uint16_t frameRate;         // 8.8
    uint32_t exposureWords[3];  // the second is the integration time in microseconds
    uint16_t gainA;             // analogue, 1/256
    uint16_t gainB;             // sensor digital
    uint16_t gainC;             // ISP digital
    uint16_t gainScale;
    int32_t frameIndex;
    uint32_t dynamicDefectLimit;
    uint16_t colourGains[4];  // R, Gr, Gb, B
    uint16_t noiseWord;
    uint8_t noiseFlag;
    uint8_t pixelModeFlag;
    uint8_t reserved16432[2];
    uint16_t sensorMode;
    uint32_t sensorId;
    uint32_t firstPixel;  // eFEFirstPixelType
};
static_assert(sizeof(sDpcInputTrailer) == 60);
ASSERT_OFFSET(sDpcInputTrailer, gainA, 16404 - 16384);
ASSERT_OFFSET(sDpcInputTrailer, frameIndex, 16412 - 16384);
ASSERT_OFFSET(sDpcInputTrailer, colourGains, 16420 - 16384);
ASSERT_OFFSET(sDpcInputTrailer, pixelModeFlag, 16431 - 16384);
ASSERT_OFFSET(sDpcInputTrailer, sensorMode, 16434 - 16384);
ASSERT_OFFSET(sDpcInputTrailer, firstPixel, 16440 - 16384);
inline constexpr size_t kDpcInputBytes = kDpcStatisticsBytes + sizeof(sDpcInputTrailer);

// The older generation's settings, after its static defects: the knob the frame's light gives,
// the five noise thresholds at the frame's gain, the four detection thresholds and three largest
// counts per channel, the largest dynamic count, two neighbour-weight sets and the control word.
inline constexpr size_t kDpcOlderWeights = 32;  // a 64-byte coefficient block: 8 per channel
inline constexpr size_t kDpcOlderGainNodes = 4;
inline constexpr size_t kDpcOlderNoiseLevels = 5;
struct sRawProcDPCSettings {
    uint32_t staticDefectCount;
    uint32_t control;
    uint32_t maxDynamicCount;
    uint16_t knob;
    uint8_t reserved14[2];
    uint16_t noiseThresholds[kDpcOlderNoiseLevels];
    // Dynamic 0, dynamic 1, despeckle 0, despeckle 1; the order of the override commands.
    uint16_t thresholds[4][kDpcChannels];
    uint8_t maxima[3][kDpcChannels];  // corner, edge, centre
    uint8_t reserved70[2];
    int16_t weights[2][kDpcOlderWeights];
    uint8_t reserved200[56];
};
static_assert(sizeof(sRawProcDPCSettings) == 256);
ASSERT_OFFSET(sRawProcDPCSettings, noiseThresholds, 16);
ASSERT_OFFSET(sRawProcDPCSettings, thresholds, 26);
ASSERT_OFFSET(sRawProcDPCSettings, maxima, 58);
ASSERT_OFFSET(sRawProcDPCSettings, weights, 72);

struct sDpcOutputOlder {
    uint32_t defects[kDpcOutputDefects];
    sRawProcDPCSettings settings;
    uint32_t frameIndex;  // the input's frame index + 1
};
static_assert(sizeof(sDpcOutputOlder) == 2312);
ASSERT_OFFSET(sDpcOutputOlder, frameIndex, 2308);

// The lux-to-knob table (command 4): `count` lux nodes, rising, each with its knob.
struct sDpcLuxToKnob {
    uint8_t count;
    uint8_t reserved1;
    uint16_t lux[8];
    uint8_t knob[8];
    uint8_t reserved26[10];
};
static_assert(sizeof(sDpcLuxToKnob) == 36);

// The knob-to-settings table (command 5): for each knob 0 to 8 the largest corner, edge and
// centre counts and the largest dynamic count in sixteens.
struct sDpcKnobSettings {
    uint8_t corner, edge, centre, maxDynamic16;
};
inline constexpr size_t kDpcKnobs = 9;
static_assert(sizeof(sDpcKnobSettings) * kDpcKnobs == 36);
