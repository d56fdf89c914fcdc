#pragma once

// The static defect list that a raw scaler's defect-pixel unit reads: the sensor's defects that
// fall inside the scaler's window, in the window's coordinates, in read-out order.
//
// An entry is 32 bits: the column in bits 0 to 12 and the row in bits 13 to 23. Rows from 2048 on
// do not fit: a marker entry 0xFFFFFF stands before them, and the rows after it are stored less
// 2048. A filtered list has bits 24 to 31 clear; a copied table keeps them as they are.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/geometry.h"

namespace algocontrol::fennel {

inline constexpr uint32_t kStaticDefectMarker = 0xFFFFFF;
inline constexpr uint32_t kStaticDefectRowStep = 2048;

// Writes the list of `table` for `window` into `out` and returns its entry count (the marker
// counted). `whole` copies the table as it stands. Entries that `out` cannot hold are dropped:
// the list never runs past its buffer.
size_t StaticDefectListBuild(std::span<const uint32_t> table, const sBTRect& window, bool whole,
                             std::span<uint32_t> out);

}  // namespace algocontrol::fennel
