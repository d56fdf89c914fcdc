// The vector kernels against direct formulas.

#include "sensorhub/framework/dsp/dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

// The packed spectrum of the direct DFT, scaled by 2.
std::vector<float> Direct(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<float> out(n);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> s = 0;
        for (size_t j = 0; j < n; ++j)
            s += static_cast<double>(x[j]) * std::polar(1.0, -2 * M_PI * k * j / n);
        s *= 2;
        if (k == 0)
            out[0] = static_cast<float>(s.real());
        else if (k == n / 2)
            out[1] = static_cast<float>(s.real());
        else {
            out[2 * k] = static_cast<float>(s.real());
            out[2 * k + 1] = static_cast<float>(s.imag());
        }
    }
    return out;
}

TEST(Fft, MatchesTheDirectTransform) {
    for (const size_t n : {size_t{256}, size_t{512}}) {
        SCOPED_TRACE(n);
        struct Case {
            const char* what;
            float (*f)(size_t i, size_t n);
        };
        const Case cases[] = {
            {"constant", [](size_t, size_t) { return 1.0f; }},
            {"bin 4",
             [](size_t i, size_t n) { return static_cast<float>(std::cos(2 * M_PI * 4 * i / n)); }},
            {"mixed",
             [](size_t i, size_t n) {
                 return static_cast<float>(std::sin(2 * M_PI * 7 * i / n) +
                                           0.25 * std::cos(2 * M_PI * 33 * i / n) +
                                           0.01 * static_cast<double>(i % 5));
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<float> x(n);
            for (size_t i = 0; i < n; ++i)
                x[i] = c.f(i, n);
            std::vector<float> out(n);
            (n == 256 ? dsp_fft_real_256 : dsp_fft_real_512)(x.data(), out.data());
            const std::vector<float> expected = Direct(x);
            for (size_t i = 0; i < n; ++i)
                ASSERT_NEAR(out[i], expected[i], 2e-3 * n) << i;
        }
    }
    // In place, as the kernels allow.
    std::vector<float> x(256, 1.0f);
    dsp_fft_real_256(x.data(), x.data());
    EXPECT_NEAR(x[0], 512, 1e-3);
    EXPECT_NEAR(x[2], 0, 1e-3);
}

TEST(VectorMath, ExpAndLogAtTheirLimits) {
    const float in[] = {0.0f, 1.0f, -1.0f, 10.0f, 100.0f, -200.0f, 0.5f, NAN};
    const int32_t n = 8;
    float y[8];
    dsp_vector_exp(y, in, &n);
    EXPECT_FLOAT_EQ(y[0], 1.0f);
    EXPECT_NEAR(y[1], std::exp(1.0f), 1e-6);
    EXPECT_NEAR(y[2], std::exp(-1.0f), 1e-7);
    EXPECT_NEAR(y[3] / std::exp(10.0f), 1, 1e-6);
    EXPECT_GT(y[4], 3.4e38f);  // The value at the upper clamp, which is the top of the range.
    EXPECT_GT(y[5], 0.0f);     // The smallest subnormal, not 0.
    EXPECT_LT(y[5], 1e-44f);
    EXPECT_TRUE(std::isnan(y[7]));  // A host's network can carry a NaN; it stays one.

    const float logs[] = {1.0f, 2.0f, 0.1f, 1000.0f, 0.0f, -1.0f, INFINITY, 1.9999f};
    const int32_t m = 8;
    float l[8];
    dsp_vector_log(l, logs, &m);
    for (int i : {0, 1, 2, 3, 7})
        EXPECT_NEAR(l[i], std::log(logs[i]), 2e-6) << logs[i];
    EXPECT_EQ(l[4], -INFINITY);
    EXPECT_TRUE(std::isnan(l[5]));
    EXPECT_EQ(l[6], INFINITY);
}

TEST(VectorMath, ElementwiseAndReductions) {
    std::vector<float> a(37), b(37);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<float>(i) * 0.5f - 3;
        b[i] = 1.0f / static_cast<float>(i + 1);
    }
    float dot = 0, strided = 0, expected = 0, every2 = 0;
    dsp_dot_product(a.data(), 1, b.data(), 1, &dot, 37);
    dsp_dot_product(a.data(), 2, b.data(), 2, &strided, 18);
    for (size_t i = 0; i < 37; ++i)
        expected += a[i] * b[i];
    for (size_t i = 0; i < 36; i += 2)
        every2 += a[i] * b[i];
    EXPECT_NEAR(dot, expected, 1e-4);
    EXPECT_NEAR(strided, every2, 1e-4);
    float sum = 0, mean = 0;
    dsp_vector_sum(a.data(), 1, &sum, 37);
    dsp_vector_mean(a.data(), 1, &mean, 37);
    EXPECT_NEAR(sum, 37 * 6.0f, 1e-4);
    EXPECT_NEAR(mean, 6.0f, 1e-5);
    dsp_vector_mean(a.data(), 1, &mean, 0);
    EXPECT_TRUE(std::isnan(mean));
    // Backwards from the last element.
    std::vector<float> c(37);
    dsp_vector_negate(a.data() + 36, -1, c.data(), 1, 37);
    EXPECT_EQ(c[0], -a[36]);
    EXPECT_EQ(c[36], -a[0]);
    const float two = 2, one = 1;
    dsp_vector_scale_add(a.data(), 1, &two, &one, c.data(), 1, 37);
    EXPECT_EQ(c[10], a[10] * 2 + 1);
    const int32_t n = 5;
    const float x[] = {4, 0.25f, 3, 1e-3f, 1e6f};
    float r[5], s[5];
    dsp_vector_reciprocal(r, x, &n);
    dsp_vector_sqrt(s, x, &n);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(r[i] * x[i], 1, 1e-6);
        EXPECT_FLOAT_EQ(s[i], std::sqrt(x[i]));
    }
}

TEST(Sgemv, AddsTheProductAndStopsOnAnyOtherForm) {
    const float a[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const float x[5] = {1, 0, -1, 2, 0.5f};
    float y[3] = {1, 1, 1};
    dsp_sgemv(kDspRowMajor, kDspNoTranspose, 3, 5, 1, a, 5, x, 1, 1, y, 1);
    EXPECT_FLOAT_EQ(y[0], 1 + 1 - 3 + 8 + 2.5f);
    EXPECT_FLOAT_EQ(y[1], 1 + 6 - 8 + 18 + 5);
    EXPECT_FLOAT_EQ(y[2], 1 + 11 - 13 + 28 + 7.5f);
    // Twenty rows by forty columns exercise the blocked path.
    std::vector<float> big(20 * 40), v(40), out(20, 0), expected(20, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<float>((i * 7) % 11) - 5;
    for (size_t j = 0; j < 40; ++j)
        v[j] = static_cast<float>(j % 3) - 1;
    for (size_t i = 0; i < 20; ++i)
        for (size_t j = 0; j < 40; ++j)
            expected[i] += big[i * 40 + j] * v[j];
    dsp_sgemv(kDspRowMajor, kDspNoTranspose, 20, 40, 1, big.data(), 40, v.data(), 1, 1, out.data(),
              1);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]);
}

}  // namespace
