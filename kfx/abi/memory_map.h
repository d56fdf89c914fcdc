#pragma once

#include <cstdint>

// Where Lumen's 16 MiB of RAM lie. The image is linked for address 0; on the build machine the
// simulator maps firmware memory in place, where the address sanitizer lets it, so the RAM lies
// higher there. The core dump area is the last 16 KiB.
inline constexpr uint32_t kLumenRamBase = 0;
inline constexpr uint32_t kNativeRamBase = 0x0400'0000;
inline constexpr uint32_t kLumenRamSize = 0x0100'0000;
inline constexpr uint32_t kCoreDumpOffset = kLumenRamSize - 0x4000;
