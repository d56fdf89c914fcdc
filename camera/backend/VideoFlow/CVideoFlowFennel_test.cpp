// The video flow's job cycle against the ISP model: a job per frame, results in order.

#include "camera/backend/VideoFlow/CVideoFlowFennel.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/common/util/CRC16Truncated.h"
#include "kfx/core/CBuffer.h"
#include "kfx/os/kernel.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;
using kfx::os::kWaitForever;

constexpr uint16_t kWidth = 64;
constexpr uint16_t kHeight = 16;
constexpr size_t kLuma = size_t{kWidth} * kHeight;
constexpr size_t kChroma = kLuma / 2;
constexpr uint8_t kNv12 = 20;  // two planes, chroma of half height

// The raw frame of number n: a pattern that differs from frame to frame.
uint8_t RawByte(uint32_t n, size_t i) {
    return static_cast<uint8_t>(i * 7 + n * 13);
}

uint16_t Checksum(const void* bytes, size_t size) {
    return CRC16Truncated(static_cast<const uint32_t*>(bytes), size, size);
}

// Keeps each result's frame number and whether its planes hold that frame's bytes.
class CResultSink : public CFilter {
public:
    CResultSink() : CFilter("VFlowSink", nullptr, 55, 1, 0, 0) {}
    struct sResult {
        uint32_t frame;
        bool lumaRight, chromaRight;
    };
    std::vector<sResult> results;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        sFrameExtraInfo info{};
        if (extra && extraBytes >= sizeof info)
            std::memcpy(&info, extra, sizeof info);
        std::vector<uint8_t> expected(kLuma);
        for (size_t i = 0; i < kLuma; ++i)
            expected[i] = RawByte(info.frameNumber, i);
        sResult r{info.frameNumber, false, false};
        if (count >= 2 && buffers[0] && buffers[1]) {
            r.lumaRight =
                Checksum(buffers[0]->PlaneAddress(0), kLuma) == Checksum(expected.data(), kLuma);
            r.chromaRight = Checksum(buffers[0]->PlaneAddress(1), kChroma) ==
                            Checksum(expected.data(), kChroma);
        }
        results.push_back(r);
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    }
};

class VideoFlowTest : public EngineBench {
protected:
    static constexpr size_t kRawBuffers = 4;
    static constexpr size_t kYuvBuffers = 6;

    void SetUp() override {
        EngineBench::SetUp();
        const size_t rawSize[] = {kLuma};
        const size_t yuvSizes[] = {kLuma, kChroma};
        const size_t align[] = {64, 64};
        const size_t metaSize[] = {64};
        const size_t rawBytes = CBufferPoolStatic::PoolSizeGet(kRawBuffers, 1, rawSize, align);
        const size_t yuvBytes = CBufferPoolStatic::PoolSizeGet(kYuvBuffers, 2, yuvSizes, align);
        raw = new CBufferPoolStatic("raw", nullptr, TestMemory(rawBytes), rawBytes, kRawBuffers, 1,
                                    rawSize, align, nullptr);
        yuv = new CBufferPoolStatic("yuv", nullptr, TestMemory(yuvBytes), yuvBytes, kYuvBuffers, 2,
                                    yuvSizes, align, nullptr);
        meta = new CBufferPoolStatic("meta", nullptr, kRawBuffers, 1, metaSize, align, nullptr);
        client = new CIspEngineClientFennel("IspEngVFlow", nullptr, 7, false);
        flow = new CVideoFlowFennel("VideoFlow", nullptr, 50, 1);
        sink = new CResultSink();
        frameIn = new CPipe("AlgoOutVFlow", nullptr, 8);
        jobDone = new CPipe("VFlowJobDone", nullptr, 16);
        out = new CPipe("VFlowOut", nullptr, 16);
        ASSERT_TRUE(flow->Valid());
        ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(sink->Setup(), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(flow->BindInput(0, 0, CFlowBase::kInFrame, frameIn), 0);
        ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutMain, out), 0);
        ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kMainOutPool, yuv), 0);
        ASSERT_EQ(flow->Start(), 0);
        ASSERT_EQ(flow->ChannelStart(0), 0);
    }
    void TearDown() override {
        delete flow;
        delete sink;
        delete frameIn;
        delete jobDone;
        delete out;
        delete client;
        delete meta;
        delete yuv;
        delete raw;
        EngineBench::TearDown();
    }

    void BindJobDone() { ASSERT_EQ(flow->BindInput(0, 0, CFlowBase::kInJobDone, jobDone), 0); }
    void SetupAndStart() {
        sFlowBaseSetupInfo info{};
        info.pplType = CVideoFlowFennel::kRaw2Yuv;
        info.engineClient = client;
        info.inputConfig = {0, 0, kWidth, kHeight, kWidth, CFlowBase::kNoDataSource};
        info.outStream = {0, 0, kWidth, kHeight, kWidth, kNv12, 0};
        info.dstEn = fennel_dma::kDstRscl0 | fennel_dma::kDstBes;
        ASSERT_EQ(flow->SetupFlow(info, 0), 0);
        ASSERT_EQ(flow->StartFlow(0), 0);
    }
    // Sends frame n: waits for a raw buffer as the capture side does.
    void Send(uint32_t n) {
        CBuffer* image = raw->Get(kWaitForever);
        CBuffer* m = meta->Get(kWaitForever);
        ASSERT_NE(image, nullptr);
        auto* bytes = static_cast<uint8_t*>(image->PlaneAddress(0));
        for (size_t i = 0; i < kLuma; ++i)
            bytes[i] = RawByte(n, i);
        sFrameExtraInfo extra{};
        extra.frameNumber = n;
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof extra));
        msg.body.list.count = 2;
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = m;
        std::memcpy(msg.body.list.extra, &extra, sizeof extra);
        EXPECT_EQ(frameIn->Post(&msg, kWaitForever), 0);
        image->Release();
        m->Release();
    }
    bool PoolsFull() const {
        return raw->BufferInPoolGet() == kRawBuffers && yuv->BufferInPoolGet() == kYuvBuffers &&
               meta->BufferInPoolGet() == kRawBuffers &&
               CIspEngineClientFennel::pReqIndexPool->Out() == 0;
    }

    CBufferPoolStatic* raw = nullptr;
    CBufferPoolStatic* yuv = nullptr;
    CBufferPoolStatic* meta = nullptr;
    CIspEngineClientFennel* client = nullptr;
    CVideoFlowFennel* flow = nullptr;
    CResultSink* sink = nullptr;
    CPipe* frameIn = nullptr;
    CPipe* jobDone = nullptr;
    CPipe* out = nullptr;
};

TEST_F(VideoFlowTest, StreamedFramesReturnInOrderWithTheirPicture) {
    BindJobDone();
    SetupAndStart();
    constexpr uint32_t kFrames = 300;
    for (uint32_t n = 0; n < kFrames; ++n)
        Send(n);
    for (int i = 0; i < 100 && sink->results.size() < kFrames; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), kFrames);
    for (uint32_t n = 0; n < kFrames; ++n) {
        EXPECT_EQ(sink->results[n].frame, n);
        EXPECT_TRUE(sink->results[n].lumaRight) << n;
        EXPECT_TRUE(sink->results[n].chromaRight) << n;
    }
    const auto* d = flow->ChannelInfo(0);
    EXPECT_EQ(d->jobDoneCnt, kFrames);
    EXPECT_EQ(d->frameDropped, 0u);
    EXPECT_EQ(flow->AcksKeptAside(), 0u);
    ASSERT_EQ(flow->StopFlow(0), 0);
    ASSERT_EQ(flow->ExitFlow(0), 0);
    EXPECT_EQ(d->state, CFlowBase::kReady);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(VideoFlowTest, StopWithNoResponseFromTheEngineGivesUpAfterThreeSecondsAndFreesAll) {
    BindJobDone();
    SetupAndStart();
    // The engine's completions no longer reach the flow.
    for (uint32_t source : CVideoFlowFennel::kDoneSources)
        client->Mask(source);
    Send(0);
    Send(1);
    Wait(5);
    ASSERT_EQ(flow->ChannelInfo(0)->jobPendingCnt, 2u);
    const uint64_t before = kfx::os::Ticks();
    ASSERT_EQ(flow->StopFlow(0), 0);
    EXPECT_GE(kfx::os::Ticks() - before, uint64_t{CFlowBase::kStopWaitMs});
    EXPECT_EQ(flow->ChannelInfo(0)->state, CFlowBase::kConfigured);
    EXPECT_TRUE(sink->results.empty());
    for (uint32_t source : CVideoFlowFennel::kDoneSources)
        client->Unmask(source);
    ASSERT_EQ(flow->ExitFlow(0), 0);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(VideoFlowTest, JobsTheEngineGivesUpOnAreDroppedNotSent) {
    BindJobDone();
    SetupAndStart();
    // Finished jobs never report: the engine fails them once they have run too long.
    isp->HoldCompletions(true);
    Send(0);
    Send(1);
    Wait(500);
    EXPECT_TRUE(sink->results.empty());
    EXPECT_EQ(flow->ChannelInfo(0)->jobPendingCnt, 0u);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 2u);
    ASSERT_EQ(flow->StopFlow(0), 0);
    ASSERT_EQ(flow->ExitFlow(0), 0);
    EXPECT_TRUE(PoolsFull());
    isp->HoldCompletions(false);
    isp->ReleaseHeld();
}

TEST_F(VideoFlowTest, FramesFindingNoOutputBufferAreDroppedAndGiveTheirBuffersBack) {
    BindJobDone();
    SetupAndStart();
    std::vector<CBuffer*> taken;
    while (CBuffer* b = yuv->Get(0))
        taken.push_back(b);
    for (uint32_t n = 0; n < 8; ++n)
        Send(n);
    Wait(5);
    EXPECT_TRUE(sink->results.empty());
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 8u);
    EXPECT_EQ(raw->BufferInPoolGet(), kRawBuffers);
    for (CBuffer* b : taken)
        b->Release();
    // The flow goes on once buffers are back.
    Send(8);
    Wait(5);
    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_EQ(sink->results[0].frame, 8u);
    ASSERT_EQ(flow->StopFlow(0), 0);
    ASSERT_EQ(flow->ExitFlow(0), 0);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(VideoFlowTest, CompletionThatFindsNoJobDoneInputIsKeptNotLost) {
    // No job-done pipe is bound: completions go aside and the flow's task still takes them.
    SetupAndStart();
    for (uint32_t n = 0; n < 10; ++n)
        Send(n);
    Wait(10);
    ASSERT_EQ(sink->results.size(), 10u);
    for (uint32_t n = 0; n < 10; ++n)
        EXPECT_EQ(sink->results[n].frame, n);
    EXPECT_EQ(flow->AcksKeptAside(), 10u);
    ASSERT_EQ(flow->StopFlow(0), 0);
    ASSERT_EQ(flow->ExitFlow(0), 0);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(VideoFlowTest, CommandsOutOfTurnAreRefused) {
    sFlowBaseSetupInfo info{};
    info.pplType = 4;  // replay: not a pipeline of this flow
    info.engineClient = client;
    EXPECT_EQ(flow->StartFlow(0), -1);  // not set up
    EXPECT_EQ(flow->SetupFlow(info, 0), -1);
    info.pplType = CVideoFlowFennel::kRaw2Yuv;
    // Jobs that would not read the frame or not write the main output.
    for (uint32_t dstEn : {0u, fennel_dma::kDstBes, fennel_dma::kDstRscl0}) {
        info.dstEn = dstEn;
        EXPECT_EQ(flow->SetupFlow(info, 0), -1) << dstEn;
    }
    info.dstEn = fennel_dma::kDstRscl0 | fennel_dma::kDstBes;
    info.engineClient = nullptr;
    EXPECT_EQ(flow->SetupFlow(info, 0), -1);
    EXPECT_EQ(flow->StopFlow(1), -1);  // no such channel
    EXPECT_EQ(flow->ChannelInfo(0)->state, CFlowBase::kReady);
}

}  // namespace
