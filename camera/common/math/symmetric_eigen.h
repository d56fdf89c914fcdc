// The stages of LAPACK's ssyevx for one set of options and orders up to kLapackliteMaxOrder.
// Matrices are stored column by column, with leading dimension n unless one is given.
#pragma once

#include "camera/common/math/lapacklite.h"

struct sTridiagonalEigenvalues {
    int count;
    float value[kLapackliteMaxOrder];  // by block, ascending within each
    int block[kLapackliteMaxOrder];    // of each value, from 1
    int blockEnd[kLapackliteMaxOrder];
};

// Eigenvalues first to last (counted from 1, from the smallest) and their vectors. Returns 0, or a
// positive number when some did not converge.
int ssyevx_VIL(int n, float* a, int first, int last, float abstol, float* values, float* vectors);

// Q' A Q = tridiagonal (d, e). Q is left as n - 1 reflectors below A's subdiagonal and in tau.
void ssytrd(int n, float* a, float* d, float* e, float* tau);

// Eigenvalues first to last of a tridiagonal matrix, by bisection. False when some are missing.
bool sstebz_IB(int n, const float* d, const float* e, int first, int last, float abstol,
               sTridiagonalEigenvalues* found);

// C = H(1) ... H(k) C for the m x n matrix C, with reflector i in column i of A.
void sorm2r_LN(int m, int n, int k, float* a, int lda, const float* tau, float* c, int ldc);

// C = (I - tau v v') C for the m x n matrix C.
void slarf_L(int m, int n, const float* v, float tau, float* c, int ldc);
