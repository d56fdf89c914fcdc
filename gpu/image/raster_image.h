#pragma once

// Raster's image: its memory as the simulator lays it out on both kinds of core, and its start
// on the build machine's core.
//
// The image lives in the upper region of its address space alone (39 bits, from
// 0xFFFFFF80_00000000). The region's first 'T1Ps' bytes are the firmware's own: the image, the
// kit's devices and transients. The rest belongs to the host, whose driver maps its memory and the
// GPU's register windows there and gives the firmware those addresses.

#include <cstdint>

namespace raster_image {
inline constexpr uint64_t kUpperRegionBase = 0xFFFF'FF80'0000'0000;
inline constexpr uint64_t kPrivateSize = 0x20'0000'0000;
// Where the image runs once the MMU is on: the start of the private part.
inline constexpr uint64_t kLinkAddress = kUpperRegionBase;
// The kit's mappings of devices and of the host's buffers, in the private part.
inline constexpr uint64_t kDevicesStart = kUpperRegionBase + 0x10'0000'0000;
inline constexpr uint64_t kDevicesEnd = kDevicesStart + 0x1000'0000;
inline constexpr uint64_t kTransientsStart = kDevicesEnd;
inline constexpr uint64_t kTransientsEnd = kTransientsStart + 0x1000'0000;

// The RAM the image is loaded into and runs from ('RTSZ' bytes of it), with the loader's
// page-table area behind.
inline constexpr uint64_t kRamBase = 0x1000'0000;
inline constexpr uint64_t kRamSize = 0x0040'0000;
inline constexpr uint64_t kRuntimeSize = 0xB4000;
inline constexpr uint64_t kTableArea = kRamBase + 0x0010'0000;
inline constexpr uint64_t kTableAreaSize = 16 * 0x4000;
// Where the firmware sees the table area, in its private part.
inline constexpr uint64_t kTableAreaVirtual = kTransientsEnd;
// The host's memory that it shares with the firmware.
inline constexpr uint64_t kHostMemoryBase = 0x2000'0000;
inline constexpr uint64_t kHostMemorySize = 0x0100'0000;
// The processor wrapper: the kit's interrupt controller and the mailbox to the host.
inline constexpr uint64_t kWrapperBase = 0x2'5C00'0000;
inline constexpr uint64_t kWrapperSize = 0x8000;
// The wrapper's registers with the mailbox's second block behind them.
inline constexpr uint64_t kWrapperBlockSize = 0x10000;
}  // namespace raster_image

extern "C" void raster_native_entry();
