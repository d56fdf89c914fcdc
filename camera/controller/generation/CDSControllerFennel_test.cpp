#include "camera/controller/generation/CDSControllerFennel.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/flow/graph/FlowSharedMemory.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/host/lumen/shared_allocator.h"

namespace {

using kfx::testing::FrameworkTest;
using sim::host::SharedAllocator;

// The host's allocator over memory of this process.
class HostSharedMemory : public CFlowSharedMemory {
public:
    explicit HostSharedMemory(size_t bytes) : ram_(new uint8_t[bytes + SharedAllocator::kGranule]) {
        allocator.Reset(reinterpret_cast<uintptr_t>(ram_.get()), bytes);
    }
    void* Malloc(size_t size, uint32_t tag, CObject*, eCacheMode mode, const char*, int) override {
        return reinterpret_cast<void*>(allocator.Allocate(size, tag, mode));
    }
    void Free(void* block) override {
        EXPECT_TRUE(allocator.Free(reinterpret_cast<uintptr_t>(block))) << "not the host's";
    }
    SharedAllocator allocator;

private:
    std::unique_ptr<uint8_t[]> ram_;
};

class Generation : public FrameworkTest {
protected:
    HostSharedMemory host{64u << 20};
};

// With the host's buffer exchange behind the channels.
class GenerationWithPools : public Generation {
protected:
    void SetUp() override {
        Generation::SetUp();
        manager = new CBufferPoolDynamicManagerSynch("PoolMan", nullptr, 44, nullptr, 0, nullptr, 0,
                                                     6 * kPoolIdsPerChannel, false);
        ASSERT_TRUE(manager->Valid());
        msc = new CDSControllerFennel("MSC", nullptr, 30, 6, manager);
        ASSERT_EQ(msc->Setup(1), 0);
    }
    void TearDown() override {
        msc->TearDown(1);
        delete msc;
        delete manager;
        Generation::TearDown();
    }
    CBufferPoolDynamicManagerSynch* manager = nullptr;
    CDSControllerFennel* msc = nullptr;
};

TEST_F(Generation, StartSetsTheFlowUpAndTheLastStopTearsItDown) {
    auto* msc = new CDSControllerFennel("MSC", nullptr, 30, 6);
    ASSERT_NE(msc->ImageFlow(), nullptr);
    EXPECT_FALSE(msc->SensorPresent(0)) << "no capture filter in the flow yet";
    EXPECT_FALSE(msc->SensorPresent(6));
    ASSERT_EQ(msc->Setup(1), 0);
    EXPECT_TRUE(msc->BackEndReady());
    EXPECT_NE(msc->ImageFlow()->BuffPoolGet(FENNELBUFFPOOL_MESH), nullptr);
    EXPECT_GT(host.allocator.outstanding(), 0u);
    ASSERT_EQ(msc->Start(), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    EXPECT_FALSE(msc->BackEndReady());
    EXPECT_EQ(msc->ImageFlow()->BuffPoolGet(FENNELBUFFPOOL_MESH), nullptr);
    EXPECT_EQ(host.allocator.outstanding(), 0u) << "every block back with the host";
    delete msc;
}

TEST_F(Generation, ChannelLifeCycleRunsTheFlow) {
    auto* msc = new CDSControllerFennel("MSC", nullptr, 30, 6);
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    const CImageFlowFennel& flow = *msc->ImageFlow();

    // Nothing of a channel runs before it is set up, and a failed start leaves it stopped.
    EXPECT_NE(msc->ChannelStart(0), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->started, 0);
    EXPECT_NE(msc->ChannelStop(0, false), 0);

    ASSERT_EQ(msc->ChannelSetup(0), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->flowReady, 1);
    EXPECT_NE(msc->ChannelSetup(0), 0) << "set up twice";
    EXPECT_NE(flow.PipeGet(0, FILTER_LSC, 0), nullptr) << "the flow made the channel's rows";

    ASSERT_EQ(msc->ChannelStart(0), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->started, 1);
    EXPECT_EQ(flow.Channel(0)->started, 1);
    EXPECT_EQ(flow.ActiveChannelCount(), 1u);
    EXPECT_EQ(msc->ChannelStart(0), 0) << "a second start changes nothing";
    EXPECT_EQ(flow.ActiveChannelCount(), 1u);

    EXPECT_EQ(msc->ChannelStop(0, false), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->started, 0);
    EXPECT_EQ(flow.Channel(0)->started, 0);
    EXPECT_EQ(msc->ChannelStop(0, false), 0) << "a stopped channel has nothing to stop";

    // Tearing down a streaming channel stops it first; its rows are gone.
    ASSERT_EQ(msc->ChannelStart(0), 0);
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(flow.ActiveChannelCount(), 0u);
    EXPECT_EQ(flow.PipeGet(0, FILTER_LSC, 0), nullptr);
    EXPECT_EQ(msc->ChannelInfo(0)->flowReady, 0);
    EXPECT_NE(msc->ChannelTearDown(0), 0);

    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    delete msc;
}

TEST_F(Generation, StopOfTheCameraStopsEveryStreamingChannel) {
    auto* msc = new CDSControllerFennel("MSC", nullptr, 30, 6);
    ASSERT_EQ(msc->Setup(3), 0);
    ASSERT_EQ(msc->Start(), 0);
    for (size_t ch : {0, 1}) {
        ASSERT_EQ(msc->ChannelSetup(ch), 0);
        ASSERT_EQ(msc->ChannelStart(ch), 0);
    }
    EXPECT_EQ(msc->ImageFlow()->ActiveChannelCount(), 2u);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->ImageFlow()->ActiveChannelCount(), 0u);
    for (size_t ch : {0, 1}) {
        EXPECT_EQ(msc->ChannelInfo(ch)->started, 0);
        EXPECT_EQ(msc->ChannelTearDown(ch), 0);
    }
    EXPECT_EQ(msc->TearDown(3), 0);
    delete msc;
}

TEST_F(Generation, FiftyCyclesLeaveHeapKernelObjectsAndSharedMemoryLevel) {
    auto* msc = new CDSControllerFennel("MSC", nullptr, 30, 6);
    const auto cycle = [&] {
        ASSERT_EQ(msc->Setup(1), 0);
        ASSERT_EQ(msc->Start(), 0);
        ASSERT_EQ(msc->ChannelSetup(0), 0);
        ASSERT_EQ(msc->ChannelStart(0), 0);
        ASSERT_EQ(msc->ChannelStop(0, false), 0);
        ASSERT_EQ(msc->Stop(), 0);
        ASSERT_EQ(msc->ChannelTearDown(0), 0);
        ASSERT_EQ(msc->TearDown(1), 0);
    };
    cycle();
    const auto level = Levels();
    for (int n = 2; n <= 50; n++) {
        cycle();
        ASSERT_EQ(Levels(), level) << "cycle " << n;
        ASSERT_EQ(host.allocator.outstanding(), 0u) << "cycle " << n;
    }
    delete msc;
}

TEST_F(Generation, DestructionTearsDownWhatIsStillUp) {
    auto* msc = new CDSControllerFennel("MSC", nullptr, 30, 6);
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    delete msc;
    EXPECT_EQ(host.allocator.outstanding(), 0u);
}

TEST_F(Generation, EveryChannelCommandIsRefusedUntilItsFamilyIsServed) {
    auto* msc = new CDSControllerFennel("MSC", nullptr, 30, 6);
    uCIspCmd frame{};
    frame.hdr.id = CISP_CMD_CH_CAMERA_CONFIG_SELECT;
    uint32_t reply = 99;
    EXPECT_EQ(msc->ChannelCommand(&frame, sizeof frame, &reply), -1);
    EXPECT_EQ(reply, 0u);
    delete msc;
}

TEST_F(GenerationWithPools, ChannelSetupMakesTheHostFedPoolsAndTearDownDeletesThem) {
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    const auto& pools = msc->ChannelInfo(1)->pools;
    using K = eCIspPoolKind;
    // Kinds 4, 10, 11 and 27 never have a pool; the metadata pools need a capture filter and
    // the face-detection pool the face detector.
    for (size_t kind : {0, 2, 4, 8, 10, 11, 27})
        EXPECT_EQ(pools[kind], nullptr) << kind;
    for (size_t kind :
         {1, 3, 5, 6, 7, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28}) {
        ASSERT_NE(pools[kind], nullptr) << kind;
        EXPECT_EQ(pools[kind]->DynamicId(), 31 + static_cast<int64_t>(kind)) << kind;
        EXPECT_EQ(pools[kind]->Capacity(), CDSControllerFennel::kMaxBufferCount) << kind;
    }
    EXPECT_STREQ(pools[size_t{14}]->Name(), "MSCPDEShifts14") << "numbered by kind";
    EXPECT_STREQ(pools[static_cast<size_t>(K::RawProcSecond)]->Name(), "MSCRawProc01");
    EXPECT_EQ(pools[static_cast<size_t>(K::DepthMeta)]->PlaneSize(0), 1536u);
    EXPECT_TRUE(pools[static_cast<size_t>(K::SensorRaw)]->Synced());
    EXPECT_FALSE(pools[static_cast<size_t>(K::RawProc)]->Synced());
    EXPECT_EQ(manager->InFlight(PoolIdOf(1, K::Preview)), 0);

    ASSERT_EQ(msc->ChannelTearDown(1), 0);
    for (const CBufferPoolDynamic* pool : pools)
        EXPECT_EQ(pool, nullptr);
}

TEST_F(GenerationWithPools, CyclesWithPoolsLeaveHeapAndKernelObjectsLevel) {
    const auto cycle = [&] {
        ASSERT_EQ(msc->ChannelSetup(0), 0);
        ASSERT_EQ(msc->ChannelStart(0), 0);
        ASSERT_EQ(msc->ChannelStop(0, false), 0);
        ASSERT_EQ(msc->ChannelTearDown(0), 0);
    };
    cycle();
    const auto level = Levels();
    for (int n = 2; n <= 20; n++) {
        cycle();
        ASSERT_EQ(Levels(), level) << "cycle " << n;
    }
}

}  // namespace
