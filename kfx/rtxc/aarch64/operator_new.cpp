// In an image on Lumen's kernel the global allocation operators are the framework heap's, for the
// objects that are not framework objects (those have their own, kfx/os/heap.h). On the build
// machine they stay the process's. An image on the kit takes the kit's (kit/aarch64/malloc.cpp).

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
