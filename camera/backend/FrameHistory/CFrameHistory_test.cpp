#include "camera/backend/FrameHistory/CFrameHistory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/flow/services/CNoiseModel.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

// Keeps what each preview message carried, and gives its buffers back.
class CPreviewSink : public CFilter {
public:
    CPreviewSink() : CFilter("previewSink", nullptr, 55, 1, 0, 0) {}
    struct sSeen {
        uint32_t frame;
        bool still;
        uint32_t pass;
        uint8_t bracket;
        // What the host-metadata block says: a still from the history, and which was asked.
        uint8_t hostCaptureKind;
        uint8_t hostRequestIndex;
        // What the flow's history output will read.
        uint8_t historyMode;
        uint8_t historyRequest;
        uint32_t historyEnable;
        // The data block's register bank; kNoBlock without a block.
        uint32_t bank;
        uint8_t blockFlags;
        uint8_t block[40];  // the whole data block, when it has 40 bytes
        CBuffer* slots[kHistorySlots];
    };
    static constexpr uint32_t kNoBlock = 0xFFFFFFFF;
    std::vector<sSeen> seen;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        sSeen s{};
        s.bank = kNoBlock;
        if (extra && extraBytes >= 12)
            std::memcpy(&s.bank, static_cast<const uint8_t*>(extra) + 8, sizeof s.bank);
        if (extra && extraBytes > 38)
            s.blockFlags = static_cast<const uint8_t*>(extra)[38];
        if (extra && extraBytes >= sizeof s.block)
            std::memcpy(s.block, extra, sizeof s.block);
        for (size_t i = 0; i < count && i < kHistorySlots; ++i)
            s.slots[i] = buffers[i];
        if (count > 1 && buffers[1]) {
            const auto* meta = static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0));
            s.frame = meta->frameNumber;
            s.still = meta->processing.passInfo.passCount != 0;  // set on stills only
            std::memcpy(&s.pass, &meta->processing.passInfo, sizeof s.pass);
            s.bracket = meta->stillCapture.bracketIndex;
            s.historyMode = meta->historyMode;
            s.historyRequest = meta->historyRequest;
            s.historyEnable = meta->historyEnable;
        }
        if (count > 2 && buffers[2]) {
            const std::span<const uint8_t> block(
                static_cast<const uint8_t*>(buffers[2]->PlaneAddress(0)), buffers[2]->PlaneSize(0));
            if (const auto* in = HostSectionGet<sCIspMetaDataSharedInput>(block)) {
                s.hostCaptureKind = in->captureKind;
                s.hostRequestIndex = in->requestIndex;
            }
        }
        seen.push_back(s);
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// Keeps the slots of each message only, and gives its buffers back.
class CSlotSink : public CFilter {
public:
    CSlotSink() : CFilter("slotSink", nullptr, 55, 1, 0, 0) {}
    std::vector<std::vector<CBuffer*>> seen;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        seen.emplace_back(buffers, buffers + count);
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    }
};

class FrameHistoryTest : public kfx::testing::FrameworkTest {
protected:
    static constexpr size_t kBuffers = 8;
    // The header and the input section.
    static constexpr size_t kHostMetaBytes = sizeof(sCIspMetaDataShared) + 760;

    void SetUp() override {
        FrameworkTest::SetUp();
        machines = new CFSM("FSMMan", nullptr);
        const size_t small[] = {64};
        const size_t meta[] = {sizeof(sMetaData)};
        const size_t align[] = {64};
        raw = new CBufferPoolStatic("raw", nullptr, kBuffers, 1, small, align, nullptr);
        metaPool = new CBufferPoolStatic("meta", nullptr, kBuffers, 1, meta, align, nullptr);
        const size_t block[] = {kHostMetaBytes};
        hostMeta = new CBufferPoolStatic("hostMeta", nullptr, kBuffers, 1, block, align, nullptr);
        history = new CFrameHistory("FrameHistory", nullptr, 54, 4);
        sink = new CPreviewSink();
        in = new CPipe("ICOut", nullptr, 4);
        out = new CPipe("FrameHistoryOut", nullptr, 8);
        ASSERT_TRUE(history->Valid());
        ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(sink->Setup(), 0);
        ASSERT_EQ(history->BindInput(0, 0, CFrameHistory::kInCapture, in), 0);
        ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHostMeta, hostMeta), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(history->Start(), 0);
    }
    void TearDown() override {
        delete history;
        delete sink;
        for (CIOObject* o : extraObjects)
            delete o;
        for (CPipe* p : extraPipes)
            delete p;
        delete in;
        delete out;
        delete hostMeta;
        delete metaPool;
        delete raw;
        delete machines;
        FrameworkTest::TearDown();
    }

    // A capture message: the raw image in slots 0 and 5 (or slot 5 alone when `separate`), the
    // frame metadata and the host metadata.
    CBuffer* Send(uint32_t frame, bool separate = false, const sStillCaptureMetaData& capture = {},
                  uint32_t groupSize = 0, CBuffer* slot8 = nullptr, bool spdOutput = false) {
        CBuffer* image = raw->Get(0);
        CBuffer* other = separate ? raw->Get(0) : nullptr;
        CBuffer* meta = metaPool->Get(0);
        CBuffer* host = hostMeta->Get(0);
        // Pool memory holds whatever was there before: a frame's metadata starts clear.
        std::memset(meta->PlaneAddress(0), 0, meta->PlaneSize(0));
        static_cast<sMetaData*>(meta->PlaneAddress(0))->frameNumber = frame;
        static_cast<sMetaData*>(meta->PlaneAddress(0))->timestamp = uint64_t{frame} * 1000;
        static_cast<sMetaData*>(meta->PlaneAddress(0))->stillCapture = capture;
        static_cast<sMetaData*>(meta->PlaneAddress(0))->syncWord.groupSize = groupSize & 0xF;
        static_cast<sMetaData*>(meta->PlaneAddress(0))->spdOutput = spdOutput;
        static_cast<sMetaData*>(meta->PlaneAddress(0))->skipping = frame == 0 ? startupFrames : 0;
        std::memset(host->PlaneAddress(0), 0, host->PlaneSize(0));
        sCIspMetaDataShared header{};
        header.timestamp = uint64_t{frame} * 1000;
        header.sectionCount = kHostSectionCount;
        header.sectionOffset[0] = sizeof header;
        std::memcpy(host->PlaneAddress(0), &header, sizeof header);
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        if (captureBank) {
            // The capture's data block: frame number, two frame fields, its own register bank.
            constexpr uint32_t kBlockBytes = 40;
            msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + kBlockBytes);
            std::memcpy(msg.body.list.extra, &frame, sizeof frame);
            std::memcpy(msg.body.list.extra + 8, &*captureBank, sizeof *captureBank);
            msg.body.list.extra[38] = captureFlags;
            // The capture's own semaphores, which only its frame's first trip may signal.
            std::memset(msg.body.list.extra + 16, 0x5A, 16);
        }
        msg.body.list.count = kHistorySlots;
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = meta;
        msg.body.list.buffers[2] = host;
        msg.body.list.buffers[5] = separate ? other : image;
        msg.body.list.buffers[8] = slot8;
        EXPECT_EQ(in->Post(&msg, kWaitForever), 0);
        for (CBuffer* b : {image, other, meta, host})
            if (b)
                b->Release();
        RunOthers();
        return image;
    }
    bool PoolsFull() const {
        return raw->BufferInPoolGet() == kBuffers && metaPool->BufferInPoolGet() == kBuffers &&
               hostMeta->BufferInPoolGet() == kBuffers && history->FramePool()->Outstanding() == 0;
    }

    CBufferPoolStatic* raw = nullptr;
    CBufferPoolStatic* metaPool = nullptr;
    CBufferPoolStatic* hostMeta = nullptr;
    CFrameHistory* history = nullptr;
    CPreviewSink* sink = nullptr;
    CPipe* in = nullptr;
    CPipe* out = nullptr;
    CFSM* machines = nullptr;
    // When set, each capture message carries a data block naming this bank.
    std::optional<uint32_t> captureBank;
    // The start-up frames the capture flags, as the stream's first frame carries them.
    uint8_t startupFrames = 0;
    uint8_t captureFlags = 0;              // the block's flag byte
    std::vector<CIOObject*> extraObjects;  // deleted after the history that binds them
    std::vector<CPipe*> extraPipes;
};

TEST_F(FrameHistoryTest, DepthZeroSendsEveryFrameToPreviewInOrder) {
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutPreview, out), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    for (uint32_t n = 1; n <= 20; ++n)
        Send(n, n % 2 == 0);
    ASSERT_EQ(sink->seen.size(), 20u);
    for (uint32_t n = 1; n <= 20; ++n) {
        const auto& s = sink->seen[n - 1];
        EXPECT_EQ(s.frame, n);
        // A kept raw image other than the one processed travels on; nothing is evicted.
        EXPECT_EQ(s.slots[5] != nullptr, n % 2 == 0);
        EXPECT_EQ(s.slots[6], nullptr);
    }
    EXPECT_EQ(history->HeldFrames(0), 0u);
    EXPECT_EQ(history->FramesDropped(0), 0u);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// Each preview frame learns whether the flow may offer it on its history output: the ring's
// depth, the depth engine's request, and whether it is a group's still rather than a preview.
TEST_F(FrameHistoryTest, PreviewFramesCarryWhatTheFlowsHistoryOutputReads) {
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutPreview, out), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    Send(1);
    ASSERT_EQ(history->DepthSet(0, 3, 1), 0);
    ASSERT_EQ(history->PDEEnable(0, true, false), 0);
    Send(2);
    // A frame whose route word marks a group still (bits 25 to 27) is not the history's to offer;
    // a group size of 1 (bit 24) leaves it a preview frame.
    Send(3, false, {}, 2);
    Send(4, false, {}, 1);
    ASSERT_EQ(sink->seen.size(), 4u);
    EXPECT_EQ(sink->seen[2].historyMode, 0u);
    EXPECT_EQ(sink->seen[3].historyMode, 1u);
    EXPECT_EQ(sink->seen[0].historyMode, 1u);
    EXPECT_EQ(sink->seen[0].historyRequest, 0u);
    EXPECT_EQ(sink->seen[0].historyEnable, 0u);
    EXPECT_EQ(sink->seen[1].historyMode, 1u);
    EXPECT_EQ(sink->seen[1].historyRequest, 1u);
    EXPECT_EQ(sink->seen[1].historyEnable, 3u);
    ASSERT_EQ(history->PDEEnable(0, false, false), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// In register-bank mode 1 the history alternates its own bank from frame to frame and sends it in
// each preview's block, whatever bank the capture named; in mode 0 the block names bank 0.
TEST_F(FrameHistoryTest, PreviewBlocksNameTheHistorysAlternatingBank) {
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutPreview, out), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    captureBank = 1;
    ASSERT_EQ(history->RegisterBankOpModeSet(0, 1), 0);
    for (uint32_t n = 1; n <= 4; ++n)
        Send(n, n % 2 == 0);
    ASSERT_EQ(history->RegisterBankOpModeSet(0, 0), 0);
    Send(5);
    Send(6);
    ASSERT_EQ(sink->seen.size(), 6u);
    const uint32_t banks[] = {0, 1, 0, 1, 0, 0};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(sink->seen[i].bank, banks[i]) << "frame " << i + 1;
    // A message without a block gets none.
    captureBank.reset();
    Send(7);
    ASSERT_EQ(sink->seen.size(), 7u);
    EXPECT_EQ(sink->seen[6].bank, CPreviewSink::kNoBlock);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// A preview's flag byte marks the frame whose processed image the ring keeps, so that the flow
// leaves that image alone; the capture's replaced-LTM and hue-map marks do not go on with it.
TEST_F(FrameHistoryTest, PreviewBlocksMarkTheFramesTheRingKeeps) {
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutPreview, out), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    captureBank = 0;
    captureFlags = kFrameFlagRetain | kFrameFlagReplacedLTM | kFrameFlagHueMap | kFrameFlagDefer;
    Send(1);        // history off
    Send(2, true);  // history off, a separate kept image
    ASSERT_EQ(history->DepthSet(0, 3, 1), 0);
    Send(3);        // the image processed is the one kept
    Send(4, true);  // the ring keeps another image
    ASSERT_EQ(sink->seen.size(), 4u);
    const uint8_t expected[] = {kFrameFlagDefer, kFrameFlagDefer,
                                kFrameFlagDefer | kFrameFlagRetain, kFrameFlagDefer};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(sink->seen[i].blockFlags, expected[i]) << "frame " << i + 1;
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(FrameHistoryTest, DeepHistoryAttachesTheEvictedFrameOnlyWhenAsked) {
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutPreview, out), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    ASSERT_EQ(history->DepthSet(0, 3, 1), 0);
    ASSERT_EQ(history->PropertyWrite(0, CFrameHistory::kPropEnqueueEnable, 1), 0);
    std::vector<CBuffer*> images;
    for (uint32_t n = 1; n <= 4; ++n)
        images.push_back(Send(n));
    EXPECT_EQ(history->HeldFrames(0), 3u);
    ASSERT_EQ(sink->seen.size(), 4u);
    EXPECT_EQ(sink->seen[3].slots[5], nullptr);  // evicted, but not asked for

    ASSERT_EQ(history->PropertyWrite(0, CFrameHistory::kPropAttachOldFrame, 1), 0);
    uint32_t attach = 0;
    ASSERT_EQ(history->PropertyRead(0, CFrameHistory::kPropAttachOldFrame, &attach), 0);
    EXPECT_EQ(attach, 1u);
    Send(5);
    ASSERT_EQ(sink->seen.size(), 5u);
    EXPECT_EQ(sink->seen[4].slots[5], images[1]);  // frame 2 left the ring
    EXPECT_NE(sink->seen[4].slots[6], nullptr);
    EXPECT_EQ(history->HeldFrames(0), 3u);

    // Stopping the channel empties the ring and turns the history off.
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(history->HeldFrames(0), 0u);
    EXPECT_EQ(history->Depth(0), 0u);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(FrameHistoryTest, DepthCommandBoundsAndSchemes) {
    struct sCase {
        uint16_t depth, scheme;
        size_t expected;
    };
    // Scheme 0 keeps one best frame; a depth beyond the shared capacity turns the history off.
    for (const sCase& c :
         {sCase{3, 1, 3}, sCase{3, 0, 1}, sCase{4, 2, 4}, sCase{5, 1, 0}, sCase{0, 1, 0}}) {
        ASSERT_EQ(history->DepthSet(0, c.depth, c.scheme), 0);
        EXPECT_EQ(history->Depth(0), c.expected) << c.depth << "/" << c.scheme;
    }
    // A channel beyond the filter's is ignored.
    EXPECT_EQ(history->DepthSet(6, 2, 1), 0);
}

TEST_F(FrameHistoryTest, PreviewThatCannotBePostedIsCountedAsDropped) {
    // No preview pipe is bound: every frame is lost to preview, and nothing leaks.
    ASSERT_EQ(history->ChannelStart(0), 0);
    for (uint32_t n = 1; n <= 40; ++n)
        Send(n);
    EXPECT_EQ(history->FramesDropped(0), 40u);
    EXPECT_TRUE(sink->seen.empty());
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// The warning for a window of dropped preview frames counts only the frames past the start-up
// frames that the stream's first frame names, or past frame 30 when the stream has no frame 0.
TEST_F(FrameHistoryTest, DroppedFramesAreCountedPastTheStartUpFramesTheFirstFrameNames) {
    history->DbgLevelSet(kDbgLevelWarning);
    struct sCase {
        bool fromZero;
        uint8_t startup;
        const char* warning;
    };
    for (const sCase& c : {sCase{true, 2, "ch=0: 254 frames dropped over last 256 frames"},
                           sCase{true, 0, "ch=0: 256 frames dropped over last 256 frames"},
                           sCase{false, 2, "ch=0: 226 frames dropped over last 256 frames"}}) {
        startupFrames = c.startup;
        ASSERT_EQ(history->ChannelStart(0), 0);
        ::testing::internal::CaptureStdout();
        for (uint32_t n = c.fromZero ? 0 : 1; n <= 256; ++n)
            Send(n);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    }
    EXPECT_TRUE(PoolsFull());
}

TEST_F(FrameHistoryTest, SuspendedRingTakesNoFramesAndReportsItsTimeRange) {
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutPreview, out), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    ASSERT_EQ(history->DepthSet(0, 3, 2), 0);
    ASSERT_EQ(history->PropertyWrite(0, CFrameHistory::kPropEnqueueEnable, 1), 0);
    uint64_t oldest = 1;
    uint64_t newest = 1;
    ASSERT_EQ(history->PTSRangeGet(0, &oldest, &newest), 0);
    EXPECT_EQ(oldest, 0u);
    EXPECT_EQ(newest, 0u);
    for (uint32_t n = 1; n <= 4; ++n)
        Send(n);
    ASSERT_EQ(history->PTSRangeGet(0, &oldest, &newest), 0);
    EXPECT_EQ(oldest, 2000u);
    EXPECT_EQ(newest, 4000u);
    ASSERT_EQ(history->SuspendQueue(0, 1), 0);
    Send(5);
    ASSERT_EQ(history->PTSRangeGet(0, &oldest, &newest), 0);
    EXPECT_EQ(newest, 4000u);
    ASSERT_EQ(history->SuspendQueue(0, 0), 0);
    Send(6);
    ASSERT_EQ(history->PTSRangeGet(0, &oldest, &newest), 0);
    EXPECT_EQ(oldest, 3000u);
    EXPECT_EQ(newest, 6000u);
    EXPECT_EQ(sink->seen.size(), 6u);  // every frame reached preview either way
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(FrameHistoryTest, ToneBuffersAreRelayedAndTheLatestGivenBackAtStop) {
    auto* ltmIn = new CPipe("LTM", nullptr, 4);
    auto* ltmOut = new CPipe("FrameHistoryLTM", nullptr, 4);
    auto* ltmSink = new CPreviewSink();
    extraObjects.push_back(ltmSink);
    extraPipes.insert(extraPipes.end(), {ltmIn, ltmOut});
    ASSERT_EQ(ltmSink->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(ltmSink->Setup(), 0);
    ASSERT_EQ(ltmSink->BindInput(0, ltmOut), 0);
    ASSERT_EQ(ltmSink->Start(), 0);
    ASSERT_EQ(history->BindInput(0, 0, CFrameHistory::kInLtm, ltmIn), 0);
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutLtm, ltmOut), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    for (int i = 0; i < 3; ++i) {
        CBuffer* ltm = raw->Get(0);
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 1;
        msg.body.list.buffers[0] = ltm;
        ASSERT_EQ(ltmIn->Post(&msg, kWaitForever), 0);
        ltm->Release();
        RunOthers();
    }
    EXPECT_EQ(ltmSink->seen.size(), 3u);
    EXPECT_EQ(raw->BufferInPoolGet(), kBuffers - 1);  // the latest stays cached
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// The vision resize's images: a vision image goes on to face detection and its frame's host
// metadata to the sink; an infrared companion's goes to the depth engine, never to face detection.
TEST_F(FrameHistoryTest, VisionImagesAreRelayedByWhatTheirFrameRecordSays) {
    CSlotSink* sinks[3];
    CPipe* outPipes[3];
    const size_t outputs[3] = {CFrameHistory::kOutVisionResize, CFrameHistory::kOutPde,
                               CFrameHistory::kOutSink};
    for (size_t i = 0; i < 3; ++i) {
        sinks[i] = new CSlotSink();
        outPipes[i] = new CPipe("out", nullptr, 4);
        extraObjects.push_back(sinks[i]);
        extraPipes.push_back(outPipes[i]);
        ASSERT_EQ(sinks[i]->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(sinks[i]->Setup(), 0);
        ASSERT_EQ(sinks[i]->BindInput(0, outPipes[i]), 0);
        ASSERT_EQ(sinks[i]->Start(), 0);
        ASSERT_EQ(history->BindOutput(0, 0, outputs[i], outPipes[i]), 0);
    }
    auto* visres = new CPipe("VISRES", nullptr, 4);
    auto* visres1 = new CPipe("VISRES1", nullptr, 4);
    extraPipes.insert(extraPipes.end(), {visres, visres1});
    ASSERT_EQ(history->BindInput(0, 0, CFrameHistory::kInVisionResize, visres), 0);
    ASSERT_EQ(history->BindInput(0, 0, CFrameHistory::kInVisionResize1, visres1), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    // The vision resize's message: its image, the frame's record, host metadata and output.
    std::vector<CBuffer*> sent;
    const auto post = [&](CPipe* pipe, uint8_t visionMode, uint8_t secondary) {
        CBuffer* meta = metaPool->Get(0);
        std::memset(meta->PlaneAddress(0), 0, meta->PlaneSize(0));
        auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
        m->visionMode = visionMode;
        m->visionResizeSecondary = secondary;
        CBuffer* slots[4] = {raw->Get(0), meta, hostMeta->Get(0), raw->Get(0)};
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 4;
        for (size_t i = 0; i < 4; ++i)
            msg.body.list.buffers[i] = slots[i];
        sent.assign(slots, slots + 4);
        ASSERT_EQ(pipe->Post(&msg, kWaitForever), 0);
        for (CBuffer* b : slots)
            b->Release();
        RunOthers();
    };
    auto& [vision, pde, hostSink] = sinks;
    post(visres, 1, 0);
    ASSERT_EQ(vision->seen.size(), 1u);
    EXPECT_EQ(vision->seen[0], sent);
    ASSERT_EQ(hostSink->seen.size(), 1u);
    EXPECT_EQ(hostSink->seen[0], (std::vector<CBuffer*>{sent[2], sent[3]}));
    // Not a vision frame, or one with an infrared companion: not for face detection.
    post(visres, 0, 0);
    post(visres, 1, 1);
    EXPECT_EQ(vision->seen.size(), 1u);
    EXPECT_EQ(hostSink->seen.size(), 3u);
    EXPECT_TRUE(pde->seen.empty());
    post(visres1, 1, 1);
    ASSERT_EQ(pde->seen.size(), 1u);
    EXPECT_EQ(pde->seen[0], (std::vector<CBuffer*>{sent[0], sent[1], sent[2], nullptr}));
    post(visres1, 1, 0);
    EXPECT_EQ(pde->seen.size(), 1u);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// A frame's split phase-detection buffer goes to the depth engine with its record when the frame
// asks for it; otherwise it goes nowhere, and the preview frame never carries it.
TEST_F(FrameHistoryTest, TheSplitPhaseBufferGoesToTheDepthEngineOnlyWhenAsked) {
    auto* spdSink = new CSlotSink();
    auto* spdPipe = new CPipe("FrameHistory2SPD", nullptr, 4);
    extraObjects.push_back(spdSink);
    extraPipes.push_back(spdPipe);
    ASSERT_EQ(spdSink->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(spdSink->Setup(), 0);
    ASSERT_EQ(spdSink->BindInput(0, spdPipe), 0);
    ASSERT_EQ(spdSink->Start(), 0);
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutPreview, out), 0);
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutSpd, spdPipe), 0);
    // The host sink takes the frame's host metadata, with the buffer the depth engine took.
    auto* hostSink = new CSlotSink();
    auto* hostPipe = new CPipe("FrameHistorySink", nullptr, 4);
    extraObjects.push_back(hostSink);
    extraPipes.push_back(hostPipe);
    ASSERT_EQ(hostSink->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(hostSink->Setup(), 0);
    ASSERT_EQ(hostSink->BindInput(0, hostPipe), 0);
    ASSERT_EQ(hostSink->Start(), 0);
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutSink, hostPipe), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    for (const bool asked : {true, false}) {
        CBuffer* spd = raw->Get(0);
        Send(asked ? 1 : 2, false, {}, 0, spd, asked);
        spd->Release();
    }
    ASSERT_EQ(spdSink->seen.size(), 1u);
    ASSERT_EQ(spdSink->seen[0].size(), 2u);
    ASSERT_EQ(sink->seen.size(), 2u);
    EXPECT_EQ(spdSink->seen[0][1], sink->seen[0].slots[1]) << "with the frame's record";
    EXPECT_NE(spdSink->seen[0][0], nullptr);
    ASSERT_EQ(hostSink->seen.size(), 2u);
    ASSERT_EQ(hostSink->seen[0].size(), 2u);
    EXPECT_EQ(hostSink->seen[0][0], sink->seen[0].slots[2]);
    EXPECT_EQ(hostSink->seen[0][1], spdSink->seen[0][0]);
    EXPECT_EQ(hostSink->seen[1][1], nullptr) << "a buffer the depth engine did not take";
    for (const auto& s : sink->seen)
        EXPECT_EQ(s.slots[8], nullptr);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

class FrameHistorySnapShotTest : public FrameHistoryTest {
protected:
    void SetUp() override {
        FrameHistoryTest::SetUp();
        // A history deep enough for eight frames, with two metadata buffers for stills.
        delete history;
        history = new CFrameHistory("FrameHistory", nullptr, 54, 8);
        const size_t meta[] = {sizeof(sMetaData)};
        const size_t align[] = {64};
        stillMeta = new CBufferPoolStatic("stillMeta", nullptr, 2, 1, meta, align, nullptr);
        ASSERT_TRUE(history->Valid());
        ASSERT_EQ(history->BindInput(0, 0, CFrameHistory::kInCapture, in), 0);
        ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutPreview, out), 0);
        ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, stillMeta), 0);
        ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHostMeta, hostMeta), 0);
        ASSERT_EQ(history->Start(), 0);
        ASSERT_EQ(history->ChannelStart(0), 0);
        ASSERT_EQ(history->DepthSet(0, 8, 1), 0);
        ASSERT_EQ(history->PropertyWrite(0, CFrameHistory::kPropEnqueueEnable, 1), 0);
    }
    void TearDown() override {
        delete history;
        history = nullptr;
        delete stillMeta;
        FrameHistoryTest::TearDown();
    }
    std::vector<uint32_t> Stills() const {
        std::vector<uint32_t> frames;
        for (const auto& s : sink->seen)
            if (s.still)
                frames.push_back(s.frame);
        return frames;
    }
    static sFrameHistorySnapShot List(std::initializer_list<uint8_t> indexes) {
        sFrameHistorySnapShot r{};
        r.mode = 0xFFFFFFFF;
        r.rqtype = 1;
        for (uint8_t i : indexes)
            r.frameIdx[r.num++] = i;
        return r;
    }
    CBufferPoolStatic* stillMeta = nullptr;
};

TEST_F(FrameHistorySnapShotTest, ListedFramesAreSentAsStillsAndLeaveTheRing) {
    // An empty ring fails the request.
    const sFrameHistorySnapShot request = List({2, 5});
    EXPECT_EQ(history->SnapShot(0, &request), 1u);
    for (uint32_t n = 0; n < 6; ++n)
        Send(n);
    EXPECT_EQ(history->SnapShot(0, &request), 0u);
    RunOthers();
    EXPECT_EQ(Stills(), (std::vector<uint32_t>{2, 5}));
    // Serving without retain removed the frames up to the last one served.
    EXPECT_EQ(history->HeldFrames(0), 0u);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(stillMeta->BufferInPoolGet(), 2u);
}

TEST_F(FrameHistorySnapShotTest, SelectionServesARangeAndRetainKeepsIt) {
    for (uint32_t n = 0; n < 5; ++n)
        Send(n);
    // The newest frame, kept in the ring.
    sFrameHistorySnapShot request{};
    request.mode = 0xFFFFFFFF;
    request.fstype = 2;
    request.retain = 1;
    EXPECT_EQ(history->SnapShot(0, &request), 0u);
    RunOthers();
    EXPECT_EQ(Stills(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(history->HeldFrames(0), 5u);
    // Two frames ending at the oldest: the range moves to the two oldest, which leave the ring.
    request = sFrameHistorySnapShot{};
    request.mode = 0xFFFFFFFF;
    request.num = 2;
    EXPECT_EQ(history->SnapShot(0, &request), 0u);
    RunOthers();
    EXPECT_EQ(Stills(), (std::vector<uint32_t>{4, 0, 1}));
    EXPECT_EQ(history->HeldFrames(0), 3u);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(FrameHistorySnapShotTest, StillLostForLackOfBuffersAnswersOneAndFreesItsFrame) {
    for (uint32_t n = 0; n < 3; ++n)
        Send(n);
    CBuffer* taken[2] = {stillMeta->Get(0), stillMeta->Get(0)};
    const sFrameHistorySnapShot request = List({1});
    EXPECT_EQ(history->SnapShot(0, &request), 1u);
    RunOthers();
    EXPECT_TRUE(Stills().empty());
    EXPECT_EQ(history->HeldFrames(0), 1u);  // frames 0 and 1 left the ring
    EXPECT_EQ(history->FramePool()->Outstanding(), 1u);
    for (CBuffer* b : taken)
        b->Release();
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(FrameHistorySnapShotTest, NearestFrameByTimeAndTheCaptureModeInThePassDescriptor) {
    // Frames 0-3 captured at 0, 1000, 2000 and 3000.
    for (uint32_t n = 0; n < 4; ++n)
        Send(n);
    struct sCase {
        uint64_t ts;
        uint32_t frame;
    };
    ASSERT_EQ(history->CaptureConfig(0, 1), 0);
    // Exactly between two frames the later is served; past the newest, the newest.
    for (const sCase& c : {sCase{1500, 2}, sCase{1400, 1}, sCase{9000, 3}}) {
        sFrameHistorySnapShot request{};
        request.mode = 0xFFFFFFFF;
        request.fstype = 1;
        request.retain = 1;
        request.ts = c.ts;
        EXPECT_EQ(history->SnapShot(0, &request), 0u);
        RunOthers();
        ASSERT_FALSE(sink->seen.empty());
        EXPECT_EQ(sink->seen.back().frame, c.frame) << c.ts;
        EXPECT_EQ(sink->seen.back().pass, 0x11001u) << c.ts;
    }
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// A frame that asks for a still is the still: the older frames leave the ring, and a capture
// kind of 1 sends it a second time for its own host metadata.
TEST_F(FrameHistorySnapShotTest, CaptureFrameGoesOutAsAStillAndEmptiesTheRing) {
    for (uint32_t n = 0; n < 3; ++n)
        Send(n);
    EXPECT_EQ(history->HeldFrames(0), 3u);
    Send(3, false, {.still = 1, .captureKind = 1, .bracketingMode = 0xFF});
    RunOthers();
    EXPECT_EQ(history->HeldFrames(0), 0u);
    ASSERT_EQ(sink->seen.size(), 5u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(sink->seen[i].still) << i;
    EXPECT_EQ(sink->seen[3].frame, 3u);
    EXPECT_EQ(sink->seen[3].pass, 0x1u);
    EXPECT_EQ(sink->seen[4].frame, 3u);
    EXPECT_EQ(sink->seen[4].pass, 0x20001u) << "the second output";
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(stillMeta->BufferInPoolGet(), 2u);
}

// A still's second output waits at most two ticks for the frame's focus metadata, and goes out
// whether or not it came; a frame whose event has been signalled does not wait.
TEST_F(FrameHistorySnapShotTest, SecondOutputWaitsBrieflyForTheFocusMetadata) {
    CSemaphore lens;
    ASSERT_NE(lens.Id(), 0);
    for (bool signalled : {false, true}) {
        SCOPED_TRACE(signalled);
        sink->seen.clear();
        if (signalled)
            kfx::os::SemaphoreSignal(lens.Id());
        CBuffer* image = raw->Get(0);
        CBuffer* meta = metaPool->Get(0);
        CBuffer* host = hostMeta->Get(0);
        std::memset(meta->PlaneAddress(0), 0, meta->PlaneSize(0));
        auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
        m->frameNumber = 7;
        m->stillCapture = {.still = 1, .captureKind = 1, .bracketingMode = 0xFF};
        m->lensDoneSignal = static_cast<uint64_t>(lens.Id());
        std::memset(host->PlaneAddress(0), 0, host->PlaneSize(0));
        sCIspMetaDataShared header{};
        header.sectionCount = kHostSectionCount;
        header.sectionOffset[0] = sizeof header;
        std::memcpy(host->PlaneAddress(0), &header, sizeof header);
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = kHistorySlots;
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = meta;
        msg.body.list.buffers[2] = host;
        msg.body.list.buffers[5] = image;
        ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
        for (CBuffer* b : {image, meta, host})
            b->Release();
        RunOthers();
        // Without the signal the second output is held by the wait; with it, it is there at once.
        EXPECT_EQ(sink->seen.size(), signalled ? 2u : 1u);
        Sleep(CFrameHistory::kAfMetaWaitTicks);
        ASSERT_EQ(sink->seen.size(), 2u);
        EXPECT_EQ(sink->seen[1].pass, 0x20001u) << "the second output";
        EXPECT_EQ(kfx::os::SemaphoreState(lens.Id()), -1) << "no signal left over";
    }
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// A stored frame keeps a host-metadata block of its own: the capture's goes back with the preview
// frame at once, and the still brings the stored block, which says what the host asked for.
TEST_F(FrameHistorySnapShotTest, StillCarriesTheHistorysOwnHostMetadata) {
    for (uint32_t n = 0; n < 3; ++n)
        Send(n);
    EXPECT_EQ(hostMeta->BufferInPoolGet(), kBuffers - 3) << "one copy for each stored frame";
    const std::vector<CBuffer*> capture = {sink->seen[0].slots[2], sink->seen[1].slots[2]};
    const sFrameHistorySnapShot request = List({1});
    EXPECT_EQ(history->SnapShot(0, &request), 0u);
    RunOthers();
    ASSERT_EQ(sink->seen.size(), 4u);
    const auto& still = sink->seen.back();
    EXPECT_TRUE(still.still);
    EXPECT_EQ(still.frame, 1u);
    ASSERT_NE(still.slots[2], nullptr);
    EXPECT_NE(still.slots[2], capture[1]) << "not the block the preview frame took";
    EXPECT_EQ(still.hostCaptureKind, 1);
    EXPECT_EQ(still.hostRequestIndex, 1);
    EXPECT_EQ(sink->seen[1].hostCaptureKind, 0) << "the preview frame's block is untouched";
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// A reprocessing request of a started session goes into the chain as a frame with metadata made
// for it; one of a session that is not started sends nothing.
// The request's raw section also gives the channel's camera the sensor's noise model.
TEST_F(FrameHistorySnapShotTest, ReprocessingRequestOfAStartedSessionGoesOutWithItsMetadata) {
    CNoiseModel noise("NoiseModel", nullptr, 6);
    CPipe* requests = new CPipe("GeneralProcess", nullptr, 2);
    extraPipes.push_back(requests);
    ASSERT_EQ(history->BindInput(0, 0, CFrameHistory::kInReprocess, requests), 0);
    uint16_t session = CFrameHistory::kNoSession;
    ASSERT_EQ(history->GeneralProcessSessionStart(0, &session), 0u);
    constexpr uint32_t kRawAt = 64;
    const uint32_t rawSection[5] = {0x164, 11, 22, 33, 44};  // sensor id, four noise words
    const auto send = [&](uint16_t id) {
        CBuffer* image = raw->Get(0);
        CBuffer* record = hostMeta->Get(0);
        CBuffer* description = hostMeta->Get(0);
        std::memset(record->PlaneAddress(0), 0, record->PlaneSize(0));
        std::memcpy(record->PlaneAddress(0), &id, sizeof id);
        const uint32_t frame = 900 + id;
        std::memcpy(static_cast<uint8_t*>(record->PlaneAddress(0)) + 4, &frame, sizeof frame);
        auto* block = static_cast<uint8_t*>(description->PlaneAddress(0));
        std::memset(block, 0, description->PlaneSize(0));
        std::memcpy(block + 8, &kRawAt, sizeof kRawAt);
        std::memcpy(block + kRawAt, rawSection, sizeof rawSection);
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 4;
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = description;
        msg.body.list.buffers[3] = record;
        ASSERT_EQ(requests->Post(&msg, kWaitForever), 0);
        image->Release();
        description->Release();
        record->Release();
        RunOthers();
    };
    send(session);
    send(static_cast<uint16_t>(session + 1));  // never started
    ASSERT_EQ(sink->seen.size(), 1u);
    EXPECT_EQ(sink->seen[0].frame, 900u + session);
    const CNoiseModel::sCamera* camera = noise.SensorNoiseModelGet(0);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->sensorId, 0x164u);
    EXPECT_EQ(camera->modelB.reserved, 11u);
    EXPECT_EQ(camera->modelB.K, 22u);
    EXPECT_EQ(camera->modelB.A, 44u) << "the fourth word";
    EXPECT_EQ(camera->modelB.B, 33u) << "the third word";
    uint16_t active = 0;
    EXPECT_EQ(history->GeneralProcessSessionStop(session, &active), 0u);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(stillMeta->BufferInPoolGet(), 2u);
}

// A frame that asks for a hue map, and carries the buffer that allows one, takes one from the
// channel's pool; it travels with the preview frame and with the still, and goes back with them.
TEST_F(FrameHistorySnapShotTest, HueMapTravelsWithThePreviewAndTheStill) {
    const size_t sizes[] = {64};
    const size_t align[] = {64};
    CBufferPoolStatic hue("HueMap", nullptr, 1, 1, sizes, align, nullptr);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHueMap, &hue), 0);
    const auto send = [&](uint32_t n) {
        CBuffer* image = raw->Get(0);
        CBuffer* meta = metaPool->Get(0);
        CBuffer* allow = raw->Get(0);
        std::memset(meta->PlaneAddress(0), 0, meta->PlaneSize(0));
        auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
        m->frameNumber = n;
        m->processing.genHue = 1;
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = kHistorySlots;
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = meta;
        msg.body.list.buffers[5] = image;
        msg.body.list.buffers[7] = allow;
        ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
        for (CBuffer* b : {image, meta, allow})
            b->Release();
        RunOthers();
    };
    send(0);
    send(1);  // the pool's one buffer is held by frame 0 in the ring
    ASSERT_EQ(sink->seen.size(), 2u);
    EXPECT_NE(sink->seen[0].slots[3], nullptr);
    EXPECT_EQ(sink->seen[1].slots[3], nullptr) << "none free: reported, the frame goes on";
    const sFrameHistorySnapShot request = List({0});
    EXPECT_EQ(history->SnapShot(0, &request), 0u);
    RunOthers();
    ASSERT_EQ(sink->seen.size(), 3u);
    EXPECT_EQ(sink->seen[2].slots[3], sink->seen[0].slots[3]) << "the still brings its hue map";
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(hue.BufferInPoolGet(), 1u);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHueMap, nullptr), 0);
    EXPECT_TRUE(PoolsFull());
}

// A frame reprocessed from the host's data goes on to preview as it came and never enters the
// ring, however deep.
TEST_F(FrameHistorySnapShotTest, ReprocessedFramesPassWithoutEnteringTheRing) {
    CBuffer* image = raw->Get(0);
    CBuffer* other = raw->Get(0);
    CBuffer* meta = metaPool->Get(0);
    std::memset(meta->PlaneAddress(0), 0, meta->PlaneSize(0));
    static_cast<sMetaData*>(meta->PlaneAddress(0))->captureType = 5;
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    msg.body.list.count = kHistorySlots;
    msg.body.list.buffers[0] = image;
    msg.body.list.buffers[1] = meta;
    msg.body.list.buffers[5] = other;
    ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
    for (CBuffer* b : {image, other, meta})
        b->Release();
    RunOthers();
    EXPECT_EQ(history->HeldFrames(0), 0u);
    ASSERT_EQ(sink->seen.size(), 1u);
    EXPECT_EQ(sink->seen[0].slots[5], other) << "its slots as they came";
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// A late capture without a kept raw image still goes out as a still while the ring is on.
TEST_F(FrameHistorySnapShotTest, LateCaptureWithoutAKeptImageIsStillAStill) {
    CBuffer* image = raw->Get(0);
    CBuffer* meta = metaPool->Get(0);
    std::memset(meta->PlaneAddress(0), 0, meta->PlaneSize(0));
    auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
    m->frameNumber = 7;
    m->stillCapture = {.late = 1, .bracketingMode = 0xFF};
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    msg.body.list.count = kHistorySlots;
    msg.body.list.buffers[0] = image;
    msg.body.list.buffers[1] = meta;
    ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
    image->Release();
    meta->Release();
    RunOthers();
    ASSERT_EQ(sink->seen.size(), 1u);
    EXPECT_TRUE(sink->seen[0].still);
    EXPECT_EQ(sink->seen[0].slots[0], image);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// A still's block names the frame as a still, with the channel's capture mode and still mask,
// and none of the capture's semaphores; a sequence replaces its LTM when its request asks for a
// second output.
TEST_F(FrameHistorySnapShotTest, StillBlocksNameAStillAndNoneOfTheCapturesSemaphores) {
    captureBank = 0;
    captureFlags = kFrameFlagDefer;
    struct sCase {
        const char* what;
        sStillCaptureMetaData capture;
        uint32_t bktag;
        uint8_t kind;
        bool ltmReplaced;
    };
    const sCase cases[] = {
        {"still", {.still = 1}, 0, 2, false},
        {"sequence, second output asked", {.sequence = 1, .lastOfSequence = 1}, 1u << 17, 2, true},
        {"sequence", {.sequence = 1, .lastOfSequence = 1}, 0, 2, false},
    };
    ASSERT_EQ(history->CaptureConfig(0, 2), 0);
    uint32_t frame = 1;
    for (const sCase& c : cases) {
        sink->seen.clear();
        sFrameHistorySnapShot keep{};
        keep.retain = 1;
        keep.bktag = c.bktag | (1u << 16);  // the tag stays for the capture frame below
        keep.num = 1;
        keep.mode = 0xFFFFFFFF;
        Send(frame++);
        ASSERT_EQ(history->SnapShot(0, &keep), 0u);
        sink->seen.clear();
        Send(frame++, false, c.capture);
        ASSERT_FALSE(sink->seen.empty()) << c.what;
        const auto& s = sink->seen.front();
        ASSERT_TRUE(s.still) << c.what;
        EXPECT_EQ(s.block[37], c.kind) << c.what;
        EXPECT_EQ(s.block[34], 2u) << c.what;  // the capture mode
        for (size_t i = 16; i < 32; ++i)
            EXPECT_EQ(s.block[i], 0u) << c.what << " byte " << i;
        EXPECT_EQ((s.blockFlags & kFrameFlagReplacedLTM) != 0, c.ltmReplaced) << c.what;
        EXPECT_NE(s.blockFlags & kFrameFlagDefer, 0u) << c.what;
        ASSERT_EQ(history->FlushCapturedFrames(0), 0);
    }
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// The brackets of a sequence count up over its frames; the tuning gives each its pass type and
// serves one sequence only.
TEST_F(FrameHistorySnapShotTest, BracketSequenceTakesItsPassTypesFromTheTuning) {
    uint8_t tuning[kBracketingTuningBytes] = {};
    tuning[0] = 2;
    uint8_t* first = tuning + kBracketingTuningEntryAt;
    first[40] = 1;
    first[41] = 1;
    first[kBracketingTuningEntryBytes + 41] = 1;
    ASSERT_EQ(history->BracketingTuningSet(0, tuning), 0);
    Send(0, false, {.sequence = 1, .bracketingMode = 15});
    Send(1, false, {.sequence = 1, .lastOfSequence = 1, .bracketingMode = 15});
    Send(2, false, {.sequence = 1, .lastOfSequence = 1, .bracketingMode = 15});
    RunOthers();
    ASSERT_EQ(sink->seen.size(), 3u);
    EXPECT_EQ(sink->seen[0].pass, 0x4001u);
    EXPECT_EQ(sink->seen[0].bracket, 0u);
    EXPECT_EQ(sink->seen[1].pass, 0x3001u);
    EXPECT_EQ(sink->seen[1].bracket, 1u);
    EXPECT_EQ(sink->seen[2].pass, 0x1u) << "the tuning was used up";
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_TRUE(PoolsFull());
}

// Reaches the multi-pass output that the synchronised cameras drive.
class CMultiPassHistory : public CFrameHistory {
public:
    using CFrameHistory::CFrameHistory;
    bool StartOldest(size_t channel) {
        sFrameDescriptor* entry = TakeOldestFrame(channel);
        return entry && MultiPassStart(channel, entry);
    }
};

// In capture mode 1 a frame goes out in two passes; held between them, the channel refuses a
// new still, and a stop sends the held pass at once.
TEST_F(FrameHistorySnapShotTest, HeldMultiPassRefusesStillsUntilTheStopSendsItsLastPass) {
    delete history;
    auto* multi = new CMultiPassHistory("FrameHistory", nullptr, 54, 8);
    history = multi;
    ASSERT_TRUE(history->Valid());
    ASSERT_EQ(history->BindInput(0, 0, CFrameHistory::kInCapture, in), 0);
    ASSERT_EQ(history->BindOutput(0, 0, CFrameHistory::kOutPreview, out), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, stillMeta), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHostMeta, hostMeta), 0);
    ASSERT_EQ(history->Start(), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    ASSERT_EQ(history->DepthSet(0, 8, 1), 0);
    ASSERT_EQ(history->PropertyWrite(0, CFrameHistory::kPropEnqueueEnable, 1), 0);
    ASSERT_EQ(history->CaptureConfig(0, 1), 0);
    ASSERT_EQ(history->PropertyWrite(0, CFrameHistory::kPropHoldBetweenPasses, 1), 0);
    for (uint32_t n = 0; n < 2; ++n)
        Send(n);
    const size_t previews = sink->seen.size();
    ASSERT_TRUE(multi->StartOldest(0));
    RunOthers();
    ASSERT_EQ(sink->seen.size(), previews + 1);
    EXPECT_EQ(sink->seen.back().pass, 0x1102u) << "pass 0 of 2, mode 1";
    EXPECT_EQ(history->MultiPassState(0), CFrameHistory::kPassWaiting);
    sFrameHistorySnapShot request{};
    request.mode = 0xFFFFFFFF;
    request.fstype = 2;
    EXPECT_EQ(history->SnapShot(0, &request), 1u) << "a capture is in progress";
    EXPECT_EQ(history->HeldFrames(0), 1u);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    RunOthers();
    ASSERT_EQ(sink->seen.size(), previews + 2);
    EXPECT_EQ(sink->seen.back().pass, 0x1012u) << "pass 1 of 2";
    EXPECT_EQ(history->MultiPassState(0), CFrameHistory::kPassIdle);
    EXPECT_TRUE(PoolsFull());
}

}  // namespace

namespace {

TEST_F(FrameHistoryTest, ReprocessingSessionsTakeTheLowestFreeSlot) {
    uint16_t session = 0;
    for (uint16_t expected = 0; expected < CFrameHistory::kSessions; ++expected) {
        ASSERT_EQ(history->GeneralProcessSessionStart(1, &session), 0u);
        EXPECT_EQ(session, expected);
    }
    EXPECT_EQ(history->GeneralProcessSessionStart(1, &session), 0xFFFFFFFFu) << "all ten taken";
    EXPECT_EQ(session, CFrameHistory::kNoSession);
    uint16_t active = 0;
    EXPECT_EQ(history->GeneralProcessSessionStop(3, &active), 0u);
    EXPECT_EQ(active, 9u);
    ASSERT_EQ(history->GeneralProcessSessionStart(2, &session), 0u);
    EXPECT_EQ(session, 3u) << "the freed slot first";
    EXPECT_EQ(history->GeneralProcessSessionStop(10, &active), 0xFFFFFFFFu);
    EXPECT_EQ(active, 10u);
}

}  // namespace
