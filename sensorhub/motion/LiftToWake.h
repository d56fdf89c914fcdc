#pragma once

// Lift to wake and the hold gesture: a state machine over the accelerometer smoothed to 50 Hz
// and 10 Hz and the bias-corrected gyroscope, which compares the pose the device rested in (the
// start pose) with the pose it ends in after a motion. States: 0 idle (the start pose is
// tracked), 1 pre-detection (evidence is scored), 2 awake (until the device is put away or 60 s
// pass). Angles in degrees, accelerations in g, rates in rad/s, times in µs.

#include <cstdint>

#include "sensorhub/motion/QVUtilities.h"

// Geometry of a three-vector: tilt is QV_tilt_degrees (0 along −z).
float QV_swivel_degrees(const QVVector3& v);
float QV_pitch_degrees(const QVVector3& v);
float QV_angle_degrees(const QVVector3& a, const QVVector3& b);  // a, b of unit length
float QV_sideways_degrees(const QVVector3& a, const QVVector3& b);
bool QV_upright(const QVVector3& v);
// The view pose code: 0 and 6 are no view.
uint8_t QV_view_pose(const QVVector3& v);
// Length of the part of v perpendicular to the direction d (zero d: the length of v).
float QV_perpendicular_length(const QVVector3& v, const QVVector3& d);

struct QVPoseTracker {
    uint8_t still = 0;
    uint8_t pose = 0;  // 0 to 7
    QVVector3 gravity;
    float gravityNorm = 1.0f;
};

// Given to the result callback.
struct QVGestureNotification {
    uint8_t code;  // QVGestureCode
    uint8_t startPose;
    uint8_t endPose;
    uint8_t mode;  // 2 while the device is held, else 1
};
static_assert(sizeof(QVGestureNotification) == 4);

enum QVGestureCode : uint8_t {
    kQVGestureDetected = 1,
    kQVGestureExit = 2,
    kQVGesturePreDetection = 4,
    kQVGestureRejected = 7,
};

using QVGestureResultCallback = void (*)(void* argument, const QVGestureNotification& n,
                                         uint64_t time);

struct QVLiftToWakeDetector {
    enum Event : uint8_t {
        kSample = 1,
        kEndUpdated = 2,
        kProgress = 3,
        kAwakeCheck = 4,
        kRejected = 8,
        kDetected = 10,
    };
    struct FlaggedTime {
        uint64_t flag;
        uint64_t time;
    };

    QVLiftToWakeDetector();

    // A gyroscope sample, rad/s with the bias removed.
    void gyroSample(const QVVector3& omega, uint64_t time);
    // An accelerometer sample (g) at 100 Hz.
    void accelSample(const QVVector3& a, uint64_t time);
    // Empties the histories the next gesture must not see.
    void reset();
    // Forgets the rotation of an earlier hold.
    void clearHoldState();
    uint8_t state() const { return machine.state; }

    QVStateMachine machine;
    uint8_t holding = 0;
    uint8_t startHolding = 0;
    QVVector3 wakeVector;
    uint64_t lastSampleTime = 0;
    uint64_t startTime = 0;
    uint64_t detectionTime = 0;
    uint64_t lastExitTime = 0;
    uint64_t rearmTime = 0;
    uint64_t progressTime = 0;
    uint64_t holdStartTime = 0;
    float score = 0;
    QVVector3 startRotation;
    QVDecimatingLowPass filter10;
    QVDecimatingLowPass filter50;
    QVRing<QVVector3, 25> r10;
    QVRing<QVVector3, 50> r50;
    QVWindowStats<5> pitchWindow;
    // The classifier's last record, copied by the gesture service.
    uint32_t classifierWord = 0;
    uint8_t classifierByte = 0;
    uint8_t classifierState[2] = {};
    uint64_t classifierTime = 0;
    QVGestureResultCallback resultCallback = nullptr;
    void* resultArgument = nullptr;
    QVPoseTracker start;
    uint32_t endPose = 0;
    QVVector3 endVariance;
    QVVector3 endVector;
    QVRing<QVVector3, 100> omega;
    uint64_t lastGyroTime = 0;

    // Exposed for the tests: the pieces the transitions are made of.
    void trackPose(QVPoseTracker& p, bool holdingNow) const;
    QVVector3 rotation() const;  // rot(Ω), degrees over the last second
    bool liftStartTest() const;
    bool holdStartTest() const;
    bool flatPose() const;
    void notify(uint8_t code, uint64_t time);
    void clearGesture();
};
