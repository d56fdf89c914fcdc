#pragma once

// The host's lens-shading calibration and the ALS2 profile set, in host memory. The firmware keeps
// a pointer to each, checked once when the host hands it over, and reads it in place.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

inline constexpr size_t kLSCChannelCount = 4;

#pragma pack(push, 2)

// One colour channel's grid of gains, measured over the full sensor image. The generator takes
// the geometry of channel 1 for all four.
struct sCIspLSCChannelDescriptor {
    uint16_t maxGain;  // Q13
    uint16_t cellWidth;
    uint16_t cellHeight;
    uint16_t dataOffset;  // In entries from the start of `sCIspCmdTovraChLSCConfigure::data`.
    uint16_t rowPitch;    // Bytes from one row of the grid to the next.
    uint16_t gridStartX;
    uint16_t gridStartY;
    uint16_t gridWidth;
    uint16_t gridHeight;
};
static_assert(sizeof(sCIspLSCChannelDescriptor) == 18);

// The calibration, and the flash calibration in the same form. The gains (Q13, 8192 = 1.0) follow
// the header; the command's length tells how many.
struct sCIspCmdTovraChLSCConfigure {
    uint32_t hostWord;
    uint16_t id;
    uint16_t status;
    uint32_t channelKind;  // Selects the built-in ALS2 set: 0, or any other.
    uint8_t reserved12[2];
    uint16_t width;  // Of the calibration image.
    uint16_t height;
    sCIspLSCChannelDescriptor channels[kLSCChannelCount];
    uint8_t reserved90[2];
    uint16_t data[1];
};
static_assert(offsetof(sCIspCmdTovraChLSCConfigure, data) == 92);
ASSERT_OFFSET(sCIspCmdTovraChLSCConfigure, channelKind, 8);
ASSERT_OFFSET(sCIspCmdTovraChLSCConfigure, width, 14);
ASSERT_OFFSET(sCIspCmdTovraChLSCConfigure, height, 16);
ASSERT_OFFSET(sCIspCmdTovraChLSCConfigure, channels, 18);
inline constexpr size_t kLSCConfigureHeaderBytes = offsetof(sCIspCmdTovraChLSCConfigure, data);
using sCIspCmdTovraChFlashLSCConfigure = sCIspCmdTovraChLSCConfigure;

#pragma pack(pop)

// The modulation of the shading correction, from the host's shading command and from the
// sensor's default tuning. Brightness against the modulation weight: `count` points of descending
// brightness.
struct sLSCModulationTable {
    uint32_t count;
    uint32_t smoothing;  // Weight of the new brightness, Q8.
    uint32_t brightness[3];
    uint32_t weight[3];  // Q8
};
static_assert(sizeof(sLSCModulationTable) == 32);

// Lux against a weight limit: `count` points of ascending lux.
struct sLSCLuxModulationTable {
    uint32_t count;
    float lux[3];
    float value[3];
};
static_assert(sizeof(sLSCLuxModulationTable) == 28);

inline constexpr size_t kAls2MaxProfiles = 63;
inline constexpr size_t kAls2DecompColumns = 65;
inline constexpr size_t kAls2DecompRows = 49;
inline constexpr size_t kAls2DecompPoints = kAls2DecompColumns * kAls2DecompRows;

#pragma pack(push, 2)

// One colour's candidate gain maps in compressed form: each candidate's mean gain plus two weighted
// basis maps, all on the decomposition grid.
struct sAls2Decomposition {
    uint16_t mean[kAls2MaxProfiles];  // Q15
    int16_t offset;
    uint16_t scale;
    uint16_t basis[2][kAls2DecompPoints];  // Rows of the grid's column count.
    int16_t coef[2][kAls2MaxProfiles];
    uint16_t mult;
};
static_assert(sizeof(sAls2Decomposition) == 13124);

// Up to 63 candidate colour-shading corrections of the ALS2 method. The built-in sets have the
// same layout from `selectHigh` on.
struct sCIspCmdChAls2ProfileSet {
    uint8_t header[16];
    uint32_t selectHigh;     // At or above: list 1.
    uint32_t selectLow;      // Below: the whole set.
    uint16_t gainThreshold;  // Q8; above: list 2.
    int16_t allCount;
    int16_t list1Count;
    uint16_t list1[kAls2MaxProfiles];
    int16_t list2Count;
    uint16_t list2[kAls2MaxProfiles];
    sAls2Decomposition red;
    sAls2Decomposition blue;
    uint16_t decompX[kAls2DecompColumns];  // Full-resolution pixels, ascending.
    uint16_t decompY[kAls2DecompRows];
    uint16_t decompColumns;
    uint16_t decompRows;
    int16_t profileCount;
    uint8_t reserved26766[2];
    uint32_t meanRatio[2][kAls2MaxProfiles];  // Red, then blue; Q27.
};
static_assert(sizeof(sCIspCmdChAls2ProfileSet) == 27272);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, selectHigh, 16);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, gainThreshold, 24);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, allCount, 26);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, list1Count, 28);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, list1, 30);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, list2Count, 156);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, list2, 158);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, red, 284);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, blue, 13408);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, decompX, 26532);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, decompY, 26662);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, decompColumns, 26760);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, decompRows, 26762);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, profileCount, 26764);
ASSERT_OFFSET(sCIspCmdChAls2ProfileSet, meanRatio, 26768);

#pragma pack(pop)
