/*
 * Turns sampled focus scores into smoothed curves, percentiles, quality figures and predicted peak
 * positions, and measures how far gravity vectors spread. Integer and double entry points share
 * templates, so a change to a template reaches both kinds. The peak predictors first find the best
 * sample and its neighbours by position, then fit a parabola to the scores or to their logarithms.
 * Nothing is kept between calls; the smoothing and flip functions overwrite the caller's array.
 */
#include "camera/focus/engine/focus_curves.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "camera/records/focus_engine_records.h"

namespace {

// Rounds half away from zero.
float RoundHalfAway(float v) {
    return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f);
}

// Replaces each score by its mean with the unsmoothed score before it, taking 0 before the first:
// 4, 8, 6 becomes 2, 6, 7. The copy in previous is needed because the array is overwritten on the
// way.
template <typename T>
void Smooth(T* curve, int16_t n) {
    if (n <= 0)
        return;
    if constexpr (std::is_integral_v<T>) {
        // In whole numbers: the halves of two scores near the top of the range stay in it.
        T previous = 0;
        for (int i = 0; i < n; i++) {
            const T x = curve[i];
            // Halving two odd numbers loses a half from each, and the last term gives that 1 back:
            // 5 and 7 give 2 + 3 + 1 = 6. With one odd number the mean is rounded down.
            curve[i] = i == 0 ? x / 2 : x / 2 + previous / 2 + (x & previous & 1);
            previous = x;
        }
    } else {
        double previous = 0;
        for (int i = 0; i < n; i++) {
            const double x = static_cast<double>(curve[i]);
            const double out = i == 0 ? x / 2 : x / 2 + previous / 2;
            previous = x;
            curve[i] = static_cast<T>(out);
        }
    }
}

// Value p[i] and rank q[i] of the padded arrays: p[0] = v[0], p[i] = v[i - 1], p[n + 1] =
// v[n - 1]; q[0] = 100, q[i] = (n - i + 0.5) x 100 / n, q[n + 1] = 0. Only 0 .. n - 1 are searched.
template <typename V, typename R, typename Out>
Out Percentile(const V* v, uint64_t n, uint16_t percentile) {
    // The ranks fall as the index rises, so the values must come sorted from highest to lowest;
    // nothing here sorts them. Empty input gives -1.
    if (n == 0)
        return -1;
    if (n == 1)
        return static_cast<Out>(v[0]);
    const R p = static_cast<R>(percentile);
    if (n == 2)
        return p <= 50
                   ? static_cast<Out>((static_cast<double>(v[0]) + static_cast<double>(v[1])) / 2)
                   : static_cast<Out>(v[0]);
    auto value = [&](uint64_t i) { return static_cast<R>(v[i == 0 ? 0 : i - 1]); };
    auto rank = [&](uint64_t i) {
        return i == 0 ? R(100) : (static_cast<R>(n - i) + R(0.5)) * R(100) / static_cast<R>(n);
    };
    // d becomes the first index whose rank is at or below p, and c the last one before the ranks
    // drop below p. They coincide when p hits a rank exactly: for five values and p = 50, both are
    // 3, which is the middle value v[2].
    int64_t d = -1;
    int64_t firstBelow = -1;
    for (uint64_t i = 0; i < n; i++) {
        if (d < 0 && rank(i) <= p)
            d = static_cast<int64_t>(i);
        if (firstBelow < 0 && rank(i) < p)
            firstBelow = static_cast<int64_t>(i);
    }
    const int64_t c = firstBelow < 0 ? -1 : firstBelow - 1;
    // Reached when p lies under the last searched rank: with four values that rank is 37.5, so a
    // percentile of 10 gives -1.
    if (d < 0 && c < 0)
        return -1;
    if (d == c || (d < 0 && c >= 0))
        return static_cast<Out>(value(static_cast<uint64_t>(c)));
    if (c < 0)
        return static_cast<Out>(value(static_cast<uint64_t>(d)));
    const R pd = value(static_cast<uint64_t>(d));
    const R pc = value(static_cast<uint64_t>(c));
    const R qd = rank(static_cast<uint64_t>(d));
    const R qc = rank(static_cast<uint64_t>(c));
    // Linear between the two ranks around p. For 40, 30, 20, 10 and p = 50, d = 3 (value 20, rank
    // 37.5) and c = 2 (value 30, rank 62.5), giving 20 + 12.5 x 10 / 25 = 25.
    return static_cast<Out>(pd + (p - qd) * (pc - pd) / (qc - qd));
}

// Multiplies the percentage drops from the peak to the lowest score on either side. 50, 100, 75
// gives 50 x 25 = 1250; scores that are not negative can reach 10000 at most.
template <typename T>
double Quality(const T* curve, int16_t n) {
    if (n <= 1)
        return 0;
    int k = 0;
    for (int i = 1; i < n; i++)
        if (curve[i] > curve[k])
            k = i;
    const double m = static_cast<double>(curve[k]);
    // A peak at either end has no slope on one side to judge, and a zero peak would be a divisor
    // below.
    if (m == 0 || k == 0 || k == n - 1)
        return 0;
    double a = m, b = m;
    for (int i = 0; i <= k; i++)
        a = std::fmin(a, static_cast<double>(curve[i]));
    for (int i = k; i < n; i++)
        b = std::fmin(b, static_cast<double>(curve[i]));
    return ((m - a) * 100 / m) * ((m - b) * 100 / m);
}

// The peak index m (equal scores: the higher position wins) and its nearest neighbours L and R
// by position. Both start at index 0, which stays unless a better one is found.
template <typename T>
void PeakAndNeighbours(const T* curve, const uint16_t* pos, int n, int* m, int* l, int* r) {
    *m = 0;
    for (int i = 1; i < n; i++)
        if (curve[i] > curve[*m] || (curve[i] == curve[*m] && pos[i] > pos[*m]))
            *m = i;
    // The positions need not be sorted. An l whose position is not below p, or an r whose position
    // is not above it, tells the caller that this side has no neighbour. With positions 30, 10, 20
    // and the peak at 20, l = 1 and r = 0.
    const uint16_t p = pos[*m];
    *l = 0;
    *r = 0;
    for (int i = 1; i < n; i++) {
        if (pos[i] < p && (pos[*l] >= p || pos[i] > pos[*l]))
            *l = i;
        if (pos[i] > p && (pos[*r] <= p || pos[i] < pos[*r]))
            *r = i;
    }
}

// Integer division truncates toward zero, so an odd negative value needs one less: -3 gives -2,
// not -1.
int64_t FloorDiv2(__int128 v) {
    __int128 q = v / 2;
    if (v < 0 && v % 2 != 0)
        q -= 1;
    return static_cast<int64_t>(q);
}

struct sGaussFit {
    bool ok;
    double mu;
    double sigma;
};

// Steps 1 to 5 of the Gaussian fit: a parabola through the logarithms of three points.
template <typename T>
sGaussFit GaussFit(const T* curve, const uint16_t* pos, int n) {
    if (n <= 0)
        return {false, 0, 0};
    int m, l, r;
    PeakAndNeighbours(curve, pos, n, &m, &l, &r);
    const double p = pos[m];
    double x0 = pos[l], x1 = p, x2 = pos[r];
    double y0 = static_cast<double>(curve[l]), y1 = static_cast<double>(curve[m]),
           y2 = static_cast<double>(curve[r]);
    // A peak at the edge of the positions gets a mirror image of its one neighbour, which puts the
    // centre on the peak itself. With a single position the points coincide, den is 0 and the fit
    // is refused below.
    if (pos[r] <= pos[m]) {
        x2 = p + std::fabs(p - x0);
        y2 = y0;
    } else if (pos[l] >= pos[m]) {
        x0 = p - std::fabs(x2 - p);
        y0 = y2;
    }
    const double l0 = std::log(static_cast<float>(y0));
    const double l1 = std::log(static_cast<float>(y1));
    const double l2 = std::log(static_cast<float>(y2));
    const double den = (x1 - x0) * (x0 - x2) * (x1 - x2);
    const double a = (l0 * (x2 - x1) + l1 * (x0 - x2) + l2 * (x1 - x0)) / den;
    const double b =
        (l0 * (x2 * x2 - x1 * x1) + l1 * (x0 * x0 - x2 * x2) + l2 * (x1 * x1 - x0 * x0)) / -den;
    // A Gaussian needs a parabola that opens downward. This also refuses scores of zero, whose
    // logarithm is not finite.
    if (!(a < 0) || !std::isfinite(a) || !std::isfinite(b))
        return {false, 0, 0};
    const float sigma = std::sqrt(static_cast<float>(-1.0 / (2 * a)));
    // For a x^2 + b x + c, sigma^2 = -1 / (2a) and the centre is sigma^2 x b. Logarithms 0, 2, 1
    // at positions 10, 20, 30 give a = -0.015 and b = 0.65, so sigma^2 = 33.3 and mu = 21.7.
    const double mu = static_cast<double>(sigma) * sigma * b;
    if (!std::isfinite(mu))
        return {false, 0, 0};
    return {true, mu, sigma};
}

}  // namespace

void focusCurveSmooth(uint64_t* curve, int16_t n) {
    Smooth(curve, n);
}
void focusCurveSmoothDBL(double* curve, int16_t n) {
    Smooth(curve, n);
}

// Turns the lowest value into the highest, so that a minimum can be searched for as a peak, and
// shifts the result to start at 0: 5, 2, 4 becomes 0, 3, 1.
void blurCurveFlipDBL(double* curve, int16_t n) {
    if (n < 1)
        return;
    double minimum = -curve[0];
    for (int i = 0; i < n; i++) {
        curve[i] = -curve[i];
        minimum = std::fmin(minimum, curve[i]);
    }
    for (int i = 0; i < n; i++)
        curve[i] -= minimum;
}

float computePercentile(const uint64_t* values, uint64_t n, uint16_t percentile) {
    return Percentile<uint64_t, float, float>(values, n, percentile);
}

double computePercentileDBL(const double* values, uint64_t n, uint16_t percentile) {
    return Percentile<double, double, double>(values, n, percentile);
}

void diff1d(const uint8_t* values, uint32_t n, float* out) {
    if (n == 0)
        return;
    out[0] = static_cast<float>(values[1]) - values[0];
    // Central differences inside, one-sided ones at both ends: 1, 4, 9 gives 3, 4, 5.
    for (uint32_t i = 1; i + 1 < n; i++)
        out[i] = (static_cast<float>(values[i + 1]) - values[i - 1]) * 0.5f;
    if (n > 1)
        out[n - 1] = static_cast<float>(values[n - 1]) - values[n - 2];
}

uint64_t focusCurveQualityCheck(const uint64_t* curve, int16_t n) {
    return static_cast<uint64_t>(RoundHalfAway(static_cast<float>(Quality(curve, n))));
}

double focusCurveQualityCheckDBL(const double* curve, int16_t n) {
    return Quality(curve, n);
}

uint16_t PeakPredict(const uint64_t* curve, const uint16_t* positions, int n) {
    if (n <= 0)
        return 0;
    int m, l, r;
    PeakAndNeighbours(curve, positions, n, &m, &l, &r);
    const int64_t p = positions[m];
    // Without a neighbour on both sides there is no parabola, and the best sampled position is
    // returned.
    if (positions[r] <= p || positions[l] >= p)
        return static_cast<uint16_t>(p);
    const int64_t xl = positions[l], xr = positions[r];
    // Scores reach 2^64: the products are formed wide so that they cannot wrap.
    const __int128 yl = curve[l], ym = curve[m], yr = curve[r];
    const __int128 num = static_cast<__int128>(p - xl) * (ym - yr) * (xr - xl);
    // Above 0 here: equal scores go to the higher position, so ym is strictly greater than yr.
    const __int128 den = static_cast<__int128>(p - xl) * (ym - yr) + (xr - p) * (ym - yl);
    const __int128 q = den == 0 ? 0 : num / den;
    // The vertex of the parabola in whole numbers, with the 1 added for rounding. Positions 10,
    // 20, 30 with scores 60, 100, 80 give q = 4000 / 600 = 6, then 20 + floor(5 / 2) = 22.
    return static_cast<uint16_t>(p + FloorDiv2(xr - p - q + 1));
}

int PeakPredictGauss(const uint64_t* curve, const uint16_t* positions, int n) {
    const sGaussFit fit = GaussFit(curve, positions, n);
    if (!fit.ok)
        return 0;
    const float mu = RoundHalfAway(static_cast<float>(fit.mu));
    // Saturates before the cast, which is undefined for a float outside the int range. The negated
    // comparison matters at the top, where the int maximum becomes 2^31 as a float.
    if (!(mu > static_cast<float>(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (!(mu < static_cast<float>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int>(mu);
}

int PeakPredictGaussDBL(const double* curve, const uint16_t* positions, int n, double* quality,
                        double* error) {
    const sGaussFit fit = GaussFit(curve, positions, n);
    if (!fit.ok) {
        *error = std::numeric_limits<double>::quiet_NaN();
        *quality = std::numeric_limits<double>::quiet_NaN();
        // 0 can also be a genuine peak; the NaN outputs tell a failed fit apart.
        return 0;
    }
    int m, l, r;
    PeakAndNeighbours(curve, positions, n, &m, &l, &r);
    double sum = 0;
    for (int i = 0; i < n; i++) {
        const float z = (static_cast<float>(positions[i]) - static_cast<float>(fit.mu)) /
                        static_cast<float>(fit.sigma);
        const float model = std::exp(-0.5f * z * z);
        // Scores are scaled to a peak of 1, the height of the model. A fit that succeeded implies
        // curve[m] > 0.
        const double residual = curve[i] / curve[m] - model;
        sum += residual * residual;
    }
    *error = sum / n;
    *quality = 20 * std::log10(1 / std::sqrt(static_cast<float>(*error)));
    // The position is held to 0..255, whereas error and quality come from the unclamped centre. A
    // mean squared error of 0.01 is a quality of 20.
    const double clamped = fit.mu < 0 ? 0 : (fit.mu > 255 ? 255 : fit.mu);
    return static_cast<int>(std::lround(clamped));
}

float GetMaxGravityAngle(const float* gx, const float* gy, const float* gz, uint32_t count) {
    if (count > kFocusGravityEntries)
        count = kFocusGravityEntries;
    // The widest angle has the smallest cosine, so the minimum over all pairs is kept. Starting at
    // 1 gives an angle of 0 when fewer than two vectors have a length; zero vectors are skipped
    // because they have no direction.
    float c = 1;
    for (uint32_t i = 0; i < count; i++) {
        const float li = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i] + gz[i] * gz[i]);
        if (!(li > 0))
            continue;
        for (uint32_t j = i + 1; j < count; j++) {
            const float lj = std::sqrt(gx[j] * gx[j] + gy[j] * gy[j] + gz[j] * gz[j]);
            if (!(lj > 0))
                continue;
            const float inv = 1 / li;
            const float cosine =
                (gx[i] * inv * gx[j] + gy[i] * inv * gy[j] + gz[i] * inv * gz[j]) / lj;
            c = std::fmin(c, cosine);
        }
    }
    // Rounding can carry the cosine of opposite vectors past -1.
    return std::acos(std::fmax(c, -1.0f));
}
