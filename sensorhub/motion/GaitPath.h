#pragma once

// Pieces of the classifier's gait analysis of device-motion samples: the vertical acceleration
// and rotations of a sample, the 33-tap smoothing, the cadence-tuned low-pass, the inverted-
// pendulum fit of a cycle's vertical motion, the scoring models and the gait record.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/QVUtilities.h"

struct QVGaitSignals {
    float vertical;  // g, user acceleration along the vertical
    float yawRate;   // rad/s about the vertical
    float turning;   // rad/s, the rest of the rotation rate
};
// From the attitude quaternion q0..q3, rotation rate ω (rad/s) and user acceleration α (g).
QVGaitSignals QV_gait_signals(const float q[4], const float omega[3], const float alpha[3]);

// The normalised 33-tap Hamming window over the ring's 33 values, oldest first.
float QV_gait_smooth(const QVRing<float, 33>& ring);

// The centre sample of 257 values low-passed at k·f (f in steps per second, 100 Hz samples) by a
// Hamming-windowed sinc; 0 when f is 0.
float QV_cadence_lowpass(const QVRing<float, 257>& ring, float k, float f);

struct QVGaitEntry {
    uint64_t time;  // µs
    float centre;   // g, the vertical acceleration at the low-passes' centre
    float fast;     // the 2.25 f low-pass
    float slow;     // the 1.25 f low-pass
    float yaw;      // smoothed yaw rate
};
static_assert(sizeof(QVGaitEntry) == 24);

struct QVPendulumFit {
    float amplitude = 0;  // m/s, 0 without a fit
    float fit = 0;        // mean of (centre − model), g
};
// The inverted pendulum of leg length 0.55 × height (m) that best matches the cycle's entries.
QVPendulumFit QV_pendulum_fit(const QVGaitEntry* entries, uint32_t n, float height);

// Asymmetry 2(a − b)/(a + b) × 100 of this cycle's value a against the previous cycle's b.
float QV_gait_asymmetry(float a, float b);
// The swing score from three asymmetries.
float QV_swing_score(float x1, float x2, float x3);
// The cycle regression over six durations (s) and levels (g).
float QV_cycle_regression(const float t[6]);
// The stride class probability of step estimate S (m) for ten cycle inputs.
float QV_stride_probability(float step, const float x[10]);

// The gait record the classifier sends (type 49).
struct __attribute__((packed)) QVGaitRecord {
    uint8_t type = 49;
    uint64_t previousCycle = 0;  // µs
    uint64_t sent = 0;           // µs, written by the sender
    float step = 0;              // m: 0.742·A + 0.11
    float regression = 0;
    float stepPerCadence = 0;
    float strideProbability = 0;
    float sincePrevious = 0;  // s
    uint8_t turn = 0;         // sign of the cycle's turn value: 1 negative, 2 positive, 0 none
    uint8_t rejections[6] = {};
};
static_assert(sizeof(QVGaitRecord) == 44);
static_assert(offsetof(QVGaitRecord, sent) == 9);
static_assert(offsetof(QVGaitRecord, step) == 17);
static_assert(offsetof(QVGaitRecord, sincePrevious) == 33);
static_assert(offsetof(QVGaitRecord, turn) == 37);
static_assert(offsetof(QVGaitRecord, rejections) == 38);

class QVClassifierOutput;

// Cuts the vertical acceleration of device-motion samples into gait cycles at the zero crossings
// of its cadence-tuned low-pass, measures and scores each cycle and sends the ones that pass all
// six acceptance tests as gait records. Fed one device-motion sample at a time.
class QVGaitCycle {
public:
    // The classifier's cadence ring (steps per s of its latest step records).
    explicit QVGaitCycle(const QVRing<float, 3>* cadences) : cadences_(cadences) {}

    // q0..q3, rate ω (rad/s), user acceleration α (g), time (µs).
    void sample(const float q[4], const float omega[3], const float alpha[3], uint64_t time);

    QVClassifierOutput* output = nullptr;
    float height = 0;     // m, as the host gave it; no fit without it
    uint32_t cycles = 0;  // cycles closed and measured
    uint32_t sent = 0;
    uint8_t rejections[6] = {};

private:
    float cadence() const;
    void entry(const QVGaitEntry& e);
    void closeCycle(uint64_t time);
    void clear();

    const QVRing<float, 3>* cadences_;
    QVRing<float, 257> vertical_;
    QVRing<float, 33> turning_, yaw_;
    QVRing<QVGaitEntry, 256> entries_;
    float smoothedTurning_ = 0;

    // The open cycle.
    float halfMax_ = 0, halfMin_ = 0, cycleMax_ = 0, largestTurning_ = 0;
    uint64_t lastCrossing_ = 0, previousCrossing_ = 0, cycleStart_ = 0;
    uint8_t open_ = 0, waiting_ = 0, halfSeen_ = 0;
    float cycleCadence_ = 0;

    // The previous cycle.
    bool havePrevious_ = false;
    uint64_t previousTime_ = 0;
    float previousSwing_ = 0.5f, previousNegative_ = 0, previousPositive_ = 0;
    float previousTurning_ = 0, previousTurn_ = 0, previousMax_ = 0, previousDuration_ = 0;
};
