#include "camera/statistics/StatCollect.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/isp/IspBench.h"

namespace {

using namespace festat;

// The masks are set with interrupts masked, which needs a core.
class StatCollectTest : public isp::testing::IspBench {};

constexpr uint64_t Dma(uint32_t bit) {
    return uint64_t{1} << (32 + bit);
}

std::unique_ptr<_FE_3A_Stats_Fennel> Windows() {
    auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
    for (uint32_t w : {0u, 2u}) {
        hdr->aeWindowEnabled[w] = 1;
        hdr->aeWindowSize[w] = {.height = 8, .width = 8};
    }
    hdr->awbWindowEnabled[1] = 1;
    hdr->awbWindowSize[1] = {.height = 8, .width = 8};
    hdr->awbWindowEnabled[3] = 1;  // enabled but empty: not expected
    hdr->histogramEnabled = 1;
    hdr->colorHistogramEnabled = 1;
    return hdr;
}

TEST_F(StatCollectTest, ExpectedMasksFollowTheTemplate) {
    struct Case {
        bool bankMode1;
        uint64_t ae, awb;
    };
    const Case cases[] = {
        {false, 0x50000 | Dma(30) | Dma(24), 0x20000 | Dma(30) | Dma(26)},
        {true, 0x50000 | Dma(30) | Dma(24) | Dma(27), 0x20000 | Dma(30) | Dma(26) | Dma(27)},
    };
    for (const Case& c : cases) {
        CStatCollect collect;
        auto hdr = Windows();
        hdr->anyAFWindowEnabled = 1;  // stale from an earlier frame
        collect.StatInterruptSelect(hdr.get(), c.bankMode1);
        EXPECT_EQ(collect.Expected(kStatAE), c.ae);
        EXPECT_EQ(collect.Expected(kStatAWB), c.awb);
        EXPECT_EQ(collect.Expected(kStatAF), 0u);
        EXPECT_EQ(collect.Expected(kStatLTM), 0u);
        EXPECT_EQ(collect.ExpectedEvents(), kEventPipeDone | 1u | 2u);
        EXPECT_EQ(hdr->anyAFWindowEnabled, 0);
        EXPECT_EQ(hdr->anyAEWindowEnabled, 1);
    }
}

TEST_F(StatCollectTest, AConsumerIsSignalledOnceWhenEveryBitHasCome) {
    CStatCollect collect;
    auto hdr = Windows();
    hdr->localHistogramEnabled = 1;
    hdr->localHistogramSize = 4096;  // its area, as the layout gives it
    collect.StatInterruptSelect(hdr.get(), false);

    EXPECT_EQ(collect.StatsInterrupt(1u << 16), 0u) << "window 2 still missing";
    EXPECT_EQ(collect.StatsInterrupt(0x70000), 0u) << "the DMA bits are still missing";
    EXPECT_EQ(collect.DmaInterrupt(1u << 30 | 1u << 22), kSignalDma2 | kSignalLTM | kSignalHDR);
    EXPECT_EQ(collect.DmaInterrupt(1u << 24), kSignalAE);
    EXPECT_EQ(collect.DmaInterrupt(1u << 26), kSignalAWB);
    EXPECT_EQ(collect.DmaInterrupt(1u << 24 | 1u << 26), 0u) << "collected masks were cleared";
    EXPECT_EQ(collect.DmaInterrupt(1u << 27), kSignalDma1);
    EXPECT_EQ(collect.PipeInterrupt(1u << 13, 0), kSignalPipe);
    EXPECT_EQ(collect.PipeInterrupt(1u << 13, 1), 0u);
    EXPECT_EQ(collect.PipeInterrupt(1u << 14, 1), kSignalPipe);
}

TEST_F(StatCollectTest, NothingExpectedSignalsNothing) {
    CStatCollect collect;
    EXPECT_EQ(collect.StatsInterrupt(0xFFFFFFFF), 0u);
    EXPECT_EQ(collect.DmaInterrupt(1u << 24), 0u);
}

}  // namespace
