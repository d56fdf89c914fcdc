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

    // The scaler's part of a correction image: the crosstalk block's switches, tables and
    // lattice, then the replacement block's flags, thresholds, four kernels, blend, strength and
    // the words after it.
    static PDC FromImage(const PDCImage& image) {
        PDC pdc{};
        pdc.switches = static_cast<uint8_t>(image.fpx.flags);
        for (int t = 0; t < FPX::kTables; t++)
            for (int n = 0; n < FPX::kNodes; n++)
                pdc.table[t * FPX::kNodes + n] = image.fpx.tables[t][n];
        pdc.first = image.fpx.mode;
        pdc.triple = {image.fpx.stepX, image.fpx.stepY, image.fpx.start};
        const uint32_t* w = image.fpc.words;
        pdc.correction = w[FPC::kFlags];
        for (uint32_t i = 0; i < kCurveEntries; i++)
            pdc.curve[i] = w[FPC::kThresholds + i];
        for (uint32_t g = 0; g < 4; g++)
            for (uint32_t i = 0; i < kGroupEntries; i++)
                pdc.groups[g][i] = w[FPC::kKernel1 + g * kGroupEntries + i];
        pdc.afterGroups = w[FPC::kBlend];
        pdc.unused = w[FPC::kBlend + 1];
        pdc.afterUnused = w[FPC::kStrength];
        for (uint32_t i = 0; i < pdc.last.size(); i++)
            pdc.last[i] = w[FPC::kStrength + 1 + i];
        return pdc;
    }
};
static_assert(PDAF::ISP::FPX::kTables * PDAF::ISP::FPX::kNodes == PDC::kTableEntries &&
              PDAF::ISP::FPC::kKernel1 + 4 * PDC::kGroupEntries == PDAF::ISP::FPC::kBlend &&
              PDAF::ISP::FPC::kThresholds + PDC::kCurveEntries == PDAF::ISP::FPC::kKernel1);

}  // namespace PDAF::ISP
