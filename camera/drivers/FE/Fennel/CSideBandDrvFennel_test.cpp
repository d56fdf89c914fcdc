/*
 * Checks the side-band drivers by reading back the words they leave in the simulated ISP's first
 * bank. Registers are seeded beforehand where bits have to be kept or cleared. Interrupt effects
 * are seen through the unmask count in the configuration driver, which the fixture obtains before
 * each test and deletes before the bench goes.
 */
#include "camera/drivers/FE/Fennel/CSideBandDrvFennel.h"

#include <gtest/gtest.h>

#include "camera/drivers/FE/Fennel/CConfigDrvFennel.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

class SideBand : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
    }
    void TearDown() override {
        delete config;
        IspBench::TearDown();
    }
    uint32_t Reg(uint32_t offset) { return isp->bank(0).Get(offset); }
    CConfigDrv* config = nullptr;
};

TEST_F(SideBand, InputPortSelectsStreamsAndRoutesThemToAnOutput) {
    CSideBandInDrvFennel in("SideBandIn02", nullptr, 2);
    // Port 2 starts two strides after port 0, and selector 2 is its fourth word because the enable
    // word comes first.
    constexpr uint32_t block = 0x1C19C + 2 * 0xA4;
    isp->bank(0).Set(block + 4 * 3, 0xFFFFC002);  // bit 1 and bits 14-31 are kept
    in.StreamIDSelect(true, 2, 0x2B, 3);
    EXPECT_EQ(Reg(block + 4 * 3), 0xFFFFC002u | 1 | 4 | 3 << 3 | 0x2B << 6);
    in.StreamIDSelect(true, 2, 0x2B, kSBNoDestination);
    EXPECT_EQ(Reg(block + 4 * 3) & 1, 0u) << "a selector without destination is not selected";

    constexpr uint32_t control = 0x48C + 4 * 2;
    // Seeded with output 0 routed and the go bit set, so the steps below show that routing adds up
    // and that a new destination stops the port until the next Go.
    isp->bank(0).Set(control, 0x11);
    in.Destination(3);
    EXPECT_EQ(Reg(control), 0x90u);
    in.Go();
    EXPECT_EQ(Reg(control), 0x91u);
    in.Destination(kSBNoDestination);
    EXPECT_EQ(Reg(control), 0u);

    in.Enable(true);
    in.Enable(true);
    in.Enable(false);
    // Two enables and one disable leave a count of one; port 2 uses source 8 + 2 * 2 = 12.
    EXPECT_EQ(config->UnmaskCount(12), 1u) << "the configuration driver counts unmasks";
}

TEST_F(SideBand, OutputWritesItsQueueBandwidthSizeAndDma) {
    CSideBandOutDrvFennel out("SideBandOut01", nullptr, 1);
    constexpr uint32_t block = 0x1C140 + 0xA4;
    isp->bank(0).Set(block, 0x200);
    out.Reset();
    EXPECT_EQ(Reg(block), 0u);
    out.QChainSet(35);
    EXPECT_EQ(Reg(block + 4), 0u);
    EXPECT_EQ(Reg(block + 8), 8u);
    out.UpdateBandwidth(0x7F, 0x13);
    EXPECT_EQ(Reg(block + 0x28), 0x137Fu);
    out.StreamSize(4096);
    EXPECT_EQ(Reg(block + 0x2C), 256u);
    out.OutputDMAConfig(reinterpret_cast<void*>(0x4000'1040), 1024);
    out.OutputDMAEnable(true);
    EXPECT_EQ(Reg(0x90824 + 0x10), 0x4000'1040u);
    EXPECT_EQ(Reg(0x90824 + 0x14), 128u);
    EXPECT_EQ(Reg(0x90824) & 1, 1u);
    out.Enable(true);
    EXPECT_EQ(config->UnmaskCount(11), 1u);

    CSideBandOutDrvFennel stray("SideBandOut07", nullptr, 7);
    stray.StreamSize(64);  // no registers: nothing is written
    stray.OutputDMAEnable(true);
}

}  // namespace
