#pragma once

// The statistics path's built-in linearisation curve: 257 points from 0 to 65535. The first nine
// points are the measured dark end; the rest are a stand-in of the right shape (a straight line
// to 65296 at point 255, then full scale), which the tuned curve replaces without a change of code.

#include <array>
#include <cstdint>

namespace festat::data {

inline constexpr uint32_t kDefaultSlinPoints = 257;

constexpr std::array<uint32_t, kDefaultSlinPoints> DefaultSlinCurve() {
    constexpr uint32_t kDark[] = {0, 256, 512, 768, 1012, 1265, 1521, 1777, 2024};
    constexpr uint32_t kLast = 8, kTop = 65296;
    std::array<uint32_t, kDefaultSlinPoints> curve{};
    for (uint32_t i = 0; i < kDefaultSlinPoints; i++) {
        if (i <= kLast) {
            curve[i] = kDark[i];
        } else if (i < kDefaultSlinPoints - 1) {
            curve[i] = kDark[kLast] + (kTop - kDark[kLast]) * (i - kLast) / (255 - kLast);
        } else {
            curve[i] = 65535;
        }
    }
    return curve;
}

}  // namespace festat::data
