#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"

#include "camera/abi/buffer_pools.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/capture/host_meta_convert.h"
#include "camera/capture/hr_thumbnail.h"
#include "camera/capture/pdm_regions.h"
#include "camera/capture/raw_layout.h"
#include "camera/capture/tof_sequence.h"
#include "camera/common/util/compressed_layout.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/drivers/MIPI/Fennel/CMipiCsi2_Fennel.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/records/sAFMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTimeProfiler.h"
#include "platform/arithmetic.h"
#include "platform/registers.h"

using namespace kfx::os;

namespace {

// The interface's line-count event has a source of its own beside the interface's: the same
// status register, bit 0x10 only.
eQispInterruptSource LineCountSource(uint32_t sif) {
    constexpr uint32_t kLineCountSource0 = 22;
    return static_cast<eQispInterruptSource>(kLineCountSource0 + sif);
}

uint64_t TimeCodeNow() {
    uint32_t low = 0, high = 0;
    if (CConfigDrv::instance)
        CConfigDrv::instance->TimeCodeGet(&low, &high);
    return uint64_t{high} << 32 | low;
}

// A raw line's bytes in the capture format: packed 10-bit pixels take 20 bytes for 16, every
// other format one byte a pixel at 8 bits and two otherwise.
uint32_t RawLineBytes(uint16_t width, eFEPixelFormat format, eFEPixelPackType pack) {
    return format == eFEPixelFormat::Raw10 && pack == eFEPixelPackType::Packed
               ? (uint32_t{width} + 15) / 16 * 20
               : uint32_t{width} * (format == eFEPixelFormat::Raw8 ? 1 : 2);
}

// Bytes of one line of `width` pixels as the raw DMA writes them, rounded to its 64-byte bursts.
uint32_t RawStride(uint16_t width, eFEPixelFormat format, eFEPixelPackType pack) {
    return platform::AlignUp(RawLineBytes(width, format, pack), 64u);
}

// The line stride that a buffer was laid out with, its own or its pool's; 0 when neither says.
uint64_t BufferLineStride(const CBuffer& buffer) {
    if (buffer.PlaneCount() && buffer.Stride(0))
        return buffer.Stride(0);
    const CBufferPool* pool = buffer.Pool();
    return pool && pool->PlaneCount() ? pool->PlaneStride(0) : 0;
}

}  // namespace

CImageCaptureCoreFennel::CImageCaptureCoreFennel(const char* name, CObject* parent, int priority,
                                                 uint64_t channel, bool autoRun)
    : CImageCaptureCore(name, parent, priority, channel, autoRun) {
    RawProxyCreate();
}

CImageCaptureCoreFennel::CImageCaptureCoreFennel(const char* name, CObject* parent, int priority,
                                                 uint64_t channel,
                                                 CImageCaptureMultiCamWrapper* wrapper,
                                                 bool autoRun)
    : CImageCaptureCore(name, parent, priority, channel, autoRun), m_wrapper(wrapper) {
    RawProxyCreate();
}

void CImageCaptureCoreFennel::RawProxyCreate() {
    const size_t none[] = {0};
    m_rawProxy = new CBufferPoolProxy("RawProxy", this, kRawProxies, 1, none, none, none);
}

int CImageCaptureCoreFennel::Cmd(sCIOObjectCmd* frame, int timeout) {
    return m_wrapper ? m_wrapper->Cmd(frame, timeout) : CImageCaptureCore::Cmd(frame, timeout);
}

int CImageCaptureCoreFennel::Cmd(sCIOObjectCmd* frame, long semaphore) {
    return m_wrapper ? m_wrapper->Cmd(frame, semaphore) : CImageCaptureCore::Cmd(frame, semaphore);
}

void CImageCaptureCoreFennel::CmdDeferringRequest() {
    m_wrapper ? m_wrapper->CmdDeferringRequest() : CImageCaptureCore::CmdDeferringRequest();
}

void CImageCaptureCoreFennel::CmdAcknowledge() {
    m_wrapper ? m_wrapper->CmdAcknowledge() : CImageCaptureCore::CmdAcknowledge();
}

int CImageCaptureCoreFennel::Start() {
    return m_wrapper ? m_wrapper->Start() : CImageCaptureCore::Start();
}

int CImageCaptureCoreFennel::Stop() {
    return m_wrapper ? m_wrapper->Stop() : CImageCaptureCore::Stop();
}

int CImageCaptureCoreFennel::BindInput(uint64_t channel, uint64_t port, uint64_t input,
                                       CPipe* pipe) {
    if (!m_wrapper)
        return CImageCaptureCore::BindInput(channel, port, input, pipe);
    return m_wrapper->BindInput(channel - m_wrapper->BaseChannel(), port, input, pipe);
}

int CImageCaptureCoreFennel::BindOutput(uint64_t channel, uint64_t port, uint64_t output,
                                        CPipe* pipe) {
    if (!m_wrapper)
        return CImageCaptureCore::BindOutput(channel, port, output, pipe);
    return m_wrapper->BindOutput(channel - m_wrapper->BaseChannel(), port, output, pipe);
}

void CImageCaptureCoreFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                              size_t extraBytes, void* extra) {
    constexpr size_t kFocusInput = 1;
    constexpr size_t kFlashFocusEnd = offsetof(sAFMetaData, bAFDonePreflash) + 1;
    if (input % kInputsPerPort == kFocusInput && count > 0 && buffers[0] &&
        buffers[0]->PlaneCount() && buffers[0]->PlaneSize(0) >= kFlashFocusEnd &&
        !(m_wrapper && m_wrapper->TellsFlashFocusDone())) {
        const uint8_t done = static_cast<const uint8_t*>(
            buffers[0]->PlaneAddress(0))[offsetof(sAFMetaData, bAFDonePreflash)];
        if (done && m_sensor && m_sensor->IsStreamingGet())
            SignalFlashAFDone(true);
    }
    CImageCaptureCore::BufferProcessor(input, count, buffers, extraBytes, extra);
}

int CImageCaptureCoreFennel::BindBufferPool(uint64_t channel, uint64_t port, uint64_t pool,
                                            CBufferPool* bufferPool) {
    if (!m_wrapper)
        return CImageCaptureCore::BindBufferPool(channel, port, pool, bufferPool);
    return m_wrapper->BindBufferPool(channel - m_wrapper->BaseChannel(), port, pool, bufferPool);
}

CIOObject& CImageCaptureCoreFennel::CommandOwner() {
    return m_wrapper ? static_cast<CIOObject&>(*m_wrapper) : *this;
}

CImageCaptureCoreFennel::~CImageCaptureCoreFennel() {
    TearDownOnce();
    InterruptsUnregister();
    if (m_ownsSif)
        delete m_sif;
    m_sif = nullptr;
    delete m_ownMipi;
    m_ownMipi = nullptr;
    delete m_replayInput;
    m_replayInput = nullptr;
    delete m_rawProxy;
    m_rawProxy = nullptr;
}

void CImageCaptureCoreFennel::Info() const {
    CImageCaptureCore::Info();
    InfoOut()("  intCollectDMA = 0x%x, intCollectedDMA = 0x%x\n", static_cast<unsigned>(m_expected),
              static_cast<unsigned>(m_pending));
    InfoOut()("  intCollectDMASideBand = 0x%x, intCollectedDMASideBand = 0x%x\n",
              static_cast<unsigned>(m_expectedSideBand),
              static_cast<unsigned>(m_collectedSideBand));
}

// A frame end of the sensor interface's frame before the one whose start the task last took
// (that frame's start came before the task took its end), or a second end for the frame the task
// has already closed: closing the current frame with it would send the frame with the buffers
// armed for the next one, whose host block has not had its frame start yet. A synchronising
// wrapper pairs its cameras' frame starts and ends itself.
bool CImageCaptureCoreFennel::FrameEndIsStale() const {
    if (!m_dropStaleFrameEnds || InReplay() || !(m_dataPathFlags & kDataPathFirstStream) ||
        m_streamingState != kICStreaming || (m_wrapper && m_wrapper->SyncMode() != 0))
        return false;
    return m_frameEndCounter < m_rvsyncFrameNumber || m_closedFrame == m_rvsyncFrameNumber;
}

long CImageCaptureCoreFennel::SignalProcessor(long semaphore) {
    if (semaphore == m_signals[kICSignalFrameDone]) {
        m_frameEndDropped = FrameEndIsStale();
        if (m_frameEndDropped) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "%s frame end of fc %d after fc %d started: no frame ends", Name(),
                               static_cast<int>(m_frameEndCounter),
                               static_cast<int>(m_rvsyncFrameNumber));
            return 0;
        }
        m_closedFrame = m_rvsyncFrameNumber;
    }
    if (semaphore == m_signals[kICSignalRVSync]) {
        // Frame starts that the interrupt counted and the task never saw.
        const int32_t expected = m_rvsyncFrameNumber + 1;
        if (expected != m_outputFrameCounter && (m_dataPathFlags & kDataPathFirstStream) &&
            DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s RVsync not match! %d skipped, last %d", Name(),
                           static_cast<int>(m_outputFrameCounter - expected),
                           static_cast<int>(m_rvsyncFrameNumber));
        ProjectorFrameStart();
        TofFrameStart();
        // The stream's first frame start that the task takes (no frame of it taken yet).
        if (LayerRows().firstFramePhyCheck && m_lpdp && m_rvsyncFrameNumber < 0)
            m_lpdp->PHYCheckEqualizationBypass(static_cast<int>(m_channel));
    } else if (semaphore == m_signals[kICSignalStrobeError]) {
        StrobeErrorNote();
        if (m_rvsyncFrameNumber + 1 != m_outputFrameCounter && DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s RVsync(%d) skipped! last %d",
                           Name(), static_cast<int>(m_outputFrameCounter),
                           static_cast<int>(m_rvsyncFrameNumber));
        // Debug-option bit 0 leaves a strobe error's interrupt masked and its event standing.
        constexpr uint32_t kStrobeErrorHeld = 1u << 0;
        if (m_strobeIrqEnabled && !(m_settings.debugOptions & kStrobeErrorHeld)) {
            CStrobeDriver* strobe = StrobeGet();
            const uint32_t answer =
                strobe ? static_cast<uint32_t>(strobe->InterruptCheck(strobe)) : 0;
            if (CISRManager::instance)
                CISRManager::instance->ExtIntUnmask(kStrobeInterruptLine);
            ProjectorStrobeError(answer);
            if (CSystemConfigurator::instance)
                CSystemConfigurator::instance->KestrelIntEventClear();
        }
        return 0;
    } else if (semaphore == m_signals[kICSignalProjectorError]) {
        ProjectorErrorProcess();
        return 0;
    } else if (semaphore == m_signals[kICSignalProjectorTimer]) {
        ProjectorTimerExpired();
        return 0;
    } else if (semaphore == m_signals[kICSignalBufferRelease]) {
        // Another task wants the held HR thumbnail back before the frame's buffers go.
        if (m_thumbnail) {
            m_thumbnail->Release();
            m_thumbnail = nullptr;
        }
        return 0;
    } else if (semaphore == m_signals[kICSignalTofFrameSync]) {
        if (m_tof)
            m_tof->TofOnFakeFSyncTimer();
        return 0;
    } else if (semaphore == m_signals[kICSignalRawDmaDone]) {
        if (LayerRows().dmaDoneTrace)
            TraceEvent(FWMARK_EVENT_DMADONE);
        // The sensor's event log keeps when the frame's raw DMA was done, under that frame's
        // count: a frame completed after the next one started keeps its own.
        if (m_sensor)
            m_sensor->EventLog(kSensorEventDmaDone, m_rawDoneTime,
                               static_cast<uint32_t>(m_doneFrameCount));
    } else if (semaphore == m_signals[kICSignalSdpData]) {
        SdpDataProcess();
        return 0;
    } else if (semaphore == m_signals[kICSignalSideBand]) {
        SideBandEventProcess();
        return 0;
    } else if (semaphore == m_signals[kICSignalSifEvent]) {
        // The interface is ready for the second arm of a frame that writes its second exposure
        // through the other bank.
        if (m_secondBankArmed && LayerRows().lateArmOnSifEvent)
            SensorInterfaceGo2(static_cast<int>(m_sifIndex));
        return 0;
    } else if (semaphore == m_signals[kICSignalNonImageData]) {
        // The receiver's non-image data has no buffer of its own here.
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "IC: pSensorNonImageData has been repurposed for HR");
        return 0;
    }
    const long result = CImageCaptureCore::SignalProcessor(semaphore);
    if (semaphore == m_signals[kICSignalSifError])
        SifErrorSizesLog();
    if (semaphore == m_signals[kICSignalFrameDone] && m_lostDmaDones != m_lostLogged) {
        m_lostLogged = m_lostDmaDones;
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: raw DMA done lost, %d frames",
                           Name(), static_cast<int>(m_lostLogged));
    }
    // A stream counts its frames from 0 again: no frame of it is closed yet.
    if (semaphore == m_signals[kICSignalRVSync] && m_closedFrame > m_rvsyncFrameNumber)
        m_closedFrame = -1;
    return result;
}

void CImageCaptureCoreFennel::SifErrorSizesLog() {
    if (!m_sensorController || DbgLevelGet() < kDbgLevelError)
        return;
    // What the sensor interface received against what the link's back end takes.
    uint32_t format = 0, size = 0, received = 0, extra = 0;
    m_sensorController->GetConfigInfo(&format, &size, &received, &extra);
    uint32_t linkWidth = 0, linkHeight = 0;
    if (m_lpdp)
        m_lpdp->StreamSizeGet(static_cast<int>(m_channel), &linkWidth, &linkHeight);
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                   "#%d: LPDP vs SIF Rcvd wd=[0x%x - 0x%x] ht=[0x%x - 0x%x] Sifr %d",
                   static_cast<int>(m_channel), static_cast<unsigned>(linkWidth),
                   static_cast<unsigned>(received & 0x3FFF), static_cast<unsigned>(linkHeight),
                   static_cast<unsigned>(received >> 16 & 0x3FFF), static_cast<int>(SifrPathOn()));
}

int CImageCaptureCoreFennel::AttachDevice(eDeviceType type, CDeviceDriver* device) {
    if (type == kDeviceSensorController && m_wrapper && m_sif) {
        m_sif = static_cast<CSensorInterfaceFennel*>(device);
        m_ownsSif = false;
    }
    return CImageCaptureCore::AttachDevice(type, device);
}

int CImageCaptureCoreFennel::InstallDevices() {
    // A wrapper's camera runs on the bus and sensor interface its wrapper installed and probed
    // the sensor with.
    if (m_wrapper) {
        m_sif = static_cast<CSensorInterfaceFennel*>(m_sensorController);
        m_ownsSif = false;
        if (!m_sif)
            return -1;
        ReplayInputInstall();
        return 0;
    }
    // The board's wiring names the channel's sensor interface and sensor bus; a channel that the
    // board does not describe keeps the interface it was given.
    const sConnectivity* wiring = CSystemConfigurator::ConnectivitiesGet(m_channel);
    if (CSystemConfigurator::HasChannel(m_channel) && wiring->SIF >= 0 &&
        static_cast<size_t>(wiring->SIF) < kCameras)
        SifIndexSet(static_cast<uint32_t>(wiring->SIF));
    if (!m_i2c && CSystemConfigurator::instance) {
        CSMBusController* bus = wiring->sensorBus >= 0
                                    ? CSystemConfigurator::instance->SMBInstanceGet(
                                          static_cast<size_t>(wiring->sensorBus))
                                    : nullptr;
        m_i2c = bus ? bus : CSystemConfigurator::instance->DummyInstanceGet();
    }
    if (!m_sif) {
        m_ownsSif = true;
        const uint32_t n = m_sifIndex;
        const uint64_t first = CSensorInterfaceFennel::InterfaceAddress(n);
        const uint64_t second =
            CSensorInterfaceFennel::kWindow1 + (first - CSensorInterfaceFennel::kWindow0);
        const bool swapped = SensorInterfaceBanksSwapped(n);
        m_sif = new CSensorInterfaceFennel("SIF", this, swapped ? second : first,
                                           swapped ? first : second);
        if (m_sif->Index() == CSensorInterfaceFennel::kNoIndex) {
            delete m_sif;
            m_sif = nullptr;
            return -1;
        }
    }
    AttachDevice(kDeviceSensorController, m_sif);
    AttachDevice(kDeviceDMAOutput, m_sif->OutputDMAGet());
    ReplayInputInstall();
    // The earlier family's filter drives its interface's MIPI receiver itself. The hardware has a
    // receiver for interfaces 0 and 1 only; its wrapper block lies a receiver's stride above the
    // first (the driver places it by the receiver's index).
    if (LayerRows().ownMipiReceiver && !m_mipi &&
        m_sifIndex < std::size(CMipiCsi2FennelRegisters::kReceiver)) {
        char name[32];
        std::snprintf(name, sizeof name, "%sMipi", Name());
        m_ownMipi =
            new CMipiCsi2_Fennel(name, this, CMipiCsi2FennelRegisters::kReceiver[m_sifIndex],
                                 CMipiCsi2FennelRegisters::kWrapper0, kMipiInterruptLine);
        AttachDevice(kDeviceMIPIDriver, m_ownMipi);
    }
    // The side-band receiver is the board's; the thumbnail DMA is fetched again on first use.
    if (!m_lpdp && CSystemConfigurator::instance)
        AttachDevice(kDeviceLPDPDriver, CSystemConfigurator::instance->LPDPInstanceGet());
    m_thumbDma = nullptr;
    // A sensor installed before the task ran is kept; otherwise the module is probed, except on
    // the dummy bus where the family has no sensor to find.
    const bool dummyBus =
        CSystemConfigurator::instance && m_i2c == CSystemConfigurator::instance->DummyInstanceGet();
    if (!m_sensor && !(dummyBus && LayerRows().noProbeOnDummyBus))
        SensorDiscover();
    return 0;
}

void CImageCaptureCoreFennel::ReplayInputInstall() {
    if (m_replayInput)
        return;
    // Input DMA k's registers; the channel's index 3 and "none" share the fourth block.
    const int index = ReplayGetDMAInputIndex();
    if (index > 3)
        return;
    const uint32_t k = index < 0 ? 3 : static_cast<uint32_t>(index);
    const uint64_t first = CSensorInterfaceFennel::InputDMAAddress(k);
    const uint64_t second =
        CSensorInterfaceFennel::kWindow1 + (first - CSensorInterfaceFennel::kWindow0);
    const bool inOrder = m_channel == 0 || m_channel == 3;
    m_replayInput = new CDMADrvFennelSrc("SIFDMAIn", this, RegisterBlock(inOrder ? first : second),
                                         RegisterBlock(inOrder ? second : first));
    AttachDevice(kDeviceDMAInput, m_replayInput);
}

void CImageCaptureCoreFennel::Raise(eICSignal signal) const {
    if (m_signals[signal])
        SemaphoreSignal(m_signals[signal]);
}

int CImageCaptureCoreFennel::InterruptsRegister() {
    CConfigDrv* config = CConfigDrv::instance;
    if (!config || m_registered)
        return config ? 0 : -1;
    const uint32_t n = m_sifIndex;
    m_handles[0] = config->InterruptRegister(
        static_cast<eQispInterruptSource>(kQispSensorInterface0 + n), &SensorInterfaceISR, this);
    m_handles[1] = config->InterruptRegister(
        static_cast<eQispInterruptSource>(kQispSensorInterfaceDma0 + n), &SifDMAISR, this);
    if (LayerRows().lineCountEvent)
        m_handles[5] = config->InterruptRegister(LineCountSource(n), &SensorInterfaceISR, this);
    m_handles[2] = config->InterruptRegister(kQispSourceDoneFrontEnd, &SrcDoneISR, this);
    m_handles[3] = config->InterruptRegister(kQispAxiError, &AxiErrorISR, this);
    if (CFEPipeAssignment* pipes = CFEPipeAssignment::Provider())
        m_handles[4] = config->InterruptRegister(
            static_cast<eQispInterruptSource>(kQispFrontEndPipeDma0 +
                                              pipes->GetFEPIndex(static_cast<uint32_t>(m_channel))),
            &FepDMAISR, this);
    // The side-band ports that the board wires to the channel: two outputs and one input.
    m_expectedSideBand = 0;
    m_collectedSideBand = 0;
    for (size_t n = 0; n < kSideBandPorts; n++) {
        m_sideBandOutStatus[n] = 0;
        m_sideBandInStatus[n] = 0;
        m_sideBandOutEventTime[n] = m_sideBandInEventTime[n] = 0;
    }
    m_sdpWord = 0;
    m_sdpStatus = 0;
    const sConnectivity* wiring = CSystemConfigurator::ConnectivitiesGet(m_channel);
    SideBandRegister(*config, wiring->sidebandA, true);
    SideBandRegister(*config, wiring->sidebandB, true);
    SideBandRegister(*config, wiring->sidebandIn, false);
    if (m_mipi) {
        m_mipi->InstallCallback(&MIPIInterruptCallback, this);
        m_mipiInstalled = true;
    }
    StrobeInterruptsRegister();
    m_registered = true;
    return 0;
}

// An attached strobe that can interrupt raises the strobe-error signal (unless the debug
// options turn it off); the time-of-flight emitter's supply raises the projector-error signal too.
void CImageCaptureCoreFennel::StrobeInterruptsRegister() {
    CSystemConfigurator* board = CSystemConfigurator::instance;
    CStrobeDriver* strobe = StrobeGet();
    constexpr uint32_t kNoStrobeInterrupt = 1u << 1;
    if (!board || !strobe || !strobe->ISRReady() || (m_settings.debugOptions & kNoStrobeInterrupt))
        return;
    m_strobeIrqEnabled = board->KestrelInterruptCtrl(true, m_signals[kICSignalStrobeError]);
    if (!TofLaserGet())
        return;
    m_projectorIrqEnabled = board->GannetInterruptCtrl(true, m_signals[kICSignalProjectorError]);
    if (!m_projectorIrqEnabled && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s CANNOT ENABLE GANNET INT!", Name());
}

void CImageCaptureCoreFennel::StrobeInterruptsUnregister() {
    CSystemConfigurator* board = CSystemConfigurator::instance;
    if (!board)
        return;
    if (m_strobeIrqEnabled)
        board->KestrelInterruptCtrl(false, m_signals[kICSignalStrobeError]);
    m_strobeIrqEnabled = false;
    if (m_projectorIrqEnabled) {
        if (m_signals[kICSignalProjectorError])
            kfx::os::SemaphoreWait(m_signals[kICSignalProjectorError], 0);
        board->GannetIntEventClear();
        board->GannetInterruptCtrl(false, m_signals[kICSignalProjectorError]);
    }
    m_projectorIrqEnabled = false;
}

// The emitter's supply reports a fault: the strobe's, the sensor's and the supply's own checks
// say which. An electrostatic discharge is recovered on the emitter; any fault marks the frame.
void CImageCaptureCoreFennel::ProjectorErrorProcess() {
    constexpr uint32_t kOutputFault = 1u << 18;
    constexpr uint32_t kDischargeFault = 0x88400;
    constexpr uint16_t kFrameOutputFault = 0x0010;
    constexpr uint16_t kFrameProjectorFault = 0x2000;
    CStrobeDriver* strobe = StrobeGet();
    if (m_sensor && m_sensor->IsStreamingGet()) {
        uint32_t error = strobe ? static_cast<uint32_t>(strobe->ValidateConfig(
                                      static_cast<int>(m_outputFrameCounter)))
                                : 0;
        error |= static_cast<uint32_t>(m_sensor->ValidateConfig());
        if (CPowerSupply::instance)
            error |= CPowerSupply::instance->ValidateConfig();
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Projector ERROR Triggerred errCode 0x%x", error);
        if (error & kOutputFault) {
            m_errorFlags |= kFrameOutputFault;
        } else if (error == kDischargeFault) {
            if (strobe)
                strobe->RecoverESDFault(kDischargeFault);
            if (TofOnItsOwnTimer())
                m_tof->TofOnFakeFSyncTimer();
            m_errorFlags |= kFrameProjectorFault;
            m_projErrorCount++;
        } else if (error != 0) {
            m_errorFlags |= kFrameProjectorFault;
        }
    }
    if (CSystemConfigurator::instance)
        CSystemConfigurator::instance->GannetIntEventClear();
}

void CImageCaptureCoreFennel::SideBandRegister(CConfigDrv& config, int32_t port, bool output) {
    static constexpr CConfigDrv::Callback kOut[kSideBandPorts] = {
        &SideBand0ISR, &SideBand1ISR, &SideBand2ISR, &SideBand3ISR, &SideBand4ISR};
    static constexpr CConfigDrv::Callback kIn[kSideBandPorts] = {
        &SideBandIn0ISR, &SideBandIn1ISR, &SideBandIn2ISR, &SideBandIn3ISR, &SideBandIn4ISR};
    if (port < 0 || static_cast<size_t>(port) >= kSideBandPorts)
        return;
    const auto n = static_cast<uint32_t>(port);
    int& handle = m_sideBandHandles[output ? n : kSideBandPorts + n];
    if (handle >= 0)
        return;
    const auto source = static_cast<eQispInterruptSource>(kQispSideBandInput0 + 2 * n + output);
    handle = config.InterruptRegister(source, output ? kOut[n] : kIn[n], this);
}

void CImageCaptureCoreFennel::InterruptsUnregister() {
    CConfigDrv* config = CConfigDrv::instance;
    if (!m_registered || !config)
        return;
    for (int& handle : m_handles) {
        if (handle >= 0)
            config->InterruptUnregister(handle);
        handle = -1;
    }
    for (int& handle : m_sideBandHandles) {
        if (handle >= 0)
            config->InterruptUnregister(handle);
        handle = -1;
    }
    if (m_mipiInstalled && m_mipi)
        m_mipi->InstallCallback(nullptr, nullptr);
    m_mipiInstalled = false;
    StrobeInterruptsUnregister();
    m_registered = false;
}

void CImageCaptureCoreFennel::InterruptsControl(bool mask, int sif) {
    if (sif < -1 || sif >= static_cast<int>(CSensorInterfaceFennel::kInterfaces)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "unsupported sensorInterface!!!\n");
        return;
    }
    CConfigDrv* config = CConfigDrv::instance;
    if (!config)
        return;
    const auto apply = [&](eQispInterruptSource source) {
        mask ? config->Mask(source) : config->Unmask(source);
    };
    if (sif < 0) {
        apply(kQispAxiError);
        apply(kQispSourceDoneShared);
        apply(kQispSourceDoneFrontEnd);
        // The side-band ports registered for the channel are unmasked with the shared sources.
        for (size_t i = 0; i < std::size(m_sideBandHandles); i++) {
            const size_t n = i % kSideBandPorts;
            if (m_sideBandHandles[i] >= 0)
                apply(static_cast<eQispInterruptSource>(kQispSideBandInput0 + 2 * n +
                                                        (i < kSideBandPorts ? 1 : 0)));
        }
        // The strobe's line is opened only for a strobe that can take its interrupt.
        if (CISRManager* lines = CISRManager::instance) {
            if (mask) {
                lines->ExtIntMask(kStrobeInterruptLine);
                lines->Mask(kStrobeInterruptLine);
            } else if (StrobeGet() && StrobeGet()->ISRReady()) {
                lines->Unmask(kStrobeInterruptLine);
                lines->ExtIntUnmask(kStrobeInterruptLine);
            }
        }
        return;
    }
    // Whatever the interface raised while masked is cleared before it is unmasked.
    const auto interface = static_cast<eQispInterruptSource>(kQispSensorInterface0 + sif);
    if (!mask)
        config->IRQClearAll(interface);
    apply(interface);
    if (m_handles[5] >= 0) {
        if (!mask)
            config->IRQClearAll(LineCountSource(static_cast<uint32_t>(sif)));
        apply(LineCountSource(static_cast<uint32_t>(sif)));
    }
    apply(static_cast<eQispInterruptSource>(kQispSensorInterfaceDma0 + sif));
    if (CFEPipeAssignment* pipes = CFEPipeAssignment::Provider())
        apply(static_cast<eQispInterruptSource>(
            kQispFrontEndPipeDma0 + pipes->GetFEPIndex(static_cast<uint32_t>(m_channel))));
    if (mask) {
        config->IRQClearAll(interface);
        if (m_handles[5] >= 0)
            config->IRQClearAll(LineCountSource(static_cast<uint32_t>(sif)));
    }
}

bool CImageCaptureCoreFennel::CheckBusySource() {
    return (RegisterBlock(kBusyRegister).Read(Register32{0}) >> m_sifIndex) & 1;
}

uint32_t CImageCaptureCoreFennel::CheckDestinations(uint32_t tries) {
    for (uint32_t i = 0; i < tries; i++) {
        if (RegisterBlock(kDestinationBusyRegister).Read(Register32{0}) == 0)
            return 0;
        TaskDelay(1);
    }
    return 1;
}

uint32_t CImageCaptureCoreFennel::InputSourceGet(int kind) const {
    switch (kind) {
    case 1:
    case 3:
        return 33;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        return 0;
    default:
        return 255;
    }
}

uint32_t CImageCaptureCoreFennel::RawHeightGet(uint32_t height) const {
    if (!m_sensor)
        return height;
    if (m_sensor->SifrSkipRatioGet() < 1 && m_sensor->SifrFrameQuery())
        return height;
    return m_sensor->IsSifrOnGet(m_sensor->ConfigIndexGet()) ? height << 1 : height;
}

bool CImageCaptureCoreFennel::IsSifrFrameDisableInDMA() const {
    if (!m_sensor)
        return false;
    // A still bracket's frame that asks for both exposures in one buffer (its SIFR mode 2, the
    // one the still pool serves) gets its whole lines, outside the second-exposure path.
    const sMetaData* meta = Meta(m_metaCurrent);
    const bool bothInOneBuffer =
        meta && meta->ae.bracketingActive && meta->ae.sifrOption == 2 && !SifrPathOn();
    return raw_layout::SifrFrameDisabled(
        {m_sensor->IsSifrOnGet(m_sensor->ConfigIndexGet()), m_settings.sifrBufferMode == 1,
         m_sensor->SifrSkipRatioGet(), m_sensor->SifrFrameQuery(), bothInOneBuffer});
}

int CImageCaptureCoreFennel::RawBufferRequest(bool mustHave) {
    if (m_rawBuffer) {
        m_rawBuffer->Release();
        m_rawBuffer = nullptr;
    }
    m_rawBufferWord = 0;
    m_secondBankOwed = false;
    if (!m_sensor || !m_dmaOutput)
        return 1;
    const sCImageSensorConfig& config = *m_sensor->ConfigGet(m_sensor->ConfigIndexGet());
    const uint32_t lineBytes = RawLineBytes(config.width, CaptureFormat(), CapturePack());
    // A buffer's lines are written at its own stride where the DMA can take it, which is what
    // the buffer's readers take; otherwise at the line rounded to the DMA's bursts.
    uint32_t stride = platform::AlignUp(lineBytes, 64u);
    sMetaData* meta = Meta(m_metaCurrent);
    // Whether the frame carries its second exposure: the configuration reads one out and the
    // frame's own record keeps it. The sensor's ratio in force may already be a later frame's,
    // written ahead of it by the sensor's update delay. A replayed frame keeps what its record
    // says.
    const bool secondExposure = m_sensor->IsSifrOnGet(m_sensor->ConfigIndexGet());
    if (meta && !InReplay())
        meta->sifrPresent = secondExposure && meta->ae.sifrEnabled > 0;
    // The lines the output writes and the lines the buffer must hold are the same figure. Written
    // through both banks, each bank writes one exposure of the sensor region's lines, the second
    // behind the first.
    const uint32_t regionLines = meta ? meta->sensorRegion.height : 0;
    const bool dualBank = DualBankWrite() && meta && regionLines != 0 && !CaptureCompressed();
    const sCIspSize16 frame = RawOutputFrame(config);
    const uint32_t lines = dualBank
                               ? BankOutputLines(regionLines)
                               : raw_layout::OutputLines(frame.height, IsSifrFrameDisableInDMA());
    // A compressed frame carries a header for each of its lines ahead of the pixels.
    const bool compressed = CaptureCompressed();
    const uint64_t headerBytes =
        compressed ? uint64_t{lines} * raw_layout::LineHeaderStride(config.width) : 0;
    // The host's raw buffers first, which hold plain frames only, then the flow's raw pools.
    CBuffer* buffer = nullptr;
    const auto take = [&](size_t slot) {
        CBufferPool* pool = Pool(PoolIndex(0, 0, slot));
        buffer = pool ? pool->Get(kNoWait) : nullptr;
        if (!buffer)
            return;
        const uint32_t own =
            compressed ? stride : raw_layout::DmaLineStride(BufferLineStride(*buffer), lineBytes);
        // The buffer must hold the lines at the stride the DMA writes them at, not at the line's
        // own bytes (1260 for 1000 packed 10-bit pixels): the DMA writes whole 64-byte bursts, so
        // a buffer of exactly line x lines without a burst-aligned stride of its own would be
        // overrun by the last burst of each line. Such a buffer is refused.
        const uint64_t required = uint64_t{own} * lines * (dualBank ? 2 : 1) + headerBytes;
        if (buffer->PlaneSize(0) < required) {
            // Too small for the frame: the DMA would write past it.
            if (slot == kICPoolRaw && LayerRows().rawShortfallLogged &&
                DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "rawbuffer size is not big enough");
            buffer->Release();
            buffer = nullptr;
            return;
        }
        stride = own;
    };
    // A compressed frame skips the host's raw buffers, which hold plain frames only, and takes the
    // flow's raw pools below, in both families.
    if (!compressed)
        take(kICPoolRaw);
    if (!buffer && mustHave) {
        // A bracket's frames that carry both exposures in one buffer take the still pool, or
        // none; otherwise the channel's raw pool, or the shared one on the second-exposure path.
        const bool stillBracket = meta && meta->ae.bracketingActive && meta->ae.sifrOption == 2 &&
                                  secondExposure && m_settings.sifrBufferMode == 1 &&
                                  m_settings.sifrBufferOption != 0 &&
                                  Pool(PoolIndex(0, 0, kICPoolStillLocalRaw));
        if (stillBracket)
            take(kICPoolStillLocalRaw);
        else if (!SifrPathOn())
            take(kICPoolLocalRaw);
        else if (Pool(PoolIndex(0, 0, kICPoolSharedRaw))) {
            take(kICPoolSharedRaw);
            if (!buffer)
                take(kICPoolLocalRaw);
        }
    }
    if (!buffer) {
        // The output writes nothing for a frame without a buffer.
        m_dmaOutput->Enable(false);
        SifBandwidthUpdate();
        SideBandStreamsArm();
        HrThumbnailOrSecondExposure(nullptr, stride);
        if (InReplay() && m_metaCurrent)
            ReplayFrameRawInputSetup(*m_replay, *Meta(m_metaCurrent));
        return 1;
    }
    m_rawBuffer = buffer;
    // A replayed image reaches the raw buffer through the sensor interface only when its frame
    // ends with its data source; otherwise the replay copies it there.
    const bool write = !InReplay() || (m_replay->frameDoneFromSource && m_replay->sifDmaEnable);
    const auto program = [&](eRegisterBankSelection bank, void* address) {
        m_dmaOutput->RegisterBankSelect(bank);
        m_dmaOutput->RegionSet(0, 0, frame.width, static_cast<uint16_t>(lines));
        m_dmaOutput->Config(frame.width, static_cast<uint16_t>(lines),
                            RawDmaFormat(CaptureFormat()), CapturePack(), CaptureCompand());
        m_dmaOutput->DMAConfig(address, static_cast<uint16_t>(stride), 0, 0);
        m_dmaOutput->Enable(write);
        if (compressed) {
            // The line headers from the buffer's start, the pixels behind them, as the pool's
            // layout gives them.
            const CBufferPool* pool = buffer->Pool();
            const int level = DbgLevelGet();
            m_dmaOutput->DMACmpConfig(
                address, static_cast<uint32_t>(CompressedLayoutWordGet(pool, 0, 4, level)),
                static_cast<uint32_t>(CompressedLayoutWordGet(pool, 0, 6, level)),
                static_cast<uint32_t>(CompressedLayoutWordGet(pool, 0, 3, level)));
            m_dmaOutput->CmpEnable(write);
        }
        m_rawBufferWord = static_cast<uint16_t>(stride);
    };
    if (dualBank) {
        // The first exposure through bank 0, the second, lent as a view of its own, through
        // bank 1.
        SecondExposureLink(*meta, stride);
        program(kRegisterBank0, buffer->PlaneAddress(0));
        if (m_secondExposureRaw)
            program(kRegisterBank1, m_secondExposureRaw->PlaneAddress(0));
    } else {
        // The output writes the frame through the registers of the bank the frame is armed in.
        program(m_handshake.altFrame ? kRegisterBank1 : kRegisterBank0, buffer->PlaneAddress(0));
    }
    if (write)
        ValidateSifDMAConfig();
    // A frame without its second exposure, or compressed, is written through one bank only.
    m_secondBankOwed = dualBank && meta->sifrPresent && write;
    m_dmaOutput->RegisterBankSelect(kRegisterBank0);
    SifBandwidthUpdate();
    SideBandStreamsArm();
    // The interface splits the frame where the window's first exposure ends: the second
    // exposure's lines go to bank 1 even where bank 0 wrote fewer of the first.
    if (m_sif)
        m_sif->SifrSplitConfig(dualBank, static_cast<uint16_t>(regionLines));
    // The vision resize reads the second exposure on its own.
    if (meta && meta->vhdrResizeEnable)
        SecondExposureLink(*meta, stride);
    HrThumbnailOrSecondExposure(meta, stride);
    if (InReplay() && m_metaCurrent)
        ReplayFrameRawInputSetup(*m_replay, *Meta(m_metaCurrent));
    return 0;
}

void CImageCaptureCoreFennel::SideBandStreamsArm() {
    m_sideBandArmed = false;
    const sSideBandRows& rows = SideBandRows();
    // The side band runs when the sensor sends anything beside its image, or reads its split
    // lines out.
    constexpr uint32_t kBesideTheImage =
        kDataPathStream1 | kDataPathStream2 | kDataPathStream3 | kDataPathSplitPD;
    if (!(m_dataPathFlags & kBesideTheImage) || !m_sensor)
        return;
    if (!m_rawBuffer && !rows.sideBandWithoutRaw) {
        m_dataPathFlags &= ~kDataPathSdpReceived;
        return;
    }
    SplitPDBufferRequest();
    const sSensorStreamInfo* info = m_sensor->StreamInfoGet(m_sensor->ConfigIndexGet());
    if (!info)
        return;
    // One stream is received: stream 1 (embedded data) into the sensor's buffer while the
    // interface carries the image, else into the raw buffer; stream 2 into nothing, or, in a
    // family that says so, into the raw buffer while it holds no image; stream 3, the split
    // phase-detection data, into its own buffer while the family's rule wants it.
    const std::span<uint8_t> scratch = SensorSideBandBufferGet();
    const bool imageOnInterface = (m_dataPathFlags & kDataPathFirstStream) != 0;
    uint32_t size = 0;
    void* target = nullptr;
    CBuffer* holder = nullptr;
    if (m_dataPathFlags & kDataPathStream1) {
        size = info->streams[kSensorStreamSideband1].size;
        if (imageOnInterface)
            target = scratch.empty() ? nullptr : scratch.data();
        else
            holder = m_rawBuffer;
    } else if (m_dataPathFlags & kDataPathStream2) {
        size = info->streams[kSensorStreamSideband2].size;
        if (rows.secondStreamIntoRaw && !imageOnInterface)
            holder = m_rawBuffer;
    } else if ((m_dataPathFlags & kDataPathStream3) && m_splitPDBuffer &&
               (m_splitPDAe || rows.splitBufferWhileStreamed)) {
        size = info->streams[kSensorStreamSideband3].size;
        holder = m_splitPDBuffer;
    }
    if (holder) {
        target = holder->PlaneAddress(0);
        // The buffer holds what the stream sends: no more is received into it.
        if (size > holder->PlaneSize(0))
            size = holder->PlaneSize(0);
    } else if (target && size > scratch.size()) {
        size = static_cast<uint32_t>(scratch.size());
    }
    m_dataPathFlags &= ~kDataPathSdpReceived;
    const uint64_t now = TimeCodeNow() / 6;
    if (target) {
        if (rows.lumiOutPerFrame)
            m_sensor->SplitPDLumiOutEnable(true);
        if (!m_lpdp)
            return;
        m_sideBandArmed = true;
        m_lpdp->SidebandDMAConfig(m_channel, SIDEBAND_DATA_A, size, target);
        m_lpdp->SidebandDataGo(m_channel);
        const uint64_t frameEndUs = m_frameEndTime / 6, rvsyncUs = m_rvsyncTime / 6;
        if (frameEndUs < rvsyncUs && now - rvsyncUs < 3000 && DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error(
                "WRN: ", __FILE_NAME__, __LINE__,
                "%s: [%d] Sideband may not ARMed. fv %llu rv %llu now %llu", Name(),
                static_cast<int>(m_outputFrameCounter), static_cast<unsigned long long>(frameEndUs),
                static_cast<unsigned long long>(rvsyncUs), static_cast<unsigned long long>(now));
        if (DebugWord() & kTraceSensorInterface)
            CLogger::Print("%s SideBand BufferReq %p %d, %x @%llu\n", Name(), target,
                           static_cast<int>(size), static_cast<unsigned>(m_dataPathFlags),
                           static_cast<unsigned long long>(now));
        return;
    }
    if (rows.lumiOutPerFrame)
        m_sensor->SplitPDLumiOutEnable(false);
    if (!rows.sensorBufferFallback || scratch.empty() || !m_lpdp)
        return;
    m_sideBandArmed = true;
    const uint32_t first = info->streams[kSensorStreamSideband1].size;
    m_lpdp->SidebandDMAConfig(m_channel, SIDEBAND_DATA_A,
                              first < scratch.size() ? first : scratch.size(), scratch.data());
    m_lpdp->SidebandDataGo(m_channel);
    CLogger::Print("%s Sideband Data sent to TOF heap\n", Name());
}

uint32_t CImageCaptureCoreFennel::SplitPDBufferRequest() {
    // Wanted only while the sensor streams the data and exposure control reads it out, or, in a
    // family that receives the stream whenever it is sent, while a receiver takes it: the host's
    // buffers first, then the flow's own, which the flow makes when the host gives none.
    const bool wanted = SideBandRows().splitBufferWhileStreamed ? m_lpdp != nullptr : m_splitPDAe;
    if (!(m_dataPathFlags & kDataPathStream3) || !wanted)
        return 1;
    if (m_splitPDBuffer)
        return 1;
    if (CBufferPool* host = Pool(PoolIndex(0, 0, kICPoolSplitPDHost)))
        m_splitPDBuffer = host->Get(kNoWait);
    if (!m_splitPDBuffer)
        if (CBufferPool* local = Pool(PoolIndex(0, 0, kICPoolSplitPDLocal)))
            m_splitPDBuffer = local->Get(kNoWait);
    if (m_splitPDBuffer && m_splitPDBuffer->PlaneCount() != 0)
        return 1;
    if (m_splitPDBuffer) {
        m_splitPDBuffer->Release();
        m_splitPDBuffer = nullptr;
    }
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "NonImageBufferRequest %s buffer not available\n", "SplitPD");
    return 0;
}

int64_t CImageCaptureCoreFennel::PDMGetParams(CSensorInterface::PDMParams* params,
                                              uint64_t stackCount, const sBTRect* rect) const {
    if (!params)
        return 0;
    *params = {};
    if (!m_sensor)
        return 0;
    PDAF::Sensor sensor{};
    m_sensor->PDAFInfoGet(m_sensor->ConfigIndexGet(), &sensor);
    return PhaseDetectionRegions(sensor, stackCount, rect, *params);
}

void CImageCaptureCoreFennel::HrThumbnailOrSecondExposure(sMetaData* meta, uint32_t stride) {
    // `meta` is the frame's record while a raw buffer is held, else null. The earlier family's
    // layer would also want one of the record's statistics requests before it takes the
    // thumbnail; the record names no request of that kind beside the thumbnail request itself
    // (its statistics routing code says where statistics go, not that a frame asks for them),
    // so both families take the thumbnail on the thumbnail request.
    if (meta && meta->sifrPresent && meta->hrOn) {
        // Without a thumbnail buffer the frame goes without HR.
        if (NonImageBufferRequest(*meta) == 0) {
            ThumbnailOff();
            meta->hrOn = false;
        } else if (m_sif && m_sensor) {
            // The phase-detection regions over the applied sensor region, once more below for
            // the second exposure.
            const uint64_t stacks = m_sensor->IsSifrOnGet(m_sensor->ConfigIndexGet()) ? 2 : 1;
            CSensorInterface::PDMParams params{};
            PDMGetParams(&params, stacks, &m_windows.appliedSensorRegion);
            m_sif->PDMSetParams(params);
        }
        return;
    }
    // No thumbnail: the last frame's must not go on writing into a buffer that has gone back.
    ThumbnailOff();
    // A frame whose frame kind is taken again lends its second exposure when its bracket wants
    // that exposure.
    if (meta && meta->sifrPresent && meta->frameKindRefresh && meta->ae.sifrOption != 0)
        SecondExposureLink(*meta, stride);
}

void CImageCaptureCoreFennel::SecondExposureLink(const sMetaData& meta, uint32_t stride) {
    if (m_secondExposureRaw || !m_rawProxy || !m_rawBuffer)
        return;
    uint64_t bytes = m_rawBuffer->PlaneSize(0);
    // Written through one bank, a live frame's second exposure is only there as far as the raw
    // output wrote the frame: a window whose two exposures the configuration's lines cannot hold
    // leaves it short, and a view of it would lend lines that are not its own.
    // Through both banks the second exposure is bank 1's, behind the lines bank 0 writes.
    const uint32_t lines =
        DualBankWrite() ? BankOutputLines(meta.sensorRegion.height) : meta.sensorRegion.height;
    const int index = m_sensor ? m_sensor->ConfigIndexGet() : 0;
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(index) : nullptr;
    if (config && m_sensor->IsSifrOnGet(index) && !InReplay() && !DualBankWrite() &&
        !CaptureCompressed())
        bytes = std::min<uint64_t>(
            bytes, uint64_t{stride} * raw_layout::OutputLines(RawOutputFrame(*config).height,
                                                              IsSifrFrameDisableInDMA()));
    const auto view = raw_layout::SecondExposureView(bytes, lines, stride, CaptureCompressed());
    if (!view) {
        // A view past the buffer would lend memory that the buffer does not own.
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "%s: no room for the second exposure (%u lines) in the raw buffer of %u",
                           Name(), static_cast<unsigned>(lines), static_cast<unsigned>(bytes));
        return;
    }
    const size_t offsets[] = {static_cast<size_t>(view->offset)};
    const uint32_t sizes[] = {static_cast<uint32_t>(view->size)};
    const uint32_t strides[] = {stride};
    m_secondExposureRaw = m_rawProxy->BufferLink(0, m_rawBuffer, 1, offsets, sizes, strides, sizes);
}

uint32_t CImageCaptureCoreFennel::NonImageBufferRequest(sMetaData& meta) {
    CBufferPool* pool = Pool(PoolIndex(0, 0, kICPoolThumbnail));
    if (!pool || !m_sif || !GetThumbOutputDMA() || !m_sensor)
        return 0;
    if (m_thumbnail) {
        m_thumbnail->Release();
        m_thumbnail = nullptr;
    }
    m_thumbnail = pool->Get(kNoWait);
    if (!m_thumbnail) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "No thumbnail buffer frameCount %d\n",
                           static_cast<int>(m_outputFrameCounter));
        return 0;
    }
    // The second exposure's lines are laid out as the raw DMA writes the first's.
    const uint32_t stride = m_rawBufferWord
                                ? m_rawBufferWord
                                : RawStride(m_sensor->ConfigGet(m_sensor->ConfigIndexGet())->width,
                                            CaptureFormat(), CapturePack());
    if (!IsSifrFrameDisableInDMA())
        SecondExposureLink(meta, stride);
    uint32_t downX = 0, downY = 0;
    size_t unusedWidth = 0, unusedHeight = 0;
    m_sensor->ThumbnailGet(m_sensor->ConfigIndexGet(), &downX, &downY, &unusedWidth, &unusedHeight);
    const auto width = static_cast<uint16_t>(meta.sensorRegion.width & 0xFFFF);
    // With dual-bank write each bank writes its own exposure's lines, no more than the banks are
    // given (`BankOutputLines`): a replayed frame's region is its recording's, which no window
    // bound has held.
    const uint32_t regionLines =
        meta.dualBankWrite ? BankOutputLines(meta.sensorRegion.height) : meta.sensorRegion.height;
    const auto height = static_cast<uint16_t>(RawHeightGet(regionLines));
    hr_thumbnail::ParamsFill(meta, {downX, downY, width, height, InReplay()});

    const uint32_t lines = meta.dualBankWrite ? regionLines : height;
    const auto quotient = [](uint32_t value, uint32_t divisor) {
        return static_cast<uint16_t>(divisor ? value / divisor : 0);
    };
    m_sif->ThumbConfig(true, 0, 0, width, lines, true);
    m_sif->ThumbDownScaleSet(static_cast<uint16_t>(downX), static_cast<uint16_t>(downY));
    hr_thumbnail::sPreClip clip = hr_thumbnail::PreClip(meta);
    m_sif->PreClipSet(clip.first, clip.second, 4, height >> 1);
    const uint16_t thumbLines = quotient(lines, downY);
    const uint32_t thumbStride =
        hr_thumbnail::ThumbnailStride(m_thumbnail->Stride(0), quotient(width, downX));
    // Both banks' thumbnails lie in the one buffer, the second behind the first: one that cannot
    // hold them would be written past its end.
    const uint64_t thumbBytes = uint64_t{thumbStride} * thumbLines * (meta.dualBankWrite ? 2 : 1);
    if (m_thumbnail->PlaneSize(0) < thumbBytes || thumbStride > 0xFFC0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Thumbnail buffer too small %u < %llu frameCount %d\n",
                           static_cast<unsigned>(m_thumbnail->PlaneSize(0)),
                           static_cast<unsigned long long>(thumbBytes),
                           static_cast<int>(m_outputFrameCounter));
        m_thumbnail->Release();
        m_thumbnail = nullptr;
        return 0;
    }
    // The pipe writes the thumbnail through the registers of the bank that the frame is armed
    // in, as the raw output does; both exposures' frames stay in bank 0.
    const eRegisterBankSelection bank =
        !meta.dualBankWrite && m_handshake.altFrame ? kRegisterBank1 : kRegisterBank0;
    m_thumbDma->RegisterBankSelect(bank);
    m_thumbDma->Config(quotient(width, downX), thumbLines, eDMAPixelFormat::Raw16, CapturePack(),
                       eDMACompandExpandType::None);
    m_thumbDma->DMAConfig(m_thumbnail->PlaneAddress(0), static_cast<uint16_t>(thumbStride), 0, 0);
    m_thumbDma->Enable(true);
    m_thumbDma->RegisterBankSelect(kRegisterBank0);
    m_thumbnailBanks = 1u << bank;
    if (meta.dualBankWrite) {
        m_thumbDma->RegisterBankSelect(kRegisterBank1);
        m_thumbDma->Config(quotient(width, downX), thumbLines, eDMAPixelFormat::Raw16,
                           CapturePack(), eDMACompandExpandType::None);
        m_thumbDma->DMAConfig(
            static_cast<uint8_t*>(m_thumbnail->PlaneAddress(0)) + size_t{thumbLines} * thumbStride,
            static_cast<uint16_t>(thumbStride), 0, 0);
        m_thumbDma->Enable(true);
        m_thumbDma->RegisterBankSelect(kRegisterBank0);
        m_thumbnailBanks |= 1u << kRegisterBank1;
    }
    m_thumbnailOn = true;
    return 1;
}

void CImageCaptureCoreFennel::ThumbnailOff() {
    if (!m_thumbnailOn || !m_sif || !m_thumbDma)
        return;
    m_sif->ThumbConfig(false, 0, 0, 0, 0, false);
    // Every bank that the thumbnail was programmed in: a DMA left on in the other bank would
    // write the next frame into a thumbnail buffer that has gone back to its pool.
    for (eRegisterBankSelection bank : {kRegisterBank0, kRegisterBank1}) {
        if (!(m_thumbnailBanks & 1u << bank))
            continue;
        m_thumbDma->RegisterBankSelect(bank);
        m_thumbDma->Enable(false);
    }
    m_thumbDma->RegisterBankSelect(kRegisterBank0);
    m_thumbnailBanks = 0;
    m_thumbnailOn = false;
}

void CImageCaptureCoreFennel::InitSifrBuffer() {
    if (!m_rawProxy)
        return;
    const size_t none[] = {0};
    CBufferPool* pool = Pool(PoolIndex(0, 0, kICPoolLocalRaw));
    if (!pool || !CaptureCompressed()) {
        m_rawProxy->Configure(1, none, none, none, nullptr);
        return;
    }
    // The still pool holds the raw frames that carry both exposures in one buffer. Without a still
    // pool those frames are taken from the channel's raw pool, so the views keep its
    // description, which is the one the frames are written in, rather than none.
    if (m_settings.sifrBufferMode == 1 && m_settings.sifrBufferOption != 0)
        if (CBufferPool* still = Pool(PoolIndex(0, 0, kICPoolStillLocalRaw)))
            pool = still;
    // A description for each plane, of which the proxies have one.
    sCompressBufferConfig description[kBufferMaxPlanes] = {};
    description[0] = CompressedLayoutGet(pool, 0, DbgLevelGet());
    m_rawProxy->Configure(1, none, none, none, description);
}

void CImageCaptureCoreFennel::CaptureDataStop(bool quick) {
    if (m_rawProxy) {
        const size_t none[] = {0};
        m_rawProxy->Configure(1, none, none, none, nullptr);
    }
    CImageCaptureCore::CaptureDataStop(quick);
}

int CImageCaptureCoreFennel::SensorInterfaceGo(int bank) {
    CConfigDrv* config = CConfigDrv::instance;
    if (!config || !m_sif)
        return -1;
    const uint32_t n = m_sifIndex;
    if (InReplay()) {
        // A replayed frame is read from memory: the front end's bandwidth and latency limits
        // are lifted for it.
        config->SispBWROverride(true, 0x7F, true, 0x7F);
        config->SispLTROverride(true, 0x7F, true, 0x7F);
        // The replay's data source runs instead of the sensor interface; the raw DMA's
        // completion is awaited only when it writes the frame.
        m_expected = (m_rawBuffer && m_replay->frameDoneFromSource && m_replay->sifDmaEnable
                          ? kCompletionSifDma
                          : 0) |
                     (m_thumbnailOn ? kCompletionFepDma : 0);
        m_pending = 0;
        return ReplayFrameTrigger(*m_replay) ? 0 : -1;
    }
    SifBandwidthUpdate();
    config->SispBWROverride(false, 0, false, 0);
    config->SispLTROverride(false, 0x7F, false, 0x7F);
    // A sensor whose data come only through the side band leaves the interface unarmed.
    if (!(m_dataPathFlags & kDataPathFirstStream)) {
        if (DebugWord() & kTraceSensorInterface)
            CLogger::Print("%s SensorInterfaceGo sdp @ %llu\n", Name(),
                           static_cast<unsigned long long>(TimeCodeNow() / 6));
        return -1;
    }
    m_armed = true;
    // Bit 4 waits for the strobe, except while the projector alone lights the frame.
    m_sif->Enable(true, StrobeModeGet() != eStrobeMode::Projector);
    // The frame goes to the channel's front-end pipe, which makes its thumbnail, and to memory.
    if (CFEPipeAssignment* pipes = CFEPipeAssignment::Provider()) {
        const uint32_t fep = pipes->GetFEPIndex(static_cast<uint32_t>(m_channel));
        if (fep < CSensorInterfaceFennel::kPipes) {
            constexpr uint32_t kPipeSelector[CSensorInterfaceFennel::kInterfaces] = {0, 1, 2, 3,
                                                                                     48};
            config->InSel(n < CSensorInterfaceFennel::kInterfaces ? kPipeSelector[n] : 0,
                          kFirstPipeDestination + fep);
            config->DataDestinationConfig(n, kFirstPipeDestination + fep, 0);
        }
    }
    // The frame before may have ended owing its raw DMA's completion, its thumbnail's or both,
    // which then come after this arm: through one bank or through its second, those completions
    // are the frame before's, not this one's. The DMA's status does not say which frame or bank a
    // done is for: dones come in their frames' order, each by the end of the frame after its own.
    const uint32_t owed = m_expected & ~m_pending;
    constexpr uint32_t kCarried = kCompletionSifDma | kCompletionFepDma;
    m_closingOwes = m_armedFrameEnded && owed != 0 && (owed & ~kCarried) == 0 ? owed : 0;
    m_closingFrameCount = m_frameEndCounter;
    if (m_rawBuffer) {
        config->DataDestinationConfig(n, kRawDestination + n, static_cast<uint32_t>(bank));
        m_expected =
            kCompletionSifDma | kCompletionSourceDone | (m_thumbnailOn ? kCompletionFepDma : 0);
    } else {
        // No buffer: the frame passes unwritten and only its source completes.
        m_expected = kCompletionSourceDone;
    }
    // The side band's packet belongs to the frame it was armed for.
    if (m_sideBandArmed)
        m_expected = m_expected | kCompletionSideBand;
    m_pending = 0;
    // The frame armed is the next one the interface starts: its end is not seen yet.
    m_armedFrameStarted = false;
    m_armedFrameEnded = false;
    m_armTime = TimeCodeNow();
    // Only the five interfaces have a data source of their own; another index arms nothing.
    const int status = n < CSensorInterfaceFennel::kInterfaces
                           ? config->SourceGo(n, static_cast<uint32_t>(bank), 255)
                           : 0;
    m_lastArmTime = TimeCodeNow();
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->Profiling("\tSIFGO");
    // A frame that writes its second exposure through the other bank owes that bank its arm.
    const sMetaData* meta = Meta(m_metaCurrent);
    m_secondBankArmed = status == 0 && DualBankWrite() && meta && meta->sifrPresent;
    if (status != 0) {
        m_missedArmCount++;
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: missed arm %d", Name(),
                           static_cast<int>(m_missedArmCount));
    }
    if (m_sensor)
        m_sensor->EventLog(kSensorEventSourceGo, m_lastArmTime,
                           static_cast<uint32_t>(m_outputFrameCounter));
    return status;
}

void CImageCaptureCoreFennel::SifBandwidthUpdate() {
    // The channel's share of the real-time bandwidth, as the board's tunables give it.
    TunableManager* tunables = TunableManager::GetInstance();
    if (!m_sif || !tunables)
        return;
    uint32_t read = 0, write = 0;
    tunables->GetRTBWR(static_cast<uint64_t>(m_channel), read, write);
    m_sif->UpdateBandwidth(read, write);
}

bool CImageCaptureCoreFennel::SensorInterfaceGo2(int source) {
    CConfigDrv* config = CConfigDrv::instance;
    if (!config)
        return false;
    // The source is handed both banks: the arm's own and the other.
    const uint32_t bank = SecondArmBank();
    int status = 0;
    if (source >= 0 && source <= 4)
        status = config->SourceGo(static_cast<uint32_t>(source), bank, bank ^ 1);
    m_lastArmTime = TimeCodeNow();
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->Profiling("\tSIFGO");
    if (status != 0)
        m_missedArmCount++;
    m_secondBankArmed = false;
    return status == 0;
}

void CImageCaptureCoreFennel::RawImageProcessSizeSetup(const sCImageSensorConfig& config,
                                                       std::span<uint8_t> bytes) {
    CImageCaptureCore::RawImageProcessSizeSetup(config, bytes);
    const host_meta::CHostBlock block(bytes);
    using HostInput = sCIspMetaDataSharedInput;
    if (!block.Has<HostInput>())
        return;
    // Each side as far as the block holds it.
    const auto rect = [&](sCIspRect16 HostInput::* field) {
        return sCIspRect16{block.Get(field, &sCIspRect16::x), block.Get(field, &sCIspRect16::y),
                           block.Get(field, &sCIspRect16::width),
                           block.Get(field, &sCIspRect16::height)};
    };
    const sCIspRect16 crop = rect(&HostInput::frontEndCrop);
    const sCIspRect16 region = rect(&HostInput::sensorRegion);
    // The raw output is programmed from the region: one that leaves the frame, or with a second
    // exposure the first exposure's lines, is not taken, as the live frames' window is not.
    const uint32_t lines = ReadOutWindowLines(static_cast<int>(block.Get(&HostInput::configIndex)));
    if (!raw_layout::RegionInsideFrame(region, config.width, lines)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: sensor region %u,%u %ux%u outside the %ux%u frame, not taken",
                           Name(), unsigned{region.x}, unsigned{region.y}, unsigned{region.width},
                           unsigned{region.height}, unsigned{config.width}, unsigned{lines});
        return;
    }
    const auto bt = [](const sCIspRect16& r) { return sBTRect{r.x, r.y, r.width, r.height}; };
    m_windows.appliedFrontEndCrop = bt(crop);
    m_windows.frontEndCropSize = {block.Get(&HostInput::frontEndOutputSize, &sCIspSize16::width),
                                  block.Get(&HostInput::frontEndOutputSize, &sCIspSize16::height)};
    m_windows.appliedSensorRegion = bt(region);
    m_windows.appliedZoomCrop = bt(m_windows.ispInputCrop);
}

CDMADrv* CImageCaptureCoreFennel::GetThumbOutputDMA() {
    if (!m_thumbDma && m_sif)
        m_thumbDma = m_sif->ThumbOutputDMAGet();
    return m_thumbDma;
}

void CImageCaptureCoreFennel::SifCompressedSizeProcess(CBuffer* hostMeta) {
    if (!hostMeta)
        return;
    const std::span<uint8_t> block(static_cast<uint8_t*>(hostMeta->PlaneAddress(0)),
                                   hostMeta->PlaneSize(0));
    auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(block);
    if (!output)
        return;
    output->rawCompressedSize =
        CaptureCompressed() && m_dmaOutput ? m_dmaOutput->DMACmpTileOffsetGet() : 0;
}

void CImageCaptureCoreFennel::VisionResizeSetup() {
    const CPipe* out = Output(OutputIndex(0, 0, kICOutputVisionRes));
    if (!out || !out->Downstream())
        return;
    // The resizer has three kernel ticks to take the frame; the post stamps the header with the
    // filter's running message count.
    constexpr int ackTicks = 3;
    const SemaphoreId ack = m_signals[kICSignalEventAck];
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + kKfxMsgMaxExtra);
    message.body.list.count = 3;
    message.body.list.buffers[0] = m_metaCurrent;
    message.body.list.buffers[1] = m_hostMeta;
    message.body.list.buffers[2] = m_rawBuffer;
    std::memcpy(message.body.list.extra, &m_handshake, sizeof(m_handshake));
    if (ack)
        SemaphoreReset(ack);
    if (Deliver(OutputIndex(0, 0, kICOutputVisionRes), &message, kNoWait) != 0 || !ack)
        return;
    const uint64_t posted = Ticks();
    if (SemaphoreWait(ack, ackTicks) == 0)
        return;
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s %s kfxSemaWait timeout! %llu", Name(),
                       "VisionResizeSetup", static_cast<unsigned long long>(Ticks() - posted));
}

void CImageCaptureCoreFennel::AFEProcSetup(const sMetaData& meta) {
    const uint32_t destination = meta.afe.unitCode;
    CConfigDrv* config = CConfigDrv::instance;
    if (destination == 0 || !config)
        return;
    const bool on = meta.afe.routeOn != 0;
    if (InReplay()) {
        const int k = ReplayGetDMAInputIndex();
        if (k < 0)
            return;
        CFEPipeAssignment* pipes = CFEPipeAssignment::Provider();
        const uint32_t pipe = pipes ? pipes->AFEProcIndexGet(static_cast<uint32_t>(m_channel)) : 0;
        config->DataDestinationSet(static_cast<uint32_t>(k + 5), destination, on);
        config->InSel(static_cast<uint32_t>(k + 4), kFirstAFEProcDestination + pipe);
    } else {
        config->DataDestinationSet(m_sifIndex, destination, on);
        config->InSel(m_sifIndex, destination);
    }
    TunableManager* tunables = TunableManager::GetInstance();
    if (!tunables)
        return;
    const eStreamingMode mode = meta.rawFormat.streamingMode;
    const bool streams = mode == eStreamingMode::Dma || mode == eStreamingMode::OnTheFly ||
                         mode == eStreamingMode::DmaAndOnTheFly;
    const bool dma = on && meta.afe.routeToMemory && streams;
    // The two units' real-time DMAs in the bandwidth table.
    constexpr uint32_t kAFEProcDma[] = {0x2B, 0x2C};
    if (destination == kFirstAFEProcDestination || destination == kFirstAFEProcDestination + 1)
        tunables->ConfigRTDma(m_channel, dma, kAFEProcDma[destination - kFirstAFEProcDestination],
                              0);
}

void CImageCaptureCoreFennel::CompletionsForget() {
    m_expected = 0;
    m_pending = 0;
    m_secondBankOwed = false;
    // An arm taken back owes no second bank: a later interface event arms nothing.
    m_secondBankArmed = false;
    m_closingOwes = 0;
}

void CImageCaptureCoreFennel::SensorInterfacePark() {
    CompletionsForget();
    // A go without destinations takes back an arm that no frame has used yet.
    CConfigDrv* config = CConfigDrv::instance;
    if (!config || m_sifIndex >= CSensorInterfaceFennel::kInterfaces)
        return;
    config->DataDestinationConfig(m_sifIndex, 0, 0);
    config->SourceGo(m_sifIndex, 0, 255);
}

void CImageCaptureCoreFennel::SensorInterfaceUnArm() {
    if (m_sif)
        m_sif->Enable(false, true);
    SensorInterfacePark();
}

void CImageCaptureCoreFennel::CompletionSeen(uint32_t bit) {
    // The frame before, handed on at its end, is done once the DMA completions it owed are in.
    if (bit & m_closingOwes) {
        m_closingOwes = m_closingOwes & ~bit;
        if (!m_closingOwes)
            DoneRaise(m_closingFrameCount);
        return;
    }
    // A live frame written through both banks has its first bank's part written before the
    // frame ends: that DMA completion is not the frame's, which waits for the second bank's. A
    // frame of the same stream that owes no second bank completes on its only one. The end is
    // the armed frame's own, so a second bank done after the next frame has started still counts.
    if (bit == kCompletionSifDma && m_secondBankOwed && !InReplay() && !m_armedFrameEnded &&
        (m_expected & kCompletionSifDma))
        return;
    m_pending |= bit;
    if (m_expected && (m_pending & m_expected) == m_expected) {
        m_expected = 0;
        m_pending = 0;
        DoneRaise(m_outputFrameCounter);
    }
}

void CImageCaptureCoreFennel::DoneRaise(int32_t frameCount) {
    m_doneFrameCount = frameCount;
    Raise(kICSignalRawDmaDone);
}

int CImageCaptureCoreFennel::SensorInterfaceISR(void* context, uint32_t status,
                                                eQispInterruptSource) {
    auto* self = static_cast<CImageCaptureCoreFennel*>(context);
    // Whether this end is the armed frame's: one that started after its arm. Within one status,
    // an end after that start belongs to it, while a start is the next frame's.
    const bool armedFrameRunning = self->m_armedFrameStarted;
    if (status & kFrameStart) {
        self->m_frameEndSeen = false;
        self->m_frameDropped = false;
        self->m_captureDataSent = false;
        uint32_t low = 0, high = 0;
        if (self->m_sif)
            self->m_sif->TimeCodeGet(&low, &high);
        const uint64_t sifTime = uint64_t{high} << 32 | low;
        uint64_t stamp = TimeCodeNow();
        if (sifTime != 0 && sifTime != self->m_lastSifStart) {
            self->m_lastSifStart = sifTime;
            stamp = sifTime;
        }
        self->m_rvsyncTime = stamp;
        // A frame that the interface started before the arm was not the armed one.
        if (self->m_expected && !self->m_armedFrameStarted && stamp >= self->m_armTime)
            self->m_armedFrameStarted = true;
        self->m_outputFrameCounter++;
        self->Raise(kICSignalRVSync);
    }
    if (status & kLineEvent)
        self->m_lineEventTime = TimeCodeNow();
    if (status & kFrameEnd) {
        if (armedFrameRunning) {
            self->m_armedFrameEnded = true;
            // The armed frame has been received whole while the frame before still waited for
            // its raw DMA's done: that done is not coming. The frame before goes without its
            // completion, and the next done is the armed frame's own.
            if (self->m_closingOwes) {
                self->m_closingOwes = 0;
                self->m_lostDmaDones = self->m_lostDmaDones + 1;
            }
        }
        self->m_frameEndSeen = true;
        self->m_frameEndCounter = self->m_outputFrameCounter;
        self->m_frameEndTime = TimeCodeNow();
        self->Raise(kICSignalFrameDone);
    }
    if (status & kLateArm) {
        self->m_missedArmCount++;
        self->Raise(kICSignalSifArm);
    }
    if (status & kSifEvent) {
        if (self->LayerRows().interfaceRearmOnSifEvent && CConfigDrv::instance)
            CConfigDrv::instance->SensorInterfaceRearm(
                self->m_sifIndex, self->m_channel == 0 || self->m_channel == 3);
        if (self->LayerRows().lateArmOnSifEvent)
            self->m_sideBandRearmed = true;
        self->Raise(kICSignalSifEvent);
    }
    if (status & kSifErrors) {
        self->m_sifErrorBits = status & kSifErrors;
        self->Raise(kICSignalSifError);
    }
    return 1;
}

int CImageCaptureCoreFennel::SifDMAISR(void* context, uint32_t status, eQispInterruptSource) {
    auto* self = static_cast<CImageCaptureCoreFennel*>(context);
    if (self->m_sifIndex < CSensorInterfaceFennel::kInterfaces &&
        (status >> (2 * self->m_sifIndex + 1)) & 1) {
        self->m_rawDoneTime = TimeCodeNow();
        self->CompletionSeen(kCompletionSifDma);
    }
    return 1;
}

int CImageCaptureCoreFennel::SrcDoneISR(void* context, uint32_t status, eQispInterruptSource) {
    auto* self = static_cast<CImageCaptureCoreFennel*>(context);
    // The replay's data source is done with its frame.
    if (const int k = self->ReplayGetDMAInputIndex();
        self->InReplay() && k >= 0 && k <= 3 && (status >> (k + 5)) & 1) {
        if (self->m_replaySecondHalfDue) {
            // The first half of a frame written in two banks: the task reads the second.
            self->DoneRaise(self->m_outputFrameCounter);
        } else if (self->m_replay->frameDoneFromSource) {
            self->m_frameEndTime = TimeCodeNow();
            self->Raise(kICSignalFrameDone);
        } else if (!(self->m_expected & kCompletionFepDma)) {
            // A frame with its thumbnail is done when the pipe has written it.
            self->DoneRaise(self->m_outputFrameCounter);
        }
    }
    if ((status >> self->m_sifIndex) & 1) {
        self->m_sourceDoneTime = TimeCodeNow();
        self->CompletionSeen(kCompletionSourceDone);
        self->Raise(kICSignalSourceDone);
    }
    return 1;
}

int CImageCaptureCoreFennel::AxiErrorISR(void* context, uint32_t status,
                                         eQispInterruptSource source) {
    // The error source's two status words; the second comes with the error registers, which
    // reading clears.
    constexpr uint32_t kStatus0Bits = 0xF0;
    constexpr uint32_t kStatus1Bits = 0xDF03F;
    auto* self = static_cast<CImageCaptureCoreFennel*>(context);
    CConfigDrv* config = CConfigDrv::instance;
    if (source == kQispAxiError && (status & kStatus1Bits)) {
        self->m_axiErrors[kAxiStatus1] = status;
        if (config) {
            self->m_axiErrors[kAxiReadFrontEnd] = config->AXIRFEError();
            self->m_axiErrors[kAxiReadBackEnd] = config->AXIRBEError();
            self->m_axiErrors[kAxiWriteFrontEnd] = config->AXIWFEError();
            self->m_axiErrors[kAxiWriteFrontEnd2] = config->AXIWFEError2();
            self->m_axiErrors[kAxiWriteBackEnd] = config->AXIWBEError();
        }
    } else if (source != kQispAxiError && (status & kStatus0Bits)) {
        self->m_axiErrors[kAxiStatus0] = status;
    } else {
        // No error bit: nothing is latched, so the task is not woken for it.
        return 1;
    }
    self->Raise(kICSignalAxiError);
    return 1;
}

int CImageCaptureCoreFennel::FepDMAISR(void* context, uint32_t status, eQispInterruptSource) {
    auto* self = static_cast<CImageCaptureCoreFennel*>(context);
    CFEPipeAssignment* pipes = CFEPipeAssignment::Provider();
    if (!pipes)
        return 1;
    const uint32_t f = pipes->GetFEPIndex(static_cast<uint32_t>(self->m_channel)) & 0xF;
    if ((status >> (2 * f + 1)) & 1)
        self->CompletionSeen(kCompletionFepDma);
    return 1;
}

void CImageCaptureCoreFennel::MIPIInterruptCallback(void* context, uint32_t, uint32_t status) {
    auto* self = static_cast<CImageCaptureCoreFennel*>(context);
    if (status & kMipiError) {
        self->Raise(kICSignalMipiError);
    } else if (status & kMipiNonImageData) {
        self->m_nonImageTimeUs = TimeCodeNow() / 6;
        self->Raise(kICSignalNonImageData);
        self->CompletionSeen(kCompletionNonImageData);
    }
}

// clang-format off
int CImageCaptureCoreFennel::SideBand0ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandOut(0, s); }
int CImageCaptureCoreFennel::SideBand1ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandOut(1, s); }
int CImageCaptureCoreFennel::SideBand2ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandOut(2, s); }
int CImageCaptureCoreFennel::SideBand3ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandOut(3, s); }
int CImageCaptureCoreFennel::SideBand4ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandOut(4, s); }
int CImageCaptureCoreFennel::SideBandIn0ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandIn(0, s); }
int CImageCaptureCoreFennel::SideBandIn1ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandIn(1, s); }
int CImageCaptureCoreFennel::SideBandIn2ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandIn(2, s); }
int CImageCaptureCoreFennel::SideBandIn3ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandIn(3, s); }
int CImageCaptureCoreFennel::SideBandIn4ISR(void* c, uint32_t s, eQispInterruptSource) { return static_cast<CImageCaptureCoreFennel*>(c)->SideBandIn(4, s); }
// clang-format on

// An output port: a packet arrived, a frame started on it, or another event (an error).
int CImageCaptureCoreFennel::SideBandOut(uint32_t n, uint32_t status) {
    const RegisterBlock statusRegister(kSideBandOutStatus + 8 * n);
    const bool everyUnit = LayerRows().sideBandPacketReadsEveryUnit;
    // The third port's status settles only after its input status has been read; the earlier
    // family reads it so for a packet on any port, then reads the port's status again.
    if (n == 2 && !everyUnit)
        (void)RegisterBlock(kSideBandInStatus + 8 * n).Read(Register32{0});
    m_sideBandOutStatus[n] = status;
    if (status & kSideBandSdp) {
        m_sdpTimeUs = TimeCodeNow() / 6;
        m_sdpStatus = status;
        if (everyUnit) {
            (void)RegisterBlock(kSideBandInStatus + 8 * n).Read(Register32{0});
            m_sdpStatus = statusRegister.Read(Register32{0});
        }
        const RegisterBlock data(kSdpData + 0xA4 * n);
        m_sdpWord = uint64_t{data.Read(Register32{0})} << 32 | data.Read(Register32{4});
        m_collectedSideBand = m_collectedSideBand | kCompletionSideBand;
        CompletionSeen(kCompletionSideBand);
        Raise(kICSignalSdpData);
    } else if ((status & kSideBandFrameStart) && LayerRows().sideBandBit0Overflow) {
        m_sideBandOverflows = m_sideBandOverflows + 1;
    } else if (status & kSideBandFrameStart) {
        // The sensor interface starts the frame while it carries the image. A port other than
        // the first starts one only for the time-of-flight frames.
        if (!(m_dataPathFlags & kDataPathFirstStream) && (n == 0 || TofFramesOnSideBand())) {
            m_rvsyncTime = m_lastSifStart = TimeCodeNow();
            m_outputFrameCounter++;
            Raise(kICSignalRVSync);
        }
    } else {
        m_sideBandOutEventTime[n] = TimeCodeNow();
        Raise(kICSignalSideBand);
    }
    statusRegister.Write(Register32{0}, status);
    return 0;
}

// A time-of-flight frame sequence or the emitter's delayed-line mode runs: its frames come on the
// side-band ports.
bool CImageCaptureCoreFennel::TofFramesOnSideBand() const {
    const CTofSequencer* tof = TofSequencerGet();
    return tof && (tof->sequenceConfigured || tof->IsDnlActive());
}

int CImageCaptureCoreFennel::SideBandIn(uint32_t n, uint32_t status) {
    if (!(status & LayerRows().sideBandInIgnored)) {
        m_sideBandInEventTime[n] = TimeCodeNow();
        m_sideBandInStatus[n] = status;
        Raise(kICSignalSideBand);
    }
    RegisterBlock(kSideBandInStatus + 8 * n).Write(Register32{0}, status);
    return 0;
}

void CImageCaptureCoreFennel::SdpDataProcess() {
    // Without the image on the interface the time-of-flight frames end with the packet; the frame's
    // done handling takes the sequencer's step.
    if (!(m_dataPathFlags & kDataPathFirstStream) && TofFramesOnSideBand())
        Raise(kICSignalFrameDone);
    if (m_sdpWord != 0) {
        m_dataPathFlags |= kDataPathSdpReceived;
        // The packet's header counts its data in 16-byte units. The sensor reads the frame's
        // embedded lines from its buffer; a header that claims more than the buffer holds is
        // read only as far as the buffer goes.
        const std::span<uint8_t> data = SensorSideBandBufferGet();
        if (!data.empty() && (m_dataPathFlags & kDataPathStream1) && m_sensor) {
            const uint64_t claimed = (m_sdpWord & 0xFFFFFFFFu) * 16;
            const size_t bytes = claimed < data.size() ? static_cast<size_t>(claimed) : data.size();
            if (claimed > data.size() && DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "%s frm %d SDP of %llu bytes, buffer %zu", Name(),
                               static_cast<int>(m_outputFrameCounter),
                               static_cast<unsigned long long>(claimed), data.size());
            m_sensor->ParseEmbeddedData(data.data(), bytes);
        }
    } else {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "%s frm %d has no SDP data: %016llx int %016llx @ %llu", Name(),
                           static_cast<int>(m_outputFrameCounter),
                           static_cast<unsigned long long>(m_sdpWord),
                           static_cast<unsigned long long>(m_sdpStatus),
                           static_cast<unsigned long long>(m_sdpTimeUs));
        m_dataPathFlags &= ~kDataPathSdpReceived;
    }
    if (DebugWord() & kTraceSensorInterface)
        CLogger::Print("%s: SDP(%d) %016llx @%llu rv %llu fv %llu\n", Name(),
                       static_cast<int>(m_outputFrameCounter),
                       static_cast<unsigned long long>(m_sdpWord),
                       static_cast<unsigned long long>(m_sdpTimeUs),
                       static_cast<unsigned long long>(m_rvsyncTime / 6),
                       static_cast<unsigned long long>(m_frameEndTime / 6));
    else if (DebugWord() & kTracePacketBrief)
        CLogger::Print("%s: SDP %016llx %u %x %llu - %llu\n", Name(),
                       static_cast<unsigned long long>(m_sdpWord),
                       static_cast<unsigned>((m_sdpWord & 0xFFFFFFFFu) * 16),
                       static_cast<unsigned>(m_dataPathFlags),
                       static_cast<unsigned long long>(m_rvsyncTime / 6),
                       static_cast<unsigned long long>(m_sdpTimeUs));
}

void CImageCaptureCoreFennel::SideBandEventProcess() {
    const bool stopping =
        m_streamingState == kICStreamStopping || m_streamingState == kICStreamStopped;
    if ((m_dataPathFlags & kDataPathSplitPD) || stopping) {
        m_dataPathFlags &= ~kDataPathSplitPD;
        TofSideBandError();
        return;
    }
    // The event that the interface's re-arm raises on the side band is not the side band's.
    if (m_sideBandRearmed && LayerRows().lateArmOnSifEvent) {
        m_sideBandRearmed = false;
        for (uint32_t n = 0; n < kSideBandPorts; n++) {
            m_sideBandInStatus[n] = 0;
            m_sideBandOutStatus[n] = 0;
        }
        return;
    }
    for (uint32_t n = 0; n < kSideBandPorts; n++) {
        if (LayerRows().sideBandErrorLine) {
            const uint32_t in = m_sideBandInStatus[n];
            const uint32_t out = m_sideBandOutStatus[n];
            if (in == 0 && !(out & kSideBandOutErrors))
                continue;
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "%s: Sideband%d error %x %x {%x %x} @%llu", Name(),
                               static_cast<int>(n), in, out, static_cast<unsigned>(m_pending),
                               static_cast<unsigned>(m_expected),
                               static_cast<unsigned long long>(in ? m_sideBandInEventTime[n]
                                                                  : m_sideBandOutEventTime[n]));
            m_sideBandInStatus[n] = 0;
            m_sideBandOutStatus[n] = 0;
            continue;
        }
        if (const uint32_t in = m_sideBandInStatus[n]) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "%s: Sideband%d irq in %x {%x %x} @%llu", Name(),
                               static_cast<int>(n), in, static_cast<unsigned>(m_pending),
                               static_cast<unsigned>(m_expected),
                               static_cast<unsigned long long>(m_sideBandInEventTime[n]));
            m_sideBandInStatus[n] = 0;
        }
        if (const uint32_t out = m_sideBandOutStatus[n]; out & kSideBandOutErrors) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "%s: Sideband%d irq out %x {%x %x} @%llu", Name(),
                               static_cast<int>(n), out, static_cast<unsigned>(m_pending),
                               static_cast<unsigned>(m_expected),
                               static_cast<unsigned long long>(m_sideBandOutEventTime[n]));
            m_sideBandOutStatus[n] = 0;
        }
    }
    TofSideBandError();
}

void CImageCaptureCoreFennel::ReceiverPolaritySet(const sConnectivity& wiring) {
    // The wrapper gives this generation's receivers only.
    auto* receiver = static_cast<CMipiCsi2_Fennel*>(m_mipi);
    receiver->DphyPolarityControlData(wiring.laneSwapMask);
    receiver->DphyPolarityControlClock(wiring.laneOption != 0);
}
