/*
 * Computes a chosen run of eigenvalues of a symmetric matrix, with their vectors, in single
 * precision. ssyevx_VIL drives the stages: ssytrd reduces the matrix to tridiagonal form,
 * sstebz_IB finds the eigenvalues by bisection, LAPACK's sstein computes the tridiagonal vectors,
 * and sorm2r_LN turns them back into vectors of the original matrix. The input matrix is
 * overwritten, and the reflectors left in it are needed until that last stage. Work arrays are of
 * fixed size, so the order must lie between 1 and kMax.
 */
#include "camera/common/math/symmetric_eigen.h"

#include <algorithm>
#include <cmath>

extern "C" {
void slaebz_(const int* job, const int* maxIterations, const int* n, const int* maxIntervals,
             const int* intervals, const int* minVectorLength, const float* abstol,
             const float* reltol, const float* minPivot, const float* d, const float* e,
             const float* e2, int* targets, float* bounds, float* probes, int* found, int* counts,
             float* work, int* iwork, int* info);
void sstein_(const int* n, const float* d, const float* e, const int* m, const float* w,
             const int* block, const int* blockEnd, float* z, const int* ldz, float* work,
             int* iwork, int* failed, int* info);
}

namespace {

constexpr int kMax = kLapackliteMaxOrder;
constexpr float kPrecision = 0x1p-23f;
constexpr float kSafeMinimum = 0x1p-126f;
constexpr float kRelativeTolerance = 0x1p-22f;

// An n of 0 gives 0, which ReflectorGenerate relies on for a vector of one element.
float Dot(int n, const float* a, const float* b) {
    float sum = 0;
    for (int i = 0; i < n; i++)
        sum += a[i] * b[i];
    return sum;
}

// Finds the reflector that maps x onto its first axis. x[0] becomes the image's length and the
// rest the reflector's vector, whose first element is 1. Returns tau.
float ReflectorGenerate(int n, float* x) {
    const float tail = Dot(n - 1, x + 1, x + 1);
    if (tail == 0)
        return 0;
    const float alpha = x[0];
    // Taking the sign opposite to alpha keeps alpha - beta from cancelling. For x = (3, 4), beta
    // is -5, the stored vector is (1, 0.5) and tau is 1.6; the image is (-5, 0).
    const float beta = -std::copysign(std::sqrt(alpha * alpha + tail), alpha);
    const float scale = 1 / (alpha - beta);
    for (int i = 1; i < n; i++)
        x[i] *= scale;
    x[0] = beta;
    return (beta - alpha) / beta;
}

// A = H A H on the lower triangle.
void ReflectorApplyToBothSides(int n, const float* v, float tau, float* a, int lda) {
    // With w = tau A v, less half of its component along v, both multiplications by H collapse
    // into the single update A - v w' - w v'. v[0] must hold an explicit 1, and v may not overlap
    // the triangle being updated.
    float w[kMax];
    for (int i = 0; i < n; i++) {
        float sum = 0;
        // The larger index is taken as the row, so the upper triangle is never read.
        for (int j = 0; j < n; j++)
            sum += a[std::max(i, j) + std::min(i, j) * lda] * v[j];
        w[i] = tau * sum;
    }
    const float correction = 0.5f * tau * Dot(n, w, v);
    for (int i = 0; i < n; i++)
        w[i] -= correction * v[i];
    for (int j = 0; j < n; j++) {
        for (int i = j; i < n; i++)
            a[i + j * lda] -= v[i] * w[j] + w[i] * v[j];
    }
}

struct Interval {
    float low;
    float high;
};

// Sturm-sequence searches on one tridiagonal matrix or block.
class Bisection {
public:
    // Bounds the spectrum by Gershgorin's theorem: each eigenvalue lies within some d[i] plus or
    // minus the sizes of its off-diagonal neighbours. For d = (2, 2) and e = 1 that is 1 to 3
    // before widening. The arrays are kept by pointer and must outlive the object.
    Bisection(int n, const float* d, const float* e, const float* e2, float minPivot, float abstol)
        : m_n(n), m_d(d), m_e(e), m_e2(e2), m_minPivot(minPivot) {
        m_spectrum = {d[0], d[0]};
        for (int i = 0; i < n; i++) {
            // Taken from e2 and not from e, because e2 is zero where the matrix has been split.
            const float radius =
                (i > 0 ? std::sqrt(e2[i - 1]) : 0) + (i < n - 1 ? std::sqrt(e2[i]) : 0);
            m_spectrum.low = std::min(m_spectrum.low, d[i] - radius);
            m_spectrum.high = std::max(m_spectrum.high, d[i] + radius);
        }
        // Widened, so that rounding leaves no eigenvalue outside.
        constexpr float kFudge = 2.1f;
        const float norm = std::max(std::fabs(m_spectrum.low), std::fabs(m_spectrum.high));
        const float margin = kFudge * (norm * kPrecision * static_cast<float>(n) + 2 * minPivot);
        m_spectrum = {m_spectrum.low - margin, m_spectrum.high + margin};
        m_abstol = abstol > 0 ? abstol : kPrecision * norm;
    }

    // An interval that holds eigenvalues first to last and hardly any other.
    Interval Bracket(int first, int last) {
        // The bracket runs from a point with first - 1 eigenvalues below it to a point with last
        // below it; for eigenvalues 2 to 3 the two searches look for counts of 1 and 3.
        m_targets[0] = first - 1;
        m_targets[1] = last;
        m_probes[0] = m_spectrum.low;
        m_probes[1] = m_spectrum.high;
        for (int i = 0; i < 2; i++) {
            m_bounds[kLow][i] = m_spectrum.low;
            m_bounds[kHigh][i] = m_spectrum.high;
            // Counts of -1 and n + 1 lie outside the possible 0 to n, so they enclose every target
            // without the ends having been counted.
            m_counts[kLow][i] = -1;
            m_counts[kHigh][i] = m_n + 1;
        }
        Run(kJobSearch, 2);
        // The searches come back in the order in which they converged.
        const int upper = m_targets[1] == last ? 1 : 0;
        // Takes the outer end of each final search interval, so that rounding in the search drops
        // no wanted eigenvalue.
        return {m_bounds[kLow][1 - upper], m_bounds[kHigh][upper]};
    }

    // Appends the eigenvalues in `range` in ascending order. Returns how many lie below it.
    int Collect(Interval range, int block, sTridiagonalEigenvalues* found) {
        // A block entirely above the range has nothing below it, while one entirely beneath it
        // adds all its eigenvalues to the number below.
        if (range.high < m_spectrum.low)
            return 0;
        if (range.low > m_spectrum.high)
            return m_n;
        m_bounds[kLow][0] = std::max(range.low, m_spectrum.low);
        m_bounds[kHigh][0] = std::min(range.high, m_spectrum.high);
        // This run also fills in the counts at both ends, which the refining run takes as its
        // input.
        const int inside = Run(kJobCount, 1);
        const int below = m_counts[kLow][0];
        if (inside <= 0)
            return below;

        const int intervals = Run(kJobRefine, 1);
        for (int i = 0; i < intervals; i++) {
            // The counts at the ends of an interval number the eigenvalues inside it, so each
            // value finds its ascending slot whatever order the intervals come in. With count 2
            // and below 1, an interval with counts 3 and 5 fills slots 4 and 5 with the same
            // midpoint.
            for (int index = m_counts[kLow][i]; index < m_counts[kHigh][i]; index++) {
                const int slot = found->count + index - below;
                found->value[slot] = 0.5f * (m_bounds[kLow][i] + m_bounds[kHigh][i]);
                found->block[slot] = block;
            }
        }
        found->count += inside;
        return below;
    }

private:
    enum Job : int { kJobCount = 1, kJobRefine = 2, kJobSearch = 3 };
    enum Side { kLow, kHigh };

    int Run(int job, int intervals) {
        // Enough halvings to go from the largest float to the smallest.
        const int maxIterations = 256;
        const int scalarOnly = 0;
        float work[kMax];
        int iwork[kMax];
        int found = 0;
        int info = 0;
        slaebz_(&job, &maxIterations, &m_n, &kMax, &intervals, &scalarOnly, &m_abstol,
                &kRelativeTolerance, &m_minPivot, m_d, m_e, m_e2, m_targets, &m_bounds[0][0],
                m_probes, &found, &m_counts[0][0], work, iwork, &info);
        return found;
    }

    int m_n;
    const float* m_d;
    const float* m_e;
    const float* m_e2;
    float m_minPivot;
    float m_abstol;
    Interval m_spectrum;
    int m_targets[kMax]{};
    float m_probes[kMax]{};
    // LAPACK sees this and m_counts as kMax x 2 matrices stored by column, so the side has to be
    // the first index.
    float m_bounds[2][kMax]{};
    int m_counts[2][kMax]{};
};

// A bracket cannot part eigenvalues that agree within the tolerance, so it may hold too many.
void ExtrasDiscard(int ranksBelow, int first, int last, sTridiagonalEigenvalues* found) {
    // Ranks are compared against the full list, so a copy is needed while found is overwritten.
    const sTridiagonalEigenvalues all = *found;
    found->count = 0;
    for (int i = 0; i < all.count; i++) {
        // Ranks count from 1 over the whole matrix, with ties broken by position. With one
        // eigenvalue below and values 5, 3, 3, the ranks are 4, 2, 3, so a request for 2 to 3
        // drops the 5. The survivors keep their order by block, which sstein requires.
        int rank = ranksBelow + 1;
        for (int j = 0; j < all.count; j++)
            rank += all.value[j] < all.value[i] || (all.value[j] == all.value[i] && j < i);
        if (rank < first || rank > last)
            continue;
        found->value[found->count] = all.value[i];
        found->block[found->count] = all.block[i];
        found->count++;
    }
}

bool AllFinite(const float* values, int count) {
    return std::all_of(values, values + count, [](float value) { return std::isfinite(value); });
}

}  // namespace

void ssytrd(int n, float* a, float* d, float* e, float* tau) {
    for (int i = 0; i < n - 1; i++) {
        const int rest = n - 1 - i;
        float* v = &a[i + 1 + i * n];
        tau[i] = ReflectorGenerate(rest, v);
        e[i] = v[0];
        if (tau[i] != 0) {
            // The reflector's leading 1 shares its place with e[i], so it is put in for the update
            // and taken out again. v + n is the diagonal element of the next column, where the
            // remaining block starts.
            v[0] = 1;
            ReflectorApplyToBothSides(rest, v, tau[i], v + n, n);
            v[0] = e[i];
        }
        // Final by now: the earlier reflectors have updated this element, and later ones act
        // further down.
        d[i] = a[i + i * n];
    }
    d[n - 1] = a[n * n - 1];
}

bool sstebz_IB(int n, const float* d, const float* e, int first, int last, float abstol,
               sTridiagonalEigenvalues* found) {
    *found = {};
    float e2[kMax]{};
    float largest = 1;
    int blocks = 0;
    for (int i = 0; i < n - 1; i++) {
        e2[i] = e[i] * e[i];
        // A negligible off-diagonal element splits the matrix into independent blocks. Between two
        // diagonal elements of 1 the limit on e^2 is about 1.4e-14, so 1e-7 splits and 2e-7 does
        // not. blockEnd counts from 1, which also makes it the index where the next block begins.
        if (std::fabs(d[i] * d[i + 1]) * kPrecision * kPrecision + kSafeMinimum > e2[i]) {
            e2[i] = 0;
            found->blockEnd[blocks++] = i + 1;
        }
        largest = std::max(largest, e2[i]);
    }
    found->blockEnd[blocks++] = n;
    if (!AllFinite(d, n) || !AllFinite(e2, n))
        return false;
    // Scaled by the largest squared element, and at least the smallest normal float; the same
    // value serves the whole matrix and each block.
    const float minPivot = largest * kSafeMinimum;

    // The bracket comes from the whole matrix, since first and last are ranks over all blocks; the
    // blocks are then searched for whatever falls inside it.
    const Interval range = Bisection(n, d, e, e2, minPivot, abstol).Bracket(first, last);
    int below = 0;
    for (int block = 0; block < blocks; block++) {
        const int begin = block > 0 ? found->blockEnd[block - 1] : 0;
        Bisection part(found->blockEnd[block] - begin, d + begin, e + begin, e2 + begin, minPivot,
                       abstol);
        below += part.Collect(range, block + 1, found);
    }
    ExtrasDiscard(below, first, last, found);
    return found->count == last - first + 1;
}

// Works column by column as C - tau v (v' C). v[0] is read like the rest, so callers must have set
// it to 1.
void slarf_L(int m, int n, const float* v, float tau, float* c, int ldc) {
    for (int j = 0; j < n; j++) {
        float* column = c + j * ldc;
        const float projection = tau * Dot(m, v, column);
        for (int i = 0; i < m; i++)
            column[i] -= projection * v[i];
    }
}

void sorm2r_LN(int m, int n, int k, float* a, int lda, const float* tau, float* c, int ldc) {
    // The product H(1) ... H(k) C applies its rightmost factor first, hence the backward loop.
    // Reflector i leaves the rows above i alone.
    for (int i = k - 1; i >= 0; i--) {
        float* v = &a[i + i * lda];
        const float kept = v[0];
        v[0] = 1;
        slarf_L(m - i, n, v, tau[i], c + i, ldc);
        v[0] = kept;
    }
}

int ssyevx_VIL(int n, float* a, int first, int last, float abstol, float* values, float* vectors) {
    float d[kMax];
    float e[kMax]{};
    float tau[kMax];
    ssytrd(n, a, d, e, tau);

    sTridiagonalEigenvalues found;
    if (!sstebz_IB(n, d, e, first, last, abstol, &found))
        return 1;
    // These stay grouped by block and ascend within each, so they need not ascend overall when the
    // matrix has split. The vectors follow the same order.
    std::copy_n(found.value, found.count, values);

    float work[5 * kMax];
    int iwork[kMax];
    int failed[kMax];
    int info = 0;
    sstein_(&n, d, e, &found.count, found.value, found.block, found.blockEnd, vectors, &n, work,
            iwork, failed, &info);
    // The reduction never touches the first row, so Q acts on rows 2 to n alone. That is why the
    // matrix and the vectors are both entered one element down, with n - 1 rows and reflectors.
    sorm2r_LN(n - 1, found.count, n - 1, a + 1, n, tau, vectors + 1, n);
    return info;
}
