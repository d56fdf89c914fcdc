#include "camera/drivers/FE/Fennel/CVisionStatsDrvFennel.h"

#include <gtest/gtest.h>

#include "camera/drivers/FE/Fennel/CDMADrvFennel.h"
#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"
#include "sim/core/device.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

// Two banks of the block, somewhere no other model lies.
constexpr uint64_t kBank0 = 0x3'0000'0000;
constexpr uint64_t kBank1 = 0x3'0010'0000;

class VisionStats : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        bus.Map(kBank0, 0x20000, banks[0]);
        bus.Map(kBank1, 0x20000, banks[1]);
    }
    sim::RegisterFile banks[2] = {sim::RegisterFile("vision0"), sim::RegisterFile("vision1")};
};

TEST_F(VisionStats, ResizerRatiosAreRoundedAndKeepTheOtherBits) {
    CVisionStatsDrvFennel stats("VisionStatsDrv", nullptr, RegisterBlock(kBank0),
                                RegisterBlock(kBank1));
    constexpr uint64_t kRes = 0x3E4;
    banks[0].Set(kRes + 0x14, 0xFFF80000);
    stats.Resizer0()->SetupRes(0.5f, 0.25f, 1920.0f, 1080.0f, 640, 360);
    EXPECT_EQ(banks[0].Get(kRes + 0x08), 640u | 360u << 16);
    EXPECT_EQ(banks[0].Get(kRes + 0x0C), 4u);
    EXPECT_EQ(banks[0].Get(kRes + 0x10), 2u);
    EXPECT_EQ(banks[0].Get(kRes + 0x14), 0xFFF80000u | 0x30000u) << "19 bits; the rest kept";
    EXPECT_EQ(banks[0].Get(kRes + 0x18), 0x30000u);
    EXPECT_EQ(banks[0].Get(kRes + 0x1C), 0x5555u) << "65536 / 3 to the nearest";
    EXPECT_EQ(banks[0].Get(kRes + 0x20), 0x5555u);

    // The resizers and DMAs follow the bank; the phase-pixel block stays where it was made.
    stats.RegisterBankSelect(kRegisterBank1);
    stats.KeyResizer()->Enable(true);
    stats.PDPEnable(false);
    stats.MMSEnable(true);
    stats.DPREnable(true);
    EXPECT_EQ(banks[1].Get(0x812C) & 1, 0u);
    EXPECT_EQ(banks[0].Get(0x34) & 1, 1u) << "phase pixels bypassed in bank 0";
    EXPECT_EQ(banks[1].Get(0x40C) & 1, 1u) << "MMS takes its enable as it is";
    EXPECT_EQ(banks[1].Get(0x128) & 1, 0u);
}

TEST_F(VisionStats, InputConfigTranslatesTheFormatAndSelectsTheInput) {
    CVisionStatsDrvFennel stats("VisionStatsDrv1", nullptr, RegisterBlock(kBank0),
                                RegisterBlock(kBank1));
    struct sCase {
        int32_t input;
        int32_t dma;
    };
    for (const sCase c :
         {sCase{0, 0}, sCase{4, 9}, sCase{7, 18}, sCase{15, 4}, sCase{5, -1}, sCase{16, -1}}) {
        EXPECT_EQ(CVisionStatsDrvFennel::DMAFormatOf(c.input), c.dma) << c.input;
    }
    isp->bank(0).Set(0x4F8, 0xFFFFFF00);
    const sVisionDrvIOConfig io{1280, 720, 3, 14, eFEPixelPackType::Packed};
    stats.InputConfig(&io, 0x45, 1);
    EXPECT_EQ(banks[0].Get(0x000), 1280u | 720u << 16);
    EXPECT_EQ(banks[0].Get(0x004), 3u);
    EXPECT_EQ(isp->bank(0).Get(0x4F8), 0xFFFFFF05u) << "bits 0-5 of the second block's word";
    EXPECT_EQ(banks[0].Get(0x18494 + 0x0C) >> 8 & 0xFF, 10u) << "the input DMA's format";
    EXPECT_EQ(banks[0].Get(0x18494 + 0x1C), 1280u | 720u << 16);
}

}  // namespace
