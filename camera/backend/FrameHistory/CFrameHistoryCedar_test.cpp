// Synchronised cameras: frames with one sync tag leave together on the master's output, and a
// frame that finds no partner within the queue's depth is dropped, oldest first.

#include "camera/backend/FrameHistory/CFrameHistoryCedar.h"

#include <gtest/gtest.h>

#include <functional>

#include <cstring>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

class CGroupSink : public CFilter {
public:
    explicit CGroupSink(const char* name) : CFilter(name, nullptr, 55, 1, 0, 0) {}
    struct sSeen {
        uint8_t channel;
        uint32_t tag;
        bool still;  // carries a pass descriptor: sent as a still
        sAWBMetaData awb;
        bool hueMap;    // slot 3 holds a hue map
        bool hostMeta;  // slot 2 holds a host-metadata block
        uint32_t frame;
        uint8_t awbMatched;
        uint8_t hostRequestIndex;  // what the host-metadata block says was asked; 0 without one
        uint8_t bracketingMode;
        uint8_t ltmReplace;
        uint8_t master;  // the group's master, as the frame names it
        uint16_t groupVisionScale;
        uint8_t stillCopy;
    };
    std::vector<sSeen> seen;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        if (count > 1 && buffers[1]) {
            const auto* m = static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0));
            const bool host = count > 2 && buffers[2] != nullptr;
            const sCIspMetaDataSharedInput* input =
                host ? HostSectionGet<sCIspMetaDataSharedInput>(std::span<const uint8_t>(
                           static_cast<const uint8_t*>(buffers[2]->PlaneAddress(0)),
                           buffers[2]->PlaneSize(0)))
                     : nullptr;
            seen.push_back({m->channel, m->syncWord.syncTag, m->processing.passInfo.passCount != 0,
                            m->awb, count > 3 && buffers[3] != nullptr, host, m->frameNumber,
                            m->awb.matchedGainsValid,
                            input ? static_cast<uint8_t>(input->requestIndex) : uint8_t{0},
                            m->stillCapture.bracketingMode, m->history.ltmReplace, m->srcChannel,
                            m->groupVisionScale, m->stillCopy});
        }
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// The history with the channel's still marker in view.
class CFrameHistoryCedarProbe : public CFrameHistoryCedar {
public:
    using CFrameHistoryCedar::CFrameHistoryCedar;
    using CFrameHistoryCedar::Retains;
    using CFrameHistoryCedar::SlaveProcMode;
    using CFrameHistoryCedar::StillMarker;
    using CFrameHistoryCedar::Suspended;
};

class FrameHistoryCedarTest : public kfx::testing::FrameworkTest {
protected:
    static constexpr size_t kBuffers = 40;
    static constexpr size_t kDepth = 16;
    // The frame that the history is asked to keep: its camera is the group's master.
    static constexpr sStillCaptureMetaData kKeep{.enqueue = 1};
    void SetUp() override {
        FrameworkTest::SetUp();
        machines = new CFSM("FSMMan", nullptr);
        const size_t meta[] = {sizeof(sMetaData)};
        const size_t small[] = {64};
        const size_t align[] = {64};
        metas = new CBufferPoolStatic("meta", nullptr, kBuffers, 1, meta, align, nullptr);
        images = new CBufferPoolStatic("raw", nullptr, kBuffers, 1, small, align, nullptr);
        for (size_t c = 0; c < 2; ++c) {
            sinks[c] = new CGroupSink(c ? "sink1" : "sink0");
            in[c] = new CPipe("ICOut", nullptr, 4);
            out[c] = new CPipe("FrameHistoryOut", nullptr, 40);
            ASSERT_EQ(sinks[c]->Spawn(2048, 0, nullptr), 0);
            ASSERT_EQ(sinks[c]->Setup(), 0);
            ASSERT_EQ(sinks[c]->BindInput(0, out[c]), 0);
            ASSERT_EQ(sinks[c]->Start(), 0);
        }
        Build(kDepth);
    }
    // The history with sync queues of `depth`, channels 0 and 1 of one group started.
    void Build(size_t depth) {
        delete history;
        history = new CFrameHistoryCedarProbe("FrameHistory", nullptr, 54, 4, depth);
        ASSERT_TRUE(history->Valid());
        for (size_t c = 0; c < 2; ++c) {
            ASSERT_EQ(history->BindInput(c, 0, CFrameHistory::kInCapture, in[c]), 0);
            ASSERT_EQ(history->BindOutput(c, 0, CFrameHistory::kOutPreview, out[c]), 0);
        }
        ASSERT_EQ(history->Start(), 0);
        ASSERT_EQ(history->MSControlEnable(0x3), 0);
        ASSERT_EQ(history->PropertyWrite(0, CFrameHistoryCedar::kPropMultiCam, 1), 0);
        ASSERT_EQ(history->ChannelStart(0), 0);
        ASSERT_EQ(history->ChannelStart(1), 0);
    }
    void TearDown() override {
        delete history;
        delete hueMaps;
        for (size_t c = 0; c < 2; ++c) {
            delete sinks[c];
            delete in[c];
            delete out[c];
        }
        delete images;
        delete metas;
        delete machines;
        FrameworkTest::TearDown();
    }
    void Send(uint8_t channel, uint32_t tag, uint32_t groupSize = 2,
              const sStillCaptureMetaData& capture = {},
              const std::function<void(sMetaData&)>& fill = {}, CBuffer* host = nullptr,
              CBuffer* slot7 = nullptr) {
        CBuffer* image = images->Get(0);
        CBuffer* meta = metas->Get(0);
        ASSERT_TRUE(image && meta);
        auto& m = *static_cast<sMetaData*>(meta->PlaneAddress(0));
        std::memset(&m, 0, sizeof m);
        m.channel = channel;
        m.syncWord.syncTag = tag;
        m.syncWord.groupSize = groupSize;
        m.stillCapture = capture;
        if (fill)
            fill(m);
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = kHistorySlots;
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = meta;
        msg.body.list.buffers[2] = host;
        msg.body.list.buffers[5] = image;
        msg.body.list.buffers[7] = slot7;
        ASSERT_EQ(in[channel]->Post(&msg, kWaitForever), 0);
        image->Release();
        meta->Release();
        RunOthers();
    }

    // A host-metadata block of `pool` with its header and an empty input section.
    static CBuffer* HostBlock(CBufferPoolStatic& pool) {
        CBuffer* b = pool.Get(0);
        std::memset(b->PlaneAddress(0), 0, b->PlaneSize(0));
        sCIspMetaDataShared header{};
        header.sectionCount = kHostSectionCount;
        header.sectionOffset[0] = sizeof header;
        std::memcpy(b->PlaneAddress(0), &header, sizeof header);
        return b;
    }

    CFSM* machines = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* images = nullptr;
    CFrameHistoryCedarProbe* history = nullptr;
    CBufferPoolStatic* hueMaps = nullptr;  // bound by the tests that use one
    CGroupSink* sinks[2] = {};
    CPipe* in[2] = {};
    CPipe* out[2] = {};
};

TEST_F(FrameHistoryCedarTest, APairLeavesTogetherOnTheMastersOutput) {
    Send(1, 0x10);  // the slave first: it waits for its partner
    EXPECT_TRUE(sinks[0]->seen.empty());
    EXPECT_EQ(history->SyncQueued(1), 1u);
    Send(0, 0x10);
    ASSERT_EQ(sinks[0]->seen.size(), 2u);
    EXPECT_EQ(sinks[0]->seen[0].channel, 0u) << "the master's frame first";
    EXPECT_EQ(sinks[0]->seen[1].channel, 1u);
    EXPECT_EQ(sinks[0]->seen[1].tag, 0x10u);
    EXPECT_TRUE(sinks[1]->seen.empty()) << "nothing on the slave's own output";
    EXPECT_EQ(history->SyncQueued(1), 0u);
}

// A group whose master's frame asks for a still goes out as stills on the master's output; a
// member whose own frame was not chosen for the still is left out.
TEST_F(FrameHistoryCedarTest, AGroupStillSendsTheChosenMembersAsStillsOnTheMastersOutput) {
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    const sStillCaptureMetaData master{.still = 1, .enqueue = 1, .bracketingMode = 0xFF};
    const sStillCaptureMetaData chosen{.still = 1, .bracketingMode = 0xFF};
    Send(1, 0x20, 2, chosen);
    Send(0, 0x20, 2, master);
    ASSERT_EQ(sinks[0]->seen.size(), 2u);
    EXPECT_EQ(sinks[0]->seen[0].channel, 0u) << "the master's frame first";
    EXPECT_TRUE(sinks[0]->seen[0].still);
    EXPECT_EQ(sinks[0]->seen[1].channel, 1u);
    EXPECT_TRUE(sinks[0]->seen[1].still);
    // The slave's frame was not chosen: only the master's still goes out.
    Send(1, 0x21, 2);
    Send(0, 0x21, 2, master);
    ASSERT_EQ(sinks[0]->seen.size(), 3u);
    EXPECT_EQ(sinks[0]->seen[2].channel, 0u);
    EXPECT_TRUE(sinks[0]->seen[2].still);
    EXPECT_TRUE(sinks[1]->seen.empty());
    // Asked in both forms, the group goes out as its main frames and again as its SIFR frames.
    // Each main frame takes a host-metadata block of its own, so that the SIFR frame that
    // follows it keeps the capture's.
    const size_t block[] = {sizeof(sCIspMetaDataShared) + sizeof(sCIspMetaDataSharedInput)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 4, 1, block, align, nullptr);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHostMeta, &hosts), 0);
    sStillCaptureMetaData both = master;
    both.requestedFrameType = 2;
    sStillCaptureMetaData chosenBoth = chosen;
    chosenBoth.requestedFrameType = 2;
    Send(1, 0x22, 2, chosenBoth);
    Send(0, 0x22, 2, both);
    ASSERT_EQ(sinks[0]->seen.size(), 7u);
    for (size_t k = 3; k < 7; ++k) {
        EXPECT_EQ(sinks[0]->seen[k].channel, k % 2 == 1 ? 0u : 1u) << k;
        EXPECT_TRUE(sinks[0]->seen[k].still) << k;
        EXPECT_EQ(sinks[0]->seen[k].hostMeta, k < 5) << k;
    }
    EXPECT_FALSE(history->Retains(0)) << "the main frames' retain ends with them";
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers) << "every metadata buffer back";
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
    EXPECT_EQ(hosts.BufferInPoolGet(), 4u);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHostMeta, nullptr), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
}

// A partner of a group still goes out as a still of the capture member's kind, whatever its own
// frame asked: a kind-1 still goes out twice, the second time with a host-metadata block of its
// own, and so does the partner whose frame was one of a sequence.
TEST_F(FrameHistoryCedarTest, APartnerGoesOutAsAStillOfTheCaptureMembersKind) {
    const size_t block[] = {sizeof(sCIspMetaDataShared) + sizeof(sCIspMetaDataSharedInput)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 4, 1, block, align, nullptr);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHostMeta, &hosts), 0);
    Send(1, 0x30, 2, {.sequence = 1, .bracketingMode = 0xFF});
    Send(0, 0x30, 2, {.still = 1, .enqueue = 1, .captureKind = 1, .bracketingMode = 0xFF});
    ASSERT_EQ(sinks[0]->seen.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(sinks[0]->seen[k].channel, k < 2 ? 0u : 1u) << k;
        EXPECT_TRUE(sinks[0]->seen[k].still) << k;
        EXPECT_EQ(sinks[0]->seen[k].hostMeta, k % 2 == 1) << "the second output's own block " << k;
        EXPECT_EQ(sinks[0]->seen[k].stillCopy, k < 2 ? 0u : 1u) << "the partner's copy " << k;
    }
    EXPECT_EQ(hosts.BufferInPoolGet(), 4u);
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHostMeta, nullptr), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
}

// A preview group is stored in the rings of its channels that let frames in, and the rings give
// their frames back when the channels stop. The four entries of the history serve both rings.
TEST_F(FrameHistoryCedarTest, PreviewGroupsAreStoredInTheMembersRings) {
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    for (uint32_t tag = 1; tag <= 6; ++tag) {
        Send(1, tag);
        Send(0, tag);
    }
    EXPECT_EQ(sinks[0]->seen.size(), 12u);
    EXPECT_EQ(history->HeldFrames(0), 2u);
    EXPECT_EQ(history->HeldFrames(1), 2u) << "the rings keep the newest two of each";
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
}

// The frame the history is asked to keep makes its camera the group's master; every member of a
// group names the camera whose outputs carry it. When the master moves, the rings start again
// with the new master's first complete group.
TEST_F(FrameHistoryCedarTest, TheFrameToKeepMakesItsCameraTheMasterAndAMoveEmptiesTheRings) {
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    for (uint32_t tag = 1; tag <= 2; ++tag) {
        Send(1, tag);
        Send(0, tag, 2, kKeep);
    }
    ASSERT_EQ(sinks[0]->seen.size(), 4u);
    for (const auto& f : sinks[0]->seen)
        EXPECT_EQ(f.master, 0u) << "channel " << int{f.channel} << " tag " << f.tag;
    EXPECT_EQ(history->HeldFrames(0), 2u);
    EXPECT_EQ(history->HeldFrames(1), 2u);
    // Camera 1's frame is now the one to keep: the group goes out on its outputs, and the rings
    // hold only that group.
    Send(0, 3);
    Send(1, 3, 2, kKeep);
    ASSERT_EQ(sinks[1]->seen.size(), 2u);
    EXPECT_EQ(sinks[0]->seen.size(), 4u);
    for (const auto& f : sinks[1]->seen)
        EXPECT_EQ(f.master, 1u) << "channel " << int{f.channel};
    EXPECT_EQ(history->HeldFrames(0), 1u) << "the old master's groups were let go";
    EXPECT_EQ(history->HeldFrames(1), 1u);
    // The master stays: the next group is added to the rings.
    Send(0, 4);
    Send(1, 4, 2, kKeep);
    EXPECT_EQ(history->HeldFrames(0), 2u);
    EXPECT_EQ(history->HeldFrames(1), 2u);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
}

// Each grouped frame leaves its channel's still marker at the size of its group, also while it
// waits for partners.
TEST_F(FrameHistoryCedarTest, AGroupedFrameSetsItsChannelsStillMarkerToItsGroupSize) {
    EXPECT_EQ(history->StillMarker(1), 1u);
    Send(1, 0x40, 3);
    EXPECT_EQ(history->SyncQueued(1), 1u);
    EXPECT_EQ(history->StillMarker(1), 3u);
    Send(1, 0x41, 2);
    EXPECT_EQ(history->StillMarker(1), 2u);
}

// Without sync queues nothing is paired: each grouped frame goes out alone on its own output, and
// still names its group's master and sets its channel's still marker.
TEST_F(FrameHistoryCedarTest, WithoutSyncQueuesGroupedFramesGoOutAloneAndStillNameTheirMaster) {
    Build(0);
    Send(1, 0x50, 3, kKeep);
    Send(0, 0x50, 3);
    ASSERT_EQ(sinks[0]->seen.size(), 1u);
    ASSERT_EQ(sinks[1]->seen.size(), 1u);
    EXPECT_EQ(sinks[1]->seen[0].master, 1u);
    EXPECT_EQ(sinks[0]->seen[0].master, 1u) << "the frame to keep made channel 1 the master";
    EXPECT_EQ(history->StillMarker(0), 3u);
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
}

// Capture copies its group record into each frame: the camera's own flag, and the processing of
// each slave that the master lists. A member's flag lets its channel's frames into the ring, and
// a slave takes the processing listed for it.
TEST_F(FrameHistoryCedarTest, AMembersGroupRecordSetsWhetherItsRingKeepsFramesAndItsProcessing) {
    for (size_t c = 0; c < 2; ++c)
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
    const auto record = [](uint8_t flag, uint32_t slaveMode) {
        return [=](sMetaData& m) {
            m.groupInfoValid = true;
            m.auxPyrRequest = flag;
            m.groupSlaveCount = 2;
            m.groupSlaves[0] = {1, 0, slaveMode};
            // A list entry past the group's slaves is not a slave.
            m.groupSlaves[1] = {0, 0, kSlaveProcessRawOnly};
        };
    };
    Send(1, 1, 2, {}, record(1, kSlaveProcessAll));
    Send(0, 1, 2, kKeep, record(1, kSlaveProcessAll));
    EXPECT_EQ(history->HeldFrames(0), 1u);
    EXPECT_EQ(history->HeldFrames(1), 1u) << "the slave's flag lets its frame in";
    Send(1, 2, 2, {}, record(0, kSlaveProcessRawOnly));
    Send(0, 2, 2, kKeep, record(1, kSlaveProcessRawOnly));
    EXPECT_EQ(history->HeldFrames(0), 2u);
    EXPECT_EQ(history->HeldFrames(1), 1u) << "without its flag the slave's frame stays out";
    EXPECT_EQ(history->SlaveProcMode(1), kSlaveProcessRawOnly);
    EXPECT_EQ(history->SlaveProcMode(0), kSlaveProcessAll);
    EXPECT_EQ(sinks[0]->seen.size(), 4u);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
}

// A frame excluded from its group waits for no partner: it goes out at once on its own
// channel's output, and the group's pairing goes on without it.
TEST_F(FrameHistoryCedarTest, AFrameExcludedFromItsGroupGoesOutAloneOnItsOwnOutput) {
    Send(1, 1, 2, {}, [](sMetaData& m) { m.processing.standsAlone = 1; });
    EXPECT_EQ(history->SyncQueued(1), 0u);
    ASSERT_EQ(sinks[1]->seen.size(), 1u);
    EXPECT_TRUE(sinks[0]->seen.empty());
    Send(1, 2);
    Send(0, 2, 2, kKeep);
    EXPECT_EQ(sinks[0]->seen.size(), 2u);
    EXPECT_EQ(sinks[1]->seen.size(), 1u);
}

// A group that asks for a still starts its members' rings afresh and ends every suspension that
// is not held; a group reprocessed from the host's data is stored in none.
TEST_F(FrameHistoryCedarTest, AStillEmptiesTheMembersRingsAndAReprocessedGroupIsNotKept) {
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    Send(1, 1);
    Send(0, 1, 2, kKeep);
    ASSERT_EQ(history->HeldFrames(0), 1u);
    ASSERT_EQ(history->HeldFrames(1), 1u);
    const auto reprocessed = [](sMetaData& m) { m.captureType = 5; };
    Send(1, 2, 2, {}, reprocessed);
    Send(0, 2, 2, kKeep, reprocessed);
    EXPECT_EQ(sinks[0]->seen.size(), 4u) << "the reprocessed group still goes out";
    EXPECT_EQ(history->HeldFrames(0), 1u);
    EXPECT_EQ(history->HeldFrames(1), 1u);
    // Channel 2 is in no group; channel 3's suspension is held.
    for (size_t c : {1, 2})
        ASSERT_EQ(history->PropertyWrite(c, CFrameHistory::kPropSuspend, 1), 0);
    ASSERT_EQ(history->SuspendQueue(3, 1), 0);
    const sStillCaptureMetaData still{.still = 1, .enqueue = 1, .bracketingMode = 0xFF};
    Send(1, 3, 2, {.still = 1, .bracketingMode = 0xFF});
    Send(0, 3, 2, still);
    ASSERT_EQ(sinks[0]->seen.size(), 6u);
    EXPECT_TRUE(sinks[0]->seen[4].still);
    EXPECT_EQ(history->HeldFrames(0), 0u);
    EXPECT_EQ(history->HeldFrames(1), 0u);
    EXPECT_FALSE(history->Suspended(1));
    EXPECT_FALSE(history->Suspended(2));
    EXPECT_TRUE(history->Suspended(3));
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
}

// A still asked of the group: the newest frame of the master's ring and its partner's frame of the
// same sync tag go out as stills on the master's output, the master's first.
TEST_F(FrameHistoryCedarTest, AGroupSnapShotServesTheMastersFrameAndItsPartners) {
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    for (uint32_t tag = 1; tag <= 2; ++tag) {
        Send(1, tag);
        Send(0, tag, 2, kKeep);
    }
    const size_t previews = sinks[0]->seen.size();
    sFrameHistorySnapShot request{};
    request.mode = 0xFFFFFFFF;
    // Without frames, the group bit only sets the still channel mask; without it, nothing.
    EXPECT_EQ(history->SnapShotWord(0, &request), 1u);
    EXPECT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(0, 0x3), &request), 0u);
    // A channel of no group has no master to serve it.
    request.num = 1;
    request.fstype = 2;
    EXPECT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(2, 0x3), &request), 1u);
    EXPECT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(0, 0x3), &request), 0u);
    RunOthers();
    ASSERT_EQ(sinks[0]->seen.size(), previews + 2);
    EXPECT_EQ(sinks[0]->seen[previews].channel, 0u);
    EXPECT_EQ(sinks[0]->seen[previews].tag, 2u);
    EXPECT_TRUE(sinks[0]->seen[previews].still);
    EXPECT_EQ(sinks[0]->seen[previews + 1].channel, 1u);
    EXPECT_EQ(sinks[0]->seen[previews + 1].tag, 2u) << "the partner's frame of the same tag";
    EXPECT_TRUE(sinks[0]->seen[previews + 1].still);
    EXPECT_EQ(history->HeldFrames(0), 0u);
    EXPECT_EQ(history->HeldFrames(1), 0u) << "the partner's ring keeps step";
    // A listed still: the oldest frame of the master's ring with its partner.
    for (uint32_t tag = 3; tag <= 4; ++tag) {
        Send(1, tag);
        Send(0, tag, 2, kKeep);
    }
    const size_t before = sinks[0]->seen.size();
    sFrameHistorySnapShot list{};
    list.mode = 0xFFFFFFFF;
    list.rqtype = 1;
    list.num = 1;
    list.frameIdx[0] = 0;
    EXPECT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(0, 0), &list), 0u);
    RunOthers();
    ASSERT_EQ(sinks[0]->seen.size(), before + 2);
    EXPECT_EQ(sinks[0]->seen[before].tag, 3u);
    EXPECT_EQ(sinks[0]->seen[before + 1].tag, 3u);
    EXPECT_EQ(sinks[0]->seen[before + 1].channel, 1u);
    EXPECT_EQ(history->HeldFrames(0), 1u);
    EXPECT_EQ(history->HeldFrames(1), 1u);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
}

// A group still asked of a frame that belongs to no group waits, refusing other group stills,
// until the next complete group comes; that group goes out as the still, and the machine is
// idle again.
TEST_F(FrameHistoryCedarTest, AGroupStillOfAnUngroupedFrameWaitsForTheNextCompleteGroup) {
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    Send(1, 6);
    Send(0, 6, 2, kKeep);  // the group has its master
    Send(0, 7, 1);         // a frame of no group, kept in the master's ring
    ASSERT_EQ(history->HeldFrames(0), 2u);
    sFrameHistorySnapShot request{};
    request.mode = 0xFFFFFFFF;
    request.num = 1;
    request.fstype = 2;
    const uint64_t word = CFrameHistoryCedar::SnapShotGroupWord(0, 0x3);
    EXPECT_EQ(history->SnapShotWord(word, &request), 0u);
    RunOthers();
    EXPECT_TRUE(history->GroupCaptureWaiting());
    EXPECT_EQ(history->MultiCapState(), CFrameHistoryCedar::kMultiCapWaiting);
    EXPECT_EQ(history->HeldFrames(0), 0u) << "the group's rings were emptied";
    EXPECT_EQ(history->SnapShotWord(word, &request), 1u) << "a still is in progress";
    const size_t before = sinks[0]->seen.size();
    Send(1, 8);
    Send(0, 8);
    // The group goes out as the still, and then on to preview as any group does: the preview
    // loses no frame to the still.
    ASSERT_EQ(sinks[0]->seen.size(), before + 4);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sinks[0]->seen[before + i].still, i < 2) << i;
        EXPECT_EQ(sinks[0]->seen[before + i].tag, 8u) << i;
        EXPECT_EQ(sinks[0]->seen[before + i].channel, i % 2) << i;
    }
    EXPECT_FALSE(history->GroupCaptureWaiting());
    EXPECT_EQ(history->MultiCapState(), CFrameHistoryCedar::kMultiCapIdle);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
}

// A slave's frame takes the white balance that the preview camera's frame of the group carried
// for its channel, with its gains normalised so that the largest is unity; before any such
// result it takes the defaults. The preview camera keeps its own.
TEST_F(FrameHistoryCedarTest, SlaveFramesTakeTheWhiteBalanceThePreviewCameraCarriesForThem) {
    const auto preview = [](bool withResult) {
        return [withResult](sMetaData& m) {
            m.isMaster = true;
            m.awb.gains = {1111, 1111, 1111, 1111};
            if (!withResult)
                return;
            sSlaveCameraAWBParam& r = m.awb.slaves[1];
            r = {};
            r.calGains = {16000, 16100};
            r.cct = 5100;
            r.gains[0] = 5000;
            r.gains[1] = 4096;
            r.gains[2] = 6000;
            r.ccm[0] = 4096;
            r.valid = 1;
        };
    };
    struct sCase {
        bool withResult;
        sBTRGGB16 gains, normGains;
        uint16_t normFactor;
        uint32_t cct;
    };
    const sCase cases[] = {
        // The defaults: 7611, 4096, 9183; P = 9183.
        {false, {7611, 4096, 4096, 9183}, {3394, 1826, 1826, 4096}, 9183, 4000},
        // 5000, 4096, 6000: P = 6000 x 4096 / 4096.
        {true, {5000, 4096, 4096, 6000}, {3413, 2796, 2796, 4096}, 6000, 5100},
    };
    uint32_t tag = 1;
    for (const sCase& t : cases) {
        SCOPED_TRACE(t.withResult);
        sinks[0]->seen.clear();
        Send(1, tag, 2, {}, [](sMetaData& m) { m.isMaster = false; });
        Send(0, tag, 2, {}, preview(t.withResult));
        ++tag;
        ASSERT_EQ(sinks[0]->seen.size(), 2u);
        for (const auto& f : sinks[0]->seen) {
            if (f.channel == 0) {
                EXPECT_EQ(f.awb.gains, (sBTRGGB16{1111, 1111, 1111, 1111})) << "its own";
                EXPECT_EQ(f.awb.matchedGainsValid, 0u);
                continue;
            }
            EXPECT_EQ(f.awb.gains, t.gains);
            EXPECT_EQ(f.awb.finalGains, t.gains) << "no hue map: the raw gains";
            EXPECT_EQ(f.awb.normGains, t.normGains);
            EXPECT_EQ(f.awb.normFactor, t.normFactor);
            EXPECT_EQ(f.awb.cct, t.cct);
            EXPECT_EQ(f.awb.matchedGainsValid, 1u);
        }
    }
    // The result the slave took stays the channel's for its next frames.
    sinks[0]->seen.clear();
    Send(1, tag, 2, {}, [](sMetaData& m) { m.isMaster = false; });
    Send(0, tag, 2, {}, preview(false));
    ASSERT_EQ(sinks[0]->seen.size(), 2u);
    const auto& slave = sinks[0]->seen[0].channel == 1 ? sinks[0]->seen[0] : sinks[0]->seen[1];
    EXPECT_EQ(slave.awb.gains, (sBTRGGB16{5000, 4096, 4096, 6000}));
}

// Each member's host metadata carries the group's route word with the member's still marker:
// the plan's, or with the depth engine's pairing the capture frame's marker from before it.
TEST_F(FrameHistoryCedarTest, MembersHostMetadataCarriesTheirStillMarkersInTheRouteWord) {
    const size_t block[] = {sizeof(sCIspMetaDataShared) + sizeof(sCIspMetaDataSharedInput)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 4, 1, block, align, nullptr);
    const auto route = [](CBuffer* b) {
        const std::span<uint8_t> bytes(static_cast<uint8_t*>(b->PlaneAddress(0)), b->PlaneSize(0));
        return HostSectionGet<sCIspMetaDataSharedInput>(bytes)->syncWord;
    };
    struct sCase {
        const char* name;
        bool pde;
        uint32_t slaveMode;  // channel 1's
        uint32_t master, slave;
    } cases[] = {
        // Both cameras take part: two still members.
        {"the plan's markers", false, 0, 0x02000060, 0x02000060},
        // Channel 1 gets only its raw frame: the capture member alone counts.
        {"a slave of its own mode", false, 1, 0x01000060, 0x01000060},
        // Channel 0's depth partner is channel 4, not here: channel 1 takes 1, the capture frame
        // the two members it counted before the pairing.
        {"the depth engine's pairing", true, 0, 0x02000060, 0x01000060},
    };
    for (const sCase& c : cases) {
        ASSERT_EQ(history->PDEEnable(0, c.pde, false), 0);
        ASSERT_EQ(history->SlaveCameraProcessingConfig(1, c.slaveMode), 0);
        CBuffer* master = HostBlock(hosts);
        CBuffer* slave = HostBlock(hosts);
        Send(1, 0x60, 2, {}, {}, slave);
        Send(0, 0x60, 2, {}, {}, master);
        EXPECT_EQ(route(master), c.master) << c.name;
        EXPECT_EQ(route(slave), c.slave) << c.name;
        master->Release();
        slave->Release();
    }
    EXPECT_EQ(hosts.BufferInPoolGet(), 4u);
}

// The slaves' host metadata tells the host the preview camera's exposure lock and white-balance
// state.
TEST_F(FrameHistoryCedarTest, SlavesHostMetadataTakesThePreviewCamerasLockAndWhiteBalanceState) {
    constexpr size_t kHeader = sizeof(sCIspMetaDataShared);
    constexpr size_t kAe = kHeader + sizeof(sCIspMetaDataSharedInput);
    constexpr size_t kAwb = kAe + sizeof(sCIspMetaDataSharedAE);
    const size_t block[] = {kAwb + sizeof(sCIspMetaDataSharedAWB)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 2, 1, block, align, nullptr);
    const auto hostBlock = [&](uint32_t locked, uint32_t state) {
        CBuffer* b = hosts.Get(0);
        auto* bytes = static_cast<uint8_t*>(b->PlaneAddress(0));
        std::memset(bytes, 0, b->PlaneSize(0));
        sCIspMetaDataShared header{};
        header.sectionCount = kHostSectionCount;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kHeader;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::AE)] = kAe;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::AWB)] = kAwb;
        std::memcpy(bytes, &header, sizeof header);
        reinterpret_cast<sCIspMetaDataSharedAE*>(bytes + kAe)->locked = locked;
        reinterpret_cast<sCIspMetaDataSharedAWB*>(bytes + kAwb)->state = state;
        return b;
    };
    CBuffer* preview = hostBlock(1, 3);
    CBuffer* slave = hostBlock(0, 0);
    Send(1, 0x70, 2, {}, [](sMetaData& m) { m.isMaster = false; }, slave);
    Send(0, 0x70, 2, {}, [](sMetaData& m) { m.isMaster = true; }, preview);
    const auto* bytes = static_cast<const uint8_t*>(slave->PlaneAddress(0));
    EXPECT_EQ(reinterpret_cast<const sCIspMetaDataSharedAE*>(bytes + kAe)->locked, 1u);
    EXPECT_EQ(reinterpret_cast<const sCIspMetaDataSharedAWB*>(bytes + kAwb)->state, 3u);
    const auto words = [&](CBuffer* b, uint32_t locked, uint32_t state) {
        auto* at = static_cast<uint8_t*>(b->PlaneAddress(0));
        reinterpret_cast<sCIspMetaDataSharedAE*>(at + kAe)->locked = locked;
        reinterpret_cast<sCIspMetaDataSharedAWB*>(at + kAwb)->state = state;
    };
    // The camera whose frame has the preview flag gives the words, not the group's first or
    // master camera: here channel 0's frame takes channel 1's.
    words(preview, 0, 0);
    words(slave, 2, 5);
    Send(1, 0x74, 2, {}, [](sMetaData& m) { m.isMaster = true; }, slave);
    Send(0, 0x74, 2, {}, [](sMetaData& m) { m.isMaster = false; }, preview);
    const auto* previewBytes = static_cast<const uint8_t*>(preview->PlaneAddress(0));
    EXPECT_EQ(reinterpret_cast<const sCIspMetaDataSharedAE*>(previewBytes + kAe)->locked, 2u);
    EXPECT_EQ(reinterpret_cast<const sCIspMetaDataSharedAWB*>(previewBytes + kAwb)->state, 5u);
    words(preview, 1, 3);
    // A group still that waited for the next complete group gives them too.
    auto* slaveBytes = static_cast<uint8_t*>(slave->PlaneAddress(0));
    reinterpret_cast<sCIspMetaDataSharedAE*>(slaveBytes + kAe)->locked = 0;
    reinterpret_cast<sCIspMetaDataSharedAWB*>(slaveBytes + kAwb)->state = 0;
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    Send(1, 0x71);
    Send(0, 0x71, 2, kKeep);  // the group has its master
    Send(0, 0x72, 1);         // a frame of no group, which the still cannot take
    sFrameHistorySnapShot request{};
    request.mode = 0xFFFFFFFF;
    request.num = 1;
    request.fstype = 2;
    ASSERT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(0, 0x3), &request), 0u);
    RunOthers();
    ASSERT_TRUE(history->GroupCaptureWaiting());
    Send(1, 0x73, 2, {}, [](sMetaData& m) { m.isMaster = false; }, slave);
    Send(0, 0x73, 2, {}, [](sMetaData& m) { m.isMaster = true; }, preview);
    EXPECT_FALSE(history->GroupCaptureWaiting());
    EXPECT_EQ(reinterpret_cast<const sCIspMetaDataSharedAE*>(bytes + kAe)->locked, 1u);
    EXPECT_EQ(reinterpret_cast<const sCIspMetaDataSharedAWB*>(bytes + kAwb)->state, 3u);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
    preview->Release();
    slave->Release();
    EXPECT_EQ(hosts.BufferInPoolGet(), 2u);
}

// The capture member's host metadata lists the group's vision cameras that have host metadata
// of their own, with their projector's pattern code, as many as its section holds.
TEST_F(FrameHistoryCedarTest, TheCaptureMembersHostMetadataListsTheGroupsVisionCameras) {
    constexpr size_t kHeader = sizeof(sCIspMetaDataShared);
    constexpr size_t kSection = kHeader + sizeof(sCIspMetaDataSharedInput);
    const size_t block[] = {kSection + sizeof(sCIspMetaDataSharedSlaves)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 2, 1, block, align, nullptr);
    const auto hostBlock = [&](eCISPMetaDataField section) {
        CBuffer* b = hosts.Get(0);
        auto* bytes = static_cast<uint8_t*>(b->PlaneAddress(0));
        std::memset(bytes, 0, b->PlaneSize(0));
        sCIspMetaDataShared header{};
        header.sectionCount = kHostSectionCount;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kHeader;
        header.sectionOffset[static_cast<size_t>(section)] = kSection;
        std::memcpy(bytes, &header, sizeof header);
        return b;
    };
    CBuffer* master = hostBlock(eCISPMetaDataField::Slaves);
    CBuffer* vision = hostBlock(eCISPMetaDataField::Projector);
    auto& slaves = *reinterpret_cast<sCIspMetaDataSharedSlaves*>(
        static_cast<uint8_t*>(master->PlaneAddress(0)) + kSection);
    reinterpret_cast<sCIspMetaDataSharedProjector*>(static_cast<uint8_t*>(vision->PlaneAddress(0)) +
                                                    kSection)
        ->patternCode = 0x1234;
    const auto visionMode = [](uint8_t mode) { return [=](sMetaData& m) { m.visionMode = mode; }; };
    // The capture member's vision scale, which each vision member takes in whole units.
    const auto scaled = [](float scale) {
        return [=](sMetaData& m) {
            m.visionMode = 1;
            m.visionScale = scale;
        };
    };
    Send(1, 1, 2, {}, visionMode(1), vision);
    Send(0, 1, 2, kKeep, scaled(2.75f), master);
    ASSERT_EQ(slaves.count, 1u) << "the capture member lists no record of its own";
    EXPECT_EQ(slaves.slaves[0].valid, 1u);
    EXPECT_EQ(slaves.slaves[0].channel, 3u);
    EXPECT_EQ(slaves.slaves[0].patternCode, 0x1234u);
    ASSERT_EQ(sinks[0]->seen.size(), 2u);
    EXPECT_EQ(sinks[0]->seen[1].channel, 1u);
    EXPECT_EQ(sinks[0]->seen[1].groupVisionScale, 2u);
    EXPECT_EQ(sinks[0]->seen[0].groupVisionScale, 0u) << "the capture member keeps its own";
    // A member that streams for pictures is not listed and keeps its scale; one without a
    // host-metadata block of its own neither.
    Send(1, 2, 2, {}, visionMode(0), vision);
    Send(0, 2, 2, kKeep, scaled(3.0f), master);
    EXPECT_EQ(slaves.count, 1u);
    Send(1, 0x12, 2, {}, visionMode(1));
    Send(0, 0x12, 2, kKeep, scaled(3.0f), master);
    EXPECT_EQ(slaves.count, 1u);
    ASSERT_EQ(sinks[0]->seen.size(), 6u);
    EXPECT_EQ(sinks[0]->seen[3].groupVisionScale, 0u);
    EXPECT_EQ(sinks[0]->seen[5].groupVisionScale, 0u);
    // A full section keeps its records and its count: a fourth record would lie on the count.
    // The member still takes the scale; one too large for 16 bits is held at their bound.
    slaves.count = 3;
    const sCIspSlaveMetaData last = slaves.slaves[2];
    Send(1, 3, 2, {}, visionMode(1), vision);
    Send(0, 3, 2, kKeep, scaled(1.0e6f), master);
    EXPECT_EQ(slaves.count, 3u);
    EXPECT_EQ(std::memcmp(&slaves.slaves[2], &last, sizeof last), 0);
    ASSERT_EQ(sinks[0]->seen.size(), 8u);
    EXPECT_EQ(sinks[0]->seen[7].groupVisionScale, 0xFFFFu);
    // A group still that waited for the next complete group lists them too.
    slaves.count = 0;
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    Send(0, 4, 1);  // a frame of no group, which the still cannot take
    sFrameHistorySnapShot request{};
    request.mode = 0xFFFFFFFF;
    request.num = 1;
    request.fstype = 2;
    ASSERT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(0, 0x3), &request), 0u);
    RunOthers();
    ASSERT_TRUE(history->GroupCaptureWaiting());
    Send(1, 5, 2, {}, visionMode(1), vision);
    Send(0, 5, 2, {}, {}, master);
    EXPECT_FALSE(history->GroupCaptureWaiting());
    EXPECT_EQ(slaves.count, 1u);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
    master->Release();
    vision->Release();
    EXPECT_EQ(hosts.BufferInPoolGet(), 2u);
}

TEST_F(FrameHistoryCedarTest, TheSeventeenthUnpairedFrameDropsTheOldest) {
    for (uint32_t tag = 1; tag <= kDepth + 1; ++tag)
        Send(1, tag);
    EXPECT_EQ(history->SyncQueued(1), kDepth);
    Send(0, 1);  // its partner was dropped: it waits in turn
    EXPECT_TRUE(sinks[0]->seen.empty());
    Send(0, 2);
    ASSERT_EQ(sinks[0]->seen.size(), 2u);
    EXPECT_EQ(sinks[0]->seen[1].tag, 2u);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    EXPECT_EQ(history->SyncQueued(1), 0u);
    EXPECT_EQ(history->SyncQueued(0), 0u) << "the partners' queues go with it";
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
}

}  // namespace

namespace {

TEST_F(FrameHistoryCedarTest, GroupsComeFromTheMaskOrTheSessionTableAndGoWhenDisabled) {
    EXPECT_EQ(history->GroupOf(0), 0u);
    EXPECT_EQ(history->GroupOf(1), 0u);
    EXPECT_EQ(history->GroupOf(2), CFrameHistoryCedar::kNone);
    const uint32_t masks[] = {0x5, 0x22};
    const uint8_t table[] = {0, 0xFF, 0, 0xFF, 0xFF, 1};
    ASSERT_EQ(history->MultiCamSessionsCreate(true, 2, masks, table), 0);
    EXPECT_EQ(history->GroupOf(2), 0u);
    EXPECT_EQ(history->GroupOf(5), 1u);
    EXPECT_EQ(history->GroupOf(1), CFrameHistoryCedar::kNone);
    ASSERT_EQ(history->MultiCamSessionsCreate(false, 0, nullptr, nullptr), 0);
    for (size_t c = 0; c < CFrameHistory::kChannels; ++c)
        EXPECT_EQ(history->GroupOf(c), CFrameHistoryCedar::kNone) << c;
    // Ungrouped, a frame takes the ordinary path on its own channel.
    Send(1, 0x40);
    EXPECT_EQ(sinks[1]->seen.size(), 1u);
    EXPECT_EQ(history->SyncQueued(1), 0u);
}

}  // namespace

namespace {

TEST_F(FrameHistoryCedarTest, SuspendingOneChannelSuspendsItsGroup) {
    ASSERT_EQ(history->DepthSet(1, 4, 1), 0);
    ASSERT_EQ(history->PropertyWrite(1, CFrameHistory::kPropEnqueueEnable, 1), 0);
    ASSERT_EQ(history->SuspendQueue(0, 1), 0);  // asked on the master's channel
    Send(1, 0x50, 1);
    EXPECT_EQ(history->HeldFrames(1), 0u) << "the partner's ring is suspended too";
    ASSERT_EQ(history->SuspendQueue(0, 0), 0);
    Send(1, 0x51, 1);
    EXPECT_EQ(history->HeldFrames(1), 1u);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
}

// A grouped frame that asks for a hue map takes one from its channel's pool, as a frame of its own
// does, and the group's preview carries it.
TEST_F(FrameHistoryCedarTest, AGroupedFrameTakesItsHueMap) {
    const size_t small[] = {64};
    const size_t align[] = {64};
    hueMaps = new CBufferPoolStatic("HueMap", nullptr, 2, 1, small, align, nullptr);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHueMap, hueMaps), 0);
    CBuffer* allowing = images->Get(0);
    const auto asks = [](sMetaData& m) { m.processing.genHue = 1; };
    Send(1, 0x30);
    Send(0, 0x30, 2, {}, asks, nullptr, allowing);
    ASSERT_EQ(sinks[0]->seen.size(), 2u);
    EXPECT_TRUE(sinks[0]->seen[0].hueMap);
    // A frame that does not ask gives the last one back.
    Send(1, 0x31);
    Send(0, 0x31);
    ASSERT_EQ(sinks[0]->seen.size(), 4u);
    EXPECT_FALSE(sinks[0]->seen[2].hueMap);
    allowing->Release();
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    EXPECT_EQ(hueMaps->BufferInPoolGet(), 2u);
}

}  // namespace

namespace {

// The still channel mask is also a property: written, read back, and the one that a group
// snapshot without frames sets.
TEST_F(FrameHistoryCedarTest, TheStillChannelMaskIsAProperty) {
    uint32_t value = 7;
    ASSERT_EQ(history->PropertyWrite(0, CFrameHistoryCedar::kPropStillChannelMask, 0x2), 0);
    ASSERT_EQ(history->PropertyRead(0, CFrameHistoryCedar::kPropStillChannelMask, &value), 0);
    EXPECT_EQ(value, 0x2u);
    Send(1, 1);
    Send(0, 1, 2, kKeep);  // the group has its master
    sFrameHistorySnapShot request{};
    request.mode = 0xFFFFFFFF;
    EXPECT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(0, 0x3), &request), 0u);
    value = 7;
    ASSERT_EQ(history->PropertyRead(1, CFrameHistoryCedar::kPropStillChannelMask, &value), 0);
    EXPECT_EQ(value, 0x3u);
    ASSERT_EQ(history->PropertyRead(1, CFrameHistoryCedar::kPropMultiCam, &value), 0);
    EXPECT_EQ(value, 1u);
}

// A channel that streams again tracks its preview from the start: its first preview frames keep
// their own white balance although an earlier stream's preview began at a later frame.
TEST_F(FrameHistoryCedarTest, ARestartedChannelTracksItsPreviewFromTheStart) {
    const auto frame = [](bool preview, uint32_t number) {
        return [preview, number](sMetaData& m) {
            m.isMaster = preview;
            m.frameNumber = number;
            m.awb.frameNumber = number;
        };
    };
    Send(1, 1, 2, {}, frame(false, 1));
    Send(0, 1, 2, {}, frame(false, 1));
    Send(1, 2, 2, {}, frame(false, 500));
    Send(0, 2, 2, {}, frame(true, 500));  // channel 0 gives the preview from frame 500
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStart(0), 0);
    sinks[0]->seen.clear();
    Send(1, 3, 2, {}, frame(false, 1));
    Send(0, 3, 2, {}, frame(true, 1));
    ASSERT_EQ(sinks[0]->seen.size(), 2u);
    const auto& master = sinks[0]->seen[0].channel == 0 ? sinks[0]->seen[0] : sinks[0]->seen[1];
    EXPECT_EQ(master.awbMatched, 0u) << "the preview camera keeps its own white balance";
}

// A group still asked in both forms sends the members' main frames first, each kept for its SIFR
// pass with a host-metadata block of its own, and then their SIFR passes as the capture channel
// keeps its frames (here not).
TEST_F(FrameHistoryCedarTest, AGroupStillInBothFormsKeepsTheMainFramesForTheirSifrPass) {
    const size_t block[] = {sizeof(sCIspMetaDataShared) + sizeof(sCIspMetaDataSharedInput)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 4, 1, block, align, nullptr);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHostMeta, &hosts), 0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    Send(1, 5, 2);
    Send(0, 5, 2, kKeep);
    const size_t before = sinks[0]->seen.size();
    sFrameHistorySnapShot request{};
    request.mode = 0xFFFFFFFF;
    request.rqtype = 1;
    request.num = 1;
    request.frameIdx[0] = 0;
    request.frameType[0] = 2;  // both forms
    EXPECT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(0, 0x3), &request), 0u);
    RunOthers();
    ASSERT_EQ(sinks[0]->seen.size(), before + 4);
    for (size_t i = 0; i < 4; ++i) {
        const auto& s = sinks[0]->seen[before + i];
        EXPECT_TRUE(s.still) << i;
        EXPECT_EQ(s.channel, i % 2 == 0 ? 0u : 1u) << i;
        EXPECT_EQ(s.hostMeta, i < 2) << i;
    }
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(hosts.BufferInPoolGet(), 4u);
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolHostMeta, nullptr), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
}

// A listed group still tells the host, in each member's host metadata, which index it asked for;
// its bracketing mode reaches every member, and the master's frame replaces its LTM.
TEST_F(FrameHistoryCedarTest, AListedGroupStillNamesTheRequestedIndex) {
    const size_t block[] = {sizeof(sCIspMetaDataShared) + sizeof(sCIspMetaDataSharedInput)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 8, 1, block, align, nullptr);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->BindBufferPool(c, 0, CFrameHistory::kPoolHostMeta, &hosts), 0);
        ASSERT_EQ(history->DepthSet(c, 2, 1), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    for (uint32_t tag = 1; tag <= 2; ++tag) {
        CBuffer* slave = HostBlock(hosts);
        CBuffer* master = HostBlock(hosts);
        Send(1, tag, 2, {}, {}, slave);
        Send(0, tag, 2, kKeep, {}, master);
        slave->Release();
        master->Release();
    }
    const size_t before = sinks[0]->seen.size();
    sFrameHistorySnapShot list{};
    list.mode = 0xFFFFFFFF;
    list.rqtype = 1;
    list.num = 1;
    list.frameIdx[0] = 1;
    list.mode = 3;
    EXPECT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(0, 0), &list), 0u);
    RunOthers();
    ASSERT_EQ(sinks[0]->seen.size(), before + 2);
    for (size_t i = 0; i < 2; ++i) {
        const auto& s = sinks[0]->seen[before + i];
        EXPECT_EQ(s.tag, 2u) << i;
        ASSERT_TRUE(s.hostMeta) << i;
        EXPECT_EQ(s.hostRequestIndex, 1u) << i;
        EXPECT_EQ(s.bracketingMode, 3u) << i;
    }
    EXPECT_EQ(sinks[0]->seen[before].ltmReplace, 1u) << "the master's";
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(hosts.BufferInPoolGet(), 8u);
    for (size_t c = 0; c < 2; ++c)
        ASSERT_EQ(history->BindBufferPool(c, 0, CFrameHistory::kPoolHostMeta, nullptr), 0);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
}

}  // namespace

namespace {

// At depth 1 the capture camera keeps the better of its held and its new frame, and once the new
// one is kept every member's ring takes its frame of the group in place of its own: a partner
// whose older frame focused better keeps the group's frame, so that a group still finds it.
TEST_F(FrameHistoryCedarTest, APartnerReplacesItsHeldFrameWithTheGroupsNewOne) {
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, metas), 0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(history->DepthSet(c, 1, 0), 0);
        ASSERT_EQ(history->EnqueueFrameEnable(c, true, false), 0);
    }
    const auto exposed = [](uint32_t us, uint64_t focus) {
        return [us, focus](sMetaData& m) {
            m.ae.exposureUs = us;
            m.af.windowScoreMain[0] = focus;
        };
    };
    // A short exposure always wins on the capture camera; the partner's first frame focuses far
    // better than its second.
    Send(1, 1, 2, {}, exposed(20000, 1000));
    Send(0, 1, 2, kKeep, exposed(5000, 0));
    Send(1, 2, 2, {}, exposed(20000, 0));
    Send(0, 2, 2, kKeep, exposed(5000, 0));
    EXPECT_EQ(history->HeldFrames(0), 1u);
    EXPECT_EQ(history->HeldFrames(1), 1u);
    const size_t before = sinks[0]->seen.size();
    sFrameHistorySnapShot request{};
    request.mode = 0xFFFFFFFF;
    request.num = 1;
    request.fstype = 2;
    EXPECT_EQ(history->SnapShotWord(CFrameHistoryCedar::SnapShotGroupWord(0, 0x3), &request), 0u);
    RunOthers();
    ASSERT_EQ(sinks[0]->seen.size(), before + 2) << "the partner's frame of the group was kept";
    EXPECT_EQ(sinks[0]->seen[before].tag, 2u);
    EXPECT_EQ(sinks[0]->seen[before + 1].channel, 1u);
    EXPECT_EQ(sinks[0]->seen[before + 1].tag, 2u);
    ASSERT_EQ(history->ChannelStop(1, kWaitForever), 0);
    ASSERT_EQ(history->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(images->BufferInPoolGet(), kBuffers);
    EXPECT_EQ(metas->BufferInPoolGet(), kBuffers);
    ASSERT_EQ(history->BindBufferPool(0, 0, CFrameHistory::kPoolMeta, nullptr), 0);
}

}  // namespace
