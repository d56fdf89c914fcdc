// In the image, the global allocation operators are the framework heap's, for the camera's
// objects that are not framework objects. On the build machine they stay the process's.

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
