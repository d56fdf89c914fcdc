#pragma once

#include <cstdint>

// SYNTHETIC. The part's own value is not known here; this stands in for it until the chip maker's
// replaces it. Nothing in the driver depends on the number itself.
//
// The one-byte key that, written to the driver chip's register 0xBC, opens its test and trim
// registers (0 closes them again). It is a setting, not a constant of the driver: a board that has
// no business opening them leaves it at 0, and the driver then never writes a key.
inline constexpr uint8_t kShrikeTestModeKeyDefault = 0x5A;
