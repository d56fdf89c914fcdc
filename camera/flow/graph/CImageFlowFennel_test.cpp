#include "camera/flow/graph/CImageFlowFennel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "camera/algorithms/exposure/filter/CAETovra.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::testing::FrameworkTest;

class ImageFlow : public FrameworkTest {
protected:
    // The flow as the command controller makes it: back end, set-up, exposure, white balance.
    CImageFlowFennel* Make() {
        auto* flow = new CImageFlowFennel("Flow", nullptr, 30, 6);
        flow->CreateProcessBackEnd();
        flow->Setup();
        flow->SetupAE();
        flow->SetupAWB();
        flow->Start();
        return flow;
    }
    void Destroy(CImageFlowFennel* flow) {
        flow->Stop();
        flow->TearDown();
        for (size_t c = 0; c < 6; c++)
            flow->DeInit(c);
        flow->DeleteProcessBackEnd();
        delete flow;
    }
    void Up(CImageFlowFennel* flow, size_t ch) {
        ASSERT_EQ(flow->Init(ch), 0);
        ASSERT_EQ(flow->ChannelSetup(ch, 3), 0);
        flow->Bind(ch);
        ASSERT_EQ(flow->ChannelStart(ch, 1), 0);
    }
    void Down(CImageFlowFennel* flow, size_t ch) {
        EXPECT_EQ(flow->ChannelStop(ch), kFlowStopDone);
        flow->Unbind(ch);
        EXPECT_EQ(flow->ChannelTearDown(ch), 0);
        flow->DeInit(ch);
    }
};

TEST_F(ImageFlow, ChannelSetupMakesTheTableRowsOfThePresentFilters) {
    CImageFlowFennel* flow = Make();
    ASSERT_EQ(flow->Init(0), 0);
    ASSERT_EQ(flow->ChannelSetup(0, 3), 0);
    EXPECT_EQ(CImageFlow::channelSetupCnt, 1u);
    EXPECT_STREQ(flow->PipeGet(0, FILTER_AE, 0)->Name(), "FlowAE2IC00");
    EXPECT_EQ(flow->PipeGet(0, FILTER_AE, 0)->Depth(), 3);
    EXPECT_EQ(flow->PipeGet(0, FILTER_LSC, 0)->Depth(), 1);
    EXPECT_STREQ(flow->PoolGet(0, FILTER_AE, 0)->Name(), "FlowAE0000AEFLASHDATA");
    EXPECT_EQ(flow->PoolGet(0, FILTER_AWB, 0)->BufferCount(), 7u) << "depth + 4";
    EXPECT_STREQ(flow->PoolGet(0, FILTER_LTM, 0)->Name(), "FlowLTM0000ltmPool");
    EXPECT_EQ(flow->PoolGet(0, FILTER_LTM, 0)->BufferCount(), 12u);
    EXPECT_EQ(flow->PipeGet(0, FILTER_FESTAT, 0), nullptr) << "no statistics filter yet";
    EXPECT_EQ(flow->ChannelSetup(0, 3), -1) << "set up twice";

    flow->Bind(0);
    EXPECT_EQ(flow->AEGet(0)->Output(flow->AEGet(0)->OutputIndex(0, 0, 0)),
              flow->PipeGet(0, FILTER_AE, 0));
    EXPECT_EQ(flow->LSCGet(0)->Output(0), flow->PipeGet(0, FILTER_LSC, 0));
    flow->Unbind(0);
    EXPECT_EQ(flow->LSCGet(0)->Output(0), nullptr);

    // Channel 3 has neither exposure nor white balance of its own yet, channel 5 no white balance.
    ASSERT_EQ(flow->Init(5), 0);
    ASSERT_EQ(flow->ChannelSetup(5, 3), 0);
    EXPECT_EQ(flow->PoolGet(5, FILTER_AWB, 0), nullptr);
    EXPECT_NE(flow->PoolGet(5, FILTER_AE, 0), nullptr);
    EXPECT_EQ(flow->ChannelTearDown(5), 0);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    EXPECT_EQ(CImageFlow::channelSetupCnt, 0u);
    Destroy(flow);
}

TEST_F(ImageFlow, FiftyCyclesLeaveHeapAndKernelObjectsLevel) {
    CImageFlowFennel* flow = Make();
    Up(flow, 0);
    Down(flow, 0);
    const auto level = Levels();
    for (int cycle = 2; cycle <= 50; cycle++) {
        Up(flow, 0);
        Down(flow, 0);
        ASSERT_EQ(Levels(), level) << "cycle " << cycle;
    }
    Destroy(flow);
}

TEST_F(ImageFlow, TearingDownAStoppedChannelLeavesAStreamingOneAlone) {
    CImageFlowFennel* flow = Make();
    Up(flow, 0);
    Up(flow, 1);
    EXPECT_EQ(flow->ChannelStop(1), kFlowStopDone);
    flow->Unbind(1);
    EXPECT_EQ(flow->ChannelTearDown(1), 0);
    EXPECT_EQ(flow->ChannelStop(1), kFlowStopNotStarted);
    EXPECT_EQ(flow->ActiveChannelCount(), 1u);
    EXPECT_TRUE(flow->Channel(0)->started);
    EXPECT_EQ(flow->LSCGet(0)->Output(0), flow->PipeGet(0, FILTER_LSC, 0)) << "still bound";
    EXPECT_NE(flow->PipeGet(0, FILTER_AE, 0), nullptr);
    flow->DeInit(1);
    Down(flow, 0);
    Destroy(flow);
}

}  // namespace
