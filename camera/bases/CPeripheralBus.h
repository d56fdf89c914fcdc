#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/bases/CIOController.h"
#include "kfx/os/primitives.h"

// What a batch of queued writes changes in a sensor, which decides how late in a frame it may go.
enum eDeviceI2CUpdateType : uint32_t {
    I2C_UPDATE_IMMEDIATE = 0,
    I2C_UPDATE_EXPOSURE = 1,
    I2C_UPDATE_FRAME_LENGTH = 2,
    I2C_UPDATE_ANALOG_GAIN = 3,
    I2C_UPDATE_EXPOSURE_AND_FRAME_LENGTH = 4,
    I2C_UPDATE_DIGITAL_GAIN = 5,
};

// The bus that a peripheral driver hangs on, as the drivers and their capture use it: the
// synchronous transfers of CIOController, then writes staged until a Trigger sends them together.
// The I2C bus controller is it (drivers/I2C); the drivers' bases reach their bus through this
// alone.
class CPeripheralBus : public CIOController {
public:
    // The microseconds left for that kind of update; 0xFFFFFFFF for no limit.
    using VBlankMarginFn = uint32_t (*)(void* user, eDeviceI2CUpdateType type);

    using CIOController::CIOController;

    // A read whose option word a controller may act on; one with none reads as Read does.
    virtual int ReadWithFlags(uint16_t device, const uint8_t* address, size_t addressLength,
                              uint8_t* buffer, size_t length, uint32_t /*flags*/,
                              uint32_t timeout) {
        return Read(device, address, addressLength, buffer, length, timeout);
    }

    // These stage a write. The bytes are copied.
    virtual int EnqueueWrite(uint16_t device, const uint8_t* address, size_t addressLength,
                             const uint8_t* data, size_t length, uint32_t priority) = 0;
    // Up to four bytes of each value, the most significant first.
    virtual int EnqueueQuickWrite(uint16_t device, uint32_t address, size_t addressLength,
                                  uint32_t data, size_t length, uint32_t priority) = 0;

    // Sends all that is staged, or none of it. `done`, unless 0, is signalled when the last request
    // has ended. With `checkTime`, the batch must fit the margin that the callback reports.
    virtual int Trigger(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done) = 0;
    virtual void RegisterVBlankMargin(VBlankMarginFn fn, void* user) = 0;

    // False after a Reset that found the controller or the bus beyond recovery.
    virtual bool SmbHwOK() const = 0;
    // True for the stand-in that no device hangs on.
    virtual bool IsDummy() const = 0;
    virtual int SetOutputClockFrequency(uint32_t hz) = 0;
};
