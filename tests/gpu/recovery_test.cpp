// Preemption, hangs and page faults: each ends as the firmware promises the host, and new work
// completes afterwards.

#include <gtest/gtest.h>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

TEST_F(Raster, TimeSlicedComputeIsStoppedAndResumedToTheEnd) {
    host().Put<uint32_t>(host().status() + status::kComputeSlice.offset,
                         1);  // Every progress check.
    host().Control(kDcSettingsChanged);
    gpu().Queue(kCompute, {.duration = Milliseconds(4)});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(5));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(20)));
    EXPECT_GE(gpu().stops(kCompute), 2u);
    EXPECT_EQ(gpu().starts(kCompute), gpu().stops(kCompute) + 1);
    EXPECT_EQ(gpu().completions(kCompute), 1u);
    EXPECT_EQ(gpu().written(0x10188), true);  // Resumed from its stored context,
    EXPECT_EQ(gpu().lastWrite(0x16C30), 1u);  // which the firmware had saved and restored.
    EXPECT_EQ(Control(control::kInFlight[kTypeCompute].offset), 0u);
}

TEST_F(Raster, TheComputeWatchdogStopsACommandAfterTenChecksOnIt) {
    gpu().Queue(kCompute, {.duration = Milliseconds(30)});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(5));
    host().Submit(q);
    // One check a millisecond from the power-up, the command running from the first: nine
    // checks leave it alone, the tenth stops it.
    rig.RunFor(Microseconds(9500));
    EXPECT_EQ(gpu().stops(kCompute), 0u);
    ASSERT_TRUE(Until([&] { return EventsOf(kEventTimeSlice) == 1; }, Microseconds(1000)));
    EXPECT_EQ(gpu().stops(kCompute), 1u);
    const uint64_t kind = host().events.back().timeSlice.kind;
    const uint32_t value = host().events.back().timeSlice.value;
    EXPECT_EQ(kind, 0x100000008ull);
    EXPECT_EQ(value, 2u);
    // It resumes from its stored context and runs to its end.
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(60)));
    EXPECT_EQ(gpu().completions(kCompute), 1u);
}

TEST_F(Raster, PeriodicStopsPreemptTheNamedTypeOnly) {
    host().Put<uint32_t>(host().status() + status::kStopTypesMask.offset, 1u << kTypeCompute);
    host().Put<uint32_t>(host().status() + status::kStopPeriod.offset, 2);  // Every second check.
    host().Control(kDcSettingsChanged);
    gpu().Queue(kCompute, {.duration = Milliseconds(5)});
    gpu().Queue(kTa, {.duration = Milliseconds(5)});
    auto& c = host().AddQueue(kTypeCompute, 0);
    auto& t = host().AddQueue(kTypeTa, 0);
    const uint64_t record = host().TaRecord(1, 64, false);
    host().PushWork(c, host().ComputeStream(1));
    host().PushWork(t, host().TaStream(2, record), record);
    host().Submit(c);
    host().Submit(t);
    ASSERT_TRUE(
        Until([&] { return host().Stamp(c) == 256 && host().Stamp(t) == 256; }, Milliseconds(30)));
    EXPECT_GE(gpu().stops(kCompute), 2u);
    EXPECT_EQ(gpu().stops(kTa), 0u);
}

TEST_F(Raster, AHangIsRecoveredAndNewWorkCompletes) {
    host().Put<uint32_t>(host().classBlock(kType3d) + classblock::kToggle[1], 0x5A5A);
    gpu().Queue(kCompute, {.hang = true});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(9));
    host().Submit(q);
    const uint64_t token =
        host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken));
    ASSERT_TRUE(Until([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(20)));
    const uint64_t reported = host().events.back().recovery.token;
    EXPECT_EQ(reported, token);
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, recoveries)), 1u);
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, withComputeProgress)), 1u);
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, withTaProgress)), 0u);
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, culpritMaster)), kTypeCompute);
    EXPECT_EQ(host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken)),
              token + 1);
    // The recovery clears the slots' stall states and no record beside them.
    EXPECT_EQ(host().Get<uint32_t>(host().classBlock(kType3d) + classblock::kToggle[1]), 0x5A5Au);
    // The hung command starts again once the host has reset the GPU, and finishes.
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(20)));
    host().PushWork(q, host().ComputeStream(10));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 512; }, Milliseconds(5)));
}

TEST_F(Raster, TwoSlotsThatHangOneAfterTheOtherAreRecoveredTogether) {
    // The second command starts while the first slot is under suspicion; neither ever moves.
    gpu().Queue(kCompute, {.hang = true});
    gpu().Queue(kCompute, {.hang = true});
    auto& a = host().AddQueue(kTypeCompute, 0);
    auto& b = host().AddQueue(kTypeCompute, 0);
    host().PushWork(a, host().ComputeStream(9));
    host().Submit(a);
    rig.RunFor(Microseconds(500));
    host().PushWork(b, host().ComputeStream(10));
    host().Submit(b);
    ASSERT_TRUE(Until([&] { return gpu().starts(kCompute) == 2; }, Milliseconds(1)));
    ASSERT_TRUE(Until([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(20)));
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, matchedSlots)), 2u);
    ASSERT_TRUE(
        Until([&] { return host().Stamp(a) == 256 && host().Stamp(b) == 256; }, Milliseconds(20)));
    EXPECT_EQ(EventsOf(kEventRecovery), 1u);
}

TEST_F(Raster, TheFirstScanAfterAResetCountsAsProgress) {
    // The command hangs again when it is started after the recovery; the GPU's counters began
    // again at the reset, so the first scan after it is no evidence of a second hang.
    gpu().Queue(kCompute, {.hang = true});
    gpu().Queue(kCompute, {.hang = true});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(9));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return gpu().starts(kCompute) == 2; }, Milliseconds(20)));
    const uint32_t progress =
        host().Get<uint32_t>(host().requests() + offsetof(sHostRequestBlock, progressCounter));
    ASSERT_TRUE(Until([&] { return EventsOf(kEventRecovery) == 2; }, Milliseconds(20)));
    EXPECT_GT(
        host().Get<uint32_t>(host().requests() + offsetof(sHostRequestBlock, progressCounter)),
        progress);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(20)));
}

// 3D slots 0 and 1 share one progress word: both renders there hang, and the one word that says
// so stands for both of them, so the hang is recovered.
TEST_F(Raster, TwoHungRendersOnOneSlotGroupAreRecovered) {
    gpu().Queue(k3d, {.hang = true});
    gpu().Queue(k3d, {.hang = true});
    auto& a = host().AddQueue(kType3d, 0);
    auto& b = host().AddQueue(kType3d, 0);
    host().PushWork(a, host().RenderStream(0x70), 0, 1u << 0);
    host().PushWork(b, host().RenderStream(0x71), 0, 1u << 1);
    host().Submit(a);
    host().Submit(b);
    ASSERT_TRUE(Until([&] { return gpu().starts(k3d) == 2; }, Milliseconds(1)));
    // Before the recovery: the group's word (0x128) reads stalled, and the next (0x140), which is
    // slot 2's, reads nothing.
    const uint64_t words = host().classBlock(kType3d) + classblock::kProgress[kType3d];
    ASSERT_TRUE(Until([&] { return host().Get<uint32_t>(words) == 2; }, Milliseconds(20)));
    EXPECT_EQ(host().Get<uint32_t>(words + 24), 0u);
    EXPECT_EQ(EventsOf(kEventRecovery), 0u);
    ASSERT_TRUE(Until([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(20)));
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, matchedSlots)), 2u);
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, culpritMaster)), kType3d);
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, culpritGroup)), 0u);
    ASSERT_TRUE(
        Until([&] { return host().Stamp(a) == 256 && host().Stamp(b) == 256; }, Milliseconds(20)));
}

// The scan looks at a data master's slots once in its divider of checks, so a hang there is found
// that much later; without a divider it is found within a few checks.
struct ScanCase {
    const char* name;
    uint32_t divider;
    bool foundEarly;  // Recovery within 6 checks.
};

class HangScan : public Raster, public testing::WithParamInterface<ScanCase> {};

TEST_P(HangScan, FindsAHungSlotAsOftenAsItsDividerSays) {
    host().Put<uint32_t>(host().status() + status::kScanDivider[kTypeCompute].offset,
                         GetParam().divider);
    host().Control(kDcSettingsChanged);
    gpu().Queue(kCompute, {.hang = true});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(9));
    host().Submit(q);
    EXPECT_EQ(
        static_cast<bool>(Until([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(6))),
        GetParam().foundEarly);
    ASSERT_TRUE(Until([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(40)));
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(20)));
}

INSTANTIATE_TEST_SUITE_P(Dividers, HangScan,
                         testing::Values(ScanCase{"EveryCheck", 0, true},
                                         ScanCase{"EveryEighth", 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Raster, APageFaultNamesTheCulpritSlot) {
    // TA slot 0 runs a long command; the second TA command lands in slot 1 and faults.
    gpu().Queue(kTa, {.duration = Milliseconds(2)});
    gpu().Queue(kTa, {.duration = Milliseconds(1),
                      .faultAfter = Microseconds(20),
                      .faultRequestor = 0x26,
                      .faultContext = 5});
    auto& a = host().AddQueue(kTypeTa, 0);
    auto& b = host().AddQueue(kTypeTa, 0);
    const uint64_t ra = host().TaRecord(1, 64, false), rb = host().TaRecord(2, 64, false);
    // B's TA state buffer: the recovery clears it.
    const uint64_t state = host().Allocate(256);
    std::memset(host().Bytes(state, 256), 0xAB, 256);
    host().Put<uint64_t>(rb + ta::kStateBuffer, host().Firmware(state));
    host().Put<uint32_t>(rb + ta::kStateBufferSize, 256);
    host().PushWork(a, host().TaStream(0x10, ra, 1), ra);
    host().Submit(a);
    rig.RunFor(Microseconds(100));
    host().PushWork(b, host().TaStream(0x11, rb, 5), rb);
    host().Submit(b);
    const uint64_t token =
        host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken));
    ASSERT_TRUE(Until([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(10)));
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, culpritSlot)), 1u);
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, culpritMaster)), 0u);
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, culpritSlotKnown)), 1u);
    EXPECT_EQ(host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken)),
              token + 1);
    // The fault list names the guilty command (bit 1) among those that were on the GPU.
    uint32_t guilty = 0;
    for (uint32_t i = 0; i < 8; i++)
        guilty += (host().Get<uint32_t>(host().status() + status::kFaultList + 8 * i) & 3) == 3;
    EXPECT_EQ(guilty, 1u);
    // The summary after the list: one running slot matched, in the fault's context.
    EXPECT_EQ(host().Get<uint32_t>(host().status() + status::kFaultSummary + 4), 1u);
    EXPECT_EQ(host().Get<uint32_t>(host().status() + status::kFaultSummary + 12), 5u);
    // Its flags: TA work on the GPU, no 3D or compute; its hardware bits: the page fault (bit 35).
    EXPECT_EQ(host().Get<uint8_t>(host().status() + status::kFaultSummary + 20) & 0xE, 0x2);
    EXPECT_NE(host().Get<uint32_t>(host().status() + status::kFaultSummary + 21) & 1u << 3, 0u);
    EXPECT_EQ(host().Get<uint64_t>(state), 0u);
    EXPECT_EQ(host().Get<uint64_t>(state + 248), 0u);
    // What was pending when the recovery began, the fault among it, is acknowledged afterwards.
    ASSERT_TRUE(Until([&] { return (gpu().lastWrite(0x10A10) >> 35 & 1) != 0; }, Milliseconds(5)));
    ASSERT_TRUE(
        Until([&] { return host().Stamp(a) == 256 && host().Stamp(b) == 256; }, Milliseconds(20)));
    auto& c = host().AddQueue(kTypeCompute, 1);
    host().PushWork(c, host().ComputeStream(3));
    host().Submit(c);
    ASSERT_TRUE(Until([&] { return host().Stamp(c) == 256; }, Milliseconds(5)));
}

TEST_F(Raster, WorkThatHadEndedWhenAFaultWasRecoveredIsNotRunAgain) {
    // A's end reaches the status, but its interrupt is lost; B's page fault then starts a
    // recovery, which finds A's end pending and completes A instead of starting it again.
    gpu().Queue(kCompute, {.duration = Microseconds(50), .lostInterrupt = true});
    gpu().Queue(kCompute, {.duration = Milliseconds(1),
                           .faultAfter = Microseconds(200),
                           .faultRequestor = 7,
                           .faultContext = 1});
    auto& a = host().AddQueue(kTypeCompute, 0);
    auto& b = host().AddQueue(kTypeCompute, 0);
    host().PushWork(a, host().ComputeStream(1));
    host().PushWork(b, host().ComputeStream(2));
    host().Submit(a);
    host().Submit(b);
    ASSERT_TRUE(Until([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(5)));
    ASSERT_TRUE(
        Until([&] { return host().Stamp(a) == 256 && host().Stamp(b) == 256; }, Milliseconds(20)));
    EXPECT_EQ(gpu().starts(kCompute), 3u);  // A once, B before and after the recovery.
    EXPECT_EQ(gpu().completions(kCompute), 2u);
    EXPECT_EQ(Control(control::kInFlight[kTypeCompute].offset), 0u);
}

TEST_F(Raster, WorkWhoseEndRaisedNoInterruptRetiresAtTheProgressScan) {
    // Nothing else comes to raise the line: the progress scan finds the slot silent with its end
    // pending, and the interrupt thread serves it.
    gpu().Queue(kCompute, {.duration = Microseconds(50), .lostInterrupt = true});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(50)));
    EXPECT_EQ(EventsOf(kEventRecovery), 0u);
    EXPECT_EQ(gpu().starts(kCompute), 1u);
    EXPECT_EQ(Control(control::kInFlight[kTypeCompute].offset), 0u);
}

TEST_F(Raster, AHungCommandsContextIsTheOneTheFaultListMarks) {
    // No page fault names a context here: the hung TA command's own context stands for it.
    gpu().Queue(kTa, {.hang = true});
    auto& q = host().AddQueue(kTypeTa, 0);
    const uint64_t record = host().TaRecord(1, 64, false);
    host().Put<uint32_t>(record + 4, 3);
    host().PushWork(q, host().TaStream(0x20, record, 3), record);
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(20)));
    EXPECT_EQ(host().Get<uint32_t>(host().status() + status::kFaultSummary + 12), 3u);
    uint32_t marked = 0;
    for (uint32_t i = 0; i < 4; i++)
        marked += (host().Get<uint32_t>(host().status() + status::kFaultList + 8 * i) & 7) == 7;
    EXPECT_EQ(marked, 1u);  // Valid, guilty and of the same context.
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(20)));
}

TEST_F(Raster, HostRecoveryNeedsTheToken) {
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    const uint64_t token =
        host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken));
    rig.firmware.Deliver(RecoverMessage(token + 1));
    rig.RunFor(Milliseconds(1));
    EXPECT_EQ(Recovery(offsetof(sRecoveryBlock, recoveries)), 0u);
    rig.firmware.Deliver(RecoverMessage(token));
    ASSERT_TRUE(Until([&] { return Recovery(offsetof(sRecoveryBlock, recoveries)) == 1; },
                      Milliseconds(5)));
    // The host acknowledges the hand-over, and its work runs again.
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 512; }, Milliseconds(20)));
}

// A render on 3D slot 2 that shows no progress for a scan while slot 0's renders complete is
// suspected, which holds back new work; it then finishes before the next scan. Its group's word
// goes with the last 3D command's end, and the held-back work runs.
TEST_F(Raster, ASuspicionOnThe3dSlotOfItsOwnIsLiftedWhenItsRenderFinishes) {
    gpu().SetDefaultDuration(k3d, Microseconds(200));
    auto& busy = host().AddQueue(kType3d, 0);
    auto& stalled = host().AddQueue(kType3d, 0);
    for (uint32_t i = 0; i < 12; i++)
        host().PushWork(busy, host().RenderStream(0x40 + i), 0, 1u << 0);
    host().Submit(busy);
    ASSERT_TRUE(Until([&] { return gpu().starts(k3d) == 1; }, Milliseconds(5)));
    gpu().Queue(k3d, {.duration = Microseconds(20), .stallFirst = Microseconds(1050)});
    host().PushWork(stalled, host().RenderStream(0x60), 0, 1u << 2);
    host().Submit(stalled);
    // 3D has two words: slots 0 and 1 (0x128), slot 2 (0x140). The suspicion sits on slot 2's.
    const uint64_t block = host().classBlock(kType3d) + classblock::kProgress[kType3d];
    ASSERT_TRUE(Until([&] { return host().Get<uint32_t>(block + 24) == 1; }, Milliseconds(3)));
    EXPECT_EQ(host().Get<uint32_t>(block), 0u);
    ASSERT_TRUE(Until([&] { return host().Stamp(stalled) == kStampStep; }, Milliseconds(3)));
    ASSERT_TRUE(Until([&] { return host().Stamp(busy) == 12 * kStampStep; }, Milliseconds(10)));
    for (uint32_t g = 0; g < 2; g++)
        EXPECT_EQ(host().Get<uint32_t>(block + 24 * g), 0u) << "word " << g;
    EXPECT_EQ(Recovery(0), 0u);
    EXPECT_EQ(EventsOf(kEventRecovery), 0u);
    auto& compute = host().AddQueue(kTypeCompute, 0);
    host().PushWork(compute, host().ComputeStream(1));
    host().Submit(compute);
    EXPECT_TRUE(Until([&] { return host().Stamp(compute) == kStampStep; }, Milliseconds(5)));
}

}  // namespace
}  // namespace sim::gpu
