#pragma once

// The six highlight-recovery tables that HRBlockInit loads, in 4.12 where they are gains. The
// chip maker's tables are not ours: these are smooth curves through the values that are known
// (the recovery curve whole, the first entries of the soft clip and the in-blend of the HPP path,
// the mixing clip's first entry), made by a formula where none is known.

#include <array>
#include <cstdint>

namespace isp_defaults::hr {

inline constexpr uint32_t kMixClipLutSize = 65;
inline constexpr uint32_t kInBlendSize = 129;
inline constexpr uint32_t kHppInBlendSize = 129;
inline constexpr uint32_t kRcvSize = 17;
inline constexpr uint32_t kSoftClipSize = 325;
inline constexpr uint32_t kHpbpSize = 1089;

inline constexpr std::array<uint16_t, kMixClipLutSize> kMixClipLut = [] {
    std::array<uint16_t, kMixClipLutSize> t{};
    t[0] = 203;
    return t;
}();

// From 4096 down to 0, linearly.
inline constexpr std::array<uint16_t, kInBlendSize> kInBlend = [] {
    std::array<uint16_t, kInBlendSize> t{};
    for (uint32_t i = 0; i < kInBlendSize; i++) {
        t[i] = static_cast<uint16_t>(4096 * (kInBlendSize - 1 - i) / (kInBlendSize - 1));
    }
    return t;
}();

// 4096, 4096, 4090, 4019, then down to 0 along a parabola.
inline constexpr std::array<uint16_t, kHppInBlendSize> kHppInBlend = [] {
    std::array<uint16_t, kHppInBlendSize> t{4096, 4096, 4090, 4019};
    for (uint32_t i = 4; i < kHppInBlendSize; i++) {
        const uint32_t r = kHppInBlendSize - 1 - i;  // 124 .. 0
        t[i] = static_cast<uint16_t>(4019 * r * r / (124 * 124));
    }
    return t;
}();

inline constexpr std::array<uint16_t, kRcvSize> kRcv = {0, 0,  0,   0,    0,    0,    0,    0,   0,
                                                        0, 32, 392, 1152, 2296, 3296, 3896, 4096};

// 0, 19, 41, 64, 89, then rising to 4096 at the end.
inline constexpr std::array<uint16_t, kSoftClipSize> kSoftClip = [] {
    std::array<uint16_t, kSoftClipSize> t{0, 19, 41, 64, 89};
    for (uint32_t i = 5; i < kSoftClipSize; i++) {
        t[i] = static_cast<uint16_t>(89 + (4096 - 89) * (i - 4) / (kSoftClipSize - 5));
    }
    return t;
}();

// Values 0 to 253 over the 33 x 33 grid: a cone around its centre.
inline constexpr std::array<uint16_t, kHpbpSize> kHpbp = [] {
    std::array<uint16_t, kHpbpSize> t{};
    for (uint32_t i = 0; i < kHpbpSize; i++) {
        const int32_t x = static_cast<int32_t>(i % 33) - 16;
        const int32_t y = static_cast<int32_t>(i / 33) - 16;
        const int32_t d = (x < 0 ? -x : x) + (y < 0 ? -y : y);  // 0 .. 32
        t[i] = static_cast<uint16_t>(253 - 253 * d / 32);
    }
    return t;
}();

}  // namespace isp_defaults::hr
