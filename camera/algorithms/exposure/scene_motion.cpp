/*
 * Estimates a single shift for the whole thumbnail between two frames. computeMotionParameters
 * takes one value from each point, exchanges it with the grid kept in the state, and passes both
 * grids to computeLKOF. That function walks the image once, collecting sums for nine whole-point
 * offsets, then refines the shift by interpolating between those sums. Frame 0 only stores its
 * grid and reports a valid shift of zero.
 */
#include "camera/algorithms/exposure/scene_motion.h"

#include <cstddef>

namespace {

struct sSums {
    float sxx = 0;
    float syy = 0;
    float x[3][3] = {};  // By row offset a + 1 and column offset b + 1.
    float y[3][3] = {};
};

// Reads the sums at a fractional shift. The neighbour is taken on the side opposite the sign,
// because content that moved right came from a lower column: dx = 0.25, dy = 0 gives 0.75 *
// m[1][1] + 0.25 * m[1][0].
float Bilinear(const float m[3][3], float dx, float dy) {
    const int a = dy >= 0 ? -1 : 1;
    const int b = dx >= 0 ? -1 : 1;
    const float wx = dx < 0 ? -dx : dx;
    const float wy = dy < 0 ? -dy : dy;
    return (1 - wx) * ((1 - wy) * m[1][1] + wy * m[a + 1][1]) +
           wx * ((1 - wy) * m[1][b + 1] + wy * m[a + 1][b + 1]);
}

// Beyond one point the 3x3 sums hold no neighbour to interpolate with.
bool Inside(float v) {
    return v > -1.0f && v < 1.0f;
}

}  // namespace

int computeLKOF(float* dx, float* dy, const float* previous, const float* current, int rows,
                int columns) {
    sSums s;
    const auto v = [&](int r, int c) { return current[r * columns + c]; };
    const auto p = [&](int r, int c) { return previous[r * columns + c]; };
    // The five-point derivative reaches two points each way, so a 24 x 32 grid uses its inner 20 x
    // 28.
    for (int r = 2; r <= rows - 3; r++) {
        for (int c = 2; c <= columns - 3; c++) {
            const float gx = (v(r, c - 2) - 8 * v(r, c - 1) + 8 * v(r, c + 1) - v(r, c + 2)) / 12;
            const float gy = (v(r - 2, c) - 8 * v(r - 1, c) + 8 * v(r + 1, c) - v(r + 2, c)) / 12;
            s.sxx += gx * gx;
            s.syy += gy * gy;
            for (int a = -1; a <= 1; a++) {
                for (int b = -1; b <= 1; b++) {
                    const float e = p(r + a, c + b) - v(r, c);
                    s.x[a + 1][b + 1] += gx * e;
                    s.y[a + 1][b + 1] += gy * e;
                }
            }
        }
    }
    // A featureless axis has no defined shift: take none.
    float x = s.sxx != 0 ? s.x[1][1] / s.sxx : 0;
    float y = s.syy != 0 ? s.y[1][1] / s.syy : 0;
    if (Inside(x) && Inside(y)) {
        for (int pass = 0; pass < 5; pass++) {
            // Both residuals are read at the same shift before either axis moves.
            const float ex = Bilinear(s.x, x, y);
            const float ey = Bilinear(s.y, x, y);
            y += s.syy != 0 ? ey / s.syy : 0;
            x += s.sxx != 0 ? ex / s.sxx : 0;
            if (!Inside(x) || !Inside(y))
                break;
        }
    }
    *dx = x;
    *dy = y;
    return 1;
}

void computeMotionParameters(std::span<const uint16_t> tiles, uint32_t stride,
                             sCAEFDExposureState* state, float* dx, float* dy, bool* valid) {
    *valid = false;
    constexpr size_t kPoints = size_t{kMotionRows} * kMotionColumns;
    if (tiles.empty() || state == nullptr || stride < 4 || tiles.size() < kPoints * stride)
        return;
    float current[kMotionRows][kMotionColumns];
    float previous[kMotionRows][kMotionColumns];
    for (int r = 0; r < kMotionRows; r++) {
        for (int c = 0; c < kMotionColumns; c++) {
            const uint16_t value = tiles[(size_t{32} * r + c) * stride + 3];
            current[r][c] = value;
            previous[r][c] = state->motionPrevTiles[r][c];
            state->motionPrevTiles[r][c] = value;
        }
    }
    float x = 0;
    float y = 0;
    if (state->frameID != 0) {
        computeLKOF(&x, &y, &previous[0][0], &current[0][0], kMotionRows, kMotionColumns);
        // Skipped frames spread the shift: 0.6 points between frames 10 and 13 become 0.2 a frame.
        const uint32_t n = state->frameID - state->motionLastFrame;
        if (n > 1) {
            x /= static_cast<float>(n);
            y /= static_cast<float>(n);
        }
    }
    state->motionLastFrame = state->frameID;
    *dx = x;
    *dy = y;
    *valid = true;
}
