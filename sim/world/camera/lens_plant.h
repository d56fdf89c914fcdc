// The lens as the actuators move it: one resonant axis per direction of travel (focus along the
// optical axis, two across it), each a mass on a spring with damping, driven by its coil's
// current, stopped hard at both ends of its travel. Time is the simulator's, in nanoseconds;
// positions are micrometres.
#pragma once

#include <cstdint>

namespace sim::world::camera {

struct LensAxisParams {
    double resonanceHz = 70.0;
    double q = 0.9;
    double umPerMa = 1.0;    // static travel for one milliampere
    double restUm = 0.0;     // where the spring holds the lens without current
    double bottomUm = -1e9;  // the end stops
    double topUm = 1e9;
    double sagUm = 0.0;  // gravity's pull on the lens, along the axis, at 1 g
};

class LensAxis {
public:
    explicit LensAxis(const LensAxisParams& params) : m_params(params), m_position(params.restUm) {}

    // Runs the axis for `ns` nanoseconds with `currentMa` in its coil and `gravity` (-1..1 g)
    // along it. Steps of at most 5 us keep the integration stable above 10 kHz.
    void Advance(uint64_t ns, double currentMa, double gravity);

    double position() const { return m_position; }
    double velocity() const { return m_velocity; }
    bool atStop() const { return m_atStop; }
    const LensAxisParams& params() const { return m_params; }
    void Set(double positionUm) {
        m_position = positionUm;
        m_velocity = 0;
    }

private:
    LensAxisParams m_params;
    double m_position;
    double m_velocity = 0.0;  // um/s
    bool m_atStop = false;
};

// A deterministic source of sensor noise: the same seed gives the same sequence on every core.
class Noise {
public:
    explicit Noise(uint64_t seed) : m_state(seed | 1) {}
    // Uniform in [-amplitude, amplitude].
    double Next(double amplitude);

private:
    uint64_t m_state;
};

}  // namespace sim::world::camera
