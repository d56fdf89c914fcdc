// The raw noise filter: per frame RNFProcess computes kernels, thresholds and the status record
// from the sensor's noise and the gains, and RNFApply writes them with the radial gains.

#include <algorithm>
#include <cmath>

#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/RawProcRegisters.h"
#include "camera/IspDrivers/IspNoiseModel.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"

using namespace raw_registers;

namespace {

constexpr uint32_t kRnfControl = 0x44034;
constexpr uint32_t kBypassThreshold = 0x44040;  // four words
constexpr uint32_t kOptCenter = 0x44050;
constexpr uint32_t kBinning = 0x4405C;
// The four sets of three words fill 48 bytes up to 0x440D4, where the first window centre words
// begin, so a fifth set would overwrite them.
constexpr uint32_t kKernelSelect = 0x440A4;                // centre, edge, corner; 12 bytes per set
constexpr uint32_t kWindowCentre[2] = {0x440D4, 0x44114};  // eight words each
constexpr uint32_t kWindowZero = 0x440F4;                  // eight words
constexpr uint32_t kStrength = 0x4413C;                    // four words
constexpr uint32_t kLevels = 0x4414C;                      // 14 words
constexpr uint32_t kRows[3] = {0x44184, 0x441BC, 0x441F4};  // 14 words each
constexpr uint32_t kMix = 0x4422C;                          // 14 words
// S0-S2 have a word of their own after the mix words: the fourteen mix words reach 0x44260, so
// the thirteenth would overwrite them at 0x4425C.
constexpr uint32_t kS = 0x44264;

// Equals Binning(false, false), which puts 63 in each half.
constexpr uint32_t kBinningDefault = 0x3F003F;

struct sRegisterValue {
    uint32_t offset;
    uint32_t value;
};
constexpr sRegisterValue kConstants[] = {
    {0x44060, 0},         {0x44068, 0},       {0x44070, 0},       {0x44078, 0},
    {0x4407C, 0},         {0x44080, 0},       {0x44064, 0x3E00},  {0x4406C, 0x3E00},
    {0x44074, 0x2000200}, {0x44084, 0x1000},  {0x44088, 0xA0000}, {0x44094, 0xA0000},
    {0x44098, 0xA0000},   {0x4409C, 0xA0000}, {0x440A0, 0xA0000}, {0x4408C, 0x80000},
    {0x44090, 0x80000},
};

// The gain curve of the filter's strength: (total gain, factor).
struct sPoint {
    double x;
    double y;
};
// The x values are gains with 1.0 as unity, while callers pass gains where 256 is unity. The last
// two factors are equal, so the curve is flat from 512 on, and gains past 4096 also stay at 0.25.
constexpr sPoint kGainCurve[] = {{1, 1.0}, {8, 0.75}, {64, 0.5}, {512, 0.25}, {4096, 0.25}};

// The horizontal choice goes to the low half and the vertical one to the high half, so (true,
// false) gives 127 | 63 << 16.
uint32_t Binning(bool horizontal, bool vertical) {
    return (horizontal ? 127u : 63u) | (vertical ? 127u : 63u) << 16;
}

// The record starts zeroed, so a field not set here, such as levels, k or mixLow, is written to
// its register as 0. v[0] is the one value that follows the gain.
sRNFSTSParam Defaults(uint32_t totalGain) {
    sRNFSTSParam p{};
    std::fill(std::begin(p.strengthA), std::end(p.strengthA), 32);
    std::fill(std::begin(p.strengthB), std::end(p.strengthB), 32);
    p.s[0] = 51;
    p.s[1] = 51;
    p.s[2] = 52;
    std::fill(std::begin(p.rowValue[2]), std::end(p.rowValue[2]), 0x1FFF);
    std::fill(std::begin(p.rowShift[0]), std::end(p.rowShift[0]), 1);
    std::fill(std::begin(p.rowShift[1]), std::end(p.rowShift[1]), 1);
    std::fill(std::begin(p.mixMiddle), std::end(p.mixMiddle), 64);
    std::fill(std::begin(p.mixHigh), std::end(p.mixHigh), 64);
    p.m[0] = 256;
    p.m[1] = 256;
    p.n[0] = 1024;
    p.n[1] = 256;
    p.n[2] = 256;
    p.u[0] = 256;
    p.u[1] = 256;
    p.v[0] = CISPRawProcDrvFennel::RnfV0(totalGain);
    return p;
}

// sqrt(a / b) in 4.12, truncated; unity when b is 0.
uint32_t RootRatio(uint16_t a, uint16_t b) {
    if (b == 0) {
        return 4096;
    }
    // The cast makes the division a floating-point one before the root is taken. For a = 8192 and
    // b = 4096 the root of 2 gives 5792.
    return static_cast<uint32_t>(std::sqrt(static_cast<double>(a) / b) * 4096.0);
}

}  // namespace

// Interpolates linearly on kGainCurve and returns the factor with 1.25 x 65536 = 81920 standing
// for unity gain. A total gain of 1024 is 4.0, between (1, 1.0) and (8, 0.75): 1 - 0.25 x 3 / 7 =
// 0.8929, which gives 73142.
uint32_t CISPRawProcDrvFennel::RnfGainScale(uint32_t totalGain) {
    const double g = totalGain / 256.0;
    size_t j = 1;
    // j stops at the last point, so a and b both exist for every gain. A gain below 1.0 extends
    // the first segment and gets a factor slightly above 1.
    while (j + 1 < std::size(kGainCurve) && kGainCurve[j].x < g) {
        j++;
    }
    const sPoint& a = kGainCurve[j - 1];
    const sPoint& b = kGainCurve[j];
    const double y = a.y + (b.y - a.y) * (g - a.x) / (b.x - a.x);
    return static_cast<uint32_t>(81920.0 * y);
}

uint16_t CISPRawProcDrvFennel::RnfV0(uint32_t totalGain) {
    // Gains from 1.0 up to just below 25.0 map to 0..255 in steps of 24; a gain outside that range
    // takes 256. The result then falls from 256 by about 0.3 per step: gain 256 gives 256, and a
    // step of 256 gives (1048576 - 314624) >> 12 = 179.
    const uint32_t g = totalGain >= 256 && totalGain < 6400 ? (totalGain - 256) / 24 : 256;
    return static_cast<uint16_t>((0x100000 - 1229 * g) >> 12);
}

// Multiplies the distance of h from unity by k / 128, where k is 1.25 times the strength, rounded.
// Strength 0 returns unity, 102 gives k = 128 and returns h itself, and 128 gives k = 160, which
// widens the distance by 1.25.
uint16_t CISPRawProcDrvFennel::RnfScaledRadialGain(uint16_t h, uint8_t strength) {
    const uint32_t k = static_cast<uint32_t>(strength * 160 / 128.0 + 0.5);
    const uint32_t b = k * 512;
    // The product is unsigned, so each branch subtracts the smaller value from the larger one. The
    // shift truncates the distance, which rounds both branches towards unity.
    if (h <= kUnitGain) {
        return static_cast<uint16_t>(kUnitGain - (((kUnitGain - h) * b) >> 16));
    }
    return static_cast<uint16_t>((((h - kUnitGain) * b) >> 16) + kUnitGain);
}

// Changes bits 1-7 alone: the four flags, bit 5 cleared and 3 in bits 6-7. Bit 0 and the radius
// scale in bits 8-10 share this word and must survive the call.
void CISPRawProcDrvFennel::RNFConfig(bool a, bool b, bool c, bool d) {
    m_regs.Put(kRnfControl,
               {{{1, 1}, a}, {{2, 1}, b}, {{3, 1}, c}, {{4, 1}, d}, {{5, 1}, 0}, {{6, 2}, 3}});
}

void CISPRawProcDrvFennel::RNFBypassThresholdSet(uint16_t t0, uint16_t t1, uint16_t t2,
                                                 uint16_t t3) {
    // The registers take each pair in swapped order, so t0 goes to the second word and t1 to the
    // first.
    const uint16_t order[4] = {t1, t0, t3, t2};
    for (uint32_t i = 0; i < 4; i++) {
        m_regs.Put({kBypassThreshold + 4 * i, {0, 16}}, order[i]);
    }
}

void CISPRawProcDrvFennel::RNFBinningModeSet(bool horizontal, bool vertical) {
    m_regs.Write(kBinning, Binning(horizontal, vertical));
}

void CISPRawProcDrvFennel::RNFOptCenterSet(uint16_t x, uint16_t y) {
    m_regs.Put(kOptCenter, {{{0, 14}, x}, {{16, 14}, y}});
}

// The field has three bits, so a scale of 13 is stored as 5. The call also resets the binning
// word, so RNFBinningModeSet has to come after it for a binning choice to last.
void CISPRawProcDrvFennel::RNFRadiusScaleSet(uint8_t scale) {
    m_regs.Put({kRnfControl, {8, 3}}, scale);
    m_regs.Write(kBinning, kBinningDefault);
}

// The last argument of AccessTable picks the direction, true to write and false to read, which is
// why gains is not const here.
void CISPRawProcDrvFennel::RNFRadialGainsSet(uint16_t* gains) {
    m_image->AccessTable(kRnfRadialTable, gains, kRadialGains, 0, 0, true);
}

void CISPRawProcDrvFennel::RNFRadialGainsGet(uint16_t* gains) {
    m_image->AccessTable(kRnfRadialTable, gains, kRadialGains, 0, 0, false);
}

// Copies kRadialGains values into the driver and writes no table. They take effect at the next
// RNFApply, which scales and inverts them.
void CISPRawProcDrvFennel::RNFRadialGainsInit(const uint16_t* gains) {
    std::copy(gains, gains + kRadialGains, m_radialGain);
}

void CISPRawProcDrvFennel::GetSTSParam(sRNFSTSParam* out) {
    *out = m_sts;
}

// Fills m_kernel, m_threshold and m_sts for RNFApply, and writes just the kernel-select, window
// and constant words itself. The unnamed arguments have no effect. wbGains needs three entries
// with the common divisor in the middle, and is read when strength is not 0.
void CISPRawProcDrvFennel::RNFProcess(uint32_t sensorId, bool noiseFlag, uint8_t strength, uint16_t,
                                      uint16_t gain1, uint16_t gain2, uint32_t gain3,
                                      uint16_t level, uint32_t, uint16_t* wbGains, uint32_t,
                                      uint32_t levelB, bool flagB, bool flagA, uint16_t param, bool,
                                      bool, uint32_t, bool, bool fixedScale) {
    // Each gain has 256 as unity, so the product of three carries 24 fraction bits and the shift
    // by 16 brings it back to 8. With 1024, 256 and 256 the total is 1024, or 4.0. The 64-bit
    // operands keep the product from wrapping.
    const uint32_t totalGain =
        static_cast<uint32_t>((uint64_t{gain1} * gain2 * uint64_t{gain3}) >> 16);
    // Strength 0 gives an identity kernel, with the centre at 63 and its neighbours at 0, and zero
    // thresholds. The steps after this branch still run, so the record and registers are refreshed
    // either way.
    if (strength == 0) {
        for (auto& kernel : m_kernel) {
            std::fill(std::begin(kernel), std::end(kernel), 0);
            kernel[4] = 63;
        }
        for (auto& row : m_threshold) {
            std::fill(std::begin(row), std::end(row), 0);
        }
    } else {
        // 1-2. Kernels from the sensor's spatial sigma.
        double u = 1.0;
        // A missing registry, sensor entry or filter setting leaves u at 1.0, the same as a sigma
        // of 1.
        if (CSensorTuningSource* registry = CSensorTuningSource::Provider()) {
            const CSensorTuningParam* tuning = registry->TuningParamsByID(sensorId);
            const sRNFSettings* rnf = tuning ? tuning->RNFSettings() : nullptr;
            if (rnf) {
                // The sigma has 16 fraction bits. A sigma of 0 makes u infinite and both
                // exponentials 0, so the centre tap alone remains.
                const double sigma = rnf->spatialSigma / 65536.0;
                u = 1.0 / (sigma * sigma);
            }
        }
        // These are Gaussian weights exp(-d^2 / (2 sigma^2)): a corner lies at d^2 = 2 and an edge
        // at 1. With u = 1 they truncate to 23 and 38 beside a centre of 63.
        const uint32_t corner = static_cast<uint32_t>(63.0 * std::exp(-u));
        const uint32_t edge = static_cast<uint32_t>(63.0 * std::exp(-u / 2));
        const uint32_t raw[9] = {corner, edge, corner, edge, 63, edge, corner, edge, corner};
        const uint32_t max = *std::max_element(std::begin(raw), std::end(raw));
        // The channels get equal kernels. The register words further down depend on that, since
        // they are built from channel 0 alone.
        for (auto& kernel : m_kernel) {
            for (uint32_t i = 0; i < 9; i++) {
                kernel[i] = max ? static_cast<uint32_t>(raw[i] * 63.0 / max + 0.499) : 0;
            }
        }
        // 3-4. Thresholds from the noise, scaled by the white balance for the colour rows.
        const uint64_t r = RootRatio(wbGains[0], wbGains[1]);
        const uint64_t b = RootRatio(wbGains[2], wbGains[1]);
        uint32_t std[kNoiseLevels];
        // The table starts at zero, so without a noise source every threshold comes out as 0. The
        // request asks for kNoiseLevels entries, and the threshold loop must not read past them.
        std::fill(std::begin(std), std::end(std), 0);
        if (CIspNoiseSource* noise = CIspNoiseSource::Provider()) {
            sNoiseStdRequest rq;
            rq.totalGain = false;
            rq.alternate = noiseFlag;
            rq.quarterDigital = flagA;
            rq.useTables = flagB;
            rq.keyFlag = false;
            rq.key0 = param;
            rq.analogGain = gain1;
            // The level scales the digital gain with 256 as unity, rounded to nearest: level 512
            // with gain2 256 asks for the noise at 512.
            rq.digitalGain = static_cast<uint16_t>(static_cast<int>(level * gain2 / 256.0 + 0.5));
            rq.key1 = level;
            rq.postGain = static_cast<uint16_t>(levelB);
            rq.levels = kNoiseStandardLevels;
            rq.levelCount = kNoiseLevels;
            rq.forceResample = false;
            noise->GetStdTableByID(sensorId, rq, std);
        }
        // 5. Gain scale and strength.
        const uint64_t f = fixedScale ? 81920 : RnfGainScale(totalGain);
        // The product can pass 32 bits, so it stays in 64. Strength 100 at a total gain of 4.0
        // gives 51200 x 73142 >> 16 = 57142.
        const uint64_t p = ((uint64_t{strength} * 512) * f) >> 16;
        for (uint32_t i = 0; i < kNoiseLevelCount; i++) {
            // Rows 0 and 3 use the plain noise, row 1 is scaled by the first white-balance ratio
            // and row 2 by the last.
            const uint64_t s[4] = {std[i], (uint64_t{std[i]} * r) / 4096,
                                   (uint64_t{std[i]} * b) / 4096, std[i]};
            for (uint32_t k = 0; k < 4; k++) {
                // The two shifts divide by 2^32 in all, and each rounds to nearest. A noise value
                // of 2097152 with p = 57142 gives 1828544 and then 28.
                const uint32_t first = static_cast<uint32_t>((s[k] * p + 0x8000) >> 16);
                m_threshold[k][i] = (first + 0x8000u) >> 16;
            }
        }
    }
    // 6. The record's defaults.
    m_sts = Defaults(totalGain);
    // 7. Kernel-select and window words, from channel 0's kernel, and the constants.
    const uint32_t centre = m_kernel[0][4] & 0x3F;
    const uint32_t edge = m_kernel[0][1] & 0x3F;
    const uint32_t corner = m_kernel[0][0] & 0x3F;
    for (uint32_t k = 0; k < 4; k++) {
        m_regs.Write(kKernelSelect + 12 * k, centre);
        m_regs.Write(kKernelSelect + 12 * k + 4, edge);
        m_regs.Write(kKernelSelect + 12 * k + 8, corner);
    }
    for (uint32_t i = 0; i < 8; i++) {
        m_regs.Write(kWindowCentre[0] + 4 * i, centre);
        m_regs.Write(kWindowZero + 4 * i, 0);
        m_regs.Write(kWindowCentre[1] + 4 * i, centre);
    }
    // These words are written on each call whatever the strength. Their addresses end at 0x440A0,
    // one word below the kernel-select words, so the order of the two writes does not matter.
    for (const sRegisterValue& c : kConstants) {
        m_regs.Write(c.offset, c.value);
    }
}

// Needs an earlier RNFProcess for the kernels, thresholds and record, and RNFRadialGainsInit for
// the radial gains. The strength here acts on the radial gains alone and is separate from the one
// given to RNFProcess; boost acts on the record's strengths alone.
void CISPRawProcDrvFennel::RNFApply(bool boost, uint8_t strength) {
    // 1. Thresholds, one component of table 65 per channel.
    for (uint32_t k = 0; k < 4; k++) {
        RNFCoefficientsSet(m_kernel[k]);
        // The channel argument counts from 1 here, while the single-channel radial tables below
        // pass 0.
        m_image->AccessTable(kRnfThresholdTable, m_threshold[k], kNoiseLevelCount, 0, k + 1, true);
    }
    // 2. Radial gains moved towards unity by the strength, for the later stages.
    uint16_t scaled[kRadialGains];
    for (uint32_t i = 0; i < kRadialGains; i++) {
        scaled[i] = RnfScaledRadialGain(m_radialGain[i], strength);
    }
    m_image->AccessTable(kDemosaicRadialTable, scaled, kRadialGains, 0, 0, true);
    m_image->AccessTable(kMbnrRadialTable, scaled, kRadialGains, 0, 0, true);
    for (uint32_t table : kDownstreamRadialTables) {
        m_image->AccessTable(table, scaled, kRadialGains, 0, 0, true);
    }
    // 3. The filter's own radial gains are their inverses.
    uint16_t inverse[kRadialGains];
    for (uint32_t i = 0; i < kRadialGains; i++) {
        // Both gains have 12 fraction bits, so the inverse is 2^24 / scaled: 2048 gives 8192. A
        // gain of 0 takes unity instead of dividing by zero, and the cap matters from 256 down,
        // where the quotient reaches 65536.
        inverse[i] = scaled[i] == 0 ? kUnitGain
                                    : static_cast<uint16_t>(std::min<double>(
                                          0xFFFF, std::floor(4096.0 * 4096.0 / scaled[i])));
    }
    RNFRadialGainsSet(inverse);
    // 4. The record.
    const double j = boost ? 1.5 : 1.0;
    const sRNFSTSParam& p = m_sts;
    for (uint32_t i = 0; i < 4; i++) {
        // Adding 0.5 rounds before the cast, and the low byte is kept: the default 32 becomes 48
        // with boost and stays 32 without.
        const uint32_t a = static_cast<uint8_t>(static_cast<uint32_t>(j * p.strengthA[i] + 0.5));
        const uint32_t b = static_cast<uint8_t>(static_cast<uint32_t>(j * p.strengthB[i] + 0.5));
        m_regs.Write(kStrength + 4 * i, a | b << 16);
    }
    m_regs.Write(kS, (p.s[0] & 0x1FFu) | ((p.s[1] << 10) & 0x7FC00u) |
                         ((uint32_t{p.s[2]} << 20) & 0x1FF00000u));
    for (uint32_t i = 0; i < 14; i++) {
        m_regs.Write(kLevels + 4 * i, p.levels[i] & 0x1FFFu);
    }
    m_regs.Write(0x4426C, (p.k[0] & 0xFu) | ((p.k[1] << 8) & 0xF00u));
    for (uint32_t i = 0; i < 14; i++) {
        for (uint32_t r = 0; r < 3; r++) {
            // The value takes bits 0-12 and the shift bits 13-15, so the default 0x1FFF of the
            // third row fills its field completely.
            m_regs.Write(kRows[r] + 4 * i,
                         (p.rowValue[r][i] & 0x1FFFu) | ((p.rowShift[r][i] << 13) & 0xE000u));
        }
        m_regs.Write(kMix + 4 * i, (p.mixLow[i] & 0x7Fu) | uint32_t{p.mixMiddle[i]} << 10 |
                                       (p.mixHigh[i] & 0x7Fu) << 20);
    }
    // The fields do not follow the index order: m[1] is lowest, m[2] starts at bit 10 and m[0] at
    // bit 20.
    m_regs.Write(0x44270, (p.m[0] & 0x3FFu) << 20 | (p.m[1] & 0x3FFu) | (p.m[2] & 0x1FFu) << 10);
    m_regs.Write(0x44274, (p.n[0] & 0xFFFu) | (p.n[1] & 0x3FFu) << 12 | (p.n[2] & 0x3FFu) << 22);
    m_regs.Write(0x4427C, (p.t0 & 0xFFFu) | ((p.t1 << 13) & 0xE000u));
    m_regs.Write(0x44278, (p.u[0] & 0x1FFu) | (p.u[1] & 0x1FFu) << 10);
    // v[0], the value that follows the gain, sits in the upper half and v[1] in the lower.
    m_regs.Write(0x44268, (p.v[1] & 0x3FFu) | ((uint32_t{p.v[0]} << 16) & 0x3FF0000u));
}
