// The decomposition is LAPACK's: the matrix is reduced to bidiagonal form (dgebd2), the two
// orthogonal factors are formed from the reflectors (dorgbr), and the bidiagonal QR iteration
// (dbdsqr) gives the singular values, largest first, with the factors rotated to match.

#include "camera/common/math/svd_os.h"

#include <cmath>
#include <cstddef>
#include <iterator>

extern "C" {
void dgebd2_(const int* m, const int* n, double* a, const int* lda, double* d, double* e,
             double* tauq, double* taup, double* work, int* info);
void dorgbr_(const char* vect, const int* m, const int* n, const int* k, double* a, const int* lda,
             const double* tau, double* work, const int* lwork, int* info, size_t vectLength);
void dbdsqr_(const char* uplo, const int* n, const int* ncvt, const int* nru, const int* ncc,
             double* d, double* e, double* vt, const int* ldvt, double* u, const int* ldu,
             double* c, const int* ldc, double* work, int* info, size_t uploLength);
}

namespace {

constexpr long kMaxOrder = 16;

}  // namespace

int svd_os(long n, const double* a, double* u, double* s, double* v) {
    if (n < 1 || n > kMaxOrder)
        return -1;
    const int order = static_cast<int>(n);
    const long cells = n * n;
    double b[kMaxOrder * kMaxOrder];
    for (long k = 0; k < cells; k++)
        b[k] = a[k];
    double e[kMaxOrder] = {};
    double tauq[kMaxOrder] = {};
    double taup[kMaxOrder] = {};
    double work[4 * kMaxOrder * kMaxOrder] = {};
    int info = 0;
    dgebd2_(&order, &order, b, &order, s, e, tauq, taup, work, &info);
    if (info != 0)
        return -1;
    double vt[kMaxOrder * kMaxOrder];
    for (long k = 0; k < cells; k++)
        u[k] = vt[k] = b[k];
    const int lwork = static_cast<int>(std::size(work));
    dorgbr_("Q", &order, &order, &order, u, &order, tauq, work, &lwork, &info, 1);
    if (info != 0)
        return -1;
    dorgbr_("P", &order, &order, &order, vt, &order, taup, work, &lwork, &info, 1);
    if (info != 0)
        return -1;
    const int none = 0;
    const int one = 1;
    double c = 0;
    dbdsqr_("U", &order, &order, &order, &none, s, e, vt, &order, u, &order, &c, &one, work, &info,
            1);
    if (info != 0)
        return -1;
    // V is the transpose of the factor LAPACK gives; a column of U without a singular value is
    // zero, as callers that divide by s expect.
    for (long r = 0; r < n; r++)
        for (long col = 0; col < n; col++)
            v[col * n + r] = vt[r * n + col];
    for (long col = 0; col < n; col++)
        if (s[col] == 0)
            for (long r = 0; r < n; r++)
                u[col * n + r] = 0;
    return 0;
}
