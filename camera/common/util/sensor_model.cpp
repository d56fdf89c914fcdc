/*
 * Two independent helpers for sensor noise: one evaluates a noise model as a curve over signal
 * levels, the other picks a configuration's row in the table of such models.
 */
#include "camera/common/util/sensor_model.h"

#include <algorithm>
#include <cmath>

#include "platform/arithmetic.h"

void computeNoiseModelCurve(const sSensorNoiseModel* model, uint16_t gain, uint8_t shift,
                            const uint16_t* levels, uint8_t count, uint32_t* out) {
    const float conversion = static_cast<float>(model->conversionGain) / 65536;
    const float p = static_cast<float>(model->readNoiseHighGain) / 65536;
    const float q = static_cast<float>(model->readNoiseUnityGain) / 65536;
    // Q8, so 256 is a gain of 1.
    const float g = gain / 256.0f;

    // Parts the read noise into what the gain amplifies and what is added after it. Measurements
    // that disagree with this model would make one of the two variances negative.
    const float s = p * p + q * q;
    const float t = q * q + p * p / 64;
    const float beforeGain = std::max(1.0332f * s - 1.0481f * t, 0.0f);
    const float afterGain = std::max(2.064f * t - 1.0481f * s, 0.0f);
    // The part before the gain scales with its square, as variances do; the part after it does
    // not.
    const float readVariance = g * g * beforeGain + afterGain;

    for (int i = 0; i < count; i++) {
        // Grows with the level, so at level 0 only the read noise remains. The conversion gain
        // must not be 0.
        const float shotVariance = g * levels[i] / conversion;
        // Variances are added before the root is taken. With `shift` 4, a deviation of 2.5 is
        // stored as 40; the added half rounds to nearest.
        out[i] = platform::SaturateCast<uint32_t>(
            std::ldexp(conversion * std::sqrt(shotVariance + readVariance), shift) + 0.5f);
    }
}

uint32_t GetSensorConfigMode(uint16_t binningH, uint16_t binningV, uint8_t binningType, bool hdr,
                             bool nonQuadra, bool) {
    constexpr uint32_t kFullResolution = 0;
    constexpr uint32_t kHdr = 10;
    constexpr uint32_t kNonQuadra = 11;
    constexpr uint32_t kOther = 12;
    static constexpr struct {
        uint8_t type;
        uint8_t both, horizontal, vertical;
    } kBinnedModes[] = {{2, 1, 2, 3}, {1, 4, 5, 6}, {4, 7, 8, 9}};

    // These readouts override any binning, and HDR wins when both flags are set.
    if (hdr || nonQuadra)
        return hdr ? kHdr : kNonQuadra;
    if (binningH == 0 && binningV == 0)
        return kFullResolution;
    if (binningH > 1 || binningV > 1)
        return kOther;
    for (const auto& modes : kBinnedModes) {
        if (modes.type != binningType)
            continue;
        // Both axes are 0 or 1 by now and not both 0, so equal means both are binned.
        if (binningH == binningV)
            return modes.both;
        // Type 1 binned only horizontally gives row 5, only vertically row 6.
        return binningH ? modes.horizontal : modes.vertical;
    }
    return kOther;
}
