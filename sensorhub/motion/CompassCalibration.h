#pragma once

// The compass calibration: estimates the magnetometer's hard-iron offset and the local field's
// magnitude from the samples taken while the device is turned about, grades each estimate, and
// decides through a small state machine which estimate is in force. What it publishes is the
// calibration in force, as a 128-byte record.
//
// This is the module's logic alone: its inputs (accelerometer and magnetometer samples,
// classifier records, host commands) arrive through the calls below and its publications leave
// through the output given at construction, so that it runs the same behind event channels and
// in a test.

#include <cstdint>

#include "sensorhub/motion/CompassFit.h"
#include "sensorhub/motion/CompassHistory.h"
#include "sensorhub/motion/QVModule.h"

class QVCompassCalibrationOutput {
public:
    virtual void publish(const QVCompassCalibrationRecord& record) = 0;
    virtual bool hostAwake() = 0;

protected:
    ~QVCompassCalibrationOutput() = default;
};

// Host commands of the compass calibration: {u8 code, payload}.
enum QVCompassCommand : uint8_t {
    kQVCompassCommandFieldMagnitude = 17,  // f32 µT at 4
    kQVCompassCommandReset = 20,
    kQVCompassCommandSetCalibration = 37,  // f32 offset[3] at 1, scale[3] at 13, confidence at 25
};

class QVCompassCalibration {
public:
    static constexpr int kFitCapacity = 256;

    enum State : uint8_t { kNothing = 0, kDoubtful = 1, kConfirmed = 2, kProvisional = 3 };

    // `fullScale`: the magnetometer's range in µT (4800 or 2400).
    QVCompassCalibration(QVCompassCalibrationOutput* output, float fullScale);

    void setFullScale(float fullScale) {
        fullScale_ = fullScale;
        offsetLimit_ = fullScale - 60;
    }
    // One accelerometer history sample (g) of the 100 Hz history.
    void onAccelerometer(const float g[3], uint64_t time);
    // One magnetometer history sample (µT, °C).
    void onMagnetometer(const QVVector3& m, float temperature, uint64_t time);
    // One 120-byte classifier output record.
    void onClassifier(const uint8_t* record, uint32_t size);
    // A host command record; `now` is the current time in µs.
    void handleCommand(const uint8_t* command, uint32_t size, uint64_t now);

    State state() const { return state_; }
    const QVCompassCalibrationRecord& inForce() const { return history_.inForce(); }
    float rmsLimit() const { return rmsLimit_; }
    uint32_t minimumFitSize() const { return minimumFitSize_; }
    int fitSize() const { return fitCount_; }
    bool stationary() const { return stationary_; }
    bool hasGravityReference() const { return hasGravity_; }

private:
    enum Event : uint8_t {
        kCandidate = 1,
        kHistoryDecided = 2,
        kSaturation = 3,
        kClassifierFlag = 4,
        kReset = 5,
        kHostCalibration = 6,
    };
    struct EventRecord {
        Event event;
        QVCompassCalibrationRecord record;
        uint64_t time;
        bool planar;
        uint8_t value;  // severity of a saturation, flag A exclusive-or 1 for a classifier change
    };
    using Guard = bool (QVCompassCalibration::*)(const EventRecord&);
    using Action = void (QVCompassCalibration::*)(const EventRecord&);
    struct Row {
        uint8_t fromMask;  // bit per state
        Event event;
        State to;
        Guard guard;
        Action action;
    };
    static const Row kRows[];

    void post(const EventRecord& event);
    void run(const EventRecord& event);

    // Guards.
    bool always(const EventRecord&) { return true; }
    bool stillValid(const EventRecord&);
    bool goodCandidate(const EventRecord&);
    bool planarMisfit(const EventRecord&);
    bool fairCandidate(const EventRecord&);
    bool flagABecameSet(const EventRecord&);
    bool currentFits(const EventRecord&);
    bool planarFaded(const EventRecord&);
    bool weakCurrent(const EventRecord&);
    bool tiltChanged(const EventRecord&);
    bool thinShell(const EventRecord&);

    // Actions.
    void publishAsPublished(const EventRecord&);
    void publishGiven(const EventRecord&);
    void publishWithoutField(const EventRecord&);
    void publishWithField(const EventRecord&);
    void confirm(const EventRecord&);
    void loosen(const EventRecord&);
    void offerToHistory(const EventRecord&);
    void resetWithSeverity(const EventRecord&);
    void resetAndClearWithSeverity(const EventRecord&);
    void resetSevere(const EventRecord&);
    void resetAndClearSevere(const EventRecord&);

    void publish(const QVCompassCalibrationRecord& record);
    void reset(uint8_t severity, uint64_t time);
    void resetAndClear(uint8_t severity, uint64_t time);
    void emptySampleSets();
    QVCompassCalibrationRecord regraded(const QVCompassCalibrationRecord& record, bool withField);
    bool bothAB() const { return flagA_ && flagB_; }
    // The fit set, oldest first, in a contiguous scratch array.
    const QVVector3* fitSamples();
    float residualInForce(int newest);
    float heightVariance();
    void updateTemperature(float temperature);

    QVCompassCalibrationOutput* output_;
    State state_ = kNothing;
    bool running_ = false;
    EventRecord queue_[4];
    int queued_ = 0;

    float rmsLimit_ = 4.0f;
    uint32_t minimumFitSize_ = 16;
    float fullScale_;
    float offsetLimit_;

    QVVector3 fit_[kFitCapacity];
    QVVector3 gravityDirections_[kFitCapacity];
    int fitFirst_ = 0;
    int fitCount_ = 0;
    QVVector3 scratch_[kFitCapacity];
    uint8_t saturation_[3] = {};
    int saturationCount_ = 0;

    // Gravity: a low-pass of the accelerometer output every 20th sample, and a window of 16.
    float accelState_[3] = {};
    bool accelSeeded_ = false;
    int accelDecimation_ = 0;
    float gravityWindow_[16][3];
    int gravityFirst_ = 0;
    int gravityCount_ = 0;
    bool stationary_ = false;
    bool hasGravity_ = false;
    QVVector3 gravity_{0, 0, 0};
    uint64_t gravityTime_ = 0;

    float fieldState_[3] = {};
    bool fieldSeeded_ = false;

    QVCompassCalibrationRecord lastPublished_;
    float lastPublishedConfidence_ = 0;
    QVCompassHistory history_;

    float expectedField_ = 48.0f;  // µT, until the host gives the local one
    uint8_t fieldReceived_ = 0;
    bool flagA_ = false;
    bool flagB_ = false;
    bool classifierMoving_ = false;
    bool flagC_ = false;
    uint64_t flagCTime_ = 0;
    uint64_t lastPlanarFit_ = 0;
    uint64_t lastNonPlanarFit_ = 0;
    uint64_t resumeTime_ = 0;

    uint8_t resetCount_ = 0;
    float temperatureLast_ = 0;
    float temperatureMin_ = 100;
    float temperatureMax_ = -100;
    float temperatureMean_ = 0;
    uint32_t temperatureCount_ = 0;
    uint64_t lastSampleTime_ = 0;
};

// The compass calibration as a motion module: accelerometer history (channel 7), classifier
// output (channel 2) and magnetometer history (channel 23) in, the calibration in force out on
// channel 17, which the motion service reports to the host.
class QVCompassModule final : public QVModule, QVCompassCalibrationOutput {
public:
    QVCompassModule();
    void attach(RunLoop* loop, QVSNXService* service) override;
    void handleCommand(const uint8_t* command) override;

private:
    void publish(const QVCompassCalibrationRecord& record) override;
    bool hostAwake() override;
    static uint32_t onAccelerometer(void* self);
    static uint32_t onMagnetometer(void* self);
    static uint32_t onClassifier(void* self);

    QVSNXService* service_ = nullptr;
    QVCompassCalibration calibration_;
    bool attached_ = false;
    QVSignalListener accel_;
    QVHistoryReader accelReader_;
    QVSignalListener magnetometer_;
    QVHistoryReader magnetometerReader_;
    QVMailboxListener<120> classifier_;
};
