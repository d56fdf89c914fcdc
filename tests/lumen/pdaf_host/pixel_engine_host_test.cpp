// The pixel engine's runs on the host: the task pool sends a two-plane update through the back
// channel's adapter, the stand-in host answers procedure 15 in the firmware's memory, and the pool
// takes the host's tiles as it takes its own. The host here answers with the output of the
// engine's own run on the same update, so the remote run must give the very same tiles; what
// the host computes beyond that is its own business.

#include "camera/controller/pixel_engine_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/focus/pdaf/engine/pixel_engine_update.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/SharedMemoryHost.h"
#include "sim/core/bus.h"
#include "sim/core/memory.h"
#include "sim/host/lumen/back_channel.h"
#include "sim/host/shared_memory.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_frames.h"

namespace {

using namespace PDAF::PixelEngine;

// The memory that the firmware shares with the host, at the addresses both use.
constexpr uint64_t kShared = 0x5000'0000;
constexpr uint64_t kSharedBytes = 8 << 20;
constexpr uint32_t kAllProcedures = RemoteHost::kCapabilityBits | 1;

// The back channel's task, run when the test says: each request becomes its frame in shared
// memory, the stand-in host serves it in place, and the answer goes back as the back channel
// gives it (a synchronous request at once, in the caller's task).
class StandInBackChannel : public CRPCClient {
public:
    StandInBackChannel(sim::host::LumenBackChannel& host, sim::host::SharedMemory& memory,
                       uint64_t frame)
        : CRPCClient("RPCDaemon", nullptr, 10, nullptr, 0),
          m_host(host),
          m_memory(memory),
          m_frame(frame) {}

    int SendUserRequest(_sRPCUserRequestCmd* request) override {
        if (refuse)
            return -1;
        if (!request->asynchronous) {
            request->result = Serve(*request);
            return 0;
        }
        queued.push_back({*request, request});
        return 0;
    }
    // Serves the oldest queued request and calls its completion with the record the back
    // channel was given. `forged` calls it with a copy of that record instead, and keeps the
    // request queued.
    void Answer(bool forged = false) {
        ASSERT_FALSE(queued.empty());
        auto [copy, origin] = queued.front();
        const uint32_t result = Serve(copy);
        if (forged) {
            _sRPCUserRequestCmd other = copy;
            copy.completion(&other, result);
            return;
        }
        queued.pop_front();
        copy.completion(origin, result);
    }

    std::deque<std::pair<_sRPCUserRequestCmd, _sRPCUserRequestCmd*>> queued;
    std::vector<sCIspBackChannelRpc> frames;
    bool refuse = false;

private:
    uint32_t Serve(const _sRPCUserRequestCmd& r) {
        sCIspBackChannelRpc frame{};
        frame.hdr.id = CISP_CMD_BACK_CHANNEL_RPC;
        frame.one = 1;
        frame.request = r.requestId;
        frame.bufferCount = r.bufferCount;
        for (uint32_t i = 0; i < r.bufferCount; i++)
            frame.buffers[i] = {r.buffers[i].address, 0, r.buffers[i].size, r.buffers[i].flags};
        m_memory.Write(m_frame, frame);
        m_host.Serve(static_cast<uint32_t>(m_frame), sizeof frame, sizeof frame);
        frames.push_back(m_memory.Read<sCIspBackChannelRpc>(m_frame));
        return frames.back().result;
    }

    sim::host::LumenBackChannel& m_host;
    sim::host::SharedMemory& m_memory;
    uint64_t m_frame;
};

class PixelEngineOnTheHost : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        view.MapRam(kShared, ram);
        frame = arena.Allocate(sizeof(sCIspBackChannelRpc));
        shared = std::make_unique<kfx::testing::SharedMemoryHost>([this](uint32_t n) {
            return reinterpret_cast<void*>(static_cast<uintptr_t>(arena.Allocate(n)));
        });
        const size_t size[] = {kPdafKernelPlaneBytes};
        const size_t align[] = {0};
        const size_t bytes = CBufferPoolStatic::PoolSizeGet(2, 1, size, align);
        void* memory = reinterpret_cast<void*>(static_cast<uintptr_t>(arena.Allocate(bytes)));
        planes =
            new CBufferPoolStatic("planes", nullptr, memory, bytes, 2, 1, size, align, nullptr);
        for (long& s : signals)
            s = CSemaphorePool::instance->ObjectAcquire();
        pool.init(nullptr, 3, signals);
        client = std::make_unique<StandInBackChannel>(host, hostMemory, frame);
        client->EnableSet(kAllProcedures);
        adapter = std::make_unique<CPixelEngineBackChannel>(*client);
        pool.hostSet(adapter.get());
        expected = std::make_unique<Context>();
        host.pixelEngine = [this](std::span<uint8_t> context,
                                  const std::vector<std::span<const uint8_t>>& inputs) {
            contextBytes = context.size();
            planeCount = inputs.size();
            if (context.size() == sizeof(Context))
                std::memcpy(context.data() + offsetof(Context, output), &expected->output,
                            sizeof(Output));
            return hostStatus;
        };
    }
    void TearDown() override {
        pool.hostSet(nullptr);
        pool.deinit();
        adapter.reset();
        client.reset();
        for (long s : signals)
            CSemaphorePool::instance->ObjectReturn(s);
        delete planes;
        shared.reset();
        FrameworkTest::TearDown();
    }

    // A task for frame `number` holding the two-plane update with correlation along and across
    // its chunk, ready to run; `expected` is the engine's own run on the same update.
    Task* Claim(uint64_t number) {
        Task* t = pool.getTask(0, number);
        if (!t)
            return nullptr;
        inputs[0] = planes->Get(0);
        inputs[1] = planes->Get(0);
        Context& ctx = t->getUpdate(true)->context;
        Plane p[2];
        PdafKernelFrameBuild(1, NEON64, ctx, static_cast<uint8_t*>(inputs[0]->PlaneAddress(0)),
                             static_cast<uint8_t*>(inputs[1]->PlaneAddress(0)), p);
        std::memcpy(expected.get(), &ctx, sizeof ctx);
        PdafKernelFrameRun(*expected, p);
        return t;
    }
    bool Run(Task* t) {
        const bool done = t->process(kLayoutFpcAfe, inputs);
        for (CBuffer*& b : inputs)
            b->Release();
        return done;
    }
    const Output& Got(Task* t) { return t->getUpdate(true)->context.output; }

    sim::Ram ram{"shared", kSharedBytes, kShared};
    sim::Bus view{"host"};
    sim::host::SharedMemory hostMemory{view};
    sim::host::Arena arena{"shared", kShared, kSharedBytes};
    std::map<std::string, std::vector<uint8_t>> files;
    sim::host::LumenBackChannel host{hostMemory, files};
    uint64_t frame = 0;
    std::unique_ptr<kfx::testing::SharedMemoryHost> shared;
    std::unique_ptr<StandInBackChannel> client;
    std::unique_ptr<CPixelEngineBackChannel> adapter;
    TaskPool pool{3, kRemoteNonBlocking};
    CBufferPoolStatic* planes = nullptr;
    CBuffer* inputs[2] = {};
    long signals[3] = {};
    std::unique_ptr<Context> expected;
    uint32_t hostStatus = kStatusOk;
    size_t contextBytes = 0, planeCount = 0;
};

// A non-blocking run is out until the back channel answers, then done with the host's tiles; a
// blocking one is done on return; a host whose capability word lacks one of the engine's
// procedures is not asked, and the run is local.
TEST_F(PixelEngineOnTheHost, TheHostsRunGivesTheTilesOfTheLocalRun) {
    struct Case {
        const char* what;
        uint32_t protocol, capabilities;
        size_t hostRuns;
    };
    for (const Case c :
         {Case{"non-blocking", kRemoteNonBlocking, kAllProcedures, 1},
          Case{"blocking", kRemoteBlocking, kAllProcedures, 1},
          Case{"no procedure 16", kRemoteNonBlocking, kAllProcedures & ~(1u << 16), 0}}) {
        SCOPED_TRACE(c.what);
        host.pixelEngineRuns = 0;
        client->EnableSet(c.capabilities);
        pool.protocol = c.protocol;
        pool.getRPC(true);
        Task* t = Claim(0x100000007ull);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(std::memcmp(&Got(t), &expected->output, sizeof(Output)), 0)
            << "the update holds no result before it runs";
        const bool out = c.protocol == kRemoteNonBlocking && c.hostRuns;
        EXPECT_EQ(Run(t), !out);
        if (out) {
            EXPECT_EQ(t->state(), Task::kRunning);
            EXPECT_EQ(host.pixelEngineRuns, 0u) << "sent, not yet served";
            EXPECT_EQ(planes->BufferInPoolGet(), 0u) << "the task holds its planes meanwhile";
            client->Answer();
            bool done = false, aborted = true;
            ASSERT_TRUE(t->handleSignal(t->signal(), done, aborted));
            EXPECT_TRUE(done);
            EXPECT_FALSE(aborted);
        }
        EXPECT_EQ(t->state(), Task::kDone);
        EXPECT_EQ(host.pixelEngineRuns, c.hostRuns);
        if (c.hostRuns) {
            const sCIspBackChannelRpc& f = client->frames.back();
            EXPECT_EQ(f.request, 15u);
            ASSERT_EQ(f.bufferCount, 3u);
            EXPECT_EQ(f.buffers[0].flags, 1u);
            EXPECT_EQ(f.buffers[1].flags, 1u);
            EXPECT_EQ(f.buffers[2].address,
                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t->getUpdate(true))) + 512);
            EXPECT_EQ(f.buffers[2].flags, 0u);
            EXPECT_EQ(contextBytes, 520076u);
            EXPECT_EQ(planeCount, 2u);
            EXPECT_STREQ(t->status(), "OK");
        }
        EXPECT_EQ(std::memcmp(&Got(t), &expected->output, sizeof(Output)), 0);
        EXPECT_EQ(planes->BufferInPoolGet(), 2u);
        t->setState(Task::kFinalized);
        t->reset();
    }
}

// The host's status 6 (it tore the ISP down) ends all measuring: the run is dropped and the pool
// hands out no task again.
TEST_F(PixelEngineOnTheHost, AHostThatToreTheIspDownDisablesThePool) {
    hostStatus = kStatusIspTearDown;
    Task* t = Claim(3);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(Run(t));
    client->Answer();
    bool done = true, aborted = false;
    ASSERT_TRUE(t->handleSignal(t->signal(), done, aborted));
    EXPECT_FALSE(done);
    EXPECT_TRUE(aborted);
    EXPECT_STREQ(t->status(), "ERROR_ISP_TEAR_DOWN");
    EXPECT_EQ(t->state(), Task::kFree);
    EXPECT_FALSE(pool.enabled());
    EXPECT_EQ(pool.getTask(0, 4), nullptr);
    EXPECT_EQ(planes->BufferInPoolGet(), 2u);
}

// An answer naming a record that the adapter did not give the back channel, or a completion
// naming a copy of the pool's request, is ignored: the run stays out, no status is written, and
// a forged tear-down does not stop the pool. The real answer still completes the run.
TEST_F(PixelEngineOnTheHost, AForgedCompletionIsIgnored) {
    Task* t = Claim(5);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(Run(t));
    hostStatus = kStatusIspTearDown;
    client->Answer(true);
    RemoteRequest copy = t->request();
    Task::Complete(&copy, kStatusIspTearDown);
    EXPECT_EQ(t->state(), Task::kRunning);
    EXPECT_STREQ(t->status(), "NONE");
    EXPECT_FALSE(t->error());
    EXPECT_TRUE(pool.enabled());

    hostStatus = kStatusOk;
    client->Answer();
    bool done = false, aborted = true;
    ASSERT_TRUE(t->handleSignal(t->signal(), done, aborted));
    EXPECT_TRUE(done);
    EXPECT_EQ(std::memcmp(&Got(t), &expected->output, sizeof(Output)), 0);
    EXPECT_TRUE(pool.enabled());
    t->setState(Task::kFinalized);
    t->reset();
}

// A request that the back channel does not take is dropped at its signal rather than waited for
// for good, and keeps no slot: the next run goes to the host.
TEST_F(PixelEngineOnTheHost, ARequestTheBackChannelDoesNotTakeIsDropped) {
    client->refuse = true;
    Task* t = Claim(6);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(Run(t));
    bool done = true, aborted = false;
    ASSERT_TRUE(t->handleSignal(t->signal(), done, aborted));
    EXPECT_FALSE(done);
    EXPECT_TRUE(aborted);
    EXPECT_STREQ(t->status(), "ERROR_NO_RESOURCE");
    EXPECT_EQ(t->state(), Task::kFree);
    EXPECT_EQ(planes->BufferInPoolGet(), 2u);

    client->refuse = false;
    for (size_t i = 0; i < CPixelEngineBackChannel::kSlots; i++) {
        Task* next = Claim(7 + i);
        ASSERT_NE(next, nullptr);
        EXPECT_FALSE(Run(next));
        client->Answer();
        ASSERT_TRUE(next->handleSignal(next->signal(), done, aborted));
        EXPECT_TRUE(done) << i;
        next->setState(Task::kFinalized);
        next->reset();
    }
}

// What the adapter cannot send safely never reaches the back channel: a blocking request with
// no semaphore (the back channel would not wait, and would answer into a record that is gone)
// and one with more buffers than the back channel's frame holds.
TEST_F(PixelEngineOnTheHost, ARequestTheAdapterCannotSendIsRefusedWithItsReason) {
    struct Case {
        const char* what;
        uint8_t mode;
        uint64_t semaphore;
        uint32_t entries;
        uint32_t status;
    };
    for (const Case c : {Case{"blocking, no semaphore", 0, 0, 2, kStatusNoResource},
                         Case{"blocking, nine buffers", 0, 7, 9, kStatusParameter},
                         Case{"non-blocking, nine buffers", 1, 0, 9, kStatusParameter}}) {
        SCOPED_TRACE(c.what);
        RemoteRequest r{};
        r.mode = c.mode;
        r.semaphore = c.semaphore;
        r.procedure = 15;
        r.entryCount = c.entries;
        EXPECT_EQ(adapter->Send(r), c.status);
    }
    EXPECT_TRUE(client->frames.empty());
    EXPECT_TRUE(client->queued.empty());
}

}  // namespace
