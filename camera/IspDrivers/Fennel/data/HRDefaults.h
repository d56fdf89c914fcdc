#pragma once

// The six highlight-recovery tables that HRBlockInit loads, in 4.12 where they are gains. The
// chip maker's tables are not ours: these are smooth curves through the values that are known
// (the recovery curve whole, the first entries of the soft clip and the in-blend of the HPP path,
// the mixing clip's first entry), made by a formula where none is known.

#include <array>
#include <cstdint>

namespace isp_defaults::hr {

inline constexpr uint32_t HRMixClipLutSize = 65;
inline constexpr uint32_t HRInBlendSize = 129;
inline constexpr uint32_t HRHppInBlendSize = 129;
inline constexpr uint32_t HRRcvSize = 17;
inline constexpr uint32_t HRSoftClipSize = 325;
inline constexpr uint32_t HRHpbpSize = 1089;

inline constexpr std::array<uint16_t, HRMixClipLutSize> HRMixClipLut = [] {
    std::array<uint16_t, HRMixClipLutSize> t{};
    t[0] = 203;
    return t;
}();

// From 4096 down to 0, linearly.
inline constexpr std::array<uint16_t, HRInBlendSize> HRInBlend = [] {
    std::array<uint16_t, HRInBlendSize> t{};
    for (uint32_t i = 0; i < HRInBlendSize; i++) {
        t[i] = static_cast<uint16_t>(4096 * (HRInBlendSize - 1 - i) / (HRInBlendSize - 1));
    }
    return t;
}();

// 4096, 4096, 4090, 4019, then down to 0 along a parabola.
inline constexpr std::array<uint16_t, HRHppInBlendSize> HRHPPPInBlend = [] {
    std::array<uint16_t, HRHppInBlendSize> t{4096, 4096, 4090, 4019};
    for (uint32_t i = 4; i < HRHppInBlendSize; i++) {
        const uint32_t r = HRHppInBlendSize - 1 - i;  // 124 .. 0
        t[i] = static_cast<uint16_t>(4019 * r * r / (124 * 124));
    }
    return t;
}();

inline constexpr std::array<uint16_t, HRRcvSize> HRRcv = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 392, 1152, 2296, 3296, 3896, 4096};

// 0, 19, 41, 64, 89, then rising to 4096 at the end.
inline constexpr std::array<uint16_t, HRSoftClipSize> HRSoftClip = [] {
    std::array<uint16_t, HRSoftClipSize> t{0, 19, 41, 64, 89};
    for (uint32_t i = 5; i < HRSoftClipSize; i++) {
        t[i] = static_cast<uint16_t>(89 + (4096 - 89) * (i - 4) / (HRSoftClipSize - 5));
    }
    return t;
}();

// Values 0 to 253 over the 33 x 33 grid: a cone around its centre.
inline constexpr std::array<uint16_t, HRHpbpSize> HRHpbp = [] {
    std::array<uint16_t, HRHpbpSize> t{};
    for (uint32_t i = 0; i < HRHpbpSize; i++) {
        const int32_t x = static_cast<int32_t>(i % 33) - 16;
        const int32_t y = static_cast<int32_t>(i / 33) - 16;
        const int32_t d = (x < 0 ? -x : x) + (y < 0 ? -y : y);  // 0 .. 32
        t[i] = static_cast<uint16_t>(253 - 253 * d / 32);
    }
    return t;
}();

}  // namespace isp_defaults::hr
