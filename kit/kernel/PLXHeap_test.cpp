/*
 * Runs PLXHeap over memory that the tests own and judges it through its public calls. The short
 * tests build a fresh heap on an Arena, hand it regions with addToPool, and compare addresses,
 * statuses and free bytes with sums that follow from the 8-byte header, the 32-byte minimum block
 * and the 32-byte end marker. The last test drives two pools with random calls and holds the
 * results against a map of live blocks. Where isConsistent is called, it looks for damage to the
 * tags that the returned values would not show.
 */
#include "kit/kernel/PLXHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// Memory for pools, 8-byte aligned, cut into regions that the tests place side by side.
struct Arena {
    // Backing the arena with uint64_t gives the 8-byte alignment. The division rounds down, so
    // sizes are given as multiples of 8.
    explicit Arena(size_t size) : words(size / 8) {}
    std::byte* at(size_t offset) { return reinterpret_cast<std::byte*>(words.data()) + offset; }
    std::vector<uint64_t> words;
};

TEST(PLXHeap, RefusesBadPools) {
    Arena arena(64 * 1024);
    PLXHeap heap;
    EXPECT_EQ(heap.addToPool(nullptr, 8192), PLX_BAD_ARGUMENT);
    // One byte below kMinimumPoolSize.
    EXPECT_EQ(heap.addToPool(arena.at(0), 4095), PLX_BAD_ARGUMENT);
    ASSERT_EQ(heap.addToPool(arena.at(8192), 8192), PLX_OK);
    EXPECT_EQ(heap.addToPool(arena.at(4096), 8192), PLX_IN_USE);  // Overlaps the front.
    // Neither the refused regions nor the overlapping one may leave a trace in the count or the
    // total.
    EXPECT_EQ(heap.poolCount(), 1u);
    EXPECT_EQ(heap.totalBytes(), 8192u);
    EXPECT_TRUE(heap.isConsistent());
}

TEST(PLXHeap, AdjacentRegionsMergeIntoOnePool) {
    Arena arena(64 * 1024);
    PLXHeap heap;
    ASSERT_EQ(heap.addToPool(arena.at(16384), 8192), PLX_OK);
    ASSERT_EQ(heap.addToPool(arena.at(24576), 8192), PLX_OK);  // After it.
    // Ends at 12288, 4096 bytes short of the first pool, so it takes an entry of its own.
    ASSERT_EQ(heap.addToPool(arena.at(4096), 8192), PLX_OK);   // Separate.
    EXPECT_EQ(heap.poolCount(), 2u);
    // Touches a pool at both ends, so two entries have to become one: 4096 to 32768, which is 28
    // KiB.
    ASSERT_EQ(heap.addToPool(arena.at(12288), 4096), PLX_OK);  // Closes the gap.
    EXPECT_EQ(heap.poolCount(), 1u);
    EXPECT_TRUE(heap.isConsistent());
    // One block spans everything but the first header and the end marker.
    EXPECT_EQ(heap.largestFreeBlock(), 28 * 1024u - 32);
    // With its 8-byte header this request is exactly the largest free block. Nothing is left over,
    // so even a request for 0 bytes fails afterwards.
    void* all = heap.allocateBlock(28 * 1024 - 32 - 8);
    EXPECT_NE(all, nullptr);
    EXPECT_EQ(heap.allocateBlock(0), nullptr);
}

// Pools of 4096 bytes at a stride of 8192 leave gaps of 4096, so no two touch and each uses up an
// entry. The last region fills the gap between the first two and is accepted although the table is
// full.
TEST(PLXHeap, EightPoolsAtMost) {
    Arena arena(9 * 8192);
    PLXHeap heap;
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(heap.addToPool(arena.at(i * 8192), 4096), PLX_OK);
    EXPECT_EQ(heap.addToPool(arena.at(8 * 8192), 4096), PLX_NO_MEMORY);
    // Merging needs no new entry.
    EXPECT_EQ(heap.addToPool(arena.at(4096), 4096), PLX_OK);
}

TEST(PLXHeap, SmallestRequestGetsAMinimumBlock) {
    Arena arena(8192);
    PLXHeap heap;
    ASSERT_EQ(heap.addToPool(arena.at(0), 8192), PLX_OK);
    const size_t free = heap.freePoolBytes();
    void* a = heap.allocateBlock(0);
    void* b = heap.allocateBlock(0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    // The 32-byte minimum block less its 8-byte header. Two such blocks account for the 64 bytes
    // that leave the free total, which counts headers too.
    EXPECT_EQ(PLXHeap::usableSize(a), 24u);
    EXPECT_EQ(heap.freePoolBytes(), free - 64);
    // This is 2^64 - 16, and the header brings it to 2^64 - 8. The size arithmetic must end in
    // null, not wrap round to a small block.
    EXPECT_EQ(heap.allocateBlock(SIZE_MAX - 15), nullptr);
}

// Releasing low first makes high merge with the block before it; releasing high first makes low
// merge with the block after it. Both paths must end in the same single block.
TEST(PLXHeap, NeighboursMergeInEitherOrder) {
    for (bool lowFirst : {false, true}) {
        Arena arena(8192);
        PLXHeap heap;
        ASSERT_EQ(heap.addToPool(arena.at(0), 8192), PLX_OK);
        void* guard = heap.allocateBlock(100);  // Keeps the pair away from the big block.
        void* high = heap.allocateBlock(200);
        void* low = heap.allocateBlock(300);
        // Blocks come off the top, so the rest of the pool lies below this one. It stops low from
        // merging with that rest, which would hide whether the pair itself merged.
        void* fence = heap.allocateBlock(16);
        ASSERT_TRUE(guard && high && low && fence);
        const size_t before = heap.freePoolBytes();
        heap.releaseBlock(lowFirst ? low : high);
        heap.releaseBlock(lowFirst ? high : low);
        // 200 and 300 bytes plus a header each, rounded up to 8, are blocks of 208 and 312. The
        // merged block has 520 bytes, and the request for 500 below needs 512 of them.
        EXPECT_EQ(heap.freePoolBytes(), before + 208 + 312);
        EXPECT_TRUE(heap.isConsistent());
        // The merged block serves a request that neither half could.
        void* joined = heap.allocateBlock(500);
        EXPECT_GE(joined, std::min(low, high));
        EXPECT_LE(joined, std::max(low, high));
    }
}

TEST(PLXHeap, AlignedAllocationsAndTheirRelease) {
    Arena arena(64 * 1024);
    PLXHeap heap;
    ASSERT_EQ(heap.addToPool(arena.at(0), 64 * 1024), PLX_OK);
    const size_t free = heap.freePoolBytes();
    void* page = heap.allocateAligned(4096, 100);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0u);
    std::memset(page, 0x5A, 100);
    EXPECT_GE(PLXHeap::usableSize(page), 100u);
    // 24 is a multiple of 8 but not a power of two.
    EXPECT_EQ(heap.allocateAligned(24, 100), nullptr);
    heap.releaseBlock(page);
    // Equality shows that the padding spent on reaching the page boundary comes back along with
    // the block.
    EXPECT_EQ(heap.freePoolBytes(), free);
    EXPECT_TRUE(heap.isConsistent());
}

TEST(PLXHeap, ReallocGrowsInPlaceOrMovesAndKeepsTheBytes) {
    Arena arena(8192);
    PLXHeap heap;
    ASSERT_EQ(heap.addToPool(arena.at(0), 8192), PLX_OK);
    auto* a = static_cast<uint8_t*>(heap.allocateBlock(64));
    auto* b = static_cast<uint8_t*>(heap.allocateBlock(64));  // Below a: blocks come off the top.
    for (int i = 0; i < 64; ++i)
        b[i] = uint8_t(i);
    heap.releaseBlock(a);
    // b's successor is free again, so b grows without moving.
    EXPECT_EQ(heap.reallocateBlock(b, 120), b);
    // The pool ends shortly above b, so 2000 bytes cannot be had in place and the contents have to
    // be copied.
    auto* c = static_cast<uint8_t*>(heap.reallocateBlock(b, 2000));
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(c[i], i);
    // More than the whole pool holds, so this fails wherever the free blocks lie.
    EXPECT_EQ(heap.reallocateBlock(c, 100000), nullptr);  // The old block stays.
    EXPECT_EQ(c[63], 63);
    EXPECT_EQ(heap.reallocateBlock(c, 16), c);
    EXPECT_TRUE(heap.isConsistent());
}

// Long random runs against a reference that only remembers what is allocated: no two live blocks
// overlap, contents survive, the book-keeping stays consistent, and freeing everything gives back
// every byte.
TEST(PLXHeap, SurvivesLongRandomSequences) {
    Arena arena(4 * 65536);
    PLXHeap heap;
    ASSERT_EQ(heap.addToPool(arena.at(0), 65536), PLX_OK);
    // The untouched 64 KiB between the two regions keep them separate pools.
    ASSERT_EQ(heap.addToPool(arena.at(2 * 65536), 65536), PLX_OK);
    const size_t emptyFree = heap.freePoolBytes();

    struct Live {
        size_t size;
        uint8_t fill;
    };
    // Ordered by address, so the only blocks that could overlap a new one are its two neighbours
    // in the map.
    std::map<uintptr_t, Live> live;
    // A fixed seed repeats the same sequence, so a failing step can be reproduced.
    std::mt19937 random(12345);
    auto check = [&](uintptr_t address, const Live& block) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(address);
        for (size_t i = 0; i < block.size; ++i)
            if (bytes[i] != block.fill)
                return false;
        return true;
    };

    for (int step = 0; step < 40000; ++step) {
        // 0 to 4 allocates, 5 to 7 releases, 8 and 9 reallocate. With nothing live, each action
        // allocates.
        const unsigned action = random() % 10;
        if (action < 5 || live.empty()) {
            // Two draws in three stay below 200 bytes, the others below 4000. One in eight asks
            // for an alignment from 16 to 2048.
            const size_t size = random() % 3 ? random() % 200 : random() % 4000;
            const size_t alignment = random() % 8 == 0 ? size_t{16} << (random() % 8) : 0;
            void* p = alignment ? heap.allocateAligned(alignment, size) : heap.allocateBlock(size);
            if (!p)
                continue;
            const auto address = reinterpret_cast<uintptr_t>(p);
            if (alignment)
                ASSERT_EQ(address % alignment, 0u);
            ASSERT_GE(PLXHeap::usableSize(p), size);
            // The first live block at or above the new address; the one before it in the map is
            // the neighbour below.
            auto next = live.lower_bound(address);
            if (next != live.end())
                ASSERT_LE(address + size, next->first);
            if (next != live.begin())
                ASSERT_LE(std::prev(next)->first + std::prev(next)->second.size, address);
            const Live block{size, uint8_t(random())};
            std::memset(p, block.fill, size);
            live[address] = block;
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            ASSERT_TRUE(check(it->first, it->second));
            if (action < 8) {
                heap.releaseBlock(reinterpret_cast<void*>(it->first));
                live.erase(it);
            } else {
                const size_t size = random() % 1000;
                const Live old = it->second;
                void* p = heap.reallocateBlock(reinterpret_cast<void*>(it->first), size);
                // The entry stays in the map, so later steps still check the old block's bytes.
                if (!p)
                    continue;
                // The block may have moved, so the old key goes before the new one is stored.
                // `old` was copied out because erasing invalidates the iterator.
                live.erase(it);
                const size_t kept = std::min(size, old.size);
                const auto* bytes = static_cast<const uint8_t*>(p);
                for (size_t i = 0; i < kept; ++i)
                    ASSERT_EQ(bytes[i], old.fill);
                // Bytes beyond the old size have no defined content, so the whole block is filled
                // again before `check` may look at it.
                std::memset(p, old.fill, size);
                live[reinterpret_cast<uintptr_t>(p)] = Live{size, old.fill};
            }
        }
        // Steps that left through `continue` skip this walk.
        if (step % 1000 == 0)
            ASSERT_TRUE(heap.isConsistent()) << "step " << step;
    }
    for (auto& [address, block] : live) {
        ASSERT_TRUE(check(address, block));
        heap.releaseBlock(reinterpret_cast<void*>(address));
    }
    EXPECT_TRUE(heap.isConsistent());
    EXPECT_EQ(heap.freePoolBytes(), emptyFree);
}

}  // namespace
