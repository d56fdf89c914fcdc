#include "sensorhub/proximity/radar/TambourDetector.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kHalfLightMmPerUs = 299704.66f * 0.5f;

// Division where a zero count or factor would trap natively and give 0 on the chip.
float ratio(float a, float b) {
    return b != 0.0f ? a / b : 0.0f;
}

}  // namespace

TambourDerived Tambour_derive(const VL62L0Frame& f, const TambourScanConstants& c) {
    TambourDerived d{};
    const float n = static_cast<float>(c.N), m1 = static_cast<float>(f.M1);
    const float shift = static_cast<float>(1u << c.shift);
    d.rawRange = c.K * ratio(static_cast<float>(f.S0) - static_cast<float>(f.S3), n * m1) *
                 kHalfLightMmPerUs;
    d.A1 = 1000.0f * ratio(static_cast<float>(static_cast<int32_t>(f.S1)), c.K * 6 * n * m1);
    d.A2 = 1000.0f * ratio(static_cast<float>(f.S2), c.K * 4 * shift * m1);
    d.A3 = 1000.0f * ratio(static_cast<float>(static_cast<int32_t>(f.S4)), c.K * 6 * n * m1);
    d.sum = d.A1 + d.A2;
    if (c.driftCompensation) {
        const float t0 = static_cast<float>(c.referenceCode);
        const float k = 1.0f + 0.0207f * (static_cast<float>(c.thresholdCode) - t0);
        d.A1 = ratio(d.A1, k), d.A2 = ratio(d.A2, k), d.sum = ratio(d.sum, k);
    }
    d.A1c = ratio(d.A1, f.G);
    d.A2c = ratio(d.A2, f.G);
    const float duration = c.K * 6 * (n + shift) * m1;
    d.duration = static_cast<uint16_t>(std::clamp(duration, 0.0f, 65535.0f));
    d.S3Mean = static_cast<uint8_t>(
        std::clamp(std::round(ratio(static_cast<float>(f.S3), n * m1)), 0.0f, 255.0f));
    return d;
}

float Tambour_reported_range(float rawRange, float A1c, const TambourRangeInputs& in) {
    float R = rawRange + in.fuseOffset;
    if (in.calibrated)
        R = std::max(0.0f, rawRange + in.profileOffset);
    const float a = A1c * in.amplitudeScale;
    if (in.options & 2) {
        const float b = in.V2 * in.amplitudeScale;
        R = ratio(a * R - b * in.V3, a - b);
    } else if (in.options & 1) {
        R = ratio(a * R, a - in.V1 * in.amplitudeScale);
    }
    return R == R ? std::clamp(R, 0.0f, 300.0f) : 0.0f;
}

bool TambourNearDetector::update(float S, float minimumLevel, float gainScale, bool ratioLow) {
    const float d = S - minimumLevel;
    excess = d * gainScale;
    if (!on && d > 1500.0f && !ratioLow)
        on = true;
    else if (on && (d < 1000.0f || ratioLow))
        on = false;
    return on;
}
