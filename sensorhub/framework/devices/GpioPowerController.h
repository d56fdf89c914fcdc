#pragma once

// Two GPIO lines and two power domains of a device that the audio path drives: line modes and
// drive strengths, an edge interrupt on line 0 that calls its owner back, and the domains powered
// in order. The touch device stream builds on it.

#include <cstdint>

#include "kit/devices/device.h"
#include "sensorhub/abi/status.h"

class GpioPowerController {
public:
    struct Counters {
        uint32_t a;
        uint32_t b;
    };

    virtual ~GpioPowerController() = default;
    void init(uint16_t line1Pin, uint16_t line0Pin, uint32_t domainB, PLX_dev* device);

    virtual void setCallback(uint32_t index, uint64_t a, uint64_t b);               // Slot 2.
    virtual void setValue(uint32_t value) { value_ = value; }                       // Slot 3.
    virtual uint8_t lineRegistered() const { return registered_[0]; }               // Slot 4.
    virtual void clearBlock(void* buffer);                                          // Slot 5.
    virtual SNXStatus configureLine(uint32_t line, uint32_t mode, uint32_t drive);  // Slot 6.
    virtual SNXStatus control(uint64_t a, uint64_t b);                              // Slot 7.
    virtual void powerDomains(uint32_t flags);                                      // Slot 8.

    void setInterruptCallback(void (*callback)(void*), void* argument,
                              Counters* counters = nullptr) {
        callback_ = callback;
        callbackArgument_ = argument;
        counters_ = counters;
    }

    uint32_t streamId = 0;
    PLX_dev* device = nullptr;
    uint64_t tableA[5] = {};
    uint64_t tableB[5] = {};

protected:
    static void interruptHandler(void* self);

    uint16_t pins_[2] = {};
    uint32_t modeOne_ = 0;
    uint32_t domainA_ = 0;
    uint32_t domainB_ = 0;
    uint8_t registered_[2] = {};
    PLX_dev* powerManager_ = nullptr;
    PLX_dev* gpio_ = nullptr;
    void (*callback_)(void*) = nullptr;
    void* callbackArgument_ = nullptr;
    Counters* counters_ = nullptr;
    uint32_t value_ = 0;
};
