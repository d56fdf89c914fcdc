#pragma once

// The phase-detection pixel record that the phase-pixel units are programmed from (`PDP`, made by
// the phase-detection engine's generator), and the raw scaler's phase-pixel correction.

#include <array>
#include <cstdint>

#include "camera/focus/pdaf/engine/pdaf_isp.h"

namespace PDAF::ISP {

// The phase-pixel correction of a raw scaler: its switches, the phase-pixel table and curve, and
// the parameters of the correction.
struct PDC {
    static constexpr uint32_t kTableEntries = 1296;
    static constexpr uint32_t kCurveEntries = 33;
    static constexpr uint32_t kGroupEntries = 25;

    uint8_t switches;
    std::array<uint32_t, kTableEntries> table;
    uint32_t first;
    std::array<uint32_t, 3> triple;
    uint32_t correction;  // switch word
    std::array<uint32_t, kCurveEntries> curve;
    std::array<std::array<uint32_t, kGroupEntries>, 4> groups;
    uint32_t afterGroups;
    uint32_t unused;
    uint32_t afterUnused;
    std::array<uint32_t, 5> last;
};

}  // namespace PDAF::ISP
