#pragma once

// The focus tile grids of a statistics set: the regular grid, the dense grid over the dense-AF
// region, and the mapping of the focus regions of interest onto the dense grid. All of it is
// written into the set's statistics header, which travels with the statistics to the focus
// filter; the functions here are the arithmetic, free of any driver.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/abi/geometry.h"
#include "camera/abi/statistics.h"

namespace festat {

inline constexpr size_t kAfGridColumns = kStatDenseAFMaxColumns;  // 64
inline constexpr size_t kAfGridRows = kStatDenseAFMaxRows;        // 128
inline constexpr uint32_t kAfTileBytes = 144;

// The focus regions of the dense grid: the default (centre) one, the face's, touch to focus, and
// one more that nothing maps.
inline constexpr size_t kAFRoiDefault = 0;
inline constexpr size_t kAFRoiFace = 1;
inline constexpr size_t kAFRoiTouch = 2;
inline constexpr size_t kAFRoiOther = 3;

// The nearest multiple of 4, halves upwards, as the grid arithmetic rounds.
int32_t Round4(float v);

// The tile area and interval the statistics block is given for a grid.
struct sAfTileProgram {
    uint32_t x0, y0, x1, y1;
    uint32_t tileWidth, tileHeight;
};

// The regular grid over a region: at most 64 by 128 tiles of at least 8 pixels.
sAfTileProgram ConfigAFTileGrid(_FE_3A_Stats_Fennel& hdr, const sBTRegion& region);

// The block's focus tiles as `p` lays them: the tile area, the interval, output selection 0 and
// the integral mode `integral`. Either generation's statistics driver takes it.
template <typename StatsDrv>
void AfTileProgramApply(StatsDrv& stats, const sAfTileProgram& p, bool integral) {
    const auto u16 = [](uint32_t v) { return static_cast<uint16_t>(v); };
    stats.AFTileRegisonSet(u16(p.x0), u16(p.y0), u16(p.x1), u16(p.y1));
    stats.AFTileIntervalSet(u16(p.tileHeight), u16(p.tileWidth));
    stats.AFTileOutSelectSet(0);
    stats.AFTileIntegralModeSet(0, integral);
}

// The dense grid as the set keeps it.
struct sAfGrid {
    int32_t startX, startY, endX, endY;
    int32_t tileW, tileH;
    int32_t cols, rows;
};

// The bounds a dense grid may grow to: the dense-AF region in statistics coordinates.
struct sAfGridBounds {
    int32_t x0, y0, x1, y1;
};

// The dense grid over `r`, its end y held at `bottom`; grown inside `bounds` until the spans
// divide into whole tiles.
sAfGrid ConfigDenseAFTileGrid(_FE_3A_Stats_Fennel& hdr, const sBTRegion& r, uint32_t bottom,
                              const sAfGridBounds& bounds);

// The x of each tile column and the y of each tile row.
struct sAfGridPositions {
    // Also `afGridColPos`, `afGridRowPos`. A tile's x and y (`afGridTileX`, `afGridTileY`) are
    // those of its column and row, read here by tile.
    int32_t col[kAfGridColumns];
    int32_t row[kAfGridRows];
    size_t cols;
    size_t rows;
};
void BuildAfGridPositions(const sAfGrid& grid, sAfGridPositions& out);

// Clips the region of ROI `roi` to the bounds; false (and its valid word cleared) when nothing
// is left of it.
bool CheckAfRoi(_FE_3A_Stats_Fennel& hdr, size_t roi, sBTRegion& g, const sAfGridBounds& bounds);

// Divides ROI `roi` into nx by ny cells of whole tiles of the dense grid and writes their
// corners and sizes into the header; false when the region is empty.
bool MapAfRoi(_FE_3A_Stats_Fennel& hdr, size_t roi, sBTRegion g, uint16_t nx, uint16_t ny,
              const sAfGridBounds& bounds, const sAfGridPositions& pos);

// The band of a tuning table whose gain range holds `level`, 0 when none does; at most
// `last`, so that the bands read after it stay inside the table.
size_t AfBandOf(const uint32_t (*ranges)[2], size_t bands, uint32_t level, size_t last);

const char* AfRoiName(size_t roi);

// The cells, across and down, into which each focus region is mapped.
inline constexpr uint16_t kAfRoiCells[3][2] = {{5, 3}, {4, 4}, {4, 4}};

// After the grid changed: the default, face and touch regions that are on are checked against
// the grid's bounds (`check`, which clips the region) and mapped onto it (`map`, which clears
// the region's valid word when it fails). A region that fails turns off the regions before it
// too, the touch region all four; the fourth is never mapped.
template <typename Check, typename Map>
void AfRoisMap(_FE_3A_Stats_Fennel& hdr, Check&& check, Map&& map) {
    sStatDenseAFGrid& d = hdr.denseAF;
    std::memcpy(hdr.afRoiMapped, d.roiEnabled, sizeof(hdr.afRoiMapped));
    for (uint16_t r = 0; r < 3; r++) {
        if (!d.roiEnabled[r])
            continue;
        sBTRegion g = hdr.afRoiRegion[r];
        if (check(r, g)) {
            map(r, g, kAfRoiCells[r][0], kAfRoiCells[r][1]);
            if (hdr.afRoiMapped[r])
                continue;
        }
        const size_t cleared = r == kAFRoiTouch ? kStatAFRoiCount : r + 1u;
        for (size_t k = 0; k < cleared; k++)
            d.roiEnabled[k] = 0;
    }
}

}  // namespace festat
