#include "camera/common/math/matrix.h"

#include "kfx/core/CLogger.h"

namespace {

template <typename T>
void Multiply(const MatrixView<T>* a, const MatrixView<T>* b, MatrixView<T>* c) {
    if (!a || !b || !c) {
        CLogger::Print("ERROR: NULL input! %p %p %p\n", static_cast<const void*>(a),
                       static_cast<const void*>(b), static_cast<const void*>(c));
        return;
    }
    if (a->cols != b->rows || c->cols != b->cols || c->rows != a->rows) {
        CLogger::Print("ERROR: Matrix size not match! %d x %d, %d x %d, %d x %d\n", a->rows,
                       a->cols, b->rows, b->cols, c->rows, c->cols);
        return;
    }
    for (int i = 0; i < c->rows; i++) {
        for (int j = 0; j < c->cols; j++) {
            T sum = 0;
            for (int k = 0; k < a->cols; k++)
                sum += a->data[i * a->cols + k] * b->data[k * b->cols + j];
            c->data[i * c->cols + j] = sum;
        }
    }
}

}  // namespace

void MatrixAdd(const sMatrix* a, const sMatrix* b, sMatrix* sum, int32_t signOfB) {
    if (a->rows != b->rows || a->rows != sum->rows) {
        CLogger::Print("MatrixAdd: ERROR unbalanced row number!\n");
        return;
    }
    if (a->cols != b->cols || a->cols != sum->cols) {
        CLogger::Print("MatrixAdd: ERROR unbalanced col number!\n");
        return;
    }
    if (a->rows < 1)
        return;
    for (int i = 0; i < a->rows * a->cols; i++)
        sum->data[i] = a->data[i] + static_cast<float>(signOfB) * b->data[i];
}

void MatrixMult(const sMatrix* a, const sMatrix* b, sMatrix* product) {
    Multiply(a, b, product);
}

void dMatrixMult(const dMatrix* a, const dMatrix* b, dMatrix* product) {
    Multiply(a, b, product);
}

void MatrixRotate(sMatrix* destination, const sMatrix* source) {
    destination->rows = source->cols;
    destination->cols = source->rows;
    for (int i = 0; i < destination->rows; i++) {
        for (int j = 0; j < destination->cols; j++)
            destination->data[i * destination->cols + j] = source->data[j * source->cols + i];
    }
}

int inv3x3Matrix(float m[9]) {
    const float determinant =
        m[6] * (m[1] * m[5] - m[2] * m[4]) +
        (m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7]));
    if (determinant == 0)
        return -1;
    Adjugate3x3Divide(m, determinant, m);
    return 0;
}
