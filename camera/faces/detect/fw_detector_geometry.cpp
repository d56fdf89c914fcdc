/*
 * Computes the overlap of a rectangle with a circle, sorts a roll angle into four orientations and
 * smooths values over time. The overlap is a signed sum of four corner areas taken on the unit
 * circle. Both temporal filters share one smoothing step and keep their memory in their own state,
 * so samples must arrive in time order; the angle filter adds wrapping around that step.
 */
#include "camera/faces/detect/fw_detector_geometry.h"

#include <cmath>

#include "camera/faces/detect/FwDetectorBuffer.h"

// A format of 8 or more has no size and gives 0.
uint32_t FwDetectorBytesPerElement(uint32_t format) {
    constexpr uint8_t kBytes[8] = {1, 1, 2, 2, 2, 2, 4, 2};
    return format < 8 ? kBytes[format] : 0;
}

const char* fwDetectorVersion() {
    return "2644325";
}

namespace {

constexpr float kHalfPi = 1.5707964f;

// Minus the area of the unit-circle segment beyond the line at distance t: -pi/2 at t = 0, and 0
// from t = 1, where the line misses the disc and acos has no value.
float Segment(float t) {
    return t < 1.0f ? t * std::sqrt(1.0f - t * t) - std::acos(t) : 0.0f;
}

// Area of [0, |u|] x [0, |v|] inside the unit circle.
float CornerArea(float u, float v) {
    u = std::fabs(u);
    v = std::fabs(v);
    if (u * u + v * v < 1.0f)
        return u * v;
    // With the corner outside the circle the two cut-off pieces do not overlap, so half of each is
    // taken from the quarter disc. For u = v = 1 nothing is cut and pi/4 remains.
    return (Segment(u) + Segment(v) + kHalfPi) / 2.0f;
}

}  // namespace

float fwDetectorRectCircleIntersectArea(float x, float y, float w, float h, float cx, float cy,
                                        float r) {
    // In units of the radius, which must not be zero; the result is scaled back by r * r.
    const float u0 = (x - cx) / r, u1 = (x + w - cx) / r;
    const float v0 = (y - cy) / r, v1 = (y + h - cy) / r;
    const bool acrossVertical = u0 < 0.0f && u1 > 0.0f;
    const bool acrossHorizontal = v0 < 0.0f && v1 > 0.0f;
    // Corners (x, y), (x+w, y), (x, y+h), (x+w, y+h): each adds or removes the region between it
    // and the centre lines, by which quadrants the rectangle covers.
    float sign[4] = {1, -1, -1, 1};
    // A rectangle around the centre adds all four corners. One inside a single quadrant keeps the
    // alternating signs: 0.1 to 0.5 on both axes gives 0.01 - 0.05 - 0.05 + 0.25 = 0.16.
    if (acrossVertical && acrossHorizontal)
        sign[1] = sign[2] = sign[3] = 1;
    else if (acrossVertical)
        sign[1] = 1, sign[2] = -1, sign[3] = -1;
    else if (acrossHorizontal)
        sign[1] = -1, sign[2] = 1, sign[3] = -1;
    const float sum = sign[0] * CornerArea(u0, v0) + sign[1] * CornerArea(u1, v0) +
                      sign[2] * CornerArea(u0, v1) + sign[3] * CornerArea(u1, v1);
    return std::fabs(sum) * r * r;
}

// The roll must already lie within -180 to 180. Limits belong to the milder class: 45 is upright,
// 135 rolled up.
uint32_t FwDetectorOrientationFromRoll(float roll) {
    if (roll < -135.0f || roll > 135.0f)
        return kFaceUpsideDown;
    if (roll > 45.0f)
        return kFaceRolledUp;
    if (roll < -45.0f)
        return kFaceRolledDown;
    return kFaceUpright;
}

namespace {

// State 0 has no sample, 1 has a level only, 2 has a trend too. With both weights 0.5, samples 10,
// 20, 30 give 10, 15, 25. The trend needs the old level, so the level is stored last.
float DblExpStep(float alpha, float beta, sCIspFwDetectorFilterState& s, float x) {
    if (s.state == 0) {
        s = {1, x, 0.0f};
        return x;
    }
    const float y = alpha * x + (1.0f - alpha) * (s.level + s.trend);
    if (s.state == 1) {
        s.trend = y - s.level;
        s.state = 2;
    } else {
        s.trend = beta * (y - s.level) + (1.0f - beta) * s.trend;
    }
    s.level = y;
    return y;
}

}  // namespace

float FwDetectorDblExpTemporalFilter::filter(float x) {
    return DblExpStep(alpha, beta, s, x);
}

// Example from level 170 with no trend and weights 0.5: sample -170 becomes 190, the step gives
// 180, and the answer wraps to -180. Only the answer is wrapped; the stored level stays 180, which
// keeps the trend continuous.
float FwDetectorDblExpTemporalDegreeAngleFilter::filter(float x) {
    if (x - s.level > 180.0f) {
        x = s.level + std::fmod(x - s.level, 360.0f);
        if (x - s.level > 180.0f)
            x -= 360.0f;
    }
    if (s.level - x > 180.0f) {
        x = s.level - std::fmod(s.level - x, 360.0f);
        if (s.level - x > 180.0f)
            x += 360.0f;
    }
    float y = DblExpStep(alpha, beta, s, x);
    if (y - rangeStart >= 360.0f)
        y = rangeStart + std::fmod(y - rangeStart, 360.0f);
    if (y < rangeStart)
        y = rangeStart + 360.0f - std::fmod(rangeStart - y, 360.0f);
    return y;
}
