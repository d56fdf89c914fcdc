// What the kit takes from the processor and the platform that the kit does not give yet, in the
// build machine's terms: transient mappings of host memory (which the simulator maps in place at
// its own address) and the platform device, whose core devices Vigil's bring-up starts itself.
// The sleep book-keeping and hibernation are the kit's own.

#include "kit/devices/platform.h"
#include "kit/boot/arch.h"
#include "kit/devices/transient.h"

PLX_status PLX_transient_map_remote(uint64_t physical, uint64_t size, void** pointer,
                                    PLX_transient** handle, uint32_t) {
    if (!pointer || !handle)
        return PLX_BAD_ARGUMENT;
    if (!physical || physical % 0x1000 || size % 0x1000)
        return PLX_MISALIGNED;
    if (!plx_transient_in_host_memory(physical, size))
        return PLX_BAD_ARGUMENT;
    *pointer = plx_arch_pointer(physical);
    *handle = reinterpret_cast<PLX_transient*>(physical);
    return PLX_OK;
}
PLX_status plx_transient_map_range(uint64_t physical, uint64_t size, void** pointer,
                                   PLX_transient** handle, uint32_t) {
    // As the kit's own: a range starts on a word and holds something.
    if (!pointer || !handle || !physical || physical % 8 || size == 0 ||
        !plx_transient_in_host_memory(physical, size))
        return PLX_BAD_ARGUMENT;
    *pointer = plx_arch_pointer(physical);
    *handle = reinterpret_cast<PLX_transient*>(physical);
    return PLX_OK;
}
PLX_status PLX_transient_create_local(void* pointer, uint64_t, PLX_transient** handle, uint32_t) {
    *handle = reinterpret_cast<PLX_transient*>(pointer);
    return PLX_OK;
}
PLX_status PLX_transient_release(PLX_transient*) {
    return PLX_OK;
}
PLX_status PLX_transient_prepare(PLX_transient*) {
    return PLX_OK;
}
PLX_status PLX_transient_complete(PLX_transient*, bool) {
    return PLX_OK;
}
PLX_status PLX_transient_invalidate_range(PLX_transient*, uint64_t, uint64_t) {
    return PLX_OK;
}
PLX_status PLX_transient_clean_range(PLX_transient*, uint64_t, uint64_t) {
    return PLX_OK;
}
void plx_transients_enable() {}
void plx_transients_disable() {}

namespace {
PLX_status platform_control(PLX_dev*, uint32_t, PLX_dev_argument, PLX_dev_argument) {
    return PLX_OK;
}
constinit const PLX_dev_method_table kPlatformMethods{.control = platform_control};
}  // namespace

plx_dev_platform PLX_dev_platform{{&kPlatformMethods}};
