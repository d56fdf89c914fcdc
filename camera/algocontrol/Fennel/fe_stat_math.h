#pragma once

// The arithmetic of the front-end statistics set-up: what the statistics path is programmed with
// for a frame, from the frame's gains and the set's crop and decimation. Free functions of their
// inputs, so that each can be checked against a double-precision reckoning.

#include <array>
#include <cstdint>

#include "camera/abi/geometry.h"

namespace algocontrol::fennel {

// Offsets and clips of the statistics gain stages are on a log scale where 7483 is black.
inline constexpr int32_t kStatLogBlack = 7483;

// The statistics gain: the frame's ISP digital gain (256 = 1) scaled by 16 x 256/289. Above the
// stage's 16-bit range it is held at 65535 and the excess, `ratio` (256 = 1), passes on to what
// follows.
struct sStatGain {
    uint32_t gain;
    uint32_t ratio;
};
sStatGain StatGain(uint16_t digitalGain);

// The diagonal of the local statistics colour matrix: each white-balance gain (4096 = 1) times
// 289/256, rounded.
std::array<int32_t, 3> StatCcmDiagonal(const std::array<uint16_t, 3>& wb);

// The luma weights of the averages: the column sums of the 3 x 3 matrix (row-major), negative
// sums taken as 0, as parts of 2048; all 0 when the sums are.
std::array<uint16_t, 3> LumaAverageWeights(const std::array<int16_t, 9>& yWeights);

// The statistics colour matrix: the base matrix (16384 = 1) with its columns scaled by the
// frame's colour-matrix gain and white balance. `ccmGain` 8192 = 1, `gainScale` 256 = 1,
// `wbA`, `wbB` 16384 = 1, `ratio` from StatGain.
std::array<int16_t, 9> StatCcm(const std::array<int16_t, 9>& base, int32_t ccmGain,
                               uint16_t gainScale, uint16_t wbA, uint16_t wbB, uint32_t ratio);

// The second colour conversion: its base (256 = 1) scaled by the same gains.
std::array<int16_t, 9> StatCsc2(const std::array<int16_t, 9>& base, int32_t ccmGain,
                                uint16_t gainScale, uint32_t ratio);

// The statistics lens-shading grid in decimated coordinates.
struct sStatLscGrid {
    uint32_t intervalX, intervalY;  // 2^32 / cell
    uint32_t offsetX, offsetY;
    uint16_t spacingX, spacingY;
};
sStatLscGrid StatLscGrid(uint16_t cellW, uint16_t cellH, uint16_t gridX, uint16_t gridY,
                         uint16_t spacingX, uint16_t spacingY, int32_t cropX, int32_t cropY,
                         uint8_t xShift, uint8_t yShift);

// The picture path's lens-shading grid for a frame: the step per pixel, 2^32 / cell (cells of
// `cellW` by `cellH` pixels; kept to 32 bits, so a one-pixel cell gives 0), and the grid's phase
// at the frame's origin (`originX`, `originY` pixels into the grid), in 1/65536 of a cell,
// rounded (32-bit arithmetic, as the block takes it).
struct sLscGridProgram {
    uint32_t intervalX, intervalY;
    uint32_t offsetX, offsetY;
};
sLscGridProgram LscGridOf(uint32_t cellW, uint32_t cellH, uint32_t originX, uint32_t originY);

// A region of the image in the statistics coordinates of a set: start and end, decimated, the
// low two bits cleared; the end is at least 8 and not past the crop's size when that is given.
struct sStatRegion {
    uint16_t x0, y0, x1, y1;
};
sStatRegion StatRegionOf(const sBTRect& r, const sBTRect& crop, uint8_t xShift, uint8_t yShift);

// A window clamped into the decimated frame of `limitX` by `limitY` (low two bits cleared).
sBTRect ClampWindow(const sBTRect& w, uint32_t limitX, uint32_t limitY);

// The thumbnail area: n by m blocks of at least 16 by 2 (even) pixels over the region, moved
// back inside the decimated frame when it would end beyond it.
struct sThumbnailArea {
    uint16_t x0, y0, x1, y1;
    uint16_t blockW, blockH;
    uint32_t sizeWord;  // (blockH x m) | (n x blockW) << 16
};
sThumbnailArea ThumbnailArea(const sStatRegion& r, uint32_t imageW, uint32_t imageH,
                             uint16_t factorX, uint16_t factorY, uint32_t frameW, uint32_t frameH);

}  // namespace algocontrol::fennel
