/*
 * Fits a sphere to spread-out magnetometer samples and runs a state machine that decides which
 * compass calibration to publish. onAccelerometer keeps a gravity estimate and a stillness flag,
 * onClassifier keeps motion flags, and onMagnetometer collects samples, fits them and posts a
 * candidate. Saturation, host commands and flag changes go through the same event queue; kRows
 * picks the guard and action, and the actions change the fit limits, the history or the published
 * record. QVCompassModule connects this to the sensor channels once attach has found a
 * magnetometer.
 */
#include "sensorhub/motion/CompassCalibration.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "sensorhub/framework/snx.h"
#include "sensorhub/motion/QVMagnetometer.h"
#include "sensorhub/motion/QVSNXService.h"
#include "sensorhub/motion/QVUtilities.h"

namespace {

constexpr float kPi = 3.14159265f;
// Accelerometer low-pass: 100 Hz input, time constant 1/(2π) s, an output every 20th sample.
const float kAccelAlpha = 1 - std::exp(-0.01f * 2 * kPi);
constexpr int kAccelDecimation = 20;
// Field low-pass: 100 Hz input, time constant 1/(40π) s.
const float kFieldAlpha = 1 - std::exp(-0.01f * 40 * kPi);
constexpr uint64_t kGravityLifetime = 80000000;  // µs
constexpr uint64_t kResumeDelay = 5000000;       // µs of samples ignored after a reset
constexpr uint64_t kOneHour = 3600000000ull;
constexpr float kMinimumSeparation2 = 16;  // (4 µT)² between fit samples
constexpr int kResidualSamples = 40;

// One bit per state number, tested in run() against 1u << state_: states({3, 2, 1}) is 8 + 4 + 2 =
// 14.
constexpr uint8_t states(std::initializer_list<int> list) {
    uint8_t mask = 0;
    for (int s : list)
        mask |= static_cast<uint8_t>(1u << s);
    return mask;
}

float dot(const QVVector3& a, const QVVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A zero vector comes back as zero, which avoids a division by zero and NaNs in the later dot
// products.
QVVector3 normalised(const float v[3]) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len == 0)
        return {0, 0, 0};
    return {v[0] / len, v[1] / len, v[2] / len};
}

}  // namespace

using C = QVCompassCalibration;

// Tried in order for the current state and event; the first whose guard holds fires.
const C::Row C::kRows[] = {
    {states({0}), kCandidate, kProvisional, &C::always, &C::publishAsPublished},
    {states({0}), kHostCalibration, kProvisional, &C::always, &C::publishGiven},
    {states({3}), kCandidate, kConfirmed, &C::stillValid, &C::confirm},
    {states({3}), kCandidate, kConfirmed, &C::goodCandidate, &C::confirm},
    {states({3}), kCandidate, kDoubtful, &C::planarMisfit, &C::publishWithoutField},
    {states({3}), kCandidate, kProvisional, &C::fairCandidate, &C::publishAsPublished},
    {states({2}), kClassifierFlag, kProvisional, &C::flagABecameSet, &C::loosen},
    {states({2}), kCandidate, kConfirmed, &C::always, &C::offerToHistory},
    {states({2}), kHistoryDecided, kConfirmed, &C::always, &C::publishWithField},
    {states({1}), kCandidate, kConfirmed, &C::goodCandidate, &C::confirm},
    {states({1}), kCandidate, kConfirmed, &C::stillValid, &C::confirm},
    {states({1}), kCandidate, kConfirmed, &C::currentFits, &C::confirm},
    {states({1}), kCandidate, kConfirmed, &C::planarFaded, &C::confirm},
    {states({1}), kCandidate, kConfirmed, &C::weakCurrent, &C::confirm},
    {states({1}), kCandidate, kDoubtful, &C::tiltChanged, &C::publishWithoutField},
    {states({1}), kCandidate, kDoubtful, &C::thinShell, &C::publishWithoutField},
    {states({3, 2, 1}), kSaturation, kNothing, &C::always, &C::resetAndClearWithSeverity},
    {states({0}), kSaturation, kNothing, &C::always, &C::resetWithSeverity},
    {states({0}), kReset, kNothing, &C::always, &C::resetSevere},
    {states({1, 3, 2}), kReset, kNothing, &C::always, &C::resetAndClearSevere},
};

QVCompassCalibration::QVCompassCalibration(QVCompassCalibrationOutput* output, float fullScale)
    : output_(output),
      fullScale_(fullScale),
      offsetLimit_(fullScale - 60),
      lastPublished_(QVCompassClearedRecord()) {}

// May be called from inside an action: running_ is then set, so the event is just queued and the
// loop of the outer call picks it up. An event that finds the queue full is dropped.
void QVCompassCalibration::post(const EventRecord& event) {
    // Actions post events of their own; they run once the current transition has ended.
    if (queued_ < static_cast<int>(sizeof queue_ / sizeof queue_[0]))
        queue_[queued_++] = event;
    if (running_)
        return;
    running_ = true;
    while (queued_ > 0) {
        // Copied out before the queue shifts, because the action may append to queue_ while this
        // event is still in use.
        const EventRecord next = queue_[0];
        std::memmove(queue_, queue_ + 1, sizeof queue_[0] * static_cast<size_t>(--queued_));
        run(next);
    }
    running_ = false;
}

// An event with no matching row, or whose guards all fail, changes nothing. As the first match
// wins, the order of kRows carries meaning: moving a row can change the outcome for a candidate
// that satisfies several guards.
void QVCompassCalibration::run(const EventRecord& event) {
    for (const Row& row : kRows) {
        if (!(row.fromMask & (1u << state_)) || row.event != event.event)
            continue;
        if (!(this->*row.guard)(event))
            continue;
        state_ = row.to;
        (this->*row.action)(event);
        return;
    }
}

void QVCompassCalibration::onAccelerometer(const float g[3], uint64_t time) {
    // The first sample seeds the filter; starting from zero would make the output climb towards 1
    // g and spoil the first window.
    if (!accelSeeded_) {
        std::memcpy(accelState_, g, sizeof accelState_);
        accelSeeded_ = true;
    } else {
        for (int i = 0; i < 3; ++i)
            accelState_[i] += kAccelAlpha * (g[i] - accelState_[i]);
    }
    // At 100 Hz this lets 5 filtered values per second into the window, so its 16 slots cover
    // about 3 s.
    if (++accelDecimation_ < kAccelDecimation)
        return;
    accelDecimation_ = 0;

    // Gravity that no steady window has renewed for 80 s is given up. The check comes before the
    // window test, so a steady window in this same call can set it again.
    if (hasGravity_ && time - gravityTime_ > kGravityLifetime)
        hasGravity_ = false;
    // Once the window is full, (first + 16) % 16 is the oldest slot; it is overwritten and
    // gravityFirst_ moves on to the next oldest.
    const int slot = (gravityFirst_ + gravityCount_) % 16;
    std::memcpy(gravityWindow_[slot], accelState_, sizeof accelState_);
    if (gravityCount_ < 16)
        ++gravityCount_;
    else
        gravityFirst_ = (gravityFirst_ + 1) % 16;
    if (gravityCount_ < 16)
        return;
    float mean[3] = {}, squares[3] = {};
    for (const auto& v : gravityWindow_)
        for (int i = 0; i < 3; ++i) {
            mean[i] += v[i] / 16;
            squares[i] += v[i] * v[i] / 16;
        }
    float variance = 0;
    for (int i = 0; i < 3; ++i)
        variance = std::fmax(variance, squares[i] - mean[i] * mean[i]);
    const float norm = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
    const float current =
        std::sqrt(accelState_[0] * accelState_[0] + accelState_[1] * accelState_[1] +
                  accelState_[2] * accelState_[2]);
    const bool nearOneG = std::fabs(norm - 1) < 0.06f;
    // Both tests use the worst axis and need a mean within 0.06 of 1 g. Stillness asks for a
    // variance under 1e-6, a deviation of 0.001 g; gravity accepts 0.000225, or 0.015 g. A still
    // device thus also renews gravity, while onMagnetometer leaves its samples out of the fit.
    stationary_ = nearOneG && variance < 1e-6f && current < 1.1f;
    if (nearOneG && variance < 0.000225f) {
        gravity_ = {mean[0] / norm, mean[1] / norm, mean[2] / norm};
        gravityTime_ = time;
        hasGravity_ = true;
    }
}

void QVCompassCalibration::onClassifier(const uint8_t* record, uint32_t size) {
    // Byte 72 is the last one read below, so 73 bytes are the least that will do.
    if (size < 73)
        return;
    const bool a = record[72] != 0;
    if (a != flagA_) {
        EventRecord e{};
        e.event = kClassifierFlag;
        // The value is the inverse of the flag: a flag that becomes set sends 0, which is what
        // flagABecameSet looks for.
        e.value = static_cast<uint8_t>((a ? 1 : 0) ^ 1);
        post(e);
    }
    flagA_ = a;
    flagB_ = record[69] != 0;
    classifierMoving_ = (SNX_read<uint64_t>(record, 64) & 0x70) != 0;
}

// fit_ and gravityDirections_ share these indices, so resetting them empties both. The old values
// stay in memory but are no longer reached.
void QVCompassCalibration::emptySampleSets() {
    fitFirst_ = fitCount_ = 0;
}

// Unrolls the ring into one contiguous array, oldest sample first, as the fit and residual
// functions take it. Every call refills the same scratch_, so a returned pointer is good only
// until the next call.
const QVVector3* QVCompassCalibration::fitSamples() {
    for (int i = 0; i < fitCount_; ++i)
        scratch_[i] = fit_[(fitFirst_ + i) % kFitCapacity];
    return scratch_;
}

// Measures how well the calibration in force explains the newest samples. With 50 samples held and
// newest = 40, the 10 oldest are skipped; with fewer than 40, all are used.
float QVCompassCalibration::residualInForce(int newest) {
    const int count = newest < fitCount_ ? newest : fitCount_;
    const QVVector3* samples = fitSamples();
    return QVCompassMeanNormalisedResidual(history_.inForce(), samples + (fitCount_ - count),
                                           static_cast<size_t>(count));
}

// Variance of the samples' components along gravity, as mean of squares minus square of mean. A
// small value means they lie near one plane across gravity, as when the device turns about the
// vertical. gravity_ must be valid, so both callers test hasGravity_ first.
float QVCompassCalibration::heightVariance() {
    float sum = 0, squares = 0;
    for (int i = 0; i < fitCount_; ++i) {
        const float h = dot(fit_[(fitFirst_ + i) % kFitCapacity], gravity_);
        sum += h;
        squares += h * h;
    }
    const float n = static_cast<float>(fitCount_);
    return fitCount_ ? squares / n - (sum / n) * (sum / n) : 0;
}

// The mean is updated in place, without a sum: 20 followed by 24 gives 20, then 20 + 4 / 2 = 22.
// publish() restarts the statistics, so they cover the samples since the last published record.
void QVCompassCalibration::updateTemperature(float temperature) {
    temperatureLast_ = temperature;
    temperatureMin_ = std::fmin(temperatureMin_, temperature);
    temperatureMax_ = std::fmax(temperatureMax_, temperature);
    ++temperatureCount_;
    temperatureMean_ += (temperature - temperatureMean_) / static_cast<float>(temperatureCount_);
}

void QVCompassCalibration::onMagnetometer(const QVVector3& m, float temperature, uint64_t time) {
    const float axes[3] = {m.x, m.y, m.z};
    uint8_t saturated = 0;
    for (float v : axes)
        if (std::fabs(v) >= fullScale_)
            ++saturated;
    // Holds the number of saturated axes, 0 to 3, for each of the last three samples, oldest
    // first.
    if (saturationCount_ < 3) {
        saturation_[saturationCount_++] = saturated;
    } else {
        saturation_[0] = saturation_[1];
        saturation_[1] = saturation_[2];
        saturation_[2] = saturated;
    }
    const int saturationSum = saturation_[0] + saturation_[1] + saturation_[2];

    bool process = true;
    // Nothing is posted before three samples are in. After that a saturated sample keeps posting
    // until it has left the window. Counts of 0, 1, 0 sum to 1 and give severity 1; 3, 1, 0 sum to
    // 4 and give severity 2.
    if (saturationCount_ == 3 && saturationSum != 0) {
        EventRecord e{};
        e.event = kSaturation;
        e.value = saturationSum > 3 ? 2 : 1;
        e.time = time;
        post(e);
        process = false;
    }
    // Each reset moves resumeTime_ on, so collection resumes 5 s after the last saturation event:
    // one at 10 s holds samples off until 15 s.
    if (process && time < resumeTime_)
        process = false;
    if (process) {
        if (!fieldSeeded_) {
            std::memcpy(fieldState_, axes, sizeof fieldState_);
            fieldSeeded_ = true;
        } else {
            for (int i = 0; i < 3; ++i)
                fieldState_[i] += kFieldAlpha * (axes[i] - fieldState_[i]);
        }
        const float length2 = fieldState_[0] * fieldState_[0] + fieldState_[1] * fieldState_[1] +
                              fieldState_[2] * fieldState_[2];
        // The filtered field is used just for this plausibility test; the fit below takes the raw
        // sample m. Samples from a still device are skipped as well.
        if (length2 == 0 || length2 > offsetLimit_ * offsetLimit_ || stationary_)
            process = false;
    }
    // Compares with every sample held, so repeats cannot crowd the fit. The limit itself is
    // refused: a sample 4 µT away along one axis gives 16 <= 16 and is dropped.
    for (int i = 0; process && i < fitCount_; ++i) {
        const QVVector3& s = fit_[(fitFirst_ + i) % kFitCapacity];
        const float dx = s.x - m.x, dy = s.y - m.y, dz = s.z - m.z;
        if (dx * dx + dy * dy + dz * dz <= kMinimumSeparation2)
            process = false;
    }
    if (process) {
        const int slot = (fitFirst_ + fitCount_) % kFitCapacity;
        fit_[slot] = m;
        // Stored under the same slot as the field sample, so that the tilt at the time of each
        // sample can be compared later.
        gravityDirections_[slot] = normalised(accelState_);
        if (fitCount_ < kFitCapacity)
            ++fitCount_;
        else
            fitFirst_ = (fitFirst_ + 1) % kFitCapacity;

        bool planar = false;
        // Planar means that the device kept nearly the same tilt while the samples were taken: the
        // cosine to gravity hardly varies, averages above 0.92 (about 23°), and the samples'
        // heights along gravity spread little. Such samples cover a ring and say little about the
        // offset along gravity.
        if (fitCount_ >= 16 && hasGravity_) {
            float sumG = 0, squaresG = 0;
            for (int i = 0; i < fitCount_; ++i) {
                const float g = dot(gravityDirections_[(fitFirst_ + i) % kFitCapacity], gravity_);
                sumG += g;
                squaresG += g * g;
            }
            const float n = static_cast<float>(fitCount_);
            const float meanG = sumG / n;
            planar =
                squaresG / n - meanG * meanG < 0.001f && meanG > 0.92f && heightVariance() < 50;
        }

        // A sphere has four unknowns, centre and radius, hence at least 4 samples. minimumFitSize_
        // is raised to 32 by confirm() and set to 16 by loosen() and reset().
        if (fitCount_ >= static_cast<int>(minimumFitSize_) && fitCount_ >= 4) {
            const QVVector3* samples = fitSamples();
            QVSphereFit fit;
            const QVSphereFitResult result =
                QVFitSphere(samples, static_cast<size_t>(fitCount_), &fit);
            if (result == QVSphereFitResult::InvalidRadius)
                QV_log(QV_FMT("invalid radius, bailing!"));
            if (fit.refinementStop == QVRefinementStop::NotPositiveDefinite &&
                result == QVSphereFitResult::Ok)
                QV_log(QV_FMT("D(%zu) <= 0 non-positive definite matrix!"), fit.pivot);
            if (fit.refinementStop == QVRefinementStop::Semidefinite &&
                result == QVSphereFitResult::Ok)
                QV_log(QV_FMT("D[%zu] == 0, semidefinite matrix!"), fit.pivot);
            // FLT_MAX marks a failed fit, for which both branches below are skipped and the
            // samples are kept.
            const float rms = result == QVSphereFitResult::Ok
                                  ? std::sqrt(fit.residualSum / static_cast<float>(fitCount_))
                                  : FLT_MAX;
            // A fit that worked but is too rough empties the sets, so that old samples from
            // another field do not spoil later fits. A residual sum of 800 over 32 samples gives
            // an rms of 5, above either limit in use.
            if (rms != FLT_MAX && rms >= rmsLimit_) {
                emptySampleSets();
            } else if (rms != FLT_MAX) {
                QVCompassCalibrationRecord candidate = QVCompassClearedRecord();
                // Maps a sample m to A·m + t = (m − centre) / radius, a unit vector for a perfect
                // fit. With centre 30 and radius 50 on one axis, A is 0.02 and t is −0.6, so a
                // reading of 80 becomes 1.6 − 0.6 = 1.
                candidate.A[0] = candidate.A[4] = candidate.A[8] = 1 / fit.radius;
                candidate.t[0] = -fit.centre.x / fit.radius;
                candidate.t[1] = -fit.centre.y / fit.radius;
                candidate.t[2] = -fit.centre.z / fit.radius;
                const QVVector3 reference = hasGravity_ ? gravity_ : QVVector3{0, 0, 0};
                QVCompassMetrics(samples, static_cast<size_t>(fitCount_), reference,
                                 fit.residualSum, &candidate);
                QVCompassGrade(&candidate, expectedField_, kQVCompassFreshFit);
                (planar ? lastPlanarFit_ : lastNonPlanarFit_) = time;
                if (flagA_) {
                    flagC_ = true;
                    flagCTime_ = time;
                }
                const float radius = QVCompassRadius(candidate);
                const QVVector3 o = QVCompassOffset(candidate);
                const float largest =
                    std::fmax(std::fabs(o.x), std::fmax(std::fabs(o.y), std::fabs(o.z)));
                // The Earth's field is roughly 25 to 65 µT, so a radius outside 8 to 90 µT or a
                // very large offset is not offered as a candidate.
                if (radius >= 8 && radius <= 90 && largest <= offsetLimit_) {
                    EventRecord e{};
                    e.event = kCandidate;
                    e.record = candidate;
                    e.time = time;
                    e.planar = planar;
                    post(e);
                }
            }
        }
    }
    // Updated after the events have run, so a record published during this call carries the time
    // and temperatures up to the previous sample. Samples that were skipped above count here too.
    lastSampleTime_ = time;
    updateTemperature(temperature);
}

void QVCompassCalibration::handleCommand(const uint8_t* command, uint32_t size, uint64_t now) {
    if (size < 1)
        return;
    switch (command[0]) {
    case kQVCompassCommandFieldMagnitude:
        // The float starts at byte 4, which makes 8 the least size; the calibration command ends
        // with a float at byte 25 and so needs 29.
        if (size < 8)
            return;
        expectedField_ = SNX_read<float>(command, 4);
        fieldReceived_ = 1;
        QV_log(QV_FMT("fGeomagneticModelDataDispatcher,fMagnitude,%f"),
               static_cast<double>(expectedField_));
        return;
    case kQVCompassCommandReset: {
        QV_log(QV_FMT("Received command to reset compass calibration"));
        EventRecord e{};
        e.event = kReset;
        e.time = now;
        post(e);
        return;
    }
    case kQVCompassCommandSetCalibration: {
        if (size < 29)
            return;
        EventRecord e{};
        e.event = kHostCalibration;
        e.time = now;
        QVCompassCalibrationRecord& r = e.record;
        std::memset(&r, 0, sizeof r);
        for (int i = 0; i < 3; ++i) {
            const float offset = SNX_read<float>(command, 1 + 4 * i);
            const float scale = SNX_read<float>(command, 13 + 4 * i);
            r.A[i * 4] = scale;
            // Gives scale · (m − offset) in the form A·m + t: offset 30 and scale 0.02 give t =
            // −0.6.
            r.t[i] = -scale * offset;
        }
        r.confidence = SNX_read<float>(command, 25);
        // No samples stand behind a host calibration, so its residuals are set to the worst value.
        // The event has a single row in kRows, for state 0; in other states it has no effect.
        r.rmsResidual = FLT_MAX;
        r.meanNormalisedResidual = FLT_MAX;
        r.kind = kQVCompassPublished;
        post(e);
        return;
    }
    default:
        return;
    }
}

// Grades a copy and leaves the event's record alone, since later guards and the action may grade
// the same candidate with the other setting.
QVCompassCalibrationRecord QVCompassCalibration::regraded(const QVCompassCalibrationRecord& record,
                                                          bool withField) {
    QVCompassCalibrationRecord r = record;
    if (withField)
        QVCompassGrade(&r, expectedField_, kQVCompassGradedWithField);
    else
        QVCompassGrade(&r, 0, kQVCompassGradedWithoutField);
    return r;
}

// The residual comes last in the chain, so the sample walk is skipped when a cheaper test has
// already failed.
bool QVCompassCalibration::stillValid(const EventRecord& e) {
    return flagC_ && e.time - flagCTime_ < kOneHour && !bothAB() &&
           residualInForce(kResidualSamples) < 0.2f;
}

// Below 0.95 a candidate has to beat the calibration in force: with 0.6 in force, a probability of
// 0.7 passes if the radius error is under 0.2, while 0.55 does not.
bool QVCompassCalibration::goodCandidate(const EventRecord& e) {
    const float p = e.record.modelProbability;
    return !bothAB() && !e.planar &&
           (p >= 0.95f ||
            (p > history_.inForce().confidence && e.record.radiusError < 0.2f && p >= 0.52f));
}

// Requires bothAB(), which stillValid and goodCandidate refuse, so a candidate that passes here
// has failed those two rows before it.
bool QVCompassCalibration::planarMisfit(const EventRecord& e) {
    return e.planar && residualInForce(kFitCapacity) >= 0.2f && bothAB();
}

// loosen() sets lastPublishedConfidence_ to 0, after which even a weak candidate can pass here.
bool QVCompassCalibration::fairCandidate(const EventRecord& e) {
    const float confidence = regraded(e.record, true).confidence;
    return confidence >= 0.95f || confidence >= lastPublishedConfidence_;
}

bool QVCompassCalibration::flagABecameSet(const EventRecord& e) {
    return e.value == 0;
}

bool QVCompassCalibration::currentFits(const EventRecord& e) {
    return !bothAB() && !e.planar && residualInForce(kResidualSamples) < 0.2f;
}

// Takes over from a planar fit once none has been made for 90 s and flagCTime_ is more than 30 s
// old.
bool QVCompassCalibration::planarFaded(const EventRecord& e) {
    return !e.planar && e.time - lastPlanarFit_ > 90000000 && e.time - flagCTime_ > 30000000;
}

// Same idea as planarFaded with a shorter wait of 20 s, as a calibration below 0.05 has little
// worth keeping. confirm() does not publish below that limit either.
bool QVCompassCalibration::weakCurrent(const EventRecord& e) {
    return !e.planar && history_.inForce().confidence < 0.05f &&
           e.time - lastPlanarFit_ > 20000000 && e.time - flagCTime_ > 30000000;
}

bool QVCompassCalibration::tiltChanged(const EventRecord& e) {
    if (!e.planar)
        return false;
    const float* g = lastPublished_.gravity;
    if (g[0] == 0 && g[1] == 0 && g[2] == 0)
        return true;
    const float* c = e.record.gravity;
    // The absolute value treats opposite directions as the same axis. Tilts 10° apart give 0.985
    // and fail; 30° apart give 0.866 and pass.
    return std::fabs(g[0] * c[0] + g[1] * c[1] + g[2] * c[2]) < 0.9396926f;  // cos 20°
}

bool QVCompassCalibration::thinShell(const EventRecord& e) {
    // A variance of 25 is a spread of 5 µT along gravity; anything thicker is left to the other
    // rows.
    if (!hasGravity_ || heightVariance() > 25)
        return false;
    const float confidence = regraded(e.record, false).confidence;
    return confidence >= 0.825f || confidence >= lastPublishedConfidence_;
}

// Keeps the bare record for later comparisons and sends a copy with counters, host state and
// temperatures added. The counters restart after the output call, since the outgoing record must
// still carry them; the extremes restart at 100 and −100 so that the next ordinary sample replaces
// both.
void QVCompassCalibration::publish(const QVCompassCalibrationRecord& record) {
    lastPublished_ = record;
    lastPublishedConfidence_ = record.confidence;
    QVCompassCalibrationRecord out;
    std::memcpy(&out, &record, kQVCompassRecordEstimateBytes);
    out.resetCount = resetCount_;
    out.hostField = fieldReceived_;
    out.hostAwake = output_->hostAwake() ? 1 : 0;
    out.lastSampleTime = lastSampleTime_;
    out.temperature[0] = temperatureLast_;
    out.temperature[1] = temperatureMin_;
    out.temperature[2] = temperatureMax_;
    out.temperature[3] = temperatureMean_;
    output_->publish(out);
    resetCount_ = 0;
    temperatureMin_ = 100;
    temperatureMax_ = -100;
    temperatureMean_ = 0;
    temperatureCount_ = 0;
}

void QVCompassCalibration::publishAsPublished(const EventRecord& e) {
    QVCompassCalibrationRecord r = regraded(e.record, true);
    r.kind = kQVCompassPublished;
    publish(r);
}

void QVCompassCalibration::publishGiven(const EventRecord& e) {
    publish(e.record);
}

void QVCompassCalibration::publishWithoutField(const EventRecord& e) {
    publish(regraded(e.record, false));
}

void QVCompassCalibration::publishWithField(const EventRecord& e) {
    publish(regraded(e.record, true));
}

// Tightens the limits for the fits to come, but keeps the samples. If the history takes the offer,
// publishing waits for the posted kHistoryDecided event; otherwise the calibration in force is
// sent again if it has enough confidence.
void QVCompassCalibration::confirm(const EventRecord& e) {
    rmsLimit_ = 2.0f;
    minimumFitSize_ = 32;
    if (history_.offer(regraded(e.record, true), e.time)) {
        EventRecord decided{};
        decided.event = kHistoryDecided;
        decided.record = history_.inForce();
        decided.time = e.time;
        post(decided);
    } else if (history_.inForce().confidence >= 0.05f) {
        publish(history_.inForce());
    }
}

// Undoes the tightening of confirm() and starts with empty sets, so a new calibration can be found
// from 16 samples and an rms of up to 4.
void QVCompassCalibration::loosen(const EventRecord&) {
    rmsLimit_ = 4.0f;
    minimumFitSize_ = 16;
    emptySampleSets();
    lastPublishedConfidence_ = 0;
}

// Unlike confirm(), publishes nothing when the history declines the offer, which avoids repeating
// the same record for every candidate.
void QVCompassCalibration::offerToHistory(const EventRecord& e) {
    if (!history_.offer(regraded(e.record, true), e.time))
        return;
    EventRecord decided{};
    decided.event = kHistoryDecided;
    decided.record = history_.inForce();
    decided.time = e.time;
    post(decided);
}

// Severity 1 keeps the history entry in force but caps the consensus level at one entry's share;
// anything else drops the whole history. clearInForce() comes after keepOnlyInForce(), which still
// needs to know which entry that is.
void QVCompassCalibration::reset(uint8_t severity, uint64_t time) {
    if (severity == 1) {
        history_.keepOnlyInForce();
        history_.setConsensusLevel(
            std::fmin(history_.consensusLevel(), 1.0f / QVCompassHistory::kCapacity));
    } else {
        history_.clear();
        history_.setConsensusLevel(0);
    }
    history_.clearInForce();
    rmsLimit_ = 4.0f;
    minimumFitSize_ = 16;
    emptySampleSets();
    resumeTime_ = time + kResumeDelay;
}

void QVCompassCalibration::resetAndClear(uint8_t severity, uint64_t time) {
    reset(severity, time);
    // Counted before publishing, so the cleared record includes this reset. Resets in state 0 go
    // straight to reset(): they are not counted and publish nothing, even when saturation repeats.
    ++resetCount_;
    publish(QVCompassClearedRecord());
}

void QVCompassCalibration::resetWithSeverity(const EventRecord& e) {
    reset(e.value, e.time);
}
void QVCompassCalibration::resetAndClearWithSeverity(const EventRecord& e) {
    resetAndClear(e.value, e.time);
}
void QVCompassCalibration::resetSevere(const EventRecord& e) {
    reset(2, e.time);
}
void QVCompassCalibration::resetAndClearSevere(const EventRecord& e) {
    resetAndClear(2, e.time);
}

namespace {

constexpr uint32_t kMagnetometerPage = 0xff00;
constexpr uint32_t kMagnetometerUsage = 10;

}  // namespace

QVCompassModule::QVCompassModule()
    : calibration_(this, 2400),
      accel_(QV_channel(kQVChannelAccelHistory)),
      magnetometer_(QV_channel(kQVChannelMagnetometerHistory)),
      classifier_(QV_channel(kQVChannelClassifierOutput)) {}

void QVCompassModule::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    SNXServiceRecord* magnetometer = nullptr;
    // Without a magnetometer no listener is registered and attached_ stays false, so
    // handleCommand() ignores commands.
    if (!QV_service_find(&magnetometer, kMagnetometerPage, kMagnetometerUsage))
        return;
    // Set before the listeners are enabled, because saturation is judged against the full scale
    // from the first sample on.
    calibration_.setFullScale(QV_magnetometer_wide_range() ? 4800 : 2400);
    magnetometer_.setCallback(onMagnetometer, this);
    loop->addSource(&magnetometer_.event);
    magnetometer_.enablePassive();
    accel_.setCallback(onAccelerometer, this);
    loop->addSource(&accel_.event);
    accel_.enable();
    classifier_.setCallback(onClassifier, this);
    loop->addSource(&classifier_.event);
    classifier_.enable();
    attached_ = true;
}

// Passes a fixed size, so command must point to at least kQVCommandEntrySize readable bytes.
void QVCompassModule::handleCommand(const uint8_t* command) {
    if (attached_)
        calibration_.handleCommand(command, kQVCommandEntrySize, SNX_get_current_timestamp());
}

void QVCompassModule::publish(const QVCompassCalibrationRecord& record) {
    QV_publish(QV_channel(kQVChannelCompassCalibration), &record);
}

bool QVCompassModule::hostAwake() {
    return service_ && service_->hostState() == QVSNXService::kHostAwake;
}

uint32_t QVCompassModule::onAccelerometer(void* argument) {
    auto* self = static_cast<QVCompassModule*>(argument);
    if (!gQVAccelHistory)
        return 0;
    QVAccelSample s;
    // Reads until the history has nothing new, since one event may stand for several samples.
    while (self->accelReader_.read(*gQVAccelHistory, &s)) {
        const float g[3] = {s.x, s.y, s.z};
        self->calibration_.onAccelerometer(g, s.timestamp);
    }
    return 0;
}

uint32_t QVCompassModule::onMagnetometer(void* argument) {
    auto* self = static_cast<QVCompassModule*>(argument);
    if (!gQVMagnetometerHistory)
        return 0;
    QVMagnetometerSample s;
    while (self->magnetometerReader_.read(*gQVMagnetometerHistory, &s))
        self->calibration_.onMagnetometer({s.x, s.y, s.z}, s.temperature, s.timestamp);
    return 0;
}

uint32_t QVCompassModule::onClassifier(void* argument) {
    auto* self = static_cast<QVCompassModule*>(argument);
    uint8_t record[120];
    self->classifier_.read(record);
    self->calibration_.onClassifier(record, sizeof record);
    return 0;
}
