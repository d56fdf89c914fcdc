// Piecewise-linear tuning curves as the control algorithms give them: up to eight knots of
// ascending x. Outside the knots a curve is flat.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kTuningCurveMaxPoints = 8;

// Values are Q8: the curve's value is y / 256.
struct sTuningCurvePoint {
    uint32_t count;
    uint32_t x[kTuningCurveMaxPoints];
    uint32_t y[kTuningCurveMaxPoints];
};
static_assert(sizeof(sTuningCurvePoint) == 68);

// The curve at `a`: the first knot i >= 1 with a < x[i] (the last when none) closes the segment;
// the factor along it is clamped to [0, 1]. Counts below two give the first value (0 for none);
// counts above eight are taken as eight.
float TuningCurveValue(const sTuningCurvePoint& curve, float a);

// The same for a curve given by its knots.
float TuningCurveValue(size_t count, const uint32_t* x, const uint32_t* y, float a);
