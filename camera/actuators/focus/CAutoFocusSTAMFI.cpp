// The charge-driven focus actuator.

#include <algorithm>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/focus/CAutoFocusVoiceCoil.h"
#include "camera/actuators/focus/voice_coil_chips.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace fa = focus_actuator;

namespace {

namespace stamfi {
constexpr uint8_t kPulse = 0x11;
constexpr uint8_t kDurationLow = 0x12;
constexpr uint8_t kDurationHigh = 0x13;
constexpr uint8_t kStart = 0x0A;
constexpr uint8_t kSoftReset = 0x07;
constexpr uint8_t kEnable = 0x08;
constexpr uint8_t kMode = 0x09;
constexpr uint8_t kStatus[] = {0x08, 0x07, 0x06};
constexpr uint8_t kCalibrationDone = 0x2D;
constexpr uint8_t kChargeBit = 0x80;
constexpr uint8_t kSetup[][2] = {
    {0x04, 0x01}, {0x05, 0x02}, {0x09, 0x04}, {0x0B, 0x08}, {0x0C, 0x04}, {0x0D, 0x08},
    {0x0E, 0x00}, {0x0F, 0x02}, {0x10, 0x00}, {0x14, 0x07}, {0x1D, 0x30}, {0x1E, 0x00},
    {0x29, 0x5A}, {0x2A, 0x6C}, {0x2B, 0x67}, {0x2C, 0x01}, {0x2D, 0x00}};
constexpr uint64_t kAddressWord = 0x70;
constexpr uint32_t kCycleA = 500;
constexpr uint32_t kCycleB = 4000;
constexpr int kResetCycles = 8;
// The charge time of a position: seconds = position x this + the offset.
constexpr float kChargePerPosition = 0.0026509799f;
constexpr float kChargeOffset = 0.024f;
}  // namespace stamfi

}  // namespace

CAutoFocusSTAMFI::CAutoFocusSTAMFI(const char* name, CObject* parent,
                                   const focus_actuator::sProbe& probe)
    : CAutoFocusVoiceCoil(name, parent, probe) {
    m_currentPosition = m_resetPosition = m_chip.minPosition;
    m_currentDac = 0;
    m_dacLimiting = true;
    m_addressWord = stamfi::kAddressWord;
    if (Reset() != 0 && DbgLevelGet() >= kDbgLevelError) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Init failed\n", Name());
    }
}

CAutoFocusSTAMFI::~CAutoFocusSTAMFI() {
    if (m_driverState != kDriverStandby) {
        if (m_focusEnabled) {
            m_currentDac = 0;
        }
        m_driverState = kDriverStandby;
    }
}

CAutoFocusDevice* CAutoFocusSTAMFI::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo* info,
                                               unsigned long) {
    return VoiceCoilProbe<CAutoFocusSTAMFI>(fa::kVoiceCoilChips[fa::kRowSTAMFI], bus, name, parent,
                                            info);
}

int CAutoFocusSTAMFI::RegisterRead(uint8_t reg) {
    CSMBusController* bus = Bus();
    uint8_t value = 0;
    return bus ? bus->Read(m_chip.address, &reg, 1, &value, 1, fa::kBusTimeout) : SMB_FAILED;
}

int CAutoFocusSTAMFI::Reset() {
    RegisterWrite(stamfi::kSoftReset, 0x80, 1);
    kfx::os::TaskDelay(20);
    for (const auto& setting : stamfi::kSetup) {
        RegisterWrite(setting[0], setting[1], 1);
        kfx::os::TaskDelay(2);
    }
    kfx::os::TaskDelay(10);
    kfx::os::TaskDelay(10);
    RegisterRead(stamfi::kCalibrationDone);
    kfx::os::TaskDelay(10);
    for (int i = 0; i < 2; i++) {
        RegisterWrite(stamfi::kEnable, 0x01, 1);
        kfx::os::TaskDelay(20);
        for (const uint8_t reg : stamfi::kStatus) {
            RegisterRead(reg);
        }
    }
    RegisterWrite(stamfi::kMode, 0x04, 1);
    kfx::os::TaskDelay(20);
    const int status = RegisterRead(stamfi::kMode);
    for (int i = 0; i < stamfi::kResetCycles; i++) {
        Discharge(stamfi::kCycleA, stamfi::kCycleB);
        Charge(stamfi::kCycleA, stamfi::kCycleB);
    }
    return status;
}

void CAutoFocusSTAMFI::Pulse(uint32_t a, uint32_t b, bool charge) {
    CSMBusController* bus = Bus();
    if (bus == nullptr) {
        return;
    }
    const float pulse = (static_cast<float>(a) - 10.0f) / 10.0f;
    const int32_t code = actuator::SaturatingInt(static_cast<double>(pulse) + 0.5);
    bus->EnqueueQuickWrite(m_chip.address, stamfi::kPulse, 1,
                           (static_cast<uint32_t>(code) & 0xFF) | (charge ? stamfi::kChargeBit : 0),
                           1, fa::kBusTimeout);
    const float steps = (static_cast<float>(b) - 100.0f) / 100.0f;
    const uint32_t n = static_cast<uint32_t>(std::max(actuator::SaturatingInt(steps), 0));
    bus->EnqueueQuickWrite(m_chip.address, stamfi::kDurationLow, 1, n & 0xFF, 1, fa::kBusTimeout);
    bus->EnqueueQuickWrite(m_chip.address, stamfi::kDurationHigh, 1, n > 255 ? 1 : 0, 1,
                           fa::kBusTimeout);
    if (charge) {
        kfx::os::TaskDelay(1);
    }
    bus->EnqueueQuickWrite(m_chip.address, stamfi::kStart, 1, 0x00, 1, fa::kBusTimeout);
    bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
    kfx::os::TaskDelay(actuator::SaturatingInt(static_cast<float>(b) / 1000.0f + 3.5f + 0.5f));
    for (const uint8_t reg : stamfi::kStatus) {
        RegisterRead(reg);
    }
}

int CAutoFocusSTAMFI::MoveToPosition(uint16_t position) {
    MoveToPosition(position, 0);
    return 0;
}

void CAutoFocusSTAMFI::MoveToPosition(uint16_t position, uint16_t fraction) {
    const float span = static_cast<float>(m_maxPosition - m_minPosition + 1);
    const float exact = static_cast<float>(position) + static_cast<float>(fraction) / 65536.0f;
    const uint16_t target =
        static_cast<uint16_t>(m_minPosition + actuator::SaturatingInt(exact * span / 256.0f));
    m_targetDac = target;
    Discharge(stamfi::kCycleA, stamfi::kCycleB);
    const float t =
        (static_cast<float>(position) * stamfi::kChargePerPosition + stamfi::kChargeOffset) *
        1000000.0f;
    int32_t b = actuator::SaturatingInt(t / 240.0f / 100.0f) * 100;
    if (b <= 100) {
        b = 100;
    }
    Charge(static_cast<uint32_t>(actuator::SaturatingInt(t / static_cast<float>(b))),
           static_cast<uint32_t>(actuator::SaturatingInt(static_cast<float>(b) + 0.5f)));
    m_currentPosition = position;
    m_currentDac = target;
}

int CAutoFocusSTAMFI::Standby(bool enter) {
    if (!enter) {
        m_driverState = kDriverActive;
        return 0;
    }
    if (m_driverState == kDriverStandby) {
        return 0;
    }
    if (m_focusEnabled) {
        m_currentDac = 0;
    }
    m_driverState = kDriverStandby;
    return 0;
}

int CAutoFocusSTAMFI::FocusEnable(bool enable, uint16_t position) {
    m_focusEnabled = enable;
    m_fixedPosition = position;
    return 0;
}

int CAutoFocusSTAMFI::InfinityToStandby(uint32_t* delay) {
    *delay = m_chip.parkDelayNs;
    if (m_focusEnabled) {
        if (m_currentDac == 0) {
            Standby(true);
        }
        m_currentDac = m_targetDac = 0;
    } else {
        Standby(true);
    }
    return 1;
}

int CAutoFocusSTAMFI::StandbyToInfinity(uint32_t* delay) {
    *delay = m_chip.wakeDelayNs;
    if (m_focusEnabled && m_targetDac != m_minPosition) {
        m_targetDac = m_currentDac = m_minPosition;
        return 0;
    }
    return 1;
}

void CAutoFocusSTAMFI::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                                        bool up) const {
    config->first = {static_cast<uint16_t>(up ? 255 : 0), 1, 16666};
    config->second = {static_cast<uint16_t>(up ? 0 : 255), 1, 1000};
    config->thirdEnable = 0;
    config->third = {1, 255, 0};
}
