#include "camera/drivers/GPIO/CGPIODriverJackal.h"

#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

// The expander's registers.
constexpr uint16_t kStatus = 0x1111;
constexpr uint16_t kOutput = 0x1113;
constexpr uint16_t kControl = 0x1800;
constexpr uint16_t kBuckSetting = 0x2000;
constexpr uint16_t kBuckReadback = 0x2002;

constexpr uint8_t kStatusFault = 0x2;
constexpr uint8_t kControlEnable = 0x1;
constexpr int kStatusRetries = 5;
constexpr int kRetryTicks = 2;
constexpr uint32_t kTimeout = 10;

}  // namespace

CGPIODriverJackal::CGPIODriverJackal(const char* name, CObject* parent, CSMBusController* bus)
    : CGPIODriver(name, parent, DeviceId{kAddress}, 1), m_smb(bus) {
    CLogger::Print("JackalGPIO: %lu\n", 1ul);
    BusAttach(bus);
    instance = this;
}

CGPIODriverJackal::~CGPIODriverJackal() {
    if (instance == this)
        instance = nullptr;
}

uint8_t CGPIODriverJackal::BuckCode(int32_t millivolts) {
    if (millivolts < kBuckMinimumMv)
        return 0;
    const int64_t above = int64_t{millivolts} * 1000 - kBuckMinimumMv * 1000;
    return above >= 1'919'999 ? 0xFF : static_cast<uint8_t>(above / 7500);
}

int CGPIODriverJackal::ReadRegister(uint16_t reg, uint8_t* value) {
    const uint8_t address[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    return m_smb->Read(kAddress, address, 2, value, 1, kTimeout);
}

int CGPIODriverJackal::Initialize(bool) {
    uint8_t status = 0;
    int result = ReadRegister(kStatus, &status);
    for (int retry = 0; retry < kStatusRetries && result == SMB_FAILED; retry++) {
        kfx::os::TaskDelay(kRetryTicks);
        result = ReadRegister(kStatus, &status);
    }
    if (result != SMB_OK) {
        KFX_ERROR("%s: %s Jackal fail to respons I2C command", Name(), "Initialize");
        return 2;
    }
    if (status & kStatusFault)
        m_smb->Write(kAddress, kStatus, static_cast<uint8_t>(status & ~kStatusFault), 0);
    uint8_t control = 0;
    if (ReadRegister(kControl, &control) == SMB_OK && !(control & kControlEnable))
        m_smb->Write(kAddress, kControl, static_cast<uint8_t>(control | kControlEnable), 0);
    GpioSet(0, false);
    m_voltage = kUnknownVoltage;
    return 0;
}

int CGPIODriverJackal::GpioSet(uint32_t pin, bool on) {
    if (pin != 0)
        return 0;
    const int status = m_smb->Write(kAddress, kOutput, static_cast<uint8_t>(on ? 1 : 0), 0);
    if (status != SMB_OK) {
        KFX_ERROR("%s: %s SMB write failed %#02x", Name(), "GpioSet", status);
        return 0;
    }
    return 1;
}

int CGPIODriverJackal::GpioRead(uint32_t pin) {
    uint8_t value = 0;
    if (pin != 0 || ReadRegister(kOutput, &value) != SMB_OK)
        return -1;
    return value & 1;
}

int CGPIODriverJackal::SetVoltage(uint32_t pin, int32_t millivolts) {
    if (pin != 0) {
        KFX_WARN("%s unable to set voltage of %d\n", Name(), static_cast<int>(pin));
        return 0;
    }
    if (millivolts == m_voltage)
        return 1;
    bool inRange = true;
    if (millivolts < kBuckMinimumMv) {
        KFX_ERROR("%s: %s %umV lower than BUCK0 min 1440mV", Name(), "SetVoltage",
                  static_cast<unsigned>(millivolts));
        inRange = false;
    }
    int status = m_smb->EnqueueQuickWrite(kAddress, kBuckSetting, 2, BuckCode(millivolts), 1, 0);
    if (status != SMB_OK) {
        KFX_ERROR("%s: %s SMB enqueue failed %#02x", Name(), "SetVoltage", status);
        return 0;
    }
    status = m_smb->Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
    if (status != SMB_OK) {
        KFX_ERROR("%s: %s SMB trigger failed %#02x", Name(), "SetVoltage", status);
        return 0;
    }
    m_voltage = inRange ? millivolts : kUnknownVoltage;
    return inRange ? 1 : 0;
}

float CGPIODriverJackal::GetOutputs(uint32_t, bool) {
    uint8_t code = 0;
    const int status = ReadRegister(kBuckReadback, &code);
    if (status != SMB_OK) {
        KFX_ERROR("%s: %s SMB read failed %#02x", Name(), "GetOutputs", status);
        return 0.0f;
    }
    return static_cast<float>(kBuckMinimumMv + (75 * code) / 10);
}
