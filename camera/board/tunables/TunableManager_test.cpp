#include "camera/board/tunables/TunableManager.h"

#include <gtest/gtest.h>

#include "camera/board/CSystemConfigurator.h"
#include "sim/core/device.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kCore0 = 0x2'2B80'0000;
constexpr uint64_t kCore1 = 0x2'2B90'0000;

class TunableTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(kCore0, 0x100000, core0);
        bus.Map(kCore1, 0x100000, core1);
        bus.Map(0x2'2BF0'0000, 0x10000, dpe);
        core0.Set(0x90004, 0xFFFFFFFF);  // Bits outside the mask stay as they were.
        manager = new FennelTunableManager(root(), 2);
    }
    void TearDown() override {
        delete manager;
        BoardBench::TearDown();
    }

    sim::RegisterFile core0{"isp-core0"};
    sim::RegisterFile core1{"isp-core1"};
    sim::RegisterFile dpe{"dpe"};
    FennelTunableManager* manager = nullptr;
};

TEST_F(TunableTest, ModeTablesAreMaskedIntoBothCoresOnce) {
    EXPECT_EQ(core0.Get(0x90004), 0xF800F812u);  // (old & ~mask) | (mask & 0x12)
    EXPECT_EQ(core1.Get(0x90008), 0x6u);
    EXPECT_EQ(dpe.Get(0x8000), 0x3u);  // The DPE blocks are on.
    // Loaded in that mode already: nothing is written again.
    core1.Set(0x90008, 0);
    manager->LoadTunables(1, TUNABLE_MODE_DEFAULT);
    EXPECT_EQ(core1.Get(0x90008), 0u);
    // A new mode loads each core once.
    manager->LoadTunables(1, TUNABLE_MODE_ZID);
    EXPECT_EQ(core1.Get(0x90008), 0x6u);
    core1.Set(0x90008, 0);
    manager->LoadTunables(1, TUNABLE_MODE_ZID);
    EXPECT_EQ(core1.Get(0x90008), 0u);
    core0.Set(0x90008, 0);
    manager->LoadTunables(0, TUNABLE_MODE_ZID);
    EXPECT_EQ(core0.Get(0x90008), 0x6u);
    // No table for mode 4: nothing written, but the mode is taken.
    core0.Set(0x90008, 0);
    manager->LoadTunables(0, TUNABLE_MODE_PROFILE);
    EXPECT_EQ(core0.Get(0x90008), 0u);
    EXPECT_EQ(manager->ModeGet(), TUNABLE_MODE_PROFILE);
}

TEST_F(TunableTest, RestoreWritesBackWhatTheFirstLoadRead) {
    core0.Set(0x90004, 0x1234);
    manager->RestoreTunables(0);             // The current generation reloads the default mode...
    EXPECT_EQ(core0.Get(0x90004), 0x1234u);  // ...which core 0 still has: no write.
    manager->TunableManager::RestoreTunables(0);
    EXPECT_EQ(core0.Get(0x90004), 0xFFFFFFFFu);  // What it held before the first load.
}

TEST_F(TunableTest, RealTimeBandwidthFollowsTheModeTable) {
    uint32_t read = 0;
    uint32_t write = 0;
    EXPECT_EQ(manager->GetRTBWR(0, read, write), 0u);
    manager->InitRTDmaConfig(0, false);
    EXPECT_EQ(manager->GetRTBWR(0, read, write), 3887u);
    EXPECT_EQ(read, 1u);
    manager->ConfigRTDma(2, true, 0, 0);  // Entry 0 moves to channel 2 and keeps 2981.
    EXPECT_EQ(manager->GetRTBWR(0, read, write), 906u);
    EXPECT_EQ(manager->GetRTBWR(2, read, write), 2981u);
    manager->ConfigRTDma(2, true, 0, 100);
    EXPECT_EQ(manager->GetRTBWR(2, read, write), 100u);
    manager->InitRTDmaConfig(0, true);
    EXPECT_EQ(manager->GetRTBWR(0, read, write), 0u);
    // Entries are matched by the mode table's channel: entry 0 is channel 0's, wherever it moved.
    EXPECT_EQ(manager->GetRTBWR(), 0u);
}

TEST(TunableModes, ChosenFromProfileStreamingAndStatistics) {
    struct Case {
        uint32_t profile;
        size_t channel;
        eImageFlowStreamingMode mode;
        bool raw;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, IMAGE_FLOW_STREAMING_ON_THE_FLY, false, 0},
        {0, 2, IMAGE_FLOW_STREAMING_ON_THE_FLY, false, 2},
        {0, 4, IMAGE_FLOW_STREAMING_THROUGH_MEMORY, false, 1},
        {0, 3, IMAGE_FLOW_STREAMING_THROUGH_MEMORY, false, 3},
        {0, 3, IMAGE_FLOW_STREAMING_NONE, false, 0},
        {11, 0, IMAGE_FLOW_STREAMING_ON_THE_FLY, false, 4},
        {15, 0, IMAGE_FLOW_STREAMING_ON_THE_FLY, false, 5},
        {15, 0, IMAGE_FLOW_STREAMING_ON_THE_FLY, true, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSystemConfigurator::TunableModeForProfile(c.profile, c.channel, c.mode, c.raw),
                  c.expected);
    }
    EXPECT_EQ(CSystemConfigurator::TunableModeForStats(true, true, false), 0u);
    EXPECT_EQ(CSystemConfigurator::TunableModeForStats(true, false, false), 8u);
    EXPECT_EQ(CSystemConfigurator::TunableModeForStats(false, true, false), 7u);
    EXPECT_EQ(CSystemConfigurator::TunableModeForStats(false, false, false), 1u);
    EXPECT_EQ(CSystemConfigurator::TunableModeForStats(true, true, true), 6u);
}

}  // namespace
