#pragma once

// Barometric elevation: the pressure history turned into a smoothed pressure and an altitude,
// combined with the classifier's step records to count floors climbed and descended and the
// elevation gained.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/QVModule.h"
#include "sensorhub/motion/QVUtilities.h"

// Published on channel 19 for every step record.
struct QVElevationRecord {
    uint32_t floorsUp;
    uint32_t floorsDown;
    uint32_t ascent;   // cm
    uint32_t descent;  // cm
    float maxSpread;
    int8_t direction;  // 1 climbing, −1 descending, 0 level
    uint8_t reserved;
    uint16_t flags;
    int16_t temperature;  // tenths of °C; 32767 unknown
    uint8_t padding[2];
    float meanPressure;  // Pa of the outputs since the last record, 0 when none
};
static_assert(sizeof(QVElevationRecord) == 32 && offsetof(QVElevationRecord, flags) == 22 &&
              offsetof(QVElevationRecord, meanPressure) == 28);

struct [[gnu::packed]] QVElevationReport {
    static constexpr uint8_t kType = 52;
    uint8_t type;
    float pressure;
    uint64_t time;
    float temperature;  // °C
    float external;     // 0: no external source
    float externalUncertainty;
    uint64_t externalTime;
    uint64_t now;
};
static_assert(sizeof(QVElevationReport) == 41 && offsetof(QVElevationReport, now) == 33);

struct [[gnu::packed]] QVElevationGainReport {
    static constexpr uint8_t kType = 23;
    uint8_t type;
    uint64_t time;
    uint64_t time2;
    uint32_t gain;  // cm
};
static_assert(sizeof(QVElevationGainReport) == 21);

// The classifier's step record, as far as the elevation reads it.
struct QVStepRecordView {
    uint32_t count;
    uint32_t steps;
    uint64_t firstStep;
    uint64_t lastStep;
    uint64_t time;
    static QVStepRecordView from(const uint8_t* record);  // 64 bytes
};

enum QVElevationFlag : uint16_t {
    kQVElevationSwitchedOn = 0x4,
    kQVElevationSwitchedIdle = 0x8,
    kQVElevationShortFast = 0x100,
    kQVElevationSmallClimb = 0x200,
    kQVElevationFewSteps = 0x400,
    kQVElevationSlow = 0x800,
    kQVElevationMoving = 0x2000,
    kQVElevationOtherActivity = 0x4000,
};

class QVElevationHost {
public:
    virtual bool hostAwake() = 0;
    virtual void requestHostWake(uint32_t reason) = 0;
    virtual void sendReport(const void* report, uint32_t size) = 0;
    virtual uint64_t now() = 0;
    virtual bool floorAlarmArmed(uint32_t trigger) = 0;
    virtual void sendAlarmReport(uint32_t trigger) = 0;
    virtual void publishRecord(const QVElevationRecord& record) = 0;
    virtual void publishFilteredPressure(uint64_t time, float pressure) = 0;
    // The pressure and step inputs follow the processing switch.
    virtual void enableInputs(bool on) = 0;
    virtual void setExternalPassive(bool passive) = 0;

protected:
    ~QVElevationHost() = default;
};

// Metres of the standard atmosphere at `pressure` Pa.
float QVAltitudeOfPressure(float pressure);

class QVElevation {
public:
    static constexpr uint32_t kWakeReason = 6;

    explicit QVElevation(QVElevationHost* host) : host_(host) {}

    // Demand for the elevation record changed: `listeners` active listeners of channel 19.
    void demandChanged(uint32_t listeners);
    void handleCommand(const uint8_t* command, uint32_t size);
    void onPressure(float pressure, float temperature, uint64_t time);
    void onClassifier(const uint8_t* record, uint32_t size);
    void onStepRecord(const QVStepRecordView& record);

    bool processing() const { return processing_; }
    float outputPressure() const { return outputPressure_; }
    uint64_t outputTime() const { return outputTime_; }
    uint32_t gain() const { return gain_.gain; }
    const QVElevationRecord& lastRecord() const { return record_; }

    // Floors of a validated climb `v` (m) against the carry: what segment end counts.
    static uint32_t countFloors(float v, float& carry);

private:
    struct AltitudeEntry {
        float altitude;
        uint64_t time;
    };
    struct StepEntry {
        uint32_t count;
        uint64_t time;
        uint64_t firstStep;
        uint64_t lastStep;
        uint32_t steps;
    };
    struct Segment {
        int8_t mode = 0;
        bool fast = false;
        uint32_t startSteps = 0;
        int32_t samples = 0;
        float startAltitude = 0;
        float bestUp = 0, bestDown = 0;
        uint32_t floorsUp = 0, floorsDown = 0;
        float carryUp = 0, carryDown = 0;
    };
    struct Gain {
        QVRing<uint64_t, 5> times;
        uint32_t gain = 0;
        uint32_t climbRate = 0;
        float anchor = 0, previousAnchor = 0, lastAltitude = 0;
        uint32_t lastSteps = 0;
        int32_t state = 0;
        int32_t rises = 0, fallsX = 0, fallsY = 0;
        uint64_t climbStart = 0;
        float climbStartAltitude = 0, reference = 0;
        bool walking = false;
        int32_t walkStarts = 0, walkStops = 0;
        float walkAltitude = 0, walkAnchor = 0;
        uint32_t walkSteps = 0;
        uint64_t walkTime = 0;
        float accumulator = 0;
        int32_t age = 0;
        bool credited = false;
        bool initialised = false;
    };

    void setProcessing(bool on);
    void resetPipeline();
    void newOutput();
    void resetElevationData();
    bool altitudeAt(uint64_t t, float* out) const;
    bool stepsAt(uint64_t t, float* out) const;
    float validatedClimb(float steps, float h);
    void startSegment(int8_t direction, float steps, float h);
    void endSegment(float steps, float h);
    void updateFloors(uint64_t time);
    void updateGain(uint64_t time);
    void fillRecord();

    QVElevationHost* host_;
    bool processing_ = false;
    uint32_t demand_ = 0;

    // Pressure pipeline.
    int rateState_ = 0;
    QVRing<float, 164> window_;
    QVRing<float, 3> median_;
    uint64_t windowStart_ = 0;
    uint32_t windowCount_ = 0;
    float rate_ = 0;
    uint32_t windowN_ = 0;
    uint32_t stride_ = 0;
    uint64_t delay_ = 0;
    QVLowPass lowPass_;
    bool lowPassRunning_ = false;
    bool lowPassReady_ = false;
    float outputPressure_ = -1;
    uint64_t outputTime_ = 0;
    uint64_t lastOutputTime_ = 0;
    uint64_t reportedTime_ = 0;
    float period_ = 0.04f;
    uint64_t lastSampleTime_ = 0;
    float spread_ = -1;
    QVWindowStats<6> altitudes_;
    QVWindowStats<15> speeds_;

    // Elevation data.
    QVRing<AltitudeEntry, 4> raw_;
    QVRing<AltitudeEntry, 5> smoothed_;
    QVRing<StepEntry, 7> stepHistory_;
    bool rawFresh_ = true;
    bool smoothedFresh_ = true;
    QVRing<uint64_t, 5> stepTimes_;
    Segment segment_;
    int32_t stall_ = 0;
    int32_t level_ = 0;
    Gain gain_;
    float ascent_ = 0, descent_ = 0;
    float lastAltitude_ = 0;
    bool lastAltitudeValid_ = false;
    float maxSpread_ = -1;
    float pressureSum_ = 0;
    uint64_t pressureCount_ = 0;
    int16_t temperature_ = 32767;
    uint16_t flags_ = 0;
    int8_t direction_ = 0;
    bool moving_ = false;
    uint8_t movingCountdown_ = 0;
    uint8_t activity_ = 0;
    uint8_t alwaysOn_ = 0;
    bool gainReports_ = false;
    bool externalPassive_ = true;
    uint64_t inactivityStart_ = ~0ull;
    uint32_t lastGainSent_ = 0;
    uint64_t lastWake_ = 0;
    bool hostAsleepAtGain_ = false;
    QVElevationRecord record_{};
};

struct [[gnu::packed]] QVFilteredPressure {
    uint64_t time;   // µs
    float pressure;  // Pa
};
static_assert(sizeof(QVFilteredPressure) == 12);
using QVFilteredPressureHistory = QVSampleHistory<QVFilteredPressure, 3>;
// Set when the elevation module is built.
extern QVFilteredPressureHistory* gQVFilteredPressureHistory;

// The elevation as a motion module on the "qva" run loop.
class QVElevationModule final : public QVModule, QVElevationHost {
public:
    QVElevationModule();
    void attach(RunLoop* loop, QVSNXService* service) override;
    void handleCommand(const uint8_t* command) override;

private:
    bool hostAwake() override;
    void requestHostWake(uint32_t reason) override;
    void sendReport(const void* report, uint32_t size) override;
    uint64_t now() override;
    bool floorAlarmArmed(uint32_t trigger) override;
    void sendAlarmReport(uint32_t trigger) override;
    void publishRecord(const QVElevationRecord& record) override;
    void publishFilteredPressure(uint64_t time, float pressure) override;
    void enableInputs(bool on) override;
    void setExternalPassive(bool passive) override;
    static uint32_t onPressure(void* self);
    static uint32_t onClassifier(void* self);
    static uint32_t onStep(void* self);
    static uint32_t onExternal(void* self);
    static uint32_t onDemand(void* self);

    QVSNXService* service_ = nullptr;
    QVElevation elevation_;
    bool attached_ = false;
    QVSignalListener pressure_;
    QVHistoryReader pressureReader_;
    QVMailboxListener<120> classifier_;
    QVMailboxListener<64> step_;
    QVSignalListener external_;
    QVEventWatcher watcher_;
    QVFilteredPressureHistory filtered_;
};
