// The wavelet edge analysis of one window: two levels of integer Haar lifting, edge maps with a
// noise-adaptive soft threshold, and the typing of edges by how their strength changes with scale.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "camera/focus/blur/BlurMContext.h"
#include "kfx/core/CLogger.h"

namespace BlurM {
namespace {

bool Logging(uint8_t logFlags) {
    return (logFlags & kLogDebug) != 0;
}

// `header` is the dump's opening line.
void Dump(const char* header, const int16_t* p, int width, int height) {
    CLogger::Print("%s", header);
    print2dRoiDBL(p, 0, 0, width, height, width);
    CLogger::Print("BlurM: ];\n");
}

// Where each working array lies in the context's buffers. The deviation scratch of the noise
// estimate reuses the half-band area, which is free between the two decompositions.
struct sWorkArea {
    uint8_t* base;
    int16_t* At(size_t byteOffset) const { return reinterpret_cast<int16_t*>(base + byteOffset); }
};
constexpr size_t kSide = kMaxWindowSide;
constexpr size_t kHalfBandAt = kSampleTileOffset + kSide * kSide * 2;  // L, then H.
constexpr size_t kHalfBandBytes = kSide / 2 * kSide * 2;
constexpr size_t kLevel1At = kHalfBandAt + 2 * kHalfBandBytes;  // a1 h1 v1 d1 emap1 emap1th.
constexpr size_t kLevel1Bytes = kSide / 2 * kSide / 2 * 2;
constexpr size_t kEmax1At = kLevel1At + 6 * kLevel1Bytes;
constexpr size_t kLevel2Bytes = kSide / 4 * kSide / 4 * 2;
constexpr size_t kLevel2At = kEmax1At + kLevel2Bytes;  // a2 h2 v2 d2 emap2 emap2th.
constexpr size_t kBlockAt = kLevel2At + 6 * kLevel2Bytes;
constexpr size_t kAreaEnd = kBlockAt + 4 * 2;
static_assert(kAreaEnd <= kBufferBytes);
static_assert(kLevel1Bytes <= 2 * kHalfBandBytes);  // The deviation scratch fits in L and H.

// The sum and count of the strictly positive values, as the sharpness at one scale; a window with
// no positive value has no measurable edge and reports 0.
float Sharpness(const int16_t* x, int n) {
    int32_t sum = 0;
    int32_t count = 0;
    for (int i = 0; i < n; i++) {
        if (x[i] > 0) {
            sum += x[i];
            count++;
        }
    }
    if (count == 0)
        return 0.0f;
    return static_cast<float>(sum) * 0.0625f / static_cast<float>(count);
}

}  // namespace

int16_t Mean(const int16_t* x, int n) {
    if (n <= 0)
        return 0;
    int32_t sum = 0;
    for (int i = 0; i < n; i++)
        sum += x[i];
    return static_cast<int16_t>(sum / n);
}

void hlwt2(const int16_t* image, int width, int height, int16_t* a, int16_t* h, int16_t* v,
           int16_t* d, int16_t* L, int16_t* H, uint8_t logFlags) {
    const int hw = width / 2;
    const int hh = height / 2;
    const bool log = Logging(logFlags);
    if (log) {
        CLogger::Print("BlurM: hlwt2\n");
        CLogger::Print("BlurM: height=%d\n", height);
        CLogger::Print("BlurM: width=%d\n", width);
        Dump("BlurM: img_data = [\n", image, width, height);
        CLogger::Print("BlurM: Splitting\n");
        CLogger::Print("BlurM: h_cnt_split = %d\n", hw);
    }
    for (int r = 0; r < height; r++) {
        for (int i = 0; i < hw; i++) {
            L[r * hw + i] = image[r * width + 2 * i];
            H[r * hw + i] = image[r * width + 2 * i + 1];
        }
    }
    if (log) {
        Dump("BlurM: L = [\n", L, hw, height);
        Dump("BlurM: H = [\n", H, hw, height);
        CLogger::Print("BlurM: Lifting\n");
    }
    for (int i = 0; i < hw * height; i++) {
        H[i] = static_cast<int16_t>(H[i] - L[i]);
        L[i] = static_cast<int16_t>(L[i] + (H[i] >> 1));
        H[i] = static_cast<int16_t>(H[i] >> 1);
    }
    if (log) {
        Dump("BlurM: L = [\n", L, hw, height);
        Dump("BlurM: H = [\n", H, hw, height);
        CLogger::Print("BlurM: Splitting\n");
        CLogger::Print("BlurM: v_cnt_split = %d\n", hh);
    }
    for (int r = 0; r < hh; r++) {
        std::memcpy(a + r * hw, L + 2 * r * hw, hw * sizeof(int16_t));
        std::memcpy(h + r * hw, L + (2 * r + 1) * hw, hw * sizeof(int16_t));
    }
    if (log) {
        Dump("BlurM: a = [\n", a, hw, hh);
        Dump("BlurM: h = [\n", h, hw, hh);
        CLogger::Print("BlurM: Lifting\n");
    }
    for (int i = 0; i < hw * hh; i++) {
        h[i] = static_cast<int16_t>(h[i] - a[i]);
        a[i] = static_cast<int16_t>(h[i] + 2 * a[i]);
    }
    if (log) {
        Dump("BlurM: a = [\n", a, hw, hh);
        Dump("BlurM: h = [\n", h, hw, hh);
        CLogger::Print("BlurM: Splitting\n");
        CLogger::Print("BlurM: v_cnt_split = %d\n", hh);
    }
    for (int r = 0; r < hh; r++) {
        std::memcpy(v + r * hw, H + 2 * r * hw, hw * sizeof(int16_t));
        std::memcpy(d + r * hw, H + (2 * r + 1) * hw, hw * sizeof(int16_t));
    }
    if (log) {
        Dump("BlurM: v = [\n", v, hw, hh);
        Dump("BlurM: d = [\n", d, hw, hh);
        CLogger::Print("BlurM: Lifting\n");
    }
    for (int i = 0; i < hw * hh; i++) {
        d[i] = static_cast<int16_t>(d[i] - v[i]);
        v[i] = static_cast<int16_t>(v[i] + (d[i] >> 1));
        d[i] = static_cast<int16_t>(d[i] >> 1);
    }
    if (log) {
        Dump("BlurM: v = [\n", v, hw, hh);
        Dump("BlurM: d = [\n", d, hw, hh);
    }
}

void calcEmap(const int16_t* h, const int16_t* v, const int16_t* d, int width, int height,
              int16_t* map, uint8_t logFlags) {
    for (int i = 0; i < width * height; i++) {
        const int32_t sum = int32_t{h[i]} * h[i] + int32_t{v[i]} * v[i] + int32_t{d[i]} * d[i];
        map[i] = static_cast<int16_t>(static_cast<int32_t>(std::sqrt(static_cast<double>(sum))));
    }
    if (Logging(logFlags)) {
        CLogger::Print("BlurM: calcEmap\n");
        CLogger::Print("BlurM: height=%d\n", height);
        CLogger::Print("BlurM: width=%d\n", width);
        Dump("BlurM: emap = [\n", map, width, height);
    }
}

void calcNoiseMAD_Mean(const int16_t* x, int width, int height, const int16_t* centre, int16_t* mad,
                       int16_t* sigma, int16_t* dev, uint8_t logFlags) {
    const int n = width * height;
    for (int i = 0; i < n; i++) {
        const int32_t diff = int32_t{x[i]} - *centre;
        dev[i] = static_cast<int16_t>(diff < 0 ? -diff : diff);
    }
    const int16_t m = Mean(dev, n);
    *mad = m;
    *sigma = static_cast<int16_t>((5 * int32_t{m}) >> 2);
    if (Logging(logFlags)) {
        CLogger::Print("BlurM: length = %d\n", n);
        CLogger::Print("BlurM: x_mean = %d\n", *centre);
        Dump("BlurM: x = [\n", x, width, height);
        CLogger::Print("BlurM: length = %d\n", n);
        Dump("BlurM: abs(x-mean(x)) = [\n", dev, width, height);
        CLogger::Print("BlurM: length = %d\n", n);
        Dump("BlurM: x = [\n", dev, width, height);
        CLogger::Print("BlurM: mean(x) = %d\n", m);
        CLogger::Print("BlurM: x_tmp_mean = %d\n", m);
        CLogger::Print("BlurM: x_mad_mean = %d\n", m);
        CLogger::Print("BlurM: x_mad_sigma = %d\n", *sigma);
    }
}

void calcNoiseFilter(const int16_t* x, int width, int height, const int16_t* centre,
                     const int16_t* shift, int16_t* threshold, const int16_t* sigma, int16_t* out,
                     uint8_t logFlags) {
    const int n = width * height;
    const int16_t thr = static_cast<int16_t>(*centre + (*sigma >> *shift));
    *threshold = thr;
    const bool log = Logging(logFlags);
    if (log) {
        CLogger::Print("BlurM: length = %d\n", n);
        CLogger::Print("BlurM: x_median = %d\n", *centre);
        CLogger::Print("BlurM: noise_factor = %d\n", *shift);
        CLogger::Print("BlurM: x_sigma = %d\n", *sigma);
        CLogger::Print("BlurM: sft_thr = %d\n", thr);
        Dump("BlurM: x = [\n", x, width, height);
    }
    for (int i = 0; i < n; i++)
        out[i] = x[i] > thr ? static_cast<int16_t>(x[i] - thr) : int16_t{0};
    if (log) {
        CLogger::Print("BlurM: length = %d\n", n);
        Dump("BlurM: x_th = [\n", out, width, height);
    }
}

void calcEmax(const int16_t* map, int width, int height, const int16_t* k, int16_t* out,
              int rowLength, int16_t* block, uint8_t logFlags) {
    const int side = *k;
    const int rows = side > 0 ? height / side : 0;
    const int cols = side > 0 ? width / side : 0;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            int16_t best = map[(side * r) * width + side * c];
            for (int y = 0; y < side; y++) {
                for (int x = 0; x < side; x++) {
                    const int16_t s = map[(side * r + y) * width + side * c + x];
                    if (y < 2 && x < 2)
                        block[y * 2 + x] = s;
                    if (s > best)
                        best = s;
                }
            }
            out[r * rowLength + c] = best;
        }
    }
    if (Logging(logFlags))
        Dump("BlurM: xmax = [\n", out, cols, rows);
}

void detectBlur(const int16_t* emax1, const int16_t* emap2th, int width, int height,
                const float* blurTh, float* blurConf, float* blurExtent, uint8_t logFlags) {
    const int32_t T = static_cast<int32_t>(*blurTh);
    int32_t Nedge = 0;
    int32_t Nda = 0;
    int32_t Nrg = 0;
    int32_t Nbrg = 0;
    for (int i = 0; i < width * height; i++) {
        const int32_t a = emax1[i] >> 4;
        const int32_t b = emap2th[i] >> 4;
        if ((a > b ? a : b) <= T)
            continue;
        Nedge++;
        if (a > b)
            Nda++;
        if (b > a) {
            Nrg += 2;
            if (a < T)
                Nbrg += 2;
        }
    }
    *blurConf = Nedge == 0 ? 0.0f : static_cast<float>(Nda) / static_cast<float>(Nedge);
    *blurExtent = Nrg == 0 ? 1.0f : static_cast<float>(Nbrg) / static_cast<float>(Nrg);
    if (Logging(logFlags)) {
        CLogger::Print("BlurM: Nedge      = %d\n", Nedge);
        CLogger::Print("BlurM: Nda        = %d\n", Nda);
        CLogger::Print("BlurM: Nrg        = %d\n", Nrg);
        CLogger::Print("BlurM: Nbrg       = %d\n", Nbrg);
        CLogger::Print("BlurM: blurConf   = %f\n", static_cast<double>(*blurConf));
        CLogger::Print("BlurM: blurExtent = %f\n", static_cast<double>(*blurExtent));
    }
}

sWindowResult AnalyseWindow(const int16_t* samples, int w, int h, float blurTh, uint8_t* buffers,
                            uint8_t logFlags) {
    const sWorkArea area{buffers};
    int16_t* L = area.At(kHalfBandAt);
    int16_t* H = area.At(kHalfBandAt + kHalfBandBytes);
    int16_t* a1 = area.At(kLevel1At);
    int16_t* h1 = area.At(kLevel1At + kLevel1Bytes);
    int16_t* v1 = area.At(kLevel1At + 2 * kLevel1Bytes);
    int16_t* d1 = area.At(kLevel1At + 3 * kLevel1Bytes);
    int16_t* emap1 = area.At(kLevel1At + 4 * kLevel1Bytes);
    int16_t* emap1th = area.At(kLevel1At + 5 * kLevel1Bytes);
    int16_t* emax1 = area.At(kEmax1At);
    int16_t* a2 = area.At(kLevel2At);
    int16_t* h2 = area.At(kLevel2At + kLevel2Bytes);
    int16_t* v2 = area.At(kLevel2At + 2 * kLevel2Bytes);
    int16_t* d2 = area.At(kLevel2At + 3 * kLevel2Bytes);
    int16_t* emap2 = area.At(kLevel2At + 4 * kLevel2Bytes);
    int16_t* emap2th = area.At(kLevel2At + 5 * kLevel2Bytes);
    int16_t* block = area.At(kBlockAt);
    int16_t* dev = L;
    const bool log = Logging(logFlags);
    const int16_t shift = 1;
    const int16_t k = 2;
    sWindowResult out{};

    const int w1 = w / 2, h1n = h / 2, n1 = w1 * h1n;
    if (log) {
        CLogger::Print("BlurM: height_l1 = %d\n", h1n);
        CLogger::Print("BlurM: width_l1 = %d\n", w1);
    }
    hlwt2(samples, w, h, a1, h1, v1, d1, L, H, logFlags);
    calcEmap(h1, v1, d1, w1, h1n, emap1, logFlags);
    const int16_t cd1 = Mean(d1, n1);
    int16_t mad1 = 0, sigma1 = 0, thr1 = 0;
    if (log) {
        Dump("BlurM: a1 = [\n", a1, w1, h1n);
        CLogger::Print("BlurM: length = %d\n", n1);
        Dump("BlurM: x = [\n", d1, w1, h1n);
        CLogger::Print("BlurM: mean(x) = %d\n", cd1);
        CLogger::Print("BlurM: d1_median = %d\n", cd1);
        CLogger::Print("BlurM: height_d1 = %d\n", h1n);
        CLogger::Print("BlurM: width_d1 = %d\n", w1);
        Dump("BlurM: d1 = [\n", d1, w1, h1n);
    }
    calcNoiseMAD_Mean(d1, w1, h1n, &cd1, &mad1, &sigma1, dev, logFlags);
    const int16_t ce1 = Mean(emap1, n1);
    if (log) {
        CLogger::Print("BlurM: d1_mad_median = %d\n", mad1);
        CLogger::Print("BlurM: d1_mad_sigma = %d\n", sigma1);
        CLogger::Print("BlurM: length = %d\n", n1);
        Dump("BlurM: x = [\n", emap1, w1, h1n);
        CLogger::Print("BlurM: mean(x) = %d\n", ce1);
        CLogger::Print("BlurM: emap1_median = %d\n", ce1);
    }
    calcNoiseFilter(emap1, w1, h1n, &ce1, &shift, &thr1, &sigma1, emap1th, logFlags);
    const int w2 = w / 4, h2n = h / 4, n2 = w2 * h2n;
    calcEmax(emap1th, w1, h1n, &k, emax1, w2, block, logFlags);
    out.sharpnessL1 = Sharpness(emax1, n2);
    if (log) {
        CLogger::Print("BlurM: sharpness = %f\n", static_cast<double>(out.sharpnessL1));
        CLogger::Print("BlurM: height_l2 = %d\n", h2n);
        CLogger::Print("BlurM: width_l2 = %d\n", w2);
    }

    hlwt2(a1, w1, h1n, a2, h2, v2, d2, L, H, logFlags);
    calcEmap(h2, v2, d2, w2, h2n, emap2, logFlags);
    const int16_t cd2 = Mean(d2, n2);
    int16_t mad2 = 0, sigma2 = 0, thr2 = 0;
    if (log) {
        Dump("BlurM: a2 = [\n", a2, w2, h2n);
        CLogger::Print("BlurM: length = %d\n", n2);
        Dump("BlurM: x = [\n", d2, w2, h2n);
        CLogger::Print("BlurM: mean(x) = %d\n", cd2);
        CLogger::Print("BlurM: d2_median = %d\n", cd2);
        CLogger::Print("BlurM: height_d2 = %d\n", h2n);
        CLogger::Print("BlurM: width_d2 = %d\n", w2);
        Dump("BlurM: d2 = [\n", d2, w2, h2n);
    }
    calcNoiseMAD_Mean(d2, w2, h2n, &cd2, &mad2, &sigma2, dev, logFlags);
    const int16_t ce2 = Mean(emap2, n2);
    if (log) {
        CLogger::Print("BlurM: d2_mad_median = %d\n", mad2);
        CLogger::Print("BlurM: d2_mad_sigma = %d\n", sigma2);
        CLogger::Print("BlurM: length = %d\n", n2);
        Dump("BlurM: x = [\n", emap2, w2, h2n);
        CLogger::Print("BlurM: mean(x) = %d\n", ce2);
        CLogger::Print("BlurM: emap2_median = %d\n", ce2);
    }
    calcNoiseFilter(emap2, w2, h2n, &ce2, &shift, &thr2, &sigma2, emap2th, logFlags);
    out.sharpnessL2 = Sharpness(emap2th, n2);
    if (log)
        CLogger::Print("BlurM: sharpness = %f\n", static_cast<double>(out.sharpnessL2));

    detectBlur(emax1, emap2th, w2, h2n, &blurTh, &out.blurConf, &out.blurExtent, logFlags);
    return out;
}

}  // namespace BlurM
