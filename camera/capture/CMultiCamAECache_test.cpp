/*
 * Fills the cache's three blocks, checks that further results are refused, then drains it and
 * compares slots, order and contents.
 */
#include "camera/capture/CMultiCamAECache.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kfx/testing/FrameworkTest.h"

namespace {

using MultiCamAECacheTest = kfx::testing::FrameworkTest;

TEST_F(MultiCamAECacheTest, KeepsThreeResultsInOrderAndDropsAFourth) {
    CMultiCamAECache cache;
    std::vector<uint8_t> result(CMultiCamAECache::kResultBytes);
    for (uint8_t n = 1; n <= 3; ++n) {
        result.front() = n;
        // The first and last byte differ, 1 and 11 for the first result, so a copy cut short would
        // show.
        result.back() = static_cast<uint8_t>(n + 10);
        ASSERT_EQ(cache.Defer(n, result), 0);
    }
    result.front() = 4;
    EXPECT_EQ(cache.Defer(0, result), -1);
    // One byte over the limit is refused by the size check, before the pool is asked for a block.
    EXPECT_EQ(cache.Defer(0, std::vector<uint8_t>(CMultiCamAECache::kResultBytes + 1)), -1);

    result.front() = 9;  // The cache holds copies, not the caller's bytes.
    std::vector<std::pair<size_t, std::pair<uint8_t, uint8_t>>> applied;
    cache.Drain([&](size_t slot, std::span<const uint8_t> r) {
        EXPECT_EQ(r.size(), CMultiCamAECache::kResultBytes);
        applied.push_back({slot, {r.front(), r.back()}});
    });
    const decltype(applied) expected = {{1, {1, 11}}, {2, {2, 12}}, {3, {3, 13}}};
    EXPECT_EQ(applied, expected);
    EXPECT_EQ(cache.Waiting(), 0u);
    EXPECT_EQ(cache.Defer(2, result), 0);  // The blocks are free again.
}

}  // namespace
