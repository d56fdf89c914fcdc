/*
 * Keeps the state of a focus actuator and converts between its native positions, logical positions
 * from 0 to 255 and object distances. A relative move works from the remembered position, stores
 * the new one and hands it to MoveToPosition. The focus limits feed the logical conversion and the
 * open-loop sensitivity, while the closed-loop and GCOL ranges feed the distance conversion and
 * the other sensitivities, so limits and ranges have to be set before those results mean much.
 * Several methods only give a neutral answer, such as no delay or zero offset.
 */
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"

#include <algorithm>
#include <cstring>

#include "kfx/core/log.h"

namespace {

// The neutral positions that a calibration may plausibly give: 20 to 160 micrometres.
constexpr int32_t kNeutralLow = 20 * 256;
// Positions here have 8 fractional bits, so 160 micrometres are 40960.
constexpr int32_t kNeutralHigh = 160 * 256;

// Spreads the limits over 256 steps. With limits 100 and 612, position 356 gives 128, and 612
// would give 256 but is held at 255.
float LogicalFromLimits(uint16_t position, uint16_t minimum, uint16_t maximum) {
    // Equal or reversed limits have no usable span, and equal ones would divide by zero.
    if (maximum <= minimum) {
        return 0;
    }
    const float logical = 256.0f / static_cast<float>(maximum - minimum) *
                          (static_cast<float>(position) - static_cast<float>(minimum));
    return std::clamp(logical, 0.0f, 255.0f);
}

}  // namespace

CAutoFocusDevice::CAutoFocusDevice(const char* name, CObject* parent, CPeripheralBus* bus,
                                   unsigned long id)
    : CDeviceDriverPeripheral(name, parent, DeviceId{id}) {
    BusAttach(bus);
    std::memset(&m_rails, 0xFF, sizeof(m_rails));
}

void CAutoFocusDevice::Info() const {
    CDeviceDriver::Info();
    const InfoOutputter out = InfoOut();
    out("  Min position = %d, Max = %d, Step = %d\n", m_minPosition, m_maxPosition, m_stepSize);
    out("  Slew Rate Control = %s\n", m_slewRateControl ? "YES" : "NO");
    out("  Reset position = %d\n", m_resetPosition);
    out("  Current position = %d\n", m_currentPosition);
    out("  Current DAC = %d\n", m_currentDac);
}

int CAutoFocusDevice::InfinityToStandby(uint32_t* delay) {
    *delay = 0;
    Standby(true);
    return 1;
}

int CAutoFocusDevice::StandbyToInfinity(uint32_t* delay) {
    *delay = 0;
    // Unlike InfinityToStandby, this leaves the standby state as it is.
    return 1;
}

int CAutoFocusDevice::MoveForward() {
    // Without a known position there is nothing to step from, so no move is made and 0 is
    // returned.
    if (m_currentPosition == kUndefinedPosition) {
        return 0;
    }
    // Saturates below the mark of an undefined position rather than wrapping to the near end.
    const uint32_t next =
        std::min<uint32_t>(uint32_t{m_currentPosition} + m_stepSize, kUndefinedPosition - 1);
    m_currentPosition = static_cast<uint16_t>(next);
    return MoveToPosition(m_currentPosition);
}

int CAutoFocusDevice::MoveBackward() {
    if (m_currentPosition == 0) {
        return 0;
    }
    // Taking the larger value first keeps the unsigned subtraction from wrapping: with a step of
    // 10, position 25 goes to 15 and position 3 to 0.
    m_currentPosition = static_cast<uint16_t>(std::max(m_currentPosition, m_stepSize) - m_stepSize);
    return MoveToPosition(m_currentPosition);
}

void CAutoFocusDevice::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                                        bool fast) const {
    config->first = {static_cast<uint16_t>(fast ? 255 : 0), 3, 1000};
    config->second = {static_cast<uint16_t>(fast ? 80 : 200), 1, 1000};
    // The third stage is filled in but switched off. `fast` changes only the first value of the
    // other two.
    config->thirdEnable = 0;
    config->third = {1, 3, 0};
}

void CAutoFocusDevice::FocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    m_minPosition = minimum;
    m_maxPosition = maximum;
}

void CAutoFocusDevice::FocusLimitsGet(uint16_t* minimum, uint16_t* maximum) const {
    *minimum = m_minPosition;
    *maximum = m_maxPosition;
}

void CAutoFocusDevice::NativeFocusLimitsGet(uint16_t* minimum, uint16_t* maximum,
                                            uint16_t* units) const {
    *minimum = m_minPosition;
    *maximum = m_maxPosition;
    *units = kNativeDacUnits;
}

void CAutoFocusDevice::ClosedLoopFocusSearchLimitsSet(uint32_t a, uint32_t b) {
    // The words carry signed numbers, so 0xFFFFFF00 becomes -256. End `a` later maps to logical
    // 255 and end `b` to 0.
    m_closedLoopRange.a = static_cast<int32_t>(a);
    m_closedLoopRange.b = static_cast<int32_t>(b);
}

int CAutoFocusDevice::EnableAFRingingControlGet(uint8_t* enable) {
    *enable = 0;
    return 1;
}

int CAutoFocusDevice::FocusGravityZOverride(bool on, short z) {
    // The value has 8 fractional bits and covers -1.0 to 1.0, so 128 means 0.5. Anything outside
    // returns 1 and leaves the earlier override in place.
    if (z < -256 || z > 256) {
        return 1;
    }
    m_gravityOverrideOn = on;
    m_gravityOverride = static_cast<float>(z) / 256.0f;
    // Only switching on asks for an update. UpdateZGravity clears the request.
    if (on) {
        m_gravityUpdatePending = true;
    }
    return 0;
}

int CAutoFocusDevice::UpdateZGravity(float, bool) {
    m_gravityUpdatePending = false;
    return 0;
}

void CAutoFocusDevice::ApsGetZOffsetEst(float* a, float* b, float* c) const {
    for (float* out : {a, b, c}) {
        if (out != nullptr) {
            *out = 0;
        }
    }
}

void CAutoFocusDevice::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const {
    ApsGetZOffsetEst(a, b, c);
}

int32_t CAutoFocusDevice::ApsGetNeutralPositionValue(bool) const {
    const int32_t neutral = m_aps.neutralPosition;
    // Both bounds are accepted: 5120 is used as it is, 5119 gives the default.
    return neutral >= kNeutralLow && neutral <= kNeutralHigh ? neutral : kDefaultNeutralPosition;
}

void CAutoFocusDevice::APSGetZLogicalFocusPosFromObjectDist(int distance,
                                                            eLCAbsolutePositionSystemMode mode,
                                                            int* position) {
    if (position == nullptr) {
        KFX_ERROR("%s: %s: Invalid NULL param", Name(), "APSGetZLogicalFocusPosFromObjectDist");
        return;
    }
    const float d = static_cast<float>(distance) / 256.0f;
    // The reciprocal distance, as the optics take it; an object at no distance is at the lens.
    const float q = d == 0 ? 0 : std::clamp(16777216.0f / d, -2147483520.0f, 2147483520.0f);
    // For a distance of 25600, d is 100 and q is 167772. The clamp above uses the largest float
    // below 2^31, so this cast can't overflow.
    const int32_t p = APSGetPositionFromObjectDistance(static_cast<int>(q));
    const sLinearRange* range = mode == kApsModeClosedLoop ? &m_closedLoopRange
                                : mode == kApsModeGcol     ? &m_gcolRange
                                                           : nullptr;
    // Open-loop modes have no linear range and give 0, as does a range whose ends coincide, which
    // would divide by zero. Otherwise, with a = 25600 and b = 0, a position of 12800 gives 127.
    // The product is 64 bits wide, and results beyond the ends are not clamped.
    if (range == nullptr || range->a == range->b) {
        *position = 0;
        return;
    }
    *position = static_cast<int>(static_cast<int64_t>(p - range->b) * 255 / (range->a - range->b));
}

void CAutoFocusDevice::APSGetGCOLLinearEnds(int* a, int* b) const {
    if (a != nullptr) {
        *a = m_gcolRange.a;
    }
    if (b != nullptr) {
        *b = m_gcolRange.b;
    }
}

void CAutoFocusDevice::GetAFSensitivityUmPerFwDac(eLCAbsolutePositionSystemMode mode,
                                                  float* sensitivity) const {
    switch (mode) {
    // The span of the limits over 256 is the number of DAC units per logical step: 0 to 1024 gives
    // 4.
    case kApsModeOpenLoop:
    case kApsModeOpenLoop2:
    case kApsModeOpenLoop4:
    case kApsModeOpenLoop9:
        *sensitivity = m_sensitivity * m_currentPerDac *
                       (static_cast<float>(m_maxPosition - m_minPosition) / 256.0f);
        break;
    // One division by 256 removes the fractional bits, the other spreads the range over 256 steps.
    case kApsModeGcol:
        *sensitivity = static_cast<float>(m_gcolRange.a - m_gcolRange.b) / 256.0f / 256.0f;
        break;
    default:
        *sensitivity =
            static_cast<float>(m_closedLoopRange.a - m_closedLoopRange.b) / 256.0f / 256.0f;
        break;
    }
}

void CAutoFocusDevice::GetDefaultFocusPositionInfo(int distance, float offset, float scale,
                                                   float* focusDistance, float* infinity,
                                                   float* macro) const {
    if (focusDistance != nullptr) {
        const float d = static_cast<float>(distance) / 65536.0f;
        const float f = m_infinityChartDistance;
        // Solves 1/g = 1/d - 1/f: d = 100 and f = 500 give 125. With offset 30 and scale 10 the
        // result is (100 + 30 - 125) * 1000 / 10 = 500. The zero checks keep each division
        // defined.
        const float g = d == 0 || f == d ? 0 : d * f / (f - d);
        *focusDistance = g == 0 || scale == 0 ? 0 : (d + offset - g) * 1000.0f / scale;
    }
    if (infinity != nullptr) {
        *infinity = LogicalFromLimits(m_infinityPosition, m_minPosition, m_maxPosition);
    }
    if (macro != nullptr) {
        *macro = LogicalFromLimits(m_macroPosition, m_minPosition, m_maxPosition);
    }
}

// Takes out the thermal shift: ten degrees above the reference with a coefficient of 2 subtracts
// 20.
float CAutoFocusDevice::CorrectForTempTo25(double position, double temperature) const {
    return static_cast<float>(position - (temperature - kReferenceTemperature) *
                                             static_cast<double>(m_eflTemperatureCoefficient));
}

// The inverse of CorrectForTempTo25, up to float rounding; the sign must stay opposite in the two.
float CAutoFocusDevice::CorrectForTempFrom25(double position, double temperature) const {
    return static_cast<float>(position + (temperature - kReferenceTemperature) *
                                             static_cast<double>(m_eflTemperatureCoefficient));
}
