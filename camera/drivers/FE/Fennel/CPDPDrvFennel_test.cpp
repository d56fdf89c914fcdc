#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"
#include "camera/focus/pdaf/engine/pdaf_isp_fixture.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

constexpr uint32_t kPdp = 0x20090;  // statistics pipe 0's block

using PDAF::testing::WideSensor;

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

TEST_F(PhasePixels, TheSensorsLayoutIsGeneratedAndWrittenWithoutOffsets) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    auto* pdp = static_cast<CPDPDrvFennel*>(stats.PDPGet());
    const WideSensor wide;
    pdp->PDPSet(wide.sensor(), WideSensor::Input());
    EXPECT_EQ(Reg(0x24), 8u << 16 | 8u << 4 | 3u << 1 | 1u);  // region 0: valid, type, pitches
    EXPECT_EQ(Reg(0x64), 13u << 16 | 22u);
    EXPECT_EQ(Reg(0xA4), 394u << 16 | 524u);
    EXPECT_EQ(Reg(0xE4), 508400u);
    EXPECT_EQ(Reg(0xE8), 674460u);
    const auto expected = wide.Expected();
    for (uint32_t e : {0u, 289u, 1155u})
        EXPECT_EQ(isp->bank(0).TableEntry(1, 0, e), expected->table[e]) << e;
}

}  // namespace
