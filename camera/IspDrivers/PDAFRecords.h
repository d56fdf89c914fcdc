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

}  // namespace PDAF::ISP
