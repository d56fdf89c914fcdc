#include "camera/algocontrol/CAlgoControl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using namespace algocontrol;
using kfx::os::kNoWait;
using kfx::os::kWaitForever;

constexpr size_t kChannels = 2;
constexpr size_t kDepth = 16;
constexpr size_t kRequests = 4;
constexpr size_t kColorAt = 268;  // Right after the header.
constexpr size_t kHostBytes = kColorAt + sizeof(sCIspMetaDataSharedColor);

// The generation's side as far as these tests need it: a pool of engine requests, per-frame
// processing that records what it saw and reports the gamma curve, and statistics intake that
// records the frames whose statistics came.
class CTestAlgoControl : public CAlgoControl {
public:
    explicit CTestAlgoControl(size_t requests = kRequests)
        : CAlgoControl("AlgoCtrl", nullptr, 60, kDepth, kChannels), requestCount(requests) {
        for (size_t i = 0; i < requests; i++)
            freeRequests.push_back(static_cast<uint32_t>(i));
    }

    size_t requestCount;
    std::deque<uint32_t> freeRequests;
    std::vector<uint32_t> processed[kChannels];   // frame numbers, in processing order
    std::vector<uint32_t> statsTaken[kChannels];  // frame numbers whose statistics came
    std::deque<uint32_t> sentRequests[kChannels];
    int doubleReturns = 0;

    using CAlgoControl::FlushSentQueue;
    uint16_t FodValue() const { return fodValue; }
    uint8_t FodFlag() const { return fodFlag; }
    sDescr& D(size_t ch) { return *Descr(ch); }

protected:
    void StatsBuffFree(size_t, CBuffer**) override {}
    void ChannelInit(uint64_t) override {}
    void ChannelStatProcess(uint64_t ch, size_t, CBuffer**, sEntry* entry,
                            const sAlgoControlStatMsg&) override {
        sAlgoControlProcessedFrame record;
        std::memcpy(&record, CMsgQueue::Extra(entry), sizeof(record));
        statsTaken[ch].push_back(record.frameNumber);
    }
    void ChannelStatStillProcess(uint64_t ch, size_t n, CBuffer** b, sEntry* e,
                                 const sAlgoControlStatMsg& m) override {
        ChannelStatProcess(ch, n, b, e, m);
    }
    void SendReqToFlow(uint64_t ch, sEntry*) override {
        sentRequests[ch].push_back(static_cast<uint32_t>(D(ch).curReq.index));
    }
    void SendReqToStillFlow(uint64_t ch, sEntry* e) override { SendReqToFlow(ch, e); }
    void ReturnIspClientReq(uint64_t, uint32_t index) override {
        for (uint32_t free : freeRequests)
            if (free == index)
                doubleReturns++;
        if (index < requestCount)
            freeRequests.push_back(index);
    }
    void GetResource(uint64_t ch) override {
        sDescr& d = D(ch);
        if (freeRequests.empty()) {
            d.curReq = {nullptr, 0};
        } else {
            const uint32_t index = freeRequests.front();
            freeRequests.pop_front();
            // The register image is never touched by the filter; any distinct address serves.
            d.curReq = {reinterpret_cast<CIspHWRegConfig*>(&images[index % kMaxRequests]),
                        static_cast<int32_t>(index)};
        }
        d.firstReq = d.curReq;
    }
    void ChannelProcess(uint64_t ch, sEntry* entry) override {
        sDescr& d = D(ch);
        CBuffer** bufs = CMsgQueue::Buffers(entry);
        processed[ch].push_back(MetaOf(entry)->frameNumber);
        // Without a tone engine the gamma stage gets the channel's default curve.
        d.toneCurvePtr = d.defaultToneCurve;
        UpdateHostMetaData(ch, bufs[kFrameBufferMetaData], bufs[kFrameBufferHostMetaData],
                           ExtraOf(entry));
    }

private:
    static constexpr size_t kMaxRequests = 32;
    uint64_t images[kMaxRequests] = {};
};

class AlgoControlTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        fsm = new CFSM("FSMMan", nullptr);
        filter = new CTestAlgoControl(Requests());
        images = MakePool("img", 64);
        metas = MakePool("meta", sizeof(sMetaData));
        hosts = MakePool("host", kHostBytes);
        for (size_t ch = 0; ch < kChannels; ch++) {
            frames[ch] = new CPipe("frames", nullptr, 32);
            stats[ch] = new CPipe("stats", nullptr, 32);
            flow[ch] = new CPipe("flow", nullptr, 8);
            flow[ch]->AttachFilter(flow[ch]);  // the flow stand-in takes from it
            ASSERT_EQ(filter->BindInput(ch, 1, CALGOCONTROL_INPUT_FRAME, frames[ch]), 0);
            ASSERT_EQ(filter->BindInput(ch, 0, CALGOCONTROL_INPUT_STAT, stats[ch]), 0);
            ASSERT_EQ(filter->BindOutput(ch, 0, CALGOCONTROL_OUTPUT_FLOW, flow[ch]), 0);
        }
        ASSERT_EQ(filter->Start(), 0);
    }
    void TearDown() override {
        delete filter;
        for (size_t ch = 0; ch < kChannels; ch++) {
            delete frames[ch];
            delete stats[ch];
            flow[ch]->AttachFilter(nullptr);
            delete flow[ch];
        }
        delete images;
        delete metas;
        delete hosts;
        delete fsm;
        FrameworkTest::TearDown();
    }

    virtual size_t Requests() const { return kRequests; }

    static CBufferPoolStatic* MakePool(const char* name, size_t bytes) {
        const size_t sizes[1] = {bytes};
        const size_t alignments[1] = {64};
        const size_t strides[1] = {0};
        return new CBufferPoolStatic(name, nullptr, 48, 1, sizes, alignments, strides);
    }

    bool AllBuffersHome() const {
        return images->BufferInPoolGet() == 48 && metas->BufferInPoolGet() == 48 &&
               hosts->BufferInPoolGet() == 48;
    }

    // The capture's side: one preview frame with its metadata and a host block whose colour
    // section is filled with a mark, so that what the filter writes there shows.
    void SendFrame(size_t ch, uint32_t frame, bool still = false) {
        CBuffer* image = images->Get(kNoWait);
        CBuffer* meta = metas->Get(kNoWait);
        CBuffer* host = hosts->Get(kNoWait);
        ASSERT_TRUE(image && meta && host);
        auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
        std::memset(m, 0, sizeof(*m));
        m->frameNumber = frame;
        m->channel = static_cast<uint8_t>(ch);
        m->isMaster = m->isMetaMaster = true;
        auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(block, 0xA5, kHostBytes);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
        std::memset(header, 0, sizeof(*header));
        header->sectionCount = kHostSectionCount;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Color)] = kColorAt;

        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + 40);
        msg.body.list.count = 3;
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = meta;
        msg.body.list.buffers[2] = host;
        sFrameExtraInfo extra{};
        extra.frameNumber = frame;
        extra.srcWidth = 640;
        extra.srcHeight = 480;
        extra.flowType = still ? eImageCaptureType::Still : eImageCaptureType::Preview;
        std::memcpy(msg.body.list.extra, &extra, sizeof(extra));
        ASSERT_EQ(frames[ch]->Post(&msg, kNoWait), 0);
        for (CBuffer* b : {image, meta, host})
            b->Release();
        RunOthers();
    }

    struct sFlowFrame {
        uint32_t frame;
        uint32_t request;
        std::vector<uint16_t> toneCurve;
    };

    // The flow's side: takes every frame message, acknowledges it, and keeps what it saw.
    void ServeFlow(size_t ch) {
        kfxMsg msg;
        while (flow[ch]->Pend(&msg, kNoWait) == 0) {
            sFlowFrame seen{};
            sFrameExtraInfo extra;
            std::memcpy(&extra, msg.body.list.extra, sizeof(extra));
            seen.frame = extra.frameNumber;
            EXPECT_FALSE(filter->sentRequests[ch].empty());
            if (!filter->sentRequests[ch].empty()) {
                seen.request = filter->sentRequests[ch].front();
                filter->sentRequests[ch].pop_front();
            }
            if (CBuffer* host = msg.body.list.buffers[kFrameBufferHostMetaData]) {
                const auto* color = reinterpret_cast<const sCIspMetaDataSharedColor*>(
                    static_cast<uint8_t*>(host->PlaneAddress(0)) + kColorAt);
                seen.toneCurve.assign(color->toneCurve, color->toneCurve + 257);
            }
            for (size_t i = 0; i < msg.BufferSlots(); i++)
                if (msg.body.list.buffers[i])
                    msg.body.list.buffers[i]->Release();
            pending[ch].push_back(seen);
            kfx::os::SemaphoreSignal(filter->FlowAckSema());
            RunOthers();
        }
    }

    // The statistics of the oldest request the flow holds.
    void ReturnStats(size_t ch, bool dropped = false) {
        ASSERT_FALSE(pending[ch].empty());
        const sFlowFrame done = pending[ch].front();
        pending[ch].pop_front();
        kfxMsg msg{};
        msg.header =
            KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + sizeof(sAlgoControlStatMsg));
        msg.body.list.count = 0;
        sAlgoControlStatMsg s{};
        s.requestIndex = done.request;
        s.dropped = dropped;
        std::memcpy(msg.body.list.extra, &s, sizeof(s));
        ASSERT_EQ(stats[ch]->Post(&msg, kNoWait), 0);
        RunOthers();
    }

    void Stream(size_t ch, uint32_t first, uint32_t count) {
        for (uint32_t f = first; f < first + count; f++) {
            SendFrame(ch, f);
            ServeFlow(ch);
            while (!pending[ch].empty()) {
                ReturnStats(ch);
                ServeFlow(ch);
            }
        }
    }

    CFSM* fsm = nullptr;
    CTestAlgoControl* filter = nullptr;
    CBufferPoolStatic* images = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* hosts = nullptr;
    CPipe* frames[kChannels] = {};
    CPipe* stats[kChannels] = {};
    CPipe* flow[kChannels] = {};
    std::deque<sFlowFrame> pending[kChannels];
    std::vector<sFlowFrame> delivered[kChannels];
};

TEST_F(AlgoControlTest, PreviewFramesFlowInOrderWithTheBaseGammaInTheirHostBlock) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    EXPECT_TRUE(filter->IsChannelStarted(0));
    EXPECT_EQ(filter->ChannelState(0), kChIdle);

    std::vector<uint32_t> order;
    for (uint32_t f = 0; f < 100; f++) {
        SendFrame(0, f);
        ServeFlow(0);
        ASSERT_EQ(pending[0].size(), 1u) << f;
        const sFlowFrame& seen = pending[0].back();
        order.push_back(seen.frame);
        ASSERT_EQ(seen.toneCurve.size(), 257u);
        EXPECT_EQ(seen.toneCurve[1], 1148);
        EXPECT_EQ(seen.toneCurve[5], 5744);
        EXPECT_EQ(std::memcmp(seen.toneCurve.data(), filter->BaseGamma(), 514), 0) << f;
        ReturnStats(0);
    }
    std::vector<uint32_t> expected(100);
    for (uint32_t f = 0; f < 100; f++)
        expected[f] = f;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(filter->processed[0], expected);
    EXPECT_EQ(filter->statsTaken[0], expected);
    EXPECT_EQ(filter->D(0).framesSent[0], 100u);

    // Stop with one frame at the flow and two waiting: everything comes back.
    SendFrame(0, 100);
    ServeFlow(0);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_FALSE(filter->IsChannelStarted(0));
    EXPECT_EQ(filter->ChannelState(0), kChStopped);
    pending[0].clear();
    EXPECT_TRUE(AllBuffersHome());
    EXPECT_EQ(filter->EntriesOutstanding(), 0u);
    EXPECT_EQ(filter->freeRequests.size(), kRequests);
    EXPECT_EQ(filter->doubleReturns, 0);

    // And it streams again.
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 5);
    EXPECT_EQ(filter->statsTaken[0].size(), 105u);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
    EXPECT_EQ(filter->EntriesOutstanding(), 0u);
}

TEST_F(AlgoControlTest, WithheldStatisticsHoldTheChannelAndTheQueueRefusesTheSeventeenthFrame) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    // The flow keeps every request: after four, the fifth frame finds none and the channel waits.
    for (uint32_t f = 0; f < kRequests + 1; f++) {
        SendFrame(0, f);
        ServeFlow(0);
    }
    EXPECT_EQ(pending[0].size(), kRequests);
    EXPECT_EQ(filter->ChannelState(0), kChWaiting);
    // Sixteen frames wait (the fifth among them); the next one is refused and its buffers freed.
    for (uint32_t f = kRequests + 1; f < kRequests + kDepth; f++)
        SendFrame(0, f);
    const size_t freeImages = images->BufferInPoolGet();
    ::testing::internal::CaptureStdout();
    SendFrame(0, 99);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Input queue full,ch=0,frame=99,still=0"), std::string::npos) << log;
    EXPECT_EQ(images->BufferInPoolGet(), freeImages);

    // Statistics come again, one dropped: every waiting frame runs, in order.
    ReturnStats(0, true);
    ServeFlow(0);
    while (!pending[0].empty()) {
        ReturnStats(0);
        ServeFlow(0);
    }
    std::vector<uint32_t> expected;
    for (uint32_t f = 0; f < kRequests + kDepth; f++)
        expected.push_back(f);
    EXPECT_EQ(filter->processed[0], expected);
    EXPECT_EQ(filter->statsTaken[0].size(), expected.size() - 1);
    EXPECT_EQ(filter->D(0).frameDropped, 1);
    EXPECT_EQ(filter->ChannelState(0), kChIdle);
    EXPECT_EQ(filter->freeRequests.size(), kRequests);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

TEST_F(AlgoControlTest, StopWhileWaitingForARequestFreesTheWaitingStillsAndCountsThemDown) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    for (uint32_t f = 0; f < kRequests + 1; f++) {
        SendFrame(0, f);
        ServeFlow(0);
    }
    ASSERT_EQ(filter->ChannelState(0), kChWaiting);
    SendFrame(0, 50, true);
    SendFrame(0, 51, true);
    EXPECT_EQ(filter->StillInQ(), 2u);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("ch 0 Unexpected stop invoked while waiting for resource"),
              std::string::npos)
        << log;
    EXPECT_EQ(filter->ChannelState(0), kChStopped);
    EXPECT_EQ(filter->StillInQ(), 0u);
    EXPECT_TRUE(AllBuffersHome());
    EXPECT_EQ(filter->EntriesOutstanding(), 0u);
    EXPECT_EQ(filter->freeRequests.size(), kRequests);
    // Statistics of requests the stop already returned change nothing.
    pending[0].clear();
    EXPECT_EQ(filter->doubleReturns, 0);
}

TEST_F(AlgoControlTest, AFlowThatCannotTakeTheFrameGetsItsRequestBackAndTheFrameIsFreed) {
    ASSERT_EQ(filter->ChannelStart(1), 0);
    // The flow's pipe is full.
    kfxMsg filler{};
    filler.header = KfxHeaderWord(kKfxMsgData, 0, 16);
    while (flow[1]->Post(&filler, kNoWait) == 0 && flow[1]->InUse() < 8) {
    }
    ::testing::internal::CaptureStdout();
    SendFrame(1, 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("AlgoCtrl CAlgoControl to CFLow pipe full"), std::string::npos) << log;
    EXPECT_EQ(filter->freeRequests.size(), kRequests);
    EXPECT_EQ(filter->D(1).sentQ->Count(), 0u);
    EXPECT_EQ(filter->EntriesOutstanding(), 0u);
    EXPECT_TRUE(AllBuffersHome());
    kfxMsg drop;
    while (flow[1]->Pend(&drop, kNoWait) == 0) {
    }
    // The flow heard of the request but never got its frame.
    filter->sentRequests[1].clear();
    // With room again, frames flow.
    Stream(1, 1, 2);
    EXPECT_EQ(filter->statsTaken[1], (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(filter->ChannelStop(1, kWaitForever), 0);
}

TEST_F(AlgoControlTest, FlushReturnsPreviewRequestsOnceAndLeavesThoseAtTheStillFlow) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    SendFrame(0, 0);
    ServeFlow(0);
    SendFrame(0, 1, true);
    ServeFlow(0);
    ASSERT_EQ(filter->D(0).sentQ->Count(), 2u);
    // The still flow exists for this channel; the filter never calls into it.
    filter->D(0).pStillFlow = reinterpret_cast<CFlowBase*>(&filter);
    const size_t before = filter->freeRequests.size();
    filter->FlushSentQueue(0);
    EXPECT_EQ(filter->freeRequests.size(), before + 1);
    EXPECT_EQ(filter->D(0).sentQ->Count(), 1u);
    filter->D(0).pStillFlow = nullptr;
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(filter->freeRequests.size(), kRequests);
    EXPECT_EQ(filter->doubleReturns, 0);
    pending[0].clear();
    EXPECT_TRUE(AllBuffersHome());
}

TEST_F(AlgoControlTest, AStopFreesOnlyItsOwnFramesFromTheOrderedOutput) {
    // The depth output asks for ordered output; channel 1's frame waits for channel 0's turn.
    filter->D(0).pdeEnPreview = filter->D(1).pdeEnPreview = 1;
    ASSERT_EQ(filter->ChannelStart(0), 0);
    ASSERT_EQ(filter->ChannelStart(1), 0);
    SendFrame(1, 7);
    ServeFlow(1);
    EXPECT_TRUE(pending[1].empty());
    EXPECT_EQ(filter->processed[1], (std::vector<uint32_t>{7}));
    const size_t held = filter->EntriesOutstanding();
    EXPECT_GT(held, 0u);

    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(filter->EntriesOutstanding(), held);
    EXPECT_EQ(filter->freeRequests.size(), kRequests - 1);
    ASSERT_EQ(filter->ChannelStop(1, kWaitForever), 0);
    EXPECT_EQ(filter->EntriesOutstanding(), 0u);
    EXPECT_EQ(filter->freeRequests.size(), kRequests);
    EXPECT_EQ(filter->doubleReturns, 0);
    EXPECT_TRUE(AllBuffersHome());
}

TEST_F(AlgoControlTest, AFingerOcclusionResultIsKeptForEveryChannelOfTheGroup) {
    CPipe fod("fod", nullptr, 4);
    ASSERT_EQ(filter->BindInput(1, 1, CALGOCONTROL_INPUT_FOD, &fod), 0);
    filter->D(0).inCameraGroup = 1;
    ASSERT_EQ(filter->ChannelStart(1), 0);
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgData, 0, 16);
    const uint32_t value = 0x12345;
    const float score = 0.75f;
    std::memcpy(msg.body.data, &value, 4);
    std::memcpy(msg.body.data + 4, &score, 4);
    msg.body.data[8] = 1;
    ASSERT_EQ(fod.Post(&msg, kNoWait), 0);
    RunOthers();
    EXPECT_EQ(filter->FodValue(), 0x2345);
    EXPECT_EQ(filter->FodFlag(), 1);
    EXPECT_EQ(filter->D(0).fodPending, 1);
    EXPECT_EQ(filter->D(1).fodPending, 0);
    ASSERT_EQ(filter->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(filter->BindInput(1, 1, CALGOCONTROL_INPUT_FOD, nullptr), 0);
}

class AlgoControlManyRequestsTest : public AlgoControlTest {
protected:
    size_t Requests() const override { return kDepth + 4; }
};

TEST_F(AlgoControlManyRequestsTest, AFullSentQueueFreesTheEntryAndItsStatisticsStillReturnIt) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    for (uint32_t f = 0; f < kDepth; f++) {
        SendFrame(0, f);
        ServeFlow(0);
    }
    ASSERT_EQ(filter->D(0).sentQ->Count(), kDepth);
    ::testing::internal::CaptureStdout();
    SendFrame(0, kDepth);
    ServeFlow(0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("queue is full, size 16"), std::string::npos) << log;
    EXPECT_EQ(filter->EntriesOutstanding(), kDepth);
    while (!pending[0].empty())
        ReturnStats(0);
    EXPECT_EQ(filter->freeRequests.size(), Requests());
    EXPECT_EQ(filter->EntriesOutstanding(), 0u);
    EXPECT_TRUE(AllBuffersHome());
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
}

}  // namespace

namespace {

// Each setter's value, read back from where the per-frame set-ups take it.
TEST_F(AlgoControlTest, EverySetterLeavesItsValueInTheDescriptor) {
    sAlgoControlChDescr& d = filter->D(1);
    const int16_t coeff[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
    const uint16_t gains[3] = {700, 512, 900};
    std::vector<uint16_t> curve(kGammaEntries);
    for (size_t i = 0; i < curve.size(); i++)
        curve[i] = static_cast<uint16_t>(i * 3);
    struct sCase {
        const char* what;
        std::function<int()> set;
        std::function<bool()> arrived;
    };
    const sCase cases[] = {
        {"DPC", [&] { return filter->DPCEnable(1, true, 0); }, [&] { return d.DPCEn == 1; }},
        {"RNF", [&] { return filter->RNFStrengthSet(1, 77, 2); },
         [&] { return d.rnfStrength[2] == 77; }},
        {"SBS", [&] { return filter->SBSEnable(1, true); }, [&] { return d.SBS == 1; }},
        {"dual", [&] { return filter->DualRsclEnable(1, true, false); },
         [&] { return d.dualRsclEn == 1 && d.dualRscl == 0; }},
        {"MBNR", [&] { return filter->MBNREnable(1, 2, true, 1); },
         [&] { return d.mbnrMode[1] == 2 && d.mbnrChromaEn[1] == 1 && d.MBNRHWEn[1] == 0; }},
        {"CSC", [&] { return filter->CSCCoefficientsSet(1, coeff, kFlowStill, 0); },
         [&] { return std::memcmp(d.csc[1].coeff, coeff, sizeof(coeff)) == 0; }},
        {"LTM GTC", [&] { return filter->LTMRGBToneCurveEnable(1, true); },
         [&] { return d.bUseLtmRgbGTC == 1; }},
        {"sqrt", [&] { return filter->SqrtToneCurveEnable(1, true); },
         [&] { return d.sqrtToneCurveEn == 1; }},
        {"size", [&] { return filter->OutputSizeSet(1, 1920, 1080, 8, 1920, 1088, 0); },
         [&] {
             return d.out[0].outW == 1920 && d.out[0].outH == 1080 && d.out[0].besExtraLines == 8 &&
                    d.out[0].besBufHeight == 1088 && d.cmdOutSize[0][1] == 1080 &&
                    d.outSizeChangedCmd == 1;
         }},
        {"size 1", [&] { return filter->OutputSizeSet(1, 1280, 720, 8, 1280, 736, 1); },
         [&] { return d.out[1].besExtraLines == 0 && d.cmdOutSize[1][0] == 1280; }},
        {"format", [&] { return filter->OutputFormatSet(1, 7, 2, 2, 1); },
         [&] {
             return d.out[2].outFormat == 7 && d.out[2].outPackType == 2 &&
                    d.out[2].outFormatFlag == 1;
         }},
        {"tile GDC", [&] { return filter->TileGDCEnable(1, true, false, true, false); },
         [&] { return d.tileGDC[0] == 1 && d.tileGDC[1] == 0 && d.tileGDC[2] == 1; }},
        {"GDC strength", [&] { return filter->TileGDCStrengthSet(1, 0.25f, 0.5f); },
         [&] { return d.gdcStrengthLimit == 1 && d.GDCStrength[1] == 0.5f; }},
        {"cascade", [&] { return filter->AuxSclCascadeEnable(1, 1); },
         [&] { return d.auxSclCascadeMode == 1; }},
        {"replay", [&] { return filter->YUVReplayEnable(1, true); },
         [&] { return d.bVIOReplay == 1 && d.vioReplayChanged == 1; }},
        {"hist", [&] { return filter->StatColorHistCapture(1, 0, &curve); },
         [&] { return d.colorHistCaptureReq == 1 && d.pColorHistCaptureDst == &curve; }},
        {"AF faces", [&] { return filter->AF4FDWindowSet(1, 0, 15, 2048, 1); },
         [&] { return d.af4FDWindowIdx == 15 && d.af4FDWindowArg == 2048; }},
        {"AWB", [&] { return filter->SuspendAWB(1, true); }, [&] { return d.awbSuspended; }},
        {"slave", [&] { return filter->SlaveCameraProcessingConfig(1, 3); },
         [&] { return d.reduceLevel == 3; }},
        {"cam", [&] { return filter->CameraProcessingConfig(1, 2); },
         [&] { return d.camProcMode == 2; }},
        {"meta", [&] { return filter->SetMetaDataRequired(1, 70, true, 0); },
         [&] { return d.metaDataReq[0] == (uint64_t{1} << 6); }},
        {"manual", [&] { return filter->ManualControlEnable(1, 5, 9); },
         [&] { return d.paramManual.controlMode[5] == 9; }},
        {"manual WB", [&] { return filter->ManualControlConfigWB(1, gains, false); },
         [&] {
             const uint16_t* g = d.paramManual.wbGain[0];
             return g[0] == 700 && g[1] == 512 && g[2] == 512 && g[3] == 900;
         }},
        {"manual CCM", [&] { return filter->ManualControlConfigCCM(1, coeff); },
         [&] { return d.paramManual.ccm[8] == 9; }},
        {"manual GTC", [&] { return filter->ManualControlConfigGTC(1, curve.data()); },
         [&] { return d.paramManual.gtc[256] == 768; }},
    };
    for (const sCase& c : cases) {
        EXPECT_EQ(c.set(), 0) << c.what;
        EXPECT_TRUE(c.arrived()) << c.what;
    }
    EXPECT_EQ(filter->D(0).SBS, 0) << "a command reaches its own channel alone";

    uint8_t strength = 0;
    filter->RNFStrengthGet(1, &strength, 2);
    EXPECT_EQ(strength, 77);
    filter->Reset(1);
    EXPECT_EQ(d.af4FDWindowIdx, 0xFFFF);
    EXPECT_EQ(d.auxSclCascadeMode, 2u);
}

// Indexes past a table's end, and a defect table larger than its buffer, change nothing.
TEST_F(AlgoControlTest, SettersRefuseIndexesPastTheirTables) {
    sAlgoControlChDescr& d = filter->D(0);
    std::vector<uint8_t> table(kStaticDefectBytes + 1, 0xA5);
    filter->DefectivePixelTableConfig(0, table.data(), kStaticDefectBytes, 3, 4);
    EXPECT_EQ(d.staticDefectTable[1].size, kStaticDefectBytes);
    EXPECT_EQ(d.staticDefectTable[1].id, 4u);
    table.assign(table.size(), 0x5A);
    filter->DefectivePixelTableConfig(0, table.data(), kStaticDefectBytes + 1, 3, 6);
    EXPECT_EQ(d.staticDefectTable[1].size, kStaticDefectBytes);
    EXPECT_EQ(d.staticDefectTable[1].data[0], 0xA5);
    filter->DefectivePixelTableConfig(0, nullptr, 0, 0, 2);
    EXPECT_EQ(d.staticDefectTable[0].size, 0u);
    EXPECT_EQ(d.staticDefectTable[0].id, 2u);

    std::vector<uint8_t> before(sizeof(d));
    std::memcpy(before.data(), &d, sizeof(d));
    filter->RNFStrengthSet(0, 9, 3);
    filter->MBNREnable(0, 1, true, 3);
    filter->OutputSizeSet(0, 1, 1, 1, 1, 1, 3);
    filter->OutputStreamEnable(0, 3, true, 0);
    filter->ManualControlEnable(0, 6, 1);
    filter->SetMetaDataRequired(0, 1, true, 2);
    filter->CSCCoefficientsSet(0, nullptr, 2, 0);
    EXPECT_EQ(std::memcmp(before.data(), &d, sizeof(d)), 0);

    for (const uint16_t index : {uint16_t{16}, uint16_t{0xFFFE}}) {
        filter->AF4FDWindowSet(0, 0, index, 1, 1);
        EXPECT_EQ(d.af4FDWindowIdx, 0xFFFF) << index;
    }
    filter->AF4FDWindowSet(0, 0, 3, 1, 1);
    filter->AF4FDWindowSet(0, 0, 0xFFFF, 1, 1);
    EXPECT_EQ(d.af4FDWindowIdx, 0xFFFF);
}

TEST_F(AlgoControlTest, PropertiesStoreAndReadBack) {
    sAlgoControlChDescr& d = filter->D(0);
    uint32_t value = 0;
    filter->PropertyWrite(0, kPropVisOn, 3);
    filter->PropertyRead(0, kPropVisOn, &value);
    EXPECT_EQ(value, 3u);
    filter->PropertyWrite(0, kPropPdeEn, 7);
    EXPECT_EQ(d.pdeEnPreview, 1);
    EXPECT_EQ(d.pdeEnStill, 1);
    value = 55;
    filter->PropertyRead(0, kPropMsStepClear, &value);
    EXPECT_EQ(value, 55u) << "a property without a read leaves the value";

    filter->PropertyWrite(0, kPropTrace, 0x13);
    EXPECT_EQ(filter->TraceMask(), 1u << 3);
    filter->PropertyWrite(0, kPropTrace, 101);
    EXPECT_EQ(filter->TraceMask(), 1u << 3);
    filter->PropertyWrite(0, kPropTrace, 0x03);
    EXPECT_EQ(filter->TraceMask(), 0u);

    filter->PropertyWrite(0, kPropMsStep, 4);
    EXPECT_EQ(d.msStepHold, 1);
    EXPECT_EQ(d.msStepBudget, 4);
    filter->PropertyWrite(0, kPropMsStep, 2);  // Not in a multi-step mode: unchanged.
    EXPECT_EQ(d.msStepBudget, 4);
    filter->PropertyWrite(0, kPropReprocToStill, 1);
    EXPECT_EQ(filter->ReprocToStillFlow(), 1);
}

TEST_F(AlgoControlTest, TheTableNamesEveryIdAndServesItsBuiltCommands) {
    EXPECT_STREQ(CAlgoControl::CommandName(0), "DownstreamInit");
    EXPECT_STREQ(CAlgoControl::CommandName(94), "OutputStreamEnable");
    EXPECT_STREQ(CAlgoControl::CommandName(218), "VIOEnable");
    EXPECT_EQ(CAlgoControl::CommandName(219), nullptr);
    for (int32_t id = 0; id < kCmdCount; id++)
        if (CAlgoControl::CommandServed(id))
            EXPECT_GE(CAlgoControl::CommandLeastBytes(id), sizeof(sCmdHead)) << id;
    // Ids without effect are acknowledged like any other.
    EXPECT_EQ(filter->AEPixelThresholdSet(0), 0);
    EXPECT_EQ(filter->AFPixelThresholdSet(0), 0);
}

// Output 0 asked for from frame 120 comes on with that frame; a wait for the change returns
// at once when nothing is in flight, so a change that has passed never hangs its caller.
TEST_F(AlgoControlTest, ADeferredOutputComesOnAtItsFrame) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    filter->OutputStreamEnable(0, 0, true, 120);
    sAlgoControlChDescr& d = filter->D(0);
    EXPECT_EQ(d.out[0].En, 0);
    EXPECT_EQ(d.out[0].outEnPending, 1);
    Stream(0, 118, 2);
    EXPECT_EQ(d.out[0].En, 0);
    Stream(0, 120, 1);
    EXPECT_EQ(d.out[0].En, 1);
    EXPECT_EQ(d.out[0].outEnPending, 0);
    EXPECT_EQ(filter->WaitOutputStreamChangeReady(0), 0);
    EXPECT_EQ(d.outChangeWaitPending, 0);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
}

}  // namespace
