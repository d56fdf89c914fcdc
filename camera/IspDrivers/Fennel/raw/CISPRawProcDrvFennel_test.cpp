/*
 * Drives the raw processing driver and its two scalers, then compares the register words and table
 * entries they leave in an in-memory image with expected values. The fixture builds a new image
 * and driver for each case, and several cases plant a word first to show which bits a call keeps.
 * Per-frame steps run in the driver's own order, Process before Apply, with the results read
 * afterwards. Arithmetic is checked against separate double-precision forms. Cases that need noise
 * or resampling coefficients create the service themselves, and the driver looks it up rather than
 * receiving it.
 */
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "camera/IspDrivers/Fennel/data/RawProcDefaults.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawScaleDrvFennel.h"
#include "camera/IspDrivers/IspNoise.h"
#include "camera/records/sMetaData.h"
#include "tests/isp/IspBench.h"

namespace {

// The driver, its scalers and the checks share one image, so a value written through At is what
// the driver finds as the previous register content.
class RawProc : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        // Register set-up has to succeed before an image is built. A failed ASSERT ends SetUp and
        // the test body is skipped, but TearDown still runs, where resetting empty pointers does
        // nothing.
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        raw = std::make_unique<CISPRawProcDrvFennel>("RawProcDrv00", nullptr, image.get());
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the driver holds a plain pointer to the
        // image, so it goes first, and the shared configuration is destroyed once no image is
        // left.
        raw.reset();
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    // Offsets are in bytes, as in the driver's register constants, while Words() is indexed by
    // 32-bit word, hence the division by 4.
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    // Returns a reference into the image, so a test can set a register without going through the
    // driver.
    uint32_t& At(uint32_t offset) { return image->Words()[offset / 4]; }
    // Components count from 0 here, so the channel that RNFApply passes as k + 1 is read back as
    // component k.
    uint32_t Entry(uint32_t table, uint32_t component, uint32_t entry) const {
        return image->TableEntry(table, component, entry);
    }
    const CIspHWRegConfigFennel::sSectionRecord& Window() const { return image->Section(0); }
    void EmptyWindow() {
        auto& w = const_cast<CIspHWRegConfigFennel::sSectionRecord&>(image->Section(0));
        w.dirtyLow = CIspHWRegConfigFennel::kEmptyLow;
        w.dirtyHigh = 0;
    }

    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CISPRawProcDrvFennel> raw;
};

TEST_F(RawProc, ConstructionLeavesTheDefaultListWithTheDriversOwnFields) {
    // The list's named rows.
    EXPECT_EQ(Word(0x3C000), 0x04A40840u);
    EXPECT_EQ(Word(0x44000), 0x04A40840u);
    EXPECT_EQ(Word(0x4C000), 0x04A40840u);
    for (uint32_t o : {0x3C008u, 0x44004u, 0x48004u, 0x4C004u}) {
        EXPECT_EQ(Word(o), 0x2100u) << std::hex << o;
    }
    EXPECT_EQ(Word(0x3C00C) & 3, 1u);
    // What Reset adds to the list.
    EXPECT_EQ(Word(0x3C284) & 0x38, 0x38u);
    EXPECT_EQ(Word(0x44530) & 1, 1u) << "lens shading off";
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(Word(0x44040 + 4 * i) & 0xFFFF, 0xFFFFu) << "RNF bypass thresholds";
    }
    EXPECT_EQ(Word(0x4C154) & 0x7FF, 0x18u) << "FSCL mode 0, chroma suppression, dot fix";
    EXPECT_EQ(Word(0x4CB50), 0x80008000u);
    EXPECT_EQ(Word(0x4CB54), 64u);
    EXPECT_EQ(Word(0x4CB58), 248u) << "-8 as an unsigned byte";
    EXPECT_EQ(Entry(78, 0, 128), 512u);
    EXPECT_EQ(Entry(76, 0, 0), 128u);
    // The two bases are the same block in scaler 0 and scaler 1, whose registers lie 0x4000 apart.
    for (uint32_t base : {0x3C1FCu, 0x401FCu}) {
        for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(Word(base + 0x44 + 4 * c), 0x1DF00u);
            EXPECT_EQ(Word(base + 0x54 + 4 * c), 0xDEFFu);
        }
    }
    // The list's stated lengths.
    EXPECT_EQ(sizeof(isp_defaults::raw::kChunk1), 34816u);
    EXPECT_EQ(sizeof(isp_defaults::raw::kChunk2), 7488u);
    EXPECT_EQ(sizeof(isp_defaults::raw::kChunk3), 8u);
    EXPECT_EQ(sizeof(isp_defaults::raw::kChunk4), 15160u);
    EXPECT_EQ(raw->Section(), 26u);
    // RawScaleGet returns the base class, so the cast is needed to reach Section. The scaler
    // reports the same section as the driver that owns it.
    EXPECT_EQ(static_cast<CISPRawScaleDrvFennel*>(raw->RawScaleGet(0))->Section(), 26u);
}

TEST_F(RawProc, ScalerChoiceFirstPixelAndIOConfig) {
    // Repeated calls must return the same scaler object. Index 7 gives the same scaler as index 1,
    // so an index above 1 does not run past the pair.
    EXPECT_EQ(raw->RawScaleGet(0), raw->RawScaleGet(0));
    EXPECT_NE(raw->RawScaleGet(0), raw->RawScaleGet(7));
    EXPECT_EQ(raw->RawScaleGet(7), raw->RawScaleGet(1));
    EXPECT_EQ(raw->BLCGet(3), static_cast<CISPRawScaleDrvFennel*>(raw->RawScaleGet(1))->BLCGet());

    // Puts 3 into all five first-pixel fields. IOConfig then writes 1 to three of them, so the two
    // it leaves alone stand out by still holding 3.
    raw->SetFirstPixel(eFEFirstPixelType::GreenBlue);
    for (uint32_t o : {0x3C00Cu, 0x4000Cu, 0x44008u, 0x48008u, 0x4C008u}) {
        EXPECT_EQ(Word(o) & 3, 3u) << std::hex << o;
    }
    const sRawProcIOConfig in{1000, 700, eFEFirstPixelType::RedGreen};
    const sRawProcIOConfig out{500, 350, eFEFirstPixelType::GreenRed};
    raw->IOConfig(in, out);
    for (uint32_t o : {0x3C00Cu, 0x4000Cu, 0x4C008u}) {
        EXPECT_EQ(Word(o) & 3, 1u) << std::hex << o;
    }
    EXPECT_EQ(Word(0x44008) & 3, 3u) << "raw pre-processing keeps its first pixel";
    EXPECT_EQ(Word(0x48008) & 3, 3u) << "demosaic keeps its first pixel";
    // The mask keeps the 13-bit width and height and ignores the other bits of the word. The
    // scalers take the input size, while 0x4CA60 takes the output size.
    EXPECT_EQ(Word(0x3C000) & 0x1FFF1FFF, (700u << 16) | 1000u);
    EXPECT_EQ(Word(0x40000) & 0x1FFF1FFF, (700u << 16) | 1000u);
    EXPECT_EQ(Word(0x4CA60) & 0x1FFF1FFF, (350u << 16) | 500u);
}

TEST_F(RawProc, DualCropProgramsOnlyTheChosenScalers) {
    sDualRsclCropConfigInfo info{4000, 3000, {{10, 20, 1920, 1080}, {30, 40, 1280, 720}}};
    // The value 2 selects scaler 1, which takes the second crop of the list. Scaler 0 must not
    // pick up any of the first crop's numbers, 10, 20, 1920 or 1080.
    raw->DualRsclCropConfig(2, info);
    // Scaler 0: crop off at 640 x 480.
    EXPECT_EQ(Word(0x3CA50), 0u);
    EXPECT_EQ(Word(0x3CA54), 640u);
    EXPECT_EQ(Word(0x3CA5C), 480u);
    EXPECT_EQ(Word(0x3CA60), 0u);
    // Scaler 1: its crop of the 4000 x 3000 source.
    EXPECT_EQ(Word(0x40A4C), (3000u << 16) | 4000u);
    // Position and size alternate in the registers: x, width, y, height, and then the enable word.
    EXPECT_EQ(Word(0x40A50), 30u);
    EXPECT_EQ(Word(0x40A58), 40u);
    EXPECT_EQ(Word(0x40A54), 1280u);
    EXPECT_EQ(Word(0x40A5C), 720u);
    EXPECT_EQ(Word(0x40A60), 1u);
    EXPECT_EQ(Word(0x40000) & 0x1FFF1FFF, (720u << 16) | 1280u);
    EXPECT_EQ(Word(0x4010), Word(0x40000)) << "the merge group's source size of scaler 1";

    const sDualRsclMergeConfigInfo merge{{{1920, 1080}, {1280, 720}}, {{960, 1080}, {640, 720}}};
    At(0x8000) = 0x01E00280;  // the hue map's source size, 640 x 480
    raw->DualRsclMergeConfig(true, merge);
    EXPECT_EQ(Word(0x4000), 6u);
    EXPECT_EQ(Word(0x4014), 6u) << "the second unit's merge control";
    EXPECT_EQ(Word(0x8000), 0x01E00280u) << "the hue map keeps its size";
    // The second pair of sizes goes to 0x4004 and 0x4008 and the first pair to 0x400C and 0x4010,
    // each with the height in the upper half.
    EXPECT_EQ(Word(0x4004), (1080u << 16) | 960u);
    EXPECT_EQ(Word(0x400C), (1080u << 16) | 1920u);
    EXPECT_EQ(Word(0x4008), (720u << 16) | 640u);
    EXPECT_EQ(Word(0x4010), (720u << 16) | 1280u);
    // Plants a marker in a size word, so that a disabled merge writing sizes would be noticed.
    At(0x4004) = 0x1234;
    raw->DualRsclMergeConfig(false, merge);
    EXPECT_EQ(Word(0x4000), 1u);
    EXPECT_EQ(Word(0x4014), 1u);
    EXPECT_EQ(Word(0x4004), 0x1234u) << "disabled writes only the control words";
}

}  // namespace

namespace {

// Independent double-precision forms of the per-frame arithmetic.
double GainCurveOracle(double g) {
    const double x[] = {1, 8, 64, 512, 4096};
    const double y[] = {1.0, 0.75, 0.5, 0.25, 0.25};
    int j = 1;
    while (j < 4 && x[j] < g) {
        j++;
    }
    return y[j - 1] + (y[j] - y[j - 1]) * (g - x[j - 1]) / (x[j] - x[j - 1]);
}

TEST(RawArithmetic, GainScaleV0AndRadialGainsFollowTheirCurves) {
    // The totals cover a gain below 1.0, unity, the exact curve point 2048 = 8.0 and a gain beyond
    // the last point. At 64 the first segment is extended to 1.0268, which gives 84114.
    for (uint32_t total : {64u, 256u, 300u, 2048u, 6399u, 6400u, 20000u, 2000000u}) {
        const double g = total / 256.0;
        EXPECT_EQ(CISPRawProcDrvFennel::RnfGainScale(total),
                  static_cast<uint32_t>(81920.0 * GainCurveOracle(g)))
            << total;
    }
    EXPECT_EQ(CISPRawProcDrvFennel::RnfGainScale(256), 81920u);
    EXPECT_EQ(CISPRawProcDrvFennel::RnfV0(256), 256u);
    // 6400 is the first gain past the sloped range and 255 the last one before it, so both take
    // the fixed step of 256 and give 179.
    EXPECT_EQ(CISPRawProcDrvFennel::RnfV0(6400), 179u);
    EXPECT_EQ(CISPRawProcDrvFennel::RnfV0(255), 179u);
    // Strength 0 leaves unity; 128 (k = 160) moves a gain by 160 x 512 / 65536 = 1.25 of its
    // distance from unity.
    EXPECT_EQ(CISPRawProcDrvFennel::RnfScaledRadialGain(2000, 0), 4096u);
    // The distance 1904 grows to 2380, so 6000 becomes 6476. Below unity, 2096 grows to 2620 and
    // 2000 becomes 1476.
    EXPECT_EQ(CISPRawProcDrvFennel::RnfScaledRadialGain(6000, 128),
              static_cast<uint16_t>(4096 + ((6000 - 4096) * 160 * 512 >> 16)));
    EXPECT_EQ(CISPRawProcDrvFennel::RnfScaledRadialGain(2000, 128),
              static_cast<uint16_t>(4096 - ((4096 - 2000) * 160 * 512 >> 16)));
}

TEST(RawArithmetic, ScalerRatios) {
    uint32_t doubled = 0;
    EXPECT_EQ(CISPRawProcDrvFennel::FsclRatio(1920, 1920, doubled), 0x10000u);
    // 4000 / 500 is 8.0, or 0x80000, and the returned ratio stops at 4.0. The out value holds
    // twice the unlimited ratio, 0x100000, so a quarter of it is the half ratio that chroma uses.
    EXPECT_EQ(CISPRawProcDrvFennel::FsclRatio(4000, 500, doubled), 0x40000u) << "limited";
    EXPECT_EQ(doubled / 4, 0x40000u) << "the chroma set's ratio is not limited";
    EXPECT_EQ(CISPRawProcDrvFennel::FsclRatio(100, 0, doubled), 0u);
    // An odd quotient is made even before it is halved: 1001 / 3 in 16.16.
    CISPRawProcDrvFennel::FsclRatio(1001, 3, doubled);
    EXPECT_EQ(doubled % 2, 0u);
    EXPECT_EQ(CISPRawScaleDrvFennel::FhsRatio(1920, 960), 0x20000u);
    EXPECT_EQ(CISPRawScaleDrvFennel::FhsRatio(1920, 0), 0u);
    // This ratio is rounded to nearest: 1000 x 65536 / 3 = 21845333.3 gives 21845333.
    EXPECT_EQ(CISPRawScaleDrvFennel::FhsRatio(1000, 3),
              static_cast<uint32_t>(std::floor(1000.0 / 3 * 65536 + 0.5)));
}

TEST_F(RawProc, HighlightRecoveryParameters) {
    sHRout out{};
    out.frameWidth = 4000;
    out.frameHeight = 3000;
    // The record is zeroed and the recovery disabled first, so clip[0] staying 0 and the unchanged
    // word at 0x44644 show that the call stops after the bypass bit.
    out.enable = 0;
    const uint32_t before = Word(0x44644);
    float gains[3] = {2.0f, 1.0f, 0.5f};
    raw->HRParamSet(&out, 1.5f, gains, 2.0f, 4095, 0.5f, 64, 48);
    EXPECT_EQ(Word(0x44638) & 1, 1u) << "a disabled recovery only bypasses the unit";
    EXPECT_EQ(out.clip[0], 0u);
    EXPECT_EQ(Word(0x44644), before);

    out.enable = 1;
    // Fills the upper half, which the parameter write must keep when it puts 4095 in the lower
    // half.
    At(0x44644) = 0xABCD0000;
    raw->HRParamSet(&out, 1.5f, gains, 2.0f, 4095, 0.5f, 64, 48);
    // The mask reads bits 0-2 and 16-23. A 4 in the low bits means that the bypass bit set by the
    // first call is clear again.
    EXPECT_EQ(Word(0x44638) & 0xFF0007, 0xBE0004u);
    EXPECT_EQ(out.clip[0], 4095u);
    EXPECT_EQ(out.clip[1], 4095u) << "gains above 1 are limited to 1";
    // 0.5 x 4095 is 2047.5, which rounds up to 2048.
    EXPECT_EQ(out.clip[2], 2048u);
    EXPECT_EQ(out.clip[3], 4095u);
    EXPECT_EQ(Word(0x44644), 0xABCD0000u | 4095u) << "high half kept";
    EXPECT_EQ(out.scale, 2048u);  // 4095 / 2 rounded half away from zero
    // Blocks are counted over half the frame size with integer division: 2000 / 64 and 1500 / 48
    // both give 31.
    EXPECT_EQ(out.blocksX, 2000u / 64);
    EXPECT_EQ(out.blocksY, 1500u / 48);
    // (31 - 1) x 2^32 / 4000, nearest.
    EXPECT_EQ(out.stepX, static_cast<uint32_t>(std::llround(30 * 4294967296.0 / 4000)));
    EXPECT_EQ(out.stepY, static_cast<uint32_t>(std::llround(30 * 4294967296.0 / 3000)));
    EXPECT_EQ(Word(0x44668), out.stepX);
    EXPECT_EQ(Word(0x44664) & 0x1FFF01FF, (31u << 16) | 31u);
    EXPECT_EQ(Word(0x44678) & 0xFFFF, 29u);
    // The fourth argument over the second, with 12 fraction bits: 2.0 / 1.5 x 4096 = 5461.3 gives
    // 5461. The next word is the fourth argument alone, 2.0 x 4096.
    EXPECT_EQ(Word(0x446BC) & 0xFFFF, static_cast<uint32_t>(std::llround(2.0 * 4096 / 1.5)));
    EXPECT_EQ(Word(0x446B8) & 0xFFFF, 8192u);
    EXPECT_EQ(Word(0x44688) & 0xFFF, 2048u);

    // Block sizes of 0 give no blocks rather than a division by zero; a zero b saturates.
    raw->HRParamSet(&out, 1.5f, gains, 0.0f, 4095, 0.5f, 0, 0);
    EXPECT_EQ(out.blocksX, 0u);
    EXPECT_EQ(out.blocksY, 0u);
    EXPECT_EQ(Word(0x446BC) & 0xFFFF, 0u);
}

TEST_F(RawProc, HrdKernelsFollowTheFirstPixel) {
    sHRDConfig config{};
    config.defaultKernels = true;
    raw->HRDConfig(&config, nullptr, eFEFirstPixelType::GreenBlue, false, false, false);
    // Kernel 3 in the first set: its centre 49 at 12 and 7 at 14; kernel 0 in the last: 1 at 0.
    EXPECT_EQ(Word(0x442C0 + 4 * 12), 49u);
    EXPECT_EQ(Word(0x442C0 + 4 * 14), 7u);
    EXPECT_EQ(Word(0x442C0 + 4 * 24), 1u);
    EXPECT_EQ(Word(0x442C0 + 300 + 0), 1u);
    EXPECT_EQ(Word(0x442C0 + 300 + 4 * 24), 0u);
    EXPECT_EQ(Word(0x442B4) & 0x7F83E, 0x7F81Eu) << "bits 2-4, 11-18 and 1 set, bit 5 clear";
}

TEST_F(RawProc, RvfDisabledLeavesItsCoefficients) {
    sRVFConfig config{true, {1, 2, 3, 4, 5, 6, 7, 8}};
    raw->RVFConfig(&config);
    EXPECT_EQ(Word(0x44288), 1u);
    // The fifth coefficient is found five words after the first rather than four, so the
    // coefficients do not lie in one plain run.
    EXPECT_EQ(Word(0x4429C), 5u);
    EXPECT_EQ(Word(0x44284) & 0x771, 0x220u);
    // The nines must not reach the registers: the coefficient word still reads 1 after the
    // disabled call, while bits 4-6 and 8-10 of the control word both go from 2 to 7.
    config = {false, {9, 9, 9, 9, 9, 9, 9, 9}};
    raw->RVFConfig(&config);
    EXPECT_EQ(Word(0x44288), 1u);
    EXPECT_EQ(Word(0x44284) & 0x770, 0x770u);
}

TEST_F(RawProc, RnfWithoutStrengthAndApplyWithoutStrength) {
    uint16_t wb[3] = {4096, 4096, 4096};
    // The gains are all 256, so the total gain is 1.0. With strength 0 neither the noise source
    // nor the white balance is consulted.
    raw->RNFProcess(0, false, 0, 0, 256, 256, 256, 256, 0, wb, 0, 256, false, false, 0, false,
                    false, 0, false, false);
    EXPECT_EQ(Word(0x440A4), 63u) << "identity kernel: centre 63";
    EXPECT_EQ(Word(0x440A8), 0u);
    EXPECT_EQ(Word(0x44074), 0x2000200u) << "constants are written all the same";
    sRNFSTSParam sts{};
    raw->GetSTSParam(&sts);
    EXPECT_EQ(sts.v[0], 256u) << "V0 at gain 1.0";
    EXPECT_EQ(sts.s[2], 52u);

    // The gain of 1000 is well away from unity, so reading 4096 shows that strength 0 removed it.
    // The filter's own table holds the inverse, which is also 4096 at unity, so one expected value
    // fits every table. Entry 256 is the last of the 257.
    std::vector<uint16_t> gains(257, 1000);
    raw->RNFRadialGainsInit(gains.data());
    raw->RNFApply(false, 0);
    for (uint32_t table : {64u, 74u, 81u, 100u, 104u, 106u}) {
        EXPECT_EQ(Entry(table, 0, 0), 4096u) << table;
        EXPECT_EQ(Entry(table, 0, 256), 4096u) << table;
    }
    for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(Entry(65, k, 0), 0u) << "zero thresholds, component " << k;
    }
    EXPECT_EQ(Word(0x4413C), 32u | (32u << 16));
    EXPECT_EQ(Word(0x44268) >> 16, 256u);
    // S0-S2 keep their own word; the thirteenth mix word keeps its own place.
    EXPECT_EQ(Word(0x44264), 51u | (51u << 10) | (52u << 20));
    // 0x4422C + 4 x 12 is the thirteenth mix word. It holds the two defaults of 64 at bits 10 and
    // 20 and none of the S values.
    EXPECT_EQ(Word(0x4425C), (64u << 10) | (64u << 20));
}

TEST_F(RawProc, RnfBoostKeepsTheLowByteOfTheStrength) {
    uint16_t wb[3] = {4096, 4096, 4096};
    // RNFProcess has to come first, since it fills the record with the strengths of 32 that the
    // boost multiplies.
    raw->RNFProcess(0, false, 0, 0, 256, 256, 256, 256, 0, wb, 0, 256, false, false, 0, false,
                    false, 0, false, false);
    raw->RNFApply(true, 0);
    EXPECT_EQ(Word(0x4413C), 48u | (48u << 16)) << "32 x 1.5";
}

TEST_F(RawProc, RnfConfigAndRadiusScale) {
    // Sets bit 0 and the upper 24 bits, which RNFConfig must keep. The result ends in 0xCB: 0xC0
    // for the fixed field, flags a and c at bits 1 and 3, and the kept bit 0.
    At(0x44034) = 0xFFFFFF01;
    raw->RNFConfig(true, false, true, false);
    EXPECT_EQ(Word(0x44034), 0xFFFFFFC0u | 0x01u | 0x02u | 0x08u);
    raw->RNFBinningModeSet(true, false);
    EXPECT_EQ(Word(0x4405C), 127u | (63u << 16));
    raw->RNFRadiusScaleSet(13);
    // 13 is 1101 in binary and the field keeps the low three bits, 101.
    EXPECT_EQ((Word(0x44034) >> 8) & 7, 5u);
    EXPECT_EQ(Word(0x4405C), 0x3F003Fu) << "the radius scale resets the binning";
}

TEST_F(RawProc, FsclPictureSizeAndProcess) {
    // Equal source and output sizes with no start offset give a ratio of 1.0 in both directions
    // and mode 0 in bits 1-2. The later call with a start of 8 changes the mode although the sizes
    // still match.
    raw->SetPictureSize(0, 0, 1920, 1080, 1920, 1080, 0, false);
    EXPECT_EQ((Word(0x4C154) >> 1) & 3, 0u);
    EXPECT_EQ(Word(0x4CA6C), 0x10000u);
    EXPECT_EQ(Word(0x4CA70), 0x10000u);
    raw->SetPictureSize(8, 0, 1920, 1080, 1920, 1080, 0, false);
    EXPECT_EQ((Word(0x4C154) >> 1) & 3, 1u) << "a start moves the picture";
    EXPECT_EQ(Word(0x4CA64), 8u << 16);

    raw->FsclProcess(0, 0, 0, 0, 0, 0, 1024);
    raw->FsclApply(false);
    EXPECT_EQ(Word(0x4CA8C), 64u);
    EXPECT_EQ(Word(0x4CB0C), 64u);
    raw->FsclProcess(0, 0, 0, 0, 0, 0, 0);
    raw->FsclApply(false);
    EXPECT_EQ(Word(0x4CA8C), 2048u) << "gain 0 counts as 1 / 256";
    EXPECT_EQ(Word(0x4CA74), 2730u);
    // A negative coefficient is stored as 16-bit two's complement with the upper half clear, so
    // -280 reads as 65256.
    EXPECT_EQ(Word(0x4CA84), static_cast<uint16_t>(-280));
    EXPECT_EQ(Word(0x4CB8C) & 7, 3u) << "HF memory into bank 3";

    raw->CSCBypass(true);
    raw->CSC2Bypass(false);
    EXPECT_EQ(Word(0x4C0D8) & 1, 0u);
}

TEST_F(RawProc, MbnrAndSbs) {
    raw->MBNRBypass(true);
    EXPECT_EQ(Word(0x4CBD0) & 1, 1u);
    EXPECT_EQ(Word(0x4CC68) & 2, 2u) << "bit 1 of the SBS control is set while MBNR is bypassed";
    raw->MBNRBypass(false);
    EXPECT_EQ(Word(0x4CC68) & 2, 0u);
    raw->MBNRSetup(9, false, false);
    // The first argument lands in a three-bit field, so 9 is stored as 1.
    EXPECT_EQ((Word(0x4CBD0) >> 3) & 7, 1u);
    EXPECT_EQ(Word(0x4CBD0) & 0x387, 0x386u);

    // MBNRConfig reads this register back: its 0x2A turns up in the top byte of 0x4CC5C after both
    // calls.
    At(0x4CBE0) = 0x2A;
    sMetaData meta{};
    uint16_t a[4] = {};
    int16_t b[9] = {};
    raw->MBNRConfig(&meta, 0, 0, a, b, 1.0f, 1.0f, 7, 9, false);
    EXPECT_EQ(Word(0x4CBD8), 0x40800u);
    EXPECT_EQ(Word(0x4CC5C), 0x800u | (4u << 16) | (0x2Au << 24));
    EXPECT_EQ(Word(0x4CC14) & 0xFF00FF, (9u << 16) | 7u);
    // The refused divisor affects one word alone. 0x4CBD8 keeps 0x40800 from the first call, while
    // 0x4CC5C is still rewritten, with its low half cleared and 7 in place of 4 above it.
    raw->MBNRConfig(&meta, 0, 1, a, b, 1.0f, 0.0f, 7, 9, true);  // a zero divisor is refused
    EXPECT_EQ(Word(0x4CBD8), 0x40800u) << "kept";
    EXPECT_EQ(Word(0x4CC5C), (7u << 16) | (0x2Au << 24));

    raw->SBSSetup(false, false, true);
    EXPECT_EQ(Word(0x4CC68) & 3, 2u);
    EXPECT_EQ(Entry(82, 0, 0), 65536u);
    EXPECT_EQ(Entry(82, 0, 34), 2048u);
}

// A defect-pixel table per channel: each channel's rows must survive the others'.
TEST_F(RawProc, DpcSettingsKeepEveryChannelsRows) {
    auto s = std::make_unique<sRawProcDPCGen8Settings>();
    for (uint32_t c = 0; c < 4; c++) {
        for (uint32_t e = 0; e < kDpcTableEntries; e++) {
            for (uint32_t t = 0; t < 5; t++) {
                // Each value encodes its table, channel and entry, so a row written to the wrong
                // place shows where it came from: table 2, channel 3, entry 7 holds 2307.
                s->tables[t][c][e] = static_cast<uint16_t>(1000 * t + 100 * c + e);
            }
            s->sixth[c][e] = static_cast<uint16_t>(5000 + 100 * c + e);
            s->seventh[c][e] = static_cast<uint16_t>(6000 + 100 * c + e);
        }
        s->strengthMiddle[c] = 0x1;
        s->strengthLow[c] = 0x2;
        // The three strengths share one word with four bits each, low, middle, high from bit 0 up.
        // The high one drops its upper digit, so 0x13 adds 3 and the word reads 0x312.
        s->strengthHigh[c] = 0x13;
        for (uint32_t k = 0; k < kDpcThresholds; k++) {
            s->thresholds[c][k] = static_cast<uint16_t>(0xF000 + k);
        }
    }
    const uint8_t options[7] = {1, 2, 3, 4, 5, 6, 0xAB};
    std::copy(std::begin(options), std::end(options), s->options);
    raw->DPCConfigSettings(s.get());
    for (uint32_t c = 0; c < 4; c++) {
        for (uint32_t t = 0; t < 5; t++) {
            EXPECT_EQ(Entry(39 + t, c, 7), 1000 * t + 100 * c + 7) << "table " << 39 + t;
        }
        EXPECT_EQ(Entry(44, c, 32), 5000 + 100 * c + 32);
        EXPECT_EQ(Entry(45, c, 0), 6000 + 100 * c);
        EXPECT_EQ(Word(0x3C418 + 4 * c), 0x312u);
        // Thresholds start 0x60 bytes apart per channel. The word at offset 4 is entry 1, where
        // 0xF001 loses its upper four bits and reads 0x001.
        EXPECT_EQ(Word(0x3C298 + 0x60 * c + 4), 0x001u) << "12 bits";
    }
    // Table 54 is checked because the settings go to scaler 0 alone.
    EXPECT_EQ(Entry(54, 0, 0), 0u) << "the second scaler's tables are untouched";
    // The options are not packed in index order: the first of each three is at bit 8, the third at
    // bit 4 and the second at bit 0. The seventh fills both bytes of 0x3C440.
    EXPECT_EQ(Word(0x3C464), (1u << 8) | (3u << 4) | 2u);
    EXPECT_EQ(Word(0x3C468), (4u << 8) | (6u << 4) | 5u);
    EXPECT_EQ(Word(0x3C440), 0xABABu);
}

TEST_F(RawProc, ScalerDpcControls) {
    CISPRawScaleDrv& s = *raw->RawScaleGet(0);
    // The bits set here lie outside the address field, so they must survive. A table address of 0
    // turns the feature off and leaves this word as it was.
    At(0x3C290) = 0xF0000003;
    s.DPCInputStaticTableConfig(0);
    EXPECT_EQ(Word(0x3C284) & 6, 0u);
    EXPECT_EQ(Word(0x3C290), 0xF0000003u) << "untouched";
    s.DPCInputStaticTableConfig(0x12345678);
    // Bits 2-27 take the address and the other six are kept, which gives 0xF234567B.
    EXPECT_EQ(Word(0x3C290), 0xF0000003u | (0x12345678u & 0x0FFFFFFC));
    EXPECT_EQ(Word(0x3C284) & 6, 6u);
    s.DynamicDPCOutputConfig(false, 0xFFFFFFFF);
    // The output address is written even when the output is disabled, cut to 25 bits.
    EXPECT_EQ(Word(0x3C294), 0x1FFFFFFu);
    EXPECT_EQ(Word(0x3C284) & 8, 0u);
    // Bit 0 is the bypass. The two values differ in that bit alone, so it decides the answer, and
    // IsDPCEnabled has to read the register rather than a remembered state.
    At(0x3C284) = 0x11;
    EXPECT_FALSE(s.IsDPCEnabled()) << "bypassed";
    At(0x3C284) = 0x10;
    EXPECT_TRUE(s.IsDPCEnabled());
    s.FHSConfig(1920, 960);
    // 1920 / 960 is 2.0 with 16 fraction bits.
    EXPECT_EQ(Word(0x3CA00), 0x20000u);
    EXPECT_EQ(Word(0x3C9E8), 960u);
    EXPECT_EQ(Word(0x3C998), 2048u);
    EXPECT_EQ(Word(0x3C9A0), 0xFC00u);
}

}  // namespace

namespace {

TEST_F(RawProc, HighlightTablesLoadWithTheirKnownValues) {
    // The bypass is set first so that the check below proves HRBlockInit clears it.
    raw->HRBypass(true);
    raw->HRBlockInit();
    EXPECT_FALSE(raw->IsHRBypass());
    const uint32_t rcv[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 392, 1152, 2296, 3296, 3896, 4096};
    for (uint32_t i = 0; i < 17; i++) {
        EXPECT_EQ(Entry(70, 0, i), rcv[i]) << i;
    }
    // Samples the first and last entries and a few between them, which catches a table that is
    // shifted or cut short. Table 71 has 325 entries and table 72 has 1089, with its 253 exactly
    // in the middle.
    struct {
        uint32_t table, entry, value;
    } const known[] = {
        {67, 0, 203},  {67, 64, 0},   {68, 0, 4096},   {68, 128, 0}, {69, 0, 4096},  {69, 1, 4096},
        {69, 2, 4090}, {69, 3, 4019}, {69, 128, 0},    {71, 0, 0},   {71, 1, 19},    {71, 2, 41},
        {71, 3, 64},   {71, 4, 89},   {71, 324, 4096}, {72, 0, 0},   {72, 544, 253}, {72, 1088, 0},
    };
    for (const auto& k : known) {
        EXPECT_EQ(Entry(k.table, 0, k.entry), k.value) << k.table << "[" << k.entry << "]";
    }
    // A caller's curve replaces the default one in table 71, where the last entry was 4096 until
    // now.
    std::vector<uint16_t> mine(325, 77);
    raw->HRSoftClipLUTSet(mine.data());
    EXPECT_EQ(Entry(71, 0, 324), 77u);
}

}  // namespace

#include "camera/common/AlgoMisc/AlgoMiscFennel.h"

namespace {

// The resampler takes the luma sets for its ratios and the chroma horizontal set for half the
// horizontal ratio, from the coefficient calculator.
TEST_F(RawProc, FsclCoefficientSetsFollowTheRatios) {
    AlgoMiscFennel* algo = new AlgoMiscFennel;
    // The driver gets its coefficients through this global instance, so it has to be in place
    // before SetPictureSize.
    AlgoMisc::mpInstance = algo;
    raw->SetPictureSize(0, 0, 1920, 1080, 1280, 1080, 0, false);
    int8_t set = -1;
    const int16_t* lumaH = algo->GetFSCLCoeffs(0x18000, set);   // 1.5
    const int16_t* chromaH = algo->GetFSCLCoeffs(0xC000, set);  // 0.75
    // The heights are equal, so the vertical ratio is 1.0.
    const int16_t* vertical = algo->GetFSCLCoeffs(0x10000, set);
    for (uint32_t i = 0; i < 144; i++) {
        // The four sets follow one another, each 144 words or 0x240 bytes long. The cast matches
        // negative coefficients, which sit in the low 16 bits of their words.
        EXPECT_EQ(Word(0x4C160 + 4 * i), static_cast<uint16_t>(lumaH[i])) << i;
        EXPECT_EQ(Word(0x4C3A0 + 4 * i), static_cast<uint16_t>(chromaH[i])) << i;
        EXPECT_EQ(Word(0x4C5E0 + 4 * i), static_cast<uint16_t>(vertical[i])) << i;
        EXPECT_EQ(Word(0x4C820 + 4 * i), static_cast<uint16_t>(vertical[i])) << i;
    }
    EXPECT_EQ(Word(0x4CA6C), 0x18000u);
    int16_t back[144];
    raw->ScalerCoeffCHHorzAccess(back, false);
    EXPECT_EQ(back[0], chromaH[0]);
    // The pointer is cleared before the object goes, so that no later test finds a deleted
    // instance. The checks above are EXPECTs, which do not leave the function on failure, so this
    // clean-up is reached.
    AlgoMisc::mpInstance = nullptr;
    delete algo;
}

}  // namespace

#include "camera/flow/services/CNoiseModel.h"

namespace {

// With a sensor noise model the filter's thresholds are the noise, scaled by the strength, the
// gain curve and, for the colour rows, the square root of the white-balance ratio.
TEST_F(RawProc, RnfThresholdsFollowTheNoiseAndTheGains) {
    // The driver looks the model up through CIspNoiseSource::Provider(), so the model must exist
    // before RNFProcess runs. The id 0x1234 has to match in both calls.
    CNoiseModel noise("NoiseModel", nullptr, 1);
    ASSERT_EQ(noise.SensorNoiseModelSet(0, 0x1234, {0, 0x8000, 0x30000, 0x20000}, 0, false), 0);
    // The ratios to the middle gain are 2 and 0.5, so row 1 is scaled by 5792 / 4096 and row 2 by
    // 2896 / 4096.
    uint16_t wb[3] = {8192, 4096, 2048};
    const uint8_t strength = 100;
    const uint16_t gain1 = 1024;  // total gain 4.0
    raw->RNFProcess(0x1234, false, strength, 0, gain1, 256, 256, 256, 0, wb, 0, 256, false, false,
                    0, false, false, 0, false, false);
    raw->RNFApply(false, 0);

    // Repeats the request that RNFProcess makes, so both sides work from the same noise table. The
    // flags that the driver sets to false are left at their initial values here.
    sNoiseStdRequest rq;
    rq.analogGain = gain1;
    rq.digitalGain = 256;
    rq.key1 = 256;
    rq.postGain = 256;
    rq.levels = kNoiseStandardLevels;
    rq.levelCount = kNoiseLevels;
    uint32_t std[kNoiseLevels];
    ASSERT_EQ(noise.GetStdTableByID(0x1234, rq, std), 0);
    // y(4) on the gain curve: between (1, 1.0) and (8, 0.75).
    const double f = std::floor(81920.0 * (1.0 + (0.75 - 1.0) * 3.0 / 7.0));
    const double p = std::floor(strength * 512.0 * f / 65536.0);
    const double colour[4] = {1.0, std::floor(std::sqrt(2.0) * 4096) / 4096,
                              std::floor(std::sqrt(0.5) * 4096) / 4096, 1.0};
    for (uint32_t k = 0; k < 4; k++) {
        for (uint32_t i = 0; i < kNoiseLevels; i++) {
            const double s = std::floor(std[i] * colour[k]);
            // Dividing by 2^32 stands for the driver's two shifts by 16. Each of them rounds, so
            // the error can slightly pass 0.5, and the tolerance is 1.
            EXPECT_NEAR(Entry(65, k, i), s * p / 4294967296.0, 1.0) << "row " << k << " " << i;
        }
    }
    EXPECT_GT(Entry(65, 1, 32), Entry(65, 0, 32)) << "the red row is the larger";
    // Without a tuning service the kernel's width is 1.
    EXPECT_EQ(Word(0x440A4), 63u);
    // The truncated weights are 38 for the edge and 23 for the corner.
    EXPECT_EQ(Word(0x440A8), static_cast<uint32_t>(63 * std::exp(-0.5)));
    EXPECT_EQ(Word(0x440AC), static_cast<uint32_t>(63 * std::exp(-1.0)));
}

TEST_F(RawProc, HrdThresholdsFollowTheNoise) {
    CNoiseModel noise("NoiseModel", nullptr, 1);
    ASSERT_EQ(noise.SensorNoiseModelSet(0, 7, {0, 0x8000, 0x30000, 0x20000}, 0, false), 0);
    sMetaData meta{};
    meta.tuningId = 7;
    meta.ae.analogGain = 512;
    meta.ae.sensorDigitalGain = 256;
    meta.ae.digitalGain = 256;
    meta.rangeGain = 256;
    // Runs with strength 0 first; the second run must then replace the zeros in the same table.
    raw->HRDProcess(&meta, 0);
    for (uint32_t i = 0; i < kNoiseLevels; i++) {
        EXPECT_EQ(Entry(66, 0, i), 0u) << "strength 0 writes zeros";
    }
    raw->HRDProcess(&meta, 192);
    sNoiseStdRequest rq;
    rq.analogGain = 512;
    rq.digitalGain = 256;
    rq.key1 = 256;
    rq.postGain = 256;
    // This request differs from the noise filter's: it uses levels in steps of 32 and forces a
    // resample.
    rq.levels = kIspNoiseLevelsStep32;
    rq.levelCount = kNoiseLevels;
    rq.forceResample = true;
    uint32_t sigma[kNoiseLevels];
    ASSERT_EQ(noise.GetStdTableByID(7, rq, sigma), 0);
    for (uint32_t i = 0; i < kNoiseLevels; i++) {
        // Strength 192 is 1.5 with 128 as unity. The noise at the first level is added to every
        // entry with weight 8, so with a sigma of 65536 throughout an entry would be 1.5 x 8.2 =
        // 12.3 and read 12.
        const double oracle = 1.5 * (0.2 * sigma[i] + 8.0 * sigma[0]) / 65536.0;
        // A single rounding to nearest allows half a unit; the extra 1e-9 covers the double
        // arithmetic.
        EXPECT_NEAR(Entry(66, 0, i), oracle, 0.5 + 1e-9) << i;
    }
}

}  // namespace

namespace {

// A unit at a base of its own has no tables: it writes its registers and leaves every table of
// the two raw scalers alone.
TEST_F(RawProc, AScalerElsewhereWritesNoTable) {
    constexpr uint32_t base = 0x60000;
    // The scaler shares the fixture's image. As a local it is destroyed before TearDown releases
    // that image.
    CISPRawScaleDrvFennel other("RSCLX", nullptr, image.get(), 0, base);
    auto s = std::make_unique<sRawProcDPCGen8Settings>();
    for (uint32_t e = 0; e < kDpcTableEntries; e++) {
        // The marker would show in table 39 or 54 if this unit were mistaken for scaler 0 or
        // scaler 1.
        s->tables[0][0][e] = 0x777;
    }
    s->thresholds[2][3] = 0x123;
    const uint32_t before39 = Entry(39, 0, 0);
    const uint32_t before54 = Entry(54, 0, 0);
    other.DPCConfigSettings(s.get());
    EXPECT_EQ(Entry(39, 0, 0), before39);
    EXPECT_EQ(Entry(54, 0, 0), before54);
    // Threshold 3 of channel 2 lies at 0x298 + 0xC0 + 0xC = 0x364 from the unit's own base, so
    // registers are still written there.
    EXPECT_EQ(Word(base + 0x298 + 0x60 * 2 + 12), 0x123u);
    std::vector<uint32_t> slin(257, 9);
    const uint32_t before34 = Entry(34, 0, 5);
    other.SLinMemAccess(kColorChannel0, slin.data(), 0, 257, true);
    EXPECT_EQ(Entry(34, 0, 5), before34);
    other.MergeConfig(true, 10, 20, 30, 40, false);
    EXPECT_EQ(Word(0x4014), 6u) << "a second unit";
}

}  // namespace
