// The immediate commands that the earlier family answers itself; every other id goes on to the
// shared command table.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "camera/capture_early/CImageCaptureAlder.h"

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"

using A = CImageCaptureAlder;

namespace {

// A result the command writes through a pointer of its record; nothing for a null pointer.
template <typename T, typename V>
void AnswerTo(T* to, const V& value) {
    if (to)
        *to = T{value};
}

// The boost output of the board supply that the stabiliser's driver runs from.
constexpr auto kBoostOutput = static_cast<ePowerOutputSrc>(2);

constexpr int32_t kCmdOisActuatorSet = 102;
constexpr int32_t kCmdOisParamSet = 103;
constexpr int32_t kCmdApsActuatorSet = 120;

}  // namespace

template <int32_t Id, int (A::*Handle)(ICCmdRecord<Id>& record)>
int A::EarlyServe(std::span<uint8_t> block) {
    // Held to its record's length as the shared table's rows are: a block that ends inside the
    // record (in a pointer, say) is refused rather than served with the rest zero-filled.
    if (block.size() < kServeBytes<Id>)
        return -1;
    ICCmdRecord<Id> record = ICCmdRecordIn<Id>(std::span<const uint8_t>(block));
    const int status = (this->*Handle)(record);
    constexpr size_t at = ICCmdRecordOffset(Id);
    if constexpr (kICCmdRecordBytes<ICCmdRecord<Id>> != 0)
        if (block.size() > at)
            std::memcpy(block.data() + at, &record, std::min(sizeof(record), block.size() - at));
    return status;
}

const A::sEarlyCommandRow A::kEarlyCommands[] = {
    {14, &A::EarlyServe<14, &A::CmdSoftLandingConfigSet>},
    {15, &A::EarlyServe<15, &A::CmdSoftLandingConfigGet>},
    {19, &A::EarlyServe<19, &A::CmdPendingControlAvailableGet>},
    {44, &A::EarlyServe<44, &A::CmdReprocessInput>},
    {45, &A::EarlyServe<45, &A::CmdISPConfigured>},
    {28, &A::CmdMemoryGetBeside},
    {29, &A::CmdMemoryReloadBeside},
    {32, &A::EarlyServe<32, &A::CmdBusWriteEarly>},
    {38, &A::EarlyServe<38, &A::CmdStrobeNTCStatusGetEnable>},
    {70, &A::EarlyServe<70, &A::CmdDeviceResetEarly>},
    {78, &A::EarlyServe<78, &A::CmdSensorFPDCGetEarly>},
    {87, &A::EarlyServe<87, &A::CmdMetaDataNVMEnableEarly>},
    {98, &A::EarlyServe<98, &A::CmdFSCLSizeSetEarly>},
    {99, &A::EarlyServe<99, &A::CmdProcWindowSizeSetEarly>},
    {108, &A::EarlyServe<108, &A::CmdTorvexBoostModeSet>},
    {109, &A::EarlyServe<109, &A::CmdTorvexBoostModeGet>},
    {111, &A::CmdFocusStatusGet},
    {112, &A::CmdFocusStatusGet},
    {113, &A::EarlyServe<113, &A::CmdApsValueSet>},
    {114, &A::CmdApsValuesGet},
    {128, &A::EarlyServe<128, &A::CmdApsFieldCalibrationGet>},
    {131, &A::EarlyServe<131, &A::CmdApsEndStopClampGet>},
    {152, &A::EarlyServe<152, &A::CmdProjectorEnableTestModeEarly>},
    {155, &A::EarlyServe<155, &A::CmdCaptureNow>},
    {160, &A::EarlyServe<160, &A::CmdNVStorageInfoGetEarly>},
    {162, &A::CmdPowerOnBeside},
    {166, &A::EarlyServe<166, &A::CmdFocusGravityZOverride>},
    {184, &A::CmdTakenAsNothing},
    {192, &A::EarlyServe<192, &A::CmdDevAccessAllowedEarly>},
    {213, &A::EarlyServe<213, &A::CmdSensorStreamingStandby>},
    {215, &A::CmdTakenAsNothing},
    {218, &A::EarlyServe<218, &A::CmdProjectorHWTypeSet>},
};

const A::sEarlyCommandRow* A::EarlyCommandRow(int32_t id) {
    for (const sEarlyCommandRow& row : kEarlyCommands)
        if (row.id == id)
            return &row;
    return nullptr;
}

void A::SoftLandingApply(const sCICFocusSoftLandingConfig& c) {
    FocusCreate();
    if (!m_focus)
        return;
    sLCAfMoveSettings& down = m_focus->down;
    sLCAfMoveSettings& up = m_focus->up;
    const auto low = static_cast<uint8_t>(c.value);
    if (c.selector <= 255) {
        down.vcmSoftLandingStepSize = c.value;
        down.vcmSoftLandingLimit = c.selector;
        down.vcmSoftLandingDelay = c.firstWord;
        down.vcmSoftLandingStepDelay = c.secondWord;
        return;
    }
    // The selectors above 299 come in pairs: even for the down parameters, odd for the up ones,
    // except 300 and 301, which set the first value and the step delay of one each.
    switch (c.selector) {
    case 300:
    case 301: {
        sLCAfMoveSettings& to = c.selector == 300 ? down : up;
        to.vcmSoftLandingStepSize = c.value;
        to.vcmSoftLandingStepDelay = c.secondWord;
        return;
    }
    case 302:
    case 303: {
        sLCAfMoveSettings& to = c.selector == 302 ? down : up;
        to.slrSoftLandingStepSize = c.value;
        to.slrSoftLandingStepDelay = c.secondWord;
        return;
    }
    case 304:
    case 305:
        (c.selector == 304 ? down : up).stepControl = c.value != 0;
        return;
    case 306:
    case 307:
        (c.selector == 306 ? down : up).maxStep = low;
        return;
    case 308:
    case 309:
        (c.selector == 308 ? down : up).rate = low;
        return;
    case 310:
    case 311:
        (c.selector == 310 ? down : up).buffer = c.value;
        return;
    case 511:
        m_focus->debugPrint = low;
        return;
    case 512:
        m_focus->overlapOption = low;
        return;
    default:
        return;
    }
}

int A::CmdSoftLandingConfigSet(sICCmdFocusSoftLandingConfigSet& r) {
    sCICFocusSoftLandingConfig config;
    static_assert(sizeof(config) == sizeof(r.config));
    std::memcpy(&config, r.config, sizeof(config));
    SoftLandingApply(config);
    return 0;
}

int A::CmdSoftLandingConfigGet(sICCmdFocusSoftLandingConfigGet& r) {
    FocusCreate();
    if (!m_focus || !r.config)
        return 0;
    const sLCAfMoveSettings& down = m_focus->down;
    *r.config = {down.vcmSoftLandingStepSize, down.vcmSoftLandingLimit, down.vcmSoftLandingDelay,
                 down.vcmSoftLandingStepDelay};
    return 0;
}

// The host's request to start its frame's input is what takes a machine standing idle (or done
// with the frame before) into reprocessing: it waits for the input and takes it at once.
int A::CmdReprocessInput(sICCmdNone&) {
    const int state = CaptureState();
    if (state == IC_STATE_IDLE || state == IC_STATE_REPROCESS)
        CapturePost(IC_EVENT_REPROCESS);
    CapturePost(IC_EVENT_REPROCESS_INPUT);
    return 0;
}

int A::CmdTorvexBoostModeSet(sICCmdTorvexBoostMode& r) {
    TorvexBoostModeSet(r.mode);
    if (CPowerSupply::instance)
        CPowerSupply::instance->MiscOutputSet(kBoostOutput, static_cast<float>(r.mode), 0,
                                              ~size_t{0});
    return 0;
}

int A::CmdTorvexBoostModeGet(sICCmdTorvexBoostMode& r) {
    if (m_oisDevice)
        r.mode = m_boostApplied;
    return 0;
}

// This family answers the actuator's end-stop clamp flag, where the current one answers its
// position status.
int A::CmdApsEndStopClampGet(sICCmdApsWord& r) {
    if (const CAutoFocusDevice* focus = PositionControlledFocus())
        r.value = static_cast<uint32_t>(focus->ApsClampingModeGet());
    return 0;
}

// The host's value for an actuator with a position sensor is kept by the filter; another actuator
// takes none.
int A::CmdApsValueSet(sICCmdApsWord& r) {
    if (PositionControlledFocus())
        m_apsValue = r.value;
    return 0;
}

// The focus status queries answer from the focus actuator: without one nothing is owed and the
// reply stays as it came. A reply shorter than its record is refused and left as it came.
namespace {

template <class Reply>
bool FocusReplyFits(std::span<const uint8_t> block) {
    return block.size() >= kICCmdFieldsOffset + sizeof(Reply);
}

}  // namespace

sICCmdFocusStatus A::FocusStatusFill() {
    sICCmdFocusStatus status{};
    status.focusState = static_cast<uint32_t>(FocusState());
    if (const sAlderFocus* focus = m_focus.get()) {
        status.stepping = focus->stepping;
        status.targetPosition = focus->targetPosition;
        status.stopPosition = focus->stopPosition;
        status.nextPosition =
            static_cast<int32_t>(focus->nextPosition << 8 | uint32_t{focus->nextFraction} >> 8);
    }
    status.currentPosition = m_focusDevice->CurrentPositionGet();
    status.dacPosition = m_focusDevice->FocusDACPositionGet();
    if (m_oisDevice)
        m_oisDevice->OisGetPosition(&status.oisX, &status.oisY, false);
    return status;
}

int A::CmdFocusStatusGet(std::span<uint8_t> block) {
    if (!m_focusDevice)
        return 0;
    if (!FocusReplyFits<sICCmdFocusStatus>(block))
        return -1;
    const sICCmdFocusStatus status = FocusStatusFill();
    std::memcpy(block.data() + kICCmdFieldsOffset, &status, sizeof status);
    // The actuator is asked for its optical position and object distance as well; the status
    // carries neither.
    const int position = static_cast<int>(status.currentPosition);
    m_focusDevice->APSGetOpticalFocusPosition(position);
    m_focusDevice->APSGetObjectDistance(position);
    return 0;
}

int A::CmdApsValuesGet(std::span<uint8_t> block) {
    if (!m_focusDevice)
        return 0;
    if (!FocusReplyFits<sICCmdApsValues>(block))
        return -1;
    const sICCmdFocusStatus status = FocusStatusFill();
    const sICCmdApsValues values{status.focusState, status.stepping};
    std::memcpy(block.data() + kICCmdFieldsOffset, &values, sizeof values);
    return 0;
}

bool A::IsFamilyQueued(int32_t id) {
    return id == kCmdOisActuatorSet || id == kCmdOisParamSet || id == kCmdApsActuatorSet;
}

int A::FamilyQueuedCommand(int32_t id, std::span<const uint8_t> args) {
    switch (id) {
    case kCmdOisActuatorSet:
        return CmdOisActuatorSetBlock(args);
    case kCmdOisParamSet:
        return CmdOisParamSet(args);
    case kCmdApsActuatorSet:
        return CmdApsActuatorSet(args);
    default:
        return -1;
    }
}

int A::CmdOisActuatorSetBlock(std::span<const uint8_t> args) {
    int16_t position[2];
    if (args.size() < kICCmdFieldsOffset + sizeof(position))
        return -1;
    std::memcpy(position, args.data() + kICCmdFieldsOffset, sizeof(position));
    CmdOisActuatorSet(position[0], position[1]);
    return 0;
}

int A::CmdStrobeNTCStatusGetEnable(sICCmdFlag& r) {
    // Kept with or without a strobe driver.
    m_strobeNtcStatusEnable = r.on != 0;
    return 0;
}

int A::CmdNVStorageInfoGetEarly(sICCmdNVStorageInfoGet& r) {
    const int status = CmdNVStorageInfoGet(160, r);
    constexpr size_t kDisplayEntry = 5;
    if (const CDispAlsCal* window = DisplayCalibration(); status == 0 && r.info && window) {
        const CNVStorageEEPROM& storage = *window->StorageGet();
        r.info->entries[kDisplayEntry] = {{static_cast<uint8_t>(storage.CurrentBank()),
                                           static_cast<uint8_t>(storage.BankCount())},
                                          1,
                                          0,
                                          window->GetSize()};
    }
    return status;
}

int A::CmdDevAccessAllowedEarly(sICCmdDevAccessAllowed& r) {
    // Every device of the module may be reached but the laser driver at 0x55 while its
    // driver's chip does not allow it on.
    constexpr uint32_t kLaserDriverAddress = 0x55;
    constexpr uint32_t kLaserDriverIds[] = {0xB6, 0x1B6};
    const CStrobeDriver* strobe = StrobeGet();
    r.allowed = 1;
    if (r.device == kLaserDriverAddress && strobe && !strobe->IsOnAllowed() &&
        std::ranges::find(kLaserDriverIds, strobe->IDGet()) != std::end(kLaserDriverIds))
        r.allowed = 0;
    return 0;
}

int A::CmdBusWriteEarly(sICCmdBusAccess& r) {
    // The host is told that a locked laser driver may not be reached; a write to it on the bus it
    // sits on would drive its outputs past that lock.
    sICCmdDevAccessAllowed access{};
    access.device = r.device;
    CmdDevAccessAllowedEarly(access);
    const CStrobeDriver* strobe = StrobeGet();
    if (access.allowed == 0 && strobe && m_i2c &&
        strobe->BusGet() == static_cast<CPeripheralBus*>(m_i2c)) {
        r.failed = 1;
        return -1;
    }
    return CmdBusAccess(32, r);
}

int A::CmdProjectorHWTypeSet(sICCmdProjectorWord& r) {
    if (HasProjector())
        StrobeGet()->ProjectorHardwareTypeSet(static_cast<uint8_t>(r.value));
    return 0;
}

void A::CapturePrepareTake(const sICCmdCapturePrepare& r, sHeldCmd& held) {
    constexpr uint32_t kStillPrepare = 0;
    constexpr uint32_t kFullResCaptureMode = 1;
    if (const sMetaData* meta = Meta(m_metaCurrent);
        meta && r.type == kStillPrepare && m_settings.quadraFullCapture == kFullResCaptureMode) {
        sAlderContextSwitch& cs = m_contextSwitch;
        cs.savedValid = false;
        SaveEitParams(cs.saved, meta->ae);
        cs.savedForCapture = true;
    }
    if (FlashState() == kFlashOff)
        CommandOwner().CmdRelease(held, 0);
    else
        CapturePrepareWait(held);
}

int A::CmdTakenAsNothing(std::span<uint8_t>) {
    return 0;
}

int A::CmdOisParamSet(std::span<const uint8_t>) {
    return 0;
}

int A::CmdApsActuatorSet(std::span<const uint8_t>) {
    return 0;
}

// Whether a focus move can still be taken: this family's moves come from its own pool.
int A::CmdPendingControlAvailableGet(sICCmdRecordPoolAvailableGet& r) {
    r.available = 0;
    for (const bool inUse : m_updateInUse)
        if (!inUse)
            r.available = 1;
    return 0;
}

// The end-stop calibration is the lens control's in this family: the filter answers a cleared
// record for an actuator with a position sensor, and nothing for another.
int A::CmdApsFieldCalibrationGet(sICCmdApsFieldCalibration& r) {
    if (!PositionControlledFocus())
        return 0;
    if (!r.calibration)
        return -1;
    *r.calibration = sLCApsFieldCalibration{};
    return 0;
}

int A::CmdCaptureNow(sICCmdCaptureNow& r) {
    if (r.options.option != 0)
        return 0;
    if (m_captureNowCount == 0 && m_captureNowFlag) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Quadra full res capture now cmd not supported during bracketing "
                           "capture\n",
                           Name());
        return 0;
    }
    if (m_settings.quadraFullCapture != 0 && (m_streamingMode == eStreamingMode::OnTheFly ||
                                              m_streamingMode == eStreamingMode::DmaAndOnTheFly)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Full res still capture not supported in OTF mode\n", Name());
        return 0;
    }
    m_captureNowCount++;
    m_captureNowFlag = true;
    return 0;
}

int A::CmdFocusGravityZOverride(sICCmdFocusGravityZOverride& r) {
    if (!m_focusDevice)
        return 0;
    m_focusDevice->FocusGravityZOverride(r.on != 0, r.gravityZ);
    m_focusDevice->UpdateZGravity(static_cast<float>(r.gravityZ), FocusState() == FOCUS_STATE_IDLE);
    return 0;
}

int A::CmdSensorStreamingStandby(sICCmdSensorStreamingStandby& r) {
    if (!m_sensor || !m_sensor->StreamingStandbySupported())
        return -1;
    return m_sensor->Standby(r.standby != 0) == 0 ? 0 : -1;
}

int A::CmdDeviceResetEarly(sICCmdDevice& r) {
    constexpr uint32_t kFocusActuator = 1;
    if (r.device == kFocusActuator)
        return FocusDriverReset();
    return CmdDeviceReset(70, r);
}

// The host metadata takes the calibration memory only from a stopped capture: a stream, or a
// start under way, keeps its layout, and the enable is refused. Turning it off, or asking with no
// sensor, holds in any state. (The current family takes it in any state.)
int A::CmdMetaDataNVMEnableEarly(sICCmdFlag& r) {
    if (r.on && m_sensor && CaptureState() != IC_STATE_STOPPED)
        return -1;
    return CmdMetaDataNVMEnable(87, r);
}

unsigned long A::EarlyCommand(int32_t id, unsigned long bytes, void* params, bool& served) {
    served = false;
    const sEarlyCommandRow* row = EarlyCommandRow(id);
    if (!row)
        return 0;
    served = true;
    if (!params || bytes < sizeof(sICCmdArgs))
        return static_cast<unsigned long>(-1L);
    const int status = (this->*row->serve)(
        std::span<uint8_t>(static_cast<uint8_t*>(params), static_cast<size_t>(bytes)));
    return static_cast<unsigned long>(static_cast<long>(status));
}

bool A::CaptureStartRefused() {
    if (!m_icMachine)
        return false;
    const int state = CaptureState();
    if (state == IC_STATE_RESET || state == IC_STATE_STOPPED)
        return false;
    // The machine refuses a start outside these states: the path that is streaming or starting
    // is left as it is, and so is the start task's state.
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "ch %zu gets start at state %d",
                       static_cast<size_t>(m_channel), state);
    CapturePost(IC_EVENT_START);
    return true;
}

void A::ShortStartStopWarn() const {
    const double elapsed = static_cast<double>(IspTimeCodeGet() - m_startTimeCode) / kTimeCodeHz;
    if (elapsed < kShortStartStop && m_projectorStateWord != 2 && DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "%s: very short start-stop duraton  (%f seconds, fc %d)!", Name(), elapsed,
                       static_cast<int>(m_outputFrameCounter));
}

bool A::SensorBootWaitHeld(const ICCmdRecord<214>& r) {
    if (r.device != 0 || !m_sensor || m_sensorBootState != kSensorBooting)
        return false;
    if (!m_bootReadyHeld)
        m_bootReadyHeld = CommandOwner().CmdHold();
    return true;
}

void A::SensorBootWaitRelease() {
    if (!m_bootReadyHeld)
        return;
    // The capture-data start answers it when it ends, as it answers its own waits.
    if (m_capturePrep == kICPrepStarted && !m_readyHeld) {
        m_readyHeld = m_bootReadyHeld;
        m_bootReadyHeld = {};
        return;
    }
    CommandOwner().CmdRelease(m_bootReadyHeld, 0);
}

int A::CmdMemoryGetBeside(std::span<uint8_t> block) {
    constexpr uint32_t kSensor = 0;
    if (ICCmdRecordIn<28>(std::span<const uint8_t>(block)).device == kSensor && m_sensor &&
        DeviceJobStart(eDeviceJob::MemoryGet, block))
        return 0;
    DeviceJobWait();
    return DeviceJobRun(eDeviceJob::MemoryGet, block);
}

int A::CmdMemoryReloadBeside(std::span<uint8_t> block) {
    constexpr uint32_t kSensor = 0;
    if (ICCmdRecordIn<29>(std::span<const uint8_t>(block)).device == kSensor && m_sensor &&
        DeviceJobStart(eDeviceJob::MemoryReload, block))
        return 0;
    DeviceJobWait();
    return DeviceJobRun(eDeviceJob::MemoryReload, block);
}

int A::CmdPowerOnBeside(std::span<uint8_t> block) {
    if (DeviceJobStart(eDeviceJob::PowerOn, block))
        return 0;
    DeviceJobWait();
    return DeviceJobRun(eDeviceJob::PowerOn, block);
}

bool A::DeviceJobStart(eDeviceJob job, std::span<uint8_t> block) {
    if (!CTaskPool::instance || !Signal(kSignalDeviceJobDone))
        return false;
    // One at a time: the sensor is not read again while a job reads it.
    DeviceJobWait();
    sHeldCmd held = m_moduleCommandRunning ? std::exchange(*m_moduleCommandRunning, {})
                                           : CommandOwner().CmdHold();
    if (!held)
        return false;
    m_deviceJob = job;
    m_deviceJobBlock = block;
    m_deviceJobHeld = held;
    m_deviceJobTasks.fetch_add(1, std::memory_order_acq_rel);
    if (!CTaskPool::instance->Spawn("Device_access", kfx::os::TaskPriority(0), kCapturePrepStack,
                                    &DeviceJobTask, this, false)) {
        // No task to be had: the job runs here, and its sender is answered at once.
        m_deviceJobTasks.fetch_sub(1, std::memory_order_acq_rel);
        m_deviceJobStatus = DeviceJobRun(job, block);
        DeviceJobDone();
    }
    return true;
}

int A::DeviceJobRun(eDeviceJob job, std::span<uint8_t> block) {
    switch (job) {
    case eDeviceJob::MemoryGet:
        return EarlyServe<28, &A::CmdDeviceNVMGetEarly>(block);
    case eDeviceJob::MemoryReload:
        return EarlyServe<29, &A::CmdDeviceNVMReloadHere>(block);
    case eDeviceJob::PowerOn:
        return EarlyServe<162, &A::CmdSensorPowerOnHere>(block);
    case eDeviceJob::None:
        break;
    }
    return 0;
}

void A::DeviceJobTask() {
    auto* self = static_cast<A*>(CTaskPool::Argument());
    self->m_deviceJobStatus = self->DeviceJobRun(self->m_deviceJob, self->m_deviceJobBlock);
    kfx::os::SemaphoreSignal(self->Signal(kSignalDeviceJobDone));
    // The last use of the filter: once counted out, it may be deleted under this task.
    self->m_deviceJobTasks.fetch_sub(1, std::memory_order_release);
    CTaskPool::instance->Terminate(0);
}

void A::DeviceJobDone() {
    // The filter's task and the filter's end can both come here for one job: the one that takes
    // it answers the sender.
    if (m_deviceJob.exchange(eDeviceJob::None, std::memory_order_acq_rel) == eDeviceJob::None)
        return;
    m_deviceJobBlock = {};
    CommandOwner().CmdRelease(m_deviceJobHeld, m_deviceJobStatus);
}

void A::DeviceJobWait() {
    if (m_deviceJob == eDeviceJob::None)
        return;
    kfx::os::SemaphoreWait(Signal(kSignalDeviceJobDone), kfx::os::kWaitForever);
    DeviceJobDone();
}

void A::DeviceJobEndWait() {
    // Waited for even when the job was answered: its task may not yet have counted itself out.
    while (m_deviceJobTasks.load(std::memory_order_acquire) != 0)
        kfx::os::TaskDelay(1);
    if (m_deviceJob == eDeviceJob::None)
        return;
    kfx::os::SemaphoreReset(Signal(kSignalDeviceJobDone));
    DeviceJobDone();
}

// Besides the sensor's own commands, the module's information (26) and the host's bus access
// (31, 32) read or write the module the job reads, the key read (77) powers the module for itself
// only when it finds it off, so beside a job it would take the job's rails as the module's and
// read on while the job's end cuts them, and the sensor install (76, or the fake-sensor property)
// deletes the sensor it reads. These wait on the task the front pair shares, where a command 28, 29
// or 77 behind a running start is held instead: a job is one read of the module's memory or one
// power-on, bounded by its bus transfers and rails, while a start programs the sensor for a frame
// or more, so holding them here would add a second held queue for a short stall.
bool A::DeviceJobWaitsFor(int32_t id, std::span<const uint8_t> frame) {
    constexpr uint32_t kFakeSensorProperty = 0x05B0;
    if (id == kICCmdPropertyWrite)
        return ICCmdRecordIn<kICCmdPropertyWrite>(frame).property == kFakeSensorProperty;
    constexpr int32_t kStreamCommands[] = {kICCmdReset, kICCmdConfigurationSet, kICCmdCaptureStart,
                                           kICCmdStreamingStart};
    constexpr int32_t kSensorCommands[] = {26, 31, 32, 40, 41,  47,  64,  65,  70,
                                           71, 72, 76, 77, 161, 183, 185, 189, 200};
    return std::ranges::find(kStreamCommands, id) != std::end(kStreamCommands) ||
           std::ranges::find(kSensorCommands, id) != std::end(kSensorCommands);
}

int A::CmdDeviceNVMGetEarly(sICCmdDeviceNVMGet& r) {
    constexpr uint32_t kDisplayCalibration = 9;
    const CDispAlsCal* window = DisplayCalibration();
    if (r.device != kDisplayCalibration || !window)
        return CmdDeviceNVMGet(28, r);
    const uint32_t rails = ModulePowerForCommand();
    const bool read = r.buffer && window->Read(static_cast<int64_t>(r.offset), r.buffer, r.length);
    ModulePowerRestore(rails);
    r.length = read ? r.length : 0;
    return 0;
}
