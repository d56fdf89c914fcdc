#pragma once

// The accelerometer ("accel") and gyroscope ("gyro") services as any chip would measure them:
// usages, report descriptors, range and rate properties, the accelerometer's scale calibration,
// motion detection and direct feed to external clients, and the gyroscope's demand hook. The chip
// operations are filled by the chip-backed children.

#include <cstdint>

#include "sensorhub/framework/sensors/AxisSensor.h"

class Accel : public TovraAxisSensor {
public:
    static constexpr uint32_t kExternalClients = 16;
    static constexpr uint32_t kExternalReportSize = 34;

    Accel() : TovraAxisSensor(16000) {}

    SNXStatus clientAdded(SNXServiceClient* client) override;
    SNXStatus clientRemoved(SNXServiceClient* client) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus setPropertyByName(const char* name, const void* value, uint32_t size,
                                void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    bool matches(uint32_t usagePage, uint32_t usage) override;
    void describeClient(const SensorMuxEntry* entry, uint8_t* record) override;
    void appendComponentReport(uint32_t kind, ReportItemBuffer& report) override;
    SNXStatus setFullScale(uint32_t g) override;
    SNXStatus getFullScale(uint32_t* g) override { return getRange(g); }

    // The chip's part.
    virtual SNXStatus rangeList(uint32_t* out, uint32_t capacity, uint32_t* count);
    virtual SNXStatus rateList(uint32_t* out, uint32_t capacity, uint32_t* count) = 0;
    virtual SNXStatus setRange(uint32_t g, uint32_t* reported) = 0;
    virtual SNXStatus getRange(uint32_t* g) = 0;
    virtual SNXStatus setRate(uint32_t hz) = 0;
    virtual SNXStatus getRate(uint32_t* hz) = 0;

    // One raw reading of the chip at time t.
    void publishReading(uint64_t t, uint32_t aux, int32_t x, int32_t y, int32_t z);

    uint32_t scaleA = 0;
    uint32_t scaleB = 0;
    uint32_t fullScale = 0;
    uint32_t reportedFullScale = 0;
    const SensorIntervalTable* rangeTable = nullptr;
    uint32_t hardwareMotion = 0;
    uint32_t motionDetection = 0;
    uint32_t motionThreshold = 0;
    uint32_t motionTime = 0;
    uint64_t motionStart = 0;
    SNXServiceClient* externalClients[kExternalClients] = {};

protected:
    ~Accel() = default;

private:
    SNXStatus scaleCalibration(const void* value, uint32_t size);
    SNXStatus motionConfiguration(uint32_t mode, uint32_t threshold, uint32_t time, uint64_t key);
    void motionUpdate();
};

class Gyro : public TovraAxisSensor {
public:
    Gyro() : TovraAxisSensor(3997) {}

    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    bool matches(uint32_t usagePage, uint32_t usage) override;
    SNXStatus setFullScale(uint32_t dps) override;
    SNXStatus getFullScale(uint32_t* dps) override {
        *dps = 0;
        return kSNXErrorUnsupported;
    }

    // The chip's part: unsupported here.
    virtual SNXStatus rangeList(uint32_t*, uint32_t, uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus rateList(uint32_t*, uint32_t, uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus setRange(uint32_t, uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus setRate(uint32_t) { return kSNXErrorUnsupported; }
    virtual SNXStatus getRange(uint32_t*) { return kSNXErrorUnsupported; }
    virtual SNXStatus getRate(uint32_t*) { return kSNXErrorUnsupported; }

    void publishReading(uint64_t t, uint32_t aux, int32_t x, int32_t y, int32_t z);
    void setDemand(uint32_t bit, bool on);

    uint32_t fullScale = 0;
    uint32_t reportedFullScale = 0;
    void (*demandCallback)(bool on) = nullptr;
    uint32_t demandBits = 0;

protected:
    ~Gyro() = default;
};
