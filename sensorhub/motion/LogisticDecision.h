#pragma once

// The on-body decision: two band energies and a tilt-variation measure of each 100 Hz window,
// a quadratic logistic model from the host, and a vote over recent windows. The module only
// computes; what its two states mean is the host's reading.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/QVModule.h"
#include "sensorhub/motion/SpectralFeatures.h"

// The host's configuration, as command 12 carries it to channel 11.
struct __attribute__((packed)) QVLogisticConfiguration {
    float c[9];  // c0 … c5 the model, c6/c7 lower/upper feature-1 limits, c8 the feature-2 limit
    uint32_t bins[4];  // first low, first high, second low, second high
    uint8_t reserved[4];
    float voteThreshold;
    float averageThreshold;
    uint32_t windowLength;  // votes, used when 1 … 29
    float confidenceThreshold;
    uint8_t anyVote;
    uint8_t useAverage;
    uint8_t kind;  // 0 disables
    uint8_t unused[2];
};
static_assert(sizeof(QVLogisticConfiguration) == 77);
static_assert(offsetof(QVLogisticConfiguration, bins) == 36);
static_assert(offsetof(QVLogisticConfiguration, voteThreshold) == 56);
static_assert(offsetof(QVLogisticConfiguration, windowLength) == 64);
static_assert(offsetof(QVLogisticConfiguration, anyVote) == 72);
static_assert(offsetof(QVLogisticConfiguration, kind) == 74);

struct QVLogisticResult {
    enum : uint32_t { kNegative = 0, kPositive = 1, kNotReady = 3 };
    uint32_t state = kNotReady;
    uint32_t decision = 0;
};
static_assert(sizeof(QVLogisticResult) == 8);

// The three features of the 100 Hz windows.
class QVDecisionFeatures final : public QVFeatureSink {
public:
    bool wantsWindow(uint32_t rate) override { return rate == 100; }
    void computeFeatures(const QVSpectralWindow& window, const float* x, const float* y,
                         const float* z, const float* sum) override;

    float feature1 = 0, feature2 = 0, feature3 = 0;
    uint8_t selector = 0;
    uint32_t bins[4] = {};  // inclusive ranges; each limit at most 127
};

// The decision without its channels, so that it can be driven alone.
class QVLogisticModel {
public:
    static constexpr uint32_t kMaximumWindow = 30;

    // Takes a configuration from the host: a kind of 0 only disables.
    void configure(const QVLogisticConfiguration& c, QVDecisionFeatures& features);
    QVLogisticResult decide(float feature1, float feature2, float feature3);
    bool enabled() const { return enabled_; }
    float probability() const { return p_; }

private:
    QVLogisticConfiguration c_{};
    bool enabled_ = false;
    float p_ = 1.0f;
    uint16_t warmUp_ = 0;
    uint8_t votes_[kMaximumWindow] = {};
    uint32_t voteCount_ = 0;
    uint32_t capacity_ = kMaximumWindow;
    QVWindowStats<30> average_;
};

class QVLogisticDecision final : public QVModule {
public:
    QVLogisticDecision();
    void attach(RunLoop* loop, QVSNXService* service) override;

    QVDecisionFeatures sink;
    QVLogisticModel model;

private:
    static uint32_t onConfiguration(void* self);
    static uint32_t onFeatures(void* self);

    QVSignalListener features_;
    QVMailboxListener<sizeof(QVLogisticConfiguration)> configuration_;
};
