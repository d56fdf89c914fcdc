// The receive PHY's fixed settings, lane by lane, as this generation's PHY takes them: each row
// replaces the bits of `mask` in the lane's register at `offset` with `value`.
#pragma once

#include <cstdint>

#include "camera/drivers/LPDP/phy_write.h"

namespace lpdp_phy_fennel {

// A lane that joins a link, once its equaliser is set; register 0x008 then takes the lane's
// side-band choice (kLaneStartAux or kLaneStartNoAux), and 0x048 follows it.
inline constexpr sPhyWrite kLaneStart[] = {
    {0x414, 0x03E03E00, 0x02202200}, {0x690, kPhyWholeWord, 0xF0}, {0x238, 0, 0x8},
    {0x404, 0x07E00000, 0x04000000}, {0x200, 1u << 29, 0},
};
inline constexpr sPhyWrite kLaneStartAux[] = {{0x008, 0x3E1FF000, 0x0202F000}, {0x048, 0, 0x1F0}};
inline constexpr sPhyWrite kLaneStartNoAux[] = {{0x008, 0x3E1FF000, 0x0202E000}, {0x048, 0, 0x1F0}};

// A lane's analogue front end for a new link rate, after its rate code.
inline constexpr sPhyWrite kRateLane[] = {
    {0x274, 0xFFFFFFF0, 0x53376050},
    {0x284, 0x000003FF, 0x11C},
    {0x41C, 0, 0x33000},
    {0x420, 0, 0x3030303},
};

// What every adaptive equaliser mode shares.
inline constexpr sPhyWrite kEqualizerCommon[] = {
    {0x200, 1u << 28, 0},
    {0x41C, 0x3Fu << 18, 0x10u << 18},
    {0x610, 0xF, 9},
    {0x600, 0xF, 0xC},
    {0x604, 0xF, 0xB},
    {0x608, 0xF, 9},
    {0x60C, 0xF, 9},
    {0x610, 0, 3u << 14},
    {0x648, 0, 1u << 10},
    {0x614, 0, 0x3F3F},
    {0x678, 0xFFF, 0x78},
    {0x688, 1u << 4, 1},
    {0x684, kPhyWholeWord, 500},
    {0x68C, kPhyWholeWord, 300},
    {0x680, 3u << 14, 0},
    {0x628, 0, 0x1Fu << 8},
    {0x624, 0, 0x7FFF},
    {0x600, 0, 3u << 15},
    {0x648, 0, 3u << 8},
    {0x62C, 0x7FF, 0x32},
    {0x618, 0xFF, 0xF},
    {0x61C, 0x7u << 1, 2u << 1},
    {0x680, 0x3DFF, 0x7D},
    {0x648, 0, 0xFF},
    {0x674, 0xFFF, 0x78},
    {0x69C, 0, 0xFFFF},
    {0x600, ~0xFFE781FFu, 0x103C00},
};

}  // namespace lpdp_phy_fennel
