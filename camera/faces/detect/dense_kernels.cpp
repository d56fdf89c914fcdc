#include "camera/faces/detect/dense_kernels.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Four floats in one vector register. Each lane's fused multiply-add is the scalar one, so a
// product taken four outputs at a time gives the same bits as one taken an output at a time.
using Lanes = float __attribute__((vector_size(16)));

// The image is built freestanding, where std::memcpy stays a call; the builtin is one load or
// store.

Lanes Load(const float* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

void Store(float* p, Lanes v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// a * b + c in each lane, rounded once.
Lanes Fma(Lanes a, float b, Lanes c) {
    return __builtin_elementwise_fma(a, Lanes{b, b, b, b}, c);
}

// Output blocks of the matrix-vector product: 16 while they last, then at most one of 8, one of
// 4 and one of the last 3, 2 or 1.
template <typename F>
void ForEachOutputBlock(int n, F&& f) {
    int o = 0;
    while (n - o >= 16) {
        f(o, 16);
        o += 16;
    }
    for (int size : {8, 4}) {
        if (n - o >= size) {
            f(o, size);
            o += size;
        }
    }
    if (n > o)
        f(o, n - o);
}

// Packs one block of `rows` outputs starting at row `o0`; returns the floats written.
size_t PackSdotBlock(int K, int o0, int rows, const float* W, float* p) {
    auto w = [&](int o, int k) { return W[static_cast<size_t>(o0 + o) * K + k]; };
    size_t i = 0;
    if (rows == 16 || rows == 4) {
        for (int k = 0; k < K; ++k)
            for (int o = 0; o < rows; ++o)
                p[i++] = w(o, k);
        return i;
    }
    if (rows == 8) {
        int k = 0;
        for (; K - k >= 4; k += 4)
            for (int half = 0; half < 2; ++half)
                for (int kk = 0; kk < 4; ++kk)
                    for (int o = 0; o < 4; ++o)
                        p[i++] = w(4 * half + o, k + kk);
        for (int step : {2, 1}) {
            if (K - k >= step) {
                for (int half = 0; half < 2; ++half)
                    for (int kk = 0; kk < step; ++kk)
                        for (int o = 0; o < 4; ++o)
                            p[i++] = w(4 * half + o, k + kk);
                k += step;
            }
        }
        return i;
    }
    if (rows == 1) {
        for (int k = 0; k < K; ++k)
            p[i++] = w(0, k);
        return i;
    }
    // 3 or 2 outputs: each row's inputs in groups of 4, then the remainder row by row.
    int k = 0;
    for (; K - k >= 4; k += 4)
        for (int o = 0; o < rows; ++o)
            for (int kk = 0; kk < 4; ++kk)
                p[i++] = w(o, k + kk);
    for (int step : {2, 1}) {
        if (K - k >= step) {
            for (int o = 0; o < rows; ++o)
                for (int kk = 0; kk < step; ++kk)
                    p[i++] = w(o, k + kk);
            k += step;
        }
    }
    return i;
}

// Four lanes added pairwise.
float SumLanes4(const float* s) {
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// One block of outputs; returns the packed floats consumed.
size_t SdotBlock(int K, int rows, const float* p, const float* x, float* y) {
    size_t i = 0;
    if (rows == 16) {
        // Even inputs into one set of sums, odd ones into the other, four outputs a lane each.
        Lanes even[4] = {}, odd[4] = {};
        int k = 0;
        for (; K - k >= 2; k += 2, i += 32)
            for (int q = 0; q < 4; ++q) {
                even[q] = Fma(Load(p + i + 4 * q), x[k], even[q]);
                odd[q] = Fma(Load(p + i + 16 + 4 * q), x[k + 1], odd[q]);
            }
        if (k < K) {
            for (int q = 0; q < 4; ++q)
                even[q] = Fma(Load(p + i + 4 * q), x[k], even[q]);
            i += 16;
        }
        for (int q = 0; q < 4; ++q)
            Store(y + 4 * q, even[q] + odd[q]);
        return i;
    }
    if (rows == 8) {
        // Per half of the outputs, four sums by input modulo 4.
        Lanes s[2][4] = {};
        int k = 0;
        auto take = [&](int steps) {
            for (int half = 0; half < 2; ++half)
                for (int kk = 0; kk < steps; ++kk, i += 4)
                    s[half][(k + kk) & 3] = Fma(Load(p + i), x[k + kk], s[half][(k + kk) & 3]);
            k += steps;
        };
        while (K - k >= 4)
            take(4);
        if (K - k >= 2)
            take(2);
        if (K - k >= 1)
            take(1);
        for (int half = 0; half < 2; ++half)
            Store(y + 4 * half, (s[half][0] + s[half][2]) + (s[half][1] + s[half][3]));
        return i;
    }
    if (rows == 4) {
        // Eight sums of the four outputs, input k into sum k mod 8 (the last K mod 8 inputs into
        // the first four).
        Lanes s[8] = {};
        const int whole = K / 8 * 8;
        int k = 0;
        for (; k < whole; k += 8, i += 32)
            for (int j = 0; j < 8; ++j)
                s[j] = Fma(Load(p + i + 4 * j), x[k + j], s[j]);
        for (int j = 0; k < K; ++k, ++j, i += 4)
            s[j & 3] = Fma(Load(p + i), x[k], s[j & 3]);
        Store(y, ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7])));
        return i;
    }
    if (rows == 1) {
        Lanes s[4] = {};
        int k = 0;
        for (; K - k >= 4; k += 4, i += 4)
            s[(k / 4) & 3] = __builtin_elementwise_fma(Load(p + i), Load(x + k), s[(k / 4) & 3]);
        for (int l = 0; k < K; ++k, ++l, ++i)
            s[0][l] = std::fma(p[i], x[k], s[0][l]);
        float lanes[4];
        for (int l = 0; l < 4; ++l)
            lanes[l] = (s[0][l] + s[1][l]) + (s[2][l] + s[3][l]);
        y[0] = SumLanes4(lanes);
        return i;
    }
    // 3 or 2 outputs: 4-lane sums over alternating groups of 4 inputs (the remainder to the first).
    Lanes s[3][2] = {};
    int k = 0;
    int group = 0;
    for (; K - k >= 4; k += 4, ++group)
        for (int o = 0; o < rows; ++o, i += 4)
            s[o][group & 1] = __builtin_elementwise_fma(Load(p + i), Load(x + k), s[o][group & 1]);
    for (int step : {2, 1}) {
        if (K - k >= step) {
            for (int o = 0; o < rows; ++o)
                for (int l = 0; l < step; ++l, ++i)
                    s[o][0][l] = std::fma(p[i], x[k + l], s[o][0][l]);
            k += step;
        }
    }
    for (int o = 0; o < rows; ++o) {
        float lanes[4];
        for (int l = 0; l < 4; ++l)
            lanes[l] = s[o][0][l] + s[o][1][l];
        y[o] = SumLanes4(lanes);
    }
    return i;
}

// Column panels of the matrix-matrix product: 8 while they last, then 4, 2 and 1 by the bits of
// N mod 8.
template <typename F>
void ForEachPanel(int N, F&& f) {
    int j = 0;
    while (N - j >= 8) {
        f(j, 8);
        j += 8;
    }
    for (int width : {4, 2, 1}) {
        if ((N & 7) & width) {
            f(j, width);
            j += width;
        }
    }
}

// The weight of a 2-column panel for input k and column c (0 or 1).
size_t TwoColumnIndex(int K, int k, int c) {
    const int whole = K / 16 * 16;
    if (k < whole)
        return static_cast<size_t>(k / 16) * 32 + c * 16 + (k % 16);
    return static_cast<size_t>(whole) * 2 + (k - whole) * 2 + c;
}

// C[m][j0 .. j0+width) += A[m] . panel for rows outside the inner block, or narrow panels.
void PanelRow(int K, int width, const float* panel, const float* a, float* c) {
    float acc[8] = {};
    for (int k = 0; k < K; ++k)
        for (int col = 0; col < width; ++col) {
            size_t index =
                width == 2 ? TwoColumnIndex(K, k, col) : static_cast<size_t>(k) * width + col;
            if (width == 1)
                index = k;
            acc[col] = std::fma(a[k], panel[index], acc[col]);
        }
    for (int col = 0; col < width; ++col)
        c[col] += acc[col];
}

}  // namespace

void DenseSdotPack(int inputs, int outputs, const float* W, float* packed) {
    size_t at = 0;
    ForEachOutputBlock(
        outputs, [&](int o, int rows) { at += PackSdotBlock(inputs, o, rows, W, packed + at); });
}

void DenseSgemmPack(int K, int N, const float* W, float* packed) {
    size_t at = 0;
    ForEachPanel(N, [&](int j0, int width) {
        for (int k = 0; k < K; ++k)
            for (int c = 0; c < width; ++c) {
                const float w = W[static_cast<size_t>(k) * N + j0 + c];
                const size_t index =
                    width == 2 ? TwoColumnIndex(K, k, c) : static_cast<size_t>(k) * width + c;
                packed[at + index] = w;
            }
        at += static_cast<size_t>(K) * width;
    });
}

extern "C" {

void blaslite_lstm_sdot_arm64(int K, int N, int batches, const float* W, const float* x, float* y) {
    if (N <= 0 || batches <= 0 || N % batches != 0 || K < 0)
        return;
    const int n = N / batches;
    size_t at = 0;
    for (int b = 0; b < batches; ++b) {
        const float* xb = x + static_cast<size_t>(b) * K;
        float* yb = y + static_cast<size_t>(b) * n;
        ForEachOutputBlock(n,
                           [&](int o, int rows) { at += SdotBlock(K, rows, W + at, xb, yb + o); });
    }
}

void lite_sgemm_compute_block_4x8x2_arm64(int M, int N, int K, const float* Wpanels, const float* A,
                                          float* C, int ldc) {
    if (M <= 0 || N <= 0 || M % 4 != 0 || N % 8 != 0)
        return;
    for (int m = 0; m < M; m += 4)
        for (int j = 0; j < N; j += 8) {
            const float* panel = Wpanels + static_cast<size_t>(j) * K;
            // Each row's eight sums as two vectors.
            Lanes acc[4][2] = {};
            const auto step = [&](int k, const float(&a)[4]) {
                const Lanes low = Load(panel + static_cast<size_t>(k) * 8);
                const Lanes high = Load(panel + static_cast<size_t>(k) * 8 + 4);
                for (int r = 0; r < 4; ++r) {
                    acc[r][0] = Fma(low, a[r], acc[r][0]);
                    acc[r][1] = Fma(high, a[r], acc[r][1]);
                }
            };
            const float* rows[4];
            for (int r = 0; r < 4; ++r)
                rows[r] = A + static_cast<size_t>(m + r) * K;
            int k = 0;
            // Four inputs of each row loaded at once.
            for (; K - k >= 4; k += 4) {
                Lanes a[4];
                for (int r = 0; r < 4; ++r)
                    a[r] = Load(rows[r] + k);
                for (int kk = 0; kk < 4; ++kk)
                    step(k + kk, {a[0][kk], a[1][kk], a[2][kk], a[3][kk]});
            }
            for (; k < K; ++k)
                step(k, {rows[0][k], rows[1][k], rows[2][k], rows[3][k]});
            for (int r = 0; r < 4; ++r) {
                float* c = C + static_cast<size_t>(m + r) * ldc + j;
                Store(c, Load(c) + acc[r][0]);
                Store(c + 4, Load(c + 4) + acc[r][1]);
            }
        }
}

void blaslite_lstm_sgemm_arm64(int M, int N, int K, const float* W, const float* A, float* C) {
    constexpr int kMaxInputs = 12288;
    if (M <= 0 || N <= 0 || K < 1 || K > kMaxInputs)
        return;
    // One block of 8-column panels takes at most 384 KiB of weights.
    const int blockColumns = 393216 / (4 * K) / 8 * 8;
    const int wide = N / 8 * 8;
    const int quads = M / 4 * 4;
    for (int j0 = 0; j0 < wide; j0 += blockColumns) {
        const int columns = j0 + blockColumns <= wide ? blockColumns : wide - j0;
        const float* panels = W + static_cast<size_t>(j0) * K;
        lite_sgemm_compute_block_4x8x2_arm64(quads, columns, K, panels, A, C + j0, N);
        for (int m = quads; m < M; ++m)
            for (int j = 0; j < columns; j += 8)
                PanelRow(K, 8, panels + static_cast<size_t>(j) * K, A + static_cast<size_t>(m) * K,
                         C + static_cast<size_t>(m) * N + j0 + j);
    }
    ForEachPanel(N, [&](int j0, int width) {
        if (width == 8)
            return;
        const float* panel = W + static_cast<size_t>(j0) * K;
        for (int m = 0; m < M; ++m)
            PanelRow(K, width, panel, A + static_cast<size_t>(m) * K,
                     C + static_cast<size_t>(m) * N + j0);
    });
}

float bmVectorDotCore(const float* a, const float* b, int n) {
    float lanes[4] = {};
    const int whole = n / 4 * 4;
    for (int i = 0; i < whole; ++i)
        lanes[i & 3] += a[i] * b[i];
    float rest = 0.0f;
    for (int i = whole; i < n; ++i)
        rest += a[i] * b[i];
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]) + rest;
}

int bmHeapsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*)) {
    if (size == 0)
        return -1;
    auto* bytes = static_cast<uint8_t*>(base);
    auto at = [&](size_t i) { return bytes + i * size; };
    auto swap = [&](size_t i, size_t j) {
        if (size % 4 == 0) {
            for (size_t w = 0; w < size; w += 4) {
                uint32_t a, b;
                std::memcpy(&a, at(i) + w, 4);
                std::memcpy(&b, at(j) + w, 4);
                std::memcpy(at(i) + w, &b, 4);
                std::memcpy(at(j) + w, &a, 4);
            }
        } else {
            for (size_t w = 0; w < size; ++w) {
                const uint8_t t = at(i)[w];
                at(i)[w] = at(j)[w];
                at(j)[w] = t;
            }
        }
    };
    if (count < 7) {
        for (size_t i = 1; i < count; ++i)
            for (size_t n = i; n >= 1 && compare(at(n - 1), at(n)) > 0; --n)
                swap(n - 1, n);
        return 0;
    }
    auto siftDown = [&](size_t parent, size_t end) {
        for (;;) {
            size_t chosen = parent;
            const size_t left = 2 * parent + 1;
            const size_t right = left + 1;
            if (left < end && compare(at(left), at(chosen)) > 0)
                chosen = left;
            if (right < end && compare(at(right), at(chosen)) > 0)
                chosen = right;
            if (chosen == parent)
                return;
            swap(parent, chosen);
            parent = chosen;
        }
    };
    for (size_t i = (count - 2) / 2 + 1; i-- > 0;)
        siftDown(i, count);
    for (size_t end = count - 1; end >= 1; --end) {
        swap(0, end);
        siftDown(0, end);
    }
    return 0;
}

const char* AcCommitHash() {
    return "1ccfab15";
}
}
