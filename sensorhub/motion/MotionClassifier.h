#pragma once

// The motion classifier: windows of accelerometer samples at 100, 50 and 25 Hz, their spectra
// handed to the feature sinks, a Gaussian class model with a Bayesian prior over nine activity
// classes, a stillness machine and two motion-context machines. Its records go out on the
// classifier's channels; host context (GPS speed, Bluetooth, height, simulation) arrives as
// motion commands.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/ActivityFeatures.h"
#include "sensorhub/motion/GaitPath.h"
#include "sensorhub/motion/MotionContext.h"
#include "sensorhub/motion/QVModule.h"
#include "sensorhub/motion/SpectralFeatures.h"
#include "sensorhub/motion/StepDetector.h"

// Activity words of the nine classes that the context machines and the host test by name.
enum : uint32_t {
    kTypeDrivingArm = 0x71000,
    kTypeDrivingStowed = 0x81000,
    kTypeSemiStationary = 0xc,
};

struct QVClassModel {
    static constexpr int kClasses = 9;
    static constexpr int kProjected = 8;
    float defaultPrior[kClasses];
    uint32_t codes[kClasses];
    float means[kClasses][kProjected];
    float precisions[kClasses][kProjected * kProjected];  // row-major
    float normalisers[kClasses];
    float projection[kProjected][QVActivityFeatures::kCount];
};

// The model the image carries (synthetic: see data/SyntheticClassModel.h).
const QVClassModel& QV_class_model();

// L_c = N_c · exp(−½ (z − μ_c)ᵀ M_c (z − μ_c)) with z = P·f.
void QV_class_likelihoods(const QVClassModel& model, const float* features,
                          float out[QVClassModel::kClasses]);

struct QVClassPosterior {
    static constexpr float kThresholds[QVClassModel::kClasses] = {0.25f, 0.5f, 0.5f, 0.5f, 0.5f,
                                                                  0.5f,  0.5f, 0.5f, 0.5f};
    const QVClassModel* model = nullptr;
    float sum = 0;
    uint64_t lastUpdate = 0;  // µs
    float prior[QVClassModel::kClasses] = {};
    float posterior[QVClassModel::kClasses] = {};
    uint8_t underflow = 0;

    explicit QVClassPosterior(const QVClassModel* m);
    void reset();
    // The prior drifts towards the default after 12.8 s without an update.
    void decay(uint64_t now);
    // One window's decision from its likelihoods: a class code, or 0 for none.
    uint32_t update(const float likelihood[QVClassModel::kClasses], uint64_t now);
};

// The classifier's output on channel 2. Other modules read it by these offsets.
struct QVClassifierRecord {
    static constexpr uint32_t kSize = 120;
    static constexpr size_t kTime = 0;          // u64 µs, newest sample
    static constexpr size_t kActivity = 8;      // u32 activity word
    static constexpr size_t kMarker = 12;       // u8 2
    static constexpr size_t kStable = 13;       // u8 stable orientation
    static constexpr size_t kConfidence = 14;   // u8
    static constexpr size_t kUnsettled = 17;    // u8
    static constexpr size_t kStillTime = 24;    // u64 µs
    static constexpr size_t kStillCode = 32;    // u32
    static constexpr size_t kMarker2 = 37;      // u8 2
    static constexpr size_t kVehicular = 44;    // u8, the second context machine's
    static constexpr size_t kStableRun = 45;    // u8 windows in a row with a stable orientation
    static constexpr size_t kMountStable = 46;  // u8 the stable orientation flag
    static constexpr size_t kMountArm = 47;     // u8 driving evidence says held, not stowed
    static constexpr size_t kFlag = 48;         // u8 the Configure flag
    static constexpr size_t kContextA = 80;     // 16 bytes
    static constexpr size_t kContextB = 96;     // 16 bytes
    static constexpr size_t kEnd = 112;         // u8 0
};

// The step record on channel 31. The elevation module and the step-count report read it by
// these offsets.
struct QVStepRecord {
    uint32_t count;          // steps since start
    uint16_t cadence;        // steps per s × 100, of the last credited run
    uint8_t meanStride;      // cm, over the steps of this record
    uint8_t verdict;         // the detector's cadence verdict
    float distance;          // m, walked by the steps of this record
    float cadenceHz;         // steps per s
    uint32_t steps;          // steps in this record
    uint16_t stride;         // cm, the current stride estimate
    uint16_t calls;          // detector calls since start, modulo 2^16
    uint64_t firstStep;      // µs
    uint64_t earliestStart;  // µs, the earliest run start counted so far
    uint64_t lastStep;       // µs
    uint64_t time;           // µs, the newest sample's
    float pace;              // s per m, the user's learned pace (0 until learned)
    float learnedCadence;    // steps per s, the user's learned cadence
};
static_assert(sizeof(QVStepRecord) == 64);
static_assert(offsetof(QVStepRecord, steps) == 16 && offsetof(QVStepRecord, firstStep) == 24);
static_assert(offsetof(QVStepRecord, earliestStart) == 32 &&
              offsetof(QVStepRecord, lastStep) == 40);
static_assert(offsetof(QVStepRecord, time) == 48 && offsetof(QVStepRecord, pace) == 56);

class QVMotionClassifierNimbus2 final : public QVModule {
public:
    QVMotionClassifierNimbus2();
    void attach(RunLoop* loop, QVSNXService* service) override;
    void handleCommand(const uint8_t* command) override;
    // Links the classifier's own sinks at the head of the feature-sink list (once).
    void linkFeatureSinks();

    // The work of one batch of 32 accelerometer samples (x, y, z in g, times in µs).
    void processBatch(const float (*samples)[3], const uint64_t* times, uint32_t n);
    uint32_t lastDecision() const { return decision_; }
    const QVClassPosterior& posterior() const { return posterior_; }
    uint32_t meanInterval() const { return meanInterval_; }
    const uint8_t* output() const { return published_; }
    bool stableOrientation() const { return stable_ != 0; }
    const QVStepDetector& stepDetector() const { return steps_; }

    QVActivityFeatures activity;
    QVLowBandEnergy lowBand;
    QVSpectralPeaks spectralPeaks;
    QVGaitBands gaitBands;
    QVMotionContext contexts[2];
    QVPaceTracker pace;

private:
    struct Stats16 {
        float mean[3], variance[3];
    };
    static uint32_t onAccelerometer(void* self);
    static uint32_t onDemand(void* self);
    static uint32_t onBaseband(void* self);
    static uint32_t onDeviceMotion(void* self);

    void updateStore(uint32_t added);
    void runStillness();
    void computeRotation();
    void featureWalk();
    void classify();
    void slideDriving(float arm, float stowed, float semi);
    void endSkipWindow();
    void publishOutputs(bool decided);
    void trackOrientation();
    void runStepDetector();
    Stats16 recent(bool working) const;

public:
    // The stillness machine's actions and guards; the argument is the classifier.
    static void actionClear(QVStateMachine*, void*);
    static void actionSettle(QVStateMachine*, void*);
    static void actionLeave(QVStateMachine*, void*);
    static void actionCount(QVStateMachine*, void*);
    static void actionCountRotate(QVStateMachine*, void*);
    static void actionInvalid(QVStateMachine*, void*);
    static void actionMaybeRotate(QVStateMachine*, void*);
    static uint32_t guardVeryStill(QVStateMachine*, void*);
    static uint32_t guardLevel(QVStateMachine*, void*);

private:
    QVSignalListener accel_;
    QVSignalListener deviceMotion_;
    QVMailboxListener<4> baseband_;
    QVEventWatcher outputWatcher_;
    QVEventWatcher stepWatcher_;
    QVHistoryReader reader_;
    QVSNXService* service_ = nullptr;

    QVAxisWindow w100_[3];
    QVAxisWindow w50_[3];
    QVAxisWindow w25_[3];
    QVAxisWindow rotated_[3];
    QVRing<float, 256> magnitude_;
    QVSampleStore store_;
    QVStepDetector steps_;
    QVRing<float, 3> cadences_;  // steps per s of the latest step records, for the gait path
    SNXServiceRecord* noRecord_ = nullptr;
    QVServiceClassifierOutput sender_{&noRecord_};
    QVHistoryReader deviceMotionReader_;

public:
    QVGaitCycle gait{&cadences_};

private:
    int32_t stepsAtClassification_ = 0;
    uint64_t lastStepping_ = 0;  // µs, newest sample time when the step count last grew
    uint32_t count50_ = 0;
    uint64_t newest_ = 0;
    float angleA_ = 0, angleB_ = 0, angleC_ = 0;
    uint8_t rotationValid_ = 0;
    float meanTilt_ = 0, tiltVariance_ = 0, slowTilt_ = 0;

    QVStateMachine stillness_;
    uint32_t stillSamples_ = 0, veryStillRun_ = 0;
    float reference_ = -1;
    uint8_t stable_ = 0;
    uint64_t stableSince_ = 0;
    // The orientation tracker, window by window while the device moves.
    float previousTilt_ = -1;
    uint32_t quietWindows_ = 0, stableWindows_ = 0, series_ = 0, stableRun_ = 0;
    float candidate_ = 0;
    float largestVariance_ = 0;

    QVClassPosterior posterior_;
    QVDrivingWindows driving_;
    float likelihood_[QVClassModel::kClasses] = {};
    uint32_t decision_ = 0;
    uint32_t previousDecision_ = 0;
    uint8_t moving_ = 0;

    // Host context.
    float gpsSpeed_ = 0;
    uint64_t gpsSpeedTime_ = 0;
    float gpsLowerBound_ = 0;
    uint64_t gpsFixTime_ = 0;
    uint8_t bluetooth_ = 0;
    // The host's skip flag, the flag of the current window (every value the host sent during it,
    // ORed) and the flags of the two windows before.
    uint8_t skipDriving_ = 0, skipWindow_ = 0, skipHistory_ = 0;
    uint8_t configureFlag_ = 0, useBaseband_ = 0;
    uint8_t baseband1_ = 0, baseband2_ = 0;
    uint64_t basebandTime_ = 0;
    float heightCm_ = 170.0f;
    float heightRaw_ = 0;
    uint64_t heightTime_ = 0;  // command 16's u64 at 40, kept with the height
    uint8_t simulate_ = 0;
    uint32_t simulated_ = 0;
    uint8_t deviceMotionPath_ = 0;
    uint8_t hostValue34_ = 0, hostFlag34_ = 0;  // command 34, kept: nothing here reads them

    uint64_t previousTime_ = 0;
    uint64_t intervalSum_ = 0;
    uint32_t intervalCount_ = 0;
    uint32_t meanInterval_ = 20000;  // µs

    uint8_t published_[QVClassifierRecord::kSize] = {};
    uint8_t lastWake_ = 0;
};
