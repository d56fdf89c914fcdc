// The statistics pass of the pixel engine: every phase pixel of an update's chunk, row step by row
// step through both halves' walks, visited once into the tile it falls in. One body serves every
// layout group, pattern and engine; they differ in entry sizes, which words feed the visit and how
// the phase channel alternates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine_stats.h"
#include "camera/focus/pdaf/engine/pixel_engine_walk.h"

namespace PDAF::PixelEngine {

inline constexpr int kMaxTiles = 128;

// What the statistics pass reads of the engine's context.
struct StatsParams {
    uint32_t layout;       // 0 to 3; the shift-map layout never reaches this pass
    uint32_t engine;       // 1: NEON64, else SCALAR
    uint32_t pattern;      // 0 to 4; any other visits nothing
    uint32_t chunkWidth;   // phase pixels a row step, both halves together
    uint32_t chunkHeight;  // geometry rows
    uint32_t tileWidth;    // phase pixels a tile column
    uint32_t tileHeight;   // geometry rows a tile row
    uint16_t tilesAcross;
    uint16_t tilesDown;
    int8_t flowShift;
};

// One half's plane as the front end wrote it; a pixel whose bytes lie outside is not visited.
struct Plane {
    const uint8_t* data;
    size_t size;
};

// Visits every phase pixel of the walks into `tiles` (row x tilesAcross + column). The walks are
// consumed (stepped to their end).
void AccumulateStatistics(const StatsParams& params, const Plane fpc[2], const Plane afe[2],
                          PlaneWalk walks[2], TileStats tiles[kMaxTiles]);

}  // namespace PDAF::PixelEngine
