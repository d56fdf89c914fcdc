// The video flow's job cycle against the ISP model: a job per frame, results in order.

#include "camera/backend/VideoFlow/CVideoFlowFennel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/common/util/CRC16Truncated.h"
#include "camera/records/sMetaData.h"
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
        // The frame number and the main stream's size follow the buffers.
        struct {
            uint32_t frameNumber;
            uint16_t width, height;
        } info{};
        if (extra && extraBytes >= sizeof info)
            std::memcpy(&info, extra, sizeof info);
        EXPECT_EQ(count, CVideoFlowFennel::kFrameOutSlots);
        EXPECT_EQ(info.width, kWidth);
        EXPECT_EQ(info.height, kHeight);
        // The input image travels in slot 4 with its picture.
        EXPECT_TRUE(count > 4 && buffers[4] && buffers[4]->PlaneSize(0) == kLuma);
        std::vector<uint8_t> expected(kLuma);
        for (size_t i = 0; i < kLuma; ++i)
            expected[i] = RawByte(info.frameNumber, i);
        sResult r{info.frameNumber, false, false};
        if (count >= 1 && buffers[0]) {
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

// Stands for the algorithm control on the flow's algorithm-data output: each message names the
// request its frame ran, which goes back to the engine's pool here.
class CAlgoDataSink : public CFilter {
public:
    CAlgoDataSink() : CFilter("AlgoDataIn", nullptr, 56, 1, 0, 0) {}
    struct sNotice {
        uint32_t frame;
        uint32_t tag;
        bool dropped;
    };
    std::vector<sNotice> notices;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        uint32_t words[4] = {};  // channel, frame, request, dropped
        if (extra && extraBytes >= sizeof words)
            std::memcpy(words, extra, sizeof words);
        EXPECT_EQ(count, 1u);
        notices.push_back({words[1], words[2], words[3] != 0});
        CIspEngineClientFennel::RequestReturn(words[2]);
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
        const size_t metaSize[] = {sizeof(sMetaData)};
        const size_t rawBytes = CBufferPoolStatic::PoolSizeGet(kRawBuffers, 1, rawSize, align);
        const size_t yuvBytes = CBufferPoolStatic::PoolSizeGet(kYuvBuffers, 2, yuvSizes, align);
        raw = new CBufferPoolStatic("raw", nullptr, TestMemory(rawBytes), rawBytes, kRawBuffers, 1,
                                    rawSize, align, nullptr);
        yuv = new CBufferPoolStatic("yuv", nullptr, TestMemory(yuvBytes), yuvBytes, kYuvBuffers, 2,
                                    yuvSizes, align, nullptr);
        meta = new CBufferPoolStatic("meta", nullptr, kRawBuffers, 1, metaSize, align, nullptr);
        const size_t slotBytes[] = {CVideoFlowFennel::kAlgDataSlots * sizeof(void*)};
        algBuf = new CBufferPoolStatic("algBuf", nullptr, 12, 1, slotBytes, align, nullptr);
        client = new CIspEngineClientFennel("IspEngVFlow", nullptr, 7, false);
        flow = new CVideoFlowFennel("VideoFlow", nullptr, 50, 1);
        sink = new CResultSink();
        frameIn = new CPipe("AlgoOutVFlow", nullptr, 8);
        jobDone = new CPipe("VFlowJobDone", nullptr, 16);
        out = new CPipe("VFlowOut", nullptr, 16);
        algOut = new CPipe("VFlowAlgDataOut", nullptr, 16);
        algo = new CAlgoDataSink();
        ASSERT_TRUE(flow->Valid());
        ASSERT_EQ(algo->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(algo->Setup(), 0);
        ASSERT_EQ(algo->BindInput(0, algOut), 0);
        ASSERT_EQ(algo->Start(), 0);
        ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutAlgData, algOut), 0);
        ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kAlgDataPool, algBuf), 0);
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
        delete algo;
        delete algOut;
        delete algBuf;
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
        sFlowBaseStartInfo start{};
        start.tag = Claim();
        ASSERT_GE(start.tag, 0);
        ASSERT_EQ(flow->StartFlow(start, 0), 0);
        startTag = start.tag;
    }
    // An engine request as the algorithm control claims one for a frame; -1 when none came free.
    int16_t Claim() {
        for (int i = 0; i < 100; ++i) {
            const uint32_t r = CIspEngineClientFennel::RequestGet();
            if (r != kIspNoRequest)
                return static_cast<int16_t>(r);
            Wait(1);
        }
        return -1;
    }
    // The requests that the flow was given and has not named back yet go back as the algorithm
    // control's flush of its sent frames returns them after a stop.
    void FlushSent() {
        for (int16_t tag : given) {
            bool named = false;
            for (const auto& n : algo->notices)
                named = named || n.tag == static_cast<uint32_t>(tag);
            if (!named)
                CIspEngineClientFennel::RequestReturn(static_cast<uint32_t>(tag));
        }
        given.clear();
    }
    void StopAndExit() {
        ASSERT_EQ(flow->StopFlow(0), 0);
        ASSERT_EQ(flow->ExitFlow(0), 0);
        FlushSent();
    }
    // Sends frame n with a request of its own: waits for a raw buffer as the capture side does.
    void Send(uint32_t n) {
        sFlowBaseStartInfo update{};
        update.tag = startTag >= 0 ? startTag : Claim();
        startTag = -1;
        ASSERT_GE(update.tag, 0);
        given.push_back(update.tag);
        uint32_t seq = 0;
        ASSERT_EQ(flow->UpdateAlgData(update, 0, &seq, 0), 0);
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
               meta->BufferInPoolGet() == kRawBuffers && algBuf->BufferInPoolGet() == 12 &&
               CIspEngineClientFennel::pReqIndexPool->Out() == 0;
    }

    CBufferPoolStatic* raw = nullptr;
    CBufferPoolStatic* yuv = nullptr;
    CBufferPoolStatic* meta = nullptr;
    CBufferPoolStatic* algBuf = nullptr;
    CAlgoDataSink* algo = nullptr;
    CPipe* algOut = nullptr;
    int16_t startTag = -1;
    std::vector<int16_t> given;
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
    // Each frame named the request it was given back to the algorithm control, in frame order.
    ASSERT_EQ(algo->notices.size(), kFrames);
    for (uint32_t n = 0; n < kFrames; ++n) {
        EXPECT_EQ(algo->notices[n].frame, n);
        EXPECT_EQ(algo->notices[n].tag, static_cast<uint32_t>(given[n])) << n;
        EXPECT_FALSE(algo->notices[n].dropped);
    }
    StopAndExit();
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
    FlushSent();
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
    StopAndExit();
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
    // A dropped frame still gives its request back.
    ASSERT_EQ(algo->notices.size(), 8u);
    for (const auto& notice : algo->notices)
        EXPECT_TRUE(notice.dropped) << notice.frame;
    EXPECT_EQ(CIspEngineClientFennel::pReqIndexPool->Out(), 0u);
    for (CBuffer* b : taken)
        b->Release();
    // The flow goes on once buffers are back.
    Send(8);
    Wait(5);
    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_EQ(sink->results[0].frame, 8u);
    StopAndExit();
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
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
}

TEST_F(VideoFlowTest, CommandsOutOfTurnAreRefused) {
    sFlowBaseSetupInfo info{};
    info.pplType = 4;  // replay: not a pipeline of this flow
    info.engineClient = client;
    EXPECT_EQ(flow->StartFlow(sFlowBaseStartInfo{}, 0), -1);  // not set up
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

TEST_F(VideoFlowTest, ConfigurationCommandsBoundTheirArgumentsAndReachTheJobs) {
    BindJobDone();
    SetupAndStart();
    const auto* c = flow->FennelChannelInfo(0);
    // A changed scaler mask reaches the next jobs; their pictures are still written.
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnBes, 5, true), 0);
    EXPECT_EQ(c->dmaEnInfo[fennel_dma::kEnBes], 1u << 5);
    for (uint32_t n = 0; n < 3; ++n)
        Send(n);
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnBes, 5, false), 0);
    Send(3);
    for (int i = 0; i < 100 && sink->results.size() < 4; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 4u);
    for (const auto& r : sink->results)
        EXPECT_TRUE(r.lumaRight && r.chromaRight) << r.frame;
    EXPECT_EQ(c->dmaEnInfo[fennel_dma::kEnBes], 0u);

    EXPECT_EQ(flow->EnableDma(0, fennel_dma::kEnWords, 0, true), -1);
    EXPECT_EQ(flow->EnableDma(0, 0, 32, true), -1);
    EXPECT_EQ(flow->SetFrameCompanionConfig(0, 7, 3), -1);
    ASSERT_EQ(flow->SetFrameCompanionConfig(0, 7, 2), 0);
    EXPECT_EQ(c->frameCompanion[2], 7u);
    // Destinations that would leave the main output unwritten are refused and change nothing.
    const uint32_t before = c->dstEn;
    EXPECT_EQ(flow->EnableOptionalPipeDst(0, fennel_dma::kDstRscl0), -1);
    EXPECT_EQ(c->dstEn, before);
    ASSERT_EQ(flow->EnableBEIF(0, true), 0);
    EXPECT_EQ(c->dstEn, before | CVideoFlowFennel::kDstBeif);

    struct sCase {
        uint16_t factor;
        uint8_t shift;
    };
    for (const sCase& k : {sCase{1024, 0}, sCase{2047, 0}, sCase{2048, 0}, sCase{4096, 1},
                           sCase{8192, 2}, sCase{3072, 3}, sCase{0, 3}}) {
        ASSERT_EQ(flow->SetVIODownScaleFactor(0, k.factor), 0);
        EXPECT_EQ(c->vioShift, k.shift) << k.factor;
    }
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
}

// The host-facing streams of a selector and the statistics records: selector 0's first stream is
// the main stream, its streams choose the scaler's DMAs, and a record's buffer is held until it is
// replaced or the flow stops.
TEST_F(VideoFlowTest, OutputStreamsAndStatisticsRecordsAreKeptPerChannel) {
    BindJobDone();
    SetupAndStart();
    const auto* c = flow->FennelChannelInfo(0);
    sFlowBaseOutStrmConfig streams[2] = {c->base.outStream, c->base.outStream};
    streams[1].format = 0;  // luma only
    ASSERT_EQ(flow->ConfigOutStream(0, streams, 2, 0), 0);
    EXPECT_EQ(c->besOutStrmCount, 2u);
    const uint32_t chroma = fennel_dma::HasChromaPlane(streams[0].format) ? 1u << 6 : 0;
    EXPECT_EQ(c->dmaEnInfo[fennel_dma::kEnBes], (1u << 5) | chroma | (1u << 7));
    Send(0);
    for (int i = 0; i < 100 && sink->results.empty(); ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_TRUE(sink->results[0].lumaRight) << "the main stream is the first of selector 0";
    EXPECT_EQ(flow->ConfigOutStream(5, streams, 1, 0), -1);
    EXPECT_EQ(flow->ConfigOutStream(1, streams, 4, 0), -1);
    ASSERT_EQ(flow->ConfigOutStreamSelect(1, 2, true, 0), 0);
    EXPECT_EQ(c->outSel[2], 1u << 1);
    ASSERT_EQ(flow->ConfigOutStreamSelect(1, 2, false, 0), 0);
    EXPECT_EQ(c->outSel[2], 0u);
    EXPECT_EQ(flow->ConfigOutStreamSelect(0, CFlowBase::kMaxPasses, true, 0), -1);

    const size_t sizes[] = {256};
    const size_t align[] = {64};
    CBufferPoolStatic stats("statsPix", nullptr, 1, 1, sizes, align, nullptr);
    fennel_dma::sFlowBaseStatsBufferInfo record{};
    CBuffer* buffer = stats.Get(0);
    record.pixBuffer = buffer;
    record.pixWidth = 64;
    ASSERT_EQ(flow->StatsBufferConfig(record, 1, 0), 0);
    buffer->Release();
    EXPECT_EQ(stats.BufferInPoolGet(), 0u) << "the flow holds the record's buffer";
    EXPECT_EQ(c->statsBufInfo[1].pixWidth, 64);
    ASSERT_EQ(flow->StatsBufferConfig(record, 1, 0), 0) << "the same buffer again";
    EXPECT_EQ(stats.BufferInPoolGet(), 0u);
    StopAndExit();
    EXPECT_EQ(stats.BufferInPoolGet(), 1u) << "the stop gives it back";
    EXPECT_TRUE(PoolsFull());
}

// The CTF capture: its enables reach the noise block's DMAs, its two buffers come from the CTF
// pool once and stay across a second start, and a stop that asks for it gives them back.
TEST_F(VideoFlowTest, CtfCaptureTakesItsBuffersOnceAndGivesThemBack) {
    const size_t sizes[] = {256};
    const size_t align[] = {64};
    CBufferPoolStatic ctf("ctf", nullptr, 3, 1, sizes, align, nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kCtfPool, &ctf), 0);
    BindJobDone();
    SetupAndStart();
    const auto* c = flow->FennelChannelInfo(0);
    const CVideoFlowFennel::sCtfConfig config{
        .format = 6, .width = 640, .height = 480, .enableA = true, .enableB = true};
    ASSERT_EQ(flow->StartCTF(config, 0), 0);
    EXPECT_EQ(c->dmaEnInfo[fennel_dma::kEnNoi] & 0x1Eu, 0x1Eu);
    EXPECT_EQ(c->ctfWidth, 640);
    EXPECT_EQ(ctf.BufferInPoolGet(), 1u);
    ASSERT_EQ(flow->StartCTF(config, 0), 0);
    EXPECT_EQ(ctf.BufferInPoolGet(), 1u) << "the buffers held already are kept";
    ASSERT_EQ(flow->StopCTF(0, false), 0);
    EXPECT_EQ(c->dmaEnInfo[fennel_dma::kEnNoi] & 0x1Eu, 0u);
    EXPECT_EQ(ctf.BufferInPoolGet(), 1u);
    ASSERT_EQ(flow->StopCTF(0, true), 0);
    EXPECT_EQ(ctf.BufferInPoolGet(), 3u);
    ASSERT_EQ(flow->StartCTF(config, 0), 0);
    StopAndExit();
    EXPECT_EQ(ctf.BufferInPoolGet(), 3u) << "the flow's stop gives them back";
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kCtfPool, nullptr), 0);
}

std::string dumped;
int DumpTo(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    dumped += line;
    return n;
}

// The lines between the dump's markers, or "" when it printed none.
std::string Dump(CVideoFlowFennel* flow, uint32_t offset, uint32_t count, uint32_t tag,
                 bool direct) {
    dumped.clear();
    flow->DumpHWRegisters(0, offset, count, tag, direct, &DumpTo);
    return dumped;
}

TEST_F(VideoFlowTest, RegisterDumpPrintsTheRequestsImageWithinTheRegisterSpace) {
    SetupAndStart();
    const auto request = static_cast<uint32_t>(startTag);
    CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[request];
    ASSERT_NE(image, nullptr);
    constexpr uint32_t kOffset = 0x1000;
    for (uint32_t i = 0; i < 3; ++i)
        image->Words()[kOffset / 4 + i] = 0xA0 + i;
    image->Words()[CVideoFlowFennel::kDumpEndWord - 1] = 0x55;
    image->Words()[kIspRegisterSpaceBytes / 4 - 1] = 0x77;
    struct {
        uint32_t offset, count, tag;
        const char* expected;
    } cases[] = {
        {kOffset, 3, request,
         "RegDump: START\n:: 0x1000, 0xa0\n:: 0x1004, 0xa1\n"
         ":: 0x1008, 0xa2\nRegDump: END\n"},
        // The latest request: the one the flow runs.
        {kOffset + 4, 1, CVideoFlowFennel::kDumpLatestTag,
         "RegDump: START\n:: 0x1004, 0xa1\nRegDump: END\n"},
        // Count 0: up to, not including, the end word.
        {(CVideoFlowFennel::kDumpEndWord - 1) * 4, 0, request,
         "RegDump: START\n:: 0x95558, 0x55\nRegDump: END\n"},
        // A range past the register space stops at its last word.
        {kIspRegisterSpaceBytes - 4, 1000, request,
         "RegDump: START\n:: 0x97ffc, 0x77\nRegDump: END\n"},
        {0xFFFFFFF0, 4, request, "RegDump: START\nRegDump: END\n"},
        // A request that does not exist prints nothing.
        {kOffset, 3, 0x7FFF, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Dump(flow, c.offset, c.count, c.tag, false), c.expected) << c.offset;
    StopAndExit();
}

TEST_F(VideoFlowTest, DirectRegisterDumpReadsTheRegistersAfterTheFirst256Words) {
    const std::string text = Dump(flow, 0x2000, 2, CVideoFlowFennel::kDumpLatestTag, true);
    ASSERT_EQ(text.rfind("Dump direct from HW\nRegDump: START\n:: 0, ", 0), 0u) << text;
    size_t lines = 0;
    for (size_t at = text.find(":: "); at != std::string::npos; at = text.find(":: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 256u + 2u);
    EXPECT_NE(text.find(":: 0x3fc, "), std::string::npos);
    EXPECT_NE(text.find(":: 0x2004, "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 13), "RegDump: END\n");
    // Without a direct read and with no request named or running, nothing is dumped.
    EXPECT_EQ(Dump(flow, 0x2000, 2, CVideoFlowFennel::kDumpLatestTag, false), "");
}

}  // namespace
