// The focus position loop of the lens control driver: on actuators with a position sensor the
// driver closes the loop itself, one step per completed read, around an inner-loop state machine,
// the start-up sensor checks and a stability monitor, with the gravity-compensated open loop as
// its fall-back.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/common/util/isp_clock.h"
#include "camera/flow/services/CLensService.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/laws/CApsModelDrv.h"
#include "camera/records/CAutoFocusApsMetaDataSample.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/log.h"

namespace {

using D = CLensCtrlDrv;

// The gain of the first-order filter behind m_apsOffsetEstimate: each step takes in about 1/159 of
// the remaining difference, so the estimate follows slow drift and hardly feels a single step.
constexpr float kOffsetFilterGain = 0.0062831854f;
constexpr int32_t kReferenceStep = 2560;         // 10 um: the re-reference after a check
// Measured against the target at the monitor's last reset, not against the previous step, so a
// slow creep of small moves also resets it once the moves add up to more than this.
constexpr int32_t kMonitorResetJump = 1280;      // 5 um
constexpr float kMonitorDeviationLimit = 50.0f;  // um
// The count has to pass this limit, so the 101st aged event is the one that declares the loop
// unstable.
constexpr uint32_t kMonitorEventLimit = 100;
constexpr int16_t kHardSaturationLimit = 2045;
// The end-stop search's qualification of a sample: the lens at rest on its stop, the device still.
constexpr float kEndStopMeanAcceleration = 2.0f;
constexpr float kEndStopPeakAcceleration = 2.5f;
constexpr uint32_t kEndStopQualifyAfter = 72;  // steps after the wait
// Bounds the search's accumulator on both sides before it is cast to the 16-bit raw command.
constexpr int16_t kEndStopCommandLimit = 1022;
// In terms of |a|, a sample counts as a shock above about 1.22 g or below about 0.71 g. At 1.3 g
// the square is 1.69, which is 0.69 off and a shock; at 1.2 g it is 1.44, which is not.
constexpr float kShockLimit = 0.5f;  // |a|^2 off 1 g^2
// Counted in motion samples, not control steps. The monitor records again once the count is down
// to 1, so a shock silences it until 20 quiet samples have followed.
constexpr uint32_t kShockHoldOff = 21;
// Does double duty: the device's controller getters return it for "none", and it is the first id
// ApsSelectController refuses.
constexpr uint32_t kNoController = 23;

// A failed inner-loop action has logged its line and leaves the chip as it was, but the machine
// still takes the transition: the framework's machine stays put on a failed action, so the table
// gives it the action's outcome as done.
template <int (*Action)(void*)>
int Taken(void* context) {
    (void)Action(context);
    return 0;
}

// The inner-loop machine: an empty cell has no row, so the event is ignored there.
constexpr sCFSMElem m_apsInnerLoopFSMDefinition[] = {
    sCFSMElem::Begin("ApsInnerLoop"),
    sCFSMElem::State(D::kIlStopped, "stopped", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlStart, "start", D::kIlOpen, "open", nullptr),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kIlStopped, "stopped", nullptr),
    sCFSMElem::State(D::kIlStoppedWanted, "wanted", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlStart, "start", D::kIlSettling, "settling",
                          &Taken<&D::ApsInnerLoopEnableAction>),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::Transition(D::kIlSettled, "settled", D::kIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kIlStopped, "stopped", nullptr),
    sCFSMElem::State(D::kIlOpen, "open", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlStop, "stop", D::kIlStopped, "stopped", nullptr),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kIlSettling, "settling",
                          &Taken<&D::ApsInnerLoopEnableAction>),
    sCFSMElem::Transition(D::kIlSettled, "settled", D::kIlOpen, "open", nullptr),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kIlOpen, "open", nullptr),
    sCFSMElem::State(D::kIlSettling, "settling", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlStop, "stop", D::kIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kIlSettling, "settling", nullptr),
    sCFSMElem::Transition(D::kIlSettled, "settled", D::kIlClosed, "closed",
                          &Taken<&D::ApsInnerLoopCloseAction>),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kIlOpen, "open",
                          &Taken<&D::ApsInnerLoopDisableAction>),
    sCFSMElem::State(D::kIlClosed, "closed", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlStop, "stop", D::kIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kIlClosed, "closed", nullptr),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kIlOpen, "open",
                          &Taken<&D::ApsInnerLoopDisableAction>),
    sCFSMElem::End(),
};

// The loop's sums of positions and drives, formed wide and held to the 32-bit word they go to: a
// saturated law output plus an offset must not wrap round to the opposite drive.
int32_t Sum(int64_t v) {
    // Callers widen one operand to 64 bits before the arithmetic; a sum formed in 32 bits would
    // have wrapped before it reached this clamp.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Applied to the neutral position and to host positions. Targets converted from an object distance
// and the device's GCOL target are stored as the device returns them.
int32_t LimitTarget(int32_t t) {
    return std::clamp(t, -D::kApsTargetLimit, D::kApsTargetLimit);
}

// The modes in which the start-up checks may run and a step counts as closed loop.
// ApsAutoModeUpdate sorts modes differently, by the low bit of their number, so a new mode has to
// be considered in both places.
bool IsClosedLoop(uint32_t mode) {
    return mode == kApsModeClosedLoop || mode == kApsModeDistance;
}

// The rate of the ISP time code that stamps the steps and the motion samples; the firmware's
// divider when the clock does not say. The stability monitor's events age in it: 40 ms.
uint64_t IspTicksPerSecond() {
    // A frequency of zero would make the monitor's age zero and divide by zero in the log line,
    // hence the fixed rate in its place.
    const uint32_t hz = IspTimestampFrequency();
    return hz != 0 ? hz : uint64_t{1000} * kIspTicksPerMillisecond;
}

// A 25th of a second in clock ticks: a clock of 1,000,000 Hz gives 40,000. The monitor and the
// shock handling must use the same age, as one counts the events that the other has not withdrawn
// by then.
uint64_t MonitorEventAge() {
    return IspTicksPerSecond() / 25;
}

// A step's time code in seconds, for its log line.
double IspSeconds(uint64_t time) {
    return static_cast<double>(time) / static_cast<double>(IspTicksPerSecond());
}

}  // namespace

// ---- Set-up -------------------------------------------------------------------------------------

void CLensCtrlDrv::ApsInit() {
    // Creates the position model only for an actuator with a sensor, and the state machine only if
    // the framework exists and the chip has an inner loop. Either pointer may therefore stay null,
    // which is why the other methods test them before use.
    if (m_pAfDevice->ApsAvailable()) {
        char name[kNameLength];
        std::snprintf(name, sizeof(name), "ApsModel%u", static_cast<unsigned>(m_channel));
        // Owned by the driver through a raw pointer; ApsInitParameter deletes it when the
        // calibration does not load.
        m_pApsModel = new CApsModelDrv(name, this);
        // The driver itself is the machine's context, and the static action functions cast it
        // back. The machine begins in "stopped", so ApsStart has to post a start event before an
        // enable can reach the chip.
        if (CFSM::instance && m_pAfDevice->ApsInnerLoopAvailable())
            m_apsInnerLoopFsm =
                CFSM::instance->Create(m_apsInnerLoopFSMDefinition, this, kIlStopped, 8, 32, 10);
    } else if (!m_pAfDevice->GcolAvailable()) {
        CLogger::Print("ch %d APS/GCOL not available !!!!\n", static_cast<int>(m_channel));
    }
}

// Clears the monitor and reloads the limit that ApsEndStopFinish holds the found offset against.
// m_apsLargeOffset must be set first. It runs at parameter set-up and again on each new correction
// mode.
void CLensCtrlDrv::ApsOffsetEstimatorCalibrationInit() {
    ApsResetStabilityMonitor();
    m_apsOffsetThreshold = m_apsLargeOffset;
    m_apsEstimatorWord = 4000;
}

// Loads the calibration and switches off whichever of APS or GCOL cannot be calibrated, then sets
// the model, the inner-loop gain and the search bytes from it, and last puts the loop's whole
// state at its starting values. It expects ApsInit to have created the model.
void CLensCtrlDrv::ApsInitParameter() {
    CAutoFocusDevice* af = m_pAfDevice;
    if (!af->ApsAvailable() && !af->GcolAvailable()) {
        CLogger::Print("ch %d APS/GCOL not available !!!!\n", static_cast<int>(m_channel));
        return;
    }
    if (af->ApsAvailable())
        af->setEndStopClampFlag(0);
    // The model keeps a pointer to the calibration: it lives as long as the driver.
    sApsCalData& c = m_apsCal;
    // Cleared before the read so that a failed read cannot leave values of an earlier calibration
    // behind.
    c = {};
    // A missing sensor object takes the same path as a failed read.
    const int err = m_pSensor ? m_pSensor->ApsCalDataGet(&c) : 1;
    // A read that reports success but leaves cameraModule at zero is treated as no calibration,
    // just like an error.
    if (err == 0 && c.cameraModule != 0) {
        af->APSCalibrationDataSet(&c);
    } else if (af->ApsAvailable()) {
        CLogger::Print("ch %d APS Cal data fail to load err %u. Disabling APS !!!!\n",
                       static_cast<int>(m_channel), static_cast<unsigned>(err));
        af->ApsAvailableSet(false);
        // Without the sensor the position model and its inner loop have nothing to run: the
        // driver holds what one built for the switched-off actuator does.
        delete m_pApsModel;
        m_pApsModel = nullptr;
        if (m_apsInnerLoopFsm && CFSM::instance)
            CFSM::instance->Delete(m_apsInnerLoopFsm);
        // Cleared along with the model so that the later null tests turn the inner-loop code into
        // no-ops.
        m_apsInnerLoopFsm = nullptr;
    } else {
        CLogger::Print("ch %d GCOL Cal data fail to load err %u. Disabling GCOL !!!!\n",
                       static_cast<int>(m_channel), static_cast<unsigned>(err));
        af->GcolAvailableSet(false);
    }
    // Availability is asked again because the branch above may just have switched it off.
    if (af->ApsAvailable() && m_pApsModel) {
        // The stabiliser's rest position, as its calibration set it up, for the focus model's
        // interaction terms.
        if (CLensService::instance) {
            if (const float* neutral = CLensService::instance->NeutralOisPosition(m_channel))
                af->SetOisNeutralPosition(neutral[0], neutral[1]);
        }
        sExtBaseCalData extrinsic{};
        if (!m_pSensor || m_pSensor->ExtBaseCalDataGet(&extrinsic) != 0)
            CLogger::Print("ch %d Blank Extrinsic Cal data\n", static_cast<int>(m_channel));
        m_pApsModel->SetCalibrationData(&c);
        if (DbgLevelGet() == 50)
            m_pApsModel->Info();
        sInnerLoopParams il{};
        m_pApsModel->QueryInnerLoopParam(&il);
        if (il.enable) {
            // The inner loop is brought up at a third of the model's gain; ApsInnerLoopCheckSettle
            // writes the full gain once the chip reports settled. A model gain of 0.9 gives 0.3
            // while settling and 0.9 when the loop closes.
            il.gain /= 3;
            af->ApsInnerLoopParamSet(&il);
            m_apsInnerLoopGain = il.gain;
        }
        // The start-up search's bytes come from a second read, as the actuator may have
        // rewritten its copy; a memory that no longer answers keeps the previous bytes.
        sApsCalData again{};
        if (m_pSensor && m_pSensor->ApsCalDataGet(&again) == 0 && again.cameraModule != 0) {
            m_apsEndStopKeepArc = again.endStopKeepArc;
            m_apsEndStopEnable = again.endStopEnable;
            m_apsEndStopUp = again.endStopUp;
        }
        m_apsFfwd = m_pApsModel->QueryFFWDEnabled();
        m_fieldCal = {};
        m_apsDampingGel = c.afDampingGel;
        // A calibration without a positive limit gets 40, in the units of the device's offset
        // estimate.
        m_apsLargeOffset = c.largeOffset > 0 ? c.largeOffset : 40.0f;
        m_tsdDetectEnable = c.cameraModule == 0x19 && c.cameraVer == 0x11;
        ApsOffsetEstimatorCalibrationInit();
        // Must follow the search bytes read above, because the step size and the direction are
        // derived from them.
        ApsEndStopDefaults();
        m_apsSat = {};
        m_apsMotion = {};
        short stops[4] = {};
        af->ApsGetValueAtStops(&stops[0], &stops[1], &stops[2], &stops[3]);
        m_apsSatMargin[0] = m_apsSatMargin[1] = 600;
        // Elements 0 and 1 bound the e sensor, 2 and 3 the w sensor. The bounds themselves still
        // pass: a reading of 1446 is accepted and 1447 is saturated.
        m_apsSatLimits[0] = m_apsSatLimits[2] = -1446;
        m_apsSatLimits[1] = m_apsSatLimits[3] = 1446;
        m_apsVerbose = 0;
    }
    // True when the device names a controller for the gravity-compensated mode. That mode then
    // runs its target through the position model, and the ringing controls are set differently for
    // it.
    m_apsOlModel = af->ApsGcolControllerGet() != static_cast<int>(kNoController);
    if (m_pApsModel)
        m_apsFfwd = m_pApsModel->QueryFFWDEnabled();
    const int32_t neutral = LimitTarget(af->ApsGetNeutralPositionValue(false));
    // Two targets are kept: the closed loop tracks m_apsTarget, the open loops m_apsLoopTarget.
    // They start equal, and the stability fall-back moves the second one alone.
    m_apsTarget = m_apsLoopTarget = neutral;
    m_apsOutputDisturbance = m_apsInputDisturbance = 0;
    m_apsDriveDelta = 0;
    m_apsPositionSetByHost = 0;
    m_apsOpticalFocus = m_apsObjectDistance = 0;
    // A starting distance whose quotient by 256 is 100, so the divisor in the distance mode is not
    // zero before the host has set one.
    m_apsDistance = 25600;
    m_apsFilteredTemp = -200;
    m_apsRef = m_apsDriveOffset = m_apsJumpOffset = m_apsRefStaging = 0;
    m_apsBumpless = 0;
    m_apsForceBackup = m_apsInnerLoopBlocked = 0;
    m_apsEndStopRequest = m_apsEndStopRunning = m_apsEndStopDone = false;
    m_apsSatRequest = m_apsSatRunning = m_apsSatDone = false;
    // Stays set until a search is pending at ApsStart or until a good end-stop search clears the
    // whole word.
    m_apsStatus = kApsStatusInitial;
    // One, not zero or the full hold-off: the monitor accepts events at values up to 1, so it
    // works even before any motion sample has arrived.
    m_apsShockHoldOff = 1;
    m_apsSat.count = 0;
    m_apsHardSaturated = false;
    m_apsIlGainOverride = 0;
    m_scriptCount = 0;
    m_scriptRunning = 0;
    m_apsSwitchOnInstability = 0;
}

// ---- Start and stop -----------------------------------------------------------------------------

void CLensCtrlDrv::ApsStart(bool keepTarget) {
    // Prepares the loop for a new run: picks the controller, lowers the inner-loop gain to its
    // settling value, drops the old reference and then starts the state machine. With keepTarget
    // the lens target survives; otherwise it returns to neutral.
    if (!m_pAfDevice->ApsAvailable())
        return;
    m_tsdRecord = {};
    m_tsdSnapshot = {};
    m_tsdArmed = 0;
    // Done before InitController below, because choosing a different controller resets the model's
    // controller and would throw away that initialisation.
    ApsSelectControllerRunTime();
    if (m_pApsModel) {
        sInnerLoopParams il{};
        m_pApsModel->QueryInnerLoopParam(&il);
        if (il.enable) {
            // The loop has to settle again after a stop, so it goes back to a third of the gain;
            // the full gain returns in ApsInnerLoopCheckSettle.
            m_apsInnerLoopGain = il.gain / 3;
            m_pAfDevice->ApsInnerLoopGainSet(m_apsInnerLoopGain);
        }
    }
    m_apsRef = m_apsDriveOffset = m_apsJumpOffset = m_apsRefStaging = 0;
    m_apsBumpless = 0;
    // Together with the zero m_apsBumpless, this makes the first closed-loop step take its
    // reference from the measured position instead of pulling at once towards the target.
    m_apsFirstStep = 1;
    if (m_pApsModel) {
        if (!keepTarget)
            m_apsTarget = m_apsLoopTarget =
                LimitTarget(m_pAfDevice->ApsGetNeutralPositionValue(false));
        m_pApsModel->InitController(static_cast<float>(m_apsTarget));
    }
    // A search is about to run, so the status no longer reads as initial; its outcome bits follow
    // when it ends.
    if (m_apsEndStopRequest && !m_apsEndStopDone)
        m_apsStatus &= ~kApsStatusInitial;
    m_apsOutputDisturbance = m_apsInputDisturbance = 0;
    CAutoFocusDeviceInfoGet info{};
    m_pAfDevice->AFDeviceInfoGet(&info);
    // Seeds the host's raw command from the leading bytes of the device info, so the value must
    // stay at the front of that structure. Without it, an open-loop step taken before any
    // ApsActuatorSet would send whatever command was left from earlier.
    std::memcpy(&m_apsHostRawActuator, &info, sizeof(m_apsHostRawActuator));
    // From "wanted" this event runs the enable action and goes to "settling"; from "stopped" it
    // only reaches "open", where an enable is still needed.
    if (ApsRunModeGet() != kApsModeOpenLoop && m_apsInnerLoopFsm)
        CFSM::instance->Post(m_apsInnerLoopFsm, kIlStart);
}

// Stopping from "settling" or "closed" leads to "wanted", which remembers that the inner loop was
// asked for, so the next ApsStart brings it up without a new request. Stopping from "open" leads
// to plain "stopped".
void CLensCtrlDrv::ApsStop() {
    if (!m_pAfDevice->ApsAvailable())
        return;
    if (m_apsInnerLoopFsm)
        CFSM::instance->Post(m_apsInnerLoopFsm, kIlStop);
    if (m_pApsModel)
        m_pApsModel->ResetController();
    if (m_tsdCount != 0) {
        // Must be cleared before the automatic request below, since ApsAutoModeUpdate turns any
        // request into the backup mode while this flag is set.
        m_apsForceBackup = 0;
        m_apsRequestedMode = kApsModeAutomatic;
        ApsAutoModeUpdate(kApsModeAutomatic);
    }
}

// ---- The inner loop -----------------------------------------------------------------------------

int CLensCtrlDrv::ApsInnerLoopEnableAction(void* context) {
    // Runs on the transitions into "settling". A controller that is not meant for the inner loop
    // is only logged and the chip is enabled all the same. The error return shows in the log but
    // does not hold the machine back, because the table wraps the action in Taken.
    auto* self = static_cast<CLensCtrlDrv*>(context);
    if (self->m_pApsModel && !self->m_pApsModel->QueryUseWithInnerLoop())
        CLogger::Print("%s: invalid CLOSE Loop controller %d\n", "ApsInnerLoopEnable",
                       static_cast<int>(self->m_pApsModel->SelectedControllerVer()));
    if (self->m_pAfDevice->ApsInnerLoopEnable(true) != 0) {
        CLogger::Print("%s: ENABLE failed\n", "ApsInnerLoopEnable");
        return -1;
    }
    // At zero, the next unforced call of ApsInnerLoopCheckSettle may ask the device straight away.
    self->m_apsSettleCount = 0;
    return 0;
}

int CLensCtrlDrv::ApsInnerLoopDisableAction(void* context) {
    auto* self = static_cast<CLensCtrlDrv*>(context);
    if (self->m_pApsModel && self->m_pApsModel->QueryUseWithInnerLoop())
        CLogger::Print("%s: invalid OPEN Loop controller %d\n", "ApsInnerLoopDisable",
                       static_cast<int>(self->m_pApsModel->SelectedControllerVer()));
    // The loop is opened before it is switched off. If opening fails, the disable is not attempted
    // and the chip stays as it is.
    if (self->m_pAfDevice->ApsInnerLoopClose(false) != 0) {
        CLogger::Print("%s: OPEN failed\n", "ApsInnerLoopOpen");
        return -1;
    }
    if (self->m_pAfDevice->ApsInnerLoopEnable(false) != 0) {
        CLogger::Print("%s: DISABLE failed\n", "ApsInnerLoopDisable");
        return -1;
    }
    return 0;
}

// Runs on the settled event. ApsInnerLoopCheckSettle has written the full gain before it posts
// that event, so the loop closes with the full gain and not with the settling one.
int CLensCtrlDrv::ApsInnerLoopCloseAction(void* context) {
    auto* self = static_cast<CLensCtrlDrv*>(context);
    if (self->m_pAfDevice->ApsInnerLoopClose(true) != 0) {
        CLogger::Print("%s: CLOSE failed\n", "ApsInnerLoopClose");
        return -1;
    }
    return 0;
}

// A disable gets through in any condition. An enable is dropped while a failed check blocks the
// inner loop or a backup is forced, so callers need not test these flags themselves.
void CLensCtrlDrv::ApsInnerLoopSet(bool on) {
    if (!m_apsInnerLoopFsm)
        return;
    if (!on)
        CFSM::instance->Post(m_apsInnerLoopFsm, kIlDisable);
    else if (!m_apsInnerLoopBlocked && !m_apsForceBackup)
        CFSM::instance->Post(m_apsInnerLoopFsm, kIlEnable);
}

// Does nothing outside "settling". There it asks the device on every 20th call, at counts 0, 20,
// 40 and so on, and not at all while a start-up check drives the lens. With force it asks whatever
// the count or the checks.
void CLensCtrlDrv::ApsInnerLoopCheckSettle(bool force) {
    if (!m_pAfDevice->ApsAvailable() || !m_apsInnerLoopFsm ||
        InnerLoopState(m_apsInnerLoopFsm) != kIlSettling)
        return;
    const bool ask =
        force || (m_apsSettleCount % 20 == 0 && !m_apsEndStopRunning && !m_apsSatRunning);
    // The device is not questioned when it is not due, as the left operand decides first. Calls
    // that were not due and negative answers both advance the count.
    if (!ask || !m_pAfDevice->ApsInnerLoopSettled(m_apsSettleCount)) {
        m_apsSettleCount++;
        return;
    }
    // The order of choice is the host's override, then the model's full gain, then the gain
    // already in use. The override is in 1/256, so 128 means 0.5.
    float gain = m_apsInnerLoopGain;
    if (m_apsIlGainOverride) {
        gain = static_cast<float>(m_apsIlGainOverrideValue) / 256.0f;
    } else if (m_pApsModel) {
        sInnerLoopParams il{};
        m_pApsModel->QueryInnerLoopParam(&il);
        gain = il.gain;
    }
    m_pAfDevice->ApsInnerLoopGainSet(gain);
    m_apsInnerLoopGain = gain;
    // Posted after the gain is written, because this event is what closes the loop.
    CFSM::instance->Post(m_apsInnerLoopFsm, kIlSettled);
    m_apsSettleCount = 0;
}

// Takes the gain in 1/256. A request made while the loop is not closed is discarded, not stored;
// the gain that counts at closing comes from ApsInnerLoopCheckSettle.
void CLensCtrlDrv::ApsILGainSet(uint32_t gain) {
    if (!m_pAfDevice->ApsAvailable() || InnerLoopState(m_apsInnerLoopFsm) != kIlClosed)
        return;
    float g = static_cast<float>(gain) / 256.0f;
    if (m_apsIlGainOverride) {
        const float o = static_cast<float>(m_apsIlGainOverrideValue) / 256.0f;
        if (DbgLevelGet() > 19)
            CLogger::Print("WRN: %s: %s: Override enabled: IL gain new %f override %f\n", Name(),
                           "ApsILGainSet", static_cast<double>(g), static_cast<double>(o));
        g = o;
    }
    // Small changes are not written to the chip. The comparison is with the gain last written, so
    // slow changes still get through once they add up: from 1.0, a request of 294 (1.15) is
    // ignored and 320 (1.25) is written.
    if (std::fabs(g - m_apsInnerLoopGain) > 0.2f) {
        m_pAfDevice->ApsInnerLoopGainSet(g);
        m_apsInnerLoopGain = g;
    }
}

// ---- Modes --------------------------------------------------------------------------------------

void CLensCtrlDrv::ApsSelectController(uint32_t id) {
    if (id >= kNoController) {
        CLogger::Print("%s: Ver %d out of range\n", "ApsSelectController", static_cast<int>(id));
        return;
    }
    if (!m_pApsModel) {
        CLogger::Print("%s: Model not avaliable\n", "ApsSelectController");
        return;
    }
    // Choosing the current controller again keeps its state; the reset below is for a real change
    // only.
    if (m_pApsModel->SelectedControllerVer() == id)
        return;
    m_pApsModel->SelectController(id);
    // RunAps forms both the reference and the command differently with feed-forward, so this flag
    // has to follow the selected controller.
    m_apsFfwd = m_pApsModel->QueryFFWDEnabled();
    m_pApsModel->ResetController();
}

// Picks by run mode and inner-loop state, in this order: the GCOL controller in GCOL mode, the
// inner-loop controller when that loop is closed or wanted, then the basic one. A candidate the
// device does not have falls through to the next, and if none is left the selection stays as it
// was.
void CLensCtrlDrv::ApsSelectControllerRunTime() {
    if (!m_pAfDevice->ApsAvailable())
        return;
    const int none = static_cast<int>(kNoController);
    const int basic = m_pAfDevice->ApsControllerGet();
    const int inner = m_pAfDevice->ApsInnerLoopControllerGet();
    const int open = m_pAfDevice->ApsGcolControllerGet();
    const uint32_t mode = ApsRunModeGet();
    // "Settling" deliberately does not pick the inner-loop controller: the loop is not closed yet,
    // so the basic controller applies.
    const uint32_t state = InnerLoopState(m_apsInnerLoopFsm);
    if (mode == kApsModeGcol && open != none && open >= 0)
        ApsSelectController(static_cast<uint32_t>(open));
    else if ((state == kIlStoppedWanted || state == kIlClosed) && mode != kApsModeOpenLoop &&
             inner != none && inner >= 0)
        ApsSelectController(static_cast<uint32_t>(inner));
    else if (basic != none && basic >= 0)
        ApsSelectController(static_cast<uint32_t>(basic));
}

// The request is kept apart from the run mode it resolves to. APSDoModeSwitch uses it to tell an
// automatic choice, which may fall back, from a mode the host insisted on.
void CLensCtrlDrv::ApsModeSet(eLCAbsolutePositionSystemMode mode) {
    m_apsRequestedMode = mode;
    ApsAutoModeUpdate(mode);
}

// Resolves the request into a run mode and, if that differs from the current one, applies what
// goes with it: model mode, sensor bias, ringing controls, stabiliser hold and controller. The
// inner-loop events of an automatic request are posted even when the mode does not change.
void CLensCtrlDrv::ApsAutoModeUpdate(eLCAbsolutePositionSystemMode requested) {
    CAutoFocusDevice* af = m_pAfDevice;
    uint32_t mode = requested;
    if (requested == kApsModeAutomatic) {
        if (af->ApsAvailable()) {
            mode = kApsModeClosedLoop;
            // Until the search is done, automatic asks for both start-up checks without offset
            // correction (mode 1) and notes that the closed loop was its own choice. Once it is
            // done, a blocked inner loop means a check failed, and automatic settles for GCOL.
            if (!m_apsEndStopDone) {
                ApsOffsetSelectCorrMode(1);
                m_apsAutoClosedLoop = 1;
            } else if (m_apsInnerLoopBlocked) {
                mode = kApsModeGcol;
                if (m_apsInnerLoopFsm)
                    CFSM::instance->Post(m_apsInnerLoopFsm, kIlDisable);
            }
            if (mode == kApsModeClosedLoop && !m_apsInnerLoopBlocked && !m_apsForceBackup &&
                m_apsInnerLoopFsm)
                CFSM::instance->Post(m_apsInnerLoopFsm, kIlEnable);
        } else {
            mode = kApsModeGcol;
        }
    }
    // Placed after the automatic choice so that a forced backup overrides every request, whichever
    // way the mode was arrived at.
    if (m_apsForceBackup) {
        CLogger::Print("%s Force backup mode\n", "ApsAutoModeUpdate");
        mode = kApsModeGcol;
    }
    if (mode == kApsModeDistance && !af->ApsAvailable() && af->GcolAvailable()) {
        CLogger::Print("%s Closeloop unavaliable, force to GCOL\n", "ApsAutoModeUpdate");
        mode = kApsModeGcol;
    }
    const uint32_t old = ApsRunModeGet();
    if (mode == old)
        return;
    const auto next = static_cast<eLCAbsolutePositionSystemMode>(mode);
    // Set before the controller is selected further down, because ApsSelectControllerRunTime reads
    // the run mode back.
    ApsRunModeSet(next);
    if (m_pApsModel)
        m_pApsModel->SetMode(next);
    if (old == kApsModeOpenLoop && af->ApsAvailable())
        af->SetAPSBias(true);
    if (mode == kApsModeOpenLoop) {
        af->SetAPSBias(false);
        ApsOffsetSelectCorrMode(0);
        if (m_apsInnerLoopFsm)
            CFSM::instance->Post(m_apsInnerLoopFsm, kIlDisable);
    }
    // The ringing controls follow the kind of mode: the closed loops damp the lens themselves.
    const bool oldOdd = (old & 1) != 0;
    // The parity of the mode number picks the branch below, so renumbering a mode changes which
    // ringing, stabiliser and controller set-up it gets.
    const bool newOdd = (mode & 1) != 0;
    auto ringing = [af](bool on) {
        af->ARCOnOff(on);
        af->FocusISRCEnableSet(on);
    };
    if (oldOdd && !newOdd) {
        // Leaving an odd mode turns the ringing controls on, except for a GCOL mode that runs
        // through its own controller in the model.
        ringing(mode != kApsModeGcol || !m_apsOlModel);
        af->RingingControlsSetForModeSet(mode != kApsModeGcol);
        if (mode == kApsModeGcol && m_apsOlModel)
            ApsSelectControllerRunTime();
    } else if (!oldOdd && newOdd) {
        // True on an automatic entry whose end-stop search is still to come. The search steps the
        // lens by raw commands, so the ringing controls stay on for it unless the open loop has
        // its own controller.
        const bool searchAhead = requested == kApsModeAutomatic && m_apsAutoClosedLoop;
        ringing(searchAhead && !m_apsOlModel);
        af->RingingControlsSetForModeSet(false);
        // The search drives the lens onto its stop: the stabiliser holds the centre meanwhile.
        if (searchAhead && !m_apsOlModel && !m_oisModeSaved && m_pOisDevice) {
            // The m_oisModeSaved test above ensures that a second entry before the restore does
            // not overwrite the saved mode with the centre hold itself.
            m_savedOisMode = m_oisMode;
            m_apsSavedOisHeld = m_oisPositionHeld;
            OisModeSet(3);
            m_oisModeSaved = true;
        }
        ApsSelectControllerRunTime();
    } else if (!oldOdd && !newOdd && mode != kApsModeOpenLoop) {
        ringing(!m_apsOlModel);
        af->RingingControlsSetForModeSet(!m_apsOlModel);
        if (m_apsOlModel)
            ApsSelectControllerRunTime();
    }
    if (m_afSyncForFactory && m_pSensor && m_pSensor->AfSyncForFactoryGet()) {
        CLogger::Print("ch %d af sync enabled for factory. APS runmode set from %d -> %d\n",
                       static_cast<int>(m_channel), static_cast<int>(old), static_cast<int>(mode));
        MoveToPosition({.position = af->CurrentPositionGet(), .second = 0, .secondGiven = 0});
    }
}

// Ends the stabiliser hold taken for the search. It may be called from every exit of the search,
// as it does nothing unless a mode was saved. The held flag is written last, so the saved value
// stands whatever OisModeSet leaves in it.
void CLensCtrlDrv::ApsOisModeRestore() {
    if (!m_oisModeSaved)
        return;
    m_oisModeSaved = false;
    OisModeSet(m_savedOisMode);
    m_oisPositionHeld = m_apsSavedOisHeld;
}

// The backup mode after a failed check or a forced fall-back: the start-up checks count as done.
void CLensCtrlDrv::ApsEnterBackup() {
    if (m_apsMonitorVerbose)
        CLogger::Print("%s: ********** ch %d aps mode switched to %d\n", "APSDoModeSwitch",
                       static_cast<int>(m_channel), 6);
    ApsAutoModeUpdate(kApsModeGcol);
    ApsResetStabilityMonitor();
    m_apsOffsetCorrEnable = 0;
    // Clearing the requests and marking both checks done keeps a later automatic request from
    // starting the search again; that request then decides by m_apsInnerLoopBlocked alone.
    m_apsEndStopRequest = m_apsEndStopRunning = false;
    m_apsSatRequest = m_apsSatRunning = false;
    m_apsEndStopDone = m_apsSatDone = true;
}

// The fall-back after a failed start-up check. Without force it acts only if automatic mode chose
// the closed loop itself; a mode set explicitly by the host stays in place even when a check
// fails, apart from the cleared clamp flag.
void CLensCtrlDrv::APSDoModeSwitch(bool force) {
    m_pAfDevice->setEndStopClampFlag(0);
    if (!force && !(m_apsAutoClosedLoop && m_apsRequestedMode == kApsModeAutomatic))
        return;
    // Both start-up checks can fail in one run. Clearing this makes the second failure stop at the
    // test above instead of switching twice.
    m_apsAutoClosedLoop = 0;
    if (ApsRunModeGet() == kApsModeGcol)
        return;
    if (!force) {
        // Keeps the inner loop out until a later search succeeds. A forced switch does not set it.
        m_apsInnerLoopBlocked = 1;
        if (m_apsInnerLoopFsm)
            CFSM::instance->Post(m_apsInnerLoopFsm, kIlDisable);
    }
    ApsEnterBackup();
}

void CLensCtrlDrv::ApsOffsetForceBackupMode(bool on) {
    // Set before ApsEnterBackup so that the mode update there sees it. Turning it off only lifts
    // the override: the driver stays in GCOL until the next mode update.
    m_apsForceBackup = on;
    if (!on)
        return;
    m_apsOffsetCorrEnable = 0;
    m_apsStatus |= kApsStatusForcedBackup;
    m_pAfDevice->setEndStopClampFlag(0);
    m_apsAutoClosedLoop = 0;
    // Already in the backup mode, so the start-up checks are neither cancelled nor marked done
    // here.
    if (ApsRunModeGet() == kApsModeGcol)
        return;
    ApsEnterBackup();
}

void CLensCtrlDrv::ApsOffsetSelectCorrMode(uint32_t mode) {
    struct Row {
        bool endStop, saturation, calc, corr;
    };
    static constexpr Row kRows[] = {
        {false, false, false, false}, {true, true, false, false}, {false, true, true, true},
        {true, true, true, false},    {true, true, true, true},
    };
    // The first row asks for nothing and also serves for a number out of range. Mode 1 requests
    // both checks without calculating or correcting the offset; mode 4 turns on all four.
    Row row = kRows[0];
    if (mode < 5) {
        row = kRows[mode];
    } else {
        CLogger::Print("%s: Invalid Offset estimate calibration mode %u\n",
                       "ApsOffsetSelectCorrMode", static_cast<unsigned>(mode));
    }
    // Assigned, not just raised, so a new mode can withdraw a pending search, and a calibration
    // that does not enable the search keeps it off. The saturation request below is only raised
    // and stays pending in mode 0.
    m_apsEndStopRequest = row.endStop && m_apsEndStopEnable;
    if (row.saturation)
        m_apsSatRequest = true;
    m_apsOffsetCalcEnable = row.calc;
    m_apsOffsetCorrEnable = row.corr;
    ApsOffsetEstimatorCalibrationInit();
    // A new request starts both checks afresh: a search that finished or timed out before would
    // otherwise resume at its last step and time out on the first one.
    ApsEndStopDefaults();
    m_apsSat = {};
    m_apsSatRunning = false;
    m_apsEndStopRunning = false;
    m_apsOffsetCorrMode = mode;
}

// ---- Host operations ----------------------------------------------------------------------------

void CLensCtrlDrv::ApsPositionSetGain() {
    if (!m_pApsModel)
        return;
    // The model is given the target in um and returns the gain to use there.
    const float g =
        m_pApsModel->ModifyControllerForTemperture(static_cast<float>(m_apsTarget) / 256);
    // Back to the 1/256 form ApsILGainSet takes: 1.5 goes out as 384. It has an effect only while
    // the inner loop is closed.
    ApsILGainSet(static_cast<uint32_t>(actuator::SaturatingInt(g * 256)));
}

void CLensCtrlDrv::ApsPositionSet(int32_t target) {
    const int32_t t = LimitTarget(target);
    m_apsPositionSetByHost = 1;
    // The closed and the open loops read different targets, so both are set and a later change of
    // mode keeps the lens where the host put it.
    m_apsTarget = m_apsLoopTarget = m_apsLastHostPosition = t;
    ApsPositionSetGain();
}

void CLensCtrlDrv::ApsPositionGet(uint32_t words[9]) const {
    words[0] = static_cast<uint32_t>(m_apsPosition);
    words[1] = static_cast<uint32_t>(m_pAfDevice->ApsCalibratedPositionGet());
    // The two 16-bit readings share a word, w above e. The casts to unsigned keep a negative e
    // from spreading its sign into the upper half: w = 2 with e = -1 packs to 0x0002FFFF.
    words[2] = static_cast<uint16_t>(m_apsE) | static_cast<uint32_t>(static_cast<uint16_t>(m_apsW))
                                                   << 16;
    words[3] = words[4] = 0;
    words[5] = static_cast<uint32_t>(m_pAfDevice->ApsPositionStatusGet());
    words[6] = static_cast<uint32_t>(actuator::SaturatingInt(m_apsFilteredTemp * 256));
    words[7] = static_cast<uint32_t>(m_pOisDevice ? m_oisPosition[0] : 0);
    words[8] = static_cast<uint32_t>(m_pOisDevice ? m_oisPosition[1] : 0);
}

// Returns 0 without storing anything when the actuator has neither APS nor GCOL. A distance too
// small to divide by returns -1 before any field changes, so the earlier distance and target stay
// in force.
int CLensCtrlDrv::ApsDistanceSet(int32_t distance) {
    if (!m_pAfDevice->ApsAvailable() && !m_pAfDevice->GcolAvailable())
        return 0;
    // distance / 256 is the divisor of the focus position: below one unit it is zero.
    if (distance / 256 == 0)
        return -1;
    m_apsDistance = distance;
    // For a distance of 25600 the divisor is 100 and the device is given 167772. RunAps repeats
    // this conversion on each step in distance mode.
    m_apsTarget = m_apsLoopTarget =
        m_pAfDevice->APSGetPositionFromObjectDistance(16777216 / (distance / 256));
    int p = 0;
    m_pAfDevice->APSGetZLogicalFocusPosFromObjectDist(distance, ApsRunModeGet(), &p);
    // The logical position is held to 0 to 255 before the cast, since a negative value would turn
    // into a large unsigned one.
    m_pAfDevice->CurrentPositionSet(static_cast<uint16_t>(std::clamp(p, 0, 255)));
    return 0;
}

void CLensCtrlDrv::ApsDistanceGet(int32_t words[2]) const {
    words[0] = m_apsObjectDistance;
    words[1] = m_apsOpticalFocus;
}

// Only stores the command; RunAps sends it to the chip on a later step in open-loop modes 2 and 4.
// From any mode outside the three listed, the run mode goes straight to open loop 2, without the
// bias, ringing and controller changes of ApsAutoModeUpdate.
int CLensCtrlDrv::ApsActuatorSet(int16_t raw) {
    const uint32_t mode = ApsRunModeGet();
    if (mode != kApsModeOpenLoop2 && mode != kApsModeOpenLoop4 && mode != kApsModeOpenLoop9)
        ApsRunModeSet(kApsModeOpenLoop2);
    if (m_pAfDevice->ApsAvailable() || m_pAfDevice->GcolAvailable())
        m_apsHostRawActuator = static_cast<uint16_t>(raw);
    return 0;
}

int CLensCtrlDrv::ApsActuatorGet(int16_t* raw) const {
    if (!raw) {
        CLogger::Print("%s: Invalid NULL param\n", "ApsActuatorGet");
        return -1;
    }
    if (!m_pAfDevice->ApsAvailable() && !m_pAfDevice->GcolAvailable()) {
        CLogger::Print("%s: Error, APS Missing\n", "ApsActuatorGet");
        return -1;
    }
    short v = 0;
    // Reads the value from the device, which can differ from the host's last command until a step
    // has sent it.
    m_pAfDevice->APSGetRawActuatorValue(&v);
    *raw = v;
    return 0;
}

// ---- Start-up checks and the stability monitor --------------------------------------------------

void CLensCtrlDrv::ApsSaturationCheck(int16_t w, int16_t e) {
    // Called once per step while the check is requested. It skips the first two samples, gathers
    // the extremes of both sensors from the third on and judges them on the last one. With 10
    // samples, k = 2 to 9 are gathered and the verdict falls at k = 9.
    ApsSaturation& s = m_apsSat;
    const uint32_t k = s.count++;
    if (k < 2)
        return;
    if (k == 2) {
        // Seeded from a real sample, because extremes starting at zero would include a zero that
        // was never measured.
        s.eMin = s.eMax = e;
        s.wMin = s.wMax = w;
    }
    if (k < s.samples) {
        s.eMin = std::min(s.eMin, e);
        s.eMax = std::max(s.eMax, e);
        s.wMin = std::min(s.wMin, w);
        s.wMax = std::max(s.wMax, w);
        if (m_apsCalVerbose)
            CLogger::Print(
                "%s: ch%d #%d: apse %d, lim: [%d, %d], apsw%d lim:  [%d, %d]\n",
                "ApsSaturationCheck", static_cast<int>(m_channel), static_cast<int>(k), e,
                static_cast<int>(m_apsSatLimits[0]), static_cast<int>(m_apsSatLimits[1]), w,
                static_cast<int>(m_apsSatLimits[2]), static_cast<int>(m_apsSatLimits[3]));
        if (k + 1 < s.samples)
            return;
    }
    s.count = 0;
    // The check runs once per request, so the request is dropped before the verdict, whichever way
    // that goes.
    m_apsSatRequest = m_apsSatRunning = false;
    m_apsSatDone = true;
    auto mag = [](int16_t lo, int16_t hi) {
        return static_cast<int16_t>(std::max(std::abs(int{lo}), std::abs(int{hi})));
    };
    s.largestE = mag(s.eMin, s.eMax);
    s.largestW = mag(s.wMin, s.wMax);
    s.largest = std::max(s.largestE, s.largestW);
    const int32_t* lim = m_apsSatLimits;
    // Besides a reading outside its limits, a sensor whose value did not change at all over the
    // run fails too, even if that value is in range.
    const bool saturated = s.eMin < lim[0] || s.eMax > lim[1] || s.wMin < lim[2] ||
                           s.wMax > lim[3] || s.eMin == s.eMax || s.wMin == s.wMax;
    if (!saturated) {
        s.count = 1;
        return;
    }
    m_apsStatus |= kApsStatusSaturated;
    if (s.eMin < -kHardSaturationLimit || s.eMax > kHardSaturationLimit ||
        s.wMin < -kHardSaturationLimit || s.wMax > kHardSaturationLimit) {
        m_apsStatus |= kApsStatusHardSaturated;
        m_apsHardSaturated = true;
    }
    if (m_apsCalVerbose)
        CLogger::Print("%s: ch%d #%d: sensors saturated E(%d, %d), W(%d,%d) <-> [%d, %d]\n",
                       "ApsSaturationCheck", static_cast<int>(m_channel), 0, s.eMin, s.eMax, s.wMin,
                       s.wMax, static_cast<int>(lim[0]), static_cast<int>(lim[1]));
    // The switch comes before the statistics are filled so that they report the run mode the
    // driver ended up in.
    APSDoModeSwitch(false);
    if (m_pAfDevice->ApsAvailable())
        ApsStartupCalStatsFill();
}

void CLensCtrlDrv::ApsResetStabilityMonitor() {
    m_apsMonitor = {};
}

void CLensCtrlDrv::ApsUpdateStabilityMonitor(int32_t target, int32_t meas, int32_t olEstimate,
                                             uint64_t time) {
    // Works in um on the tracking error and on the open-loop estimate g. Each step updates their
    // running deviations, records an event when either is too large, and declares the loop
    // unstable when enough events have aged without being withdrawn.
    ApsMonitor& m = m_apsMonitor;
    if (std::abs(target - m.target) > kMonitorResetJump) {
        const int32_t jump = target - m.target;
        ApsResetStabilityMonitor();
        m.target = target;
        m.jump = jump;
        m.count = 1;
        m.unstable = false;
    }
    const float e = static_cast<float>(target - meas) / 256;
    const float g = static_cast<float>(olEstimate) / 256;
    const size_t i = m.index;
    // The sums are kept by adding the new value and taking off the one it replaces, so the cost
    // does not grow with the window. This holds only while sums and window agree, which is why the
    // reset clears them together.
    m.sumE += e - m.e[i];
    m.sumE2 += e * e - m.e2[i];
    m.sumG += g - m.g[i];
    m.sumG2 += g * g - m.g2[i];
    m.e[i] = e;
    m.e2[i] = e * e;
    m.g[i] = g;
    m.g2[i] = g * g;
    m.index = static_cast<uint16_t>((i + 1) % ApsMonitor::kWindow);
    // The number of entries in use, up to the full window, so that the deviation is meaningful
    // before the window has filled.
    const float n = static_cast<float>(std::min<uint32_t>(m.count + 1, ApsMonitor::kWindow));
    auto deviation = [n](float s, float s2) {
        // The unbiased standard deviation from the two sums: errors of 1 and 3 give n = 2, s = 4,
        // s2 = 10, so 4 / 2 = 2 and a result of 1.41. Rounding in the running sums can push the
        // difference slightly below zero, and the max keeps the root from becoming NaN.
        return std::sqrt(std::max(0.0f, (n * s2 - s * s) / (n * (n - 1))));
    };
    // The deviation divides by n - 1, so a single sample has none.
    if (n >= 2) {
        m.rmsE = deviation(m.sumE, m.sumE2);
        m.rmsG = deviation(m.sumG, m.sumG2);
        m.meanE = m.sumE / n;
        m.meanG = m.sumG / n;
    }
    // The peaks start at the tenth step so that the swing right after a target jump does not count
    // in them.
    if (m.count == 10) {
        m.peakLow = m.peakHigh = e;
    } else if (m.count > 10) {
        m.peakLow = std::min(m.peakLow, e);
        m.peakHigh = std::max(m.peakHigh, e);
    }
    if (m.count > 10 && m_apsShockHoldOff <= 1 &&
        (m.rmsE > kMonitorDeviationLimit || m.rmsG > kMonitorDeviationLimit)) {
        // Reached only after the first steps following a reset and once the shock hold-off has run
        // out, so that neither a fresh jump nor a bump to the device counts against the loop.
        m.events[m.eventIndex] = 1;
        m.eventTimes[m.eventIndex] = time;
        // Moves to the next free slot. The bound ends the walk when every slot is taken; the index
        // is then back at the slot just written, and the next event overwrites it.
        for (size_t k = 0; k < ApsMonitor::kEvents && m.events[m.eventIndex]; k++)
            m.eventIndex = static_cast<uint16_t>((m.eventIndex + 1) % ApsMonitor::kEvents);
    }
    // Events count only once they are old enough. The delay gives ApsMotionDataProcess time to
    // withdraw those that a shock explains.
    const uint64_t age = MonitorEventAge();
    for (size_t k = 0; k < ApsMonitor::kEvents; k++) {
        if (m.events[k] && time - m.eventTimes[k] > age) {
            m.events[k] = 0;
            m.oldEvents++;
            if (m_apsMonitorVerbose)
                CLogger::Print("ch %d DEGRADED DETECTED ######################### \n",
                               static_cast<int>(m_channel));
        }
    }
    if (m.oldEvents > kMonitorEventLimit) {
        if (m_apsMonitorVerbose)
            CLogger::Print("ch %d INSTABILITY DETECTED ######################### \n",
                           static_cast<int>(m_channel));
        m.oldEvents = 0;
        m.unstable = true;
        m_apsStatus |= kApsStatusUnstable;
        if (m_apsSwitchOnInstability) {
            if (m_apsMonitorVerbose)
                CLogger::Print("ch %d SWITHCHING MODES ######################### \n",
                               static_cast<int>(m_channel));
            if (m_apsInnerLoopFsm)
                CFSM::instance->Post(m_apsInnerLoopFsm, kIlDisable);
            // Taken before the switch to the backup so that the jump to the GCOL target can be
            // worked out against it.
            const int32_t old = m_apsLoopTarget;
            ApsOffsetForceBackupMode(true);
            const int32_t gcol = m_pAfDevice->GetZGCOLTarget();
            // The size of the jump, held to 20 um each way: an old target of 12800 against a GCOL
            // target of 5120 differs by 7680 and is stored as 5120.
            m_apsJumpOffset =
                static_cast<int32_t>(std::clamp<int64_t>(int64_t{old} - gcol, -5120, 5120));
            // Only the open loop's target moves; m_apsTarget keeps what was asked for.
            m_apsLoopTarget = gcol;
            if (m_pApsModel)
                for (int k = 0; k < 5; k++)
                    m_pApsModel->StepIDOL(m_apsLoopTarget);
            m_oisInnerLoopForcedOpen = 1;
        }
    }
    m.count++;
    if (m_apsMonitorVerbose)
        CLogger::Print(
            "ch%d SM: zt: %.2f, zTrkErr: %.2f, zG=%.2f,  R= %.2f, gR= %.2f, "
            "pk2pk=%.2f, Ov= %.2f, pOv= %.2f,m=%.2f\n",
            static_cast<int>(m_channel), static_cast<double>(target) / 256, static_cast<double>(e),
            static_cast<double>(g), static_cast<double>(m.rmsE), static_cast<double>(m.rmsG),
            static_cast<double>(m.peakHigh - m.peakLow), 0.0, 0.0, 0.0);
}

// ---- One control step ---------------------------------------------------------------------------

void CLensCtrlDrv::RunAps(eLCAbsolutePositionSystemMode mode, int32_t x, int32_t y, float current,
                          int16_t w, int16_t e, uint64_t time, CLensService* service, int16_t b1,
                          int16_t b2) {
    // One step runs in a fixed order: measure, record statistics, refresh a distance target, run
    // the start-up checks, drive the lens as the mode asks, then update the offset estimate and
    // log. A running check takes the place of the drive, because the search writes the actuator
    // itself.
    CAutoFocusDevice* af = m_pAfDevice;
    if (m_pApsModel)
        m_pApsModel->SetTemperature(m_apsFilteredTemp);
    // 1. Position.
    int p = 0;
    af->APSDeltaGetPosition(&p, x, y, current, false, false);
    short raw = 0;
    // Read before this step drives anything, so the open-loop modes below compare the host's
    // command with what the chip holds now.
    af->APSGetRawActuatorValue(&raw);
    m_apsRawActuator = static_cast<uint16_t>(raw);
    m_apsW = w;
    m_apsE = e;
    const int32_t olEstimate = af->ApsLastScaledValueGet();
    const int32_t zData = af->ApsCalibratedPositionGet();
    const int32_t position3 = af->ApsLastPositionGet();
    // The disturbance is added to the reported position and to the feedback alike, so the loop
    // reacts to it as to a real displacement: 256 looks like 1 um.
    m_apsPosition = Sum(int64_t{p} + m_apsOutputDisturbance);
    const int32_t meas = Sum(int64_t{af->APSGetLastZFeedbackValue()} + m_apsOutputDisturbance);
    const bool openLoop = mode == kApsModeGcol || mode == kApsModeVelocityOpenLoop;
    // In the open-loop modes the optics follow the actuator's estimate and not the sensor
    // position.
    m_apsOpticalFocus = af->APSGetOpticalFocusPosition(openLoop ? olEstimate : m_apsPosition);
    m_apsObjectDistance = af->APSGetObjectDistance(m_apsOpticalFocus);
    m_apsOlEstimate = olEstimate;
    m_apsZData = zData;
    if (service) {
        sLensCrosstalkSample sample{};
        sample.current = af->GetAFCurrent(0);
        sample.b1 = b1;
        sample.b2 = b2;
        sample.crosstalk = af->ApsCrosstalkGet();
        sample.timestamp = time;
        sample.efl = static_cast<float>(af->ApsGetEFL()) / 65536;
        sample.opticalFocus = static_cast<float>(m_apsOpticalFocus) / 65536;
        service->AddCrosstalkSample(m_channel, sample);
    }
    ApsStepStatistics(openLoop, position3, olEstimate, w, e);
    // 2. Distance mode.
    if (mode == kApsModeDistance ||
        (mode == kApsModeVelocityOpenLoop && m_apsRequestedMode == kApsModeDistance)) {
        // Repeated on each step, so the target follows changes in the device's conversion. The
        // test protects the division when the stored distance is under one unit.
        if (m_apsDistance / 256 != 0)
            m_apsTarget = m_apsLoopTarget =
                af->APSGetPositionFromObjectDistance(16777216 / (m_apsDistance / 256));
    }
    // 3. Start-up checks.
    const bool checkWasRunning = m_apsSatRunning || m_apsEndStopRunning;
    // Taken before the checks, like checkWasRunning, so the branches below judge by the state the
    // step began in.
    const uint32_t ilState = InnerLoopState(m_apsInnerLoopFsm);
    if (IsClosedLoop(mode) || ilState == kIlClosed) {
        if (m_apsSatRequest) {
            // The re-reference after the check takes over the job of the first-step hold, so that
            // hold must not run as well.
            m_apsFirstStep = 0;
            m_apsSatRunning = true;
            ApsSaturationCheck(w, e);
        }
        if (m_apsEndStopRequest) {
            m_apsFirstStep = 0;
            m_apsEndStopRunning = true;
            ApsEndStopCalibration(zData);
        }
    }
    int out = 0;
    int drive = 0;
    int32_t clampedTarget = m_apsTarget;
    const bool checkRunning = m_apsSatRunning || m_apsEndStopRunning;
    if (!checkRunning) {
        // The switch goes by the mode passed in. A check that fails in this step changes the run
        // mode but not the branch taken here.
        switch (static_cast<uint32_t>(mode)) {
        case kApsModeGcol: {
            // The plain target is the command unless the GCOL mode has a controller; the model's
            // step then replaces it.
            int command = m_apsLoopTarget;
            if (m_apsOlModel && m_pApsModel) {
                int ff = 0;
                m_pApsModel->Step(m_apsLoopTarget, meas, &command, &ff);
            }
            af->APSMoveToPositionOL(command, &out);
            // The command was carried out as an open-loop move, so nothing is left over for the
            // closed loop, and the output reached becomes the offset its next commands build on
            // until a re-reference replaces it.
            m_apsDriveDelta = 0;
            m_apsDriveOffset = out;
            break;
        }
        case kApsModeVelocityOpenLoop:
            af->APSMoveToPositionVelOL(m_apsLoopTarget, &out);
            // What was asked for less what the device did, the same convention as in the closed
            // loop.
            m_apsDriveDelta = Sum(int64_t{m_apsLoopTarget} - out);
            break;
        case kApsModeOpenLoop9:
            af->APSMaintainDACVelOL();
            break;
        case kApsModeClosedLoop:
        case kApsModeDistance:
            if (checkWasRunning) {
                // The first step after the checks: the reference is set 10 um to one side of the
                // measurement, by the search direction. With meas = 5000 and the search going down
                // it is 2440, and a neutral position of 1000 then gives a drive offset of 1440.
                const int32_t direction = m_apsEndStopUp ? 1 : -1;
                m_apsRef = m_apsRefStaging = Sum(int64_t{direction} * kReferenceStep + meas);
                m_apsDriveOffset = Sum(int64_t{m_apsRef} - af->ApsGetNeutralPositionValue(true));
                // The next two controller steps run with zero error and zero drive, so the law
                // starts from rest at the new reference.
                m_apsBumpless = 2;
                // Forced, as the settle count may be far from a multiple of 20 and the loop should
                // not wait for the next one.
                ApsInnerLoopCheckSettle(true);
            } else if (m_apsFirstStep || ilState == kIlSettling) {
                // Once the hold has been commanded the count is nonzero, so this branch issues no
                // more moves while the inner loop goes on settling.
                if (m_apsBumpless == 0) {
                    // The drive is an offset from the neutral position: holding the lens where
                    // it is needs the measurement's offset from it. A zero offset would let a lens
                    // parked on a stop spring free towards its rest, and the law would start from
                    // that swing.
                    m_apsRef = m_apsRefStaging = meas;
                    m_apsDriveOffset = Sum(int64_t{meas} - af->ApsGetNeutralPositionValue(true));
                    m_apsBumpless = 2;
                    af->APSMoveToPosition(m_apsDriveOffset, &out);
                    m_apsFirstStep = 0;
                }
            } else if (m_pApsModel) {
                ApsUpdateStabilityMonitor(m_apsTarget, meas, olEstimate, time);
                int t = m_apsTarget;
                // The device may limit the target near the end stop. The limited value goes to the
                // law and the sample ring, while m_apsTarget stays as requested.
                af->APSEndStopClampCompute(m_apsTarget, meas, &t);
                clampedTarget = t;
                m_pApsModel->StepIDOL(olEstimate);
                // The law works relative to m_apsRef. Reference and measurement start out equal,
                // and they stay so during the bumpless steps, which gives the law an error of
                // zero.
                int reference = Sum(int64_t{meas} - m_apsRef);
                const int measurement = reference;
                // In normal steps the part of the last command the device did not carry out is
                // taken off the target, unless feed-forward is in use. With t = 5000, a reference
                // of 1000 and a leftover of 200, the law is given 3800.
                if (m_apsBumpless == 0)
                    reference =
                        Sum(int64_t{t} - (m_apsFfwd ? 0 : m_apsDriveDelta) - int64_t{m_apsRef});
                int ff = 0;
                // Stepped during the bumpless steps as well, so that its state follows the
                // measurement, although its output is discarded below.
                m_pApsModel->Step(reference, measurement, &drive, &ff);
                drive = Sum(int64_t{drive} + m_apsInputDisturbance);
                if (m_apsBumpless != 0)
                    drive = ff = 0;
                if (m_apsFfwd) {
                    // With feed-forward the device receives the drive and the base position
                    // separately, so m_apsDriveOffset plays no part here.
                    af->APSMoveToPosition(drive, &out, Sum(int64_t{m_apsRef} + ff));
                    m_apsDriveDelta = Sum(int64_t{drive} - out);
                } else {
                    // The law's output is relative and the drive offset makes it a full command:
                    // 1440 plus a drive of 60 asks for 1500, and if the device reports 1490, a
                    // leftover of 10 goes into the next step.
                    const int32_t command = Sum(int64_t{m_apsDriveOffset} + drive);
                    af->APSMoveToPosition(command, &out);
                    m_apsDriveDelta = Sum(int64_t{command} - out);
                }
                if (m_apsBumpless != 0)
                    m_apsBumpless--;
            }
            break;
        case kApsModeOpenLoop2:
        case kApsModeOpenLoop4:
            if (static_cast<uint16_t>(raw) != m_apsHostRawActuator)
                af->ApsSetRawActuatorValue(static_cast<short>(m_apsHostRawActuator));
            break;
        default:
            break;
        }
    }
    // 4. The offset estimate and the step's log line.
    const bool tracks = IsClosedLoop(mode) || openLoop || mode == kApsModeOpenLoop9;
    if (tracks) {
        // The first-order filter in integers: a difference of 25600 moves the estimate by 160. The
        // cast drops the fraction, so a difference below 160, about 0.6 um, no longer moves it.
        m_apsOffsetEstimate += static_cast<int32_t>(
            static_cast<float>((int64_t{meas} - out) - m_apsOffsetEstimate) * kOffsetFilterGain);
        if (m_apsVerbose)
            CLogger::Print(
                "CH = %u: APS:%4.4f, aps_w:%4d aps_e:%4d temp:%5.5f Est:%5.5f Targ:%f "
                "OutC:%f Delta:%5.5f Drive:%5.5f Delta:%d\n",
                static_cast<unsigned>(m_channel), IspSeconds(time), w, e,
                static_cast<double>(m_apsFilteredTemp), static_cast<double>(m_apsPosition) / 256,
                static_cast<double>(m_apsTarget) / 256, static_cast<double>(drive) / 256,
                static_cast<double>(m_apsDriveDelta) / 256, static_cast<double>(out) / 256,
                static_cast<int>(af->ApsPositionStatusGet() & 0xFF));
    } else if (m_apsVerbose) {
        CLogger::Print(
            "CH = %u: APS t:%8.8f, aps_w:%4d aps_e:%4d temp: %5.5f Estimate:%5.5f "
            "oFocusPos:%6f fDist:%6f Delta:%d\n",
            static_cast<unsigned>(m_channel), IspSeconds(time), w, e,
            static_cast<double>(m_apsFilteredTemp), static_cast<double>(m_apsPosition) / 256,
            static_cast<double>(m_apsOpticalFocus) / 65536,
            static_cast<double>(m_apsObjectDistance) / 256,
            static_cast<int>(af->ApsPositionStatusGet() & 0xFF));
    }
    if (CLensService::instance)
        CLensService::instance->SetLogicalOLPosFromDAC(m_channel,
                                                       af->GetLogicalOLPosFromCurrentDAC());
    // Last in the step, so that the sample holds the drive and output just produced.
    ApsSampleAppend(mode, time, w, e, drive, out, clampedTarget);
    m_apsTickCount++;
}

// The step joins the frame's APS rings while the host asks for them; a full ring drops it.
void CLensCtrlDrv::ApsSampleAppend(eLCAbsolutePositionSystemMode mode, uint64_t time, int16_t w,
                                   int16_t e, int32_t drive, int32_t out, int32_t clampedTarget) {
    CAutoFocusDevice* af = m_pAfDevice;
    CAutoFocusApsMetaDataSample words{};
    af->APSInternalDataGet(&words);
    sCIspMetaDataSharedAps* ring = m_pApsRing.get();
    // The ring is dereferenced only when the host has enabled it, so it has to exist before that
    // flag is set.
    if (m_apsMetaEnable && ring->count < sCIspMetaDataSharedAps::kSamples) {
        // Fixed point with 8 fraction bits in 16 bits: 25.5 becomes 6528. Values beyond about 128
        // either way are clamped, so the starting temperature of -200 is stored as -32768.
        const auto q8 = [](float v) {
            return static_cast<int16_t>(
                actuator::Clamp(actuator::SaturatingInt(v * 256), -32768, 32767));
        };
        sCIspApsDataSample s{};
        s.timestamp = time;
        // The target that the mode in question tracks, since GCOL can run on a different one after
        // a stability fall-back.
        s.target = mode == kApsModeGcol ? m_apsLoopTarget : m_apsTarget;
        s.position = m_apsPosition;
        s.sensor[0] = w, s.sensor[1] = e;
        s.temperature[0] = q8(m_apsFilteredTemp);
        s.temperature[1] = q8(af->GetLensTemperture());
        s.internal01[0] = words.words[0], s.internal01[1] = words.words[1];
        s.drive = drive;
        // While a script runs, this field carries the injected input disturbance, and the unstable
        // field below the output disturbance. A reader has to know about the script to interpret
        // them.
        s.output = m_scriptRunning ? m_apsInputDisturbance : out;
        short raw = 0;
        // Read again, because the step may have written a new raw value since the first read.
        af->APSGetRawActuatorValue(&raw);
        s.rawActuator = static_cast<uint16_t>(raw);
        for (size_t k = 0; k < 9; k++)
            s.internal2to10[k] = words.words[2 + k];
        s.internal12to13[0] = words.words[12], s.internal12to13[1] = words.words[13];
        s.clampedTarget = clampedTarget;
        s.unstable = m_scriptRunning ? static_cast<uint32_t>(m_apsOutputDisturbance)
                                     : (m_apsMonitor.unstable ? 1u : 0u);
        s.internal11 = words.words[11];
        std::memcpy(&ring->aps[ring->count], &s, sizeof(s));
        ring->count++;
    }
    sCIspMetaDataSharedApsReduced* reduced = m_pApsReducedRing.get();
    // Independent of the full ring: either can be enabled, and fill up, without the other.
    if (m_apsReducedMetaEnable && reduced->count < sCIspMetaDataSharedApsReduced::kSamples) {
        const sCIspApsReducedSample s{time, words.words[3]};
        std::memcpy(&reduced->aps[reduced->count], &s, sizeof(s));
        reduced->count++;
    }
}

// Adds one step to the running statistics and the frame's sums; it clears neither. Positions are
// in um, taken from the estimate in open-loop modes and from the sensor position otherwise, so the
// error describes whichever value the mode relies on.
void CLensCtrlDrv::ApsStepStatistics(bool openLoop, int32_t position3, int32_t olEstimate,
                                     int16_t w, int16_t e) {
    CAutoFocusDevice* af = m_pAfDevice;
    sApsStepStats& st = m_apsStepStats;
    const float x = static_cast<float>(openLoop ? olEstimate : m_apsPosition) / 256;
    const float error = static_cast<float>(m_apsTarget) / 256 - x;
    st.sum += x;
    st.sumSquares += x * x;
    st.low = std::min(st.low, x);
    st.high = std::max(st.high, x);
    st.errorSum += error;
    st.errorSquares += error * error;
    st.errorMax = std::max(st.errorMax, std::fabs(error));
    st.sumW += w;
    st.sumE += e;
    st.sumPosition += m_apsPosition;
    st.sumCurrent += std::fabs(af->GetAFCurrent(0));
    st.steps++;
    // Overwritten on each step, so it tells the kind of the latest step and not of the whole
    // interval.
    st.closedLoop = !openLoop;
    sApsFrameSums& f = m_apsFrameSums;
    f.position3 += position3;
    f.olEstimate += olEstimate;
    f.objectDistance += m_apsObjectDistance;
    f.efl += af->ApsGetEFL();
    f.temperature += m_apsFilteredTemp;
    f.opticalFocus += m_apsOpticalFocus;
    f.ddf += af->ApsGetDDF();
}

// ---- The start-up end-stop search ---------------------------------------------------------------

void CLensCtrlDrv::ApsEndStopDefaults() {
    // Starts the search over from step zero. The step size and direction come from the
    // calibration's search bytes, so those must be loaded before this runs.
    m_apsEndStop = {};
    m_apsEndStop.stepSize = m_apsEndStopEnable ? 1200.0f : 5.0f;
    m_apsEndStop.direction = m_apsEndStopUp ? 1 : -1;
}

// One call is one step of the search. The lens first goes to the device's estimate of the stop,
// waits there, then is pushed further while the three windows watch the position and the device's
// motion. The search ends in ApsEndStopFinish or in the timeout at the bottom.
void CLensCtrlDrv::ApsEndStopCalibration(int32_t zData) {
    CAutoFocusDevice* af = m_pAfDevice;
    ApsEndStop& s = m_apsEndStop;
    const uint32_t k = s.step;
    const int ch = static_cast<int>(m_channel);
    const int kk = static_cast<int>(k);
    const float z = static_cast<float>(zData) / 256;
    // Windows of the last 24 samples with their means and (unbiased) variances.
    auto push = [i = s.index](ApsEndStop::Window& w, float x) {
        constexpr auto n = static_cast<float>(ApsEndStop::kWindow);
        // The same running-sum scheme as in the stability monitor: the entry being replaced is
        // taken off as the new one is added.
        w.sum += x - w.v[i];
        w.sum2 += x * x - w.v2[i];
        w.v[i] = x;
        w.v2[i] = x * x;
        w.mean = w.sum / n;
        // Divides by the full window from the first sample on, so the result is low or distorted
        // until 24 steps have passed. Qualification starts much later, so it sees full windows.
        w.variance = (n * w.sum2 - w.sum * w.sum) / (n * (n - 1));
    };
    push(s.a, z);
    push(s.b, m_apsMotion.acceleration);
    push(s.c, m_apsMotion.rotation);
    // Advanced once, after all three windows are written; they share the index the lambda
    // captured.
    s.index = static_cast<uint16_t>((s.index + 1) % ApsEndStop::kWindow);
    if (m_apsCalVerbose)
        CLogger::Print(
            "%s: ch%d #%d: going down slowly Bz %d, ze_SS %.2f, ze_RMS %.2f zdata %.2f "
            "Mavg %.2f, max %.2f\n",
            "ApsEndStopCalibration", ch, kk, s.rawCommand, static_cast<double>(s.a.mean),
            static_cast<double>(s.a.variance), static_cast<double>(z),
            static_cast<double>(s.b.mean), static_cast<double>(m_apsMotion.accelerationHigh));
    // The spread of gravity's z over the search, which goes into the start-up statistics.
    s.gravityZHigh = std::max(s.gravityZHigh, m_apsMotion.gravityZ);
    s.gravityZLow = std::min(s.gravityZLow, m_apsMotion.gravityZ);

    if (!s.firstTaken && k <= s.firstPhaseSteps) {
        // The lens goes to the actuator's estimate of the stop first.
        if (k == 0) {
            af->setEndStopClampFlag(0);
            // When the calibration does not ask for the controls to be left alone, they are
            // switched on for the search and off again at either of its ends.
            if (!m_apsEndStopKeepArc) {
                af->ARCOnOff(true);
                af->FocusISRCEnableSet(true);
                if (m_apsCalVerbose)
                    CLogger::Print("%s: ch%d #%d: ARC turned ON\n", "ApsEndStopCalibration", ch,
                                   kk);
            }
        }
        short raw = 0, endStop = 0;
        const int valid = af->ApsGetBzNearEndStop(&raw, &endStop, k == s.firstPhaseSteps);
        // The band of 10 raw counts each side of the expected stop, where the later push slows
        // down.
        s.bandLow = static_cast<float>(endStop) - 10;
        s.bandHigh = static_cast<float>(endStop) + 10;
        if (m_apsCalVerbose)
            CLogger::Print("%s: ch%d #%d: got first command %d (ES %d), valid: %d\n",
                           "ApsEndStopCalibration", ch, kk, raw, endStop, valid);
        bool take = false;
        if (m_apsEndStopKeepArc) {
            // The estimate may still change while it is not valid, so the command is sent at step
            // 1 and again whenever it differs from the last one sent.
            if (k == 1 || (k > 1 && raw != s.rawCommand)) {
                af->ApsSetRawActuatorValue(raw);
                s.rawCommand = raw;
                if (m_apsCalVerbose)
                    CLogger::Print("%s: ch%d #%d: sent command %d \n", "ApsEndStopCalibration", ch,
                                   kk, raw);
            }
            // The last step of the phase accepts the estimate even if the device does not call it
            // valid, so the search moves on in any case.
            take = valid != 0 || k == s.firstPhaseSteps;
        } else if ((k > 4 && valid != 0) || k == s.firstPhaseSteps) {
            af->ApsSetRawActuatorValue(raw);
            take = true;
        }
        if (take) {
            s.firstTaken = true;
            s.firstCommand = s.rawCommand = raw;
            s.nearEndStop = endStop;
            // Held as a float so that the half-count steps inside the band add up.
            s.accumulator = raw;
            s.firstStep = k;
            if (m_apsCalVerbose)
                CLogger::Print("%s: ch%d #%d: sent first command %d\n", "ApsEndStopCalibration", ch,
                               kk, raw);
        }
    } else if (s.firstTaken && k >= uint64_t{s.firstStep} + s.waitSteps) {
        // Then slowly onto the stop, slower still within the band around it.
        const bool inBand = s.accumulator >= s.bandLow && s.accumulator <= s.bandHigh;
        // Inside the band the command gains one count every two steps: 300 becomes 300.5, which is
        // still sent as 300, and then 301.
        s.accumulator += (inBand ? 0.5f : s.stepSize) * static_cast<float>(s.direction);
        // Outside the band one step can overshoot the command range: 300 plus 1200 would be 1500
        // and is held at 1022.
        s.accumulator = std::clamp(s.accumulator, static_cast<float>(-kEndStopCommandLimit),
                                   static_cast<float>(kEndStopCommandLimit));
        s.rawCommand = static_cast<int16_t>(s.accumulator);
        af->ApsSetRawActuatorValue(s.rawCommand);
        // A sample counts only when the push has lasted 72 steps, the position is steady, and both
        // the mean and the peak acceleration are low. The widening keeps the sum of step counts
        // from wrapping.
        const bool qualifies = k >= uint64_t{s.firstStep} + s.waitSteps + kEndStopQualifyAfter &&
                               s.a.variance < s.varianceThreshold &&
                               s.b.mean < kEndStopMeanAcceleration &&
                               m_apsMotion.accelerationHigh < kEndStopPeakAcceleration;
        // Of the qualifying samples the one with the least position variance wins, and its window
        // mean becomes the position of the stop.
        if (qualifies && s.a.variance < s.bestVariance) {
            s.bestVariance = s.a.variance;
            s.bestMean = s.a.mean;
            s.found = true;
        }
        // Earlier good samples only improve the best value; the search ends on a qualifying step
        // at its very end. With a timeout of 500 that is step 499 or 500, and if neither
        // qualifies, step 500 times out below.
        if (qualifies && uint64_t{k} + 2 > s.timeout) {
            ApsEndStopFinish();
            // This return skips the increment at the end of the method, so it is done here.
            s.step++;
            return;
        }
    }
    if (k >= s.timeout && m_apsEndStopRequest) {
        m_apsStatus |= kApsStatusEndStopTimeout;
        // Tells a search spoiled by movement of the device from one that failed with the device
        // still.
        if (s.b.mean > kEndStopMeanAcceleration ||
            m_apsMotion.accelerationHigh > kEndStopPeakAcceleration)
            m_apsStatus |= kApsStatusEndStopMoving;
        CLogger::Print("%s: ch%d #%d: endstop timeout: Bz %d, ze_SS %f. ze_RMS %f\n",
                       "ApsEndStopCalibration", ch, kk, s.rawCommand, static_cast<double>(s.a.mean),
                       static_cast<double>(s.a.variance));
        // A search that timed out is over whether or not the mode switch below acts: left
        // running it would hold the loop's drive for ever.
        m_apsEndStopRequest = m_apsEndStopRunning = false;
        m_apsEndStopDone = true;
        // Switched off before the mode switch, which may turn the same controls on for the open
        // loop; in the other order this would undo it.
        if (!m_apsEndStopKeepArc) {
            af->ARCOnOff(false);
            af->FocusISRCEnableSet(false);
        }
        ApsOisModeRestore();
        APSDoModeSwitch(false);
        // Filled after the switch so that the run mode and status bits are the final ones.
        ApsStartupCalStatsFill();
    }
    s.step++;
}

// Ends a successful search: hands the stop position to the device, reads back the offset that
// follows and either accepts it or falls back. The stabiliser's hold is released on both paths.
void CLensCtrlDrv::ApsEndStopFinish() {
    CAutoFocusDevice* af = m_pAfDevice;
    ApsEndStop& s = m_apsEndStop;
    const int ch = static_cast<int>(m_channel);
    m_apsEndStopRequest = m_apsEndStopRunning = false;
    m_apsEndStopDone = true;
    // As in the timeout, this comes before a possible mode switch, which sets these controls for
    // its own mode.
    if (!m_apsEndStopKeepArc) {
        af->ARCOnOff(false);
        af->FocusISRCEnableSet(false);
        if (m_apsCalVerbose)
            CLogger::Print("%s: ch%d #%d: ARC turned OFF\n", "ApsEndStopCalibration", ch,
                           static_cast<int>(s.step));
    }
    // The mean of the quietest window, in um. It is passed on before the offset estimate is read,
    // so that the estimate can take it into account.
    af->ApsSetZOffsetBottomStop(s.bestMean);
    CLogger::Print("%s: ch%d #%d: endstop detected Bz %d, ze_SS %f. ze_RMS %f\n",
                   "ApsEndStopCalibration", ch, static_cast<int>(s.step), s.rawCommand,
                   static_cast<double>(s.bestMean), static_cast<double>(s.bestVariance));
    float offset = 0, second = 0, third = 0;
    af->ApsGetZOffsetEst(&offset, &second, &third);
    CLogger::Print("%s: ch%d  offset %f \n", "ApsEndStopCalibration", ch,
                   static_cast<double>(offset));
    // The sensor and the stop disagree by more than the calibration allows, so the closed loop is
    // not used, although the search itself found a stop. An offset equal to the limit is still
    // accepted.
    if (std::fabs(offset) > m_apsOffsetThreshold) {
        m_apsStatus |= kApsStatusLargeOffset;
        CLogger::Print("%s: ch%d large offset \n", "ApsEndStopCalibration", ch);
        ApsOisModeRestore();
        APSDoModeSwitch(false);
    } else {
        // Success lifts the inner-loop block left by an earlier failure and clears the whole
        // status word, not just the search's own bits.
        m_apsInnerLoopBlocked = 0;
        m_apsStatus = 0;
        ApsOisModeRestore();
    }
    if (af->ApsAvailable())
        ApsStartupCalStatsFill();
}

// Takes a snapshot of the checks' results as they stand. Callers run it after their mode switch,
// since it reads the run mode and the status at this moment.
void CLensCtrlDrv::ApsStartupCalStatsFill() {
    sLCApsStartupCalStats& r = m_apsStartupStats;
    r = {};
    r.endStopDone = m_apsEndStopDone;
    r.runMode = ApsRunModeGet();
    r.hardSaturated = m_apsHardSaturated;
    float a = 0, b = 0, c = 0;
    m_pAfDevice->ApsGetZOffsetEst(&a, &b, &c);
    // The first estimate fills two slots, so the other two sit one place further on than in the
    // device's order.
    r.offsetEstimate[0] = r.offsetEstimate[1] = a;
    r.offsetEstimate[2] = b;
    r.offsetEstimate[3] = c;
    r.rotationVariance = m_apsEndStop.c.variance;
    r.accelerationVariance = m_apsEndStop.b.variance;
    r.accelerationMax = m_apsMotion.accelerationHigh;
    r.gravityZRange = m_apsEndStop.gravityZHigh - m_apsEndStop.gravityZLow;
    r.status = m_apsStatus;
    r.saturationLargest = m_apsSat.largest;
    r.saturationE = m_apsSat.largestE;
    r.saturationW = m_apsSat.largestW;
}

// ---- Motion inputs ------------------------------------------------------------------------------

void CLensCtrlDrv::ApsMotionDataProcess(const sMotionDataMeta& sample) {
    // Updates the motion record that the end-stop search and the stability monitor rely on, from
    // samples of any kind but raw.
    if (sample.kind == sMotionDataMeta::kKindRaw)
        return;
    ApsMotion& m = m_apsMotion;
    const auto magnitude2 = [](const _sVector3d& v) {
        return static_cast<float>(v.x * v.x + v.y * v.y + v.z * v.z);
    };
    const float a2 = magnitude2(sample.acceleration);
    // A sample of no acceleration (or not a number) carries nothing for the checks.
    if (a2 > 0 && std::isfinite(a2)) {
        const float a = std::sqrt(a2);
        const float w2 = magnitude2(sample.rotation);
        // An unusable rotation counts as zero, so the acceleration of the same sample is still
        // used.
        const float w = std::isfinite(w2) ? std::sqrt(w2) : 0.0f;
        m.accelerationSquared = a2;
        m.acceleration = a;
        m.accelerationSum += a;
        m.accelerationSquares += a2;
        m.accelerationLow = std::min(m.accelerationLow, a);
        // The peak is held, not averaged: one sample of 2.5 or more keeps the end-stop search from
        // qualifying until this record is cleared.
        m.accelerationHigh = std::max(m.accelerationHigh, a);
        m.rotation = w;
        m.rotationSum += w;
        m.rotationSquares += w * w;
        m.rotationLow = std::min(m.rotationLow, w);
        m.rotationHigh = std::max(m.rotationHigh, w);
        m.samples++;
        if (std::fabs(a2 - 1) > kShockLimit) {
            // A shock: the monitor's recent events were the shock's, not the loop's.
            m_apsShockHoldOff = kShockHoldOff;
            ApsMonitor& mon = m_apsMonitor;
            // Events older than the age are left alone, as the monitor counts those as the loop's
            // own.
            const uint64_t age = MonitorEventAge();
            for (size_t k = 0; k < ApsMonitor::kEvents; k++)
                if (mon.events[k] && sample.timestamp - mon.eventTimes[k] <= age)
                    mon.events[k] = 0;
        } else if (m_apsShockHoldOff != 0) {
            // Counts down by quiet motion samples, so the length of the hold-off depends on the
            // motion sensor's rate and not on the control loop's. A new shock starts it again.
            m_apsShockHoldOff--;
        }
    }
    // Gravity is taken even from a sample whose acceleration was rejected above.
    const _sVector3d& g = sample.gravity;
    m.gravitySum[0] += static_cast<float>(g.x);
    m.gravitySum[1] += static_cast<float>(g.y);
    m.gravitySum[2] += static_cast<float>(g.z);
    // A z that is not finite leaves the last good value in place, for the model as well as for the
    // search.
    if (std::isfinite(g.z)) {
        m.gravityZ = static_cast<float>(g.z);
        if (m_pApsModel)
            m_pApsModel->SetGravity(m.gravityZ);
    }
}

// ---- The actuator's optics and offsets ----------------------------------------------------------

int CLensCtrlDrv::ApsGetEFL(int32_t* efl) {
    // Returns 0 here too but leaves *efl unwritten, so the caller has to give it a value
    // beforehand.
    if (!m_pAfDevice->ApsAvailable() && !m_pAfDevice->GcolAvailable())
        return 0;
    *efl = m_pAfDevice->ApsGetEFL();
    return 0;
}

int CLensCtrlDrv::ApsFocusOffsetOverwrite(int32_t offset, bool overwrite) {
    if (m_pAfDevice->ApsAvailable() || m_pAfDevice->GcolAvailable())
        m_pAfDevice->SetRecalibratedOffsetValue(offset, overwrite);
    return 0;
}

int CLensCtrlDrv::ApsRawOffset(const sLCCmdApsRawOffset& r) {
    if (m_pAfDevice->ApsAvailable())
        m_pAfDevice->SetRecalibratedApsRawOffsetValue(r.word[0], r.word[1],
                                                      static_cast<float>(r.word[2]) / 256,
                                                      r.word[4], r.value[0], r.value[1], false);
    return 0;
}

int CLensCtrlDrv::AFSearchLimitsSet(uint32_t near, uint32_t far) {
    if (m_pAfDevice->ApsAvailable() || m_pAfDevice->GcolAvailable())
        m_pAfDevice->ClosedLoopFocusSearchLimitsSet(near, far);
    return 0;
}

namespace {

// The module projects whose recalibration record takes each layout.
constexpr uint8_t kRecalLayoutA[] = {13, 23, 25, 35, 44, 49, 57, 88};
constexpr uint8_t kRecalLayoutB[] = {14, 24, 26, 36, 54, 60, 63};
// The projects whose record's stabiliser position is meant.
constexpr uint8_t kRecalOisProjects[] = {23, 24, 25, 35, 36, 44, 49, 54, 57, 60, 63, 88};
// Set by layout B, whose mode byte is at 29 and whose last field starts 19 bytes later and takes
// two, so it ends with byte 49. Layout A starts at byte 4 and ends well before that.
constexpr size_t kRecalLayoutBBytes = 50;

bool In(std::span<const uint8_t> list, int v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// High byte first: 0x12, 0x34 reads as 0x1234. Signed fields are cast to 16-bit signed by the
// caller.
uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

// Decodes the record into m_apsRecal by the project's layout, then applies it to the device as the
// record's mode byte directs. The decoded values are kept even when the actuator has no APS to
// apply them to.
int CLensCtrlDrv::ApsRecalibrationDataSet(std::span<const uint8_t> record) {
    if (!m_pSensor)
        return 0;
    // Both layouts lie within the record's first 50 bytes; a shorter one cannot be read.
    if (record.size() < kRecalLayoutBBytes)
        return -1;
    const int project = m_pSensor->GetProjectID();
    sApsCalData cal{};
    m_pAfDevice->APSCalibrationDataGet(&cal);
    int base = -1;  // byte of the mode in the record's layout
    // Project 13 is also in layout A's list, so this exception for its camera version 22 has to be
    // tested first.
    if (project == 13 && cal.cameraVer == 22)
        base = 29;
    else if (In(kRecalLayoutA, project))
        base = 4;
    else if (In(kRecalLayoutB, project))
        base = 29;
    ApsRecalibration& r = m_apsRecal;
    // Without a layout for the project, m_apsRecal keeps its earlier contents and the switch below
    // works from those.
    if (base >= 0) {
        const uint8_t* p = record.data() + base;
        r.mode = p[0];
        r.word[0] = Be16(p + 3);
        r.word[1] = Be16(p + 5);
        r.word[2] = Be16(p + 7);
        // Unsigned with 8 fraction bits: 0x0180 is 1.5.
        r.gain[0] = static_cast<float>(Be16(p + 9)) / 256;
        r.gain[1] = static_cast<float>(Be16(p + 11)) / 256;
        // Copied byte for byte, so it is in the processor's own byte order, unlike the big-endian
        // fields around it.
        std::memcpy(&r.offset, p + 13, sizeof(r.offset));
        // Signed with 4 fraction bits: 0xFFF0 is -16, which gives -1.0. Without the 16-bit cast it
        // would read as 4095.
        r.oisX = static_cast<float>(static_cast<int16_t>(Be16(p + 17))) / 16;
        r.oisY = static_cast<float>(static_cast<int16_t>(Be16(p + 19))) / 16;
    }
    CAutoFocusDevice* af = m_pAfDevice;
    if (!af->ApsAvailable())
        return 0;
    const auto w1 = static_cast<short>(r.word[0]);
    const auto w2 = static_cast<short>(r.word[1]);
    const auto w3 = static_cast<short>(r.word[2]);
    const auto offset = static_cast<int>(r.offset);
    switch (r.mode) {
    case 1:
        // The focus offset is the only change in this mode and is set with the flag true; the
        // modes that combine it with the raw offsets pass false.
        af->SetRecalibratedOffsetValue(offset, true);
        break;
    case 3:
        // The second word of the record goes in first and the first word second, here and in the
        // other raw-offset modes.
        af->SetRecalibratedApsRawOffsetValue(w2, w1, r.gain[0], 0, 0, 0, true);
        break;
    case 4:
        af->SetRecalibratedApsRawOffsetValue(w2, w1, r.gain[0], 0, 0, 0, true);
        af->SetRecalibratedOffsetValue(offset, false);
        break;
    case 5:
        af->UseNominalEFL();
        af->SetRecalibratedOffsetValue(offset, false);
        af->SetRecalibratedApsRawOffsetValue(w2, w1, r.gain[0], 0, 0, 0, true);
        af->SetEFLTemperatureCoe(0);
        break;
    case 7: {
        int x = 0, y = 0;
        // For projects outside the list the record's stabiliser position is ignored and zeros are
        // passed.
        if (In(kRecalOisProjects, project)) {
            // From the stored units to 1/256: a record value of 16 is 1.0 and becomes 256. Without
            // a stabiliser device these values are used as they are.
            x = actuator::SaturatingInt(r.oisX * 256);
            y = actuator::SaturatingInt(r.oisY * 256);
            if (m_pOisDevice)
                m_pOisDevice->OisGetPositionWoFudge(x, y, &x, &y);
        }
        af->SetRecalibratedApsRawOffsetValue(w2, w1, r.gain[0], w3, x, y, true);
        break;
    }
    case 8:
        af->SetRecalibratedApsRawOffsetValue(w2, w1, r.gain[0], w3, 0, 0, true);
        af->SetRecalibratedOffsetValue(offset, false);
        break;
    // An unknown mode leaves the device's calibration untouched, and the call still returns 0.
    default:
        break;
    }
    return 0;
}

// ---- Channel 0's crosstalk inputs ---------------------------------------------------------------

float CLensCtrlDrv::CrosstalkInputs(int32_t* x, int32_t* y) {
    *x = *y = 0;
    // Fetches channel 0's latest lens position and crosstalk sample from the shared service,
    // passes the crosstalk to this driver's actuator and returns the sample's current. The outputs
    // were zeroed first, so a missing service or sample yields zeros.
    CLensService* service = CLensService::instance;
    if (!service)
        return 0;
    // The count of positions written so far, so the newest has index count - 1. The zero test
    // keeps that index from wrapping when nothing has been written.
    if (const uint64_t written = service->LenXYWritten(0); written != 0) {
        _sLenPositionXY p{};
        if (service->GetLenXYByIndex(0, written - 1, &p) == 0) {
            *x = actuator::SaturatingInt(static_cast<double>(p.x) * 256);
            *y = actuator::SaturatingInt(static_cast<double>(p.y) * 256);
        }
    }
    sLensCrosstalkSample s{};
    if (!service->GetLatestCrosstalkSample(0, &s)) {
        // Without a sample the two B values are zeroed, so that the actuator does not go on with
        // those of an earlier step.
        m_pAfDevice->APSSetB1B2(0, 0);
        return 0;
    }
    m_pAfDevice->ApsCrosstalkSet(s.crosstalk);
    m_pAfDevice->APSSetB1B2(s.b1, s.b2);
    return s.current;
}
