#include "camera/lens/control/lens_calibration_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace lens_cal {
namespace {

constexpr int kPeakWindow = 64;
constexpr int32_t kHeightLimit = 256000;
constexpr int kResponse = 399;  // normalised samples of the step
constexpr double kGrid = 1000.0 / 4096;

struct Peak {
    double value, time;  // um, samples
};

// The vertex of the parabola through the samples k-1, k, k+1 (um).
bool Parabola(const int32_t* y, int k, Peak* peak) {
    if (k < 1)
        return false;
    const double y0 = y[k - 1] / 256.0, y1 = y[k] / 256.0, y2 = y[k + 1] / 256.0;
    const double a = (y0 + y2 - 2 * y1) / 2;
    const double c = (4 * y1 - y2 - 3 * y0) / 2;
    if (a == 0)
        return false;
    peak->value = (4 * y0 * a - c * c) / (4 * a);
    peak->time = k - c / (2 * a);
    return true;
}

}  // namespace

bool FrequencyFromPeaks(const int32_t* y, int32_t p0, int32_t p1, float* frequency) {
    int i1 = 0;
    int32_t best = std::max(p0, -kHeightLimit);
    for (int i = 1; i < kPeakWindow; i++)
        if (y[i] > best)
            best = y[i], i1 = i;
    int i2 = i1;
    best = kHeightLimit;
    for (int i = i1; i < kPeakWindow; i++)
        if (y[i] < best)
            best = y[i], i2 = i;
    int i3 = i2;
    best = -kHeightLimit;
    for (int i = i2; i < kPeakWindow; i++)
        if (y[i] > best)
            best = y[i], i3 = i;
    Peak first{}, second{};
    if (!Parabola(y, i1, &first) || !Parabola(y, i3, &second) || second.time <= first.time)
        return false;
    const double ratio = (second.value * 256 - p1) / (first.value * 256 - p1);
    if (!(ratio > 0) || !std::isfinite(ratio))
        return false;
    const double delta = std::log(ratio);
    const double zeta =
        std::sqrt(delta * delta / (delta * delta + 4 * std::numbers::pi * std::numbers::pi));
    const double f = 1 / (std::sqrt(1 - zeta * zeta) * (second.time - first.time) * 0.001);
    if (!std::isfinite(f))
        return false;
    *frequency = static_cast<float>(f);
    return true;
}

Resonance ResonanceFromSpectrum(const int32_t* y, int32_t p0, int32_t p1, float centre,
                                const SpectrumRule& rule) {
    Resonance out;
    const double rest = p0 / 256.0 + 100;
    const double s = (p1 / 256.0 + 100) / rest - 1;
    if (rest == 0 || s == 0 || !std::isfinite(s) || !std::isfinite(centre) ||
        std::fabs(centre) > 10000)
        return out;
    double r[kResponse];
    for (int i = 0; i < kResponse; i++)
        r[i] = 1 - (y[i + 1] / 256.0 + 100) / rest;
    for (int i = 0; i + 1 < kResponse; i++)
        r[i] = r[i + 1] - r[i];
    const int k0 = static_cast<int>(centre * 4096.0 / 1000);
    const int bins = 2 * rule.half + 1;
    double re[2 * 30 + 1] = {}, im[2 * 30 + 1] = {};
    int peak = 0;
    for (int j = 0; j < bins; j++) {
        const int q = k0 - rule.half + j;
        for (int i = 1; i < kResponse; i++) {
            const double phase = 2 * std::numbers::pi * q * i / 4096;
            re[j] += r[i - 1] * std::cos(phase);
            im[j] -= r[i - 1] * std::sin(phase);
        }
        if (std::fabs(im[j]) > std::fabs(im[peak]))
            peak = j;
    }
    // The zero crossing of the real part next to the largest imaginary part.
    int a = -1;
    if (re[peak] > 0) {
        for (int j = peak - 1; j >= 0 && a < 0; j--)
            if (re[j] < 0)
                a = j;
    } else if (rule.focusWalk) {
        if (peak >= 40) {
            a = peak;
        } else {
            for (int j = peak + 1; j <= 40; j++) {
                if (re[j] > 0 || j == 40) {
                    a = re[j] > 0 ? j - 1 : 40;
                    break;
                }
            }
        }
    } else if (peak < 40) {
        for (int j = peak + 1; j <= 40 && a < 0; j++)
            if (re[j] > 0)
                a = j - 1;
    }
    if (a < 0 || a + 1 >= bins)
        return out;
    const double step = re[a + 1] - re[a];
    const double lambda = step != 0 ? -re[a] / step : 0;
    const double magA = std::hypot(re[a], im[a]), magB = std::hypot(re[a + 1], im[a + 1]);
    out.found = true;
    out.frequency =
        static_cast<float>((k0 - rule.half + lambda * (a + 1) + (1 - lambda) * a) * kGrid);
    out.gain = static_cast<float>(((1 - lambda) * magA + lambda * magB) / std::fabs(s));
    return out;
}

int GelFit(const float* samples, int n, float p0, float p1, float nominalFrequency,
           float nominalGain, float out[4]) {
    for (int k = 0; k < 4; k++)
        out[k] = 0;
    // The second-order model, discretised exactly with a zero-order hold at T = 1 ms.
    const double zeta = 0.5 / nominalGain;
    const double w = 2 * std::numbers::pi * nominalFrequency;
    constexpr double T = 0.001;
    const double span = (p1 - p0) / 256.0;
    if (!(zeta > 0 && zeta < 1) || !(w > 0) || !std::isfinite(w) || span == 0 || n < 2 || n > 400)
        return 1;
    const double sigma = zeta * w, wd = w * std::sqrt(1 - zeta * zeta);
    const double ex = std::exp(-sigma * T), c = std::cos(wd * T), s = std::sin(wd * T);
    const double A[2][2] = {{ex * (c + sigma / wd * s), ex * s / wd},
                            {-ex * w * w / wd * s, ex * (c - sigma / wd * s)}};
    const double B[2] = {1 - A[0][0], -A[1][0]};
    double xs[2] = {}, xm[2] = {};
    double z[400], E[402] = {};
    for (int i = 0; i < n; i++) {
        const double u = i == 0 ? 0 : 1;
        const double m = (samples[i] / 256.0 - p0 / 256.0) / span;
        z[i] = xm[0];
        E[i + 2] = E[i + 1] + (xs[0] - m);
        const double s0 = A[0][0] * xs[0] + A[0][1] * xs[1] + B[0] * u;
        const double s1 = A[1][0] * xs[0] + A[1][1] * xs[1] + B[1] * u;
        xs[0] = s0, xs[1] = s1;
        const double m0 = A[0][0] * xm[0] + A[0][1] * xm[1] + B[0] * m;
        const double m1 = A[1][0] * xm[0] + A[1][1] * xm[1] + B[1] * m;
        xm[0] = m0, xm[1] = m1;
    }
    // Recursive least squares from the given start.
    double P[4][4] = {
        {-782.38717373725, 1557.406991565868, 1787.351548577735, 1554.778901775566},
        {4157.355251890671, -4642.883214258104, 2577.401305783334, -3288.133121884382},
        {2922.073295595544, 3491.293058687771, 24313.24681249162, 2060.460880196088},
        {4594.92426392903, 4339.932477575505, -1077.729804658318, -4681.671536225793},
    };
    double theta[4] = {};
    for (int i = 0; i + 1 < n; i++) {
        const double phi[4] = {i > 0 ? -z[i - 1] : 0.0, E[i + 2], E[i + 1], E[i]};
        double Pphi[4] = {}, phiP[4] = {};
        for (int r = 0; r < 4; r++)
            for (int k = 0; k < 4; k++) {
                Pphi[r] += P[r][k] * phi[k];
                phiP[r] += phi[k] * P[k][r];
            }
        double d = 0;
        for (int r = 0; r < 4; r++)
            d += phi[r] * Pphi[r];
        d = static_cast<float>(d) + 1.0;
        if (d == 0 || !std::isfinite(d))
            return 1;
        for (int r = 0; r < 4; r++)
            for (int k = 0; k < 4; k++)
                P[r][k] -= Pphi[r] * phiP[k] / d;
        double K[4] = {}, predicted = 0;
        for (int r = 0; r < 4; r++) {
            for (int k = 0; k < 4; k++)
                K[r] += P[r][k] * phi[k];
            predicted += theta[r] * phi[r];
        }
        const double error = z[i] - predicted;
        for (int r = 0; r < 4; r++)
            theta[r] += K[r] * error;
    }
    const double disc = theta[2] * theta[2] - 4 * theta[1] * theta[3];
    if (disc < 0 || theta[1] == 0 || !std::isfinite(disc))
        return 1;
    const double plus = (-theta[2] + std::sqrt(disc)) / (2 * theta[1]);
    const double minus = (-theta[2] - std::sqrt(disc)) / (2 * theta[1]);
    const double small = std::min(plus, minus), large = std::max(plus, minus);
    if (small == large)
        return 1;
    out[0] = static_cast<float>(small);
    out[1] = static_cast<float>(large);
    out[2] = static_cast<float>((theta[0] + small) / theta[1] / (small - large));
    out[3] = static_cast<float>((theta[0] + large) / theta[1] / (large - small));
    return std::fabs(plus) > 1 || std::fabs(minus) > 1 ? 1 : 0;
}

void GravityFit::Prime(float neutralUm, float gravityTermUm) {
    m00 = m01 = m10 = 1;
    m11 = 2;
    r0 = gravityTermUm / 2 + neutralUm;
    r1 = gravityTermUm + neutralUm;
    n = 2;
}

void GravityFit::Add(float x, float p) {
    const auto N = static_cast<float>(n);
    auto mean = [N](float m, float v) { return (m * N + v) / (N + 1); };
    m00 = mean(m00, 1);
    m01 = mean(m01, x);
    m10 = mean(m10, x);
    m11 = mean(m11, x * x);
    r0 = mean(r0, p);
    r1 = mean(r1, x * p);
    n++;
}

void GravityFit::Solve(float* a, float* b) const {
    float det = m00 * m11 - m01 * m10;
    if (!(std::fabs(det) >= 1e-5f))
        det = 1e-5f;
    *a = (m11 * r0 - m01 * r1) / det;
    *b = (m00 * r1 - m10 * r0) / det;
}

void EdgeFilter(const float* v, int n, float divisor, float* out) {
    static constexpr float kKernel[6] = {0.11873f,  0.11874f,  0.05936f,
                                         -0.05937f, -0.11873f, -0.11873f};
    constexpr int kShift = 3;
    for (int j = 0; j < n; j++) {
        const int i = j + kShift;
        float y = 0;
        for (int t = 0; t < 6; t++)
            if (i - t >= 0 && i - t < n)
                y += kKernel[t] * v[i - t];
        out[j] = y / divisor;
    }
}

int EdgeIndex(const float* out, int n) {
    constexpr int kFirst = 10;
    constexpr int kLead = 10;
    if (n < 14)
        return -1;
    float high = -2049, low = 2049;
    for (int j = kFirst; j < n - 3; j++)
        high = std::max(high, out[j]), low = std::min(low, out[j]);
    // A sweep that never changes its slope has no edge (a dead sensor reads flat).
    if (!(high > low))
        return -1;
    const float threshold = (high + low) * 0.25f;
    for (int j = kFirst; j < n - 3; j++) {
        const bool crossed = threshold < 0 ? out[j] >= threshold : out[j] <= threshold;
        if (crossed)
            return j + kLead < n ? j + kLead : -1;
    }
    return -1;
}

}  // namespace lens_cal
