#pragma once

// The noise-processing block's default register list, applied in order by Reset: 1497 pairs.
// Synthetic (see IspDefaultList.h): every register of the block's window 0 but the bypass bits of
// the transforms, the gammas and the temporal filter and the transforms' open clip maximums;
// empty luma-noise and temporal-filter tables.

#include "camera/IspDrivers/Fennel/data/IspDefaultList.h"

namespace isp_defaults::noi {

inline constexpr sRow kRows[] = {
    {0x5005C, 1},      {0x500E8, 1},      {0x5060C, 1},      {0x50698, 1},  // transforms bypassed
    {0x500B0, 0xFFFF}, {0x500B4, 0xFFFF}, {0x500B8, 0xFFFF}, {0x5013C, 0xFFFF}, {0x50140, 0xFFFF},
    {0x50144, 0xFFFF}, {0x50660, 0xFFFF}, {0x50664, 0xFFFF}, {0x50668, 0xFFFF}, {0x506EC, 0xFFFF},
    {0x506F0, 0xFFFF}, {0x506F4, 0xFFFF}, {0x500D8, 1},      {0x50688, 1},  // gammas bypassed
    {0x50164, 1},  // temporal filter bypassed
};
inline constexpr sSpan kSpans[] = {{0x50000, 0x50FFC}};
inline constexpr sFill kFills[] = {{92, 0, 0, 0, 0}, {86, 0, 0, 0, 0}};

inline constexpr uint32_t kPairs = 1497;
inline constexpr auto kList = Build<kPairs>(kSpans, kRows, kFills);
static_assert(SpanPairs(kSpans, 1) + FillPairs(kFills, 2) < kPairs);

}  // namespace isp_defaults::noi
