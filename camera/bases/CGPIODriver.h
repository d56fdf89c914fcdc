#pragma once

#include <cstdint>

#include "camera/bases/CDeviceDriverPeripheral.h"

// Pin attributes: mode in bits 0-2, pull in bits 4-6, interrupt trigger in bits 9-12.
using gpioAttrib = uint16_t;

// A group of general-purpose pins. What a chip cannot do keeps the answer given here.
class CGPIODriver : public CDeviceDriverPeripheral {
public:
    CGPIODriver(const char* name, CObject* parent, DeviceId id, uint16_t pinCount)
        : CDeviceDriverPeripheral(name, parent, id), m_pinCount(pinCount) {}

    int Reset() override { return Reset(false); }
    int Standby(bool) override { return 0; }

    virtual bool IsReady() { return false; }
    virtual int InitializeDefault() { return Initialize(false); }
    virtual int Initialize(bool /*alreadyOn*/) { return 0; }
    virtual int DeInitialize() { return 0; }
    virtual int Reset(bool /*alreadyOn*/) { return 0; }
    virtual int Configure(uint32_t /*pin*/, gpioAttrib) { return 0; }
    virtual int ConfigureForward(uint32_t pin, gpioAttrib attributes) {
        return Configure(pin, attributes);
    }
    virtual int PowerOnOffSlotConfigure(uint32_t /*pin*/, uint32_t /*slot*/) { return 1; }
    virtual int ClockConfigure(uint32_t /*pin*/, bool /*enable*/, uint32_t /*strengthMa*/) {
        return 1;
    }
    virtual uint16_t PinCountGet() const { return m_pinCount; }
    virtual bool IsPinValid(uint32_t pin) const { return pin < m_pinCount; }
    virtual int GpioSet(uint32_t pin, bool level) = 0;
    virtual int GpioRead(uint32_t pin) = 0;
    virtual int SetVoltage(uint32_t /*pin*/, int32_t /*millivolts*/) { return 0; }
    virtual float GetOutputs(uint32_t /*channel*/, bool /*print*/) { return 0; }
    virtual bool GetAdcChannel(uint32_t /*pin*/, int& /*first*/, int& /*second*/) { return false; }
    virtual int GpioInterruptRegister(uint32_t /*pin*/, long /*handle*/) { return 1; }
    virtual int GpioInterruptUnregister(uint32_t /*pin*/, long /*handle*/) { return 1; }
    virtual int GpioInterruptClear(uint32_t /*pin*/) { return 1; }

protected:
    uint64_t m_pinSelection = UINT64_MAX;  // no pin
    uint8_t m_pinState = 0xFF;
    uint16_t m_pinCount;
};
