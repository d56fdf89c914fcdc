#pragma once

// Attitude: quaternions (x, y, z, w, scalar last, Hamilton product), the rotation window that
// integrates the bias-corrected gyroscope and keeps the recent accelerometer samples, and the
// attitude Kalman filter that propagates the attitude with the gyroscope and corrects its tilt
// with gravity. Its error state is the body-frame attitude error δ, q_true = q ⊗ Δ(δ), with a
// covariance in U-D form.

#include <cstdint>

#include "sensorhub/motion/QVUtilities.h"

struct QVQuaternion {
    float x = 0, y = 0, z = 0, w = 1;
};
static_assert(sizeof(QVQuaternion) == 16);

QVQuaternion QV_multiply(const QVQuaternion& a, const QVQuaternion& b);
QVQuaternion QV_conjugate(const QVQuaternion& q);
// Divided by its norm when that is not 1; the identity for a zero quaternion.
QVQuaternion QV_normalise(const QVQuaternion& q);
// The rotation by the rotation vector v (rad): {sin(|v|/2)·v/|v|, cos(|v|/2)}.
QVQuaternion QV_delta(const QVVector3& v);
// The gravity direction that q predicts for the accelerometer, in g.
QVVector3 QV_down(const QVQuaternion& q);
// The body vector v in the world frame.
QVVector3 QV_rotate(const QVQuaternion& q, const QVVector3& v);
// The angle of the rotation q, rad in [0, π].
float QV_angle(const QVQuaternion& q);

// A small gyroscope integrator with the recent accelerometer samples and rate statistics, shared
// by the attitude filters of one owner.
class QVRotationWindow {
public:
    static constexpr uint32_t kAccelSamples = 16;
    static constexpr uint32_t kRateSamples = 32;

    QVRotationWindow();

    void reset();
    void pushAccel(const QVVector3& a);
    // A rate in rad/s at time t µs: the bias-corrected rate, its statistics and the integrated
    // attitude with its snapshots.
    void pushGyro(const QVVector3& rate, uint64_t t);
    // A bias estimate (rad/s) and its variances ((rad/s)²); enables the window.
    void setBias(const float bias[3], const float variance[3]);
    void setRateParameters(uint32_t interval, uint32_t decimation, uint32_t partialCount);
    bool isQuiet() const;
    float meanRate() const;
    float rateVariance() const;  // Of the newest partial-statistics count of rate magnitudes.
    bool accelFull() const { return accel.full(); }
    bool ratesFull() const { return rates.ring.full(); }
    QVVector3 lowPassAccel() const {
        return {accelLowPass.y[0], accelLowPass.y[1], accelLowPass.y[2]};
    }

    uint64_t sampleCount = 0;
    QVRing<QVVector3, kAccelSamples> accel;
    QVLowPass accelLowPass;
    QVSlidingStats<kRateSamples> rates;
    uint8_t enabled = 0;
    uint8_t resetPending = 0;
    float bias[3] = {};
    float uncertainty[3] = {};
    QVVector3 lastCorrected;
    QVVector3 previousRaw;
    uint32_t rateInterval = 5000;
    uint32_t decimation = 1;
    uint32_t decimationCounter = 0;
    uint32_t partialCount = kRateSamples;
    QVQuaternion attitude;
    uint32_t snapshotCounter = 0;
    QVRing<QVQuaternion, 10> snapshots;
    uint64_t lastTime = 0;
    float minimumRotationCosine = 1;
    uint8_t classifierFlag = 0;
};

struct QVAttitudeMap {
    float lo, hi, a, b;
    float operator()(float x) const {
        const float v = a * x + b;
        return v < lo ? lo : v > hi ? hi : v;
    }
};

// A symmetric 3×3 matrix as U·D·Uᵀ, from the last row up; false when not positive definite.
bool QV_factor_covariance(const float p[9], QVUDCovariance* out);

struct QVTwoVectorResult {
    QVQuaternion q;
    float covariance[9];
};
// The attitude that turns the body gravity g onto world down (0, 0, −1) and the body north n onto
// the world reference r, weighted; false when n and g are within 10° or the weights degenerate.
bool QV_two_vector_attitude(const QVVector3& n, const QVVector3& g, const QVVector3& r, float wn,
                            float wg, QVTwoVectorResult* out);

class QVAttitudeFilter {
public:
    explicit QVAttitudeFilter(QVRotationWindow* provider);
    QVAttitudeFilter(const QVAttitudeFilter&) = delete;
    virtual ~QVAttitudeFilter() = default;

    virtual bool updateGravity(const QVVector3& accel, uint64_t time);
    virtual void predict(const QVVector3& rate, uint64_t time);
    virtual void updateQuiescent(uint32_t state, uint64_t time);
    virtual const QVQuaternion* attitude() const { return &q; }
    virtual const QVVector3* correctedRate() const { return &provider->lastCorrected; }
    virtual QVVector3 gravityResidual() const;
    virtual bool isReady() const;
    virtual void reset();
    // Heading and north handling of the nine-axis filters; none here.
    virtual bool updateHeading(const QVVector3&, uint64_t) { return false; }
    virtual bool visualFix(uint64_t, const QVQuaternion&, float) { return false; }
    virtual bool visualFixPending() const { return false; }
    virtual bool headingAndAccuracy(uint32_t*, uint32_t*) const { return false; }
    virtual void takeCompassCalibration(const uint8_t*) {}
    virtual void takeClassifierRecord(const uint8_t*, uint8_t) {}
    virtual bool courseFix(float, float, float, float) { return false; }
    virtual bool inCourseMode() const { return false; }
    virtual bool initializeDown();

    bool initializeState(const QVVector3& north, const QVVector3& reference, float northVariance);
    float attitudeVariance() const { return covariance.trace(); }
    QVVector3 headingDirection() const;
    float headingDegrees() const;
    bool initialised() const { return initialised_; }
    const QVUDCovariance& errorCovariance() const { return covariance; }

    static const QVAttitudeMap kTuning[6];

protected:
    float elapsed(uint64_t time) const;
    void timeUpdate(const QVVector3& v, const float noise[3]);
    void measurementUpdate(const QVVector3& measured, const QVVector3& predicted, float noise,
                           bool minimumStep);
    QVVector3 windowGravity(bool* withAverage) const;

    QVSlidingStats<8> directionStats;
    QVSlidingStats<8> driftStats;
    QVVector3 previousDirection;
    uint8_t initialised_ = 0;
    QVQuaternion q;
    QVUDCovariance covariance;
    QVRotationWindow* provider;
    const QVAttitudeMap* tuning = kTuning;
    QVLowPass gravityLowPass;
    QVLowPass acceptance;
    uint32_t checkCounter = 0;
};
