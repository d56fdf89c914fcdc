// The noise-processing block's per-frame computations: the spatial and chroma filters' tables and
// the temporal filter's tables and coefficients, from the sensor's noise model.

#include <algorithm>
#include <cmath>

#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "camera/IspDrivers/IspNoise.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/data/default_tables.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

constexpr uint32_t kLevels = 33;
constexpr uint32_t kGrid = CISPNOIProcDrvFennel::kChromaGrid;
// The grid indexes of the chroma profile's levels 1024, 896, ..., 0 and back.
constexpr uint32_t kChromaProfile[kGrid] = {32, 30, 28, 26, 24, 20, 16, 8, 0,
                                            8,  16, 20, 24, 26, 28, 30, 32};
// 65534.5 in units of 2^26, the point from which rounding would give 0xFFFF or more. Products
// below it round to at most 0xFFFE, so the 16-bit cast in NFCompute can't wrap.
constexpr uint64_t kLumaSaturation = 0x3FFFA000000;

constexpr uint32_t kCtfNoiseTable = 86;
constexpr uint32_t kCtfDifferenceTable = 87;
constexpr uint32_t kCtfThirdTable = 88;
constexpr uint32_t kCtfStatsTable = 90;
constexpr uint32_t kCtfStatsEntries = 64;
constexpr uint32_t kCtfUnity[3] = {0x50288, 0x5028C, 0x50290};
constexpr uint32_t kCtfGainLevel = 0x50258;
constexpr uint32_t kCtfControl = 0x50164;
constexpr uint32_t kCtfStrongBaseBit = 14;
constexpr uint32_t kCtfModeBit = 13;
struct sWordValue {
    uint32_t offset;
    uint32_t value;
};
// Fixed values that every CTFProcess call writes again, whatever the gain or mode.
constexpr sWordValue kCtfCoefficientWords[] = {
    {0x501B4, 0x181820}, {0x501B8, 0x181820}, {0x501BC, 0x181820}, {0x501C0, 0x080808},
    {0x501C4, 0x080808}, {0x501C8, 0x404040}, {0x501CC, 0x323232}, {0x501D0, 0x171717},
    {0x501D4, 0x060606}, {0x501D8, 0x010101}, {0x501DC, 0},        {0x501E0, 0}};
// Written only when CTFProcess runs with mode set; otherwise these registers keep what they held.
constexpr sWordValue kCtfModeWords[] = {{0x50304, 0x20E0}, {0x50308, 0x40A0}, {0x5030C, 0x8060},
                                        {0x50310, 0x8020}, {0x50344, 0xFFC0}, {0x50348, 0xFF80},
                                        {0x5034C, 0xFF40}};
constexpr uint32_t kNfChroma0 = 0x50578;
constexpr uint32_t kNfChroma12 = 0x505D0;
constexpr uint32_t kNfChroma34 = 0x505D4;

// sqrt(V0 + (Vi - V0) / c) x c: the constant part of a variance scales with c squared, the
// signal part with c. A zero weight contributes nothing.
float Weighted(float c, float v0, float vi) {
    // Without this exit a zero weight would divide by zero below and could spread NaN through the
    // sum. For a nonzero case take c = 0.5, v0 = 4, vi = 10: 0.5 x sqrt(4 + 12) = 2, which is also
    // sqrt(0.25 x 4 + 0.5 x 6).
    if (c == 0) {
        return 0;
    }
    return c * std::sqrt(v0 + (vi - v0) / c);
}

// Negative values give 0.
uint32_t RoundedLevel(float v) {
    return platform::SaturateCast<uint32_t>(std::floor(v + 0.5f));
}

}  // namespace

// Steps of 16 up to 256, of 32 up to 512, then of 64. NFProcess requests the noise at these
// levels, and kChromaProfile refers to them by position (entry 20 is 384), so a change here must
// be carried over to that profile.
constexpr uint16_t CISPNOIProcDrvFennel::kNFLevels[33] = {
    0,   16,  32,  48,  64,  80,  96,  112, 128, 144, 160, 176, 192, 208, 224, 240, 256,
    288, 320, 352, 384, 416, 448, 480, 512, 576, 640, 704, 768, 832, 896, 960, 1024};

void CISPNOIProcDrvFennel::NFCompute(const uint32_t* sigma, const sNFInputs& in, sNFResult& out) {
    // Noise reduction.
    float s[kLevels];
    // Scales the constant part of the variance by f squared and the signal part by f, as Weighted
    // does. With f = 0.25, s0 = 3 and si = 5 the variance becomes 0.0625 x 9 + 0.25 x 16 = 4.5625,
    // a deviation of about 2.14.
    if (in.reduction < 1024) {
        const float f = in.reduction / 1024.0f;
        const float s0 = static_cast<float>(sigma[0]);
        s[0] = f * s0;
        for (uint32_t i = 1; i < kLevels; i++) {
            const float si = static_cast<float>(sigma[i]);
            s[i] = f * std::sqrt(s0 * s0 + (si * si - s0 * s0) / f);
        }
    } else {
        for (uint32_t i = 0; i < kLevels; i++) {
            s[i] = static_cast<float>(sigma[i]);
        }
    }
    // Channel variances.
    float v[3][kLevels];
    const float r = in.red / in.green;
    const float b = in.blue / in.green;
    // Green comes first because red and blue are derived from it. With r = 2, a floor of 4 and a
    // variance of 10, red gets 4 x (4 + 6 / 2) = 28: the floor grew by r squared, the signal part
    // by r.
    for (uint32_t i = 0; i < kLevels; i++) {
        v[1][i] = s[i] * s[i];
    }
    for (uint32_t i = 0; i < kLevels; i++) {
        v[0][i] = r * r * (v[1][0] + (v[1][i] - v[1][0]) / r);
        v[2][i] = b * b * (v[1][0] + (v[1][i] - v[1][0]) / b);
    }
    // Deviations of luma and the two chroma rows: the inputs' deviations add.
    float dev[3][kLevels];
    for (uint32_t j = 0; j < 3; j++) {
        for (uint32_t i = 0; i < kLevels; i++) {
            float sum = 0;
            for (uint32_t k = 0; k < 3; k++) {
                // The matrix is 4.12 fixed point, so 4096 is a weight of 1. Taking the magnitude
                // keeps negative chroma weights from cancelling noise.
                const float c = std::abs(in.matrix[3 * j + k]) / 4096.0f;
                sum += Weighted(c, v[k][0], v[k][i]);
            }
            dev[j][i] = sum;
        }
    }
    // Raises only the luma entry for level 0. It must precede the resampling, which copies it to
    // y[0]; later entries don't use it, since the one for 32 already falls on a knot of its own.
    dev[0][0] *= 4;

    // Luma resampled onto 0, 32, ..., 1024.
    uint32_t y[kLevels];
    y[0] = RoundedLevel(dev[0][0]);
    for (uint32_t j = 1; j < kLevels; j++) {
        const float t = 32.0f * j;
        uint32_t upper = 1;
        // Finds the first knot at or above t. Up to 512 each t is itself a knot, so the
        // interpolation returns that knot's value; above it every second t falls midway, as 544
        // does between 512 and 576. The bound keeps upper inside the table.
        while (upper < kLevels - 1 && kNFLevels[upper] < t) {
            upper++;
        }
        const float x0 = kNFLevels[upper - 1];
        const float x1 = kNFLevels[upper];
        const float value =
            dev[0][upper - 1] + (dev[0][upper] - dev[0][upper - 1]) * (t - x0) / (x1 - x0);
        y[j] = RoundedLevel(value);
    }
    uint32_t cbProfile[kGrid], crProfile[kGrid];
    // The middle entry, 8, is level 0 and both ends are level 1024, so each profile is symmetric
    // about the centre.
    for (uint32_t k = 0; k < kGrid; k++) {
        cbProfile[k] = RoundedLevel(dev[1][kChromaProfile[k]]);
        crProfile[k] = RoundedLevel(dev[2][kChromaProfile[k]]);
    }

    // Strengths.
    const uint32_t* c = in.tuning;
    // A lumaStrength of 128 leaves the tuning word's low half unchanged. With that half at 4096, a
    // y of 65536 gives a product of 2^28 and a table entry of 4.
    const uint32_t scale = ((c[6] & 0xFFFF) * in.lumaStrength) >> 7;
    for (uint32_t j = 0; j < kLevels; j++) {
        const uint64_t p = uint64_t{y[j]} * scale;
        out.luma[j] = p < kLumaSaturation ? static_cast<uint16_t>((p + (1u << 25)) >> 26) : 0xFFFF;
    }
    // Here the scaling keeps 16 fractional bits: a and bb are shifted by 17, and the other 16 bits
    // go only after the two are added. Two terms of 1.5 (0x18000) therefore give 3, where rounding
    // each first would give 4.
    const uint32_t w = c[1] * in.chromaStrength;
    uint32_t a[kGrid], bb[kGrid];
    for (uint32_t k = 0; k < kGrid; k++) {
        a[k] = static_cast<uint32_t>((uint64_t{cbProfile[k]} * w) >> 17);
        bb[k] = static_cast<uint32_t>((uint64_t{crProfile[k]} * w) >> 17);
    }
    for (uint32_t row = 0; row < kGrid; row++) {
        for (uint32_t col = 0; col < kGrid; col++) {
            // One operand is widened to 64 bits so that the sum can't overflow before the shift.
            out.cb[row][col] = static_cast<uint16_t>((uint64_t{a[row]} + bb[col] + 0x8000) >> 16);
            out.cr[row][col] = static_cast<uint16_t>((uint64_t{bb[row]} + a[col] + 0x8000) >> 16);
        }
    }
    // Coefficients 0, 1 and 3 are relative to the luma scale, so a higher lumaStrength lowers
    // them; scale is 0 when lumaStrength is 0, hence DivideOrZero. Coefficients 2 and 4 follow the
    // chroma strength alone and are rounded: at strength 128, q is 2048 and a tuning word of 320
    // gives 5.
    const uint32_t q = 16u * in.chromaStrength;
    auto capped = [](uint32_t x) { return static_cast<uint8_t>(std::min<uint32_t>(255, x)); };
    out.chroma[0] = static_cast<uint8_t>(DivideOrZero(q * c[0], scale) >> 7);
    out.chroma[1] = capped(DivideOrZero(q * c[2], scale) >> 7);
    out.chroma[2] = capped((q * c[3] + 0x10000) >> 17);
    out.chroma[3] = capped(DivideOrZero(q * c[4], scale) >> 7);
    out.chroma[4] = capped((q * c[5] + 0x10000) >> 17);
}

// Gathers the noise and the tuning, then leaves the result in m_nf for NFApply. wbGains and matrix
// are read without a null check, so both must be valid.
void CISPNOIProcDrvFennel::NFProcess(uint32_t sensorId, bool m1, uint8_t lumaStrength,
                                     uint8_t chromaStrength, uint16_t g1, uint16_t, uint16_t g3,
                                     uint16_t g4, bool m2, bool m3, uint16_t g5, uint16_t g6,
                                     uint32_t reduction, bool tuningMode, sBTRGGB16* wbGains,
                                     int16_t* matrix) {
    // Zeroed so that without a noise source the filter tables come out as zero instead of from
    // stack contents; the chroma coefficients still follow the tuning.
    uint32_t sigma[kLevels] = {};
    if (CIspNoiseSource* noise = CIspNoiseSource::Provider()) {
        sNoiseStdRequest request;
        request.alternate = m1;
        request.quarterDigital = m2;
        request.useTables = m3;
        request.key0 = g5;
        request.analogGain = g1;
        request.digitalGain = g3;
        request.key1 = g4;
        request.postGain = g6;
        request.levels = kNFLevels;
        request.levelCount = kLevels;
        request.forceResample = true;
        noise->GetStdTableByID(sensorId, request, sigma);
    }
    // The generic tuning's strengths stand in for a sensor without a tuning object.
    sCLRProcNFConfigGen10 tuning = kNFConfigsGen10[tuningMode ? 1 : 0];
    // Both lookups may return null, in which case the generic strengths chosen above stay in use.
    if (CSensorTuningSource* registry = CSensorTuningSource::Provider()) {
        if (CSensorTuningParam* params = registry->TuningParamsByID(sensorId)) {
            params->NFSettingGen10(tuningMode, &tuning);
        }
    }
    const sNFInputs in{.lumaStrength = lumaStrength,
                       .chromaStrength = chromaStrength,
                       .reduction = reduction,
                       .red = static_cast<float>(wbGains->r),
                       .green = static_cast<float>(wbGains->gr),
                       .blue = static_cast<float>(wbGains->b),
                       .matrix = matrix,
                       .tuning = tuning.strengths};
    // The inputs point into the local tuning and the caller's matrix, so they are good only for
    // the length of this call.
    NFCompute(sigma, in, m_nf);
}

void CISPNOIProcDrvFennel::NFApply() {
    NFstdYLUTAccess(m_nf.luma, 0, true);
    NFCbLUTAccess(m_nf.cb, true);
    NFCrLUTAccess(m_nf.cr, true);
    m_regs.Write(kNfChroma0, m_nf.chroma[0]);
    // Two coefficients share a register, the higher-numbered one in the upper half; NFApply writes
    // the whole word, so nothing else in it survives.
    m_regs.Write(kNfChroma12, uint32_t{m_nf.chroma[2]} << 16 | m_nf.chroma[1]);
    m_regs.Write(kNfChroma34, uint32_t{m_nf.chroma[4]} << 16 | m_nf.chroma[3]);
}

void CISPNOIProcDrvFennel::CTFCompute(const uint32_t* sigma, const sCTFInputs& in,
                                      sCTFResult& out) {
    const float f = in.gain / 256.0f;
    // The level is log2 of the gain, rounded and held to 0 to 3. A gain of 700 is 2.73x, log2 is
    // 1.45 and the level is 1; 768 is 3x and gives 2. Gains below 1.0 give 0.
    const float l = std::clamp(std::log2(f), 0.0f, 3.0f);
    out.gainLevel = static_cast<uint32_t>(l + 0.5f);

    // strength scales the variance, so the deviation takes its square root: 256 halves the noise
    // and 4096 doubles it.
    const float k = std::sqrt(in.strength / 1024.0f);
    uint32_t n[kLevels];
    for (uint32_t i = 0; i < kLevels; i++) {
        const uint32_t u = platform::SaturateCast<uint32_t>(k * sigma[i] + 0.5f);
        const uint64_t w = uint64_t{u} * in.tableScale;
        // n keeps 16 fractional bits for the steps below, while the table entry drops them. With
        // tableScale at 128, a u of 0x80000 stays 0x80000 in n and becomes 8 in the table.
        n[i] = static_cast<uint32_t>(w >> 7);
        out.noise[i] = static_cast<uint16_t>(w >> 23);
    }
    // Each entry adds the noise at two levels: row r stands for 128 x r, and column c for 256
    // times its distance from column 4. Row 2, column 6 adds the noise at 256 and at 512, and
    // column 2 holds the same value.
    for (uint32_t r = 0; r < 9; r++) {
        const float g = n[4 * r] / 65536.0f;
        for (uint32_t c = 0; c < 9; c++) {
            const uint32_t d = c > 4 ? c - 4 : 4 - c;
            const uint32_t e = platform::SaturateCast<uint32_t>(g + n[8 * d] / 65536.0f + 0.5f);
            out.difference[9 * r + c] = e > 0xFFFE ? 0xFFFF : static_cast<uint16_t>(e);
        }
    }
    // A higher gain level packs the five samples closer to black. Level 0 takes every eighth
    // entry, 0 to 1024 in steps of 256; level 3 takes the first five, 0 to 128 in steps of 32.
    const uint32_t s = 3 - out.gainLevel;
    for (uint32_t m = 0; m < 5; m++) {
        out.samples[m] = n[m << s] / 65536.0f;
    }

    // Total-difference coefficients: the filter's reach over the noise of the sample that the
    // gain selects.
    const uint32_t d = in.chromaDifference ? 8 : 0;
    float base = in.strongBase ? 2.8f : 2.1f;
    if (in.mode) {
        base *= 0.9f;
    }
    const float full = 8192.0f * base;
    const float e = full / (16 + 2 * d);
    // Higher gains select a lower sample: 1.0 and below picks the fifth, 4.0 gives ceil(1.25) = 2,
    // and 5.0 or more picks the first.
    const uint32_t sample = static_cast<uint32_t>(std::ceil(5.0f / std::max(f, 1.0f)));
    float noise = out.samples[std::clamp<uint32_t>(sample, 1, 5) - 1];
    // Written as a negated test so that NaN is replaced too; the noise is a divisor below.
    if (!(noise > 0)) {
        noise = 1.0f;
    }
    constexpr float kReach = 0.2513158f;
    // For example, with both flags and mode clear, full is 17203.2 and e is 1075.2. A noise of
    // 2000 then gives 8.65, so u is 9, the coefficients are 144, 0 and 0, and the normaliser is
    // about 119.5.
    uint32_t u = platform::SaturateCast<uint32_t>(e * 64 * kReach / noise + 0.5f);
    u = std::clamp<uint32_t>(u, 1, 15);
    out.totalDiff[0] = static_cast<uint8_t>(std::min<uint32_t>(255, 16 * u));
    out.totalDiff[1] = static_cast<uint8_t>(std::min<uint32_t>(255, d * u));
    out.totalDiff[2] = out.totalDiff[1];
    // The divisor is at least 16, because u is never below 1. Dividing by the coefficients as
    // stored makes up for the rounding and clamping of u.
    out.normaliser = full / (out.totalDiff[0] + out.totalDiff[1] + out.totalDiff[2]);
}

void CISPNOIProcDrvFennel::CTFProcess(uint8_t model, uint16_t, uint16_t, uint64_t, uint64_t,
                                      bool mode, bool, uint16_t x2, uint16_t x3, uint32_t gain,
                                      uint16_t x4, bool flag4, bool flag5, uint16_t x1, uint16_t x5,
                                      uint32_t strength, bool, bool chromaDifference,
                                      float* samples, float* normaliser, float x3Divisor,
                                      uint16_t tableScale) {
    for (uint32_t offset : kCtfUnity) {
        m_regs.Write(offset, 0x1000);
    }
    // Stays zero when there is no noise source; CTFCompute then falls back to a noise of 1 for its
    // divisor.
    uint32_t sigma[kLevels] = {};
    if (CIspNoiseSource* noise = CIspNoiseSource::Provider()) {
        sNoiseStdRequest request;
        request.quarterDigital = flag4;
        request.useTables = flag5;
        request.key0 = x1;
        request.analogGain = x2;
        request.digitalGain =
            static_cast<uint16_t>(platform::SaturateCast<int32_t>(x3 / x3Divisor));
        request.key1 = x4;
        request.postGain = x5;
        request.levels = kIspNoiseLevelsStep32;
        request.levelCount = kLevels;
        request.forceResample = true;
        noise->GetStdTable(model, request, sigma);
    }
    // strongBase is taken from the control word as it stands now, so bit 14 has to be in place
    // before this call.
    const sCTFInputs in{.gain = gain,
                        .strength = strength,
                        .tableScale = tableScale,
                        .mode = mode,
                        .chromaDifference = chromaDifference,
                        .strongBase = ((m_regs.Read(kCtfControl) >> kCtfStrongBaseBit) & 1) != 0};
    sCTFResult out;
    CTFCompute(sigma, in, out);

    // The same noise curve goes to components 1 to 3, while the difference table below goes only
    // to 1 and 2.
    for (uint32_t component = 1; component <= 3; component++) {
        m_image->AccessTable(kCtfNoiseTable, out.noise, kLevels, 0, component, true);
    }
    for (uint32_t component = 1; component <= 2; component++) {
        m_image->AccessTable(kCtfDifferenceTable, out.difference, 81, 0, component, true);
    }
    // Only the first entry is 128; the initialiser leaves the other 32 at zero.
    uint16_t third[kLevels] = {128};
    for (uint32_t component = 1; component <= 3; component++) {
        m_image->AccessTable(kCtfThirdTable, third, kLevels, 0, component, true);
    }
    std::copy(out.samples, out.samples + 5, samples);
    m_regs.Write(kCtfGainLevel, out.gainLevel & 0xF);
    for (const sWordValue& w : kCtfCoefficientWords) {
        m_regs.Write(w.offset, w.value);
    }
    *normaliser = out.normaliser;
    CTFdTotCoeffSet(out.totalDiff);
    // Touches bit 13 alone and leaves bit 14, read above, as it was. With mode clear nothing here
    // is undone, so the values of an earlier call with mode set remain.
    if (mode) {
        m_regs.SetBits(kCtfControl, 1u << kCtfModeBit, false);
        for (const sWordValue& w : kCtfModeWords) {
            m_regs.Write(w.offset, w.value);
        }
    }
}

void CISPNOIProcDrvFennel::CTFStatProcess(uint16_t) {
    uint32_t stats[kCtfStatsEntries];
    m_image->AccessTable(kCtfStatsTable, stats, kCtfStatsEntries, 0, 0, false);
    // The whole table is read, but only its last word is used: two signed bytes, the low one
    // first.
    const uint32_t last = stats[kCtfStatsEntries - 1];
    const int16_t lo = static_cast<int8_t>(last & 0xFF);
    const int16_t hi = static_cast<int8_t>((last >> 8) & 0xFF);
    // Clearing bit 0 rounds down to even, for negative values too: 5 becomes 4 and -3 becomes -4.
    // A last word ending in 0x05FD has hi = 5 and lo = -3, so the stats become 128, 128, 5, -4,
    // 320, -4.
    const int16_t loEven = static_cast<int16_t>(lo & ~1);
    m_ctfStats[0] = 128;
    m_ctfStats[1] = 128;
    m_ctfStats[2] = hi;
    m_ctfStats[3] = loEven;
    // hi lies within -128 to 127, so the product stays within -8192 to 8128 and fits 16 bits.
    m_ctfStats[4] = static_cast<int16_t>(64 * hi);
    m_ctfStats[5] = loEven;
}
