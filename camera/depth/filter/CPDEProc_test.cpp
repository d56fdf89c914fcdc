// The depth filter against the depth engine's model: the host's commands and properties, frames
// sorted into use cases, one engine job at a time with the rest queued per channel, and every
// buffer back in its pool at the end.

#include "camera/depth/filter/CPDEProc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "sim/devices/camera/depth/depth_engine.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kEngineBase = 0x2'2BA0'0000;
constexpr size_t kPoolBuffers = 48;

// The use-case paths' stand-in: every structured-light frame with its metadata starts one job.
class TestPDEProc : public CPDEProc {
public:
    TestPDEProc(CObject* parent) : CPDEProc("PDE", parent, 20) {}
    std::vector<size_t> dispatched;  // input channels, in order
    bool startJobs = true;

protected:
    bool Dispatch(eCPDEUseCase useCase) override {
        const bool base = CPDEProc::Dispatch(useCase);
        dispatched.push_back(InputChannelOf(useCase));
        if (!startJobs || useCase != CPDE_USECASE_STRUCTURED_LIGHT)
            return base;
        StartJob(0, kPdeKickRead1);
        return true;
    }
};

class DepthFilterTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        engine = std::make_unique<sim::camera::DepthEngine>(clock, lines[CPDEProc::kDoneLine],
                                                            lines[CPDEProc::kGdrLine]);
        bus.Map(kEngineBase, sim::camera::DepthEngine::kSize, *engine);
        pde = new TestPDEProc(root());
        const size_t sizes[1] = {256}, alignments[1] = {64}, strides[1] = {0};
        frames =
            new CBufferPoolStatic("frames", nullptr, kPoolBuffers, 1, sizes, alignments, strides);
        outputs =
            new CBufferPoolStatic("out", nullptr, kPoolBuffers, 1, sizes, alignments, strides);
        for (size_t ch = 0; ch < CPDEProc::kChannels; ++ch) {
            for (size_t in : {0u, 1u, 4u, 5u}) {
                pipes.push_back(new CPipe("in", nullptr, 32));
                ASSERT_EQ(pde->BindInput(ch, 0, in, pipes.back()), 0);
                inputs[ch][in] = pipes.back();
            }
            ASSERT_EQ(pde->BindBufferPool(ch, 0, 0, outputs), 0);
        }
        ASSERT_EQ(pde->Start(), 0);
        for (size_t ch : {0u, 2u, 3u})
            ASSERT_EQ(pde->ChannelStart(ch), 0);
    }
    void TearDown() override {
        delete pde;
        for (CPipe* p : pipes)
            delete p;
        EXPECT_EQ(frames->BufferInPoolGet(), kPoolBuffers);
        EXPECT_EQ(outputs->BufferInPoolGet(), kPoolBuffers);
        delete frames;
        delete outputs;
        engine.reset();
        BoardBench::TearDown();
    }

    // A frame of `count` buffers on input `in` of channel `ch`.
    void Send(size_t ch, size_t in, size_t count = 3) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = count;
        for (size_t i = 0; i < count; ++i) {
            msg.body.list.buffers[i] = frames->Get(0);
            ASSERT_NE(msg.body.list.buffers[i], nullptr);
        }
        ASSERT_EQ(inputs[ch][in]->Post(&msg, 0), 0);
        // The pipe holds its own references for the filter.
        for (size_t i = 0; i < count; ++i)
            msg.body.list.buffers[i]->Release();
    }

    std::unique_ptr<sim::camera::DepthEngine> engine;
    TestPDEProc* pde = nullptr;
    CBufferPoolStatic* frames = nullptr;
    CBufferPoolStatic* outputs = nullptr;
    std::vector<CPipe*> pipes;
    CPipe* inputs[CPDEProc::kChannels][CPDEProc::kInputs] = {};
};

TEST_F(DepthFilterTest, TakesTheHostsOutputConfigurationPerChannel) {
    struct Case {
        size_t channel;
        sPDEOutputConfig config;
        bool rear, structured;  // which records take it
        bool sizesTaken;
    };
    const Case cases[] = {
        {2, {3, 640, 480, 0}, false, false, false},
        {5, {3, 640, 480, 0}, false, false, false},
        {3, {3, 640, 480, 1}, false, true, true},
        {0, {4, 320, 240, 2}, true, false, true},
        {4, {1, 100, 100, 4}, true, false, true},
        {1, {0, 200, 200, 0}, true, false, false},  // type 0 without flag bit 2 keeps the sizes
        {3, {2, 1, 1, 0}, false, true, false},      // type 2 only marks the record valid
    };
    for (const Case& c : cases) {
        const sPDEOutputConfig rearBefore = pde->OutputConfigOf(CPDE_USECASE_REAR_STEREO);
        const sPDEOutputConfig slBefore = pde->OutputConfigOf(CPDE_USECASE_STRUCTURED_LIGHT);
        ASSERT_EQ(pde->OutputConfig(c.channel, c.config), 0);
        const auto& rear = pde->OutputConfigOf(CPDE_USECASE_REAR_STEREO);
        const auto& sl = pde->OutputConfigOf(CPDE_USECASE_STRUCTURED_LIGHT);
        const auto& front = pde->OutputConfigOf(CPDE_USECASE_FRONT_STEREO);
        const auto& target = c.rear ? rear : sl;
        if (!c.rear && !c.structured) {
            EXPECT_EQ(std::memcmp(&rear, &rearBefore, sizeof rear), 0) << c.channel;
            EXPECT_EQ(std::memcmp(&sl, &slBefore, sizeof sl), 0) << c.channel;
            continue;
        }
        const auto& before = c.rear ? rearBefore : slBefore;
        EXPECT_TRUE(pde->OutputConfigValid(c.rear ? CPDE_USECASE_REAR_STEREO
                                                  : CPDE_USECASE_STRUCTURED_LIGHT));
        EXPECT_EQ(target.width, c.sizesTaken ? c.config.width : before.width) << c.channel;
        EXPECT_EQ(target.flags, c.sizesTaken ? c.config.flags : before.flags) << c.channel;
        if (c.structured)
            EXPECT_EQ(std::memcmp(&front, &sl, sizeof sl), 0) << "front follows channel 3";
    }
    // Only the two rear channels keep an out-of-bound switch.
    EXPECT_EQ(pde->EnableOutOfBoundDepth(1, true), 0);
    EXPECT_EQ(pde->EnableOutOfBoundDepth(4, true), 0);
    EXPECT_TRUE(pde->OutOfBoundDepth(1));
    EXPECT_FALSE(pde->OutOfBoundDepth(0));
    EXPECT_FALSE(pde->OutOfBoundDepth(4));
}

TEST_F(DepthFilterTest, WritesEngineRegistersOnlyInsideTheEngine) {
    engine->clearWrites();
    EXPECT_EQ(pde->PropertyWrite(3, 0x400A, 0x1A0D4), 0);
    EXPECT_EQ(pde->PropertyWrite(3, 0x400B, 0xCAFE), 0);
    EXPECT_EQ(engine->Get(0x1A0D4), 0xCAFEu);
    // The offset is used once; then, and for any offset outside the registers or not on a word,
    // the write is refused and nothing reaches the bus.
    EXPECT_EQ(pde->PropertyWrite(3, 0x400B, 1), CPDEProc::kRefused);
    for (uint32_t offset : {0x23400u, 0xFFFFFFFCu, 0x1A0D5u}) {
        EXPECT_EQ(pde->PropertyWrite(3, 0x400A, offset), CPDEProc::kRefused) << offset;
        EXPECT_EQ(pde->PropertyWrite(3, 0x400B, 1), CPDEProc::kRefused) << offset;
    }
    ASSERT_EQ(engine->writes().size(), 1u);

    EXPECT_EQ(pde->PropertyWrite(3, 0x4012, 1), 0);
    EXPECT_EQ(pde->ForcedKestrelUseCase(), 1);
    EXPECT_EQ(pde->PropertyWrite(3, 0x400E, 7), 0);
    EXPECT_EQ(pde->RegsType(), CPDEProc::kNoRegsType);
    EXPECT_EQ(pde->PropertyWrite(3, 0x40FF, 7), 0);  // not the filter's: ignored
    uint32_t value = 99;
    EXPECT_EQ(pde->PropertyRead(3, 0x4008, value), 0);
    EXPECT_EQ(value, 0u);  // not powered

    // No calibration is loaded: the reply says so and the set changes nothing.
    std::vector<uint8_t> reply(kPdeCalReplyBytes, 0xEE);
    EXPECT_EQ(pde->CalDataGet(3, reply.data()), 0);
    EXPECT_EQ(reply[kPdeCalReplyLoaded], 0);
    EXPECT_EQ(reply[kPdeCalReplyLoaded + 1], 0xEE);
    EXPECT_EQ(pde->CalDataSet(3, reply.data()), 0);
    EXPECT_EQ(pde->CalDataGet(3, nullptr), CPDEProc::kRefused);
}

TEST_F(DepthFilterTest, FramesOutsideTheTableAndWithoutMetadataAreFreed) {
    pde->startJobs = false;
    Send(3, 5);     // the fitting results' input: never queued, never dispatched
    Send(3, 0, 1);  // no metadata: freed
    Send(2, 4);     // split PD: not yet a path of its own
    Send(0, 1);     // rear stereo
    Sleep(5);
    EXPECT_EQ(pde->dispatched, (std::vector<size_t>{3, 2, 0}));
    EXPECT_FALSE(pde->Busy());
    EXPECT_EQ(pde->FramesSent(), 0u);
}

TEST_F(DepthFilterTest, TakesTheRearFittingAnswersFromItsFifthInput) {
    const auto post = [&](const sPDE_GMSOutputConfig& answer, size_t bytes) {
        kfxMsg msg{};
        msg.header =
            KfxHeaderWord(kKfxMsgBuffers, 0, static_cast<uint32_t>(kKfxMsgBufferListSize + bytes));
        msg.body.list.count = 1;
        std::memcpy(msg.body.list.extra, &answer, sizeof answer);
        ASSERT_EQ(inputs[0][5]->Post(&msg, 0), 0);
        Sleep(5);
    };
    post({1.5, -2.0, 0.8, 3, {}, 41}, sizeof(sPDE_GMSOutputConfig));
    const depth::sRearFitting& rear = pde->RearFitting();
    EXPECT_EQ(rear.rearCalibId, 3);
    EXPECT_EQ(rear.rearPpxShift, 1.5);
    EXPECT_EQ(rear.rearPpyShift, -2.0);
    EXPECT_EQ(rear.rearEflScale, 1.25);
    EXPECT_EQ(rear.gmsResultTag, 41u);
    // A message too short for an answer changes nothing.
    post({9, 9, 0.5, 7, {}, 42}, 24);
    EXPECT_EQ(rear.rearCalibId, 3);
    EXPECT_EQ(rear.gmsResultTag, 41u);
    EXPECT_EQ(pde->dispatched.size(), 0u);
}

TEST_F(DepthFilterTest, RunsOneJobAtATimeAndTakesQueuedChannelsInTurn) {
    // Four frames of channel 0 and one of channel 3 while the first runs: channel 3 is not kept
    // behind the whole of channel 0's queue.
    for (size_t ch : {0u, 0u, 0u, 0u, 3u})
        Send(ch, 0);
    Sleep(20);
    EXPECT_EQ(pde->dispatched, (std::vector<size_t>{0, 0, 3, 0, 0}));
    EXPECT_EQ(engine->jobs(), 5u);
    EXPECT_EQ(pde->FramesSent(), 5u);
    EXPECT_EQ(pde->FramesCompleted(), 5u);
    EXPECT_FALSE(pde->Busy());
    EXPECT_EQ(outputs->BufferInPoolGet(), kPoolBuffers);
}

TEST_F(DepthFilterTest, AFullQueueDropsTheFrameAndReleasesIt) {
    // One job runs and fourteen wait; the sixteenth frame of the channel finds its queue full.
    engine->setJobTime(sim::Milliseconds(50));
    for (int i = 0; i < 16; ++i)
        Send(3, 0);
    RunOthers();
    EXPECT_EQ(pde->Queued(3), 14u);
    EXPECT_EQ(pde->DroppedFrames(), 1u);
    Sleep(1000);
    EXPECT_EQ(pde->FramesCompleted(), 15u);
    EXPECT_EQ(pde->Queued(3), 0u);
}

TEST_F(DepthFilterTest, StoppingAChannelEmptiesTheQueues) {
    engine->setJobTime(sim::Milliseconds(50));
    for (int i = 0; i < 4; ++i)
        Send(3, 0);
    RunOthers();
    EXPECT_EQ(pde->Queued(3), 3u);
    EXPECT_EQ(pde->StartedChannels(), 0b1101u);
    ASSERT_EQ(pde->ChannelStop(3, -1), 0);
    EXPECT_EQ(pde->Queued(3), 0u);
    EXPECT_EQ(pde->StartedChannels(), 0b0101u);
    Sleep(100);  // the running job ends; its buffers go home
}

}  // namespace
