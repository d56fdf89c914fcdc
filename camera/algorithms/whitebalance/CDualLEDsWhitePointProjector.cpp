/*
 * Computes white-balance gains for a frame lit by two LEDs, as a blend between the ambient white
 * point and the nearest one allowed around the flash. ParamInit must run first: it selects a
 * configuration and stores the centre, axes and rotation of an ellipse in chromaticity space,
 * which WhitePointProject only reads. WhitePointProject turns the incoming gains into a
 * chromaticity, pulls it onto a polygon when it falls outside the ellipse, and derives one weight
 * from the distance moved and the lux ratios. That weight drives both the gains and the optional
 * CCM blend.
 */
#include "camera/algorithms/whitebalance/CDualLEDsWhitePointProjector.h"

#include <algorithm>
#include <cmath>

namespace {

// a / b, or 0 when b is 0: degenerate gains and white points give finite results.
float QuotientOrZero(float a, float b) {
    return b == 0 ? 0.0f : a / b;
}

struct sChromaticity {
    float x;
    float y;
};

// out must not be the same array as v, because one row is written while later rows still read v.
void Multiply3(const float* m, const float (&v)[3], float (&out)[3]) {
    for (size_t row = 0; row < 3; ++row) {
        out[row] = m[row * 3] * v[0] + m[row * 3 + 1] * v[1] + m[row * 3 + 2] * v[2];
    }
}

sChromaticity ChromaticityOf(const float (&xyz)[3]) {
    float sum = xyz[0] + xyz[1] + xyz[2];
    return {QuotientOrZero(xyz[0], sum), QuotientOrZero(xyz[1], sum)};
}

// The camera's G/R and G/B under the white point p at luminance y.
void GainsOf(const float* xyzToRgb, sChromaticity p, float y, float* gainR, float* gainB) {
    // X and Z are rebuilt from Y: p = (0.25, 0.5) at y = 1 gives (0.5, 1, 0.5). The luminance
    // cancels out of the gains unless it is 0, when both gains become 0.
    float xyz[3] = {QuotientOrZero(p.x * y, p.y), y, QuotientOrZero((1 - p.x - p.y) * y, p.y)};
    float rgb[3];
    Multiply3(xyzToRgb, xyz, rgb);
    *gainR = QuotientOrZero(rgb[1], rgb[0]);
    *gainB = QuotientOrZero(rgb[1], rgb[2]);
}

// The twelve-sided polygon inscribed in the ellipse of unit axes, from its leftmost vertex round
// to it again.
constexpr float kPolygon[13][2] = {
    {-0.5f, 0.0f},       {-0.433013f, -0.25f}, {-0.25f, -0.433013f}, {0.0f, -0.5f},
    {0.25f, -0.433013f}, {0.433013f, -0.25f},  {0.5f, 0.0f},         {0.433013f, 0.25f},
    {0.25f, 0.433013f},  {0.0f, 0.5f},         {-0.25f, 0.433013f},  {-0.433013f, 0.25f},
    {-0.5f, 0.0f},
};

// The point of the polygon scaled by (a, b) nearest to (u, v); the earlier segment wins ties.
void NearestOnPolygon(float a, float b, float* u, float* v) {
    float bestU = 0;
    float bestV = 0;
    float best = 0;
    for (size_t i = 0; i < 12; ++i) {
        float x0 = a * kPolygon[i][0];
        float y0 = b * kPolygon[i][1];
        float ex = a * kPolygon[i + 1][0] - x0;
        float ey = b * kPolygon[i + 1][1] - y0;
        float t = std::clamp(QuotientOrZero((*u - x0) * ex + (*v - y0) * ey, ex * ex + ey * ey),
                             0.0f, 1.0f);
        float px = x0 + t * ex;
        float py = y0 + t * ey;
        float d = (*u - px) * (*u - px) + (*v - py) * (*v - py);
        // The first segment is taken unconditionally, so the initial best of 0 is not compared.
        if (i == 0 || d < best) {
            best = d;
            bestU = px;
            bestV = py;
        }
    }
    *u = bestU;
    *v = bestV;
}

// For whole lux values the result lies in (0, 1]: (400, 100) gives 1, (0, 300) gives 1/300 and (0,
// 0) gives 1.
float RatioOrOne(float a, float b) {
    float divisor = std::max(a, b);
    return std::max(a, 1.0f) / (divisor == 0 ? 1.0f : divisor);
}

}  // namespace

float sThreePointCurvePairs::Value(float v) const {
    size_t first = v < point[1][0] ? 0 : 1;
    float x0 = point[first][0];
    float y0 = point[first][1];
    float x1 = point[first + 1][0];
    float y1 = point[first + 1][1];
    float t = std::clamp(QuotientOrZero(v - x0, x1 - x0), 0.0f, 1.0f);
    return std::clamp(y0 + t * (y1 - y0), 0.0f, 1.0f);
}

// Horner's scheme without clamping: r = 0 gives c[5], r = 1 the sum of the coefficients.
float sMixRatioPolynomial::Value(float r) const {
    float p = c[0];
    for (size_t i = 1; i < 6; ++i) {
        p = p * r + c[i];
    }
    return p;
}

void CDualLEDsWhitePointProjector::ParamInit(float strength, float mixRatio, eFlashLEDType type,
                                             const sPerModuleLEDCalibData* calibration,
                                             const sDualLEDsWhitePointProjectionConfig* own) {
    switch (static_cast<uint32_t>(type)) {
    case 0:
    case 1:
        m_config = &_ledWhitePointProjectionConfigClassic;
        break;
    case 2:
        m_config = &_ledWhitePointProjectionConfigDeepRed;
        break;
    case 3:
        m_config = &_ledWhitePointProjectionConfigQ59DualFlash;
        break;
    case 6:
        m_config = &_ledWhitePointProjectionConfigDisplay;
        break;
    case 7:
        m_config = &_ledWhitePointProjectionConfigQ376;
        break;
    case 9:
    case 10:
    case 11:
        // The pointer is kept rather than a copy, so own must outlive its use by this object; a
        // null own leaves the earlier choice in place.
        if (own != nullptr) {
            m_config = own;
        }
        break;
    default:
        break;
    }
    m_mixRatio = mixRatio;
    m_strength = strength;

    const sDualLEDsWhitePointProjectionConfig& config = *m_config;
    float r = std::min(mixRatio, 1.0f);
    m_cx = config.whitePointX.Value(r);
    m_cy = config.whitePointY.Value(r);
    m_a = config.axisA.Value(r);
    m_b = config.axisB.Value(r);
    // Cosine and sine come from separate polynomials and are not renormalised. The projection uses
    // the transposed rotation as its inverse, so their squares must add up to about 1.
    m_c = config.cosine.Value(r);
    m_s = config.sine.Value(r);

    if (calibration != nullptr && calibration->valid) {
        float rgb1[3] = {calibration->led1RedOverGreen, 1, calibration->led1BlueOverGreen};
        float rgb2[3] = {calibration->led2RedOverGreen, 1, calibration->led2BlueOverGreen};
        float xyz1[3];
        float xyz2[3];
        Multiply3(config.rgbToXyz, rgb1, xyz1);
        Multiply3(config.rgbToXyz, rgb2, xyz2);
        sChromaticity led1 = ChromaticityOf(xyz1);
        sChromaticity led2 = ChromaticityOf(xyz2);
        m_cx = (1 - r) * led1.x + r * led2.x;
        m_cy = (1 - r) * led1.y + r * led2.y;
        // An axis of 0.06 becomes 0.015, while 0.02 would become 0.005 and is raised to 0.01. The
        // rotation stays that of the configuration.
        m_a = std::max(0.01f, m_a / 4);
        m_b = std::max(0.01f, m_b / 4);
    }
}

void CDualLEDsWhitePointProjector::WhitePointProject(uint32_t flashLux, uint32_t flashStateA,
                                                     uint32_t flashStateB, uint32_t lux,
                                                     uint32_t lowLux, uint32_t highLux,
                                                     float* gainR, float* gainB, float* flashGainR,
                                                     float* flashGainB, float* ccm,
                                                     float* weight) const {
    const sDualLEDsWhitePointProjectionConfig& config = *m_config;

    // The ambient white point, from the current gains.
    float rgb[3] = {QuotientOrZero(1.0f, *gainR), 1, QuotientOrZero(1.0f, *gainB)};
    float xyz[3];
    Multiply3(config.rgbToXyz, rgb, xyz);
    sChromaticity w = ChromaticityOf(xyz);
    float luminance = xyz[1];

    // Kept inside the ellipse with semi-axes a/2 and b/2 around the flash white point.
    float dx = w.x - m_cx;
    float dy = w.y - m_cy;
    float u = m_c * dx - m_s * dy;
    float v = m_s * dx + m_c * dy;
    float ru = QuotientOrZero(u, m_a);
    float rv = QuotientOrZero(v, m_b);
    // With m_a = 0.04 and (u, v) = (0.03, 0), ru is 0.75 and the left side 2.25, so the point
    // moves to the vertex (0.02, 0). A point between the polygon and the ellipse passes this test
    // and stays where it is.
    if (4 * (ru * ru + rv * rv) > 1) {
        NearestOnPolygon(m_a, m_b, &u, &v);
    }
    sChromaticity p = {m_cx + m_c * u + m_s * v, m_cy - m_s * u + m_c * v};

    // The flash against the ambient light.
    float ratio = RatioOrOne(static_cast<float>(flashLux), static_cast<float>(lux));
    if (config.limitByFlashState != 0) {
        float g = RatioOrOne(static_cast<float>(flashStateA), static_cast<float>(lowLux));
        float c = static_cast<float>(flashStateB);
        // State 1 with highLux 0 gives e = 0.4 / 1; state 300 with highLux 600 gives 0.5. The
        // smallest of the three ratios is used.
        float numerator = flashStateB == 0 ? 0.2f : flashStateB == 1 ? 0.4f : c;
        float divisor = std::max(c, static_cast<float>(highLux));
        float e = numerator / (divisor == 0 ? 1.0f : divisor);
        ratio = std::min({ratio, g, e});
    }
    float distance = (w.x - p.x) * (w.x - p.x) + (w.y - p.y) * (w.y - p.y);
    float k1 = config.distanceWeight.Value(distance);
    float k2 = config.luxRatioWeight.Value(ratio);
    float k3 = config.exponent.Value(ratio);
    // The three curve values lie in [0, 1], so k stays between 0 and the strength: 0.8 with k1 =
    // 0.25, k3 = 0.5 and k2 = 0.5 gives 0.2. An exponent of 0 cancels the distance, as the power
    // is then 1 even for k1 = 0.
    float k = m_strength * std::pow(k1, k3) * k2;
    *weight = k;

    GainsOf(config.xyzToRgb, p, luminance, flashGainR, flashGainB);

    if (config.moveCcm != 0) {
        float xd = p.x == 0 ? 1.0f : p.x;
        float yd = p.y == 0 ? 1.0f : p.y;
        float f[6];
        for (size_t i = 0; i < 6; ++i) {
            const sFlashCcmCoefficients& q = config.ccm[i];
            f[i] = q.constant + q.inverseX / xd + q.x * p.x + q.inverseY / yd + q.y * p.y;
        }
        // One entry per row is 1 minus the other two, so rows sum to 1 and equal R, G and B stay
        // equal.
        const float flash[9] = {
            f[0], f[1], 1 - f[0] - f[1], f[2], 1 - f[2] - f[3], f[3], 1 - f[4] - f[5], f[4], f[5]};
        float share = std::min(k, 0.4f);
        for (size_t i = 0; i < 9; ++i) {
            ccm[i] = (1 - share) * ccm[i] + share * flash[i];
        }
    }

    // The gains use the uncapped k: 0 keeps the ambient white point, 1 gives p.
    sChromaticity m = {(1 - k) * w.x + k * p.x, (1 - k) * w.y + k * p.y};
    GainsOf(config.xyzToRgb, m, luminance, gainR, gainB);
}
