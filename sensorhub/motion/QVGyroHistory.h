#pragma once

// The gyroscope's two histories: a low-pass filtered stream of about 50 Hz on channel 28 for the
// bias estimation, and the unfiltered stream on channel 32. Each module asks the gyroscope for
// samples only while some listener of its channel is active.

#include <cstdint>

#include "sensorhub/abi/motion.h"
#include "sensorhub/motion/QVModule.h"

// Rates in °/s as the gyroscope service gives them, its temperature in °C, the time in µs.
struct QVGyroSample {
    float x, y, z;
    float temperature;
    uint64_t timestamp;
};
static_assert(sizeof(QVGyroSample) == 24);

using QVFilteredGyroHistory = QVSampleHistory<QVGyroSample, 128>;
using QVGyroHistory = QVSampleHistory<QVGyroSample, 256>;
extern QVFilteredGyroHistory* gQVFilteredGyroHistory;
extern QVGyroHistory* gQVGyroHistory;

// The sample of a gyroscope packet (code 193), or false for any other packet.
bool QV_gyro_sample_of(const void* header, uint32_t headerLength, const void* data, uint32_t length,
                       QVGyroSample* out);

// The filter design for a sample period: the table period nearest to it (the smaller on a tie),
// and the window of periods, µs, for which that design stays.
struct QVGyroFilterDesign {
    uint32_t period;
    uint16_t upper;
    uint16_t lower;
    bool passThrough;
};
QVGyroFilterDesign QV_gyro_filter_design(uint32_t period);

class QVFilteredGyroModule final : public QVModule {
public:
    QVFilteredGyroModule();
    void attach(RunLoop* loop, QVSNXService* service) override;
    void handleCommand(const uint8_t* command) override;

    uint32_t currentPeriod() const { return period_; }
    float maximumRate() const { return maximumRate_; }
    uint64_t streamedTime() const { return streamed_; }

private:
    static void sample(SNXArg self, SNXServiceRecord*, const void* header, uint32_t headerLength,
                       const void* data, uint32_t length, uint32_t flags);
    static uint32_t onPeriod(void* self);
    static uint32_t onDemand(void* self);
    void retune(uint32_t period);
    void sendStatistics();

    QVSNXService* service_ = nullptr;
    SNXServiceRecord* gyro_ = nullptr;
    uint32_t period_ = 0;
    uint16_t upper_ = 0;
    uint16_t lower_ = 0;
    float maximumRate_ = -1.0f;
    uint64_t streamed_ = 0;
    uint64_t lastSample_ = 0;
    QVDecimatingLowPass filter_;
    QVMailboxListener<4> periodListener_;
    QVFilteredGyroHistory history_;
    QVEventWatcher watcher_;
};

class QVGyroModule final : public QVModule {
public:
    QVGyroModule();
    void attach(RunLoop* loop, QVSNXService* service) override;

private:
    static void sample(SNXArg self, SNXServiceRecord*, const void* header, uint32_t headerLength,
                       const void* data, uint32_t length, uint32_t flags);
    static uint32_t onDemand(void* self);

    SNXServiceRecord* gyro_ = nullptr;
    QVGyroHistory history_;
    QVEventWatcher watcher_;
};
