#pragma once

// The OIS gyro stream: for every gyroscope sample while the camera or the host wants it, the
// bias-corrected rate integrated into an attitude and an attitude predicted a short interval
// ahead, written to the camera link "torvex" as an OIS sample record at the camera's interval.

#include <cstdint>

#include "sensorhub/abi/motion.h"
#include "sensorhub/motion/QVAttitude.h"
#include "sensorhub/motion/QVGyroBias.h"
#include "sensorhub/motion/QVModule.h"

class QVSNXService;

// The integrator of the stream: its state and one step, free of the services around it.
struct QVOISIntegrator {
    uint8_t initialised = 0;
    uint8_t previousValid = 0;
    uint64_t lastTime = 0;
    float dt = 0.001f;  // s
    float predictInterval = 0.01f;
    QVVector3 previousRate;  // The filtered rate r.
    QVVector3 corrected;     // w: the bias-corrected rate of the previous sample.
    QVVector3 bias;
    QVQuaternion q, predicted;

    void reset(float sampleSeconds, float predict);
    // ω in rad/s at time t µs.
    void step(const QVVector3& omega, uint64_t t);
};

// The rate of record writes: a ratio of gyroscope samples, and how far ahead to predict.
struct QVOISRates {
    uint32_t ratio;
    float predictInterval;  // s
};
// The host's override of the record interval, seconds, in µs: 0 when none (not positive), the
// largest interval when it does not fit.
uint32_t QV_ois_override_interval(float seconds);
QVOISRates QV_ois_rates(uint32_t overrideInterval, uint32_t cameraInterval, uint32_t gyroInterval,
                        float requestedPredict);

class QVOISStream final : public QVModule {
public:
    QVOISStream();
    void attach(RunLoop* loop, QVSNXService* service) override;

    bool streaming() const { return flags_ & kStreaming; }
    uint32_t ratio() const { return ratio_; }

private:
    enum : uint8_t { kStreaming = 1, kStickyOverride = 2, kBiasKnown = 4 };
    struct AccelEntry {
        uint64_t time;
        QVVector3 g;
    };

    static void sensorData(SNXArg self, SNXServiceRecord*, const void* header,
                           uint32_t headerLength, const void* data, uint32_t length,
                           uint32_t flags);
    static uint32_t onBias(void* self);
    static uint32_t onConfigure(void* self);
    static uint32_t onIsp(void* self);

    void processGyro(uint64_t received, uint64_t sampleTime, const QVVector3& rateDps);
    void takeBias(const QVGyroBiasRecord& record);
    void setStreaming(bool on);
    void updateClients(bool host, bool camera);
    void recomputeRates();
    void writeRecord(uint64_t received, uint64_t sampleTime, bool tick);

    QVSNXService* service_ = nullptr;
    SNXServiceRecord* gyro_ = nullptr;
    SNXServiceRecord* accel_ = nullptr;
    SNXServiceRecord* torvex_ = nullptr;
    SNXServiceRecord* torvexFullRate_ = nullptr;
    PLX_lock queueLock_;
    QVRing<AccelEntry, 4> accelQueue_;
    QVGyroBiasRecord bias_{};
    uint8_t confident_ = 0;
    uint8_t configure_[52] = {};
    uint8_t host_ = 0, camera_ = 0;
    uint8_t overrideMode_ = 0;
    uint8_t flags_ = 0;
    uint32_t cameraInterval_ = 5000;
    float predictInterval_ = 0.01f;
    float confidenceOffset_ = 0;
    uint32_t ratio_ = 1;
    uint32_t countdown_ = 0;
    QVOISIntegrator integrator_;
    QVRotationWindow window_;
    QVAttitudeFilter filter_;
    QVBiasListener biasListener_;
    QVMailboxListener<52> configureListener_;
    QVMailboxListener<8> ispListener_;
};
