/*
 * Supplies this hardware generation's calculator and the formulas in which it departs from the
 * base class. Noise reduction kernels all pass through Calc5x5Coeff, and the inverse noise tables
 * share one format with 7 fraction bits. The three highlight tables start from an even ramp over 0
 * to 1, shape it with weightlum or quadra and store it in Q12. No method keeps state between
 * calls.
 */
#include "camera/common/AlgoMisc/AlgoMiscFennel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "camera/common/AlgoMisc/hpp_slopes.h"
#include "camera/common/AlgoMisc/noise_tables.h"
#include "camera/common/math/interpolation.h"
#include "platform/arithmetic.h"

namespace {

constexpr float kQ12 = 4096;
constexpr int kInverseNoiseFractionBits = 7;

// The spacing widens with the level: steps of 128 up to 1024, then four steps to each doubling.
// Noise curves passed to the float overload of CalcMBNRinvStdMemValue must be sampled at these
// levels.
constexpr float kNoiseLevels[kNoiseCurvePoints] = {
    0,     128,   256,   384,   512,   640,   768,   896,   1024,  1280,  1536,
    1792,  2048,  2560,  3072,  3584,  4096,  5120,  6144,  7168,  8192,  10240,
    12288, 14336, 16384, 20480, 24576, 28672, 32768, 40960, 49152, 57344, 65536};

// Where the points of the noise curve lie after a channel gain.
struct GainedLevels {
    // Indexed like an array by CurveWalker, which spares a scaled copy of the levels. With a gain
    // of 2, point 1 lies at 256 instead of 128.
    float gain;

    float operator[](size_t index) const { return gain * kNoiseLevels[index]; }
};

// Dividing by Count - 1 makes the last point exactly 1, so Count must be at least 2.
template <int Count>
std::array<float, Count> UnitRamp() {
    std::array<float, Count> ramp;
    for (int i = 0; i < Count; i++)
        ramp[i] = static_cast<float>(i) / (Count - 1);
    return ramp;
}

uint16_t ToQ12(float value) {
    return platform::SaturateCast<uint16_t>(value * kQ12 + 0.5f);
}

float Square(float value) {
    return value * value;
}

}  // namespace

// This definition decides which generation AlgoMisc::CreateInstance publishes.
AlgoMisc* CreateAlgoMisc() {
    return new AlgoMiscFennel;
}

void AlgoMiscFennel::CalcHPPGridLut(const sCalcHPPGridLutConfig* config, int32_t outRowStrideBytes,
                                    uint16_t* out, float noiseLevel, bool useCellTables) const {
    // The gain is held at 1/255 or more, so a configured gain of 0 never reaches the computation;
    // Q12 gains up to 16 are raised too.
    RapidVE_hpp_compute(*config, out, outRowStrideBytes / 2, noiseLevel,
                        std::max(config->Gain(), 1.0f / 255), useCellTables);
}

// The second kernel is written only when full is set; otherwise out2 stays as it was. Packed
// without full, a kernel takes just three bytes: the centre and two weights.
void AlgoMiscFennel::Calc5x5Coeff(float sigma1, float sigma2, bool full, int8_t* out, int8_t* out2,
                                  bool packed) const {
    const auto write = [=](float sigma, int8_t* weights) {
        const auto kernel = sGaussianKernel::Make(sigma, 63, 0.499f, full);
        if (!packed) {
            kernel.Expand(weights);
        } else if (full) {
            kernel.QuarterPack(weights);
        } else {
            weights[0] = kernel.centre;
            weights[1] = kernel.w1;
            weights[2] = kernel.w2;
        }
    };
    write(sigma1, out);
    if (full)
        write(sigma2, out2);
}

void AlgoMiscFennel::CalcMBNRNFCoeff(uint32_t level, uint8_t strength, uint8_t strength2,
                                     float noiseFactor, int32_t mode, bool fixed, int8_t* out,
                                     int8_t* out2) const {
    static constexpr float kGains[] = {1, 8, 64, 512, 4096};
    static constexpr float kFactors[] = {0.475f, 0.65f, 0.825f, 1, 1};
    constexpr float kWideFactor = 1.2f;
    constexpr float kFixedFactor = 0.5f;

    float factor = kWideFactor;
    if (mode == 0 && fixed) {
        factor = kFixedFactor;
    } else if (mode == 0) {
        const float byGain =
            CurveWalker(kGains, kFactors, std::size(kGains)).At(static_cast<float>(level) / 256);
        // Noise scales the factor by its square root, with 0.475 as the floor. At level 2048 (gain
        // 8) the curve gives 0.65, so a noise factor of 4 makes it 1.3, while 0.25 would make it
        // 0.325 and is raised to the floor.
        factor = std::max(kFactors[0], std::sqrt(noiseFactor) * byGain);
    }
    // In mode 0 this leaves out2 untouched, unlike the base class, which clears it.
    Calc5x5Coeff(strength * factor / 128, strength2 * kWideFactor / 128, mode > 0, out, out2, true);
}

void AlgoMiscFennel::CalcMBNRinvStdMemValue(const float* noise, uint32_t* out, uint8_t gain,
                                            const uint16_t* gains, const int16_t* weights) const {
    // The two inputs are ordered differently: gains run green, red, blue, but weights run red,
    // green, blue.
    const float greenGain = gains[0] / kQ12;
    const float redGain = gains[1] / kQ12;
    const float blueGain = gains[2] / kQ12;
    CurveWalker red(GainedLevels{redGain}, noise, kNoiseCurvePoints);
    CurveWalker blue(GainedLevels{blueGain}, noise, kNoiseCurvePoints);

    for (int i = 0; i < kNoiseCurvePoints; i++) {
        // Adds the channels' noise as variances. Red and blue are read from curves stretched by
        // their gain: with a red gain of 2, level 1024 takes the noise of level 512 and doubles
        // it. Green is read at the level itself.
        const float variance = Square(weights[1] / kQ12 * greenGain * noise[i]) +
                               Square(weights[0] / kQ12 * redGain * red.At(kNoiseLevels[i])) +
                               Square(weights[2] / kQ12 * blueGain * blue.At(kNoiseLevels[i]));
        out[i] = InverseNoiseWord(1 / (gain * 1.1f / 128 * std::sqrt(variance)),
                                  kInverseNoiseFractionBits);
    }
}

void AlgoMiscFennel::CalcMsMBNRinvStdMemValue(const uint32_t* noise, uint32_t* out,
                                              uint8_t gain) const {
    for (int i = 0; i < kNoiseCurvePoints; i++)
        out[i] = InverseNoiseWord(0x1p23f / (gain * static_cast<float>(noise[i])),
                                  kInverseNoiseFractionBits);
}

// The caller gets pointers to static tables of three and two words, not to be freed; the lengths
// are not passed back.
void AlgoMiscFennel::GetMBNRInvStdScale(const uint32_t*& first, const uint32_t*& second) const {
    static constexpr uint32_t kFirst[] = {0x10CA1, 0x10C89, 0xE182};
    static constexpr uint32_t kSecond[] = {0x263DB, 0x2006F};
    first = kFirst;
    second = kSecond;
}

// A rational quadratic from (x0, y0) to (x1, y1) with slopes s0 and s1 at its ends. When both
// slopes equal the chord's, it is the straight line. The ends must differ in x and in y, because
// both the chord and the denominator at the ends depend on it.
void AlgoMiscFennel::quadra(const float* src, float* dst, float x0, float x1, float y0, float y1,
                            float s0, float s1, int n) {
    const float chord = (y1 - y0) / (x1 - x0);
    for (int i = 0; i < n; i++) {
        const float t = (src[i] - x0) / (x1 - x0);
        dst[i] = (y1 - y0) * (t * (chord * t) + t * s0 * (1 - t)) /
                     (chord + (s0 + s1 - 2 * chord) * t * (1 - t)) +
                 y0;
    }
}

// An S-shaped weight made of two parabolas that meet at 0.5 halfway. With hi 1 and lo 0.5, inputs
// 0.625, 0.75 and 0.875 give 0.125, 0.5 and 0.875. Inputs above hi are cut in src itself. If lo is
// not below hi, every input takes the zero branch, so the zero width is never divided by.
void AlgoMiscFennel::weightlum(float* src, float* dst, float hi, float lo, int n) {
    const float start = std::min(hi, lo);
    const float halfWidth = (hi - start) / 2;
    for (int i = 0; i < n; i++) {
        src[i] = std::min(src[i], hi);
        if (src[i] <= start) {
            dst[i] = 0;
        } else if (src[i] <= (start + hi) / 2) {
            const double rise = (src[i] - start) / halfWidth;
            dst[i] = static_cast<float>(0.5 * rise * rise);
        } else {
            const double rest = (hi - src[i]) / halfWidth;
            dst[i] = static_cast<float>(1 - 0.5 * rest * rest);
        }
    }
}

void AlgoMiscFennel::CalcHRrcvLUT(uint16_t* out, float knee) const {
    auto points = UnitRamp<kHRRecoveryEntries>();
    float weights[kHRRecoveryEntries];
    weightlum(points.data(), weights, 1, knee, kHRRecoveryEntries);
    std::ranges::transform(weights, out, ToQ12);
}

void AlgoMiscFennel::CalcHRInBlendLUT(uint16_t* out, float knee) const {
    auto points = UnitRamp<kHRInBlendEntries>();
    float weights[kHRInBlendEntries];
    weightlum(points.data(), weights, 1, knee, kHRInBlendEntries);
    // The complement of the recovery weight: full up to the knee, then falling to 0 at the top.
    std::ranges::transform(weights, out, [](float weight) { return ToQ12(1 - weight); });
}

// Five curves lie one after another, for a headroom of 1, 2, 4, 8 and 16, each running from 0 to
// 1. The knee must be below 1, since the later segments divide by 1 - knee.
void AlgoMiscFennel::CalcHRSoftClipLUT(uint16_t* out, float knee) const {
    constexpr int kSegments = 5;
    constexpr int kPoints = kHRSoftClipEntries / kSegments;
    const auto points = UnitRamp<kPoints>();

    for (int segment = 0; segment < kSegments; segment++) {
        const auto headroom = static_cast<float>(1 << segment);
        const float startSlope =
            segment == 0 ? (1 - knee) / (2 - knee) : (headroom - knee) / (1 - knee);
        const float endSlope = startSlope * std::exp(segment == 0 ? 1 : 2 - 2 * headroom);
        float curve[kPoints];
        quadra(points.data(), curve, 0, 1, 0, 1, startSlope, endSlope, kPoints);
        std::ranges::transform(curve, out + segment * kPoints, ToQ12);
    }
}
