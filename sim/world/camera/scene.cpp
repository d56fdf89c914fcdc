#include "sim/world/camera/scene.h"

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
    for (double nm = 380; nm <= 780; nm += 2) {
        const double e = Blackbody(nm, kelvin);
        sum[0] += e * Gaussian(nm, 600, 35);
        sum[1] += e * Gaussian(nm, 535, 40);
        sum[2] += e * Gaussian(nm, 455, 30);
    }
    // The colour filters pass less red and blue than green, as on real sensors.
    return {0.55 * sum[0] / sum[1], 1.0, 0.75 * sum[2] / sum[1]};
}

Rgb Scene::Radiance(double u, double v) const {
    if (m_cachedKelvin != kelvin) {
        m_cachedLight = IlluminantRgb(kelvin);
        m_cachedKelvin = kelvin;
    }
    const Rgb& light = m_cachedLight;
    const Rgb reflectance = pattern ? pattern(u, v) : Rgb{0.18, 0.18, 0.18};
    return {lux * light[0] * reflectance[0], lux * light[1] * reflectance[1],
            lux * light[2] * reflectance[2]};
}

double Scene::FlickerGain(double t, double duration) const {
    if (mainsHz <= 0 || flickerDepth <= 0)
        return 1.0;
    const double w = 2 * std::numbers::pi * 2 * mainsHz;
    if (duration <= 0)
        return 1.0 + flickerDepth * std::cos(w * t);
    return 1.0 + flickerDepth * (std::sin(w * (t + duration)) - std::sin(w * t)) / (w * duration);
}

Rgb Scene::Texture(double u, double v) {
    const double g = 0.18 * (1.0 +
                             0.35 * std::sin(2 * std::numbers::pi * 3.1 * u) *
                                 std::cos(2 * std::numbers::pi * 2.3 * v) +
                             0.15 * std::sin(2 * std::numbers::pi * 7.7 * (u + v)));
    return {g, g, g};
}

Scene::Pattern Scene::Flat(double reflectance) {
    return [reflectance](double, double) { return Rgb{reflectance, reflectance, reflectance}; };
}

}  // namespace sim::world
