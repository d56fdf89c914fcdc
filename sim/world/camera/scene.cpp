/*
 * Computes the light a camera receives from a point of the picture: illuminant colour times
 * reflectance times lux. The reflectance comes from a mover where it covers the point, otherwise
 * from the pattern; the factories here build both as functions of picture position. Flicker is
 * kept apart: Radiance leaves it out, and FlickerGain supplies the factor for an exposure
 * interval.
 */
#include "sim/world/camera/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim::world {

namespace {

// Planck's law, relative, at a wavelength in nm.
double Blackbody(double nm, double kelvin) {
    constexpr double c2 = 1.4388e7;  // nm K
    const double l = nm;
    return 1.0 / (l * l * l * l * l * (std::exp(c2 / (l * kelvin)) - 1.0));
}

double Gaussian(double nm, double peak, double width) {
    const double d = (nm - peak) / width;
    return std::exp(-0.5 * d * d);
}

}  // namespace

Rgb IlluminantRgb(double kelvin) {
    Rgb sum = {0, 0, 0};
    // The sum leaves out the 2 nm step width, which cancels when the channels are divided by green
    // below.
    for (double nm = 380; nm <= 780; nm += 2) {
        const double e = Blackbody(nm, kelvin);
        sum[0] += e * Gaussian(nm, 600, 35);
        sum[1] += e * Gaussian(nm, 535, 40);
        sum[2] += e * Gaussian(nm, 455, 30);
    }
    // The colour filters pass less red and blue than green, as on real sensors.
    return {0.55 * sum[0] / sum[1], 1.0, 0.75 * sum[2] / sum[1]};
}

Rgb Scene::Radiance(double u, double v, double t) const {
    // The spectrum sum takes 201 samples, so it is redone only when the temperature changes. As
    // kelvin is a public field, this comparison is what notices an assignment.
    if (m_cachedKelvin != kelvin) {
        m_cachedLight = IlluminantRgb(kelvin);
        m_cachedKelvin = kelvin;
    }
    const Rgb& light = m_cachedLight;
    std::optional<Rgb> moving = mover ? mover(u, v, t) : std::nullopt;
    const Rgb reflectance = moving ? *moving : pattern ? pattern(u, v) : Rgb{0.18, 0.18, 0.18};
    return {lux * light[0] * reflectance[0], lux * light[1] * reflectance[1],
            lux * light[2] * reflectance[2]};
}

double Scene::FlickerGain(double t, double duration) const {
    if (mainsHz <= 0 || flickerDepth <= 0)
        return 1.0;
    // The intensity peaks on both half-waves of the mains, hence the second factor of 2.
    const double w = 2 * std::numbers::pi * 2 * mainsHz;
    if (duration <= 0)
        return 1.0 + flickerDepth * std::cos(w * t);
    // This is the integral of the cosine divided by the duration. An exposure of whole flicker
    // periods averages to 1: at 50 Hz, 10 ms does so whatever its start.
    return 1.0 + flickerDepth * (std::sin(w * (t + duration)) - std::sin(w * t)) / (w * duration);
}

Rgb Scene::Texture(double u, double v) {
    // The two waves add at most 0.5 in either direction, so the reflectance stays within 0.09 to
    // 0.27.
    const double g = 0.18 * (1.0 +
                             0.35 * std::sin(2 * std::numbers::pi * 3.1 * u) *
                                 std::cos(2 * std::numbers::pi * 2.3 * v) +
                             0.15 * std::sin(2 * std::numbers::pi * 7.7 * (u + v)));
    return {g, g, g};
}

Scene::Pattern Scene::Flat(double reflectance) {
    return [reflectance](double, double) { return Rgb{reflectance, reflectance, reflectance}; };
}

Rgb Scene::Chart(double u, double v) {
    // Reflectances in the camera's raw channels, made up to span the usual colours: skin, sky,
    // foliage, primaries and secondaries, then six greys.
    static constexpr Rgb kPatches[24] = {
        {0.17, 0.10, 0.07}, {0.55, 0.36, 0.28}, {0.14, 0.19, 0.33}, {0.10, 0.15, 0.07},
        {0.25, 0.22, 0.43}, {0.13, 0.42, 0.40}, {0.62, 0.29, 0.05}, {0.09, 0.11, 0.39},
        {0.50, 0.13, 0.15}, {0.10, 0.06, 0.15}, {0.34, 0.50, 0.09}, {0.70, 0.45, 0.06},
        {0.04, 0.05, 0.28}, {0.07, 0.30, 0.08}, {0.42, 0.05, 0.05}, {0.80, 0.62, 0.04},
        {0.48, 0.12, 0.30}, {0.02, 0.22, 0.36}, {0.90, 0.90, 0.90}, {0.59, 0.59, 0.59},
        {0.36, 0.36, 0.36}, {0.19, 0.19, 0.19}, {0.09, 0.09, 0.09}, {0.03, 0.03, 0.03},
    };
    if (v >= 0.8) {
        const double g = 0.02 + 0.88 * std::clamp(u, 0.0, 1.0);
        return {g, g, g};
    }
    // The chart fills the middle of the upper part, each patch with a border of the ground.
    const double x = (u - 0.15) / 0.7 * 6, y = (v - 0.08) / 0.64 * 4;
    // At u = 0.56, v = 0.48, x is about 3.51 and y is 2.5, which selects patch 2 * 6 + 3 = 15. The
    // range test keeps the index inside the table.
    if (x >= 0 && x < 6 && y >= 0 && y < 4) {
        const double fx = x - std::floor(x), fy = y - std::floor(y);
        if (fx > 0.08 && fx < 0.92 && fy > 0.08 && fy < 0.92) {
            return kPatches[static_cast<int>(y) * 6 + static_cast<int>(x)];
        }
    }
    return {0.18, 0.18, 0.18};
}

Scene::Mover Scene::Ball(double radius, double period) {
    return [radius, period](double u, double v, double t) -> std::optional<Rgb> {
        const double phase = period > 0 ? std::fmod(t / period, 1.0) : 0;
        // A triangle wave between 0.1 and 0.9: phases 0.25 and 0.75 both put the centre at 0.5, on
        // the way out and back. Without a positive period it rests at 0.1.
        const double centre = 0.1 + 0.8 * (phase < 0.5 ? 2 * phase : 2 - 2 * phase);
        // The picture is 16:9: distances in units of its height.
        const double dx = (u - centre) * 16 / 9, dy = v - 0.45;
        if (dx * dx + dy * dy > radius * radius) {
            return std::nullopt;
        }
        return Rgb{0.85, 0.85, 0.85};
    };
}

Scene::Mover Scene::Planted(const Face& face) {
    // The face is captured by value, so the mover does not depend on the caller's object.
    return [face](double u, double v, double) -> std::optional<Rgb> {
        const double dx = (u - face.u) / (face.width / 2), dy = (v - face.v) / (face.height / 2);
        if (dx * dx + dy * dy > 1) {
            return std::nullopt;
        }
        return Rgb{face.reflectance, face.reflectance, face.reflectance};
    };
}

}  // namespace sim::world
