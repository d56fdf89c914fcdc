#pragma once

// What a camera looks at: how bright the light is, its colour temperature, how it flickers with
// the mains, and a pattern of reflectances. Colours are the camera's own raw red, green and blue,
// through three Gaussian sensitivities under a blackbody illuminant.

#include <array>
#include <functional>
#include <optional>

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
    // How far the pattern lies from the camera, in metres; 0 keeps every lens position in focus.
    double subjectMetres = 0;
    // Something that moves in front of the pattern: its reflectance at (u, v) at time t (seconds),
    // or nothing where it is not.
    using Mover = std::function<std::optional<Rgb>(double u, double v, double t)>;
    Mover mover;

    // The illuminant times the reflectance, raw channels, in lux, at time t (seconds).
    Rgb Radiance(double u, double v, double t = 0) const;
    // The light's mean intensity over [t, t + duration), 1 without flicker; t in seconds.
    double FlickerGain(double t, double duration) const;

    // A mid-grey of 18 % with a gentle texture in both directions.
    static Rgb Texture(double u, double v);
    // One grey over the whole picture.
    static Pattern Flat(double reflectance);
    // A colour chart of 6 x 4 patches (its last row greys) on a mid-grey ground above a grey ramp
    // from black to white across the picture's lowest fifth.
    static Rgb Chart(double u, double v);
    // A white ball of `radius` (of the picture's height) that crosses the picture once every
    // `period` seconds, to and fro.
    static Mover Ball(double radius = 0.08, double period = 2);
    // A face: an upright ellipse of one reflectance, centred at (u, v), `width` and `height` of
    // the picture across.
    struct Face {
        double u, v, width, height;
        double reflectance;
    };
    static Mover Planted(const Face& face);

private:
    mutable double m_cachedKelvin = 0;
    mutable Rgb m_cachedLight = {};
};

}  // namespace sim::world
