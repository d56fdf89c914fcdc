#pragma once

// The service "gesture": lift to wake and the hold gesture for the host. It feeds the detector
// with accelerometer and gyroscope samples, turns the classifier's output into the start and the
// end of a hold, and tells the host of every detection, exit and rejection while it is awake
// (8-byte messages). The host sets a control mode (re-arm) and queues timed events.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/motion/LiftToWake.h"
#include "sensorhub/motion/QVGyroBias.h"
#include "sensorhub/motion/QVModule.h"

// Where the gesture service reads the classifier's 120-byte output.
struct QVClassifierOutputLayout {
    static constexpr uint32_t kTime = 0;         // u64 µs, the newest sample's
    static constexpr uint32_t kClassWord = 8;    // u32 activity word: bit 4 walking, bit 6 moving
    static constexpr uint32_t kStable = 13;      // u8
    static constexpr uint32_t kConfidence = 14;  // u8, 0: the class word is not to be trusted
    static constexpr uint32_t kUnsettled = 17;   // u8
};

// To the host: a detector notification or a timed event that changed the hold state.
struct [[gnu::packed]] QVGestureMessage {
    uint8_t type;  // 6
    uint8_t kind;
    uint8_t startPose;
    uint8_t endPose;
    uint8_t mode;
    uint8_t hostAwake;
    uint8_t reserved[2];
};
static_assert(sizeof(QVGestureMessage) == 8);

// Host command 3: a timed event {3, kind, u64 delay in µs}.
struct [[gnu::packed]] QVGestureTimedEvent {
    uint8_t code;
    uint8_t kind;  // 0 empties the queue
    uint64_t delay;
};
static_assert(sizeof(QVGestureTimedEvent) == 10);

// Host command 5: {5, mode, options, 0}.
struct [[gnu::packed]] QVGestureControlMode {
    uint8_t code;
    uint8_t mode;
    uint8_t options;
    uint8_t reserved;
};
static_assert(sizeof(QVGestureControlMode) == 4);

// Events of the gesture event handler: a detector notification, or a hold or timed kind.
struct QVGestureEvent {
    uint8_t kind;  // 1 detected, 2 exit, 4 pre-detection, 5 hold started, 6 hold ended, 7 rejected
    uint8_t b1, b2, b3;
};

class QVSNXGesture final : public SNXService {
public:
    static constexpr uint32_t kQueueSlots = 16;
    enum Kind : uint8_t { kKindDetected = 1, kKindHoldStart = 5, kKindHoldEnd = 6 };
    enum Code : uint8_t { kTimedEvent = 3, kControlMode = 5 };

    QVSNXGesture();

    void systemReady(RunLoop* loop) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    void powerStateChanged(SharedMemoryEndpoint* endpoint, uint32_t state) override;

    // One sample record of the accelerometer or the gyroscope.
    static void sensorData(SNXArg argument, SNXServiceRecord* record, const void* header,
                           uint32_t headerLength, const void* data, uint32_t length,
                           uint32_t flags);
    // The classifier's 120-byte output and the bias record, as their listeners hand them over.
    void classifierRecord(const uint8_t* record);
    void biasRecord(const QVGyroBiasRecord& record);

    QVLiftToWakeDetector& detector() { return detector_; }
    uint8_t holding() const { return detector_.holding; }
    uint8_t hostAwake() const { return hostAwake_; }

private:
    uint32_t timedEvent(const QVGestureTimedEvent& c);
    uint32_t controlMode(const QVGestureControlMode& c);
    void accelSample(const QVVector3& a, uint64_t time);
    void handleGesture(const QVGestureEvent& e, uint64_t time);
    // Resets the detector from outside and leaves it idle.
    void resetDetector();
    void dispatchPending();
    static void onResult(void* argument, const QVGestureNotification& n, uint64_t time);
    static uint32_t onClassifier(void* argument);
    static uint32_t onBias(void* argument);

    SNXServiceRecord* accel_ = nullptr;
    SNXServiceRecord* gyro_ = nullptr;
    QVMailboxListener<120> classifier_;
    QVBiasListener biasListener_;
    // The timed event queue: written by commands, read by the sample path.
    PLX_lock queueLock_;
    uint8_t head_ = 0;
    uint8_t tail_ = 0;
    uint8_t kinds_[kQueueSlots] = {};
    uint64_t times_[kQueueSlots] = {};
    uint8_t currentKind_ = 0;
    // The detector and what commands change of it.
    PLX_lock detectorLock_;
    QVLiftToWakeDetector detector_;
    uint8_t recentlyReset_ = 0;
    uint8_t started_ = 0;
    uint64_t accelTime_ = 0;
    uint8_t lastKind_ = 0;
    SNXServiceRecord* lidCover_ = nullptr;
    QVGyroBiasRecord bias_{};
    uint8_t hostAwake_ = 0;
    // Detector results of one sample, handled once the detector's lock is released.
    struct Pending {
        QVGestureEvent event;
        uint64_t time;
    };
    Pending pending_[4] = {};
    uint8_t pendingCount_ = 0;
};
