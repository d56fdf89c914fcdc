#pragma once

// The base of every sensor service: a client controller with a table of at most 8 clients, the
// power sequence as clients come and go, the sensor properties and commands, test modes, the
// write lock and suspension, power logs and component-check events.

#include <atomic>
#include <cstdint>

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/Utilities.h"

class ComponentCheck;
class NimbusSensor;

// Pairs {key, device code}: for a sensor the key is an interval in µs, slowest first.
struct SensorIntervalPair {
    uint32_t key;
    uint32_t code;
};
struct SensorIntervalTable {
    const SensorIntervalPair* pairs;
    uint32_t count;

    // The first pair whose key is not above the request, else the last: 1 for a match.
    uint32_t atOrBelow(uint32_t request, const SensorIntervalPair** out) const;
    // The first pair whose key is not below the request, else the last.
    const SensorIntervalPair* atOrAbove(uint32_t request) const;
    const SensorIntervalPair* byCode(uint32_t code) const;
};

class SensorMuxEntry {
public:
    virtual ~SensorMuxEntry() = default;
    virtual void setValue(uint32_t number, uint32_t value);
    virtual uint32_t getValue(uint32_t number) const;
    virtual void clear();

    uint64_t key = 0;
    uint32_t sensorIntervalSeen = 0;
    uint64_t nextDue = 0;
    uint32_t interval = 0;
    uint32_t latency = 0;
    uint8_t flag = 1;
    uint8_t option = 0;
};

// The accelerometer's entries add a motion threshold (256) and time (257).
class AccelMuxEntry final : public SensorMuxEntry {
public:
    void setValue(uint32_t number, uint32_t value) override;
    uint32_t getValue(uint32_t number) const override;
    void clear() override;
    uint32_t motionThreshold = 0;
    uint32_t motionTime = 0;
};

class SensorMuxTable {
public:
    static constexpr uint32_t kEntries = 8;
    SensorMuxEntry* entries[kEntries] = {};

    SensorMuxEntry* find(uint64_t key) const;
    SensorMuxEntry* acquire(uint64_t key);
    void set(uint32_t number, uint32_t value, uint64_t key);
    uint32_t minimum(uint32_t number, bool onlyWithInterval = true) const;
    uint32_t get(uint32_t number, uint64_t key);
};

// A state-residency log: time spent in and entries into each state.
class PowerLog {
public:
    struct Entry {
        uint32_t time;
        uint32_t entries;
    };
    void reset();
    void setState(uint32_t state);
    uint64_t read(uint32_t state, uint64_t* entries);
    void setStateForValue(uint32_t value);
    bool initBuckets(uint64_t id, const char* group, const char* name, const uint32_t* thresholds,
                     uint32_t count);
    void setStates(Entry* entries, uint32_t count) {
        entries_ = entries;
        states_ = count;
    }
    uint32_t state() const { return current_; }
    uint32_t states() const { return states_; }

private:
    uint64_t lastChange_ = 0;
    uint32_t current_ = 0;
    uint32_t states_ = 0;
    Entry* entries_ = nullptr;
    uint32_t* thresholds_ = nullptr;
    uint32_t buckets_ = 0;
    uint32_t off_ = 0;
};

// Chains extra payload blocks to a packet; a block's second u32 is its length.
struct SensorChainNode {
    SensorChainNode* next;
    const void* block;
};

class SensorController {
public:
    explicit SensorController(SensorMuxTable* table) : table_(table) {}

    virtual void start() {}
    virtual SNXStatus set(uint32_t selector, const void* data, uint32_t size) {
        return kSNXErrorUnsupported;
    }
    virtual SNXStatus get(uint32_t selector, void* data, uint32_t* size) {
        return kSNXErrorUnsupported;
    }
    virtual uint32_t resolvedInterval();
    virtual void setClientInterval(uint32_t interval, uint64_t key);
    virtual void setClientLatency(uint32_t latency, uint64_t key);
    virtual uint32_t resolvedLatency();
    virtual void setClientOption(uint32_t value, uint64_t key);
    virtual uint32_t minimumOption();
    virtual void sampleIntervalChanged(uint32_t interval);
    virtual void unitModeChanged(uint32_t mode) {}
    virtual void deliver(void* packet, SNXServiceRecord* record, bool eventChannel, uint32_t flags,
                         SensorChainNode* chain);

    static uint32_t packetSize(const void* packet, SensorChainNode* chain);
    static void mergePacket(void* buffer, uint32_t size, const void* packet,
                            SensorChainNode* chain);
    void dispatch(void* const* packets, uint32_t count, SNXServiceRecord* record, bool eventChannel,
                  uint32_t flags);

    NimbusSensor* owner = nullptr;
    uint64_t earliestDue = ~uint64_t{0};
    uint64_t selected = 0;
    uint32_t testMode = 0;
    uint32_t selectedDeliveries = 0;
    uint8_t options = 8;
    uint32_t fingerprintMode = 0;
    uint32_t fingerprintLevel = 32768;
    SensorMuxTable* table() const { return table_; }

protected:
    ~SensorController() = default;

private:
    SensorMuxTable* table_;
};

// A controller with no behaviour of its own.
class PlainSensorController final : public SensorController {
public:
    using SensorController::SensorController;
};

class NimbusSensor : public SNXService {
public:
    enum PowerBits : uint8_t { kPoweredByInterval = 1, kPoweredOther = 2 };

    NimbusSensor() {
        powerLog.setStates(powerEntries_, 2);
        powerModeLog.setStates(modeEntries_, 3);
    }

    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;

    // The device operations that drivers implement.
    virtual SNXStatus setPowered(bool on) { return kSNXErrorUnsupported; }
    virtual SNXStatus setSensing(bool on) { return kSNXErrorUnsupported; }
    virtual SNXStatus setStreaming(bool on) { return kSNXSuccess; }
    virtual SNXStatus applyRate(uint32_t interval, uint32_t latency, uint32_t powerMode,
                                uint32_t currentInterval) {
        return kSNXErrorUnsupported;
    }
    virtual uint32_t quantizeInterval(uint32_t request);
    virtual uint32_t noiseAmplitude(uint32_t level) { return 0; }
    virtual SNXStatus prepareTestMode(uint32_t oldMode, uint32_t newMode, const void* value,
                                      uint32_t size);
    virtual SNXStatus getSupportedIntervals(uint32_t* out, uint32_t capacity, uint32_t* count);
    virtual void describeClient(const SensorMuxEntry* entry, uint8_t* record) {}
    virtual SNXStatus readRegisters(uint16_t reg, void* buffer, uint32_t count) = 0;
    virtual SNXStatus writeRegisters(uint16_t reg, const void* data, uint32_t count) = 0;
    virtual SNXStatus readDeviceSetting(uint32_t* out) { return kSNXErrorUnsupported; }
    virtual SNXStatus getPowerMode(void* out, uint32_t* size) { return kSNXErrorUnsupported; }
    virtual void getRegisterList(const uint8_t** registers, uint32_t* count) {
        *registers = nullptr;
        *count = 0;
    }
    virtual void appendComponentReport(uint32_t kind, ReportItemBuffer& report);

    void setSampleInterval(uint32_t interval, uint32_t effective, uint32_t powerMode);
    void setBatchInterval(uint32_t interval);
    void setBatchPeriod(uint32_t period);
    bool isSampleDue(uint64_t time);
    SNXStatus propertyWriteAllowed(uint32_t id);
    static SNXStatus copyIntervals(const SensorIntervalTable* table, uint32_t* out,
                                   uint32_t capacity, uint32_t* count);
    uint32_t optionInForce();
    void notifyDrained(uint64_t time);
    SNXStatus setInterval(uint32_t interval, uint64_t client);
    SNXStatus powerDown(uint8_t bits);
    void setSuspended(bool suspended);
    void setLocked(bool locked);
    // Re-applies the rate after a change of the option in force.
    SNXStatus reapply();
    void attachController(SensorController* c) {
        controller = c;
        c->owner = this;
    }

    uint8_t deviceId = 0;
    const char* vendor = nullptr;
    const char* model = nullptr;
    const char* version = nullptr;
    SensorController* controller = nullptr;
    const SensorIntervalTable* intervals = nullptr;
    uint32_t warmUp = 0;
    uint64_t firstValidTime = 0;
    uint64_t secondWarmUp = 0;
    uint32_t outputEnable = 0;
    uint32_t unitMode = 2;
    uint8_t powerState = 0;
    uint8_t writeLock = 0;
    uint8_t property88 = 0;
    uint32_t sequence[2] = {};
    uint32_t requestedInterval = 0;
    uint32_t sampleInterval = 0;
    uint32_t resolvedLatency = 0;
    uint32_t batchInterval = 0;
    uint32_t samplesPerBatch = 0;
    uint32_t batchPeriod = 0;
    uint32_t optionInForceValue = 0;
    uint32_t optionOverride = 0;
    uint32_t powerMode = 1;
    uint64_t lastSampleTime = 0;
    ComponentCheck* componentCheck = nullptr;
    PowerLog powerLog, powerModeLog, intervalLog, batchLog;
    uint32_t hostInterval = 0;

protected:
    ~NimbusSensor() = default;

private:
    SNXStatus latencyWrite(uint32_t latency, uint64_t client);
    SNXStatus testMode(const void* value, uint32_t size);
    SNXStatus clientReport(const void* data, uint32_t size, void* reply, uint32_t* replySize);

    PowerLog::Entry powerEntries_[2] = {};
    PowerLog::Entry modeEntries_[3] = {};
};

// The systick service's record, found once by the sensors.
extern SNXServiceRecord* gSNXSystickRecord;
// The count of suspended sensors, shared by all.
extern std::atomic<uint32_t> gSNXSuspendedSensors;
// The systick service's suspension bits (resume 0 sets the bit, 1 clears it).
void SystickService_setSuspended(bool resume, uint32_t bit);
