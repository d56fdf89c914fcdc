#pragma once

// The back-end scaler block's two default register lists, applied in order by Reset. Synthetic
// (see IspDefaultList.h): every register 0. The first holds 378 pairs (338 registers at
// 0xF000-0xF55C and 40 auxiliary-pyramid registers at 0x74038-0x740EC), the second 462 (313
// scaler-0 registers, leaving out the configuration word 0x64000, and 149 of the block's DMA
// registers).

#include "camera/IspDrivers/Fennel/data/SpanDefaults.h"

namespace isp_defaults::bes {

inline constexpr sSpan kFirstSpans[] = {
    {0xF000, 0xF540}, {0xF55C, 0xF55C}, {0x74038, 0x740C4}, {0x740E0, 0x740EC}};
inline constexpr sSpan kSecondSpans[] = {
    {0x64004, 0x644BC}, {0x644E4, 0x64508}, {0x94738, 0x94868}, {0x94E24, 0x94F40}};

inline constexpr uint32_t kFirstPairs = 378;
inline constexpr uint32_t kSecondPairs = 462;
static_assert(SpanPairs(kFirstSpans, 4) == kFirstPairs);
static_assert(SpanPairs(kSecondSpans, 4) == kSecondPairs);
inline constexpr auto kFirstList = SpanList<kFirstPairs>(kFirstSpans);
inline constexpr auto kSecondList = SpanList<kSecondPairs>(kSecondSpans);

}  // namespace isp_defaults::bes
