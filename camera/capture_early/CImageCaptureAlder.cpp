#include "camera/capture_early/CImageCaptureAlder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/projector_control.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/EEPROM/CNVStorageSection.h"
#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

// Error handling on: receiver errors and frame-done timeouts run the recovery.
constexpr uint32_t kErrorHandlingOn = 1;
// Frame ends that a receiver recovery lasts before frames are armed again.
constexpr uint32_t kRecoveryFrameEnds = 2;
// The maximum-current request of the projector driver's special function 1: current 0, 1 A.
constexpr uint64_t kProjectorDebugRequest = 1;
constexpr uint64_t kProjectorCurrentIndex = 0;
// The projector driver's guarded request that sets a maximum current.
constexpr size_t kProjectorCurrentKey = 0;
constexpr uint64_t kProjectorCurrent = 1000;
// The device type of property 0x541 that reboots the image sensor.
constexpr uint32_t kResetImageSensor = 5;
constexpr uint32_t kReplayRateProperty = 0x0542;
// The debug entry's selectors that this family gives its own meaning.
constexpr uint64_t kSpecialProjectorDebug = 1;
constexpr uint64_t kSpecialTambourDump = 2;  // its a
constexpr uint64_t kSpecialProjectorState = 2;
constexpr uint64_t kSpecialAgileFreqArray = 5;
constexpr uint64_t kSpecialFrameDoneTimeout = 0xFD;
constexpr uint64_t kSpecialMachineDebugLevel = 0xDB9;

}  // namespace

const CImageCaptureAlder::sEarlyPropertyRow CImageCaptureAlder::kEarlyProperties[] = {
    {0x010D, 0x010D, &CImageCaptureAlder::PropProjectorDebug},
    {0x0501, 0x0501, &CImageCaptureAlder::PropFakeReceiverError},
    {0x0502, 0x0502, &CImageCaptureAlder::PropHostSectionInCapacity},
    {0x0516, 0x0516, &CImageCaptureAlder::PropOisCalibrationScale},
    {0x0521, 0x0521, &CImageCaptureAlder::PropFlashSequenceValue},
    {0x0526, 0x0526, &CImageCaptureAlder::PropNoGelThreshold},
    {0x0527, 0x0527, &CImageCaptureAlder::PropNoGelFrames},
    {0x0528, 0x0528, &CImageCaptureAlder::PropStoredFlag528},
    {0x0532, 0x0532, &CImageCaptureAlder::PropFullResRequest},
    {0x0541, 0x0541, &CImageCaptureAlder::PropDeviceResetWithBoot},
    {0x0542, 0x0543, &CImageCaptureAlder::PropReplayPacing},
    {0x0551, 0x0551, &CImageCaptureAlder::PropStabilisationRate},
};

CImageCaptureAlder::CImageCaptureAlder(const char* name, CObject* parent, int priority,
                                       uint64_t channel, bool autoRun)
    : CImageCaptureCoreFennel(name, parent, priority, channel, false) {
    EarlyDefaults(false);
    CaptureMachineCreate();
    FSMPowerUp();
    RunIf(autoRun);
}

CImageCaptureAlder::CImageCaptureAlder(const char* name, CObject* parent, int priority,
                                       uint64_t channel, CImageCaptureMultiCamWrapper* wrapper,
                                       bool autoRun)
    : CImageCaptureCoreFennel(name, parent, priority, channel, wrapper, false) {
    EarlyDefaults(true);
    CaptureMachineCreate();
    FSMPowerUp();
    RunIf(autoRun);
}

// The task waits on the position loops' signals too, so it runs once they are taken.
void CImageCaptureAlder::RunIf(bool autoRun) {
    SignalsAcquire(kLoopSignals);
    if (autoRun) {
        m_selfManaged = true;
        Run();
    }
}

void CImageCaptureAlder::EarlyDefaults(bool inWrapper) {
    // A wrapper recovers its cameras together, so a camera of one leaves receiver errors to it.
    m_settings.framePath = inWrapper ? 0 : kErrorHandlingOn;
    m_settings.fovDelta[0] = 2.0f;
    m_settings.fovDelta[1] = 0.5f;
    m_settings.fovDelta[2] = 2.0f;
    m_settings.fovDelta[3] = 0.5f;
    // The receiver recovery restarts the capture path in the task, which then takes the old
    // frame's end after the new frame's start.
    m_dropStaleFrameEnds = true;
    m_reprocessNeedsColour = true;
    m_blcGainWithoutRange = 0;
    m_startRestartsBlackLevel = true;
    m_statOutputsApart = true;
    m_focusMovesInFilter = true;
    m_takesSecondHostBlock = false;
    m_syncWordIsPairTag = inWrapper;
    m_receiverInterruptsAtLinkOn = true;
    m_startUnpacksSifDma = true;
    m_exposureRules = &kEarlyExposureRules;
    m_flashRules = &kEarlyFlashRules;
    m_manualRules = &kEarlyManualRules;
    m_calibrationMismatchText = "%s: %s: Fail to match calibration config %ux%u";
    m_focusConfigReportsPosition = true;
    m_isoQueryReportsIso = true;
    m_irTraceText = "%s:%s @%f {R %f F %f}: req 0x%x, e/v %.3f/%.3f, ag 0x%x, strobe %u\n";
    m_errorCountersText =
        "Error counter not zero, sifErrorCount: %d, motionPktErrorCount %d, "
        "lpdpErrorCount %d, missedArmCount %d, projErrorCount %d, "
        "flagThrottle %d\n";
    m_errorCountersLevel = kDbgLevelError;
    m_stoppingName = "FSMStopping";
    // The flash machine was made under the common name as the filter was built.
    m_flashMachineName = "FSMFlash";
    if (m_flash.machine && CFSM::instance) {
        CFSM::instance->Delete(m_flash.machine);
        m_flash.machine = nullptr;
        FlashCreate();
    }
    m_skipRatioText = "Sensor config %d but currSifrSkipRatio %d\n";
    m_skipRatioEveryFrame = true;
}

void CImageCaptureAlder::StreamStoppingPrint(uint64_t nowUs, int frameUs) const {
    CLogger::Print("%s stream stopping %d @ %llu fl %d\n", Name(), CaptureState(),
                   static_cast<unsigned long long>(nowUs), frameUs);
}

void CImageCaptureAlder::StreamRestartedPrint(uint64_t nowUs) const {
    CLogger::Print("%s AE stream restarted %d @ %llu\n", Name(), CaptureState(),
                   static_cast<unsigned long long>(nowUs));
}

// Rail 4 is the photometer's on the companion chip, one supply that every camera module shares
// on the boards that have one (`quinceShared`): camera 0's word reaches it whichever channel
// flashes.
void CImageCaptureAlder::FlashSupplySet(bool on) {
    CPowerSupply* supply = CPowerSupply::instance;
    if (!supply || on != m_flashSupplyCut)
        return;
    if (on)
        supply->TurnOnPower(0, POWER_RAIL_QUINCE);
    else
        supply->TurnOffPower(0, POWER_RAIL_QUINCE);
    m_flashSupplyCut = !on;
}

CImageCaptureAlder::~CImageCaptureAlder() {
    // A memory read, reload or power-on the host sent after the tear-down still runs on this
    // filter: it ends, and its sender is answered, before the filter goes.
    DeviceJobEndWait();
    if (m_fakeErrorTimer) {
        m_fakeErrorTimer->Stop();
        if (m_fakeErrorTimer != m_fakeErrorTimerGiven && CSystemConfigurator::instance)
            CSystemConfigurator::instance->ISPTimerReturn(m_fakeErrorTimer);
    }
    FocusDelete();
    LoopMachinesDelete();
    ContextMachinesDelete();
    if (m_icMachine && CFSM::instance)
        CFSM::instance->Delete(m_icMachine);
}

void CImageCaptureAlder::MipiErrorRecovery() {
    m_mipiRecoveries++;
    m_newFrame = false;
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Perform error recovery (%d), fc(%d).",
                       Name(), static_cast<int>(m_mipiRecoveries),
                       static_cast<int>(m_outputFrameCounter));
    // A restart already under way starts the path afresh: stopping it again would take the front
    // end down beside the task that is programming it. The receiver is recovered either way, since
    // that restart does not reset it.
    if (!m_recoveryStartDue)
        CapturePathStop();
    if (m_mipi)
        m_mipi->ErrorRecover();
    if (!m_recoveryStartDue)
        CapturePathRestart(false);
    m_recoveryCountdown = kRecoveryFrameEnds;
}

void CImageCaptureAlder::OutOfSyncErrorRecoverStart() {
    // Only a stream that runs has a capture path to start over; a stop in progress ends it, and a
    // restart under way starts it afresh.
    if (!m_streaming || m_streamingState != kICStreaming || m_recoveryStartDue)
        return;
    m_outOfSyncRecoveries++;
    CLogger::Print("%s: Perform error recovery start fc(%d)\n", Name(),
                   static_cast<int>(m_outputFrameCounter));
    m_newFrame = false;
    CapturePathStop();
    // The capture machine waits out the restart: the sensor's frames that still come while it is
    // programmed again belong to no frame of the stream, and the recovery's done takes the machine
    // back to idle, where the restarted stream's first frame end begins its frames.
    CapturePost(IC_EVENT_RECOVERY_WAIT);
    CapturePathRestart(true);
}

void CImageCaptureAlder::CapturePathStop() {
    // The capture path stops before the frame's buffers go back, so that no DMA still writes
    // into a buffer another frame may take; a buffer forgotten instead would never reach its
    // pool again. The stream goes on after the restart, and with it the host's manual rate,
    // which the data stop clears for a stream's own stop.
    const uint32_t hostRate = HostFrameRate();
    CaptureDataStop(true);
    HostFrameRateRestore(hostRate);
    MetaBufferRelease();
    BuffersRelease();
}

// The sensor and the front end are programmed again on the capture-prep task, as a stream's start
// programs them, and this task goes on serving meanwhile: the front pair's two cameras share it,
// and the infrared sensor's configuration (its secure boot) takes half a second, which would
// otherwise hold the colour camera's frames for as long. The stream starts here once the task is
// done.
void CImageCaptureAlder::CapturePathRestart(bool announceDone) {
    m_armed = false;
    MetaBufferGet();
    m_recoveryStartDue = true;
    m_recoveryDoneDue = announceDone;
    CaptureDataStart(0, true);
    // Without a task for it the capture-data start has run here.
    if (m_capturePrep != kICPrepStarted)
        RecoveryStreamStart();
}

void CImageCaptureAlder::RecoveryStreamStart() {
    if (!m_recoveryStartDue)
        return;
    m_recoveryStartDue = false;
    const bool announce = m_recoveryDoneDue;
    m_recoveryDoneDue = false;
    // A stream taken down meanwhile (a tear-down waits for the task too) starts nothing.
    if (m_streamingState == kICStreaming && m_configProgrammed != 0) {
        RestartRefusedEnd();
    } else if (m_streamingState == kICStreaming) {
        m_pathRestarting = true;
        StartStreaming();
        m_pathRestarting = false;
        if (announce)
            CapturePost(IC_EVENT_RECOVERY_DONE);
    }
    // A stop held for the task finds the stream as the recovery leaves it. From a receiver
    // recovery, which has armed no frame of the stream just started, the machine's stop ends on
    // the frame end after which the path has stopped.
    if (m_stopAfterPrep) {
        m_stopAfterPrep = false;
        StopHeldServe(m_stopHeld);
        CapturePost(IC_EVENT_STOP);
    }
}

// A sensor that did not take its configuration again cannot stream it, and its old one may be
// half overwritten: the stream ends here, as a streaming start that finds the configuration not
// programmed starts nothing, and the host hears that the channel's frames stopped, once: a
// recovery the frame-done timeout began has told it so already, unless a frame ended since. The
// recovery is over and the machine waits in idle for the host's stop, after which the channel can
// be started again.
void CImageCaptureAlder::RestartRefusedEnd() {
    ProcessStoppedOTF();
    StopStreaming();
    ProcessStopped();
    m_streamingState = kICStreamStopped;
    m_recoveryCountdown = 0;
    if (FrameTimeoutReports() == m_timeoutReportsAtFrame)
        FrameTimeoutReport();
    CapturePost(IC_EVENT_RECOVERY_DONE);
}

void CImageCaptureAlder::CapturePrepWait() {
    // A tear-down that waits for the task takes its done signal: a recovery's restart it was
    // running is over, and starts nothing.
    const bool waited = m_capturePrep == kICPrepStarted;
    CImageCaptureCoreFennel::CapturePrepWait();
    if (waited) {
        m_recoveryStartDue = false;
        m_recoveryDoneDue = false;
    }
    // A stop held for the task is the tear-down's or the next stop's now, answered once the
    // stream is down.
    if (waited && m_stopAfterPrep) {
        m_stopAfterPrep = false;
        StopHeldKeep(std::exchange(m_stopHeld, {}));
    }
    ModuleCommandsHeldRun();
    // A held memory read or reload hands the sensor's job its sender; in a tear-down the job must
    // be done before the module's rails are cut under its read and the sensor is taken as off. A
    // stop leaves the rails on and lets it run beside.
    if (m_tearingDown)
        DeviceJobWait();
}

void CImageCaptureAlder::RecoveryPrepFinish() {
    if (!m_recoveryStartDue)
        return;
    if (m_capturePrep == kICPrepStarted) {
        if (Signal(kICSignalCapturePrepDone))
            kfx::os::SemaphoreWait(Signal(kICSignalCapturePrepDone), kfx::os::kWaitForever);
        CapturePrepDone();
    }
    RecoveryStreamStart();
}

bool CImageCaptureAlder::ModuleCommandHeld(int32_t id, unsigned long bytes, unsigned long capacity,
                                           const void* params) {
    if (m_moduleHeldCount == m_moduleHeld.size()) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "%s: command %d refused, %zu already wait for the start", Name(),
                           static_cast<int>(id), m_moduleHeldCount);
        return false;
    }
    sModuleCommandHeld& command = m_moduleHeld[m_moduleHeldCount++];
    command = {};
    command.id = id;
    command.bytes = std::min<unsigned long>(bytes, sizeof command.params);
    command.capacity = capacity;
    if (params)
        std::memcpy(command.params, params, command.bytes);
    command.held = m_moduleCommandRunning ? std::exchange(*m_moduleCommandRunning, {})
                                          : CommandOwner().CmdHold();
    return true;
}

void CImageCaptureAlder::ModuleCommandsHeldRun() {
    if (m_moduleHeldCount == 0)
        return;
    // Taken out first: one that met another start under way would be held again for it with its
    // own sender, answered when it runs (none of the three starts one, nor does the done step
    // before them, so none is today).
    const size_t count = std::exchange(m_moduleHeldCount, 0);
    std::array<sModuleCommandHeld, kModuleCommandsHeld> commands = m_moduleHeld;
    for (size_t i = 0; i < count; i++) {
        sModuleCommandHeld& command = commands[i];
        // A waiting sender's frame carries its parameters and takes the reply in their place.
        void* params = command.held ? command.held.frame->params : command.params;
        m_moduleCommandRunning = &command.held;
        const unsigned long status = CmdProcessor(static_cast<unsigned long>(command.id),
                                                  command.bytes, command.capacity, params);
        m_moduleCommandRunning = nullptr;
        // Nothing when the sensor's job took the sender: the job answers it.
        CommandOwner().CmdRelease(command.held, static_cast<int>(static_cast<long>(status)));
    }
}

void CImageCaptureAlder::CapturePrepDone() {
    CImageCaptureCoreFennel::CapturePrepDone();
    ModuleCommandsHeldRun();
}

void CImageCaptureAlder::DataProcessor(size_t input, size_t size, void* data) {
    // The current family takes a pause request in any state; one kept from a stopped channel
    // would put the next stream's sensor in standby at its third frame start.
    constexpr uint32_t kPauseOrResume = 3;
    uint32_t first = 0;
    if (input % kInputsPerPort == 0 && data && size >= sizeof first) {
        std::memcpy(&first, data, sizeof first);
        if (first >> 28 == kPauseOrResume && !IsStreaming())
            return;
    }
    // Here the initial-exposure message is exposure control's start of the next stream; the
    // current family reads the same words only as the projector's request, which a projector
    // still takes from it.
    constexpr uint32_t kInitialExposure = 2;
    if (input % kInputsPerPort == 0 && data && size >= 2 * sizeof first &&
        first >> 28 == kInitialExposure) {
        uint32_t words[4] = {};
        std::memcpy(words, data, std::min(size, sizeof words));
        InitialExposureTake(words);
    }
    CImageCaptureCoreFennel::DataProcessor(input, size, data);
}

void CImageCaptureAlder::FirstFrameDefaults(sMetaData& meta) const {
    CImageCaptureCoreFennel::FirstFrameDefaults(meta);
    // Q12 gains, R, Gr, Gb, B, as taken and as applied, with unity calibration gains (Q14), and
    // the daylight colour matrix (Q12, row by row, each row summing to one).
    constexpr sBTRGGB16 kGains{0x1DBB, 0x1000, 0x1000, 0x23DF};
    constexpr int16_t kMatrix[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
    meta.awb.gains = meta.awb.finalGains = kGains;
    meta.awb.calGains = {kAWBUnityCalGain, kAWBUnityCalGain};
    std::memcpy(meta.awb.ccm, kMatrix, sizeof kMatrix);
    meta.exposureStart = m_exposureStart;
    // The record's layout version, and the group's field-of-view ratios as the host last gave
    // them (command 197); every later record of the stream starts from this one.
    meta.initialised = 1;
    static_assert(sizeof meta.fovRatio == sizeof m_settings.fovDelta);
    std::memcpy(meta.fovRatio, m_settings.fovDelta, sizeof meta.fovRatio);
}

// With the warm values kept (property 0x53C) a stop saves the record's white balance with its
// exposure: the three gain blocks and the normalisation, the colour matrix, the two calibration
// gains and the working gains; the next start's records take them back once.
void CImageCaptureAlder::CaptureDataStop(bool quick) {
    if (const sMetaData* meta = Meta(m_metaCurrent); meta && m_settings.keepExposure) {
        sWarmWhiteBalance& w = m_warmWhiteBalance;
        w.gains = meta->awb.gains;
        w.finalGains = meta->awb.finalGains;
        w.normGains = meta->awb.normGains;
        w.normFactor = meta->awb.normFactor;
        std::memcpy(w.ccm, meta->awb.ccm, sizeof w.ccm);
        w.calGains = meta->awb.calGains;
        w.workingGains = meta->wbGainAdj;
        w.valid = true;
    }
    // In this family the quadra full-resolution mode (command 154) is the stream's: a stop ends
    // it, a restart of the capture path within the stream keeps it. The current family keeps it
    // until the host changes it. The exposure-control values of the start need no reset here:
    // each start gives the records its own, or none. The rest of the stream's state a stop
    // clears (the host's frame rate, the streaming flag, the front-end crop) is the shared stop's.
    if (!quick)
        m_settings.quadraFullCapture = 0;
    CImageCaptureCoreFennel::CaptureDataStop(quick);
    // The strobe goes off with a stream that ends, through the supply: where the board gives the
    // module's strobe a place, the supply serves the driver's power-off, and its record, the
    // driver's own and the next start's power-on of the whole module agree. Where it gives none,
    // only the supply's record changes; a flash LED has gone out with the shared stop either way.
    // A restart of the capture path within the stream (a recovery) leaves the strobe as it is: a
    // torch the host lit stays lit. The current family's start powers nothing, so its stop leaves
    // the projector and the time-of-flight emitter powered.
    if (!quick && StrobeGet())
        if (CPowerSupply* power = CPowerSupply::instance)
            power->TurnOffPower(m_channel, POWER_RAIL_STROBE);
}

// A new stream starts from the family's starting white balance unless the warm values bring the
// last stream's back; a restart of the capture path within a stream keeps what it has.
void CImageCaptureAlder::WarmWhiteBalanceRestore() {
    if (m_pathRestarting)
        return;
    sWarmWhiteBalance& w = m_warmWhiteBalance;
    const bool warm = w.valid && m_settings.keepExposure;
    w.valid = false;
    if (!warm) {
        m_whiteBalanceValid = false;
        return;
    }
    m_whiteBalance.gains = w.gains;
    m_whiteBalance.finalGains = w.finalGains;
    m_whiteBalance.normGains = w.normGains;
    m_whiteBalance.normFactor = w.normFactor;
    std::memcpy(m_whiteBalance.ccm, w.ccm, sizeof w.ccm);
    m_whiteBalance.calGains = w.calGains;
    for (CBuffer* buffer : {m_metaCurrent, m_metaNext})
        if (sMetaData* meta = Meta(buffer)) {
            meta->awb.gains = w.gains;
            meta->awb.finalGains = w.finalGains;
            meta->awb.normGains = w.normGains;
            meta->awb.normFactor = w.normFactor;
            std::memcpy(meta->awb.ccm, w.ccm, sizeof w.ccm);
            meta->awb.calGains = w.calGains;
            meta->wbGainAdj = w.workingGains;
        }
}

void CImageCaptureAlder::InitialExposureTake(const uint32_t (&words)[4]) {
    // Word 0: the gain in its low half, the exposure mode in bits 16 to 23; word 1: the time in
    // its low half, the rate in its high; words 2 and 3 exposure control's own two values.
    sInitialExposure& e = m_initialExposure;
    e.held = true;
    e.analogGain = static_cast<uint16_t>(words[0]);
    e.exposureUs = static_cast<uint16_t>(words[1]);
    e.frameRate = static_cast<uint16_t>(words[1] >> 16);
    e.record.exposureMode = (words[0] >> 16) & 0xFF;
    e.record.controlValues[0] = words[2];
    e.record.controlValues[1] = words[3];
    e.record.derived = words[3] != 0 ? 6 : 3;
}

uint32_t CImageCaptureAlder::PropertyAccess(uint32_t property, uint32_t value, bool write) {
    for (const sEarlyPropertyRow& row : kEarlyProperties) {
        if (property < row.first || property > row.last)
            continue;
        m_lastProperty = property;
        const uint32_t result = (this->*row.access)(value, write);
        return write ? 0 : result;
    }
    return CImageCaptureCoreFennel::PropertyAccess(property, value, write);
}

uint32_t CImageCaptureAlder::DebugWord() const {
    // The shared 0x5A2 row keeps the word where the projector reads its own bits of it.
    if (const CProjectorControl* projector = ProjectorControl())
        return projector->projectorFlags;
    return m_settings.torchOptions;
}

void CImageCaptureAlder::HostMetaDataTrace(std::span<const uint8_t> block, uint64_t started) const {
    constexpr uint32_t kTraceHostMetaTime = 1u << 4;
    const uint32_t debug = DebugWord();
    if (debug & kTraceFrameSend)
        if (const auto* split = HostSectionGet<const sCIspMetaDataSharedSplitPD>(block)) {
            const auto* header = reinterpret_cast<const sCIspMetaDataShared*>(block.data());
            const uint32_t frame = header->frameNumber;
            // The read-out's mode (1 binned, 2 not), its stride, and its bytes and shift.
            CLogger::Print(
                "%s SplitPD Host Meta[%d]: %s ROI {%d, %d, %d, %d}, RAW1%d stride %d, "
                "{%d %x}\n",
                Name(), static_cast<int>(frame), split->valid ? "ON" : "OFF", split->region.x,
                split->region.y, split->region.width, split->region.height,
                static_cast<int>(split->mode), static_cast<int>(split->stride),
                static_cast<int>(split->size), static_cast<unsigned>(split->shift));
        }
    if (debug & kTraceHostMetaTime)
        CLogger::Print("UpdateHostMetaData: %8.8f\n",
                       static_cast<double>(TimeCodeMicroseconds(IspTimeCodeGet() - started)) / 1e6);
}

// Opens the projector's guarded maximum-current request with the key the board gave the
// projector's driver, the one setting both sides use; only a projector takes it, and a board that
// leaves the request closed sends nothing.
uint32_t CImageCaptureAlder::PropProjectorDebug(uint32_t, bool write) {
    CStrobeDriver* strobe = StrobeGet();
    if (!write || !HasProjector() || !strobe)
        return 0;
    const uint32_t key = strobe->DebugKeyGet(kProjectorCurrentKey);
    if (key == 0)
        return 0;
    strobe->SpecialFn(kProjectorDebugRequest, key, kProjectorCurrentIndex, kProjectorCurrent);
    return 0;
}

// A section's presence toggles as in the shared table, but a section that would make the layout
// larger than the host's bound buffers is refused, and the host hears so: every frame would
// otherwise lose its block.
uint32_t CImageCaptureAlder::PropHostSectionInCapacity(uint32_t value, bool write) {
    if (value >= kHostSectionCount)
        return 0;
    const bool on = m_hostSections.Enabled(value);
    if (!write)
        return on;
    const CBufferPool* pool = Pool(PoolIndex(0, 0, kICPoolHostMeta));
    if (!on && pool && pool->PlaneCount() > 0 &&
        uint64_t{m_hostSections.TotalSize()} + m_hostSections.Size(value) > pool->PlaneSize(0)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: host metadata section %u does not fit the host's %zu bytes\n",
                           Name(), static_cast<unsigned>(value), pool->PlaneSize(0));
        m_propertyRefused = true;
        return 0;
    }
    m_hostSections.Enable(value, !on);
    return 0;
}

// A fake receiver error, on a read as on a write; raised at once without a focus actuator. With
// one the errors come from a timer: `value` of them, one period apart, the period 200 ms plus a
// drawn 0 to 180 ms in steps of 20, so that they fall at different points of the frame.
uint32_t CImageCaptureAlder::PropFakeReceiverError(uint32_t value, bool write) {
    constexpr uint32_t kFakeErrorPeriodNs = 200'000'000, kFakeErrorStepNs = 20'000'000;
    if (!m_focusDevice)
        return CImageCaptureCoreFennel::PropertyAccess(0x0501, value, write);
    if (!m_fakeErrorTimer && CSystemConfigurator::instance)
        m_fakeErrorTimer = CSystemConfigurator::instance->ISPTimerGet();
    if (!m_fakeErrorTimer)
        m_fakeErrorTimer = m_fakeErrorTimerGiven;
    if (!m_fakeErrorTimer)
        return 0;
    // The time code's low digit is as good a draw as any.
    const auto draw = static_cast<uint32_t>(IspTimeCodeGet() % 10);
    const auto count = static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
    m_fakeErrorTimer->Stop();
    if (count > 0)
        m_fakeErrorTimer->Start(kFakeErrorPeriodNs + kFakeErrorStepNs * draw, count,
                                &FakeMipiErrCallBack, this, TIMER_FREE_RUNNING,
                                TIMER_TRIGGER_SOURCE_0, TIMER_EDGE_0);
    return 0;
}

void CImageCaptureAlder::FakeMipiErrCallBack(uint64_t, void* self) {
    auto* a = static_cast<CImageCaptureAlder*>(self);
    if (const kfx::os::SemaphoreId s = a->Signal(kICSignalMipiError))
        kfx::os::SemaphoreSignal(s);
}

// Device type 5 reboots a sensor that boots: it is reset and booted again by the sensor-boot task,
// whose end the task learns on its signal. The other types reset as the shared table does. That
// the sensor boots is its driver's own answer (`IsBootRequired`): its information record has no
// field that says so.
uint32_t CImageCaptureAlder::PropDeviceResetWithBoot(uint32_t value, bool write) {
    if (!write || value != kResetImageSensor)
        return CImageCaptureCoreFennel::PropertyAccess(0x0541, value, write);
    CImageSensor* sensor = ImageSensorGet();
    if (!sensor || !sensor->IsBootRequired())
        return 0;
    // The boot state is kept: a sensor booted before is warned of as the boot task begins.
    sensor->Reset();
    SensorBootStart();
    CLogger::Print("%s sensor task scheduled @%llu\n", Name(),
                   static_cast<unsigned long long>(TimeCodeMicroseconds(IspTimeCodeGet())));
    return 0;
}

unsigned long CImageCaptureAlder::SensorDiscover() {
    constexpr uint32_t kSensorClockMHz = 18;
    const auto camera = static_cast<uint32_t>(m_channel);
    // A bus that is not usable ends the search before any clock is needed.
    const bool clockOn =
        m_i2c && m_i2c->SmbHwOK() && IspSensorInputClockInit(camera, kSensorClockMHz, false) == 0;
    const unsigned long found = CImageCaptureCoreFennel::SensorDiscover();
    if (clockOn)
        IspSensorInputClockOff(camera);
    return found;
}

bool CImageCaptureAlder::SensorInterfaceBanksSwapped(uint32_t n) const {
    const uint64_t sum = m_channel + n;
    return sum != 0 && sum != 3;
}

const CDispAlsCal* CImageCaptureAlder::DisplayCalibration() const {
    // A window of a storage since replaced is no window.
    const CDispAlsCal* window = DispAlsCalGet();
    return window && window->StorageGet() && window->StorageGet() == StorageGet() ? window
                                                                                  : nullptr;
}

void CImageCaptureAlder::InfoQueues() const {
    InfoOut()("  Delayed Updates = AF %d\n", static_cast<int>(m_delayedAfCount));
}

void CImageCaptureAlder::Info() const {
    CImageCaptureCoreFennel::Info();
    InfoOut()("  missingRawFrames = %d\n", static_cast<int>(m_missingRawFrames));
    if (m_oisDevice)
        m_oisDevice->Info(InfoOut());
    if (!CFSM::instance)
        return;
    // The capture, flash and focus machines, the configuration switch's and the sensor context's,
    // then the stabiliser's and the sensing focus actuator's position loops.
    for (void* machine : {m_icMachine, m_flash.machine, m_focusMachine, m_csMachine, m_ctxMachine,
                          m_oisMachine, m_apsMachine})
        if (machine)
            CFSM::instance->Log(machine, InfoOut());
}

uint32_t CImageCaptureAlder::PropFlashSequenceValue(uint32_t value, bool write) {
    if (write)
        m_early.flashSequenceValue = value;
    return m_early.flashSequenceValue;
}

// Both no-gel controls print on every access, read or write.
uint32_t CImageCaptureAlder::PropNoGelThreshold(uint32_t value, bool write) {
    if (write)
        m_early.noGelThresholdUm = value;
    CLogger::Print("No Gel Detection threshold changed to %d um",
                   static_cast<int>(m_early.noGelThresholdUm));
    return m_early.noGelThresholdUm;
}

uint32_t CImageCaptureAlder::PropNoGelFrames(uint32_t value, bool write) {
    if (write)
        m_early.noGelFrames = value;
    CLogger::Print("No gel Detection #frame changed to %d ", static_cast<int>(m_early.noGelFrames));
    return m_early.noGelFrames;
}

uint32_t CImageCaptureAlder::PropStoredFlag528(uint32_t value, bool write) {
    if (write)
        m_early.storedFlag528 = value != 0;
    return 0;
}

// The host asks the sensor into its full-resolution context, or back out of it; a read changes
// nothing.
uint32_t CImageCaptureAlder::PropFullResRequest(uint32_t value, bool write) {
    if (write)
        CtxPost(value != 0 ? CTX_EVENT_TO_FULL_RES : CTX_EVENT_FULL_RES_DONE);
    return 0;
}

int CImageCaptureAlder::ReplayGetDMAInputIndex() const {
    return m_channel == 5 ? 3 : CImageCaptureCoreFennel::ReplayGetDMAInputIndex();
}

void CImageCaptureAlder::ReplayStop(replay::sReplayControl& control) {
    // Without the frame-done signal no end follows, and nor does the stop. Only a stream's stop
    // waits for it: a looping replay ends after its stream has.
    m_replayStopDue = StreamingState() == kICStreamStopping &&
                      Signal(kICSignalFrameDone) != kfx::os::SemaphoreId{};
    CImageCaptureCoreFennel::ReplayStop(control);
}

void CImageCaptureAlder::ReplayFrameMetaInputSetup(replay::sReplayControl& control,
                                                   sMetaData& meta) {
    control.inputs.leadFromRecording = m_channel == 4;
    CImageCaptureCoreFennel::ReplayFrameMetaInputSetup(control, meta);
}

// The replay's rate (frames per second, 0 for each recorded frame's own period) and its single
// raw file act on the replay itself; the settings keep what a read answers.
uint32_t CImageCaptureAlder::PropReplayPacing(uint32_t value, bool write) {
    const bool rate = m_lastProperty == kReplayRateProperty;
    uint32_t& stored = rate ? m_settings.storedOption542 : m_settings.storedOption543;
    if (!write)
        return stored;
    stored = rate ? value : uint32_t{value != 0};
    if (m_replay) {
        if (rate)
            m_replay->frameRate = stored;
        else
            m_replay->singleRawFile = stored != 0;
    }
    return 0;
}

uint16_t CImageCaptureAlder::ConfiguredOutputHeight(const sCImageSensorConfig& config,
                                                    const sBTRect& region) const {
    return m_sensor && m_sensor->IsSifrOnGet(m_configIndex)
               ? platform::SaturateCast<uint16_t>(region.height)
               : config.height;
}

// The projector's state word, the radar's quiet-window state, the agile-frequency array, the
// frame-done time-out's length in frame periods and the capture machine's debug level are this
// family's own; the other selectors are the shared debug entry's.
uint64_t CImageCaptureAlder::SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) {
    switch (code) {
    case kSpecialProjectorDebug:
        if (a != kSpecialTambourDump)
            return CImageCaptureCoreFennel::SpecialFn(code, a, b, c);
        ProjectorTambourDump();
        return 0;
    case kSpecialProjectorState:
        // With 0 a word of 0 stays and any other becomes 1; with any other value a stopped
        // projector's word (2) becomes 1 and any other 3.
        if (a == 0)
            m_projectorStateWord = m_projectorStateWord != 0 ? 1 : 0;
        else
            m_projectorStateWord = m_projectorStateWord == 2 ? 1 : 3;
        return 0;
    case kSpecialAgileFreqArray: {
        // Nine entries for the channel's sensor: a, then b in the four words after it.
        sAgileFreqArrayRecord record{};
        record.count = 9;
        record.list[0] = static_cast<uint32_t>(a & 0xFFFF);
        for (size_t i = 1; i <= 4; i++)
            record.list[i] = static_cast<uint32_t>(b);
        // Posted, it is answered 0 whatever the command makes of it, as the shared selectors
        // that post are; from the filter's own task nothing can be posted: -1.
        return AgileFreqArrayPost(record) ? 0 : ~uint64_t{0};
    }
    case kSpecialFrameDoneTimeout:
        m_watchdogFrames = m_liveWatchdogFrames =
            static_cast<uint32_t>(std::min<uint64_t>(a, UINT32_MAX));
        return 0;
    case kSpecialMachineDebugLevel:
        if (m_icMachine && CFSM::instance)
            CFSM::instance->DebugLevelSet(m_icMachine, static_cast<int>(a));
        return 0;
    default:
        return CImageCaptureCoreFennel::SpecialFn(code, a, b, c);
    }
}

// The state opened with the radar, the frame metadata's state and window type, the state asked
// for next, the window type kept at the last close, the frame length last signalled; this frame's
// window, the least lead that opens one, where in the frame the last one started and the windows
// open; whether the radar link is open, and the projector's flags.
void CImageCaptureAlder::ProjectorTambourDump() const {
    const CProjectorControl* p = ProjectorControl();
    if (!p)
        return;
    CLogger::Print(
        "%s: tambour state %u meta %u/%u pending %u last type %u frame %u us\n", Name(),
        static_cast<unsigned>(p->tambourState), static_cast<unsigned>(p->metaTambourState),
        static_cast<unsigned>(p->metaTambourWindow), static_cast<unsigned>(p->pendingTambourState),
        static_cast<unsigned>(p->lastTambourType), static_cast<unsigned>(p->lastSignalFrameLength));
    CLogger::Print("%s: tambour window %d us min %d at %d us open %d link %d flags 0x%x\n", Name(),
                   static_cast<int>(p->quietWindowLen), static_cast<int>(p->quietWindowMin),
                   static_cast<int>(p->windowStartOffset), static_cast<int>(p->openWindows),
                   p->radarLinkOpen ? 1 : 0, static_cast<unsigned>(p->projectorFlags));
}

// The rate at which the stabilisation loop starts again after a capture stop.
uint32_t CImageCaptureAlder::PropStabilisationRate(uint32_t value, bool write) {
    if (write)
        m_early.stabilisationRate = value;
    return m_early.stabilisationRate;
}
