// In the self-test image the phase-detection control's objects live on the framework heap; their
// deleting destructors need the sized delete, which is the heap's.

#include <cstddef>

#include "kfx/os/heap.h"

void operator delete(void* pointer) noexcept {
    _kfxFree(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    _kfxFree(pointer);
}
