// Raster's image from reset, on both kinds of core: the kit's boot of a firmware that lives in the
// upper region alone, the host's memory and the GPU's windows mapped into the host's part of it,
// the init data taken, compute work run to its stamps, the GPU powered down when idle and woken for
// new work, and a hung GPU recovered.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu/abi/init_data.h"
#include "gpu/abi/messages.h"
#include "gpu/abi/regions.h"
#include "gpu/abi/rings.h"
#include "gpu/image/raster_image.h"
#include "kit/abi/crashlog.h"
#include "sim/host/gpu/raster_board.h"
#include "sim/host/kit/stack_use.h"
#include "sim/scenario/scenario.h"
#include "tests/gpu/oracle.h"

namespace {

using namespace raster::abi;
using sim::Microseconds;
using sim::Milliseconds;

class RasterImage : public sim::ScenarioTest {
protected:
    RasterImage()
        : ScenarioTest({.name = "raster",
                        .entry = &raster_native_entry,
                        .loadAddress = raster_image::kRamBase}) {}

    void Start(uint32_t initType = kMsgInitData) {
        // RASTER_TRACE=1 prints every register access and host message as it happens.
        if (std::getenv("RASTER_TRACE"))
            chip().trace().SendTo(&std::cerr);
        board = std::make_unique<sim::gpu::RasterBoard>(chip(), bus(), core(),
                                                        kind() == sim::CoreKind::kNative);
        board->initType = initType;
        if (kind() == sim::CoreKind::kEmulated)
            Patch(&sim::gpu::RasterBoard::PatchLoaderValues);
        Boot();
    }

    void RecoverDuringAnIdlePowerDown(uint32_t haltOnQuiesce);
    void RecoverDuringTheInterruptService(uint32_t haltOnQuiesce);
    void FaultDuringAnIdlePowerDown(uint32_t haltOnQuiesce);

    testing::AssertionResult Started() {
        return RunUntil([this] { return board->Ready(); }, Milliseconds(100));
    }

    sim::gpu::GpuHost& host() { return board->host; }
    uint32_t Status(uint32_t offset) { return host().Get<uint32_t>(host().status() + offset); }
    uint32_t EventsOf(uint32_t type) {
        uint32_t n = 0;
        for (const auto& e : host().events)
            n += e.type == type;
        return n;
    }
    // The firmware's log, the kit's system log and crash log, for a failure's message.
    std::string LogText() {
        std::string text = board->LogText();
        for (const std::string& frame : core().Backtrace())
            text += "  at " + frame + "\n";
        return text;
    }

    // Random submission over queues of every type and three priorities, the GPU finishing in
    // random order: every command retires once, each queue's stamps only ever grow, and nothing
    // stays in flight.
    void RetireRandomWork(uint32_t seed) {
        Start();
        ASSERT_TRUE(Started()) << LogText();
        std::mt19937 random(seed);
        std::vector<sim::gpu::GpuHost::Queue*> compute;
        for (uint32_t p = 0; p < 3; p++)
            compute.push_back(&host().AddQueue(kTypeCompute, p));
        auto& ta = host().AddQueue(kTypeTa, 1);
        auto& render = host().AddQueue(kType3d, 1);
        std::map<const sim::gpu::GpuHost::Queue*, std::vector<uint32_t>> seen;
        const auto watch = [&] {
            for (const sim::gpu::GpuHost::Queue* q : host().queues()) {
                auto& s = seen[q];
                if (const uint32_t v = host().Stamp(*q); s.empty() || s.back() != v)
                    s.push_back(v);
            }
        };
        uint32_t total = 0;
        for (uint32_t round = 0; round < 12; round++) {
            for (sim::gpu::GpuHost::Queue* q : compute) {
                const uint32_t n = random() % 5;
                for (uint32_t k = 0; k < n; k++, total++) {
                    board->gpu.Queue(sim::gpu::kCompute,
                                     {.duration = Microseconds(5 + random() % 200)});
                    host().PushWork(*q, host().ComputeStream(1 + total % 500));
                }
                if (n)
                    host().Submit(*q);
            }
            if (random() % 2) {
                board->gpu.Queue(sim::gpu::kTa, {.duration = Microseconds(10 + random() % 100)});
                const uint64_t record = host().TaRecord(7, 64, false);
                host().PushWork(ta, host().TaStream(0x100 + round, record), record);
                host().PushBarrier(render, ta, ta.stampValue);
                host().PushWork(render, host().RenderStream(0x200 + round));
                host().Submit(ta);
                host().Submit(render);
                total += 2;
            }
            ASSERT_TRUE(RunFor(Microseconds(random() % 300)));
            watch();
        }
        ASSERT_TRUE(RunUntil(
            [&] {
                watch();
                for (const sim::gpu::GpuHost::Queue* q : host().queues())
                    if (host().Stamp(*q) != q->stampValue)
                        return false;
                return true;
            },
            Milliseconds(100)))
            << LogText();
        const auto& g = board->gpu;
        EXPECT_EQ(g.completions(sim::gpu::kCompute) + g.completions(sim::gpu::kTa) +
                      g.completions(sim::gpu::k3d),
                  total);
        for (const auto& [q, values] : seen)
            for (size_t i = 1; i < values.size(); i++)
                EXPECT_GT(values[i], values[i - 1]);
        // A batch's stamps reach the host's memory before the firmware lowers the in-flight counts
        // for it, so the counts are awaited: once every stamp is written no command is left to
        // raise them, and a count that was lost never comes down.
        const auto inFlight = [&](uint32_t t) {
            return host().Get<uint32_t>(host().control() + control::kInFlight[t].offset);
        };
        EXPECT_TRUE(
            RunUntil([&] { return inFlight(0) == 0 && inFlight(1) == 0 && inFlight(2) == 0; },
                     Milliseconds(1)));
        for (uint32_t t = 0; t < 3; t++)
            EXPECT_EQ(inFlight(t), 0u) << "type " << t << "\n" << LogText();
    }

    // One frame whose tiling runs out of memory once, the host answering as told.
    void RunOutOfMemory(sim::gpu::GpuHost::Grow answer, uint32_t resume) {
        host().growPolicy = answer;
        board->gpu.Queue(sim::gpu::kTa,
                         {.duration = Microseconds(100), .outOfMemoryAfter = Microseconds(30)});
        auto& ta = host().AddQueue(kTypeTa, 0);
        auto& render = host().AddQueue(kType3d, 0);
        const uint64_t record = host().TaRecord(3, 16, true);
        host().PushWork(ta, host().TaStream(0x31, record), record);
        host().PushBarrier(render, ta, kStampStep);
        host().PushWork(render, host().RenderStream(0x32));
        host().Submit(ta);
        host().Submit(render);
        ASSERT_TRUE(RunUntil([&] { return host().Stamp(render) == kStampStep; }, Milliseconds(20)))
            << LogText();
        EXPECT_EQ(board->gpu.outOfMemory(), 1u);
        EXPECT_EQ(EventsOf(kEventOutOfMemory), 1u);
        EXPECT_EQ(board->gpu.lastWrite(0x10090), resume);
        EXPECT_EQ(host().Stamp(ta), kStampStep);
        host().PushWork(ta, host().TaStream(0x33, host().TaRecord(3, 16, true)));
        host().Submit(ta);
        ASSERT_TRUE(RunUntil([&] { return host().Stamp(ta) == 2 * kStampStep; }, Milliseconds(20)))
            << LogText();
    }

    // Every scenario that brought the firmware up on the emulated core ends with the deepest use
    // of the stacks of the four threads the firmware creates, from the watermarks in a snapshot of
    // the crash log, and of the interrupt stack, from the statistics report: at most three
    // quarters of each. `gvx_background` runs on the boot stack, which carries no watermark; on the
    // build machine's core the threads run on its own stacks. RASTER_STACKS=1 prints the figures.
    void TearDown() override {
        if (board && kind() == sim::CoreKind::kEmulated && !HasFailure() && board->Ready() &&
            !board->kit.crashLog())
            ExpectStackMargin();
        ScenarioTest::TearDown();
    }
    void ExpectStackMargin() {
        ASSERT_TRUE(RunFor(Milliseconds(1))) << LogText();  // The threads are created once ready.
        const auto stacks = sim::host::kit::ReadStackUses(
            board->kit, [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
        ASSERT_TRUE(stacks) << LogText();
        uint32_t threads = 0;
        uint32_t interrupts = 0;
        for (const auto& use : *stacks) {
            if (use.interrupts)
                interrupts++;
            else if (use.name.rfind("gvx_", 0) == 0 && use.name != "gvx_background")
                threads++;
            else
                continue;
            if (std::getenv("RASTER_STACKS"))
                std::printf("%s\n", sim::host::kit::Describe(use).c_str());
            EXPECT_TRUE(use.WithinThreeQuarters()) << sim::host::kit::Describe(use);
        }
        EXPECT_EQ(threads, 4u);
        EXPECT_EQ(interrupts, 1u);
    }

    std::unique_ptr<sim::gpu::RasterBoard> board;
};

TEST_P(RasterImage, TakesTheInitDataAndSaysItIsReady) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    EXPECT_TRUE(board->kit.handshakeDone());
    EXPECT_EQ(Status(status::kReady.offset), 1u);
    // One banner, in the firmware's log ring.
    host().DrainLog();
    uint32_t banners = 0;
    for (const std::string& line : host().log)
        banners += line.find("FW cold booted!") != std::string::npos;
    EXPECT_EQ(banners, 1u) << LogText();
}

TEST_P(RasterImage, RefusesAWrongFirstMessage) {
    ExpectStop();
    Start(0x82);
    // The run ends with the core: the kit's abort writes the crash log and halts.
    EXPECT_FALSE(RunUntil([] { return false; }, Milliseconds(100)));
    ASSERT_TRUE(core().stopped());
    board->kit.Poll();
    ASSERT_TRUE(board->kit.crashLog().has_value()) << LogText();
    EXPECT_NE(board->kit.crashLog()->message.find("Unable to grab init data from host"),
              std::string::npos)
        << LogText();
    EXPECT_EQ(Status(status::kReady.offset), 0u);
}

// A `gfx_ints` type the firmware does not know stops it, with the message in the crash log for
// the host's driver.
TEST_P(RasterImage, StopsWithACrashLogOnAnUnknownHostMessage) {
    ExpectStop();
    Start();
    ASSERT_TRUE(Started()) << LogText();
    board->kit.Send(kEndpointInts, uint64_t{9} << kTypeShift);
    EXPECT_FALSE(RunUntil([] { return false; }, Milliseconds(20)));
    ASSERT_TRUE(core().stopped());
    board->kit.Poll();
    ASSERT_TRUE(board->kit.crashLog().has_value()) << LogText();
    EXPECT_NE(board->kit.crashLog()->message.find("Unknown msg type!"), std::string::npos)
        << LogText();
}

// A channel whose next stamp is not one step on (the host skipped a value, or wrote over its
// commands) stops the firmware when the early finisher would retire, with the retirement's
// message in the crash log; the out-of-step stamp is not written.
TEST_P(RasterImage, StopsWithACrashLogOnAChannelsStampsOutOfStep) {
    ExpectStop();
    Start();
    ASSERT_TRUE(Started()) << LogText();
    board->gpu.Queue(sim::gpu::kCompute, {.duration = Microseconds(300)});
    board->gpu.Queue(sim::gpu::kCompute, {.duration = Microseconds(20)});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    q.stampValue += kStampStep;
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    EXPECT_FALSE(RunUntil([] { return false; }, Milliseconds(20)));
    ASSERT_TRUE(core().stopped());
    board->kit.Poll();
    ASSERT_TRUE(board->kit.crashLog().has_value()) << LogText();
    EXPECT_EQ(
        board->kit.crashLog()->message.rfind("Noncontig stamp value retire: stampAddress ", 0), 0u)
        << board->kit.crashLog()->message;
    EXPECT_NE(board->kit.crashLog()->message.find("input Stamp Value 0x100 ROB Stamp Value 0x300 "
                                                  "current current value at addr is 0x100"),
              std::string::npos)
        << board->kit.crashLog()->message;
    EXPECT_EQ(host().Stamp(q), kStampStep);
}

TEST_P(RasterImage, RunsComputeCommandsToTheirStamps) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0);
    for (uint32_t i = 0; i < 3; i++)
        host().PushWork(q, host().ComputeStream(1 + i));
    host().Submit(q);
    // The host reads the event ring at its next look, after the stamps are written.
    ASSERT_TRUE(
        RunUntil([&] { return host().Stamp(q) == 3 * kStampStep && EventsOf(kEventStamps) >= 1; },
                 Milliseconds(20)))
        << LogText();
    EXPECT_EQ(board->gpu.lastWrite(0x10A00), 0xA00020C3Cull);
    bool doorbell = false;
    for (uint64_t m : board->messages())
        doorbell = doorbell || m == kDoorbell;
    EXPECT_TRUE(doorbell);
}

TEST_P(RasterImage, PowersTheIdleGpuDownAndWakesItForNewWork) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    ASSERT_TRUE(RunUntil([&] { return !board->gpu.powered(); }, Milliseconds(50))) << LogText();
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(20)))
        << LogText();
    EXPECT_TRUE(board->gpu.powered());
}

TEST_P(RasterImage, RecoversAHungGpuAndRunsNewWork) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    board->gpu.Queue(sim::gpu::kCompute, {.hang = true});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(9));
    host().Submit(q);
    const uint64_t token =
        host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken));
    ASSERT_TRUE(RunUntil([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(50)))
        << LogText();
    const sFirmwareEvent event = host().events.back();
    uint64_t reported;
    std::memcpy(&reported, reinterpret_cast<const uint8_t*>(&event) + 4, sizeof reported);
    EXPECT_EQ(reported, token);
    // The firmware moves the token on after reporting, when it hands the GPU over to the host.
    EXPECT_TRUE(RunUntil(
        [&] {
            return host().Get<uint64_t>(host().requests() +
                                        offsetof(sHostRequestBlock, recoveryToken)) == token + 1;
        },
        Milliseconds(5)));
    // The hung command starts again once the host has reset the GPU, and finishes; so does new
    // work after it.
    host().PushWork(q, host().ComputeStream(10));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(50)))
        << LogText();
}

// A long run of commands, each submitted once the one before has retired: every command of a
// type that leaves nothing in flight clears that type's progress words, so a slot that the
// progress scan found silent while a short command ran does not hold back the next.
TEST_P(RasterImage, RunsALongStreamOfCommandsOneAfterAnother) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0, 128);
    for (uint32_t i = 0; i < 200; i++) {
        host().PushWork(q, host().ComputeStream(1 + i));
        host().Submit(q);
        const uint32_t want = q.stampValue;
        ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == want; }, Milliseconds(20)))
            << "command " << i << "\n"
            << LogText();
    }
}

// The host announces its own sleep: the firmware powers the GPU down and saves the Trellis
// context. Put to sleep itself, the coprocessor stops; restarted with its memory kept, it greets
// the host again, and once the host runs again so does new work.
TEST_P(RasterImage, RunsWorkAgainAfterTheCoprocessorSlept) {
    constexpr uint32_t kSleep = 0x201, kRunning = 0x20;  // Host power values.
    Start();
    ASSERT_TRUE(Started()) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    board->kit.SetRemotePower(kSleep);
    ASSERT_TRUE(RunUntil([&] { return !board->gpu.powered(); }, Milliseconds(50))) << LogText();
    board->kit.SetLocalPower(kSleep);
    // The core stops once it has saved its state; the run ends with it.
    (void)RunUntil([] { return false; }, Milliseconds(50));
    ASSERT_EQ(core().state(), sim::CoreState::kHalted) << core().Report() << LogText();
    board->kit.Poll();
    EXPECT_EQ(board->kit.lastLocalPowerAck(), kSleep);
    core().Reset();
    board->kit.Send(0, 0x0010000000000000);  // The host's hello.
    ASSERT_TRUE(RunUntil([&] { return board->kit.handshakes() == 2; }, Milliseconds(100)))
        << LogText();
    board->kit.SetRemotePower(kRunning);
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(20)))
        << LogText();
}

// A tiling that runs out of parameter-buffer pages ends as the host answers its grow request: new
// pages resume it (0x10090 = 1), a refusal renders what was binned (2); the 3D work after its
// barrier and new work complete either way.
TEST_P(RasterImage, ATilingOutOfMemoryGrowsWhenTheHostGrants) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    RunOutOfMemory(sim::gpu::GpuHost::Grow::kGrant, 1);
}

TEST_P(RasterImage, ATilingOutOfMemoryRendersWhatItBinnedWhenTheHostRefuses) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    RunOutOfMemory(sim::gpu::GpuHost::Grow::kRefuse, 2);
}

// A fault of the TA work in slot 1 (requestor 0x26) names that slot in the recovery block; the
// host resets the GPU with the new token, and the work of both slots and new work complete.
TEST_P(RasterImage, APageFaultIsRecoveredWithItsCulpritSlotNamed) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    board->gpu.Queue(sim::gpu::kTa, {.duration = Milliseconds(2)});
    board->gpu.Queue(sim::gpu::kTa, {.duration = Milliseconds(1),
                                     .faultAfter = Microseconds(20),
                                     .faultRequestor = 0x26,
                                     .faultContext = 5});
    auto& a = host().AddQueue(kTypeTa, 0);
    auto& b = host().AddQueue(kTypeTa, 0);
    const uint64_t ra = host().TaRecord(1, 64, false), rb = host().TaRecord(2, 64, false);
    host().PushWork(a, host().TaStream(0x10, ra, 1), ra);
    host().Submit(a);
    ASSERT_TRUE(RunFor(Microseconds(100)));
    host().PushWork(b, host().TaStream(0x11, rb, 5), rb);
    host().Submit(b);
    const uint64_t token =
        host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken));
    ASSERT_TRUE(RunUntil([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(20)))
        << LogText();
    EXPECT_EQ(host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, culpritSlot)), 1u);
    EXPECT_EQ(host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken)),
              token + 1);
    ASSERT_TRUE(
        RunUntil([&] { return host().Stamp(a) == kStampStep && host().Stamp(b) == kStampStep; },
                 Milliseconds(40)))
        << LogText();
    auto& c = host().AddQueue(kTypeCompute, 1);
    host().PushWork(c, host().ComputeStream(3));
    host().Submit(c);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(c) == kStampStep; }, Milliseconds(20)))
        << LogText();
}

TEST_P(RasterImage, RetiresRandomlySubmittedWorkOnceAndInOrder) {
    RetireRandomWork(1234);
}

// Another draw, whose kick passes make stamp-only entries ready while the interrupt thread runs
// its scheduling pass on the emulated core: they still retire once, and in order.
TEST_P(RasterImage, RetiresStampsMadeReadyDuringASchedulingPass) {
    RetireRandomWork(55);
}

// And one where, on the emulated core, a compute slot ends while the interrupt service takes the
// end of another: after it has read the compute source's sub-status and before it acknowledges the
// status. That end is still served, once: had it been lost, the slot would have looked hung, and
// the recovery would have run its command again.
TEST_P(RasterImage, ServesAComputeEndRaisedWhileAnotherIsAcknowledged) {
    RetireRandomWork(71);
}

// A compute command longer than its time slice is stopped at every slice and resumed from its
// stored context until it ends.
TEST_P(RasterImage, PreemptsTimeSlicedComputeAndResumesItToTheEnd) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().Put<uint32_t>(host().status() + status::kComputeSlice.offset, 1);  // Every check.
    host().Control(kDcSettingsChanged);
    board->gpu.Queue(sim::gpu::kCompute, {.duration = Milliseconds(4)});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(5));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(30)))
        << LogText();
    EXPECT_GE(board->gpu.stops(sim::gpu::kCompute), 2u);
    EXPECT_TRUE(board->gpu.written(0x10188));                   // Resumed from its stored context,
    EXPECT_EQ(board->gpu.completions(sim::gpu::kCompute), 1u);  // and finished once,
    EXPECT_EQ(EventsOf(kEventRecovery), 0u);                    // never taken for hung.
}

// The host's level 250 splits each control period between p-states 2 and 3, half and half.
TEST_P(RasterImage, ALevelOf250SplitsThePeriodBetweenStates2And3) {
    constexpr sim::Time kPeriod = Milliseconds(10);
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().Put<uint32_t>(host().status() + status::kIdlePowerDown.offset, 0);
    host().Put<uint32_t>(host().status() + status::kHostLevelOverride.offset, 250);
    host().Control(kDcSettingsChanged);
    board->gpu.Queue(sim::gpu::kCompute, {.duration = Milliseconds(100)});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(42));
    host().Submit(q);
    const auto periods = [&] {
        return host().Get<uint32_t>(host().power() + power::kSequence.offset) >> 1;
    };
    ASSERT_TRUE(RunUntil([&] { return periods() >= 2; }, kPeriod * 4)) << LogText();
    const uint32_t start = periods();
    ASSERT_TRUE(RunUntil([&] { return periods() > start; }, kPeriod * 2));
    const sim::Time two = board->trellis.TimeIn(2), three = board->trellis.TimeIn(3);
    ASSERT_TRUE(RunUntil([&] { return periods() > start + 1; }, kPeriod * 2));
    EXPECT_NEAR(static_cast<double>(board->trellis.TimeIn(2) - two) / kPeriod, 0.5, 0.02);
    EXPECT_NEAR(static_cast<double>(board->trellis.TimeIn(3) - three) / kPeriod, 0.5, 0.02);
}

// Counter records frame a counted command: a start and an end record reach the host's counter
// ring, each with the command's identifier, the counter's increase between them the command's
// 100 µs of 24 MHz ticks and the firmware's time around it.
TEST_P(RasterImage, CounterRecordsReachTheHost) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().EnableCounters(0x10908);
    auto& q = host().AddQueue(kTypeCompute, 0);
    board->gpu.Queue(sim::gpu::kCompute, {.duration = Microseconds(100)});
    host().PushWork(q, host().ComputeStream(4, 1, true));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    host().DrainCounters();
    std::vector<std::pair<uint32_t, uint64_t>> records;  // Kind, the counter's value.
    const auto& w = host().counterWords;
    for (size_t i = 0; i + 4 < w.size(); i++)
        if ((w[i] >> 48) == 0xFEED) {
            EXPECT_EQ(w[i + 2] >> 32, 4u);  // The command's identifier.
            records.emplace_back(w[i] & 0xF, w[i + 4]);
            i += 4;
        }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, 1u);  // Start.
    EXPECT_EQ(records[1].first, 2u);  // End.
    // At least the command's time; the rest is the firmware's own between the records.
    EXPECT_GE(records[1].second, 100u * 24);
    EXPECT_LE(records[1].second, 150u * 24);
}

// The counter sources, whose records and buffers the firmware reads through host addresses: at
// power-up the counter hardware is set up from the status region's list and the source pointed at
// its buffer; a counted command starts it.
TEST_P(RasterImage, SetsUpTheCounterSourcesAtPowerUpAndStartsThemAroundACommand) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().EnableSources();
    // One programming entry: 0x30 into 0x1A700, select 0x1A800 := 5 and 0x1A808 := 4.
    const uint64_t entry = host().status() + status::kCounterSetupList;
    host().Put<uint64_t>(entry, 2 | uint64_t{0x1A700 >> 4} << 6 | uint64_t{0x1A800} << 24);
    host().Put<uint64_t>(entry + 8, 0x30);
    host().Put<uint32_t>(entry + 0x10, 5);
    host().Put<uint8_t>(entry + 0x19, 2);
    host().Put<uint32_t>(host().status() + status::kCounterSetupLength.offset, 1);
    ASSERT_TRUE(
        RunUntil([&] { return Status(status::kSamplingActive.offset) == 1; }, Milliseconds(20)))
        << LogText();
    ASSERT_TRUE(RunUntil([&] { return !board->gpu.powered(); }, Milliseconds(50))) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(0x77, 1, true));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    const auto& gpu = board->gpu;
    EXPECT_EQ(gpu.lastWrite(0x1A700), 0x30u);
    EXPECT_EQ(gpu.lastWrite(0x1A800), 5u);
    EXPECT_EQ(gpu.lastWrite(0x1A808), 4u);
    EXPECT_EQ(gpu.lastWrite(0x11300) & 5, 1u);
    EXPECT_EQ(gpu.lastWrite(0x108A8), 0xFEEDCBA987654321ull);
    const uint64_t base = gpu.lastWrite(0x1F128);
    EXPECT_NE(base, 0u);
    EXPECT_EQ(gpu.lastWrite(0x1F130), base + 4096 - 16);
    EXPECT_EQ(gpu.lastWrite(0x1F204), 0x22u);
    EXPECT_EQ(gpu.lastWrite(0x108C0), uint64_t{0x77} << 32 | 1);
}

// A counter source whose trigger status stays busy past the set-up's limit: the command's start
// reports the late poll in the log, waits on, and the command completes.
TEST_P(RasterImage, ACounterSourceSlowToSetUpIsReportedAndWaitedFor) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().EnableSources();
    const uint64_t sources =
        host().Bus(host().Get<uint64_t>(host().status() + status::kSources.offset));
    host().Put<uint64_t>(sources + sizeof(sCounterSource) + offsetof(sCounterSource, busy), 1);
    ASSERT_TRUE(
        RunUntil([&] { return Status(status::kSamplingActive.offset) == 1; }, Milliseconds(20)))
        << LogText();
    ASSERT_TRUE(RunUntil([&] { return !board->gpu.powered(); }, Milliseconds(50))) << LogText();
    board->gpu.HoldBusy(0x1F1A0, 1, Milliseconds(3));
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(0x78, 1, true));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    host().DrainLog();
    const auto late = std::find_if(host().log.begin(), host().log.end(), [](const std::string& l) {
        return l.find("PIO poll from RDESetupTrigger timeout") != std::string::npos;
    });
    EXPECT_NE(late, host().log.end()) << LogText();
}

// Scripted load and temperature: busy, idle, then busy while the sensor heats past the thermal
// target. Each period's requested and final levels are those of a double-precision copy of the
// controllers' recurrences fed with what the firmware measured, within 1.
TEST_P(RasterImage, FollowsScriptedLoadAndTemperatureLikeTheRecurrences) {
    constexpr sim::Time kPeriod = Milliseconds(10);
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().Put<uint32_t>(host().status() + status::kIdlePowerDown.offset, 0);
    host().Control(kDcSettingsChanged);
    const auto power = [&](uint32_t offset) {
        return host().Get<uint32_t>(host().power() + offset);
    };
    const auto periods = [&] { return power(power::kSequence.offset) >> 1; };
    sim::gpu::Oracle oracle{};
    oracle.u = host().Get<sUtilisationController>(host().power() + power::kUtilisation);
    oracle.t = host().Get<sControllerRecord>(host().power() + power::kThermalController);
    oracle.f = oracle.u.filtered;
    oracle.integral = oracle.output = 0;
    struct Step {
        sim::Time busy;
        double degrees;
        uint32_t periods;
    };
    const Step steps[] = {{Milliseconds(60), 50, 6}, {0, 50, 4}, {Milliseconds(80), 95, 8}};
    uint32_t compared = 0, limited = 0;
    bool first = true, wasLimited = false;
    for (const Step& step : steps) {
        board->sensors.SetTemperature(0, step.degrees);
        if (step.busy) {
            board->gpu.Queue(sim::gpu::kCompute, {.duration = step.busy});
            auto& q = host().AddQueue(kTypeCompute, 0);
            host().PushWork(q, host().ComputeStream(42));
            host().Submit(q);
        }
        for (uint32_t p = 0; p < step.periods; p++) {
            const uint32_t next = periods() + 1;
            ASSERT_TRUE(RunUntil([&] { return periods() >= next; }, kPeriod * 3)) << LogText();
            const uint32_t busy =
                power(power::kUtilisation + offsetof(sUtilisationController, lastUtilisation));
            const uint32_t requested = oracle.Utilisation(busy, wasLimited);
            const uint32_t thermal = oracle.Thermal(power(power::kSocTemperature.offset));
            if (first) {  // The first period ends the power-up.
                first = false;
                wasLimited = thermal != 0 && thermal < requested;
                continue;
            }
            EXPECT_NEAR(
                power(power::kUtilisation + offsetof(sUtilisationController, requestedLevel)),
                requested, 1.0)
                << "period " << compared << " busy " << busy;
            const uint32_t final = thermal != 0 ? std::min(requested, thermal) : requested;
            EXPECT_NEAR(power(power::kFinalLevel.offset), final, 1.0) << "period " << compared;
            wasLimited = thermal != 0 && thermal < requested;
            limited += wasLimited;
            compared++;
        }
    }
    EXPECT_EQ(compared, 17u);
    EXPECT_GT(limited, 0u);  // The heat did cap the level.
}

// A stamp address that names the firmware's own memory is refused: the command runs, nothing is
// written there, and the firmware goes on serving other queues. On the emulated core the address
// is in the image's code, whose bytes are compared; on the build machine's core it is in the
// kit's free heap, where the sanitizer would catch a write.
TEST_P(RasterImage, AStampAddressInTheFirmwaresOwnMemoryIsNotWritten) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    const bool native = kind() == sim::CoreKind::kNative;
    const uint64_t offset = native ? 0x50000 : 0x1C000;
    const uint64_t own = native ? host().Firmware(raster_image::kRamBase + offset)
                                : raster_image::kLinkAddress + offset;
    const auto bytes = [&] {
        std::vector<uint8_t> v(16);
        if (!native)
            std::memcpy(v.data(), bus().Bytes(raster_image::kRamBase + offset, 16).data(), 16);
        return v;
    };
    const std::vector<uint8_t> before = bytes();
    auto& bad = host().AddQueue(kTypeCompute, 0);
    host().PushWork(bad, host().ComputeStream(1));
    host().Put<uint64_t>(bad.commands +
                             sizeof(sChannelCommand) * ((bad.producer - 1) % bad.entries) +
                             offsetof(sChannelCommand, stampAddress),
                         own);
    host().Submit(bad);
    ASSERT_TRUE(
        RunUntil([&] { return board->gpu.completions(sim::gpu::kCompute) == 1; }, Milliseconds(20)))
        << LogText();
    auto& good = host().AddQueue(kTypeCompute, 1);
    host().PushWork(good, host().ComputeStream(2));
    host().Submit(good);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(good) == kStampStep; }, Milliseconds(20)))
        << LogText();
    EXPECT_EQ(bytes(), before);
}

// The host asks for a recovery while 3D work runs, and again once the GPU is back on with the
// tiling rings holding entries of the wrong type: the progress scan had found the 3D slots silent
// in between, and the second recovery resets the scheduler. No slot holds work after it, so no
// stall is left to hold back new work, which runs. The times are those at which the build
// machine's core meets that order; the emulated core's differ, and there the case shows only that
// the work runs.
TEST_P(RasterImage, NewWorkRunsAfterTheHostsRecoveriesOfStalledWork) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().AddQueue(kTypeCompute, 0);
    host().AddQueue(kTypeTa, 1);
    auto& render = host().AddQueue(kType3d, 1);
    const auto strayTaEntry = [&](uint32_t priority) {
        const uint64_t table = host().control() + control::SubmissionRing(priority, kTypeTa);
        const uint64_t header = host().Bus(host().Get<uint64_t>(table));
        const uint32_t producer = host().Get<uint32_t>(header + 16) & 0xFF;
        sSubmissionEntry e{};
        e.type = 7;
        host().Put(host().Bus(host().Get<uint64_t>(table + 8)) + sizeof e * producer, e);
        host().Put<uint32_t>(header + 16, RingNext(producer));
        host().send(KickMessage(kTypeTa));
    };
    const auto recover = [&] {
        host().send(RecoverMessage(
            host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken))));
    };
    strayTaEntry(0);
    ASSERT_TRUE(RunFor(Microseconds(20)));
    for (uint32_t id = 1; id <= 3; id++)
        host().PushWork(render, host().RenderStream(0x200 + id));
    host().Submit(render);
    ASSERT_TRUE(RunFor(Microseconds(20)));
    recover();
    ASSERT_TRUE(RunFor(Microseconds(20)));
    strayTaEntry(1);
    ASSERT_TRUE(RunFor(Microseconds(2600)));
    recover();
    ASSERT_TRUE(RunFor(Microseconds(20)));
    auto& fresh = host().AddQueue(kTypeCompute, 3);
    host().PushWork(fresh, host().ComputeStream(0x3F));
    host().Submit(fresh);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(fresh) == kStampStep; }, Milliseconds(50)))
        << LogText() << "recovery state " << host().Get<uint32_t>(host().recovery());
    EXPECT_EQ(host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries)), 2u);
}

// The host asks for a recovery while the GPU's interrupt for finished 3D work waits for its
// service: the recovery powers the GPU down first, and the service then finds nothing to read.
// The firmware goes on, and new work runs. As in the case above, the build machine's core meets
// that order at these times and the emulated core does not.
TEST_P(RasterImage, AnInterruptLeftByTheHostsRecoveryIsNotServedOnAnUnpoweredGpu) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().AddQueue(kTypeCompute, 0);
    host().AddQueue(kTypeTa, 1);
    auto& render = host().AddQueue(kType3d, 1);
    for (uint32_t round = 0; round < 2; round++) {
        for (uint32_t id = 1; id <= 4; id++)
            host().PushWork(render, host().RenderStream(0x200 + 4 * round + id));
        ASSERT_TRUE(RunFor(Microseconds(20)));
        host().Submit(render);
        ASSERT_TRUE(RunFor(Microseconds(20)));
    }
    host().send(FlushMessage());
    ASSERT_TRUE(RunFor(Microseconds(20)));
    host().send(RecoverMessage(
        host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken))));
    ASSERT_TRUE(RunFor(Milliseconds(2))) << LogText();
    auto& fresh = host().AddQueue(kTypeCompute, 3);
    host().PushWork(fresh, host().ComputeStream(0x3F));
    host().Submit(fresh);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(fresh) == kStampStep; }, Milliseconds(50)))
        << LogText();
    EXPECT_EQ(host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries)), 1u);
}

// The host pauses the sampler (a sampling stop) and asks for a recovery right after it: the
// recovery quiesces every thread while the pause waits for the sampler to stop. Each answers the
// other, the recovery ends, and new work runs. The build machine's core meets that order; the
// emulated core's pause has ended by the time the recovery begins.
TEST_P(RasterImage, ARecoveryDuringASamplerPauseEnds) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    for (const uint32_t pause : {kDcSamplingStop, kDcCounterList}) {
        SCOPED_TRACE(pause);
        const uint32_t before =
            host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries));
        host().Control(pause);
        ASSERT_TRUE(RunFor(Microseconds(20)));
        host().send(RecoverMessage(
            host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken))));
        ASSERT_TRUE(RunUntil(
            [&] {
                return host().Get<uint32_t>(host().recovery() +
                                            offsetof(sRecoveryBlock, recoveries)) == before + 1 &&
                       host().Get<uint32_t>(host().recovery()) == kRecoveryNone;
            },
            Milliseconds(20)))
            << LogText() << "recovery state " << host().Get<uint32_t>(host().recovery());
        auto& q = host().AddQueue(kTypeCompute, 0);
        host().PushWork(q, host().ComputeStream(1));
        host().Submit(q);
        ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(50)))
            << LogText();
    }
}

// The host asks for a recovery while the background's kick pass is under way, caught at the first
// register write of a reinitialisation, and two sampling stops follow in the same pass: the
// recovery quiesces every thread while that pass, not yet quiesced, pauses the sampler twice. The
// sampler, quiescing, answers the first pause, which may run again at once and ask for the second
// stop before the sampler has finished: that stop is answered too, the background ends its pass
// and quiesces, the recovery ends, and new work runs.
TEST_P(RasterImage, ARecoveryDuringTwoSamplerPausesInOnePassEnds) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    ASSERT_TRUE(board->gpu.powered());
    bool sent = false;
    board->gpu.onWrite = [&](uint64_t, uint64_t) {
        if (sent)
            return;
        sent = true;
        host().send(RecoverMessage(
            host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken))));
    };
    host().Control(kDcReinitialise);
    host().Control(kDcSamplingStop);
    host().Control(kDcSamplingStop);
    ASSERT_TRUE(RunUntil(
        [&] {
            return host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries)) ==
                       1 &&
                   host().Get<uint32_t>(host().recovery()) == kRecoveryNone &&
                   host().Get<uint32_t>(host().requests() +
                                        offsetof(sHostRequestBlock, firmwareWaiting)) == 0;
        },
        Milliseconds(20)))
        << LogText() << "recovery state " << host().Get<uint32_t>(host().recovery());
    board->gpu.onWrite = nullptr;
    ASSERT_TRUE(sent);
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(50)))
        << LogText();
}

// The host asks for a recovery while the power thread is powering the idle GPU down, caught at
// the power-down's MMU command; then new work runs. `haltOnQuiesce` is the host's setting of
// whether the recovery quiesces the other threads.
void RasterImage::RecoverDuringAnIdlePowerDown(uint32_t haltOnQuiesce) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().Put<uint32_t>(host().status() + status::kHaltOnQuiesce.offset, haltOnQuiesce);
    host().Control(kDcSettingsChanged);
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    constexpr uint64_t kMmuCommand = 0x18030;
    ASSERT_TRUE(
        RunUntil([&] { return board->gpu.lastWrite(kMmuCommand) == 0x1F7377; }, Milliseconds(50)))
        << LogText();
    ASSERT_TRUE(board->gpu.powered()) << "the power-down was not caught under way";
    host().send(RecoverMessage(
        host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken))));
    const auto recoveries = [&] {
        return host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries));
    };
    ASSERT_TRUE(RunUntil([&] { return recoveries() == 1; }, Milliseconds(20))) << LogText();
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(50)))
        << LogText();
}

// Quiesced, the power thread finishes the power-down before it parks, and the recovery, which
// finds the GPU off after the hand-over, leaves its registers alone.
TEST_P(RasterImage, AHostRecoveryDuringAnIdlePowerDownLeavesTheGpuOff) {
    RecoverDuringAnIdlePowerDown(1);
}

// Not quiesced, the recovery's power-down waits on the power lock, which the power thread holds in
// the middle of its own power-down: after the hand-over that thread finishes powering the GPU
// down, and the recovery, finding the GPU off, leaves its registers alone.
TEST_P(RasterImage, AHostRecoveryThatQuiescesNothingLeavesAnInterruptedPowerDownsGpuAlone) {
    RecoverDuringAnIdlePowerDown(0);
}

// The GPU raises a page fault just as the power thread, powering the idle GPU down, writes the
// power-down's MMU command, and the firmware's own recovery preempts that thread there. Quiesced,
// the thread finishes its power-down before it parks; not quiesced, after the recovery. Either way
// the idle GPU ends off as the firmware holds it, the recovery is counted once, and new work powers
// the GPU up again and runs.
void RasterImage::FaultDuringAnIdlePowerDown(uint32_t haltOnQuiesce) {
    constexpr uint64_t kMmuCommand = 0x18030;
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().Put<uint32_t>(host().status() + status::kHaltOnQuiesce.offset, haltOnQuiesce);
    host().Control(kDcSettingsChanged);
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    bool sent = false;
    board->gpu.onWrite = [&](uint64_t offset, uint64_t value) {
        if (offset != kMmuCommand || value != 0x1F7377 || sent)
            return;
        sent = true;
        board->gpu.RaisePageFault(3, 0);
    };
    const auto recoveries = [&] {
        return host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries));
    };
    ASSERT_TRUE(RunUntil(
        [&] {
            return recoveries() == 1 && host().Get<uint32_t>(host().recovery()) == kRecoveryNone;
        },
        Milliseconds(50)))
        << LogText();
    board->gpu.onWrite = nullptr;
    ASSERT_TRUE(sent) << "the power-down was not caught under way";
    // Let the power thread finish whatever the recovery cut short.
    RunFor(Milliseconds(2));
    const uint32_t firmwarePstate =
        host().Get<uint32_t>(host().power() + power::kCurrentPstate.offset);
    EXPECT_FALSE(board->gpu.powered()) << "the interrupted power-down never finished";
    EXPECT_EQ(firmwarePstate != 0, board->gpu.powered())
        << "the firmware takes the GPU for " << (firmwarePstate ? "powered" : "off") << LogText();
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(50)))
        << LogText();
    EXPECT_EQ(recoveries(), 1u);
}

TEST_P(RasterImage, AFaultDuringAnIdlePowerDownIsRecoveredWithTheGpuPoweredAsTheFirmwareHolds) {
    FaultDuringAnIdlePowerDown(1);
}

TEST_P(RasterImage, AFaultRecoveryThatQuiescesNothingLetsAnInterruptedPowerDownFinishAfterIt) {
    FaultDuringAnIdlePowerDown(0);
}

// The host asks for a recovery just as the idle power-down writes its p-state change to the
// trellis, before the firmware has noted the GPU's new power state: the recovery, preempting the
// power thread there, must not take the GPU for powered and read its registers as it goes off.
TEST_P(RasterImage, AHostRecoveryAtAPowerDownsPstateWriteReadsNoRegisterOfTheGpu) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == kStampStep; }, Milliseconds(20)))
        << LogText();
    bool sent = false;
    board->trellis.onChange = [&](uint32_t state) {
        if (state != 0 || sent)
            return;
        sent = true;
        host().send(RecoverMessage(
            host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken))));
    };
    const auto recoveries = [&] {
        return host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries));
    };
    ASSERT_TRUE(RunUntil([&] { return recoveries() == 1; }, Milliseconds(50))) << LogText();
    board->trellis.onChange = nullptr;
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(50)))
        << LogText();
}

// The host asks for a recovery just as the interrupt service acknowledges the GPU's status, so
// that the recovery preempts the interrupt thread in the middle of its register walk; then new
// work runs. `haltOnQuiesce` is the host's setting of whether the recovery quiesces the threads.
void RasterImage::RecoverDuringTheInterruptService(uint32_t haltOnQuiesce) {
    constexpr uint64_t kInterruptAck = 0x10A10;
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().Put<uint32_t>(host().status() + status::kHaltOnQuiesce.offset, haltOnQuiesce);
    host().Control(kDcSettingsChanged);
    auto& q = host().AddQueue(kTypeCompute, 0);
    bool sent = false;
    board->gpu.onWrite = [&](uint64_t offset, uint64_t) {
        if (offset != kInterruptAck || sent)
            return;
        sent = true;
        host().send(RecoverMessage(
            host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken))));
    };
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    const auto recoveries = [&] {
        return host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries));
    };
    ASSERT_TRUE(RunUntil([&] { return recoveries() == 1; }, Milliseconds(50))) << LogText();
    board->gpu.onWrite = nullptr;
    ASSERT_TRUE(sent) << "the interrupt service was not caught";
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    ASSERT_TRUE(RunUntil([&] { return host().Stamp(q) == 2 * kStampStep; }, Milliseconds(50)))
        << LogText();
    EXPECT_EQ(recoveries(), 1u);
}

// Quiesced, the interrupt thread ends its walk before it parks, and the recovery's power-down
// comes after it.
TEST_P(RasterImage, AHostRecoveryDuringTheInterruptServiceWaitsForItsWalk) {
    RecoverDuringTheInterruptService(1);
}

// Not quiesced, the recovery's power-down waits for the register lock that the interrupt thread
// holds over its walk, so that the walk never reads or acknowledges an unpowered GPU.
TEST_P(RasterImage, AHostRecoveryThatQuiescesNothingPowersTheGpuDownAfterTheInterruptService) {
    RecoverDuringTheInterruptService(0);
}

// The host rewrites the priorities of a channel whose command waits for another's, while that
// other runs: the background thread, taking the channel up again in its pass, stops the running
// slot so that the new priorities take effect, and the host asks for a recovery, which quiesces
// nothing, just as that stop is written. The recovery resets the scheduler and the channels under
// the pass; after it, new work runs on every compute slot.
TEST_P(RasterImage, AHostRecoveryInTheMiddleOfTheBackgroundsPassWaitsForTheWalkToEnd) {
    constexpr uint64_t kComputeStop = 0x10088;
    Start();
    ASSERT_TRUE(Started()) << LogText();
    host().Put<uint32_t>(host().status() + status::kHaltOnQuiesce.offset, 0u);
    host().Control(kDcSettingsChanged);
    auto& running = host().AddQueue(kTypeCompute, 0);
    auto& waiting = host().AddQueue(kTypeCompute, 1);
    board->gpu.Queue(sim::gpu::kCompute, {.duration = Milliseconds(2)});
    host().PushWork(running, host().ComputeStream(1));
    host().Submit(running);
    host().PushBarrier(waiting, running, running.stampValue);
    host().PushWork(waiting, host().ComputeStream(2));
    host().Submit(waiting);
    ASSERT_TRUE(RunFor(Microseconds(500))) << LogText();
    ASSERT_EQ(board->gpu.starts(sim::gpu::kCompute), 1u) << LogText();
    ASSERT_NE(host().Stamp(running), kStampStep) << "the first command ended too early";
    bool sent = false;
    board->gpu.onWrite = [&](uint64_t offset, uint64_t) {
        if (offset != kComputeStop || sent)
            return;
        sent = true;
        host().send(RecoverMessage(
            host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken))));
    };
    host().Put<uint64_t>(waiting.record + offsetof(sQueueRecord, priorityMask), 0x3);
    host().Submit(waiting);
    const auto recoveries = [&] {
        return host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries));
    };
    ASSERT_TRUE(RunUntil([&] { return recoveries() == 1; }, Milliseconds(50))) << LogText();
    board->gpu.onWrite = nullptr;
    ASSERT_TRUE(sent) << "the background's stop was not caught";
    for (uint32_t p = 0; p < 4; p++) {
        SCOPED_TRACE(p);
        auto& fresh = host().AddQueue(kTypeCompute, p);
        host().PushWork(fresh, host().ComputeStream(0x10 + p));
        host().Submit(fresh);
        ASSERT_TRUE(RunUntil([&] { return host().Stamp(fresh) == kStampStep; }, Milliseconds(50)))
            << LogText();
    }
}

// The host asks for a recovery while 3D commands sit in every 3D slot, and its GPU reset ends them.
// The recovery's scheduler reset empties the slots, and the host's slot records must say so: a
// record left saying "running" would have the progress scan judge an empty slot stalled, period
// after period, and keep a hang suspected with nothing on the GPU: the suspicion holds back every
// new command, which then starts only when its health test happens to find a word to clear.
// Quiesced or not, new compute work runs after the recovery, and again once the powered GPU has
// been idle a while, and no hang is left suspected.
TEST_P(RasterImage, NewWorkRunsLongAfterAHostRecoveryOfResident3dWork) {
    Start();
    ASSERT_TRUE(Started()) << LogText();
    const auto recoveries = [&] {
        return host().Get<uint32_t>(host().recovery() + offsetof(sRecoveryBlock, recoveries));
    };
    for (const uint32_t haltOnQuiesce : {1u, 0u}) {
        SCOPED_TRACE(haltOnQuiesce);
        auto& render = host().AddQueue(kType3d, 1);
        host().Put<uint32_t>(host().status() + status::kHaltOnQuiesce.offset, haltOnQuiesce);
        host().Control(kDcSettingsChanged);
        for (uint32_t id = 1; id <= 3; id++) {
            board->gpu.Queue(sim::gpu::k3d, {.duration = Milliseconds(20)});
            host().PushWork(render, host().RenderStream(0x200 + 4 * haltOnQuiesce + id));
        }
        host().Submit(render);
        ASSERT_TRUE(RunFor(Microseconds(500))) << LogText();
        ASSERT_EQ(host().Get<uint32_t>(host().control() + control::kInFlight[kType3d].offset), 3u)
            << "the 3D commands are not all resident\n"
            << LogText();
        const uint32_t before = recoveries();
        host().send(RecoverMessage(
            host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken))));
        // The firmware clears the host's request once its reset is done.
        ASSERT_TRUE(RunUntil(
            [&] {
                return recoveries() == before + 1 &&
                       host().Get<uint32_t>(host().recovery() +
                                            offsetof(sRecoveryBlock, hostRequest)) == 0;
            },
            Milliseconds(20)))
            << LogText();
        const uint64_t records = host().Bus(
            host().Get<uint64_t>(host().control() + control::kClassBlock[kType3d].offset));
        for (uint32_t s = 0; s < 3; s++)
            EXPECT_EQ(host().Get<uint32_t>(records + classblock::kSlots[kType3d] +
                                           classblock::kSlotStride[kType3d] * s +
                                           offsetof(s3dSlotRecord, state)),
                      0u)
                << "3D slot " << s;
        // New work powers the GPU up and runs; then several progress periods pass with nothing
        // on the GPU, and more work comes.
        auto& fresh = host().AddQueue(kTypeCompute, 3);
        for (uint32_t k = 1; k <= 2; k++) {
            host().PushWork(fresh, host().ComputeStream(0x30 + 2 * haltOnQuiesce + k));
            host().Submit(fresh);
            ASSERT_TRUE(
                RunUntil([&] { return host().Stamp(fresh) == k * kStampStep; }, Milliseconds(50)))
                << LogText() << "recovery state " << host().Get<uint32_t>(host().recovery());
            ASSERT_TRUE(RunFor(Milliseconds(8))) << LogText();
        }
        EXPECT_EQ(host().Get<uint32_t>(host().recovery()), kRecoveryNone);
    }
}

SCENARIO_ON_BOTH_CORES(RasterImage);

}  // namespace
