#pragma once

// The focus windows that the host sees in a frame's AF section: the windows in force, and a second
// table that keeps the windows of the last frame whose focus set-up was held (a focus search runs
// on them). This is the one step that writes the two tables; the statistics filter and algorithm
// control each bring their windows in the host's coordinates and keep their own remembered copy.

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/statistics.h"

namespace festat {

using sHostAFWindows = sCIspRect[kStatAFWindowCount];

// `held`: the frame's record keeps the focus set-up as it is; its windows are remembered.
void HostAFWindowsStore(const sHostAFWindows& windows, bool held, sHostAFWindows& remembered,
                        sCIspMetaDataSharedAF& af);

// The header's focus windows back in input pixels: each start and extent divided by the
// statistics input's scale (16.16) at the decimation `shift`; 0 where the scale is 0.
void HostAFWindowsFromHeader(const _FE_3A_Stats_Fennel& hdr, uint32_t scaleX, uint32_t scaleY,
                             uint8_t shiftX, uint8_t shiftY, sHostAFWindows& out);

}  // namespace festat
