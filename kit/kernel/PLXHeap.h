#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/status.h"

// A best-fit allocator with boundary tags over up to eight pools. It does no locking.
//
// A block is 8-byte aligned and starts with a header word: its size (a multiple of 8, header
// included), bit 0 set when it is free, bit 1 set when the block before it is free. A free block
// also holds the previous and next free block, and ends with a footer that repeats its size, so
// that the block after it can find its start. The free list is sorted by ascending size, which
// makes the first fit the best fit. Each pool ends with a 32-byte marker that reads as an
// allocated block of size 0, where coalescing stops.
class PLXHeap {
public:
    static constexpr size_t kMaxPools = 8;
    static constexpr size_t kMinimumPoolSize = 4096;
    static constexpr size_t kMinimumBlock = 32;
    static constexpr uint64_t kAlignedMarker = 0xAB5C155A;

    // A region that touches a pool end to end is merged with it.
    PLX_status addToPool(void* start, size_t size);

    // Blocks are 8-byte aligned. Null when nothing fits.
    void* allocateBlock(size_t size);
    // `alignment` is a power of two; null otherwise.
    void* allocateAligned(size_t alignment, size_t size);
    // As the C library's realloc. On failure the old block stays valid.
    void* reallocateBlock(void* pointer, size_t size);
    // Null does nothing; an aligned allocation releases its underlying block.
    void releaseBlock(void* pointer);

    size_t freePoolBytes() const;
    size_t largestFreeBlock() const;
    size_t totalBytes() const { return total_; }
    size_t poolCount() const { return poolCount_; }
    // Bytes the caller may use behind `pointer`.
    static size_t usableSize(const void* pointer);

    // Walks every pool and checks the boundary tags and the free list against each other.
    bool isConsistent() const;

private:
    struct Pool {
        uintptr_t start;
        size_t size;
        uintptr_t end() const { return start + size; }
    };

    void link(uintptr_t block);
    void unlink(uintptr_t block);
    void release(uintptr_t block);
    void makeFree(uintptr_t block, size_t size, bool previousFree);
    uintptr_t mergeWithNeighbours(uintptr_t block);
    bool growInPlace(uintptr_t block, size_t needed);
    void trimTail(uintptr_t block, size_t needed);
    void addBlock(uintptr_t first, uintptr_t end, bool previousFree);

    Pool pools_[kMaxPools] = {};
    size_t poolCount_ = 0;
    size_t total_ = 0;
    uintptr_t freeList_ = 0;  // By ascending size.
};
