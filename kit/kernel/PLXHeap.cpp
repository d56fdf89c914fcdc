#include "kit/kernel/PLXHeap.h"

#include <cstring>
#include <limits>

#include "platform/arithmetic.h"
#include "platform/poison.h"

// Every word of book-keeping (headers, links, footers, end markers) is kept poisoned for the
// build machine's address checker, and so is every free byte; only the payload of an allocated
// block is open. The heap reads and writes its own words through these two.

namespace {

constexpr uint64_t kFree = 1;
constexpr uint64_t kPreviousFree = 2;
constexpr uint64_t kFlags = 7;
constexpr size_t kHeader = 8;
constexpr size_t kEndMarker = 32;
constexpr size_t kLargest = std::numeric_limits<size_t>::max() - 16;

void poison(uintptr_t address, size_t size) {
    platform::PoisonMemory(reinterpret_cast<const void*>(address), size);
}
void unpoison(uintptr_t address, size_t size) {
    platform::UnpoisonMemory(reinterpret_cast<const void*>(address), size);
}

uint64_t load(uintptr_t address) {
    unpoison(address, 8);
    const uint64_t value = *reinterpret_cast<const uint64_t*>(address);
    poison(address, 8);
    return value;
}

void store(uintptr_t address, uint64_t value) {
    unpoison(address, 8);
    *reinterpret_cast<uint64_t*>(address) = value;
    poison(address, 8);
}

uint64_t header(uintptr_t block) {
    return load(block);
}
size_t sizeOf(uintptr_t block) {
    return header(block) & ~kFlags;
}
bool isFree(uintptr_t block) {
    return header(block) & kFree;
}
bool previousIsFree(uintptr_t block) {
    return header(block) & kPreviousFree;
}
void setPreviousFree(uintptr_t block, bool on) {
    const uint64_t word = header(block);
    store(block, on ? word | kPreviousFree : word & ~kPreviousFree);
}

uintptr_t previousLink(uintptr_t block) {
    return load(block + 8);
}
uintptr_t nextLink(uintptr_t block) {
    return load(block + 16);
}
void setPreviousLink(uintptr_t block, uintptr_t value) {
    store(block + 8, value);
}
void setNextLink(uintptr_t block, uintptr_t value) {
    store(block + 16, value);
}

size_t neededFor(size_t request) {
    const size_t needed = platform::AlignDown(request + 15, size_t{8});
    return needed < PLXHeap::kMinimumBlock ? PLXHeap::kMinimumBlock : needed;
}

uintptr_t firstBlockOf(uintptr_t poolStart) {
    return platform::AlignUp(poolStart, uintptr_t{8});
}
uintptr_t endMarkerOf(uintptr_t poolEnd) {
    return platform::AlignDown(poolEnd, uintptr_t{8}) - kEndMarker;
}

void writeEndMarker(uintptr_t marker) {
    poison(marker, kEndMarker);
    store(marker, 0);
}

void openPayload(uintptr_t block, size_t size) {
    unpoison(block + kHeader, size - kHeader);
}

uintptr_t blockOf(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer) - kHeader;
}

// The payload of the block under an aligned allocation, or 0 for a plain one.
uintptr_t alignedPayload(const void* pointer) {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    return load(address - 8) == PLXHeap::kAlignedMarker ? load(address - 16) : 0;
}

}  // namespace

void PLXHeap::link(uintptr_t block) {
    const size_t size = sizeOf(block);
    uintptr_t previous = 0;
    uintptr_t next = freeList_;
    while (next && sizeOf(next) < size) {
        previous = next;
        next = nextLink(next);
    }
    setPreviousLink(block, previous);
    setNextLink(block, next);
    if (next)
        setPreviousLink(next, block);
    if (previous)
        setNextLink(previous, block);
    else
        freeList_ = block;
}

void PLXHeap::unlink(uintptr_t block) {
    const uintptr_t previous = previousLink(block);
    const uintptr_t next = nextLink(block);
    if (next)
        setPreviousLink(next, previous);
    if (previous)
        setNextLink(previous, next);
    else
        freeList_ = next;
}

void PLXHeap::makeFree(uintptr_t block, size_t size, bool previousFree) {
    poison(block, size);
    store(block, size | kFree | (previousFree ? kPreviousFree : 0));
    setPreviousLink(block, 0);
    setNextLink(block, 0);
    store(block + size - 8, size);
    setPreviousFree(block + size, true);
}

// Joins a free block that is not on the list with its free neighbours, which leave the list.
uintptr_t PLXHeap::mergeWithNeighbours(uintptr_t block) {
    size_t size = sizeOf(block);
    const uintptr_t next = block + size;
    if (isFree(next)) {
        unlink(next);
        size += sizeOf(next);
    }
    if (previousIsFree(block)) {
        const uintptr_t previous = block - load(block - 8);
        unlink(previous);
        size += sizeOf(previous);
        block = previous;
    }
    makeFree(block, size, previousIsFree(block));
    return block;
}

void PLXHeap::release(uintptr_t block) {
    makeFree(block, sizeOf(block), previousIsFree(block));
    link(mergeWithNeighbours(block));
}

// [first, end) becomes one allocated block that is then released, which also merges it.
void PLXHeap::addBlock(uintptr_t first, uintptr_t end, bool previousFree) {
    store(first, (end - first) | (previousFree ? kPreviousFree : 0));
    release(first);
}

PLX_status PLXHeap::addToPool(void* pointer, size_t size) {
    const auto start = reinterpret_cast<uintptr_t>(pointer);
    if (!start || size < kMinimumPoolSize || start + size < start)
        return PLX_BAD_ARGUMENT;
    const uintptr_t end = start + size;

    size_t after = kMaxPools;   // The pool that the region continues.
    size_t before = kMaxPools;  // The pool that continues the region.
    for (size_t i = 0; i < poolCount_; ++i) {
        const Pool& pool = pools_[i];
        if (pool.end() == start)
            after = i;
        else if (pool.start == end)
            before = i;
        else if (start < pool.end() && pool.start < end)
            return PLX_IN_USE;
    }
    if (after == kMaxPools && before == kMaxPools && poolCount_ == kMaxPools)
        return PLX_NO_MEMORY;

    if (after != kMaxPools && before != kMaxPools) {
        const uintptr_t marker = endMarkerOf(pools_[after].end());
        const bool previousFree = previousIsFree(marker);
        const Pool second = pools_[before];
        pools_[after].size += size + second.size;
        pools_[before] = pools_[--poolCount_];
        addBlock(marker, firstBlockOf(second.start), previousFree);
    } else if (after != kMaxPools) {
        const uintptr_t marker = endMarkerOf(pools_[after].end());
        const bool previousFree = previousIsFree(marker);
        const uintptr_t newMarker = endMarkerOf(end);
        writeEndMarker(newMarker);
        pools_[after].size += size;
        addBlock(marker, newMarker, previousFree);
    } else if (before != kMaxPools) {
        const uintptr_t oldFirst = firstBlockOf(pools_[before].start);
        pools_[before].start = start;
        pools_[before].size += size;
        addBlock(firstBlockOf(start), oldFirst, false);
    } else {
        const uintptr_t marker = endMarkerOf(end);
        writeEndMarker(marker);
        pools_[poolCount_++] = Pool{start, size};
        addBlock(firstBlockOf(start), marker, false);
    }
    total_ += size;
    return PLX_OK;
}

void* PLXHeap::allocateBlock(size_t request) {
    if (request > kLargest)
        return nullptr;
    const size_t needed = neededFor(request);
    uintptr_t block = freeList_;
    while (block && sizeOf(block) < needed)
        block = nextLink(block);
    if (!block)
        return nullptr;
    unlink(block);

    const size_t size = sizeOf(block);
    uintptr_t taken = block;
    if (size >= needed + kMinimumBlock) {
        // The top of the block is handed out; the bottom stays free where it is.
        makeFree(block, size - needed, previousIsFree(block));
        link(block);
        taken = block + size - needed;
        store(taken, needed | kPreviousFree);
    } else {
        store(block, size | (previousIsFree(block) ? kPreviousFree : 0));
    }
    const size_t takenSize = sizeOf(taken);
    setPreviousFree(taken + takenSize, false);
    openPayload(taken, takenSize);
    return reinterpret_cast<void*>(taken + kHeader);
}

void* PLXHeap::allocateAligned(size_t alignment, size_t size) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    if (alignment <= 8)
        return allocateBlock(size);
    if (size > kLargest - alignment)
        return nullptr;
    void* payload = allocateBlock(size + alignment + 15);
    if (!payload)
        return nullptr;
    const auto base = reinterpret_cast<uintptr_t>(payload);
    const uintptr_t pointer = platform::AlignDown(base + alignment + 15, uintptr_t{alignment});
    poison(base, pointer - base);
    store(pointer - 16, base);
    store(pointer - 8, kAlignedMarker);
    return reinterpret_cast<void*>(pointer);
}

void PLXHeap::releaseBlock(void* pointer) {
    if (!pointer)
        return;
    if (const uintptr_t payload = alignedPayload(pointer))
        pointer = reinterpret_cast<void*>(payload);
    release(blockOf(pointer));
}

bool PLXHeap::growInPlace(uintptr_t block, size_t needed) {
    const size_t size = sizeOf(block);
    const uintptr_t next = block + size;
    if (!isFree(next) || size + sizeOf(next) < needed)
        return false;
    unlink(next);
    const size_t grown = size + sizeOf(next);
    store(block, grown | (header(block) & kPreviousFree));
    setPreviousFree(block + grown, false);
    openPayload(block, grown);
    return true;
}

void PLXHeap::trimTail(uintptr_t block, size_t needed) {
    const size_t size = sizeOf(block);
    if (size < needed + kMinimumBlock)
        return;
    store(block, needed | (header(block) & kPreviousFree));
    const uintptr_t tail = block + needed;
    store(tail, size - needed);
    release(tail);
}

void* PLXHeap::reallocateBlock(void* pointer, size_t request) {
    if (!pointer || request > kLargest)
        return allocateBlock(request);
    if (alignedPayload(pointer)) {
        void* moved = allocateBlock(request);
        if (moved) {
            const size_t kept = usableSize(pointer);
            std::memcpy(moved, pointer, kept < request ? kept : request);
            releaseBlock(pointer);
        }
        return moved;
    }
    const uintptr_t block = blockOf(pointer);
    const size_t needed = neededFor(request);
    if (sizeOf(block) >= needed || growInPlace(block, needed)) {
        trimTail(block, needed);
        return pointer;
    }
    void* moved = allocateBlock(request);
    if (!moved)
        return nullptr;
    const size_t kept = sizeOf(block) - kHeader;
    std::memcpy(moved, pointer, kept < request ? kept : request);
    release(block);
    return moved;
}

size_t PLXHeap::usableSize(const void* pointer) {
    if (const uintptr_t payload = alignedPayload(pointer)) {
        const uintptr_t block = payload - kHeader;
        return block + sizeOf(block) - reinterpret_cast<uintptr_t>(pointer);
    }
    return sizeOf(blockOf(pointer)) - kHeader;
}

size_t PLXHeap::freePoolBytes() const {
    size_t total = 0;
    for (uintptr_t block = freeList_; block; block = nextLink(block))
        total += sizeOf(block);
    return total;
}

size_t PLXHeap::largestFreeBlock() const {
    size_t largest = 0;
    for (uintptr_t block = freeList_; block; block = nextLink(block))
        largest = sizeOf(block);
    return largest;
}

bool PLXHeap::isConsistent() const {
    size_t freeBlocks = 0;
    size_t freeBytes = 0;
    for (size_t i = 0; i < poolCount_; ++i) {
        const uintptr_t marker = endMarkerOf(pools_[i].end());
        bool previousFree = false;
        uintptr_t block = firstBlockOf(pools_[i].start);
        while (block != marker) {
            const size_t size = sizeOf(block);
            if (block > marker || size < kMinimumBlock || size % 8 != 0)
                return false;
            if (previousIsFree(block) != previousFree)
                return false;
            previousFree = isFree(block);
            if (previousFree) {
                if (load(block + size - 8) != size)
                    return false;
                ++freeBlocks;
                freeBytes += size;
            }
            block += size;
        }
        if (previousIsFree(marker) != previousFree || sizeOf(marker) != 0 || isFree(marker))
            return false;
    }
    size_t listed = 0;
    size_t listedBytes = 0;
    size_t lastSize = 0;
    uintptr_t previous = 0;
    for (uintptr_t block = freeList_; block; block = nextLink(block)) {
        if (!isFree(block) || sizeOf(block) < lastSize || previousLink(block) != previous)
            return false;
        lastSize = sizeOf(block);
        previous = block;
        ++listed;
        listedBytes += lastSize;
    }
    return listed == freeBlocks && listedBytes == freeBytes;
}
