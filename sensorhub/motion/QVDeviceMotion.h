#pragma once

// Device motion: the services "devmotion", "devmotion6" and "devmotion10" give host clients the
// fused attitude, rotation rate and gravity residual; the device-motion container is the module
// that reads the sensor histories once for all of them, switches the gyroscope and magnetometer
// on and off as the services need, and runs each service's attitude filter. A service and the
// container meet through the service's binding.

#include <cstdint>
#include <new>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/motion/CourseCorrection.h"
#include "sensorhub/motion/QVAttitude.h"
#include "sensorhub/motion/QVGyroBias.h"
#include "sensorhub/motion/QVGyroHistory.h"
#include "sensorhub/motion/QVModule.h"
#include "sensorhub/motion/QVSNXService.h"

class QVSNXDMProvider;
class QVSNXDMService;

// Status bits of a binding, carried in every report.
enum : uint16_t {
    kQVDMGyroOverRange = 0x0001,
    kQVDMAccelOverRange = 0x0002,
    kQVDMAccelUpdate = 0x0004,
    kQVDMHeadingUpdate = 0x0008,
    kQVDMBiasConverged = 0x0010,
    kQVDMCourseUpdate = 0x0020,
    kQVDMVisualFix = 0x0040,
    kQVDMOutputReady = 0x0100,
    kQVDMBiasAvailable = 0x0200,
    kQVDMCalibrationKind = 0x0400,
    kQVDMCourseMode = 0x0800,
    kQVDMHostFieldMagnitude = 0x1000,
    kQVDMHeadingAvailable = 0x2000,
    kQVDMVisualPending = 0x4000,
};

class QVDMBinding {
public:
    explicit QVDMBinding(QVSNXDMService* service);
    virtual void attach(QVSNXDMProvider* p);
    virtual QVSNXDMProvider** get() { return &provider; }

    // Owner null and mode 0; the provider re-evaluates its bindings.
    void reset();
    void setMode(uint8_t mode);
    bool active() const { return owner != nullptr; }

    QVDMBinding* next = nullptr;
    QVSNXDMProvider* provider = nullptr;
    QVSNXDMService* owner = nullptr;
    uint8_t mode = 0;
    uint8_t courseCorrection = 0;
    uint8_t visualLocalization = 0;
    uint8_t sensorSet = 1;
    uint16_t status = 0;
    QVSNXDMService* service;  // The service whose filter the provider runs.

protected:
    ~QVDMBinding() = default;
};

extern QVDMBinding* gQVDMBindings;

// The six-axis report (kind 3) and the nine-axis one (kind 2).
struct [[gnu::packed]] QVDMReport6 {
    uint8_t kind;
    uint16_t status;
    uint8_t zero;
    uint64_t reserved;
    float attitude[4];  // x, y, z, w
    float rate[3];      // rad/s, bias-corrected.
    float residual[3];  // g: the newest acceleration minus down(q).
};
static_assert(sizeof(QVDMReport6) == 52 && offsetof(QVDMReport6, attitude) == 12 &&
              offsetof(QVDMReport6, residual) == 40);

struct [[gnu::packed]] QVDMReport9 {
    uint8_t kind;
    uint8_t calibrationKind;
    uint16_t status;
    uint64_t reserved;
    float confidence;
    float fieldOffset[3];
    float attitude[4];
    float rate[3];
    float residual[3];
    uint32_t heading;
    uint32_t accuracy;
    float field[3];
};
static_assert(sizeof(QVDMReport9) == 88 && offsetof(QVDMReport9, attitude) == 28 &&
              offsetof(QVDMReport9, heading) == 68 && offsetof(QVDMReport9, field) == 76);

// The device-motion sample: what "devmotion6" publishes on channel 4 and keeps on channel 3.
struct [[gnu::packed]] QVDMSample {
    float attitude[4];
    float rate[3];
    float residual[3];
    uint16_t zero;
    uint8_t padding[6];
    uint64_t timestamp;
};
static_assert(sizeof(QVDMSample) == 56 && offsetof(QVDMSample, timestamp) == 48);

// The report decimation of a requested interval: one report every divisor × 5000 µs. Wide, so
// that intervals of 1.28 s and more keep their divisor instead of wrapping to 0.
uint32_t QV_dm_divisor(uint32_t reportInterval);

// The status a binding starts streaming with, from the compass calibration record that the
// provider holds (its kind at byte 33) and that record's byte 101: a nine-axis filter is given the
// record and says so; every filter carries the calibration and host-field bits.
inline uint16_t QV_dm_start_status(uint8_t calibrationKind, uint8_t hostField, bool nineAxis) {
    uint16_t status = 0;
    if (calibrationKind)
        status |= kQVDMBiasAvailable | (nineAxis ? kQVDMCalibrationKind : 0);
    if (hostField)
        status |= kQVDMHostFieldMagnitude;
    return status;
}

// The status word of a report: the filter's readiness and, in the nine-axis report, its heading
// (left in heading and accuracy), course mode and pending visual fix, each as the filter has it
// now.
inline uint16_t QV_dm_report_status(uint16_t status, const QVAttitudeFilter& f, bool ready,
                                    bool nineAxis, uint32_t* heading, uint32_t* accuracy) {
    uint16_t mask = kQVDMOutputReady, bits = ready ? kQVDMOutputReady : 0;
    if (nineAxis) {
        mask |= kQVDMHeadingAvailable | kQVDMCourseMode | kQVDMVisualPending;
        bits |= (f.headingAndAccuracy(heading, accuracy) ? kQVDMHeadingAvailable : 0) |
                (f.inCourseMode() ? kQVDMCourseMode : 0) |
                (f.visualFixPending() ? kQVDMVisualPending : 0);
    }
    return static_cast<uint16_t>((status & ~mask) | bits);
}

class QVSNXDMService : public SNXService {
public:
    static constexpr uint32_t kFastPathSlots = 16;
    static constexpr uint32_t kReportPeriod = 5000;  // µs: the gyroscope's period while streaming.

    explicit QVSNXDMService(uint8_t variant);

    SNXStatus clientAdded(SNXServiceClient* client) override;
    SNXStatus clientRemoved(SNXServiceClient* client) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    void endpointNotificationCallback(SharedMemoryEndpoint* endpoint, uint32_t event, SNXArg a,
                                      SNXArg b) override;
    virtual void recordSample(const QVDMSample&) {}
    virtual void publishSample(const QVDMSample&) {}
    // Whether the service wants each sample (devmotion6's on-coprocessor consumers).
    virtual bool wantsSamples() const { return false; }

    void updateStreaming(bool resetProvider);
    // On the container's run loop, with each finished report.
    void pushReport(const void* report, uint32_t length, uint64_t timestamp);

    QVAttitudeFilter* filter() { return filter_; }
    QVDMBinding& binding() { return binding_; }
    uint8_t variant() const { return variant_; }
    uint32_t divisor() const { return divisor_; }

protected:
    ~QVSNXDMService() = default;

    uint8_t alwaysOnSNX_ = 0;
    uint8_t SNXClient_ = 0;

private:
    class Binding final : public QVDMBinding {
    public:
        using QVDMBinding::QVDMBinding;
    };
    static void lingerExpired(void* self, RunLoopCallbackEvent*);
    void startFilter();

    uint8_t variant_;
    uint8_t alwaysOnAP_ = 0;
    uint8_t visualLocalization_ = 0;
    uint8_t hostAwake_ = 1;
    uint8_t ready_ = 0;
    uint32_t divisor_ = 1;
    uint32_t counter_ = 0;
    uint8_t fastPathCount_ = 0;
    uint32_t reportInterval_ = 0;
    uint32_t activeInterval_ = 0;
    SNXServiceClient* fastPath_[kFastPathSlots] = {};
    SharedMemoryEndpoint* hostEndpoint_ = nullptr;
    Binding binding_;
    QVAttitudeFilter* filter_ = nullptr;
    // Either filter: the six-axis one, or the nine-axis one of variants 4 and 8.
    alignas(QVCourseCorrectionFilter) uint8_t filterStorage_[sizeof(QVCourseCorrectionFilter)];
    SNXTimer linger_;
    PLX_lock pushLock_;  // The slots, interval and counter against the container's pushes.
};

// "devmotion6": also its samples, on channel 4 one by one and on channel 3 as a history.
class QVSNXDM6Service final : public QVSNXDMService {
public:
    using QVDMHistory = QVSampleHistory<QVDMSample, 16>;

    QVSNXDM6Service();
    void systemReady(RunLoop* loop) override;
    void recordSample(const QVDMSample& s) override { history_.push(s); }
    void publishSample(const QVDMSample& s) override {
        QV_publish(QV_channel(kQVChannelDeviceMotionSample), &s);
    }
    bool wantsSamples() const override { return SNXClient_; }

private:
    static uint32_t onSampleDemand(void* self);
    static uint32_t onHistoryDemand(void* self);

    QVDMHistory history_;
    QVEventWatcher sampleWatcher_;
    QVEventWatcher historyWatcher_;
};
extern QVSNXDM6Service::QVDMHistory* gQVDeviceMotionHistory;

class QVPlainDMService final : public QVSNXDMService {
public:
    using QVSNXDMService::QVSNXDMService;
};

// The sensor side of the device-motion services.
class QVSNXDMProvider final : public QVNorthProvider {
public:
    QVSNXDMProvider();

    // What the nine-axis filter reads of the provider.
    bool magnetometerRingFull() const override { return magnetometerRing_.full(); }
    QVVector3 magnetometerMean() const override;
    float fieldError() const override { return rawError_.count ? rawError_.newest() : 0; }
    bool fieldTrusted() const override { return trusted_; }
    uint64_t time() const override { return window_.lastTime; }
    uint64_t lastReferenceTime() const override { return vehicularTime_; }
    bool headingReference() const override { return vehicular_; }
    QVVector3 referenceAxis() const override { return {0, 0, 1}; }
    float rotationStatistic() const override { return window_.meanRate(); }
    const uint8_t* calibrationRecord() const { return calibration_; }

    void attach(RunLoop* loop);
    void updateMode();
    // One classifier output (channel 2): the vehicle mount, and the activity block to the filters.
    void takeClassifierOutput(const uint8_t* record);
    // What one binding's filter is given of a classifier output.
    static void classifierToFilter(QVAttitudeFilter& f, uint8_t courseCorrection, uint8_t sensorSet,
                                   const uint8_t* record);

    uint8_t mode() const { return mode_; }
    QVRotationWindow& window() { return window_; }
    bool hasCalibration() const { return calibration_[33] != 0; }
    uint8_t calibrationHostField() const { return calibrationHostField_; }

private:
    static uint32_t onAccel(void* self);
    static uint32_t onGyro(void* self);
    static uint32_t onMagnetometer(void* self);
    static uint32_t onBias(void* self);
    static uint32_t onCalibration(void* self);
    static uint32_t onVisual(void* self);
    static uint32_t onClassifier(void* self);
    static uint32_t onCourseFix(void* self);
    static uint32_t onChannel34(void* self);

    template <typename F>
    void forActive(F f) {
        for (QVDMBinding* b = gQVDMBindings; b; b = b->next)
            if (b->active() && b->service->filter())
                f(*b, *b->service->filter());
    }
    void accelSample(const QVAccelSample& s);
    void gyroSample(const QVGyroSample& s);
    void magnetometerSample(const QVVector3& m, uint64_t t);
    void startGyro();
    void stopGyro();
    void notify(uint64_t t);
    void sendReports(uint64_t t);

    uint8_t mode_ = 0;
    uint8_t magnetometerWanted_ = 0;
    QVSignalListener accel_;
    QVSignalListener gyro_;
    QVSignalListener magnetometer_;
    QVBiasListener bias_;
    QVMailboxListener<128> calibrationListener_;
    QVMailboxListener<29> visual_;
    QVMailboxListener<120> classifier_;
    QVMailboxListener<24> courseFix_;
    QVMailboxListener<4> channel34_;
    QVHistoryReader accelReader_, gyroReader_, magnetometerReader_;
    QVRotationWindow window_;
    uint8_t gyroNotified_ = 0;
    uint64_t gyroNotifiedTime_ = 0;
    uint8_t calibration_[128] = {};
    uint8_t calibrationHostField_ = 0;
    QVRing<QVVector3, 8> magnetometerRing_;
    int32_t motionHold_ = 0;
    QVLowPass magnetometerFilter_;
    uint8_t vehicular_ = 0;
    uint64_t vehicularTime_ = 0;
    uint8_t channel34Value_ = 0;
    // The field's error: raw and filtered rings, drift and slow windows, the threshold.
    QVRing<float, 3> rawError_;
    QVRing<float, 3> filteredError_;
    QVRing<float, 16> driftWindow_;
    QVRing<float, 16> slowWindow_;
    uint32_t slowCounter_ = 0;
    float threshold_ = 0.1f;
    uint64_t lastFieldTime_ = 0;
    uint64_t quietTime_ = 0;
    uint8_t rotating_ = 0;
    float referenceError_ = 0;
    uint8_t seenConsistent_ = 0;
    uint8_t consistentNow_ = 0;
    uint8_t trusted_ = 1;
};

class QVSNXDMContainer final : public QVModule {
public:
    void attach(RunLoop* loop, QVSNXService* service) override;
    QVSNXDMProvider& provider() { return provider_; }

private:
    QVSNXDMProvider provider_;
};

// The provider of the image, for the services' mode changes; null until the container is built.
extern QVSNXDMProvider* gQVDMProvider;
