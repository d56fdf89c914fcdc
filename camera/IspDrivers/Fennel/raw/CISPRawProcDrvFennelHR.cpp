// Highlight recovery (HR), the HRD filter with its purple-fringe correction, and RVF.

#include <algorithm>
#include <cmath>

#include "camera/IspDrivers/Fennel/data/HRDefaults.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/RawProcRegisters.h"
#include "camera/IspDrivers/IspNoise.h"
#include "camera/records/sMetaData.h"
#include "platform/arithmetic.h"

using namespace raw_registers;
namespace hr = isp_defaults::hr;

namespace {

constexpr uint32_t kHrControl = 0x44638;
constexpr uint32_t kMixClipTable = 67;
constexpr uint32_t kInBlendTable = 68;
constexpr uint32_t kHppInBlendTable = 69;
constexpr uint32_t kRcvTable = 70;
constexpr uint32_t kSoftClipTable = 71;
constexpr uint32_t kHpbpTable = 72;

constexpr Field kLow16{0, 16};

// HR parameters.
constexpr sIspField kHrShift[] = {{0x446C8, {0, 5}}, {0x446CC, {0, 5}}};
constexpr uint32_t kHrClip = 0x44644;        // four words
constexpr uint32_t kHrClipOffset = 0x44654;  // four words
constexpr uint32_t kHrWeight = 0x446AC;      // three words
constexpr sIspField kHrScale{0x4467C, {0, 16}};
constexpr uint32_t kHrE0 = 0x44670;
constexpr uint32_t kHrE1 = 0x44674;
constexpr uint32_t kHrStepX = 0x44668;
constexpr uint32_t kHrStepY = 0x4466C;
constexpr uint32_t kHrBlocks = 0x44664;
constexpr sIspField kHrBlend{0x44688, {0, 12}};
constexpr sIspField kHrLogScale{0x44678, {0, 16}};
constexpr sIspField kHrSlopeRatio{0x446BC, {0, 16}};
constexpr sIspField kHrSlope{0x446B8, {0, 16}};

// HRD.
constexpr uint32_t kHrdControl = 0x442B4;
// The sets end at 0x44450, exactly where the fields of kHrdFixed begin.
constexpr uint32_t kHrdKernels = 0x442C0;  // four sets of 25 words, 100 bytes apart
constexpr uint32_t kKernelWords = 25;
constexpr uint32_t kHrdFringeCoefficients[2] = {0x444D0, 0x444F0};  // 7 words each
constexpr uint32_t kHrdWeightBlock = 0x4446C;                       // 6 x 4 words
constexpr uint32_t kHrdWeightPacked = 0x444CC;
constexpr uint32_t kHrdLevels = 0x44510;  // six words
constexpr uint32_t kHrdLevelLast = 0x44528;
// Each is the eighth word, directly after the seven coefficients of its group.
constexpr uint32_t kHrdFringeZero[2] = {0x444EC, 0x4450C};

// The four default kernels, one per Bayer phase, by rows.
constexpr uint8_t kHrdKernel[4][kKernelWords] = {
    {1, 0, 7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 49, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 49, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 49, 0, 0, 0, 0, 0, 0, 0, 1, 0, 7, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 49, 0, 7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 1},
};
// The centre tap alone, at 64. Each default kernel has the same total, 49 + 7 + 7 + 1, so choosing
// one or the other leaves the level of a flat area unchanged.
constexpr uint8_t kIdentityKernel[kKernelWords] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Which default kernel each register set takes, by first pixel.
constexpr uint8_t kKernelOrder[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};

constexpr sIspFieldValue kHrdFixed[] = {
    {0x44450, {0, 7}, 0x40},   {0x44450, {8, 7}, 0x40}, {0x4445C, {0, 12}, 0x20},
    {0x4445C, {16, 12}, 0x18}, {0x44460, {0, 12}, 1},   {0x44460, {16, 12}, 1},
};

// RVF.
constexpr uint32_t kRvfControl = 0x44284;
// F0-F7 in the order the registers take them.
constexpr uint32_t kRvfZero[2] = {0x44298, 0x442AC};
// The addresses skip 0x44298 between the fourth and fifth coefficient: each group of four is
// followed by a word from kRvfZero, so the registers cannot be filled by one contiguous loop.
constexpr uint32_t kRvfCoefficient[8] = {0x44288, 0x4428C, 0x44290, 0x44294,
                                         0x4429C, 0x442A0, 0x442A4, 0x442A8};

// Rounds half away from zero; what does not fit saturates, as the processor converts.
int64_t Nearest(double v) {
    return platform::SaturateCast<int64_t>(std::round(v));
}

}  // namespace

void CISPRawProcDrvFennel::HRConfigSet(const sHRMetaData*) {
    m_regs.Write(kHrControl, m_regs.Read(kHrControl));
}

// Takes the unit out of bypass and loads the six default tables. The three LUT setters below
// replace the recovery, blend and soft-clip tables, so calling this again discards what they
// loaded.
void CISPRawProcDrvFennel::HRBlockInit() {
    HRBypass(false);
    struct {
        uint32_t table;
        const uint16_t* data;
        uint32_t count;
    } const tables[] = {
        {kMixClipTable, hr::HRMixClipLut.data(), hr::HRMixClipLutSize},
        {kInBlendTable, hr::HRInBlend.data(), hr::HRInBlendSize},
        {kRcvTable, hr::HRRcv.data(), hr::HRRcvSize},
        {kSoftClipTable, hr::HRSoftClip.data(), hr::HRSoftClipSize},
        {kHppInBlendTable, hr::HRHPPPInBlend.data(), hr::HRHppInBlendSize},
        {kHpbpTable, hr::HRHpbp.data(), hr::HRHpbpSize},
    };
    for (const auto& t : tables) {
        // The const_cast is needed because AccessTable takes one pointer for both directions; the
        // final true selects writing.
        m_image->AccessTable(t.table, const_cast<uint16_t*>(t.data), t.count, 0, 0, true);
    }
}

// The caller's array must hold as many entries as the default table it replaces; the same goes for
// the next two setters.
void CISPRawProcDrvFennel::HRrcvLUTSet(uint16_t* gains) {
    m_image->AccessTable(kRcvTable, gains, hr::HRRcvSize, 0, 0, true);
}

void CISPRawProcDrvFennel::HRInBlendLUTSet(uint16_t* gains) {
    m_image->AccessTable(kInBlendTable, gains, hr::HRInBlendSize, 0, 0, true);
}

void CISPRawProcDrvFennel::HRSoftClipLUTSet(uint16_t* gains) {
    m_image->AccessTable(kSoftClipTable, gains, hr::HRSoftClipSize, 0, 0, true);
}

// The out structure is also an input: enable, the frame size, e0 and e1 must be filled in
// beforehand. When enable is clear, only the bypass changes and the other fields keep their old
// contents.
void CISPRawProcDrvFennel::HRParamSet(sHRout* out, float a, float* gains, float b, uint16_t c,
                                      float d, uint32_t e, uint32_t f) {
    if (!out->enable) {
        HRBypass(true);
        return;
    }
    HRBypass(false);
    // Rewrites bits 16 to 23 and bits 1 and 2. The two constants differ only in bit 21, which is
    // set when d is 0.99 or less.
    m_regs.Write(kHrControl,
                 (m_regs.Read(kHrControl) & 0xFF00FFF9) | (d > 0.99f ? 0x9E0004 : 0xBE0004));

    // Gains above 1 are cut to 1, so a clip level cannot exceed c. With c = 1023, a gain of 0.5
    // gives 511.5, rounded to 512. The middle gain serves entries 0 and 3.
    auto clip = [c](float g) { return static_cast<uint16_t>(Nearest(std::min(g, 1.0f) * c)); };
    out->clip[0] = out->clip[3] = clip(gains[1]);
    out->clip[1] = clip(gains[0]);
    out->clip[2] = clip(gains[2]);
    // Thirds of 16384; the middle weight takes the leftover unit so that the sum is exact.
    out->weight[0] = 5461;
    out->weight[1] = 5462;
    out->weight[2] = 5461;
    out->scale = static_cast<uint16_t>(Nearest(static_cast<double>(c) / b));
    // Block counts and steps; a zero divisor leaves no blocks.
    const uint32_t width = out->frameWidth;
    const uint32_t height = out->frameHeight;
    // Blocks are counted on half the frame size, and a partial block is dropped: width 4000 with e
    // = 50 gives 2000 / 50 = 40.
    out->blocksX = static_cast<uint16_t>(e ? (width / 2) / e : 0);
    out->blocksY = static_cast<uint16_t>(f ? (height / 2) / f : 0);
    // The step has 32 fractional bits and covers blocks - 1 over the full length: 40 blocks over
    // 4000 pixels give 39 x 2^32 / 4000, rounded to 41875931. One block gives 0. No blocks make
    // the numerator negative, hence the second rounding branch, and the result is stored modulo
    // 2^32.
    auto step = [](uint32_t blocks, uint32_t length) -> uint32_t {
        if (length == 0) {
            return 0;
        }
        const int64_t num = (static_cast<int64_t>(blocks) - 1) * (int64_t{1} << 32);
        const int64_t len = length;
        // Rounded half away from zero, in integers.
        const int64_t q = num >= 0 ? (num + len / 2) / len : -((-num + len / 2) / len);
        return static_cast<uint32_t>(q);
    };
    out->stepX = step(out->blocksX, width);
    out->stepY = step(out->blocksY, height);

    for (const sIspField& f : kHrShift) {
        m_regs.Put(f, 6);
    }
    for (uint32_t i = 0; i < 4; i++) {
        m_regs.Put({kHrClip + 4 * i, kLow16}, out->clip[i]);
        m_regs.Put({kHrClipOffset + 4 * i, kLow16}, 0);
    }
    for (uint32_t i = 0; i < 3; i++) {
        m_regs.Put({kHrWeight + 4 * i, {0, 15}}, out->weight[i]);
    }
    m_regs.Put(kHrScale, out->scale);
    // Only the low 29 bits go to the register; the structure keeps the caller's full value.
    m_regs.Write(kHrE0, out->e0 & 0x1FFFFFFF);
    m_regs.Write(kHrE1, out->e1 & 0x1FFFFFFF);
    m_regs.Write(kHrStepX, out->stepX);
    m_regs.Write(kHrStepY, out->stepY);
    m_regs.Put(kHrBlocks, {{{0, 9}, out->blocksX}, {{16, 13}, out->blocksY}});
    m_regs.Put(kHrBlend, static_cast<uint32_t>(Nearest(d * 4096.0)));
    // 1 / (ln 2 x 0.05), that is 29.
    m_regs.Put(kHrLogScale, static_cast<uint32_t>(Nearest(1.0 / (std::log(2.0) * 0.05))));
    const int64_t ratio = Nearest(static_cast<double>(b) * 4096.0 / a);
    // The ratio b / a has 12 fractional bits, so 2 / 4 is 2048. The clamp keeps a large quotient
    // from wrapping in the 16-bit field; it saturates at 65535, just under 16.
    m_regs.Put(kHrSlopeRatio, static_cast<uint32_t>(std::clamp<int64_t>(ratio, 0, 65535)));
    m_regs.Put(kHrSlope, static_cast<uint32_t>(Nearest(b * 4096.0)));
}

// Writes one set of 25 taps, with optional signed offsets.
void CISPRawProcDrvFennel::WriteKernelSet(uint32_t set, const uint8_t* kernel,
                                          const int8_t* fringe) {
    for (uint32_t j = 0; j < kKernelWords; j++) {
        uint8_t v = kernel[j];
        if (fringe) {
            // The sum is taken modulo 256, which makes a negative offset work as a subtraction: 49
            // with -3 is 49 + 253 = 302, stored as 46.
            v = static_cast<uint8_t>(v + static_cast<uint8_t>(fringe[j]));
        }
        m_regs.Write(kHrdKernels + 100 * set + 4 * j, v);
    }
}

// Chooses between two setups. The full one loads fixed weights and levels and uses kernels if
// either flag is set. The other uses kernels for defaultKernels, or the 14 fringe coefficients
// when only purpleFringeEnable is set. The control word is built along the way and written last,
// after the data it switches on.
void CISPRawProcDrvFennel::HRDConfig(const sHRDConfig* config, const sBCFPurpleFringeCoeff* fringe,
                                     eFEFirstPixelType firstPixel, bool full, bool, bool) {
    m_regs.Put(kHrdFixed);
    const bool s0 = config->purpleFringeEnable;
    const bool s1 = config->defaultKernels;
    const uint32_t old = m_regs.Read(kHrdControl);
    uint32_t k;
    bool kernels = false;
    if (full) {
        // Each row adds up to 64, either as two taps of 32 or four of 16; the packed word below
        // holds four more bytes of 16.
        constexpr uint32_t kRows[6][4] = {{32, 32, 0, 0}, {16, 16, 16, 16}, {32, 32, 0, 0},
                                          {32, 32, 0, 0}, {16, 16, 16, 16}, {32, 32, 0, 0}};
        for (uint32_t r = 0; r < 6; r++) {
            for (uint32_t c = 0; c < 4; c++) {
                m_regs.Write(kHrdWeightBlock + 16 * r + 4 * c, kRows[r][c]);
            }
        }
        m_regs.Write(kHrdWeightPacked, 0x10101010);
        for (uint32_t i = 0; i < 6; i++) {
            m_regs.Write(kHrdLevels + 4 * i, 28544);
        }
        m_regs.Write(kHrdLevelLast, 2051);
        // Bit 1 is clear in this constant; it is added below only when kernels are loaded.
        k = (old & 0xFFF00001) | 0x7F9BC;
        if (s1 || s0) {
            k |= 2;
            kernels = true;
        }
    } else {
        // The added bits all lie inside the cleared mask, so nothing carries and the addition acts
        // as an OR. The same holds for 0x2201C below.
        k = (old & ~0x7F83Eu) + 0x7F81C;
        if (s1) {
            k |= 2;
            kernels = true;
        } else if (s0) {
            m_regs.Write(kHrdFringeZero[0], 0);
            m_regs.Write(kHrdFringeZero[1], 0);
            for (uint32_t i = 0; i < 7; i++) {
                m_regs.Write(kHrdFringeCoefficients[0] + 4 * i,
                             static_cast<uint16_t>(config->coefficients[i]));
                m_regs.Write(kHrdFringeCoefficients[1] + 4 * i,
                             static_cast<uint16_t>(config->coefficients[7 + i]));
            }
            k = (old & ~0x7F83Eu) + 0x2201C;
        }
    }
    if (kernels) {
        // Masking to two bits keeps the index within the four rows of kKernelOrder.
        const uint32_t phase = static_cast<uint32_t>(firstPixel) & 3;
        for (uint32_t set = 0; set < 4; set++) {
            // For phase 1, set 2 takes kernel 3. Without the default kernels the identity is the
            // base, so the fringe offsets alone shape the filter; with a null fringe pointer the
            // base is written unchanged.
            const uint8_t* kernel = s1 ? kHrdKernel[kKernelOrder[phase][set]] : kIdentityKernel;
            WriteKernelSet(set, kernel, s0 && fringe ? fringe->offsets[set] : nullptr);
        }
    }
    m_regs.Write(kHrdControl, k);
}

void CISPRawProcDrvFennel::HRDProcess(sMetaData* meta, uint8_t strength) {
    const sIspNoiseFrame frame = IspNoiseFrameOf(*meta);
    // The product is rounded to nearest by adding 0.5 before the truncation: x[2] = 384 and x[3] =
    // 64 give 1.5 x 64 = 96.
    const uint16_t third =
        static_cast<uint16_t>(static_cast<int>(frame.x[2] / 256.0 * frame.x[3] + 0.5));
    uint32_t sigma[kNoiseLevels];
    IspFrameNoiseStd(frame, third, kIspNoiseLevelsStep32, sigma);
    uint16_t t[kNoiseLevels];
    for (uint32_t i = 0; i < kNoiseLevels; i++) {
        // Strength 128 is a factor of one, and the deviations are in 1/65536 units. The term 8 x
        // sigma[0] is common to all levels and acts as a floor. With strength 128, sigma[0] =
        // 65536 and sigma[i] = 655360, the threshold is 2 + 8 = 10. Results above 65535 are
        // capped.
        const double v = strength / 128.0 * (0.2 * sigma[i] + 8.0 * sigma[0]) / 65536.0 + 0.5;
        t[i] = static_cast<uint16_t>(std::min<double>(0xFFFF, std::floor(v)));
    }
    m_image->AccessTable(kHrdThresholdTable, t, kNoiseLevels, 0, 0, true);
}

// Disabling touches only the control register, so the coefficients stay loaded. Enabling writes
// them first and the control word last.
void CISPRawProcDrvFennel::RVFConfig(const sRVFConfig* config) {
    if (!config->enable) {
        m_regs.SetBits(kRvfControl, 0x770, true);
        return;
    }
    for (uint32_t i = 0; i < 8; i++) {
        m_regs.Write(kRvfCoefficient[i], static_cast<uint16_t>(config->coefficients[i]));
    }
    m_regs.Write(kRvfZero[0], 0);
    m_regs.Write(kRvfZero[1], 0);
    // Clears bit 0 and the bits that the disabled path sets, then sets bits 5 and 9 again.
    m_regs.Write(kRvfControl, (m_regs.Read(kRvfControl) & ~0x771u) | 0x220);
}
