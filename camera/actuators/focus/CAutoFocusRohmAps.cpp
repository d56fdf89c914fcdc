// The frame of the ROHM position-sensing focus drivers: their bus words, logical moves, the
// fixed-position mode and the gravity window.
#include "camera/actuators/focus/CAutoFocusRohmAps.h"

#include <cmath>
#include <cstdlib>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/focus/CAutoFocusVoiceCoil.h"
#include "camera/drivers/I2C/CSMBusController.h"

using namespace rohm_aps;

CAutoFocusRohmAps::CAutoFocusRohmAps(const char* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, bus, kControlAddress) {
    m_minPosition = 0;
    m_maxPosition = kMaxCode;
    m_currentDac = kZeroCurrent;
    m_currentPosition = 0;
    m_stepSize = 143;
    m_standbyStep = 3;
}

CSMBusController* CAutoFocusRohmAps::Bus() const {
    return static_cast<CSMBusController*>(m_bus);
}

int CAutoFocusRohmAps::Queue(uint8_t reg, uint16_t value) {
    CSMBusController* bus = Bus();
    if (bus == nullptr) {
        return SMB_FAILED;
    }
    return bus->EnqueueQuickWrite(kControlAddress, reg, 1, value, 2, kBusTimeout);
}

int CAutoFocusRohmAps::Trigger() {
    CSMBusController* bus = Bus();
    if (bus == nullptr) {
        return SMB_FAILED;
    }
    return bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
}

int CAutoFocusRohmAps::RegisterRead(uint8_t address, const uint8_t* reg, size_t regLength,
                                    uint8_t* bytes, size_t length) {
    CSMBusController* bus = Bus();
    if (bus == nullptr) {
        return SMB_FAILED;
    }
    return bus->Read(address, reg, regLength, bytes, length, kBusTimeout);
}

int CAutoFocusRohmAps::DriveWrite(uint16_t code) {
    if (m_deprecated) {
        DeprecatedReport();
    } else {
        DriveQueue(code);
    }
    m_lastStatus = Trigger();
    m_driveLost = m_lastStatus != SMB_OK;
    const int limit = 8 * std::abs(static_cast<int>(code));
    if (m_driveActivity < limit) {
        m_driveActivity++;
    } else if (m_driveActivity > 0) {
        m_driveActivity--;
    }
    return m_lastStatus;
}

uint16_t CAutoFocusRohmAps::LogicalCode(uint16_t position, uint16_t fraction) const {
    const double p = position + fraction / 65536.0;
    const double span = static_cast<double>(UpperCode()) - m_minPosition + 1;
    return CodeClamp(m_minPosition + actuator::SaturatingInt(p * span / 256.0));
}

void CAutoFocusRohmAps::MoveToPosition(uint16_t position, uint16_t fraction) {
    m_logicalTarget = LogicalCode(position, fraction);
    const uint16_t code = m_focusEnabled ? WindowedCode(m_logicalTarget) : m_fixedPosition;
    m_currentDac = code;
    m_rawActuatorValue = static_cast<int16_t>(code);
    DriveWrite(code);
    m_currentPosition = position;
}

int CAutoFocusRohmAps::FocusEnable(bool enable, uint16_t position) {
    m_focusEnabled = enable;
    m_fixedPosition = CodeClamp(position);
    if (!enable && m_driverState != kDriverStandby) {
        return DriveWrite(m_fixedPosition);
    }
    return 0;
}

// A park step toward stand-by, after the chip's own park delay. With focus off the fixed position
// is written and the chip goes to stand-by; with focus on, a coil at no current goes to stand-by
// and one that still carries current is first brought to no current (stand-by on the next step).
int CAutoFocusRohmAps::InfinityToStandby(uint32_t* delay) {
    *delay = InfinityToStandbyDelayGet();
    if (!m_focusEnabled) {
        DriveWrite(m_fixedPosition);
        Standby(true);
    } else if (m_currentDac == kZeroCurrent) {
        Standby(true);
    } else {
        m_currentDac = m_logicalTarget = kZeroCurrent;
        m_rawActuatorValue = kZeroCurrent;
        DriveWrite(kZeroCurrent);
    }
    return 1;
}

void CAutoFocusRohmAps::FocusDACLimitingEnable(bool on) {
    m_dacLimiting = on;
}

void CAutoFocusRohmAps::SoftwareSlewRateControlConfigGet(
    CAutoFocusSoftwareSlewRateConfigGet* config, bool up) const {
    focus_actuator::WindowSlewRecord(config, up);
}

// The window halves the distance between the DAC limit and the focus limit on the side gravity
// pulls towards: face up (+1) the lower limit holds and the upper one reaches the focus limit.
void CAutoFocusRohmAps::GravityWindowCompute(float g) {
    const double low = m_dacLimits[0];
    const double min = m_minPosition;
    const double upper = UpperCode();
    const double high = m_dacLimits[1];
    m_gravityWindow[0] =
        low < min ? m_minPosition
                  : CodeClamp(actuator::SaturatingInt((low + min) / 2 + g * (low - min) / 2));
    m_gravityWindow[1] =
        upper < high
            ? UpperCode()
            : CodeClamp(actuator::SaturatingInt((upper + high) / 2 + g * (upper - high) / 2));
}
