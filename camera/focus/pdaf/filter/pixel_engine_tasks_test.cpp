// The pixel-engine tasks: a local run over a real plane buffer gives the engine's tiles, and the
// remote runs, their completions, aborts and failures leave tasks, buffers and the pool as they
// should.

#include "camera/focus/pdaf/filter/pixel_engine_tasks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kfx/core/CBuffer.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/testing/FrameworkTest.h"

namespace PDAF::PixelEngine {
namespace {

uint64_t g_nowUs = 0;
uint64_t TestClock() {
    return g_nowUs;
}

// A host that answers blocking runs with `status`, queues non-blocking ones unless it refuses
// them, and keeps the last request (a copy, and the pool's own).
class FakeHost : public RemoteHost {
public:
    uint32_t Capabilities() const override { return capabilities; }
    uint32_t Send(RemoteRequest& r) override {
        sent++;
        last = r;
        origin = &r;
        return r.mode == 0 ? status : refusal;
    }
    uint32_t capabilities = kCapabilityBits;
    uint32_t status = kStatusOk;
    uint32_t refusal = kStatusOk;
    int sent = 0;
    RemoteRequest last{};
    RemoteRequest* origin = nullptr;
};

// The shift-map context of one update: 8 x 4 samples in two cells, one tile each.
void ShiftMapUpdate(Update& u) {
    std::memset(&u.context, 0, sizeof u.context);
    Context& c = u.context;
    c.version = kContextVersion;
    c.layout = kLayoutShiftMap;
    c.tilesAcross = 2;
    c.tilesDown = 1;
    c.lensPosition = 120;
    c.shiftMapWindow[2] = 8;
    c.shiftMapWindow[3] = 4;
    c.shiftMapRowBytes = 16;
    c.shiftMapCellWidth = 4;
    c.shiftMapCellHeight = 4;
    c.shiftOffset = 0.15f;
    c.shiftGain = 2.5f;
    c.defocusScale = 3.7f;
    c.shiftMapEnable = 1;
    c.shiftMapMinCount = 24;
    c.shiftMapPercent = 85;
    c.shiftMapOffset = -512;
    c.shiftMapScale = 4096;
    c.shiftMapSpan = 3;
}

class PixelEngineTasks : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        g_nowUs = 5000000;
        TaskPool::clockUs = TestClock;
        const size_t size[] = {64};
        const size_t align[] = {0};
        planes = new CBufferPoolStatic("planes", nullptr, 2, 1, size, align, nullptr);
        for (long& s : signals)
            s = CSemaphorePool::instance->ObjectAcquire();
        pool.init(nullptr, 3, signals);
        pool.hostSet(nullptr);
    }
    void TearDown() override {
        pool.hostSet(nullptr);
        pool.deinit();
        for (long s : signals)
            CSemaphorePool::instance->ObjectReturn(s);
        delete planes;
        FrameworkTest::TearDown();
    }
    // A plane of samples `sample`, the test's reference given back after the run.
    CBuffer* Plane(uint16_t sample) {
        CBuffer* b = planes->Get(0);
        auto* p = static_cast<uint8_t*>(b->PlaneAddress(0));
        for (size_t i = 0; i < 64; i += 2) {
            p[i] = static_cast<uint8_t>(sample);
            p[i + 1] = static_cast<uint8_t>(sample >> 8);
        }
        return b;
    }
    Task* ShiftMapTask(uint64_t frame) {
        Task* t = pool.getTask(0, frame);
        if (t)
            ShiftMapUpdate(*t->getUpdate(true));
        return t;
    }

    TaskPool pool{3, kRemoteNonBlocking};
    CBufferPoolStatic* planes = nullptr;
    long signals[3] = {};
    FakeHost host;
};

TEST_F(PixelEngineTasks, LocalRunGivesTheTilesAndGivesEveryBufferBack) {
    Task* t = ShiftMapTask(7);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->state(), Task::kFree);
    CBuffer* plane = Plane(1000);
    // No host: the non-blocking protocol runs locally and is done on return.
    EXPECT_TRUE(t->process(kLayoutShiftMap, &plane));
    plane->Release();
    EXPECT_EQ(planes->BufferInPoolGet(), 2u);  // the task let go of the plane
    EXPECT_EQ(t->state(), Task::kDone);
    const Output& out = t->getUpdate(true)->context.output;
    const double expected = 3.7 * 2.5 * (-4096.0 * (1000 - 512) / 32768 - 0.15);
    for (int k = 0; k < 2; k++) {
        EXPECT_NEAR(out.tiles[k].flow.defocus, expected, 0.01);
        EXPECT_EQ(out.tiles[k].flow.flags, 0xA0);
    }
    EXPECT_EQ(out.lensPosition, 120u);
    EXPECT_EQ(t->getUpdate(true)->context.engine, static_cast<uint32_t>(kNeon64));
    t->setState(Task::kFinalized);
    t->reset();
    EXPECT_EQ(t->state(), Task::kFree);
    EXPECT_EQ(t->getUpdate(true), nullptr);
}

TEST_F(PixelEngineTasks, ThePoolHandsOutOneTaskPerUpdateBuffer) {
    Task* a = pool.getTask(0, 1);
    Task* b = pool.getTask(0, 2);
    Task* c = pool.getTask(1, 3);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a != b && b != c && a != c);
    EXPECT_EQ(pool.getTask(1, 4), nullptr);
    b->reset();
    EXPECT_EQ(pool.getTask(1, 5), b);
    for (Task* t : {a, b, c})
        t->reset();
}

TEST_F(PixelEngineTasks, TheHostIsLookedForAtMostOnceASecond) {
    EXPECT_EQ(pool.getRPC(false), nullptr);
    pool.hostSet(&host);
    g_nowUs += 500000;
    EXPECT_EQ(pool.getRPC(false), nullptr);  // 500 ms after the last look
    g_nowUs += 501000;
    EXPECT_EQ(pool.getRPC(false), &host);
    // A host without all four procedures is no host.
    host.capabilities = RemoteHost::kCapabilityBits & ~(1u << 16);
    EXPECT_EQ(pool.getRPC(true), nullptr);
}

TEST_F(PixelEngineTasks, BlockingRemoteRunSendsPlanesAndContext) {
    pool.hostSet(&host);
    pool.protocol = kRemoteBlocking;
    Task* t = ShiftMapTask(9);
    CBuffer* plane = Plane(0);
    EXPECT_TRUE(t->process(kLayoutShiftMap, &plane));
    const RemoteRequest& r = host.last;
    EXPECT_EQ(r.mode, 0);
    EXPECT_EQ(r.procedure, 14u);
    EXPECT_EQ(r.entryCount, 2u);
    EXPECT_EQ(r.entries[0].size, 64u);
    EXPECT_EQ(r.entries[0].flag, 1u);
    EXPECT_EQ(r.entries[1].size, 520076u);
    EXPECT_EQ(r.entries[1].flag, 0u);
    EXPECT_EQ(r.entries[1].address,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t->getUpdate(true)) + 512));
    EXPECT_EQ(t->state(), Task::kDone);
    plane->Release();
    EXPECT_EQ(planes->BufferInPoolGet(), 2u);
    t->reset();
}

TEST_F(PixelEngineTasks, AFailedBlockingRunIsDroppedAndATornDownHostStopsThePool) {
    pool.hostSet(&host);
    pool.protocol = kRemoteBlocking;
    host.status = kStatusTimeout;
    Task* t = ShiftMapTask(1);
    CBuffer* plane = Plane(0);
    // The host left nothing to use: no result, the task and its buffers free again.
    EXPECT_FALSE(t->process(kLayoutShiftMap, &plane));
    EXPECT_EQ(t->state(), Task::kFree);
    EXPECT_EQ(t->getUpdate(true), nullptr);
    EXPECT_STREQ(t->status(), "ERROR_TIMEOUT");
    EXPECT_TRUE(pool.enabled());
    host.status = kStatusIspTearDown;
    t = ShiftMapTask(2);
    EXPECT_FALSE(t->process(kLayoutShiftMap, &plane));
    EXPECT_FALSE(pool.enabled());
    EXPECT_EQ(pool.getTask(0, 3), nullptr);
    plane->Release();
    EXPECT_EQ(planes->BufferInPoolGet(), 2u);
}

TEST_F(PixelEngineTasks, NonBlockingRunCompletesThroughItsSignal) {
    pool.hostSet(&host);
    Task* t = ShiftMapTask(0x100000002ull);
    CBuffer* plane = Plane(0);
    EXPECT_FALSE(t->process(kLayoutShiftMap, &plane));
    plane->Release();
    EXPECT_EQ(t->state(), Task::kRunning);
    EXPECT_EQ(host.last.mode, 1);
    EXPECT_EQ(host.last.tag, 2u);
    EXPECT_EQ(planes->BufferInPoolGet(), 1u);  // the task holds the plane while the host runs
    bool done = false, aborted = false;
    EXPECT_FALSE(t->handleSignal(signals[1], done, aborted));  // another task's
    Task::Complete(host.origin, kStatusOk);
    EXPECT_TRUE(t->handleSignal(t->signal(), done, aborted));
    EXPECT_TRUE(done);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(t->state(), Task::kDone);
    EXPECT_EQ(planes->BufferInPoolGet(), 2u);
    t->setState(Task::kFinalized);
    t->reset();
}

// A completion is taken only for the request that a running task of the pool sent: one naming a
// copy of it, a task's request with no run out or no request at all writes nothing, and the real
// one still completes the run.
TEST_F(PixelEngineTasks, ACompletionForARequestThePoolDidNotSendIsIgnored) {
    pool.hostSet(&host);
    Task* t = ShiftMapTask(11);
    CBuffer* plane = Plane(0);
    EXPECT_FALSE(t->process(kLayoutShiftMap, &plane));
    plane->Release();
    ASSERT_EQ(host.last.callbackContext, reinterpret_cast<uintptr_t>(t));
    RemoteRequest idle = pool.task(2).request();
    idle.callbackContext = reinterpret_cast<uintptr_t>(&pool.task(2));
    for (RemoteRequest* forged : {&host.last, &idle, static_cast<RemoteRequest*>(nullptr),
                                  const_cast<RemoteRequest*>(&pool.task(2).request())})
        Task::Complete(forged, kStatusIspTearDown);
    EXPECT_FALSE(t->error());
    EXPECT_STREQ(t->status(), "NONE");
    EXPECT_EQ(t->state(), Task::kRunning);
    Task::Complete(host.origin, kStatusOk);
    bool done = false, aborted = false;
    EXPECT_TRUE(t->handleSignal(t->signal(), done, aborted));
    EXPECT_TRUE(done);
    EXPECT_TRUE(pool.enabled()) << "no forged tear-down reached the pool";
    t->setState(Task::kFinalized);
    t->reset();
}

// A non-blocking request the host side does not take completes at once with its reason: the
// run is dropped at the signal rather than waited for for good.
TEST_F(PixelEngineTasks, ARequestTheHostDoesNotTakeIsDroppedAtItsSignal) {
    pool.hostSet(&host);
    host.refusal = kStatusNoResource;
    Task* t = ShiftMapTask(12);
    CBuffer* plane = Plane(0);
    EXPECT_FALSE(t->process(kLayoutShiftMap, &plane));
    plane->Release();
    EXPECT_STREQ(t->status(), "ERROR_NO_RESOURCE");
    bool done = true, aborted = false;
    EXPECT_TRUE(t->handleSignal(t->signal(), done, aborted));
    EXPECT_FALSE(done);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(t->state(), Task::kFree);
    EXPECT_EQ(planes->BufferInPoolGet(), 2u);
    EXPECT_TRUE(pool.enabled());
}

TEST_F(PixelEngineTasks, AnAbortOrAnErrorDropsARunningResult) {
    pool.hostSet(&host);
    CBuffer* plane = Plane(0);
    struct {
        bool abortFirst;
        uint32_t status;
        bool enabledAfter;
    } cases[] = {
        {true, kStatusOk, true}, {false, kStatusOthers, true}, {false, kStatusIspTearDown, false}};
    for (const auto& k : cases) {
        Task* t = ShiftMapTask(5);
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->process(kLayoutShiftMap, &plane));
        bool done = false, aborted = true;
        if (k.abortFirst) {
            t->abort(aborted);
            EXPECT_FALSE(aborted);
            EXPECT_EQ(t->state(), Task::kRunning);
        }
        Task::Complete(host.origin, k.status);
        EXPECT_TRUE(t->handleSignal(t->signal(), done, aborted));
        EXPECT_FALSE(done);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(t->state(), Task::kFree);
        EXPECT_EQ(t->getUpdate(true), nullptr);
        EXPECT_EQ(pool.enabled(), k.enabledAfter);
    }
    plane->Release();
    EXPECT_EQ(planes->BufferInPoolGet(), 2u);
}

TEST_F(PixelEngineTasks, KillWaitsForTheRunAndARestartedPoolHasItsTasks) {
    pool.hostSet(&host);
    Task* t = ShiftMapTask(3);
    CBuffer* plane = Plane(0);
    EXPECT_FALSE(t->process(kLayoutShiftMap, &plane));
    plane->Release();
    Task::Complete(host.origin, kStatusOk);  // the signal is raised before the kill waits
    t->kill();
    EXPECT_EQ(t->state(), Task::kFree);
    EXPECT_EQ(planes->BufferInPoolGet(), 2u);
    Task& free = pool.task(2);
    free.kill();  // a free task stays free
    EXPECT_EQ(free.state(), Task::kFree);

    pool.deinit();
    EXPECT_EQ(pool.task(0).state(), Task::kUninitialized);
    pool.init(nullptr, 3, signals);
    EXPECT_EQ(pool.count(), 3u);
    Task* again = pool.getTask(0, 4);
    ASSERT_NE(again, nullptr);
    again->reset();
}

}  // namespace
}  // namespace PDAF::PixelEngine
