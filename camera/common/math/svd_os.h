#pragma once

// The singular value decomposition of a small square matrix.

// A = U diag(s) V^T for the n x n matrix `a`, held column after column (n at most 16): the
// singular values come in `s`, largest first, with the columns of `u` and `v` in the same order;
// a column of `u` whose singular value is zero is zero. `a` is left as it was. 0, or -1 for an
// order outside 1..16.
int svd_os(long n, const double* a, double* u, double* s, double* v);
