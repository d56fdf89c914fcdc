#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/abi/tof_projector_compliance.h"
#include "camera/backend/DepthHist/CDepthHistProc.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/IspEngine/agent/Fennel/CIspEngineAgentBesFennel.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentFennel.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentVisionFennel.h"
#include "camera/algocontrol/CAlgoControlFEStat.h"
#include "camera/algocontrol/CAlgoControlProc.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/algocontrol_pins.h"
#include "camera/algocontrol/algocontrol_services.h"
#include "camera/algorithms/exposure/filter/CAETovra.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/backend/SyncSink/CSyncSink.h"
#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/backend/Vision/CKeypoint.h"
#include "camera/backend/Vision/CNccProc.h"
#include "camera/backend/Vision/CVioProc.h"
#include "camera/backend/Vision/FOD.h"
#include "camera/backend/VisionResize/CVisionResize.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"
#include "camera/capture/capture_command_records.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/common/util/compressed_layout.h"
#include "camera/depth/filter/CPCEAlgoProcessor.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/faces/detect/CDcnAttnEbony.h"
#include "camera/faces/detect/CFDDcnProcEbony.h"
#include "camera/faces/scene/CAICamProcQnfd2.h"
#include "camera/flow/graph/FlowSharedMemory.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/focus/filter/CBlurM.h"
#include "camera/focus/pdaf/filter/CPDAF.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/lens/motion/CMotionCaptureVGL.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"
#include "camera/statistics/CAFEProc.h"
#include "camera/statistics/CFEStatFennel.h"
#include "camera/statistics/StatLayout.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/host/lumen/shared_allocator.h"
#include "tests/isp/EngineBench.h"

namespace {

using sim::host::SharedAllocator;

// The host's allocator over memory of this process: the flow's blocks land in it with their tags.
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

constexpr uint32_t Tag(const char* text) {
    uint32_t tag = 0;
    for (size_t i = 0; text[i] != 0 && i < 4; i++)
        tag = tag << 8 | static_cast<uint8_t>(text[i]);
    return tag;
}

// The flow as the command controller makes it, running: back end, set-up, exposure, white
// balance.
template <class Flow>
Flow* RunningFlow() {
    auto* flow = new Flow("Flow", nullptr, 30, 6);
    flow->CreateProcessBackEnd();
    flow->Setup();
    flow->SetupAE();
    flow->SetupAWB();
    flow->Start();
    return flow;
}

// The bench has no front sensors: channels 2 and 3 stream here on their other filters alone,
// without the front wrapper's capture filters.
struct FlowWithoutFrontCapture : CImageFlowFennel {
    FlowWithoutFrontCapture(const char* name, CObject* parent, int priority, size_t channels)
        : CImageFlowFennel(name, parent, priority, channels) {
        for (size_t ch : {2, 3})
            chDescr[ch].hIC = nullptr;
    }
};

// The same flow on a board of another device number.
struct FlowOnDevice : FlowWithoutFrontCapture {
    using FlowWithoutFrontCapture::FlowWithoutFrontCapture;
    uint32_t DeviceNumber() const override { return device; }
    static inline uint32_t device = 0;
};

// The flow's channels take their engine clients from the engine, which the bench builds.
class ImageFlow : public isp::testing::EngineBench {
protected:
    HostSharedMemory host{256u << 20};

    CImageFlowFennel* Make() { return RunningFlow<FlowWithoutFrontCapture>(); }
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

// A focus actuator for the lens controller's driver; nothing to drive.
class CParkedLens : public CAutoFocusDevice {
public:
    CParkedLens() : CAutoFocusDevice("CH0AutoFocus", nullptr, nullptr, 0) {}
    int MoveToPosition(uint16_t) override { return 0; }
};

// The set-up gives the motion capture its pools, its input and one output a channel and four
// to the lens controller; the tear-down unbinds and deletes them and tears the lens controller
// down; a new set-up makes them again.
TEST_F(ImageFlow, TheTearDownUnbindsTheMotionCaptureAndTearsTheLensControllerDown) {
    CImageFlowFennel* flow = Make();
    CMotionCaptureVGL* motion = flow->MotionCaptureGet();
    ASSERT_NE(motion, nullptr);
    constexpr size_t kOutputs = 6 + CImageFlowFennel::kLensChannels;
    const auto bound = [&] {
        size_t n = motion->Input(0) ? 1 : 0;
        n += motion->Pool(0) ? 1 : 0;
        for (size_t k = 0; k < kOutputs; k++)
            n += motion->Output(k) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(bound(), kOutputs + 2);
    EXPECT_STREQ(motion->Pool(0)->Name(), "Flow00MotionOut");
    EXPECT_STREQ(motion->Input(0)->Name(), "FlowMotionIn");
    EXPECT_STREQ(motion->Output(5)->Name(), "FlowMotionOut5");
    EXPECT_STREQ(motion->Output(6)->Name(), "FlowMotion2LensController0");
    CParkedLens lens;
    CLensControllerFennel* lc = flow->LensControllerGet();
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, &lens, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(lc->Driver(0), nullptr);

    flow->Stop();
    flow->TearDown();
    EXPECT_EQ(bound(), 0u);
    EXPECT_EQ(lc->Driver(0), nullptr);
    flow->Setup();
    EXPECT_EQ(bound(), kOutputs + 2);
    Destroy(flow);
}

TEST_F(ImageFlow, ChannelSetupMakesTheTableRowsOfThePresentFilters) {
    CFSM machines("FSMMan", nullptr);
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
    EXPECT_STREQ(flow->PipeGet(0, FILTER_FESTAT, 0)->Name(), "FlowStat2AE00");
    EXPECT_EQ(flow->PipeGet(0, FILTER_FESTAT, 2)->Depth(), 1);
    EXPECT_EQ(flow->PipeGet(0, FILTER_FESTAT, 4), nullptr) << "output 4 is never bound";
    EXPECT_STREQ(flow->PoolGet(0, FILTER_FESTAT, 0)->Name(), "FlowFEStat0000FEStatsAll");
    // Both flows' statistics-record pools are named after the video flow. Only the video flow
    // takes the scale-0 pyramid and the down-scaled raw buffers.
    EXPECT_STREQ(flow->PoolGet(0, FILTER_VIDEOFLOW, 8)->Name(), "FlowVFlow00VFlowhithStat");
    EXPECT_STREQ(flow->PoolGet(0, FILTER_STILLFLOW, 8)->Name(), "FlowVFlow00SFlowhithStat");
    for (const auto& [entry, pool] :
         {std::pair<size_t, size_t>{24, FENNELBUFFPOOL_AUXSCL_PYR_SCALE0},
          {16, FENNELBUFFPOOL_DOWNSCALE_RAW}}) {
        EXPECT_EQ(flow->PoolGet(0, FILTER_VIDEOFLOW, entry), flow->BuffPoolGet(pool)) << entry;
        EXPECT_EQ(flow->PoolGet(0, FILTER_STILLFLOW, entry), nullptr) << entry;
    }
    EXPECT_EQ(flow->ChannelSetup(0, 3), -1) << "set up twice";

    flow->Bind(0);
    EXPECT_EQ(flow->AEGet(0)->Output(flow->AEGet(0)->OutputIndex(0, 0, 0)),
              flow->PipeGet(0, FILTER_AE, 0));
    EXPECT_EQ(flow->LSCGet(0)->Output(0), flow->PipeGet(0, FILTER_LSC, 0));
    const CIOObject* stat = flow->FEStatGet(0);
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->Input(0), flow->PipeGet(0, FILTER_IC, 1)) << "ICStatOut0";
    EXPECT_EQ(stat->Output(CFEStatAlder::CFESTAT_OUTPUT_AE), flow->PipeGet(0, FILTER_FESTAT, 0));
    EXPECT_EQ(stat->Pool(CFEStatAlder::CFESTAT_POOL_STATS), flow->PoolGet(0, FILTER_FESTAT, 0));
    EXPECT_EQ(flow->LSCGet(0)->Input(1), flow->PipeGet(0, FILTER_FESTAT, 5)) << "Stat2LSC";
    flow->Unbind(0);
    EXPECT_EQ(flow->LSCGet(0)->Output(0), nullptr);
    EXPECT_EQ(stat->Input(0), nullptr);

    // Channel 5 has no white balance.
    ASSERT_EQ(flow->Init(5), 0);
    ASSERT_EQ(flow->ChannelSetup(5, 3), 0);
    EXPECT_EQ(flow->PoolGet(5, FILTER_AWB, 0), nullptr);
    EXPECT_NE(flow->PoolGet(5, FILTER_AE, 0), nullptr);
    EXPECT_EQ(flow->ChannelTearDown(5), 0);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    EXPECT_EQ(CImageFlow::channelSetupCnt, 0u);
    Destroy(flow);
}

// The depth processing takes the frames that the video and still flows hand on for it, the
// synchronised frames of its stereo pairs, and its host-fed output pools; its depth frames go to
// the sink and its safety notices to the channel's capture filter, until the channel is unbound.
TEST_F(ImageFlow, TheDepthProcessingSitsBetweenTheFlowsTheSinkAndTheCapture) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    ASSERT_EQ(flow->Init(0), 0);
    ASSERT_EQ(flow->ChannelSetup(0, 3), 0);
    auto* pde = static_cast<CPDEProc*>(flow->FilterOf(0, FILTER_PDEPROC));
    ASSERT_NE(pde, nullptr);
    CBufferPool* zid = flow->PoolGet(0, FILTER_PDEPROC, CPDEPROC_POOL_ZID);
    ASSERT_NE(zid, nullptr);
    EXPECT_STREQ(zid->Name(), "PDE00ZID");
    EXPECT_EQ(zid->BufferCount(), 3u) << "the pipe depth";
    EXPECT_EQ(zid->PlaneSize(0), 32768u);
    const size_t none[1] = {0};
    CBufferPoolDiscrete depthOut("HostDepth", nullptr, 4, 1, none, none, none);
    EXPECT_EQ(flow->BindDynamicBufferPool(0, 17, &depthOut), 0);

    flow->Bind(0);
    CPipe* frames = flow->PipeGet(0, FILTER_VIDEOFLOW, CFlowBase::kOutFrameHistory);
    ASSERT_NE(frames, nullptr);
    EXPECT_STREQ(frames->Name(), "FlowVFlowTMRscl00");
    EXPECT_EQ(frames->Depth(), 8);
    EXPECT_EQ(frames->Downstream(), pde);
    EXPECT_EQ(flow->PipeGet(0, FILTER_STILLFLOW, CFlowBase::kOutFrameHistory)->Downstream(), pde);
    // The split phase-detection data the capture sends in a frame's slot 8, from the history.
    CPipe* split = flow->PipeGet(0, FILTER_FRAMEHISTORY, CFrameHistory::kOutSpd);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->Downstream(), pde);
    EXPECT_EQ(pde->Input(pde->InputIndex(0, 0, CPDEPROC_INPUT_SPLIT_PD)), split);
    EXPECT_EQ(pde->Pool(pde->PoolIndex(0, 0, 4)), &depthOut) << "the depth map's pool";
    CPipe* notices = flow->PipeGet(0, FILTER_PDEPROC, CPDEPROC_OUTPUT_IC);
    ASSERT_NE(notices, nullptr);
    // The capture side takes them where it takes the exposure results, and its wrapper hands
    // both to the channel's capture filter.
    EXPECT_EQ(notices->Downstream(), flow->PipeGet(0, FILTER_AE, 0)->Downstream());
    EXPECT_EQ(flow->PipeGet(0, FILTER_PDEPROC, CPDEPROC_OUTPUT_FRAME)->Downstream(),
              static_cast<CObject*>(flow->SinkGet()));
    // The synchronised frames of the stereo pairs: the still flow's join the video flow's, whose
    // reach the depth processing's stereo input.
    CPipe* synced = flow->PipeGet(0, FILTER_VIDEOFLOW, CFlowBase::kOutSync);
    ASSERT_NE(synced, nullptr);
    EXPECT_STREQ(synced->Name(), "FlowVFlowSyncBufOut00");
    EXPECT_EQ(synced->Depth(), 3);
    EXPECT_EQ(synced->Downstream(), pde);
    EXPECT_EQ(pde->Input(pde->InputIndex(0, 0, CPDEPROC_INPUT_STEREO)), synced);
    CPipe* stillSynced = flow->PipeGet(0, FILTER_STILLFLOW, CFlowBase::kOutSync);
    ASSERT_NE(stillSynced, nullptr);
    EXPECT_EQ(stillSynced->Depth(), 3);
    EXPECT_EQ(stillSynced->Downstream(), flow->FilterOf(0, FILTER_VIDEOFLOW));
    flow->Unbind(0);
    EXPECT_EQ(pde->Input(pde->InputIndex(0, 0, CPDEPROC_INPUT_STEREO)), nullptr);
    EXPECT_EQ(pde->Input(pde->InputIndex(0, 0, CPDEPROC_INPUT_IR)), nullptr);
    EXPECT_EQ(pde->Input(pde->InputIndex(0, 0, CPDEPROC_INPUT_SPLIT_PD)), nullptr);
    EXPECT_EQ(pde->Pool(pde->PoolIndex(0, 0, 4)), nullptr);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    Destroy(flow);
}

// The depth processing takes the board's device number, which decides its rear passes and the
// line fit's axes.
TEST_F(ImageFlow, TheDepthProcessingFollowsTheBoardsDeviceNumber) {
    for (uint32_t device : {172u, 175u, 161u}) {
        SCOPED_TRACE(device);
        FlowOnDevice::device = device;
        CImageFlowFennel* flow = RunningFlow<FlowOnDevice>();
        auto* pde = static_cast<CPDEProc*>(flow->FilterOf(0, FILTER_PDEPROC));
        ASSERT_NE(pde, nullptr);
        EXPECT_EQ(pde->Device(), device);
        Destroy(flow);
    }
}

// The depth processing's depth maps reach the face network while the host has its networks on,
// and the rear fitting filter's corrections reach the super-wide channel's capture filter; the
// algorithm control's depth outputs have their pipes. All of them let go again.
TEST_F(ImageFlow, TheDepthMapsReachTheFaceNetworkAndTheFittingsCorrectionsTheCapture) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    constexpr size_t kSuperWide = CPCEAlgoProcessor::kChannel;
    ASSERT_EQ(flow->Init(kSuperWide), 0);
    ASSERT_EQ(flow->ChannelSetup(kSuperWide, 3), 0);
    flow->Bind(kSuperWide);
    auto* pde = static_cast<CPDEProc*>(flow->FilterOf(kSuperWide, FILTER_PDEPROC));
    auto* fitting = static_cast<CPCEAlgoProcessor*>(flow->FilterOf(kSuperWide, FILTER_PCEALGO));
    CFDDcnProcFennel* faces = flow->FDDcnProcGet();
    ASSERT_NE(pde, nullptr);
    ASSERT_NE(fitting, nullptr);
    ASSERT_NE(faces, nullptr);
    const auto pdeOut = [&](size_t out) {
        return pde->Output(pde->OutputIndex(kSuperWide, 0, out));
    };

    CPipe* corrections = flow->PipeGet(kSuperWide, FILTER_PCEALGO, CPCEALGOPROC_OUTPUT_IC);
    ASSERT_NE(corrections, nullptr);
    EXPECT_STREQ(corrections->Name(), "FlowPCEALGO2IC04");
    EXPECT_EQ(corrections->Depth(), 3) << "the channel's pipe depth";
    EXPECT_EQ(fitting->Output(fitting->OutputIndex(kSuperWide, 0, CPCEALGOPROC_OUTPUT_IC)),
              corrections);
    // The capture side takes them where it takes the exposure results.
    EXPECT_EQ(corrections->Downstream(), flow->PipeGet(kSuperWide, FILTER_AE, 0)->Downstream());
    for (const auto& [entry, depth] :
         {std::pair<size_t, int>{algocontrol::CALGOCONTROL_OUTPUT_PDE, 3},
          {algocontrol::CALGOCONTROL_OUTPUT_DPM, 1}}) {
        CPipe* pipe = flow->PipeGet(kSuperWide, FILTER_ALGOCONTROL, entry);
        ASSERT_NE(pipe, nullptr) << entry;
        EXPECT_EQ(pipe->Depth(), depth) << entry;
        EXPECT_EQ(flow->AlgoControlGet()->Output(
                      flow->AlgoControlGet()->OutputIndex(kSuperWide, 0, entry)),
                  pipe)
            << entry;
    }
    EXPECT_STREQ(
        flow->PipeGet(kSuperWide, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_PDE)->Name(),
        "FlowAlgo2PDE04");

    // The face network reads the depth maps from the flow connection on; the depth processing
    // writes them while the host has the networks on (bit 1).
    CPipe* depth = flow->PipeGet(kSuperWide, FILTER_PDEPROC, CPDEPROC_OUTPUT_DEPTH);
    CPipe* normalised = flow->PipeGet(kSuperWide, FILTER_PDEPROC, CPDEPROC_OUTPUT_DEPTH_NORMALIZED);
    ASSERT_NE(depth, nullptr);
    ASSERT_NE(normalised, nullptr);
    EXPECT_EQ(flow->MakeFlowConnection(kSuperWide, 0, 0, false), 0);
    EXPECT_EQ(faces->Input(faces->InputIndex(kSuperWide, 0, 1)), depth);
    EXPECT_EQ(depth->Downstream(), faces);
    EXPECT_EQ(pdeOut(CPDEPROC_OUTPUT_DEPTH), nullptr) << "until the networks are on";
    EXPECT_EQ(flow->FDEnable(kSuperWide, 2), 0);
    EXPECT_EQ(pdeOut(CPDEPROC_OUTPUT_DEPTH), depth);
    EXPECT_EQ(pdeOut(CPDEPROC_OUTPUT_DEPTH_NORMALIZED), normalised);
    EXPECT_EQ(flow->FDDisable(kSuperWide, 2), 0);
    EXPECT_EQ(pdeOut(CPDEPROC_OUTPUT_DEPTH), nullptr);
    EXPECT_EQ(pdeOut(CPDEPROC_OUTPUT_DEPTH_NORMALIZED), nullptr);

    flow->Unbind(kSuperWide);
    EXPECT_EQ(fitting->Output(fitting->OutputIndex(kSuperWide, 0, CPCEALGOPROC_OUTPUT_IC)),
              nullptr);
    EXPECT_EQ(corrections->Downstream(), nullptr);
    EXPECT_EQ(faces->Input(faces->InputIndex(kSuperWide, 0, 1)), nullptr);
    EXPECT_EQ(flow->ChannelTearDown(kSuperWide), 0);
    Destroy(flow);
}

// A statistics producer that gives the channel's buffers a layout of its own, or fails.
class LayoutOnlyStatistics : public CFEStatAlder {
public:
    LayoutOnlyStatistics() : CFEStatAlder("LayoutStat", nullptr, 20, 0) {}
    int ConfigGet(sCFEStatConfig* config) override {
        if (status == 0)
            *config = {.bufferSize = 8192, .leastSize = 0, .alignment = 512, .reserved1 = 0};
        return status;
    }
    int status = 0;
};

// The channel's statistics buffers take the alignment that its statistics filter gives them,
// from set-up to the stream's buffers. A filter that cannot give its layout leaves the channel
// unset, with the filter's own failure as the answer, and a later set-up starts clean.
TEST_F(ImageFlow, ChannelSetupTakesTheStatisticsLayoutAndPassesItsFailureOn) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    ASSERT_EQ(flow->Init(0), 0);
    LayoutOnlyStatistics producer;
    flow->StatInterfaceGet(0)->InitHandle(flow->AlgoControlGet(), nullptr, &producer, 0, 0);
    const size_t before = host.allocator.outstanding();

    producer.status = kCmdQueueFull;
    EXPECT_EQ(flow->ChannelSetup(0, 3), kCmdQueueFull);
    EXPECT_EQ(CImageFlow::channelSetupCnt, 0u);
    EXPECT_EQ(flow->PoolGet(0, FILTER_FESTAT, 0), nullptr);
    EXPECT_EQ(flow->PipeGet(0, FILTER_IC, 0), nullptr);
    EXPECT_EQ(flow->Bind(0), -1) << "nothing to bind";

    producer.status = 0;
    ASSERT_EQ(flow->ChannelSetup(0, 3), 0);
    EXPECT_EQ(CImageFlow::channelSetupCnt, 1u);
    CBufferPool* pool = flow->PoolGet(0, FILTER_FESTAT, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->PlaneAlignment(0), 512u);
    ASSERT_EQ(flow->StatsBufferMalloc(0), 0);
    EXPECT_EQ(pool->BufferInPoolGet(), 6u);
    EXPECT_EQ(pool->PlaneAlignment(0), 512u);
    std::vector<CBuffer*> held;
    while (CBuffer* buffer = pool->Get(0))
        held.push_back(buffer);
    ASSERT_EQ(held.size(), 6u);
    for (CBuffer* buffer : held) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->PlaneAddress(0)) % 512, 0u);
        buffer->Release();
    }
    flow->StatsBufferFree(0);
    EXPECT_EQ(pool->PlaneAlignment(0), 512u) << "the empty pool keeps it";
    EXPECT_EQ(host.allocator.outstanding(), before);

    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    EXPECT_EQ(CImageFlow::channelSetupCnt, 0u);
    flow->StatInterfaceGet(0)->InitHandle(flow->AlgoControlGet(), nullptr, flow->FEStatGet(0), 0,
                                          0);
    Destroy(flow);
}

// Each camera has its exposure filter: the rear cameras share one, the front colour camera and
// the front infrared camera have their own; the infrared one runs and stops with the flow.
TEST_F(ImageFlow, TheFrontInfraredCameraHasAnExposureFilterOfItsOwn) {
    CImageFlowFennel* flow = Make();
    CAETovra* ir = flow->AEGet(3);
    ASSERT_NE(ir, nullptr);
    EXPECT_STREQ(ir->Name(), "FlowAEIR03");
    EXPECT_NE(ir, flow->AEGet(2));
    EXPECT_NE(ir, flow->AEGet(0));
    EXPECT_TRUE(ir->ChannelInMF(3));
    EXPECT_FALSE(ir->ChannelInMF(0)) << "channel 3's alone";
    for (size_t c : {0, 1, 4, 5})
        EXPECT_EQ(flow->AEGet(c), flow->AEGet(0)) << c;
    const CIOObject* task = ir;
    EXPECT_FALSE(task->Stopped());
    flow->Stop();
    EXPECT_TRUE(task->Stopped());
    flow->Start();
    Destroy(flow);
}

// The vision filters are rows of the graph: the vision resizer behind the capture filter's vision
// output, its images to the frame history and its VHDR pair to the alignment, the key-point loop
// on the algorithm control, the depth histogram on channel 5 alone.
std::string report;
int ReportLine(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    report += line;
    return n;
}

TEST_F(ImageFlow, TheBackEndsObjectsCarryTheFlowsNameAndItsReportNamesTheBlockProxies) {
    auto* flow = new CImageFlowFennel("Flow", nullptr, 30, 6);
    CObject* object = flow;
    report.clear();
    object->Info(ReportLine);
    EXPECT_NE(report.find("  Channels = 6\n"), std::string::npos) << report;
    for (const char* line :
         {"  RawProc = (nil), [-]\n", "  NoiClrProc = (nil), [-]\n", "  BESProc = (nil), [-]\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;

    ASSERT_EQ(flow->CreateProcessBackEnd(), 0);
    EXPECT_STREQ(flow->FrameHistoryGet()->Name(), "FlowFrameHistory");
    report.clear();
    object->Info(ReportLine);
    struct {
        const char* label;
        const CObject* proxy;
        const char* name;
    } const lines[] = {{"RawProc", flow->RawProcGet(), "FlowAlgoCtrlBayerProc"},
                       {"NoiClrProc", flow->NoiClrProcGet(), "FlowAlgoCtrlNoiClrProc"},
                       {"BESProc", flow->BESProcGet(), "FlowAlgoCtrlBESProc"}};
    size_t at = report.find("  RawProc = ");
    ASSERT_NE(at, std::string::npos) << report;
    for (const auto& l : lines) {
        char expected[128];
        std::snprintf(expected, sizeof expected, "  %s = %p, [%s]\n", l.label,
                      static_cast<const void*>(l.proxy), l.name);
        EXPECT_EQ(report.compare(at, std::strlen(expected), expected), 0) << report;
        at += std::strlen(expected);
    }
    EXPECT_EQ(at, report.size()) << "the proxies' lines end the report";
    flow->DeleteProcessBackEnd();
    delete flow;
}

TEST_F(ImageFlow, TheVisionFiltersAreRowsOfTheGraph) {
    CFSM machines("FSMMan", nullptr);
    CConfigDrv* config = CConfigDrv::Instance(nullptr);
    CImageFlowFennel* flow = Make();
    ASSERT_NE(flow->KeypointGet(), nullptr);
    ASSERT_NE(flow->NccProcGet(), nullptr);
    ASSERT_NE(flow->VioProcGet(), nullptr);
    ASSERT_NE(flow->FODGet(), nullptr);
    ASSERT_EQ(flow->Init(0), 0);
    ASSERT_EQ(flow->ChannelSetup(0, 3), 0);
    CVisionResizeFennel* vision = flow->VisionResizeGet(0);
    ASSERT_NE(vision, nullptr);
    EXPECT_TRUE(vision->Valid());
    EXPECT_STREQ(vision->Name(), "FlowVisionRes00");
    EXPECT_EQ(flow->DepthHistProcGet(0), nullptr) << "the depth channel's alone";
    EXPECT_STREQ(flow->PipeGet(0, FILTER_VISRESIZE, 0)->Name(), "FlowVISRES00");
    EXPECT_EQ(flow->PipeGet(0, FILTER_VISRESIZE, 1)->Depth(), 1);
    EXPECT_STREQ(flow->PipeGet(0, FILTER_VISRESIZE, 2)->Name(), "FlowVIS2NCC00");
    EXPECT_EQ(flow->PipeGet(0, FILTER_NCC, 0)->Depth(), 8);
    EXPECT_EQ(flow->PoolGet(0, FILTER_VISRESIZE, CVisionResizeFennel::kPoolMainFallback),
              flow->BuffPoolGet(FENNELBUFFPOOL_DOWNSCALE_RAW));
    EXPECT_STREQ(flow->PoolGet(0, FILTER_VISRESIZE, CVisionResizeFennel::kPoolVhdr)->Name(),
                 "FlowvHDRRegRaw");
    EXPECT_STREQ(flow->PoolGet(0, FILTER_KEY, 0)->Name(), "FlowKey00keyPool");
    EXPECT_EQ(flow->PoolGet(0, FILTER_KEY, 0)->BufferCount(), 3u) << "the pipe depth";
    const size_t none[1] = {0};
    CBufferPoolDiscrete hostPool("HostVision", nullptr, 4, 1, none, none, none);
    EXPECT_EQ(flow->BindDynamicBufferPool(0, 21, &hostPool), 0);

    // The defect-pixel filter's settings pool exists on this chip.
    EXPECT_STREQ(flow->PoolGet(0, FILTER_DPC, 0)->Name(), "FlowDPC0000DpcPool");
    EXPECT_EQ(flow->PoolGet(0, FILTER_DPC, 0)->BufferInPoolGet(), 3u);
    EXPECT_EQ(flow->PoolGet(0, FILTER_DPC, 0)->PlaneSize(0), 4136u);
    EXPECT_EQ(flow->PoolGet(0, FILTER_ALGOCONTROL, 1), flow->BuffPoolGet(BUFFPOOL_STATIC_DPC));

    flow->Bind(0);
    const sImageFlowChDescr& d = *flow->Channel(0);
    EXPECT_EQ(d.hDpc->Input(0),
              flow->PipeGet(0, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_DPC_STAT));
    EXPECT_EQ(d.hDpc->Output(0), flow->PipeGet(0, FILTER_DPC, 0));
    EXPECT_EQ(flow->PipeGet(0, FILTER_DPC, 0)->Downstream(), flow->AlgoControlGet())
        << "the settings go back to the algorithm control";
    EXPECT_EQ(flow->UnbindDpc(0), 0);
    EXPECT_EQ(d.hDpc->Input(0), nullptr);
    EXPECT_EQ(d.hDpc->Pool(0), nullptr);
    EXPECT_EQ(flow->BindDpc(0), 0);
    EXPECT_EQ(d.hDpc->Pool(0), flow->PoolGet(0, FILTER_DPC, 0));
    EXPECT_EQ(d.hGammaCurve->Input(0),
              flow->PipeGet(0, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_RGBHIST));
    EXPECT_EQ(flow->PipeGet(0, FILTER_TONECURVE, 0)->Downstream(), flow->AlgoControlGet());
    EXPECT_EQ(vision->Input(0), flow->PipeGet(0, FILTER_IC, 8)) << "ICVisionRes";
    EXPECT_EQ(vision->Pool(CVisionResizeFennel::kPoolMain), &hostPool);
    EXPECT_EQ(vision->Output(CVisionResizeFennel::kOutVhdr), flow->PipeGet(0, FILTER_VISRESIZE, 2));
    CFrameHistory* history = flow->FrameHistoryGet();
    EXPECT_EQ(history->Input(history->InputIndex(0, 0, CFrameHistory::kInVisionResize)),
              flow->PipeGet(0, FILTER_VISRESIZE, 0));
    CNccProcFennel* ncc = flow->NccProcGet();
    EXPECT_EQ(ncc->Input(ncc->InputIndex(0, 0, 0)), flow->PipeGet(0, FILTER_VISRESIZE, 2));
    CKeypointFennel* key = flow->KeypointGet();
    EXPECT_EQ(key->Input(key->InputIndex(0, 0, 0)),
              flow->PipeGet(0, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_KEY));
    EXPECT_EQ(key->Pool(key->PoolIndex(0, 0, 0)), flow->PoolGet(0, FILTER_KEY, 0));
    // The video flow's VIO output waits for the VIO filter to have the channel.
    CVideoFlowFennel* video = flow->VideoFlowGet();
    const size_t vioOut = video->OutputIndex(0, 0, CVideoFlowFennel::kOutVioPyramid);
    CVioProcFennel* vio = flow->VioProcGet();
    EXPECT_EQ(vio->Input(vio->InputIndex(0, 0, 0)),
              flow->PipeGet(0, FILTER_VIDEOFLOW, CVideoFlowFennel::kOutVioPyramid));
    EXPECT_EQ(flow->BindVFlowOutputVio(0), 0);
    EXPECT_EQ(video->Output(vioOut), nullptr) << "not configured";
    EXPECT_EQ(flow->UnbindVio(0), 0);
    EXPECT_EQ(vio->Input(vio->InputIndex(0, 0, 0)), nullptr);
    EXPECT_EQ(flow->BindVio(0), 0);
    EXPECT_NE(vio->Output(vio->OutputIndex(0, 0, 0)), nullptr) << "Vio2Sink";
    // The engine agent takes the frame history's strip frames on its back-end input and the
    // flow's input 4 on its vision input, and hands its results to the sink.
    CIspEngineAgentFennel* agent = flow->UserAgentGet();
    ASSERT_NE(agent, nullptr);
    EXPECT_STREQ(agent->Name(), "FlowUserAgent");
    EXPECT_EQ(agent->Input(agent->InputIndex(0, 0, 0)),
              flow->PipeGet(0, FILTER_FRAMEHISTORY, CFrameHistory::kOutStripProcess));
    CPipe vision4("UserAgentGPGP", nullptr, 4);
    EXPECT_EQ(flow->BindInput(0, 4, &vision4), 0);
    EXPECT_EQ(agent->Input(agent->InputIndex(0, 1, 0)), &vision4);
    EXPECT_EQ(flow->BindInput(0, 4, nullptr), 0);
    CPipe* toSink = flow->PipeGet(0, FILTER_USERAGENT, 0);
    ASSERT_NE(toSink, nullptr);
    EXPECT_STREQ(toSink->Name(), "FlowUserAgent2Sink00");
    EXPECT_EQ(agent->Output(agent->OutputIndex(0, 0, 0)), toSink);
    EXPECT_EQ(toSink->Downstream(), static_cast<CObject*>(flow->SinkGet()));

    flow->Unbind(0);
    EXPECT_EQ(agent->Input(agent->InputIndex(0, 0, 0)), nullptr);
    EXPECT_EQ(agent->Output(agent->OutputIndex(0, 0, 0)), nullptr);
    EXPECT_EQ(vision->Input(0), nullptr);
    EXPECT_EQ(vision->Pool(CVisionResizeFennel::kPoolMain), nullptr);
    EXPECT_EQ(ncc->Input(ncc->InputIndex(0, 0, 0)), nullptr);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    EXPECT_NE(flow->BuffPoolGet(FENNELBUFFPOOL_DOWNSCALE_RAW), nullptr) << "left to the flow";

    // Channel 2 streams without a capture filter here: its vision filters start and stop with it.
    Up(flow, 2);
    EXPECT_EQ(flow->VisionResizeGet(2)->State(), CVisionResizeFennel::kReady);
    EXPECT_TRUE(ncc->IsChannelStarted(2));
    EXPECT_TRUE(key->IsChannelStarted(2));
    EXPECT_TRUE(vio->IsChannelStarted(2));
    EXPECT_TRUE(agent->IsChannelStarted(2));
    EXPECT_TRUE(agent->Bes()->IsChannelStarted(2));
    EXPECT_TRUE(flow->FDDcnProcGet()->IsChannelStarted(2));
    EXPECT_TRUE(flow->ADDcnProcGet()->IsChannelStarted(2));
    EXPECT_TRUE(flow->AICamProcGet()->IsChannelStarted(2));
    Down(flow, 2);
    EXPECT_FALSE(flow->AICamProcGet()->IsChannelStarted(2));
    EXPECT_FALSE(ncc->IsChannelStarted(2));
    EXPECT_FALSE(key->IsChannelStarted(2));
    EXPECT_FALSE(flow->FDDcnProcGet()->IsChannelStarted(2));
    EXPECT_FALSE(flow->ADDcnProcGet()->IsChannelStarted(2));
    EXPECT_FALSE(agent->IsChannelStarted(2));
    EXPECT_FALSE(agent->Vision()->IsChannelStarted(2));

    ASSERT_EQ(flow->Init(5), 0);
    ASSERT_EQ(flow->ChannelSetup(5, 3), 0);
    ASSERT_NE(flow->DepthHistProcGet(5), nullptr);
    EXPECT_STREQ(flow->PoolGet(5, FILTER_DEPTHHIST, 0)->Name(), "DHPPool");
    flow->Bind(5);
    EXPECT_EQ(flow->DepthHistProcGet(5)->Input(0), flow->PipeGet(5, FILTER_IC, 10)) << "ICDHPOut";
    flow->Unbind(5);
    EXPECT_EQ(flow->ChannelTearDown(5), 0);
    Destroy(flow);
    delete config;
}

// The capture hands each frame to the vision resizer on its vision output and waits for the
// acknowledgement on the frame's signal: through the flow's rows the channel's resizer gives it,
// here for a VHDR frame that it cannot take (no registration buffers yet) and gives back.
TEST_F(ImageFlow, TheChannelsVisionResizerAcknowledgesTheCapturesHandOff) {
    CFSM machines("FSMMan", nullptr);
    CConfigDrv* config = CConfigDrv::Instance(nullptr);
    CImageFlowFennel* flow = Make();
    ASSERT_EQ(flow->Init(0), 0);
    ASSERT_EQ(flow->ChannelSetup(0, 3), 0);
    flow->Bind(0);
    CVisionResizeFennel* vision = flow->VisionResizeGet(0);
    ASSERT_EQ(vision->Start(), 0);
    CPipe* handOff = flow->PipeGet(0, FILTER_IC, 8);
    ASSERT_EQ(handOff->Downstream(), vision);

    const size_t metaSize[] = {sizeof(sMetaData)}, align[] = {64};
    CBufferPoolStatic metas("HandOffMeta", nullptr, 2, 1, metaSize, align, nullptr);
    CBuffer* meta = metas.Get(kfx::os::kWaitForever);
    ASSERT_NE(meta, nullptr);
    std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
    auto& m = *static_cast<sMetaData*>(meta->PlaneAddress(0));
    m.frameNumber = 5;
    m.rawWidth = 1920;
    m.rawHeight = 1080;
    m.vhdrResizeEnable = 1;
    const kfx::os::SemaphoreId ack = CSemaphorePool::instance->ObjectAcquire();
    ASSERT_NE(ack, 0);
    kfx::os::SemaphoreReset(ack);
    sFrameExtraInfo info{};
    info.frameNumber = 5;
    info.doneSignal = static_cast<uint64_t>(ack);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
    message.body.list.count = 3;
    message.body.list.buffers[0] = meta;
    std::memcpy(message.body.list.extra, &info, sizeof info);
    ASSERT_EQ(handOff->Post(&message, kfx::os::kNoWait), 0);
    meta->Release();
    EXPECT_EQ(kfx::os::SemaphoreWait(ack, 3), 0) << "acknowledged within the capture's 3 ms";
    Wait(1);
    EXPECT_EQ(metas.BufferInPoolGet(), 2u) << "the frame's buffers went back";
    EXPECT_EQ(vision->State(), CVisionResizeFennel::kReady);
    CSemaphorePool::instance->ObjectReturn(ack);

    ASSERT_EQ(vision->Stop(), 0);
    flow->Unbind(0);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    Destroy(flow);
    delete config;
}

// The VHDR registration images: eight of the frame's geometry, kept while they are large enough,
// taken anew for a larger frame once the resizer holds none, and given back at the stop.
TEST_F(ImageFlow, VhdrRegistrationBuffersFollowTheFramesGeometry) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    Up(flow, 2);
    EXPECT_EQ(flow->RequestVHDRRegistrationBuffers(1, 960, 540), -1) << "not set up";
    CBufferPool* pool = flow->PoolGet(2, FILTER_VISRESIZE, CVisionResizeFennel::kPoolVhdr);
    ASSERT_EQ(flow->RequestVHDRRegistrationBuffers(2, 1000, 540), 0);
    EXPECT_EQ(host.allocator.CountTagged(Tag("VREG")), 8u);
    EXPECT_EQ(pool->BufferInPoolGet(), 8u);
    EXPECT_EQ(pool->PlaneStride(0), 2048u) << "two bytes a pixel, 64-aligned";
    EXPECT_EQ(pool->PlaneSize(0), 2048u * 544) << "16-aligned lines";
    ASSERT_EQ(flow->RequestVHDRRegistrationBuffers(2, 960, 540), 0);
    EXPECT_EQ(host.allocator.CountTagged(Tag("VREG")), 8u) << "large enough: kept";
    EXPECT_EQ(pool->PlaneSize(0), 2048u * 544);
    CBuffer* held = pool->Get(kfx::os::kNoWait);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(flow->RequestVHDRRegistrationBuffers(2, 1920, 1080), -1) << "one is in use";
    EXPECT_EQ(host.allocator.CountTagged(Tag("VREG")), 8u);
    held->Release();
    ASSERT_EQ(flow->RequestVHDRRegistrationBuffers(2, 1920, 1080), 0);
    EXPECT_EQ(pool->PlaneSize(0), 3840u * 1088);
    EXPECT_EQ(host.allocator.CountTagged(Tag("VREG")), 8u);
    Down(flow, 2);
    EXPECT_EQ(host.allocator.CountTagged(Tag("VREG")), 0u) << "the stop gives them back";
    Destroy(flow);
}

// Channels 0 and 1 as a pair: one's capture writes a second statistics stream that the other's
// statistics filter computes, and their white balance or tone statistics can be shared; each
// operation is undone by its counterpart.
TEST_F(ImageFlow, APairSharesStatisticsAndGetsItsOwnBack) {
    CFSM machines("FSMMan", nullptr);  // the statistics filters run their machines
    CImageFlowFennel* flow = Make();
    for (size_t ch : {0, 1}) {
        ASSERT_EQ(flow->Init(ch), 0);
        ASSERT_EQ(flow->ChannelSetup(ch, 3), 0);
        flow->Bind(ch);
    }
    // Channel 1's capture writes a second stream that channel 0's statistics filter computes.
    CICBase* ic0 = flow->ICGet(0);
    const CIOObject* stat0 = flow->FEStatGet(0);
    CAWBTovra* awb = flow->AWBGet(0);
    ASSERT_EQ(awb, flow->AWBGet(1)) << "one white balance for the rear cameras";
    const auto awbIn = [&](size_t ch, size_t pin) {
        return awb->Input(awb->InputIndex(ch, 0, pin));
    };
    CPipe* second = flow->PipeGet(1, FILTER_IC, 2);  // "ICStatOut1" of channel 1
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(stat0->Input(0), flow->PipeGet(0, FILTER_IC, 1));

    EXPECT_EQ(flow->BindFEStatSecondary(1, true, false), 0);
    EXPECT_TRUE(flow->ChannelFennel(1)->secondaryStat);
    EXPECT_EQ(stat0->Input(0), second);
    EXPECT_EQ(ic0->Output(ic0->OutputIndex(0, 0, 1)), nullptr) << "its own stream stops";
    EXPECT_EQ(ic0->Pool(ic0->PoolIndex(0, 0, 6)), nullptr);
    EXPECT_EQ(stat0->Output(CFEStatAlder::CFESTAT_OUTPUT_AE), nullptr);
    EXPECT_EQ(stat0->Output(CFEStatAlder::CFESTAT_OUTPUT_AWB), flow->PipeGet(0, FILTER_FESTAT, 2))
        << "white balance, shading and occlusion keep their pipes";
    EXPECT_EQ(awbIn(1, 0), nullptr) << "channel 1's white balance input from channel 0";
    EXPECT_EQ(flow->BindFEStatSecondary(1, false, false), 0);
    EXPECT_FALSE(flow->ChannelFennel(1)->secondaryStat);
    EXPECT_EQ(flow->BindFEStatPrimary(0), 0);
    EXPECT_EQ(stat0->Input(0), flow->PipeGet(0, FILTER_IC, 1));
    EXPECT_EQ(stat0->Output(CFEStatAlder::CFESTAT_OUTPUT_AE), flow->PipeGet(0, FILTER_FESTAT, 0));
    EXPECT_EQ(ic0->Output(ic0->OutputIndex(0, 0, 1)), flow->PipeGet(0, FILTER_IC, 1));
    EXPECT_EQ(ic0->Pool(ic0->PoolIndex(0, 0, 6)), flow->PoolGet(0, FILTER_IC, 6));
    EXPECT_EQ(awbIn(0, 0), flow->PipeGet(0, FILTER_FESTAT, 2));

    // Type 2: channel 0's white balance takes channel 1's statistics as its second input.
    EXPECT_EQ(flow->MakeFlowConnection(0, 2, 0, false), 0);
    EXPECT_EQ(flow->ChannelFennel(0)->flowConnection, 2u);
    EXPECT_EQ(awbIn(1, 0), nullptr);
    EXPECT_EQ(awbIn(0, 1), flow->PipeGet(1, FILTER_FESTAT, 2));
    EXPECT_EQ(flow->RestoreDefautFlowConnection(0, 2), 0);
    EXPECT_EQ(awbIn(1, 0), flow->PipeGet(1, FILTER_FESTAT, 2));
    EXPECT_EQ(awbIn(0, 1), nullptr);
    // Type 1: channel 0's statistics filter sends the HDR statistics down channel 1's pipe.
    EXPECT_EQ(flow->MakeFlowConnection(1, 1, 0, false), 0);
    EXPECT_EQ(stat0->Output(CFEStatAlder::CFESTAT_OUTPUT_HDR), flow->PipeGet(1, FILTER_FESTAT, 3));
    EXPECT_EQ(flow->RestoreDefautFlowConnection(1, 1), 0);
    EXPECT_EQ(stat0->Output(CFEStatAlder::CFESTAT_OUTPUT_HDR), nullptr);
    EXPECT_EQ(flow->BindFEStatPrimary(0), 0);
    EXPECT_EQ(stat0->Output(CFEStatAlder::CFESTAT_OUTPUT_HDR), flow->PipeGet(0, FILTER_FESTAT, 3));

    // Statistics through the algorithm control and back.
    CAETovra* ae = flow->AEGet(0);
    const auto aeIn = [&] { return ae->Input(ae->InputIndex(0, 0, 0)); };
    EXPECT_EQ(flow->MakeStatsConnection(0, true), 0);
    EXPECT_EQ(aeIn(), flow->PipeGet(0, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_AE));
    EXPECT_NE(aeIn(), nullptr);
    EXPECT_EQ(stat0->Input(0), nullptr);
    EXPECT_EQ(flow->MakeStatsConnection(0, false), 0);
    EXPECT_EQ(aeIn(), flow->PipeGet(0, FILTER_FESTAT, 0));
    EXPECT_EQ(stat0->Input(0), flow->PipeGet(0, FILTER_IC, 1));

    // The face network reads the frame history's downscaled frames of its own channel and hands
    // them to the attention network, which hands the shared metadata to the channel's exposure
    // filter; all of them let go when the channel is unbound.
    CFDDcnProcFennel* faces = flow->FDDcnProcGet();
    CDcnAttnFennel* attention = flow->ADDcnProcGet();
    ASSERT_NE(faces, nullptr);
    ASSERT_NE(attention, nullptr);
    const auto facesIn = [&](size_t ch) { return faces->Input(faces->InputIndex(ch, 0, 0)); };
    CPipe* downscaled = flow->PipeGet(1, FILTER_FRAMEHISTORY, CFrameHistory::kOutVisionResize);
    ASSERT_NE(downscaled, nullptr);
    EXPECT_EQ(flow->MakeFlowConnection(1, 1, 0, false), 0);
    EXPECT_EQ(facesIn(1), downscaled);
    for (size_t pin : {0, 1}) {
        CPipe* frames = flow->PipeGet(1, FILTER_FDDCN, pin);
        ASSERT_NE(frames, nullptr) << pin;
        EXPECT_EQ(faces->Output(faces->OutputIndex(1, 0, pin)), frames);
        EXPECT_EQ(attention->Input(attention->InputIndex(1, 0, pin)), frames);
    }
    CPipe* toExposure = flow->PipeGet(1, FILTER_ADDCN, 1);
    ASSERT_NE(toExposure, nullptr);
    EXPECT_EQ(attention->Output(attention->OutputIndex(1, 0, 0)), nullptr);
    EXPECT_EQ(attention->Output(attention->OutputIndex(1, 0, 1)), toExposure);
    CAETovra* ae1 = flow->AEGet(1);
    ASSERT_NE(ae1, nullptr);
    EXPECT_EQ(ae1->Input(ae1->InputIndex(1, 0, 3)), toExposure);
    EXPECT_EQ(facesIn(0), flow->PipeGet(0, FILTER_FRAMEHISTORY, CFrameHistory::kOutVisionResize))
        << "channel 0's own, from its connection above";

    for (size_t ch : {0, 1}) {
        flow->Unbind(ch);
        EXPECT_EQ(facesIn(ch), nullptr);
        EXPECT_EQ(attention->Input(attention->InputIndex(ch, 0, 0)), nullptr);
        EXPECT_EQ(flow->ChannelTearDown(ch), 0);
    }
    Destroy(flow);
}

// The scene analysis takes the video flow's face pyramids and the host's face-detection buffers
// while the channel's neural detector is configured, and its results reach the face sink through
// the algorithm control; the face-detection maps exist while a channel detects through the
// algorithm control, and their pool lives as long as a channel is set up.
TEST_F(ImageFlow, TheSceneAnalysisIsBoundWhileTheNeuralDetectorIsConfigured) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    for (size_t ch : {0, 1}) {
        ASSERT_EQ(flow->Init(ch), 0);
        ASSERT_EQ(flow->ChannelSetup(ch, 3), 0);
        flow->Bind(ch);
    }
    CAICamProcQnfd2* cam = flow->AICamProcGet();
    CAlgoControl* algo = flow->AlgoControlGet();
    CVideoFlowFennel* video = flow->VideoFlowGet();
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(algo, nullptr);
    ASSERT_NE(video, nullptr);
    CPipe* pyramids = flow->PipeGet(0, FILTER_VIDEOFLOW, CVideoFlowFennel::kOutFdPyramid);
    CPipe* results = flow->PipeGet(0, FILTER_BEFDPROC, 0);
    CPipe* toSink = flow->PipeGet(0, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_FD_SINK);
    ASSERT_NE(pyramids, nullptr);
    ASSERT_NE(results, nullptr);
    ASSERT_NE(toSink, nullptr);
    EXPECT_STREQ(pyramids->Name(), "FlowVFlowPYROut00");
    EXPECT_STREQ(results->Name(), "FlowFDProc2Algo00");
    EXPECT_EQ(video->Output(video->OutputIndex(0, 0, CVideoFlowFennel::kOutFdPyramid)), pyramids);
    EXPECT_EQ(algo->Output(algo->OutputIndex(0, 0, algocontrol::CALGOCONTROL_OUTPUT_FD_SINK)),
              toSink);
    EXPECT_EQ(toSink->Downstream(), static_cast<CObject*>(flow->SinkGet()));

    const auto camIn = [&](size_t ch) { return cam->Input(cam->InputIndex(ch, 0, 0)); };
    const auto camOut = [&](size_t ch) { return cam->Output(cam->OutputIndex(ch, 0, 0)); };
    const auto camPool = [&](size_t ch) { return cam->Pool(cam->PoolIndex(ch, 0, 0)); };
    const auto algoIn = [&](size_t ch) {
        return algo->Input(algo->InputIndex(ch, 1, algocontrol::CALGOCONTROL_INPUT_FD));
    };
    const auto algoPool = [&](size_t ch) { return algo->Pool(algo->PoolIndex(ch, 0, 2)); };
    // The host's face-detection buffers come first, as the controller binds them.
    const size_t sizes[1] = {CImageFlowFennel::kFDBufferOutputSize}, alignments[1] = {64},
                 strides[1] = {0};
    CBufferPoolStatic buffers("BPFaceDet", nullptr, 0, 1, sizes, alignments, strides);
    EXPECT_EQ(flow->BindDynamicBufferPool(0, 2, &buffers), 0);
    EXPECT_EQ(flow->PoolGet(0, FILTER_BEFDPROC, 0), &buffers);

    EXPECT_EQ(flow->UnbindAiCam(0), 0) << "never bound: nothing to do";
    EXPECT_EQ(flow->ConfigQnfd(1, 0), 0);
    EXPECT_EQ(camIn(0), pyramids);
    EXPECT_EQ(camOut(0), results);
    EXPECT_EQ(camPool(0), &buffers);
    EXPECT_EQ(algoIn(0), results);
    EXPECT_EQ(algoPool(0), &buffers);
    EXPECT_EQ(camIn(1), nullptr) << "only the configured channel";
    EXPECT_EQ(flow->ConfigQnfd(0, 0), 0);
    for (const void* slot :
         {static_cast<const void*>(camIn(0)), static_cast<const void*>(camOut(0)),
          static_cast<const void*>(camPool(0)), static_cast<const void*>(algoIn(0)),
          static_cast<const void*>(algoPool(0))})
        EXPECT_EQ(slot, nullptr);
    // Unbinding the channel lets the scene analysis go too.
    EXPECT_EQ(flow->ConfigQnfd(1, 0), 0);
    flow->Unbind(0);
    EXPECT_EQ(camIn(0), nullptr);
    EXPECT_EQ(algoIn(0), nullptr);
    EXPECT_EQ(flow->BindDynamicBufferPool(0, 2, nullptr), 0);

    // The maps: five, in one block of their own tag, from the first enable to the last disable.
    ASSERT_NE(CImageFlow::fdMapPool, nullptr);
    EXPECT_EQ(CImageFlow::fdMapPool->BufferCount(), 0u);
    const uint32_t mapTag = Tag("FD--");
    EXPECT_EQ(flow->FDEnable(0, 1), 0);
    EXPECT_EQ(flow->FDEnable(1, 1), 0);
    EXPECT_EQ(CImageFlow::fdMapPool->BufferCount(), 5u);
    EXPECT_EQ(host.allocator.CountTagged(mapTag), 1u);
    EXPECT_GE(host.allocator.BytesTagged(mapTag), 5u * 1054624u);
    EXPECT_EQ(flow->FDDisable(0, 1), 0);
    EXPECT_EQ(CImageFlow::fdMapPool->BufferCount(), 5u) << "channel 1 still detects";
    EXPECT_EQ(flow->FDDisable(1, 1), 0);
    EXPECT_EQ(CImageFlow::fdMapPool->BufferCount(), 0u);
    EXPECT_EQ(host.allocator.CountTagged(mapTag), 0u);

    // The pool goes with the last channel.
    EXPECT_EQ(flow->FDEnable(1, 1), 0);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    EXPECT_NE(CImageFlow::fdMapPool, nullptr);
    flow->Unbind(1);
    EXPECT_EQ(flow->ChannelTearDown(1), 0);
    EXPECT_EQ(CImageFlow::fdMapPool, nullptr);
    EXPECT_EQ(host.allocator.CountTagged(mapTag), 0u) << "its maps went with it";
    Destroy(flow);
}

// Channel 0's statistics filter computes channel 1's second stream: it runs with channel 1's
// start and stops with its stop.
TEST_F(ImageFlow, ASecondStreamRunsThePartnersStatisticsWithItsChannel) {
    CFSM machines("FSMMan", nullptr);  // the statistics filters run their machines
    CImageFlowFennel* flow = Make();
    for (size_t ch : {0, 1}) {
        ASSERT_EQ(flow->Init(ch), 0);
        ASSERT_EQ(flow->ChannelSetup(ch, 3), 0);
        flow->Bind(ch);
    }
    CIspRTResourceManagerFennel resources("ResourceMgr", nullptr);
    ASSERT_EQ(flow->StatAlgoControlEnable(0, false), 0);
    const sImageFlowChDescrFennel* partner = flow->ChannelFennel(0);
    CBufferPool* pool = flow->PoolGet(0, FILTER_FESTAT, CFEStatAlder::CFESTAT_POOL_STATS);

    flow->SecondaryStatStart(1);
    EXPECT_EQ(partner->statsOutputBuffer, nullptr) << "no second stream asked for";
    ASSERT_EQ(flow->BindFEStatSecondary(1, true, false), 0);
    flow->SecondaryStatStart(1);
    ASSERT_NE(partner->statsOutputBuffer, nullptr) << "channel 0's filter has its buffers";
    EXPECT_GT(pool->BufferInPoolGet(), 0u);
    flow->SecondaryStatStop(1);
    EXPECT_EQ(partner->statsOutputBuffer, nullptr);
    EXPECT_EQ(pool->BufferInPoolGet(), 0u);

    EXPECT_EQ(flow->BindFEStatSecondary(1, false, false), 0);
    for (size_t ch : {0, 1}) {
        flow->Unbind(ch);
        EXPECT_EQ(flow->ChannelTearDown(ch), 0);
        flow->DeInit(ch);
    }
    Destroy(flow);
}

TEST_F(ImageFlow, FiftyCyclesLeaveHeapKernelObjectsAndSharedMemoryLevel) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    // As the command controller drives a stream: the depth buffers once, the pyramid per start.
    // Channel 2 has no capture filter in this firmware, so the graph cycles without a sensor.
    const auto cycle = [&] {
        Up(flow, 2);
        flow->AllocatePDEBuffers();
        ASSERT_EQ(flow->RequestAuxsclPYRBuffers(2, 1920, 1080, true, 3, 0, true), 0);
        Down(flow, 2);
        ASSERT_EQ(host.allocator.CountTagged(Tag("PYRY")), 0u) << "the last stop frees them";
    };
    cycle();
    const auto level = Levels();
    const size_t blocks = host.allocator.outstanding();
    const uint64_t bytes = host.allocator.bytesOut();
    EXPECT_EQ(host.allocator.CountTagged(Tag("PDE")), 1u);
    for (int n = 2; n <= 50; n++) {
        cycle();
        ASSERT_EQ(Levels(), level) << "cycle " << n;
        ASSERT_EQ(host.allocator.outstanding(), blocks) << "cycle " << n;
        ASSERT_EQ(host.allocator.bytesOut(), bytes) << "cycle " << n;
    }
    Destroy(flow);
    EXPECT_EQ(host.allocator.outstanding(), 0u) << "tear-down gives every block back";
}

// The rear cameras take the multi-synchronised wrapper's capture filters in its slot order, each
// capturing for its own channel; the front pair have none until their wrapper exists.
// The rear cameras in their two dual-prime pairs, as bit 1 of boot argument 16 makes them.
struct FlowDualPrime : CImageFlowFennel {
    FlowDualPrime(const char* name, CObject* parent, int priority, size_t channels)
        : CImageFlowFennel(name, parent, priority, channels, uint32_t{0}) {
        for (size_t ch : {2, 3})
            chDescr[ch].hIC = nullptr;
    }
};

// A super-wide sensor whose module gives its distortion calibration.
constexpr sCImageSensorConfig kNoSensorConfigs[CImageSensorWithoutHardware::kConfigCount] = {};
class CSuperWideSensor final : public CImageSensorWithoutHardware {
public:
    CSuperWideSensor()
        : CImageSensorWithoutHardware("SuperWide", nullptr, kNoSensorConfigs, false) {
        std::memset(&cal, 0, sizeof cal);
        cal.version = kDistortionCalH2;
        cal.h2.efl = 2.2;
        cal.h2.radius = 3.0;
        cal.h2.pixSize_um = 1.0;
        cal.h2.baseInverseCoef[1] = -0.5;
    }
    int DistCalDataGet(sDistortionCalData* out) override {
        *out = cal;
        return 0;
    }
    int StreamingStart() override { return 0; }
    int StreamingStop() override { return 0; }
    sDistortionCalData cal;
};

// With the rear cameras in pairs, the super-wide channel's set-up takes its lens model from the
// sensor of the second pair's first camera; the wide channel's takes none from it.
TEST_F(ImageFlow, TheDualPrimeSuperWideChannelTakesItsLensModelFromItsSensor) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = RunningFlow<FlowDualPrime>();
    auto* superWide = static_cast<CImageCaptureCore*>(flow->ICGet(4));
    ASSERT_NE(superWide, nullptr);
    EXPECT_STREQ(static_cast<CImageCaptureCoreFennel*>(superWide)->Wrapper()->Name(),
                 "ICWrapperDualPrimeNew");
    ASSERT_EQ(superWide->AttachDevice(kDeviceImageSensor, new CSuperWideSensor), 0);
    const CAlgoControlFennel* algo = flow->AlgoControlGet();
    ASSERT_EQ(algo->Fennel(4)->gdcCfgValid, 0);
    for (size_t ch : {0u, 4u}) {
        ASSERT_EQ(flow->Init(ch), 0) << ch;
        ASSERT_EQ(flow->ChannelSetup(ch, 3), 0) << ch;
    }
    EXPECT_EQ(algo->Fennel(4)->gdcCfgValid, 1);
    EXPECT_FLOAT_EQ(algo->Fennel(4)->gdcCfg.pixSize_um, 1.0f);
    EXPECT_FLOAT_EQ(algo->Fennel(4)->swDistValue, 2200.0f) << "2.2 mm over 1 um pixels";
    EXPECT_EQ(algo->Fennel(0)->gdcCfgValid, 0);
    for (size_t ch : {0u, 4u})
        EXPECT_EQ(flow->ChannelTearDown(ch), 0) << ch;
    Destroy(flow);
}

// Once a channel's hardware is up, the lens controller drives its actuator. A camera of the
// earlier family, in a rear pair, moves its lens with its own focus machine: the controller makes
// no focus-movement driver beside it. Under the synchronising wrapper the controller moves focus
// itself, for the front wrapper's camera of the earlier family as well, which has a machine of its
// own to give.
TEST_F(ImageFlow, TheLensControllerMovesFocusOnlyForACameraWithoutAFocusMachineOfItsOwn) {
    struct Row {
        const char* name;
        bool pairs;
        size_t ch;
        bool focusMovementDriver;
    };
    for (const Row row :
         {Row{"rear pairs", true, 0, false}, Row{"synchronising wrapper", false, 0, true},
          Row{"synchronising wrapper, front camera", false, 2, true}}) {
        SCOPED_TRACE(row.name);
        CFSM machines("FSMMan", nullptr);
        CImageFlowFennel* flow = row.pairs
                                     ? static_cast<CImageFlowFennel*>(RunningFlow<FlowDualPrime>())
                                 : row.ch == 2 ? RunningFlow<CImageFlowFennel>()
                                               : RunningFlow<FlowWithoutFrontCapture>();
        auto* camera = static_cast<CImageCaptureCore*>(flow->ICGet(row.ch));
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(camera->AttachDevice(kDeviceFocus, new CParkedLens), 0);
        ASSERT_EQ(flow->SetupHardware(row.ch), 0);
        ASSERT_EQ(flow->WaitHardware(row.ch), 0);
        // The front camera is of the earlier family: it has a machine the flow must not hand over.
        if (row.ch == 2)
            ASSERT_TRUE(CFSM::IsFSM(camera->FocusMovementHandleGet()));
        CLensControllerFennel* lc = flow->LensControllerGet();
        ASSERT_NE(lc->Driver(row.ch), nullptr);
        EXPECT_EQ(lc->Driver(row.ch)->AfDevice(), camera->FocusDeviceGet());
        // The driver reads the handle's state to gate its gravity correction: it is a machine.
        void* handle = lc->Driver(row.ch)->FocusFsm();
        EXPECT_EQ(handle, row.pairs ? camera->FocusMovementHandleGet() : nullptr);
        EXPECT_EQ(CFSM::IsFSM(handle), row.pairs);
        if (row.pairs)
            EXPECT_EQ(machines.Get(handle), 0) << "idle between moves";
        EXPECT_EQ(lc->FocusMovementDriver(row.ch) != nullptr, row.focusMovementDriver);
        Destroy(flow);
    }
}

TEST_F(ImageFlow, EveryCameraTakesItsWrappersCaptureFilterInSlotOrder) {
    CImageFlowFennel flow("Flow", nullptr, 30, 6);
    for (size_t ch : {0u, 1u, 4u, 5u, 2u, 3u}) {
        auto* capture = static_cast<CImageCaptureCore*>(flow.ICGet(ch));
        ASSERT_NE(capture, nullptr) << ch;
        EXPECT_EQ(capture->Channel(), ch);
    }
    // The front cameras are the earlier family's, under their own wrapper.
    auto* front = static_cast<CImageCaptureFennelStub*>(flow.ICGet(2));
    EXPECT_EQ(front->Position(), 0u);
    EXPECT_EQ(static_cast<CImageCaptureFennelStub*>(flow.ICGet(3))->Position(), 1u);
    EXPECT_STREQ(front->Wrapper()->Name(), "ICWrapperDualFront");
    EXPECT_NE(front->Wrapper(), static_cast<CImageCaptureCoreFennel*>(flow.ICGet(0))->Wrapper());
}

// The back end's objects carry the flow's name in front of their own, but for the few that the
// flow names as they are.
TEST_F(ImageFlow, TheBackEndsObjectsAreNamedAfterTheFlow) {
    CImageFlowFennel* flow = Make();
    const struct {
        const CObject* object;
        const char* name;
    } named[] = {
        {flow->FrameHistoryGet(), "FlowFrameHistory"},
        {flow->VideoFlowGet(), "FlowVFlow"},
        {flow->StillFlowGet(), "FlowSFlow"},
        {flow->UserAgentGet(), "FlowUserAgent"},
        {flow->KeypointGet(), "FlowKey"},
        {flow->VioProcGet(), "FlowVio"},
        {flow->FODGet(), "FOD"},
        {flow->NccProcGet(), "NCC"},
        {flow->AlgoControlGet(), "AlgoCtrl"},
        {flow->RawProcGet(), "FlowAlgoCtrlBayerProc"},
        {flow->NoiClrProcGet(), "FlowAlgoCtrlNoiClrProc"},
        {flow->BESProcGet(), "FlowAlgoCtrlBESProc"},
    };
    for (const auto& n : named) {
        ASSERT_NE(n.object, nullptr) << n.name;
        EXPECT_STREQ(n.object->Name(), n.name);
    }
    Destroy(flow);
}

// The flow marks each step of its construction and of a channel's initialisation in the time
// profile (and the host's trace), in the order it takes them; a second initialisation of a
// channel makes nothing and marks only its end.
TEST_F(ImageFlow, ConstructionStepsAreMarkedInOrder) {
    CTimeProfiler profiler("Profiler", nullptr, 64, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    CImageFlowFennel* flow = Make();
    ASSERT_EQ(flow->Init(0), 0);
    ASSERT_EQ(flow->Init(0), 0);
    const std::vector<std::string> expected = {"TM_CREATED",
                                               "VIDEOFLOW_CREATED",
                                               "STILLFLOW_CREATED",
                                               "USERAGENT_CREATED",
                                               "KEY_CREATED",
                                               "FDDCN_CREATED",
                                               "ADDCN_CREATED",
                                               "AICAM_CREATED",
                                               "VIO_CREATED",
                                               "PDE_CREATED",
                                               "PCE_ALGO_CREATED",
                                               "FOD_CREATED",
                                               "ALGOCTRL_CREATED",
                                               "BACKEND_INITED",
                                               "IMAGEFLOW_SETUPSTART",
                                               "COMMON_BUF_POOL_CREATED",
                                               "FESTAT_CREATED",
                                               "IMAGEFLOW_SETUPAESTART",
                                               "IMAGEFLOW_SETUPAEEND",
                                               "IMAGEFLOW_SETUPAWBSTART",
                                               "IMAGEFLOW_SETUPAWBEND",
                                               "VISRES_CREATED",
                                               "ALGOFESTAT_CREATED",
                                               "ISPENGINECLIENT_CREATED",
                                               "ALGO_DOWNSTREAMINIT",
                                               "IMAGEFLOW_INITED",
                                               "IMAGEFLOW_INITED"};
    // The filters it makes mark their own creation too: only the flow's marks are compared.
    const auto flows = [&](const std::string& name) {
        return std::find(expected.begin(), expected.end(), name) != expected.end();
    };
    std::vector<std::string> marks;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 64)
        if (flows(profiler.Event(i).name))
            marks.emplace_back(profiler.Event(i).name);
    EXPECT_EQ(marks, expected);
    Destroy(flow);
}

TEST_F(ImageFlow, AChannelsStartIsMarkedStepByStep) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    CTimeProfiler profiler("Profiler", nullptr, 64, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    Up(flow, 2);
    const std::vector<std::string> expected = {"CH_FESTAT_START",   "CH_FESTAT_STARTED",
                                               "CH_AlgoCtrl_START", "CH_AlogCtrl_STARTED",
                                               "CH_IC_START",       "CH_STARTED"};
    std::vector<std::string> marks;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 64)
        if (std::string(profiler.Event(i).name).rfind("CH_", 0) == 0)
            marks.emplace_back(profiler.Event(i).name);
    EXPECT_EQ(marks, expected);
    Down(flow, 2);
    Destroy(flow);
}

// Each timed step of a channel's start is logged as it begins and as it ends, in the order of
// the start.
TEST_F(ImageFlow, AChannelsStartLogsEachTimedStepAsItBeginsAndEnds) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    ASSERT_EQ(flow->Init(2), 0);
    ASSERT_EQ(flow->ChannelSetup(2, 3), 0);
    flow->Bind(2);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(flow->ChannelStart(2, 1), 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    size_t at = 0;
    for (const char* line :
         {"[Flow]Start LSC...\n", "[Flow]LSC start done! total ", "[Flow]Start VisionRes...\n",
          "[Flow]VisionRes start done! total ", "[Flow]Start pAlgoControl...\n",
          "[Flow]AlgoControl start done! total ", "[Flow]Start VideoFlow...\n",
          "[Flow]VideoFlow start done! total ", "[Flow]Start NccProc...\n",
          "[Flow]NccProc start done! total ", "[Flow]CImageFlow channel 2 start done!\n"}) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " after byte " << at << " of\n" << log;
        if (found == std::string::npos)
            break;
        at = found + 1;
    }
    Down(flow, 2);
    Destroy(flow);
}

TEST_F(ImageFlow, SetupMakesTheFlowWidePoolsAndTheirBlocks) {
    CImageFlowFennel* flow = Make();
    EXPECT_STREQ(flow->BuffPoolGet(FENNELBUFFPOOL_PDE)->Name(), "FlowVFlowPDE");
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_PDE)->BufferInPoolGet(), 0u) << "no memory yet";
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_DOWNSCALE_RAW)->BufferInPoolGet(), 12u);
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_MESH)->PlaneSize(0), 109344u);
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_IR_PDE), nullptr) << "no infrared depth here";
    for (size_t free : {size_t{FENNELBUFFPOOL_CTF}, size_t{15}, size_t{23}})
        EXPECT_EQ(flow->BuffPoolGet(free), nullptr);
    // Six blocks on the host, the raw one uncached.
    EXPECT_EQ(host.allocator.outstanding(), 6u);
    for (const char* tag : {"VKEY", "PAFD", "PAFS", "GMSL", "GMSB", "VRAW"})
        EXPECT_EQ(host.allocator.CountTagged(Tag(tag)), 1u) << tag;
    for (const auto& [address, block] : host.allocator.blocks())
        EXPECT_EQ(block.cacheMode, block.tag == Tag("VRAW") ? 1u : 0u);

    flow->AllocatePDEBuffers();
    flow->AllocatePDEBuffers();
    EXPECT_EQ(host.allocator.CountTagged(Tag("PDE")), 1u) << "once";
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_PDE)->BufferInPoolGet(), 16u);
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_PDE)->PlaneStride(0), 1536u);
    Destroy(flow);
    EXPECT_EQ(host.allocator.outstanding(), 0u);
}

TEST_F(ImageFlow, PyramidBuffersTakeTheirGeometryFromTheFrame) {
    CImageFlowFennel* flow = Make();
    ASSERT_EQ(flow->RequestAuxsclPYRBuffers(0, 0, 0, true, 4, 0, true), 0);
    const CBufferPool* scale0 = flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_SCALE0);
    const CBufferPool* luma = flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y);
    const CBufferPool* chroma = flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_UV);
    EXPECT_EQ(scale0->PlaneStride(0), 4224u);
    EXPECT_EQ(scale0->PlaneSize(0), 13449216u);
    EXPECT_EQ(scale0->BufferInPoolGet(), 4u);
    const size_t lumaStrides[] = {2176, 1152, 640, 384},
                 lumaSizes[] = {3464192, 916992, 254720, 76416};
    const size_t chromaStrides[] = {4224, 2176, 1152, 640},
                 chromaSizes[] = {6724608, 1732096, 458496, 127360};
    for (size_t k = 0; k < 4; k++) {
        EXPECT_EQ(luma->PlaneStride(k), lumaStrides[k]) << k;
        EXPECT_EQ(luma->PlaneSize(k), lumaSizes[k]) << k;
        EXPECT_EQ(chroma->PlaneStride(k), chromaStrides[k]) << k;
        EXPECT_EQ(chroma->PlaneSize(k), chromaSizes[k]) << k;
        EXPECT_EQ(flow->AuxSclPYRYOutputStrideGet(k), lumaStrides[k]);
    }
    EXPECT_EQ(luma->BufferInPoolGet(), 5u);
    EXPECT_EQ(chroma->BufferInPoolGet(), 5u);
    const size_t blocks = host.allocator.outstanding();
    EXPECT_EQ(flow->RequestAuxsclPYRBuffers(0, 0, 0, true, 4, 0, true), 0);
    EXPECT_EQ(host.allocator.outstanding(), blocks) << "in place already";
    flow->ReleaseAuxsclPYRBuffers();
    EXPECT_EQ(luma->BufferInPoolGet(), 0u);
    for (const char* tag : {"PYR0", "PYRY", "PYRU"})
        EXPECT_EQ(host.allocator.CountTagged(Tag(tag)), 0u) << tag;

    // Ten-bit packed: four bytes for every three pixels.
    ASSERT_EQ(flow->RequestAuxsclPYRBuffers(0, 0, 0, false, 1, 19, true), 0);
    EXPECT_EQ(scale0->PlaneStride(0), 5632u);
    EXPECT_EQ(scale0->PlaneSize(0), 17932288u);
    flow->ReleaseAuxsclPYRBuffers();
    Destroy(flow);
}

TEST_F(ImageFlow, APyramidShortOfMemoryFailsAndKeepsWhatItHad) {
    CImageFlowFennel* flow = Make();
    host.allocator.FailTag(Tag("PYRY"));
    EXPECT_EQ(flow->RequestAuxsclPYRBuffers(0, 1920, 1080, true, 2, 0, true), -1);
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_SCALE0)->BufferInPoolGet(), 4u);
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y)->BufferInPoolGet(), 0u);
    EXPECT_EQ(host.allocator.CountTagged(Tag("PYRU")), 0u) << "nothing taken after the failure";
    host.allocator.FailTag(std::nullopt);
    host.allocator.FailRequests(1, 2);  // the third luma buffer
    EXPECT_EQ(flow->RequestAuxsclPYRBuffers(0, 1920, 1080, true, 2, 0, true), -1);
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y)->BufferInPoolGet(), 2u);
    EXPECT_EQ(flow->RequestAuxsclPYRBuffers(0, 1920, 1080, true, 2, 0, true), 0) << "the rest";
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y)->BufferInPoolGet(), 5u);
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_UV)->BufferInPoolGet(), 5u);
    EXPECT_EQ(host.allocator.CountTagged(Tag("PYRY")), 5u);
    flow->ReleaseAuxsclPYRBuffers();
    Destroy(flow);
    EXPECT_EQ(host.allocator.outstanding(), 0u);
}

// The side-by-side noise reducer's buffers are laid out as the algorithm control's line caches
// of the largest frame say: the low pool from the two-level layout's top band and the five-level
// layout's first, the high pool from the five-level layout's four level bands.
TEST_F(ImageFlow, SideBySideNoiseBuffersFollowTheLineCacheLayout) {
    CImageFlowFennel* flow = Make();
    algocontrol::sMsMbnrMCacheConfigInfo five{}, two{};
    ASSERT_EQ(flow->AlgoControlGet()->MsMBNRMCacheConfigGet(0, 4223, 3175, 5, &five), 0);
    ASSERT_EQ(flow->AlgoControlGet()->MsMBNRMCacheConfigGet(0, 4223, 3175, 2, &two), 0);
    const auto align128 = [](size_t v) { return (v + 127) / 128 * 128; };
    host.allocator.FailTag(Tag("HIGB"));
    EXPECT_EQ(flow->RequestMBNRBuffers(0, 0, 0), -1);
    const CBufferPool* low = flow->BuffPoolGet(FENNELBUFFPOOL_SBS_LOW);
    const CBufferPool* high = flow->BuffPoolGet(FENNELBUFFPOOL_SBS_HIGH);
    EXPECT_EQ(low->BufferInPoolGet(), 4u) << "the low buffers came before the failure";
    EXPECT_EQ(high->BufferInPoolGet(), 0u);
    host.allocator.FailTag(std::nullopt);
    ASSERT_EQ(flow->RequestMBNRBuffers(0, 0, 0), 0) << "the rest";
    EXPECT_EQ(low->PlaneStride(0), align128(two.topStride));
    EXPECT_EQ(low->PlaneSize(0), align128(two.topStride) * two.topLines);
    EXPECT_EQ(low->PlaneStride(1), align128(five.stride0));
    EXPECT_EQ(low->PlaneSize(1), align128(five.stride0) * five.lines2);
    for (size_t k = 0; k < 4; k++) {
        EXPECT_EQ(high->PlaneStride(k), align128(five.levelStride[k])) << k;
        EXPECT_EQ(high->PlaneSize(k), align128(five.levelStride[k]) * five.levelLines[k]) << k;
    }
    EXPECT_EQ(high->BufferInPoolGet(), 4u);
    EXPECT_GT(high->PlaneSize(3), 0u);
    const size_t blocks = host.allocator.outstanding();
    EXPECT_EQ(flow->RequestMBNRBuffers(0, 0, 0), 0);
    EXPECT_EQ(host.allocator.outstanding(), blocks) << "in place already";
    flow->ReleaseMBNRBuffers();
    EXPECT_EQ(low->BufferInPoolGet(), 0u);
    for (const char* tag : {"LOWB", "HIGB"})
        EXPECT_EQ(host.allocator.CountTagged(Tag(tag)), 0u) << tag;
    Destroy(flow);
}

// The temporal filter's reference buffers: channels that share take up to four together and the
// last one out frees them; a channel of its own takes two, and a second request replaces them.
TEST_F(ImageFlow, TemporalFilterBuffersAreSharedOrTheChannelsOwn) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    Up(flow, 2);
    Up(flow, 3);
    EXPECT_EQ(flow->CTFBufferMalloc(4, 4096, 64, true), -1) << "not set up";
    ASSERT_EQ(flow->CTFBufferMalloc(2, 8192, 128, true), 0);
    ASSERT_EQ(flow->CTFBufferMalloc(3, 4096, 64, true), 0) << "smaller fits the shared";
    ASSERT_EQ(flow->CTFBufferMalloc(2, 8192, 128, true), 0) << "the pool holds four at most";
    CBufferPool* shared = flow->BuffPoolGet(FENNELBUFFPOOL_CTF);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TFRE")), 4u) << "a third sharer adds none";
    EXPECT_EQ(shared->BufferInPoolGet(), 4u);
    EXPECT_EQ(shared->PlaneSize(1), 8192u) << "laid out for the first request";
    EXPECT_EQ(shared->PlaneStride(0), 128u);
    for (size_t ch : {2, 3})
        EXPECT_EQ(flow->PoolGet(ch, FILTER_VIDEOFLOW, CVideoFlowFennel::kCtfPool), shared);
    EXPECT_TRUE(flow->CTFSharedGet());
    EXPECT_EQ(flow->CTFSharedChannelsGet(), 0b1100u);
    EXPECT_EQ(flow->CTFBufferFree(2), 0);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TFRE")), 4u) << "channel 3 still shares them";
    EXPECT_EQ(flow->PoolGet(2, FILTER_VIDEOFLOW, CVideoFlowFennel::kCtfPool), nullptr);
    EXPECT_EQ(flow->CTFBufferFree(3), 0);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TFRE")), 0u);
    EXPECT_EQ(flow->BuffPoolGet(FENNELBUFFPOOL_CTF), nullptr);

    ASSERT_EQ(flow->CTFBufferMallocPrivate(3, 4096, 64), 0);
    ASSERT_EQ(flow->CTFBufferMallocPrivate(3, 8192, 128), 0);
    EXPECT_FALSE(flow->CTFSharedGet());
    CBufferPool* own = flow->PoolGet(3, FILTER_VIDEOFLOW, CVideoFlowFennel::kCtfPool);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->BufferInPoolGet(), 2u);
    EXPECT_EQ(own->PlaneSize(0), 8192u);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TFRE")), 2u) << "the first two were given back";
    host.allocator.FailRequests(1, 1);  // the second buffer of channel 2
    EXPECT_EQ(flow->CTFBufferMallocPrivate(2, 4096, 64), -1);
    EXPECT_EQ(flow->PoolGet(2, FILTER_VIDEOFLOW, CVideoFlowFennel::kCtfPool), nullptr);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TFRE")), 2u) << "nothing of the failed request";
    host.allocator.FailRequests(0, 0);
    ASSERT_EQ(flow->CTFBufferMalloc(2, 4096, 64, true), 0);
    // One channel's own buffers come and go without touching another channel's shared ones.
    ASSERT_EQ(flow->CTFBufferMallocPrivate(3, 4096, 64), 0);
    EXPECT_EQ(flow->CTFBufferFree(3), 0);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TFRE")), 2u) << "channel 2 still shares its two";
    EXPECT_EQ(flow->PoolGet(2, FILTER_VIDEOFLOW, CVideoFlowFennel::kCtfPool),
              flow->BuffPoolGet(FENNELBUFFPOOL_CTF));
    EXPECT_EQ(flow->CTFBufferFree(2), 0);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TFRE")), 0u);
    ASSERT_EQ(flow->CTFBufferMalloc(2, 4096, 64, true), 0);
    Down(flow, 2);
    Down(flow, 3);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TFRE")), 0u) << "the tear-down gives them back";
    Destroy(flow);
    EXPECT_EQ(host.allocator.outstanding(), 0u);
}

// The flows' statistics records: a block of the heap for each flow, laid out for the algorithm
// control's layout when the channel starts and given back when it stops.
TEST_F(ImageFlow, StatisticsRecordBlocksComeWithTheChannelsStart) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    Up(flow, 2);
    const sImageFlowChDescrFennel* f = flow->ChannelFennel(2);
    uint32_t size = 0;
    flow->AlgoControlGet()->HITHBufferSizeGet(2, &size);
    ASSERT_GT(size, 0u);
    ASSERT_NE(f->hithOutputBuffer, nullptr);
    ASSERT_NE(f->hithOutputBufferStill, nullptr);
    CBufferPool* video = flow->PoolGet(2, FILTER_VIDEOFLOW, 8);
    EXPECT_EQ(video->BufferInPoolGet(), 10u);
    EXPECT_EQ(video->PlaneSize(0), size);
    EXPECT_EQ(flow->PoolGet(2, FILTER_STILLFLOW, 8)->BufferInPoolGet(), 10u);
    void* first = f->hithOutputBuffer;
    EXPECT_EQ(flow->HITHBufferMalloc(2), 0);
    EXPECT_EQ(f->hithOutputBuffer, first) << "the same layout keeps the block";
    EXPECT_EQ(flow->HITHBufferMalloc(4), -1) << "not set up";
    EXPECT_EQ(flow->PreviewOutputStrideGet(2, 7), flow->PreviewOutputStrideGet(2, 0));
    EXPECT_EQ(flow->ChannelStop(2), kFlowStopDone);
    EXPECT_EQ(f->hithOutputBuffer, nullptr);
    EXPECT_EQ(f->hithOutputBufferStill, nullptr);
    EXPECT_EQ(video->BufferInPoolGet(), 0u);
    flow->Unbind(2);
    EXPECT_EQ(flow->ChannelTearDown(2), 0);
    flow->DeInit(2);
    Destroy(flow);
}

TEST_F(ImageFlow, AChannelsStatisticsFilterFindsItsSensorsTuningInTheService) {
    CTuningParamService service("Tuning", nullptr);
    CSensorTuningParam fallback("Default", nullptr);
    service.DefaultTuningParamRegister(&fallback);
    CImageFlowFennel* flow = Make();
    ASSERT_NE(flow->FEStatGet(0), nullptr);
    EXPECT_EQ(flow->FEStatGet(0)->TuningOf(0x1234), &fallback)
        << "a sensor without its own tuning takes the default";
    service.DefaultTuningParamRegister(nullptr);
    EXPECT_EQ(flow->FEStatGet(0)->TuningOf(0x1234), nullptr);
    Destroy(flow);
}

TEST(ClrBeTile, GeometryAndMemoryCacheSize) {
    const sClrBeTileGeometry g = CImageFlowFennel::ClrBeTileGeometryGet(4032, 3024, 64, 0);
    EXPECT_EQ(g.headerStride, 512u);
    EXPECT_EQ(g.lumaHeader, 387072u);
    EXPECT_EQ(g.chromaHeader, 193536u);
    EXPECT_EQ(g.bytesPerLine, 4032u);
    EXPECT_EQ(g.lineStride, 4096u);
    EXPECT_EQ(g.n, 126u);
    EXPECT_EQ(g.t, 101u);
    EXPECT_EQ(g.q, 2u);
    EXPECT_EQ(g.v, 16u);
    EXPECT_EQ(g.w, 8u);
    EXPECT_EQ(g.planeSize[0], 2337280u);
    EXPECT_EQ(g.planeSize[1], 1996288u);
    EXPECT_EQ(g.dataSize[0], 12386304u);
    EXPECT_EQ(g.dataSize[1], 6193152u);
    EXPECT_EQ(CImageFlowFennel::ComputeClrBeTileMCacheSize(4032, 3024, 0, 1.0f), 688128u);
    EXPECT_EQ(CImageFlowFennel::ComputeClrBeTileMCacheSize(4096, 3000, 0, 1.0f), 688128u);
    // A short frame caps the lines at half its height; ten bits widen the line by a third.
    EXPECT_EQ(CImageFlowFennel::ComputeClrBeTileMCacheSize(4096, 20, 1, 1.0f), (24u + 24u) * 4096u);
    EXPECT_EQ(CImageFlowFennel::ComputeClrBeTileMCacheSize(3072, 3000, 19, 1.0f),
              (48u + 96u) * 4096u);
}

// The colour back end's tiles: two of two compressed planes, each laid out as its headers (one
// word for each block of 32 pixels by 4 lines) and behind them the picture's lines; a shortage
// fails the request and keeps what was had; the last channel that asked gives them back.
TEST_F(ImageFlow, ColourTilesAreTwoCompressedPlanesAndGoWithTheLastChannel) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    Up(flow, 2);
    host.allocator.FailRequests(1, 1);
    EXPECT_EQ(flow->RequestClrBeTileBuffers(2, 4032, 3024, 0, 0), -1);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TILE")), 1u);
    ASSERT_EQ(flow->RequestClrBeTileBuffers(2, 4032, 3024, 0, 0), 0);
    const CBufferPool* tiles = flow->BuffPoolGet(FENNELBUFFPOOL_CLRBE_TILE);
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->BufferInPoolGet(), 2u);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TILE")), 2u);
    // 4032 pixels are 126 blocks (504 header bytes, rows of 512) and lines of 4096 bytes; 3024
    // lines are 756 header rows; chroma of half the lines.
    const struct {
        uint64_t headerStride, headerSize, dataSize;
    } planes[2] = {{512, 387072, 4096u * 3024}, {512, 193536, 4096u * 3024 / 2}};
    for (size_t p = 0; p < 2; p++) {
        const sCompressBufferConfig c = CompressedLayoutGet(tiles, p, 0);
        EXPECT_EQ(c.tileMode, 1u) << p;
        EXPECT_EQ(c.dataOffset, 0u) << "the headers start the plane";
        EXPECT_EQ(c.pitch, planes[p].headerStride) << p;
        EXPECT_EQ(c.dataSize, planes[p].headerSize) << p;
        EXPECT_EQ(c.headerOffset, planes[p].headerSize) << "the lines follow the headers";
        EXPECT_EQ(c.headerSize, planes[p].dataSize) << p;
        EXPECT_EQ(c.headerMode2, 1u) << p;
        EXPECT_EQ(tiles->PlaneAlignment(p), 512u) << p;
    }
    const size_t blocks = host.allocator.outstanding();
    EXPECT_EQ(flow->RequestClrBeTileBuffers(2, 4032, 3024, 0, 0), 0);
    EXPECT_EQ(host.allocator.outstanding(), blocks) << "in place already";
    EXPECT_EQ(flow->ChannelStop(2), kFlowStopDone);
    EXPECT_EQ(host.allocator.CountTagged(Tag("TILE")), 0u);
    EXPECT_EQ(tiles->BufferInPoolGet(), 0u);
    flow->Unbind(2);
    EXPECT_EQ(flow->ChannelTearDown(2), 0);
    flow->DeInit(2);
    Destroy(flow);
}

TEST_F(ImageFlow, TearingDownAStoppedChannelLeavesAStreamingOneAlone) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    // The front cameras' channels, without capture filters here.
    Up(flow, 2);
    Up(flow, 3);
    EXPECT_EQ(flow->ChannelStop(3), kFlowStopDone);
    flow->Unbind(3);
    EXPECT_EQ(flow->ChannelTearDown(3), 0);
    EXPECT_EQ(flow->ChannelStop(3), kFlowStopNotStarted);
    EXPECT_EQ(flow->ActiveChannelCount(), 1u);
    EXPECT_TRUE(flow->Channel(2)->started);
    EXPECT_EQ(flow->LSCGet(2)->Output(0), flow->PipeGet(2, FILTER_LSC, 0)) << "still bound";
    EXPECT_NE(flow->PipeGet(2, FILTER_AE, 0), nullptr);
    flow->DeInit(3);
    Down(flow, 2);
    Destroy(flow);
}

// A general-processing session outlives the stream of its channel: the stream's stop leaves the
// frame history, the engine agent and the key-point filter (and the sink) running for the
// session, whose own stop ends them; a tear-down ends the session with the channel.
TEST_F(ImageFlow, AGeneralProcessingSessionKeepsItsFiltersThroughTheStreamsStop) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    const auto running = [flow](size_t ch) {
        return std::vector<bool>{flow->FrameHistoryGet()->IsChannelStarted(ch),
                                 flow->UserAgentGet()->IsChannelStarted(ch),
                                 flow->KeypointGet()->IsChannelStarted(ch)};
    };
    const std::vector<bool> all(3, true), none(3, false);
    for (const bool sessionFirst : {false, true}) {
        SCOPED_TRACE(sessionFirst ? "session before the stream" : "session during the stream");
        // A session opens on a channel that is set up; the stream may start after it.
        ASSERT_EQ(flow->Init(2), 0);
        ASSERT_EQ(flow->ChannelSetup(2, 3), 0);
        flow->Bind(2);
        if (sessionFirst)
            ASSERT_EQ(flow->GeneralProcessStart(2), 0);
        ASSERT_EQ(flow->ChannelStart(2, 1), 0);
        if (!sessionFirst)
            ASSERT_EQ(flow->GeneralProcessStart(2), 0);
        EXPECT_EQ(flow->ChannelStop(2), kFlowStopDone);
        EXPECT_FALSE(flow->Channel(2)->started);
        EXPECT_EQ(running(2), all);
        EXPECT_EQ(flow->GeneralProcessStop(2), 0);
        EXPECT_EQ(running(2), none);
        flow->Unbind(2);
        EXPECT_EQ(flow->ChannelTearDown(2), 0);
        flow->DeInit(2);
    }
    // A channel torn down during its session.
    Up(flow, 2);
    ASSERT_EQ(flow->GeneralProcessStart(2), 0);
    flow->Unbind(2);
    EXPECT_EQ(flow->ChannelTearDown(2), 0);
    EXPECT_FALSE(flow->Channel(2)->generalProcessActive);
    EXPECT_EQ(running(2), none);
    flow->DeInit(2);
    Destroy(flow);
}

// A channel's statistics run in the mode the resource manager gives its configuration: through
// memory the algorithm control runs the channel's set and feeds the exposure, and the statistics
// interface passes settings to it alone; else the statistics filter feeds the exposure and takes
// the settings, and the algorithm control runs no set. The other set is off either way.
TEST_F(ImageFlow, TheStatisticsModeChoosesWhoRunsTheChannelsStatistics) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    Up(flow, 2);
    CIspRTResourceManagerFennel resources("ResourceMgr", nullptr);
    CAlgoControlFennel* algo = flow->AlgoControlGet();
    ASSERT_NE(algo, nullptr);
    CAETovra* ae = flow->AEGet(2);
    const auto aeIn = [&] { return ae->Input(ae->InputIndex(2, 0, 0)); };
    // Forced through memory the channel moves to pipe 0; else it keeps its pipe 1.
    const struct {
        uint32_t override;
        bool throughMemory;
        uint32_t set;
    } cases[] = {{3, true, 0}, {0, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override);
        ASSERT_EQ(algo->StatEnable(2, 0, true), 0);
        ASSERT_EQ(algo->StatEnable(2, 1, true), 0);
        resources.PropertyWrite(2, CIspRTResourceManager::kPropertyStatsMode, c.override);
        EXPECT_EQ(flow->StatAlgoControlEnable(2, false), 0);
        EXPECT_EQ(resources.GetStatsIndex(2), c.set);
        const CAlgoControlFEStat* proxy = flow->StatInterfaceGet(2);
        EXPECT_EQ(algo->Descr(2)->statSet[c.set].statsOn, c.throughMemory ? 1 : 0);
        EXPECT_EQ(algo->Descr(2)->statSet[1 - c.set].statsOn, 0);
        EXPECT_EQ(proxy->Primary(), c.throughMemory ? algo : nullptr);
        EXPECT_EQ(proxy->FEStat(), c.throughMemory ? nullptr : flow->FEStatGet(2));
        EXPECT_EQ(proxy->StatsIndex(), c.set);
        EXPECT_EQ(aeIn(), c.throughMemory ? flow->PipeGet(2, FILTER_ALGOCONTROL,
                                                          algocontrol::CALGOCONTROL_OUTPUT_AE)
                                          : flow->PipeGet(2, FILTER_FESTAT, 0));
    }
    EXPECT_EQ(flow->StatAlgoControlEnable(6, false), -1);
    Down(flow, 2);
    Destroy(flow);
}

// Through memory the statistics buffers of channel 0 end in the dense-focus tiles. When shared
// memory is short of the whole layout they leave the tiles out and still hold every area that
// exposure and white balance read.
TEST_F(ImageFlow, StatisticsBuffersShortOfMemoryLeaveOutTheDenseFocusTiles) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    ASSERT_EQ(flow->Init(0), 0);
    ASSERT_EQ(flow->ChannelSetup(0, 3), 0);
    flow->Bind(0);
    CIspRTResourceManagerFennel resources("ResourceMgr", nullptr);
    resources.PropertyWrite(0, CIspRTResourceManager::kPropertyStatsMode, 3);
    ASSERT_EQ(flow->StatAlgoControlEnable(0, false), 0);
    sCFEStatConfig config{};
    ASSERT_EQ(flow->StatInterfaceGet(0)->ConfigGet(&config), 0);
    ASSERT_GT(config.leastSize, 0u);
    EXPECT_LE(config.leastSize + 0x100000u, config.bufferSize) << "without the dense tiles";
    // A zoom later lays its grid over the tiles, and the areas after them move on: the least
    // buffer still holds every area that exposure and white balance read.
    {
        const auto* set = flow->AlgoControlGet()->Descr(0)->statSet[0].pStatHeader;
        ASSERT_NE(set, nullptr);
        _FE_3A_Stats_Fennel zoomed;
        std::memcpy(&zoomed, set, sizeof zoomed);
        zoomed.tileColumns = kZoomStatTileColumns + 1;
        zoomed.tileRows = kZoomStatTileRows + 1;
        festat::StatHdrLayoutCompute(&zoomed);
        zoomed.denseAFColumns = zoomed.denseAFRows = 0;
        EXPECT_TRUE(StatAreasFit(zoomed, config.leastSize));
    }
    const sImageFlowChDescrFennel* f = flow->ChannelFennel(0);
    CBufferPool* pool = flow->PoolGet(0, FILTER_FESTAT, 0);

    host.allocator.FailRequests(1);  // the whole layout
    EXPECT_EQ(flow->StatsBufferMalloc(0), 0);
    EXPECT_EQ(pool->BufferInPoolGet(), 6u);
    EXPECT_EQ(pool->PlaneSize(0), config.leastSize);
    EXPECT_NE(f->statsOutputBuffer, nullptr);
    EXPECT_EQ(flow->StatsBufferMalloc(0), 0);
    EXPECT_EQ(pool->PlaneSize(0), config.bufferSize) << "memory again: the whole layout";
    EXPECT_EQ(host.allocator.CountTagged(Tag("STAT")), 1u) << "the smaller block went";

    flow->StatsBufferFree(0);
    host.allocator.FailTag(Tag("STAT"));
    EXPECT_EQ(flow->StatsBufferMalloc(0), -1);
    EXPECT_EQ(pool->BufferInPoolGet(), 0u);
    host.allocator.FailTag(std::nullopt);
    flow->Unbind(0);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    flow->DeInit(0);
    Destroy(flow);
}

// A streaming channel's frame history alternates the register bank it hands on; a channel in mode
// 0 keeps bank 0. The other channel's history is left alone.
TEST_F(ImageFlow, TheStreamingModeSetsTheFrameHistorysBankMode) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    Up(flow, 2);
    CFrameHistory* history = flow->FrameHistoryGet();
    ASSERT_NE(history, nullptr);
    for (const uint32_t mode : {1u, 2u, 0u}) {
        flow->StreamingModeSet(2, mode, false, false);
        EXPECT_EQ(history->RegisterBankOpModeGet(2), mode != 0 ? 1u : 0u) << "mode " << mode;
        EXPECT_EQ(history->RegisterBankOpModeGet(3), 0u);
    }
    Down(flow, 2);
    Destroy(flow);
}

// With both cameras' statistics in one stream, the partner channel's statistics filter takes
// the bank mode of the channel that streams; without, it keeps its own.
TEST_F(ImageFlow, DualStatisticsGiveThePartnersStatisticsTheSameBankMode) {
    CFSM machines("FSMMan", nullptr);  // The statistics filters' tasks run their machines.
    CImageFlowFennel* flow = Make();
    for (size_t ch : {0u, 1u}) {
        ASSERT_EQ(flow->Init(ch), 0);
        ASSERT_EQ(flow->ChannelSetup(ch, 3), 0);
        flow->Bind(ch);
    }
    CFEStatFennel* own = flow->FEStatGet(0);
    CFEStatFennel* partner = flow->FEStatGet(1);
    flow->StreamingModeSet(0, 1, false, false);
    EXPECT_EQ(own->RegisterBankOpModeGet(), 1u);
    EXPECT_EQ(partner->RegisterBankOpModeGet(), 0u) << "not shared";
    flow->StreamingModeSet(0, 2, true, false);
    EXPECT_EQ(partner->RegisterBankOpModeGet(), 1u);
    flow->StreamingModeSet(0, 0, true, false);
    EXPECT_EQ(own->RegisterBankOpModeGet(), 0u);
    EXPECT_EQ(partner->RegisterBankOpModeGet(), 0u);
    for (size_t ch : {1u, 0u}) {
        flow->Unbind(ch);
        EXPECT_EQ(flow->ChannelTearDown(ch), 0);
        flow->DeInit(ch);
    }
    Destroy(flow);
}

}  // namespace

namespace {

// A capture filter whose task serves only the framework's own commands: the flow's rows around it.
struct BoundOnlyCapture : CICBase {
    BoundOnlyCapture() : CICBase("FlowIC", nullptr, 40, 0, 6, 11) {}
    int Run() override { return Spawn(8192, 0, nullptr); }
    // Answers the hardware-information query with no sensor but a split phase-detection size.
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override {
        if (id != 26)
            return CICBase::CmdProcessor(id, bytes, capacity, params);
        uintptr_t target = 0;
        std::memcpy(&target, static_cast<uint8_t*>(params) + kICCmdFieldsOffset, sizeof target);
        sCICHwInfo hw{};
        hw.splitPDSize = splitPdSize;
        std::memcpy(reinterpret_cast<void*>(target), &hw, sizeof hw);
        return 0;
    }
    uint32_t splitPdSize = 0;
};

// A capture filter that answers the sensor-information query with a record of its own and
// counts the queries.
struct SensorInfoCapture : CICBase {
    SensorInfoCapture() : CICBase("FlowIC", nullptr, 40, 0, 6, 11) {}
    int Run() override { return Spawn(8192, 0, nullptr); }
    unsigned long CmdProcessor(unsigned long id, unsigned long, unsigned long,
                               void* params) override {
        if (id != 200)
            return 0;
        queries++;
        uintptr_t target = 0;
        std::memcpy(&target, static_cast<uint8_t*>(params) + kICCmdFieldsOffset, sizeof target);
        std::memcpy(reinterpret_cast<void*>(target), &record, sizeof record);
        return answer;
    }
    sCICSensorInfo record{};
    unsigned long answer = 0;
    int queries = 0;
};

struct FlowWithCapture : FlowWithoutFrontCapture {
    using FlowWithoutFrontCapture::FlowWithoutFrontCapture;
    void CaptureSet(size_t ch, CICBase* ic) { chDescr[ch].hIC = ic; }
    CFilter* DpcSwap(size_t ch, CFilter* dpc) { return std::exchange(chDescr[ch].hDpc, dpc); }
};

// A time-of-flight emitter that marks the projector's part of the compliance record.
class MarkingEmitter final : public CStrobeDriver {
public:
    MarkingEmitter() : CStrobeDriver("Emitter", nullptr, nullptr, nullptr, 0x33) {}
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    int PowerOff() override { return 0; }
    void SetStrobe(uint32_t) override {}
    void DurationGet(uint32_t*, uint32_t*) override {}
    int TofGetProjectorCompliance(sCIspTofProjectorCompliance* r) override {
        r->arming = 0x6B;
        return 0;
    }
};

// A capture filter whose hardware is the emitter alone.
struct EmitterCapture : BoundOnlyCapture {
    CStrobeDriver* StrobeDeviceGet() override { return &emitter; }
    MarkingEmitter emitter;
};

// Ends such a flow, then the test's capture filter.
void EndFlowAndCapture(FlowWithCapture* flow, CICBase* ic) {
    flow->Stop();
    flow->TearDown();
    flow->DeleteProcessBackEnd();
    delete flow;
    ic->Stop();
    delete ic;
}

// A flow whose channel has a sensor with focus and phase pixels.
struct FlowWithPhasePixels : FlowWithCapture {
    using FlowWithCapture::FlowWithCapture;
    void PhasePixelsSet(size_t ch) { chDescr[ch].afPresent = chDescr[ch].pdafPresent = 1; }
    void FocusSet(size_t ch) { chDescr[ch].afPresent = 1; }
};

// Only a channel whose sensor has focus and phase pixels gets an AFE processing filter; it takes
// the capture's frame records on "IC2AFEProc" while the channel streams and lets the capture go.
TEST_F(ImageFlow, AChannelWithPhasePixelsHasAnAFEFilterOnTheCapturesRecords) {
    CFSM machines("FSMMan", nullptr);
    CConfigDrv* config = CConfigDrv::Instance(nullptr);
    auto* flow = new FlowWithPhasePixels("Flow", nullptr, 30, 6);
    auto* ic = new SensorInfoCapture;
    ASSERT_EQ(ic->Run(), 0);
    flow->CaptureSet(2, ic);
    flow->CreateProcessBackEnd();
    flow->PhasePixelsSet(2);
    flow->Setup();
    flow->SetupAE();
    flow->SetupAWB();
    flow->Start();
    auto* afe = static_cast<CAFEProc*>(flow->FilterOf(2, FILTER_AFEPROC));
    ASSERT_NE(afe, nullptr);
    EXPECT_STREQ(afe->Name(), "FlowAFEProc02");
    EXPECT_EQ(flow->FilterOf(3, FILTER_AFEPROC), nullptr) << "no phase pixels";

    Up(flow, 2);
    Up(flow, 3);
    CPipe* records = flow->PipeGet(2, FILTER_IC, kICOutputAFEProc);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->Downstream(), afe);
    EXPECT_EQ(flow->PipeGet(3, FILTER_IC, kICOutputAFEProc), nullptr);
    EXPECT_EQ(afe->State(), CAFEProc::kStateReady);
    // Phase detection sits between the capture, the AFE processing, the depth engine and the
    // focus filter; its AFE window goes only where there is an AFE processing filter.
    CObject* pdaf = flow->FilterOf(2, FILTER_PDAF);
    ASSERT_NE(pdaf, nullptr);
    for (size_t c : {2u, 3u}) {
        SCOPED_TRACE(c);
        CPipe* toCaf = flow->PipeGet(c, FILTER_PDAF, CPDAF::kOutputCaf);
        ASSERT_NE(toCaf, nullptr);
        EXPECT_EQ(toCaf->Downstream(), flow->FilterOf(c, FILTER_AF));
        ASSERT_NE(flow->PipeGet(c, FILTER_PDEPROC, CPDEPROC_OUTPUT_PDAF), nullptr);
        EXPECT_EQ(flow->PipeGet(c, FILTER_PDEPROC, CPDEPROC_OUTPUT_PDAF)->Downstream(), pdaf);
        CBufferPool* results = flow->PoolGet(c, FILTER_PDAF, 0);
        ASSERT_NE(results, nullptr);
        EXPECT_STREQ(results->Name(), "PDAF00PDAFMetadata");
    }
    ASSERT_NE(flow->PipeGet(2, FILTER_IC, 7), nullptr);
    EXPECT_EQ(flow->PipeGet(2, FILTER_IC, 7)->Downstream(), pdaf) << "ICPDAFFPCAFE";
    ASSERT_NE(flow->PipeGet(2, FILTER_PDAF, CPDAF::kOutputAfeProc), nullptr);
    EXPECT_EQ(flow->PipeGet(2, FILTER_PDAF, CPDAF::kOutputAfeProc)->Downstream(), afe);
    EXPECT_EQ(flow->PipeGet(3, FILTER_PDAF, CPDAF::kOutputAfeProc), nullptr);
    ASSERT_NE(flow->PipeGet(2, FILTER_AFEPROC, 0), nullptr);
    EXPECT_EQ(flow->PipeGet(2, FILTER_AFEPROC, 0)->Downstream(), pdaf) << "AFEProc2PDAF";

    const size_t metaSize[] = {sizeof(sMetaData)}, align[] = {64};
    CBufferPoolStatic metas("AFEMeta", nullptr, 2, 1, metaSize, align, nullptr);
    CBuffer* meta = metas.Get(kfx::os::kWaitForever);
    ASSERT_NE(meta, nullptr);
    std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
    auto& m = *static_cast<sMetaData*>(meta->PlaneAddress(0));
    m.afe.processed = 1;
    const kfx::os::SemaphoreId ack = CSemaphorePool::instance->ObjectAcquire();
    ASSERT_NE(ack, 0);
    kfx::os::SemaphoreReset(ack);
    sFrameExtraInfo info{};
    info.doneSignal = static_cast<uint64_t>(ack);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
    message.body.list.count = 1;
    message.body.list.buffers[0] = meta;
    std::memcpy(message.body.list.extra, &info, sizeof info);
    ASSERT_EQ(records->Post(&message, kfx::os::kNoWait), 0);
    EXPECT_EQ(kfx::os::SemaphoreWait(ack, 3), 0) << "acknowledged within the capture's 3 ms";
    Wait(1);
    EXPECT_EQ(m.afe.processed, 0);
    EXPECT_EQ(m.afe.unitCode, afeproc::UnitCode(afe->AFEIndex()));
    meta->Release();
    Wait(1);
    EXPECT_EQ(metas.BufferInPoolGet(), 2u) << "the record went back";
    CSemaphorePool::instance->ObjectReturn(ack);

    Down(flow, 3);
    Down(flow, 2);
    EXPECT_EQ(afe->State(), CAFEProc::kStateStandby);
    for (size_t c = 0; c < 6; c++)
        flow->DeInit(c);
    EndFlowAndCapture(flow, ic);
    delete config;
}

// A capture filter whose configurations extract phase pixels: per channel, the current
// configuration and the phase-pixel bytes of configurations 0 and 1.
struct PhasePixelCapture : SensorInfoCapture {
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override {
        sICCmdArgs args{};
        std::memcpy(&args, params, sizeof args);
        auto* fields = static_cast<uint8_t*>(params) + kICCmdFieldsOffset;
        const size_t ch = args.channel < 6 ? args.channel : 0;
        if (id == 3) {
            sICCmdConfigurationCurrentGet r{};
            std::memcpy(&r, fields, sizeof r);
            *r.index = current[ch];
            return 0;
        }
        if (id == 2) {
            sICCmdConfigurationGet r{};
            std::memcpy(&r, fields, sizeof r);
            *r.config = {};
            r.config->phasePixelBytes = r.index < 2 ? phasePixelBytes[ch][r.index] : 0;
            return 0;
        }
        return SensorInfoCapture::CmdProcessor(id, bytes, capacity, params);
    }
    uint32_t current[6] = {};
    uint64_t phasePixelBytes[6][2] = {};
};

// The AFE processing's shared pool comes with the first channel set-up, in the AFE processing's
// and the video flow's tables; its five buffers come with the first channel to stream whose
// configuration extracts phase pixels, sized for the largest first configuration, and go with
// the last channel to stop; the pool goes with the last tear-down.
TEST_F(ImageFlow, TheAFEBuffersComeWithTheFirstPhaseDetectionChannelAndGoWithTheLast) {
    CFSM machines("FSMMan", nullptr);
    CConfigDrv* config = CConfigDrv::Instance(nullptr);
    auto* flow = new FlowWithPhasePixels("Flow", nullptr, 30, 6);
    auto* ic = new PhasePixelCapture;
    ASSERT_EQ(ic->Run(), 0);
    for (size_t c : {2u, 3u})
        flow->CaptureSet(c, ic);
    // Channel 3 streams first on a configuration without phase pixels; channel 2's current one
    // has them, channel 3's first configuration the most.
    ic->current[2] = 1;
    ic->phasePixelBytes[2][0] = 4096;
    ic->phasePixelBytes[2][1] = 2048;
    ic->current[3] = 1;
    ic->phasePixelBytes[3][0] = 196416;
    flow->CreateProcessBackEnd();
    flow->PhasePixelsSet(2);
    flow->Setup();
    flow->SetupAE();
    flow->SetupAWB();
    flow->Start();
    EXPECT_EQ(flow->AFECommonPoolGet(), nullptr);

    Up(flow, 3);
    CBufferPool* pool = flow->AFECommonPoolGet();
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pool->Name(), "AFECommonPool");
    EXPECT_EQ(flow->PoolGet(3, FILTER_VIDEOFLOW, 9), pool);
    EXPECT_EQ(flow->AFEBufferMemGet(), nullptr) << "no phase pixels in channel 3's configuration";
    EXPECT_EQ(pool->BufferInPoolGet(), 0u);

    Up(flow, 2);
    EXPECT_EQ(flow->AFECommonPoolGet(), pool) << "one pool for every channel";
    EXPECT_EQ(flow->PoolGet(2, FILTER_AFEPROC, 0), pool);
    EXPECT_EQ(flow->PoolGet(2, FILTER_VIDEOFLOW, 9), pool);
    const void* memory = flow->AFEBufferMemGet();
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(pool->BufferInPoolGet(), 5u);
    CBuffer* buffer = pool->Get(kfx::os::kNoWait);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->PlaneSize(0), 196416u) << "the largest first configuration";
    buffer->Release();

    EXPECT_EQ(flow->ChannelStop(2), kFlowStopDone);
    EXPECT_EQ(flow->AFEBufferMemGet(), memory) << "kept while channel 3 streams";
    ASSERT_EQ(flow->ChannelStart(2, 1), 0);
    EXPECT_EQ(flow->AFEBufferMemGet(), memory) << "a second start keeps the first memory";
    Down(flow, 2);
    EXPECT_EQ(flow->AFEBufferMemGet(), memory);
    EXPECT_EQ(flow->AFECommonPoolGet(), pool) << "channel 3 is still set up";
    Down(flow, 3);
    EXPECT_EQ(flow->AFEBufferMemGet(), nullptr);
    EXPECT_EQ(flow->AFECommonPoolGet(), nullptr);

    for (size_t c = 0; c < 6; c++)
        flow->DeInit(c);
    EndFlowAndCapture(flow, ic);
    delete config;
}

// A channel whose sensor has focus gets a blur metric between the video flow's blur pyramids and
// the focus filter, which runs on the host by default; a channel without focus has neither the
// filter nor its pipes. A pyramid that the video flow posts comes to the focus filter as a result.
TEST_F(ImageFlow, AChannelWithFocusMeasuresBlurBetweenTheVideoFlowAndTheFocusFilter) {
    CFSM machines("FSMMan", nullptr);
    CConfigDrv* config = CConfigDrv::Instance(nullptr);
    auto* flow = new FlowWithPhasePixels("Flow", nullptr, 30, 6);
    auto* ic = new SensorInfoCapture;
    ASSERT_EQ(ic->Run(), 0);
    flow->CaptureSet(2, ic);
    flow->CreateProcessBackEnd();
    flow->Setup();
    flow->SetupAE();
    flow->SetupAWB();
    flow->Start();
    for (size_t c : {2u, 3u}) {
        ASSERT_EQ(flow->Init(c), 0);
        if (c == 2)
            flow->FocusSet(c);
        ASSERT_EQ(flow->ChannelSetup(c, 3), 0);
        flow->Bind(c);
        ASSERT_EQ(flow->ChannelStart(c, 1), 0);
    }
    CBlurM* blur = flow->BlurMGet(2);
    ASSERT_NE(blur, nullptr);
    EXPECT_STREQ(blur->Name(), "FlowBlurM02");
    uint32_t mode = 0;
    ASSERT_EQ(blur->PropertyRead(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, &mode), 0);
    EXPECT_EQ(mode, uint32_t{CBlurM::kRpcAsynchronous});
    CPipe* pyramids = flow->PipeGet(2, FILTER_VIDEOFLOW, CVideoFlowFennel::kOutBlurPyramid);
    CPipe* results = flow->PipeGet(2, FILTER_BLURM, 0);
    ASSERT_NE(pyramids, nullptr);
    ASSERT_NE(results, nullptr);
    EXPECT_STREQ(pyramids->Name(), "FlowVFlowBlurMOut02");
    EXPECT_EQ(pyramids->Depth(), 1);
    EXPECT_STREQ(results->Name(), "FlowBlurM2CAF02");
    EXPECT_EQ(results->Depth(), 3);
    EXPECT_EQ(pyramids->Downstream(), blur);
    EXPECT_EQ(results->Downstream(), flow->FilterOf(2, FILTER_AF));
    EXPECT_EQ(flow->BlurMGet(3), nullptr) << "no focus";
    EXPECT_EQ(flow->PipeGet(3, FILTER_VIDEOFLOW, CVideoFlowFennel::kOutBlurPyramid), nullptr);
    EXPECT_EQ(flow->PipeGet(3, FILTER_BLURM, 0), nullptr);
    // The focus filter's results also go back to the channel's capture filter.
    CPipe* toCapture = flow->PipeGet(2, FILTER_AF, 0);
    ASSERT_NE(toCapture, nullptr);
    EXPECT_STREQ(toCapture->Name(), "FlowAF2IC02");
    EXPECT_EQ(toCapture->Downstream(), ic);

    // A 64 x 48 frame's three pyramid levels and its metadata, as the video flow's output 6
    // sends them.
    const size_t sizes[] = {32 * 24, 16 * 12, 8 * 6}, align[] = {64, 64, 64},
                 strides[] = {32, 16, 8};
    CBufferPoolStatic levels("BlurPyramid", nullptr, 1, 3, sizes, align, strides);
    const size_t metaSize[] = {sizeof(sMetaData)};
    CBufferPoolStatic metas("BlurMeta", nullptr, 1, 1, metaSize, align, nullptr);
    CBuffer* pyramid = levels.Get(kfx::os::kWaitForever);
    CBuffer* meta = metas.Get(kfx::os::kWaitForever);
    ASSERT_NE(pyramid, nullptr);
    ASSERT_NE(meta, nullptr);
    for (size_t k = 0; k < 3; k++)
        std::memset(pyramid->PlaneAddress(k), 0x40, sizes[k]);
    std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
    static_cast<sMetaData*>(meta->PlaneAddress(0))->channel = 2;
    const uint32_t info[2] = {7, 64u | 48u << 16};
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
    message.body.list.count = 2;
    message.body.list.buffers[0] = pyramid;
    message.body.list.buffers[1] = meta;
    std::memcpy(message.body.list.extra, info, sizeof info);
    ASSERT_EQ(pyramids->Post(&message, kfx::os::kNoWait), 0);
    pyramid->Release();
    meta->Release();
    for (int i = 0; i < 2000 && (results->Exchanged() == 0 || levels.BufferInPoolGet() == 0); i++)
        Wait(1);
    EXPECT_EQ(results->Posted(), 1u) << "one result";
    EXPECT_EQ(results->Exchanged(), 1u) << "taken by the focus filter";
    EXPECT_EQ(levels.BufferInPoolGet(), 1u) << "the pyramid went back";
    EXPECT_EQ(metas.BufferInPoolGet(), 1u) << "and the metadata";

    Down(flow, 3);
    Down(flow, 2);
    EXPECT_EQ(flow->BlurMGet(2), nullptr) << "the tear-down deletes it";
    for (size_t c = 0; c < 6; c++)
        flow->DeInit(c);
    EndFlowAndCapture(flow, ic);
    delete config;
}

// The flow keeps the five values of the sensor's record that its channel's filters are chosen
// by, as the capture filter last answered them; a channel without a capture filter has no sensor.
TEST_F(ImageFlow, SensorInformationComesFromTheChannelsCaptureFilter) {
    auto* flow = new FlowWithCapture("Flow", nullptr, 30, 6);
    auto* ic = new SensorInfoCapture;
    ASSERT_EQ(ic->Run(), 0);
    ASSERT_EQ(ic->Start(), 0);
    flow->CaptureSet(0, ic);
    ic->record.present = 1;
    ic->record.sensorId = 0x503;
    ic->record.moduleFlags[0] = 1;
    ic->record.moduleFlags[1] = 5;
    ic->record.sensorType = 3;
    ic->record.moduleFlag = 1;
    ASSERT_EQ(flow->GetSensorInfo(0), 0);
    const sImageFlowChDescr& d = *flow->Channel(0);
    EXPECT_EQ(d.sensorAvailable, 1);
    EXPECT_EQ(d.afPresent, 1);
    EXPECT_EQ(d.sensorInfoFlag, 5);
    EXPECT_EQ(d.sensorInfoKind, 3u);
    EXPECT_EQ(d.pdafPresent, 1);
    // The capture filter's result is the flow's; the values follow its latest answer.
    ic->record = {};
    ic->answer = 7;
    EXPECT_EQ(flow->GetSensorInfo(0), 7);
    EXPECT_EQ(d.sensorAvailable, 0);
    EXPECT_EQ(d.afPresent, 0);
    EXPECT_EQ(ic->queries, 2);
    // The rear wrapper's camera of channel 1 has found no sensor; channel 2 has no capture filter.
    EXPECT_EQ(flow->GetSensorInfo(1), 0);
    EXPECT_EQ(flow->Channel(1)->sensorAvailable, 0);
    EXPECT_EQ(flow->GetSensorInfo(2), -1);
    EXPECT_EQ(flow->Channel(2)->sensorAvailable, 0);
    EXPECT_EQ(flow->GetSensorInfo(6), -1);
    flow->CaptureSet(0, nullptr);
    delete flow;
    ic->Stop();
    delete ic;
}

// A capture filter that answers the hardware-information query with or without a sensor.
struct HwInfoCapture : CICBase {
    HwInfoCapture() : CICBase("FlowIC", nullptr, 40, 0, 6, 11) {}
    int Run() override { return Spawn(8192, 0, nullptr); }
    unsigned long CmdProcessor(unsigned long id, unsigned long, unsigned long,
                               void* params) override {
        if (id != 26)
            return 0;
        uintptr_t target = 0;
        std::memcpy(&target, static_cast<uint8_t*>(params) + kICCmdFieldsOffset, sizeof target);
        sCICHwInfo hw{};
        hw.sensorPresent = present;
        std::memcpy(reinterpret_cast<void*>(target), &hw, sizeof hw);
        return answer;
    }
    uint8_t present = 1;
    unsigned long answer = 0;
};

// The exposure results of the front colour camera's sensor have room for their illumination
// lists; every other channel, and that one without a sensor, gets the smaller record.
TEST_F(ImageFlow, TheFrontColourChannelsExposureResultsHoldTheWholeRecord) {
    CFSM machines("FSMMan", nullptr);
    FlowWithCapture* flow = RunningFlow<FlowWithCapture>();
    auto* ic = new HwInfoCapture;
    ASSERT_EQ(ic->Run(), 0);
    ASSERT_EQ(ic->Start(), 0);
    struct Case {
        size_t ch;
        uint8_t present;
        unsigned long answer;
        size_t bytes;
    };
    for (const Case& c :
         {Case{2, 1, 0, 8944}, Case{2, 0, 0, 8008}, Case{2, 1, 5, 8008}, Case{0, 1, 0, 8008}}) {
        ASSERT_EQ(flow->Init(c.ch), 0);
        CICBase* own = flow->ICGet(c.ch);
        flow->CaptureSet(c.ch, ic);
        ic->present = c.present;
        ic->answer = c.answer;
        ASSERT_EQ(flow->ChannelSetup(c.ch, 3), 0);
        const CBufferPool* results = flow->PoolGet(c.ch, FILTER_AE, 0);
        ASSERT_NE(results, nullptr) << c.ch;
        EXPECT_EQ(results->PlaneSize(0), c.bytes)
            << c.ch << " " << int(c.present) << " " << c.answer;
        EXPECT_EQ(flow->ChannelTearDown(c.ch), 0);
        flow->CaptureSet(c.ch, own);
        flow->DeInit(c.ch);
    }
    EndFlowAndCapture(flow, ic);
}

// A capture filter that refuses the streaming mode, or fails its stop, while asked to, and counts
// the streams it starts.
struct ModeRefusingCapture : BoundOnlyCapture {
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override {
        constexpr unsigned long kStreamingStart = 8, kCaptureStop = 9, kHwInfoGet = 26,
                                kStreamingModeSet = 16;
        if (id == kStreamingModeSet)
            return refuseMode ? 1 : 0;
        if (id == kCaptureStop)
            return failStop ? 1 : 0;
        if (id == kStreamingStart)
            streamStarts++;
        if (id == kHwInfoGet || static_cast<long>(id) < 0)
            return BoundOnlyCapture::CmdProcessor(id, bytes, capacity, params);
        return 0;
    }
    bool refuseMode = false;
    bool failStop = false;
    int streamStarts = 0;
};

// Channel 0 of a running flow, set up and bound, on a capture filter that the test scripts.
class ImageFlowOnScriptedCapture : public ImageFlow {
protected:
    void SetUp() override {
        ImageFlow::SetUp();
        machines = std::make_unique<CFSM>("FSMMan", nullptr);
        resources = std::make_unique<CIspRTResourceManagerFennel>("ResourceMgr", nullptr);
        flow = RunningFlow<FlowWithCapture>();
        ic = new ModeRefusingCapture;
        ASSERT_EQ(ic->Run(), 0);
        ASSERT_EQ(ic->Start(), 0);
        ASSERT_EQ(flow->Init(0), 0);
        own = flow->ICGet(0);
        flow->CaptureSet(0, ic);
        ASSERT_EQ(flow->ChannelSetup(0, 3), 0);
        flow->Bind(0);
    }
    void TearDown() override {
        if (flow->Channel(0)->setUp) {
            flow->Unbind(0);
            EXPECT_EQ(flow->ChannelTearDown(0), 0);
        }
        flow->CaptureSet(0, own);
        flow->DeInit(0);
        EndFlowAndCapture(flow, ic);
        resources.reset();
        machines.reset();
        ImageFlow::TearDown();
    }

    std::unique_ptr<CFSM> machines;
    std::unique_ptr<CIspRTResourceManagerFennel> resources;
    FlowWithCapture* flow = nullptr;
    ModeRefusingCapture* ic = nullptr;
    CICBase* own = nullptr;
};

// A start whose capture refuses the streaming mode streams nothing and leaves the channel as it
// found it: not started, no buffers taken, and free to start again.
TEST_F(ImageFlowOnScriptedCapture, AStartThatTheCaptureRefusesLeavesTheChannelStopped) {
    // A stream first, so that what the first start makes once is there before the levels.
    ASSERT_EQ(flow->ChannelStart(0, 1), 0);
    ASSERT_EQ(flow->ChannelStop(0), kFlowStopDone);
    const size_t blocks = host.allocator.outstanding();
    const auto level = Levels();

    ic->refuseMode = true;
    EXPECT_NE(flow->ChannelStart(0, 1), 0);
    EXPECT_EQ(flow->Channel(0)->started, 0);
    EXPECT_EQ(flow->ActiveChannelCount(), 0u);
    EXPECT_EQ(ic->streamStarts, 1) << "no stream after the refusal";
    EXPECT_EQ(flow->ChannelFennel(0)->hithOutputBuffer, nullptr);
    EXPECT_EQ(host.allocator.outstanding(), blocks);
    EXPECT_EQ(Levels(), level);
    EXPECT_EQ(flow->ChannelStop(0), kFlowStopNotStarted);

    ic->refuseMode = false;
    EXPECT_EQ(flow->ChannelStart(0, 1), 0);
    EXPECT_EQ(flow->Channel(0)->started, 1);
    EXPECT_EQ(ic->streamStarts, 2);
    EXPECT_EQ(flow->ChannelStop(0), kFlowStopDone);
}

// A stop whose capture did not stop in time says so and keeps the buffers that the capture may
// still write and the flows still read: statistics, raw frames and the temporal filter's
// references, whoever asks for them; the channel's tear-down gives them back.
TEST_F(ImageFlowOnScriptedCapture, AStopThatRanOutOfTimeKeepsTheChannelsBuffersUntilTheTearDown) {
    const size_t blocks = host.allocator.outstanding();
    ASSERT_EQ(flow->ChannelStart(0, 1), 0);
    ASSERT_NE(flow->ChannelFennel(0)->statsOutputBuffer, nullptr);
    ASSERT_EQ(flow->ImageCaptureLocalRawOutEnable(0, 2880, 1920, 1080, 4, false, false, false), 0);
    ASSERT_EQ(flow->CTFBufferMalloc(0, 2880 * 1080, 2880, false), 0);
    const auto references = [&] { return flow->PoolGet(0, FILTER_VIDEOFLOW, 11); };
    ASSERT_NE(references(), nullptr);

    ic->failStop = true;
    EXPECT_EQ(flow->ChannelStop(0), kFlowStopTimedOut);
    EXPECT_EQ(flow->Channel(0)->started, 0);
    // The command controller gives back the raw frames and the references after the stop.
    flow->ImageCaptureLocalRawOutDisable(0);
    flow->CTFBufferFree(0);
    EXPECT_NE(flow->ChannelFennel(0)->statsOutputBuffer, nullptr);
    EXPECT_EQ(host.allocator.CountTagged(Tag("STAT")), 1u);
    EXPECT_EQ(host.allocator.CountTagged(Tag("SRAW")), 4u);
    EXPECT_NE(references(), nullptr);
    EXPECT_EQ(flow->CTFBufferMalloc(0, 2880 * 1080, 2880, false), -1) << "not replaced";

    flow->Unbind(0);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    EXPECT_EQ(flow->ChannelFennel(0)->statsOutputBuffer, nullptr);
    EXPECT_EQ(host.allocator.CountTagged(Tag("STAT")), 0u);
    EXPECT_EQ(host.allocator.CountTagged(Tag("SRAW")), 0u);
    EXPECT_LE(host.allocator.outstanding(), blocks);
}

// A channel's stop stops its control loop and tone filters first, and the vision resizer after
// them.
TEST_F(ImageFlow, AStopEndsTheControlLoopBeforeTheVisionResizer) {
    CFSM machines("FSMMan", nullptr);
    // Stands for the defect-pixel filter, the last of the tone filters to stop: it marks the log.
    struct StopProbe : CFilter {
        StopProbe() : CFilter("Probe", nullptr, 40, 0, 0, 0) {}
        int Stop() override {
            CLogger::Print("[Probe]stopped\n");
            return 0;
        }
    };
    FlowWithCapture* flow = RunningFlow<FlowWithCapture>();
    Up(flow, 2);
    StopProbe probe;
    CFilter* dpc = flow->DpcSwap(2, &probe);
    ::testing::internal::CaptureStdout();
    const int stopped = flow->ChannelStop(2);
    const std::string log = ::testing::internal::GetCapturedStdout();
    flow->DpcSwap(2, dpc);
    if (dpc)
        dpc->Stop();
    EXPECT_EQ(stopped, kFlowStopDone);
    const size_t tone = log.find("[Probe]stopped"), vision = log.find("[Flow]Stop hVisionRes");
    ASSERT_NE(tone, std::string::npos) << log;
    ASSERT_NE(vision, std::string::npos) << log;
    EXPECT_LT(tone, vision) << log;
    flow->Unbind(2);
    EXPECT_EQ(flow->ChannelTearDown(2), 0);
    flow->DeInit(2);
    Destroy(flow);
}

// An infrared sensor's channel gets the vision resizer's second half, for its companion input;
// a colour sensor's does not.
TEST_F(ImageFlow, AnInfraredSensorsVisionResizerReadsTheCompanionInputToo) {
    const auto secondHalves = [](const CObject* resizer) {
        int found = 0;
        for (int i = 0; i < resizer->ChildTot(); i++)
            found += std::strncmp(resizer->Child(i)->Name(), "VisionStatsDrv1", 15) == 0;
        return found;
    };
    for (const uint32_t type : {kSensorTypeColor, kSensorTypeInfrared}) {
        auto* flow = new FlowWithCapture("Flow", nullptr, 30, 6);
        flow->Setup();
        flow->SetupAE();
        flow->SetupAWB();
        auto* ic = new SensorInfoCapture;
        ASSERT_EQ(ic->Run(), 0);
        ASSERT_EQ(ic->Start(), 0);
        flow->CaptureSet(0, ic);
        ic->record.present = 1;
        ic->record.sensorType = type;
        ASSERT_EQ(flow->GetSensorInfo(0), 0);
        ASSERT_EQ(flow->Init(0), 0);
        EXPECT_EQ(secondHalves(flow->VisionResizeGet(0)), type == kSensorTypeInfrared ? 1 : 0)
            << "sensor type " << type;
        flow->DeInit(0);
        flow->CaptureSet(0, nullptr);
        ic->Stop();
        delete ic;
        flow->TearDown();
        delete flow;
    }
}

TEST_F(ImageFlow, TheCaptureFiltersRowsAreMadeBoundAndDeleted) {
    CFSM machines("FSMMan", nullptr);
    auto* flow = new FlowWithCapture("Flow", nullptr, 30, 6);
    flow->Setup();
    flow->SetupAE();
    flow->SetupAWB();
    auto* ic = new BoundOnlyCapture;
    ASSERT_EQ(ic->Run(), 0);
    ASSERT_EQ(ic->Start(), 0);
    flow->CaptureSet(0, ic);
    ASSERT_EQ(flow->Init(0), 0);
    ASSERT_EQ(flow->ChannelSetup(0, 4), 0);
    EXPECT_STREQ(flow->PipeGet(0, FILTER_IC, 0)->Name(), "FlowICOut00");
    EXPECT_EQ(flow->PipeGet(0, FILTER_IC, 0)->Depth(), 4);
    EXPECT_EQ(flow->PipeGet(0, FILTER_IC, 9)->Depth(), 3);
    EXPECT_EQ(flow->PipeGet(0, FILTER_IC, 12), nullptr) << "no AFE processing filter";
    EXPECT_STREQ(flow->PoolGet(0, FILTER_IC, 1)->Name(), "FlowICLocalRaw");
    EXPECT_EQ(flow->PoolGet(0, FILTER_IC, 1)->BufferInPoolGet(), 0u) << "filled on demand";
    EXPECT_EQ(flow->PoolGet(0, FILTER_IC, 4)->BufferInPoolGet(), 30u);
    EXPECT_EQ(flow->PoolGet(1, FILTER_IC, 4), nullptr) << "channel 1 is not set up";

    // A host-fed pool fills the capture entries of its id and is left to its owner.
    const size_t none[1] = {0};
    auto* hostPool = new CBufferPoolDiscrete("HostFed", nullptr, 4, 1, none, none, none);
    EXPECT_EQ(flow->BindDynamicBufferPool(0, 8, hostPool), 0);
    EXPECT_EQ(flow->BindDynamicBufferPool(0, 3, hostPool), 0);
    EXPECT_EQ(flow->BindDynamicBufferPool(0, 18, hostPool), 0) << "an id with no entry here";
    EXPECT_EQ(flow->PoolGet(0, FILTER_IC, 10), hostPool);
    EXPECT_EQ(flow->PoolGet(0, FILTER_IC, 0), hostPool);

    flow->Bind(0);
    EXPECT_EQ(ic->Pool(ic->PoolIndex(0, 0, 10)), hostPool);
    EXPECT_EQ(ic->Output(ic->OutputIndex(0, 0, 0)), flow->PipeGet(0, FILTER_IC, 0));
    EXPECT_EQ(ic->Input(ic->InputIndex(0, 0, 0)), flow->PipeGet(0, FILTER_AE, 0));
    EXPECT_EQ(ic->Input(ic->InputIndex(0, 0, 4)), flow->PipeGet(0, FILTER_LSC, 0));
    EXPECT_EQ(flow->LSCGet(0)->Input(0), flow->PipeGet(0, FILTER_IC, 4));
    CPipe notify("Notify", nullptr, 2), host("HostIn", nullptr, 2);
    EXPECT_EQ(flow->BindNotificationChannel(0, &notify), 0);
    EXPECT_EQ(flow->BindInput(0, 0, &host), 0);
    EXPECT_EQ(ic->Output(ic->OutputIndex(0, 0, 3)), &notify);
    EXPECT_EQ(ic->Input(ic->InputIndex(0, 0, 3)), &host);
    EXPECT_EQ(flow->BindNotificationChannel(0, nullptr), 0);
    EXPECT_EQ(flow->BindInput(0, 0, nullptr), 0);
    flow->Unbind(0);
    EXPECT_EQ(ic->Output(ic->OutputIndex(0, 0, 0)), nullptr);
    EXPECT_EQ(ic->Input(ic->InputIndex(0, 0, 2)), nullptr);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    EXPECT_EQ(flow->PipeGet(0, FILTER_IC, 0), nullptr);
    delete hostPool;  // still whole: the tear-down left it alone
    flow->CaptureSet(0, nullptr);
    ic->Stop();
    delete ic;
    flow->TearDown();
    flow->DeInit(0);
    flow->DeleteProcessBackEnd();
    delete flow;
}

}  // namespace

namespace {

TEST_F(ImageFlow, RawAndThumbnailBuffersFillTheChannelsPoolsOrTheCommonOnes) {
    CFSM machines("FSMMan", nullptr);
    auto* flow = new FlowWithCapture("Flow", nullptr, 30, 6);
    flow->Setup();
    auto* ic = new BoundOnlyCapture;
    ASSERT_EQ(ic->Run(), 0);
    ASSERT_EQ(ic->Start(), 0);
    flow->CaptureSet(0, ic);
    flow->CaptureSet(1, ic);
    flow->CaptureSet(2, ic);
    // A sensor with split phase detection gets the capture's eight buffers for it; one without
    // gets no pool.
    for (const auto& [ch, splitPd] :
         {std::pair<size_t, uint32_t>{0, 100500}, {1, 100500}, {2, 0}}) {
        SCOPED_TRACE(ch);
        ic->splitPdSize = splitPd;
        ASSERT_EQ(flow->Init(ch), 0);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(flow->ChannelSetup(ch, 3), 0);
        const std::string log = ::testing::internal::GetCapturedStdout();
        const CBufferPool* split = flow->PoolGet(ch, FILTER_IC, 2);
        const std::string line = "ch" + std::to_string(ch) + " splitPD max size 100500\n";
        EXPECT_EQ(log.find(line) != std::string::npos, splitPd != 0) << log;
        ASSERT_EQ(split != nullptr, splitPd != 0);
        if (split)
            EXPECT_EQ(split->BufferCount(), 8u);
    }
    EXPECT_EQ(flow->AllocateBufForSplitPD(2, 100500, 1000, 3), -1) << "no pool for it";
    EXPECT_EQ(flow->ChannelTearDown(2), 0);
    flow->DeInit(2);
    flow->CaptureSet(2, nullptr);
    const size_t level = host.allocator.outstanding();

    // The channel's own pool, uncompressed: stride x height, tagged as its own.
    ASSERT_EQ(flow->ImageCaptureLocalRawOutEnable(0, 2880, 1920, 1080, 6, false, false, false), 0);
    const CBufferPool* local = flow->PoolGet(0, FILTER_IC, 1);
    EXPECT_EQ(local->BufferInPoolGet(), 6u);
    EXPECT_EQ(local->PlaneSize(0), 2880u * 1080u);
    EXPECT_EQ(local->PlaneStride(0), 2880u);
    EXPECT_EQ(ic->Pool(ic->PoolIndex(0, 0, 1)), local);
    EXPECT_EQ(host.allocator.CountTagged(Tag("SRAW")), 6u);
    for (const auto& [address, block] : host.allocator.blocks())
        if (block.tag == Tag("SRAW"))
            EXPECT_EQ(block.cacheMode, 1u);
    // Compressed stills: a header of 16 words a line, rounded to 128 bytes, before the data.
    ASSERT_EQ(flow->ImageCaptureLocalRawOutEnable(0, 2880, 1920, 1080, 2, true, true, false), 0);
    const CBufferPool* still = flow->PoolGet(0, FILTER_IC, 3);
    EXPECT_EQ(still->PlaneSize(0), 2880u * 1080u + 128u * 1080u);
    EXPECT_EQ(still->PlaneStride(0), 128u);
    ASSERT_NE(still->Compression(), nullptr);
    EXPECT_EQ(ic->Pool(ic->PoolIndex(0, 0, 3)), still);

    // Channel 1 shares: the common pool, slot 11 for the slave share.
    flow->LocalRawPoolSelect(1, 2);
    ASSERT_EQ(flow->ImageCaptureLocalRawOutEnable(1, 2880, 1920, 1080, 4, false, false, true), 0);
    EXPECT_EQ(flow->CommonRawPool(RAW_POOL_COMMON_SLAVE_SHARE)->BufferInPoolGet(), 4u);
    EXPECT_EQ(ic->Pool(ic->PoolIndex(1, 0, 11)), flow->CommonRawPool(RAW_POOL_COMMON_SLAVE_SHARE));
    EXPECT_EQ(host.allocator.CountTagged(Tag("LRAW")), 4u);

    // Split phase detection: packets of 1000 bytes in 16-byte aligned lines, as many lines as
    // the total needs, in the capture's slot 2 - unless the host's pool has buffers.
    ASSERT_EQ(flow->AllocateBufForSplitPD(1, 100500, 1000, 3), 0);
    const CBufferPool* split = flow->PoolGet(1, FILTER_IC, 2);
    EXPECT_EQ(split->BufferInPoolGet(), 3u);
    EXPECT_EQ(split->PlaneStride(0), 1008u);
    EXPECT_EQ(split->PlaneSize(0), 1008u * 101u);
    EXPECT_EQ(ic->Pool(ic->PoolIndex(1, 0, 2)), split);
    const size_t one[1] = {4096}, align[1] = {64};
    auto* hostSplit = new CBufferPoolDiscrete("HostSplitPD", nullptr, 2, 1, one, align, nullptr);
    hostSplit->Configure(1, one, align, nullptr);
    std::vector<uint8_t> hostMemory(2 * 4096 + 64);
    hostSplit->Add(hostMemory.data(), 0);
    ASSERT_EQ(flow->BindDynamicBufferPool(0, 26, hostSplit), 0);
    const size_t before = host.allocator.outstanding();
    ASSERT_EQ(flow->AllocateBufForSplitPD(0, 100500, 1000, 3), 0);
    EXPECT_EQ(host.allocator.outstanding(), before) << "the host's buffers serve";
    EXPECT_EQ(flow->PoolGet(0, FILTER_IC, 2)->BufferInPoolGet(), 0u);
    EXPECT_EQ(flow->AllocateBufForSplitPD(0, 100, 0, 3), -1) << "no packet size";

    // Thumbnails: channel 0's own pool, channel 1's the common one, with the common hue maps.
    flow->ThumbnailBufCountSet(0, 4);
    flow->EnableCommonHRBuffer(1, true);
    ASSERT_EQ(flow->AllocateBufForSifr(0, 640, 480), 0);
    EXPECT_EQ(flow->PoolGet(0, FILTER_IC, 8)->BufferInPoolGet(), 4u);
    EXPECT_EQ(flow->PoolGet(0, FILTER_IC, 8)->PlaneSize(0), 2u * 480u * 1280u);
    EXPECT_EQ(ic->Pool(ic->PoolIndex(0, 0, 8)), flow->PoolGet(0, FILTER_IC, 8));
    ASSERT_EQ(flow->AllocateBufForSifr(1, 640, 480), 0);
    EXPECT_EQ(flow->BuffPoolGet(BUFFPOOL_THUMBNAIL)->BufferInPoolGet(), 4u);
    EXPECT_EQ(flow->BuffPoolGet(BUFFPOOL_HUEMAP)->BufferInPoolGet(), 8u) << "at least eight";
    EXPECT_EQ(flow->BuffPoolGet(BUFFPOOL_HUEMAP)->PlaneSize(0), 7680u * 120u);
    EXPECT_EQ(ic->Pool(ic->PoolIndex(1, 0, 8)), flow->BuffPoolGet(BUFFPOOL_THUMBNAIL));
    EXPECT_EQ(host.allocator.CountTagged(Tag("HRTN")), 2u);

    for (size_t ch : {0, 1})
        EXPECT_EQ(flow->ChannelTearDown(ch), 0);
    EXPECT_EQ(host.allocator.outstanding(), level) << "the buffers went with the channels";
    EXPECT_EQ(flow->BuffPoolGet(BUFFPOOL_HUEMAP)->BufferInPoolGet(), 0u);
    EXPECT_EQ(flow->ChannelFennel(1)->localRawPoolMask, 0u);
    flow->CaptureSet(0, nullptr);
    flow->CaptureSet(1, nullptr);
    ic->Stop();
    delete ic;
    for (size_t ch : {0, 1})
        flow->DeInit(ch);
    flow->TearDown();
    delete flow;
    delete hostSplit;
}

}  // namespace

// The detector behind the algorithm control is counted once per channel across the flows and
// yields to the scene analysis's own detector; the face networks' bit enables the face network's
// models.
TEST_F(ImageFlow, FaceDetectionIsCountedPerChannelAndYieldsToTheNeuralDetector) {
    CFSM machines("FSMMan", nullptr);
    CImageFlowFennel* flow = Make();
    const uint32_t before = CImageFlow::fdActiveCnt;
    const auto active = [&] { return CImageFlow::fdActiveCnt - before; };
    const struct {
        char op;  // 'E'nable, 'D'isable, 'Q' the neural detector's configuration
        size_t ch;
        uint32_t arg;
        uint32_t active;  // channels counted afterwards
        bool enabled;     // the channel's detector afterwards
    } steps[] = {
        {'E', 0, 1, 1, true},
        {'E', 0, 1, 1, true},
        {'E', 1, 1, 2, true},
        {'D', 0, 1, 1, false},
        {'D', 0, 1, 1, false},
        // Not allowed while the neural detector has the channel.
        {'Q', 0, 1, 1, false},
        {'E', 0, 1, 1, false},
        {'Q', 0, 0, 1, false},
        {'E', 0, 3, 2, true},
        {'D', 0, 2, 2, true},
        {'D', 0, 1, 1, false},
        {'D', 1, 3, 0, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << s.ch << " " << s.arg);
        const int status = s.op == 'E'   ? flow->FDEnable(s.ch, s.arg)
                           : s.op == 'D' ? flow->FDDisable(s.ch, s.arg)
                                         : flow->ConfigQnfd(s.arg, s.ch);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(active(), s.active);
        EXPECT_EQ(flow->Channel(s.ch)->fdEnabled != 0, s.enabled);
    }
    EXPECT_EQ(flow->FDEnable(6, 1), -1) << "no such channel";
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        EXPECT_EQ(flow->FDEnable(3, 2), 0);
        EXPECT_NE(logged.Text().find("FD: enabled models"), std::string::npos) << logged.Text();
        EXPECT_EQ(active(), 0u) << "the networks are not the algorithm control's detector";
    }
    EXPECT_EQ(flow->FDBufferOutputSize(), 12672u);
    Destroy(flow);
}

// Once the time-of-flight channel's hardware is up, its depth histogram reads the channel's
// emitter for the host's compliance query.
TEST_F(ImageFlow, TheDepthHistogramReadsTheTimeOfFlightChannelsEmitter) {
    CFSM machines("FSMMan", nullptr);
    CConfigDrv* config = CConfigDrv::Instance(nullptr);
    auto* flow = RunningFlow<FlowWithCapture>();
    auto* ic = new EmitterCapture;
    ASSERT_EQ(ic->Run(), 0);
    flow->CaptureSet(5, ic);
    ASSERT_EQ(flow->Init(5), 0);
    ASSERT_EQ(flow->ChannelSetup(5, 3), 0);
    auto* histogram = static_cast<CDepthHistProc*>(flow->DepthHistProcGet(5));
    ASSERT_NE(histogram, nullptr);
    sCIspTofProjectorCompliance record{};
    ASSERT_EQ(histogram->TofProjectorComplianceGet(5, &record), 0);
    EXPECT_EQ(record.arming, 0u) << "no emitter before the hardware is up";
    ASSERT_EQ(flow->SetupHardware(5), 0);
    ASSERT_EQ(flow->WaitHardware(5), 0);
    ASSERT_EQ(histogram->TofProjectorComplianceGet(5, &record), 0);
    EXPECT_EQ(record.arming, 0x6Bu);
    EXPECT_EQ(record.sensorParam2Bytes, 4u) << "a capture without a sensor gives none";
    EXPECT_EQ(flow->ChannelTearDown(5), 0);
    flow->DeInit(5);
    flow->CaptureSet(5, nullptr);
    EndFlowAndCapture(flow, ic);
    delete config;
}
