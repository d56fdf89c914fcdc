#pragma once

#include <cstdint>

// SYNTHETIC. The part's own value is not known here; this stands in for it until the chip maker's
// replaces it. Nothing in the driver depends on the number itself.
//
// The one-byte key that, written to the driver chip's register 0xBC, opens its test and trim
// registers (0 closes them again). It is a setting, not a constant of the driver: a board that has
// no business opening them leaves it at 0, and the driver then never writes a key.
inline constexpr uint8_t kShrikeTestModeKeyDefault = 0x5A;

// SYNTHETIC. The optics monitor's arming word (written to 0x8880) and its two unlock words
// (0x8820, 0x8840, before a measurement in the armed modes): fixed values of the part, not known
// here. Settings like the key above, so that a board's real ones replace them.
inline constexpr uint32_t kQuokkaArmingWordDefault = 0x4D420001;
inline constexpr uint32_t kQuokkaUnlockWordsDefault[2] = {0x554E4C31, 0x554E4C32};

// SYNTHETIC. The five words that open the projector driver's guarded debug commands (maximum
// currents, rated constants, the consistency check, the test switch-on, dropping the
// temperature monitor). Settings, so that a board can change or close them: 0 opens nothing.
inline constexpr uint32_t kShrikeDebugKeysDefault[5] = {0xD1A6000A, 0xD1A6000B, 0xD1A6000C,
                                                        0xD1A6000D, 0xD1A6000E};
