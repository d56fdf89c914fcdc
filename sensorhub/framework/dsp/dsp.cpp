// The vector kernels. Written as plain loops in the shape of the vector unit's steps: four lanes
// of partial sums for the reductions, tables for the FFT twiddles.

#include "sensorhub/framework/dsp/dsp.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "kit/devices/platform.h"

namespace {

struct Complex {
    float re, im;
};

Complex operator+(Complex a, Complex b) {
    return {a.re + b.re, a.im + b.im};
}
Complex operator-(Complex a, Complex b) {
    return {a.re - b.re, a.im - b.im};
}
Complex operator*(Complex a, Complex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
Complex conj(Complex a) {
    return {a.re, -a.im};
}

constexpr uint32_t reverse(uint32_t k, uint32_t bits) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < bits; ++i)
        r |= ((k >> i) & 1) << (bits - 1 - i);
    return r;
}

// The tables of one size: stage twiddles exp(+iπ·bitrev(k)/half) and real-split twiddles
// exp(+2πi(k + 1)/points).
template <uint32_t Points>
struct Tables {
    static constexpr uint32_t kComplex = Points / 2;
    static constexpr uint32_t kBits = std::countr_zero(kComplex) - 1;
    std::array<Complex, kComplex / 2> stage;
    std::array<Complex, kComplex / 2> split;
    Tables() {
        for (uint32_t k = 0; k < kComplex / 2; ++k) {
            const double a = M_PI * reverse(k, kBits) / (kComplex / 2);
            stage[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
            const double b = 2 * M_PI * (k + 1) / Points;
            split[k] = {static_cast<float>(std::cos(b)), static_cast<float>(std::sin(b))};
        }
    }
};

template <uint32_t Points>
const Tables<Points>& tables() {
    static const Tables<Points> t;
    return t;
}

template <uint32_t Points>
void fft_real(const float* in, float* out) {
    constexpr uint32_t n = Points / 2;  // Complex points.
    const Tables<Points>& t = tables<Points>();
    Complex z[n];
    std::memcpy(z, in, sizeof z);
    // First stage: no twiddles.
    for (uint32_t k = 0; k < n / 2; ++k) {
        const Complex a = z[k], c = z[k + n / 2];
        z[k] = a + c;
        z[k + n / 2] = a - c;
    }
    // Stages of half-size h, block b using the b-th stage twiddle.
    for (uint32_t h = n / 4; h >= 1; h /= 2) {
        for (uint32_t b = 0; b < n / (2 * h); ++b) {
            const Complex w = conj(t.stage[b]);
            for (uint32_t j = 0; j < h; ++j) {
                Complex& a = z[2 * h * b + j];
                Complex& c = z[2 * h * b + j + h];
                const Complex wc = w * c;
                const Complex top = a + wc;
                c = a - wc;
                a = top;
            }
        }
    }
    // Bit reversal.
    constexpr uint32_t bits = std::countr_zero(n);
    Complex Z[n];
    for (uint32_t k = 0; k < n; ++k)
        Z[reverse(k, bits)] = z[k];
    Complex X[n];
    X[0] = {2 * (Z[0].re + Z[0].im), 2 * (Z[0].re - Z[0].im)};
    const Complex i{0, 1};
    for (uint32_t k = 1; k <= n / 2; ++k) {
        const uint32_t m = n - k;
        const Complex cs = t.split[k - 1];
        const Complex w{cs.re, -cs.im};
        const Complex a = Z[k] + conj(Z[m]);
        const Complex b = Z[k] - conj(Z[m]);
        X[k] = a - i * w * b;
        if (m != k) {
            const Complex a2 = Z[m] + conj(Z[k]);
            const Complex b2 = Z[m] - conj(Z[k]);
            const Complex w2{-cs.re, -cs.im};
            X[m] = a2 - i * w2 * b2;
        }
    }
    std::memcpy(out, X, sizeof X);
}

bool unit_or_equal(int32_t a, int32_t b) {
    return a == b && (a == 1 || a == -1);
}

}  // namespace

void dsp_sgemv(int32_t order, int32_t transpose, int32_t m, int32_t n, float alpha, const float* a,
               int32_t lda, const float* x, int32_t incx, float beta, float* y, int32_t incy) {
    const bool argumentError =
        transpose < kDspNoTranspose || transpose > kDspConjugateTranspose || m < 0 || n < 0 ||
        incx == 0 || incy == 0 || (order != kDspRowMajor && order != kDspColumnMajor) ||
        (order == kDspRowMajor && lda < n) || (order == kDspColumnMajor && lda < m) || lda < 1;
    if (argumentError || order != kDspRowMajor || transpose != kDspNoTranspose || alpha != 1.0f ||
        beta != 1.0f || incx != 1 || incy != 1)
        PLX_abort("dsp_sgemv: unsupported arguments");
    int32_t i = 0;
    // Four rows at a time, sixteen columns per step.
    for (; i + 4 <= m; i += 4) {
        float acc[4][4] = {};
        int32_t j = 0;
        for (; j + 16 <= n; j += 16)
            for (int r = 0; r < 4; ++r)
                for (int q = 0; q < 16; ++q)
                    acc[r][q % 4] += a[(i + r) * lda + j + q] * x[j + q];
        for (int r = 0; r < 4; ++r) {
            float s = (acc[r][0] + acc[r][1]) + (acc[r][2] + acc[r][3]);
            for (int32_t k = j; k < n; ++k)
                s += a[(i + r) * lda + k] * x[k];
            y[i + r] += s;
        }
    }
    for (; i < m; ++i) {
        float s = 0;
        for (int32_t k = 0; k < n; ++k)
            s += a[i * lda + k] * x[k];
        y[i] += s;
    }
}

void dsp_fft_real_256(const float* in, float* out) {
    fft_real<256>(in, out);
}

void dsp_fft_real_512(const float* in, float* out) {
    fft_real<512>(in, out);
}

void dsp_complex_magnitude_squared(const float* a, int32_t, float* c, int32_t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        c[i] = a[2 * i] * a[2 * i] + a[2 * i + 1] * a[2 * i + 1];
}

void dsp_dot_product(const float* a, int32_t sa, const float* b, int32_t sb, float* result,
                     uint32_t n) {
    float lanes[4] = {};
    uint32_t i = 0;
    if (n >= 4 && sa == 1 && sb == 1)
        for (; i + 4 <= n; i += 4)
            for (int l = 0; l < 4; ++l)
                lanes[l] = std::fma(a[i + l], b[i + l], lanes[l]);
    float s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i)
        s = std::fma(a[static_cast<int64_t>(i) * sa], b[static_cast<int64_t>(i) * sb], s);
    *result = s;
}

void dsp_vector_multiply(const float* a, int32_t sa, const float* b, int32_t sb, float* c,
                         int32_t sc, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        c[static_cast<int64_t>(i) * sc] =
            a[static_cast<int64_t>(i) * sa] * b[static_cast<int64_t>(i) * sb];
}

void dsp_vector_negate(const float* a, int32_t sa, float* c, int32_t sc, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        c[static_cast<int64_t>(i) * sc] = -a[static_cast<int64_t>(i) * sa];
}

void dsp_vector_scale_add(const float* a, int32_t sa, const float* b, const float* c, float* d,
                          int32_t sd, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        d[static_cast<int64_t>(i) * sd] = a[static_cast<int64_t>(i) * sa] * *b + *c;
}

void dsp_vector_scaled_sum(const float* a, int32_t sa, const float* b, const float* c, int32_t sc,
                           const float* d, float* e, int32_t se, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        e[static_cast<int64_t>(i) * se] =
            a[static_cast<int64_t>(i) * sa] * *b + c[static_cast<int64_t>(i) * sc] * *d;
}

void dsp_vector_sum(const float* a, int32_t sa, float* result, uint32_t n) {
    float lanes[4] = {};
    uint32_t i = 0;
    if (n >= 4 && unit_or_equal(sa, 1))
        for (; i + 4 <= n; i += 4)
            for (int l = 0; l < 4; ++l)
                lanes[l] += a[i + l];
    float s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i)
        s += a[static_cast<int64_t>(i) * sa];
    *result = s;
}

void dsp_vector_mean(const float* a, int32_t sa, float* result, uint32_t n) {
    float sum = 0;
    dsp_vector_sum(a, sa, &sum, n);
    *result = sum / static_cast<float>(n);
}

void dsp_vector_reciprocal(float* y, const float* x, const int32_t* n) {
    for (int32_t i = 0; i < *n; ++i) {
        // An estimate to a few bits, then two Newton-Raphson steps.
        uint32_t bits = std::bit_cast<uint32_t>(x[i]);
        float r = std::bit_cast<float>(0x7EF311C3u - bits);
        if (!std::isfinite(r) || x[i] == 0 || std::isinf(x[i]))
            r = 1.0f / x[i];
        else {
            r = r * (2.0f - x[i] * r);
            r = r * (2.0f - x[i] * r);
            r = r * (2.0f - x[i] * r);
        }
        y[i] = r;
    }
}

void dsp_vector_sqrt(float* y, const float* x, const int32_t* n) {
    for (int32_t i = 0; i < *n; ++i)
        y[i] = std::sqrt(x[i]);
}

void dsp_vector_exp(float* y, const float* x, const int32_t* count) {
    for (int32_t i = 0; i < *count; ++i) {
        float v = x[i];
        // A NaN passes every clamp and has no nearest integer: it is its own result.
        if (std::isnan(v)) {
            y[i] = v;
            continue;
        }
        v = v < -103.2789306640625f  ? -103.2789306640625f
            : v > 88.72283935546875f ? 88.72283935546875f
                                     : v;
        const float n = std::nearbyint(v * 1.44269502f);
        const float r = v - n * 0.693359375f - n * (-2.12194442e-4f);
        const float p =
            1 + r +
            r * r *
                (0.5f + r * (0.16666666f +
                             r * (0.041665796f +
                                  r * (0.0083334520f + r * (0.0013981999f + r * 0.00019875691f)))));
        const int e = static_cast<int>(n);
        y[i] = v < 0 ? std::ldexp(std::ldexp(p, e + 33), -33) : std::ldexp(std::ldexp(p, e - 1), 1);
    }
}

void dsp_vector_log(float* y, const float* x, const int32_t* count) {
    static constexpr float kR[8] = {1,           0.88716561f, 0.80012059f, 0.72905803f,
                                    0.66591048f, 0.61473411f, 0.57184947f, 0.53161401f};
    static constexpr float kL[8] = {0,           0.11972361f, 0.22299282f, 0.31600195f,
                                    0.40660003f, 0.48656544f, 0.55887949f, 0.63183761f};
    for (int32_t i = 0; i < *count; ++i) {
        const float v = x[i];
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        if (std::isinf(v) && v > 0) {
            y[i] = v;
            continue;
        }
        if (((bits >> 23) & 0xFF) == 0) {
            y[i] = -INFINITY;
            continue;
        }
        if (v < 0) {
            y[i] = NAN;
            continue;
        }
        int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
        const float m = std::bit_cast<float>((bits & 0x7FFFFF) | 0x3F800000u);
        const int k = static_cast<int>(std::nearbyint(8 * m));
        float factor, minusLog;
        if (k == 16) {
            e += 1;
            factor = 0.5f;
            minusLog = 0;
        } else {
            factor = kR[k & 7];
            minusLog = kL[k & 7];
        }
        const float t = m * factor - 1;
        const float t2 = t * t;
        y[i] = e * 0.693147182f + minusLog + t - 0.49999934f * t2 + 0.33333755f * t2 * t -
               0.25073919f * t2 * t2 + 0.198771f * t2 * t2 * t + e * (-1.9046542e-9f);
    }
}
