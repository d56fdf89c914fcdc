#pragma once

// Two modules that take their sensor's packets into histories and set the sensor's rate by
// demand: the pressure module (channel 25, with the host's temperature correction and a slow
// rate while the device rests) and the full-scale switching module (the 800 Hz accelerometer on
// channel 27, and the inertial unit's widest ranges on the host's request).

#include <cfloat>
#include <cstdint>

#include "sensorhub/motion/QVModule.h"

class QVSNXService;

// Pa, °C, µs.
struct QVPressureSample {
    float pressure;
    float temperature;
    uint64_t timestamp;
};
static_assert(sizeof(QVPressureSample) == 16);

using QVPressureHistory = QVSampleHistory<QVPressureSample, 32>;
extern QVPressureHistory* gQVPressureHistory;
extern QVPressureHistory* gQVPressureBatchHistory;

// The host's correction: b + raw − k·min(T, Tmax).
float QV_corrected_pressure(float raw, float temperature, float k, float b, float tmax);

class QVPressureModule final : public QVModule {
public:
    enum Rate : uint32_t { kOff = 0, kSlow = 1, kFast = 2 };

    QVPressureModule();
    void attach(RunLoop* loop, QVSNXService* service) override;
    void handleCommand(const uint8_t* command) override;

    Rate rate() const { return static_cast<Rate>(rate_); }

private:
    static void sample(SNXArg self, SNXServiceRecord*, const void* header, uint32_t headerLength,
                       const void* data, uint32_t length, uint32_t flags);
    static uint32_t onDemand(void* self);
    static uint32_t onClassifier(void* self);
    static uint32_t onBiasFit(void* self);
    void setInterval(uint32_t interval);

    uint32_t rate_ = kOff;
    uint64_t reference_ = 0;
    uint64_t fastHold_ = 5000000;
    SNXServiceRecord* pressure_ = nullptr;
    float k_ = 0, b_ = 0, tmax_ = FLT_MAX;
    uint8_t demand_ = 0;
    uint8_t toggling_ = 1;
    uint8_t alwaysOn_ = 0;
    QVPressureHistory history_;
    QVPressureHistory batch_;
    QVMailboxListener<120> classifier_;
    QVEventWatcher watcher_;
    QVMailboxListener<16> biasFit_;
};

// g, µs.
struct [[gnu::packed]] QVFastAccelSample {
    float x, y, z;
    uint64_t timestamp;
};
static_assert(sizeof(QVFastAccelSample) == 20);

using QVFastAccelHistory = QVSampleHistory<QVFastAccelSample, 512>;
extern QVFastAccelHistory* gQVFastAccelHistory;

// The inertial unit's registers as the accelerometer service reads and writes them.
class QVRegisterPort {
public:
    virtual bool read(uint16_t reg, uint8_t* out, uint8_t count) = 0;
    virtual bool write(uint16_t reg, uint8_t value) = 0;

protected:
    ~QVRegisterPort() = default;
};

// The range sequences. A failed read ends a sequence (leaving the extended page): its reply
// would otherwise hold stale bytes that become trim values.
bool QV_set_gyro_4k_range(QVRegisterPort& port);
bool QV_set_accel_32g_range(QVRegisterPort& port);

class QVFullScaleModule final : public QVModule {
public:
    QVFullScaleModule();
    void attach(RunLoop* loop, QVSNXService* service) override;

private:
    class ServicePort;
    static void sample(SNXArg self, SNXServiceRecord*, const void* header, uint32_t headerLength,
                       const void* data, uint32_t length, uint32_t flags);
    static uint32_t onDemand(void* self);
    static uint32_t onConfigure(void* self);

    SNXServiceRecord* accel_ = nullptr;
    QVMailboxListener<52> configure_;
    QVFastAccelHistory history_;
    QVEventWatcher watcher_;
};
