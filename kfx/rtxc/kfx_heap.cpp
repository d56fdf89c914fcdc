// The framework heap's functions on Lumen: forwards to the board-support heap. The kit's back end
// (kfx/pelmo) has its own, over a kit heap.

#include <cstring>

#include "kfx/memory/bsp_heap.h"
#include "kfx/os/heap.h"

extern "C" {

int _kfxHeapInit(void* base, size_t size) {
    BSP_heap_init(base, size);
    return 0;
}

int _kfxHeapAddExtra(void* base, size_t size) {
    BSP_heap_append(base, size);
    return 0;
}

size_t _kfxHeapfree() {
    return heap_space_free();
}

size_t _kfxHeapAllocated() {
    return heap_space_allocated();
}

size_t _kfxHeapBlocks() {
    return BSP_heap()->allocatedBlocks;
}

void* _kfxMalloc(size_t size) {
    return general_malloc(BSP_heap(), size);
}

void _kfxFree(void* pointer) {
    general_free(BSP_heap(), pointer);
}

// The board-support heap's blocks are aligned to a cache line.
void* _kfxObjectAlloc(size_t size) {
    return _kfxMalloc(size);
}

void* _kfxCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* memory = _kfxMalloc(count * size);
    if (memory)
        std::memset(memory, 0, count * size);
    return memory;
}

// The block's own payload address sits just below the result.
void* _kfxAlignedAlloc(size_t size, size_t alignment) {
    const size_t step = alignment < 16 ? 16 : alignment;
    if (size > SIZE_MAX - step)
        return nullptr;
    auto* block = static_cast<uint8_t*>(_kfxMalloc(size + step));
    if (!block)
        return nullptr;
    const auto aligned = (reinterpret_cast<uintptr_t>(block) + step) & ~(uintptr_t{step} - 1);
    auto* result = reinterpret_cast<uint8_t*>(aligned);
    std::memcpy(result - sizeof(void*), &block, sizeof(void*));
    return result;
}

void _kfxAlignedFree(void* pointer) {
    if (!pointer)
        return;
    void* block;
    std::memcpy(&block, static_cast<uint8_t*>(pointer) - sizeof(void*), sizeof(void*));
    _kfxFree(block);
}

}  // extern "C"
