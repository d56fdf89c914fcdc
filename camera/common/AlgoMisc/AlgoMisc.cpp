/*
 * Turns tone curves, colour matrices, gains, noise curves and lens data into integer tables for
 * the ISP blocks, written to buffers that the caller supplies. Matrices leave Q12 for float, are
 * inverted there and come back rounded, while tone curves stay in integers. The scaler calls
 * compute nothing and only pick a ready filter bank by ratio. CreateInstance publishes one
 * calculator in mpInstance, and its virtual methods lead to the hardware generation's overrides.
 */
#include "camera/common/AlgoMisc/AlgoMisc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "camera/common/AlgoMisc/hpp_slopes.h"
#include "camera/common/AlgoMisc/noise_tables.h"
#include "camera/common/AlgoMisc/scaler_banks.h"
#include "camera/common/math/interpolation.h"
#include "camera/common/math/matrix.h"
#include "platform/arithmetic.h"

using platform::SaturateCast;

namespace {

constexpr float kQ12 = 4096;
constexpr int32_t kFullScale = 65536;
constexpr int32_t kToneStep = 256;

template <int Count>
constexpr std::array<int32_t, Count> Levels(int32_t step) {
    std::array<int32_t, Count> levels{};
    for (int i = 0; i < Count; i++)
        levels[i] = i * step;
    return levels;
}

constexpr auto kToneLevels = Levels<kToneCurvePoints>(kToneStep);
constexpr auto kNoiseLevels = Levels<kNoiseCurvePoints>(1024);

std::array<float, 9> FromQ12(const int16_t m[9]) {
    std::array<float, 9> result;
    for (int i = 0; i < 9; i++)
        result[i] = m[i] / kQ12;
    return result;
}

// Rounds to nearest, halves away from zero, hence the sign test. A diagonal entry of 2048 (0.5)
// comes back as 8192 (2.0); one of 256 (1/16) would need 65536 and saturates at 32767.
void InvertToQ12(const std::array<float, 9>& m, int16_t out[9]) {
    float inverse[9];
    Get3x3MatrixInverse(m.data(), inverse);
    for (int i = 0; i < 9; i++)
        out[i] = SaturateCast<int16_t>(inverse[i] * kQ12 + (inverse[i] < 0 ? -0.5f : 0.5f));
}

// The limits must ascend, since they are searched by bisection. Each is the last ratio of its
// band: a ratio equal to limits[0] takes the first reducing set, one just above it the next, and
// one beyond the last limit the set after all the bands.
int8_t ScalerSetSelect(uint32_t ratio, std::span<const uint32_t> limits, int8_t enlargingSet,
                       int8_t unitySet) {
    if (ratio <= kScalerRatioOne)
        return ratio == kScalerRatioOne ? unitySet : enlargingSet;
    const auto band = std::lower_bound(limits.begin(), limits.end(), ratio) - limits.begin();
    return static_cast<int8_t>(kScalerFirstReducingSet + band);
}

// Two polynomials in the squared radius, evaluated from the highest coefficient down, so
// coefficient 0 is the value at the centre. The radius is in millimetres, as CalcMaxInputTileLines
// passes it.
double DistortionPercent(const sGdcCfg& lens, double radius) {
    double base = 0;
    double dynamic = 0;
    for (int k = 7; k >= 0; k--) {
        base = base * radius * radius + lens.baseCoef[k];
        dynamic = dynamic * radius * radius + lens.dynCoef[k];
    }
    return base + lens.dynamicFactor * dynamic;
}

}  // namespace

AlgoMisc* AlgoMisc::CreateInstance() {
    mpInstance = CreateAlgoMisc();
    return mpInstance;
}

// Both row strides arrive in bytes and are halved to step through 16-bit entries. The noise level
// and the table switch have no effect in this version.
void AlgoMisc::CalcHPPGridLut(const sCalcHPPGridLutConfig* config, int32_t outRowStrideBytes,
                              uint16_t* out, float, bool) const {
    const int outCellStride = config->wideOutput ? 3 * kHPPTableEntries : kHPPTableEntries;
    for (int row = 0; row < config->gridHeight; row++) {
        const uint16_t* cells = config->cellTables + row * (config->cellRowStrideBytes / 2);
        uint16_t* slopes = out + row * (outRowStrideBytes / 2);
        for (int column = 0; column < config->gridWidth; column++)
            GenericHppCellCompute(*config, cells + column * config->CellStride(),
                                  slopes + column * outCellStride);
    }
}

int AlgoMisc::CalcSBMwMixLut(const uint32_t* first, const uint32_t* second,
                             const uint16_t* localTone, const uint16_t* mix, uint16_t* out) const {
    constexpr int kLocalTonePoints = 33;
    constexpr int32_t kLocalToneStep = 2048;
    constexpr int32_t kMixOne = 32768;
    constexpr int kPoints = kToneCurvePoints;

    int32_t curve[kPoints];
    int32_t toned[kPoints];
    std::copy_n(localTone, kLocalTonePoints, curve);
    // Brings the 33 points, 2048 apart, to the 257-point grid, eight output steps to each input
    // interval.
    LinearInterpolate<int32_t>(0, kLocalToneStep, kFullScale, curve, 0, kToneStep, kFullScale,
                               toned);
    for (const uint32_t* next : {first, second}) {
        if (!next)
            continue;
        std::copy_n(next, kPoints, curve);
        // Looks up the result so far in the next curve, so the order of the curves matters. The
        // array is both the query and the output, which requires the interpolation to read each
        // element before overwriting it.
        LinearInterpolate(kPoints, kToneLevels.data(), curve, kPoints, toned, toned);
    }

    // Flat stretches are bridged, so that the curve can be read backwards.
    int32_t changeAt[kPoints];
    int changes = 0;
    // Keeps just the first point of each run of equal values. With 0, 0, 0, 512 at levels 0 to
    // 768, the points (0, 0) and (768, 512) remain, and the interpolation below puts about 170 at
    // level 256. Writing into curve is possible because its old contents are no longer needed.
    for (int i = 0; i < kPoints; i++) {
        if (i > 0 && toned[i] == toned[i - 1])
            continue;
        changeAt[changes] = kToneLevels[i];
        curve[changes++] = toned[i];
    }
    if (!out)
        return changes;
    LinearInterpolate(changes, changeAt, curve, kPoints, kToneLevels.data(), toned);

    // The positions of the changes have served their purpose, so their array is reused for the
    // result.
    int32_t* const mixed = changeAt;
    std::copy_n(mix, kPoints, curve);
    // Reads the tone curve backwards by using its outputs as the positions of the mix points. If
    // the tone curves take level 256 to 512, mix[1] ends up in out[2].
    LinearInterpolate(kPoints, toned, curve, kPoints, kToneLevels.data(), mixed);
    for (int i = 0; i < kPoints; i++)
        out[i] = static_cast<uint16_t>(std::clamp(mixed[i], 0, kMixOne));
    return 0;
}

// For y = M(x + a) + b the way back is x = inverse(M)(y - b) - a. That is why the offsets change
// places as well as sign.
void AlgoMisc::CalcSBMwMixCSCOffset(const int32_t a[3], const int32_t b[3], int32_t outA[3],
                                    int32_t outB[3]) const {
    for (int i = 0; i < 3; i++) {
        outA[i] = -b[i];
        outB[i] = -a[i];
    }
}

void AlgoMisc::CalcSBMwMixCSCCoeffs(const int16_t m[9], int16_t out[9]) const {
    InvertToQ12(FromQ12(m), out);
}

void AlgoMisc::CalcMBNRCSC1Coeffs(const int16_t m[9], int16_t out[9]) const {
    InvertToQ12(FromQ12(m), out);
}

void AlgoMisc::CalcMBNRCSC2Coeffs(const int16_t m[9], const uint16_t gains[4],
                                  int16_t out[9]) const {
    // The block takes one green gain, the mean of the two, rounded down.
    const auto green = static_cast<float>((gains[0] + gains[3]) >> 1);
    const float rgb[3] = {gains[1] / kQ12, green / kQ12, gains[2] / kQ12};
    float diagonal[9];
    MatrixDiag(rgb, 3, diagonal);
    std::array<float, 9> product;
    // The diagonal stands on the right, so each gain scales a column of m: the gains act on the
    // colour before the matrix does. A gain of 0 would leave the product without an inverse.
    MatrixMultiply(FromQ12(m).data(), 3, 3, diagonal, 3, 3, product.data());
    InvertToQ12(product, out);
}

void AlgoMisc::CalcMBNRNFCoeff(uint32_t level, uint8_t strength, uint8_t strength2, float,
                               int32_t mode, bool, int8_t* out, int8_t* out2) const {
    static constexpr float kGains[] = {1, 64, 96};
    static constexpr float kFactors[] = {0.475f, 0.8f, 0.8f};
    constexpr int8_t kCentre = 64;

    float factor = 0.9f;
    if (mode == 0) {
        // Mode 0 lets the strength follow the sensor gain: level 256 is a gain of 1 and gives
        // 0.475, level 16384 a gain of 64 and gives 0.8. There is no second kernel then, so its 25
        // weights are cleared.
        factor =
            CurveWalker(kGains, kFactors, std::size(kGains)).At(static_cast<float>(level) / 256);
        std::fill_n(out2, 25, 0);
    }
    sGaussianKernel::Make(strength * factor / 128, kCentre, 0.5f, mode > 0).Expand(out);
    if (mode > 0)
        sGaussianKernel::Make(strength2 * 1.8f / 128, kCentre, 0.5f, true).Expand(out2);
}

void AlgoMisc::CalcMBNRinvStdMemValue(const int32_t* levels, const uint32_t* noise, int32_t knots,
                                      uint32_t* out, uint8_t gain) const {
    constexpr int kFractionBits = 16;
    const auto scale = static_cast<float>(gain * 0.8 / 128);
    // The output buffer first holds the noise resampled at the 33 even levels, then each entry is
    // replaced by its inverse. With a gain of 160 the scale is 1.0, and a noise of 256 becomes
    // 65536 / 256 = 256 before packing.
    LinearInterpolate(knots, levels, noise, kNoiseCurvePoints, kNoiseLevels.data(), out);
    for (int i = 0; i < kNoiseCurvePoints; i++)
        out[i] = InverseNoiseWord(kFullScale / (scale * static_cast<float>(out[i])), kFractionBits);
}

const int16_t* AlgoMisc::GetBESCoeffs(uint32_t ratio, int8_t& set) const {
    set = ScalerSetSelect(ratio, kBESRatioLimits, 0, 1);
    return mBESCoeffTable[set].data();
}

const int16_t* AlgoMisc::GetBESCoeffs4Taps(uint32_t ratio, int8_t& set) const {
    set = ScalerSetSelect(ratio, kBESRatioLimits, 0, 1);
    return mBESCoeffTable4Taps[set].data();
}

// The set numbers for enlarging and for unity are the other way round from the BES banks.
const int16_t* AlgoMisc::GetFSCLCoeffs(uint32_t ratio, int8_t& set) const {
    set = ScalerSetSelect(ratio, kFSCLRatioLimits, 1, 0);
    return mGentleFlatCoeffTable[set].data();
}

uint32_t AlgoMisc::CalcMaxInputTileLines(uint32_t width, uint32_t height,
                                         const sGdcCfg* lens) const {
    constexpr int kSamples = 256;
    const double pitch = lens->pixSize_um * 0.001;
    // The lens centre's offset is turned from millimetres into pixels and added to half the image,
    // which gives the distance to the corner farthest from the centre.
    const double reachX = (width - 1.0) / 2 + std::fabs(lens->oc_X / pitch);
    const double reachY = (height - 1.0) / 2 + std::fabs(lens->oc_Y / pitch);
    const double farthestCorner = std::sqrt(reachX * reachX + reachY * reachY);

    // Each extreme starts at the opposite end so that the samples replace it.
    double largest = -farthestCorner;
    double smallest = farthestCorner;
    for (int i = 1; i <= kSamples; i++) {
        const double radius = farthestCorner * i / kSamples * pitch;
        // Undoes the distortion at this radius and gives the displacement in pixels. At 1000
        // pixels, a distortion of 25 per cent gives 1000 - 1000 / 1.25 = 200.
        const double shift =
            (radius - radius / (DistortionPercent(*lens, radius) / 100 + 1)) / pitch;
        largest = std::max(largest, shift);
        smallest = std::min(smallest, shift);
    }
    // The spread between the extremes counts, not the larger one alone, and a part of a line needs
    // a whole one.
    return SaturateCast<uint32_t>(std::ceil(largest - smallest));
}
