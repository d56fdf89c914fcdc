/*
 * Estimates the gyroscope bias as the sum of a temperature part, computed from a model the host
 * supplies, and a dynamic part learned while the device is still. Each filtered gyroscope sample
 * enters zupt(), which ages or resets the estimator, refreshes the temperature part and then lets
 * updateAxes() correct the dynamic part. The estimator calls back through its consumer into
 * publish(), which the accelerometer path also calls, and the record goes out on the bias channel.
 * Demand, classifier output, charging and baseband loading decide when the gyroscope is requested
 * and when learned values are thrown away. start() has to run before events arrive, because it
 * sets the service used for reports. A separate reporter forwards the published records to the
 * host at a limited rate.
 */
#include "sensorhub/motion/QVGyroBias.h"

#include <cmath>

#include "platform/arithmetic.h"
#include "sensorhub/motion/QVSNXService.h"

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// The binned model stores its error in bytes of 0.01 °/s, so a byte of 100 stands for 1 °/s, or
// 0.01745 rad/s.
constexpr float kErrorUnit = 0.00017453292f;  // rad/s per 0.01 °/s
constexpr float kWarmGrowth = 3.5e-6f;        // Variance per 30 minutes of gap.
constexpr uint64_t kGapReset = 1000000;       // µs without samples that reset the estimator.
constexpr float kStillVariance = 2.5e-6f;     // (rad/s)²
// Largest difference between the window mean and the temperature bias that still counts as bias,
// not rotation: about 3.4 °/s, or about 28 °/s in relaxed mode.
constexpr float kMeanLimit = 0.06f, kRelaxedMeanLimit = 0.49f;  // rad/s
constexpr float kMinimumNoise = 7.6154e-7f;
constexpr uint64_t kRelaxedAfter = 900000000;  // µs of stillness
// Compared with >=, so a proactive run ends once it has lasted more than 10 s.
constexpr uint64_t kProactiveLongest = 10000001;
constexpr uint64_t kReadinessWait = 3000000;

float max3(const float v[3]) {
    float m = std::fabs(v[0]);
    for (int i = 1; i < 3; ++i)
        m = std::fabs(v[i]) > m ? std::fabs(v[i]) : m;
    return m;
}

// Packed because the struct is sent as raw bytes; the size assertion catches a field change that
// would alter the layout.
struct [[gnu::packed]] Report17 {
    uint8_t type;
    uint8_t one;
    uint8_t stillReason;
    uint8_t reason;
    uint32_t gyroPeriod;
    float bias[3];
    float variance[3];
    float temperature;
};
static_assert(sizeof(Report17) == 36);

struct [[gnu::packed]] CameraPeriodReport {
    uint8_t type;
    uint8_t padding[3];
    float errorMin, errorMax;
    int32_t temperatureMin, temperatureMax;
};
static_assert(sizeof(CameraPeriodReport) == 20);

struct [[gnu::packed]] TemperatureReport {
    uint8_t type;
    uint8_t padding[3];
    float minimum, maximum;
};
static_assert(sizeof(TemperatureReport) == 12);

}  // namespace

// The estimator.

float QVGyroBiasEstimator::largestVariance() const {
    // The worst axis decides for all three: a single axis that has not been corrected yet holds
    // back convergence and widens the error that is reported.
    return max3(P);
}

// The gap is in µs. Both windows are emptied so that samples from before and after the gap never
// share a mean or variance. A gap below kWarmGap keeps the dynamic bias and only widens its
// variance; a longer one discards it.
void QVGyroBiasEstimator::reset(uint64_t gap) {
    gyroWindow.clear();
    accelWindow.clear();
    ready = converged = worstCase = 0;
    lastTimestamp = 0;
    if (gap < kWarmGap) {
        QV_log(QV_FMT("QVGyroBiasEstimator::reset: warm start [%f < %f]"),
               static_cast<float>(gap) * 1e-6f, 1800.0f);
        // The uncertainty grows in proportion to the gap: half of kWarmGap adds 1.75e-6 to each
        // axis.
        for (float& p : P)
            p += kWarmGrowth * static_cast<float>(gap) / static_cast<float>(kWarmGap);
    } else {
        QV_log(QV_FMT("QVGyroBiasEstimator::reset: cold start"));
        for (int k = 0; k < 3; ++k) {
            dbias[k] = 0;
            P[k] = kColdVariance;
        }
        // A cold start also invalidates the temperature part, which holds back updateAxes() until
        // setTemperatureBias() has run again.
        tbiasValid = 0;
    }
    QV_log(
        QV_FMT("QVGyroBiasEstimator::reset: dbias.x,%.2e,.y,%.2e,.z,%.2e,P.x,%.2e,.y,%.2e,.z,%.2e"),
        dbias[0], dbias[1], dbias[2], P[0], P[1], P[2]);
}

void QVGyroBiasEstimator::feedGyro(uint64_t timestamp) {
    // Convergence latches: the variance may later grow past the limit again, and only reset() or
    // biasFitReset() clears the flag.
    if (!converged && largestVariance() < kConvergedVariance) {
        converged = 1;
        QV_log(QV_FMT("QVGyroBiasEstimator::feedGyro: converged!"));
    }
    // The worst-case request of the temperature model counts only until the dynamic part has
    // converged.
    worstCase = worstCaseRequested && !converged;
    QV_log_level(
        2,
        QV_FMT("SENSOR,GyroBiasEstimator,dbias.x,%.2e,.y,%.2e,.z,%.2e,tbias.x,%.2e,.y,%.2e,"
               ".z,%.2e,P.x,%.2e,.y,%.2e,.z,%.2e,converged,%u,ready,%u,worstcase,%u,"
               "timestamp,%lld"),
        dbias[0], dbias[1], dbias[2], tbias[0], tbias[1], tbias[2], P[0], P[1], P[2], converged,
        ready, worstCase, timestamp);
    if (consumer) {
        const float total[3] = {dbias[0] + tbias[0], dbias[1] + tbias[1], dbias[2] + tbias[2]};
        consumer(total, P, &ready, consumerContext);
    }
}

// Takes rad/s. It ends in feedGyro() with the last update's time, so the consumer hears of a new
// temperature bias at once, even when no axis was corrected.
void QVGyroBiasEstimator::setTemperatureBias(const float bias[3], uint8_t worst, float bound) {
    tbiasValid = 1;
    for (int k = 0; k < 3; ++k)
        tbias[k] = bias[k];
    worstCaseRequested = worst;
    tbiasBound = bound;
    feedGyro(lastTimestamp);
}

// Drops what was learned but keeps the windows and the temperature bias, unlike reset().
void QVGyroBiasEstimator::biasFitReset() {
    QV_log(QV_FMT("QVGyroBiasEstimator: biasFitReset"));
    for (int k = 0; k < 3; ++k) {
        dbias[k] = 0;
        P[k] = kColdVariance;
    }
    converged = 0;
}

// Takes the new model's bias minus the old one's, so the total stays continuous. If the model
// rises from 0.010 to 0.012 rad/s and the dynamic part was 0.003, it becomes 0.001 and the sum
// stays 0.013.
void QVGyroBiasEstimator::shiftBias(const float delta[3]) {
    for (int k = 0; k < 3; ++k)
        dbias[k] -= delta[k];
}

// The models.

QVVector3 QVLinearBiasModel::at(float t) const {
    QVVector3 b;
    for (int k = 0; k < 3; ++k)
        b[k] = (slope[k] * t + intercept[k]) * kDegreesToRadians;
    return b;
}

// The layout is eight bins of 24 bytes from byte 4 (three slopes, then three intercepts), seven
// boundaries from byte 196, the half width at 224 and the error table from 228.
float QVBinnedBiasModel::boundary(int i) const {
    return SNX_read<float>(bytes, 196 + 4 * i);
}

float QVBinnedBiasModel::halfWidth() const {
    return SNX_read<float>(bytes, 224);
}

QVVector3 QVBinnedBiasModel::binAt(int bin, float t) const {
    QVVector3 b;
    for (int k = 0; k < 3; ++k) {
        const float slope = SNX_read<float>(bytes, 4 + 24 * bin + 4 * k);
        const float intercept = SNX_read<float>(bytes, 4 + 24 * bin + 12 + 4 * k);
        b[k] = (slope * t + intercept) * kDegreesToRadians;
    }
    return b;
}

// Each boundary has a blend zone of halfWidth() on either side; outside the zones a single bin's
// line applies. The search takes the first boundary whose zone ends above t, so the boundaries
// must ascend.
QVVector3 QVBinnedBiasModel::at(float t) const {
    const float h = halfWidth();
    // Above every zone the last boundary remains selected, and u >= 1 then picks the eighth bin.
    int i = 6;
    for (int j = 0; j < 6; ++j)
        if (boundary(j) + h > t) {
            i = j;
            break;
        }
    const float u = (t - boundary(i)) / (2 * h) + 0.5f;
    if (u <= 0)
        return binAt(i, t);
    if (u >= 1)
        return binAt(i + 1, t);
    // Smoothstep weight, flat at both ends so that the blend joins the neighbouring lines without
    // a kink. With a boundary at 20 and a half width of 2, t = 21 gives u = 0.75 and s = 0.84375.
    const float s = u * u * (3 - 2 * u);
    const QVVector3 a = binAt(i, t), b = binAt(i + 1, t);
    return QV_add(a, QV_scale(QV_sub(b, a), s));
}

// The table has a point every 4 °C from 2 to 70 °C, is interpolated linearly between them and held
// constant outside. At 25 °C, x is 5.75, so the result lies three quarters of the way from e[5] to
// e[6].
float QVBinnedBiasModel::error(float t) const {
    const uint8_t* e = bytes + 228;
    const float x = (t - 2.0f) * 0.25f;
    float value;
    if (x < 0) {
        value = e[0];
    } else {
        const int k = static_cast<int>(x);
        value = k >= 17 ? e[17] : e[k] + (x - static_cast<float>(k)) * (e[k + 1] - e[k]);
    }
    return value * kErrorUnit;
}

bool QVBinnedBiasModel::sameModel(const QVBinnedBiasModel& other) const {
    // Compares the bins, boundaries and half width only. The first four bytes and the error table
    // do not affect at(), so a change there needs no bias shift.
    return std::memcmp(bytes + 4, other.bytes + 4, 224) == 0;
}

namespace {

// Turns the worst axis's standard deviation into one error in °/s for all axes. It runs from about
// 0.1 °/s at 0.00174 rad/s to the temperature model's bound at 0.0174 rad/s and is clamped at both
// ends. A sigma of 0.00957 with a bound of 1 °/s gives u = 0.5 and about 0.55 °/s.
QVVector3 bias_error(const QVGyroBiasEstimator& e) {
    const float sigma = std::sqrt(e.largestVariance());
    const float u = std::fmin((sigma - 0.00174f) / 0.015660001f, 1.0f);
    const float v = u < 0 ? 0.099694654f : (0.00174f + u * (e.tbiasBound - 0.00174f)) * 57.29578f;
    return {v, v, v};
}

}  // namespace

void QVLinearBiasEstimation::setTemperature(float celsius) {
    temperature_ = celsius;
    // Bit 1 of the flags means that a temperature is known, bit 0 that a model is; apply() does
    // nothing until both are set, so the two may arrive in either order.
    flags_ |= 2;
    apply();
}

QVVector3 QVLinearBiasEstimation::biasError() {
    return bias_error(estimator_);
}

void QVLinearBiasEstimation::setModel(const uint8_t* command) {
    QVLinearBiasModel m{};
    m.fitAgeHours = command[1];
    for (int k = 0; k < 3; ++k) {
        m.slope[k] = SNX_read<float>(command, 4 + 4 * k);
        m.intercept[k] = SNX_read<float>(command, 16 + 4 * k);
    }
    QV_log(QV_FMT("GyroBiasFit [%f %f %f] + [%f %f %f]"), m.slope[0], m.slope[1], m.slope[2],
           m.intercept[0], m.intercept[1], m.intercept[2]);
    QV_log_level(2,
                 QV_FMT("SENSOR,GyroBiasEstimator,slope.x,%f,.y,%f,.z,%f,intercept.x,%f,.y,%f,.z,"
                        "%f,hours,%u"),
                 m.slope[0], m.slope[1], m.slope[2], m.intercept[0], m.intercept[1], m.intercept[2],
                 m.fitAgeHours);
    if ((flags_ & 3) == 3) {
        // The total bias does not jump: the models' difference moves into the dynamic part.
        const QVVector3 d = QV_sub(m.at(temperature_), model_.at(temperature_));
        estimator_.shiftBias(&d.x);
    }
    // Replaced only after the shift above, which needs the old model to find the difference.
    model_ = m;
    flags_ |= 1;
    apply();
}

void QVLinearBiasEstimation::apply() {
    if ((flags_ & 3) != 3)
        return;
    const float t = temperature_;
    const QVVector3 b = model_.at(t);
    QV_log_level(2, QV_FMT("SENSOR,GyroBiasEstimator,temperature,%f,bias.x,%f,.y,%f,.z,%f"), t, b.x,
                 b.y, b.z);
    // The fit counts as worst case when it is older than 96 hours or the temperature is below 20
    // °C. The bound is a fixed 1 °/s, since this model carries no error table.
    estimator_.setTemperatureBias(&b.x, model_.fitAgeHours > 96 || t < 20.0f, kDegreesToRadians);
}

void QVBinnedBiasEstimation::setTemperature(float celsius) {
    temperature_ = celsius;
    flags_ |= 2;
    apply();
}

QVVector3 QVBinnedBiasEstimation::biasError() {
    const QVVector3 e = bias_error(estimator_);
    const QVVector3 d{estimator_.dbias[0], estimator_.dbias[1], estimator_.dbias[2]};
    QV_log_level(2,
                 QV_FMT("SENSOR,GyroBiasEstimatorError,dynamicBias.x,%.10f,dynamicBias.y,%.10f,"
                        "dynamicBias.z,%.10f,bias.temp,%f,current.temp,%f,error.x,%.10f,error.y,"
                        "%.10f,error.z,%.10f"),
                 d.x, d.y, d.z, lastRecord().temperature, temperature_, e.x, e.y, e.z);
    return e;
}

void QVBinnedBiasEstimation::setModel(const uint8_t* command) {
    QVBinnedBiasModel m;
    // Copies a fixed length, so the caller must pass a command at least as long as the model's
    // byte array.
    std::memcpy(m.bytes, command, sizeof m.bytes);
    // With the first model the dynamic part starts from zero. Later models keep it and move only
    // the difference at the current temperature, which requires a known temperature.
    if (!(flags_ & 1)) {
        estimator_.biasFitReset();
    } else if (!m.sameModel(model_) && (flags_ & 2)) {
        const QVVector3 d = QV_sub(m.at(temperature_), model_.at(temperature_));
        estimator_.shiftBias(&d.x);
    }
    model_ = m;
    flags_ |= 1;
    apply();
}

void QVBinnedBiasEstimation::apply() {
    if ((flags_ & 3) != 3)
        return;
    const float t = temperature_;
    const QVVector3 b = model_.at(t);
    const float error = model_.error(t);
    QV_log_level(2,
                 QV_FMT("SENSOR,GyroBiasEstimator,temperature,%f,bias.x,%f,.y,%f,.z,%f,error,%f"),
                 t, b.x, b.y, b.z, error);
    estimator_.setTemperatureBias(&b.x, t < 20.0f, error);
}

// The estimation.

QVEmbeddedBiasEstimation::QVEmbeddedBiasEstimation()
    : gyro_(QV_channel(kQVChannelFilteredGyroHistory)),
      accel_(QV_channel(kQVChannelAccelHistory)),
      period_(QV_channel(kQVChannelGyroPeriod)),
      classifier_(QV_channel(kQVChannelClassifierOutput)),
      coexistence_(QV_channel(kQVChannelProperty214)),
      basebandLoad_(QV_channel(kQVChannelProperty215)),
      isp_(QV_channel(kQVChannelIspSettings)),
      demand_(QV_channel(kQVChannelGyroBias)) {
    accelStatistics_.init(1.0f, 0.01f);
    accelSmoothing_.init(0.01f, 0.02f, 0.016f);
    // From here on every feedGyro() of the estimator ends in publish().
    estimator_.consumer = consume;
    estimator_.consumerContext = this;
}

void QVEmbeddedBiasEstimation::start(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    // The listeners left disabled are switched on elsewhere: the gyroscope by setGyroMode(), the
    // accelerometer by onDemand() and the baseband listener by configure().
    const struct {
        QVEventListener& listener;
        RunLoopCallback callback;
        bool enabled;
    } listeners[] = {
        {gyro_, onGyro, false},
        {accel_, onAccel, false},
        {period_, onPeriod, true},
        {classifier_, onClassifier, true},
        {coexistence_, onCoexistence, true},
        {basebandLoad_, onBasebandLoad, false},
        {isp_, onIsp, true},
    };
    for (const auto& l : listeners) {
        l.listener.setCallback(l.callback, this);
        loop->addSource(&l.listener.event);
        if (l.enabled)
            l.listener.enable();
    }
    gyro_.enablePassive();
    demand_.setCallback(onDemand, this);
    loop->addSource(&demand_.event);
    const struct {
        SNXTimer& timer;
        void (*expired)(void*, RunLoopCallbackEvent*);
        uint64_t interval;
        uint8_t periodic;
    } timers[] = {
        {reportTimer_,
         [](void* self, RunLoopCallbackEvent*) {
             // One-shot and restarted by every gyroscope sample, so it expires one second after
             // the samples stop.
             static_cast<QVEmbeddedBiasEstimation*>(self)->sendReport17();
         },
         1000000, 0},
        {basebandTimer_,
         [](void* self, RunLoopCallbackEvent*) {
             QV_log(QV_FMT("[GBE] onBasebandFirmwareLoadTimeout()"));
             // Ends the loading state after 10 s even if no message says that loading has
             // finished.
             static_cast<QVEmbeddedBiasEstimation*>(self)->applyBasebandLoading(false);
         },
         10000000, 0},
        {temperatureTimer_,
         [](void* argument, RunLoopCallbackEvent*) {
             auto* self = static_cast<QVEmbeddedBiasEstimation*>(argument);
             const TemperatureReport r{0x36, {}, self->temperatureMin_, self->temperatureMax_};
             self->service_->sendReport(&r, sizeof r);
             // The extremes start inverted, so the first sample of the next ten minutes sets both.
             self->temperatureMin_ = FLT_MAX;
             self->temperatureMax_ = -FLT_MAX;
         },
         600000000, 1},
    };
    for (const auto& t : timers) {
        SNX_timer_init(&t.timer);
        t.timer.init(t.expired, this);
        t.timer.interval = t.interval;
        t.timer.periodic = t.periodic;
        loop->addSource(&t.timer);
    }
    SNX_timer_start(&temperatureTimer_);
}

void QVEmbeddedBiasEstimation::consume(const float*, const float*, const uint8_t*, void* self) {
    // The arguments are not needed, because publish() reads the estimator directly.
    static_cast<QVEmbeddedBiasEstimation*>(self)->publish();
}

void QVEmbeddedBiasEstimation::configure(const uint8_t* c) {
    setCameraStreaming(c[8] != 0);
    // Clearing the dynamic part here makes the total fall back to the temperature bias alone;
    // zupt() then stops feeding the gyroscope window.
    if (c[25]) {
        QV_log(QV_FMT("disabling dynamic bias estimation!"));
        for (int k = 0; k < 3; ++k) {
            estimator_.dbias[k] = 0;
            estimator_.P[k] = QVGyroBiasEstimator::kColdVariance;
        }
    }
    dynamicDisabled_ = c[25] != 0;
    ignoreDynamicBias_ = c[26];
    const uint16_t interval = SNX_read<uint16_t>(c, 11);
    // The interval arrives in seconds: 3600 becomes 3,600,000,000 µs. No elapsed time exceeds the
    // value used for 0xFFFF, so then only the first proactive run can start.
    proactiveInterval_ = interval == 0xFFFF ? ~uint64_t{0} : uint64_t{interval} * 1000000;
    basebandLoad_.setEnabled(c[48] != 0);
}

void QVEmbeddedBiasEstimation::setBatteryStatus(uint8_t value, bool charging) {
    charging_ = charging;
    QV_log_level(2, QV_FMT("SENSOR,GBE,battery status %u,%u"), charging_, value);
    // Leaving this state resets the estimator, since what was learned while charging may have been
    // disturbed; entering it changes only how publish() keeps its fallback record.
    const uint8_t possible = charging && value == 0;
    if (possible != coexPossible_) {
        coexPossible_ = possible;
        QV_log(QV_FMT("[GBE] coex possible %d"), possible);
        if (!possible)
            disturbanceReset();
    }
    setGyroMode();
}

void QVEmbeddedBiasEstimation::setGyroMode() {
    // Proactive runs and demand share one listener, so either one alone must keep it enabled.
    if (proactive_ || demanded_)
        gyro_.enable();
    else
        gyro_.enablePassive();
}

uint32_t QVEmbeddedBiasEstimation::onDemand(void* argument) {
    auto* self = static_cast<QVEmbeddedBiasEstimation*>(argument);
    const uint8_t was = self->demanded_;
    self->demanded_ = self->demand_.countActive() != 0;
    self->setGyroMode();
    // Only the change from no demand to demand restarts the averaging; further consumers joining
    // must not clear accelReady_, which would interrupt publishing.
    if (self->demanded_ && !was) {
        self->accelStatistics_.init(1.0f, 0.01f);
        self->accelCount_ = 0;
        self->accelReady_ = 0;
        if (gQVAccelHistory) {
            LockGuard guard(&gQVAccelHistory->channel->lock);
            // Points the reader at the oldest sample still in the ring, so that buffered samples
            // count towards the 100 needed below. The lock keeps the two counters consistent with
            // each other.
            self->accelReader_.position = gQVAccelHistory->published - gQVAccelHistory->ring.count;
        }
        self->accel_.enable();
    } else if (!self->demanded_ && was) {
        self->accel_.disable();
    }
    return 0;
}

uint32_t QVEmbeddedBiasEstimation::onAccel(void* argument) {
    auto* self = static_cast<QVEmbeddedBiasEstimation*>(argument);
    if (!gQVAccelHistory)
        return 0;
    QVAccelSample s;
    while (self->accelReader_.read(*gQVAccelHistory, &s)) {
        const float a[3] = {s.x, s.y, s.z};
        self->accelStatistics_.update(a);
        if (self->accelCount_ < 100)
            ++self->accelCount_;
        // The first 99 samples only settle the average; from the 100th on, each sample refreshes
        // the direction and publishes a record.
        if (self->accelCount_ > 99) {
            const QVVector3 mean{self->accelStatistics_.y[0], self->accelStatistics_.y[1],
                                 self->accelStatistics_.y[2]};
            const float n = QV_norm(mean);
            // A mean of almost zero length has no direction, so it gives the zero vector instead
            // of a division by nearly zero.
            self->accelDirection_ = n < 1e-6f ? QVVector3{} : QV_scale(mean, 1 / n);
            self->accelReady_ = 1;
            self->publish();
        }
        // The window takes smoothed values, and only when the smoother reports an output, not
        // every raw sample.
        if (self->accelSmoothing_.update(a)) {
            const float* y = self->accelSmoothing_.filter.y;
            self->estimator_.accelWindow.push({y[0], y[1], y[2]});
        }
    }
    return 0;
}

uint32_t QVEmbeddedBiasEstimation::onGyro(void* argument) {
    auto* self = static_cast<QVEmbeddedBiasEstimation*>(argument);
    if (!gQVFilteredGyroHistory)
        return 0;
    QVGyroSample s;
    while (self->gyroReader_.read(*gQVFilteredGyroHistory, &s))
        self->zupt(s);
    return 0;
}

// One gyroscope sample. The order matters: the gap check comes first, then the temperature, which
// may make the temperature bias valid again after a cold reset, and only then the test that allows
// axis updates.
void QVEmbeddedBiasEstimation::zupt(const QVGyroSample& s) {
    SNX_timer_stop(&reportTimer_);
    SNX_timer_start(&reportTimer_);
    if (s.timestamp > lastSample_ + kGapReset) {
        readinessWait_ = 0;
        notReadyLogged_ = 0;
        // The gap is measured from the last processed sample, and its length decides between a
        // warm and a cold start.
        estimator_.reset(s.timestamp - lastUpdate_);
    }
    lastSample_ = s.timestamp;
    temperature_ = s.temperature;
    if (cameraStreaming_) {
        // Saturating, so a temperature outside the integer range cannot overflow the conversion.
        const auto t = platform::SaturateCast<int32_t>(s.temperature);
        cameraTemperatureMin_ = t < cameraTemperatureMin_ ? t : cameraTemperatureMin_;
        cameraTemperatureMax_ = t > cameraTemperatureMax_ ? t : cameraTemperatureMax_;
    }
    temperatureMin_ = std::fmin(temperatureMin_, s.temperature);
    temperatureMax_ = std::fmax(temperatureMax_, s.temperature);
    setTemperature(s.temperature);
    const QVVector3 rate = QV_scale(QVVector3{s.x, s.y, s.z}, kDegreesToRadians);
    // Read after setTemperature(): without a model this stays false after a cold reset, and the
    // axes are left alone.
    bool seeded = estimator_.tbiasValid;
    if (dynamicDisabled_) {
        if (seeded)
            ready_ = 1;
    } else {
        estimator_.gyroWindow.push(rate);
        // Elapsed time rounded to steps of 20 ms, each adding 5e-9 to the variance. A distance of
        // 60 ms gives 3 steps and 1.5e-8. The first sample, or one whose time does not advance,
        // adds a single step.
        const uint64_t steps =
            lastZupt_ && s.timestamp > lastZupt_
                ? static_cast<uint64_t>(
                      static_cast<float>(s.timestamp - lastZupt_) * 1e-6f / 0.02f + 0.5f)
                : 0;
        const float noise =
            lastZupt_ && s.timestamp > lastZupt_ ? static_cast<float>(steps) * 5e-9f : 5e-9f;
        for (float& p : estimator_.P)
            p += noise;
        lastZupt_ = s.timestamp;
        if (seeded) {
            ready_ = 1;
            updateAxes(s.timestamp);
        }
    }
    if (!ready_) {
        if (!readinessWait_) {
            // Starts the three-second wait for readiness; the message below is logged once per
            // wait, and a gap reset starts a new one.
            readinessWait_ = lastZupt_ ? lastZupt_ : s.timestamp;
        } else if (lastZupt_ > readinessWait_ + kReadinessWait && !notReadyLogged_) {
            notReadyLogged_ = 1;
            QV_log(QV_FMT("QVEmbeddedBiasEstimation failed to be ready in %llu (us)"),
                   kReadinessWait);
        }
    }
    lastUpdate_ = s.timestamp;
}

// Both windows full: each axis whose mean and variance say "still" folds its innovation into the
// bias with a gain from how still the gyroscope and the accelerometer really are.
void QVEmbeddedBiasEstimation::updateAxes(uint64_t time) {
    QVGyroBiasEstimator& e = estimator_;
    // reset() empties both windows, so corrections resume only after both have filled again.
    if (!e.gyroWindow.full() || !e.accelWindow.full())
        return;
    const QVVector3 m = QV_mean(e.gyroWindow);
    const QVVector3 vg = QV_variance(e.gyroWindow);
    const QVVector3 va = QV_variance(e.accelWindow);
    // The mean test uses the rate without the temperature part, while the innovation also removes
    // the dynamic part. The limit therefore bounds the whole dynamic bias, not just one correction
    // to it.
    const QVVector3 r = QV_sub(m, QVVector3{e.tbias[0], e.tbias[1], e.tbias[2]});
    const QVVector3 innovation = QV_sub(r, QVVector3{e.dbias[0], e.dbias[1], e.dbias[2]});
    const bool allStill = QV_norm(vg) < kStillVariance && QV_norm(r) < 0.03f;
    const float limit = allowRelaxedMean_ ? kRelaxedMeanLimit : kMeanLimit;
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        const bool meanFails = std::fabs(r[k]) >= limit;
        const bool varianceFails = vg[k] >= kStillVariance;
        QV_log_level(2,
                     QV_FMT("SENSOR,GyroBiasEstimator,zupt,axis,%d,mean,%.10f,variance,%.10f,tbias,"
                            "%.10f,dbias,%.10f,meancheck,%d,varcheck,%d,allowRelaxedMean,%d,"
                            "allStill,%d,accelVariance,%.10f"),
                     k, m[k], vg[k], e.tbias[k], e.dbias[k], meanFails, varianceFails,
                     allowRelaxedMean_, allStill, va[k]);
        // Axes are judged separately, so rotation about one axis does not stop the others from
        // being corrected.
        if (meanFails || varianceFails)
            continue;
        // Measurement noise: the larger of the gyroscope's and the accelerometer's figures, never
        // below kMinimumNoise. Vibration seen by either sensor thus weakens the correction.
        const float q =
            std::fmax(std::fmax((vg[k] - 4.8739e-7f) * 8.929078f + kMinimumNoise, kMinimumNoise),
                      std::fmax((va[k] - 5.625e-7f) * 15.508049f + kMinimumNoise, kMinimumNoise));
        const float R = q * 0.5f / kMinimumNoise * 30 * 0.02f;
        // An axis not corrected for at least 600 ms gets the larger weight. At minimum noise R is
        // 0.3, so the gain is 0.6 / 0.9 = 0.67 then and 0.02 / 0.32 = 0.0625 in a continuous run.
        const float c = lastZupt_ > axisUpdated_[k] + 599999 ? 0.6f : 0.02f;
        const float K = c / (R + c);
        e.dbias[k] += K * innovation[k];
        // The variance form with both squared terms stays non-negative for any gain between 0 and
        // 1.
        e.P[k] = q * K * K + (1 - K) * (1 - K) * e.P[k];
        axisUpdated_[k] = lastZupt_;
        QV_log_level(2,
                     QV_FMT("SENSOR,GyroBiasEstimator,axis,%d,variance,%.10f,gain,%.10f,"
                            "residual,%.10f"),
                     k, e.P[k], K, innovation[k]);
        any = true;
    }
    if (any) {
        e.lastTimestamp = time;
        // Set before feedGyro(), which publishes at once, so the record of this correction carries
        // the flag.
        updated_ = 1;
        e.feedGyro(time);
    }
}

void QVEmbeddedBiasEstimation::publish() {
    // Nothing goes out while baseband firmware loads, before a temperature bias has made the
    // estimate ready, or before the gravity direction has settled.
    if (basebandLoading_ || !ready_ || !accelReady_)
        return;
    const QVGyroBiasEstimator& e = estimator_;
    QVGyroBiasRecord r{};
    for (int k = 0; k < 3; ++k) {
        // Consumers told to ignore the dynamic part get the temperature bias as total, with the
        // dynamic part still listed separately in bias.
        r.total[k] = ignoreDynamicBias_ ? e.tbias[k] : e.dbias[k] + e.tbias[k];
        r.bias[k] = e.dbias[k];
        r.variance[k] = e.P[k];
    }
    const QVVector3 error = biasError();
    for (int k = 0; k < 3; ++k) {
        r.error[k] = error[k];
        r.accelDirection[k] = accelDirection_[k];
    }
    r.temperature = temperature_;
    r.ready = ready_;
    r.fitValid = e.converged;
    r.dynamicDisabled = dynamicDisabled_;
    r.ignoreDynamicBias = ignoreDynamicBias_;
    r.updated = updated_;
    r.state =
        static_cast<uint8_t>((coexPossible_ && !coexCloaked_ ? 1 : 0) | (basebandLoading_ ? 2 : 0));
    QV_publish(QV_channel(kQVChannelGyroBias), &r);
    last_ = r;
    // Kept as the fallback for disturbanceReset(), so it must not be overwritten while charging
    // may disturb the gyroscope.
    if (!(coexPossible_ && !coexCloaked_))
        lastOutsideCoexistence_ = r;
    // Cleared only after a record really went out; if publish() returned early, the flag waits for
    // the next record.
    updated_ = 0;
    if (cameraStreaming_) {
        const float m = std::fmax(error.x, error.y);
        cameraErrorMin_ = std::fmin(cameraErrorMin_, m);
        cameraErrorMax_ = std::fmax(cameraErrorMax_, m);
    }
}

// Puts the last undisturbed record back on the channel, directly and past the checks of publish(),
// then discards what was learned during the disturbance. A gap equal to kWarmGap is not below it,
// so reset() takes the cold path.
void QVEmbeddedBiasEstimation::disturbanceReset() {
    QV_publish(QV_channel(kQVChannelGyroBias), &lastOutsideCoexistence_);
    updated_ = 0;
    estimator_.reset(QVGyroBiasEstimator::kWarmGap);
}

uint32_t QVEmbeddedBiasEstimation::onClassifier(void* argument) {
    auto* self = static_cast<QVEmbeddedBiasEstimation*>(argument);
    uint8_t record[120];
    self->classifier_.read(record);
    const uint32_t state = SNX_read<uint32_t>(record, 8);
    const uint64_t time = SNX_read<uint64_t>(record, 24);
    const uint64_t dt = time - self->proactiveStart_;
    if (self->proactive_) {
        QV_log(QV_FMT("[GBE] runProactiveBiasEstimator(): Enable->Off (0x%x,%u,%llu)"), state,
               self->estimator_.converged, dt);
        uint32_t reason = 0;
        // The time limit is tested first, then the state, then convergence. The reason is kept
        // until the report that follows the end of the samples.
        if (dt >= kProactiveLongest)
            reason = 5;
        else if (state != 1)
            reason = 4;
        else if (self->estimator_.converged) {
            reason = 3;
            // After convergence the waiting interval counts from the end of the run; after a
            // timeout or a change of state it counts from the run's start.
            self->proactiveStart_ = time;
        }
        if (reason) {
            self->reportReason_ = reason;
            self->proactive_ = 0;
            self->setGyroMode();
        }
    } else if (!self->demanded_ && state == 1 &&
               (!self->proactiveStart_ || dt > self->proactiveInterval_)) {
        QV_log(QV_FMT("[GBE] runProactiveBiasEstimator(), Off->Enable (%llu)"), dt);
        self->proactive_ = 1;
        self->proactiveStart_ = time;
        self->setGyroMode();
    }
    // Any other state ends relaxed mode at once. Entering it takes 15 minutes of unbroken state 1,
    // counted from the first output with that state.
    if (state != 1) {
        if (self->allowRelaxedMean_)
            QV_log_level(2, QV_FMT("SENSOR,GyroBiasEstimator,exit relaxed mean mode"));
        self->allowRelaxedMean_ = 0;
    } else if (self->previousState_ == 1) {
        if (time - self->stillSince_ >= kRelaxedAfter && !self->allowRelaxedMean_) {
            QV_log_level(2, QV_FMT("SENSOR,GyroBiasEstimator,enter relaxed mean mode"));
            self->allowRelaxedMean_ = 1;
        }
    } else {
        self->stillSince_ = time;
    }
    self->previousState_ = state;
    return 0;
}

void QVEmbeddedBiasEstimation::sendReport17() {
    // With no reason left by a proactive run, the report says only whether the estimator had
    // converged: 1 for yes, 2 for no.
    if (reportReason_ == 0)
        reportReason_ = estimator_.converged ? 1 : 2;
    if (service_->configuration().LogLevel != -1) {
        Report17 r{};
        r.type = 17;
        r.one = 1;
        r.stillReason = reportReason_ >= 3 && reportReason_ <= 5;
        r.reason = static_cast<uint8_t>(reportReason_);
        r.gyroPeriod = gyroPeriod_;
        for (int k = 0; k < 3; ++k) {
            r.bias[k] = estimator_.dbias[k] + estimator_.tbias[k];
            r.variance[k] = estimator_.P[k];
        }
        r.temperature = temperature_;
        service_->sendReport(&r, sizeof r);
    }
    // Cleared even when the log level suppresses the report, so an old reason cannot leak into a
    // later one.
    reportReason_ = 0;
}

uint32_t QVEmbeddedBiasEstimation::onPeriod(void* argument) {
    auto* self = static_cast<QVEmbeddedBiasEstimation*>(argument);
    // A period of zero is ignored, and the last known one stays for the report.
    if (const auto period = self->period_.read<uint32_t>())
        self->gyroPeriod_ = period;
    return 0;
}

// The property-214 record: the charger's state while coexistence may disturb the gyroscope.
uint32_t QVEmbeddedBiasEstimation::onCoexistence(void* argument) {
    auto* self = static_cast<QVEmbeddedBiasEstimation*>(argument);
    uint8_t record[20];
    self->coexistence_.read(record);
    const uint32_t status = SNX_read<uint32_t>(record, 16);
    const int64_t value = SNX_read<int64_t>(record, 8);
    QV_log_level(2, QV_FMT("SENSOR,[GBE],charge status %u,%u,%u"), self->charging_, status,
                 value > 0);
    // Not cloaked only with a positive value, charging under way and status 2. The charging flag
    // comes from setBatteryStatus(), and a change there takes effect here with the next record.
    const uint8_t cloaked = !(value >= 1 && self->charging_ && status == 2);
    if (cloaked != self->coexCloaked_) {
        self->coexCloaked_ = cloaked;
        QV_log(QV_FMT("[GBE] coex cloaked %d"), cloaked);
        // Cloaking ends the disturbance, so the estimate made during it is dropped; the flag is
        // already set by then.
        if (cloaked)
            self->disturbanceReset();
        self->setGyroMode();
    }
    return 0;
}

uint32_t QVEmbeddedBiasEstimation::onBasebandLoad(void* argument) {
    auto* self = static_cast<QVEmbeddedBiasEstimation*>(argument);
    const bool loading = self->basebandLoad_.read<uint8_t>() & 1;
    QV_log(QV_FMT("[GBE] onBasebandFirmwareLoadStatus(), isLoading (%u)"), loading);
    if (loading) {
        // Repeated loading messages do not restart the timer, so the 10 s limit counts from the
        // first one. The test must come before applyBasebandLoading(), which sets the flag.
        if (!self->basebandLoading_)
            SNX_timer_start(&self->basebandTimer_);
    } else {
        SNX_timer_stop(&self->basebandTimer_);
    }
    self->applyBasebandLoading(loading);
    return 0;
}

void QVEmbeddedBiasEstimation::applyBasebandLoading(bool loading) {
    // The message and the timeout may both report the end; only the first has an effect, so the
    // reset happens once per load.
    if (loading == static_cast<bool>(basebandLoading_))
        return;
    basebandLoading_ = loading;
    if (!loading)
        disturbanceReset();
}

uint32_t QVEmbeddedBiasEstimation::onIsp(void* argument) {
    auto* self = static_cast<QVEmbeddedBiasEstimation*>(argument);
    uint32_t pair[2];
    self->isp_.read(pair);
    self->setCameraStreaming(pair[0] != 0);
    return 0;
}

void QVEmbeddedBiasEstimation::setCameraStreaming(bool on) {
    // Both configure() and the ISP listener call this. Only the change from on to off sends the
    // period's extremes and rearms them; repeated calls with the same value do nothing more.
    if (cameraStreaming_ && !on) {
        const CameraPeriodReport r{0x35,
                                   {},
                                   cameraErrorMin_,
                                   cameraErrorMax_,
                                   cameraTemperatureMin_,
                                   cameraTemperatureMax_};
        service_->sendReport(&r, sizeof r);
        cameraErrorMin_ = FLT_MAX;
        cameraErrorMax_ = 1.1754944e-38f;
        cameraTemperatureMin_ = INT32_MAX;
        cameraTemperatureMax_ = INT32_MIN;
    }
    cameraStreaming_ = on;
}

// Reporting to the host.

void QVGyroBiasReporting::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    lastReport_ = 0;
    listener_.setCallback(onRecord, this);
    loop->addSource(&listener_.event);
    listener_.enablePassive();
}

void QVGyroBiasReporting::handleCommand(const uint8_t* command) {
    if (command[0] != kQVCommandGyroBiasReporting)
        return;
    // Passive listening is also the state after attach(), so turning reporting off returns to it
    // instead of disabling the listener.
    if (command[1])
        listener_.enable();
    else
        listener_.enablePassive();
}

uint32_t QVGyroBiasReporting::onRecord(void* argument) {
    auto* self = static_cast<QVGyroBiasReporting*>(argument);
    const uint64_t now = SNX_get_current_timestamp();
    // At most one report per second; records arriving sooner are skipped, not queued.
    if (now - self->lastReport_ < 1000000)
        return 0;
    const QVGyroBiasRecord r = self->listener_.read();
    QVGyroBiasReport report{};
    report.type = kQVReportGyroBias;
    report.ready = r.ready;
    report.state = r.state;
    for (int k = 0; k < 3; ++k) {
        // The host gets the full sum either way: when the record's total leaves out the dynamic
        // part, it is added back here.
        report.bias[k] = r.total[k] + (r.ignoreDynamicBias ? r.bias[k] : 0);
        report.variance[k] = r.variance[k];
    }
    report.temperature = r.temperature;
    QV_service_notify(self->service_->record, &report, sizeof report, 1, now);
    self->lastReport_ = now;
    return 0;
}
