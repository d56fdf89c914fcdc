#pragma once

// Small dense kernels that the face post-processing runs on this processor: products whose
// weights are stored packed for 4-lane vector arithmetic, a dot product, an in-place heap sort and
// the algorithm library's build identifier. Stateless; safe from any task.

#include <cstddef>
#include <cstdint>

extern "C" {

// y[b*n + o] = sum_k W_b[o][k] * x[b*K + k], n = N / batches. W in the packing of
// DenseSdotPack, each batch's weights after the previous batch's. Does nothing unless N > 0,
// batches > 0 and N is a multiple of batches.
void blaslite_lstm_sdot_arm64(int K, int N, int batches, const float* W, const float* x, float* y);

// C[m][j] += sum_k A[m][k] * W[k][j]; A is M x K, C is M x N, both row-major. W (K x N) in the
// panel packing of DenseSgemmPack. K lies in 1..12288; outside that nothing is done.
void blaslite_lstm_sgemm_arm64(int M, int N, int K, const float* W, const float* A, float* C);

// The inner block of the product: M a multiple of 4, N a multiple of 8 (8-column panels).
void lite_sgemm_compute_block_4x8x2_arm64(int M, int N, int K, const float* Wpanels, const float* A,
                                          float* C, int ldc);

float bmVectorDotCore(const float* a, const float* b, int n);

// Sorts ascending under compare (compare(p, q) > 0: p after q); -1 when size is 0, else 0.
int bmHeapsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));

const char* AcCommitHash();
}

// Packing of a row-major weight matrix W[o][k] (outputs x inputs) for blaslite_lstm_sdot_arm64;
// `packed` holds outputs x inputs floats.
void DenseSdotPack(int inputs, int outputs, const float* W, float* packed);

// Panel packing of a row-major K x N matrix W[k][j] for blaslite_lstm_sgemm_arm64; `packed`
// holds K x N floats.
void DenseSgemmPack(int K, int N, const float* W, float* packed);
