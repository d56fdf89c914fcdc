// The register words the configuration producers write, by byte offset into the depth engine's
// register space (0x23400 bytes). The engine driver copies these words into its register image;
// producers set bit fields by read-modify-write so that the bits they do not own keep their value.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

struct DepthRegisterWords {
    static constexpr uint32_t kBytes = 0x23400;
    uint32_t words[kBytes / 4] = {};

    uint32_t Read(uint32_t offset) const { return words[offset / 4]; }
    void Write(uint32_t offset, uint32_t value) { words[offset / 4] = value; }
    // Field of `width` bits from bit `low`; the value is cut to the width.
    void SetField(uint32_t offset, unsigned low, unsigned width, uint32_t value) {
        const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << low;
        words[offset / 4] = (words[offset / 4] & ~mask) | ((value << low) & mask);
    }
    void SetBits(uint32_t offset, uint32_t bits) { words[offset / 4] |= bits; }
    void ClearBits(uint32_t offset, uint32_t bits) { words[offset / 4] &= ~bits; }
    // Halfword at an even offset: the low half of its word at offset % 4 == 0, the high half at 2.
    void WriteHalf(uint32_t offset, uint16_t value) {
        SetField(offset & ~3u, (offset & 2u) * 8, 16, value);
    }
};

// The producers' rounding: to nearest, halves away from zero. A value beyond the result's range
// (a degenerate camera gives infinities) saturates, and NaN gives 0.
inline int64_t RoundHalfAway64(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double kLimit = 9.2233720368547748e18;  // 2^63
    const double r = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
    if (r >= kLimit)
        return INT64_MAX;
    if (r <= -kLimit)
        return INT64_MIN;
    return static_cast<int64_t>(r);
}

inline int32_t RoundHalfAway(double value) {
    const int64_t r = RoundHalfAway64(value);
    return static_cast<int32_t>(r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : r);
}

// nearest(value * 2^fraction), saturated to 32 bits.
inline int64_t FixedPoint(double value, int fraction) {
    return RoundHalfAway(std::ldexp(value, fraction));
}

// A value rounded to an integer for a register field, saturated like FixedPoint.
inline int64_t Nearest(double value) {
    return FixedPoint(value, 0);
}

// Whether a register preset is one of a group.
inline bool PresetIn(uint32_t preset, std::initializer_list<uint32_t> group) {
    for (uint32_t p : group)
        if (p == preset)
            return true;
    return false;
}
