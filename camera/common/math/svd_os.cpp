// One-sided Jacobi rotations (Hestenes): the columns of A are rotated pairwise until they are
// orthogonal; their lengths are then the singular values and the accumulated rotations V.

#include "camera/common/math/svd_os.h"

#include <cmath>
#include <initializer_list>

namespace {

constexpr long kMaxOrder = 16;
constexpr int kMaxSweeps = 60;

}  // namespace

int svd_os(long n, const double* a, double* u, double* s, double* v) {
    if (n < 1 || n > kMaxOrder)
        return -1;
    double w[kMaxOrder * kMaxOrder];
    for (long k = 0; k < n * n; k++) {
        w[k] = a[k];
        v[k] = 0;
    }
    for (long k = 0; k < n; k++)
        v[k * n + k] = 1;
    auto col = [n](double* m, long c) { return m + c * n; };
    for (int sweep = 0; sweep < kMaxSweeps; sweep++) {
        bool rotated = false;
        for (long p = 0; p + 1 < n; p++) {
            for (long q = p + 1; q < n; q++) {
                double alpha = 0, beta = 0, gamma = 0;
                const double* wp = col(w, p);
                const double* wq = col(w, q);
                for (long r = 0; r < n; r++) {
                    alpha += wp[r] * wp[r];
                    beta += wq[r] * wq[r];
                    gamma += wp[r] * wq[r];
                }
                if (gamma == 0 || std::fabs(gamma) <= 1e-15 * std::sqrt(alpha * beta))
                    continue;
                rotated = true;
                const double zeta = (beta - alpha) / (2 * gamma);
                const double t =
                    (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
                const double c = 1 / std::sqrt(1 + t * t), sn = c * t;
                for (double* m : {w, v}) {
                    double* mp = col(m, p);
                    double* mq = col(m, q);
                    for (long r = 0; r < n; r++) {
                        const double x = mp[r], y = mq[r];
                        mp[r] = c * x - sn * y;
                        mq[r] = sn * x + c * y;
                    }
                }
            }
        }
        if (!rotated)
            break;
    }
    // Lengths, then the columns ordered by them, largest first.
    long order[kMaxOrder];
    double length[kMaxOrder];
    for (long k = 0; k < n; k++) {
        double sum = 0;
        for (long r = 0; r < n; r++)
            sum += col(w, k)[r] * col(w, k)[r];
        length[k] = std::sqrt(sum);
        order[k] = k;
    }
    for (long i = 1; i < n; i++)
        for (long j = i; j > 0 && length[order[j]] > length[order[j - 1]]; j--) {
            const long t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    double vs[kMaxOrder * kMaxOrder];
    for (long k = 0; k < n * n; k++)
        vs[k] = v[k];
    double largest = length[order[0]];
    for (long k = 0; k < n; k++) {
        const long from = order[k];
        const double l = length[from];
        // Columns that rounding alone leaves are the zero singular values of a singular matrix.
        const bool zero = !(l > largest * 1e-12);
        s[k] = zero ? 0 : l;
        for (long r = 0; r < n; r++) {
            col(u, k)[r] = zero ? 0 : col(w, from)[r] / l;
            col(v, k)[r] = vs[from * n + r];
        }
    }
    return 0;
}
