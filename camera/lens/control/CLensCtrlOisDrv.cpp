// The stabilising side of the lens control driver: motion samples to lens targets, the travel
// limits, the gravity offset, the external disturbance estimate and the settling estimator.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/common/util/isp_clock.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/laws/DegradedOISMode.h"
#include "camera/lens/vis/stabilisation_geometry.h"
#include "camera/records/sMotionDataMeta.h"
#include "camera/records/sOisCalData.h"
#include "kfx/core/log.h"

namespace {

constexpr int32_t kHundredMicrometres = 25600;
constexpr int32_t kStabiliserReserve = 18688;  // 73 um kept free on each side
constexpr int32_t kVideoZeroReserve = 20480;   // 80 um
constexpr double kRestartGap = 0.03;           // s

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return std::max(lo, std::min(hi, v));
}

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
    char n[kNameLength];
    m_pDegradedOis = new DegradedOISMode(NameAppend(n, "DegradedOISMode"), this);
    // TODO(lens): the mode-switch timer and the inner-loop state machine.
}

void CLensCtrlDrv::OisStep(const int32_t position[2], uint64_t now) {
    if (m_lastMotionTime != 0 &&
        ClockToMicroSecondConvert(static_cast<uint32_t>(now) -
                                  static_cast<uint32_t>(m_lastMotionTime)) > kRestartGap * 1e6) {
        // No motion for 30 ms: hold the centre.
        m_lastMotionTime = now;
        m_oisTarget[0] = m_oisTarget[1] = 0;
        m_motionTimeouts++;
    }
    if (!m_pOisDevice || m_oisMode == kOisModeOff)
        return;
    const int32_t sensed[2] = {position[0] + m_oisOutputDisturbance[0],
                               position[1] + m_oisOutputDisturbance[1]};
    int driveX = 0, driveY = 0;
    if (m_oisMode == kOisModeReset) {
        // Undriven, the lens rests where gravity holds it.
        OisUpdateExternalDisturbanceEst(sensed[0], sensed[1], 0, 0);
    } else {
        // The estimate follows where the lens sits less the motion that stabilisation adds.
        OisUpdateExternalDisturbanceEst(sensed[0], sensed[1],
                                        m_oisTarget[0] - m_oisGravityOffset[0],
                                        m_oisTarget[1] - m_oisGravityOffset[1]);
        if (m_pOisModel && !m_pOisModel->QueryUseWithInnerLoop()) {
            m_pOisModel->Step(m_oisTarget[0], m_oisTarget[1], sensed[0], sensed[1], &driveX,
                              &driveY);
        } else {
            // The actuator closes the loop itself: it takes the target.
            driveX = m_oisTarget[0], driveY = m_oisTarget[1];
        }
        int outX = 0, outY = 0;
        m_pOisDevice->OisMoveToPosition(driveX + m_oisInputDisturbance[0],
                                        driveY + m_oisInputDisturbance[1], &outX, &outY);
        // TODO(lens): the electrostatic-sticking detection and its buffers.
        if (m_oisSettle.active && OisSettlingEstimator(sensed[0], sensed[1]) == 1) {
            // TODO(lens): the settling statistics of the lens metadata.
        }
    }
    m_oisReadState = kReadProcessed;
}

void CLensCtrlDrv::OisInitParameter() {
    m_oisMode = kOisModeOff;
    if (!m_pOisDevice) {
        CLogger::Print("ch %d OIS not available !!!!\n", static_cast<int>(m_channel));
        return;
    }
    sOisCalData cal{};
    if (m_pSensor && m_pSensor->OisCalDataGet(&cal) == 0) {
        m_dynamicEsBuffer = (cal.oisFlags >> 7) & 1;
    }
    std::fill(std::begin(m_oisEsBuffer), std::end(m_oisEsBuffer), 0);
    // TODO(lens): the OIS model's inner-loop parameters, controller selection and neutral position.
    for (int a = 0; a < 2; a++) {
        m_oisTarget[a] = m_oisGravityOffset[a] = m_oisHeldTarget[a] = m_oisExtDistEst[a] = 0;
        m_oisExtDistFilter[a] = {};
    }
    m_oisPositionHeld = false;
    m_lastMotionSampleTime = 0;
    m_oisRefAttitude = m_oisDegRefAttitude = m_oisDegLastAttitude = m_oisAbwcLastAttitude =
        kIdentityQuaternion;
    m_oisActivePreviewLimit = 12800;
    m_oisExtendedStroke = 1;
    m_savedOisMode = kOisModeOff;
    m_oisSettle = {};
    m_oisSettle.result[0] = m_oisSettle.result[1] = 15;
    m_oisSettle.entryTick[0] = m_oisSettle.entryTick[1] = -1;
    m_oisSettleTestRequest = false;
}

void CLensCtrlDrv::OisModeSet(uint32_t mode) {
    if (m_oisModeSaved) {
        m_savedOisMode = mode;
        return;
    }
    const uint32_t effective = m_oisSafeState ? kOisModeReset : mode;
    if (effective == 3)
        OisPositionSet(0, 0);
    if (effective == m_oisMode)
        return;
    // TODO(lens): the OIS model's mode and its sticking detection's reset; the inner loop opens
    // (event 4) for modes 0 and 4.
    if (m_pOisDevice)
        m_pOisDevice->SetOISBias(!(effective == kOisModeOff || m_oisSafeState));
    m_oisMode = effective;
}

void CLensCtrlDrv::OisPositionSet(int32_t x, int32_t y) {
    m_oisTarget[0] = x, m_oisTarget[1] = y;
    if (m_pOisDevice && m_oisMode == kOisModeReset) {
        int driveX = 0, driveY = 0;
        m_pOisDevice->OisMoveToPosition(x, y, &driveX, &driveY);
    }
    m_oisPositionHeld = true;
    if (m_oisModeSaved)
        m_oisPositionSetWhileSaved = true;
    int32_t l[4];
    OisHardStopPosGet(l, m_oisMode == kOisModeOn || m_oisMode == kOisModeDegraded);
    for (int a = 0; a < 2; a++) {
        m_oisTargetUnclamped[a] = m_oisTarget[a];
        m_oisTarget[a] = std::max(l[2 * a + 1], std::min(l[2 * a], m_oisTarget[a]));
    }
    // TODO(lens): the manual-control bit of the host's OIS status word.
}

void CLensCtrlDrv::OisMotionDataToTarget(const _sQuaternion& rotation, int32_t* x,
                                         int32_t* y) const {
    double r[9];
    _GVSRotationMatrixFromQuaternion(r, rotation.w, rotation.x, rotation.y, rotation.z);
    *x = *y = 0;
    if (std::fabs(static_cast<float>(r[8])) < 1e-8f)
        return;
    double f = 1689600.0;  // 6.6 mm
    const int efl = m_pOisDevice && m_pOisDevice->ApsAvailable() ? m_pOisDevice->ApsGetEFL() : 0;
    if (efl != 0)
        f = efl * (1.0 / 65536.0) * 1000.0 * 256.0;
    else if (m_pSensor && ShortFocalProject(m_pSensor->GetProjectID()))
        f = 1013760.0;  // 3.96 mm
    // A sample from the peer can be far from a unit quaternion: saturate, never overflow.
    *x = actuator::SaturatingInt(-f * r[5] / r[8]);
    *y = actuator::SaturatingInt(-f * r[2] / r[8]);
}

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

void CLensCtrlDrv::OisGravityOffsetConstrained(int32_t* x, int32_t* y, bool clampTo100um) const {
    int32_t l[4];
    OisHardStopPosGet(l, clampTo100um);
    *x = std::max(l[1] + kStabiliserReserve, std::min(l[0] - kStabiliserReserve, *x));
    *y = std::max(l[3] + kStabiliserReserve, std::min(l[2] - kStabiliserReserve, *y));
}

void CLensCtrlDrv::OisGravityOffsetConstrainedVideo(int32_t* x, int32_t* y, bool fromZero) const {
    int32_t l[4];
    OisHardStopPosGet(l, false);
    if (fromZero) {
        *x = std::max(l[1] + kVideoZeroReserve,
                      std::min(l[0], kVideoZeroReserve) - kVideoZeroReserve);
        *y = std::max(l[3] + kVideoZeroReserve,
                      std::min(l[2], kVideoZeroReserve) - kVideoZeroReserve);
        return;
    }
    const auto c = static_cast<int32_t>(m_oisContactStop);
    *x = std::max(l[1] + c, std::min(l[0] - c, *x));
    *y = std::max(l[3] + c, std::min(l[2] - c, *y));
}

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
    if (dt > kRestartGap)
        m_oisRefAttitude = m_oisDegRefAttitude = m_oisAbwcLastAttitude = q;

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
        for (int a = 0; a < 2; a++) {
            int32_t g = std::min(std::min(l[2 * a], kHundredMicrometres) - kStabiliserReserve,
                                 m_oisGravityOffset[a]);
            m_oisGravityOffset[a] =
                std::max(std::max(l[2 * a + 1], -kHundredMicrometres) + kStabiliserReserve, g);
        }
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
        if (m_oisSettle.active && !m_oisSettle.done) {
            for (int a = 0; a < 2; a++)
                m_oisTarget[a] = m_oisHeldTarget[a] = m_oisGravityOffset[a] = 0;
            m_oisRefAttitude = q;
        } else {
            const int32_t* add = m_oisModeBeforeSwitch == kOisModeActivePreview
                                     ? m_oisHeldTarget
                                     : m_oisGravityOffset;
            for (int a = 0; a < 2; a++)
                m_oisTarget[a] =
                    actuator::SaturatingInt(static_cast<double>(m_oisTarget[a]) + add[a]);
        }
    }
    // TODO(lens): modes 5 and 9 (the adaptive-bandwidth smoothing) and the degraded mode's rates.
    if (!still) {
        m_oisGravityOffset[0] = m_oisExtDistEst[0], m_oisGravityOffset[1] = m_oisExtDistEst[1];
        m_oisRefAttitude = q;
    }
    if (m_oisMode != kOisModeVideo && m_oisMode != kOisModeActivePreview)
        m_oisAbwcLastAttitude = q;

    const bool clamp = still || (m_oisMode == 2 && !m_oisPositionHeld) || m_oisMode == 7;
    int32_t l[4];
    OisHardStopPosGet(l, clamp);
    for (int a = 0; a < 2; a++) {
        m_oisTargetUnclamped[a] = m_oisTarget[a];
        m_oisTarget[a] = std::max(l[2 * a + 1], std::min(l[2 * a], m_oisTarget[a]));
    }
    m_lastMotionTime = now;
    m_lastMotionSampleTime = meta.sampleTime;
}

void CLensCtrlDrv::OisUpdateExternalDisturbanceEst(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    // Third-order Butterworth low pass, 1 Hz at the 1 kHz step.
    constexpr double b0 = 3.0812373014166297e-08, b1 = 9.24371190424988e-08;
    constexpr double a1 = -2.987433650055722, a2 = 2.974946132665442, a3 = -0.987512236110736;
    const double e[2] = {static_cast<double>(ax) - bx, static_cast<double>(ay) - by};
    for (int a = 0; a < 2; a++) {
        auto& f = m_oisExtDistFilter[a];
        const double y = b0 * (e[a] + f.in[2]) + b1 * (f.in[0] + f.in[1]) - a1 * f.out[0] -
                         a2 * f.out[1] - a3 * f.out[2];
        f.in[2] = f.in[1], f.in[1] = f.in[0], f.in[0] = e[a];
        f.out[2] = f.out[1], f.out[1] = f.out[0], f.out[0] = y;
        m_oisExtDistEst[a] = actuator::SaturatingInt(y);
    }
    if (!m_pOisDevice)
        return;
    int l[4];
    m_pOisDevice->OisHardStopPositionsGet(&l[0], &l[1], &l[2], &l[3], true, false);
    if (m_dynamicEsBuffer) {
        l[0] -= m_oisEsBuffer[0], l[1] += m_oisEsBuffer[1];
        l[2] -= m_oisEsBuffer[2], l[3] += m_oisEsBuffer[3];
    }
    m_oisExtDistEst[0] = Clamp(m_oisExtDistEst[0], l[1], l[0]);
    m_oisExtDistEst[1] = Clamp(m_oisExtDistEst[1], l[3], l[2]);
}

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
    m_oisSettle.active = false;
    m_oisSettle.done = true;
    return 1;
}

void CLensCtrlDrv::OisContactStopValueSet(unsigned micrometres) {
    if (micrometres > 100) {
        CLogger::Print("OIS contact stop offset of %uum not allowed (above max allowed of %uum)\n",
                       micrometres, 100u);
        return;
    }
    m_oisContactStop = micrometres * 256;
    CLogger::Print("OIS contact stop buffer set to %uum offset\n", micrometres);
}
