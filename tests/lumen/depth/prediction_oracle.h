#pragma once

// The prediction block's homographies read back from their fixed-point words, and the rays they
// must follow, traced through the world: a pixel of the first view meets the plane, the meeting
// point is imaged by the second view.

#include <cmath>
#include <cstdint>

#include "tests/lumen/depth/prediction_rig.h"

namespace prediction_rig {

inline V3 Column(const CamParams& c, int k) {
    return {c.rotation[k], c.rotation[3 + k], c.rotation[6 + k]};
}
inline V3 Centre(const CamParams& c) {
    return {c.position[0], c.position[1], c.position[2]};
}

// Pixel (u, v) of `from` through the plane n . X = d into `to`.
inline void Trace(const CamParams& from, const CamParams& to, V3 n, double d, double u, double v,
                  double& x, double& y) {
    const double rx = (from.pixelPitch * u - from.principalX) / from.focalLength;
    const double ry = (from.pixelPitch * v - from.principalY) / from.focalLength;
    const V3 ray = rx * Column(from, 0) + ry * Column(from, 1) + Column(from, 2);
    const V3 hit = Centre(from) + ((d - Dot(n, Centre(from))) / Dot(n, ray)) * ray;
    const V3 rel = hit - Centre(to);
    const double cz = Dot(rel, Column(to, 2));
    x = (to.focalLength * Dot(rel, Column(to, 0)) / cz + to.principalX) / to.pixelPitch;
    y = (to.focalLength * Dot(rel, Column(to, 1)) / cz + to.principalY) / to.pixelPitch;
}

inline int64_t Signed(uint32_t word, unsigned low, unsigned width) {
    const uint64_t v = (uint64_t{word} >> low) & ((uint64_t{1} << width) - 1);
    return v & (uint64_t{1} << (width - 1)) ? static_cast<int64_t>(v) - (int64_t{1} << width)
                                            : static_cast<int64_t>(v);
}

// A homography as the block holds it, from its nine words.
inline Matrix3x3 ReadHomography(const uint32_t* words) {
    const auto q = [&](unsigned k, unsigned width, int fraction) {
        return std::ldexp(static_cast<double>(Signed(words[k], 0, width)), -fraction);
    };
    Matrix3x3 h;
    h[0][0] = q(0, 31, 19), h[0][1] = q(1, 31, 19), h[0][2] = q(2, 22, 8);
    h[1][0] = q(3, 31, 19), h[1][1] = q(4, 31, 19), h[1][2] = q(5, 22, 8);
    h[2][0] = q(6, 32, 35), h[2][1] = q(7, 32, 35), h[2][2] = q(8, 24, 22);
    return h;
}
inline Matrix3x3 ReadHomography(const DepthRegisterWords& r, uint32_t base) {
    return ReadHomography(&r.words[base / 4]);
}

inline void Apply(const Matrix3x3& h, double u, double v, double& x, double& y) {
    const double w = h[2][0] * u + h[2][1] * v + h[2][2];
    x = (h[0][0] * u + h[0][1] * v + h[0][2]) / w;
    y = (h[1][0] * u + h[1][1] * v + h[1][2]) / w;
}

inline constexpr V3 kFrontal{0, 0, 1};
inline constexpr double kPixels[][2] = {{0, 0},    {319, 239}, {639, 7},
                                        {11, 470}, {520, 300}, {639, 479}};

}  // namespace prediction_rig
