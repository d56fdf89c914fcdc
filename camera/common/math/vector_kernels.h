#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kSortAscending = 1;
inline constexpr int32_t kSortDescending = -1;

// Heap sort of indices[0 .. n) by values[index]. Not stable, but the order of equal keys is fixed:
// RANSAC's samples depend on it.
void vQRX_vsorti(const float* values, uint64_t* indices, size_t n, int32_t order);

// out[k] = the distance from the point (a[k], b[k]) to (c[k], d[k]). Strides count elements.
void vQRX_vpythg(const float* a, ptrdiff_t strideA, const float* b, ptrdiff_t strideB,
                 const float* c, ptrdiff_t strideC, const float* d, ptrdiff_t strideD, float* out,
                 ptrdiff_t strideOut, size_t n);
