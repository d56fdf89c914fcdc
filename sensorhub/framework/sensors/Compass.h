#pragma once

// The magnetometer service: the host's hard-iron offset, the board's axis map and the host's
// correction matrix applied to each field sample of the driver (µT in 16.16), which the sensor
// base then delivers with data code 195. Also what both magnetometer drivers share: the host
// offset and matrix blocks of properties 219-223 and the 181-byte diagnostic record.

#include <cstdint>

#include "sensorhub/framework/sensors/AxisSensor.h"

class Compass : public TovraAxisSensor {
public:
    Compass() : TovraAxisSensor(1) {
        for (int i = 0; i < 9; ++i)
            matrix[i] = i % 4 == 0 ? 65536 : 0;
    }

    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    bool matches(uint32_t usagePage, uint32_t usage) override;
    SNXStatus setFullScale(uint32_t) override { return kSNXErrorUnsupported; }
    SNXStatus getFullScale(uint32_t*) override { return kSNXErrorUnsupported; }

    // The driver's own last correction, on 16.16 values.
    virtual void driverTransform(int32_t& x, int32_t& y, int32_t& z) {}

    // One field sample of the driver.
    void deliver(uint64_t time, uint32_t aux, int32_t x, int32_t y, int32_t z,
                 SensorChainNode* diagnostic = nullptr);
    // The axis map in its unit form, as each driver sets it at start.
    void resetAxisMap() { initCalibration(1); }

    int32_t matrix[9];
    int32_t offset[3] = {};
    uint32_t matrixSet = 0;
    uint32_t matrixKind = 0;
    uint32_t usage = 10;

protected:
    ~Compass() = default;
};

// The host's offset and matrix (properties 219-223), applied by a driver's transform.
struct CompassHostBlocks {
    struct [[gnu::packed]] Offset {
        uint32_t header;
        int32_t v[3];
    };
    struct [[gnu::packed]] Matrix {
        uint32_t header;
        int32_t m[9];
    };
    Offset offset{0, {0, 0, 0}};
    Matrix matrix{0, {65536, 0, 0, 0, 65536, 0, 0, 0, 65536}};
    uint8_t offsetEnable = 0;
    uint8_t matrixEnable = 0;
    uint8_t lock = 0;

    // Offset scaled by k (16.16), then the matrix, each output from the inputs of the step.
    void apply(int32_t& x, int32_t& y, int32_t& z, int32_t k) const;
    // Properties 219-223: kSNXErrorUnsupported for any other.
    SNXStatus get(uint32_t id, void* out, uint32_t* size) const;
    SNXStatus set(uint32_t id, const void* value, uint32_t size, const char* file);
};

// The diagnostic record that a magnetometer attaches to a sample while property 88 is set.
struct [[gnu::packed]] CompassDiagnostic {
    uint32_t kind;    // 2
    uint32_t length;  // 181
    float field[3];
    uint32_t chargerVersion;
    float chargerCoefficient;
    float chargerVector[3];
    uint32_t twoSidedMode;
    float level;
    float vectors[6];
    uint32_t matrixKind;
    float factoryInverse[9];
    float offset[3];
    int8_t axisMap[9];
    uint8_t offsets26[12];
    uint8_t matrix29[36];
};
static_assert(sizeof(CompassDiagnostic) == 181);

// [[1, a, b], [c, 1, d], [e, f, 1]] from six signed factory bytes × 0.0005, inverted.
void SNX_compass_factory_inverse(const int8_t bytes[6], float out[9]);
void SNX_compass_fill_diagnostic(CompassDiagnostic& d, const Compass& compass);
