// What the AD5840 and AD5841 share: the focus window and its gravity, parking, the hall read,
// the stabiliser's drive frame and its move, saturation and the stroke limits.
#include "camera/actuators/ois/CAutoFocusAD584x.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/rtxc.h"

using namespace ad584x;

CAutoFocusAD584x::CAutoFocusAD584x(const char* name, CObject* parent, CSMBusController* bus,
                                   const ad584x::sChip& chip)
    : COisDevice(name, parent, bus, chip.registerAddress), m_chip(chip) {
    m_currentPosition = m_resetPosition = 0;
    m_stepSize = 143;
    m_currentDac = kMidScale;
    m_standbyStep = 3;
    m_dacLimiting = true;
    m_cal.micronsToB[0] = 4330;
    m_cal.micronsToB[1] = 4361;
    m_cal.radiansFromXtoH[0] = 5.4977870f;
    m_cal.radiansFromXtoH[1] = 3.9269908f;
    m_cal.radiansFromXtoB[0] = 2.3561945f;
    m_cal.radiansFromXtoB[1] = 3.9269908f;
    m_cal.autofocusDampingGel = 1;
    m_cal.vcmSensitivity = 2.2f;
}

CSMBusController* CAutoFocusAD584x::Bus() const {
    return static_cast<CSMBusController*>(m_bus);
}

int CAutoFocusAD584x::Queue(uint8_t reg, uint16_t value) {
    CSMBusController* bus = Bus();
    return bus != nullptr
               ? bus->EnqueueQuickWrite(m_chip.registerAddress, reg, 1, value, 2, kBusTimeout)
               : SMB_FAILED;
}

int CAutoFocusAD584x::Trigger() {
    CSMBusController* bus = Bus();
    return bus != nullptr ? bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0) : SMB_FAILED;
}

int CAutoFocusAD584x::RegisterRead(uint8_t reg, uint16_t* value) {
    CSMBusController* bus = Bus();
    uint8_t bytes[2] = {};
    const int status = bus != nullptr
                           ? bus->Read(m_chip.registerAddress, &reg, 1, bytes, 2, kBusTimeout)
                           : SMB_FAILED;
    *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return status;
}

void CAutoFocusAD584x::DeprecatedReport() const {
    CLogger::Print("ERROR: deprecated hardware.  This device is not supported \n");
}

int16_t CAutoFocusAD584x::SignedCode(uint16_t dac, int16_t low) {
    return static_cast<int16_t>(std::clamp(2 * int{dac} - 1024, int{low}, 1023));
}

int32_t CAutoFocusAD584x::PositionClamp(double value) {
    if (value >= kPositionLimit) {
        return kPositionLimit;
    }
    if (value <= -kPositionLimit) {
        return -kPositionLimit;
    }
    return actuator::SaturatingInt(value);
}

uint16_t CAutoFocusAD584x::Windowed(uint16_t dac) const {
    return m_gravityDac[0] > dac ? m_gravityDac[0] : std::min(m_gravityDac[1], dac);
}

int CAutoFocusAD584x::MoveToPosition(uint16_t position) {
    const uint32_t span = uint32_t{m_maxPosition} - m_minPosition + 1;
    m_requestedDac = static_cast<uint16_t>(m_minPosition + ((span * position) >> 8));
    const uint16_t dac = FocusHeld() ? HoldDac() : Windowed(m_requestedDac);
    m_currentDac = dac;
    const int status = DacSend(dac);
    m_currentPosition = position;
    return status;
}

// With limiting, half the codes that 256 um of travel take (at the module's sensitivity) are
// kept off each end, and the lower end starts where the lens starts to move when that is known.
void CAutoFocusAD584x::CalibratedLimitsUpdate() {
    if (!m_dacLimiting) {
        m_calibratedDac[0] = m_minPosition;
        m_calibratedDac[1] = m_maxPosition;
        return;
    }
    const int32_t half = actuator::SaturatingQuotient(512.0, m_cal.vcmSensitivity) >> 1;
    const int32_t start = actuator::SaturatingQuotient(128.0, m_cal.vcmSensitivity) >> 1;
    const int32_t low = m_cal.vcmStartStepDACValid != 0
                            ? static_cast<int32_t>(m_cal.vcmStartStepDAC) + start
                            : static_cast<int32_t>(m_minPosition) + half;
    const int32_t high = static_cast<int32_t>(m_maxPosition) - half;
    m_calibratedDac[0] = static_cast<uint16_t>(std::clamp(low, 0, 1023));
    m_calibratedDac[1] = static_cast<uint16_t>(std::clamp(high, 0, 1023));
}

void CAutoFocusAD584x::FocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    m_minPosition = minimum;
    m_maxPosition = maximum;
    m_gravityDac[0] = minimum;
    m_gravityDac[1] = maximum;
    CalibratedLimitsUpdate();
}

void CAutoFocusAD584x::FocusDACLimitingEnable(bool on) {
    m_dacLimiting = on;
    CalibratedLimitsUpdate();
}

int CAutoFocusAD584x::UpdateZGravity(float gravity, bool send) {
    const float g = m_gravityOverrideOn ? m_gravityOverride : gravity;
    if (g == m_lastGravity || FocusHeld()) {
        return 0;
    }
    const double min = m_minPosition;
    const double max = m_maxPosition;
    const double low = m_calibratedDac[0];
    const double high = m_calibratedDac[1];
    m_gravityDac[0] =
        low >= min
            ? static_cast<uint16_t>(actuator::Clamp(
                  actuator::SaturatingInt(0.5 * (low + min) + g * 0.5 * (low - min)), 0, 0xFFFF))
            : m_minPosition;
    m_gravityDac[1] =
        max >= high
            ? static_cast<uint16_t>(actuator::Clamp(
                  actuator::SaturatingInt(0.5 * (high + max) + g * 0.5 * (max - high)), 0, 0xFFFF))
            : m_maxPosition;
    const uint16_t dac = Windowed(m_requestedDac);
    if (send && dac != m_currentDac) {
        DacSend(dac);
        m_currentDac = dac;
    }
    m_lastGravity = g;
    return 0;
}

void CAutoFocusAD584x::FocusPark() {
    if (m_currentDac != kMidScale) {
        DacSend(kMidScale);
    }
    m_currentDac = kMidScale;
}

int CAutoFocusAD584x::Standby(bool enter) {
    if (!enter) {
        m_driverState = kDriverActive;
        return 0;
    }
    if (m_driverState != kDriverStandby) {
        FocusPark();
        m_driverState = kDriverStandby;
    }
    return 0;
}

int CAutoFocusAD584x::InfinityToStandby(uint32_t* delay) {
    *delay = kStageDelayNs;
    if (FocusHeld()) {
        DacSend(HoldDac());
        Standby(true);
        return 1;
    }
    if (m_currentDac == kMidScale) {
        Standby(true);
        m_currentDac = m_requestedDac = kMidScale;
        return 1;
    }
    m_currentDac = m_requestedDac = kMidScale;
    DacSend(kMidScale);
    return 1;
}

int CAutoFocusAD584x::StandbyToInfinity(uint32_t* delay) {
    *delay = kStageDelayNs;
    if (FocusHeld()) {
        DacSend(HoldDac());
        return 1;
    }
    if (m_requestedDac == m_minPosition) {
        return 1;
    }
    m_requestedDac = m_minPosition;
    m_currentDac = Windowed(m_requestedDac);
    DacSend(m_currentDac);
    return 0;
}

void CAutoFocusAD584x::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                                        bool up) const {
    config->first = {static_cast<uint16_t>(up ? 255 : 0), 1, 16667};
    config->second = {static_cast<uint16_t>(up ? 0 : 255), 1, 1000};
    config->thirdEnable = 0;
    config->third = {1, MaxStep(), 0};
}

// One read in a thousand also fetches the temperature word.
int CAutoFocusAD584x::OisTriggerPositionRead() {
    size_t length = kShortFrame;
    if (m_readCounter >= kReadPeriod) {
        m_readCounter = 0;
        length = kLongFrame;
    } else {
        m_readCounter++;
    }
    CSMBusController* bus = Bus();
    if (!bus)
        return SMB_FAILED;
    return bus->ReadAsync(FastAddress(), nullptr, 0, m_frame, length, m_readDone, kBusTimeout);
}

void CAutoFocusAD584x::OisGetRawSensorMeasurement(short* x, short* y, bool readNow, short*,
                                                  short*) {
    const bool longDecode = m_readCounter > kReadPeriod - 1 || readNow;
    m_readCounter = longDecode ? 0 : m_readCounter + 1;
    if (readNow) {
        if (CSMBusController* bus = Bus()) {
            bus->Read(FastAddress(), nullptr, 0, m_frame, kLongFrame, kBusTimeout);
        }
    }
    *x = SignExtend12(m_frame[0] << 4 | m_frame[1] >> 4);
    *y = SignExtend12((m_frame[1] & 0x0F) << 8 | m_frame[2]);
    if (longDecode) {
        const int t = (m_frame[3] & 0x0F) << 8 | m_frame[4];
        m_oisTemperature =
            static_cast<float>(std::trunc((t - m_chip.readScale.offset) / m_chip.readScale.slope));
    }
}

void CAutoFocusAD584x::OisTemperatureGet(uint16_t* temperature) {
    const int t = (m_frame[3] & 0x0F) << 8 | m_frame[4];
    m_oisTemperature =
        static_cast<float>((t - m_chip.reportScale.offset) / m_chip.reportScale.slope);
    *temperature = static_cast<uint16_t>(actuator::SaturatingInt(m_oisTemperature));
}

void CAutoFocusAD584x::OisSetRawActuatorValue(short x, short y) {
    m_rawDrive[0] = x;
    m_rawDrive[1] = y;
    if (DriveRefused()) {
        DeprecatedReport();
    } else if (CSMBusController* bus = Bus()) {
        const uint16_t ux = static_cast<uint16_t>(x) & 0x7FF;
        const uint16_t uy = static_cast<uint16_t>(y) & 0x7FF;
        const uint8_t frame[3] = {
            static_cast<uint8_t>(FramePwm() << 6 | (ux >> 8) << 3 | uy >> 8),
            static_cast<uint8_t>(ux),
            static_cast<uint8_t>(uy),
        };
        bus->EnqueueWrite(FastAddress(), nullptr, 0, frame, sizeof frame, kBusTimeout);
    }
    Trigger();
    for (int axis = 0; axis < 2; ++axis) {
        const int target = 8 * std::abs(int{m_rawDrive[axis]});
        if (m_integrator[axis] < target) {
            m_integrator[axis]++;
        } else if (m_integrator[axis] >= 1) {
            m_integrator[axis]--;
        }
    }
}

void CAutoFocusAD584x::OisStandby() {
    OisSetRawActuatorValue(0, 0);
    m_integrator[0] = m_integrator[1] = 0;
}

uint16_t CAutoFocusAD584x::OisGetMeanTorvexCurrent() {
    return static_cast<uint16_t>(std::trunc(((m_integrator[0] + m_integrator[1]) >> 3) * 0.0977));
}

// The drive that moves the stage to (x, y) through the two coils' axes, each limited, then both
// scaled into the budget the focus coil leaves.
void CAutoFocusAD584x::OisMoveToPosition(int x, int y, int* commandedX, int* commandedY) {
    const float bx = m_cal.radiansFromXtoB[0];
    const float by = m_cal.radiansFromXtoB[1];
    const float mbx = MicronsToB(0);
    const float mby = MicronsToB(1);
    const float det = m_determinant;
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    const auto safe = [](float numerator, float denominator) {
        return denominator != 0 ? numerator / denominator : 0.0f;
    };
    int32_t ux =
        actuator::SaturatingInt(safe((std::cos(by) * fy - std::sin(by) * fx) * mbx, det) / 256.0f);
    int32_t uy =
        actuator::SaturatingInt(safe((std::sin(bx) * fx - std::cos(bx) * fy) * mby, det) / 256.0f);
    const int32_t axisLimit = AxisDriveLimit();
    ux = std::clamp(ux, -axisLimit, axisLimit);
    uy = std::clamp(uy, -axisLimit, axisLimit);
    const int32_t sum = std::abs(ux) + std::abs(uy);
    if (sum > m_driveLimit) {
        const double scale = static_cast<double>(m_driveLimit) / sum;
        ux = actuator::SaturatingInt(ux * scale);
        uy = actuator::SaturatingInt(uy * scale);
    }
    OisSetRawActuatorValue(static_cast<short>(ux), static_cast<short>(uy));
    m_lastDrive[0] = actuator::SaturatingInt(
        (safe(std::cos(bx) * ux, mbx) + safe(std::cos(by) * uy, mby)) * 65536.0);
    m_lastDrive[1] = actuator::SaturatingInt(
        (safe(std::sin(bx) * ux, mbx) + safe(std::sin(by) * uy, mby)) * 65536.0);
    *commandedX = m_lastDrive[0];
    *commandedY = m_lastDrive[1];
}

bool CAutoFocusAD584x::OisGetActuatorIsSaturated() {
    const int ax = std::abs(int{m_rawDrive[0]});
    const int ay = std::abs(int{m_rawDrive[1]});
    return ax > 1022 || ay > 1022 || ax + ay >= m_driveLimit;
}

void CAutoFocusAD584x::OisHardStopPositionsGet(int* positiveX, int* negativeX, int* positiveY,
                                               int* negativeY, bool video, bool extended) {
    if (!video || !m_videoStrokes) {
        *positiveX = m_limitedStroke[0];
        *negativeX = m_limitedStroke[1];
        *positiveY = m_limitedStroke[2];
        *negativeY = m_limitedStroke[3];
        return;
    }
    constexpr int32_t kVideoHeld = 23040;  // 90 um
    *positiveX = extended ? m_videoStroke[0] : std::min(m_videoStroke[0], kVideoHeld);
    *negativeX = extended ? m_videoStroke[1] : std::max(m_videoStroke[1], -kVideoHeld);
    *positiveY = extended ? m_videoStroke[2] : std::min(m_videoStroke[2], kVideoHeld);
    *negativeY = extended ? m_videoStroke[3] : std::max(m_videoStroke[3], -kVideoHeld);
}

void CAutoFocusAD584x::StrokesFromHardStops() {
    m_limitedStroke[0] = m_cal.hardStopPX;
    m_limitedStroke[1] = m_cal.hardStopNX;
    m_limitedStroke[2] = m_cal.hardStopPY;
    m_limitedStroke[3] = m_cal.hardStopNY;
    const auto video = [](int32_t stop, bool positive) {
        if (positive) {
            return stop > 53760 ? 44800 : static_cast<int32_t>(int64_t{stop} - 8960);
        }
        return stop < -53760 ? -44800 : static_cast<int32_t>(int64_t{stop} + 8960);
    };
    m_videoStroke[0] = video(m_cal.hardStopPX, true);
    m_videoStroke[1] = video(m_cal.hardStopNX, false);
    m_videoStroke[2] = video(m_cal.hardStopPY, true);
    m_videoStroke[3] = video(m_cal.hardStopNY, false);
    m_videoStrokes = true;
}

// What both chips take from a calibration: the copy, the drive axes' determinant.
void CAutoFocusAD584x::CalibrationCommon(const sOisCalData* data) {
    m_cal = *data;
    const float bx = m_cal.radiansFromXtoB[0];
    const float by = m_cal.radiansFromXtoB[1];
    m_determinant = 256.0f * (std::sin(bx) * std::cos(by) - std::cos(bx) * std::sin(by));
}

void CAutoFocusAD584x::Info() const {
    CAutoFocusDevice::Info();
    const InfoOutputter out = InfoOut();
    out("%s::Ois Calibration Data: \n", m_chip.name);
    out("  flags = 0x%02x\n", m_cal.oisFlags);
    for (int axis = 0; axis < 2; ++axis) {
        const char c = axis == 0 ? 'x' : 'y';
        out("  hToMicrons %c = %d, emCoupling %c = %d, neutralHallPosition %c = %d\n", c,
            m_cal.hToMicrons[axis], c, m_cal.emCoupling[axis], c, m_cal.neutralHallPosition[axis]);
        out("  micronsToB %c = %d, radiansFromXtoH %c = %f, radiansFromXtoB %c = %f\n", c,
            m_cal.micronsToB[axis], c, static_cast<double>(m_cal.radiansFromXtoH[axis]), c,
            static_cast<double>(m_cal.radiansFromXtoB[axis]));
    }
    out("  hardStop PX %d NX %d PY %d NY %d\n", m_cal.hardStopPX, m_cal.hardStopNX,
        m_cal.hardStopPY, m_cal.hardStopNY);
    out("  gel af %u torvex %u, vcmSensitivity %f, start step %d (%u)\n", m_cal.autofocusDampingGel,
        m_cal.torvexDampingGel, static_cast<double>(m_cal.vcmSensitivity), m_cal.vcmStartStepDAC,
        m_cal.vcmStartStepDACValid);
    out("  gravity DAC limits %u..%u, OIS drive limit %d\n", m_gravityDac[0], m_gravityDac[1],
        m_driveLimit);
    out("  stroke +X %d -X %d +Y %d -Y %d\n", m_limitedStroke[0], m_limitedStroke[1],
        m_limitedStroke[2], m_limitedStroke[3]);
    out("  Cal fudge factor %f, gravity Z %f, override %u (%f)\n",
        static_cast<double>(m_cal.calFudgeFactor), static_cast<double>(m_lastGravity),
        m_gravityOverrideOn, static_cast<double>(m_gravityOverride));
}
