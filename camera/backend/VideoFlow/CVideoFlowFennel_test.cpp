// The video flow's job cycle against the ISP model: a job per frame, results in order.

#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/common/util/compressed_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/LoggedLines.h"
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

// Keeps each result's frame number and whether its planes hold that frame's bytes.
class CResultSink : public CFilter {
public:
    CResultSink() : CFilter("VFlowSink", nullptr, 55, 1, 0, 0) {}
    struct sResult {
        uint32_t frame;
        bool lumaRight, chromaRight;
        bool secondRight;              // a second output came and holds the frame's bytes
        bool bayerPool;                // the Bayer pool's output travelled with the frame
        std::vector<uint8_t> picture;  // the main output's luma and chroma
    };
    std::vector<sResult> results;
    bool withheld = false;  // the frames withhold their input image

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
        // The input image travels in slot 4 with its picture, unless the frame withholds it.
        const bool input = count > 4 && buffers[4] && buffers[4]->PlaneSize(0) == kLuma;
        EXPECT_TRUE(input || withheld);
        EXPECT_FALSE(withheld && count > 4 && buffers[4]);
        std::vector<uint8_t> expected(kLuma);
        for (size_t i = 0; i < kLuma; ++i)
            expected[i] = RawByte(info.frameNumber, i);
        sResult r{info.frameNumber, false, false, false, count > 5 && buffers[5]};
        // Byte by byte: the pattern's folded checksum equals an empty plane's.
        if (count >= 1 && buffers[0]) {
            const auto* luma = static_cast<const uint8_t*>(buffers[0]->PlaneAddress(0));
            const auto* chroma = static_cast<const uint8_t*>(buffers[0]->PlaneAddress(1));
            r.picture.assign(luma, luma + kLuma);
            r.picture.insert(r.picture.end(), chroma, chroma + kChroma);
            r.lumaRight = std::memcmp(buffers[0]->PlaneAddress(0), expected.data(), kLuma) == 0;
            r.chromaRight = std::memcmp(buffers[0]->PlaneAddress(1), expected.data(), kChroma) == 0;
        }
        if (count >= 3 && buffers[2])
            r.secondRight = std::memcmp(buffers[2]->PlaneAddress(0), expected.data(), kLuma) == 0;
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
        std::vector<size_t> filled;                         // the slots that carried a buffer
        uint64_t address[CVideoFlowFennel::kAlgDataSlots];  // their first planes
        uint32_t mpMode, msMode;
        uint8_t passId, stepId;
    };
    std::vector<sNotice> notices;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        // channel, frame, request, dropped, multi-pass mode, multi-step mode, then the pass and
        // step bytes
        uint32_t words[7] = {};
        if (extra && extraBytes >= sizeof words)
            std::memcpy(words, extra, sizeof words);
        EXPECT_EQ(count, 1u);
        sNotice notice{words[1],
                       words[2],
                       words[3] != 0,
                       {},
                       {},
                       words[4],
                       words[5],
                       static_cast<uint8_t>(words[6]),
                       static_cast<uint8_t>(words[6] >> 8)};
        // The slots' buffers are the receiver's to give back.
        if (count == 1 && buffers[0]) {
            auto* slot = static_cast<CBuffer**>(buffers[0]->PlaneAddress(0));
            for (size_t k = 0; k < CVideoFlowFennel::kAlgDataSlots; ++k) {
                if (!slot[k])
                    continue;
                notice.filled.push_back(k);
                notice.address[k] = reinterpret_cast<uintptr_t>(slot[k]->PlaneAddress(0));
                slot[k]->Release();
            }
        }
        notices.push_back(notice);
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
    void SetupAndStart(uint32_t pplType = CVideoFlowFennel::kRaw2Yuv,
                       uint32_t dstEn = fennel_dma::kDstRscl0 | fennel_dma::kDstBes,
                       uint32_t source = CFlowBase::kNoDataSource) {
        SetupAndStart(SetupInfo(pplType, dstEn, source));
    }
    sFlowBaseSetupInfo SetupInfo(uint32_t pplType = CVideoFlowFennel::kRaw2Yuv,
                                 uint32_t dstEn = fennel_dma::kDstRscl0 | fennel_dma::kDstBes,
                                 uint32_t source = CFlowBase::kNoDataSource) const {
        sFlowBaseSetupInfo info{};
        info.pplType = pplType;
        info.engineClient = client;
        info.inputConfig = {0, 0, kWidth, kHeight, kWidth, source};
        info.outStream = {0, 0, kWidth, kHeight, kWidth, kNv12, 0};
        info.dstEn = dstEn;
        return info;
    }
    void SetupAndStart(const sFlowBaseSetupInfo& info) {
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
    // `fill` writes the frame's metadata.
    // `more` go after the metadata, from the frame's third buffer on.
    void Send(uint32_t n, const std::function<void(sMetaData&)>& fill = {}, uint8_t step = 0,
              const std::vector<CBuffer*>& more = {}) {
        sFlowBaseStartInfo update{};
        update.passIndex = pass;
        if (withoutRequest) {
            update.tag = CFlowBase::kNoFrameTag;
        } else {
            update.tag = startTag >= 0 ? startTag : Claim();
            startTag = -1;
            ASSERT_GE(update.tag, 0);
            given.push_back(update.tag);
        }
        uint32_t seq = 0;
        ASSERT_EQ(flow->UpdateAlgData(update, 0, &seq, 0), 0);
        CBuffer* image = raw->Get(kWaitForever);
        CBuffer* m = meta->Get(kWaitForever);
        ASSERT_NE(image, nullptr);
        auto* bytes = static_cast<uint8_t*>(image->PlaneAddress(0));
        for (size_t i = 0; i < kLuma; ++i)
            bytes[i] = RawByte(pattern >= 0 ? static_cast<uint32_t>(pattern) : n, i);
        if (fill) {
            auto* record = static_cast<sMetaData*>(m->PlaneAddress(0));
            *record = sMetaData{};
            fill(*record);
        }
        sFrameExtraInfo extra{};
        extra.frameNumber = n;
        extra.stepIndex = step;
        extra.syncCount = syncCount;
        extra.passIndex = pass;
        extra.flags = frameFlags;
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof extra));
        msg.body.list.count = static_cast<uint32_t>(2 + more.size());
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = m;
        for (size_t i = 0; i < more.size(); ++i)
            msg.body.list.buffers[2 + i] = more[i];
        std::memcpy(msg.body.list.extra, &extra, sizeof extra);
        EXPECT_EQ(frameIn->Post(&msg, kWaitForever), 0);
        image->Release();
        m->Release();
    }
    // Sends one step of frame n as the algorithm control does in a multi-step mode: the streams
    // are selected for the step that writes the frame's picture and off for the others, and the
    // next selection waits until the flow has taken the frame with its own.
    void SendStep(uint32_t n, const std::function<void(sMetaData&)>& fill, uint8_t step,
                  bool picture) {
        if (picture)
            ASSERT_EQ(flow->ConfigOutStreamSelect(0, 0, true, 0), 0);
        else
            for (uint32_t selector = 0; selector <= 4; ++selector)
                ASSERT_EQ(flow->ConfigOutStreamSelect(selector, 0, false, 0), 0);
        Send(n, fill, step);
        for (int i = 0; i < 100 && frameIn->InUse() != 0; ++i)
            Wait(1);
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
    // What Send gives the next frames: the synchronised outputs they ask for, and no request
    // (so that the flow drops them).
    uint8_t syncCount = 0;
    bool withoutRequest = false;
    // The pass of the next frames, and the raw pattern they carry (-1: their frame number's).
    uint8_t pass = 0;
    int pattern = -1;
    uint8_t frameFlags = 0;  // the frame-message flags of the next frames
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

// The main picture is written only while the main stream is selected: a frame sent while the
// algorithm control has it off goes out without one, and selecting it again brings it back.
TEST_F(VideoFlowTest, AFrameOfADeselectedMainStreamLeavesWithoutAPicture) {
    BindJobDone();
    SetupAndStart();
    const auto sendAndWait = [&](uint32_t n) {
        Send(n);
        for (int i = 0; i < 100 && sink->results.size() <= n; ++i)
            Wait(1);
    };
    sendAndWait(0);
    ASSERT_EQ(flow->ConfigOutStreamSelect(0, 0, false, 0), 0);
    sendAndWait(1);
    ASSERT_EQ(flow->ConfigOutStreamSelect(0, 0, true, 0), 0);
    sendAndWait(2);
    ASSERT_EQ(sink->results.size(), 3u);
    EXPECT_TRUE(sink->results[0].lumaRight);
    EXPECT_EQ(sink->results[1].frame, 1u);
    EXPECT_TRUE(sink->results[1].picture.empty()) << "no main picture while deselected";
    EXPECT_TRUE(sink->results[2].lumaRight);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 0u);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
}

// The pipelines that do not start from the raw scaler: each frame's picture reaches the main
// output through the DMAs of its own job (the engine model copies what a job reads into what
// it writes), on the data source the pipeline runs on.
TEST_F(VideoFlowTest, EachPipelineTypeWritesTheFramesPictureThroughItsOwnJob) {
    struct sCase {
        uint32_t pplType;
        uint32_t dstEn;
        bool chromaWritten;  // the single copy writes the luma plane only
    };
    const sCase cases[] = {
        {CVideoFlowFennel::kYuv2Yuv, fennel_dma::kDstBes, true},
        {CVideoFlowFennel::kSingleCopy, fennel_dma::kDstBes, false},
    };
    BindJobDone();
    uint32_t n = 0;
    for (const sCase& t : cases) {
        SCOPED_TRACE(t.pplType);
        sink->results.clear();
        SetupAndStart(t.pplType, t.dstEn);
        constexpr uint32_t kFrames = 5;
        for (uint32_t i = 0; i < kFrames; ++i)
            Send(n + i);
        for (int i = 0; i < 100 && sink->results.size() < kFrames; ++i)
            Wait(1);
        ASSERT_EQ(sink->results.size(), kFrames);
        for (uint32_t i = 0; i < kFrames; ++i) {
            EXPECT_EQ(sink->results[i].frame, n + i);
            EXPECT_TRUE(sink->results[i].lumaRight) << i;
            if (t.chromaWritten)
                EXPECT_TRUE(sink->results[i].chromaRight) << i;
        }
        EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 0u);
        StopAndExit();
        EXPECT_TRUE(PoolsFull());
        n += kFrames;
    }
}

// A YUV picture of a two-plane format is read with its chroma plane: by the YUV-to-YUV job's
// input and by the replay's read of the picture it replays. A raw channel's input has its bit.
TEST_F(VideoFlowTest, YuvInputsOfTwoPlaneFormatsReadTheirChroma) {
    constexpr uint32_t kYuvChromaInputDma = 171;
    constexpr uint32_t kReplayChromaDma = 177;
    const size_t sizes[] = {kLuma, kChroma};
    const size_t align[] = {64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(kRawBuffers, 2, sizes, align);
    CBufferPoolStatic pictures("yuvIn", nullptr, TestMemory(bytes), bytes, kRawBuffers, 2, sizes,
                               align, nullptr);
    CBufferPoolStatic* rawPool = raw;
    raw = &pictures;  // the frames bring two-plane pictures
    BindJobDone();
    const auto* c = flow->FennelChannelInfo(0);
    const auto chromaRead = [&](uint32_t id) {
        for (uint32_t k = 0; k < c->slotCount; ++k)
            if (const CISPLogicalDMAFennel* dma =
                    client->Manager(c->dmaMgrSlots[k].manager)->Existing(id);
                dma && dma->enable)
                return true;
        return false;
    };
    struct sCase {
        uint32_t pplType;
        uint32_t source;
        uint32_t dma;
    };
    uint32_t n = 0;
    for (const sCase& t :
         {sCase{CVideoFlowFennel::kYuv2Yuv, CFlowBase::kNoDataSource, kYuvChromaInputDma},
          sCase{CVideoFlowFennel::kYuvReplay, CVideoFlowFennel::kYuvSource, kReplayChromaDma}}) {
        SCOPED_TRACE(t.pplType);
        sink->results.clear();
        sFlowBaseSetupInfo info = SetupInfo(t.pplType, fennel_dma::kDstBes, t.source);
        info.inputConfig.format = kNv12;
        SetupAndStart(info);
        ASSERT_EQ(flow->ConfigOutStreamSelect(0, 0, true, 0), 0);
        Send(n++);
        for (int i = 0; i < 100 && sink->results.empty(); ++i)
            Wait(1);
        ASSERT_EQ(sink->results.size(), 1u);
        EXPECT_TRUE(chromaRead(t.dma));
        EXPECT_EQ(c->dmaEnInfo[fennel_dma::kEnGeneral], 0u) << "no raw input";
        StopAndExit();
    }
    raw = rawPool;
    SetupAndStart();
    EXPECT_EQ(c->dmaEnInfo[fennel_dma::kEnGeneral], 1u << 2) << "channel 0's raw input";
    given.push_back(startTag);
    StopAndExit();
    EXPECT_EQ(pictures.BufferInPoolGet(), kRawBuffers);
    EXPECT_TRUE(PoolsFull());
}

// A raw input read twice runs on the dual-input source: each read on its own rectangle of the
// one buffer, both with the input's mode flags.
TEST_F(VideoFlowTest, ADualInputReadsEachRectangleOfTheFrame) {
    BindJobDone();
    sFlowBaseSetupInfo info{};
    info.pplType = CVideoFlowFennel::kRaw2Yuv;
    info.engineClient = client;
    info.inputConfig = {0, 0, kWidth, kHeight, kWidth, CFlowBase::kNoDataSource};
    info.inputConfig.inputMode = 2;
    info.inputConfig.dualInput = 1;
    info.inputConfig.firstRect = {0, 0, kWidth, kHeight};
    info.inputConfig.secondRect = {0, kHeight / 2, kWidth, kHeight / 2};
    info.outStream = {0, 0, kWidth, kHeight, kWidth, kNv12, 0};
    info.dstEn = fennel_dma::kDstRscl0 | fennel_dma::kDstBes;
    ASSERT_EQ(flow->SetupFlow(info, 0), 0);
    sFlowBaseStartInfo start{};
    start.tag = Claim();
    ASSERT_GE(start.tag, 0);
    ASSERT_EQ(flow->StartFlow(start, 0), 0);
    startTag = start.tag;
    Send(0);
    for (int i = 0; i < 100 && sink->results.empty(); ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_TRUE(sink->results[0].lumaRight);
    ASSERT_FALSE(isp->jobs().empty());
    EXPECT_EQ(isp->jobs().back().source, CVideoFlowFennel::kDualInputSource);
    const auto* c = flow->FennelChannelInfo(0);
    bool seen = false;
    for (uint32_t k = 0; k < c->slotCount; ++k) {
        CISPLogicalDMAManagerFennel* m = client->Manager(c->dmaMgrSlots[k].manager);
        const CISPLogicalDMAFennel* first = m->Existing(23);
        const CISPLogicalDMAFennel* second = m->Existing(CVideoFlowFennel::kSecondInputDma);
        if (!first || !second || !first->enable || !second->enable)
            continue;
        seen = true;
        EXPECT_EQ(first->height, kHeight);
        EXPECT_EQ(second->offsetY, kHeight / 2u);
        EXPECT_EQ(second->height, kHeight / 2u);
        EXPECT_EQ(second->baseAddress, first->baseAddress) << "one buffer";
        EXPECT_TRUE(first->fmtFlagA && !first->fmtFlagB) << "mode 2: the first flag only";
        EXPECT_TRUE(second->fmtFlagA && !second->fmtFlagB);
    }
    EXPECT_TRUE(seen);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
}

// A pipeline without engine work sends its frames at once, with their input and no picture,
// and a replay needs the data source its input names.
TEST_F(VideoFlowTest, FramesWithoutEngineWorkCompleteAtOnceAndAReplayNeedsItsSource) {
    BindJobDone();
    SetupAndStart(CVideoFlowFennel::kNoEngine, fennel_dma::kDstBes);
    for (uint32_t n = 0; n < 4; ++n)
        Send(n);
    for (int i = 0; i < 100 && sink->results.size() < 4; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 4u);
    for (uint32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(sink->results[n].frame, n);
        EXPECT_FALSE(sink->results[n].lumaRight);
    }
    EXPECT_EQ(flow->ChannelInfo(0)->jobDoneCnt, 4u);
    EXPECT_EQ(yuv->BufferInPoolGet(), kYuvBuffers);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());

    sFlowBaseSetupInfo replay{};
    replay.pplType = CVideoFlowFennel::kYuvReplay;
    replay.engineClient = client;
    replay.inputConfig = {0, 0, kWidth, kHeight, kWidth, CFlowBase::kNoDataSource};
    replay.outStream = {0, 0, kWidth, kHeight, kWidth, kNv12, 0};
    replay.dstEn = fennel_dma::kDstBes;
    EXPECT_NE(flow->SetupFlow(replay, 0), 0);
    replay.pplType = 7;
    replay.inputConfig.dataSourceOverride = CVideoFlowFennel::kYuvSource;
    EXPECT_NE(flow->SetupFlow(replay, 0), 0);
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
    // The time-out is told at the error level, with a dump of the engine's registers.
    flow->DbgLevelSet(kDbgLevelError);
    kfx::testing::LoggedLines lines(kfx::testing::LoggedLines::kErrors |
                                    kfx::testing::LoggedLines::kPrints);
    const uint64_t before = kfx::os::Ticks();
    ASSERT_EQ(flow->StopFlow(0), 0);
    // Three seconds of polling every 10 ms; each delay may take its tick more.
    const uint64_t waitedMs = (kfx::os::Ticks() - before) * 1000 / kfx::os::TicksPerSecond();
    EXPECT_GE(waitedMs, 3000u);
    EXPECT_LE(waitedMs, 3300u);
    const size_t told = lines.Text().find("No response from ispEngine for ch=0!!!");
    EXPECT_NE(told, std::string::npos) << lines.Text();
    EXPECT_NE(lines.Text().find("RegDump: END", told), std::string::npos);
    EXPECT_EQ(flow->ChannelInfo(0)->state, CFlowBase::kConfigured);
    EXPECT_TRUE(sink->results.empty());
    for (uint32_t source : CVideoFlowFennel::kDoneSources)
        client->Unmask(source);
    ASSERT_EQ(flow->ExitFlow(0), 0);
    FlushSent();
    EXPECT_TRUE(PoolsFull());
}

// The engine's DMA managers pass from stream to stream. A set-up's managers start with every DMA
// off, whatever an earlier stream left on in them, and an exit gives them back with every DMA off:
// none keeps the address of a buffer that its stream's stop freed.
TEST_F(VideoFlowTest, ASetUpsManagersStartWithEveryDmaOffAndExitGivesThemBackOff) {
    constexpr uint32_t kStatsDma = 146;  // the colour block's statistics
    const auto switchOn = [&](CISPLogicalDMAManagerFennel* m) {
        CISPLogicalDMAFennel* dma = m->GetDma(kStatsDma, 0);
        dma->baseAddress = 0x40000;
        dma->Enable(true);
    };
    const auto on = [&](uint32_t manager) {
        const CISPLogicalDMAFennel* dma = client->Manager(manager)->Existing(kStatsDma);
        return dma && dma->enable;
    };
    for (uint32_t i = 0; CISPLogicalDMAManagerFennel* m = client->Manager(i); ++i)
        switchOn(m);
    ASSERT_EQ(flow->SetupFlow(SetupInfo(), 0), 0);
    const auto* c = flow->FennelChannelInfo(0);
    ASSERT_EQ(c->slotCount, CVideoFlowFennel::kDmaMgrSlots);
    std::vector<uint32_t> taken;
    for (uint32_t k = 0; k < c->slotCount; ++k) {
        taken.push_back(c->dmaMgrSlots[k].manager);
        EXPECT_FALSE(on(taken.back())) << k;
        switchOn(client->Manager(taken.back()));
    }
    ASSERT_EQ(flow->ExitFlow(0), 0);
    for (uint32_t manager : taken)
        EXPECT_FALSE(on(manager)) << manager;
}

// The engine's queue stays short: with three jobs of the channel in the engine the next frames
// wait in the input queue, however many slots and frames in flight the channel could still take.
TEST_F(VideoFlowTest, AtMostThreeJobsOfAChannelAreInTheEngine) {
    BindJobDone();
    SetupAndStart();
    for (uint32_t source : CVideoFlowFennel::kDoneSources)
        client->Mask(source);
    for (uint32_t n = 0; n < kRawBuffers; ++n)
        Send(n);
    Wait(5);
    const auto* d = flow->ChannelInfo(0);
    EXPECT_EQ(d->jobPendingCnt, 3u);
    EXPECT_EQ(d->inFrameQ->Count(), kRawBuffers - 3);
    EXPECT_EQ(d->frameDropped, 0u);
    ASSERT_EQ(flow->StopFlow(0), 0);
    for (uint32_t source : CVideoFlowFennel::kDoneSources)
        client->Unmask(source);
    ASSERT_EQ(flow->ExitFlow(0), 0);
    FlushSent();
    EXPECT_TRUE(PoolsFull());
}

// The report counts the drops after the stream's first second, whose length the first frame's
// rate gives; every drop counts in the channel's total.
TEST_F(VideoFlowTest, DropsOfTheStreamsFirstSecondStayOutOfTheReport) {
    BindJobDone();
    SetupAndStart();
    std::vector<CBuffer*> taken;
    while (CBuffer* b = yuv->Get(0))
        taken.push_back(b);
    Send(0, [](sMetaData& m) { m.frameRateQ8 = 2 << 8; });
    for (uint32_t n = 1; n < 6; ++n)
        Send(n);
    Wait(5);
    const auto* d = flow->ChannelInfo(0);
    EXPECT_EQ(d->frameRate, 2u);
    EXPECT_EQ(d->frameDropped, 6u);
    EXPECT_EQ(d->dropsInWindow, 4u) << "frames 2 to 5, taken once two frames had been";
    for (CBuffer* b : taken)
        b->Release();
    StopAndExit();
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

// A frame that withholds its input image leaves with its picture only; the image goes back.
TEST_F(VideoFlowTest, AFrameThatWithholdsItsInputLeavesWithoutIt) {
    BindJobDone();
    SetupAndStart();
    frameFlags = kFrameFlagRetain;
    sink->withheld = true;
    for (uint32_t n = 0; n < 2; ++n)
        Send(n);
    for (int i = 0; i < 100 && sink->results.size() < 2; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 2u);
    for (const auto& r : sink->results)
        EXPECT_TRUE(r.lumaRight) << r.frame;
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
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

// A flow set up without an output stream writes no picture but still runs each frame's job, for
// its statistics: no frame waits for or is dropped for want of an output buffer.
TEST_F(VideoFlowTest, AFlowWithoutAnOutputStreamRunsItsJobsWithoutAPicture) {
    BindJobDone();
    sFlowBaseSetupInfo info = SetupInfo(CVideoFlowFennel::kRaw2Yuv, fennel_dma::kDstRscl0);
    info.outStreamCount = 0;
    SetupAndStart(info);
    std::vector<CBuffer*> taken;
    while (CBuffer* b = yuv->Get(0))
        taken.push_back(b);
    for (uint32_t n = 0; n < 4; ++n)
        Send(n);
    for (int i = 0; i < 100 && flow->ChannelInfo(0)->jobDoneCnt < 4; ++i)
        Wait(1);
    EXPECT_EQ(flow->ChannelInfo(0)->jobDoneCnt, 4u);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 0u);
    ASSERT_EQ(algo->notices.size(), 4u);
    for (const auto& notice : algo->notices)
        EXPECT_FALSE(notice.dropped) << notice.frame;
    EXPECT_EQ(raw->BufferInPoolGet(), kRawBuffers);
    for (CBuffer* b : taken)
        b->Release();
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
}

// A paired camera's frame waits for an output buffer while its own input pool can still give
// frames; once the input pool is empty the oldest waiting frame gives way.
TEST_F(VideoFlowTest, PairedFramesWaitForOutputBuffersWhileTheirInputPoolLasts) {
    BindJobDone();
    SetupAndStart();
    std::vector<CBuffer*> taken;
    while (CBuffer* b = yuv->Get(0))
        taken.push_back(b);
    syncCount = CVideoFlowFennel::kPairedSyncCount;
    for (uint32_t n = 0; n < kRawBuffers; ++n)
        Send(n);
    Wait(5);
    EXPECT_TRUE(sink->results.empty());
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 1u) << "the input pool ran dry once";
    EXPECT_EQ(flow->ChannelInfo(0)->inFrameQ->Count(), kRawBuffers - 1);
    for (CBuffer* b : taken)
        b->Release();
    Send(kRawBuffers);
    for (int i = 0; i < 100 && sink->results.size() < kRawBuffers; ++i)
        Wait(1);
    std::vector<uint32_t> frames;
    for (const auto& r : sink->results)
        frames.push_back(r.frame);
    EXPECT_EQ(frames, (std::vector<uint32_t>{1, 2, 3, 4}));
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
}

// The RSM block writes its output, in its plain form, into the second plane of a buffer of its
// pool, which comes back with the frame.
TEST_F(VideoFlowTest, TheRsmOutputGoesIntoTheSecondPlaneOfItsPoolsBuffer) {
    const size_t sizes[] = {kLuma, kLuma};
    const size_t align[] = {64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(2, 2, sizes, align);
    uint8_t* memory = static_cast<uint8_t*>(TestMemory(bytes));
    CBufferPoolStatic rsm("rsm", nullptr, memory, bytes, 2, 2, sizes, align, nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kRsmPool, &rsm), 0);
    BindJobDone();
    SetupAndStart();
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnRsm, 5, true), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(
                  0, fennel_dma::kDstRscl0 | fennel_dma::kDstBes | fennel_dma::kDstRsm),
              0);
    Send(0);
    for (int i = 0; i < 100 && sink->results.empty(); ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 1u);
    const auto* c = flow->FennelChannelInfo(0);
    bool written = false;
    for (uint32_t k = 0; k < c->slotCount; ++k) {
        CISPLogicalDMAManagerFennel* m = client->Manager(c->dmaMgrSlots[k].manager);
        const CISPLogicalDMAFennel* plain = m->Existing(CVideoFlowFennel::kRsmPlainDma);
        const CISPLogicalDMAFennel* fusion = m->Existing(CVideoFlowFennel::kRsmFusionDma);
        if (plain && plain->enable) {
            written = true;
            // Beyond the first plane of one of the pool's buffers.
            EXPECT_GE(plain->baseAddress, reinterpret_cast<uintptr_t>(memory) + kLuma);
            EXPECT_LT(plain->baseAddress, reinterpret_cast<uintptr_t>(memory) + bytes);
            EXPECT_TRUE(!fusion || !fusion->enable);
        }
    }
    EXPECT_TRUE(written);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(rsm.BufferInPoolGet(), 2u);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kRsmPool, nullptr), 0);
}

// The Bayer pool's output travels with its frame; a frame that asks for its reserve waits while
// the RSM or multi-scale pool has no buffer free, and is dropped on a channel without them.
TEST_F(VideoFlowTest, BayerPoolOutputTravelsWithTheFrameAndAReserveWaitsForItsPools) {
    const size_t sizes[] = {kLuma, kLuma, kLuma, kLuma};
    const size_t align[] = {64, 64, 64, 64};
    const size_t bayerBytes = CBufferPoolStatic::PoolSizeGet(2, 1, sizes, align);
    CBufferPoolStatic bayer("bayer", nullptr, TestMemory(bayerBytes), bayerBytes, 2, 1, sizes,
                            align, nullptr);
    CBufferPoolStatic rsm("rsm", nullptr, 1, 2, sizes, align, nullptr);
    CBufferPoolStatic ms("ms", nullptr, 1, 4, sizes, align, nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, fennel_dma::kPoolBayer, &bayer), 0);
    BindJobDone();
    SetupAndStart(CVideoFlowFennel::kRaw2Yuv,
                  fennel_dma::kDstRscl0 | fennel_dma::kDstBes | fennel_dma::kDstBayer);
    Send(0);
    for (int i = 0; i < 100 && sink->results.size() < 1; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_TRUE(sink->results[0].bayerPool);
    EXPECT_TRUE(sink->results[0].lumaRight);

    frameFlags = kFrameFlagHalfResOut;
    Send(1);
    Wait(5);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 1u);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kRsmPool, &rsm), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kMsPool, &ms), 0);
    CBuffer* lent = rsm.Get(0);
    ASSERT_NE(lent, nullptr);
    Send(2);
    Wait(20);
    EXPECT_EQ(sink->results.size(), 1u) << "the reserve is not there yet";
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 1u);
    // The waiting frame is prepared again with the next frame's arrival.
    lent->Release();
    frameFlags = 0;
    Send(3);
    for (int i = 0; i < 100 && sink->results.size() < 3; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 3u);
    EXPECT_EQ(sink->results[1].frame, 2u);
    EXPECT_EQ(sink->results[2].frame, 3u);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(bayer.BufferInPoolGet(), 2u);
    EXPECT_EQ(rsm.BufferInPoolGet(), 1u);
    for (size_t slot :
         {fennel_dma::kPoolBayer, CVideoFlowFennel::kRsmPool, CVideoFlowFennel::kMsPool})
        ASSERT_EQ(flow->BindBufferPool(0, 0, slot, nullptr), 0);
}

// A frame that asks to be deferred waits in the job queue while the channel has a job in the
// engine, and goes once that job is done; the frames leave in order with their pictures.
TEST_F(VideoFlowTest, ADeferredFrameWaitsForTheEngineToEmpty) {
    BindJobDone();
    SetupAndStart();
    isp->HoldCompletions(true);
    const size_t jobs = isp->jobs().size();
    Send(0);
    frameFlags = kFrameFlagDefer;
    Send(1);
    frameFlags = 0;
    Wait(2);
    EXPECT_EQ(isp->jobs().size(), jobs + 1) << "the deferred frame's job waits";
    EXPECT_EQ(flow->ChannelInfo(0)->ispJobQ->Count(), 1u);
    isp->HoldCompletions(false);
    isp->ReleaseHeld();
    for (int i = 0; i < 100 && sink->results.size() < 2; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 2u);
    for (uint32_t n = 0; n < 2; ++n) {
        EXPECT_EQ(sink->results[n].frame, n);
        EXPECT_TRUE(sink->results[n].lumaRight) << n;
    }
    EXPECT_EQ(isp->jobs().size(), jobs + 2);
    EXPECT_EQ(flow->ChannelInfo(0)->ispJobQ->Count(), 0u);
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
    info.pplType = 7;  // not a pipeline of this flow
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

// The scaler's destination follows the streams that write it: with two streams the auxiliary one
// joins it, and a single stream of the second scaler is the auxiliary destination alone. The
// set-up's record fills its selector's slot, and a selection says whether its streams go to the
// sink.
TEST_F(VideoFlowTest, TheScalerDestinationsAndTheSinkFollowTheStreams) {
    const auto* c = flow->FennelChannelInfo(0);
    constexpr uint32_t kMain = fennel_dma::kDstRscl0 | fennel_dma::kDstBes;
    constexpr uint32_t kScalers = fennel_dma::kDstBes | fennel_dma::kDstBesAux;
    constexpr uint8_t kSecondScaler = 0x16;
    sFlowBaseSetupInfo info{};
    info.pplType = CVideoFlowFennel::kRaw2Yuv;
    info.engineClient = client;
    info.inputConfig = {0, 0, kWidth, kHeight, kWidth, CFlowBase::kNoDataSource};
    info.outStream = {0, 0, kWidth, kHeight, kWidth, kNv12, 0, kSecondScaler};
    info.dstEn = kMain;
    ASSERT_EQ(flow->SetupFlow(info, 0), 0);
    EXPECT_EQ(c->dstEn & kScalers, fennel_dma::kDstBesAux) << "set up with the second scaler's";
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, kMain), 0);
    EXPECT_EQ(c->dstEn & kScalers, fennel_dma::kDstBesAux);
    const sFlowBaseOutStrmConfig two[2] = {
        {0, 0, kWidth, kHeight, kWidth, kNv12, 0, 2},
        {0, 0, kWidth / 2, kHeight / 2, kWidth, kNv12, 0, kSecondScaler}};
    ASSERT_EQ(flow->ConfigOutStream(0, two, 2, 0), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, kMain), 0);
    EXPECT_EQ(c->dstEn & kScalers, kScalers) << "two streams";
    ASSERT_EQ(flow->ConfigOutStream(0, two, 1, 0), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, kMain), 0);
    EXPECT_EQ(c->dstEn & kScalers, fennel_dma::kDstBes) << "the first scaler's alone";

    // The colour block's stream written but kept from the sink, then sent on.
    const sFlowBaseOutStrmConfig colour{0, 0, kWidth, kHeight, kWidth, kNv12, 0, 2};
    ASSERT_EQ(flow->ConfigOutStream(CVideoFlowFennel::kClrSelector, &colour, 1, 0), 0);
    ASSERT_EQ(flow->ConfigOutStreamSelect(CVideoFlowFennel::kClrSelector, 0, true, 0, false), 0);
    EXPECT_NE(c->outSel[0] & 1u << CVideoFlowFennel::kClrSelector, 0u);
    EXPECT_FALSE(c->outStrmConfig[CVideoFlowFennel::kClrSelector][0].ToSink());
    ASSERT_EQ(flow->ConfigOutStreamSelect(CVideoFlowFennel::kClrSelector, 0, true, 0), 0);
    EXPECT_TRUE(c->outStrmConfig[CVideoFlowFennel::kClrSelector][0].ToSink());
    ASSERT_EQ(flow->ConfigOutStreamSelect(CVideoFlowFennel::kClrSelector, 0, false, 0, false), 0);
    EXPECT_EQ(c->outSel[0] & 1u << CVideoFlowFennel::kClrSelector, 0u);
    EXPECT_TRUE(c->outStrmConfig[CVideoFlowFennel::kClrSelector][0].ToSink())
        << "a stream turned off keeps its sink";
    ASSERT_EQ(flow->ExitFlow(0), 0);

    // Set up for the colour block's output alone, in a multi-pass mode.
    info.outStream = colour;
    info.outSelector = CVideoFlowFennel::kClrSelector;
    info.mpMode = 2;
    info.passCount = 4;
    ASSERT_EQ(flow->SetupFlow(info, 0), 0);
    EXPECT_EQ(c->outStrmConfig[CVideoFlowFennel::kClrSelector][0].width, kWidth);
    EXPECT_EQ(c->outStrmConfig[0][0].width, 0);
    EXPECT_EQ(flow->ChannelInfo(0)->mpMode, 2u);
    EXPECT_EQ(flow->ChannelInfo(0)->maxPasses[2], 4u);
    ASSERT_EQ(flow->ExitFlow(0), 0);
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
    EXPECT_EQ(flow->SetFrameCompanionMCacheConfig(0, 7, 3), -1);
    ASSERT_EQ(flow->SetFrameCompanionMCacheConfig(0, 7, 2), 0);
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

// A new input window reaches the frames after it, and names their data source only when it
// overrides one; the geometric-correction flags are kept as given.
TEST_F(VideoFlowTest, AnInputUpdateReachesTheNextFramesAndOverridesTheSourceOnlyWhenAsked) {
    BindJobDone();
    SetupAndStart();
    const auto* c = flow->FennelChannelInfo(0);
    const int32_t source = c->base.dataSource;
    EXPECT_EQ(source, static_cast<int32_t>(CVideoFlowFennel::kRaw2YuvSourceBase));
    sFlowBaseInputConfig input = c->base.inputConfig;
    input.x = 8;
    input.width = kWidth - 8;
    ASSERT_EQ(flow->UpdateInputConfig(input, 0), 0);
    EXPECT_EQ(c->base.inputConfig.x, 8);
    EXPECT_EQ(c->base.inputConfig.width, kWidth - 8);
    EXPECT_EQ(c->base.dataSource, source) << "no override, the source stays";
    input.x = 0;
    input.width = kWidth;
    input.dataSourceOverride = 33;
    ASSERT_EQ(flow->UpdateInputConfig(input, 0), 0);
    EXPECT_EQ(c->base.dataSource, 33);
    input.dataSourceOverride = CFlowBase::kNoDataSource;
    ASSERT_EQ(flow->UpdateInputConfig(input, 0), 0);
    EXPECT_EQ(c->base.dataSource, 33) << "a later update without override keeps it";

    ASSERT_EQ(flow->EnableTileGDC(true, false, 0), 0);
    EXPECT_EQ(c->base.tileGDC[0], 1);
    EXPECT_EQ(c->base.tileGDC[1], 0);
    ASSERT_EQ(flow->EnableTileGDC(false, true, 0), 0);
    EXPECT_EQ(c->base.tileGDC[0], 0);
    EXPECT_EQ(c->base.tileGDC[1], 1);
    given.push_back(startTag);  // no frame ran on the flow's first request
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
    streams[1].format = 0;                                                         // luma only
    streams[1].flags = static_cast<uint8_t>((streams[1].flags & ~0x30u) | 0x10u);  // scaler 1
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

// The second scaler's destination goes with a second stream: set up with two streams a job
// declares it and the second picture is written; once the streams are one again and the
// destinations chosen anew, it is gone, and it comes back with the stream. A single stream of the
// second scaler is written through that destination alone.
TEST_F(VideoFlowTest, ASecondStreamsDestinationComesAndGoesWithTheStream) {
    const size_t sizes[] = {kLuma};
    const size_t align[] = {64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(3, 1, sizes, align);
    CBufferPoolStatic second("second", nullptr, TestMemory(bytes), bytes, 3, 1, sizes, align,
                             nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kSecondOutPool, &second), 0);
    BindJobDone();
    constexpr uint32_t kAsked = fennel_dma::kDstRscl0 | fennel_dma::kDstBes;
    sFlowBaseSetupInfo info = SetupInfo();
    info.secondOutStream = {0, 0, kWidth, kHeight, kWidth, 0, 0, 1u << 2 | 1u << 4};  // scaler 1
    info.outStreamCount = 2;
    SetupAndStart(info);
    const auto* c = flow->FennelChannelInfo(0);
    const sFlowBaseOutStrmConfig streams[2] = {info.outStream, info.secondOutStream};
    ASSERT_EQ(flow->ConfigOutStream(0, streams, 2, 0), 0);
    EXPECT_EQ(c->dstEn, kAsked | fennel_dma::kDstBesAux) << "the set-up's two streams";
    // Whether the last job ran back-end scaler 1's section, which the auxiliary destination
    // declares.
    const auto secondScalerRan = [&] {
        constexpr uint32_t kScaler1Section = 37;
        const auto& sections = isp->jobs().back().sections;
        return std::find(sections.begin(), sections.end(), kScaler1Section) != sections.end();
    };
    const auto frame = [&](uint32_t n) {
        Send(n);
        for (int i = 0; i < 100 && sink->results.size() <= n; ++i)
            Wait(1);
        ASSERT_EQ(sink->results.size(), n + 1);
        EXPECT_TRUE(sink->results[n].lumaRight) << n;
    };
    frame(0);
    EXPECT_TRUE(sink->results[0].secondRight);
    EXPECT_TRUE(secondScalerRan());

    ASSERT_EQ(flow->ConfigOutStream(0, streams, 1, 0), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, kAsked), 0);
    EXPECT_EQ(c->dstEn, kAsked) << "one stream again";
    frame(1);
    EXPECT_FALSE(sink->results[1].secondRight);
    EXPECT_FALSE(secondScalerRan());

    ASSERT_EQ(flow->ConfigOutStream(0, streams, 2, 0), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, kAsked), 0);
    EXPECT_EQ(c->dstEn, kAsked | fennel_dma::kDstBesAux) << "the second stream is back";
    frame(2);
    EXPECT_TRUE(sink->results[2].secondRight);
    EXPECT_TRUE(secondScalerRan());
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(second.BufferInPoolGet(), 3u);

    // One stream, of the second scaler: its picture is written through the auxiliary destination.
    sFlowBaseSetupInfo alone = SetupInfo();
    alone.outStream.flags = 1u << 4;
    sink->results.clear();
    SetupAndStart(alone);
    EXPECT_EQ(c->dstEn, fennel_dma::kDstRscl0 | fennel_dma::kDstBesAux);
    frame(0);
    EXPECT_TRUE(secondScalerRan());
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, kAsked), 0);
    EXPECT_EQ(c->dstEn, fennel_dma::kDstRscl0 | fennel_dma::kDstBesAux);
    // A stream of no scaler is refused, and so is a set-up of more streams than the scalers.
    sFlowBaseOutStrmConfig none = alone.outStream;
    none.flags = 3u << 4;
    EXPECT_EQ(flow->ConfigOutStream(0, &none, 1, 0), -1);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    sFlowBaseSetupInfo many = SetupInfo();
    many.outStreamCount = 3;
    EXPECT_EQ(flow->SetupFlow(many, 0), -1);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kSecondOutPool, nullptr), 0);
}

// A stream with the window flag is written at the origin, cut to its rectangle, at the size that
// the frame's metadata gives its scaler.
TEST_F(VideoFlowTest, AWindowedStreamTakesItsScalersSizeFromTheFramesMetadata) {
    BindJobDone();
    SetupAndStart();
    const auto* c = flow->FennelChannelInfo(0);
    sFlowBaseOutStrmConfig stream = c->base.outStream;
    stream.x = 8;
    stream.y = 2;
    stream.flags |= 0x80;
    ASSERT_EQ(flow->ConfigOutStream(0, &stream, 1, 0), 0);
    Send(0, [](sMetaData& m) {
        m.besOutSize[0] = {48, 12};
        m.besOutSize[1] = {16, 4};
    });
    for (int i = 0; i < 100 && sink->results.empty(); ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 1u);
    bool written = false;
    for (uint32_t k = 0; k < c->slotCount; ++k)
        if (const CISPLogicalDMAFennel* dma =
                client->Manager(c->dmaMgrSlots[k].manager)->Existing(183);
            dma && dma->enable) {
            written = true;
            EXPECT_EQ(
                std::vector<int>({int(dma->offsetX), int(dma->offsetY), dma->width, dma->height}),
                std::vector<int>({0, 0, 48, 12}));
            EXPECT_EQ(std::vector<int>({dma->cropX0, dma->cropY0, dma->cropX1, dma->cropY1}),
                      std::vector<int>({8, 2, 8 + kWidth, 2 + kHeight}));
        }
    EXPECT_TRUE(written);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
}

// The CTF capture: its enables reach the noise block's DMAs, its two buffers come from the CTF
// pool once and stay across a second start, and a stop that asks for it gives them back.
// Frames that run the noise block alternate the two CTF buffers as reference and output; the
// first after a start, and the one after a dropped frame, start without a reference, which the
// job's register image tells the block.
TEST_F(VideoFlowTest, CtfBuffersAlternateAndNewSettingsSkipTheReference) {
    const size_t sizes[] = {kLuma, kLuma};
    const size_t align[] = {64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(2, 2, sizes, align);
    CBufferPoolStatic ctf("ctf", nullptr, TestMemory(bytes), bytes, 2, 2, sizes, align, nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kCtfPool, &ctf), 0);
    BindJobDone();
    SetupAndStart(CVideoFlowFennel::kRaw2Yuv,
                  fennel_dma::kDstRscl0 | fennel_dma::kDstBes | fennel_dma::kDstNoi);
    const CVideoFlowFennel::sCtfConfig config{0, 0, kWidth, kHeight, true, false};
    ASSERT_EQ(flow->StartCTF(config, 0), 0);
    const auto* c = flow->FennelChannelInfo(0);
    CBuffer* const first[2] = {c->ctfBuffer[0], c->ctfBuffer[1]};
    ASSERT_TRUE(first[0] && first[1]);
    // The register word of the request that the next frame runs, cleared beforehand.
    const auto noReference = [&](int16_t tag) {
        return CIspEngineClientFennel::ppReqList[tag]
                   ->Words()[fennel_dma::kCtfNoReferenceRegister / 4] &
               1u;
    };
    for (uint32_t n = 0; n < 3; ++n) {
        const int16_t tag = startTag >= 0 ? startTag : Claim();
        ASSERT_GE(tag, 0);
        CIspEngineClientFennel::ppReqList[tag]->Words()[fennel_dma::kCtfNoReferenceRegister / 4] =
            0;
        startTag = tag;
        Send(n);
        for (int i = 0; i < 100 && sink->results.size() < n + 1; ++i)
            Wait(1);
        ASSERT_EQ(sink->results.size(), n + 1);
        EXPECT_EQ(noReference(tag), n == 0 ? 1u : 0u) << n;
        // The buffer just written is the next frame's reference.
        EXPECT_EQ(c->ctfBuffer[0], first[(n + 1) % 2]) << n;
    }
    EXPECT_FALSE(c->ctfNewSettings);
    withoutRequest = true;  // dropped
    Send(3);
    Wait(5);
    EXPECT_TRUE(c->ctfNewSettings);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(ctf.BufferInPoolGet(), 2u);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kCtfPool, nullptr), 0);
}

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

// Keeps what reaches one of the flow's pyramid outputs: the buffers and the words after them.
class CPyramidSink : public CFilter {
public:
    explicit CPyramidSink(const char* name) : CFilter(name, nullptr, 57, 1, 0, 0) {}
    struct sMessage {
        std::vector<CBuffer*> buffers;  // as they came; only compared, not read
        uint32_t words[3];
    };
    std::vector<sMessage> messages;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        sMessage m{{buffers, buffers + count}, {}};
        if (extra)
            std::memcpy(m.words, extra, std::min(extraBytes, sizeof m.words));
        messages.push_back(m);
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// Frames of a synchronised output leave in pairs on output 2 with their picture, metadata and
// host metadata; a pair whose first frame is dropped is not sent, one whose second is still sends
// its first. The sync input's frames are forwarded two by two.
TEST_F(VideoFlowTest, SynchronisedOutputsLeaveInWholePairs) {
    CPipe syncPipe("VFlowSyncBufOut", nullptr, 16);
    CPyramidSink synced("SyncIn");
    ASSERT_EQ(synced.Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(synced.Setup(), 0);
    ASSERT_EQ(synced.BindInput(0, &syncPipe), 0);
    ASSERT_EQ(synced.Start(), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutSync, &syncPipe), 0);
    BindJobDone();
    SetupAndStart();
    ASSERT_EQ(flow->EnableSyncOutput(true, 0), 0);
    syncCount = 2;
    const std::vector<bool> dropped = {false, false, true, false, false, true, false, false};
    for (uint32_t n = 0; n < dropped.size(); ++n) {
        withoutRequest = dropped[n];
        Send(n);
    }
    withoutRequest = false;
    for (int i = 0; i < 100 && synced.messages.size() < 5; ++i)
        Wait(1);
    Wait(20);
    std::vector<uint32_t> frames;
    for (const auto& m : synced.messages) {
        frames.push_back(m.words[0]);
        ASSERT_EQ(m.buffers.size(), CFlowBase::kSyncBuffers);
        EXPECT_NE(m.buffers[0], nullptr);  // the picture
        EXPECT_NE(m.buffers[1], nullptr);  // the metadata
    }
    EXPECT_EQ(frames, (std::vector<uint32_t>{0, 1, 4, 6, 7}));
    EXPECT_EQ(sink->results.size(), 6u);
    EXPECT_EQ(flow->SyncQSize(), 0u);

    // Two frames on the sync input go out together.
    synced.messages.clear();
    CPipe syncIn("VFlowSyncIn", nullptr, 4);
    ASSERT_EQ(flow->BindInput(0, 0, CFlowBase::kInSync, &syncIn), 0);
    for (uint32_t n : {100u, 101u}) {
        CBuffer* m = meta->Get(kWaitForever);
        sFrameExtraInfo extra{};
        extra.frameNumber = n;
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof extra));
        msg.body.list.count = 2;
        msg.body.list.buffers[1] = m;
        std::memcpy(msg.body.list.extra, &extra, sizeof extra);
        ASSERT_EQ(syncIn.Post(&msg, kWaitForever), 0);
        m->Release();
        Wait(5);
        EXPECT_EQ(synced.messages.size(), n == 100 ? 0u : 2u);
    }
    ASSERT_EQ(synced.messages.size(), 2u);
    EXPECT_EQ(synced.messages[0].words[0], 100u);
    EXPECT_EQ(synced.messages[1].words[0], 101u);

    // Switching it off while the channel streams keeps it on; the stop ends it.
    ASSERT_EQ(flow->EnableSyncOutput(false, 0), 0);
    EXPECT_TRUE(flow->SyncOutEnabled());
    StopAndExit();
    EXPECT_FALSE(flow->SyncOutEnabled());
    EXPECT_TRUE(PoolsFull());
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutSync, nullptr), 0);
    ASSERT_EQ(flow->BindInput(0, 0, CFlowBase::kInSync, nullptr), 0);
}

// A frame whose multi-scale levels are read back takes two engine jobs, the second on the
// read-back source and a slot of its own; the frame leaves once, after both, with its picture,
// and every buffer and slot comes back.
TEST_F(VideoFlowTest, MultiScaleLevelsAreReadBackByAJobOfTheirOwn) {
    const size_t sizes[] = {kLuma, kLuma, kLuma, kLuma};
    const size_t align[] = {64, 64, 64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(3, 4, sizes, align);
    CBufferPoolStatic ms("ms", nullptr, TestMemory(bytes), bytes, 3, 4, sizes, align, nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kMsPool, &ms), 0);
    BindJobDone();
    SetupAndStart();
    fennel_dma::sMsMbnrConfigInfo config{};
    config.levelEn[1] = 1;
    config.lineBytes[1] = kWidth;
    config.lines[1] = kHeight;
    ASSERT_EQ(flow->SetMsMbnrConfig(config, 0), 0);
    const uint32_t dstEn = fennel_dma::kDstRscl0 | fennel_dma::kDstBes | fennel_dma::kDstMsWrite;
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, dstEn), 0);
    const size_t jobsBefore = isp->jobs().size();
    constexpr uint32_t kFrames = 4;
    for (uint32_t n = 0; n < kFrames; ++n)
        Send(n);
    for (int i = 0; i < 100 && sink->results.size() < kFrames; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), kFrames);
    // The register map gives the read-back job's section writing DMAs only, so the engine model
    // has nothing to copy into its picture: the picture's bytes are not checked here.
    for (uint32_t n = 0; n < kFrames; ++n)
        EXPECT_EQ(sink->results[n].frame, n);
    std::vector<unsigned> sources;
    for (size_t j = jobsBefore; j < isp->jobs().size(); ++j)
        sources.push_back(isp->jobs()[j].source);
    ASSERT_EQ(sources.size(), 2 * kFrames);
    for (uint32_t n = 0; n < kFrames; ++n) {
        EXPECT_EQ(sources[2 * n], CVideoFlowFennel::kRaw2YuvSourceBase) << n;
        EXPECT_EQ(sources[2 * n + 1], CVideoFlowFennel::kMsReadBackSource) << n;
    }
    const auto* d = flow->ChannelInfo(0);
    EXPECT_EQ(d->jobDoneCnt, 2 * kFrames);
    EXPECT_EQ(d->jobPendingCnt, 0u);
    ASSERT_EQ(algo->notices.size(), kFrames) << "one notice a frame, not a job";
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(ms.BufferInPoolGet(), 3u);
    EXPECT_EQ(d->dmaMgrQ->Count(), 0u) << "exit gave every slot back";
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kMsPool, nullptr), 0);
}

// A second stream on the second scaler is written into a buffer of its own pool, which reaches
// the sink in the frame message's third slot with the frame.
TEST_F(VideoFlowTest, ASecondStreamReachesTheSinkInItsOwnBuffer) {
    const size_t sizes[] = {kLuma};
    const size_t align[] = {64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(3, 1, sizes, align);
    CBufferPoolStatic second("second", nullptr, TestMemory(bytes), bytes, 3, 1, sizes, align,
                             nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kSecondOutPool, &second), 0);
    BindJobDone();
    SetupAndStart();
    sFlowBaseOutStrmConfig streams[2] = {flow->FennelChannelInfo(0)->base.outStream, {}};
    streams[1] = {0, 0, kWidth, kHeight, kWidth, 0, 0, 1u << 2 | 1u << 4};  // id 1, scaler 1
    ASSERT_EQ(flow->ConfigOutStream(0, streams, 2, 0), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, fennel_dma::kDstRscl0 | fennel_dma::kDstBes), 0);
    for (uint32_t n = 0; n < 5; ++n) {
        Send(n);
        for (int i = 0; i < 100 && sink->results.size() <= n; ++i)
            Wait(1);
    }
    ASSERT_EQ(sink->results.size(), 5u);
    for (const auto& r : sink->results) {
        EXPECT_TRUE(r.lumaRight) << r.frame;
        EXPECT_TRUE(r.secondRight) << r.frame;
    }
    // Without a second buffer the frame cannot be written whole and is dropped.
    std::vector<CBuffer*> taken;
    while (CBuffer* b = second.Get(0))
        taken.push_back(b);
    Send(5);
    Wait(5);
    EXPECT_EQ(sink->results.size(), 5u);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 1u);
    // So is a frame of a pass that leaves the main stream out, which has no main buffer to give
    // back.
    ASSERT_EQ(flow->ConfigOutStreamSelect(0, 0, false, 0), 0);
    Send(6);
    Wait(5);
    EXPECT_EQ(sink->results.size(), 5u);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 2u);
    ASSERT_EQ(flow->ConfigOutStreamSelect(0, 0, true, 0), 0);
    for (CBuffer* b : taken)
        b->Release();
    // A stream taller than its buffer would be written over what follows it: the frame is
    // dropped instead.
    streams[1].height = 2 * kHeight;
    ASSERT_EQ(flow->ConfigOutStream(0, streams, 2, 0), 0);
    Send(7);
    Wait(5);
    EXPECT_EQ(sink->results.size(), 5u);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 3u);
    ASSERT_FALSE(algo->notices.empty());
    EXPECT_TRUE(algo->notices.back().dropped);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(second.BufferInPoolGet(), 3u);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kSecondOutPool, nullptr), 0);
}

// The statistics and vision buffers of a job reach the algorithm control in their slots of the
// algorithm-data message.
TEST_F(VideoFlowTest, AlgorithmOutputsReachTheAlgorithmDataMessageInTheirSlots) {
    const size_t sizes[] = {4096};
    const size_t align[] = {64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(4, 1, sizes, align);
    CBufferPoolStatic stats("stats", nullptr, TestMemory(bytes), bytes, 4, 1, sizes, align,
                            nullptr);
    CBufferPoolStatic aux("aux", nullptr, TestMemory(bytes), bytes, 4, 1, sizes, align, nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, fennel_dma::kPoolStats, &stats), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, fennel_dma::kPoolVisionAux, &aux), 0);
    BindJobDone();
    SetupAndStart();
    fennel_dma::sFlowBaseStatsBufferInfo record{};
    record.regions[0] = {0, 1024};
    ASSERT_EQ(flow->StatsBufferConfig(record, 0, 0), 0);
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnStat, 9, true), 0);
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnVis, 9, true), 0);
    fennel_dma::sFlowBaseVisProcDmaDstConfigInfo vis{};
    vis.visAuxSize = 32 | 8u << 16;
    vis.visAuxFormat = 4;
    ASSERT_EQ(flow->SetVisProcDmaDstConfig(vis, 0), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, fennel_dma::kDstRscl0 | fennel_dma::kDstBes |
                                                 fennel_dma::kDstStats0 | fennel_dma::kDstVisKey),
              0);
    for (uint32_t n = 0; n < 3; ++n)
        Send(n);
    for (int i = 0; i < 100 && sink->results.size() < 3; ++i)
        Wait(1);
    ASSERT_EQ(algo->notices.size(), 3u);
    for (uint32_t n = 0; n < 3; ++n) {
        const auto& notice = algo->notices[n];
        EXPECT_EQ(notice.filled, (std::vector<size_t>{CVideoFlowFennel::kAlgSlotStats0,
                                                      CVideoFlowFennel::kAlgSlotVisionAux}))
            << n;
    }
    // The buffers are those the frame's job gave the engine.
    const unsigned bank = isp->jobs().back().bank;
    EXPECT_EQ(algo->notices[2].address[CVideoFlowFennel::kAlgSlotStats0],
              isp->DmaAddress(bank, 52));
    EXPECT_EQ(algo->notices[2].address[CVideoFlowFennel::kAlgSlotVisionAux],
              isp->DmaAddress(bank, 240));
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(stats.BufferInPoolGet(), 4u);
    EXPECT_EQ(aux.BufferInPoolGet(), 4u);
    ASSERT_EQ(flow->BindBufferPool(0, 0, fennel_dma::kPoolStats, nullptr), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, fennel_dma::kPoolVisionAux, nullptr), 0);
}

// The pyramid levels go into the pyramid buffers, whose depth the frame's metadata learns, and
// the frames that ask for them send them on to face detection and the VIO; the VIO level is the
// pyramid's input halved once more than the VIO shift.
TEST_F(VideoFlowTest, PyramidLevelsReachTheFaceAndVioOutputs) {
    const size_t sizes[] = {kLuma, kLuma, kLuma, kLuma};
    const size_t align[] = {64, 64, 64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(3, 4, sizes, align);
    CBufferPoolStatic pyrY("pyrY", nullptr, TestMemory(bytes), bytes, 3, 4, sizes, align, nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, &pyrY), 0);
    CPipe facesPipe("VFlowPYROut", nullptr, 8);
    CPipe vioPipe("VFlowVIOOut", nullptr, 8);
    CPyramidSink faces("FdIn");
    CPyramidSink vio("VioIn");
    for (auto [filter, pipe, output] :
         {std::tuple{&faces, &facesPipe, size_t{CVideoFlowFennel::kOutFdPyramid}},
          std::tuple{&vio, &vioPipe, size_t{CVideoFlowFennel::kOutVioPyramid}}}) {
        ASSERT_EQ(filter->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(filter->Setup(), 0);
        ASSERT_EQ(filter->BindInput(0, pipe), 0);
        ASSERT_EQ(filter->Start(), 0);
        ASSERT_EQ(flow->BindOutput(0, 0, output, pipe), 0);
    }
    BindJobDone();
    SetupAndStart();
    fennel_dma::sFlowBasePyramidConfig pyramid{};
    pyramid.pyrFormat = 20;
    pyramid.inWidth = kWidth;
    pyramid.inHeight = kHeight;
    pyramid.En = 1;
    pyramid.Levels = 2;
    ASSERT_EQ(flow->SetPyramidConfig(pyramid, 0), 0);
    ASSERT_EQ(flow->SetVIODownScaleFactor(0, 4096), 0);  // shift 1: halved twice
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnAux, 4, true), 0);
    pyramid.Levels = 6;
    EXPECT_EQ(flow->SetPyramidConfig(pyramid, 0), -1) << "more levels than the sizes stop at";
    // Frame 0 asks for both outputs, frame 1 for none.
    for (uint32_t n = 0; n < 2; ++n)
        Send(n, [n](sMetaData& m) {
            m.processing.decimRunFrame[CVideoFlowFennel::kRunVio] = n == 0;
            m.processing.decimRunFrame[CVideoFlowFennel::kRunFaces] = n == 0;
        });
    for (int i = 0; i < 100 && sink->results.size() < 2; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 2u);
    Wait(2);
    ASSERT_EQ(faces.messages.size(), 1u);
    ASSERT_EQ(vio.messages.size(), 1u);
    ASSERT_EQ(faces.messages[0].buffers.size(), 4u);
    EXPECT_NE(faces.messages[0].buffers[2], nullptr) << "the luma pyramid";
    EXPECT_EQ(faces.messages[0].words[1], uint32_t{kWidth} | uint32_t{kHeight} << 16);
    ASSERT_EQ(vio.messages[0].buffers.size(), 2u);
    EXPECT_EQ(vio.messages[0].buffers[0], faces.messages[0].buffers[2]) << "the same level";
    EXPECT_EQ(vio.messages[0].words[0], 0u);
    EXPECT_EQ(vio.messages[0].words[1], uint32_t{kWidth / 4} | uint32_t{kHeight / 4} << 16);
    // At a factor below two the VIO takes the full-size main output at the pyramid's size.
    ASSERT_EQ(flow->SetVIODownScaleFactor(0, 1536), 0);
    Send(2, [](sMetaData& m) { m.processing.decimRunFrame[CVideoFlowFennel::kRunVio] = 1; });
    for (int i = 0; i < 100 && sink->results.size() < 3; ++i)
        Wait(1);
    Wait(2);
    ASSERT_EQ(vio.messages.size(), 2u);
    ASSERT_NE(vio.messages[1].buffers[0], nullptr);
    EXPECT_EQ(vio.messages[1].buffers[0]->Pool(), yuv) << "the main output, not a level";
    EXPECT_EQ(vio.messages[1].words[1], uint32_t{kWidth} | uint32_t{kHeight} << 16);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(pyrY.BufferInPoolGet(), 3u);
    // The pyramid and the VIO scaling were the stream's: the next start sets them again.
    const auto* c = flow->FennelChannelInfo(0);
    EXPECT_EQ(c->pyramid.En, 0);
    EXPECT_EQ(c->vioScale, 0u);
    EXPECT_EQ(c->vioShift, 0u);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, nullptr), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CVideoFlowFennel::kOutFdPyramid, nullptr), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CVideoFlowFennel::kOutVioPyramid, nullptr), 0);
}

// The chroma pyramid as the flow programs it and the ISP writes it, in buffers laid out as the
// image flow allocates them (plane k: the chroma of a picture of the frame's width >> k, half its
// lines, and plane 0 a placeholder): planes 1 to 3 hold the chroma of levels 0 to 2, each the whole
// picture over the lines and bytes the face pyramid's reader takes, and nothing is written past
// the buffer.
TEST_F(VideoFlowTest, TheChromaLevelsFillTheirPlanesWithTheirLevelsChroma) {
    constexpr uint16_t kInW = 512, kInH = 256;
    constexpr size_t kGuard = 65536;
    const auto stride = [](size_t width) { return (width + 127) / 128 * 128; };
    size_t lumaSizes[4], lumaStrides[4], chromaSizes[4], chromaStrides[4];
    for (size_t k = 0; k < 4; ++k) {
        lumaStrides[k] = stride(kInW >> (k + 1));
        lumaSizes[k] = lumaStrides[k] * (kInH >> (k + 1));
        chromaStrides[k] = k ? stride(kInW >> k) : 128;
        chromaSizes[k] = k ? chromaStrides[k] * (kInH >> (k + 1)) : 128;
    }
    const size_t align[] = {64, 64, 64, 64};
    const size_t lumaBytes = CBufferPoolStatic::PoolSizeGet(1, 4, lumaSizes, align);
    const size_t chromaBytes = CBufferPoolStatic::PoolSizeGet(1, 4, chromaSizes, align);
    CBufferPoolStatic pyrY("pyrY", nullptr, TestMemory(lumaBytes), lumaBytes, 1, 4, lumaSizes,
                           align, lumaStrides);
    auto* chromaMemory = static_cast<uint8_t*>(TestMemory(chromaBytes + kGuard));
    std::memset(chromaMemory, 0xEE, chromaBytes + kGuard);
    CBufferPoolStatic pyrUV("pyrUV", nullptr, chromaMemory, chromaBytes, 1, 4, chromaSizes, align,
                            chromaStrides);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, &pyrY), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrUVPool, &pyrUV), 0);
    // Red where the picture's halves agree (top left, bottom right), blue elsewhere.
    isp->picture = [](double u, double v) {
        return (u < 0.5) == (v < 0.5) ? std::array<double, 3>{200, 40, 40}
                                      : std::array<double, 3>{40, 40, 200};
    };
    BindJobDone();
    SetupAndStart();
    // The frame's register image with the chain's stages bypassed (black level, white balance,
    // colour matrix, both output gains, colour space, tone curve), so that the picture's colours
    // reach the outputs as they are.
    ASSERT_GE(startTag, 0);
    CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[startTag];
    ASSERT_NE(image, nullptr);
    for (uint32_t control : {0x3C1FCu, 0x445B0u, 0x682A4u, 0x68240u, 0x68368u, 0x684E0u, 0x683CCu})
        image->WriteRegValue(control, 1);
    fennel_dma::sFlowBasePyramidConfig pyramid{};
    pyramid.pyrFormat = 20;
    pyramid.inWidth = kInW;
    pyramid.inHeight = kInH;
    pyramid.En = 1;
    pyramid.bChromaEn = 1;
    pyramid.Levels = 4;
    ASSERT_EQ(flow->SetPyramidConfig(pyramid, 0), 0);
    // Luma levels 0 to 2 and the chroma DMAs of planes 1 to 3.
    for (uint32_t bit : {4u, 6u, 8u, 7u, 9u, 11u})
        ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnAux, bit, true), 0);
    Send(0);
    for (int i = 0; i < 100 && sink->results.size() < 1; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 1u);
    Wait(2);
    CBuffer* uv = pyrUV.Get(0);
    EXPECT_NE(uv, nullptr) << "the pyramid came back";
    for (uint32_t level = 0; level < 3 && uv; ++level) {
        SCOPED_TRACE(level);
        // The reader's view of level L's chroma: its width in bytes, half its lines.
        const uint32_t bytes = kInW >> (level + 1), lines = kInH >> (level + 2);
        const auto* plane = static_cast<const uint8_t*>(uv->PlaneAddress(level + 1));
        const size_t at = uv->Stride(level + 1);
        // Red: Cr high, Cb low; blue the other way round.
        const auto red = [&](uint32_t x, uint32_t y) {
            return plane[y * at + x + 1] > 170 && plane[y * at + x] < 120;
        };
        const auto blue = [&](uint32_t x, uint32_t y) {
            return plane[y * at + x] > 170 && plane[y * at + x + 1] < 120;
        };
        // A pair three quarters of the way across and a line three quarters of the way down.
        const uint32_t right = bytes * 3 / 4 & ~1u, bottom = lines * 3 / 4;
        EXPECT_TRUE(red(0, 0)) << "top left";
        EXPECT_TRUE(blue(right, 0)) << "top right";
        EXPECT_TRUE(blue(0, bottom)) << "bottom left";
        EXPECT_TRUE(red(right, bottom)) << "bottom right";
        EXPECT_TRUE(red(bytes - 2, lines - 1)) << "the last pair of the last line";
    }
    size_t past = 0;
    for (size_t i = chromaBytes; i < chromaBytes + kGuard; ++i)
        past += chromaMemory[i] != 0xEE;
    EXPECT_EQ(past, 0u) << "bytes written past the buffer";
    if (uv)
        uv->Release();
    StopAndExit();
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, nullptr), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrUVPool, nullptr), 0);
}

// A frame that went the frame history's preview way reaches the history output when the
// history's request asks for it, or as a still or by the channel's property while the history is
// on; never when the synchronised output collects it.
TEST(VideoFlowHistoryOutput, FollowsTheRecordThePropertyAndTheSyncOutput) {
    struct sCase {
        const char* name;
        uint8_t mode, request;
        int32_t captureId;
        uint32_t enable;
        bool property, sync, wanted;
    } cases[] = {
        {"not from the history's preview way", 0, 1, 3, 4, true, false, false},
        {"the history's request", 1, 1, -1, 0, false, false, true},
        {"a still while the history is on", 1, 0, 3, 4, false, false, true},
        {"a still with the history off", 1, 0, 3, 0, false, false, false},
        {"the property while the history is on", 1, 0, -1, 4, true, false, true},
        {"neither a still nor the property", 1, 0, -1, 4, false, false, false},
        {"the synchronised output collects it", 1, 1, 3, 4, true, true, false},
    };
    for (const sCase& c : cases) {
        sMetaData m{};
        m.historyMode = c.mode;
        m.historyRequest = c.request;
        m.processing.captureId = c.captureId;
        m.historyEnable = c.enable;
        EXPECT_EQ(CVideoFlowFennel::HistoryOutputWanted(m, c.property, c.sync), c.wanted) << c.name;
    }
}

// The history output carries the input picture where no raw-scaler picture was made, the frame's
// metadata and companions, and the main picture, with the frame number and the main size.
TEST_F(VideoFlowTest, FramesAskedForGoOutOnTheHistoryOutputWithTheirPictures) {
    CPipe historyPipe("VFlowTMRscl", nullptr, 8);
    CPyramidSink history("TMRsclIn");
    ASSERT_EQ(history.Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(history.Setup(), 0);
    ASSERT_EQ(history.BindInput(0, &historyPipe), 0);
    ASSERT_EQ(history.Start(), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutFrameHistory, &historyPipe), 0);
    BindJobDone();
    SetupAndStart();
    // Frame 0 came through the history but nothing asks for it; frame 1 is asked for.
    for (uint32_t n = 0; n < 2; ++n)
        Send(n, [n](sMetaData& m) {
            m.frameNumber = n;
            m.historyMode = 1;
            m.historyRequest = n == 1;
            m.processing.captureId = -1;
        });
    for (int i = 0; i < 100 && sink->results.size() < 2; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 2u);
    Wait(2);
    ASSERT_EQ(history.messages.size(), 1u);
    const auto& out = history.messages[0];
    ASSERT_EQ(out.buffers.size(), 5u);
    ASSERT_NE(out.buffers[0], nullptr);
    EXPECT_EQ(out.buffers[0]->Pool(), raw) << "the input picture";
    ASSERT_NE(out.buffers[1], nullptr);
    EXPECT_EQ(static_cast<const sMetaData*>(out.buffers[1]->PlaneAddress(0))->frameNumber, 1u);
    ASSERT_NE(out.buffers[4], nullptr);
    EXPECT_EQ(out.buffers[4]->Pool(), yuv) << "the main picture";
    EXPECT_EQ(out.words[0], 1u);
    EXPECT_EQ(out.words[1], uint32_t{kWidth} | uint32_t{kHeight} << 16);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutFrameHistory, nullptr), 0);
}

// Takes one message and holds it until let go: the pipe behind it fills.
class CStuckSink : public CFilter {
public:
    CStuckSink() : CFilter("Stuck", nullptr, 57, 1, 0, 0) {}
    bool letGo = false;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        while (!letGo)
            kfx::os::TaskDelay(1);
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// Pyramids that face detection cannot take are counted and told once a 256-frame window, at its
// end, and only when some were lost.
TEST_F(VideoFlowTest, LostFacePyramidsAreToldOnceAWindow) {
    const size_t sizes[] = {kLuma, kLuma, kLuma, kLuma};
    const size_t align[] = {64, 64, 64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(6, 4, sizes, align);
    CBufferPoolStatic pyrY("pyrY", nullptr, TestMemory(bytes), bytes, 6, 4, sizes, align, nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, &pyrY), 0);
    CPipe facesPipe("VFlowPYROut", nullptr, 1);
    CStuckSink faces;
    ASSERT_EQ(faces.Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(faces.Setup(), 0);
    ASSERT_EQ(faces.BindInput(0, &facesPipe), 0);
    ASSERT_EQ(faces.Start(), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CVideoFlowFennel::kOutFdPyramid, &facesPipe), 0);
    BindJobDone();
    SetupAndStart();
    fennel_dma::sFlowBasePyramidConfig pyramid{};
    pyramid.inWidth = kWidth;
    pyramid.inHeight = kHeight;
    pyramid.En = 1;
    pyramid.Levels = 1;
    ASSERT_EQ(flow->SetPyramidConfig(pyramid, 0), 0);
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnAux, 4, true), 0);
    const auto faced = [](sMetaData& m) {
        m.processing.decimRunFrame[CVideoFlowFennel::kRunFaces] = 1;
    };
    kfx::testing::LoggedLines lines;
    const std::string& logged = lines.Text();
    const auto told = [&logged] {
        size_t n = 0;
        for (size_t at = logged.find("QNFD can not keep up"); at != std::string::npos;
             at = logged.find("QNFD can not keep up", at + 1))
            ++n;
        return n;
    };
    for (uint32_t n = 250; n < 256; ++n) {
        Send(n, faced);
        for (int i = 0; i < 100 && sink->results.size() < n - 249; ++i)
            Wait(1);
    }
    const size_t before = told();
    for (uint32_t n = 256; n < 260; ++n) {
        Send(n, faced);
        for (int i = 0; i < 100 && sink->results.size() < n - 249; ++i)
            Wait(1);
    }
    const size_t after = told();
    EXPECT_EQ(before, 0u) << "nothing before the window ends";
    EXPECT_EQ(after, 1u) << logged;
    EXPECT_NE(logged.find("over last 256 frames"), std::string::npos);
    ASSERT_EQ(sink->results.size(), 10u);
    faces.letGo = true;
    Wait(5);
    StopAndExit();
    ASSERT_EQ(flow->BindOutput(0, 0, CVideoFlowFennel::kOutFdPyramid, nullptr), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, nullptr), 0);
    EXPECT_EQ(pyrY.BufferInPoolGet(), 6u);
}

// A frame in two steps whose second fuses its pyramid with the first's: the first step's info
// stays until the second's jobs (its own and the fusion's) are done, sends its pyramid to face
// detection, and the frame leaves once; a second step without its first is dropped.
TEST_F(VideoFlowTest, TheSecondStepFusesItsPyramidWithTheFirstStepsInAJobOfItsOwn) {
    const size_t sizes[] = {kLuma, kLuma, kLuma, kLuma};
    const size_t align[] = {64, 64, 64, 64};
    // Two frames' two steps at once hold four of each.
    constexpr size_t kPyramids = 4;
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(kPyramids, 4, sizes, align);
    CBufferPoolStatic pyrY("pyrY", nullptr, TestMemory(bytes), bytes, kPyramids, 4, sizes, align,
                           nullptr);
    CBufferPoolStatic pyrUV("pyrUV", nullptr, TestMemory(bytes), bytes, kPyramids, 4, sizes, align,
                            nullptr);
    CBufferPoolStatic pyrFull("pyrFull", nullptr, TestMemory(bytes), bytes, kPyramids, 4, sizes,
                              align, nullptr);
    const std::pair<size_t, CBufferPool*> pools[] = {{CVideoFlowFennel::kPyrYPool, &pyrY},
                                                     {CVideoFlowFennel::kPyrUVPool, &pyrUV},
                                                     {CVideoFlowFennel::kPyrExtraPool, &pyrFull}};
    for (auto [slot, pool] : pools)
        ASSERT_EQ(flow->BindBufferPool(0, 0, slot, pool), 0);
    CPipe facesPipe("VFlowPYROut", nullptr, 8);
    CPyramidSink faces("FdIn");
    ASSERT_EQ(faces.Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(faces.Setup(), 0);
    ASSERT_EQ(faces.BindInput(0, &facesPipe), 0);
    ASSERT_EQ(faces.Start(), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CVideoFlowFennel::kOutFdPyramid, &facesPipe), 0);
    BindJobDone();
    SetupAndStart();
    EXPECT_EQ(flow->ConfigureMultiPassMultiStep(0, 0, 0, 1, 0), -1) << "no pass at all";
    ASSERT_EQ(flow->ConfigureMultiPassMultiStep(0, 1, CVideoFlowFennel::kMsFusion, 2, 0), 0);
    fennel_dma::sFlowBasePyramidConfig pyramid{};
    pyramid.pyrFormat = 20;
    pyramid.inWidth = kWidth;
    pyramid.inHeight = kHeight;
    pyramid.En = 1;
    pyramid.bChromaEn = 1;
    pyramid.fullLevel = 1;
    pyramid.Levels = 2;
    ASSERT_EQ(flow->SetPyramidConfig(pyramid, 0), 0);
    for (uint32_t bit : {4u, 5u, 6u, 7u})
        ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnAux, bit, true), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(
                  0, fennel_dma::kDstRscl0 | fennel_dma::kDstBes | CVideoFlowFennel::kDstFusion),
              0);
    const size_t jobsBefore = isp->jobs().size();
    const auto faced = [](sMetaData& m) {
        m.processing.decimRunFrame[CVideoFlowFennel::kRunFaces] = 1;
    };
    for (uint32_t n = 0; n < 2; ++n) {
        SendStep(n, faced, 0, false);
        SendStep(n, faced, 1, true);
    }
    for (int i = 0; i < 100 && sink->results.size() < 2; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 2u);
    EXPECT_EQ(sink->results[0].frame, 0u);
    EXPECT_EQ(sink->results[1].frame, 1u);
    std::vector<unsigned> sources;
    for (size_t j = jobsBefore; j < isp->jobs().size(); ++j)
        sources.push_back(isp->jobs()[j].source);
    const unsigned raw = CVideoFlowFennel::kRaw2YuvSourceBase;
    EXPECT_EQ(sources, (std::vector<unsigned>{raw, raw, CVideoFlowFennel::kFusionSource, raw, raw,
                                              CVideoFlowFennel::kFusionSource}));
    EXPECT_EQ(algo->notices.size(), 4u) << "one notice for each step";
    // Each first step's pyramid went to face detection, and the fusion jobs read them: the
    // reference luma DMAs of the channel's slots, as the fusions left them.
    Wait(2);
    ASSERT_EQ(faces.messages.size(), 2u);
    std::vector<uint64_t> read;
    const auto* c = flow->FennelChannelInfo(0);
    for (uint32_t k = 0; k < c->slotCount; ++k)
        if (const CISPLogicalDMAFennel* dma =
                client->Manager(c->dmaMgrSlots[k].manager)->Existing(272))
            if (dma->enable)
                read.push_back(dma->baseAddress);
    for (const auto& message : faces.messages) {
        ASSERT_NE(message.buffers[2], nullptr);
        const auto address = reinterpret_cast<uintptr_t>(message.buffers[2]->PlaneAddress(0));
        EXPECT_NE(std::find(read.begin(), read.end(), address), read.end());
    }
    EXPECT_EQ(flow->ChannelInfo(0)->pplInfoQ2->Count(), 0u) << "the fused frames' first steps";

    // A second step whose first never came.
    Send(2, faced, 1);
    Wait(5);
    EXPECT_EQ(sink->results.size(), 2u);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 1u);
    // A first step whose second never comes is freed by the stop.
    Send(3, faced, 0);
    Wait(5);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    for (auto [slot, pool] : pools) {
        EXPECT_EQ(pool->BufferInPoolGet(), kPyramids) << slot;
        ASSERT_EQ(flow->BindBufferPool(0, 0, slot, nullptr), 0);
    }
    ASSERT_EQ(flow->BindOutput(0, 0, CVideoFlowFennel::kOutFdPyramid, nullptr), 0);
}

// A fusion of one step has no earlier pyramid to fuse with: each frame runs as its one job and
// leaves with its picture, nothing waiting for a step that never comes.
TEST_F(VideoFlowTest, AFusionOfOneStepRunsEachFrameAsItsOwnJob) {
    BindJobDone();
    SetupAndStart();
    ASSERT_EQ(flow->ConfigureMultiPassMultiStep(0, 1, CVideoFlowFennel::kMsFusion, 1, 0), 0);
    // A new mode leaves every stream off until the algorithm control selects the picture's.
    ASSERT_EQ(flow->ConfigOutStreamSelect(0, 0, true, 0), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(
                  0, fennel_dma::kDstRscl0 | fennel_dma::kDstBes | CVideoFlowFennel::kDstFusion),
              0);
    const size_t jobsBefore = isp->jobs().size();
    for (uint32_t n = 0; n < 3; ++n)
        Send(n, {}, 0);
    for (int i = 0; i < 100 && sink->results.size() < 3; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 3u);
    for (uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(sink->results[n].frame, n);
        EXPECT_TRUE(sink->results[n].lumaRight) << n;
    }
    std::vector<unsigned> sources;
    for (size_t j = jobsBefore; j < isp->jobs().size(); ++j)
        sources.push_back(isp->jobs()[j].source);
    const unsigned raw = CVideoFlowFennel::kRaw2YuvSourceBase;
    EXPECT_EQ(sources, (std::vector<unsigned>{raw, raw, raw})) << "no fusion job";
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 0u);
    EXPECT_EQ(flow->ChannelInfo(0)->pplInfoQ2->Count(), 0u);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
}

// In the multi-pass mode that sends the first pass's outputs, a frame leaves once, after its
// second pass, with the picture that its first pass made.
TEST_F(VideoFlowTest, TheLastPassSendsTheFirstPassesPicture) {
    BindJobDone();
    SetupAndStart();
    ASSERT_EQ(
        flow->ConfigureMultiPassMultiStep(CVideoFlowFennel::kMpEarlierPassOutputs, 2, 0, 1, 0), 0);
    ASSERT_EQ(flow->ConfigOutStreamSelect(0, 0, true, 0), 0);  // the first pass's picture
    constexpr uint32_t kFrames = 3;
    for (uint32_t n = 0; n < kFrames; ++n) {
        pass = 0;
        Send(n);
        pass = 1;
        pattern = static_cast<int>(n + 100);
        Send(n);
        pattern = -1;
    }
    pass = 0;
    for (int i = 0; i < 100 && sink->results.size() < kFrames; ++i)
        Wait(1);
    Wait(5);
    ASSERT_EQ(sink->results.size(), kFrames);
    for (uint32_t n = 0; n < kFrames; ++n) {
        EXPECT_EQ(sink->results[n].frame, n);
        EXPECT_TRUE(sink->results[n].lumaRight) << n;
    }
    // Each pass's algorithm data tells the receiver the channel's modes and which pass it was,
    // so that it knows the frame's last request.
    ASSERT_EQ(algo->notices.size(), 2 * kFrames);
    for (size_t i = 0; i < algo->notices.size(); ++i) {
        EXPECT_EQ(algo->notices[i].mpMode, CVideoFlowFennel::kMpEarlierPassOutputs) << i;
        EXPECT_EQ(algo->notices[i].msMode, 0u) << i;
        EXPECT_EQ(algo->notices[i].passId, i % 2) << i;
    }
    EXPECT_EQ(flow->ChannelInfo(0)->pplInfoQ2->Count(), 0u);
    // A first pass whose last is dropped is not kept.
    Send(kFrames);
    pass = 1;
    withoutRequest = true;
    Send(kFrames);
    withoutRequest = false;
    pass = 0;
    Wait(5);
    EXPECT_EQ(sink->results.size(), kFrames);
    EXPECT_EQ(flow->ChannelInfo(0)->pplInfoQ2->Count(), 0u);
    // A still flow selects the main stream on the last pass alone: the frame leaves with that
    // pass's picture, not without one.
    ASSERT_EQ(flow->ConfigOutStreamSelect(0, 0, false, 0), 0);
    ASSERT_EQ(flow->ConfigOutStreamSelect(0, 1, true, 0), 0);
    constexpr int kLastPassPattern = 7;
    Send(kFrames + 1);
    pass = 1;
    pattern = kLastPassPattern;
    Send(kFrames + 1);
    pattern = -1;
    pass = 0;
    for (int i = 0; i < 100 && sink->results.size() <= kFrames; ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), kFrames + 1);
    const std::vector<uint8_t>& picture = sink->results[kFrames].picture;
    ASSERT_FALSE(picture.empty()) << "the last pass's picture";
    for (size_t i = 0; i < kLuma; ++i)
        ASSERT_EQ(picture[i], RawByte(kLastPassPattern, i)) << i;
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
}

// A pass's selectors take their outputs: a first pass's Bayer output held between the passes
// goes out in the last slot of the frame's last pass, and the raw scaler writes its stream,
// cut to the stream's rectangle, into a buffer that travels in its slot.
TEST_F(VideoFlowTest, SelectedOutputsAndTheHeldBayerOutputTravelWithTheFrame) {
    const size_t rawSize[] = {kLuma};
    const size_t align[] = {64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(3, 1, rawSize, align);
    CBufferPoolStatic bayer("bayer", nullptr, TestMemory(bytes), bytes, 3, 1, rawSize, align,
                            nullptr);
    CBufferPoolStatic rscl("rscl", nullptr, TestMemory(bytes), bytes, 3, 1, rawSize, align,
                           nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kBayerOutPool, &bayer), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kRsclOutPool, &rscl), 0);
    CPipe framesPipe("VFlowFrameOut", nullptr, 8);
    CPyramidSink frames("FramesIn");
    ASSERT_EQ(frames.Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(frames.Setup(), 0);
    ASSERT_EQ(frames.BindInput(0, &framesPipe), 0);
    ASSERT_EQ(frames.Start(), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutMain, &framesPipe), 0);
    BindJobDone();
    SetupAndStart();
    ASSERT_EQ(flow->ConfigureMultiPassMultiStep(1, 2, 0, 1, 0), 0);
    const sFlowBaseOutStrmConfig bayerStream{0, 0, kWidth, kHeight, kWidth, 4, 1, 0};
    const sFlowBaseOutStrmConfig rsclStream{8, 2, 32, 8, kWidth, 4, 1, 0};
    ASSERT_EQ(flow->ConfigOutStream(1, &bayerStream, 1, 0), 0);
    ASSERT_EQ(flow->ConfigOutStream(4, &rsclStream, 1, 0), 0);
    ASSERT_EQ(flow->ConfigOutStreamSelect(1, 0, true, 0), 0);  // pass 0: the Bayer output
    ASSERT_EQ(flow->ConfigOutStreamSelect(4, 1, true, 0), 0);  // pass 1: the raw scaler's
    ASSERT_EQ(flow->EnableOptionalPipeDst(
                  0, fennel_dma::kDstRscl0 | fennel_dma::kDstBes | fennel_dma::kDstBayer),
              0);
    const auto held = [](sMetaData& m) { m.processing.holdInput = 1; };
    pass = 0;
    Send(0, held);
    pass = 1;
    Send(0, held);
    pass = 0;
    for (int i = 0; i < 100 && frames.messages.empty(); ++i)
        Wait(1);
    Wait(5);
    ASSERT_EQ(frames.messages.size(), 1u) << "the first pass sends no frame";
    const auto& m = frames.messages[0];
    ASSERT_EQ(m.buffers.size(), CVideoFlowFennel::kFrameOutSlots);
    ASSERT_NE(m.buffers[7], nullptr);
    EXPECT_EQ(m.buffers[7]->Pool(), &bayer) << "the held Bayer output";
    ASSERT_NE(m.buffers[6], nullptr);
    EXPECT_EQ(m.buffers[6]->Pool(), &rscl);
    // The raw scaler wrote the input's size cut to the stream's rectangle.
    const auto* c = flow->FennelChannelInfo(0);
    bool written = false;
    for (uint32_t k = 0; k < c->slotCount; ++k)
        if (const CISPLogicalDMAFennel* dma =
                client->Manager(c->dmaMgrSlots[k].manager)->Existing(70))
            if (dma->enable &&
                dma->baseAddress == reinterpret_cast<uintptr_t>(m.buffers[6]->PlaneAddress(0))) {
                written = true;
                EXPECT_EQ(dma->width, kWidth);
                EXPECT_EQ(dma->height, kHeight);
                EXPECT_EQ(dma->cropX0, 8u);
                EXPECT_EQ(dma->cropY0, 2u);
                EXPECT_EQ(dma->cropX1, 40u);
                EXPECT_EQ(dma->cropY1, 10u);
            }
    EXPECT_TRUE(written);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(bayer.BufferInPoolGet(), 3u);
    EXPECT_EQ(rscl.BufferInPoolGet(), 3u);
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutMain, out), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kBayerOutPool, nullptr), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kRsclOutPool, nullptr), 0);
}

// A frame whose record asks for its alternative image sends that image (its request's buffer 6)
// on in place of its input image, unless the frame withholds its input.
TEST_F(VideoFlowTest, AFrameAskingForItsAlternativeImageSendsItInPlaceOfItsInput) {
    const size_t size[] = {kLuma};
    const size_t align[] = {64};
    CBufferPoolStatic alternatives("alt", nullptr, 3, 1, size, align, nullptr);
    CPipe framesPipe("VFlowFrameOut", nullptr, 8);
    CPyramidSink frames("FramesIn");
    ASSERT_EQ(frames.Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(frames.Setup(), 0);
    ASSERT_EQ(frames.BindInput(0, &framesPipe), 0);
    ASSERT_EQ(frames.Start(), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutMain, &framesPipe), 0);
    BindJobDone();
    SetupAndStart();
    enum eSent { kInput, kAlternative, kNone };
    const struct {
        uint8_t mode;
        uint8_t flags;
        eSent sent;
    } cases[] = {
        {0, 0, kInput},
        {1, 0, kAlternative},
        {1, kFrameFlagRetain, kNone},
    };
    for (uint32_t n = 0; n < std::size(cases); ++n) {
        CBuffer* alt = alternatives.Get(0);
        ASSERT_NE(alt, nullptr);
        frameFlags = cases[n].flags;
        const uint8_t mode = cases[n].mode;
        Send(n, [mode](sMetaData& m) { m.altImageMode = mode; }, 0,
             {nullptr, nullptr, nullptr, nullptr, alt});
        alt->Release();
        for (int i = 0; i < 100 && frames.messages.size() <= n; ++i)
            Wait(1);
        ASSERT_EQ(frames.messages.size(), n + 1);
        const CBuffer* slot4 = frames.messages[n].buffers[4];
        switch (cases[n].sent) {
        case kInput:
            ASSERT_NE(slot4, nullptr) << n;
            EXPECT_EQ(slot4->Pool(), raw) << n;
            break;
        case kAlternative:
            EXPECT_EQ(slot4, alt) << n;
            break;
        case kNone:
            EXPECT_EQ(slot4, nullptr) << n;
            break;
        }
    }
    frameFlags = 0;
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(alternatives.BufferInPoolGet(), 3u);
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutMain, out), 0);
}

// A set-up in one pass selects its streams for the first pass: a colour-only set-up sends its
// frames' colour output from the first frame on, without a stream selection of its own.
TEST_F(VideoFlowTest, AOnePassSetUpWritesItsSelectorsStreamsFromTheFirstFrame) {
    const size_t sizes[] = {kLuma, kChroma};
    const size_t align[] = {64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(3, 2, sizes, align);
    CBufferPoolStatic colour("colour", nullptr, TestMemory(bytes), bytes, 3, 2, sizes, align,
                             nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kClrOutPool, &colour), 0);
    CPipe framesPipe("VFlowFrameOut", nullptr, 8);
    CPyramidSink frames("FramesIn");
    ASSERT_EQ(frames.Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(frames.Setup(), 0);
    ASSERT_EQ(frames.BindInput(0, &framesPipe), 0);
    ASSERT_EQ(frames.Start(), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutMain, &framesPipe), 0);
    BindJobDone();
    sFlowBaseSetupInfo info =
        SetupInfo(CVideoFlowFennel::kRaw2Yuv,
                  fennel_dma::kDstRscl0 | fennel_dma::kDstClrBe | fennel_dma::kDstBes);
    info.outSelector = CVideoFlowFennel::kClrSelector;
    info.outStream.flags = 1u << 1;  // to the sink
    SetupAndStart(info);
    Send(0);
    for (int i = 0; i < 100 && frames.messages.empty(); ++i)
        Wait(1);
    ASSERT_EQ(frames.messages.size(), 1u);
    ASSERT_NE(frames.messages[0].buffers[3], nullptr);
    EXPECT_EQ(frames.messages[0].buffers[3]->Pool(), &colour);
    StopAndExit();
    EXPECT_EQ(colour.BufferInPoolGet(), 3u);
    ASSERT_EQ(flow->BindOutput(0, 0, CFlowBase::kOutMain, out), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kClrOutPool, nullptr), 0);
}

// In the mode whose third step writes the pyramid of the second step's picture, the frame leaves
// once, after the third step, with the second step's picture and the third step's pyramid. A
// pyramid step without its picture step is dropped; a picture step whose pyramid step is dropped
// is not kept.
TEST_F(VideoFlowTest, APyramidWrittenAfterThePictureLeavesWithIt) {
    const size_t sizes[] = {kLuma, kLuma, kLuma, kLuma};
    const size_t align[] = {64, 64, 64, 64};
    constexpr size_t kPyramids = 4;
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(kPyramids, 4, sizes, align);
    CBufferPoolStatic pyrY("pyrY", nullptr, TestMemory(bytes), bytes, kPyramids, 4, sizes, align,
                           nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, &pyrY), 0);
    CPipe facesPipe("VFlowPYROut", nullptr, 8);
    CPyramidSink faces("FdIn");
    ASSERT_EQ(faces.Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(faces.Setup(), 0);
    ASSERT_EQ(faces.BindInput(0, &facesPipe), 0);
    ASSERT_EQ(faces.Start(), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CVideoFlowFennel::kOutFdPyramid, &facesPipe), 0);
    BindJobDone();
    SetupAndStart();
    ASSERT_EQ(flow->ConfigureMultiPassMultiStep(0, 1, CVideoFlowFennel::kMsPyramidAfter, 3, 0), 0);
    fennel_dma::sFlowBasePyramidConfig pyramid{};
    pyramid.pyrFormat = 20;
    pyramid.inWidth = kWidth;
    pyramid.inHeight = kHeight;
    pyramid.En = 1;
    pyramid.Levels = 2;
    ASSERT_EQ(flow->SetPyramidConfig(pyramid, 0), 0);
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnAux, 4, true), 0);
    const auto faced = [](sMetaData& m) {
        m.processing.decimRunFrame[CVideoFlowFennel::kRunFaces] = 1;
    };
    constexpr uint32_t kFrames = 3;
    for (uint32_t n = 0; n < kFrames; ++n)
        for (uint8_t step = 0; step < 3; ++step)
            SendStep(n, faced, step, step == 1);
    for (int i = 0; i < 100 && sink->results.size() < kFrames; ++i)
        Wait(1);
    Wait(5);
    ASSERT_EQ(sink->results.size(), kFrames);
    for (uint32_t n = 0; n < kFrames; ++n) {
        EXPECT_EQ(sink->results[n].frame, n);
        EXPECT_TRUE(sink->results[n].lumaRight) << n;
    }
    ASSERT_EQ(faces.messages.size(), kFrames);
    for (const auto& m : faces.messages)
        EXPECT_NE(m.buffers[2], nullptr) << "the pyramid went with the picture";
    EXPECT_EQ(algo->notices.size(), 3 * kFrames) << "one notice for each step";
    EXPECT_EQ(flow->ChannelInfo(0)->pplInfoQ2->Count(), 0u);

    // A pyramid step whose picture step never came.
    SendStep(kFrames, faced, 2, false);
    Wait(5);
    EXPECT_EQ(sink->results.size(), kFrames);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 1u);
    // A picture step whose pyramid step is dropped: nothing leaves, nothing stays.
    SendStep(kFrames + 1, faced, 1, true);
    withoutRequest = true;
    SendStep(kFrames + 1, faced, 2, false);
    withoutRequest = false;
    Wait(5);
    EXPECT_EQ(sink->results.size(), kFrames);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 2u);
    EXPECT_EQ(flow->ChannelInfo(0)->pplInfoQ2->Count(), 0u);
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(pyrY.BufferInPoolGet(), kPyramids);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, nullptr), 0);
    ASSERT_EQ(flow->BindOutput(0, 0, CVideoFlowFennel::kOutFdPyramid, nullptr), 0);
}

// In the multi-step mode whose first step computes the hue map only, that step writes the map
// into the frame's target buffer, hands it to the algorithm control and sends no frame; the
// second step sends the frame.
TEST_F(VideoFlowTest, AHueMapStepWritesTheMapAndSendsNoFrame) {
    const size_t sizes[] = {kLuma};
    const size_t align[] = {64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(2, 1, sizes, align);
    CBufferPoolStatic hue("hue", nullptr, TestMemory(bytes), bytes, 2, 1, sizes, align, nullptr);
    BindJobDone();
    SetupAndStart();
    ASSERT_EQ(flow->ConfigureMultiPassMultiStep(0, 1, 2, 2, 0), 0);
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnHueMap, 0, true), 0);
    const fennel_dma::sFlowBaseHueMapDmaDstConfigInfo map{4, 1, 16 | 8u << 16};
    ASSERT_EQ(flow->SetHueMapDmaDstConfig(map, 0), 0);
    CBuffer* source = hue.Get(0);
    CBuffer* target = hue.Get(0);
    ASSERT_TRUE(source && target);
    const size_t jobsBefore = isp->jobs().size();
    Send(0, {}, 0, {nullptr, nullptr, source, target});
    Wait(2);
    EXPECT_TRUE(sink->results.empty()) << "the first step sends no frame";
    ASSERT_EQ(algo->notices.size(), 1u);
    EXPECT_EQ(algo->notices[0].filled, std::vector<size_t>{CVideoFlowFennel::kAlgSlotHueMap});
    EXPECT_EQ(algo->notices[0].address[CVideoFlowFennel::kAlgSlotHueMap],
              reinterpret_cast<uintptr_t>(target->PlaneAddress(0)));
    SendStep(0, {}, 1, true);
    for (int i = 0; i < 100 && sink->results.empty(); ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_TRUE(sink->results[0].lumaRight);
    EXPECT_EQ(isp->jobs().size() - jobsBefore, 2u);
    ASSERT_EQ(algo->notices.size(), 2u);
    for (uint8_t step = 0; step < 2; ++step) {
        EXPECT_EQ(algo->notices[step].msMode, 2u);
        EXPECT_EQ(algo->notices[step].stepId, step);
    }
    source->Release();
    target->Release();
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(hue.BufferInPoolGet(), 2u);
}

// Records what the flow asks the overlay to draw.
class CRecordingOverlay final : public IFrameOverlay {
public:
    struct sCall {
        int kind;  // -1: every display
        const CBuffer* buffer;
        size_t width, height, channel;
    };
    std::vector<sCall> calls;
    void DrawLatestRect(uint32_t kind, CBuffer* buffer, size_t width, size_t height, size_t channel,
                        uint32_t, size_t, size_t) override {
        calls.push_back({static_cast<int>(kind), buffer, width, height, channel});
    }
    void DisplayAll(size_t channel, CBuffer* buffer, size_t width, size_t height, uint32_t, size_t,
                    size_t) override {
        calls.push_back({-1, buffer, width, height, channel});
    }
    void Dump(CBuffer* buffer, size_t channel, uint32_t) override {
        calls.push_back({kDump, buffer, 0, 0, channel});
    }
    static constexpr int kDump = -2;
};

// Before a frame leaves, the regions of both kinds and the displays are drawn into the picture
// it leads with: the second stream's when there is one.
TEST_F(VideoFlowTest, OverlaysAreDrawnIntoThePictureBeforeItLeaves) {
    CRecordingOverlay overlay;
    flow->OverlaySet(&overlay);
    BindJobDone();
    SetupAndStart();
    Send(0);
    for (int i = 0; i < 100 && sink->results.empty(); ++i)
        Wait(1);
    ASSERT_EQ(sink->results.size(), 1u);
    // The picture may be dumped between the two kinds of region.
    ASSERT_EQ(overlay.calls.size(), 4u);
    const int kinds[] = {0, CRecordingOverlay::kDump, 1, -1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(overlay.calls[i].kind, kinds[i]);
        if (kinds[i] != CRecordingOverlay::kDump) {
            EXPECT_EQ(overlay.calls[i].width, kWidth);
            EXPECT_EQ(overlay.calls[i].height, kHeight);
        }
        EXPECT_EQ(overlay.calls[i].channel, 0u);
        EXPECT_EQ(overlay.calls[i].buffer, overlay.calls[0].buffer);
    }
    EXPECT_NE(overlay.calls[0].buffer, nullptr);
    // With a second stream, its picture.
    sFlowBaseOutStrmConfig streams[2] = {flow->FennelChannelInfo(0)->base.outStream, {}};
    streams[1] = {0, 0, kWidth / 2, kHeight / 2, kWidth, 0, 0, 1u << 4};  // from the main pool
    ASSERT_EQ(flow->ConfigOutStream(0, streams, 2, 0), 0);
    overlay.calls.clear();
    Send(1);
    for (int i = 0; i < 100 && sink->results.size() < 2; ++i)
        Wait(1);
    ASSERT_EQ(overlay.calls.size(), 4u);
    EXPECT_EQ(overlay.calls[3].width, kWidth / 2u);
    // A compressed second stream is left alone: the main picture is marked.
    streams[1].flags |= 0x40;
    ASSERT_EQ(flow->ConfigOutStream(0, streams, 2, 0), 0);
    overlay.calls.clear();
    Send(2);
    for (int i = 0; i < 100 && sink->results.size() < 3; ++i)
        Wait(1);
    ASSERT_EQ(overlay.calls.size(), 4u);
    EXPECT_EQ(overlay.calls[3].width, kWidth);
    StopAndExit();
    flow->OverlaySet(nullptr);
}

// The flow's debugging properties: the two pages act alike, the value's high bits choose which
// level the low byte sets, and ids past the eighth of a page do nothing.
TEST_F(VideoFlowTest, DebugPropertiesSetTheLevelsAndTheHistoryOutput) {
    struct sCase {
        uint32_t id, value;
        uint32_t a, b, c;
        uint16_t drop;
        uint8_t history;
    };
    // Each row starts from the levels the row before left.
    const sCase cases[] = {
        {0x2000, 30, 30, 30, 20, 20, 0},
        {0x2100, 0x100 | 12, 12, 30, 20, 20, 0},
        {0x2000, 0x200 | 0xFF, 12, 0xFF, 20, 20, 0},
        {0x2100, 0x400 | 15, 12, 0xFF, 15, 20, 0},
        {0x2000, 0x800 | 9, 12, 0xFF, 15, 9, 0},
        {0x2105, 7, 12, 0xFF, 15, 9, 1},
        {0x2005, 0, 12, 0xFF, 15, 9, 0},
        {0x2008, 50, 12, 0xFF, 15, 9, 0},
        {0x2200, 50, 12, 0xFF, 15, 9, 0},
        {0x2001, 50, 12, 0xFF, 15, 9, 0},
    };
    ASSERT_EQ(flow->DbgLevelGet(), kDbgLevelDefault);
    for (const sCase& k : cases) {
        ASSERT_EQ(flow->PropertyWrite(0, k.id, k.value), 0);
        EXPECT_EQ(flow->DbgLevelA(), k.a) << std::hex << k.id << " " << k.value;
        EXPECT_EQ(flow->DbgLevelB(), k.b) << std::hex << k.id << " " << k.value;
        EXPECT_EQ(flow->DbgLevelC(), k.c) << std::hex << k.id << " " << k.value;
        EXPECT_EQ(flow->DropLogLevel(), k.drop) << std::hex << k.id << " " << k.value;
        EXPECT_EQ(flow->ChannelInfo(0)->historyOutput, k.history) << std::hex << k.id;
    }
    // The object's own level sets them all again.
    flow->DbgLevelSet(25);
    EXPECT_EQ(flow->DbgLevelA() + flow->DbgLevelB() + flow->DbgLevelC(), 75u);
    EXPECT_EQ(flow->DropLogLevel(), 25);
    EXPECT_EQ(flow->PropertyWrite(1, 0x2000, 1), -1) << "no such channel";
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

// The status report shows what the channel was configured with.
TEST_F(VideoFlowTest, StatusReportShowsTheChannelsPipeline) {
    SetupAndStart();
    fennel_dma::sFlowBasePyramidConfig pyramid{};
    pyramid.inWidth = 641;
    pyramid.inHeight = 17;
    pyramid.En = 1;
    pyramid.Levels = 3;
    ASSERT_EQ(flow->SetPyramidConfig(pyramid, 0), 0);
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnVis, 8, true), 0);
    dumped.clear();
    static_cast<CObject*>(flow)->Info(&DumpTo);
    for (const char* line :
         {"Vmin,SyncOutEnabled=0,SyncQSize=0, InSyncQSize=0\n",
          "seqNum=0, jobDoneCnt=0, jobPendingCnt=0, frameDropped=0, oppMissed=0\n",
          "pplMode=0,stats0=0,stats1=0,BEIF=0,outSel=(0x1,0),dstEn=0x201,mpMode=0,maxP=1,"
          "dataSrc=5\n",
          "dst:rscl0=1,bayer=0,noi=0,clrFE=0,clrBE=0,bes=1,aux=0, VISPIPE0=0,VISSDET=0\n",
          "BesProc outStrm[0]:strmId=0, scl=0, width=64,height=16,x=0,y=0,dmaFmt=20,pType=0,"
          "2Sink=1,cmp=0,sel=1\n",
          "Pyramid:En=1,bChromaEn=0,Levels=3,inWidth=641,inHeight=17,PyrA:W=321,H=9\n",
          "dmaEnInfo:RSCL=0,STAT=0,BAYER=0,NOI=0,CLR=0,RSM=0,bes=0,VIS=0x100\n"})
        EXPECT_NE(dumped.find(line), std::string::npos) << line << dumped;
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

namespace {

// The geometric correction through the colour block's tile: two tiles in the compressed layout
// the flow's tile pool describes (which the ISP model keeps plain, each line at the plane's
// stride behind the plane's headers), a picture whose every pixel differs
// from its neighbours', the chain's stages bypassed (no algorithm control programs them here) so
// that the tile is the picture in full-range BT.601, and the colour block's output the
// compressed tile of the whole frame.
class TileFlowTest : public VideoFlowTest {
protected:
    static constexpr size_t kTiles = 2;
    // The bypass words of the black level, the white-balance gains, the colour matrix, the two
    // output gain stages, the colour-space converter and the tone curve.
    static constexpr uint32_t kChainBypasses[] = {0x3C1FC, 0x445B0, 0x682A4, 0x68240,
                                                  0x68368, 0x684E0, 0x683CC};

    void SetUp() override {
        VideoFlowTest::SetUp();
        // Each plane its headers first (a 4-byte word for each 32 by 4 block, rows of 128-byte
        // multiples, the region 512-aligned), then its lines at a 128-byte multiple.
        const size_t headerStride = 128, lineStride = 128;
        const size_t lumaHeaders = 512, chromaHeaders = 512;
        const size_t lumaData = lineStride * kHeight, chromaData = lumaData / 2;
        const size_t sizes[] = {lumaHeaders + lumaData, chromaHeaders + chromaData};
        const size_t align[] = {512, 512};
        const size_t strides[] = {lineStride, lineStride};
        sCompressBufferConfig compression[kBufferMaxPlanes] = {};  // the pool copies one a plane
        compression[0] =
            CompressedLayout(1, 0, 0, headerStride, lumaHeaders, lumaHeaders, lumaData, 1);
        compression[1] =
            CompressedLayout(1, 0, 0, headerStride, chromaHeaders, chromaHeaders, chromaData, 1);
        tiles = new CBufferPoolDiscrete("ClrBeTile", nullptr, kTiles, 2, sizes, align, strides);
        tiles->Configure(2, sizes, align, strides, compression);
        const size_t tileBytes = CBufferPoolDiscrete::BufferSizeGet(2, sizes, align);
        for (size_t k = 0; k < kTiles; ++k)
            tiles->Add(TestMemory(tileBytes), k);
        ASSERT_EQ(flow->BindBufferPool(0, 0, fennel_dma::kTilePool, tiles), 0);
        isp->picture = [](double u, double v) {
            const double band = static_cast<int>(v * 8) % 2 ? 60 : 0;
            return std::array<double, 3>{20 + 200 * u, 30 + 150 * u + band, 200 - 180 * u};
        };
        // Each tile job notes whether a job that writes a tile was still running as it began.
        isp->onStart = [this](const sim::camera::Isp::Job& job) {
            for (uint32_t stage : kChainBypasses)
                isp->bank(job.bank).Set(stage, 1);
            if (job.source == fennel_dma::kTileSource)
                tileJobBesideWriter.push_back(std::any_of(
                    isp->jobs().begin(), isp->jobs().end(), [&](const sim::camera::Isp::Job& j) {
                        return j.source != fennel_dma::kTileSource && isp->running(j.source);
                    }));
        };
        BindJobDone();
        SetupAndStart(CVideoFlowFennel::kRaw2Yuv, fennel_dma::kDstRscl0 | fennel_dma::kDstClrFe |
                                                      fennel_dma::kDstClrBe | fennel_dma::kDstBes);
        const sFlowBaseOutStrmConfig colour{0, 0, kWidth, kHeight, kWidth, kNv12, 0, 0x42};
        ASSERT_EQ(flow->ConfigOutStream(CVideoFlowFennel::kClrSelector, &colour, 1, 0), 0);
    }
    // The tiles go before the framework's levels are compared; each test unbinds them.
    void TearDown() override {
        isp->onStart = nullptr;
        delete tiles;
        VideoFlowTest::TearDown();
    }
    size_t JobsOf(uint32_t source) const {
        size_t n = 0;
        for (const auto& job : isp->jobs())
            n += job.source == source;
        return n;
    }
    void WaitFor(size_t results) {
        for (int i = 0; i < 200 && sink->results.size() < results; ++i)
            Wait(1);
        Wait(5);
    }

    CBufferPoolDiscrete* tiles = nullptr;
    std::vector<bool> tileJobBesideWriter;
};

// In one pass the frame's colour job writes the tile and its tile job reads it whole onto the
// main output; in two strips the left strip's tile job reads the tile's left half and the right
// strip, a job of the tile source alone, its right half, into the left strip's output buffer.
// The joined frame is the one-pass frame.
TEST_F(TileFlowTest, AFrameInTwoStripsComesBackAsTheOnePassPicture) {
    ASSERT_EQ(flow->EnableTileGDC(true, false, 0), 0);
    Send(0);
    WaitFor(1);
    ASSERT_EQ(sink->results.size(), 1u);
    const std::vector<uint8_t> onePass = sink->results[0].picture;
    EXPECT_EQ(JobsOf(fennel_dma::kTileSource), 1u);
    EXPECT_GT(*std::max_element(onePass.begin(), onePass.begin() + kLuma),
              *std::min_element(onePass.begin(), onePass.begin() + kLuma) + 100)
        << "the output is the rendered picture";

    // Two strips of half the width each, the left one read 8 pixels wider for its overlap. The
    // tile jobs wait for the tile to be whole.
    sFlowBaseStripConfigInfo strips{};
    strips.tileRect[0] = {0, 0, kWidth / 2, kHeight};
    strips.tileRect[1] = {kWidth / 2, 0, kWidth / 2, kHeight};
    strips.besRect[0] = {0, 0, kWidth / 2, kHeight};
    // A strip's scaler rectangle is the window of its own output, which starts at its output x.
    strips.besRect[1] = {0, 0, kWidth / 2, kHeight};
    strips.besOutX[1] = kWidth / 2;
    ASSERT_EQ(flow->SetStripConfig(strips, 0), 0);
    ASSERT_EQ(flow->ConfigureMultiPassMultiStep(0, 1, CVideoFlowFennel::kMsStrip, 3, 0), 0);
    ASSERT_EQ(flow->EnableTileGDC(true, true, 0), 0);
    for (uint32_t n = 1; n <= 2; ++n)
        for (uint8_t step = 0; step < 3; ++step)
            SendStep(n, {}, step, step == 1);
    WaitFor(3);
    ASSERT_EQ(sink->results.size(), 3u);
    for (uint32_t n = 1; n <= 2; ++n) {
        EXPECT_EQ(sink->results[n].frame, n);
        EXPECT_EQ(sink->results[n].picture, onePass) << "frame " << n << " joined";
    }
    EXPECT_EQ(JobsOf(fennel_dma::kTileSource), 5u) << "each strip reads the tile once";
    // In one pass the tile job runs beside the colour job, linked line by line; a strip's tile
    // job waits until the tile is whole.
    ASSERT_EQ(tileJobBesideWriter.size(), 5u);
    EXPECT_TRUE(tileJobBesideWriter[0]);
    for (size_t k = 1; k < 5; ++k)
        EXPECT_FALSE(tileJobBesideWriter[k]) << k;
    EXPECT_EQ(algo->notices.size(), 1u + 3 * 2) << "one notice for each step";
    EXPECT_EQ(flow->ChannelInfo(0)->pplInfoQ2->Count(), 0u);

    // A second strip whose first never came is dropped; a first strip whose second is dropped
    // sends nothing and keeps nothing.
    SendStep(3, {}, 2, false);
    Wait(5);
    EXPECT_EQ(sink->results.size(), 3u);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 1u);
    SendStep(4, {}, 1, true);
    withoutRequest = true;
    SendStep(4, {}, 2, false);
    withoutRequest = false;
    Wait(5);
    EXPECT_EQ(sink->results.size(), 3u);
    EXPECT_EQ(flow->ChannelInfo(0)->frameDropped, 2u);
    EXPECT_EQ(flow->ChannelInfo(0)->pplInfoQ2->Count(), 0u);
    EXPECT_EQ(tiles->BufferInPoolGet(), kTiles) << "the first strip's tile came back";
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(tiles->BufferInPoolGet(), kTiles);
    ASSERT_EQ(flow->BindBufferPool(0, 0, fennel_dma::kTilePool, nullptr), 0);
}

}  // namespace

namespace {

// With the tile selector on the colour job (pipe select 22 = 26) the second stream's scaler takes
// its picture there: the colour job writes the second stream and the tile job only the main one.
// With another selector both streams are the tile job's.
// With the tile selector on the colour job and the pyramid selector on the tile, the colour job
// writes the pyramid and declares it for its source; with the pyramid selector elsewhere the tile
// job does.
TEST_F(TileFlowTest, ThePyramidSelectorsPutThePyramidOnTheColourJob) {
    const size_t sizes[] = {kLuma, kLuma, kLuma, kLuma};
    const size_t align[] = {64, 64, 64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(3, 4, sizes, align);
    CBufferPoolStatic pyrY("pyrY", nullptr, TestMemory(bytes), bytes, 3, 4, sizes, align, nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, &pyrY), 0);
    fennel_dma::sFlowBasePyramidConfig pyramid{};
    pyramid.pyrFormat = 20;
    pyramid.inWidth = kWidth;
    pyramid.inHeight = kHeight;
    pyramid.En = 1;
    pyramid.Levels = 1;
    ASSERT_EQ(flow->SetPyramidConfig(pyramid, 0), 0);
    ASSERT_EQ(flow->EnableDma(0, fennel_dma::kEnAux, 4, true), 0);
    ASSERT_EQ(flow->EnableTileGDC(true, false, 0), 0);
    const auto select = [](uint32_t tile, uint32_t pyr) {
        for (uint32_t r = 0; r < CIspEngineClientFennel::nbrOfReq; ++r)
            if (CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[r]) {
                image->WriteRegValue(kIspPipeSelectRegisters[CVideoFlowFennel::kTileSelectorIndex],
                                     tile);
                image->WriteRegValue(
                    kIspPipeSelectRegisters[CVideoFlowFennel::kPyramidSelectorIndex], pyr);
            }
    };
    uint8_t pyramidSections[4];
    ASSERT_GE(CISPLogicalDMAManagerFennel::DestinationSections(
                  CVideoFlowFennel::kPyramidDestination, pyramidSections),
              1u);
    // Whether the last job of `source` ran the pyramid's section.
    const auto pyramidIn = [&](uint32_t source) {
        for (auto job = isp->jobs().rbegin(); job != isp->jobs().rend(); ++job)
            if (job->source == source)
                return std::find(job->sections.begin(), job->sections.end(), pyramidSections[0]) !=
                       job->sections.end();
        return false;
    };
    select(CVideoFlowFennel::kTileSelectorColourJob, CVideoFlowFennel::kPyramidSelectorTile);
    Send(0);
    WaitFor(1);
    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_TRUE(pyramidIn(CVideoFlowFennel::kRaw2YuvSourceBase));
    EXPECT_FALSE(pyramidIn(fennel_dma::kTileSource));
    select(CVideoFlowFennel::kTileSelectorColourJob, CVideoFlowFennel::kPyramidSelectorScaler);
    Send(1);
    WaitFor(2);
    ASSERT_EQ(sink->results.size(), 2u);
    EXPECT_FALSE(pyramidIn(CVideoFlowFennel::kRaw2YuvSourceBase));
    EXPECT_TRUE(pyramidIn(fennel_dma::kTileSource));
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(pyrY.BufferInPoolGet(), 3u);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kPyrYPool, nullptr), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, fennel_dma::kTilePool, nullptr), 0);
}

TEST_F(TileFlowTest, TheTileSelectorPutsTheSecondStreamOnTheColourJob) {
    const size_t sizes[] = {kLuma, kChroma};
    const size_t align[] = {64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(3, 2, sizes, align);
    CBufferPoolStatic second("second", nullptr, TestMemory(bytes), bytes, 3, 2, sizes, align,
                             nullptr);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kSecondOutPool, &second), 0);
    sFlowBaseOutStrmConfig streams[2] = {flow->FennelChannelInfo(0)->base.outStream, {}};
    streams[1] = {0, 0, kWidth, kHeight, kWidth, kNv12, 0, 1u << 2 | 1u << 4};  // id 1, scaler 1
    ASSERT_EQ(flow->ConfigOutStream(0, streams, 2, 0), 0);
    ASSERT_EQ(flow->EnableOptionalPipeDst(0, flow->FennelChannelInfo(0)->dstEn), 0);
    ASSERT_EQ(flow->EnableTileGDC(true, false, 0), 0);
    const auto select = [](uint32_t value) {
        for (uint32_t r = 0; r < CIspEngineClientFennel::nbrOfReq; ++r)
            if (CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[r])
                image->WriteRegValue(kIspPipeSelectRegisters[CVideoFlowFennel::kTileSelectorIndex],
                                     value);
    };
    // Whether the last job of `source` ran back-end scaler 1's section.
    const auto secondScalerIn = [&](uint32_t source) {
        constexpr uint32_t kScaler1Section = 37;
        for (auto job = isp->jobs().rbegin(); job != isp->jobs().rend(); ++job)
            if (job->source == source)
                return std::find(job->sections.begin(), job->sections.end(), kScaler1Section) !=
                       job->sections.end();
        return false;
    };
    select(CVideoFlowFennel::kTileSelectorColourJob);
    Send(0);
    WaitFor(1);
    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_TRUE(secondScalerIn(CVideoFlowFennel::kRaw2YuvSourceBase));
    EXPECT_FALSE(secondScalerIn(fennel_dma::kTileSource));
    select(0);
    Send(1);
    WaitFor(2);
    ASSERT_EQ(sink->results.size(), 2u);
    EXPECT_FALSE(secondScalerIn(CVideoFlowFennel::kRaw2YuvSourceBase));
    EXPECT_TRUE(secondScalerIn(fennel_dma::kTileSource));
    StopAndExit();
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(second.BufferInPoolGet(), 3u);
    ASSERT_EQ(flow->BindBufferPool(0, 0, CVideoFlowFennel::kSecondOutPool, nullptr), 0);
    ASSERT_EQ(flow->BindBufferPool(0, 0, fennel_dma::kTilePool, nullptr), 0);
}

}  // namespace
