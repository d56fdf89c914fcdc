#include "camera/common/math/lapacklite.h"

#include "camera/common/math/symmetric_eigen.h"

int lapacklite_positive_definite_solve(int32_t n, int32_t nrhs, float* a, float* b) {
    // A = L D L'. Column k keeps D(k) L(:, k) below the diagonal and 1 / D(k) on it.
    for (int k = 0; k < n; k++) {
        float* column = a + k * n;
        if (!(column[k] > 0))
            return k + 1;
        column[k] = 1 / column[k];

        for (int j = k + 1; j < n; j++) {
            const float factor = column[j] * column[k];
            for (int i = j; i < n; i++)
                a[i + j * n] -= factor * column[i];
        }
        for (float* x = b; x < b + nrhs * n; x += n) {
            const float factor = x[k] * column[k];
            for (int i = k + 1; i < n; i++)
                x[i] -= factor * column[i];
        }
    }

    for (float* x = b; x < b + nrhs * n; x += n) {
        for (int k = n - 1; k >= 0; k--) {
            const float* column = a + k * n;
            for (int i = k + 1; i < n; i++)
                x[k] -= column[i] * x[i];
            x[k] *= column[k];
        }
    }
    return 0;
}

int lapacklite_positive_definite_minimum_eigenvalue_vector(uint32_t n, float* a, float* value,
                                                           float* vector, float abstol) {
    if (n < kLapackliteMinOrder || n > kLapackliteMaxOrder)
        return -1;
    return ssyevx_VIL(static_cast<int>(n), a, 1, 1, abstol, value, vector);
}

int replace_sposv_(const char*, const int* n, const int* nrhs, float* a, const int*, float* b,
                   const int*, int* info) {
    *info = lapacklite_positive_definite_solve(*n, *nrhs, a, b);
    return 0;
}

int replace_ssyevx_(const char*, const char*, const char*, const int* n, float* a, const int*,
                    const float*, const float*, const int*, const int*, const float* abstol, int*,
                    float* w, float* z, const int*, float*, const int*, int*, int*, int* info) {
    *info = lapacklite_positive_definite_minimum_eigenvalue_vector(static_cast<uint32_t>(*n), a, w,
                                                                   z, *abstol);
    return 0;
}
