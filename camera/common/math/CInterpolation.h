#pragma once

#include <cstdint>

struct _BIDataPoints {
    int32_t x0y1;
    int32_t x0y0;
    int32_t x1y1;
    int32_t x1y0;
};

struct _BIDataPointsCoord {
    int32_t x0, y0;
    int32_t x1, y1;
};

class CInterpolation {
public:
    // The weights are distances without sign: a point outside the rectangle gets a weighted mean of
    // the corners, not an extrapolation.
    static int32_t BilinearInterpolate(const _BIDataPoints& points,
                                       const _BIDataPointsCoord& corners, int32_t x, int32_t y);
};
