#pragma once

// Small computations of the algorithm-control filter that its block set-ups and commands share:
// the order of packed pixel addresses, the colour-range matrices, the layout of the multi-scale
// noise reducer's line caches and the sizes of the HITH statistics.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"

namespace algocontrol {

// What a colour conversion takes besides its matrix: the offsets added before and after it and
// each component's clip range.
struct sCLRProcCSCSettings {
    int32_t inOffset[3];
    int32_t outOffset[3];
    int32_t clipMin[3];
    uint32_t clipMax[3];
};
static_assert(sizeof(sCLRProcCSCSettings) == 48);

// RGB to YCbCr, rows Y, Cb, Cr and columns R, G, B, 4096 = 1.0.
struct sCLRProcColorRangeSetting {
    int16_t coeff[9];
    int32_t inOffset[3];
    int32_t outOffset[3];
    int32_t clipMin[3];
    uint32_t clipMax[3];
};

enum eCIspVOutputColorRangeModes : uint32_t {
    kColorRangeFull601 = 0,
    kColorRangeLimited601 = 1,
    kColorRangeLimited709 = 2,
};

// Any mode but the two limited ones gives BT.601 full range.
void MapColorRange(uint32_t mode, sCLRProcColorRangeSetting* setting);

// Packed pixel addresses: column in bits 0 to 12, row in bits 13 to 25. Negative when a comes
// first: row by row, columns ascending within a row.
int32_t CompareAddr2(const void* a, const void* b);

inline constexpr size_t kMsMbnrLevels = 5;

// The line caches of the multi-scale noise reducer's levels.
struct sMsMbnrMCacheConfigInfo {
    uint8_t levelEn[kMsMbnrLevels];
    uint8_t topLevel;
    uint16_t lines2;  // Twice the line count.
    uint16_t levelLines[4];
    uint16_t topLines;
    uint8_t reserved18[2];
    uint32_t stride0;
    uint32_t levelStride[4];
    uint32_t topStride;
    uint16_t height[kMsMbnrLevels];
    uint16_t evenWidth[kMsMbnrLevels];
    uint16_t topHalfHeight;
    uint8_t reserved66[2];
};
static_assert(sizeof(sMsMbnrMCacheConfigInfo) == 68);

// widthM1 and heightM1 are the frame's size less one; en0 to en2 the noise reducer's blocks.
void ComputeMsMbnrMCacheConfig(uint32_t widthM1, uint32_t heightM1, bool en0, bool en1, bool en2,
                               sMsMbnrMCacheConfigInfo* info, uint32_t levels);

// The frame companion's cache words.
struct sFrameCompanionMCacheConfigInfo {
    uint16_t word[2];
};
enum eFlowBaseFrameCompanionGroupID : uint32_t {
    kCompanionGroupLines = 0,
    kCompanionGroupShift = 1
};
// Group 1: the first word is 7 << shift. Group 0: both words from `value`. Others: unchanged.
void ComputerFrameCmpnMCacheConfig(uint32_t value, sFrameCompanionMCacheConfigInfo& info,
                                   uint32_t group, uint32_t shift);

// Header bytes, the offsets of the second and third areas, the sizes of the first two.
struct sHITHLayout {
    uint32_t word[5];
};
void GetHITHStatSize(sHITHLayout* layout, uint32_t* size0, uint32_t* size1, uint32_t* size2);

// The part of a that lies inside b: origin and size both clipped. A zero width or height when
// the two do not meet.
sBTRect FindCommonRect(const sBTRect& a, const sBTRect& b);

// How many halvings (0 to 3) bring a rectangle's size nearest to the keypoint engine's target
// size; 0 when there is no target or the rectangle is not larger than it in either axis. A tie
// keeps the larger size.
uint32_t GetKeySubsampleFactor(const sBTRect& rect, uint16_t targetWidth, uint16_t targetHeight);

// The back-end scaler that drives an output: 1 for output 1, 0 for every other.
constexpr uint32_t GetOuputScaler(uint32_t output) {
    return output == 1 ? 1 : 0;
}

}  // namespace algocontrol
