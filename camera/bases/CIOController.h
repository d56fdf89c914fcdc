#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/bases/CDeviceDriver.h"

// A bus controller. Transfers are synchronous and answer 0 on success. `device` is the 7-bit bus
// address; the short writes send register and value most significant byte first.
class CIOController : public CDeviceDriver {
public:
    static constexpr uint32_t kWaitForever = 0x7FFFFFFF;

    using CDeviceDriver::CDeviceDriver;

    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }

    virtual int Read(uint16_t device, const uint8_t* address, size_t addressLength, uint8_t* buffer,
                     size_t length, uint32_t timeout) = 0;
    virtual int Write(uint16_t device, const uint8_t* address, size_t addressLength,
                      const uint8_t* data, size_t length, uint32_t timeout) = 0;
    virtual int Write(uint16_t device, uint16_t reg, uint8_t value, uint32_t timeout) = 0;
    virtual int Write(uint16_t device, uint16_t reg, uint16_t value, uint32_t timeout) = 0;
    virtual int Write(uint16_t device, uint16_t reg, uint32_t value, uint32_t timeout) = 0;
};
