/*
 * Checks the DMA drivers against the register banks of a simulated ISP. Each fixture test builds a
 * driver over a block at a known offset, often presets a register to see which bits survive, calls
 * the driver and compares raw words. A small host service stands in for the receiver of DMA
 * descriptions. The last test needs no hardware and checks the tables of format names and sizes.
 */
#include "camera/drivers/FE/Fennel/CDMADrvFennel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

constexpr uint64_t kOutput = 0x906B4;  // sensor interface 0's output DMA
constexpr uint64_t kInput = 0x900E8;   // and its input DMA

class DMADriver : public IspBench {
protected:
    uint32_t Reg(unsigned bank, uint32_t offset) { return isp->bank(bank).Get(offset); }
    // Zero selects bank 0 and any other number bank 1, so the same offset can be given for both.
    RegisterBlock Block(unsigned bank, uint64_t offset) {
        return RegisterBlock((bank ? sim::camera::Isp::kBank1 : sim::camera::Isp::kBank0) + offset);
    }
};

TEST_F(DMADriver, ConfigWritesSizeAndFormatWithTheCompandRules) {
    CDMADrvFennelDst dst("Out", nullptr, Block(0, kOutput), Block(1, kOutput));
    struct sCase {
        eDMAPixelFormat format;
        eDMACompandExpandType compand;
        uint32_t preset;  // format word before
        // Bit 18 counts as 1 and bit 19 as 2, so 3 means both are set.
        uint32_t bits18and19;
    };
    // The presets of bit 19 show whether a case writes or keeps it: Compand with Raw12 clears it,
    // None leaves it set, and the unknown value 7 changes neither bit.
    const sCase cases[] = {
        {eDMAPixelFormat::Raw10, eDMACompandExpandType::Compand, 0, 3},
        {eDMAPixelFormat::Raw12, eDMACompandExpandType::Compand, 1u << 19, 1},
        {eDMAPixelFormat::Raw12, eDMACompandExpandType::Expand, 1u << 19, 1},
        {eDMAPixelFormat::Raw12, eDMACompandExpandType::None, 3u << 18, 2},
        {eDMAPixelFormat::Raw12, static_cast<eDMACompandExpandType>(7), 3u << 18, 3},
    };
    for (const sCase& c : cases) {
        // Bit 31 belongs to no named field and must come through Config unchanged.
        isp->bank(0).Set(kOutput + 0x10, c.preset | 0x80000000u);
        dst.Config(4000, 3000, c.format, eFEPixelPackType::Unpacked, c.compand);
        const uint32_t format = Reg(0, kOutput + 0x10);
        EXPECT_EQ((format >> 8) & 0xFF, static_cast<uint32_t>(c.format));
        EXPECT_EQ((format >> 16) & 1, 1u);
        EXPECT_EQ((format >> 18) & 3, c.bits18and19) << static_cast<int>(c.compand);
        EXPECT_EQ(format >> 31, 1u) << "unnamed bits are kept";
    }
    // 3000 is 0xBB8 and 4000 is 0xFA0, with the height in the upper half.
    EXPECT_EQ(Reg(0, kOutput + 0x20), 0x0BB80FA0u);
    EXPECT_EQ(Reg(1, kOutput + 0x20), 0u) << "bank 1 is untouched";
}

TEST_F(DMADriver, BaseAndStrideKeepTheirLowBitsAndTheSourceLayoutIsOneWordEarlier) {
    CDMADrvFennelDst dst("Out", nullptr, Block(0, kOutput), Block(1, kOutput));
    CDMADrvFennelSrc src("In", nullptr, Block(0, kInput), Block(1, kInput));
    // 0x2A lies within the low six bits, which the address field does not cover.
    isp->bank(0).Set(kOutput + 0x14, 0x2A);
    dst.DMAConfig(reinterpret_cast<void*>(0x4012'3477), 0x1234, 5, 6);
    EXPECT_EQ(Reg(0, kOutput + 0x14), 0x4012'3440u | 0x2A);
    EXPECT_EQ(Reg(0, kOutput + 0x18), 0x1200u);
    EXPECT_EQ(Reg(0, kOutput + 0x1C), 0x0006'0005u);

    // Later writes of this driver go to bank 1; the final check on bank 0 shows that nothing went
    // there.
    src.RegisterBankSelect(kRegisterBank1);
    src.DMAConfig(reinterpret_cast<void*>(0x4000'0040), 0x100, 1, 2);
    src.Config(640, 480, eDMAPixelFormat::Raw8, eFEPixelPackType::Packed,
               eDMACompandExpandType::None);
    // The read layout has the address at 0x10, where the write layout has it at 0x14.
    EXPECT_EQ(Reg(1, kInput + 0x10), 0x4000'0040u);
    EXPECT_EQ(Reg(1, kInput + 0x14), 0x100u);
    EXPECT_EQ(Reg(1, kInput + 0x18), 0x0002'0001u);
    EXPECT_EQ(Reg(1, kInput + 0x1C), 0x01E0'0280u);
    src.SrcSizeSet(10, 20);
    src.OffsetSet(3, 4);
    // SrcSizeSet replaces the 640 by 480 that Config wrote to the same register: 20 is 0x14 and 10
    // is 0xA.
    EXPECT_EQ(Reg(1, kInput + 0x1C), 0x0014'000Au);
    EXPECT_EQ(Reg(1, kInput + 0x18), 0x0004'0003u);
    EXPECT_EQ(Reg(0, kInput + 0x10), 0u);
}

TEST_F(DMADriver, CompressionEndsRoundDownAndDisablingCompressionStopsTheDma) {
    CDMADrvFennelDst dst("Out", nullptr, Block(0, kOutput), Block(1, kOutput));
    isp->bank(0).Set(kOutput + 0x3C, 0x5);
    isp->bank(0).Set(kOutput + 0x54, 0xF123'4567);
    dst.DMACmpConfig(reinterpret_cast<void*>(0x4000'0000), 0x1FF, 0x100, 0x40);
    // 0x40000000 + 0x1FF rounds down to 0x40000180, and the preset 5 stays in the low bits.
    EXPECT_EQ(Reg(0, kOutput + 0x3C), 0x4000'0185u) << "low 7 bits are the register's";
    EXPECT_EQ(Reg(0, kOutput + 0x44), 0x4000'0180u);
    // The body ends at 0x400001FF + 0x100 = 0x400002FF, which rounds down to 0x40000280.
    EXPECT_EQ(Reg(0, kOutput + 0x40), 0x4000'0280u);
    // Only the low 28 bits are cleared, so the leading F of the preset remains.
    EXPECT_EQ(Reg(0, kOutput + 0x54), 0xF000'0000u);
    EXPECT_EQ(Reg(0, kOutput + 0x38), 0x40u);

    dst.CmpEnable(true);
    EXPECT_EQ(Reg(0, kOutput + 0x34) & 1, 1u);
    EXPECT_EQ(Reg(0, kOutput) & 1, 1u);
    dst.CmpEnable(false);
    // Starts at a value the getter cannot produce, so a missing write would show.
    uint8_t on = 9;
    dst.CmpEnableGet(&on);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(Reg(0, kOutput) & 1, 0u) << "the DMA goes off with its compression";

    dst.RegionSet(0, 0, 4000, 3000);
    // x and y start at 1 so that reading back 0 proves they were written.
    uint32_t x = 1, y = 1, w = 0, h = 0;
    dst.RegionGet(&x, &y, &w, &h);
    EXPECT_EQ(x + y, 0u);
    EXPECT_EQ(w, 4000u);
    EXPECT_EQ(h, 3000u);
}

class Sections final : public CHostDMASections {
public:
    sCIspDMAConfigSection* DMAConfigOneSectionGet(unsigned long, sCIspMetaDataShared*) override {
        // Gives out two sections and then null, counting them so that a test can tell whether one
        // was requested.
        return taken < 2 ? &sections[taken++] : nullptr;
    }
    sCIspDMAConfigSection sections[2]{};
    int taken = 0;
};

TEST_F(DMADriver, OnlyAnEnabledDmaDescribesItselfToTheHost) {
    CDMADrvFennelDst dst("SIFDMAOut", nullptr, Block(0, kOutput), Block(1, kOutput));
    dst.Config(1920, 1080, eDMAPixelFormat::Raw10, eFEPixelPackType::Packed,
               eDMACompandExpandType::None);
    dst.DMAConfigInfoGet(0, nullptr);  // no service: nothing to write into
    // From its construction on, this object is the service the driver finds; it is not passed in.
    Sections host;
    dst.DMAConfigInfoGet(0, nullptr);
    EXPECT_EQ(host.taken, 0) << "a disabled DMA takes no section";
    dst.Enable(true);
    dst.DMAConfigInfoGet(0, nullptr);
    // Stops the test here if no section was taken, since the checks below read the first one.
    ASSERT_EQ(host.taken, 1);
    const sCIspDMAConfigSection& s = host.sections[0];
    EXPECT_STREQ(s.name, "SIFDMAOut");
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.unpacked, 0);
    EXPECT_EQ(s.pixelFormat, 1);
    EXPECT_EQ(s.bitsPerPixel, 10);
    EXPECT_EQ(s.width, 1920);
    EXPECT_EQ(s.height, 1080);
}

TEST_F(DMADriver, ThumbnailDmaLeavesTheOutputDmaAfterItAlone) {
    constexpr uint64_t kThumb = 0x90680;  // pipe 0's thumbnail DMA, 0x34 bytes below kOutput
    CDMADrvFennelDst thumb("ThumbDMAOut", nullptr, Block(0, kThumb), Block(1, kThumb), false);
    // This is offset 0x58 of the thumbnail block (0x24 + 0x34), where a tile offset read would
    // land. The marker would come back as 0x1234 if the driver touched it.
    isp->bank(0).Set(kOutput + 0x24, 0x1234);
    // The compression register at 0x34 would be the output DMA's control register, so an unguarded
    // write would start that DMA.
    thumb.CmpEnable(true);
    thumb.DMACmpConfig(reinterpret_cast<void*>(0x4000'0000), 0x200, 0x100, 0x40);
    uint8_t on = 9;
    thumb.CmpEnableGet(&on);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(thumb.DMACmpTileOffsetGet(), 0u);
    // Runs through offset 0x58, the highest register the write driver uses, so a stray write to
    // any word of the output block is caught.
    for (uint32_t offset = 0; offset < 0x5C; offset += 4) {
        EXPECT_EQ(Reg(0, kOutput + offset), offset == 0x24 ? 0x1234u : 0u) << offset;
    }
    thumb.Config(320, 240, eDMAPixelFormat::Raw10, eFEPixelPackType::Packed,
                 eDMACompandExpandType::None);
    thumb.Enable(true);
    // Ordinary operation still works without compression: the thumbnail DMA goes on and its
    // neighbour stays off.
    EXPECT_EQ(Reg(0, kThumb) & 1, 1u);
    EXPECT_EQ(Reg(0, kOutput) & 1, 0u);
}

TEST(DMAFormats, NamesAndBitsOfEveryFormat) {
    EXPECT_STREQ(CDMADrv::GetDMAPixelFormatString(eDMAPixelFormat::Ycc42010TwoPlane),
                 "YCC42010_2Plane");
    EXPECT_EQ(CDMADrv::GetBitsPerPixel(eDMAPixelFormat::Ycc42010TwoPlane), 24u);
    EXPECT_EQ(CDMADrv::GetBitsPerPixel(eDMAPixelFormat::StatsAfCamYF1), 8u);
    // Values with no known format must still give an answer: the name UNKNOWN here, and 0 bits for
    // 22.
    EXPECT_STREQ(CDMADrv::GetDMAPixelFormatString(static_cast<eDMAPixelFormat>(5)), "UNKNOWN");
    EXPECT_EQ(CDMADrv::GetBitsPerPixel(static_cast<eDMAPixelFormat>(22)), 0u);
}

}  // namespace
