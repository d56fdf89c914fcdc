#include "kfx/pelmo/wiring.h"

// The image reaches its heaps through the alias at bits 32 and 33, which the wiring maps onto
// the RAM behind the image.
uint64_t HeapAliasOf(uint64_t address) {
    return address | (uint64_t{3} << 32);
}

bool HeapAliasIsMapped() {
    return true;
}
