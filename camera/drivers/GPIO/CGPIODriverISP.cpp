#include "camera/drivers/GPIO/CGPIODriverISP.h"

namespace {

constexpr uint32_t kClockStopped = 0x1;  // Clock outputs: bit 0 stops the clock.
constexpr uint32_t kPadHigh = 0x41;
constexpr uint32_t kPadLow = 0x40;
constexpr uint32_t kClockPins = 4;

Register32 PinRegister(uint32_t pin) {
    return pin < kClockPins ? Register32{0x200 + 0x20 * pin}
                            : Register32{0x4000 + 4 * (pin - kClockPins)};
}

}  // namespace

CGPIODriverISP::CGPIODriverISP(const char* name, CObject* parent, RegisterBlock registers)
    : CGPIODriver(name, parent, DeviceId{registers.base()}, kPinCount), m_block(registers) {
    instance = this;
}

CGPIODriverISP::~CGPIODriverISP() {
    if (instance == this)
        instance = nullptr;
}

int CGPIODriverISP::GpioSet(uint32_t pin, bool on) {
    if (!IsPinValid(pin))
        return 0;
    const Register32 reg = PinRegister(pin);
    if (pin < kClockPins) {
        const uint32_t value = m_block.Read(reg);
        m_block.Write(reg, on ? value & ~kClockStopped : value | kClockStopped);
    } else {
        m_block.Write(reg, on ? kPadHigh : kPadLow);
    }
    return 1;
}

int CGPIODriverISP::GpioRead(uint32_t pin) {
    if (!IsPinValid(pin))
        return -1;
    const uint32_t level = m_block.Read(PinRegister(pin)) & 1;
    return pin < kClockPins ? !level : level;
}
