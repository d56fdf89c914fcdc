#pragma once

// The allocator of every heap of the firmware: a first-fit, address-ordered list of blocks with a
// roving start point. A block's header is one cache line long, so that cache maintenance on a
// payload never touches a header. A heap may have a hook that is called after every header
// write (the shared-memory heap writes the header back for the host). All heaps share one lock,
// installed once the kernel runs.

#include <cstddef>
#include <cstdint>

struct sHeapBlock;
using HeapBlockHook = void (*)(void* block, size_t alignment);

struct sHeap {
    size_t alignment;  // header size and granule
    HeapBlockHook hook;
    sHeapBlock* head;
    sHeapBlock* rover;
    size_t allocated;
    size_t allocatedHigh;
    size_t free;
    size_t blocks;
    size_t allocatedBlocks;
    size_t allocatedBlocksHigh;
    uintptr_t low;   // the lowest block of any region
    uintptr_t high;  // the end of the highest region
};

extern "C" {
// Makes the region the framework heap's only region; returns the line length.
size_t BSP_heap_init(void* base, size_t size);
void BSP_heap_append(void* base, size_t size);
// The shared lock; a null lock function means none.
void BSP_heap_multitasking(void (*lock)(long), void (*unlock)(long), long argument);
// A further heap over [base, base + size); its descriptor comes from the framework heap.
sHeap* general_heap_init(HeapBlockHook hook, size_t alignment, void* base, size_t size);
void* general_malloc(sHeap* heap, size_t size);
void general_free(sHeap* heap, void* pointer);
size_t heap_space_free();
size_t heap_space_allocated();
void heap_stats(int (*printer)(const char* format, ...));
sHeap* BSP_heap();
}
