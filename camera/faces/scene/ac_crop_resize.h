#pragma once

// Planning of one hardware crop-and-resize job from a box of the original image onto a level of
// the frame's luma/chroma pyramid: the level, the source window, its plane offsets and the
// scaler's start and step words. The computer-vision pipe runs the jobs, so the job record's
// layout is fixed.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAcPyramidLevels = 4;
inline constexpr uint32_t kAcPyramidStrideLevels = 3;

struct AcPyramidStrides {
    uint32_t yStride;  // bytes from one luma row to the next
    uint32_t cStride;
};

struct AcInputPyramidInfo {
    uint32_t tenBit;  // format: 1 has two bytes per luma column
    uint32_t levels;  // 1 to 4
    uint32_t width[kAcPyramidLevels];
    uint32_t height[kAcPyramidLevels];
    AcPyramidStrides stride[kAcPyramidStrideLevels];
};
static_assert(sizeof(AcInputPyramidInfo) == 64 && offsetof(AcInputPyramidInfo, stride) == 40);

// Scaler words: four start words, then horizontal step and phase, vertical step and phase.
enum : uint32_t {
    kAcScalerX = 0,      // x in eighths of a source pixel
    kAcScalerXHalf = 1,  // the same for the half-width chroma
    kAcScalerY = 2,
    kAcScalerYHalf = 3,
    kAcScalerHStep = 4,  // 16384 / zoom
    kAcScalerHPhase = 5,
    kAcScalerVStep = 6,
    kAcScalerVPhase = 7,
};

struct AcCropResizeCfg {
    uint8_t enable;
    uint8_t level;  // 0 to 3
    uint8_t reserved[2];
    uint32_t srcWidth;
    uint32_t srcHeight;
    uint32_t yOffset;  // bytes of the first luma pixel in the level's luma plane
    uint32_t cOffset;
    uint16_t outWidth;
    uint16_t outHeight;
    uint16_t scaler[8];
};
static_assert(sizeof(AcCropResizeCfg) == 40 && offsetof(AcCropResizeCfg, srcWidth) == 4 &&
              offsetof(AcCropResizeCfg, outWidth) == 20 && offsetof(AcCropResizeCfg, scaler) == 24);

// Plans the crop of (x, y, w, h) of a W x H original image onto `outW` x `outH`. Returns 1 when a
// level was found; only with `detailed` is the job complete and enabled. 0 when no level can make
// the crop (zoom above 4 or below 0.5 everywhere) or the box starts outside the image.
int acCropResizeGenerateConfig(uint32_t W, uint32_t H, const AcInputPyramidInfo& pyramid,
                               uint32_t outW, uint32_t outH, float x, float y, float w, float h,
                               bool detailed, AcCropResizeCfg* cfg);
