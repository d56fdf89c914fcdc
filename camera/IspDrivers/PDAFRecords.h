#pragma once

// The phase-detection pixel record that the phase-pixel units are programmed from. Its generator
// belongs to the phase-detection focus code.

#include <array>
#include <cstdint>

namespace PDAF::ISP {

struct PDP {
    static constexpr uint32_t kTableEntries = 1156;
    static constexpr uint32_t kWindows = 16;

    uint32_t control;  // bit 0: bypass
    std::array<uint32_t, 4> p;
    std::array<uint32_t, kTableEntries> table;
    std::array<uint32_t, 2> q;
    std::array<uint32_t, kWindows> a;
    std::array<uint32_t, kWindows> window;  // x in bits 0-12, y in bits 16-28
    std::array<uint32_t, kWindows> b;
    std::array<uint32_t, 3> t;
};
static_assert(sizeof(PDP) == 1214 * 4);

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
