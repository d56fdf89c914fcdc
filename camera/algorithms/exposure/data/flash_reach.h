// How far the flash reaches across the frame: one factor per tile of a 16 x 16 grid, about 1 in
// the centre and rising towards the edges. Two flash modules; stand-in values that follow the
// measured ranges.
#pragma once

#include <cstddef>

// The factor of tile (row, column) for the first or the second module.
constexpr float FlashReach(bool second, size_t row, size_t column) {
    const float low = second ? 0.97f : 0.92f;
    const float high = second ? 1.73f : 1.61f;
    const float dy = static_cast<float>(row) - 7.5f;
    const float dx = static_cast<float>(column) - 7.5f;
    return low + (high - low) * (dx * dx + dy * dy) / (2 * 7.5f * 7.5f);
}
