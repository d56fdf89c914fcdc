#pragma once

// The service "orientation": tells the host, the touch service "ttw" and the motion service
// which way the device is held (portrait or landscape either way, flat either way, or unknown),
// decided from the accelerometer smoothed to 25 Hz and, while the device moves, the gyroscope
// smoothed to 20 Hz.

#include <cstdint>

#include "sensorhub/framework/SNXService.h"
#include "sensorhub/motion/OrientationLogic.h"
#include "sensorhub/motion/QVModule.h"

struct [[gnu::packed]] QVOrientationReport {
    uint8_t reportId;    // 2
    uint8_t code;        // QVOrientationCode
    uint64_t timestamp;  // µs of the accelerometer sample that decided it
};
static_assert(sizeof(QVOrientationReport) == 10);

// What the touch service is told: face, vertical and gross activity.
struct QVOrientationTouchRecord {
    uint8_t face;      // 5 or 6, else 0
    uint8_t vertical;  // 1 to 4, else 0
    uint8_t gross;     // 2 while the classifier sees activity, else 0
};
static_assert(sizeof(QVOrientationTouchRecord) == 3);

class QVSNXOrientation final : public SNXService, QVOrientationHooks {
public:
    enum SubCommand : uint8_t { kReadOrientation = 2, kConfiguration = 4, kKeyboard = 5 };

    QVSNXOrientation();

    void systemReady(RunLoop* loop) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    void powerStateChanged(SharedMemoryEndpoint* endpoint, uint32_t state) override;

    // One accelerometer history sample (g); the gyroscope's (deg/s).
    void accelerometerSample(const QVVector3& a, uint64_t time);
    void gyroscopeSample(const QVVector3& g, uint64_t time);
    // The classifier's 120-byte output.
    void classifierRecord(const uint8_t* record);

    const QVOrientationReport& cachedReport() const { return report_; }
    const QVOrientationLogic& logic() const { return logic_; }
    bool seenCover() const { return seenCover_; }

private:
    void orientationChanged(uint8_t code, uint64_t time) override;
    void setGyroscope(bool on) override;
    bool gyroscopeOn() override;
    void trace(uint32_t event, uint64_t timestamp, uint32_t value) override;

    void notifyTouch();
    void turnGyroscopeOff();
    static uint32_t onAccelerometer(void* self);
    static uint32_t onGyroscope(void* self);
    static uint32_t onClassifier(void* self);

    QVOrientationLogic logic_;
    QVDecimatingLowPass accelFilter_;
    QVDecimatingLowPass gyroFilter_;
    QVOrientationReport report_{2, kQVOrientationUndecided, 0};
    QVOrientationTouchRecord touch_{};
    bool seenCover_ = false;
    bool gyroOn_ = false;
    SNXServiceRecord* qva_ = nullptr;
    SNXServiceRecord* ttw_ = nullptr;
    QVMailboxListener<120> classifier_;
    QVSignalListener accelListener_;
    QVHistoryReader accelReader_;
    QVSignalListener gyroListener_;
    QVHistoryReader gyroReader_;
};
