/*
 * Checks the fusion block's number encoding, its defaults and its per-frame values by comparing
 * words of a register image with expected bits. The fixture builds a fresh image and driver for
 * each test. Tests call the driver, then look the results up by byte offset. Some seed a word
 * first, to show which bits a call must keep.
 */
#include "camera/IspDrivers/Fennel/fusion/CISPFuseProcDrvFennel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera/records/sMetaData.h"
#include "tests/isp/IspBench.h"

namespace {

// The value that a 13-bit range word stands for.
double Decode(uint32_t word) {
    // The exponent is six-bit two's complement in bits 7-12. For (60 << 7) | 76, 60 becomes -4 and
    // the result is (1 + 76/128) / 16, about 0.0996. The code for zero decodes to 2^-32, not 0.
    const int e = static_cast<int>((word >> 7) & 0x3F);
    const int exponent = e >= 32 ? e - 64 : e;
    return (1.0 + (word & 0x7F) / 128.0) * std::ldexp(1.0, exponent);
}

class FuseProc : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        // Init comes before the image is built, and the image before the driver, which receives a
        // raw pointer to it.
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        fuse = std::make_unique<CISPFuseProcDrvFennel>("FuseProcDrv0", nullptr, image.get());
    }
    void TearDown() override {
        // Teardown runs in reverse, so the driver goes before the image it points to.
        fuse.reset();
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    uint32_t& At(uint32_t offset) { return image->Words()[offset / 4]; }

    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CISPFuseProcDrvFennel> fuse;
};

TEST(FuseRange, EncodesMantissaAndExponentInThe13LowBits) {
    struct Case {
        float v;
        uint32_t word;
    } cases[] = {
        {1.0f, 0},
        {0.1f, (60u << 7) | 76},
        {0.0f, 32u << 7},
        {3.0f, (1u << 7) | 64},
        {std::ldexp(1.0f, 40), 31u << 7},  // exponent clamped, mantissa of the unclamped value
        {INFINITY, (31u << 7) | 0x7F},
        {NAN, 32u << 7},
    };
    for (const Case& c : cases) {
        // The upper 19 bits start set, so the comparison fails if the encoder touches them.
        sFuseProcInvStd out{0xFFFFE000};
        CISPFuseProcDrvFennel::Num2RangeData(&c.v, &out, 1);
        EXPECT_EQ(out.word, 0xFFFFE000 | c.word) << c.v;
    }
}

TEST(FuseRange, LongGainsFollowTheExposureRatio) {
    uint16_t g1, g2;
    CISPFuseProcDrvFennel::LongGains(1.0f, g1, g2);
    EXPECT_EQ(g1, 4096u);
    EXPECT_EQ(g2, 4096u);
    CISPFuseProcDrvFennel::LongGains(8.0f, g1, g2);
    // 8 x 4096 = 32768 still fits the 16-bit result; a 4.12 value must stay below 16.
    EXPECT_EQ(g1, 32768u);
    EXPECT_EQ(g2, std::lround(std::pow(8.0, 0.9) * 4096));
}

TEST_F(FuseProc, InitLoadsTheDefaults) {
    const sFuseProcParam param{0, 1, 0, 1};
    At(0x60000) = 0xAB000000;
    fuse->FuseProcInit(&param);
    // MS control: f0-f4 = 1,1,1,1,1; f9 = 2 in bits 20-21; f11 = 1; the top byte kept.
    EXPECT_EQ(Word(0x60000), 0xAB000000u | 0x3Eu | (2u << 20) | (1u << 23));
    EXPECT_EQ(Word(0x60004), (2u << 9) | 1u);
    EXPECT_EQ(Word(0x60128) & 0x1FFE, 0x3Eu | (1u << 12));
    EXPECT_EQ(Word(0x60014 + 8 * 4), 4096u);
    EXPECT_EQ(Word(0x60018 + 8 * 4), 512u);
    EXPECT_EQ(Word(0x600C4 + 16), 0x70800u);
    EXPECT_EQ(Word(0x600D8 + 16), 0x80C00u);
    EXPECT_EQ(Word(0x600EC + 16), 0x4028Fu);
    EXPECT_EQ(Word(0x60100 + 16), 0u);
    EXPECT_EQ(Word(0x60168), 0x803D7u);
    EXPECT_EQ(Word(0x6014C), 0x1DF00u);
    EXPECT_EQ(Word(0x60044), 0x1DF00u);
    EXPECT_EQ(Word(0x60050 + 4 * 4), 0xFA80u);
    EXPECT_EQ(Word(0x60188), (2048u << 16) | 6144u);
    EXPECT_EQ(Word(0x6018C) & 0xFFFF, 512u);
    EXPECT_EQ(Word(0x6019C), 32u);
    EXPECT_EQ(image->TableEntry(107, 0, 0), 0x8000u);
    EXPECT_EQ(image->TableEntry(107, 0, 34), 0x0800u);
}

TEST_F(FuseProc, RadialGainShiftKeepsTheRestOfTheControlWord) {
    At(0x60000) = 0xFFFFFFFF;
    fuse->MsFuseRadGainconfig(0x3FFF, 0x1234, 0xAB, 0xCD, 2);
    // Only bits 6-8 change, from 7 to the shift of 2. In C++ & binds tighter than |, so the mask
    // applies before the new value is added.
    EXPECT_EQ(Word(0x60000), 0xFFFFFFFFu & ~(7u << 6) | (2u << 6));
    EXPECT_EQ(Word(0x60114), (0x1234u << 16) | 0x3FFF);
    EXPECT_EQ(Word(0x60118), (0xCDu << 16) | 0xAB);
}

TEST_F(FuseProc, FrameValuesFromExposuresAndColourGains) {
    auto meta = std::make_unique<sMetaData>();
    // Equal analogue gains leave an exposure ratio of 20000 / 5000 = 4, hence 4 x 4096 = 16384 for
    // the first gain below.
    meta->ae.exposureUs = 20000;
    meta->ae.analogGain = 512;
    meta->ae.sifrExposureUs = 5000;
    meta->ae.sifrAnalogGain = 512;
    meta->wbGainAdj = {0, 4096, 4096, 4096};  // one gain missing: the defaults
    const sFuseProcParam param{1, 0, 0, 0};
    fuse->FuseProcProcess(meta.get(), &param);

    EXPECT_EQ(Word(0x60134), 4u * 4096);
    EXPECT_EQ(Word(0x6000C), 4u * 4096);
    EXPECT_EQ(Word(0x60138), std::lround(std::pow(4.0, 0.9) * 4096));
    EXPECT_EQ(Word(0x60144), 8u);
    EXPECT_EQ(Word(0x60148), 32u);

    // The scales against a double-precision oracle, within the code's 1/128 step.
    const double g[3] = {1.8581543, 1.0, 2.2419434};
    const double n = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    const double t[6] = {1.25, 1.25, 0.9, 0.7, 0.6, 0.15};
    for (uint32_t i = 0; i < 5; i++) {
        const double expected = (1.0 / t[i + 1]) / n;
        const double got = Decode(Word(0x600AC + 4 * i));
        // Encoding truncates the mantissa, so the decoded value may not exceed the exact one. The
        // lower bound of 1/64 allows two mantissa steps.
        EXPECT_LE(got, expected) << i;
        EXPECT_GT(got, expected * (1 - 1.0 / 64)) << i;
    }
    EXPECT_NEAR(Decode(Word(0x600C0)), 0.1, 0.1 / 64);
    EXPECT_EQ(Word(0x6015C), Word(0x600C0));
}

}  // namespace
