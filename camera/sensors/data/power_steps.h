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

// The order that several sensors share: the supplies 3, 2, 0 and 1, then after 2 ms the clock and
// the shutdown line, and 2 ms to settle; down, the shutdown and clock lines 2 ms after each that
// is there, the supplies in the other order and 1 ms.
inline constexpr sStep kSuppliesFirstUp[] = {
    {3, true}, {2, true}, {0, true}, {1, true}, {8, true, 2}, {9, true}, {kWait, false, 0, 2},
};
inline constexpr sStep kSuppliesLastDown[] = {
    {9, false, 0, 2, true}, {8, false, 0, 2, true}, {1, false}, {0, false}, {2, false}, {3, false},
    {kWait, false, 0, 1},
};

}  // namespace sensor_power
