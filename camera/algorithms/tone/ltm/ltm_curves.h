// Evaluation of the local tone mapping's sampled curves.
#pragma once

#include <cstddef>

namespace ltm {

// The curve through (x[i], y[i]) at v, linear between samples; the first value at or below x[0]
// and the last at or above x[n - 1]. x ascends.
float Eval(const float* x, const float* y, size_t n, float v);
// Where the ascending curve y over x reaches v: x[0] at or below y[0], x[n - 1] at or above
// y[n - 1].
float Inverse(const float* x, const float* y, size_t n, float v);
// A 257-entry table at v on its uniform inputs i / 256.
float Lookup257(const float* table, float v);
// A 65-entry table at v on its uniform inputs i / 64.
float Lookup65(const float* table, float v);

// Transfer functions.
float Bt709(float v);
float Hlg(float v);
float SrgbDecode(float v);

}  // namespace ltm
