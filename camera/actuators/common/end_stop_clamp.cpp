#include "camera/actuators/common/end_stop_clamp.h"

#include <cmath>

#include "camera/actuators/common/actuator_arithmetic.h"

namespace actuator {

void EndStopClamp::ModeSet(int32_t mode) {
    m_mode = mode;
    if (mode == 0) {
        m_retries = 0;
    } else if (mode == 2) {
        const uint16_t threshold = m_learning == EndStopLearning::kSignedLag ? 10 : 60;
        m_threshold = threshold;
        m_thresholdBase = threshold;
        m_maxRetries = 100;
        m_retries = 0;
        m_top = kArmedTop;
        m_bottom = kArmedBottom;
        m_bottomLearnable = true;
        m_topLearnable = true;
        if (m_learning == EndStopLearning::kHeightWindow) {
            m_learnCount = 0;
        }
    }
}

int32_t EndStopClamp::Compute(int32_t target, int32_t measured) {
    if (m_mode == 0) {
        return target;
    }
    m_model =
        kModelA * m_model + kModelB * static_cast<float>(int64_t{m_previousMeasured} + measured);
    const float lag = static_cast<float>(m_output1) - m_model;
    float weight = 0.0f;
    if (std::abs(int64_t{m_output1} - m_output2) <= kSteadyStep) {
        ++m_settleCount;
        m_lastError = lag;
        if (m_settleCount == kSettleStart) {
            m_errorMin = m_errorMax = lag;
        } else if (m_settleCount > kSettleStart) {
            m_errorMin = lag < m_errorMin ? lag : m_errorMin;
            m_errorMax = lag > m_errorMax ? lag : m_errorMax;
            weight = m_settleCount > m_threshold ? 1.0f : 0.0f;
        }
    } else {
        m_settleCount = 0;
        m_previousContact = m_contact;
        m_lastError = lag;
    }
    const float error = lag * weight;
    m_contact = std::fabs(error) < static_cast<float>(kContactBand);
    if (!m_contact) {
        Learn(error);
    }
    m_previousMeasured = measured;
    const int32_t out = Clamp(target, m_bottom, m_top);
    m_output2 = m_output1;
    m_output1 = out;
    return out;
}

void EndStopClamp::Learn(float error) {
    const float spread = std::fabs(m_errorMax - m_errorMin);
    if (spread >= kSpreadLimit) {
        if (m_retries < m_maxRetries) {
            m_settleCount = kSettleStart - 1;
            ++m_retries;
            m_threshold = static_cast<uint16_t>(m_thresholdBase + 30);
        } else if (m_learning == EndStopLearning::kHeightWindow) {
            ++m_learnCount;
        }
        return;
    }
    const int32_t output = m_output1;
    if (m_learning == EndStopLearning::kSignedLag) {
        // Where the lens rests: the output less the lag.
        const double rest = static_cast<double>(output) - error;
        if (error < 0 && output < 12800 && rest >= -28159 && rest < 23040 && m_bottomLearnable) {
            m_bottom = SaturatingInt(rest + kStopMargin);
            m_bottomLearnable = false;
        } else if (error > 0 && output > 38400 && m_topLearnable &&
                   rest - kStopMargin > static_cast<double>(m_bottom) + 25600) {
            m_top = SaturatingInt(rest - kStopMargin);
            m_topLearnable = false;
        }
        return;
    }
    const int64_t rest = int64_t{output} - SaturatingInt(error);
    const int64_t aboveBottom = rest - m_bottom;
    if (output > 38400 && aboveBottom >= 28161 && aboveBottom <= 104959 && m_topLearnable) {
        m_top = static_cast<int32_t>(rest - kStopMargin);
        m_topLearnable = false;
    }
    if (output <= 12799 && rest >= -28159 && rest <= 23039 && m_bottomLearnable) {
        m_bottom = static_cast<int32_t>(rest + kStopMargin);
        m_bottomLearnable = false;
        ++m_learnCount;
    }
}

}  // namespace actuator
