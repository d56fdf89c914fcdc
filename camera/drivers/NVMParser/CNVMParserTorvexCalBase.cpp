/*
 * Works out once whether the Hall axes run along or across the drive axes, then uses that result
 * to reorder and sign value pairs and to turn Hall readings into stop positions.
 * DetectHxBxAlignment has to run first: the signs start at 0, so a pair signed before it comes out
 * as zeros. ComputeHardStop swaps and signs the Hall readings itself but expects `neutral` already
 * in Hall axes.
 */
#include "camera/drivers/NVMParser/CNVMParserTorvexCalBase.h"

#include <cmath>
#include <limits>

namespace {

float Radians(float degrees) {
    return static_cast<float>(static_cast<double>(degrees) * 0.017453292519943295);
}

// Never 0: a cosine of exactly 0, or a NaN angle, counts as -1.
int8_t SignOfCosine(float radians) {
    return std::cos(radians) > 0 ? 1 : -1;
}

}  // namespace

void CNVMParserTorvexCalBase::DetectHxBxAlignment(const AlignmentDetectParams& p) {
    const float hallX = Radians(p.hallXAngle);
    const float hallY = Radians(p.hallYAngle);
    const float driveX = Radians(p.driveXAngle);
    const float driveY = Radians(p.driveYAngle);
    const float d = hallX - driveX;
    constexpr float kTwentyDegrees = 0.34906584f;
    // The sine ignores direction, so 180 degrees apart is still aligned and only the sign turns:
    // 15 degrees gives 0.26 < 0.34, 90 degrees gives 1. Only the X pair is tested; a NaN angle
    // ends up crossed.
    if (std::fabs(std::sin(d)) < std::sin(kTwentyDegrees)) {
        m_swap = 0;
        m_gainX = p.alignedGainX;
        m_gainY = p.alignedGainY;
        m_signX = SignOfCosine(d);
        m_signY = SignOfCosine(hallY - driveY);
    } else {
        m_swap = 1;
        m_gainX = p.crossedGainX;
        m_gainY = p.crossedGainY;
        // When crossed, Hall Y lies along drive X, so each sign compares a drive axis with the
        // other Hall sensor.
        m_signX = SignOfCosine(hallY - driveX);
        m_signY = SignOfCosine(hallX - driveY);
    }
}

void CNVMParserTorvexCalBase::CheckHxSignFlip(float (&out)[2], float a, float b,
                                              bool applySign) const {
    out[0] = m_swap ? b : a;
    out[1] = m_swap ? a : b;
    if (applySign) {
        out[0] *= static_cast<float>(m_signX);
        out[1] *= static_cast<float>(m_signY);
    }
}

void CNVMParserTorvexCalBase::CheckHxSignFlip(int32_t (&out)[2], int32_t a, int32_t b,
                                              bool applySign) const {
    out[0] = m_swap ? b : a;
    out[1] = m_swap ? a : b;
    // The most negative value, which module data can saturate to, turns into the most positive.
    const auto apply = [](int32_t value, int8_t sign) {
        if (sign >= 0)
            return sign == 0 ? 0 : value;
        return value == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max()
                                                            : -value;
    };
    if (applySign) {
        out[0] = apply(out[0], m_signX);
        out[1] = apply(out[1], m_signY);
    }
}

void CNVMParserTorvexCalBase::ComputeHardStop(const sOisCalData& cal, uint8_t iterations,
                                              bool limitedRefinement, int32_t minStop,
                                              const float (&neutral)[2],
                                              const QuadParams (&drive)[2], QuadParams hallX,
                                              QuadParams hallY, QuadParams& result) const {
    const float floor = static_cast<float>(minStop);
    for (int k = 0; k < 4; k++) {
        const bool xStop = k < 2;
        const bool positive = k % 2 == 0;
        const float hx = m_swap ? hallY.stop[k] : hallX.stop[k];
        const float hy = m_swap ? hallX.stop[k] : hallY.stop[k];
        // What remains is the reading due to movement: the coil's own share (drive code times the
        // Q16 coupling) and the neutral position come off.
        const float dx =
            hx * m_signX -
            (drive[0].stop[k] * static_cast<float>(cal.emCoupling[0]) / 65536.0f + neutral[0]);
        const float dy =
            hy * m_signY -
            (drive[1].stop[k] * static_cast<float>(cal.emCoupling[1]) / 65536.0f + neutral[1]);
        const auto trig = [xStop](float angle) {
            return xStop ? std::cos(angle) : std::sin(angle);
        };
        // hToMicrons is Q16, so dividing by 256 leaves Q8 um per Hall code.
        const float a =
            trig(cal.radiansFromXtoH[0]) * static_cast<float>(cal.hToMicrons[0]) / 256.0f;
        const float b =
            trig(cal.radiansFromXtoH[1]) * static_cast<float>(cal.hToMicrons[1]) / 256.0f;
        const float(&qa)[2] = xStop ? cal.tvx_H0_quad_x : cal.tvx_H0_quad_y;
        const float(&qb)[2] = xStop ? cal.tvx_H1_quad_x : cal.tvx_H1_quad_y;
        const float r = xStop ? 0.1f : 0.02f;
        // Written so that a NaN, which corrupt module data can give, ends on the stop too.
        const auto clamp = [&](float p) {
            if (positive)
                return !(p > floor) ? floor : p;
            return !(p < -floor) ? -floor : p;
        };
        // Dividing by `base` makes the bound hold for either sign of `base`; a `base` of 0 allows
        // no correction.
        const auto limit = [r](float t, float base) {
            if (t / base > r)
                return r * base;
            if (t / base < -r)
                return -r * base;
            return t;
        };

        float p = a * dx + b * dy;
        // Each pass re-evaluates the sensitivity at the last position, z in um without the fudge
        // factor. Clamping every pass keeps z on its own side of the centre.
        for (uint8_t i = 0; i < iterations; i++) {
            const float z = (p / 256.0f) / cal.calFudgeFactor;
            if (limitedRefinement)
                p = (a + limit(z * qa[0], a)) * dx + (b + limit(z * qb[0], b)) * dy;
            else
                p = (a + z * qa[0] + z * z * qa[1]) * dx + (b + z * qb[0] + z * z * qb[1]) * dy;
            p = clamp(p);
        }
        // Clamped again because zero iterations skip the loop's clamp.
        result.stop[k] = std::trunc(clamp(p));
    }
}
