// How far the scene moved since the previous frame, in thumbnail points a frame: one global
// translation by Lucas-Kanade, each axis solved alone.
#pragma once

#include <cstdint>
#include <span>

#include "camera/algorithms/exposure/ae_types.h"

inline constexpr int kMotionRows = 24;
inline constexpr int kMotionColumns = 32;

// The frame's thumbnail: points of `stride` u16 values, 32 a row and 24 rows; the fourth value of
// a point is used. Too short a grid (or none) leaves `valid` clear and the state untouched.
void computeMotionParameters(std::span<const uint16_t> tiles, uint32_t stride,
                             sCAEFDExposureState* state, float* dx, float* dy, bool* valid);

// The translation between two row-major images of rows x columns; 1.
int computeLKOF(float* dx, float* dy, const float* previous, const float* current, int rows,
                int columns);
