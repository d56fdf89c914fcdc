// How sharp the wide module's picture is: a thin lens whose distance from the sensor the focus
// axis of the lens plant sets, looking at a subject at some distance. Off focus, each point of the
// subject spreads into a disc (the circle of confusion) whose diameter grows with the distance
// between where the lens is and where it would have to be; the picture is the sharp one averaged
// over that disc.
//
// The module's optical constants are not given by its data: the values here are synthetic, those
// of a typical phone camera (4.2 mm at f/1.8 over a 4.7 mm wide array), with the focus axis at
// 20 um focusing at infinity.
#pragma once

#include <array>
#include <functional>
#include <vector>

namespace sim::world::camera {

struct FocusOptics {
    double focalLengthMm = 4.2;
    double fNumber = 1.8;
    double sensorWidthMm = 4.7;
    // The focus axis's position (um) at which the lens focuses at infinity; the lens moves away
    // from the sensor, to larger positions, to focus nearer.
    double infinityUm = 20;
    // The picture's width over its height (the wide camera's 16:9 configurations).
    double aspect = 16.0 / 9;

    // The focus axis's position (um) that focuses a subject at `metres`; at or beyond 1000 m,
    // or at 0 (no subject given), infinity's.
    double FocusedUm(double metres) const;
    // The circle of confusion's diameter, as a share of the picture's width, with the focus axis
    // at `lensUm` and the subject at `metres` (0: everything in focus).
    double BlurWidth(double lensUm, double metres) const;
};

using Picture = std::function<std::array<double, 3>(double u, double v)>;

// `sharp` at (u, v) averaged over a disc of `diameter` (a share of the picture's width; `aspect`
// is the picture's width over its height).
std::array<double, 3> DefocusedAt(const Picture& sharp, double diameter, double aspect, double u,
                                  double v);
// `sharp` averaged over a disc of `diameter` (a share of the picture's width; `aspect` is the
// picture's width over its height). Below a tenth of a pixel of a `pixels`-wide picture the
// picture is left as it is.
Picture Defocused(Picture sharp, double diameter, double aspect, double pixels = 4096);

// The weights, a pixel apart, with which a disc of `diameter` pixels spreads a picture across a
// line: the share of the disc's area over each pixel, adding up to 1; an odd count, centred; one
// weight below a tenth of a pixel.
std::vector<double> LineSpread(double diameter);

}  // namespace sim::world::camera
