#pragma once

// The base gamma curve: 257 points of the BT.709 transfer function scaled to 65280.

#include <cstddef>
#include <cstdint>

namespace algocontrol {

inline constexpr size_t kGammaPoints = 257;
inline constexpr uint32_t kGammaFullScale = 65280;

// Entry i is 65280 x V(i / 256) rounded half up.
void BaseGammaTable(uint16_t (&table)[kGammaPoints]);

}  // namespace algocontrol
