#pragma once

// The kit's heap, for threads only. In an image these calls are also the C library's malloc
// family; firmware uses the names below, which mean the same heap on every target.

#include <cstddef>
#include <new>
#include <utility>

#include "kit/status.h"

PLX_status PLX_heap_add_pool(void* start, size_t size);
size_t PLX_heap_size();
size_t PLX_heap_free();

void* PLX_malloc(size_t size);
void* PLX_calloc(size_t count, size_t size);
void* PLX_realloc(void* pointer, size_t size);
void* PLX_aligned_alloc(size_t alignment, size_t size);
void PLX_free(void* pointer);

// Null when the heap is exhausted.
template <typename T, typename... Arguments>
T* PLX_new(Arguments&&... arguments) {
    void* memory = PLX_aligned_alloc(alignof(T), sizeof(T));
    return memory ? new (memory) T{std::forward<Arguments>(arguments)...} : nullptr;
}

template <typename T>
void PLX_delete(T* object) {
    if (object)
        object->~T();
    PLX_free(object);
}

// Zeroed; release it with PLX_free.
template <typename T>
T* PLX_new_array(size_t count) {
    return static_cast<T*>(PLX_calloc(count, sizeof(T)));
}

// Grows such an array, zeroing the new part. On failure nothing changes.
bool plx_grow_zeroed(void** array, size_t old_size, size_t new_size);
template <typename T, typename Count>
bool plx_grow_array(T*& array, Count& count, size_t wanted) {
    void* memory = array;
    if (!plx_grow_zeroed(&memory, count * sizeof(T), wanted * sizeof(T)))
        return false;
    array = static_cast<T*>(memory);
    count = static_cast<Count>(wanted);
    return true;
}
