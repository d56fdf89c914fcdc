#pragma once

// The accelerometer's controller: it runs the chip at a fast fixed interval whenever clients ask
// for anything slower, low-pass filters each axis, and leaves the per-client thinning of the base
// controller to pick each client's samples from the filtered stream.

#include <cstdint>

#include "sensorhub/framework/sensors/NimbusSensor.h"

// A direct-form recursive filter on floats, of order at most 4.
class AxisLowPassFilter {
public:
    AxisLowPassFilter() { reset(); }
    void reset();
    // Second order, Butterworth, cutoff at the sample rate / 16.
    void initLowPass();
    // A 16.16 value in, the filtered 16.16 value out.
    int32_t apply(int32_t value);

    uint32_t count() const { return count_; }
    uint32_t settleCount() const { return settle_; }

private:
    const float* b_ = nullptr;
    const float* a_ = nullptr;
    float x_[5] = {};
    float y_[4] = {};
    uint32_t order_ = 0;
    uint32_t count_ = 0;
    uint32_t settle_ = 0;
};

class AccelFilterController final : public SensorController {
public:
    static constexpr uint32_t kFilterInterval = 1250;

    explicit AccelFilterController(SensorMuxTable* table);

    uint32_t resolvedInterval() override;
    void deliver(void* packet, SNXServiceRecord* record, bool eventChannel, uint32_t flags,
                 SensorChainNode* chain) override;
    void resetFilters();

    uint32_t filterInterval = kFilterInterval;
    AxisLowPassFilter filters[3];
};
