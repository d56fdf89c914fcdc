/*
 * Sorts accelerometer batches into activity codes and publishes them with stillness, orientation,
 * driving and step data. A batch of 32 samples goes through processBatch, which fills the 100, 50
 * and 25 Hz windows and runs the stillness machine; after 128 new 50 Hz samples come the spectra,
 * the orientation tracker and the Bayesian classifier, and last the step detector and the output
 * record. These stages share the windows, count50_ and the rotation that turns gravity onto the y
 * axis, so their order matters. Listeners on the output channels switch the accelerometer on, and
 * host commands set values that later batches read.
 */
#include "sensorhub/motion/MotionClassifier.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "sensorhub/motion/QVDeviceMotion.h"
#include "sensorhub/motion/QVSNXService.h"
#include "sensorhub/motion/data/SyntheticClassModel.h"

namespace {

constexpr float kMovingVariance = 0.00459375f;  // g², 16-sample variance of a moving device
constexpr float kLevel = 0.005f;                // g, mean of x and z lying flat

QVClassModel make_model() {
    QVClassModel m{};
    // The order of the codes is the class index everywhere: classify picks the driving likelihoods
    // by position as 3, 4 and 8, so a reordering has to be carried through there and in the
    // normalisers and the model data.
    constexpr uint32_t kCodes[9] = {
        0x20080, 0x30000, 0x50080, kTypeDrivingArm,    kTypeDrivingStowed,
        0x40,    0x10,    0x20,    kTypeSemiStationary};
    constexpr float kNormalisers[9] = {0.00095f,  0.0024f, 0.0043f, 0.0129f, 0.0204f,
                                       0.000164f, 0.0235f, 2.646f,  0.0198f};
    for (int c = 0; c < 9; ++c) {
        // Nine times 0.11 is 0.99, not 1; that does no harm because update divides by the sum of
        // prior times likelihood.
        m.defaultPrior[c] = 0.11f;
        m.codes[c] = kCodes[c];
        m.normalisers[c] = kNormalisers[c];
        for (int i = 0; i < QVClassModel::kProjected; ++i) {
            m.means[c][i] = qv_synthetic_model::mean(c, i);
            for (int j = 0; j < QVClassModel::kProjected; ++j)
                m.precisions[c][i * QVClassModel::kProjected + j] =
                    qv_synthetic_model::precision(c, i, j);
        }
    }
    for (int r = 0; r < QVClassModel::kProjected; ++r)
        for (int k = 0; k < QVActivityFeatures::kCount; ++k)
            m.projection[r][k] = qv_synthetic_model::projection(r, k);
    return m;
}

}  // namespace

const QVClassModel& QV_class_model() {
    // Built on the first call and kept for the life of the program, since the posterior holds a
    // pointer to it.
    static const QVClassModel model = make_model();
    return model;
}

// Gaussian likelihoods: the features are projected to z, and a class scores its normaliser times
// exp(−q/2), where q is the squared distance of z from the class mean weighted by the precision
// matrix. Far from a mean the exponential underflows to 0, and if that happens for all nine
// classes update takes its underflow branch.
void QV_class_likelihoods(const QVClassModel& m, const float* f,
                          float out[QVClassModel::kClasses]) {
    float z[QVClassModel::kProjected];
    for (int r = 0; r < QVClassModel::kProjected; ++r) {
        float s = 0;
        for (int k = 0; k < QVActivityFeatures::kCount; ++k)
            s += m.projection[r][k] * f[k];
        z[r] = s;
    }
    for (int c = 0; c < QVClassModel::kClasses; ++c) {
        float d[QVClassModel::kProjected];
        for (int r = 0; r < QVClassModel::kProjected; ++r)
            d[r] = z[r] - m.means[c][r];
        float q = 0;
        for (int i = 0; i < QVClassModel::kProjected; ++i) {
            float row = 0;
            for (int j = 0; j < QVClassModel::kProjected; ++j)
                row += m.precisions[c][i * QVClassModel::kProjected + j] * d[j];
            q += d[i] * row;
        }
        out[c] = m.normalisers[c] * std::exp(-0.5f * q);
    }
}

QVClassPosterior::QVClassPosterior(const QVClassModel* m) : model(m) {
    reset();
}

void QVClassPosterior::reset() {
    std::copy(model->defaultPrior, model->defaultPrior + QVClassModel::kClasses, prior);
}

// Old evidence fades after a gap in the updates. The first 12.8 s cost nothing; beyond them the
// prior moves towards the default with a time constant of 128 s. A gap of 140.8 s leaves
// 128,000,000 µs, or 1,000,000 steps of 128 µs, so w = exp(−1) ≈ 0.37.
void QVClassPosterior::decay(uint64_t now) {
    if (now <= lastUpdate || now - lastUpdate <= 12800000)
        return;
    const auto steps = static_cast<double>((now - lastUpdate - 12800000) / 128);
    const float w = static_cast<float>(std::exp(-1e-6 * steps));
    for (int c = 0; c < QVClassModel::kClasses; ++c)
        prior[c] = w * prior[c] + (1 - w) * model->defaultPrior[c];
}

uint32_t QVClassPosterior::update(const float* likelihood, uint64_t now) {
    decay(now);
    float s = 0;
    for (int c = 0; c < QVClassModel::kClasses; ++c)
        s += prior[c] * likelihood[c];
    // The floor keeps the division below defined when no class explains the features; the flag
    // then blocks a decision, whatever the posteriors look like.
    underflow = s < 1e-40f;
    if (underflow)
        s = 1e-40f;
    sum = s;
    for (int c = 0; c < QVClassModel::kClasses; ++c)
        posterior[c] = prior[c] * likelihood[c] / s;
    lastUpdate = now;

    // Finds the two best classes in one pass. On equal values the lower index stays ahead.
    int i1 = 0, i2 = 1;
    if (posterior[i2] > posterior[i1])
        std::swap(i1, i2);
    for (int c = 2; c < QVClassModel::kClasses; ++c) {
        if (posterior[c] > posterior[i1]) {
            i2 = i1;
            i1 = c;
        } else if (posterior[c] > posterior[i2]) {
            i2 = c;
        }
    }
    const uint32_t c1 = model->codes[i1], c2 = model->codes[i2];
    const float p1 = posterior[i1], p2 = posterior[i2];
    uint32_t decision = 0;
    if (!underflow) {
        // A class wins by its own threshold, or as the better of two related classes that are
        // strong together. With both codes in the 0x7300 group, 0.45 and 0.35 sum to 0.80, above
        // 0.75, and the first is taken even if 0.45 alone is too little.
        if (p1 > kThresholds[i1])
            decision = c1;
        else if ((((c1 & 0x7300) && (c2 & 0x7300)) || ((c1 & 0x70) && (c2 & 0x7300))) &&
                 p1 + p2 > 0.75f)
            decision = c1;
    }
    if (!decision) {
        // An undecided window also wipes what was learned before it, so the next one starts from
        // the default prior.
        reset();
        return 0;
    }
    // The posterior becomes the next prior. Near certainty a trace of the default is mixed in: a
    // prior of exactly 0 would stay 0 in later products, and the class could not come back however
    // strong its evidence.
    for (int c = 0; c < QVClassModel::kClasses; ++c)
        prior[c] = p1 > 0.9999999f ? 0.9999999f * posterior[c] + 1e-7f * model->defaultPrior[c]
                                   : posterior[c];
    return decision;
}

namespace {

using C = QVMotionClassifierNimbus2;

QVMotionClassifierNimbus2& owner(void* argument) {
    return *static_cast<QVMotionClassifierNimbus2*>(argument);
}

}  // namespace

// The stillness machine's rows: 0 start, 1 very still, 2 still, 3 moving. Events: 1 reset,
// 3 quiet, 4 tilted, 5 moving, 6 rotation valid, 7 rotation not valid, 8 travelling (GPS).
const QVTransition kStillnessRows[] = {
    {0, 5, 3, QV_guard_always, C::actionClear},
    {0, 4, 2, QV_guard_always, C::actionSettle},
    {0, 3, 2, QV_guard_always, C::actionSettle},
    {0, 1, 0, QV_guard_always, nullptr},
    {1, 4, 3, QV_guard_always, C::actionLeave},
    {1, 5, 3, QV_guard_always, C::actionLeave},
    {1, 3, 1, C::guardVeryStill, C::actionCountRotate},
    {1, 3, 2, QV_guard_always, C::actionCount},
    {1, 1, 0, QV_guard_always, nullptr},
    {1, 8, 3, QV_guard_always, C::actionClear},
    {2, 5, 3, QV_guard_always, C::actionLeave},
    {2, 4, 3, QV_guard_always, C::actionLeave},
    {2, 3, 1, C::guardVeryStill, C::actionCountRotate},
    {2, 3, 2, QV_guard_always, C::actionCount},
    {2, 1, 0, QV_guard_always, nullptr},
    {2, 8, 3, QV_guard_always, C::actionClear},
    {3, 1, 0, QV_guard_always, nullptr},
    {3, 6, 2, C::guardLevel, C::actionSettle},
    {3, 6, 3, QV_guard_always, C::actionInvalid},
    {3, 7, 3, QV_guard_always, C::actionMaybeRotate},
};

// store_ points into this object's windows, and steps_ reads through store_ and the records of the
// feature sinks. The object must therefore stay at one address; a copy would still point at the
// windows of the first.
QVMotionClassifierNimbus2::QVMotionClassifierNimbus2()
    : accel_(QV_channel(kQVChannelAccelHistory)),
      deviceMotion_(QV_channel(kQVChannelDeviceMotionHistory)),
      baseband_(QV_channel(kQVChannelBasebandSpeed)),
      outputWatcher_(QV_channel(kQVChannelClassifierOutput)),
      stepWatcher_(QV_channel(kQVChannelStepRecord)),
      store_{{&w50_[0], &w50_[1], &w50_[2]}, {&w25_[0], &w25_[1], &w25_[2]}, &magnitude_, 0},
      steps_(&store_, &spectralPeaks.record, &gaitBands.state, &lowBand.energy),
      stillness_(kStillnessRows, std::size(kStillnessRows), 0, 4),
      posterior_(&QV_class_model()) {}

void QVMotionClassifierNimbus2::linkFeatureSinks() {
    QV_link_feature_sink(&activity);
    QV_link_feature_sink(&lowBand);
    QV_link_feature_sink(&spectralPeaks);
    QV_link_feature_sink(&gaitBands);
}

void QVMotionClassifierNimbus2::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    sender_ = QVServiceClassifierOutput(&service->record);
    gait.output = &sender_;
    linkFeatureSinks();
    // The reset event puts the machine through its start row before a batch can arrive.
    stillness_.post(1, this);
    accel_.setCallback(onAccelerometer, this);
    deviceMotion_.setCallback(onDeviceMotion, this);
    baseband_.setCallback(onBaseband, this);
    outputWatcher_.setCallback(onDemand, this);
    stepWatcher_.setCallback(onDemand, this);
    for (RunLoopEvent* e : {&accel_.event, &deviceMotion_.event, &baseband_.event,
                            &outputWatcher_.event, &stepWatcher_.event})
        loop->addSource(e);
    // Only the baseband listener runs from the start. The accelerometer and device motion wait
    // until onDemand finds somebody listening to the output or step channel.
    baseband_.enable();
}

// Runs for either watcher and asks both, so losing the last listener of one channel does not stop
// the sensors while the other still has one. Device motion also needs the host's consent from
// command 36.
uint32_t QVMotionClassifierNimbus2::onDemand(void* argument) {
    C& self = owner(argument);
    const bool wanted = self.outputWatcher_.countActive() || self.stepWatcher_.countActive();
    self.accel_.setEnabled(wanted);
    self.deviceMotion_.setEnabled(wanted && self.deviceMotionPath_);
    return 0;
}

uint32_t QVMotionClassifierNimbus2::onBaseband(void* argument) {
    C& self = owner(argument);
    uint8_t r[4];
    self.baseband_.read(r);
    self.baseband1_ = r[1];
    self.baseband2_ = r[2];
    // The time of arrival is kept because classify ignores a baseband report that is 5 s old or
    // older.
    self.basebandTime_ = SNX_get_current_timestamp();
    return 0;
}

uint32_t QVMotionClassifierNimbus2::onDeviceMotion(void* argument) {
    C& self = owner(argument);
    if (!gQVDeviceMotionHistory)
        return 0;
    QVDMSample s;
    // Reads until the history has no more samples for this reader, since one callback may stand
    // for several.
    while (self.deviceMotionReader_.read(*gQVDeviceMotionHistory, &s))
        self.gait.sample(s.attitude, s.rate, s.residual, s.timestamp);
    return 0;
}

uint32_t QVMotionClassifierNimbus2::onAccelerometer(void* argument) {
    C& self = owner(argument);
    if (!gQVAccelHistory)
        return 0;
    QVAccelSample batch[32];
    while (self.reader_.read(*gQVAccelHistory, batch, 32)) {
        float xyz[32][3];
        uint64_t times[32];
        for (int i = 0; i < 32; ++i) {
            xyz[i][0] = batch[i].x;
            xyz[i][1] = batch[i].y;
            xyz[i][2] = batch[i].z;
            times[i] = batch[i].timestamp;
        }
        self.processBatch(xyz, times, 32);
    }
    return 0;
}

// Expects at least one sample, since times[n − 1] is read, and an even n, since n / 2 samples are
// made at 50 Hz. The callback passes 32, which adds 16 to count50_, so the tests for multiples of
// 64 and 128 are met exactly.
void QVMotionClassifierNimbus2::processBatch(const float (*samples)[3], const uint64_t* times,
                                             uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a)
            w100_[a].push(samples[i][a]);
        // Intervals of about 100 Hz feed the mean interval, 16 at a time.
        const uint64_t dt = times[i] - previousTime_;
        previousTime_ = times[i];
        // Accepts 8.333 to 12.5 ms, that is 120 down to 80 Hz. A gap falls outside, and so does a
        // time that steps back, because the unsigned difference wraps to a huge value. Sixteen
        // intervals of 10000 µs sum to 160000 and give a mean of 10000.
        if (dt >= 8333 && dt < 12501) {
            intervalSum_ += dt;
            if (++intervalCount_ == 16) {
                meanInterval_ = static_cast<uint32_t>(intervalSum_ / 16) & 0x0fffffff;
                intervalSum_ = 0;
                intervalCount_ = 0;
            }
        }
    }
    newest_ = times[n - 1];
    store_.newest = newest_;
    QVAxisWindow* source[3] = {&w100_[0], &w100_[1], &w100_[2]};
    QVAxisWindow* target[3] = {&w50_[0], &w50_[1], &w50_[2]};
    QV_decimate(source, target, n / 2);
    // Must follow the decimation, whose newest samples it rotates and copies, and precede the
    // stillness machine, which judges those same samples.
    updateStore(n / 2);
    runStillness();

    // The ring holds 256 samples, 5.12 s at 50 Hz, and a window is due every 128, so neighbouring
    // windows overlap by half.
    const bool windowDue = w50_[0].ring.full() && count50_ % 128 == 0;
    bool decided = false;
    if (windowDue) {
        featureWalk();
        QVWindowStats<256> tilt;
        for (uint32_t i = 0; i < 256; ++i) {
            const float x = w50_[0].ring.at(i), y = w50_[1].ring.at(i), z = w50_[2].ring.at(i);
            // Angle between the acceleration and −z in radians: 0 for (0, 0, −1), π/2 when z is 0,
            // π for (0, 0, 1).
            tilt.push(std::atan2(std::sqrt(x * x + y * y), -z));
        }
        meanTilt_ = tilt.mean();
        tiltVariance_ = tilt.variance();
        slowTilt_ = 0.995f * slowTilt_ + 0.005f * meanTilt_;
        // Comes before classify, which hands the stable flag to the contexts. The tracker in turn
        // sees the context state left by the previous window.
        if (stillness_.state == 3)
            trackOrientation();
        // Sent after the feature walk, so a listener finds the features of this window already
        // computed.
        QV_publish(QV_channel(kQVChannelDecisionFeatures), &count50_);  // a signal only
        if (activity.isReady()) {
            QV_log(QV_FMT("Motion classification at 128 samples at 50hz"));
            classify();
            decided = decision_ != 0;
        }
    }
    const float variances[3] = {w100_[0].variance(), w100_[1].variance(), w100_[2].variance()};
    QV_publish(QV_channel(kQVChannelClassifierBroadcast), variances);
    // The detector runs every `window` new samples: 128, or 64 in context 17.
    if (w50_[0].ring.full() && count50_ % static_cast<uint32_t>(steps_.window) == 0)
        runStepDetector();
    publishOutputs(decided);
}

// The period passed on is twice the mean 100 Hz interval because the detector works on the 50 Hz
// windows: 10000 µs gives 20000.
void QVMotionClassifierNimbus2::runStepDetector() {
    if (!steps_.setSamplePeriod(2 * meanInterval_))
        QV_log(QV_FMT("Unsupported sample rate"));
    steps_.process();
    // Going back to 0 at 256 keeps the remainders by 2, 64 and 128, on which the 25 Hz selection
    // and both schedules rest. It has to wait until the window test of this batch has used the
    // count.
    if (count50_ % 256 == 0)
        count50_ = 0;
    const QVStepDetector::RunStatistics run = steps_.takeRunStatistics();
    pace.update(run.steps, run.duration, run.distance);

    // State in the low byte, last code in the high byte: state 2 with code 3 is sent as 0x0302.
    const uint16_t state = static_cast<uint16_t>(steps_.activity.machine.state |
                                                 (steps_.activity.lastCode & 0xff) << 8);
    QV_publish(QV_channel(kQVChannelClassifierState), &state);
    // The state above goes out on each run, the step record only when this run found steps.
    if (steps_.stepsThisCall <= 0)
        return;
    QVStepRecord r{};
    r.count = static_cast<uint32_t>(steps_.totalSteps);
    // Hundredths of a hertz, clamped so that the conversion to 16 bits cannot overflow: 1.8 Hz is
    // sent as 180.
    r.cadence = static_cast<uint16_t>(std::clamp(steps_.cadence * 100, 0.0f, 65535.0f));
    r.meanStride = steps_.meanStride;
    r.verdict = static_cast<uint8_t>(steps_.cadenceVerdict);
    r.distance = steps_.distanceThisCall;
    r.cadenceHz = steps_.cadence;
    r.steps = static_cast<uint32_t>(steps_.stepsThisCall);
    r.stride = static_cast<uint16_t>(steps_.stride);
    r.calls = steps_.callCounter;
    r.firstStep = steps_.runStartTime;
    r.earliestStart = steps_.earliestRunStart;
    r.lastStep = steps_.runEndTime;
    r.time = newest_;
    r.pace = pace.pace;
    r.learnedCadence = pace.cadence;
    cadences_.push(steps_.cadence);
    QV_publish(QV_channel(kQVChannelStepRecord), &r);
}

void QVMotionClassifierNimbus2::updateStore(uint32_t added) {
    const uint32_t n = w50_[0].ring.count;
    const uint32_t first = n >= added ? n - added : 0;
    for (uint32_t i = first; i < n; ++i) {
        const float x = w50_[0].ring.at(i), y = w50_[1].ring.at(i), z = w50_[2].ring.at(i);
        // Turns the sample about y by angleA_, then about x by angleC_. For a resting mean of (0,
        // 0.6, 0.8) angleA_ is 0, t is 0.8 and angleC_ is atan2(0.8, 0.6), so the result is (0, 1,
        // 0): gravity lies on y, and x and z show any deviation from the resting pose.
        if (rotationValid_) {
            const float t = std::sin(angleA_) * x + std::cos(angleA_) * z;
            rotated_[0].push(std::cos(angleA_) * x - std::sin(angleA_) * z);
            rotated_[1].push(std::sin(angleC_) * t + std::cos(angleC_) * y);
            rotated_[2].push(std::cos(angleC_) * t - std::sin(angleC_) * y);
        }
        // Takes every second sample for 25 Hz. The running count, not the loop index, decides
        // which, so the pattern continues across batches of any size.
        if ((count50_ + (i - first)) % 2 == 0)
            for (int a = 0; a < 3; ++a)
                w25_[a].push(w50_[a].ring.at(i));
        magnitude_.push(std::sqrt(x * x + y * y + z * z));
    }
    count50_ += n - first;
}

// Mean and variance of the last 16 samples at 50 Hz, 0.32 s or one batch. The rotated windows are
// used only if they hold samples; right after a new rotation they are empty, and the raw axes
// stand in until the next batch. Without samples both values stay 0.
QVMotionClassifierNimbus2::Stats16 QVMotionClassifierNimbus2::recent(bool working) const {
    const QVAxisWindow* axes =
        working && rotationValid_ && rotated_[0].ring.count ? rotated_ : w50_;
    Stats16 s{};
    for (int a = 0; a < 3; ++a) {
        const QVRing<float, 256>& r = axes[a].ring;
        const uint32_t n = std::min<uint32_t>(r.count, 16);
        if (!n)
            continue;
        float m = 0, q = 0;
        for (uint32_t i = r.count - n; i < r.count; ++i)
            m += r.at(i);
        m /= static_cast<float>(n);
        for (uint32_t i = r.count - n; i < r.count; ++i)
            q += (r.at(i) - m) * (r.at(i) - m);
        s.mean[a] = m;
        s.variance[a] = q / static_cast<float>(n);
    }
    return s;
}

// Moving outranks tilted, and tilted outranks quiet. Settling down takes several batches: in state
// 3 a calm batch yields a rotation through event 7, the next batch is the first to be rotated, and
// if it is level event 6 leads to state 2.
void QVMotionClassifierNimbus2::runStillness() {
    const Stats16 w = recent(true);
    uint8_t event = 3;
    if (w.variance[0] > kMovingVariance || w.variance[1] > kMovingVariance ||
        w.variance[2] > kMovingVariance)
        event = 5;
    else if (std::fabs(w.mean[0]) > 0.009f || std::fabs(w.mean[2]) > 0.009f)
        event = 4;
    stillness_.post(event, this);
    // Reads the flag again because the first event may have cleared the rotation. The machine has
    // rows for 6 and 7 only in state 3.
    stillness_.post(rotationValid_ ? 6 : 7, this);
    // A very still device needs more proof of travel: 5.556 m/s, or 20 km/h, against 0.2778 m/s,
    // or 1 km/h, in the other states. The speed must be less than 1.5 s old.
    const float limit = stillness_.state == 1 ? 5.556f : 0.2778f;
    if (newest_ - gpsSpeedTime_ < 1500000 && gpsSpeed_ > limit)
        stillness_.post(8, this);
}

// Works from the raw means, because means that are already rotated would give angles relative to
// the old pose. angleB_ takes no part in the rotation: it is the tilt from −z, which the stillness
// actions compare and pass on as the reference.
void QVMotionClassifierNimbus2::computeRotation() {
    const Stats16 raw = recent(false);
    const float mx = raw.mean[0], my = raw.mean[1], mz = raw.mean[2];
    if (mz == 0) {
        angleA_ = 0;
        angleB_ = 1.5707963f;
    } else {
        angleA_ = std::atan2(mx, mz);
        angleB_ = std::atan2(std::sqrt(mx * mx + my * my), -mz);
    }
    angleC_ = my == 0 ? 0 : std::atan2(mx * std::sin(angleA_) + mz * std::cos(angleA_), my);
    // Samples turned by a rotation since dropped must not mix with new ones. A rotation that is
    // still valid only has its angles refreshed and keeps its samples.
    if (!rotationValid_)
        for (QVAxisWindow& r : rotated_)
            r.ring.clear();
    rotationValid_ = 1;
}

void QVMotionClassifierNimbus2::actionClear(QVStateMachine*, void* a) {
    owner(a).stillSamples_ = 0;
    owner(a).rotationValid_ = 0;
}
void QVMotionClassifierNimbus2::actionSettle(QVStateMachine*, void* a) {
    owner(a).slowTilt_ = owner(a).meanTilt_;
    owner(a).series_ = 0;
}
void QVMotionClassifierNimbus2::actionLeave(QVStateMachine*, void* a) {
    C& self = owner(a);
    // stillSamples_ counts batches, not samples. After 9 of them, about 2.9 s of rest, the resting
    // tilt becomes the reference that trackOrientation looks for once the device moves.
    if (self.stillSamples_ >= 9)
        self.reference_ = self.angleB_;
    self.stillSamples_ = 0;
    self.rotationValid_ = 0;
}
void QVMotionClassifierNimbus2::actionCount(QVStateMachine*, void* a) {
    C& self = owner(a);
    // A device that has rested for at least 11 batches more than 20° away from the reference was
    // put down in another pose, so the stable flag goes. A negative reference means there is none.
    if (self.reference_ >= 0 && self.stable_ && self.stillSamples_ >= 11 &&
        std::fabs(self.angleB_ - self.reference_) > 0.34906f) {
        self.stable_ = 0;
        self.stableSince_ = 0;
    }
    ++self.stillSamples_;
    // The null machine asks for the bare variance test. With the run condition included, the run
    // could not grow past 0, as it would wait for itself.
    self.veryStillRun_ = guardVeryStill(nullptr, a) ? self.veryStillRun_ + 1 : 0;
    self.slowTilt_ = self.meanTilt_;
    self.series_ = 0;
}
void QVMotionClassifierNimbus2::actionCountRotate(QVStateMachine* m, void* a) {
    actionCount(m, a);
    owner(a).computeRotation();
}
void QVMotionClassifierNimbus2::actionInvalid(QVStateMachine*, void* a) {
    owner(a).rotationValid_ = 0;
}
void QVMotionClassifierNimbus2::actionMaybeRotate(QVStateMachine*, void* a) {
    const Stats16 w = owner(a).recent(true);
    // A quarter of kMovingVariance: a rotation is taken only from a batch well below the moving
    // limit, since its mean has to stand for gravity alone.
    constexpr float kQuiet = 0.0011484375f;
    if (w.variance[0] < kQuiet && w.variance[1] < kQuiet && w.variance[2] < kQuiet)
        owner(a).computeRotation();
    else
        owner(a).rotationValid_ = 0;
}
uint32_t QVMotionClassifierNimbus2::guardVeryStill(QVStateMachine* m, void* a) {
    const Stats16 w = owner(a).recent(true);
    // The y axis, which carries gravity after the rotation, may vary more than the two level ones.
    const bool very = w.variance[0] < 7.640625e-5f && w.variance[2] < 7.640625e-5f &&
                      w.variance[1] < 0.00058593747f;
    // As a guard it also asks for a run of more than 8 such batches.
    return m ? very && owner(a).veryStillRun_ > 8 : very;
}
uint32_t QVMotionClassifierNimbus2::guardLevel(QVStateMachine*, void* a) {
    const Stats16 w = owner(a).recent(true);
    // With 1 g on y, a mean of 0.005 g on x or z is a tilt of about 0.3°, so the rotation must
    // still fit the present pose closely.
    return std::fabs(w.mean[0]) < kLevel && std::fabs(w.mean[2]) < kLevel &&
           w.variance[1] < kMovingVariance;
}

// Whether the device keeps one orientation while it moves: a reference tilt held for several
// windows sets the stable flag; a jump of the tilt or a shaken window clears it.
void QVMotionClassifierNimbus2::trackOrientation() {
    constexpr float kFlat = 0.43633f;       // rad, 25°
    constexpr float kNear = 0.2618f;        // rad, 15°
    constexpr float kQuietTilt = 0.05148f;  // rad²
    const float m = meanTilt_, v = tiltVariance_;
    const uint8_t s = contexts[1].state();
    const bool notVehicular = s < 5 || s > 9;
    // The first window has no predecessor; −1 stays below the jump limit and so cannot clear the
    // flag.
    const float jump = previousTilt_ < 0 ? -1 : std::fabs(m - previousTilt_);
    previousTilt_ = m;
    const auto clear = [&] {
        stable_ = 0;
        stableSince_ = 0;
    };
    const auto set = [&] {
        if (!stable_)
            stableSince_ = newest_;
        stable_ = 1;
    };

    if (reference_ >= 0) {
        // Outside a vehicle, context states other than 5 to 9, a reference within 25° of −z is not
        // accepted as a carrying pose and is dropped.
        if (reference_ < kFlat && notVehicular) {
            reference_ = -1;
            clear();
        } else if (v != 0) {
            if (!(notVehicular && stable_ && m < kFlat)) {
                // Returning to the known reference is the quick way to stable: three windows in a
                // row within 15° of it and with little variation.
                if (std::fabs(m - reference_) < kNear && v < kQuietTilt) {
                    quietWindows_ = 0;
                    if (++stableWindows_ >= 3)
                        set();
                } else {
                    stableWindows_ = 0;
                }
            }
        } else {
            stableWindows_ = 0;
            clear();
        }
    }
    if (!stable_) {
        // After more than 40 windows without a match, about 105 s, the old reference is given up
        // and a new pose has to be found.
        if (++quietWindows_ > 40 && reference_ >= 0)
            reference_ = -1;
        // The slow way to stable: the first window of a series sets the candidate, and from the
        // sixth on a quiet window within 15° of it makes its own tilt the new reference. A shaken
        // window starts the series over.
        if (series_++ == 0)
            candidate_ = m;
        if (v <= kQuietTilt) {
            if (std::fabs(m - candidate_) > kNear) {
                slowTilt_ = m;
            } else if (series_ >= 6) {
                if (notVehicular && slowTilt_ < kFlat) {
                    series_ = 0;
                    reference_ = -1;
                    slowTilt_ = m;
                } else {
                    set();
                    reference_ = m;
                }
            }
        } else {
            slowTilt_ = m;
            series_ = 0;
        }
    }
    // A flag set just above is held to the same jump and shake limits at once.
    if (stable_) {
        slowTilt_ = m;
        series_ = 0;
        // The limits are 20° between neighbouring windows and, as 0.12185 rad² is the square of
        // about 0.349 rad, a spread of 20° within one.
        if (jump > 0.34906f || v > 0.12185f) {
            clear();
            stableRun_ = 0;
        }
    }
    QVAxisWindow* axes = rotationValid_ && rotated_[0].ring.count ? rotated_ : w50_;
    largestVariance_ = 0;
    for (int a = 0; a < 3; ++a)
        largestVariance_ = std::max(largestVariance_, axes[a].variance());
    // Counts stable windows in a row; publishOutputs raises the confidence after the third.
    stableRun_ = stable_ ? stableRun_ + 1 : 0;
}

// Offers the windows of each rate to the linked sinks, computing spectra only if some sink wants
// that rate. Both kinds of spectrum go through the same local arrays, so a sink has to finish with
// them inside computeFeatures and keep no pointer.
void QVMotionClassifierNimbus2::featureWalk() {
    QVAxisWindow* windows[3][3] = {{&w100_[0], &w100_[1], &w100_[2]},
                                   {&w50_[0], &w50_[1], &w50_[2]},
                                   {&w25_[0], &w25_[1], &w25_[2]}};
    constexpr int32_t kRates[3] = {100, 50, 25};
    for (int k = 0; k < 3; ++k) {
        bool wanted = false, alternate = false;
        for (QVFeatureSink* s = gQVFeatureSinks; s; s = s->next) {
            wanted |= s->wantsWindow(static_cast<uint32_t>(kRates[k]));
            alternate |= s->wantsAlternateSpectrum(static_cast<uint32_t>(kRates[k]));
        }
        if (!wanted)
            continue;
        // The count goes along because the rings fill at different speeds: when the 50 Hz window
        // first holds 256 samples, the 25 Hz one holds 128.
        const QVSpectralWindow window{
            newest_,       kRates[k],     static_cast<uint16_t>(windows[k][0]->ring.count),
            windows[k][0], windows[k][1], windows[k][2]};
        float x[128], y[128], z[128], sum[128];
        if (alternate) {
            QV_windowed_spectrum(*windows[k][0], x);
            QV_windowed_spectrum(*windows[k][1], y);
            QV_windowed_spectrum(*windows[k][2], z);
            for (int i = 0; i < 128; ++i)
                sum[i] = x[i] + y[i] + z[i];
            for (QVFeatureSink* s = gQVFeatureSinks; s; s = s->next)
                if (s->wantsAlternateSpectrum(static_cast<uint32_t>(kRates[k])))
                    s->computeFeatures(window, x, y, z, sum);
        }
        QV_amplitude_spectrum(x, windows[k][0]->ring);
        QV_amplitude_spectrum(y, windows[k][1]->ring);
        QV_amplitude_spectrum(z, windows[k][2]->ring);
        for (int i = 0; i < 128; ++i)
            sum[i] = x[i] + y[i] + z[i];
        // Reaches every sink that did not ask for the alternate spectrum, including those that did
        // not want this rate, so a sink must check window.rate itself.
        for (QVFeatureSink* s = gQVFeatureSinks; s; s = s->next)
            if (!s->wantsAlternateSpectrum(static_cast<uint32_t>(kRates[k])))
                s->computeFeatures(window, x, y, z, sum);
    }
}

void QVMotionClassifierNimbus2::classify() {
    const uint64_t now = newest_;
    QVContextInput in;
    in.newest = now;
    in.stillnessCode = static_cast<uint16_t>(stillness_.state);
    // The largest time stands for "not stable", as 0 could be taken for a very early start.
    in.stableSince = stable_ ? stableSince_ : ~0ull;
    in.gpsSpeedTime = gpsSpeedTime_;
    in.bluetooth = bluetooth_;
    // A total that has not grown, or has started again lower, counts as no steps, which also keeps
    // the difference from going negative.
    if (steps_.totalSteps > stepsAtClassification_) {
        in.steps = static_cast<float>(steps_.totalSteps - stepsAtClassification_);
        lastStepping_ = now;
    }
    stepsAtClassification_ = steps_.totalSteps;
    in.lastStepping = lastStepping_;
    // GPS says "vehicle" only when it is newer than the last step, or long after it.
    in.gpsFix = gpsFixTime_ && gpsFixTime_ > lastStepping_ && gpsLowerBound_ > 7.0f &&
                now - gpsFixTime_ < 45000000;
    in.vehicleSpeed =
        now - gpsSpeedTime_ < 10000000 && gpsSpeed_ > 7.0f && now - lastStepping_ > 10000000;
    in.baseband =
        useBaseband_ && baseband1_ == 16 && SNX_get_current_timestamp() - basebandTime_ < 5000000;
    in.gpsFixTime = static_cast<float>(gpsFixTime_);
    in.previousDecision = previousDecision_;
    // Both contexts see the same input and differ only in the second argument; the second one
    // supplies the vehicle state used here and in the tracker.
    contexts[0].window(in, false, useBaseband_);
    contexts[1].window(in, true, useBaseband_);

    const Stats16 w = recent(true);
    if (rotationValid_ && std::fabs(w.mean[0]) < kLevel && std::fabs(w.mean[2]) < kLevel &&
        w.variance[1] < kMovingVariance) {
        decision_ = 2;  // lying flat: hold
        // Outside a vehicle a device lying flat takes back the newest driving evidence (and,
        // held flat for a second window, adds none).
        // In a vehicle the evidence slides on with the last likelihoods.
        const uint8_t s = contexts[1].state();
        if (s < 5 || s > 9) {
            // Pushing the negative of the newest value cancels it in the sums. The test on
            // previousDecision_ needs the value of the window before, so that member is
            // overwritten only at the end of the branch.
            const auto undo = [&](const QVRing<float, QVMotionContext::kWindow>& r) {
                return previousDecision_ == 2 || !r.count ? 0.0f : -r.newest();
            };
            slideDriving(undo(driving_.arm), undo(driving_.stowed), undo(driving_.semi));
        } else {
            slideDriving(likelihood_[3], likelihood_[4], likelihood_[8]);
        }
        endSkipWindow();
        for (QVMotionContext& c : contexts)
            c.decision(2, gpsSpeed_);
        // The classifier did not run on this window, so the first window after lying flat starts
        // from the default prior.
        posterior_.reset();
        previousDecision_ = 2;
        return;
    }
    QV_class_likelihoods(QV_class_model(), activity.values(), likelihood_);
    // The likelihoods themselves are passed on, not the posteriors, so the contexts gather driving
    // evidence independently of the classifier's prior.
    slideDriving(likelihood_[3], likelihood_[4], likelihood_[8]);
    endSkipWindow();

    // 0 means undecided; publishOutputs then falls back to the stillness code.
    decision_ = posterior_.update(likelihood_, now);
    for (QVMotionContext& c : contexts)
        c.decision(decision_, gpsSpeed_);
    moving_ = (decision_ & 0x7300) != 0;
    previousDecision_ = decision_;
}

// The driving likelihoods slide through both machines unless the host asks to skip them (in
// this window or either of the two before).
void QVMotionClassifierNimbus2::slideDriving(float arm, float stowed, float semi) {
    if (skipWindow_ || skipHistory_)
        return;
    // The values about to leave are read before the pushes replace them. While a ring is not yet
    // full nothing leaves, so 0 is handed over.
    const float oldArm = driving_.arm.full() ? driving_.arm.oldest() : 0;
    const float oldStowed = driving_.stowed.full() ? driving_.stowed.oldest() : 0;
    const float oldSemi = driving_.semi.full() ? driving_.semi.oldest() : 0;
    driving_.arm.push(arm);
    driving_.stowed.push(stowed);
    driving_.semi.push(semi);
    for (QVMotionContext& c : contexts)
        c.driving(arm, stowed, semi, oldArm, oldStowed, oldSemi);
}

// The next window starts with the host's current flag.
void QVMotionClassifierNimbus2::endSkipWindow() {
    // The history keeps two bits. A skip in one window gives 01, then 10, then 00, so the two
    // windows after it are skipped as well.
    skipHistory_ = static_cast<uint8_t>(((skipHistory_ << 1) | skipWindow_) & 3);
    skipWindow_ = skipDriving_;
}

void QVMotionClassifierNimbus2::publishOutputs(bool decided) {
    uint8_t r[QVClassifierRecord::kSize] = {};
    // Copies bytes, so a field may lie at any offset in the record without regard to alignment.
    const auto put = [&](size_t at, auto v) { std::memcpy(r + at, &v, sizeof v); };
    constexpr uint32_t kStillCodes[4] = {0, 1, 2, 4};
    const uint32_t still = kStillCodes[stillness_.state & 3];
    put(QVClassifierRecord::kTime, newest_);
    // A decision stays in place for the batches up to the next window. The simulated word replaces
    // the activity but leaves the stillness code below as measured.
    uint32_t activityWord = decision_ ? decision_ : still;
    if (simulate_)
        activityWord = simulated_;
    put(QVClassifierRecord::kActivity, activityWord);
    r[QVClassifierRecord::kMarker] = 2;
    r[QVClassifierRecord::kStable] = stable_;
    uint8_t confidence = 0;
    if (stable_)
        confidence = stableRun_ <= 3 ? 1 : 2;
    else if (activityWord == 16 || activityWord == 64 ||
             (still == 4 && 2 * largestVariance_ > 0.36f))
        confidence = 2;
    r[QVClassifierRecord::kConfidence] = confidence;
    r[QVClassifierRecord::kUnsettled] = stillness_.state == 3;
    put(QVClassifierRecord::kStillTime, newest_);
    put(QVClassifierRecord::kStillCode, still);
    r[QVClassifierRecord::kMarker2] = 2;
    const QVContextRecordOut second = contexts[1].record();
    r[QVClassifierRecord::kVehicular] = second.vehicular;
    // A device in a vehicle mount: a stable orientation, and more evidence of a held phone than
    // of a stowed one.
    r[QVClassifierRecord::kStableRun] = static_cast<uint8_t>(std::min<uint32_t>(stableRun_, 255));
    r[QVClassifierRecord::kMountStable] = stable_;
    r[QVClassifierRecord::kMountArm] = second.armSum > second.stowedSum;
    r[QVClassifierRecord::kFlag] = configureFlag_;
    const QVContextRecordOut first = contexts[0].record();
    std::memcpy(r + QVClassifierRecord::kContextA, &first, 16);
    std::memcpy(r + QVClassifierRecord::kContextB, &second, 16);

    // Time alone does not make a record new.
    const bool changed = std::memcmp(r + 8, published_ + 8, sizeof r - 8) != 0;
    if (changed || decided) {
        std::memcpy(published_, r, sizeof r);
        QV_publish(QV_channel(kQVChannelClassifierOutput), r);
        // A new decision wakes the host once.
        const uint8_t wake = decided ? 1 : 0;
        if (wake && wake != lastWake_ && service_)
            service_->requestHostWake(9);
        // Updated with published records only. Two deciding records in a row wake the host once; a
        // record without a new decision between them allows the next wake.
        lastWake_ = wake;
    }
    uint8_t context[80] = {};
    std::memcpy(context, &second, sizeof second);
    // Bytes 48 to 79 repeat the output record without its leading time. This context goes out for
    // every batch, changed or not.
    std::memcpy(context + 48, r + 8, 32);
    QV_publish(QV_channel(kQVChannelMotionContext), context);
}

// No length is passed, so the buffer must reach the furthest byte its command reads: 46 for
// command 6, 47 for command 16.
void QVMotionClassifierNimbus2::handleCommand(const uint8_t* c) {
    const auto i32 = [&](size_t at) { return SNX_read<int32_t>(c, at); };
    switch (c[0]) {
    case 4:
        QV_log(QV_FMT("BatteryStatus connected=%d"), c[1]);
        break;
    case 5: {
        // Fixed point with 24 fraction bits: 167772160 is 10.0 m/s.
        const float speed = static_cast<float>(i32(4)) * 0x1p-24f;
        const float uncertainty = static_cast<float>(i32(8)) * 0x1p-24f;
        const float age = SNX_read<float>(c, 20);
        QV_log(QV_FMT("GpsSpeed speed_mps=%f uncertainty=%f"), speed, uncertainty);
        const uint64_t now = SNX_get_current_timestamp();
        // A speed is dropped if the newest sample is 1.5 s or more ahead of the clock, since its
        // age could not be judged against the samples.
        if (c[1] == 4 && !(newest_ >= now + 1500000)) {
            gpsSpeed_ = speed;
            gpsSpeedTime_ = now;
        } else if (c[1] == 2) {
            // The cautious end of the range is kept: 9 m/s with an uncertainty of 1.5 gives 7.5,
            // which still passes the limit of 7 in classify.
            gpsLowerBound_ = speed - uncertainty;
            const double back = std::isfinite(age) && age > 0 ? age * 1e6 : 0;
            // The age in seconds is counted back from the newest sample. An age that reaches past
            // time 0 gives 0, which classify reads as no fix.
            gpsFixTime_ =
                back < static_cast<double>(newest_) ? newest_ - static_cast<uint64_t>(back) : 0;
        }
        break;
    }
    case 6:
        configureFlag_ = c[4] != 0;
        useBaseband_ = c[46] != 0;
        break;
    case 9:
        QV_log(QV_FMT("Bluetooth connected=%d disconnected=%d"), c[1], c[2]);
        bluetooth_ = c[1] != 0;
        break;
    case 15:
        QV_log(QV_FMT("ActivitySessionOverride,%d"), SNX_read<uint32_t>(c, 1));
        // Values other than 0 and 17 are logged and leave the step detector as it was.
        if (const uint32_t context = SNX_read<uint32_t>(c, 1); context == 0 || context == 17)
            steps_.setContext(static_cast<uint8_t>(context));
        break;
    case 16: {
        heightRaw_ = SNX_read<float>(c, 4);
        heightTime_ = SNX_read<uint64_t>(c, 40);
        // An unusable height leaves the last good one in place for the step detector, which takes
        // centimetres: 1.75 becomes 175. The gait code takes metres and gets 0 for anything not
        // between 0 and 10.
        if (std::isfinite(heightRaw_) && std::fabs(heightRaw_) < 1e6f)
            heightCm_ = std::round(heightRaw_ * 100);
        steps_.height = heightCm_;
        gait.height =
            std::isfinite(heightRaw_) && heightRaw_ > 0 && heightRaw_ < 10 ? heightRaw_ : 0;
        break;
    }
    case 19:
        QV_log(QV_FMT("SimulateMotionState simEnabled=%d simValue=%02x"), c[1],
               SNX_read<uint32_t>(c, 2));
        simulated_ = SNX_read<uint32_t>(c, 2);
        simulate_ = c[1] != 0;
        break;
    case 25:
        skipDriving_ = c[1] != 0;
        // Setting the flag affects the window in progress at once, while clearing it waits for the
        // next one, so a window that was partly to be skipped is skipped whole.
        skipWindow_ |= skipDriving_;
        break;
    case 34:
        hostValue34_ = c[2];
        hostFlag34_ = c[1] != 0;
        break;
    case 36:
        deviceMotionPath_ = c[1];
        deviceMotion_.setEnabled(c[1] != 0);
        break;
    default:
        break;
    }
}
