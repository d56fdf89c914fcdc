#pragma once

// Warden's image: its memory as the simulator lays it out on both kinds of core, and its start
// on the build machine's core.

#include <cstdint>

namespace warden_image {
// The RAM the image runs from (its data, stacks, page tables and heap).
inline constexpr uint64_t kRamBase = 0x1000'0000;
inline constexpr uint64_t kRamSize = 0x0100'0000;
// The host's memory that the firmware is given (the window, the endpoints' buffers).
inline constexpr uint64_t kHostMemoryBase = 0x3000'0000;
inline constexpr uint64_t kHostMemorySize = 0x0040'0000;
// The processor wrapper: the kit's interrupt controller and the mailbox to the host.
inline constexpr uint64_t kWrapperBase = 0x2'3C00'0000;
inline constexpr uint64_t kWrapperSize = 0x8000;
// The wrapper's registers with the mailbox's second block behind them.
inline constexpr uint64_t kWrapperBlockSize = 0x10000;
}  // namespace warden_image

extern "C" void warden_native_entry();
