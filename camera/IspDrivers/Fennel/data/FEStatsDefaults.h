#pragma once

// The engine front-end statistics blocks' default register lists, applied by Reset: 185 pairs
// for each block, the second block's registers 0x10000 above the first's. Synthetic (see
// IspDefaultList.h): the frame, decimation, pixel-filter, window, tile and luma-sum registers 0.

#include "camera/IspDrivers/Fennel/data/SpanDefaults.h"

namespace isp_defaults::festats {

inline constexpr uint32_t kFirstBase = 0x20000;
inline constexpr uint32_t kSecondBase = 0x30000;
inline constexpr sSpan kSpans[] = {
    {kFirstBase + 0x0000, kFirstBase + 0x0004}, {kFirstBase + 0x023C, kFirstBase + 0x0244},
    {kFirstBase + 0x427C, kFirstBase + 0x437C}, {kFirstBase + 0x4384, kFirstBase + 0x4410},
    {kFirstBase + 0x4414, kFirstBase + 0x448C}, {kFirstBase + 0x4490, kFirstBase + 0x454C}};

inline constexpr uint32_t kPairs = 185;
static_assert(SpanPairs(kSpans, 6) == kPairs);
inline constexpr auto kFirstList = SpanList<kPairs>(kSpans);
inline constexpr auto kSecondList = SpanList<kPairs>(kSpans, kSecondBase - kFirstBase);

}  // namespace isp_defaults::festats
