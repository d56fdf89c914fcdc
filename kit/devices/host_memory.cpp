#include "kit/config.h"
#include "kit/devices/transient.h"

namespace {
constinit uint64_t held_base = 0;
constinit uint64_t held_size = 0;
}  // namespace

// Apart from the mappings themselves, so that a firmware that maps host memory its own way on the
// build machine checks the same ranges.
bool plx_transient_in_host_memory(uint64_t physical, uint64_t size) {
    // A range that wraps holds everything above its start and below its end.
    const uint64_t end = physical + size, held_end = held_base + held_size;
    const bool touches = end < physical ? held_end > physical || end > held_base
                                        : physical < held_end && end > held_base;
    if (held_size && touches)
        return false;
    const PLX_memory_config& memory = PLX_config.memory;
    if (memory.host_memory_size == 0)
        return true;
    return physical >= memory.host_memory_base &&
           physical - memory.host_memory_base <= memory.host_memory_size &&
           size <= memory.host_memory_size - (physical - memory.host_memory_base);
}

void plx_transient_hold_host_memory(uint64_t physical, uint64_t size) {
    held_base = physical;
    held_size = size;
}
