#include <cstdlib>

#include "kit/kernel/heap.h"

// In an image the C library's allocation calls are the kit heap.
extern "C" {
void* malloc(size_t size) { return PLX_malloc(size); }
void* calloc(size_t count, size_t size) { return PLX_calloc(count, size); }
void* realloc(void* pointer, size_t size) { return PLX_realloc(pointer, size); }
void* aligned_alloc(size_t alignment, size_t size) { return PLX_aligned_alloc(alignment, size); }
void free(void* pointer) { PLX_free(pointer); }
}
