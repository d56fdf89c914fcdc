#include "kit/kernel/heap.h"

#include <cstring>
#include <limits>

#include "kit/boot/arch.h"
#include "kit/kernel/PLXHeap.h"
#include "kit/kernel/lock.h"

// The kit's one heap, for threads only, behind the heap lock. It starts with the image's own heap
// section as its first pool; the firmware adds its real regions.

namespace {

PLXHeap heap;
PLX_lock heap_lock;
bool created;

class heap_guard {
public:
    heap_guard() : status_(PLX_lock_lock(&heap_lock)) {
        if (!created) {
            created = true;
            const plx_address_range section = plx_arch_image_layout().heap;
            if (section.start)
                heap.addToPool(section.pointer(), section.size());
        }
    }
    ~heap_guard() {
        if (status_ == PLX_OK)
            PLX_lock_unlock(&heap_lock);
    }

private:
    PLX_status status_;
};

}  // namespace

PLX_status PLX_heap_add_pool(void* start, size_t size) {
    heap_guard guard;
    return heap.addToPool(start, size);
}

size_t PLX_heap_size() {
    heap_guard guard;
    return heap.totalBytes();
}

size_t PLX_heap_free() {
    heap_guard guard;
    return heap.freePoolBytes();
}

void* PLX_malloc(size_t size) {
    heap_guard guard;
    return heap.allocateBlock(size);
}

void* PLX_calloc(size_t count, size_t size) {
    if (size && count > std::numeric_limits<size_t>::max() / size)
        return nullptr;
    void* memory = PLX_malloc(count * size);
    if (memory)
        std::memset(memory, 0, count * size);
    return memory;
}

void* PLX_realloc(void* pointer, size_t size) {
    heap_guard guard;
    return heap.reallocateBlock(pointer, size);
}

void* PLX_aligned_alloc(size_t alignment, size_t size) {
    heap_guard guard;
    return heap.allocateAligned(alignment, size);
}

void PLX_free(void* pointer) {
    if (!pointer)
        return;
    heap_guard guard;
    heap.releaseBlock(pointer);
}

bool plx_grow_zeroed(void** array, size_t old_size, size_t new_size) {
    void* grown = PLX_realloc(*array, new_size);
    if (!grown)
        return false;
    if (new_size > old_size)
        std::memset(static_cast<std::byte*>(grown) + old_size, 0, new_size - old_size);
    *array = grown;
    return true;
}
