#pragma once

// The motion context: a ten-state machine that turns the classifier's per-window decisions,
// steps, orientation stillness and vehicle evidence into a stable coarse activity (still,
// walking-type, other, five vehicular states) and a level of certainty.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/QVUtilities.h"

// What the classifier hands each machine once per classified window.
struct __attribute__((packed)) QVContextInput {
    float steps = 0;  // counted since the previous window
    uint8_t level = 2;
    uint16_t stillnessCode = 0;
    uint8_t stillnessFlag = 0;
    uint64_t stableSince = ~0ull;  // µs; all ones when the orientation is not stable
    uint64_t newest = 0;           // µs, newest sample
    uint64_t lastStepping = 0;     // µs
    uint64_t gpsSpeedTime = 0;     // µs
    uint8_t bluetooth = 0;
    uint8_t vehicleSpeed = 0;
    uint8_t gpsFix = 0;
    uint8_t baseband = 0;
    float gpsFixTime = 0;  // µs
    uint32_t previousDecision = 0;
    uint32_t spare = 0;
};
static_assert(sizeof(QVContextInput) == 56);
static_assert(offsetof(QVContextInput, stableSince) == 8);
static_assert(offsetof(QVContextInput, bluetooth) == 40);
static_assert(offsetof(QVContextInput, previousDecision) == 48);

struct QVContextRecordOut {
    uint32_t code;
    uint8_t level;
    uint8_t pad0[3];
    uint8_t vehicular;
    uint8_t moving;
    uint8_t pad1[6];
    uint64_t newest;
    uint8_t pad2[7];
    uint8_t vehicleKind;
    float stowedSum;
    float armSum;
    float semiSum;
    uint8_t pad3[4];
};
static_assert(sizeof(QVContextRecordOut) == 48);
static_assert(offsetof(QVContextRecordOut, vehicular) == 8);
static_assert(offsetof(QVContextRecordOut, newest) == 16);
static_assert(offsetof(QVContextRecordOut, vehicleKind) == 31);
static_assert(offsetof(QVContextRecordOut, stowedSum) == 32);
static_assert(offsetof(QVContextRecordOut, level) == 4 &&
              offsetof(QVContextRecordOut, moving) == 9);
static_assert(offsetof(QVContextRecordOut, armSum) == 36 &&
              offsetof(QVContextRecordOut, semiSum) == 40);

class QVMotionContext {
public:
    enum Event : uint8_t {
        kNoDecision = 1,
        kWalkingType = 2,
        kOther = 3,
        kReset = 4,
        kVehicleLike = 5,
        kVehicleSpeedRange = 6,
        kVehicleSpeed = 7,
        kBluetooth = 8,
        kNoBluetooth = 9,
        kStepLike = 10,
        kGpsFix = 11,
        kBaseband = 12,
        kNotDriving = 13,
    };
    static constexpr uint32_t kWindow = 24;  // likelihoods in each sliding sum

    QVMotionContext();
    void reset();
    // The sliding sums: the oldest values leave once 24 went in.
    void driving(float arm, float stowed, float semi, float oldArm, float oldStowed, float oldSemi);
    void window(const QVContextInput& input, bool vehicleEvents, bool basebandAllowed);
    void decision(uint32_t code, float speed);
    QVContextRecordOut record() const;

    uint8_t state() const { return machine_.state; }
    static uint32_t stateCode(uint8_t state);

    QVStateMachine machine_;
    float semiSum = 0, armSum = 0, stowedSum = 0;
    QVContextInput input;
    uint32_t level = 2;
    int32_t idleCounter = 0;
    int32_t holdCounter = 0;
    uint32_t semiCount = 0, drivingCount = 0;
};

// The three likelihood windows that the classifier shares between both machines.
struct QVDrivingWindows {
    QVRing<float, QVMotionContext::kWindow> semi, arm, stowed;
};
