/*
 * Runs the sub-block drivers over a plain array used as the register group and compares the
 * resulting words. Each group starts filled with one pattern, so a field store must leave pattern
 * bits around the field, while a whole-word store must leave none. The gain and lens setters run
 * from tables of cases; the getters, the hue-map setup and the rounding are checked step by step.
 */
#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>

namespace {

// A register group filled with a pattern, so that a write that strays beyond its field shows.
struct Group {
    static constexpr uint32_t kPattern = 0xA5A5A5A5;
    // 64 words reach byte offset 0xFC, beyond 0x8C, the highest offset that the drivers use.
    std::array<uint32_t, 64> words;
    Group() { words.fill(kPattern); }
    uint32_t At(uint32_t offset) const { return words[offset / 4]; }
};

// The call takes the base pointer so that one struct serves the tables of two driver classes.
struct Case {
    const char* name;
    std::function<void(CObject*)> call;  // given the driver
    uint32_t offset;
    uint32_t expected;  // the whole word after the call, from a patterned group
};

TEST(GainOffsetClip, SettersWriteTheirWords) {
    // Wraps a lambda so that it accepts a CObject and casts it down. The cast holds because the
    // loop below passes only this driver class.
    auto goc = [](auto f) { return [f](CObject* d) { f(*static_cast<CISPGOCDrvFennel*>(d)); }; };
    // The shift 0xF is cut to 7 and turns 0xA5A5A5A5 into 0xA5F5A5A5, whereas the gain, a whole
    // word, leaves no pattern behind.
    const Case cases[] = {
        {"enable clears bypass", goc([](auto& d) { d.Enable(true); }), 0x00, 0xA5A5A5A4},
        {"disable sets bypass", goc([](auto& d) { d.Enable(false); }), 0x00, 0xA5A5A5A5},
        {"first corner keeps bits 13-15, 29-31",
         goc([](auto& d) { d.RegionSet(0x1FFF, 0x1234, 1, 2); }), 0x0C, 0xB234BFFF},
        {"second corner", goc([](auto& d) { d.RegionSet(0, 0, 0x0ABC, 0x0DEF); }), 0x10,
         0xADEFAABC},
        {"gain is a whole word", goc([](auto& d) { d.GainSet(kColorChannel2, 0x1234); }), 0x1C,
         0x00001234},
        {"gain shift into bits 20-22", goc([](auto& d) { d.GainShiftSet(kColorChannel3, 0xF); }),
         0x20, 0xA5F5A5A5},
        {"first offset cut to 17 bits",
         goc([](auto& d) { d.OffsetsSet(kColorChannel1, 0xFFFFFFFF, 5); }), 0x28, 0x1FFFF},
        {"second offset", goc([](auto& d) { d.OffsetsSet(kColorChannel1, 0, 0x12345); }), 0x38,
         0x12345},
        {"low clip cut to 17 bits", goc([](auto& d) { d.ClipsSet(kColorChannel0, 0x3FFFF, 1); }),
         0x44, 0x1FFFF},
        {"high clip cut to 16 bits", goc([](auto& d) { d.ClipsSet(kColorChannel3, 0, 0x1FFFF); }),
         0x60, 0xFFFF},
    };
    for (const Case& c : cases) {
        // A new group and driver for each case, so that no case sees words left by another.
        Group g;
        CISPGOCDrvFennel drv("WBG", nullptr, g.words.data());
        c.call(&drv);
        EXPECT_EQ(g.At(c.offset), c.expected) << c.name;
    }
}

TEST(GainOffsetClip, GettersReadWhatWasSet) {
    Group g;
    CISPGOCDrvFennel drv("GOC1", nullptr, g.words.data());

    drv.GainSet(kColorChannel0, 0x100);
    drv.GainShiftSet(kColorChannel0, 2);
    drv.GainShiftSet(kColorChannel1, 3);
    drv.GainSet(kColorChannel1, 0x200);  // loses the shift
    // Shift 2 at bit 20 beside gain 0x100: (2 << 20) | 0x100.
    EXPECT_EQ(g.At(0x14), 0x00200100u);
    EXPECT_EQ(g.At(0x18), 0x00000200u);
    drv.GainSet(kColorChannel2, 0x300);
    drv.GainSet(kColorChannel3, 0xFFFF);
    uint16_t gains[4]{};
    drv.GainGet(gains);
    EXPECT_EQ(gains[0], 0x100);
    EXPECT_EQ(gains[1], 0x200);
    EXPECT_EQ(gains[2], 0x300);
    EXPECT_EQ(gains[3], 0xFFFF);

    uint32_t low = 0, high = 0;
    drv.ClipsSet(kColorChannel2, 0x10000, 0x8000);
    drv.ClipsGet(kColorChannel2, low, high);
    EXPECT_EQ(low, 0xFFFF0000u);  // -65536
    EXPECT_EQ(high, 0x8000u);
    // The largest value with bit 16 clear, so it comes back without sign extension.
    drv.ClipsSet(kColorChannel2, 0xFFFF, 0);
    drv.ClipsGet(kColorChannel2, low, high);
    EXPECT_EQ(low, 0xFFFFu);

    drv.RegionSet(10, 20, 110, 220);
    sBTRect r{};
    drv.RegionGet(&r);
    EXPECT_EQ(r, (sBTRect{10, 20, 100, 200}));

    // Written straight into the array, as the driver has no setter for them. Only 22 bits count,
    // so 0xFFFFFFFF reads back as 0x3FFFFF.
    g.words[0x64 / 4 + 1] = 0xFFFFFFFF;  // the hardware's counters
    g.words[0x74 / 4 + 3] = 0x00123456;
    EXPECT_EQ(drv.GetLowCount(kColorChannel1), 0x3FFFFFu);
    EXPECT_EQ(drv.GetHighCount(kColorChannel3), 0x123456u);
}

TEST(LensShading, SettersWriteTheirWords) {
    auto lsc = [](auto f) { return [f](CObject* d) { f(*static_cast<CISPLSCDrvFennel*>(d)); }; };
    // An x of 0x2001 needs 14 bits, so 13 bits keep only the 1, and the upper bits of the word
    // become 0 instead of pattern.
    const Case cases[] = {
        {"enable keeps the other bits", lsc([](auto& d) { d.Enable(true); }), 0x00, 0xA5A5A5A4},
        {"first corner is a whole word", lsc([](auto& d) { d.RegionSet(0x2001, 0x3, 0, 0); }), 0x0C,
         0x00030001},
        {"second corner", lsc([](auto& d) { d.RegionSet(0, 0, 1920, 1080); }), 0x10,
         (1080u << 16) | 1920u},
        {"first pixel", lsc([](auto& d) { d.ConfigFirstPix(eFEFirstPixelType::GreenBlue); }), 0x14,
         3},
        {"horizontal interval", lsc([](auto& d) { d.GridIntervalSet(0xDEADBEEF, 7); }), 0x18,
         0xDEADBEEF},
        {"vertical interval", lsc([](auto& d) { d.GridIntervalSet(0, 7); }), 0x1C, 7},
        {"spacing", lsc([](auto& d) { d.GridSpacingSet(7, 6); }), 0x20, 0x00020003},
        {"horizontal offset cut to 29 bits", lsc([](auto& d) { d.GridOffsetSet(0xFFFFFFFF, 0); }),
         0x24, 0x1FFFFFFF},
        {"vertical offset", lsc([](auto& d) { d.GridOffsetSet(0, 0x1234); }), 0x28, 0x1234},
    };
    for (const Case& c : cases) {
        Group g;
        CISPLSCDrvFennel drv("LSC", nullptr, g.words.data());
        c.call(&drv);
        EXPECT_EQ(g.At(c.offset), c.expected) << c.name;
    }

    Group g;
    CISPLSCDrvFennel drv("LSC", nullptr, g.words.data());
    drv.RegionSet(10, 20, 110, 220);
    sBTRect r{};
    drv.RegionGet(&r);
    EXPECT_EQ(r, (sBTRect{10, 20, 100, 200}));
    // The table and the pixel format reach the block elsewhere.
    const auto before = g.words;
    uint32_t table[4]{};
    drv.GridAccessSet(1, 2);
    drv.LSCTableSet(table, sizeof(table));
    drv.ConfigPixelFormat(eDMAPixelFormat{}, eFEPixelPackType::Packed);
    // The three calls are empty overrides, so the whole array must equal the copy taken before
    // them.
    EXPECT_EQ(g.words, before);
}

TEST(HueMap, ConfigWritesControlParametersAndRoundedWeights) {
    Group g;
    CISPHueMapDrvFennel drv("VisStatsDrv00HueMap", nullptr, g.words.data());
    EXPECT_EQ(drv.Reset(), 0);
    EXPECT_EQ(g.At(0x2C), Group::kPattern);

    drv.SetSrcSize(0xFFFF, 1080);
    // Width 0xFFFF is cut to 0x1FFF and height 1080 is 0x438; the pattern's bits 13 and 15 of each
    // half add 0xA000.
    EXPECT_EQ(g.At(0x00), 0xA438BFFFu);

    float weights[3] = {0.5f, 0.3f, 3.0f};
    // The arguments overrun their fields on purpose: 0x12345 keeps 0x2345, -1 becomes 0xFFFF, and
    // mode 6 keeps its low two bits, 2.
    drv.Config(1.5f, weights, 0x12345, -1, 6);
    // 0xA5A5A5A5 less bits 1-6, 9-13, 16, mode 2 in bits 3-4, bits 1 and 13 set.
    EXPECT_EQ(g.At(0x2C), 0xA5A4A193u);
    EXPECT_EQ(g.At(0x34), 0xA5A5A5A7u);
    EXPECT_EQ(g.At(0x38), 0xA5A52345u);
    EXPECT_EQ(g.At(0x3C), 0xA5A5FFFFu);
    EXPECT_EQ(g.At(0x40) & 0xFFFF, 2048u);
    EXPECT_EQ(g.At(0x44) & 0xFFFF, 3413u);  // 1024 / 0.3 = 3413.33
    EXPECT_EQ(g.At(0x48) & 0xFFFF, 341u);
    EXPECT_EQ(g.At(0x58) & 0xFFFF, 8192u);
    EXPECT_EQ(g.At(0x5C) & 0xFFFF, 4915u);  // 16384 x 0.3 = 4915.2
    EXPECT_EQ(g.At(0x60) & 0xFFFF, 49152u);
    EXPECT_EQ(g.At(0x64), 0xA5A50600u);  // 1536
    EXPECT_EQ(g.At(0x40) >> 16, 0xA5A5u);

    // Only bit 0 may change here; the mode and the fixed bits from Config have to stay.
    drv.Enable(false);
    EXPECT_EQ(g.At(0x2C), 0xA5A4A192u);
    drv.Enable(true);
    EXPECT_EQ(g.At(0x2C), 0xA5A4A193u);
}

TEST(HueMap, ZeroWeightGivesTheLargestReciprocal) {
    // The division gives infinity, which takes the upper branch. The 0.0 / 0.0 below is NaN and
    // gives 0.
    EXPECT_EQ(CISPHueMapDrvFennel::RoundTo16(1024.0 / 0.0), 0xFFFF);
    EXPECT_EQ(CISPHueMapDrvFennel::RoundTo16(2.5), 3);
    EXPECT_EQ(CISPHueMapDrvFennel::RoundTo16(-2.5), 0xFFFD);
    // Too wide for 16 bits but within the integer range, so the upper bits are dropped and the
    // result is not clamped.
    EXPECT_EQ(CISPHueMapDrvFennel::RoundTo16(0x12345), 0x2345);
    EXPECT_EQ(CISPHueMapDrvFennel::RoundTo16(0.0 / 0.0), 0);
}

TEST(HueMap, MotionCompensationWritesItsConstantsEitherWay) {
    for (bool on : {true, false}) {
        Group g;
        CISPHueMapDrvFennel drv("HueMap", nullptr, g.words.data());
        drv.MCConfig(on);
        // 0xA5A5A5A5 with bits 0-3 set or clear, 16-18 and 24-26 set, 19 and 27 clear.
        EXPECT_EQ(g.At(0x30), on ? 0xA7A7A5AFu : 0xA7A7A5A0u);
        EXPECT_EQ(g.At(0x70), 0xA5A50490u);
        // Two 15-bit fields share this word, so the pattern's bits 15 and 31 survive: 0x0021 reads
        // as 0x8021 and 0x0CCD as 0x8CCD.
        EXPECT_EQ(g.At(0x74), 0x8CCD8021u);
        // The value 4 replaces only bits 24-28, so the top byte goes from 0xA5 to 0xA4. At 0x84
        // the same bits take 0 and leave 0xA0.
        EXPECT_EQ(g.At(0x78), 0xA4A550CFu);
        EXPECT_EQ(g.At(0x7C), 0xA5A58000u);
        EXPECT_EQ(g.At(0x80), 0xA5A5A540u);
        EXPECT_EQ(g.At(0x84), 0xA0A54001u);
        EXPECT_EQ(g.At(0x88), 0xA5A5A482u);
        EXPECT_EQ(g.At(0x8C), 0xA5A539B5u);
    }
}

}  // namespace
