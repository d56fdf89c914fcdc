#pragma once

// Finds the areas of a statistics buffer from its header. The header must be one that the
// firmware wrote, or one from the host that StatAreasFit has accepted.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/statistics.h"

// Byte offsets from the start of the buffer. A section that is off takes no room.
struct sStatMiscLayout {
    size_t rowSums;
    size_t columnSums;
    size_t colorHistogram;
    size_t histogram;
    size_t histogram0B;
    size_t histogram1;
    size_t compactWindows;  // The end of the optional sections.
    size_t windowSlots;
};

sStatMiscLayout StatMiscLayoutGet(const _FE_3A_Stats_Fennel& stats);

// The tile grid that a zoom lays over its statistics window (the channel's default, which no
// command changes). The statistics buffers, laid out at the stream's start, keep room for it and
// for the one more tile each way that the scaled window's rounding can add.
inline constexpr uint16_t kZoomStatTileColumns = 16;
inline constexpr uint16_t kZoomStatTileRows = 16;

// Bytes that the enabled windows take in their compact form, as the DMA writes them.
size_t StatCompactWindowsSizeGet(const _FE_3A_Stats_Fennel& stats);

// Whether every area that the functions below hand out lies within `size` bytes of the header.
bool StatAreasFit(const _FE_3A_Stats_Fennel& stats, size_t size);

// Each of these is empty or null when the frame does not have the area. Grids are row-major.
std::span<const _TILE_Stat_Elem> StatTilesGet(const _FE_3A_Stats_Fennel& stats);
std::span<const uint32_t> StatRowSumsGet(const _FE_3A_Stats_Fennel& stats);
const sStatColorHistogram* StatColorHistogramGet(const _FE_3A_Stats_Fennel& stats);
const sStatHistogram* StatHistogramGet(const _FE_3A_Stats_Fennel& stats);
const sStatRawHistogram* StatRawHistogramGet(const _FE_3A_Stats_Fennel& stats);
std::span<const uint16_t> StatThumbnailsGet(const _FE_3A_Stats_Fennel& stats);
std::span<const uint16_t> StatLocalHistogramsGet(const _FE_3A_Stats_Fennel& stats);
std::span<const _AF_Tile_Stat_Elem_Fennel> StatDenseAFTilesGet(const _FE_3A_Stats_Fennel& stats);

const sStatWindowSlots& StatWindowSlotsGet(const _FE_3A_Stats_Fennel& stats);
sStatWindowSlots& StatWindowSlotsGet(_FE_3A_Stats_Fennel& stats);
