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

// The C library's allocation calls are the framework heap's too: the libraries the image links
// refer to them (the reference decoder's library does, though decoding allocates nothing).
extern "C" {
void* malloc(size_t size) {
    return _kfxMalloc(size);
}
void* calloc(size_t count, size_t size) {
    return _kfxCalloc(count, size);
}
void free(void* pointer) {
    _kfxFree(pointer);
}
}
