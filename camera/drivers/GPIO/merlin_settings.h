// Settings of the Merlin power-management chip that differ by chip lot: the word that opens its
// test mode (written big-endian to the test-mode register, needed to change power-on slots).
#pragma once

#include <cstdint>

namespace merlin_settings {

inline constexpr uint32_t kTestModeUnlock = 0x4D45524C;

}  // namespace merlin_settings
