#pragma once

#include <cstdint>

// Where Lumen's 16 MiB of RAM lie on the build machine: in place, where the address sanitizer
// lets the simulator map them.
inline constexpr uint32_t kNativeRamBase = 0x0400'0000;
