#pragma once

// The attention half's numbers, in double precision, from the raw network outputs: the square
// crop around a face, the seven landmarks (weighted centre of a 5 by 5 window around each map's
// maximum, into image pixels through the crop) and the attention score (softmax of two
// dequantised logits).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera/abi/face_detector_results.h"

namespace ad_oracle {

struct Crop {
    double x, y, w, h;
};

inline Crop CropOf(const sCIspFwDetectorBoundingBox& b, double width = 1104, double height = 1312) {
    const double s = 1.33 * std::max<double>(b.w, b.h);
    const double left = b.x + b.w / 2.0 - s / 2.0, top = b.y + b.h / 2.0 - s / 2.0;
    const double x0 = std::clamp(std::round(left), 0.0, width - 1);
    const double y0 = std::clamp(std::round(top), 0.0, height - 1);
    return {x0, y0, std::clamp(std::round(left + s), 0.0, width) - x0,
            std::clamp(std::round(top + s), 0.0, height) - y0};
}

// Landmark `m` of an upright face from planar 8-bit maps (16 rows of `rowBytes` a map).
inline void Landmark(const int8_t* maps, uint32_t rowBytes, int m, double rangeMin, double rangeMax,
                     const Crop& crop, double& x, double& y) {
    const double d = (rangeMax - rangeMin) / 255.0;
    auto at = [&](int r, int c) {
        return 1.0 / (1.0 + std::exp(-d * maps[(16 * m + r) * rowBytes + c]));
    };
    double best = -1;
    int br = 0, bc = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            if (at(r, c) > best)
                best = at(r, c), br = r, bc = c;
    double s = 0, sx = 0, sy = 0;
    for (int r = std::max(br - 2, 0); r <= std::min(br + 2, 15); ++r)
        for (int c = std::max(bc - 2, 0); c <= std::min(bc + 2, 15); ++c) {
            const double w = at(r, c);
            s += w, sx += w * (c + 0.5) / 16, sy += w * (r + 0.5) / 16;
        }
    x = sx / s * crop.w + crop.x;
    y = sy / s * crop.h + crop.y;
}

// The probability of the second of two logits stored as signed bytes over [rangeMin, rangeMax].
inline double SecondOfTwo(int8_t a, int8_t b, double rangeMin, double rangeMax) {
    const double d = (rangeMax - rangeMin) / 255.0;
    const double la = d * a + rangeMin + 127 * d, lb = d * b + rangeMin + 127 * d;
    return std::exp(lb) / (std::exp(la) + std::exp(lb));
}

}  // namespace ad_oracle
