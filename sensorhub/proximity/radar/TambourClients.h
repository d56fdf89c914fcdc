#pragma once

// The radar's subscribed services (its "VGL clients"), and its statistics sent to the aggregate
// statistics of its own record.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/radar.h"
#include "sensorhub/framework/snx.h"

class TambourVGLClientManager {
public:
    static constexpr uint32_t kSlots = 4;
    enum : uint8_t { kStateEvents = 1, kModeEvents = 2 };

    void init(SNXServiceRecord* self);
    SNXStatus add(SNXServiceRecord* client, uint8_t mask);
    void remove(SNXServiceRecord* client, uint8_t mask);
    uint32_t countStateClients();
    void sendMode(uint8_t value);
    // After a FULL scan: the 49-byte event to each state client whose state changed or is owed.
    void sendState(const RadarStateReport& report, uint8_t state);
    uint8_t lastMode() const { return lastMode_; }

private:
    struct Slot {
        SNXServiceRecord* client;
        uint8_t inUse, mask, pending;
    };
    Slot slots_[kSlots] = {};
    PLX_lock lock_{};
    SNXServiceRecord* self_ = nullptr;
    uint8_t lastMode_ = 0;
    uint8_t lastState_ = 0xff;
};

class TambourStatistics {
public:
    void setTarget(SNXServiceRecord* target) { target_ = target; }
    void increment(uint32_t key);
    void pushDistribution(uint32_t key, float value);
    void flush();

private:
    SNXServiceRecord* target_ = nullptr;
};

// value x 65536 as a signed 16.16 number, rounded toward zero and saturated.
int32_t Tambour_fixed_16_16(float value);
