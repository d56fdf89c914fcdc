#pragma once

// Fingers on the touch surface: taps at given times and places, in the controller's coordinates
// (0 to 65535 on both axes). The touch controller's model reports them.

#include <cstdint>
#include <vector>

#include "sim/core/clock.h"

namespace sim::world {

class TouchScene {
public:
    struct Tap {
        Time at;
        uint16_t x;
        uint16_t y;
    };
    void AddTap(Time at, uint16_t x, uint16_t y) { taps_.push_back({at, x, y}); }
    const std::vector<Tap>& taps() const { return taps_; }

private:
    std::vector<Tap> taps_;
};

}  // namespace sim::world
