#pragma once

#include <climits>

#include "camera/bases/CGPIODriver.h"

class CSMBusController;

// The Jackal expander on I2C: one output pin and the buck regulator that feeds the focus
// actuators.
class CGPIODriverJackal final : public CGPIODriver {
public:
    static constexpr uint16_t kAddress = 0x75;
    static constexpr int32_t kUnknownVoltage = INT32_MAX;
    static constexpr int32_t kBuckMinimumMv = 1440;

    static inline constinit CGPIODriverJackal* instance = nullptr;
    static CGPIODriverJackal* Instance() { return instance; }

    CGPIODriverJackal(const char* name, CObject* parent, CSMBusController* bus);
    ~CGPIODriverJackal() override;

    // 0 when ready; 2 when the expander does not answer.
    int Initialize(bool alreadyOn) override;
    int Reset(bool alreadyOn) override { return Initialize(alreadyOn); }
    // 1 when written, 0 when the bus failed or the pin is not the expander's.
    int GpioSet(uint32_t pin, bool on) override;
    // The output's level; -1 when it could not be read.
    int GpioRead(uint32_t pin) override;
    // 1 when the buck runs at that voltage; 0 when it could not be told; below its minimum it
    // is set to the minimum and the answer is 0.
    int SetVoltage(uint32_t pin, int32_t millivolts) override;
    // The buck's voltage in millivolts, or 0 when it could not be read.
    float GetOutputs(uint32_t pin, bool print) override;

    // The register code of a buck voltage: 7.5 mV steps from the minimum.
    static uint8_t BuckCode(int32_t millivolts);

private:
    int ReadRegister(uint16_t reg, uint8_t* value);

    CSMBusController* m_smb;
    int32_t m_voltage = kUnknownVoltage;
};
