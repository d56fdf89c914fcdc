#pragma once

#include "camera/bases/CGPIODriver.h"
#include "platform/registers.h"

// The ISP's own pins: four clock outputs (0-3, active low) and sixteen pads (4-19).
class CGPIODriverISP final : public CGPIODriver {
public:
    static constexpr uint16_t kPinCount = 20;
    static constexpr uint64_t kControlBlock = 0x2'2BAE'4000;

    static inline constinit CGPIODriverISP* instance = nullptr;
    static CGPIODriverISP* Instance() { return instance; }

    CGPIODriverISP(const char* name, CObject* parent,
                   RegisterBlock registers = RegisterBlock(kControlBlock));
    ~CGPIODriverISP() override;

    // 1; a pin beyond the driver is left alone and answers 0.
    int GpioSet(uint32_t pin, bool on) override;
    // The level driven; -1 for a pin beyond the driver.
    int GpioRead(uint32_t pin) override;
    float GetOutputs(uint32_t, bool) override { return 0.0f; }
    int PowerOnOffSlotConfigure(uint32_t, uint32_t) override { return 1; }
    int ClockConfigure(uint32_t, bool, uint32_t) override { return 1; }

private:
    RegisterBlock m_block;
};
