#include "camera/drivers/FE/Fennel/CGOCLSCDrvFennel.h"

#include <gtest/gtest.h>

#include "camera/drivers/FE/CDMADrv.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

// The statistics pipe 0's BLC stage and its lens shading.
constexpr uint32_t kGoc = 0x20250;
constexpr uint32_t kLsc = 0x20A30;
// The pipe's table DMA, a read block.
constexpr uint32_t kTable = 0x9026C;

class GainAndShading : public IspBench {
protected:
    uint32_t Reg(unsigned bank, uint32_t offset) { return isp->bank(bank).Get(offset); }
    static RegisterBlock At(unsigned bank, uint32_t offset) {
        return RegisterBlock((bank ? sim::camera::Isp::kBank1 : sim::camera::Isp::kBank0) + offset);
    }
};

TEST_F(GainAndShading, GainOffsetClipRoundsItsRegionAndWritesTheBankInUse) {
    CGOCDrvFennel goc("BLC", nullptr, At(0, kGoc), At(1, kGoc));
    isp->bank(0).Set(kGoc + 0x0C, 0xE000E000);
    goc.RegionSet(5, 6, 101, 102);
    EXPECT_EQ(Reg(0, kGoc + 0x0C), 0xE000E000u | 4 | 4 << 16);
    sBTRect r{};
    goc.RegionGet(&r);
    EXPECT_EQ(r, (sBTRect{4, 4, 96, 96}));
    goc.Enable(false);
    EXPECT_EQ(Reg(0, kGoc) & 1, 1u) << "1 = bypassed";
    goc.RegisterBankSelect(kRegisterBank1);
    goc.GainSet(3, 0x1234);
    goc.OffsetsSet(3, 0x3FFFF, 5);
    goc.ClipsSet(3, 0x1FFFF, 0x1FFFF);
    EXPECT_EQ(Reg(1, kGoc + 0x20), 0x1234u);
    EXPECT_EQ(Reg(1, kGoc + 0x30), 0x1FFFFu) << "17 bits";
    EXPECT_EQ(Reg(1, kGoc + 0x40), 5u);
    EXPECT_EQ(Reg(1, kGoc + 0x60), 0xFFFFu) << "16 bits";
    EXPECT_EQ(Reg(0, kGoc + 0x20), 0u);
    isp->bank(1).Set(kGoc + 0x64, 0xFFFFFFFF);
    EXPECT_EQ(goc.GetLowCount(0), 0x3FFFFFu);
}

TEST_F(GainAndShading, LensShadingStepsTableAndTableWindow) {
    CLSCDrvFennel lsc("LSC", nullptr, At(0, kLsc), At(1, kLsc), At(0, kTable), At(1, kTable));
    lsc.GridIntervalSet(63, 31, 99);
    EXPECT_EQ(Reg(0, kLsc + 0x18), 0x4000000u);
    EXPECT_EQ(Reg(0, kLsc + 0x1C), 0x8000000u);
    lsc.LSCTableSet(reinterpret_cast<void*>(0x4000'0000), 0x10040);
    EXPECT_EQ(Reg(0, kTable) & 1, 1u);
    EXPECT_EQ(Reg(0, kTable + 0x14), 0x40u) << "the stride keeps its 16 bits, less the low 6";
    lsc.LSCTableSet(nullptr, 0);
    EXPECT_EQ(Reg(0, kTable) & 1, 0u);
    lsc.LSCTableSet(reinterpret_cast<void*>(0x4000'0000), 64);
    lsc.Enable(false);
    EXPECT_EQ(Reg(0, kTable) & 1, 0u) << "disabling the block stops its table";
    EXPECT_EQ(Reg(0, kLsc) & 1, 1u);

    // A 640-pixel row at 64 pixels a node: the last pixel lies at 9.98, so nodes 0 to 9 + 2.
    uint16_t w = 0, h = 0, x = 9, y = 9;
    GetLSCDMASetting(1u << 26, 1u << 26, 0, 0, 0, 0, 0, 0, 640, 640, &w, &h, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 12);
    lsc.RegionSet(0, 0, 640, 480);
    lsc.GridIntervalSet(63, 63, 0);
    lsc.RegisterBankSelect(kRegisterBank1);
    lsc.RegionSet(0, 0, 640, 480);
    lsc.GridIntervalSet(63, 63, 0);
    lsc.LSCDMASizeConfig();
    EXPECT_EQ(Reg(1, kTable + 0x1C) & 0x3FFF, 12u);
    EXPECT_EQ(Reg(0, kTable + 0x1C), 0u) << "the table DMA follows the bank";
}

}  // namespace
