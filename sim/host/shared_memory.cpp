/*
 * Carves aligned buffers from a fixed region by moving one cursor upwards.
 */
#include "sim/host/shared_memory.h"

#include "sim/core/failure.h"

namespace sim::host {

uint64_t Arena::Allocate(uint64_t size, uint64_t alignment) {
    const uint64_t start = (next_ + alignment - 1) & ~(alignment - 1);
    // The first test catches rounding that wrapped; subtracting from end_ keeps a huge size from
    // overflowing.
    if (start < next_ || start > end_ || size > end_ - start) {
        Fail(name_ + ": no room for " + std::to_string(size) + " more bytes (" +
             std::to_string(used()) + " of " + std::to_string(end_ - base_) + " used)");
    }
    next_ = start + size;
    return start;
}

}  // namespace sim::host
