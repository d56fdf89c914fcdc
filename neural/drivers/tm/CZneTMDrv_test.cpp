// The task-manager driver against the engine model: the reset's queue priorities, a push and what
// the engine makes of it, the flush priority and the abort of a queue.

#include "neural/drivers/tm/CZneTMDrv.h"

#include <cstring>
#include <memory>

#include "neural/drivers/td/CZneTDDrv.h"
#include "sim/host/neural/program_builder.h"
#include "tests/neural_fixture/NeuralTest.h"

namespace {

using namespace neural_testing;
namespace builder = sim::host::neural;

constexpr uint64_t kEngine = 0x2'6BC0'0000;

// A program's TD section in memory, with buffers for its DMAs.
struct sPlaced {
    uint32_t td, input, output, firstBytes, count;
    uint32_t bars[8];
};

sPlaced PlaceTds(const builder::ProgramSpec& spec) {
    const builder::Sections s = builder::Build(spec);
    sPlaced p{};
    p.td = static_cast<uint32_t>(TestAllocate(s.td.size(), 1024));
    std::memcpy(TestPointer(p.td), s.td.data(), s.td.size());
    p.input = static_cast<uint32_t>(TestAllocate(4096));
    p.output = static_cast<uint32_t>(TestAllocate(4096));
    for (uint32_t i = 0; i < 4096; i++)
        TestPointer(p.input)[i] = static_cast<uint8_t>(i);
    p.firstBytes = builder::TdBytes(spec.operations[0].tds[0]);
    p.count = static_cast<uint32_t>(spec.operations[0].tds.size());
    p.bars[builder::kInputSlot] = p.input;
    p.bars[builder::kOutputSlot] = p.output;
    p.bars[builder::kTdSlot] = p.td;
    return p;
}

struct sDrivers {
    std::unique_ptr<CZneTMDrv> tm{createCZneTMDrv("ZneTMDrv", nullptr, kEngine)};
    std::unique_ptr<CZneTDDrv> td{createCZneTDDrv("ZneTDDrv", nullptr, kEngine)};
};

NEURAL_TEST(TaskManager, ResetProgramsEachQueuesPriority) {
    sDrivers d;
    const uint32_t expected[8] = {1, 2, 3, 4, 5, 6, 30, 31};
    for (uint32_t q = 0; q < 8; q++)
        EXPECT_EQ(Models().engine.QueuePriority(q), expected[q]) << "queue " << q;
}

NEURAL_TEST(TaskManager, PushedListRunsAndReportsItsEnd) {
    sDrivers d;
    builder::ProgramSpec spec;
    spec.operations[0].tds = {{.length = 16, .destinationOffset = 0},
                              {.length = 16, .destinationOffset = 16},
                              {.length = 16, .destinationOffset = 32}};
    const sPlaced p = PlaceTds(spec);
    ASSERT_TRUE(CZneTDDrv::AssignNID(TestPointer(p.td), p.firstBytes, 7));
    ASSERT_EQ(d.tm->AddTDList(p.td, p.firstBytes, p.firstBytes, p.count, 5, p.bars, 8, 0, 0,
                              nullptr, false),
              0);
    auto& engine = Models().engine;
    EXPECT_EQ(engine.pushSize(), ((p.firstBytes / 4 - 1) << 16) | 3);
    EXPECT_EQ(engine.pushQueue(), 0x506u);
    kfx::pelmo::testing::Sleep(200);
    ASSERT_EQ(engine.ran().size(), 3u);
    for (uint32_t k = 0; k < 3; k++) {
        EXPECT_EQ(engine.ran()[k].nid, 7u);
        EXPECT_EQ(engine.ran()[k].taskId, k);
        EXPECT_EQ(TestPointer(p.output)[16 * k + 3], static_cast<uint8_t>(3 + k + 1));
    }
    EXPECT_EQ(d.tm->getTQCount(5), 0u);
    EXPECT_TRUE(d.tm->ClearNID(5, 0, 7));
}

NEURAL_TEST(TaskManager, FlushPriorityIsRaisedOnceAndRestored) {
    sDrivers d;
    EXPECT_FALSE(d.tm->isQueueFlushing(4));
    d.tm->RaiseQueuePriorityForFlush(4);
    d.tm->RaiseQueuePriorityForFlush(4);
    EXPECT_TRUE(d.tm->isQueueFlushing(4));
    EXPECT_EQ(Models().engine.QueuePriority(4), 15u);
    d.tm->RestoreQueuePriorityFromFlush(4);
    EXPECT_EQ(Models().engine.QueuePriority(4), 5u);
}

NEURAL_TEST(TaskManager, AbortEmptiesAStalledQueueAndRestoresItsPriority) {
    sDrivers d;
    const sPlaced p = PlaceTds(builder::ProgramSpec{});
    CZneTDDrv::AssignNID(TestPointer(p.td), p.firstBytes, 3);
    auto& engine = Models().engine;
    engine.SetStalled(true);
    d.tm->AddTDList(p.td, p.firstBytes, p.firstBytes, p.count, 6, p.bars, 8, 1, 0, nullptr, false);
    d.tm->RaiseQueuePriorityForFlush(6);
    EXPECT_EQ(d.tm->getTQCount(6), 1u);
    d.tm->DisableTQs();
    d.tm->AbortTQ(6);
    EXPECT_EQ(engine.lastAbortWord(), 0x16u);
    EXPECT_EQ(engine.QueuePriority(6), 30u);
    EXPECT_EQ(d.tm->getTQCount(6), 0u);
    d.tm->waitTMIdle();
    d.tm->EnableTQs();
    d.tm->ClearNID(6, 1, 3);
    engine.SetStalled(false);
}

}  // namespace
