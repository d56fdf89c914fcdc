// The AD5844's focus moves: heights into coil codes through the calibrated coil model, the
// logical positions over the native range, the gravity limits and the end-stop learning.
#include <algorithm>
#include <cmath>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/common/lens_optics.h"
#include "camera/actuators/ois/CAutoFocusAD5844.h"
#include "camera/actuators/ois/ad5844_registers.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"

using namespace ad5844;

namespace {

constexpr float kCodesPerMa = 6.8233333f;  // 2047 / 300

}  // namespace

// The current model re-centred on the neutral height: D(u) = d0 + d1 u + d2 u^2 + d3 u^3 (mA,
// u in um from neutral). Its secant slope from neutral and its tangent slope, in mA per um.
float CAutoFocusAD5844::SecantSlope(float u) const {
    return m_apsCal.aps_vcm_d1_Delta + m_apsCal.aps_vcm_d2_Delta * u +
           m_apsCal.aps_vcm_d3_Delta * u * u;
}

float CAutoFocusAD5844::TangentSlope(float u) const {
    return m_apsCal.aps_vcm_d1_Delta + 2 * m_apsCal.aps_vcm_d2_Delta * u +
           3 * m_apsCal.aps_vcm_d3_Delta * u * u;
}

// Micrometres above the neutral height, in floating point: a calibration's neutral height can be
// any 32-bit value.
float CAutoFocusAD5844::FromNeutral(int32_t z) const {
    return static_cast<float>((static_cast<double>(z) - m_aps.neutralPosition) / 256.0);
}

int32_t CAutoFocusAD5844::SaggedNeutral() const {
    return actuator::SaturatingInt(m_aps.neutralPosition + (1.0 - m_storedGravity) * m_gravitySag);
}

uint16_t CAutoFocusAD5844::checkBzClampLimits(uint16_t native, float g) const {
    if (native < actuator::SaturatingInt((1 - g) * m_gravityLimits[0])) {
        return m_gravityLimits[0];
    }
    if (native > actuator::SaturatingInt((1 + g) * m_gravityLimits[1])) {
        return m_gravityLimits[1];
    }
    return native;
}

short CAutoFocusAD5844::BzClamped(short code, float g) const {
    const short clamped = Clamp(code);
    if (!m_bzClamp) {
        return clamped;
    }
    return static_cast<short>(checkBzClampLimits(static_cast<uint16_t>(clamped + 1024), g) - 1024);
}

void CAutoFocusAD5844::APSMoveToPositionOL(int z, int* achieved) {
    z = actuator::ClampToEndStops(z, actuator::SaturatingInt(m_apsCal.aps_bottomEndStop_zPos),
                                  actuator::SaturatingInt(m_apsCal.aps_topEndStop_zPos));
    const float u = FromNeutral(z);
    const float slope = SecantSlope(u);
    const short code =
        BzClamped(static_cast<short>(actuator::Clamp(
                      actuator::SaturatingInt(slope * (static_cast<double>(z) - SaggedNeutral()) *
                                              kCodesPerMa / 256.0),
                      -1023, 1023)),
                  0);
    m_currentPosition = static_cast<uint16_t>(code + 1024);
    ApsDACWrite(code, false);
    m_lastFocusDrive = actuator::SaturatingQuotient(m_lastFocusCode * 256.0, slope * kCodesPerMa);
    *achieved = m_lastFocusDrive;
}

void CAutoFocusAD5844::APSMoveToPosition(int delta, int* achieved) {
    const int32_t reference =
        std::clamp(m_aps.lastZFeedback, std::min(m_closedLoopRange.b, m_closedLoopRange.a),
                   std::max(m_closedLoopRange.b, m_closedLoopRange.a));
    const float sensitivity = m_apsCal.vcmSensitivity_mAum;
    float slope = TangentSlope(FromNeutral(reference));
    if (sensitivity != 0 && m_apsCal.apsCtrlGain0 != 0 && m_apsCal.apsCtrlGain1 != 0) {
        slope = std::clamp(slope, m_apsCal.apsCtrlGain0 * sensitivity,
                           std::max(m_apsCal.apsCtrlGain0, m_apsCal.apsCtrlGain1) * sensitivity);
    }
    slope *= m_moveGain;
    const short code = BzClamped(
        static_cast<short>(actuator::Clamp(
            actuator::SaturatingInt(slope * static_cast<double>(delta) * kCodesPerMa / 256.0),
            -1023, 1023)),
        1.0f);
    ApsDACWrite(code, false);
    m_lastFocusDrive = actuator::SaturatingQuotient(m_lastFocusCode * 256.0, slope * kCodesPerMa);
    *achieved = m_lastFocusDrive;
}

void CAutoFocusAD5844::APSMoveToPosition(int delta, int* achieved, int z) {
    const float slope = TangentSlope(FromNeutral(m_previousTarget)) * m_moveGain;
    const double feedForward =
        SecantSlope(FromNeutral(z)) * (static_cast<double>(z) - SaggedNeutral());
    const short code =
        BzClamped(static_cast<short>(actuator::Clamp(
                      actuator::SaturatingInt((feedForward + slope * static_cast<double>(delta)) *
                                              kCodesPerMa / 256.0),
                      -1023, 1023)),
                  1.0f);
    ApsDACWrite(code, false);
    m_lastFocusDrive = actuator::SaturatingQuotient(m_lastFocusCode * 256.0, slope * kCodesPerMa);
    *achieved = actuator::SaturatingInt(m_lastFocusDrive -
                                        (slope != 0 ? feedForward / slope : 0.0) + delta);
}

void CAutoFocusAD5844::APSPositionToDAC(int z, int reference, short* code) {
    const float slope = m_moveGain * SecantSlope(static_cast<float>(z) / 256.0f);
    *code = static_cast<short>(actuator::Clamp(
        actuator::SaturatingInt(slope * kCodesPerMa * (static_cast<double>(z) - reference) / 256.0),
        -1023, 1023));
}

uint16_t CAutoFocusAD5844::GetLogicalOLPosFromCurrentDAC() {
    const int span = m_maxLimited - m_minPosition + 1;
    if (span <= 0) {
        return 0;
    }
    const int native = std::clamp(m_lastFocusCode + 1024, int{m_minPosition}, int{m_maxLimited});
    return static_cast<uint16_t>((native - m_minPosition) * 256 / span);
}

void CAutoFocusAD5844::FocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    CAutoFocusDevice::FocusLimitsSet(minimum, maximum);
    m_maxLimited = maximum;
    m_dacLimits[0] = minimum;
    m_dacLimits[1] = maximum;
    m_gravityLimits[0] = minimum;
    m_gravityLimits[1] = maximum;
}

int CAutoFocusAD5844::UpdateZGravity(float g, bool apply) {
    m_gravityReceived = true;
    if (m_gravityOverrideOn) {
        g = m_gravityOverride;
    }
    if (!m_focusEnabled || (g == m_storedGravity && !m_gravityUpdatePending)) {
        return 0;
    }
    m_gravityUpdatePending = false;
    const float min = m_minPosition;
    const float lower = m_dacLimits[0];
    const float upper = m_dacLimits[1];
    const float max = m_maxLimited;
    m_gravityLimits[0] = static_cast<uint16_t>(
        lower >= min ? actuator::SaturatingInt((lower + min) / 2 + g * (lower - min) / 2)
                     : m_minPosition);
    m_gravityLimits[1] = static_cast<uint16_t>(
        max >= upper ? actuator::SaturatingInt((upper + max) / 2 + g * (max - upper) / 2)
                     : m_maxLimited);
    const uint16_t position = std::clamp(m_resetPosition, m_gravityLimits[0],
                                         std::max(m_gravityLimits[0], m_gravityLimits[1]));
    if (apply && position != m_currentPosition && m_driverState == kDriverActive) {
        if (ApsDACWrite(Clamp(position - 1024), false) == 0) {
            m_currentPosition = position;
        }
    }
    m_storedGravity = g;
    return 0;
}

void CAutoFocusAD5844::setEndStopClampFlag(int mode) {
    m_endStopClamp.ModeSet(mode);
    CLogger::Print("the new clamping mode is %d \n", mode);
}

void CAutoFocusAD5844::APSEndStopClampCompute(int target, int measured, int* out) {
    m_previousTarget = target;
    const int32_t clamped =
        actuator::ClampToEndStops(target, actuator::SaturatingInt(m_apsCal.aps_bottomEndStop_zPos),
                                  actuator::SaturatingInt(m_apsCal.aps_topEndStop_zPos));
    *out = m_endStopClamp.Compute(clamped, measured);
}
