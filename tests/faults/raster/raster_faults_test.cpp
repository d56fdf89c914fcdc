// Raster runs the host's compute, tiling and render work, submitted at random, while at times
// that a seed picks the GPU hangs, page-faults, runs out of tiling memory or finishes without its
// interrupt, the mailbox loses its interrupt, and the host stops reading its mailbox or leaves a
// request for tiling memory unanswered. Once the faults are over every command must have retired
// once and in order, nothing may be left in flight, and new work must run.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu/abi/messages.h"
#include "gpu/abi/regions.h"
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
            ASSERT_TRUE(RunFor(Microseconds(random() % 400))) << LogText();
            watch();
        }
        ASSERT_TRUE(RunUntil([&] { return faults.over(); }, Milliseconds(20)));
        ASSERT_TRUE(RunUntil(
            [&] {
                watch();
                return AllRetired();
            },
            Milliseconds(200)))
            << LogText();
        for (const auto& [q, values] : seen)
            for (size_t i = 1; i < values.size(); i++)
                EXPECT_GT(values[i], values[i - 1]) << "a stamp went back";
        for (uint32_t t = 0; t < 3; t++)
            EXPECT_EQ(host().Get<uint32_t>(host().control() + control::kInFlight[t].offset), 0u)
                << "type " << t << "\n"
                << LogText();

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

}  // namespace
