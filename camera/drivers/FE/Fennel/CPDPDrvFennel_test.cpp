#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

constexpr uint32_t kPdp = 0x20090;  // statistics pipe 0's block

class PhasePixels : public IspBench {
protected:
    uint32_t Reg(uint32_t offset) { return isp->bank(0).Get(kPdp + offset); }
};

TEST_F(PhasePixels, ParametersMoveTheWindowsAndBypassKeepsTheRest) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    auto* pdp = static_cast<CPDPDrvFennel*>(stats.PDPGet());
    auto block = std::make_unique<sPDPParameterBlock>();
    block->control = 0x30;
    block->settings[3] = 0x44;
    block->positions[0] = 0x00101FFC;
    block->positions[15] = 0x1FFF0010;
    block->settings3[0] = 0xE4;
    block->tables[1][0] = 0x5A5A;
    block->tables[3][288] = 0x1234;
    isp->bank(0).Set(kPdp + 0x64, 0xE000E000);  // kept bits of the first position register
    pdp->PDPSetParams(*block, 8, 1);
    EXPECT_EQ(Reg(0x00), 0x30u);
    EXPECT_EQ(Reg(0x10), 0x44u);
    EXPECT_EQ(Reg(0x64), 0xE000E000u | 0x00110004u) << "x wraps at 13 bits, y moves by 1";
    EXPECT_EQ(Reg(0xA0), 0x00000018u) << "y wraps at 13 bits on its own";
    EXPECT_EQ(Reg(0xE4), 0xE4u);
    // The four tables go bank by bank into the unit's table memory (table 1 of the map).
    EXPECT_EQ(isp->bank(0).TableEntry(1, 0, 3 * 289 + 288), 0x1234u)
        << "the last bank's last entry";
    EXPECT_EQ(isp->bank(0).TableEntry(1, 0, 289), 0x5A5Au) << "the second bank's first entry";
    EXPECT_EQ(isp->bank(0).TableEntry(1, 0, 0), 0u);

    pdp->PDPBypass(true);
    EXPECT_EQ(Reg(0x00), 0x31u);
    EXPECT_EQ(Reg(0x10), 0x44u);

    isp->bank(0).Set(kPdp + 0x04, 0xFFFE0000);
    pdp->PDPSetBlackLevel(64);
    EXPECT_EQ(Reg(0x04), 0xFFFE0000u | 0x1FFC0u);
    EXPECT_EQ(Reg(0x08) & 0x1FFFF, 64u);
}

}  // namespace
