#pragma once

// The multi-scale processing block's default register list, applied in order by Reset: 646
// pairs over 0x54034 to 0x58038. Synthetic (see IspDefaultList.h): registers 0, unit radial
// gains, an empty inverse-noise table.

#include "camera/IspDrivers/Fennel/data/IspDefaultList.h"

namespace isp_defaults::ms {

inline constexpr sRow kRows[] = {{0x54034, 0}};
inline constexpr sSpan kSpans[] = {{0x54034, 0x54470}, {0x58008, 0x58038}};
inline constexpr sFill kFills[] = {{100, 0, 4096, 0, 4096}, {99, 0, 0, 0, 0}};

inline constexpr uint32_t kPairs = 646;
inline constexpr auto kList = Build<kPairs>(kSpans, kRows, kFills);
static_assert(SpanPairs(kSpans, 2) + FillPairs(kFills, 2) < kPairs);

}  // namespace isp_defaults::ms
