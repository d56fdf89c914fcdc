/*
 * Manages heaps over memory regions handed in by the caller, with one framework heap that also
 * holds the descriptors of further heaps. A block is a header followed one alignment later by its
 * payload, and the blocks of a heap form a doubly linked list. general_malloc searches from a
 * roving start and splits what it finds; general_free merges a block with free neighbours that
 * adjoin it in memory. BSP_heap_init has to run first. The heaps share one lock, which does
 * nothing until BSP_heap_multitasking installs its functions.
 */
#include "kfx/memory/bsp_heap.h"

#include <cstring>

#include "kfx/memory/CMMU.h"
#include "platform/poison.h"

// The first four words of a block's header.
struct sHeapBlock {
    // The low two bits can hold flags because payloads lie on multiples of the heap's alignment.
    // That alignment must be at least the 32 bytes of this header, which has to fit in front of
    // the payload.
    uintptr_t payload;  // payload address | kAllocated | kContiguous
    sHeapBlock* prev;
    sHeapBlock* next;
    size_t size;
};

namespace {

constexpr uintptr_t kAllocated = 1;
// Set on a block split off its list predecessor, which therefore ends where this one starts. The
// first block of a region lacks it, so merging never crosses from one region into another.
constexpr uintptr_t kContiguous = 2;

struct sLock {
    void (*lock)(long);
    void (*unlock)(long);
    long argument;
};

constinit sHeap frameworkHeap{};
constinit sLock sharedLock{};

class HeapLock {
public:
    HeapLock() {
        if (sharedLock.lock)
            sharedLock.lock(sharedLock.argument);
    }
    ~HeapLock() {
        if (sharedLock.lock && sharedLock.unlock)
            sharedLock.unlock(sharedLock.argument);
    }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;
};

// Headers are reached only through these, so that the sanitizer sees every other access to them.
sHeapBlock Load(const sHeapBlock* block) {
    // The caller gets a copy: changes to it take effect only through Store.
    sHeapBlock header;
    platform::UnpoisonMemory(block, sizeof(sHeapBlock));
    std::memcpy(&header, block, sizeof(header));
    platform::PoisonMemory(block, sizeof(sHeapBlock));
    return header;
}

void Store(const sHeap* heap, sHeapBlock* block, const sHeapBlock& header) {
    platform::UnpoisonMemory(block, sizeof(sHeapBlock));
    std::memcpy(block, &header, sizeof(header));
    platform::PoisonMemory(block, sizeof(sHeapBlock));
    // The hook runs after the header is complete, so it sees the new contents.
    if (heap->hook)
        heap->hook(block, heap->alignment);
}

// Where memory can be marked (the build machine), headers always are, and what is not marked
// cannot be one. Elsewhere the word that should be the header is read and checked.
alignas(16) constinit uint8_t markProbe[16] = {};
// Set by BSP_heap_init, which poisons the probe and looks whether the mark can be read back.
constinit bool marking = false;

bool HeaderPoisoned(const sHeapBlock* block) {
    return !marking || platform::IsPoisoned(block);
}

uintptr_t PayloadOf(const sHeapBlock* block, size_t alignment) {
    return reinterpret_cast<uintptr_t>(block) + alignment;
}

bool IsFree(const sHeapBlock& header) {
    return (header.payload & kAllocated) == 0;
}

void UpdateHighWater(sHeap* heap) {
    if (heap->allocated > heap->allocatedHigh)
        heap->allocatedHigh = heap->allocated;
    if (heap->allocatedBlocks > heap->allocatedBlocksHigh)
        heap->allocatedBlocksHigh = heap->allocatedBlocks;
}

// The block of a region: from the base rounded up, payload one alignment later, to the end.
sHeapBlock* RegionBlock(sHeap* heap, void* base, size_t size, size_t* payloadSize) {
    // With an alignment of 64, base 0x1010 and size 0x1000, the block starts at 0x1040, its
    // payload at 0x1080, and 0x2010 - 0x1080 = 0xF90 bytes are usable. The mask needs an alignment
    // that is a power of two.
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    const uintptr_t end = start + size;
    const uintptr_t block = (start + heap->alignment - 1) & ~(heap->alignment - 1);
    const uintptr_t payload = block + heap->alignment;
    // No room for even one payload byte: the heap's bounds stay as they were.
    if (payload >= end)
        return nullptr;
    *payloadSize = end - payload;
    platform::PoisonMemory(reinterpret_cast<void*>(block), end - block);
    // A `low` of 0 means that there is no region yet. With several regions, `low` and `high` also
    // span the gaps between them, so lying within them does not prove that an address belongs to
    // the heap.
    if (!heap->low || block < heap->low)
        heap->low = block;
    if (end > heap->high)
        heap->high = end;
    return reinterpret_cast<sHeapBlock*>(block);
}

void InitHeap(sHeap* heap, HeapBlockHook hook, size_t alignment, void* base, size_t size) {
    *heap = sHeap{};
    // Has to be set before RegionBlock, which rounds with it.
    heap->alignment = alignment;
    heap->hook = hook;
    size_t payloadSize = 0;
    sHeapBlock* block = RegionBlock(heap, base, size, &payloadSize);
    // The heap is then left without a head, and general_malloc returns null on it.
    if (!block)
        return;
    Store(heap, block, {PayloadOf(block, alignment), nullptr, nullptr, payloadSize});
    heap->head = heap->rover = block;
    heap->free = payloadSize;
    heap->blocks = 1;
}

}  // namespace

extern "C" {

size_t BSP_heap_init(void* base, size_t size) {
    sharedLock = {};
    platform::PoisonMemory(markProbe, sizeof(markProbe));
    marking = platform::IsPoisoned(markProbe);
    InitHeap(&frameworkHeap, nullptr, CMMU::cacheLineSize, base, size);
    return CMMU::cacheLineSize;
}

void BSP_heap_append(void* base, size_t size) {
    sHeap* heap = &frameworkHeap;
    HeapLock lock;
    size_t payloadSize = 0;
    sHeapBlock* block = RegionBlock(heap, base, size, &payloadSize);
    if (!block)
        return;
    if (!heap->head) {
        Store(heap, block, {PayloadOf(block, heap->alignment), nullptr, nullptr, payloadSize});
        heap->head = heap->rover = block;
    } else {
        // Any block leads to the tail through `next`, so the walk need not start at the head.
        sHeapBlock* last = heap->rover;
        for (sHeapBlock header = Load(last); header.next; header = Load(last))
            last = header.next;
        // Stored without kContiguous even if the region happens to adjoin the last one, so the two
        // are never merged.
        Store(heap, block, {PayloadOf(block, heap->alignment), last, nullptr, payloadSize});
        sHeapBlock lastHeader = Load(last);
        lastHeader.next = block;
        Store(heap, last, lastHeader);
    }
    heap->free += payloadSize;
    heap->blocks++;
}

void BSP_heap_multitasking(void (*lock)(long), void (*unlock)(long), long argument) {
    sharedLock = {lock, lock ? unlock : nullptr, argument};
}

sHeap* general_heap_init(HeapBlockHook hook, size_t alignment, void* base, size_t size) {
    // Only the descriptor comes from the framework heap; the blocks lie in the region passed in. A
    // region that is too small still gives a heap, but an empty one.
    auto* heap = static_cast<sHeap*>(general_malloc(&frameworkHeap, sizeof(sHeap)));
    if (!heap)
        return nullptr;
    InitHeap(heap, hook, alignment, base, size);
    return heap;
}

void* general_malloc(sHeap* heap, size_t n) {
    if (!heap->head)
        return nullptr;
    const size_t a = heap->alignment;
    // With a = 64, a request of 100 becomes 128, and one of 0 becomes 64, so it still gets a
    // payload of its own.
    const size_t d = n == 0 ? a : (n + a - 1) & ~(a - 1);
    if (d < n)
        return nullptr;  // the rounding overflowed
    HeapLock lock;
    sHeapBlock* block = heap->rover;
    sHeapBlock header = Load(block);
    // Takes the first free block that is large enough, going from the rover to the tail and on
    // from the head. Arriving back at the rover means that none fits.
    while (!(IsFree(header) && header.size >= d)) {
        block = header.next ? header.next : heap->head;
        if (block == heap->rover)
            return nullptr;
        header = Load(block);
    }
    // Split only if the rest holds a header and at least one payload byte. With a = 64, size 1024
    // and d = 128, the rest has 1024 - 128 - 64 = 832 bytes, and `free` drops by 192 because the
    // new header takes 64. With size 192 nothing is split, and all 192 bytes are handed out and
    // counted.
    if (header.size > d + a) {
        auto* split = reinterpret_cast<sHeapBlock*>(PayloadOf(block, a) + d);
        const sHeapBlock splitHeader{PayloadOf(split, a) | kContiguous, block, header.next,
                                     header.size - d - a};
        Store(heap, split, splitHeader);
        // The following block must point back to the split, or a later merge would start from the
        // wrong predecessor.
        if (header.next) {
            sHeapBlock after = Load(header.next);
            after.prev = split;
            Store(heap, header.next, after);
        }
        header.next = split;
        header.size = d;
        heap->rover = split;
        heap->blocks++;
        heap->free -= d + a;
        heap->allocated += d;
    } else {
        heap->rover = header.next ? header.next : heap->head;
        heap->free -= header.size;
        heap->allocated += header.size;
    }
    heap->allocatedBlocks++;
    UpdateHighWater(heap);
    // Until this store both branches have changed only the local copy of the header.
    header.payload |= kAllocated;
    Store(heap, block, header);
    void* payload = reinterpret_cast<void*>(PayloadOf(block, a));
    platform::UnpoisonMemory(payload, header.size);
    return payload;
}

void general_free(sHeap* heap, void* pointer) {
    if (!pointer || !heap->head)
        return;
    const size_t a = heap->alignment;
    HeapLock lock;
    auto* block = reinterpret_cast<sHeapBlock*>(reinterpret_cast<uintptr_t>(pointer) - a);
    // Only the payload of an allocated block of this heap: anything else is ignored. A header is
    // read only inside the heap, and (on the build machine) only where a header can be.
    const auto at = reinterpret_cast<uintptr_t>(block);
    if (at < heap->low || at + a > heap->high || at % a != 0 || !HeaderPoisoned(block))
        return;
    sHeapBlock header = Load(block);
    // The word must hold this very payload address with the allocated bit set. A second free of
    // the same pointer finds the bit clear and is ignored.
    if ((header.payload & ~kContiguous) != (reinterpret_cast<uintptr_t>(pointer) | kAllocated))
        return;
    header.payload &= ~kAllocated;
    // Stored even though a merge may absorb this header: the cleared bit left behind keeps a
    // repeated free from matching.
    Store(heap, block, header);
    platform::PoisonMemory(pointer, header.size);
    heap->allocatedBlocks--;
    heap->allocated -= header.size;
    heap->free += header.size;

    sHeapBlock* const previousBefore = header.prev;
    sHeapBlock* const nextBefore = header.next;
    // The absorbed header turns into payload. With a = 64, a free block of 128 bytes followed by
    // this one of 64 becomes 128 + 64 + 64 = 256, and `free` gains another 64.
    if (header.prev && (header.payload & kContiguous)) {
        sHeapBlock prev = Load(header.prev);
        if (IsFree(prev)) {
            prev.size += a + header.size;
            prev.next = header.next;
            Store(heap, header.prev, prev);
            if (header.next) {
                sHeapBlock next = Load(header.next);
                next.prev = header.prev;
                Store(heap, header.next, next);
            }
            platform::PoisonMemory(block, a);
            heap->blocks--;
            heap->free += a;
            // From here on the merged block stands for the freed one, so the next step can join
            // three blocks into one.
            block = header.prev;
            header = prev;
        }
    }
    if (header.next) {
        sHeapBlock next = Load(header.next);
        // Here the flag of the following block counts, as it tells whether that block adjoins this
        // one.
        if (IsFree(next) && (next.payload & kContiguous)) {
            sHeapBlock* const merged = header.next;
            header.size += a + next.size;
            header.next = next.next;
            Store(heap, block, header);
            if (next.next) {
                sHeapBlock after = Load(next.next);
                after.prev = block;
                Store(heap, next.next, after);
            }
            platform::PoisonMemory(merged, a);
            heap->blocks--;
            heap->free += a;
        }
    }
    // Store has reported the headers it wrote; this adds the neighbours as they were before
    // merging, which may not have been written. The previous one is skipped when it has become
    // `block`.
    if (heap->hook) {
        if (previousBefore && previousBefore != block)
            heap->hook(previousBefore, a);
        if (nextBefore)
            heap->hook(nextBefore, a);
    }
    // The rover may have pointed at a header that was just merged away, so it has to move to a
    // block that is still in the list.
    heap->rover = block;
}

size_t heap_space_free() {
    return frameworkHeap.free;
}

size_t heap_space_allocated() {
    return frameworkHeap.allocated;
}

void heap_stats(int (*printer)(const char* format, ...)) {
    sHeap copy;
    {
        // Copied under the lock but printed after its release, so a slow printer does not hold up
        // other users of the heaps.
        HeapLock lock;
        copy = frameworkHeap;
    }
    printer("\n    HEAP head node: %p\n", static_cast<void*>(copy.head));
    printer("         last node: %p\n", static_cast<void*>(copy.rover));
    printer("       free memory: %zu [%#zx]\n", copy.free, copy.free);
    printer("  allocated memory: %zu [%#zx]\n", copy.allocated, copy.allocated);
    printer("     memory blocks: %zu\n", copy.blocks);
    printer("  allocated blocks: %zu\n", copy.allocatedBlocks);
    printer("      allocated wm: %zu [%#zx]\n", copy.allocatedHigh, copy.allocatedHigh);
    printer("    used blocks wm: %zu\n", copy.allocatedBlocksHigh);
}

sHeap* BSP_heap() {
    return &frameworkHeap;
}

}  // extern "C"
