#pragma once

// Read-out of the window results into the fixed slots of a frame's statistics buffer, where the
// exposure, white-balance and focus filters find them.

#include <cstddef>
#include <cstdint>

#include "camera/abi/statistics.h"

class CFEStatsDrv;

namespace festat {

// Which windows a consumer reads: exposure and white balance each have their own enables.
enum class eWindowReader : uint8_t { AE, AWB, AF };

// With the register banks in mode 1 the block writes the results of its enabled windows by DMA,
// packed one after another behind the misc area's optional sections. Copies each to its slot: the
// exposure and white-balance windows enabled in either, 64 or 96 bytes, then the focus windows,
// 128 bytes and each extension that is on. False when `bufferBytes` cannot hold the slots.
bool CompactWindowsToSlots(_FE_3A_Stats_Fennel* buffer, size_t bufferBytes, eWindowReader reader);

// In the other modes the driver reads each window that the reader has enabled from the block's
// result registers into its slot.
bool DriverWindowsToSlots(CFEStatsDrv* stats, _FE_3A_Stats_Fennel* buffer, size_t bufferBytes,
                          eWindowReader reader);

}  // namespace festat
