// The execution loop against the engine and power models: requests at several priorities, the
// two slots of a queue and the software queue behind them, aborts in both modes, the watchdog's
// reset report, and power cycles that keep the engine's retained registers and tunables.

#include "neural/engine/exeLoop/CNxrEngineExeLoopEbony.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kfx/core/CPipe.h"
#include "kfx/core/containers.h"
#include "neural/drivers/CConfigDrv.h"
#include "neural/drivers/td/CZneTDDrv.h"
#include "neural/service/CPowerControlService.h"
#include "neural/service/TunableManager.h"
#include "sim/host/neural/program_builder.h"
#include "tests/neural_fixture/NeuralTest.h"

namespace {

using namespace neural_testing;
namespace builder = sim::host::neural;
using kfx::pelmo::testing::Sleep;

// One callback as Record saw it. The order of these entries is what the tests compare, so they are
// appended and not merged per request.
struct sSeen {
    uint32_t id;
    uint32_t event;
    uint32_t nid;
};
// Record is a plain function and reaches the current test's events through this pointer. sLoop's
// constructor redirects it, so two sLoop objects alive together would write to the same list.
std::vector<sSeen>* seen = nullptr;
// Two entries per queue: queue 6 starts at entry 12, which is the one the watchdog test looks at.
CNxrEngineExeLoopEbony::sNxrRequest* resetSlots[16];

// The extra argument is read as 16 request pointers for the reset event alone. They are copied so
// that a test can look at them after the callback has returned.
void Record(void* request, uint32_t event, void* extra) {
    auto* r = static_cast<CNxrEngineExeLoopEbony::sNxrRequest*>(request);
    seen->push_back({r->request.id, event, r->nid});
    if (event == eNxrRequestCallBackEvent_reset)
        std::memcpy(resetSlots, extra, sizeof(resetSlots));
}

// The comparison adds 0 or 1, so repeated reports are counted too, which is how a double report
// would show up.
size_t Count(uint32_t event) {
    size_t n = 0;
    for (const sSeen& s : *seen)
        n += s.event == event;
    return n;
}

// One request's TDs and buffers in memory: each TD adds (task id + 1) to 16 bytes of the input.
struct sWork {
    _sEngineRequest request{};
    uint32_t input, output;

    // Builds a program whose TD k works on bytes 16k to 16k+15, so TD 1 covers bytes 16 to 31. The
    // 256-byte buffers hold 16 such pieces, which bounds tds.
    explicit sWork(uint32_t id, uint32_t tds = 2) {
        builder::ProgramSpec spec;
        spec.operations[0].tds.clear();
        for (uint32_t k = 0; k < tds; k++)
            spec.operations[0].tds.push_back(
                {.length = 16, .sourceOffset = 16 * k, .destinationOffset = 16 * k});
        const builder::Sections s = builder::Build(spec);
        const auto td = static_cast<uint32_t>(TestAllocate(s.td.size(), 1024));
        std::memcpy(TestPointer(td), s.td.data(), s.td.size());
        input = static_cast<uint32_t>(TestAllocate(256));
        output = static_cast<uint32_t>(TestAllocate(256));
        // The input is shifted by the request's id, so requests get different data and one
        // request's result does not pass for another's.
        for (uint32_t i = 0; i < 256; i++)
            TestPointer(input)[i] = static_cast<uint8_t>(i + id);
        request.id = id;
        request.hwSetInfo = {td, static_cast<uint32_t>(s.td.size()),
                             builder::TdBytes(spec.operations[0].tds[0]), tds};
        request.hwSetInfo.barValue[builder::kInputSlot] = input;
        request.hwSetInfo.barValue[builder::kOutputSlot] = output;
        request.hwSetInfo.barValue[builder::kTdSlot] = td;
    }
    // Looks at the first byte of each TD's piece. For id 0 and k = 1 the input byte is 16 and the
    // output must be 18; the cast makes the sum wrap at 256 as a stored byte does. The argument
    // must match the count given to the constructor.
    bool Done(uint32_t tds = 2) const {
        for (uint32_t k = 0; k < tds; k++)
            if (TestPointer(output)[16 * k] !=
                static_cast<uint8_t>(TestPointer(input)[16 * k] + k + 1))
                return false;
        return true;
    }
};

struct sLoop {
    std::vector<sSeen> events;
    CNxrEngineExeLoopEbony* loop;
    std::unique_ptr<CNxrEngineClient> client;

    sLoop() {
        seen = &events;
        loop = static_cast<CNxrEngineExeLoopEbony*>(
            CNxrEngineExeLoop::CreateNxrEngine("NxrEngine", nullptr, 12, nullptr));
        client = std::make_unique<CNxrEngineClient>("client", nullptr, 512, 8, &Record);
    }
    // The client goes first, then the loop is drained, and after that it is deleted, so no request
    // is still running when the loop disappears.
    ~sLoop() {
        client.reset();
        loop->WaitAllIdle();
        delete loop;
        // The configuration driver is made on first use and lives as long as the firmware.
        CConfigDrv::Release();
    }
    void Submit(const sWork& w, uint32_t job, uint32_t priority) {
        ASSERT_TRUE(client->Request(&w.request, job, priority));
    }
    // Polls in steps of 100, up to 20 ms by default, and counts once more after the last sleep so
    // that an event arriving during it is not missed.
    bool WaitFor(uint32_t event, size_t n, uint64_t microseconds = 20000) {
        for (uint64_t t = 0; t < microseconds; t += 100) {
            if (Count(event) >= n)
                return true;
            Sleep(100);
        }
        return Count(event) >= n;
    }
};

NEURAL_TEST(ExecutionLoop, RunsRequestsAtSeveralPrioritiesAndReportsEachOnce) {
    sLoop l;
    sWork a(0), b(1), c(2);
    l.Submit(a, 0, 1);
    l.Submit(b, 1, 5);
    l.Submit(c, 2, 7);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_completed, 3));
    EXPECT_EQ(Count(eNxrRequestCallBackEvent_started), 3u);
    EXPECT_TRUE(a.Done() && b.Done() && c.Done());
    // Each request's start comes before its end, with the NID it was pushed with.
    for (uint32_t id = 0; id < 3; id++) {
        // Positions in the event list, with -1 for not seen. A missing completion therefore fails
        // the comparison below as well.
        int started = -1, completed = -1;
        for (size_t i = 0; i < l.events.size(); i++)
            if (l.events[i].id == id)
                (l.events[i].event == eNxrRequestCallBackEvent_started ? started : completed) =
                    static_cast<int>(i);
        EXPECT_LT(started, completed) << id;
        EXPECT_EQ(l.events[started].nid, l.events[completed].nid);
    }
    // NIDs are handed out in order.
    EXPECT_EQ(l.events[0].nid, 1u);
    Sleep(100);
    EXPECT_TRUE(l.loop->allIdle());
    for (uint32_t q = 0; q < 8; q++)
        EXPECT_EQ(l.loop->runningStatus(q), 0u);
}

// With the engine stalled, nothing leaves its slot, so the state can be examined at leisure. Two
// requests fill queue 3, and the third stays in software until a slot frees.
NEURAL_TEST(ExecutionLoop, AThirdRequestWaitsForAFreeSlotOfItsQueue) {
    sLoop l;
    auto& engine = Models().engine;
    engine.SetStalled(true);
    sWork a(0), b(1), c(2);
    l.Submit(a, 0, 3);
    l.Submit(b, 1, 3);
    l.Submit(c, 2, 3);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_started, 2));
    Sleep(200);
    EXPECT_EQ(Count(eNxrRequestCallBackEvent_started), 2u);
    // The status has one bit per slot: 3 means both are taken, while a single request gives 1, as
    // in the watchdog test.
    EXPECT_EQ(l.loop->runningStatus(3), 3u);
    EXPECT_EQ(l.loop->waitingInPriorityQueue(0 + 2 * 3), 1u);
    engine.SetStalled(false);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_completed, 3));
    EXPECT_TRUE(a.Done() && b.Done() && c.Done());
    EXPECT_EQ(l.loop->recordsInUse(), 0u);
}

// Both requests belong to job 5 but ask for priorities 4 and 2. The second is held in the job's
// own queue, not in a priority queue, until the first has ended.
NEURAL_TEST(ExecutionLoop, AnotherPriorityOfAnAdmittedJobWaitsUntilTheJobDrains) {
    sLoop l;
    auto& engine = Models().engine;
    engine.SetStalled(true);
    sWork a(0), b(1);
    l.Submit(a, 5, 4);
    l.Submit(b, 5, 2);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_started, 1));
    Sleep(200);
    EXPECT_EQ(l.loop->waitingInJobQueue(0 + 2 * 5), 1u);
    engine.SetStalled(false);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_completed, 2));
    EXPECT_EQ(l.events[0].id, 0u);
    EXPECT_EQ(l.events.back().id, 1u);
}

// Requests a and b occupy both slots of queue 4, c waits behind them, and the other job sits in
// queue 1. That gives three starts, and the abort of job 5 must then end a, b and c with a single
// abort in the engine.
NEURAL_TEST(ExecutionLoop, AbortDropsWaitingRequestsAndAbortsTheQueueInTheHardware) {
    sLoop l;
    auto& engine = Models().engine;
    engine.SetStalled(true);
    sWork a(0), b(1), c(2), other(3);
    l.Submit(a, 5, 4);
    l.Submit(b, 5, 4);
    l.Submit(c, 5, 4);
    l.Submit(other, 6, 1);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_started, 3));
    ASSERT_TRUE(l.client->RequestAbort(5));
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_aborted, 3));
    EXPECT_EQ(Count(eNxrRequestCallBackEvent_completed), 0u);
    EXPECT_EQ(l.loop->runningStatus(4), 0u);
    EXPECT_EQ(engine.aborts(), 1u);
    EXPECT_EQ(engine.QueuePriority(4), 5u);
    // The other job goes on once the engine runs again; NIDs and records are back.
    engine.SetStalled(false);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_completed, 1));
    EXPECT_TRUE(other.Done());
    EXPECT_EQ(l.loop->recordsInUse(), 0u);
}

// In abort mode 0 the queue is raised to priority 15 and its requests run out instead of being cut
// off. Request b of job 6 shares the queue and completes as well, after which the queue is back at
// 5.
NEURAL_TEST(ExecutionLoop, ARaisedQueueFlushesAndItsRequestsEndNormally) {
    sLoop l;
    auto& engine = Models().engine;
    l.loop->setAbortMode(0);
    engine.SetStalled(true);
    sWork a(0), b(1);
    l.Submit(a, 5, 4);
    l.Submit(b, 6, 4);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_started, 2));
    l.client->RequestAbort(5);
    Sleep(200);
    EXPECT_EQ(engine.QueuePriority(4), 15u);
    EXPECT_TRUE(l.loop->running(4, 0).isAborting);
    engine.SetStalled(false);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_completed, 2));
    EXPECT_EQ(Count(eNxrRequestCallBackEvent_aborted), 0u);
    EXPECT_EQ(engine.QueuePriority(4), 5u);
    l.loop->setAbortMode(1);
}

// A reset report does not end the request: it still holds its slot afterwards and completes once
// the engine moves again.
NEURAL_TEST(ExecutionLoop, TheWatchdogReportsRequestsStuckInTheHardware) {
    sLoop l;
    auto& engine = Models().engine;
    l.loop->setResetMode(1);
    engine.SetStalled(true);
    sWork a(0);
    l.Submit(a, 1, 6);
    // The default 20 ms limit is far too short for the watchdog, so this wait allows 2.5 seconds.
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_reset, 1, 2'500'000));
    EXPECT_NE(resetSlots[6 * 2], nullptr);
    EXPECT_EQ(resetSlots[0], nullptr);
    EXPECT_EQ(l.loop->runningStatus(6), 1u);
    engine.SetStalled(false);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_completed, 1));
    l.loop->setResetMode(0);
    // An expiry after the work has drained reports nothing.
    Sleep(2'100'000);
    EXPECT_EQ(Count(eNxrRequestCallBackEvent_reset), 1u);
}

// The stored word reads 0 while the engine is off and has its old value after power-up, so it must
// have been saved and written back in between.
NEURAL_TEST(ExecutionLoop, PowerCyclesKeepRetainedRegistersAndTunables) {
    auto& m = Models();
    CPowerControlService* power = CPowerControlService::Create(12, 1, nullptr);
    sLoop l;
    power->SetPMUBaseAddress(kPmuBase);
    // A retained word and a tunable, as the engine holds them before its first power-down.
    constexpr uint64_t kRetained = 0x5058;
    m.engine.Store(kRetained, 0x1234'5678);
    // Read before the first power-down, so the value after the last power-up is compared with what
    // the engine held at the start.
    const uint32_t tuned = m.engine.Stored(0x3004);
    l.loop->powerDownNxr();
    EXPECT_FALSE(m.pmu.on(1));
    EXPECT_FALSE(l.loop->powered());
    EXPECT_EQ(m.engine.Stored(kRetained), 0u);
    sWork a(0);
    l.Submit(a, 0, 2);
    ASSERT_TRUE(l.WaitFor(eNxrRequestCallBackEvent_completed, 1));
    EXPECT_TRUE(a.Done());
    // Completion is reported before the loop has gone idle and cut the power, hence the short wait
    // before the power state is checked.
    Sleep(100);
    // It powered up for the work and down again once idle.
    EXPECT_FALSE(m.pmu.on(4));
    EXPECT_EQ(power->powerOns(), 4u);
    l.loop->powerUpNxr();
    EXPECT_EQ(m.engine.Stored(kRetained), 0x1234'5678u);
    EXPECT_EQ(m.engine.Stored(0x3004), tuned);
    EXPECT_EQ(TunableManager::mInstance->loadedCount(), 323u);
    l.loop->powerDownNxr();
    delete power;
}

}  // namespace
