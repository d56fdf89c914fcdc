#pragma once

// The records of the front-end statistics settings, as the statistics interface carries them to
// the statistics filter and to the algorithm control.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"

// The AF windows of one set command: sixteen rectangles, their enables and the mode word.
struct sCFEStatAFWindowsSet {
    sBTRect window[16];
    uint8_t enable[16];
    uint32_t mode;
};
static_assert(sizeof(sCFEStatAFWindowsSet) == 276);

// The statistics buffer a frame needs: its size and alignment. `leastSize`, where not 0, is the
// smaller size that still holds every area but the dense-focus tiles at the buffer's end: a
// buffer of it gives exposure and white balance all they read.
struct sCFEStatConfig {
    uint32_t bufferSize;
    uint32_t leastSize;
    uint32_t alignment;
    uint32_t reserved1;
};
static_assert(sizeof(sCFEStatConfig) == 16);

// Lens shading in the statistics path; the grid in input pixels.
struct sCLSCConfig {
    uint32_t firstPixel;  // eFEFirstPixelType
    uint16_t cellWidth;   // The grid interval.
    uint16_t cellHeight;
    uint16_t gridOffsetX;
    uint16_t gridOffsetY;
    uint16_t spacingX;
    uint16_t spacingY;
    uint8_t reserved16[8];
    void* table;
    uint32_t tableBytes;
    uint8_t reserved36[4];
};
static_assert(sizeof(sCLSCConfig) == 40);

struct sCFEStatPixelFilterConfig {
    uint32_t index;
    uint32_t color;      // eFEStatsColor
    uint32_t condition;  // eFEStatsPFCondSel
    uint16_t window[4];
    int32_t windowOffset[4];
    uint16_t lumaMin;
    uint16_t lumaMax;
    uint8_t enable;
};
static_assert(sizeof(sCFEStatPixelFilterConfig) == 44);

struct sCFEStatHist0Config {
    uint32_t scale[3];
    uint16_t offset[3];
    uint32_t color;  // eFEStatsColor
};
static_assert(sizeof(sCFEStatHist0Config) == 24);

struct sCFEStatHist1Config {
    uint32_t scale[4];
    uint16_t offset[4];
};
static_assert(sizeof(sCFEStatHist1Config) == 24);

struct sCFEStatThumbnailConfig {
    uint16_t index;  // 0 to 5
    uint8_t enable;
    uint32_t generator;  // eFEStatsThumbnailGenSel
    uint32_t input;      // eFEStatsThumbnailInputSel
};
static_assert(sizeof(sCFEStatThumbnailConfig) == 12);

struct sCFEStatLocalhistConfig {
    uint32_t input;  // eFEStatsLocalHistInputSel
    uint16_t blockWidth;
    uint16_t blockHeight;
};
static_assert(sizeof(sCFEStatLocalhistConfig) == 8);

// Fixed-pattern noise statistics: fields 4 to 7 are horizontal and 8 to 11 vertical input
// coordinates.
struct sCFEStatFPNSConfig {
    uint32_t field[15];
};
static_assert(sizeof(sCFEStatFPNSConfig) == 60);

struct sCFEStatFPNSSize {
    uint32_t value[3];
};
static_assert(sizeof(sCFEStatFPNSSize) == 12);

// The nine bytes of the statistics output record: two words and a flag.
inline constexpr size_t kCFEStatsOutConfigBytes = 9;

// The statistics path's colour conversion, second conversion and colour histogram as the
// interface carries them: the engine block's records, byte for byte.
struct sCFEStatCSCConfig {
    int16_t ccm[9];
    int16_t csc[9];
    int16_t offsets[3];
    uint16_t extra[6];  // The six words after the post-offsets.
    uint16_t pair[2];   // The pair word, low half first.
    uint8_t flag;
};
static_assert(sizeof(sCFEStatCSCConfig) == 60);
struct sCFEStatCSC2Config {
    int16_t csc[9];
    uint16_t postOffsets[3];
    uint16_t extra[6];
    uint16_t pair[2];
    uint8_t flag;
};
static_assert(sizeof(sCFEStatCSC2Config) == 42);
struct sCFEStatColorHistConfig {
    uint16_t lumaThresholds[15];
    uint8_t nibbles[16];  // 4 bits each
    uint16_t zoomA;
    uint32_t panA;  // 17 bits
    uint16_t zoomB;
    uint32_t panB;  // 17 bits
};
static_assert(sizeof(sCFEStatColorHistConfig) == 60);

// Pixel-filter selectors of the statistics block: four per window, and four for the tiles.
struct sCFEStatPixelFilterSelect {
    uint8_t select[4];
};
