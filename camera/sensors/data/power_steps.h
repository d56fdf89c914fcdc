#pragma once

// A sensor's power order as a table row: which rail entries go up or down, in which order, and
// the waits between them.

#include <cstdint>

namespace sensor_power {

// One step: drive the rail entry's line to `level` (an entry of `kWait` drives nothing), waiting
// `before` ms first and `after` ms once it is driven. A `present` step waits only where the board
// has the line: `before` where the entry names one, `after` where the line was driven.
struct sStep {
    int8_t entry;
    bool level;
    uint8_t before = 0;
    uint8_t after = 0;
    bool present = false;
};

inline constexpr int8_t kWait = -1;

}  // namespace sensor_power
