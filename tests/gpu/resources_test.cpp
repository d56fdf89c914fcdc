// Resource slots and groups of the channels, and the stall scan that makes a channel of a lower
// priority give its hardware slot up.

#include <gtest/gtest.h>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

class Resources : public Raster {
protected:
    sResourceSlot Resource(const GpuHost::Queue& q) {
        return host().Get<sResourceSlot>(q.record + offsetof(sQueueRecord, resource));
    }
    bool Holds(const GpuHost::Queue& q) {
        const sResourceSlot r = Resource(q);
        return (r.rows[0] | r.rows[1]) != 0;
    }
};

TEST_F(Resources, ChannelsOfOneNumberShareAGroupAndEachHoldsASlot) {
    gpu().SetDefaultDuration(kCompute, Milliseconds(2));
    auto& a = host().AddQueue(kTypeCompute, 0);
    auto& b = host().AddQueue(kTypeCompute, 0);
    auto& c = host().AddQueue(kTypeCompute, 0);
    a.channel = b.channel = 5;
    c.channel = 7;
    for (auto* q : {&a, &b, &c}) {
        host().PushWork(*q, host().ComputeStream(1));
        host().Submit(*q);
    }
    rig.RunFor(Microseconds(500));
    const sResourceSlot ra = Resource(a), rb = Resource(b), rc = Resource(c);
    EXPECT_LT(ra.slot, 128u);
    EXPECT_LT(rb.slot, 128u);
    EXPECT_LT(rc.slot, 128u);
    EXPECT_NE(ra.slot, rb.slot);
    EXPECT_NE(ra.slot, rc.slot);
    EXPECT_EQ(ra.group, rb.group);
    EXPECT_NE(ra.group, rc.group);
    EXPECT_EQ(Control(control::kActiveGroups.offset), 2u);
    EXPECT_TRUE(Holds(a) && Holds(b) && Holds(c));
    // The second member of a group shares its weight with the first: half the first's share.
    const uint32_t shareA = ra.share, shareB = rb.share;
    EXPECT_NE(shareA, 0u);
    EXPECT_EQ(shareB * 2, shareA);
    ASSERT_TRUE(Until([&] { return host().Stamp(a) && host().Stamp(b) && host().Stamp(c); },
                      Milliseconds(20)));
    // Released rows leave the slot; the channel keeps its slot for its next work.
    host().PushWork(c, host().ComputeStream(2));
    host().Submit(c);
    ASSERT_TRUE(Until([&] { return !Holds(a) && !Holds(b); }, Milliseconds(5)));
    EXPECT_EQ(Resource(a).slot, ra.slot);
    EXPECT_EQ(Resource(c).slot, rc.slot);
}

TEST_F(Resources, TheChannelAfterTheLastFreeSlotReclaimsTheFirstIdleOne) {
    std::vector<GpuHost::Queue*> queues;
    for (uint32_t i = 0; i < 129; i++)
        queues.push_back(&host().AddQueue(kTypeCompute, 0, 4));
    for (uint32_t i = 0; i < 128; i++) {
        host().PushWork(*queues[i], host().ComputeStream(1 + i));
        host().Submit(*queues[i]);
    }
    ASSERT_TRUE(Until(
        [&] {
            for (uint32_t i = 0; i < 128; i++)
                if (host().Stamp(*queues[i]) != 256)
                    return false;
            return true;
        },
        Milliseconds(100)));
    const uint32_t first = Resource(*queues[0]).slot;
    ASSERT_LT(first, 128u);
    auto& last = *queues[128];
    host().PushWork(last, host().ComputeStream(0x200));
    host().Submit(last);
    ASSERT_TRUE(Until([&] { return host().Stamp(last) == 256; }, Milliseconds(10)));
    EXPECT_EQ(Resource(last).slot, first);
    EXPECT_EQ(Resource(*queues[0]).slot, kNoResource);
    EXPECT_EQ(Resource(*queues[0]).group, kNoResource);
    // The reclaimed channel gets a slot again with its next work.
    host().PushWork(*queues[0], host().ComputeStream(0x201));
    host().Submit(*queues[0]);
    ASSERT_TRUE(Until([&] { return host().Stamp(*queues[0]) == 512; }, Milliseconds(10)));
    EXPECT_LT(Resource(*queues[0]).slot, 128u);
}

TEST_F(Resources, ALowPriorityTilingGivesItsSlotUpToHigherPriorityWork) {
    gpu().Queue(kTa, {.duration = Milliseconds(6)});
    auto& low = host().AddQueue(kTypeTa, 3);
    const uint64_t record = host().TaRecord(1, 64, false);
    host().PushWork(low, host().TaStream(1, record), record);
    host().Submit(low);
    rig.RunFor(Microseconds(300));
    auto& high = host().AddQueue(kTypeTa, 0);
    const uint64_t second = host().TaRecord(2, 64, false);
    gpu().Queue(kTa, {.duration = Milliseconds(3)});
    host().PushWork(high, host().TaStream(2, second), second);
    host().Submit(high);
    ASSERT_TRUE(Until([&] { return host().Stamp(low) == 256 && host().Stamp(high) == 256; },
                      Milliseconds(40)));
    EXPECT_GE(gpu().stops(kTa), 1u);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Resources, RowsInTheHostsPendingKickMasksRunAfterTheOthers) {
    host().Put<uint32_t>(host().status() + status::kIdlePowerDown.offset, 0);
    host().Control(kDcSettingsChanged);
    auto& first = host().AddQueue(kTypeCompute, 0);
    auto& held = host().AddQueue(kTypeCompute, 0);
    auto& other = host().AddQueue(kTypeCompute, 0);
    gpu().Queue(kCompute, {.duration = Milliseconds(1)});
    host().PushWork(first, host().ComputeStream(1), 0, 1);  // Slot 0 only, as the others.
    host().Submit(first);
    rig.RunFor(Microseconds(200));
    // Rows are bound in order: `held` gets row 1, which the host asks to be taken last.
    host().Put<uint64_t>(host().control() + control::kPendingKick[0].offset, 1u << 1);
    host().PushWork(held, host().ComputeStream(2), 0, 1);
    host().Submit(held);
    host().PushWork(other, host().ComputeStream(3), 0, 1);
    host().Submit(other);
    ASSERT_TRUE(Until([&] { return host().Stamp(other) == 256; }, Milliseconds(5)));
    EXPECT_EQ(host().Stamp(held), 0u);
    ASSERT_TRUE(Until([&] { return host().Stamp(held) == 256; }, Milliseconds(5)));
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Resources, ABatchAmongWorkOfItsOwnPriorityReleasesThatPrioritysHeldRows) {
    auto& slow = host().AddQueue(kTypeCompute, 0);
    auto& quick = host().AddQueue(kTypeCompute, 0);
    gpu().Queue(kCompute, {.duration = Milliseconds(2)});
    gpu().Queue(kCompute, {.duration = Microseconds(300)});
    host().PushWork(slow, host().ComputeStream(2));
    host().Submit(slow);
    host().PushWork(quick, host().ComputeStream(3));
    host().Submit(quick);
    rig.RunFor(Microseconds(100));
    // The host holds back `slow`'s row, and an unbound one.
    const auto& fw = rig.firmware.firmware();
    uint32_t row = 0;
    while (row < 128 && !(fw.row(row).bound && fw.row(row).queue == host().Firmware(slow.record)))
        row++;
    ASSERT_LT(row, 64u);
    const uint64_t masks = host().control() + control::kPendingKick[0].offset;
    host().Put<uint64_t>(masks, 1ull << row | 1ull << 40);
    ASSERT_TRUE(Until([&] { return host().Stamp(quick) == 256; }, Milliseconds(5)));
    EXPECT_EQ(host().Stamp(slow), 0u);
    // Only priority 0 is in flight, which is `quick`'s own: priority 0's rows are let go.
    EXPECT_EQ(host().Get<uint64_t>(masks), 1ull << 40);
}

}  // namespace
}  // namespace sim::gpu
