// How the camera module turns in the hand: a rotation about the sensor's x and y axes as the sum
// of a constant rate and a sinusoidal shake per axis, in the simulator's time. The motion sensor
// reports the attitude it gives; the image of a distant point moves on the sensor by
// f tan(angle), which the stabiliser's lens shift takes back.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace sim::world::camera {

struct ModuleAxisMotion {
    double rateRadPerS = 0.0;
    double shakeRad = 0.0;  // amplitude
    double shakeHz = 0.0;
};

struct ModuleAttitude {
    double w, x, y, z;
};

class ModuleMotion {
public:
    ModuleMotion(const ModuleAxisMotion& x, const ModuleAxisMotion& y) : m_axis{x, y} {}

    // The angle about axis 0 (x) or 1 (y) at `ns`.
    double Angle(int axis, uint64_t ns) const {
        const ModuleAxisMotion& m = m_axis[axis];
        const double t = static_cast<double>(ns) * 1e-9;
        return m.rateRadPerS * t + m.shakeRad * std::sin(2 * std::numbers::pi * m.shakeHz * t);
    }
    // The attitude at `ns`: the rotation about x, then the one about y.
    ModuleAttitude Attitude(uint64_t ns) const {
        const double ax = Angle(0, ns) / 2, ay = Angle(1, ns) / 2;
        const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
        // qx (x) qy with qx = (cx, sx, 0, 0), qy = (cy, 0, sy, 0).
        return {cx * cy, sx * cy, cx * sy, sx * sy};
    }
    // Where the image of a distant point has moved on the sensor (um) for a focal length in mm,
    // along the stabiliser's x and y: a turn about x moves the image along -x, one about y along
    // +y, as the stabiliser's shift of the same turn.
    double ImageShiftUm(int axis, uint64_t ns, double focalMm) const {
        const double f = focalMm * 1000.0;
        return axis == 0 ? -f * std::tan(Angle(0, ns)) : f * std::tan(Angle(1, ns));
    }

private:
    ModuleAxisMotion m_axis[2];
};

}  // namespace sim::world::camera
