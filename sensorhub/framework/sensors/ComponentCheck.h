#pragma once

// A sensor's health record: named event slots that remember when their event last happened and
// the sensor's counters at that moment, and a watch on gaps between samples.

#include <cstdint>

#include "sensorhub/framework/Utilities.h"

class NimbusSensor;

class ComponentCheckItem {
public:
    virtual ~ComponentCheckItem() = default;
    virtual void record(NimbusSensor* owner, uint64_t time);
    virtual void report(ReportItemBuffer& buffer);

    const char* name = nullptr;
    uint64_t eventTime = 0;
    uint64_t lastSample = 0;
    uint32_t accepted = 0;
    uint32_t delivered = 0;
};

class ComponentCheck {
public:
    enum Event : uint32_t {
        kEnable = 0,
        kDisable = 1,
        kHostEnable = 2,
        kHostDisable = 3,
        kLockup = 4,
        kRecover = 5,
        kNow = 6,
    };

    ComponentCheck(const char* sensorName, uint32_t count = 7);
    static ComponentCheck* attach(const char* name, NimbusSensor* owner);
    void raise(uint32_t index, uint64_t time);
    void report(uint32_t index, ReportItemBuffer& buffer);
    void sample(uint64_t time);
    ComponentCheckItem* item(uint32_t index) { return index < count_ ? &items_[index] : nullptr; }
    uint32_t count() const { return count_; }
    NimbusSensor* owner() const { return owner_; }
    bool gap() const { return gap_; }

private:
    uint64_t last_ = 0;
    const char* name_;
    NimbusSensor* owner_ = nullptr;
    ComponentCheckItem items_[8];
    uint32_t count_;
    bool gap_ = false;
    ComponentCheck* next_ = nullptr;
};

// Registers the sensor's four power-log channels, then selects its host endpoint as the
// controller's selected client.
void SNX_sensor_register_power_logs(NimbusSensor* sensor, const char* name);
