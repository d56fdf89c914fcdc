#include <cstdlib>
#include <new>

#include "kit/devices/platform.h"
#include "kit/kernel/heap.h"

// In an image the C library's allocation calls are the kit heap.
extern "C" {
void* malloc(size_t size) {
    return PLX_malloc(size);
}
void* calloc(size_t count, size_t size) {
    return PLX_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    return PLX_realloc(pointer, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    return PLX_aligned_alloc(alignment, size);
}
void free(void* pointer) {
    PLX_free(pointer);
}
}

// C++ allocation in an image: the kit heap too. Firmware has no exceptions, so running out is
// fatal here rather than a null that a new-expression would not check.
void* operator new(size_t size) {
    if (void* memory = PLX_malloc(size ? size : 1))
        return memory;
    PLX_abort("!new: %zu", size);
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    if (void* memory = PLX_aligned_alloc(static_cast<size_t>(alignment), size ? size : 1))
        return memory;
    PLX_abort("!new: %zu", size);
}
void operator delete(void* pointer) noexcept {
    PLX_free(pointer);
}
void operator delete[](void* pointer) noexcept {
    PLX_free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    PLX_free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    PLX_free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
    PLX_free(pointer);
}
void operator delete(void* pointer, size_t, std::align_val_t) noexcept {
    PLX_free(pointer);
}

extern "C" [[noreturn]] void __cxa_pure_virtual() {
    PLX_abort("pure virtual call");
}
