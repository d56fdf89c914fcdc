#pragma once

// The scene detector's decoding of one planted anchor of the finest scale, written from its
// definition in double precision: the box in network input pixels and the face class's
// probability.

#include <cmath>
#include <cstdint>

#include "camera/faces/scene/AcDetNodeConfig.h"

namespace ac_det_oracle {

// The box and probability of one planted anchor, from the decoding's definition in double.
struct Oracle {
    double x0, y0, x1, y1, p;
};
inline Oracle Decode(const AcDetNodeConfig& c, uint32_t anchor, uint32_t x, uint32_t y, int8_t q,
                     const int8_t box[4]) {
    const double s = 1.0 / 16.0, W = 608, H = 448;
    const double p = std::exp(q * s) / (std::exp(q * s) + 6 * std::exp(-64 * s));
    const double cx = (7.5 + 8.0 * x) / W, cy = (7.5 + 8.0 * y) / H;
    const double aw = c.anchorWidth[0][anchor] / W, ah = c.anchorHeight[0][anchor] / H;
    const double w = aw * std::exp(box[2] * s), h = ah * std::exp(box[3] * s);
    const double x0 = cx + aw * box[0] * s - w / 2, y0 = cy + ah * box[1] * s - h / 2;
    return {x0 * W, y0 * H, (x0 + w) * W, (y0 + h) * H, p};
}

}  // namespace ac_det_oracle
