#pragma once

// The projector module's emitter as it warms: a first-order thermal mass between the light's
// electrical power and the ambient air. Its NTC and the module's temperature monitor both read it.

#include <cmath>

namespace sim::world {

class EmitterTemperature {
public:
    double ambient = 30.0;  // degrees C
    double degrees = 30.0;
    // Degrees above ambient per watt held, and how fast the module follows (seconds).
    double kelvinPerWatt = 40.0;
    double timeConstant = 2.0;

    // `seconds` pass with `watts` of drive into the emitter.
    void Step(double seconds, double watts) {
        const double target = ambient + kelvinPerWatt * watts;
        degrees = target + (degrees - target) * std::exp(-seconds / timeConstant);
    }
};

}  // namespace sim::world
