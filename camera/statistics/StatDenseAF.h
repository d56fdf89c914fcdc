#pragma once

// The dense focus grid: up to 64 x 128 tiles laid over a region of the statistics input, and the
// focus regions (0 the default, 1 the face, 2 touch to focus) mapped onto it as cells of whole
// tiles, whose corner tiles the focus engine reads from the statistics header.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/statistics.h"

namespace festat {

inline constexpr size_t kDenseTiles = kStatDenseAFMaxColumns * kStatDenseAFMaxRows;

struct sDenseGrid {
    int32_t x0, y0, x1, y1;  // statistics-input pixels
    int32_t tileWidth, tileHeight;
    int32_t columns, rows;
};

// The grid over `region`, kept inside `area` (the focus tile area of the block) and no lower than
// `maxEndY`: tiles of at least 8 pixels in multiples of 4, at most 64 columns and 128 rows.
sDenseGrid DenseGridConfigure(const sBTRegion& region, const sBTRegion& area, uint32_t maxEndY);

// Each tile's origin, row by row.
struct sDenseTiles {
    int32_t x[kDenseTiles];
    int32_t y[kDenseTiles];
};
void DenseGridTiles(const sDenseGrid& grid, sDenseTiles& tiles);

// Clamps a focus region to the area; false when nothing of it is left.
bool RoiClamp(const sBTRegion& area, sBTRegion& region);

// Maps focus region `roi` onto the grid as `cellColumns` x `cellRows` cells and writes them into
// the header's grid record. False, with the region marked not mapped, when it lies outside the
// area or the grid has no tiles.
bool RoiMap(const sDenseGrid& grid, const sDenseTiles& tiles, const sBTRegion& area, size_t roi,
            sBTRegion region, uint32_t cellColumns, uint32_t cellRows, sStatDenseAFGrid& header);

}  // namespace festat
