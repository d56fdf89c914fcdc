#include "camera/drivers/FE/Fennel/CAFEProcDrvFennel.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/drivers/FE/Fennel/CGOCLSCDrvFennel.h"
#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"
#include "sim/core/device.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

constexpr uint32_t kUnit1 = 0x38000;
constexpr uint32_t kAfe1 = kUnit1 + 0x1C8;
constexpr uint32_t kDma1 = 0x90F20;

class AfeUnit : public IspBench {
protected:
    uint32_t Reg(uint32_t offset) { return isp->bank(0).Get(offset); }
    void Put(uint32_t offset, uint32_t value) { isp->bank(0).Set(offset, value); }
};

TEST_F(AfeUnit, BypassTurnsEveryPartOffAndStopsTheDma) {
    CAFEProcDrvFennel unit("AFEProc1", nullptr, 1, kRegisterBank0);
    Put(kAfe1, 0x0FC0000C);          // lookup, correction and extraction on
    Put(kAfe1 + 0x1C8, 0xFFFFFFFF);  // extraction pairs
    Put(kDma1, 1);
    unit.Bypass(2, 1, 4000, 3000);
    EXPECT_EQ(Reg(kUnit1 + 0x00), 2u | 1u << 4);
    EXPECT_EQ(Reg(kUnit1 + 0x04), 4000u | 3000u << 16);
    EXPECT_EQ(Reg(kUnit1 + 0x38), 128u) << "the third bound goes second";
    EXPECT_EQ(Reg(kUnit1 + 0x40), 64u);
    EXPECT_EQ(Reg(kUnit1 + 0x44) & 1, 1u);
    EXPECT_EQ(Reg(kUnit1 + 0x4C) & 1, 1u) << "phase pixels bypassed";
    EXPECT_EQ(Reg(kUnit1 + 0x140) & 1, 1u) << "gain stage bypassed";
    EXPECT_EQ(Reg(kAfe1) & 0x00C0000D, 1u) << "extraction bypassed, lookup and correction off";
    EXPECT_EQ(Reg(kAfe1 + 0x1C8), 0xE000E000u);
    EXPECT_EQ(Reg(kDma1) & 1, 0u);
    EXPECT_EQ(Reg(kDma1 + 0x14), 0u);
}

TEST_F(AfeUnit, CorrectionAndExtractionFlagsLandInTheirControlBits) {
    CAFEProcDrvFennel unit("AFEProc1", nullptr, 1, kRegisterBank0);
    auto fpc = std::make_unique<sFPCParameterBlock>();
    fpc->words[0] = 1u << 9 | 1u << 1 | 0x1Fu << 4 | 1u << 12 | 0xFFu << 13;
    fpc->words[34] = 0x34;
    fpc->words[141] = 0x141;
    Put(kAfe1, 1u << 9 | 1u << 31 | 1u << 2);
    unit.AFE()->SetFPC(*fpc);
    EXPECT_EQ(Reg(kAfe1),
              1u << 31 | 1u << 2 | 1u << 1 | 1u << 3 | 0x1Fu << 4 | 1u << 20 | 0xFFu << 12)
        << "bit 9 is cleared; bits 2 and 31 stay";
    EXPECT_EQ(Reg(kAfe1 + 0x10), 0x34u);
    EXPECT_EQ(Reg(kAfe1 + 0x1C4), 0x141u);

    auto afe = std::make_unique<sAFEParameterBlock>();
    afe->words[0] = 0x7F;
    afe->words[27] = 0x27;
    afe->words[92] = 0x92;
    unit.AFE()->SetAFE(*afe);
    EXPECT_EQ(Reg(kAfe1) >> 22 & 0xF, 0xFu);
    EXPECT_EQ(Reg(kAfe1) >> 26 & 1, 1u);
    EXPECT_EQ(Reg(kAfe1) >> 28 & 3, 3u);
    EXPECT_EQ(Reg(kAfe1 + 0x230), 0x27u);
    EXPECT_EQ(Reg(kAfe1 + 0x238), 0x92u) << "the table's last word";

    unit.AFEDMASetDataPointer(reinterpret_cast<void*>(0x4000'0040));
    unit.AFEDMASetByteSize(0x1000);
    unit.AFEDMAEnable(true);
    EXPECT_EQ(Reg(kDma1 + 0x10), 0x4000'0040u);
    EXPECT_EQ(Reg(kDma1 + 0x14), 0x400u);
    EXPECT_EQ(Reg(kDma1) & 1, 1u);
}

TEST_F(AfeUnit, AnyOtherBankIsTheWindowOfTheUnits) {
    sim::RegisterFile units("afe-units");
    bus.Map(0x2'2BA2'8000, 0x1000, units);
    CAFEProcDrvFennel unit("AFEProc0", nullptr, 0, static_cast<eRegisterBankSelection>(2));
    unit.SetInput(1, 0, 64, 32);
    EXPECT_EQ(units.Get(0x04), 64u | 32u << 16);
    EXPECT_EQ(Reg(0x28004), 0u);
}

}  // namespace
