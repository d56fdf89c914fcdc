#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/controller/property_commands.h"
#include "camera/drivers/FE/Fennel/CConfigDrvFennel.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/flow/services/CServices.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/connectivity.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CFSM.h"
#include "kfx/os/kernel.h"
#include "tests/lumen/camera/CameraBench.h"

namespace {

// On board 172's models, without the ISP's statistics engines.
class GenerationServices : public camera_bench::CameraBench {
protected:
    void SetUp() override {
        CameraBench::SetUp();
        resources = new CIspRTResourceManager("ResourceMgr", nullptr);
        manager = new CBufferPoolDynamicManagerSynch("PoolMan", nullptr, 44, nullptr, 0, nullptr, 0,
                                                     6 * kPoolIdsPerChannel, false);
        ASSERT_TRUE(manager->Start());
    }
    void TearDown() override {
        delete manager;
        delete resources;
        CameraBench::TearDown();
    }
    CIspRTResourceManager* resources = nullptr;
    CBufferPoolDynamicManagerSynch* manager = nullptr;
};

// The controller that owns the channels brings the shared services with it, so that its channels'
// set-up loads the decimation service and any sensor finds the generic tuning; they go with it.
TEST_F(GenerationServices, TheControllerBringsTheServicesAndTheGenericTuning) {
    CFSM machines("FSMMan", nullptr);  // the statistics filters' tasks run on it
    ASSERT_EQ(CTuningParamService::instance, nullptr);
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6, manager);
    auto* msc = owned.get();
    ASSERT_NE(CTuningParamService::instance, nullptr);
    ASSERT_NE(CPipelineDecimationService::instance, nullptr);
    EXPECT_NE(CProcWindowService::instance, nullptr);
    const CSensorTuningParam* tuning = CTuningParamService::instance->TuningParamsByID(0x164);
    ASSERT_NE(tuning, nullptr);
    EXPECT_EQ(std::string_view(tuning->Name()), "DefaultSensorTuning");

    // A channel's set-up loads its duty cycles into the controller's own decimation service.
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    const auto* entry = CPipelineDecimationService::instance->Entry(0, 1, 5);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->configured, 1);
    EXPECT_EQ(entry->period, 4u);

    // A configuration select files the channel's chain at 1x and picks its decimation table,
    // whose preview slot follows the host's preview rate.
    msc->SetPreviewFrameRate(1 << 8);
    // The host's raw line sizes the raw input pools for the configuration.
    CBufferPoolDynamic* sensorRaw = msc->ChannelPool(0, 3);
    ASSERT_NE(sensorRaw, nullptr);
    const size_t line[1] = {8192}, one[1] = {64}, size[1] = {8192};
    sensorRaw->Configure(1, size, one, line);
    ASSERT_EQ(msc->ChannelReset(0), 0);
    const sDSCChannelInfo* info = msc->ChannelInfo(0);
    ASSERT_GT(info->rawWidth, 640u);
    EXPECT_EQ(sensorRaw->PlaneSize(0), 8192u * info->rawHeight);
    CBufferPoolDynamic* rawProc = msc->ChannelPool(0, 5);
    ASSERT_NE(rawProc, nullptr);
    EXPECT_EQ(rawProc->PlaneStride(0), (info->sensorWidth * 2 + 63) / 64 * 64);
    EXPECT_EQ(rawProc->PlaneSize(0), 8192u * info->sensorHeight);
    const sProcWindowRectDatabase* windows = CProcWindowService::instance->Select(0, 0);
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(windows->crop[0].width, info->rawWidth);
    EXPECT_EQ(windows->crop[0].height, info->rawHeight);
    const float rate = *CPipelineDecimationService::instance->GetCurConfigTable(0);
    int table = -1, unused = -1;
    uint32_t pattern = 0, period = 0;
    ASSERT_EQ(CPipelineDecimationService::instance->GetConfigSetting(17, 0, unused, table, &pattern,
                                                                     &period),
              0);
    EXPECT_EQ(period, static_cast<uint32_t>(rate)) << "the table's rate over one frame a second";
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
    msc->TearDown(1);
    owned.reset();
    EXPECT_EQ(CTuningParamService::instance, nullptr);
    EXPECT_EQ(CPipelineDecimationService::instance, nullptr);
    EXPECT_EQ(CProcWindowService::instance, nullptr);
}

// A stream's start gives its sensor interface the latency tolerance of the channel's real-time
// bandwidth.
TEST_F(GenerationServices, AStartSetsItsSensorInterfacesLatencyTolerance) {
    CFSM machines("FSMMan", nullptr);  // the statistics filters' tasks run on it
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6, manager);
    auto* msc = owned.get();
    ASSERT_EQ(msc->Setup(1), 0);
    ASSERT_EQ(msc->Start(), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    const sConnectivity* link = CSystemConfigurator::ConnectivitiesGet(2);
    ASSERT_NE(link, nullptr);
    const uint64_t latency = CConfigDrvFennel::kRegisterBase + 0xC018 + 0x88 * link->SIF;
    bus.Write(latency, 0xDEAD, 4);
    ASSERT_EQ(msc->ChannelStart(2), 0);
    uint32_t read = 0, write = 0;
    const uint32_t bandwidth = CSystemConfigurator::instance->ChannelRTBWRGet(2, read, write);
    ASSERT_NE(bandwidth, 0u);
    EXPECT_EQ(bus.Read(latency, 4), (0x100000u / bandwidth) & 0xFFFF);
    EXPECT_EQ(msc->ChannelStop(2, false), 0);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->Stop(), 0);
    EXPECT_EQ(msc->TearDown(1), 0);
    owned.reset();
}

std::string g_report;
int Collect(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_report += line;
    return n;
}

// The controller's report names its pools' cache setting and each channel's configuration.
TEST_F(GenerationServices, TheReportShowsThePoolsAndEachChannelsConfiguration) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6, manager, false);
    auto* msc = owned.get();
    g_report.clear();
    msc->Info(&Collect);
    EXPECT_NE(g_report.find("  Channels = 6\n"), std::string::npos) << g_report;
    EXPECT_NE(g_report.find("  hPoolMan = "), std::string::npos);
    EXPECT_NE(g_report.find("  sharedCached = NO\n"), std::string::npos);
    EXPECT_NE(g_report.find("   configNum=-1,rawFormat=0,rawPackType=1\n"), std::string::npos);
    owned.reset();
}

// Services that already run are used as they are, their tuning left alone.
TEST_F(GenerationServices, ServicesThatAlreadyRunAreKept) {
    CServices services("Services", nullptr);
    CTuningParamService* registry = CTuningParamService::instance;
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6, manager);
    EXPECT_EQ(CTuningParamService::instance, registry);
    EXPECT_EQ(registry->TuningParamsByID(0x164), nullptr);
    owned.reset();
    EXPECT_EQ(CTuningParamService::instance, registry);
}

// While channel 0 is the statistics master of a synchronised session, the commands that steer the
// whole session's exposure and focus reach channel 0 from any channel of the wide side.
TEST_F(GenerationServices, TheStatisticsMastersCommandsGoToChannelZero) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, nullptr, {.channelCount = 6});
    ASSERT_TRUE(c.valid());
    c.SyncGroups().on = true;
    CSystemConfigurator::instance->StatsMasterModeSet(static_cast<eCIspStatsMasterMode>(1));
    CSystemConfigurator::instance->StatsMasterSet(0);
    struct {
        uint16_t id;
        uint16_t channel;
        uint32_t word12;
        uint16_t reached;
    } const cases[] = {
        {CISP_CMD_TOVRA_CH_AF_FOCUS_NOW, 1, 0, 0},
        {CISP_CMD_TOVRA_CH_AF_FOCUS_HINT, 4, 0, 0},
        {CISP_CMD_CH_AE_BRACKETING_MODE_SET, 1, 0, 0},
        {CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 1, 1, 0},
        {CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 1, 0, 1},
        // Not of the wide side, or not a session command: the frame's own channel.
        {CISP_CMD_TOVRA_CH_AF_FOCUS_NOW, 2, 0, 2},
        {CISP_CMD_CH_AE_START, 1, 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id);
        alignas(8) uint8_t frame[64]{};
        std::memcpy(frame + 4, &k.id, 2);
        std::memcpy(frame + 8, &k.channel, 2);
        std::memcpy(frame + 12, &k.word12, 4);
        c.Process(reinterpret_cast<uCIspCmd*>(frame), sizeof frame, sizeof frame);
        uint16_t reached;
        std::memcpy(&reached, frame + 8, 2);
        EXPECT_EQ(reached, k.reached) << "the answer carries the channel served";
    }
}

// The channel's sensor tuning, the region-of-interest service's settings and the tunables'
// performance monitor are reached by their properties.
TEST_F(GenerationServices, PropertiesReachTheTuningTheRegionsAndThePerformanceMonitor) {
    auto owned = std::make_unique<CDSControllerFennel>("MSC", nullptr, 30, 6, manager);
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, nullptr, {.channelCount = 6});
    ASSERT_NE(CTuningParamService::instance, nullptr);
    CSensorTuningParam* tuning = CTuningParamService::instance->TuningParamsByID(0x164);
    ASSERT_NE(tuning, nullptr);
    ASSERT_EQ(CTuningParamService::instance->TuningParamRegister(1, tuning), 0);
    EXPECT_EQ(property_commands::PropertyWrite(c, 1, CSensorTuningParam::kPropertyBlcPointCount, 2),
              0);
    uint32_t value = 0;
    EXPECT_EQ(
        property_commands::PropertyRead(c, 1, CSensorTuningParam::kPropertyBlcPointCount, &value),
        0);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(property_commands::PropertyWrite(c, 1, CSensorTuningParam::kPropertyBlcPointCount,
                                               0xFAFA'FAFA),
              -1)
        << "a count past the field's range is the host's error";
    EXPECT_EQ(
        property_commands::PropertyRead(c, 1, CSensorTuningParam::kPropertyBlcPointCount, &value),
        0);
    EXPECT_EQ(value, 2u);
    CTuningParamService::instance->TuningParamUnregister(1);

    ASSERT_NE(CROIService::instance, nullptr);
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0x1301, 0x1234'5678), 0);
    EXPECT_EQ(CROIService::instance->EnableMask(), 0x4'5678u);

    TunableManager* tunables = TunableManager::GetInstance();
    ASSERT_NE(tunables, nullptr);
    EXPECT_EQ(property_commands::PropertyWrite(c, 3, 0xF00, 5), 0);
    EXPECT_EQ(tunables->MonitorSelection(), 3u) << "the counters the channel word selects";
    EXPECT_EQ(tunables->MonitorPeriod(), 5u);
    EXPECT_EQ(property_commands::PropertyWrite(c, 3, 0xF01, 0), 0);
    for (int i = 0; i < 100 && tunables->MonitorRunning(); i++)
        kfx::os::TaskDelay(1);
    EXPECT_FALSE(tunables->MonitorRunning());
    owned.reset();
}

}  // namespace
