#include "sensorhub/motion/QVSNXGesture.h"

#include <cstring>

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/framework/DRAMAccess.h"
#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/motion/QVSNXService.h"

namespace {

constexpr uint32_t kTraceClass = 7;
constexpr uint32_t kMessageCommand = 32;
constexpr uint32_t kNotifyFlags = 0x70002;
constexpr uint32_t kPropertySampleInterval = 0;  // µs
constexpr uint32_t kPropertyBatchInterval = 22;  // µs
constexpr uint32_t kPropertyLidCovered = 214;    // one byte: non-zero prohibits lift to wake
constexpr float kDegreesToRadians = 0.017453292f;
constexpr uint32_t kBitWalking = 16, kBitMoving = 64;

// Vendor page 0xFF0C, usage 3: one report of sixteen bytes.
constexpr uint8_t kDescriptor[21] = {0x06, 0x0C, 0xFF, 0x09, 0x03, 0xA1, 0x01,
                                     0x85, 0x00, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                     0x75, 0x08, 0x95, 0x10, 0x81, 0x02, 0xC0};

// The command lengths by code 1 to 6; codes without a handler are refused all the same.
constexpr uint32_t kCommandLength[7] = {0, 5, 16, 10, 4, 4, 8};

template <uint32_t N>
QVVector3 varianceOf(const QVRing<QVVector3, N>& r) {
    return r.count ? QV_variance(r) : QVVector3{};
}

}  // namespace

QVSNXGesture::QVSNXGesture() : classifier_(QV_channel(kQVChannelClassifierOutput)) {}

void QVSNXGesture::systemReady(RunLoop* loop) {
    const SNXArg self = reinterpret_cast<SNXArg>(this);
    if (!QV_service_register_data(&accel_, 0xFF00, 3, sensorData, self) ||
        !QV_service_register_data(&gyro_, 0xFF00, 9, sensorData, self))
        return;
    classifier_.setCallback(onClassifier, this);
    loop->addSource(&classifier_.event);
    biasListener_.setCallback(onBias, this);
    loop->addSource(&biasListener_.event);
    {
        LockGuard guard(&detectorLock_);
        detector_.resultCallback = onResult;
        detector_.resultArgument = this;
    }
    if (!QV_service_find_by_name(&lidCover_, "vgl-lid-cover"))
        lidCover_ = nullptr;
    if (started_)
        return;
    QV_set_property(accel_, kPropertySampleInterval, 10000, this);
    QV_set_property(accel_, kPropertyBatchInterval, 20000, this);
    {
        LockGuard guard(&detectorLock_);
        detector_.holdStartTime = 0;
    }
    classifier_.enable();
    started_ = 1;
}

SNXStatus QVSNXGesture::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    if (!out || capacity < sizeof kDescriptor) {
        *size = 0;
        return kSNXErrorTooLarge;
    }
    std::memcpy(out, kDescriptor, sizeof kDescriptor);
    *size = sizeof kDescriptor;
    return kSNXSuccess;
}

SNXStatus QVSNXGesture::processCommand(uint32_t message, const void* data, uint32_t size,
                                       void* reply, uint32_t* replySize) {
    if (message != kMessageCommand || !data || size == 0)
        return kSNXErrorUnsupported;
    const uint8_t code = static_cast<const uint8_t*>(data)[0];
    if (code < 1 || code > 6 || size != kCommandLength[code])
        return kSNXErrorUnsupported;
    uint32_t result;
    if (code == kTimedEvent)
        result = timedEvent(SNX_read<QVGestureTimedEvent>(data));
    else if (code == kControlMode)
        result = controlMode(SNX_read<QVGestureControlMode>(data));
    else
        return kSNXErrorUnsupported;
    if (reply && replySize && *replySize >= sizeof result) {
        std::memcpy(reply, &result, sizeof result);
        *replySize = sizeof result;
    } else if (replySize) {
        *replySize = 0;
    }
    return kSNXSuccess;
}

void QVSNXGesture::powerStateChanged(SharedMemoryEndpoint*, uint32_t state) {
    hostAwake_ = state != 0;
}

uint32_t QVSNXGesture::timedEvent(const QVGestureTimedEvent& c) {
    LockGuard guard(&queueLock_);
    if (c.kind == 0) {
        head_ = tail_;
        return 1;
    }
    const auto next = static_cast<uint8_t>((tail_ + 1) % kQueueSlots);
    if (next == head_)
        return 0;
    const uint64_t base = head_ == tail_ ? SNX_get_current_timestamp()
                                         : times_[(tail_ + kQueueSlots - 1) % kQueueSlots];
    // Saturated: a delay from the host near 2^64 must not wrap into the past.
    times_[tail_] = c.delay > ~uint64_t{0} - base ? ~uint64_t{0} : base + c.delay;
    kinds_[tail_] = c.kind;
    tail_ = next;
    return 1;
}

uint32_t QVSNXGesture::controlMode(const QVGestureControlMode& c) {
    QV_log(QV_FMT("[Gesture] Received Control Mode,%d,Options,%d"), c.mode, c.options);
    LockGuard guard(&detectorLock_);
    // Stamped with the detector's clock, the time of its newest sample.
    ProfileService::trace(kTraceClass, 257, detector_.lastSampleTime, 2, uint32_t{c.mode},
                          uint32_t{c.options});
    if (c.mode == 7) {
        resetDetector();
        recentlyReset_ = 0;
    } else if (c.mode == 5 && c.options == 0) {
        if (detector_.lastSampleTime > detector_.lastExitTime &&
            detector_.lastSampleTime - detector_.lastExitTime > 999999) {
            detector_.rearmTime = detector_.lastSampleTime;
            resetDetector();
            recentlyReset_ = 0;
        } else {
            detector_.rearmTime = 0;
        }
    }
    return 1;
}

void QVSNXGesture::resetDetector() {
    detector_.reset();
    detector_.clearGesture();
    detector_.machine.state = 0;
}

void QVSNXGesture::sensorData(SNXArg argument, SNXServiceRecord*, const void* header,
                              uint32_t headerLength, const void* data, uint32_t length, uint32_t) {
    auto* self = reinterpret_cast<QVSNXGesture*>(argument);
    const auto h = SNX_read<SNXSubPacketHeader>(header);
    if ((h.code != kCodeGyroSample && h.code != kCodeAccelSample) ||
        length < headerLength + sizeof(AxisSamplePayload))
        return;
    const auto s = SNX_read<AxisSamplePayload>(data, headerLength);
    constexpr float kUnit = 1.0f / 65536;
    const QVVector3 v{static_cast<float>(s.x) * kUnit, static_cast<float>(s.y) * kUnit,
                      static_cast<float>(s.z) * kUnit};
    if (h.code == kCodeGyroSample) {
        QVVector3 omega = QV_scale(v, kDegreesToRadians);
        LockGuard guard(&self->detectorLock_);
        if (self->bias_.ready)
            omega =
                QV_sub(omega, {self->bias_.total[0], self->bias_.total[1], self->bias_.total[2]});
        self->detector_.gyroSample(omega, h.timestamp);
        return;
    }
    if (s.channel != 0 || !self->started_)
        return;
    // The detector works on the direction of gravity (face up reads −1 g on z); the
    // accelerometer measures the specific force, its opposite.
    self->accelSample(QV_scale(v, -1.0f), h.timestamp);
}

void QVSNXGesture::accelSample(const QVVector3& a, uint64_t t) {
    {
        LockGuard guard(&detectorLock_);
        accelTime_ = t;
        detector_.accelSample(a, t);
    }
    dispatchPending();
    {
        LockGuard guard(&queueLock_);
        if (head_ == tail_) {
            currentKind_ = 0;
        } else if (times_[head_] <= t) {
            currentKind_ = kinds_[head_];
            head_ = static_cast<uint8_t>((head_ + 1) % kQueueSlots);
        }
    }
    if (currentKind_)
        handleGesture({currentKind_, 0, 0, 0}, t);
}

// Runs under the detector's lock: kept for the sample path to hand on.
void QVSNXGesture::onResult(void* argument, const QVGestureNotification& n, uint64_t time) {
    auto* self = static_cast<QVSNXGesture*>(argument);
    if (self->pendingCount_ < sizeof self->pending_ / sizeof self->pending_[0])
        self->pending_[self->pendingCount_++] = {{n.code, n.startPose, n.endPose, n.mode}, time};
}

void QVSNXGesture::dispatchPending() {
    Pending pending[sizeof pending_ / sizeof pending_[0]];
    uint8_t count;
    {
        LockGuard guard(&detectorLock_);
        count = pendingCount_;
        std::memcpy(pending, pending_, sizeof pending);
        pendingCount_ = 0;
    }
    for (uint8_t i = 0; i < count; ++i)
        handleGesture(pending[i].event, pending[i].time);
}

void QVSNXGesture::handleGesture(const QVGestureEvent& e, uint64_t time) {
    if (e.b3 == 0 && e.kind == lastKind_)
        return;
    lastKind_ = e.kind;
    uint32_t prohibited = 0, wake = 0;
    if (e.kind == kKindHoldEnd) {
        QV_set_property(accel_, kPropertySampleInterval, 0, this);
        QV_set_property(accel_, kPropertyBatchInterval, 0, this);
        biasListener_.disable();
    } else if (e.kind == kKindHoldStart) {
        QV_set_property(accel_, kPropertySampleInterval, 10000, this);
        QV_set_property(accel_, kPropertyBatchInterval, 20000, this);
        biasListener_.enable();
    } else if (e.kind == kKindDetected) {
        if (lidCover_ && QV_service_get_byte_property(lidCover_, kPropertyLidCovered) != 0) {
            prohibited = 1;
            QV_log(QV_FMT("[Gesture] LTW prohibited"));
            ProfileService::trace(kTraceClass, 769, time, 0);
        } else {
            ProfileService::trace(kTraceClass, 1025, time, 0);
            SNX_wake_hint();
            wake = 1;
        }
    }
    ProfileService::trace(kTraceClass, 1281, time, 3, prohibited, uint32_t{hostAwake_}, wake);
    if (prohibited || !(hostAwake_ || wake))
        return;
    const QVGestureMessage m{6, e.kind, e.b1, e.b2, e.b3, hostAwake_, {0, 0}};
    SNX_service_notify_data(record, kNotifyFlags, SNX_get_current_timestamp(), &m, sizeof m);
}

void QVSNXGesture::classifierRecord(const uint8_t* record) {
    using L = QVClassifierOutputLayout;
    uint8_t kind = 0;
    uint64_t time = 0;
    {
        LockGuard guard(&detectorLock_);
        QVLiftToWakeDetector& d = detector_;
        const uint32_t previous = d.classifierWord;
        d.classifierWord = SNX_read<uint32_t>(record, L::kClassWord);
        d.classifierByte = record[L::kConfidence];
        d.classifierState[0] = record[L::kStable];
        d.classifierState[1] = record[L::kUnsettled];
        d.classifierTime = SNX_read<uint64_t>(record, L::kTime);
        const uint32_t word = d.classifierWord;
        if (!d.r50.full() || d.omega.count == 0)
            return;
        const float g = QV_norm(varianceOf(d.omega));
        const QVVector3 v = varianceOf(d.r50);
        const float a = v.x + v.y + v.z;
        if (d.holding) {
            if (g < 0.105f && a < 0.375f && !(word & kBitMoving) && !(previous & kBitMoving)) {
                d.holding = 0;
                d.holdStartTime = 0;
                kind = kKindHoldEnd;
                time = d.lastSampleTime;
            }
        } else {
            const bool asked =
                (word & kBitMoving) ||
                (recentlyReset_ == 0 && (word & kBitWalking) && d.lastSampleTime > d.lastExitTime &&
                 d.lastSampleTime - d.lastExitTime > 1200000);
            if (asked && (previous & (kBitWalking | kBitMoving)) && g > 0.35f && a > 1.25f) {
                d.holding = 1;
                d.holdStartTime = d.lastSampleTime;
                d.clearHoldState();
                kind = kKindHoldStart;
                time = d.lastSampleTime;
            }
        }
    }
    if (kind)
        handleGesture({kind, 0, 0, 0}, time);
}

void QVSNXGesture::biasRecord(const QVGyroBiasRecord& record) {
    LockGuard guard(&detectorLock_);
    bias_ = record;
}

uint32_t QVSNXGesture::onClassifier(void* argument) {
    auto* self = static_cast<QVSNXGesture*>(argument);
    uint8_t record[120];
    self->classifier_.read(record);
    self->classifierRecord(record);
    return 0;
}

uint32_t QVSNXGesture::onBias(void* argument) {
    auto* self = static_cast<QVSNXGesture*>(argument);
    self->biasRecord(self->biasListener_.read());
    return 0;
}
