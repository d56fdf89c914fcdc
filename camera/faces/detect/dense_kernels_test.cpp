/*
 * Checks the dense kernels against plain reference loops written in the tests. Each product test
 * draws repeatable pseudo-random inputs, packs the row-major weights with the matching pack
 * function, runs the kernel on the packed copy and recomputes each output from the unpacked
 * weights. Packing and kernel are therefore tested as a pair: a layout change in one without the
 * other fails here. The rounding test goes further and demands equal floats, while the dot product
 * and the sort are held to small results worked out by hand.
 */
#include "camera/faces/detect/dense_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A linear congruential step that wraps modulo 2^32, so one seed gives the same values on every
// run. The top 24 bits fit a float's significand exactly, and scaling puts them in [-1, 1): 0
// gives -1 and 8388608 gives 0.
std::vector<float> Seeded(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
    }
    return v;
}

// The packed products against a double-precision product of the row-major matrix, over the
// shapes that take each block and panel path (23 outputs: 16, 4, 3; 15 columns: 8, 4, 2, 1).
TEST(DenseKernels, MatrixVectorMatchesTheRowMajorProduct) {
    struct Case {
        int K, N;
    } cases[] = {{0, 8}, {7, 23}, {13, 8}, {250, 294}, {5, 3}, {9, 2}, {33, 1}, {3, 16}, {38, 21}};
    for (const Case& c : cases) {
        const auto W = Seeded(size_t(c.N) * c.K, 7);
        const auto x = Seeded(size_t(c.K), 11);
        // The outputs start at 99 so that a kernel which added to y, or skipped an output, would
        // show. With K = 0 the sum is empty and each 99 must become 0.
        std::vector<float> packed(W.size()), y(size_t(c.N), 99.0f);
        DenseSdotPack(c.K, c.N, W.data(), packed.data());
        blaslite_lstm_sdot_arm64(c.K, c.N, 1, packed.data(), x.data(), y.data());
        for (int o = 0; o < c.N; ++o) {
            double want = 0;
            for (int k = 0; k < c.K; ++k)
                want += double(W[size_t(o) * c.K + k]) * x[size_t(k)];
            EXPECT_NEAR(y[size_t(o)], want, 1e-5) << "K " << c.K << " N " << c.N << " output " << o;
        }
    }
}

TEST(DenseKernels, MatrixVectorBatchesAndRefusals) {
    // Two batches of 5 outputs over 4 inputs, each batch packed after the other.
    const auto W = Seeded(2 * 5 * 4, 3);
    // Each batch has its own four inputs as well as its own weights: batch 1 reads x[4..7] and the
    // weights from 5 * 4 = 20 on.
    const auto x = Seeded(8, 5);
    std::vector<float> packed(W.size()), y(10);
    DenseSdotPack(4, 5, W.data(), packed.data());
    DenseSdotPack(4, 5, W.data() + 20, packed.data() + 20);
    // N is the total over the batches, 10, not the 5 outputs of one batch.
    blaslite_lstm_sdot_arm64(4, 10, 2, packed.data(), x.data(), y.data());
    for (int b = 0; b < 2; ++b)
        for (int o = 0; o < 5; ++o) {
            double want = 0;
            for (int k = 0; k < 4; ++k)
                want += double(W[size_t(b * 20 + o * 4 + k)]) * x[size_t(b * 4 + k)];
            EXPECT_NEAR(y[size_t(b * 5 + o)], want, 1e-6);
        }
    // 10 outputs cannot be cut into 3 batches: y is left alone.
    std::vector<float> untouched(10, 42.0f);
    blaslite_lstm_sdot_arm64(4, 10, 3, packed.data(), x.data(), untouched.data());
    EXPECT_EQ(untouched, std::vector<float>(10, 42.0f));
}

TEST(DenseKernels, MatrixMatrixAccumulatesIntoC) {
    struct Case {
        int M, N, K;
    } cases[] = {{7, 15, 5}, {56, 250, 128}, {1, 1, 1}, {3, 9, 17}, {4, 8, 40}, {2, 18, 33}};
    for (const Case& c : cases) {
        const auto W = Seeded(size_t(c.K) * c.N, 13);
        const auto A = Seeded(size_t(c.M) * c.K, 17);
        // C starts from random values rather than zeros, because this product adds to what is
        // there; the expected sum below therefore begins at C0.
        const auto C0 = Seeded(size_t(c.M) * c.N, 19);
        std::vector<float> packed(W.size()), C = C0;
        DenseSgemmPack(c.K, c.N, W.data(), packed.data());
        blaslite_lstm_sgemm_arm64(c.M, c.N, c.K, packed.data(), A.data(), C.data());
        for (int m = 0; m < c.M; ++m)
            for (int j = 0; j < c.N; ++j) {
                double want = C0[size_t(m) * c.N + j];
                for (int k = 0; k < c.K; ++k)
                    want += double(A[size_t(m) * c.K + k]) * W[size_t(k) * c.N + j];
                // The tolerance is wider than for the matrix-vector product because the kernel's
                // float rounding is compared with a double sum of up to 128 terms plus the
                // starting value.
                EXPECT_NEAR(C[size_t(m) * c.N + j], want, 1e-4)
                    << c.M << "x" << c.N << "x" << c.K << " at " << m << "," << j;
            }
    }
    // K outside 1 .. 12288 leaves C alone.
    std::vector<float> C(4, 1.0f), W(4, 1.0f), A(4, 1.0f);
    blaslite_lstm_sgemm_arm64(2, 2, 0, W.data(), A.data(), C.data());
    EXPECT_EQ(C, std::vector<float>(4, 1.0f));
}

// The products round as their sums taken one fused multiply-add at a time, in the order each
// block keeps (a 16-output block: even and odd inputs apart, then added; a 4 x 8 block of the
// matrix product: along k from zero, then added to C), so a faster kernel gives the same bits and
// a replayed frame the same faces.
TEST(DenseKernels, ProductsRoundAsTheirSumsInOrder) {
    // An odd K leaves the two partial sums uneven: inputs 0, 2, 4, 6 go to sums[0] and 1, 3, 5 to
    // sums[1].
    const int K = 7;
    const auto W = Seeded(16 * K, 23);
    const auto x = Seeded(K, 29);
    std::vector<float> packed(W.size()), y(16);
    DenseSdotPack(K, 16, W.data(), packed.data());
    blaslite_lstm_sdot_arm64(K, 16, 1, packed.data(), x.data(), y.data());
    for (int o = 0; o < 16; ++o) {
        float sums[2] = {};
        for (int k = 0; k < K; ++k)
            sums[k & 1] = std::fma(W[size_t(o) * K + k], x[size_t(k)], sums[k & 1]);
        // Exact equality is intended. A kernel that splits the sum differently, or rounds between
        // multiply and add, can differ in the last bit and would fail here while passing the
        // tolerance tests.
        EXPECT_EQ(y[size_t(o)], sums[0] + sums[1]) << "output " << o;
    }

    // Four rows by eight columns make exactly one inner block, so no narrower panel or leftover
    // row with another summing order takes part.
    const int M = 4, N = 8, L = 9;
    const auto B = Seeded(size_t(L) * N, 31);
    const auto A = Seeded(size_t(M) * L, 37);
    const auto C0 = Seeded(size_t(M) * N, 41);
    std::vector<float> panels(B.size()), C = C0;
    DenseSgemmPack(L, N, B.data(), panels.data());
    blaslite_lstm_sgemm_arm64(M, N, L, panels.data(), A.data(), C.data());
    for (int m = 0; m < M; ++m)
        for (int j = 0; j < N; ++j) {
            // Starting from zero and adding C0 last is not the same in floats as starting from C0,
            // since each step would then round against a different running value.
            float sum = 0.0f;
            for (int k = 0; k < L; ++k)
                sum = std::fma(A[size_t(m) * L + k], B[size_t(k) * N + j], sum);
            EXPECT_EQ(C[size_t(m) * N + j], C0[size_t(m) * N + j] + sum) << m << "," << j;
        }
}

TEST(DenseKernels, DotProduct) {
    const float a[] = {1.5f, -2.0f, 4.0f, 1.0f, 2.0f, 3.0f, -1.0f};
    const float b[] = {2.0f, 0.5f, 0.25f, 3.0f, -1.0f, 1.0f, 2.0f};
    // The terms are small binary fractions, so the sums are exact in any order: 3 for three
    // elements and 5 for seven. Seven is not a multiple of four, and zero elements must give 0.
    EXPECT_FLOAT_EQ(bmVectorDotCore(a, b, 3), 3.0f - 1.0f + 1.0f);
    EXPECT_FLOAT_EQ(bmVectorDotCore(a, b, 7), 3.0f - 1.0f + 1.0f + 3.0f - 2.0f + 3.0f - 2.0f);
    EXPECT_FLOAT_EQ(bmVectorDotCore(a, b, 0), 0.0f);
}

// The comparison ignores `order`, which records the starting position and so reveals how equal
// keys were moved.
struct Keyed {
    int key;
    int order;
};
// Subtraction gives the sign the sort needs and cannot overflow here, as the keys are 0, 1 or
// twelve-bit numbers.
int ByKey(const void* p, const void* q) {
    return static_cast<const Keyed*>(p)->key - static_cast<const Keyed*>(q)->key;
}

TEST(DenseKernels, HeapsortSortsAndShortListsKeepTheirOrder) {
    Keyed six[6] = {{1, 0}, {1, 1}, {0, 2}, {1, 3}, {0, 4}, {1, 5}};
    ASSERT_EQ(bmHeapsort(six, 6, sizeof(Keyed), ByKey), 0);
    // The two zeros (positions 2 and 4) come first, then the ones (0, 1, 3, 5), each group in its
    // starting order. A plain heap sort does not promise this for equal keys.
    const int orders[6] = {2, 4, 0, 1, 3, 5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(six[i].order, orders[i]);

    std::vector<Keyed> many(101);
    uint32_t s = 1;
    for (size_t i = 0; i < many.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        many[i] = {int(s >> 20), int(i)};
    }
    // With 101 elements only the keys are checked; nothing is asked of the order of equal ones.
    ASSERT_EQ(bmHeapsort(many.data(), many.size(), sizeof(Keyed), ByKey), 0);
    for (size_t i = 1; i < many.size(); ++i)
        EXPECT_LE(many[i - 1].key, many[i].key);

    // Six-byte elements are swapped byte by byte: their tails travel with their keys.
    uint8_t odd[8][6];
    // Rows start in descending key order, with tails derived from the key: row 0 holds key 7 and
    // tail 71 to 75, and must end as row 7. A swap that moved only part of an element would
    // separate the two.
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 6; ++b)
            odd[i][b] = uint8_t(b == 0 ? 7 - i : 10 * (7 - i) + b);
    ASSERT_EQ(bmHeapsort(odd, 8, 6,
                         [](const void* p, const void* q) {
                             return int(*static_cast<const uint8_t*>(p)) -
                                    int(*static_cast<const uint8_t*>(q));
                         }),
              0);
    for (int i = 0; i < 8; ++i)
        for (int b = 1; b < 6; ++b)
            EXPECT_EQ(odd[i][b], 10 * i + b);

    EXPECT_EQ(bmHeapsort(odd, 8, 0, ByKey), -1);
    EXPECT_STREQ(AcCommitHash(), "1ccfab15");
}

}  // namespace
