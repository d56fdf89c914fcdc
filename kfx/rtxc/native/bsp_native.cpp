// The board support on the build machine: the header with the RAM where the simulator maps it,
// and the processor's cache and context operations, which the simulated core does not need.

#include "kfx/abi/memory_map.h"
#include "kfx/rtxc/arm.h"
#include "kfx/rtxc/bsp.h"
#include "kfx/rtxc/header_values.h"

extern "C" {
constinit const sFirmwareHeader _firmware_header = MakeFirmwareHeader(kNativeRamBase);
constinit uint64_t _bsp_restart_cntr = ~uint64_t{0};
constinit volatile uint64_t _suspended = 0;

void arm_do_whole_dcache(bool, bool) {}

// The build machine's memory is coherent with the simulator's devices.
const void* WriteBackInvalidateDataCacheRange(const void* address, size_t) {
    return address;
}
const void* WriteBackDataCacheRange(const void* address, size_t) {
    return address;
}
const void* InvalidateDataCacheRange(const void* address, size_t) {
    return address;
}

// The simulator maps the firmware's RAM inside the host's window: all of it is kept from the host.
void BSP_image_extent(uintptr_t* start, uintptr_t* end) {
    *start = _firmware_header.ramBase;
    *end = uintptr_t{_firmware_header.ramBase} + _firmware_header.ramSize;
}

void BSP_image_sizes(sImageSizes* sizes) {
    *sizes = {};
}

void* BSP_SHARED_CACHED_VIRTUAL_VP(void* address) {
    return address;
}

int _suspend() {
    return 1;
}
}
