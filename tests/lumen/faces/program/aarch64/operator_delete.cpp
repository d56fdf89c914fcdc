// In the self-test image the objects that are not framework objects go back to the framework
// heap, as in Lumen's image.

#include <cstddef>

#include "kfx/os/heap.h"

void operator delete(void* pointer) noexcept {
    _kfxFree(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    _kfxFree(pointer);
}
