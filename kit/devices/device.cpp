/*
 * Holds the out-of-line part of the device model: register mapping, the shared answers to control
 * codes, and a busy wait. A block is configured with a physical address, and mapping then replaces
 * that address in place with the virtual one that register access uses. Control codes a driver
 * doesn't handle end up in plx_dev_control_rest(), which can also look up a slot in the driver's
 * method table.
 */
#include "kit/devices/device.h"

#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"

// Fills unused slots, so calling one aborts instead of jumping through a null pointer.
PLX_status _plx_dev_bad_method(PLX_dev* device, uint32_t, void*, size_t*) {
    PLX_abort("!Mthd:%p", static_cast<void*>(device));
}

PLX_status plx_dev_get_method(const PLX_dev* device, PLX_dev_argument slot, PLX_dev_argument out,
                              size_t slots) {
    constexpr size_t kSlotSize = sizeof(PLX_dev_method);
    if (slot.value >= slots || !out.value)
        return PLX_BAD_ARGUMENT;
    // Slots count from the table's start, so slot 0 is control and slot 1 is transfer.
    const auto* table = reinterpret_cast<const std::byte*>(device->methods);
    std::memcpy(out.as<void*>(), table + slot.value * kSlotSize, kSlotSize);
    return PLX_OK;
}

PLX_status plx_dev_control_rest(const PLX_dev* device, uint32_t code, PLX_dev_argument a,
                                PLX_dev_argument b, size_t slots) {
    switch (code) {
    case PLX_DEV_STOP:
    case PLX_DEV_RESET:
    case PLX_DEV_IDLE:
    case PLX_DEV_WAKE:
        return PLX_OK;
    case PLX_DEV_GET_METHOD:
        return plx_dev_get_method(device, a, b, slots);
    default:
        return PLX_UNSUPPORTED;
    }
}

void PLX_dev_configure_mmio(PLX_dev* device, uint64_t physical_base, uint64_t size) {
    device->mmio.base = physical_base;
    device->mmio.size = size;
    // Clearing the flag makes the next plx_mmio_map() map the new address.
    device->mmio.mapped = false;
}

PLX_status plx_mmio_map(PLX_mmio* block) {
    if (block->mapped)
        return PLX_OK;
    // A zero base is marked mapped without a mapping call. When mapping fails, base stays
    // physical, so the call can be repeated.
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
    // A negative count cast to unsigned would wait almost forever.
    if (microseconds <= 0)
        return;
    const uint64_t start = PLX_timebase_get_time();
    // The comparison includes equality because the first tick may be partly over: a delay of 5
    // ends when the difference reads 6.
    while (PLX_timebase_get_time() - start <= static_cast<uint64_t>(microseconds)) {
    }
}
