// Submission: under random submission over several queues, types and priorities, with the GPU
// finishing in random order, every command retires exactly once and each queue's stamps in order.

#include <gtest/gtest.h>

#include <random>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

TEST_F(Raster, RandomSubmissionRetiresEveryCommandOnceAndInOrder) {
    // The fixed seed and the plain `%` in place of a library distribution make each run draw the
    // same sequence, so a failure can be repeated.
    std::mt19937 random(1234);
    std::vector<GpuHost::Queue*> queues;
    for (uint32_t p = 0; p < 3; p++)
        queues.push_back(&host().AddQueue(kTypeCompute, p));
    auto& ta = host().AddQueue(kTypeTa, 1);
    auto& render = host().AddQueue(kType3d, 1);
    std::map<GpuHost::Queue*, std::vector<uint32_t>> seen;
    // Notes a queue's stamp only when it differs from the last one noted, so a repeated value adds
    // nothing, while a stamp that went backwards would be kept and fail the check at the end.
    auto watch = [&] {
        for (GpuHost::Queue* q : host().queues()) {
            auto& s = seen[q];
            const uint32_t v = host().Stamp(*q);
            if (s.empty() || s.back() != v)
                s.push_back(v);
        }
    };
    uint32_t total = 0;
    for (uint32_t round = 0; round < 12; round++) {
        for (GpuHost::Queue* q : queues) {
            const uint32_t n = random() % 5;
            for (uint32_t k = 0; k < n; k++) {
                gpu().Queue(kCompute, {.duration = Microseconds(5 + random() % 200)});
                host().PushWork(*q, host().ComputeStream(1 + total % 500));
                total++;
            }
            // A queue that drew n = 0 has nothing new, so it is not submitted in this round.
            if (n)
                host().Submit(*q);
        }
        if (random() % 2) {
            gpu().Queue(kTa, {.duration = Microseconds(10 + random() % 100)});
            const uint64_t record = host().TaRecord(7, 64, false);
            host().PushWork(ta, host().TaStream(0x100 + round, record), record);
            // The barrier takes `ta.stampValue` after the tiling work was pushed, so it names that
            // very command, and it goes in before the render that has to wait for it. Moving
            // either push would tie the render to an earlier tiling or to none.
            host().PushBarrier(render, ta, ta.stampValue);
            host().PushWork(render, host().RenderStream(0x200 + round));
            host().Submit(ta);
            host().Submit(render);
            // Two, for the tiling and the render; the barrier is not counted, and the totals below
            // hold only if it does not retire as a command.
            total += 2;
        }
        // The predicate never holds, so the run lasts its whole random time and serves only to
        // sample the stamps on the way. New work thus arrives with older work at any stage.
        rig.RunUntil(
            [&] {
                watch();
                return false;
            },
            Microseconds(random() % 300));
    }
    ASSERT_TRUE(Until(
        [&] {
            // Sampling goes on here, or the stamps of the last commands would escape the order
            // check.
            watch();
            for (GpuHost::Queue* q : host().queues())
                if (host().Stamp(*q) != q->stampValue)
                    return false;
            return true;
        },
        Milliseconds(50)));
    // Firmware and GPU count separately: a command retired twice or lost breaks the first sum, one
    // run twice or not at all the second.
    EXPECT_EQ(rig.firmware.firmware().retired(), total);
    EXPECT_EQ(gpu().completions(kCompute) + gpu().completions(kTa) + gpu().completions(k3d), total);
    for (auto& [q, values] : seen) {
        for (size_t i = 1; i < values.size(); i++) {
            // Several commands may retire between two samples, so a stamp may rise by more than
            // one step; it must only grow and stay a multiple of the step.
            EXPECT_GT(values[i], values[i - 1]);
            EXPECT_EQ(values[i] % kStampStep, 0u);
        }
    }
    for (uint32_t t = 0; t < 3; t++)
        EXPECT_EQ(Control(control::kInFlight[t].offset), 0u);
}

TEST_F(Raster, KickPassTakesABoundedBatch) {
    // 25 queues with one command each on the TA ring of priority 0: 20 in the first pass, the
    // rest in the next.
    std::vector<GpuHost::Queue*> queues;
    // Without a sender the submissions fill the ring but send no kick, so one kick meets all 25
    // entries.
    host().send = nullptr;  // Submit all before the kick.
    for (uint32_t i = 0; i < 25; i++) {
        auto& q = host().AddQueue(kTypeTa, 0);
        const uint64_t record = host().TaRecord(10 + i % 4, 64, false);
        host().PushWork(q, host().TaStream(0x40 + i, record), record);
        host().Submit(q);
        queues.push_back(&q);
    }
    // The sender is put back before the kick is delivered by hand.
    host().send = [this](uint64_t m) { rig.firmware.Deliver(m); };
    rig.firmware.Deliver(KickMessage(0));
    // The ring's first word tells how many entries were taken: 20 after the first pass, which
    // leaves 5 for the next. It is read as soon as the first tiling starts, before a later pass
    // has moved it on.
    const uint64_t ring =
        host().Get<uint64_t>(host().control() + control::SubmissionRing(0, kTypeTa)) & kAddressMask;
    ASSERT_TRUE(Until([&] { return gpu().starts(kTa) > 0; }, Milliseconds(5)));
    EXPECT_EQ(host().Get<uint32_t>(ring), 20u);  // The first pass stopped at its budget.
    ASSERT_TRUE(Until(
        [&] {
            for (auto* q : queues)
                if (host().Stamp(*q) != 256)
                    return false;
            return true;
        },
        Milliseconds(20)));
    EXPECT_EQ(gpu().completions(kTa), 25u);
}

TEST_F(Raster, BadStreamCommandsAreReportedAndTheQueueGoesOn) {
    const struct {
        uint32_t word;
        const char* report;
    } cases[] = {
        {39, "Unknown SKU command type 39"},
        {GVFSKUCommandTypeJump, "Unknown SKU command type 12"},
        {GVFSKUCommandType3DStartShort,
         "SKU command type 37 is not for data master 2"},  // On compute.
    };
    auto& q = host().AddQueue(kTypeCompute, 0);
    // All 100 words hold the same bad command, so the firmware meets it at the very start of the
    // stream.
    for (const auto& c : cases)
        host().PushWork(q, host().Stream(std::vector<uint32_t>(100, c.word)));
    host().PushWork(q, host().ComputeStream(2));
    host().Submit(q);
    // Three bad streams and a good one make four steps: a stream that is refused still advances
    // the stamp, or the work behind it would never be seen to finish.
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 4 * kStampStep; }, Milliseconds(5)));
    host().DrainLog();
    // Each report must match a whole log line, but may stand anywhere in the log.
    for (const auto& c : cases)
        EXPECT_NE(std::find(host().log.begin(), host().log.end(), c.report), host().log.end())
            << c.report;
}

TEST_F(Raster, UnknownHostMessageStops) {
    // The type sits at bit 48. Unlike a bad stream command, which is only reported, an unknown
    // type halts the firmware.
    rig.firmware.Deliver(uint64_t{9} << 48);
    rig.RunFor(Microseconds(100));
    ASSERT_TRUE(rig.firmware.halted());
    EXPECT_EQ(rig.firmware.haltReason(), "Unknown msg type!");
}

}  // namespace
}  // namespace sim::gpu
