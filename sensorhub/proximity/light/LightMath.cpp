#include "sensorhub/proximity/light/LightMath.h"

#include <algorithm>
#include <cstring>

uint8_t ALS_integration_register(uint64_t intervalUs) {
    if (intervalUs / 1024 >= 695)
        return 1;
    const uint64_t steps = std::max<uint64_t>(intervalUs / kALSStepUs, 1);
    return static_cast<uint8_t>(256 - steps);
}

uint32_t ALS_reference_steps(uint32_t referenceMs) {
    const uint64_t us = uint64_t{referenceMs} * 1000;
    if (us / 1024 >= 695)
        return 255;
    return static_cast<uint32_t>(std::min<uint64_t>(us / kALSStepUs, 255));
}

uint32_t ALS_low_threshold(uint32_t gainIndex, uint32_t referenceIndex) {
    if (gainIndex >= referenceIndex)
        return 400;
    return std::min<uint32_t>(1600 * (referenceIndex - gainIndex), 12800);
}

uint32_t ALS_gain_index_from_mask(uint32_t mask, uint32_t gainCount) {
    for (uint32_t i = std::min<uint32_t>(gainCount, 32); i-- > 1;)
        if (mask & (1u << i))
            return i;
    return 0;
}

SNXStatus ALS_parse_calibration(const void* data, uint32_t size, ALSCalibration* out) {
    if (!data || size != sizeof(LightCalibrationRecord))
        return kSNXErrorGeneral;
    LightCalibrationRecord r;
    std::memcpy(&r, data, sizeof r);
    if (r.channelCount != kLightChannels)
        return kSNXErrorGeneral;
    // Each gain index selects one of the ten gain factors of a channel, and the reference time
    // divides the boost multipliers.
    if (r.referenceGain >= kALSGains || r.range2Gain >= kALSGains || r.range1Gain >= kALSGains ||
        r.referenceTimeMs == 0)
        return kSNXErrorGeneral;
    ALSCalibration c;
    c.fudge = r.fudge / 16384.0f;
    c.referenceMs = r.referenceTimeMs;
    c.range2Ms = r.range2ThresholdMs;
    c.wakeHintMs = r.wakeHintMs >= r.range2ThresholdMs ? r.wakeHintMs / 2u : r.wakeHintMs;
    c.referenceGain = r.referenceGain;
    c.range2Gain = r.range2Gain;
    c.range1Gain = r.range1Gain;
    for (uint32_t ch = 0; ch < kLightChannels; ++ch) {
        c.lux[ch] = r.luxCoefficients[ch];
        c.kelvin[ch] = r.kelvinCoefficients[ch];
        c.offsets[ch] = r.channels[ch].offset / 256.0f;
        c.gains[ch][0] = 1.0f;
        for (uint32_t i = 0; i < 9; ++i) {
            c.ratios[ch][i] = r.channels[ch].ratios[i];
            c.gains[ch][i + 1] = c.gains[ch][i] * r.channels[ch].ratios[i] / 16384.0f;
        }
    }
    const float t = static_cast<float>(r.referenceTimeMs);
    c.boost[0] = 1.0f;
    c.boost[1] = (700.0f / t + 1.0f) / 2.0f;
    c.boost[2] = 700.0f / t;
    *out = c;
    return kSNXSuccess;
}

uint32_t ALS_normalize(uint32_t raw, float referenceGain, float gain, float offset,
                       uint32_t referenceSteps, uint32_t steps) {
    if (gain <= 0.0f || steps == 0)
        return 0;
    const float n = (static_cast<float>(raw) * referenceGain / gain + offset) *
                    static_cast<float>(referenceSteps) / static_cast<float>(steps);
    if (!(n > 0.0f))
        return 0;
    return n >= 4294967040.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

float ALS_lux(const ALSCalibration& c, const uint32_t* counts) {
    float sum = 0;
    for (uint32_t ch = 0; ch < kLightChannels; ++ch)
        sum += c.lux[ch] * static_cast<float>(counts[ch]);
    return std::min(kALSMaximumLux, std::max(0.0f, c.fudge * sum));
}

float ALS_kelvin(const ALSCalibration& c, const uint32_t* counts) {
    float weighted = 0, total = 0;
    for (uint32_t ch = 0; ch < kLightChannels; ++ch) {
        weighted += c.kelvin[ch] * static_cast<float>(counts[ch]);
        total += static_cast<float>(counts[ch]);
    }
    return total > 0 ? weighted / total : 0.0f;
}

float ALS_temperature(uint16_t word, uint16_t a, uint16_t b) {
    const float offset = b / 1024.0f;
    const float denominator = word / 2048.0f + offset;
    if (denominator <= 0)
        return 0;
    return (a * 602.17f / 32768.0f * offset) / denominator - 279.98f;
}

int32_t ALS_thousandths(float value) {
    const double v = static_cast<double>(value) * 1000.0;
    if (!(v == v))
        return 0;
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v);
}
