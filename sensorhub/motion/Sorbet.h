#pragma once

// The impact trigger: watches the fast accelerometer, turned into the inertial frame by the
// device-motion attitude, for a sudden horizontal deceleration (a vehicle impact) and then
// streams a recording of the sensors around that moment to the host. Each stream passes through
// a delay ring, so that a recording begins with the samples that came before the trigger.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/QVModule.h"

struct [[gnu::packed]] QVSorbetAccelSample {
    float x, y, z;  // g, sensor frame
    uint64_t time;  // µs
};
static_assert(sizeof(QVSorbetAccelSample) == 20);

struct [[gnu::packed]] QVSorbetPressureSample {
    float pressure;
    float temperature;
    uint64_t time;
};
static_assert(sizeof(QVSorbetPressureSample) == 16);

// Cut from the 56-byte device-motion sample: quaternion, the first three floats after it, time.
struct [[gnu::packed]] QVSorbetMotionRecord {
    float q[4];  // x, y, z, w
    float v[3];
    uint64_t time;
};
static_assert(sizeof(QVSorbetMotionRecord) == 36);

struct [[gnu::packed]] QVSorbetTriggerRecord {
    uint64_t time;
    uint32_t path;  // bit 0 coupled test, bit 1 uncoupled test
    float coupledThreshold;
    float uncoupledThreshold;
    float coupledNorm, coupledDeceleration;
    float uncoupledNorm, uncoupledDeceleration;
    float inertial[3];  // g
    float received[3];  // g
    float bodyToInertial[4];
    uint8_t simulated;
    uint32_t counters[9];
};
static_assert(sizeof(QVSorbetTriggerRecord) == 113 &&
              offsetof(QVSorbetTriggerRecord, simulated) == 76);

struct [[gnu::packed]] QVSorbetReport {
    static constexpr uint8_t kClass = 0x33;
    uint8_t reportClass;
    uint8_t kind;  // QVSorbetReportKind
    uint32_t state;
    uint32_t count;
    uint8_t body[200];
};
static_assert(sizeof(QVSorbetReport) == 210 && offsetof(QVSorbetReport, body) == 10);

enum QVSorbetReportKind : uint8_t {
    kQVSorbetState = 0,
    kQVSorbetFastAccel = 1,
    kQVSorbetAccel = 2,
    kQVSorbetPressure = 3,
    kQVSorbetDeviceMotion = 4,
    kQVSorbetFinished = 5,
    kQVSorbetTimedOut = 6,
    kQVSorbetTrigger = 7,
};

// What the impact trigger needs of the motion service and the fast accelerometer.
class QVSorbetHost {
public:
    virtual void sendReport(const QVSorbetReport& report, uint64_t timestamp) = 0;
    virtual bool hostAwake() = 0;
    virtual void requestHostWake(uint32_t reason) = 0;
    // Turns the four input streams on or off.
    virtual void enableListeners(bool on) = 0;
    virtual bool getFastAccelProperty(uint32_t id, uint32_t* value) = 0;
    virtual void setFastAccelProperty(uint32_t id, uint32_t value) = 0;
    virtual uint64_t now() = 0;

protected:
    ~QVSorbetHost() = default;
};

template <typename T, int N>
struct QVSorbetRing {
    T data[N];
    int head = 0;
    int count = 0;
    void clear() { head = count = 0; }
    bool full() const { return count == N; }
    T& at(int i) { return data[(head + i) % N]; }
    const T& at(int i) const { return data[(head + i) % N]; }
    // Appends, overwriting the oldest when full.
    void push(const T& v) {
        if (count < N) {
            data[(head + count++) % N] = v;
        } else {
            data[head] = v;
            head = (head + 1) % N;
        }
    }
    void pop() {
        head = (head + 1) % N;
        --count;
    }
};

class QVSNXSorbet {
public:
    static constexpr uint8_t kCommand = 0x41;
    static constexpr uint32_t kWakeReason = 11;
    static constexpr int kFastBatch = 10, kAccelBatch = 5, kPressureBatch = 12, kMotionBatch = 4;

    enum State : uint32_t { kIdle = 0, kEnabled = 1, kArmed = 2, kTriggered = 3, kTimedOut = 4 };
    enum Counter {
        kResets,
        kAlignmentViolations,
        kUnpairedSamples,
        kOldMotion,
        kOldAccel,
        kMotionOverflows,
        kAccelOverflows,
        kAccelGaps,
        kAccelGapFills,
        kCounters
    };
    struct Configuration {
        uint32_t fastAccel, accel, pressure, deviceMotion, timeout;
    };

    explicit QVSNXSorbet(QVSorbetHost* host);

    void handleCommand(const uint8_t* command, uint32_t size);
    // One batch of each history, oldest first.
    void onFastAccelerometer(const QVSorbetAccelSample* samples, int count);
    void onAccelerometer(const QVSorbetAccelSample* samples, int count);
    void onPressure(const QVSorbetPressureSample* samples, int count);
    // One 56-byte device-motion sample.
    void onDeviceMotion(const uint8_t* sample, uint32_t size);

    State state() const { return state_; }
    const Configuration& configuration() const { return config_; }
    const Configuration& remaining() const { return remaining_; }
    uint32_t counter(Counter c) const { return counters_[c]; }
    bool recording() const { return simulatedRecording_ || realRecording_; }
    float coupledThreshold() const { return coupledThreshold_; }
    float uncoupledThreshold() const { return uncoupledThreshold_; }

private:
    struct Vector {
        float x, y, z;
    };

    void changeState(State next);
    void send(QVSorbetReport& report, uint64_t timestamp, bool wakeAfter = false);
    void doCommandSendState();
    void finishedCheck();
    void setDefaultConfiguration();
    void resetDetector();
    bool alignAccelDM();
    bool triggerTest(const QVSorbetAccelSample& a, const QVSorbetMotionRecord& d);
    void runAligned(const QVSorbetAccelSample& sample, bool* triggered);
    template <typename T, int N>
    void record(QVSorbetRing<T, N>& ring, uint32_t& remaining, uint8_t kind, int batch,
                const T* samples, int count, bool fast);

    QVSorbetHost* host_;
    float coupledThreshold_ = 0.75f;   // g
    float uncoupledThreshold_ = 6.0f;  // g
    uint32_t counters_[kCounters] = {};
    QVSorbetRing<Vector, 480> inertial_;
    Vector velocity_{0, 0, 0};  // m/s, horizontal
    QVSorbetRing<float, 720> velocityChange_;
    bool warmedUp_ = false;
    uint64_t lastTrigger_ = 0;
    QVSorbetRing<QVSorbetAccelSample, 40> accelQueue_;
    QVSorbetRing<QVSorbetMotionRecord, 10> motionQueue_;
    QVSorbetAccelSample previous_{};
    State state_ = kIdle;
    Configuration config_{};
    Configuration remaining_{};
    QVSorbetRing<QVSorbetAccelSample, 960> fastDelay_;
    QVSorbetRing<QVSorbetAccelSample, 500> accelDelay_;
    QVSorbetRing<QVSorbetPressureSample, 125> pressureDelay_;
    QVSorbetRing<QVSorbetMotionRecord, 500> motionRing_;
    bool simulatedRecording_ = false;
    bool realRecording_ = false;
    QVSorbetTriggerRecord trigger_{};
};

// The impact trigger as a motion module on the "qva" run loop.
class QVSorbetModule final : public QVModule, QVSorbetHost {
public:
    QVSorbetModule();
    void attach(RunLoop* loop, QVSNXService* service) override;
    void handleCommand(const uint8_t* command) override;

private:
    void sendReport(const QVSorbetReport& report, uint64_t timestamp) override;
    bool hostAwake() override;
    void requestHostWake(uint32_t reason) override;
    void enableListeners(bool on) override;
    bool getFastAccelProperty(uint32_t id, uint32_t* value) override;
    void setFastAccelProperty(uint32_t id, uint32_t value) override;
    uint64_t now() override;
    static uint32_t onFastAccelerometer(void* self);
    static uint32_t onAccelerometer(void* self);
    static uint32_t onPressure(void* self);
    static uint32_t onDeviceMotion(void* self);

    QVSNXService* service_ = nullptr;
    QVSNXSorbet sorbet_;
    QVSignalListener fast_;
    QVHistoryReader fastReader_;
    QVSignalListener accel_;
    QVHistoryReader accelReader_;
    QVSignalListener pressure_;
    QVHistoryReader pressureReader_;
    QVMailboxListener<56> deviceMotion_;
};
