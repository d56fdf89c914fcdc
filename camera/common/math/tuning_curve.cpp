/*
 * Interpolates linearly between the two knots around the input and holds the end values outside
 * them; the struct overload only forwards its fields.
 */
#include "camera/common/math/tuning_curve.h"

float TuningCurveValue(size_t count, const uint32_t* x, const uint32_t* y, float a) {
    if (count > kTuningCurveMaxPoints)
        count = kTuningCurveMaxPoints;
    if (count == 0)
        return 0;
    if (count == 1)
        return static_cast<float>(y[0]) / 256.0f;
    size_t i = 1;
    while (i < count && !(a < static_cast<float>(x[i])))
        i++;
    if (i > count - 1)
        i = count - 1;
    const float x0 = static_cast<float>(x[i - 1]);
    const float x1 = static_cast<float>(x[i]);
    // Two knots at one x would divide by zero, so the later one's y is taken. Between x 100 and
    // 200, an input of 150 gives 0.5.
    float t = x1 == x0 ? 1.0f : (a - x0) / (x1 - x0);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const float value =
        (t * static_cast<float>(y[i]) + (1 - t) * static_cast<float>(y[i - 1])) / 256.0f;
    return value < 0 ? 0 : value;
}

float TuningCurveValue(const sTuningCurvePoint& curve, float a) {
    return TuningCurveValue(curve.count, curve.x, curve.y, a);
}
