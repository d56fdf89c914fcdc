// Neuron's trace ring as the framework's classes reach it: a work task's core adds its lines
// through the sink that the controller installs, typed with the core's level and timed by the
// time code, and only while that level asks for tracing.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kfx/pelmo/ssi.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/drivers/CConfigDrv.h"
#include "tests/neural_fixture/NeuralTest.h"

namespace {

using namespace neural_testing;
using kfx::pelmo::testing::Sleep;

class CServed : public CWorkTask {
public:
    CServed() : CWorkTask(5, 4, 90) {}
    void msgHandler(_sMessage&, unsigned long) override { served = served + 1; }
    volatile int served = 0;
};

bool Serve(CServed& task) {
    const int before = task.served;
    _sMessage message{};
    task.sendMsg(message, false);
    for (int i = 0; i < 100 && task.served == before; i++)
        Sleep(100);
    Sleep(100);
    return task.served == before + 1;
}

NEURAL_TEST(TraceBuffer, TakesAWorkTaskCoresLinesOnlyWithTheTraceBit) {
    constexpr uint32_t kCapacity = 8;
    auto* items =
        reinterpret_cast<sTraceItem*>(TestPointer(TestAllocate(kCapacity * sizeof(sTraceItem))));
    auto* trace = new CTraceBuffer("NXRTraceBuffer", nullptr, kCapacity, items);
    kfx::TraceSinkSet(CTraceBuffer::Sink());
    zispKfxInit();
    auto* task = new CServed();
    // The core's start-up lines came at its default level: only the ring's own two are there.
    EXPECT_EQ(trace->Count(), 2u) << items[2].text;
    ASSERT_TRUE(Serve(*task));
    EXPECT_EQ(trace->Count(), 2u) << items[2].text;

    CWorkTaskCore* core = task->core();
    const int level = core->DbgLevelGet() | kTraceLevelBit;
    core->DbgLevelSet(level);
    ASSERT_TRUE(Serve(*task));
    ASSERT_EQ(trace->Count(), 3u);
    const sTraceItem& item = items[2];
    EXPECT_EQ(item.header, 0x80000003u);
    EXPECT_EQ(item.type, static_cast<uint32_t>(level));
    const char* prefix = "WorkTask Core Finished One Request @ ";
    ASSERT_EQ(std::strncmp(item.text, prefix, std::strlen(prefix)), 0) << item.text;
    char* end = nullptr;
    const double milliseconds = std::strtod(item.text + std::strlen(prefix), &end);
    EXPECT_STREQ(end, " ms\n");
    // The line's time and the item's are read from one time code, 6000 ticks a millisecond.
    EXPECT_GT(milliseconds, 0.0);
    EXPECT_NEAR(milliseconds, static_cast<double>(item.timeCode) / 6000.0, 0.5);

    // Once the controller takes its sink away, the ring takes nothing more.
    kfx::TraceSinkSet(nullptr);
    ASSERT_TRUE(Serve(*task));
    EXPECT_EQ(trace->Count(), 3u);
    delete task;
    zispKfxDeInit();
    delete trace;
    CConfigDrv::Release();
}

}  // namespace
