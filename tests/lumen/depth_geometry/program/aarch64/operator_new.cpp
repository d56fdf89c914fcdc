// In the depth self-test image the depth configuration's work matrices live on the framework
// heap: the array forms of new and delete are the heap's.

#include <cstddef>

#include "kfx/os/heap.h"

void* operator new[](size_t size) {
    return _kfxMalloc(size);
}
void operator delete[](void* pointer) noexcept {
    _kfxFree(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    _kfxFree(pointer);
}
