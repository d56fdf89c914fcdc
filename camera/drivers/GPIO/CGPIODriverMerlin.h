#pragma once

#include <array>

#include "camera/bases/CGPIODriver.h"

class CSpmiController;

// The Merlin power-management chip on SPMI: clock outputs (pins 0-3), GPIOs (4-16), regulator
// and switch enables (17-31), regulator voltages, power-on slots and its measurement converter.
class CGPIODriverMerlin : public CGPIODriver {
public:
    static constexpr uint16_t kPinCount = 32;
    static constexpr uint16_t kSlave = 9;
    static constexpr uint8_t kIdleInterrupt = 196;
    static constexpr uint8_t kActiveInterrupt = 192;
    static constexpr int kIdleWaitTicks = 20;
    static constexpr int kActiveWaitTicks = 32;

    CGPIODriverMerlin(const char* name, CObject* parent, CSpmiController* spmi);
    ~CGPIODriverMerlin() override;

    bool IsReady() override;
    // 0xADC with 0xCA1B: prints every converter channel; 0xADC with a channel and 0: prints that
    // one. 1: prints the clock outputs' configuration.
    uint64_t SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) override;
    // 0 when the chip is active; otherwise its first failing SPMI status, or 2 when it never
    // reached a state in time.
    int Initialize(bool alreadyOn) override;
    int DeInitialize() override { return 0; }
    int Reset(bool alreadyOn) override { return Initialize(alreadyOn); }
    int Configure(uint32_t pin, gpioAttrib attributes) override;
    int PowerOnOffSlotConfigure(uint32_t pin, uint32_t slot) override;
    int ClockConfigure(uint32_t pin, bool enable, uint32_t strengthMa) override;
    // 1 when the chip took the write; 0 when the bus failed or the pin is not the chip's.
    int GpioSet(uint32_t pin, bool on) override;
    int GpioRead(uint32_t pin) override;
    // 1 when the chip took the code; 0 for a pin without a voltage or a failed write.
    int SetVoltage(uint32_t pin, int32_t millivolts) override;
    float GetOutputs(uint32_t channel, bool print) override;
    bool GetAdcChannel(uint32_t pin, int& first, int& second) override;
    int GpioInterruptRegister(uint32_t pin, long semaphore) override;
    int GpioInterruptUnregister(uint32_t pin, long semaphore) override;
    int GpioInterruptClear(uint32_t pin) override;

    // Its controller is going away: every later access fails.
    void SpmiDetach() { m_spmi = nullptr; }
    int SpmiByteRead(uint16_t reg, uint8_t& value, uint32_t timeout = 10);
    int SpmiByteWrite(uint16_t reg, uint8_t value);
    uint8_t RevisionGet() const { return m_revision; }
    uint8_t TrimGet() const { return m_trim; }
    bool IsB0() const { return m_revision == 0x10 || m_revision == 0xC9; }
    bool IsA0() const { return m_revision == 0x00 || m_revision == 0x81; }
    uint8_t ClockDrvStrengthRegVal(uint32_t strengthMa) const;
    // The register code of a regulator voltage; pins 17-26 only.
    static uint8_t VoltageCode(uint32_t pin, int32_t millivolts);
    static uint16_t VoltageRegister(uint32_t pin);

protected:
    CSpmiController* m_spmi;

private:
    uint8_t m_revision = 0;
    uint8_t m_trim = 0;
    std::array<uint8_t, kPinCount> m_control{};
    std::array<uint8_t, kPinCount> m_config{};
    int32_t m_temperatureOffset = -1;
};
