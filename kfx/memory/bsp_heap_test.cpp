#include "kfx/memory/bsp_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kfx/testing/FrameworkTest.h"

namespace {

class BspHeap : public kfx::testing::FrameworkTest {};

// The high-water mark is the most the heap ever held at once, whichever way a block was cut (a
// split, or a free block handed out whole), and freeing never lowers it.
TEST_F(BspHeap, HighWaterMarkIsTheLargestAmountEverAllocated) {
    alignas(64) static uint8_t region[64 * 1024];
    sHeap* heap = general_heap_init(nullptr, 64, region, sizeof(region));
    ASSERT_NE(heap, nullptr);
    std::mt19937 random(7);
    std::vector<void*> live;
    size_t peak = 0;
    for (int step = 0; step < 4000; step++) {
        if (live.empty() || random() % 3 != 0) {
            if (void* block = general_malloc(heap, random() % 3000))
                live.push_back(block);
        } else {
            const size_t i = random() % live.size();
            general_free(heap, live[i]);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        }
        peak = std::max(peak, heap->allocated);
        ASSERT_EQ(heap->allocatedHigh, peak) << "step " << step;
    }
    EXPECT_GT(peak, sizeof(region) / 2) << "the run filled the heap at some point";
    for (void* block : live)
        general_free(heap, block);
    EXPECT_EQ(heap->allocated, 0u);
    EXPECT_EQ(heap->allocatedHigh, peak);
    general_free(BSP_heap(), heap);
}

}  // namespace
