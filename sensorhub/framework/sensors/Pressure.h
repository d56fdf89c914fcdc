/*
 * Sits between a pressure driver and its clients. The service maps properties to driver calls or
 * to the controller, which sends packets straight on while its compensator is stopped and queues
 * them while it runs. Both new pressure packets and new accelerometer samples drive the queue, and
 * each entry leaves as two packets, one of them always the unaltered pressure. The compensator
 * needs a configuration before it can start; after that the clients' interval, the unit mode and
 * the enable switch start and stop it.
 */
#pragma once

// The barometric pressure service and its controller, which can hold each pressure sample back
// until accelerometer samples on both sides of its time have arrived and then correct it by a
// linear function of the acceleration just before it.

#include <cstdint>

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/framework/sensors/NimbusSensor.h"

class PressureController final : public SensorController {
public:
    // Pressure forwards property 211 as kConfigure and property 213 as kEnable.
    static constexpr uint32_t kConfigure = 0x10000001;
    static constexpr uint32_t kEnable = 0x10000002;
    // Counted in samples. The latency limit in Pressure.cpp is written in plain numbers and does
    // not follow a change here.
    static constexpr uint32_t kAccelQueue = 15;
    static constexpr uint32_t kPressureQueue = 5;

    // A held sample with the channel and flags needed to send it later. The matching uses the
    // timestamp inside the packet, not the time field.
    struct Pending {
        uint64_t time;
        uint32_t eventChannel;
        uint32_t flags;
        uint64_t queued;
        uint8_t packet[48];  // A pressure sample, 34 bytes.
    };
    static_assert(sizeof(Pending) == 72);

    explicit PressureController(SensorMuxTable* table) : SensorController(table) {}

    void start() override {}
    SNXStatus set(uint32_t selector, const void* data, uint32_t size) override;
    SNXStatus get(uint32_t selector, void* data, uint32_t* size) override;
    uint32_t resolvedLatency() override;
    void sampleIntervalChanged(uint32_t interval) override;
    void unitModeChanged(uint32_t mode) override;
    void deliver(void* packet, SNXServiceRecord* record, bool eventChannel, uint32_t flags,
                 SensorChainNode* chain) override;

    // What the accelerometer delivers to this controller as its client.
    static void accelData(SNXArg controller, SNXServiceRecord* record, const void* header,
                          uint32_t headerLength, const void* data, uint32_t length, uint32_t flags);

    // Starts at 1 to agree with the service's initial unit mode of 2.
    uint8_t clientActive = 1;
    uint8_t disabled = 0;
    uint32_t accelInterval = 10000;
    // Neither queue has storage until the configuration arrives; deliver does not touch them
    // before that because running is still 0.
    CircularQueue accelQueue;
    CircularQueue pressureQueue;
    SNXServiceRecord* accelService = nullptr;
    uint8_t configuration[28] = {};
    uint8_t configured = 0;
    uint8_t running = 0;
    uint8_t available = 0;
    uint32_t delayed = 0;
    // The uncorrected count includes flushed samples and those pushed out of a full queue.
    uint32_t uncorrected = 0, accelReceived = 0, queued = 0, corrected = 0, flushed = 0;
    // Starts at the largest value so that the first gap replaces it.
    uint64_t smallestGap = ~uint64_t{0};
    uint64_t largestGap = 0;
    uint32_t deepest = 0;
    SNXServiceRecord* pressureRecord = nullptr;

private:
    void startCompensator();
    void stopCompensator();
    void processQueue();
    bool step();
    void deliverUncorrected(const Pending& entry);
    void deliverPair(const PressureSample& first, const PressureSample& second,
                     const Pending& entry);
};

class Pressure : public NimbusSensor {
public:
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    bool matches(uint32_t usagePage, uint32_t usage) override;

    // The driver's part.
    virtual SNXStatus readCalibrationRecord(uint32_t, void*, uint32_t*) {
        return kSNXErrorUnsupported;
    }
    // A driver overrides what its device supports; the rest answers as unsupported.
    virtual SNXStatus getValue209(uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus setValue209(uint32_t) { return kSNXErrorUnsupported; }
    virtual SNXStatus getValue210(uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus setValue210(uint32_t) { return kSNXErrorUnsupported; }
    virtual SNXStatus getValue4(uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus setValue4(uint32_t) { return kSNXErrorUnsupported; }
    virtual SNXStatus setCalibration(const void*, uint32_t) { return kSNXErrorUnsupported; }
    virtual SNXStatus startPeriodicTrigger(uint32_t) { return kSNXErrorUnsupported; }
    virtual SNXStatus stopPeriodicTrigger() { return kSNXErrorUnsupported; }

protected:
    // Protected, so outside code cannot delete a driver through a Pressure pointer.
    ~Pressure() = default;
};
