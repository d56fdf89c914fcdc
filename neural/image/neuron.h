#pragma once

// Neuron's image: its memory as the simulator lays it out on both kinds of core, and its start
// on the build machine's core.

#include <cstdint>

#include "platform/arithmetic.h"

namespace neuron_image {
// The RAM the image runs from (its data, stacks, page tables and heaps).
inline constexpr uint64_t kRamBase = 0x1000'0000;
inline constexpr uint64_t kRamSize = 0x0400'0000;
// The host's memory that it shares with the firmware.
inline constexpr uint64_t kHostMemoryBase = 0x2000'0000;
inline constexpr uint64_t kHostMemorySize = 0x1000'0000;
// The block of the coprocessor's devices.
inline constexpr uint64_t kDeviceBase = 0x2'6B00'0000;
inline constexpr uint64_t kDeviceEnd = 0x2'6C00'0000;
inline constexpr uint64_t kWrapperBase = 0x2'6B40'0000;
// The fabric's window onto the other coprocessors' registers: the media bus rings its peer there
// (it sets the top four bits of the doorbell address's low word).
inline constexpr uint64_t kFabricBase = 0xF000'0000;
inline constexpr uint64_t kFabricEnd = 0x1'0000'0000;
// The peer's registers that the media bus may ring, named by the low 28 bits the window shows:
// the camera's interrupt raise words (lines 0 to 127, four words at 0x900) unless the loader
// names others. Loader values, so that a board whose peer lies elsewhere gives its own.
inline constexpr uint32_t kPeerDoorbellsTag = platform::FourCC("MBdA");
inline constexpr uint32_t kPeerDoorbellsSizeTag = platform::FourCC("MBdS");
inline constexpr uint64_t kPeerDoorbellsBase = 0x02B4'0900;
inline constexpr uint32_t kPeerDoorbellsSize = 16;
}  // namespace neuron_image

extern "C" void neuron_native_entry();
