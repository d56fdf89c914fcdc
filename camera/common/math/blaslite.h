// Fixed-size kernels for the stabiliser's state-space controllers. Matrices are stored column by
// column. Sums are formed in the order of a four-lane vector unit.
#pragma once

#include <cmath>
#include <cstdint>

// Every value but BLASLITE_NO_TRANS transposes.
enum BLASLITE_TRANSPOSE : int32_t { BLASLITE_NO_TRANS = 111, BLASLITE_TRANS = 112 };

template <int N>
float blaslite_dot(const float* a, const float* b) {
    constexpr int kLanes = 4;
    constexpr int kVectorPart = N / kLanes * kLanes;

    float sum = 0;
    if constexpr (kVectorPart > 0) {
        float lane[kLanes];
#pragma unroll
        for (int k = 0; k < kVectorPart; k++)
            lane[k % kLanes] = k < kLanes ? a[k] * b[k] : lane[k % kLanes] + a[k] * b[k];
        sum = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    }
#pragma unroll
    for (int k = kVectorPart; k < N; k++)
        sum += a[k] * b[k];
    return sum;
}

// y += A x, or y += A' x, for an M x N matrix A.
template <int M, int N>
void blaslite_matrix_vector_mul_add(BLASLITE_TRANSPOSE transpose, const float* a, const float* x,
                                    float* y) {
    if (transpose != BLASLITE_NO_TRANS) {
#pragma unroll
        for (int j = 0; j < N; j++)
            y[j] += blaslite_dot<M>(a + j * M, x);
        return;
    }
#pragma unroll
    for (int j = 0; j < N; j++) {
#pragma unroll
        for (int i = 0; i < M; i++)
            y[i] = std::fma(a[i + j * M], x[j], y[i]);
    }
}

inline void blaslite_matrix_vector_mul_add(BLASLITE_TRANSPOSE transpose, int32_t m, int32_t n,
                                           const double* a, const double* x, double* y) {
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < m; i++) {
            if (transpose == BLASLITE_NO_TRANS)
                y[i] += a[i + j * m] * x[j];
            else
                y[j] += a[i + j * m] * x[i];
        }
    }
}
