#include "gpu/kit/kit_port.h"
#include "kit/boot/boot.h"
#include "kit/config.h"

namespace raster {

// The host's memory is mapped in the host's part of the upper region, at the addresses the host
// gives. The firmware's own part, at the region's start, is none of the host's: an address there,
// or a range that wraps, is refused, so that the host cannot have the firmware write over itself.
uint8_t* HostPointer(uint64_t address, size_t size) {
    if ((address & ((uint64_t{1} << 44) - 1)) == 0)
        return nullptr;  // An address of 0 is no memory.
    const uint64_t region = ~uint64_t{0} << PLX_config.memory.address_space_bits;
    const uint64_t hostPart = region + _plx_patchbay_kit.private_size.value;
    if (address < hostPart || address + size < address)
        return nullptr;
    return reinterpret_cast<uint8_t*>(address);
}

}  // namespace raster
