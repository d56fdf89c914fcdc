// Settings of the Merlin power-management chip that differ by chip lot: the word that opens its
// test mode (written big-endian to the test-mode register, needed to change power-on slots).
#pragma once

#include <cstdint>

namespace merlin_settings {

inline constexpr uint32_t kTestModeUnlock = 0x4D45524C;
// Four letters, written to the bridges' test-mode register before their timing and drive change.
inline constexpr uint32_t kBridgeTestModeUnlock = 0x53494254;
// The two words by which the debug tool asks to rewrite the clock outputs' configuration.
inline constexpr uint32_t kClockOutputWriteCodes[] = {0x434C4B30, 0x434C4B31};

}  // namespace merlin_settings
