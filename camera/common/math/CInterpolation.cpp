#include "camera/common/math/CInterpolation.h"

#include <cstdlib>

#include "platform/arithmetic.h"

namespace {

int64_t WeightedMean(int64_t x0, int64_t value0, int64_t x1, int64_t value1, int64_t x) {
    const int64_t to0 = std::abs(x - x0);
    const int64_t to1 = std::abs(x1 - x);
    return platform::DivideOrZero(platform::WrappingAdd(value0 * to1, value1 * to0), to0 + to1);
}

}  // namespace

int32_t CInterpolation::BilinearInterpolate(const _BIDataPoints& points,
                                            const _BIDataPointsCoord& corners, int32_t x,
                                            int32_t y) {
    const int64_t atY0 = WeightedMean(corners.x0, points.x0y0, corners.x1, points.x1y0, x);
    const int64_t atY1 = WeightedMean(corners.x0, points.x0y1, corners.x1, points.x1y1, x);
    return static_cast<int32_t>(WeightedMean(corners.y0, atY0, corners.y1, atY1, y));
}
