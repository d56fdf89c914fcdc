#include "gpu/kit/kit_port.h"

namespace raster {

// The host's window is mapped in the upper region at the addresses the host gives.
uint8_t* HostPointer(uint64_t address, size_t) {
    return reinterpret_cast<uint8_t*>(address);
}

}  // namespace raster
