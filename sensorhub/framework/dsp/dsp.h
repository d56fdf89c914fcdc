#pragma once

// Single-precision vector kernels: a matrix-vector product, real FFTs of 256 and 512 points,
// elementwise arithmetic, reductions, and the vector exponential, logarithm, reciprocal and
// square root. Plain functions over caller-owned arrays; none allocates or fails. A strided
// vector's element i is at base + i × stride.

#include <cstdint>

enum : int32_t {
    kDspRowMajor = 101,
    kDspColumnMajor = 102,
    kDspNoTranspose = 111,
    kDspTranspose = 112,
    kDspConjugateTranspose = 113,
};

// y = alpha · A · x + beta · y. Only row-major, not transposed, alpha = beta = 1 and unit strides
// are supported; anything else stops the program.
void dsp_sgemv(int32_t order, int32_t transpose, int32_t m, int32_t n, float alpha, const float* a,
               int32_t lda, const float* x, int32_t incx, float beta, float* y, int32_t incy);

// The forward DFT scaled by 2, packed: out[0] = 2X[0], out[1] = 2X[N/2], then 2·re and 2·im of
// X[k] for k = 1 … N/2 − 1. The input may be the output.
void dsp_fft_real_256(const float* in, float* out);
void dsp_fft_real_512(const float* in, float* out);

void dsp_complex_magnitude_squared(const float* a, int32_t sa, float* c, int32_t sc, uint32_t n);
void dsp_dot_product(const float* a, int32_t sa, const float* b, int32_t sb, float* result,
                     uint32_t n);
void dsp_vector_multiply(const float* a, int32_t sa, const float* b, int32_t sb, float* c,
                         int32_t sc, uint32_t n);
void dsp_vector_negate(const float* a, int32_t sa, float* c, int32_t sc, uint32_t n);
void dsp_vector_scale_add(const float* a, int32_t sa, const float* b, const float* c, float* d,
                          int32_t sd, uint32_t n);
void dsp_vector_scaled_sum(const float* a, int32_t sa, const float* b, const float* c, int32_t sc,
                           const float* d, float* e, int32_t se, uint32_t n);
void dsp_vector_sum(const float* a, int32_t sa, float* result, uint32_t n);
void dsp_vector_mean(const float* a, int32_t sa, float* result, uint32_t n);
void dsp_vector_reciprocal(float* y, const float* x, const int32_t* n);
void dsp_vector_sqrt(float* y, const float* x, const int32_t* n);
void dsp_vector_exp(float* y, const float* x, const int32_t* n);
void dsp_vector_log(float* y, const float* x, const int32_t* n);
