#include "gpu/abi/messages.h"
#include "gpu/kit/kit_port.h"
#include "platform/memory.h"

namespace raster {

// The simulator maps host memory in place at its bus address: the low 44 bits.
// An address of 0 is no memory.
uint8_t* HostPointer(uint64_t address, size_t size) {
    if ((address & abi::kAddressMask) == 0)
        return nullptr;
    return static_cast<uint8_t*>(platform::BusPointer(address & abi::kAddressMask, size));
}

}  // namespace raster
