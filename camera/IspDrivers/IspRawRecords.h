#pragma once

// The records that the per-frame programming hands to the raw processing and raw scaler drivers.
// They stay inside the camera firmware; only their fields matter, not their layout, except where
// a record says otherwise.

#include <cstddef>
#include <cstdint>

#include "camera/abi/pixel_formats.h"

// The input or output of a raw stage.
struct sRawProcIOConfig {
    uint16_t width;
    uint16_t height;
    eFEFirstPixelType firstPixel;
};

// The crops of the two raw scalers inside their common source.
struct sDualRsclCropConfigInfo {
    uint32_t srcWidth;
    uint32_t srcHeight;
    struct {
        uint32_t x;
        uint32_t y;
        uint32_t width;
        uint32_t height;
    } crop[2];
};

// The sizes of the two raw scalers and of their parts of the merged frame.
struct sDualRsclMergeConfigInfo {
    struct {
        uint32_t width;
        uint32_t height;
    } size[2], merge[2];
};

inline constexpr uint32_t kDpcTableEntries = 33;
inline constexpr uint32_t kDpcThresholds = 24;

// Defect-pixel correction as the raw front-end processing computes it: per Bayer channel, rows of
// the seven DPC tables, three 4-bit strengths, 24 thresholds; then seven option bytes. The
// defect-pixel filter's settings record is handed to the scalers as it stands, so the fields lie
// where that record puts them.
struct sRawProcDPCGen8Settings {
    uint32_t staticCount;  // the static defect list's entries
    uint32_t control;      // the configuration part (sRawProcDPCGen8Config) starts here
    uint32_t reserved8;
    uint16_t tables[5][4][kDpcTableEntries];  // tables 1 to 5, one row per channel
    uint16_t sixth[4][kDpcTableEntries];
    uint8_t strengthMiddle[4];  // bits 4-7 of the strength word
    uint8_t strengthLow[4];     // bits 0-3
    uint8_t strengthHigh[4];    // bits 8-11
    uint16_t channelMax[4];     // not programmed
    uint16_t thresholds[4][kDpcThresholds];
    uint16_t seventh[4][kDpcTableEntries];
    uint8_t options[7];
};
static_assert(offsetof(sRawProcDPCGen8Settings, tables) == 12 &&
              offsetof(sRawProcDPCGen8Settings, sixth) == 1332 &&
              offsetof(sRawProcDPCGen8Settings, strengthMiddle) == 1596 &&
              offsetof(sRawProcDPCGen8Settings, strengthHigh) == 1604 &&
              offsetof(sRawProcDPCGen8Settings, thresholds) == 1616 &&
              offsetof(sRawProcDPCGen8Settings, seventh) == 1808 &&
              offsetof(sRawProcDPCGen8Settings, options) == 2072);

struct sRawProcDPCGen8Config {
    uint32_t flags;
};

// The highlight-recovery parameters that HRParamSet completes for its caller.
struct sHRout {
    uint8_t enable;
    uint16_t clip[4];
    uint16_t weight[3];
    uint16_t scale;
    uint32_t e0;
    uint32_t e1;
    uint32_t stepX;
    uint32_t stepY;
    uint16_t blocksX;
    uint16_t blocksY;
    uint16_t unused[2];
    uint16_t frameWidth;
    uint16_t frameHeight;
};

// The raw noise filter's status parameters: what RNFProcess computes and RNFApply writes.
struct sRNFSTSParam {
    uint8_t strengthA[4];
    uint8_t strengthB[4];
    uint16_t s[3];
    uint16_t levels[14];
    uint8_t k[2];
    uint16_t rowValue[3][14];
    uint8_t rowShift[3][14];
    uint8_t mixLow[14];
    uint8_t mixMiddle[14];
    uint8_t mixHigh[14];
    uint16_t m[3];
    uint16_t n[3];
    uint16_t t0;
    uint8_t t1;
    uint16_t u[2];
    uint16_t v[2];
};

inline constexpr uint32_t kGnuCurvePoints = 17;

// The demosaic's gain-adaptive (GNU) curve.
struct sRGBProcGNUMode2Settings {
    uint32_t mode;                     // 18 bits
    uint16_t points[kGnuCurvePoints];  // 11 bits each
    uint16_t second[kGnuCurvePoints];
};

// What DemosaicGetSettings reads back. `reserved` is not written.
struct sRGBProcDemosaicRegSettings {
    uint32_t reserved;
    uint32_t mode;
    uint16_t points[kGnuCurvePoints];
    uint16_t second[kGnuCurvePoints];
};

enum class eFSCLMode : uint32_t { NoScaling = 0, Scaling = 1 };
