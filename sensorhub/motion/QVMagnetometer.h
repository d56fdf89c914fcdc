#pragma once

// The magnetometer at 100 Hz into its history (channel 23), and the extremes of the field's
// magnitude reported to the host every 180 000 samples.

#include <cfloat>
#include <cstdint>

#include "sensorhub/motion/QVModule.h"

class QVSNXService;

// µT and °C, the time in µs.
struct QVMagnetometerSample {
    float x, y, z;
    float temperature;
    uint64_t timestamp;
};
static_assert(sizeof(QVMagnetometerSample) == 24);

using QVMagnetometerHistory = QVSampleHistory<QVMagnetometerSample, 128>;
extern QVMagnetometerHistory* gQVMagnetometerHistory;

class QVMagnetometerModule final : public QVModule {
public:
    static constexpr uint32_t kReportEvery = 180000;

    QVMagnetometerModule();
    void attach(RunLoop* loop, QVSNXService* service) override;
    void handleCommand(const uint8_t* command) override;

private:
    static void sample(SNXArg self, SNXServiceRecord*, const void* header, uint32_t headerLength,
                       const void* data, uint32_t length, uint32_t flags);

    SNXServiceRecord* magnetometer_ = nullptr;
    QVMagnetometerHistory history_;
    QVSNXService* service_ = nullptr;
    float smallest_ = FLT_MAX;
    float largest_ = -1.0f;
    uint32_t counter_ = 0;
};
