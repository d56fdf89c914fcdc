#pragma once

// The light that falls on the device: an illuminance in lux that changes in steps at given times,
// and its correlated colour temperature. The light sensor's model samples it.

#include <algorithm>
#include <vector>

#include "sim/core/clock.h"

namespace sim::world {

class LightScene {
public:
    // From `from` on, the illuminance is `lux` until the next step.
    void Step(Time from, double lux) {
        auto at = std::upper_bound(steps_.begin(), steps_.end(), from,
                                   [](Time t, const Segment& s) { return t < s.from; });
        steps_.insert(at, Segment{from, lux});
    }
    void setIlluminance(double lux) { initial_ = lux; }
    void setColourTemperature(double kelvin) { kelvin_ = kelvin; }

    double Illuminance(Time t) const {
        double lux = initial_;
        for (const Segment& s : steps_)
            if (s.from <= t)
                lux = s.lux;
        return lux;
    }
    double ColourTemperature(Time) const { return kelvin_; }

private:
    struct Segment {
        Time from;
        double lux;
    };
    std::vector<Segment> steps_;
    double initial_ = 300;
    double kelvin_ = 5000;
};

}  // namespace sim::world
