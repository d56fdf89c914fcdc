// The AI camera's filter in its own task: property writes set the channels' settings, and frames
// on a channel's port 0 are counted and given back whole when bypassed, decimated or malformed.

#include "camera/faces/scene/CAICamProcQnfd2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/faces/nxr_test_peer.h"

namespace {

using Control = CAICamProcQnfd2::ControlBlock;

class AICamFilterTest : public kfx::testing::FrameworkTest {};

// The filter on six channels with the client and the accelerator's model behind it.
struct Rig {
    Rig() {
        nxr = std::make_unique<nxr_testing::ClientRig>();
        EXPECT_EQ(nxr->Set(), 0);
        cam = new CAICamProcQnfd2("FlowAICam", nullptr, 123, 96, 6);
        in = new CPipe("frames", nullptr, 8);
        EXPECT_EQ(cam->BindInput(0, 0, 0, in), 0);
        const size_t sizes[1] = {256}, align[1] = {64}, strides[1] = {0};
        pool = new CBufferPoolStatic("bufs", nullptr, 32, 1, sizes, align, strides);
        EXPECT_EQ(cam->Start(), 0);
        EXPECT_EQ(cam->ChannelStart(0), 0);
    }
    ~Rig() {
        cam->ChannelStop(0, -1);
        // The client goes first, as at a shutdown: the filter sees its link go down.
        nxr.reset();
        delete cam;
        delete in;
        EXPECT_EQ(pool->BufferInPoolGet(), 32u) << "every buffer came back";
        delete pool;
    }
    // Lets the filter's task take every frame sent (loading the networks takes a while).
    void Settle(uint32_t frames) {
        for (int i = 0; i < 1000 && cam->FramesDone() < frames; i++)
            kfx::os::TaskDelay(1);
    }
    // A frame of `count` buffers; `chroma` false leaves the chroma pyramid out.
    void Send(size_t count, bool chroma = true) {
        kfxMsg m{};
        m.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        m.body.list.count = count;
        for (size_t i = 0; i < count; i++)
            m.body.list.buffers[i] = (i == 3 && !chroma) ? nullptr : pool->Get(0);
        ASSERT_EQ(in->Post(&m, 0), 0);
        for (size_t i = 0; i < count; i++)
            if (m.body.list.buffers[i])
                m.body.list.buffers[i]->Release();
    }
    const Control& C(size_t ch = 0) const { return *cam->Control(ch); }

    sim::neural::ProgramServerModel& Model() { return nxr->peer->model; }

    std::unique_ptr<nxr_testing::ClientRig> nxr;
    CAICamProcQnfd2* cam = nullptr;
    CPipe* in = nullptr;
    CBufferPoolStatic* pool = nullptr;
};

TEST_F(AICamFilterTest, TheControlBlocksStartWithTheirDefaults) {
    Rig r;
    for (size_t ch = 0; ch < CAICamProcQnfd2::kMaxChannels; ch++) {
        const Control& c = r.C(ch);
        EXPECT_EQ(c.enableTrk, 1);
        EXPECT_EQ(c.enableSaliency, 1);
        EXPECT_EQ(c.enableSaliencyHW, 1);
        EXPECT_EQ(c.enableOd, 1);
        EXPECT_EQ(c.enableDet, 1);
        EXPECT_EQ(c.enableAttr, 0);
        EXPECT_EQ(c.bypass, 0);
        EXPECT_EQ(c.attrMpEn, 0x3FF);
        EXPECT_EQ(c.trkMpEn, 0x3FF);
    }
    EXPECT_EQ(r.cam->Control(6), nullptr);
    EXPECT_EQ(r.cam->MetaDataSize(), CAICamProcQnfd2::kMetaBytes);
    EXPECT_FALSE(r.cam->ModelsLoaded());
}

// Each property's effect on the channel's block, and its line.
TEST_F(AICamFilterTest, PropertiesSetTheChannelsSettings) {
    struct Case {
        uint32_t id, value;
        uint8_t Control::* field;
        int want;
        const char* line;
    };
    const Case cases[] = {
        {0x1B01, 2, &Control::bypass, 1, nullptr},
        {0x1B01, 1, &Control::bypass, 0, nullptr},
        {0x1B06, 0x105, &Control::unitTestInput, 5, "unitTestInput = 5\n"},
        {0x1B07, 1, &Control::testBitPerfect, 1, "testBitPerfect = 1\n"},
        {0x1B0B, 3, &Control::frameDecimation, 3, "frameDecimation = 3\n"},
        {0x1B0F, 1, &Control::errorNotify, 1, nullptr},
        {0x1B10, 1, &Control::offlineEvalMode, 1, "offlineEvalMode = 1\n"},
        {0x1B11, 1, &Control::saveIntermediateOutput, 1, "saveIntermediateOutput = 1\n"},
        {0x1B14, 1, &Control::enableAttr, 1,
         "CISP_CMD_CH_FACE_DETECTION_CONFIG_SET enableAttr = 1\n"},
        {0x1B15, 0, &Control::enableTrk, 0, "enableTrk = 0\n"},
        {0x1B16, 1, &Control::enableDaOnly, 1, "enableDaOnly = 1\n"},
        {0x1B17, 1, &Control::skipTrkRestoreExtState, 1, "skipTrkRestoreExtState = 1\n"},
        {0x1B19, 0, &Control::enableOd, 0, "enableOd = 0\n"},
        {0x1B1A, 0, &Control::enableDet, 0, "enableDet = 0\n"},
        {0x1B20, 1, &Control::loadExternalArgb, 1, "loadExternalArgb = 1\n"},
        {0x1B40, 1, &Control::appendCornerFaces, 1, "appendCornerFaces = 1\n"},
        {0x1B03, 2, &Control::privDebug, 1, "\t Priv Debug 1\n"},
    };
    for (const Case& k : cases) {
        Rig r;
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        const int channel0 = r.C(0).*k.field;
        ASSERT_EQ(r.cam->PropertyWrite(2, k.id, k.value), 0);
        EXPECT_EQ(r.C(2).*k.field, k.want) << std::hex << k.id;
        EXPECT_EQ(r.C(0).*k.field, channel0) << "channel 0 untouched, " << std::hex << k.id;
        if (k.line)
            EXPECT_NE(logged.Text().find(k.line), std::string::npos) << logged.Text();
    }
}

TEST_F(AICamFilterTest, TheCombinedPropertiesFollowTheirRules) {
    Rig r;
    // Saliency: 255 turns both off, any other value keeps the network running.
    ASSERT_EQ(r.cam->PropertyWrite(1, 0x1B18, 255), 0);
    EXPECT_EQ(r.C(1).enableSaliency, 0);
    EXPECT_EQ(r.C(1).enableSaliencyHW, 0);
    ASSERT_EQ(r.cam->PropertyWrite(1, 0x1B18, 0), 0);
    EXPECT_EQ(r.C(1).enableSaliency, 0);
    EXPECT_EQ(r.C(1).enableSaliencyHW, 1);
    // Bits 5 and 6 together end in association only; bit 9 adds the restart.
    ASSERT_EQ(r.cam->PropertyWrite(1, 0x1B02, 0x60), 0);
    EXPECT_EQ(r.C(1).enableDaOnly, 1);
    EXPECT_EQ(r.C(1).trkRestart, 0);
    ASSERT_EQ(r.cam->PropertyWrite(1, 0x1B02, 0x200), 0);
    EXPECT_EQ(r.C(1).trkRestart, 1);
    // Bit 4 forces the replay area on this channel and on channel 0, which sizes the block.
    ASSERT_EQ(r.cam->PropertyWrite(1, 0x1B02, 0x10), 0);
    EXPECT_EQ(r.C(1).metaEnableDebug, 1);
    EXPECT_EQ(r.C(1).metaEnableReplay, 1);
    EXPECT_EQ(r.C(0).metaEnableReplay, 1);
    EXPECT_GT(r.cam->MetaDataSize(), CAICamProcQnfd2::kMetaBytes);
    EXPECT_EQ(r.cam->MetaDataSize() % 64, 0u);
    ASSERT_EQ(r.cam->PropertyWrite(1, 0x1B02, 0x04), 0);
    EXPECT_EQ(r.C(1).bypass, 1);
    EXPECT_EQ(r.C(0).metaEnableReplay, 0);
    EXPECT_EQ(r.cam->MetaDataSize(), CAICamProcQnfd2::kMetaBytes);
    // The offline attribute test locks the attribute switch.
    ASSERT_EQ(r.cam->PropertyWrite(1, 0x1B08, 0x06), 0);
    EXPECT_EQ(r.C(1).enableAttr, 1);
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        ASSERT_EQ(r.cam->PropertyWrite(1, 0x1B14, 0), 0);
        EXPECT_NE(logged.Text().find("enableAttr ignored during offline testing"),
                  std::string::npos);
    }
    EXPECT_EQ(r.C(1).enableAttr, 1);
    // The masks take 16 bits; a channel past the blocks and an unknown id change nothing.
    ASSERT_EQ(r.cam->PropertyWrite(1, 0x1B0D, 0x12345), 0);
    EXPECT_EQ(r.C(1).attrMpEn, 0x2345);
    const Control before = r.C(5);
    ASSERT_EQ(r.cam->PropertyWrite(6, 0x1B01, 2), 0);
    ASSERT_EQ(r.cam->PropertyWrite(5, 0x1B70, 2), 0);
    EXPECT_EQ(std::memcmp(&before, &r.C(5), sizeof before), 0);
}

TEST_F(AICamFilterTest, BypassedDecimatedAndMalformedFramesAreCountedAndGivenBack) {
    struct Case {
        const char* what;
        uint32_t id, value;
        size_t frames, count;
        bool chroma;
        const char* line;
        bool loads;  // the frame reaches the road, which loads the networks
    };
    const Case cases[] = {
        {"bypass", 0x1B01, 2, 3, 4, true, nullptr, false},
        {"decimation 1 drops every frame", 0x1B0B, 1, 3, 4, true, nullptr, false},
        {"three buffers", 0x1B0B, 0, 1, 3, true, "AICam: wrong input 3", true},
        {"no chroma pyramid", 0x1B0B, 0, 1, 4, false, "AICam: got a null AICAM_BUF_PYRUV", true},
    };
    for (const Case& k : cases) {
        Rig r;
        kfx::testing::LoggedLines logged;
        ASSERT_EQ(r.cam->PropertyWrite(0, k.id, k.value), 0);
        for (size_t i = 0; i < k.frames; i++)
            r.Send(k.count, k.chroma);
        r.Settle(k.frames);
        EXPECT_EQ(r.C().framesSeen, k.frames) << k.what;
        EXPECT_EQ(r.cam->FramesDone(), k.frames) << k.what;
        EXPECT_EQ(r.cam->ModelsLoaded(), k.loads) << k.what;
        EXPECT_EQ(r.Model().counts().descriptions, k.loads ? 5u : 0u) << k.what;
        if (k.line) {
            EXPECT_NE(logged.Text().find(k.line), std::string::npos) << logged.Text();
            if (k.count == 3)
                EXPECT_NE(logged.Text().find("AICam: fr -1 invalid inputs"), std::string::npos);
        }
    }
}

TEST_F(AICamFilterTest, DecimationDropsEveryNthFrameSeen) {
    Rig r;
    kfx::testing::LoggedLines logged;
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B0B, 3), 0);
    // Frames of three buffers: those that pass the decimation are refused by the road.
    for (int i = 0; i < 6; i++)
        r.Send(3);
    r.Settle(6);
    EXPECT_EQ(r.C().framesSeen, 6u);
    EXPECT_EQ(r.cam->FramesDone(), 6u);
    size_t onRoad = 0;
    for (size_t at = 0; (at = logged.Text().find("wrong input", at)) != std::string::npos; at++)
        onRoad++;
    EXPECT_EQ(onRoad, 4u) << "frames 3 and 6 are dropped before the road\n" << logged.Text();
}

// The five networks load once, from the property or the first frame; a link that goes down takes
// the shared block with it, and the next frame or channel start loads them again.
TEST_F(AICamFilterTest, TheNetworksLoadOnceAndAgainAfterTheLinkWentDown) {
    Rig r;
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B0D, 0x7), 0);
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B0C, 0), 0);
    ASSERT_TRUE(r.cam->ModelsLoaded());
    EXPECT_EQ(r.Model().counts().descriptions, 5u);
    EXPECT_EQ(r.Model().counts().loads, 5u);
    for (size_t i = 0; i < 5; i++) {
        const CNxrModelInfo& m = *r.cam->Model(i);
        EXPECT_EQ(m.builtinProgramId, CAICamProcQnfd2::kModelIndexs[i]);
        EXPECT_EQ(m.userId, 0x6163616Du);
    }
    EXPECT_EQ(r.C(0).attrMpEn, 0x3FF) << "loading resets the procedure masks";
    const CNxrSharedMemoryHandle block = r.cam->SharedBlock();
    EXPECT_NE(block.address, nullptr);
    EXPECT_GT(block.size, 0u);
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B0C, 0), 0);
    EXPECT_EQ(r.Model().counts().descriptions, 5u) << "loaded once";

    ASSERT_EQ(r.nxr->client->IpcEndpointUnset(0), 0);
    EXPECT_TRUE(r.cam->LinkDown());
    EXPECT_EQ(r.cam->SharedBlock().address, nullptr);
    ASSERT_EQ(r.nxr->Set(), 0);
    r.Send(4);
    r.Settle(1);
    EXPECT_FALSE(r.cam->LinkDown());
    EXPECT_EQ(r.Model().counts().descriptions, 10u) << "the frame loaded all five again";
    EXPECT_NE(r.cam->SharedBlock().address, nullptr);
    EXPECT_EQ(r.cam->FramesDone(), 1u);

    ASSERT_EQ(r.nxr->client->IpcEndpointUnset(0), 0);
    ASSERT_EQ(r.nxr->Set(), 0);
    EXPECT_EQ(r.cam->ChannelStart(1), 0);
    EXPECT_FALSE(r.cam->LinkDown()) << "a channel start loads them too";
    EXPECT_EQ(r.Model().counts().descriptions, 15u);
    r.cam->ChannelStop(1, -1);
}

// An accelerator that has no saliency program at first: the networks are not loaded and the
// load request says so; the frames go back and each tries again, and once the program is there
// the next frame loads it, with the four others still loaded from before.
TEST_F(AICamFilterTest, ANetworkRefusedAtFirstIsLoadedByALaterFrame) {
    Rig r;
    r.Model().Forget(13);
    EXPECT_NE(r.cam->PropertyWrite(0, 0x1B0C, 0), 0);
    EXPECT_FALSE(r.cam->ModelsLoaded());
    r.Send(4);
    r.Settle(1);
    EXPECT_EQ(r.cam->FramesDone(), 1u);
    EXPECT_FALSE(r.cam->ModelsLoaded()) << "the frame tried again";
    using Model = sim::neural::ProgramServerModel;
    r.Model().DescribeProgram(
        13, {0x01040000,
             {{Model::kInput, 65536}, {Model::kOutput, 65536}, {Model::kIntermediate, 16384}}});
    r.Send(4);
    r.Settle(2);
    EXPECT_TRUE(r.cam->ModelsLoaded());
    EXPECT_EQ(r.Model().counts().loads, 5u) << "each program loaded once";
}

// No accelerator behind the client, before the host first sets the link and after it takes the
// link down: each frame, channel start and load request tries once and is answered (the frame
// given back, the load refused), and the networks load with the first frame after the link is
// set again.
TEST_F(AICamFilterTest, WithoutALinkEachFrameAndRequestTriesOnceAndIsAnswered) {
    Rig r;
    ASSERT_EQ(r.nxr->client->IpcEndpointUnset(0), 0);
    int status = 0;
    nxr_testing::OtherTask load("LOAD", [&] { status = r.cam->PropertyWrite(0, 0x1B0C, 0); });
    load.Within(1000, "the load waits for a link that never comes");
    EXPECT_NE(status, 0) << "the host learns that the networks did not load";
    r.Send(4);
    r.Settle(1);
    EXPECT_EQ(r.cam->FramesDone(), 1u) << "the frame is given back";
    EXPECT_FALSE(r.cam->ModelsLoaded());
    ASSERT_EQ(r.nxr->Set(), 0);
    r.Send(4);
    r.Settle(2);
    ASSERT_TRUE(r.cam->ModelsLoaded());
    EXPECT_EQ(r.Model().counts().loads, 5u);

    ASSERT_EQ(r.nxr->client->IpcEndpointUnset(0), 0);
    ASSERT_TRUE(r.cam->LinkDown());
    for (uint32_t f = 3; f <= 4; f++) {
        r.Send(4);
        r.Settle(f);
    }
    nxr_testing::OtherTask start("START", [&] { status = r.cam->ChannelStart(1); });
    start.Within(1000, "the channel start waits for a link that never comes");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r.cam->FramesDone(), 4u);
    EXPECT_TRUE(r.cam->LinkDown()) << "nothing loaded without the link";
    EXPECT_EQ(r.Model().counts().loads, 5u);
    ASSERT_EQ(r.nxr->Set(), 0);
    r.Send(4);
    r.Settle(5);
    EXPECT_EQ(r.cam->FramesDone(), 5u);
    EXPECT_FALSE(r.cam->LinkDown());
    EXPECT_EQ(r.Model().counts().loads, 10u);
    r.cam->ChannelStop(1, -1);
}

TEST_F(AICamFilterTest, OnlyTheFirstOfNestedStartsClearsTheStatistics) {
    Rig r;
    r.Send(4);
    r.Settle(1);
    ASSERT_EQ(r.C().framesSeen, 1u);
    EXPECT_EQ(r.cam->ChannelStart(0), 0);
    EXPECT_EQ(r.C().framesSeen, 1u);
    EXPECT_EQ(r.C().channelStarts, 2u);
    r.cam->ChannelStop(0, -1);
    r.cam->ChannelStop(0, -1);
    EXPECT_EQ(r.C().channelStarts, 0u);
    EXPECT_EQ(r.cam->ChannelStart(0), 0);
    EXPECT_EQ(r.C().framesSeen, 0u);
}

}  // namespace
