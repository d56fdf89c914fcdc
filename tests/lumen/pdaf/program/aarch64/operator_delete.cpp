// In the self-test image the phase-detection objects live on the framework heap: the control's
// deleting destructors need the sized delete, and the ISP generators' work arrays the array
// forms, all of them the heap's.

#include <cstddef>

#include "kfx/os/heap.h"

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
