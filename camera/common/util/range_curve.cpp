/*
 * Fills a tone curve from evenly spaced inputs, using the shared point helper for clamping.
 */
#include "camera/common/util/range_curve.h"

void GenerateRangeExpansionCurve(uint32_t* curve, unsigned n, unsigned offset, float gain) {
    if (n < 1 || !curve)
        return;
    // Whole-number step; a single point would otherwise divide by zero.
    const int64_t step = n == 1 ? 0 : 65536 / (n - 1);
    for (unsigned i = 0; i < n; i++)
        curve[i] = RangeCurvePoint(int64_t{i} * step - offset, gain);
}
