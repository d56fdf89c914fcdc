// The firmware's rings to the host under back-pressure, and its threads parked by a quiesce.

#include <gtest/gtest.h>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

class Rings : public Raster {
protected:
    uint64_t Address(uint32_t controlOffset) {
        return host().Get<uint64_t>(host().control() + controlOffset) & kAddressMask;
    }
};

TEST_F(Rings, AFullLogRingDropsAndNumbersTheGap) {
    const uint64_t header =
        Address(control::kLogHeaders.offset) + sizeof(sRingHeader) * 1;  // Background.
    host().Put<uint32_t>(header, 1);  // The host has read one entry, so that...
    host().Put<uint32_t>(header + 16, 0);
    const uint32_t before =
        host().Get<uint32_t>(host().control() + control::kLogMessages.offset + 4);
    // ...255 entries fill it: the last one finds it full.
    host().Put<uint32_t>(header + 16, 0);
    host().Put<uint32_t>(header, 0);
    host().Put<uint32_t>(header + 16, 255);
    rig.firmware.firmware().Log("lost");
    EXPECT_EQ(host().Get<uint32_t>(header + 16), 255u);  // Not written.
    EXPECT_EQ(host().Get<uint32_t>(host().control() + control::kLogMessages.offset + 4),
              before + 1);
    host().Put<uint32_t>(header, 255);  // The host caught up.
    rig.firmware.firmware().Log("kept");
    EXPECT_EQ(host().Get<uint32_t>(header + 16), 0u);
    const uint32_t slot = host().Get<uint32_t>(Address(control::kLogEntries.offset) +
                                               sizeof(sLogEntry) * (256 + 255) + 8);
    const auto text =
        host().Get<sLogText>(Address(control::kLogText.offset) + sizeof(sLogText) * (256 + slot));
    EXPECT_STREQ(text.text, "kept");
    EXPECT_EQ(text.message, before + 1);  // The number of the lost one is skipped.
}

TEST_F(Rings, TraceEntriesCarryTheirProducerAndRingOnlyWhenNearlyFull) {
    host().Put<uint32_t>(host().status() + status::kTraceClasses.offset, 0xFF);
    host().Control(kDcSettingsChanged);
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    const uint64_t header = Address(control::kTraceHeader.offset);
    const uint32_t written = host().Get<uint32_t>(header + 16);
    ASSERT_GT(written, 10u);
    bool kick = false;
    for (uint32_t i = 0; i < written; i++) {
        const auto e = host().Get<sTraceEntry>(Address(control::kTraceEntries.offset) +
                                               sizeof(sTraceEntry) * i);
        EXPECT_EQ(e.kind, 5u);
        const uint32_t code = e.code;
        kick = kick || ((code & 0xFFFFFF) == 256 &&
                        (code >> 24) == 1);  // A queue kick on the background thread.
    }
    EXPECT_TRUE(kick);
}

TEST_F(Rings, AFullTraceRingDropsAMaskedEventAtOnceAndAThreadsAfterItsWait) {
    host().Put<uint32_t>(host().status() + status::kTraceClasses.offset, 0xFF);
    host().Control(kDcSettingsChanged);
    rig.RunFor(Microseconds(200));
    const uint64_t header = Address(control::kTraceHeader.offset);
    auto& port = rig.firmware;
    auto& fw = port.firmware();
    auto fill = [&] {
        const uint32_t write = host().Get<uint32_t>(header + 16);
        host().Put<uint32_t>(header, (write + 1) & 0xFF);  // Full.
        return write;
    };
    auto overflowAt = [&](uint32_t index) {
        const auto e = host().Get<sTraceEntry>(Address(control::kTraceEntries.offset) +
                                               sizeof(sTraceEntry) * (index & 0xFF));
        return (e.code & 0xFFFFFF) == kTraceOverflow;
    };
    const struct {
        bool masked;
        bool overflowRecord;  // Whether the next event after room reports drops.
    } cases[] = {{true, false}, {false, true}};
    for (const auto& c : cases) {
        const uint32_t write = fill();
        const uint64_t before = port.Ticks();
        const bool were = c.masked ? port.MaskInterrupts() : true;
        fw.Trace(700, 0);
        if (c.masked)
            port.RestoreInterrupts(were);
        const uint64_t waited = port.Ticks() - before;
        EXPECT_EQ(host().Get<uint32_t>(header + 16), write) << c.masked;  // Nothing written.
        EXPECT_EQ(waited >= 264000, !c.masked) << waited;
        host().Put<uint32_t>(header, write);  // The host drains the ring.
        fw.Trace(701, 0);
        EXPECT_EQ(host().Get<uint32_t>(header + 16), (write + (c.overflowRecord ? 2 : 1)) & 0xFF);
        EXPECT_EQ(overflowAt(write + 1), c.overflowRecord) << c.masked;
    }
}

TEST_F(Rings, AFullStatisticsRingDropsTheRecordAndWarnsOnce) {
    const uint64_t header = Address(control::kStatisticsHeader.offset);
    host().Put<uint32_t>(header, 5);
    host().Put<uint32_t>(header + 16, 4);  // Full: one entry is always kept empty.
    rig.firmware.firmware().Statistic(kStatBusy, {1, 2, 3, 4, 5});
    rig.firmware.firmware().Statistic(kStatBusy, {1, 2, 3, 4, 5});
    EXPECT_EQ(host().Get<uint32_t>(header + 16), 4u);
    host().DrainLog();
    uint32_t warnings = 0;
    for (const auto& line : host().log)
        warnings += line.rfind("WARNING: Waiting for space to add statistics!", 0) == 0;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(Rings, KicksDuringAQuiesceRunAfterTheResume) {
    auto& fw = rig.firmware.firmware();
    fw.Quiesce();
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    rig.RunFor(Milliseconds(1));
    EXPECT_EQ(gpu().starts(kCompute), 0u);  // Deferred.
    fw.Resume();
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
}

TEST_F(Rings, AStoppedQuiesceForgetsWhatArrived) {
    auto& fw = rig.firmware.firmware();
    host().Put<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, stop), 1);
    fw.Quiesce();
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    fw.Resume();
    rig.RunFor(Milliseconds(2));
    EXPECT_EQ(gpu().starts(kCompute), 0u);  // The kick was forgotten...
    host().Put<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, stop), 0);
    rig.firmware.Deliver(KickMessage(kTypeCompute));  // ...until the host kicks again.
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
}

}  // namespace
}  // namespace sim::gpu
