#pragma once

// What a board chooses for the capture filter's debug entry.

#include <cstdint>

// The word that, passed with the radar's or the monitor's request, switches the radar's quiet
// window around the projector's pulses off; 0 lets no request switch it off.
inline constexpr uint32_t kQuietWindowOffWordDefault = 0xDEADBEEF;
