// The firmware's rings to the host under back-pressure, and its threads parked by a quiesce.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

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

TEST_F(Rings, EachTraceClassEnablesOnlyItsOwnEvents) {
    // Queue events (class bit 1) only: a compute command's run writes its kick records and
    // none of the power events that its power-up raises (class bit 2).
    host().Put<uint32_t>(host().status() + status::kTraceClasses.offset, 2);
    host().Control(kDcSettingsChanged);
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    const uint32_t written = host().Get<uint32_t>(Address(control::kTraceHeader.offset) + 16);
    uint32_t kicks = 0, others = 0;
    for (uint32_t i = 0; i < written; i++) {
        const uint32_t code =
            host()
                .Get<sTraceEntry>(Address(control::kTraceEntries.offset) + sizeof(sTraceEntry) * i)
                .code &
            0xFFFFFF;
        kicks += code == 256;
        others += code < 256 || code >= 512;
    }
    EXPECT_GT(kicks, 0u);
    EXPECT_EQ(others, 0u);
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

TEST_F(Rings, CounterDeviceControlsSetTheirWords) {
    auto bytes = [](std::initializer_list<std::pair<uint32_t, uint64_t>> fields) {
        std::vector<uint8_t> v(28);  // From entry offset 4.
        for (auto [at, value] : fields)
            std::memcpy(v.data() + at - 4, &value, at == 20 ? 1 : (at == 4 ? 8 : 4));
        return v;
    };
    auto run = [&] { rig.RunFor(Microseconds(300)); };
    const uint64_t control = host().control();
    // 18: the record's first word takes the reported value; equal to the second, the event's
    // register word is signalled and the record cleared.
    const uint64_t records = Address(control::kEventRecords.offset);
    const uint64_t target = host().Allocate(16);
    host().Put<uint32_t>(records + 16 * 3 + 4, 5);
    for (const uint32_t reported : {4u, 5u}) {
        host().Control(
            kDcCounterReport,
            bytes(
                {{4, host().Firmware(target)}, {12, 0x77u + reported}, {16, reported}, {20, 3u}}));
        run();
        EXPECT_EQ(host().Get<uint32_t>(target), 0x77u + reported);
        EXPECT_EQ(host().Get<uint32_t>(records + 16 * 3), reported == 5 ? 0u : 4u);
    }
    EXPECT_EQ(gpu().lastWrite(0x13FFC + 4 * 3), 1u);
    // 4: a new counter ring clears the sampling settings that went with the old one.
    host().Put<uint64_t>(control + control::kCounterRingMode.offset, 0x0102030405060708ull);
    host().Control(kDcCounterRing,
                   bytes({{4, host().Firmware(host().counterRing())}, {12, 0x1000u}}));
    run();
    EXPECT_EQ(host().Get<uint64_t>(control + control::kCounterRingMode.offset) & 0xFFFFFFFFFFFFFF,
              0u);
    // 6: with a sampling buffer the power manager's sampling is set up, and counting is on
    // unless the background thread was quiesced.
    const uint64_t buffer = host().Allocate(0x1000, 0x100);
    host().Put<uint64_t>(control + control::kSamplingBuffer.offset, host().Firmware(buffer));
    host().Put<uint32_t>(control + control::kSamplingBufferSize.offset, 0x1000);
    for (const uint32_t quiesced : {1u, 0u}) {
        host().Put<uint32_t>(control + control::kBackgroundQuiesced.offset, quiesced);
        host().Put<uint8_t>(control + control::kSamplingConfigured.offset, 0);
        host().Control(kDcCountersProgram);
        run();
        EXPECT_EQ(host().Get<uint8_t>(control + control::kSamplingConfigured.offset), 1u);
        EXPECT_EQ(host().Get<uint8_t>(control + control::kCountersEnabled.offset), 1 - quiesced);
    }
    EXPECT_EQ(gpu().lastWrite(0x1FA40), buffer & 0xFFFFFFFFF0ull);
    EXPECT_EQ(gpu().lastWrite(0x1FA48), (buffer + 0x1000 - 16) & 0xFFFFFFFFF0ull);
    // 7: the sampling hardware, running, is stopped and its write pointer goes back to the host.
    gpu().Write64(0x1FA00, 1);
    gpu().Write64(0x1FA58, (buffer + 0x300) & 0xFFFFFFFFF0ull);
    host().Control(kDcSamplingStop);
    run();
    EXPECT_EQ(gpu().lastWrite(0x1FA00), 0u);
    EXPECT_EQ(host().Get<uint64_t>(control + control::kSamplingPointer.offset),
              (buffer + 0x300) & 0xFFFFFFFFF0ull);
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

namespace sim::gpu {
namespace {

using namespace raster::abi;

// The source set-up traces each of the eighteen sources under its own codes and lets counting
// start again after a quiesce; the selector copy traces each source too.
TEST_F(Rings, SourceSetUpTracesEverySourceAndClearsTheQuiesceMark) {
    host().Put<uint32_t>(host().status() + status::kTraceClasses.offset, 64);
    host().Control(kDcSettingsChanged);
    rig.RunFor(Microseconds(300));
    const uint64_t control = host().control();
    host().Put<uint32_t>(control + control::kBackgroundQuiesced.offset, 1);
    std::vector<uint8_t> arguments(20);
    arguments[16] = 5;  // The count, at entry offset 20.
    host().Control(kDcSourceSetup, arguments);
    host().Control(kDcSourceSelectors);
    rig.RunFor(Microseconds(300));
    EXPECT_EQ(host().Get<uint32_t>(control + control::kBackgroundQuiesced.offset), 0u);
    const uint64_t header =
        host().Get<uint64_t>(control + control::kTraceHeader.offset) & kAddressMask;
    const uint64_t entries =
        host().Get<uint64_t>(control + control::kTraceEntries.offset) & kAddressMask;
    std::map<uint32_t, std::vector<uint64_t>> sources;
    for (uint32_t i = 0; i < host().Get<uint32_t>(header + 16); i++) {
        const auto t = host().Get<sTraceEntry>(entries + sizeof(sTraceEntry) * i);
        const uint64_t source = t.arguments[0];
        sources[t.code & 0xFFFFFF].push_back(source);
    }
    EXPECT_EQ(sources[1545], (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(sources[1546].size(), kMaxSources - 5);
    EXPECT_EQ(sources[1547].size(), kMaxSources);
    EXPECT_TRUE(sources[1543].empty() && sources[1544].empty());  // The counter path's codes.
}

}  // namespace
}  // namespace sim::gpu
