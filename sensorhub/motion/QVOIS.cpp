#include "sensorhub/motion/QVOIS.h"

#include <cmath>

#include "platform/arithmetic.h"
#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/motion/QVSNXService.h"

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr uint32_t kRecordSizeLine = 324;

// The rotation by the rate v held for t seconds.
QVQuaternion delta(const QVVector3& v, float t) {
    return QV_delta(QV_scale(v, t));
}

}  // namespace

void QVOISIntegrator::reset(float sampleSeconds, float predict) {
    *this = {};
    dt = sampleSeconds;
    predictInterval = predict;
}

void QVOISIntegrator::step(const QVVector3& omega, uint64_t t) {
    if (lastTime && lastTime < t)
        dt = static_cast<float>(t - lastTime) * 1e-6f;
    lastTime = t;
    if (!initialised)
        return;
    q = QV_normalise(QV_multiply(q, delta(corrected, dt)));
    corrected = QV_sub(omega, bias);
    const QVVector3 before = previousRate;
    previousRate = QV_add(QV_scale(previousRate, 0.5335f), QV_scale(corrected, 0.4665f));
    QVVector3 p = previousRate;
    if (previousValid && dt > 0)
        p = QV_add(p, QV_scale(QV_sub(previousRate, before), 0.5f * (predictInterval / dt)));
    predicted = QV_normalise(QV_multiply(q, delta(p, predictInterval)));
    previousValid = 1;
}

uint32_t QV_ois_override_interval(float seconds) {
    // Saturated as the processor converts it: the host's value may be anything.
    return seconds > 0 ? platform::SaturateCast<uint32_t>(seconds * 1e6f) : 0;
}

QVOISRates QV_ois_rates(uint32_t overrideInterval, uint32_t cameraInterval, uint32_t gyro,
                        float requestedPredict) {
    const uint32_t target = overrideInterval ? overrideInterval : cameraInterval;
    const uint32_t ratio = gyro && target / gyro > 1 ? target / gyro : 1;
    const float predict = requestedPredict > 1.1920929e-7f ? requestedPredict
                          : ratio > 1                      ? 0.01f
                                                           : 0.008f;
    return {ratio, predict};
}

QVOISStream::QVOISStream()
    : filter_(&window_),
      configureListener_(QV_channel(kQVChannelConfigure)),
      ispListener_(QV_channel(kQVChannelIspSettings)) {}

void QVOISStream::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    const SNXArg self = reinterpret_cast<SNXArg>(this);
    QV_service_register_data(&gyro_, 0xff00, 9, sensorData, self);
    QV_service_register_data(&accel_, 0xff00, 3, sensorData, self);
    if (!SNX_service_find_by_name("torvex", &torvex_)) {
        torvex_ = nullptr;
        QV_log(QV_FMT("[OIS] Cannot find torvex."));
    }
    if (!SNX_service_find_by_name("torvex_full_rate", &torvexFullRate_)) {
        torvexFullRate_ = nullptr;
        QV_log(QV_FMT("[OIS] Cannot find torvex_full_rate."));
    }
    configureListener_.setCallback(onConfigure, this);
    ispListener_.setCallback(onIsp, this);
    biasListener_.setCallback(onBias, this);
    for (QVEventListener* l : {static_cast<QVEventListener*>(&configureListener_),
                               static_cast<QVEventListener*>(&ispListener_),
                               static_cast<QVEventListener*>(&biasListener_)})
        loop->addSource(&l->event);
    configureListener_.enable();
    ispListener_.enable();
}

void QVOISStream::sensorData(SNXArg argument, SNXServiceRecord*, const void* header,
                             uint32_t headerLength, const void* data, uint32_t length, uint32_t) {
    auto* self = reinterpret_cast<QVOISStream*>(argument);
    const auto h = SNX_read<SNXSubPacketHeader>(header);
    if (length < headerLength + sizeof(AxisSamplePayload))
        return;
    const auto s = SNX_read<AxisSamplePayload>(data, headerLength);
    constexpr float kUnit = 1.0f / 65536;
    const QVVector3 v{static_cast<float>(s.x) * kUnit, static_cast<float>(s.y) * kUnit,
                      static_cast<float>(s.z) * kUnit};
    if (h.code == kCodeGyroSample) {
        self->processGyro(SNX_get_current_timestamp(), h.timestamp, v);
    } else if (h.code == kCodeAccelSample) {
        LockGuard guard(&self->queueLock_);
        self->accelQueue_.push({h.timestamp, v});
    }
}

void QVOISStream::processGyro(uint64_t received, uint64_t sampleTime, const QVVector3& rateDps) {
    // The sensors' delivery and the stream's start on the motion run loop share the filter.
    LockGuard guard(&queueLock_);
    if (!streaming())
        return;
    const QVVector3 omega = QV_scale(rateDps, kDegreesToRadians);
    filter_.predict(omega, sampleTime);
    window_.pushGyro(omega, sampleTime);
    for (uint32_t i = 0; i < accelQueue_.count; ++i) {
        window_.pushAccel(accelQueue_.at(i).g);
        filter_.updateGravity(accelQueue_.at(i).g, accelQueue_.at(i).time);
    }
    if (!(flags_ & kBiasKnown))
        return;
    integrator_.step(omega, sampleTime);
    const bool tick = countdown_ <= 1;
    countdown_ = tick ? ratio_ : countdown_ - 1;
    writeRecord(received, sampleTime, tick);
}

void QVOISStream::writeRecord(uint64_t received, uint64_t sampleTime, bool tick) {
    QVOISSampleRecord r{};
    const float c = std::fmax(0.0f, confidenceOffset_ + std::fmax(bias_.error[0], bias_.error[1]));
    confident_ = c > 0.6f;
    r.kind = overrideMode_ == 2      ? 2
             : confident_            ? 4
             : bias_.dynamicDisabled ? 64
             : bias_.fitValid        ? 2
                                     : 1;
    r.size = sizeof r;
    r.sampleTime = sampleTime;
    std::memcpy(r.attitude, &integrator_.q, sizeof r.attitude);
    std::memcpy(r.predicted, &integrator_.predicted, sizeof r.predicted);
    const QVVector3 down = QV_down(*filter_.attitude());
    std::memcpy(r.carried, &down, sizeof r.carried);
    r.predictMs = platform::SaturateCast<uint8_t>(std::round(integrator_.predictInterval * 1000));
    r.accelTime = ~uint64_t{0};
    r.confidence = c;
    std::memcpy(r.rate, &integrator_.corrected, sizeof r.rate);
    if (overrideMode_ == 2) {
        // The timing test: when the sample came and when its record was built.
        SNX_write(&r, received, 26);
        SNX_write(&r, SNX_get_current_timestamp(), 34);
        std::memset(reinterpret_cast<uint8_t*>(&r) + 42, 'Z', 8);
    }
    if (tick) {
        LockGuard guard(&queueLock_);
        if (accelQueue_.count) {
            const AccelEntry e = accelQueue_.at(0);
            accelQueue_.popFront();
            r.flags |= 1;
            r.accelTime = e.time;
            std::memcpy(r.accel, &e.g, sizeof r.accel);
        }
    }
    if (r.size != sizeof r)
        SNX_panic_with_location("QVSNXSensorFusionOIS", kRecordSizeLine, r.size);
    if (torvexFullRate_) {
        QVOISSampleRecord full = r;
        full.flags |= 2;
        SNX_service_write_data(torvexFullRate_, &full, sizeof full, this);
    }
    if (!tick)
        return;
    if (ratio_ == 1)
        r.flags |= 2;
    if (torvex_)
        SNX_service_write_data(torvex_, &r, sizeof r, this);
    if (overrideMode_) {
        uint8_t report[1 + sizeof r];
        report[0] = kQVReportOISSample;
        if (overrideMode_ == 2)
            SNX_write(&r, SNX_get_current_timestamp(), 42);
        std::memcpy(report + 1, &r, sizeof r);
        service_->sendReport(report, sizeof report);
    }
}

void QVOISStream::takeBias(const QVGyroBiasRecord& record) {
    LockGuard guard(&queueLock_);
    bias_ = record;
    integrator_.bias = {record.total[0], record.total[1], record.total[2]};
    flags_ |= kBiasKnown;
    integrator_.initialised = 1;
    window_.setBias(record.total, record.variance);
}

uint32_t QVOISStream::onBias(void* argument) {
    auto* self = static_cast<QVOISStream*>(argument);
    self->takeBias(self->biasListener_.read());
    return 0;
}

void QVOISStream::recomputeRates() {
    const uint32_t o = QV_ois_override_interval(SNX_read<float>(configure_, 13));
    uint32_t g = 0, size = 4;
    if (gyro_ && SNX_service_get_property(gyro_, 0, &g, &size, this) != kSNXSuccess)
        g = 0;
    const QVOISRates rates = QV_ois_rates(o, cameraInterval_, g, SNX_read<float>(configure_, 17));
    ratio_ = countdown_ = rates.ratio;
    predictInterval_ = rates.predictInterval;
    QV_log(QV_FMT("[OIS] rate,%u,cnt,%u,gyrointvl,%u,torvexintvl,%u,overrideintvl,%u,"
                  "predictintval,%u"),
           ratio_, ratio_, g, cameraInterval_, o,
           platform::SaturateCast<uint32_t>(predictInterval_ * 1e6f));
}

uint32_t QVOISStream::onConfigure(void* argument) {
    auto* self = static_cast<QVOISStream*>(argument);
    self->configureListener_.read(self->configure_);
    const uint8_t* c = self->configure_;
    if (c[7])
        self->flags_ |= kStickyOverride;
    else
        self->flags_ &= ~kStickyOverride;
    uint8_t mode = c[9];
    if ((self->flags_ & kStickyOverride) && mode < self->overrideMode_) {
        QV_log(QV_FMT("[OIS] override mode %u -> %u\n"), self->overrideMode_, mode);
        mode = self->overrideMode_;
    }
    self->recomputeRates();
    self->confidenceOffset_ = SNX_read<float>(c, 21);
    self->overrideMode_ = mode;
    self->updateClients(c[8] != 0, self->camera_);
    return 0;
}

uint32_t QVOISStream::onIsp(void* argument) {
    auto* self = static_cast<QVOISStream*>(argument);
    uint32_t pair[2];
    self->ispListener_.read(pair);
    QV_log(QV_FMT("[OIS] torvex intvl %u --> %u"), self->cameraInterval_, pair[1]);
    self->cameraInterval_ = pair[1];
    self->recomputeRates();
    self->updateClients(self->host_, pair[0] & 1);
    return 0;
}

void QVOISStream::updateClients(bool host, bool camera) {
    QV_log(QV_FMT("[OIS] clients updated,AP,%d->%d,Torvex,%d->%d"), host_, host, camera_, camera);
    host_ = host;
    camera_ = camera;
    const bool want = host || camera;
    if (want == streaming())
        return;
    if (!want && (flags_ & kStickyOverride)) {
        QV_log(QV_FMT("[OIS] Overriding ISPEnable.  %u -> %u\n"), 1u, 0u);
        return;
    }
    setStreaming(want);
}

// The sensors' properties are written without the stream's lock: a sensor may deliver to this
// stream's callback, which takes it, while its property is written.
void QVOISStream::setStreaming(bool on) {
    QV_log(QV_FMT("[OIS] start/stop,%d"), on);
    if (!on) {
        biasListener_.disable();
        {
            LockGuard guard(&queueLock_);
            flags_ &= ~kStreaming;
        }
        QV_set_property(accel_, 0, 0, this);
        QV_set_property(accel_, 22, 0, this);
        QV_set_property(gyro_, 0, 0, this);
        QV_set_property(gyro_, 22, 0, this);
        return;
    }
    {
        LockGuard guard(&queueLock_);
        window_.reset();
        filter_.reset();
        if (bias_.ready)
            window_.setBias(bias_.total, bias_.variance);
        flags_ &= ~kBiasKnown;
    }
    biasListener_.enable();
    QV_set_property(accel_, 0, 10000, this);
    QV_set_property(accel_, 22, 1, this);
    QV_set_property(gyro_, 0, 1000, this);
    QV_set_property(gyro_, 22, 1, this);
    uint32_t g = 0, size = 4;
    if (gyro_ && SNX_service_get_property(gyro_, 0, &g, &size, this) != kSNXSuccess)
        g = 0;
    recomputeRates();
    LockGuard guard(&queueLock_);
    accelQueue_.clear();
    integrator_.reset(static_cast<float>(g) * 1e-6f, predictInterval_);
    integrator_.predictInterval = predictInterval_;
    flags_ |= kStreaming;
}
