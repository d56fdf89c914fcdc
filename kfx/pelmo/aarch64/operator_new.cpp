// In the image, the global allocation operators are the framework heap's. On the build machine
// they stay the process's: framework classes allocate through their own operators there.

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
