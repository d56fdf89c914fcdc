#include "camera/capture/CImageCaptureCore.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_faces.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/capture/capture_trace.h"
#include "camera/capture/exposure_limits.h"
#include "camera/capture/exposure_plan.h"
#include "camera/capture/projector_control.h"
#include "camera/capture/raw_layout.h"
#include "camera/capture/sideband_plan.h"
#include "camera/common/util/CHostNotifications.h"
#include "camera/common/util/chip_id.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/lens_modules.h"
#include "camera/common/util/motion_sample.h"
#include "camera/common/util/pixel_format.h"
#include "camera/drivers/FE/CDMADrv.h"
#include "camera/drivers/FE/CSensorInterface.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/records/sMotionDataMeta.h"
#include "camera/records/sOisCalData.h"
#include "camera/records/shading_records.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/arithmetic.h"
#include "platform/core.h"
#include "platform/registers.h"
#include "platform/system_registers.h"

using namespace kfx::os;

// The row of the noise-model table for a configuration (camera/common/util/sensor_model.h, whose
// header also defines a noise-model record of its own, which this filter's differs from).
uint32_t GetSensorConfigMode(uint16_t binningH, uint16_t binningV, uint8_t binningType, bool hdr,
                             bool nonQuadra, bool = false);

const CICCmdQueue<CImageCaptureCore>::sHandlerRow CImageCaptureCore::kHandlers[] = {
    {kICCmdReset, &CImageCaptureCore::CmdReset},
    {kICCmdConfigurationSet, &CImageCaptureCore::CmdConfigurationSet},
    {kICCmdCaptureStart, &CImageCaptureCore::CmdCaptureStart},
    {kICCmdStreamingStart, &CImageCaptureCore::CmdStreamingStart},
    {kICCmdCaptureStop, &CImageCaptureCore::CmdCaptureStop},
    {kICCmdStreamingModeSet, &CImageCaptureCore::CmdStreamingModeSet},
    {kICCmdCameraCalibrationDataSet, &CImageCaptureCore::CmdCameraCalibrationDataSet},
    {kICCmdManualExposureTimeSet, &CImageCaptureCore::CmdExposureTimeSet},
    {kICCmdManualAnalogGainSet, &CImageCaptureCore::CmdAGCSet},
    {kICCmdZoom1xFESCropSet, &CImageCaptureCore::CmdZoom1xFESCropSet},
    {kICCmdZoomUpdate, &CImageCaptureCore::CmdZoomUpdate},
    {5, &CImageCaptureCore::CmdCaptureSet},
    {6, &CImageCaptureCore::HeldRecord<6, &CImageCaptureCore::CmdCaptureConfig>},
    {10, &CImageCaptureCore::CmdFocusPositionSet},
    {20, &CImageCaptureCore::HeldRecord<20, &CImageCaptureCore::CmdInitExposureTimeSet>},
    {22, &CImageCaptureCore::HeldRecord<22, &CImageCaptureCore::CmdSDGCSet>},
    {23, &CImageCaptureCore::HeldRecord<23, &CImageCaptureCore::CmdDGCSet>},
    {24, &CImageCaptureCore::HeldRecord<24, &CImageCaptureCore::CmdFrameRateSet>},
    {25, &CImageCaptureCore::HeldRecord<25, &CImageCaptureCore::CmdTestPatternConfig>},
    {30, &CImageCaptureCore::HeldRecord<30, &CImageCaptureCore::CmdWarmStartupSet>},
    {43, &CImageCaptureCore::HeldRecord<43, &CImageCaptureCore::CmdSifConfig>},
    {46, &CImageCaptureCore::HeldRecord<46, &CImageCaptureCore::CmdSetfileInfoSet>},
    {63, &CImageCaptureCore::HeldRecord<63, &CImageCaptureCore::CmdLSCTableSourceSet>},
    {89, &CImageCaptureCore::HeldRecord<89, &CImageCaptureCore::CmdInitFrameRateSet>},
    {kICCmdManualExposureGainSet,
     &CImageCaptureCore::HeldRecord<kICCmdManualExposureGainSet,
                                    &CImageCaptureCore::CmdExposureGainSet>},
    {kICCmdManualExposureGainProjectorSet,
     &CImageCaptureCore::HeldRecord<kICCmdManualExposureGainProjectorSet,
                                    &CImageCaptureCore::CmdExposureGainProjectorSet>},
    {134, &CImageCaptureCore::HeldRecord<134, &CImageCaptureCore::CmdSetImageOrientation>},
    {153, &CImageCaptureCore::HeldRecord<153, &CImageCaptureCore::CmdPreviewStreamSet>},
    {154, &CImageCaptureCore::HeldRecord<154, &CImageCaptureCore::CmdQudraFullResCaptureEnable>},
    {164, &CImageCaptureCore::HeldRecord<164, &CImageCaptureCore::CmdStatsUseSlinForBLC>},
    {165, &CImageCaptureCore::CmdQuadraFullResCaptureConfig},
    {167, &CImageCaptureCore::CmdCapturePrepare, true},
    {168, &CImageCaptureCore::CmdAFStatConfig},
    {197, &CImageCaptureCore::HeldRecord<197, &CImageCaptureCore::CmdMultiCamFOVDeltaSet>},
    // The stabiliser's drive and parameters and the aperture's drive: the command table refuses
    // them in this generation; a family that takes them serves them.
    {102, &CImageCaptureCore::CmdFamilyQueued},
    {103, &CImageCaptureCore::CmdFamilyQueued},
    {120, &CImageCaptureCore::CmdFamilyQueued},
};

namespace {

// The statistics routing code of each preview stream that the host can choose (0 to 3): 4 has
// the back end decimate the second preview stream, 3 the colour block's output; any other
// selection gives 0.
uint32_t StatsRoutingCode(uint32_t previewStream) {
    constexpr uint32_t kCodes[] = {2, 0, 3, 4};
    return previewStream < std::size(kCodes) ? kCodes[previewStream] : 0;
}

// An exposure result up to its illumination lists: what a colour camera's pool holds.
constexpr size_t kAEResultWithoutIllumination =
    sizeof(sAEMetaData) + offsetof(sAEResultLists, illumination);

sCIspRect16 Rect16(const sBTRect& r) {
    return {static_cast<uint16_t>(r.x), static_cast<uint16_t>(r.y), static_cast<uint16_t>(r.width),
            static_cast<uint16_t>(r.height)};
}

constexpr size_t kReplayBootArg = 16;
constexpr size_t kStatisticsBootArg = 1;
// A replayed frame's wait for a host block: a frame at 30 a second, so that a frame prepared
// ahead, for which the host has no block yet, holds the frames before it back by no more.
constexpr int kReplayHostBlockWaitMs = 33;
constexpr float kNoPowerReading = -1000.0f;
constexpr size_t kPowerTemperatureReadings = 4;
constexpr uint16_t kPowerSectionVersion = 0x1000;
constexpr uint16_t kPdeSectionVersion = 0x1007;
constexpr uint16_t kBlcConstant = 2112;  // 0x840
constexpr uint16_t kUnityQ12 = 4096;
constexpr uint16_t kUnityQ8 = 256;
constexpr uint32_t kReplayBufferCopy = 1u << 2;

}  // namespace

CImageCaptureCore::CImageCaptureCore(const char* name, CObject* parent, int priority,
                                     uint64_t channel, bool autoRun)
    : CICBase(name, parent, priority, channel, 1, kLastPoolIndex),
      m_channel(channel),
      m_sifIndex(static_cast<uint32_t>(channel)),
      m_commands(*this, kHandlers) {
    KFX_ASSERT(channel < kCameras);
    m_selfManaged = autoRun;
    CommonInitialization();
    if (autoRun)
        Run();
    CaptureTraceMark(FWMARK_EVENT_IC_CREATED);
}

void CImageCaptureCore::TearDownOnce() {
    if (m_selfManaged && Task() && !m_tornDown)
        TearDown();
    m_tornDown = true;
}

CImageCaptureCore::~CImageCaptureCore() {
    TearDownOnce();
    if (m_initialised)
        DeInitialization();
    TofRelease();
    FrameDoneTimerStop();
    if (m_frameDoneTimer && CTimerPool::instance)
        CTimerPool::instance->Return(m_frameDoneTimer);
    // Once the task ran, its end gave the semaphores and their signals back.
    if (!Task() && !m_signalsHandedOver)
        for (size_t i = 0; i < kICSignalCount; i++)
            if (m_signals[i]) {
                if (CSemaphorePool::instance)
                    CSemaphorePool::instance->Return(m_signals[i]);
                if (m_signalReserved[i] && CSignalPool::instance)
                    CSignalPool::instance->Return();
            }
    if (m_metaReady && CSemaphorePool::instance)
        CSemaphorePool::instance->Return(m_metaReady);
    if (m_metaReadyReserved && CSignalPool::instance)
        CSignalPool::instance->Return();
    for (auto*& queue : m_updates) {
        delete queue;
        queue = nullptr;
    }
    delete m_recordPool;
    m_recordPool = nullptr;
    FlashDelete();
    ReplayDelete();
    ReplayInputRelease();
    TablesRelease();
    delete m_irRequest;
    m_irRequest = nullptr;
    if (m_replay)
        replay::Release(*m_replay, replay::SharedMemory());
    delete m_replay;
    m_replay = nullptr;
    // The attached or discovered sensor is the filter's; the placeholder is deleted once, here.
    OwnedSensorDelete();
    m_sensor = nullptr;
    FocusDeviceDelete();
    delete m_dummySensor;
    m_dummySensor = nullptr;
    TuningReplace(nullptr);
    StorageRelease();
    // The discovered strobe is the filter's too.
    ProjectorDelete();
    if (m_strobe && CPowerSupply::instance)
        CPowerSupply::instance->RegisterDevice(nullptr, m_channel, POWER_RAIL_STROBE);
    delete m_strobe;
    m_strobe = nullptr;
}

bool CImageCaptureCore::SignalEmpty(size_t entry) {
    for (const size_t empty : kEmptySignals)
        if (entry == empty)
            return true;
    return false;
}

void CImageCaptureCore::SignalsAcquire(std::span<const size_t> entries) {
    KFX_ASSERT(!Task());
    for (const size_t i : entries) {
        if (i >= kICSignalCount || m_signals[i] || !CSemaphorePool::instance)
            continue;
        m_signals[i] = CSemaphorePool::instance->ObjectAcquire();
        m_signalReserved[i] =
            m_signals[i] && CSignalPool::instance && CSignalPool::instance->Acquire();
    }
}

void CImageCaptureCore::CommonInitialization() {
    for (size_t i = 0; i < kICSignalCount; i++) {
        if (SignalEmpty(i) || !CSemaphorePool::instance)
            continue;
        m_signals[i] = CSemaphorePool::instance->ObjectAcquire();
        m_signalReserved[i] =
            m_signals[i] && CSignalPool::instance && CSignalPool::instance->Acquire();
    }
    if (CSemaphorePool::instance) {
        m_metaReady = CSemaphorePool::instance->ObjectAcquire();
        m_metaReadyReserved =
            m_metaReady && CSignalPool::instance && CSignalPool::instance->Acquire();
    }
    if (CTimerPool::instance)
        m_frameDoneTimer = CTimerPool::instance->Acquire();
    // A first start finds its devices afresh; a restart tries the drivers that answered before.
    if (!CEnvironment::instance || CEnvironment::instance->RestartCounter() == 0)
        for (size_t hint = kHintSensor; hint <= kHintStorage; hint++)
            s_probeHints[m_channel][hint] = 0;
    m_recordPool = new CPool(kRecordPoolCount, kRecordPoolBytes, alignof(std::max_align_t));
    for (auto*& queue : m_updates)
        queue = new CImageCaptureAEMultiQ(static_cast<int>(kUpdateUnitKinds),
                                          static_cast<int>(kUpdateQueueDepth));
    FlashCreate();
    m_irRequest = new sAEMetaDataIR;
    m_replay = new replay::sReplayControl;
    ReplayCreate();
    // Boot argument 16's bit 2 sends replayed images into the raw frame buffer by default.
    if (uint32_t boot = 0; CEnvironment::instance &&
                           CEnvironment::instance->BootArg(kReplayBootArg, &boot) == 0 &&
                           (boot & kReplayBufferCopy))
        m_replay->sifDmaEnable = false;
    m_configIndex = 0;
    m_missedArmCount = 0;
    ProcessPowerUp();
}

int CImageCaptureCore::Run() {
    m_selfManaged = true;
    // The framework waits on the entries that hold a semaphore.
    std::array<long, kICSignalCount> waited{};
    size_t count = 0;
    for (const SemaphoreId signal : m_signals)
        if (signal)
            waited[count++] = signal;
    if (Spawn(kStackBytes, count, waited.data()) != 0)
        return -1;
    Setup();
    return 0;
}

void CImageCaptureCore::SifIndexSet(uint32_t index) {
    KFX_ASSERT(index < kCameras);
    m_sifIndex = index;
}

int CImageCaptureCore::AttachDevice(eDeviceType type, CDeviceDriver* device) {
    switch (type) {
    case kDeviceImageSensor: {
        auto* sensor = static_cast<CImageSensor*>(device);
        if (sensor != m_ownSensor && sensor != m_dummySensor) {
            OwnedSensorDelete();
            m_ownSensor = sensor;
        }
        m_sensor = sensor;
        return 0;
    }
    case kDeviceSensorController:
        m_sensorController = static_cast<CSensorInterface*>(device);
        return 0;
    case kDeviceDMAOutput:
        m_dmaOutput = static_cast<CDMADrv*>(device);
        return 0;
    case kDeviceDMAInput:
        m_dmaInput = static_cast<CDMADrv*>(device);
        return 0;
    case kDeviceThumbnailDMA:
        m_thumbDma = static_cast<CDMADrv*>(device);
        return 0;
    case kDeviceI2CController:
        m_i2c = reinterpret_cast<CSMBusController*>(device);
        return 0;
    case kDeviceFocus:
        // The flow hands the focus device to the lens controller once the channel's hardware is up.
        if (device != m_focusDevice)
            FocusDeviceDelete();
        m_focusDevice = static_cast<CAutoFocusDevice*>(device);
        return 0;
    case kDeviceStrobe:
        m_strobe = static_cast<CStrobeDriver*>(device);
        return 0;
    case kDeviceMIPIDriver:
        m_mipi = static_cast<CMipiCsi2*>(device);
        return 0;
    case kDeviceLPDPDriver:
        m_lpdp = static_cast<CLPDP*>(device);
        return 0;
    default:
        return -1;
    }
}

void CImageCaptureCore::TablesRelease() {
    for (CBuffer** table :
         {&m_lscHeld, &m_ltmHeld, &m_lscApplied, &m_hrToneSettings, &m_defectTableHeld}) {
        if (*table)
            (*table)->Release();
        *table = nullptr;
    }
    m_lscPending = false;
}

void CImageCaptureCore::Info() const {
    CICBase::Info();
    InfoOut()("  Channel = %d SIF %d frameSkippingInterval %d\n", static_cast<int>(m_channel),
              static_cast<int>(m_sifIndex), static_cast<int>(FrameSkippingInterval()));
    InfoOut()("  Pending Updates = AE %d+%d\n", static_cast<int>(m_updates[0]->UpdateQueueSize()),
              static_cast<int>(m_updates[1]->UpdateQueueSize()));
    InfoQueues();
    InfoOut()("  missedArmCount = %d\n", static_cast<int>(m_missedArmCount));
    InfoOut()("  Current configuration index = %d \n", static_cast<int>(m_configIndex));
    InfoOut()("  Output frames = %d, droppedFrames = %d\n", static_cast<int>(m_outputFrameCounter),
              static_cast<int>(m_droppedFrames));
    InfoOut()("  lastAEUpdateRequest = 0x%x, lastAEUpdateCounter= %d\n",
              static_cast<unsigned>(m_lastResultFlags), static_cast<int>(m_lastQueuedUpdateNumber));
    if (const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr)
        InfoOut()("  Config = w(%d), h(%d),  mode(%d)\n", static_cast<int>(config->width),
                  static_cast<int>(config->height), static_cast<int>(m_streamingMode));
    InfoOut()("  lscCounter %d, lscPending %d\n", static_cast<int>(m_lscCounter),
              static_cast<int>(m_lscPending));
    InfoOut()("  ltmCounter %d\n", static_cast<int>(m_ltmCounter));
    const sMetaData* current = Meta(m_metaCurrent);
    InfoOut()("  currSettingHRLTM %p, HRon %d\n", static_cast<const void*>(m_hrToneSettings),
              current ? static_cast<int>(current->hrOn) : 0);
    for (size_t section = 0; section < kHostSectionCount; section++)
        if (m_hostSections.Enabled(section))
            InfoOut()("  Meta data section %d enabled.\n", static_cast<int>(section));
    if (m_i2c)
        InfoOut()("  I2C = %p [%s]\n", static_cast<const void*>(m_i2c), m_i2c->Name());
    if (m_lpdp)
        InfoOut()("  LPDP = %p [%s]\n", static_cast<const void*>(m_lpdp), m_lpdp->Name());
    if (m_mipi)
        InfoOut()("  MIPI driver = %p [%s]\n", static_cast<const void*>(m_mipi), m_mipi->Name());
    if (m_sensorController)
        InfoOut()("  Sensor controller = %p [%s]\n", static_cast<const void*>(m_sensorController),
                  m_sensorController->Name());
    if (m_dmaOutput)
        InfoOut()("  DMA out = %p [%s]\n", static_cast<const void*>(m_dmaOutput),
                  m_dmaOutput->Name());
    if (m_sensor)
        InfoOut()("  Image sensor = %p [%zu] [%s]\n", static_cast<const void*>(m_sensor),
                  static_cast<size_t>(s_probeHints[m_channel][kHintSensor]), m_sensor->Name());
    if (m_focusDevice)
        InfoOut()("  Auto Focus = %p [%zu] [%s]\n", static_cast<const void*>(m_focusDevice),
                  static_cast<size_t>(s_probeHints[m_channel][kHintFocus]), m_focusDevice->Name());
    if (m_strobe)
        InfoOut()("  Strobe = %p [%zu] [%s]\n", static_cast<const void*>(m_strobe),
                  static_cast<size_t>(s_probeHints[m_channel][kHintStrobe]), m_strobe->Name());
}

void CImageCaptureCore::DMAInfo(unsigned long) const {
    for (CDMADrv* dma : {m_dmaInput, m_dmaOutput})
        if (dma)
            dma->Info(nullptr);
}

// ---- Framework --------------------------------------------------------------------------------

void CImageCaptureCore::SetupExecute() {
    if (CPowerSupply* power = CPowerSupply::instance;
        power && !power->IsPowerOn(m_channel, POWER_RAIL_ALL)) {
        power->TurnOnPower(m_channel, POWER_RAIL_ALL);
        power->WaitHWReady();
    }
    // The module is on from here: a command that powers it for itself alone leaves it on.
    SensorPoweredSet(true);
    CaptureTraceMark(FWMARK_EVENT_IC_POWERON);
    InstallDevices();
    ProcessReset();
    SensorSideBandBufferSetup();
}

void CImageCaptureCore::SensorSideBandBufferSetup() {
    if (!m_sensor || m_sensorSideBand.data())
        return;
    const sSensorStreamInfo* info = m_sensor->StreamInfoGet(static_cast<int>(m_configIndex));
    const sConnectivity* wiring = CSystemConfigurator::ConnectivitiesGet(m_channel);
    if (!info || !wiring || wiring->sidebandA == kNotWired)
        return;
    const sSensorStream& stream = info->streams[kSensorStreamSideband1];
    if (!stream.enabled || stream.size == 0)
        return;
    m_sensorSideBand = HeapArray<uint8_t>(stream.size);
    CLogger::Print("%s: sensor %s %x - Temparary heap mem allocated - %p, size %u\n", Name(),
                   m_sensor->Name(), static_cast<unsigned>(m_chipId),
                   static_cast<void*>(m_sensorSideBand.data()),
                   static_cast<unsigned>(m_sensorSideBand.size()));
}

void CImageCaptureCore::TearDownExecute() {
    CapturePrepWait();
    // A flash sequence under way ends with the channel, as at a stop: the supply its pre-flash cut
    // comes back with it (the photometer's supply is the whole board's), the request is over, and
    // a capture preparation held for the flash is answered.
    FlashPost(kFlashEvAbort);
    FlashSupplySet(true);
    m_flash.requestActive = false;
    CapturePrepareRelease();
    if (m_streamingState == kICStreamStarting || m_streamingState == kICStreaming ||
        m_streamingState == kICStreamStopping) {
        ProcessStoppedOTF();
        StopStreaming();
        ProcessStopped();
        m_streamingState = kICStreamStopped;
    }
    // A stop a family held for a stream that never came up has nothing more to wait for.
    StopsHeldRelease();
    MetaBufferRelease();
    HeldHostBlocksRelease();
    DeferredRefuseAll();
    m_sensorSideBand = HeapArray<uint8_t>();
    ProcessTearDown();
    // The channel's rails go off with it.
    if (CPowerSupply* power = CPowerSupply::instance)
        power->TurnOffPower(m_channel, POWER_RAIL_ALL);
    SensorPoweredSet(false);
}

void CImageCaptureCore::Stopped() {
    PendingControlFlush();
    MetaBufferRelease();
}

void CImageCaptureCore::PendingControlFlush() {
    for (auto* queue : m_updates)
        queue->UpdateFlush();
}

int CImageCaptureCore::BufferPool(size_t index, CBufferPool* pool) {
    if (index == kICPoolMeta && pool && pool->PlaneSize(0) < kMetaDataBytes)
        return -1;
    return CICBase::BufferPool(index, pool);
}

unsigned long CImageCaptureCore::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long,
                                              void* params) {
    // Properties answer in the caller's frame: the value's place holds the read value.
    if ((id == kICCmdPropertyWrite || id == kICCmdPropertyRead) && params &&
        bytes >= kICCmdFieldsOffset + 8) {
        auto* block = static_cast<uint8_t*>(params);
        sICCmdProperty access = ICCmdRecordIn<kICCmdPropertyRead>(block);
        m_propertyRefused = false;
        access.value = PropertyAccess(access.property, access.value, id == kICCmdPropertyWrite);
        if (id == kICCmdPropertyRead)
            std::memcpy(block + ICCmdRecordOffset(kICCmdPropertyRead), &access, sizeof(access));
        return m_propertyRefused ? static_cast<unsigned long>(-1L) : 0;
    }
    const auto signedId = static_cast<int32_t>(id);
    if (signedId == kICCmdInputMessage) {
        if (!params || bytes < kICInputMessageBytes)
            return static_cast<unsigned long>(-1L);
        DataProcessor(0, 8, static_cast<uint8_t*>(params) + kICInputMessageAt);
        return 0;
    }
    if (const sServeRow* row = ServeRow(signedId)) {
        switch (row->path) {
        case eICPath::AtOnce: {
            // Served on the caller's frame, where the results go.
            // The status LED's commands carry no channel: their blocks are their records.
            const size_t least =
                ICCmdHasChannel(signedId) ? std::max(sizeof(sICCmdArgs), row->bytes) : row->bytes;
            if (!params || bytes < least)
                return static_cast<unsigned long>(-1L);
            const int status = (this->*row->serve)(
                signedId, std::span<uint8_t>(static_cast<uint8_t*>(params), bytes));
            return static_cast<unsigned long>(static_cast<long>(status));
        }
        case eICPath::Refused:
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: command %d refused", Name(),
                               static_cast<int>(signedId));
            return static_cast<unsigned long>(-1L);
        case eICPath::Nothing:
            return 0;
        case eICPath::Queued:
            break;
        }
    }
    const int status = m_commands.Process(static_cast<int32_t>(id), params, bytes);
    return static_cast<unsigned long>(static_cast<long>(status));
}

long CImageCaptureCore::SignalProcessor(long semaphore) {
    size_t entry = kICSignalCount;
    for (size_t i = 0; i < kICSignalCount; i++)
        if (m_signals[i] && m_signals[i] == semaphore)
            entry = i;
    switch (entry) {
    case kICSignalRVSync:
        m_armed = false;
        ProcessRVSync();
        if (m_sensor)
            m_sensor->EventLog(kSensorEventRVSync, m_rvsyncTime,
                               static_cast<uint32_t>(m_outputFrameCounter));
        // A frame started: the link is back, and a later time-out counts its retries anew. Not
        // while the stream stops: its frames may go on starting with none that ends the stop, and
        // the stop ends at its third retry.
        if (m_streamingState != kICStreamStopping)
            m_tofRecoverRetries = 0;
        return 0;
    case kICSignalFrameDone:
        ProcessFrameDone();
        if (m_sensor)
            m_sensor->EventLog(kSensorEventFVSync, m_frameEndTime,
                               static_cast<uint32_t>(m_outputFrameCounter));
        return 0;
    case kICSignalRawDmaDone:
        if (InReplay() && m_replaySecondHalfDue) {
            ReplayTriggerSIFRFrame();
            return 0;
        }
        // A frame armed in time was written: the buffer of a late arm is no longer written.
        if (m_leftoverRaw && m_missedArmCount == 0 && m_armedInTime) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "Missed arm leftover raw buffer %p",
                               static_cast<void*>(m_leftoverRaw));
            LeftoverRawRelease();
        }
        if (InReplay() && !m_replay->frameDoneFromSource) {
            m_frameEndTime = IspTimeCodeGet();
            if (m_signals[kICSignalFrameDone])
                SemaphoreSignal(m_signals[kICSignalFrameDone]);
        }
        return 0;
    case kICSignalSourceDone:
    case kICSignalSifEvent:
        return 0;
    case kICSignalSifArm:
        ProcessSifArm();
        return 0;
    case kICSignalSifError:
        ProcessSifError();
        return 0;
    case kICSignalFrameDoneTimeout:
        ProcessFrameDoneTimeout();
        return 0;
    case kICSignalCapturePrepDone:
        CapturePrepDone();
        return 0;
    case kICSignalSensorBootDone:
        SensorBootDone();
        return 0;
    case kICSignalFlash:
        FlashPost(kFlashEvTimer);
        return 0;
    case kICSignalMipiError:
        MipiErrorProcess();
        return 0;
    case kICSignalAxiError:
        AxiErrorProcess();
        return 0;
    case kICSignalEventAck:
        EventAckReady();
        return 0;
    default:
        return -1;
    }
}

// ---- Lifecycle --------------------------------------------------------------------------------

void CImageCaptureCore::ProcessPowerUp() {
    m_metaCurrent = m_metaNext = nullptr;
    m_rawBuffer = nullptr;
    m_outputFrameCounter = -1;
    m_rvsyncFrameNumber = -1;
    m_framesToSkip = kFramesToSkip;
}

void CImageCaptureCore::ProcessReset() {
    CaptureTraceMark(FWMARK_EVENT_IC_RESET_START);
    // A boot started below is the stream's; the state must not be cleared under it.
    if (m_sensorBootState != kSensorBooting)
        m_sensorBootState = kSensorBootNone;
    DeviceBringUp();
    StorageSectionsRestore();
    if (!m_initialised) {
        HostMetadataSectionInit();
        FlashCreate();
        // An attached projector gets its control here, as well as at its discovery: the
        // de-initialisation took the control down with the strobe still attached.
        ProjectorCreate();
        m_chipId = static_cast<uint16_t>(ChipIDGet());
        m_initialised = true;
    }
    m_capturePrep = kICPrepIdle;
    // The stream's settings start over: no start exposure, unit gains, the statistics of every
    // frame, the raw buffers whole and their metadata kept, one register bank, the module's own
    // shading table and no cap on the ISP's digital gain.
    // The camera leads its own exposure and statistics until a synchroniser says otherwise.
    m_master = true;
    m_marginCheck = true;
    m_sync.statsMaster = true;
    m_startExposureUs = kNoExposure;
    m_startAnalogGain = 256;
    m_startSensorDigitalGain = 256;
    m_startDigitalGain = 256;
    m_startFrameRate = 0;
    // A manual exposure with the projector's mode (command 94) keeps nothing between commands.
    m_settings.initExposureUs = kNoExposure;
    StatisticsIntervalSet(1);
    m_settings.sifrBufferMode = 0;
    m_settings.sifrMetaFlag = 1;
    m_settings.bankOpMode = 0;
    m_settings.lscTableSource = 0;
    m_ispDigitalGainLimit = 65536;
    // The last zoom update's sequence, which the frames carry, and the raw stride of a frame.
    m_zoom.sequence = 0;
    m_zoomPending = false;
    m_windows.zoomSequence = 0;
    m_rawBufferWord = 0;
    BuffersRelease();
    HeldHostBlocksRelease();
    if (m_sensor) {
        m_handshake.frameNumber = 0;
        CaptureDataReset();
    }
    // The motion capture's packet errors join the check and take the line's second place.
    const uint32_t motionErrors = m_motionLink ? m_motionLink->MotionPacketErrors() : 0;
    // So do the projector's recovered faults; no frame path raises a throttle flag.
    if (m_sifErrorCount || motionErrors || m_lpdpErrorCount || m_missedArmCount ||
        m_projErrorCount) {
        if (DbgLevelGet() >= m_errorCountersLevel)
            CLogger::Print(m_errorCountersText, static_cast<int>(m_sifErrorCount),
                           static_cast<int>(motionErrors), static_cast<int>(m_lpdpErrorCount),
                           static_cast<int>(m_missedArmCount), static_cast<int>(m_projErrorCount),
                           0);
    }
    m_projErrorCount = 0;
    m_sifErrorCount = 0;
    m_lpdpErrorCount = 0;
    m_missedArmCount = 0;
}

// The module's devices, once: the sensor's boot, its information and its frame signals, then the
// module's other devices.
void CImageCaptureCore::DeviceBringUp() {
    CPeripheralBus* bus = m_i2c ? m_i2c : (m_sensor ? m_sensor->BusGet() : nullptr);
    // The devices come up until a sensor is brought up, and again for a sensor installed after.
    if (m_devicesDiscovered || !bus || !bus->SmbHwOK())
        return;
    if (!m_storage)
        s_probeHints[m_channel][kHintStorage] =
            NVStorageDiscover(s_probeHints[m_channel][kHintStorage], Name());
    if (m_sensor) {
        if (m_sensor->IsBootRequired())
            SensorBootStart();
        // The module's storage is read before the sensor reports its information: the
        // calibration that the sensor and the algorithms take from it holds from the first frame.
        m_sensor->ModuleInfoGet();
        CaptureTraceMark(FWMARK_EVENT_ModuleInfoGet);
        m_moduleInfoRead = true;
        m_devicesDiscovered = true;
        // A MIPI sensor's interface takes the receiver that the board wires to the channel.
        if (m_sensorController)
            m_sensorController->InputSet(m_sensor->InterfaceType() == kSensorInterfaceLpdp
                                             ? kSifInputLpdp
                                             : kSifInputFromBoard,
                                         m_channel);
        std::memset(&m_sensorInfo, 0, sizeof m_sensorInfo);
        m_sensor->InfoGet(&m_sensorInfo);
        m_sensor->AttachSema(m_signals[kICSignalRVSync], m_signals[kICSignalFrameDone],
                             m_signals[kICSignalRawDmaDone]);
        LensModuleRegister();
    }
    CaptureTraceMark(FWMARK_EVENT_SensorBooted);
    if (!m_focusDevice) {
        s_probeHints[m_channel][kHintFocus] = AutoFocusDiscover(
            s_probeHints[m_channel][kHintFocus], Name(), camera_probe::_focusArray, m_channel);
        CaptureTraceMark(FWMARK_EVENT_IC_AutoFocusDiscover);
    }
    if (!m_strobe) {
        char name[32];
        std::snprintf(name, sizeof name, "%sStrobe", Name());
        s_probeHints[m_channel][kHintStrobe] =
            StrobeDiscover(s_probeHints[m_channel][kHintStrobe], name);
        CaptureTraceMark(FWMARK_EVENT_IC_StrobeDiscover);
    }
    // After the strobe: a time-of-flight sensor's sequencer drives the laser found there.
    TofAttach();
    if (!m_ledDriver)
        s_probeHints[m_channel][kHintLED] = LEDDiscover(s_probeHints[m_channel][kHintLED], Name());
}

// The ids the lens service matches its calibration entries with, where the host reads them in
// the sensor's information.
static_assert(offsetof(sCImageSensorInfo, module.moduleIntegrator) == 30);
static_assert(offsetof(sCImageSensorInfo, module.actuatorId) == 34);
static_assert(offsetof(sCImageSensorInfo, module.moduleLensID) == 38);

void CImageCaptureCore::LensModuleRegister() {
    CLensModuleRegistry* lens = CLensModuleRegistry::Provider();
    if (!lens || !m_sensor)
        return;
    const sCImageSensorModuleInfo& module = m_sensorInfo.module;
    lens->SetSensorModuleInfo(m_channel, m_sensor->IDGet(), module.moduleLensID, module.actuatorId,
                              module.moduleIntegrator);
}

void CImageCaptureCore::SensorBootStart() {
    // Without a task pool the boot runs here; its signal is served as the task's next.
    const TaskId task = CTaskPool::instance ? CTaskPool::instance->Spawn(
                                                  "SensorBootTask", TaskPriority(0) + 1,
                                                  kCapturePrepStack, &SensorBootTask, this, false)
                                            : 0;
    if (!task)
        SensorBoot();
}

void CImageCaptureCore::SensorBootTask() {
    auto* self = static_cast<CImageCaptureCore*>(CTaskPool::Argument());
    self->SensorBoot();
    CTaskPool::instance->Terminate(0);
}

void CImageCaptureCore::SensorBoot() {
    if (m_sensorBootState != kSensorBootNone)
        CLogger::Print("%s WRN: sensor already booted! %x\n", Name(),
                       static_cast<unsigned>(m_sensorBootState));
    m_sensorBootState = kSensorBooting;
    if (CPowerSupply* power = CPowerSupply::instance;
        power && !power->IsPowerOn(m_channel, POWER_RAIL_SENSOR)) {
        power->TurnOnPower(m_channel, POWER_RAIL_SENSOR);
        power->WaitHWReady();
    }
    if (m_sensor)
        m_sensor->Boot();
    if (m_signals[kICSignalSensorBootDone])
        SemaphoreSignal(m_signals[kICSignalSensorBootDone]);
}

void CImageCaptureCore::SensorBootDone() {
    m_sensorBootState = kSensorBootDone;
    CLogger::Print("%s SensorBootDone. ictask %d @ %llu\n", Name(), static_cast<int>(m_capturePrep),
                   static_cast<unsigned long long>(TimeCodeMicroseconds(IspTimeCodeGet())));
    // A start that waited for the boot is answered now.
    CommandOwner().CmdRelease(m_bootHeld, 0);
}

void CImageCaptureCore::DeInitialization() {
    ProjectorDelete();
    TofRelease();
    FlashDelete();
    m_initialised = false;
}

uint8_t* CImageCaptureCore::MetaDataOffsetGet(void* base, size_t section) const {
    if (!base || section >= kHostSectionCount)
        return nullptr;
    return static_cast<uint8_t*>(base) + m_hostSections.Offset(section);
}

void CImageCaptureCore::ProcessStart() {
    m_outputFrameCounter = -1;
    m_rvsyncFrameNumber = -1;
    m_droppedFrames = 0;
    m_framesToSkip = kFramesToSkip;
    m_frameEndSeen = false;
    m_lastSofTime = 0;
    BuffersRelease();
    HeldHostBlocksRelease();
    m_streamingState = kICStreamStarting;
    // A camera without a sensor takes no part of the front end and streams nothing; its channel
    // keeps working (see CmdStreamingStart).
    if (!m_sensor) {
        ProcessStopped();
        m_streamingState = kICStreamStopped;
        return;
    }
    // The channel's front-end pipe comes from the resource manager; without one nothing flows.
    m_thumbDma = m_sensorController ? m_sensorController->AttachFEP(m_channel) : nullptr;
    if (!m_thumbDma) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: no front-end pipe for channel %zu", Name(),
                           static_cast<size_t>(m_channel));
        ProcessStopped();
        m_streamingState = kICStreamStopped;
        return;
    }
    InterruptsRegister();
    // A capture start that comes again while the stream runs finds its sources unmasked already.
    if (!m_sharedUnmasked) {
        InterruptsControl(false, -1);
        m_sharedUnmasked = true;
    }
    if (!m_sifUnmasked) {
        InterruptsControl(false, static_cast<int>(m_sifIndex));
        m_sifUnmasked = true;
    }
    MetaBufferGet();
    // A replayed stream sends nothing to the devices: the sensor talks to the dummy bus, and no
    // frame-done watchdog runs.
    if (InReplay()) {
        if (CSystemConfigurator::instance) {
            m_sensor->BusSet(CSystemConfigurator::instance->DummyInstanceGet());
            m_driverResetOnStop = true;
        }
        if (m_focusDevice && CSystemConfigurator::instance)
            m_focusDevice->BusSet(CSystemConfigurator::instance->DummyInstanceGet());
        // The strobe's interrupt line is masked as well: nothing it raises belongs to the
        // replayed frames.
        if (m_strobe && CSystemConfigurator::instance)
            m_strobe->BusSet(CSystemConfigurator::instance->DummyInstanceGet());
        if (m_strobe && CISRManager::instance)
            CISRManager::instance->Mask(kStrobeInterruptLine);
        m_watchdogFrames = 0xFFFF;
    } else {
        m_watchdogFrames = m_liveWatchdogFrames;
    }
    // Until the first exposure trigger the bus may send whenever it likes.
    m_lastTriggerPhase = true;
    if (CPeripheralBus* bus = m_sensor->BusGet())
        bus->RegisterVBlankMargin(&GetVBlankMargin, this);
    for (auto* queue : m_updates)
        queue->UpdateFlush();
    m_appliedBracket = {};
    m_appliedIllumination = {};
    // The start programs the configuration again: the last stream's integration time is no longer
    // in force, and a result that asks for it again must be written.
    m_appliedExposure = 0;
    m_appliedExposureUs = 0;
    m_splitPDAe = false;
    m_appliedSplitPD = -1;
    // A raw-input stream takes its frames from the host: nothing on the sensor side starts, and
    // the capture-prep state stays idle, so nothing waits for a start task.
    if (!IsReprocessing(m_streamingMode))
        CaptureDataStart(0, false);
}

void CImageCaptureCore::CaptureDataStart(uint32_t laneOffset, bool quick) {
    m_capturePrep = kICPrepStarted;
    m_startLaneOffset = laneOffset;
    m_startQuick = quick;
    const TaskId prep = CTaskPool::instance ? CTaskPool::instance->Spawn(
                                                  "Capture_start", TaskPriority(0),
                                                  kCapturePrepStack, &CapturePrepTask, this, false)
                                            : 0;
    if (!prep) {
        CaptureDataStartExecute(laneOffset, quick);
        CapturePrepDone();
    }
}

bool CImageCaptureCore::SifBinParamGet(uint32_t* horizontal, uint32_t* vertical) {
    if (m_streamingMode == eStreamingMode::SifDma) {
        *horizontal = *vertical = 0;
        m_sifBinningMode = 3;
        return true;
    }
    return SifBinParamFromTuning(horizontal, vertical);
}

bool CImageCaptureCore::SifBinParamFromTuning(uint32_t* horizontal, uint32_t* vertical) {
    *horizontal = *vertical = 0;
    const CTuningParamRegistry* registry = CTuningParamRegistry::Provider();
    const CSensorTuningParam* tuning = registry ? registry->ByChannel(m_channel) : nullptr;
    const sIspConfigurationParam* param =
        tuning ? tuning->IspConfigurationParamGet(static_cast<uint16_t>(m_configIndex)) : nullptr;
    if (!param)
        return false;
    *horizontal = param->horizontalBinShift;
    *vertical = param->verticalBinShift;
    m_sifBinningMode = param->statsMode;
    return true;
}

sCIspSize16 CImageCaptureCore::CaptureOutputAsked() const {
    if (m_settings.captureConfigured)
        return {m_settings.captureWidth, m_settings.captureHeight};
    return m_configOutput;
}

uint16_t CImageCaptureCore::ConfiguredOutputHeight(const sCImageSensorConfig& config,
                                                   const sBTRect&) const {
    return config.height;
}

void CImageCaptureCore::SetOutputSize(const sCImageSensorConfig&, uint16_t width, uint16_t height) {
    m_captureSize = {width, height};
}

eDMAPixelFormat CImageCaptureCore::RawDmaFormat(eFEPixelFormat format) {
    using D = eDMAPixelFormat;
    constexpr D kFormats[] = {D::Raw8,     D::Raw10, D::Raw12,  D::Raw14,
                              D::Argb8888, D::None,  D::None,   D::Ycc4228TwoPlane,
                              D::None,     D::None,  D::None,   D::Ycc4228OnePlane,
                              D::None,     D::None,  D::Argb16, D::Raw16};
    const auto index = static_cast<uint32_t>(format);
    return index < std::size(kFormats) ? kFormats[index] : D::None;
}

void CImageCaptureCore::RawOutputOff() {
    if (CaptureCompressed())
        m_dmaOutput->CmpEnable(false);  // the output with it
    else
        m_dmaOutput->Enable(false);
}

void CImageCaptureCore::RawOutputsOff() {
    RawOutputOff();
    // Frames that alternated between the banks, or wrote their second exposure through the
    // second, left the output on in the other one too.
    if (m_settings.bankOpMode == kBankOpModeAlternate || m_dualBank) {
        m_dmaOutput->RegisterBankSelect(kRegisterBank1);
        RawOutputOff();
        m_dmaOutput->RegisterBankSelect(kRegisterBank0);
    }
}

void CImageCaptureCore::CaptureDataConfig(const sCImageSensorConfig& config) {
    const uint16_t width = m_captureSize.width;
    const uint16_t height = m_captureSize.height;
    if (m_dmaOutput) {
        // Written through both banks, each exposure takes half the lines.
        const uint16_t lines = m_dualBank ? static_cast<uint16_t>(height / 2) : height;
        for (const eRegisterBankSelection bank : {kRegisterBank1, kRegisterBank0}) {
            if (bank == kRegisterBank1 && !m_dualBank)
                continue;
            m_dmaOutput->RegisterBankSelect(bank);
            m_dmaOutput->RegionSet(0, 0, width, lines);
            m_dmaOutput->Config(width, lines, RawDmaFormat(CaptureFormat()), CapturePack(),
                                CaptureCompand());
        }
    }
    if (!m_sensorController)
        return;
    // Through both banks the front end takes one bank's half of the lines, as the DMA does.
    const unsigned halve = m_dualBank ? 1 : 0;
    m_sensorController->Config(config.width, config.height, config.pixelFormat);
    m_sensorController->ConfigFEPSrcSize(config.width,
                                         static_cast<uint16_t>(config.height >> halve));
    // The ISP takes the crop that the windows give; before the first frame, the whole frame. The
    // windows of a configuration with a second exposure are already in the first exposure's lines
    // (the sensor's picture region), one bank's, so only the whole frame is halved.
    sCIspRect16 crop = m_windows.ispInputCrop;
    if (crop.width == 0 || crop.height == 0)
        crop = {0, 0, config.width, static_cast<uint16_t>(config.height >> halve)};
    m_sensorController->Crop(crop.x, crop.y, static_cast<uint16_t>(crop.x + crop.width),
                             static_cast<uint16_t>(crop.y + crop.height));
}

void CImageCaptureCore::CaptureDataStartExecute(uint32_t laneOffset, bool quick) {
    // The stream starts with no pause behind it, and with nothing yet refused by the sensor.
    m_configProgrammed = 0;
    m_pauseStopTime = 0;
    m_minPause = 0;
    m_coolDown = {};
    CaptureTraceMark(FWMARK_EVENT_CaptureDataStartExecute);
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    // The front end is configured for the stream.
    if (m_sensorController)
        m_sensorController->Enable(true, false);
    if (config && !quick) {
        const sCIspSize16 asked = CaptureOutputAsked();
        SetOutputSize(*config, asked.width, asked.height);
        // A configuration with a second exposure asks for it, and may write it through the
        // second register bank.
        const bool sifr = m_sensor->IsSifrOnGet(m_configIndex);
        m_sifrRequest = sifr;
        m_sifrPath = false;
        m_sifrZoomRefresh = false;
        m_dualBank = sifr && m_sensor->SifrDualBankGet(m_configIndex);
        // The stream starts on the sensor's picture region, or the whole output, and with no
        // zoom: the whole of the ISP's input.
        if (sifr)
            m_sensor->ImageDataRegionGet(m_configIndex, &m_windows.appliedSensorRegion);
        else
            m_windows.appliedSensorRegion = {0, 0, m_captureSize.width, m_captureSize.height};
        m_windows.appliedZoomCrop = {0, 0, m_windows.ispInputCrop.width,
                                     m_windows.ispInputCrop.height};
        if (m_sensorController)
            m_sensorController->EnableFEPDualBankWr(m_dualBank);
        CaptureDataConfig(*config);
        // The projector is ready, with its timer, before the sensor starts.
        ProjectorStreamStart();
        m_projectorStartPrepared = m_projector != nullptr;
    }
    // The sensor runs from the clock its interface's port gives it.
    CaptureTraceMark(FWMARK_EVENT_INIT_SENSOR);
    if (m_sensor)
        m_sensor->InputClockSet(SensorInputClockGet(m_sifIndex));
    if (config) {
        // Each start programs the configuration, unless a warm start finds the sensor still
        // holding the one it last streamed.
        const bool retained = m_settings.warmStart && m_sensor->ConfigRetainedGet() != 0 &&
                              m_configIndex == m_lastStartedConfig;
        if (!retained) {
            m_configProgrammed = m_sensor->ConfigSet(m_configIndex);
            if (m_configProgrammed != 0 && DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "%s configuration %d not programmed into the sensor (%d)", Name(),
                               static_cast<int>(m_configIndex), m_configProgrammed);
            if (sMetaData* meta = Meta(m_metaCurrent))
                meta->hdrConfig = m_sensor->IsHDRConfiguration(m_configIndex);
        }
        // The host's test pattern, or none, and the module's own register settings over the
        // configuration's.
        if (m_settings.testPattern >= 0)
            m_sensor->TestPatternSet(static_cast<uint32_t>(m_settings.testPattern), true);
        else
            m_sensor->TestPatternSet(0, false);
        m_sensor->CustomSettingsProgram();
        ReceiverConfigure(*config);
        FocusStartSend();
        // A sensor that did not take its configuration holds none a warm start could keep.
        m_lastStartedConfig = m_configProgrammed == 0 ? m_configIndex : -1;
        m_sensor->OutputSizeSet(config->width, config->height);
        ReceiverStart(*config, laneOffset);
    }
    // The stream starts with no bus errors, missed arms or raw frame left from the last.
    for (volatile uint32_t& word : m_axiErrors)
        word = 0;
    m_missedArmCount = 0;
    LeftoverRawRelease();
    // Each start takes the sensor's input afresh and leaves the interface off, second exposure
    // enabled, until the first frame is armed.
    if (m_sensorController && m_sensor) {
        m_sensorController->InputSet(
            m_sensor->InterfaceType() == kSensorInterfaceLpdp ? kSifInputLpdp : kSifInputFromBoard,
            m_channel);
        m_sensorController->Enable(false, true);
    }
    // The interface bins as the channel's tuning says, or passes the frame whole.
    if (const sCImageSensorConfig* config =
            m_sensorController && m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr) {
        uint32_t horizontal = 0, vertical = 0;
        const auto width = static_cast<uint16_t>(config->width);
        // Through both banks, each exposure is the picture region's lines.
        const auto height = static_cast<uint16_t>(m_dualBank ? m_windows.appliedSensorRegion.height
                                                             : config->height);
        if (SifBinParamGet(&horizontal, &vertical)) {
            m_sensorController->SifDMAPacked(false);
            m_sensorController->BinConfig(horizontal || vertical,
                                          static_cast<uint16_t>(width >> horizontal),
                                          static_cast<uint16_t>(height >> vertical));
        } else {
            // The earlier family unpacks the interface's DMA whatever the tuning gives.
            if (m_startUnpacksSifDma)
                m_sensorController->SifDMAPacked(false);
            m_sensorController->BinConfig(false, width, height);
        }
    }
    // No reading of the last stream, taken perhaps at another bit depth, is averaged into this
    // one's.
    if (m_startRestartsBlackLevel) {
        m_blcHistory.Restart(kRangeGainUnity);
        m_lastArmTime = 0;
    }
    // The tuning says whether the black level is measured and averaged; the sensor clamps it
    // otherwise.
    if (m_tuning && m_sensor) {
        m_tuning->DynamicBLCSettingGet(static_cast<uint16_t>(m_configIndex), &m_blcDynamic);
        m_sensor->BlackLevelClampEnable(!m_blcDynamic);
    }
    CaptureTraceMark(FWMARK_EVENT_CaptureDataStartExecuteDone);
}

void CImageCaptureCore::ReceiverConfigure(const sCImageSensorConfig& config) {
    // A replayed stream comes from memory, through no receiver.
    if (InReplay())
        return;
    if (m_sensor->InterfaceType() == kSensorInterfaceLpdp) {
        if (!m_lpdp)
            return;
        CLogger::Print("%s: sensW: %d, sensH: %d\n", "CaptureDataStartExecute",
                       static_cast<int>(config.width), static_cast<int>(config.height));
        m_lpdp->ResolSet(config.width, config.height);
        // The link runs at the sensor's first link rate, or, from a sensor that names none, at
        // the rate the board gives the channel's wiring.
        m_lpdp->LinkRateSet(m_sensor->LpdpFreqGet(0));
        // The receiver trains the channel's link from the channel's own record (its lanes, AUX
        // lane, back end and link): the configuration and the sensor's link assignment change
        // nothing in it, so it is given the channel alone.
        if (const int trained = m_lpdp->LinkTraining(static_cast<int>(m_channel)); trained != 0)
            CLogger::Print("%s: LPDP link training failed (%d)\n", Name(), trained);
        m_sensor->LpdpLinkTraining();
        m_lpdp->EqualizationWorkaround();
        return;
    }
    if (!m_mipi)
        return;
    m_mipi->Reset();
    if (!m_receiverInterruptsAtLinkOn)
        m_mipi->InterruptEnable(kCSI2AllInterrupts);
    m_mipi->DataFormatSet(config.pixelFormat);
    m_mipi->ResolSet(config.width, config.height);
    m_mipi->ShadowRegistersUpdate();
}

void CImageCaptureCore::ReceiverStart(const sCImageSensorConfig& config, uint32_t laneOffset) {
    if (!m_mipi || m_sensor->InterfaceType() != kSensorInterfaceMipi || InReplay())
        return;
    const auto lanes = static_cast<eCSO2LaneCnt>(config.laneCode);
    m_mipi->DataLaneCountSet(lanes);
    // The settle setting is the configuration's, moved by the caller's offset.
    const auto setting = static_cast<uint8_t>((laneOffset + config.settleTime) & 0xFF);
    m_mipi->DphyControl(true, lanes, setting,
                        static_cast<uint32_t>(m_sensor->MipiFreqGet(m_sensor->MipiFreqIndexGet())));
    if (const sConnectivity* wiring = CSystemConfigurator::ConnectivitiesGet(m_channel))
        ReceiverPolaritySet(*wiring);
    if (m_receiverInterruptsAtLinkOn)
        m_mipi->InterruptEnable(kCSI2AllInterrupts);
    m_mipi->OnOff(true);
}

void CImageCaptureCore::ReceiverStop() {
    if (!m_sensor)
        return;
    if (m_sensor->InterfaceType() == kSensorInterfaceLpdp) {
        if (m_lpdp)
            m_lpdp->PowerOnOff(false, static_cast<int>(m_channel));
        return;
    }
    if (!m_mipi)
        return;
    m_mipi->InterruptDisable(kCSI2AllInterrupts);
    m_mipi->OnOff(false);
    m_mipi->Reset();
}

void CImageCaptureCore::CapturePrepTask() {
    auto* self = static_cast<CImageCaptureCore*>(CTaskPool::Argument());
    self->CaptureDataStartExecute(self->m_startLaneOffset, self->m_startQuick);
    if (self->m_signals[kICSignalCapturePrepDone])
        SemaphoreSignal(self->m_signals[kICSignalCapturePrepDone]);
    CTaskPool::instance->Terminate(0);
}

void CImageCaptureCore::CapturePrepDone() {
    if (m_capturePrep != kICPrepStarted)
        return;
    m_capturePrep = kICPrepDone;
    CommandOwner().CmdRelease(m_readyHeld, 0);
    // A streaming start that came while the front end was being configured runs now.
    if (m_startDeferred) {
        const int started = HostStreamingStart();
        CommandOwner().CmdRelease(m_startHeld, started);
    }
}

void CImageCaptureCore::CapturePrepWait() {
    if (m_capturePrep != kICPrepStarted)
        return;
    // The start task must be done with the front end before the stream is taken down.
    if (m_signals[kICSignalCapturePrepDone])
        SemaphoreWait(m_signals[kICSignalCapturePrepDone], kWaitForever);
    m_startDeferred = false;
    CommandOwner().CmdRelease(m_startHeld, -1);
    CommandOwner().CmdRelease(m_readyHeld, 0);
    m_capturePrep = kICPrepDone;
}

void CImageCaptureCore::StopHeldServe(sHeldCmd& held) {
    StopHeldKeep(std::exchange(held, sHeldCmd{}));
    m_stopServing = true;
    CmdCaptureStop(kICCmdCaptureStop, {});
    m_stopServing = false;
    // A stream already down, or one that was not streaming, has nothing left to wait for.
    if (m_streamingState != kICStreamStopping)
        StopsHeldRelease();
}

void CImageCaptureCore::StopHeldKeep(sHeldCmd held) {
    if (!held)
        return;
    if (!m_stopHeld) {
        m_stopHeld = held;
        return;
    }
    for (sHeldCmd& waiting : m_stopsWaiting)
        if (!waiting) {
            waiting = held;
            return;
        }
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: %zu stops wait already, one more is answered now", Name(),
                       kStopsWaiting + 1);
    CommandOwner().CmdRelease(held, 0);
}

void CImageCaptureCore::StopsHeldRelease() {
    CommandOwner().CmdRelease(m_stopHeld, 0);
    for (sHeldCmd& waiting : m_stopsWaiting)
        CommandOwner().CmdRelease(waiting, 0);
}

void CImageCaptureCore::DeferredStartRefuse() {
    m_startDeferred = false;
    CommandOwner().CmdRelease(m_startHeld, -1);
}

int CImageCaptureCore::HostStreamingStart() {
    if (m_configProgrammed != 0) {
        m_startDeferred = false;
        return -1;
    }
    return StartStreaming();
}

int CImageCaptureCore::StartStreaming() {
    m_startDeferred = false;
    if (!m_sensor)
        return -1;
    if (m_zoomPending) {
        // A read-out window held for a configuration the stream no longer has stays out; the
        // configuration's own window holds, and the record's other windows are taken.
        sZoomParam zoom = m_zoom;
        if (zoom.sensorRegionValid && ReadOutWindowRefused(zoom.sensorRegion))
            zoom.sensorRegionValid = false;
        capture_zoom::ZoomRecordTake(m_windows, zoom);
        m_zoomPending = false;
    }
    StartExposureApply();
    DataPathFlagsUpdate();
    // The first frame runs at the rate the start gave the stream.
    if (sMetaData* meta = Meta(m_metaCurrent))
        meta->frameRateQ8 = platform::SaturateCast<uint16_t>(m_frameRate);
    const int started = StartDeviceStreaming(0, 0, 0, 0);
    // A replay's first frame is armed by the start after streaming. The first frame is armed
    // whatever the frame's word at 0x62C says: that word is the infrared flow type, -1 (none) on
    // every frame until the exposure names a flow, and no time-of-flight sequence writes an index
    // there, so holding the first frame back on -1 would hold back every stream's.
    if (started == 0 && !InReplay())
        NewFrameProcessing(m_streamingMode);
    // A simulated sensor's frames come from its timer, which starts with the stream.
    if (m_sensor->IsSimulated())
        m_sensor->StreamingStartSimulate();
    FrameDoneWatchBeforeStreamEnd();
    m_streaming = true;
    TofFirstTrigger();
    // A start that the capture-data start did not prepare (a quick start, frames from the host)
    // starts the projector now.
    if (!m_projectorStartPrepared)
        ProjectorStreamStart();
    m_projectorStartPrepared = false;
    // Frames from the host come at the host's pace: no sensor is watched for them.
    if (m_frameRate && !IsReprocessing(m_streamingMode))
        FrameDoneTimerStart(m_watchdogFrames);
    CaptureTraceMark(FWMARK_EVENT_CH_STARTED);
    // The channel's start is one profile, from its set-up to its first frame armed.
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->ProfilingEnd();
    return started;
}

void CImageCaptureCore::SidebandSetup() {
    if (!m_lpdp || !m_sensor)
        return;
    m_sensor->StreamInfoSet(static_cast<int>(m_configIndex));
    const sSensorStreamInfo* info = m_sensor->StreamInfoGet(static_cast<int>(m_configIndex));
    if (!info)
        return;
    const sideband_plan::sSidebandPlan plan = sideband_plan::SidebandPlanOf(*info, m_channel);
    m_dataPathFlags = plan.dataPathFlags;
    if (!plan.on)
        return;
    const sSidebandTraffic traffic{.qChain = plan.queue, .bandwidthA = 0, .bandwidthB = 0x7F};
    if (plan.streamId != 0)
        m_lpdp->SidebandDataConfigure(m_channel, SIDEBAND_DATA_A, plan.streamId, true, traffic);
    else if (plan.selectorCount != 0)
        m_lpdp->SidebandDataConfigure(
            m_channel, true, SIDEBAND_DATA_A,
            std::span<const sStreamIDSel>(plan.selectors.data(), plan.selectorCount), traffic);
    m_lpdp->SidebandDMAEnable(m_channel, true, SIDEBAND_DATA_A);
    CLogger::Print("%s StartDeviceStreaming: cfg %d sdp %x ON size %d q %x @ %llu\n", Name(),
                   static_cast<int>(m_configIndex), static_cast<unsigned>(m_dataPathFlags),
                   static_cast<int>(plan.streamId), static_cast<unsigned>(plan.queue),
                   static_cast<unsigned long long>(IspTimeCodeGet()));
}

int CImageCaptureCore::StartDeviceStreaming(uint32_t frameLength, uint32_t exposure, uint16_t gain,
                                            uint32_t secondExposure) {
    // An LPDP camera's side-band streams are set up at the receiver before the sensor starts.
    SidebandSetup();
    // A time-of-flight sensor takes its banks and bank order before its first frame.
    if (m_tof != nullptr && m_tof->sequenceConfigured)
        m_tof->TofFrameSeqConfigureHW();
    int started = 0;
    if (frameLength && exposure && gain)
        started = m_sensor->StreamingStart(frameLength, exposure, gain, secondExposure);
    else if (m_sensor->SyncModeGet() != kSensorSyncSlave)
        started = m_sensor->StreamingStart();
    ProjectorFirstFrameTimerStart();
    // Under the internal trigger the firmware starts the frames of a time-of-flight sensor. When
    // it triggers each frame itself, the first trigger of a stream waits until the first frame
    // is armed: a frame started before would send its start where no side-band input takes it,
    // and with no frame start the next trigger is never scheduled.
    m_tofFirstTriggerHeld = false;
    if (m_tof != nullptr && started == 0 && m_sensor->SyncModeGet() == kSensorSyncTimer) {
        if (m_streaming || m_tof->internalFSyncMode != 1)
            m_tof->TofStartInternalFSyncTimer();
        else
            m_tofFirstTriggerHeld = true;
    }
    // (A sensor that follows the sync line is started by its master's frame end.)
    // The first frame's side-band data, beside the image, goes to the sensor's buffer.
    constexpr uint32_t kImageAndStream1 = kDataPathFirstStream | kDataPathStream1;
    if (m_sensorSideBand.data() && m_lpdp &&
        (m_dataPathFlags & kImageAndStream1) == kImageAndStream1) {
        m_lpdp->SidebandDMAConfig(m_channel, SIDEBAND_DATA_A, m_sensorSideBand.size(),
                                  m_sensorSideBand.data());
        m_lpdp->SidebandDataGo(m_channel);
    }
    return started;
}

int CImageCaptureCore::StartStreamingSlave(uint32_t frameLines, uint32_t exposure, uint16_t gain) {
    m_startDeferred = false;
    if (!m_sensor)
        return -1;
    const sCImageSensorConfig* config = m_sensor->ConfigGet(m_configIndex);
    if (config && config->lineLength && frameLines)
        m_frameRate = platform::SaturateCast<uint32_t>((uint64_t{config->pixelClock} << 8) /
                                                       (uint64_t{config->lineLength} * frameLines));
    m_settings.initFrameRate = platform::SaturateCast<uint16_t>(m_frameRate);
    sMetaData* meta = Meta(m_metaCurrent);
    if (meta) {
        meta->frameRateQ8 = platform::SaturateCast<uint16_t>(m_frameRate);
        meta->ae.exposure = exposure;
        const uint32_t clock = m_sensor->ClockGet();
        meta->ae.exposureUs =
            clock ? platform::SaturateCast<uint32_t>(uint64_t{exposure} * 1000000u / clock) : 0;
        meta->ae.analogGain = gain;
        meta->ae.vFrameSize = frameLines;
    }
    DataPathFlagsUpdate();
    // The slave starts on its master's frame lines, exposure and gain.
    const int started =
        StartDeviceStreaming(frameLines, exposure, gain, meta ? meta->ae.sifrExposure : 0);
    // The first frame is armed as in `StartStreaming`, whatever the word at 0x62C says.
    if (started == 0)
        NewFrameProcessing(m_streamingMode);
    if (m_sensor->IsSimulated())
        m_sensor->StreamingStartSimulate();
    FrameDoneWatchBeforeStreamEnd();
    m_streaming = true;
    TofFirstTrigger();
    m_projectorStartPrepared = false;
    if (m_watchdogFrames >= 1 && m_frameRate)
        FrameDoneTimerStart(m_watchdogFrames);
    return started;
}

void CImageCaptureCore::AppliedExposureStarted(uint32_t frameLines, uint32_t exposure,
                                               uint16_t gain) {
    m_appliedExposure = exposure;
    m_appliedExposureUs = ExposureMicroseconds(m_sensorClock, exposure);
    m_appliedAnalogGain = gain;
    m_appliedVFrameSize = frameLines;
}

int CImageCaptureCore::StartStreamingSlaveVUpdate(uint32_t frameRate) {
    if (!m_sensor)
        return -1;
    const auto rate = platform::SaturateCast<uint16_t>(frameRate);
    m_settings.initFrameRate = rate;
    sMetaData* meta = Meta(m_metaCurrent);
    if (meta)
        meta->frameRateQ8 = rate;
    m_sensor->FrameRateSet(rate);
    const int started = StartDeviceStreaming(m_sensor->TotalVGet(), meta ? meta->ae.exposure : 0,
                                             meta ? meta->ae.analogGain : 0, 0);
    if (!InReplay() && m_watchdogFrames >= 1)
        FrameDoneTimerStart(m_watchdogFrames, frameRate);
    return started;
}

void CImageCaptureCore::FrameDoneTimerStart(uint32_t frames) {
    FrameDoneTimerStart(frames, m_frameRate);
}

void CImageCaptureCore::FrameDoneTimerStart(uint32_t frames, uint32_t frameRate) {
    if (!m_frameDoneTimer || !frameRate)
        return;
    // A watch of 0 frames is none: started, it would run out at the next tick of a healthy
    // stream.
    if (!frames) {
        TimerStop(m_frameDoneTimer);
        return;
    }
    // A watch longer than the timer takes (INT_MAX ticks) is kept at that; the milliseconds are
    // held below 2^32 first, so that their product with the tick rate cannot overflow.
    const uint64_t ms = std::min<uint64_t>(uint64_t{frames} * 256000u / frameRate, UINT32_MAX);
    const uint64_t ticks = ms * TicksPerSecond() / 1000u;
    TimerStop(m_frameDoneTimer);
    TimerStart(m_frameDoneTimer, platform::SaturateCast<int>(ticks ? ticks : 1), 0,
               m_signals[kICSignalFrameDoneTimeout]);
}

void CImageCaptureCore::FrameDoneTimerStop() {
    if (m_frameDoneTimer)
        TimerStop(m_frameDoneTimer);
}

void CImageCaptureCore::FrameDoneWatchBeforeStreamEnd() {
    // A rate set before the stream starts the watch (a time-of-flight rate does), and the start
    // runs on this task: a watch that ran out meanwhile left its signal for after the start,
    // where it would be taken for a stream that never sent a frame. The stream's own watch starts
    // once the start is done.
    if (m_streaming)
        return;
    FrameDoneTimerStop();
    const SemaphoreId timeout = m_signals[kICSignalFrameDoneTimeout];
    if (!timeout)
        return;
    const long state = SemaphoreState(timeout);
    if (state != 0 && state != kSemaphoreSignalledWaitersUnknown)
        return;
    SemaphoreReset(timeout);
    ProcessFrameDoneTimeout();
}

uint32_t CImageCaptureCore::InputSourceGet(int kind) const {
    if (kind >= 4 && kind <= 8)
        return m_sifIndex != 0 ? 6 : 5;
    if (kind == 1 || kind == 3)
        return 6;
    return 255;
}

int CImageCaptureCore::ValidateSifDMAConfig() {
    if (!m_dmaOutput || !m_sensor)
        return 0;
    uint32_t x = 0, y = 0, width = 0, height = 0;
    m_dmaOutput->RegionGet(&x, &y, &width, &height);
    // A region from the buffer's origin is the one the raw request programs: nothing to check.
    if (!x || !y || !width || !height)
        return 0;
    uint8_t compressed = 0;
    m_dmaOutput->CmpEnableGet(&compressed);
    const sCImageSensorConfig* config = m_sensor->ConfigGet(m_sensor->ConfigIndexGet());
    const eFEPixelFormat format = config ? config->pixelFormat : eFEPixelFormat::Raw16;
    const uint64_t need =
        compressed ? ((uint64_t{width} * RawPixelCountGet(format) + 7) >> 3) * height +
                         uint64_t{height} * 256
                   : RawImageBufferSizeGet(width, height, format, eFEPixelPackType::Unpacked);
    const uint64_t have = m_rawBuffer ? m_rawBuffer->PlaneSize(0) : 0;
    if (need <= have || DbgLevelGet() < kDbgLevelError)
        return 0;
    const sMetaData* meta = Meta(m_metaCurrent);
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "SIFR en %d ctrl %d, crop %d x %d",
                   meta ? static_cast<int>(meta->ae.sifrEnabled) : 0,
                   static_cast<int>(m_dataPathFlags), static_cast<int>(width),
                   static_cast<int>(height));
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "ch %zu cmp %d %d startXY %d %d, endXY %d %d",
                   static_cast<size_t>(m_channel), static_cast<int>(compressed),
                   static_cast<int>(format), static_cast<int>(x), static_cast<int>(y),
                   static_cast<int>(x + width), static_cast<int>(y + height));
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%zu:Buf %p,sz (%zu < %zu) %d",
                   static_cast<size_t>(m_channel), static_cast<const void*>(m_rawBuffer),
                   static_cast<size_t>(have), static_cast<size_t>(need),
                   static_cast<int>(m_outputFrameCounter));
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "stride %u sz %d cmpHdr %d wd %u %d",
                   static_cast<unsigned>(m_rawBuffer ? m_rawBuffer->Stride(0) : 0),
                   static_cast<int>(need), static_cast<int>(compressed ? height * 256 : 0),
                   static_cast<unsigned>(width), static_cast<int>(height));
    return 0;
}

void CImageCaptureCore::ProcessStopping() {
    // A paused sensor streams again, so that the stop ends on a frame.
    if (m_pauseState == kPaused && m_sensor) {
        const uint64_t now = IspTimeCodeGet();
        CLogger::Print("sensor in pause state, restarting %llu\n",
                       static_cast<unsigned long long>(TimeCodeMicroseconds(now)));
        const uint64_t minimumUs = uint64_t{m_minPause} * 100;
        const uint64_t pausedUs = TimeCodeMicroseconds(now - m_pauseStopTime);
        if (m_pauseStopTime && pausedUs < minimumUs) {
            CLogger::Print("%s %s: stream pause too short @ %llu - %llu, min %d uS\n", Name(),
                           m_stoppingName,
                           static_cast<unsigned long long>(TimeCodeMicroseconds(m_pauseStopTime)),
                           static_cast<unsigned long long>(TimeCodeMicroseconds(now)),
                           static_cast<int>(minimumUs));
            TaskDelay(static_cast<int>((minimumUs - pausedUs + 900) / 1000));
            m_minPause = 0xFFFF;
        }
        m_sensor->StreamingStart();
        UpdateCoolDownState();
    }
    m_pauseState = kPauseRunning;
    // A running projector ends at its next pulse; a power-off already asked for, or an idle
    // projector, is left as it is.
    if (m_projector && m_projector->runState == CProjectorControl::kRunning)
        m_projector->runState = CProjectorControl::kStopRequested;
    if (m_tof) {
        // A time-of-flight camera ends on a frame of its own fake frame sync, at the fake frame
        // rate (120 frames a second when none is set), fired at once. Its frame-done watch is
        // one frame at that rate; the per-frame watchdog stays as it is for the next stream.
        if (m_tof->tofFrameRate == 0)
            m_tof->tofFrameRate = CTofSequencer::kDefaultFrameRate;
        m_tof->TofOnFakeFSyncTimer();
        FrameDoneTimerStart(1, m_tof->tofFrameRate);
    } else if (m_frameRate) {
        // The host sets the time-out's length (any 32-bit count): twice it saturates, where a
        // count past half the range would wrap to a short watch or to none.
        FrameDoneTimerStart(platform::SaturateCast<uint32_t>(uint64_t{m_watchdogFrames} * 2));
    }
    // The stop command's sender waits until the stop is done; a stop being served is held
    // already, and the command in hand then is another's.
    if (!m_stopServing)
        StopHeldKeep(CommandOwner().CmdHold());
}

void CImageCaptureCore::ProcessStoppedOTF() {
    if (m_updates[0]->UpdateQueueSize() && DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: #%d pending AE Updates at stop",
                       Name(), static_cast<int>(m_updates[0]->UpdateQueueSize()));
    if (!m_rawBuffer && m_dmaOutput)
        m_dmaOutput->Enable(false);
}

void CImageCaptureCore::SidebandStop() {
    if (!m_lpdp || !m_sensor)
        return;
    const sSensorStreamInfo* info = m_sensor->StreamInfoGet(static_cast<int>(m_configIndex));
    if (!info)
        return;
    // The receiver lets go of the side-band stream that the start set up for it: the same plan,
    // so the same stream (the last enabled) and data type, whichever other side-band streams the
    // configuration also enables; releasing any other would leave the started one configured.
    // The sensor's split phase-detection data come on its last stream: that state ends with it.
    const sideband_plan::sSidebandPlan plan = sideband_plan::SidebandPlanOf(*info, m_channel);
    if (info->streams[kSensorStreamSideband3].enabled)
        m_splitPDState = kSplitPDOff;
    if (!plan.on)
        return;
    m_lpdp->SidebandDMAEnable(m_channel, false, SIDEBAND_DATA_A);
    const sSidebandTraffic traffic{.qChain = plan.queue, .bandwidthA = 0, .bandwidthB = 0x7F};
    if (plan.streamId != 0)
        m_lpdp->SidebandDataConfigure(m_channel, SIDEBAND_DATA_A, plan.streamId, false, traffic);
    else if (plan.selectorCount != 0)
        m_lpdp->SidebandDataConfigure(
            m_channel, false, SIDEBAND_DATA_A,
            std::span<const sStreamIDSel>(plan.selectors.data(), plan.selectorCount), traffic);
}

// The stop comes in two steps. Here, at the machine's stop of the stream, the sensor stops, the
// output DMA is shut and the buffers go back; the receiver and the strobe are shut only
// once the machine has stopped (`CaptureDataStop`), so the frame under way still ends.
void CImageCaptureCore::StopStreaming() {
    // The output DMA is shut before any raw buffer leaves: a frame still under way when the
    // frame-done watch ended the stop would otherwise be written, at its end, into a buffer that
    // has gone back to its pool. A stop at a frame's end finds it shut already in the bank
    // selected (`OneFrameDone`), but not in the other bank of a stream that alternates them.
    // The thumbnail's DMA likewise: it writes at the frame's end into the thumbnail buffer that
    // goes back below.
    if (m_dmaOutput)
        RawOutputsOff();
    ThumbnailOff();
    // A raw-input stream never started the sensor or its side band.
    if (m_sensor && !IsReprocessing(m_streamingMode)) {
        SidebandStop();
        CLogger::Print("Sensor frm cnt: %d\n", static_cast<int>(m_sensor->GetFrameCount()));
        m_sensor->StreamingStop();
        if (m_sensor->IsSimulated())
            m_sensor->StreamingStopSimulate();
    }
    // Time-of-flight frames the host sent that no sequence took go back to their pools.
    if (m_tof)
        m_tof->TofFrameSeqCleanup();
    // The raw buffers go back with the output DMA shut; a stopping stream arms no further frame
    // (`ProcessFrameDone` prepares none) and an arm not yet used is taken back below. A raw
    // buffer still held is that of a frame whose end never came (a frame that ends goes out and
    // gives its buffers back at its end, in `OneFrameDone`, before any road reaches this stop):
    // nothing wrote it, so it goes back to its pool unsent, not to the host as a DMA frame of
    // whatever it held before.
    BuffersRelease();
    HeldHostBlocksRelease();
    // The buffers are gone: an arm that no frame has used yet is taken back at once.
    SensorInterfacePark();
    // The source must go idle before the interface is switched off.
    const uint64_t start = Ticks();
    const uint64_t limit = uint64_t{kBusyPollMicroseconds} * TicksPerSecond() / 1000000u;
    bool idle = !CheckBusySource();
    while (!idle && Ticks() - start < limit) {
        TaskDelay(1);
        idle = !CheckBusySource();
    }
    if (idle) {
        SensorInterfaceUnArm();
        if (m_sensorController)
            m_sensorController->Enable(false, true);
    } else if (DbgLevelGet() >= kDbgLevelError) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "sif busysrc timeout");
    }
}

void CImageCaptureCore::LeftoverRawRelease() {
    if (m_leftoverRaw) {
        m_leftoverRaw->Release();
        m_leftoverRaw = nullptr;
    }
}

int32_t CImageCaptureCore::ConnectivityType() const {
    return CSystemConfigurator::ConnectivitiesGet(m_channel)->connectivityType;
}

void CImageCaptureCore::CaptureDataStop(bool quick) {
    FrameDoneTimerStop();
    if (ConnectivityType() != kNotWired)
        SensorInterfaceUnArm();
    if (m_dmaOutput)
        RawOutputsOff();
    ReceiverStop();
    m_streaming = false;
    ProjectorStreamStop();
    if (!quick)
        LedStrobeStreamStop();
    LeftoverRawRelease();
    // The host's manual rate was this stream's; the next one is told its own.
    m_hostFrameRate = 0;
    // A time-of-flight camera's next stream starts at its default rate.
    if (m_tof)
        m_tof->tofFrameRate = CTofSequencer::kDefaultFrameRate;
    // The exposure of the record in hand is the next start's: its time, in lines and in
    // microseconds, and its three gains, every gain a start applies (the second exposure's gains
    // are copied from them there).
    if (const sMetaData* meta = Meta(m_metaCurrent); meta && m_settings.keepExposure) {
        m_keptExposure = {meta->ae.exposure, meta->ae.exposureUs, meta->ae.analogGain,
                          meta->ae.sensorDigitalGain, meta->ae.digitalGain};
        m_settings.keepExposureSaved = 1;
    }
    // The next start takes its front-end crop from its own configuration, or from a new command.
    m_windows.appliedFrontEndCrop = {};
    m_windows.frontEndCropSize = {};
}

void CImageCaptureCore::ProcessStopped() {
    if (m_sensor && !IsReprocessing(m_streamingMode)) {
        CaptureDataStop(false);
    } else {
        FrameDoneTimerStop();
        LeftoverRawRelease();
        m_streaming = false;
    }
    // A host block held for the exposure goes back with the stream, and so do the tables.
    ReplayInputRelease();
    TablesRelease();
    PendingControlFlush();
    MetaBufferRelease();
    if (m_sifUnmasked)
        InterruptsControl(true, static_cast<int>(m_sifIndex));
    if (m_sharedUnmasked)
        InterruptsControl(true, -1);
    m_sifUnmasked = m_sharedUnmasked = false;
    InterruptsUnregister();
    if (m_sensor && m_sensor->BusGet())
        m_sensor->BusGet()->RegisterVBlankMargin(nullptr, nullptr);
    if (m_sensorController && m_thumbDma)
        m_sensorController->DettachFEP();
    m_thumbDma = nullptr;
    m_lastSofTime = 0;
    m_armed = false;
    // The raw-input mode ends with its stream: the channel's next capture start is the sensor's,
    // as on a new channel, and the stream's start sets its mode.
    if (IsReprocessing(m_streamingMode))
        m_streamingMode = kFirstStreamingMode;
    StopsHeldRelease();
}

// ---- Frames -----------------------------------------------------------------------------------

sMetaData* CImageCaptureCore::Meta(CBuffer* buffer) const {
    return buffer ? static_cast<sMetaData*>(buffer->PlaneAddress(0)) : nullptr;
}

void CImageCaptureCore::MetaBufferGet() {
    MetaBufferRelease();
    CBufferPool* pool = Pool(PoolIndex(0, 0, kICPoolMeta));
    if (!pool) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Meta data buffer pool unavailable!\n", Name());
        return;
    }
    m_metaCurrent = pool->Get(kNoWait);
    if (!m_metaCurrent) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Meta data buffer unavailable!\n",
                           Name());
        return;
    }
    m_metaNext = pool->Get(kNoWait);
    for (CBuffer* buffer : {m_metaCurrent, m_metaNext})
        if (buffer) {
            buffer->PayloadSet(0, kMetaDataBytes);
            std::memset(buffer->PlaneAddress(0), 0, kMetaDataBytes);
            FirstFrameDefaults(*static_cast<sMetaData*>(buffer->PlaneAddress(0)));
        }
}

void CImageCaptureCore::MetaBufferNextGet() {
    CBufferPool* pool = Pool(PoolIndex(0, 0, kICPoolMeta));
    if (!pool)
        return;
    m_metaNext = pool->Get(kNoWait);
    if (m_metaNext) {
        m_metaNext->PayloadSet(0, kMetaDataBytes);
        std::memset(m_metaNext->PlaneAddress(0), 0, kMetaDataBytes);
        FirstFrameDefaults(*Meta(m_metaNext));
    } else if (DbgLevelGet() >= kDbgLevelError) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Meta data buffer unavailable!",
                       Name(), "MetaBufferNextGet");
    }
}

// A stream's first record has no frame before it to copy: what readers multiply by starts at
// unity, and the white balance at neutral gains until the first result comes.
void CImageCaptureCore::FirstFrameDefaults(sMetaData& meta) const {
    constexpr uint16_t kUnity8 = 256;
    constexpr uint32_t kUnity13 = 8192;
    constexpr uint16_t kUnity12 = 4096;
    constexpr uint16_t kCalUnity = 0x4000;
    meta.ae.digitalGainRest = kUnity8;
    meta.ae.ispGain = kUnity8;
    meta.ae.evMinusRatio = kUnity8;
    meta.ae.binningGain = kUnity8;
    meta.ae.maxAnalogGain = kUnity12;
    meta.statsGain = meta.wbDigitalGain = meta.wbgDigitalGain = kUnity13;
    meta.awb.calGains = {kCalUnity, kCalUnity};
    meta.awb.gainsRgb = {kUnity12, kUnity12, kUnity12};
    // No flash sequence runs.
    meta.flash.aePhase = meta.flash.awbPhase = meta.flash.afPhase = eFlashPhase::Off;
    // A camera on its own drives its own exposure and white balance and gives the preview.
    meta.isMetaMaster = meta.isMaster = true;
    // No frame-history capture is asked for.
    meta.processing.captureId = -1;
    // Mains at 60 Hz, a mid-grey scene and no bracket, until the exposure's first result.
    meta.ae.flickerFrequency = 60u << 16;
    meta.ae.brightness = 180;
    meta.ae.bracketingMode = eAEBracketingMode::None;
    meta.ae.sceneBrightnessCopy = 180;
    meta.ae.targetBrightness = 200;
    meta.ae.targetRatio = kUnity8;
    meta.ae.exposureBias = kUnity8;
    meta.ae.exposureScale = 1.0f;
    // No tile measured yet; no host bias or manual exposure tagged.
    meta.ae.minTileBrightness = 0;
    meta.ae.maxTileBrightness = UINT32_MAX;
    meta.ae.biasAux = meta.ae.manualAux = kTagNotSet;
    // No manual focus, gains or colour temperature tagged; the white balance's host values stay
    // out of the host block until the white balance has written its own record.
    meta.af.manualTagOut = kTagNotSet;
    // No initial lens position is asked for: the focus filter takes one as the lens's position.
    meta.af.initialPosition = -1;
    meta.awb.manualGainTag = meta.awb.manualCctTag = kTagNotSet;
    meta.awb.hostFilled = 1;
    meta.vhdrGains[0] = meta.vhdrGains[1] = 256.0f;
    // No highlight recovery blends in yet.
    meta.hr.blend = 1.0f;
    meta.hr.digitalGain = kUnity12;
    // The statistics see what the group's master sees; a camera on its own is its own master.
    meta.alignedWindow = capture_zoom::FirstStatsWindow(
        m_windows.crop[capture_zoom::kCropSensorRegion],
        CSystemConfigurator::MasterChannelGet(m_channel) == m_channel);
    meta.distortion.cropWindow = Rect16(meta.alignedWindow);
    meta.alignedWindowValid = true;
    meta.alignedWindowScale = 1;
    // Whether the configuration reads a second exposure, and how often, until the exposure's
    // first result says.
    if (m_sensor) {
        meta.ae.sifrCapable = m_sensor->IsSifrOnGet(m_configIndex);
        meta.ae.sifrEnabled = m_sensor->SifrSkipRatioGet();
        // The second exposure's read-out starts the sensor's extra lines of the reduced-frame
        // read-out below the configuration's vertical read-out offset.
        uint16_t offsetX = 0, offsetY = 0;
        m_sensor->ReadOutOffsetGet(&offsetX, &offsetY, m_configIndex);
        meta.ae.sifrReadoutOffset = m_sensor->OffsetForSifrRDHeightGet() + offsetY;
    }
    // The HDR ratio and the split phase detection in force, until the exposure's first result;
    // without a sensor the ratio of 8.
    constexpr uint16_t kHdrRatioWithoutSensor = 2048;
    meta.ae.hdrRatio = m_sensor ? m_sensor->HdrRatioGet() : kHdrRatioWithoutSensor;
    meta.ae.splitPDActive = m_sensor && m_sensor->SplitPDOnGet();
    // The ISO base that the host gave the configuration's sensor mode (mode 0 without a sensor).
    uint32_t mode = 0;
    if (const sCImageSensorConfig* c = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr)
        mode = GetSensorConfigMode(
            c->binW, c->binH, static_cast<uint8_t>(m_sensor->ConfigBinningModeGet(m_configIndex)),
            m_sensor->IsHDRConfiguration(m_configIndex),
            m_sensor->IsNonQudraConfiguration(m_configIndex));
    meta.ae.isoBase = m_noise.RowGet(mode).isoBase;
    // The channel's strobe mode, and the longest exposure the projector's rating allows it to
    // light (the pattern width that the manual exposure 51739 stands for).
    meta.strobeMode = StrobeModeGet();
    ProjectorSpec spec{};
    if (m_projector && HasProjector() && m_projector->ProjectorSpecGet(&spec) == 0)
        meta.projectorExposureLimitUs = spec.calPatternWidth;
    // The focus base: the focus actuator's configuration word, twice.
    meta.af.lensPos = meta.af.lensPosWord = m_focusDevice ? m_focusDevice->ConfigWordGet() : 0;
    meta.lensDoneSignal = m_focusDevice ? static_cast<uint64_t>(m_metaReady) : 0;
}

float CImageCaptureCore::DecimationRatio(float tableRate, uint16_t frameRateQ8) {
    if (!(tableRate > 0.0f) || frameRateQ8 == 0)
        return 1.0f;
    return std::max(1.0f, tableRate * 256.0f / static_cast<float>(frameRateQ8));
}

void CImageCaptureCore::MetaBufferRelease() {
    for (CBuffer** slot : {&m_metaCurrent, &m_metaNext})
        if (*slot) {
            (*slot)->Release();
            *slot = nullptr;
        }
}

void CImageCaptureCore::BuffersRelease() {
    for (CBuffer** slot : {&m_rawBuffer, &m_secondExposureRaw, &m_thumbnail, &m_splitPDBuffer,
                           &m_statSide[0], &m_statSide[1], &m_secondHostMeta, &m_hostMeta})
        if (*slot) {
            (*slot)->Release();
            *slot = nullptr;
        }
}

void CImageCaptureCore::HeldHostBlocksRelease() {
    for (CBuffer** slot : {&m_heldHostMeta, &m_heldSecondHostMeta})
        if (*slot) {
            (*slot)->Release();
            *slot = nullptr;
        }
}

bool CImageCaptureCore::StatisticsBootOn() {
    uint32_t statistics = 0;
    return CEnvironment::instance &&
           CEnvironment::instance->BootArg(kStatisticsBootArg, &statistics) == 0 && statistics != 0;
}

void CImageCaptureCore::HostMetadataSectionInit() {
    // Boot argument 1 asks for the statistics in the host's block; the projector section is on
    // in replay, and the power readings wherever the board has a supply.
    const bool statisticsOn = StatisticsBootOn();
    const bool powerOn = CPowerSupply::instance != nullptr;
    const eStrobeMode strobeMode = StrobeModeGet();
    const bool projectorLit = m_strobe && (strobeMode == eStrobeMode::Projector ||
                                           strobeMode == eStrobeMode::ProjectorAssisted);
    // The projector section: the projector strobe modes, or a replay. A projector strobe is the
    // projector mode itself, so `HasProjector` adds no camera to them.
    m_hostSections.Init({.statisticsSize = static_cast<uint32_t>(MaxStatSizeGet()),
                         .statisticsOn = statisticsOn,
                         .projectorOn = InReplay() || HasProjector() || projectorLit,
                         .powerOn = powerOn});
    if (powerOn)
        m_powerReadings.fill(kNoPowerReading);
}

void CImageCaptureCore::MiscBufferRequest() {
    HostBlockRequested();
    for (CBuffer** slot : {&m_hostMeta, &m_secondHostMeta, &m_statSide[0], &m_statSide[1]})
        if (*slot) {
            (*slot)->Release();
            *slot = nullptr;
        }
    // A frame without a host block still takes its second block and its side buffers.
    m_hostMeta = HostBlockRequest(kICPoolHostMeta, true, m_heldHostMeta);
    if (m_hostMeta) {
        HostBlockFrameReset(HostBlockBytes(m_hostMeta));
        // What the projector is set to for the frame; its errors follow when the frame is done.
        ProjectorMetaSection(HostBlockBytes(m_hostMeta), true);
    }
    if (sMetaData* frameMeta = Meta(m_metaCurrent)) {
        ProjectorFrameMetaWrite(*frameMeta);
        ProjectorFrameArmMark(*frameMeta);
    }
    // Statistics routing code 1 keeps the frame's statistics, and with them the second block, to
    // itself. The earlier family takes the block only where the frame can go with HR.
    const sMetaData* meta = Meta(m_metaCurrent);
    const bool secondBlock = m_takesSecondHostBlock || (meta && meta->sifrConfig);
    if (secondBlock && (!meta || meta->statsRouting != 1)) {
        m_secondHostMeta = HostBlockRequest(kICPoolSecondHostMeta, false, m_heldSecondHostMeta);
        if (m_secondHostMeta) {
            const std::span<uint8_t> block = HostBlockBytes(m_secondHostMeta);
            if (auto* motion = HostSectionGet<sCIspMetaDataSharedMotion>(block))
                motion->count = 0;
            // Nothing has written the focus engine's values for this frame yet.
            if (auto* af = HostSectionGet<sCIspMetaDataSharedAF>(block))
                af->engineValid = 0;
        }
    }
    for (size_t k = 0; k < m_statSide.size(); k++) {
        CBufferPool* pool = Pool(PoolIndex(0, 0, k == 0 ? kICPoolStatSide0 : kICPoolStatSide1));
        if (!pool)
            continue;
        m_statSide[k] = pool->Get(kNoWait);
        if (m_statSide[k])
            m_statSide[k]->PayloadSet(0, m_statSide[k]->PlaneSize(0));
    }
}

std::span<uint8_t> CImageCaptureCore::HostBlockBytes(CBuffer* block) {
    return {static_cast<uint8_t*>(block->PlaneAddress(0)), block->PlaneSize(0)};
}

void CImageCaptureCore::HostBlocksKeep() {
    // The blocks were never the host's frame: handed back, a block of a pool the host fills would
    // reach it unwritten. A reader (the statistics of an on-the-fly frame) may still hold one,
    // which then goes back as it would have.
    for (auto [slot, held] : {std::pair{&m_hostMeta, &m_heldHostMeta},
                              std::pair{&m_secondHostMeta, &m_heldSecondHostMeta}}) {
        if (!*slot || *held || (*slot)->GetRetain() != 1)
            continue;
        *held = *slot;
        *slot = nullptr;
    }
}

CBuffer* CImageCaptureCore::HostBlockRequest(size_t pin, bool warn, CBuffer*& held) {
    CBufferPool* pool = Pool(PoolIndex(0, 0, pin));
    if (!pool) {
        if (held)
            held->Release();
        held = nullptr;
        return nullptr;
    }
    // A replayed frame waits for the host to give a block back, as a live one cannot; a host that
    // gives none back within the wait has the frame go without.
    CBuffer* buffer = held ? held : pool->Get(InReplay() ? kReplayHostBlockWaitMs : kNoWait);
    held = nullptr;
    // The host's layout must fit the block: else the frame goes without it.
    if (buffer && !m_hostSections.HeaderWrite(HostBlockBytes(buffer), m_sensor != nullptr)) {
        buffer->Release();
        buffer = nullptr;
    }
    if (!buffer) {
        if (warn && DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: Host metadata unavailable.",
                           Name());
        return nullptr;
    }
    buffer->PayloadSet(0, static_cast<uint32_t>(
                              std::min<size_t>(m_hostSections.TotalSize(), buffer->PlaneSize(0))));
    return buffer;
}

void CImageCaptureCore::HostBlockFrameReset(std::span<uint8_t> block) {
    // A block comes back from the host with what an earlier frame was given: the exposure's and
    // the white balance's marks say afresh whether they wrote this frame.
    if (auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block)) {
        ae->valid = 0;
        ae->sequenceAux = -1;
    }
    if (auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(block))
        awb->valid = 0;
    // No still request has claimed the frame yet.
    if (auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block))
        input->requestIndex = 0xFF;
    // The motion samples and the DMA drivers' records are appended afresh.
    if (auto* motion = HostSectionGet<sCIspMetaDataSharedMotion>(block))
        motion->count = 0;
    if (auto* dma = HostSectionGet<sCIspMetaDataSharedDMAConfig>(block))
        dma->count = 0;
    // The marks by which the focus, attention, depth and checksum writers say they wrote this
    // frame. Each section's own bytes only: the span runs to the block's end.
    const auto section = [&](eCISPMetaDataField field) {
        const std::span<uint8_t> bytes = HostSectionBytesGet(block, field);
        return bytes.first(
            std::min<size_t>(bytes.size(), kHostSections[static_cast<size_t>(field)].size));
    };
    const auto firstWordBit16Clear = [&](eCISPMetaDataField field) {
        const std::span<uint8_t> bytes = section(field);
        if (bytes.size() >= 4)
            bytes[2] &= 0xFE;
    };
    if (auto* af = HostSectionGet<sCIspMetaDataSharedAF>(block)) {
        af->afScoresValid = 0;
        af->engineValid = 0;
    }
    firstWordBit16Clear(eCISPMetaDataField::Reserved36);
    firstWordBit16Clear(eCISPMetaDataField::Reserved39);
    // Until attention detection writes the frame, it reports no attention.
    if (auto* attention = HostSectionGet<sCIspMetaDataSharedAttention>(block)) {
        std::memset(attention, 0, sizeof *attention);
        attention->engagementStatus = kAttentionEngagementNoAttention;
    }
    if (const std::span<uint8_t> debug = section(eCISPMetaDataField::AttentionDebug);
        debug.size() >= 8) {
        debug[2] &= 0xFE;
        std::memset(debug.data() + 4, 0, 4);
    }
    if (auto* depth = HostSectionGet<sCIspMetaDataSharedDepth>(block))
        depth->written = 0;
    if (const std::span<uint8_t> crc = section(eCISPMetaDataField::CRC); !crc.empty())
        std::memset(crc.data(), 0, crc.size());
}

void CImageCaptureCore::UpdateHostMetaData(CBuffer* hostMeta) {
    if (!hostMeta)
        return;
    const uint64_t started = IspTimeCodeGet();
    auto* header = static_cast<sCIspMetaDataShared*>(hostMeta->PlaneAddress(0));
    header->version = kHostMetaDataVersion;
    header->chipId = m_chipId;
    header->timestamp = m_rvsyncTime;
    header->frameNumber = static_cast<uint32_t>(m_outputFrameCounter);
    const std::span<uint8_t> block(static_cast<uint8_t*>(hostMeta->PlaneAddress(0)),
                                   hostMeta->PlaneSize(0));
    const std::span<uint8_t> input = HostSectionBytesGet(block, eCISPMetaDataField::Input);
    const sMetaData* meta = Meta(m_metaCurrent);
    if (!meta) {
        HostMetaDataTrace(block, started);
        return;
    }
    uint16_t rangeGain = 256;
    if (input.size() >= sizeof(sCIspMetaDataSharedInput)) {
        auto& info = *reinterpret_cast<sCIspMetaDataSharedInput*>(input.data());
        FrameInformationUpdate(info, *meta);
        FrameInformationFamilyRows(block, info, *meta);
        rangeGain = info.rangeGain;
        // A frame written to a raw buffer of its own has not been through the phase-pixel unit
        // yet, whatever the block said when it last came back.
        if (m_rawBufferWord && !IsReprocessing(m_streamingMode)) {
            info.rawStride = m_rawBufferWord;
            info.rawProcessed = 0;
        }
    }
    if (auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block)) {
        ExposureValuesUpdate(*ae, *meta, rangeGain, IsReprocessing(m_streamingMode), InReplay());
        const sAEMetaData& e = meta->ae;
        if (e.bracketingActive || e.preBracket)
            CLogger::Print(
                "BKTLOG:ch %zu:# %u, bkt (%d, %d, %d, %d, %d), fps %.2f, sifrSkipRatio %d\n",
                static_cast<size_t>(m_channel), header->frameNumber, e.preBracket,
                e.bracketingActive, e.isFirstBracket, e.bracketIndex, e.isLastBracket,
                meta->frameRateQ8 / 256.0, static_cast<int>(e.sifrEnabled));
    }
    if (auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(block))
        WhiteBalanceValuesUpdate(*awb, meta->awb);
    if (auto* af = HostSectionGet<sCIspMetaDataSharedAF>(block))
        FocusSectionUpdate(*af, *meta);
    // The motion samples that follow are of the section's first format, in both blocks; the
    // second block takes the frame's focal length too.
    const std::span<uint8_t> second =
        m_secondHostMeta ? HostBlockBytes(m_secondHostMeta) : std::span<uint8_t>();
    for (const std::span<uint8_t> b : {block, second})
        if (auto* motion = HostSectionGet<sCIspMetaDataSharedMotion>(b))
            motion->version = 1;
    if (const std::span<uint8_t> to = HostSectionBytesGet(second, eCISPMetaDataField::Input);
        to.size() >= sizeof(sCIspMetaDataSharedInput) &&
        input.size() >= sizeof(sCIspMetaDataSharedInput)) {
        auto& from = *reinterpret_cast<const sCIspMetaDataSharedInput*>(input.data());
        auto& info = *reinterpret_cast<sCIspMetaDataSharedInput*>(to.data());
        info.focalLength = from.focalLength;
        info.focalLengthValid = from.focalLengthValid;
    }
    CaptureSectionsUpdate(block, *meta, rangeGain);
    // The exposure's step is reported with the one frame it was taken on.
    Meta(m_metaCurrent)->ae.evDelta = 0;
    HostMetaDataTrace(block, started);
}

void CImageCaptureCore::CaptureSectionsUpdate(std::span<uint8_t> block, const sMetaData& meta,
                                              uint16_t rangeGain) {
    const bool reprocessing = IsReprocessing(m_streamingMode);
    if (auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block)) {
        raw->blcNormGain = meta.blcNormGain;
        raw->blcConstant = kBlcConstant;
        if (!reprocessing)
            raw->dynamicBlackLevel = m_blcDynamic;
    }
    // The stabiliser's calibration; the module's two calibration references before it stay 0, as
    // the environment keeps none for the cameras.
    if (auto* ois = HostSectionGet<sCIspMetaDataSharedOisCalibration>(block);
        ois && CEnvironment::instance && m_sensor) {
        sOisCalData cal{};
        if (m_sensor->OisCalDataGet(&cal) == 0)
            OisCalibrationValuesUpdate(*ois, cal);
    }
    if (m_dmaOutput && !HostSectionBytesGet(block, eCISPMetaDataField::DMAConfig).empty())
        m_dmaOutput->DMAConfigInfoGet(m_channel,
                                      reinterpret_cast<sCIspMetaDataShared*>(block.data()));
    if (auto* pde = HostSectionGet<sCIspMetaDataSharedPDE>(block))
        pde->version = kPdeSectionVersion;
    if (auto* power = HostSectionGet<sCIspMetaDataSharedPower>(block))
        PowerValuesUpdate(*power);
    if (auto* slaves = HostSectionGet<sCIspMetaDataSharedSlaves>(block))
        *slaves = {};
    if (auto* sifr = HostSectionGet<sCIspMetaDataSharedSIFR>(block)) {
        // The read-out time counts in the frame's time code, as the frame's start does.
        const float lineTicks =
            m_sensor ? m_sensor->LineTimeGet() * static_cast<float>(IspTimestampFrequency()) / 1e6f
                     : 0;
        SecondExposureValuesUpdate(*sifr, meta, rangeGain, lineTicks);
    }
    if (auto* split = HostSectionGet<sCIspMetaDataSharedSplitPD>(block))
        SplitPDSectionUpdate(*split, meta);
}

void CImageCaptureCore::OisCalibrationValuesUpdate(sCIspMetaDataSharedOisCalibration& host,
                                                   const sOisCalData& cal) {
    const bool whole = (cal.oisFlags & kOisCrossCouplingSwap) != 0;
    const int32_t gains[4] = {cal.hToMicrons[0], cal.hToMicrons[1], cal.emCoupling[0],
                              cal.emCoupling[1]};
    for (size_t i = 0; i < 4; i++)
        host.values[i] = static_cast<int16_t>(whole ? gains[i] / 256 : gains[i]);
    host.words[0] = static_cast<uint16_t>(cal.neutralHallPosition[0]);
    host.words[1] = static_cast<uint16_t>(cal.neutralHallPosition[1]);
    host.words[2] = static_cast<uint16_t>(cal.micronsToB[0]);
    host.words[3] = static_cast<uint16_t>(cal.micronsToB[1]);
    host.words[4] = static_cast<uint16_t>(cal.hallOffsetTrim[0]);
    host.words[5] = static_cast<uint16_t>(cal.hallOffsetTrim[1]);
    const auto q24 = [](float v) {
        return static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(v) * (1 << 24)));
    };
    const float factors[5] = {cal.radiansFromXtoH[0], cal.radiansFromXtoH[1],
                              cal.radiansFromXtoB[0], cal.radiansFromXtoB[1], cal.vcmSensitivity};
    for (size_t i = 0; i < 5; i++)
        host.factors[i] = q24(factors[i]);
    host.lastWord = static_cast<uint16_t>(cal.vcmStartStepDAC);
    host.flags[0] = cal.autofocusDampingGel;
    host.flags[1] = cal.torvexDampingGel;
    host.flags[2] = cal.vcmStartStepDACValid;
}

void CImageCaptureCore::PowerValuesUpdate(sCIspMetaDataSharedPower& power) {
    sPowerSupplyMeasurements record{};
    CPowerSupply* supply = CPowerSupply::instance;
    if (!supply || !supply->MeasurementsReadGet(&record)) {
        power.valid = 0;
        return;
    }
    // The supply gives four temperatures (degrees) and four voltages (volts), each an IEEE
    // single in its word; the fifth temperature has no reading on these supplies.
    for (size_t i = 0; i < kPowerTemperatureReadings; i++)
        m_powerReadings[i] = std::bit_cast<float>(record.values[i]);
    power.version = kPowerSectionVersion;
    power.valid = 1;
    power.timestamp = static_cast<uint32_t>(m_rvsyncTime);
    for (size_t i = 0; i < m_powerReadings.size(); i++)
        power.temperatures[i] = static_cast<int32_t>(m_powerReadings[i] * 32.0f);
    for (size_t i = 0; i < std::size(power.voltages); i++)
        power.voltages[i] = static_cast<int32_t>(
            std::bit_cast<float>(record.values[kPowerTemperatureReadings + i]) * 10000.0f);
}

void CImageCaptureCore::SecondExposureValuesUpdate(sCIspMetaDataSharedSIFR& sifr,
                                                   const sMetaData& meta, uint16_t rangeGain,
                                                   float lineTime) {
    const sAEMetaData& e = meta.ae;
    sifr.present = meta.sifrPresent;
    sifr.hrOn = meta.hrOn;
    if (meta.sifrPresent) {
        sifr.exposureUs = e.sifrExposureUs;
        sifr.analogGain = e.sifrAnalogGain;
        const uint32_t digital = uint32_t{e.sifrDigitalGain} * rangeGain >> 8;
        sifr.digitalGain = static_cast<uint16_t>(digital);
        sifr.totalDigitalGain = digital;
        sifr.sensorDigitalGain = e.sifrSensorDigitalGain;
        // The second exposure starts its read-out this many lines after the frame's start.
        sifr.timestamp = static_cast<uint64_t>(static_cast<float>(meta.timestamp) +
                                               lineTime * static_cast<float>(e.sifrReadoutOffset));
        sifr.exposureRatio =
            SecondExposureRatio(e.sifrExposure, e.sifrAnalogGain, e.exposure, e.analogGain);
    }
    sifr.hrDigitalGain = meta.sifrPresent && meta.hrOn ? meta.hr.digitalGain : kUnityQ12;
}

uint16_t CImageCaptureCore::SecondExposureRatio(uint32_t secondTicks, uint16_t secondGain,
                                                uint32_t ticks, uint16_t gain) {
    if (ticks == 0 || gain == 0)
        return 0xFFFF;
    const uint64_t ratio = uint64_t{secondTicks} * secondGain * 1024 / ticks / gain;
    return static_cast<uint16_t>(std::min<uint64_t>(ratio, 0xFFFF));
}

void CImageCaptureCore::SplitPDSectionUpdate(sCIspMetaDataSharedSplitPD& split,
                                             const sMetaData& /*meta*/) {
    SplitPDValuesUpdate(split, m_sensor ? m_sensor->GetSplitPDConfig() : nullptr);
}

void CImageCaptureCore::SplitPDValuesUpdate(sCIspMetaDataSharedSplitPD& split,
                                            const sSplitPDConfig* config) {
    // Valid where the sensor has the read-out in use, as the configuration query reports it.
    split.valid = config && config->supported;
    if (!split.valid)
        return;
    split.mode = config->scale;  // 1 binned, 2 not, as in the frame's record
    split.stride = config->paddedLineBytes;
    split.region = {static_cast<uint16_t>(config->x0), static_cast<uint16_t>(config->y0),
                    static_cast<uint16_t>(config->x1 - config->x0 + 1),
                    static_cast<uint16_t>(config->y1 - config->y0 + 1)};
    split.size = config->size;
    split.shift = config->scaleShift;
    split.step = config->interleaveRate;
    split.words[0] = config->size;
    split.words[1] = config->lineBytes;
}

// The frame's record carries the white balance's last result on to the frames it does not read;
// the host gets it on each of them, unless the white balance has written the section itself.
ASSERT_OFFSET(sMetaData, awb.hostFilled, 4528);
ASSERT_OFFSET(sMetaData, awb.cct, 4548);
ASSERT_OFFSET(sMetaData, awb.calGains, 4554);
ASSERT_OFFSET(sMetaData, awb.stable, 4558);
ASSERT_OFFSET(sMetaData, awb.lowStats, 4560);
ASSERT_OFFSET(sMetaData, awb.firstStart, 4562);
ASSERT_OFFSET(sMetaData, awb.gainsRgb, 4564);
ASSERT_OFFSET(sMetaData, awb.lux, 4572);
ASSERT_OFFSET(sMetaData, awb.luxLow, 4576);
ASSERT_OFFSET(sMetaData, awb.luxHigh, 4580);
ASSERT_OFFSET(sMetaData, awb.flashLux, 4588);
ASSERT_OFFSET(sMetaData, awb.flashStates, 4592);
ASSERT_OFFSET(sMetaData, awb.rawHistMeans, 4600);
ASSERT_OFFSET(sMetaData, awb.validBefore, 4616);
ASSERT_OFFSET(sMetaData, awb.factors, 4618);
ASSERT_OFFSET(sMetaData, awb.faceHold, 4622);
ASSERT_OFFSET(sMetaData, awb.faceConfidence, 4624);
ASSERT_OFFSET(sMetaData, awb.faceRect, 4628);
ASSERT_OFFSET(sMetaData, awb.greyGains, 4644);
ASSERT_OFFSET(sMetaData, awb.displayRgb, 4650);

void CImageCaptureCore::WhiteBalanceValuesUpdate(sCIspMetaDataSharedAWB& host,
                                                 const sAWBMetaData& awb) {
    if (awb.hostFilled)
        return;
    host.cct = awb.cct;
    host.firstStart = awb.firstStart;
    host.stable = awb.stable;
    host.calGains[0] = awb.calGains.r;
    host.calGains[1] = awb.calGains.b;
    host.lux = awb.lux;
    host.luxLow = awb.luxLow;
    host.luxHigh = awb.luxHigh;
    host.flashLux = awb.flashLux;
    std::memcpy(host.flashStates, awb.flashStates, sizeof host.flashStates);
    host.lowStats = awb.lowStats;
    host.gains = awb.gainsRgb;
    std::memcpy(host.ccm, awb.ccm, sizeof host.ccm);
    std::memcpy(host.rawHistMeans, awb.rawHistMeans, sizeof host.rawHistMeans);
    host.validBefore = awb.validBefore;
    // The factors go to the host shifted left by 8.
    host.factors[0] = static_cast<uint16_t>(awb.factors[0] << 8);
    host.factors[1] = static_cast<uint16_t>(awb.factors[1] << 8);
    host.faceHold = awb.faceHold;
    host.faceConfidence = awb.faceConfidence;
    std::memcpy(host.faceRect, awb.faceRect, sizeof host.faceRect);
    host.greyGains = awb.greyGains;
    host.displayRgb = awb.displayRgb;
    host.valid = 1;
}

void CImageCaptureCore::LensShadingValuesUpdate(sCIspMetaDataSharedAWB& awb) const {
    constexpr size_t kStateEnd = offsetof(sLensShadingMeta, state) + sizeof(sLSCState);
    if (!m_lscHeld || m_lscHeld->PlaneCount() == 0 || m_lscHeld->PlaneSize(0) < kStateEnd)
        return;
    sLSCState s;
    std::memcpy(
        &s,
        static_cast<const uint8_t*>(m_lscHeld->PlaneAddress(0)) + offsetof(sLensShadingMeta, state),
        sizeof s);
    awb.alsEnabled = s.alsEnabled;
    awb.alsCct = s.cct;
    awb.modulationEnabled = s.modulationEnabled;
    awb.modulationBrightness = static_cast<uint16_t>(s.brightness);
    awb.modulationWeight = s.weight;
    awb.modulationSuspended = s.modulationSuspended;
    LensShadingFamilyValues(awb, s);
    // The ambient-light history, then its ages.
    static_assert(sizeof(sCIspMetaDataSharedAWB::als2State) == 4 * kAls2HistoryLength);
    for (size_t i = 0; i < kAls2HistoryLength; i++) {
        awb.als2State[0][i] = static_cast<uint16_t>(s.als2History[i]);
        awb.als2State[1][i] = s.als2Ages[i];
    }
    awb.alsMethod = s.alsMethod;
    awb.lscSplitting = s.bSplitting;
    awb.lscNormSelect = s.normSelect;
}

// The exposure the sensor used, for the host: the time, the gains (the digital one with the range
// gain, Q8), the bracket's place and what the frame's record carries of the exposure's last
// result. The exposure filter adds what it measured. A frame handed in again keeps the host's
// values and gets only the exposure the sensor would have been given.
void CImageCaptureCore::ExposureValuesUpdate(sCIspMetaDataSharedAE& ae, const sMetaData& meta,
                                             uint16_t rangeGain, bool reprocessing, bool replay) {
    const sAEMetaData& e = meta.ae;
    const uint16_t digitalGain = static_cast<uint16_t>(
        std::min<uint32_t>((uint32_t{e.digitalGain} * rangeGain) >> 8, UINT16_MAX));
    // The total digital gain, with the record's ISP gain (word 2692) in it. The earlier family's
    // word is the range gain times the record's third gain alone; there the ISP gain
    // stays unity (the family puts its ISP share of a split gain into the third gain) unless an
    // exposure result brings one, so both forms are one value, and the reader of a replayed
    // block divides the ISP gain out again by the word at 5256, its scale.
    const uint32_t totalDigitalGain = (uint32_t{digitalGain} * e.ispGain) >> 8;
    if (reprocessing || replay) {
        constexpr uint32_t kReplayGainCap = 0xFF00;
        ae.replayExposureUs = e.exposureUs;
        ae.replayAnalogGain = e.analogGain;
        ae.replayDigitalGain = static_cast<uint16_t>(std::min(totalDigitalGain, kReplayGainCap));
        ae.replaySensorDigitalGain = e.sensorDigitalGain;
    } else {
        ae.replayExposureUs = 0;
        ae.replayAnalogGain = ae.replayDigitalGain = ae.replaySensorDigitalGain = 0;
    }
    if (reprocessing)
        return;
    ae.exposureUs = e.exposureUs;
    ae.analogGain = e.analogGain;
    ae.digitalGain = digitalGain;
    ae.sensorDigitalGain = e.sensorDigitalGain;
    ae.bracketingActive = e.bracketingActive;
    ae.bracketIndex = e.bracketIndex;
    ae.isLastBracket = e.isLastBracket;
    ae.preBracket = e.preBracket;
    ae.isStable = e.isStable;
    ae.sceneBrightness = e.sceneBrightnessCopy;
    ae.targetBrightness = e.targetBrightness;
    ae.lux = e.luxEstimate;
    ae.gainLimited = e.gainLimited;
    ae.exposureBias = e.exposureBias;
    ae.meteringMode = static_cast<uint16_t>(e.meteringMode);
    // The tile grid, row by row, as wide as the exposure measured it.
    ae.numTilesX = static_cast<uint8_t>(e.numTilesX);
    ae.numTilesY = static_cast<uint8_t>(e.numTilesY);
    const size_t columns = std::min<size_t>(ae.numTilesX, kAEGridSize);
    const size_t rows = std::min<size_t>(ae.numTilesY, kAEGridSize);
    for (size_t r = 0; r < rows; r++)
        for (size_t c = 0; c < columns && r * columns + c < std::size(ae.tileBrightness); c++)
            ae.tileBrightness[r * columns + c] = static_cast<uint16_t>(e.tileBrightness[r][c]);
    // Locked only when the exposure says so for this frame.
    ae.locked = 0;
    ae.referenceEitRatio = e.referenceEitRatio;
    ae.meanBrightness = static_cast<uint32_t>(e.brightness);
    ae.evMinusRatio = e.evMinusRatio;
    ae.biasAux = e.biasAux;
    ae.manualAux = e.manualAux;
    ae.evDelta = e.evDelta;
    ae.targetRatio = e.bracketingActive ? e.targetRatio : kUnityQ8;
    ae.bracketingMode = static_cast<uint8_t>(e.bracketingMode);
    ae.secondStrobeValue = e.secondStrobeValue;
    ae.strobeType = static_cast<uint32_t>(e.strobeType);
    // The second exposure-control value (the infrared flow's type, -1 for none) and whether it
    // and the exposure mode are both set: never without a flow; with one, when the frame has a
    // strobe type or the exposure's mode word is 0.
    ae.sequenceAux = e.sequenceAux;
    ae.projectorOn = e.sequenceAux == -1                 ? 0
                     : e.strobeType != eStrobeType::None ? 1
                     : e.aeModeCopy == 0                 ? 1
                                                         : 0;
    ae.exposureScale = static_cast<int16_t>(e.exposureScale * 256.0f);
    ae.bracketParamFlag = e.bracketParamFlag;
    ae.totalDigitalGain = totalDigitalGain;
    ae.ispGain = e.ispGain;
}

void CImageCaptureCore::FrameInformationUpdate(sCIspMetaDataSharedInput& info,
                                               const sMetaData& meta) const {
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    if (!config)
        return;
    info.sensorId = m_sensor->IDGet();
    info.focusDeviceId = m_focusDevice ? m_focusDevice->IDGet() : 0;
    // A module without a focus device reports its fixed pin-hole focal length, 16.16.
    if (!m_focusDevice) {
        bool valid = false;
        const float focal = m_sensor->GetFixedPinHoleFocalLength(valid);
        info.focalLength = static_cast<int32_t>(focal * 65536.0f);
        info.focalLengthValid = valid ? 1 : 0;
    }
    info.strobeId = m_strobe ? m_strobe->IDGet() : 0;
    info.ledId = 0;
    // A frame that the strobe lit carries its currents, the pre-flash's colour temperature and the
    // module's LED calibration.
    if (m_strobe && meta.flash.flashFrame != 0) {
        uint16_t current[2] = {};
        m_strobe->StrobeCurrentGet(&current[0], &current[1]);
        info.strobeCurrent[0] = current[0];
        info.strobeCurrent[1] = current[1];
        info.preflashCct = m_strobe->PreFlashCCTEstimateGet();
        sPerModuleLEDCalibData cal{};
        m_strobe->GetLEDPerModuleCalibData(&cal);
        const float values[4] = {cal.led1RedOverGreen, cal.led1BlueOverGreen, cal.led2RedOverGreen,
                                 cal.led2BlueOverGreen};
        for (size_t k = 0; k < 4; k++)
            info.ledCalibration[k] =
                cal.valid ? static_cast<int16_t>(values[k] * 16384.0f + 0.5f) : int16_t{0};
    }
    // The strobe's word stays 0: no strobe driver gives one.
    const bool reprocessing = IsReprocessing(m_streamingMode);
    if (!reprocessing) {
        info.firstPixel = static_cast<uint32_t>(meta.rawFormat.firstPixel);
        info.readoutTimeUs = static_cast<uint32_t>(m_sensor->LineTimeGet() * meta.rawHeight);
        info.captureSize = m_captureSize;
        info.binW = config->binW;
        info.binH = config->binH;
        info.binningGain = m_sensor->ConfigInfoHalfGet();
        info.configInfoWord = static_cast<uint16_t>(m_sensor->ConfigInfoWordGet());
        // The configuration's sensor mode and the host's characterisation of that mode: noise
        // model words 0, 1, 3 and 2, the ISO base and the other ISO value.
        info.sensorConfigMode =
            GetSensorConfigMode(config->binW, config->binH,
                                static_cast<uint8_t>(m_sensor->ConfigBinningModeGet(m_configIndex)),
                                m_sensor->IsHDRConfiguration(m_configIndex),
                                m_sensor->IsNonQudraConfiguration(m_configIndex));
        const CSensorCharacterisation::sRow row = m_noise.RowGet(info.sensorConfigMode);
        constexpr size_t kNoiseWord[4] = {0, 1, 3, 2};
        for (size_t i = 0; i < std::size(info.noiseModel); i++)
            info.noiseModel[i] = std::bit_cast<uint32_t>(row.noise.value[kNoiseWord[i]]);
        info.isoBase = row.isoBase;
        info.isoSecond = row.iso;
        // The firmware's own texts, from its image header: a block handed back later tells by
        // its release whose geometry it carries, and a reprocessed frame keeps the texts it was
        // taken with. Each text is cut to its field and padded with zeroes.
        std::memset(info.fwVersion, 0, sizeof info.fwVersion);
        std::memset(info.fwLinkedTime, 0, sizeof info.fwLinkedTime);
        std::memset(info.fwToolChain, 0, sizeof info.fwToolChain);
        std::memset(info.fwRepositories, 0, sizeof info.fwRepositories);
        if (const CEnvironment* env = CEnvironment::instance) {
            env->Release(info.fwVersion, sizeof info.fwVersion);
            env->LinkTime(info.fwLinkedTime, sizeof info.fwLinkedTime);
            env->ToolChainVersion(info.fwToolChain, sizeof info.fwToolChain);
            env->RepositoryInfo(info.fwRepositories, sizeof info.fwRepositories);
        }
    }
    info.flashFrameCount = meta.flash.frameCount;
    info.flashFrame = meta.flash.flashFrame;
    info.flashSequenceActive = meta.flash.sequenceActive;
    // The module as the sensor's information record gives it: lens and integrator words, the
    // build identification, the focus limits and the module build.
    const sCImageSensorModuleInfo& module = m_sensorInfo.module;
    static_assert(offsetof(sCImageSensorInfo, module.moduleLensID) == 38);
    static_assert(offsetof(sCImageSensorInfo, module.moduleIntegrator) == 30);
    static_assert(offsetof(sCImageSensorInfo, module.focusInfinityLimit) == 70);
    static_assert(offsetof(sCImageSensorInfo, module.focusMacroLimit) == 72);
    info.moduleWords[0] = module.moduleLensID;
    info.moduleWords[1] = module.moduleIntegrator;
    static_assert(sizeof info.moduleSerial == sizeof module.buildIdentification);
    std::memcpy(info.moduleSerial, module.buildIdentification, sizeof info.moduleSerial);
    info.moduleColorCal[0] = module.focusInfinityLimit;
    info.moduleColorCal[1] = module.focusMacroLimit;
    info.moduleInfoWord = module.moduleBuild;
    // The white balance's calibration bias, red and blue, at 5000 K and then at 2500 K.
    info.calBias5000K[0] = meta.awb.calBias[2];
    info.calBias5000K[1] = meta.awb.calBias[3];
    info.calBias2500K[0] = meta.awb.calBias[0];
    info.calBias2500K[1] = meta.awb.calBias[1];
    info.wbNormFactor = meta.awb.normFactor;
    info.frameSkippingInterval = static_cast<uint8_t>(m_sync.currentRatio);
    info.compressed = meta.rawFormat.compressed;
    info.cropSelector = meta.cropSelector;
    info.compandType = static_cast<uint8_t>(meta.rawFormat.compandType);
    info.bitsPerPixel = static_cast<uint8_t>(RawPixelCountGet(config->pixelFormat));
    info.rawBitDepth = CaptureBitDepth();
    info.configIndex = static_cast<uint8_t>(m_configIndex);
    info.lscTableSource = m_settings.lscTableSource;
    info.frameRateQ8 = meta.frameRateQ8;
    // The raw output writes the capture format word's format and pack type.
    info.pixelFormat = static_cast<uint16_t>(config->pixelFormat);
    info.packType = static_cast<uint16_t>(CapturePack());
    info.setfileMainVersion = m_settings.setfileVersion[0];
    info.setfileSubVersion = m_settings.setfileVersion[1];
    info.sensorTemperature = static_cast<uint16_t>(static_cast<int16_t>(m_sensorTemperature));
    info.sensorTemperatureFraction =
        static_cast<uint16_t>((m_sensorTemperature - std::trunc(m_sensorTemperature)) * 32768.0f);
    info.startConfigIndex = static_cast<uint32_t>(m_configIndex);
    info.pedestal = config->blackLevel;
    info.hdrConfig = meta.hdrConfig;
    info.hdrRatio = meta.hdrConfig ? m_sensor->HdrRatioGet() : uint16_t{256};
    info.rangeGain = meta.rangeGain;
    info.sifrRatio = static_cast<uint16_t>(m_sensor->SIFRRatioGet());
    info.timestampFrequency = IspTimestampFrequency();
    info.rawFormatCode = 5;
    info.hdrFirstMax = static_cast<uint16_t>(meta.hdrFirstMax);
    info.contextKind = 0;
    info.strobeTimes[0] = 0;
    info.strobeTimes[1] = 0;
    info.imageOrientation = static_cast<uint32_t>(m_settings.imageOrientation);
    if (const sCImageSensorConfig* first = m_sensor->ConfigGet(0))
        info.fullSensorSize = {static_cast<uint16_t>(first->width),
                               static_cast<uint16_t>(first->height)};
    info.channel = static_cast<uint16_t>(m_channel);
    info.zoomCrop = Rect16(meta.zoomCrop);
    info.sensorRegion = Rect16(meta.sensorRegion);
    info.outputCropOnSensor = info.sensorRegion;
    info.secondOutputCropOnSensor = info.sensorRegion;
    info.ispCrop = meta.ispCrop;
    info.binningShift =
        m_tuning && m_tuning->EnableFHS(static_cast<uint16_t>(m_configIndex)) ? 1 : 0;
    const capture_zoom::sReportedCrop reported = capture_zoom::ReportedFrontEndCrop(
        m_windows, m_settings.captureCrop, meta.zoomCrop, info.binningShift,
        ChipIDGet() == kChipId9 && m_settings.sbsEnabled);
    info.frontEndCrop = reported.crop;
    info.frontEndOutputSize = reported.size;
    info.frameSource = reprocessing ? eHostFrameSource::Reprocessed
                       : InReplay() ? eHostFrameSource::Replayed
                                    : eHostFrameSource::Sensor;
    info.imageRegion = Rect16(meta.imageRegion);
}

// Warden hears the real-time bandwidth of the streams at each frame's start and end; the
// configurator sends only a change.
void CImageCaptureCore::RealTimeBandwidthRequest() {
    if (CSystemConfigurator* configurator = CSystemConfigurator::instance) {
        uint32_t read = 0;
        uint32_t write = 0;
        configurator->TotalRTBWRGet(read, write);
        configurator->WardenBandWidthRequest(static_cast<int32_t>(read),
                                             static_cast<int32_t>(write));
    }
}

void CImageCaptureCore::ProfileMark(const char* name) {
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->Profiling(name);
}

void CImageCaptureCore::ProcessRVSync() {
    m_rvsyncFrameNumber = m_outputFrameCounter;
    RealTimeBandwidthRequest();
    // The receiver counts its lanes' symbol errors since they were trained; each camera keeps the
    // count on its own lanes. The count is the channel's alone: neither the configuration nor the
    // sensor's link channel changes which lanes it sums.
    if (m_lpdp)
        m_lpdpErrorCount = m_lpdp->ErrorCheck(static_cast<int>(m_channel));
    // A time-of-flight frame's start: the frame after it is programmed, outside the self-test.
    if (m_tof && m_streaming && m_sensor->SpecialFn(7, 0, 0, 0) == 0)
        m_tof->applyNextFrameConfig(m_streamingState == kICStreamStopping);
    // While paused no frame comes: the frame-done timer stays off. A time-of-flight sensor that
    // the firmware's own frame-sync timer triggers is watched from its frames too, as one that an
    // outside sync times: nothing else restarts the watch, which would otherwise run out a few
    // periods into a healthy stream and have its link taken down and its banks started again.
    // A stop's watch, started with the stop, is left to run, a time-of-flight stop's one frame at
    // its fake frame sync's rate and its retries' too: the stop waits for its frame end (in the
    // current family for one that finds the source idle), and while the frames go on starting
    // without one that ends it, a watch restarted by them would never run out and the stop would
    // never end.
    const bool stopWatched = m_streamingState == kICStreamStopping;
    if (m_streamingState != kICStreamStopped && m_streaming && PauseAtRVSync() && m_frameRate &&
        !stopWatched)
        FrameDoneTimerStart(m_watchdogFrames);
    m_frameInterval = m_frameRate ? uint64_t{6'000'000} * 256u / m_frameRate : 0;
    m_lastSofTime = m_rvsyncTime;
    // The frame's start: the sensor updates timed to it. A camera on its own is its own clock
    // master; a wrapper's camera is triggered by its wrapper, which sees every camera's frames.
    if (m_streaming && m_master && &CommandOwner() == this)
        AEUpdateTrigger(true);
    if (m_streaming)
        FlashPost(kFlashEvFrameStart);
    ProfileMark("\tRVSYNC");
    ProcessAtSOF();
    UpdateHostMetaData(m_hostMeta);
    FirstFrameBegun();
    // A frame handed in again brings the lens-shading state it was taken with instead.
    if (m_hostMeta)
        if (auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(std::span<uint8_t>(
                static_cast<uint8_t*>(m_hostMeta->PlaneAddress(0)), m_hostMeta->PlaneSize(0))))
            LensShadingValuesUpdate(*awb);
    ComputeBLC();
    // The receiver counts and clears the link errors that came with the frame; the earlier
    // family's capture machine recovers from one it finds here.
    m_frameLinkError = m_mipi && m_mipi->ErrorCheck() != 0;
    if (m_settings.debugHalt)
        DebugHaltTrigger();
}

namespace {
// This chip's debug block. Its two cross-trigger registers take writes only once the lock-access
// register holds the block's published key (the block comes out of reset locked), so the key goes
// first. The halt request, 15 in the processor's implementation-defined register, goes last, when
// the triggers are in place.
constexpr RegisterBlock kDebugBlock{0x2'1002'0000};
constexpr Register32 kDebugTrigger0{0x000};
constexpr Register32 kDebugTrigger1{0x020};
constexpr Register32 kDebugLockAccess{0xFB0};
constexpr uint32_t kDebugUnlockKey = 0xC5ACCE55;
constexpr platform::SystemRegister kDebugHaltRequest{3, 5, 15, 2, 1};
constexpr uint64_t kDebugHaltRequestValue = 15;
}  // namespace

void CImageCaptureCore::DebugHaltTrigger() {
    kDebugBlock.Write(kDebugLockAccess, kDebugUnlockKey);
    kDebugBlock.Write(kDebugTrigger0, 1);
    kDebugBlock.Write(kDebugTrigger1, 1);
    platform::WriteSystemRegister<kDebugHaltRequest>(kDebugHaltRequestValue);
    platform::DataBarrier();
    platform::InstructionBarrier();
}

void CImageCaptureCore::ProcessFrameDone() {
    // A frame that ends before this stream's sensor has started belongs to the stream before;
    // one that ends after the stop has nothing left to end.
    if ((m_streamingState == kICStreamStarting && !m_streaming) ||
        m_streamingState == kICStreamStopped)
        return;
    const bool replaying = InReplay();
    OneFrameDone();
    // The frame's end gives back the camera's real-time DMAs: the next frame claims those it
    // uses (its front-end path as it is prepared, the statistics and AFE outputs as they are set
    // up), so Warden hears only the traffic that each frame declares.
    if (TunableManager* tunables = TunableManager::GetInstance())
        tunables->InitRTDmaConfig(m_channel, true);
    RealTimeBandwidthRequest();
    if (m_streaming) {
        ProfileMark("\tFVSYNC");
        FlashPost(kFlashEvFrameDone);
    }
    // FVSync: the next frame is prepared while the stream runs; a replay prepares its own.
    if (m_streaming && m_streamingState != kICStreamStopping && !replaying)
        NewFrameProcessing(m_streamingMode);
    if (m_streamingState != kICStreamStopping && m_streamingState != kICStreamStopped)
        m_streamingState = kICStreaming;
    if (m_streamingState == kICStreamStopping &&
        (!StopFrameEndWaitsForIdleSource() || !CheckBusySource())) {
        ProcessStoppedOTF();
        StopStreaming();
        ProcessStopped();
        m_streamingState = kICStreamStopped;
        // A looping replay ends with the stream; one without loop-back ended at the stop.
        if (replaying && m_replay->loopBack)
            ReplayStop(*m_replay);
    }
}

void CImageCaptureCore::SplitPDRequest(bool on) {
    if (on && m_splitPDState != kSplitPDOn)
        m_splitPDState = kSplitPDEnableRequested;
    else if (!on && m_splitPDState == kSplitPDOn)
        m_splitPDState = kSplitPDDisableRequested;
    else if (!on && m_splitPDState == kSplitPDEnableRequested)
        m_splitPDState = kSplitPDOff;
}

void CImageCaptureCore::SplitPDSwitch() {
    if (!m_sensor ||
        (m_splitPDState != kSplitPDDisableRequested && m_splitPDState != kSplitPDEnableRequested))
        return;
    const bool enable = m_splitPDState == kSplitPDEnableRequested;
    const unsigned long long before = TimeCodeMicroseconds(IspTimeCodeGet());
    int result = -1;
    if (!enable) {
        result = m_sensor->SplitPDEnable(false);
        m_splitPDState = kSplitPDOff;
    } else {
        if (!InReplay())
            result = m_sensor->SplitPDEnable(true);
        if (result == 0) {
            m_splitPDState = kSplitPDOn;
            m_dataPathFlags |= kDataPathSplitPD;
        } else {
            m_splitPDState = kSplitPDOff;
        }
    }
    const auto after = static_cast<unsigned long long>(TimeCodeMicroseconds(IspTimeCodeGet()));
    const auto rvsync = static_cast<unsigned long long>(TimeCodeMicroseconds(m_rvsyncTime));
    const auto frameEnd = static_cast<unsigned long long>(TimeCodeMicroseconds(m_frameEndTime));
    if (enable)
        CLogger::Print("Enable SplitPD: %d @%llu %llu (%llu, %llu)\n", result, before, after,
                       rvsync, frameEnd);
    else
        CLogger::Print("Disable SplitPD: %d @%llu %llu (%llu, %llu)\n", result, before, after,
                       rvsync, frameEnd);
}

void CImageCaptureCore::OneFrameDone() {
    m_frameDropped = false;
    // The sensor switches its split phase detection between frames.
    if (m_dataPathFlags & ~kDataPathFirstStream)
        SplitPDSwitch();
    if (m_dmaOutput &&
        (m_streamingMode == eStreamingMode::Dma || m_streamingMode == eStreamingMode::SifDma ||
         m_streamingMode == eStreamingMode::DmaAndOnTheFly)) {
        RawOutputOff();
        // A frame written through both banks left the output on in the second too.
        if (m_dualBank) {
            m_dmaOutput->RegisterBankSelect(kRegisterBank1);
            RawOutputOff();
            m_dmaOutput->RegisterBankSelect(kRegisterBank0);
        }
    }
    const bool replaying = InReplay();
    if (replaying && m_dmaInput)
        m_dmaInput->Enable(false);
    // The time-of-flight sequencer's step: the frame's metadata, the laser and the next frame.
    TofFrameDone();
    CBuffer* done = m_metaCurrent;
    if (sMetaData* meta = Meta(done)) {
        meta->timestamp = FrameStartTimeCode();
        if (!replaying)
            meta->rawBitDepth = CaptureBitDepth();
        meta->rawFormat.streamingMode = m_streamingMode;
        // A frame written to memory is of the memory kind, which asks its readers for a raw read
        // of its buffer, in the capture configuration's pixel format and compand type. A
        // replayed frame keeps the format that came with it.
        if ((m_streamingMode == eStreamingMode::Dma || m_streamingMode == eStreamingMode::SifDma) &&
            !replaying) {
            meta->rawFormat.streamingMode = eStreamingMode::Dma;
            meta->rawFormat.pixelFormat = CaptureFormat();
            meta->rawFormat.compandType = CaptureCompand();
        }
        // Set for every frame that did not come through the sensor interface's own DMA.
        meta->frontEndCrop = m_streamingMode != eStreamingMode::SifDma;
        meta->skipping = static_cast<uint8_t>(std::clamp(m_framesToSkip, 0, 255));
    }
    // The host learns which frames of the cameras belong together.
    if (const sMetaData* meta = Meta(done); meta && m_hostMeta) {
        const std::span<uint8_t> block(static_cast<uint8_t*>(m_hostMeta->PlaneAddress(0)),
                                       m_hostMeta->PlaneSize(0));
        const std::span<uint8_t> input = HostSectionBytesGet(block, eCISPMetaDataField::Input);
        if (input.size() >= sizeof(sCIspMetaDataSharedInput))
            std::memcpy(input.data() + offsetof(sCIspMetaDataSharedInput, syncWord),
                        &meta->syncWord, sizeof(meta->syncWord));
    }
    if (m_rawBuffer && m_hostMeta)
        SifCompressedSizeProcess(m_hostMeta);
    // The frame's errors go to the host with it, and the next frame starts without them.
    if (m_hostMeta) {
        // The strobe's pulses of the frame (the low byte; 255 without a strobe). The errors
        // clear, but for those the family holds over to the next frame.
        const std::span<uint8_t> block(static_cast<uint8_t*>(m_hostMeta->PlaneAddress(0)),
                                       m_hostMeta->PlaneSize(0));
        ProjectorMetaSection(block, false);
        const std::span<uint8_t> input = HostSectionBytesGet(block, eCISPMetaDataField::Input);
        if (input.size() >= sizeof(sCIspMetaDataSharedInput)) {
            auto& info = *reinterpret_cast<sCIspMetaDataSharedInput*>(input.data());
            info.strobePulseCount =
                m_strobe ? static_cast<uint8_t>(m_strobe->StrobePulseCountGet(false)) : 0xFF;
            info.errorFlags = m_errorFlags;
        }
        m_errorFlags = ErrorFlagsHeldOver(m_errorFlags);
    }
    // On the fly the frame's capture data went out when it was armed.
    const bool onTheFly = m_streamingMode == eStreamingMode::OnTheFly ||
                          m_streamingMode == eStreamingMode::DmaAndOnTheFly;
    if (onTheFly) {
        if (!m_armedInTime) {
            m_droppedFrames++;
            m_frameDropped = true;
        }
    } else if (done && m_rawBuffer && m_armedInTime) {
        CaptureDataSend2LC(done);
        CaptureDataSend(done);
        // Sent at its end, the frame leaves the next one unsent; an on-the-fly frame's send, as
        // it is armed, stands through its end.
        m_captureDataSent = false;
    } else if (!m_rawBuffer || !m_armedInTime) {
        // Dropped without a raw frame, or armed late: nothing goes on.
        m_droppedFrames++;
        m_frameDropped = true;
        HostBlocksKeep();
    }
    // The next frame's record starts as a copy of this one's, so that what no writer changes
    // (the flash sequence's phases, the white balance, the gains) holds from frame to frame.
    if (sMetaData* next = Meta(m_metaNext); next && Meta(done))
        std::memcpy(next, Meta(done), kMetaDataBytes);
    // A replayed frame's buffer is written by the replay alone: no late arm writes it again.
    if (!m_leftoverRaw && m_rawBuffer && !replaying) {
        m_leftoverRaw = m_rawBuffer;
        m_leftoverRaw->Retain();
    }
    // The frame's sMetaData went out with it, or is dropped with its frame.
    if (m_metaCurrent) {
        m_metaCurrent->Release();
        m_metaCurrent = nullptr;
    }
    m_metaCurrent = m_metaNext;
    m_metaNext = nullptr;
    MetaBufferNextGet();
    BuffersRelease();
    // The replay's input is kept while the exposure is still to be written into it.
    if (!(replaying && m_replay->inputHold && !m_replay->exposureWritten))
        ReplayInputRelease();
    if (replaying)
        ReplayFrameDone();
}

void CImageCaptureCore::CaptureDataSend(CBuffer* meta) {
    // Whatever of it goes on, the frame's capture data counts as sent once this returns: until
    // the next frame's start (or, in the DMA modes, the frame's end) clears the mark, the sensor's
    // bus takes the frame's end as past its send.
    struct sSentMark {
        bool& sent;
        bool mark = true;
        ~sSentMark() {
            if (mark)
                sent = true;
        }
    } sentMark{m_captureDataSent};
    // A time-of-flight camera with a sink gives it each frame as it came, the raw frame and its
    // host block, and nothing else; that hand-over ends the send before the mark is set.
    if (m_tof && Output(OutputIndex(0, 0, kICOutputSink))) {
        sentMark.mark = false;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 2;
        message.body.list.buffers[0] = m_rawBuffer;
        message.body.list.buffers[1] = m_hostMeta;
        if (Deliver(OutputIndex(0, 0, kICOutputSink), &message, kNoWait) != 0 &&
            DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: sink falls behind\n", Name());
        return;
    }
    // A frame armed late, or whose arm the interface missed, holds no whole picture: none of it
    // goes on, and its host blocks serve the next frame.
    if (const sMetaData* frame = Meta(meta);
        !frame || !frame->frameValid || m_missedArmCount != 0) {
        HostBlocksKeep();
        return;
    }
    if (!Output(OutputIndex(0, 0, kICOutputMain)))
        return;
    // The ten slots of the main output: the raw frame, its sMetaData, host metadata and second
    // host metadata, in slot 4 the shading table the frame was taken with, in slot 5 the raw
    // frame again as the reference that the frame history keeps, in slots 6 and 7 the statistics
    // side buffers (in 7 the HR thumbnail instead when the frame has HR on), and in slot 8 the
    // frame's second exposure when it has one, else its split phase-detection data, and in slot
    // 9, for a frame of the sensor interface's own DMA, the shading table held.
    constexpr size_t kMainSlots = 10, kSecondHostSlot = 3, kShadingTableSlot = 4,
                     kRawReferenceSlot = 5, kStatSideSlot = 6, kThumbnailSlot = 7,
                     kSecondExposureSlot = 8, kHeldShadingSlot = 9;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = kMainSlots;
    message.body.list.buffers[0] = m_rawBuffer;
    message.body.list.buffers[1] = meta;
    message.body.list.buffers[2] = m_hostMeta;
    message.body.list.buffers[kSecondHostSlot] = m_secondHostMeta;
    message.body.list.buffers[kRawReferenceSlot] = m_rawBuffer;
    message.body.list.buffers[kStatSideSlot] = m_statSide[0];
    message.body.list.buffers[kThumbnailSlot] = m_statSide[1];
    // A frame that asks for it takes the channel's frame type again (the route word's bits 24
    // to 27): a replayed frame's own word came from the block it was recorded with.
    if (sMetaData* record = Meta(meta); record && record->frameKindRefresh) {
        sFrameSyncWord channel;
        std::memcpy(&channel, &m_sync.syncWord, sizeof(channel));
        record->syncWord.groupSize = channel.groupSize;
    }
    // Every valid frame goes to processing: the record's frame-kind word is the sync word,
    // whose low bits the camera pairs fill with their running sync tag, so a word of 2 is a tag
    // and no kind of frame is sent only every second frame.
    // A projector's frame that its mode withholds (a filler frame of its control table) goes to
    // none of the picture's readers: no shading or tone table, parameters or processing. The lens
    // controller was told of it before, and its buffers go back with the frame's end.
    if (const sMetaData* record = Meta(meta);
        record && HasProjector() && (record->projectorMode.flags & kProjectorModeWithhold))
        return;
    ShadingAndToneSend(meta);
    // The held table once it has taken effect, or while none has; the applied one while a newer
    // table waits.
    message.body.list.buffers[kShadingTableSlot] =
        m_lscPending && m_lscApplied ? m_lscApplied : m_lscHeld;
    if (m_streamingMode == eStreamingMode::SifDma)
        message.body.list.buffers[kHeldShadingSlot] = m_lscHeld;
    // Slot 8: the second exposure, or else the split phase-detection data once the sensor's
    // stream delivered it for a frame read out with it; that data goes on to the depth engine.
    constexpr uint32_t kSplitPDDelivered = kDataPathStream3 | kDataPathSdpReceived;
    sMetaData* slot8Record = Meta(meta);
    if (slot8Record)
        slot8Record->spdOutput = 0;
    if (slot8Record && slot8Record->sifrPresent) {
        message.body.list.buffers[kSecondExposureSlot] = m_secondExposureRaw;
    } else if (slot8Record && slot8Record->splitPD.on && m_splitPDBuffer &&
               (m_dataPathFlags & kSplitPDDelivered) == kSplitPDDelivered) {
        message.body.list.buffers[kSecondExposureSlot] = m_splitPDBuffer;
        slot8Record->spdOutput = 1;
    }
    if (const sMetaData* record = Meta(meta); record && record->hrOn)
        message.body.list.buffers[kThumbnailSlot] = m_thumbnail;
    if (const sMetaData* record = Meta(meta); record && (DebugWord() & kTraceFrameSend)) {
        const uint64_t rvsyncUs = m_rvsyncTime / 6, frameEndUs = m_frameEndTime / 6;
        CLogger::Print(
            "%s spd Frame[%d] sifr %d spd mode %x %d %s ptr %p delt %lld. Rvsync@%lld "
            "Fvsync@%lld\n",
            Name(), static_cast<int>(record->frameNumber), static_cast<int>(record->sifrPresent),
            static_cast<unsigned>(m_dataPathFlags), static_cast<int>(record->splitPD.on),
            (m_dataPathFlags & kDataPathSplitPD) ? "ON" : "OFF",
            static_cast<void*>(message.body.list.buffers[kSecondExposureSlot]),
            static_cast<long long>(frameEndUs - rvsyncUs), static_cast<long long>(rvsyncUs),
            static_cast<long long>(frameEndUs));
    }
    // The host learns whether the frame's camera led the exposure.
    if (const sMetaData* record = Meta(meta); record && m_hostMeta) {
        const std::span<uint8_t> block(static_cast<uint8_t*>(m_hostMeta->PlaneAddress(0)),
                                       m_hostMeta->PlaneSize(0));
        const std::span<uint8_t> input = HostSectionBytesGet(block, eCISPMetaDataField::Input);
        if (input.size() >= sizeof(sCIspMetaDataSharedInput))
            input[offsetof(sCIspMetaDataSharedInput, isMaster)] = record->isMaster ? 1 : 0;
    }
    // A full pipe: the frame is dropped, and counted as dropped.
    if (Deliver(OutputIndex(0, 0, kICOutputMain), &message, kNoWait) != 0) {
        m_droppedFrames++;
        m_frameDropped = true;
        if (DbgLevelGet() >= kDbgLevelWarning) {
            const sMetaData* record = Meta(meta);
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "%s: Processing not able to catch up, dropping frame #%d", Name(),
                           record ? static_cast<int>(record->frameNumber) : -1);
        }
    }
}

static_assert(CImageCaptureCore::kLtmCounterByte == offsetof(sLTMMetaDataBuffer, historyWord));
static_assert(CImageCaptureCore::kLscCounterByte == offsetof(sLensShadingMeta, settingCounter));
static_assert(CImageCaptureCore::kLscCropByte == offsetof(sLensShadingMeta, feWindow));
static_assert(CImageCaptureCore::kLscWhitePointByte == offsetof(sLensShadingMeta, als2Values));
static_assert(CImageCaptureCore::kLscHrFlagByte == offsetof(sLensShadingMeta, adjustedProfile) +
                                                       offsetof(sLensShadingProfile, normalised));
static_assert(CImageCaptureCore::kLscAdjustedDivisorByte ==
              offsetof(sLensShadingMeta, adjustedProfile) + offsetof(sLensShadingProfile, divisor));
static_assert(CImageCaptureCore::kLscBaseDivisorByte ==
              offsetof(sLensShadingMeta, baseProfile) + offsetof(sLensShadingProfile, divisor));

void CImageCaptureCore::ToneMappingPost() {
    // The tone-mapping table goes on once; the post takes its own reference.
    const size_t tone = OutputIndex(0, 0, kICOutputToneMapping);
    if (!m_ltmHeld || !Output(tone))
        return;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = m_ltmHeld;
    Deliver(tone, &message, kNoWait);
    m_ltmHeld->Release();
    m_ltmHeld = nullptr;
}

bool CImageCaptureCore::HeldShadingHrFlag() const {
    if (!m_lscHeld || !m_lscHeld->PlaneCount() || m_lscHeld->PlaneSize(0) <= kLscHrFlagByte)
        return false;
    return static_cast<const uint8_t*>(m_lscHeld->PlaneAddress(0))[kLscHrFlagByte] != 0;
}

void CImageCaptureCore::ShadingAndToneSend(CBuffer* meta) {
    const sMetaData* record = Meta(meta);
    if (!record)
        return;
    // The held shading table changed when the crop into the scaler moved from the one it was
    // made for; it takes the frame's white point to the shading filter.
    bool changed = false;
    if (m_lscHeld && m_lscHeld->PlaneCount() &&
        m_lscHeld->PlaneSize(0) >= kLscWhitePointByte + sizeof(record->awb.rawWp)) {
        auto* table = static_cast<uint8_t*>(m_lscHeld->PlaneAddress(0));
        static_assert(sizeof(record->fsclInRect) == 16);
        changed = m_streaming && std::memcmp(table + kLscCropByte, &record->fsclInRect,
                                             sizeof(record->fsclInRect)) != 0;
        std::memcpy(table + kLscWhitePointByte, record->awb.rawWp, sizeof(record->awb.rawWp));
    }
    ToneMappingPost();
    // A pending table takes effect on a frame whose slot runs and that no flash sequence of the
    // focus holds.
    const bool slot = !s_slotRuns || s_slotRuns(kShadingSlot, m_channel, record->frameNumber,
                                                record->decimationRate);
    if (slot && m_lscPending && m_lscHeld && record->flash.afPhase == eFlashPhase::Off) {
        m_lscPending = false;
        if (m_lscApplied)
            m_lscApplied->Release();
        m_lscHeld->Retain();
        m_lscApplied = m_lscHeld;
        ShadingPost(meta, m_lscApplied);
        if (changed)
            m_lscSent = true;
    } else if (changed && !m_lscSent) {
        ShadingPost(meta, m_lscHeld);
        m_lscSent = true;
    }
}

void CImageCaptureCore::ShadingPost(CBuffer* meta, CBuffer* table) {
    const size_t output = OutputIndex(0, 0, kICOutputLensShading);
    if (!Output(output))
        return;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 2;
    message.body.list.buffers[0] = meta;
    message.body.list.buffers[1] = table;
    // A full pipe loses the post; the shading filter keeps the table it had.
    Deliver(output, &message, kNoWait);
}

void CImageCaptureCore::HandshakeFill() {
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    m_handshake = {};
    m_handshake.frameNumber = static_cast<uint32_t>(m_rvsyncFrameNumber + 1);
    const bool sized = m_outputSize.width != 0 && m_outputSize.height != 0;
    m_handshake.srcWidth = sized    ? m_outputSize.width
                           : config ? platform::SaturateCast<uint16_t>(config->width)
                                    : 0;
    m_handshake.srcHeight = sized    ? m_outputSize.height
                            : config ? platform::SaturateCast<uint16_t>(config->height)
                                     : 0;
    m_handshake.doneSignal = static_cast<uint64_t>(m_signals[kICSignalEventAck]);
    m_handshake.doneSignal2 = static_cast<uint64_t>(m_signals[kICSignalEventAck2]);
    m_handshake.altFrame = FrameBank(m_handshake.frameNumber);
}

uint32_t CImageCaptureCore::FrameBank(uint32_t frameNumber) const {
    // A replayed frame's data source keeps the bank of the channel's replay input.
    // A frame written through both banks keeps bank 0 for its first exposure.
    if (m_settings.bankOpMode != kBankOpModeAlternate || InReplay() || m_dualBank)
        return 0;
    return frameNumber & 1;
}

void CImageCaptureCore::InitProcWindow() {
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    if (!config)
        return;
    uint16_t height = config->height;
    if (m_sensor->IsSifrOnGet(m_configIndex)) {
        sBTRect region{};
        m_sensor->ImageDataRegionGet(m_configIndex, &region);
        height = platform::SaturateCast<uint16_t>(region.height);
    }
    capture_zoom::InitProcWindow(m_windows, config->width, height);
    m_outputSize = {};
    if (IProcWindows* windows = IProcWindows::instance) {
        const sCIspRect16& crop = m_windows.ispInputCrop;
        windows->ISPInputCropSet(m_channel, {crop.x, crop.y, crop.width, crop.height});
    }
}

void CImageCaptureCore::UpdateProcWindow(const sMetaData& meta, uint32_t binShift) {
    IProcWindows* windows = IProcWindows::instance;
    if (!windows)
        return;
    sProcWindowRect rects;
    sProcWindowSize sizes;
    capture_zoom::ChainToProcWindows(m_windows, meta.rawWidth, meta.rawHeight, rects, sizes);
    sProcWindowSetArgs args;
    args.history = true;
    args.cropMask = capture_zoom::kStoredCropMask;
    args.sizeMask = capture_zoom::kStoredSizeMask;
    args.bypass = m_settings.sbsEnabled;
    args.binning = binShift != 0;
    windows->ProcWindowSet(m_channel, static_cast<uint32_t>(m_outputFrameCounter), rects, sizes,
                           args);
}

void CImageCaptureCore::SifrPathUpdate(sMetaData& meta) {
    const bool sifr = m_sensor && m_sensor->IsSifrOnGet(m_configIndex);
    // The SIFR path serves a camera that another one clocks.
    const bool path = sifr && m_sifrRequest && !m_master;
    if (path != m_sifrPath)
        m_sifrZoomRefresh = true;
    m_sifrPath = path;
    // While a new skip ratio of none waits for the readout window, the frame is one exposure.
    const bool skipWaits = m_sensor && m_sensor->SifrSkipRatioGet() == 0 &&
                           m_sensor->SifrSkipPendingGet() != 0 && !InReplay();
    m_dualBank = !skipWaits && sifr && !m_sifrPath && m_sensor->SifrDualBankGet(m_configIndex);
    meta.dualBankWrite = m_dualBank;
    if (m_sensorController)
        m_sensorController->EnableFEPDualBankWr(m_dualBank);
}

sCIspSize16 CImageCaptureCore::RawOutputFrame(const sCImageSensorConfig& config) const {
    const sBTRect& window = m_windows.appliedSensorRegion;
    if (window.width == 0 || window.height == 0 || !m_sensor)
        return {config.width, config.height};
    // The buffer holds the configuration's frame at its line: a window reaching past it is
    // written no further.
    const auto width = static_cast<uint16_t>(std::min<uint32_t>(window.width, config.width));
    if (!m_sensor->IsSifrOnGet(m_sensor->ConfigIndexGet()))
        return {width, static_cast<uint16_t>(std::min<uint32_t>(window.height, config.height))};
    // With a second exposure the window is in the first exposure's lines and the raw height
    // counts the second's behind them. The buffer holds the configuration's lines: a window taller
    // than half of them is written no further, and its second exposure is not all there.
    return {width,
            static_cast<uint16_t>(std::min<uint32_t>(RawHeightGet(window.height), config.height))};
}

uint32_t CImageCaptureCore::BankOutputLines(uint32_t lines) const {
    const uint32_t bound = m_sensor ? ReadOutWindowLines(m_sensor->ConfigIndexGet()) : 0;
    return bound != 0 ? std::min(lines, bound) : lines;
}

uint32_t CImageCaptureCore::ReadOutWindowLines(int configIndex) const {
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(configIndex) : nullptr;
    if (!config)
        return 0;
    uint32_t lines = config->height;
    if (m_sensor->IsSifrOnGet(configIndex)) {
        sBTRect picture{};
        m_sensor->ImageDataRegionGet(configIndex, &picture);
        if (picture.height != 0)
            lines = static_cast<uint32_t>(std::min<int64_t>(
                lines, int64_t{std::max(picture.y, int32_t{0})} + picture.height));
    }
    return lines;
}

bool CImageCaptureCore::ReadOutWindowRefused(const sBTRect& window) const {
    // A window starting above or left of the frame has rows or columns the sensor cannot read:
    // its registers would wrap, and the ISP's input crop, worked out as if the picture began that
    // far into the window, would reach past the lines and columns the frame holds.
    if (window.x < 0 || window.y < 0)
        return true;
    if (!m_sensor || !m_sensor->ConfigGet(m_configIndex) || !m_sensor->IsSifrOnGet(m_configIndex))
        return false;
    return int64_t{window.y} + window.height > ReadOutWindowLines(m_configIndex);
}

void CImageCaptureCore::UpdateZoomParamForSif() {
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    if (!config)
        return;
    const sBTRect& region = m_windows.appliedSensorRegion;
    const auto width = static_cast<uint16_t>(region.width);
    const auto height = static_cast<uint16_t>(region.height);
    const auto rawHeight = static_cast<uint16_t>(RawHeightGet(region.height));
    const eDMAPixelFormat format = RawDmaFormat(CaptureFormat());
    if (m_dmaOutput) {
        // The output writes the frame as far as its buffer holds it: through both banks each bank
        // is given the window's width and no more than one exposure's picture lines, region and
        // size alike; through one bank the region is the window's raw lines (halved when the
        // second exposure is not written), the size the raw lines unhalved. The raw buffer request
        // programs the same region again, and a size with the halved lines, which is what the
        // output keeps for the frame. The interface below is given the window as the sensor sends
        // it.
        const sCIspSize16 frame = RawOutputFrame(*config);
        if (m_dualBank) {
            const auto lines = static_cast<uint16_t>(BankOutputLines(height));
            for (const eRegisterBankSelection bank : {kRegisterBank0, kRegisterBank1}) {
                m_dmaOutput->RegisterBankSelect(bank);
                m_dmaOutput->RegionSet(0, 0, frame.width, lines);
                m_dmaOutput->Config(frame.width, lines, format, CapturePack(), CaptureCompand());
            }
            m_dmaOutput->RegisterBankSelect(kRegisterBank0);
        } else {
            const auto lines = static_cast<uint16_t>(
                raw_layout::OutputLines(frame.height, IsSifrFrameDisableInDMA()));
            m_dmaOutput->RegionSet(0, 0, frame.width, lines);
            m_dmaOutput->Config(frame.width, frame.height, format, CapturePack(), CaptureCompand());
        }
    }
    if (!m_sensorController)
        return;
    m_sensorController->Config(width, rawHeight, config->pixelFormat);
    m_sensorController->ConfigFEPSrcSize(width, m_dualBank ? height : rawHeight);
    const sCIspRect16& crop = m_windows.ispInputCrop;
    m_sensorController->Crop(0, 0, crop.width, crop.height);
    uint32_t horizontal = 0, vertical = 0;
    if (SifBinParamGet(&horizontal, &vertical))
        m_sensorController->BinConfig(horizontal || vertical,
                                      static_cast<uint16_t>(width >> horizontal),
                                      static_cast<uint16_t>(rawHeight >> vertical));
    else
        m_sensorController->BinConfig(false, width, rawHeight);
}

void CImageCaptureCore::FrameOutputProgram() {
    if (m_sifrZoomRefresh)
        FrameOutputRefresh();
}

void CImageCaptureCore::FrameOutputRefresh() {
    m_sifrZoomRefresh = false;
    UpdateZoomParamForSif();
}

void CImageCaptureCore::UpdateZoomParam(sMetaData& meta, bool sentBack) {
    using namespace capture_zoom;
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    if (!config)
        return;
    // The front-end scaler halves the width of a binned sensor's frame.
    const uint32_t binShift =
        m_tuning && m_tuning->EnableFHS(static_cast<uint16_t>(m_configIndex)) ? 1 : 0;
    sBTRect region{};
    m_sensor->ImageDataRegionGet(m_configIndex, &region);
    meta.imageRegion = region;
    // A frame sent back is of its block's configuration, which need not be the one in force: its
    // size is that configuration's, and its lines count a second exposure only where that
    // configuration reads one.
    const int own = sentBack && meta.configIndex < m_sensor->ConfigCountGet()
                        ? static_cast<int>(meta.configIndex)
                        : m_configIndex;
    const sCImageSensorConfig* ownConfig = m_sensor->ConfigGet(own);
    if (!ownConfig)
        ownConfig = config;
    sBTRect ownRegion = region;
    if (own != m_configIndex)
        m_sensor->ImageDataRegionGet(own, &ownRegion);
    const bool ownSecond = m_sensor->IsSifrOnGet(own);
    meta.rawWidth = ownConfig->width;
    meta.rawHeight = ownSecond ? ownRegion.height : ownConfig->height;
    // The crop's thousandths are of the frame as the sensor delivers it.
    meta.activeWidth = meta.rawWidth;
    meta.activeHeight = meta.rawHeight;
    sWindowChain& chain = m_windows;
    // The split phase-detection crop travels in the frame's record, which each stream's first
    // record starts without: every stream gives the sensor its crop on its first frame.
    bool splitCropChanged = false;
    if (meta.splitPDCrop.width == 0) {
        meta.splitPDCrop = chain.crop[kCropZoom];
        splitCropChanged = true;
    }
    // A stream's first frame always programs the read-out window, and so does a frame whose
    // second-exposure skip ratio changed while the sensor waits for the window to follow it.
    const uint32_t skipRatio = m_sensor->SifrSkipRatioGet();
    const bool firstFrame = m_rvsyncFrameNumber + 1 == 0;
    const bool skipChanged = firstFrame || skipRatio != m_frameSifrSkipRatio;
    const bool skipPending =
        m_sensor->IsSifrOnGet(m_configIndex) && skipChanged && m_sensor->SifrSkipPendingGet() == 1;
    // The new ratio is remembered, and a ratio that the configuration cannot read is warned of
    // and its second-exposure request cleared.
    const auto skipRatioTake = [&] {
        if (skipRatio >= 1 && !m_sensor->IsSifrOnGet(m_configIndex)) {
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, m_skipRatioText, m_configIndex,
                           static_cast<int>(skipRatio));
            m_sifrRequest = false;
        }
        meta.hrOn = skipRatio > 0;
        m_frameSifrSkipRatio = skipRatio;
    };
    // A frame sent back keeps the window it was read out at, and its input crop and size follow
    // from that window; without a stream it would count as a first frame and take the chain's.
    if ((chain.changes & kChangedSensorRegion) || firstFrame || skipPending || sentBack) {
        if (!sentBack)
            chain.appliedSensorRegion = chain.crop[kCropSensorRegion];
        const sBTRect& applied = chain.appliedSensorRegion;
        uint16_t offsetX = 0, offsetY = 0, cropX = 0, cropY = 0;
        m_sensor->ReadOutOffsetGet(&offsetX, &offsetY, CImageSensor::kNoConfig);
        m_sensor->SensorDigitalCropGet(&cropX, &cropY);
        const sReadOutWindow w = ReadOutWindow(applied, offsetX, offsetY, cropX, cropY);
        // The window is written for the next frame at once: no sensor operation tells a sensor
        // that cannot change its read-out between frames, so no frame waits in standby for it.
        if (!sentBack)
            m_sensor->ReadOutSizeSet(true, w.firstColumn, w.lastColumn, w.firstRow, w.lastRow,
                                     w.rows, false);
        m_readoutStart[0] = w.firstColumn;
        m_readoutStart[1] = w.firstRow;
        meta.splitPDCrop.width = std::min(meta.splitPDCrop.width, applied.width + cropX);
        meta.splitPDCrop.height = std::min(meta.splitPDCrop.height, applied.height + cropY);
        if (skipChanged && !m_skipRatioEveryFrame)
            skipRatioTake();
        chain.ispInputCrop = IspInputCrop(region, applied);
        // A frame sent back is zoomed as its block gives: over its own ISP input.
        if (sentBack) {
            const sCIspRect16& input = chain.ispInputCrop;
            chain.appliedZoomCrop = {input.x, input.y, input.width, input.height};
        }
        const uint32_t rawLines = own == m_configIndex ? RawHeightGet(applied.height)
                                  : ownSecond          ? 2u * applied.height
                                                       : applied.height;
        m_outputSize = {chain.ispInputCrop.width, platform::SaturateCast<uint16_t>(rawLines)};
        // The DMA output and the sensor interface follow the new window.
        m_sifrZoomRefresh = true;
    }
    // A frame sent back keeps its block's zoom and front-end crops; the host's wait for the
    // frames that follow.
    if ((chain.changes & kChangedZoomCrop) && !sentBack) {
        chain.appliedZoomCrop = chain.crop[kCropZoom];
        meta.splitPDCrop = chain.crop[kCropZoom];
        splitCropChanged = true;
    }
    if ((chain.changes & kChangedFrontEndCrop) && !sentBack) {
        chain.appliedFrontEndCrop = chain.crop[kCropFrontEnd];
        chain.frontEndCropSize = {
            platform::SaturateCast<uint16_t>(chain.size[kSizeFrontEnd].width),
            platform::SaturateCast<uint16_t>(chain.size[kSizeFrontEnd].height)};
    }
    // A side-by-side picture on chip 9 takes the front-end path past its scaler.
    const bool scalerBypass = ChipIDGet() == kChipId9 && m_settings.sbsEnabled;
    ChainToMeta(chain, binShift, chain.changes & kChangedExtraOutput, meta, scalerBypass);
    meta.readoutStartX = m_readoutStart[0];
    meta.readoutStartY = m_readoutStart[1];
    constexpr uint8_t kBlockWindows =
        kChangedSensorRegion | kChangedZoomCrop | kChangedFrontEndCrop;
    chain.changes = sentBack ? chain.changes & kBlockWindows : 0;
    UpdateProcWindow(meta, binShift);
    // The earlier family takes a new ratio on the frame it comes, window or none: a ratio that
    // changes while the window stays is otherwise neither remembered nor warned of until the
    // window next changes. It is warned of once for each change, not on every frame it stands.
    if (skipChanged && m_skipRatioEveryFrame)
        skipRatioTake();
    // The sensor's split phase-detection read-out follows the zoom, once a side-band stream or
    // the split read-out itself is on.
    if (m_dataPathFlags & ~kDataPathFirstStream)
        SplitPDZoomUpdate(meta, splitCropChanged);
    meta.splitPD.on = meta.ae.splitPDActive;
}

void CImageCaptureCore::SplitPDZoomUpdate(sMetaData& meta, bool cropChanged) {
    const sBTRect& crop = meta.splitPDCrop;
    if (cropChanged)
        m_sensor->SplitPDCropSet(platform::SaturateCast<uint16_t>(crop.x),
                                 platform::SaturateCast<uint16_t>(crop.y),
                                 platform::SaturateCast<uint16_t>(crop.width),
                                 platform::SaturateCast<uint16_t>(crop.height));
    // A requested switch is the frame end's to make: until then the read-out stays as it is.
    if (m_splitPDState == kSplitPDOff) {
        if (m_sensor->SplitPDOnGet())
            m_sensor->SplitPDEnable(false);
        return;
    }
    if (m_splitPDState != kSplitPDOn)
        return;
    // A new crop is programmed by enabling the read-out again.
    if (cropChanged || !m_sensor->SplitPDOnGet())
        m_sensor->SplitPDEnable(true);
    const sSplitPDConfig* config = m_sensor->GetSplitPDConfig();
    if (!config || !config->configured)
        return;
    sSplitPDMetaData& split = meta.splitPD;
    const uint64_t now = IspTimeCodeGet();
    split.timeUs = TimeCodeMicroseconds(now);
    split.region = {static_cast<int32_t>(config->x0), static_cast<int32_t>(config->y0),
                    config->x1 - config->x0 + 1, config->y1 - config->y0 + 1};
    split.mode = config->scale;  // 1 binned, 2 not
    split.size = config->size;
    split.step = 1u << config->scaleShift;
    split.width = config->width;
    split.height = config->height;
    split.stride = config->paddedLineBytes;
    split.valid = 1;
    if (DebugWord() & kTraceFrameSend)
        CLogger::Print("%s SplitPD zoom: Frame[%d] @%lld. rv %lld fv %lld\n", Name(),
                       static_cast<int>(meta.frameNumber), static_cast<long long>(split.timeUs),
                       static_cast<long long>(TimeCodeMicroseconds(m_rvsyncTime)),
                       static_cast<long long>(TimeCodeMicroseconds(m_frameEndTime)));
}

int CImageCaptureCore::CmdZoom1xFESCropSet(int32_t, std::span<const uint8_t> args) {
    m_windows.frontEndCrop1x = ICCmdRecordIn<kICCmdZoom1xFESCropSet>(args).rect;
    return 0;
}

int CImageCaptureCore::CmdZoomUpdate(int32_t, std::span<const uint8_t> args) {
    const sZoomParam* zoom = ICCmdRecordIn<kICCmdZoomUpdate>(args).zoom;
    if (!zoom)
        return -1;
    // The caller's record: copied while the caller waits for the answer.
    sZoomParam copy;
    std::memcpy(&copy, zoom, sizeof(copy));
    return ProcessZoomUpdate(copy);
}

void CImageCaptureCore::DataPathFlagsUpdate() {
    m_dataPathFlags = 0;
    const sSensorStreamInfo* info = m_sensor ? m_sensor->StreamInfoGet(m_configIndex) : nullptr;
    if (!info)
        return;
    if (info->streams[kSensorStreamImage].enabled)
        m_dataPathFlags |= kDataPathFirstStream;
    for (uint32_t i = kSensorStreamSideband1; i < kSensorStreamCount; i++)
        if (info->streams[i].enabled)
            m_dataPathFlags |= kDataPathStream1 << (i - kSensorStreamSideband1);
}

void CImageCaptureCore::CaptureDataSend2Stat(CBuffer* meta, CBuffer* stat) {
    const sMetaData* m = Meta(meta);
    if (!m || (!m_statOutputsApart && !Output(OutputIndex(0, 0, kICOutputStat0))) ||
        m->frameNumber % m_statsInterval != 0 || m->statsRouting == 1)
        return;
    // Ten kernel ticks for the statistics filter to take the frame and program the block.
    constexpr int ackTicks = 10;
    const SemaphoreId ack = m_signals[kICSignalEventAck];
    for (const size_t pin : {kICOutputStat0, kICOutputStat1}) {
        // A pipe that no statistics filter reads drops the message: nobody would answer it.
        const CPipe* out = Output(OutputIndex(0, 0, pin));
        if (!out || !out->Downstream())
            continue;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + kKfxMsgMaxExtra);
        message.body.list.count = 8;
        message.body.list.buffers[0] = stat;
        message.body.list.buffers[1] = meta;
        message.body.list.buffers[2] = m_hostMeta;
        message.body.list.buffers[3] = m_hrToneSettings;
        // The held shading table (the earlier family's parameters buffer) in slot 4; slot 7
        // stays empty: the earlier family's further held buffer is one that nothing of the
        // capture takes, so there is none to send.
        message.body.list.buffers[kFrameBufferLensShading] = m_lscHeld;
        message.body.list.buffers[6] = m_statSide[pin == kICOutputStat0 ? 0 : 1];
        // The filter answers on one signal when it programmed the block for the frame and on the
        // other when it did not (its buffer too small, none free). Either answer means the frame
        // was taken, so both come to the one acknowledge waited for here: a frame left
        // unprogrammed must not hold the stream for the whole wait.
        sFrameExtraInfo handshake = m_handshake;
        if (ack)
            handshake.doneSignal = handshake.doneSignal2 = static_cast<uint64_t>(ack);
        static_assert(sizeof(handshake) == kKfxMsgMaxExtra);
        std::memcpy(message.body.list.extra, &handshake, sizeof(handshake));
        // An answer left over from an earlier frame must not stand for this one.
        if (ack)
            SemaphoreReset(ack);
        // A post that fails is followed by no empty list: the statistics filter never took the
        // frame, and an empty list that got through once the pipe had room would have it drop
        // the frame before, whose statistics it is owed.
        if (Deliver(OutputIndex(0, 0, pin), &message, kNoWait) != 0) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: statistics fall behind",
                               Name());
            continue;
        }
        if (!ack)
            continue;
        const uint64_t posted = Ticks();
        if (SemaphoreWait(ack, ackTicks) == 0)
            continue;
        m_statsAckTimeouts++;
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s %s kfxSemaWait timeout! %llu\n",
                           Name(), "CaptureDataSend2Stat",
                           static_cast<unsigned long long>(Ticks() - posted));
        // The first message stays queued with its buffers; an empty one follows it, asking for
        // no answer, so that the statistics filter can tell the frames apart.
        kfxMsg empty{};
        empty.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + kKfxMsgMaxExtra);
        empty.body.list.count = 8;
        sFrameExtraInfo none = m_handshake;
        none.doneSignal = none.doneSignal2 = 0;
        std::memcpy(empty.body.list.extra, &none, sizeof(none));
        Deliver(OutputIndex(0, 0, pin), &empty, kNoWait);
    }
}

void CImageCaptureCore::CaptureDataSend2LC(CBuffer* meta) {
    // The lens controller takes the frame's record and the host record its lens sections go
    // into; it releases them itself, and nobody waits for it. A channel whose pipe no lens
    // controller reads sends nothing.
    // Camera 5 moves no lens, and nothing is told without a lens to move, outside a stream or
    // while recorded frames play back.
    const CPipe* out = Output(OutputIndex(0, 0, kICOutputLensController));
    const bool told = meta && out && out->Downstream() && m_channel != 5 &&
                      (m_focusDevice || m_oisDevice) && m_streaming && !InReplay() &&
                      !(m_focusMovesInFilter && !m_hostMeta);
    // A record names the controller's done signal only for a frame the controller hears of: a
    // reader would otherwise wait for a signal that never comes (a still of the frame waits out
    // its bound and is marked late). The earlier family tells the controller only of the frames
    // with a host record; this generation names it for every live frame with a focus device, but
    // a replayed frame is never told of. Records are copied forward, so each frame's is set.
    if (sMetaData* record = Meta(meta)) {
        const bool named = m_focusMovesInFilter ? told : !InReplay();
        record->lensDoneSignal = named && m_focusDevice ? static_cast<uint64_t>(m_metaReady) : 0;
    }
    if (!told)
        return;
    // The frame's own record only for a frame armed in time: one armed late holds no exposure the
    // lens can be matched to.
    const sMetaData* record = Meta(meta);
    const bool armedInTime = record && record->frameValid && m_missedArmCount == 0;
    // A signal left from an earlier frame is taken first, so that a wait on the record's
    // semaphore ends with this frame's results.
    if (m_metaReady)
        SemaphoreWait(m_metaReady, kNoWait);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = kLensControllerBuffers;
    message.body.list.buffers[kLensBufferMeta] = armedInTime ? meta : nullptr;
    message.body.list.buffers[kLensBufferHostMeta] = m_hostMeta;
    if (!m_focusMovesInFilter) {
        message.body.list.buffers[kLensBufferFocusCurrent] = m_metaCurrent;
        message.body.list.buffers[kLensBufferFocusNext] = m_metaNext;
        message.body.list.buffers[kLensBufferSecondHostMeta] = m_secondHostMeta;
    }
    if (Deliver(OutputIndex(0, 0, kICOutputLensController), &message, kNoWait) != 0 &&
        DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: LensController falls behind\n",
                       Name());
}

void CImageCaptureCore::FocusStartSend() {
    // The lens controller starts its focus movement from the stream's first record; a channel
    // without a lens, or whose pipe no lens controller reads, tells nobody.
    const CPipe* out = Output(OutputIndex(0, 0, kICOutputLensController));
    if ((!m_focusDevice && !m_oisDevice) || !out || !out->Downstream() || m_focusMovesInFilter)
        return;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = kLensControllerBuffers;
    message.body.list.buffers[kLensBufferMeta] = m_metaCurrent;
    if (Deliver(OutputIndex(0, 0, kICOutputLensController), &message, kNoWait) != 0 &&
        DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: LensController focus start failed\n",
                       Name());
}

void CImageCaptureCore::CaptureDataSend2AFEProc(CBuffer* meta) {
    // The raw front end's processing takes the frame's record before the frame streams through
    // it, and answers on the handshake's acknowledge signal; a late answer is not waited for.
    const CPipe* out = Output(OutputIndex(0, 0, kICOutputAFEProc));
    if (!meta || !out || !out->Downstream())
        return;
    constexpr int ackTicks = 3;  // kernel ticks
    const SemaphoreId ack = m_signals[kICSignalEventAck];
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + kKfxMsgMaxExtra);
    message.body.list.count = 1;
    message.body.list.buffers[0] = meta;
    std::memcpy(message.body.list.extra, &m_handshake, sizeof(m_handshake));
    if (ack)
        SemaphoreReset(ack);
    if (Deliver(OutputIndex(0, 0, kICOutputAFEProc), &message, kNoWait) != 0 || !ack)
        return;
    const uint64_t posted = Ticks();
    if (SemaphoreWait(ack, ackTicks) == 0)
        return;
    m_afeProcAckTimeouts++;
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s %s kfxSemaWait timeout! %llu", Name(),
                       "CaptureDataSend2AFEProc",
                       static_cast<unsigned long long>(Ticks() - posted));
}

void CImageCaptureCore::NewFrameProcessing(eStreamingMode mode) {
    // The profile brackets the preparation, whichever way it ends.
    CaptureTraceMark(FWMARK_EVENT_ENTER_NFP);
    struct Exit {
        ~Exit() { CaptureTraceMark(FWMARK_EVENT_EXIT_NFP); }
    } exit;
    if (m_armed) {
        CLogger::Print("ch %zu, fc %d, sensor already armed previously, missed arm possible!!\n",
                       static_cast<size_t>(m_channel), static_cast<int>(m_outputFrameCounter));
        m_armedInTime = false;
    } else {
        m_armedInTime = true;
    }
    if (m_missedArmCount) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "ch %zu fc %d missedArmCount %d!",
                           static_cast<size_t>(m_channel), static_cast<int>(m_outputFrameCounter),
                           static_cast<int>(m_missedArmCount));
        m_armedInTime = false;
        m_missedArmCount = 0;
    }
    if (m_missedArmCount == 0 && m_armedInTime)
        LeftoverRawRelease();
    const bool replaying = InReplay();
    // A replayed frame is armed when the replay starts it: never late.
    if (replaying)
        m_armedInTime = true;
    sMetaData* meta = Meta(m_metaCurrent);
    if (meta) {
        meta->frameNumber = static_cast<uint32_t>(m_rvsyncFrameNumber + 1);
        meta->frameValid = m_armedInTime && m_sync.armed;
        meta->configIndex = static_cast<uint16_t>(m_configIndex);
        meta->dataSource = m_sifIndex;
        meta->channel = static_cast<uint8_t>(m_channel);
        meta->visionMode = VisionMode();
        meta->frameRateQ8 = static_cast<uint16_t>(m_frameRate);
        meta->decimationRate = DecimationRatio(
            s_decimationRate ? s_decimationRate(m_channel) : 0.0f, meta->frameRateQ8);
        meta->hdrConfig = m_sensor && m_sensor->IsHDRConfiguration(m_configIndex);
        // The configuration's phase-pixel preset, for the phase-detection blocks behind.
        meta->pdpPreset = m_sensor ? reinterpret_cast<const void*>(static_cast<uintptr_t>(
                                         m_sensor->PDPPresetGet(m_configIndex)))
                                   : nullptr;
        // The pedestal on a 16-bit scale and the gain that stretches what lies above it.
        meta->sensorBlackLevel = 0;
        meta->rangeGain = 256;
        if (const sCImageSensorConfig* c =
                m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr) {
            meta->binW = c->binW;
            meta->binH = c->binH;
            // The blocks find the sensor's tuning by this id (the one its tuning answers with).
            meta->tuningId = c->sensorId;
            meta->sifrConfig = m_sensor->IsSifrOnGet(m_configIndex);
            const uint32_t bits = RawPixelCountGet(c->pixelFormat);
            const uint64_t full = bits && bits <= 16 ? uint64_t{1} << bits : 0;
            if (full > c->blackLevel) {
                meta->sensorBlackLevel =
                    static_cast<uint16_t>(uint32_t{c->blackLevel} << (16 - bits));
                meta->rangeGain =
                    platform::SaturateCast<uint16_t>(full * 256 / (full - c->blackLevel));
            }
        }
        meta->ae.exposure = m_appliedExposure;
        meta->ae.exposureUs = m_appliedExposureUs;
        meta->ae.sensorClock = m_sensorClock;
        meta->ae.analogGain = m_appliedAnalogGain;
        meta->ae.sensorDigitalGain = m_appliedSensorDigitalGain;
        meta->ae.digitalGain = m_appliedDigitalGain;
        meta->ae.updateNumber = m_appliedUpdateNumber;
        meta->ae.pendingFlags = m_appliedPendingFlags;
        meta->ae.eit = m_appliedEit;
        meta->ae.evMinusRatio = m_appliedEvMinusRatio;
        meta->ae.biasAux = m_appliedBiasAux;
        meta->ae.manualAux = m_appliedManualAux;
        if (m_appliedSplitPD >= 0)
            meta->ae.splitPDActive = static_cast<uint8_t>(m_appliedSplitPD);
        // Only the frame that takes a sequence's entry has a place in it.
        meta->captureSequencePos = m_appliedSequencePosition;
        // Only a replayed bracket frame's properties ask for a reflow.
        meta->awbReflowEn = meta->awbReflowPending = false;
        m_appliedSequencePosition = 0;
        // The share of the paired camera's field of view within this one's (tele to wide).
        meta->fovScale = m_settings.fovDelta[0];
        meta->statsRouting = StatsRoutingCode(m_settings.previewStream);
        if (m_appliedVFrameSize)
            meta->ae.vFrameSize = m_appliedVFrameSize;
        if (m_sensor && m_sensor->IsSifrOnGet(m_configIndex))
            SecondExposureWrite(meta->ae);
        AppliedExposureWrite(*meta);
        if (m_whiteBalanceValid)
            meta->awb = m_whiteBalance;
        std::memcpy(&meta->syncWord, &m_sync.syncWord, sizeof(meta->syncWord));
        // The camera's place in a synchronised group. The group master's frames are the ones
        // the frame history keeps for the group and pairs the other cameras' frames with.
        const sMasterSlaveRecord& group = m_sync.record;
        meta->stillCapture.enqueue = group.valid && group.masterChannel == m_channel ? 1 : 0;
        if (group.valid) {
            meta->groupInfoValid = true;
            meta->auxPyrRequest = group.flag != 0;
            meta->groupSlaveCount = group.count;
            meta->srcChannel = static_cast<uint8_t>(group.masterChannel);
            for (size_t i = 0; i < std::size(group.slaves); i++)
                meta->groupSlaves[i] = {group.slaves[i].channel, 0, group.slaves[i].value};
        }
    }
    // The front-end path's traffic is real-time for every streaming mode but none.
    if (const int32_t type = ConnectivityType(); type != kNotWired)
        if (TunableManager* tunables = TunableManager::GetInstance())
            tunables->ConfigRTDma(m_channel, mode != eStreamingMode::None,
                                  static_cast<uint32_t>(type), 0);
    if (m_framesToSkip > 0)
        m_framesToSkip--;
    m_processedFrames++;
    AEUpdateTrigger(false);
    if (meta) {
        UpdateZoomParam(*meta);
        // The time the sensor takes to read the frame's window out, line by line: the blocks
        // behind place the lens and the flash against it.
        meta->readoutTimeUs =
            m_sensor ? static_cast<uint32_t>(m_sensor->LineTimeGet() * meta->sensorRegion.height)
                     : 0;
        FrameKindMark(*meta);
    }
    HandshakeFill();
    if (!meta)
        return;
    SifrPathUpdate(*meta);
    // The debug control can hold every frame back: the frame is then prepared as in mode 0,
    // with no buffer taken and the interface not armed.
    if (m_settings.framePath & kDebugControlNoCapture)
        mode = eStreamingMode::None;
    // A frame that this camera leaves out under the synchroniser passes unwritten; the interface
    // stays on for the frame the synchroniser arms next.
    if (!m_sync.armed) {
        CompletionsForget();
        return;
    }
    switch (mode) {
    case eStreamingMode::None:
        SensorInterfacePark();
        return;
    case eStreamingMode::Dma:
    case eStreamingMode::SifDma:
        MiscBufferRequest();
        if (replaying)
            ReplayFrameMetaInputSetup(*m_replay, *meta);
        FrameOutputProgram();
        // The frame has a second exposure when the configuration reads one and the applied skip
        // ratio lets it through; a replayed frame brings its own.
        if (!replaying)
            meta->sifrPresent =
                m_sensor && m_sensor->IsSifrOnGet(m_configIndex) && meta->ae.sifrEnabled > 0;
        // The vision resize takes the second exposure's raw image when the host asked for it;
        // the picture then takes no highlight recovery from it.
        meta->vhdrResizeEnable = meta->sifrPresent && m_settings.vhdrEnabled;
        // HR takes the second exposure when the held shading table leaves the highlights room
        // for it and the vision resize does not take that exposure. A replayed frame keeps what
        // its record says.
        if (!replaying)
            meta->hrOn = HeldShadingHrFlag() && meta->ae.sifrEnabled > 0;
        if (meta->vhdrResizeEnable)
            meta->hrOn = false;
        if (mode == eStreamingMode::Dma)
            DMAModeGo(*meta);
        else
            SifDMAModeGo(*meta);
        return;
    case eStreamingMode::OnTheFly:
    case eStreamingMode::DmaAndOnTheFly:
        MiscBufferRequest();
        FrameOutputProgram();
        OTFModeGo(*meta, mode == eStreamingMode::DmaAndOnTheFly);
        return;
    default:
        return;
    }
}

void CImageCaptureCore::DMAModeGo(const sMetaData& meta) {
    // Through the front end the statistics block sees the frame as it streams: it must be
    // programmed for it before the interface is armed.
    // The vision resizer takes the frame when asked to, or for the second exposure of a frame
    // that the interface writes through both register banks.
    const bool vision =
        (m_settings.visionRawResize || (meta.vhdrResizeEnable && meta.dualBankWrite)) &&
        meta.frameValid;
    RawOutputArm((m_dataPathFlags & kDataPathFirstStream) && meta.frameValid, vision);
}

void CImageCaptureCore::SifDMAModeGo(const sMetaData& meta) {
    // The sensor interface's own DMA bypasses the statistics block.
    RawOutputArm(false);
}

void CImageCaptureCore::RawOutputArm(bool statistics, bool vision) {
    // A frame written through memory must have a buffer: the flow's own pool stands in for the
    // host's.
    if (RawBufferRequest(true) != 0 && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: Raw output buffer unavailable frame=%d.", Name(),
                       static_cast<int>(m_rvsyncFrameNumber + 1));
    if (statistics) {
        CaptureDataSend2Stat(m_metaCurrent, nullptr);
        CaptureDataSend2AFEProc(m_metaCurrent);
    }
    if (vision)
        VisionResizeSetup();
    if (const sMetaData* meta = Meta(m_metaCurrent))
        AFEProcSetup(*meta);
    SensorInterfaceGo(static_cast<int>(m_handshake.altFrame));
    m_armed = true;
}

void CImageCaptureCore::OTFModeGo(sMetaData& meta, bool withDma) {
    m_otfArmPending = false;
    if (withDma) {
        // Memory is the second destination: a frame without a buffer still streams.
        RawBufferRequest(false);
    } else if (m_rawBuffer) {
        m_rawBuffer->Release();
        m_rawBuffer = nullptr;
    }
    meta.rawFormat.streamingMode =
        withDma ? eStreamingMode::DmaAndOnTheFly : eStreamingMode::OnTheFly;
    const uint32_t timeouts = m_statsAckTimeouts + m_afeProcAckTimeouts;
    CaptureDataSend2Stat(m_metaCurrent, nullptr);
    CaptureDataSend2AFEProc(m_metaCurrent);
    if (withDma && (m_settings.visionRawResize || (meta.vhdrResizeEnable && meta.dualBankWrite)))
        VisionResizeSetup();
    CaptureDataSend2LC(m_metaCurrent);
    CaptureDataSend(m_metaCurrent);
    // The frame is armed once its readers have taken it: at once when each answered within its
    // wait (or none was asked), else on the late answer. An answer that a wait took wakes the task
    // no more, so arming on the acknowledge signal alone would leave a frame whose readers
    // answered in time, or a channel without readers, never armed again.
    if (m_statsAckTimeouts + m_afeProcAckTimeouts == timeouts)
        ReadyToArm();
    else
        m_otfArmPending = true;
}

void CImageCaptureCore::EventAckReady() {
    // A statistics answer that came after its wait had given up. In the DMA modes that frame was
    // armed regardless; arming again would take the frame's sMetaData from it. An on-the-fly
    // frame still waits for it.
    if (m_otfArmPending)
        ReadyToArm();
}

void CImageCaptureCore::ReadyToArm() {
    m_otfArmPending = false;
    if (m_armed || (m_streamingMode != eStreamingMode::OnTheFly &&
                    m_streamingMode != eStreamingMode::DmaAndOnTheFly))
        return;
    SensorInterfaceGo(static_cast<int>(m_handshake.altFrame));
    m_armed = true;
}

void CImageCaptureCore::ProcessFrameDoneTimeout() {
    // A replayed frame's pace is the replay's own.
    if (InReplay())
        return;
    if (m_streaming && m_frameRate) {
        m_frameDoneTimeouts++;
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Frame done timeout! rvsync signaled %d, proccessed %d. mipi errcnt "
                           "%d @%llu uS\n",
                           Name(), static_cast<int>(m_rvsyncFrameNumber + 1),
                           static_cast<int>(m_processedFrames),
                           static_cast<int>(m_mipi ? m_mipi->ErrorCountGet() : 0),
                           static_cast<unsigned long long>(TimeCodeMicroseconds(m_rvsyncTime)));
        if (m_mipi)
            m_mipi->ErrorReport();
        // Whether the sensor itself still counts frames tells a silent sensor from a lost link.
        if (m_sensor) {
            CLogger::Print("Sensor frm cnt: %d\n", static_cast<int>(m_sensor->GetFrameCount()));
            m_sensor->SpecialFn(kSensorFnFrameDoneTimeout, 0, 0, 0);
        }
        // A time-of-flight sensor's link is taken down, retrained and started again on a task
        // of its own; the frame-done timer waits eight frames for it, three times.
        if (m_tof) {
            TofRecoverSpawn();
            m_tofRecoverRetries++;
            FrameDoneTimerStart(kTofRecoverFrames);
            if (m_streamingState == kICStreamStopping && !m_tof->IsDnlActive() &&
                m_signals[kICSignalFrameDone])
                SemaphoreSignal(m_signals[kICSignalFrameDone]);
            if (m_tofRecoverRetries < kTofRecoverRetries)
                return;
            m_tofRecoverRetries = 0;
        }
        if (m_streamingState == kICStreamStopping) {
            // The source fell silent: the stop ends without its frame.
            ProcessStoppedOTF();
            StopStreaming();
            ProcessStopped();
            m_streamingState = kICStreamStopped;
            return;
        }
        FrameTimeoutReport();
    }
    const bool emitterWithoutRate =
        m_strobe && m_strobe->KindGet() == eFlashLEDType::TimeOfFlightEmitter && m_frameRate == 0;
    if (!(m_streaming && m_frameRate) && m_strobe && !emitterWithoutRate)
        CLogger::Print("Received frameDone Timeout when streaming is not started yet!\n");
}

void CImageCaptureCore::FrameTimeoutReport() {
    m_frameTimeoutReports++;
    const size_t pin = OutputIndex(0, 0, kICOutputError);
    if (!Output(pin))
        return;
    kfxMsg message{};
    sICFrameTimeoutReport report{};
    report.camera = static_cast<uint32_t>(m_channel);
    message.header = KfxHeaderWord(kKfxMsgData, 0, sizeof(report));
    std::memcpy(message.body.data, &report, sizeof(report));
    Deliver(pin, &message, kNoWait);
}

void CImageCaptureCore::ProcessSifError() {
    // Errors that keep coming point at the receiver: every 128th is reported as its error.
    constexpr uint32_t kErrorsPerReceiverError = 128;
    m_sifErrorCount++;
    if (m_settings.sifErrorReporting) {
        CLogger::Print("ch %zu: Reporting Error %#x to Driver!\n", static_cast<size_t>(m_channel),
                       m_sifErrorBits);
        if (CHostNotifications* host = CHostNotifications::Provider())
            host->ErrorNotification(0, m_sifErrorBits, static_cast<unsigned>(m_channel));
    }
    CLogger::Print("ch %zu: SIF errors: Irq=%#x, fc(%d), config(%d)!\n",
                   static_cast<size_t>(m_channel), m_sifErrorBits,
                   static_cast<int>(m_outputFrameCounter), static_cast<int>(m_configIndex));
    if (m_sifErrorCount % kErrorsPerReceiverError == 0 && m_signals[kICSignalMipiError])
        SemaphoreSignal(m_signals[kICSignalMipiError]);
}

void CImageCaptureCore::AxiErrorProcess() {
    static constexpr const char* kFormats[kAxiErrorWords] = {
        "%s: AXIError: R FE (0x%x) # %d ", "%s: AXIError: R BE (0x%x) # %d ",
        "%s: AXIError: W FE (0x%x) # %d ", "%s: AXIError: W FE2 (0x%x) # %d ",
        "%s: AXIError: W BE (0x%x) # %d ", "%s: axiError: (0x%x) # %d ",
        "%s: axiError2: (0x%x) # %d ",
    };
    for (size_t i = 0; i < kAxiErrorWords; i++) {
        const uint32_t word = m_axiErrors[i];
        if (!word)
            continue;
        m_axiErrors[i] = 0;
        m_axiErrorCount++;
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, kFormats[i], Name(), word,
                           static_cast<int>(m_outputFrameCounter));
    }
}

void CImageCaptureCore::ProcessSifArm() {
    if (m_lastArmTime == 0 || m_lastArmTime < m_rvsyncTime) {
        m_missedArmCount = 0;
        return;
    }
    CLogger::Print("%s: SIF not armed (fc %d, total %d,config=%d)\n", Name(),
                   static_cast<int>(m_outputFrameCounter), static_cast<int>(m_missedArmCount),
                   static_cast<int>(m_configIndex));
    // The go came after the frame start it was meant to precede.
    CLogger::Print("%s: RVsync@%lld, GO@%lld, diff(%duS) TS: %f\n", Name(),
                   static_cast<long long>(m_rvsyncTime), static_cast<long long>(m_lastArmTime),
                   static_cast<int>(TimeCodeMicroseconds(m_lastArmTime - m_rvsyncTime)),
                   static_cast<double>(IspTimeCodeGet()) / 6e6);
}

// ---- Stream pause -----------------------------------------------------------------------------

namespace {

// More bits of the debug word (`DebugWord`): which kinds of trace line are printed.
constexpr uint32_t kTraceProximity = 1u << 3;
constexpr uint32_t kTracePause = 1u << 31;

}  // namespace

void CImageCaptureCore::DataProcessor(size_t input, size_t size, void* data) {
    if (input % kInputsPerPort == kICInputDepthSafety) {
        DepthSafetyTake(size, data);
        return;
    }
    // Exposure control's messages: the first word's top four bits say what they are.
    constexpr uint32_t kProximity = 1;
    constexpr uint32_t kPauseOrResume = 3;
    constexpr uint32_t kValueBits = 0x0FFFFFFF;
    if (input % kInputsPerPort != 0 || !data || size < sizeof(uint32_t))
        return;
    uint32_t words[2] = {};
    std::memcpy(words, data, std::min(size, sizeof words));
    const uint32_t first = words[0];
    constexpr uint32_t kInfraredRequest = 2;
    if (first >> 28 == kPauseOrResume) {
        (first & kValueBits) ? StreamResume() : StreamPause();
    } else if (first >> 28 == kProximity) {
        if (DebugWord() & kTraceProximity)
            CLogger::Print(" %s CIC_INPUT_AE Tambour: %08x %08x\n", Name(), first, words[1]);
        ProjectorExposureMessage(first, words[1]);
    } else if (first >> 28 == kInfraredRequest) {
        ProjectorExposureMessage(first, words[1]);
    }
}

void CImageCaptureCore::DepthSafetyTake(size_t size, const void* data) {
    // The depth engine's notice: its report (the projector's sub-mode, bit 16 when an object is
    // too close), the frame's number and the frame's capture time code. A short one says nothing.
    struct sDepthSafetyNotice {
        uint32_t report;
        uint32_t frameNumber;
        uint64_t captureTime;
    };
    static_assert(sizeof(sDepthSafetyNotice) == 16 &&
                  offsetof(sDepthSafetyNotice, captureTime) == 8);
    if (!data || size < sizeof(sDepthSafetyNotice) || !m_projector)
        return;
    sDepthSafetyNotice notice;
    std::memcpy(&notice, data, sizeof notice);
    m_projector->PDESafetyUpdate(notice.report, notice.frameNumber, notice.captureTime);
}

void CImageCaptureCore::StreamPause() {
    if (m_pauseState != kPauseRunning)
        return;
    m_pauseState = kPauseRequested;
    if (DebugWord() & kTracePause)
        CLogger::Print("%s AE pause stream @ %llu\n", Name(),
                       static_cast<unsigned long long>(TimeCodeMicroseconds(IspTimeCodeGet())));
}

bool CImageCaptureCore::PauseAtRVSync() {
    switch (m_pauseState) {
    case kPauseRequested:
    case kPauseCounting:
        m_pauseState = static_cast<ePauseState>(m_pauseState + 1);
        if (DebugWord() & kTracePause)
            CLogger::Print("%s stream pause state %d @ %llu\n", Name(),
                           static_cast<int>(m_pauseState),
                           static_cast<unsigned long long>(TimeCodeMicroseconds(m_rvsyncTime)));
        return true;
    case kPauseEntering:
        break;
    case kPaused:
        return false;
    default:
        return true;
    }
    // The third frame start after the request: the sensor goes to standby.
    FrameDoneTimerStop();
    // The projector goes dark with the sensor; it keeps its programming for the resume.
    if (m_projector)
        m_projector->ProjectorDeviceControl(false, 6);
    if (m_sensor)
        m_sensor->Standby(true);
    m_pauseState = kPaused;
    const uint64_t now = IspTimeCodeGet();
    m_pauseStopTime = now;
    // The sensor must stay in standby long enough to end the frame it was in.
    const int64_t elapsed = static_cast<int64_t>(TimeCodeMicroseconds(now - m_rvsyncTime));
    const int64_t frameUs = m_frameRate ? 256000000 / int64_t{m_frameRate} : 0;
    if (elapsed < 10000)
        m_minPause = static_cast<uint32_t>(std::max<int64_t>(frameUs - elapsed + 1000, 0) / 100);
    else if (elapsed < frameUs - 1000)
        m_minPause = static_cast<uint32_t>((2 * frameUs - elapsed + 1000) / 100);
    else
        CLogger::Print("a big delay(%d us) occured in stream pause!\n", static_cast<int>(elapsed));
    if (DebugWord() & kTracePause)
        StreamStoppingPrint(TimeCodeMicroseconds(now), static_cast<int>(frameUs));
    return false;
}

void CImageCaptureCore::StreamStoppingPrint(uint64_t nowUs, int frameUs) const {
    CLogger::Print("%s stream stopping @ %llu fl %d\n", Name(),
                   static_cast<unsigned long long>(nowUs), frameUs);
}

void CImageCaptureCore::StreamRestartedPrint(uint64_t nowUs) const {
    CLogger::Print("%s AE stream restarted @ %llu\n", Name(),
                   static_cast<unsigned long long>(nowUs));
}

void CImageCaptureCore::StreamResume() {
    if (m_pauseState == kPaused && m_sensor) {
        if (m_projector) {
            m_projector->ProjectorDeviceControl(true, 0);
            m_strobe->LEDTorchControl(1);
        }
        const uint64_t now = IspTimeCodeGet();
        const uint64_t end = m_pauseStopTime + uint64_t{m_minPause} * 600;
        bool waited = false;
        if (now < end) {
            CLogger::Print("%s stream pause too short @ %llu - %llu, min %d uS\n", Name(),
                           static_cast<unsigned long long>(TimeCodeMicroseconds(m_pauseStopTime)),
                           static_cast<unsigned long long>(TimeCodeMicroseconds(now)),
                           static_cast<int>(m_minPause * 100));
            TaskDelay(static_cast<int>((end - now + 5400) / 6000));
            m_minPause = 0xFFFF;
            waited = true;
        }
        if (m_dataPathFlags & kDataPathFirstStream)
            StartDeviceStreaming(0, 0, 0, 0);
        else
            m_sensor->Standby(false);
        UpdateCoolDownState();
        if (waited || (DebugWord() & kTracePause))
            StreamRestartedPrint(TimeCodeMicroseconds(IspTimeCodeGet()));
        m_pauseStopTime = 0;
        m_minPause = 0;
    }
    m_pauseState = kPauseRunning;
}

void CImageCaptureCore::UpdateCoolDownState() {
    if (!m_pauseStopTime)
        return;
    // In time-code ticks: 100 ms, 250 ms and 400 ms.
    constexpr uint64_t kLimits[] = {600000, 1500000, 2400000};
    const uint64_t paused = IspTimeCodeGet() - m_pauseStopTime;
    size_t bin = 0;
    while (bin < std::size(kLimits) && paused > kLimits[bin])
        bin++;
    m_coolDown[bin]++;
}

// ---- Commands ---------------------------------------------------------------------------------

int CImageCaptureCore::CmdReset(int32_t, std::span<const uint8_t>) {
    ProcessReset();
    return 0;
}

void CImageCaptureCore::ChannelReset() {
    constexpr uint32_t kSyncModeProperty = 0x0533, kLeaveSynchronised = 2;
    constexpr uint32_t kSensorSyncProperty = 0x0540;
    PropertyWrite(m_channel, kSyncModeProperty, kLeaveSynchronised);
    PropertyWrite(m_channel, kSensorSyncProperty, kSensorSyncOff);
    Reset(m_channel, true);
    if (m_sensor)
        m_sensor->SetSyncMode(kSensorSyncOff);
}

int CImageCaptureCore::CmdConfigurationSet(int32_t, std::span<const uint8_t> args) {
    const auto config = ICCmdRecordIn<kICCmdConfigurationSet>(args).index;
    // The sensor's new mode would reach a capture path set up for the old one, its raw lines
    // past the stride of the buffers it writes: the configuration changes only between streams.
    if (m_streaming) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: configuration %u refused while streaming", Name(),
                           static_cast<unsigned>(config));
        return -1;
    }
    // The select takes the configuration's timing only; the stream's start programs the sensor on
    // the capture-prep task. Cameras that share this task (the rear cameras, the front pair) keep
    // their frames while a slow sensor, such as one that boots its firmware, is configured. Not
    // every driver's timing update checks the index, as its programming does.
    if (!m_sensor || config >= m_sensor->ConfigCountGet() ||
        m_sensor->ConfigUpdate(static_cast<int>(config)) != 0)
        return -1;
    m_configIndex = static_cast<int32_t>(config);
    InitProcWindow();
    // The rate at which the configuration streams: its clock over its line length and the
    // sensor's frame length.
    const sCImageSensorConfig* c = m_sensor->ConfigGet(m_configIndex);
    // The capture takes the configuration's output unless a capture set-up (command 6) sizes it.
    if (c) {
        sBTRect region{};
        m_sensor->ImageDataRegionGet(m_configIndex, &region);
        m_configOutput = {c->width, ConfiguredOutputHeight(*c, region)};
    }
    if (const uint64_t lines = m_sensor->TotalVGet(); c && c->lineLength && lines)
        m_frameRate = platform::SaturateCast<uint32_t>((uint64_t{c->pixelClock} << 8) /
                                                       (uint64_t{c->lineLength} * lines));
    ComputeCameraCalData();
    ConfigurationTaken();
    return 0;
}

int CImageCaptureCore::CmdCameraCalibrationDataSet(int32_t, std::span<const uint8_t> args) {
    // A calibration that is not taken (no sensor, or no configuration it fits) is answered -1
    // and leaves the calibration invalid: the host hears that its coefficients are not in use.
    if (!m_sensor) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: %s: Failed to set calibration, sensor is missing!", Name(),
                           "CmdProcessor");
        m_calibrationValid = false;
        return -1;
    }
    const auto record = ICCmdRecordIn<kICCmdCameraCalibrationDataSet>(args);
    sCameraCalibrationData data;
    static_assert(sizeof(data) == sizeof(record.data));
    std::memcpy(&data, record.data, sizeof(data));
    // The reference is the first unbinned configuration of the calibration's aspect ratio.
    int found = -1;
    if (data.width && data.height) {
        const double ratio = static_cast<double>(data.width) / data.height;
        for (size_t i = 0; i < m_sensor->ConfigCountGet() && found < 0; i++) {
            const sCImageSensorConfig* c = m_sensor->ConfigGet(static_cast<int>(i));
            if (c && c->binW == 0 && c->binH == 0 &&
                std::fabs(ratio * c->height - c->width) <= 10.0)
                found = static_cast<int>(i);
        }
    }
    if (found < 0) {
        // Without a reference configuration the coefficients cannot be placed on any image.
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, m_calibrationMismatchText, Name(),
                           "CmdProcessor", data.width, data.height);
        m_calibrationValid = false;
        return -1;
    }
    data.configIndex = static_cast<uint16_t>(found);
    m_calibration = data;
    m_calibrationValid = true;
    return 0;
}

void CImageCaptureCore::ComputeCameraCalData() {
    if (!m_calibrationValid || !m_sensor)
        return;
    const sCImageSensorConfig* c = m_sensor->ConfigGet(m_calibration.configIndex);
    const sCImageSensorConfig* d = m_sensor->ConfigGet(m_configIndex);
    if (!c || !d || c->width == 0)
        return;
    const double s = m_calibration.k[0] / c->width * m_calibration.width;
    if (s == 0)
        return;
    const double x = m_calibration.k[2] + s * c->readoutOffsetX;
    const double y = m_calibration.k[3] + s * c->readoutOffsetY;
    double px = (x - s * d->readoutOffsetX) / s;
    double py = (y - s * d->readoutOffsetY) / s;
    // A binned configuration halves (1) or quarters (2) its coordinates.
    px /= d->binW == 1 ? 2.0 : d->binW == 2 ? 4.0 : 1.0;
    py /= d->binH == 1 ? 2.0 : d->binH == 2 ? 4.0 : 1.0;
    m_calibrationDerived = {m_calibration.k[1], px, py};
}

int CImageCaptureCore::CmdStreamingModeSet(int32_t, std::span<const uint8_t> args) {
    if (CheckBusySource() && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "SIF for %s still busy!", Name());
    // Stored as one byte; a mode that no path knows arms no frame.
    m_streamingMode = static_cast<eStreamingMode>(
        static_cast<uint8_t>(ICCmdRecordIn<kICCmdStreamingModeSet>(args).mode));
    if (QueuedCommandDeferred(kICCmdStreamingModeSet))
        DeferredRelease(0);
    return 0;
}

int CImageCaptureCore::CmdCaptureStart(int32_t, std::span<const uint8_t>) {
    if (m_capturePrep != kICPrepIdle)
        CLogger::Print("%s capture start task already %s!\n", Name(),
                       m_capturePrep == kICPrepStarted ? "STARTED" : "DONE");
    m_startDeferred = false;
    m_capturePrep = kICPrepIdle;
    ProcessStart();
    return 0;
}

int CImageCaptureCore::CmdStreamingStart(int32_t, std::span<const uint8_t>) {
    // A raw-input stream has no sensor stream to start.
    if (IsReprocessing(m_streamingMode))
        return 0;
    // Nothing to start without a sensor: the channel's start goes on, and its stop finds the
    // capture stopped.
    if (!m_sensor)
        return 0;
    if (m_streamingState != kICStreamStarting)
        return -1;
    if (m_capturePrep == kICPrepStarted) {
        // Answered once the capture-data start is done.
        m_startDeferred = true;
        if (!m_startHeld)
            m_startHeld = CommandOwner().CmdHold();
        return 0;
    }
    return HostStreamingStart();
}

int CImageCaptureCore::CmdCaptureStop(int32_t, std::span<const uint8_t>) {
    // A time-of-flight emitter takes its stop call, whatever the stream's state.
    EmitterOff();
    // The stop waits for the front end's set-up to finish first.
    if (m_capturePrep == kICPrepStarted && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s CAPTURE_STOP: ic prep task still running! %d @ %llu", Name(), 1,
                       static_cast<unsigned long long>(TimeCodeMicroseconds(IspTimeCodeGet())));
    CapturePrepWait();
    // A flash sequence under way ends with the stream, and nothing waits for it any more. The
    // supply its pre-flash cut comes back with it: a frame end while the flash is off would give
    // it back too, but a stop may see none (frames that stopped coming during a recovery).
    FlashPost(kFlashEvAbort);
    FlashSupplySet(true);
    m_flash.requestActive = false;
    CapturePrepareRelease();
    if (m_streamingState != kICStreamStarting && m_streamingState != kICStreaming) {
        // A stop while the stream stops is answered with the first, once the stream is down; a
        // stream already down leaves none waiting.
        if (m_streamingState != kICStreamStopping)
            StopsHeldRelease();
        else if (!m_stopServing)
            StopHeldKeep(CommandOwner().CmdHold());
        // A replay set up for the next stream ends its request here too, looping or not: its
        // files' memory and the host's buffers that came with it go back, a sender waiting for it
        // is answered and the replay machine takes the next request (a looping one left standing
        // would refuse every later request). Outside a stream no frame is under way, so nothing
        // waits for one and the DMA input never ran. A stream still stopping has its replay ended
        // by the stop that began it, or, looping, ends it with the stream: a further stop leaves
        // it (and any request sent since) alone.
        if (InReplay() && m_streamingState != kICStreamStopping)
            ReplayEnd(*m_replay, -1);
        DriversResetOnStop();
        return 0;
    }
    m_streamingState = kICStreamStopping;
    ProcessStopping();
    if (InReplay() && !m_replay->loopBack)
        ReplayStop(*m_replay);
    // Nothing counted yet: no frame is in flight to wait for, unless a time-of-flight emitter's
    // fake frame sync has just asked for one, which the frame-done watch ends when it does not
    // come. A raw-input stream has no sensor frame to end it: each host frame went down the
    // pipeline within its own request.
    const bool tofFrameAwaited = m_tof && TofLaserGet() && m_streaming && m_frameRate;
    if ((m_outputFrameCounter < 0 && m_lastSofTime == 0 && !tofFrameAwaited) ||
        IsReprocessing(m_streamingMode)) {
        ProcessStoppedOTF();
        StopStreaming();
        ProcessStopped();
        m_streamingState = kICStreamStopped;
    }
    DriversResetOnStop();
    return 0;
}

void CImageCaptureCore::DriversResetOnStop() {
    if (!m_driverResetOnStop)
        return;
    // The devices go back to their own bus; a later replay or reprocessing moves them again.
    if (m_sensor)
        m_sensor->BusRestore();
    if (m_focusDevice)
        m_focusDevice->BusRestore();
    if (m_strobe)
        m_strobe->BusRestore();
    m_driverResetOnStop = false;
    m_rawReprocessBusMoved = false;
}

bool CImageCaptureCore::ManualValuesPending() const {
    return m_manualRules->firstFrameFlag ? !(m_streaming && m_firstFrameBegun) : !m_streaming;
}

void CImageCaptureCore::FirstFrameBegun() {
    if (m_firstFrameBegun || !m_streaming)
        return;
    m_firstFrameBegun = true;
    // What came after the start had taken its values: the first frame applies it.
    if (m_pendingGainAtFirstFrame)
        ManualExposureGainApply(*m_pendingGainAtFirstFrame);
    else if (m_pendingTimeAtFirstFrame)
        ManualExposureTimeApply(m_startExposureUs);
    m_pendingGainAtFirstFrame.reset();
    m_pendingTimeAtFirstFrame = false;
}

int CImageCaptureCore::CmdExposureTimeSet(int32_t, std::span<const uint8_t> args) {
    const uint32_t us = ICCmdRecordIn<kICCmdManualExposureTimeSet>(args).time;
    // Before the stream it is the exposure the sensor starts with.
    if (ManualValuesPending()) {
        m_startExposureUs = us;
        if (m_streaming) {
            m_pendingTimeAtFirstFrame = true;
            m_pendingGainAtFirstFrame.reset();
        }
        return 0;
    }
    return ManualExposureTimeApply(us);
}

int CImageCaptureCore::ManualExposureTimeApply(uint32_t us) {
    // A flash sequence owns the exposure until it ends.
    if (FlashRequestActive() || !m_sensor)
        return 0;
    sAEMetaData record = ManualRecord();
    const uint32_t ticks = ExposureTicks(m_sensor->ClockGet(), us);
    record.exposure = ticks;
    record.updateFlags = kAEUpdateExposure;
    // A longer exposure lengthens the frame, up to the configuration's slowest rate; the time is
    // then limited to the frame it will have. The frame comes first: limited first, against the
    // frame in force, the time could never lengthen the frame, and the slowest rate's bound
    // would never be reached.
    if (const sCImageSensorConfig* c = CurrentSensorConfig()) {
        const sExposureTiming timing{c->frameLength, c->lineLength, c->pixelClock, c->minFrameRate,
                                     c->maxFrameRate};
        if (const std::optional<uint32_t> lines = ManualFrameLength(timing, ticks)) {
            record.vFrameSize = *lines;
            record.updateFlags |= kAEUpdateFrameLength;
        }
    }
    AdjustExposure(record, true);
    record.eit = TotalExposure(record.exposure, record.analogGain, record.digitalGain,
                               record.sensorDigitalGain, record.evMinusRatio);
    return AEUpdateSplitAndEnque(record) < 0 ? -1 : 0;
}

int CImageCaptureCore::CmdAGCSet(int32_t, std::span<const uint8_t> args) {
    const auto gain = ICCmdRecordIn<kICCmdManualAnalogGainSet>(args).gain;
    // As given: below the sensor's least gain, the sensor's own gain code gives its least.
    m_startAnalogGain = gain;
    // The gain goes to the sensor whether or not it streams: the stream's start flushes what it
    // finds queued and starts with the gain above.
    if (!m_sensor || ManualGainsHeld())
        return 0;
    sAEMetaData record = ManualRecord();
    record.analogGain = gain;
    record.sensorDigitalGain = record.digitalGain = 256;
    record.updateFlags = kAEUpdateAnalogGain;
    AdjustAEGains(record);
    record.eit = TotalExposure(record.exposure, record.analogGain, record.digitalGain,
                               record.sensorDigitalGain, record.evMinusRatio);
    return AEUpdateSplitAndEnque(record) < 0 ? -1 : 0;
}

const sCImageSensorConfig* CImageCaptureCore::CurrentSensorConfig() const {
    if (!m_sensor || m_sensor->CurrentConfigGet() < 0)
        return nullptr;
    return m_sensor->ConfigGet(m_sensor->CurrentConfigGet());
}

void CImageCaptureCore::AdjustExposure(sAEMetaData& record, bool compensate) const {
    if (record.updateFlags < kAEUpdateExposure)
        return;
    const bool second = SecondExposureInUse(record);
    if (DbgLevelGet() >= kDbgLevelError &&
        (!record.exposure || !record.analogGain ||
         (second && (!record.sifrExposure || !record.sifrAnalogGain))))
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "ch %zu, bkt %d exp %d %d ag %d %d sifr %d\n",
                       static_cast<size_t>(m_channel), static_cast<int>(record.bracketIndex),
                       static_cast<int>(record.exposure), static_cast<int>(record.sifrExposure),
                       static_cast<int>(record.analogGain), static_cast<int>(record.sifrAnalogGain),
                       static_cast<int>(record.sifrEnabled));
    // A result whose gains are to stay as they are keeps them when its time is rounded.
    compensate = compensate && record.sequenceType != eAESequenceType::Manual;
    const bool splitPD = record.splitPDActive != 0;
    const uint32_t frameLength = record.vFrameSize ? record.vFrameSize : m_sensor->TotalVGet();
    if (second && m_sensor) {
        // The second exposure reads out within its offset, the first within the rest.
        const uint32_t offset = m_sensor->SifrReadoutOffsetQuery(record.sifrReadoutOffset);
        record.sifrReadoutOffset = offset;
        AdjustExposureHelper(&record.sifrExposure, &record.sifrAnalogGain, offset, compensate,
                             splitPD);
        AdjustExposureHelper(&record.exposure, &record.analogGain,
                             frameLength > offset ? frameLength - offset : 0, compensate, splitPD);
        return;
    }
    record.sifrReadoutOffset = 0;
    record.sifrExposure = 0;
    AdjustExposureHelper(&record.exposure, &record.analogGain, frameLength, compensate, splitPD);
}

bool CImageCaptureCore::SecondExposureInUse(const sAEMetaData& record) const {
    const sMetaData* applied = Meta(m_metaCurrent);
    const bool frameReadsSecond = applied ? applied->ae.sifrCapable != 0 : record.sifrCapable != 0;
    return frameReadsSecond && (record.sifrEnabled != 0 || record.sifrTurningOff != 0);
}

void CImageCaptureCore::AdjustAEGains(sAEMetaData& record) const {
    if (record.updateFlags < kAEUpdateExposure)
        return;
    if (!SecondExposureInUse(record)) {
        AdjustAEGainsHelper(&record.analogGain, &record.digitalGain, &record.sensorDigitalGain, 0,
                            record.gainCapFactor);
    } else if (m_exposureRules->largerAnalogueFirst ? record.analogGain >= record.sifrAnalogGain
                                                    : record.analogGain < record.sifrAnalogGain) {
        // The triple that the generation spreads first; the other keeps its ISP gain as floor.
        AdjustAEGainsHelper(&record.analogGain, &record.digitalGain, &record.sensorDigitalGain, 0,
                            record.gainCapFactor);
        AdjustAEGainsHelper(&record.sifrAnalogGain, &record.sifrDigitalGain,
                            &record.sifrSensorDigitalGain, record.digitalGain,
                            record.gainCapFactor);
    } else {
        AdjustAEGainsHelper(&record.sifrAnalogGain, &record.sifrDigitalGain,
                            &record.sifrSensorDigitalGain, 0, record.gainCapFactor);
        AdjustAEGainsHelper(&record.analogGain, &record.digitalGain, &record.sensorDigitalGain,
                            record.sifrDigitalGain, record.gainCapFactor);
    }
    if (record.updateFlags &
        (kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateSensorDigitalGain))
        record.updateFlags |=
            kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateSensorDigitalGain;
}

void CImageCaptureCore::StartExposureApply() {
    // The start takes the values kept for it; later ones wait for the first frame.
    m_firstFrameBegun = false;
    m_pendingTimeAtFirstFrame = false;
    m_pendingGainAtFirstFrame.reset();
    const sCImageSensorConfig* config = m_sensor->ConfigGet(m_sensor->ConfigIndexGet());
    if (!config)
        return;
    m_sensorClock = config->pixelClock;
    // A rate exposure control asked for before the stream, else the host's initial rate, else
    // its manual rate, each within the configuration's fastest; the initial rate keeps what the
    // sensor made of it, the manual rate runs as given.
    const auto fastest = [&](uint32_t rate) {
        return static_cast<uint16_t>(
            std::min<uint32_t>(rate, config->maxFrameRate ? config->maxFrameRate : rate));
    };
    // Camera 5, the time-of-flight camera, runs at the rate its frame sequence keeps.
    if (m_channel == 5 && m_tof) {
        m_frameRate = m_tof->tofFrameRate;
    } else if (m_startFrameRate) {
        m_frameRate = m_sensor->FrameRateSet(fastest(m_startFrameRate));
        m_startFrameRate = 0;
    } else if (m_settings.initFrameRate) {
        m_frameRate = m_sensor->FrameRateSet(fastest(m_settings.initFrameRate));
        m_settings.initFrameRate = m_frameRate;
    } else if (m_hostFrameRate) {
        const uint16_t rate = fastest(m_hostFrameRate);
        m_sensor->FrameRateSet(rate);
        m_frameRate = rate;
    } else {
        // Without a rate asked for, the configuration's own: its clock over its line and frame.
        const uint64_t clocks = uint64_t{m_sensor->TotalHGet()} * config->frameLength;
        m_frameRate =
            clocks ? platform::SaturateCast<uint32_t>((uint64_t{config->pixelClock} << 8) / clocks)
                   : 0;
    }
    if (m_settings.keepExposure && m_settings.keepExposureSaved) {
        KeptExposureApply(*config);
        return;
    }
    const bool second = m_sensor->IsSifrOnGet(m_configIndex);
    uint32_t ticks = 0;
    if (m_startExposureUs != kNoExposure)
        ticks = ExposureTicks(config->pixelClock, m_startExposureUs);
    StartSecondExposureApply(ticks);
    if (ticks != 0) {
        // A configuration with a second exposure starts it with a quarter of the first.
        const uint32_t lines = m_sensor->TotalVGet();
        // The start keeps its frame: a longer time is integrated, and recorded, as far as the
        // frame holds it.
        ticks = AdjustExposure(ticks, lines);
        const int written =
            second ? m_sensor->ExposureWithTotalVUpdate(lines, m_appliedSecond.readoutOffset, ticks,
                                                        m_appliedSecond.exposure)
                   : m_sensor->ExposureWithTotalVUpdate(lines, ticks);
        if (written == 0) {
            m_appliedExposure = m_sensor->SensorShutterValueQuery(ticks);
            m_appliedExposureUs = ExposureMicroseconds(config->pixelClock, m_appliedExposure);
        }
    }
    m_appliedBinningGain = 0;
    // A start gain from exposure control is spread as every later one is: what the sensor's
    // analogue gain cannot take goes to the ISP. The host's start gains are taken as given.
    sAEMetaData record{};
    record.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
    record.analogGain = m_startAnalogGain;
    record.sensorDigitalGain = m_startSensorDigitalGain ? m_startSensorDigitalGain : 256;
    record.digitalGain = m_startDigitalGain ? m_startDigitalGain : 256;
    if (m_startGainSpread)
        AdjustAEGains(record);
    uint16_t gain = record.analogGain;
    if (m_sensor->AnalogGainUpdate(gain) == 0) {
        m_sensor->SensorAnalogGainQuery(gain);
        m_appliedAnalogGain = gain;
    }
    if (record.sensorDigitalGain != 256 &&
        m_sensor->DigitalGainUpdate(record.sensorDigitalGain) == 0)
        m_appliedSensorDigitalGain = record.sensorDigitalGain;
    m_appliedDigitalGain = record.digitalGain;
}

void CImageCaptureCore::KeptExposureApply(const sCImageSensorConfig& config) {
    const sKeptExposure& kept = m_keptExposure;
    m_settings.keepExposureSaved = 0;
    const uint32_t ticks = ExposureTicks(config.pixelClock, kept.exposureUs);
    StartSecondExposureApply(ticks);
    uint32_t applied = kept.exposure;
    if (ticks != 0) {
        const uint32_t lines = m_sensor->TotalVGet();
        const int written =
            m_sensor->IsSifrOnGet(m_configIndex)
                ? m_sensor->ExposureWithTotalVUpdate(lines, m_appliedSecond.readoutOffset, ticks,
                                                     m_appliedSecond.exposure)
                : m_sensor->ExposureWithTotalVUpdate(lines, ticks);
        if (written == 0) {
            applied = m_sensor->SensorShutterValueQuery(ticks);
            m_appliedExposure = applied;
            m_appliedExposureUs = ExposureMicroseconds(config.pixelClock, applied);
        }
    }
    // What the sensor's step of integration time took away, the analogue gain gives back.
    sAEMetaData record{};
    record.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
    record.exposure = applied;
    record.analogGain = kept.analogGain;
    if (applied != 0 && kept.exposure != 0)
        record.analogGain = platform::SaturateCast<uint16_t>(
            (uint64_t{kept.analogGain} * kept.exposure + applied / 2) / applied);
    record.sensorDigitalGain = kept.sensorDigitalGain ? kept.sensorDigitalGain : 256;
    record.digitalGain = kept.digitalGain ? kept.digitalGain : 256;
    AdjustAEGains(record);
    uint16_t gain = record.analogGain;
    if (m_sensor->AnalogGainUpdate(gain) == 0) {
        m_sensor->SensorAnalogGainQuery(gain);
        m_appliedAnalogGain = gain;
    }
    if (record.sensorDigitalGain != 256 &&
        m_sensor->DigitalGainUpdate(record.sensorDigitalGain) == 0)
        m_appliedSensorDigitalGain = record.sensorDigitalGain;
    m_appliedDigitalGain = record.digitalGain;
}

void CImageCaptureCore::StartSecondExposureApply(uint32_t ticks) {
    m_appliedSecond = {};
    if (!m_sensor->IsSifrOnGet(m_configIndex))
        return;
    sAppliedSecondExposure& s = m_appliedSecond;
    const uint32_t clock = m_sensor->ClockGet();
    s.skipRatio = m_sensor->SifrSkipRatioGet();
    s.exposure = ticks / 4;
    s.exposureUs = clock ? static_cast<uint32_t>(uint64_t{s.exposure} * 1000000u / clock) : 0;
    s.analogGain = m_startAnalogGain;
    s.sensorDigitalGain = m_startSensorDigitalGain;
    s.digitalGain = m_startDigitalGain;
    // The second exposure is read out from a fixed time into the frame, sooner above 58 frames
    // a second: that time in lines, the sensor clocks in it over the clocks of a line. The
    // sensor's line margin is a count of lines, not a line's length: over it the offset would
    // run for many frames.
    const float frameTime = m_sensor->FrameTimeGet();  // microseconds
    const uint32_t rate = frameTime > 0 ? static_cast<uint32_t>(1e6f / frameTime) : 0;
    const float after = rate > 58 ? 0.0078f : 0.016086f;  // seconds
    const uint32_t line = m_sensor->TotalHGet();
    const auto clocks = static_cast<uint32_t>(static_cast<float>(clock) * after);
    s.readoutOffset = m_sensor->SifrReadoutOffsetQuery(line ? clocks / line : 0);
    if (sMetaData* meta = Meta(m_metaCurrent))
        SecondExposureWrite(meta->ae);
}

void CImageCaptureCore::SecondExposureWrite(sAEMetaData& ae) const {
    const sAppliedSecondExposure& s = m_appliedSecond;
    ae.sifrEnabled = s.skipRatio;
    ae.sifrExposure = s.exposure;
    ae.sifrExposureUs = s.exposureUs;
    ae.sifrAnalogGain = s.analogGain;
    ae.sifrSensorDigitalGain = s.sensorDigitalGain;
    ae.sifrDigitalGain = s.digitalGain;
    ae.sifrReadoutOffset = s.readoutOffset;
}

// ---- Exposure limits --------------------------------------------------------------------------

namespace {

uint32_t ShutterStep(void* sensor, uint32_t time) {
    return static_cast<CImageSensor*>(sensor)->SensorShutterValueQuery(time);
}

uint16_t AnalogueStep(void* sensor, uint16_t gain) {
    static_cast<CImageSensor*>(sensor)->SensorAnalogGainQuery(gain);
    return gain;
}

}  // namespace

uint32_t CImageCaptureCore::GetMinExposure(uint32_t config) const {
    uint32_t minimum = m_sensor && m_sensor->ConfigGet(static_cast<int>(config))
                           ? m_sensor->MinEITGet(static_cast<int>(config))
                           : 0;
    // A projector raises the minimum to its own shortest integration time, in sensor clocks.
    ProjectorSpec spec{};
    if (m_projector && HasProjector() && m_projector->ProjectorSpecGet(&spec) == 0)
        minimum = std::max(minimum, spec.timeClocks);
    return minimum;
}

uint32_t CImageCaptureCore::GetMaxExposure(uint32_t config) const {
    return m_sensor ? m_sensor->MaxIntegrationTimeGet(static_cast<int>(config)) : 0;
}

uint32_t CImageCaptureCore::LimitedExposure(uint32_t time, uint32_t frameLength,
                                            uint32_t lineLength) const {
    const sIntegrationLimits limits{lineLength, m_sensor->ExposureMarginLinesGet(),
                                    GetMinExposure(static_cast<uint32_t>(m_configIndex))};
    return IntegrationLimit(time, frameLength, limits, &ShutterStep, m_sensor);
}

uint32_t CImageCaptureCore::AdjustExposure(uint32_t time, uint32_t frameLength) const {
    return m_sensor ? LimitedExposure(time, frameLength, m_sensor->TotalHGet()) : time;
}

void CImageCaptureCore::AdjustExposureHelper(uint32_t* time, uint16_t* gain, uint32_t frameLength,
                                             bool compensate, bool splitPD) const {
    // The line in force may be the other kind's: a result is limited by the line it reads out.
    uint32_t applied = *time;
    if (m_sensor) {
        uint32_t lineLength = 0;
        if (splitPD)
            lineLength = m_sensor->TotalHSizeSPDGet();
        else if (const sCImageSensorConfig* config = m_sensor->ConfigGet(m_configIndex))
            lineLength = config->lineLength;
        applied = LimitedExposure(*time, frameLength, lineLength);
    }
    if (compensate)
        *gain = CompensatedGain(*time, *gain, applied, m_exposureRules->compensatedGainMax);
    *time = applied;
}

void CImageCaptureCore::AdjustAEGainsHelper(uint16_t* analogue, uint16_t* ispDigital,
                                            uint16_t* sensorDigital, uint16_t ispFloor,
                                            float capFactor) const {
    sCImageSensorInfo info{};
    if (m_sensor)
        m_sensor->InfoGet(&info);
    const sGainLimits limits{platform::SaturateCast<uint16_t>(info.maxAnalogGain), capFactor,
                             m_ispDigitalGainLimit, ispFloor, m_exposureRules->capRule};
    const sGainTriple gains = GainDistribute({*analogue, *ispDigital, *sensorDigital}, limits,
                                             m_sensor ? &AnalogueStep : nullptr, m_sensor);
    *analogue = gains.analogue;
    *ispDigital = gains.ispDigital;
    *sensorDigital = gains.sensorDigital;
}

uint32_t CImageCaptureCore::GetVBlankMargin(void* owner, eDeviceI2CUpdateType type) {
    constexpr uint32_t kNoLimit = 0xFFFFFFFF;
    const auto* self = static_cast<const CImageCaptureCore*>(owner);
    if (type < I2C_UPDATE_EXPOSURE || type > I2C_UPDATE_EXPOSURE_AND_FRAME_LENGTH)
        return kNoLimit;
    CImageSensor* sensor = self->m_sensor;
    const bool everyFrame = self->m_exposureRules->marginOnEveryFrame;
    // Checked on every frame, the margin has a switch of its own; otherwise it is the clock
    // master's, outside the trigger's last phase.
    if (!sensor || !sensor->IsStreamingGet() ||
        (everyFrame ? !self->m_marginCheck : !self->m_master || self->m_lastTriggerPhase))
        return kNoLimit;
    const auto update = static_cast<eImageSensorUpdateType>(type);
    const bool spent = everyFrame ? self->m_frameDropped : self->m_captureDataSent;
    if (!sensor->IsUpdateAllowed(update, self->m_frameEndSeen && !spent))
        return 0;
    const uint32_t latch = sensor->LatchPointLineCountGet(update);
    uint32_t now_low = 0, now_high = 0;
    if (const CIspTimeCodeSource* source = CIspTimeCodeSource::Provider())
        source->TimeCodeGet(&now_low, &now_high);
    const uint64_t now = uint64_t{now_high} << 32 | now_low;
    const auto since = [&](uint64_t then) {
        return TimeCodeMicroseconds(now > then ? now - then : 0);
    };
    const float lineTime = sensor->LineTimeGet();
    uint64_t elapsed;
    uint32_t lines = self->m_appliedFrameLength ? self->m_appliedFrameLength : sensor->TotalVGet();
    if (sensor->VBlankTimingModeGet(self->m_configIndex) == 1) {
        elapsed = since(self->m_rvsyncTime);
    } else {
        const sCImageSensorConfig* config = sensor->ConfigGet(self->m_configIndex);
        const uint32_t height = config ? config->height : 0;
        const double readout = static_cast<double>(lineTime) * height;
        elapsed = since(self->m_frameEndTime);
        if (!self->m_frameEndSeen || readout < static_cast<double>(elapsed)) {
            const uint64_t fromStart = since(self->m_rvsyncTime);
            elapsed = fromStart > readout ? fromStart - static_cast<uint64_t>(readout) : 0;
        }
        lines = LinesAfterReadout(lines, height, self->m_appliedSecond.skipRatio);
    }
    return VBlankMargin(lineTime, lines, latch, elapsed);
}

void CImageCaptureCore::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t,
                                        void*) {
    // Input 0 of each port: exposure results, an sAEMetaData at the start of the payload.
    if (input % kInputsPerPort == 0 && count > 0 && buffers[0] &&
        buffers[0]->PlaneSize(0) >= sizeof(sAEMetaData)) {
        sAEMetaData result;
        std::memcpy(&result, buffers[0]->PlaneAddress(0), sizeof(result));
        switch (result.sequenceType) {
        case eAESequenceType::InfraredPatternStart:
        case eAESequenceType::InfraredPatternExposure:
        case eAESequenceType::InfraredPatternCancel:
            // The pattern follows the header; a buffer without room for it brings none.
            if (m_irRequest && buffers[0]->PlaneSize(0) >= sizeof(sAEMetaDataIR)) {
                std::memcpy(m_irRequest, buffers[0]->PlaneAddress(0), sizeof(*m_irRequest));
                AeControl(*m_irRequest, m_irRequest);
            }
            break;
        default:
            // A full result carries the lists that a sequence takes its exposures from.
            if (m_irRequest && buffers[0]->PlaneSize(0) >= sizeof(sAEMetaDataExt)) {
                std::memcpy(m_irRequest, buffers[0]->PlaneAddress(0), sizeof(*m_irRequest));
                AeControl(*m_irRequest, m_irRequest);
            } else if (m_irRequest && result.bracketingActive &&
                       buffers[0]->PlaneSize(0) >= kAEResultWithoutIllumination) {
                // A colour camera's record ends before the illumination lists, which it never
                // fills; its brackets are in the lists it holds, and it lights none of them.
                std::memset(m_irRequest, 0, sizeof(*m_irRequest));
                std::memcpy(m_irRequest, buffers[0]->PlaneAddress(0), kAEResultWithoutIllumination);
                AeControl(*m_irRequest, m_irRequest);
            } else {
                AeControl(result);
            }
            break;
        }
    }
    // Input 2 of each port: white-balance results, an sAWBMetaData at the start of the payload.
    // A bracket frame keeps the white balance it started with; the frame's final gains become
    // its adjusted ones, and the sensor's HDR white balance follows them.
    if (input % kInputsPerPort == 2 && count > 0 && buffers[0] &&
        buffers[0]->PlaneSize(0) >= sizeof(sAWBMetaData)) {
        sAWBMetaData received;
        std::memcpy(&received, buffers[0]->PlaneAddress(0), sizeof(received));
        sMetaData* meta = Meta(m_metaCurrent);
        if (!meta || !meta->ae.bracketingActive) {
            m_whiteBalance = received;
            m_whiteBalanceValid = true;
            if (meta)
                meta->awb = received;
        }
        const sBTRGGB16 gains = meta ? meta->awb.finalGains : received.finalGains;
        if (meta)
            meta->wbGainAdj = gains;
        m_whiteBalanceFlags |= received.done;
        if (m_sensor && !IsReprocessing(m_streamingMode))
            m_sensor->UpdateHdrWB(gains.r, gains.b);
    }
    // A second buffer with the white balance: the HR tone-mapping settings, held in place of the
    // ones before until the next come, and handed to statistics with every frame.
    if (input % kInputsPerPort == 2 && count > 1 && buffers[1] && buffers[1] != m_hrToneSettings) {
        buffers[1]->Retain();
        if (m_hrToneSettings)
            m_hrToneSettings->Release();
        m_hrToneSettings = buffers[1];
    }
    // Input 3 of each port: a raw frame from the host with its host block, to be processed again.
    if (input % kInputsPerPort == 3 && count >= 2 && Pool(PoolIndex(0, 0, kICPoolMeta)) &&
        IsReprocessing(m_streamingMode)) {
        RawImageProcess(buffers[0], m_metaCurrent, buffers[1], count >= 3 ? buffers[2] : nullptr);
        MetaBufferGet();
    }
    // Input 4 of each port: a lens-shading table, pending until a frame applies it. A stopped
    // filter takes none. A message without a buffer keeps the table held.
    const auto wordAt = [](const CBuffer* table, size_t byte) {
        uint32_t word = 0;
        if (table && table->PlaneSize(0) >= byte + sizeof(word))
            std::memcpy(&word, static_cast<const uint8_t*>(table->PlaneAddress(0)) + byte,
                        sizeof(word));
        return word;
    };
    if (input % kInputsPerPort == 4 && !(m_streamingState == kICStreamStopped && !m_streaming)) {
        CBuffer* table = count > 0 ? buffers[0] : nullptr;
        if (table && table != m_lscHeld) {
            table->Retain();
            if (m_lscHeld)
                m_lscHeld->Release();
            m_lscHeld = table;
        }
        if (m_lscHeld) {
            m_lscPending = true;
            m_lscCounter = wordAt(m_lscHeld, kLscCounterByte);
            // The gains the table leaves out go with the frame in work, and so with every frame
            // copied from it.
            if (sMetaData* record = Meta(m_metaCurrent ? m_metaCurrent : m_metaNext);
                record && m_lscHeld->PlaneSize(0) >= kLscAdjustedDivisorByte + sizeof(uint32_t)) {
                record->wbDigitalGain = wordAt(m_lscHeld, kLscAdjustedDivisorByte);
                record->statsGain = wordAt(m_lscHeld, kLscBaseDivisorByte);
            }
        }
        m_lscSent = false;
    }
    // Input 5 of each port: a tone-mapping table.
    if (input % kInputsPerPort == 5 && count > 0 && buffers[0] && buffers[0] != m_ltmHeld) {
        buffers[0]->Retain();
        if (m_ltmHeld)
            m_ltmHeld->Release();
        m_ltmHeld = buffers[0];
        m_ltmCounter = wordAt(m_ltmHeld, kLtmCounterByte);
    }
    // Input 6 of each port: a defect-correction table, held in place of the one before.
    constexpr size_t kDefectTableInput = 6;
    if (input % kInputsPerPort == kDefectTableInput && count > 0 && buffers[0] &&
        buffers[0] != m_defectTableHeld) {
        buffers[0]->Retain();
        if (m_defectTableHeld)
            m_defectTableHeld->Release();
        m_defectTableHeld = buffers[0];
    }
    // Input 7 of each port: a motion sample, added to the motion section of the frame's host
    // blocks while the section has room; its time code is kept as the last motion time.
    constexpr size_t kMotionInput = 7;
    if (input % kInputsPerPort == kMotionInput && count > 0 && buffers[0] && m_hostMeta &&
        buffers[0]->PlaneSize(0) >= sizeof(sMotionDataMeta)) {
        sMotionDataMeta sample;
        std::memcpy(&sample, buffers[0]->PlaneAddress(0), sizeof(sample));
        m_lastMotionTime = sample.timestamp;
        for (CBuffer* block : {m_hostMeta, m_secondHostMeta}) {
            auto* motion =
                block ? HostSectionGet<sCIspMetaDataSharedMotion>(HostBlockBytes(block)) : nullptr;
            if (motion && motion->count < std::size(motion->samples))
                MotionSampleToHost(sample, &motion->samples[motion->count++]);
        }
    }
    // Input 11 of each port: a buffer that only comes to be given back.
    constexpr size_t kDhpInput = 11;
    if (input % kInputsPerPort == kDhpInput && count > 0 && m_streamingState != kICStreamStopped)
        CLogger::Print("IC %s DHP buffer received: %p\n", Name(), static_cast<void*>(buffers[0]));
    for (size_t i = 0; i < count; i++)
        if (buffers[i])
            buffers[i]->Release();
}
