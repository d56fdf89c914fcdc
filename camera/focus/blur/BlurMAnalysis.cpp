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

namespace {

// The even rows of a band into `even`, the odd rows into `odd`, each rows x width.
void SplitRows(const int16_t* band, int width, int rows, int16_t* even, int16_t* odd) {
    for (int r = 0; r < rows; r++) {
        std::memcpy(even + r * width, band + 2 * r * width, width * sizeof(int16_t));
        std::memcpy(odd + r * width, band + (2 * r + 1) * width, width * sizeof(int16_t));
    }
}

// Predict and update that leave the pair mean in `low` and the half difference in `high`.
void LiftMeanAndHalfDifference(int16_t* low, int16_t* high, int n) {
    for (int i = 0; i < n; i++) {
        high[i] = static_cast<int16_t>(high[i] - low[i]);
        low[i] = static_cast<int16_t>(low[i] + (high[i] >> 1));
        high[i] = static_cast<int16_t>(high[i] >> 1);
    }
}

// The dumps of one stage's two outputs.
void DumpPair(const char* firstHeader, const int16_t* first, const char* secondHeader,
              const int16_t* second, int width, int height) {
    Dump(firstHeader, first, width, height);
    Dump(secondHeader, second, width, height);
}

}  // namespace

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
        DumpPair("BlurM: L = [\n", L, "BlurM: H = [\n", H, hw, height);
        CLogger::Print("BlurM: Lifting\n");
    }
    LiftMeanAndHalfDifference(L, H, hw * height);
    if (log) {
        DumpPair("BlurM: L = [\n", L, "BlurM: H = [\n", H, hw, height);
        CLogger::Print("BlurM: Splitting\n");
        CLogger::Print("BlurM: v_cnt_split = %d\n", hh);
    }
    SplitRows(L, hw, hh, a, h);
    if (log) {
        DumpPair("BlurM: a = [\n", a, "BlurM: h = [\n", h, hw, hh);
        CLogger::Print("BlurM: Lifting\n");
    }
    // The low band keeps the sum of the two rows, not their mean.
    for (int i = 0; i < hw * hh; i++) {
        h[i] = static_cast<int16_t>(h[i] - a[i]);
        a[i] = static_cast<int16_t>(h[i] + 2 * a[i]);
    }
    if (log) {
        DumpPair("BlurM: a = [\n", a, "BlurM: h = [\n", h, hw, hh);
        CLogger::Print("BlurM: Splitting\n");
        CLogger::Print("BlurM: v_cnt_split = %d\n", hh);
    }
    SplitRows(H, hw, hh, v, d);
    if (log) {
        DumpPair("BlurM: v = [\n", v, "BlurM: d = [\n", d, hw, hh);
        CLogger::Print("BlurM: Lifting\n");
    }
    LiftMeanAndHalfDifference(v, d, hw * hh);
    if (log)
        DumpPair("BlurM: v = [\n", v, "BlurM: d = [\n", d, hw, hh);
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

namespace {

// The log lines that name one decomposition level.
struct sLevelLabels {
    const char* height;
    const char* width;
    const char* approximation;
    const char* diagonalCentre;
    const char* diagonalHeight;
    const char* diagonalWidth;
    const char* diagonal;
    const char* mad;
    const char* sigma;
    const char* edgeCentre;
};
constexpr sLevelLabels kLevelLabels[2] = {
    {"BlurM: height_l1 = %d\n", "BlurM: width_l1 = %d\n", "BlurM: a1 = [\n",
     "BlurM: d1_median = %d\n", "BlurM: height_d1 = %d\n", "BlurM: width_d1 = %d\n",
     "BlurM: d1 = [\n", "BlurM: d1_mad_median = %d\n", "BlurM: d1_mad_sigma = %d\n",
     "BlurM: emap1_median = %d\n"},
    {"BlurM: height_l2 = %d\n", "BlurM: width_l2 = %d\n", "BlurM: a2 = [\n",
     "BlurM: d2_median = %d\n", "BlurM: height_d2 = %d\n", "BlurM: width_d2 = %d\n",
     "BlurM: d2 = [\n", "BlurM: d2_mad_median = %d\n", "BlurM: d2_mad_sigma = %d\n",
     "BlurM: emap2_median = %d\n"},
};

// One level's sub-bands, edge map and soft-thresholded edge map, in the work area.
struct sLevelBands {
    int16_t* a;
    int16_t* h;
    int16_t* v;
    int16_t* d;
    int16_t* emap;
    int16_t* emapTh;
};
sLevelBands BandsAt(const sWorkArea& area, size_t at, size_t bytes) {
    return {area.At(at),
            area.At(at + bytes),
            area.At(at + 2 * bytes),
            area.At(at + 3 * bytes),
            area.At(at + 4 * bytes),
            area.At(at + 5 * bytes)};
}

// Decomposes a width x height image one level and soft-thresholds the level's edge map by the
// noise of its diagonal band.
void AnalyseLevel(const sLevelLabels& labels, const int16_t* image, int width, int height,
                  const sLevelBands& b, int16_t* L, int16_t* H, int16_t* dev, uint8_t logFlags) {
    const int w = width / 2, h = height / 2, n = w * h;
    const bool log = Logging(logFlags);
    if (log) {
        CLogger::Print(labels.height, h);
        CLogger::Print(labels.width, w);
    }
    hlwt2(image, width, height, b.a, b.h, b.v, b.d, L, H, logFlags);
    calcEmap(b.h, b.v, b.d, w, h, b.emap, logFlags);
    const int16_t cd = Mean(b.d, n);
    if (log) {
        Dump(labels.approximation, b.a, w, h);
        CLogger::Print("BlurM: length = %d\n", n);
        Dump("BlurM: x = [\n", b.d, w, h);
        CLogger::Print("BlurM: mean(x) = %d\n", cd);
        CLogger::Print(labels.diagonalCentre, cd);
        CLogger::Print(labels.diagonalHeight, h);
        CLogger::Print(labels.diagonalWidth, w);
        Dump(labels.diagonal, b.d, w, h);
    }
    int16_t mad = 0, sigma = 0, thr = 0;
    calcNoiseMAD_Mean(b.d, w, h, &cd, &mad, &sigma, dev, logFlags);
    const int16_t ce = Mean(b.emap, n);
    if (log) {
        CLogger::Print(labels.mad, mad);
        CLogger::Print(labels.sigma, sigma);
        CLogger::Print("BlurM: length = %d\n", n);
        Dump("BlurM: x = [\n", b.emap, w, h);
        CLogger::Print("BlurM: mean(x) = %d\n", ce);
        CLogger::Print(labels.edgeCentre, ce);
    }
    const int16_t shift = 1;
    calcNoiseFilter(b.emap, w, h, &ce, &shift, &thr, &sigma, b.emapTh, logFlags);
}

}  // namespace

sWindowResult AnalyseWindow(const int16_t* samples, int w, int h, float blurTh, uint8_t* buffers,
                            uint8_t logFlags) {
    const sWorkArea area{buffers};
    int16_t* L = area.At(kHalfBandAt);
    int16_t* H = area.At(kHalfBandAt + kHalfBandBytes);
    int16_t* dev = L;  // Free between the decompositions.
    const sLevelBands level1 = BandsAt(area, kLevel1At, kLevel1Bytes);
    const sLevelBands level2 = BandsAt(area, kLevel2At, kLevel2Bytes);
    int16_t* emax1 = area.At(kEmax1At);
    const bool log = Logging(logFlags);
    const int n2 = (w / 4) * (h / 4);
    sWindowResult out{};

    AnalyseLevel(kLevelLabels[0], samples, w, h, level1, L, H, dev, logFlags);
    const int16_t k = 2;
    calcEmax(level1.emapTh, w / 2, h / 2, &k, emax1, w / 4, area.At(kBlockAt), logFlags);
    out.sharpnessL1 = Sharpness(emax1, n2);
    if (log)
        CLogger::Print("BlurM: sharpness = %f\n", static_cast<double>(out.sharpnessL1));

    // The first level's approximation is the second level's image; its thresholded edge map
    // already has the size of the first level's block maxima.
    AnalyseLevel(kLevelLabels[1], level1.a, w / 2, h / 2, level2, L, H, dev, logFlags);
    out.sharpnessL2 = Sharpness(level2.emapTh, n2);
    if (log)
        CLogger::Print("BlurM: sharpness = %f\n", static_cast<double>(out.sharpnessL2));

    detectBlur(emax1, level2.emapTh, w / 4, h / 4, &blurTh, &out.blurConf, &out.blurExtent,
               logFlags);
    return out;
}

}  // namespace BlurM
