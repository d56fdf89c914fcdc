// Tiling and 3D work: the 3D command waits at its barrier for the TA stamp, and a TA that runs out
// of parameter-buffer pages is given more by the host or renders what it has binned.

#include <cstring>

#include <gtest/gtest.h>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

class Frame : public Raster {
protected:
    // One frame: TA work on one queue, the 3D work that reads its buffer on another.
    void Submit(bool allowGrow, uint64_t progress = 0) {
        ta = &host().AddQueue(kTypeTa, 0);
        render = &host().AddQueue(kType3d, 0);
        const uint64_t record = host().TaRecord(3, 16, allowGrow);
        host().PushWork(*ta, host().TaStream(0x31, record, 1, progress), record);
        host().PushBarrier(*render, *ta, 256);
        host().PushWork(*render, host().RenderStream(0x32));
        host().Submit(*ta);
        host().Submit(*render);
    }
    GpuHost::Queue* ta = nullptr;
    GpuHost::Queue* render = nullptr;
};

TEST_F(Frame, RenderWaitsAtItsBarrierForTheTiling) {
    gpu().Queue(kTa, {.duration = Microseconds(300)});
    Submit(true);
    rig.RunFor(Microseconds(200));
    EXPECT_EQ(gpu().starts(kTa), 1u);
    EXPECT_EQ(gpu().starts(k3d), 0u);
    ASSERT_TRUE(Until([&] { return host().Stamp(*render) == 256; }, Milliseconds(5)));
    EXPECT_EQ(host().Stamp(*ta), 256u);
    EXPECT_EQ(gpu().completions(k3d), 1u);
}

TEST_F(Frame, ATilingThatStopsForMemoryIsNoLongerSuspectedOfHanging) {
    // The TA's progress word says it is suspected; running out of memory explains its silence,
    // so the word is cleared at once rather than at the next progress check.
    host().growPolicy = GpuHost::Grow::kGrant;
    gpu().Queue(kTa, {.duration = Microseconds(100), .outOfMemoryAfter = Microseconds(30)});
    Submit(true);
    ASSERT_TRUE(Until([&] { return gpu().starts(kTa) == 1; }, Milliseconds(1)));
    const uint64_t word = host().classBlock(kTypeTa) + classblock::kProgress[kTypeTa];
    host().Put<uint32_t>(word, 1);
    ASSERT_TRUE(Until([&] { return gpu().outOfMemory() == 1; }, Microseconds(200)));
    rig.RunFor(Microseconds(5));
    EXPECT_EQ(host().Get<uint32_t>(word), 0u);
    ASSERT_TRUE(Until([&] { return host().Stamp(*render) == 256; }, Milliseconds(10)))
        << host().Stamp(*ta);
    EXPECT_EQ(EventsOf(kEventRecovery), 0u);
}

struct OutOfMemoryCase {
    const char* name;
    bool allowGrow;
    GpuHost::Grow answer;
    uint32_t resume;    // What 0x10090 is given: 1 new pages, 2 after a partial render.
    uint32_t requests;  // Grow requests sent to the host.
};

class OutOfMemory : public Frame, public testing::WithParamInterface<OutOfMemoryCase> {};

TEST_P(OutOfMemory, EndsAsTheHostDecides) {
    const auto c = GetParam();
    host().growPolicy = c.answer;
    gpu().Queue(kTa, {.duration = Microseconds(100), .outOfMemoryAfter = Microseconds(30)});
    const uint64_t progress = host().Allocate(raster::abi::kTaProgressSize);
    host().Put<uint32_t>(progress + 8, 5);
    Submit(c.allowGrow, progress);
    ASSERT_TRUE(Until([&] { return host().Stamp(*render) == 256; }, Milliseconds(10)));
    EXPECT_EQ(gpu().outOfMemory(), 1u);
    EXPECT_EQ(EventsOf(kEventOutOfMemory), c.requests);
    EXPECT_EQ(gpu().lastWrite(0x10090), c.resume);
    EXPECT_EQ(gpu().resumes(c.resume), 1u);
    EXPECT_EQ(host().Stamp(*ta), 256u);
    const auto pb = host().Get<sParameterBuffer>(host().buffer(3));
    EXPECT_EQ(pb.partialStarted, c.resume == 2 ? 1u : 0u);
    EXPECT_EQ(pb.partialFinished, pb.partialStarted);
    // A partial render notes in the TA's progress record how far it had binned: the GPU's word
    // (thirds: remainder in bits 0-1, whole thirds above), its position and the running total.
    const uint64_t word = host().Get<uint64_t>(progress + 16);
    const uint64_t position = host().Get<uint64_t>(progress);
    EXPECT_EQ(position, (word & 3) + (word >> 2) * 3);
    EXPECT_EQ(host().Get<uint32_t>(progress + 44), c.resume == 2 ? position + 5 : 0u);
    EXPECT_EQ(position != 0, c.resume == 2);
    if (c.answer == GpuHost::Grow::kGrant && c.allowGrow)
        EXPECT_EQ(pb.pages, 16u + 2 * 4);  // Two free-ring positions of 128 KB.
    // The answer is spent: a later shortage asks again rather than resuming without pages.
    EXPECT_EQ(host().Get<uint32_t>(host().classBlock(kTypeTa) + classblock::kGrowStatus),
              kGrowNone);
    // New work completes afterwards.
    host().PushWork(*ta, host().TaStream(0x33, host().TaRecord(3, 16, c.allowGrow)));
    host().Submit(*ta);
    ASSERT_TRUE(Until([&] { return host().Stamp(*ta) == 512; }, Milliseconds(5)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfMemory,
    testing::Values(OutOfMemoryCase{"Granted", true, GpuHost::Grow::kGrant, 1, 1},
                    OutOfMemoryCase{"Refused", true, GpuHost::Grow::kRefuse, 2, 1},
                    OutOfMemoryCase{"NotAllowed", false, GpuHost::Grow::kGrant, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Frame, AHungPartialRenderIsRecoveredAndItsHandOffWithdrawn) {
    // The TA runs out of memory and may not grow; the partial render it hands to 3D hangs, and
    // only the hang scan of the 3D slot, which no command owns, can find it.
    gpu().Queue(kTa, {.duration = Microseconds(100), .outOfMemoryAfter = Microseconds(30)});
    gpu().Queue(k3d, {.hang = true});
    Submit(false);
    const uint64_t handOff = host().classBlock(kType3d) + classblock::kHandOff;
    ASSERT_TRUE(Until([&] { return host().Get<uint32_t>(handOff) == 4u; }, Milliseconds(5)));
    ASSERT_TRUE(Until([&] { return EventsOf(kEventRecovery) == 1; }, Milliseconds(20)));
    ASSERT_TRUE(
        Until([&] { return host().Get<uint32_t>(handOff) == 0xFFFFFFFFu; }, Milliseconds(5)));
    // The frame then runs again from its start, to its end.
    ASSERT_TRUE(Until([&] { return host().Stamp(*render) == 256; }, Milliseconds(20)));
    EXPECT_EQ(host().Stamp(*ta), 256u);
}

TEST_F(Frame, AGrowReplyForATaSlotThatDoesNotExistIsDropped) {
    host().growPolicy = GpuHost::Grow::kNoReply;
    gpu().Queue(kTa, {.duration = Microseconds(100), .outOfMemoryAfter = Microseconds(30)});
    Submit(true);
    ASSERT_TRUE(Until([&] { return EventsOf(kEventOutOfMemory) == 1; }, Milliseconds(5)));
    const auto request = host().events.back().outOfMemory;
    ASSERT_EQ(request.taSlot, 0u);
    auto reply = [&](uint32_t slot) {
        sGrowReply r{};
        r.grow = 1;
        r.request = request.request;
        r.taSlot = slot;
        r.token = request.token;
        std::vector<uint8_t> bytes(sizeof(r) - 4);
        std::memcpy(bytes.data(), reinterpret_cast<uint8_t*>(&r) + 4, bytes.size());
        host().Control(kDcGrowReply, bytes);
    };
    host().AddPages(3, 2);
    reply(2);  // Names slot 2, which would be slot 0 again if wrapped.
    rig.RunFor(Milliseconds(1));
    EXPECT_EQ(gpu().resumes(1), 0u);
    EXPECT_EQ(host().Get<sParameterBuffer>(host().buffer(3)).pages, 16u);
    reply(0);
    ASSERT_TRUE(Until([&] { return host().Stamp(*render) == 256; }, Milliseconds(10)));
    EXPECT_EQ(gpu().resumes(1), 1u);
}

TEST_F(Frame, PagesQueuedBeforehandResumeWithoutAGrowRequest) {
    gpu().Queue(kTa, {.duration = Microseconds(100), .outOfMemoryAfter = Microseconds(30)});
    Submit(true);
    host().AddPages(3, 1);
    ASSERT_TRUE(Until([&] { return host().Stamp(*ta) == 256; }, Milliseconds(5)));
    EXPECT_EQ(EventsOf(kEventOutOfMemory), 0u);
    EXPECT_EQ(gpu().lastWrite(0x10090), 1u);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Raster, ATwoPassRenderWaitsForTheHostBetweenItsPasses) {
    auto& q = host().AddQueue(kType3d, 0);
    host().PushWork(q, host().RenderStream(0x61),
                    host().RenderRecord(q, 0x1234'5678'9ABC'DEF0ull, true));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    EXPECT_EQ(EventsOf(kEventSecondPass), 1u);
    EXPECT_EQ(gpu().starts(k3d), 2u);  // Both passes ran; the stamp came after the second.
    for (const auto& e : host().events)
        if (e.type == kEventSecondPass) {
            const uint64_t command = e.secondPass.command;
            EXPECT_EQ(command, 0x9ABC'DEF0'1234'5678ull);  // Its id with the halves swapped.
        }
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Raster, APendingShrinkRebuildsTheBufferBeforeTheNextTiling) {
    auto& ta = host().AddQueue(kTypeTa, 0);
    const uint64_t record = host().TaRecord(4, 64, false);
    auto pb = host().Get<sParameterBuffer>(host().buffer(4));
    pb.rebuild = 1;  // The host asks for the buffer to shrink to what its ring gives from 0.
    pb.rebuildFrom = 0;
    host().Put(host().buffer(4), pb);
    host().AddPages(4, 1);  // One position of 128 KB: four 32 KB units.
    host().PushWork(ta, host().TaStream(0x41, record), record);
    host().Submit(ta);
    ASSERT_TRUE(Until([&] { return host().Stamp(ta) == 256; }, Milliseconds(5)));
    pb = host().Get<sParameterBuffer>(host().buffer(4));
    EXPECT_EQ(pb.rebuild, 0u);
    EXPECT_EQ(pb.pages, 4u);
    EXPECT_EQ(pb.consumed, 1u);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

// A TA command that carries a parameter-buffer request has it carried out, once, before it runs.
struct BufferRequestCase {
    const char* name;
    uint32_t kind, pages, shrink;
    uint32_t added;     // Units the buffer gains; with a shrink, the units it ends with.
    uint32_t consumed;  // Free-ring positions taken.
};

class BufferRequests : public Raster, public testing::WithParamInterface<BufferRequestCase> {};

TEST_P(BufferRequests, AreCarriedOutOnceBeforeTheTiling) {
    const BufferRequestCase& c = GetParam();
    auto& ta = host().AddQueue(kTypeTa, 0);
    const uint64_t record = host().TaRecord(5, 64, false);
    host().AddPages(5, 2);  // Two positions of four 32 KB units each.
    const auto before = host().Get<sParameterBuffer>(host().buffer(5));
    const uint64_t request = host().Allocate(sizeof(sBufferRequest));
    host().Put(request, sBufferRequest{.kind = c.kind,
                                       .pages = c.pages,
                                       .descriptor = host().Firmware(host().buffer(5)),
                                       .shrink = c.shrink,
                                       .reserved = {}});
    host().PushWork(ta, host().TaStream(0x71, record), record);
    const uint64_t command =
        ta.commands + sizeof(sChannelCommand) * ((ta.producer - 1) % ta.entries);
    host().Put<uint64_t>(command + offsetof(sChannelCommand, bufferRequest),
                         host().Firmware(request));
    host().Submit(ta);
    ASSERT_TRUE(Until([&] { return host().Stamp(ta) == 256; }, Milliseconds(5)));
    const auto after = host().Get<sParameterBuffer>(host().buffer(5));
    EXPECT_EQ(after.pages, c.shrink ? c.added : before.pages + c.added);
    EXPECT_EQ(after.consumed - before.consumed, c.consumed);
    EXPECT_EQ(after.rebuild, 0u);
    EXPECT_EQ(host().Get<uint64_t>(command + offsetof(sChannelCommand, bufferRequest)) & 1, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BufferRequests,
    testing::Values(BufferRequestCase{"GrowTakesAllTheHostGave", kRequestGrow, 0, 0, 8, 2},
                    BufferRequestCase{"GrowStopsAtItsPageCount", kRequestGrow, 4, 0, 4, 1},
                    BufferRequestCase{"ResizeGrowsWhenReady", kRequestResize, 0, 0, 8, 2},
                    BufferRequestCase{"ResizeShrinksToTheRing", kRequestResize, 0, 1, 8, 2},
                    BufferRequestCase{"UnknownKindsAreDroppedAsDone", 7, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

// Grown pages go in at counter B, which advances, while the GPU's counters have not wrapped;
// otherwise after the last page.
struct InsertionCase {
    const char* name;
    uint32_t a, b, wrap;
    uint32_t at, bAfter;  // Table index of the first new unit; counter B after the grow.
};

class Insertion : public Raster, public testing::WithParamInterface<InsertionCase> {};

TEST_P(Insertion, GrownPagesGoWhereTheCountersSay) {
    const InsertionCase& c = GetParam();
    auto& ta = host().AddQueue(kTypeTa, 0);
    const uint64_t record = host().TaRecord(6, 64, false);
    host().AddPages(6, 2);
    auto pb = host().Get<sParameterBuffer>(host().buffer(6));
    pb.counterA = c.a;
    pb.counterB = c.b;
    pb.wrap = c.wrap;
    host().Put(host().buffer(6), pb);
    const uint64_t request = host().Allocate(sizeof(sBufferRequest));
    host().Put(request, sBufferRequest{.kind = kRequestGrow,
                                       .pages = 0,
                                       .descriptor = host().Firmware(host().buffer(6)),
                                       .shrink = 0,
                                       .reserved = {}});
    host().PushWork(ta, host().TaStream(0x72, record), record);
    const uint64_t command =
        ta.commands + sizeof(sChannelCommand) * ((ta.producer - 1) % ta.entries);
    host().Put<uint64_t>(command + offsetof(sChannelCommand, bufferRequest),
                         host().Firmware(request));
    host().Submit(ta);
    ASSERT_TRUE(Until([&] { return host().Stamp(ta) == 256; }, Milliseconds(5)));
    const auto after = host().Get<sParameterBuffer>(host().buffer(6));
    EXPECT_EQ(after.pages, 72u);
    EXPECT_EQ(after.counterB, c.bAfter);
    EXPECT_EQ(after.wrap, 0u);
    const uint64_t table = host().Bus(after.pageTable);
    // The ring's two positions name units 0x1000-0x1003 and 0x1010-0x1013.
    EXPECT_EQ(host().Get<uint32_t>(table + 4 * c.at), 0x1000u);
    EXPECT_EQ(host().Get<uint32_t>(table + 4 * (c.at + 7)), 0x1013u);
}

INSTANTIATE_TEST_SUITE_P(Counters, Insertion,
                         testing::Values(InsertionCase{"BelowB", 2, 6, 0, 6, 14},
                                         InsertionCase{"Wrapped", 6, 2, 1, 2, 10},
                                         InsertionCase{"AfterTheLastPage", 6, 2, 0, 64, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Raster, UnbindingALoadedBufferStoresItBackAndUnloadsIt) {
    auto& ta = host().AddQueue(kTypeTa, 0);
    const uint64_t record = host().TaRecord(6, 64, false);
    host().PushWork(ta, host().TaStream(0x81, record), record);
    host().Submit(ta);
    ASSERT_TRUE(Until([&] { return host().Stamp(ta) == 256; }, Milliseconds(5)));
    ASSERT_EQ(host().Get<sParameterBuffer>(host().buffer(6)).loadedId, 6u);
    // Another stream unbinds buffer 6 from TA.
    const uint32_t unbind = GVFSKUCommandTypeParameterBufferBind | 6u << 17 | 1u << 25 | 1u << 31;
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1, 1, false, {unbind}));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    EXPECT_EQ(host().Get<sParameterBuffer>(host().buffer(6)).loadedId, kNoBuffer);
    EXPECT_EQ(gpu().lastWrite(0x16870), 6u << 8 | 1);  // Stored back,
    EXPECT_EQ(gpu().lastWrite(0x16860), 6u << 8);      // and released.
    // Binding it again gives the GPU the id it is loaded under: none, while it is not loaded.
    const uint32_t bind = GVFSKUCommandTypeParameterBufferBind | 6u << 17 | 1u << 25 | 1u << 30;
    host().PushWork(q, host().ComputeStream(2, 1, false, {bind}));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 512; }, Milliseconds(5)));
    EXPECT_EQ(gpu().lastWrite(0x16830), kNoBuffer);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

// A query update that asks for it sets up a render's visibility registers from its record.
struct VisibilityCase {
    const char* name;
    uint32_t secondPass, passes;
    std::vector<std::pair<uint64_t, uint64_t>> registers;  // Register, value.
    uint32_t passesAfter;
};
class Visibility : public Raster, public testing::WithParamInterface<VisibilityCase> {};

TEST_P(Visibility, FollowsTheRendersPasses) {
    const VisibilityCase& c = GetParam();
    const uint64_t record = host().Allocate(kCommandLayouts[kKind3d].size);
    host().Put<uint32_t>(record + render::kSecondPass, c.secondPass);
    host().Put<uint32_t>(record + render::kPassCount, c.passes);
    for (const uint32_t at : {1592u, 1600u, 1656u, 1664u, 1704u, 1712u})
        host().Put<uint64_t>(record + at, 0x1000 + at);
    for (const uint32_t at : {1796u, 1800u})
        host().Put<uint32_t>(record + at, 0x1000 + at);
    host().Put<uint64_t>(record + 1608, 0x0F000000'00000001ull);
    host().Put<uint32_t>(record + 1812, 0x3);
    std::vector<uint32_t> query = {GVFSKUCommandTypeQueryUpdate | 1u << 31, 0, 0};
    const uint64_t address = host().Firmware(record);
    query[1] = static_cast<uint32_t>(address);
    query[2] = static_cast<uint32_t>(address >> 32);
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1, 1, false, query));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    for (const auto& [reg, value] : c.registers)
        EXPECT_EQ(gpu().lastWrite(reg), value) << std::hex << reg;
    EXPECT_EQ(host().Get<uint32_t>(record + render::kPassCount), c.passesAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, Visibility,
    testing::Values(VisibilityCase{"SecondPass",
                                   1,
                                   0,
                                   {{0x15378, 0x1000 + 1796},
                                    {0x15380, 0x1000 + 1800},
                                    {0x15330, 0x1000 + 1656},
                                    {0x153D8, 0x1000 + 1712},
                                    {0x15358, 1u << 5},
                                    {0x10038, 1u << 16},  // No passes yet and query buffers named.
                                    {0x15318, 0x1 | 1u << 19 | 1u << 18}},
                                   1},
                    VisibilityCase{"LaterPasses",
                                   0,
                                   2,
                                   {{0x15368, 0x1000 + 1592},
                                    {0x15370, 0x1000 + 1600},
                                    {0x15308, 0x3 | 1u << 9},
                                    {0x15328, 0x1000 + 1656},
                                    {0x153D0, 0x1000 + 1712},
                                    {0x15318, 0x0F000000'00000001ull}},
                                   2}),
    [](const auto& info) { return std::string(info.param.name); });

// A query update without its set-up bit counts one use of the render's parameter buffer and drops
// the render's second pass; one that names no buffer only drops the pass.
TEST_F(Raster, AQueryUpdateCountsAUseOfTheRendersBuffer) {
    const uint64_t buffer = host().Allocate(sizeof(sParameterBuffer));
    const uint64_t counted = host().Allocate(kCommandLayouts[kKind3d].size);
    const uint64_t bare = host().Allocate(kCommandLayouts[kKind3d].size);
    host().Put<uint64_t>(counted + render::kParameterBuffer, host().Firmware(buffer));
    std::vector<uint32_t> updates;
    for (const uint64_t record : {counted, counted, bare}) {
        host().Put<uint32_t>(record + render::kSecondPass, 1);
        const uint64_t address = host().Firmware(record);
        updates.insert(updates.end(), {GVFSKUCommandTypeQueryUpdate, static_cast<uint32_t>(address),
                                       static_cast<uint32_t>(address >> 32)});
    }
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1, 1, false, updates));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    EXPECT_EQ(host().Get<uint32_t>(buffer + offsetof(sParameterBuffer, uses)), 2u);
    EXPECT_EQ(host().Get<uint32_t>(counted + render::kSecondPass), 0u);
    EXPECT_EQ(host().Get<uint32_t>(bare + render::kSecondPass), 0u);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

// A power-down asked for while a TA is out of memory, and not to be stopped by the power-down,
// waits for the TA to end. Meanwhile 3D and compute work still starts, as the TA may need it, and
// new tiling waits for the power-down.
TEST_F(Frame, RenderAndComputeWorkStartDuringAPowerDownThatWaitsForATiling) {
    host().Put<uint32_t>(host().status() + status::kQueueStopMask.offset, 1);
    host().Control(kDcSettingsChanged);
    host().growPolicy = GpuHost::Grow::kNoReply;
    gpu().Queue(kTa, {.duration = Microseconds(100), .outOfMemoryAfter = Microseconds(30)});
    Submit(true);
    ASSERT_TRUE(Until([&] { return EventsOf(kEventOutOfMemory) == 1; }, Milliseconds(5)));
    auto& fw = rig.firmware.firmware();
    fw.Raise(raster::Thread::kBackground, raster::ev::kPhaseOff);
    rig.RunFor(Microseconds(20));
    ASSERT_NE(fw.powerPhase() & raster::phase::kOffPending, 0u);
    auto& compute = host().AddQueue(kTypeCompute, 0);
    auto& other = host().AddQueue(kType3d, 0);
    auto& tiling = host().AddQueue(kTypeTa, 0);
    const uint64_t record = host().TaRecord(4, 16, false);
    host().PushWork(compute, host().ComputeStream(0x40));
    host().PushWork(other, host().RenderStream(0x41));
    host().PushWork(tiling, host().TaStream(0x42, record), record);
    host().Submit(compute);
    host().Submit(other);
    host().Submit(tiling);
    ASSERT_TRUE(Until([&] { return host().Stamp(compute) == 256 && host().Stamp(other) == 256; },
                      Milliseconds(2)));
    EXPECT_NE(fw.powerPhase() & raster::phase::kOffPending, 0u);
    EXPECT_EQ(gpu().starts(kTa), 1u);
    EXPECT_EQ(host().Stamp(tiling), 0u);
}

}  // namespace
}  // namespace sim::gpu
