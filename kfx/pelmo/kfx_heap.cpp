// The framework heap on the kit: a best-fit kit heap of its own over the RAM that start-up gives
// it, behind a kit lock that its owner may take again. The first 512 KiB of that RAM go to the
// kit's general heap, which also serves every request that the framework heap cannot.

#include <cstring>

#include "kfx/os/heap.h"
#include "kfx/pelmo/pelmo_start.h"
#include "kit/kernel/PLXHeap.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/lock.h"
#include "platform/core.h"

namespace {

constexpr size_t kMinimumHeap = 0x100000;
constexpr size_t kGeneralHeapShare = 0x80000;
constexpr size_t kMaxRegions = 4;

struct sRegion {
    uintptr_t start;
    size_t size;
};

struct sFrameworkAllocator {
    PLXHeap* heap;
    uint32_t regionCount;
    PLX_lock lock;
    sRegion regions[kMaxRegions];
    PLXHeap object;
    size_t blocks;  // outstanding blocks of the framework heap
};
constinit sFrameworkAllocator gMyMemoryAllocator{};

// Takes the lock unless the calling thread holds it already.
class HeapLock {
public:
    HeapLock() : m_status(PLX_lock_lock(&gMyMemoryAllocator.lock)) {}
    ~HeapLock() {
        if (m_status == PLX_OK)
            PLX_lock_unlock(&gMyMemoryAllocator.lock);
    }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;

private:
    PLX_status m_status;
};

bool InRegion(const void* pointer) {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    for (uint32_t i = 0; i < gMyMemoryAllocator.regionCount; i++) {
        const sRegion& r = gMyMemoryAllocator.regions[i];
        if (address >= r.start && address < r.start + r.size)
            return true;
    }
    return false;
}

void* Counted(void* block) {
    if (block)
        gMyMemoryAllocator.blocks++;
    return block;
}

}  // namespace

extern "C" {

int _kfxHeapInit(void* base, size_t size) {
    if (size <= kMinimumHeap) {
        // Start-up cannot go on without a heap.
        platform::Halt(0);
    }
    if (const PLX_status status = PLX_heap_add_pool(base, kGeneralHeapShare); status != PLX_OK)
        return static_cast<int>(status);
    sFrameworkAllocator& a = gMyMemoryAllocator;
    a.object = PLXHeap();
    a.heap = &a.object;
    a.regionCount = 0;
    a.blocks = 0;
    PLX_status status;
    {
        HeapLock lock;
        auto* start = static_cast<uint8_t*>(base) + kGeneralHeapShare;
        status = a.heap->addToPool(start, size - kGeneralHeapShare);
        a.regions[a.regionCount++] = {reinterpret_cast<uintptr_t>(start), size - kGeneralHeapShare};
    }
    {
        // One block that is never freed, so that no allocation ever answers the pool's start.
        HeapLock lock;
        a.heap->allocateBlock(4);
    }
    return static_cast<int>(status);
}

int _kfxHeapAddExtra(void* base, size_t size) {
    sFrameworkAllocator& a = gMyMemoryAllocator;
    if (size == 0 || !a.heap)
        return 0;
    HeapLock lock;
    if (a.regionCount >= kMaxRegions)
        return static_cast<int>(PLX_FULL);  // the table of regions holds four
    const PLX_status status = a.heap->addToPool(base, size);
    if (status == PLX_OK)
        a.regions[a.regionCount++] = {reinterpret_cast<uintptr_t>(base), size};
    return static_cast<int>(status);
}

size_t _kfxHeapSize() {
    if (!gMyMemoryAllocator.heap)
        return 0;
    HeapLock lock;
    return gMyMemoryAllocator.heap->totalBytes();
}

size_t _kfxHeapfree() {
    if (!gMyMemoryAllocator.heap)
        return 0;
    HeapLock lock;
    return gMyMemoryAllocator.heap->freePoolBytes();
}

size_t _kfxHeapAllocated() {
    if (!gMyMemoryAllocator.heap)
        return 0;
    HeapLock lock;
    return gMyMemoryAllocator.heap->totalBytes() - gMyMemoryAllocator.heap->freePoolBytes();
}

size_t _kfxHeapBlocks() {
    HeapLock lock;
    return gMyMemoryAllocator.blocks;
}

void* _kfxMalloc(size_t size) {
    sFrameworkAllocator& a = gMyMemoryAllocator;
    if (!a.heap)
        return PLX_malloc(size);
    void* block;
    {
        HeapLock lock;
        block = Counted(a.heap->allocateBlock(size));
    }
    return block ? block : PLX_malloc(size);
}

void* _kfxCalloc(size_t count, size_t size) {
    sFrameworkAllocator& a = gMyMemoryAllocator;
    if (!a.heap)
        return PLX_calloc(count, size);
    void* block = nullptr;
    if (size == 0 || count <= SIZE_MAX / size) {
        HeapLock lock;
        block = Counted(a.heap->allocateBlock(count * size));
        if (block)
            std::memset(block, 0, count * size);
    }
    return block ? block : PLX_calloc(count, size);
}

void* _kfxAlignedAlloc(size_t size, size_t alignment) {
    sFrameworkAllocator& a = gMyMemoryAllocator;
    const bool power = alignment != 0 && (alignment & (alignment - 1)) == 0;
    void* block = nullptr;
    if (a.heap && power) {
        HeapLock lock;
        block = Counted(alignment > 8 ? a.heap->allocateAligned(alignment, size)
                                      : a.heap->allocateBlock(size));
    }
    return block ? block : PLX_aligned_alloc(alignment < 8 ? 8 : alignment, size);
}

// The kit heap's blocks are aligned to 8 bytes only; _kfxFree finds an aligned block's own.
void* _kfxObjectAlloc(size_t size) {
    return _kfxAlignedAlloc(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}

void _kfxFree(void* pointer) {
    sFrameworkAllocator& a = gMyMemoryAllocator;
    if (!pointer)
        return;
    if (!a.heap) {
        PLX_free(pointer);
        return;
    }
    bool ours;
    {
        HeapLock lock;
        ours = InRegion(pointer);
        if (ours) {
            // An aligned block is released whole: the heap finds its underlying block by the
            // marker in front of it.
            a.heap->releaseBlock(pointer);
            a.blocks--;
        }
    }
    if (!ours)
        PLX_free(pointer);
}

void _kfxAlignedFree(void* pointer) {
    _kfxFree(pointer);
}

}  // extern "C"
