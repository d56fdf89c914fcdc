#include "kit/config.h"
#include "kit/devices/transient.h"

// Apart from the mappings themselves, so that a firmware that maps host memory its own way on the
// build machine checks the same ranges.
bool plx_transient_in_host_memory(uint64_t physical, uint64_t size) {
    const PLX_memory_config& memory = PLX_config.memory;
    if (memory.host_memory_size == 0)
        return true;
    return physical >= memory.host_memory_base &&
           physical - memory.host_memory_base <= memory.host_memory_size &&
           size <= memory.host_memory_size - (physical - memory.host_memory_base);
}
