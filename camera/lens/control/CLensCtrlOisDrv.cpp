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
#include "camera/records/sInnerLoopParams.h"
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
        // TODO(lens): the settling statistics reach the lens metadata.
        if (m_oisSettle.active && OisSettlingEstimator(sensed[0], sensed[1]) == 1)
            OisUpdateSettlingStats();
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
    if (m_pSensor)
        m_pSensor->OisCalDataGet(&cal);
    m_oisEsDetection = (cal.oisFlags & kOisStickingDetection) != 0;
    m_dynamicEsBuffer = (cal.oisFlags & kOisDynamicStickingBuffer) != 0;
    std::fill(std::begin(m_oisEsBuffer), std::end(m_oisEsBuffer), 0);
    if (m_pOisModel) {
        sInnerLoopParams x{}, y{};
        m_pOisModel->QueryInnerLoopParam(&x, &y);
        if (x.enable != 0 && y.enable != 0) {
            m_pOisDevice->OisInnerLoopParamSet(&x, &y);
            OisSelectController(cal.controllerVersion);
        }
    }
    // TODO(lens): the neutral position to the lens service.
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
    if (m_pOisModel)
        m_pOisModel->ResetEsDetection();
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

void CLensCtrlDrv::DegOisMotionDataToTargetRates(const _sQuaternion& a, double dt, float* rateX,
                                                 float* rateY) {
    const _sQuaternion d = GVSMultiplyByInverseOfQuaternion(a, m_oisDegLastAttitude);
    m_oisDegLastAttitude = a;
    int32_t sx = 0, sy = 0;
    OisMotionDataToTarget(d, &sx, &sy);
    // Without a usable spacing a 5 ms sample period is assumed.
    const double k = std::fabs(dt) > 0.001 ? 1.0 / dt : 200.0;
    *rateX = static_cast<float>(sx * k);
    *rateY = static_cast<float>(sy * k);
}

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

void CLensCtrlDrv::OisActuatorSet(int16_t x, int16_t y) {
    if (m_pOisDevice) {
        m_oisMode = kOisModeReset;
        if (m_pOisModel)
            m_pOisModel->ResetEsDetection();
        m_pOisDevice->OisSetRawActuatorValue(x, y);
    }
    // TODO(lens): the manual-control bit of the host's OIS status word.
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

void CLensCtrlDrv::OisEndstopGet(int32_t limits[4]) const {
    if (!m_pOisDevice)
        return;
    int l[4];
    m_pOisDevice->OisHardStopPositionsGet(&l[0], &l[1], &l[2], &l[3], false, true);
    if (m_dynamicEsBuffer) {
        l[0] -= m_oisEsBuffer[0], l[1] += m_oisEsBuffer[1];
        l[2] -= m_oisEsBuffer[2], l[3] += m_oisEsBuffer[3];
    }
    std::copy(l, l + 4, limits);
}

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
    // TODO(lens): modes 5 and 9, through the adaptive-bandwidth smoothing.
    if (!still) {
        m_oisGravityOffset[0] = m_oisExtDistEst[0], m_oisGravityOffset[1] = m_oisExtDistEst[1];
        m_oisRefAttitude = q;
    }
    if (m_oisMode != kOisModeVideo && m_oisMode != kOisModeActivePreview)
        m_oisAbwcLastAttitude = q;

    const bool clamp = still || (m_oisMode == 2 && !m_oisPositionHeld) || m_oisMode == 7;
    int32_t l[4];
    OisHardStopPosGet(l, clamp);
    if (m_oisMode != kOisModeOff && m_oisMode != kOisModeVideo &&
        m_oisMode != kOisModeActivePreview && m_lastMotionSampleTime != 0 && m_pDegradedOis) {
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
