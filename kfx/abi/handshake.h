#pragma once

#include <cstdint>

// The word that the camera firmware and its host both know. The host writes it to start the boot
// handshake; the framework also stamps it into every object as the object marker. Bit 0 stays
// clear: the environment sets that bit in the same register to tell the host of an assertion.
inline constexpr uint32_t kHandshakeWord = 0x4B4F5256;
static_assert((kHandshakeWord & 1) == 0);
