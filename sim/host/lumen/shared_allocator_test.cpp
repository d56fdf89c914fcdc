/*
 * Checks where the allocator places blocks, how its planned failures are used up, and how flag
 * words become tags. The first two tests each build their own allocator, and their steps depend on
 * the order of the requests before them.
 */
#include "sim/host/lumen/shared_allocator.h"

#include <gtest/gtest.h>

namespace {

using sim::host::SharedAllocator;

// The array of five is four characters and the terminator, so a literal of another length does not
// compile.
constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | uint32_t(t[3]);
}

TEST(SharedAllocator, RecordsTaggedBlocksAndReusesFreedSpace) {
    SharedAllocator memory(0x1000'0000, 8 * SharedAllocator::kGranule);
    const uint64_t a = memory.Allocate(1, Tag("LRAW"));
    // One byte over a granule takes two, which the byte sums below rely on.
    const uint64_t b = memory.Allocate(SharedAllocator::kGranule + 1, Tag("PYRY"));
    EXPECT_EQ(a, 0x1000'0000u);
    EXPECT_EQ(b, a + SharedAllocator::kGranule);
    EXPECT_EQ(memory.BytesTagged(Tag("PYRY")), 2 * SharedAllocator::kGranule);
    EXPECT_EQ(memory.bytesOut(), 3 * SharedAllocator::kGranule);
    EXPECT_TRUE(memory.Free(a));
    EXPECT_FALSE(memory.Free(a)) << "freed twice";
    EXPECT_EQ(memory.Allocate(100, Tag("TILE")), a) << "first fit";
    // Granule 0 is taken again and 1 to 2 still are, so the longest gap is 3 to 7.
    EXPECT_EQ(memory.Allocate(6 * SharedAllocator::kGranule, 0), 0u) << "only five granules left";
    EXPECT_EQ(memory.Allocate(0, 0), 0u);
    EXPECT_EQ(memory.outstanding(), 2u);
}

TEST(SharedAllocator, FailsOnRequest) {
    SharedAllocator memory(0x2000'0000, 64 * SharedAllocator::kGranule);
    // The first request passes, the next two fail, and the fourth passes because the count has run
    // down to 0.
    memory.FailRequests(2, 1);
    EXPECT_NE(memory.Allocate(1, 0), 0u) << "skipped";
    EXPECT_EQ(memory.Allocate(1, 0), 0u);
    EXPECT_EQ(memory.Allocate(1, 0), 0u);
    EXPECT_NE(memory.Allocate(1, 0), 0u);
    memory.FailTag(Tag("HIGB"));
    EXPECT_EQ(memory.Allocate(1, Tag("HIGB")), 0u);
    EXPECT_NE(memory.Allocate(1, Tag("LOWB")), 0u);
    // Two failures by count and one by tag.
    EXPECT_EQ(memory.failures(), 3u);
}

TEST(SharedAllocator, DecodesBothFlagForms) {
    const auto plain = SharedAllocator::DecodeFlags(Tag("STAT"));
    EXPECT_EQ(plain.tag, Tag("STAT"));
    EXPECT_EQ(plain.cacheMode, 0u);
    // "LRAW" packed, cache mode 1: W=23, A=1, R=18, L=12, five bits each from the least.
    const uint32_t packed = 0x80000000u | 1u << 20 | 23u | 1u << 5 | 18u << 10 | 12u << 15;
    const auto raw = SharedAllocator::DecodeFlags(packed);
    EXPECT_EQ(raw.tag, Tag("LRAW"));
    EXPECT_EQ(raw.cacheMode, 1u);
    EXPECT_EQ(SharedAllocator::TagText(0x414645), "AFE");
}

}  // namespace
