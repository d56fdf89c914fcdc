#include "gpu/host.h"

namespace raster {

uint8_t* HostRegion::At(uint32_t offset, uint32_t bytes) const {
    // Offsets are the firmware's own constants within regions of known size; an overrun is a fault
    // of the firmware, never of the host.
    if (base_ == nullptr || uint64_t{offset} + bytes > size_)
        __builtin_trap();
    return base_ + offset;
}

}  // namespace raster
