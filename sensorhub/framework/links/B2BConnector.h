#pragma once

// The detect lines of two board-to-board connectors (the projector module's and the front
// infrared camera's): each service reports an unplugged connector to its clients and the host,
// repeats the report 5 s after its announcement, and lets the host simulate a plug or unplug.

#include <cstdint>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"

class B2BConnectorService : public SNXService {
public:
    static constexpr uint64_t kRepeat = 5000000;

    explicit B2BConnectorService(uint16_t pinSpecification) : detect_(pinSpecification) {
        SNX_timer_init(&repeat_);
        SNX_timer_init(&simulation_);
    }

    SNXStatus start(RunLoop* loop) override;
    void announce(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    virtual uint32_t connectorId() const = 0;

    uint8_t detected() const { return detected_; }

protected:
    ~B2BConnectorService() = default;

private:
    static uint32_t pinInterrupt(void* self);
    static void repeatTimerExpired(void* self, RunLoopCallbackEvent*);
    static void simulationTimerExpired(void* self, RunLoopCallbackEvent*);
    void report(uint8_t state);

    uint64_t reportTime_ = 0;
    uint8_t detected_ = 0;
    uint8_t simulated_ = 0;
    GpioRunLoopEventSource detect_;
    SNXTimer repeat_;
    SNXTimer simulation_;
};

class PloverConnectorService final : public B2BConnectorService {
public:
    PloverConnectorService() : B2BConnectorService(25) {}
    uint32_t connectorId() const override { return 25; }
};

class FinchConnectorService final : public B2BConnectorService {
public:
    FinchConnectorService() : B2BConnectorService(0x800E) {}
    SNXStatus start(RunLoop* loop) override;
    uint32_t connectorId() const override { return 32; }
};
