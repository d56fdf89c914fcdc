#include "kfx/pelmo/wiring.h"

// The image reaches its heaps through the alias at bits 32 and 33, which the wiring maps onto
// the RAM behind the image.
uint64_t HeapAliasOf(uint64_t address) {
    return address | (uint64_t{3} << 32);
}

bool HeapAliasIsMapped() {
    return true;
}

extern "C" char _plx_image_start[];
extern "C" char _plx_data_end[];

void ImageExtent(uintptr_t* start, uintptr_t* end) {
    *start = reinterpret_cast<uintptr_t>(_plx_image_start);
    *end = reinterpret_cast<uintptr_t>(_plx_data_end);
}

uint64_t SharedAliasOf(uint64_t address) {
    return address | kSharedCachedAlias;
}
