#pragma once

#include "camera/bases/CIOController.h"
#include "kfx/os/kernel.h"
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

// The status of a bus operation.
enum eSMBStatus : int {
    SMB_OK = 0,
    SMB_FAILED = 1,     // No acknowledge, no completion, or a request that can never be sent.
    SMB_TIMED_OUT = 2,  // Every attempt behind the power-management chip timed out.
    SMB_FIFO_FULL = 3,  // The batch was dropped: the hardware has no room for it now.
    SMB_NO_TIME = 4,    // The batch was dropped: it would not end before the frame does.
};

// An I2C bus, as the drivers of camera modules use it. Read and Write wait for their transfer, with
// a time-out in ticks for each attempt; kWaitForever stands for the bus's own default. The other
// requests are staged, and go out in order at the next Trigger, Read or Write of any driver.
//
// A `priority` of 1 asks for the high-priority FIFO where the bus has one; any other value is the
// ordinary one. Not for interrupt handlers.
class CSMBusController : public CIOController {
public:
    // The microseconds left for that kind of update; 0xFFFFFFFF for no limit.
    using VBlankMarginFn = uint32_t (*)(void* user, eDeviceI2CUpdateType type);

    using CIOController::CIOController;

    int Read(uint16_t device, const uint8_t* address, size_t addressLength, uint8_t* buffer,
             size_t length, uint32_t timeout) override;
    int Write(uint16_t device, const uint8_t* address, size_t addressLength, const uint8_t* data,
              size_t length, uint32_t timeout) override;
    int Write(uint16_t device, uint16_t reg, uint8_t value, uint32_t priority) override;
    int Write(uint16_t device, uint16_t reg, uint16_t value, uint32_t priority) override;
    int Write(uint16_t device, uint16_t reg, uint32_t value, uint32_t priority) override;

    virtual int ReadWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                                 uint8_t* buffer, size_t length, int priority,
                                 uint32_t timeout) = 0;
    virtual int WriteWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                                  const uint8_t* data, size_t length, int priority,
                                  uint32_t timeout) = 0;
    virtual int WriteNoAck(uint8_t, uint8_t, uint8_t, uint32_t) { return SMB_OK; }

    // Starts a read at once. `done` is signalled when it has ended, well or badly: a failure leaves
    // the buffer as it was and adds to ErrorCountGet. The buffer must live until then.
    virtual int ReadAsync(uint16_t device, const uint8_t* address, size_t addressLength,
                          uint8_t* buffer, size_t length, SemaphoreId done, uint32_t priority) = 0;

    // These stage a write. The bytes are copied.
    virtual int EnqueueWrite(uint16_t device, const uint8_t* address, size_t addressLength,
                             const uint8_t* data, size_t length, uint32_t priority) = 0;
    // Up to four bytes of each value, the most significant first.
    int EnqueueQuickWrite(uint16_t device, uint32_t address, size_t addressLength, uint32_t data,
                          size_t length, uint32_t priority);

    // Sends all that is staged, or none of it. `done`, unless 0, is signalled when the last request
    // has ended. With `checkTime`, the batch must fit the margin that the callback reports.
    virtual int Trigger(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done) = 0;
    virtual void RegisterVBlankMargin(VBlankMarginFn, void* /*user*/) {}
    // Looks once a tick, at most `polls` times, for the hardware's FIFO to drain.
    virtual int Wait(int polls, uint32_t priority) = 0;

    // False after a Reset that found the controller or the bus beyond recovery.
    virtual bool SmbHwOK() const { return true; }
    // True for the stand-in that no device hangs on.
    virtual bool IsPlaceholderBus() const { return false; }

    // Loads the board's timing. A bus is ready for use after this, and needs it again after Reset
    // if it is one of the power-management chip's.
    virtual void SetSMBRegisters(size_t /*busIndex*/, bool /*noInterrupts*/) {}
    virtual int SetOutputClockFrequency(uint32_t hz) = 0;
    virtual int SetOutputDriveStrength(float /*strength*/) { return SMB_FAILED; }

private:
    int RegisterWrite(uint16_t device, uint16_t reg, uint32_t value, size_t length,
                      uint32_t priority);
};

// Stands in for a bus that the board does not wire: writes vanish and reads give zeros.
class CSMBusControllerDummy final : public CSMBusController {
public:
    CSMBusControllerDummy(const char* name, CObject* parent)
        : CSMBusController(name, parent, RegisterBlock{}) {}

    void Info() const override {}

    int ReadWithPriority(uint16_t, const uint8_t*, size_t, uint8_t* buffer, size_t length, int,
                         uint32_t) override;
    int WriteWithPriority(uint16_t, const uint8_t*, size_t, const uint8_t*, size_t, int,
                          uint32_t) override {
        return SMB_OK;
    }
    int ReadAsync(uint16_t, const uint8_t*, size_t, uint8_t*, size_t, SemaphoreId,
                  uint32_t) override {
        return SMB_OK;
    }
    int EnqueueWrite(uint16_t, const uint8_t*, size_t, const uint8_t*, size_t, uint32_t) override {
        return SMB_OK;
    }
    int Trigger(bool, eDeviceI2CUpdateType, SemaphoreId) override { return SMB_OK; }
    int Wait(int, uint32_t) override { return SMB_OK; }
    int SetOutputClockFrequency(uint32_t) override { return SMB_OK; }
    bool IsPlaceholderBus() const override { return true; }
};
