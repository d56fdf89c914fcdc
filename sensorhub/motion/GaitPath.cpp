#include "sensorhub/motion/GaitPath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "sensorhub/motion/ActivityFeatures.h"

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kGravity = 9.80665f;  // m/s²

float logistic(float z) {
    const float e = std::exp(std::clamp(z, -80.0f, 80.0f));
    return e / (e + 1);
}
}  // namespace

QVGaitSignals QV_gait_signals(const float q[4], const float w[3], const float a[3]) {
    const float v[3] = {2 * (q[3] * q[1] - q[0] * q[2]), -2 * (q[2] * q[1] + q[0] * q[3]),
                        2 * (q[0] * q[0] + q[1] * q[1]) - 1};
    QVGaitSignals s;
    s.vertical = a[0] * v[0] + a[1] * v[1] + a[2] * v[2];
    s.yawRate = w[0] * v[0] + w[1] * v[1] + w[2] * v[2];
    const float h[3] = {w[0] - s.yawRate * v[0], w[1] - s.yawRate * v[1], w[2] - s.yawRate * v[2]};
    s.turning = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    return s;
}

float QV_gait_smooth(const QVRing<float, 33>& ring) {
    float s = 0;
    for (uint32_t k = 0; k < ring.count; ++k)
        s += (0.54f - 0.46f * std::cos(static_cast<float>(k) * kPi / 16)) * ring.at(k);
    return s * 0.057603687f;
}

float QV_cadence_lowpass(const QVRing<float, 257>& ring, float k, float f) {
    if (f == 0 || ring.count < 257)
        return 0;
    float total = 0, weights = 0;
    for (int i = 0; i <= 256; ++i) {
        const float x = 2 * kPi * (k * f * 0.01f) * static_cast<float>(i - 128);
        const float s = std::fabs(x) <= 1e-4f ? 1 : std::sin(x) / x;
        const float w = s * (0.54f - 0.46f * std::cos(static_cast<float>(i) * 2 * kPi / 256));
        total += w * ring.at(static_cast<uint32_t>(i));
        weights += w;
    }
    return weights != 0 ? total / weights : 0;
}

QVPendulumFit QV_pendulum_fit(const QVGaitEntry* e, uint32_t n, float height) {
    QVPendulumFit out;
    const float leg = 0.55f * height;
    if (leg <= 0 || n < 3)
        return out;
    uint32_t lowest = 0;
    for (uint32_t i = 1; i < n; ++i)
        if (e[i].slow < e[lowest].slow)
            lowest = i;
    const float m = std::min(e[lowest].slow, 0.0f);
    if (m == 0 || m == e[0].slow || m == e[n - 1].slow)
        return out;
    const float a0 = std::sqrt(-kGravity * m * leg);
    if (a0 == 0)
        return out;
    const float omega = std::sqrt(kGravity / leg);
    const float tau = static_cast<float>(e[n - 1].time - e[0].time) * 1e-6f / 2;
    if (tau <= 0)
        return out;
    float a = a0;
    for (int i = 0; i < 5; ++i) {
        const float c = a / (2 * std::sqrt(kGravity * leg));
        const float theta1 = c * (std::exp(-omega * tau) - std::exp(omega * tau));
        const float mean = leg * (std::sin(-theta1) - std::sin(theta1)) / (2 * tau);
        const float r = (mean - a0) / a0;
        a *= 1 - r;
        if (std::fabs(r) <= 0.005f)
            break;
    }
    const float c = a / (2 * std::sqrt(kGravity * leg));
    const double mid = (static_cast<double>(e[0].time) + static_cast<double>(e[n - 1].time)) / 2;
    float sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const float t = static_cast<float>((static_cast<double>(e[i].time) - mid) * 1e-6);
        const float theta = c * (std::exp(omega * t) - std::exp(-omega * t));
        const float rate2 = (a / leg) * (a / leg) + (2 * kGravity / leg) * (1 - std::cos(theta));
        const float model =
            -(std::sin(theta) * std::sin(theta) + leg * rate2 * std::cos(theta) / kGravity);
        sum += e[i].centre - model;
    }
    out.amplitude = a;
    out.fit = sum / static_cast<float>(n);
    return out;
}

float QV_gait_asymmetry(float a, float b) {
    return a + b != 0 ? 2 * (a - b) / (a + b) * 100 : 0;
}

float QV_swing_score(float x1, float x2, float x3) {
    return logistic(0.00663f - 0.0429f * x1 - 0.00816f * x2 + 0.0144f * x3);
}

float QV_cycle_regression(const float t[6]) {
    return 27.86758f - 1.14545f * t[0] - 0.75811f * t[1] + 5.80552f * t[2] + 19.42069f * t[3] -
           23.70587f * t[4] - 2.57037f * t[5];
}

float QV_stride_probability(float step, const float x[10]) {
    static constexpr float kBands[4][11] = {
        {-0.53185f, -0.01406f, -0.7927f, 0.62051f, 4.96191f, -14.46989f, 1.4007f, -0.46814f,
         1.98337f, 1.36488f, 1.10053f},
        {0.11221f, -0.02389f, -0.38798f, 0.45518f, 7.89885f, -17.10771f, 2.48444f, -1.60985f,
         -2.43948f, 1.12122f, 0.26453f},
        {-1.37331f, -0.01922f, -0.07009f, 0.17896f, 9.30524f, -8.27251f, 3.39642f, -1.12615f,
         -0.49309f, 0.30927f, -0.16939f},
        {-2.79047f, -0.00453f, 0.01352f, 0.12412f, 4.08158f, 1.11229f, -0.41242f, -1.1809f,
         -0.13027f, -0.1992f, 0.05605f}};
    const float c = 100 * step;
    if (c > 160)
        return 0.0001f;
    const int band = c < 70 ? 0 : c < 100 ? 1 : c < 130 ? 2 : 3;
    float z = kBands[band][0];
    for (int i = 0; i < 10; ++i)
        z += kBands[band][i + 1] * x[i];
    return logistic(z);
}

float QVGaitCycle::cadence() const {
    if (!cadences_ || !cadences_->full())
        return 0;
    const float a = cadences_->at(0), b = cadences_->at(1), c = cadences_->at(2);
    if (a <= 0 || b <= 0 || c <= 0)
        return 0;
    return std::max(std::min(a, b), std::min(std::max(a, b), c));  // the median
}

void QVGaitCycle::sample(const float q[4], const float omega[3], const float alpha[3],
                         uint64_t time) {
    const QVGaitSignals s = QV_gait_signals(q, omega, alpha);
    vertical_.push(s.vertical);
    turning_.push(s.turning);
    yaw_.push(s.yawRate);
    if (!turning_.full())
        return;
    smoothedTurning_ = QV_gait_smooth(turning_);
    const float f = cadence();
    // The low-passes are centred 128 samples back; the entry's time says so.
    constexpr uint64_t kDelay = 2750000;
    QVGaitEntry e{time > kDelay ? time - kDelay : 0, vertical_.full() ? vertical_.at(128) : 0,
                  QV_cadence_lowpass(vertical_, 2.25f, f), QV_cadence_lowpass(vertical_, 1.25f, f),
                  QV_gait_smooth(yaw_)};
    entries_.push(e);
    if (vertical_.full() && f > 0 && entries_.count >= 2)
        entry(e);
}

void QVGaitCycle::clear() {
    open_ = waiting_ = halfSeen_ = 0;
    halfMax_ = halfMin_ = cycleMax_ = largestTurning_ = 0;
    lastCrossing_ = previousCrossing_ = cycleStart_ = 0;
    std::fill(std::begin(rejections), std::end(rejections), 0);
}

void QVGaitCycle::entry(const QVGaitEntry& e1) {
    constexpr float kThreshold = 0.0075f;  // g
    const QVGaitEntry& e2 = entries_.at(entries_.count - 2);
    const float l1 = e1.fast, l2 = e2.fast;
    halfMax_ = std::max(halfMax_, l1);
    halfMin_ = std::min(halfMin_, l1);
    largestTurning_ = std::max(largestTurning_, smoothedTurning_);
    if ((l1 < 0) != (l2 < 0) && l1 != l2) {
        const double u = l2 / static_cast<double>(l2 - l1);
        previousCrossing_ = lastCrossing_;
        lastCrossing_ = e2.time + static_cast<uint64_t>(u * static_cast<double>(e1.time - e2.time));
    }
    const uint64_t since = e1.time - std::min(e1.time, cycleStart_);
    if (waiting_ && since > 2000000) {
        clear();
        return;
    }
    if (!lastCrossing_ || e1.time - std::min(e1.time, lastCrossing_) > 200000)
        return;

    if (l2 >= -kThreshold && l1 < -kThreshold) {
        if (halfMax_ > 0.025f) {  // a downward passage after a real positive half
            open_ = waiting_ = 1;
            cycleMax_ = halfMax_;
            halfMin_ = 0;
            halfMax_ = 0;
            largestTurning_ = smoothedTurning_;
            cycleStart_ = lastCrossing_;
        }
        return;
    }
    if (!(open_ && l2 <= kThreshold && l1 > kThreshold))
        return;
    if (since < 100000)
        return;
    if (l1 - l2 > 0.005f && since <= 200000 && halfMin_ > -0.1f) {
        open_ = waiting_ = 0;  // a steep rise without a real trough: not a step
        return;
    }
    if (since <= 194999 && halfMin_ >= -0.1f)
        return;
    halfSeen_ = 1;
    cycleCadence_ = cadence();
    closeCycle(e1.time);
}

void QVGaitCycle::closeCycle(uint64_t now) {
    open_ = waiting_ = 0;
    // The cycle's entries run from the first after its opening crossing to the newest.
    uint32_t first = entries_.count;
    while (first > 0 && entries_.at(first - 1).time > cycleStart_)
        --first;
    const uint32_t n = entries_.count - first;
    if (n < 2)
        return;
    QVGaitEntry span[256];
    float negative = 0, positive = 0, yaw = 0;
    uint32_t negatives = 0, positives = 0;
    for (uint32_t i = 0; i < n; ++i) {
        span[i] = entries_.at(first + i);
        if (span[i].fast < 0) {
            negative -= span[i].fast;
            ++negatives;
        } else {
            positive += span[i].fast;
            ++positives;
        }
        yaw += span[i].yaw;
    }
    negative = negatives ? negative / static_cast<float>(negatives) : 0;
    positive = positives ? positive / static_cast<float>(positives) : 0;
    const float turn = yaw / static_cast<float>(n) - span[0].yaw;
    const QVPendulumFit fit = QV_pendulum_fit(span, n, height);
    const float duration = static_cast<float>(now - cycleStart_) * 1e-6f;
    const float since =
        havePrevious_
            ? static_cast<float>(cycleStart_ - std::min(cycleStart_, previousTime_)) * 1e-6f
            : 0;
    const bool measured = previousMax_ > 0 && cycleMax_ / previousMax_ > 0.25f;

    if (measured) {
        ++cycles;
        const float swing =
            havePrevious_ ? QV_swing_score(QV_gait_asymmetry(negative, previousNegative_),
                                           QV_gait_asymmetry(largestTurning_, previousTurning_),
                                           QV_gait_asymmetry(positive, previousPositive_))
                          : 0.5f;
        QVGaitRecord r;
        r.previousCycle = previousTime_;
        r.step = fit.amplitude > 0 ? 0.742f * fit.amplitude + 0.11f : 0;
        if (havePrevious_) {
            const float t[6] = {duration,         since, negative, positive, previousDuration_,
                                previousNegative_};
            r.regression = QV_cycle_regression(t);
        }
        r.stepPerCadence = cycleCadence_ > 0 ? r.step / cycleCadence_ : 0;
        const float x[10] = {duration, since,         negative, positive,      largestTurning_,
                             turn,     fit.amplitude, fit.fit,  cycleCadence_, cycleMax_};
        r.strideProbability = duration > 1 ? 0 : QV_stride_probability(r.step, x);
        r.sincePrevious = since;
        r.turn = turn < 0 ? 1 : turn > 0 ? 2 : 0;

        const float tooLong = 0.742f * std::sqrt(0.58f * kGravity * height);
        const float lift = std::max(fit.amplitude - 0.5f, 0.0f);
        const bool failed[6] = {
            !(previousSwing_ < 0.4999f && swing > 0.5001f),
            cycleCadence_ > 2.5f,
            r.step <= 0 || r.step > tooLong,
            !(fit.fit > 0.04f * lift * lift + 0.025f),
            std::fabs(turn - previousTurn_) <= 0.1f,
            since <= 0 || std::fabs(cycleCadence_ - 2 / since) / (2 / since) >= 0.19f,
        };
        bool pass = true;
        for (int k = 0; k < 6; ++k)
            if (failed[k]) {
                pass = false;
                if (rejections[k] < 255)
                    ++rejections[k];
            }
        if (pass) {
            std::copy(std::begin(rejections), std::end(rejections), r.rejections);
            if (output) {
                output->send(reinterpret_cast<const uint8_t*>(&r));
                ++sent;
            }
            std::fill(std::begin(rejections), std::end(rejections), 0);
        }
        previousSwing_ = swing;
    }
    havePrevious_ = true;
    previousTime_ = cycleStart_;
    previousNegative_ = negative;
    previousPositive_ = positive;
    previousTurning_ = largestTurning_;
    previousTurn_ = turn;
    previousMax_ = cycleMax_;
    previousDuration_ = duration;
    halfMax_ = 0;
}
