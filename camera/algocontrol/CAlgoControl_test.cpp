#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/CAlgoControlProc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/ctf_stop_flow_test.h"
#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/lens/vis/CVisCtrlDrv.h"
#include "camera/records/sAWBMetaData.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CLuxAdaptiveController.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using namespace algocontrol;
using kfx::os::kNoWait;
using kfx::os::kWaitForever;

constexpr size_t kChannels = 2;
constexpr size_t kMostChannels = 4;  // The widest fixture's.
constexpr size_t kDepth = 16;
constexpr size_t kRequests = 4;
constexpr size_t kColorAt = 268;  // Right after the header.
constexpr size_t kLtmAt = (kColorAt + sizeof(sCIspMetaDataSharedColor) + 7) / 8 * 8;
constexpr size_t kRawProcAt = (kLtmAt + sizeof(sCIspMetaDataSharedLTM) + 7) / 8 * 8;
constexpr size_t kLtmRegionAt = (kRawProcAt + sizeof(sCIspMetaDataSharedRawProc) + 7) / 8 * 8;
constexpr size_t kInputAt = (kLtmRegionAt + sizeof(sCIspMetaDataSharedLTMRegion) + 7) / 8 * 8;
constexpr size_t kSifrAt = (kInputAt + sizeof(sCIspMetaDataSharedInput) + 7) / 8 * 8;
constexpr size_t kHostBytes = kSifrAt + sizeof(sCIspMetaDataSharedSIFR);

// The generation's side as far as these tests need it: a pool of engine requests, per-frame
// processing that records what it saw and reports the gamma curve, and statistics intake that
// records the frames whose statistics came.
class CTestAlgoControl : public CAlgoControl {
public:
    explicit CTestAlgoControl(size_t requests = kRequests, size_t channels = kChannels)
        : CAlgoControl("AlgoCtrl", nullptr, 60, kDepth, channels), requestCount(requests) {
        for (size_t i = 0; i < requests; i++)
            freeRequests.push_back(static_cast<uint32_t>(i));
    }

    size_t requestCount;
    bool refuseSetup = false;  // The preview flow's set-up fails.
    std::deque<uint32_t> freeRequests;
    std::vector<uint32_t> processed[kMostChannels];   // frame numbers, in processing order
    std::vector<uint32_t> statsTaken[kMostChannels];  // frame numbers whose statistics came
    std::deque<uint32_t> sentRequests[kMostChannels];
    int doubleReturns = 0;
    using CAlgoControl::FODDataProcess;
    using CAlgoControl::UpdateHostMetaData;
    std::function<void(const sMetaData&)> onProcess;
    std::function<void(std::span<const uint8_t>)> onHost;  // The frame's host block, once written.

    using CAlgoControl::ExtraOf;
    using CAlgoControl::FillSlaveMetaData;
    using CAlgoControl::FlushSentQueue;
    using CAlgoControl::frameMetaChannel;
    using CAlgoControl::heldMasterMeta;
    using CAlgoControl::masterChannel;
    using CAlgoControl::msDoneMask;
    using CAlgoControl::MultiPassUpdateData;
    using CAlgoControl::ReleaseHeldMasterMeta;
    using CAlgoControl::SequenceStill;
    using CAlgoControl::ShareGroupMasterMetaData;
    using CAlgoControl::TuningParamsUpdate;
    // A command message as an input pipe hands it over, in the filter's place.
    unsigned long Command(unsigned long id, size_t bytes, void* payload) {
        return CmdProcessor(id, bytes, 0, payload);
    }
    uint16_t FodValue() const { return fodValue; }
    // The component operations the generation was asked for: channel, component, enable.
    std::vector<std::vector<uint32_t>> components;
    uint8_t FodFlag() const { return fodFlag; }
    sDescr& D(size_t ch) { return *Descr(ch); }

protected:
    void EnableComponent(size_t ch, uint32_t component, bool enable) override {
        components.push_back({static_cast<uint32_t>(ch), component, enable});
    }
    void SetComponentRegion(size_t ch, uint32_t component, const sBTRect& rect) override {
        components.push_back({static_cast<uint32_t>(ch), component, rect.width});
    }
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
        // The generation reports a flow whose set-up failed as the shipped one does.
        D(ch).previewSetupFailed = refuseSetup ? 1 : 0;
        if (!refuseSetup)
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
    // Each step of a frame is programmed as a whole frame would be.
    void ChannelMultiStepProcess(uint64_t ch, sEntry* entry) override { ChannelProcess(ch, entry); }
    void ChannelProcess(uint64_t ch, sEntry* entry) override {
        sDescr& d = D(ch);
        CBuffer** bufs = CMsgQueue::Buffers(entry);
        processed[ch].push_back(MetaOf(entry)->frameNumber);
        if (onProcess)
            onProcess(*MetaOf(entry));
        // Without a tone engine the gamma stage gets the channel's default curve.
        d.toneCurvePtr = d.defaultToneCurve;
        UpdateHostMetaData(ch, bufs[kFrameBufferMetaData], bufs[kFrameBufferHostMetaData],
                           ExtraOf(entry));
        if (CBuffer* host = bufs[kFrameBufferHostMetaData]; onHost && host)
            onHost({static_cast<const uint8_t*>(host->PlaneAddress(0)), host->PlaneSize(0)});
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
        filter = new CTestAlgoControl(Requests(), Channels());
        images = MakePool("img", 64);
        metas = MakePool("meta", sizeof(sMetaData));
        hosts = MakePool("host", kHostBytes);
        for (size_t ch = 0; ch < Channels(); ch++) {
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
        for (size_t ch = 0; ch < Channels(); ch++) {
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
    virtual size_t Channels() const { return kChannels; }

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
    void SendFrame(size_t ch, uint32_t frame, bool still = false, uint8_t captureType = 0) {
        CBuffer* image = images->Get(kNoWait);
        CBuffer* meta = metas->Get(kNoWait);
        CBuffer* host = hosts->Get(kNoWait);
        ASSERT_TRUE(image && meta && host);
        auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
        std::memset(m, 0, sizeof(*m));
        m->frameNumber = frame;
        m->captureType = captureType;
        m->channel = static_cast<uint8_t>(ch);
        m->isMaster = m->isMetaMaster = true;
        if (shapeMeta)
            shapeMeta(*m);
        auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(block, 0xA5, kHostBytes);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
        std::memset(header, 0, sizeof(*header));
        header->sectionCount = kHostSectionCount;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Color)] = kColorAt;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::LTM)] = kLtmAt;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::RawProc)] = kRawProcAt;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::LTMRegion)] = kLtmRegionAt;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kInputAt;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::SIFR)] = kSifrAt;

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
    CPipe* frames[kMostChannels] = {};
    CPipe* stats[kMostChannels] = {};
    CPipe* flow[kMostChannels] = {};
    std::deque<sFlowFrame> pending[kMostChannels];
    std::function<void(sMetaData&)> shapeMeta;  // Applied to each frame's record as it is sent.
    std::vector<sFlowFrame> delivered[kMostChannels];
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

// Each frame takes the tuning of its flow: the preview's, the still's, or the second still's for
// a still that is the second of its frame.
TEST_F(AlgoControlTest, AFrameTakesTheTuningOfItsFlow) {
    sAlgoControlChDescr& d = filter->D(0);
    const uint8_t strength[3] = {11, 22, 33};
    std::memcpy(d.rnfStrength, strength, sizeof(strength));
    struct sCase {
        uint8_t still, secondStill, expected;
    };
    for (const sCase& c : {sCase{0, 0, 11}, sCase{1, 0, 22}, sCase{1, 1, 33}, sCase{0, 1, 11}}) {
        SCOPED_TRACE(c.still * 10 + c.secondStill);
        sMetaData m{};
        m.processing.passKind2 = c.secondStill;
        d.inMultiPass = c.still;
        filter->TuningParamsUpdate(0, &m);
        EXPECT_EQ(d.rnfStrengthNow, c.expected);
    }
    d.inMultiPass = 0;
}

// A flow that could not be set up would drop the frame and never send its statistics: the frame
// is not handed over, its request and buffers come back at once, and the next frame goes through.
TEST_F(AlgoControlTest, AFrameWhoseFlowCouldNotBeSetUpIsNotHandedOver) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    filter->refuseSetup = true;
    SendFrame(0, 0);
    ServeFlow(0);
    EXPECT_TRUE(pending[0].empty()) << "the flow got the frame";
    EXPECT_EQ(filter->freeRequests.size(), kRequests);
    EXPECT_EQ(filter->D(0).sentQ->Count(), 0u);
    EXPECT_EQ(filter->D(0).framesSent[0], 0u) << "so the next frame sets the flow up again";
    EXPECT_EQ(filter->EntriesOutstanding(), 0u);
    EXPECT_TRUE(AllBuffersHome());
    EXPECT_EQ(filter->ChannelState(0), kChIdle);
    filter->refuseSetup = false;
    Stream(0, 1, 2);
    EXPECT_EQ(filter->statsTaken[0], (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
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

// In ordered output a preview of channel 1 waits while one of its frames waits for channel 0's
// turn; channel 0's output lets both go, and the statistics that come back start the next.
TEST_F(AlgoControlTest, AChannelOnesPreviewWaitsWhileItsLastOneWaitsForItsTurn) {
    filter->D(0).pdeEnPreview = filter->D(1).pdeEnPreview = 1;
    ASSERT_EQ(filter->ChannelStart(0), 0);
    ASSERT_EQ(filter->ChannelStart(1), 0);
    SendFrame(1, 7);
    SendFrame(1, 8);
    ServeFlow(1);
    EXPECT_TRUE(pending[1].empty());
    EXPECT_EQ(filter->processed[1], (std::vector<uint32_t>{7}));
    SendFrame(0, 7);
    ServeFlow(0);
    ServeFlow(1);
    ASSERT_EQ(pending[0].size(), 1u);
    ASSERT_EQ(pending[1].size(), 1u);
    EXPECT_EQ(pending[1].front().frame, 7u);
    ReturnStats(0);
    EXPECT_EQ(filter->processed[1], (std::vector<uint32_t>{7, 8}));
    ReturnStats(1);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    ASSERT_EQ(filter->ChannelStop(1, kWaitForever), 0);
    EXPECT_EQ(filter->EntriesOutstanding(), 0u);
    EXPECT_EQ(filter->freeRequests.size(), kRequests);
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

// The key-point filter's parameters (count, computed and in-force block thresholds, shifts)
// become the channel's key-point thresholds, which the host block reports.
TEST_F(AlgoControlTest, KeyPointParametersReplaceTheChannelsBlockThresholds) {
    CPipe key("key", nullptr, 4);
    ASSERT_EQ(filter->BindInput(0, 1, CALGOCONTROL_INPUT_KEY, &key), 0);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    CBufferPoolStatic* params = MakePool("keyParams", 108);
    CBuffer* buffer = params->Get(kNoWait);
    ASSERT_NE(buffer, nullptr);
    auto* bytes = static_cast<uint8_t*>(buffer->PlaneAddress(0));
    const uint32_t count = 7;
    std::memcpy(bytes, &count, 4);
    for (uint16_t k = 0; k < kKeyCells; k++) {
        const uint16_t computed = 1000 + k, inForce = 2000 + k;
        std::memcpy(bytes + 4 + 2 * k, &computed, 2);
        std::memcpy(bytes + 54 + 2 * k, &inForce, 2);
    }
    bytes[104] = 3;
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    msg.body.list.count = 1;
    msg.body.list.buffers[0] = buffer;
    ASSERT_EQ(key.Post(&msg, kNoWait), 0);
    buffer->Release();
    RunOthers();

    const auto& d = filter->D(0);
    EXPECT_EQ(d.keyResultWord, 7u);
    EXPECT_EQ(d.keyCellThreshold[0], 1000);
    EXPECT_EQ(d.keyCellThreshold[24], 1024);
    EXPECT_EQ(d.keyCellThresholdAlt[0], 2000);
    EXPECT_EQ(d.keyCellThresholdAlt[24], 2024);
    EXPECT_EQ(d.keyGridWidth, 9);
    EXPECT_EQ(d.keyGridHeight, 5);
    EXPECT_EQ(params->BufferInPoolGet(), 48u);  // the filter keeps no reference
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    ASSERT_EQ(filter->BindInput(0, 1, CALGOCONTROL_INPUT_KEY, nullptr), 0);
    delete params;
}

// A face result sets the channel's face count and goes on to the channel's face sink.
TEST_F(AlgoControlTest, AFaceResultIsCountedAndPassedToTheFaceSink) {
    CPipe faces("faces", nullptr, 4);
    CPipe sink("sink", nullptr, 4);
    sink.AttachFilter(&sink);
    ASSERT_EQ(filter->BindInput(0, 1, CALGOCONTROL_INPUT_FD, &faces), 0);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_FD_SINK, &sink), 0);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    CBufferPoolStatic* results = MakePool("faceResults", 52 + 2 * 104);
    CBuffer* buffer = results->Get(kNoWait);
    ASSERT_NE(buffer, nullptr);
    auto* bytes = static_cast<uint8_t*>(buffer->PlaneAddress(0));
    std::memset(bytes, 0, 52);
    const uint32_t faceCount = 2;
    std::memcpy(bytes + 24, &faceCount, 4);
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    msg.body.list.count = 1;
    msg.body.list.buffers[0] = buffer;
    ASSERT_EQ(faces.Post(&msg, kNoWait), 0);
    buffer->Release();
    RunOthers();

    EXPECT_EQ(filter->D(0).fdFaceCount, 2u);
    kfxMsg out{};
    ASSERT_EQ(sink.Pend(&out, kNoWait), 0);
    ASSERT_EQ(out.body.list.count, 1u);
    EXPECT_EQ(out.body.list.buffers[0], buffer);
    out.body.list.buffers[0]->Release();
    EXPECT_EQ(results->BufferInPoolGet(), 48u);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    ASSERT_EQ(filter->BindInput(0, 1, CALGOCONTROL_INPUT_FD, nullptr), 0);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_FD_SINK, nullptr), 0);
    sink.AttachFilter(nullptr);
    delete results;
}

// A group master's face result also goes to the group's slave, in a buffer of the slave's face
// pool, while the slave makes pictures.
TEST_F(AlgoControlTest, AGroupMastersFacesGoToTheSlavesSinkInItsOwnBuffer) {
    CPipe faces("faces", nullptr, 4);
    CPipe sink("slaveSink", nullptr, 4);
    sink.AttachFilter(&sink);
    CBufferPoolStatic* slavePool = MakePool("slaveFaces", 52 + 4 * 104);
    ASSERT_EQ(filter->BindInput(0, 1, CALGOCONTROL_INPUT_FD, &faces), 0);
    ASSERT_EQ(filter->BindOutput(1, 0, CALGOCONTROL_OUTPUT_FD_SINK, &sink), 0);
    ASSERT_EQ(filter->BindBufferPool(1, 0, 2, slavePool), 0);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    RunOthers();  // the start resets the channel's group role
    auto& master = filter->D(0);
    auto& slave = filter->D(1);
    master.inCameraGroup = slave.inCameraGroup = 1;
    master.isGroupMaster = 1;
    slave.isGroupMaster = 0;
    slave.fovRatio[kFovRatio0To1] = 1.0f;
    CBufferPoolStatic* results = MakePool("faceResults", 52 + 104);

    for (uint32_t level : {0u, 1u}) {
        slave.reduceLevelNow = level;
        CBuffer* buffer = results->Get(kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* bytes = static_cast<uint8_t*>(buffer->PlaneAddress(0));
        std::memset(bytes, 0, 52 + 104);
        const uint32_t faceCount = 1;
        std::memcpy(bytes + 24, &faceCount, 4);
        const sCIspRectNormalized face{375, 375, 125, 125};
        std::memcpy(bytes + 52 + 48, &face, sizeof(face));
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + 4);
        msg.body.list.count = 1;
        msg.body.list.buffers[0] = buffer;
        const uint32_t word0 = 0x77;
        std::memcpy(msg.body.list.extra, &word0, 4);
        ASSERT_EQ(faces.Post(&msg, kNoWait), 0);
        buffer->Release();
        RunOthers();

        EXPECT_EQ(slave.fdFaceCount, 1u) << "level " << level;
        kfxMsg out{};
        const bool got = sink.Pend(&out, kNoWait) == 0;
        EXPECT_EQ(got, level == 0) << "a slave that makes no pictures gets no faces";
        if (got) {
            ASSERT_EQ(out.body.list.count, 1u);
            CBuffer* mine = out.body.list.buffers[0];
            EXPECT_EQ(mine->Pool(), slavePool);
            uint32_t words[4];
            std::memcpy(words, out.body.list.extra, sizeof(words));
            EXPECT_EQ(words[0], 0x77u);
            EXPECT_EQ(words[3], 1u) << "one face kept";
            sCIspRectNormalized mapped;
            std::memcpy(&mapped, static_cast<uint8_t*>(mine->PlaneAddress(0)) + 52 + 48,
                        sizeof(mapped));
            EXPECT_EQ(mapped, face) << "the same view";
            mine->Release();
        }
        EXPECT_EQ(slavePool->BufferInPoolGet(), 48u) << "level " << level;
        EXPECT_EQ(results->BufferInPoolGet(), 48u);
    }
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    ASSERT_EQ(filter->BindInput(0, 1, CALGOCONTROL_INPUT_FD, nullptr), 0);
    ASSERT_EQ(filter->BindOutput(1, 0, CALGOCONTROL_OUTPUT_FD_SINK, nullptr), 0);
    ASSERT_EQ(filter->BindBufferPool(1, 0, 2, nullptr), 0);
    sink.AttachFilter(nullptr);
    delete results;
    delete slavePool;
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

// Four cameras, with a still flow on each, for the synchronised cameras of channels 2 and 3.
class AlgoControlFourCameraTest : public AlgoControlTest {
protected:
    size_t Channels() const override { return kMostChannels; }
    void SetUp() override {
        AlgoControlTest::SetUp();
        stillFlowTask = new algocontrol::bench::CCtfStopFlow<kMostChannels>();
        for (size_t ch = 0; ch < kMostChannels; ch++) {
            stillFlow[ch] = new CPipe("still", nullptr, 8);
            stillFlow[ch]->AttachFilter(stillFlow[ch]);
            ASSERT_EQ(filter->BindOutput(ch, 0, CALGOCONTROL_OUTPUT_FLOW_STILL, stillFlow[ch]), 0);
        }
    }
    void TearDown() override {
        CSystemConfigurator::cameraSync = 0;
        delete filter;
        filter = nullptr;
        delete stillFlowTask;
        for (CPipe* pipe : stillFlow) {
            pipe->AttachFilter(nullptr);
            delete pipe;
        }
        AlgoControlTest::TearDown();
    }
    // The group size a still of a group of three reaches its flow with.
    int StillSyncCount(size_t ch, bool fromHistory) {
        shapeMeta = [fromHistory](sMetaData& m) {
            m.syncWord.groupSize = 3;
            m.history.fromFrameHistory = fromHistory;
        };
        filter->D(ch).pStillFlow = stillFlowTask;
        EXPECT_EQ(filter->ChannelStart(ch), 0);
        SendFrame(ch, 7, true);
        int count = -1;
        kfxMsg msg;
        if (stillFlow[ch]->Pend(&msg, kNoWait) == 0) {
            sFrameExtraInfo info;
            std::memcpy(&info, msg.body.list.extra, sizeof(info));
            count = info.syncCount;
            for (size_t i = 0; i < msg.BufferSlots(); i++)
                if (msg.body.list.buffers[i])
                    msg.body.list.buffers[i]->Release();
            kfx::os::SemaphoreSignal(filter->FlowAckSema());
            RunOthers();
        }
        EXPECT_EQ(filter->ChannelStop(ch, kWaitForever), 0);
        filter->D(ch).pStillFlow = nullptr;
        return count;
    }
    algocontrol::bench::CCtfStopFlow<kMostChannels>* stillFlowTask = nullptr;
    CPipe* stillFlow[kMostChannels] = {};
};

// A still of the synchronised cameras goes to its flow to be collected with its whole group; any
// other still, and one regenerated from the frame history, goes alone.
TEST_F(AlgoControlFourCameraTest, AStillOfTheSynchronisedCamerasCarriesItsGroupsSize) {
    struct sCase {
        size_t ch;
        uint8_t cameraSync;
        bool fromHistory;
        int syncCount;
    };
    for (const sCase& c : {sCase{2, 1, false, 3}, sCase{3, 1, false, 3}, sCase{2, 0, false, 1},
                           sCase{3, 1, true, 1}, sCase{0, 1, false, 1}, sCase{1, 1, false, 1}}) {
        CSystemConfigurator::cameraSync = c.cameraSync;
        EXPECT_EQ(StillSyncCount(c.ch, c.fromHistory), c.syncCount)
            << "ch " << c.ch << " sync " << int(c.cameraSync) << " history " << c.fromHistory;
    }
    EXPECT_TRUE(AllBuffersHome());
}

// A group still marks its channel done only in a group of three or more cameras, where the next
// group still waits for those marks; a pair's stills are ordered by their channel mark alone.
TEST_F(AlgoControlFourCameraTest, AGroupStillMarksItsChannelDoneOnlyInAGroupOfThreeOrMore) {
    struct sCase {
        uint16_t listed;
        uint32_t mask;
    };
    for (const sCase& c : {sCase{3, 1u << 2}, sCase{2, 0}}) {
        SCOPED_TRACE(c.listed);
        filter->msDoneMask = 0;
        shapeMeta = [&](sMetaData& m) {
            m.syncWord.groupSize = 3;
            m.groupInfoValid = true;
            m.groupSlaveCount = c.listed;
        };
        auto& d = filter->D(2);
        d.pStillFlow = stillFlowTask;
        ASSERT_EQ(filter->ChannelStart(2), 0);
        d.inCameraGroup = 1;
        SendFrame(2, 7, true);
        kfxMsg msg;
        if (stillFlow[2]->Pend(&msg, kNoWait) == 0) {
            for (size_t i = 0; i < msg.BufferSlots(); i++)
                if (msg.body.list.buffers[i])
                    msg.body.list.buffers[i]->Release();
            kfx::os::SemaphoreSignal(filter->FlowAckSema());
            RunOthers();
        }
        EXPECT_EQ(filter->msDoneMask, c.mask);
        EXPECT_EQ(filter->ChannelStop(2, kWaitForever), 0);
        d.inCameraGroup = 0;
        d.pStillFlow = nullptr;
    }
    filter->msDoneMask = 0;
    EXPECT_TRUE(AllBuffersHome());
}

}  // namespace

namespace {

// Each setter's value, read back from where the per-frame set-ups take it.
TEST_F(AlgoControlTest, EverySetterLeavesItsValueInTheDescriptor) {
    sAlgoControlChDescr& d = filter->D(1);
    const int16_t coeff[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
    const uint16_t gains[3] = {700, 512, 900};
    std::vector<uint16_t> curve(kGammaEntries);
    std::vector<uint8_t> record(kLsParamsCroppedBytes);
    for (size_t i = 0; i < record.size(); i++)
        record[i] = static_cast<uint8_t>(i);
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
        {"hist", [&] { return filter->StatColorHistCapture(1, 1, &curve); },
         [&] {
             return d.statSet[1].colorHistCaptureReq == 1 &&
                    d.statSet[1].pColorHistCaptureDst == &curve &&
                    !d.statSet[0].colorHistCaptureReq;
         }},
        {"AF faces", [&] { return filter->AF4FDWindowSet(1, 0, 15, 2048, 1); },
         [&] { return d.statSet[0].af4FDWindowIdx == 15 && d.statSet[0].af4FDWindowArg == 2048; }},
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
        {"RNF on", [&] { return filter->RNFEnable(1, true, 0); }, [&] { return d.RNFEn == 1; }},
        {"RNF knob", [&] { return filter->RNFKnobSet(1, 6); },
         [&] { return d.rnfKnob == 6 && d.rnfKnobCmd == 6; }},
        {"HR", [&] { return filter->HREnable(1, true, 2); }, [&] { return d.hrEn[2] == 1; }},
        {"FSCL crop", [&] { return filter->FSCLCropSet(1, {4, 6, 800, 600}); },
         [&] { return d.fsclInRect[0] == 4 && d.fsclInRect[3] == 600; }},
        {"FSCL size", [&] { return filter->FSCLOutputSizeSet(1, 640, 480); },
         [&] { return d.fsclOutWidth == 640 && d.fsclOutHeight == 480 && d.fscl == 1; }},
        {"LS mode", [&] { return filter->LensShadingModeSet(1, 1); },
         [&] { return d.lsMode == 1 && d.lsModeOne == 1; }},
        {"TF config", [&] { return filter->TFConfig(1, 3, 5, true, 0); },
         [&] { return d.ctfCfgA == 3 && d.ctfCfgB == 5 && (d.config & 4u); }},
        {"TNR avg", [&] { return filter->TFTNRAverageEnable(1, true, 2); },
         [&] { return d.tnrAvgEn == 1 && d.tnrAvgMode == 2 && d.tnrAvgFrame == 0; }},
        {"TNR count", [&] { return filter->TFTNRAverageFrameCountSet(1, 12); },
         [&] { return d.tnrAvgFrameCount == 12; }},
        {"SH", [&] { return filter->SHKnobSet(1, 4, 1); }, [&] { return d.shKnob[1] == 4; }},
        {"NF", [&] { return filter->NFKnobSet(1, 9); }, [&] { return d.nfKnob == 9; }},
        {"CNF still", [&] { return filter->CNFEnable(1, true, true); },
         [&] { return d.cnfEnStill == 1 && d.CNFEn == 0; }},
        {"LA", [&] { return filter->LuxAdaptationSuspend(1, 4); },
         [&] { return d.laSuspended[4] == 1; }},
        {"CTF lock", [&] { return filter->SubBlockLock(1, 28, true, 0); },
         [&] { return (d.config & 8u) != 0; }},
        {"LTM mode", [&] { return filter->LTMProcModeSet(1, 3); },
         [&] { return d.ltmProcMode == 3; }},
        {"LCE", [&] { return filter->LCEKnobSet(1, 2, 0); }, [&] { return d.lceKnob[0] == 2; }},
        {"clr format", [&] { return filter->ClrProcOutputFormatSet(1, 5, true); },
         [&] { return d.format == 5 && d.bCmp == 1; }},
        {"clr crop", [&] { return filter->ClrProcCropSet(1, {1, 2, 3, 4}, 2); },
         [&] { return d.clrCrop[2] == sBTRect{1, 2, 3, 4}; }},
        {"clr on", [&] { return filter->ClrProcOutputEnable(1, true, 30); },
         [&] { return d.clrOutEnPending == 1 && d.clrOutEnFrame == 30; }},
        {"scaler crop", [&] { return filter->ScalerCropSet(1, {5, 6, 7, 8}, 3); },
         [&] { return d.besCropReq[3] == sBTRect{5, 6, 7, 8}; }},
        {"chroma", [&] { return filter->ChromaSampleOffsetSet(1, 1, 2, 2); },
         [&] { return d.chromaOffsetA[2] == 1 && d.chromaOffsetB[2] == 2; }},
        {"zoom 1x", [&] { return filter->Zoom1xCropSet(1, {0, 0, 9, 9}, 1); },
         [&] { return d.zoom1xCrop[1].width == 9u; }},
        {"sharpness", [&] { return filter->ScalerSharpnessKnobSet(1, 15); },
         [&] { return d.sclSharpnessKnob == 10; }},
        {"interleave", [&] { return filter->InterleaveSet(true, 1); },
         [&] { return d.interleaveReq == 1; }},
        {"vision on", [&] { return filter->VisionResEnable(1, true, 3); },
         [&] { return d.visionResEn[3] == 1; }},
        {"vision crop", [&] { return filter->VisionResCropSet(1, {2, 2, 4, 4}, 4); },
         [&] { return d.visionResCrop[4].height == 4u; }},
        {"vision size", [&] { return filter->VisionResSizeSet(1, 320, 240, 0); },
         [&] { return d.visionResWidth[0] == 320 && d.visionResDirty == 1; }},
        {"LTM meta", [&] { return filter->LTMMetaDataConfig(1, true); },
         [&] { return d.ltmMetaDataEn == 1; }},
        {"phase",
         [&] {
             return filter->PhasePixelEnable(1, {true, false, true, false, false, false, true});
         },
         [&] {
             return d.statsPhasePixelEn[1] == 1 && d.phasePixelEn[0] == 0 &&
                    d.phasePixelEn[1] == 1 && d.phasePixelEn[5] == 1;
         }},
        {"raw PDP", [&] { return filter->RawPDPEnable(1, 7); }, [&] { return d.rawPDPEn == 1; }},
        {"key cfg", [&] { return filter->KeyPointConfigSet(1, 1, 2, 3, 4); },
         [&] { return d.keyPointCfg[0] == 3 && d.keyPointCfg[3] == 2; }},
        {"key on", [&] { return filter->KeyPointEnableSet(1, true); }, [&] { return d.Key; }},
        {"PDC raw", [&] { return filter->PDCRawEnable(1, false, true); },
         [&] { return d.pdcRawEn[0] == 0 && d.pdcRawEn[1] == 1; }},
        {"FPC", [&] { return filter->FPCDataEnable(1, true, false); },
         [&] { return d.fpcDataEn[0] == 1; }},
        {"AE ratio", [&] { return filter->AEMasterSlaveRatioSet(1, 1.5f); },
         [&] { return d.aeMasterSlaveRatio == 1.5f; }},
        {"VIO", [&] { return filter->VIOEnable(1, true); }, [&] { return d.vioEn == 1; }},
        {"CTF",
         [&] {
             const uint32_t a[5] = {65536, 0, 0, 0, 32768}, b[5] = {}, c[3] = {},
                            e[3] = {0, 0, 131072};
             return filter->CTFParamSet(1, a, b, c, e);
         },
         [&] {
             return d.ctfParamValid && d.ctfParam[0] == 1.0f && d.ctfParam[4] == 0.5f &&
                    d.ctfParam[15] == 2.0f;
         }},
        {"stats out", [&] { return filter->OutputStatsConfig(1, 0, record.data(), 0); },
         [&] {
             return d.statSet[0].statsOutConfig[1] == 0x07060504u && d.statSet[0].statsOutFlag == 8;
         }},
        {"bracket window",
         [&] { return filter->AFWindow4BracketCaptureSet(1, 1, 16, {1, 2, 3, 4}, 0); },
         [&] { return d.statSet[1].afBracketWindow[16] == sBTRect{1, 2, 3, 4}; }},
        {"pixel out", [&] { return filter->StatPixelOutputConfig(1, 0, 2, 3); },
         [&] { return d.statSet[0].pixelOutputDest == 2 && d.statSet[0].pixelOutputSrc == 3; }},
        {"PDP", [&] { return filter->StatPDPInfoSet(1, 1, record.data()); },
         [&] { return std::memcmp(d.statSet[1].pdpSensor, record.data(), kPdafSensorBytes) == 0; }},
        {"PDAF", [&] { return filter->PDAFSensorSet(1, record.data()); },
         [&] { return std::memcmp(d.pdafSensor, record.data(), kPdafSensorBytes) == 0; }},
        {"flash LSC", [&] { return filter->FlashLsParamsFullImageSet(1, record.data()); },
         [&] { return d.pFlashLSCConfig == record.data() && d.flashLSCConfigValid == 1; }},
        {"LS cropped", [&] { return filter->LSParamsCroppedImageSet(1, record.data()); },
         [&] { return d.lsParamsCropped[63] == 63 && d.lsParamsCroppedValid == 1; }},
        {"stats on", [&] { return filter->StatEnable(1, 1, true); },
         [&] { return d.statSet[1].statsOn == 1 && d.statSet[0].statsOn == 0; }},
        {"stat size", [&] { return filter->StatInputSizeConfig(1, 0, 4032, 3024); },
         [&] {
             return d.statSet[0].statInSize[1] == 3024 &&
                    d.statSet[0].statInCrop == sBTRect{0, 0, 4032, 3024};
         }},
        {"decimation", [&] { return filter->StatDecimationConfig(1, 0, 1, 2); },
         [&] { return d.statSet[0].decimationCfg[1] == 2 && d.statSet[0].decimationUpdate == 1; }},
        {"raw avg", [&] { return filter->RawAvgModeEnable(1, 0, true); },
         [&] { return d.statSet[0].rawAvgModeEn == 1; }},
        {"AF faces on", [&] { return filter->AF4FDEnableSet(1, 0, true, 0); },
         [&] { return d.statSet[0].af4FDEnable == 1 && d.statSet[0].af4FDEnableChanged == 1; }},
        {"bracket", [&] { return filter->AFWindow4BracketCaptureConfigured(1, 1); },
         [&] { return d.statSet[1].afBracketConfigured == 1; }},
        {"AF source", [&] { return filter->AF4FDSourceSet(1, 0, true, 7, 0); },
         [&] { return d.statSet[0].af4FDSourceEn == 1 && d.statSet[0].af4FDSource == 7; }},
        {"BLC", [&] { return filter->BLCConfig(1, 2, 4096, 64, 32, 0, 1023, 10); },
         [&] {
             return d.blcOffset0[2] == 4096 && d.blcOffset1[2] == 2048 && d.blcGain[2] == 69905;
         }},
        {"RNF table",
         [&] {
             const uint16_t g[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
             const uint8_t k[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
             return filter->RNFKnobGainAdaptationTableSet(1, 9, g, k);
         },
         [&] {
             return d.rnfKnobGainCount == 8 && d.rnfKnobGain[7] == 8 && d.rnfKnobGainKnob[0] == 9;
         }},
        {"radial", [&] { return filter->RNFRadialGainsInit(1, curve.data()); },
         [&] { return d.rnfRadialGain[256] == 768; }},
        {"MBNR level", [&] { return filter->MBNRConfig(1, 11, 12, 4, 1); },
         [&] {
             return d.mbnrStrength[1][4][0] == 11 && d.mbnrStrength[1][4][1] == 12 &&
                    d.mbnrCfgDirty == 1;
         }},
        {"TF buffer", [&] { return filter->BufConfig(1, 2, 0); }, [&] { return d.CTFPixFmt == 3; }},
        {"TF on", [&] { return filter->TFEnable(1, true, 0); },
         [&] { return (d.config & 3u) == 1u && d.tfOff == 0; }},
        {"pyramid", [&] { return filter->AuxSclPyrConfig(1, true, false, 0x105); },
         [&] { return d.AuxPYR[0] == 1 && d.AuxPYR[1] == 0 && d.auxPyrLevels == 5; }},
        {"LTM GTC curve", [&] { return filter->ManualControlConfigLTMGTC(1, curve.data()); },
         [&] { return d.paramManual.ltmGtc[100] == 300; }},
    };
    for (const sCase& c : cases) {
        EXPECT_EQ(c.set(), 0) << c.what;
        EXPECT_TRUE(c.arrived()) << c.what;
    }
    EXPECT_EQ(filter->D(0).SBS, 0) << "a command reaches its own channel alone";

    uint8_t strength = 0;
    filter->RNFStrengthGet(1, &strength, 2);
    EXPECT_EQ(strength, 77);
    uint16_t key[4] = {};
    filter->KeyPointConfigGet(1, key);
    EXPECT_EQ(std::vector<uint16_t>(key, key + 4), (std::vector<uint16_t>{1, 2, 3, 4}));
    bool keyOn = false;
    filter->KeyPointEnableGet(1, &keyOn);
    EXPECT_TRUE(keyOn);
    uint8_t knob = 0;
    filter->ScalerSharpnessKnobGet(1, &knob);
    EXPECT_EQ(knob, 10);
    filter->RNFKnobGet(1, &knob);
    EXPECT_EQ(knob, 6);
    uint64_t source = 0;
    filter->AF4FDSourceGet(1, 0, &source, 0);
    EXPECT_EQ(source, 7u);
    filter->SHKnobGet(1, &knob, 1);
    EXPECT_EQ(knob, 4);
    filter->LCEKnobGet(1, &knob, 0);
    EXPECT_EQ(knob, 2);
    filter->NFKnobGet(1, &knob);
    EXPECT_EQ(knob, 9);
    sIspMBNRConfigInfo mbnr{};
    filter->MBNRConfigGet(1, 1, &mbnr);
    EXPECT_EQ(mbnr.mode, 2u);
    EXPECT_EQ(mbnr.chromaEn, 1);
    EXPECT_EQ(mbnr.strength[4][1], 12);
    uint16_t count = 0, g[8] = {};
    uint8_t k[8] = {};
    filter->RNFKnobGainAdaptationTableGet(1, &count, g, k);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(g[3], 4);
    EXPECT_EQ(k[3], 6);
    std::vector<uint8_t> tuning(kBracketingTuningBytes, 0x3C), back(kBracketingTuningBytes);
    filter->BracketingTuningSet(1, tuning.data());
    filter->BracketingTuningGet(1, back.data());
    EXPECT_EQ(back, tuning);
    filter->Reset(1);
    EXPECT_EQ(d.statSet[0].af4FDWindowIdx, 0xFFFF);
    EXPECT_EQ(d.auxSclCascadeMode, 2u);
}

// A stop ends the statistics' run but keeps what the host set for the next stream; only the
// host's reset brings the sets back to their defaults.
// A setter whose command the filter's task never takes (here: the filter got no task, for want
// of a mailbox) answers the framework's refusal and changes nothing.
TEST_F(AlgoControlTest, ASetterWhoseCommandWasNotPostedReportsIt) {
    std::vector<long> mailboxes;
    while (const long m = CMailboxPool::instance->ObjectAcquire())
        mailboxes.push_back(m);
    auto* taskless = new CTestAlgoControl;
    for (long m : mailboxes)
        CMailboxPool::instance->Return(m);
    const uint8_t dpc = taskless->D(1).DPCEn;
    EXPECT_EQ(taskless->DPCEnable(1, !dpc, 0), kCmdNoTask);
    EXPECT_EQ(taskless->D(1).DPCEn, dpc);
    uint32_t value = 9;
    EXPECT_NE(taskless->PropertyRead(1, kPropKey, &value), 0);
    EXPECT_EQ(value, 9u) << "nothing was read";
    delete taskless;
}

TEST_F(AlgoControlTest, AStopKeepsTheHostsStatisticsSettingsAndAResetClearsThem) {
    sAlgoControlChDescr& d = filter->D(0);
    const sBTRect window{16, 32, 64, 48};
    ASSERT_EQ(filter->AEWindowSet(0, 0, 2, window, 0), 0);
    ASSERT_EQ(filter->StatComponentRegionSet(0, 1, 5, window, 0), 0);
    ASSERT_EQ(filter->StatPixelOutputConfig(0, 0, 1, 3), 0);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 3);
    d.statSet[0].statsOn = d.statSet[0].enabled = 1;
    d.statSet[0].xShift = 2;
    d.statSet[0].statInCrop = {0, 0, 640, 480};
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);

    EXPECT_EQ(d.statSet[0].statsOn, 0);
    EXPECT_EQ(d.statSet[0].enabled, 0);
    EXPECT_EQ(d.statSet[0].xShift, 0);
    EXPECT_EQ(d.statSet[0].statInCrop.width, 0u);
    EXPECT_TRUE(d.statSet[0].aeAwbWindow[2] == window);
    EXPECT_TRUE(d.statSet[1].statRegion[5] == window);
    EXPECT_EQ(d.statSet[0].pixelOutputSrc, 3u);

    ASSERT_EQ(filter->Reset(0), 0);
    EXPECT_TRUE(d.statSet[0].aeAwbWindow[2] == sBTRect{});
    EXPECT_TRUE(d.statSet[1].statRegion[5] == sBTRect{});
    EXPECT_EQ(d.statSet[0].pixelOutputSrc, 7u);
    EXPECT_EQ(d.statSet[1].statBlcScale[3], 4096u);
}

// The host's reset brings back what a channel starts with: the full-range BT.601 conversion on
// both flows, neutral bracket records with none in force, unit field-of-view ratios, the face
// detector's pixel formats and the key points' target size.
TEST_F(AlgoControlTest, AResetBringsBackTheChannelsStartingSettings) {
    sAlgoControlChDescr& d = filter->D(1);
    const int16_t host[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(filter->CSCCoefficientsSet(1, host, 1, 0), 0);
    sCIspBracketingTuningInfo tuning{};
    tuning.count = 3;
    tuning.record[2].mbnrMode = 2;
    ASSERT_EQ(filter->BracketingTuningSet(1, &tuning), 0);
    ASSERT_EQ(d.hrOverrideCount, 3);
    d.fovRatio[2] = 0.5f;
    d.beifPixelFormat[1] = 7;
    d.visionParam.keyTargetWidth = 0;

    ASSERT_EQ(filter->Reset(1), 0);
    // Y = 0.299 R + 0.587 G + 0.114 B and the full-range chroma rows, 4096 = 1.0.
    const int16_t bt601[9] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};
    for (const sAlgoControlCsc& csc : d.csc)
        EXPECT_TRUE(std::equal(std::begin(bt601), std::end(bt601), csc.coeff));
    EXPECT_EQ(d.hrOverrideCount, 0);
    sCIspBracketingTuningInfo back{};
    ASSERT_EQ(filter->BracketingTuningGet(1, &back), 0);
    EXPECT_EQ(back.count, 0);
    for (const sCIspBracketingTuningRecord& r : back.record) {
        EXPECT_EQ(r.tuningWord, 0x808080u);
        EXPECT_EQ(r.mbnrMode, 0);
        EXPECT_EQ(r.mbnrStrength[4][1], 0x80);
    }
    for (float ratio : d.fovRatio)
        EXPECT_EQ(ratio, 1.0f);
    EXPECT_EQ(d.beifPixelFormat[0], 0u);
    EXPECT_EQ(d.beifPixelFormat[1], 1u);
    EXPECT_EQ(d.visionParam.keyTargetWidth, 1056);
    EXPECT_EQ(d.visionParam.keyTargetHeight, 756);
}

// A still of multi-pass mode 3 or 4 takes its pass's LTM curves into its host block, packed row by
// row, and with a reflowed white balance its own frame's gains.
TEST_F(AlgoControlTest, AMultiPassStillTakesItsPassesLtmCurvesAndReflowedWhiteBalance) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    for (uint32_t f = 0; f < kRequests + 1; f++) {
        SendFrame(0, f);
        ServeFlow(0);
    }
    ASSERT_EQ(filter->ChannelState(0), kChWaiting);
    SendFrame(0, 40, true);
    sAlgoControlChDescr& d = filter->D(0);
    auto* still = filter->SequenceStill(&d);
    ASSERT_NE(still, nullptr);
    CBuffer* stillHost = CMsgQueue::Buffers(still)[kFrameBufferHostMetaData];
    auto* hostBlock = static_cast<uint8_t*>(stillHost->PlaneAddress(0));
    auto* section = reinterpret_cast<sCIspMetaDataSharedLTM*>(hostBlock + kLtmAt);
    auto* colour = reinterpret_cast<sCIspMetaDataSharedColor*>(hostBlock + kColorAt);
    auto* region = reinterpret_cast<sCIspMetaDataSharedLTMRegion*>(hostBlock + kLtmRegionAt);
    CBufferPoolStatic* records = MakePool("ltm", sizeof(sLTMMetaDataBuffer));
    CBuffer* buf = records->Get(kNoWait);
    ASSERT_NE(buf, nullptr);
    auto* r = static_cast<sLTMMetaDataBuffer*>(buf->PlaneAddress(0));
    std::memset(r, 0, sizeof(*r));
    r->valid = 1;
    r->columns = 3;
    r->rows = 2;
    r->rowStride = 1024;  // wider than a packed row of 3 x 65 curves
    r->statGain = 1.5f;
    r->globalCurveGain = 3.0f;  // the curves' own gain, which the section does not carry
    r->ltmRatio = 0.25f;
    for (size_t row = 0; row < 2; row++)
        for (size_t i = 0; i < 3 * 65; i++) {
            const uint16_t v = static_cast<uint16_t>(row * 1000 + i);
            std::memcpy(r->cells + row * 1024 + i * 2, &v, 2);
        }
    r->globalCurve[256] = 4095;
    r->historyWord = 0x12345678;
    r->frameInfo = 0x4321;
    r->meanLocalCurve[64] = 65535;
    r->rgbToneCurve[128] = 777;

    struct sCase {
        uint32_t mode;
        uint8_t wide;
        uint16_t columns;
        bool tableWritten;
    };
    const sCase cases[] = {{3, 0, 3, true}, {4, 1, 3, true}, {3, 0, 200, false}, {1, 0, 3, false}};
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.mode * 1000 + c.columns);
        std::memset(section, 0xA5, sizeof(*section));
        std::memset(colour, 0xA5, sizeof(*colour));
        std::memset(region, 0xA5, sizeof(*region));
        d.mpMode = c.mode;
        r->spatialCcm = c.wide;
        r->columns = c.columns;
        CBuffer* bufs[1] = {buf};
        filter->MultiPassUpdateData(&d, CALGOCONTROL_INPUT_LTM, bufs);
        if (c.mode < 2) {
            EXPECT_EQ(section->valid, 0xA5A5);
            continue;
        }
        const uint16_t points = c.wide ? 92 : 65;
        EXPECT_EQ(section->valid, 1);
        // The colour section takes the curves' summary, the LTM region the record's frame word;
        // the RGB curve replaces the tone curve only when the tone curve comes from it.
        EXPECT_EQ(colour->ltmHistogramValid, 1);
        EXPECT_EQ(colour->ltmFrameBits, 0x12345678u);
        EXPECT_EQ(colour->ltmHistogram[64], 65535);
        EXPECT_EQ(colour->toneCurve[128], 0xA5A5);
        EXPECT_EQ(region->curveWord, 0x4321);
        EXPECT_EQ(section->pointsPerBlock, points);
        EXPECT_EQ(section->gain, 384)
            << "the thumbnails' gain, as the frame's own update writes it";
        EXPECT_EQ(section->ratio, 64);
        EXPECT_EQ(section->globalCurve[256], 4095);
        if (!c.tableWritten) {
            EXPECT_EQ(section->blockColumns, 0);
            continue;
        }
        EXPECT_EQ(section->blockColumns, 3);
        EXPECT_EQ(section->blockRows, 2);
        const size_t rowBytes = 3u * points * 2;
        EXPECT_EQ(section->rowStride, rowBytes);
        uint16_t v;
        std::memcpy(&v, section->table + rowBytes + 4 * 2, 2);  // row 1, point 4
        EXPECT_EQ(v, 1004);
    }
    // With the tone curve from the RGB histogram the still takes the record's RGB curve too.
    d.mpMode = 3;
    d.bUseLtmRgbGTC = 1;
    r->spatialCcm = 0;
    r->columns = 3;
    CBuffer* rgb[1] = {buf};
    filter->MultiPassUpdateData(&d, CALGOCONTROL_INPUT_LTM, rgb);
    EXPECT_EQ(colour->toneCurve[128], 777);
    d.bUseLtmRgbGTC = 0;
    buf->Release();

    // White balance: the reflowed still takes the gains of its own frame; without the reflow it
    // keeps what capture gave it.
    sMetaData* m =
        static_cast<sMetaData*>(CMsgQueue::Buffers(still)[kFrameBufferMetaData]->PlaneAddress(0));
    CBufferPoolStatic* wbPool = MakePool("awb", sizeof(sAWBMetaData));
    CBuffer* wbBuf = wbPool->Get(kNoWait);
    auto* wb = static_cast<sAWBMetaData*>(wbBuf->PlaneAddress(0));
    std::memset(wb, 0, sizeof(*wb));
    wb->frameNumber = 40;
    wb->finalGains.r = 7000;
    wb->ccm[8] = 4096;
    wb->cct = 6500;
    CBuffer* wbBufs[1] = {wbBuf};
    d.mpMode = 4;
    m->awbReflowEn = false;
    filter->MultiPassUpdateData(&d, CALGOCONTROL_INPUT_AWB, wbBufs);
    EXPECT_EQ(m->awb.finalGains.r, 0);
    m->awbReflowEn = true;
    filter->MultiPassUpdateData(&d, CALGOCONTROL_INPUT_AWB, wbBufs);
    EXPECT_EQ(m->awb.finalGains.r, 7000);
    EXPECT_EQ(m->awb.ccm[8], 4096);
    EXPECT_EQ(m->awb.frameNumber, 40u);
    EXPECT_EQ(m->awb.cct, 0u);  // only the gains and the matrix are the reflow's
    // Mode 2: a slave camera's still takes its own entry of the master's result.
    d.mpMode = 2;
    m->isMetaMaster = false;
    wb->forMaster = 1;
    wb->slaves[0].valid = 1;
    wb->slaves[0].finalGains[0] = 3000;
    filter->MultiPassUpdateData(&d, CALGOCONTROL_INPUT_AWB, wbBufs);
    EXPECT_EQ(m->awb.finalGains.r, 3000);
    EXPECT_EQ(m->awb.matchedGainsValid, 1);
    wbBuf->Release();

    d.mpMode = 0;
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
    delete records;
    delete wbPool;
}

// The decimation service decides frame by frame which pyramids a preview of the master runs; the
// auxiliary pyramid is made only on those frames, and only while an output takes it.
TEST_F(AlgoControlTest, ThePyramidsOfAPreviewFollowTheirDecimationSlots) {
    CPipelineDecimationService service("decimation", nullptr, 1, 32);
    int unused = 0, table = -1;
    ASSERT_EQ(service.AddOrModifyOneConfig(23, 0, 0b01, 2, unused, table), 0);   // every 2nd
    ASSERT_EQ(service.AddOrModifyOneConfig(22, 0, 0b001, 3, unused, table), 0);  // every 3rd
    sAlgoControlChDescr& d = filter->D(0);
    d.AuxPYR[0] = 1;
    d.auxPyrLevels = 3;
    d.out[0].En = 1;
    std::vector<uint32_t> faces, vio, pyramid;
    filter->onProcess = [&](const sMetaData& m) {
        faces.push_back(m.processing.decimRunFrame[1]);
        vio.push_back(m.processing.decimRunFrame[0]);
        pyramid.push_back(m.processing.bGenPyramid);
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 6);
    d.vioEn = 1;
    Stream(0, 6, 6);
    d.out[0].En = 0;  // no output takes the pyramid
    Stream(0, 12, 2);
    const std::vector<uint32_t> facesWant = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    const std::vector<uint32_t> vioWant = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    const std::vector<uint32_t> pyramidWant = {1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(faces, facesWant);
    EXPECT_EQ(vio, vioWant);
    EXPECT_EQ(pyramid, pyramidWant);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
}

// The face pyramid's slot steps by the frame's decimation ratio, as the statistics consumers'
// do; the VIO pyramid's steps frame by frame.
TEST_F(AlgoControlTest, TheFacePyramidsSlotStepsByTheFramesDecimationRatio) {
    CPipelineDecimationService service("decimation", nullptr, 1, 32);
    int unused = 0, table = -1;
    ASSERT_EQ(service.AddOrModifyOneConfig(23, 0, 0b0001, 4, unused, table), 0);  // every 4th
    ASSERT_EQ(service.AddOrModifyOneConfig(22, 0, 0b0001, 4, unused, table), 0);  // every 4th
    shapeMeta = [](sMetaData& m) { m.decimationRate = 4.0f; };
    sAlgoControlChDescr& d = filter->D(0);
    d.vioEn = 1;
    std::vector<uint32_t> faces, vio;
    filter->onProcess = [&](const sMetaData& m) {
        faces.push_back(m.processing.decimRunFrame[1]);
        vio.push_back(m.processing.decimRunFrame[0]);
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 5);
    EXPECT_EQ(faces, (std::vector<uint32_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(vio, (std::vector<uint32_t>{1, 0, 0, 0, 1}));
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
}

// The blur pyramid runs only on the frames whose focus record asks for the blur metric, and among
// them on its slot's frames.
TEST_F(AlgoControlTest, TheBlurPyramidRunsOnTheFramesThatAskForItOnItsSlot) {
    CPipelineDecimationService service("decimation", nullptr, 1, 32);
    int unused = 0, table = -1;
    ASSERT_EQ(service.AddOrModifyOneConfig(25, 0, 0b01, 2, unused, table), 0);  // every 2nd
    shapeMeta = [](sMetaData& m) { m.af.blurMRealTime = m.frameNumber >= 3; };
    std::vector<uint32_t> blur;
    filter->onProcess = [&](const sMetaData& m) { blur.push_back(m.processing.decimRunFrame[2]); };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 8);
    EXPECT_EQ(blur, (std::vector<uint32_t>{0, 0, 0, 0, 1, 0, 1, 0}));
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
}

// The statistics of a preview feed each consumer on the frames of its decimation slot, the
// first frame feeding all but the master's second slot; a slave camera's frame feeds neither
// master slot.
TEST_F(AlgoControlTest, APreviewsStatisticsFeedEachConsumerOnItsSlotsFrames) {
    CTuningParamService tuning("tuning", nullptr);
    CPipelineDecimationService service("decimation", nullptr, 1, 32);
    int unused = 0, table = -1;
    ASSERT_EQ(service.AddOrModifyOneConfig(5, 0, 0b01, 2, unused, table), 0);   // every 2nd
    ASSERT_EQ(service.AddOrModifyOneConfig(7, 0, 0b001, 3, unused, table), 0);  // every 3rd
    ASSERT_EQ(service.AddOrModifyOneConfig(11, 0, 0b01, 2, unused, table), 0);
    bool master = true;
    shapeMeta = [&](sMetaData& m) { m.isMaster = master; };
    sAlgoControlChDescr& d = filter->D(0);
    std::vector<std::vector<uint8_t>> runs;
    filter->onProcess = [&](const sMetaData&) {
        runs.push_back({d.decimRun[0], d.decimRun[1], d.decimRun[2], d.decimRun[4], d.decimRun[5]});
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 4);
    master = false;
    Stream(0, 4, 1);
    const std::vector<std::vector<uint8_t>> want = {
        {1, 1, 1, 1, 0}, {0, 0, 1, 0, 0}, {1, 0, 1, 1, 1}, {0, 1, 1, 0, 0}, {1, 0, 1, 0, 0}};
    EXPECT_EQ(runs, want);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
}

// A preview in steps runs every consumer on each step, but the master's second slot keeps to
// its decimation, on every step of the frame; a slave camera's steps never run it.
TEST_F(AlgoControlTest, APreviewInStepsKeepsTheMastersSecondSlotToItsFrames) {
    CPipelineDecimationService service("decimation", nullptr, 1, 32);
    int unused = 0, table = -1;
    ASSERT_EQ(service.AddOrModifyOneConfig(11, 0, 0b01, 2, unused, table), 0);  // every 2nd
    bool master = true;
    shapeMeta = [&](sMetaData& m) {
        m.isMaster = master;
        m.vhdrResizeEnable = 1;  // in two steps
    };
    sAlgoControlChDescr& d = filter->D(0);
    std::vector<std::vector<uint32_t>> runs;
    filter->onProcess = [&](const sMetaData& m) {
        runs.push_back({m.frameNumber, d.stepId, d.decimRun[0], d.decimRun[4], d.decimRun[5]});
    };
    // The flow hands the frame on once, but every step's request comes back with statistics.
    auto stream = [&](uint32_t first, uint32_t count) {
        for (uint32_t f = first; f < first + count; f++) {
            SendFrame(0, f);
            ServeFlow(0);
            while (!pending[0].empty() || !filter->sentRequests[0].empty()) {
                if (pending[0].empty()) {
                    pending[0].push_back({f, filter->sentRequests[0].front(), {}});
                    filter->sentRequests[0].pop_front();
                }
                ReturnStats(0);
                ServeFlow(0);
            }
        }
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    stream(0, 4);
    master = false;
    stream(4, 1);
    // A frame resized for the fusion waits for its release or for three frames behind it; these
    // bring the last ones on.
    master = true;
    stream(5, 3);
    std::erase_if(runs, [](const std::vector<uint32_t>& r) { return r[0] > 4; });
    const std::vector<std::vector<uint32_t>> want = {
        {0, 0, 1, 1, 0}, {0, 1, 1, 1, 0}, {1, 0, 1, 1, 0}, {1, 1, 1, 1, 0}, {2, 0, 1, 1, 1},
        {2, 1, 1, 1, 1}, {3, 0, 1, 1, 0}, {3, 1, 1, 1, 0}, {4, 0, 1, 1, 0}, {4, 1, 1, 1, 0}};
    EXPECT_EQ(runs, want);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

// A stream slower than its decimation table's rate steps its consumers' slots by the frame's
// decimation ratio: at a quarter of the table's rate the exposure's one-in-four slot runs on
// every frame, as the statistics filter's read-out does; a record without a ratio steps by one.
TEST_F(AlgoControlTest, TheConsumersSlotsStepByTheFramesDecimationRatio) {
    CTuningParamService tuning("tuning", nullptr);
    CPipelineDecimationService service("decimation", nullptr, 1, 32);
    int unused = 0, table = -1;
    ASSERT_EQ(service.AddOrModifyOneConfig(5, 0, 0b0001, 4, unused, table), 0);  // every 4th
    ASSERT_EQ(service.AddOrModifyOneConfig(7, 0, 0b0001, 8, unused, table), 0);  // every 8th
    float ratio = 4.0f;
    shapeMeta = [&](sMetaData& m) { m.decimationRate = ratio; };
    sAlgoControlChDescr& d = filter->D(0);
    std::vector<uint8_t> ae, awb;
    filter->onProcess = [&](const sMetaData&) {
        ae.push_back(d.decimRun[0]);
        awb.push_back(d.decimRun[1]);
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 5);
    ratio = 0.0f;
    Stream(0, 5, 4);
    EXPECT_EQ(ae, (std::vector<uint8_t>{1, 1, 1, 1, 1, 0, 0, 0, 1}));
    EXPECT_EQ(awb, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 0, 0, 1}));
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
}

// The square-root tone curve the host enables is a still's: previews and bracket frames keep
// the normal curve, and a lit still takes it only when its request reuses the white balance
// of the frames before the flash, which it then carries.
TEST_F(AlgoControlTest, AStillTakesTheSquareRootCurveAndALitOneTheWhiteBalanceBeforeTheFlash) {
    sAlgoControlChDescr& d = filter->D(0);
    d.sqrtToneCurveEn = 1;
    uint8_t captureMode = 0, flash = 0;
    uint32_t reuse = 0;
    shapeMeta = [&](sMetaData& m) {
        m.captureMode = captureMode;
        m.flash.flashFrame = flash;
        m.flash.flashValue = flash ? 100 : 0;
        m.flash.reuseAwb = reuse;
    };
    std::vector<uint32_t> now;
    sMetaData last{};
    filter->onProcess = [&](const sMetaData& m) {
        now.push_back(d.sqrtToneCurveNow);
        last = m;
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    auto frame = [&](uint32_t n, bool still) {
        SendFrame(0, n, still);
        ServeFlow(0);
        while (!pending[0].empty()) {
            ReturnStats(0);
            ServeFlow(0);
        }
    };
    frame(0, false);
    frame(1, true);
    captureMode = 16;
    frame(2, true);
    captureMode = 0;
    flash = 1;
    frame(3, true);
    EXPECT_EQ(last.awb.finalGains.r, 0u);
    reuse = 1;
    d.lastAWB.frameNumber = 2;
    d.lastAWB.finalGains.r = 5000;
    frame(4, true);
    EXPECT_EQ(now, (std::vector<uint32_t>{0, 1, 0, 0, 1}));
    // That still took the white balance in force before the flash, at unity ISP gain.
    EXPECT_EQ(last.awb.finalGains.r, 5000u);
    EXPECT_EQ(last.wbGainAdj.r, 5000u);
    EXPECT_EQ(last.ae.digitalGain, 256u);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

// The noise reducer's strengths start neutral, and a stop brings the host's strengths and its
// chroma enable back to them; a frame takes its flow's strengths.
TEST_F(AlgoControlTest, TheNoiseReducersStrengthsAreNeutralUntilSetAndAfterAStop) {
    sAlgoControlChDescr& d = filter->D(0);
    std::vector<uint8_t> luma, chroma;
    filter->onProcess = [&](const sMetaData&) {
        luma.push_back(d.mbnrStrengthNow[2][0]);
        chroma.push_back(d.mbnrStrengthNow[4][1]);
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 1);
    filter->MBNRConfig(0, 40, 50, 2, 0);
    filter->MBNRConfig(0, 60, 70, 4, 0);
    filter->MBNREnable(0, 1, true, 0);
    Stream(0, 1, 1);
    EXPECT_EQ(d.mbnrChromaEn[0], 1);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(d.mbnrChromaEn[0], 0);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 2, 1);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(luma, (std::vector<uint8_t>{128, 40, 128}));
    EXPECT_EQ(chroma, (std::vector<uint8_t>{128, 70, 128}));
    for (const auto& useCase : d.mbnrStrength)
        for (const auto& level : useCase)
            EXPECT_TRUE(level[0] == 128 && level[1] == 128);
}

// A stop ends the stream's temporal filter through the preview flow (finishing a stop that
// still holds its buffers, and leaving a stopped one alone), and the front-end scaler and the
// auxiliary pyramid are off until the next stream sets them up; the scaler's sizes stay.
TEST_F(AlgoControlTest, AStopEndsTheTemporalFilterTheScalerAndThePyramidOfItsStream) {
    algocontrol::bench::CCtfStopFlow<kChannels> flow;
    ASSERT_TRUE(flow.Valid());
    ASSERT_EQ(flow.Start(), 0);
    sAlgoControlChDescr& d = filter->D(0);
    d.pPreviewFlow = &flow;
    struct sCase {
        const char* name;
        uint8_t stopped, pending;
        std::vector<std::pair<size_t, bool>> stops;
    };
    const sCase cases[] = {
        {"running", 0, 0, {{0, false}}},
        {"stopped with its buffers held", 1, 1, {{0, true}}},
        {"stopped", 1, 0, {}},
    };
    uint32_t frame = 0;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        flow.stops.clear();
        ASSERT_EQ(filter->ChannelStart(0), 0);
        Stream(0, frame++, 1);
        d.ctfStopped = c.stopped;
        d.ctfStopPending = c.pending;
        ASSERT_EQ(filter->FSCLOutputSizeSet(0, 320, 240), 0);
        ASSERT_EQ(filter->AuxSclPyrConfig(0, true, true, 4), 0);
        ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
        EXPECT_EQ(flow.stops, c.stops);
        EXPECT_EQ(d.ctfStopped, 1);
        EXPECT_EQ(d.ctfStopPending, 0);
        EXPECT_EQ(d.fscl, 0);
        EXPECT_EQ(d.fsclOutWidth, 320u);
        EXPECT_EQ(d.AuxPYR[0], 0);
        EXPECT_EQ(d.AuxPYR[1], 0);
        EXPECT_EQ(d.auxPyrLevels, 0);
    }
    d.pPreviewFlow = nullptr;
    flow.Stop();
    EXPECT_TRUE(AllBuffersHome());
}

// A still is logged as it starts: its passes and steps, its place in the group and its flash,
// bracket and highlight-recovery marks.
// A still runs its passes at half resolution unless its raw scaling keeps the full frame (mode 1),
// where it runs as the channel's side-by-side setting has it; a preview always follows that
// setting.
TEST_F(AlgoControlTest, AStillRunsAtHalfResolutionUnlessItsRawScalingKeepsTheFrame) {
    struct sCase {
        bool still;
        eStrobeMode rawScaleMode;
        uint8_t sbs;
        uint8_t halfRes;
    };
    sAlgoControlChDescr& d = filter->D(0);
    int seen = -1;
    filter->onProcess = [&](const sMetaData&) { seen = d.halfResPass; };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    uint32_t frame = 0;
    for (const sCase& c :
         {sCase{true, eStrobeMode::Flash, 0, 1}, sCase{true, eStrobeMode::Projector, 0, 0},
          sCase{true, eStrobeMode::Projector, 1, 1},
          sCase{true, eStrobeMode::ProjectorAssisted, 0, 1}, sCase{false, eStrobeMode::Flash, 0, 0},
          sCase{false, eStrobeMode::Flash, 1, 1}}) {
        d.SBS = c.sbs;
        shapeMeta = [&](sMetaData& m) { m.strobeMode = c.rawScaleMode; };
        seen = -1;
        SendFrame(0, frame++, c.still);
        EXPECT_EQ(seen, c.halfRes) << "still " << c.still << " mode "
                                   << static_cast<int>(c.rawScaleMode) << " SBS " << int(c.sbs);
        ServeFlow(0);
        while (!pending[0].empty()) {
            ReturnStats(0);
            ServeFlow(0);
        }
    }
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

TEST_F(AlgoControlTest, AStillIsLoggedAsItStarts) {
    shapeMeta = [](sMetaData& m) {
        m.isMaster = false;
        m.syncWord.syncTag = 42;
        m.syncWord.groupSize = 2;
        m.flash.flashFrame = 1;
        m.flash.reuseAwb = 1;
        m.captureMode = 16;
        m.ae.preBracket = 1;
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    ::testing::internal::CaptureStdout();
    SendFrame(0, 5, true);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Algo: frame=5,ch=0,mp=0,ms=0,still=1,prevMS=0,statMS=1,syncTag=42,"
                       "chInSync=2,gdc=0,skipDepth=1\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Algo: frame=5,ch=0,flash=1,1,hrOn=0,brM=16,PB=1,BC=0,SIFR=0,genHue=0,"
                       "bNightMode=0,bGenPyramid=0\n"),
              std::string::npos)
        << log;
    ServeFlow(0);
    while (!pending[0].empty())
        ReturnStats(0);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

// A bracket frame takes the record of its place in the bracket from the host's bracketing
// tuning: its noise reduction, its phase-pixel correction modes and tuning selections, its tuning
// word and its tone curve; a frame past the records the host gave, and any frame outside a
// bracket, keeps the flow's. Every frame's gains are prepared from its own exposure.
TEST_F(AlgoControlTest, ABracketFrameTakesTheTuningRecordOfItsPlace) {
    sAlgoControlChDescr& d = filter->D(0);
    sCIspBracketingTuningInfo tuning{};
    tuning.count = 2;
    tuning.record[0] = {.tuningWord = 0x11, .tuningOn = 1, .toneType = 2, .mbnrMode = 2};
    tuning.record[0].mbnrStrength[1][0] = 40;
    tuning.record[0].dpcFlags[1] = 1;
    tuning.record[0].selections[0] = 5;
    tuning.record[0].selections[1] = 6;
    tuning.record[1] = {.tuningWord = 0x22, .tuningOn = 0, .toneType = 1, .mbnrMode = 0};
    tuning.record[1].mbnrStrength[1][0] = 50;
    tuning.record[1].dpcFlags[0] = tuning.record[1].dpcFlags[1] = 1;
    tuning.record[1].selections[0] = 7;
    tuning.record[1].selections[1] = 8;
    filter->BracketingTuningSet(0, &tuning);
    EXPECT_EQ(d.hrOverrideCount, 2);
    d.MBNRHWEn[0] = 1;
    d.mbnrStrength[0][1][0] = 7;
    d.pdcFPEn[0][0] = 1;
    d.tuningSel[0][0] = 3;
    d.tuningSel[0][1] = 4;
    uint8_t captureMode = 0, index = 0;
    shapeMeta = [&](sMetaData& m) {
        m.captureMode = captureMode;
        m.ae.bracketIndex = index;
        m.processing.tuningWord = 0x99;
        m.ae.analogGain = 512;  // 2 x 1.5 with unity scale: 3
        m.ae.sensorDigitalGain = 256;
        m.ae.digitalGain = 384;
    };
    struct sSeen {
        uint8_t own, mbnr, strength, tuningOn, sqrt;
        uint32_t word;
        uint8_t pdc[2], sel[2];
        uint32_t totalGain, ispGain;
        bool operator==(const sSeen&) const = default;
    };
    std::vector<sSeen> seen;
    filter->onProcess = [&](const sMetaData& m) {
        seen.push_back({d.bracketOverrideNow,
                        d.mbnrEnNow,
                        d.mbnrStrengthNow[1][0],
                        d.bracketTuningOn,
                        d.sqrtToneCurveNow,
                        m.processing.tuningWord,
                        {d.pdcFPEnA, d.pdcFPEnB},
                        {d.noiseSelNow, d.colourSelNow},
                        d.totalGain,
                        d.ispGain});
    };
    // The host learns whether the bracket's tuning was in force.
    std::vector<uint8_t> told;
    filter->onHost = [&](std::span<const uint8_t> block) {
        const auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block);
        told.push_back(raw ? raw->bracketTuningOn : 0xFF);
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    auto frame = [&](uint32_t n) {
        SendFrame(0, n, false);
        ServeFlow(0);
        while (!pending[0].empty()) {
            ReturnStats(0);
            ServeFlow(0);
        }
    };
    frame(0);
    captureMode = 16;
    for (uint8_t k : {0, 1, 2}) {
        index = k;
        frame(1 + k);
    }
    const std::vector<sSeen> want = {{0, 1, 7, 0, 0, 0x99, {1, 0}, {3, 4}, 768, 384},
                                     {1, 0, 40, 1, 0, 0x11, {0, 1}, {5, 6}, 768, 384},
                                     {1, 1, 50, 0, 1, 0x22, {1, 1}, {7, 8}, 768, 384},
                                     {0, 1, 7, 0, 0, 0x99, {1, 0}, {3, 4}, 768, 384}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(told, (std::vector<uint8_t>{0, 1, 0, 0}));
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
    // The count the host gives is held to the table.
    tuning.count = 200;
    filter->BracketingTuningSet(0, &tuning);
    EXPECT_EQ(d.hrOverrideCount, kMaxBracketOverrides);
}

// The frame that leads up to a bracket is a bracket frame too: it takes its record's tuning and
// its record's call for the noise reducer's hardware. The bracketing tuning ends with the still
// of the bracket's last place.
TEST_F(AlgoControlTest, ABracketsTuningCoversItsLeadUpFrameAndEndsWithItsLastStill) {
    sAlgoControlChDescr& d = filter->D(0);
    sCIspBracketingTuningInfo tuning{};
    tuning.count = 2;
    tuning.record[0] = {.tuningWord = 0x11, .mbnrMode = 1};
    tuning.record[1] = {.tuningWord = 0x22, .mbnrMode = 0};
    filter->BracketingTuningSet(0, &tuning);
    d.mbnrMode[0] = d.mbnrMode[1] = 1;  // Every frame outside a bracket wants the hardware.
    uint8_t captureMode = 0, preBracket = 0, index = 0;
    shapeMeta = [&](sMetaData& m) {
        m.captureMode = captureMode;
        m.ae.preBracket = preBracket;
        m.ae.bracketIndex = index;
    };
    struct sSeen {
        uint8_t override, mbnrHw, countLeft;
        bool operator==(const sSeen&) const = default;
    };
    std::vector<sSeen> seen;
    filter->onProcess = [&](const sMetaData&) {
        const sFrameExtraInfo* extra = CTestAlgoControl::ExtraOf(d.pCurEntry);
        seen.push_back(
            {d.bracketOverrideNow,
             static_cast<uint8_t>(extra && (extra->flags & kFrameFlagHalfResOut) ? 1 : 0),
             d.hrOverrideCount});
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    auto frame = [&](uint32_t n, bool still) {
        SendFrame(0, n, still);
        ServeFlow(0);
        while (!pending[0].empty()) {
            ReturnStats(0);
            ServeFlow(0);
        }
    };
    frame(0, false);  // outside the bracket
    preBracket = 1;
    index = 1;
    frame(1, false);  // leads up to it: record 1
    preBracket = 0;
    captureMode = 16;
    index = 0;
    frame(2, true);
    index = 1;
    frame(3, true);  // the last place: the tuning ends with it
    EXPECT_EQ(d.hrOverrideCount, 0);
    frame(4, true);  // the bracket's tuning no longer holds
    const std::vector<sSeen> want = {{0, 1, 2}, {1, 0, 2}, {1, 1, 2}, {1, 0, 2}, {0, 1, 0}};
    EXPECT_EQ(seen, want);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

// The group master's frame gives each slave listed in it the level of processing the slave may
// leave out; a slave's own frame, or a listed channel past the filter's, changes nothing.
TEST_F(AlgoControlTest, TheMastersFrameSetsTheReducedProcessingOfItsSlaves) {
    sAlgoControlChDescr& slave = filter->D(1);
    bool master = true;
    uint32_t level = 2;
    shapeMeta = [&](sMetaData& m) {
        m.isMaster = master;
        m.groupInfoValid = true;
        m.groupSlaveCount = 2;
        m.groupSlaves[0] = {.channel = 1, .reduceLevel = level};
        m.groupSlaves[1] = {.channel = 7, .reduceLevel = 9};
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 1);
    EXPECT_EQ(slave.reduceLevel, 2u);
    EXPECT_EQ(slave.reduceLevelChanged, 1);
    Stream(0, 1, 1);
    EXPECT_EQ(slave.reduceLevel, 2u);
    EXPECT_EQ(slave.reduceLevelChanged, 0);
    master = false;
    level = 0;
    Stream(0, 2, 1);
    EXPECT_EQ(slave.reduceLevel, 2u);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

// The colour output's change, off at once or on at its frame, is carried by the first frame it
// reaches: the flow hears of it and a caller waiting for the change waits for that frame.
TEST_F(AlgoControlTest, TheColourOutputsChangeIsStampedOnTheFirstFrameThatCarriesIt) {
    sAlgoControlChDescr& d = filter->D(0);
    std::vector<uint32_t> changeId;
    filter->onProcess = [&](const sMetaData&) {
        changeId.push_back(d.outSizeChanged ? d.outSizeChangeId : 0xFFFF);
        d.outSizeChanged = 0;  // The flow has taken it.
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 1);
    filter->ClrProcOutputEnable(0, false, 0);
    Stream(0, 1, 1);
    filter->ClrProcOutputEnable(0, true, 3);
    Stream(0, 2, 2);
    EXPECT_EQ(changeId, (std::vector<uint32_t>{0xFFFF, 1, 0xFFFF, 3}));
    EXPECT_EQ(d.YCCEn, 1);
    EXPECT_EQ(d.clrOutEnabledCmd, 0);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
}

// A finger-occlusion result reaches the host once, with the next frame of a synchronised pair;
// a frame outside one leaves it waiting, and the other frames report none. The host also learns
// whether the frame took highlight recovery.
TEST_F(AlgoControlTest, AFingerOcclusionResultGoesToTheHostOnceWithAFrameOfAPair) {
    filter->D(0).inCameraGroup = 1;
    uint32_t groupSize = 2;
    bool hr = true;
    shapeMeta = [&](sMetaData& m) {
        m.syncWord.groupSize = groupSize;
        m.hrOn = hr;
    };
    struct sSeen {
        uint32_t value, score;
        uint8_t flag;
        uint16_t hrOn;
        bool operator==(const sSeen&) const = default;
    };
    std::vector<sSeen> seen;
    std::vector<uint16_t> hostHr, recordHr;
    filter->onHost = [&](std::span<const uint8_t> block) {
        const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
        const auto* sifr = HostSectionGet<sCIspMetaDataSharedSIFR>(block);
        ASSERT_TRUE(input && sifr);
        seen.push_back({input->fodValue, input->fodScore, input->fodFlag, sifr->hrOn});
        hostHr.push_back(sifr->hrOn);
    };
    filter->onProcess = [&](const sMetaData& m) { recordHr.push_back(m.hrOn); };
    const auto result = [&](uint32_t value, float score, uint8_t flag) {
        uint8_t bytes[9];
        std::memcpy(bytes, &value, 4);
        std::memcpy(bytes + 4, &score, 4);
        bytes[8] = flag;
        filter->FODDataProcess(0, bytes, sizeof bytes);
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    auto frame = [&](uint32_t n) {
        SendFrame(0, n, false);
        ServeFlow(0);
        while (!pending[0].empty()) {
            ReturnStats(0);
            ServeFlow(0);
        }
    };
    result(0x1234, 0.75f, 1);
    frame(0);
    hr = false;
    frame(1);
    result(7, -0.5f, 1);  // a negative score gives 0
    groupSize = 1;
    frame(2);
    groupSize = 2;
    frame(3);
    const std::vector<sSeen> want = {
        {0x1234, 49152, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {7, 0, 1, 0}};
    for (sSeen& s : seen)
        s.hrOn = 0;
    EXPECT_EQ(seen, want);
    EXPECT_EQ(hostHr, recordHr) << "the host hears the record's final choice";
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

// The raw section tells the host whether the picture took highlight recovery: a frame that
// took it says so, unless it is a pass of kind 1, which leaves the recovery out.
TEST_F(AlgoControlTest, TheRawSectionSaysHighlightRecoveryOnlyOutsideAPassOfKindOne) {
    struct Case {
        bool hrOn;
        uint32_t passKind;
        uint8_t said;
    };
    const Case cases[] = {{true, 0, 1}, {true, 1, 0}, {true, 2, 1}, {false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hrOn << " pass kind " << c.passKind);
        CBuffer* meta = metas->Get(kNoWait);
        CBuffer* host = hosts->Get(kNoWait);
        ASSERT_TRUE(meta && host);
        auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
        std::memset(m, 0, sizeof(*m));
        m->hrOn = c.hrOn;
        m->processing.passInfo.passKind = c.passKind;
        auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(block, 0xA5, kHostBytes);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
        std::memset(header, 0, sizeof(*header));
        header->sectionCount = kHostSectionCount;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::RawProc)] = kRawProcAt;
        filter->UpdateHostMetaData(0, meta, host, nullptr);
        const auto* raw =
            HostSectionGet<sCIspMetaDataSharedRawProc>(std::span<const uint8_t>(block, kHostBytes));
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->hrOn, c.said);
        EXPECT_EQ(raw->ctfOff, 0u);
        meta->Release();
        host->Release();
    }
}

// A frame that waits for its own white balance takes the latest result, unless that result is
// of a later frame or the white balance is suspended.
TEST_F(AlgoControlTest, AFrameWaitingForItsWhiteBalanceTakesTheLatestNotOfALaterFrame) {
    sAlgoControlChDescr& d = filter->D(0);
    bool waiting = true;
    shapeMeta = [&](sMetaData& m) {
        m.awbReflowPending = waiting;
        m.awb.finalGains = {4096, 4096, 4096, 4096};
        m.awb.frameNumber = kNoFrame;
    };
    std::vector<uint32_t> red, from;
    filter->onProcess = [&](const sMetaData& m) {
        red.push_back(m.awb.finalGains.r);
        from.push_back(m.awb.frameNumber);
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    auto frame = [&](uint32_t n, uint32_t resultOf, uint8_t suspended) {
        d.lastAWB.frameNumber = resultOf;
        d.lastAWB.finalGains = {6000, 4096, 4096, 5000};
        d.awbSuspended = suspended;
        SendFrame(0, n, false);
        ServeFlow(0);
        while (!pending[0].empty()) {
            ReturnStats(0);
            ServeFlow(0);
        }
    };
    frame(0, 0, 0);  // the result of this very frame
    frame(1, 5, 0);  // of a later frame
    frame(2, 1, 1);  // suspended
    waiting = false;
    frame(3, 2, 0);
    waiting = true;
    frame(4, kNoFrame, 0);  // none yet
    EXPECT_EQ(red, (std::vector<uint32_t>{6000, 4096, 4096, 4096, 4096}));
    EXPECT_EQ(from, (std::vector<uint32_t>{0, kNoFrame, kNoFrame, kNoFrame, kNoFrame}));
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

// A lit still of a slave camera in a group takes the master camera's white balance: its own
// entry of the master's result, which this camera then keeps as its latest.
TEST_F(AlgoControlTest, ASlavesLitStillTakesTheMastersWhiteBalance) {
    filter->masterChannel = 1;
    sAWBMetaData& master = filter->D(1).lastAWB;
    master.frameNumber = 77;
    master.slaves[0].valid = 1;
    master.slaves[0].finalGains[0] = 6100;
    master.slaves[0].finalGains[1] = 4096;
    master.slaves[0].finalGains[2] = 5200;
    bool lit = true, slave = true;
    shapeMeta = [&](sMetaData& m) {
        m.flash.flashFrame = lit;
        m.isMaster = m.isMetaMaster = !slave;
        m.syncWord.groupSize = 2;
    };
    sMetaData seen{};
    filter->onProcess = [&](const sMetaData& m) { seen = m; };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    struct sCase {
        bool lit, slave, still, taken;
    };
    const sCase cases[] = {{true, true, true, true},
                           {false, true, true, false},
                           {true, false, true, false},
                           {true, true, false, false}};
    uint32_t n = 0;
    for (const sCase& c : cases) {
        SCOPED_TRACE(n);
        lit = c.lit;
        slave = c.slave;
        filter->D(0).lastAWB.frameNumber = kNoFrame;
        SendFrame(0, n++, c.still);
        ServeFlow(0);
        while (!pending[0].empty()) {
            ReturnStats(0);
            ServeFlow(0);
        }
        EXPECT_EQ(seen.awb.finalGains.r, c.taken ? 6100 : 0);
        EXPECT_EQ(seen.awb.frameNumber, c.taken ? 77u : 0u);
        EXPECT_EQ(filter->D(0).lastAWB.frameNumber, c.taken ? 77u : kNoFrame);
    }
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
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
    filter->HREnable(0, true, 3);
    filter->ScalerCropSet(0, {1, 1, 1, 1}, 4);
    filter->ChromaSampleOffsetSet(0, 1, 1, 3);
    filter->VisionResSizeSet(0, 1, 1, 4);
    filter->VisionResCropSet(0, {1, 1, 1, 1}, 5);
    filter->LuxAdaptationSuspend(0, 5);
    filter->ClrProcCropSet(0, {1, 1, 1, 1}, 3);
    filter->BLCConfig(0, 4, 4096, 64, 64, 0, 1023, 10);
    filter->BLCConfig(0, 0, 4096, 64, 64, 0, 1023, 7);  // Would shift by a negative count.
    filter->MBNRConfig(0, 1, 1, 5, 0);
    filter->AFWindow4BracketCaptureSet(0, 0, 17, {1, 1, 1, 1}, 0);
    EXPECT_EQ(std::memcmp(before.data(), &d, sizeof(d)), 0);

    for (const uint16_t index : {uint16_t{16}, uint16_t{0xFFFE}}) {
        filter->AF4FDWindowSet(0, 0, index, 1, 1);
        EXPECT_EQ(d.statSet[0].af4FDWindowIdx, 0xFFFF) << index;
    }
    filter->AF4FDWindowSet(0, 2, 3, 1, 1);  // No third set.
    filter->StatColorHistCapture(0, 2, &table);
    EXPECT_EQ(d.statSet[2].af4FDWindowIdx, 0xFFFF);
    EXPECT_EQ(d.statSet[2].colorHistCaptureReq, 0);
    filter->AF4FDWindowSet(0, 0, 3, 1, 1);
    EXPECT_EQ(d.statSet[0].af4FDWindowIdx, 3);
    filter->AF4FDWindowSet(0, 0, 0xFFFF, 1, 1);
    EXPECT_EQ(d.statSet[0].af4FDWindowIdx, 0xFFFF);
}

// A preview corrected in two strips is two requests of one frame, the left strip's and the right
// strip's; the hand-off of the first starts the second, and the next frame follows.
TEST_F(AlgoControlTest, APreviewInTwoStripsSendsBothStripsToTheFlow) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    ASSERT_EQ(filter->TileGDCEnable(0, false, true, false, true), 0);
    for (uint32_t f = 1; f <= 2; f++) {
        SendFrame(0, f);
        ServeFlow(0);
    }
    ASSERT_EQ(pending[0].size(), 4u) << "two strips of each frame";
    for (size_t k = 0; k < 4; k++)
        EXPECT_EQ(pending[0][k].frame, 1 + k / 2) << k;
    while (!pending[0].empty())
        ReturnStats(0);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(AllBuffersHome());
}

// Each channel has its video stabilisation driver, named after the filter and the channel; the
// vision property switches its enable (bit 1) and its debug dump (bit 0).
TEST_F(AlgoControlTest, TheVisionPropertySwitchesTheChannelsVideoStabilisation) {
    CVisCtrlDrv* vis = filter->D(1).pVisCtrlDrv;
    ASSERT_NE(vis, nullptr);
    EXPECT_EQ(std::string(vis->Name()), std::string(filter->Name()) + "1");
    struct sCase {
        uint32_t value;
        bool enable, dump;
    };
    for (const sCase& k : {sCase{0, false, false}, sCase{1, false, true}, sCase{2, true, false},
                           sCase{3, true, true}}) {
        SCOPED_TRACE(k.value);
        filter->PropertyWrite(1, kPropVisOn, k.value);
        EXPECT_EQ(vis->Enabled(), k.enable);
        EXPECT_EQ(vis->DebugDumpEnabled(), k.dump);
    }
    EXPECT_TRUE(filter->D(0).pVisCtrlDrv->Enabled()) << "the other channel's is left alone";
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

// Every property that a write stores reads back what it stored: the flags as 0 or 1, the
// vision values as written. The write-only ones store their flag, and a read of one leaves the
// value as it was given.
TEST_F(AlgoControlTest, EveryStoredPropertyReadsBack) {
    constexpr uint32_t kLeft = 0xDEAD;
    sAlgoControlChDescr& d = filter->D(0);
    struct Case {
        uint32_t property;
        uint32_t written;
        uint32_t read;                      // kLeft: the read answers nothing
        std::function<uint8_t()> stored{};  // the flag of a write-only property
    };
    const Case cases[] = {
        {kPropVisOn, 3, 3},
        {kPropVisEff, 9, 9},
        {kPropPdeEn, 7, 1},
        {kPropDpmEn, 2, 1},
        {kPropVisionAux, 1, 1},
        {kPropSbsAux, 4, 1},
        {kPropStaticClut, 1, 1},
        {kPropSqrtToneCurve, 5, kLeft, [&] { return d.sqrtToneCurveEn; }},
        {kPropVisGdcBufferPath, 1, 1},
        {kPropLtmMetaData, 1, 1},
        {kPropLtmHold, 1, 1},
        {kPropVisDynamicGdc, 1, 1},
        {kPropRawResize, 1, 1},
        {kPropKey, 1, 1},
        {kPropRawResizeMode, 6, kLeft, [&] { return d.rawResizeMode; }},
        {kPropReprocToStill, 8, kLeft, [&] { return filter->ReprocToStillFlow(); }},
        {kPropOutStream3Hold, 1, kLeft, [&] { return d.outStream3Hold; }},
    };
    for (const Case& c : cases) {
        for (const uint32_t written : {c.written, 0u}) {
            ASSERT_EQ(filter->PropertyWrite(0, c.property, written), 0) << std::hex << c.property;
            uint32_t value = kLeft;
            ASSERT_EQ(filter->PropertyRead(0, c.property, &value), 0) << std::hex << c.property;
            EXPECT_EQ(value, c.read == kLeft ? kLeft
                             : written       ? c.read
                                             : 0u)
                << std::hex << c.property;
            if (c.stored)
                EXPECT_EQ(c.stored(), written ? 1 : 0) << std::hex << c.property;
        }
    }
    // A flag of one channel is not another's.
    ASSERT_EQ(filter->PropertyWrite(0, kPropKey, 1), 0);
    uint32_t other = 0xDEAD;
    ASSERT_EQ(filter->PropertyRead(1, kPropKey, &other), 0);
    EXPECT_EQ(other, 0u);
}

TEST_F(AlgoControlTest, TheTableNamesEveryIdAndServesItsBuiltCommands) {
    EXPECT_STREQ(CAlgoControl::CommandName(0), "DownstreamInit");
    EXPECT_STREQ(CAlgoControl::CommandName(94), "OutputStreamEnable");
    EXPECT_STREQ(CAlgoControl::CommandName(218), "VIOEnable");
    EXPECT_EQ(CAlgoControl::CommandName(219), nullptr);
    EXPECT_TRUE(CAlgoControl::CommandServed(21));
    EXPECT_FALSE(CAlgoControl::CommandServed(219));

    // A command message from a pipe is taken only when its payload holds the whole record and
    // names a channel that exists.
    uint8_t payload[kCmdParamBytes] = {};
    const uint32_t useCase = 1;
    payload[0] = 1;  // channel
    std::memcpy(payload + sizeof(sCmdHead), &useCase, 4);
    payload[sizeof(sCmdHead) + 4] = 42;  // strength
    const size_t least = CAlgoControl::CommandLeastBytes(21);
    const uint8_t before = filter->D(1).rnfStrength[1];
    filter->Command(21, least - 1, payload);
    EXPECT_EQ(filter->D(1).rnfStrength[1], before);
    payload[0] = kChannels;
    filter->Command(21, least, payload);
    EXPECT_EQ(filter->D(1).rnfStrength[1], before);
    filter->Command(219, least, payload);
    payload[0] = 1;
    filter->Command(21, least, payload);
    EXPECT_EQ(filter->D(1).rnfStrength[1], 42);
    // Ids without effect are acknowledged like any other.
    EXPECT_EQ(filter->AEPixelThresholdSet(0, 0, 10, 20, 1), 0);
    EXPECT_EQ(filter->AFPixelThresholdSet(0, 1, 10, 20, 1), 0);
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

// The VIO pyramid's source: the first enabled output, limited to 1920 wide when scaled, then
// halved once per doubling of the scale.
TEST_F(AlgoControlTest, PyramidSourceFollowsTheEnabledOutput) {
    sPyrVioOutputConfigInfo size{};
    EXPECT_EQ(filter->PYRVIOOutputConfig(0, &size, 1024), -1);
    EXPECT_EQ(size.width, 0u);
    filter->OutputSizeSet(0, 4032, 3024, 0, 4032, 3024, 0);
    filter->OutputStreamEnable(0, 0, true, 0);
    EXPECT_EQ(filter->PYRVIOOutputConfig(0, &size, 1024), 0);
    EXPECT_EQ(size.width, 4032u);
    EXPECT_EQ(size.height, 3024u);
    EXPECT_EQ(filter->PYRVIOOutputConfig(0, &size, 4096), 0);
    EXPECT_EQ(size.width, 480u);
    EXPECT_EQ(size.height, 360u);
    filter->OutputSizeSet(0, 1280, 720, 0, 1280, 720, 1);
    filter->OutputStreamEnable(0, 1, true, 0);
    EXPECT_EQ(filter->PYRVIOOutputConfig(0, &size, 2048), 0);
    EXPECT_EQ(size.width, 640u);
    EXPECT_EQ(size.height, 360u);
}

// Manual LTM data keeps one buffer while it is large enough and grows it when it is not.
TEST_F(AlgoControlTest, ManualLtmDataReusesItsBufferUntilItOutgrowsIt) {
    std::vector<uint8_t> data(120);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i);
    sAlgoControlManual& m = filter->D(0).paramManual;
    filter->ManualControlConfigLTM(0, true, 10, data.data());
    const uint8_t* first = m.pLTMData;
    EXPECT_EQ(m.ltmDataSize, 60u);
    filter->ManualControlConfigLTM(0, true, 4, data.data() + 1);
    EXPECT_EQ(m.pLTMData, first);
    EXPECT_EQ(m.ltmDataSize, 60u);
    EXPECT_EQ(m.pLTMData[0], 1);
    EXPECT_EQ(m.ltmCount, 4);
    filter->ManualControlConfigLTM(0, false, 20, data.data());
    EXPECT_EQ(m.ltmDataSize, 120u);
    EXPECT_EQ(std::memcmp(m.pLTMData, data.data(), 120), 0);
    EXPECT_EQ(m.ltmEnable, 0);
    EXPECT_EQ(m.ltmValid, 1);
}

// The flow sizes each channel's histogram-thumbnail buffer by the filter's answer: the buffer
// must reach past the global table, the last area of the layout the flow programs, at 15488.
TEST_F(AlgoControlTest, TheHistogramThumbnailBufferHoldsItsWholeLayout) {
    uint32_t size = 0;
    ASSERT_EQ(filter->HITHBufferSizeGet(0, &size), 0);
    const sHITHLayout& layout = filter->D(0).hithLayout;
    EXPECT_EQ(layout.word[1], 9344u) << "the grid";
    EXPECT_EQ(layout.word[2], 15488u) << "the global table";
    EXPECT_EQ(size, 15488u + 4096u);
}

// A proxy finds the owner of a channel by its mapping and calls every owner, primary first.
TEST_F(AlgoControlTest, BackEndProxyReachesItsOwnersByMapping) {
    CAlgoControlBESProc shared("BES", nullptr, kChannels, kMappingShared);
    ASSERT_EQ(shared.InitHandle(0, filter, nullptr), 0);
    EXPECT_EQ(shared.InitHandle(kChannels, filter, nullptr), -1);
    shared.OutputSizeSet(1, 800, 600, 0, 800, 600, 0);
    EXPECT_EQ(filter->D(1).out[0].outW, 800u);
    EXPECT_EQ(filter->D(0).out[0].outW, 640u);
    shared.InterleaveSet(true, 1);
    EXPECT_EQ(filter->D(1).interleaveReq, 1);

    // One filter per channel: channel 1 is owner 1's channel 0, here the same filter as both
    // primary and secondary.
    CAlgoControlBESProc perChannel("BES", nullptr, kChannels, kMappingPerChannel);
    perChannel.InitHandle(1, filter, filter);
    perChannel.ScalerSharpnessKnobSet(1, 7);
    EXPECT_EQ(filter->D(0).sclSharpnessKnob, 7);
    uint8_t knob = 0;
    perChannel.ScalerSharpnessKnobGet(1, &knob);
    EXPECT_EQ(knob, 7);
    // No owner, or a channel past the slots: nothing happens.
    EXPECT_EQ(perChannel.ScalerSharpnessKnobSet(0, 3), 0);
    EXPECT_EQ(perChannel.ScalerSharpnessKnobSet(kChannels, 3), 0);
    EXPECT_EQ(filter->D(0).sclSharpnessKnob, 7);
    uint32_t value = 9;
    EXPECT_EQ(perChannel.PropertyRead(0, kPropKey, &value), -1);
    EXPECT_EQ(value, 9u);
    perChannel.PropertyWrite(1, kPropKey, 1);
    EXPECT_EQ(perChannel.PropertyRead(1, kPropKey, &value), 0);
    EXPECT_EQ(value, 1u);
}

TEST_F(AlgoControlTest, BlockProxiesMapTheirComponentsAndForward) {
    CAlgoControlBayerProc bayer("Bayer", nullptr, kChannels, kMappingShared);
    CAlgoControlNoiClrProc noiClr("NoiClr", nullptr, kChannels, kMappingShared);
    struct sMap {
        uint32_t component, bayer, noiClr;
    };
    for (const sMap& m :
         {sMap{1, 1, 21}, sMap{2, 4, 22}, sMap{9, 2, 29}, sMap{16, 14, 36}, sMap{17, 17, 43},
          sMap{18, 18, 37}, sMap{19, 19, 38}, sMap{23, 4, 42}, sMap{0, 4, 20}, sMap{24, 4, 20}}) {
        EXPECT_EQ(bayer.MapComponent(m.component), m.bayer) << m.component;
        EXPECT_EQ(noiClr.MapComponent(m.component), m.noiClr) << m.component;
    }
    uint8_t knob = 5;
    bayer.RNFKnobGet(1, &knob);
    EXPECT_EQ(knob, 5) << "no owner: the output stays";
    bayer.InitHandle(0, filter, nullptr);
    noiClr.InitHandle(0, filter, nullptr);
    bayer.SBSEnable(1, true, true);
    EXPECT_EQ(filter->D(1).SBS, 1);
    bayer.RNFKnobSet(1, 3);
    bayer.RNFKnobGet(1, &knob);
    EXPECT_EQ(knob, 3);
    // Proxy component 8 is the filter's 28, the temporal filter's lock.
    noiClr.SubBlockLock(1, 8, true, 0);
    EXPECT_NE(filter->D(1).config & 8u, 0u);
    noiClr.NFKnobSet(1, 4);
    noiClr.NFKnobGet(1, &knob);
    EXPECT_EQ(knob, 4);
    // Components reach the generation in the filter's numbering, with the owner's channel.
    bayer.ComponentEnable(1, 7, true, false);
    noiClr.ComponentRegionSet(1, 17, {0, 0, 64, 32}, false);
    EXPECT_EQ(filter->components, (std::vector<std::vector<uint32_t>>{{1, 4, 1}, {1, 43, 64}}));
    // The lux controller of the owner's channel takes the lux settings.
    noiClr.LuxAdaptationOpModeSet(1, 4, 1);
    noiClr.CNFKnobSet(1, 7);
    EXPECT_EQ(filter->D(1).pLuxCtrl->opModes[4].mode, kLAAuto);
    EXPECT_EQ(filter->D(1).pLuxCtrl->opModes[4].manualLevel, 7);
    uint32_t scale = 9;
    noiClr.LuxAdaptationInputModeSet(1, 0);
    noiClr.LuxAdaptationInputModeGet(1, &scale);
    EXPECT_EQ(scale, 0u);
}

// The filter-wide commands carry no channel: the group takes the channels of the mask, and an
// empty mask dissolves it.
TEST_F(AlgoControlTest, FilterWideCommandsSetTheGroupAndFaceSuspend) {
    filter->MSControlEnable(0b10);
    EXPECT_EQ(filter->MsCtrlEnabled(), 1);
    EXPECT_EQ(filter->MsGroupCount(), 1);
    EXPECT_EQ(filter->D(0).inCameraGroup, 0);
    EXPECT_EQ(filter->D(1).inCameraGroup, 1);
    filter->MSControlEnable(0b111);  // Bits past the last channel join nothing.
    EXPECT_EQ(filter->MsGroupCount(), 2);
    filter->MSControlEnable(0);
    EXPECT_EQ(filter->MsCtrlEnabled(), 0);
    EXPECT_EQ(filter->MsGroupCount(), 0);
    EXPECT_EQ(filter->D(1).inCameraGroup, 0);

    filter->FDSuspend(true);
    EXPECT_EQ(filter->FdSuspended(), 1);
    filter->FDSuspend(false);
    EXPECT_EQ(filter->FdSuspended(), 0);

    filter->PDEEnable(1, true, false);
    EXPECT_EQ(filter->D(1).pdeEnPreview, 1);
    EXPECT_EQ(filter->D(1).pdeEnStill, 0);
    EXPECT_EQ(filter->D(1).orderSync, 1);
}

// A caller waiting for an output change is answered by the statistics of the first frame that
// carries it, not by those of a frame already in flight; a stop answers it too.
struct sWaiter {
    CAlgoControl* filter;
    bool done;
};

void WaitForChange() {
    auto* w = static_cast<sWaiter*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    w->filter->WaitOutputStreamChangeReady(0);
    w->done = true;
}

kfx::os::TaskId StartWaiter(sWaiter& waiter, std::vector<uint8_t>& stack) {
    stack.assign(kfx::os::TaskStackBytes(16384), 0);
    const kfx::os::TaskId task = kfx::os::TaskCreate(
        {"WAIT", 40, stack.data(), stack.size(), WaitForChange, &waiter, false});
    kfx::os::TaskStart(task);
    return task;
}

void GoAhead() {
    auto* w = static_cast<sWaiter*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    w->filter->ReProcessingGo(0);
    w->done = true;
}

// The go-ahead's caller waits for a reprocessed frame to come back whole, and no longer than the
// channel runs; with no frame held for it, the go-ahead returns at once.
TEST_F(AlgoControlTest, AReprocessingGoAheadReturnsWithTheReprocessedFrame) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 1);
    // A frame read back from memory waits for the go-ahead.
    SendFrame(0, 1, false, 5);
    ServeFlow(0);
    const int held = filter->ChannelState(0);
    sWaiter waiter{filter, false};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(
        kfx::os::TaskCreate({"GO", 40, stack.data(), stack.size(), GoAhead, &waiter, false}));
    RunOthers();
    EXPECT_EQ(held, kChHolding);
    EXPECT_FALSE(waiter.done);
    EXPECT_EQ(filter->D(0).reprocGoPending, 1);
    ServeFlow(0);
    ASSERT_EQ(pending[0].size(), 1u);
    ReturnStats(0);
    RunOthers();
    EXPECT_FALSE(waiter.done) << "the release waits out its settling time";
    Sleep(kReprocessReleaseTicks + 1);
    EXPECT_TRUE(waiter.done);
    EXPECT_EQ(filter->D(0).reprocGoPending, 0);

    // No reprocessed frame waits now: a go-ahead has nothing to let go and returns at once.
    waiter.done = false;
    std::vector<uint8_t> stack2(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(
        kfx::os::TaskCreate({"GO2", 40, stack2.data(), stack2.size(), GoAhead, &waiter, false}));
    RunOthers();
    EXPECT_TRUE(waiter.done);
    EXPECT_EQ(filter->D(0).reprocGoPending, 0);

    // A stop answers a held go-ahead whose frame has not come back.
    SendFrame(0, 2, false, 5);
    ServeFlow(0);
    ASSERT_EQ(filter->ChannelState(0), kChHolding);
    waiter.done = false;
    std::vector<uint8_t> stack3(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(
        kfx::os::TaskCreate({"GO3", 40, stack3.data(), stack3.size(), GoAhead, &waiter, false}));
    RunOthers();
    ServeFlow(0);
    EXPECT_FALSE(waiter.done);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    RunOthers();
    EXPECT_TRUE(waiter.done);
    pending[0].clear();
}

uint8_t gSnapshot[16384];
int gSnapshotStatus = 0;

void AskSnapshot() {
    auto* w = static_cast<sWaiter*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    gSnapshotStatus = w->filter->StatColorHistCapture(0, 0, gSnapshot);
    w->done = true;
}

// A snapshot's caller waits for a frame's tiles while the channel runs, and no longer: a stop
// answers it. A channel that runs no frame answers at once.
TEST_F(AlgoControlTest, ASnapshotCallerWaitsNoLongerThanTheChannelRuns) {
    sWaiter waiter{filter, false};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(
        kfx::os::TaskCreate({"SNAP", 40, stack.data(), stack.size(), AskSnapshot, &waiter, false}));
    RunOthers();
    EXPECT_TRUE(waiter.done) << "not started";

    ASSERT_EQ(filter->ChannelStart(0), 0);
    waiter.done = false;
    std::vector<uint8_t> stack2(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"SNAP2", 40, stack2.data(), stack2.size(), AskSnapshot, &waiter, false}));
    RunOthers();
    EXPECT_FALSE(waiter.done);
    EXPECT_EQ(filter->D(0).statSet[0].colorHistCaptureReq, 1);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    RunOthers();
    EXPECT_TRUE(waiter.done);
    EXPECT_EQ(gSnapshotStatus, 0);
    EXPECT_EQ(filter->D(0).statSet[0].colorHistCaptureReq, 0);
}

// A running channel whose frames stopped holds a snapshot's caller no longer than the capture's
// wait: it is answered with the time-out, its request is withdrawn, and the next capture waits for
// a frame again.
TEST_F(AlgoControlTest, ASnapshotCallerGivesUpWhenTheRunningChannelsFramesStop) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    const int wait = static_cast<int>(uint64_t{algocontrol::kColorHistCaptureWaitMs} *
                                      kfx::os::TicksPerSecond() / 1000);
    sWaiter waiter{filter, false};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(
        kfx::os::TaskCreate({"SNAP", 40, stack.data(), stack.size(), AskSnapshot, &waiter, false}));
    RunOthers();
    EXPECT_FALSE(waiter.done);
    Sleep(wait + 1);
    RunOthers();
    ASSERT_TRUE(waiter.done);
    EXPECT_EQ(gSnapshotStatus, kCmdTimedOut);
    EXPECT_EQ(filter->D(0).statSet[0].colorHistCaptureReq, 0);
    EXPECT_EQ(filter->D(0).statSet[0].pColorHistCaptureDst, nullptr);

    waiter.done = false;
    std::vector<uint8_t> stack2(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"SNAP2", 40, stack2.data(), stack2.size(), AskSnapshot, &waiter, false}));
    RunOthers();
    EXPECT_FALSE(waiter.done) << "held for a frame of its own";
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    RunOthers();
    EXPECT_TRUE(waiter.done);
    EXPECT_EQ(gSnapshotStatus, 0);
}

TEST_F(AlgoControlTest, AnOutputChangeWaitEndsWithTheFirstFrameThatCarriesIt) {
    ASSERT_EQ(filter->ChannelStart(0), 0);
    SendFrame(0, 0);
    ServeFlow(0);
    ASSERT_EQ(pending[0].size(), 1u);
    filter->OutputStreamEnable(0, 1, true, 0);

    sWaiter waiter{filter, false};
    std::vector<uint8_t> stack;
    StartWaiter(waiter, stack);
    RunOthers();
    EXPECT_FALSE(waiter.done);
    EXPECT_EQ(filter->D(0).outChangeWaitPending, 1);

    SendFrame(0, 1);
    ReturnStats(0);  // Frame 0 ran before the change.
    RunOthers();
    EXPECT_FALSE(waiter.done);
    ServeFlow(0);
    ReturnStats(0);  // Frame 1 is the first with output 1 on.
    RunOthers();
    EXPECT_TRUE(waiter.done);

    // A wait that finds frames in flight but no change to come returns at once.
    SendFrame(0, 2);
    ServeFlow(0);
    EXPECT_EQ(filter->WaitOutputStreamChangeReady(0), 0);

    // A stop answers a held wait.
    filter->OutputStreamEnable(0, 1, false, 0);
    waiter.done = false;
    StartWaiter(waiter, stack);
    RunOthers();
    EXPECT_FALSE(waiter.done);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    RunOthers();
    EXPECT_TRUE(waiter.done);
    pending[0].clear();
}

}  // namespace

namespace {

std::string reported;
int Report(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    reported += line;
    return n;
}

}  // namespace

// The debug report gives each channel's noise, colour, back-end and noise-reduction settings.
TEST_F(AlgoControlTest, TheReportListsEachChannelsBlockSettings) {
    const InfoOutputter saved = CObject::infoOutputterDefault;
    CObject::infoOutputterDefault = &Report;
    CTestAlgoControl report;
    CObject::infoOutputterDefault = saved;
    CTestAlgoControl::sDescr& d = report.D(1);
    d.tfOff = 1;
    d.config = 2;
    d.CTFPixFmt = 4;
    d.format = 3;
    d.YCCEn = 1;
    d.fscl = 1;
    d.tileGDC[1] = 1;
    d.mbnrMode[1] = 2;
    d.mbnrStrength[1][0][0] = 90;
    d.rnfStrength[1] = 70;
    d.dpmEn = 1;
    d.OutVisPipe0[0] = 216;
    d.OutVisPipe0[1] = 256;
    reported.clear();
    report.Info();
    const size_t ch1 = reported.find("  CH 1\n");
    ASSERT_NE(ch1, std::string::npos);
    const std::string second = reported.substr(ch1);
    for (const char* line : {
             "  SBS=0,fscl=1,",
             "  Noi: TFEn=0, config.bypassTF=1, CNFEn=0, CTFPixFmt=4\n",
             " ClrProc: format=3, bCmp=0, bUseLtmRgbGTC=0, YCCEn=1\n",
             ",tileGDC=0,1,0,0,bVIOReplay=0\n",
             "  dpmEn=1, pdeEnPreview=0, pdeEnStill=0,FD=0, Key=0,rawResize=0\n"
             "  OutVisPipe0:w=216,h=256, OutVisSDet:w=0,h=0, DPM:w=0,h=0\n"
             "  MBNR(preview):",
             "  MBNR(still):mbnrMode=2, chEn=0, lumaStrength[0]=90, rnfStrength=70\n",
         }) {
        EXPECT_NE(second.find(line), std::string::npos) << line;
    }
}

namespace {

// A group's host blocks: the sections that the master and a slave exchange, laid one after
// another from the header on.
class AlgoControlGroupMetaTest : public AlgoControlTest {
protected:
    using Field = eCISPMetaDataField;
    static constexpr Field kLaid[] = {Field::Input,  Field::AE,       Field::AF,  Field::Color,
                                      Field::Slaves, Field::OisStats, Field::SIFR};
    static constexpr size_t kBlockBytes = 16384;

    void SetUp() override {
        AlgoControlTest::SetUp();
        blocks = MakePool("group", kBlockBytes);
    }
    void TearDown() override {
        filter->ReleaseHeldMasterMeta();
        delete blocks;
        AlgoControlTest::TearDown();
    }

    CBuffer* Block(std::initializer_list<Field> present, uint8_t mark) {
        CBuffer* b = blocks->Get(kNoWait);
        auto* bytes = static_cast<uint8_t*>(b->PlaneAddress(0));
        std::memset(bytes, 0, kBlockBytes);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
        header->sectionCount = kHostSectionCount;
        size_t at = sizeof(sCIspMetaDataShared);
        for (Field f : kLaid) {
            const size_t size = kHostSections[static_cast<size_t>(f)].size;
            if (std::find(present.begin(), present.end(), f) != present.end()) {
                header->sectionOffset[static_cast<size_t>(f)] = static_cast<uint32_t>(at);
                if (f != Field::Slaves)
                    std::memset(bytes + at, mark, size);
            }
            at += (size + 3) & ~size_t{3};
        }
        return b;
    }
    static std::span<uint8_t> Bytes(CBuffer* b) {
        return {static_cast<uint8_t*>(b->PlaneAddress(0)), kBlockBytes};
    }
    template <typename T>
    static T Value(CBuffer* b, Field f, size_t at) {
        T v;
        std::memcpy(&v, HostSectionBytesGet(Bytes(b), f).data() + at, sizeof(v));
        return v;
    }
    template <typename T>
    static void Put(CBuffer* b, Field f, size_t at, T v) {
        std::memcpy(HostSectionBytesGet(Bytes(b), f).data() + at, &v, sizeof(v));
    }

    CBufferPoolStatic* blocks = nullptr;
};

TEST_F(AlgoControlGroupMetaTest, ASlaveFillsTheNextOfTheMastersThreeRecordsAndSharesTheReference) {
    CBuffer* master = Block({Field::Input, Field::AE, Field::Color, Field::Slaves}, 0x11);
    CBuffer* slave = Block({Field::Input, Field::AE, Field::AF, Field::Color, Field::SIFR}, 0x22);
    Put<uint16_t>(slave, Field::Input, 388, 0x1234);    // range gain
    Put<uint8_t>(slave, Field::Input, 749, 7);          // lens flag
    Put<uint32_t>(slave, Field::AE, 5252, 0xABCD5678);  // total digital gain
    Put<uint32_t>(slave, Field::AE, 16, 0x600D);        // group reference
    Put<uint16_t>(slave, Field::AF, 26, 321);           // focus position
    Put<uint32_t>(slave, Field::AF, 3390, 0x0BADF00D);  // logical position, unaligned
    Put<uint8_t>(master, Field::Color, 553, 1);
    filter->D(1).out[0].outW = 1920;
    filter->D(1).out[0].outH = 1080;
    filter->D(1).out[2].outW = 4032;
    filter->D(1).reduceLevel = 1;
    filter->masterChannel = 0;
    filter->frameMetaChannel = 1;

    sFrameExtraInfo preview{};
    filter->FillSlaveMetaData(master, slave, &preview, 1);

    // The reference values of the slave's frame went to the master, the master's flag to the
    // slave.
    EXPECT_EQ(Value<uint32_t>(master, Field::AE, 16), 0x600Du);
    EXPECT_EQ(Value<uint16_t>(master, Field::Input, 40), 0x2222u);
    EXPECT_EQ(Value<uint32_t>(master, Field::AE, 32), 0x22222222u);
    EXPECT_EQ(Value<uint8_t>(slave, Field::Color, 553), 1u);
    EXPECT_EQ(Value<uint8_t>(slave, Field::Color, 552), 0x22u);

    auto* slaves = HostSectionGet<sCIspMetaDataSharedSlaves>(Bytes(master));
    ASSERT_NE(slaves, nullptr);
    ASSERT_EQ(slaves->count, 1u);
    const sCIspSlaveMetaData& r = slaves->slaves[0];
    EXPECT_EQ(r.valid, 1u);
    EXPECT_EQ(r.rangeGain, 0x1234u);
    EXPECT_EQ(r.lensFlag, 7u);
    EXPECT_EQ(r.digitalGain, 0x5678u);
    EXPECT_EQ(r.totalDigitalGain, 0xABCD5678u);
    EXPECT_EQ(r.isStable, 0x600Du);
    EXPECT_EQ(r.focusPosition, 321u);
    EXPECT_EQ(r.logicalPosition, 0x0BADF00Du);
    EXPECT_EQ(r.outputSize.width, 1920u);
    EXPECT_EQ(r.outputSize.height, 1080u);
    EXPECT_EQ(r.fullyProcessed, 0u);
    EXPECT_EQ(r.channel, 1u);
    // The slave has no stabilisation statistics: that part stays clear; its SIFR section is whole.
    EXPECT_EQ(r.oisStats[2], 0u);
    EXPECT_EQ(r.sifr[0], 0x22u);
    EXPECT_EQ(r.sifr[39], 0x22u);

    // A still records output 2's size; past three records nothing more is written.
    sFrameExtraInfo still{};
    still.flowType = eImageCaptureType::Still;
    filter->FillSlaveMetaData(master, slave, &still, 1);
    EXPECT_EQ(slaves->slaves[1].outputSize.width, 4032u);
    filter->FillSlaveMetaData(master, slave, &still, 1);
    const sCIspMetaDataSharedSlaves before = *slaves;
    filter->FillSlaveMetaData(master, slave, &still, 1);
    EXPECT_EQ(slaves->count, 3u);
    EXPECT_EQ(std::memcmp(&before, slaves, sizeof(before)), 0);

    // Without either block nothing changes.
    filter->FillSlaveMetaData(master, nullptr, &still, 1);
    filter->FillSlaveMetaData(nullptr, slave, &still, 1);
    EXPECT_EQ(std::memcmp(&before, slaves, sizeof(before)), 0);
    master->Release();
    slave->Release();
}

TEST_F(AlgoControlGroupMetaTest, TheMastersBlockIsHeldUntilEverySlaveOfTheCaptureRecordedItself) {
    filter->D(0).inCameraGroup = filter->D(1).inCameraGroup = 1;
    filter->D(0).isGroupMaster = 1;
    filter->D(1).isGroupMaster = 0;
    sMetaData m{};
    m.syncWord.groupSize = 2;
    sFrameExtraInfo extra{};

    CBuffer* master = Block({Field::Slaves}, 0);
    filter->ShareGroupMasterMetaData(0, &m, master, &extra);
    EXPECT_EQ(master->GetRetain(), 2);
    master->Release();  // The frame's own reference goes; the filter's keeps the block.
    auto* slaves = HostSectionGet<sCIspMetaDataSharedSlaves>(Bytes(master));

    CBuffer* slave = Block({Field::Input}, 0x33);
    filter->ShareGroupMasterMetaData(1, &m, slave, &extra);
    EXPECT_EQ(slaves->count, 1u);
    // The group is complete: the block goes back to its pool.
    EXPECT_EQ(filter->heldMasterMeta, nullptr);
    EXPECT_EQ(master->GetRetain(), CBuffer::kInPool);
    filter->ShareGroupMasterMetaData(1, &m, slave, &extra);  // no block held: nothing to fill

    // A new master frame replaces one that its slaves did not finish; a stop releases it.
    CBuffer* first = Block({Field::Slaves}, 0);
    CBuffer* second = Block({Field::Slaves}, 0);
    filter->ShareGroupMasterMetaData(0, &m, first, &extra);
    filter->ShareGroupMasterMetaData(0, &m, second, &extra);
    EXPECT_EQ(first->GetRetain(), 1);
    EXPECT_EQ(second->GetRetain(), 2);
    ASSERT_EQ(filter->ChannelStart(0), 0);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(second->GetRetain(), 1);
    EXPECT_EQ(filter->heldMasterMeta, nullptr);
    for (CBuffer* b : {first, second, slave})
        b->Release();
}

// A channel whose frames change their role in the group lets go of the master's block that it
// held for its slaves.
TEST_F(AlgoControlGroupMetaTest, ARoleChangeLetsTheHeldMastersBlockGo) {
    sAlgoControlChDescr& d = filter->D(0);
    d.inCameraGroup = 1;
    d.isGroupMaster = 1;
    sMetaData m{};
    m.syncWord.groupSize = 2;
    sFrameExtraInfo extra{};
    CBuffer* block = Block({Field::Slaves}, 0);
    filter->ShareGroupMasterMetaData(0, &m, block, &extra);
    bool master = true;
    shapeMeta = [&](sMetaData& f) { f.isMaster = master; };
    std::vector<bool> held;
    filter->onProcess = [&](const sMetaData&) {
        held.push_back(filter->heldMasterMeta != nullptr);
    };
    ASSERT_EQ(filter->ChannelStart(0), 0);
    Stream(0, 0, 2);
    master = false;
    Stream(0, 2, 1);
    EXPECT_EQ(held, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(d.roleChanged, 1);
    EXPECT_EQ(block->GetRetain(), 1);
    ASSERT_EQ(filter->ChannelStop(0, kWaitForever), 0);
    block->Release();
}

}  // namespace
