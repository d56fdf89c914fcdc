#pragma once

// The base of the three-axis sensors (accelerometer, gyroscope, compass): the calibration transform
// with its versioned writes, the axis sample and its hand-over to the controller, per-sensor
// statistics, and the generated stimulus of test mode 7.

#include <cstdint>

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/framework/sensors/NimbusSensor.h"

// A generated value that replaces, adds to or multiplies a reading.
struct StimulusGenerator {
    enum Kind : uint32_t { kNone = 0, kUniform = 1, kNormal = 2 };
    enum Combination : uint32_t { kReplace = 0, kAdd = 1, kMultiply = 2 };
    uint32_t kind = kNone;
    uint32_t combination = kReplace;
    float p1 = 0;
    union {
        float f;
        int32_t i;
    } p2{0.0f};

    // v in 16.16 fixed point.
    int32_t apply(int32_t v) const;
};

// The stimulus's random sources, program-wide: a linear congruential source and a normal deviate.
void SNX_stimulus_seed(uint32_t seed);
uint32_t SNX_stimulus_next();
float SNX_stimulus_normal(float mean, float deviation);

// A value in 16.16 fixed point, held to the range of int32_t; NaN gives 0.
int32_t SNX_to_fixed(float v);

struct AxisCalibration {
    int32_t matrix[9];
    int32_t offsets[3];
    uint32_t transformMode;
};

struct AxisStatistics {
    uint32_t count0;
    int32_t minX, maxX, minY, maxY, minZ, maxZ;
    uint32_t smallestGap, largestGap;
    uint32_t smallestLatency, largestLatency;
    uint32_t count1;
};
static_assert(sizeof(AxisStatistics) == 48);

class TovraAxisSensor : public NimbusSensor {
public:
    explicit TovraAxisSensor(int32_t diagonal = 65536) { initCalibration(diagonal); }

    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus prepareTestMode(uint32_t oldMode, uint32_t newMode, const void* value,
                              uint32_t size) override;

    virtual SNXStatus setFullScale(uint32_t fullScale) = 0;
    virtual SNXStatus getFullScale(uint32_t* fullScale) = 0;

    void publishSample(uint32_t code, uint64_t time, uint32_t aux, int32_t x, int32_t y, int32_t z,
                       uint32_t channel, SensorChainNode* chain = nullptr);
    void transform(int32_t& x, int32_t& y, int32_t& z) const;
    void initCalibration(int32_t diagonal);

    int32_t calibrationLevel = -1;
    int32_t calibrationVersion = -1;
    AxisCalibration calibration{};
    uint64_t previousSampleTime = 0;
    uint8_t statisticsEnabled = 0;
    bool statisticsStarted = false;
    AxisStatistics statistics{};
    StimulusGenerator stimulus[4];  // x, y, z, time.

protected:
    ~TovraAxisSensor() = default;
    // The service record's device type (property 48), which selects entries of two-device values.
    uint32_t deviceType() const;

private:
    bool losesTo(int32_t level, int32_t version) const;
    SNXStatus calibrationWrite(int32_t level, int32_t version, uint32_t fullScale,
                               const int32_t* matrix);
    SNXStatus correctionWrite(uint32_t id, const void* value, uint32_t size);
    SNXStatus offsetsWrite(const void* value, uint32_t size);
    SNXStatus versionedWrite(const void* value, uint32_t size);
};
