/*
 * Checks which register bits and table entries the noise driver's setters change, and which they
 * must leave alone. Each test gets a freshly built driver on its own image, makes a few calls and
 * compares words at literal byte offsets. Several tests fill a word with ones or a marker pattern
 * first, because only then does a cleared bit or a stray write become visible.
 */
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/isp/IspBench.h"

namespace {

// Lets the tests pass a component by its number, including numbers that a setter has to ignore.
constexpr auto C(uint32_t c) {
    return static_cast<eCNoiClrProcComponent>(c);
}

// SetUp builds the image before the driver that points to it, and TearDown releases them in
// reverse. If Init fails, the assertion leaves SetUp and the test body does not run.
class NoiProc : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        noi = std::make_unique<CISPNOIProcDrvFennel>("NoiProcDrv0", nullptr, image.get());
    }
    void TearDown() override {
        noi.reset();
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    // Returns a reference so that a test can preset a word before the call under test. The offset
    // is in bytes and must be a multiple of 4.
    uint32_t& At(uint32_t offset) { return image->Words()[offset / 4]; }

    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CISPNOIProcDrvFennel> noi;
};

TEST_F(NoiProc, ResetLoadsTheFilterDefaults) {
    EXPECT_EQ(noi->Section(), 33u);
    // The kernel in row order, every flag set.
    const uint8_t kernel[25] = {1, 2, 2, 2, 1, 2, 3, 4, 3, 2, 2, 4, 0,
                                4, 2, 2, 3, 4, 3, 2, 1, 2, 2, 2, 1};
    for (uint32_t k = 0; k < 25; k++) {
        EXPECT_EQ(Word(0x504E8 + 4 * k), 0x80000000u | kernel[k]) << k;
    }
    // The vertical filter against a double-precision ramp.
    uint16_t ramp[65];
    noi->NFVertFiltLUTAccess(ramp, 4, false);
    for (uint32_t k = 0; k < 65; k++) {
        // The ramp falls from 4096 at entry 0 to 0 at entry 48 and stays there. Entry 1 is 4096 x
        // 47 / 48 = 4010.67, rounded to 4011.
        const double expected = k <= 48 ? std::round(4096.0 * (48 - k) / 48) : 0;
        EXPECT_EQ(ramp[k], expected) << k;
    }
    EXPECT_EQ(ramp[1], 4011u);
    EXPECT_EQ(Word(0x505C0) & 7, 4u);
    // Control word: NF on, options 2, 8, 16, CNF 5-7 and 14-15.
    EXPECT_EQ(Word(0x50460), (1u << 2) | (1u << 8) | (1u << 16) | 0xE0 | (3u << 14));
    EXPECT_EQ(Word(0x505D8), 0x1DF00u);
    EXPECT_EQ(Word(0x505E4), 0xFFFFu);
    EXPECT_EQ(Word(0x50558), 0x00010010u);
    EXPECT_EQ(Word(0x505A8), 0x00010010u);
    EXPECT_EQ(Word(0x505C4), 16u);
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(Word(0x5055C + 4 * i), 2047u);
    }
    EXPECT_EQ(Word(0x505A0), 0x7FFFu);
}

TEST_F(NoiProc, TransformsReachOnlyTheirComponentsAndCutTo17Bits) {
    const int pre[3] = {-1, 0x10000, 5};
    const int post[3] = {-0x10000, 1, 2};
    noi->CSCOffsetSet(C(3), pre, post);
    // An offset of -1 cut to 17 bits is 0x1FFFF, so that pattern anywhere in the range betrays a
    // write for component 3, which has to be ignored.
    for (uint32_t o = 0x5005C; o < 0x50710; o += 4) {
        if (Word(o) == 0x1FFFFu) {
            ADD_FAILURE() << "component 3 wrote " << std::hex << o;
        }
    }
    noi->CSCOffsetSet(C(5), pre, post);
    EXPECT_EQ(Word(0x50618), 0x1FFFFu);
    EXPECT_EQ(Word(0x50620), 5u);
    EXPECT_EQ(Word(0x50648), 0x10000u);
    EXPECT_EQ(Word(0x50650), 2u);
    int gotPre[3], gotPost[3];
    noi->CSCOffsetGet(C(5), gotPre, gotPost);
    EXPECT_EQ(gotPre[0], -1);
    EXPECT_EQ(gotPre[1], -0x10000) << "bit 16 is the sign";
    EXPECT_EQ(gotPost[0], -0x10000);

    const int min[3] = {-4, 0, 0};
    // The upper clip keeps 16 bits, so 0x12345 is stored as 0x2345, while the lower clip keeps its
    // sign and -4 comes back as -4.
    const unsigned max[3] = {0x12345, 0xFFFF, 0};
    noi->CSCClipSet(C(7), min, max);
    EXPECT_EQ(Word(0x50698 + 0x54), 0x2345u);
    int gotMin[3];
    unsigned gotMax[3];
    noi->CSCClipGet(C(7), gotMin, gotMax);
    EXPECT_EQ(gotMin[0], -4);
    EXPECT_EQ(gotMax[1], 0xFFFFu);
}

TEST_F(NoiProc, GammaReachesOnlyItsTwoTables) {
    uint16_t lut[16];
    for (uint16_t i = 0; i < 16; i++) {
        lut[i] = static_cast<uint16_t>(100 + i);
    }
    noi->GammaMemAccess(C(1), lut, 0, 0, 16, true);
    // Component 2 gets the same data as component 1 but must not reach table 98, whose entry 15
    // would otherwise be 115. Its bypass call below must likewise leave the bit at 0x500D8 set.
    noi->GammaMemAccess(C(2), lut, 0, 0, 16, true);
    EXPECT_EQ(image->TableEntry(83, 0, 15), 115u);
    EXPECT_EQ(image->TableEntry(98, 0, 15), 0u);
    noi->GammaBypass(C(6), false);
    noi->GammaBypass(C(2), false);
    EXPECT_EQ(Word(0x50688) & 1, 0u);
    EXPECT_EQ(Word(0x500D8) & 1, 1u);
}

TEST_F(NoiProc, TemporalFilterControlWords) {
    // Starting from all ones shows exactly which bits the call clears: 1, 2, 11 to 17, 24 and 30.
    At(0x50164) = 0xFFFFFFFF;
    noi->CTFConfig(0, 0, false, false, static_cast<eNoiProcMLUTMode>(0));
    EXPECT_EQ(Word(0x50164),
              0xFFFFFFFFu & ~((1u << 1) | (1u << 2) | (0x7Fu << 11) | (1u << 24) | (1u << 30)));
    noi->CTFConfig(0, 3, true, false, static_cast<eNoiProcMLUTMode>(0), 1, 1, 1, 1);
    EXPECT_EQ(Word(0x50164) & 0x0300F006, 0x0300D006u);

    noi->CTFDataFormatConfig(10, 1, true, false, true, false);
    EXPECT_EQ(Word(0x50024), 0x00090900u);
    EXPECT_EQ(Word(0x50034), 0x00090900u);
    EXPECT_EQ(Word(0x5002C), 0x00090A00u);
    EXPECT_EQ(Word(0x5003C), 0x00090A00u);

    // The last two arguments act as end coordinates: the region comes back with width 1920 - 5 =
    // 1915 and height 1080 - 7 = 1073.
    noi->CTFRegionSet(0x2005, 7, 1920, 1080);
    sBTRect r{};
    noi->CTFRegionGet(&r);
    EXPECT_EQ(r, (sBTRect{5, 7, 1915, 1073})) << "x cut to 13 bits";

    uint16_t motion[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint16_t lo = 0x1F, hi = 0xBEEF;
    // The preset has its low four bits clear. Adding lo = 0x1F fills the lower half to 0xFFFF, and
    // hi replaces the upper half.
    At(0x50254) = 0x0000FFF0;
    noi->CTFMotionMemAccess(motion, 0, 8, lo, hi, true);
    EXPECT_EQ(Word(0x50254), 0xBEEFFFFFu);
    EXPECT_EQ(image->TableEntry(85, 0, 7), 8u);

    // Negative coefficients must land as single bytes, -1 as 0xFF and -128 as 0x80, with no sign
    // bits spilling into the rest of the word.
    const int8_t in[3] = {-1, 2, 3};
    const int8_t out[5] = {4, 5, 6, 7, -128};
    noi->CTFChromaCoeffInOutSet(in, out);
    EXPECT_EQ(Word(0x50194), 0xFFu);
    EXPECT_EQ(Word(0x501B0), 0x80u);
}

TEST_F(NoiProc, SpatialFilterTablesAndSelects) {
    uint16_t luma[33] = {};
    // The three select bits start at 0 and the others at 1, so the result shows both the select of
    // 5 and that its neighbours survive.
    At(0x50474) = 0xFFFFFFF8;
    noi->NFstdYLUTAccess(luma, 5, false);
    EXPECT_EQ(Word(0x50474), 0xFFFFFFFDu) << "a read sets the select too";
    uint16_t cb[17][17];
    for (uint32_t i = 0; i < 17; i++) {
        for (uint32_t j = 0; j < 17; j++) {
            // Each entry holds its own flat index, so 288 at the end of table 94 proves row order,
            // and a 0 in table 95 proves that the other chroma table was not written.
            cb[i][j] = static_cast<uint16_t>(17 * i + j);
        }
    }
    noi->NFCbLUTAccess(cb, true);
    EXPECT_EQ(image->TableEntry(94, 0, 288), 288u);
    EXPECT_EQ(image->TableEntry(95, 0, 288), 0u);

    noi->EnableCNF(false);
    EXPECT_EQ(Word(0x50460) & 0xE0, 0u);
    EXPECT_EQ(Word(0x50460) & (3u << 14), 3u << 14) << "the other bits stay";
}

}  // namespace
