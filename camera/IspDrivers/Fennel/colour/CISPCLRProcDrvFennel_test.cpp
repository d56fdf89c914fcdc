/*
 * Checks the colour driver and the multi-scale driver against an in-memory register image. The
 * tests call a driver method, then read back the words and table entries it left there, comparing
 * them with literals or with a double-precision oracle. Both drivers share the image, which stands
 * on static state set up by Init and released by Destroy, so construction and teardown order
 * matter. The tables of cases near the end set one argument apart from the others, and snapshots
 * of the block show which arguments change nothing.
 */
#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/IspDrivers/Fennel/data/CLRProcDefaults.h"
#include "camera/IspDrivers/Fennel/data/MSProcDefaults.h"
#include "camera/IspDrivers/Fennel/data/YshCurves.h"
#include "camera/IspDrivers/Fennel/multiscale/CISPMSProcDrvFennel.h"
#include "camera/records/sMetaData.h"
#include "tests/isp/IspBench.h"

namespace {

class Colour : public isp::testing::IspBench {
protected:
    // Init comes before the image is built, and the image before the driver, which is handed a raw
    // pointer to it. TearDown runs in the reverse order so that the driver goes while its image
    // still exists.
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        clr = std::make_unique<CISPCLRProcDrvFennel>("ClrProcDrv00", nullptr, image.get());
    }
    void TearDown() override {
        clr.reset();
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    // Offsets are byte offsets as in the register lists, while the image is an array of 32-bit
    // words, hence the division by 4.
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    uint32_t& At(uint32_t offset) { return image->Words()[offset / 4]; }
    uint32_t Entry(uint32_t table, uint32_t entry) const {
        return image->TableEntry(table, 0, entry);
    }
    // Section hands out a const record; the cast lets a test reset the dirty range by hand.
    CIspHWRegConfigFennel::sSectionRecord& Window() {
        return const_cast<CIspHWRegConfigFennel::sSectionRecord&>(image->Section(0));
    }
    // An empty range has its low end at the sentinel and its high end at 0, so the first write
    // afterwards sets both ends and a test can tell exactly which offsets were touched.
    void EmptyWindow() {
        Window().dirtyLow = CIspHWRegConfigFennel::kEmptyLow;
        Window().dirtyHigh = 0;
    }

    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CISPCLRProcDrvFennel> clr;
};

TEST_F(Colour, ResetLeavesTheListWithItsOwnControls) {
    // The mask covers bits 1, 2, 6 and 11. The list's 0x2CAA02 has bits 1 and 11 set, so Reset has
    // to clear them after applying the list, leaving 0x2CA200.
    EXPECT_EQ(Word(0x68038), 0x2CAA02u & ~0x846u) << "LTC, global CCM, filter and GTC off";
    // Bit 0 has the opposite sense here to the other units: 1 means running. The list loads 0x4C3
    // with the bit set, so this also shows that Reset changes it afterwards.
    EXPECT_EQ(Word(0x6C054) & 1, 0u) << "HPP bypassed";
    EXPECT_EQ(Word(0x6C038) & 1, 1u) << "SBM bypassed";
    EXPECT_EQ(Word(0x68000), 3u);
    EXPECT_EQ(Word(0x682A4), 1u);
    EXPECT_EQ(Word(0x6C408), 0xFu);
    int16_t csc[9];
    clr->CSCCoefficientsGet(csc);
    // The coefficients are scaled by 4096: 0.299 becomes 1224. The first row sums to 4094, close
    // to unity, and the other two to 1 and 0, so a grey input gives practically no chroma.
    const int16_t bt601[9] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(csc[i], bt601[i]);
    }
    // The YSH initialisation.
    EXPECT_EQ(Word(0x6C1A8), 0xB0000u);
    EXPECT_EQ(Word(0x6C0C0), 256u);
    EXPECT_EQ(Word(0x6C140), 256u);
    EXPECT_EQ(Entry(125, 29), 3174u);
    // The list: 17357 pairs over 769 registers.
    const auto& list = isp_defaults::clr::kList;
    EXPECT_EQ(list.size(), 2u * 17357);
    // The list alternates offset and value, hence the step of two. The set collapses repeated
    // offsets: many pairs write the same register again, which is why the list must be applied in
    // order.
    std::set<uint32_t> registers;
    for (size_t i = 0; i < list.size(); i += 2) {
        registers.insert(list[i]);
        EXPECT_GE(list[i], 0x68000u);
        EXPECT_LE(list[i], 0x950F8u);
    }
    EXPECT_EQ(registers.size(), 769u);
    EXPECT_EQ(clr->Section(), 35u);
}

TEST_F(Colour, MatrixStagesCutTheirFieldsAndSignExtend) {
    // These offsets live in 17-bit two's complement fields: -1 is stored as 0x1FFFF and -5 as
    // 0x1FFFB. The usable range ends at 65535; 65536 sets just the sign bit and reads back as
    // -65536.
    const int32_t a[3] = {-1, 0, 65536};
    const int32_t b[3] = {5, -5, 0};
    clr->CCMOffsetSet(a, b);
    EXPECT_EQ(Word(0x682B0), 0x1FFFFu);
    EXPECT_EQ(Word(0x682B8), 0x10000u);
    EXPECT_EQ(Word(0x682E4), 0x1FFFBu);
    int32_t ra[3], rb[3];
    clr->CCMOffsetGet(ra, rb);
    EXPECT_EQ(ra[0], -1);
    EXPECT_EQ(ra[2], -65536);
    EXPECT_EQ(rb[1], -5);

    // The upper half is preloaded to show that the setter replaces the low 16 bits and keeps the
    // rest. The gain 0x12345 is cut to 0x2345, not clamped.
    At(0x6824C) = 0xABCD0000;
    const uint32_t gains[3] = {0x12345, 1, 2};
    clr->GOC1GainsSet(gains);
    EXPECT_EQ(Word(0x6824C), 0xABCD2345u);

    int16_t c[9] = {-2, 1, 2, 3, 4, 5, 6, 7, 8};
    clr->CSCCoefficientsSet(c);
    EXPECT_EQ(Word(0x684F8), 0xFFFEu);
    int16_t rc[9];
    clr->CSCCoefficientsGet(rc);
    EXPECT_EQ(rc[0], -2);

    // The minima are signed and keep their sign through the round trip. The maxima are cut to 16
    // bits, so 70000 comes back as 4464.
    const int32_t mn[3] = {-5, 0, 7};
    const uint32_t mx[3] = {4095, 65535, 70000};
    clr->GOC2ClipSet(mn, mx);
    int32_t rmn[3];
    uint32_t rmx[3];
    clr->GOC2ClipGet(rmn, rmx);
    EXPECT_EQ(rmn[0], -5);
    EXPECT_EQ(rmn[2], 7);
    EXPECT_EQ(rmx[2], 70000u & 0xFFFF);
}

TEST_F(Colour, ControlFieldsAndTheWindow) {
    // The range is emptied first because an unchanged word alone cannot tell a skipped write from
    // a write of the same value.
    EmptyWindow();
    const uint32_t before = Word(0x68038);
    clr->LTMSelMixSet(static_cast<eCLRProcLTMConfigSelMix>(2));
    EXPECT_EQ(Word(0x68038), before);
    EXPECT_EQ(Window().dirtyLow, CIspHWRegConfigFennel::kEmptyLow)
        << "an unknown value writes nothing";
    // The field already holds this value, so the word stays the same, yet the range now covers
    // 0x68038: a write marks its register dirty without comparing old and new contents.
    clr->LTMPinWhiteEnable(true);
    EXPECT_EQ(Word(0x68038), before);
    EXPECT_EQ(Window().dirtyLow, 0x68038u);
    EXPECT_EQ(Window().dirtyHigh, 0x68038u);
    // The setters return the driver so that calls can be chained; they run left to right on the
    // same control word.
    clr->LTMCCMEnable(true)->LTMGlobalCCMEnable(false);
    EXPECT_EQ((Word(0x68038) >> 2) & 3, 0u);
    clr->HPPBypass(false);
    EXPECT_EQ(Word(0x6C054) & 1, 1u);
    clr->HPPBypass(true);
    EXPECT_EQ(Word(0x6C054) & 1, 0u);
    // The two spellings act on the same state: one sets the bypass, the other clears it, and a
    // single getter sees both.
    clr->CLUTBypass(true);
    EXPECT_TRUE(clr->IsCLUTBypass());
    clr->CLutBypass(false);
    EXPECT_FALSE(clr->IsCLUTBypass());
}

TEST_F(Colour, RegionsReciprocalsAndThumbnails) {
    // The arguments are two corners, the result a corner and a size. The start moves up to a
    // multiple of 4 and the end down to one: 1 to 4, 103 to 100 and 203 to 200, giving 96 by 196.
    // The thumbnail region below keeps its corners unaligned.
    clr->HistRegionSet(1, 1, 103, 203);
    sBTRect r{};
    clr->HistRegionGet(&r);
    EXPECT_EQ(r, (sBTRect{4, 4, 96, 196}));
    clr->ThumbnailRegionSet(10, 20, 110, 220);
    clr->ThumbnailRegionGet(&r);
    EXPECT_EQ(r, (sBTRect{10, 20, 100, 200}));

    // The two words are 32-bit fixed-point reciprocals of the luminance and of 65535 minus it, and
    // floor(2^32 / 65535) is 65537. At either end of the range one divisor is 0, and its word must
    // be 0 instead of a division by zero.
    clr->LTMCCMMidLuminance(0);
    EXPECT_EQ(Word(0x68114), 0u);
    EXPECT_EQ(Word(0x68118), 65537u);
    clr->LTMCCMMidLuminance(65535);
    EXPECT_EQ(Word(0x68114), 65537u);
    EXPECT_EQ(Word(0x68118), 0u);
    // The same rule for the grid: a size of 0 gives 0, and a size of 3 gives 1431655765.
    clr->LTMGridConfig(0, 0, 0, 3);
    EXPECT_EQ(Word(0x68098), 0u);
    EXPECT_EQ(Word(0x6809C), static_cast<uint32_t>(std::floor(4294967296.0 / 3)));

    // Factors of 8 by 8 store the pair, their halves, and 2^32 / 64 = 67108864 as the reciprocal
    // of the cell's area. With a factor of 1 on one axis the reciprocal word is expected to be 0,
    // not 2^32 / 8.
    clr->ThumbnailDownsampleFactorSet(8, 8);
    EXPECT_EQ(Word(0x681E4), 0x80008u);
    EXPECT_EQ(Word(0x681E0), 0x40004u);
    EXPECT_EQ(Word(0x681E8), 67108864u);
    clr->ThumbnailDownsampleFactorSet(1, 8);
    EXPECT_EQ(Word(0x681E8), 0u);
}

TEST_F(Colour, BlendWeightsFollowThePowerCurve) {
    clr->BlendWeightWhiteLUTSet();
    const int32_t* w = clr->BlendWeights();
    EXPECT_EQ(w[0], 32768);
    EXPECT_EQ(w[128], 0);
    // There are 129 entries because both ends of the curve are included. The middle one, i = 64,
    // is 0.5^1.4 x 32768, about 12417; the tolerance of 1 allows for either rounding or
    // truncation.
    for (int i = 0; i <= 128; i++) {
        const double oracle = std::pow((128.0 - i) / 128.0, 1.4) * 32768.0;
        EXPECT_NEAR(w[i], oracle, 1.0) << i;
    }
}

TEST_F(Colour, SharpeningThresholdKernelAndGainCurve) {
    EXPECT_EQ(CISPCLRProcDrvFennel::YshThreshold(false, 0, 256), 256u);
    EXPECT_EQ(CISPCLRProcDrvFennel::YshThreshold(false, 0, 128), 25600u);
    EXPECT_EQ(CISPCLRProcDrvFennel::YshThreshold(false, 0, 0), 25600u);
    EXPECT_EQ(CISPCLRProcDrvFennel::YshThreshold(true, 4, 256), 68u);
    uint32_t w[5];
    // Against exp(-d / (2 sigma^2)) in double precision over the largest, sigma = 0.85 s'.
    for (uint16_t s : {128, 200, 256, 300, 512}) {
        CISPCLRProcDrvFennel::YshKernel(s, w);
        const double sp = s / 256.0;
        // Below s = 128 sigma stays at 0.425, which is 0.85 x 0.5, so the floor joins the linear
        // part without a jump.
        const double sigma = sp < 0.5 ? 0.425 : 0.85 * sp;
        // Squared distances from the centre of a 5 by 5 kernel; by symmetry these five cover every
        // position but the centre.
        const double d[5] = {1, 2, 4, 5, 8};
        for (int i = 0; i < 5; i++) {
            // Subtracting 1 from d divides by the nearest neighbour's weight, which pins w[0] to
            // 64 for every sigma. At s = 256, 2 sigma^2 is 1.445, so d = 2 gives 64 x exp(-0.692)
            // = 32.04, rounded to 32.
            const double oracle = 64.0 * std::exp(-(d[i] - 1) / (2 * sigma * sigma));
            EXPECT_NEAR(w[i], oracle, 0.5 + 1e-3) << "s " << s << " d " << d[i];
        }
    }
    CISPCLRProcDrvFennel::YshKernel(256, w);
    EXPECT_EQ(w[0], 64u);
    EXPECT_EQ(w[1], 32u);
    EXPECT_EQ(w[2], 8u);
    EXPECT_EQ(w[3], 4u);
    EXPECT_EQ(w[4], 1u);

    // With k at 128, g and s at 256 each scale factor is 1, so table 124 must equal the base curve
    // exactly.
    clr->YSHProcess(nullptr, 128, 256, 0, 0, 0, 0, false, false, 256, false, 1.0f, 0, false, false,
                    true);
    for (uint32_t i = 0; i < 129; i++) {
        EXPECT_EQ(static_cast<int32_t>(Entry(124, i)), isp_defaults::ysh::kC129[i]) << i;
    }
    EXPECT_EQ(Word(0x6C144 + 4 * 12), 0x100u) << "the centre is 0 with bit 8";
    // Index 7 is the position directly above the centre: weight 64 (0x40) with bit 8 set.
    EXPECT_EQ(Word(0x6C144 + 4 * 7), 0x140u);
    EXPECT_EQ(Word(0x6C0BC) & 0xDF, 0x1Cu) << "curve A, running";
    EXPECT_EQ(Word(0x6C1C8) & 3, 3u);
    const CISPCLRProcDrvFennel::sCurvePoint b[] = {
        {1, 1.0f}, {8, 0.75f}, {64, 0.5f}, {512, 0.25f}, {4096, 0.25f}};
    // The query sits on the last breakpoint, where there is no following point to interpolate
    // towards; the next line checks the first one.
    EXPECT_FLOAT_EQ(CISPCLRProcDrvFennel::CurveAt(b, 5, 4096), 0.25f);
    EXPECT_FLOAT_EQ(CISPCLRProcDrvFennel::CurveAt(b, 5, 1), 1.0f);
}

TEST_F(Colour, ContrastGainAndHighPassGrid) {
    // The three gains have 256 as unity, so this is G = 2 x 2 x 2 = 8. The fixed gain term is (G -
    // 1) x 1024 = 7168, and the strength keeps its base of 16.
    clr->LCEProcess(128, 512, 512, 512, 0, 0, false, false, true);
    EXPECT_EQ(Word(0x685C4) & 0xFFFF, 7168u);
    EXPECT_EQ((Word(0x685C4) >> 16) & 0xF, 6u);
    EXPECT_EQ((Word(0x685CC) >> 16) & 0x3FF, 16u);
    // G is 27 here, whose term would be 26624; it is limited to 0x2000, that is 8 x 1024.
    clr->LCEProcess(128, 768, 768, 768, 0, 0, false, true, true);
    EXPECT_EQ(Word(0x685C4) & 0xFFFF, 0x2000u);
    clr->LCEProcess(128, 256, 256, 256, 0, 0, false, false, false);
    EXPECT_EQ((Word(0x685CC) >> 16) & 0x3FF, 16u) << "1.0 x 0.25 x 64";
    EXPECT_EQ(Word(0x685C4) & 0xFFFF, 0u);
    EXPECT_EQ(Entry(119, 64), 1u);

    sBTRegion region{10, 20, 30, 40};
    // HPPConfig takes its grid words from these two LTM words, so they must be in place before the
    // call. The second one is negative, to show that the sign survives in the 26-bit field.
    At(0x68090) = 0x30000;
    At(0x68094) = 0x3FFFFFF;  // -1 in 26 bits
    clr->HPPConfig(3, 4, &region, true);
    EXPECT_EQ(Word(0x6C064), 0x20000u);
    EXPECT_EQ(Word(0x6C068), 0x3FFFFFFu);
    EXPECT_EQ(Word(0x6C06C), (20u << 16) | 10u);
    EXPECT_EQ(Word(0x6C060), (4u << 16) | 3u);
    EXPECT_EQ(Word(0x6C054) & 0xD0, 0xD0u);
}

// Adds nothing to the fixture; it gives the multi-scale tests their own suite name while they
// start from the same image, with the colour driver already built on it.
class MultiScale : public Colour {};

TEST_F(MultiScale, FramePyramidAndNoiseReduction) {
    CISPMSProcDrvFennel ms("MsProcDrv00", nullptr, image.get());
    EXPECT_EQ(ms.Section(), 31u);
    const auto& list = isp_defaults::ms::kList;
    EXPECT_EQ(list.size(), 2u * 646);
    for (size_t i = 0; i < list.size(); i += 2) {
        EXPECT_GE(list[i], 0x54034u);
        EXPECT_LE(list[i], 0x58038u);
    }
    // The size goes to two registers, which must agree: the second argument in the upper half and
    // the first in the lower.
    ms.SetMsProcSrcFrame(4032, 3024);
    EXPECT_EQ(Word(0x54000), (3024u << 16) | 4032u);
    EXPECT_EQ(Word(0x58000), (3024u << 16) | 4032u);
    sMsProcMsPYRConfig pyr{{1, 2, 3, 0}};
    ms.SetMsProcMsPYRConfig(pyr, false);
    EXPECT_EQ(Word(0x54030), 0xD8u);

    // The product of gain and factor is limited to 255: 300 is cut to 255, while 100 x 1.5 passes
    // as 150.
    EXPECT_EQ(CISPMSProcDrvFennel::InverseGain(300, 1.0f), 255u);
    EXPECT_EQ(CISPMSProcDrvFennel::InverseGain(100, 1.5f), 150u);
    uint32_t a, b;
    CISPMSProcDrvFennel::Thresholds(852, true, a, b);
    EXPECT_EQ(a, 0xC0800u);
    CISPMSProcDrvFennel::Thresholds(835, true, a, b);
    EXPECT_EQ(b, 0xE1666u);

    // Preloaded to show that the setup merges its fields into the word: the upper half and bit 0
    // stay, and the argument 5 lands at bit 6.
    At(0x540B8) = 0xABCD0001;
    sMetaData meta{};
    meta.tuningId = 835;
    uint16_t sa[5] = {};
    uint16_t sb[5] = {};
    ms.MsMBNRSetup(&meta, 1, sa, sb, 1.0f, 1.0f, 5, 0x11, 0x22, false, false);
    EXPECT_EQ(Word(0x540B8), 0xABCD0001u | 0x803Eu | (5u << 6));
    EXPECT_EQ(Word(0x54134), 0xC059Au);
    EXPECT_EQ(Word(0x54158), 0xE1000u) << "B of the last level";
    EXPECT_EQ(Word(0x5421C), 0x1001Bu);
    EXPECT_EQ(Word(0x54458), 0x4005Bu);
    EXPECT_EQ(Word(0x54460) & 0xFF00FF, (0x22u << 16) | 0x11u);
}

}  // namespace

#include "camera/IspDrivers/IspNoise.h"
#include "camera/common/AlgoMisc/AlgoMiscFennel.h"
#include "camera/flow/services/CNoiseModel.h"

namespace {

// The inverse-noise table of the multi-scale noise reduction, against 2^23 / (k x std) taken apart
// into exponent and mantissa in double precision.
TEST_F(MultiScale, InverseNoiseFollowsTheFramesNoise) {
    CNoiseModel noise("NoiseModel", nullptr, 1);
    ASSERT_EQ(noise.SensorNoiseModelSet(0, 835, {0, 0x8000, 0x30000, 0x20000}, 0, false), 0);
    AlgoMiscFennel* algo = new AlgoMiscFennel;
    // The instance pointer is static and outlives the test, so it is cleared at the end, before
    // the object is deleted, to leave no dangling pointer for later tests.
    AlgoMisc::mpInstance = algo;
    CISPMSProcDrvFennel ms("MsProcDrv00", nullptr, image.get());
    sMetaData meta{};
    meta.tuningId = 835;
    meta.configIndex = 2;
    meta.ae.analogGain = 768;
    meta.ae.sensorDigitalGain = 256;
    meta.ae.digitalGain = 512;  // X4, divided by the gain divisor
    meta.rangeGain = 256;
    // A zero is placed at level 1 here and at level 2 in the other array, so that the zero case is
    // exercised separately for each.
    uint16_t sa[5] = {128, 0, 64, 32, 16};
    uint16_t sb[5] = {128, 64, 0, 32, 16};
    ms.MsMBNRSetup(&meta, 40, sa, sb, 1.5f, 2.0f, 1, 0, 0, false, false);

    // This request has to describe the same frame as the metadata above, or the oracle's sigmas
    // would belong to other gains: configuration 2, analogue gain 768, and the digital gain after
    // its division.
    sNoiseStdRequest rq;
    rq.key0 = 2;
    rq.analogGain = 768;
    rq.digitalGain = 256;  // 512 / 2
    rq.key1 = 256;
    rq.postGain = 256;
    rq.levels = kNoiseStandardLevels;
    rq.levelCount = kNoiseLevels;
    rq.forceResample = true;
    uint32_t sigma[kNoiseLevels];
    ASSERT_EQ(noise.GetStdTableByID(835, rq, sigma), 0);
    const double k = 60;  // 40 x 1.5
    uint32_t checked = 0;
    for (uint32_t i = 0; i < kNoiseLevels; i++) {
        const uint32_t word = Entry(99, i);
        // A zero sigma has no finite inverse, so it is left out of the comparison; the count after
        // the loop makes sure that no level was skipped this way.
        if (sigma[i] == 0) {
            continue;
        }
        checked++;
        const double q = 8388608.0 / (k * sigma[i]);
        const int e = static_cast<int>(std::floor(std::log2(q)));
        // The exponent is a signed 6-bit field at bit 16. Shifting left by 2 moves its top bit
        // into the sign bit of an int8_t, and shifting back extends it: 0x3F becomes 0xFC, then
        // -1.
        EXPECT_EQ(static_cast<int8_t>(((word >> 16) & 0x3F) << 2) >> 2, e) << i;
        // The mantissa is 7 bits without the leading 1. For a sigma of 1000, q is 139.81, the
        // exponent 7, and (1.0923 - 1) x 128 = 11.8 is stored as 11.
        const double mantissa = (q / std::ldexp(1.0, e) - 1.0) * 128.0;
        EXPECT_NEAR(word & 0x7F, std::floor(mantissa), 1.0) << i;
    }
    EXPECT_EQ(checked, kNoiseLevels) << "the model gives noise at every level";
    // The per-level filter words are written for every level, zero sigmas taking their defaults.
    for (uint32_t l = 0; l < 5; l++) {
        EXPECT_NE(Word(0x54160 + 36 * l), 0u) << l;
    }
    AlgoMisc::mpInstance = nullptr;
    delete algo;
}

}  // namespace

namespace {

// Each table accessor reaches its own table, and a component where it names one.
TEST_F(Colour, TableAccessorsReachTheirTables) {
    std::vector<uint16_t> data(129);
    // Each entry has a different value, so checking the first and the last exposes a shifted start
    // or a short count.
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint16_t>(1000 + i);
    }
    struct sCase {
        const char* name;
        uint32_t table;
        uint32_t component;  // 0: the first
        // Wraps accessors with different parameter lists in one signature so that a single loop
        // can run them.
        std::function<void(uint16_t*)> write;
    };
    const sCase cases[] = {
        {"gamma", 116, 0, [&](uint16_t* d) { clr->GammaMemAccess(d, 0, 0, 129, true); }},
        {"compensation gain", 112, 0,
         [&](uint16_t* d) { clr->CompGainMemAccess(d, 0, 129, true); }},
        {"mix weights", 108, 0, [&](uint16_t* d) { clr->WMixMemAccess(d, 0, 129, true); }},
        {"SBM mix", 122, 0, [&](uint16_t* d) { clr->SBMWMixMemAccess(d, 0, 129, true); }},
        {"CLUT second component", 114, 1,
         [&](uint16_t* d) {
             clr->CLutMemAccess(d, 0, 129, eClrProcCLUT_CLUTMemConfig_Component::C1, true);
         }},
        {"pre-gamma third component", 115, 2,
         [&](uint16_t* d) {
             clr->CLutPreGammaAccess(d, 0, 129, eClrProcCLUT_PreGammaMemConfig_Component::C2, true);
         }},
    };
    for (const sCase& c : cases) {
        c.write(data.data());
        EXPECT_EQ(image->TableEntry(c.table, c.component, 0), 1000u) << c.name;
        EXPECT_EQ(image->TableEntry(c.table, c.component, 128), 1128u) << c.name;
    }
    EXPECT_EQ(image->TableEntry(114, 0, 0), 0u) << "the CLUT's other components keep theirs";
    std::vector<uint16_t> back(129);
    // With the last argument false the same accessor copies from the table into the buffer. It
    // relies on the gamma case of the loop having filled table 116.
    clr->GammaMemAccess(back.data(), 0, 0, 129, false);
    EXPECT_EQ(back[64], 1064u);
}

}  // namespace

namespace {

// The colour block's words and the computed stages' tables, to tell whether a call changed any.
std::vector<uint32_t> Snapshot(const CIspHWRegConfigFennel& image) {
    // The end is exclusive: the last word copied is 0x6C1FC. A register beyond it, or a table not
    // listed below, can change without the comparison noticing.
    std::vector<uint32_t> all(image.Words() + 0x68000 / 4, image.Words() + 0x6C200 / 4);
    const std::pair<uint32_t, uint32_t> tables[] = {{119, 65}, {124, 129}, {125, 65}, {126, 65}};
    for (const auto& [table, entries] : tables) {
        for (uint32_t i = 0; i < entries; i++) {
            all.push_back(image.TableEntry(table, 0, i));
        }
    }
    return all;
}

// Each argument the contrast stage uses reaches its field: k scales the strength, a x b x c is
// the gain that sets the fixed gain term or the strength, `wide` the mode; the other fields of
// the three words are kept.
TEST_F(Colour, ContrastArgumentsReachTheirFields) {
    struct sCase {
        uint8_t k;
        uint16_t a, b, c;
        bool wide, fixedGain;
        uint32_t gainTerm, mode, strength;
    };
    // G is a x b x c / 2^24. Without the fixed gain the term is 0 and the strength is 16 x k / 128
    // x curve B at G, rounded. The curve is linear between its points: at G = 2 it is 1 - 0.25 / 7
    // = 0.964, and 15.4 gives 15.
    const sCase cases[] = {
        {128, 512, 512, 512, false, true, 7168, 0x6, 16},   // G 8: t 7
        {128, 768, 768, 768, true, true, 0x2000, 0xB, 16},  // G 27: t over 8
        {128, 384, 256, 256, false, true, 512, 0x6, 16},    // G 1.5
        {128, 128, 256, 256, false, true, 0, 0x6, 16},      // G 0.5: t 0
        {128, 256, 256, 256, false, false, 0, 0x6, 16},     // curve B at 1: 1.0
        {64, 256, 256, 256, true, false, 0, 0xB, 8},        // k 0.5
        {128, 512, 256, 256, false, false, 0, 0x6, 15},     // curve B at 2: 0.964
        {255, 512, 512, 512, false, false, 0, 0x6, 24},     // curve B at 8: 0.75
        {128, 4096, 4096, 256, false, false, 0, 0x6, 6},    // curve B at 256: 0.393
    };
    for (const sCase& c : cases) {
        // All ones make cleared bits visible as well as kept ones: in 0x685CC the strength takes
        // bits 16 to 25, bits 0 to 9 become 0, and the rest stay set.
        At(0x6855C) = 0xFFFFFFFF;
        At(0x685C4) = 0xFFFFFFFF;
        At(0x685C8) = 0xFFFFFFFF;
        At(0x685CC) = 0xFFFFFFFF;
        clr->LCEProcess(c.k, c.a, c.b, c.c, 0, 0, false, c.wide, c.fixedGain);
        const std::string at = "k " + std::to_string(c.k) + " a " + std::to_string(c.a) +
                               " fixed " + std::to_string(c.fixedGain);
        EXPECT_EQ(Word(0x6855C), 0xFFFFFFF8u) << at << ": running";
        EXPECT_EQ(Word(0x685C4), 0xFFF00000u | c.mode << 16 | c.gainTerm) << at;
        EXPECT_EQ(Word(0x685C8), 0xFFFF8000u) << at;
        EXPECT_EQ(Word(0x685CC), 0xFC00FC00u | c.strength << 16) << at;
    }
    // A 5 by 5 kernel stored by rows: index 12 is the centre with weight 0, and the others are
    // equal.
    for (uint32_t i = 0; i < 25; i++) {
        EXPECT_EQ(Word(0x68560 + 4 * i), i == 12 ? 0u : 64u) << i;
    }
    EXPECT_EQ(Entry(119, 0), 1u);

    // The two ratios and the first flag leave every register and table as they were.
    clr->LCEProcess(100, 300, 400, 500, 0, 0, false, true, false);
    // Both calls share the arguments that matter, so any difference between the snapshots comes
    // from the ratios or the flag.
    const std::vector<uint32_t> plain = Snapshot(*image);
    clr->LCEProcess(100, 300, 400, 500, 3.5f, 0.25f, true, true, false);
    EXPECT_EQ(Snapshot(*image), plain);
}

// Each argument the sharpening stage uses reaches its registers: s the threshold, the kernel
// and the curve's scale; d and the noise flag the threshold; g and the curve flag the strength
// (and bit 6 of the control); k the curve's scale.
TEST_F(Colour, SharpeningArgumentsReachTheirRegisters) {
    struct sCase {
        uint8_t k;
        uint32_t g;
        uint16_t s;
        float d;
        bool noiseBase, curveA;
        uint32_t threshold;
        uint32_t w1, w2, w4, w5, w8;
        int32_t entry65, entry128;  // the gain curve: C129 65 (256) and 128 (20480) scaled
    };
    // The curve's scale is k / 128 x the strength at g / 256 x (0.2 + 0.8 x s / 256). For g 768
    // and s 384 that is 0.8 x 1.4 = 1.12, so 256 becomes 287 and 20480 becomes 22938. The last row
    // would pass 100000 and stops at 65535.
    const sCase cases[] = {
        {128, 256, 256, 1, false, true, 256, 64, 32, 8, 4, 1, 256, 20480},
        {128, 256, 256, 1, false, false, 256, 64, 32, 8, 4, 1, 256, 20480},
        {128, 1u << 20, 256, 1, false, false, 256, 64, 32, 8, 4, 1, 64, 5120},  // B: 0.25
        {128, 1u << 20, 256, 1, false, true, 256, 64, 32, 8, 4, 1, 19, 1536},   // A: 0.075
        {64, 256, 256, 1, false, true, 256, 64, 32, 8, 4, 1, 128, 10240},
        {128, 256, 128, 1, false, true, 25600, 64, 4, 0, 0, 0, 154, 12288},
        {128, 256, 256, 4, true, true, 68, 64, 32, 8, 4, 1, 256, 20480},
        {128, 256, 256, 4, false, true, 256, 64, 32, 8, 4, 1, 256, 20480},    // d unused
        {128, 768, 384, 1, false, true, 256, 64, 47, 25, 19, 7, 287, 22938},  // A at 3: 0.8
        {128, 256, 320, 9, true, false, 46, 64, 41, 17, 11, 3, 307, 24576},
        {255, 256, 65535, 1, false, true, 256, 64, 64, 64, 64, 64, 65535, 65535},  // clamped
    };
    for (const sCase& c : cases) {
        At(0x6C0BC) = 0xFFFFFFFF;
        At(0x6C1E0) = 0xFFFFFFFF;
        // Starts from 0, unlike the two words above, because its two low bits are expected to be
        // set by the call.
        At(0x6C1C8) = 0;
        clr->YSHProcess(nullptr, c.k, c.g, 0, 0, 0, 0, false, false, c.s, false, c.d, 0,
                        c.noiseBase, false, c.curveA);
        const std::string at = "k " + std::to_string(c.k) + " g " + std::to_string(c.g) + " s " +
                               std::to_string(c.s) + " d " + std::to_string(c.d);
        for (uint32_t i = 0; i < 33; i++) {
            EXPECT_EQ(Word(0x6C0C0 + 4 * i), c.threshold) << at << " threshold " << i;
        }
        // The 5 by 5 kernel by rows, each position named by its squared distance from the centre;
        // bit 8 is added to every word, the centre's 0 included.
        const uint32_t kernel[25] = {c.w8, c.w5, c.w4, c.w5, c.w8, c.w5, c.w2, c.w1, c.w2,
                                     c.w5, c.w4, c.w1, 0,    c.w1, c.w4, c.w5, c.w2, c.w1,
                                     c.w2, c.w5, c.w8, c.w5, c.w4, c.w5, c.w8};
        for (uint32_t i = 0; i < 25; i++) {
            EXPECT_EQ(Word(0x6C144 + 4 * i), kernel[i] | 0x100) << at << " kernel " << i;
        }
        EXPECT_EQ(Word(0x6C0BC), c.curveA ? 0xFFFFFF3Cu : 0xFFFFFF7Cu) << at << ": running";
        EXPECT_EQ(Word(0x6C1E0) & 3, 0u) << at;
        EXPECT_EQ(Word(0x6C1C8) & 3, 3u) << at;
        EXPECT_EQ(Word(0x6C1A8), 0xB0000u) << at;
        EXPECT_EQ(static_cast<int32_t>(Entry(124, 65)), c.entry65) << at;
        EXPECT_EQ(static_cast<int32_t>(Entry(124, 128)), c.entry128) << at;
        // The curve is odd about entry 64, so entry 0 is the negative of entry 128. The clamp is
        // the exception: a signed 17-bit range reaches -65536 below but 65535 above.
        EXPECT_EQ(static_cast<int32_t>(Entry(124, 0)), c.entry128 == 65535 ? -65536 : -c.entry128)
            << at;
        EXPECT_EQ(Entry(124, 64), 0u) << at;
        EXPECT_EQ(Entry(126, 0), 4096u) << at;
        EXPECT_EQ(Entry(126, 64), 2458u) << at;
    }

    // The frame record, the gains, the exposure words and ratio and the other flags leave every
    // register and table as they were.
    clr->YSHProcess(nullptr, 90, 700, 0, 0, 0, 0, false, false, 300, false, 2.0f, 0, true, false,
                    false);
    const std::vector<uint32_t> plain = Snapshot(*image);
    sMetaData meta{};
    meta.blcNormGain = 300;
    // Repeats k, g, s, d, the noise flag and the curve flag of the first call and changes the
    // rest, so a stage that starts to use one of the others fails the comparison below.
    clr->YSHProcess(&meta, 90, 700, 5000, 300, 1234, 5678, true, true, 300, true, 2.0f, 1.75f, true,
                    true, false);
    EXPECT_EQ(Snapshot(*image), plain);
}

}  // namespace
