// Two solvers for small symmetric matrices, stored column by column. They allocate nothing and read
// only the lower triangle. Indices in their results count from 1, as LAPACK's do.
#pragma once

#include <cstdint>

inline constexpr int kLapackliteMinOrder = 8;
inline constexpr int kLapackliteMaxOrder = 16;

// Solves A X = B; X replaces B. Returns 0, or the index of the first pivot that is not positive,
// with A and B left partly reduced.
int lapacklite_positive_definite_solve(int32_t n, int32_t nrhs, float* a, float* b);

// The smallest eigenvalue and its unit eigenvector; A is overwritten. Returns 0, a positive number
// when the iteration did not converge, or -1 for an order outside the range above.
int lapacklite_positive_definite_minimum_eigenvalue_vector(uint32_t n, float* a, float* value,
                                                           float* vector, float abstol);

// The same in LAPACK's calling form. Leading dimensions must equal n, and the options are fixed:
// the lower triangle; the eigenvalue with index 1 and its vector.
int replace_sposv_(const char* uplo, const int* n, const int* nrhs, float* a, const int* lda,
                   float* b, const int* ldb, int* info);
int replace_ssyevx_(const char* jobz, const char* range, const char* uplo, const int* n, float* a,
                    const int* lda, const float* vl, const float* vu, const int* il, const int* iu,
                    const float* abstol, int* m, float* w, float* z, const int* ldz, float* work,
                    const int* lwork, int* iwork, int* ifail, int* info);
