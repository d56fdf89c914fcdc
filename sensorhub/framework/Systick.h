#pragma once

// The common tick of periodic work: a client that must run every N µs is ticked by its own timer,
// or by the samples of a sensor that already runs at least that fast, so that its work follows
// fresh data. Each client has a watchdog that stops the program when it goes 2 s without a tick
// while watchdogs are active.

#include <atomic>
#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"

class SystickService;

struct SystickClient {
    enum Mode : uint8_t { kStopped = 0, kSensorDriven = 1, kOwnTimer = 2 };
    enum Flags : uint8_t { kTickAtNextSample = 1, kTickWhenSensorDriven = 2, kWatchdog = 4 };
    static constexpr uint32_t kUnknownInterval = 0xffffffff;
    static constexpr uint64_t kWatchdogInterval = 2000000;

    SystickClient* next = nullptr;
    void (*tickCallback)(void* argument, uint64_t time) = nullptr;
    void (*modeCallback)(void* argument, uint8_t mode) = nullptr;
    void* argument = nullptr;
    SNXServiceRecord* key = nullptr;
    uint8_t mode = kStopped;
    uint64_t interval = 0;
    uint64_t deadline = 0;
    uint64_t nominalDeadline = 0;
    uint8_t state = 0;
    uint8_t repeat = 1;
    uint8_t initialised = 0;
    uint8_t configuredMode = kOwnTimer;
    uint8_t flags = 0;
    uint32_t sensorInterval = kUnknownInterval;
    SNXTimer tickTimer;
    uint32_t watchdogActive = 0;
    SNXTimer watchdog;
    uint64_t lastSample = 0;
    uint64_t lastPet = 0;

    void init(RunLoop* loop);
    // The owner's start: registers the client with the service on first use.
    void start(void (*tick)(void*, uint64_t), void (*modeChange)(void*, uint8_t), void* context,
               SNXServiceRecord* sensor, uint64_t intervalUs, uint8_t clientFlags,
               uint8_t repeating = 1);
    void setInterval(uint32_t s);
    void scheduleNext(uint64_t time);
    void tick(uint64_t time);
    void setActive(uint32_t active);

private:
    static void tickTimerExpired(void* client, RunLoopCallbackEvent*);
    static void watchdogExpired(void* client, RunLoopCallbackEvent*);
    void pet();
};

class SystickService final : public SNXService {
public:
    SystickService() { instance = this; }
    static SystickService* get();

    void systemReady(RunLoop* loop) override;
    void handleEvent(uint32_t event, SNXArg a, SNXArg b, SNXArg c, SNXArg d) override;
    void propertyChanged(SNXArg a, SNXArg b, SNXArg c, SNXArg d) override;
    void setSuspended(uint32_t resume, uint32_t bit);
    void add(SystickClient* client);

    PLX_lock lock{};
    std::atomic<uint32_t> suspended{0};
    RunLoop* loop = nullptr;
    SystickClient* head = nullptr;
    SystickClient** last = &head;

    static SystickService* instance;
};
