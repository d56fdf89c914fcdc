#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/controller/generation/sif_queues.h"
#include "camera/faces/client/CNxrClient.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "camera/IspEngine/CIspEngineServer.h"
#include "camera/IspEngine/Fennel/CIspEngineSanityCheckFennel.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentFennel.h"
#include "camera/algocontrol/CAlgoControlFEStat.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algorithms/exposure/filter/CAETovra.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/backend/DepthHist/CDepthHistProc.h"
#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/backend/VisionResize/CVisionResize.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/CSystemConfiguratorFennel.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"
#include "camera/common/util/chip_id.h"
#include "camera/controller/CRPCClient.h"
#include "camera/controller/channel_buffers.h"
#include "camera/controller/decimation.h"
#include "camera/controller/face_detection_commands.h"
#include "camera/controller/pipeline_clock.h"
#include "camera/controller/pool_report.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CServices.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/focus/pdaf/filter/CPDAF.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/lens/motion/CMotionCaptureVGL.h"
#include "camera/records/connectivity.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CFEStatFennel.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/arithmetic.h"

using C = CDSControllerFennel;

namespace {

// The request pipes of a channel, in the order they are made and bound: the flow input each
// feeds and its depth in messages. They are unbound in the order 0, 1, 5, 3, 4.
struct sRequestPipe {
    const char* name;
    uint32_t input;  // the flow input it feeds; also `eCImageFlowInput`
    int depth;
};
constexpr sRequestPipe kRequestPipes[] = {
    {"PipeReprocess", 0, 16}, {"GeneralProcessPipe", 3, 8}, {"UserAgentGPGP", 4, 8},
    {"PipeOfflineFD", 1, 5},  {"PipeOfflineFDDcn", 5, 5},
};
constexpr size_t kUnbindOrder[] = {0, 3, 4, 1, 2};  // rows of inputs 0, 1, 5, 3, 4
// The controller's local metadata buffers of a channel.
constexpr size_t kControllerMetaBuffers = 2;
constexpr size_t kControllerMetaBytes = kFrameMetaDataBytes;

// The sensor interface that the board wires to a channel.
int32_t BoardSifOf(size_t channel) {
    return CSystemConfigurator::ConnectivitiesGet(channel)->SIF;
}

}  // namespace

int32_t IspEngineClockOf(uint32_t platformId) {
    switch (platformId) {
    case 172:
    case 173:
        return 34;
    case 174:
        return 31;
    case 175:
        return 32;
    default:
        return 50;
    }
}

CIspEngineSanityCheckFennel* DmaSanityCheckerCreate(CObject* parent, const uint32_t* bootArgument) {
    if (!bootArgument || !(*bootArgument & CIspEngineSanityCheckFennel::kEnableBit))
        return nullptr;
    auto* checker = new CIspEngineSanityCheckFennel("SanityCheck", parent);
    if (CMMU::instance)
        CMMU::instance->EnableDMASanityCheck(true);
    return checker;
}

void MultiCamFovDeltaDefault(uint32_t platformId, size_t channel, uint16_t (&delta)[2]) {
    delta[0] = 1024;
    delta[1] = 2048;
    switch (platformId) {
    case 90:
    case 95:
        delta[1] = 1024;
        break;
    case 145:
    case 161:
    case 172:
    case 173:
    case 194:
    case 195:
        if (channel <= 1)
            delta[0] = 2048;
        break;
    case 162:
    case 164:
        delta[0] = 1843;  // 1.8
        break;
    default:
        break;
    }
}

C::CDSControllerFennel(const char* name, CObject* parent, int priority, size_t channelCount,
                       CBufferPoolDynamicManager* poolManager, bool cachedPools,
                       uint8_t controllerOption)
    : CObject(name, parent),
      m_channelCount(std::min(channelCount, kCameraChannelCount)),
      m_poolManager(poolManager),
      m_cachedPools(cachedPools) {
    m_controllerOption = controllerOption;
    for (size_t ch = 0; ch < m_channelCount; ch++)
        ChannelCommonInit(ch);
    // The host's buffers that commands lend are linked under the first pool id past the kinds.
    constexpr int kHostLinks = 64;
    m_hostLinks = new CBufferPoolDynamicDummy("BPDummy", this, m_poolManager, m_cachedPools,
                                              kHostLinkPoolId, kHostLinks, false);
    // The board first: the flow's capture filters find their sensors' buses and supplies on it.
    if (!CSystemConfigurator::instance)
        m_configurator =
            new CSystemConfiguratorFennel("SysConfigurator", this, m_controllerOption != 0);
    TraceEvent(FWMARK_EVENT_MSC_SYSCONFIG_CREATED);
    // Then the resource manager: the flow's statistics filters and the capture filters' front
    // end ask it for their units.
    if (!CIspRTResourceManager::instance)
        m_resources = new CIspRTResourceManagerFennel("ResourceMgr", this, &BoardSifOf);
    // The DMA sanity check, before the engine and the flow make their buffer pools: a pool made
    // while it is on is wired, so that the check finds the frames the DMAs point at.
    {
        uint32_t argument = 0;
        const bool given = CEnvironment::instance &&
                           CEnvironment::instance->BootArg(
                               CIspEngineSanityCheckFennel::kBootArgument, &argument) == 0;
        m_sanityChecker = DmaSanityCheckerCreate(this, given ? &argument : nullptr);
    }
    // Then the ISP engine, with the board's clock value: the flow's engine clients take their
    // register images and requests from it.
    if (CSystemConfigurator::instance && !CIspEngineServer::pGlobalInstance) {
        const uint32_t platform = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
        CSystemConfigurator::instance->CreateISPEngine(IspEngineClockOf(platform));
        m_engineCreated = CIspEngineServer::pGlobalInstance != nullptr;
    }
    // The services before the flow: its filters find the decimation, processing-window, tuning
    // and noise services when they are built. A sensor without a tuning of its own gets the
    // generic one.
    const bool ownServices = !CTuningParamService::instance;
    if (ownServices)
        m_services = new CServices("Services", this);
    TraceEvent(FWMARK_EVENT_MSC_SERVICES_CREATED);
    if (ownServices) {
        m_defaultTuning = CSensorTuningParam::Create("DefaultSensorTuning", this);
        CTuningParamService::instance->DefaultTuningParamRegister(m_defaultTuning);
    }
    // The streaming state machine before the flow, whose filters may post to it.
    StreamingCreate();
    TraceEvent(FWMARK_EVENT_MSC_FSM_CREATED);
    m_flow = new CImageFlowFennel("Flow", this, priority, m_channelCount, m_poolManager);
    m_motionCapture = m_flow ? m_flow->MotionCapture() : nullptr;
    for (size_t ch = 0; ch < m_channelCount; ch++)
        m_info[ch].capture = m_flow ? m_flow->ICGet(ch) : nullptr;
    // The neural accelerator's client, idle until the host sets its endpoint.
    if (!CNxrClient::instance)
        m_nxrClient = new CNxrClient("NxrClient", this, 50);
    TraceEvent(FWMARK_EVENT_DSC_CREATED);
}

C::~CDSControllerFennel() {
    for (size_t ch = 0; ch < m_channelCount; ch++)
        if (m_info[ch].flowReady)
            ChannelTearDown(ch);
    if (m_flowSetUp)
        TearDown(0);
    ProcessBackEndDeInit();
    if (m_fsmDSC && CFSM::instance)
        CFSM::instance->Delete(m_fsmDSC);
    delete m_hostLinks;
    // The client goes first: taking its endpoint down calls back into the flow's networks.
    delete m_nxrClient;
    m_nxrClient = nullptr;
    delete m_flow;
    // The algorithm control read these to its end.
    for (size_t ch = 0; ch < kCameraChannelCount; ch++) {
        _kfxFree(m_colorHistCapture[ch]);
        _kfxFree(m_flashLscTable[ch]);
    }
    delete m_sanityChecker;
    if (m_engineCreated && CSystemConfigurator::instance)
        CSystemConfigurator::instance->DeleteISPEngine();
    delete m_resources;
    delete m_configurator;
    if (m_services)
        CTuningParamService::instance->DefaultTuningParamRegister(nullptr);
    delete m_defaultTuning;
    delete m_services;
}

void C::ChannelCommonInit(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    info.channel = channel;
    info.configNum = 0xFFFFFFFF;
    info.aeEnabled = 1;
    info.awbEnabled = 1;
    info.bracketingMode = -1;
    info.localRawBuffer = 1;
    info.sbsOverride = 255;
    info.streamingModeOverride = -1;
    info.statDecimationOverride = -1;
    info.rawPackType = static_cast<uint32_t>(eFEPixelPackType::Unpacked);
    info.pendingZoom[0] = info.pendingZoom[1] = info.pendingZoom[2] = 1024;
    info.zoomWindow[0] = info.zoomWindow[1] = 1024;
    info.vioDownScale = 1024;
}

bool C::SensorPresent(size_t channel) {
    if (channel >= m_channelCount || !m_flow)
        return false;
    CICBase* capture = m_flow->ICGet(channel);
    m_info[channel].capture = capture;
    return capture != nullptr && capture->ImageSensorGet() != nullptr;
}

void C::ChannelSensorInfoUpdate(size_t channel) {
    if (channel < m_channelCount && m_flow)
        m_flow->GetSensorInfo(channel);
}

int C::FlowFDEnable(size_t channel, uint32_t mask) {
    return m_flow ? m_flow->FDEnable(channel, mask) : -1;
}

int C::FlowFDDisable(size_t channel, uint32_t mask) {
    return m_flow ? m_flow->FDDisable(channel, mask) : -1;
}

int C::FlowFDStart(size_t channel, uint32_t mask) {
    return m_flow ? m_flow->FDStart(channel, mask) : -1;
}

int C::FlowFDStop(size_t channel, uint32_t mask) {
    return m_flow ? m_flow->FDStop(channel, mask) : -1;
}

size_t C::FlowFDBufferOutputSize() {
    return m_flow ? m_flow->FDBufferOutputSize() : 0;
}

int C::FlowConfigQnfd(uint32_t fd, size_t channel) {
    return m_flow ? m_flow->ConfigQnfd(fd, channel) : -1;
}

// The pool looks at the host at its next attempt; the filter is told at once, so that its next
// run already goes where the host now says.
void C::PixelEngineHostSet(PDAF::PixelEngine::RemoteHost* host) {
    m_pixelEngineHost = host;
    if (CPDAF* pdaf = m_flow ? m_flow->PDAFGet() : nullptr) {
        pdaf->taskPool().hostSet(host);
        pdaf->rpcSetupChanged();
    }
}

int C::ChannelSensorKind(size_t channel, uint32_t* kind) {
    if (channel >= m_channelCount || !m_flow)
        return -1;
    const int status = m_flow->GetSensorInfo(channel);
    const sImageFlowChDescr* d = m_flow->Channel(channel);
    *kind = d ? d->sensorInfoKind : 0;
    return status;
}

// ---- The camera --------------------------------------------------------------------------------

int C::ProcessBackEndInit() {
    if (!m_flow)
        return -1;
    const int status = m_flow->CreateProcessBackEnd();
    m_backEndReady = status == 0;
    if (!m_backEndReady)
        return status;
    PixelEngineHostSet(m_pixelEngineHost);
    // One descriptor for each general-processing request in flight: the request's words and
    // its outputs' linked buffers, as the frame history reads them.
    const size_t descriptorSizes[1] = {kIODescriptorBytes}, descriptorAlignments[1] = {64},
                 descriptorStrides[1] = {0};
    m_ioDescriptors =
        new CBufferPoolStatic("ControllerGenProIODescrBP", this, kIODescriptorCount, 1,
                              descriptorSizes, descriptorAlignments, descriptorStrides);
    m_bayerProc = m_flow->RawProcGet();
    m_noiClrProc = m_flow->NoiClrProcGet();
    TraceEvent(FWMARK_EVENT_COMPONENTS_CREATED);
    // The video buffers' links under the second pool id past the kinds, and one message of
    // processing information for each request in flight.
    constexpr uint32_t kVideoLinkPoolId = kHostLinkPoolId + 1;
    constexpr int kVideoLinks = 128;
    m_videoLinks = new CVideoBufferPoolDynamicDummy(
        "BPVideoDummy", this, m_poolManager, m_cachedPools, kVideoLinkPoolId, kVideoLinks, false);
    constexpr size_t kProcInfos = 8;
    const size_t sizes[1] = {sizeof(kfxMsg)}, alignments[1] = {64}, strides[1] = {0};
    m_procInfoPool = new CBufferPoolStatic("ControllerGenProcInfo", this, kProcInfos, 1, sizes,
                                           alignments, strides);
    return status;
}

int C::ProcessBackEndDeInit() {
    if (!m_backEndReady)
        return 0;
    delete m_procInfoPool;
    delete m_videoLinks;
    m_procInfoPool = nullptr;
    m_videoLinks = nullptr;
    m_bayerProc = nullptr;
    m_noiClrProc = nullptr;
    m_flow->DeleteProcessBackEnd();
    // The frame history may still hold descriptors of requests it had not served: the pool goes
    // once the back end has let them go.
    delete m_ioDescriptors;
    m_ioDescriptors = nullptr;
    m_backEndReady = false;
    return 0;
}

int C::Setup(uint32_t) {
    int status = ProcessBackEndInit();
    if (status != 0)
        return status;
    status = m_flow->Setup();
    if (status == 0)
        status = m_flow->SetupAE();
    if (status == 0)
        status = m_flow->SetupAWB();
    m_flowSetUp = true;
    TraceEvent(FWMARK_EVENT_IMAGEFLOW_SETUPDONE);
    return status;
}

int C::Start() {
    TraceEvent(FWMARK_EVENT_CDSControllerBirch_Start);
    return m_flow ? m_flow->Start() : -1;
}

int C::Stop() {
    if (!m_flow)
        return -1;
    for (size_t ch = 0; ch < m_channelCount; ch++) {
        if (!m_info[ch].started)
            continue;
        m_flow->ChannelStop(ch);
        m_info[ch].started = 0;
        if (!m_keepAlgorithms)
            m_flow->StatAlgoControlReset(ch);
    }
    // Both sides are idle again.
    StreamingReset();
    return m_flow->Stop();
}

int C::TearDown(uint32_t) {
    // A channel whose hardware started but which was never set up (no sensor answered) stops
    // its hardware with the camera.
    for (size_t ch = 0; ch < m_channelCount; ch++)
        if (!m_info[ch].flowReady)
            ChannelHardwareTearDown(ch);
    if (m_flow && m_flowSetUp)
        m_flow->TearDown();
    m_flowSetUp = false;
    ProcessBackEndDeInit();
    return 0;
}

int C::Reset() {
    for (size_t ch = 0; ch < m_channelCount; ch++) {
        // The channel's statistics filter and its other filters start over.
        FEStatSWReset(ch);
        ImageFlowReset(ch);
        const uint8_t ready = m_info[ch].flowReady;
        const uint8_t hardware = m_info[ch].hardwareUp;
        CBufferPoolStatic* metaPool = m_info[ch].controllerMetaPool;
        CPipe* pipes[std::size(kRequestPipes)];
        std::copy(std::begin(m_info[ch].requestPipes), std::end(m_info[ch].requestPipes), pipes);
        const uint8_t started = m_info[ch].started;
        CICBase* capture = m_info[ch].capture;
        CBufferPoolDynamic* pools[kPoolKindCount];
        std::copy(std::begin(m_info[ch].pools), std::end(m_info[ch].pools), pools);
        // The shading blocks keep reading the calibration they were given.
        uint8_t* lscTables[] = {m_info[ch].lscTable, m_info[ch].lscTablePrevious};
        const uint8_t lscConfigured = m_info[ch].lscConfigured;
        // The controller's records stay where the controller keeps them.
        const sChannelExposure* exposureTable = m_info[ch].exposureTable;
        sChannelTone* toneRecord = m_info[ch].toneRecord;
        sChannelOutputs* outputRecord = m_info[ch].outputRecord;
        sChannelFaceDetection* faceRecord = m_info[ch].faceRecord;
        const sChannelProperties* propertyRecord = m_info[ch].propertyRecord;
        m_info[ch] = {};
        m_info[ch].propertyRecord = propertyRecord;
        m_info[ch].exposureTable = exposureTable;
        m_info[ch].toneRecord = toneRecord;
        m_info[ch].outputRecord = outputRecord;
        m_info[ch].faceRecord = faceRecord;
        m_info[ch].lscTable = lscTables[0];
        m_info[ch].lscTablePrevious = lscTables[1];
        m_info[ch].lscConfigured = lscConfigured;
        m_info[ch].faceAFWindow = 0xFFFF;
        ChannelCommonInit(ch);
        std::copy(std::begin(pools), std::end(pools), m_info[ch].pools);
        // What the channel holds stays accounted for: a reset changes no channel's life cycle.
        m_info[ch].flowReady = ready;
        m_info[ch].hardwareUp = hardware;
        m_info[ch].controllerMetaPool = metaPool;
        std::copy(std::begin(pipes), std::end(pipes), m_info[ch].requestPipes);
        m_info[ch].started = started;
        m_info[ch].capture = capture;
    }
    m_keepAlgorithms = false;
    m_multiCamSession = {};
    SyncGroupActiveSet(false, 0);
    m_syncMode = false;
    return 0;
}

// The statistics filter's own state goes back to its defaults; the block's registers stay as
// they are until the next configuration sets them.
int C::FEStatSWReset(size_t channel) {
    CFEStatFennel* stat = m_flow ? m_flow->FEStatGet(channel) : nullptr;
    return stat ? stat->Reset(true) : 0;
}

int C::ImageFlowReset(size_t channel) {
    return m_flow ? m_flow->Reset(channel) : 0;
}

void C::Resume() {
    for (size_t ch = 0; ch < m_channelCount; ch++)
        m_info[ch].resumed = 1;
}

// ---- Channels ----------------------------------------------------------------------------------

int C::ChannelHardwareSetup(size_t channel) {
    if (channel >= m_channelCount || !m_flow || m_info[channel].hardwareUp)
        return 0;
    m_info[channel].hardwareUp = 1;
    return m_flow->SetupHardware(channel);
}

void C::ChannelHardwareTearDown(size_t channel) {
    if (!m_info[channel].hardwareUp)
        return;
    m_flow->TeardownHardware(channel);
    m_info[channel].hardwareUp = 0;
}

int C::ChannelSetup(size_t channel) {
    if (channel >= m_channelCount || !m_flow || m_info[channel].flowReady)
        return -1;
    sDSCChannelInfo& info = m_info[channel];
    // The wait below joins a start that must have been asked for.
    ChannelHardwareSetup(channel);
    int status = m_flow->Init(channel);
    if (status == 0)
        status = m_flow->WaitHardware(channel);
    if (status != 0)
        return status;
    TraceEvent(FWMARK_EVENT_IMAGEFLOW_HW_INITED);
    m_flow->BindICMotionCapture(channel);
    TraceEvent(FWMARK_EVENT_DSC_FLOW_CHANNELSETUP);
    status = m_flow->ChannelSetup(channel, kFifoDepth);
    if (status != 0) {
        m_flow->DeInit(channel);
        return status;
    }
    info.flowReady = 1;
    info.capture = m_flow->ICGet(channel);
    info.aeEnabled = 1;
    info.awbEnabled = 1;
    // The raw noise filter is on until the host switches it off.
    info.rawNoiseFilter = 1;
    info.localHistogramHold = 1;
    HardwareInfoTake(channel);
    info.inStandby = 0;
    info.stopToStandby = 0;
    // The capture's set-up gives its sensor interface the reset format back, unpacked pixels;
    // the local raw buffers are laid out as it writes them until the host sets another format.
    info.rawPackType = static_cast<uint32_t>(eFEPixelPackType::Unpacked);
    // The YCC pools are made afresh below, with no layout: the YCC outputs are off until the
    // host configures them again, else every stream would rejoin an output it cannot fill.
    info.yccEnabled = 0;
    info.yccStreamOn = 0;
    MultiCamFovDeltaDefault(CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0,
                            channel, info.multiCamFovDelta);
    TraceEvent(FWMARK_EVENT_DSC_CHBASE_SETUP);
    CreateFennelPools(channel);
    CreateBasePools(channel);
    // A pool that the flow refused is reported, whatever the later bindings answer.
    status = FirstFailure(kPoolKindCount, [&](size_t kind) {
        return m_flow->BindDynamicBufferPool(channel, static_cast<uint32_t>(kind),
                                             info.pools[kind]);
    });
    const int bound = m_flow->Bind(channel);
    CreateRequestPipes(channel);
    // The channel's back-end interface: chroma aligned to 2, pixel format 0, input 0.
    if (CConfigDrv::instance)
        CConfigDrv::instance->BEIFConfig(channel, 2, 0, 1, 0);
    // The capture scales a session partner's field of view by the channel's ratios.
    const int fov = info.capture ? info.capture->MultiCamFOVDeltaSet(
                                       channel, info.multiCamFovDelta[0], info.multiCamFovDelta[1])
                                 : 0;
    // The statistics defaults follow the set-up; their failure is logged and does not undo it.
    TraceEvent(FWMARK_EVENT_DSC_DEFAULT_CONFIG);
    DefaultConfigurationSetup(channel);
    TraceEvent(FWMARK_EVENT_DSC_CH_SETUP_DONE);
    return status != 0 ? status : bound != 0 ? bound : fov;
}

// The module's hardware information, read without waiting for a sensor restart.
void C::HardwareInfoTake(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    sCICHwInfo hw{};
    const bool known = info.capture && info.capture->HwInfoGet(channel, &hw, false) == 0;
    info.hardware = ChannelHardwareOf(known ? &hw : nullptr);
    info.sensorId = info.hardware.sensorId;
    if (!WhiteBalanceByDefault(info.hardware))
        info.awbEnabled = 0;
    if (known) {
        if (const auto limits = NativeFocusLimitsOf(hw))
            info.capture->NativeFocusLimitsSet(channel, limits->minimum, limits->maximum, true);
    }
    // A monochrome sensor's pictures take no local tone mapping.
    const CImageSensor* sensor = info.capture ? info.capture->ImageSensorGet() : nullptr;
    info.ltmEnabled = sensor && sensor->IsSensorKind3() ? 0 : 1;
}

void C::CreateRequestPipes(size_t channel) {
    static_assert(std::size(kRequestPipes) == std::size(sDSCChannelInfo{}.requestPipes));
    sDSCChannelInfo& info = m_info[channel];
    char n[kNameLength];
    for (size_t i = 0; i < std::size(kRequestPipes); i++) {
        std::snprintf(n, sizeof n, "%s%s%02zu", Name(), kRequestPipes[i].name, channel % 100);
        info.requestPipes[i] = new CPipe(n, this, kRequestPipes[i].depth);
        m_flow->BindInput(channel, kRequestPipes[i].input, info.requestPipes[i]);
    }
    std::snprintf(n, sizeof n, "%s%s%02zu", Name(), "ControllerMetaBP", channel % 100);
    const size_t sizes[1] = {kControllerMetaBytes}, alignments[1] = {kMetaDataAlignment},
                 strides[1] = {0};
    info.controllerMetaPool =
        new CBufferPoolStatic(n, this, kControllerMetaBuffers, 1, sizes, alignments, strides);
}

void C::DeleteRequestPipes(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    for (size_t row : kUnbindOrder)
        m_flow->BindInput(channel, kRequestPipes[row].input, nullptr);
    for (CPipe*& pipe : info.requestPipes) {
        delete pipe;
        pipe = nullptr;
    }
    delete info.controllerMetaPool;
    info.controllerMetaPool = nullptr;
}

void C::CreatePool(size_t channel, eCIspPoolKind kind, const char* name, size_t number, size_t size,
                   bool synced, size_t strideDivider) {
    char n[kNameLength];
    std::snprintf(n, sizeof n, "%s%s%02zu", Name(), name, number % 100);
    const size_t id = PoolIdOf(channel, kind);
    CBufferPoolDynamic* pool;
    if (size != 0) {
        const size_t sizes[1] = {platform::AlignUp(size, kMetaDataAlignment)};
        const size_t alignments[1] = {kMetaDataAlignment};
        const size_t strides[1] = {strideDivider != 0 ? sizes[0] / strideDivider : 0};
        pool = new CBufferPoolDynamic(n, this, m_poolManager, m_cachedPools, id, kMaxBufferCount, 1,
                                      sizes, alignments, strides, false, synced, false, false);
    } else {
        pool = new CBufferPoolDynamic(n, this, m_poolManager, m_cachedPools, id, kMaxBufferCount,
                                      false, synced, false, false);
    }
    m_info[channel].pools[static_cast<size_t>(kind)] = pool;
}

void C::CreateBasePools(size_t channel) {
    if (!m_poolManager)
        return;
    using K = eCIspPoolKind;
    CICBase* capture = m_info[channel].capture;
    // The metadata pools take the capture filter's record size; a channel without a capture
    // filter has none of them.
    const int metaSize = capture ? capture->MetaDataSizeGet(channel) : 0;
    if (metaSize > 0) {
        CreatePool(channel, K::Meta, "BPMeta", channel, static_cast<size_t>(metaSize), false);
        CreatePool(channel, K::FullResMeta, "FullResMeta", channel, static_cast<size_t>(metaSize),
                   true, kMetaDataStrideDivider);
    }
    if (m_flow)
        CreatePool(channel, K::FaceDetection, "BPFaceDet", channel, m_flow->FDBufferOutputSize(),
                   false);
    CreatePool(channel, K::DepthMeta, "DepthMeta", channel,
               CImageFlow::GetDepthMetaDataBufferSize(channel), false);
    struct sShort {
        K kind;
        const char* name;
        bool synced;
    };
    static constexpr sShort kShort[] = {
        {K::SensorRaw, "SensorRaw", true},
        {K::RawProc, "RawProc", false},
        {K::RawProcSecond, "RawProc", false},
        {K::Preview, "Preview", true},
        {K::PreviewScl1, "PreviewScl1", true},
        {K::YCCProcDMA, "YCCProcDMA", true},
        {K::CaptureOutput, "CaptureOutput", true},
        {K::CaptureOutputYCC, "CaptureOutputYCC", true},
        {K::RenderedRaw, "RenderedRaw", false},
        {K::VisionResizeRaw, "VisionResizeRaw", false},
        {K::SplitPD, "splitPD", true},
    };
    for (const sShort& row : kShort)
        CreatePool(channel, row.kind, row.name, channel, 0, row.synced);
}

void C::CreateFennelPools(size_t channel) {
    if (!m_poolManager)
        return;
    using K = eCIspPoolKind;
    // The depth engine's shift pools are numbered by their kind on every channel.
    for (size_t kind = static_cast<size_t>(K::PDEShifts0);
         kind <= static_cast<size_t>(K::PDEShifts5); kind++)
        CreatePool(channel, static_cast<K>(kind), "PDEShifts", kind, 0, false);
    CreatePool(channel, K::CapturePDCRaw, "CapturePDCRaw", channel, 0, false);
    CreatePool(channel, K::CaptureFPCData, "CaptureFPCData", channel, 0, false);
    CreatePool(channel, K::VIORaw, "VIORaw", channel, 0, false);
    CreatePool(channel, K::AiCamSeg, "AiCamSeg", channel, 0, false);
}

void C::DeletePools(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    for (size_t kind = 0; kind < kPoolKindCount; kind++) {
        if (m_flow)
            m_flow->BindDynamicBufferPool(channel, static_cast<uint32_t>(kind), nullptr);
        // Deleting a pool gives every buffer it holds back to the host.
        delete info.pools[kind];
        info.pools[kind] = nullptr;
    }
}

void C::PoolsRecycleOff(size_t channel) {
    if (!m_poolManager)
        return;
    for (size_t kind = 0; kind < kPoolKindCount; kind++)
        if (m_info[channel].pools[kind])
            m_poolManager->Recycle(PoolIdOf(channel, static_cast<eCIspPoolKind>(kind)),
                                   kRecycleNone);
}

int C::ChannelTearDown(size_t channel) {
    if (channel >= m_channelCount || !m_flow || !m_info[channel].flowReady)
        return -1;
    sDSCChannelInfo& info = m_info[channel];
    if (info.started)
        ChannelStop(channel, false);
    // Nothing of the flow keeps a pipe that goes.
    DeleteRequestPipes(channel);
    m_flow->Unbind(channel);
    const int status = m_flow->ChannelTearDown(channel);
    if (status != 0) {
        // The flow keeps a channel whose filters still run; it stays set up.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu not torn down (%d)\n", Name(),
                       channel, status);
        return status;
    }
    ReleaseGeneralProcessBuffers(info);
    BufferReturn(channel);
    // The manager keeps a recycle mode per pool id, and the channel's next set-up makes its
    // pools under the same ids: they start as the channel record does, giving every buffer back.
    // A pool that kept what it took back would hand the next return the same buffers for ever.
    PoolsRecycleOff(channel);
    DeletePools(channel);
    info.recycleMode = kRecycleNone;
    ChannelHardwareTearDown(channel);
    m_flow->DeInit(channel);
    LensShadingTablesRelease(channel);
    info.statWindowsSet = 0;
    info.flowReady = 0;
    info.inStandby = 0;
    // A channel set up again joins the multi-camera use only when the host asks anew.
    info.multiCamMember = 0;
    return 0;
}

int C::ChannelReset(size_t channel) {
    return ChannelResetTo(channel, 0);
}

int C::ChannelResetTo(size_t channel, uint32_t config) {
    if (channel >= m_channelCount || !m_info[channel].flowReady)
        return -1;
    TraceEvent(FWMARK_EVENT_DSC_CHANNEL_RESET);
    const int status = ChannelConfigSelect(channel, config);
    Set1xZoomFactor(channel);
    InitProcWindowService(channel);
    OutputDefaultsSet(channel);
    RestoreSettingsFromSetfile(channel);
    if (CICBase* capture = m_info[channel].capture) {
        // The on-the-fly path needs the front-end processing, which this capture filter does not
        // run: it keeps streaming through memory, which the channel start chooses anyway.
        if (capture->StreamingModeSet(channel, static_cast<eStreamingMode>(kCaptureOnTheFly),
                                      true) != 0)
            CLogger::Print("[%s] ch %zu streams through memory\n", Name(), channel);
    }
    m_info[channel].previousConfigNum = m_info[channel].configNum;
    BufferInputConfigure(channel);
    // The channel has its configuration and its outputs' defaults.
    TraceEvent(FWMARK_EVENT_DSC_CONFIG_SELECT_DONE);
    // The configuration decides who runs the channel's statistics.
    m_flow->StatAlgoControlEnable(channel, m_info[channel].streamingMode == 3);
    // The statistics and processing pipes start over from the configuration's defaults; their
    // failures are logged and leave the selection standing.
    if (CAlgoControlFEStat* stat = OwnStatistics(channel))
        FEStatPipeInit(channel, *stat);
    TraceEvent(FWMARK_EVENT_DSC_STAT_INIT);
    ProcessingPipeInit(channel, m_info[channel].configNum);
    TraceEvent(FWMARK_EVENT_DSC_PP_INIT);
    // The exposure's boundaries for the configuration are set: its control loop is ready.
    TraceEvent(FWMARK_EVENT_DSC_CTRLLOOP_INIT);
    return status;
}

void C::OutputDefaultsSet(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    // Each output takes the configuration's whole picture without padding: the main and still
    // outputs in two planes (format 0), the second scaler's in one (format 1). Its colour range,
    // compression, buffer width and third stride stay as they were, and so does whether the host
    // configured it: the configuration's apply gives the back end only the outputs it did.
    const auto defaults = [&info](sOutputConfig& out, uint32_t format) {
        out.width = info.sensorWidth;
        out.height = info.sensorHeight;
        out.paddingRows = 0;
        out.format = format;
        out.stride[0] = info.sensorWidth;
        out.stride[1] = info.sensorWidth / 2;
        out.bufferHeight = info.sensorHeight;
    };
    for (const eBackEndOutput output : {kOutputMain, kOutputScl1, kOutputCapture}) {
        const uint32_t format = output == kOutputScl1 ? 1 : 0;
        defaults(info.output[output], format);
        if (info.outputRecord)
            defaults(info.outputRecord->output[output], format);
    }
    // No zoom is kept for the next apply: the channel starts at 1x.
    info.zoomPending = 0;
}

int C::Set1xZoomFactor(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    // The whole picture on the sensor and into the front end, whose horizontal binning shift is
    // 0 here; the output crops as they are now, and the whole picture for an output the host has
    // not cropped (as the zoom reads it), so that the back end's zoom of an output is its crop
    // against its whole picture.
    const sCIspRect whole{0, 0, info.rawWidth, info.rawHeight};
    info.sensorWindow = info.frontEndCrop = whole;
    info.fesCrop = info.oneXFesWindow = whole;
    for (size_t k = 0; k < 2; k++)
        info.oneXCrop[k] =
            info.outputCrop[k].width && info.outputCrop[k].height ? info.outputCrop[k] : whole;
    info.pendingZoom[0] = info.pendingZoom[1] = info.pendingZoom[2] = 1024;
    info.zoomWindow[0] = info.zoomWindow[1] = 1024;
    info.perOutputZoom = 0;
    info.zoomPending = 0;
    if (info.capture) {
        sBTRect window{0, 0, whole.width, whole.height};
        info.capture->Zoom1xFESCropSet(channel, &window);
    }
    CAlgoControlFennel* algo = m_flow->AlgoControlGet();
    int status = 0;
    for (uint32_t k = 0; algo && k < 2; k++) {
        const sCIspRect& c = info.oneXCrop[k];
        status = algo->Zoom1xCropSet(
            channel, {static_cast<int32_t>(c.x), static_cast<int32_t>(c.y), c.width, c.height}, k);
    }
    return status;
}

int C::ChannelConfigSelect(size_t channel, uint32_t config, bool keepCrop,
                           eContextSwitchConfiguration contextSwitch) {
    TraceEvent(FWMARK_EVENT_DSC_CONFIG_SELECT);
    sDSCChannelInfo& info = m_info[channel];
    info.configSelected = 1;
    // The local tone mapping forgets the geometry it was given, so that its next update
    // initialises it for the new configuration even where the geometry stays the same.
    info.ltmWidth = info.ltmHeight = 0;
    info.ltmLastMode = kLtmModeUnset;
    CICBase* capture = info.capture;
    CImageSensor* sensor = capture ? capture->ImageSensorGet() : nullptr;
    int status = 0;
    const uint32_t previousWidth = info.sensorWidth;
    info.configNum = config;
    info.sensorWidth = kNoSensorWidth;
    info.sensorHeight = kNoSensorHeight;
    info.rawWidth = kNoSensorWidth;
    info.rawHeight = kNoSensorHeight;
    info.maxFrameRate = 0;
    info.sifr = 0;
    info.sifrBinning = 0;
    info.sifrWidth = 0;
    info.sifrHeight = 0;
    info.rawFormat = 1;
    info.blackLevel = 0;
    info.whiteLevel = 0;
    if (sensor) {
        // The host's index is checked before the sensor is asked: the sensor asserts on it.
        const sCImageSensorConfig* mode = config < sensor->ConfigCountGet()
                                              ? sensor->ConfigGet(static_cast<int>(config))
                                              : nullptr;
        status = mode ? capture->ConfigurationSet(channel, config, true) : -1;
        if (status == 0) {
            // The capture takes the configuration's whole frame; at quad full resolution it
            // writes half its size.
            const bool quad = config == kQuadFullResConfig && info.sensorId == kQuadFullResSensor;
            info.quadFullRes = quad ? 1 : 0;
            info.captureWidth = static_cast<uint16_t>(quad ? mode->width / 2 : mode->width);
            info.captureHeight = static_cast<uint16_t>(quad ? mode->height / 2 : mode->height);
            if (quad) {
                info.quadMode = kQuadFullResMode;
                capture->QudraFullResCaptureEnable(
                    channel, static_cast<eCICQudraFullCaptureMode>(info.quadMode));
            }
            const sBTRect frame{0, 0, mode->width, mode->height};
            capture->CaptureConfig(channel, mode->width, mode->height, &frame, info.captureWidth,
                                   info.captureHeight, true);
            info.captureWidth = mode->width;
            info.captureHeight = mode->height;
            info.sensorWidth = mode->width;
            info.sensorHeight = mode->height;
            info.rawWidth = mode->width;
            info.rawHeight = mode->height;
            info.maxFrameRate = mode->maxFrameRate;
            info.sifr = sensor->IsSifrOnGet(static_cast<int>(config)) ? 1 : 0;
            info.sifrBinning = sensor->SifrBinningFactorGet(static_cast<int>(config)) != 0;
            if (info.sifr) {
                uint32_t horizontal = 0, vertical = 0;
                size_t width = 0, height = 0;
                sensor->ThumbnailGet(static_cast<int>(config), &horizontal, &vertical, &width,
                                     &height);
                info.sifrWidth = static_cast<uint32_t>(width);
                info.sifrHeight = height;
            }
            info.rawFormat = static_cast<uint8_t>(mode->pixelFormat);
            info.blackLevel = mode->blackLevel;
            info.whiteLevel = sensor->PixelMaxValueGet(static_cast<int>(config));
            // The phase-detection description of the configuration, for the channel's focus.
            status = capture->PDAFInfoGet(channel, static_cast<int32_t>(config), &info.pdafInfo);
            // A context switch of a running channel leaves its exposure as it runs.
            if (!keepCrop) {
                AEConfigure(channel, config, *mode);
                constexpr uint32_t kInitialExposureUs = 8333;
                capture->InitExposureTimeSet(channel, kInitialExposureUs, true);
            }
            // The capture focuses at the high rate while the exposure switches the sensor's
            // contexts on a channel whose host asked for it; the switch's status is not the
            // selection's.
            const bool highRateFocus = info.contextSwitchActive && info.propertyRecord &&
                                       info.propertyRecord->highRateFocus;
            capture->HighFPSAFConfig(channel, highRateFocus);
            // The selection leaves the exposure's main-flash parameters as the exposure filter
            // and the host's flash commands set them: the limits a selection would write take a
            // frame-timing word, a flash word and a strobe period that neither the configuration
            // record nor the hardware information carries, and a made-up value would replace the
            // main-flash limits at every selection.
        }
    }
    // The front end's horizontal subsampling of the configuration, as its tuning gives it; a
    // channel whose sensor has no tuning keeps the shift it had.
    if (const CSensorTuningParam* tuning = ConfigTuning(info))
        info.fhsShift = tuning->EnableFHS(static_cast<uint16_t>(info.configNum)) ? 1 : 0;
    info.binnedWidth = static_cast<uint16_t>(info.sensorWidth >> info.fhsShift);
    CropWindowsSelect(info, previousWidth, keepCrop, contextSwitch);
    // The decimation's refusal leaves the selection standing.
    DetermineFlowType(channel);
    return status;
}

// The crop windows of a selection: a context switch scales the sensor window, the front-end
// scaler's crop and the front-end crop to the new capture width (keeping the old ones), the
// switch back restores them, and any other selection starts from the whole picture.
void C::CropWindowsSelect(sDSCChannelInfo& info, uint32_t previousWidth, bool keepCrop,
                          eContextSwitchConfiguration contextSwitch) {
    sCIspRect* windows[sDSCChannelInfo::kCropBackupCount] = {&info.sensorWindow, &info.fesCrop,
                                                             &info.frontEndCrop};
    if (keepCrop && contextSwitch != 0) {
        const uint32_t ratio = CropScaleQ8(info.sensorWidth, previousWidth);
        for (size_t i = 0; i < sDSCChannelInfo::kCropBackupCount; i++) {
            info.cropBackup[i] = *windows[i];
            *windows[i] = CropScaled(*windows[i], ratio);
        }
    } else if (keepCrop) {
        for (size_t i = 0; i < sDSCChannelInfo::kCropBackupCount; i++)
            *windows[i] = info.cropBackup[i];
    } else {
        // The sensor window and the front-end scaler's crop are in subsampled pixels.
        const sCIspRect binned{0, 0, info.binnedWidth, info.sensorHeight};
        info.sensorWindow = info.fesCrop = binned;
        info.frontEndCrop = {0, 0, info.sensorWidth, info.sensorHeight};
        // The face detector searches the whole active area at its default window.
        if (sChannelFaceDetection* fd = info.faceRecord) {
            fd->fdCrop = {0, 0, info.binnedWidth, info.sensorHeight};
            std::fill(std::begin(fd->fdCropOffset), std::end(fd->fdCropOffset), 0u);
            std::fill(std::begin(fd->fdCropRatio), std::end(fd->fdCropRatio),
                      face_detection::kWholeRatio);
            fd->fdWindowSize[0] = face_detection::kInputWidth;
            fd->fdWindowSize[1] = face_detection::kInputHeight;
        }
    }
}

const CSensorTuningParam* C::ConfigTuning(const sDSCChannelInfo& info) const {
    // The tuning that the configuration's frames name: the sensor's own, else the generic one.
    if (!CTuningParamService::instance)
        return nullptr;
    const CImageSensor* sensor = info.capture ? info.capture->ImageSensorGet() : nullptr;
    const sCImageSensorConfig* mode = sensor && info.configNum < sensor->ConfigCountGet()
                                          ? sensor->ConfigGet(static_cast<int>(info.configNum))
                                          : nullptr;
    return CTuningParamService::instance->TuningParamsByID(mode ? mode->sensorId : info.sensorId);
}

// The flow's streaming mode of the selected configuration: the host's (its low four bits), else
// the tuning's, taken through memory (3) where the resource manager runs the channel's
// statistics through memory; the placeholder sensor and a camera without tunings stream
// through memory.
uint32_t C::StreamingModeOf(size_t channel, const CSensorTuningParam* tuning) {
    const sDSCChannelInfo& info = m_info[channel];
    if (info.streamingModeOverride != -1)
        return static_cast<uint32_t>(info.streamingModeOverride) & 0xF;
    constexpr uint32_t kMemoryStreaming = 3;
    if (info.sensorId == CImageSensorWithoutHardware::kId || !CTuningParamService::instance)
        return kMemoryStreaming;
    const sIspConfigurationParam* param =
        tuning ? tuning->IspConfigurationParamGet(static_cast<uint16_t>(info.configNum)) : nullptr;
    uint32_t mode = param ? param->statsMode : sIspConfigurationParam{}.statsMode;
    CIspRTResourceManagerFennel* resources =
        CIspRTResourceManager::instance ? CIspRTResourceManager::instance->Fennel() : nullptr;
    if (resources) {
        const uint32_t pipe = resources->GetStatsIndex(channel);
        constexpr uint32_t kStatsThroughMemory = 1;
        if (resources->GenerateStatsModeForConfigIndex(channel, info.configNum) ==
            kStatsThroughMemory)
            mode = kMemoryStreaming;
        CLogger::Print("[%s] ch %zu statistics pipe %u, streaming mode %u\n", Name(), channel, pipe,
                       mode);
    }
    // Through memory only the channel's back-end jobs measure its frames: a channel without an
    // engine client runs none, and streams as the flow's default, its statistics on the front end.
    if (mode == kMemoryStreaming && m_flow && !m_flow->EngineClientGet(channel)) {
        CLogger::Print("[%s] ch %zu has no ISP engine: it streams in mode %u\n", Name(), channel,
                       kFlowStreamingDefault);
        mode = kFlowStreamingDefault;
    }
    return mode;
}

void C::CropOptionFill(sDSCChannelInfo& info) const {
    // Where a zoom may crop; the sensor crops only for the use case that asks, or where the host
    // forces it, and with an alignment.
    const bool force = info.cropOption.force;
    info.cropOption = {};
    sCropOption& o = info.cropOption;
    o.force = force;
    const CSensorTuningParam* tuning = ConfigTuning(info);
    if (!tuning)
        return;
    tuning->CropOptionGet(static_cast<uint16_t>(info.configNum), &o.sensorCropEnable,
                          &o.frontEndCropEnable, &o.sensorAlignX, &o.sensorAlignY,
                          &o.frontEndAlignX, &o.frontEndAlignY);
    tuning->SensorCropUseCaseGet(&o.sensorCropUseCase);
    if ((o.sensorCropUseCase || o.force) && (o.sensorAlignX != 0 || o.sensorAlignY != 0))
        o.sensorCropEnable = true;
    // With the dual rescaler the front end aligns its crop to 16.
    if (info.dualRescale)
        o.frontEndAlignX = 16;
}

void C::SensorCropForceSet(size_t channel, bool on) {
    if (channel >= m_channelCount)
        return;
    m_info[channel].cropOption.force = on;
    CropOptionFill(m_info[channel]);
}

int C::DetermineFlowType(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    const CSensorTuningParam* tuning = ConfigTuning(info);
    const auto config = static_cast<uint16_t>(info.configNum);
    // Focus statistics on the second pipe, and side-by-side processing unless the host chose.
    if (tuning) {
        info.secondaryStatAF = tuning->UseSecondaryStatAF(config) ? 1 : 0;
        info.sbsEnable =
            info.sbsOverride == 255 ? tuning->EnableSBS(config) : info.sbsOverride != 0;
    }
    if (CICBase* capture = info.capture) {
        capture->AFStatConfig(channel, info.secondaryStatAF != 0);
        capture->SBSEnable(channel, info.sbsEnable != 0);
    }
    info.dualStats = info.secondaryStatAF;
    info.ltmMode = kLtmModeSinglePipe;
    // No configuration carries a dual-statistics flag: one statistics pipe.
    info.statPipeMode = kFlowConnectionSinglePipe;
    CropOptionFill(info);
    info.streamingMode = StreamingModeOf(channel, tuning);
    m_flow->StreamingModeSet(channel, info.streamingMode, info.dualStats != 0, false);
    // Channels 2 and 3 have no dual rescaler; with it the front end aligns its crop to 16.
    info.dualRescale = channel != 2 && channel != 3 ? 1 : 0;
    if (CAlgoControlFennel* algo = m_flow->AlgoControlGet())
        algo->DualRsclEnable(channel, info.fhsShift != 0, info.dualRescale != 0);
    if (info.dualRescale)
        info.cropOption.frontEndAlignX = 16;
    // The statistics' decimation: the host's, else the tuning's at the configuration's rate.
    if (info.statDecimationOverride == -1) {
        info.statDecimation[0] = info.statDecimation[1] = 0;
        if (tuning)
            tuning->StatDecimationGet(config, info.maxFrameRate, &info.statDecimation[0],
                                      &info.statDecimation[1], info.streamingMode == 3);
    } else {
        const auto o = static_cast<uint32_t>(info.statDecimationOverride);
        info.statDecimation[0] = o & 1;
        info.statDecimation[1] = (o >> 1) & 1;
    }
    // The channel's decimation table for the configuration's rate.
    return UpdateDecimationConfig(channel);
}

size_t C::LocalStreamingBufferCount(const sDSCChannelInfo& info, bool synchronised,
                                    uint32_t groupMask, size_t* thumbnails) {
    // The host gives no extra local buffers and no group raw counts here, and the stream is
    // never divided: those terms of the count stay at their set-up values.
    sLocalStreamingInputs in;
    in.sifr = info.sifr != 0;
    in.maxFrameRate = info.maxFrameRate;
    constexpr uint32_t kLocalRawGroup = 0, kLocalRawCount = 0;
    return LocalStreamingBufferCountGet(in, synchronised, groupMask, kLocalRawGroup, kLocalRawCount,
                                        thumbnails);
}

uint32_t C::CameraGroupMask(size_t channel) const {
    if (channel >= sMultiCamMembership::kChannels)
        return 0;
    const uint8_t group = m_multiCam.group[channel];
    return group < sMultiCamMembership::kGroups ? m_multiCam.groupMask[group] : 0;
}

int C::ImageCaptureInit(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    // A configuration whose contexts the exposure switches takes buffers for the largest of them.
    uint32_t width = info.contextSwitchActive ? info.maxContextWidth : 0;
    uint32_t height = info.contextSwitchActive ? info.maxContextHeight : 0;
    // A camera of the multi-camera use and one streamed through memory capture into local raw
    // buffers; through memory (3), or with a second exposure in the frame, they hold the whole
    // raw frame.
    if (info.localRawBuffer &&
        (info.multiCamMember || info.streamingMode == 1 || info.streamingMode == 3)) {
        const bool raw = info.streamingMode == 3 || info.sifr != 0;
        width = std::max<uint32_t>(width, raw ? info.rawWidth : info.sensorWidth);
        height = std::max<uint32_t>(height, raw ? info.rawHeight : info.sensorHeight);
    }
    // A rear camera (0, 1 or 4) that runs in a synchronised group streams into the common raw
    // pool with its group's thumbnails and uses the common high-resolution buffers; any other
    // channel streams into its own pool. The local frames are as tall as the configuration's:
    // only a raw frame that combines the two exposures of a SIFR configuration would halve them,
    // and nothing asks for one, so no second output of full-height frames arises. Nor does the
    // host give a local raw count, without which no thumbnails go to the group's master.
    CSystemConfigurator* board = CSystemConfigurator::instance;
    const uint32_t synced = board ? board->SysConfigGet()->syncedChannels : 0;
    const bool grouped =
        (synced >> channel & 1) != 0 && (channel == 0 || channel == 1 || channel == 4);
    constexpr size_t kCommonRawPool = 0, kOwnRawPool = 4;
    // The local raw buffers hold the lines as the sensor interface writes them; nothing asks
    // for them packed beyond that.
    constexpr bool kPackedRaw = false;
    const bool capturing = width != 0 && height != 0;
    const sRawLine line = LocalRawLine(width, info.rawFormat, kPackedRaw, info.rawPackType);
    // The group's common pool is sized by the member that started first; a member whose frames
    // are larger is refused before it changes anything of the group's buffers.
    if (grouped && capturing &&
        !m_flow->CommonRawFits(RAW_POOL_COMMON_DUAL_PRIME, line.stride, width, height,
                               kPackedRaw)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu raw frames of %u x %u exceed the group's common raw buffers\n",
                       Name(), channel, width, height);
        return -1;
    }
    const size_t count =
        LocalStreamingBufferCount(info, grouped, grouped ? CameraGroupMask(channel) : 0);
    m_flow->EnableCommonHRBuffer(channel, grouped);
    m_flow->ThumbnailBufCountSet(channel, count);
    int status = 0;
    if (capturing) {
        m_flow->LocalRawPoolSelect(channel, grouped ? kCommonRawPool : kOwnRawPool);
        status = m_flow->ImageCaptureLocalRawOutEnable(channel, line.stride, width, height, count,
                                                       kPackedRaw, false, false);
        // A stream without its raw buffers takes nothing more: the start that failed unwinds.
        if (status != 0)
            return status;
    }
    // A configuration with split phase detection has the capture write its packets into
    // buffers of its own, unless the host gives some; on the fly as through memory.
    constexpr size_t kSplitPdBuffers = 3;
    sCICConfigurationGet config{};
    if (info.capture &&
        info.capture->ConfigurationGet(channel, info.configNum, &config,
                                       eContextSwitchConfiguration{}) == 0 &&
        config.splitPD)
        status = m_flow->AllocateBufForSplitPD(channel, config.splitPDSize,
                                               config.splitPDPacketSize, kSplitPdBuffers);
    // A configuration with a second exposure takes the flow's thumbnail and hue-map buffers at
    // the sensor's thumbnail size, and the capture lays its raw frames out for both exposures.
    if (config.sifr) {
        const int sifr =
            m_flow->AllocateBufForSifr(channel, config.thumbnailWidth, config.thumbnailHeight);
        if (sifr != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] ch %zu second-exposure buffers refused\n", Name(), channel);
        status |= sifr;
        status |= info.capture->InitSifrBufferConfig(channel);
    }
    // An infrared sensor feeds the infrared depth engine, whose buffers the flow takes once for
    // every channel (on boards without the engine there is no pool to fill).
    if (info.hardware.sensorKind == kSensorTypeInfrared)
        m_flow->AllocateBufForIR();
    return status;
}

// How far below the flow's filters the lens shading runs while a stream starts.
constexpr int kLscStartBoost = 11;

int C::ChannelStart(size_t channel) {
    if (channel >= m_channelCount || !m_info[channel].flowReady)
        return -1;
    TraceEvent(FWMARK_EVENT_CDSControllerBirch_ChannelStart);
    m_currentChannel = channel;
    sDSCChannelInfo& info = m_info[channel];
    if (info.started)
        return 0;
    // The streaming machine takes no start on a side that reprocesses raw frames. A direct start
    // never asks it, so the channel's own reprocessing refuses the start before the sensor's
    // capture is started under the reprocessing's.
    if (RawReprocessing(channel)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu start refused: the channel reprocesses raw frames\n", Name(),
                       channel);
        return -1;
    }
    TraceEvent(FWMARK_EVENT_CaptureStart);
    // While the stream comes up the lens shading's table work yields to the flow's filters (a
    // larger number is less urgent); it returns to its own priority once the start is done.
    CLSC* lsc = ChannelLensShading(channel);
    const int lscPriority = lsc ? lsc->AdjustTaskPriority(m_flow->Priority() + kLscStartBoost) : 0;
    if (lsc)
        CLogger::Print("[%s] LSC new priority %d, old %d\n", Name(),
                       m_flow->Priority() + kLscStartBoost, lscPriority);
    PyramidBuffersRequest(channel);
    // A channel whose host turned the tile correction on takes the colour back end's tiles.
    if (info.tileGdc)
        ColourTilesRequest(channel);
    // The sensor's rails come on for the stream; a module left in standby kept its rails.
    int status = 0;
    if (info.capture && !info.inStandby)
        status = SensorRailsSet(channel, true);
    HighPerformanceBlocksInit(channel);
    // While the channel streams, its real-time DMA traffic counts in what Lumen asks of Warden.
    if (TunableManager* tunables = TunableManager::GetInstance())
        tunables->InitRTDmaConfig(channel, false);
    // The lens's devices started with the flow's channel; its focus loop takes motion samples.
    if (CLensController* lens = ChannelLensController(channel))
        lens->ApsMotionProcessStart(channel, true);
    if (m_motionCapture)
        m_motionCapture->StartCapture();
    LocalToneMappingStart(channel);
    if (status == 0) {
        if (auto* awb = static_cast<CAWBTovra*>(ChannelWhiteBalance(channel)))
            awb->SetFileVersionUpdate(channel, info.setFileVersion[0][channel],
                                      info.setFileVersion[1][channel]);
        SensorInterfacesConfig(channel);
        info.started = 1;
        // The pipeline's clock follows the started channels, this one included.
        PipelineFrequencyRequest(channel, m_skipRatios);
        UpdateSetFileParams(channel);
        // A projector's rated pattern width primes the infrared exposure; a channel without a
        // projector reads no width and skips it.
        if (CICBase* capture = info.capture) {
            uint16_t type = 0, version = 0, build = 0;
            uint32_t maxima[5] = {}, ratings[5] = {}, widths[5] = {};
            CAEBase* ae = ChannelExposure(channel);
            if (capture->ProjectorSpecGet(channel, &type, &version, maxima, ratings, widths,
                                          &build) == 0 &&
                widths[2] != 0 && ae)
                ae->CaptureStartInit(channel, widths[2]);
        }
        // Every stream starts without the exposure's intermediate gain step.
        constexpr uint32_t kAEIntermediateGain = 273;
        if (CAEBase* ae = ChannelExposure(channel))
            ae->PropertyWrite(channel, kAEIntermediateGain, 0, kfx::os::kWaitForever);
        SlaveResynchronise(channel);
    }
    // The capture's start (which programs the selected configuration) and its raw buffers, then
    // the stream.
    if (status == 0 && info.capture && !info.inStandby) {
        status = info.capture->CaptureStart(channel);
        const int buffers = status == 0 ? ImageCaptureInit(channel) : 0;
        status = status != 0 ? status : buffers;
    }
    if (status == 0)
        status = StatWindowsSet(channel);
    if (status == 0)
        status = ChannelConfigurationApply(channel);
    if (status == 0)
        OutputStreamsRejoin(channel);
    if (status == 0 && m_directStart) {
        status = Ch0StartEventDMA();
    } else if (status == 0) {
        // The streaming machine starts the stream as the other side's state asks.
        const bool memory = info.streamingMode == 1 || info.streamingMode == 3;
        const bool sideA = SideA(channel);
        status = StreamingPost(sideA ? (memory ? 10 : 0) : (memory ? 11 : 3));
        (sideA ? m_lastStartA : m_lastStartB) = channel;
    }
    if (status != 0) {
        // A stream that did not start leaves nothing running and the channel stopped.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu start failed (%d)\n", Name(),
                       channel, status);
        if (info.capture && !info.inStandby)
            info.capture->CaptureStop(channel, CImageFlowFennel::kStopTimeout);
        // The pyramid taken for the start goes back when no stream is left to fill it, as at
        // the last stop.
        if (m_flow->ActiveChannelCount() == 0)
            m_flow->ReleaseAuxsclPYRBuffers();
        m_flow->ImageCaptureLocalRawOutDisable(channel);
        if (CLTM* ltm = ChannelLocalToneMapping(channel))
            ltm->Stop();
        if (info.capture && !info.inStandby)
            SensorRailsSet(channel, false);
        info.started = 0;
        if (TunableManager* tunables = TunableManager::GetInstance())
            tunables->InitRTDmaConfig(channel, true);
    }
    if (CLensController* lens = ChannelLensController(channel))
        lens->OisMotionProcessStart(channel, true);
    if (lsc) {
        lsc->AdjustTaskPriority(lscPriority);
        CLogger::Print("[%s] LSC Restore priority %d\n", Name(), lscPriority);
    }
    return status;
}

// The algorithm control lets go of its outputs when a stream stops: the outputs that the host
// configured, and did not switch off since, join the stream that starts, at its first frame, and
// so does the YCC output when the host's last word on it switched it on. The configuration's own
// answer stands; an output that is not taken up is only logged.
void C::OutputStreamsRejoin(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow->AlgoControlGet();
    if (!algo)
        return;
    for (const eBackEndOutput output : {kOutputMain, kOutputScl1, kOutputCapture})
        if (info.output[output].configured &&
            algo->OutputStreamEnable(channel, output, true, 0) != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] CH = 0x%x output %u: stream not taken up\n", Name(),
                           static_cast<unsigned>(channel), static_cast<unsigned>(output));
    if (info.yccStreamOn && algo->ClrProcOutputEnable(channel, true, 0) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%x YCC output: stream not taken up\n", Name(),
                       static_cast<unsigned>(channel));
}

// The local tone mapping runs on a channel whose host gave the lens-shading calibration, unless
// the sensor's pictures take none; otherwise it stays stopped for the stream.
void C::LocalToneMappingStart(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    if (CLTM* ltm = ChannelLocalToneMapping(channel)) {
        if (info.lscConfigured && info.ltmEnabled)
            ltm->Start();
        else
            ltm->Stop();
    }
}

void C::HighPerformanceBlocksInit(size_t channel) {
    bool othersStarted = false;
    for (size_t ch = 0; ch < m_channelCount; ch++)
        othersStarted |= ch != channel && m_info[ch].started != 0;
    // A channel that starts beside a stream outside a synchronised group keeps what it loaded.
    if (othersStarted && !m_syncGroupActive)
        return;
    const auto activeCount = static_cast<int>(m_activeChCnt);
    if (activeCount <= 1)
        m_syncGroupActive = false;
    else if (m_syncGroupActive)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "activeChCnt %d activeChMask %x activeSyncGroupChMask %x\n", activeCount,
                       m_activeChMask, m_activeSyncGroupChMask);
    const sDSCChannelInfo& info = m_info[channel];
    if (CSystemConfigurator* configurator = CSystemConfigurator::instance)
        configurator->IspHPerfBlockInit(channel, true,
                                        static_cast<eImageFlowStreamingMode>(info.streamingMode),
                                        info.highPerformance != 0 || m_syncGroupActive);
}

void C::PyramidBuffersRequest(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    // The second channel of the front pair's synchronised group reads its partner's pyramid.
    constexpr size_t kFrontPairSecond = 3;
    if (!info.pyramidEnabled || (channel == kFrontPairSecond && m_syncGroupActive))
        return;
    const sDSCOutputConfig& main = info.output[kOutputMain];
    const sDSCOutputConfig& second = info.output[kOutputScl1];
    const uint32_t format = info.pyramidMode == 1 || info.pyramidMode == 3
                                ? (second.configured ? second.format
                                   : main.configured ? main.format
                                                     : 0)
                            : info.yccEnabled ? info.yccFormat
                                              : 0;
    size_t width = 0, height = 0;
    GetMaxFESOutputSize(width, height);
    constexpr bool kScale0 = false;
    // Without its buffers the pyramid's frames are dropped by the flow; the stream goes on.
    if (m_flow->RequestAuxsclPYRBuffers(channel, width, height, info.pyramidChroma != 0,
                                        info.pyramidLevels, format, kScale0) != 0)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "[%s] ch %zu pyramid buffers not taken\n",
                       Name(), channel);
    if (CAlgoControlFennel* algo = m_flow->AlgoControlGet())
        algo->AuxSclPyrConfig(channel, true, info.pyramidChroma != 0, info.pyramidLevels);
}

void C::SlaveResynchronise(size_t channel) {
    // The front pair keeps its own synchronisation.
    if (channel == 2 || channel == 3 || !m_multiCamSession.active)
        return;
    size_t master = CSystemConfigurator::MasterChannelGet(channel);
    const CSystemConfigurator* config = CSystemConfigurator::instance;
    if (config && config->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE &&
        config->StatsMasterGet() >= 0)
        master = static_cast<size_t>(config->StatsMasterGet());
    if (master == channel || master >= m_channelCount || !m_info[master].started ||
        m_info[master].masterSyncHold)
        return;
    CAEBase* ae = ChannelExposure(master);
    if (!ae)
        return;
    // The slave's exposure reads every frame while the master's exposure takes it back, then
    // keeps its own rate.
    constexpr uint32_t kExposureStatsSlot = 5;
    CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
    int unused = -1, table = -1;
    uint32_t pattern = 0, period = 0;
    const bool kept =
        decimation && decimation->GetConfigSetting(kExposureStatsSlot, channel, unused, table,
                                                   &pattern, &period) == 0;
    if (kept)
        decimation->AddOrModifyOneConfig(kExposureStatsSlot, channel, 1, 1, unused, table);
    ae->UpdateSuspendAutoResume(channel, master, channel, true);
    if (kept)
        decimation->AddOrModifyOneConfig(kExposureStatsSlot, channel, pattern, period, unused,
                                         table);
}

void C::ColourTilesRequest(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    const CSystemConfigurator* configurator = CSystemConfigurator::instance;
    if (!configurator)
        return;
    // The lines the tile starts below the reference, in unsigned 32-bit arithmetic.
    const uint32_t height = info.tileStatSource == 0   ? info.output[0].height
                            : info.tileStatSource == 1 ? info.output[1].height
                                                       : uint32_t{info.tileReferenceHeight};
    const uint32_t offset = (uint32_t{info.tileReferenceHeight} - height) >> 1;
    const int status =
        m_flow->RequestClrBeTileBuffers(channel, configurator->ImageWidthMax2Get(),
                                        configurator->ImageHeightMax2Get(), offset, info.yccFormat);
    // Without its tiles a frame that asks for the correction is dropped by the flow.
    if (status != 0)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu colour back-end tiles not taken (%d)\n", Name(), channel,
                       status);
}

int C::SensorRailsSet(size_t channel, bool on) {
    CImageSensor* sensor = m_info[channel].capture->ImageSensorGet();
    CPowerSupply* power = CPowerSupply::instance;
    if (!sensor || !power)
        return 0;
    if (!on) {
        power->TurnOffPower(channel, POWER_RAIL_SENSOR);
        return 0;
    }
    power->TurnOnPower(channel, POWER_RAIL_SENSOR);
    power->WaitHWReady();
    // The capture's start programs the configuration: restoring it here as well would program
    // the sensor twice and cost the stream a frame.
    return sensor->ModulePowered() ? 0 : 1;
}

int C::ChannelStop(size_t channel, bool standby) {
    if (channel >= m_channelCount || !m_info[channel].flowReady)
        return -1;
    m_currentChannel = channel;
    sDSCChannelInfo& info = m_info[channel];
    // The lens's motion processing stops, then the motion-data capture, and the lens prepares the
    // channel's stop; its devices stop with the flow's channel.
    CLensController* lens = ChannelLensController(channel);
    if (lens)
        lens->OisMotionProcessStart(channel, false);
    if (m_motionCapture)
        m_motionCapture->StopCapture();
    if (lens)
        lens->ChannelPrepareToStop(channel);
    // The next configuration sizes the colour back-end tiles from output 0 again.
    info.tileStatSource = 0;
    info.stopToStandby = standby;
    // The front pair's group ends with its second channel's stream.
    constexpr size_t kFrontPairSecond = 3;
    if (channel == kFrontPairSecond)
        m_syncGroupActive = false;
    const int status = m_directStart
                           ? Ch0StopEvent()
                           : StreamingPost(SideA(channel) ? (standby ? 2 : 1) : (standby ? 5 : 4));
    m_flow->RestoreDefautFlowConnection(channel, info.statPipeMode);
    // A capture start still configuring the front end for the sensor finishes first.
    constexpr auto kSensorDevice = static_cast<eCICDevice>(0);
    if (info.capture)
        info.capture->WaitDeviceReady(channel, kSensorDevice);
    // A sensor that stopped streaming goes off; one in standby keeps its rails.
    if (info.started && info.capture && !info.inStandby)
        SensorRailsSet(channel, false);
    info.started = 0;
    info.memoryStreamMark = 0;
    if (TunableManager* tunables = TunableManager::GetInstance())
        tunables->InitRTDmaConfig(channel, true);
    // The local tone mapping's updates run again for the next stream; a failed stream stop is
    // reported before it.
    CLTM* ltm = ChannelLocalToneMapping(channel);
    const int resumed = ltm ? ltm->ltmUpdateResume() : 0;
    return status != 0 ? status : resumed;
}

int C::Ch0StartEventDMA() {
    const size_t ch = m_currentChannel;
    sDSCChannelInfo& info = m_info[ch];
    if (info.inStandby && info.capture) {
        // A sensor left in standby resumes streaming.
        const int status =
            info.capture->StreamingModeSet(ch, static_cast<eStreamingMode>(kCaptureResume), true);
        if (status == 0)
            info.inStandby = 0;
        return status;
    }
    return m_flow->ChannelStart(ch, kFlowStartBeside);
}

int C::Ch0StopEvent() {
    const size_t ch = m_currentChannel;
    sDSCChannelInfo& info = m_info[ch];
    int status = 0;
    if (info.stopToStandby && info.capture) {
        status =
            info.capture->StreamingModeSet(ch, static_cast<eStreamingMode>(kCaptureStandby), true);
        info.inStandby = status == 0;
        return status;
    }
    const int stopped = m_flow->ChannelStop(ch);
    // A channel that was not streaming has nothing to stop.
    status = stopped == kFlowStopNotStarted ? 0 : stopped;
    info.inStandby = 0;
    if (!m_keepAlgorithms)
        m_flow->StatAlgoControlReset(ch);
    // The temporal filter's motion history and the filter stop with the stream; its reference
    // frames go back to the flow.
    if (info.tfMotionHistory) {
        const int history =
            TemporalFilterMotionHistoryStop(ch, info.sensorWidth, info.sensorHeight);
        status = status != 0 ? status : history;
    }
    if (info.tfStarted) {
        const int filter = TemporalFilterStop(ch);
        status = status != 0 ? status : filter;
    }
    m_flow->ImageCaptureLocalRawOutDisable(ch);
    return status;
}

sOutputPlanes OutputPlanesOf(const sDSCOutputConfig& out, bool withPadding) {
    const size_t h = out.height;
    const size_t b = out.bufferHeight > out.height ? out.bufferHeight : out.height;
    const size_t p = withPadding ? out.paddingRows : 0;
    const size_t d = (b - h) / 2;
    const size_t lines = d + h + p;
    sOutputPlanes planes{};
    const auto plane = [&](size_t stride, size_t rows) {
        planes.strides[planes.count] = stride;
        planes.sizes[planes.count++] = stride * rows;
    };
    switch (out.format) {
    case 0:
    case 18:
    case 19:
        // Luma, then chroma of half the lines.
        plane(out.stride[0], lines);
        plane(out.stride[1], (p + h) / 2 + d / 2);
        break;
    case 1:
    case 25:
    case 26:
    case 28:
        plane(out.stride[0], lines);
        break;
    case 2:
        for (size_t i = 0; i < 3; i++)
            plane(out.stride[i], lines);
        break;
    case 27:
        plane(out.stride[1], lines);
        plane(out.stride[2], lines);
        break;
    default:
        break;  // no plane
    }
    return planes;
}

namespace {

// The back end's format and packing of the host's format word.
struct sBackEndFormat {
    uint32_t format;
    uint32_t packType;  // Also `eBESProcOutputPackType`
};
sBackEndFormat BackEndFormatOf(uint32_t word) {
    switch (word) {
    case 0:
        return {4, 1};
    case 18:
        return {5, 1};
    case 19:
        return {5, 0};
    case 25:
        return {2, 1};
    case 26:
        return {2, 0};
    case 27:
        return {1, 1};
    case 28:
        return {6, 1};
    default:
        return {0, 1};
    }
}

}  // namespace

CAlgoControl* C::ChannelAlgoControl(size_t channel) {
    return m_flow && channel < m_channelCount ? m_flow->AlgoControlGet() : nullptr;
}

int C::MBNRBuffersRequest(size_t channel) {
    if (!m_flow || channel >= m_channelCount)
        return -1;
    const sDSCChannelInfo& info = m_info[channel];
    return m_flow->RequestMBNRBuffers(channel, info.fesOutputWidth, info.fesOutputHeight);
}

int C::VioOutputBind(size_t channel, bool bind) {
    if (!m_flow || channel >= m_channelCount)
        return -1;
    return bind ? m_flow->BindVFlowOutputVio(channel) : m_flow->UnbindVFlowOutputVio(channel);
}

CVisionResize* C::ChannelVisionResize(size_t channel) {
    return m_flow && channel < m_channelCount ? m_flow->VisionResizeGet(channel) : nullptr;
}

CBlurM* C::ChannelBlurMetric(size_t channel) {
    return m_flow && channel < m_channelCount ? m_flow->BlurMGet(channel) : nullptr;
}

CDepthHistProc* C::ChannelDepthHistogram(size_t channel) {
    return m_flow && channel < m_channelCount
               ? static_cast<CDepthHistProc*>(m_flow->DepthHistProcGet(channel))
               : nullptr;
}

CLSC* C::ChannelLensShading(size_t channel) {
    return m_flow && channel < m_channelCount ? m_flow->LSCGet(channel) : nullptr;
}

CLTM* C::ChannelLocalToneMapping(size_t channel) {
    const sImageFlowChDescr* d = m_flow ? m_flow->Channel(channel) : nullptr;
    return d && channel < m_channelCount ? d->hLTM : nullptr;
}

CFEStat* C::PartnerStatistics(size_t channel) {
    if (!m_flow || channel >= m_channelCount || m_info[channel].dualStats == 0)
        return nullptr;
    return m_flow->StatInterfaceGet(channel == 0 ? 1 : 0);
}

CFEStat* C::ChannelStatistics(size_t channel) {
    // A channel without a capture filter has no statistics of its own.
    return m_flow && channel < m_channelCount && m_info[channel].capture
               ? m_flow->StatInterfaceGet(channel)
               : nullptr;
}

CLensController* C::ChannelLensController(size_t channel) {
    return m_flow && channel < CImageFlowFennel::kLensChannels ? m_flow->LensControllerGet()
                                                               : nullptr;
}

CPDAF* C::ChannelPDAF(size_t channel) {
    return m_flow && channel < m_channelCount ? m_flow->PDAFGet() : nullptr;
}

CAFBase* C::ChannelFocus(size_t channel) {
    // The flow's focus filter of every channel is the focus task's `CAFTovra`.
    return m_flow && channel < m_channelCount ? static_cast<CAFBase*>(m_flow->AFGet(channel))
                                              : nullptr;
}

CFrameHistory* C::ChannelFrameHistory(size_t channel) {
    return m_flow && channel < m_channelCount ? m_flow->FrameHistoryGet() : nullptr;
}

CIspEngineAgent* C::EngineAgent() {
    return m_flow ? m_flow->UserAgentGet() : nullptr;
}

CFlowBase* C::BackEndFlow(size_t index) {
    if (!m_flow)
        return nullptr;
    switch (index) {
    case 0:
        return m_flow->VideoFlowGet();
    case 1:
        return m_flow->StillFlowGet();
    default:
        return nullptr;
    }
}

CToneCurve* C::ChannelToneCurve(size_t channel) {
    const sImageFlowChDescr* d = m_flow ? m_flow->Channel(channel) : nullptr;
    return d && channel < m_channelCount ? d->hGammaCurve : nullptr;
}

int C::BufferOutputConfigure(size_t channel, eBackEndOutput output, const sOutputConfig& config) {
    if (channel >= m_channelCount || output > kOutputCapture)
        return -1;
    sDSCChannelInfo& info = m_info[channel];
    info.output[output] = config;
    // The host's buffers of the output take the planes of its format.
    static constexpr eCIspPoolKind kPools[] = {eCIspPoolKind::Preview, eCIspPoolKind::PreviewScl1,
                                               eCIspPoolKind::CaptureOutput};
    const size_t alignments[3] = {kMetaDataAlignment, kMetaDataAlignment, kMetaDataAlignment};
    if (CBufferPoolDynamic* pool = info.pools[static_cast<size_t>(kPools[output])]) {
        const sOutputPlanes planes = OutputPlanesOf(config, output != kOutputScl1);
        pool->Configure(planes.count, planes.sizes, alignments, planes.strides);
    }
    if (output == kOutputCapture) {
        // The rendered raw pictures of a still are as wide as the capture output, at 16 bits.
        const size_t stride = (config.width * 2 + 63) / 64 * 64;
        const size_t size = stride * config.height;
        for (const eCIspPoolKind kind : {eCIspPoolKind::RenderedRaw, eCIspPoolKind::CapturePDCRaw})
            if (CBufferPoolDynamic* pool = info.pools[static_cast<size_t>(kind)])
                pool->Configure(1, &size, alignments, &stride);
    }
    return 0;
}

bool C::ScalerInputSize(size_t channel, eBackEndOutput output, uint32_t* width, uint32_t* height) {
    if (channel >= m_channelCount || output > kOutputScl1)
        return false;
    const sDSCChannelInfo& info = m_info[channel];
    // Until the output is cropped its scaler reads the whole front-end picture: the front-end
    // scaler's output once the host sized it, else the raw picture.
    const sCIspRect& crop = info.outputCrop[output];
    if (crop.width && crop.height) {
        *width = crop.width;
        *height = crop.height;
    } else if (info.fesOutputSizeSet && info.fesOutputWidth && info.fesOutputHeight) {
        *width = info.fesOutputWidth;
        *height = info.fesOutputHeight;
    } else if (info.configSelected && info.rawWidth && info.rawHeight) {
        *width = info.rawWidth;
        *height = info.rawHeight;
    } else {
        return false;
    }
    return true;
}

int C::OutputBackEndConfig(size_t channel, eBackEndOutput output, const sOutputConfig& config) {
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    if (!algo || channel >= m_channelCount || output > kOutputCapture)
        return -1;
    const sBackEndFormat f = BackEndFormatOf(config.format);
    int status = algo->OutputFormatSet(channel, f.format, f.packType, output, config.compression);
    status |= algo->OutputSizeSet(
        channel, static_cast<uint16_t>(config.width), static_cast<uint16_t>(config.height),
        static_cast<uint16_t>(config.paddingRows), static_cast<uint16_t>(config.bufferWidth),
        static_cast<uint16_t>(config.bufferHeight), output);
    status |= OutputColorRangeConfig(channel, config.range, output);
    // The capture's processing window of the output (windows 1 to 3 are outputs 0 to 2) takes
    // its size, which the frames then carry.
    if (CICBase* capture = m_info[channel].capture) {
        const sRectSize size{config.width, config.height};
        status |= capture->ProcWindowSizeSet(
            channel, static_cast<eProcWindow>(uint32_t{kProcWindowOutput0} + output), nullptr,
            &size);
    }
    return status == 0 ? 0 : -1;
}

int C::OutputConfigSet(size_t channel) {
    if (channel >= m_channelCount)
        return -1;
    sDSCChannelInfo& info = m_info[channel];
    // Every output the host configured is given to the back end and the capture again, in output
    // order. An output the host never configured is left out: the main and second scaler outputs
    // share one colour conversion, and the second's unset colour range would otherwise replace
    // the one the host chose for the main output.
    int status = 0;
    for (const eBackEndOutput output : {kOutputMain, kOutputScl1, kOutputCapture})
        if (info.output[output].configured)
            status = OutputBackEndConfig(channel, output, info.output[output]);
    info.outputConfigPending = 0;
    return status;
}

int C::OutputConfigSet(size_t channel, eBackEndOutput output, const sOutputConfig& config) {
    const int status = OutputBackEndConfig(channel, output, config);
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    if (!algo || channel >= m_channelCount || output > kOutputCapture)
        return -1;
    sDSCChannelInfo& info = m_info[channel];
    // The configured output then joins the channel's processing windows, zoom and stream. The
    // answer is the configuration's: an output that they do not take up is configured all the
    // same, and the failure is only logged.
    int joined = 0;
    // The scaler outputs' sizes are the processing windows' size slots 2 and 3.
    if (output != kOutputCapture && CProcWindowService::instance) {
        const size_t slot = output == kOutputMain ? 2 : 3;
        sProcWindowSize sizes{};
        sizes.size[slot] = {config.width, config.height};
        sProcWindowSetArgs args;
        args.bypass = info.sbsEnable != 0;
        args.binning = info.fhsShift != 0;
        args.cropMask = 0;
        args.sizeMask = 1u << slot;
        joined |=
            CProcWindowService::instance->ProcWindowSet(channel, 0, sProcWindowRect{}, sizes, args);
    }
    joined |= ZoomReapply(channel);
    // A scaler output that starts within a stream starts with the zoom of the frames it joins;
    // the still output takes its frames whole.
    const uint32_t from = output != kOutputCapture && info.started ? info.zoomSequence : 0;
    joined |= algo->OutputStreamEnable(channel, output, true, from);
    info.outputConfigPending = 0;
    if (joined != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%x output %u: windows, zoom or stream not taken up (%d)\n",
                       Name(), static_cast<unsigned>(channel), static_cast<unsigned>(output),
                       joined);
    return status == 0 ? 0 : -1;
}

// The RGB-to-YCbCr conversion of an output's colour range: nine coefficients in 1/4096, then the
// offsets; full-range BT.601, video-range BT.601 and video-range BT.709.
namespace {
constexpr int16_t kColorRangeTables[3][16] = {
    {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333, 0, 0, 0, -32768, 0, -32768, 0},
    {1052, 2065, 401, -607, -1192, 1799, 1799, -1506, -293, 0, 4096, 0, -32768, 0, -32768, 0},
    {748, 2516, 254, -412, -1387, 1799, 1799, -1634, -165, 0, 4096, 0, -32768, 0, -32768, 0},
};
// The offsets follow as a pair for each component, before and after the matrix; an offset is a
// 16-bit word (0x8000 centres the chroma).
constexpr size_t kColorRangeOffsets = 9;
}  // namespace

int C::OutputColorRangeConfig(size_t channel, uint32_t mode, eBackEndOutput output) {
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    if (!algo || mode >= std::size(kColorRangeTables))
        return -1;
    const int16_t(&table)[16] = kColorRangeTables[mode];
    algocontrol::sCLRProcCSCSettings settings{};
    for (size_t k = 0; k < 3; k++) {
        settings.inOffset[k] = static_cast<uint16_t>(table[kColorRangeOffsets + 2 * k]);
        settings.outOffset[k] = static_cast<uint16_t>(table[kColorRangeOffsets + 2 * k + 1]);
        settings.clipMax[k] = 0xFFFF;
    }
    // The still output has a conversion of its own.
    const uint32_t flow = output == kOutputCapture ? 1 : 0;
    return algo->CSCCoefficientsSet(channel, table, flow, true) |
           algo->CSCConfigSet(channel, &settings, flow, true);
}

int C::OutputCropSet(size_t channel, eBackEndOutput output, const sOutputRect& crop) {
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    if (!algo || channel >= m_channelCount || output > kOutputCapture)
        return -1;
    const sBTRect rect{static_cast<int32_t>(crop.x), static_cast<int32_t>(crop.y), crop.width,
                       crop.height};
    // The still output's crop is the channel's to set again with the other crops.
    int status = algo->ScalerCropSet(channel, rect, output);
    if (output == kOutputCapture) {
        m_info[channel].captureCrop = {crop.x, crop.y, crop.width, crop.height};
        status |= StillWindowSet(channel);
    }
    return status == 0 ? 0 : -1;
}

CAEBase* C::ChannelExposure(size_t channel) {
    return m_flow && channel < m_channelCount ? m_flow->AEGet(channel) : nullptr;
}

CAWBBase* C::ChannelWhiteBalance(size_t channel) {
    return m_flow && channel < m_channelCount ? m_flow->AWBGet(channel) : nullptr;
}

namespace {

// Starts or stops a filter on the channel, once: a filter already in that state is left as it is.
int FilterEnable(CMultiFilter* filter, size_t channel, bool on) {
    if (!filter || filter->IsChannelStarted(channel) == on)
        return 0;
    return on ? filter->ChannelStart(channel) : filter->ChannelStop(channel, kfx::os::kWaitForever);
}

}  // namespace

int C::AEEnable(size_t channel, bool on) {
    if (channel >= m_channelCount)
        return -1;
    m_info[channel].aeEnabled = on ? 1 : 0;
    return FilterEnable(ChannelExposure(channel), channel, on);
}

int C::AWBEnable(size_t channel, bool on) {
    if (channel >= m_channelCount)
        return -1;
    m_info[channel].awbEnabled = on ? 1 : 0;
    return FilterEnable(ChannelWhiteBalance(channel), channel, on);
}

uint32_t C::FlowStreamingMode(size_t channel) {
    return m_flow ? m_flow->StreamingModeGet(channel) : 0;
}

void C::DMAInfo() {
    const InfoOutputter out = InfoOut();
    out("Sys DMA info:\n");
    out("- SIF & STAT\n");
    for (size_t ch = 0; ch < m_channelCount; ch++) {
        out(" Ch: %zu\n", ch);
        if (m_info[ch].capture)
            m_info[ch].capture->DMAInfo(ch);
        out("\n");
    }
    out("- RAW/RGB/YCC/BES\n");
    out("- FD\n");
    out("=============\n");
}

void C::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    out("  Channels = %d\n", static_cast<int>(m_channelCount));
    out("  hPoolMan = %p, [%s]\n", static_cast<const void*>(m_poolManager),
        m_poolManager ? m_poolManager->Name() : "");
    out("  sharedCached = %s\n", m_cachedPools ? "YES" : "NO");
    if (CAlgoControl* algo = m_flow ? m_flow->AlgoControlGet() : nullptr)
        algo->Info();
    // The reports are long: the pauses let the terminal drain.
    constexpr int kChannelPause = 10, kBackEndPause = 5;
    kfx::os::TaskDelay(kChannelPause);
    for (size_t ch = 0; ch < m_channelCount; ch++) {
        const sDSCChannelInfo& info = m_info[ch];
        if (info.started && info.capture) {
            info.capture->Info();
            kfx::os::TaskDelay(kChannelPause);
        }
        out("   configNum=%d,rawFormat=%d,rawPackType=%d\n", static_cast<int>(info.configNum),
            info.rawFormat, static_cast<int>(info.rawPackType));
    }
    if (!m_backEndReady || !m_flow)
        return;
    CFlowBase* flows[] = {m_flow->VideoFlowGet(), m_flow->StillFlowGet()};
    for (size_t i = 0; i < std::size(flows); i++) {
        if (i != 0)
            kfx::os::TaskDelay(kBackEndPause);
        if (flows[i])
            flows[i]->Info();
    }
}

uint16_t C::ChannelMaxFrameRate(size_t channel) {
    return channel < m_channelCount ? m_info[channel].maxFrameRate : 0;
}

void C::BufferInputConfigure(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    using K = eCIspPoolKind;
    CBufferPoolDynamic* sensorRaw = info.pools[static_cast<size_t>(K::SensorRaw)];
    // Until the host describes its raw buffers there is no line to size the pools by.
    if (!sensorRaw || sensorRaw->PlaneCount() == 0 || sensorRaw->PlaneStride(0) == 0)
        return;
    const sRawInputPools p = RawInputPoolsOf(sensorRaw->PlaneStride(0), info.rawHeight,
                                             info.sensorWidth, info.sensorHeight, ChipIDGet());
    constexpr size_t kRawAlignment = 64;
    const size_t alignments[1] = {kRawAlignment};
    const size_t sizes[1] = {p.sensorRawSize}, strides[1] = {p.sensorRawStride};
    sensorRaw->Configure(1, sizes, alignments, strides);
    const K rawProc[2] = {K::RawProc, K::RawProcSecond};
    for (size_t i = 0; i < 2; i++) {
        if (CBufferPoolDynamic* pool = info.pools[static_cast<size_t>(rawProc[i])]) {
            const size_t size[1] = {p.rawProcSize[i]}, stride[1] = {p.rawProcStride[i]};
            pool->Configure(1, size, alignments, stride);
        }
    }
}

void C::SensorInterfacesConfig(size_t channel) {
    const sConnectivity* link = CSystemConfigurator::ConnectivitiesGet(channel);
    CSystemConfigurator* board = CSystemConfigurator::instance;
    constexpr int32_t kLastSif = 4;
    if (!link || !board || !CConfigDrv::instance || link->SIF < 0 || link->SIF > kLastSif)
        return;
    // The sensor interface tolerates the latency that the channel's real-time traffic allows.
    uint32_t read = 0, write = 0;
    const uint32_t bandwidth = board->ChannelRTBWRGet(channel, read, write);
    CConfigDrv::instance->SIFLatencyToleranceFactorSet(static_cast<size_t>(link->SIF), bandwidth);
    // Without the resource manager's option a session divides the queues by data rate. With it,
    // the cameras of the multi-camera use and this one share them by their links, unless one
    // streams already: its queues are not taken from under it.
    CIspRTResourceManager* resources = CIspRTResourceManager::instance;
    CIspRTResourceManagerFennel* fennel = resources ? resources->Fennel() : nullptr;
    if (!fennel || !fennel->SifQueueOption())
        return;
    size_t counted[kCameraChannelCount];
    size_t n = 0;
    for (size_t c = 0; c < m_channelCount && n < std::size(counted); c++) {
        if (m_info[c].multiCamMember || c == channel)
            counted[n++] = c;
        if (m_info[c].started)
            return;
    }
    constexpr size_t kInterfaces = 5;
    for (size_t sif = 0; sif < kInterfaces; sif++)
        CConfigDrv::instance->SensorInterfaceQChainSet(sif, 0);
    sif_queues::sChain chains[4];
    const size_t made = sif_queues::Chains(std::span(counted, n), channel, chains);
    for (size_t i = 0; i < made; i++)
        if (chains[i].sif >= 0 && chains[i].sif < static_cast<int32_t>(kInterfaces))
            CConfigDrv::instance->SensorInterfaceQChainSet(static_cast<size_t>(chains[i].sif),
                                                           chains[i].chain);
}

int C::InitProcWindowService(size_t channel) {
    CProcWindowService* windows = CProcWindowService::instance;
    if (!windows)
        return 0;
    windows->FsclEnableSet(channel, false, false);
    constexpr uint32_t kOneX = 1024;
    const int status = ProcWindowsFile(channel, kOneX, true);
    const int faces = FDProcWindowFile(channel);
    return status != 0 ? status : faces;
}

void C::SetPreviewFrameRate(uint16_t rate) {
    m_previewFrameRate = rate;
    if (CPipelineDecimationService* decimation = CPipelineDecimationService::instance)
        PreviewFrameRateDecimation(*decimation, rate);
}

int C::UpdateDecimationConfig(size_t channel) {
    CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
    if (!decimation)
        return 0;
    sDecimationInputs in;
    in.channel = channel;
    in.platformId = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    in.activeMask = m_activeChMask;
    for (size_t ch = 0; ch < m_channelCount; ch++) {
        in.maxFrameRate[ch] = m_info[ch].maxFrameRate;
        in.sessionMask |= uint32_t{m_info[ch].multiCamMember != 0} << ch;
        in.streamingMask |= uint32_t{m_info[ch].started != 0} << ch;
    }
    return ::UpdateDecimationConfig(*decimation, in, m_previewFrameRate);
}

int C::MultiCamSessionStatusGet(uCIspCmd* frame) {
    return m_flow ? m_flow->MultiCamSesionStatusGet(
                        reinterpret_cast<sCIspCmdMultiCamSessionStatus*>(frame))
                  : -1;
}

// The clock that the started channels need together, asked of the power manager through the
// configurator as a level, or as a frequency where dithering serves.
int C::PipelineFrequencyRequest(size_t channel, const uint32_t (&skipRatios)[kCameraChannelCount]) {
    if (&skipRatios != &m_skipRatios)
        std::copy(std::begin(skipRatios), std::end(skipRatios), std::begin(m_skipRatios));
    constexpr size_t kBootArgNoClockRequest = 5;
    uint32_t noRequest = 0;
    if (CEnvironment::instance &&
        CEnvironment::instance->BootArg(kBootArgNoClockRequest, &noRequest) == 0 && noRequest != 0)
        return 0;
    if (m_controllerOption != 0 || !m_hostBackChannel)
        return 0;
    CSystemConfigurator* config = CSystemConfigurator::instance;
    if (!config)
        return 0;
    sClockChannel channels[kCameraChannelCount];
    for (size_t ch = 0; ch < m_channelCount && ch < kCameraChannelCount; ch++) {
        const sDSCChannelInfo& info = m_info[ch];
        sClockChannel& k = channels[ch];
        k.started = info.started != 0;
        k.ownMaster = CSystemConfigurator::MasterChannelGet(ch) == ch;
        k.skipRatio = skipRatios[ch];
        k.maxFrameRate = info.maxFrameRate;
        k.rawWidth = info.rawWidth;
        k.rawHeight = info.rawHeight;
        // The capture size is the configuration's active output; the back end takes what the
        // front-end scaler gives it: the host's size, else the output through the binning shift.
        k.captureWidth = info.sensorWidth;
        k.captureHeight = info.sensorHeight;
        k.scalerWidth = info.fesOutputSizeSet ? info.fesOutputWidth : info.binnedWidth;
        k.scalerHeight = info.fesOutputSizeSet ? info.fesOutputHeight : info.sensorHeight;
        k.fhsShift = info.fhsShift;
        k.sbsEnable = info.sbsEnable != 0 ? 1 : 0;
        k.dualRescale = info.dualRescale != 0;
        k.streamingMode = static_cast<uint8_t>(info.streamingMode);
        k.vhdr = info.vhdrEnable != 0;
        if (const CImageSensor* sensor = info.capture ? info.capture->ImageSensorGet() : nullptr)
            k.lineTimeUs = sensor->LineTimeGet();
        // The sensor interface's rate halves for each binning shift of the configuration.
        // A configuration that reads a second exposure halves the raw rate.
        k.sifrShift = info.sifr != 0 ? 1 : 0;
        // A binned second exposure adds its own rate, at the size of its buffers.
        k.sifrRate = info.sifrBinning != 0;
        k.sifrWidth = info.sifrWidth;
        k.sifrHeight = info.sifrHeight;
        const CSensorTuningParam* tuning = ConfigTuning(info);
        if (const sIspConfigurationParam* isp =
                tuning ? tuning->IspConfigurationParamGet(static_cast<uint16_t>(info.configNum))
                       : nullptr)
            k.halvingWords = static_cast<uint8_t>((isp->horizontalBinShift != 0 ? 1 : 0) +
                                                  (isp->verticalBinShift != 0 ? 1 : 0));
    }
    const sPipelineClock clock =
        PipelineClock(std::span(channels, std::min(m_channelCount, kCameraChannelCount)), channel);
    if (!clock.request)
        return 0;
    constexpr uint16_t kDitherStep = 8000;
    config->FreqDitherModeSet(clock.dithering ? kDitherStep : 0);
    config->DefaultISPClkControlSet(static_cast<eISPClock>(clock.level), clock.megahertz);
    CLogger::Print("[%s] CH = 0x%x   Pipeline clock level %d, %u Hz%s\n", Name(),
                   static_cast<unsigned>(channel), clock.level, clock.frequency,
                   clock.dithering ? ", dithered" : "");
    return 0;
}

size_t C::ChannelCommandCount() {
    return kChannelCommandCount;
}

void C::ChannelCommandAt(size_t row, uint16_t* id, uint16_t* leastLength) {
    const sChannelCommand& r = kChannelCommands[row < kChannelCommandCount ? row : 0];
    *id = r.id;
    *leastLength = r.leastLength;
}

uint32_t C::ChannelCommandLeastLength(uint16_t id) const {
    for (size_t i = 0; i < kChannelCommandCount; i++)
        if (kChannelCommands[i].id == id)
            return kChannelCommands[i].leastLength;
    return 0;
}

bool C::ServesChannelCommand(uint16_t id) const {
    for (size_t i = 0; i < kChannelCommandCount; i++)
        if (kChannelCommands[i].id == id)
            return true;
    return false;
}

int C::ChannelCommand(uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    *replyLength = 0;
    m_channelSpare = 0;
    const size_t channel = frame->hdrCh.channel;
    const uint16_t id = frame->hdr.id;
    for (size_t i = 0; i < kChannelCommandCount; i++) {
        const sChannelCommand& row = kChannelCommands[i];
        if (row.id != id || channel >= m_channelCount)
            continue;
        if (length < row.leastLength)
            return -1;
        return row.handler(*this, channel, frame, length, replyLength);
    }
    // An id that no family of this generation serves.
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%x CMD = %#04x refused\n", Name(),
                   static_cast<unsigned>(channel), static_cast<unsigned>(id));
    return -1;
}

int C::CmdCameraConfigSelect(C& c, size_t channel, uCIspCmd* frame, uint32_t length, uint32_t*) {
    if (length < sizeof(sCIspCmdChWord))
        return -1;
    uint32_t config = 0;
    std::memcpy(&config, reinterpret_cast<const uint8_t*>(frame) + offsetof(sCIspCmdChWord, value),
                sizeof config);
    CLogger::Print("Camera set to config -> %u\n", config);
    // The capture takes a configuration only between streams. Refused there, the channel reset
    // would still set the running channel's geometry, streaming mode, statistics and outputs up
    // again for a configuration it does not capture, and its statistics could stop for good.
    if (c.m_info[channel].started) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%zx configuration %u refused while streaming\n", c.Name(),
                       channel, config);
        return -1;
    }
    return c.ChannelResetTo(channel, config) == 0 ? 0 : -1;
}

int C::CmdBufferReturn(C& c, size_t channel, uCIspCmd*, uint32_t, uint32_t*) {
    c.BufferReturn(channel);
    return 0;
}

int C::CmdBufferPoolConfigGet(C& c, size_t channel, uCIspCmd* frame, uint32_t length,
                              uint32_t* replyLength) {
    sPoolReportInputs in;
    in.channel = channel;
    if (CICBase* capture = c.m_info[channel].capture) {
        const int meta = capture->MetaDataSizeGet(channel);
        in.metadataSize = meta > 0 ? static_cast<uint32_t>(meta) : 0;
    }
    in.depthMetadataSize = static_cast<uint32_t>(CImageFlow::GetDepthMetaDataBufferSize(channel));
    in.splitPdSize = c.m_info[channel].hardware.splitPDSize;
    in.splitPdLineAlign = c.m_info[channel].hardware.splitPDLineAlign;
    // The raw pools hold the selected configuration's raw frame, the raw-processing ones its
    // picture; the fixed-pattern data is configuration 0's phase pixels.
    const sDSCChannelInfo& info = c.m_info[channel];
    if (info.configSelected) {
        in.rawWidth = info.rawWidth;
        in.rawHeight = info.rawHeight;
        in.rawProcessWidth = info.sensorWidth;
        in.rawProcessHeight = info.sensorHeight;
    }
    if (CICBase* capture = info.capture) {
        sCICConfigurationGet first{};
        if (capture->ConfigurationGet(channel, 0, &first, eContextSwitchConfiguration{}) == 0)
            in.fixedPatternSize =
                static_cast<uint32_t>(std::min<uint64_t>(first.phasePixelBytes, UINT32_MAX));
    }
    const uint32_t records =
        PoolReport(in, std::span<uint8_t>(reinterpret_cast<uint8_t*>(frame), length));
    *replyLength =
        static_cast<uint32_t>(kPoolReportRecordsOffset + records * kPoolReportRecordSize);
    return 0;
}

// The pool is drained with recycling off: a pool that kept its released buffers would take back
// every buffer it hands out. A pool whose channel never started recycling stays so.
int C::PoolReturn(size_t channel, size_t kind) {
    if (channel >= m_channelCount || kind >= kPoolKindCount || !m_info[channel].pools[kind])
        return -1;
    CBufferPoolDynamic* pool = m_info[channel].pools[kind];
    const size_t id = PoolIdOf(channel, static_cast<eCIspPoolKind>(kind));
    // What is released during the return goes to the host; a channel that recycles then keeps
    // the pool's buffers again as it did.
    if (m_poolManager)
        m_poolManager->Recycle(id, kRecycleNone);
    while (CBuffer* buffer = pool->Get(kfx::os::kNoWait))
        buffer->Release(false, false);
    const auto recycling = static_cast<eRecycleMode>(m_info[channel].recycleMode);
    if (m_poolManager && recycling != kRecycleNone)
        m_poolManager->Recycle(id, recycling);
    LensRecoverOnReturn(channel);
    return 0;
}

// A lens left in safe mode by a thermal shutdown starts its devices again once its channel has
// stopped with its sensor off (neither streaming, nor in standby, nor last stopped to standby)
// and the module reports a focus actuator. Out of safe mode the lens controller does nothing.
void C::LensRecoverOnReturn(size_t channel) {
    CLensController* lens = ChannelLensController(channel);
    const sDSCChannelInfo& info = m_info[channel];
    if (!lens || !info.capture)
        return;
    const uint8_t up = static_cast<uint8_t>(info.started + info.inStandby + info.stopToStandby);
    sCICHwInfo hw{};
    if (up != 0 || info.capture->HwInfoGet(channel, &hw, false) != 0 || (hw.focusFlags & 1u) == 0)
        return;
    lens->Recover(channel);
}

int C::BufferRecycle(size_t channel, int mode) {
    if (channel >= m_channelCount || !m_info[channel].flowReady || !m_poolManager ||
        mode < kRecycleNone || mode > kRecycleAll)
        return -1;
    // The sink hands the channel's frames to the host; while the pools keep every buffer, it
    // has nothing to hand. With "empty only" the frames still go to the host.
    const bool all = mode == kRecycleAll;
    if (all && m_info[channel].recycleMode != kRecycleAll)
        m_flow->UnbindSink(channel);
    else if (!all && m_info[channel].recycleMode == kRecycleAll)
        m_flow->BindSink(channel);
    int status = 0;
    for (size_t kind = 0; kind < kPoolKindCount; kind++)
        if (m_info[channel].pools[kind] &&
            m_poolManager->Recycle(PoolIdOf(channel, static_cast<eCIspPoolKind>(kind)),
                                   static_cast<eRecycleMode>(mode)) != 0)
            status = -1;
    m_info[channel].recycleMode = static_cast<uint8_t>(mode);
    return status;
}

void C::BufferReturn(size_t channel) {
    if (channel >= m_channelCount)
        return;
    // Recycling pauses for the return, so that what is released goes to the host, and comes back
    // in the mode the host chose.
    const uint8_t recycling = m_info[channel].recycleMode;
    if (recycling != kRecycleNone)
        BufferRecycle(channel, kRecycleNone);
    constexpr int kWaits = 6, kWaitTicks = 3;
    for (size_t kind = 0; kind < kPoolKindCount; kind++) {
        CBufferPoolDynamic* pool = m_info[channel].pools[kind];
        if (!pool)
            continue;
        while (CBuffer* buffer = pool->Get(kfx::os::kNoWait))
            buffer->Release(false, false);
        if (!m_poolManager)
            continue;
        const size_t id = PoolIdOf(channel, static_cast<eCIspPoolKind>(kind));
        long inFlight = m_poolManager->InFlight(id);
        for (int wait = 0; inFlight > 0 && wait < kWaits; wait++) {
            kfx::os::TaskDelay(kWaitTicks);
            inFlight = m_poolManager->InFlight(id);
        }
        if (inFlight > 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "ch=%ld, %s Buffer pool %zu not empty (%zu,%ld)\n",
                           static_cast<long>(channel), Name(), kind, pool->BufferInPoolGet(),
                           inFlight);
    }
    if (recycling != kRecycleNone)
        BufferRecycle(channel, recycling);
}

// The capture filter's output 3 carries the controller's notifications of the channel.
int CDSControllerFennel::NotificationPipeInstall(size_t channel, CPipe* pipe) {
    return m_flow ? m_flow->BindNotificationChannel(channel, pipe) : -1;
}

int CDSControllerFennel::ContextSwitchNotification(size_t channel, const void* params) {
    return ContextSwitchNotificaiton(channel, static_cast<const sContextSwitchParams*>(params));
}
