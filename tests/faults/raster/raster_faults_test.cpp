// Raster runs the host's compute, tiling and render work, submitted at random, while at times
// that a seed picks the GPU hangs, page-faults, runs out of tiling memory or finishes without its
// interrupt, the mailbox loses its interrupt, and the host stops reading its mailbox or leaves a
// request for tiling memory unanswered. Once the faults are over every command must have retired
// once and in order, nothing may be left in flight, and new work must run. A second run mixes in
// two-pass renders and the host's messages in odd orders.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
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
#include "sim/faults/fault_run.h"
#include "sim/host/gpu/raster_board.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/stack_margin.h"

namespace {

using namespace raster::abi;
using sim::Microseconds;
using sim::Milliseconds;
using Queue = sim::gpu::GpuHost::Queue;

class RasterFaults : public sim::ScenarioTest {
protected:
    RasterFaults()
        : ScenarioTest({.name = "raster",
                        .entry = &raster_native_entry,
                        .loadAddress = raster_image::kRamBase}) {}

    sim::gpu::GpuHost& host() { return board->host; }

    std::string LogText() { return board->LogText() + core().Report(); }

    bool AllRetired() {
        for (const Queue* q : host().queues())
            if (host().Stamp(*q) != q->stampValue)
                return false;
        return true;
    }

    void RunSeed(uint64_t seed) {
        RunWork(seed, false, [] {});
    }

    // The host's work, with `twoPasses` a render in two passes now and then on a queue of its
    // own, and `between` run after each round and while the work retires, which goes on until
    // `served` holds too.
    void RunWork(
        uint64_t seed, bool twoPasses, const std::function<void()>& between,
        const std::function<bool()>& served = [] { return true; }) {
        board = std::make_unique<sim::gpu::RasterBoard>(chip(), bus(), core(),
                                                        kind() == sim::CoreKind::kNative);
        if (kind() == sim::CoreKind::kEmulated)
            Patch(&sim::gpu::RasterBoard::PatchLoaderValues);
        Boot();
        ASSERT_TRUE(RunUntil([this] { return board->Ready(); }, Milliseconds(100))) << LogText();

        sim::gpu::Gpu& gpu = board->gpu;
        sim::kit::Mailbox& mailbox = board->wrapper.mailbox();
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"compute work hangs", [&] { gpu.Queue(sim::gpu::kCompute, {.hang = true}); }},
                {"tiling work page-faults",
                 [&] {
                     gpu.Queue(sim::gpu::kTa, {.duration = Microseconds(300),
                                               .faultAfter = Microseconds(20),
                                               .faultRequestor = 0x26,
                                               .faultContext = 5});
                 }},
                {"tiling runs out of memory",
                 [&] {
                     gpu.Queue(sim::gpu::kTa, {.duration = Microseconds(100),
                                               .outOfMemoryAfter = Microseconds(30)});
                 }},
                {"compute work ends without its interrupt",
                 [&] { gpu.Queue(sim::gpu::kCompute, {.lostInterrupt = true}); }},
                {"mailbox raises no interrupt", [&] { mailbox.setLoseInterrupts(true); },
                 [&] { mailbox.setLoseInterrupts(false); }},
                {"host stops reading the mailbox", [&] { board->kit.SetStalled(true); },
                 [&] { board->kit.SetStalled(false); }},
                {"host refuses tiling memory",
                 [&] { host().growPolicy = sim::gpu::GpuHost::Grow::kRefuse; },
                 [&] { host().growPolicy = sim::gpu::GpuHost::Grow::kGrant; }},
            },
            {.count = 3, .span = Milliseconds(4), .longest = Milliseconds(2)});
        SCOPED_TRACE(faults.Describe());

        // Work on queues of every type, submitted in rounds at random times.
        std::mt19937 random(static_cast<uint32_t>(seed));
        std::vector<Queue*> compute;
        for (uint32_t p = 0; p < 3; p++)
            compute.push_back(&host().AddQueue(kTypeCompute, p));
        Queue& ta = host().AddQueue(kTypeTa, 1);
        Queue& render = host().AddQueue(kType3d, 1);
        Queue* passes = twoPasses ? &host().AddQueue(kType3d, 2) : nullptr;
        twoPassQueue = passes;
        compute0 = compute[0];
        std::map<const Queue*, std::vector<uint32_t>> seen;
        const auto watch = [&] {
            for (const Queue* q : host().queues()) {
                auto& s = seen[q];
                if (const uint32_t v = host().Stamp(*q); s.empty() || s.back() != v)
                    s.push_back(v);
            }
        };
        faults.Arm();
        for (uint32_t round = 0, total = 0; round < 16; round++) {
            for (Queue* q : compute) {
                const uint32_t n = random() % 4;
                for (uint32_t k = 0; k < n; k++, total++)
                    host().PushWork(*q, host().ComputeStream(1 + total % 500));
                if (n)
                    host().Submit(*q);
            }
            if (random() % 2) {
                const uint64_t record = host().TaRecord(7, 64, false);
                host().PushWork(ta, host().TaStream(0x100 + round, record), record);
                host().PushBarrier(render, ta, ta.stampValue);
                host().PushWork(render, host().RenderStream(0x200 + round));
                host().Submit(ta);
                host().Submit(render);
            }
            if (passes && random() % 3 == 0) {
                host().PushWork(*passes, host().RenderStream(0x300 + round),
                                host().RenderRecord(*passes, 0xA000 + round, true));
                host().Submit(*passes);
                twoPassRenders++;
            }
            ASSERT_TRUE(RunFor(Microseconds(random() % 400))) << LogText();
            watch();
            ASSERT_NO_FATAL_FAILURE(between());
        }
        ASSERT_TRUE(RunUntil([&] { return faults.over(); }, Milliseconds(20)));
        ASSERT_TRUE(RunUntil(
            [&] {
                watch();
                between();
                return AllRetired() && served();
            },
            Milliseconds(200)))
            << LogText();
        for (const auto& [q, values] : seen)
            for (size_t i = 1; i < values.size(); i++)
                EXPECT_GT(values[i], values[i - 1]) << "a stamp went back";
        // The last stamps can be in the host's memory a moment before the firmware lowers the
        // in-flight counts for them.
        const auto inFlight = [&](uint32_t t) {
            return host().Get<uint32_t>(host().control() + control::kInFlight[t].offset);
        };
        EXPECT_TRUE(
            RunUntil([&] { return inFlight(0) == 0 && inFlight(1) == 0 && inFlight(2) == 0; },
                     Milliseconds(1)));
        for (uint32_t t = 0; t < 3; t++)
            EXPECT_EQ(inFlight(t), 0u) << "type " << t << "\n" << LogText();

        // New work runs.
        host().PushWork(*compute[0], host().ComputeStream(7));
        host().Submit(*compute[0]);
        ASSERT_TRUE(RunUntil([&] { return AllRetired(); }, Milliseconds(200))) << LogText();
        // No stack has gone past its margin in the faults.
        fault_tests::ExpectKitStacksWithin(
            kind(), board->kit, [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
    }

    std::unique_ptr<sim::gpu::RasterBoard> board;
    Queue* twoPassQueue = nullptr;
    Queue* compute0 = nullptr;
    uint32_t twoPassRenders = 0;
};

// While the work runs, the host sends its messages in the orders a confused host would, each at a
// time the seed picks: a kick for a queue type that does not exist, a recovery and a grow reply
// with a stale token, a resume of a queue that never paused and of queues never made, a second
// resume of the two-pass queue, the counter samplers stopped before any start and their start
// checked twice, the sampling stopped with nothing configured, and one context released twice. None
// of these has an answer of its own: every command still retires once and in order, each two-pass
// render waits for the host once, the stale recovery is not taken up, and new work runs.
class RasterHostOrderFaults : public RasterFaults {
protected:
    void Resume(const Queue& q, uint32_t kind) { Resume(host().Firmware(q.record), kind); }
    void Resume(uint64_t record, uint32_t kind) {
        std::vector<uint8_t> bytes(20, 0);
        std::memcpy(&bytes[0], &kind, 4);
        std::memcpy(&bytes[8], &record, 8);
        host().Control(kDcResumeQueue, bytes);
    }
    uint64_t Token() {
        return host().Get<uint64_t>(host().requests() + offsetof(sHostRequestBlock, recoveryToken));
    }

    void Serve(int which) {
        SCOPED_TRACE(testing::Message() << "odd order " << which);
        served++;
        switch (which) {
        case 0:
            host().send(KickMessage(3));
            break;
        case 1: {
            const uint64_t hostRequest = host().recovery() + offsetof(sRecoveryBlock, hostRequest);
            host().send(RecoverMessage(Token() ^ 0x5A5A));
            ASSERT_TRUE(RunFor(Microseconds(30)));
            EXPECT_EQ(host().Get<uint32_t>(hostRequest), 0u) << "a stale recovery is not taken";
            break;
        }
        case 2: {
            sGrowReply reply{};
            reply.grow = 1;
            reply.token = Token() ^ 1;
            std::vector<uint8_t> bytes(sizeof(reply) - 4);
            std::memcpy(bytes.data(), reinterpret_cast<uint8_t*>(&reply) + 4, bytes.size());
            host().Control(kDcGrowReply, bytes);
            break;
        }
        case 3:
            Resume(*compute0, 0);
            break;
        case 4:
            Resume(*twoPassQueue, 1);
            break;
        case 5:
            host().Control(kDcSamplerStop);
            host().Control(kDcSamplerStartCheck);
            host().Control(kDcSamplerStartCheck);
            break;
        case 6:
            host().Control(kDcSamplingStop);
            break;
        case 7: {
            std::vector<uint8_t> bytes(16, 0);
            bytes[0] = 1;  // The context.
            bytes[1] = 3;  // The slot.
            const uint64_t tag = 0x7A6;
            std::memcpy(&bytes[8], &tag, 8);
            host().Control(kDcContextRelease, bytes);
            host().Control(kDcContextRelease, bytes);
            break;
        }
        case 8:
            // A queue the host never made: no record at all, and a record of zeros.
            Resume(0, 0);
            Resume(host().Firmware(host().Allocate(160)), 2);
            break;
        }
    }

    void RunSeed(uint64_t seed) {
        constexpr int kOrders = 9;
        std::vector<int> due;
        std::mt19937 random(static_cast<uint32_t>(seed) * 7919u);
        // The work's rounds take about 3 ms, so most odd orders fall among them; the host keeps
        // serving until the last is sent even when the work has retired before it.
        for (int which = 0; which < kOrders; ++which)
            clock().After(Microseconds(500 + random() % 3000),
                          [&due, which] { due.push_back(which); });
        RunWork(
            seed, true,
            [&] {
                std::vector<int> now;
                now.swap(due);
                for (const int which : now)
                    Serve(which);
            },
            [&] { return served == kOrders; });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(served, kOrders) << "every odd order was sent";
        size_t secondPasses = 0;
        for (const auto& e : host().events)
            secondPasses += e.type == kEventSecondPass;
        EXPECT_GT(twoPassRenders, 0u);
        EXPECT_EQ(secondPasses, twoPassRenders) << "each two-pass render waited for the host once";
    }

    int served = 0;
};

FAULT_SEED_CASE(RasterFaults, 1)
FAULT_SEED_CASE(RasterFaults, 2)
FAULT_SEED_CASE(RasterFaults, 3)
// The last command ends without its interrupt, and nothing else comes to raise the line.
FAULT_SEED_CASE(RasterFaults, 6)
// A recovery begins between the scheduler's choice of a compute command and its start: the start
// is refused, and the command must neither run uncounted nor be lost.
FAULT_SEED_CASE(RasterFaults, 10)
FAULT_SEED_FROM_ENVIRONMENT(RasterFaults);

FAULT_SEED_CASE(RasterHostOrderFaults, 2)
FAULT_SEED_CASE(RasterHostOrderFaults, 3)
FAULT_SEED_CASE(RasterHostOrderFaults, 7)
// The sampling stop's pause meets a recovery's resume of the sampler and the next recovery's
// quiesce: the sampler must still answer the stop, or the pause and the recovery wait on each
// other.
FAULT_SEED_CASE(RasterHostOrderFaults, 98)
FAULT_SEED_FROM_ENVIRONMENT(RasterHostOrderFaults);

}  // namespace
