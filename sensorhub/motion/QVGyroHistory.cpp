/*
 * Turns gyroscope packets into samples for two histories. Both modules register a callback with
 * the gyroscope and decode through QV_gyro_sample_of; one pushes each sample unchanged, the other
 * measures the gap between timestamps, picks a filter design to suit it and pushes what the filter
 * puts out. A watcher on each history's channel turns the sample request on and off with demand.
 * The filtered module's tuning, totals and last timestamp change only under the lock of channel
 * 28, because the sample callback and the run loop handlers both touch them.
 */
#include "sensorhub/motion/QVGyroHistory.h"

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/motion/QVSNXService.h"

QVFilteredGyroHistory* gQVFilteredGyroHistory = nullptr;
QVGyroHistory* gQVGyroHistory = nullptr;

namespace {

constexpr uint32_t kRates[] = {1000, 1250, 2500, 5000, 10000, 20000};
constexpr uint32_t kPassThroughAbove = 28571;  // µs: slower than 35 Hz is not filtered.
constexpr uint32_t kFirstSamplePeriod = 40000;
constexpr float kFilterTau = 0.016f;    // s
constexpr float kOutputPeriod = 0.02f;  // s: about 50 Hz whatever the input rate.
constexpr uint8_t kStatisticsReport = 38;

// Packed because the 64-bit total sits at offset 1: 1 + 8 + 3 + 4 bytes give the 16 without
// padding.
struct [[gnu::packed]] GyroStatisticsReport {
    uint8_t type;
    uint64_t streamed;
    uint8_t zero[3];
    float maximumRate;
};
static_assert(sizeof(GyroStatisticsReport) == 16);

SNXServiceRecord* find_gyro_and_register(SNXDataCallback callback, void* self) {
    SNXServiceRecord* gyro = nullptr;
    return QV_service_register_data(&gyro, 0xFF00, 9, callback, reinterpret_cast<SNXArg>(self))
               ? gyro
               : nullptr;
}

}  // namespace

bool QV_gyro_sample_of(const void* header, uint32_t headerLength, const void* data, uint32_t length,
                       QVGyroSample* out) {
    const auto h = SNX_read<SNXSubPacketHeader>(header);
    // The payload starts headerLength bytes into data, so both sizes must fit before it is read.
    // On false, *out is left untouched.
    if (h.code != kCodeGyroSample || length < headerLength + sizeof(AxisSamplePayload))
        return false;
    const auto s = SNX_read<AxisSamplePayload>(data, headerLength);
    // Raw values are 16.16 fixed point: 32768 becomes 0.5. aux is cast to int32_t first so that a
    // negative temperature keeps its sign: 0xFFFF0000 becomes -1.
    constexpr float kUnit = 1.0f / 65536;
    *out = {static_cast<float>(s.x) * kUnit, static_cast<float>(s.y) * kUnit,
            static_cast<float>(s.z) * kUnit,
            static_cast<float>(static_cast<int32_t>(s.aux)) * kUnit, h.timestamp};
    return true;
}

QVGyroFilterDesign QV_gyro_filter_design(uint32_t period) {
    if (period > kPassThroughAbove)
        return {period, 65535, kPassThroughAbove, true};
    size_t best = 0;
    for (size_t i = 1; i < std::size(kRates); ++i) {
        const uint32_t d = kRates[i] > period ? kRates[i] - period : period - kRates[i];
        const uint32_t b = kRates[best] > period ? kRates[best] - period : period - kRates[best];
        if (d < b)
            best = i;
    }
    // The window ends halfway to each neighbouring rate. A period of 4000 picks 5000, with a
    // window of 3750 to 7500; at exactly 3750 the strict comparison above keeps 2500. The last
    // rate's upper end, 65535, is also the cap on measured gaps, so no gap exceeds it.
    const uint32_t lower = best == 0 ? 0 : (kRates[best] + kRates[best - 1]) / 2;
    const uint32_t upper =
        best + 1 == std::size(kRates) ? 65535 : (kRates[best] + kRates[best + 1]) / 2;
    return {kRates[best], static_cast<uint16_t>(upper), static_cast<uint16_t>(lower), false};
}

QVFilteredGyroModule::QVFilteredGyroModule()
    : periodListener_(QV_channel(kQVChannelGyroPeriod)),
      history_(QV_channel(kQVChannelFilteredGyroHistory)),
      watcher_(QV_channel(kQVChannelFilteredGyroHistory)) {
    gQVFilteredGyroHistory = &history_;
}

void QVFilteredGyroModule::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    gyro_ = find_gyro_and_register(sample, this);
    // Leaving before the watcher is linked keeps onDemand, which uses gyro_ unchecked, from
    // running with a null record.
    if (!gyro_)
        return;
    QV_set_property(gyro_, 50, 1, this);
    QV_set_property(gyro_, 0, 0, this);
    periodListener_.setCallback(onPeriod, this);
    loop->addSource(&periodListener_.event);
    periodListener_.enable();
    watcher_.setCallback(onDemand, this);
    loop->addSource(&watcher_.event);
}

void QVFilteredGyroModule::handleCommand(const uint8_t* command) {
    if (command[0] != kQVCommandFilteredGyroReset)
        return;
    LockGuard guard(&history_.channel->lock);
    streamed_ = 0;
    // Below any magnitude, so the next sample sets the maximum whatever its value.
    maximumRate_ = -1.0f;
}

uint32_t QVFilteredGyroModule::onDemand(void* argument) {
    auto* self = static_cast<QVFilteredGyroModule*>(argument);
    // The request is a period in µs: 20000 matches the filter's 0.02 s output, and 0 withdraws it.
    QV_set_property(self->gyro_, 0, self->watcher_.countActive() ? 20000 : 0, self);
    return 0;
}

uint32_t QVFilteredGyroModule::onPeriod(void* argument) {
    auto* self = static_cast<QVFilteredGyroModule*>(argument);
    const auto period = self->periodListener_.read<uint32_t>();
    {
        LockGuard guard(&self->history_.channel->lock);
        // period_ holds the chosen table period, so this catches exact matches only: a published
        // 4000 tuned to 5000 goes on to retune, which finds the design unchanged. A 0 before any
        // tuning also ends here, without a report.
        if (period == self->period_)
            return 0;
        if (period) {
            self->retune(period);
            return 0;
        }
        // The gyroscope has stopped: the next sample counts as a first one, so the pause is not
        // measured as a gap.
        self->lastSample_ = 0;
    }
    // The report goes out after the channel lock, which every gyroscope delivery takes.
    self->sendStatistics();
    return 0;
}

void QVFilteredGyroModule::sendStatistics() {
    const GyroStatisticsReport r{kStatisticsReport, streamed_, {}, maximumRate_};
    service_->sendReport(&r, sizeof r);
}

// Under the channel-28 lock: the sample callback and the period listener both retune.
void QVFilteredGyroModule::retune(uint32_t period) {
    if (period == 0) {
        lastSample_ = 0;
        return;
    }
    const QVGyroFilterDesign d = QV_gyro_filter_design(period);
    // Initialising again would disturb a running filter for no change of design. Pass-through
    // takes the period as given, not from the table, and is always set up anew.
    if (!d.passThrough && d.period == period_)
        return;
    period_ = d.period;
    upper_ = d.upper;
    lower_ = d.lower;
    const float dt = static_cast<float>(d.period) * 1e-6f;
    if (d.passThrough)
        filter_.init(dt, dt, 0);
    else
        filter_.init(dt, kOutputPeriod, kFilterTau);
}

void QVFilteredGyroModule::sample(SNXArg argument, SNXServiceRecord*, const void* header,
                                  uint32_t headerLength, const void* data, uint32_t length,
                                  uint32_t) {
    auto* self = reinterpret_cast<QVFilteredGyroModule*>(argument);
    QVGyroSample s;
    if (!QV_gyro_sample_of(header, headerLength, data, length, &s))
        return;
    LockGuard guard(&self->history_.channel->lock);
    uint32_t dt;
    if (self->lastSample_) {
        // A sample older than the last one is dropped and leaves lastSample_ alone; an equal
        // timestamp goes on with a gap of 0.
        if (s.timestamp < self->lastSample_)
            return;
        const uint64_t gap = s.timestamp - self->lastSample_;
        // Capped to the range of the 16-bit window bounds, which also limits what a long pause
        // adds to streamed_.
        dt = gap > 65535 ? 65535 : static_cast<uint32_t>(gap);
        // Both bounds start at 0, so without an earlier tuning the first nonzero gap picks a
        // design. A gap of 0 is passed as 1, since retune takes 0 as a stop and would choose no
        // design.
        if (dt < self->lower_ || dt > self->upper_)
            self->retune(dt ? dt : 1);
    } else {
        // With no earlier timestamp to measure from, a nominal 40000 µs goes into the streamed
        // time and the design stays as it is.
        dt = kFirstSamplePeriod;
        self->filter_.filter.count = 0;
    }
    self->lastSample_ = s.timestamp;
    self->streamed_ += dt;
    // Taken from the unfiltered rates, so the reported maximum includes peaks that the filter
    // smooths out.
    const float magnitude = QV_norm({s.x, s.y, s.z});
    if (magnitude > self->maximumRate_)
        self->maximumRate_ = magnitude;
    const float rate[3] = {s.x, s.y, s.z};
    // Only some inputs yield an output when the filter decimates; the pushed sample then carries
    // the temperature and time of the input that completed it.
    if (self->filter_.update(rate)) {
        const float* y = self->filter_.filter.y;
        self->history_.push({y[0], y[1], y[2], s.temperature, s.timestamp});
    }
}

QVGyroModule::QVGyroModule()
    : history_(QV_channel(kQVChannelGyroHistory)), watcher_(QV_channel(kQVChannelGyroHistory)) {
    gQVGyroHistory = &history_;
}

void QVGyroModule::attach(RunLoop* loop, QVSNXService*) {
    gyro_ = find_gyro_and_register(sample, this);
    if (!gyro_)
        return;
    watcher_.setCallback(onDemand, this);
    loop->addSource(&watcher_.event);
}

uint32_t QVGyroModule::onDemand(void* argument) {
    auto* self = static_cast<QVGyroModule*>(argument);
    // 5000 µs asks for 200 Hz, at which the ring's 256 samples span 1.28 s.
    QV_set_property(self->gyro_, 0, self->watcher_.countActive() ? 5000 : 0, self);
    return 0;
}

void QVGyroModule::sample(SNXArg argument, SNXServiceRecord*, const void* header,
                          uint32_t headerLength, const void* data, uint32_t length, uint32_t) {
    auto* self = reinterpret_cast<QVGyroModule*>(argument);
    QVGyroSample s;
    if (QV_gyro_sample_of(header, headerLength, data, length, &s))
        self->history_.push(s);
}
