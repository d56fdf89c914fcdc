// The stabilising side of the lens control driver: motion samples to lens targets, the travel
// limits, the gravity offset, the external disturbance estimate and the settling estimator.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/common/util/isp_clock.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/motion_capture_watch.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/laws/DegradedOISMode.h"
#include "camera/lens/vis/stabilisation_geometry.h"
#include "camera/records/sInnerLoopParams.h"
#include "camera/records/sMotionDataMeta.h"
#include "camera/records/sOisCalData.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

// Lens positions, targets and limits here are in units of 1/256 um, so 100 um is 100 * 256 =
// 25600, and a length in millimetres is scaled by 256000.
constexpr int32_t kHundredMicrometres = 25600;
constexpr int32_t kStabiliserReserve = 18688;  // 73 um kept free on each side
constexpr int32_t kVideoZeroReserve = 20480;   // 80 um
// Held in seconds: motion processing compares it with dt directly, while OisStep scales it to
// 30000 us. Both methods therefore agree on what counts as a break in the motion stream.
constexpr double kRestartGap = 0.03;           // s

// The lower bound is applied last, so it wins if the bounds ever cross: Clamp(5, 10, 0) gives 10.
// std::clamp would be undefined for such bounds.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return std::max(lo, std::min(hi, v));
}

// Only consulted when the device reports no focal length of its own; it picks the 3.96 mm fallback
// over the 6.6 mm one.
bool ShortFocalProject(int id) {
    switch (id) {
    case 13:
    case 25:
    case 23:
    case 35:
    case 44:
    case 49:
    case 57:
    case 88:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The same calibration record goes to the device and the model, so that both work from one set of
// figures; without a sensor both get a zeroed record. The early return matters for the end of the
// method too, because OisInnerLoopMachineCreate uses the device pointer without testing it.
void CLensCtrlDrv::OisInit() {
    if (!m_pOisDevice) {
        CLogger::Print("ch %d OIS not available !!!!\n", static_cast<int>(m_channel));
        return;
    }
    sOisCalData cal{};
    if (m_pSensor)
        m_pSensor->OisCalDataGet(&cal);
    m_pOisDevice->OisCalibrationDataSet(&cal);
    if (m_pOisModel)
        m_pOisModel->SetCalibrationData(&cal);
    if (DbgLevelGet() == 50) {
        if (m_pOisModel)
            m_pOisModel->Info();
        m_pOisDevice->Info();
    }
    int x = 0, y = 0;
    m_pOisDevice->OisGetPosition(&x, &y, true);
    if (CTimerPool::instance)
        m_oisModeSwitchTimer = CTimerPool::instance->Acquire();
    char n[kNameLength];
    m_pDegradedOis = new DegradedOISMode(NameAppend(n, "DegradedOISMode"), this);
    OisInnerLoopMachineCreate();
}

// One control step: it checks that motion is still arriving, then takes one of four paths: safe
// state, waiting, undriven (reset) or driven. The target comes from OisMotionDataProcess or
// OisPositionSet; this method only consumes it, apart from centring it when motion stops.
void CLensCtrlDrv::OisStep(const int32_t position[2], uint64_t now) {
    // Zero means no sample has arrived yet, so no timeout is raised. The subtraction is done on
    // the low 32 bits and stays right when they wrap: from 0xFFFFFFF0 to 0x00000010 is 0x20 ticks.
    // Writing the current time back restarts the wait, so a long silence counts one timeout per 30
    // ms and not one per step.
    if (m_lastMotionTime != 0 &&
        ClockToMicroSecondConvert(static_cast<uint32_t>(now) -
                                  static_cast<uint32_t>(m_lastMotionTime)) > kRestartGap * 1e6) {
        // No motion for 30 ms: hold the centre.
        m_lastMotionTime = now;
        m_oisTarget[0] = m_oisTarget[1] = 0;
        m_pInternalMeta->frameStatus |= sCIspLensWords::kMotionMissing;
        m_motionTimeouts++;
        gMotionCaptureWatch.MotionMissing();
    }
    // After a thermal shutdown the lens is parked by the law's safe state: its drive decays and
    // the position it estimates is the stabiliser's.
    if (m_oisSafeState && m_oisMode != kOisModeReset && m_pOisDevice && m_pOisModel) {
        // The model supplies both the drive and the position on this path; the sensed position
        // passed in is not used, and neither the disturbance estimate nor the sticking detector
        // runs.
        int posX = 0, posY = 0, driveX = 0, driveY = 0;
        m_pOisModel->SafeStateStep(&posX, &posY, &driveX, &driveY);
        m_oisDriveWord[0] = driveX, m_oisDriveWord[1] = driveY;
        int outX = 0, outY = 0;
        m_pOisDevice->OisMoveToPosition(driveX, driveY, &outX, &outY);
        m_oisPosition[0] = posX, m_oisPosition[1] = posY;
        m_oisReadState = kReadProcessed;
        return;
    }
    // Off, or while the actuator's own loop settles, the step waits.
    if (!m_pOisDevice || m_oisMode == kOisModeOff ||
        (m_oisInnerLoopFsm && InnerLoopState(m_oisInnerLoopFsm) == kOisIlSettling))
        return;
    // The output disturbance is added to the measurement and the input disturbance to the drive at
    // the move below, so everything after this point, including the estimate and the error sums,
    // sees the shifted position. OisStart clears both.
    const int32_t sensed[2] = {position[0] + m_oisOutputDisturbance[0],
                               position[1] + m_oisOutputDisturbance[1]};
    int driveX = 0, driveY = 0;
    // In reset no stabilising motion is subtracted and no move is sent, so the raw sensed position
    // feeds the estimate and a value written by OisActuatorSet or OisPositionSet is not
    // overwritten by the next step.
    if (m_oisMode == kOisModeReset) {
        // Undriven, the lens rests where gravity holds it.
        OisUpdateExternalDisturbanceEst(sensed[0], sensed[1], 0, 0);
        m_oisDriveWord[0] = m_oisDriveWord[1] = 0;
    } else {
        // The estimate follows where the lens sits less the motion that stabilisation adds.
        OisUpdateExternalDisturbanceEst(sensed[0], sensed[1],
                                        m_oisTarget[0] - m_oisGravityOffset[0],
                                        m_oisTarget[1] - m_oisGravityOffset[1]);
        // A missing model takes the else branch as well, so the device is then sent the plain
        // target. For an inner-loop controller the drive is therefore a position and not an
        // actuator effort.
        if (m_pOisModel && !m_pOisModel->QueryUseWithInnerLoop()) {
            m_pOisModel->Step(m_oisTarget[0], m_oisTarget[1], sensed[0], sensed[1], &driveX,
                              &driveY);
        } else {
            // The actuator closes the loop itself: it takes the target.
            driveX = m_oisTarget[0], driveY = m_oisTarget[1];
        }
        // The word is stored before the input disturbance is added, so it shows what the
        // controller asked for and not what the device was sent.
        m_oisDriveWord[0] = driveX, m_oisDriveWord[1] = driveY;
        int outX = 0, outY = 0;
        m_pOisDevice->OisMoveToPosition(driveX + m_oisInputDisturbance[0],
                                        driveY + m_oisInputDisturbance[1], &outX, &outY);
        OisEsDetectionStep(sensed, driveX, driveY);
        // Widening to 64 bits first keeps the difference of two 32-bit values from overflowing.
        // The errors are signed, so equal misses to either side cancel in the sum; one count
        // serves both axes.
        for (int e = 0; e < 2; e++)
            m_oisErrorSum[e] += int64_t{m_oisTarget[e]} - sensed[e];
        m_oisErrorCount++;
        // The estimator returns 1 only on the last tick of a run and clears the active flag there,
        // so each run enters the statistics once.
        if (m_oisSettle.active && OisSettlingEstimator(sensed[0], sensed[1]) == 1)
            OisUpdateSettlingStats();
    }
    // Reached by the reset and driven paths; the waiting return above leaves the read state as it
    // was.
    m_oisReadState = kReadProcessed;
}

// Returns the stabiliser to a known state with the mode off. Boost and mode are set before the
// device test, so they hold defined values even on a channel without a stabiliser.
void CLensCtrlDrv::OisInitParameter() {
    m_oisBoostMode = 0;
    m_oisMode = kOisModeOff;
    if (!m_pOisDevice) {
        CLogger::Print("ch %d OIS not available !!!!\n", static_cast<int>(m_channel));
        return;
    }
    sOisCalData cal{};
    if (m_pSensor)
        m_pSensor->OisCalDataGet(&cal);
    m_oisEsDetection = (cal.oisFlags & kOisStickingDetection) != 0;
    m_dynamicEsBuffer = (cal.oisFlags & kOisDynamicStickingBuffer) != 0;
    // The sticking margins start at zero and are widened only by OisEsDetectionStep, so after this
    // call the travel limits are the device's own.
    std::fill(std::begin(m_oisEsBuffer), std::end(m_oisEsBuffer), 0);
    if (m_pOisModel) {
        sInnerLoopParams x{}, y{};
        m_pOisModel->QueryInnerLoopParam(&x, &y);
        // Both axes must be enabled before the parameters are handed over; with only one enabled,
        // neither the parameters nor the calibrated controller version is applied here.
        if (x.enable != 0 && y.enable != 0) {
            m_pOisDevice->OisInnerLoopParamSet(&x, &y);
            OisSelectController(cal.controllerVersion);
        }
    }
    float neutral[2] = {};
    m_pOisDevice->GetNeutralOisPosition(&neutral[0], &neutral[1]);
    if (CLensService::instance)
        CLensService::instance->NeutralOisPositionSet(m_channel, neutral[0], neutral[1]);
    for (int a = 0; a < 2; a++) {
        m_oisTarget[a] = m_oisGravityOffset[a] = m_oisHeldTarget[a] = m_oisExtDistEst[a] = 0;
        m_oisExtDistFilter[a] = {};
    }
    for (int a = 0; a < 2; a++)
        m_oisInputDisturbance[a] = m_oisOutputDisturbance[a] = 0;
    m_oisPositionHeld = false;
    m_oisVerbose = false;
    // Zero marks that there is no earlier sample to measure a spacing from; the degraded-mode step
    // is skipped until a second sample arrives.
    m_lastMotionSampleTime = 0;
    // Video smoothing: 1.5 degrees of threshold, gain 1.5, 0.6 to 15 Hz, on all three axes.
    cleanAdaptiveBandwidthControllerWorkers(&m_abwcWorker);
    const ABWC_Worker_Parameters abwc{kABWCDefaultAxis, kABWCDefaultAxis, kABWCDefaultAxis};
    initAdaptiveBandwidthControllerWorkers(&m_abwcWorker, &abwc);
    m_oisRefAttitude = m_oisDegRefAttitude = m_oisDegLastAttitude = m_oisAbwcLastAttitude =
        kIdentityQuaternion;
    // 12800 is 50 um to either side of centre.
    m_oisActivePreviewLimit = 12800;
    m_oisExtendedStroke = 1;
    m_oisModeSwitchPending = false;
    m_oisModeSaved = m_oisPositionSetWhileSaved = false;
    m_savedOisMode = kOisModeOff;
    m_oisSafeState = false;
    m_oisSettle = {};
    // 15 is the value reported when the lens did not settle within the 15-tick run, and an entry
    // tick of -1 means it is outside the window.
    m_oisSettle.result[0] = m_oisSettle.result[1] = 15;
    m_oisSettle.entryTick[0] = m_oisSettle.entryTick[1] = -1;
    m_oisSettleTestRequest = false;
    if (m_pOisModel)
        m_pOisModel->ResetEsDetection();
}

// While a mode is saved, a request only replaces the saved one and nothing reaches the hardware.
// In the safe state each request that gets past that test is turned into reset, whatever the
// caller asked for.
void CLensCtrlDrv::OisModeSet(uint32_t mode) {
    if (m_oisModeSaved) {
        m_savedOisMode = mode;
        return;
    }
    const uint32_t effective = m_oisSafeState ? kOisModeReset : mode;
    // This comes before the equality test, so asking for mode 3 again still recentres the lens.
    if (effective == 3)
        OisPositionSet(0, 0);
    if (effective == m_oisMode)
        return;
    if (m_pOisModel) {
        m_pOisModel->SetMode(static_cast<eLCOpticalImageStabilizationMode>(effective));
        m_pOisModel->ResetEsDetection();
    }
    // Plain reset keeps the bias on, since the lens can still be placed by hand there; off and the
    // safe state remove it. The inner loop is only ever disabled here; enabling it is left to
    // OisStart.
    const bool off = effective == kOisModeOff || m_oisSafeState;
    if (off || effective == kOisModeReset)
        OisInnerLoopSet(false);
    if (m_pOisDevice)
        m_pOisDevice->SetOISBias(!off);
    m_oisMode = effective;
}

// Places the lens by hand. In reset OisStep sends no moves, so the device is moved from here with
// x and y as passed; in a driven mode the next step picks up the stored target, which is clamped
// below.
void CLensCtrlDrv::OisPositionSet(int32_t x, int32_t y) {
    if (m_pOisModel)
        m_pOisModel->ResetEsDetection();
    m_oisTarget[0] = x, m_oisTarget[1] = y;
    if (m_pOisDevice && m_oisMode == kOisModeReset) {
        int driveX = 0, driveY = 0;
        m_pOisDevice->OisMoveToPosition(x, y, &driveX, &driveY);
    }
    m_oisPositionHeld = true;
    if (m_oisModeSaved)
        m_oisPositionSetWhileSaved = true;
    // Limits are ordered x upper, x lower, y upper, y lower, so axis a has its upper bound at 2 *
    // a and its lower at 2 * a + 1. The target before clamping is kept separately.
    int32_t l[4];
    OisHardStopPosGet(l, m_oisMode == kOisModeOn || m_oisMode == kOisModeDegraded);
    for (int a = 0; a < 2; a++) {
        m_oisTargetUnclamped[a] = m_oisTarget[a];
        m_oisTarget[a] = std::max(l[2 * a + 1], std::min(l[2 * a], m_oisTarget[a]));
    }
    m_oisHostStatus |= kOisStatusManual;
}

// Turns a rotation into the image shift it causes, focal length times the tangent of the angle. At
// 6.6 mm a 0.1 degree turn about one axis gives 1689600 * 0.001745, about 2949 units or 11.5 um.
void CLensCtrlDrv::OisMotionDataToTarget(const _sQuaternion& rotation, int32_t* x,
                                         int32_t* y) const {
    double r[9];
    _GVSRotationMatrixFromQuaternion(r, rotation.w, rotation.x, rotation.y, rotation.z);
    *x = *y = 0;
    // The element is near zero when the view has turned by about 90 degrees, where the projection
    // has no finite value; the zeros already stored are the answer then.
    if (std::fabs(static_cast<float>(r[8])) < 1e-8f)
        return;
    double f = 1689600.0;  // 6.6 mm
    const int efl = m_pOisDevice && m_pOisDevice->ApsAvailable() ? m_pOisDevice->ApsGetEFL() : 0;
    // The device reports millimetres in 16.16 fixed point: 65536 is 1 mm and becomes 1 * 1000 *
    // 256 = 256000 units. Zero means no usable value and falls through to the fixed focal lengths.
    if (efl != 0)
        f = efl * (1.0 / 65536.0) * 1000.0 * 256.0;
    else if (m_pSensor && ShortFocalProject(m_pSensor->GetProjectID()))
        f = 1013760.0;  // 3.96 mm
    // A sample from the peer can be far from a unit quaternion: saturate, never overflow.
    *x = actuator::SaturatingInt(-f * r[5] / r[8]);
    *y = actuator::SaturatingInt(-f * r[2] / r[8]);
}

void CLensCtrlDrv::DegOisMotionDataToTargetRates(const _sQuaternion& a, double dt, float* rateX,
                                                 float* rateY) {
    // The step since the previous call must be taken before the stored attitude is replaced, or
    // the rate would always be zero. The result is in position units per second: a shift of 100
    // over 2 ms gives 50000.
    const _sQuaternion d = GVSMultiplyByInverseOfQuaternion(a, m_oisDegLastAttitude);
    m_oisDegLastAttitude = a;
    int32_t sx = 0, sy = 0;
    OisMotionDataToTarget(d, &sx, &sy);
    // Without a usable spacing a 5 ms sample period is assumed.
    const double k = std::fabs(dt) > 0.001 ? 1.0 / dt : 200.0;
    *rateX = static_cast<float>(sx * k);
    *rateY = static_cast<float>(sy * k);
}

// Versions 0 to 25 are accepted. Selecting the version already in use does nothing, so a running
// controller keeps its state instead of being reset.
void CLensCtrlDrv::OisSelectController(uint32_t version) {
    if (version >= 26) {
        KFX_ERROR("%s: ver %d out of range\n", "OisSelectController", static_cast<int>(version));
        return;
    }
    if (!m_pOisModel) {
        CLogger::Print("%s: Model not avaliable\n", "OisSelectController");
        return;
    }
    if (m_pOisModel->SelectedControllerVer() != version) {
        m_pOisModel->SelectController(version);
        m_pOisModel->ResetController();
    }
}

// The mode goes to reset first, because in a driven mode the next OisStep would replace the raw
// value with its own drive. The manual status bit is set even without a device.
void CLensCtrlDrv::OisActuatorSet(int16_t x, int16_t y) {
    if (m_pOisDevice) {
        m_oisMode = kOisModeReset;
        if (m_pOisModel)
            m_pOisModel->ResetEsDetection();
        m_pOisDevice->OisSetRawActuatorValue(x, y);
    }
    m_oisHostStatus |= kOisStatusManual;
}

int CLensCtrlDrv::OisActuatorGet(int16_t* x, int16_t* y) {
    if (!x || !y) {
        CLogger::Print("%s: Invalid NULL param\n", "OisActuatorGet");
        return -1;
    }
    if (!m_pOisDevice) {
        CLogger::Print("%s: Error, OIS Missing\n", "OisActuatorGet");
        return -1;
    }
    m_pOisDevice->OisGetRawActuatorValue(x, y);
    return 0;
}

// Without a device the caller's array is left untouched, so it must be initialised beforehand;
// OisHardStopPosGet substitutes 100 um instead. These limits do not depend on the current mode.
void CLensCtrlDrv::OisEndstopGet(int32_t limits[4]) const {
    if (!m_pOisDevice)
        return;
    int l[4];
    m_pOisDevice->OisHardStopPositionsGet(&l[0], &l[1], &l[2], &l[3], false, true);
    // The margins are positive distances that pull each stop inwards: down from the upper one and
    // up from the lower one.
    if (m_dynamicEsBuffer) {
        l[0] -= m_oisEsBuffer[0], l[1] += m_oisEsBuffer[1];
        l[2] -= m_oisEsBuffer[2], l[3] += m_oisEsBuffer[3];
    }
    std::copy(l, l + 4, limits);
}

// The six slots hold settling tick, starting amplitude and final distance for x, then the same
// three for y. The count is raised first, so the mean never divides by zero.
void CLensCtrlDrv::OisUpdateSettlingStats() {
    auto& st = m_oisSettleStats;
    st.count++;
    const uint32_t v[6] = {m_oisSettle.result[0],     m_oisSettle.amplitude[0],
                           m_oisSettle.finalValue[0], m_oisSettle.result[1],
                           m_oisSettle.amplitude[1],  m_oisSettle.finalValue[1]};
    for (int k = 0; k < 6; k++) {
        st.sum[k] += v[k];
        st.mean[k] = static_cast<float>(st.sum[k] / st.count);
        st.max[k] = std::max(st.max[k], v[k]);
    }
}

// Gives the travel available in the current mode, or 100 um to each side without a device. The
// sticking margins come off before the 100 um cap: a stop at 28160 with a margin of 1280 leaves
// 26880, which is then capped to 25600.
void CLensCtrlDrv::OisHardStopPosGet(int32_t limits[4], bool clampTo100um) const {
    int l[4] = {kHundredMicrometres, -kHundredMicrometres, kHundredMicrometres,
                -kHundredMicrometres};
    if (m_pOisDevice)
        m_pOisDevice->OisHardStopPositionsGet(&l[0], &l[1], &l[2], &l[3],
                                              m_oisMode == kOisModeVideo, m_oisExtendedStroke);
    if (m_dynamicEsBuffer) {
        l[0] -= m_oisEsBuffer[0], l[1] += m_oisEsBuffer[1];
        l[2] -= m_oisEsBuffer[2], l[3] += m_oisEsBuffer[3];
    }
    if (clampTo100um) {
        l[0] = std::min(l[0], kHundredMicrometres), l[1] = std::max(l[1], -kHundredMicrometres);
        l[2] = std::min(l[2], kHundredMicrometres), l[3] = std::max(l[3], -kHundredMicrometres);
    }
    std::copy(l, l + 4, limits);
}

// Limits the offset so that 73 um stay free for stabilisation on both sides. With stops at 100 um
// the offset can reach 25600 - 18688 = 6912 units, or 27 um. If the travel is under 146 um in
// total the bounds cross and the lower one wins.
void CLensCtrlDrv::OisGravityOffsetConstrained(int32_t* x, int32_t* y, bool clampTo100um) const {
    int32_t l[4];
    OisHardStopPosGet(l, clampTo100um);
    *x = std::max(l[1] + kStabiliserReserve, std::min(l[0] - kStabiliserReserve, *x));
    *y = std::max(l[3] + kStabiliserReserve, std::min(l[2] - kStabiliserReserve, *y));
}

void CLensCtrlDrv::OisGravityOffsetConstrainedVideo(int32_t* x, int32_t* y, bool fromZero) const {
    int32_t l[4];
    OisHardStopPosGet(l, false);
    // This branch ignores the incoming offset and computes the nearest one to zero that keeps 80
    // um free. With stops at 17920 and -25600 it gives 17920 - 20480 = -2560, a shift of 10 um
    // away from the nearer stop; with both stops beyond 80 um it gives zero.
    if (fromZero) {
        *x = std::max(l[1] + kVideoZeroReserve,
                      std::min(l[0], kVideoZeroReserve) - kVideoZeroReserve);
        *y = std::max(l[3] + kVideoZeroReserve,
                      std::min(l[2], kVideoZeroReserve) - kVideoZeroReserve);
        return;
    }
    // Otherwise only the margin set through OisContactStopValueSet is kept free, so the offset may
    // use far more of the travel than the 73 um reserve allows.
    const auto c = static_cast<int32_t>(m_oisContactStop);
    *x = std::max(l[1] + c, std::min(l[0] - c, *x));
    *y = std::max(l[3] + c, std::min(l[2] - c, *y));
}

// Turns one motion sample into the clamped target that OisStep will drive to. The order matters:
// the gravity offset is used before it is refreshed, the target is formed before it is clamped,
// and the two timestamps are replaced last because the spacing calculations need the old ones.
void CLensCtrlDrv::OisMotionDataProcess(const sMotionDataMeta& meta) {
    if (!m_pOisDevice || meta.kind == 0)
        return;
    const _sQuaternion q = meta.kind == 1   ? meta.attitude
                           : meta.kind == 2 ? meta.predicted
                                            : kIdentityQuaternion;
    const uint64_t now = IspTimeCodeGet();
    const double dt = ClockToMicroSecondConvert(static_cast<uint32_t>(now) -
                                                static_cast<uint32_t>(m_lastMotionTime)) /
                      1e6;
    // After a gap the references jump to the present attitude, so movement made during the silence
    // is not applied as one large step.
    if (dt > kRestartGap)
        m_oisRefAttitude = m_oisDegRefAttitude = m_oisAbwcLastAttitude = q;

    // In these two modes the reference and the gravity offset are frozen, since their refresh
    // further down is skipped; the target is thus the whole rotation since the mode was entered
    // plus a constant offset.
    const bool still = m_oisMode == kOisModeOn || m_oisMode == kOisModeDegraded;
    if (still) {
        // The rotation since the reference, conj(ref) (x) q.
        OisMotionDataToTarget(GVSMultiplyByInverseOfQuaternion(q, m_oisRefAttitude),
                              &m_oisTarget[0], &m_oisTarget[1]);
        int l[4];
        m_pOisDevice->OisHardStopPositionsGet(&l[0], &l[1], &l[2], &l[3], false,
                                              m_oisExtendedStroke);
        if (m_dynamicEsBuffer) {
            l[0] -= m_oisEsBuffer[0], l[1] += m_oisEsBuffer[1];
            l[2] -= m_oisEsBuffer[2], l[3] += m_oisEsBuffer[3];
        }
        // Same rule as OisGravityOffsetConstrained with the 100 um cap: the offset stays within 27
        // um when the stops are at 100 um or beyond.
        for (int a = 0; a < 2; a++) {
            int32_t g = std::min(std::min(l[2 * a], kHundredMicrometres) - kStabiliserReserve,
                                 m_oisGravityOffset[a]);
            m_oisGravityOffset[a] =
                std::max(std::max(l[2 * a + 1], -kHundredMicrometres) + kStabiliserReserve, g);
        }
        // The window is 640 units, 2.5 um, around centre. The amplitude is taken from the target
        // just before it is forced to zero, so it records how large a step the lens has to make. A
        // request during a running test is consumed without restarting it.
        if (m_oisSettleTestRequest) {
            if (!m_oisSettle.active) {
                m_oisSettle.low[0] = m_oisSettle.low[1] = -640;
                m_oisSettle.high[0] = m_oisSettle.high[1] = 640;
                m_oisSettle.entryTick[0] = m_oisSettle.entryTick[1] = -1;
                m_oisSettle.ticks = 0;
                m_oisSettle.active = true;
                m_oisSettle.done = false;
                m_oisSettle.amplitude[0] = static_cast<uint32_t>(std::abs(m_oisTarget[0]));
                m_oisSettle.amplitude[1] = static_cast<uint32_t>(std::abs(m_oisTarget[1]));
            }
            m_oisSettleTestRequest = false;
        }
        // While the test runs the target stays at centre and the reference follows the camera, so
        // that when stabilisation resumes it starts from zero rotation and not from all the
        // movement made meanwhile.
        if (m_oisSettle.active && !m_oisSettle.done) {
            for (int a = 0; a < 2; a++)
                m_oisTarget[a] = m_oisHeldTarget[a] = m_oisGravityOffset[a] = 0;
            m_oisRefAttitude = q;
        } else {
            // Coming from the active preview, the lens already sits at the held target and the
            // rotation since the reference starts near zero; adding the held target lets the
            // picture carry on from there without a jump. The sum is formed in double so it cannot
            // overflow before it is saturated.
            const int32_t* add = m_oisModeBeforeSwitch == kOisModeActivePreview
                                     ? m_oisHeldTarget
                                     : m_oisGravityOffset;
            for (int a = 0; a < 2; a++)
                m_oisTarget[a] =
                    actuator::SaturatingInt(static_cast<double>(m_oisTarget[a]) + add[a]);
        }
    }
    if (m_oisMode == kOisModeVideo || m_oisMode == kOisModeActivePreview) {
        // Video keeps the slow motion the smoothed attitude follows and takes out the rest.
        perAxisAdaptiveBandwidthController(q, &m_oisAbwcLastAttitude, dt, &m_abwcWorker,
                                           &m_oisAbwcAttitude);
        OisMotionDataToTarget(m_oisAbwcAttitude, &m_oisTarget[0], &m_oisTarget[1]);
        // This offset was stored from the estimate at an earlier sample, as the refresh comes
        // after this block. Active preview and boost 1 keep the 73 um reserve; other video uses
        // the contact stop margin.
        int32_t g[2] = {m_oisGravityOffset[0], m_oisGravityOffset[1]};
        if (m_oisMode == kOisModeActivePreview || m_oisBoostMode == 1) {
            int l[4];
            m_pOisDevice->OisHardStopPositionsGet(&l[0], &l[1], &l[2], &l[3],
                                                  m_oisMode == kOisModeVideo, m_oisExtendedStroke);
            if (m_dynamicEsBuffer) {
                l[0] -= m_oisEsBuffer[0], l[1] += m_oisEsBuffer[1];
                l[2] -= m_oisEsBuffer[2], l[3] += m_oisEsBuffer[3];
            }
            for (int a = 0; a < 2; a++) {
                const int32_t v =
                    std::min(std::min(l[2 * a], kHundredMicrometres) - kStabiliserReserve, g[a]);
                g[a] =
                    std::max(std::max(l[2 * a + 1], -kHundredMicrometres) + kStabiliserReserve, v);
            }
            m_oisGravityOffset[0] = g[0], m_oisGravityOffset[1] = g[1];
        } else {
            OisGravityOffsetConstrainedVideo(&g[0], &g[1], false);
        }
        for (int a = 0; a < 2; a++) {
            const int32_t t = actuator::SaturatingInt(static_cast<double>(m_oisTarget[a]) + g[a]);
            // The host's limit is a magnitude; a negative one holds the centre.
            const int32_t limit = std::max(m_oisActivePreviewLimit, 0);
            // With the default limit a sum of 15000 becomes 12800. The result is also held, so
            // that a following still mode can start from it.
            m_oisTarget[a] = m_oisMode == kOisModeActivePreview ? Clamp(t, -limit, limit) : t;
            if (m_oisMode == kOisModeActivePreview)
                m_oisHeldTarget[a] = m_oisTarget[a];
        }
    }
    // Outside the still modes the offset tracks the disturbance estimate and the reference tracks
    // the camera, so a still mode entered next starts with a current offset and no accumulated
    // rotation.
    if (!still) {
        m_oisGravityOffset[0] = m_oisExtDistEst[0], m_oisGravityOffset[1] = m_oisExtDistEst[1];
        m_oisRefAttitude = q;
    }
    // Keeps the smoother's starting attitude current while it is not running, so entering video
    // does not begin with a jump from an old attitude.
    if (m_oisMode != kOisModeVideo && m_oisMode != kOisModeActivePreview)
        m_oisAbwcLastAttitude = q;

    // Selects the 100 um cap. In mode 2 a position set by hand lifts it, leaving only the stops
    // and the sticking margins as bounds.
    const bool clamp = still || (m_oisMode == 2 && !m_oisPositionHeld) || m_oisMode == 7;
    int32_t l[4];
    OisHardStopPosGet(l, clamp);
    if (m_oisMode != kOisModeOff && m_oisMode != kOisModeVideo &&
        m_oisMode != kOisModeActivePreview && m_lastMotionSampleTime != 0 && m_pDegradedOis) {
        // The law is updated in the still modes and the others not excluded above, which keeps its
        // state current, but only the degraded mode takes its output. It works in micrometres,
        // hence the division by 256 going in and the multiplication coming out; the sample times
        // are in microseconds.
        float rate[2];
        DegOisMotionDataToTargetRates(
            GVSMultiplyByInverseOfQuaternion(q, m_oisDegRefAttitude),
            static_cast<double>(meta.sampleTime - m_lastMotionSampleTime) * 1e-6, &rate[0],
            &rate[1]);
        const DegradedOISModeInputs in{static_cast<int32_t>(m_oisMode), rate[0] / 256,
                                       rate[1] / 256, m_oisGravityOffset[0] / 256.0f,
                                       m_oisGravityOffset[1] / 256.0f};
        float out[2] = {};
        m_pDegradedOis->update(&in, &out[0], &out[1]);
        if (m_oisMode == kOisModeDegraded)
            for (int a = 0; a < 2; a++)
                m_oisTarget[a] = actuator::SaturatingInt(static_cast<double>(out[a]) * 256);
    }
    // The unclamped target is saved first, which preserves how far the motion asked the lens to go
    // beyond its travel.
    for (int a = 0; a < 2; a++) {
        m_oisTargetUnclamped[a] = m_oisTarget[a];
        m_oisTarget[a] = std::max(l[2 * a + 1], std::min(l[2 * a], m_oisTarget[a]));
    }
    // OisStep measures its 30 ms silence from this time.
    m_lastMotionTime = now;
    m_lastMotionSampleTime = meta.sampleTime;
}

void CLensCtrlDrv::OisUpdateExternalDisturbanceEst(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    // Third-order Butterworth low pass, 1 Hz at the 1 kHz step.
    constexpr double b0 = 3.0812373014166297e-08, b1 = 9.24371190424988e-08;
    constexpr double a1 = -2.987433650055722, a2 = 2.974946132665442, a3 = -0.987512236110736;
    // The input is the sensed position less the stabilising motion. If the lens sits on its target
    // of 5000 with an offset of 2500, the input is 5000 - (5000 - 2500) = 2500, so good tracking
    // leaves the estimate where it is.
    const double e[2] = {static_cast<double>(ax) - bx, static_cast<double>(ay) - by};
    for (int a = 0; a < 2; a++) {
        auto& f = m_oisExtDistFilter[a];
        // Index 0 is the newest history entry, and the output is formed before the shift. The gain
        // at rest is one, but it comes from coefficients whose sum is only about 2.5e-7, the size
        // of a float rounding step at their magnitude, so this must stay in double.
        const double y = b0 * (e[a] + f.in[2]) + b1 * (f.in[0] + f.in[1]) - a1 * f.out[0] -
                         a2 * f.out[1] - a3 * f.out[2];
        f.in[2] = f.in[1], f.in[1] = f.in[0], f.in[0] = e[a];
        f.out[2] = f.out[1], f.out[1] = f.out[0], f.out[0] = y;
        m_oisExtDistEst[a] = actuator::SaturatingInt(y);
    }
    if (!m_pOisDevice)
        return;
    // Only the published estimate is limited to the travel; the filter history keeps the unclamped
    // values. Without a device the estimate is left unclamped.
    int l[4];
    m_pOisDevice->OisHardStopPositionsGet(&l[0], &l[1], &l[2], &l[3], true, false);
    if (m_dynamicEsBuffer) {
        l[0] -= m_oisEsBuffer[0], l[1] += m_oisEsBuffer[1];
        l[2] -= m_oisEsBuffer[2], l[3] += m_oisEsBuffer[3];
    }
    m_oisExtDistEst[0] = Clamp(m_oisExtDistEst[0], l[1], l[0]);
    m_oisExtDistEst[1] = Clamp(m_oisExtDistEst[1], l[3], l[2]);
}

// Finds the tick at which each axis last entered the window and stayed. Leaving the window
// discards the entry, so an axis that enters at tick 2, overshoots at 3 and returns at 6 for good
// reports 6; one outside on the last tick reports 15.
int CLensCtrlDrv::OisSettlingEstimator(int32_t x, int32_t y) {
    const int32_t v[2] = {x, y};
    for (int a = 0; a < 2; a++) {
        if (m_oisSettle.low[a] <= v[a] && v[a] <= m_oisSettle.high[a]) {
            if (m_oisSettle.entryTick[a] < 0)
                m_oisSettle.entryTick[a] = m_oisSettle.ticks;
        } else {
            m_oisSettle.entryTick[a] = -1;
        }
    }
    if (++m_oisSettle.ticks < 15)
        return 0;
    for (int a = 0; a < 2; a++) {
        m_oisSettle.result[a] = m_oisSettle.entryTick[a] > 0 ? m_oisSettle.entryTick[a] : 15;
        m_oisSettle.finalValue[a] = static_cast<uint32_t>(std::abs(v[a]));
    }
    // Clearing the active flag releases the target, which motion processing has been holding at
    // centre for the test.
    m_oisSettle.active = false;
    m_oisSettle.done = true;
    return 1;
}

// A value above 100 um is refused and the previous margin stays in force. Accepted values are
// stored in position units, so 10 um becomes 2560.
void CLensCtrlDrv::OisContactStopValueSet(unsigned micrometres) {
    if (micrometres > 100) {
        CLogger::Print("OIS contact stop offset of %uum not allowed (above max allowed of %uum)\n",
                       micrometres, 100u);
        return;
    }
    m_oisContactStop = micrometres * 256;
    CLogger::Print("OIS contact stop buffer set to %uum offset\n", micrometres);
}

// ---- The inner loop ---------------------------------------------------------------------------

namespace {

using D = CLensCtrlDrv;

// The stabiliser's inner-loop machine. A failed action leaves the machine where it was.
constexpr sCFSMElem m_oisInnerLoopFSMDefinition[] = {
    sCFSMElem::Begin("OisInnerLoop"),
    sCFSMElem::State(D::kOisIlStopped, "stopped", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kOisIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kOisIlStopped, "stopped", nullptr),
    sCFSMElem::Transition(D::kIlStart, "start", D::kOisIlOpen, "open", nullptr),
    sCFSMElem::State(D::kOisIlStoppedWanted, "wanted", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kOisIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kOisIlStopped, "stopped", nullptr),
    sCFSMElem::Transition(D::kIlStart, "start", D::kOisIlSettling, "settling",
                          &D::OisInnerLoopEnableAction),
    sCFSMElem::Transition(D::kIlSettled, "settled", D::kOisIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::State(D::kOisIlOpen, "open", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kOisIlSettling, "settling",
                          &D::OisInnerLoopEnableAction),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kOisIlOpen, "open", nullptr),
    sCFSMElem::Transition(D::kIlStop, "stop", D::kOisIlStopped, "stopped", nullptr),
    sCFSMElem::Transition(D::kIlSettled, "settled", D::kOisIlOpen, "open", nullptr),
    sCFSMElem::State(D::kOisIlSettling, "settling", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kOisIlSettling, "settling", nullptr),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kOisIlOpen, "open",
                          &D::OisInnerLoopDisableAction),
    sCFSMElem::Transition(D::kIlStop, "stop", D::kOisIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::Transition(D::kIlSettled, "settled", D::kOisIlClosed, "closed",
                          &D::OisInnerLoopCloseAction),
    sCFSMElem::State(D::kOisIlClosed, "closed", nullptr, nullptr),
    sCFSMElem::Transition(D::kIlEnable, "enable", D::kOisIlClosed, "closed", nullptr),
    sCFSMElem::Transition(D::kIlDisable, "disable", D::kOisIlOpen, "open",
                          &D::OisInnerLoopDisableAction),
    sCFSMElem::Transition(D::kIlStop, "stop", D::kOisIlStoppedWanted, "wanted", nullptr),
    sCFSMElem::End(),
};

// Rounds down but never to zero: 5 ms at 100 ticks per second is 0.5 tick and becomes 1. The
// product is formed in 64 bits so a long time cannot overflow it.
int MillisecondsToTicks(uint32_t ms) {
    const uint64_t ticks = uint64_t{ms} * kfx::os::TicksPerSecond() / 1000;
    return ticks == 0 ? 1 : static_cast<int>(ticks);
}

}  // namespace

// The machine begins in the wanted state, so the first start event leads straight to settling
// without a separate enable. If the device has no inner loop the handle stays null, and the other
// methods test for that.
void CLensCtrlDrv::OisInnerLoopMachineCreate() {
    if (CFSM::instance && m_pOisDevice->OisInnerLoopAvailable())
        m_oisInnerLoopFsm = CFSM::instance->Create(m_oisInnerLoopFSMDefinition, this,
                                                   kOisIlStoppedWanted, 8, 32, 10);
}

// Runs on the way into settling. A controller that does not suit a closed loop is only logged and
// does not stop the transition; a device failure returns -1 and does. Zeroing the count makes the
// next settle check query the device at once.
int CLensCtrlDrv::OisInnerLoopEnableAction(void* context) {
    auto* self = static_cast<CLensCtrlDrv*>(context);
    if (!self->m_pOisDevice)
        return 0;
    if (self->m_pOisModel && !self->m_pOisModel->QueryUseWithInnerLoop())
        CLogger::Print("%s: invalid CLOSE Loop controller %d\n", "OisInnerLoopEnable",
                       static_cast<int>(self->m_pOisModel->SelectedControllerVer()));
    if (self->m_pOisDevice->OisInnerLoopEnable(true) != 0) {
        CLogger::Print("%s: ENABLE failed\n", "OisInnerLoopEnable");
        return -1;
    }
    self->m_oisSettleCount = 0;
    return 0;
}

// The loop is opened before it is disabled. If opening fails the method returns without disabling,
// and the machine keeps its state, so a later disable event can try both steps again.
int CLensCtrlDrv::OisInnerLoopDisableAction(void* context) {
    auto* self = static_cast<CLensCtrlDrv*>(context);
    if (!self->m_pOisDevice)
        return 0;
    if (self->m_pOisModel && self->m_pOisModel->QueryUseWithInnerLoop())
        CLogger::Print("%s: invalid OPEN Loop controller %d\n", "OisInnerLoopDisable",
                       static_cast<int>(self->m_pOisModel->SelectedControllerVer()));
    if (self->m_pOisDevice->OisInnerLoopClose(false) != 0) {
        CLogger::Print("%s: OPEN failed\n", "OisInnerLoopOpen");
        return -1;
    }
    if (self->m_pOisDevice->OisInnerLoopEnable(false) != 0) {
        CLogger::Print("%s: DISABLE failed\n", "OisInnerLoopDisable");
        return -1;
    }
    return 0;
}

// Runs on the settled event, the only way into the closed state from settling.
int CLensCtrlDrv::OisInnerLoopCloseAction(void* context) {
    auto* self = static_cast<CLensCtrlDrv*>(context);
    if (!self->m_pOisDevice)
        return 0;
    if (self->m_pOisDevice->OisInnerLoopClose(true) != 0) {
        CLogger::Print("%s: CLOSE failed\n", "OisInnerLoopClose");
        return -1;
    }
    return 0;
}

// A disable is posted in any state, but an enable is dropped in the safe state, so a parked lens
// cannot have its loop switched back on from here.
void CLensCtrlDrv::OisInnerLoopSet(bool enable) {
    if (!m_oisInnerLoopFsm)
        return;
    if (!enable)
        CFSM::instance->Post(m_oisInnerLoopFsm, kIlDisable);
    else if (!m_oisSafeState)
        CFSM::instance->Post(m_oisInnerLoopFsm, kIlEnable);
}

void CLensCtrlDrv::OisInnerLoopCheckSettle() {
    if (!m_pOisDevice || !m_oisInnerLoopFsm || InnerLoopState(m_oisInnerLoopFsm) != kOisIlSettling)
        return;
    // The device is asked on the first call and then every 20th, at counts 0, 20, 40 and so on,
    // and is given the count. Until it agrees the machine stays in settling and OisStep sends no
    // drive.
    if (m_oisSettleCount % 20 == 0 && m_pOisDevice->OisInnerLoopSettled(m_oisSettleCount)) {
        CFSM::instance->Post(m_oisInnerLoopFsm, kIlSettled);
        m_oisSettleCount = 0;
        return;
    }
    m_oisSettleCount++;
}

// After an earlier disable and stop, the machine goes from stopped to wanted on the enable event
// and to settling on the start event. In reset and off no start is posted, so the loop does not
// begin to settle.
void CLensCtrlDrv::OisStart(bool) {
    if (!m_pOisDevice)
        return;
    if (!m_oisSafeState)
        OisInnerLoopSet(true);
    m_oisInputDisturbance[0] = m_oisInputDisturbance[1] = 0;
    m_oisOutputDisturbance[0] = m_oisOutputDisturbance[1] = 0;
    if (m_oisInnerLoopFsm && m_oisMode != kOisModeReset && m_oisMode != kOisModeOff)
        CFSM::instance->Post(m_oisInnerLoopFsm, kIlStart);
}

// A stop from settling or closed leads to the wanted state, so the next start brings the loop up
// again. The safe state is lifted here only if the shutdown count is not zero.
void CLensCtrlDrv::OisStop() {
    if (!m_pOisDevice)
        return;
    if (m_oisInnerLoopFsm)
        CFSM::instance->Post(m_oisInnerLoopFsm, kIlStop);
    if (m_pOisModel)
        m_pOisModel->ResetController();
    if (m_tsdCount != 0)
        m_oisSafeState = false;
}

// ---- Modes, boost and the mode switch ---------------------------------------------------------

void CLensCtrlDrv::OisStartModeSwitchTimer() {
    if (!m_oisModeSwitchTimer)
        return;
    // Stopping before starting makes a second switch within the interval restart it, so it runs
    // from the latest switch.
    kfx::os::TimerStop(m_oisModeSwitchTimer);
    kfx::os::TimerStart(m_oisModeSwitchTimer, MillisecondsToTicks(kOisModeSwitchMs), 0,
                        m_semaphores.oisModeSwitch);
}

// Begins a temporary switch and remembers the old mode for OisModeSwitchExit; motion processing
// also reads it to choose between the held target and the gravity offset. Only the on and degraded
// modes are applied directly. A request for the current mode clears the pending flag and starts no
// timer.
void CLensCtrlDrv::OisModeSwitchEnter(uint32_t mode) {
    m_oisModeSwitchPending = false;
    if (mode == m_oisMode) {
        if (DbgLevelGet() >= 20)
            KFX_WARN("%s: %s: Mode switch to same mode", Name(), "OisModeSwitchEnter");
        return;
    }
    m_oisModeBeforeSwitch = m_oisMode;
    if (mode == kOisModeOn || mode == kOisModeDegraded)
        m_oisMode = mode;
    m_oisPositionHeld = false;
    m_oisModeSwitchRequested = true;
    m_oisPositionSetWhileSaved = false;
    if (m_pOisModel)
        m_pOisModel->ResetEsDetection();
    if (m_oisModeBeforeSwitch == 2)
        m_oisModeSwitchFlag = true;
    OisStartModeSwitchTimer();
}

// Undoes OisModeSwitchEnter: the remembered mode returns, and if that is reset or off the device
// goes to standby, because no driven step follows.
void CLensCtrlDrv::OisModeSwitchExit() {
    const uint32_t left = m_oisMode;
    m_oisMode = m_oisModeBeforeSwitch;
    if ((m_oisMode == kOisModeReset || m_oisMode == kOisModeOff) && m_pOisDevice)
        m_pOisDevice->OisStandby();
    m_oisModeSwitchPending = false;
    m_oisModeSwitchRequested = false;
    if (m_pOisModel)
        m_pOisModel->ResetEsDetection();
    if (left == kOisModeOn)
        m_oisModeSwitchFlag = true;
    OisStartModeSwitchTimer();
}

// The device is told only when boost changes between zero and not zero, so going from 1 to 2 makes
// no call. The value is stored regardless, as motion processing treats 1 differently in video.
void CLensCtrlDrv::OisBoostModeSet(uint32_t boost) {
    const uint32_t was = m_oisBoostMode;
    m_oisBoostMode = boost;
    if (!m_pOisDevice)
        return;
    if (boost != 0 && was == 0)
        m_pOisDevice->TorvexBoostEnable(true);
    else if (boost == 0 && was != 0)
        m_pOisDevice->TorvexBoostEnable(false);
}

void CLensCtrlDrv::OisVerboseFlag(bool on) {
    m_oisVerbose = on;
    if (!on || !m_pOisDevice)
        return;
    if (m_pOisModel)
        m_pOisModel->Info();
    m_pOisDevice->Info();
}

int16_t CLensCtrlDrv::OisTemperatureGet() const {
    if (!m_pOisDevice)
        return 0;
    uint16_t t = 0;
    m_pOisDevice->OisTemperatureGet(&t);
    // The 16 bits are reinterpreted as signed: 0xFFFB reads as -5. Zero is also the answer without
    // a device, so it does not prove a reading was made.
    return static_cast<int16_t>(t);
}

void CLensCtrlDrv::OisAfeBiasOn(bool on) {
    if (m_pOisDevice)
        m_pOisDevice->SetOISBias(on);
}

void CLensCtrlDrv::OisSetFFWOverride(bool on) {
    if (m_pOisModel)
        m_pOisModel->SetUseFFWOverride(on);
}

int CLensCtrlDrv::OisPositionGet(sLCCmdOisPositionGet* record) const {
    if (!m_pOisDevice || !record)
        return 0;
    // These are the last stored values; no new read is triggered. With no device or a null record
    // the method returns 0 too, so the result does not tell whether the record was filled.
    record->x = m_oisPosition[0];
    record->y = m_oisPosition[1];
    record->hall1 = m_hall1;
    record->hall2 = m_hall2;
    // Reading the position marks the status as manual although the method is const, so it must not
    // be called on an object that is itself defined const.
    const_cast<CLensCtrlDrv*>(this)->m_oisHostStatus |= kOisStatusManual;
    return 0;
}

// Adds bits to what the caller passes in and clears nothing, neither there nor in the driver's own
// flags.
void CLensCtrlDrv::OisUpdateTorvexStatus(uint32_t& status) const {
    status |= m_oisHostStatus;
    if (m_oisModeSwitchFlag)
        status |= kOisStatusModeSwitch;
}

// Takes a single reading by powering the stabiliser up and down itself. It blocks during the delay
// and ends with the device reset and its bias off, so calling it while the lens is being driven
// ends that drive.
uint64_t CLensCtrlDrv::GetLensPosition() const {
    if (!m_pOisDevice)
        return 0;
    m_pOisDevice->Reset();
    m_pOisDevice->SetOISBias(true);
    m_pOisDevice->Start();
    kfx::os::TaskDelay(5);
    m_pOisDevice->OisTriggerPositionRead();
    int x = 0, y = 0;
    m_pOisDevice->OisGetPosition(&x, &y, true);
    // This overwrites x and y from the call before it, so only the second pair is returned.
    m_pOisDevice->OisGetLastPositionWoFudge(&x, &y);
    m_pOisDevice->Reset();
    m_pOisDevice->SetOISBias(false);
    // x fills the low 32 bits and y the high ones. Going through uint32_t stops a negative x from
    // spreading its sign into y: x = -1 and y = 2 give 0x00000002FFFFFFFF.
    return uint64_t{static_cast<uint32_t>(x)} | uint64_t{static_cast<uint32_t>(y)} << 32;
}

// ---- Electrostatic sticking ------------------------------------------------------------------

void CLensCtrlDrv::OisEsDetectionStep(const int32_t sensed[2], int driveX, int driveY) {
    if (!m_pOisModel || !m_oisEsDetection)
        return;
    // The detector watches the drive, the error and the position near the stops; with the
    // dynamic buffer it widens the margins it finds the lens sticking in.
    sLCDynamicEsBuffer buffer{m_oisEsBuffer[0], m_oisEsBuffer[1], m_oisEsBuffer[2],
                              m_oisEsBuffer[3]};
    // The model works on a copy of the margins and gets a null pointer when they are fixed, so
    // they can change only with the dynamic buffer on. The copy is written back below, and from
    // then on the limit methods return a narrower travel.
    const uint32_t code = m_pOisModel->EsDetection(
        m_oisTarget[0], m_oisTarget[1], driveX, driveY, m_oisTarget[0] - sensed[0],
        m_oisTarget[1] - sensed[1], sensed[0], sensed[1], m_dynamicEsBuffer ? &buffer : nullptr);
    if (m_dynamicEsBuffer) {
        m_oisEsBuffer[0] = buffer.xUpper, m_oisEsBuffer[1] = buffer.xLower;
        m_oisEsBuffer[2] = buffer.yUpper, m_oisEsBuffer[3] = buffer.yLower;
    }
    // Each detecting step counts, so one long episode can raise the count many times. Recovery is
    // started only when it is enabled, from the present position towards the present target.
    if (code == kEsDetected) {
        m_oisEsDetections++;
        if (m_esdRecovery)
            m_pOisModel->SetOisEsdRecoveryMode(sensed[0], sensed[1], m_oisTarget[0],
                                               m_oisTarget[1]);
    }
}
