// In the program's image the global allocation operators are the framework heap's, for the
// drivers and their tables that are not framework objects.

#include <cstddef>

#include "kfx/os/heap.h"

void* operator new(size_t size) {
    return _kfxMalloc(size);
}
void* operator new[](size_t size) {
    return _kfxMalloc(size);
}
void operator delete(void* pointer) noexcept {
    _kfxFree(pointer);
}
void operator delete[](void* pointer) noexcept {
    _kfxFree(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    _kfxFree(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    _kfxFree(pointer);
}
