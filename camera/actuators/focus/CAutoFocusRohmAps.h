#pragma once

// What the two ROHM focus chips that sense the lens height share: a control port at 0x0C with
// 16-bit registers (register 0x03 the 11-bit coil code, 1024 at no current) and the sensor port
// at 0x0D, read without a register byte; their logical moves, stand-by, the fixed-position mode
// and the refusal to drive old silicon. Codes are native 11-bit; heights micrometres x 256.

#include <cstddef>
#include <cstdint>

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "kfx/os/kernel.h"

class CSMBusController;
struct sCImageSensorInfo;

namespace rohm_aps {

constexpr uint8_t kControlAddress = 0x0C;
constexpr uint8_t kSensorAddress = 0x0D;
constexpr uint8_t kIdentityRegister = 0x00;
constexpr uint8_t kModeRegister = 0x02;
constexpr uint8_t kDriveRegister = 0x03;
constexpr uint16_t kZeroCurrent = 1024;
constexpr uint16_t kMaxCode = 2047;
constexpr uint32_t kBusTimeout = 0x7FFFFFFF;
constexpr size_t kSensorBlockBytes = 6;

// A code clamped into the 11-bit range.
constexpr uint16_t CodeClamp(int32_t code) {
    return static_cast<uint16_t>(code < 0 ? 0 : (code > kMaxCode ? kMaxCode : code));
}

}  // namespace rohm_aps

class CAutoFocusRohmAps : public CAutoFocusDevice {
public:
    CAutoFocusRohmAps(const char* name, CObject* parent, CSMBusController* bus);

    int MoveToPosition(uint16_t position) override {
        MoveToPosition(position, 0);
        return m_lastStatus;
    }
    void MoveToPosition(uint16_t position, uint16_t fraction) override;
    uint32_t SettlingTimeGet() const override { return 30000; }
    int FocusEnable(bool enable, uint16_t position) override;
    // Both chips park alike; each keeps its own park delay and stand-by.
    int InfinityToStandby(uint32_t* delay) override;
    void FocusDACLimitingEnable(bool on) override;
    void APSGetLastDriveValue(int* value) override { *value = m_lastDriveValue; }
    void APSGetRawActuatorValue(short* value) override { *value = m_rawActuatorValue; }
    void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                          bool up) const override;

    // The asynchronous sensor read signals `done` when the block has arrived.
    void ReadCompletionSet(SemaphoreId done) override { m_readDone = done; }
    bool Deprecated() const { return m_deprecated; }
    int16_t DriveActivityGet() const { return m_driveActivity; }
    uint16_t LogicalTargetGet() const { return m_logicalTarget; }
    uint16_t GravityWindowLowGet() const { return m_gravityWindow[0]; }
    uint16_t GravityWindowHighGet() const { return m_gravityWindow[1]; }

protected:
    // The code to register 0x03; on old silicon the refusal replaces the write, and the bus is
    // triggered either way. Counts the drive activity. Returns the bus status.
    int DriveWrite(uint16_t code);
    virtual void DriveQueue(uint16_t code) = 0;
    virtual void DeprecatedReport() const = 0;

    // Whether `code` must be sent: it differs from the last one, or that one did not arrive.
    bool DriveDue(uint16_t code) const {
        return m_driveLost || code != static_cast<uint16_t>(m_rawActuatorValue);
    }

    // The logical target's code: min + (p + f / 65536) x (upper - min + 1) / 256.
    uint16_t LogicalCode(uint16_t position, uint16_t fraction) const;
    // What a move to `target` sends with focus enabled; the ROHM64305 keeps it in its gravity
    // window.
    virtual uint16_t WindowedCode(uint16_t target) const { return target; }
    // The upper code of logical moves.
    virtual uint16_t UpperCode() const { return m_maxPosition; }
    // Gravity window from the DAC limits, as both chips compute it.
    void GravityWindowCompute(float gravity);

    // Queued writes of a register byte and a 16-bit value, high byte first, and their trigger.
    int Queue(uint8_t reg, uint16_t value);
    int Trigger();
    int RegisterRead(uint8_t address, const uint8_t* reg, size_t regLength, uint8_t* bytes,
                     size_t length);
    CSMBusController* Bus() const;

    int m_lastStatus = 0;
    bool m_driveLost = false;  // the last code's write failed
    bool m_deprecated = false;
    int16_t m_rawActuatorValue = rohm_aps::kZeroCurrent;
    uint16_t m_logicalTarget = 0;
    int32_t m_lastDriveValue = 0;
    int16_t m_driveActivity = 0;
    bool m_focusEnabled = true;
    uint16_t m_fixedPosition = 0;
    uint16_t m_dacLimits[2] = {0, rohm_aps::kMaxCode};  // lower, upper
    uint16_t m_gravityWindow[2] = {0, rohm_aps::kMaxCode};
    float m_currentGravityZ = -1.0f;
    SemaphoreId m_readDone = 0;
    uint8_t m_sensorBlock[rohm_aps::kSensorBlockBytes] = {};
    int32_t m_coilReadCounter = 0;
};
