// The per-frame bookkeeping that runs before every other set-up: the frame's raw format, the
// synchronised output, the camera group's values in the host block, reduced processing and the
// auxiliary pyramid a slave takes from its master, and the temporal filter a reduced slave gives
// up.

#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/IspDrivers/Fennel/vision/CISPVisionDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/Fennel/frame_bench_test.h"
#include "camera/algocontrol/ctf_stop_flow_test.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/common/util/proc_windows.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "tests/isp/EngineBench.h"

namespace {

using namespace algocontrol;
using namespace algocontrol::fennel;
using algocontrol::fennel::bench::FrameBench;
using isp::testing::EngineBench;

// Channel numbers run from 0 to 4, and the per-channel tables in the cases below, the filter, the
// counting flow and the window service are all sized by this one value, so they have to change
// together.
constexpr size_t kChannels = 5;
// Room for the shared header and the four sections that LayOutHost places; it asserts that they
// fit.
constexpr size_t kHostBytes = 8192;
using sDescr = sAlgoControlChDescr;

// Opens the controller's set-up steps to the tests one at a time. A step gets its frame as an
// aggregate of metadata, host block and extra information, with the last two members null, so a
// test can run it without the rest of the per-frame sequence.
class CMiscFennel : public CAlgoControlFennel {
public:
    CMiscFennel() : CAlgoControlFennel("AlgoCtrlMisc", nullptr, 60, 8, kChannels) {}
    void Misc(size_t ch, CBuffer* meta, CBuffer* host, const sFrameExtraInfo* extra) {
        MiscSetup(ch, {meta, host, extra, nullptr, nullptr});
    }
    void Size(size_t ch, CBuffer* meta, CBuffer* host, const sFrameExtraInfo* extra) {
        ImageSizeSetup(ch, {meta, host, extra, nullptr, nullptr});
    }
    int Pde(size_t ch, CBuffer* meta, CBuffer* host, const sFrameExtraInfo* extra, uint16_t w,
            uint16_t h, bool viaScaler, sProcWindowRect& rect, sProcWindowSize& size) {
        return PDESetup(ch, {meta, host, extra, nullptr, nullptr}, w, h, viaScaler, rect, size);
    }
    sDescr& D(size_t ch) { return *Descr(ch); }
    // A command message as an input pipe hands it over, in the filter's place.
    void Command(unsigned long id, uint64_t ch) {
        // The channel number fills the first eight bytes and the rest of the parameter block stays
        // zero, so a command handler that reads past the channel sees zeros and not stack
        // contents.
        uint8_t payload[kCmdParamBytes] = {};
        std::memcpy(payload, &ch, sizeof ch);
        CmdProcessor(id, sizeof(sCmdHead), 0, payload);
    }
    void Reset(size_t ch) { ParamReset(ch); }
    void GroupRect(size_t ch, const sMetaData& m) { GroupRectUpdate(ch, m); }
    void Vision(size_t ch, CBuffer* meta, CBuffer* host) {
        // The frame holds a pointer to this local, which is enough because the set-up is finished
        // with it when the call returns. Its fields keep their defaults, unlike in Run, which
        // fills in the frame number and flow type.
        sFrameExtraInfo extra{};
        VisionSetup(ch, {meta, host, &extra, nullptr, nullptr});
    }
    void Windows(size_t ch, CBuffer* meta, CBuffer* host) {
        sFrameExtraInfo extra{};
        UpdateProcWindow(ch, {meta, host, &extra, nullptr, nullptr});
    }
    uint8_t SyncOut(size_t k) const { return syncOutputEn[k]; }
    // Writes the group state directly, where a test would otherwise need the commands that form a
    // group. Bit n of the mask is channel n, so 0x3 is channels 0 and 1. The flags inCameraGroup
    // and isGroupMaster are kept per channel and have to be set separately.
    void Group(uint32_t mask, uint8_t count, uint64_t master, uint32_t reference) {
        msChannelMask = mask;
        msGroupCount = count;
        masterChannel = master;
        frameMetaChannel = reference;
    }
};

// A flow that notes the temporal-filter stops it is told of.
using CCtfFlow = algocontrol::bench::CCtfStopFlow<kChannels>;

// Gives each test a fresh filter, a metadata record that is master and reference at once, and a
// host block with four empty sections. State kept in the filter lasts through a whole test, so
// tests that loop over cases set their inputs again on each pass.
class MiscSetup : public FrameBench {
protected:
    void SetUp() override {
        // This has to come first: the metadata behind M() and the host block are used by the lines
        // that follow.
        SetUpFrame(kHostBytes);
        filter = new CMiscFennel();
        // The exposure test expects this number back as toneChangeFrame.
        M().frameNumber = 7;
        M().isMaster = true;
        M().isMetaMaster = true;
        LayOutHost();
    }
    void TearDown() override {
        // The filter goes before the base fixture is torn down, so what the frame bench set up
        // still exists while the filter's destructor runs.
        delete filter;
        FrameBench::TearDown();
    }
    // The input, exposure and white-balance sections one after the other.
    void LayOutHost() {
        // The whole block is cleared, not just the header, so calling this again in the middle of
        // a test wipes what an earlier run wrote. The layout comes out the same each time, and
        // section pointers taken before the call still point at the same sections.
        auto* base = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(base, 0, kHostBytes);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(base);
        header->sectionCount = kHostSectionCount;
        // A running offset: the first section starts right after the header, and each later one at
        // the header size plus the sizes of those before it.
        uint32_t at = sizeof(sCIspMetaDataShared);
        for (eCISPMetaDataField s : {eCISPMetaDataField::Input, eCISPMetaDataField::AE,
                                     eCISPMetaDataField::AWB, eCISPMetaDataField::PDE}) {
            // Sections outside the list keep the zero offset left by the memset.
            header->sectionOffset[static_cast<size_t>(s)] = at;
            at += kHostSections[static_cast<size_t>(s)].size;
        }
        // At this point just the header has been written, so a block that is too small is caught
        // before any section is filled.
        ASSERT_LE(at, kHostBytes);
    }
    std::span<uint8_t> Block() {
        return {static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes};
    }
    void Run(size_t ch, eImageCaptureType flow = eImageCaptureType::Preview) {
        sFrameExtraInfo extra{};
        // The frame number is held both in the metadata and in the extra information; copying it
        // here keeps the two equal when a test changes M().frameNumber.
        extra.frameNumber = M().frameNumber;
        extra.flowType = flow;
        filter->Misc(ch, meta, host, &extra);
    }

    // Owned by the fixture: made in SetUp and deleted in TearDown. Flows, spies and services that
    // a test declares as locals die before it, so a test has to unhook those the filter points at.
    CMiscFennel* filter = nullptr;
};

// A frame of a channel that is not its group's master takes the master's reference rectangle
// (channel 3 follows channel 2); the master's own frame sets the rectangle anew, here without a
// processing-window service to map its crop: empty.
TEST_F(MiscSetup, AGroupSlavesFrameTakesTheMastersReferenceRectangle) {
    // A separate record is used because GroupRectUpdate takes the metadata itself and finds the
    // channel in it; the frame's own M() is not involved.
    auto meta = std::make_unique<sMetaData>();
    meta->channel = 3;
    const sBTRect masters{16, 8, 4032, 3024};
    filter->D(2).isGroupMaster = 1;
    filter->D(2).groupRect = masters;
    filter->D(3).isGroupMaster = 0;
    filter->GroupRect(3, *meta);
    EXPECT_EQ(filter->D(3).groupRect, masters);
    // The same record now belongs to the master. Its rectangle still holds 16, 8, 4032 x 3024 from
    // above, so an empty result shows that it was written again and not just left alone.
    meta->channel = 2;
    meta->binW = meta->binH = 1;
    filter->GroupRect(2, *meta);
    EXPECT_EQ(filter->D(2).groupRect, (sBTRect{}));
}

TEST_F(MiscSetup, TheStepInputTakesTheFramesRawFormat) {
    // Pairs a front-end pixel format code with the format number expected for the input DMA. The
    // numbers do not follow the codes' order (4 gives 9, 14 gives 10, 15 gives 4), so the mapping
    // is a table and not an offset, and -1 marks a code the DMA cannot read.
    struct sCase {
        eFEPixelFormat code;
        int32_t dmaFormat;
    };
    // Codes the raw input DMA reads, and codes it cannot.
    const sCase cases[] = {
        {static_cast<eFEPixelFormat>(0), 0},   {static_cast<eFEPixelFormat>(4), 9},
        {static_cast<eFEPixelFormat>(5), -1},  {static_cast<eFEPixelFormat>(7), 18},
        {static_cast<eFEPixelFormat>(11), 16}, {static_cast<eFEPixelFormat>(14), 10},
        {static_cast<eFEPixelFormat>(15), 4},  {static_cast<eFEPixelFormat>(16), -1}};
    for (const sCase& c : cases) {
        M().rawFormat.pixelFormat = c.code;
        // Pack type, compand type and alignment get the different values 2, 3 and 1, so that two
        // fields copied into each other's place would show.
        M().rawFormat.packType = static_cast<eFEPixelPackType>(2);
        M().rawFormat.compandType = static_cast<eDMACompandExpandType>(3);
        M().rawFormat.msbAligned = 1;
        Run(0);
        const sDescr& d = filter->D(0);
        EXPECT_EQ(d.inPixelFormat, c.dmaFormat) << static_cast<int>(c.code);
        // The packing fields are expected for the unreadable codes as well: a format of -1 does
        // not stop them from being copied.
        EXPECT_EQ(d.inPackType, 2u);
        EXPECT_EQ(d.inPackCode, 3u);
        EXPECT_EQ(d.inPackFlag, 1);
        EXPECT_EQ(d.inPackScale, 1.0f);
    }
}

TEST_F(MiscSetup, TheSynchronisedOutputFollowsTheSideCamerasOrderOrTheDepthPartners) {
    // One row is one frame of channel ch. The depth flags are given for all channels, since the
    // answer for one channel depends on what the others run; preview and still are the two
    // expected outputs.
    struct sCase {
        size_t ch;
        uint8_t orderSync;
        uint8_t fromHistory;
        uint8_t pdePreview[kChannels];
        uint8_t pdeStill[kChannels];
        uint8_t preview, still;
    };
    // In the second row channel 3 has the host's order, but its frame comes from the history,
    // which cancels it. In the last row the preview has partners 1 and 4 without main channel 0,
    // and the still has channel 0 without a partner, so neither pairs.
    const sCase cases[] = {
        // The side cameras follow the host's order, not the depth settings.
        {2, 1, 0, {1, 1, 0, 0, 0}, {0}, 1, 1},
        {3, 1, 1, {0}, {0}, 0, 0},
        {2, 0, 0, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, 0, 0},
        // The others pair when the main camera and one partner run the depth output.
        {0, 0, 0, {1, 1, 0, 0, 0}, {0}, 1, 0},
        {1, 1, 0, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, 1, 1},
        {4, 0, 0, {0, 1, 0, 0, 1}, {1, 0, 0, 0, 0}, 0, 0},
    };
    for (const sCase& c : cases) {
        // All channels are rewritten for each case, because flags left by the row before would
        // otherwise take part in the pairing.
        for (size_t k = 0; k < kChannels; k++) {
            filter->D(k).pdeEnPreview = c.pdePreview[k];
            filter->D(k).pdeEnStill = c.pdeStill[k];
            filter->D(k).orderSync = 0;
        }
        filter->D(c.ch).orderSync = c.orderSync;
        M().history.fromFrameHistory = c.fromHistory;
        Run(c.ch);
        // Entry 0 is the preview's answer and entry 1 the still's. Both are worked out on one
        // frame, whatever its own flow type, which is why a single preview run checks the two.
        EXPECT_EQ(filter->SyncOut(0), c.preview) << "channel " << c.ch;
        EXPECT_EQ(filter->SyncOut(1), c.still) << "channel " << c.ch;
    }
}

TEST_F(MiscSetup, ABracketItsLeadUpAndAReplayHoldTheirStatistics) {
    struct sCase {
        uint8_t bracket, leadUp;
        bool replay, held;
    };
    // The rows turn on one cause at a time after a row with none, so each of the three is shown to
    // hold the statistics by itself.
    for (const sCase& c : {sCase{0, 0, false, false}, sCase{1, 0, false, true},
                           sCase{0, 1, false, true}, sCase{0, 0, true, true}}) {
        M().ae.bracketingActive = c.bracket;
        M().ae.preBracket = c.leadUp;
        M().captureRequestPending = c.replay;
        Run(0);
        EXPECT_EQ(filter->D(0).statsHoldFrame, c.held ? 1 : 0)
            << int{c.bracket} << int{c.leadUp} << c.replay;
    }
}

TEST_F(MiscSetup, AnInfraredFramesColourIsMadeNeutral) {
    for (uint32_t mode : {0u, 1u, 2u, 3u}) {
        M().strobeMode = static_cast<eStrobeMode>(mode);
        // The set-up changes the metadata in place, so the gains and the matrix have to be loaded
        // again for each strobe mode; otherwise mode 2 would start from the values that mode 1
        // made neutral.
        M().awb.gains = M().awb.finalGains = M().awb.normGains =
            M().wbGainAdj = {5000, 4096, 4096, 7000};
        M().awb.gainsRgb = {6000, 4096, 8000};
        for (int16_t& v : M().awb.ccm)
            v = 100;
        Run(0);
        // Modes 1 and 3 are the ones made neutral; 0 and 2 must leave the colour untouched.
        const bool neutral = mode == 1 || mode == 3;
        const uint16_t red = neutral ? 4096 : 5000;
        for (const sBTRGGB16& g :
             {M().awb.gains, M().awb.finalGains, M().awb.normGains, M().wbGainAdj}) {
            EXPECT_EQ(g.r, red) << mode;
            EXPECT_EQ(g.b, neutral ? 4096 : 7000) << mode;
        }
        EXPECT_EQ(M().awb.gainsRgb.r, neutral ? 4096 : 6000) << mode;
        // The nine entries form a 3 x 3 matrix stored row by row. The diagonal is at 0, 4 and 8,
        // where k % 4 is zero, so the neutral matrix has 4096 there and 0 elsewhere, while an
        // untouched one still reads 100 throughout.
        for (size_t k = 0; k < 9; k++)
            EXPECT_EQ(M().awb.ccm[k], neutral ? (k % 4 == 0 ? 4096 : 0) : 100) << mode << " " << k;
    }
}

TEST_F(MiscSetup, ASlaveReportsTheReferenceCamerasExposureAndWhiteBalanceState) {
    // Channel 1 is the reference: its frame leaves its values.
    filter->Group(0x3, 2, 1, 1);
    // Both channels are in the group, yet channel 0 is not its master, which makes it the one that
    // reports another camera's state.
    filter->D(0).inCameraGroup = filter->D(1).inCameraGroup = 1;
    filter->D(0).isGroupMaster = 0;
    M().ae.isStable = 1;
    M().ae.gainLimited = 1;
    M().ae.targetBrightness = 1234;
    M().awb.stable = 9;
    M().awb.cct = 5100;
    M().awb.colorSpace = 2;
    M().flash.frameCount = 3;
    M().flash.flashFrame = 1;
    // The order matters: the reference's frame has to run first, because the slave's frame later
    // takes the values this run leaves in the filter.
    Run(1);
    // These pointers are used again after the later LayOutHost calls, which clear and lay out the
    // same memory in the same way.
    auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(Block());
    auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(Block());
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(Block());
    ASSERT_TRUE(ae && awb && input);
    EXPECT_EQ(ae->targetBrightness, 0u) << "the reference writes its own sections alone";
    EXPECT_EQ(input->flashFrameCount, 3);
    EXPECT_EQ(input->flashFrame, 1);
    // 7 is the frame number given in SetUp.
    EXPECT_EQ(filter->D(1).toneChangeFrame, 7u);
    EXPECT_EQ(filter->D(1).toneChangeFlag, 1);

    // Channel 0's frame, whose statistics drive nothing, carries the reference's.
    LayOutHost();
    // The metadata starts again from its defaults, so values such as 1234 and 5100 found in the
    // host block below can have come from nowhere but the reference's frame.
    M() = sMetaData{};
    M().frameNumber = 8;
    Run(0);
    EXPECT_EQ(ae->isStable, 1u);
    EXPECT_EQ(ae->gainLimited, 1u);
    EXPECT_EQ(ae->targetBrightness, 1234u);
    EXPECT_EQ(awb->stable, 9);
    EXPECT_EQ(awb->cct, 5100u);
    EXPECT_EQ(awb->colorSpace, 2);
    EXPECT_EQ(input->flashFrameCount, 0) << "the flash state is the frame's own";
    EXPECT_EQ(filter->D(0).toneChangeFlag, 0);

    // Outside a group a frame keeps its own.
    LayOutHost();
    // Just the channel's own flag is cleared; the group mask still names channel 0. The flag
    // therefore decides, and the reference's values kept in the filter are no longer written out.
    filter->D(0).inCameraGroup = 0;
    Run(0);
    EXPECT_EQ(ae->targetBrightness, 0u);
}

TEST_F(MiscSetup, ASlaveFollowsItsMastersPyramidOnlyWhenTheMasterMakesOne) {
    filter->Group(0x3, 2, 0, 0);
    filter->D(1).inCameraGroup = 1;
    filter->D(1).isGroupMaster = 0;
    filter->D(1).reduceLevel = 1;
    sFennelChannel& master = *filter->Fennel(0);
    // The configuration is filled in, but no level is enabled yet. The first run thus finds the
    // master's pyramid switched on with nothing in it to follow.
    master.auxPyrCfg = {21, 1, 640, 480, 1, 3, 0};
    M().isMaster = false;
    M().isMetaMaster = false;
    M().auxPyrRequest = true;
    M().syncWord.groupSize = 2;

    filter->D(0).AuxPYR[0] = 1;
    Run(1);
    EXPECT_EQ(filter->D(1).reduceLevelNow, 1u) << "a master pyramid of no level";
    EXPECT_EQ(filter->Fennel(1)->followMasterAuxPyr, 0);

    master.auxPyrLevelEn()[1] = master.auxPyrLevelEn()[2] = 1;
    // The word is derived from the level flags and does not follow them by itself, so it has to be
    // computed again after they change. Levels 1 and 2 set bits 1 and 2: 2 + 4 = 6.
    master.auxPyrCfg.auxPyrWord = AuxPyrWordOf(master.auxPyrLevelEn());
    EXPECT_EQ(master.auxPyrCfg.auxPyrWord, 0x6);
    // The levels stay enabled and only the switch goes off, which shows that the switch and at
    // least one level are both required.
    filter->D(0).AuxPYR[0] = 0;
    Run(1);
    EXPECT_EQ(filter->D(1).reduceLevelNow, 1u) << "the master's pyramid is off";

    filter->D(0).AuxPYR[0] = 1;
    Run(1);
    // The slave was asked for level 1. Following the master's pyramid brings the level used for
    // this frame to 0, so the frame is processed whole.
    EXPECT_EQ(filter->D(1).reduceLevelNow, 0u);
    EXPECT_EQ(filter->Fennel(1)->followMasterAuxPyr, 1);
    EXPECT_EQ(M().processing.auxPyrFollow, 1);
    // The slave takes over the master's whole configuration, byte for byte, including the derived
    // word.
    EXPECT_EQ(std::memcmp(&filter->Fennel(1)->auxPyrCfg, &master.auxPyrCfg, sizeof(sAuxPyrCfg)), 0);
}

TEST_F(MiscSetup, TheDepthOutputKeepsEveryFrameWholeExceptThoseFromTheHistory) {
    struct sCase {
        uint8_t pdeAny;
        uint8_t fromHistory;
        eImageCaptureType flow;
        uint32_t level;
    };
    // The frame is channel 1's while the depth output is switched on for channel 4: a depth output
    // on another channel is enough to keep this one whole. Level 2 is asked for in each row, so a
    // 0 in the last column means that the request was set aside.
    const sCase cases[] = {
        {0, 0, eImageCaptureType::Preview, 2},
        {1, 0, eImageCaptureType::Preview, 0},
        {1, 1, eImageCaptureType::Preview, 2},
        {1, 0, eImageCaptureType::Still, 2},  // The depth output runs for previews only.
    };
    for (const sCase& c : cases) {
        filter->D(1).reduceLevel = 2;
        filter->D(4).pdeEnPreview = c.pdeAny;
        M().history.fromFrameHistory = c.fromHistory;
        Run(1, c.flow);
        EXPECT_EQ(filter->D(1).reduceLevelNow, c.level)
            << int(c.pdeAny) << int(c.fromHistory) << static_cast<int>(c.flow);
    }
}

TEST_F(MiscSetup, TheFrameCarriesWhichColourOutputsItFeeds) {
    struct sCase {
        uint8_t ycc, out0, out1;
        uint32_t mode;
    };
    // The mode is 0 without the colour output, even with both scaler outputs on; it is 2 for the
    // colour output alone and 3 once either scaler output runs beside it.
    const sCase cases[] = {{0, 1, 1, 0}, {1, 0, 0, 2}, {1, 1, 0, 3}, {1, 0, 1, 3}};
    for (const sCase& c : cases) {
        sDescr& d = filter->D(0);
        d.YCCEn = c.ycc;
        d.out[0].En = c.out0;
        d.out[1].En = c.out1;
        Run(0);
        EXPECT_EQ(M().processing.outputColourMode, c.mode);
    }
}

TEST_F(MiscSetup, InAGroupOfThreeAReducedSlaveGivesUpItsTemporalFilterOnce) {
    // Each recorded stop is a pair: the channel, and whether its buffers are to go as well.
    CCtfFlow flow;
    ASSERT_TRUE(flow.Valid());
    ASSERT_EQ(flow.Start(), 0);
    for (size_t c = 0; c < 3; c++)
        ASSERT_EQ(flow.ChannelStart(c), 0);
    filter->Group(0x7, 3, 0, 0);
    for (size_t c = 0; c < 3; c++) {
        sDescr& d = filter->D(c);
        d.inCameraGroup = 1;
        d.isGroupMaster = c == 0;
        d.pPreviewFlow = &flow;
        d.previewFlowStarted = 1;
        // Cleared so that bit value 2, expected later on the stopped channel, can only have been
        // set by the stop.
        d.config = 0;
    }
    filter->D(1).reduceLevel = 1;
    filter->D(2).reduceLevel = 1;
    filter->D(2).ctfStopPending = 1;
    // Channel 2's frame: its own filter stays; channel 1, reduced and running, stops.
    M().srcChannel = 0;
    // The second run repeats the same frame. The list must still hold one entry, since a filter
    // already marked as stopped is not stopped again.
    Run(2);
    Run(2);
    EXPECT_EQ(flow.stops, (std::vector<std::pair<size_t, bool>>{{1, false}}));
    EXPECT_EQ(filter->D(1).ctfStopped, 1);
    EXPECT_EQ(filter->D(1).config & 2u, 2u);
    EXPECT_EQ(filter->D(0).ctfStopped, 0) << "the master processes in full";

    // Channel 0's frame: channel 2's pending stop reaches the flow with its buffers.
    Run(0);
    // Channel 1 gets no second entry, as it was stopped before. Channel 2 is now judged from
    // another channel's frame, and its pending flag makes the second half of the pair true.
    EXPECT_EQ(flow.stops, (std::vector<std::pair<size_t, bool>>{{1, false}, {2, true}}));
    EXPECT_EQ(filter->D(2).ctfStopPending, 0);

    for (size_t c = 0; c < 3; c++) {
        // The flow is a local and ends with this test, while the filter lives until TearDown; the
        // pointer is cleared so that the filter does not keep one to a dead object.
        filter->D(c).pPreviewFlow = nullptr;
        EXPECT_EQ(flow.ChannelStop(c, 1000), 0);
    }
    flow.Stop();
}

// The temporal-filter stop that reaches the filter as a command message: a running filter is
// stopped through the preview flow, with its buffers when a stop was left pending, and a second
// stop finds it stopped and sends nothing.
TEST_F(MiscSetup, TheTemporalFilterStopCommandStopsTheFlowsFilterOnce) {
    constexpr unsigned long kTFStop = 197;
    CCtfFlow flow;
    ASSERT_TRUE(flow.Valid());
    ASSERT_EQ(flow.Start(), 0);
    for (size_t c = 0; c < 2; c++)
        ASSERT_EQ(flow.ChannelStart(c), 0);
    struct sCase {
        uint8_t stopped, pending;
        std::vector<std::pair<size_t, bool>> stops;
    };
    // A running filter is stopped without its buffers. One already stopped but with a stop pending
    // gets a stop that includes them, and one stopped with nothing pending sends nothing.
    const sCase cases[] = {
        {0, 0, {{1, false}}},
        {1, 1, {{1, true}}},
        {1, 0, {}},
    };
    for (const sCase& c : cases) {
        sDescr& d = filter->D(1);
        d.pPreviewFlow = &flow;
        d.ctfStopped = c.stopped;
        d.ctfStopPending = c.pending;
        d.tfOff = 0;
        flow.stops.clear();
        filter->Command(kTFStop, 1);
        EXPECT_EQ(flow.stops, c.stops);
        EXPECT_EQ(d.ctfStopped, 1);
        EXPECT_EQ(d.ctfStopPending, 0);
        // tfOff is set along with a stop that was really sent; in the third case nothing is sent
        // and it stays 0, although ctfStopped reads 1 in all three.
        EXPECT_EQ(d.tfOff, c.stops.empty() ? 0 : 1);
        flow.stops.clear();
        filter->Command(kTFStop, 1);
        EXPECT_TRUE(flow.stops.empty()) << "stopped once";
    }
    // Without a preview flow nothing can be stopped, and nothing is marked so.
    filter->D(1).pPreviewFlow = nullptr;
    // The channel is put back to running, so the 0 checked below shows that the command left the
    // mark alone and did not claim a stop that never happened.
    filter->D(1).ctfStopped = 0;
    filter->Command(kTFStop, 1);
    EXPECT_EQ(filter->D(1).ctfStopped, 0);
    for (size_t c = 0; c < 2; c++)
        EXPECT_EQ(flow.ChannelStop(c, 1000), 0);
    flow.Stop();
}

TEST_F(MiscSetup, ALinearPictureFromMemoryReachesTheBackEndAsDelivered) {
    struct sCase {
        uint8_t fromMemory;
        uint32_t format;
        uint16_t besW, besH;
    };
    // The colour stage's size is the ISP input's, 1280 x 720, unless the picture is read as is.
    const sCase cases[] = {{1, 33, 1920, 1081}, {1, 15, 1280, 720}, {0, 33, 1280, 720}};
    for (const sCase& c : cases) {
        filter->D(0).inputFromMemory = c.fromMemory;
        M().rawFormat.pixelFormat = static_cast<eFEPixelFormat>(c.format);
        M().zoomCrop = {0, 0, 1280, 720};
        M().sensorRegion = {0, 0, 1280, 720};
        sFrameExtraInfo extra{};
        // The delivered size differs from the 1280 x 720 regions above, so the result tells which
        // of the two was used.
        extra.srcWidth = 1923;
        extra.srcHeight = 1081;
        filter->Size(0, meta, host, &extra);
        EXPECT_EQ(filter->D(0).besInWidth, c.besW) << int(c.fromMemory) << " " << c.format;
        EXPECT_EQ(filter->D(0).besInHeight, c.besH) << int(c.fromMemory) << " " << c.format;
    }
}

TEST_F(MiscSetup, TheDepthOutputGoesThroughTheResizerOrTheScalerOnlyWhenThePictureIsLargeEnough) {
    sDescr& d = filter->D(1);
    d.pdeEnPreview = 1;
    // One width limit goes with two height limits: 480 lines for a 4:3 picture and 360 for a wide
    // one.
    d.pdeMaxWidth = 672;
    d.pdeMaxHeight43 = 480;
    d.pdeMaxHeightWide = 360;
    d.out[0].En = 1;
    d.out[0].outW = 1920;
    d.out[0].outH = 1080;
    d.besCrop[0] = {16, 8, 1888, 1062};
    M().alignedWindow = {100, 50, 3800, 2900};
    sFrameExtraInfo extra{};

    // The resizer: the picture at 4032 x 3024 is brought to 672 x 360 (a 16:9 reference).
    sProcWindowRect rect{};
    sProcWindowSize size{};
    // A result of 1 means that the resizer makes the depth output. It is not a success code: the
    // scaler route below returns 0 both when it is refused and when it works.
    EXPECT_EQ(filter->Pde(1, meta, host, &extra, 4032, 3024, false, rect, size), 1);
    sFennelChannel& fc = *filter->Fennel(1);
    EXPECT_EQ(fc.dmaEn[12], 1);
    EXPECT_EQ(fc.dmaEn[17], 0);
    EXPECT_EQ(d.visionParam.pipe0En, 1);
    // Output 0 is 1920 x 1080, so the wide limit applies. At 16:9 a width of 672 would need 378
    // lines, and the height is held to 360.
    EXPECT_EQ(d.OutVisPipe0[0], 672u);
    EXPECT_EQ(d.OutVisPipe0[1], 360u);
    EXPECT_EQ(size.size[9].width, 672u);
    EXPECT_EQ(size.size[9].height, 360u);
    EXPECT_EQ(rect.crop[12].width, 672);
    // What the output shows (the master's main crop) and its source on the sensor.
    EXPECT_EQ(M().pdeOutInfo[0].width, 1888);
    EXPECT_EQ(M().pdeOutInfo[1].x, 100);
    auto* pde = HostSectionGet<sCIspMetaDataSharedPDE>(Block());
    ASSERT_NE(pde, nullptr);
    EXPECT_EQ(pde->flags & 1, 1);
    EXPECT_EQ(pde->crop.width, 1888);
    EXPECT_EQ(pde->alignedWindow.height, 2900);

    // The scaler with a colour output smaller than the depth output: refused, and the depth
    // output stays off until the host asks again.
    d.clrOutWidth = 640;
    d.clrOutHeight = 360;
    // Clears the depth section written by the resizer run, so that the zero flags checked below
    // belong to the refused frame.
    LayOutHost();
    sProcWindowRect rect2{};
    sProcWindowSize size2{};
    EXPECT_EQ(filter->Pde(1, meta, host, &extra, 640, 360, true, rect2, size2), 0);
    EXPECT_EQ(d.pdeEnPreview, 0);
    EXPECT_EQ(d.pdeOnBES, 0);
    EXPECT_EQ(fc.dmaEn[12] | fc.dmaEn[17], 0);
    EXPECT_EQ(size2.size[9].width, 0u) << "nothing is asked of the window service";
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedPDE>(Block())->flags, 0);

    // Large enough, the scaler makes it.
    d.pdeEnPreview = 1;
    d.clrOutWidth = 1920;
    d.clrOutHeight = 1080;
    EXPECT_EQ(filter->Pde(1, meta, host, &extra, 1920, 1080, true, rect2, size2), 0);
    EXPECT_EQ(d.pdeOnBES, 1);
    EXPECT_EQ(fc.dmaEn[17], 1);
    EXPECT_EQ(fc.dmaEn[12], 0);
}

TEST_F(MiscSetup, TheVisionSetUpSizesTheDepthOutputByChannelAndTakesItsInput) {
    sDescr& d = filter->D(2);
    d.pdeEnPreview = 1;
    d.out[1].En = 1;
    d.besCrop[1] = {0, 0, 2560, 1440};
    d.out[1].outW = 1280;
    d.out[1].outH = 720;
    d.clrOutWidth = 1920;
    d.clrOutHeight = 1080;
    d.visGdcBufferPath = 0;
    Run(2);  // the miscellaneous set-up only
    filter->Vision(2, meta, host);
    // The limits were not set by hand here: the vision set-up chose 640 x 480 for channel 2 by
    // itself.
    EXPECT_EQ(d.pdeMaxWidth, 640u);
    EXPECT_EQ(d.pdeMaxHeight43, 480u);
    // A quarter of output 1's crop is 640 wide, within the limit: the scaler makes it.
    EXPECT_EQ(d.pdeOnBES, 1);
    EXPECT_EQ(filter->Fennel(2)->dmaEn[17], 1);
    // A quarter of the crop's 1440 lines is 360, in step with 2560 / 4 = 640 for the width.
    EXPECT_EQ(d.OutVisPipe0[1], 360u);

    // A frame brought back by the frame history makes none.
    filter->Fennel(2)->dmaEn[17] = 0;
    M().history.fromFrameHistory = 1;
    filter->Vision(2, meta, host);
    EXPECT_EQ(filter->Fennel(2)->dmaEn[17], 0);
}

// The vision block and its pipe-0 resizer, noting what they are told.
struct sVisionCalls {
    sVisionDrvIOConfig input{};
    // The starting values here and below differ from those the fixed set-up is expected to send
    // (2, 2, false, 2 and 0), so a call that was never made fails the check instead of passing by
    // chance.
    uint32_t preType = ~0u, preDown = ~0u;
    bool preWide = true;
    uint8_t scale[2] = {0xFF, 0xFF};
    bool enabled = false;
    uint32_t modes[2] = {~0u, ~0u};
    uint32_t src[2] = {};
    std::vector<uint32_t> res;  // the register form's eight values
    int ratioForms = 0;
};
// Replaces the vision block's driver for one call and stores the arguments it gets. The input
// configuration is copied out of the pointer, so it can be read after the caller's structure is
// gone.
class CVisionSpy final : public CISPVisionStatsDrvFennel {
public:
    CVisionSpy(CIspHWRegConfigFennel* image, sVisionCalls& calls)
        : CISPVisionStatsDrvFennel("VisSpy", nullptr, image), m_calls(calls) {}
    void InputConfig(const sVisionDrvIOConfig* config) override { m_calls.input = *config; }
    void PreProcessingConfig(eVisionDrvPreInputPixType type, eVisionDrvPreDownSize down,
                             bool wide) override {
        m_calls.preType = type;
        m_calls.preDown = down;
        m_calls.preWide = wide;
    }
    void PreProcessingScaleFactorSet(uint8_t h, uint8_t v) override {
        m_calls.scale[0] = h;
        m_calls.scale[1] = v;
    }

private:
    sVisionCalls& m_calls;
};
// The two SetupRes overloads tell the routes apart: the one with ratios as floats is just counted,
// and the one with register values keeps its eight arguments for comparison.
class CResizerSpy final : public CISPVisionResDrvFennel {
public:
    CResizerSpy(CIspHWRegConfigFennel* image, sVisionCalls& calls)
        : CISPVisionResDrvFennel("ResSpy", nullptr, image, 0), m_calls(calls) {}
    void SetSrcSize(uint32_t w, uint16_t h) override {
        m_calls.src[0] = w;
        m_calls.src[1] = h;
    }
    void SetupRes(float, float, float, float, uint32_t, uint32_t) override { m_calls.ratioForms++; }
    void SetupRes(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                  uint32_t w, uint32_t h) override {
        m_calls.res = {a, b, c, d, e, f, w, h};
    }
    void Enable(bool on) override { m_calls.enabled = on; }
    void SetResMode(_eVisionResMode a, _eVisionResMode b) override {
        m_calls.modes[0] = a;
        m_calls.modes[1] = b;
    }

private:
    sVisionCalls& m_calls;
};

// With raw resize on, mode 1 and a 1104 x 1312 zoom take the fixed set-up: the input pre-scaled
// by 4 and resized from 276 x 328 to 216 x 256; any other zoom or mode takes the fitted resize.
TEST_F(MiscSetup, RawResizeModeOneSetsA1104By1312ZoomUpByFixedValues) {
    CIspHWRegConfigFennel image("image", nullptr, 0, 0);
    struct sCase {
        const char* name;
        uint8_t mode;
        uint16_t w, h;
        bool fixed;
    } const cases[] = {
        {"mode 1, 1104 x 1312", 1, 1104, 1312, true},
        {"mode 0", 0, 1104, 1312, false},
        {"mode 1, another zoom", 1, 1104, 1310, false},
    };
    sFennelChannel& fc = *filter->Fennel(0);
    // The filter's own drivers are remembered here, because the spies put in their place are
    // locals of the loop body.
    CISPVisionStatsDrvFennel* const vis = fc.hVisStatsDrv;
    CISPVisionResDrvFennel* const res = fc.hVisPipe0ResDrv;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, declared ahead of the spies that hold a reference to it, so
        // the counts start at zero and the record outlives them.
        sVisionCalls calls;
        CVisionSpy visSpy(&image, calls);
        CResizerSpy resSpy(&image, calls);
        fc.hVisStatsDrv = &visSpy;
        fc.hVisPipe0ResDrv = &resSpy;
        sDescr& d = filter->D(0);
        d.rawResize = 1;
        d.rawResizeMode = c.mode;
        // The target of 320 x 240 is unlike the fixed 216 x 256, so the final size shows which
        // route was taken.
        d.rawResizeTarget[0] = 320;
        d.rawResizeTarget[1] = 240;
        // Both enables start as the opposite of what is expected, so the set-up has to switch 12
        // on and 13 off itself.
        fc.dmaEn[12] = 0;
        fc.dmaEn[13] = 1;
        M().sensorRegion = {0, 0, c.w, c.h};
        filter->Vision(0, meta, host);
        // The drivers are put back before the first check, so that the filter holds no pointer to
        // a spy once the loop body ends, whether it gets there by the continue or by its last
        // line.
        fc.hVisStatsDrv = vis;
        fc.hVisPipe0ResDrv = res;

        EXPECT_EQ(calls.input.width, c.w);
        EXPECT_EQ(calls.input.height, c.h);
        EXPECT_TRUE(calls.enabled);
        EXPECT_EQ(fc.dmaEn[12], 1);
        EXPECT_EQ(fc.dmaEn[13], 0);
        EXPECT_EQ(d.visionParam.pipe0En, 1);
        if (!c.fixed) {
            EXPECT_EQ(calls.ratioForms, 1);
            EXPECT_EQ(d.OutVisPipe0[0], 320u);
            EXPECT_EQ(d.OutVisPipe0[1], 240u);
            continue;
        }
        EXPECT_EQ(calls.preType, 2u);
        EXPECT_EQ(calls.preDown, 2u);
        EXPECT_FALSE(calls.preWide);
        EXPECT_EQ(calls.scale[0], 2);
        EXPECT_EQ(calls.scale[1], 2);
        EXPECT_EQ(calls.modes[0], 0u);
        EXPECT_EQ(calls.modes[1], 0u);
        // The source size is the zoom after the pre-scaling by 4: 1104 / 4 = 276 and 1312 / 4 =
        // 328.
        EXPECT_EQ(calls.src[0], 276u);
        EXPECT_EQ(calls.src[1], 328u);
        // The last two values are the output size; the 320 x 240 target appears nowhere in the
        // set.
        EXPECT_EQ(calls.res,
                  (std::vector<uint32_t>{0, 0, 0x14800, 0x14800, 0xC7CE, 0xC7CE, 216, 256}));
        EXPECT_EQ(calls.ratioForms, 0);
        EXPECT_EQ(d.OutVisPipe0[0], 216u);
        EXPECT_EQ(d.OutVisPipe0[1], 256u);
    }
}

// At a frame's end the window service gets the back-end source: output 1's crop, else output 0's
// (less stabilisation's margin), else the colour crop, else nothing; and the pyramid's source size.
TEST_F(MiscSetup, TheFramesEndFilesItsBackEndSourceAndPyramidSize) {
    // The filter is handed no pointer to this service, so it has to exist before Windows runs for
    // the records to reach it.
    CProcWindowService windows("pw", nullptr, kChannels, 4);
    filter->Fennel(1)->auxPyrCfg.width = 960;
    filter->Fennel(1)->auxPyrCfg.height = 540;
    struct sCase {
        const char* name;
        void (*arrange)(sDescr&);
        sBTRect source;
        uint32_t pyramidWidth;
    } const cases[] = {
        {"output 1", [](sDescr& d) { d.out[1].En = 1; }, {40, 20, 2560, 1440}, 960},
        {"output 0", [](sDescr& d) { d.out[0].En = 1; }, {16, 8, 1888, 1062}, 960},
        {"output 0, stabilised",
         [](sDescr& d) {
             // The margin comes off both sides. 1888 / 1.1 is 1716 and 1062 / 1.1 is 965 when cut
             // to whole numbers; half of what was removed, 86 and 48, moves the corner from 16, 8
             // to 102, 56.
             d.out[0].En = 1;
             d.visOn = 1;
         },
         {102, 56, 1716, 965},
         960},
        {"colour output", [](sDescr& d) { d.YCCEn = 1; }, {4, 2, 1280, 720}, 960},
        {"none", [](sDescr&) {}, {}, 0},
    };
    uint32_t frame = 20;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        sDescr& d = filter->D(1);
        // The cases share one descriptor, so all outputs are switched off first and arrange turns
        // on just the one it is about.
        d.out[0].En = d.out[1].En = d.YCCEn = 0;
        d.visOn = 0;
        d.besCrop[0] = {16, 8, 1888, 1062};
        d.besCrop[1] = {40, 20, 2560, 1440};
        d.clrCrop[2] = {4, 2, 1280, 720};
        c.arrange(d);
        M().frameNumber = ++frame;
        filter->Windows(1, meta, host);
        const sProcWindowRectDatabase* db = windows.Select(1, frame);
        ASSERT_NE(db, nullptr);
        // Select can hand back a record of another frame, as the multi-pass check below relies on,
        // so the identifier has to be compared before the contents mean anything.
        EXPECT_EQ(db->id, frame);
        const sBTRect& r = db->crop[9];
        EXPECT_EQ((std::vector<int64_t>{r.x, r.y, r.width, r.height}),
                  (std::vector<int64_t>{c.source.x, c.source.y, c.source.width, c.source.height}));
        EXPECT_EQ(db->size[8].width, c.pyramidWidth);
        // With no output on, the size is filed as 0 x 0 even though the pyramid's configuration
        // still holds 960 x 540.
        EXPECT_EQ(db->size[8].height, c.pyramidWidth ? 540u : 0u);
    }
    // A multi-pass frame files nothing.
    filter->D(1).inMultiPass = 1;
    M().frameNumber = ++frame;
    filter->Windows(1, meta, host);
    // The record returned is an older one, which shows that the frame filed none of its own.
    EXPECT_NE(windows.Select(1, frame)->id, frame);
    filter->D(1).inMultiPass = 0;
}

TEST_F(MiscSetup, AParameterResetForgetsTheToneGridAndTheRefreshTimers) {
    sDescr& d = filter->D(1);
    d.inCameraGroup = 1;
    d.ltmConfigured = d.ltmBorderReplicate = 1;
    d.reduceLevel = d.reduceLevelNow = 2;
    // The stamps, like the other fields set here, start from values other than zero, so one that
    // the reset passes over is noticed.
    d.refreshStamp[0] = d.refreshStamp[1] = 123456;
    d.refreshDue[0] = d.refreshDue[1] = 1;
    filter->Reset(1);
    EXPECT_EQ(d.ltmConfigured, 0);
    EXPECT_EQ(d.ltmBorderReplicate, 0);
    EXPECT_EQ(d.reduceLevel, 0u);
    EXPECT_EQ(d.reduceLevelNow, 0u);
    EXPECT_EQ(d.refreshStamp[0], 0);
    EXPECT_EQ(d.refreshStamp[1], 0);
    EXPECT_EQ(d.refreshDue[0] | d.refreshDue[1], 0);
}

}  // namespace
