#include "kit/devices/device.h"

#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"

PLX_status _plx_dev_bad_method(PLX_dev* device, uint32_t, void*, size_t*) {
    PLX_abort("!Mthd:%p", static_cast<void*>(device));
}

void PLX_dev_configure_mmio(PLX_dev* device, uint64_t physical_base, uint64_t size) {
    device->mmio.base = physical_base;
    device->mmio.size = size;
    device->mmio.mapped = false;
}

PLX_status plx_mmio_map(PLX_mmio* block) {
    if (block->mapped)
        return PLX_OK;
    if (block->base) {
        const uint64_t address = PLX_vm_map_physical(block->base, block->size ? block->size : 1);
        if (!address)
            return PLX_NO_MEMORY;
        block->base = address;
    }
    block->mapped = true;
    return PLX_OK;
}

PLX_status PLX_dev_map_registers(PLX_dev* device) {
    return plx_mmio_map(&device->mmio);
}

void plx_dev_spin_delay(int64_t microseconds) {
    if (microseconds <= 0)
        return;
    const uint64_t start = PLX_timebase_get_time();
    while (PLX_timebase_get_time() - start <= static_cast<uint64_t>(microseconds)) {
    }
}
