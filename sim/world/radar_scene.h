#pragma once

// What the proximity radar sees: a target at a range (mm) with a reflected strength, in steps over
// time, in front of a steady background. Strength is in the radar's amplitude units at unit gain:
// the return that the chip's first amplitude shows for a gain of 1.

#include <algorithm>
#include <vector>

#include "sim/core/clock.h"

namespace sim::world {

class RadarScene {
public:
    struct Target {
        double rangeMm = 300;
        double strength = 0;  // 0: nothing in front.
        // A return that only the second amplitude shows (a surface moving beyond the range
        // gate): it lowers the ratio of the amplitudes and makes the baseline unsteady.
        double clutter = 0;
    };

    // From `from` on, `target` until the next step.
    void Step(Time from, Target target) {
        auto at = std::upper_bound(steps_.begin(), steps_.end(), from,
                                   [](Time t, const Segment& s) { return t < s.from; });
        steps_.insert(at, Segment{from, target});
    }
    void setBackground(double strength) { background_ = strength; }

    Target TargetAt(Time t) const {
        Target target;
        for (const Segment& s : steps_)
            if (s.from <= t)
                target = s.target;
        return target;
    }
    double background() const { return background_; }

private:
    struct Segment {
        Time from;
        Target target;
    };
    std::vector<Segment> steps_;
    double background_ = 200;
};

}  // namespace sim::world
