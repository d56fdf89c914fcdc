/*
 * Runs the control step of a lens module's focus and stabiliser loops and handles start, stop,
 * host moves and focus test scripts around it. A timer tick requests a sensor read or, for the
 * gravity-compensated kind, signals directly; the completed transfer signals the semaphore that
 * leads to I2CEvent, which filters temperature, watches for thermal shutdown and steps the loops.
 * The read states tie the two halves together: a tick marks a read as requested and the step marks
 * it as processed. Frame interrupts close the statistics that the steps gather, once per frame.
 * Host moves set the targets that the next step follows, and the script table is shared under its
 * own lock.
 */
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/actuators/common/actuator_arithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/common/util/isp_clock.h"
#include "camera/flow/services/CLensService.h"
#include "camera/lens/laws/CApsModelDrv.h"
#include "camera/lens/laws/DegradedOISMode.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"

namespace {

// A first-order low pass of 1 Hz sampled at 1 kHz: 2 pi / 1000.
constexpr float kTemperatureFilterGain = 0.0062831854f;
// Lower bound that FilterLensTemperature puts on the stored temperature before the actuator's own
// reading may replace it.
constexpr float kLowestLensTemperature = 1.0f;

// Tells the modes in which a control step calls RunAps. Numbers outside the list, such as 0, 5 and
// 8, leave the focus target to the direct moves.
bool RunsPositionLoop(eLCAbsolutePositionSystemMode mode) {
    switch (static_cast<uint32_t>(mode)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 9:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The stabiliser decides first where there is one, since it also does the reading for a combined
// module. The focus device is asked only without it. The result selects the branch of TimerEvent
// and so must match the hardware that answers the read.
CLensCtrlDrv::eKind CLensCtrlDrv::KindOf(const CAutoFocusDevice* af, const COisDevice* ois) {
    if (ois)
        return ois->ApsAvailable() ? kKindApsOis : ois->GcolAvailable() ? kKindGcol : kKindOisOnly;
    if (af && af->ApsAvailable())
        return kKindAps;
    return af && af->GcolAvailable() ? kKindGcol : kKindPlain;
}

CLensCtrlDrv::CLensCtrlDrv(const char* name, CObject* parent, CAutoFocusDevice* af, COisDevice* ois,
                           CImageSensor* sensor, void* focusFsm, Semaphores semaphores,
                           uint32_t channel, uint32_t /*loopRate*/,
                           _sLensCtrlDrvEventHandler* handler)
    : CObject(name, parent),
      m_pEventHandler(handler),
      m_pAfDevice(af),
      m_pOisDevice(ois),
      m_pSensor(sensor),
      m_pFocusFsm(focusFsm),
      m_channel(channel),
      m_semaphores(semaphores),
      m_kind(KindOf(af, ois)) {
    DbgLevelSet(0);
    m_hall1Window.Reset();
    m_hall2Window.Reset();
    if (m_pAfDevice) {
        // Both targets start at the neutral position, so the loop has no step to follow before the
        // first host move.
        m_apsTarget = m_apsLoopTarget = m_pAfDevice->ApsGetNeutralPositionValue(false);
        // The device keeps a pointer back to this driver until the destructor replaces it with
        // null.
        m_pAfDevice->LensCtrlDrvSet(this);
    }
    // The actuators' completed sensor reads come back to the lens controller's task as this
    // signal, which runs the control step (I2CEvent). The OIS device reads for a combined module.
    if (m_pAfDevice)
        m_pAfDevice->ReadCompletionSet(m_semaphores.transfer);
    if (m_pOisDevice && m_pOisDevice != m_pAfDevice)
        m_pOisDevice->ReadCompletionSet(m_semaphores.transfer);
    if (m_pOisDevice) {
        char n[kNameLength];
        std::snprintf(n, sizeof n, "OisModel%u", static_cast<unsigned>(m_channel));
        m_pOisModel = new COisModelDrv(n, this);
    }
    OisInit();
    OisInitParameter();
    ApsRunModeSet(kApsModeOpenLoop);
    if (m_pAfDevice) {
        ApsInit();
        ApsInitParameter();
    }
    // The pool may have nothing to give. The driver then runs without a script lock, which
    // ScriptLock accepts as a null id.
    m_scriptLock = CResourcePool::Take();
    if (m_scriptLock)
        kfx::os::ResourceDefine(m_scriptLock, true);
}

// State machines and the mode-switch timer go first, while the models still exist, so that nothing
// of theirs is left to run against deleted objects. The pools and the state-machine service are
// singletons that may already be gone at shutdown, hence the test before each return.
CLensCtrlDrv::~CLensCtrlDrv() {
    if (m_apsInnerLoopFsm && CFSM::instance)
        CFSM::instance->Delete(m_apsInnerLoopFsm);
    if (m_oisInnerLoopFsm && CFSM::instance)
        CFSM::instance->Delete(m_oisInnerLoopFsm);
    if (m_oisModeSwitchTimer) {
        kfx::os::TimerStop(m_oisModeSwitchTimer);
        if (CTimerPool::instance)
            CTimerPool::instance->Return(m_oisModeSwitchTimer);
    }
    cleanAdaptiveBandwidthControllerWorkers(&m_abwcWorker);
    delete m_pApsModel;
    delete m_pDegradedOis;
    delete m_pOisModel;
    if (m_pAfDevice)
        m_pAfDevice->LensCtrlDrvSet(nullptr);
    _kfxFree(m_pScript);
    if (m_scriptLock && CResourcePool::instance)
        CResourcePool::instance->Return(m_scriptLock);
}

namespace {

// The script's lock, where the driver has one.
class ScriptLock {
public:
    // Holds the lock for a scope, so that each early return in the script methods releases it. A
    // null id makes both ends do nothing.
    explicit ScriptLock(kfx::os::ResourceId lock) : m_lock(lock) {
        if (m_lock)
            kfx::os::ResourceLock(m_lock);
    }
    ~ScriptLock() {
        if (m_lock)
            kfx::os::ResourceUnlock(m_lock);
    }
    ScriptLock(const ScriptLock&) = delete;
    ScriptLock& operator=(const ScriptLock&) = delete;

private:
    kfx::os::ResourceId m_lock;
};

}  // namespace

// The lens service's mode for this channel wins over the local copy, so a mode changed through the
// service takes effect here too. m_apsRunMode answers only while there is no service.
eLCAbsolutePositionSystemMode CLensCtrlDrv::ApsRunModeGet() const {
    return CLensService::instance ? CLensService::instance->GetApsRunMode(m_channel) : m_apsRunMode;
}

// Writes both places, so that ApsRunModeGet gives the same answer whether or not the service
// exists.
void CLensCtrlDrv::ApsRunModeSet(eLCAbsolutePositionSystemMode mode) {
    m_apsRunMode = mode;
    if (CLensService::instance)
        CLensService::instance->SetApsRunMode(m_channel, mode);
}

// ---- Life cycle ---------------------------------------------------------------------------------

void CLensCtrlDrv::ClearRunCounts() {
    // Clearing m_tsdCount also re-arms the shutdown test in I2CEventApsOis, which looks for an
    // event only while the count is 0.
    m_frameStatsTaken = false;
    m_metaLogCollect = false;
    for (uint32_t& mark : m_metaLogMarks)
        mark = 0;
    m_tsdCount = 0;
}

void CLensCtrlDrv::StartDevices(bool resume) {
    if (m_pAfDevice) {
        // The actuator is reset and started before ApsStart brings up the loop that drives it.
        m_pAfDevice->Reset();
        m_pAfDevice->Start();
        ApsStart(resume);
    }
    if (m_pOisDevice)
        OisStart(resume);
}

void CLensCtrlDrv::StopDevices() {
    if (m_pOisDevice)
        OisStop();
    if (m_pAfDevice)
        ApsStop();
    // TsdHandle switched the device's thermal shutdown setting off; a non-zero count is the record
    // of that. It must be read here before the next lines clear it, or the setting would stay off.
    if (m_pAfDevice && m_tsdCount != 0)
        m_pAfDevice->ThermalShutdownEnableSet(true);
    m_tsdCount = 0;
    m_tsdActive = false;
    m_tsdForce = false;
    m_metaLogCollect = false;
}

// A resume keeps the counts and frame marks of the run before; a fresh start clears them first.
int CLensCtrlDrv::Start(bool resume) {
    if (!resume)
        ClearRunCounts();
    StartDevices(resume);
    return 0;
}

int CLensCtrlDrv::Stop() {
    StopDevices();
    return 0;
}

// Puts parameters and run mode back to their starting values without stopping the devices.
// Clearing m_lastMotionTime drops the time base of the last motion sample.
void CLensCtrlDrv::Suspend() {
    OisInitParameter();
    m_lastMotionTime = 0;
    ApsRunModeSet(kApsModeOpenLoop);
    if (m_pAfDevice)
        ApsInitParameter();
}

void CLensCtrlDrv::RecoverFromSafeMode() {
    // Stopping comes before ClearRunCounts, because StopDevices needs the shutdown count to decide
    // whether to restore the device's thermal setting.
    StopDevices();
    CLogger::Print("%s ch  recovering\n", Name());
    ClearRunCounts();
    StartDevices(false);
}

// ---- Events -------------------------------------------------------------------------------------

void CLensCtrlDrv::TimerEvent(void*, uint32_t) {
    const eLCAbsolutePositionSystemMode mode = ApsRunModeGet();
    switch (m_kind) {
    case kKindOisOnly:
        if (m_oisMode == kOisModeOff)
            break;
        // A request still open at the next tick is only counted as a miss here; unlike the focus
        // kinds, this one does not trigger the read again.
        if (m_oisReadState == kReadRequested) {
            m_oisMissCount++;
        } else {
            m_pOisDevice->OisTriggerPositionRead();
            m_oisReadState = kReadRequested;
        }
        break;
    case kKindAps:
        if (mode == kApsModeOpenLoop)
            break;
        if (m_apsReadState == kReadRequested) {
            // The count is raised before the test, so exactly kApsRetries further triggers go out
            // for a read that does not complete, and later ticks only count. This keeps a dead bus
            // from being flooded.
            if (++m_apsMissCount <= kApsRetries)
                m_pAfDevice->APSTriggerPositionRead();
        } else {
            m_pAfDevice->APSTriggerPositionRead();
            m_apsReadState = kReadRequested;
        }
        break;
    case kKindApsOis: {
        // One transfer of the combined module serves both loops, so each loop only votes for a
        // read and at most one is triggered per tick. The strict comparison on the raised count
        // gives each loop kCombinedRetries - 1 retries: with a limit of 3, the first two misses
        // read again and the third does not.
        bool read = false;
        if (m_oisMode != kOisModeOff) {
            if (m_oisReadState != kReadRequested) {
                m_oisReadState = kReadRequested;
                read = true;
            } else if (++m_oisMissCount < kCombinedRetries) {
                read = true;
            }
        }
        if (mode != kApsModeOpenLoop) {
            if (m_apsReadState != kReadRequested) {
                m_apsReadState = kReadRequested;
                read = true;
            } else if (++m_apsMissCount < kCombinedRetries) {
                read = true;
            }
        }
        if (read)
            m_pOisDevice->OisTriggerPositionRead();
        break;
    }
    case kKindGcol:
        // This kind starts no sensor read here, so no completion would come. Signalling the
        // semaphore directly lets the control step run at the timer's rate.
        if (m_semaphores.transfer)
            kfx::os::SemaphoreSignal(m_semaphores.transfer);
        break;
    case kKindPlain:
        break;
    }
    // Settling is checked on each tick, also when no read was triggered, so a wait for settling
    // can go on without new sensor data.
    if (m_pAfDevice)
        ApsInnerLoopCheckSettle(false);
    OisInnerLoopCheckSettle();
}

void CLensCtrlDrv::I2CEvent(void* argument, uint32_t value) {
    const eLCAbsolutePositionSystemMode mode = ApsRunModeGet();
    // With both loops off, a late completion is dropped and the read states stay as they are.
    if (m_oisMode == kOisModeOff && mode == kApsModeOpenLoop)
        return;
    // A module with a stabiliser takes the combined path even while stabilisation is off, since
    // its focus readings come through that device.
    if (m_oisMode == kOisModeOff && !m_pOisDevice)
        I2CEventApsOnly(argument, value);
    else
        I2CEventApsOis(argument, value);
}

void CLensCtrlDrv::ApsUpdateTemperatureDisturbanceEst(float temperature) {
    // A filtered value below -100 means that no sample has been taken yet. Seeding it with the
    // first reading makes the update below add 0, instead of letting the slow filter climb from
    // the marker. Later steps move by about 0.63 percent of the difference: from 20 towards 30,
    // the next value is about 20.063.
    if (m_apsFilteredTemp < -100)
        m_apsFilteredTemp = temperature;
    m_apsFilteredTemp += (temperature - m_apsFilteredTemp) * kTemperatureFilterGain;
}

// Settles on one temperature per step and feeds the filter with it. The actuator's reading
// replaces the service's sample unless the value is marked external, as TemperatureReadout does.
// The raw value stays in m_lensTemperature, while the actuator receives the filtered one.
void CLensCtrlDrv::FilterLensTemperature(bool fromService) {
    if (fromService && CLensService::instance) {
        sLensTemperatureSample t{};
        if (CLensService::instance->GetLatestLensTemperature(m_channel, &t))
            m_lensTemperature = t.temperature;
    }
    if (m_lensTemperature < kLowestLensTemperature)
        m_lensTemperature = kLowestLensTemperature;
    if (!m_lensTemperatureExternal && m_pAfDevice)
        m_lensTemperature = m_pAfDevice->GetLensTemperture();
    ApsUpdateTemperatureDisturbanceEst(m_lensTemperature);
    if (m_pAfDevice)
        m_pAfDevice->LensTemperatureSet(m_apsFilteredTemp);
}

// Fills the window with ones and sets the sum to match, keeping the rule that sum equals the total
// of v. Push relies on it, as it never adds up the window again.
void CLensCtrlDrv::sHallWindow::Reset() {
    std::fill(std::begin(v), std::end(v), int16_t{1});
    cursor = 0;
    sum = static_cast<float>(kLength);
}

void CLensCtrlDrv::sHallWindow::Push(int16_t reading) {
    // The slot at the cursor holds the oldest reading, which leaves the sum as the new one enters.
    // With 10 in the slot and 14 arriving, the sum grows by 4. The values are whole numbers, so
    // the float stays exact while the sum is within 2^24.
    sum += static_cast<float>(reading) - static_cast<float>(v[cursor]);
    v[cursor] = reading;
    cursor = (cursor + 1) % kLength;
}

void CLensCtrlDrv::I2CEventApsOnly(void*, uint32_t) {
    // One script command runs per control step, before the loop, so a new target already counts in
    // this step. The test here takes no lock; RunAFTestScript checks the table again under it.
    if (m_pScript && m_scriptCount != 0 && m_scriptRunning)
        RunAFTestScript(nullptr);
    const uint64_t time = IspTimeCodeGet();
    FilterLensTemperature(false);
    const eLCAbsolutePositionSystemMode mode = ApsRunModeGet();
    short w = 0, e = 0;
    if (m_pAfDevice->ApsAvailable())
        m_pAfDevice->ApsGetRawSensorMeasurement(&w, &e, nullptr, false);
    // A device with only gravity compensation runs the loop too, with both sensor readings left at
    // 0.
    if (RunsPositionLoop(mode) && (m_pAfDevice->ApsAvailable() || m_pAfDevice->GcolAvailable())) {
        int32_t x = 0, y = 0;
        const float current = CrosstalkInputs(&x, &y);
        RunAps(mode, x, y, current, w, e, time, nullptr, 0, 0);
    }
    // Set even when the loop did not run, or the next tick would count a miss instead of starting
    // a fresh read.
    m_apsReadState = kReadProcessed;
}

void CLensCtrlDrv::I2CEventApsOis(void*, uint32_t) {
    if (m_pScript && m_scriptCount != 0 && m_scriptRunning)
        RunAFTestScript(nullptr);
    const uint64_t now = IspTimeCodeGet();
    int32_t position[2] = {};
    int wo[2] = {};
    short b1 = 0, b2 = 0, w = 0, e = 0;
    // The focus sensors must be readable through the stabiliser's device. Otherwise null pointers
    // go into the raw read below, and w and e stay 0.
    const bool aps = m_pOisDevice && m_pOisDevice->ApsAvailable();
    if (m_pOisDevice) {
        m_pOisDevice->OisGetPosition(&position[0], &position[1], false);
        m_pOisDevice->OisGetRawActuatorValue(&b1, &b2);
        short h1 = 0, h2 = 0;
        m_pOisDevice->OisGetRawSensorMeasurement(&h1, &h2, false, aps ? &w : nullptr,
                                                 aps ? &e : nullptr);
        m_pOisDevice->OisGetLastPositionWoFudge(&wo[0], &wo[1]);
        m_hall1 = static_cast<uint16_t>(h1), m_hall2 = static_cast<uint16_t>(h2);
        m_hall1Window.Push(h1);
        m_hall2Window.Push(h2);
        m_oisDrive1 = static_cast<uint16_t>(b1);
        m_oisDrive2 = static_cast<uint16_t>(b2);
        m_oisPosition[0] = position[0], m_oisPosition[1] = position[1];
    }
    FilterLensTemperature(true);
    // Detection stops after the first event, because TsdHandle raises the count; a forced event
    // passes regardless of it. Handling comes before RunAps, so the loop already works with the
    // fallback's target in this same step.
    if (m_pAfDevice && (m_tsdForce || (m_tsdCount == 0 && DetectTSDEvent(position, w, e) == 1)))
        TsdHandle(position);
    const eLCAbsolutePositionSystemMode mode = ApsRunModeGet();
    if (RunsPositionLoop(mode) && aps && m_pAfDevice)
        RunAps(mode, wo[0], wo[1], 0.0f, w, e, now, CLensService::instance, b1, b2);
    m_apsReadState = kReadProcessed;
    if (m_pOisModel)
        m_pOisModel->UpdateTemperatureModel(m_apsFilteredTemp);
    // The stabiliser steps after its model has this step's temperature, and the status, records
    // and frame sums that follow then describe the finished step.
    OisStep(position, now);
    OisStatusUpdate();
    LenXYRecord(now, position, wo);
    OisSampleRecord(now, position);
    OisFrameStatsAdd(position);
}

// Returns 1 for a detected shutdown, otherwise 0. With detailed detection on, the actuator judges
// the current and previous readings together; with it off, all available sensors must read 0
// before the actuator is asked to confirm.
int CLensCtrlDrv::DetectTSDEvent(const int32_t position[2], int16_t w, int16_t e) {
    CAutoFocusDevice* af = m_pAfDevice;
    if (!af)
        return 0;
    const float t = af->GetLensTemperture();
    bool found = false;
    if (m_tsdDetectEnable) {
        // The readings of the step before stay beside the new ones, so that the actuator can
        // tell whether the sensors still move.
        sAFTSDDetectionVar& r = m_tsdRecord;
        std::copy(std::begin(r.readings), std::end(r.readings), std::begin(r.previousReadings));
        r.previousTemperature = r.temperature;
        r.readings[0] = w, r.readings[1] = e;
        r.readings[2] = static_cast<int16_t>(m_hall1),
        r.readings[3] = static_cast<int16_t>(m_hall2);
        r.temperature = t;
        // While m_tsdArmed is clear, a call only records its readings, so the comparison does not
        // start from a previous set that was never measured. Bit 0 of the status means shutdown.
        if (m_tsdArmed && (af->GetThermalShutdownStatus(&r) & 1) != 0) {
            r.result |= 1;
            found = true;
        }
    } else if (m_tsdArmed && m_hall1 == 0 && m_hall2 == 0 &&
               (!af->ApsAvailable() || (w == 0 && e == 0))) {
        found = af->GetThermalShutdownStatus(nullptr) != 0;
    }
    m_tsdArmed = 1;
    if (found) {
        CLogger::Print("%s: %s ************** TSD ************** All sensors zero\n", Name(),
                       "DetectTSDEvent");
        return 1;
    }
    // Reached only when nothing was found, so the snapshot keeps the last step before the event.
    // TsdHandle parks the stabiliser from it.
    m_tsdSnapshot = {m_apsPosition, {position[0], position[1]}, {m_hall1, m_hall2}, {w, e}, t};
    return 0;
}

// The lens went into thermal shutdown: focus falls back to the gravity-compensated open loop
// without a jump, the stabiliser parks where it last was healthy, and the actuator starts again.
void CLensCtrlDrv::TsdHandle(const int32_t position[2]) {
    CAutoFocusDevice* af = m_pAfDevice;
    CLogger::Print("%s: %s TSD condition detected, forcing backup modes! Occurance %u\n", Name(),
                   "I2CEventApsOis", static_cast<unsigned>(m_tsdCount));
    af->ThermalShutdownEnableSet(false);
    ApsInnerLoopSet(false);
    m_apsStatus |= kApsStatusThermalShutdown;
    ApsOffsetForceBackupMode(true);
    // The old target is kept to work out the jump between the two control laws. The difference is
    // taken in 64 bits, so it cannot overflow, and is held to 5120 either way: from 30000 to 24000
    // it is 6000 and becomes 5120. MoveToPosition applies the offset to later targets.
    const int32_t previous = m_apsLoopTarget;
    m_apsLoopTarget = af->GetZGCOLTarget();
    m_apsJumpOffset =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{previous} - m_apsLoopTarget, -5120, 5120));
    // Steps the model several times on the new target, so that its state has moved towards it
    // before the loop runs again.
    if (m_pApsModel)
        for (int k = 0; k < 5; k++)
            m_pApsModel->StepIDOL(m_apsLoopTarget);
    m_oisInnerLoopForcedOpen = 1;
    if (m_pOisDevice)
        OisInnerLoopSet(false);
    m_oisSafeState = true;
    // Must come before the snapshot's position is overwritten below, since the parking point is
    // the one from the last healthy step.
    if (m_pOisModel)
        m_pOisModel->LoadSafeStateParams({0.99f, 0, m_tsdSnapshot.ois[0], m_tsdSnapshot.ois[1],
                                          m_oisGravityOffset[0], m_oisGravityOffset[1]});
    af->ControlRegSet();
    af->Start();
    m_tsdSnapshot.ois[0] = position[0], m_tsdSnapshot.ois[1] = position[1];
    m_tsdActive = true;
    m_tsdForce = false;
    // From here until a stop or a fresh start, the non-zero count blocks further detection and
    // tells StopDevices to restore the thermal setting.
    m_tsdCount++;
}

int CLensCtrlDrv::ProcessFVSync() {
    // The frame closes once between a frame-valid and a frame-end interrupt.
    if (m_frameStatsTaken)
        return 0;
    if (m_statsMetaEnable && m_pOisDevice)
        OisStatsFill();
    if (m_statsMetaEnable && m_pAfDevice)
        ApsStatsFill();
    if (m_statsMetaEnable)
        MotionStatsFill();
    // The means must be taken before FrameSumsReset. A frame without samples gives 0 rather than a
    // division by zero, and NewFrame hands the result to the next metadata record.
    for (int a = 0; a < 2; a++)
        m_oisFrameErrorMean[a] =
            m_oisErrorCount ? static_cast<int32_t>(m_oisErrorSum[a] / m_oisErrorCount) : 0;
    FrameWordsFill();
    FrameSumsReset();
    m_frameStatsTaken = true;
    return 0;
}

void CLensCtrlDrv::ApsStatsFill() {
    const sApsStepStats& st = m_apsStepStats;
    sCIspApsStats& out = *m_pApsStats;
    out = {};
    // Without steps there is no mean to divide for, so the record goes out as all zeros.
    if (st.steps == 0)
        return;
    const float n = static_cast<float>(st.steps);
    // Standard deviation from running sums, with no samples stored. For the values 2 and 4, the
    // sum is 6 and the squares 20, so 10 - 9 gives 1. Rounding can push the difference slightly
    // below zero when the values are nearly equal; the floor at 0 keeps the root from becoming
    // not-a-number.
    const auto deviation = [n](float sum, float squares) {
        const float mean = sum / n;
        return std::sqrt(std::max(0.0f, squares / n - mean * mean));
    };
    out.closedLoop = st.closedLoop ? 1 : 0;
    out.positionDeviation = deviation(st.sum, st.sumSquares);
    out.positionMax = st.high;
    out.positionMin = st.low;
    out.errorDeviation = deviation(st.errorSum, st.errorSquares);
    out.errorMax = st.errorMax;
    // Positions are summed with 8 fractional bits, so the mean is divided by 256 as well.
    out.positionMean = static_cast<float>(st.sumPosition) / n / 256;
    out.sensorMean[0] = static_cast<float>(st.sumW) / n;
    out.sensorMean[1] = static_cast<float>(st.sumE) / n;
    out.currentMean = st.sumCurrent / n;
    out.unstable = m_apsMonitor.unstable ? 1 : 0;
}

int CLensCtrlDrv::ProcessRVSync() {
    // Opens the next frame, so that ProcessFVSync will close the statistics again.
    m_frameStatsTaken = false;
    return 0;
}

int CLensCtrlDrv::NewFrame(sMetaData* meta) {
    m_pInternalMeta->oisStatus = 0;
    m_pInternalMeta->frameStatus = sCIspLensWords::kFrameStarted;
    if (meta && m_pOisDevice) {
        meta->lens.delayLineErrorMean[0] = m_oisFrameErrorMean[0];
        meta->lens.delayLineErrorMean[1] = m_oisFrameErrorMean[1];
    }
    // Tested before the flash check below, so a switch that this frame arms ends at the next call
    // and lasts through the flash frame.
    if (m_oisModeSwitchPending && m_pOisDevice)
        OisModeSwitchExit();
    // The capture's switch is carried by the frame the main flash lights.
    if (meta && meta->flash.flashFrame != 0 && m_oisModeSwitchRequested)
        m_oisModeSwitchPending = true;
    return 0;
}

// ---- Queries and settings -----------------------------------------------------------------------

uint64_t CLensCtrlDrv::SpecialFn(uint64_t kind, uint64_t a, uint64_t b, uint64_t c) {
    // Kind 0 requests the thermal shutdown handling, which the next combined step carries out.
    // Kinds 1 and 2 are switches that take only 0 or 1 in c, with a and b zero; other arguments
    // are ignored and also return 0.
    if (kind == 0) {
        m_tsdForce = true;
        return 0;
    }
    if ((kind != 1 && kind != 2) || a != 0 || b != 0 || c > 1)
        return 0;
    const bool on = c == 1;
    if (kind == 1) {
        m_esdRecovery = on;
        CLogger::Print(on ? "%s: %s ESD Recovery Mode is Enabled. \n"
                          : "%s: %s ESD Recovery Mode is Disabled. \n",
                       Name(), "SpecialFn");
    } else {
        m_dynamicEsBuffer = on;
        CLogger::Print(on ? "%s: %s Dynamic Electrostatic Buffer is Enabled. \n"
                          : "%s: %s Dynamic Electrostatic Buffer is Disabled. \n",
                       Name(), "SpecialFn");
    }
    return 0;
}

// Packs three words into one: the stabiliser drives in bits 0 to 15 and 16 to 31, the focus drive
// from bit 32. Drives of 1, 2 and 3 give 0x300020001.
uint64_t CLensCtrlDrv::getCurret() const {
    return uint64_t{m_oisDrive1} | uint64_t{m_oisDrive2} << 16 | uint64_t{m_apsRawActuator} << 32;
}

int CLensCtrlDrv::LensTemperatureGet(int32_t* temperature) {
    if (!m_pAfDevice || !temperature)
        return 1;
    *temperature = static_cast<int32_t>(m_pAfDevice->GetLensTemperture() * 100.0f);
    return 0;
}

void CLensCtrlDrv::TemperatureReadout() {
    if (!m_pSensor)
        return;
    m_lensTemperature = m_pSensor->TemperatureValueGet();
    // Only a positive reading claims the temperature for the image sensor; from then on
    // FilterLensTemperature no longer replaces it with the actuator's.
    if (m_lensTemperature > 0)
        m_lensTemperatureExternal = true;
}

void CLensCtrlDrv::PWMModeset(int8_t a, int8_t b) {
    if (m_pAfDevice)
        m_pAfDevice->SetPWM(a, b);
}

int CLensCtrlDrv::EnableAFRingingControlSet(uint8_t enable) {
    return m_pAfDevice ? m_pAfDevice->EnableAFRingingControlSet(enable) : 1;
}

int CLensCtrlDrv::EnableAFRingingControlGet(uint8_t* enable) {
    return m_pAfDevice ? m_pAfDevice->EnableAFRingingControlGet(enable) : 1;
}

uint32_t CLensCtrlDrv::InnerLoopState(void* fsm) {
    if (!fsm || !CFSM::instance)
        return kNoInnerLoopState;
    return static_cast<uint32_t>(CFSM::instance->Get(fsm));
}

int CLensCtrlDrv::MoveToPosition(const sLCCmdMoveToPosition& cmd) {
    if (!m_pAfDevice)
        return 1;
    // Kept as the host gave it, before the limit to 255 below, and reported by
    // FocusLogicalPosition.
    m_focusLogicalPosition = cmd.position;
    switch (static_cast<uint32_t>(ApsRunModeGet())) {
    case 1:
    case 3:
    case 6:
    case 7:
    case 9: {
        // The position loop's modes move through its targets, between the closed-loop range ends
        // (logical 0 and 255) and the open loop's.
        const uint16_t p = std::min<uint16_t>(cmd.position, 255);
        const int32_t q = m_apsClToOlMapping ? m_pAfDevice->DoZtoOLMapping(p) : p;
        int top = 0, bottom = 0;
        m_pAfDevice->APSGetGCOLLinearEnds(&top, &bottom);
        const int32_t high = m_pAfDevice->ApsClosedLoopEnd(true);
        const int32_t low = m_pAfDevice->ApsClosedLoopEnd(false);
        // Scales the logical position onto the closed-loop range, multiplying in 64 bits before
        // the division. With ends at 1000 and 52000, a q of 51 gives 1000 + 10200 = 11200.
        m_apsTarget = low + static_cast<int32_t>(int64_t{high - low} * q / 255);
        // This mode moves the actuator itself with the unmapped position, so the loop target and
        // gain below stay untouched.
        if (ApsRunModeGet() == kApsModeOpenLoop9) {
            m_pAfDevice->MoveToPositionVelOL(p);
            return 0;
        }
        // The open-loop target uses the linear ends, shifted by the jump offset left from a
        // shutdown. With bottom 0, top 25600, q 128 and an offset of 500, it is -500 + 12850 =
        // 12350.
        m_apsLoopTarget =
            (bottom - m_apsJumpOffset) + static_cast<int32_t>(int64_t{top - bottom} * q / 255);
        ApsPositionSetGain();
        m_pAfDevice->CurrentPositionSet(p);
        return 0;
    }
    default:
        break;
    }
    if (cmd.secondGiven)
        m_pAfDevice->MoveToPosition(cmd.position, cmd.second);
    else
        m_pAfDevice->MoveToPosition(cmd.position);
    short raw = 0;
    // Read back after the move, so the stored word is the drive that the host's position led to.
    m_pAfDevice->APSGetRawActuatorValue(&raw);
    m_apsHostRawActuator = static_cast<uint16_t>(raw);
    return 0;
}

uint16_t CLensCtrlDrv::FocusLogicalPosition() const {
    if (!m_pAfDevice)
        return 0;
    return Kind() == kKindPlain ? m_pAfDevice->CurrentPositionGet() : m_focusLogicalPosition;
}

// ---- Focus test scripts -------------------------------------------------------------------------

int CLensCtrlDrv::CmdAFTestScriptSet(uint64_t channel, std::span<const uint8_t> text, bool append) {
    const unsigned long ch = static_cast<unsigned long>(channel);
    CLogger::Print("%s ch %lu, script %p %zu %p\n", "CmdAFTestScriptSet", ch,
                   static_cast<const void*>(text.data()), text.size(), static_cast<void*>(this));
    // Results are 0 for a loaded script, -5 for missing text, -2 while a script runs and -1 when
    // memory runs out.
    if (text.empty() || !text.data()) {
        CLogger::Print("%s ERROR: ch %lu, script parameters invalid %p %zu\n", Name(), ch,
                       static_cast<const void*>(text.data()), text.size());
        return -5;
    }
    // The host may rewrite its memory at any time: the text is parsed from a copy, which ends in
    // two NULs whatever the host wrote.
    auto* copy = static_cast<char*>(_kfxMalloc(text.size() + 2));
    if (!copy) {
        CLogger::Print("%s ERROR: cannot allocate memory.\n", Name());
        return -1;
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = copy[text.size() + 1] = 0;
    const std::span<const uint8_t> own(reinterpret_cast<const uint8_t*>(copy), text.size());
    int status = 0;
    {
        // Held while the table is replaced and filled, because the control step may want to run a
        // command from it meanwhile.
        const ScriptLock lock(m_scriptLock);
        if (m_scriptRunning) {
            CLogger::Print("%s ERROR: Script of ch %lu is running, cannot load new script.\n",
                           Name(), ch);
            status = -2;
        } else {
            // The table holds a command for every line, the last one too when it has no end.
            const size_t lines = lens_script::LineCount(own);
            for (size_t k = 0; k < text.size(); k++)
                if (copy[k] == '\r' || copy[k] == '\n')
                    copy[k] = 0;
            // Appending keeps the commands already loaded: 3 held and 2 new lines make room for 5.
            // Lines that do not parse leave slots unused at the end, and m_scriptCount covers only
            // the filled ones.
            const size_t kept = append && m_pScript ? m_scriptCount : 0;
            if (m_pScript && kept == 0) {
                CLogger::Print("%s ERROR: Script of ch %lu not cleared yet, will dump anyway.\n",
                               Name(), ch);
                _kfxFree(m_pScript);
                m_pScript = nullptr;
                m_scriptCount = 0;
            }
            auto* table = static_cast<sLCScriptCommand*>(
                _kfxMalloc((kept + lines) * sizeof(sLCScriptCommand)));
            if (!table) {
                CLogger::Print("%s ERROR: cannot allocate memory.\n", Name());
                // Without a new table the old script is dropped too, so the pointer and the count
                // stay in step.
                _kfxFree(m_pScript);
                m_pScript = nullptr;
                m_scriptCount = 0;
                status = -1;
            } else {
                if (kept)
                    std::memcpy(table, m_pScript, kept * sizeof(sLCScriptCommand));
                _kfxFree(m_pScript);
                m_pScript = table;
                m_scriptCount = static_cast<uint32_t>(kept);
                m_scriptCursor = 0;
                // Walks the NUL-separated lines. In "ab\r\ncd" the offsets are 0, 3 and 4: the
                // pair of line ends leaves an empty string at 3, and the step after "cd" lands
                // past the size and ends the loop.
                for (size_t at = 0; at < text.size();) {
                    const char* line = copy + at;
                    float values[lens_script::kValues] = {};
                    if (lens_script::ParseScriptCmd(line, values, lens_script::kValues,
                                                    lens_script::kKindFloat) > 0)
                        m_pScript[m_scriptCount++] = lens_script::CommandFromValues(values);
                    at += std::strlen(line) + 1;
                }
                CLogger::Print("CHA-%s: %d commands loaded (total commands %d).\n",
                               "CmdAFTestScriptSet", static_cast<int>(m_scriptCount - kept),
                               static_cast<int>(m_scriptCount));
            }
        }
    }
    _kfxFree(copy);
    return status;
}

int CLensCtrlDrv::RunAFTestScript(void*) {
    const ScriptLock lock(m_scriptLock);
    // Checked again under the lock, since the table may have been cleaned after the caller looked.
    // It also keeps the modulo below from dividing by zero.
    if (!m_pScript || m_scriptCount == 0)
        return 0;
    const sLCScriptCommand& c = m_pScript[m_scriptCursor % m_scriptCount];
    const auto offers = [&](bool gcolToo) {
        const auto has = [gcolToo](const CAutoFocusDevice* d) {
            return d && (d->ApsAvailable() || (gcolToo && d->GcolAvailable()));
        };
        return has(m_pAfDevice) || has(m_pOisDevice);
    };
    const bool apsGiven = c.aps != lens_script::kKeepPosition;
    // Both axes must be given; a single one is ignored, as the setters take a pair.
    const bool oisGiven =
        c.oisX != lens_script::kKeepPosition && c.oisY != lens_script::kKeepPosition;
    switch (c.command) {
    case lens_script::kPosition:
        if (offers(true) && apsGiven)
            ApsPositionSet(c.aps);
        if (m_pOisDevice && oisGiven)
            OisPositionSet(c.oisX, c.oisY);
        break;
    case lens_script::kRawDrive:
        if (c.apsAux != lens_script::kKeepDrive)
            ApsActuatorSet(static_cast<int16_t>(c.apsAux & 0xFFFF));
        if (c.oisAuxX != lens_script::kKeepDrive && c.oisAuxY != lens_script::kKeepDrive)
            OisActuatorSet(static_cast<int16_t>(c.oisAuxX & 0xFFFF),
                           static_cast<int16_t>(c.oisAuxY & 0xFFFF));
        break;
    case lens_script::kOutputDisturbance:
    case lens_script::kInputDisturbance: {
        // A disturbance, then the target that goes with it, in whole micrometres.
        const bool output = c.command == lens_script::kOutputDisturbance;
        if (offers(false)) {
            if (apsGiven) {
                if (output)
                    ApsOutputDisturbanceSet(c.aps);
                else
                    ApsInputDisturbanceSet(c.aps);
            }
            // Whole micrometres become the position's 8 fractional bits, so 3 turns into 768. The
            // conversion saturates, as a script can hold values beyond the integer range.
            if (c.apsAux != lens_script::kKeepTarget)
                ApsPositionSet(actuator::SaturatingInt(c.apsAux * 256.0));
        }
        if (m_pOisDevice) {
            if (oisGiven) {
                if (output)
                    OisOutputDisturbanceSet(c.oisX, c.oisY);
                else
                    OisInputDisturbanceSet(c.oisX, c.oisY);
            }
            if (c.oisAuxX != lens_script::kKeepTarget && c.oisAuxY != lens_script::kKeepTarget)
                OisPositionSet(actuator::SaturatingInt(c.oisAuxX * 256.0),
                               actuator::SaturatingInt(c.oisAuxY * 256.0));
        }
        break;
    }
    default:
        break;
    }
    // Passing the last command brings the cursor back to 0 and ends the run, so a script plays
    // once per start.
    m_scriptCursor = (m_scriptCursor + 1) % m_scriptCount;
    if (m_scriptCursor == 0)
        m_scriptRunning = 0;
    return 0;
}

uint32_t CLensCtrlDrv::PropertyAccess(uint32_t id, uint32_t value, bool write) {
    switch (id) {
    case kPropertyOisModeSwitch:
        if (write && m_pOisModel && (value == kOisModeOn || value == kOisModeDegraded))
            OisModeSwitchEnter(value);
        return 0;
    case kPropertyOisSettleTest:
        if (write && m_pOisModel)
            m_oisSettleTestRequest = true;
        return 0;
    case kPropertyUnsupported:
        KFX_ERROR("Property not supported: 0x%x\n", id);
        return 0;
    case kPropertyScript:
        break;
    default:
        return 0;
    }
    // Reads, and writes of the query value, return the running flag without waiting for the lock.
    if (!write || value == kScriptQuery)
        return m_scriptRunning;
    const ScriptLock lock(m_scriptLock);
    switch (value) {
    case kScriptClean:
        // A running script still needs its table, so the clean request is refused with a log entry
        // while the result stays 0.
        if (m_scriptRunning) {
            KFX_ERROR("%s ERROR: Script is running, cannot clean.\n", "PropertyAccess");
            break;
        }
        _kfxFree(m_pScript);
        m_pScript = nullptr;
        m_scriptCount = 0;
        break;
    case kScriptStart:
        // Starting over a running script goes back to the first command. After a stop the cursor
        // is left alone, so a later start goes on with the command that was next.
        if (m_scriptRunning) {
            KFX_ERROR("%s WARN: Script is running already, will restart.\n", "PropertyAccess");
            m_scriptCursor = 0;
        }
        m_scriptRunning = 1;
        break;
    case kScriptStop:
        m_scriptRunning = 0;
        break;
    default:
        break;
    }
    return 0;
}
