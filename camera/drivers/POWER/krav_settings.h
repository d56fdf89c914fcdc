// The KRAV chip's register unlock: the sequence that opens its protected registers, and the value
// that closes them again. They come with the chip and are kept apart from the driver.
#pragma once

#include <array>
#include <cstdint>

namespace krav_settings {

inline constexpr std::array<uint8_t, 3> kUnlockSequence{0x4B, 0x52, 0x56};
inline constexpr uint8_t kLockValue = 0x00;

}  // namespace krav_settings
