#include "camera/lens/laws/DegradedOISMode.h"

#include <cmath>

namespace {

constexpr DegradedOISModeConfigParams kDefaults = {
    1,
    200,
    60,
    10,
    {1, 0.9953f, -0.9953f, 0, 1, -0.9906f, 0},
    200,
    46655.39f,
    79.19996f,
    15,
    0,
    1,
    1,
    1,
    0,
    186621.56f,
    107.97f,
    107.97f,
    1,
    {1, 0.9953f, -0.9953f, 0, 1, -0.9906f, 0},
};

}  // namespace

bool DegradedOISModeBuffer::Configure(uint32_t w, uint32_t l, uint32_t n) {
    window = w;
    lag = l;
    length = n;
    Clear();
    ready = n > 0 && n <= 300;
    return ready != 0;
}

void DegradedOISModeBuffer::Clear() {
    for (float& s : samples)
        s = 0;
    write = read = seen = 0;
    sum = 0;
    inWindow = 0;
    full = 0;
    errors = 0;
}

void DegradedOISModeBuffer::exchange(float v) {
    if (!ready) {
        errors |= kDegradedWindowUnconfigured;
        return;
    }
    const float old = samples[write];
    samples[write] = v;
    if (full) {
        sum += samples[read] - old;
        inWindow = length;
    } else {
        if (seen >= lag)
            sum += samples[read];
        inWindow++;
    }
    if (++write == length) {
        write = 0;
        full = 1;
    }
    seen++;
    const int64_t r = int64_t{write} - lag;
    read = static_cast<uint32_t>(r < 0 ? r + length : r);
}

bool DegradedOISModeIIRFilter::setParams(const DegradedOISModeIIRFilterConfigParams& c) {
    if ((c.order != 1 && c.order != 2) || std::fabs(c.a0) < 1e-12f) {
        errors |= kDegradedFilterInvalid;
        ready = 0;
        return false;
    }
    order = c.order;
    b[0] = c.b0;
    b[1] = c.b1;
    b[2] = c.b2;
    a[0] = c.a0;
    a[1] = c.a1;
    a[2] = c.a2;
    if (std::fabs(c.a0 - 1) >= 1e-12f) {
        for (uint32_t i = 0; i <= order; i++)
            b[i] /= c.a0;
        for (uint32_t i = 1; i <= order; i++)
            a[i] /= c.a0;
        a[0] = 1;
    }
    Clear();
    ready = 1;
    return true;
}

void DegradedOISModeIIRFilter::Clear() {
    for (int i = 0; i < 3; i++)
        x[i] = y[i] = 0;
    last = 0;
}

float DegradedOISModeIIRFilter::update(float v) {
    if (!ready) {
        errors |= kDegradedFilterUnconfigured;
        return v;
    }
    float out = b[0] * v + b[1] * x[0] - a[1] * y[0];
    if (order == 2)
        out += b[2] * x[1] - a[2] * y[1];
    x[2] = x[1];
    x[1] = x[0];
    x[0] = v;
    y[2] = y[1];
    y[1] = y[0];
    y[0] = out;
    last = out;
    return v;
}

void DegradedOISModeMeans::Append(float v) {
    if (!ready) {
        errors |= kDegradedHistoryUnconfigured;
        return;
    }
    entries[write] = v;
    write = (write + 1) % capacity;
    if (count < capacity)
        count++;
    full = count == capacity;
}

float DegradedOISModeMeans::Range() {
    if (!ready) {
        errors |= kDegradedHistoryUnconfigured;
        return 0;
    }
    float lo = entries[0], hi = entries[0];
    for (uint32_t i = 1; i < count; i++) {
        lo = std::fmin(lo, entries[i]);
        hi = std::fmax(hi, entries[i]);
    }
    return hi - lo;
}

void DegradedOISModeMeans::Clear() {
    for (float& e : entries)
        e = 0;
    count = write = 0;
    full = 0;
    errors = 0;
}

DegradedOISMode::DegradedOISMode(const char* name, CObject* parent) : CObject(name, parent) {
    setParams(kDefaults);
    reset();
}

void DegradedOISMode::setParams(const DegradedOISModeConfigParams& p) {
    m_config = p;
    m_configured = 0;
    const uint32_t W = p.window, L = p.lag;
    if (!(L < W && W + L <= 299)) {
        m_errors |= kDegradedWindowInvalid;
        return;
    }
    bool ok = true;
    for (int axis = 0; axis < 2; axis++) {
        ok &= m_rate[axis].Configure(W, L, W + L);
        ok &= m_square[axis].Configure(W, L, W + L);
    }
    if (p.means > 15) {
        m_errors |= kDegradedTooManyMeans;
        ok = false;
        m_history[0].ready = m_history[1].ready = 0;
    } else {
        for (auto& h : m_history) {
            h.capacity = p.means;
            h.Clear();
            h.ready = p.means > 0;
        }
    }
    for (int axis = 0; axis < 2; axis++) {
        ok &= m_outputFilter[axis].setParams(p.outputFilter);
        // The input filters take their configuration too, or modes 2 and 3 would integrate 0.
        ok &= m_inputFilter[axis].setParams(p.inputFilter);
    }
    if (!(p.sampleRate > 0 && p.varianceThreshold > 0 && p.rangeThreshold > 0 &&
          p.fallbackVarianceThreshold > 0)) {
        m_errors |= kDegradedThresholdInvalid;
        ok = false;
    }
    if (!ok)
        return;
    m_configured = 1;
    m_timeStep = 1 / p.sampleRate;
    m_invW = 1.0f / static_cast<float>(W);
    m_invW1 = 1.0f / static_cast<float>(W - 1);
}

uint32_t DegradedOISMode::errors() const {
    uint32_t e = m_errors;
    for (int axis = 0; axis < 2; axis++)
        e |= m_rate[axis].errors | m_square[axis].errors | m_history[axis].errors |
             m_outputFilter[axis].errors | m_inputFilter[axis].errors;
    return e;
}

void DegradedOISMode::reset() {
    for (int axis = 0; axis < 2; axis++) {
        m_rate[axis].Clear();
        m_square[axis].Clear();
        m_history[axis].Clear();
        m_outputFilter[axis].Clear();
        m_inputFilter[axis].Clear();
        m_outputFilter[axis].errors = m_inputFilter[axis].errors = 0;
        m_bias[axis] = m_offsetIntegral[axis] = m_driftIntegral[axis] = 0;
        m_offset[axis] = 0;
        m_range[axis] = 2 * m_config.rangeThreshold;
        m_best[axis] = {std::sqrt(2 * m_config.varianceThreshold) + 2 * m_config.rangeThreshold,
                        2 * m_config.rangeThreshold, 2 * m_config.varianceThreshold, 0};
    }
    m_estimateValid = m_fallback = 0;
    m_errors = 0;
    m_samples = m_statisticsCount = 0;
    m_resetDone = 1;
}

void DegradedOISMode::Statistics() {
    const uint32_t W = m_config.window, L = m_config.lag;
    for (int axis = 0; axis < 2; axis++) {
        const DegradedOISModeBuffer& b = m_rate[axis];
        const int64_t l = b.full ? int64_t{W} : int64_t{b.inWindow} - L;
        if (l <= 0)
            return;
        const float n = static_cast<float>(l);
        const float mean = b.sum / n;
        m_mean[axis] = mean;
        m_variance[axis] =
            l < 2 ? 0 : (m_square[axis].sum - 2 * mean * b.sum + n * mean * mean) / (n - 1);
    }
    if (++m_statisticsCount < m_config.statisticsPeriod)
        return;
    m_statisticsCount = 0;
    for (int axis = 0; axis < 2; axis++)
        m_history[axis].Append(m_mean[axis]);
    if (!m_history[0].full)
        return;
    for (int axis = 0; axis < 2; axis++) {
        m_range[axis] = m_history[axis].Range();
        if (m_config.trackBestEstimate) {
            const float score = std::sqrt(m_variance[axis]) + 2 * m_range[axis];
            if (score < m_best[axis].score)
                m_best[axis] = {score, m_range[axis], m_variance[axis], m_mean[axis]};
        }
    }
}

void DegradedOISMode::Entry(float e, float d) {
    const DegradedOISModeConfigParams& c = m_config;
    if (c.fallbackAllowed || c.integrationMode == 1 || c.integrationMode == 3)
        m_bias[0] = m_bias[1] = 0;
    m_offsetIntegral[0] = m_offsetIntegral[1] = 0;
    m_offset[0] = m_offset[1] = 0;
    if (c.highPassOffsets) {
        m_outputFilter[0].Clear();
        m_outputFilter[1].Clear();
    }
    m_status = 2;
    (void)e;
    (void)d;
    m_estimateValid = 0;
    m_fallback = 0;
    if (!m_history[0].full || !m_history[1].full || !m_rate[0].full || !m_rate[1].full)
        return;
    bool valid = true;
    bool fallback = c.fallbackAllowed != 0;
    for (int axis = 0; axis < 2; axis++) {
        float chosen = m_mean[axis];
        float variance = m_variance[axis];
        float range = m_range[axis];
        if (c.trackBestEstimate && m_best[axis].range < range &&
            m_best[axis].variance < c.varianceThreshold) {
            chosen = m_best[axis].mean;
            variance = m_best[axis].variance;
            range = m_best[axis].range;
        }
        m_chosen[axis] = chosen;
        valid &= variance < c.varianceThreshold && range < c.rangeThreshold;
        fallback &= m_variance[axis] < c.fallbackVarianceThreshold;
    }
    m_estimateValid = valid;
    if (!valid)
        m_fallback = fallback;
}

void DegradedOISMode::update(const DegradedOISModeInputs* in, float* targetX, float* targetY) {
    if (!m_configured) {
        m_status = 8;
        m_errors |= kDegradedUnconfigured;
        return;
    }
    const int32_t mode = in->mode;
    if (mode != 1 && mode != 7 && mode != 8) {
        if (!m_resetDone)
            reset();
        m_status = 0;
        return;
    }
    m_resetDone = 0;
    const DegradedOISModeConfigParams& c = m_config;
    float input[2] = {in->rateX, in->rateY};
    if (c.integrationMode == 2 || c.integrationMode == 3) {
        if (c.filterInputs) {
            for (int axis = 0; axis < 2; axis++) {
                m_inputFilter[axis].update(input[axis]);
                input[axis] = m_inputFilter[axis].last;
            }
        }
        const float drift[2] = {c.driftRateX, c.driftRateY};
        for (int axis = 0; axis < 2; axis++) {
            input[axis] += m_driftIntegral[axis];
            m_driftIntegral[axis] += m_timeStep * drift[axis];
        }
    }
    const float target[2] = {in->targetX, in->targetY};
    float out[2] = {m_output[0], m_output[1]};
    if (m_samples > 0) {
        for (int axis = 0; axis < 2; axis++) {
            const float r =
                c.inputsAreRates ? input[axis] : (input[axis] - m_previous[axis]) * c.sampleRate;
            m_statRate[axis] = r;
            m_rate[axis].exchange(r);
            m_square[axis].exchange(r * r);
        }
        Statistics();
        const bool degraded = mode == 1 || mode == 8;
        const bool entering = degraded && m_previousMode == 7;
        if (entering) {
            m_timeSinceEntry = 0;
            for (int axis = 0; axis < 2; axis++)
                m_entry[axis] = c.inputsAreRates ? 0 : input[axis];
        } else if (degraded) {
            m_timeSinceEntry += m_timeStep;
        }
        if (mode == 7) {
            if (c.highPassOffsets) {
                for (int axis = 0; axis < 2; axis++)
                    m_outputFilter[axis].x[0] = input[axis];
            }
            m_status = 1;
            out[0] = target[0];
            out[1] = target[1];
        } else if (entering) {
            Entry(input[0], input[1]);
            for (int axis = 0; axis < 2; axis++)
                out[axis] = target[axis] + m_offset[axis];
        } else {
            const bool bias = c.fallbackAllowed || c.integrationMode == 1 || c.integrationMode == 3;
            if (bias) {
                for (int axis = 0; axis < 2; axis++)
                    m_bias[axis] += (m_statRate[axis] - m_mean[axis]) * m_timeStep;
            }
            bool raw = false;
            float rawOffset[2] = {0, 0};
            if (c.integrationMode != 0 && c.integrationMode != 2) {
                m_status = 4;
                m_offset[0] = m_bias[0];
                m_offset[1] = m_bias[1];
            } else if (m_estimateValid) {
                raw = true;
                for (int axis = 0; axis < 2; axis++) {
                    if (c.integrateWithChosenMeans && c.inputsAreRates) {
                        m_offsetIntegral[axis] += (input[axis] - m_chosen[axis]) * m_timeStep;
                        rawOffset[axis] = m_offsetIntegral[axis];
                    } else if (c.integrateWithChosenMeans) {
                        rawOffset[axis] =
                            input[axis] - m_entry[axis] - m_timeSinceEntry * m_chosen[axis];
                    } else {
                        rawOffset[axis] = c.inputsAreRates ? input[axis] * m_timeSinceEntry
                                                           : input[axis] - m_entry[axis];
                    }
                }
            } else if (c.fallbackAllowed) {
                if (m_fallback) {
                    m_status = 4;
                    m_offset[0] = m_bias[0];
                    m_offset[1] = m_bias[1];
                } else {
                    m_status = 3;
                    m_offset[0] = m_offset[1] = 0;
                }
            } else {
                raw = true;
                for (int axis = 0; axis < 2; axis++)
                    rawOffset[axis] = input[axis] - m_entry[axis];
            }
            if (raw) {
                for (int axis = 0; axis < 2; axis++) {
                    if (c.highPassOffsets) {
                        m_outputFilter[axis].update(rawOffset[axis]);
                        m_offset[axis] = m_outputFilter[axis].last;
                    } else {
                        m_offset[axis] = rawOffset[axis];
                    }
                }
                m_status =
                    c.highPassOffsets ? (m_estimateValid ? 6 : 7) : (m_estimateValid ? 5 : 3);
            }
            for (int axis = 0; axis < 2; axis++)
                out[axis] = target[axis] + m_offset[axis];
        }
    }
    m_output[0] = out[0];
    m_output[1] = out[1];
    *targetX = out[0];
    *targetY = out[1];
    m_previousMode = mode;
    m_previous[0] = input[0];
    m_previous[1] = input[1];
    m_samples++;
}
