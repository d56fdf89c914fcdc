#pragma once

// A lower-level port device whose power, clock and two streams become reference-counted
// operations: several users start and stop what they need, the device is powered exactly while
// something uses it, and its rate and framing are re-applied around running streams.

#include <cstdint>

#include "kit/devices/device.h"
#include "sensorhub/abi/status.h"
#include "sensorhub/framework/RunLoop.h"

// The operations of the lower-level device, by slot.
struct ManagedPort {
    virtual ~ManagedPort() = default;
    virtual void reset() = 0;
    virtual void registerInterrupt(uint32_t line, void (*function)(void*), void* argument) = 0;
    virtual void configure(uint32_t id) = 0;
    virtual void setRate(uint32_t rate, uint32_t framing) = 0;
    virtual void power(bool on) = 0;
    virtual void clock(bool on) = 0;
    virtual void startStreamB() = 0;
    virtual void stopStreamB() = 0;
    virtual void startStreamA() = 0;
    virtual void stopStreamA() = 0;
};

class ManagedDevice {
public:
    static constexpr uint32_t kRate = 0x2000000;
    static constexpr uint32_t kNoPowerHold = 0x2000001;

    ManagedDevice(uint32_t id, ManagedPort* device, uint32_t rate)
        : id_(id), device_(device), rate_(rate) {}
    virtual ~ManagedDevice() = default;

    virtual SNXStatus init();
    virtual SNXStatus setParameter(uint32_t key, uint32_t value);
    virtual SNXStatus getParameter(uint32_t key, uint32_t* out);
    virtual SNXStatus transfer(const void* data, uint32_t size) = 0;
    virtual SNXStatus startStreamA();
    virtual SNXStatus stopStreamA();
    virtual SNXStatus startStreamB();
    virtual SNXStatus stopStreamB();

    void power(bool on);
    void configure(uint32_t rate, uint32_t framing);
    void registerInterruptEvent(uint32_t line, RunLoopEvent* event);

    uint32_t powerUsers() const { return powerUsers_; }
    uint8_t streamUsers(bool a) const { return a ? streamA_ : streamB_; }
    uint8_t holds(bool a) const { return a ? holdsA_ : holdsB_; }
    uint32_t rate() const { return rate_; }

private:
    uint32_t id_;
    ManagedPort* device_;
    uint32_t powerUsers_ = 0;
    uint8_t streamB_ = 0;
    uint8_t streamA_ = 0;
    uint8_t holdsA_ = 0;
    uint8_t holdsB_ = 0;
    uint32_t rate_;
    uint32_t framing_ = 1;
    uint8_t noPowerHold_ = 0;
};
