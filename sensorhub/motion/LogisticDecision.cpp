/*
 * Turns the spectra of a 100 Hz window into a yes, a no or a not-ready result. The motion
 * classifier's feature walk calls computeFeatures, which leaves three numbers in the sink; the
 * signal sent after the walk then runs onFeatures, which hands them to decide and publishes the
 * result, not-ready ones included. A configuration sets the model and the sink's bins together, so
 * the limits fit the features they are compared with.
 */
#include "sensorhub/motion/LogisticDecision.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Band energies over at most bins 0 … 127, whatever limits the host sent.
float band_energy(const float* sum, const float* y, bool withoutY, uint32_t lo, uint32_t hi) {
    float e = 0;
    for (uint32_t i = lo; i <= hi && i < 128; ++i)
        e += withoutY ? sum[i] - y[i] : sum[i];
    return 0.125f * e;
}

bool has_shortcut(uint8_t kind) {
    constexpr uint8_t kKinds[] = {8,  9,  10, 11, 12, 13, 14, 16, 17,
                                  21, 22, 23, 24, 25, 32, 34, 35, 36};
    return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

}  // namespace

void QVDecisionFeatures::computeFeatures(const QVSpectralWindow& window, const float*,
                                         const float* y, const float*, const float* sum) {
    // The feature walk also calls sinks for rates they did not ask for; without this test the 50
    // and 25 Hz windows would overwrite the features.
    if (window.rate != 100)
        return;
    const bool withoutY = selector == 19;
    feature1 = band_energy(sum, y, withoutY, bins[0], bins[1]);
    feature2 = band_energy(sum, y, withoutY, bins[2], bins[3]);
    QVWindowStats<256> angles;
    for (uint32_t i = 0; i < window.x->ring.count; ++i) {
        const float x = window.x->ring.at(i), yy = window.y->ring.at(i), z = window.z->ring.at(i);
        angles.push(std::atan2(x, std::sqrt(yy * yy + z * z)));
    }
    const float mean = std::fabs(angles.mean());
    feature3 = mean > 0 ? std::sqrt(angles.variance()) / mean : 0;
}

void QVLogisticModel::configure(const QVLogisticConfiguration& c, QVDecisionFeatures& features) {
    enabled_ = c.kind != 0;
    if (!enabled_)
        return;
    c_ = c;
    features.selector = c.kind;
    for (int i = 0; i < 4; ++i)
        features.bins[i] = std::min<uint32_t>(c.bins[i], 127);
    voteCount_ = 0;
    if (c.windowLength >= 1 && c.windowLength <= 29)
        capacity_ = c.windowLength;
}

QVLogisticResult QVLogisticModel::decide(float feature1, float feature2, float feature3) {
    QVLogisticResult result;
    if (!enabled_)
        return result;
    const float f1 = feature1 * 100, f2 = feature2 * 100;
    // The limits settle the clear cases, and the model is evaluated only for what remains. Its
    // coefficients act on the features times 100: 0.02 enters as 2.
    if (f1 > c_.c[7] * 100)
        p_ = 1;
    else if (f1 < c_.c[6] * 100)
        p_ = 0;
    else if (has_shortcut(c_.kind) && f2 > c_.c[8] * 100)
        p_ = 1;
    else {
        const float e = std::exp(c_.c[0] + c_.c[1] * f1 + c_.c[2] * f2 + c_.c[3] * f1 * f2 +
                                 c_.c[4] * f1 * f1 + c_.c[5] * f2 * f2);
        // A large exponent overflows to infinity, and infinity over infinity would be NaN, so the
        // limit 1 is taken directly.
        p_ = std::isinf(e) ? 1 : e / (e + 1);
    }
    if (c_.useAverage)
        average_.push(feature3);

    // The oldest vote leaves at the front, which keeps the newest at voteCount_ − 1.
    if (voteCount_ == capacity_) {
        std::memmove(votes_, votes_ + 1, capacity_ - 1);
        --voteCount_;
    }
    votes_[voteCount_++] = p_ > c_.voteThreshold;

    // With a window of 5, calls 1 to 5 raise warmUp_ along with the vote count and report not
    // ready; the 6th, where the count stays at 5, is the first to be decided.
    if (voteCount_ > warmUp_) {
        ++warmUp_;
        result.state = QVLogisticResult::kNotReady;
        result.decision = p_ > c_.confidenceThreshold;
        return result;
    }
    uint32_t positive = 0;
    for (uint32_t i = 0; i < voteCount_; ++i)
        positive += votes_[i];
    // A tie counts as yes: 3 votes are enough out of 5 and also out of 6.
    const bool yes = c_.anyVote ? positive > 0 : positive >= (voteCount_ + 1) / 2;
    result.state = yes ? QVLogisticResult::kPositive : QVLogisticResult::kNegative;
    const float confidence = yes ? p_ : 1 - p_;
    result.decision = confidence > c_.confidenceThreshold;
    // A yes carried only by older votes is reported without confidence.
    if (c_.anyVote && yes && !votes_[voteCount_ - 1])
        result.decision = 0;
    if (yes && c_.useAverage && average_.mean() > c_.averageThreshold) {
        result.state = QVLogisticResult::kNegative;
        result.decision = 1;
    }
    return result;
}

QVLogisticDecision::QVLogisticDecision()
    : features_(QV_channel(kQVChannelDecisionFeatures)),
      configuration_(QV_channel(kQVChannelOnBodyParameters)) {}

void QVLogisticDecision::attach(RunLoop* loop, QVSNXService*) {
    QV_link_feature_sink(&sink);
    features_.setCallback(onFeatures, this);
    configuration_.setCallback(onConfiguration, this);
    loop->addSource(&features_.event);
    loop->addSource(&configuration_.event);
    features_.enable();
    configuration_.enable();
}

uint32_t QVLogisticDecision::onConfiguration(void* argument) {
    auto* self = static_cast<QVLogisticDecision*>(argument);
    const auto c = self->configuration_.read<QVLogisticConfiguration>();
    self->model.configure(c, self->sink);
    return 0;
}

uint32_t QVLogisticDecision::onFeatures(void* argument) {
    auto* self = static_cast<QVLogisticDecision*>(argument);
    const QVLogisticResult r =
        self->model.decide(self->sink.feature1, self->sink.feature2, self->sink.feature3);
    QV_publish(QV_channel(kQVChannelOnBodyDecision), &r);
    return 0;
}
