// The discrete state-space stepper that every fixed and run-time designed control law of the lens
// runs once per control tick: y = C x + D u and x <- A x + B u, both from the state before the
// step. Matrices are kept in one of two orders; the column order steps through the vector kernels.
#pragma once

#include <array>

#include "camera/common/math/blaslite.h"

enum class eMatrixOrder { kRows, kColumns };

template <int N, int M, eMatrixOrder Order>
struct sStateSpace {
    static constexpr int kStates = N;
    static constexpr int kInputs = M;

    std::array<float, N> x{};
    float y = 0;
    std::array<float, N * N> A{};
    std::array<float, N * M> B{};
    std::array<float, N> C{};
    std::array<float, M> D{};

    static constexpr int AIndex(int row, int column) {
        return Order == eMatrixOrder::kRows ? row * N + column : column * N + row;
    }
    static constexpr int BIndex(int row, int input) {
        return Order == eMatrixOrder::kRows ? row * M + input : input * N + row;
    }
    float& a(int row, int column) { return A[AIndex(row, column)]; }
    float& b(int row, int input) { return B[BIndex(row, input)]; }
    float a(int row, int column) const { return A[AIndex(row, column)]; }
    float b(int row, int input) const { return B[BIndex(row, input)]; }

    void Reset() { x = {}; }
    void Clear() { *this = {}; }

    float Step(const std::array<float, M>& u) {
        std::array<float, N> next{};
        float out = 0;
        if constexpr (Order == eMatrixOrder::kColumns) {
            out = blaslite_dot<N>(C.data(), x.data());
            blaslite_matrix_vector_mul_add<N, N>(BLASLITE_NO_TRANS, A.data(), x.data(),
                                                 next.data());
            blaslite_matrix_vector_mul_add<N, M>(BLASLITE_NO_TRANS, B.data(), u.data(),
                                                 next.data());
        } else {
            for (int i = 0; i < N; i++)
                out += C[i] * x[i];
            for (int i = 0; i < N; i++) {
                float sum = 0;
                for (int j = 0; j < N; j++)
                    sum += A[i * N + j] * x[j];
                for (int k = 0; k < M; k++)
                    sum += B[i * M + k] * u[k];
                next[i] = sum;
            }
        }
        for (int k = 0; k < M; k++)
            out += D[k] * u[k];
        x = next;
        y = out;
        return out;
    }
};

// A law's constant matrices, row after row whatever order the law keeps them in.
template <int N, int M>
struct sStateSpaceMatrices {
    float A[N * N];
    float B[N * M];
    float C[N];
    float D[M];
};

template <int N, int M, eMatrixOrder Order>
void StateSpaceLoad(sStateSpace<N, M, Order>& law, const sStateSpaceMatrices<N, M>& m) {
    law.Clear();
    for (int i = 0; i < N; i++) {
        for (int j = 0; j < N; j++)
            law.a(i, j) = m.A[i * N + j];
        for (int k = 0; k < M; k++)
            law.b(i, k) = m.B[i * M + k];
        law.C[i] = m.C[i];
    }
    for (int i = 0; i < M; i++)
        law.D[i] = m.D[i];
}
