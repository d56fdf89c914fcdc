// The AD5844's focus moves: heights into coil codes through the calibrated coil model, the
// logical positions over the native range, the gravity limits and the end-stop learning.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/common/lens_optics.h"
#include "camera/actuators/ois/CAutoFocusAD5844.h"
#include "camera/actuators/ois/ad5844_registers.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"

using namespace ad5844;

namespace {

// Codes are signed about the middle of an 11-bit DAC, so the usable +-1023 codes span about +-150
// mA; 10 mA is about 68 codes.
constexpr float kCodesPerMa = 6.8233333f;  // 2047 / 300

}  // namespace

// The current model re-centred on the neutral height: D(u) = d0 + d1 u + d2 u^2 + d3 u^3 (mA,
// u in um from neutral). Its secant slope from neutral and its tangent slope, in mA per um.
float CAutoFocusAD5844::SecantSlope(float u) const {
    // This is (D(u) - d0) / u with the division already worked out, so it stays defined at
    // neutral, where it is just d1. With d1 = 2, d2 = 0.01, d3 = 0 and u = 100 it gives 3 mA per
    // um.
    return m_apsCal.aps_vcm_d1_Delta + m_apsCal.aps_vcm_d2_Delta * u +
           m_apsCal.aps_vcm_d3_Delta * u * u;
}

// The derivative of D(u), for small moves around a height. With the same d1 = 2, d2 = 0.01 and u =
// 100 it gives 4, against a secant of 3.
float CAutoFocusAD5844::TangentSlope(float u) const {
    return m_apsCal.aps_vcm_d1_Delta + 2 * m_apsCal.aps_vcm_d2_Delta * u +
           3 * m_apsCal.aps_vcm_d3_Delta * u * u;
}

// Micrometres above the neutral height, in floating point: a calibration's neutral height can be
// any 32-bit value.
float CAutoFocusAD5844::FromNeutral(int32_t z) const {
    // Heights are in 1/256 um, so 2560 above neutral comes out as 10. Subtracting as doubles keeps
    // two far-apart 32-bit heights from overflowing.
    return static_cast<float>((static_cast<double>(z) - m_aps.neutralPosition) / 256.0);
}

// The rest height under the stored gravity: neutral itself at g = 1, one m_gravitySag away at g =
// 0 and two at g = -1. The open-loop moves measure their lift from here.
int32_t CAutoFocusAD5844::SaggedNeutral() const {
    return actuator::SaturatingInt(m_aps.neutralPosition + (1.0 - m_storedGravity) * m_gravitySag);
}

// `g` widens the band that passes untouched. At 0 both limits are strict; at 1 the lower test
// compares with 0 and so drops out, while the upper threshold doubles. A code outside the band
// goes to the limit itself, not to the widened threshold.
uint16_t CAutoFocusAD5844::checkBzClampLimits(uint16_t native, float g) const {
    if (native < actuator::SaturatingInt((1 - g) * m_gravityLimits[0])) {
        return m_gravityLimits[0];
    }
    if (native > actuator::SaturatingInt((1 + g) * m_gravityLimits[1])) {
        return m_gravityLimits[1];
    }
    return native;
}

// The gravity limits are native codes, 0 to 2047, so the signed code is moved up by 1024 for the
// check and back down afterwards; code 0 is native 1024.
short CAutoFocusAD5844::BzClamped(short code, float g) const {
    const short clamped = Clamp(code);
    if (!m_bzClamp) {
        return clamped;
    }
    return static_cast<short>(checkBzClampLimits(static_cast<uint16_t>(clamped + 1024), g) - 1024);
}

// An absolute open-loop move. The slope comes from the height above true neutral, the lift from
// the sagged one: at 1 mA per um, a target 2560 (10 um) above the sagged neutral needs about 68
// codes.
void CAutoFocusAD5844::APSMoveToPositionOL(int z, int* achieved) {
    z = actuator::ClampToEndStops(z, actuator::SaturatingInt(m_apsCal.aps_bottomEndStop_zPos),
                                  actuator::SaturatingInt(m_apsCal.aps_topEndStop_zPos));
    const float u = FromNeutral(z);
    const float slope = SecantSlope(u);
    // The limit to +-1023 comes before the narrowing to short, as a large product would otherwise
    // wrap to another code. With g = 0 the gravity limits apply strictly.
    const short code =
        BzClamped(static_cast<short>(actuator::Clamp(
                      actuator::SaturatingInt(slope * (static_cast<double>(z) - SaggedNeutral()) *
                                              kCodesPerMa / 256.0),
                      -1023, 1023)),
                  0);
    m_currentPosition = static_cast<uint16_t>(code + 1024);
    ApsDACWrite(code, false);
    // The reported travel is worked back from m_lastFocusCode, so it shows the effect of the
    // limits. It is a lift from the sagged neutral in 1/256 um, not an absolute height.
    m_lastFocusDrive = actuator::SaturatingQuotient(m_lastFocusCode * 256.0, slope * kCodesPerMa);
    *achieved = m_lastFocusDrive;
}

// A closed-loop correction: `delta` becomes a coil code of its own, not an addition to the last
// code. The tangent slope at the measured height fits because the correction is a small step
// around it.
void CAutoFocusAD5844::APSMoveToPosition(int delta, int* achieved) {
    // The ends of m_closedLoopRange may come in either order; std::min and std::max sort them
    // because std::clamp needs its lower bound first. A stray feedback value then can't push the
    // cubic far outside the calibrated range.
    const int32_t reference =
        std::clamp(m_aps.lastZFeedback, std::min(m_closedLoopRange.b, m_closedLoopRange.a),
                   std::max(m_closedLoopRange.b, m_closedLoopRange.a));
    const float sensitivity = m_apsCal.vcmSensitivity_mAum;
    float slope = TangentSlope(FromNeutral(reference));
    if (sensitivity != 0 && m_apsCal.apsCtrlGain0 != 0 && m_apsCal.apsCtrlGain1 != 0) {
        // Holds the model's slope near the calibrated sensitivity. Gains of 0.8 and 1.2 with a
        // sensitivity of 2 mA per um allow 1.6 to 2.4. A zero in any of the three values turns the
        // bound off.
        slope = std::clamp(slope, m_apsCal.apsCtrlGain0 * sensitivity,
                           std::max(m_apsCal.apsCtrlGain0, m_apsCal.apsCtrlGain1) * sensitivity);
    }
    // Applied after the bound, so the gain can still take the slope beyond it.
    slope *= m_moveGain;
    // With g = 1 the lower gravity limit drops out and the upper one is widened, which leaves the
    // loop more room than the open-loop moves have.
    const short code = BzClamped(
        static_cast<short>(actuator::Clamp(
            actuator::SaturatingInt(slope * static_cast<double>(delta) * kCodesPerMa / 256.0),
            -1023, 1023)),
        1.0f);
    ApsDACWrite(code, false);
    m_lastFocusDrive = actuator::SaturatingQuotient(m_lastFocusCode * 256.0, slope * kCodesPerMa);
    *achieved = m_lastFocusDrive;
}

// The absolute form of the closed-loop move: the open-loop drive for `z` is fed forward and
// `delta` only corrects it. The slope is taken at m_previousTarget, so APSEndStopClampCompute has
// to run first for it to match the current target.
void CAutoFocusAD5844::APSMoveToPosition(int delta, int* achieved, int z) {
    const float slope = TangentSlope(FromNeutral(m_previousTarget)) * m_moveGain;
    // In mA times 256, since the lift is in 1/256 um; the division by 256 comes once, when the sum
    // is turned into a code.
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

// Only computes a code and writes nothing. The lift is measured from the caller's `reference`,
// with no gravity limits: 5120 (20 um) at a combined slope of 1 mA per um is about 136 codes.
void CAutoFocusAD5844::APSPositionToDAC(int z, int reference, short* code) {
    const float slope = m_moveGain * SecantSlope(static_cast<float>(z) / 256.0f);
    *code = static_cast<short>(actuator::Clamp(
        actuator::SaturatingInt(slope * kCodesPerMa * (static_cast<double>(z) - reference) / 256.0),
        -1023, 1023));
}

uint16_t CAutoFocusAD5844::GetLogicalOLPosFromCurrentDAC() {
    // The + 1 counts both end codes, which keeps the top of the range at 255: over 0 to 2047 the
    // span is 2048, so native 2047 gives 2047 * 256 / 2048 = 255 and native 1024 gives 128.
    const int span = m_maxLimited - m_minPosition + 1;
    // An inverted range would break both the division and std::clamp, so it reports position 0.
    if (span <= 0) {
        return 0;
    }
    const int native = std::clamp(m_lastFocusCode + 1024, int{m_minPosition}, int{m_maxLimited});
    return static_cast<uint16_t>((native - m_minPosition) * 256 / span);
}

void CAutoFocusAD5844::FocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    // The order matters: updateAFDACLimits reads m_minPosition and m_maxLimited, and the gravity
    // limits are then copied from its result.
    CAutoFocusDevice::FocusLimitsSet(minimum, maximum);
    m_maxLimited = maximum;
    updateAFDACLimits();
    // Starts the gravity limits at the plain DAC limits; UpdateZGravity later moves them outward
    // according to the direction of gravity.
    m_gravityLimits[0] = m_dacLimits[0];
    m_gravityLimits[1] = m_dacLimits[1];
    // The search ranges follow the native limits once there is a calibration.
    if (m_searchRangeAtCalibration && m_apsCal.cameraModule != 0) {
        // Skipped while there is no calibrated module, as the search range is worked out from the
        // calibration.
        ApsCalculateSearchRange();
    }
}

// Shifts the focus limits with gravity along the axis and, if `apply` is set, moves the lens to
// suit. The flag that gravity has arrived is set even when the call then does nothing.
int CAutoFocusAD5844::UpdateZGravity(float g, bool apply) {
    m_gravityReceived = true;
    if (m_gravityOverrideOn) {
        g = m_gravityOverride;
    }
    // A disabled focus returns before the pending flag is cleared, so the update is still carried
    // out once focus is enabled, even for an unchanged `g`.
    if (!m_focusEnabled || (g == m_storedGravity && !m_gravityUpdatePending)) {
        return 0;
    }
    m_gravityUpdatePending = false;
    const float min = m_minPosition;
    const float lower = m_dacLimits[0];
    const float upper = m_dacLimits[1];
    const float max = m_maxLimited;
    // Interpolates between the native end at g = -1 and the DAC limit at g = 1. With a minimum of
    // 0 and a lower limit of 200, g = 0 gives 100.
    m_gravityLimits[0] = static_cast<uint16_t>(
        lower >= min ? actuator::SaturatingInt((lower + min) / 2 + g * (lower - min) / 2)
                     : m_minPosition);
    // The upper limit runs the other way, from the DAC limit at g = -1 to the native maximum at g
    // = 1: 1847 and 2047 give 1947 at g = 0.
    m_gravityLimits[1] = static_cast<uint16_t>(
        max >= upper ? actuator::SaturatingInt((upper + max) / 2 + g * (max - upper) / 2)
                     : m_maxLimited);
    // Starts from the requested position rather than the current one, so a lens held back by a
    // limit returns to its request when the limit moves away. std::max keeps the bounds in order
    // for std::clamp.
    const uint16_t position = std::clamp(m_resetPosition, m_gravityLimits[0],
                                         std::max(m_gravityLimits[0], m_gravityLimits[1]));
    if (apply && position != m_currentPosition && m_driverState == kDriverActive) {
        // The position is recorded only after a successful write, so m_currentPosition doesn't
        // claim a move that failed.
        if (GravityPositionWrite(position) == 0) {
            m_currentPosition = position;
        }
    }
    m_storedGravity = g;
    // The hall coupling's working ends are the module group's.
    float bzLower = m_bzLimitsBase[0];
    // Each update starts from the base limits, so successive gravity changes don't build on one
    // another.
    float bzUpper = m_bzLimitsBase[1];
    UpdateBzLimits(&bzLower, &bzUpper);
    m_bzLimits[0] = static_cast<short>(bzLower);
    m_bzLimits[1] = static_cast<short>(bzUpper);
    return 0;
}

int CAutoFocusAD5844::GravityPositionWrite(uint16_t native) {
    return ApsDACWrite(Clamp(native - 1024), false);
}

void CAutoFocusAD5844::setEndStopClampFlag(int mode) {
    m_endStopClamp.ModeSet(mode);
    CLogger::Print("the new clamping mode is %d \n", mode);
}

// Prepares a closed-loop step: schedules the gain, remembers the target and passes the clamped
// target on to m_endStopClamp. The difference is taken in 64 bits because two 32-bit targets can
// lie further apart than an int holds.
void CAutoFocusAD5844::APSEndStopClampCompute(int target, int measured, int* out) {
    // A move of more than 10 um: the on-chip loop's gain is scheduled by the target's height
    // around the set gain, within 5 %.
    if (m_gainScheduling && std::abs(static_cast<int64_t>(m_previousTarget) - target) > 2560) {
        // With m_gainChange of 1.0 and 0.001 per um, a target of 7680 (30 um) gives a factor of
        // 1.03.
        const double change = std::clamp(
            m_gainChange[0] + static_cast<double>(m_gainChange[1]) * target / 256.0, 0.95, 1.05);
        // The factor multiplies the set gain, not the one last written, so repeated moves don't
        // compound. A set gain of 6 becomes 6.18 at a factor of 1.03, and 3.5 to 10 bounds the
        // result.
        FocusGainWrite(static_cast<float>(std::clamp(m_innerLoopGain * change, 3.5, 10.0)));
    }
    // Stores the target as requested, before the end-stop clamp; the next call measures its move
    // from it and the feed-forward move takes its slope there.
    m_previousTarget = target;
    const int32_t clamped =
        actuator::ClampToEndStops(target, actuator::SaturatingInt(m_apsCal.aps_bottomEndStop_zPos),
                                  actuator::SaturatingInt(m_apsCal.aps_topEndStop_zPos));
    *out = m_endStopClamp.Compute(clamped, measured);
}

float CAutoFocusAD5844::CurrentAt(float um) const {
    const sApsCalData& c = m_apsCal;
    return c.aps_vcm_c0_mAum + c.aps_vcm_c1_mAum * um + c.aps_vcm_c2_mAum * um * um +
           c.aps_vcm_c3_mAum * um * um * um;
}

// Has its own coefficients rather than solving CurrentAt backwards, so the two need not be exact
// inverses of each other.
float CAutoFocusAD5844::HeightAt(float ma) const {
    const sApsCalData& c = m_apsCal;
    return c.aps_vcm_c0_ummA + c.aps_vcm_c1_ummA * ma + c.aps_vcm_c2_ummA * ma * ma +
           c.aps_vcm_c3_ummA * ma * ma * ma;
}

// The fractional move: the ringing control skips its next mode change.
void CAutoFocusAD5844::MoveToPosition(uint16_t position, uint16_t fraction) {
    m_fractionalMove = true;
    const double span = m_maxLimited - m_minPosition + 1;
    // The fraction is in 1/65536 of a logical step. Over 0 to 2047, position 128 with fraction
    // 32768 is 128.5 * 2048 / 256 = native 1028.
    const int native =
        m_minPosition + actuator::SaturatingInt((fraction / 65536.0 + position) * span / 256);
    // Keeps the request before the gravity limits are applied, for UpdateZGravity to start from.
    m_resetPosition = static_cast<uint16_t>(native);
    m_currentPosition = m_focusEnabled
                            ? std::clamp(static_cast<uint16_t>(native), m_gravityLimits[0],
                                         std::max(m_gravityLimits[0], m_gravityLimits[1]))
                            : m_fixedPosition;
    ApsDACWrite(Clamp(m_currentPosition - 1024), false);
}

// The height of a code, from the coil model inside its linear range and along its end tangents
// outside; `g` is gravity along the axis.
void CAutoFocusAD5844::GetOLTargetPosition(short code, int* z, float g) {
    // Takes off the part of the code that only holds the lens against gravity: nothing at g = 1,
    // half of m_sagCodes at 0 and all of it at -1. With 40 sag codes, g = 0 takes off 20.
    const float p = code - 0.5f * (1 - g) * m_sagCodes;
    const float lo = m_apsCal.linear_Bottom_Delta_DAC;
    const float hi = m_apsCal.linear_Top_Delta_DAC;
    const auto slopeAt = [&](float ma) {
        const sApsCalData& c = m_apsCal;
        return c.aps_vcm_c1_ummA + 2 * c.aps_vcm_c2_ummA * ma + 3 * c.aps_vcm_c3_ummA * ma * ma;
    };
    double height = 0;
    if (p < lo) {
        // A straight line continues the curve from its end, since a cubic can bend away quickly
        // outside its linear range. A point 10 mA below `lo` with an end slope of 0.5 um per mA
        // lies 5 um lower.
        height = HeightAt(lo / kCodesPerMa) + (p - lo) / kCodesPerMa * slopeAt(lo / kCodesPerMa);
    } else if (p > hi) {
        height = HeightAt(hi / kCodesPerMa) + (p - hi) / kCodesPerMa * slopeAt(hi / kCodesPerMa);
    } else {
        height = HeightAt(p / kCodesPerMa);
    }
    int32_t value = Q8Height(height);
    // A zero top end stop means the stops aren't set, and clamping to them would flatten the
    // height.
    if (m_apsCal.aps_topEndStop_zPos != 0) {
        value = actuator::ClampToEndStops(value,
                                          actuator::SaturatingInt(m_apsCal.aps_bottomEndStop_zPos),
                                          actuator::SaturatingInt(m_apsCal.aps_topEndStop_zPos));
    }
    *z = value;
    // Also replaces the stored open-loop target, so a caller that only wants the conversion has to
    // save and restore it.
    m_olTarget = value;
}

int32_t CAutoFocusAD5844::Q8Height(double um) {
    return actuator::SaturatingInt(um * 256.0);
}

// The height that gravity-compensated open loop aims for: ten fixed-point steps of the coil
// model against its inverse.
int CAutoFocusAD5844::GetZGCOLTarget() {
    double z = m_olTarget;
    for (int i = 0; i < 10; ++i) {
        // The forward half of a step: the code that an open-loop move to `z` would use, without
        // the gravity limits and without writing it.
        const short code =
            Clamp(actuator::SaturatingInt(SecantSlope(FromNeutral(actuator::SaturatingInt(z))) *
                                          kCodesPerMa * (z - SaggedNeutral()) / 256.0));
        int zt = 0;
        // GetOLTargetPosition overwrites m_olTarget, so the goal is put back after each call;
        // otherwise the loop would chase its own estimate.
        const int32_t desired = m_olTarget;
        GetOLTargetPosition(code, &zt, m_storedGravity);
        m_olTarget = desired;
        CLogger::Print("%s: %s Iter %d: zDesired: %f, zIter %f, zTmp %f, delta %f\n", Name(),
                       "GetZGCOLTarget", i, desired / 256.0, z / 256.0, zt / 256.0,
                       (static_cast<double>(desired) - zt) / 256.0);
        // Moves the estimate by the remaining error: if 25600 is wanted and the model gives 25000,
        // `z` rises by 600. All ten steps run, with no test for convergence.
        z += static_cast<double>(desired) - zt;
    }
    return actuator::SaturatingInt(z);
}

uint16_t CAutoFocusAD5844::DoZtoOLMapping(uint16_t position) {
    const int span = m_maxLimited - m_minPosition + 1;
    if (span <= 0) {
        return 0;
    }
    // The lower DAC limit as a logical position: a limit of 256 over 0 to 2047 gives 32. Gravity
    // scales it below, from 0 at g = -1 through 16 at g = 0 to 32 at g = 1.
    const int floor = (m_dacLimits[0] - m_minPosition) * 256 / span;
    const int gravityFloor = actuator::SaturatingInt((m_storedGravity + 1) * floor * 0.5);
    // Positions at or under the floor map to 0, which also keeps the subtraction at the end from
    // going below zero.
    if (position <= gravityFloor) {
        return 0;
    }
    const int ceiling = actuator::SaturatingInt((m_storedGravity + 1) * (255 - floor) * 0.5 +
                                                (m_dacLimits[1] - m_minPosition) * 256 / span);
    if (position >= ceiling) {
        return 255;
    }
    // Shifted, not rescaled: with a floor of 16, position 100 becomes 84.
    return static_cast<uint16_t>(position - gravityFloor);
}

// The filtered target and the velocity damping of the velocity open loop; 0 for the first four
// steps, while the filter fills.
float CAutoFocusAD5844::VelocityStep(float input) {
    VelocityFilter& f = m_velocity;
    // Seeding the filter with the first input saves it a long climb from its old state.
    if (f.steps < 1) {
        f.filtered = input;
    }
    // A first-order low-pass whose weights add up to 1, so a steady input passes unchanged. After
    // a step from 0 to 1000 it gives about 112, then 311.
    f.filtered = 0.11216024f * (f.previousInput + input) + 0.7756795f * f.filtered;
    f.previousInput = input;
    const float feedback = static_cast<float>(m_aps.lastZFeedback);
    // The last height is still refreshed during these steps, so the first real velocity spans one
    // step and not the whole start.
    if (f.steps < 4) {
        ++f.steps;
        f.previousZ = feedback;
        f.velocity = 0;
        return 0;
    }
    // The change in height since the last step times the gain, plus about 4 % of the previous
    // value, which smooths out measurement noise.
    f.velocity = m_velocityDampingGain * (feedback - f.previousZ) + 0.04321f * f.velocity;
    f.previousZ = feedback;
    return f.velocity;
}

// Only stores the target as a signed code; the coil is driven when APSMaintainDACVelOL runs.
// Position 128 over 0 to 2047 gives code 0.
void CAutoFocusAD5844::MoveToPositionVelOL(uint16_t position) {
    const int span = m_maxLimited - m_minPosition + 1;
    m_rawTarget = Clamp(m_minPosition + ((span * position) >> 8) - 1024);
}

void CAutoFocusAD5844::APSMoveToPositionVelOL(int z, int* achieved) {
    z = actuator::ClampToEndStops(z, actuator::SaturatingInt(m_apsCal.aps_bottomEndStop_zPos),
                                  actuator::SaturatingInt(m_apsCal.aps_topEndStop_zPos));
    // m_velocity is shared with APSMaintainDACVelOL: the filter holds heights here and codes
    // there.
    const float velocity = VelocityStep(static_cast<float>(z));
    const bool running = m_velocity.steps > 3;
    const float target = m_velocity.filtered + velocity;
    // Truncating to whole micrometres keeps the slope constant for small changes of the filtered
    // height.
    const float slope =
        OpenLoopSlope(std::trunc(FromNeutral(actuator::SaturatingInt(m_velocity.filtered))));
    // No lift is asked for until the filter has taken four steps.
    const double lift = running ? static_cast<double>(target) - SaggedNeutral() : 0.0;
    const short code =
        BzClamped(static_cast<short>(actuator::Clamp(
                      actuator::SaturatingInt(slope * lift * kCodesPerMa / 256.0), -1023, 1023)),
                  0);
    ApsDACWrite(code, false);
    m_lastFocusDrive = actuator::SaturatingQuotient(m_lastFocusCode * 256.0, slope * kCodesPerMa);
    *achieved = m_lastFocusDrive;
}

void CAutoFocusAD5844::APSMaintainDACVelOL() {
    const float velocity = VelocityStep(m_rawTarget);
    const float sensitivity = m_apsCal.vcmSensitivity_mAum;
    float slope = m_moveGain * SecantSlope(static_cast<float>(m_olTarget) / 256.0f);
    if (sensitivity != 0) {
        // Keeps the slope within 20 % of the calibrated sensitivity; a sensitivity of 0 means
        // there is none to compare with.
        slope = std::clamp(slope, 0.8f * sensitivity, 1.2f * sensitivity);
    }
    // The filtered value is already a code, so only the velocity, which is in height units, goes
    // through the slope. The code is 0 until the filter has filled.
    const short code = m_velocity.steps > 3
                           ? Clamp(actuator::SaturatingInt(slope * kCodesPerMa * velocity / 256.0 +
                                                           m_velocity.filtered))
                           : 0;
    ApsDACWrite(code, false);
}

// The focus DAC limits: the whole native range, or with limiting the range that keeps the lens
// short of the closest object distance the module allows.
void CAutoFocusAD5844::updateAFDACLimits() {
    const float limit = m_apsCal.apsProjectConst;
    if (!m_dacLimiting || limit == 0) {
        m_dacLimits[0] = m_minPosition;
        m_dacLimits[1] = m_maxLimited;
        return;
    }
    const double f = GetNominalEFL() / 65536.0;
    // The thin-lens image distance for an object at `limit`. With 100 and a focal length of 4, v
    // is 400 / 96 = 4.167, so the lens must extend by 0.167 mm, or 167 um.
    const double v = limit * f / (limit - f);
    const double umPerCode = m_apsCal.vcmSensitivity / kCodesPerMa;
    // The codes between the two calibrated peaks that this extension doesn't need. At 1 um per mA,
    // 167 um is 1137 codes, so peaks of 1700 and 500 leave 63 to take off the top.
    double margin =
        umPerCode != 0 ? m_apsCal.mcupPeak - 1000 * std::fabs(v - f) / umPerCode - m_apsCal.infdPeak
                       : 0;
    // Applies when less than 15 um of travel lies above mcupPeak, which is about 102 codes at 1 um
    // per mA. The margin is then a fixed 85 um, about 580 codes at that sensitivity.
    if (m_macroLimitingMode != 0 && Group() == ModuleGroup::kWide && umPerCode != 0 &&
        m_apsCal.vcmSensitivity * (m_maxPosition - m_apsCal.mcupPeak) / kCodesPerMa < 15) {
        margin = 85 / umPerCode;
    }
    // The bottom of the linear range, or of the closed-loop range if that is zero, less 25 um of
    // spare travel.
    const double bottom = (m_apsCal.linear_zLaser_BottomLin != 0 ? m_apsCal.linear_zLaser_BottomLin
                                                                 : m_closedLoopRange.b) /
                              256.0 -
                          25;
    double code = CurrentAt(static_cast<float>(bottom)) * kCodesPerMa;
    // The lower of the two codes wins, so the limit doesn't cut into the linear range.
    if (m_apsCal.linear_Bottom_Delta_DAC != 0 && m_apsCal.linear_Bottom_Delta_DAC < code) {
        code = m_apsCal.linear_Bottom_Delta_DAC;
    }
    // Within the native range whatever the calibration's peaks and coil model give.
    const double lower =
        m_minPosition + std::max(0.0, std::trunc(code + 0.5 + 1024) - m_minPosition);
    const double upper = m_maxLimited - std::trunc(margin + 0.5);
    // Limited to 11 bits before the narrowing, as a negative value would wrap to a large unsigned
    // one.
    m_dacLimits[0] = static_cast<uint16_t>(std::clamp(actuator::SaturatingInt(lower), 0, 2047));
    m_dacLimits[1] = static_cast<uint16_t>(std::clamp(actuator::SaturatingInt(upper), 0, 2047));
}

void CAutoFocusAD5844::FocusDACLimitingEnable(bool on) {
    // m_dacLimits change at once, but the gravity limits used by the moves follow only when
    // UpdateZGravity or FocusLimitsSet next works them out.
    m_dacLimiting = on;
    updateAFDACLimits();
}

void CAutoFocusAD5844::FocusMacroLimitingMode(uint32_t mode) {
    m_macroLimitingMode = mode;
    updateAFDACLimits();
}

// Reports the full native maximum, not the one lowered by FocusLimitsSet. Eleven bits cover codes
// 0 to 2047.
void CAutoFocusAD5844::NativeFocusLimitsGet(uint16_t* minimum, uint16_t* maximum,
                                            uint16_t* bits) const {
    *minimum = m_minPosition;
    *maximum = m_maxPosition;
    *bits = 11;
}
