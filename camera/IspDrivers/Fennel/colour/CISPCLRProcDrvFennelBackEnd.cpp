// The colour block's computed stages: luma sharpening (YSH), local contrast enhancement (LCE),
// high-pass processing (HPP) from the tone mapping's grid, the sub-band mixer (SBM), and the
// back-end input size and configuration words.

#include <algorithm>
#include <cmath>
#include <iterator>

#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/colour/ClrProcRegisters.h"
#include "camera/IspDrivers/Fennel/data/SbsWeights.h"
#include "camera/IspDrivers/Fennel/data/YshCurves.h"
#include "platform/arithmetic.h"

using namespace clr_registers;
using Self = CISPCLRProcDrv;
namespace ysh = isp_defaults::ysh;

namespace {

// Turns the caller's gains and strengths into register words and tables for sharpening, local
// contrast, high-pass processing and the sub-band mixer. YSHProcess and LCEProcess read
// fixed-point inputs with 8 fraction bits as floats, look up a gain on the piecewise curves below
// and round the results back to integers. HPPConfig takes part of its setup from registers that
// the tone mapping methods write, so those have to run first. Words go out through m_regs and
// whole tables through m_image.
constexpr uint32_t kYshThresholds = 0x6C0C0;  // 33 words
constexpr uint32_t kYshKernel = 0x6C144;      // 25 words
constexpr uint32_t kYshFixed = 0x6C1A8;
constexpr uint32_t kYshFixedValue = 0xB0000;
constexpr uint32_t kYshCurveTable = 124;
constexpr uint32_t kYshInitialTable = 125;
constexpr uint32_t kYshSecondTable = 126;
constexpr uint32_t kThresholdCount = 33;

constexpr uint32_t kLceKernel = 0x68560;  // 25 words
constexpr uint32_t kLceGain = 0x685C4;
constexpr uint32_t kLceTable = 119;

constexpr uint32_t kSbmTable = 121;

constexpr CISPCLRProcDrvFennel::sCurvePoint kCurveA[] = {{1, 1.0f},  {2, 1.0f},    {4, 0.6f},
                                                         {16, 0.2f}, {31, 0.075f}, {64, 0.075f}};
constexpr CISPCLRProcDrvFennel::sCurvePoint kCurveB[] = {
    {1, 1.0f}, {8, 0.75f}, {64, 0.5f}, {512, 0.25f}, {4096, 0.25f}};

}  // namespace

// Finds the segment that holds v and interpolates linearly; on kCurveA, v = 10 falls between x = 4
// and x = 16 and gives 0.6 - 0.4 * 6 / 12 = 0.4. Values outside the curve extend the first or last
// segment, which is why both curves end in two points of equal y. Needs at least two points with
// strictly rising x.
float CISPCLRProcDrvFennel::CurveAt(const sCurvePoint* curve, uint32_t points, float v) {
    uint32_t j = 1;
    while (j + 1 < points && curve[j].x < v) {
        j++;
    }
    const sCurvePoint& a = curve[j - 1];
    const sCurvePoint& b = curve[j];
    return a.y + (b.y - a.y) * (v - a.x) / (b.x - a.x);
}

uint32_t CISPCLRProcDrvFennel::YshThreshold(bool noiseBase, float d, uint16_t s) {
    const float sp = s / 256.0f;
    float base = 256.0f;
    if (noiseBase) {
        // The base falls with the square root of d: d = 1 gives 137 and d = 4 gives 68.
        base = std::roundf(static_cast<float>(256.0 / (static_cast<double>(std::sqrt(d)) * 1.875)));
    }
    // The divisor is 0.01 up to s = 128, 1 from s = 256, and a straight line between. With base
    // 256 that makes thresholds of 25600 at s = 128, 507 at s = 192 and 256 at s = 256.
    const float divisor = sp <= 0.5f ? 0.01f : sp >= 1.0f ? 1.0f : 0.01f + 2 * 0.99f * (sp - 0.5f);
    const float t = std::roundf(base / divisor);
    return std::min(platform::SaturateCast<uint32_t>(t), 65535u);
}

void CISPCLRProcDrvFennel::YshKernel(uint16_t s, uint32_t weights[5]) {
    const float sp = s / 256.0f;
    // The two branches meet at sp = 0.5, where 0.85 * 0.5 is 0.425, so the kernel does not jump
    // there.
    const float sigma = sp < 0.5f ? 0.425f : 0.85f * sp;
    const float sigma2 = sigma * sigma;
    constexpr float kHalfDistance[5] = {0.5f, 1.0f, 2.0f, 2.5f, 4.0f};  // d / 2 for 1, 2, 4, 5, 8
    float e[5];
    float m = 0;
    for (uint32_t i = 0; i < 5; i++) {
        e[i] = std::exp(-kHalfDistance[i] / sigma2);
        m = std::max(m, e[i]);
    }
    for (uint32_t i = 0; i < 5; i++) {
        // Scaling by the largest term puts the nearest neighbours at 64. s = 256 gives 64, 32, 8,
        // 4, 1, while s = 128 or less gives 64, 4, 0, 0, 0.
        weights[i] = m > 0 ? static_cast<uint32_t>(std::roundf(64.0f * e[i] / m)) : 0;
    }
}

void CISPCLRProcDrvFennel::YSHInit() {
    m_regs.Write(kYshFixed, kYshFixedValue);
    m_regs.Write(kYshFixed + 4, 0);
    m_image->AccessTable(kYshInitialTable, const_cast<uint16_t*>(ysh::kC125.data()),
                         ysh::kC125.size(), 0, 0, true);
    m_regs.Put({0x6C1D4, {0, 2}}, 1);
    for (uint32_t i = 0; i < kThresholdCount; i++) {
        // The same value YshThreshold returns without the noise base once s reaches 256;
        // YSHProcess overwrites all 33 words.
        m_regs.Write(kYshThresholds + 4 * i, 256);
    }
}

Self* CISPCLRProcDrvFennel::YSHProcess(sMetaData*, uint8_t k, uint32_t g, uint32_t, uint16_t,
                                       uint32_t, uint32_t, bool, bool, uint16_t s, bool, float d,
                                       float, bool noiseBase, bool, bool curveA) {
    // 1-3. Threshold.
    const uint32_t t = YshThreshold(noiseBase, d, s);
    for (uint32_t i = 0; i < kThresholdCount; i++) {
        m_regs.Write(kYshThresholds + 4 * i, t);
    }
    // 4-5.
    m_image->AccessTable(kYshSecondTable, const_cast<uint16_t*>(ysh::kC126.data()),
                         ysh::kC126.size(), 0, 0, true);
    m_regs.Put({0x6C1E0, {0, 2}}, 0);
    // 6. Strength at the gain.
    const float v = g / 256.0f;
    const float c =
        curveA ? CurveAt(kCurveA, std::size(kCurveA), v) : CurveAt(kCurveB, std::size(kCurveB), v);
    // 7-8. Control: running, mode bits, bit 6 for the second curve.
    uint32_t control = m_regs.Read(kYshControl) & ~0xDFu;
    // The mask above also clears bit 0, the bypass bit, so this call cancels an earlier
    // YSHBypass(true). Bit 5 and the bits from 8 up keep their values.
    control |= 0x1C | (curveA ? 0 : 0x40);
    m_regs.Write(kYshControl, control);
    m_regs.Write(kYshFixed, kYshFixedValue);
    // 9. Kernel: w8 w5 w4 w5 w8 / w5 w2 w1 w2 w5 / w4 w1 0 w1 w4 / ... by rows.
    uint32_t w[5];
    YshKernel(s, w);
    const uint32_t w1 = w[0], w2 = w[1], w4 = w[2], w5 = w[3], w8 = w[4];
    const uint32_t kernel[25] = {w8, w5, w4, w5, w8, w5, w2, w1, w2, w5, w4, w1, 0,
                                 w1, w4, w5, w2, w1, w2, w5, w8, w5, w4, w5, w8};
    for (uint32_t i = 0; i < 25; i++) {
        // Bit 8 is set in all 25 words, the zero centre included; the weights stay within 64 and
        // so fit the low byte.
        m_regs.Write(kYshKernel + 4 * i, (kernel[i] & 0xFF) | 0x100);
    }
    // 10. Gain curve.
    const float sp = s / 256.0f;
    // The bracket runs linearly from 0.4 at s = 64 to 1.0 at s = 256. With s = 256, k = 128 and c
    // = 1 the scale is 1 and the table equals kC129.
    const float scale = ((sp - 0.25f) * 0.6f / 0.75f + 0.4f) * c * k / 128.0f;
    uint32_t curve[129];
    for (uint32_t i = 0; i < 129; i++) {
        const float e = std::roundf(scale * static_cast<float>(ysh::kC129[i]));
        // The limits are those of a signed 17-bit number; the cast then leaves negative entries in
        // 32-bit two's complement.
        curve[i] =
            static_cast<uint32_t>(std::clamp(platform::SaturateCast<int32_t>(e), -65536, 65535));
    }
    m_image->AccessTable(kYshCurveTable, curve, 129, 0, 0, true);
    // 11.
    m_regs.Put({0x6C1C8, {0, 2}}, 3);
    return this;
}

Self* CISPCLRProcDrvFennel::LCEProcess(uint8_t k, uint16_t a, uint16_t b, uint16_t c, float, float,
                                       bool, bool wide, bool fixedGain) {
    // Bit 0 is among the cleared bits, so an earlier LCEBypass(true) ends here.
    m_regs.Put({kLceControl, {0, 3}}, 0);
    for (uint32_t i = 0; i < 25; i++) {
        m_regs.Write(kLceKernel + 4 * i, i == 12 ? 0 : 64);
    }
    // Each factor has 8 fraction bits, so three times 256 is a gain of 1.
    const float gain = (a / 256.0f) * (b / 256.0f) * (c / 256.0f);
    uint32_t gainTerm = 0;
    if (fixedGain) {
        const float t = std::max(gain - 1.0f, 0.0f);
        // The excess over 1 gets 10 fraction bits: a gain of 3 gives 2048. The limit 0x2000 is 8 *
        // 1024, which keeps the term clear of the mode bits at 16.
        gainTerm = t > 8 ? 0x2000 : static_cast<uint32_t>(t * 1024 + 0.5f);
    }
    m_regs.Write(kLceGain,
                 (m_regs.Read(kLceGain) & 0xFFF00000) | (wide ? 0xBu : 0x6u) << 16 | gainTerm);
    m_regs.Put({0x685C8, {0, 15}}, 0);
    // The fixed 16 is also what the formula gives for k = 128 at a gain of 1; k = 64 at a gain of
    // 8 gives 0.5 * 0.75 * 16 = 6.
    const uint32_t strength =
        fixedGain
            ? 16
            : static_cast<uint32_t>(
                  k / 128.0f * CurveAt(kCurveB, std::size(kCurveB), gain) * 0.25f * 64 + 0.5f) &
                  0x3FF;
    m_regs.Put(0x685CC, {{{0, 10}, 0}, {{16, 10}, strength}});
    uint32_t ones[65];
    std::fill(std::begin(ones), std::end(ones), 1u);
    m_image->AccessTable(kLceTable, ones, 65, 0, 0, true);
    return this;
}

Self* CISPCLRProcDrvFennel::HPPConfig(uint8_t a, uint8_t b, sBTRegion* region, bool flag) {
    const uint32_t l = m_regs.Read(kLtmControl);
    // Bit 0, the enable bit that HPPBypass sets, survives the mask, so the two calls may come in
    // either order.
    uint32_t control = m_regs.Read(kHppControl) & (0x1u | 0x8u | 0xFFFFE000u);
    // Bits 8, 9 and 10 of the tone mapping control are copied to bits 2, 1 and 8 here. They are a
    // snapshot: after LTMSelMixSet or LTMwMixLUTEnable changes them, this method must run again.
    control |= 0xC0 | uint32_t{flag} << 4 | ((l >> 9) & 1) << 1 | ((l >> 8) & 1) << 2 |
               ((l >> 10) & 1) << 8;
    m_regs.Write(kHppControl, control);
    // Half of each grid reciprocal, rounded up.
    m_regs.Write(0x6C058, (m_regs.Read(kLtmGridReciprocal) + 1) >> 1);
    m_regs.Write(0x6C05C, (m_regs.Read(kLtmGridReciprocal + 4) + 1) >> 1);
    m_regs.Write(0x6C060, (a & 0x7Fu) | (b & 0x7Fu) << 16);
    for (uint32_t i = 0; i < 2; i++) {
        const uint32_t raw = m_regs.Read(kLtmGrid + 4 * i) & 0x3FFFFFF;
        // The grid words are signed 26-bit values as LTMGridConfig stores them, with bit 25 as the
        // sign. Positive ones drop by 0x10000, so 0x18000 becomes 0x8000 and 0x8000 becomes the
        // negative 0x3FF8000; zero and negative ones pass unchanged.
        const bool positive = raw != 0 && (raw & 0x2000000) == 0;
        m_regs.Write(0x6C064 + 4 * i, (positive ? raw - 0x10000 : raw) & 0x3FFFFFF);
    }
    m_regs.Write(0x6C06C, (region->startX & 0x1FFF) | (region->startY & 0x1FFF) << 16);
    m_regs.Write(0x6C070, (region->endX & 0x1FFF) | (region->endY & 0x1FFF) << 16);
    m_regs.Write(0x6C074, 0);
    return this;
}

Self* CISPCLRProcDrvFennel::SBMConfig(uint16_t, uint16_t, uint32_t, uint32_t, bool, bool) {
    // Written back as read, so the bypass bit set by SBMBypass stays.
    m_regs.Write(kSbmControl, m_regs.Read(kSbmControl));
    constexpr uint32_t kParameters[4] = {1, 12, 22, 32};
    for (uint32_t i = 0; i < 4; i++) {
        m_regs.Write(0x6C03C + 4 * i, kParameters[i]);
    }
    m_regs.Put({0x6C04C, {0, 6}}, 0);
    m_image->AccessTable(kSbmTable, const_cast<uint32_t*>(kIspSubBandWeights),
                         std::size(kIspSubBandWeights), 0, 0, true);
    return this;
}

Self* CISPCLRProcDrvFennel::IOConfigSBM(uint16_t w0, uint16_t h0, uint16_t w1, uint16_t h1) {
    const uint32_t in = (w0 & 0x1FFFu) | (h0 & 0x1FFFu) << 16;
    // Front and back take the same input size; 1920 by 1080 packs to 0x04380780.
    m_regs.Write(kSbmInputSizeFront, in);
    m_regs.Write(kSbmInputSizeBack, in);
    m_regs.Write(kSbmOutputSize, (w1 & 0x1FFFu) | (h1 & 0x1FFFu) << 16);
    return this;
}

Self* CISPCLRProcDrvFennel::BEConfig(bool a, bool b) {
    // Uses bits 0 and 1 of the word whose bits 2 and 3 belong to BEHDRConfig.
    m_regs.Put(kBackEndConfig, {{{1, 1}, a}, {{0, 1}, b}});
    return this;
}

Self* CISPCLRProcDrvFennel::BEHDRConfig(uint32_t m, bool b) {
    m_regs.Put(kBackEndConfig, {{{3, 1}, m & 1}, {{2, 1}, b}});
    return this;
}
