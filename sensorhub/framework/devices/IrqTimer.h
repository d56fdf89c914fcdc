#pragma once

// A timed pulse on one output line: the start sets the line and arms a one-shot kit timer, whose
// expiry sets the line back and signals the owner's run-loop event. The coprocessor stays awake
// while a pulse runs.

#include <cstdint>

#include "kit/devices/device.h"
#include "kit/devices/timer.h"
#include "sensorhub/framework/RunLoop.h"

class SNXIrqTimer {
public:
    virtual ~SNXIrqTimer() = default;
    virtual uint32_t value() { return value_; }
    virtual void start(uint32_t level);
    // Sets the line and gives the counter time right after.
    virtual void setLine(uint32_t level, uint64_t* time);

    RunLoopEvent event{};
    PLX_dev* owner = nullptr;
    uint8_t active = 0;
    uint32_t pulseLength = 0;
    uint8_t endLevel = 0;
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    uint32_t pin = 0;
    _plx_timer_call timer{};

private:
    uint32_t value_ = 0x016E4000;
};

// Makes the timer the GPIO kind: the line is the pin's register of the controller.
void SNX_irq_timer_setup(SNXIrqTimer* timer, PLX_dev* gpio, uint32_t pin);
void SNX_irq_timer_fire(void* timer);
