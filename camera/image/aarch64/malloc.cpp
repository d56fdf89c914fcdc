// In the image the C library's allocation calls are the framework heap's, as the global
// allocation operators are (kfx/rtxc): the libraries the image links refer to them (the reference
// decoder's library does, though decoding allocates nothing). On the build machine they stay the
// process's.

#include <cstddef>

#include "kfx/os/heap.h"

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
