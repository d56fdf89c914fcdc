/*
 * Fuses accelerometer, gyroscope and magnetometer samples into device attitude and delivers it to
 * the host, to fast-path clients and to internal sample channels. Each service turns client demand
 * into a mode on its binding; the provider walks the global list of bindings and powers only the
 * sensors that those modes need. Samples then flow from the history rings through one shared
 * rotation window into the filter of each owned binding, and a gyroscope sample triggers the
 * reports. Service push state is guarded by pushLock_. A service must be ready, and its filter
 * built, before its binding gets an owner.
 */
#include "sensorhub/motion/QVDeviceMotion.h"

#include <cmath>

#include "sensorhub/framework/endpoints/PingPongBuffer.h"
#include "sensorhub/motion/MotionClassifier.h"
#include "sensorhub/motion/QVMagnetometer.h"
#include "sensorhub/motion/QVSNXService.h"

QVDMBinding* gQVDMBindings = nullptr;
QVSNXDMProvider* gQVDMProvider = nullptr;
QVSNXDM6Service::QVDMHistory* gQVDeviceMotionHistory = nullptr;

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// Compared after the conversion from degrees, so it corresponds to just under 1600 °/s on any one
// axis.
constexpr float kGyroRange = 27.92f;  // rad/s
constexpr float kAccelRange = 6.4f;   // g
constexpr int32_t kMotionHold = 200;  // Accelerometer samples after the last motion.
constexpr uint32_t kLinger = 10000000;
constexpr uint32_t kMaximumInterval = 3600000000u;  // µs: longer suspends the pushes.
constexpr float kFieldB[3] = {0.108175f, 0.191674f, 0.108175f};
constexpr float kFieldA[3] = {1, -0.994721f, 0.412711f};

// The destination needs room for three floats here and for four in the quaternion overload,
// because the whole struct is copied.
void put(float* to, const QVVector3& v) {
    std::memcpy(to, &v, sizeof v);
}
void put(float* to, const QVQuaternion& q) {
    std::memcpy(to, &q, sizeof q);
}

}  // namespace

// Reports to skip between host pushes, rounded down: an interval of 2.5 report periods gives 2.
// The result is at least 1, even for interval 0, which keeps the modulus in pushReport from
// dividing by zero.
uint32_t QV_dm_divisor(uint32_t interval) {
    return interval < QVSNXDMService::kReportPeriod ? 1 : interval / QVSNXDMService::kReportPeriod;
}

// The binding.

QVDMBinding::QVDMBinding(QVSNXDMService* s) : service(s) {
    // Pushes the binding onto the front of the global list that the provider walks. Nothing here
    // unlinks it again, so a binding has to live as long as that list is in use.
    next = gQVDMBindings;
    gQVDMBindings = this;
}

// Puts the binding back to unowned and idle without calling updateMode, since the provider calls
// this from its own attach while it is still setting itself up.
void QVDMBinding::attach(QVSNXDMProvider* p) {
    provider = p;
    owner = nullptr;
    mode = courseCorrection = visualLocalization = 0;
    sensorSet = 1;
    status = 0;
}

// Dropping the owner takes the binding out of the provider's active set; updateMode then powers
// down whatever no other binding still needs.
void QVDMBinding::reset() {
    owner = nullptr;
    mode = 0;
    if (provider)
        provider->updateMode();
}

// A repeated mode returns early, so updateStreaming can call this on every change of demand
// without making the provider evaluate its sensors again.
void QVDMBinding::setMode(uint8_t m) {
    if (m == mode)
        return;
    mode = m;
    if (provider)
        provider->updateMode();
}

// The services.

QVSNXDMService::QVSNXDMService(uint8_t variant) : variant_(variant), binding_(this) {}

SNXStatus QVSNXDMService::clientAdded(SNXServiceClient* client) {
    {
        // The lock covers the slot table only and is released before updateStreaming, which takes
        // pushLock_ itself.
        LockGuard guard(&pushLock_);
        if (fastPathCount_ >= kFastPathSlots)
            return kSNXErrorBusy;
        fastPath_[fastPathCount_++] = client;
    }
    QV_log(QV_FMT("[QVSNXDMService-%u] FastPath client open -> %u"), variant_, fastPathCount_);
    updateStreaming(false);
    return kSNXSuccess;
}

SNXStatus QVSNXDMService::clientRemoved(SNXServiceClient* client) {
    {
        LockGuard guard(&pushLock_);
        uint32_t slot = kFastPathSlots;
        // The search does not stop at the first match, so a client that was added twice loses its
        // later slot and keeps the earlier one.
        for (uint32_t i = 0; i < fastPathCount_; ++i)
            if (fastPath_[i] == client)
                slot = i;
        if (slot == kFastPathSlots)
            return kSNXErrorBadArgument;
        // The last entry fills the gap, which keeps the table dense; pushReport stops at the first
        // null slot. Removing slot 0 of 3 moves slot 2 to slot 0 and clears slot 2.
        --fastPathCount_;
        fastPath_[slot] = fastPath_[fastPathCount_];
        fastPath_[fastPathCount_] = nullptr;
    }
    QV_log(QV_FMT("[QVSNXDMService-%u] FastPath client close -> %u"), variant_, fastPathCount_);
    updateStreaming(false);
    return kSNXSuccess;
}

void QVSNXDMService::systemReady(RunLoop* loop) {
    SNXServiceRecord* found = nullptr;
    // All three lookups must succeed. Otherwise ready_ stays unset, and updateStreaming,
    // setProperty and processCommand do no work.
    if (!QV_service_find_by_name(&found, "qva") || !QV_service_find(&found, 0xFF00, 3) ||
        !QV_service_find(&found, 0xFF00, 9))
        return;
    SNX_timer_init(&linger_);
    linger_.init(lingerExpired, this);
    linger_.interval = kLinger;
    linger_.periodic = 0;
    loop->addSource(&linger_);
    ready_ = 1;
}

SNXStatus QVSNXDMService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 0:
        if (*size < 4)
            return kSNXErrorTooLarge;
        // Reports the interval really delivered, not the one requested: a multiple of the report
        // period, or 0 while host pushes are off.
        SNX_write(out, activeInterval_ ? divisor_ * kReportPeriod : 0u);
        *size = 4;
        return kSNXSuccess;
    case 57: {
        if (*size < 21)
            return kSNXErrorTooLarge;
        auto* text = static_cast<char*>(out);
        // A 21-byte text: a leading byte 2, sixteen status bits with the lowest first, a dash, two
        // digits of the fast-path count and the terminator. Status 0x0005 with one client reads
        // 1010000000000000-01 after the first byte.
        text[0] = 2;
        for (int bit = 0; bit < 16; ++bit)
            text[1 + bit] = (binding_.status >> bit) & 1 ? '1' : '0';
        text[17] = '-';
        text[18] = static_cast<char>('0' + fastPathCount_ / 10 % 10);
        text[19] = static_cast<char>('0' + fastPathCount_ % 10);
        text[20] = 0;
        *size = 21;
        return kSNXSuccess;
    }
    case 81:
        if (*size < 4)
            return kSNXErrorTooLarge;
        SNX_write(out, uint32_t{sizeof(QVDMReport9)});
        *size = 4;
        return kSNXSuccess;
    default:
        return SNXService::getProperty(id, out, size, client);
    }
}

SNXStatus QVSNXDMService::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    if (!ready_) {
        QV_log(QV_FMT("[QVSNXDMService-%u] setProperty() called when not ready."), variant_);
        return kSNXErrorNotReady;
    }
    if (id != 0)
        return kSNXErrorUnsupported;
    if (size != 4)
        return kSNXErrorBadArgument;
    // A null client passes; any other must be the endpoint recorded by
    // endpointNotificationCallback, so other clients cannot change the host's push rate.
    if (client && client != hostEndpoint_)
        return kSNXErrorUnsupported;
    uint32_t interval = SNX_read<uint32_t>(value);
    if (interval > kMaximumInterval) {
        interval = 0;
        QV_log(QV_FMT("[QVSNXDMService-%u] Push suspended"), variant_);
    }
    {
        // Only the request is stored here. updateStreaming copies it to activeInterval_ and
        // derives divisor_, the two values that pushReport works from.
        LockGuard guard(&pushLock_);
        reportInterval_ = interval;
    }
    updateStreaming(false);
    return kSNXSuccess;
}

SNXStatus QVSNXDMService::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    // The descriptors of the variants differ in a single byte, the variant number.
    const uint8_t descriptor[21] = {0x06, 0x0C, 0xFF, 0x09, variant_, 0xA1, 0x01,
                                    0x85, 0x00, 0x15, 0x00, 0x26,     0xFF, 0x00,
                                    0x75, 0x08, 0x95, 0x58, 0x81,     0x02, 0xC0};
    if (capacity < sizeof descriptor)
        return kSNXErrorTooLarge;
    std::memcpy(out, descriptor, sizeof descriptor);
    *size = sizeof descriptor;
    return kSNXSuccess;
}

SNXStatus QVSNXDMService::processCommand(uint32_t message, const void* data, uint32_t size, void*,
                                         uint32_t* replySize) {
    if (message != kQVMessageCommand)
        return kSNXErrorUnsupported;
    if (!ready_) {
        QV_log(QV_FMT("[QVSNXDMService-%u] processCommand() called when not ready."), variant_);
        return kSNXErrorNotReady;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Command 1 must be exactly 5 bytes long and command 2 exactly 3. Empty data, a null pointer
    // or any other first byte gives 0 and is refused, so the payload bytes are read only after
    // their presence is established.
    const uint32_t expected = !size || !bytes ? 0 : bytes[0] == 1 ? 5 : bytes[0] == 2 ? 3 : 0;
    if (!expected || size != expected) {
        QV_log(QV_FMT("[QVSNXDMService-%u] Processing command 0x%02x"), variant_, 0xff);
        QV_log(QV_FMT("[QVSNXDMService-%u] Unsupported command 0x%02x"), variant_, 0xff);
        return kSNXErrorUnsupported;
    }
    QV_log(QV_FMT("Processing command 0x%02x"), bytes[0]);
    if (replySize)
        *replySize = 0;
    // Command 1 is acknowledged with an empty reply and changes no state; only command 2 carries
    // configuration.
    if (bytes[0] == 1)
        return kSNXSuccess;
    QV_log(QV_FMT("[QVSNXDMService-%u] Received configuration,alwaysOn,%d->%d,VisualLocalization,"
                  "%d->%d"),
           variant_, alwaysOnAP_, bytes[1], visualLocalization_, bytes[2]);
    const bool changed = visualLocalization_ != bytes[2];
    alwaysOnAP_ = bytes[1] != 0;
    visualLocalization_ = bytes[2] != 0;
    updateStreaming(changed);
    return kSNXSuccess;
}

void QVSNXDMService::endpointNotificationCallback(SharedMemoryEndpoint* endpoint, uint32_t event,
                                                  SNXArg a, SNXArg b) {
    // Event 0 records the host endpoint that setProperty checks against. Event 2 updates the awake
    // flag only for the values 0 and 1 and leaves it alone otherwise. The base class sees every
    // event in either case.
    if (event == 0)
        hostEndpoint_ = endpoint;
    else if (event == 2 && (a == 0 || a == 1))
        hostAwake_ = static_cast<uint8_t>(a);
    SNXService::endpointNotificationCallback(endpoint, event, a, b);
}

// Recomputes from all sources of demand whether this service should run and in which mode, then
// starts it or schedules its stop. Every change of demand ends here, so it must tolerate being
// called with nothing changed.
void QVSNXDMService::updateStreaming(bool resetProvider) {
    if (!ready_)
        return;
    // Cancels a pending stop. If demand came back during the linger, the binding is still active
    // and the filter goes on with its converged state; if there is still no demand, the linger
    // starts afresh below.
    SNX_timer_stop(&linger_);
    // Dropping the owner makes the binding inactive, so the code below builds a new filter and
    // copies the new settings instead of returning early.
    if (resetProvider) {
        binding_.reset();
        SNX_timer_stop(&linger_);
        binding_.reset();
    }
    bool streaming = true;
    uint8_t mode = 0;
    uint32_t snxClient = 0;
    // A host interval or an internal sample client asks for mode 1, which keeps the gyroscope on.
    // Fast-path and always-on demand alone stream in mode 0, where the provider runs the gyroscope
    // only around motion.
    if (reportInterval_) {
        mode = 1;
        snxClient = SNXClient_;
    } else if (SNXClient_) {
        mode = 1;
        snxClient = 1;
    } else if (!fastPathCount_ && !alwaysOnAP_ && !alwaysOnSNX_) {
        streaming = false;
    }
    QV_log(QV_FMT("[QVSNXDMService-%u] reportInterval,%u,fastPath,%u,alwaysOnAP,%d,alwaysOnSNX,%u,"
                  "SNXClient,%d,enableVisualLocalization,%u"),
           variant_, reportInterval_, fastPathCount_ != 0, alwaysOnAP_, alwaysOnSNX_, snxClient,
           visualLocalization_);
    // Done before the early return, so that a new interval or mode reaches a stream that is
    // already running. When streaming ends these values stay as they are until lingerExpired
    // clears them.
    if (streaming) {
        binding_.setMode(mode);
        LockGuard guard(&pushLock_);
        activeInterval_ = reportInterval_;
        divisor_ = QV_dm_divisor(reportInterval_);
    }
    if (streaming == binding_.active())
        return;
    if (!streaming) {
        SNX_timer_start(&linger_);
        return;
    }
    // The filter is built before the binding has an owner: the provider, on its own run loop,
    // runs the filters of owned bindings only.
    startFilter();
    // Variants 4 and 8 use the magnetometer; variant 8 alone has sensor set 2, which admits course
    // fixes and classifier records. These fields must be in place before the owner is set, as the
    // provider reads them for active bindings.
    binding_.courseCorrection = variant_ == 4 || variant_ == 8;
    binding_.visualLocalization = visualLocalization_;
    binding_.sensorSet = variant_ == 8 ? 2 : 1;
    binding_.status = 0;
    binding_.owner = this;
    // setMode ran before the binding had an owner, so the provider could not yet count it as a
    // magnetometer client. This second updateMode sees owner, mode and courseCorrection together.
    if (binding_.provider) {
        const QVSNXDMProvider& p = *binding_.provider;
        binding_.status = QV_dm_start_status(p.calibrationRecord()[33], p.calibrationHostField(),
                                             binding_.courseCorrection);
        binding_.provider->updateMode();
    }
}

// The filter runs over the provider's rotation window; variants 4 and 8 run the nine-axis
// filter, given the calibration record that the provider holds.
void QVSNXDMService::startFilter() {
    // The filter lives in storage inside the service, so it is destroyed by hand before another is
    // constructed in the same place. It keeps a pointer to the provider's window, which must
    // therefore outlive it.
    if (filter_)
        filter_->~QVAttitudeFilter();
    filter_ = nullptr;
    if (!gQVDMProvider)
        return;
    if (variant_ == 4 || variant_ == 8) {
        filter_ =
            new (filterStorage_) QVCourseCorrectionFilter(&gQVDMProvider->window(), gQVDMProvider);
        if (gQVDMProvider->hasCalibration())
            filter_->takeCompassCalibration(gQVDMProvider->calibrationRecord());
        return;
    }
    filter_ = new (filterStorage_) QVAttitudeFilter(&gQVDMProvider->window());
}

// An empty ring gives the zero vector rather than a division by zero.
QVVector3 QVSNXDMProvider::magnetometerMean() const {
    QVVector3 sum;
    for (uint32_t i = 0; i < magnetometerRing_.count; ++i)
        sum = QV_add(sum, magnetometerRing_.at(i));
    return magnetometerRing_.count
               ? QV_scale(sum, 1.0f / static_cast<float>(magnetometerRing_.count))
               : sum;
}

// Runs when no demand returned during the linger. The binding lets go of the sensors first; the
// push state is then cleared under the lock. divisor_ goes to 1, not 0, because pushReport uses it
// as a modulus, and a zero counter makes the next stream send its first report at once.
void QVSNXDMService::lingerExpired(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<QVSNXDMService*>(argument);
    self->binding_.setMode(0);
    self->binding_.reset();
    LockGuard guard(&self->pushLock_);
    self->activeInterval_ = 0;
    self->divisor_ = 1;
    self->counter_ = 0;
}

// Fast-path clients with a buffer get every report, while the host gets one in divisor_. Nothing
// is delivered to either while the host is not awake.
void QVSNXDMService::pushReport(const void* report, uint32_t length, uint64_t timestamp) {
    LockGuard guard(&pushLock_);
    if (!hostAwake_)
        return;
    const SNXIovec piece{report, length};
    for (uint32_t i = 0; i < kFastPathSlots && fastPath_[i]; ++i)
        if (fastPath_[i]->buffer)
            PingPongBuffer_write(fastPath_[i], timestamp, piece);
    if (!activeInterval_)
        return;
    // Reducing first also brings the counter into range after the divisor shrank: 7 with a new
    // divisor of 4 becomes 3. With divisor 4, reports 0, 4 and 8 go out.
    counter_ %= divisor_;
    if (counter_ == 0)
        SNX_service_notify_data(record, 0, timestamp, report, length);
    ++counter_;
}

QVSNXDM6Service::QVSNXDM6Service()
    : QVSNXDMService(5),
      history_(QV_channel(kQVChannelDeviceMotionHistory)),
      sampleWatcher_(QV_channel(kQVChannelDeviceMotionSample)),
      historyWatcher_(QV_channel(kQVChannelDeviceMotionHistory)) {
    gQVDeviceMotionHistory = &history_;
}

void QVSNXDM6Service::systemReady(RunLoop* loop) {
    QVSNXDMService::systemReady(loop);
    sampleWatcher_.setCallback(onSampleDemand, this);
    historyWatcher_.setCallback(onHistoryDemand, this);
    loop->addSource(&sampleWatcher_.event);
    loop->addSource(&historyWatcher_.event);
}

// Sample listeners count as a client that needs mode 1, unlike history listeners in
// onHistoryDemand, which only keep the service streaming.
uint32_t QVSNXDM6Service::onSampleDemand(void* argument) {
    auto* self = static_cast<QVSNXDM6Service*>(argument);
    self->SNXClient_ = self->sampleWatcher_.countActive() != 0;
    self->updateStreaming(false);
    return 0;
}

uint32_t QVSNXDM6Service::onHistoryDemand(void* argument) {
    auto* self = static_cast<QVSNXDM6Service*>(argument);
    self->alwaysOnSNX_ = self->historyWatcher_.countActive() != 0;
    self->updateStreaming(false);
    return 0;
}

// The provider.

QVSNXDMProvider::QVSNXDMProvider()
    : accel_(QV_channel(kQVChannelAccelHistory)),
      gyro_(QV_channel(kQVChannelGyroHistory)),
      magnetometer_(QV_channel(kQVChannelMagnetometerHistory)),
      calibrationListener_(QV_channel(kQVChannelCompassCalibration)),
      visual_(QV_channel(kQVChannelVisualLocalization)),
      classifier_(QV_channel(kQVChannelClassifierOutput)),
      courseFix_(QV_channel(kQVChannelCourseFix)),
      channel34_(QV_channel(kQVChannelUnfed34)) {
    gQVDMProvider = this;
}

void QVSNXDMContainer::attach(RunLoop* loop, QVSNXService*) {
    provider_.attach(loop);
}

// Returns the provider and all known bindings to idle and registers the callbacks. The
// accelerometer, gyroscope and magnetometer are only registered here; updateMode and startGyro
// enable them when a binding needs them.
void QVSNXDMProvider::attach(RunLoop* loop) {
    mode_ = 0;
    window_ = QVRotationWindow();
    magnetometerFilter_.init(0.007957747f, 0.01f);
    threshold_ = 0.1f;
    QV_magnetometer_wide_range();
    for (QVDMBinding* b = gQVDMBindings; b; b = b->next)
        b->attach(this);
    const struct {
        QVEventListener& listener;
        RunLoopCallback callback;
    } listeners[] = {
        {accel_, onAccel},
        {gyro_, onGyro},
        {magnetometer_, onMagnetometer},
        {bias_, onBias},
        {calibrationListener_, onCalibration},
        {visual_, onVisual},
        {classifier_, onClassifier},
        {courseFix_, onCourseFix},
        {channel34_, onChannel34},
    };
    for (const auto& l : listeners) {
        l.listener.setCallback(l.callback, this);
        loop->addSource(&l.listener.event);
    }
    bias_.enablePassive();
    calibrationListener_.enable();
    visual_.enable();
    classifier_.enable();
    courseFix_.enable();
    channel34_.enable();
}

// Reduces all bindings to one sensor state: 0 is off, 1 runs the accelerometer with the gyroscope
// gated by motion, 2 keeps the gyroscope on. The strongest need wins, so one binding with a mode
// raises the state for all.
void QVSNXDMProvider::updateMode() {
    uint8_t next = 0;
    bool magnetometer = false;
    for (QVDMBinding* b = gQVDMBindings; b; b = b->next) {
        if (b->mode)
            next = 2;
        else if (b->active() && next == 0)
            next = 1;
        magnetometer |= b->active() && b->mode && b->courseCorrection;
    }
    // On leaving state 0 the window is emptied and the reader jumps to the newest published
    // position, so samples from before the start are not replayed into the filters. The gyroscope
    // is not started here; accelSample decides that on the next sample.
    if (mode_ == 0 && next != 0) {
        window_.reset();
        if (gQVAccelHistory) {
            LockGuard guard(&gQVAccelHistory->channel->lock);
            accelReader_.position = gQVAccelHistory->published;
        }
        accel_.enable();
    } else if (mode_ != 0 && next == 0) {
        accel_.disable();
        if (gyro_.isActive())
            stopGyro();
    }
    if (magnetometer != static_cast<bool>(magnetometerWanted_)) {
        magnetometerWanted_ = magnetometer;
        if (!magnetometer) {
            magnetometer_.enablePassive();
        } else {
            // The error history and threshold belong to an earlier run and would distort the drift
            // and spread tests, so the field check starts over.
            threshold_ = 0.1f;
            rawError_.clear();
            filteredError_.clear();
            driftWindow_.clear();
            slowWindow_.clear();
            if (gQVMagnetometerHistory) {
                LockGuard guard(&gQVMagnetometerHistory->channel->lock);
                magnetometerReader_.position = gQVMagnetometerHistory->published;
            }
            magnetometer_.enable();
            magnetometerFilter_.init(0.007957747f, 0.01f);
        }
    }
    QV_log(QV_FMT("[QVSNXDMProvider] state,%d->%d,hasActiveMagnetometerClient,%d"), mode_, next,
           magnetometerWanted_);
    mode_ = next;
}

// Clears the rate statistics and the window, so that rates from before the pause do not mix with
// later ones. The bias listener falls back to passive until startGyro enables it again.
void QVSNXDMProvider::stopGyro() {
    window_.rates = {};
    window_.resetPending = 1;
    window_.reset();
    window_.rateInterval = 0;
    gyro_.disable();
    bias_.enablePassive();
    QV_log(QV_FMT("[QVSNXDMProvider] gyroEnabled,0"));
}

void QVSNXDMProvider::startGyro() {
    // Skips samples published while the gyroscope was off for this provider; integrating them
    // would add old rotation to the new window.
    if (gQVGyroHistory) {
        LockGuard guard(&gQVGyroHistory->channel->lock);
        gyroReader_.position = gQVGyroHistory->published;
    }
    gyro_.enable();
    bias_.enable();
    // An interval of 5000 µs is the 200 Hz of the log line below.
    window_.setRateParameters(5000, 1, 32);
    QV_log(QV_FMT("GyroInterval, GyroFreq, %.1f, rotationDecimation, %u, "
                  "numSamplesForPartialGyroStats, %u"),
           200.0f, 1u, 32u);
    QV_log(QV_FMT("[QVSNXDMProvider] gyroEnabled,1"));
}

// Passes the quiescent update to the active filters and remembers that it was sent, which makes
// accelSample repeat it while the gyroscope is running.
void QVSNXDMProvider::notify(uint64_t t) {
    forActive([&](QVDMBinding&, QVAttitudeFilter& f) { f.updateQuiescent(2, t); });
    gyroNotified_ = 1;
    gyroNotifiedTime_ = t;
}

uint32_t QVSNXDMProvider::onAccel(void* argument) {
    auto* self = static_cast<QVSNXDMProvider*>(argument);
    QVAccelSample s;
    while (gQVAccelHistory && self->accelReader_.read(*gQVAccelHistory, &s))
        self->accelSample(s);
    return 0;
}

// Corrects the tilt of the filters, then decides from recent motion whether the gyroscope should
// run. The sample enters the window first because the filters read their gravity from that window.
void QVSNXDMProvider::accelSample(const QVAccelSample& s) {
    const QVVector3 a{s.x, s.y, s.z};
    window_.pushAccel(a);
    forActive([&](QVDMBinding& b, QVAttitudeFilter& f) {
        if (QV_largest_abs(a) > kAccelRange)
            b.status |= kQVDMAccelOverRange;
        if (f.updateGravity(a, s.timestamp))
            b.status |= kQVDMAccelUpdate;
    });
    if (mode_ == 0)
        return;
    // Half the difference between the sums of the two newest and the two preceding samples is the
    // change of a two-sample mean, which damps single-sample noise. On one axis 0, 0, 0.02, 0.02 g
    // gives 0.02 g, above the 0.01 g limit, and restarts the hold.
    if (window_.accel.count >= 4) {
        const uint32_t n = window_.accel.count;
        float change = 0;
        for (int k = 0; k < 3; ++k) {
            const float d = std::fabs(window_.accel.at(n - 1)[k] + window_.accel.at(n - 2)[k] -
                                      window_.accel.at(n - 3)[k] - window_.accel.at(n - 4)[k]);
            change = d > change ? d : change;
        }
        if (0.5f * change >= 0.01f)
            motionHold_ = kMotionHold;
        else if (motionHold_ > 0)
            --motionHold_;
    }
    // In state 1 the gyroscope runs until the hold has counted down, so it stops at the 200th
    // consecutive sample without motion. State 2 ignores the hold.
    const bool wanted = mode_ == 2 || (mode_ == 1 && motionHold_ != 0);
    const bool active = gyro_.isActive();
    if (active && !wanted) {
        stopGyro();
        notify(s.timestamp);
    } else if (active) {
        if (gyroNotified_)
            notify(s.timestamp);
    } else if (wanted) {
        startGyro();
        if (gyroNotified_)
            notify(s.timestamp);
    } else {
        notify(s.timestamp);
    }
}

uint32_t QVSNXDMProvider::onGyro(void* argument) {
    auto* self = static_cast<QVSNXDMProvider*>(argument);
    QVGyroSample s;
    while (gQVGyroHistory && self->gyroReader_.read(*gQVGyroHistory, &s))
        self->gyroSample(s);
    return 0;
}

// The order matters: the filters predict with this sample, the window then computes its
// bias-corrected rate, and only afterwards do the reports read that rate through correctedRate.
// Sending earlier would pair the new attitude with the previous rate.
void QVSNXDMProvider::gyroSample(const QVGyroSample& s) {
    const QVVector3 rate = QV_scale(QVVector3{s.x, s.y, s.z}, kDegreesToRadians);
    forActive([&](QVDMBinding& b, QVAttitudeFilter& f) {
        if (QV_largest_abs(rate) > kGyroRange)
            b.status |= kQVDMGyroOverRange;
        f.predict(rate, s.timestamp);
    });
    window_.pushGyro(rate, s.timestamp);
    sendReports(s.timestamp);
}

void QVSNXDMProvider::sendReports(uint64_t t) {
    forActive([&](QVDMBinding& b, QVAttitudeFilter& f) {
        QVSNXDMService& service = *b.service;
        const bool ready = f.isReady();
        // Variant 5 records samples for its history even when nobody listens to the live sample
        // channel; publishing depends on a listener.
        if (ready && (service.wantsSamples() || service.variant() == 5)) {
            QVDMSample sample{};
            put(sample.attitude, *f.attitude());
            put(sample.rate, *f.correctedRate());
            put(sample.residual, f.gravityResidual());
            sample.timestamp = t;
            service.recordSample(sample);
            if (service.wantsSamples())
                service.publishSample(sample);
        }
        uint32_t heading = 0, accuracy = 0;
        b.status = QV_dm_report_status(
            b.status, f, ready, b.courseCorrection && magnetometerRing_.count, &heading, &accuracy);
        if (!b.courseCorrection) {
            QVDMReport6 r{};
            r.kind = 3;
            r.status = b.status;
            put(r.attitude, *f.attitude());
            put(r.rate, *f.correctedRate());
            put(r.residual, f.gravityResidual());
            // The low byte holds events since the last report and is cleared once copied into one;
            // the high byte persists. The nine-axis path does the same.
            b.status &= 0xFF00;
            service.pushReport(&r, sizeof r, t);
            return;
        }
        // A nine-axis report needs a field sample. Returning here leaves the event bits set, so
        // they are carried into the first report that can be sent.
        if (!magnetometerRing_.count)
            return;
        QVDMReport9 r{};
        r.kind = 2;
        r.calibrationKind = calibration_[33];
        r.status = b.status;
        r.confidence = SNX_read<float>(calibration_, 0);
        for (int k = 0; k < 3; ++k) {
            // The calibration is a 3×3 matrix at byte 48 followed by a translation at byte 84, so
            // a step of 16 bytes walks the diagonal. The offset is the raw field that the axis
            // maps to zero, with cross terms ignored: a scale of 0.02 and a translation of -0.5
            // give 25. A zero scale gives 0.
            const float a = SNX_read<float>(calibration_, 48 + 16 * k);
            const float tr = SNX_read<float>(calibration_, 84 + 4 * k);
            r.fieldOffset[k] = a != 0 ? -tr / a : 0;
        }
        put(r.attitude, *f.attitude());
        put(r.rate, *f.correctedRate());
        put(r.residual, f.gravityResidual());
        r.heading = heading;
        r.accuracy = accuracy;
        put(r.field, magnetometerRing_.newest());
        b.status &= 0xFF00;
        service.pushReport(&r, sizeof r, t);
    });
}

// A record that is not ready changes neither the window nor the status. Otherwise the bias goes to
// the shared window, where it serves all filters at once.
uint32_t QVSNXDMProvider::onBias(void* argument) {
    auto* self = static_cast<QVSNXDMProvider*>(argument);
    const QVGyroBiasRecord r = self->bias_.read();
    if (!r.ready)
        return 0;
    self->window_.setBias(r.total, r.variance);
    self->forActive([&](QVDMBinding& b, QVAttitudeFilter&) {
        b.status |= kQVDMBiasAvailable;
        if (r.fitValid)
            b.status |= kQVDMBiasConverged;
    });
    return 0;
}

uint32_t QVSNXDMProvider::onMagnetometer(void* argument) {
    auto* self = static_cast<QVSNXDMProvider*>(argument);
    QVMagnetometerSample s;
    while (gQVMagnetometerHistory && self->magnetometerReader_.read(*gQVMagnetometerHistory, &s))
        self->magnetometerSample({s.x, s.y, s.z}, s.timestamp);
    return 0;
}

// Whether the field can be trusted: its error against the calibrated unit sphere, filtered,
// must be small, steady and consistent through rotations.
void QVSNXDMProvider::magnetometerSample(const QVVector3& raw, uint64_t t) {
    const float range = QV_magnetometer_wide_range() ? 4800.0f : 2400.0f;
    // A reading out of range does not enter the low-pass, so the checks below go on with its
    // previous output.
    if (QV_largest_abs(raw) < range)
        magnetometerFilter_.update(raw);
    const QVVector3 m{magnetometerFilter_.y[0], magnetometerFilter_.y[1], magnetometerFilter_.y[2]};
    if (QV_norm(m) == 0) {
        QV_log(QV_FMT("zero magnitude raw field, ignoring."));
    } else {
        float map[12];
        std::memcpy(map, calibration_ + 48, sizeof map);
        // The calibration maps a clean field onto the unit sphere, so the error is relative: 0.1
        // means a field 10% too strong and -0.1 one 10% too weak.
        const float e = QV_norm(QV_affine_apply(map, m)) - 1;
        rawError_.push(e);
        float y = e;
        // A second-order recursive low-pass over the last three errors and last two outputs. The
        // first two samples after a clear pass through unfiltered because that history does not
        // exist yet. Its gain for a constant error is about 0.976, so 0.1 settles near 0.098.
        if (filteredError_.count >= 2 && rawError_.count >= 3) {
            const uint32_t n = rawError_.count;
            y = (kFieldB[0] * rawError_.at(n - 1) + kFieldB[1] * rawError_.at(n - 2) +
                 kFieldB[2] * rawError_.at(n - 3) - kFieldA[1] * filteredError_.newest() -
                 kFieldA[2] * filteredError_.at(filteredError_.count - 2)) /
                kFieldA[0];
        }
        filteredError_.push(y);
        driftWindow_.push(y);
        const float drift = driftWindow_.full() ? driftWindow_.newest() - driftWindow_.at(0) : 0;
        float maximum = 0, spread = 0;
        // Every tenth error feeds a longer window. Until that window is full, maximum and spread
        // stay 0 and their tests pass.
        if (++slowCounter_ % 10 == 0)
            slowWindow_.push(y);
        if (slowWindow_.full()) {
            maximum = QV_maximum(slowWindow_, 0);
            spread = std::fmax(y, maximum) - std::fmin(y, QV_minimum(slowWindow_, 0));
        }
        const float elapsed = lastFieldTime_ && t > lastFieldTime_
                                  ? static_cast<float>(t - lastFieldTime_) * 1e-6f
                                  : 0;
        lastFieldTime_ = t;
        // The tolerance grows by 0.2 in 360 s, up to 0.3, but is pulled back to the largest recent
        // error, with a floor of 0.1. With a steady maximum of 0.15 it climbs to 0.15 and stays
        // there.
        threshold_ = std::fmin(threshold_ + elapsed * 0.00055555557f, 0.3f);
        if (threshold_ > maximum)
            threshold_ = std::fmax(maximum, 0.1f);
        if (maximum < 0.1f)
            quietTime_ = t;
        // The widened tolerance applies only after the slow maximum has been at 0.1 or more for
        // over 180 s; before that the strict 0.1 holds.
        const float limit = t - quietTime_ > 180000000 ? threshold_ : 0.1f;
        const float cosine = window_.minimumRotationCosine;
        // Hysteresis on the rotation in the window: it begins past the cosine of 5° and ends
        // within that of 1°, so small wobble does not toggle it. At its end the current error
        // becomes the reference, if it is within the limit.
        if (rotating_) {
            if (cosine > 0.9998477f) {
                rotating_ = 0;
                if (std::fabs(e) < limit)
                    referenceError_ = e;
            }
        } else if (cosine < 0.9961947f) {
            rotating_ = 1;
            referenceError_ = 0;
        }
        // At rest the error must stay within 0.02 of the reference taken after the last rotation.
        // While rotating the reference is 0 and the 0.3 bound adds nothing, as limit never exceeds
        // 0.3.
        const bool consistent = std::fabs(e) < limit &&
                                std::fabs(e - referenceError_) < (rotating_ ? 0.3f : 0.02f) &&
                                std::fabs(drift) < 0.05f && std::fabs(spread) < 0.075f;
        consistentNow_ = 0;
        // The latch is gained only by a consistent error during rotation, since a disturbance
        // fixed to the device or the room can look steady at rest. It is lost only by an
        // inconsistent error during rotation; at rest such an error just clears consistentNow_.
        if (seenConsistent_) {
            if (consistent)
                consistentNow_ = 1;
            else if (rotating_)
                seenConsistent_ = 0;
        } else if (consistent && rotating_) {
            seenConsistent_ = consistentNow_ = 1;
        }
        // The latch decides trust only for a calibration of kind 5 with a confidence above 0.6;
        // with any other the field counts as trusted.
        trusted_ = 1;
        if (SNX_read<float>(calibration_, 0) > 0.6f && calibration_[33] == 5)
            trusted_ = seenConsistent_;
        magnetometerRing_.push(m);
    }
    forActive([&](QVDMBinding& b, QVAttitudeFilter& f) {
        if (!b.courseCorrection)
            return;
        const bool accepted = f.updateHeading(m, t);
        if (accepted)
            b.status |= f.inCourseMode() ? kQVDMCourseUpdate : kQVDMHeadingUpdate;
    });
}

// The status bits describe the record held before this one, so that a filter can compare both.
uint32_t QVSNXDMProvider::onCalibration(void* argument) {
    auto* self = static_cast<QVSNXDMProvider*>(argument);
    uint8_t record[128];
    self->calibrationListener_.read(record);
    self->forActive([&](QVDMBinding& b, QVAttitudeFilter& f) {
        if (!b.courseCorrection)
            return;
        f.takeCompassCalibration(record);
        b.status =
            static_cast<uint16_t>((b.status & ~(kQVDMCalibrationKind | kQVDMHostFieldMagnitude)) |
                                  (self->calibration_[33] ? kQVDMCalibrationKind : 0) |
                                  (self->calibrationHostField_ ? kQVDMHostFieldMagnitude : 0));
    });
    // The stored copy serves the field check, the reports and the filters that startFilter builds
    // later.
    std::memcpy(self->calibration_, record, sizeof record);
    self->calibrationHostField_ = record[101];
    return 0;
}

uint32_t QVSNXDMProvider::onVisual(void* argument) {
    auto* self = static_cast<QVSNXDMProvider*>(argument);
    uint8_t record[29];
    self->visual_.read(record);
    const uint64_t time = SNX_read<uint64_t>(record, 1);
    // Normalising turns a zero quaternion into the identity, so the filters receive a valid
    // rotation in any case. The fields are packed without padding, hence the reads by byte offset.
    const QVQuaternion q = QV_normalise(SNX_read<QVQuaternion>(record, 9));
    const float accuracy = SNX_read<float>(record, 25);
    for (QVDMBinding* b = gQVDMBindings; b; b = b->next) {
        if (!b->visualLocalization)
            continue;
        if (!b->active()) {
            QV_log(
                QV_FMT("[QVSNXDMContainer] Ignoring visual localization received while "
                       "inactive"));
            continue;
        }
        if (b->service->filter() && b->service->filter()->visualFix(time, q, accuracy))
            b->status |= kQVDMVisualFix;
    }
    return 0;
}

uint32_t QVSNXDMProvider::onClassifier(void* argument) {
    auto* self = static_cast<QVSNXDMProvider*>(argument);
    uint8_t record[QVClassifierRecord::kSize];
    self->classifier_.read(record);
    self->takeClassifierOutput(record);
    return 0;
}

void QVSNXDMProvider::takeClassifierOutput(const uint8_t* record) {
    using R = QVClassifierRecord;
    // All four conditions must hold, with a stable run of at least 2. The entry time is taken only
    // on the change from not mounted to mounted, from the window's clock, so it marks the start of
    // the mounted period.
    const bool vehicular = record[R::kVehicular] && record[R::kStableRun] >= 2 &&
                           record[R::kMountStable] && record[R::kMountArm];
    if (vehicular && !vehicular_) {
        QV_log(QV_FMT("CourseCorrection, Enter VehicularMounted"));
        vehicularTime_ = window_.lastTime;
    }
    vehicular_ = vehicular;
    window_.classifierFlag = record[R::kFlag];
    forActive([&](QVDMBinding& b, QVAttitudeFilter& f) {
        classifierToFilter(f, b.courseCorrection, b.sensorSet, record);
    });
}

// The filters take the activity block: the activity word at its byte 0, the stable flag at 5.
void QVSNXDMProvider::classifierToFilter(QVAttitudeFilter& f, uint8_t courseCorrection,
                                         uint8_t sensorSet, const uint8_t* record) {
    // Only sensor set 2 takes the record, and the pointer is advanced so that the filter sees the
    // activity block at its own offset 0.
    if (courseCorrection && sensorSet == 2)
        f.takeClassifierRecord(record + QVClassifierRecord::kActivity, sensorSet);
}

uint32_t QVSNXDMProvider::onCourseFix(void* argument) {
    auto* self = static_cast<QVSNXDMProvider*>(argument);
    uint8_t fix[24];
    self->courseFix_.read(fix);
    if (fix[1] != 1)
        return 0;
    // Speeds arrive as signed fixed point with 24 fractional bits: 33554432 becomes 2.0. The
    // course and its uncertainty are already floats.
    constexpr float kFixed = 1.0f / (1 << 24);
    const float speed = static_cast<float>(SNX_read<int32_t>(fix, 4)) * kFixed;
    const float speedUncertainty = static_cast<float>(SNX_read<int32_t>(fix, 8)) * kFixed;
    const float course = SNX_read<float>(fix, 12), courseUncertainty = SNX_read<float>(fix, 16);
    self->forActive([&](QVDMBinding& b, QVAttitudeFilter& f) {
        if (!b.courseCorrection || b.sensorSet != 2)
            return;
        // A refused fix clears the bit at once, so the next report does not announce an earlier
        // course update that this fix has superseded.
        if (f.courseFix(course, courseUncertainty, speed, speedUncertainty))
            b.status |= kQVDMCourseUpdate;
        else
            b.status &= ~kQVDMCourseUpdate;
    });
    return 0;
}

uint32_t QVSNXDMProvider::onChannel34(void* argument) {
    auto* self = static_cast<QVSNXDMProvider*>(argument);
    self->channel34Value_ = self->channel34_.read<uint8_t>();
    return 0;
}
