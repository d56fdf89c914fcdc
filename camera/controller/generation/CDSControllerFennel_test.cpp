#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/algorithms/exposure/filter/CAETovraIR.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "camera/focus/pdaf/filter/CPDAF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "camera/IspEngine/Fennel/CIspEngineSanityCheckFennel.h"
#include "camera/abi/bracketing_commands.h"
#include "camera/abi/channel_info.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/lens_shading.h"
#include "camera/abi/unified_bracketing.h"
#include "camera/algocontrol/CAlgoControlFEStat.h"
#include "camera/algocontrol/CAlgoControlProc.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/algorithms/exposure/filter/CAETovra.h"
#include "camera/algorithms/shading/CAdaptiveLS2.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CAEHdrExposureRatio.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/algorithms/tone/ltm/CLTMComputeLTM52.h"
#include "camera/algorithms/whitebalance/filter/CAWBBase.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/backend/VisionResize/CVisionResize.h"
#include "camera/backend/VisionResize/VisionNoise.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CAutoFocusDevice/idle_stabiliser_test.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/common/util/chip_id.h"
#include "camera/common/util/pixel_format.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/defaults_3a.h"
#include "camera/controller/face_detection_commands.h"
#include "camera/controller/generation/generation_geometry.h"
#include "camera/controller/global_commands.h"
#include "camera/controller/output_commands.h"
#include "camera/controller/property_commands.h"
#include "camera/controller/typed_handler.h"
#include "camera/controller/white_balance_commands.h"
#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/flow/graph/FlowSharedMemory.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/statistics/CDPCTovra.h"
#include "camera/statistics/CFEStatFennel.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/memory/CMMU.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/camera/CameraBench.h"
#include "tests/lumen/sensors/nvm_bits.h"

namespace {

// On board 172's models, whose system configurator the bench makes; the host's shared memory is
// the bench's.
class Generation : public camera_bench::CameraBench {
protected:
    void SetUp() override {
        CameraBench::SetUp();
        // The framework's state machines, on which the statistics filters' tasks run: a channel's
        // set-up asks its statistics filter for the buffers' layout.
        machines = new CFSM("FSMMan", nullptr);
        // These tests run without the ISP: a resource manager of no hardware keeps the
        // controller from making the one that programs the statistics engines.
        resources = new CIspRTResourceManager("ResourceMgr", nullptr);
    }
    void TearDown() override {
        delete resources;
        delete machines;
        CameraBench::TearDown();
    }
    CIspRTResourceManager* resources = nullptr;
    CFSM* machines = nullptr;
};

// With the host's buffer exchange behind the channels.
class GenerationWithPools : public Generation {
protected:
    void SetUp() override {
        Generation::SetUp();
        BeforeController();
        manager = new CBufferPoolDynamicManagerSynch("PoolMan", nullptr, 44, nullptr, 0, nullptr, 0,
                                                     6 * kPoolIdsPerChannel, false);
        ASSERT_TRUE(manager->Start());
        msc = new CDSControllerFennel("MSC", nullptr, 30, 6, manager);
        ASSERT_EQ(msc->Setup(1), 0);
    }
    void TearDown() override {
        msc->TearDown(1);
        delete msc;
        delete manager;
        AfterController();
        Generation::TearDown();
    }
    // What a fixture puts around the controller's life.
    virtual void BeforeController() {}
    virtual void AfterController() {}
    CBufferPoolDynamicManagerSynch* manager = nullptr;
    CDSControllerFennel* msc = nullptr;
};

TEST_F(Generation, StartSetsTheFlowUpAndTheLastStopTearsItDown) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_NE(msc->ImageFlow(), nullptr);
    EXPECT_NE(msc->ImageFlow()->ICGet(0), nullptr) << "the rear wide camera's capture filter";
    EXPECT_NE(msc->ImageFlow()->ICGet(2), nullptr) << "the front colour camera's capture filter";
    EXPECT_FALSE(msc->SensorPresent(2)) << "nothing on the front camera's bus";
    EXPECT_TRUE(msc->SensorPresent(0)) << "board 172's wide camera";
    EXPECT_FALSE(msc->SensorPresent(1)) << "nothing on the tele's bus";
    EXPECT_FALSE(msc->SensorPresent(6));
    ASSERT_EQ(msc->Setup(1), 0);
    EXPECT_TRUE(msc->BackEndReady());
    EXPECT_NE(msc->ImageFlow()->BuffPoolGet(FENNELBUFFPOOL_MESH), nullptr);
    EXPECT_GT(SharedBlocks(), 0u);
    ASSERT_EQ(msc->Start(), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    EXPECT_FALSE(msc->BackEndReady());
    EXPECT_EQ(msc->ImageFlow()->BuffPoolGet(FENNELBUFFPOOL_MESH), nullptr);
    EXPECT_EQ(SharedBlocks(), 0u) << "every block back with the host";
    owned.reset();
}

// Raw reprocessing's start and stop start the motion and lens services over, whatever the
// switch answers: the samples they kept belong to the stream before.
TEST_F(Generation, RawReprocessingsStartAndStopStartTheMotionServiceOver) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_NE(CMotionService::instance, nullptr) << "the generation's services";
    ASSERT_NE(CLensService::instance, nullptr);
    for (const uint16_t id :
         {CISP_CMD_CH_RAW_FRAME_PROCESS_START, CISP_CMD_CH_RAW_FRAME_PROCESS_STOP}) {
        SCOPED_TRACE(id);
        sMotionDataMeta sample{};
        sample.timestamp = 1000;
        ASSERT_EQ(CMotionService::instance->AddMotionData(&sample), 0);
        _sLenPositionXY lens{};
        lens.timestamp = 1000;
        CLensService::instance->AddLenXYPos(0, lens);
        ASSERT_GT(CLensService::instance->LenXYWritten(0), 0u);
        uint64_t latest = 0;
        ASSERT_TRUE(CMotionService::instance->GetLatestIndex(&latest));
        alignas(8) uint8_t bytes[16]{};
        auto* frame = reinterpret_cast<uCIspCmd*>(bytes);
        frame->hdr.id = static_cast<eCIspCmdID>(id);
        uint32_t reply = 0;
        msc->ChannelCommand(frame, sizeof bytes, &reply);
        EXPECT_FALSE(CMotionService::instance->GetLatestIndex(&latest)) << "no sample kept";
        EXPECT_EQ(CLensService::instance->LenXYWritten(0), 0u) << "no lens position kept";
    }
    owned.reset();
}

TEST_F(Generation, ChannelLifeCycleRunsTheFlow) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    const CImageFlowFennel& flow = *msc->ImageFlow();
    // Channel 2 has no capture filter here: the life cycle runs without a sensor.

    // Nothing of a channel runs before it is set up, and a failed start leaves it stopped.
    EXPECT_NE(msc->ChannelStart(2), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->started, 0);
    EXPECT_NE(msc->ChannelStop(2, false), 0);

    ASSERT_EQ(msc->ChannelSetup(2), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->flowReady, 1);
    EXPECT_NE(msc->ChannelSetup(2), 0) << "set up twice";
    EXPECT_NE(flow.PipeGet(2, FILTER_LSC, 0), nullptr) << "the flow made the channel's rows";

    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->started, 1);
    EXPECT_EQ(flow.Channel(2)->started, 1);
    EXPECT_EQ(flow.ActiveChannelCount(), 1u);
    EXPECT_EQ(msc->ChannelStart(2), 0) << "a second start changes nothing";
    EXPECT_EQ(flow.ActiveChannelCount(), 1u);

    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->started, 0);
    EXPECT_EQ(flow.Channel(2)->started, 0);
    EXPECT_EQ(msc->ChannelStop(2, false), 0) << "a stopped channel has nothing to stop";

    // Tearing down a streaming channel stops it first; its rows are gone, and it leaves the
    // multi-camera use.
    const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(2)).multiCamMember = 1;
    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->multiCamMember, 0);
    EXPECT_EQ(flow.ActiveChannelCount(), 0u);
    EXPECT_EQ(flow.PipeGet(2, FILTER_LSC, 0), nullptr);
    EXPECT_EQ(msc->ChannelInfo(2)->flowReady, 0);
    EXPECT_NE(msc->ChannelTearDown(2), 0);

    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// The configuration that a start applies marks its steps and names the channel's 3A master to
// its group: the wide camera while its statistics are every camera's in a synchronised mode, else
// the channel itself.
TEST_F(Generation, TheStartsConfigurationMarksItsStepsAndNamesThe3AMaster) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);  // of the group of channels 2 and 3
    CSystemConfigurator& board = *CSystemConfigurator::instance;
    board.StatsMasterSet(0);
    struct {
        bool sync;
        eCIspStatsMasterMode mode;
        size_t master3A;
    } const cases[] = {{false, eCIspStatsMasterMode{1}, 2},
                       {true, CISP_STATS_MASTER_MODE_NONE, 2},
                       {true, eCIspStatsMasterMode{1}, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.sync << " " << k.mode);
        board.StatsMasterModeSet(k.mode);
        msc->SyncModeSet(k.sync);
        CSystemConfigurator::Master3AChannelSet(3, 3);
        CTimeProfiler profiler(
            "TimeProfiler", nullptr, 64, [] { return uint64_t{0}; }, [] { return 1u; },
            [](uint32_t counts) { return counts; });
        CTimeProfiler::instance = &profiler;
        profiler.ProfilingBegin();
        ASSERT_EQ(msc->ChannelStart(2), 0);
        CTimeProfiler::instance = nullptr;
        std::vector<std::string> marks;
        for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 64)
            if (std::string_view(profiler.Event(i).name).starts_with("DSC_"))
                marks.emplace_back(profiler.Event(i).name);
        EXPECT_EQ(marks, (std::vector<std::string>{"DSC_OUTPUTCONFIG_SET", "DSC_CROP_SET",
                                                   "DSC_CONFIG_APPLIED", "DSC_3A_ENABLE"}));
        EXPECT_EQ(CSystemConfigurator::Master3AChannelGet(3), k.master3A);
        ASSERT_EQ(msc->ChannelStop(2, false), 0);
    }
    board.StatsMasterModeSet(CISP_STATS_MASTER_MODE_NONE);
    board.StatsMasterSet(-1);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

TEST_F(Generation, TheFirstStartAndAGroupsStartsLoadTheHighPerformanceTunables) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    TunableManager* tunables = TunableManager::GetInstance();
    ASSERT_NE(tunables, nullptr);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->ChannelSetup(3), 0);
    auto mode = [&](size_t ch, uint32_t m) {
        const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(ch)).streamingMode = m;
    };
    // The first stream loads its mode's tunables: channels 2 and 3 are large ones.
    mode(2, IMAGE_FLOW_STREAMING_THROUGH_MEMORY);
    mode(3, IMAGE_FLOW_STREAMING_ON_THE_FLY);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_EQ(tunables->ModeGet(), TUNABLE_MODE_M2M_LARGE);
    // A second stream beside it, outside a synchronised group, keeps them.
    ASSERT_EQ(msc->ChannelStart(3), 0);
    EXPECT_EQ(tunables->ModeGet(), TUNABLE_MODE_M2M_LARGE);
    msc->ChannelStop(3, false);
    msc->ChannelStop(2, false);

    // A group of one active channel is no group: the start loads by its mode.
    msc->ActiveChannelsSet(1, 0b0100);
    msc->SyncGroupActiveSet(true, 0b1100);
    mode(2, IMAGE_FLOW_STREAMING_ON_THE_FLY);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_EQ(tunables->ModeGet(), TUNABLE_MODE_DEFAULT_LARGE);
    msc->ChannelStop(2, false);

    // The front pair as one group: each start forces the high-performance tunables, until the
    // pair's second channel stops.
    msc->ActiveChannelsSet(2, 0b1100);
    msc->SyncGroupActiveSet(true, 0b1100);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_EQ(tunables->ModeGet(), TUNABLE_MODE_ZID);
    tunables->ReLoadAllTunables();
    ASSERT_EQ(msc->ChannelStart(3), 0);
    EXPECT_EQ(tunables->ModeGet(), TUNABLE_MODE_ZID);
    msc->ChannelStop(3, false);
    tunables->ReLoadAllTunables();
    ASSERT_EQ(msc->ChannelStart(3), 0);
    EXPECT_EQ(tunables->ModeGet(), TUNABLE_MODE_DEFAULT);

    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// The host's pyramid takes its buffers at the start and gives them back with the last stream;
// the front pair's second channel, in a synchronised group, reads its partner's.
TEST_F(Generation, AStartTakesTheHostsPyramidUnlessItsPartnerMakesIt) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->ChannelSetup(3), 0);
    CImageFlowFennel* flow = msc->ImageFlow();
    const CBufferPool* luma = flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y);
    const CBufferPool* chroma = flow->BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_UV);
    ASSERT_NE(luma, nullptr);
    ASSERT_NE(chroma, nullptr);
    const auto& d = *flow->AlgoControlGet()->Descr(2);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_EQ(luma->BufferInPoolGet(), 0u) << "no pyramid asked for";
    EXPECT_EQ(msc->ChannelStop(2, false), 0);

    msc->AuxPyramidSet(2, true, true, 2);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_EQ(luma->BufferInPoolGet(), 5u);
    EXPECT_EQ(chroma->BufferInPoolGet(), 5u);
    EXPECT_EQ(d.AuxPYR[0], 1);
    EXPECT_EQ(d.auxPyrLevels, 2);
    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(luma->BufferInPoolGet(), 0u) << "the last stream gives them back";

    msc->ActiveChannelsSet(2, 0b1100);
    msc->SyncGroupActiveSet(true, 0b1100);
    msc->AuxPyramidSet(3, true, false, 2);
    ASSERT_EQ(msc->ChannelStart(3), 0);
    EXPECT_EQ(luma->BufferInPoolGet(), 0u);
    EXPECT_EQ(msc->ChannelStop(3, false), 0);

    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// A start that fails gives back the pyramid it took while no other stream fills it.
TEST_F(Generation, AFailedStartGivesBackThePyramidItTook) {
    // A controller made while the framework has no state machines has no streaming machine; the
    // flow's filters, which its set-up makes, have theirs.
    delete machines;
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    machines = new CFSM("FSMMan", nullptr);
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->ChannelSetup(3), 0);
    const CImageFlowFennel& flow = *msc->ImageFlow();
    const CBufferPool* luma = flow.BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y);
    ASSERT_NE(luma, nullptr);
    msc->AuxPyramidSet(2, true, true, 2);
    msc->AuxPyramidSet(3, true, true, 2);
    // Without a streaming machine to hand it to, a start outside the direct path fails.
    const auto start = [&](size_t ch, bool direct) {
        msc->DirectStartSet(direct);
        const int status = msc->ChannelStart(ch);
        msc->DirectStartSet(true);
        return status;
    };

    EXPECT_NE(start(2, false), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->started, 0);
    EXPECT_EQ(flow.Channel(2)->started, 0);
    EXPECT_EQ(luma->BufferInPoolGet(), 0u) << "no stream is left to fill the pyramid";

    // Beside a stream the pyramid stays with it.
    ASSERT_EQ(start(3, true), 0);
    ASSERT_EQ(luma->BufferInPoolGet(), 5u);
    EXPECT_NE(start(2, false), 0);
    EXPECT_EQ(luma->BufferInPoolGet(), 5u);
    EXPECT_EQ(msc->ChannelStop(3, false), 0);
    EXPECT_EQ(luma->BufferInPoolGet(), 0u);

    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// Within a session a slave that starts beside its streaming master is put back under the
// master's exposure, while its own exposure statistics keep their rate.
TEST_F(Generation, ASlaveStartingBesideItsMasterFollowsTheMastersExposureAgain) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    CSystemConfigurator::MasterChannelSet(1, 0);
    ASSERT_EQ(CSystemConfigurator::MasterChannelGet(1), 0u);
    ASSERT_NE(msc->ChannelExposure(0), nullptr);
    ASSERT_EQ(msc->ChannelExposure(0), msc->ChannelExposure(1))
        << "the rear cameras share their exposure";
    auto& master = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
    ASSERT_NE(decimation, nullptr);
    constexpr uint32_t kExposureStatsSlot = 5;
    int unused = -1, table = -1;
    ASSERT_EQ(decimation->AddOrModifyOneConfig(kExposureStatsSlot, 1, 0b101, 4, unused, table), 0);

    const struct {
        const char* name;
        bool session;
        bool masterStreams;
        bool followed;
    } cases[] = {
        {"outside a session", false, true, false},
        {"master stopped", true, false, false},
        {"master streaming", true, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        msc->MultiCamSessionSet(k.session, 2, 0b11, nullptr);
        master.started = k.masterStreams;
        // The bench has no sensor on the slave's bus: its capture starts nothing. The exposure
        // reports what it took.
        ::testing::internal::CaptureStdout();
        msc->ChannelStart(1);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("autoSuspendMask 0x2, masterCh 0, slave 1") != std::string::npos,
                  k.followed);
        uint32_t pattern = 0, period = 0;
        table = -1;
        ASSERT_EQ(
            decimation->GetConfigSetting(kExposureStatsSlot, 1, unused, table, &pattern, &period),
            0);
        EXPECT_EQ(pattern, 0b101u);
        EXPECT_EQ(period, 4u);
        msc->ChannelStop(1, false);
    }
    master.started = 0;
    msc->MultiCamSessionSet(false, 0, 0, nullptr);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

TEST_F(Generation, ExposureAndWhiteBalanceGoOnAndOffOnTheirFilters) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CAEBase* ae = msc->ChannelExposure(0);
    CAWBBase* awb = msc->ChannelWhiteBalance(0);
    ASSERT_NE(ae, nullptr);
    ASSERT_NE(awb, nullptr);
    struct {
        int (CDSControllerFennel::*enable)(size_t, bool);
        CMultiFilter* filter;
        uint8_t sDSCChannelInfo::* flag;
    } const cases[] = {
        {&CDSControllerFennel::AEEnable, ae, &sDSCChannelInfo::aeEnabled},
        {&CDSControllerFennel::AWBEnable, awb, &sDSCChannelInfo::awbEnabled},
    };
    for (const auto& k : cases) {
        for (const bool on : {true, true, false, false, true}) {
            SCOPED_TRACE(on);
            EXPECT_EQ((msc->*k.enable)(0, on), 0) << "a second switch to the same state is a no-op";
            EXPECT_EQ(k.filter->IsChannelStarted(0), on);
            EXPECT_EQ(msc->ChannelInfo(0)->*k.flag, on ? 1 : 0);
        }
        EXPECT_NE((msc->*k.enable)(6, true), 0) << "no such channel";
    }
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
    // A stop stops both filters with the stream; a start brings back what the host set last.
    // Channel 2 streams without a sensor.
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->AWBEnable(2, false), 0);
    for (int cycle = 0; cycle < 2; cycle++) {
        EXPECT_EQ(msc->ChannelStart(2), 0);
        EXPECT_TRUE(msc->ChannelExposure(2)->IsChannelStarted(2)) << cycle;
        EXPECT_FALSE(msc->ChannelWhiteBalance(2)->IsChannelStarted(2)) << cycle;
        EXPECT_EQ(msc->ChannelStop(2, false), 0);
        EXPECT_FALSE(msc->ChannelExposure(2)->IsChannelStarted(2)) << cycle;
    }
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

TEST_F(Generation, WithoutTheDirectStartTheStreamingMachineRunsBothSides) {
    std::unique_ptr<CFSM> machines(CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr));
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    msc->DirectStartSet(false);
    ASSERT_EQ(msc->Setup(3), 0);
    ASSERT_EQ(msc->Start(), 0);
    const CImageFlowFennel& flow = *msc->ImageFlow();
    // Channel 3 is on side A, channel 2 on side B; neither has a sensor here.
    for (size_t ch : {2, 3})
        ASSERT_EQ(msc->ChannelSetup(ch), 0);
    struct sStep {
        size_t channel;
        bool start;
        int state;
        size_t active;
    };
    const sStep steps[] = {
        {3, true, 1, 1},   // A streams alone
        {2, true, 10, 2},  // B beside it
        {3, false, 2, 1},  // A stops, B streams on
        {3, true, 10, 2},  // A back beside B
        {2, false, 1, 1}, {3, false, 0, 0},
    };
    for (const sStep& s : steps) {
        SCOPED_TRACE(testing::Message() << "ch " << s.channel << (s.start ? " start" : " stop"));
        EXPECT_EQ(s.start ? msc->ChannelStart(s.channel) : msc->ChannelStop(s.channel, false), 0);
        EXPECT_EQ(msc->StreamingState(), s.state);
        EXPECT_EQ(flow.ActiveChannelCount(), s.active);
    }
    // Raw reprocessing on side A, with side B streaming beside it for a while.
    const sStep raw[] = {{3, true, 11, 1}, {2, true, 13, 2}, {2, false, 11, 1}, {3, false, 0, 0}};
    for (const sStep& s : raw) {
        SCOPED_TRACE(testing::Message() << "ch " << s.channel << (s.start ? " on" : " off"));
        EXPECT_EQ(s.channel == 3 ? msc->RawReprocessEnable(3, s.start)
                  : s.start      ? msc->ChannelStart(2)
                                 : msc->ChannelStop(2, false),
                  0);
        EXPECT_EQ(msc->StreamingState(), s.state);
        EXPECT_EQ(flow.ActiveChannelCount(), s.active);
        if (s.channel == 3 && s.start)
            EXPECT_EQ(msc->ChannelInfo(3)->streamingMode, 0u) << "a raw stream runs in mode 0";
    }
    EXPECT_EQ(msc->ChannelInfo(3)->streamingMode, 1u)
        << "the raw stop gives back the mode that the configuration's tuning gives";
    EXPECT_EQ(msc->ChannelInfo(3)->rawReprocessEnable, 0u);
    EXPECT_NE(msc->RawReprocessEnable(1, true), 0) << "channel 1 is not set up";
    // A context switch with no stream is refused by the machine, which stays idle.
    const uint8_t params[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(
        msc->ContextSwitchNotificaiton(0, reinterpret_cast<const sContextSwitchParams*>(params)),
        0);
    EXPECT_EQ(msc->StreamingState(), 0);
    // The camera's stop leaves both sides idle, whatever streamed.
    for (size_t ch : {3, 2})
        ASSERT_EQ(msc->ChannelStart(ch), 0);
    ASSERT_EQ(msc->StreamingState(), 10);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->StreamingState(), 0);
    EXPECT_EQ(flow.ActiveChannelCount(), 0u);
    EXPECT_EQ(msc->TearDown(3), 0);
    owned.reset();
}

TEST_F(Generation, StopOfTheCameraStopsEveryStreamingChannel) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(3), 0);
    ASSERT_EQ(msc->Start(), 0);
    for (size_t ch : {2, 3}) {
        ASSERT_EQ(msc->ChannelSetup(ch), 0);
        ASSERT_EQ(msc->ChannelStart(ch), 0);
    }
    EXPECT_EQ(msc->ImageFlow()->ActiveChannelCount(), 2u);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->ImageFlow()->ActiveChannelCount(), 0u);
    for (size_t ch : {2, 3}) {
        EXPECT_EQ(msc->ChannelInfo(ch)->started, 0);
        EXPECT_EQ(msc->ChannelTearDown(ch), 0);
    }
    EXPECT_EQ(msc->TearDown(3), 0);
    owned.reset();
}

TEST_F(Generation, FiftyCyclesLeaveHeapKernelObjectsAndSharedMemoryLevel) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    const auto cycle = [&] {
        ASSERT_EQ(msc->Setup(1), 0);
        ASSERT_EQ(msc->Start(), 0);
        ASSERT_EQ(msc->ChannelSetup(2), 0);
        ASSERT_EQ(msc->ChannelStart(2), 0);
        ASSERT_EQ(msc->ChannelStop(2, false), 0);
        ASSERT_EQ(msc->Stop(), 0);
        ASSERT_EQ(msc->ChannelTearDown(2), 0);
        ASSERT_EQ(msc->TearDown(1), 0);
    };
    cycle();
    const auto level = Levels();
    for (int n = 2; n <= 50; n++) {
        cycle();
        ASSERT_EQ(Levels(), level) << "cycle " << n;
        ASSERT_EQ(SharedBlocks(), 0u) << "cycle " << n;
    }
    owned.reset();
}

TEST_F(Generation, AChannelWithoutASensorSelectsTheDefaultGeometryAndStreamsNothing) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(4), 0);
    EXPECT_NE(msc->ChannelResetTo(2, 3), 0) << "not set up";
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->localRawBuffer, 1) << "the flow's raw buffers by default";
    EXPECT_EQ(msc->ChannelInfo(2)->sensorId, 0u);
    ASSERT_EQ(msc->ChannelResetTo(2, 3), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->configNum, 3u);
    EXPECT_EQ(msc->ChannelInfo(2)->sensorWidth, 640u);
    EXPECT_EQ(msc->ChannelInfo(2)->sensorHeight, 480u);
    EXPECT_EQ(msc->ImageFlow()->StreamingModeGet(2), CDSControllerFennel::kFlowStreamingDefault);
    EXPECT_EQ(msc->ChannelInfo(2)->dualRescale, 0) << "channels 2 and 3 have no dual rescaler";
    // The capture filter without a sensor starts nothing and stops at once; the raw buffers
    // that the start lent it come back with the stop.
    const size_t blocks = SharedBlocks();
    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->started, 1);
    EXPECT_FALSE(static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(2))->IsStreaming());
    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(SharedBlocks(), blocks);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->TearDown(4), 0);
    owned.reset();
}

TEST_F(Generation, DestructionTearsDownWhatIsStillUp) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    owned.reset();
    EXPECT_EQ(SharedBlocks(), 0u);
}

TEST(MultiCamFovDelta, ByBoardAndChannel) {
    struct sCase {
        uint32_t platform;
        size_t channel;
        uint16_t first, second;
    } const cases[] = {
        {100, 0, 1024, 2048}, {90, 0, 1024, 1024},  {145, 0, 2048, 2048}, {145, 1, 2048, 2048},
        {145, 2, 1024, 2048}, {172, 3, 1024, 2048}, {162, 0, 1843, 2048}, {164, 5, 1843, 2048},
    };
    for (const sCase& c : cases) {
        uint16_t delta[2];
        MultiCamFovDeltaDefault(c.platform, c.channel, delta);
        EXPECT_EQ(delta[0], c.first) << c.platform << " ch " << c.channel;
        EXPECT_EQ(delta[1], c.second) << c.platform << " ch " << c.channel;
    }
}

TEST_F(Generation, EveryChannelCommandIsRefusedUntilItsFamilyIsServed) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    uCIspCmd frame{};
    frame.hdr.id = CISP_CMD_CH_CAMERA_CONFIG_SELECT;
    uint32_t reply = 99;
    EXPECT_EQ(msc->ChannelCommand(&frame, sizeof frame, &reply), -1);
    EXPECT_EQ(reply, 0u);
    owned.reset();
}

TEST_F(GenerationWithPools, ChannelSetupMakesTheHostFedPoolsAndTearDownDeletesThem) {
    ASSERT_EQ(msc->ChannelSetup(3), 0);
    const auto& pools = msc->ChannelInfo(3)->pools;
    using K = eCIspPoolKind;
    // Kinds 4, 10, 11 and 27 never have a pool; the metadata pools come with the front camera's
    // capture filter.
    for (size_t kind : {4, 10, 11, 27})
        EXPECT_EQ(pools[kind], nullptr) << kind;
    for (size_t kind : {0,  1,  2,  3,  5,  6,  7,  8,  9,  12, 13, 14, 15,
                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28}) {
        ASSERT_NE(pools[kind], nullptr) << kind;
        EXPECT_EQ(pools[kind]->DynamicId(), 3 * 31 + static_cast<int64_t>(kind)) << kind;
        EXPECT_EQ(pools[kind]->Capacity(), CDSControllerFennel::kMaxBufferCount) << kind;
    }
    EXPECT_STREQ(pools[size_t{14}]->Name(), "MSCPDEShifts14") << "numbered by kind";
    EXPECT_STREQ(pools[static_cast<size_t>(K::RawProcSecond)]->Name(), "MSCRawProc03");
    EXPECT_EQ(pools[static_cast<size_t>(K::DepthMeta)]->PlaneSize(0), 1536u);
    EXPECT_EQ(pools[static_cast<size_t>(K::FaceDetection)]->PlaneSize(0), 12672u)
        << "one face-detection buffer of the flow";
    EXPECT_TRUE(pools[static_cast<size_t>(K::SensorRaw)]->Synced());
    EXPECT_FALSE(pools[static_cast<size_t>(K::RawProc)]->Synced());
    EXPECT_EQ(manager->InFlight(PoolIdOf(3, K::Preview)), 0);
    // The request pipes into the flow and the controller's own metadata buffers.
    const auto& pipes = msc->ChannelInfo(3)->requestPipes;
    ASSERT_NE(pipes[0], nullptr);
    EXPECT_STREQ(pipes[0]->Name(), "MSCPipeReprocess03");
    EXPECT_EQ(pipes[0]->Depth(), 16);
    EXPECT_STREQ(pipes[4]->Name(), "MSCPipeOfflineFDDcn03");
    EXPECT_EQ(pipes[4]->Depth(), 5);
    ASSERT_NE(msc->ChannelInfo(3)->controllerMetaPool, nullptr);
    EXPECT_EQ(msc->ChannelInfo(3)->controllerMetaPool->BufferInPoolGet(), 2u);

    ASSERT_EQ(msc->ChannelTearDown(3), 0);
    for (const CBufferPoolDynamic* pool : pools)
        EXPECT_EQ(pool, nullptr);
    for (const CPipe* pipe : pipes)
        EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(msc->ChannelInfo(3)->controllerMetaPool, nullptr);
}

TEST_F(GenerationWithPools, SetUpTakesTheModulesHardwareInformation) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    const CImageSensor* sensor = msc->ChannelCapture(0)->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(info.sensorId, sensor->IDGet());
    sCImageSensorInfo sensorInfo{};
    sensor->InfoGet(&sensorInfo);
    EXPECT_EQ(info.hardware.firstPixel, BayerFirstPixelConvert(sensorInfo.firstPixel));
    EXPECT_EQ(info.awbEnabled, 1) << "a colour sensor";
    EXPECT_EQ(info.ltmEnabled, 1);
    // The full-resolution metadata is read as one line of the whole record; the other
    // metadata pool has no line.
    using K = eCIspPoolKind;
    const CBufferPoolDynamic* full = info.pools[static_cast<size_t>(K::FullResMeta)];
    const CBufferPoolDynamic* meta = info.pools[static_cast<size_t>(K::Meta)];
    ASSERT_NE(full, nullptr);
    ASSERT_NE(meta, nullptr);
    EXPECT_GT(full->PlaneSize(0), 0u);
    EXPECT_EQ(full->PlaneStride(0), full->PlaneSize(0));
    EXPECT_EQ(meta->PlaneStride(0), 0u);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A focus lens whose actuator turns off in a thermal shutdown, counting its restarts.
class CShutdownLens : public CAutoFocusDevice {
public:
    CShutdownLens() : CAutoFocusDevice("CH0AutoFocus", nullptr, nullptr, 0) {}
    int MoveToPosition(uint16_t position) override { return driven = position, 0; }
    void CurrentPositionSet(uint16_t position) override { driven = position; }
    int Start() override { return starts++, 0; }
    void ThermalShutdownEnableSet(bool on) override { detecting = on; }
    int driven = -1;  // the last position the lens was driven to
    int starts = 0;
    bool detecting = true;
};

// A pool return lets a lens in safe mode start again once the channel stopped with its sensor
// off and its module has a focus actuator; a lens out of safe mode, or a channel streaming or
// in standby, is left as it is.
TEST_F(GenerationWithPools, APoolReturnRecoversALensInSafeMode) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    // The capture owns its focus device, which the lens controller drives.
    auto* capture = static_cast<CImageCaptureCore*>(msc->ChannelCapture(0));
    auto* owned = new CShutdownLens;
    ASSERT_EQ(capture->AttachDevice(kDeviceFocus, owned), 0);
    CShutdownLens& lens = *owned;
    CLensControllerFennel* lc = msc->ImageFlow()->LensControllerGet();
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, &lens, nullptr, nullptr, nullptr), 0);
    CLensCtrlDrv* drv = lc->Driver(0);
    ASSERT_NE(drv, nullptr);
    const size_t kind = static_cast<size_t>(eCIspPoolKind::Meta);
    const auto shutDown = [&] {
        drv->SpecialFn(0, 0, 0, 0);  // the actuator reports a thermal shutdown
        drv->I2CEventApsOis(nullptr, 0);
        return drv->SafeModeWord();
    };

    const int startsBefore = lens.starts;
    ASSERT_EQ(msc->PoolReturn(0, kind), 0);
    EXPECT_EQ(lens.starts, startsBefore) << "out of safe mode nothing restarts";

    ASSERT_NE(shutDown(), 0u);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    for (uint8_t* up : {&info.started, &info.inStandby, &info.stopToStandby}) {
        *up = 1;
        ASSERT_EQ(msc->PoolReturn(0, kind), 0);
        EXPECT_NE(drv->SafeModeWord(), 0u) << "a channel still up is not recovered";
        *up = 0;
    }

    EXPECT_FALSE(lens.detecting) << "safe mode turns the actuator's own detection off";
    const int startsInSafeMode = lens.starts;
    ASSERT_EQ(msc->PoolReturn(0, kind), 0);
    EXPECT_EQ(drv->SafeModeWord(), 0u);
    EXPECT_TRUE(lens.detecting);
    EXPECT_EQ(lens.starts, startsInSafeMode + 1) << "the actuator is started again";
    EXPECT_EQ(drv->MoveToPosition(sLCCmdMoveToPosition{120, 0, false}), 0);
    EXPECT_EQ(lens.driven, 120) << "the lens drives again";
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// Each selection loads the exposure's tables again: the built-in ones in place of what the
// exposure was left with, and for type 4 the table the host last gave the controller.
TEST_F(GenerationWithPools, AConfigurationSelectReloadsTheExposureTables) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    auto* ae = static_cast<CAETovra*>(msc->ChannelExposure(0));
    ASSERT_NE(ae, nullptr);
    const auto table = [&](eCAETableType type, uint8_t* mode) {
        sCAEExpGainEntry entries[16]{};
        uint16_t count = 0;
        EXPECT_EQ(ae->ExpGainTableGet(0, type, &count, entries, mode), 0);
        return std::vector<sCAEExpGainEntry>(entries, entries + count);
    };
    const sCAEExpGainEntry custom[2] = {{1'000'000, 256, 0}, {30'000'000, 1024, 0}};
    uint8_t mode = 0;
    const auto builtInStill = table(eCAETableType::Still, &mode);
    ASSERT_EQ(ae->ExpGainTableSet(0, eCAETableType::Still, 2, custom, 1), 0);

    sChannelExposure kept{};
    kept.tableCount = 2;
    kept.tableFormat = 1;
    kept.table[0] = {2'000'000, 512};
    kept.table[1] = {50'000'000, 2048};
    msc->ExposureTableKept(0, &kept);
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    const auto still = table(eCAETableType::Still, &mode);
    EXPECT_EQ(mode, 0) << "the built-in table again";
    ASSERT_EQ(still.size(), builtInStill.size());
    const auto host = table(eCAETableType::Preview, &mode);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(host.size(), 2u) << "the host's table";
    EXPECT_EQ(host[1].exposureNs, 50'000'000u);
    EXPECT_EQ(host[1].gain, 2048u);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    EXPECT_EQ(info.aeMaxGain, 20480u) << "the sensor's tuning caps configuration 0 at 80x";
    EXPECT_EQ(info.contextSwitchActive, 0);
    ASSERT_EQ(msc->ChannelConfigSelect(0, 4), 0);
    EXPECT_EQ(info.aeMaxGain, 4096u) << "and configuration 4 at 16x";
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);

    // Without a kept table, type 4 is the built-in one.
    msc->ExposureTableKept(0, nullptr);
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    table(eCAETableType::Preview, &mode);
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A new pixel clock sets the exposure up again for the configuration selected, and only for one.
TEST_F(GenerationWithPools, TheExposureIsSetUpAgainForTheSelectedConfiguration) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    EXPECT_EQ(msc->AEReconfigure(0), -1) << "no configuration selected yet";
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    const uint32_t frameLength = info.frameLengthMin;
    info.frameLengthMin = info.frameLengthMax = 0;
    info.aeMaxGain = 0;
    ASSERT_EQ(msc->AEReconfigure(0), 0);
    EXPECT_EQ(info.frameLengthMin, frameLength);
    EXPECT_EQ(info.frameLengthMax, 2 * frameLength);
    EXPECT_EQ(info.aeMaxGain, 20480u);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

TEST_F(GenerationWithPools, AContextSwitchKeepsTheExposureAndScalesTheCropsToTheNewWidth) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const CImageSensor* sensor = msc->ChannelCapture(0)->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    // Two configurations of different widths.
    uint32_t wide = 0, narrow = 0;
    for (uint32_t i = 1; i < sensor->ConfigCountGet(); i++) {
        if (sensor->ConfigGet(static_cast<int>(i))->width <
            sensor->ConfigGet(static_cast<int>(narrow))->width)
            narrow = i;
        if (sensor->ConfigGet(static_cast<int>(i))->width >
            sensor->ConfigGet(static_cast<int>(wide))->width)
            wide = i;
    }
    const sCImageSensorConfig& w = *sensor->ConfigGet(static_cast<int>(wide));
    const sCImageSensorConfig& n = *sensor->ConfigGet(static_cast<int>(narrow));
    ASSERT_LT(n.width, w.width);
    ASSERT_NE(n.frameLength, w.frameLength);
    ASSERT_EQ(msc->ChannelConfigSelect(0, wide), 0);
    // The windows as a zoom of the running stream would have left them.
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    EXPECT_EQ(info.sensorWindow, (sCIspRect{0, 0, w.width, w.height})) << "a plain selection";
    const uint32_t width = w.width, height = w.height;
    const sCIspRect crop{width / 8, height / 8, width / 2, height / 2};
    info.sensorWindow = info.fesCrop = info.frontEndCrop = crop;

    ASSERT_EQ(msc->ChannelConfigSelect(0, narrow, true, eContextSwitchConfiguration{1}), 0);
    const uint32_t r = uint32_t{n.width} * 256 / width;
    const sCIspRect scaled{crop.x * r >> 8, crop.y * r >> 8, crop.width * r >> 8,
                           crop.height * r >> 8};
    EXPECT_EQ(info.sensorWindow, scaled);
    EXPECT_EQ(info.fesCrop, scaled);
    EXPECT_EQ(info.frontEndCrop, scaled);
    EXPECT_EQ(info.frameLengthMin, w.frameLength) << "the exposure keeps its boundaries";
    EXPECT_EQ(info.sensorWidth, n.width);

    ASSERT_EQ(msc->ChannelConfigSelect(0, wide, true, eContextSwitchConfiguration{0}), 0);
    EXPECT_EQ(info.sensorWindow, crop) << "the switch back restores the crops";
    EXPECT_EQ(info.frontEndCrop, crop);
    ASSERT_EQ(msc->ChannelConfigSelect(0, narrow), 0);
    EXPECT_EQ(info.frameLengthMin, n.frameLength);
    EXPECT_EQ(info.fesCrop, (sCIspRect{0, 0, n.width, n.height}));
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The capture filter of a channel as the generation is given it: each command goes on to the
// flow's filter, and the ids posted are kept with the first byte of their record.
struct sRecordingCapture : CICBase {
    explicit sRecordingCapture(CICBase* filter)
        : CICBase("ICRecording", nullptr, 40, 0, 6, 11), filter(filter) {}
    int Run() override { return 0; }
    CImageSensor* ImageSensorGet() override { return filter->ImageSensorGet(); }
    using CICBase::Cmd;
    int Cmd(sCIOObjectCmd* frame, int timeout) override {
        posted.push_back({frame->id, frame->params[kICCmdFieldsOffset]});
        return filter->Cmd(frame, timeout);
    }
    // The last record's first byte of command `id`; -1 when it was not posted.
    int Last(uint64_t id) const {
        for (auto p = posted.rbegin(); p != posted.rend(); ++p)
            if (p->first == id)
                return p->second;
        return -1;
    }
    CICBase* filter;
    std::vector<std::pair<uint64_t, uint8_t>> posted;
};

// Each selection tells the capture whether to focus at the high rate: only while the exposure
// switches the sensor's contexts on a channel whose property record asks for it.
TEST_F(GenerationWithPools, AConfigurationSelectSwitchesHighRateFocusWithTheContexts) {
    constexpr uint64_t kHighFPSAFConfig = 82;
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    sRecordingCapture capture(info.capture);
    info.capture = &capture;
    sChannelProperties properties{};
    msc->PropertiesKept(0, &properties);
    struct {
        const char* what;
        bool kept, highRate, contexts;
        int expected;
    } cases[] = {
        {"high-rate focus while the contexts switch", true, true, true, 1},
        {"the contexts switch, no high-rate focus asked", true, false, true, 0},
        {"high-rate focus, no context switching", true, true, false, 0},
        {"no property record kept", false, true, true, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        msc->PropertiesKept(0, k.kept ? &properties : nullptr);
        properties.highRateFocus = k.highRate;
        // A context switch of a running channel keeps its exposure and so its context state.
        info.contextSwitchActive = k.contexts;
        capture.posted.clear();
        ASSERT_EQ(msc->ChannelConfigSelect(0, 0, true, eContextSwitchConfiguration{1}), 0);
        EXPECT_EQ(capture.Last(kHighFPSAFConfig), k.expected);
    }
    // A plain selection sets the exposure up again: this sensor switches no contexts.
    msc->PropertiesKept(0, &properties);
    properties.highRateFocus = true;
    info.contextSwitchActive = 1;
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    EXPECT_EQ(info.contextSwitchActive, 0);
    EXPECT_EQ(capture.Last(kHighFPSAFConfig), 0);
    // The record the controller keeps outlives a reset of the channels.
    ASSERT_EQ(msc->Reset(), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->propertyRecord, &properties);
    info.capture = capture.filter;
    msc->PropertiesKept(0, nullptr);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// Every selection takes its flow type from the sensor's tuning for the configuration: the
// front end's subsampling and the windows in it, side-by-side processing, the streaming mode the
// flow is given and the statistics' decimation; the host's choices win over the tuning's.
TEST_F(GenerationWithPools, TheFlowTypeIsTheTuningsForTheConfigurationUnlessTheHostChose) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const CImageSensor* sensor = msc->ChannelCapture(0)->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    const CSensorTuningParam* tuning =
        CTuningParamService::instance->TuningParamsByID(sensor->ConfigGet(0)->sensorId);
    ASSERT_NE(tuning, nullptr);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    bool subsampled = false, memory = false;
    for (uint16_t c = 0; c < sensor->ConfigCountGet(); c++) {
        SCOPED_TRACE(c);
        ASSERT_EQ(msc->ChannelConfigSelect(0, c), 0);
        const uint8_t shift = tuning->EnableFHS(c) ? 1 : 0;
        EXPECT_EQ(info.fhsShift, shift);
        EXPECT_EQ(info.binnedWidth, info.sensorWidth >> shift);
        EXPECT_EQ(info.sensorWindow, (sCIspRect{0, 0, info.binnedWidth, info.sensorHeight}));
        EXPECT_EQ(info.frontEndCrop, (sCIspRect{0, 0, info.sensorWidth, info.sensorHeight}));
        EXPECT_EQ(info.sbsEnable, tuning->EnableSBS(c) ? 1 : 0);
        EXPECT_EQ(info.secondaryStatAF, tuning->UseSecondaryStatAF(c) ? 1 : 0);
        EXPECT_EQ(info.dualStats, info.secondaryStatAF);
        EXPECT_EQ(info.dualRescale, 1) << "channel 0 has the dual rescaler";
        EXPECT_EQ(info.cropOption.frontEndAlignX, 16);
        // The tuning's streaming mode, but for through memory (3, its memory-to-memory
        // statistics): the bench has no ISP engine, whose back-end jobs alone would measure such
        // frames, so the channel streams as the flow's default.
        const uint32_t tuned = tuning->IspConfigurationParamGet(c)->statsMode;
        EXPECT_EQ(info.streamingMode,
                  tuned == 3 ? CDSControllerFennel::kFlowStreamingDefault : tuned);
        EXPECT_EQ(msc->ImageFlow()->StreamingModeGet(0), info.streamingMode);
        memory |= tuned == 3;
        uint8_t x = 0, y = 0;
        tuning->StatDecimationGet(c, info.maxFrameRate, &x, &y, info.streamingMode == 3);
        EXPECT_EQ(info.statDecimation[0], x);
        EXPECT_EQ(info.statDecimation[1], y);
        subsampled |= shift != 0;
    }
    EXPECT_TRUE(subsampled) << "the sensor has a subsampled configuration";
    EXPECT_TRUE(memory) << "the sensor has a configuration streamed through memory";
    // Where the generation's resource manager runs the channel's statistics through memory, the
    // channel would stream through memory too; without an ISP engine it keeps the flow's default.
    {
        CIspRTResourceManagerFennel fennel("Resources", nullptr);
        ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
        EXPECT_EQ(info.streamingMode, 1u);
        fennel.PropertyWrite(0, CIspRTResourceManager::kPropertyStatsMode, 3);
        ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
        EXPECT_EQ(msc->ImageFlow()->EngineClientGet(0), nullptr);
        EXPECT_EQ(info.streamingMode, CDSControllerFennel::kFlowStreamingDefault);
    }
    CIspRTResourceManager::instance = resources;
    // The host's side-by-side choice, streaming mode (its low four bits) and decimation (bits
    // 0 and 1); its memory streaming mode has the tuning's decimation forced.
    info.sbsOverride = 0;
    info.streamingModeOverride = 0x13;
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    EXPECT_EQ(info.sbsEnable, 0);
    EXPECT_EQ(info.streamingMode, 3u);
    EXPECT_EQ(msc->ImageFlow()->StreamingModeGet(0), 3u);
    EXPECT_EQ(info.statDecimation[0], 1) << "the sensor decimates its memory mode";
    info.statDecimationOverride = 2;
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    EXPECT_EQ(info.statDecimation[0], 0);
    EXPECT_EQ(info.statDecimation[1], 1);
    info.sbsOverride = 1;
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    EXPECT_EQ(info.sbsEnable, 1);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The placeholder sensor streams through memory whatever its tuning, unless the host chose.
TEST_F(GenerationWithPools, ThePlaceholderSensorStreamsThroughMemory) {
    auto* capture = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(0));
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(capture->InstallFakeSensor(0xBEEF), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    ASSERT_EQ(info.sensorId, 0xBEEFu);
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    EXPECT_EQ(info.streamingMode, 3u);
    EXPECT_EQ(msc->ImageFlow()->StreamingModeGet(0), 3u);
    info.streamingModeOverride = 1;
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    EXPECT_EQ(info.streamingMode, 1u);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// Each selection configures the capture with the configuration's whole frame; sensor model 400's
// configuration 3 is captured at quad full resolution, half the frame in the capture's mode 2.
TEST_F(GenerationWithPools, SensorFourHundredCapturesItsThirdConfigurationAtQuadFullResolution) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    auto* capture = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(0));
    ASSERT_NE(capture, nullptr);
    const CImageSensor* sensor = capture->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    ASSERT_GT(sensor->ConfigCountGet(), 3u);
    ASSERT_NE(sensor->IDGet(), CDSControllerFennel::kQuadFullResSensor);
    const uint32_t ownModel = info.sensorId;
    const struct {
        const char* what;
        uint32_t model, config;
        bool quad;
    } cases[] = {
        {"configuration 3 of another sensor", ownModel, 3, false},
        {"another configuration of sensor 400", 400, 2, false},
        {"configuration 3 of sensor 400", 400, 3, true},
        {"sensor 400 leaves quad full resolution", 400, 1, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The model that the channel's set-up read from the module.
        info.sensorId = k.model;
        ASSERT_EQ(msc->ChannelConfigSelect(0, k.config), 0);
        const sCImageSensorConfig& mode = *sensor->ConfigGet(static_cast<int>(k.config));
        const sICSettings& s = capture->Settings();
        ASSERT_TRUE(s.captureConfigured);
        EXPECT_EQ(s.captureWidth, mode.width);
        EXPECT_EQ(s.captureHeight, mode.height);
        EXPECT_EQ(s.captureCrop, (sBTRect{0, 0, mode.width, mode.height}));
        const unsigned divider = k.quad ? 2 : 1;
        EXPECT_EQ(s.captureExtra[0], mode.width / divider);
        EXPECT_EQ(s.captureExtra[1], mode.height / divider);
        EXPECT_EQ(info.quadFullRes, k.quad ? 1 : 0);
        if (k.quad) {
            EXPECT_EQ(info.quadMode, CDSControllerFennel::kQuadFullResMode);
            EXPECT_EQ(s.quadraFullCapture, CDSControllerFennel::kQuadFullResMode);
        }
        EXPECT_EQ(info.captureWidth, mode.width) << "then the active output";
        EXPECT_EQ(info.sensorWidth, mode.width);
    }
    info.sensorId = ownModel;
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// With the processing-window update asked for, the next crops give the capture's windows the
// second output's crop and size and the YCC and fourth windows, once; without it they do not.
TEST_F(GenerationWithPools, ThePendingWindowUpdateGivesTheCropsToTheCaptureOnce) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    auto* capture = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(0));
    ASSERT_NE(capture, nullptr);
    namespace cz = capture_zoom;
    const auto windows = [&] {
        const auto& w = capture->Windows();
        return std::vector<sBTRect>{w.crop[cz::kCropOutput0 + 1], w.crop[cz::kCropVision0],
                                    w.crop[cz::kCropVision0 + 1]};
    };
    const std::vector<sBTRect> before = windows();
    info.outputCrop[1] = {32, 16, 960, 540};
    info.output[1].width = 640;
    info.output[1].height = 360;
    info.yccWindow = {8, 4, 800, 600};
    info.fourthWindow = {2, 2, 400, 300};
    ASSERT_EQ(msc->CropRegionSet(0), 0);
    EXPECT_EQ(windows(), before) << "no update asked for";
    info.procWindowUpdate = 1;
    ASSERT_EQ(msc->CropRegionSet(0), 0);
    EXPECT_EQ(windows(),
              (std::vector<sBTRect>{{32, 16, 960, 540}, {8, 4, 800, 600}, {2, 2, 400, 300}}));
    EXPECT_EQ(capture->Windows().size[cz::kSizeOutput0 + 1], (sBTSize{640, 360}));
    EXPECT_EQ(info.procWindowUpdate, 0);
    info.yccWindow = {0, 0, 64, 64};
    ASSERT_EQ(msc->CropRegionSet(0), 0);
    EXPECT_EQ(capture->Windows().crop[cz::kCropVision0], (sBTRect{8, 4, 800, 600})) << "once";
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

TEST_F(GenerationWithPools, TheCropsSetTheStillOutputsCropAgainOnceTheHostGaveOne) {
    static constexpr sBTRect kNoCrop{};
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    const auto still = [&] {
        const sBTRect& r = d.besCropReq[kOutputCapture];
        return sCIspRect{static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), r.width, r.height};
    };
    ASSERT_EQ(msc->CropRegionSet(0), 0);
    EXPECT_EQ(still(), sCIspRect{}) << "no crop before the host gives one";
    // The capture filter's window of the still output, which each frame carries to the back end.
    auto* capture = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(0));
    ASSERT_NE(capture, nullptr);
    const auto window = [&] { return capture->Windows().crop[capture_zoom::kCropOutput0 + 2]; };
    const auto windowSize = [&] { return capture->Windows().size[capture_zoom::kSizeOutput0 + 2]; };
    const sBTSize before = windowSize();
    ASSERT_EQ(msc->OutputCropSet(0, kOutputCapture, sOutputRect{64, 32, 1280, 960}), 0);
    EXPECT_EQ(still(), (sCIspRect{64, 32, 1280, 960}));
    EXPECT_EQ(window(), (sBTRect{64, 32, 1280, 960}));
    EXPECT_EQ(windowSize(), before) << "an output without a size keeps the window's";
    // Whatever the back end and the window were given since, the crops give them the host's
    // again, at the output's size.
    sOutputConfig out{};
    out.width = 1024;
    out.height = 768;
    ASSERT_EQ(msc->BufferOutputConfigure(0, kOutputCapture, out), 0);
    d.besCropReq[kOutputCapture] = {};
    ASSERT_EQ(capture->ProcWindowSizeSet(0, static_cast<eProcWindow>(3), &kNoCrop, nullptr), 0);
    ASSERT_EQ(msc->CropRegionSet(0), 0);
    EXPECT_EQ(still(), (sCIspRect{64, 32, 1280, 960}));
    EXPECT_EQ(window(), (sBTRect{64, 32, 1280, 960}));
    EXPECT_EQ(windowSize(), (sBTSize{1024, 768}));
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

TEST_F(GenerationWithPools, CyclesWithPoolsLeaveHeapAndKernelObjectsLevel) {
    const auto cycle = [&] {
        ASSERT_EQ(msc->ChannelSetup(2), 0);
        ASSERT_EQ(msc->ChannelStart(2), 0);
        ASSERT_EQ(msc->ChannelStop(2, false), 0);
        ASSERT_EQ(msc->ChannelTearDown(2), 0);
    };
    cycle();
    const auto level = Levels();
    for (int n = 2; n <= 20; n++) {
        cycle();
        ASSERT_EQ(Levels(), level) << "cycle " << n;
    }
}

TEST_F(GenerationWithPools, PoolReportAndBufferReturnAreServedOnEveryChannel) {
    alignas(8) uint8_t bytes[0x10 + 30 * 16]{};
    auto* frame = reinterpret_cast<uCIspCmd*>(bytes);
    frame->hdr.id = CISP_CMD_CH_BUFFER_POOL_CONFIG_GET;
    frame->hdrCh.channel = 2;
    const uint32_t count = 30;
    std::memcpy(bytes + 0x0C, &count, 4);
    uint32_t reply = 0;
    ASSERT_EQ(msc->ChannelCommand(frame, sizeof bytes, &reply), 0);
    uint32_t written = 0;
    std::memcpy(&written, bytes + 0x0C, 4);
    ASSERT_GT(written, 0u);
    EXPECT_EQ(reply, 0x10 + 16 * written);
    uint16_t firstId = 0;
    std::memcpy(&firstId, bytes + 0x12, 2);
    EXPECT_EQ(firstId, 2 * 31) << "pool ids count from channel x 31";

    // Once a configuration is selected, the raw pools hold its raw frame (two bytes a pixel,
    // lines on 64 bytes) and the raw-processing pools its picture.
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    alignas(8) uint8_t selectBytes[16]{};
    auto* select = reinterpret_cast<uCIspCmd*>(selectBytes);
    select->hdr.id = CISP_CMD_CH_CAMERA_CONFIG_SELECT;
    ASSERT_EQ(msc->ChannelCommand(select, sizeof selectBytes, &reply), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    frame->hdrCh.channel = 0;
    std::memcpy(bytes + 0x0C, &count, 4);
    ASSERT_EQ(msc->ChannelCommand(frame, sizeof bytes, &reply), 0);
    std::memcpy(&written, bytes + 0x0C, 4);
    const auto sizeOf = [&](uint16_t id) {
        for (uint32_t r = 0; r < written; r++) {
            uint16_t at = 0;
            uint32_t size = 0;
            std::memcpy(&at, bytes + 0x10 + 16 * r + 2, 2);
            std::memcpy(&size, bytes + 0x10 + 16 * r + 8, 4);
            if (at == id)
                return size;
        }
        return ~0u;
    };
    const auto line = [](uint32_t width, uint32_t bytesPerPixel) {
        return (width * bytesPerPixel + 63) / 64 * 64;
    };
    ASSERT_GT(info.rawWidth, 0u);
    EXPECT_EQ(sizeOf(3), line(info.rawWidth, 2) * info.rawHeight) << "the sensor's raw pool";
    EXPECT_EQ(sizeOf(18), line(info.sensorWidth, 8) * info.sensorHeight) << "raw processing";
    EXPECT_EQ(sizeOf(19), line(info.sensorWidth, 2) * info.sensorHeight);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);

    frame->hdrCh.channel = 2;
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    frame->hdr.id = CISP_CMD_CH_BUFFER_RETURN;
    EXPECT_EQ(msc->ChannelCommand(frame, 12, &reply), 0);
    EXPECT_EQ(reply, 0u);
    frame->hdrCh.channel = 6;
    EXPECT_EQ(msc->ChannelCommand(frame, 12, &reply), -1) << "no such channel";
    ASSERT_EQ(msc->ChannelTearDown(2), 0);
}

}  // namespace

namespace {

// A channel command frame of `length` bytes for channel 0, its payload zero.
struct sFrame {
    alignas(8) uint8_t bytes[64]{};
    sFrame(uint16_t id, size_t channel = 0) {
        frame()->hdr.id = static_cast<eCIspCmdID>(id);
        frame()->hdrCh.channel = static_cast<uint16_t>(channel);
    }
    uCIspCmd* frame() { return reinterpret_cast<uCIspCmd*>(bytes); }
    template <typename T>
    sFrame& Put(size_t at, T v) {
        std::memcpy(bytes + at, &v, sizeof v);
        return *this;
    }
    template <typename T>
    T Get(size_t at) const {
        T v;
        std::memcpy(&v, bytes + at, sizeof v);
        return v;
    }
};

// The host reads any configuration of the sensor, or the selected one, with the pools that stream
// it, and the camera module with its metadata pools.
TEST_F(GenerationWithPools, ConfigurationsAndTheModuleAreAnsweredFromTheSensor) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const CImageSensor* sensor = msc->ChannelCapture(0)->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    const uint32_t count = sensor->ConfigCountGet();
    ASSERT_GT(count, 1u);
    uint32_t reply = 0;
    sCIspCmdChCameraConfig config{};
    auto* frame = reinterpret_cast<uCIspCmd*>(&config);
    config.hdr.id = CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET;
    EXPECT_EQ(msc->ChannelCommand(frame, sizeof config - 1, &reply), -1) << "no room to answer";
    EXPECT_NE(msc->ChannelCommand(frame, sizeof config, &reply), 0) << "none selected yet";
    EXPECT_EQ(config.previewPoolId, 0u) << "a failed current answer writes nothing";
    config.hdr.id = CISP_CMD_CH_CAMERA_CONFIG_GET;
    config.configIndex = count;
    EXPECT_NE(msc->ChannelCommand(frame, sizeof config, &reply), 0);
    EXPECT_EQ(config.sensorRawPoolId, 3u) << "a named one's pools stand even when it fails";

    const auto lineTime = [](const sCImageSensorConfig& m, bool rounded) {
        const uint64_t clocks = uint64_t{m.lineLength} * 1000000 + (rounded ? m.pixelClock / 2 : 0);
        return std::max<uint32_t>(1, static_cast<uint32_t>(clocks / m.pixelClock));
    };
    for (uint32_t i = 0; i < count; i++) {
        config = {};
        config.hdr.id = CISP_CMD_CH_CAMERA_CONFIG_GET;
        config.configIndex = i;
        ASSERT_EQ(msc->ChannelCommand(frame, sizeof config, &reply), 0) << i;
        EXPECT_EQ(reply, sizeof config);
        const sCImageSensorConfig& mode = *sensor->ConfigGet(static_cast<int>(i));
        EXPECT_EQ(config.width, mode.width) << i;
        EXPECT_EQ(config.height, mode.height) << i;
        EXPECT_EQ(config.lineLength, mode.lineLength) << i;
        EXPECT_EQ(config.frameLength, mode.frameLength) << i;
        EXPECT_EQ(config.maxFrameRate, mode.maxFrameRate) << i;
        EXPECT_EQ(config.lineTimeUs, lineTime(mode, false)) << i;
        // The sensor's tuning caps the gain of configurations 0, 1 and 7 higher.
        EXPECT_EQ(config.maxGain, i == 0 || i == 1 || i == 7 ? 20480 : 4096) << i;
        EXPECT_EQ(config.rawProcPoolId, 5u);
        EXPECT_EQ(config.visionRawPoolId, 21u);
    }
    // The selected configuration; its line time is rounded.
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    select.Put<uint32_t>(12, 1);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    config = {};
    config.hdr.id = CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET;
    config.maxExposure = 77;
    ASSERT_EQ(msc->ChannelCommand(frame, sizeof config, &reply), 0);
    EXPECT_EQ(config.configIndex, 1u);
    EXPECT_EQ(config.width, sensor->ConfigGet(1)->width);
    EXPECT_EQ(config.lineTimeUs, lineTime(*sensor->ConfigGet(1), true));
    EXPECT_EQ(config.maxExposure, 77u) << "answered only for a named configuration";

    sCIspCmdChInfo info{};
    info.hdr.id = CISP_CMD_CH_INFO_GET;
    info.focusFlags = 0xF0;
    auto* infoFrame = reinterpret_cast<uCIspCmd*>(&info);
    ASSERT_EQ(msc->ChannelCommand(infoFrame, sizeof info, &reply), 0);
    EXPECT_EQ(reply, sizeof info);
    EXPECT_EQ(info.sensorPresent, 1);
    EXPECT_EQ(info.sensorId, sensor->IDGet());
    EXPECT_EQ(info.configCount, count);
    EXPECT_EQ(info.focusFlags & ~7u, 0xF0u) << "bits beyond the focus flags kept";
    EXPECT_EQ(info.metaPoolId, 0u);
    EXPECT_EQ(info.fullResMetaPoolId, 8u);
    EXPECT_EQ(info.depthMetaPoolId, 28u);
    EXPECT_EQ(info.faceDetectionSize, 12672u);
    EXPECT_EQ(info.metaSize % 64, 0u);
    EXPECT_GE(info.metaSize, static_cast<uint32_t>(msc->ChannelCapture(0)->MetaDataSizeGet(0)));
    EXPECT_EQ(info.lineWidthMax, CSystemConfigurator::instance->LineWidthMaxGet());
    // The front camera's capture filter answers for a bus with no sensor on it.
    info = {};
    info.hdr.id = CISP_CMD_CH_INFO_GET;
    info.hdr.channel = 2;
    ASSERT_EQ(msc->ChannelCommand(infoFrame, sizeof info, &reply), 0);
    EXPECT_EQ(info.sensorPresent, 0);
    EXPECT_EQ(info.sensorId, 0u);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// With the second scaler reading the first's output, a zoom is the output group's: its geometry
// is taken for each output at once, the main output's back-end scaler takes what its crop leaves
// of the zoom, and before the stream each output keeps its factor for the start.
TEST_F(GenerationWithPools, ACascadedZoomIsTakenPerOutputAndKeptForTheStart) {
    CProcWindowService windows("ProcWindows", nullptr, 6, 32);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    sFrame cascade(CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET);
    cascade.Put<uint32_t>(12, 1);
    ASSERT_EQ(msc->ChannelCommand(cascade.frame(), 16, &reply), 0);
    // The selection set the geometry at 1x: the whole picture, nothing pending.
    const sCIspRect whole{0, 0, msc->ChannelInfo(0)->rawWidth, msc->ChannelInfo(0)->rawHeight};
    EXPECT_EQ(msc->ChannelInfo(0)->sensorWindow, whole);
    EXPECT_EQ(msc->ChannelInfo(0)->oneXFesWindow, whole);
    EXPECT_EQ(msc->ChannelInfo(0)->pendingZoom[0], 1024);
    // No output is cropped yet: the back end measures each output's zoom against the whole
    // picture.
    const sBTRect wholeRect{0, 0, whole.width, whole.height};
    const auto& algo = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    for (size_t k = 0; k < 2; k++) {
        EXPECT_EQ(msc->ChannelInfo(0)->oneXCrop[k], whole);
        EXPECT_EQ(algo.zoom1xCrop[k], wholeRect);
    }
    // The main output only: the second one is off and stays at 1x.
    sOutputConfig main{};
    main.width = 1280;
    main.height = 720;
    main.configured = 1;
    ASSERT_EQ(msc->BufferOutputConfigure(0, kOutputMain, main), 0);
    // The host's crop of the still output, which the capture holds as that output's window.
    ASSERT_EQ(msc->OutputCropSet(0, kOutputCapture, sOutputRect{64, 32, 1280, 960}), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    const uint32_t sequence = info.zoomSequence;
    sFrame zoom(CISP_CMD_CH_ZOOM_FACTOR_SET);
    zoom.Put<uint16_t>(12, 2048);
    ASSERT_EQ(msc->ChannelCommand(zoom.frame(), 14, &reply), 0);
    EXPECT_EQ(info.perOutputZoom, 1);
    // The group's zoom reached the capture at once, with every output's crop: the still
    // output's stays the host's.
    auto* capture = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(0));
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->Windows().crop[capture_zoom::kCropOutput0 + 2],
              (sBTRect{64, 32, 1280, 960}));
    for (const uint16_t f : info.pendingZoom)
        EXPECT_EQ(f, 2048);
    EXPECT_EQ(info.zoomSequence, sequence + 1);
    // The cascade synchronises the channel's scalers: the main output's crop is the smaller zoom
    // of the two outputs (the second one stays at 1x, so the whole picture), and the main
    // back-end scaler realises the 2x: it reads 2560 x 1440 of the crop and scales its middle
    // 1280 x 720 to the output.
    const sCIspRect& crop = info.outputCrop[0];
    EXPECT_EQ(crop, (sCIspRect{0, 0, info.rawWidth, info.rawHeight}));
    EXPECT_EQ(info.outputCrop[1].width, info.rawWidth);
    // The group's zoom files each output's windows, output 0's back-end scaler window with them.
    const sBTRect* mainCrop = windows.ProcWindowAbsoluteCropGet(0, 3, 0);
    const sBTRect* scaler = windows.ProcWindowAbsoluteCropGet(0, 14, 0);
    ASSERT_TRUE(mainCrop && scaler);
    EXPECT_EQ(*mainCrop, (sBTRect{static_cast<int32_t>(crop.x), static_cast<int32_t>(crop.y),
                                  crop.width, crop.height}));
    EXPECT_EQ(*scaler, (sBTRect{640, 360, 1280, 720}));
    // Without the cascade the zoom is the channel's one factor again.
    cascade.Put<uint32_t>(12, 0);
    ASSERT_EQ(msc->ChannelCommand(cascade.frame(), 16, &reply), 0);
    zoom.Put<uint16_t>(12, 1536);
    ASSERT_EQ(msc->ChannelCommand(zoom.frame(), 14, &reply), 0);
    EXPECT_EQ(info.pendingZoom[0], 1536);
    EXPECT_EQ(info.zoomSequence, sequence + 1) << "kept for the stream";
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
}

// A channel's zoom files its chain of crops with the processing-window service, also before the
// stream. Configuration 0 is 4224 x 3176, its tuning crops the sensor (rows aligned to 16) and the
// front end (columns to 16 on the dual rescaler, rows to 8), and the front end does not scale.
TEST_F(GenerationWithPools, AZoomFilesItsCropsWithTheProcessingWindows) {
    CProcWindowService windows("ProcWindows", nullptr, 6, 32);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    sOutputConfig main{};
    main.width = 640;
    main.height = 360;
    main.configured = 1;
    ASSERT_EQ(msc->BufferOutputConfigure(0, kOutputMain, main), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    sFrame zoom(CISP_CMD_CH_ZOOM_FACTOR_SET);
    zoom.Put<uint16_t>(12, 2048);
    ASSERT_EQ(msc->ChannelCommand(zoom.frame(), 14, &reply), 0);
    ASSERT_EQ(info.rawWidth, 4224);
    ASSERT_EQ(info.rawHeight, 3176);
    // 2x in the back end: the main crop is even(4224 / 2) x even(3176 / 2) = 2112 x 1588 at
    // (1056, 794). The sensor window starts there, its rows down to 16 (784), and is as wide as
    // what is left of both sides, 4224 - 2 * 1056 = 2112, and align16(3176 - 2 * 784) = 1616
    // high. The front-end crop takes the crop's remaining 10 rows down to 8 and align8(1588 + 2)
    // = 1592 of them; the front end reads all of it, and the main crop lies 2 rows into it.
    const struct {
        size_t window;
        sBTRect rect;
    } filed[] = {
        {0, {1056, 784, 2112, 1616}},
        {1, {0, 8, 2112, 1592}},
        {2, {0, 0, 2112, 1592}},
        {3, {0, 2, 2112, 1588}},
    };
    for (const auto& k : filed) {
        const sBTRect* rect = windows.ProcWindowAbsoluteCropGet(0, k.window, 0);
        ASSERT_NE(rect, nullptr) << k.window;
        EXPECT_EQ(*rect, k.rect) << "window " << k.window;
    }
    EXPECT_EQ(info.pendingZoom[0], 2048) << "the zoom itself waits for the stream";
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
}

// A zoom takes the chip it runs on: on chip 9 a side-by-side picture with a host-sized front-end
// scaler takes the front-end path, which the scaler neither limits nor fits: the front end reads
// its whole crop, and the back end zooms. A picture not side by side fits the front-end window to
// the scaler's output and crops the sensor around it.
TEST_F(GenerationWithPools, OnChipNineASideBySideZoomKeepsTheWholeFrontEndWindow) {
    ASSERT_EQ(ChipIDGet(), kChipId9);
    CProcWindowService windows("ProcWindows", nullptr, 6, 32);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    const auto frontEndWindowAt = [&](uint8_t sideBySide) {
        sFrame sbs(CISP_CMD_CH_SBS_ENABLE);
        sbs.Put<uint8_t>(12, sideBySide);
        EXPECT_EQ(msc->ChannelCommand(sbs.frame(), 13, &reply), 0);
        sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
        EXPECT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
        sOutputConfig main{};
        main.width = 640;
        main.height = 360;
        main.configured = 1;
        EXPECT_EQ(msc->BufferOutputConfigure(0, kOutputMain, main), 0);
        sFrame size(CISP_CMD_CH_FES_OUTPUT_SIZE_SET);
        size.Put<uint32_t>(12, 1280);
        size.Put<uint32_t>(16, 720);
        EXPECT_EQ(msc->ChannelCommand(size.frame(), 20, &reply), 0);
        sFrame zoom(CISP_CMD_CH_ZOOM_FACTOR_SET);
        zoom.Put<uint16_t>(12, 2048);
        EXPECT_EQ(msc->ChannelCommand(zoom.frame(), 14, &reply), 0);
        std::array<sBTRect, 4> filed{};  // sensor window, front-end crop and window, main crop
        for (size_t k = 0; k < filed.size(); k++)
            if (const sBTRect* r = windows.ProcWindowAbsoluteCropGet(0, k, 0))
                filed[k] = *r;
        return filed;
    };
    // Configuration 0 (4224 x 3176) as in the zoom above; the scaler's size makes both outputs'
    // crops 1280 x 720 at 1x, in the corner.
    // Not side by side: the front end takes the whole 2x, 4224 / 1280 and 3176 / 720 allowing it.
    // Its window is even(4224 / 2) x even(3176 / 2) = 2112 x 1588 at (1056, 794); the sensor
    // window starts there, rows down to 16 (784), 4224 - 2 * 1056 = 2112 wide and align16(3176 -
    // 2 * 784) = 1616 high; the front-end crop takes 8 of the 10 rows left, and align8(2 + 1588)
    // = 1592 rows. The main output's crop is its whole 1x crop: the back end does not zoom.
    EXPECT_EQ(
        frontEndWindowAt(0),
        (std::array<sBTRect, 4>{
            {{1056, 784, 2112, 1616}, {0, 8, 2112, 1592}, {0, 2, 2112, 1588}, {0, 0, 1280, 720}}}));
    // Side by side: the back end takes the 2x of its 1x crop, 640 x 360 at (320, 180). The
    // front-end path widens that to 1088 x 832 about its centre, at (96, 0): the sensor window
    // starts 96 columns in and leaves 4224 - 2 * 96 = 4032 of them, all rows (0 is below the
    // alignment of 16), and nothing is left for the front-end crop, which the front end reads
    // whole. The main crop moves 96 columns left.
    EXPECT_EQ(
        frontEndWindowAt(1),
        (std::array<sBTRect, 4>{
            {{96, 0, 4032, 3176}, {0, 0, 4032, 3176}, {0, 0, 4032, 3176}, {224, 180, 640, 360}}}));
    EXPECT_EQ(info.sbsEnable, 1);
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
}

// The host's front-end, back-end and YCC crops are filed with the processing windows as they
// change, so that windows mapped between the outputs follow them.
TEST_F(GenerationWithPools, HostCropsAreFiledWithTheProcessingWindows) {
    CProcWindowService windows("ProcWindows", nullptr, 6, 32);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    struct sCase {
        uint16_t id;
        size_t window;
        sBTRect rect;
    };
    const sCase cases[] = {
        {CISP_CMD_CH_FES_CROP_SET, 2, {64, 32, 1280, 720}},
        {CISP_CMD_CH_CROP_SET, 3, {8, 4, 640, 360}},
        {CISP_CMD_CH_CROP_SCL1_SET, 4, {16, 8, 320, 180}},
        {CISP_CMD_CH_YCC_DMAOUT_CROP_SET, 6, {32, 16, 480, 270}},
    };
    for (const sCase& k : cases) {
        sFrame crop(k.id);
        crop.Put<uint32_t>(12, static_cast<uint32_t>(k.rect.x))
            .Put<uint32_t>(16, static_cast<uint32_t>(k.rect.y))
            .Put<uint32_t>(20, k.rect.width)
            .Put<uint32_t>(24, k.rect.height);
        ASSERT_EQ(msc->ChannelCommand(crop.frame(), 28, &reply), 0);
        const sBTRect* filed = windows.ProcWindowAbsoluteCropGet(0, k.window, 0);
        ASSERT_NE(filed, nullptr) << k.id;
        EXPECT_EQ(*filed, k.rect) << "command " << k.id;
    }
    auto* capture = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(0));
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->Windows().crop[capture_zoom::kCropVision0], (sBTRect{32, 16, 480, 270}))
        << "the capture's YCC window takes the crop";
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
}

// The host's crop of the YCC capture output is the channel's fourth processing window: the
// capture's window 6 takes it, a channel that does not stream yet files it with the processing
// windows, and when the crops re-map through the front-end sizing the front end's crop holds it.
TEST_F(GenerationWithPools, TheYccCaptureCropIsAProcessingWindowTheFrontEndHolds) {
    CProcWindowService windows("ProcWindows", nullptr, 6, 32);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    // The front end is sized by the host and re-maps the crops.
    sFrame size(CISP_CMD_CH_FES_OUTPUT_SIZE_SET);
    size.Put<uint32_t>(12, 1920);
    size.Put<uint32_t>(16, 1080);
    ASSERT_EQ(msc->ChannelCommand(size.frame(), 20, &reply), 0);
    sFrame adjust(CISP_CMD_CH_FES_OUTPUT_SIZE_AUTO_ADJUST_ENABLE);
    adjust.Put<uint8_t>(12, 1);
    ASSERT_EQ(msc->ChannelCommand(adjust.frame(), 13, &reply), 0);
    sFrame crop(CISP_CMD_CH_CROP_SET);
    for (const auto& [at, v] : {std::pair{12, 0u}, {16, 0u}, {20, 1920u}, {24, 1080u}})
        crop.Put<uint32_t>(at, v);
    ASSERT_EQ(msc->ChannelCommand(crop.frame(), 28, &reply), 0);
    EXPECT_EQ(info.fesCrop, (sCIspRect{0, 0, 1920, 1080}));
    sFrame ycc(CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CROP_SET);
    for (const auto& [at, v] : {std::pair{12, 1800u}, {16, 900u}, {20, 400u}, {24, 300u}})
        ycc.Put<uint32_t>(at, v);
    ASSERT_EQ(msc->ChannelCommand(ycc.frame(), 28, &reply), 0);
    const sBTRect window{1800, 900, 400, 300};
    auto* capture = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(0));
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->Windows().crop[capture_zoom::kCropVision0 + 1], window);
    const sBTRect* filed = windows.ProcWindowAbsoluteCropGet(0, 7, 0);
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(*filed, window);
    // The front end's crop grew to hold the window, and its output with it.
    EXPECT_EQ(info.fesCrop, (sCIspRect{0, 0, 2200, 1200}));
    EXPECT_EQ(info.fesOutputWidth, 2200);
    EXPECT_EQ(info.fesOutputHeight, 1200);
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
}

// A two-camera zoom before the stream keeps, with each camera's factor, the zoom window: the
// ratios that the wide camera's crops realise for its outputs.
TEST_F(GenerationWithPools, ATwoCameraZoomKeepsItsWindowForTheStart) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    sOutputConfig main{};
    main.width = 1280;
    main.height = 720;
    main.configured = 1;
    ASSERT_EQ(msc->BufferOutputConfigure(0, kOutputMain, main), 0);
    const sDSCChannelInfo& wide = *msc->ChannelInfo(0);
    const sDSCChannelInfo& tele = *msc->ChannelInfo(1);
    ASSERT_EQ(wide.multiCamFovDelta[1], 2048);
    EXPECT_EQ(wide.zoomWindow[0], 1024);
    EXPECT_EQ(wide.zoomWindow[1], 1024);
    // 1.5x, below the field-of-view ratio: the wide camera zooms, the tele one stays at 1x. On
    // configuration 0 (4224 x 3176) the wide camera's main crop is 4224 / 1.5 = 2816 by
    // even(3176 / 1.5) = 2116, at (704, 530); the sensor window is cut round it (704 columns in,
    // rows down to 16: 528), 2816 x align16(3176 - 2 * 528) = 2128, and the front end reads all
    // of it. The window multiplies the back end's ratios by the front end's, 4224 / 2816 = 1536
    // and 3176 / 2128 = 1528 (/1024): output 0 is min(round(1536 * 1536), round(1536 * 1528))
    // with 3176 / 2116 = 1536 too, so 2292; output 1 is off, its crop the whole picture, 1528.
    sFrame zoom(CISP_CMD_CH_ZOOM_FACTOR_SET);
    zoom.Put<uint32_t>(8, 0x80000000u);
    zoom.Put<uint16_t>(12, 1536);
    ASSERT_EQ(msc->ChannelCommand(zoom.frame(), 14, &reply), 0);
    EXPECT_EQ(wide.pendingZoom[0], 1536);
    EXPECT_EQ(tele.pendingZoom[0], 1024);
    for (const sDSCChannelInfo* info : {&wide, &tele}) {
        EXPECT_EQ(info->zoomWindow[0], 2292);
        EXPECT_EQ(info->zoomWindow[1], 1528);
    }
    // A zoom of one camera leaves the window alone.
    zoom.Put<uint32_t>(8, 0);
    zoom.Put<uint16_t>(12, 2048);
    ASSERT_EQ(msc->ChannelCommand(zoom.frame(), 14, &reply), 0);
    EXPECT_EQ(wide.pendingZoom[0], 2048);
    EXPECT_EQ(wide.zoomWindow[0], 2292);
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
}

TEST_F(GenerationWithPools, CommandsTakenOnlyToBeAnsweredDoNothingElse) {
    struct sCase {
        uint16_t id;
        int status;
    } const cases[] = {
        // Highlight recovery has no block here: start, stop and the update switches are
        // answered, its parameters refused.
        {CISP_CMD_CH_HR_START, 0},
        {CISP_CMD_CH_HR_STOP, 0},
        {CISP_CMD_CH_HR_UPDATE_RESUME, 0},
        {CISP_CMD_CH_HR_PARAMS_SET, -1},
        {CISP_CMD_CH_ZID_ENABLE, 0},
        {CISP_CMD_CH_CAMERA_CONFIG_FLUSH, 0},
        {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_CONFIG_SET, -1},
        {CISP_CMD_TOVRA_CH_TNR_MODE_GET, -1},
        {CISP_CMD_TOVRA_CH_TNR_LSC_GAIN_SET, 0},
        {CISP_CMD_TOVRA_CH_BINNING_COMPENSATION_FILTER_START, -1},
        {CISP_CMD_TOVRA_CH_SNF_NOISE_MODEL_SET, -1},
        {CISP_CMD_TOVRA_CH_DPC_KNOB2SETTINGS_TABLE_SET, 0},
    };
    for (const sCase& c : cases) {
        sFrame f(c.id);
        const sFrame before = f;
        uint32_t reply = 99;
        EXPECT_EQ(msc->ChannelCommand(f.frame(), 12, &reply), c.status) << std::hex << c.id;
        EXPECT_EQ(reply, 0u) << std::hex << c.id;
        EXPECT_EQ(std::memcmp(f.bytes, before.bytes, sizeof f.bytes), 0) << std::hex << c.id;
    }
}

// The identification's stop ends the channel's analysis stream, so its frames no longer go to
// face detection.
TEST_F(GenerationWithPools, TheIdentificationsStopEndsTheChannelsAnalysisStream) {
    CICBase* capture = msc->ChannelCapture(0);
    ASSERT_NE(capture, nullptr);
    capture->VisionModeSet(1);
    sFrame stop(CISP_CMD_CH_ZID_STOP);
    uint32_t reply = 0;
    msc->ChannelCommand(stop.frame(), 12, &reply);
    EXPECT_EQ(capture->VisionMode(), 0);
}

// A reprocessed frame's block brings back the side-by-side mode, the noise reducer's use cases,
// the raw noise filter's strength and the geometry it was taken with; a section the block lacks
// changes nothing of its own.
TEST_F(GenerationWithPools, AReprocessedFramesBlockRestoresItsNoiseSettingsAndGeometry) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    constexpr uint32_t kInput = sizeof(sCIspMetaDataShared);
    constexpr uint32_t kOutput = kInput + sizeof(sCIspMetaDataSharedInput);
    constexpr uint32_t kRaw = kOutput + sizeof(sCIspMetaDataSharedOutput);
    std::vector<uint8_t> bytes(kRaw + sizeof(sCIspMetaDataSharedRawProc));
    auto& header = *reinterpret_cast<sCIspMetaDataShared*>(bytes.data());
    header.version = kHostMetaDataVersion;
    header.sectionCount = kHostSectionCount;
    header.sectionOffset[0] = kInput;
    header.sectionOffset[1] = kOutput;
    header.sectionOffset[7] = kRaw;
    reinterpret_cast<sCIspMetaDataSharedInput*>(&bytes[kInput])->halfResPass = 1;
    reinterpret_cast<sCIspMetaDataSharedOutput*>(&bytes[kOutput])->inMultiPass = 0;
    auto& raw = *reinterpret_cast<sCIspMetaDataSharedRawProc*>(&bytes[kRaw]);
    raw.rnfKnob = 9;
    raw.mbnr[2] = {.mode = 2, .enable = 1, .values = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}};
    ASSERT_EQ(msc->RawReprocessConfigurationUpdate(0, bytes, false), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->sbsEnable, 1) << "taken side by side";
    EXPECT_EQ(msc->ChannelInfo(0)->sbsOverride, 255) << "the host's choice stays the tuning's";
    EXPECT_EQ(d.rnfStrength[0], 9) << "the single-pass use case";
    EXPECT_EQ(d.mbnrMode[2], 2);
    EXPECT_EQ(d.mbnrStrength[2][4][0], 9);
    EXPECT_EQ(d.mbnrStrength[2][4][1], 10);

    // Without the noise section the strengths stay; the block says the frame was not side by
    // side.
    header.sectionOffset[7] = 0;
    reinterpret_cast<sCIspMetaDataSharedInput*>(&bytes[kInput])->halfResPass = 0;
    ASSERT_EQ(msc->RawReprocessConfigurationUpdate(0, bytes, false), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->sbsEnable, 0);
    EXPECT_EQ(d.rnfStrength[0], 9);
    EXPECT_EQ(d.mbnrMode[2], 2);
    // A block too short for its header restores nothing but the output.
    EXPECT_EQ(msc->RawReprocessConfigurationUpdate(0, std::span(bytes).first(8), false), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->sbsEnable, 0);

    // A frame taken with another front-end output brings back its scaler window and output and
    // its crops, and the channel programs them.
    auto& input = *reinterpret_cast<sCIspMetaDataSharedInput*>(&bytes[kInput]);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    input.captureSize = {static_cast<uint16_t>(info.rawWidth),
                         static_cast<uint16_t>(info.rawHeight)};
    input.sensorRegion = {0, 0, 2112, 1188};
    input.ispCrop = {16, 8, 2080, 1170};
    input.frontEndCrop = {48, 20, 2048, 1152};
    input.frontEndOutputSize = {1024, 576};
    input.outputCrop = {0, 0, 1024, 576};
    input.secondOutputCrop = {256, 144, 512, 288};
    ASSERT_EQ(msc->RawReprocessConfigurationUpdate(0, bytes, false), 0);
    EXPECT_EQ(info.fesOutputWidth, 1024);
    EXPECT_EQ(info.fesOutputHeight, 576);
    EXPECT_EQ(info.fesCrop, (sCIspRect{32, 12, 2048, 1152}));
    EXPECT_EQ(info.frontEndCrop, (sCIspRect{16, 8, 2080, 1170}));
    EXPECT_EQ(info.outputCrop[1], (sCIspRect{256, 144, 512, 288}));
}

// The temporal filter starts with two reference frames of the channel's largest front-end
// output from the flow, lines of 16-bit samples 64-aligned; it can be enabled only once
// started, and its stop gives the frames back.
TEST_F(GenerationWithPools, TheTemporalFilterTakesItsReferenceFramesForItsRun) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CImageFlowFennel& flow = *msc->ImageFlow();
    const auto& d = *flow.AlgoControlGet()->Descr(0);
    uint32_t reply = 0;
    const auto send = [&](uint16_t id) {
        sFrame f(id);
        return msc->ChannelCommand(f.frame(), 12, &reply);
    };
    const auto reference = [&] {
        return flow.PoolGet(0, FILTER_VIDEOFLOW, CVideoFlowFennel::kCtfPool);
    };
    // Refused until started, with the line the debug level lets through.
    const int level = msc->DbgLevelGet();
    const auto refusal = [&](uint8_t level) {
        msc->DbgLevelSet(level);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_ENABLE), -1) << "not started";
        return ::testing::internal::GetCapturedStdout();
    };
    const std::string refused = refusal(10);
    EXPECT_NE(refused.find(": Temporal filtering is not started yet!\n"), std::string::npos)
        << refused;
    EXPECT_EQ(refusal(9).find("Temporal filtering"), std::string::npos);
    msc->DbgLevelSet(level);
    EXPECT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_START), -1) << "no configuration: no size";
    EXPECT_EQ(reference(), nullptr);

    // Not side by side, whatever the sensor's tuning says.
    sFrame sbs(CISP_CMD_CH_SBS_ENABLE);
    sbs.Put<uint8_t>(12, 0);
    ASSERT_EQ(msc->ChannelCommand(sbs.frame(), 13, &reply), 0);
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    // The front end's largest output of one pipeline for the configuration's sensor size.
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    const auto strideOf = [](size_t width) { return (width * 2 + 32 + 63) / 64 * 64; };
    const sFesSize max = SinglePipelineMaxFESOutputSize(
        {info.sensorWidth, info.sensorHeight, 0, false, info.reference}, {4224, 3176});
    const size_t width = max.width, height = max.height;
    ASSERT_GT(width, 0u);
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_START), 0);
    const size_t stride = strideOf(width);
    ASSERT_NE(reference(), nullptr);
    EXPECT_EQ(reference()->BufferInPoolGet(), 2u);
    EXPECT_EQ(reference()->PlaneStride(0), stride);
    EXPECT_EQ(reference()->PlaneSize(0), stride * height);
    EXPECT_EQ(d.CTFPixFmt, 4) << "16-bit samples";
    const size_t blocks = SharedBlocks();
    EXPECT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_START), 0);
    EXPECT_EQ(SharedBlocks(), blocks) << "started already";
    EXPECT_EQ(msc->ChannelSpare(), 2u) << "started already";

    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_ENABLE), 0);
    EXPECT_FALSE(d.tfOff);
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_STOP), 0);
    EXPECT_TRUE(d.tfOff);
    EXPECT_EQ(reference(), nullptr);
    EXPECT_EQ(SharedBlocks(), blocks - 2) << "both frames given back";
    EXPECT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_STOP), 0) << "stopped already";
    EXPECT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_ENABLE), -1);
    // A motion history that is on already is left as it is, and the out-word says so.
    auto& history = const_cast<sDSCChannelInfo&>(info).tfMotionHistory;
    history = 1;
    EXPECT_EQ(send(CISP_CMD_TOVRA_CH_MOTION_HISTORY_START), 0);
    EXPECT_EQ(msc->ChannelSpare(), 2u) << "motion history on already";
    history = 0;

    // Side by side, as the host asks or the tuning gives it, each half of the side-by-side
    // sensor's largest output is filtered.
    sbs.Put<uint8_t>(12, 255);
    ASSERT_EQ(msc->ChannelCommand(sbs.frame(), 13, &reply), 0);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    const CSensorTuningParam* tuning = CTuningParamService::instance->TuningParamsByID(
        msc->ChannelCapture(0)->ImageSensorGet()->ConfigGet(0)->sensorId);
    ASSERT_TRUE(tuning && tuning->EnableSBS(0)) << "the sensor's tuning runs it side by side";
    ASSERT_EQ(info.sbsEnable, 1);
    const sFesSize pair = SinglePipelineMaxFESOutputSize(
        {info.sensorWidth, info.sensorHeight, 0, true, info.reference}, {4224, 3176});
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_START), 0);
    ASSERT_NE(reference(), nullptr);
    EXPECT_EQ(reference()->PlaneStride(0), strideOf((pair.width + 1) / 2));
    EXPECT_EQ(reference()->PlaneSize(0), strideOf((pair.width + 1) / 2) * ((pair.height + 1) / 2));
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_STOP), 0);
}

// The local tone mapping's grid covers the front-end scaler's output: the sensor image until
// the host sizes the scaler, then the host's size; side by side, the host's choice or the
// tuning's, one half of it.
TEST_F(GenerationWithPools, TheToneMappingGridFollowsTheFrontEndOutput) {
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    uint32_t reply = 0;
    struct sCase {
        uint8_t sbs;                   // the host's side-by-side choice (255: the tuning's, on)
        uint32_t fesWidth, fesHeight;  // 0: not sized by the host
        uint32_t width, height;        // what the grid covers
    } const cases[] = {{0, 0, 0, 4224, 3176},
                       {255, 0, 0, 2112, 1588},
                       {0, 1920, 1080, 1920, 1080},
                       {1, 1920, 1080, 960, 540}};
    for (const sCase& k : cases) {
        SCOPED_TRACE(testing::Message() << int{k.sbs} << " " << k.fesWidth);
        ASSERT_EQ(msc->ChannelSetup(0), 0);
        sFrame sbs(CISP_CMD_CH_SBS_ENABLE);
        sbs.Put<uint8_t>(12, k.sbs);
        ASSERT_EQ(msc->ChannelCommand(sbs.frame(), 13, &reply), 0);
        sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
        ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
        ASSERT_EQ(info.sensorWidth, 4224u);
        EXPECT_EQ(info.sbsEnable, k.sbs != 0);
        if (k.fesWidth) {
            sFrame size(CISP_CMD_CH_FES_OUTPUT_SIZE_SET);
            size.Put<uint32_t>(12, k.fesWidth).Put<uint32_t>(16, k.fesHeight);
            ASSERT_EQ(msc->ChannelCommand(size.frame(), 20, &reply), 0);
        }
        ASSERT_EQ(msc->ProcWindowRegionSet(0), 0);
        const sLtmBlockGeometry grid = CLTMComputeLTM52::GetLTMBlockSize(k.width, k.height);
        EXPECT_EQ(d.ltmGrid.blockWidth, grid.blockWidth);
        EXPECT_EQ(d.ltmGrid.blockHeight, grid.blockHeight);
        EXPECT_EQ(info.ltmWidth, k.width);
        EXPECT_EQ(info.ltmHeight, k.height);
        EXPECT_EQ(info.ltmLastMode, info.ltmMode);
        ASSERT_EQ(msc->ChannelTearDown(0), 0);
    }
    // The same geometry in another pipe mode initialises the tone mapping again, and so does a
    // new selection of the same configuration.
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    ASSERT_EQ(msc->ProcWindowRegionSet(0), 0);
    ASSERT_EQ(info.ltmLastMode, 4);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    EXPECT_EQ(info.ltmWidth, 0) << "the geometry given before is forgotten";
    EXPECT_EQ(info.ltmLastMode, CDSControllerFennel::kLtmModeUnset);
    ASSERT_EQ(msc->ProcWindowRegionSet(0), 0);
    ASSERT_EQ(info.ltmLastMode, 4);
    const_cast<sDSCChannelInfo&>(info).ltmMode = 2;
    ASSERT_EQ(msc->ProcWindowRegionSet(0), 0);
    EXPECT_EQ(info.ltmLastMode, 2);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The local histogram's 8 x 6 blocks over a crop: block widths a multiple of 8, the region's
// width a multiple of 64 and its height of 48, then through the statistics' decimation.
TEST(LocalHistogramWindow, AnEightBySixGridOverTheCropInDecimatedPixels) {
    struct sCase {
        sCIspRect crop;
        uint8_t shiftX, shiftY;
        uint16_t blockWidth, blockHeight;
        sBTRect region;
    } const cases[] = {
        {{0, 0, 1920, 1080}, 0, 0, 240, 176, {0, 0, 1920, 1056}},
        {{100, 50, 1000, 500}, 1, 1, 120, 80, {50, 25, 480, 240}},
        {{0, 0, 4224, 3176}, 1, 0, 528, 528, {0, 0, 2112, 3168}},
        {{0, 0, 40, 40}, 0, 0, 0, 0, {0, 0, 0, 0}},
    };
    for (const sCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.crop.width << "x" << k.crop.height);
        const sLocalHistogramWindow w = LocalHistogramWindow(k.crop, k.shiftX, k.shiftY);
        EXPECT_EQ(w.config.input, 2u) << "the output crop's picture";
        EXPECT_EQ(w.config.blockWidth, k.blockWidth);
        EXPECT_EQ(w.config.blockHeight, k.blockHeight);
        EXPECT_EQ(w.region, k.region);
    }
}

// The colour block's local histogram, which the tone mapping reads, stays on only while the host's
// enable or the second enable asks for it; the statistics' window follows the same enables.
TEST_F(GenerationWithPools, TheLocalHistogramIsOffUnlessAnEnableAsksForIt) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    ASSERT_GE(info.sensorWidth, 544u) << "a picture large enough for the tone mapping's grid";
    EXPECT_EQ(info.localHistogramHold, 1u) << "set-up holds the host's enable";
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    struct {
        uint8_t host, second;
        uint16_t on;
    } const cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << int{k.host} << int{k.second});
        sFrame enable(CISP_CMD_TOVRA_CH_LOCAL_HISTOGRAM_ENABLE);
        enable.Put<uint8_t>(12, k.host);
        ASSERT_EQ(msc->ChannelCommand(enable.frame(), 13, &reply), 0);
        info.localHistogramSecond = k.second;
        // The crops place the statistics' windows once: here each time (what else they set is
        // not this story's).
        info.statWindowsSet = 0;
        msc->CropRegionSet(0);
        EXPECT_EQ(d.localHistEn, k.on);
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The host's lens-shading calibration is copied off its frame, which the host reuses at once:
// the Bayer block reads the channel's copy. A calibration whose grid does not fit is refused and
// the one before stays; from the next crops on, both shading blocks know where the stream lies
// in the calibrated image.
TEST_F(GenerationWithPools, TheShadingCalibrationIsTheChannelsCopyAndTheCropsPlaceIt) {
    ASSERT_EQ(msc->Start(), 0);  // the shading filter's task runs
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    const sCImageSensorConfig* mode = msc->ChannelCapture(0)->ImageSensorGet()->ConfigGet(0);
    ASSERT_NE(mode, nullptr);

    // A calibration of the whole sensor, 4224 x 3176, on a grid of 9 x 5.
    constexpr uint16_t kColumns = 9, kRows = 5, kCellWidth = 264, kCellHeight = 397;
    const size_t points = size_t{kColumns} * kRows;
    std::vector<uint8_t> frame(kLSCConfigureHeaderBytes + 4 * points * 2, 0);
    sCIspCmdTovraChLSCConfigure header{};
    header.id = static_cast<uint16_t>(CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET);
    header.width = 2 * kCellWidth * (kColumns - 1);
    header.height = 2 * kCellHeight * (kRows - 1);
    for (size_t k = 0; k < kLSCChannelCount; k++) {
        sCIspLSCChannelDescriptor& c = header.channels[k];
        c.maxGain = 8192;
        c.cellWidth = kCellWidth;
        c.cellHeight = kCellHeight;
        c.dataOffset = static_cast<uint16_t>(k * points);
        c.rowPitch = 2 * kColumns;
        c.gridWidth = kColumns;
        c.gridHeight = kRows;
    }
    std::memcpy(frame.data(), &header, kLSCConfigureHeaderBytes);
    for (size_t i = 0; i < 4 * points; i++) {
        const uint16_t gain = static_cast<uint16_t>(8192 + i);
        std::memcpy(frame.data() + kLSCConfigureHeaderBytes + 2 * i, &gain, 2);
    }
    const std::vector<uint8_t> sent = frame;
    auto* f = reinterpret_cast<uCIspCmd*>(frame.data());
    const auto length = static_cast<uint32_t>(frame.size());
    EXPECT_NE(msc->ChannelCommand(f, kLSCConfigureHeaderBytes - 1, &reply), 0) << "no header";
    ASSERT_EQ(msc->ChannelCommand(f, length, &reply), 0);
    EXPECT_EQ(info.lscConfigured, 1);
    ASSERT_NE(d.pLSCConfig, nullptr);
    EXPECT_NE(d.pLSCConfig, frame.data()) << "not the host's frame";
    std::fill(frame.begin(), frame.end(), 0xEE);
    EXPECT_EQ(std::memcmp(d.pLSCConfig, sent.data(), sent.size()), 0);

    // A grid wider than the gains sent: refused, and the blocks keep the calibration they have.
    const void* kept = d.pLSCConfig;
    std::copy(sent.begin(), sent.end(), frame.begin());
    auto wide = header;
    for (auto& c : wide.channels)
        c.gridWidth = 60;
    std::memcpy(frame.data(), &wide, kLSCConfigureHeaderBytes);
    EXPECT_NE(msc->ChannelCommand(f, length, &reply), 0);
    EXPECT_EQ(d.pLSCConfig, kept);
    EXPECT_EQ(std::memcmp(kept, sent.data(), sent.size()), 0) << "still there to be read";
    // Refused again: the channel still holds what both blocks read.
    EXPECT_NE(msc->ChannelCommand(f, length, &reply), 0);
    EXPECT_EQ(d.pLSCConfig, kept);
    EXPECT_TRUE(kept == info.lscTable || kept == info.lscTablePrevious);
    EXPECT_EQ(std::memcmp(kept, sent.data(), sent.size()), 0);

    // Where the stream lies in the calibrated image, as the crops give it to both blocks.
    const sLSParamsCropped crop = msc->LensShadingCropOf(0);
    // The configuration's raw image, in full-resolution pixels of the calibration.
    const uint16_t hs = mode->binW ? 1 : 0, vs = mode->binH ? 1 : 0;
    EXPECT_EQ(crop.horizontalShift, hs);
    EXPECT_EQ(crop.verticalShift, vs);
    EXPECT_EQ(crop.windowX, mode->readoutOffsetX);
    EXPECT_EQ(crop.windowY, mode->readoutOffsetY);
    EXPECT_EQ(crop.windowWidth, uint32_t{info.rawWidth} << hs);
    EXPECT_EQ(crop.windowHeight, uint32_t{info.rawHeight} << vs);
    EXPECT_EQ(crop.outputWidth, info.rawWidth);
    EXPECT_EQ(crop.referenceWidth, header.width);
    EXPECT_EQ(crop.referenceHeight, header.height);
    EXPECT_EQ(crop.fesWidth, info.rawWidth) << "the scaler reads the whole image";
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->lscConfigured, 0) << "the copy goes with the channel";
    EXPECT_EQ(msc->Stop(), 0);
}

TEST_F(GenerationWithPools, SettingsReachTheAlgorithmControl) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CAlgoControlFennel* algo = msc->ImageFlow()->AlgoControlGet();
    ASSERT_NE(algo, nullptr);
    const auto& d = *algo->Descr(0);
    uint32_t reply = 0;

    // A frame one byte short of its payload reaches nothing.
    sFrame keys(CISP_CMD_CH_KEYPOINT_CONFIG_SET);
    keys.Put<uint16_t>(12, 11).Put<uint16_t>(14, 22).Put<uint16_t>(16, 33).Put<uint16_t>(18, 44);
    EXPECT_EQ(msc->ChannelCommand(keys.frame(), 19, &reply), -1);
    sFrame get(CISP_CMD_CH_KEYPOINT_CONFIG_GET);
    ASSERT_EQ(msc->ChannelCommand(get.frame(), 12, &reply), 0);
    EXPECT_EQ(get.Get<uint16_t>(12), 0);
    // Whole, the configuration comes back as it went.
    ASSERT_EQ(msc->ChannelCommand(keys.frame(), 20, &reply), 0);
    ASSERT_EQ(msc->ChannelCommand(get.frame(), 12, &reply), 0);
    EXPECT_EQ(reply, 20u);
    EXPECT_EQ(get.Get<uint16_t>(12), 11);
    EXPECT_EQ(get.Get<uint16_t>(18), 44);

    // Processing modes other than 1 and 2 mean 0.
    struct sMode {
        uint32_t asked, kept;
    } const modes[] = {{2, 2}, {7, 0}, {1, 1}};
    for (const sMode& m : modes) {
        sFrame slave(CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG);
        slave.Put<uint32_t>(12, m.asked);
        ASSERT_EQ(msc->ChannelCommand(slave.frame(), 16, &reply), 0);
        EXPECT_EQ(d.reduceLevel, m.kept) << m.asked;
    }
    sFrame camera(CISP_CMD_CH_CAMERA_PROCESSING_CONFIG);
    camera.Put<uint32_t>(12, 3);
    ASSERT_EQ(msc->ChannelCommand(camera.frame(), 16, &reply), 0);
    EXPECT_EQ(d.camProcMode, 3u);

    sFrame cascade(CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET);
    cascade.Put<uint32_t>(12, 1);
    ASSERT_EQ(msc->ChannelCommand(cascade.frame(), 16, &reply), 0);
    EXPECT_EQ(d.auxSclCascadeMode, 1u);
    EXPECT_EQ(msc->ChannelInfo(0)->synchronisedZoom, 1);

    sFrame hr(CISP_CMD_CH_HR_ENABLE);
    hr.Put<uint32_t>(12, 1).Put<uint32_t>(16, 1);
    ASSERT_EQ(msc->ChannelCommand(hr.frame(), 20, &reply), 0);
    EXPECT_EQ(d.hrEn[1], 1) << "use case 1";
    EXPECT_EQ(msc->ChannelInfo(0)->highlightRecovery, 1);
    sFrame clut(CISP_CMD_CH_LTM_STATIC_CLUT_ENABLE);
    clut.Put<uint8_t>(12, 1);
    ASSERT_EQ(msc->ChannelCommand(clut.frame(), 13, &reply), 0);
    EXPECT_TRUE(d.staticCLUTEn);
    sFrame body(CISP_CMD_CH_BODY_DETECITON_CONTROL);
    body.Put<uint32_t>(12, 1);
    ASSERT_EQ(msc->ChannelCommand(body.frame(), 16, &reply), 0);
    EXPECT_TRUE(d.dpmEn);

    sFrame chroma(CISP_CMD_CH_SCALER_CHROMA_SAMPLE_OFFSET_SET);
    chroma.Put<uint8_t>(12, 5).Put<uint8_t>(13, 6).Put<uint32_t>(16, 1);
    ASSERT_EQ(msc->ChannelCommand(chroma.frame(), 20, &reply), 0);
    EXPECT_EQ(d.chromaOffsetA[1], 5);
    EXPECT_EQ(d.chromaOffsetB[1], 6);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The visual-inertial output's down-scale factor picks the pyramid's level unless the host
// configured the pyramid.
TEST_F(Generation, TheVioDownScaleFactorPicksThePyramidsLevel) {
    constexpr size_t kChannel = 2;
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(kChannel), 0);
    ASSERT_NE(msc->ImageFlow()->VioProcGet(), nullptr);
    uint32_t reply = 0;
    const auto factorSet = [&](uint16_t factor, uint8_t faces) {
        sFrame f(CISP_CMD_CH_VIO_DOWN_SCALE_FACTOR_SET, kChannel);
        f.Put(12, factor).Put(14, faces);
        EXPECT_EQ(msc->ChannelCommand(f.frame(), 15, &reply), 0) << std::hex << factor;
        return f.Get<uint16_t>(12);
    };
    struct {
        uint16_t factor;
        uint8_t faces;
        uint16_t kept;
        uint8_t level;
    } const cases[] = {
        {0x0400, 0, 0x0400, 0}, {0x0800, 0, 0x0800, 1}, {0x1000, 0, 0x1000, 2},
        {0x2000, 0, 0x2000, 3}, {0x4000, 0, 0x4000, 4}, {0x0800, 1, 0x0800, 4},
        {0x0C00, 0, 0x0800, 1},  // 3x is no step of the scaler
        {0x4400, 0, 0x0800, 1},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(factorSet(k.factor, k.faces), k.kept) << std::hex << k.factor;
        EXPECT_EQ(msc->ChannelInfo(kChannel)->vioDownScale, k.kept) << std::hex << k.factor;
        EXPECT_EQ(msc->ChannelInfo(kChannel)->pyramidLevels, k.level) << std::hex << k.factor;
    }
    msc->AuxPyramidSet(kChannel, true, true, 2);
    factorSet(0x1000 * 2, 0);
    EXPECT_EQ(msc->ChannelInfo(kChannel)->pyramidLevels, 2) << "the host's pyramid keeps its level";

    ASSERT_EQ(msc->ChannelTearDown(kChannel), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// The last active channel to stop leaves the multi-camera session: the exposure's channels are
// in no session again, whatever session the host had put them in, and the channel is no member.
TEST_F(Generation, TheLastChannelToStopTakesTheFiltersOutOfTheSession) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    auto* ae = static_cast<CAETovra*>(msc->ChannelExposure(1));
    ASSERT_NE(ae, nullptr);
    const uint8_t rearPair[2] = {0, 0};
    ASSERT_EQ(ae->MultiCamSessionSet(1, 2, rearPair), 0);
    ASSERT_EQ(ae->Record(0)->session, 0);
    sFrame member(CISP_CMD_CH_MULTI_CAM_ENABLE, 1);
    uint32_t reply = 0;
    ASSERT_EQ(msc->ChannelCommand(member.Put<uint8_t>(12, 1).frame(), 13, &reply), 0);
    ASSERT_EQ(msc->ChannelInfo(1)->multiCamMember, 1);

    msc->MultiCamSessionLeave(1);
    EXPECT_EQ(msc->ChannelInfo(1)->multiCamMember, 0);
    for (uint64_t ch = 0; ch < 2; ch++)
        EXPECT_EQ(ae->Record(ch)->session, CAETovra::kNoSession) << ch;
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// The temporal filter's reference frames are shared by the session's active channels when three
// or more are active and each is in one of the session's synchronised groups; the host's
// multi-camera enable of single channels plays no part in it.
TEST_F(Generation, TheSessionsActiveChannelsDecideTheSharedReferenceFrames) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    constexpr uint8_t kNone = 0xFF;
    const struct {
        uint32_t mask, count;
        uint8_t groupOf[6];
        bool shared;
    } cases[] = {
        {0b111, 3, {0, 0, 1, kNone, kNone, kNone}, true},
        {0b10011, 3, {0, 0, kNone, kNone, 0, kNone}, true},
        {0b111, 3, {0, 0, kNone, 1, kNone, kNone}, false},  // channel 2 is in no group
        {0b11, 2, {0, 0, kNone, kNone, kNone, kNone}, false},
        {0b111, 2, {0, 0, 0, kNone, kNone, kNone}, false},  // the count, not the mask, counts
    };
    for (const auto& k : cases) {
        msc->ActiveChannelsSet(k.count, k.mask);
        msc->MultiCamSessionSet(true, k.count, k.mask, k.groupOf);
        EXPECT_EQ(msc->ShouldEnableSharedCTFPool(0), k.shared) << k.mask << " " << k.count;
        msc->MultiCamSessionSet(false, 0, 0, nullptr);
        EXPECT_FALSE(msc->ShouldEnableSharedCTFPool(0)) << "the session ended";
    }

    // Three channels that joined by the multi-camera enable, with no session.
    uint32_t reply = 0;
    for (const uint16_t ch : {0, 1, 4}) {
        sFrame member(CISP_CMD_CH_MULTI_CAM_ENABLE, ch);
        ASSERT_EQ(msc->ChannelCommand(member.Put<uint8_t>(12, 1).frame(), 13, &reply), 0) << ch;
    }
    ASSERT_EQ(msc->MultiCam().count, 3u);
    EXPECT_FALSE(msc->ShouldEnableSharedCTFPool(0));
    // A session's channel that stops leaves two active.
    const uint8_t rear[6] = {0, 0, 0, kNone, kNone, kNone};
    msc->MultiCamSessionSet(true, 3, 0b111, rear);
    msc->ActiveChannelsSet(3, 0b111);
    EXPECT_TRUE(msc->ShouldEnableSharedCTFPool(0));
    msc->ActiveChannelsSet(2, 0b011);
    EXPECT_FALSE(msc->ShouldEnableSharedCTFPool(0));
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// Ending the session takes every active channel that has a sensor out of it: its exposure and
// white balance work alone again. A channel without a sensor is passed over.
TEST_F(Generation, EndingTheSessionTakesItsChannelsFiltersOutOfIt) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    ASSERT_TRUE(msc->SensorPresent(0));
    ASSERT_FALSE(msc->SensorPresent(1));
    auto* ae = static_cast<CAETovra*>(msc->ChannelExposure(0));
    auto* awb = static_cast<CAWBTovra*>(msc->ChannelWhiteBalance(0));
    ASSERT_NE(ae, nullptr);
    ASSERT_NE(awb, nullptr);
    const uint8_t rearPair[6] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(ae->MultiCamSessionSet(0, 6, rearPair), 0);
    ASSERT_EQ(awb->MultiCamSessionSet(0, 6, rearPair), 0);
    ASSERT_EQ(ae->Record(0)->session, 0);
    ASSERT_EQ(awb->Channel(0)->session, 0);
    msc->ActiveChannelsSet(2, 0b11);
    msc->MultiCamSessionSet(true, 2, 0b11, rearPair);
    ASSERT_TRUE(msc->MultiCamSessionActive());

    msc->MultiCamSessionSet(false, 0, 0, nullptr);
    EXPECT_FALSE(msc->MultiCamSessionActive());
    EXPECT_EQ(ae->Record(0)->session, CAETovra::kNoSession);
    EXPECT_EQ(awb->Channel(0)->session, CAWBTovra::kNoSession);
    // The next session's channels are counted afresh.
    msc->MultiCamSessionSet(true, 3, 0b111, rearPair);
    EXPECT_FALSE(msc->ShouldEnableSharedCTFPool(0)) << "no channel active yet";
    msc->MultiCamSessionSet(false, 0, 0, nullptr);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// The host's exposure ratio of a slave camera reaches the algorithm control as a ratio, the depth
// outputs their buffers; the attention's custom block must be in its frame.
TEST_F(GenerationWithPools, TheExposureRatioDepthOutputsAndTheAttentionsCustomBlock) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    uint32_t reply = 0;
    for (const uint32_t q8 : {0x180u, 0x100u}) {
        sFrame ratio(CISP_CMD_CH_AE_MS_RATIO_SET);
        ratio.Put(12, q8);
        EXPECT_EQ(msc->ChannelCommand(ratio.frame(), 16, &reply), 0) << q8;
        EXPECT_FLOAT_EQ(d.aeMasterSlaveRatio, static_cast<float>(q8) / 256.0f);
    }
    // The depth outputs take the flow's depth buffers; no session, so no portrait.
    sFrame depth(CISP_CMD_CH_PDE_OUTPUT_ENABLE);
    depth.Put<uint8_t>(12, 1);
    EXPECT_EQ(msc->ChannelCommand(depth.frame(), 14, &reply), 0);
    EXPECT_TRUE(d.pdeEnPreview);
    EXPECT_FALSE(d.pdeEnStill);
    EXPECT_GT(msc->ImageFlow()->BuffPoolGet(FENNELBUFFPOOL_PDE)->BufferInPoolGet(), 0u);
    EXPECT_FALSE(CSystemConfigurator::instance->IsPortraitMode());
    sFrame custom(CISP_CMD_CH_ATTN_ONLINE_CUSTOM);
    EXPECT_EQ(msc->ChannelCommand(custom.frame(), 20, &reply), 0) << "disabled, no block";
    custom.Put<uint32_t>(12, 1).Put<uint32_t>(16, 128);
    EXPECT_EQ(msc->ChannelCommand(custom.frame(), 40, &reply), -1) << "the block is cut short";
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

TEST_F(GenerationWithPools, ChannelSettingsAndFixedAnswers) {
    uint32_t reply = 0;
    EXPECT_EQ(msc->ChannelInfo(1)->sbsOverride, 255) << "the tuning's choice until the host's";
    sFrame sbs(CISP_CMD_CH_SBS_ENABLE, 1);
    sbs.Put<uint8_t>(12, 1);
    ASSERT_EQ(msc->ChannelCommand(sbs.frame(), 13, &reply), 0);
    EXPECT_EQ(msc->ChannelInfo(1)->sbsOverride, 1);

    sFrame multi(CISP_CMD_CH_MULTI_BIT_ENABLE_SET);
    multi.Put<uint8_t>(12, 9);
    ASSERT_EQ(msc->ChannelCommand(multi.frame(), 13, &reply), 0);
    EXPECT_TRUE(msc->MultiBitEnable());

    // Multi-camera use: the second member of the rear pair joins group 0 with the first.
    for (const size_t ch : {0, 1}) {
        sFrame multiCam(CISP_CMD_CH_MULTI_CAM_ENABLE, ch);
        multiCam.Put<uint8_t>(12, 1);
        EXPECT_EQ(msc->ChannelCommand(multiCam.frame(), 13, &reply), 0) << ch;
    }
    EXPECT_EQ(msc->MultiCam().mask, 0b11u);
    EXPECT_EQ(msc->MultiCam().groupMask[0], 0b11u);
    sFrame lone(CISP_CMD_CH_MULTI_CAM_ENABLE, 5);
    lone.Put<uint8_t>(12, 1);
    EXPECT_EQ(msc->ChannelCommand(lone.frame(), 13, &reply), -1) << "channel 5 has no group";
    EXPECT_EQ(msc->MultiCam().mask, 0b11u);
    // While the host's multi-camera session is open the enable is ignored; once it ended the
    // enable takes effect again.
    msc->MultiCamSessionSet(true, 2, 0b11, nullptr);
    sFrame leave(CISP_CMD_CH_MULTI_CAM_ENABLE, 1);
    leave.Put<uint8_t>(12, 0);
    EXPECT_EQ(msc->ChannelCommand(leave.frame(), 13, &reply), 0);
    EXPECT_EQ(msc->MultiCam().mask, 0b11u);
    EXPECT_EQ(msc->ChannelInfo(1)->multiCamMember, 1);
    msc->MultiCamSessionSet(false, 0, 0, nullptr);
    EXPECT_EQ(msc->ChannelCommand(leave.frame(), 13, &reply), 0);
    EXPECT_EQ(msc->MultiCam().mask, 0b01u);

    sFrame ai(CISP_CMD_CH_AICAM_GET_OUTPUT_SIZE);
    ASSERT_EQ(msc->ChannelCommand(ai.frame(), 12, &reply), 0);
    EXPECT_EQ(reply, 20u);
    EXPECT_EQ(ai.Get<uint32_t>(12), 4096u);
    EXPECT_EQ(ai.Get<uint32_t>(16), 512000u);

    // The bench names no board: its wide camera switches over at 1x.
    sFrame switchover(CISP_CMD_CH_MS_SWITCHOVER_ZOOM_FACTOR_GET);
    ASSERT_EQ(msc->ChannelCommand(switchover.frame(), 12, &reply), 0);
    EXPECT_EQ(reply, 14u);
    EXPECT_EQ(switchover.Get<uint16_t>(12), 1024);
}

TEST(SwitchoverZoomFactor, ByBoardAndCamera) {
    const uint16_t delta[2] = {1536, 2048};
    struct sCase {
        uint32_t platform, camera;
        uint16_t factor;
    } const cases[] = {
        {90, 0, 2048},  {175, 1, 1024}, {172, 0, 2048}, {173, 1, 3072},
        {172, 2, 1024}, {100, 1, 1536}, {100, 0, 1024},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(SwitchoverZoomFactor(c.platform, c.camera, delta), c.factor)
            << c.platform << " camera " << c.camera;
}

}  // namespace

namespace {

// Configures output `output` of a channel as the controller does for the host's output command.
int ConfigureOutput(CDSControllerFennel& c, eBackEndOutput output, uint32_t width, uint32_t height,
                    size_t channel = 0) {
    sOutputConfig config{};
    config.width = width;
    config.height = height;
    config.stride[0] = width;
    config.stride[1] = width;
    config.bufferWidth = width;
    config.bufferHeight = height;
    config.configured = 1;
    if (c.BufferOutputConfigure(channel, output, config) != 0)
        return -1;
    return c.OutputConfigSet(channel, output, config);
}

TEST_F(GenerationWithPools, ProcessingSwitchesReachTheAlgorithmControlsDescriptor) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    uint32_t reply = 0;
    // The stabilisation statistics and their second output: bits 0 and 1.
    sFrame vis(CISP_CMD_CH_VIS_CONTROL);
    vis.Put<uint32_t>(12, 1).Put<uint32_t>(16, 1);
    ASSERT_EQ(msc->ChannelCommand(vis.frame(), 20, &reply), 0);
    EXPECT_EQ(d.visOn, 3u);
    vis.Put<uint32_t>(16, 0);
    ASSERT_EQ(msc->ChannelCommand(vis.frame(), 20, &reply), 0);
    EXPECT_EQ(d.visOn, 1u);
    // Parameters that the back end has no place for are refused, not dropped.
    sFrame params(CISP_CMD_CH_VIS_ALG_PARAMETER);
    EXPECT_EQ(msc->ChannelCommand(params.frame(), 28, &reply), -1);
    // The centred field of view is the back end's to keep, on and off again.
    for (const uint16_t on : {1, 0x100, 0}) {
        sFrame cfov(CISP_CMD_CH_CFOV_ENABLE);
        cfov.Put<uint16_t>(12, on);
        EXPECT_EQ(msc->ChannelCommand(cfov.frame(), 14, &reply), 0) << on;
        EXPECT_EQ(msc->ChannelInfo(0)->centredFov, on != 0 ? 1 : 0) << on;
    }
}

TEST_F(GenerationWithPools, ManualControlFixesTheBlocksSettingsFromTheFrame) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& m = msc->ImageFlow()->AlgoControlGet()->Descr(0)->paramManual;
    uint32_t reply = 0;
    sFrame enable(CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE);
    enable.Put<uint32_t>(12, 1).Put<uint32_t>(16, 2);  // the colour matrix, mode 2
    ASSERT_EQ(msc->ChannelCommand(enable.frame(), 20, &reply), 0);
    EXPECT_EQ(m.controlMode[1], 2u);
    enable.Put<uint32_t>(16, 7);  // a mode the blocks do not know is 0
    ASSERT_EQ(msc->ChannelCommand(enable.frame(), 20, &reply), 0);
    EXPECT_EQ(m.controlMode[1], 0u);
    // White-balance gains R, G, B: the two greens take the one G.
    sFrame wb(CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG);
    wb.Put<uint32_t>(12, 0).Put<uint16_t>(16, 0x180).Put<uint16_t>(18, 0x100).Put<uint16_t>(20,
                                                                                            0x220);
    ASSERT_EQ(msc->ChannelCommand(wb.frame(), 22, &reply), 0);
    EXPECT_EQ(m.wbGain[0][0], 0x180);
    EXPECT_EQ(m.wbGain[0][2], 0x100);
    EXPECT_EQ(m.wbGain[0][3], 0x220);
    EXPECT_EQ(msc->ChannelCommand(wb.frame(), 21, &reply), -1) << "one byte of gains short";
    // A matrix of nine values, and a local tone mapping that claims more entries than it has.
    sFrame ccm(CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG);
    ccm.Put<uint32_t>(12, 1).Put<int16_t>(16, 4096).Put<int16_t>(32, -7);
    ASSERT_EQ(msc->ChannelCommand(ccm.frame(), 34, &reply), 0);
    EXPECT_EQ(m.ccm[0], 4096);
    EXPECT_EQ(m.ccm[8], -7);
    sFrame ltm(CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG);
    ltm.Put<uint32_t>(12, 3).Put<uint8_t>(16, 1).Put<uint16_t>(18, 8);
    EXPECT_EQ(msc->ChannelCommand(ltm.frame(), 64, &reply), -1) << "8 entries need 48 bytes";
    // The tone mapping's manual value (16 bits) and word (32 bits) lie within the frame.
    struct sLtmValue {
        uint32_t type, length;
        int status;
    } const values[] = {{5, 18, 0}, {5, 17, -1}, {6, 20, 0}, {6, 19, -1}};
    for (const sLtmValue& v : values) {
        sFrame value(CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG);
        value.Put<uint32_t>(12, v.type).Put<uint32_t>(16, 1);
        EXPECT_EQ(msc->ChannelCommand(value.frame(), v.length, &reply), v.status)
            << v.type << " in " << v.length;
    }
    sFrame none(CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG);
    none.Put<uint32_t>(12, 9);
    EXPECT_EQ(msc->ChannelCommand(none.frame(), 17, &reply), 0) << "no control 9: nothing";
}

TEST_F(GenerationWithPools, AnOutputsColourRangeChoosesItsConversion) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    // The luma row of each range: BT.601's 0.299, 0.587 and 0.114 in 1/4096, scaled by 219/255
    // for video range, and BT.709's 0.2126, 0.7152 and 0.0722 at video range.
    struct sCase {
        uint32_t range;
        eBackEndOutput output;
        size_t flow;
        int16_t luma[3];
        int16_t lumaOffset;
    } const cases[] = {
        {0, kOutputMain, 0, {1224, 2404, 466}, 0},
        {1, kOutputScl1, 0, {1052, 2065, 401}, 4096},
        {2, kOutputCapture, 1, {748, 2516, 254}, 4096},
    };
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.range);
        sOutputConfig config{};
        config.width = config.bufferWidth = config.stride[0] = config.stride[1] = 1920;
        config.height = config.bufferHeight = 1080;
        config.range = k.range;
        ASSERT_EQ(msc->OutputConfigSet(0, k.output, config), 0);
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(d.csc[k.flow].coeff[i], k.luma[i]);
        // A grey has no colour: each chroma row sums to 0.
        const int16_t* c = d.csc[k.flow].coeff;
        EXPECT_NEAR(c[3] + c[4] + c[5], 0, 1);
        EXPECT_NEAR(c[6] + c[7] + c[8], 0, 1);
        EXPECT_EQ(d.csc[k.flow].cscSettings.outOffset[0], k.lumaOffset);
        EXPECT_EQ(d.csc[k.flow].cscSettings.outOffset[1], 0x8000) << "the chroma's centre";
    }
    // Each output's processing window in the capture took its size.
    auto* capture = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(0));
    ASSERT_NE(capture, nullptr);
    for (size_t k = 0; k < 3; k++)
        EXPECT_EQ(capture->Windows().size[capture_zoom::kSizeOutput0 + k], (sBTSize{1920, 1080}))
            << "output " << k;
    sOutputConfig bad{};
    bad.range = 3;
    EXPECT_EQ(msc->OutputConfigSet(0, kOutputMain, bad), -1) << "no fourth colour range";
}

// A start gives the back end and the capture every output the channel record holds, as the
// record holds it, and only that: the configured outputs' streams are taken up, as their host
// configuration took them up, and an output never configured keeps its stream off.
TEST_F(GenerationWithPools, AStartGivesTheBackEndTheOutputsOfTheChannelRecord) {
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(2);
    struct sCase {
        eBackEndOutput output;
        uint32_t format, range, width, height;
        uint32_t backEndFormat, packType;
        size_t flow;
        int16_t luma0;
    } const cases[] = {
        {kOutputMain, 26, 2, 1280, 720, 2, 0, 0, 748},
        {kOutputCapture, 19, 1, 2048, 1536, 5, 0, 1, 1052},
    };
    // The record holds the outputs; the back end has not been told of them.
    for (const sCase& k : cases) {
        sOutputConfig config{};
        config.format = k.format;
        config.range = k.range;
        config.width = config.bufferWidth = config.stride[0] = config.stride[1] = k.width;
        config.height = config.bufferHeight = k.height;
        config.paddingRows = 8;
        config.configured = 1;
        ASSERT_EQ(msc->BufferOutputConfigure(2, k.output, config), 0);
    }
    ASSERT_NE(d.out[kOutputMain].outW, 1280u);
    const uint32_t secondWidth = d.out[kOutputScl1].outW;
    ASSERT_EQ(msc->ChannelStart(2), 0);
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.output);
        const auto& out = d.out[k.output];
        EXPECT_EQ(out.outFormat, k.backEndFormat);
        EXPECT_EQ(out.outPackType, k.packType);
        EXPECT_EQ(out.outW, k.width);
        EXPECT_EQ(out.outH, k.height);
        EXPECT_EQ(out.besBufHeight, k.height);
        EXPECT_EQ(d.csc[k.flow].coeff[0], k.luma0) << "the output's colour range";
        EXPECT_TRUE(out.En) << "a configured output's stream is taken up at the start";
    }
    EXPECT_EQ(msc->ChannelInfo(2)->outputConfigPending, 0);
    // The second output was never configured: the back end keeps what it had, and the colour
    // conversion it shares with the main output stays the main output's (checked above).
    EXPECT_EQ(d.out[kOutputScl1].outW, secondWidth);
    EXPECT_FALSE(d.out[kOutputScl1].En) << "an output never configured streams nothing";
    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
}

TEST_F(GenerationWithPools, CropsAndTheFrontEndScalerReachTheAlgorithmControl) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    uint32_t reply = 0;
    const auto send = [&](sFrame& f, uint32_t length) {
        return msc->ChannelCommand(f.frame(), length, &reply);
    };
    const auto rectAt = [](const sFrame& f, size_t at) {
        return sCIspRect{f.Get<uint32_t>(at), f.Get<uint32_t>(at + 4), f.Get<uint32_t>(at + 8),
                         f.Get<uint32_t>(at + 12)};
    };
    const auto put = [](sFrame& f, const sCIspRect& r) {
        f.Put(12, r.x).Put(16, r.y).Put(20, r.width).Put(24, r.height);
    };
    const auto bes = [&](size_t k) {
        const sBTRect& r = d.besCropReq[k];
        return sCIspRect{static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), r.width, r.height};
    };

    sFrame size(CISP_CMD_CH_FES_OUTPUT_SIZE_SET);
    size.Put<uint32_t>(12, 0x10000).Put<uint32_t>(16, 1080);
    EXPECT_EQ(send(size, 20), -1) << "wider than the scaler's 16 bits";
    size.Put<uint32_t>(12, 1920);
    ASSERT_EQ(send(size, 20), 0);
    EXPECT_EQ(d.fsclOutWidth, 1920u);
    EXPECT_EQ(d.fsclOutHeight, 1080u);
    sFrame fesCrop(CISP_CMD_CH_FES_CROP_SET);
    put(fesCrop, {64, 32, 3840, 2160});
    ASSERT_EQ(send(fesCrop, 28), 0);
    EXPECT_EQ(d.fsclInRect[0], 64u);
    EXPECT_EQ(d.fsclInRect[2], 3840u);
    sFrame get(CISP_CMD_CH_FES_CROP_SIZE_GET);
    ASSERT_EQ(send(get, 12), 0);
    EXPECT_EQ(reply, 36u);
    EXPECT_EQ(rectAt(get, 12), (sCIspRect{64, 32, 3840, 2160}));
    EXPECT_EQ(get.Get<uint32_t>(28), 1920u);
    EXPECT_EQ(get.Get<uint32_t>(32), 1080u);

    // A crop one pixel beyond the scaler's output is logged and still applied.
    sFrame crop(CISP_CMD_CH_CROP_SET);
    put(crop, {921, 0, 1000, 600});
    ASSERT_EQ(send(crop, 28), 0);
    EXPECT_EQ(bes(0), (sCIspRect{921, 0, 1000, 600}));
    sFrame crop1(CISP_CMD_CH_CROP_SCL1_SET);
    put(crop1, {0, 0, 640, 480});
    ASSERT_EQ(send(crop1, 28), 0);
    EXPECT_EQ(bes(1), (sCIspRect{0, 0, 640, 480}));
    // The host reads back what it set, within the scaler's output.
    for (const auto& [id, want] :
         {std::pair{CISP_CMD_CH_CROP_GET, sCIspRect{921, 0, 1000, 600}},
          std::pair{CISP_CMD_CH_CROP_SCL1_GET, sCIspRect{0, 0, 640, 480}}}) {
        sFrame back(id);
        ASSERT_EQ(send(back, 12), 0);
        EXPECT_EQ(reply, 44u);
        EXPECT_EQ(rectAt(back, 12), want) << std::hex << id;
        EXPECT_EQ(rectAt(back, 28), (sCIspRect{0, 0, 1920, 1080})) << std::hex << id;
    }
    sFrame ycc(CISP_CMD_CH_YCC_DMAOUT_CROP_SET);
    put(ycc, {2, 4, 320, 240});
    ASSERT_EQ(send(ycc, 28), 0);
    EXPECT_EQ(d.clrCrop[0].width, 320u);

    // With the automatic adjustment the scaler's output is sized for the requests: the union of
    // (500, 300, 400, 300) and the other two requests, (0, 0, 900, 600), needs 900 x 600, within
    // the minimum; the scaler reads that from the front end and each crop keeps its place.
    sFrame adjust(CISP_CMD_CH_FES_OUTPUT_SIZE_AUTO_ADJUST_ENABLE);
    adjust.Put<uint8_t>(12, 1);
    ASSERT_EQ(send(adjust, 13), 0);
    put(crop, {500, 300, 400, 300});
    ASSERT_EQ(send(crop, 28), 0);
    EXPECT_EQ(d.fsclOutWidth, 900u);
    EXPECT_EQ(d.fsclOutHeight, 600u);
    EXPECT_EQ(d.fsclInRect[2], 900u);
    EXPECT_EQ(bes(0), (sCIspRect{500, 300, 400, 300}));
    EXPECT_EQ(bes(1), (sCIspRect{0, 0, 640, 480}));
    EXPECT_EQ(d.clrCrop[0].x, 2);
    // A compressed YCC output's crop is taken down to its 32 x 8 blocks; an older host's
    // configuration ends before the compression byte, whatever lies past its frame.
    sFrame yccConfig(CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET);
    yccConfig.Put<uint32_t>(12, 1920).Put<uint32_t>(20, 1080).Put<uint8_t>(28, 1);
    for (const auto& [length, x] : {std::pair{28u, 2}, std::pair{32u, 0}}) {
        ASSERT_EQ(send(yccConfig, length), 0) << length;
        EXPECT_EQ(d.clrCrop[0].x, x) << length;
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

}  // namespace

namespace {

TEST_F(GenerationWithPools, ZoomIsBoundedByTheOutputsAndKeptUntilTheStream) {
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    uint32_t reply = 0;
    const auto send = [&](sFrame& f, uint32_t length) {
        return msc->ChannelCommand(f.frame(), length, &reply);
    };
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(send(select, 16), 0);
    ASSERT_GT(info.rawWidth, 1920u);

    sFrame most(CISP_CMD_CH_MAX_ZOOM_FACTOR_GET);
    ASSERT_EQ(send(most, 12), 0);
    EXPECT_EQ(most.Get<uint16_t>(12), 1024) << "no output configured: nothing to zoom into";
    EXPECT_EQ(most.Get<uint16_t>(14), 1024);
    ASSERT_EQ(ConfigureOutput(*msc, kOutputMain, 1920, 1080), 0);
    // The back end crops the raw picture down to the output at most.
    ASSERT_EQ(send(most, 12), 0);
    const uint32_t limit =
        std::min(uint32_t{info.rawWidth} * 1024 / 1920, uint32_t{info.rawHeight} * 1024 / 1080);
    EXPECT_EQ(most.Get<uint16_t>(12), limit);
    // Without a tele camera's outputs the synchronised zoom is the wide camera's own.
    sFrame sync(CISP_CMD_CH_MAX_SYNC_ZOOM_FACTOR_GET);
    ASSERT_EQ(send(sync, 12), 0);
    EXPECT_EQ(sync.Get<uint16_t>(12), limit);

    // Before the stream a zoom is only kept; below 1x it is 1x, and the host reads that back.
    sFrame zoom(CISP_CMD_CH_ZOOM_FACTOR_SET);
    EXPECT_EQ(send(zoom, 13), -1) << "short";
    zoom.Put<uint16_t>(12, 1000);
    ASSERT_EQ(send(zoom, 14), 0);
    EXPECT_EQ(zoom.Get<uint16_t>(12), 1024);
    EXPECT_EQ(reply, 14u);
    zoom.Put<uint16_t>(12, 1536);
    ASSERT_EQ(send(zoom, 14), 0);
    EXPECT_EQ(info.pendingZoom[0], 1536);
    EXPECT_EQ(info.zoomSequence, 0u);
    EXPECT_EQ(info.lastZoomCommand.factor, 1536);

    sFrame current(CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET);
    ASSERT_EQ(send(current, 12), 0);
    EXPECT_EQ(current.Get<uint16_t>(12), 1024) << "nothing applied before the stream";
    EXPECT_EQ(current.Get<uint16_t>(14), 1024);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(msc->Stop(), 0);
}

}  // namespace

namespace {

// The scaler outputs' sizes are filed as the processing windows' size slots 2 and 3; the still
// output's is the capture's own.
TEST_F(GenerationWithPools, AScalerOutputsSizeIsFiledAsItsProcessingWindow) {
    CProcWindowService windows("ProcWindows", nullptr, 6, 32);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    struct sCase {
        eBackEndOutput output;
        size_t slot;
        uint32_t width, height;
    } const cases[] = {{kOutputMain, 2, 1920, 1080}, {kOutputScl1, 3, 1280, 720}};
    for (const sCase& c : cases) {
        ASSERT_EQ(ConfigureOutput(*msc, c.output, c.width, c.height), 0) << c.slot;
        const sProcWindowSizeEntry* size = windows.ProcWindowOutputSizeGet(0, c.slot, 0);
        ASSERT_NE(size, nullptr) << c.slot;
        EXPECT_EQ(size->width, c.width) << c.slot;
        EXPECT_EQ(size->height, c.height) << c.slot;
    }
    // The main output's size stays when the second one is filed.
    EXPECT_EQ(windows.ProcWindowOutputSizeGet(0, 2, 0)->width, 1920u);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The face detector's crop: a configuration select makes it the active area, the output crops cut
// it again from the preview output and map it into the secondary output it reads; the host's
// window moves the detector onto the front-end scaler, sizes its input to the crop's aspect and
// gives the capture the window, which reads back in thousandths of the active area.
TEST_F(GenerationWithPools, TheFaceDetectorsCropFollowsTheOutputsAndTheHostsWindow) {
    CProcWindowService windows("ProcWindows", nullptr, 6, 32);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    sChannelFaceDetection fd{};
    fd.fdSource = face_detection::kSourceSecondary;
    fd.fdInputWidth = face_detection::kInputWidth;
    fd.fdInputHeight = face_detection::kInputHeight;
    msc->FaceDetectionRecordKept(0, &fd);
    uint16_t thousandths[4];
    EXPECT_EQ(msc->FDInputSizeConfig(0), -1) << "no configuration selected";
    EXPECT_EQ(msc->FDWindowGet(0, thousandths), -1);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    ASSERT_EQ(info.binnedWidth, 4224);
    ASSERT_EQ(info.sensorHeight, 3176u);
    EXPECT_EQ(fd.fdCrop, (sFDRect{0, 0, 4224, 3176}));
    EXPECT_EQ(fd.fdCropRatio[0], 1000u);
    EXPECT_EQ(fd.fdCropRatio[1], 1000u);
    EXPECT_EQ(fd.fdWindowSize[0], 448);
    EXPECT_EQ(fd.fdWindowSize[1], 336);

    // The front-end scaler halves the picture; the secondary output is half the main one.
    sFrame fes(CISP_CMD_CH_FES_OUTPUT_SIZE_SET);
    fes.Put<uint32_t>(12, 2112).Put<uint32_t>(16, 1588);
    ASSERT_EQ(msc->ChannelCommand(fes.frame(), 20, &reply), 0);
    ASSERT_EQ(ConfigureOutput(*msc, kOutputMain, 1920, 1080), 0);
    ASSERT_EQ(ConfigureOutput(*msc, kOutputScl1, 960, 540), 0);
    sFrame crop(CISP_CMD_CH_CROP_SET);
    crop.Put<uint32_t>(20, 1920).Put<uint32_t>(24, 1080);
    ASSERT_EQ(msc->ChannelCommand(crop.frame(), 28, &reply), 0);
    // The preview output (the second scaler's, 960 x 540) mapped through the scaler's window
    // into the secondary output: x 0, width 960 * min(960, W) / W, height min(540, H) * 540 / H.
    const sCIspRect w = info.fesCrop;
    ASSERT_GT(w.width, 960u);
    ASSERT_GT(w.height, 540u);
    EXPECT_EQ(fd.fdCrop, (sFDRect{0, 0, 960 * 960 / w.width & ~1u, 540 * 540 / w.height & ~1u}));

    // The host's left half of the picture: the scaler's 960 x 540 cut to 480 x 540, whose aspect
    // 0.889 is below the input's 1.333, so the input is 336 high and even(0.889 * 336) = 298
    // wide, 336 x 298 being a whole number of 32-byte bursts; the crop narrows to the input's
    // aspect, even(298 / 336 * 540) = 478.
    fd.fdCropOffset[0] = fd.fdCropOffset[1] = 0;
    fd.fdCropRatio[0] = 500;
    fd.fdCropRatio[1] = 1000;
    ASSERT_EQ(msc->FDInputSizeConfig(0), 0);
    EXPECT_EQ(fd.fdSource, face_detection::kSourceScaler);
    EXPECT_EQ(fd.fdCrop, (sFDRect{0, 0, 480, 540}));
    EXPECT_EQ(fd.fdWindowSize[0], 298);
    EXPECT_EQ(fd.fdWindowSize[1], 336);
    auto* capture = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(0));
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->Windows().crop[capture_zoom::kCropExtraOutput], (sBTRect{0, 0, 478, 540}));
    EXPECT_EQ(capture->Windows().size[capture_zoom::kSizeExtraOutput], (sBTSize{298, 336}));
    // Back through the scaler (x 2): 960 x 1080 of 4224 x 3176.
    ASSERT_EQ(msc->FDWindowGet(0, thousandths), 0);
    EXPECT_EQ(thousandths[0], 0);
    EXPECT_EQ(thousandths[1], 0);
    EXPECT_EQ(thousandths[2], (480u * w.width / 2112) * 1000 / 4224);
    EXPECT_EQ(thousandths[3], (540u * w.height / 1588) * 1000 / 3176);
    // The processing windows keep the detector's crop and window with the capture's extra output.
    ASSERT_EQ(msc->FDProcWindowFile(0), 0);
    const sProcWindowSizeEntry* filed = windows.ProcWindowOutputSizeGet(0, 7, 0);
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->width, 298u);
    EXPECT_EQ(filed->height, 336u);
    ASSERT_NE(windows.ProcWindowAbsoluteCropGet(0, 8, 0), nullptr);
    EXPECT_EQ(*windows.ProcWindowAbsoluteCropGet(0, 8, 0), (sBTRect{0, 0, 480, 540}));
    msc->FaceDetectionRecordKept(0, nullptr);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// An output configured within a stream takes the zoom in force again, whichever kind came last:
// the channel's own, the one-channel group of a cascaded scaler, or the host's group zoom. The
// front pair (channels 2 and 3) streams here without a sensor: no capture takes a zoom, so the
// zoom's status is a failure, which the configuration's answer does not carry; the chain of crops
// filed with the processing-window service shows which zoom was taken.
TEST_F(GenerationWithPools, AnOutputConfiguredWithinAStreamTakesTheZoomInForce) {
    CProcWindowService windows("ProcWindows", nullptr, 6, 32);
    constexpr size_t kChannel = 2;
    ASSERT_EQ(msc->ChannelSetup(kChannel), 0);
    ASSERT_EQ(msc->ChannelResetTo(kChannel, 3), 0);
    ASSERT_EQ(ConfigureOutput(*msc, kOutputMain, 320, 240, kChannel), 0);
    ASSERT_EQ(msc->ChannelStart(kChannel), 0);
    uint32_t reply = 0;
    enum class eZoom { kPlain, kCascade, kHostPair };
    const auto zoom = [&](eZoom kind, uint16_t factor) {
        if (kind == eZoom::kHostPair) {
            sCIspCmdMultiCamZoom group{};
            group.count = 2;
            group.entry[0] = {2, {factor, factor, factor}};
            group.entry[1] = {3, {factor, factor, factor}};
            msc->MultiCamZoom(reinterpret_cast<uCIspCmd*>(&group), sizeof group);
            return;
        }
        sFrame source(CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, kChannel);
        source.Put<uint32_t>(12, kind == eZoom::kCascade ? 1 : 0);
        sFrame set(CISP_CMD_CH_ZOOM_FACTOR_SET, kChannel);
        set.Put<uint16_t>(12, factor);
        ASSERT_EQ(msc->ChannelCommand(source.frame(), 16, &reply), 0);
        ASSERT_EQ(msc->ChannelCommand(set.frame(), 14, &reply), 0);
    };
    // The front-end window, output 0's crop and its back-end scaler's window (a group's zoom
    // crops output 0 at the smaller factor of the outputs; its scaler takes the rest).
    constexpr size_t kCrops[] = {2, 3, 14};
    using sChain = std::array<sBTRect, std::size(kCrops)>;
    const auto filed = [&] {
        sChain chain;
        for (size_t k = 0; k < chain.size(); k++)
            chain[k] = windows.Select(kChannel, 0)->crop[kCrops[k]];
        return chain;
    };
    const auto forget = [&] {
        sProcWindowSetArgs args{};
        args.cropMask = 0;
        for (size_t k : kCrops)
            args.cropMask |= 1u << k;
        args.sizeMask = 0;
        args.storeVision = args.storeDepth = false;
        ASSERT_EQ(windows.ProcWindowSet(kChannel, 0, sProcWindowRect{}, sProcWindowSize{}, args),
                  0);
    };
    const struct {
        eZoom kind;
        uint16_t factor;
    } steps[] = {
        {eZoom::kCascade, 2048}, {eZoom::kPlain, 1024},    {eZoom::kPlain, 1536},
        {eZoom::kCascade, 1792}, {eZoom::kHostPair, 2048}, {eZoom::kCascade, 1280},
        {eZoom::kPlain, 1792},   {eZoom::kHostPair, 1024},
    };
    sChain previous{};
    for (size_t i = 0; i < std::size(steps); i++) {
        // Only what this zoom files counts as its chain; then only the output's configuration
        // can file it again.
        forget();
        zoom(steps[i].kind, steps[i].factor);
        const sChain inForce = filed();
        EXPECT_NE(inForce, previous) << i << ": each step zooms elsewhere";
        previous = inForce;
        forget();
        EXPECT_EQ(ConfigureOutput(*msc, kOutputMain, 320, 240, kChannel), 0)
            << i << ": configured, whatever the zoom answered";
        const sChain again = filed();
        for (size_t k = 0; k < again.size(); k++) {
            EXPECT_EQ(again[k].x, inForce[k].x) << i << " crop " << kCrops[k];
            EXPECT_EQ(again[k].y, inForce[k].y) << i << " crop " << kCrops[k];
            EXPECT_EQ(again[k].width, inForce[k].width) << i << " crop " << kCrops[k];
            EXPECT_EQ(again[k].height, inForce[k].height) << i << " crop " << kCrops[k];
        }
    }
    EXPECT_EQ(msc->ChannelStop(kChannel, false), 0);
    EXPECT_EQ(msc->ChannelTearDown(kChannel), 0);
}

// The front pair's wrapper answers the host's group zoom once, whatever its cameras made of it: a
// camera that refuses its read-out window makes the answer -1, and the group is not sent again,
// so the camera that took its window has taken it once.
TEST_F(GenerationWithPools, AGroupZoomThatACameraRefusesIsSentToTheWrapperOnce) {
    constexpr size_t kColour = 2, kInfrared = 3;
    auto* colour = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(kColour));
    auto* infrared = static_cast<CImageCaptureCore*>(msc->ImageFlow()->ICGet(kInfrared));
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(infrared, nullptr);
    for (const size_t ch : {kColour, kInfrared}) {
        ASSERT_EQ(msc->ChannelSetup(ch), 0);
        ASSERT_EQ(msc->ChannelResetTo(ch, 3), 0);
        ASSERT_EQ(ConfigureOutput(*msc, kOutputMain, 320, 240, ch), 0);
        ASSERT_EQ(msc->ChannelStart(ch), 0);
        // Each zoom names the read-out window.
        const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(ch)).cropOption.force = true;
    }
    const auto zoom = [&](uint16_t factor) {
        sCIspCmdMultiCamZoom group{};
        group.count = 2;
        group.entry[0] = {kColour, {factor, factor, factor}};
        group.entry[1] = {kInfrared, {factor, factor, factor}};
        return msc->MultiCamZoom(reinterpret_cast<uCIspCmd*>(&group), sizeof group);
    };
    const auto taken = [&](std::array<uint32_t, 2> before) {
        return std::array<uint32_t, 2>{colour->ZoomUpdates() - before[0],
                                       infrared->ZoomUpdates() - before[1]};
    };
    std::array<uint32_t, 2> before{colour->ZoomUpdates(), infrared->ZoomUpdates()};
    EXPECT_EQ(zoom(2048), 0);
    EXPECT_EQ(taken(before), (std::array<uint32_t, 2>{1, 1})) << "both windows taken";
    // The colour camera's sensor becomes the placeholder, whose first configuration (672 x 512)
    // is narrower than the frame its channel's record is now given, so the camera refuses the
    // window the group names.
    ASSERT_EQ(colour->InstallFakeSensor(0xBEEF), 0);
    auto& colourInfo = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(kColour));
    colourInfo.rawWidth = 1280;
    colourInfo.rawHeight = 960;
    before = {colour->ZoomUpdates(), infrared->ZoomUpdates()};
    EXPECT_EQ(zoom(1024), -1) << "the colour camera's refusal";
    EXPECT_EQ(taken(before), (std::array<uint32_t, 2>{0, 1})) << "the infrared window once";
    EXPECT_EQ(colour->Zoom().sensorRegion.width, 640) << "the colour camera keeps its window";
    for (const size_t ch : {kColour, kInfrared}) {
        EXPECT_EQ(msc->ChannelStop(ch, false), 0);
        EXPECT_EQ(msc->ChannelTearDown(ch), 0);
    }
}

TEST_F(GenerationWithPools, OutputsGoOnAndOffAndTheirScalersCrop) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    uint32_t reply = 0;
    const auto send = [&](sFrame& f, uint32_t length) {
        return msc->ChannelCommand(f.frame(), length, &reply);
    };
    ASSERT_EQ(ConfigureOutput(*msc, kOutputScl1, 1280, 720), 0);
    EXPECT_TRUE(d.out[1].En);

    sFrame off(CISP_CMD_CH_OUTPUT_ENABLE);
    off.Put<uint32_t>(12, 1).Put<uint8_t>(16, 0);
    ASSERT_EQ(send(off, 17), 0);
    EXPECT_FALSE(d.out[1].En);
    EXPECT_EQ(info.output[1].configured, 0) << "a switched-off output forgets its configuration";
    off.Put<uint32_t>(12, 3);
    EXPECT_EQ(send(off, 17), -1) << "no fourth output";
    sFrame on(CISP_CMD_CH_OUTPUT_ENABLE);
    on.Put<uint32_t>(12, 1).Put<uint8_t>(16, 1);
    ASSERT_EQ(send(on, 17), 0);
    EXPECT_TRUE(d.out[1].En);

    sFrame crop(CISP_CMD_CH_SCALER_CROP_SCL1_SET);
    crop.Put<uint32_t>(12, 8).Put<uint32_t>(16, 4).Put<uint32_t>(20, 640).Put<uint32_t>(24, 360);
    ASSERT_EQ(send(crop, 28), 0);
    EXPECT_EQ(d.besCropReq[1].x, 8);
    EXPECT_EQ(d.besCropReq[1].width, 640u);

    sFrame source(CISP_CMD_CH_PREVIEW_SCALER_SET);
    source.Put<uint8_t>(12, 3);
    EXPECT_EQ(send(source, 13), -1);
    source.Put<uint8_t>(12, 2);
    ASSERT_EQ(send(source, 13), 0);
    EXPECT_EQ(info.tileStatSource, 2);
    EXPECT_EQ(msc->ChannelStop(0, false), 0);
    EXPECT_EQ(info.tileStatSource, 0) << "a stop gives the tiles back to output 0";
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

}  // namespace

namespace {

TEST_F(GenerationWithPools, ProcessingBlockKnobsReachTheAlgorithmControl) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    uint32_t reply = 0;
    const auto send = [&](sFrame& f, uint32_t length) {
        return msc->ChannelCommand(f.frame(), length, &reply);
    };
    // A knob goes in and comes back.
    struct sKnob {
        uint16_t set, get;
    } const knobs[] = {
        {CISP_CMD_TOVRA_CH_SNF_SET, CISP_CMD_TOVRA_CH_SNF_GET},
        {CISP_CMD_CH_SCALER_SHARPNESS_SET, CISP_CMD_CH_SCALER_SHARPNESS_GET},
        {CISP_CMD_CH_NOISE_REDUCTION_SET, CISP_CMD_CH_NOISE_REDUCTION_GET},
    };
    uint8_t value = 3;
    for (const sKnob& k : knobs) {
        sFrame set(k.set);
        set.Put<uint8_t>(12, ++value);
        ASSERT_EQ(send(set, 13), 0) << std::hex << k.set;
        sFrame get(k.get);
        EXPECT_EQ(send(get, 12), -1) << "no room for the knob";
        ASSERT_EQ(send(get, 13), 0) << std::hex << k.get;
        EXPECT_EQ(reply, 13u);
        EXPECT_EQ(get.Get<uint8_t>(12), value) << std::hex << k.get;
    }

    // The temporal filter's parameters, 16.16, in four sets at fixed places of the frame.
    alignas(8) uint8_t ctf[76]{};
    auto* ctfFrame = reinterpret_cast<uCIspCmd*>(ctf);
    ctfFrame->hdr.id = CISP_CMD_TOVRA_CH_CTF_PARAM_SET;
    const struct {
        size_t at;
        uint32_t value;
        size_t index;
    } params[] = {{12, 0x10000, 0}, {32, 0x8000, 5}, {52, 0x30000, 10}, {72, 0x4000, 15}};
    for (const auto& p : params)
        std::memcpy(ctf + p.at, &p.value, 4);
    EXPECT_EQ(msc->ChannelCommand(ctfFrame, sizeof ctf - 1, &reply), -1) << "the last set short";
    ASSERT_EQ(msc->ChannelCommand(ctfFrame, sizeof ctf, &reply), 0);
    for (const auto& p : params)
        EXPECT_FLOAT_EQ(d.ctfParam[p.index], p.value / 65536.0f) << p.at;
    // The motion history starts and stops with nothing to allocate.
    for (const uint16_t id :
         {CISP_CMD_TOVRA_CH_MOTION_HISTORY_START, CISP_CMD_TOVRA_CH_MOTION_HISTORY_STOP}) {
        sFrame motion(id);
        EXPECT_EQ(send(motion, 12), 0) << std::hex << id;
    }

    // The adaptive shading's profiles are read whole from the frame: a shorter one is refused.
    sFrame profiles(CISP_CMD_CH_ALS2_PROFILE_SET);
    EXPECT_NE(send(profiles, sizeof profiles.bytes), 0);

    sFrame snf(CISP_CMD_TOVRA_CH_SNF_START);
    ASSERT_EQ(send(snf, 12), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->rawNoiseFilter, 1);
    sFrame cnr(CISP_CMD_CH_CNR_START);
    ASSERT_EQ(send(cnr, 12), 0);
    EXPECT_TRUE(d.CNFEn);

    // Lux-adaptation table 3 has no manual knob, nor has a table above 4.
    for (const int32_t knob : {3, 5, -1}) {
        sFrame manual(CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE);
        manual.Put<int32_t>(12, knob);
        EXPECT_EQ(send(manual, 16), -1) << knob;
    }

    // Only block 0 has a gain-adaptation table; a longer table than it holds is refused.
    sFrame table(CISP_CMD_CH_GAIN_ADAPTATION_TABLE_SET);
    table.Put<uint16_t>(12, 1).Put<uint16_t>(14, 2).Put<uint16_t>(16, 100).Put<uint8_t>(32, 7);
    ASSERT_EQ(send(table, 40), 0);
    EXPECT_EQ(d.rnfKnobGainCount, 0) << "block 1 changes nothing";
    table.Put<uint16_t>(12, 0).Put<uint16_t>(14, 9);
    EXPECT_EQ(send(table, 40), -1);
    table.Put<uint16_t>(14, 2);
    ASSERT_EQ(send(table, 40), 0);
    EXPECT_EQ(d.rnfKnobGainCount, 2);
    EXPECT_EQ(d.rnfKnobGain[0], 100);
    EXPECT_EQ(d.rnfKnobGainKnob[0], 7);

    // A 20-byte frame carries the preview permission at 15; a shorter one uses the enable.
    sFrame gdc(CISP_CMD_CH_TILE_GDC_ENABLE);
    gdc.Put<uint8_t>(12, 1).Put<uint8_t>(15, 0);
    ASSERT_EQ(send(gdc, 20), 0);
    EXPECT_EQ(d.tileGDC[1], 0);
    ASSERT_EQ(send(gdc, 16), 0);
    EXPECT_EQ(d.tileGDC[1], 1);
    // The flags at 13 and 14 are the frame's only when it reaches them.
    gdc.Put<uint8_t>(13, 1).Put<uint8_t>(14, 1);
    ASSERT_EQ(send(gdc, 14), 0);
    EXPECT_EQ(d.tileGDC[2], 1);
    EXPECT_EQ(d.tileGDC[3], 0);
    ASSERT_EQ(send(gdc, 13), 0);
    EXPECT_EQ(d.tileGDC[2], 0);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

}  // namespace

namespace {

// The camera checks the selected configuration with its devices, its validation bit set only
// while the projector checks; the host's control region goes to this camera, or, for the group,
// to each camera of it as that camera sees the reference camera's window.
// A hardware block's number picks the block's component behind the algorithm control; each is
// seen turned off and on again where the channel keeps its state.
TEST_F(GenerationWithPools, HardwareBlocksGoOffAndOnByTheirNumbers) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CAlgoControlFennel* algo = msc->ImageFlow()->AlgoControlGet();
    const auto& d = *algo->Descr(0);
    const auto& f = *algo->Fennel(0);
    CVisionResize* resizer = msc->ImageFlow()->VisionResizeGet(0);
    ASSERT_NE(resizer, nullptr);
    uint32_t reply = 0;
    const auto send = [&](uint16_t id, uint32_t block) {
        sFrame frame(id);
        frame.Put<uint32_t>(12, block);
        return msc->ChannelCommand(frame.frame(), 16, &reply);
    };
    const struct {
        uint32_t block;
        const char* what;
        std::function<bool()> on;
    } blocks[] = {
        {3, "defect correction", [&] { return d.DPCEn != 0; }},
        {14, "raw noise filter", [&] { return d.RNFEn != 0; }},
        {15, "multi-band noise filter", [&] { return d.MBNRHWEn[0] != 0; }},
        {106, "colour gamma", [&] { return f.clrGammaOff == 0; }},
        {300, "phase pixels", [&] { return resizer->PDPEnabled(); }},
    };
    for (const auto& b : blocks) {
        SCOPED_TRACE(b.what);
        ASSERT_EQ(send(CISP_CMD_TOVRA_CH_HARDWARE_BLOCK_DISABLE, b.block), 0);
        EXPECT_FALSE(b.on());
        ASSERT_EQ(send(CISP_CMD_TOVRA_CH_HARDWARE_BLOCK_ENABLE, b.block), 0);
        EXPECT_TRUE(b.on());
    }
    // A block without a component is answered 0 and leaves every block as it was.
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_HARDWARE_BLOCK_DISABLE, 2), 0);
    for (const auto& b : blocks)
        EXPECT_TRUE(b.on()) << b.what;
    EXPECT_EQ(
        msc->ChannelCommand(sFrame(CISP_CMD_TOVRA_CH_HARDWARE_BLOCK_ENABLE).frame(), 15, &reply),
        -1)
        << "the block number cut short";
}

// The infrared camera's projector repeats the host's codes as strobe patterns; a sequence with
// two floods in a row, across the wrap too, or on another camera is not sent.
TEST_F(GenerationWithPools, TheInfraredProjectorRepeatsASequenceWithoutTwoFloodsInARow) {
    CAETovraIR* ir = static_cast<CAETovraIR*>(msc->ImageFlow()->AEGet(3));
    ASSERT_NE(ir, nullptr);
    uint32_t reply = 0;
    const auto send = [&](size_t ch, std::vector<uint16_t> codes) {
        sFrame frame(CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_SET, ch);
        frame.Put<uint16_t>(12, static_cast<uint16_t>(codes.size()));
        for (size_t i = 0; i < codes.size() && i < 12; i++)
            frame.Put<uint16_t>(14 + 2 * i, codes[i]);
        return msc->ChannelCommand(frame.frame(), 38, &reply);
    };
    const struct {
        size_t ch;
        std::vector<uint16_t> codes;
        bool sent;
        std::vector<uint32_t> patterns;
        uint8_t floods;
    } cases[] = {
        {3, {1, 4096}, true, {5, 3}, 1},
        {3, {2, 3, 4, 9}, true, {4, 6, 7, 0}, 0},
        {3, {4096, 4096}, false, {}, 0},
        {3, {4096, 1, 4096}, false, {}, 0},  // the last flood meets the first
        {3, std::vector<uint16_t>(13, 1), false, {}, 0},
        {0, {1, 4096}, false, {}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "ch " << k.ch << ", " << k.codes.size() << " codes");
        const sAEProjectorRepeatSequenceParams* before = ir->RepeatSequence();
        const sAEProjectorRepeatSequenceParams kept =
            before ? *before : sAEProjectorRepeatSequenceParams{};
        const int status = send(k.ch, k.codes);
        if (!k.sent) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(msc->ChannelSpare(), 1u);
            const sAEProjectorRepeatSequenceParams* now = ir->RepeatSequence();
            EXPECT_EQ(now ? now->count : 0, kept.count) << "nothing reached the exposure";
            continue;
        }
        ASSERT_EQ(status, 0);
        const sAEProjectorRepeatSequenceParams* s = ir->RepeatSequence();
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->count, k.patterns.size());
        EXPECT_EQ(s->reserved1, k.floods) << "the flood entries";
        for (size_t i = 0; i < k.patterns.size(); i++)
            EXPECT_EQ(s->patterns[i], k.patterns[i]) << i;
    }
    // The cancel leaves an empty sequence: the projector is off.
    sFrame cancel(CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_CANCEL, 3);
    ASSERT_EQ(msc->ChannelCommand(cancel.frame(), 12, &reply), 0);
    ASSERT_NE(ir->RepeatSequence(), nullptr);
    EXPECT_EQ(ir->RepeatSequence()->count, 0);
}

TEST_F(GenerationWithPools, TheCameraValidatesItsConfigurationAndTakesTheControlRegion) {
    for (const size_t ch : {0, 4})
        ASSERT_EQ(msc->ChannelSetup(ch), 0) << ch;
    uint32_t reply = 0;
    CICBase* capture = msc->ChannelCapture(0);
    constexpr uint32_t kValidation = 0x5A2;
    ASSERT_EQ(capture->PropertyWrite(0, kValidation, 0x5), 0);
    sFrame validate(CISP_CMD_CH_VALIDATE_CONFIG);
    ASSERT_EQ(msc->ChannelCommand(validate.frame(), 20, &reply), 0);
    EXPECT_EQ(reply, 20u);
    EXPECT_EQ(validate.Get<uint32_t>(12), validate.Get<uint32_t>(16) == 0 ? 1u : 0u);
    uint32_t property = 0;
    ASSERT_EQ(capture->PropertyRead(0, kValidation, &property), 0);
    EXPECT_EQ(property, 0x5u) << "the other bits kept";

    const auto region = [&](size_t ch) {
        return static_cast<const CImageCaptureCore*>(msc->ChannelCapture(ch))
            ->Settings()
            .controlRegion;
    };
    struct sCase {
        uint32_t channelWord;
        sCIspRectNormalized n;
        int status;
        uint32_t spare;
        sBTRect zero, four;
    } const cases[] = {
        // A window past the picture's edge: the validator's answer, the out-word of an invalid
        // window, and nothing set.
        {0, {900, 0, 200, 10}, 1, 2, {}, {}},
        {0x80000000u, {0, 0, 0, 10}, 1, 2, {}, {}},
        {0, {500, 500, 500, 500}, 0, 0, {500, 500, 500, 500}, {}},
        // The group: channel 4 sees the reference window at twice its size (its field of view
        // is half the reference camera's).
        {0x80000000u, {500, 500, 500, 500}, 0, 0, {500, 500, 500, 500}, {500, 500, 250, 250}},
    };
    for (const size_t ch : {0, 4}) {
        sFrame join(CISP_CMD_CH_MULTI_CAM_ENABLE, ch);
        join.Put<uint8_t>(12, 1);
        ASSERT_EQ(msc->ChannelCommand(join.frame(), 13, &reply), 0) << ch;
    }
    ASSERT_EQ(msc->ChannelInfo(4)->multiCamFovDelta[1], 2048);
    for (const sCase& c : cases) {
        sFrame f(CISP_CMD_CH_CAMERA_CONTROL_ROI_SET);
        f.Put(8, c.channelWord).Put(12, c.n);
        EXPECT_EQ(msc->ChannelCommand(f.frame(), 20, &reply), c.status) << c.n.x;
        EXPECT_EQ(msc->ChannelSpare(), c.spare) << c.n.x;
        EXPECT_EQ(region(0), c.zero) << c.n.x;
        EXPECT_EQ(region(4), c.four) << c.n.x;
    }
    for (const size_t ch : {0, 4})
        ASSERT_EQ(msc->ChannelTearDown(ch), 0) << ch;
}

// The exposure takes the body detection on any camera but the front infrared one, which keeps
// its exposure; the valid part of an output without margins is the request's, and its answer
// follows the request.
TEST_F(GenerationWithPools, BodyDetectionAndTheOutputsValidRectangle) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    struct sBody {
        size_t channel;
        int status;
    } const bodies[] = {{0, 0}, {2, 0}};
    for (const sBody& b : bodies) {
        sFrame f(CISP_CMD_CH_AE_CONTROL_BODY_DETECTION, b.channel);
        f.Put<uint8_t>(12, 1);
        EXPECT_EQ(msc->ChannelCommand(f.frame(), 13, &reply), b.status) << b.channel;
    }

    alignas(8) uint8_t bytes[84]{};
    auto* f = reinterpret_cast<uCIspCmd*>(bytes);
    f->hdr.id = static_cast<eCIspCmdID>(CISP_CMD_CH_BES_OUTPUT_VALID_RECT_GET);
    const uint32_t request[14] = {4032, 3024, 0, 0, 0, 4032, 3024, 0, 0, 1920, 1440, 1920, 1440, 0};
    std::memcpy(bytes + 12, request, sizeof request);
    EXPECT_EQ(msc->ChannelCommand(f, 83, &reply), -1) << "no room for the answer";
    ASSERT_EQ(msc->ChannelCommand(f, 84, &reply), 0);
    EXPECT_EQ(reply, 84u);
    sCIspRect valid{};
    std::memcpy(&valid, bytes + 68, sizeof valid);
    EXPECT_EQ(valid, (sCIspRect{0, 0, 1920, 1440})) << "no correction: the whole output";

    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A metering window for the whole group is the reference camera's: channel 4, whose field of
// view is half the reference's, meters it at half the size; the table keeps the host's window.
TEST_F(GenerationWithPools, AGroupsMeteringWindowIsMappedFromTheReferenceCamera) {
    uint32_t reply = 0;
    for (const size_t ch : {0, 4}) {
        ASSERT_EQ(msc->ChannelSetup(ch), 0) << ch;
        sFrame join(CISP_CMD_CH_MULTI_CAM_ENABLE, ch);
        join.Put<uint8_t>(12, 1);
        ASSERT_EQ(msc->ChannelCommand(join.frame(), 13, &reply), 0) << ch;
    }
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 4);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    ASSERT_EQ(msc->ChannelInfo(4)->multiCamFovDelta[1], 2048);
    const sCIspRectNormalized window{500, 500, 500, 500};
    const sDSCChannelInfo& info = *msc->ChannelInfo(4);
    const auto& stat = msc->ImageFlow()->AlgoControlGet()->Descr(4)->statSet[0];
    // Exposure window 1 is the statistics' window 5 (they share eight), white balance's is 1.
    struct sCase {
        uint16_t id;
        size_t statWindow;
        uint32_t channelWord;
        uint32_t size;  // thousandths of the sensor's picture
    } const cases[] = {
        {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET, 5, 4, 500},
        {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET, 5, 0x80000004u, 250},
        {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET, 1, 4, 500},
        {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET, 1, 0x80000004u, 250},
    };
    for (const sCase& c : cases) {
        sFrame set(c.id, 4);
        set.Put(8, c.channelWord).Put<int32_t>(12, 1).Put(16, window);
        ASSERT_EQ(msc->ChannelCommand(set.frame(), 24, &reply), 0) << std::hex << c.channelWord;
        const sBTRect& r = stat.aeAwbWindow[c.statWindow];
        EXPECT_EQ(r.x, static_cast<int32_t>(info.sensorWidth / 2)) << std::hex << c.channelWord;
        EXPECT_EQ(r.width, info.sensorWidth * c.size / 1000) << std::hex << c.channelWord;
        EXPECT_EQ(r.height, info.sensorHeight * c.size / 1000) << std::hex << c.channelWord;
    }
    EXPECT_EQ(info.aeWindows[5], window);
    EXPECT_EQ(info.awbWindows[1], window);
    for (const size_t ch : {0, 4})
        ASSERT_EQ(msc->ChannelTearDown(ch), 0) << ch;
}

TEST_F(GenerationWithPools, MeteringWindowsStayWithinTheirTables) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    // The out-word says 2 for a window kept but not applied: an invalid one, or any before a
    // configuration.
    struct sCase {
        uint16_t id;
        int32_t index;
        sCIspRectNormalized n;
        int status;
        uint32_t spare;
    } const cases[] = {
        {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET, 3, {100, 100, 200, 200}, 0, 2},
        {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET, 4, {100, 100, 200, 200}, -1, 0},
        {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET, -1, {100, 100, 200, 200}, -1, 0},
        {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET, 0, {900, 100, 200, 200}, -1, 2},
        {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET, 7, {0, 0, 1000, 1000}, 0, 2},
        {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET, 8, {0, 0, 1000, 1000}, -1, 0},
        {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET, 2, {0, 0, 0, 0}, 0, 2},
        {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_GET, 3, {}, 0, 2},
        {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_GET, 7, {}, 0, 2},
    };
    for (const sCase& c : cases) {
        sFrame f(c.id);
        f.Put(12, c.index).Put(16, c.n);
        EXPECT_EQ(msc->ChannelCommand(f.frame(), 24, &reply), c.status)
            << std::hex << c.id << std::dec << " #" << c.index;
        EXPECT_EQ(msc->ChannelSpare(), c.spare) << std::hex << c.id << std::dec << " #" << c.index;
    }
    // Before a configuration the windows are only kept.
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    EXPECT_EQ(info.aeWindows[7], (sCIspRectNormalized{100, 100, 200, 200}));
    EXPECT_EQ(info.awbWindows[7], (sCIspRectNormalized{0, 0, 1000, 1000}));
    EXPECT_EQ(info.awbWindows[2], (sCIspRectNormalized{}));

    // With one, the window goes to the statistics in their pixels.
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    sFrame set(CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET);
    set.Put<int32_t>(12, 1).Put(16, sCIspRectNormalized{250, 250, 500, 500});
    EXPECT_EQ(msc->ChannelCommand(set.frame(), 24, &reply), 0);
    EXPECT_EQ(msc->ChannelSpare(), 0u);
    sFrame get(CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_GET);
    get.Put<uint32_t>(12, 8);
    EXPECT_EQ(msc->ChannelCommand(get.frame(), 16, &reply), -1) << "no ninth window";
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

}  // namespace

namespace {

// A start clears the exposure's intermediate gain step; a stop lets the local tone mapping update
// again.
TEST_F(Generation, AStreamStartsWithoutTheIntermediateGainAndItsStopResumesToneMapping) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(4), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    auto* ae = static_cast<CAETovra*>(msc->ChannelExposure(2));
    ASSERT_NE(ae, nullptr);
    ASSERT_EQ(ae->PropertyWrite(2, 273, 1, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ae->Descriptor(2)->intermediateGain);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_FALSE(ae->Descriptor(2)->intermediateGain);
    CLTM* ltm = msc->ChannelLocalToneMapping(2);
    ASSERT_NE(ltm, nullptr);
    ASSERT_EQ(ltm->ltmUpdateSuspend(), 0);
    constexpr uint32_t kLtmUpdateSuspended = 523;
    uint32_t suspended = 0;
    ASSERT_EQ(ltm->PropertyRead(kLtmUpdateSuspended, &suspended), 0);
    ASSERT_EQ(suspended, 1u);
    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    ASSERT_EQ(ltm->PropertyRead(kLtmUpdateSuspended, &suspended), 0);
    EXPECT_EQ(suspended, 0u);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->TearDown(4), 0);
    owned.reset();
}

// A stream starts with the exposure's EV-minus off; a connection whose statistics reach the tone
// mapping turns it on with the tuning's ratio, which without a tuning is 1, whatever the host had
// set before the start.
TEST_F(Generation, AStreamTakesEVMinusWhereItsStatisticsReachTheToneMapping) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(4), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    auto* ae = msc->ChannelExposure(2);
    ASSERT_NE(ae, nullptr);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(2));
    constexpr uint32_t kEVMinusEnable = 260, kEVMinusMaxRatio = 261, kHostRatio = 0x300;
    const struct {
        uint32_t connection;
        uint32_t enabled, ratio;
    } cases[] = {{0, 0, kHostRatio}, {1, 1, 256}, {2, 0, kHostRatio}, {3, 1, 256}, {4, 1, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        info.statPipeMode = c.connection;
        ASSERT_EQ(ae->PropertyWrite(2, kEVMinusEnable, 1 - c.enabled, kfx::os::kWaitForever), 0);
        ASSERT_EQ(ae->PropertyWrite(2, kEVMinusMaxRatio, kHostRatio, kfx::os::kWaitForever), 0);
        ASSERT_EQ(msc->ChannelStart(2), 0);
        uint32_t enabled = 2, ratio = 0;
        ASSERT_EQ(ae->PropertyRead(2, kEVMinusEnable, &enabled), 0);
        ASSERT_EQ(ae->PropertyRead(2, kEVMinusMaxRatio, &ratio), 0);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(ratio, c.ratio);
        ASSERT_EQ(msc->ChannelStop(2, false), 0);
    }
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->TearDown(4), 0);
    owned.reset();
}

// The local tone mapping runs with a stream only where the host gave the lens-shading
// calibration and the sensor's pictures take tone mapping; a start that fails leaves it stopped.
TEST_F(Generation, TheLocalToneMappingRunsWithAStreamThatTakesIt) {
    // A controller made while the framework has no state machines has no streaming machine; the
    // flow's filters, which its set-up makes, have theirs.
    delete machines;
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    machines = new CFSM("FSMMan", nullptr);
    ASSERT_EQ(msc->Setup(4), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    CLTM* ltm = msc->ChannelLocalToneMapping(2);
    ASSERT_NE(ltm, nullptr);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(2));
    const struct {
        uint8_t lscConfigured, ltmEnabled;
        bool direct, runs;
    } cases[] = {{1, 1, true, true},
                 {0, 1, true, false},
                 {1, 0, true, false},
                 {0, 0, true, false},
                 {1, 1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.lscConfigured} << int{c.ltmEnabled} << c.direct);
        info.lscConfigured = c.lscConfigured;
        info.ltmEnabled = c.ltmEnabled;
        // Whatever the filter was doing before, the start decides.
        if (c.runs)
            ltm->Stop();
        else
            ltm->Start();
        msc->DirectStartSet(c.direct);
        EXPECT_EQ(msc->ChannelStart(2) == 0, c.direct);
        msc->DirectStartSet(true);
        EXPECT_EQ(!static_cast<const CLTM*>(ltm)->Stopped(), c.runs);
        if (c.direct)
            ASSERT_EQ(msc->ChannelStop(2, false), 0);
    }
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->TearDown(4), 0);
    owned.reset();
}

TEST_F(Generation, AZoomKeptBeforeTheStreamIsUsedOnceByItsStart) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(4), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    sFrame zoom(CISP_CMD_CH_ZOOM_FACTOR_SET, 2);
    zoom.Put<uint16_t>(12, 2048);
    uint32_t reply = 0;
    ASSERT_EQ(msc->ChannelCommand(zoom.frame(), 14, &reply), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->pendingZoom[0], 2048);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->pendingZoom[0], 1024);
    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->TearDown(4), 0);
    owned.reset();
}

}  // namespace

namespace {

// A set-up channel holds the statistics' defaults: the colour conversion for the colour histogram
// and its gamma, the logarithm the white balance reads chroma in.
TEST_F(GenerationWithPools, SetUpGivesTheStatisticsTheirDefaults) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    EXPECT_EQ(info.statTiles[0], 16);
    EXPECT_EQ(info.statWindow[2], 900);
    EXPECT_EQ(info.statPixelSource, -1);
    EXPECT_EQ(info.cscConfig.ccm[3] + info.cscConfig.ccm[4] + info.cscConfig.ccm[5], 4096)
        << "the luma row";
    EXPECT_EQ(info.cscConfig.offsets[2], 16989);
    EXPECT_GT(info.colorHistConfig.lumaThresholds[0], 256)
        << "the default offsets are scaled for coordinates times 256";
    const struct {
        size_t index;
        uint16_t value;
    } gamma[] = {{0, 0},    {1, 16},    {3, 51},    {16, 128},
                 {64, 192}, {181, 240}, {255, 255}, {256, 255}};
    for (const auto& g : gamma)
        EXPECT_EQ(info.cscGamma[g.index], g.value) << g.index;
    EXPECT_TRUE(std::is_sorted(std::begin(info.cscGamma), std::end(info.cscGamma)));
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
}

TEST(FirstFailure, ReportsTheFirstFailureAndRunsEveryStep) {
    const struct {
        std::vector<int> statuses;
        int first;
    } cases[] = {{{0, 0, 0}, 0}, {{0, -1, 0, 2}, -1}, {{3, 0, -1}, 3}, {{}, 0}};
    for (const auto& c : cases) {
        size_t runs = 0;
        EXPECT_EQ(FirstFailure(c.statuses.size(), [&](size_t i) { return runs++, c.statuses[i]; }),
                  c.first);
        EXPECT_EQ(runs, c.statuses.size()) << "a failure stops no later step";
    }
}

// Set-up marks its steps, gives the capture the channel's field-of-view ratios and loads the
// duty-cycle tables into the decimation service.
TEST_F(GenerationWithPools, SetUpMarksItsStepsAndLoadsTheCaptureAndTheDutyCycles) {
    CTimeProfiler profiler(
        "TimeProfiler", nullptr, 64, [] { return uint64_t{0}; }, [] { return 1u; },
        [](uint32_t counts) { return counts; });
    CTimeProfiler::instance = &profiler;
    profiler.ProfilingBegin();
    CPipelineDecimationService decimation("Decimation", nullptr, 8, 26);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CTimeProfiler::instance = nullptr;
    std::vector<std::string> marks;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 64)
        if (const std::string_view name = profiler.Event(i).name;
            name.starts_with("DSC_") || name.starts_with("IMAGEFLOW_"))
            marks.emplace_back(name);
    EXPECT_EQ(marks, (std::vector<std::string>{"IMAGEFLOW_INITED", "IMAGEFLOW_HW_INITED",
                                               "DSC_FLOW_CHANNELSETUP", "DSC_CHBASE_SETUP",
                                               "DSC_DEFAULT_CONFIG", "DSC_CH_SETUP_DONE"}));

    // The capture takes the channel's two ratios (1/1024) and their inverses.
    const auto* capture = static_cast<const CImageCaptureCore*>(msc->ChannelCapture(0));
    ASSERT_NE(capture, nullptr);
    const uint16_t(&delta)[2] = msc->ChannelInfo(0)->multiCamFovDelta;
    ASSERT_EQ(delta[1], 2048);
    EXPECT_FLOAT_EQ(capture->Settings().fovDelta[0], delta[0] / 1024.0f);
    EXPECT_FLOAT_EQ(capture->Settings().fovDelta[2], 2.0f);
    EXPECT_FLOAT_EQ(capture->Settings().fovDelta[3], 0.5f);

    // The known rows: every frame up to 30 frames a second, decimated above 120.
    const struct {
        uint32_t table, slot, pattern, period;
    } rows[] = {{0, 5, 1, 1},  {0, 9, 1, 1},  {1, 5, 1, 4},  {1, 7, 1, 8},
                {1, 8, 2, 16}, {1, 3, 4, 16}, {1, 12, 8, 16}};
    for (const auto& r : rows) {
        const auto* e = decimation.Entry(0, r.table, r.slot);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->configured, 1) << r.table << "/" << r.slot;
        EXPECT_EQ(e->runSltCfg, r.pattern) << r.table << "/" << r.slot;
        EXPECT_EQ(e->period, r.period) << r.table << "/" << r.slot;
    }
    EXPECT_EQ(decimation.Entry(0, 0, 17)->configured, 0) << "the preview rate's slot is left";
    EXPECT_EQ(decimation.Entry(1, 1, 8)->configured, 0) << "only the channel set up";
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
}

TEST_F(GenerationWithPools, TheStatisticsKeepTheirOwnCopyOfTheHostsGamma) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    alignas(8) uint8_t bytes[12 + 2 * 257]{};
    auto* frame = reinterpret_cast<uCIspCmd*>(bytes);
    frame->hdr.id = CISP_CMD_TOVRA_CH_CSC_GAMMA_SET;
    for (uint16_t i = 0; i < 257; i++) {
        const uint16_t entry = static_cast<uint16_t>(i * 16);
        std::memcpy(bytes + 12 + 2 * i, &entry, 2);
    }
    EXPECT_EQ(msc->ChannelCommand(frame, sizeof bytes - 2, &reply), -1) << "one entry short";
    EXPECT_EQ(msc->ChannelInfo(0)->cscGammaPending, 0);
    // Without the ISP here the statistics block answers that it is absent; the copy is taken
    // first.
    msc->ChannelCommand(frame, sizeof bytes, &reply);
    // The host reuses its frame at once; the table the statistics took stays.
    std::memset(bytes + 12, 0xEE, 2 * 257);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    EXPECT_EQ(info.cscGamma[1], 16);
    EXPECT_EQ(info.cscGamma[256], 4096);
    EXPECT_EQ(info.cscGammaPending, 1);

    // The statistics' configuration is answered once a configuration is selected.
    sFrame config(CISP_CMD_TOVRA_CH_FESTAT_CONFIG_GET);
    EXPECT_EQ(msc->ChannelCommand(config.frame(), 23, &reply), -1) << "no room for the answer";
    ASSERT_EQ(msc->ChannelCommand(config.frame(), 24, &reply), 0);
    EXPECT_EQ(reply, 0u);
    EXPECT_EQ(msc->ChannelSpare(), 2u) << "no configuration";
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    msc->ChannelCommand(config.frame(), 24, &reply);
    EXPECT_EQ(reply, 24u);
    EXPECT_EQ(msc->ChannelSpare(), 0u);
    EXPECT_EQ(config.Get<uint32_t>(12), 4u) << "the statistics pool of channel 0";
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The host sizes its raw buffers from the selected configuration's capture.
TEST_F(GenerationWithPools, TheRawBuffersAreAnsweredForTheSelectedConfiguration) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const CImageSensor* sensor = msc->ChannelCapture(0)->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    select.Put<uint32_t>(12, 1);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    sFrame raw(CISP_CMD_CH_RAW_BUFFER_COUNT_GET);
    ASSERT_EQ(msc->ChannelCommand(raw.frame(), 12, &reply), 0);
    EXPECT_EQ(reply, 24u);
    EXPECT_GT(raw.Get<uint8_t>(12), 0);
    EXPECT_EQ(raw.Get<uint32_t>(16), sensor->ConfigGet(1)->width);
    EXPECT_EQ(raw.Get<uint32_t>(20), sensor->ConfigGet(1)->height);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A rear camera that runs in a synchronised group captures into the group's common raw pool,
// which holds its own buffers (six, four more at 120 frames a second or more) and the other
// member's six as thumbnails, and takes the common high-resolution buffers; outside the group
// it captures into its own buffers alone. On the fly only a multi-camera member captures into
// local raw buffers.
TEST_F(GenerationWithPools, ASynchronisedRearCameraCapturesIntoTheGroupsCommonRawPool) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    for (const size_t ch : {0, 1}) {
        sFrame multiCam(CISP_CMD_CH_MULTI_CAM_ENABLE, ch);
        multiCam.Put<uint8_t>(12, 1);
        ASSERT_EQ(msc->ChannelCommand(multiCam.frame(), 13, &reply), 0);
    }
    ASSERT_EQ(msc->MultiCam().groupMask[0], 0b11u);
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    select.Put<uint32_t>(12, 4);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    const size_t own = 6 + (info.maxFrameRate >= 120 << 8 ? 4 : 0);
    CImageFlowFennel& flow = *msc->ImageFlow();
    uint32_t& synced = CSystemConfigurator::instance->SysConfigGet()->syncedChannels;
    struct sCase {
        uint32_t synced;
        bool common;
        size_t buffers;
    } const cases[] = {{0, false, own}, {0b10, false, own}, {0b11, true, own + 6}};
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.synced);
        synced = k.synced;
        ASSERT_EQ(msc->ImageCaptureInit(0), 0);
        EXPECT_EQ(flow.Channel(0)->commonHRBuffer, k.common);
        EXPECT_EQ(flow.DescrCommon()->thumbnailBufCount, k.buffers);
        EXPECT_EQ((flow.ChannelFennel(0)->localRawPoolMask & 1) != 0, k.common) << "raw pool 0";
        const CBufferPool* own = flow.PoolGet(0, FILTER_IC, 1);
        const CBufferPool* common = flow.CommonRawPool(RAW_POOL_COMMON_DUAL_PRIME);
        EXPECT_EQ((k.common ? common : own)->BufferInPoolGet(), k.buffers);
        EXPECT_EQ((k.common ? own : common)->BufferInPoolGet(), 0u);
        flow.ImageCaptureLocalRawOutDisable(0);
    }
    synced = 0;
    // A stream on the fly (mode 2) takes local raw buffers only as a multi-camera member.
    auto& record = const_cast<sDSCChannelInfo&>(info);
    record.streamingModeOverride = 2;
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    ASSERT_EQ(info.streamingMode, 2u);
    for (const uint8_t member : {1, 0}) {
        SCOPED_TRACE(member);
        record.multiCamMember = member;
        ASSERT_EQ(msc->ImageCaptureInit(0), 0);
        EXPECT_EQ(flow.PoolGet(0, FILTER_IC, 1)->BufferInPoolGet(), member ? own : 0u);
        flow.ImageCaptureLocalRawOutDisable(0);
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A configuration that reads a second exposure within the frame (the wide camera's
// configuration 1) keeps one local raw buffer fewer, alone and as its group's thumbnails, and the
// host's buffer count says so; its capture takes a thumbnail buffer for each raw frame. The next
// configuration without one has its six again.
TEST_F(GenerationWithPools, ASecondExposureConfigurationKeepsOneLocalRawBufferFewer) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    for (const size_t ch : {0, 1}) {
        sFrame multiCam(CISP_CMD_CH_MULTI_CAM_ENABLE, ch);
        multiCam.Put<uint8_t>(12, 1);
        ASSERT_EQ(msc->ChannelCommand(multiCam.frame(), 13, &reply), 0);
    }
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    info.streamingModeOverride = 1;
    // The stacked frames of configuration 1 outgrow this bench's memory: the host keeps the
    // capture out of local raw buffers, and the flow is told their count all the same.
    msc->LocalRawBufferSet(0, false);
    CImageFlowFennel& flow = *msc->ImageFlow();
    uint32_t& synced = CSystemConfigurator::instance->SysConfigGet()->syncedChannels;
    struct sCase {
        uint32_t config;
        uint32_t synced;
        uint8_t sifr;
        size_t own;  // of the channel, before the frame-rate term
        size_t buffers;
    } const cases[] = {
        {1, 0, 1, 5, 5}, {1, 0b11, 1, 5, 5 + 5}, {0, 0, 0, 6, 6}, {0, 0b11, 0, 6, 6 + 6}};
    for (const sCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "config " << k.config << " synced " << k.synced);
        synced = 0;
        sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
        select.Put<uint32_t>(12, k.config);
        ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
        EXPECT_EQ(info.sifr, k.sifr);
        // The second exposure's size is the sensor's thumbnail; none without a second exposure.
        const CImageSensor* sensor = info.capture->ImageSensorGet();
        uint32_t h = 0, v = 0;
        size_t width = 0, height = 0;
        sensor->ThumbnailGet(static_cast<int>(k.config), &h, &v, &width, &height);
        EXPECT_EQ(info.sifrWidth, k.sifr ? width : 0u);
        EXPECT_EQ(info.sifrHeight, k.sifr ? height : 0u);
        if (k.sifr)
            EXPECT_GT(info.sifrWidth * info.sifrHeight, 0u);
        const size_t fast = info.maxFrameRate >= 120 << 8 ? 4 : 0;
        sFrame count(CISP_CMD_CH_RAW_BUFFER_COUNT_GET);
        ASSERT_EQ(msc->ChannelCommand(count.frame(), 12, &reply), 0);
        EXPECT_EQ(count.Get<uint8_t>(12), k.own + fast);
        synced = k.synced;
        ASSERT_EQ(msc->ImageCaptureInit(0), 0);
        EXPECT_EQ(flow.DescrCommon()->thumbnailBufCount, k.buffers + fast);
        if (k.sifr) {
            // The second exposure's thumbnails, a buffer for each raw frame: the group's shared
            // pool, else the channel's own.
            CBufferPool* thumbs =
                k.synced ? flow.BuffPoolGet(BUFFPOOL_THUMBNAIL) : flow.PoolGet(0, FILTER_IC, 8);
            ASSERT_NE(thumbs, nullptr);
            EXPECT_EQ(thumbs->BufferInPoolGet(), k.buffers + fast);
        }
    }
    synced = 0;
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// An infrared sensor asks for the infrared depth engine's buffers, also on the fly, where no
// local raw buffers are taken. A board without the engine (as this bench's environment is) has
// no pool for them: the capture starts as a colour sensor's does and takes nothing.
TEST_F(GenerationWithPools, AnInfraredSensorWithoutTheDepthEngineTakesNoBuffers) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    CImageFlowFennel& flow = *msc->ImageFlow();
    ASSERT_EQ(flow.BuffPoolGet(FENNELBUFFPOOL_IR_PDE), nullptr);
    info.streamingModeOverride = 2;
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    ASSERT_EQ(info.streamingMode, 2u);
    const size_t blocks = SharedBlocks();
    for (const uint32_t kind : {kSensorTypeColor, kSensorTypeInfrared}) {
        SCOPED_TRACE(kind);
        info.hardware.sensorKind = static_cast<uint8_t>(kind);
        ASSERT_EQ(msc->ImageCaptureInit(0), 0);
        EXPECT_EQ(flow.PoolGet(0, FILTER_IC, 1)->BufferInPoolGet(), 0u);
        EXPECT_EQ(flow.DescrCommon()->irBuffer, nullptr);
        EXPECT_EQ(SharedBlocks(), blocks);
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The group's common raw pool is sized by the member that started first. A member whose raw
// frames are larger is refused and leaves the group's buffers, thumbnails and its own settings
// as they were; one whose frames fit joins the pool, and once the pool is gone the larger
// frames size it afresh.
TEST_F(GenerationWithPools, ARearCameraWhoseRawFramesOutgrowTheGroupsCommonPoolIsRefused) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    for (const size_t ch : {0, 1}) {
        sFrame multiCam(CISP_CMD_CH_MULTI_CAM_ENABLE, ch);
        multiCam.Put<uint8_t>(12, 1);
        ASSERT_EQ(msc->ChannelCommand(multiCam.frame(), 13, &reply), 0);
    }
    uint32_t& synced = CSystemConfigurator::instance->SysConfigGet()->syncedChannels;
    synced = 0b11;
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    info.streamingModeOverride = 3;  // the whole raw frame goes through memory
    CImageFlowFennel& flow = *msc->ImageFlow();
    const CBufferPool* common = flow.CommonRawPool(RAW_POOL_COMMON_DUAL_PRIME);
    auto choose = [&](uint32_t config) {
        sFrame frame(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
        frame.Put<uint32_t>(12, config);
        ASSERT_EQ(msc->ChannelCommand(frame.frame(), 16, &reply), 0);
    };
    // The sensor's configuration with the smallest raw frame, and the next larger one.
    const CImageSensor* sensor = msc->ChannelCapture(0)->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    const auto area = [&](size_t k) {
        return size_t{sensor->ConfigGet(static_cast<int>(k))->width} *
               sensor->ConfigGet(static_cast<int>(k))->height;
    };
    uint32_t small = 0;
    for (uint32_t n = 1; n < sensor->ConfigCountGet(); n++)
        small = area(n) < area(small) ? n : small;
    uint32_t large = small;
    for (uint32_t n = 0; n < sensor->ConfigCountGet(); n++)
        if (area(n) > area(small) && (large == small || area(n) < area(large)))
            large = n;
    ASSERT_NE(small, large);

    choose(small);
    const size_t smallRaw = size_t{info.rawWidth} * info.rawHeight;
    ASSERT_EQ(msc->ImageCaptureInit(0), 0);
    const size_t buffers = common->BufferInPoolGet();
    const size_t thumbnails = flow.DescrCommon()->thumbnailBufCount;
    ASSERT_GT(buffers, 0u);
    // The member turns to its own pool in between, as outside the group, and comes back larger.
    flow.EnableCommonHRBuffer(0, false);
    choose(large);
    ASSERT_GT(size_t{info.rawWidth} * info.rawHeight, smallRaw);
    EXPECT_NE(msc->ImageCaptureInit(0), 0);
    EXPECT_EQ(common->BufferInPoolGet(), buffers);
    EXPECT_EQ(flow.DescrCommon()->thumbnailBufCount, thumbnails);
    EXPECT_FALSE(flow.Channel(0)->commonHRBuffer);
    EXPECT_EQ(flow.PoolGet(0, FILTER_IC, 1)->BufferInPoolGet(), 0u);

    choose(small);
    EXPECT_EQ(msc->ImageCaptureInit(0), 0);
    EXPECT_TRUE(flow.Channel(0)->commonHRBuffer);
    flow.ImageCaptureLocalRawOutDisable(0);
    choose(large);
    EXPECT_EQ(msc->ImageCaptureInit(0), 0);
    EXPECT_GT(common->BufferInPoolGet(), 0u);
    flow.ImageCaptureLocalRawOutDisable(0);
    synced = 0;
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The statistics block's colour conversions and histogram are read back at the offsets their
// sets take; the second conversion is kept as the host sent it, whatever the host does with its
// frame afterwards.
TEST_F(GenerationWithPools, TheStatisticsColourSettingsAreServed) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const struct {
        uint16_t id;
        uint32_t least, reply;
    } commands[] = {
        {CISP_CMD_TOVRA_CH_CSC_CONFIG_GET, 66, 66},
        {CISP_CMD_TOVRA_CH_CSC2_CONFIG_SET, 54, 0},
        {CISP_CMD_TOVRA_CH_CSC2_CONFIG_GET, 54, 54},
        {CISP_CMD_TOVRA_CH_COLOR_HIST_CONFIG_GET, 70, 70},
        {CISP_CMD_CH_YCCHISTOGRAM_ENABLE, 13, 0},
    };
    for (const auto& k : commands) {
        EXPECT_TRUE(msc->ServesChannelCommand(k.id)) << std::hex << k.id;
        alignas(8) uint8_t bytes[96]{};
        auto* frame = reinterpret_cast<uCIspCmd*>(bytes);
        frame->hdr.id = static_cast<eCIspCmdID>(k.id);
        uint32_t reply = 99;
        if (k.least > 12) {
            EXPECT_EQ(msc->ChannelCommand(frame, k.least - 1, &reply), -1) << std::hex << k.id;
        }
        // Without the ISP here the statistics block answers that it is absent; the reply's
        // shape is the host's all the same.
        msc->ChannelCommand(frame, k.least, &reply);
        EXPECT_EQ(reply, k.reply) << std::hex << k.id;
    }

    alignas(8) uint8_t bytes[96]{};
    auto* frame = reinterpret_cast<uCIspCmd*>(bytes);
    frame->hdr.id = CISP_CMD_TOVRA_CH_CSC2_CONFIG_SET;
    for (uint16_t i = 0; i < 21; i++) {
        const uint16_t word = static_cast<uint16_t>(0x100 + i);
        std::memcpy(bytes + 12 + 2 * i, &word, 2);
    }
    uint32_t reply = 0;
    msc->ChannelCommand(frame, 54, &reply);
    std::memset(bytes + 12, 0xEE, 42);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    EXPECT_EQ(info.csc2Config.csc[0], 0x100);
    EXPECT_EQ(info.csc2Config.postOffsets[2], 0x10B);
    EXPECT_EQ(info.csc2Config.pair[1], 0x113);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

TEST_F(Generation, BracketsWaitForTheStream) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    const auto* ae = static_cast<const CAETovra*>(msc->ChannelExposure(2));
    ASSERT_NE(ae, nullptr);
    alignas(8) uint8_t bytes[sizeof(sCIspCmdChAeBracketingDualManual)]{};
    auto* f = reinterpret_cast<uCIspCmd*>(bytes);
    f->hdr.id = static_cast<eCIspCmdID>(CISP_CMD_CH_AE_BRACKETING_DUAL_MANUAL_SET);
    f->hdrCh.channel = 2;
    reinterpret_cast<sCIspCmdChAeBracketingDualManual*>(bytes)->first.count = 3;
    uint32_t reply = 0;
    EXPECT_NE(msc->ChannelCommand(f, 407, &reply), 0) << "short";
    // Not streaming: accepted, and nothing reaches the exposure, which the out-word tells; an EV
    // request logs the focus step's start, with the stream off, and no more.
    EXPECT_EQ(msc->ChannelCommand(f, 408, &reply), 0);
    EXPECT_EQ(msc->ChannelSpare(), 1u);
    f->hdr.id = static_cast<eCIspCmdID>(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(msc->ChannelCommand(f, 292, &reply), 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("isStreaming 0 paramsCount 3 TimeCapture 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("Set AF for Bracketing Done"), std::string::npos) << log;
    EXPECT_EQ(ae->Record(2)->bracketing.count, 0);
    EXPECT_EQ(msc->ChannelInfo(2)->bracketSequence, 0u);
    // The focus deltas are kept, their count within the twelve brackets.
    f->hdr.id = static_cast<eCIspCmdID>(CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET);
    reinterpret_cast<sCIspCmdChAeBracketingFocusDelta*>(bytes)->count = 40;
    EXPECT_EQ(msc->ChannelCommand(f, 64, &reply), 0);
    EXPECT_EQ(msc->ChannelInfo(2)->focusDeltas[12], 12);
    EXPECT_EQ(msc->ChannelSpare(), 0u);
    // The unified requests send nothing either, and say so.
    alignas(8) uint8_t unified[sizeof(sCIspCmdChMultiUnifiedBracketing)]{};
    auto* u = reinterpret_cast<uCIspCmd*>(unified);
    u->hdrCh.channel = 2;
    reinterpret_cast<sCIspUnifiedBracketingHead*>(unified)->count = 3;
    for (const uint16_t id :
         {CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET,
          CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET}) {
        u->hdr.id = static_cast<eCIspCmdID>(id);
        EXPECT_EQ(msc->ChannelCommand(u, sizeof unified, &reply), 0) << std::hex << id;
        EXPECT_EQ(msc->ChannelSpare(), 1u) << std::hex << id;
    }
    EXPECT_EQ(ae->Record(2)->bracketing.count, 0);
    msc->ExposureBracketingModeSet(2, 5);
    EXPECT_EQ(msc->ChannelInfo(2)->bracketingMode, 5);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// The host's overrides reach the channel's defect-pixel filter field by field; a frame that does
// not hold the last field is refused, and a channel that is not set up has no filter.
TEST_F(GenerationWithPools, DefectPixelOverridesReachTheChannelsFilter) {
    uint32_t reply = 0;
    sFrame early(CISP_CMD_TOVRA_CH_DPC_CORRECTION_MODE_SET, 0);
    EXPECT_EQ(msc->ChannelCommand(early.frame(), 13, &reply), -1) << "no filter before set-up";
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const CDPCTovra* dpc = msc->ImageFlow()->DPCGet(0);
    ASSERT_NE(dpc, nullptr);
    EXPECT_EQ(msc->ImageFlow()->DPCGet(1), nullptr) << "channel 1 is not set up";

    const uint16_t thresholdIds[] = {CISP_CMD_TOVRA_CH_DPC_DYN_THRESHOLD0_OVERRIDE,
                                     CISP_CMD_TOVRA_CH_DPC_DYN_THRESHOLD1_OVERRIDE,
                                     CISP_CMD_TOVRA_CH_DPC_DESP_THRESHOLD0_OVERRIDE,
                                     CISP_CMD_TOVRA_CH_DPC_DESP_THRESHOLD1_OVERRIDE};
    for (size_t i = 0; i < std::size(thresholdIds); i++) {
        sFrame f(thresholdIds[i], 0);
        for (size_t k = 0; k < 4; k++)
            f.Put<uint16_t>(12 + 2 * k, static_cast<uint16_t>(1000 * (i + 1) + k));
        f.Put<uint8_t>(20, static_cast<uint8_t>(0x5 + i));
        EXPECT_EQ(msc->ChannelCommand(f.frame(), 20, &reply), -1) << "without its last byte";
        ASSERT_EQ(msc->ChannelCommand(f.frame(), 21, &reply), 0) << std::hex << thresholdIds[i];
        const auto o = dpc->ThresholdOverrideGet(i);
        EXPECT_EQ(o.values[0], 1000 * (i + 1)) << i;
        EXPECT_EQ(o.values[3], 1000 * (i + 1) + 3) << i;
        EXPECT_EQ(o.channels, 0x5 + i) << i;
    }
    const uint16_t maxIds[] = {CISP_CMD_TOVRA_CH_DPC_MAX_CORNER_OVERRIDE,
                               CISP_CMD_TOVRA_CH_DPC_MAX_EDGE_OVERRIDE,
                               CISP_CMD_TOVRA_CH_DPC_MAX_CENTER_OVERRIDE};
    for (size_t i = 0; i < std::size(maxIds); i++) {
        sFrame f(maxIds[i], 0);
        for (size_t k = 0; k < 4; k++)
            f.Put<uint8_t>(12 + k, static_cast<uint8_t>(10 * (i + 1) + k));
        f.Put<uint8_t>(16, 0xF);
        EXPECT_EQ(msc->ChannelCommand(f.frame(), 16, &reply), -1) << "without its last byte";
        ASSERT_EQ(msc->ChannelCommand(f.frame(), 17, &reply), 0) << std::hex << maxIds[i];
        const auto o = dpc->MaxOverrideGet(i);
        EXPECT_EQ(o.values[0], 10 * (i + 1)) << i;
        EXPECT_EQ(o.values[3], 10 * (i + 1) + 3) << i;
        EXPECT_EQ(o.channels, 0xF) << i;
    }
    sFrame mode(CISP_CMD_TOVRA_CH_DPC_CORRECTION_MODE_SET, 0);
    mode.Put<uint8_t>(12, 3);
    ASSERT_EQ(msc->ChannelCommand(mode.frame(), 13, &reply), 0);
    EXPECT_EQ(dpc->CorrectionModeGet(), 3);
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(msc->ImageFlow()->DPCGet(0), nullptr) << "the filter goes with the channel";
}

// Applying a configuration gives the selected configuration's static defects, as the sensor lists
// them, to the raw processing of both capture types and to the defect-pixel filter.
TEST_F(Generation, ApplyingAConfigurationGivesTheSensorsStaticDefectsToTheRawProcessing) {
    // Two single defective pixels in the module's memory, which the channel reads as it comes up.
    std::span<uint8_t> memory = sensor().Memory();
    memory[0x1004] = 2;  // group 4: single pixels
    sensor_rig::BitWriter bits(memory, 0x100B);
    bits.Put(sensor_rig::DefectRecord(208, 128), 25);
    bits.Put(sensor_rig::DefectRecord(108, 2128), 25);
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CImageSensor* sensor = msc->ChannelCapture(0)->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    const uint32_t config = 0;
    ASSERT_EQ(msc->ChannelConfigSelect(0, config), 0);
    sCImageSensorStaticDefecTableInfo expected{};
    uint32_t count = 0;
    ASSERT_EQ(sensor->StaticDefectTableGet(static_cast<int>(config), &expected, &count, nullptr),
              0);
    ASSERT_GT(count, 0u) << "the sensor lists defects in this configuration's window";
    const CDPCTovra* dpc = msc->ImageFlow()->DPCGet(0);
    ASSERT_NE(dpc, nullptr);
    EXPECT_EQ(dpc->StaticDefectCount(), 0u);

    // The step of applying the configuration (a stream's start needs the ISP, which this bench
    // leaves out).
    ASSERT_EQ(msc->StaticDPCSetup(0), 0);
    EXPECT_EQ(dpc->StaticDefectCount(), count);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    for (const auto& t : d.staticDefectTable) {
        EXPECT_EQ(t.size, expected.byteCount);
        ASSERT_NE(t.data, nullptr);
        EXPECT_EQ(std::memcmp(t.data, expected.table, expected.byteCount), 0);
    }
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// The brackets' focus step gives the channel's focus-lens mode of 1 or 8 to the channel's
// stabiliser, or to those of channels 0 and 1 for a synchronised request; other modes reach none.
// A unified request that leaves the lens where it is (no focus time-out) gives the same word to
// the same drives.
TEST_F(Generation, TheBracketsFocusStepGivesTheStabilisersTheFocusLensMode) {
    // The capture owns the lenses: they outlive the controller.
    std::vector<std::unique_ptr<IdleStabiliser>> lenses;
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    CLensControllerFennel* lc = msc->ImageFlow()->LensControllerGet();
    ASSERT_NE(lc, nullptr);
    const struct {
        uint32_t mode;
        bool synchronised;
        std::array<uint32_t, 3> modes;  // of channels 0, 1 and 2 afterwards (0: as before)
    } cases[] = {
        {8, false, {0, 0, 8}}, {1, false, {0, 0, 1}}, {8, true, {8, 8, 0}},
        {5, false, {0, 0, 0}}, {0, true, {0, 0, 0}},
    };
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(2));
    uint32_t reply = 0;
    for (const auto& k : cases)
        for (const uint16_t id :
             {CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET}) {
            SCOPED_TRACE(testing::Message()
                         << k.mode << " " << k.synchronised << " " << std::hex << id);
            std::array<uint32_t, 3> before{};
            for (size_t ch = 0; ch < 3; ch++) {
                auto* lens = lenses.emplace_back(std::make_unique<IdleStabiliser>()).get();
                ASSERT_EQ(lc->SetupLensDeviceByChannel(ch, lens, lens, nullptr, nullptr), 0);
                before[ch] = lc->Driver(ch)->OisModeGet();
                ASSERT_NE(before[ch], 1u);
                ASSERT_NE(before[ch], 8u);
            }
            info.focusLensMode = k.mode;
            alignas(8) uint8_t bytes[sizeof(sCIspCmdChAeBracketingDualManual)]{};
            auto* f = reinterpret_cast<uCIspCmd*>(bytes);
            f->hdr.id = static_cast<eCIspCmdID>(id);
            f->hdrCh.channel = 2;
            if (k.synchronised)
                f->hdrCh.multi = sCIspControllerCmdHdrCh::kMultiChannel | 1 << 2;
            const bool unified = id == CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET;
            if (unified)
                reinterpret_cast<sCIspUnifiedBracketingHead*>(bytes)->count = 2;
            else
                reinterpret_cast<sCIspCmdChAeBracketing*>(bytes)->count = 2;
            ::testing::internal::CaptureStdout();
            msc->ChannelCommand(f, unified ? sizeof(sCIspCmdChUnifiedBracketing) : 292, &reply);
            ::testing::internal::GetCapturedStdout();
            for (size_t ch = 0; ch < 3; ch++)
                EXPECT_EQ(lc->Driver(ch)->OisModeGet(), k.modes[ch] ? k.modes[ch] : before[ch])
                    << "channel " << ch;
        }
    info.focusLensMode = 0;
    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// Each variant of a classic bracketing request is summed up in its own form, with what its exposure
// and its history capture answered: here the exposure takes the plain request, and the other
// variants are refused.
TEST_F(Generation, EachBracketingVariantIsSummedUpInItsOwnForm) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    const struct {
        uint16_t id;
        uint32_t length;
        std::vector<std::string> lines;
        bool ev = true;  // the focus step is logged around the request
        int status = -1;
    } variants[] = {
        {CISP_CMD_CH_AE_BRACKETING_PARAMS_SET,
         292,
         {"AE Bracketing Set [count #2, mode 1, GB 0x0, MaxInt 0, maxGain 0x0]", "\t\t afWin #5",
          "\t\t TM brackets [en 0 retain 0 numFrames 0] AE 0, TM 0, \n"},
         true,
         0},
        {CISP_CMD_CH_AE_BRACKETING_MANUAL_SET,
         292,
         {"AE Bracketing Set [#2, mode 1],--- FAILED!!! TM [0 retain 0 num 0] AE 4294967295, TM 0",
          " Bracketing [#1, Exposure 0, Gain 0x0]"},
         false},
        {CISP_CMD_CH_AE_BRACKETING_OISPARAMS_SET,
         292,
         {"OIS AE Bracketing Set [count #2, mode 3, MaxInt 0, maxGain 0x0], afWin #5 --- FAILED!!! "
          "TM "
          "brackets [en 0 retain 0 numFrames 0] AE 4294967295, TM 0"}},
        {CISP_CMD_CH_AE_BRACKETING_DUAL_MANUAL_SET,
         408,
         {"AE Dual Manual Bracketing Set [#2, mode 9], --- FAILED!!!\n",
          " Dual Manual Bracketing [#1, M Exp 0, M Gain 0x0, S Exp 0, S Gain 0x0]"},
         false},
        {CISP_CMD_CH_AE_BRACKETING_DUAL_OISPARAMS_SET,
         316,
         {"Dual OIS AE Bracketing Set [count #2, mode 8, type [0, 0], MaxInt 0, maxGain 0x0], "
          "afWin #5TM 0 [0 0]"}},
        {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_PARAMS_SET,
         316,
         {"AE DUAL Bracketing Set [count #2, mode 1, GB 0x0, MaxInt 0, maxGain 0x0], afWin #5TM 0 "
          "[0 0]"}},
    };
    uint32_t reply = 0;
    for (const auto& v : variants) {
        alignas(8) uint8_t bytes[sizeof(sCIspCmdChAeBracketingDualManual)]{};
        auto* f = reinterpret_cast<uCIspCmd*>(bytes);
        f->hdr.id = static_cast<eCIspCmdID>(v.id);
        f->hdrCh.channel = 2;
        // The count's low byte is the count of either form.
        auto& r = *reinterpret_cast<sCIspCmdChAeBracketing*>(bytes);
        r.count = 2;             // brackets
        r.focusWindowCount = 5;  // the EV variants' focus window
        ::testing::internal::CaptureStdout();
        const int status = msc->ChannelCommand(f, v.length, &reply);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, v.status) << std::hex << v.id;
        for (const std::string& line : v.lines)
            EXPECT_NE(log.find(line), std::string::npos) << std::hex << v.id << ": " << line << "\n"
                                                         << log;
        const size_t focus = log.find(
            "] Set AF for bracketing. isStreaming 1 paramsCount 2 "
            "TimeCapture 0 \n");
        const size_t done = log.find("] Set AF for Bracketing Done\n");
        EXPECT_EQ(focus != std::string::npos, v.ev) << std::hex << v.id << "\n" << log;
        EXPECT_EQ(done != std::string::npos, v.ev) << std::hex << v.id;
        if (v.ev)
            EXPECT_LT(focus, done) << std::hex << v.id;
    }
    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

}  // namespace

namespace {

// The identification projector's requests reach a streaming channel's exposure as its
// projector brackets: what each bracket's fields become there, the pair count of 0 as five
// pairs, an unknown profile as 0; a channel that does not stream takes none, and more brackets
// than the record holds are refused.
TEST_F(Generation, TheIdentificationProjectorsBracketsReachTheExposure) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    auto* ae = static_cast<CAETovra*>(msc->ImageFlow()->AEGet(2));
    ASSERT_NE(ae, nullptr);
    ASSERT_NE(ae->Record(2), nullptr);
    const sAEBracketingParams& sent = ae->Record(2)->bracketing;
    uint32_t reply = 0;
    const auto send = [&](size_t ch, const auto& request, std::string* log = nullptr) {
        auto r = request;
        r.hdr.id =
            static_cast<eCIspCmdID>(std::is_same_v<decltype(r), sCIspCmdChZidProjectorBracketing>
                                        ? CISP_CMD_CH_ZID_PROJECTOR_BRACKETING_MANUAL_SET
                                    : std::is_same_v<decltype(r), sCIspCmdChZidDoubletBracketing>
                                        ? CISP_CMD_CH_ZID_DOUBLET_BRACKETING_SET
                                        : CISP_CMD_CH_ZID_SECRET_VALIDATION);
        r.hdr.channel = static_cast<uint16_t>(ch);
        alignas(8) uint8_t bytes[sizeof r];
        std::memcpy(bytes, &r, sizeof r);
        ::testing::internal::CaptureStdout();
        const int status =
            msc->ChannelCommand(reinterpret_cast<uCIspCmd*>(bytes), sizeof r, &reply);
        const std::string text = ::testing::internal::GetCapturedStdout();
        if (log)
            *log = text;
        return status;
    };
    // The exposure takes one request at a time: a restart makes it ready for the next.
    const auto restart = [&] {
        ASSERT_EQ(msc->ChannelStop(2, false), 0);
        ASSERT_EQ(msc->ChannelStart(2), 0);
    };

    // Manual brackets: exposure, gain, the strobe code's pattern, the probe as the pattern word
    // and the projector word as the extra time.
    sCIspCmdChZidProjectorBracketing manual{};
    manual.count = 3;
    const uint16_t codes[3] = {4096, 1, 3};
    for (uint32_t i = 0; i < 3; i++) {
        manual.exposureUs[i] = 1000 + 100 * i;
        manual.gain[i] = static_cast<uint16_t>(0x100 + i);
        manual.strobeCode[i] = codes[i];
        manual.projectorWord[i] = 40 + i;
        manual.probe[i] = static_cast<uint16_t>(7 + i);
    }
    std::string log;
    ASSERT_EQ(send(2, manual, &log), 0) << log;
    EXPECT_EQ(sent.mode, 10u);
    EXPECT_EQ(sent.count, 3);
    EXPECT_NE(sent.explicitExposure, 0);
    const uint32_t patterns[3] = {3, 5, 6};
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ExplicitExposureUs(sent, i), 1000 + 100 * i);
        EXPECT_EQ(sent.gain[i], 0x100 + i);
        EXPECT_EQ(sent.projectorPattern[i], patterns[i]);
        EXPECT_EQ(sent.patternWord[i], 7 + i);
        EXPECT_EQ(sent.irExtraTime[i], 40 + i);
    }
    EXPECT_NE(log.find("ZID-Projector Manual Bracketing Set [#3], \n"), std::string::npos) << log;
    EXPECT_NE(log.find("[#1, ExpTime 1100, Gain 0x101, strobePattern 5, probe 8]"),
              std::string::npos)
        << log;

    restart();
    // Pairs: 0 means five; each pair's probe pattern and order flag, the power profile as the
    // pattern selectors and the order given by the host.
    sCIspCmdChZidDoubletBracketing doublet{};
    doublet.powerProfile = 4;
    doublet.profileValue = 2;
    doublet.seed = 99;
    for (uint32_t i = 0; i < 5; i++) {
        doublet.probePattern[i] = 20 + i;
        doublet.order[i] = i % 2;
    }
    ASSERT_EQ(send(2, doublet, &log), 0) << log;
    EXPECT_EQ(sent.mode, 11u);
    EXPECT_EQ(sent.count, 10);
    EXPECT_EQ(sent.patternSelectA, 4u);
    EXPECT_EQ(sent.patternSelectB, 2u);
    uint32_t order = 0;
    std::memcpy(&order, sent.reserved308, sizeof order);
    EXPECT_EQ(order, 2u);
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(sent.patternWord[2 * i], (20 + i) | (i % 2 ? 0x8000u : 0u)) << i;
    EXPECT_NE(log.find("Doublet Bracketing Set #10, rnd 99, powerProfile 4(2), \n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" ---- pair[4] order 0, probePattern 24\n"), std::string::npos) << log;

    // The secret probe: one frame, or two with the doublet; a profile of 5 or more is 0.
    for (const auto& [useDoublet, profile, count, kept] :
         {std::tuple{0, 3, 1, 3u}, std::tuple{1, 7, 2, 0u}}) {
        SCOPED_TRACE(profile);
        restart();
        sCIspCmdChZidSecretValidation secret{};
        secret.useDoublet = static_cast<uint16_t>(useDoublet);
        secret.probePattern = 0x55;
        secret.profile = static_cast<uint16_t>(profile);
        ASSERT_EQ(send(2, secret, &log), 0) << log;
        EXPECT_EQ(sent.mode, 12u);
        EXPECT_EQ(sent.count, count);
        EXPECT_EQ(sent.patternSelectA, kept);
        EXPECT_EQ(sent.patternWord[0], 0x55);
        EXPECT_EQ(log.find("invalid profile 7") != std::string::npos, profile == 7) << log;
    }

    // Refused or not sent; what the exposure holds stays the last request's.
    restart();
    sCIspCmdChZidProjectorBracketing tooMany = manual;
    tooMany.count = 13;
    sCIspCmdChZidDoubletBracketing sevenPairs = doublet;
    sevenPairs.pairs = 7;
    sCIspCmdChZidProjectorBracketing none = manual;
    none.count = 0;
    EXPECT_EQ(send(2, tooMany), -1);
    EXPECT_EQ(msc->ChannelSpare(), 1u);
    EXPECT_EQ(send(2, sevenPairs), -1);
    EXPECT_EQ(msc->ChannelSpare(), 1u);
    EXPECT_EQ(send(2, none), 0);
    EXPECT_EQ(msc->ChannelSpare(), 1u);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    EXPECT_EQ(send(0, manual), 0) << "a channel that does not stream";
    EXPECT_EQ(msc->ChannelSpare(), 1u);
    EXPECT_EQ(sent.mode, 12u);
    EXPECT_EQ(msc->ChannelTearDown(0), 0);

    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

// Projector-manual brackets reach a streaming channel's exposure with each bracket's exposure,
// gain and projector drive; the drive's last word, which the host does not send, is 0 even for
// the twelfth bracket at the frame's end. Without streaming or brackets nothing is sent, and more
// brackets than the record holds are refused.
TEST_F(Generation, ProjectorManualBracketsReachTheExposureWithEachBracketsDrive) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    auto* ae = static_cast<CAETovra*>(msc->ImageFlow()->AEGet(2));
    ASSERT_NE(ae, nullptr);
    ASSERT_NE(ae->Record(2), nullptr);
    const sAEBracketingParams& sent = ae->Record(2)->bracketing;
    using R = sCIspCmdChAeBracketingProjectorManual;
    uint32_t reply = 0;
    // Each bracket's drive: word k of bracket i is 1000 i + k + 1, so a drive read at the
    // wrong place shows.
    R request{};
    request.hdr.id = CISP_CMD_CH_AE_BRACKETING_PROJECTOR_MANUAL_SET;
    request.count = 12;
    for (uint32_t i = 0; i < R::kBrackets; i++) {
        request.exposureUs[i] = 900 + 10 * i;
        request.gain[i] = static_cast<uint16_t>(0x100 + i);
        for (uint32_t k = 0; k < R::kModeBytes / 4; k++) {
            const uint32_t word = 1000 * i + k + 1;
            std::memcpy(&request.projectorMode[i][4 * k], &word, 4);
        }
    }
    const auto send = [&](size_t ch, R r, std::string* log = nullptr) {
        r.hdr.channel = static_cast<uint16_t>(ch);
        auto bytes = std::make_unique<uint8_t[]>(sizeof r);
        std::memcpy(bytes.get(), &r, sizeof r);
        ::testing::internal::CaptureStdout();
        const int status =
            msc->ChannelCommand(reinterpret_cast<uCIspCmd*>(bytes.get()), sizeof r, &reply);
        const std::string text = ::testing::internal::GetCapturedStdout();
        if (log)
            *log = text;
        return status;
    };
    std::string log;
    ASSERT_EQ(send(2, request, &log), 0) << log;
    EXPECT_EQ(sent.mode, 14u);
    EXPECT_EQ(sent.count, 12);
    for (uint32_t i = 0; i < R::kBrackets; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ExplicitExposureUs(sent, i), 900 + 10 * i);
        EXPECT_EQ(sent.gain[i], 0x100 + i);
        uint32_t words[sizeof(ProjectorMode) / 4];
        std::memcpy(words, &sent.projectorMode[i], sizeof words);
        for (uint32_t k = 0; k < R::kModeBytes / 4; k++)
            EXPECT_EQ(words[k], 1000 * i + k + 1) << k;
        EXPECT_EQ(sent.projectorMode[i].group[4].width, 0u);
    }
    EXPECT_NE(log.find(" Bracketing [#1, ExpTime 910, Gain 0x101, Proj (1002, 1003, 1004)]\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" Bracketing [#11, ExpTime 1010, Gain 0x10b, Proj (11002, 11003, 11004)]"),
              std::string::npos)
        << log;

    // Refused or not sent; the exposure keeps the last request.
    ASSERT_EQ(msc->ChannelStop(2, false), 0);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    struct Case {
        uint16_t count;
        int status;
    };
    for (const Case c : {Case{13, -1}, Case{0xFFFF, -1}, Case{0, 0}}) {
        SCOPED_TRACE(c.count);
        R r = request;
        r.count = c.count;
        EXPECT_EQ(send(2, r), c.status);
        EXPECT_EQ(msc->ChannelSpare(), 1u);
        EXPECT_EQ(sent.count, 12);
    }
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    R three = request;
    three.count = 3;
    EXPECT_EQ(send(0, three), 0) << "a channel that does not stream";
    EXPECT_EQ(msc->ChannelSpare(), 1u);
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(sent.count, 12);

    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

}  // namespace

namespace {

// A manual exposure with the projector goes to the capture within the selected configuration's
// frame rates (the maximum rounded to a whole rate), and only when the exposure fits the
// requested rate's frame time; otherwise nothing is sent and the host hears -1.
TEST_F(GenerationWithPools, AManualExposureWithTheProjectorKeepsWithinTheConfigurationsRates) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    auto* capture = static_cast<const CImageCaptureCore*>(msc->ChannelCapture(0));
    uint32_t reply = 0;
    const auto send = [&](uint32_t exposure, uint32_t rate) {
        sCIspCmdChAeIntegrationGainProjector r{};
        r.hdr.id = CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET;
        r.exposureUs = exposure;
        r.analogGain = r.ispGain = r.digitalGain = 0x100;
        r.tag = 5;
        r.frameRate = rate;
        alignas(8) uint8_t bytes[sizeof r];
        std::memcpy(bytes, &r, sizeof r);
        return msc->ChannelCommand(reinterpret_cast<uCIspCmd*>(bytes), sizeof r, &reply);
    };
    EXPECT_EQ(send(1000, 0), -1) << "no configuration selected";
    ASSERT_EQ(msc->ChannelConfigSelect(0, 0), 0);
    sCICConfigurationGet config{};
    ASSERT_EQ(msc->ChannelCapture(0)->ConfigurationGet(0, msc->ChannelInfo(0)->configNum, &config,
                                                       eContextSwitchConfiguration{}),
              0);
    ASSERT_NE(config.minFrameRate, 0);
    const uint32_t maxRate = (uint32_t{config.maxFrameRate} + 128) >> 8 << 8;
    const uint32_t longest = 256'000'000 / config.minFrameRate;
    const struct {
        uint32_t exposure, rate;
        int status;
        uint32_t taken;
        const char* what;
    } cases[] = {
        {1000, 0, 0, 1000, "the rate kept"},
        {2000, config.minFrameRate, 0, 2000, "at the lowest rate"},
        {longest + 5000, 0, 0, longest, "cut to the lowest rate's frame time"},
        {1000, maxRate + 1, -1, 0, "above the highest rate"},
        {1000, config.minFrameRate - 1u, -1, 0, "below the lowest rate"},
        {256'000'000 / maxRate + 1, maxRate, -1, 0, "longer than the rate's frame time"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const uint32_t before = capture->StartExposureGet();
        EXPECT_EQ(send(k.exposure, k.rate), k.status);
        EXPECT_EQ(capture->StartExposureGet(), k.status == 0 ? k.taken : before);
    }
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    info.aeWindowProjector[0] = 1;
    EXPECT_EQ(send(1000, 0), -1) << "the first exposure-window projector flag alone";
    info.aeWindowProjector[1] = 1;
    EXPECT_EQ(send(1000, 0), 0);
}

}  // namespace

namespace {

// A configuration's reset gives the processing blocks the configuration's defaults again and
// marks the reset, the selection and the statistics and processing steps; the host's switch of the
// raw noise filter stays.
TEST_F(GenerationWithPools, AConfigurationResetPutsTheProcessingDefaultsBack) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CAlgoControlFennel* algo = msc->ImageFlow()->AlgoControlGet();
    const auto& d = *algo->Descr(0);

    // A block changed behind the configuration's back.
    ASSERT_EQ(algo->RNFEnable(0, false, 1), 0);
    ASSERT_FALSE(d.RNFEn);
    // The host's full-readout noise model, kept where the controller keeps it.
    sChannelTone tone{};
    const uint32_t model[4] = {1, 0x12000, 0x3400, 0x5600};
    std::copy(std::begin(model), std::end(model), tone.noiseModel[0]);
    msc->ToneRecordKept(0, &tone);
    CVisionNoiseSource* noise = CVisionNoiseSource::Provider();
    ASSERT_NE(noise, nullptr);
    sMetaData frame{};
    frame.tuningId = msc->ChannelCapture(0)->ImageSensorGet()->ConfigGet(0)->sensorId;
    frame.ae.analogGain = frame.ae.sensorDigitalGain = frame.rangeGain = 256;
    uint32_t before[CVisionNoiseSource::kLevels], after[CVisionNoiseSource::kLevels];
    noise->VisionNoiseStd(frame, before);

    CTimeProfiler profiler(
        "TimeProfiler", nullptr, 64, [] { return uint64_t{0}; }, [] { return 1u; },
        [](uint32_t counts) { return counts; });
    CTimeProfiler::instance = &profiler;
    profiler.ProfilingBegin();
    ASSERT_EQ(msc->ChannelResetTo(0, 0), 0);
    CTimeProfiler::instance = nullptr;
    std::vector<std::string> marks;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 64)
        if (std::string_view(profiler.Event(i).name).starts_with("DSC_"))
            marks.emplace_back(profiler.Event(i).name);
    EXPECT_EQ(marks, (std::vector<std::string>{"DSC_CHANNEL_RESET", "DSC_CONFIG_SELECT",
                                               "DSC_CONFIG_SELECT_DONE", "DSC_STAT_INIT",
                                               "DSC_PP_INIT", "DSC_CTRLLOOP_INIT"}));
    EXPECT_TRUE(d.RNFEn);
    // The sensor's frames now have its noise, and the HDR and non-quadra rows without a model of
    // their own take the full-readout one.
    noise->VisionNoiseStd(frame, after);
    EXPECT_EQ(before[16], 0u);
    EXPECT_GT(after[16], 0u);
    for (const size_t row : {10, 11})
        EXPECT_TRUE(std::equal(std::begin(model), std::end(model), tone.noiseModel[row])) << row;

    uint32_t reply = 0;
    sFrame stop(CISP_CMD_TOVRA_CH_SNF_STOP);
    ASSERT_EQ(msc->ChannelCommand(stop.frame(), 12, &reply), 0);
    ASSERT_EQ(msc->ChannelResetTo(0, 0), 0);
    EXPECT_FALSE(d.RNFEn) << "the host switched it off";
    msc->ToneRecordKept(0, nullptr);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The whole reset starts every channel's processing over through the image flow: a block that
// the host switched off is on again, and the channel stays set up for its next configuration,
// which still finds the records the controller keeps (here the noise models).
TEST_F(GenerationWithPools, TheWholeResetStartsTheChannelsProcessingOver) {
    sChannelTone tone{};
    const uint32_t model[4] = {1, 0x12000, 0x3400, 0x5600};
    std::copy(std::begin(model), std::end(model), tone.noiseModel[0]);
    msc->ToneRecordKept(0, &tone);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CAlgoControlFennel* algo = msc->ImageFlow()->AlgoControlGet();
    const auto& d = *algo->Descr(0);
    ASSERT_EQ(algo->DPCEnable(0, false, 1), 0);
    ASSERT_FALSE(d.DPCEn);

    // A session's channels run on, but no longer in a synchronised group nor keeping their
    // algorithms across stops.
    msc->MultiCamSessionSet(true, 2, 0b11, nullptr);
    msc->SyncGroupActiveSet(true, 0b1100);

    ASSERT_EQ(msc->Reset(), 0);
    EXPECT_TRUE(d.DPCEn);
    EXPECT_FALSE(msc->MultiCamSessionActive());
    EXPECT_FALSE(msc->SyncGroupActive());
    EXPECT_EQ(msc->ChannelResetTo(0, 0), 0);
    for (const size_t row : {10, 11})
        EXPECT_TRUE(std::equal(std::begin(model), std::end(model), tone.noiseModel[row])) << row;
    msc->ToneRecordKept(0, nullptr);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A configuration's reset gives the raw black-level stages the pedestal that the sensor's driver
// declares for it (16 codes at 10 bits: 1024 on the stages' 16-bit scale), and a gain that
// spreads the rest of the range, up to the configuration's white, over the whole scale.
TEST_F(GenerationWithPools, AConfigurationsResetGivesTheRawBlackLevelItsPedestal) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CAlgoControlFennel* algo = msc->ImageFlow()->AlgoControlGet();
    const auto& d = *algo->Descr(0);
    ASSERT_EQ(msc->ChannelResetTo(0, 0), 0);
    const sCImageSensorConfig* mode = msc->ChannelCapture(0)->ImageSensorGet()->ConfigGet(0);
    ASSERT_EQ(mode->blackLevel, 16);
    ASSERT_EQ(RawPixelCountGet(mode->pixelFormat), 10u);
    for (uint32_t c = 0; c < 4; c++) {
        EXPECT_EQ(d.blcOffset0[c], 1024) << c;
        EXPECT_EQ(d.blcOffset1[c], 0) << c;
        // 2^32 / (65535 - 1024 + 1), in 1/4096 units of its 1/65536.
        EXPECT_EQ(d.blcGain[c], ((uint64_t{1} << 32) / 64512 * 4096) >> 12) << c;
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The tests that also drive the command controller on the framework's state machines, which
// every fixture here has: the statistics filters' tasks run on them.
class GenerationWithMachines : public GenerationWithPools {};

// A channel reset returns every output to the selected configuration's picture: the main and
// still outputs in format 0, the second scaler's in format 1, no padding, the strides of the
// width and its half. The host's gets answer the defaults; what the host chose besides (the
// colour range, whether it configured the output) stays, so the apply still skips the second
// scaler's output that the host never configured.
TEST_F(GenerationWithMachines, AChannelResetReturnsTheOutputsToTheConfigurationsPicture) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CIspController c(*machines, msc, {.channelCount = 1});
    uint32_t reply = 0;
    using ConfigSet = output_commands::RecordHandler<sCIspCmdChOutputConfigSet>;
    const auto configure = [&](ConfigSet* set, uint32_t format, uint32_t range) {
        sCIspCmdChOutputConfigSet r{};
        r.width = 1280;
        r.height = 720;
        r.range = range;
        r.format = format;
        r.stride[0] = 2560;
        r.stride[1] = 1280;
        r.paddingRows = 8;
        r.bufferHeight = 736;
        r.bufferWidth = 1280;
        return set(c, r, sizeof r, &reply);
    };
    ASSERT_EQ(configure(output_commands::ConfigSet, 26, 2), 0);
    ASSERT_EQ(configure(output_commands::CaptureConfigSet, 19, 2), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    info.zoomPending = 1;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    ASSERT_EQ(info.sensorWidth, 4224u);
    ASSERT_EQ(info.sensorHeight, 3176u);
    EXPECT_EQ(info.zoomPending, 0);
    struct {
        eBackEndOutput output;
        uint32_t format;
        uint8_t configured;
    } const cases[] = {{kOutputMain, 0, 1}, {kOutputScl1, 1, 0}, {kOutputCapture, 0, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.output);
        for (const sOutputConfig* o : {&info.output[k.output], &c.Outputs(0).output[k.output]}) {
            EXPECT_EQ(o->width, 4224u);
            EXPECT_EQ(o->height, 3176u);
            EXPECT_EQ(o->paddingRows, 0u);
            EXPECT_EQ(o->format, k.format);
            EXPECT_EQ(o->stride[0], 4224u);
            EXPECT_EQ(o->stride[1], 2112u);
            EXPECT_EQ(o->bufferHeight, 3176u);
            EXPECT_EQ(o->configured, k.configured);
            if (k.configured)
                EXPECT_EQ(o->range, 2u) << "the host's colour range stays";
        }
    }
    // The host's gets of the main and second scaler outputs.
    struct {
        output_commands::RecordHandler<sCIspCmdChOutputConfigGet>* get;
        uint32_t format, secondStride;
    } const gets[] = {{output_commands::ConfigGet, 0, 2112},
                      {output_commands::Scl1ConfigGet, 1, 0}};
    for (const auto& k : gets) {
        SCOPED_TRACE(k.format);
        sCIspCmdChOutputConfigGet r{};
        ASSERT_EQ(k.get(c, r, sizeof r, &reply), 0);
        EXPECT_EQ(r.width, 4224u);
        EXPECT_EQ(r.height, 3176u);
        EXPECT_EQ(r.format, k.format);
        EXPECT_EQ(r.stride[0], 4224u);
        EXPECT_EQ(r.stride[1], k.secondStride) << "format 1 answers one stride";
        EXPECT_EQ(r.paddingRows, 0u);
        EXPECT_EQ(r.bufferHeight, 3176u);
    }
    // The apply gives the back end the defaults of the outputs the host configured only.
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    const uint32_t secondWidth = d.out[kOutputScl1].outW;
    ASSERT_EQ(msc->OutputConfigSet(0), 0);
    for (const eBackEndOutput output : {kOutputMain, kOutputCapture}) {
        EXPECT_EQ(d.out[output].outW, 4224u);
        EXPECT_EQ(d.out[output].outH, 3176u);
        EXPECT_EQ(d.out[output].outFormat, 4u) << "format 0";
    }
    EXPECT_EQ(d.out[kOutputScl1].outW, secondWidth);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// Without a size from the host the front-end scaler's output is the sensor image through the
// binning shift, halved again where the channel runs side by side; an infrared sensor's
// vision resizer reads the largest centred part of the sensor image with its output's aspect.
TEST_F(GenerationWithMachines, TheRegionsFollowTheBinningAndAnInfraredSensorIsCropped) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    ASSERT_EQ(info.sensorWidth, 4224u);
    ASSERT_EQ(info.sensorHeight, 3176u);
    info.fhsShift = 1;
    info.binnedWidth = 2112;
    struct {
        uint8_t sbs;
        uint32_t width, height;
    } const cases[] = {{0, 2112, 3176}, {1, 1056, 1588}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sbs);
        info.sbsEnable = k.sbs;
        ASSERT_EQ(msc->ProcWindowRegionSet(0), 0);
        EXPECT_EQ(info.ltmWidth, k.width);
        EXPECT_EQ(info.ltmHeight, k.height);
    }
    CVisionResize* resizer = msc->ImageFlow()->VisionResizeGet(0);
    ASSERT_NE(resizer, nullptr);
    EXPECT_FALSE(resizer->InputCropGiven()) << "a colour sensor's resizer keeps its own";
    info.hardware.sensorKind = kSensorTypeInfrared;
    ASSERT_EQ(msc->ProcWindowRegionSet(0), 0);
    // 3176 / 256 = 12.41 times the output: 2679.75 x 3176, in even pixels, centred.
    const sBTRect crop = resizer->InputCrop();
    EXPECT_EQ(crop.x, 772);
    EXPECT_EQ(crop.y, 0);
    EXPECT_EQ(crop.width, 2678u);
    EXPECT_EQ(crop.height, 3176u);
    EXPECT_EQ(resizer->OutputWidth(), 216u);
    EXPECT_EQ(resizer->OutputHeight(), 256u);
    // A crop given stays.
    const sBTRect own{0, 0, 432, 512};
    ASSERT_EQ(resizer->InputCropSet(&own), 0);
    ASSERT_EQ(msc->ProcWindowRegionSet(0), 0);
    EXPECT_EQ(resizer->InputCrop().width, 432u);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// Page 0x1A is the channel's vision resizer's, 0x0F loads the tunables of the mode it names on
// the ISP cores, and 0xFFF those of memory-to-memory statistics or of the default.
TEST_F(GenerationWithMachines, PropertiesReachTheVisionResizerAndTheTunableMode) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CIspController c(*machines, msc, {.channelCount = 1});
    CVisionResize* resizer = msc->ImageFlow()->VisionResizeGet(0);
    ASSERT_NE(resizer, nullptr);
    ASSERT_FALSE(resizer->IrOutputEnabled());
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, CVisionResize::kPropIrOutput, 1), 0);
    EXPECT_TRUE(resizer->IrOutputEnabled());
    TunableManager* tunables = TunableManager::GetInstance();
    ASSERT_NE(tunables, nullptr);
    ASSERT_EQ(tunables->ModeGet(), TUNABLE_MODE_DEFAULT);
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0x0F, TUNABLE_MODE_M2M), 0);
    EXPECT_EQ(tunables->ModeGet(), TUNABLE_MODE_M2M);
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0x0F, TUNABLE_MODE_DEFAULT), 0);
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0xFFF, 7), 0);
    EXPECT_EQ(tunables->ModeGet(), TUNABLE_MODE_M2M);
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0xFFF, 0), 0);
    EXPECT_EQ(tunables->ModeGet(), TUNABLE_MODE_DEFAULT);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// Page 0x08 is the back-end scaler's processing: its ids reach the channel's algorithm control
// and read back from it, and the stabilisation output's also sets the channel's flag. Page 0x67,
// the blur metric's, is taken and skipped while the channel has none, not printed as unsupported,
// and so is the tunables' DMA choice (0xF02).
TEST_F(GenerationWithMachines, PropertiesReachTheBackEndScalersProcessing) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CIspController c(*machines, msc, {.channelCount = 1});
    ASSERT_NE(msc->ChannelAlgoControl(0), nullptr);
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    for (const auto& [id, value] :
         {std::pair{algocontrol::kPropVisOn, 3u}, std::pair{algocontrol::kPropVisEff, 5u}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(property_commands::PropertyWrite(c, 0, id, value), 0);
        uint32_t read = 0xFFFF;
        EXPECT_EQ(property_commands::PropertyRead(c, 0, id, &read), 0);
        EXPECT_EQ(read, value);
    }
    EXPECT_EQ(msc->ChannelInfo(0)->memoryStreamMark, 1) << "0x802 also marks the stream";
    EXPECT_EQ(msc->ChannelInfo(0)->visStatistics, 0) << "the statistics are the host's to enable";
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, algocontrol::kPropVisOn, 0), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->memoryStreamMark, 0);
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0x6701, 1), 0);
    uint32_t read = 0xFFFF;
    EXPECT_EQ(property_commands::PropertyRead(c, 0, 0x6701, &read), 0);
    EXPECT_EQ(read, 0xFFFFu) << "no value without the blur metric";
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0xF02, 2), 0);
    EXPECT_EQ(logged.Text().find("Unsupported property"), std::string::npos) << logged.Text();
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The host's sensor-crop switch (0xC04) reads back and takes the crop option again from the
// tuning of the selected configuration, over whatever the option held; the switch itself lets a
// zoom's sensor window through where the tuning enables no sensor crop, and outlasts a
// configuration select.
TEST_F(GenerationWithMachines, TheSensorCropSwitchTakesTheTuningsCropOption) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CIspController c(*machines, msc, {.channelCount = 1});
    const CImageSensor* sensor = msc->ChannelCapture(0)->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    const CSensorTuningParam* tuning =
        CTuningParamService::instance->TuningParamsByID(sensor->ConfigGet(0)->sensorId);
    ASSERT_NE(tuning, nullptr);
    // A configuration whose tuning crops in the front end but not in the sensor.
    sCropOption tuned{};
    uint16_t config = 0;
    for (; config < sensor->ConfigCountGet(); config++) {
        tuned = {};
        tuning->CropOptionGet(config, &tuned.sensorCropEnable, &tuned.frontEndCropEnable,
                              &tuned.sensorAlignX, &tuned.sensorAlignY, &tuned.frontEndAlignX,
                              &tuned.frontEndAlignY);
        if (!tuned.sensorCropEnable && tuned.frontEndCropEnable)
            break;
    }
    ASSERT_LT(config, sensor->ConfigCountGet());
    ASSERT_EQ(msc->ChannelConfigSelect(0, config), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    ASSERT_FALSE(SensorWindowTaken(info.cropOption, true, true));
    for (const uint32_t value : {5u, 0u}) {
        SCOPED_TRACE(value);
        info.cropOption = {true, false, 0xAA, 0xAA, 0xAA, 0xAA, false, true};  // stale
        EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0xC04, value), 0);
        uint32_t read = 0xFFFF;
        EXPECT_EQ(property_commands::PropertyRead(c, 0, 0xC04, &read), 0);
        EXPECT_EQ(read, value != 0 ? 1u : 0u);
        const sCropOption& o = info.cropOption;
        EXPECT_EQ(o.force, value != 0);
        EXPECT_EQ(SensorWindowTaken(o, true, true), value != 0);
        EXPECT_FALSE(o.sensorCropEnable) << "the tuning gives no sensor alignment";
        EXPECT_FALSE(o.sensorCropUseCase);
        EXPECT_EQ(o.frontEndCropEnable, tuned.frontEndCropEnable);
        EXPECT_EQ(o.sensorAlignX, tuned.sensorAlignX);
        EXPECT_EQ(o.sensorAlignY, tuned.sensorAlignY);
        EXPECT_EQ(o.frontEndAlignX, 16) << "channel 0's dual rescaler";
        EXPECT_EQ(o.frontEndAlignY, tuned.frontEndAlignY);
    }
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0xC04, 1), 0);
    ASSERT_EQ(msc->ChannelConfigSelect(0, config), 0);
    EXPECT_TRUE(info.cropOption.force);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// On a channel with its white-balance filter, a list whose count names more entries than its
// frame holds is refused; one that fits is set.
TEST_F(GenerationWithMachines, AWhiteBalanceListMustLieInItsFrame) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CIspController c(*machines, msc, {.channelCount = 1});
    ASSERT_NE(msc->ChannelWhiteBalance(0), nullptr);
    namespace wb = white_balance_commands;
    struct {
        uint16_t id;
        wb::Handler* set;
        uint32_t count, length;
        int result;
    } const cases[] = {
        {CISP_CMD_TOVRA_CH_AWB_PROJECTION_POINT_SET,
         Typed<sCIspCmdChAwbList, &wb::ProjectionPointSet>, 2, 24, 0},
        {CISP_CMD_TOVRA_CH_AWB_PROJECTION_POINT_SET,
         Typed<sCIspCmdChAwbList, &wb::ProjectionPointSet>, 3, 24, -1},
        {CISP_CMD_TOVRA_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET,
         Typed<sCIspCmdChAwbList, &wb::DaylightProjectionPointSet>, 2, 24, 0},
        {CISP_CMD_TOVRA_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET,
         Typed<sCIspCmdChAwbList, &wb::DaylightProjectionPointSet>, 0xFFFFFFFF, 64, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.id << " count " << k.count << " in " << k.length);
        sFrame f(k.id);
        reinterpret_cast<sCIspCmdChAwbList*>(f.frame())->count = k.count;
        uint32_t reply = 0;
        EXPECT_EQ(k.set(c, f.frame(), k.length, &reply), k.result);
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The defaults before a stream hand the channel's sensor tuning to the 3A filters: the lux
// calibration to the exposure, the colour-matrix thresholds to the white balance, the modulation
// table to the shading and the five lux-adaptation tables to the tone curve.
TEST_F(GenerationWithMachines, TheDefaultsGiveTheSensorTuningToThe3AFilters) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CIspController c(*machines, msc, {.channelCount = 1});
    const CSensorTuningParam* tuning = CTuningParamService::instance->ByChannel(0);
    ASSERT_NE(tuning, nullptr);
    auto* ae = static_cast<CAETovra*>(msc->ChannelExposure(0));
    auto* awb = static_cast<CAWBTovra*>(msc->ChannelWhiteBalance(0));
    CLSC* lsc = msc->ChannelLensShading(0);
    CToneCurve* curve = msc->ChannelToneCurve(0);
    ASSERT_TRUE(ae && awb && lsc && curve);
    ASSERT_EQ(DefaultSetup3A(c, 0), 0);

    const sLuxCalcParams& lux = ae->LuxCalcParamsOf(0);
    EXPECT_EQ(lux.calibration, tuning->LuxCalcParams()->calibration);
    EXPECT_EQ(lux.exponent, tuning->LuxCalcParams()->exponent);
    const uint16_t* desat = awb->CCMDesatThresholdOf(0);
    EXPECT_TRUE(std::equal(desat, desat + 3, tuning->AWBParameters()->ccmDesatThreshold));
    const sLSCModulationTable& modulation = lsc->ModulationTable();
    EXPECT_EQ(std::memcmp(&modulation, tuning->LSCModulationTable(), sizeof modulation), 0);
    for (uint32_t i = 0; i < kToneCurveParamCount; i++) {
        SCOPED_TRACE(i);
        sToneCurveLuxAdapationTable table{};
        sToneCurveLuxAdapationTableBias bias{};
        ASSERT_EQ(curve->LuxAdaptationTableGet(static_cast<eToneCurveParam>(i), &table, &bias), 0);
        const sToneCurveLuxAdapationTable& want = tuning->ToneCurveLuxAdapationTable()[i];
        EXPECT_EQ(table.count, want.count);
        EXPECT_TRUE(std::equal(table.value, table.value + want.count, want.value));
        EXPECT_EQ(bias.mode, tuning->ToneCurveLuxAdaptationTableBias()[i].mode);
    }
    // The tuning's exposure bounds become the tone curve's ratio bounds.
    int low = 0, high = 0;
    ASSERT_EQ(tuning->ExposureLimit(&low, &high), 0);
    EXPECT_EQ(curve->HdrRatio().MinRatio(), static_cast<float>(low) / 256);
    EXPECT_EQ(curve->HdrRatio().MaxRatio(), static_cast<float>(high) / 256);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// An exposure window of a channel whose statistics also run on its partner's pipe is switched
// on both pipes; without that only on its own.
TEST_F(GenerationWithMachines, AnExposureWindowReachesThePartnerPipeWithDualStatistics) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    CIspController c(*machines, msc, {.channelCount = 2});
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    CFEStatFennel* own = msc->ImageFlow()->FEStatGet(0);
    CFEStatFennel* partner = msc->ImageFlow()->FEStatGet(1);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(partner, nullptr);
    constexpr uint32_t kStatsAEWindow = 0x70C;
    info.dualStats = 0;
    ASSERT_EQ(property_commands::PropertyWrite(c, 0, kStatsAEWindow, 0x10002), 0);
    EXPECT_EQ(own->AEWindowMask() & 0x0C, 0x04);
    EXPECT_EQ(partner->AEWindowMask() & 0x0C, 0);
    info.dualStats = 1;
    ASSERT_EQ(property_commands::PropertyWrite(c, 0, kStatsAEWindow, 0x10003), 0);
    EXPECT_EQ(own->AEWindowMask() & 0x0C, 0x0C);
    EXPECT_EQ(partner->AEWindowMask() & 0x0C, 0x08);
    info.dualStats = 0;
    ASSERT_EQ(msc->ChannelTearDown(1), 0);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A configuration with a second statistics stream has the partner's statistics unit compute it,
// in the channel's own input mode; the partner's next configuration takes its unit back. Without
// a partner that is set up, nothing is bound.
TEST_F(GenerationWithMachines,
       ASecondStatisticsStreamBorrowsThePartnersUnitUntilItsNextConfiguration) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    info.dualStats = info.secondaryStatAF = 1;
    CImageFlowFennel* flow = msc->ImageFlow();
    EXPECT_NE(msc->SecondaryStatPipeConfig(0), 0) << "channel 1 is not set up";
    EXPECT_FALSE(flow->ChannelFennel(0)->secondaryStat);

    ASSERT_EQ(msc->ChannelSetup(1), 0);
    sFrame select1(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 1);
    ASSERT_EQ(msc->ChannelCommand(select1.frame(), 16, &reply), 0);
    CFEStatFennel* own = flow->FEStatGet(0);
    CFEStatFennel* partner = flow->FEStatGet(1);
    ASSERT_EQ(own->ModeSet(1, true), 0);
    ASSERT_EQ(msc->SecondaryStatPipeConfig(0), 0);
    EXPECT_TRUE(flow->ChannelFennel(0)->secondaryStat);
    EXPECT_TRUE(flow->ChannelFennel(0)->secondaryStatAF);
    EXPECT_EQ(partner->Input(0), flow->PipeGet(0, FILTER_IC, 2)) << "channel 0's second stream";
    EXPECT_EQ(msc->ChannelInfo(1)->secondaryStatsBound, 1);
    uint32_t mode = 0;
    ASSERT_EQ(partner->ModeGet(&mode), 0);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(msc->SecondaryStatPipeSetup(0), 0);

    ASSERT_EQ(msc->SecondaryStatPipeConfig(1), 0);
    EXPECT_EQ(partner->Input(0), flow->PipeGet(1, FILTER_IC, 1)) << "its own stream again";
    EXPECT_EQ(msc->ChannelInfo(1)->secondaryStatsBound, 0);
    info.dualStats = info.secondaryStatAF = 0;
    ASSERT_EQ(msc->SecondaryStatPipeConfig(0), 0);
    EXPECT_FALSE(flow->ChannelFennel(0)->secondaryStat);
    ASSERT_EQ(msc->ChannelTearDown(1), 0);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A channel whose focus reads its partner's statistics answers a focus window get from the
// partner's object: with the secondary-statistics byte channel 0's answer is what channel 1's
// statistics object says of window 3, without it what its own says.
TEST_F(GenerationWithPools, AFocusWindowGetReadsThePartnersStatisticsForSecondaryFocus) {
    uint32_t reply = 0;
    for (size_t ch : {size_t{0}, size_t{1}}) {
        ASSERT_EQ(msc->ChannelSetup(ch), 0);
        sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT, ch);
        ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    }
    CImageFlowFennel* flow = msc->ImageFlow();
    CAlgoControl* algo = msc->ChannelAlgoControl(0);
    ASSERT_NE(algo, nullptr);
    ASSERT_NE(flow->StatInterfaceGet(1), nullptr);
    sBTRect r{};
    const int own = algo->AFWindowGet(0, 0, 3, &r);
    const int partners = flow->StatInterfaceGet(1)->AFWindowGet(3, &r);
    // Here channel 1's statistics are not running and refuse the get, which tells the two apart.
    ASSERT_NE(own, partners);
    auto window = [&](bool secondary) {
        auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
        info.secondaryStatAF = secondary ? 1 : 0;
        sFrame get(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_GET);
        get.Put<uint32_t>(12, 3);
        return msc->ChannelCommand(get.frame(), 24, &reply);
    };
    EXPECT_EQ(window(true), partners);
    EXPECT_EQ(window(false), own);
    ASSERT_EQ(msc->ChannelTearDown(1), 0);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A channel reset scales the statistics' input down by the tuning's shifts for the configuration:
// unscaled where the tuning asks none, halved across in the memory mode its sensor decimates.
TEST_F(GenerationWithMachines, TheStatisticsInputIsScaledByTheTuningsShifts) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CFEStatFennel* stat = msc->ImageFlow()->FEStatGet(0);
    ASSERT_NE(stat, nullptr);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    const auto scale = [&] {
        uint32_t x = 0, y = 0;
        uint16_t w = 0, h = 0;
        stat->PreScaleGet(&x, &y, &w, &h);
        return std::array<uint32_t, 4>{x, y, w, h};
    };
    ASSERT_EQ(msc->ChannelResetTo(0, 0), 0);
    ASSERT_EQ(info.statDecimation[0], 0);
    EXPECT_EQ(scale(),
              (std::array<uint32_t, 4>{0x10000, 0x10000, info.sensorWidth, info.sensorHeight}));
    info.streamingModeOverride = 0x13;
    ASSERT_EQ(msc->ChannelResetTo(0, 0), 0);
    ASSERT_EQ(info.statDecimation[0], 1) << "the sensor decimates its memory mode";
    EXPECT_EQ(scale(), (std::array<uint32_t, 4>{0x8000, 0x10000u >> info.statDecimation[1],
                                                info.sensorWidth >> 1,
                                                info.sensorHeight >> info.statDecimation[1]}));
    info.streamingModeOverride = -1;
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The whole reset starts each channel's statistics filter over too: a filter that settings
// left stopped is back in its initial state, its defaults restored.
TEST_F(GenerationWithMachines, TheWholeResetStartsTheStatisticsFilterOver) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CFEStatFennel* stat = msc->ImageFlow()->FEStatGet(0);
    ASSERT_NE(stat, nullptr);
    ASSERT_TRUE(stat->Valid());
    ASSERT_EQ(stat->StatPixelOutputConfig(0, 3), 0);
    ASSERT_EQ(stat->State(), CFEStatAlder::St::Stopped);

    ASSERT_EQ(msc->Reset(), 0);
    EXPECT_EQ(stat->State(), CFEStatAlder::St::Initialised);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

}  // namespace

namespace {

// A host frame of any length, for the commands whose payload outgrows `sFrame`.
struct sLongFrame {
    std::vector<uint8_t> bytes;
    sLongFrame(uint16_t id, size_t length, size_t channel = 0) : bytes(length) {
        frame()->hdr.id = static_cast<eCIspCmdID>(id);
        frame()->hdrCh.channel = static_cast<uint16_t>(channel);
    }
    uCIspCmd* frame() { return reinterpret_cast<uCIspCmd*>(bytes.data()); }
    uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }
    template <typename T>
    sLongFrame& Put(size_t at, T v) {
        std::memcpy(bytes.data() + at, &v, sizeof v);
        return *this;
    }
    template <typename T>
    T Get(size_t at) const {
        T v;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    }
};

// The host's statistics windows (in thousandths of the picture) are kept only when they lie in
// the picture, a tile grid only with columns and rows; an empty row/column-sum window is kept
// and switches nothing. An invalid window, and one kept before any configuration is selected,
// leave out-word 2 beside the answer.
TEST_F(GenerationWithPools, StatisticsWindowsAreKeptOnlyWhenTheyFitThePicture) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    sFrame early(CISP_CMD_TOVRA_CH_TILE_REGION_SET);
    early.Put(12, sCIspRectNormalized{0, 0, 500, 500}).Put<uint16_t>(20, 4).Put<uint16_t>(22, 4);
    EXPECT_EQ(msc->ChannelCommand(early.frame(), 24, &reply), 0) << "kept for the configuration";
    EXPECT_EQ(msc->ChannelSpare(), 2u);
    EXPECT_EQ(info.statTiles[0], 4);
    sFrame earlySums(CISP_CMD_TOVRA_CH_ROW_COL_SUM_WINDOW_PARAM_SET);
    earlySums.Put(12, sCIspRectNormalized{200, 0, 0, 0});
    EXPECT_EQ(msc->ChannelCommand(earlySums.frame(), 20, &reply), 0);
    EXPECT_EQ(msc->ChannelSpare(), 2u);
    EXPECT_EQ(info.rowColSumWindow.x, 200);

    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    EXPECT_EQ(msc->ChannelSpare(), 0u) << "every command starts it over";
    const uint16_t tilesBefore[2] = {info.statTiles[0], info.statTiles[1]};
    const struct {
        sCIspRectNormalized window;
        uint16_t columns, rows;
        uint32_t spare;
    } refused[] = {
        {{0, 0, 1001, 100}, 16, 12, 2},    // wider than the picture
        {{600, 0, 500, 100}, 16, 12, 2},   // reaches past its edge
        {{0, 0, 0, 100}, 16, 12, 2},       // empty
        {{100, 100, 500, 500}, 0, 12, 0},  // no columns: no tile width
        {{100, 100, 500, 500}, 16, 0, 0},
    };
    for (const auto& k : refused) {
        sFrame f(CISP_CMD_TOVRA_CH_TILE_REGION_SET);
        f.Put(12, k.window).Put<uint16_t>(20, k.columns).Put<uint16_t>(22, k.rows);
        EXPECT_EQ(msc->ChannelCommand(f.frame(), 24, &reply), -1) << k.window.x << " " << k.columns;
        EXPECT_EQ(msc->ChannelSpare(), k.spare) << k.window.x << " " << k.columns;
        EXPECT_EQ(info.statTiles[0], tilesBefore[0]);
        EXPECT_EQ(info.statTiles[1], tilesBefore[1]);
    }
    sFrame tiles(CISP_CMD_TOVRA_CH_TILE_REGION_SET);
    tiles.Put(12, sCIspRectNormalized{100, 200, 500, 600})
        .Put<uint16_t>(20, 8)
        .Put<uint16_t>(22, 6);
    EXPECT_EQ(msc->ChannelCommand(tiles.frame(), 23, &reply), -1) << "short";
    // The fixture's statistics unit answers for itself; the window is applied.
    msc->ChannelCommand(tiles.frame(), 24, &reply);
    EXPECT_EQ(msc->ChannelSpare(), 0u);
    EXPECT_EQ(info.statTiles[0], 8);
    EXPECT_EQ(info.statTiles[1], 6);
    const uint16_t window[4] = {100, 200, 500, 600};
    EXPECT_TRUE(std::equal(std::begin(window), std::end(window), std::begin(info.statWindow)));

    sFrame sums(CISP_CMD_TOVRA_CH_ROW_COL_SUM_WINDOW_PARAM_SET);
    sums.Put(12, sCIspRectNormalized{950, 0, 100, 100});
    EXPECT_EQ(msc->ChannelCommand(sums.frame(), 20, &reply), -1);
    EXPECT_EQ(msc->ChannelSpare(), 2u);
    EXPECT_EQ(info.rowColSumWindow.x, 200);
    sums.Put(12, sCIspRectNormalized{300, 0, 0, 0});
    EXPECT_EQ(msc->ChannelCommand(sums.frame(), 20, &reply), 0);
    EXPECT_EQ(msc->ChannelSpare(), 0u);
    EXPECT_EQ(info.rowColSumWindow.x, 300);

    // Modes 1 and 2 switch the sums on, 0 off; any other keeps them as they are.
    const struct {
        uint8_t mode, on;
    } modes[] = {{3, 0}, {1, 1}, {7, 1}, {0, 0}, {255, 0}, {2, 1}};
    for (const auto& k : modes) {
        sFrame f(CISP_CMD_TOVRA_CH_ROW_COL_SUM_ENABLE);
        msc->ChannelCommand(f.Put<uint8_t>(12, k.mode).frame(), 13, &reply);
        EXPECT_EQ(info.rowColSum, k.on) << int{k.mode};
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The statistics' pixel outputs: the host sizes its buffers from the answer (width and height
// of the active area over the source's ratios, bytes a pixel, the statistics pool, alignment
// 64); the edge map answers both channels' geometries in that form, the partner's from 40.
TEST_F(GenerationWithPools, PixelOutputGeometryIsAnsweredForEachSource) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    ASSERT_GT(info.sensorWidth, 0u);
    const struct {
        uint32_t source, ratio, bytes;
    } sources[] = {{1, 4, 4}, {5, 4, 4}, {6, 2, 1}, {7, 2, 1}, {9, 4, 1}, {0, 0, 0}, {10, 0, 0}};
    for (const auto& k : sources) {
        sFrame f(CISP_CMD_TOVRA_CH_STATPIXELDMAOUTPUT_INFO_GET);
        f.Put<uint32_t>(12, k.source);
        ASSERT_EQ(msc->ChannelCommand(f.frame(), 36, &reply), 0);
        EXPECT_EQ(reply, 36u);
        EXPECT_EQ(f.Get<uint32_t>(16), k.ratio ? info.sensorWidth / k.ratio : 0) << k.source;
        EXPECT_EQ(f.Get<uint32_t>(20), k.ratio ? info.sensorHeight / k.ratio : 0) << k.source;
        EXPECT_EQ(f.Get<uint16_t>(24), k.bytes) << k.source;
        EXPECT_EQ(f.Get<uint32_t>(28), 4u) << "channel 0's statistics pool";
        EXPECT_EQ(f.Get<uint32_t>(32), 64u);
    }
    sFrame source(CISP_CMD_TOVRA_CH_STATPIXELDMAOUTPUT_SOURCE_SET);
    msc->ChannelCommand(source.Put<uint32_t>(12, 6).frame(), 16, &reply);
    EXPECT_EQ(info.statPixelSource, 5);
    msc->ChannelCommand(source.Put<uint32_t>(12, 0).frame(), 16, &reply);
    EXPECT_EQ(info.statPixelSource, -1);

    sFrame edge(CISP_CMD_TOVRA_CH_EDGE_MAP_CONFIGURE);
    edge.Put<uint32_t>(12, 6).Put<uint32_t>(16, 8);
    // This channel's statistics take the first configuration; its partner, channel 1, is not set
    // up and refuses the second, after its geometry and pool (channel 1's kind 4, id 31 + 4)
    // went into the answer.
    EXPECT_NE(msc->ChannelCommand(edge.frame(), 60, &reply), 0);
    EXPECT_EQ(info.edgeMap, 1);
    EXPECT_EQ(reply, 60u);
    EXPECT_EQ(edge.Get<uint32_t>(20), info.sensorWidth / 2);
    EXPECT_EQ(edge.Get<uint16_t>(28), 1);
    EXPECT_EQ(edge.Get<uint32_t>(32), 4u);
    EXPECT_EQ(edge.Get<uint32_t>(36), 64u);
    EXPECT_EQ(edge.Get<uint32_t>(52), 35u) << "the partner's statistics pool";
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A lux-adaptation table goes to the algorithm control and reads back in the host's layout;
// only tables 0 to 4 exist, and a table beyond is refused without touching the record.
TEST_F(GenerationWithPools, LuxAdaptationTablesRoundTripWithinTheFiveTables) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame set(CISP_CMD_CH_BE_LASETTING_SET);
    set.Put<uint16_t>(12, 2).Put<uint8_t>(14, 3);
    for (uint16_t i = 0; i < 3; i++)
        set.Put<uint16_t>(16 + 2 * i, static_cast<uint16_t>(100 * (i + 1)));
    for (uint8_t i = 0; i < 3; i++)
        set.Put<uint8_t>(32 + i, static_cast<uint8_t>(10 + i));
    set.Put<uint16_t>(40, 1).Put<uint16_t>(42, 77);
    EXPECT_EQ(msc->ChannelCommand(set.frame(), 43, &reply), -1) << "short";
    ASSERT_EQ(msc->ChannelCommand(set.frame(), 44, &reply), 0);
    EXPECT_EQ(msc->ChannelInfo(0)->laTableSet[2], 1);
    EXPECT_EQ(msc->ChannelInfo(0)->laTableSet[1], 0);

    sFrame get(CISP_CMD_CH_BE_LASETTING_GET);
    get.Put<uint16_t>(12, 2);
    ASSERT_EQ(msc->ChannelCommand(get.frame(), 44, &reply), 0);
    EXPECT_EQ(reply, 44u);
    EXPECT_EQ(get.Get<uint8_t>(14), 3);
    EXPECT_EQ(get.Get<uint16_t>(20), 300);
    EXPECT_EQ(get.Get<uint8_t>(34), 12);
    EXPECT_EQ(get.Get<uint16_t>(40), 1);
    EXPECT_EQ(get.Get<uint16_t>(42), 77);

    for (const uint16_t id : {CISP_CMD_CH_BE_LASETTING_SET, CISP_CMD_CH_BE_LASETTING_GET}) {
        sFrame beyond(id);
        beyond.Put<uint16_t>(12, 5).Put<uint8_t>(14, 1);
        EXPECT_EQ(msc->ChannelCommand(beyond.frame(), 44, &reply), -1) << std::hex << id;
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The processing blocks' remaining commands: the radial gains reach the algorithm control
// whole, the strongest distortion correction is answered at 80, and the focus filters'
// coefficients of a colour space other than 0 and 1 are answered 0 without a call.
TEST_F(GenerationWithPools, ProcessingBlockCommandsReachTheirBlocks) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    sLongFrame radial(CISP_CMD_TOVRA_CH_SNF_RADIAL_GAIN_SET, 14 + 2 * 257);
    radial.Put<uint16_t>(12, 0x0123);
    for (size_t i = 0; i < 257; i++)
        radial.Put<uint16_t>(14 + 2 * i, static_cast<uint16_t>(4096 + i));
    EXPECT_EQ(msc->ChannelCommand(radial.frame(), radial.length() - 1, &reply), -1);
    msc->ChannelCommand(radial.frame(), radial.length(), &reply);
    EXPECT_EQ(msc->ChannelInfo(0)->radialGainScale, 0x0123);
    EXPECT_EQ(msc->ChannelInfo(0)->radialGainSet, 1);
    EXPECT_EQ(d.rnfRadialGain[0], 4096);
    EXPECT_EQ(d.rnfRadialGain[256], 4096 + 256);

    sLongFrame gdc(CISP_CMD_CH_MAX_GDC_STRENGTH_GET, 84);
    gdc.Put<float>(80, -1.0f);
    EXPECT_EQ(msc->ChannelCommand(gdc.frame(), 83, &reply), -1);
    ASSERT_EQ(msc->ChannelCommand(gdc.frame(), 84, &reply), 0);
    EXPECT_EQ(reply, 84u);
    EXPECT_FLOAT_EQ(gdc.Get<float>(80), 0.6f) << "no correction configured: the default";

    // The horizontal filters take four filters of four coefficients.
    sFrame horizontal(CISP_CMD_TOVRA_CH_AFHORZFILT_COEFF_SET);
    ASSERT_TRUE(msc->ServesChannelCommand(CISP_CMD_TOVRA_CH_AFHORZFILT_COEFF_SET));
    EXPECT_EQ(msc->ChannelCommand(horizontal.frame(), 43, &reply), -1);
    for (const uint16_t id :
         {CISP_CMD_TOVRA_CH_AFFILTER_COEFF_SET, CISP_CMD_TOVRA_CH_AFFILTER_COEFF_GET}) {
        sFrame f(id);
        f.Put<uint32_t>(12, 2).Put<int16_t>(18, 0x55);
        EXPECT_EQ(msc->ChannelCommand(f.frame(), 36, &reply), 0) << std::hex << id;
        EXPECT_EQ(f.Get<int16_t>(18), 0x55) << "nothing read back";
    }
    sFrame ltm(CISP_CMD_CH_LTM_PROCESSING_MODE_SET);
    EXPECT_EQ(msc->ChannelCommand(ltm.Put<uint32_t>(12, 1).frame(), 16, &reply), 0);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The focus statistics' 2-D filter holds nine coefficients: the host's count names how many its
// frame carries from 18, and a count past the filter or the frame is refused before anything is
// read or written. The read-back answers as many as were asked for and leaves the rest alone.
TEST_F(GenerationWithPools, TheFocusFilterCoefficientsAreBoundedByTheFilterAndTheFrame) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const struct {
        uint16_t count;
        uint32_t length;
        bool taken;
    } cases[] = {
        {0, 18, true},  {3, 24, true},   {9, 36, true},       {3, 23, false},
        {9, 35, false}, {10, 64, false}, {0xFFFF, 64, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << k.count << ", length " << k.length);
        sFrame get(CISP_CMD_TOVRA_CH_AFFILTER_COEFF_GET);
        get.Put<uint32_t>(12, 1).Put<uint16_t>(16, k.count);
        std::memset(get.bytes + 18, 0x5A, sizeof get.bytes - 18);
        uint32_t reply = 99;
        const int status = msc->ChannelCommand(get.frame(), k.length, &reply);
        if (k.taken) {
            EXPECT_EQ(reply, 18u + 2u * k.count);
        } else {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(reply, 0u);
        }
        const size_t written = k.taken ? 18 + 2u * k.count : 18;
        for (size_t i = written; i < sizeof get.bytes; i++)
            ASSERT_EQ(get.bytes[i], 0x5A) << "byte " << i;

        sFrame set(CISP_CMD_TOVRA_CH_AFFILTER_COEFF_SET);
        set.Put<uint32_t>(12, 0).Put<uint16_t>(16, k.count);
        // A count that fits goes on to the channel's statistics, whose answer is the command's; a
        // refusal of the count is the handler's -1.
        const int setStatus = msc->ChannelCommand(set.frame(), k.length, &reply);
        if (k.taken) {
            int16_t coefficients[9]{};
            std::memcpy(coefficients, set.bytes + 18, 2u * k.count);
            EXPECT_EQ(setStatus, msc->ImageFlow()->StatInterfaceGet(0)->AF2DFilterCoefSet(
                                     0, k.count, coefficients));
        } else {
            EXPECT_EQ(setStatus, -1);
        }
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The colour histogram comes with a frame of the stream; the controller's own buffer takes it,
// so that nothing is written into the host's frame after its answer. Without a stream the
// capture is refused and the host's result area stays as it was.
TEST_F(GenerationWithPools, AColourHistogramCaptureNeedsAStream) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    ASSERT_TRUE(msc->ServesChannelCommand(CISP_CMD_TOVRA_CH_COLOR_HIST_CAPTURE));
    uint32_t reply = 0;
    sLongFrame capture(CISP_CMD_TOVRA_CH_COLOR_HIST_CAPTURE, 12 + 16384);
    std::fill(capture.bytes.begin() + 12, capture.bytes.end(), 0xAB);
    EXPECT_EQ(msc->ChannelCommand(capture.frame(), capture.length() - 4, &reply), -1);
    EXPECT_EQ(msc->ChannelCommand(capture.frame(), capture.length(), &reply), -1);
    EXPECT_EQ(reply, 0u);
    EXPECT_TRUE(std::all_of(capture.bytes.begin() + 12, capture.bytes.end(),
                            [](uint8_t b) { return b == 0xAB; }));
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The flash calibration is read at every flash still, long after the command: the algorithm
// control reads the controller's copy, which the host's reuse of its frame leaves alone.
TEST_F(GenerationWithPools, TheFlashShadingCalibrationIsKeptByTheController) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sLongFrame table(CISP_CMD_TOVRA_CH_FLASH_LSC_TABLE_SET, kLSCConfigureHeaderBytes + 64);
    std::fill(table.bytes.begin() + 12, table.bytes.end(), 0x5A);
    EXPECT_EQ(msc->ChannelCommand(table.frame(), kLSCConfigureHeaderBytes - 1, &reply), -1);
    ASSERT_EQ(msc->ChannelCommand(table.frame(), table.length(), &reply), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    ASSERT_EQ(d.flashLSCConfigValid, 1);
    EXPECT_NE(d.pFlashLSCConfig, static_cast<const void*>(table.bytes.data()));
    std::fill(table.bytes.begin() + 12, table.bytes.end(), 0);
    const auto* kept = static_cast<const uint8_t*>(d.pFlashLSCConfig);
    EXPECT_EQ(kept[12], 0x5A);
    EXPECT_EQ(kept[table.length() - 1], 0x5A);
    EXPECT_EQ(kept[table.length()], 0) << "room for a larger grid, zero";
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The temporal filter's pictures are halved when the selected configuration runs side by side,
// whoever chose it: the host's choice for the next selection changes nothing before it. The end of
// the averaging gives the filter its configuration again, with the motion history the host asked
// for.
TEST_F(GenerationWithPools, TheTemporalFilterFollowsTheRunningConfiguration) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    uint32_t reply = 0;
    const auto send = [&](uint16_t id, uint32_t word = 0) {
        sFrame f(id);
        f.Put<uint32_t>(12, word);
        return msc->ChannelCommand(f.frame(), 16, &reply);
    };
    ASSERT_EQ(send(CISP_CMD_CH_CAMERA_CONFIG_SELECT), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    // The tuning runs this configuration side by side; the host's "off" is for the next one.
    ASSERT_EQ(info.sbsEnable, 1);
    ASSERT_EQ(send(CISP_CMD_CH_SBS_ENABLE, 0), 0);
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_START), 0);
    const sFesSize max = SinglePipelineMaxFESOutputSize(
        {info.sensorWidth, info.sensorHeight, 0, false, info.reference}, {4224, 3176});
    EXPECT_EQ(info.tfStride, ((max.width + 1) / 2 * 2 + 32 + 63) / 64 * 64) << "half the width";

    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_MOTION_HISTORY_START), 0);
    EXPECT_EQ(info.tfMotionHistory, 1);
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TNR_AVERAGE_START, 1), 0);
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TNR_AVERAGE_STOP), 0);
    EXPECT_EQ(d.ctfCfgFlag, 1) << "configured again with the motion history";
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_MOTION_HISTORY_STOP), 0);
    EXPECT_EQ(info.tfMotionHistory, 0);
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TNR_AVERAGE_STOP), 0);
    EXPECT_EQ(d.ctfCfgFlag, 0);

    // The channel's stop takes the motion history off with the filter: the next stream's filter
    // starts without it.
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_MOTION_HISTORY_START), 0);
    EXPECT_EQ(msc->ChannelStop(0, false), 0);
    EXPECT_EQ(info.tfMotionHistory, 0);
    EXPECT_EQ(info.tfStarted, 0);
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_START), 0);
    EXPECT_EQ(d.ctfCfgFlag, 0);
    ASSERT_EQ(send(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_STOP), 0);
}

// The lens shading's start and stop switch the Bayer block's lens shading, and nothing else of
// the raw path: the defect-pixel correction (the algorithm control's own component 5) keeps
// running.
TEST_F(GenerationWithPools, LensShadingSwitchesLeaveTheDefectPixelCorrectionAlone) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    auto* algo = msc->ImageFlow()->AlgoControlGet();
    const auto* f = algo->Fennel(0);
    const auto& d = *algo->Descr(0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(d.DPCEn, 1);
    uint32_t reply = 0;
    const struct {
        uint16_t id;
        uint8_t shading;
    } steps[] = {{CISP_CMD_CH_COLOR_LSC_STOP, 0}, {CISP_CMD_CH_COLOR_LSC_START, 1}};
    for (const auto& k : steps) {
        sFrame lsc(k.id);
        EXPECT_EQ(msc->ChannelCommand(lsc.frame(), 12, &reply), 0) << std::hex << k.id;
        EXPECT_EQ(f->LSCEn, k.shading) << std::hex << k.id;
        EXPECT_EQ(d.DPCEn, 1) << std::hex << k.id;
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The adaptive shading is kept twice, by the lens-shading filter and by the Bayer block, and each
// command reaches both; a polynomial whose count the frame does not hold reaches neither.
TEST_F(GenerationWithPools, AdaptiveShadingCommandsReachTheFilterAndTheBayerBlock) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CLSC* lsc = msc->ChannelLensShading(0);
    const CAdaptiveLS2* bayer = msc->ImageFlow()->AlgoControlGet()->Fennel(0)->hAdaptiveLS2;
    ASSERT_NE(lsc, nullptr);
    ASSERT_NE(bayer, nullptr);
    const CAdaptiveLS& filter = lsc->Adaptive();
    uint32_t reply = 0;
    sFrame enable(CISP_CMD_CH_ALS_ENABLE);
    ASSERT_EQ(msc->ChannelCommand(enable.Put<uint32_t>(12, 2).frame(), 16, &reply), 0);
    EXPECT_TRUE(filter.IsEnabled());
    EXPECT_TRUE(bayer->IsEnabled());
    EXPECT_EQ(bayer->Method(), eCIspALSMethod::Thumbnail);

    sLongFrame polynomial(CISP_CMD_CH_ALS_POLYNOMIAL_SET, 24 + 8 * 3);
    polynomial.Put<uint8_t>(12, 1).Put<uint8_t>(16, 3).Put<uint32_t>(20, 5000);
    for (size_t i = 0; i < 3; i++)
        polynomial.Put<int64_t>(24 + 8 * i, static_cast<int64_t>(i + 1) * -1000);
    EXPECT_EQ(msc->ChannelCommand(polynomial.frame(), polynomial.length() - 8, &reply), -1)
        << "the third coefficient lies past the frame";
    ASSERT_EQ(msc->ChannelCommand(polynomial.frame(), polynomial.length(), &reply), 0);
    for (const CAdaptiveLS* als : {&filter, static_cast<const CAdaptiveLS*>(bayer)}) {
        uint8_t count = 0;
        uint32_t cct = 0;
        int64_t coefficients[kALSPolyMaxCoefficients]{};
        ASSERT_TRUE(als->GetALSPolynomialTable(1, &count, &cct, coefficients));
        EXPECT_EQ(count, 3);
        EXPECT_EQ(cct, 5000u);
        EXPECT_EQ(coefficients[2], -3000);
    }
    sLongFrame tooMany(CISP_CMD_CH_ALS_POLYNOMIAL_SET, 24 + 8 * 5);
    tooMany.Put<uint8_t>(12, 1).Put<uint8_t>(16, 5);
    EXPECT_EQ(msc->ChannelCommand(tooMany.frame(), tooMany.length(), &reply), -1);

    sFrame disable(CISP_CMD_CH_ALS_DISABLE);
    ASSERT_EQ(msc->ChannelCommand(disable.frame(), 12, &reply), 0);
    EXPECT_FALSE(filter.IsEnabled());
    EXPECT_FALSE(bayer->IsEnabled());
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// A get answers in the host's own frame: a frame with no room for the whole answer is refused
// before anything is written, and one that has room gets an answer as long as it.
TEST_F(GenerationWithPools, AGetIsAnsweredOnlyWithinTheHostsFrame) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    uint32_t reply = 0;
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    const struct {
        uint16_t id;
        uint32_t answer;
    } gets[] = {
        {CISP_CMD_TOVRA_CH_FESTAT_CONFIG_GET, 24},
        {CISP_CMD_TOVRA_CH_SNF_GET, 13},
        {CISP_CMD_CH_SCALER_SHARPNESS_GET, 13},
        {CISP_CMD_CH_NOISE_REDUCTION_GET, 13},
        {CISP_CMD_CH_CNR_GET, 13},
        {CISP_CMD_CH_BE_LA_INPUTMODE_GET, 16},
        {CISP_CMD_CH_GAIN_ADAPTATION_TABLE_GET, 40},
        {CISP_CMD_CH_SHARPNESS_GET, 17},
        {CISP_CMD_CH_LCE_KNOB_GET, 17},
    };
    for (const auto& k : gets) {
        sFrame f(k.id);
        std::fill(std::begin(f.bytes) + 12, std::end(f.bytes), 0xA5);
        // The gain-adaptation table is block 0's; every other get reads nothing it answers over.
        const size_t request = k.id == CISP_CMD_CH_GAIN_ADAPTATION_TABLE_GET ? 2 : 0;
        if (request)
            f.Put<uint16_t>(12, 0);
        reply = 0;
        EXPECT_EQ(msc->ChannelCommand(f.frame(), k.answer - 1, &reply), -1) << std::hex << k.id;
        EXPECT_EQ(reply, 0u) << std::hex << k.id;
        EXPECT_TRUE(std::all_of(std::begin(f.bytes) + 12 + request, std::end(f.bytes),
                                [](uint8_t b) { return b == 0xA5; }))
            << std::hex << k.id;
        msc->ChannelCommand(f.frame(), k.answer, &reply);
        EXPECT_EQ(reply, k.answer) << std::hex << k.id;
    }
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// No clock is asked for by a controller without its back channel to the host, nor by one that
// the start-up's option keeps from it.
TEST_F(Generation, TheClockIsAskedForOnlyWithTheBackChannelAndWithoutTheOption) {
    CSystemConfigurator* board = CSystemConfigurator::instance;
    ASSERT_NE(board, nullptr);
    const struct {
        uint8_t option;
        bool backChannel;
        bool asked;
    } cases[] = {{0, false, false}, {1, true, false}, {0, true, true}};
    const uint32_t ratios[kCameraChannelCount] = {};
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << int{k.option} << k.backChannel);
        auto owned =
            std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6, nullptr, true, k.option);
        auto* msc = owned.get();
        auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
        info.started = 1;
        info.maxFrameRate = 30 << 8;
        info.rawWidth = info.sensorWidth = info.binnedWidth = 1920;
        info.rawHeight = info.sensorHeight = 1080;
        info.streamingMode = 3;
        msc->HostBackChannelSet(k.backChannel);
        board->DefaultISPClkControlSet(ISP_CLOCK_HIGH, 1);
        ASSERT_EQ(msc->PipelineFrequencyRequest(0, ratios), 0);
        EXPECT_EQ(board->DefaultISPClkControlGet(), k.asked ? ISP_CLOCK_LOW : ISP_CLOCK_HIGH);
        info.started = 0;
        owned.reset();
    }
}

// The largest front-end output of a session's grouped channels is each channel's binned
// capture until the host's front-end commands size its scaler; a channel outside the groups
// makes it the board's largest.
TEST_F(GenerationWithPools, TheSessionsLargestFrontEndOutputIsItsChannelsScalerSize) {
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame multiCam(CISP_CMD_CH_MULTI_CAM_ENABLE, 0);
    multiCam.Put<uint8_t>(12, 1);
    ASSERT_EQ(msc->ChannelCommand(multiCam.frame(), 13, &reply), 0);
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    const sDSCChannelInfo& info = *msc->ChannelInfo(0);
    ASSERT_GT(info.binnedWidth, 0u);
    msc->ActiveChannelsSet(1, 0b1);
    size_t width = 0, height = 0;
    msc->GetMaxFESOutputSize(width, height);
    EXPECT_EQ(width, info.binnedWidth);
    EXPECT_EQ(height, info.sensorHeight);

    sFrame size(CISP_CMD_CH_FES_OUTPUT_SIZE_SET);
    size.Put<uint32_t>(12, 1280);
    size.Put<uint32_t>(16, 720);
    ASSERT_EQ(msc->ChannelCommand(size.frame(), 20, &reply), 0);
    ASSERT_GT(info.maxFesOutputWidth, 0u);
    msc->GetMaxFESOutputSize(width, height);
    EXPECT_EQ(width, info.maxFesOutputWidth);
    EXPECT_EQ(height, info.maxFesOutputHeight);

    msc->ActiveChannelsSet(2, 0b11);
    msc->GetMaxFESOutputSize(width, height);
    EXPECT_EQ(width, 4224u) << "channel 1 runs outside the groups";
    EXPECT_EQ(height, 3176u);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
}

// The pipeline's clock is asked for what the started channel's record makes of its stream: the
// capture size is the configuration's active output, the back end reads the front-end scaler's
// output (through the binning shift unless the host sized it), the dual rescaler adds its lines
// to the raw rate, and a video-HDR stream takes the top level without dithering.
TEST_F(GenerationWithPools, ThePipelineClockFollowsTheChannelsRecord) {
    CSystemConfigurator* board = CSystemConfigurator::instance;
    ASSERT_NE(board, nullptr);
    struct sCase {
        const char* what;
        uint16_t width, height;
        uint8_t fhsShift, dualRescale, vhdr;
        uint16_t fesWidth, fesHeight;  // 0: not sized by the host
        eISPClock level;
        uint32_t megahertz;
        uint16_t dither;
        uint8_t sifr = 0;
        // The second SIFR flag and the second exposure's size.
        uint8_t sifrBinning = 0;
        uint32_t sifrWidth = 0;
        uint64_t sifrHeight = 0;
    } const cases[] = {
        // N = 30 x 2000 x 3000 = 180 MHz, d = 252.8 MHz: level 0 (without the shift, 360 MHz
        // of back-end load would need the top level).
        {"binned scaler", 4000, 3000, 1, 0, 0, 0, 0, ISP_CLOCK_LOW, 0, 0},
        // R = 30 x 6250 x 3000 / 2 = 281.25 MHz above d: T5 = 295.3 MHz, level 0.
        {"raw rate", 6250, 3000, 0, 0, 0, 1000, 750, ISP_CLOCK_LOW, 0, 0},
        // The dual rescaler's 128 further pixels a line: R = 287.01 MHz, T2 = 344.4 MHz.
        {"dual rescaler", 6250, 3000, 0, 1, 0, 1000, 750, ISP_CLOCK_MEDIUM, 344, 8000},
        // A second exposure in each frame halves the raw rate: R = 143.5 MHz, level 0.
        {"dual rescaler, SIFR", 6250, 3000, 0, 1, 0, 1000, 750, ISP_CLOCK_LOW, 0, 0, 1},
        {"video HDR", 1920, 1080, 0, 0, 1, 0, 0, ISP_CLOCK_HIGH, 0, 0},
        // 1920 x 1080 at 30: N = 62.208 MHz, d = E = T = 87.371 MHz, T5 = 91.7 MHz: level 0,
        // 300 MHz, undithered.
        {"1080p", 1920, 1080, 0, 0, 0, 0, 0, ISP_CLOCK_LOW, 0, 0},
        // A binned second exposure of 2000 x 4000 adds Q = 6 x 2000 x 1000 x 30 = 360 MHz to
        // one channel's 87.371 MHz: T5 = 469.7 MHz, T2 = 536.8 MHz, level 2.
        {"1080p, binned second exposure", 1920, 1080, 0, 0, 0, 0, 0, ISP_CLOCK_HIGH, 469, 8000, 1,
         1, 2000, 4000},
        {"1080p, second exposure not binned", 1920, 1080, 0, 0, 0, 0, 0, ISP_CLOCK_LOW, 0, 0, 1, 0,
         2000, 4000},
        {"1080p, binned, no second exposure's size", 1920, 1080, 0, 0, 0, 0, 0, ISP_CLOCK_LOW, 0, 0,
         0, 1},
    };
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    const uint32_t ratios[kCameraChannelCount] = {};
    msc->HostBackChannelSet(true);
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.what);
        info.started = 1;
        info.maxFrameRate = 30 << 8;
        info.rawWidth = k.width;
        info.rawHeight = k.height;
        info.sensorWidth = k.width;
        info.sensorHeight = k.height;
        info.fhsShift = k.fhsShift;
        info.binnedWidth = static_cast<uint16_t>(k.width >> k.fhsShift);
        info.dualRescale = k.dualRescale;
        info.streamingMode = 3;
        info.vhdrEnable = k.vhdr;
        info.sifr = k.sifr;
        info.sifrBinning = k.sifrBinning;
        info.sifrWidth = k.sifrWidth;
        info.sifrHeight = k.sifrHeight;
        info.fesOutputSizeSet = k.fesWidth != 0;
        info.fesOutputWidth = k.fesWidth;
        info.fesOutputHeight = k.fesHeight;
        board->FreqDitherModeSet(1);
        board->DefaultISPClkControlSet(ISP_CLOCK_HIGH, 1);
        ASSERT_EQ(msc->PipelineFrequencyRequest(0, ratios), 0);
        EXPECT_EQ(board->DefaultISPClkControlGet(), k.level);
        EXPECT_EQ(board->DefaultISPClkInMHzGet(), k.megahertz);
        EXPECT_EQ(board->FreqDitherModeGet(), k.dither);
    }
    info.started = 0;
}

}  // namespace

namespace {

// Bit 5 of boot argument 16 makes the engine's DMA sanity checker, the one the front end's start
// asks, and turns the memory map's DMA check on; without the argument, or with the bit clear,
// nothing is made and the memory map is left as it was. A controller whose environment gives no
// such argument has no checker.
TEST_F(GenerationWithPools, BootArgumentSixteenMakesTheDmaSanityChecker) {
    EXPECT_EQ(msc->SanityChecker(), nullptr);
    EXPECT_EQ(CIspEngineSanityCheck::instance, nullptr);
    struct sCase {
        bool given;
        uint32_t argument;
        bool made;
    };
    constexpr sCase kCases[] = {
        {false, 0x20, false}, {true, 0, false},    {true, 0xDF, false},
        {true, 0x20, true},   {true, 0x12A, true},
    };
    for (const sCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.given << " " << std::hex << c.argument);
        checkLevels = false;  // the memory map's translation tables live for good
        CMMU mmu("MMU", nullptr, false, false);
        std::unique_ptr<CIspEngineSanityCheckFennel> checker(
            DmaSanityCheckerCreate(nullptr, c.given ? &c.argument : nullptr));
        EXPECT_EQ(checker != nullptr, c.made);
        EXPECT_EQ(CIspEngineSanityCheck::instance, checker.get());
        EXPECT_EQ(CIspEngineSanityCheckFennel::instance, checker.get());
        EXPECT_EQ(mmu.IfDMASanityCheckEnabled(), c.made);
    }
    EXPECT_EQ(CIspEngineSanityCheck::instance, nullptr);
}

}  // namespace

namespace {

// The controller marks its making, in the order of its parts, and its set-up and start.
TEST_F(Generation, TheControllerMarksItsMakingItsSetUpAndItsStart) {
    CTimeProfiler profiler(
        "TimeProfiler", nullptr, 64, [] { return uint64_t{0}; }, [] { return 1u; },
        [](uint32_t counts) { return counts; });
    CTimeProfiler::instance = &profiler;
    profiler.ProfilingBegin();
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    const bool setUp = msc->Setup(1) == 0;
    const bool started = setUp && msc->Start() == 0;
    if (started)
        msc->Stop();
    msc->TearDown(1);
    msc->ChannelTearDown(0);
    owned.reset();
    CTimeProfiler::instance = nullptr;
    ASSERT_TRUE(started);
    // The back end is complete (its algorithm control made, the blocks' mappings given it)
    // before the controller marks its components made.
    constexpr std::string_view kOwn[] = {"MSC_SYSCONFIG_CREATED", "MSC_SERVICES_CREATED",
                                         "MSC_FSM_CREATED",       "DSC_CREATED",
                                         "ALGOCTRL_CREATED",      "BACKEND_INITED",
                                         "COMPONENTS_CREATED",    "IMAGEFLOW_SETUPSTART",
                                         "IMAGEFLOW_SETUPDONE",   "CDSControllerBirch_Start"};
    std::vector<std::string> marks;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 64)
        if (std::ranges::find(kOwn, std::string_view(profiler.Event(i).name)) != std::end(kOwn))
            marks.emplace_back(profiler.Event(i).name);
    EXPECT_EQ(marks, (std::vector<std::string>(std::begin(kOwn), std::end(kOwn))));
}

}  // namespace

namespace {

const CBufferPool* PoolNamed(const char* name) {
    return static_cast<const CBufferPool*>(CObject::GetByName(name));
}

// The host's lent buffers are linked from the controller's making to its end, under the first
// pool id past the kinds; the video links, the processing messages and the block proxies come
// and go with the back end.
TEST_F(Generation, TheLinkPoolsAndTheBlockProxiesLiveWithTheirOwners) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6);
    auto* msc = owned.get();
    const CBufferPool* links = PoolNamed("BPDummy");
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->DynamicId(), 29);
    EXPECT_EQ(links->Capacity(), 64u);
    constexpr const char* kBackEnd[] = {
        "BPVideoDummy",          "ControllerGenProcInfo",  "ControllerGenProIODescrBP",
        "FlowAlgoCtrlBayerProc", "FlowAlgoCtrlNoiClrProc", "FlowAlgoCtrlBESProc"};
    for (const char* name : kBackEnd)
        EXPECT_EQ(CObject::GetByName(name), nullptr) << name;

    ASSERT_EQ(msc->Setup(1), 0);
    const CBufferPool* video = PoolNamed("BPVideoDummy");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->DynamicId(), 30);
    EXPECT_EQ(video->Capacity(), 128u);
    const CBufferPool* info = PoolNamed("ControllerGenProcInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->BufferCount(), 8u);
    EXPECT_EQ(info->PlaneSize(0), 176u);
    EXPECT_EQ(info->PlaneAlignment(0), 64u);
    const CBufferPool* descriptors = PoolNamed("ControllerGenProIODescrBP");
    ASSERT_NE(descriptors, nullptr);
    EXPECT_EQ(descriptors->BufferCount(), 8u);
    EXPECT_EQ(descriptors->PlaneSize(0), 256u);
    EXPECT_EQ(descriptors->PlaneAlignment(0), 64u);
    const CImageFlowFennel& flow = *msc->ImageFlow();
    EXPECT_EQ(CObject::GetByName("FlowAlgoCtrlBayerProc"),
              static_cast<CObject*>(flow.RawProcGet()));
    EXPECT_EQ(CObject::GetByName("FlowAlgoCtrlNoiClrProc"),
              static_cast<CObject*>(flow.NoiClrProcGet()));
    EXPECT_EQ(CObject::GetByName("FlowAlgoCtrlBESProc"), static_cast<CObject*>(flow.BESProcGet()));
    // The proxies reach the flow's algorithm control: a Bayer block switch lands in its
    // descriptor.
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto& d = *flow.AlgoControlGet()->Descr(0);
    const bool before = d.SBS != 0;
    ASSERT_EQ(flow.RawProcGet()->SBSEnable(0, !before, true), 0);
    EXPECT_EQ(d.SBS != 0, !before);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);

    ASSERT_EQ(msc->TearDown(1), 0);
    for (const char* name : kBackEnd)
        EXPECT_EQ(CObject::GetByName(name), nullptr) << name;
    EXPECT_EQ(PoolNamed("BPDummy"), links);
    owned.reset();
    EXPECT_EQ(CObject::GetByName("BPDummy"), nullptr);
}

}  // namespace

namespace {

// With the statistics engines that the controller's own resource manager programs.
class GenerationStreaming : public GenerationWithMachines {
protected:
    void BeforeController() override {
        GenerationWithMachines::BeforeController();
        delete resources;
        resources = nullptr;
    }
};

// The configuration a stream's start applies: the statistics read the stream as it arrives
// again, whatever mode the host left them in, and a zoom kept for the stream is applied once,
// a 1x one too; a module whose pictures take no processing only gives the algorithm control its
// kind, and the rest waits.
TEST_F(GenerationStreaming, TheStartAppliesTheStatisticsModeAndTheKeptZoom) {
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    // The raw frames go to the host's buffers: the bench's shared memory holds none of the
    // flow's own.
    info.localRawBuffer = 0;
    CFEStatFennel* stat = msc->ImageFlow()->FEStatGet(0);
    ASSERT_NE(stat, nullptr);
    const auto& d = *msc->ImageFlow()->AlgoControlGet()->Descr(0);
    const auto start = [&](uint16_t factor) {
        sFrame zoom(CISP_CMD_CH_ZOOM_FACTOR_SET);
        zoom.Put<uint16_t>(12, factor);
        if (factor != 0 && msc->ChannelCommand(zoom.frame(), 14, &reply) != 0)
            return -1;
        return stat->ModeSet(1, true) != 0 ? -1 : msc->ChannelStart(0);
    };
    const auto mode = [&] {
        uint32_t m = 0;
        return stat->ModeGet(&m) == 0 ? m : 0u;
    };
    struct {
        const char* what;
        uint16_t factor;  // 0: no zoom command
        uint32_t zooms;   // zooms given to the capture
    } const cases[] = {{"no zoom kept", 0, 0}, {"1x kept", 1024, 1}, {"2x kept", 2048, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const uint32_t before = info.zoomSequence;
        ASSERT_EQ(start(k.factor), 0);
        EXPECT_EQ(mode(), 2u);
        EXPECT_EQ(info.zoomSequence - before, k.zooms);
        EXPECT_EQ(info.zoomPending, 0);
        EXPECT_EQ(info.pendingZoom[0], 1024);
        ASSERT_EQ(msc->ChannelStop(0, false), 0);
    }
    info.hardware.sensorKind = 2;
    ASSERT_EQ(start(2048), 0);
    EXPECT_EQ(d.camProcMode, 2u);
    EXPECT_EQ(mode(), 1u) << "nothing of the configuration applied";
    EXPECT_EQ(info.pendingZoom[0], 2048);
    ASSERT_EQ(msc->ChannelStop(0, false), 0);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(msc->Stop(), 0);
}

}  // namespace

namespace {

// The configuration's phase-detection description goes to phase detection when the stream
// starts, on a channel whose sensor has phase pixels; the channel then measures. Board 172's
// wide camera has none: its description is empty and phase detection is left alone.
TEST_F(GenerationStreaming, AStreamWithPhasePixelsConfiguresPhaseDetection) {
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    info.localRawBuffer = 0;
    EXPECT_EQ(info.pdafInfo.descr, nullptr);
    EXPECT_EQ(info.pdafInfo.windowWidth, 0);
    CPDAF* pdaf = msc->ImageFlow()->PDAFGet();
    ASSERT_NE(pdaf, nullptr);
    auto& flowChannel = const_cast<sImageFlowChDescr&>(*msc->ImageFlow()->Channel(0));
    flowChannel.pdafPresent = 0;
    ASSERT_EQ(msc->ChannelStart(0), 0);
    EXPECT_FALSE(pdaf->isEnabled(0)) << "no phase pixels, nothing to measure";
    ASSERT_EQ(msc->ChannelStop(0, false), 0);

    // A module with phase pixels and a configuration that describes them.
    static const PDAF::SensorUnit unit{};
    info.pdafInfo = {};
    info.pdafInfo.descr = PDAF::SensorDescr::Get(static_cast<PDAF::SensorID>(0));
    info.pdafInfo.unit = &unit;
    info.pdafInfo.windowWidth = 4096;
    info.pdafInfo.windowHeight = 3072;
    info.pdafInfo.binningX = info.pdafInfo.binningY = 1;
    flowChannel.pdafPresent = 1;
    ASSERT_EQ(msc->ChannelStart(0), 0);
    EXPECT_TRUE(pdaf->isEnabled(0));
    // The host's control window is phase detection's visible rectangle too.
    sFrame roi(CISP_CMD_CH_CAMERA_CONTROL_ROI_SET);
    roi.Put(8, uint32_t{0}).Put(12, sCIspRectNormalized{100, 200, 300, 400});
    ASSERT_EQ(msc->ChannelCommand(roi.frame(), 20, &reply), 0);
    ASSERT_EQ(pdaf->setDebug(0, 0, true), 0);  // served after the window
    const sPDAFNormalizedRect& visible = pdaf->visibleRect(0);
    EXPECT_EQ(visible.x, 100);
    EXPECT_EQ(visible.y, 200);
    EXPECT_EQ(visible.width, 300);
    EXPECT_EQ(visible.height, 400);
    ASSERT_EQ(msc->ChannelStop(0, false), 0);
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(msc->Stop(), 0);
}

// A bracket request's focus windows, placed over the output view, become the statistics' focus
// windows of the brackets (the statistics take them with the next frame, or as they stop); a
// count past the windows that the frame holds reads no further, and a raw reprocess word of 2
// takes none.
TEST_F(GenerationStreaming, ABracketsFocusWindowsBecomeTheStatisticsBracketWindows) {
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    auto& info = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(0));
    info.localRawBuffer = 0;
    ASSERT_EQ(msc->ChannelStart(0), 0);
    const CFEStatFennel& stat = *msc->ImageFlow()->FEStatGet(0);
    const auto send = [&](std::initializer_list<sCIspAFBracketCaptureRect> windows,
                          uint16_t count) {
        alignas(8) sCIspCmdChAeBracketing r{};
        r.hdr.id = CISP_CMD_CH_AE_BRACKETING_PARAMS_SET;
        r.hdr.channel = 0;
        r.count = 2;  // brackets
        r.focusWindowCount = count;
        std::copy(windows.begin(), windows.end(), r.focusWindows);
        return msc->ChannelCommand(reinterpret_cast<uCIspCmd*>(&r), sizeof r, &reply);
    };
    ASSERT_EQ(send({{3, {0, 0, 500, 500}}, {5, {0, 0, 1000, 1000}}}, 2), 0);
    // The exposure refuses brackets while those run; the windows are set before it is asked.
    send({}, 0xFFFF);  // sixteen windows of the frame, all of them window 0
    info.rawReprocessEnable = 2;
    send({{7, {0, 0, 500, 500}}}, 1);
    info.rawReprocessEnable = 0;
    ASSERT_EQ(msc->ChannelStop(0, false), 0);

    ASSERT_TRUE(stat.BracketCaptureConfigured());
    const sBTRect half = stat.BracketCaptureWindow(3);
    const sBTRect whole = stat.BracketCaptureWindow(5);
    EXPECT_GT(whole.width, 4u);
    EXPECT_GT(whole.height, 4u);
    EXPECT_EQ(half.x, whole.x);
    EXPECT_EQ(half.y, whole.y);
    EXPECT_NEAR(half.width, whole.width / 2.0, 4.0);
    EXPECT_NEAR(half.height, whole.height / 2.0, 4.0);
    EXPECT_EQ(stat.BracketCaptureWindow(0).width, 4u) << "the least window";
    EXPECT_EQ(stat.BracketCaptureWindow(7).width, 0u) << "raw reprocess word 2";
    ASSERT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(msc->Stop(), 0);
}

}  // namespace

// With the debug switch on, the focus window commands draw the 16 windows over the output the tile
// statistics follow (processing window 2, 1000 x 500; the reference window 0 is 2000 x 1000 and
// maps onto it at half size): a weight set from the host's table, a window get from where the
// statistics placed them. Windows not on are drawn in colour 3, window 0 in 4, window 15 in 1.
TEST_F(GenerationWithPools, TheFocusWindowCommandsDrawTheWindowsUnderTheDebugSwitch) {
    class Windows final : public IProcWindows {
    public:
        int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                          const sProcWindowSetArgs&) override {
            return 0;
        }
        const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t n,
                                                            uint32_t) const override {
            return n == 0 ? &reference : n == 2 ? &shown : nullptr;
        }
        const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t, uint32_t) const override {
            return nullptr;
        }
        int MapAbsoluteRect(size_t, uint32_t from, uint32_t to, const sBTRect& in, sBTRect* out,
                            uint32_t, bool) const override {
            if (from != 0 || to != 6)
                return -1;
            *out = {in.x / 2, in.y / 2, in.width / 2, in.height / 2};
            return 0;
        }
        int NormalizeRawRect(size_t, const sBTRect&, sFloatRect*, uint32_t) const override {
            return -1;
        }
        void ISPInputCropSet(size_t, const sBTRect&) override {}
        sProcWindowSizeEntry reference{2000, 1000}, shown{1000, 500};
    };
    class Overlay final : public CRoiDisplay {
    public:
        int DisplaySetNode(size_t, size_t id, const sROIDisplayNode& n) override {
            sent++;
            displayId = id;
            node = n;
            return 0;
        }
        void DisplayEnable(size_t, bool) override {}
        int sent = 0;
        size_t displayId = 99;
        sROIDisplayNode node{};
    };
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    IProcWindows* const kept = IProcWindows::instance;
    Windows windows;
    Overlay overlay;
    IProcWindows::instance = &windows;
    uint32_t reply = 0;
    sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT);
    ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0);
    auto set = [&](uint32_t index, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
        sFrame f(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET);
        f.Put<uint32_t>(12, index).Put(16, x).Put(18, y).Put(20, w).Put(22, h);
        return msc->ChannelCommand(f.frame(), 24, &reply);
    };
    ASSERT_EQ(set(0, 100, 200, 300, 400), 0);
    ASSERT_EQ(set(3, 500, 500, 200, 100), 0);
    ASSERT_EQ(set(5, 0, 0, 500, 500), 0);
    ASSERT_EQ(set(15, 0, 0, 1000, 1000), 0);
    // Windows 0, 3 and 15 weighted; 5 placed but not weighted.
    sFrame weights(CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET);
    weights.Put<uint8_t>(12, 1).Put<uint8_t>(15, 1).Put<uint8_t>(27, 1);
    ASSERT_EQ(msc->ChannelCommand(weights.frame(), 28, &reply), 0);
    EXPECT_EQ(overlay.sent, 0) << "nothing is drawn without the debug switch";

    msc->DrawAFWindowsSet(true);
    ASSERT_EQ(msc->ChannelCommand(weights.frame(), 28, &reply), 0);
    ASSERT_EQ(overlay.sent, 1);
    EXPECT_EQ(overlay.displayId, 0u);
    ASSERT_EQ(overlay.node.count, 16u);
    struct sDrawn {
        size_t window;
        float x, y, w, h;
        int32_t colour;
    };
    const sDrawn drawn[] = {
        {0, 0.1f, 0.2f, 0.3f, 0.4f, 4},  {1, 0, 0, 0, 0, 3},
        {3, 0.5f, 0.5f, 0.2f, 0.1f, 5},  {5, 0, 0, 0.5f, 0.5f, 3},
        {15, 0.0f, 0.0f, 1.0f, 1.0f, 1},
    };
    for (const sDrawn& k : drawn) {
        SCOPED_TRACE(k.window);
        const sROIDisplayRect& r = overlay.node.rects[k.window];
        EXPECT_FLOAT_EQ(r.rect.x, k.x);
        EXPECT_FLOAT_EQ(r.rect.y, k.y);
        EXPECT_FLOAT_EQ(r.rect.width, k.w);
        EXPECT_FLOAT_EQ(r.rect.height, k.h);
        EXPECT_EQ(r.colour, k.colour);
    }

    // A window get draws where the statistics hold the windows.
    sFrame get(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_GET);
    get.Put<uint32_t>(12, 3);
    ASSERT_EQ(msc->ChannelCommand(get.frame(), 24, &reply), 0);
    ASSERT_EQ(overlay.sent, 2);
    CAlgoControl* algo = msc->ChannelAlgoControl(0);
    ASSERT_NE(algo, nullptr);
    sBTRect placed{};
    ASSERT_EQ(algo->AFWindowGet(0, 0, 3, &placed), 0);
    // Without the engine here the statistics hold no rectangle, and none is drawn, where the
    // host's table would give one.
    const bool empty = placed.width / 2 == 0 || placed.height / 2 == 0;
    const sROIDisplayRect& r = overlay.node.rects[3];
    EXPECT_FLOAT_EQ(r.rect.x, empty ? 0.0f : static_cast<float>(placed.x / 2) / 1000.0f);
    EXPECT_FLOAT_EQ(r.rect.width, empty ? 0.0f : static_cast<float>(placed.width / 2) / 1000.0f);
    EXPECT_EQ(r.colour, 5);
    EXPECT_EQ(overlay.node.rects[0].colour, 4);

    IProcWindows::instance = kept;
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
}

// A focus window for the camera group is the reference camera's: the addressed channel keeps it
// as sent and the other member (channel 1, whose field of view is half the reference's here)
// keeps it mapped to its view; each member that took it has the group's window in place (focus
// property 0x727). A member the mapped window misses, or one without a configuration, keeps its
// own window, is told the group's window is not there, and the out-word says so. A frame for
// the one channel leaves the others alone.
TEST_F(GenerationWithPools, AGroupsFocusWindowIsMappedToEachFocusCapableMember) {
    uint32_t reply = 0;
    for (const size_t ch : {0, 1}) {
        ASSERT_EQ(msc->ChannelSetup(ch), 0) << ch;
        sFrame select(CISP_CMD_CH_CAMERA_CONFIG_SELECT, ch);
        ASSERT_EQ(msc->ChannelCommand(select.frame(), 16, &reply), 0) << ch;
    }
    auto& tele = const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(1));
    const sDSCChannelInfo& wide = *msc->ChannelInfo(0);
    CAFBase* focus[] = {msc->ChannelFocus(0), msc->ChannelFocus(1)};
    ASSERT_NE(focus[0], nullptr);
    ASSERT_NE(focus[1], nullptr);
    constexpr uint32_t kGroupWindowInPlace = 0x727;
    const auto inPlace = [&](size_t ch) {
        uint32_t v = 7;
        EXPECT_EQ(focus[ch]->PropertyRead(ch, kGroupWindowInPlace, &v), 0);
        return v;
    };
    constexpr sCIspRectNormalized kKept{1, 2, 3, 4};
    struct sCase {
        const char* what;
        uint32_t channelWord;
        uint16_t teleFov;  // 512: half the reference's field of view; 2048: twice it
        uint8_t teleConfigured;
        sCIspRectNormalized sent;
        sCIspRectNormalized teleWindow;  // kKept: the tele camera's window is left as it was
        uint32_t before, teleInPlace;    // the property on both cameras before, the tele's after
        uint32_t spare;
    } const cases[] = {
        {"group", 0x80000000u, 512, 1, {500, 500, 500, 500}, {500, 500, 250, 250}, 0, 1, 0},
        {"mapped outside the view", 0x80000000u, 2048, 1, {0, 0, 100, 100}, kKept, 1, 0, 2},
        {"no configuration", 0x80000000u, 512, 0, {500, 500, 500, 500}, kKept, 1, 0, 2},
        {"one channel", 0, 512, 1, {100, 100, 200, 200}, kKept, 0, 0, 0},
    };
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.what);
        for (const size_t ch : {0, 1}) {
            ASSERT_EQ(focus[ch]->PropertyWrite(ch, kGroupWindowInPlace, k.before, true), 0);
            const_cast<sDSCChannelInfo&>(*msc->ChannelInfo(ch)).afWindows[2] = kKept;
        }
        tele.multiCamFovDelta[0] = k.teleFov;
        tele.configSelected = k.teleConfigured;
        sFrame set(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET);
        set.Put(8, k.channelWord).Put<int32_t>(12, 2).Put(16, k.sent);
        ASSERT_EQ(msc->ChannelCommand(set.frame(), 24, &reply), 0);
        EXPECT_EQ(msc->ChannelSpare(), k.spare);
        EXPECT_EQ(wide.afWindows[2], k.sent);
        EXPECT_EQ(tele.afWindows[2], k.teleWindow);
        EXPECT_EQ(inPlace(0), k.channelWord != 0 ? 1u : 0u);
        EXPECT_EQ(inPlace(1), k.teleInPlace);
    }
    tele.configSelected = 1;
    for (const size_t ch : {1, 0})
        ASSERT_EQ(msc->ChannelTearDown(ch), 0) << ch;
}
