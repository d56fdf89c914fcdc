/*
 * Runs accelerometer and gyroscope history samples through decimating low-pass filters into the
 * orientation logic and passes its decisions to the host, to "ttw" and to "qva". The logic answers
 * through the hooks implemented here: orientationChanged delivers a decision, setGyroscope and
 * gyroscopeOn control the gyroscope's listener. Signals on the run loop given to systemReady start
 * the callbacks that drain the histories. The last decision stays in report_, so that a read
 * command or an endpoint wake can repeat it. Property 0, the configured form factor and the
 * endpoint's power state together set orientationWanted.
 */
#include "sensorhub/motion/QVSNXOrientation.h"

#include <cstring>

#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/motion/QVGyroHistory.h"
#include "sensorhub/motion/QVSNXService.h"

namespace {

constexpr uint32_t kTraceClass = 7;
constexpr uint32_t kMessageCommand = 32;
constexpr uint32_t kDataTagOrientation = 2;  // qva keeps the code given in place of the data

// Sensor page, device orientation, report 2: an 8-bit array 0..7 over the vendor usages
// 0x64-0x6A of page 0xFF0C, and a 64-bit time (page 0xFF15, usage 2).
constexpr uint8_t kDescriptor[48] = {
    0x05, 0x20, 0x09, 0x8A, 0xA1, 0x01, 0x85, 0x02, 0x06, 0x0C, 0xFF, 0x19, 0x64, 0x2A, 0x6A, 0x00,
    0x15, 0x00, 0x26, 0x07, 0x00, 0x95, 0x01, 0x75, 0x08, 0x81, 0x00, 0x06, 0x00, 0xFF, 0x0A, 0x23,
    0x00, 0xA1, 0x00, 0x06, 0x15, 0xFF, 0x09, 0x02, 0x95, 0x01, 0x75, 0x40, 0x81, 0x02, 0xC0, 0xC0};

}  // namespace

// logic_ is the first member, so it receives this before the filters, the report and the listeners
// are constructed; a hook called from its constructor would touch them too early.
QVSNXOrientation::QVSNXOrientation()
    : logic_(this),
      classifier_(QV_channel(kQVChannelClassifierOutput)),
      accelListener_(QV_channel(kQVChannelAccelHistory)),
      gyroListener_(QV_channel(kQVChannelGyroHistory)) {
    // 25 Hz corner on the 100 Hz accelerometer, every 4th output; 20 Hz on the 200 Hz gyroscope,
    // every 10th.
    accelFilter_.init(0.01f, 0.04f, 0.006366198f);
    // The third argument is the time constant 1 / (2π × corner): 1 / (2π × 20) = 0.007957747 s.
    // The first two are the input and output periods, and 0.05 / 0.005 gives the 10.
    gyroFilter_.init(0.005f, 0.05f, 0.007957747f);
}

void QVSNXOrientation::systemReady(RunLoop* loop) {
    // Both services are optional: a null pointer makes orientationChanged or notifyTouch skip that
    // receiver.
    if (!SNX_service_find_by_name("qva", &qva_)) {
        qva_ = nullptr;
        QV_log(QV_FMT("[Orientation] Could not find qva"));
    }
    if (!SNX_service_find_by_name("ttw", &ttw_)) {
        ttw_ = nullptr;
        QV_log(QV_FMT("[Orientation] Could not find ttw"));
    }
    // Attached but not enabled here: setGyroscope enables this listener when the logic asks for
    // rotation.
    gyroListener_.setCallback(onGyroscope, this);
    loop->addSource(&gyroListener_.event);
    accelListener_.setCallback(onAccelerometer, this);
    loop->addSource(&accelListener_.event);
    classifier_.setCallback(onClassifier, this);
    loop->addSource(&classifier_.event);
    accelListener_.enable();
    classifier_.enable();
}

SNXStatus QVSNXOrientation::setProperty(uint32_t id, const void* value, uint32_t size, void*) {
    if (id != 0)
        return kSNXErrorUnsupported;
    if (size != 4 || !value)
        return kSNXErrorBadArgument;
    if (SNX_read<uint32_t>(value) != 0) {
        QV_log(QV_FMT("[Orientation] AP wants orientation on"));
        // A form factor of 0 keeps orientation off, though the call still succeeds.
        logic_.orientationWanted = logic_.formFactor != 0;
    } else {
        QV_log(QV_FMT("[Orientation] AP wants orientation off"));
        logic_.orientationWanted = false;
        turnGyroscopeOff();
    }
    return kSNXSuccess;
}

SNXStatus QVSNXOrientation::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    if (!out || capacity < sizeof kDescriptor) {
        *size = 0;
        return kSNXErrorTooLarge;
    }
    std::memcpy(out, kDescriptor, sizeof kDescriptor);
    *size = sizeof kDescriptor;
    return kSNXSuccess;
}

SNXStatus QVSNXOrientation::processCommand(uint32_t message, const void* data, uint32_t size,
                                           void* reply, uint32_t* replySize) {
    if (message != kMessageCommand)
        return kSNXErrorUnsupported;
    if (!data || size == 0)
        return kSNXErrorBadArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (bytes[0]) {
    case kKeyboard:
        if (size < 2)
            return kSNXErrorBadArgument;
        logic_.keyboard = bytes[1] != 0;
        QV_log(QV_FMT("[Orientation] Keyboard state %u from AP"), bytes[1]);
        if (replySize)
            *replySize = 0;
        return kSNXSuccess;
    case kConfiguration:
        // Three bytes are needed: subcommand, form factor, cover flag. {4, 1, 0} sets form factor
        // 1 and no cover seen.
        if (size < 3)
            return kSNXErrorBadArgument;
        // orientationWanted is not recomputed here; it takes the new form factor at the next
        // property write or power change.
        logic_.formFactor = bytes[1];
        seenCover_ = bytes[2] != 0;
        QV_log(QV_FMT("[Orientation] Config form factor %u, seen cover %u"), bytes[1],
               seenCover_ ? 1u : 0u);
        if (replySize)
            *replySize = 0;
        return kSNXSuccess;
    case kReadOrientation:
        // *replySize is the capacity on entry and the length on return. The report needs 10 bytes.
        if (!reply || !replySize || *replySize < sizeof report_) {
            if (replySize)
                *replySize = 0;
            return kSNXErrorBadArgument;
        }
        // Until a first decision the cached report holds kQVOrientationUndecided and time 0.
        trace(kQVOrientationTraceRead, SNX_get_current_timestamp(), report_.code);
        QV_log(QV_FMT("[Orientation] Sending cached orientation %u"), report_.code);
        std::memcpy(reply, &report_, sizeof report_);
        *replySize = sizeof report_;
        return kSNXSuccess;
    default:
        return kSNXErrorUnsupported;
    }
}

void QVSNXOrientation::powerStateChanged(SharedMemoryEndpoint*, uint32_t state) {
    QV_log(QV_FMT("[Orientation] Turning off gyro on endpoint power state change"));
    turnGyroscopeOff();
    if (state != 0) {
        QV_log(QV_FMT("[Orientation] endpoint wake; resending %u"), report_.code);
        trace(kQVOrientationTraceWake, SNX_get_current_timestamp(), report_.code);
        // Carries the time of the deciding sample, not of the wake.
        SNX_service_notify_data(record, 0, report_.timestamp, &report_, sizeof report_);
        logic_.orientationWanted = logic_.formFactor != 0;
    } else {
        QV_log(QV_FMT("[Orientation] endpoint off"));
        logic_.orientationWanted = false;
    }
}

// setGyroscope alone leaves the logic's rotation state as it is; switching off from outside the
// logic has to clear that too.
void QVSNXOrientation::turnGyroscopeOff() {
    setGyroscope(false);
    logic_.clearRotationState();
}

// The flag is kept beside the listener because gyroscopeOn answers from it.
void QVSNXOrientation::setGyroscope(bool on) {
    gyroOn_ = on;
    gyroListener_.setEnabled(on);
}

bool QVSNXOrientation::gyroscopeOn() {
    return gyroOn_;
}

void QVSNXOrientation::trace(uint32_t event, uint64_t timestamp, uint32_t value) {
    // A touch event takes its three values from touch_ and ignores the value argument. The number
    // before the values is their count.
    if (event == kQVOrientationTraceTouch)
        ProfileService::trace(kTraceClass, event, timestamp, 3, uint32_t{touch_.gross},
                              uint32_t{touch_.face}, uint32_t{touch_.vertical});
    else
        ProfileService::trace(kTraceClass, event, timestamp, 1, value);
}

void QVSNXOrientation::notifyTouch() {
    if (!ttw_)
        return;
    trace(kQVOrientationTraceTouch, SNX_get_current_timestamp(), 0);
    QV_log(QV_FMT("[Orientation] TTW Gross,%u, Face,%u, Vertical,%u"), touch_.gross, touch_.face,
           touch_.vertical);
    // All three fields go out together, so a change of gross activity repeats the current face and
    // vertical.
    const SNXStatus status = SNX_service_write_data(ttw_, &touch_, sizeof touch_, qva_);
    if (status != kSNXSuccess)
        QV_log(QV_FMT("[Orientation] notifyTTW failed %d"), status);
}

void QVSNXOrientation::orientationChanged(uint8_t code, uint64_t time) {
    report_ = {2, code, time};
    // Face and vertical exclude each other. A code outside 1 to 6 changes neither, so "ttw" keeps
    // the last known position while the host gets the new code.
    if (code >= 1 && code <= 4) {
        touch_.vertical = code;
        touch_.face = 0;
    } else if (code == 5 || code == 6) {
        touch_.face = code;
        touch_.vertical = 0;
    }
    SNX_service_notify_data(record, 0, time, &report_, sizeof report_);
    notifyTouch();
    if (qva_) {
        // The code travels in place of the data pointer and the size.
        const SNXStatus status = SNX_service_transact_data(
            qva_, kDataTagOrientation, reinterpret_cast<const void*>(uintptr_t{code}), code,
            nullptr, nullptr, 0);
        if (status != kSNXSuccess)
            QV_log(QV_FMT("[Orientation] notify qva failed %d"), status);
    }
}

void QVSNXOrientation::accelerometerSample(const QVVector3& a, uint64_t time) {
    // The filter reads three consecutive floats from &a.x, so x, y and z must stay adjacent. With
    // every 4th output of 100 Hz, the logic sees 25 a second.
    if (accelFilter_.update(&a.x)) {
        const float* y = accelFilter_.filter.y;
        logic_.accelerometerOutput({y[0], y[1], y[2]}, time);
    }
}

void QVSNXOrientation::gyroscopeSample(const QVVector3& g, uint64_t time) {
    if (gyroFilter_.update(&g.x)) {
        const float* y = gyroFilter_.filter.y;
        logic_.gyroscopeOutput({y[0], y[1], y[2]}, time);
    }
}

void QVSNXOrientation::classifierRecord(const uint8_t* record) {
    // Bit 0 of byte 8 alone decides: activity 3 gives gross 2, activity 4 gives 0. An unchanged
    // result sends nothing.
    const uint8_t activity = record[8];
    const uint8_t gross = (activity & 1) ? 2 : 0;
    if (gross == touch_.gross)
        return;
    touch_.gross = gross;
    QV_log(QV_FMT("[Orientation] Activity (%u), Orientation (%u)"), activity, touch_.face);
    notifyTouch();
}

uint32_t QVSNXOrientation::onAccelerometer(void* argument) {
    auto* self = static_cast<QVSNXOrientation*>(argument);
    // The history exists once QVSNXService has been constructed; a signal before that is ignored.
    if (!gQVAccelHistory)
        return 0;
    QVAccelSample s;
    // One signal can stand for several samples, so the loop reads until the reader has caught up.
    while (self->accelReader_.read(*gQVAccelHistory, &s))
        self->accelerometerSample({s.x, s.y, s.z}, s.timestamp);
    return 0;
}

uint32_t QVSNXOrientation::onGyroscope(void* argument) {
    auto* self = static_cast<QVSNXOrientation*>(argument);
    if (!gQVGyroHistory)
        return 0;
    QVGyroSample s;
    while (self->gyroReader_.read(*gQVGyroHistory, &s))
        self->gyroscopeSample({s.x, s.y, s.z}, s.timestamp);
    return 0;
}

uint32_t QVSNXOrientation::onClassifier(void* argument) {
    auto* self = static_cast<QVSNXOrientation*>(argument);
    // Must match the listener's 120-byte mailbox.
    uint8_t record[120];
    self->classifier_.read(record);
    self->classifierRecord(record);
    return 0;
}
