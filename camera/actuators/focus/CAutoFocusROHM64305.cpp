// The ROHM64305's chip side: probe, reset, the code write, park and wake, ringing control, the
// moves between heights and codes, the DAC limits and the gravity window.
#include "camera/actuators/focus/CAutoFocusROHM64305.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/rtxc.h"

using namespace rohm_aps;

namespace {

// Turns lens heights and logical positions into 11-bit coil codes centred on 1024, and reads back
// the sensors and the coil temperature. Codes are held by two layers of limits: updateAFDACLimits
// derives m_dacLimits from the focus limits and the calibration, and UpdateZGravity refreshes the
// gravity window that WindowedCode and HeightCode apply. The open-loop moves subtract rest height
// and sag before HeightCode, while the velocity loop stores a target that APSMaintainDACVelOL
// drives on repeated calls. Reset reads the calibration for its bias and resonance registers, so
// m_cal must be filled first. Sensor readings pass through the shared m_sensorBlock.
constexpr uint8_t kVersionRegister = 0x01;
constexpr uint8_t kCoilRegister = 0x0A;
constexpr uint8_t kRingingRegister = 0x06;
constexpr uint8_t kStandbyRegister = 0x3E;
constexpr uint16_t kKindFive = 5;
constexpr uint16_t kKindNine = 9;
// The comparison in Reset is inclusive: version 0xB0 is refused and 0xB1 is accepted.
constexpr uint16_t kLastDeprecatedVersion = 0xB0;
constexpr uint16_t kIsrcOn = 0x0301;
constexpr uint16_t kIsrcOff = 0x0101;
// Twice the input weight plus the memory weight is 1 (0.2243 + 0.7757), so a steady input passes
// through at its own value. Changing one weight alone would shift every settled target.
constexpr float kFilterInput = 0.11216024f;
constexpr float kFilterMemory = 0.7756795f;
constexpr float kSpeedMemory = 0.04321f;

// The record has one valid word for the measured start and end steps; a module whose end step
// was not measured carries 0 there, which would put the macro limit below the stroke.
bool EndStepValid(const sApsCalData& cal) {
    return cal.vcmStartStepDACValid != 0 && cal.vcmEndStepDAC != 0;
}

}  // namespace

CAutoFocusROHM64305::CAutoFocusROHM64305(const char* name, CObject* parent, CSMBusController* bus,
                                         uint16_t kind)
    : CAutoFocusRohmAps(name, parent, bus), m_chipKind(kind) {
    m_sensitivity = 2.3f;
    m_currentPerDac = kMaPerDac;
    m_infinityChartDistance = 7800;
    m_macroChartDistance = 400;
    m_eflTemperatureCoefficient = 2.55f;
}

CAutoFocusROHM64305::~CAutoFocusROHM64305() {
    Standby(true);
}

// The type code is not looked at: the chip answers at its sensor port and names its kind at the
// control port. It is reset later, with its calibration.
CAutoFocusDevice* CAutoFocusROHM64305::IsAttached(CSMBusController* bus, const char* name,
                                                  CObject* parent, const sCImageSensorInfo*,
                                                  unsigned long) {
    if (bus == nullptr) {
        return nullptr;
    }
    uint8_t bytes[2] = {};
    if (bus->Read(kSensorAddress, &kIdentityRegister, 1, bytes, sizeof bytes, kBusTimeout) !=
        SMB_OK) {
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    if (bus->Read(kControlAddress, &kIdentityRegister, 1, bytes, sizeof bytes, kBusTimeout) !=
            SMB_OK ||
        bytes[0] != 0 || (bytes[1] != kKindFive && bytes[1] != kKindNine)) {
        return nullptr;
    }
    // The kind read here is kept for the driver's life and selects the register sequences in Reset
    // and Standby.
    return new CAutoFocusROHM64305(name, parent, bus, bytes[1]);
}

void CAutoFocusROHM64305::DeprecatedReport() const {
    CLogger::Print(
        "CAutoFocusROHM64305 line %d ERROR: deprecated hardware.  This device is not "
        "supported \n",
        __LINE__);
}

void CAutoFocusROHM64305::DriveQueue(uint16_t code) {
    // The mask keeps 11 bits and does not limit: 2048 would go out as 0. Codes have to be clamped
    // before they get here.
    Queue(kDriveRegister, code & 0x7FF);
}

int CAutoFocusROHM64305::Reset() {
    if (m_chipKind == kKindFive) {
        // This kind has its mode register written before the version is read, using the remembered
        // ISRC state, so that choice survives a reset.
        Queue(kModeRegister, m_isrcState != 0 ? kIsrcOn : kIsrcOff);
        Trigger();
    }
    KS_delay(0, 10);
    uint8_t version[2] = {};
    const int read = RegisterRead(kControlAddress, &kVersionRegister, 1, version, 2);
    m_chipVersion = static_cast<uint16_t>(version[0] << 8 | version[1]);
    // A failed read counts as deprecated too, whatever value the version bytes hold.
    m_deprecated = read != SMB_OK || m_chipVersion <= kLastDeprecatedVersion;
    if (m_deprecated) {
        DeprecatedReport();
    } else {
        if (m_chipKind != kKindFive) {
            Queue(0x3D, 0x0400);
        }
        Queue(0x04, 0x4000);
        Queue(0x17, 0x4316);
        Queue(0x11, 0x0000);
        Trigger();
        Queue(0x13, 0x0505);
        Trigger();
        // Calibration option 248 sets both top bits of the bias register, except on module 26;
        // otherwise only the lower of the two is set. The other bits come from m_biasReg.
        const bool highBias = m_cal.apsCalibrationOption == 248 && m_cal.cameraModule != 26;
        Queue(0x04, static_cast<uint16_t>(m_biasReg | (highBias ? 0xC000 : 0x4000)));
        Queue(0x10, m_afeOffsetReg);
        Queue(0x12, m_afeOffsetRegC);
        Trigger();
        // The coil is put at zero current before the remaining setup registers are written.
        Queue(kDriveRegister, kZeroCurrent);
        uint16_t period = 0;
        if (m_chipKind == kKindFive) {
            Queue(0x14, 0x0133);
            Queue(0x15, 0x0155);
            Queue(0x16, 0x0000);
            Queue(kStandbyRegister, 0x0000);
            Queue(0x3F, 0x0005);
            Queue(0x40, 0x0003);
            period = 1064;
        } else {
            Queue(0x14, 0x0115);
            Queue(0x15, 0x0155);
            Queue(0x16, 0x0115);
            Queue(0x3F, 0x0005);
            Queue(0x40, 0x0001);
            period = 255;
        }
        Trigger();
        Queue(0x41, period);
        Queue(0x42, 0x0001);
        Queue(kRingingRegister, 0x0275);
        Trigger();
        // The resonance in the chip's 0.4 Hz steps from 49.2 Hz, kept inside the field below the
        // enable bit: a module without a resonance must not set the register's upper bits.
        const int32_t step = actuator::SaturatingInt((m_cal.afResFreq - 49.2) / 0.4 + 48);
        // A resonance of 80.1 Hz gives 77.25 + 48 = 125.25, so step 125 and register value 0x27D.
        // A resonance of zero gives about -75, which is clamped to 0 and leaves just the enable
        // bit, 0x200.
        Queue(kRingingRegister, static_cast<uint16_t>(actuator::Clamp(step, 0, 0x1FF) | 0x200));
    }
    // The returned status and m_resetStatus come from this last trigger alone; a failed version
    // read shows in m_deprecated.
    const int status = Trigger();
    KS_delay(0, 1);
    m_coilReadCounter = 0;
    m_resetStatus = static_cast<uint16_t>(status != SMB_OK);
    return status;
}

int CAutoFocusROHM64305::Standby(bool enter) {
    if (!enter) {
        m_driverState = kDriverActive;  // the reset sets the chip up again
        return 0;
    }
    if (m_driverState == kDriverStandby) {
        return 0;
    }
    if (m_focusEnabled) {
        if (m_currentDac != kZeroCurrent) {
            m_rawActuatorValue = kZeroCurrent;
            DriveWrite(kZeroCurrent);
        }
        m_currentDac = kZeroCurrent;
        // The zero-current code is triggered before the mode register is cleared, so the coil is
        // released while the chip still runs. The standby register follows for both kinds.
        if (m_chipKind == kKindFive) {
            Queue(kDriveRegister, kZeroCurrent);
            Trigger();
            Queue(kModeRegister, 0x0000);
            Trigger();
        }
        Queue(kStandbyRegister, 0x0000);
        Trigger();
    }
    m_driverState = kDriverStandby;
    return 0;
}

int CAutoFocusROHM64305::StandbyToInfinity(uint32_t* delay) {
    *delay = 1000000;
    if (!m_focusEnabled) {
        DriveWrite(m_fixedPosition);
        return 1;
    }
    // Standby leaves m_currentDac at zero current, so after a park this test fails and the move is
    // made, unless the lower limit is zero current itself. A return of 0 means the move was
    // written.
    if (m_currentDac == m_minPosition) {
        return 1;
    }
    m_currentDac = m_minPosition;
    m_rawActuatorValue = static_cast<int16_t>(m_minPosition);
    DriveWrite(m_minPosition);
    return 0;
}

int CAutoFocusROHM64305::FocusISRCEnableSet(bool on) {
    // The request is kept even while ringing control is off. Asking for ISRC then leaves it off,
    // and a later EnableAFRingingControlSet(1) replays the request and writes kIsrcOn.
    m_isrcRequested = on;
    const uint8_t next = m_ringingControl != 0 && on ? 1 : 0;
    if (m_ringingControl == 0) {
        m_isrcState = 0;
        Queue(kModeRegister, kIsrcOff);
        return Trigger();
    }
    // An unchanged state costs no bus traffic.
    if (next == m_isrcState) {
        return 0;
    }
    m_isrcState = next;
    Queue(kModeRegister, next != 0 ? kIsrcOn : kIsrcOff);
    return Trigger();
}

int CAutoFocusROHM64305::EnableAFRingingControlSet(uint8_t enable) {
    m_ringingControl = enable != 0;
    return FocusISRCEnableSet(m_isrcRequested != 0);
}

int CAutoFocusROHM64305::EnableAFRingingControlGet(uint8_t* enable) {
    *enable = m_ringingControl;
    return 0;
}

uint16_t CAutoFocusROHM64305::WindowedCode(uint16_t target) const {
    // With a window of 300 to 1800, a target of 250 gives 300 and 1900 gives 1800.
    if (target < m_gravityWindow[0]) {
        return m_gravityWindow[0];
    }
    return std::min(target, m_gravityWindow[1]);
}

void CAutoFocusROHM64305::MoveToPositionVelOL(uint16_t position) {
    m_logicalTarget = LogicalCode(position, 0);
    const uint16_t code = m_focusEnabled ? WindowedCode(m_logicalTarget) : m_fixedPosition;
    m_currentDac = code;
    // Nothing is sent here; APSMaintainDACVelOL moves the coil towards this target over its next
    // calls.
    m_velocity.target = code;
}

uint16_t CAutoFocusROHM64305::GetLogicalOLPosFromCurrentDAC() {
    const int span = m_maxHWPosLimited - m_minPosition + 1;
    // Crossed limits give 0, and leaving here also keeps std::clamp below from getting a lower
    // bound above its upper one.
    if (span <= 0) {
        return 0;
    }
    const int code = std::clamp<int>(m_rawActuatorValue, m_minPosition, m_maxHWPosLimited);
    // Limits of 400 and 1423 span 1024 codes: code 912 maps to 128 and 1423 to 255. The 1 added to
    // the span keeps the top code from reaching 256.
    return static_cast<uint16_t>(std::min(255, (code - m_minPosition) * 256 / span));
}

uint16_t CAutoFocusROHM64305::DoZtoOLMapping(uint16_t code) {
    const int span = m_maxHWPosLimited - m_minPosition + 1;
    if (span <= 0) {
        return 0;
    }
    // The shift runs from nothing at gravity -1 to the whole lower DAC limit at +1. With that
    // limit at 400 and gravity 0 it is 200, so code 1112 is mapped as 912.
    const double sag = (m_currentGravityZ + 1) * 0.5 * m_dacLimits[0];
    const int c =
        std::clamp(actuator::SaturatingInt(code - sag), int{m_minPosition}, int{m_maxHWPosLimited});
    return static_cast<uint16_t>(std::min(255, (c - m_minPosition) * 256 / span));
}

void CAutoFocusROHM64305::FocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    // Dropping the top bit makes the doubled value fit 16 bits.
    NativeFocusLimitsSet(static_cast<uint16_t>((minimum & 0x7FFF) * 2),
                         static_cast<uint16_t>((maximum & 0x7FFF) * 2));
}

void CAutoFocusROHM64305::FocusLimitsGet(uint16_t* minimum, uint16_t* maximum) const {
    *minimum = m_minPosition / 2;
    *maximum = m_maxPosition / 2;
}

void CAutoFocusROHM64305::NativeFocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    m_minPosition = CodeClamp(minimum);
    m_maxPosition = CodeClamp(maximum);
    // The derived limits start from the two just stored, so they are recomputed at once, as they
    // are after a change of limiting or macro mode.
    updateAFDACLimits();
}

// These are the limits as set and clamped, not the narrower m_maxHWPosLimited that the calibration
// may give.
void CAutoFocusROHM64305::NativeFocusLimitsGet(uint16_t* minimum, uint16_t* maximum,
                                               uint16_t* units) const {
    *minimum = m_minPosition;
    *maximum = m_maxPosition;
    *units = 11;
}

void CAutoFocusROHM64305::FocusDACLimitingEnable(bool on) {
    m_dacLimiting = on;
    updateAFDACLimits();
}

void CAutoFocusROHM64305::FocusMacroLimitingMode(uint32_t mode) {
    m_macroLimitingMode = mode;
    updateAFDACLimits();
}

// With limiting, the upper limit keeps the lens short of the module's closest object distance
// and the lower one 25 um under the linear range's bottom.
void CAutoFocusROHM64305::updateAFDACLimits() {
    const float limit = m_cal.apsProjectConst;
    // Without limiting, or with no closest distance in the calibration, the focus limits are used
    // unchanged.
    if (!m_dacLimiting || limit == 0) {
        m_maxHWPosLimited = m_maxPosition;
        m_dacLimits[0] = m_minPosition;
        m_dacLimits[1] = m_maxHWPosLimited;
        return;
    }
    const uint8_t module = m_cal.cameraModule;
    // The calibration holds the focal length in millimetres with 16 fractional bits; zero falls
    // back to a nominal 4.0 or 6.6 by module.
    const double f =
        m_cal.EFL != 0 ? m_cal.EFL / 65536.0 : (module == 23 || module == 25 ? 4.0 : 6.6);
    // The thin-lens image distance, v = u * f / (u - f). The factor 1e6 keeps six decimals through
    // a quotient that returns an integer. An object at 100 mm with f = 4 mm gives 4.166667, a lens
    // travel of about 166.7 um.
    const double v = actuator::SaturatingQuotient(limit * f * 1e6, limit - f) / 1e6;
    const double umPerCode = m_cal.vcmSensitivity / m_dacPerMa;
    // The travel is turned into codes and compared with the distance between the two calibrated
    // peaks. At 0.25 um per code, 166.7 um is about 667 codes; peaks at 1700 and 1000 leave a
    // margin of 33, which is taken off the upper limit below.
    const double margin =
        umPerCode != 0 ? m_cal.mcupPeak - 1000 * std::fabs(f - v) / umPerCode - m_cal.infdPeak : 0;
    int32_t x = m_maxPosition;
    if (m_macroLimitingMode == 1) {
        // In this mode the limit sits 10 um under the macro peak, rounded to whole codes: at 0.25
        // um per code that is 40 codes, so a peak of 1700 gives 1660.
        x = actuator::SaturatingInt(
            m_cal.mcupPeak -
            std::trunc(actuator::SaturatingQuotient(m_dacPerMa * 10.0 * 1e3, m_cal.vcmSensitivity) /
                           1e3 +
                       0.5));
    } else if (EndStepValid(m_cal)) {
        x = m_cal.vcmEndStepDAC - (m_cal.vcmEndStepFlag == 0 ? 60 : 0);
    }
    // The calibration can only lower the maximum that was set, never raise it.
    m_maxHWPosLimited = CodeClamp(std::min<int32_t>(m_maxPosition, x));
    const double t =
        (m_cal.linear_zLaser_BottomLin != 0 ? m_cal.linear_zLaser_BottomLin : m_linear[0]) / 256.0 -
        25;
    // This is an offset from zero current, which is why 1024 is subtracted from the recorded code
    // below and added again for the final limit.
    double c = m_dacPerMa * MaUm(static_cast<float>(t));
    if (m_cal.linear_Bottom_Delta_DAC != 0) {
        c = std::min(c, m_cal.linear_Bottom_Delta_DAC - 1024.0);
    }
    // The result never falls under the set minimum. An offset of -300.2 rounds to code 724, which
    // is used with a minimum of 600, while a minimum of 800 stays 800.
    const double lower = m_minPosition + std::max(0.0, std::trunc(c + 0.5 + 1024) - m_minPosition);
    m_dacLimits[0] = CodeClamp(actuator::SaturatingInt(lower));
    m_dacLimits[1] =
        CodeClamp(actuator::SaturatingInt(m_maxHWPosLimited - std::trunc(margin + 0.5)));
}

// Gravity moves the window of codes that logical moves may use, and the range of codes over
// which the coil's own field in the sensor is interpolated.
int CAutoFocusROHM64305::UpdateZGravity(float gravity, bool apply) {
    const float g = m_gravityOverrideOn ? m_gravityOverride : gravity;
    // The override is chosen before this test, so sensor changes are ignored while it holds. A
    // pending update goes through even at unchanged gravity.
    if (!m_focusEnabled || (g == m_currentGravityZ && !m_gravityUpdatePending)) {
        return 0;
    }
    m_gravityUpdatePending = false;
    GravityWindowCompute(g);
    if (apply && m_driverState == kDriverActive) {
        // The window is applied to the logical target rather than the current code, so a code cut
        // back by an earlier window can return when the window widens.
        const uint16_t code = WindowedCode(m_logicalTarget);
        if (code != m_currentDac) {
            m_currentDac = code;
            m_rawActuatorValue = static_cast<int16_t>(code);
            DriveWrite(code);
        }
    }
    // This must be stored before BzLimitsUpdate, which takes gravity from the member.
    m_currentGravityZ = g;
    BzLimitsUpdate();
    return 0;
}

void CAutoFocusROHM64305::BzLimitsUpdate() {
    m_bzLimitsBase[0] = m_bzLimits[0] = kBzLow;
    m_bzLimitsBase[1] = m_bzLimits[1] = kBzHigh;
    if (!m_bzClamp) {
        return;
    }
    // The shift is zero at gravity +1, half of m_sagCodes at 0 and all of it at -1: with 80 sag
    // codes, 0, 40 and 80.
    const float a = (1 - m_currentGravityZ) / 2 * m_sagCodes;
    m_bzLimitsBase[0] = m_bzLimits[0] = a + kBzLow;
    m_bzLimitsBase[1] = m_bzLimits[1] = a + kBzHigh;
    // A recorded end stop replaces the constant in the working limit only; m_bzLimitsBase keeps
    // the constant. Zero means none is recorded.
    if (m_cal.Bottom_endStop_DAC != 0) {
        m_bzLimits[0] = a + m_cal.Bottom_endStop_DAC;
    }
    if (m_cal.Top_endStop_DAC != 0) {
        m_bzLimits[1] = a + m_cal.Top_endStop_DAC;
    }
}

float CAutoFocusROHM64305::CodesPerUm() const {
    // The factor 1e4 keeps four decimals through the integer quotient: 10 codes per mA at 4 um per
    // mA gives 2.5 codes per um.
    return static_cast<float>(actuator::SaturatingQuotient(m_dacPerMa * 1e4, m_cal.vcmSensitivity) /
                              1e4);
}

int32_t CAutoFocusROHM64305::LimitedHeight(uint16_t code) const {
    // The inverse of the conversion in HeightCode: at 2.5 codes per um, code 1074 gives 5120,
    // which is 20 um.
    return actuator::SaturatingQuotient((code - 1024.0) * 256.0, CodesPerUm());
}

uint16_t CAutoFocusROHM64305::HeightCode(float offsetZ, int32_t* reported, bool band) {
    const int32_t raw = actuator::SaturatingInt(CodesPerUm() * offsetZ / 256.0 + 1024);
    uint16_t code = CodeClamp(raw);
    if (m_dacLimiting) {
        // With the band, codes up to 10% outside the window pass, and those beyond snap to its
        // edge, not to the band's. For a window starting at 300, 280 is kept and 260 becomes 300.
        const double low = band ? 0.9 * m_gravityWindow[0] : m_gravityWindow[0];
        const double high = band ? 1.1 * m_gravityWindow[1] : m_gravityWindow[1];
        if (code < low) {
            code = m_gravityWindow[0];
        } else if (code > high) {
            code = m_gravityWindow[1];
        }
    }
    // The height is written only when a limit changed the code, so the caller must preset it with
    // the height it asked for.
    if (code != raw) {
        *reported = LimitedHeight(code);
    }
    return code;
}

void CAutoFocusROHM64305::APSMoveToPositionOL(int z, int* achieved) {
    if (m_cal.aps_topEndStop_zPos != 0) {
        // The upper bound is raised to the lower one if the end stops are crossed, because
        // std::clamp needs its bounds in order.
        z = std::clamp(z, actuator::SaturatingInt(m_cal.aps_bottomEndStop_zPos * 256.0),
                       std::max(actuator::SaturatingInt(m_cal.aps_bottomEndStop_zPos * 256.0),
                                actuator::SaturatingInt(m_cal.aps_topEndStop_zPos * 256.0)));
    }
    // The height at zero current: the neutral position at gravity +1, one sag more at 0 and two at
    // -1. The code is computed from the distance to it.
    const double h = (1 - m_currentGravityZ) * m_gravitySag + m_aps.neutralPosition;
    int32_t reported = z;
    const uint16_t code = HeightCode(static_cast<float>(z - h), &reported, false);
    m_lastDriveValue = *achieved = reported;
    m_logicalTarget = m_currentDac = code;
    if (DriveDue(code)) {
        m_rawActuatorValue = static_cast<int16_t>(code);
        DriveWrite(code);
    }
}

float CAutoFocusROHM64305::Smooth(float z) {
    // Starting both memories at the first input makes the first output equal to it, instead of a
    // ramp from zero.
    if (!m_velocity.primed) {
        m_velocity.primed = true;
        m_velocity.zPrev = m_velocity.yPrev = z;
    }
    // After a steady 1000, an input of 2000 gives 3000 * 0.11216 + 1000 * 0.77568, about 1112, so
    // the target is approached over many calls.
    const float y = (m_velocity.zPrev + z) * kFilterInput + m_velocity.yPrev * kFilterMemory;
    m_velocity.zPrev = z;
    m_velocity.yPrev = y;
    return y;
}

void CAutoFocusROHM64305::APSMoveToPositionVelOL(int z, int* achieved) {
    const float smoothed = Smooth(static_cast<float>(z));
    const double h = (1 - m_currentGravityZ) * m_gravitySag + m_aps.neutralPosition;
    int32_t reported = actuator::SaturatingInt(smoothed);
    const uint16_t code = HeightCode(static_cast<float>(smoothed - h), &reported, false);
    m_lastDriveValue = *achieved = reported;
    m_logicalTarget = m_currentDac = code;
    m_rawActuatorValue = static_cast<int16_t>(code);
    // The code is sent on every call without asking DriveDue, as each call advances the filter by
    // one step.
    DriveWrite(code);
}

void CAutoFocusROHM64305::APSMoveToPosition(int dz, int* achieved) {
    int32_t reported = dz;
    // The argument is already an offset from the rest height, so neither sag nor neutral position
    // is subtracted, and the wider band applies.
    const uint16_t code = HeightCode(static_cast<float>(dz), &reported, true);
    m_lastDriveValue = *achieved = reported;
    m_logicalTarget = m_currentDac = code;
    if (DriveDue(code)) {
        m_rawActuatorValue = static_cast<int16_t>(code);
        DriveWrite(code);
    }
}

// The velocity-loop target, smoothed, plus a damping term from the measured lens speed. The
// damping gain follows the coil's current-per-height slope, kept near the module's nominal one.
void CAutoFocusROHM64305::APSMaintainDACVelOL() {
    const float x = m_velocity.target;
    if (m_velocity.calls == 0) {
        m_velocity.xPrev = m_velocity.dPrev = x;
    }
    const float y = (m_velocity.xPrev + x) * kFilterInput + m_velocity.dPrev * kFilterMemory;
    m_velocity.xPrev = x;
    m_velocity.dPrev = y;
    const int32_t position = m_aps.lastPosition;
    uint16_t code = kZeroCurrent;
    // The first four calls drive zero current while the filter and the last position fill up; the
    // fifth is the first to use a speed.
    if (m_velocity.calls < 4) {
        m_velocity.calls++;
    } else {
        const float r = static_cast<float>(m_olTargetZ) / 256.0f;
        // The derivative of the cubic from height to current, taken at the open-loop target in
        // micrometres.
        float slope = m_cal.aps_vcm_c1_mAum + 2 * m_cal.aps_vcm_c2_mAum * r +
                      3 * m_cal.aps_vcm_c3_mAum * r * r;
        const float nominal = m_cal.vcmSensitivity_mAum;
        // The slope stays within 20% of the nominal: 0.4 mA per um allows 0.32 to 0.48. A nominal
        // of zero leaves it unbounded.
        if (nominal != 0) {
            slope = std::clamp(slope, 0.8f * std::fabs(nominal), 1.2f * std::fabs(nominal));
        }
        const float gain = m_velocityDampingGain * slope;
        const double step = static_cast<double>(position) - m_velocity.lastPosition;
        m_velocity.speed = static_cast<float>(m_moveGain * step + m_velocity.speed * kSpeedMemory);
        // The height step carries 8 fractional bits, hence the division by 256; the result is in
        // codes and is added to the smoothed target, which is a code already.
        code =
            CodeClamp(actuator::SaturatingInt(m_velocity.speed * gain * m_dacPerMa / 256.0f + y));
    }
    // Updated during the warm-up calls too, so the first speed covers one interval and not the
    // whole distance from zero.
    m_velocity.lastPosition = position;
    if (DriveDue(code)) {
        m_rawActuatorValue = static_cast<int16_t>(code);
        m_currentDac = code;
        DriveWrite(code);
    }
}

int CAutoFocusROHM64305::ApsSetRawActuatorValue(short value) {
    const uint16_t code = CodeClamp(value);
    m_rawActuatorValue = static_cast<int16_t>(code);
    // The velocity loop gets the same target, otherwise its next call would pull the lens back to
    // the old one.
    m_velocity.target = code;
    return DriveWrite(code);
}

void CAutoFocusROHM64305::ApsSetRawActuatorValueManual(short value) {
    // Only the record changes and nothing is sent; GetLogicalOLPosFromCurrentDAC then answers from
    // this value.
    m_rawActuatorValue = static_cast<int16_t>(CodeClamp(value));
}

void CAutoFocusROHM64305::APSTriggerPositionRead() {
    if (CSMBusController* bus = Bus()) {
        bus->ReadAsync(kSensorAddress, nullptr, 0, m_sensorBlock, kSensorBlockBytes, m_readDone,
                       kBusTimeout);
    }
}

// W and E from the sensor block, high bytes first. Every 1000th call, or when asked, the coil's
// voltage is read too and gives the coil's temperature.
void CAutoFocusROHM64305::ApsGetRawSensorMeasurement(short* west, short* east, int* coil,
                                                     bool refresh) {
    // The counter is incremented before refresh is looked at, and any coil read restarts the
    // period. If the read fails, the previous resistance and temperature stay.
    if (++m_coilReadCounter >= kCoilReadPeriod || refresh) {
        m_coilReadCounter = 0;
        uint8_t bytes[2] = {};
        if (RegisterRead(kControlAddress, &kCoilRegister, 1, bytes, 2) == SMB_OK) {
            const double volts =
                std::fabs(static_cast<int16_t>(bytes[0] << 8 | bytes[1]) * 1.2 / 4095.0);
            m_coilResistance = actuator::SaturatingInt(volts * 3 / 1.9138 * 1000 * 65536);
            const double r0 = m_cal.coilInitialRes_Delta;
            const double t0 = m_cal.coil_init_temp;
            // Both resistances are compared with 16 fractional bits, and the coil is taken to gain
            // 0.4% per degree: 4% above the initial value means 10 degrees above the initial
            // temperature. Without both calibration values the temperature is 0.
            m_coilTemperature =
                r0 > 0 && t0 > 0
                    ? actuator::SaturatingInt(
                          (m_coilResistance - r0 * 256) / (r0 * 256) / 0.004 * 65536 + t0 * 256)
                    : 0;
        }
    }
    if (coil != nullptr) {
        *coil = m_coilResistance;
    }
    if (refresh) {
        RegisterRead(kSensorAddress, nullptr, 0, m_sensorBlock, kSensorBlockBytes);
    }
    // Without a refresh this decodes whatever the last background read or SetAPSRaw left. Bytes
    // 0xFF, 0x38 give -200.
    const uint8_t* b = m_sensorBlock;
    *west = static_cast<short>(b[0] << 8 | b[1]);
    *east = static_cast<short>(b[2] << 8 | b[3]);
}

void CAutoFocusROHM64305::ApsGetCoilTemp(int* resistance, int* temperature) {
    *resistance = m_coilResistance;
    *temperature = m_coilTemperature;
}

// Writes the readings into the block in the chip's byte order, so that the next evaluation
// without a refresh uses them.
void CAutoFocusROHM64305::SetAPSRaw(short west, short east, float temperature) {
    // The cast makes the shift work on the two's-complement bits, so -200 is stored as 0xFF, 0x38.
    // The next sensor read overwrites these bytes.
    m_sensorBlock[0] = static_cast<uint8_t>(static_cast<uint16_t>(west) >> 8);
    m_sensorBlock[1] = static_cast<uint8_t>(west);
    m_sensorBlock[2] = static_cast<uint8_t>(static_cast<uint16_t>(east) >> 8);
    m_sensorBlock[3] = static_cast<uint8_t>(east);
    LensTemperatureSet(temperature);
}

void CAutoFocusROHM64305::APSEndStopClampCompute(int target, int measured, int* out) {
    *out = m_endStopClamp.Mode() == 0 ? target : m_endStopClamp.Compute(target, measured);
}
