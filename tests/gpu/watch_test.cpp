// Watched memory ranges are shared between commands and freed by the last; event records count
// the commands that complete them.

#include <gtest/gtest.h>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

// The helpers read the shared memory anew on each call, so they can be polled while the firmware
// runs. The control area holds the base addresses of both tables, with other bits that the mask
// removes; a watch slot takes 24 bytes and an event record 16.
class Watching : public Raster {
protected:
    struct Watched {
        uint32_t references, owner;
    };
    Watched Slot(uint32_t w) {
        const auto s = host().Get<sWatchSlot>(
            (host().Get<uint64_t>(host().control() + control::kWatchSlots.offset) & kAddressMask) +
            24 * w);
        return {s.references, s.owner};
    }
    sEventRecord Event(uint32_t h) {
        return host().Get<sEventRecord>(
            (host().Get<uint64_t>(host().control() + control::kEventRecords.offset) &
             kAddressMask) +
            16 * h);
    }
    // The target is the first word of the record, so it is written at the record's own address.
    void SetTarget(uint32_t h, uint32_t target) {
        host().Put<uint32_t>(
            (host().Get<uint64_t>(host().control() + control::kEventRecords.offset) &
             kAddressMask) +
                16 * h,
            target);
    }
};

TEST_F(Watching, ARangeInsideAWatchedOneSharesItsSlot) {
    // The target is set before either command is submitted, so that both completions count towards
    // it.
    SetTarget(5, 2);
    gpu().Queue(kCompute, {.duration = Microseconds(300)});
    gpu().Queue(kCompute, {.duration = Microseconds(600)});
    auto& a = host().AddQueue(kTypeCompute, 0);
    auto& b = host().AddQueue(kTypeCompute, 1);
    // This range covers 0x100000 to 0x104000, and the one of `b`, 0x101000 to 0x102000, lies
    // wholly inside it. Slot 0 therefore goes to 2 references, to 1 when `a` ends after 300 us and
    // to none when `b` ends after 600 us.
    host().PushWork(a, host().WatchedComputeStream(1, {{{0x100000, 0x4000, 5, 0, 0}}, 9, 5}));
    host().PushWork(b, host().WatchedComputeStream(2, {{{0x101000, 0x1000, 5, 0, 0}}, 9, 5}));
    host().Submit(a);
    host().Submit(b);
    ASSERT_TRUE(Until([&] { return Slot(0).references == 2; }, Milliseconds(1)));
    // Taken while both commands hold the slot, for comparison after the first has let go.
    const uint64_t enable = gpu().lastWrite(0x17048);
    EXPECT_NE(enable, 0u);
    ASSERT_TRUE(Until([&] { return host().Stamp(a) == 256; }, Milliseconds(2)));
    EXPECT_EQ(Slot(0).references, 1u);
    EXPECT_EQ(gpu().lastWrite(0x17048), enable);  // Still watched.
    ASSERT_TRUE(Until([&] { return host().Stamp(b) == 256; }, Milliseconds(2)));
    EXPECT_EQ(gpu().lastWrite(0x17048), 0u);  // The last user disabled it.
    EXPECT_EQ(Slot(0).owner, 0xFFFFFFFFu);
    // Both commands completed event 5: its target of 2 was reached and signalled to all banks.
    EXPECT_EQ(gpu().lastWrite(0x13FFC + 4 * 5), 1u);
    // With event 5 the register is 0x14010, and three strides of 0x40000 further it is 0xD4010.
    EXPECT_EQ(gpu().lastWrite(0x13FFC + 4 * 5 + 3 * 0x40000), 1u);
    EXPECT_EQ(Event(5).target, 0u);
}

TEST_F(Watching, PartialOverlapsAndASeventeenthRangeAreNotWatched) {
    // The long duration keeps `a` running, and its slots taken, while `b` is submitted and
    // checked.
    gpu().SetDefaultDuration(kCompute, Milliseconds(2));
    std::vector<sRangeRequest> ranges;
    // The ranges are 0x10000 apart and 0x1000 long, so none touches another and each needs a slot
    // of its own.
    for (uint32_t i = 0; i < 16; i++)
        ranges.push_back({0x200000 + 0x10000ull * i, 0x1000, 1, 0, 0});
    auto& a = host().AddQueue(kTypeCompute, 0);
    host().PushWork(a, host().WatchedComputeStream(1, {ranges, 3, -1}));
    host().Submit(a);
    ASSERT_TRUE(Until([&] { return Slot(15).references == 1; }, Milliseconds(1)));
    auto& b = host().AddQueue(kTypeCompute, 1);
    // Overlaps the first range's end: not watched; and no slot is left for a new one.
    host().PushWork(b, host().WatchedComputeStream(
                           2, {{{0x200800, 0x1000, 1, 0, 0}, {0x900000, 0x100, 2, 0, 0}}, 3, -1}));
    host().Submit(b);
    rig.RunFor(Microseconds(200));
    // A count of 2 in slot 0 would mean that the range from 0x200800 to 0x201800 had been shared,
    // though it runs past the watched end at 0x201000.
    for (uint32_t w = 0; w < 16; w++)
        EXPECT_EQ(Slot(w).references, 1u) << w;
    // A range that is not watched must not hold its command back: `b` retires as well.
    ASSERT_TRUE(
        Until([&] { return host().Stamp(a) == 256 && host().Stamp(b) == 256; }, Milliseconds(10)));
}

}  // namespace
}  // namespace sim::gpu
