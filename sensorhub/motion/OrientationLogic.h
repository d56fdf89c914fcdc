#pragma once

// Which way the device is held: along which accelerometer axis gravity lies and with which sign,
// decided from the smoothed accelerometer once the device has settled, helped by the gyroscope
// while the device moves, which recognises a turn about the screen's normal.

#include <cstdint>

#include "sensorhub/motion/QVUtilities.h"

enum QVOrientationCode : uint8_t {
    kQVOrientationUnknown = 0,
    kQVOrientationYNegative = 1,
    kQVOrientationYPositive = 2,
    kQVOrientationXNegative = 3,
    kQVOrientationXPositive = 4,
    kQVOrientationZNegative = 5,
    kQVOrientationZPositive = 6,
    kQVOrientationUndecided = 7,
};

// Trace events of the orientation (profile class 7).
enum QVOrientationTrace : uint32_t {
    kQVOrientationTraceRead = 256,
    kQVOrientationTraceTouch = 512,
    kQVOrientationTraceChange = 768,
    kQVOrientationTraceGap = 1024,
    kQVOrientationTraceWake = 1536,
};

class QVOrientationHooks {
public:
    // A new current orientation, decided by the accelerometer output of `time`.
    virtual void orientationChanged(uint8_t code, uint64_t time) = 0;
    virtual void setGyroscope(bool on) = 0;
    virtual bool gyroscopeOn() = 0;
    virtual void trace(uint32_t event, uint64_t timestamp, uint32_t value) = 0;

protected:
    ~QVOrientationHooks() = default;
};

class QVOrientationLogic {
public:
    explicit QVOrientationLogic(QVOrientationHooks* hooks) : hooks_(hooks) {}

    // One smoothed accelerometer output (g, 25 Hz).
    void accelerometerOutput(const QVVector3& a, uint64_t t);
    // One smoothed gyroscope output (deg/s, 20 Hz).
    void gyroscopeOutput(const QVVector3& g, uint64_t t);
    // Clears what the rotation logic holds (when the rotating flag is set).
    void clearRotationState();

    uint8_t current() const { return current_; }
    bool tilted() const { return tilted_; }
    bool gyroscopeStarted() const { return gyroStarted_; }
    bool rotating() const { return rotating_; }
    uint8_t formFactor = 0;
    bool orientationWanted = false;
    bool keyboard = false;

private:
    template <uint32_t N>
    struct Bank {
        QVWindowStats<N> axis[3];
        void push(const QVVector3& v) {
            for (int i = 0; i < 3; ++i)
                axis[i].push(v[i]);
        }
        void clear() {
            for (auto& w : axis)
                w.ring.clear();
        }
        bool full() { return axis[0].ring.full(); }
        uint32_t count() { return axis[0].ring.count; }
        QVVector3 mean() { return {axis[0].mean(), axis[1].mean(), axis[2].mean()}; }
        float largestVariance() {
            float v = axis[0].variance();
            for (int i = 1; i < 3; ++i)
                v = axis[i].variance() > v ? axis[i].variance() : v;
            return v;
        }
        float largestAbsMean() { return QV_largest_abs(mean()); }
        QVVector3 last() {
            return {axis[0].ring.newest(), axis[1].ring.newest(), axis[2].ring.newest()};
        }
    };

    void clearTracking();
    void cancelRotation();

    QVOrientationHooks* hooks_;
    uint64_t lastGyroTime_ = 0;
    Bank<5> gyroA_;
    Bank<3> gyroB_;
    Bank<5> rotationC_;  // mean z rate, z dominance, larger of |mean x| and |mean y|
    int32_t rotationCounter_ = 0;
    float angle_ = 0;  // degrees about z
    int32_t decelerations_ = 0;
    bool rotationCandidate_ = false;
    bool gyroStarted_ = false;
    uint64_t firstAccelTime_ = 0;
    uint64_t lastAccelTime_ = 0;
    int32_t settle_ = 0;
    int32_t landscapeCount_ = 0;
    bool rotating_ = false;
    bool fastRotation_ = false;
    bool settleGate_ = false;
    bool gateOpen_ = false;
    bool tilted_ = false;
    Bank<5> accelD_;
    float adaptive_ = 0.45f;
    uint8_t current_ = kQVOrientationUndecided;
    uint64_t lastMotionTime_ = 0;
};
