/*
 * Computes a 32-bit least common multiple and decomposes small square matrices through LAPACK. The
 * decomposition reduces the matrix to upper bidiagonal form and stops there if a value is not
 * finite. Otherwise it expands the two orthogonal factors and lets the QR iteration update them in
 * place, with its workspace on the stack.
 */
#include "camera/depth/engine/gms_math.h"

#include <cmath>
#include <cstddef>
#include <cstring>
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

namespace Algo {

uint32_t Lcm(uint32_t a, uint32_t b) {
    uint32_t x = a;
    uint32_t y = b;
    while (y != 0) {
        const uint32_t r = x % y;
        x = y;
        y = r;
    }
    if (x == 0)
        return 0;
    // Dividing first means that only a result beyond 32 bits wraps: 4 and 6 leave x = 2, so 4 / 2
    // * 6 = 12.
    return (a / x) * b;
}

}  // namespace Algo

namespace {
constexpr int kMaxOrder = 9;
}

int svd_os(int n, double* A, double* U, double* S, double* VT) {
    if (n < 1 || n > kMaxOrder)
        return kSvdBadOrder;
    if (n == 1) {
        U[0] = std::signbit(A[0]) ? -1.0 : 1.0;
        S[0] = std::fabs(A[0]);
        VT[0] = 1.0;
        return std::isfinite(A[0]) ? 0 : kSvdNotFinite;
    }
    double e[kMaxOrder] = {};
    double tauq[kMaxOrder] = {};
    double taup[kMaxOrder] = {};
    double work[4 * kMaxOrder * kMaxOrder] = {};
    int info = 0;
    dgebd2_(&n, &n, A, &n, S, e, tauq, taup, work, &info);
    // On a return from this loop A and S are already overwritten, while U and VT are untouched.
    for (int j = 0; j < n; ++j) {
        if (!std::isfinite(S[j]))
            return j == 0 ? kSvdFirstValueNotFinite : -j;
        if (j < n - 1 && !std::isfinite(e[j]))
            return j == 0 ? kSvdFirstValueNotFinite : j;
    }
    const size_t bytes = sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n);
    // The reduction leaves the reflectors of both factors in A, so each factor expands its own
    // copy.
    std::memcpy(U, A, bytes);
    std::memcpy(VT, A, bytes);
    const int lwork = static_cast<int>(std::size(work));
    dorgbr_("Q", &n, &n, &n, U, &n, tauq, work, &lwork, &info, 1);
    if (info != 0)
        return 1;
    dorgbr_("P", &n, &n, &n, VT, &n, taup, work, &lwork, &info, 1);
    if (info != 0)
        return 1;
    const int none = 0;
    const int one = 1;
    double c = 0;
    // With ncc = 0 the matrix c is not used, but LAPACK still requires ldc to be at least 1.
    dbdsqr_("U", &n, &n, &n, &none, S, e, VT, &n, U, &n, &c, &one, work, &info, 1);
    return info != 0 ? 1 : 0;
}
