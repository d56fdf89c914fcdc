/*
 * Builds three constant curves at compile time, so users read finished arrays and nothing runs at
 * start-up. The first two are 65 unsigned entries that hold 4096, fall, and end on a flat tail.
 * The third is signed with 129 entries, made by mirroring one half around its middle.
 */
#pragma once

// The luma sharpening stage's constant curves.

#include <array>
#include <cstdint>

namespace isp_defaults::ysh {

// The initial curve, table 125: 29 x 4096, 3174, 2253, 1331, then 33 x 410.
inline constexpr std::array<uint16_t, 65> kC125 = [] {
    std::array<uint16_t, 65> t{};
    for (uint32_t i = 0; i < 65; i++) {
        t[i] = i < 29 ? 4096 : i == 29 ? 3174 : i == 30 ? 2253 : i == 31 ? 1331 : 410;
    }
    return t;
}();

// Table 126: 25 x 4096, a fall to 2458, then 17 x 2458.
inline constexpr std::array<uint16_t, 65> kC126 = [] {
    constexpr uint16_t kFall[23] = {4088, 4064, 4026, 3975, 3912, 3840, 3759, 3671,
                                    3578, 3480, 3379, 3277, 3175, 3074, 2976, 2882,
                                    2794, 2714, 2641, 2579, 2528, 2490, 2466};
    std::array<uint16_t, 65> t{};
    for (uint32_t i = 0; i < 65; i++) {
        // The index i - 25 runs from 0 to 22, just the 23 entries of kFall.
        t[i] = i < 25 ? 4096 : i < 48 ? kFall[i - 25] : 2458;
    }
    return t;
}();

// The gain curve's shape, odd about entry 64.
inline constexpr std::array<int32_t, 129> kC129 = [] {
    constexpr int32_t kUpper[65] = {
        0,     256,   567,   917,   1292,  1682,  2074,  2456,  2816,  3161,  3506,  3849,  4193,
        4535,  4877,  5218,  5559,  5899,  6238,  6576,  6913,  7249,  7585,  7919,  8253,  8585,
        8917,  9247,  9577,  9905,  10232, 10558, 10883, 11207, 11529, 11850, 12170, 12489, 12806,
        13121, 13436, 13749, 14060, 14370, 14678, 14985, 15290, 15594, 15896, 16196, 16494, 16791,
        17086, 17380, 17671, 17961, 18249, 18534, 18818, 19100, 19380, 19658, 19934, 20208, 20480};
    std::array<int32_t, 129> t{};
    for (uint32_t i = 0; i <= 64; i++) {
        // Both writes hit entry 64 when i is 0, harmless because kUpper[0] is 0. Entry 65 becomes
        // 256 and entry 63 -256.
        t[64 + i] = kUpper[i];
        t[64 - i] = -kUpper[i];
    }
    return t;
}();

}  // namespace isp_defaults::ysh
