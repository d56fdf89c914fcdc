// The line gatherers of the correlation pass, along the chunk's rows and down its columns. Along
// the rows: `count` row steps of
// sub-channel A averaged into one left and one right phase line of chunk-width positions (half 0's
// then half 1's), 12-bit samples with 0xFFFF where too many samples saturated. The pair value and
// the pixel give the other phase pixel as twice the pair minus the pixel.
#pragma once

#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine_rows.h"

namespace PDAF::PixelEngine {

struct GatherParams {
    bool fpcLayout;            // layouts 0 and 1 (else the AFE-only layouts)
    uint32_t pattern;          // 0 to 4
    uint32_t chunkWidth;       // positions a line
    uint16_t saturationLevel;  // FPC words above it saturate (AFE pixels: above it >> 4)
    uint16_t saturationCount;  // saturated samples that make a position invalid
    bool saturationCheck;      // off: no position is invalid
};

// Gathers and normalises one line into left, right and saturation (chunkWidth each, cleared by
// the caller), stepping sub-channel A of both walks by `count` rows.
void GatherLineAxis0(const GatherParams& params, uint32_t count, const Plane fpc[2],
                     const Plane afe[2], PlaneWalk walks[2], uint16_t* left, uint16_t* right,
                     uint16_t* saturation);

// Gathers one line down the chunk: for each of `positions` geometry rows the `count` entries of
// sub-channel B from column `firstColumn` on (across the half boundary) are summed into that
// row's position, and the B cursors of both walks step one geometry row.
void GatherLineAxis1(const GatherParams& params, uint32_t firstColumn, uint32_t count,
                     uint32_t positions, const Plane fpc[2], const Plane afe[2], PlaneWalk walks[2],
                     uint16_t* left, uint16_t* right, uint16_t* saturation);

}  // namespace PDAF::PixelEngine
