// Stabilisation from motion data alone. While the stabiliser monitors (mode 7) it learns each
// axis's bias of the motion-derived target rates and checks that the camera is still; in the
// degraded modes (1 and 8) it integrates the bias-corrected rates and adds the result to the
// targets. Called once per motion sample from the lens controller's task, with values in um.
#pragma once

#include <cstdint>

#include "kfx/core/CObject.h"

struct DegradedOISModeIIRFilterConfigParams {
    uint32_t order;  // 1 or 2
    float b0, b1, b2;
    float a0, a1, a2;
};

struct DegradedOISModeConfigParams {
    uint8_t inputsAreRates;
    uint32_t window;  // W, samples
    uint32_t lag;     // L, samples
    uint32_t means;   // M, at most 15
    DegradedOISModeIIRFilterConfigParams outputFilter;
    float sampleRate;  // Hz
    float varianceThreshold;
    float rangeThreshold;
    uint32_t statisticsPeriod;  // R, samples
    uint32_t integrationMode;
    uint8_t integrateWithChosenMeans;
    uint8_t fallbackAllowed;
    uint8_t highPassOffsets;
    uint8_t trackBestEstimate;
    float fallbackVarianceThreshold;
    float driftRateX, driftRateY;
    uint8_t filterInputs;
    DegradedOISModeIIRFilterConfigParams inputFilter;
};

struct DegradedOISModeInputs {
    int32_t mode;
    float rateX, rateY;
    float targetX, targetY;
};

enum eDegradedOISError : uint32_t {
    kDegradedWindowInvalid = 0x1,
    kDegradedTooManyMeans = 0x2,
    kDegradedFilterInvalid = 0x4,
    kDegradedThresholdInvalid = 0x8,
    kDegradedWindowUnconfigured = 0x10,
    kDegradedHistoryUnconfigured = 0x20,
    kDegradedFilterUnconfigured = 0x40,
    kDegradedUnconfigured = 0x80,
};

// A ring of the last W + L samples whose sum covers the W samples between L and N - 1 old.
struct DegradedOISModeBuffer {
    uint32_t window = 0, lag = 0, length = 0;
    float samples[300]{};
    uint8_t ready = 0;
    uint32_t write = 0, read = 0, seen = 0;
    float sum = 0;
    uint32_t inWindow = 0;
    uint8_t full = 0;
    uint32_t errors = 0;

    bool Configure(uint32_t w, uint32_t l, uint32_t n);
    void Clear();
    void exchange(float v);
};

struct DegradedOISModeIIRFilter {
    uint32_t order = 0;
    float b[3]{}, a[3]{};
    uint8_t ready = 0;
    float x[3]{}, y[3]{};
    float last = 0;
    uint32_t errors = 0;

    bool setParams(const DegradedOISModeIIRFilterConfigParams& c);
    void Clear();
    float update(float v);
};

struct DegradedOISModeMeans {
    uint32_t capacity = 0;
    float entries[15]{};
    uint32_t count = 0, write = 0;
    uint8_t full = 0, ready = 0;
    uint32_t errors = 0;

    void Append(float v);
    float Range();
    void Clear();
};

class DegradedOISMode : public CObject {
public:
    DegradedOISMode(const char* name, CObject* parent);

    void setParams(const DegradedOISModeConfigParams& p);
    void reset();
    void update(const DegradedOISModeInputs* in, float* targetX, float* targetY);

    uint32_t status() const { return m_status; }
    uint32_t errors() const;
    bool configured() const { return m_configured != 0; }
    bool estimateValid() const { return m_estimateValid != 0; }
    float mean(int axis) const { return m_mean[axis]; }
    float variance(int axis) const { return m_variance[axis]; }
    float range(int axis) const { return m_range[axis]; }
    float offset(int axis) const { return m_offset[axis]; }

private:
    struct sBest {
        float score, range, variance, mean;
    };

    void Statistics();
    void Entry(float e, float d);

    DegradedOISModeConfigParams m_config{};
    float m_timeStep = 0, m_invW = 0, m_invW1 = 0;
    DegradedOISModeBuffer m_rate[2], m_square[2];
    DegradedOISModeMeans m_history[2];
    DegradedOISModeIIRFilter m_outputFilter[2], m_inputFilter[2];
    float m_previous[2]{};
    int32_t m_previousMode = 0;
    float m_timeSinceEntry = 0;
    float m_entry[2]{};
    uint32_t m_samples = 0, m_statisticsCount = 0;
    float m_mean[2]{}, m_variance[2]{}, m_range[2]{};
    sBest m_best[2]{};
    float m_chosen[2]{};
    uint8_t m_estimateValid = 0, m_fallback = 0;
    float m_bias[2]{}, m_offsetIntegral[2]{}, m_driftIntegral[2]{};
    float m_offset[2]{};
    float m_output[2]{};
    uint32_t m_status = 0;
    uint8_t m_configured = 0, m_resetDone = 0;
    uint32_t m_errors = 0;
    float m_statRate[2]{};
};
