#pragma once

// The classifier's activity features (the 25 inputs of its class model), the low-band energy
// that the step-activity machine compares, the pace tracker that learns the user's walking pace
// from the step detector's runs, and the sender of the classifier's records to the host.

#include <cstdint>

#include "sensorhub/framework/snx.h"
#include "sensorhub/motion/SpectralFeatures.h"

// A stretch of a 100 Hz spectrum: a run of bins above the threshold, a gap between runs, or none.
struct QVSpectralSegment {
    enum : uint32_t { kRun = 0, kGap = 1, kNone = 2 };
    uint32_t kind = kNone;
    uint32_t start = 0;  // bins, [start, end)
    uint32_t end = 0;
    float amplitude = 0;       // mean of the bins; the start bin's value when start = end
    float startFrequency = 0;  // Hz
    float width = 0;           // Hz
    float centre = 0;          // Hz
    uint32_t length() const { return kind == kNone ? 0 : end - start + 1; }
};
static_assert(sizeof(QVSpectralSegment) == 28);

QVSpectralSegment QV_segment(uint32_t kind, uint32_t start, uint32_t end, const float* spectrum);

class QVActivityFeatures final : public QVFeatureSink {
public:
    static constexpr int kCount = 25;

    bool wantsWindow(uint32_t rate) override { return rate == 50 || rate == 100; }
    void computeFeatures(const QVSpectralWindow& window, const float* x, const float* y,
                         const float* z, const float* sum) override;
    bool wantsAlternateSpectrum(uint32_t rate) override { return rate == 50; }
    const float* values() const { return features; }
    bool isReady() const { return ready != 0; }

    uint8_t ready = 0;
    float previousSum[128] = {};
    float features[kCount] = {};
    uint64_t lastTime = 0;  // µs, of the last 100 Hz window

private:
    void window100(uint64_t time, const float* sum);
    void window50(const QVSpectralWindow& window, const float* x, const float* y, const float* z,
                  const float* sum);
};

// Σ of x² + y² + z² over bins 2 … 21 of each 100 Hz window.
class QVLowBandEnergy final : public QVFeatureSink {
public:
    bool wantsWindow(uint32_t rate) override { return rate == 100; }
    void computeFeatures(const QVSpectralWindow& window, const float* x, const float* y,
                         const float* z, const float* sum) override;

    float energy = 0;
};

// Learns the pace (s per m) and cadence (steps per s) of a user from runs of steps: a run joins
// the learned history once it agrees with the runs before it.
class QVPaceTracker {
public:
    enum : int32_t { kIdle = 0, kLearning = 1, kLearned = 2 };

    void update(int32_t steps, float duration, float distance);
    void reset();

    int32_t state = kIdle;
    int32_t forgetCountdown = 0;
    float pace = 0;     // s per m
    float cadence = 0;  // steps per s
    int32_t pending = 0;
    int32_t smallCount = 0;
    // Records {duration s, steps, distance m, pace s/m}.
    QVVectorStats<16> history;
    QVVectorStats<8> recent;

private:
    void accept();
    void restart(const QVVector4& record);
};

// Sends a classifier record of 44 bytes to the host, stamped at byte 9 with the time it leaves.
class QVClassifierOutput {
public:
    static constexpr uint32_t kSize = 44;
    virtual void send(const uint8_t* record) = 0;

protected:
    ~QVClassifierOutput() = default;
};

class QVServiceClassifierOutput final : public QVClassifierOutput {
public:
    explicit QVServiceClassifierOutput(SNXServiceRecord** holder) : holder_(holder) {}
    void send(const uint8_t* record) override;

private:
    SNXServiceRecord** holder_;
};
