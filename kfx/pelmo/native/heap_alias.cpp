#include "kfx/pelmo/wiring.h"

// On the build machine the simulator maps firmware memory in place and nothing is remapped: the
// alias is the address.
uint64_t HeapAliasOf(uint64_t address) {
    return address;
}

bool HeapAliasIsMapped() {
    return false;
}

void ImageExtent(uintptr_t* start, uintptr_t* end) {
    *start = 0;
    *end = 0;
}

uint64_t SharedAliasOf(uint64_t address) {
    return address;
}
