// Rear stereo frames through the depth filter: the first frame of a pair held until its partner
// with the same sync tag arrives, newer frames of the held camera kept waiting, older ones
// dropped, a newer frame of another camera ending the pairing, and every buffer back in its pool.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/depth/filter/CPDEProc.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "sim/devices/camera/depth/depth_engine.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kEngineBase = 0x2'2BA0'0000;
constexpr size_t kPoolBuffers = 40;
constexpr size_t kWide = 0, kTele = 1, kSuperWide = 4, kInfrared = 3;

// Structured-light frames stand in for the other users of the engine: each starts one job.
class RearPDEProc : public CPDEProc {
public:
    explicit RearPDEProc(CObject* parent) : CPDEProc("PDE", parent, 20) {}

protected:
    bool Dispatch(eCPDEUseCase useCase) override {
        if (useCase != CPDE_USECASE_STRUCTURED_LIGHT)
            return CPDEProc::Dispatch(useCase);
        StartJob(0, kPdeKickRead1);
        return true;
    }
};

class RearPairTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        engine = std::make_unique<sim::camera::DepthEngine>(clock, lines[CPDEProc::kDoneLine],
                                                            lines[CPDEProc::kGdrLine]);
        bus.Map(kEngineBase, sim::camera::DepthEngine::kSize, *engine);
        pde = new RearPDEProc(root());
        const size_t align[1] = {64}, none[1] = {0};
        const size_t small[1] = {1024}, meta[1] = {sizeof(sMetaData)};
        frames = new CBufferPoolStatic("frames", nullptr, kPoolBuffers, 1, small, align, none);
        metas = new CBufferPoolStatic("metas", nullptr, kPoolBuffers, 1, meta, align, none);
        outputs = new CBufferPoolStatic("out", nullptr, kPoolBuffers, 1, small, align, none);
        for (size_t ch : {kWide, kTele, kSuperWide, kInfrared}) {
            pipes.push_back(new CPipe("in", nullptr, 32));
            const size_t input = ch == kInfrared ? CPDEPROC_INPUT_IR : CPDEPROC_INPUT_STEREO;
            ASSERT_EQ(pde->BindInput(ch, 0, input, pipes.back()), 0);
            inputs[ch] = pipes.back();
            ASSERT_EQ(pde->BindBufferPool(ch, 0, 0, outputs), 0);
        }
        ASSERT_EQ(pde->Start(), 0);
        for (size_t ch : {kWide, kTele, kSuperWide, kInfrared})
            ASSERT_EQ(pde->ChannelStart(ch), 0);
    }
    void TearDown() override {
        delete pde;
        for (CPipe* p : pipes)
            delete p;
        for (CBufferPoolStatic* pool : {frames, metas, outputs}) {
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers) << pool->Name();
            delete pool;
        }
        engine.reset();
        BoardBench::TearDown();
    }

    // One frame of camera `ch`: image, metadata with the sync tag, host metadata.
    void Send(size_t ch, uint32_t tag, bool multiPass = false) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 3;
        CBuffer* m = metas->Get(0);
        ASSERT_NE(m, nullptr);
        auto* md = static_cast<sMetaData*>(m->PlaneAddress(0));
        *md = {};
        md->syncWord.syncTag = tag;
        md->isMaster = multiPass;
        msg.body.list.buffers[0] = frames->Get(0);
        msg.body.list.buffers[1] = m;
        msg.body.list.buffers[2] = frames->Get(0);
        ASSERT_NE(msg.body.list.buffers[0], nullptr);
        ASSERT_NE(msg.body.list.buffers[2], nullptr);
        ASSERT_EQ(inputs[ch]->Post(&msg, 0), 0);
        for (size_t i = 0; i < 3; ++i)
            msg.body.list.buffers[i]->Release();
        Sleep(2);
    }
    size_t MetasOut() const { return kPoolBuffers - metas->BufferInPoolGet(); }
    size_t OutputsOut() const { return kPoolBuffers - outputs->BufferInPoolGet(); }

    std::unique_ptr<sim::camera::DepthEngine> engine;
    RearPDEProc* pde = nullptr;
    CBufferPoolStatic* frames = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* outputs = nullptr;
    std::vector<CPipe*> pipes;
    CPipe* inputs[CPDEProc::kChannels] = {};
};

TEST_F(RearPairTest, TheFirstFrameIsHeldUntilItsPartnerWithTheSameTagArrives) {
    struct Frame {
        size_t channel;
        uint32_t tag;
        bool multiPass;
    };
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        bool pending;
        size_t heldChannel;
        uint32_t heldTag;
        size_t queuedWide;
        uint32_t dropped;
        size_t outputsOut;  // the held frame's output set
    };
    const Case cases[] = {
        {"tele waits", {{kTele, 5, false}}, true, kTele, 5, 0, 0, 1},
        {"single-pass wide waits without outputs", {{kWide, 5, false}}, true, kWide, 5, 0, 0, 0},
        {"tele then wide: the pair", {{kTele, 5, false}, {kWide, 5, false}}, false, 0, 0, 0, 0, 0},
        {"super-wide then multi-pass wide: the pair",
         {{kSuperWide, 9, false}, {kWide, 9, true}},
         false,
         0,
         0,
         0,
         0,
         0},
        {"tele then super-wide: the super-wide goes",
         {{kTele, 5, false}, {kSuperWide, 5, false}},
         true,
         kTele,
         5,
         0,
         0,
         1},
        {"a repeat replaces the held wide frame",
         {{kWide, 5, true}, {kWide, 5, true}},
         true,
         kWide,
         5,
         0,
         0,
         1},
        {"a newer wide frame waits",
         {{kWide, 5, false}, {kWide, 6, false}},
         true,
         kWide,
         5,
         1,
         0,
         0},
        {"an older frame is dropped",
         {{kWide, 5, false}, {kTele, 4, false}},
         true,
         kWide,
         5,
         0,
         1,
         0},
        {"a newer tele frame ends the pairing",
         {{kWide, 5, false}, {kTele, 6, false}},
         true,
         kTele,
         6,
         0,
         0,
         1},
        {"the counter wraps",
         {{kTele, 0xFFFFFF, false}, {kWide, 1, false}},
         true,
         kWide,
         1,
         0,
         0,
         0},
        {"the waiting wide frame meets the newer tele frame",
         {{kWide, 5, false}, {kWide, 6, false}, {kTele, 6, false}},
         false,
         0,
         0,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t droppedBefore = pde->DroppedFrames();
        for (const Frame& f : c.frames)
            Send(f.channel, f.tag, f.multiPass);
        Sleep(5);
        EXPECT_EQ(pde->RearPending(), c.pending);
        if (c.pending) {
            EXPECT_EQ(pde->RearPendingChannel(), c.heldChannel);
            EXPECT_EQ(pde->RearPendingSyncTag(), c.heldTag);
        }
        EXPECT_EQ(pde->Queued(kWide), c.queuedWide);
        EXPECT_EQ(pde->DroppedFrames() - droppedBefore, c.dropped);
        // Only the held frame and the frames waiting keep buffers.
        EXPECT_EQ(MetasOut(), (c.pending ? 1u : 0u) + c.queuedWide);
        EXPECT_EQ(OutputsOut(), c.outputsOut);
        EXPECT_FALSE(pde->Busy());
        // Stopping the cameras gives back the held and the waiting frames.
        for (size_t ch : {kWide, kTele, kSuperWide})
            ASSERT_EQ(pde->ChannelStop(ch, -1), 0);
        EXPECT_FALSE(pde->RearPending());
        EXPECT_EQ(MetasOut(), 0u);
        EXPECT_EQ(OutputsOut(), 0u);
        for (size_t ch : {kWide, kTele, kSuperWide})
            ASSERT_EQ(pde->ChannelStart(ch), 0);
    }
}

TEST_F(RearPairTest, AWaitingFrameOfTheHeldCameraDoesNotHoldUpTheOtherQueues) {
    Send(kWide, 5);
    ASSERT_TRUE(pde->RearPending());
    engine->setJobTime(sim::Milliseconds(20));
    Send(kInfrared, 0);  // a job runs
    Send(kWide, 6);      // both wait for it
    Send(kInfrared, 0);
    EXPECT_EQ(pde->Queued(kWide), 1u);
    EXPECT_EQ(pde->Queued(kInfrared), 1u);
    Sleep(100);
    EXPECT_EQ(pde->FramesCompleted(), 2u);
    EXPECT_EQ(pde->Queued(kInfrared), 0u);
    EXPECT_EQ(pde->Queued(kWide), 1u);
    EXPECT_EQ(pde->RearPendingSyncTag(), 5u);
    EXPECT_FALSE(pde->Busy());
}

}  // namespace
