#include "gpu/kit/kit_port.h"

namespace raster {

// The host's window is mapped in the upper region at the addresses the host gives.
uint8_t* HostPointer(uint64_t address, size_t) {
    if ((address & ((uint64_t{1} << 44) - 1)) == 0)
        return nullptr;  // An address of 0 is no memory.
    return reinterpret_cast<uint8_t*>(address);
}

}  // namespace raster
