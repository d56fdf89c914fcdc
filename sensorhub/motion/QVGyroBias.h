#pragma once

// The gyroscope's bias: an estimator of the dynamic part, corrected by zero-velocity updates
// while the device is still, plus a temperature part from a model that the host sends (a linear
// fit per axis, or eight bins with smooth transitions). Two modules each run one estimation and
// publish its record on channel 0; a third reports the record to the host at most once a second.

#include <cfloat>
#include <cstdint>

#include "sensorhub/abi/motion.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/motion/QVGyroHistory.h"
#include "sensorhub/motion/QVModule.h"

class QVSNXService;

// Published on channel 0. Rates in rad/s, errors in °/s, the temperature in °C.
struct [[gnu::packed]] QVGyroBiasRecord {
    float total[3];  // Estimator and temperature bias; the temperature bias alone when ignored.
    float bias[3];
    float variance[3];
    float error[3];
    float temperature;
    uint8_t ready;
    uint8_t fitValid;
    uint8_t dynamicDisabled;
    uint8_t reserved;
    uint8_t ignoreDynamicBias;
    uint8_t updated;
    uint8_t padding[2];
    float accelDirection[3];  // Unit vector of the mean acceleration.
    uint8_t state;            // Bit 0 coexistence possible and not cloaked, bit 1 baseband loading.
};
static_assert(sizeof(QVGyroBiasRecord) == 73 && offsetof(QVGyroBiasRecord, temperature) == 48 &&
              offsetof(QVGyroBiasRecord, ready) == 52 &&
              offsetof(QVGyroBiasRecord, ignoreDynamicBias) == 56 &&
              offsetof(QVGyroBiasRecord, accelDirection) == 60 &&
              offsetof(QVGyroBiasRecord, state) == 72);

// The listener every consumer of channel 0 uses: the record in a 76-byte mailbox.
class QVBiasListener final : public QVEventListener {
public:
    QVBiasListener() : QVEventListener(QV_channel(kQVChannelGyroBias)) {}
    void deliver(const void* payload) override {
        std::memcpy(mailbox, payload, sizeof(QVGyroBiasRecord));
        wake();
    }
    QVGyroBiasRecord read() {
        LockGuard guard(&channel->lock);
        QVGyroBiasRecord r;
        std::memcpy(&r, mailbox, sizeof r);
        return r;
    }

    uint8_t mailbox[76] = {};
};

class QVGyroBiasEstimator {
public:
    static constexpr float kColdVariance = 0.004f;
    static constexpr float kConvergedVariance = 7.0e-6f;
    static constexpr uint64_t kWarmGap = 1800000000;  // µs: 30 minutes.
    using Consumer = void (*)(const float bias[3], const float variance[3], const uint8_t* flags,
                              void* context);

    virtual void setTemperatureBias(const float bias[3], uint8_t worstCase, float bound);
    virtual void biasFitReset();
    virtual void shiftBias(const float delta[3]);

    // A gap of the gyroscope stream, µs: below 30 minutes the estimate is kept and its variance
    // grows; otherwise it starts cold.
    void reset(uint64_t gap);
    // After an update of dbias and P: convergence, the log and the consumer.
    void feedGyro(uint64_t timestamp);
    float largestVariance() const;

    QVRing<QVVector3, 30> gyroWindow;   // rad/s
    QVRing<QVVector3, 30> accelWindow;  // g
    uint8_t ready = 0;
    uint8_t converged = 0;
    uint8_t untouched = 0;
    uint8_t worstCase = 0;
    uint64_t lastTimestamp = 0;
    Consumer consumer = nullptr;
    void* consumerContext = nullptr;
    float dbias[3] = {};
    float P[3] = {kColdVariance, kColdVariance, kColdVariance};
    uint8_t tbiasValid = 0;
    uint8_t worstCaseRequested = 0;
    float tbiasBound = 0;
    float tbias[3] = {};

protected:
    ~QVGyroBiasEstimator() = default;
};

class QVPlainGyroBiasEstimator final : public QVGyroBiasEstimator {};

// The temperature models: biases in rad/s at T °C.
struct QVLinearBiasModel {
    float slope[3];      // °/s per °C
    float intercept[3];  // °/s
    uint8_t fitAgeHours;

    QVVector3 at(float t) const;
};

struct QVBinnedBiasModel {
    static constexpr uint32_t kSize = 282;
    uint8_t bytes[kSize];  // The leading bytes of host command 22.

    QVVector3 binAt(int bin, float t) const;
    QVVector3 at(float t) const;
    float error(float t) const;  // rad/s
    float boundary(int i) const;
    float halfWidth() const;
    // Bins, boundaries and half-width (bytes 4 to 227).
    bool sameModel(const QVBinnedBiasModel& other) const;
};

// The zero-velocity updates of one estimator on the 50 Hz gyroscope stream, and when to run them.
class QVEmbeddedBiasEstimation {
public:
    QVEmbeddedBiasEstimation();
    QVEmbeddedBiasEstimation(const QVEmbeddedBiasEstimation&) = delete;

    // Listeners, watcher and timers on the loop; the temperature report timer starts.
    void start(RunLoop* loop, QVSNXService* service);

    virtual void setTemperature(float celsius) = 0;
    virtual QVVector3 biasError() = 0;  // °/s, at the current temperature.

    void configure(const uint8_t* command);
    void setBatteryStatus(uint8_t secondValue, bool charging);
    void publish();

    QVGyroBiasEstimator& estimator() { return estimator_; }
    const QVGyroBiasRecord& lastRecord() const { return last_; }
    bool isReady() const { return ready_; }

protected:
    ~QVEmbeddedBiasEstimation() = default;

    QVPlainGyroBiasEstimator estimator_;
    float temperature_ = FLT_MAX;

private:
    static uint32_t onGyro(void* self);
    static uint32_t onAccel(void* self);
    static uint32_t onDemand(void* self);
    static uint32_t onPeriod(void* self);
    static uint32_t onClassifier(void* self);
    static uint32_t onCoexistence(void* self);
    static uint32_t onBasebandLoad(void* self);
    static uint32_t onIsp(void* self);
    static void consume(const float*, const float*, const uint8_t*, void* self);

    void zupt(const QVGyroSample& sample);
    void updateAxes(uint64_t time);
    void setGyroMode();
    void disturbanceReset();
    void applyBasebandLoading(bool loading);
    void setCameraStreaming(bool on);
    void sendReport17();

    QVGyroBiasRecord last_{};
    QVSNXService* service_ = nullptr;
    uint64_t proactiveInterval_ = 900000000;
    uint64_t proactiveStart_ = 0;
    uint8_t proactive_ = 0;
    uint8_t demanded_ = 0;
    uint8_t charging_ = 0;
    uint8_t coexPossible_ = 0;
    uint8_t coexCloaked_ = 0;
    uint8_t basebandLoading_ = 0;
    uint64_t lastSample_ = 0;
    uint32_t reportReason_ = 0;
    uint32_t gyroPeriod_ = 0;
    uint8_t updated_ = 0;
    uint64_t lastUpdate_ = 0;
    uint8_t ready_ = 0;
    uint8_t dynamicDisabled_ = 0;
    uint8_t ignoreDynamicBias_ = 0;
    uint64_t lastZupt_ = 0;
    uint64_t axisUpdated_[3] = {};
    uint64_t stillSince_ = 0;
    uint32_t previousState_ = 0;
    uint8_t allowRelaxedMean_ = 0;
    uint64_t readinessWait_ = 0;
    uint8_t notReadyLogged_ = 0;
    QVLowPass accelStatistics_;
    uint32_t accelCount_ = 0;
    uint8_t accelReady_ = 0;
    QVVector3 accelDirection_;
    QVDecimatingLowPass accelSmoothing_;
    QVGyroBiasRecord lastOutsideCoexistence_{};
    uint8_t cameraStreaming_ = 0;
    float cameraErrorMin_ = FLT_MAX, cameraErrorMax_ = 1.1754944e-38f;
    int32_t cameraTemperatureMin_ = INT32_MAX, cameraTemperatureMax_ = INT32_MIN;
    float temperatureMin_ = FLT_MAX, temperatureMax_ = -FLT_MAX;
    SNXTimer reportTimer_, basebandTimer_, temperatureTimer_;
    QVSignalListener gyro_;
    QVHistoryReader gyroReader_;
    QVSignalListener accel_;
    QVHistoryReader accelReader_;
    QVMailboxListener<4> period_;
    QVMailboxListener<120> classifier_;
    QVMailboxListener<20> coexistence_;
    QVMailboxListener<1> basebandLoad_;
    QVMailboxListener<8> isp_;
    QVEventWatcher demand_;
};

class QVLinearBiasEstimation final : public QVEmbeddedBiasEstimation {
public:
    void setTemperature(float celsius) override;
    QVVector3 biasError() override;
    // Host command 10.
    void setModel(const uint8_t* command);

private:
    void apply();

    uint8_t flags_ = 0;  // Bit 0 a model, bit 1 a temperature.
    QVLinearBiasModel model_{};
};

class QVBinnedBiasEstimation final : public QVEmbeddedBiasEstimation {
public:
    void setTemperature(float celsius) override;
    QVVector3 biasError() override;
    // Host command 22.
    void setModel(const uint8_t* command);

private:
    void apply();

    uint8_t flags_ = 0;
    QVBinnedBiasModel model_{};
};

// The two gyro-bias modules: one estimation each, fed with the host's commands.
template <typename Estimation, uint8_t ModelCommand>
class QVGyroBiasModule final : public QVModule {
public:
    void attach(RunLoop* loop, QVSNXService* service) override { estimation_.start(loop, service); }
    void handleCommand(const uint8_t* command) override {
        switch (command[0]) {
        case ModelCommand:
            estimation_.setModel(command);
            break;
        case kQVCommandConfigure:
            estimation_.configure(command);
            break;
        case 4:
            estimation_.setBatteryStatus(command[2], command[3] != 0);
            break;
        default:
            break;
        }
    }
    Estimation& estimation() { return estimation_; }

private:
    Estimation estimation_;
};
using QVLinearGyroBiasModule =
    QVGyroBiasModule<QVLinearBiasEstimation, kQVCommandGyroBiasLinearFit>;
using QVBinnedGyroBiasModule =
    QVGyroBiasModule<QVBinnedBiasEstimation, kQVCommandGyroBiasBinnedModel>;

// Reports the bias record to the host at most once a second while the host asks (command 21).
class QVGyroBiasReporting final : public QVModule {
public:
    void attach(RunLoop* loop, QVSNXService* service) override;
    void handleCommand(const uint8_t* command) override;

private:
    static uint32_t onRecord(void* self);

    QVSNXService* service_ = nullptr;
    QVBiasListener listener_;
    uint64_t lastReport_ = 0;
};

struct [[gnu::packed]] QVGyroBiasReport {
    uint8_t type;  // 29
    uint8_t ready;
    uint8_t state;
    uint8_t zero;
    float bias[3];
    float variance[3];
    float temperature;
};
static_assert(sizeof(QVGyroBiasReport) == 32);
