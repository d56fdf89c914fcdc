#include "gpu/abi/messages.h"
#include "gpu/kit/kit_port.h"
#include "kit/boot/arch.h"
#include "kit/devices/transient.h"
#include "platform/memory.h"

namespace raster {

// The simulator maps host memory in place at its bus address: the low 44 bits. An address of 0 is
// no memory, and the firmware's own RAM is none of the host's: a range that reaches into it, or
// wraps, is refused, so that the host cannot have the firmware write over itself. So is a range
// outside the host's memory that the configuration names, which the host's tables map nowhere.
uint8_t* HostPointer(uint64_t address, size_t size) {
    const uint64_t bus = address & abi::kAddressMask;
    if (bus == 0 || bus + size < bus)
        return nullptr;
    const plx_image_layout& layout = plx_arch_image_layout();
    const uint64_t ownStart = layout.data.start;
    const uint64_t ownEnd =
        layout.free_memory.end > layout.data.end ? layout.free_memory.end : layout.data.end;
    if (bus < ownEnd && bus + size > ownStart)
        return nullptr;
    if (!plx_transient_in_host_memory(bus, size))
        return nullptr;
    return static_cast<uint8_t*>(platform::BusPointer(bus, size));
}

}  // namespace raster
