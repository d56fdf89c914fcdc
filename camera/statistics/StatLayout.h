#pragma once

// The layout of one frame's statistics buffer: the header template that the statistics filter
// copies to the start of every buffer says where each area lies. The template's window, enable and
// section words come from the statistics driver; the functions here add the offsets and sizes.

#include <cstddef>
#include <cstdint>

#include "camera/abi/statistics.h"

class CFEStatsDrv;

namespace festat {

// Room kept after the misc area's optional sections for the windows' compact results.
inline constexpr uint32_t kMiscReserve = 5120;
inline constexpr uint32_t kHeaderBytes = 16456;

// Bytes of the misc area's optional sections: row and column sums and the histograms.
uint32_t MiscSectionsSize(const _FE_3A_Stats_Fennel& hdr);

// Sets the misc size word (the optional sections plus the reserve) and the misc DMA size (the
// optional sections plus the compact window results); returns the latter.
uint32_t UpdateMiscStatDMASize(_FE_3A_Stats_Fennel* hdr);

// Places the tiles, misc area, thumbnails, local histograms and fixed-pattern noise area after the
// header, from the template's section words; returns the whole buffer's size, a multiple of 64.
uint32_t StatHdrLayoutCompute(_FE_3A_Stats_Fennel* hdr);

// Reads the template's words from the driver, lays the buffer out and takes the tile origin from
// the tile region. Returns the buffer's size, or 0 without a driver (the template is unchanged).
uint32_t StatHdrBufferFill(CFEStatsDrv* stats, _FE_3A_Stats_Fennel* hdr);

}  // namespace festat
