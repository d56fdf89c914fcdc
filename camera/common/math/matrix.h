// Small dense matrices, stored row by row.
#pragma once

#include <cstdint>
#include <utility>

// Does not own its data.
template <typename T>
struct MatrixView {
    int32_t rows;
    int32_t cols;
    T* data;
};

using sMatrix = MatrixView<float>;
using dMatrix = MatrixView<double>;

// These print an error and write nothing when their operands do not fit.
void MatrixAdd(const sMatrix* a, const sMatrix* b, sMatrix* sum, int32_t signOfB);
void MatrixMult(const sMatrix* a, const sMatrix* b, sMatrix* product);
void dMatrixMult(const dMatrix* a, const dMatrix* b, dMatrix* product);

// Transposes into other storage, and sets the destination's size.
void MatrixRotate(sMatrix* destination, const sMatrix* source);

// Inverts in place. Returns -1 and changes nothing when the matrix is singular.
int inv3x3Matrix(float m[9]);

// The routines on bare arrays check nothing.

// In place; a matrix that is not square is left alone.
template <typename T>
void Transpose(T* m, int rows, int cols) {
    if (rows != cols)
        return;
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < i; j++)
            std::swap(m[i * cols + j], m[j * cols + i]);
    }
}

template <typename T>
void MatrixDiag(const T* diagonal, int n, T* out) {
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++)
            out[i * n + j] = i == j ? diagonal[i] : T{0};
    }
}

// Walks b by rows: a square b is transposed first and STAYS transposed; any other b must be handed
// over transposed.
template <typename T>
void MatrixMultiply(const T* a, int rowsA, int colsA, T* b, int rowsB, int colsB, T* product) {
    Transpose(b, rowsB, colsB);
    for (int i = 0; i < rowsA; i++) {
        for (int j = 0; j < colsB; j++) {
            T sum = 0;
            for (int k = 0; k < colsA; k++)
                sum += a[i * colsA + k] * b[j * rowsB + k];
            product[i * colsB + j] = sum;
        }
    }
}

template <typename T>
void Adjugate3x3Divide(const T m[9], T divisor, T out[9]) {
    const T adjugate[9] = {
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
    };
    for (int i = 0; i < 9; i++)
        out[i] = adjugate[i] / divisor;
}

// A singular matrix gives infinities and NaN.
template <typename T>
void Get3x3MatrixInverse(const T m[9], T out[9]) {
    const T determinant = m[2] * (m[3] * m[7] - m[4] * m[6]) +
                          (m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]));
    Adjugate3x3Divide(m, determinant, out);
}
