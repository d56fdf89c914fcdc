#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/status.h"

// A best-fit allocator with boundary tags over up to eight pools. It does no locking.
class PLXHeap {
public:
    static constexpr size_t kMaxPools = 8;
    static constexpr size_t kMinimumPoolSize = 4096;

    // A region that touches a pool end to end is merged with it.
    PLX_status addToPool(void* start, size_t size);

    // Blocks are 8-byte aligned. Null when nothing fits.
    void* allocateBlock(size_t size);
    void* allocateAligned(size_t alignment, size_t size);
    void* reallocateBlock(void* pointer, size_t size);
    void releaseBlock(void* pointer);

    size_t freePoolBytes() const;
    size_t largestFreeBlock() const;
    size_t totalBytes() const { return total_; }
    size_t poolCount() const { return poolCount_; }
    static size_t usableSize(const void* pointer);

private:
    struct Block;
    struct Pool {
        uintptr_t start;
        size_t size;
        uintptr_t end() const { return start + size; }
    };

    static Block* blockOf(const void* pointer);
    void link(Block* block);
    void unlink(Block* block);
    void release(Block* block);
    bool resizeInPlace(Block* block, size_t needed);

    Pool pools_[kMaxPools] = {};
    size_t poolCount_ = 0;
    size_t total_ = 0;
    Block* freeList_ = nullptr;  // By ascending size.
};
