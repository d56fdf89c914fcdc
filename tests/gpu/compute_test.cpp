// Compute work: a kick powers the GPU, the stream starts the work, the completion writes the stamp
// and tells the host; stamps of one queue retire in order whatever order the GPU finishes in.

#include <gtest/gtest.h>

#include <vector>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

TEST_F(Raster, ComputeCommandRunsAndWritesItsStamp) {
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(7));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    EXPECT_EQ(gpu().lastWrite(0x10A00), 0xA00020C3Cull);
    EXPECT_EQ(gpu().lastWrite(0x10180), 1u);
    EXPECT_EQ(gpu().completions(kCompute), 1u);
    ASSERT_TRUE(Until([&] { return EventsOf(kEventStamps) == 1; }, Milliseconds(1)));
    const auto& e = host().events.back();
    const uint64_t low = e.stamps.rows[0], high = e.stamps.rows[1];
    EXPECT_EQ(high, 0u);
    EXPECT_NE(low, 0u);
    EXPECT_NE(std::find(rig.messages.begin(), rig.messages.end(), kDoorbell), rig.messages.end());
}

TEST_F(Raster, EarlyFinishersWaitForTheirTurn) {
    auto& q = host().AddQueue(kTypeCompute, 0);
    // Five quick commands, then three that finish in the order 5, 7, 6.
    for (int i = 0; i < 5; i++)
        host().PushWork(q, host().ComputeStream(10 + i));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 5 * 256; }, Milliseconds(5)));
    gpu().Queue(kCompute, {.duration = Microseconds(50)});
    gpu().Queue(kCompute, {.duration = Microseconds(400)});
    gpu().Queue(kCompute, {.duration = Microseconds(150)});
    for (int i = 0; i < 3; i++)
        host().PushWork(q, host().ComputeStream(20 + i));
    host().Submit(q);
    std::vector<uint32_t> seen;
    ASSERT_TRUE(Until(
        [&] {
            const uint32_t s = host().Stamp(q);
            if (seen.empty() || seen.back() != s)
                seen.push_back(s);
            return s == 8 * 256;
        },
        Milliseconds(5)));
    // 7 finished before 6: its stamp waited, and came with 6's.
    EXPECT_EQ(seen, (std::vector<uint32_t>{5 * 256, 6 * 256, 8 * 256}));
    EXPECT_EQ(rig.firmware.firmware().retired(), 8u);
}

// Two commands on two compute slots whose ends come close together: the second starts a little
// after the first, and its length is swept across the first's end in steps shorter than a register
// access. However the second end falls among the interrupt service's reads and acknowledges of the
// first, each command runs once and retires, and the GPU is not reset for a lost end.
TEST_F(Raster, ComputeEndsThatMeetInOneInterruptAreEachServedOnce) {
    auto& a = host().AddQueue(kTypeCompute, 0);
    auto& b = host().AddQueue(kTypeCompute, 0);
    constexpr Time kLength = Microseconds(40), kFrom = Microseconds(3), kStep = Nanoseconds(25);
    constexpr uint32_t kGaps = 240;  // Six microseconds around the first end.
    for (uint32_t g = 0; g < kGaps; g++) {
        gpu().Queue(kCompute, {.duration = kLength});
        gpu().Queue(kCompute, {.duration = kLength - kFrom + kStep * g});
        host().PushWork(a, host().ComputeStream(1 + 2 * g));
        host().PushWork(b, host().ComputeStream(2 + 2 * g));
        host().Submit(a);
        host().Submit(b);
        ASSERT_TRUE(Until(
            [&] { return host().Stamp(a) == (g + 1) * 256 && host().Stamp(b) == (g + 1) * 256; },
            Milliseconds(10)))
            << "step " << g;
        ASSERT_EQ(gpu().starts(kCompute), 2 * (g + 1)) << "step " << g;
    }
    EXPECT_EQ(gpu().completions(kCompute), 2 * kGaps);
    EXPECT_EQ(gpu().stops(kCompute), 0u);
}

TEST_F(Raster, AnEarlyFinisherWithANoncontiguousStampStops) {
    auto& q = host().AddQueue(kTypeCompute, 0);
    gpu().Queue(kCompute, {.duration = Microseconds(300)});
    gpu().Queue(kCompute, {.duration = Microseconds(20)});
    host().PushWork(q, host().ComputeStream(1));
    q.stampValue += kStampStep;  // The host skips a value.
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    rig.RunFor(Milliseconds(2));
    ASSERT_TRUE(rig.firmware.halted());
    EXPECT_EQ(rig.firmware.haltReason().rfind("Noncontig stamp value retire:", 0), 0u)
        << rig.firmware.haltReason();
    EXPECT_EQ(host().Stamp(q), 256u);  // The first retired; the parked one was not written.
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Raster, ACommandThatDependsOnAnotherQueueWaitsForItsRetirement) {
    auto& a = host().AddQueue(kTypeCompute, 0);
    auto& b = host().AddQueue(kTypeCompute, 1);
    gpu().Queue(kCompute, {.duration = Microseconds(400)});
    const uint32_t dag = host().PushWork(a, host().ComputeStream(1));
    host().Submit(a);
    rig.RunFor(Microseconds(50));
    // B's command waits for A's first command, whose stamp will be 256.
    host().PushDependency(b, a, dag, 256);
    host().PushWork(b, host().ComputeStream(2));
    host().Submit(b);
    rig.RunFor(Microseconds(200));
    EXPECT_EQ(gpu().starts(kCompute), 1u);  // B's command has not started.
    ASSERT_TRUE(Until([&] { return host().Stamp(b) == 256; }, Milliseconds(5)));
    EXPECT_EQ(host().Stamp(a), 256u);
    EXPECT_EQ(gpu().starts(kCompute), 2u);
}

TEST_F(Raster, ADependencyOnAChannelNotYetSeenWaitsForIt) {
    auto& a = host().AddQueue(kTypeCompute, 0);
    auto& b = host().AddQueue(kTypeCompute, 1);
    host().PushDependency(b, a, 0, 256);
    host().PushWork(b, host().ComputeStream(2));
    host().Submit(b);
    rig.RunFor(Microseconds(300));
    EXPECT_EQ(gpu().starts(kCompute), 0u);
    host().PushWork(a, host().ComputeStream(1));
    host().Submit(a);
    ASSERT_TRUE(Until([&] { return host().Stamp(b) == 256; }, Milliseconds(5)));
}

// The waited-for command's channel is bound, but the command itself has not been read yet.
TEST_F(Raster, ADependencyOnACommandNotYetReadWaitsForIt) {
    auto& a = host().AddQueue(kTypeCompute, 0);
    auto& b = host().AddQueue(kTypeCompute, 1);
    gpu().Queue(kCompute, {.duration = Microseconds(400)});
    host().PushWork(a, host().ComputeStream(1));
    host().Submit(a);
    rig.RunFor(Microseconds(50));
    const uint32_t second = host().PushWork(a, host().ComputeStream(2));
    host().PushDependency(b, a, second, 512);
    host().PushWork(b, host().ComputeStream(3));
    host().Submit(b);
    rig.RunFor(Microseconds(200));
    EXPECT_EQ(gpu().starts(kCompute), 1u);  // B waits for A's second command.
    host().Submit(a);
    ASSERT_TRUE(Until([&] { return host().Stamp(b) == 256; }, Milliseconds(5)));
    EXPECT_EQ(host().Stamp(a), 512u);
    EXPECT_EQ(gpu().starts(kCompute), 3u);
}

// A waits for B, B for C, C for D, and all four arrive in one kick with D last: each wait is
// taken up as soon as the command it waits for is read, however long the chain.
TEST_F(Raster, AChainOfWaitsSubmittedInOneKickRunsInItsOrder) {
    std::vector<GpuHost::Queue*> q;
    for (uint32_t p = 0; p < 4; p++)
        q.push_back(&host().AddQueue(kTypeCompute, p));
    for (uint32_t k = 0; k < 3; k++)
        host().PushDependency(*q[k], *q[k + 1], 0, 256);
    for (uint32_t k = 0; k < 4; k++) {
        host().PushWork(*q[k], host().ComputeStream(k + 1));
        host().Submit(*q[k]);
    }
    ASSERT_TRUE(Until([&] { return host().Stamp(*q[0]) == 256; }, Milliseconds(5)));
    for (uint32_t k = 1; k < 4; k++)
        EXPECT_EQ(host().Stamp(*q[k]), 256u) << k;
}

// Waits on commands in flight take all 1024 chain words: the next wait has no room, and its row
// reads on once a retirement frees words, without another kick of its queue.
TEST_F(Raster, AWaitThatFindsTheChainTableFullIsReadOnceWordsAreFree) {
    auto& a = host().AddQueue(kTypeCompute, 0);
    auto& b = host().AddQueue(kTypeCompute, 1, 2048);
    gpu().Queue(kCompute, {.duration = Microseconds(400)});
    const uint32_t dag = host().PushWork(a, host().ComputeStream(1));
    host().Submit(a);
    rig.RunFor(Microseconds(50));
    constexpr uint32_t kCommands = 64, kWaits = 16;  // 1024 words.
    for (uint32_t c = 0; c <= kCommands; c++) {
        for (uint32_t w = 0; w < (c < kCommands ? kWaits : 1); w++)
            host().PushDependency(b, a, dag, 256);
        host().PushWork(b, host().ComputeStream(2 + c));
    }
    host().Submit(b);
    rig.RunFor(Microseconds(200));
    EXPECT_EQ(gpu().starts(kCompute), 1u);
    ASSERT_TRUE(Until([&] { return host().Stamp(b) == 256 * (kCommands + 1); }, Milliseconds(20)))
        << host().Stamp(b);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

// The end timestamp of a command goes to the host's minimum and maximum and, in nanoseconds, to
// where the host's two pointers ask, each only inside the host's timestamp area.
TEST_F(Raster, EndTimestampsReachOnlyTheTimestampArea) {
    const uint64_t area =
        host().Get<uint64_t>(host().config() + config::kTimestampArea.offset) & kAddressMask;
    // The padding after the control region lies below the area.
    const uint64_t outside = host().control() + 0x6F00;
    rig.RunFor(Milliseconds(1));
    const uint64_t pointers = host().Allocate(16), minMax = host().Allocate(16);
    host().Put<uint64_t>(pointers, host().Firmware(area + 0x100));
    host().Put<uint64_t>(pointers + 8, host().Firmware(outside));
    host().Put<uint64_t>(outside, 0x5A5A);
    host().Put<uint64_t>(minMax + 8, ~0ull >> 1);  // A maximum no end can pass.
    std::vector<uint32_t> stamp(13, 0);
    stamp[0] = GVFSKUCommandTypeTimestamp;
    auto put64 = [&](uint32_t at, uint64_t v) {
        stamp[at / 4] = static_cast<uint32_t>(v);
        stamp[at / 4 + 1] = static_cast<uint32_t>(v >> 32);
    };
    put64(12, host().Firmware(minMax));
    put64(36, host().Firmware(pointers));
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(3, 1, false, stamp));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    const uint64_t started = host().Get<uint64_t>(area + 0x100);
    EXPECT_NE(started, 0u);
    EXPECT_EQ(host().Get<uint64_t>(outside), 0x5A5Au);  // Outside the area: not written.
    EXPECT_EQ(host().Get<uint64_t>(pointers), 0u);      // The start pointer was used up.
    EXPECT_EQ(host().Get<uint64_t>(minMax + 8), ~0ull >> 1);
    // The minimum was 0: it is the start, in ticks, of which the host got the nanoseconds.
    EXPECT_EQ(host().Get<uint64_t>(minMax) * 125 / 3, started);
}

}  // namespace
}  // namespace sim::gpu
