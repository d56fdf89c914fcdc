#pragma once

// What a camera looks at: how bright the light is, its colour temperature, how it flickers with
// the mains, and a pattern of reflectances. Colours are the camera's own raw red, green and blue,
// through three Gaussian sensitivities under a blackbody illuminant.

#include <array>
#include <functional>

namespace sim::world {

using Rgb = std::array<double, 3>;

// The camera's raw response to a grey lit by a blackbody at `kelvin`, green 1.
Rgb IlluminantRgb(double kelvin);

class Scene {
public:
    // Reflectance at (u, v), both 0 to 1 across the picture, per raw channel.
    using Pattern = std::function<Rgb(double u, double v)>;

    double lux = 400;
    double kelvin = 5000;
    // The mains frequency (50 or 60 Hz; 0 for light that does not flicker). The light's intensity
    // swings at twice it by `flickerDepth` of its mean.
    double mainsHz = 0;
    double flickerDepth = 0;
    Pattern pattern = Texture;

    // The illuminant times the reflectance, raw channels, in lux.
    Rgb Radiance(double u, double v) const;
    // The light's mean intensity over [t, t + duration), 1 without flicker; t in seconds.
    double FlickerGain(double t, double duration) const;

    // A mid-grey of 18 % with a gentle texture in both directions.
    static Rgb Texture(double u, double v);
    // One grey over the whole picture.
    static Pattern Flat(double reflectance);

private:
    mutable double m_cachedKelvin = 0;
    mutable Rgb m_cachedLight = {};
};

}  // namespace sim::world
