/*
 * Runs the frame programming of `CAlgoControlFennel` under googletest and reads the result back
 * from register images, flow commands, statistics messages and the host's metadata block. One
 * subclass replaces the block set-ups by a log of their names and shows the order of a sequence;
 * another leaves them in place and shows what they program. A test arranges the channel's
 * descriptor `D(ch)`, fills one frame entry with metadata and host block, claims a request, calls
 * the operation and gives the request back. Requests come from a pool that the channels share, so
 * a claim has to be matched by a return. Services such as the processing windows or the decimation
 * are made as locals and handed to nobody: they count for as long as the object lives.
 */
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algorithms/tone/tone_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "camera/IspDrivers/CISPRawProcDrv.h"
#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/distortion/CDistMultiDrv.h"
#include "camera/IspDrivers/Fennel/multiscale/CISPMSProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/lens_shading.h"
#include "camera/abi/statistics.h"
#include "camera/algocontrol/Fennel/flow_request.h"
#include "camera/algocontrol/Fennel/frame_bench_test.h"
#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/backend/VideoFlow/FennelDmaSteps.h"
#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/common/util/lens_positions.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/focus/pdaf/engine/pdaf_isp_fixture.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CDPCTovra.h"
#include "camera/statistics/DpcSettings.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "tests/isp/EngineBench.h"

namespace {

using namespace algocontrol;
using namespace algocontrol::fennel;
using algocontrol::fennel::bench::FrameBench;
using algocontrol::fennel::bench::sTestEntry;
using isp::testing::EngineBench;

// Channels 0 and 1 are the valid ones in both filters below. Tests use `kChannels` itself, or 3,
// as an index past the end to see that the call is ignored.
constexpr size_t kChannels = 2;
// Size of the host block that the fixture makes. Section offsets which the tests write into its
// header have to leave room for the section inside these 8192 bytes; the tests with larger
// sections take a block from a pool of their own.
constexpr size_t kHostBytes = 8192;
using sDescr = sAlgoControlChDescr;

// The generation with every block set-up replaced by a record of its call, so that the order
// the sequence gives them shows.
class CRecordingFennel : public CAlgoControlFennel {
public:
    // Gives the filter two channels. The tests that look only at the order of the sequence use it
    // straight from here, with no drivers made; whoever wants to read registers sets
    // `pIspEngClient` and calls `Create` first.
    CRecordingFennel() : CAlgoControlFennel("AlgoCtrl", nullptr, 60, 8, kChannels) {}

    // Names of the set-ups in the order they ran. `Run` and `RunStep` empty the list before each
    // frame; a direct call to `Process` or `ProcessStep` adds to what is already there.
    std::vector<std::string> calls;
    // Opens the protected frame sequence to the tests. The sequence calls its set-ups through
    // virtual functions, so on this class it reaches the recorders below and the blocks stay
    // unprogrammed.
    void Process(size_t ch, sEntry* e) { ChannelProcess(ch, e); }
    void ProcessStep(size_t ch, sEntry* e) { ChannelMultiStepProcess(ch, e); }
    // Makes the drivers and then starts the pipe, but leaves out `ChannelInit`. A test that needs
    // the channel's default tables or lens model calls `Init` as well; `CPlainFennel::Create` does
    // all three.
    void Create(size_t ch) {
        CreateHWDriver(ch);
        ProcessingPipeInit(ch);
    }
    void Init(size_t ch) { ChannelInit(ch); }
    // The generation's own host-metadata update, which the recording one replaces.
    void HostUpdate(size_t ch, CBuffer* host) {
        // The class name in front of the call switches virtual dispatch off. Without it the call
        // would land in the recorder of the same name and only add a line to `calls`.
        CAlgoControlFennel::UpdateHostMetaData(ch, nullptr, host, nullptr);
    }
    // Leaves the claimed request in `D(ch).curReq`: its index, and the register image the frame is
    // programmed into. With the pool empty the image is null and the index is `kNoRequest`.
    void Claim(size_t ch) { GetResource(ch); }
    // Takes the request by its index, not by the channel that claimed it, so one channel can hand
    // back what another one holds. The pool is shared by the tests too, which makes a forgotten
    // return felt outside the test that forgot it.
    void Return(size_t ch, uint32_t index) { ReturnIspClientReq(ch, index); }
    void Finish(size_t ch, const sMetaData* m) { FinishPreviewRequest(ch, m); }
    void FinishStill(size_t ch, const sMetaData* m) { FinishStillRequest(ch, m); }
    void Send(size_t ch, sEntry* e) { SendReqToFlow(ch, e); }
    // Sets the wish for channel 0 alone. What the filter last told its flow is a separate value,
    // read by `SyncOutputSent`, and the two differ between the change and the next frame sent.
    void SyncOutput(uint8_t on) { syncOutputEn[0] = on; }
    uint8_t SyncOutputSent() const { return syncOutputSent[0]; }
    void StreamStopReset(size_t ch) { StreamStopParamReset(ch); }
    void SendStill(size_t ch, sEntry* e) { SendReqToStillFlow(ch, e); }
    // Names the class, so the shipped set-up runs although this class overrides the virtual one
    // with a recorder. The one-block wrappers that follow work the same way; they need the drivers
    // that `Create` makes wherever the set-up writes registers.
    void BLC(size_t ch, sEntry* e) { CAlgoControlFennel::BLCSetup(ch, FrameOf(e)); }
    void WBG(size_t ch, sEntry* e) { CAlgoControlFennel::WBGSetup(ch, FrameOf(e)); }
    void AdjustAWB(size_t ch, sMetaData* m) { AdjustAWBForHR(ch, m); }
    void RNF(size_t ch, sEntry* e) { CAlgoControlFennel::RNFSetup(ch, FrameOf(e)); }
    void NF(size_t ch, sEntry* e) { CAlgoControlFennel::NFSetup(ch, FrameOf(e)); }
    void SBM(size_t ch, sEntry* e) { CAlgoControlFennel::SBMSetup(ch, FrameOf(e)); }
    void MBNR(size_t ch, sEntry* e) { CAlgoControlFennel::MBNRSetup(ch, FrameOf(e)); }
    void PDP(size_t ch, sEntry* e) { CAlgoControlFennel::PDPSetup(ch, FrameOf(e)); }
    void FHS(size_t ch, sEntry* e) { CAlgoControlFennel::FHSSetup(ch, FrameOf(e)); }
    void PDC(size_t ch, sEntry* e) { CAlgoControlFennel::PDCSetup(ch, FrameOf(e)); }
    void DpcSettingsProgramFor(size_t ch, const sRawProcDPCGen8Settings& s) {
        DpcSettingsProgram(ch, s);
    }
    // The same call as `StreamStopReset` above under a shorter name. It ends the stream for the
    // channel: held buffers such as the static defect lists, the high-pass grid or the host's tone
    // table go back to their pools.
    void StopReset(size_t ch) { StreamStopParamReset(ch); }
    void HR(size_t ch, sEntry* e) { CAlgoControlFennel::HRSetup(ch, FrameOf(e)); }
    void CCM(size_t ch, sEntry* e) { CAlgoControlFennel::CCMSetup(ch, FrameOf(e)); }
    void CTF(size_t ch, sEntry* e) { CAlgoControlFennel::CTFSetup(ch, FrameOf(e)); }
    void LTM(size_t ch, sEntry* e) { CAlgoControlFennel::LTMSetup(ch, FrameOf(e)); }
    void OutputScale(size_t ch, float s) { ApplyOutputScale(ch, s); }
    // Runs the destination set-up and returns the mask it left for the frame.
    uint32_t Dest(size_t ch, sEntry* e) {
        CAlgoControlFennel::MainProcessingDestSetup(ch, FrameOf(e));
        // Entry 1 belongs to the still flow and entry 0 to the preview flow. A multi-pass frame
        // counts as a still here only when the channel has a still flow; with `inMultiPass` set
        // and `pStillFlow` null the mask is read from entry 0.
        return Fennel(ch)->destMask[D(ch).inMultiPass && D(ch).pStillFlow ? 1 : 0];
    }
    // Runs the crop and merge step, the demosaic and the full-resolution scaler in the order the
    // frame sequence uses. Besides the registers it fills `rsclWindow`, which the phase-pixel
    // set-up needs, so those tests call this one first.
    void Scalers(size_t ch, sEntry* e) {
        CAlgoControlFennel::RsclCropMergeSetup(ch, FrameOf(e));
        CAlgoControlFennel::DemosaicSetup(ch, FrameOf(e));
        CAlgoControlFennel::FSCLSetup(ch, FrameOf(e));
    }
    // Runs the gain stage, the tone curve and the colour range one after another, as the sequence
    // does. Tests that look at only one of the three still go through all of them.
    void Colour(size_t ch, sEntry* e) {
        CAlgoControlFennel::GOCSetup(ch, FrameOf(e));
        CAlgoControlFennel::ToneCurveSetup(ch, FrameOf(e));
        CAlgoControlFennel::ColorRangeSetup(ch, FrameOf(e));
    }
    // Feeds statistics of a finished frame to the filter. The array `b` holds record buffers, each
    // with an `sStatBufferSet` that points to the real statistics buffers; the entry carries the
    // processed frame's record with its request index.
    void Stats(size_t ch, size_t n, CBuffer** b, sEntry* e, const sAlgoControlStatMsg& msg) {
        ChannelStatProcess(ch, n, b, e, msg);
    }
    // The same for a still. Here the pass and step named in `msg` decide which statistics count,
    // as the tests on a still's thumbnails and colour histogram show.
    void StillStats(size_t ch, size_t n, CBuffer** b, sEntry* e, const sAlgoControlStatMsg& msg) {
        ChannelStatStillProcess(ch, n, b, e, msg);
    }
    // Releases the statistics buffers that the records point to and clears the pointers. The
    // record buffers themselves stay with the caller, who releases them separately.
    void FreeStats(size_t n, CBuffer** b) { StatsBuffFree(n, b); }
    void CompressedSizes(size_t ch, sEntry* e) { CompressedSizeProcess(ch, e); }
    void HITHInfo(size_t ch, sAlgoControlProcessedFrame* r) { FillHITHInfo(ch, r); }
    // Sets how many steps a step mode has. The last step is the count less one: with
    // `StepCountSet(1, 2)` mode 1 ends with step 1.
    void StepCountSet(size_t mode, uint8_t steps) { msStepCount[mode] = steps; }
    // The table `t` must hold `kMotionBlocks * kMotionEntries` values, since that is the size
    // passed on, and the five values of `sigma` go with the five blocks. A camera without a tuning
    // leaves the table untouched.
    float Motion(uint16_t* t, const sMetaData* m, float x, const float* sigma) {
        return MakeMotiontable(t, kMotionBlocks * kMotionEntries, m, x, sigma);
    }
    void FEStat(size_t ch, sEntry* e) { CAlgoControlFennel::FEStatSetup(ch, FrameOf(e)); }
    using CAlgoControl::ConfigAFWindow;
    // Lays out the header of a statistics set for the areas in use and returns the bytes the
    // buffer needs, which can be more than the header's `totalSize` when the row sums are on.
    uint32_t BufferFill(size_t ch, size_t set) { return StatHdrBufferFill(ch, set); }
    // A reference to the live descriptor, not a copy. What a test writes through it stays for the
    // later frames until the test or the filter changes it.
    sDescr& D(size_t ch) { return *Descr(ch); }

protected:
// `#name` turns the macro's argument into the text that is logged, so the log cannot drift from
// the function's name. The `override` makes the compiler reject a line whose set-up no longer
// exists with this signature.
#define RECORD(name) \
    void name(uint64_t, const sFrame&) override { calls.push_back(#name); }
    // The order of these lines means nothing; the order in `calls` comes from the sequence. A
    // set-up without a line here would run its shipped body and be absent from the log, so a new
    // set-up in the sequence needs its own line.
    RECORD(MiscSetup)
    RECORD(ImageSizeSetup)
    RECORD(FEStatSetup)
    RECORD(RsclCropMergeSetup)
    RECORD(BLCSetup)
    RECORD(PDPSetup)
    RECORD(PDCSetup)
    RECORD(FHSSetup)
    RECORD(RNFSetup)
    RECORD(RVFSetup)
    RECORD(HRDSetup)
    RECORD(LSCSetup)
    RECORD(WBGSetup)
    RECORD(HRSetup)
    RECORD(DemosaicSetup)
    RECORD(FSCLSetup)
    RECORD(MBNRSetup)
    RECORD(CTFSetup)
    RECORD(NFSetup)
    RECORD(CCMSetup)
    RECORD(LTMSetup)
    RECORD(GOCSetup)
    RECORD(LCESetup)
    RECORD(ToneCurveSetup)
    RECORD(ColorRangeSetup)
    RECORD(YSHSetup)
    RECORD(SBMSetup)
    RECORD(VisionSetup)
    RECORD(BESSetup)
    RECORD(FDSetup)
    RECORD(HueMapSetup)
    RECORD(VHDRSetup)
    RECORD(StripGDCSetup)
    RECORD(MainProcessingDestSetup)
    RECORD(UpdateProcWindow)
#undef RECORD
    void UpdateHostMetaData(size_t, CBuffer*, CBuffer*, const void*) override {
        // Written out by hand because its parameters differ from the set-ups', which the macro
        // cannot express. The name goes into the same list, so its place between the set-ups can
        // be compared.
        calls.push_back("UpdateHostMetaData");
    }
};

// The generation as it ships, with its operations in reach of the test.
class CPlainFennel : public CAlgoControlFennel {
public:
    // A filter of its own name beside the recording one that the fixture makes. Both have two
    // channels and draw on the same request pool.
    CPlainFennel() : CAlgoControlFennel("AlgoCtrlPlain", nullptr, 60, 8, kChannels) {}
    // Makes the drivers, starts the pipe and loads the channel's defaults. `pIspEngClient` has to
    // be set before, since the drivers write into that client's register image.
    void Create(size_t ch) {
        CreateHWDriver(ch);
        ProcessingPipeInit(ch);
        ChannelInit(ch);
    }
    void Process(size_t ch, sEntry* e) { ChannelProcess(ch, e); }
    void ProcessStep(size_t ch, sEntry* e) { ChannelMultiStepProcess(ch, e); }
    void Claim(size_t ch) { GetResource(ch); }
    void Send(size_t ch, sEntry* e) { SendReqToFlow(ch, e); }
    void SendStill(size_t ch, sEntry* e) { SendReqToStillFlow(ch, e); }
    void Return(size_t ch, uint32_t index) { ReturnIspClientReq(ch, index); }
    // Calls through the virtual function, which this class does not override, so the shipped code
    // runs. The same holds for `BES` below.
    void Strip(size_t ch, sEntry* e) { StripGDCSetup(ch, FrameOf(e)); }
    void BES(size_t ch, sEntry* e) { BESSetup(ch, FrameOf(e)); }
    // Free buffers of the pool that the correction and warp meshes come from. Tests take the
    // number before a frame and compare differences, so they do not depend on the pool's size.
    size_t FreeMeshes() const { return pWarperM3BufPool->BufferInPoolGet(); }
    void StopReset(size_t ch) { StreamStopParamReset(ch); }
    // Names the channel that a slave follows. The pyramid's test sets it to 1 so that channel 0
    // takes its source from channel 1's second output.
    void Master(uint64_t ch) { masterChannel = ch; }
    sDescr& D(size_t ch) { return *Descr(ch); }
};

// A flow that keeps the commands it was given and runs no job.
class CFlowStandIn : public CFlowBase {
public:
    // Sets the base up for the same number of channels as the filters. The channel records have to
    // be initialised here because they are members of this class and not of the base.
    CFlowStandIn() : CFlowBase("FlowStandIn", nullptr, 50, kChannels) {
        for (size_t c = 0; c < kChannels; c++)
            InitChannelInfoBase(c, &info[c]);
        // Valid only when the thread was spawned and the set-up succeeded; the second is not tried
        // when the first failed.
        m_valid = Spawn(8192, 0, nullptr) == 0 && Setup() == 0;
    }
    // Undoes the per-channel initialisation of the constructor for each record, whether or not the
    // channel was ever started.
    ~CFlowStandIn() override {
        for (auto& i : info)
            UnInitChannelInfoBase(&i);
    }
    // What the flow itself holds for each channel: input, algorithm data, frame tags. It is public
    // so that a test can read it, and can also write a mark such as a width of 1 into it and see
    // whether the next frame sends the value again.
    sChannelInfoBase info[kChannels] = {};
    // One line for each command in order of arrival, in a fixed wording that the tests compare
    // literally. Temporal filter, vision, hue map, pyramid and optional destinations have their
    // own lists and do not appear here.
    std::vector<std::string> commands;
    // The record of the last set-up. A set-up that `setupResult` makes fail is stored all the
    // same.
    sFlowBaseSetupInfo setup{};
    sFlowBaseStripConfigInfo strip{};
    sFlowBaseOutStrmConfig streams[5] = {};  // the first record of each selector's last command
    // The last companion word of each of the three groups. The handler refuses a higher group, so
    // the index stays inside.
    uint32_t companion[3] = {};
    fennel_dma::sMsMbnrConfigInfo msMbnr{};
    fennel_dma::sFlowBaseStatsBufferInfo statsBuf[2] = {};  // the last record of each set
    // What `CmdSetupFlow` answers. Set to -1, it makes the flow refuse, which is how the retry on
    // the next frame is tested.
    int setupResult = 0;
    // The temporal filter's starts and stops, the vision and hue-map destinations and the
    // optional destination words, apart from the other commands.
    std::vector<std::string> ctf;
    // Grows by one record for each command, so that the size tells how often the destination was
    // sent and the last element what was sent.
    std::vector<fennel_dma::sFlowBaseVisProcDmaDstConfigInfo> vis;
    std::vector<fennel_dma::sFlowBaseHueMapDmaDstConfigInfo> hue;
    // One word for each command. The destinations that travel inside the set-up record are not in
    // here, which is why the list is empty after a first frame.
    std::vector<uint32_t> optDst;
    std::vector<fennel_dma::sFlowBasePyramidConfig> pyramid;

protected:
    // The generation's own commands: output-stream selections and the pass and step modes.
    unsigned long ExtraCmdProcessor(unsigned long id, unsigned long, unsigned long,
                                    void* params) override {
        // The payload starts after a leading 64-bit word. The offsets in the branches below count
        // from `p`, and the fields are copied with `memcpy` because some of them lie at odd
        // addresses.
        const auto* p = static_cast<const uint8_t*>(params) + sizeof(uint64_t);
        // `a` is the first word of the payload, read before the command is known. It is a stream's
        // selector, a statistics set or a pass mode, depending on the command; `b` is filled only
        // where a command has a second word.
        uint32_t a = 0, b = 0;
        std::memcpy(&a, p, 4);
        if (id == kCmdConfigOutStreamSelect) {
            // A selection whose streams stay away from the sink says so.
            // A pass other than the first says which.
            std::memcpy(&b, p + 4, 4);
            // Byte 8 says on or off, byte 9 whether the sink hears of it, and the word at 4 names
            // the pass. Selector 4 with byte 8 clear, byte 9 set and pass 3 gives "Select 4 off
            // pass 3"; pass 0 is left out of the text.
            commands.push_back("Select " + std::to_string(a) + (p[8] ? " on" : " off") +
                               (p[9] ? "" : " held") +
                               (b ? " pass " + std::to_string(b) : std::string()));
        } else if (id == kCmdSetPyramidConfig) {
            // Adds an empty record first and copies into it, so the bytes are taken over exactly
            // as the filter laid them out. The records of the vision and hue-map commands are kept
            // the same way.
            pyramid.emplace_back();
            std::memcpy(&pyramid.back(), p, sizeof pyramid.back());
        } else if (id == kCmdSetMsMbnrConfig) {
            // Only the last record is kept. The log line tells whether it was sent at all, which
            // the record alone could not.
            std::memcpy(&msMbnr, p, sizeof msMbnr);
            commands.push_back("SetMsMbnrConfig");
        } else if (id == kCmdConfigOutStream && a < 5) {
            // The bound in the condition above keeps the index inside `streams`. A selector of 5
            // or more matches none of the branches and leaves no trace in the log.
            commands.push_back("Stream " + std::to_string(a));
            std::memcpy(&streams[a], p + 4, sizeof streams[a]);
        } else if (id == kCmdStatsBufferConfig && a < 2) {
            // The set's number is part of the line, so sending set 1 in place of set 0 is seen.
            // The record is copied from behind that word.
            commands.push_back("StatsBuffer " + std::to_string(a));
            std::memcpy(&statsBuf[a], p + 4, sizeof statsBuf[a]);
        } else if (id == kCmdStartCTF) {
            // The start carries format and packing as two words, the size as two 16-bit values and
            // two flags. Format 5, packing 0, 1920 by 1080 with both flags reads "Start 5/0
            // 1920x1080 a b".
            int32_t format = 0, pack = 0;
            uint16_t size[2] = {};
            std::memcpy(&format, p, 4);
            std::memcpy(&pack, p + 4, 4);
            std::memcpy(size, p + 8, 4);
            ctf.push_back("Start " + std::to_string(format) + "/" + std::to_string(pack) + " " +
                          std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                          (p[12] ? " a" : "") + (p[13] ? " b" : ""));
        } else if (id == kCmdStopCTF) {
            // The first byte tells a stop that lets the filter's buffers go from a plain one. A
            // restart of the whole flow sends the first kind, a bypass or a new size the second.
            ctf.push_back(p[0] ? "Stop release" : "Stop");
        } else if (id == kCmdSetVisProcDmaDstConfig) {
            vis.emplace_back();
            std::memcpy(&vis.back(), p, sizeof vis.back());
        } else if (id == kCmdSetHueMapDmaDstConfig) {
            hue.emplace_back();
            std::memcpy(&hue.back(), p, sizeof hue.back());
        } else if (id == kCmdConfigureMultiPassMultiStep) {
            // The payload is packed: pass mode in a word at 0, its passes in byte 4, step mode in
            // a word at 5 and its steps in byte 9. The word at 5 is not aligned, so it has to be
            // copied. Mode 2 with four passes and no steps reads "Modes 2/4 0/1".
            std::memcpy(&b, p + 5, 4);
            commands.push_back("Modes " + std::to_string(a) + "/" + std::to_string(p[4]) + " " +
                               std::to_string(b) + "/" + std::to_string(p[9]));
        }
        // Success for whatever came, known or not, so the filter goes on as if the flow had
        // carried the command out.
        return 0;
    }
    // The configuration comes as bare bytes; it has to be at least as long as the strip record,
    // since that many are copied.
    int CmdSetStripConfig(size_t, const uint8_t* config) override {
        commands.push_back("SetStripConfig");
        std::memcpy(&strip, config, sizeof strip);
        return 0;
    }
    int CmdSetFrameCompanionMCacheConfig(size_t, uint32_t word, uint32_t group) override {
        // The array has three entries; a higher group is refused instead of written past its end.
        if (group >= 3)
            return -1;
        companion[group] = word;
        return 0;
    }
    int CmdSetupFlow(size_t, const sFlowBaseSetupInfo& info) override {
        // Logged before the result is known, so a refused set-up appears in the list too and can
        // be counted together with the stop and exit that preceded it.
        commands.push_back("SetupFlow");
        setup = info;
        // Decided by the test. The filter starts the flow only when this is 0.
        return setupResult;
    }
    void CmdExitFlow(size_t) override { commands.push_back("ExitFlow"); }
    // Keeps the word as it came. Since the filter should send it only on a change, the tests
    // compare the whole list and not just its end.
    int CmdEnableOptionalPipeDst(size_t, uint32_t bits) override {
        optDst.push_back(bits);
        return 0;
    }
    void CmdStopFlow(size_t) override { commands.push_back("StopFlow"); }
    // Group and bit together name one DMA of the flow, as in "EnableDma 2/10 off". A repeated line
    // would show that the filter sends a state the flow already has.
    int CmdEnableDma(size_t, uint32_t group, uint32_t bit, bool enable) override {
        commands.push_back("EnableDma " + std::to_string(group) + "/" + std::to_string(bit) +
                           (enable ? " on" : " off"));
        return 0;
    }
    // No engine job is ever prepared. This and the empty functions below let the base class run
    // its thread and queues without hardware behind them.
    int PrepareIspEngJob(size_t) override { return 0; }
    void ProcessIspEngJobDone(uint32_t, bool) override {}
    void DropFrame(sFrameExtraInfo*, CBuffer**, size_t) override {}
    void* GetPplInfo(const sFrameExtraInfo&, size_t) override { return nullptr; }
    void ReturnPplInfo(void*) override {}
    void DiscardQueuedFrame(sChannelInfoBase*) override {}
};

// Adds a filter, a statistics pool and one frame entry to the bench, whose metadata `M()` and
// buffers `meta` and `host` it uses. Each test gets a fresh set.
class AlgoControlFennel : public FrameBench {
protected:
    void SetUp() override {
        // Has to come first: the lines below write through `host` and `M()`, which the bench makes
        // here.
        SetUpFrame(kHostBytes);
        filter = new CRecordingFennel();
        statBufs = MakePool("stat", 32768);
        // A zeroed header has a section count of 0, so the block offers no sections until a test
        // lays out the ones it wants.
        std::memset(host->PlaneAddress(0), 0, kHostBytes);
        // The processing windows are filed by frame number. Tests that make a window service
        // register their rectangles for 7, and another number here would leave them unfound.
        M().frameNumber = 7;
        // Channel 0 counts as its camera group's master by default; a slave's test clears this and
        // sets it again.
        M().isMaster = true;
        sFrameExtraInfo extra{};
        extra.frameNumber = 7;
        // The position in the list is the meaning: slot 1 holds the metadata, slot 2 the host
        // block. Slot 0 stays empty in these tests, and a hue map goes into a later slot.
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    }
    void TearDown() override {
        // The filter goes before the pools, so it can still give back what it holds. The bench's
        // own buffers come last.
        delete filter;
        delete statBufs;
        FrameBench::TearDown();
    }
    // Channel 0 of the shipped generation over `client`, its drivers made, and the test frame of
    // the given source size; the request claimed.
    void StartPlain(CPlainFennel& plain, CIspEngineClientFennel& client, uint16_t width,
                    uint16_t height) {
        // Before `Create`, which builds the drivers over this client's image. Set afterwards, it
        // would need a second `Create`.
        plain.D(0).pIspEngClient = &client;
        plain.Create(0);
        sFrameExtraInfo extra{};
        extra.srcWidth = width;
        extra.srcHeight = height;
        // Replaces the entry that `SetUp` filled, which had no source size. Tests that need
        // another flow type or a flag fill it once more.
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
        plain.Claim(0);
        // A failed assertion leaves only this helper; the test that called it goes on. The claimed
        // request stays with the channel until `Return`.
        ASSERT_NE(plain.D(0).curReq.image, nullptr);
    }
    // The same, with a stand-in preview flow started for the channel; `EndWithFlow` gives the
    // request back and stops the flow.
    void StartWithFlow(CPlainFennel& plain, CIspEngineClientFennel& client, CFlowStandIn& flow,
                       uint16_t width, uint16_t height) {
        // The flow and its channel must run before the filter sends anything, since commands go
        // through the flow's own channel.
        ASSERT_EQ(flow.Start(), 0);
        ASSERT_EQ(flow.ChannelStart(0), 0);
        StartPlain(plain, client, width, height);
        // Attached last, so creating the channel and claiming the request happen without a flow.
        // The first `Send` after this sets it up.
        plain.D(0).pPreviewFlow = &flow;
    }
    void TwoStripCorrection(CPlainFennel& plain, CProcWindowService& windows);
    // Takes the flow from the descriptor before it is stopped, then returns the request. It
    // expects one to be claimed, so a test whose `send` returns its own requests claims another
    // before it ends.
    void EndWithFlow(CPlainFennel& plain, CFlowStandIn& flow) {
        plain.D(0).pPreviewFlow = nullptr;
        plain.Return(0, static_cast<uint32_t>(plain.D(0).curReq.index));
        EXPECT_EQ(flow.ChannelStop(0, 1000), 0);
        flow.Stop();
    }
    // Clears the log, runs one frame and returns a copy, so two runs can be compared without one
    // seeing the other's calls. The descriptor keeps its state between them.
    std::vector<std::string> Run(size_t ch = 0) {
        filter->calls.clear();
        filter->Process(ch, frame.entry());
        return filter->calls;
    }
    // The same for one step of a multi-step frame. The step and its mode come from the descriptor,
    // which the test sets first.
    std::vector<std::string> RunStep(size_t ch = 0) {
        filter->calls.clear();
        filter->ProcessStep(ch, frame.entry());
        return filter->calls;
    }

    CRecordingFennel* filter = nullptr;
    CBufferPoolStatic* statBufs = nullptr;
    // Refilled by many tests with another size, flow or buffer list. It must stay filled while a
    // call that was given `entry()` is running.
    sTestEntry frame;
};

using Calls = std::vector<std::string>;

// The groups are kept apart because the kinds of frames combine them differently: a later pass of
// a still, for one, runs only the Bayer group.
const Calls kRaw = {"RsclCropMergeSetup", "BLCSetup", "PDPSetup", "PDCSetup", "FHSSetup"};
const Calls kBayer = {"RNFSetup", "RVFSetup", "HRDSetup", "LSCSetup", "WBGSetup", "HRSetup"};
const Calls kDemosaic = {"DemosaicSetup", "FSCLSetup", "MBNRSetup"};
// In a plain frame this group comes before the luma group. In the last step of a VHDR sequence the
// two change places, so the expectations there join them the other way round.
const Calls kColour = {"CTFSetup", "NFSetup",  "CCMSetup",       "LTMSetup",
                       "GOCSetup", "LCESetup", "ToneCurveSetup", "ColorRangeSetup"};
const Calls kLuma = {"YSHSetup", "SBMSetup"};
const Calls kVision = {"VisionSetup", "BESSetup"};

// Strings the groups together in the order given; an empty list adds nothing. It lets an
// expectation be written in the terms of the sequence.
Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    // Returned by value, so the result can be compared directly with the copy that `Run` returns.
    return all;
}

// Compares the whole list at once: a set-up that is missing, doubled or moved fails it. The
// statistics come before the image size, and the host metadata after the destinations.
TEST_F(AlgoControlFennel, APreviewFrameRunsEveryGroupInItsFixedOrder) {
    const Calls want =
        Join({{"MiscSetup", "FEStatSetup", "ImageSizeSetup"},
              kRaw,
              kBayer,
              kDemosaic,
              kColour,
              kLuma,
              kVision,
              {"FDSetup", "MainProcessingDestSetup", "UpdateHostMetaData", "UpdateProcWindow"}});
    EXPECT_EQ(Run(), want);
    // The statistics set-up is only a recorder here and sets nothing, so this flag is raised by
    // the sequence itself. Sending a frame relies on it to decide whether the statistics areas go
    // to the flow.
    EXPECT_EQ(filter->Fennel(0)->feStatDone, 1);
}

// A channel other than 0 and 2 keeps the depth output's limits of its reset, so they must be
// there; and a raw resize that a frame read back from memory asked for ends with its stream.
TEST_F(AlgoControlFennel, AChannelStartsWithItsVisionSizesAndAStopEndsTheRawResize) {
    // Channel 1, read without any `Create` or `Init`, so the values must come from the filter's
    // construction.
    const auto& d = filter->D(1);
    EXPECT_EQ(d.pdeMaxWidth, 640u);
    EXPECT_EQ(d.pdeMaxHeight43, 480u);
    EXPECT_EQ(d.pdeMaxHeightWide, 360u);
    EXPECT_EQ(d.OutVisPipe0[0], 640u);
    EXPECT_EQ(d.OutVisPipe0[1], 480u);
    // Set by hand, as though the host had asked for the resize, so that the reset has something to
    // clear.
    filter->Fennel(0)->rawResize = 1;
    filter->StreamStopReset(0);
    EXPECT_EQ(filter->Fennel(0)->rawResize, 0);
}

TEST_F(AlgoControlFennel, SkippedGroupsKeepOnlyWhatTheFrameStillNeeds) {
    // Pipe mode 31 leaves every picture group out; a frame of the second raw scaler still has
    // its crop and phase pixels programmed, and its LTM curve is let go.
    filter->D(0).pipeModeCode = 31;
    // This is what brings the crop and phase-pixel set-ups back into a frame that would otherwise
    // leave its raw group out.
    M().strobeMode = static_cast<eStrobeMode>(1);
    M().ae.sequenceAux = -1;
    CBuffer* curve = reinterpret_cast<CBuffer*>(&frame);  // never touched, only cleared
    filter->D(0).ltmSelBuf = curve;
    // Of the raw group only `RsclCropMergeSetup` and `PDPSetup` are left; Bayer, demosaic, colour
    // and luma are gone while statistics, vision, back end and face detection stay.
    EXPECT_EQ(Run(), (Calls{"MiscSetup", "FEStatSetup", "ImageSizeSetup", "RsclCropMergeSetup",
                            "PDPSetup", "VisionSetup", "BESSetup", "FDSetup",
                            "MainProcessingDestSetup", "UpdateHostMetaData", "UpdateProcWindow"}));
    EXPECT_EQ(filter->D(0).ltmSelBuf, nullptr);

    // Without its metadata a frame gets its miscellaneous set-up only.
    sFrameExtraInfo extra{};
    // A list of one empty slot has no metadata at all. The sequence must notice that before it
    // reads any field of the frame.
    frame.Fill({nullptr}, &extra, sizeof(extra));
    EXPECT_EQ(Run(), (Calls{"MiscSetup"}));
}

TEST_F(AlgoControlFennel, AThreePassStillReportsAfterItsSecondPass) {
    sDescr& d = filter->D(0);
    // Both flags mark the frame as a pass of a still. `mpMode` then picks the kind of sequence and
    // `passId` the place in it, counted from 0.
    d.inMultiPass = d.multiPassSeq = 1;
    d.mpMode = 3;
    d.halfResPass = 1;
    d.passId = 1;
    // The whole list of this pass is not of interest, only that it ends with the report to the
    // host.
    const Calls pass1 = Run();
    EXPECT_EQ(pass1.back(), "UpdateProcWindow");
    d.passId = 2;
    // The pass after the report runs the Bayer group and the destinations and tells the host
    // nothing more.
    EXPECT_EQ(Run(), Join({{"MiscSetup", "FEStatSetup", "ImageSizeSetup"},
                           kBayer,
                           {"MainProcessingDestSetup"}}));
    // Mode 2 has four passes: the fourth reports.
    d.mpMode = 2;
    // The passes count from 0, so 3 is the fourth.
    d.passId = 3;
    EXPECT_EQ(Run().back(), "UpdateProcWindow");
}

TEST_F(AlgoControlFennel, AReplayedFrameAskingForNoProcessingTurnsTheChannelOff) {
    // Marks the frame as one that the host sent back; only then is its block searched for the
    // replayed section.
    M().captureType = 5;
    // The replayed section at offset 64 holds level 22.
    auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
    const uint32_t offset = 64;
    // The word at byte 24 of the block says where the section begins. Writing 64 there and the
    // level at byte 64 builds the smallest block that the lookup follows.
    std::memcpy(block + 24, &offset, sizeof(offset));
    const uint16_t level = 22;
    std::memcpy(block + offset, &level, sizeof(level));
    // The three picture groups and the back end are left out, but the destinations and both
    // reports still run, so the host gets its answer for the frame.
    EXPECT_EQ(Run(), (Calls{"MiscSetup", "FEStatSetup", "ImageSizeSetup", "MainProcessingDestSetup",
                            "UpdateHostMetaData", "UpdateProcWindow"}));
    // Kept in the descriptor and not worked out anew per frame; a later frame without such a
    // request finds the channel still off.
    EXPECT_EQ(filter->D(0).camProcMode, 2u) << "stays for the next frames";
}

TEST_F(AlgoControlFennel, MultiStepModesRunTheirSteps) {
    sDescr& d = filter->D(0);
    // Together with `msMode` this selects the step sequence. `RunStep` reads the step from
    // `stepId`, so each run below needs only that field changed.
    d.inMultiStep = 1;
    d.msMode = 4;
    d.stepId = 2;
    // An earlier step of the mode does the VHDR set-up and nothing of the picture path.
    EXPECT_EQ(RunStep(),
              (Calls{"MiscSetup", "ImageSizeSetup", "VHDRSetup", "MainProcessingDestSetup"}));
    d.stepId = 1;  // The last of two: the back end and the host metadata too.
    // The luma group stands before the colour group here, the reverse of a plain frame.
    EXPECT_EQ(
        RunStep(),
        Join({{"MiscSetup", "ImageSizeSetup", "VHDRSetup"},
              kRaw,
              kBayer,
              kDemosaic,
              kLuma,
              kColour,
              {"BESSetup", "MainProcessingDestSetup", "UpdateHostMetaData", "UpdateProcWindow"}}));

    // The pyramid step routes the pyramid and enables the levels the channel asks for.
    filter->Claim(0);
    ASSERT_NE(d.curReq.image, nullptr);
    d.msMode = 3;
    d.stepId = 2;
    d.auxPyrLevels = 3;
    // Output 1 feeds the pyramid in this step. Its format 5 becomes pixel format 21 in the
    // pyramid's record, and its width is passed on unchanged.
    d.out[1].outFormat = 5;
    d.out[1].outW = 640;
    EXPECT_EQ(RunStep(), (Calls{"MiscSetup", "ImageSizeSetup", "MainProcessingDestSetup",
                                "UpdateHostMetaData", "UpdateProcWindow"}));
    const auto* image = static_cast<CIspHWRegConfigFennel*>(d.curReq.image);
    // The shadow keeps what was last written to a route of this image, which spares the test from
    // knowing the register.
    EXPECT_EQ(image->PipeSelectShadow(24), 62u);
    // Two runs of flags: entries 1 to 3 for the three levels asked for, and entries 8 and 9, one
    // fewer, for the second run. Entries 0 and 7, which a VHDR frame with its full-size level
    // sets, stay clear.
    const uint8_t levels[13] = {0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0};
    for (size_t i = 0; i < 13; i++)
        EXPECT_EQ(filter->Fennel(0)->auxPyrLevelEn()[i], levels[i]) << i;
    EXPECT_EQ(filter->Fennel(0)->auxPyrCfg.format, 21);
    EXPECT_EQ(filter->Fennel(0)->auxPyrCfg.width, 640);
    EXPECT_EQ(filter->Fennel(0)->auxPyrCfg.levels, 3) << "the flow lays out as many levels";
    // Given back at once; the pool is shared, and a request kept here would be missing for other
    // tests.
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, RequestsAreClaimedFromTheSharedPoolAndGoBack) {
    std::vector<int32_t> claimed;
    // Ends when the pool has nothing left, so the loop needs no number. If a claim never failed it
    // would not end.
    for (;;) {
        filter->Claim(0);
        if (!filter->D(0).curReq.image)
            break;
        const int32_t index = filter->D(0).curReq.index;
        // The index and the image must belong together, because the finished frame comes back with
        // the index alone.
        EXPECT_EQ(filter->D(0).curReq.image, CIspEngineClientFennel::ppReqList[index]);
        // With a single request per frame the first and the current one are the same.
        EXPECT_EQ(filter->D(0).firstReq.index, index);
        claimed.push_back(index);
    }
    // Equal to the pool's size, so no request was still held by another channel or handed out
    // twice.
    EXPECT_EQ(claimed.size(), CIspEngineClientFennel::nbrOfReq);
    EXPECT_EQ(filter->D(0).curReq.index, kNoRequest);
    // Only one request is free after this, so channel 1 has no choice of index and the comparison
    // below is exact.
    filter->Return(0, static_cast<uint32_t>(claimed[3]));
    filter->Claim(1);
    EXPECT_EQ(filter->D(1).curReq.index, claimed[3]) << "the same request can be claimed again";
    // Channel 0 returns them all, the one that channel 1 holds included, since a return goes by
    // the index.
    for (int32_t index : claimed)
        filter->Return(0, static_cast<uint32_t>(index));
}

// A register of a section that a copy carries.
uint32_t RegisterOf(uint32_t section) {
    sIspSectionRanges ranges;
    // An expectation and not an assertion: the function returns a value, and googletest's `ASSERT`
    // macros can be used only in functions that return nothing.
    EXPECT_TRUE(IspSectionWriteRanges(section, ranges));
    // The first register of the section's first range is enough to tell a copied section from one
    // left out.
    return ranges.ranges[0].start;
}

// Writes marks into the channel's own image and looks for them in the request. `Finish` copies the
// sections the frame uses, so a mark that does not arrive shows a section that was left out.
TEST_F(AlgoControlFennel, AFinishedRequestCarriesTheSectionsAndRoutesTheFrameUses) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(1);
    d.pIspEngClient = &client;
    filter->Create(1);
    CIspHWRegConfigFennel* own = filter->Fennel(1)->pHWRegConfig;
    // The channel's image is the client's and not a copy, so what the drivers write is what
    // `Finish` copies from.
    ASSERT_EQ(own, client.OwnImage());
    ASSERT_NE(own, nullptr);
    // One register of a statistics section and one of a raw section. The two have different
    // conditions for being copied, which the first half of the test separates.
    const uint32_t stats = RegisterOf(18), raw = RegisterOf(26);
    own->WriteRegValue(stats, 0x1234);
    own->WriteRegValue(raw, 0x5678);

    filter->Claim(1);
    auto* request = static_cast<CIspHWRegConfigFennel*>(d.curReq.image);
    filter->Finish(1, &M());
    uint32_t value = 0;
    request->ReadRegValue(raw, value);
    // The raw section goes along in both halves; the statistics section depends on its set being
    // enabled.
    EXPECT_EQ(value, 0x5678u);
    request->ReadRegValue(stats, value);
    EXPECT_NE(value, 0x1234u) << "statistics set 0 is off";
    filter->Return(1, static_cast<uint32_t>(d.curReq.index));

    d.statSet[0].enabled = 1;
    M().strobeMode = static_cast<eStrobeMode>(1);  // the second raw scaler's mode
    // A new claim gives a new image to look at, since the previous request went back above.
    filter->Claim(1);
    request = static_cast<CIspHWRegConfigFennel*>(d.curReq.image);
    filter->Finish(1, &M());
    request->ReadRegValue(stats, value);
    EXPECT_EQ(value, 0x1234u);
    // The route's value depends on the channel, here 1; with channel 0 a constant would pass
    // unnoticed.
    EXPECT_EQ(request->PipeSelectShadow(25), 1u + 4) << "channel + 4";
    EXPECT_EQ(request->PipeSelectShadow(27), 41u);
    filter->Return(1, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, AStartingChannelLoadsItsDefaultsAndTables) {
    // A reference into the filter: the same name shows the values of the construction first and
    // those of `Init` further down.
    const sFennelChannel& f = *filter->Fennel(0);
    EXPECT_EQ(f.hrdParam, 128);
    EXPECT_EQ(f.sizeSetupFlag, 1);
    EXPECT_EQ(filter->D(0).CTFPixFmt, 3);
    EXPECT_EQ(f.rnfRadialGainOut[256], 4096);
    // The set-up's default destinations, which the tests on the flow build on.
    EXPECT_EQ(f.destMask[0], 0x80FDu);

    CIspEngineClientFennel client("client", nullptr, 0, true);
    filter->D(0).pIspEngClient = &client;
    // Set before `Init`, which sums up the per-output flags into `tileGDCAnyEn`.
    filter->D(0).tileGDC[1] = 1;
    filter->Create(0);
    filter->Init(0);
    // The filter has channels 0 and 1. The call must return without touching anything, not even
    // the tables of another channel.
    filter->Init(3);  // beyond the last channel: nothing
    const CIspHWRegConfigFennel& image = *client.OwnImage();
    EXPECT_EQ(image.TableEntry(kTableOutputCurve, 0, 1), 1152u);
    EXPECT_EQ(image.TableEntry(kTableToneCurve, 0, 4), 228u);
    // Plane 2, entry 5 is five eighths of full scale: 65535 x 5 / 8 = 40959 rounded down. The same
    // entry of plane 0 is 0, so the planes were not mixed up.
    EXPECT_EQ(image.TableEntry(kTableColourLattice, 2, 5), 40959u) << "blue follows b";
    EXPECT_EQ(image.TableEntry(kTableColourLattice, 0, 5), 0u);
    EXPECT_EQ(image.TableEntry(kTableReciprocal, 0, 1), 18725u);
    // One more than a 16-bit value can hold, so this table has to be kept in a wider type than the
    // curves written to the gamma stage.
    EXPECT_EQ(f.toneCurveDefault[256], 65536u);
    EXPECT_EQ(f.tileGDCAnyEn, 1);
    // Without a lens model the strength still has to have a usable value, since a frame may be
    // corrected before any calibration arrives.
    EXPECT_FLOAT_EQ(filter->D(0).GDCStrength[0], 1.0f) << "no lens data";
    EXPECT_FLOAT_EQ(f.hdrScoreParam.lead, -0.026717f);
    EXPECT_FLOAT_EQ(f.hdrScoreParam.coeff[5], 0.94319f);
    EXPECT_EQ(f.statCscDefault[1][0], 4899);
    EXPECT_EQ(f.statCscDefault[1][18], 6757);
}

TEST_F(AlgoControlFennel, TheWideChannelTakesItsLensModelFromTheLensPairs) {
    // Held by pointer so that its life can end in the middle of the test. The filter is never
    // given it and finds it while it exists.
    auto multi = std::make_unique<CDistMultiDrv>("DistMulti", nullptr);
    sDistortionCalData wide;
    // Cleared as a whole so that coefficients the test does not name are 0 and any padding is
    // defined.
    std::memset(&wide, 0, sizeof(wide));
    wide.version = kDistortionCalH2;
    wide.h2.efl = 4;
    wide.h2.pixSize_um = 1.4;
    wide.h2.oc_x = 0.02;
    wide.h2.baseCoef[1] = 0.7;
    wide.h2.baseInverseCoef[1] = -0.6;
    wide.h2.dynCoef[2] = 0.05;

    // The pair exists but the wide camera has no calibration: no model.
    multi->AddLensPair(kLensPairTeleWide);
    // The first attempt, with a lens pair known but no calibration for its wide camera. The result
    // must be the same as with no pair at all.
    filter->Init(0);
    EXPECT_EQ(filter->Fennel(0)->gdcCfgValid, 0);
    sGdcCfg cfg{};
    EXPECT_EQ(filter->GetGDCConfig(0, &cfg), 0);

    multi->SetCalibrationData(kDistCamWide, &wide, nullptr);
    // A value that `Init` must replace. If it left the strength alone the later check on 1.0 would
    // see this one.
    filter->D(0).GDCStrength[0] = -1.0f;
    filter->Init(0);
    const sGdcCfg& lens = filter->Fennel(0)->gdcCfg;
    EXPECT_EQ(filter->Fennel(0)->gdcCfgValid, 1);
    // The record holds doubles and the model partly floats, so these are compared with float
    // tolerance. The polynomial coefficients stay doubles and must match exactly.
    EXPECT_FLOAT_EQ(lens.oc_X, 0.02f);
    EXPECT_EQ(lens.baseCoef[1], 0.7);
    EXPECT_EQ(lens.baseInverseCoef[1], -0.6);
    EXPECT_EQ(lens.dynCoef[2], 0.05);
    EXPECT_FLOAT_EQ(lens.pixSize_um, 1.4f);
    EXPECT_FLOAT_EQ(lens.dynamicFactor, static_cast<float>(4000.0 / 996));
    EXPECT_FLOAT_EQ(filter->D(0).GDCStrength[0], 1.0f);
    EXPECT_FLOAT_EQ(filter->D(0).GDCStrength[1], 1.0f);
    // A copy for the caller, which does not change when the channel loads another model.
    ASSERT_EQ(filter->GetGDCConfig(0, &cfg), 1);
    EXPECT_EQ(cfg.baseInverseCoef[1], -0.6);
    EXPECT_EQ(filter->GetGDCConfig(2, &cfg), 0) << "channel 2 has no distortion camera";

    // The channel still has its copied model, but with the lens driver gone the question is
    // answered with 0 again.
    multi.reset();
    EXPECT_EQ(filter->GetGDCConfig(0, &cfg), 0);
}

TEST_F(AlgoControlFennel, ComponentsMirrorTheirEnablesAndKeepTheirRegions) {
    // Given as origin and size, stored as corners: 10 + 100 = 110 and 20 + 50 = 70.
    filter->SetComponentRegion(0, 5, {10, 20, 100, 50});
    const sComponentRegion& r = filter->Fennel(0)->componentRegion[5];
    EXPECT_EQ((std::vector<uint32_t>{r.sx, r.sy, r.ex, r.ey}),
              (std::vector<uint32_t>{10, 20, 110, 70}));
    sBTRect back{};
    filter->GetComponentRegion(0, 5, &back);
    // Reading back turns the corners into origin and size again, so the round trip must give what
    // went in.
    EXPECT_EQ(back, (sBTRect{10, 20, 100, 50}));
    filter->SetComponentRegion(0, 23, {1, 1, 1, 1});  // programmed, not stored
    EXPECT_EQ(filter->Fennel(0)->componentRegion[23].ex, 0u);

    filter->EnableComponent(0, 5, true);
    // The descriptor flag for this component says off, so switching it on clears `goc1Off` and
    // switching it off sets it.
    filter->EnableComponent(0, 29, true);  // mirrored inverted
    filter->EnableComponent(0, 44, true);
    filter->EnableComponent(0, 45, true);
    // One past the last channel. The check on `DPCEn` below still finds channel 0's flag set, so
    // the call did not fall through to a valid channel.
    filter->EnableComponent(kChannels, 5, false);
    EXPECT_EQ(filter->D(0).DPCEn, 1);
    EXPECT_EQ(filter->Fennel(0)->goc1Off, 0);
    filter->EnableComponent(0, 29, false);
    EXPECT_EQ(filter->Fennel(0)->goc1Off, 1);
    EXPECT_EQ(filter->D(0).MBNRHWEn[2], 1);
}

TEST_F(AlgoControlFennel, FrontEndStatisticsGetTheirHeaderAndReachTheirConsumers) {
    // Pipes to receive what the filter sends. Each is attached to itself because there is no
    // consumer filter in the test, only `Pend`.
    CPipe ae("ae", nullptr, 4), awb("awb", nullptr, 4), fod("fod", nullptr, 4);
    ae.AttachFilter(&ae);
    awb.AttachFilter(&awb);
    fod.AttachFilter(&fod);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_AE, &ae), 0);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_AWB, &awb), 0);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_FOD, &fod), 0);
    M().syncWord.groupSize = 2;  // a frame of a synchronised pair
    sAlgoControlStatSet& set = filter->D(0).statSet[0];
    set.statsOn = 1;
    // The set's header is a template in the descriptor. The statistics intake copies it in front
    // of the measured data, which is why the test fills it here and reads it from the buffer.
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
    hdr->totalSize = 20480;
    hdr->tileColumns = 16;

    // The processed frame's record: AE runs this frame, white balance does not.
    sAlgoControlProcessedFrame record{};
    record.frameNumber = 7;
    // One bit for each consumer whose turn the frame is. Bit 0 alone sends the buffer to AE and
    // leaves the white balance pipe empty.
    record.decimRun = 1;
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));

    // Taken from the pool with one reference, which belongs to the statistics set and goes back
    // with `FreeStats`.
    CBuffer* fe0 = statBufs->Get(kfx::os::kNoWait);
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* record0 = setPool->Get(kfx::os::kNoWait);
    auto* statSet = static_cast<sStatBufferSet*>(record0->PlaneAddress(0));
    *statSet = {};
    // The remaining pointers of the set are null, and the intake has to pass over them.
    statSet->pFE0 = fe0;
    CBuffer* bufs[1] = {record0};
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});

    const auto* copied = static_cast<const _FE_3A_Stats_Fennel*>(fe0->PlaneAddress(0));
    EXPECT_EQ(copied->tileColumns, 16);
    // The payload becomes the header's `totalSize` of 20480, not the 32768 bytes the buffer could
    // hold, so a consumer reads only what was measured.
    EXPECT_EQ(fe0->Payload(0), 20480u);
    kfxMsg msg;
    ASSERT_EQ(ae.Pend(&msg, kfx::os::kNoWait), 0);
    EXPECT_EQ(msg.body.list.buffers[0], fe0);
    EXPECT_EQ(msg.body.list.buffers[1], meta);
    // The message has its own references beside the set's. Whoever takes it must release every
    // filled slot, or the pool count at the end comes out short.
    for (size_t i = 0; i < msg.BufferSlots(); i++)
        if (msg.body.list.buffers[i])
            msg.body.list.buffers[i]->Release();
    EXPECT_NE(awb.Pend(&msg, kfx::os::kNoWait), 0);
    // The finger-occlusion detector takes the statistics and the metadata of a paired frame,
    // and nothing of a frame taken alone.
    const bool paired = fod.Pend(&msg, kfx::os::kNoWait) == 0;
    EXPECT_TRUE(paired);
    if (paired) {
        EXPECT_EQ(msg.body.list.count, 2u);
        EXPECT_EQ(msg.body.list.buffers[0], fe0);
        EXPECT_EQ(msg.body.list.buffers[1], meta);
        for (size_t i = 0; i < msg.BufferSlots(); i++)
            if (msg.body.list.buffers[i])
                msg.body.list.buffers[i]->Release();
    }
    // A group of one is a frame taken alone. The same buffers go through again; only the occlusion
    // detector's message must be missing.
    M().syncWord.groupSize = 1;
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});
    EXPECT_NE(fod.Pend(&msg, kfx::os::kNoWait), 0);
    ASSERT_EQ(ae.Pend(&msg, kfx::os::kNoWait), 0);
    for (size_t i = 0; i < msg.BufferSlots(); i++)
        if (msg.body.list.buffers[i])
            msg.body.list.buffers[i]->Release();

    // Every reference of the record goes back once.
    filter->FreeStats(1, bufs);
    // The pointer is cleared with the release, so a second `FreeStats` on the same record could
    // not release the buffer again.
    EXPECT_EQ(statSet->pFE0, nullptr);
    // All four buffers of the pool are back, so neither the intake nor the two messages kept a
    // reference.
    EXPECT_EQ(statBufs->BufferInPoolGet(), 4u);
    record0->Release();
    // The pipes are locals of this test; they let go of their consumer before they end.
    ae.AttachFilter(nullptr);
    awb.AttachFilter(nullptr);
    fod.AttachFilter(nullptr);
    delete setPool;
}

TEST_F(AlgoControlFennel, StatisticsFollowTheirDecimationAndCropAndTellTheHost) {
    sDescr& d = filter->D(0);
    for (size_t s = 0; s < 2; s++) {
        d.statSet[s].statsOn = 1;
        // The decimation is a shift: 1 across halves 1920 to 960, and 2 down quarters 1080 to 270.
        // The two axes differ so that a swap shows.
        d.statSet[s].decimationCfg[0] = 1;
        d.statSet[s].decimationCfg[1] = 2;
        d.statSet[s].decimationUpdate = 1;
        d.statSet[s].cropScaleWindow = {0, 0, 1920, 1080};
    }
    // The statistics crop is this rectangle moved by the sensor region's origin: 100 + 16 = 116
    // and 50 + 8 = 58, with the size of the zoom crop.
    M().zoomCrop = {16, 8, 1904, 1072};
    M().sensorRegion = {100, 50, 2000, 1200};
    M().ae.digitalGain = 5000;  // beyond the statistics stage: 276/256 of it is left over
    M().ae.digitalGainRest = 256;
    M().af.captureIntent = 1;
    M().frameRateQ8 = 60 * 256;
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    // The offsets leave each section its room in the block. Sections without an offset do not
    // exist for the filter, and it must go on without them.
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = 268;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AF)] = 1028;
    filter->FEStat(0, frame.entry());

    const auto* hdr = reinterpret_cast<const _FE_3A_Stats_Fennel*>(d.statSet[1].pStatHeader);
    EXPECT_EQ(hdr->shiftX, 1);
    EXPECT_EQ(hdr->shiftY, 2);
    EXPECT_EQ(hdr->decimatedWidth, 960);
    EXPECT_EQ(hdr->decimatedHeight, 270);
    EXPECT_EQ(hdr->scaleX, 0x10000u);
    EXPECT_EQ(d.statSet[0].statInCrop, (sBTRect{116, 58, 1904, 1072}));
    // The request for new decimation is used up by the frame. The second call further down relies
    // on that.
    EXPECT_EQ(d.statSet[0].decimationUpdate, 0);
    EXPECT_EQ(d.statSet[1].enabled, 1);
    EXPECT_EQ(d.statSet[0].denseAFOff, 1) << "fast focus at 60 frames a second";
    // Both sets were on. Applied once for each, 276/256 would have been squared and the rest would
    // read about 297.
    EXPECT_EQ(M().ae.digitalGainRest, 276) << "applied once for both sets";
    std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes);
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedInput>(block)->statsShiftY, 2);
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedAF>(block)->faceWindowIndex, 0xFFFFu);

    // Unchanged crop and decimation: nothing is programmed again.
    reinterpret_cast<_FE_3A_Stats_Fennel*>(d.statSet[1].pStatHeader)->shiftX = 9;
    filter->FEStat(0, frame.entry());
    EXPECT_EQ(hdr->shiftX, 9);
    // A pipe mode of the statistics alone turns set 0 on with its shifts reset.
    d.statSet[0].statsOn = 0;
    d.pipeModeCode = 7;
    // A changed crop forces the sets to be programmed again, so the new pipe mode has a chance to
    // show its effect.
    M().zoomCrop.x = 20;
    filter->FEStat(0, frame.entry());
    EXPECT_EQ(d.statSet[0].enabled, 1);
    // The shift was 1 from the first frame. Set 0 was not asked for by `statsOn`, so it measures
    // undecimated.
    EXPECT_EQ(d.statSet[0].xShift, 0);
}

// A bracket's frame keeps its focus windows, and the host still hears of the face window in
// force: none, whatever a block that comes back held.
TEST_F(AlgoControlFennel, ABracketsFrameTellsTheHostTheFaceWindowInForce) {
    sDescr& d = filter->D(0);
    d.statSet[0].statsOn = 1;
    // A bracket set-up of the windows exists and the frame is part of the bracket, the two
    // conditions that keep the focus windows from being programmed.
    d.statSet[0].afBracketConfigured = 1;
    M().ae.bracketingActive = 1;
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AF)] = 1028;
    std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes);
    auto* af = HostSectionGet<sCIspMetaDataSharedAF>(block);
    // Left-over contents as a block that comes round again would have them; a path that skipped
    // the face window altogether would leave them standing.
    af->faceWindowIndex = 3;
    af->faceRect = {10, 20, 30, 40};
    filter->FEStat(0, frame.entry());
    EXPECT_EQ(af->faceWindowIndex, 0xFFFFu);
    EXPECT_EQ(af->faceRect.width, 0u);
}

TEST_F(AlgoControlFennel, TheFirstFrameSetsTheFlowUpAndAMaskTurnedOffSetsItUpAgain) {
    CFlowStandIn flow;
    ASSERT_EQ(flow.Start(), 0);
    ASSERT_EQ(flow.ChannelStart(0), 0);
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    // The flow is attached without `StartWithFlow` because this test uses the fixture's recording
    // filter and sends frames without running their set-ups.
    d.pPreviewFlow = &flow;
    filter->Create(0);
    // The output is smaller than its buffer on purpose, so the set-up record must show an offset:
    // (1920 - 1280) / 2 = 320 and (1080 - 720) / 2 = 180.
    d.out[0] = {.outW = 1280,
                .outH = 720,
                .outFormat = 1,
                .En = 1,
                .besExtraLines = 8,
                .besBufWidth = 1920,
                .besBufHeight = 1080,
                .outPackType = 2};
    sFrameExtraInfo extra{};
    extra.srcWidth = 4032;
    extra.srcHeight = 3024;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    // The ISP input as the frame geometry leaves it, in the frame's raw format (code 4).
    d.inputWidth = 4032;
    d.inputHeight = 3024;
    d.inPixelFormat = RawDmaFormat(4);

    // Stands in the descriptor as the frame's own set-up would have left it. The flow's set-up
    // remembers it in `fdOutAtSetup`.
    d.fdDone = 1;  // the frame's face detection was programmed

    filter->Claim(0);
    filter->Send(0, frame.entry());
    // One command and nothing before it: a flow that never ran is neither stopped nor left first.
    EXPECT_EQ(flow.commands, (std::vector<std::string>{"SetupFlow"}));
    EXPECT_EQ(d.previewFlowStarted, 1) << "and started";
    EXPECT_EQ(filter->Fennel(0)->fdOutAtSetup, 1) << "the set-up keeps the face detection's output";
    EXPECT_EQ(flow.setup.engineClient, &client);
    EXPECT_EQ(flow.setup.inputConfig.width, 4032);
    EXPECT_EQ(flow.setup.inputConfig.format, 9) << "raw code 4";
    EXPECT_EQ(flow.setup.outStream.x, 320) << "centred in its buffer";
    EXPECT_EQ(flow.setup.outStream.y, 180);
    // 720 lines and 8 extra ones. The offset above is centred on the 720 alone; with the extra
    // lines counted it would be 176.
    EXPECT_EQ(flow.setup.outStream.height, 728) << "with the extra lines";
    EXPECT_EQ(flow.setup.outStream.format, 18);
    // Built by the same function the filter uses, so the test checks which mask and flags went in
    // and not the layout of the word.
    EXPECT_EQ(flow.setup.dstEn, DestinationWord(0x80FD, false, false, false));
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));

    // Tells the filter that a frame went out before, which makes the next one a frame for a
    // running flow.
    d.framesSent[0] = 1;
    filter->Claim(0);
    filter->Send(0, frame.entry());
    EXPECT_EQ(flow.commands.size(), 1u) << "a running flow is not set up again";
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));

    // Clearing the destinations takes away something the flow was set up for, and that cannot be
    // changed while it runs.
    filter->Fennel(0)->destMask[0] = 0;
    d.fdDone = 0;
    filter->Claim(0);
    filter->Send(0, frame.entry());
    // Stop, exit and set-up must come in this order; the flow takes no new set-up while the old
    // one stands.
    EXPECT_EQ(flow.commands,
              (std::vector<std::string>{"SetupFlow", "StopFlow", "ExitFlow", "SetupFlow"}));
    EXPECT_EQ(filter->Fennel(0)->fdOutAtSetup, 0);
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));
    // A new output size sets it up again, once.
    d.outSizeChanged = 1;
    filter->Claim(0);
    filter->Send(0, frame.entry());
    filter->Send(0, frame.entry());
    EXPECT_EQ(flow.commands.size(), 7u);
    EXPECT_EQ(d.outSizeChanged, 0);
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));
    // The replay input changed: once more, and only once.
    d.vioReplayChanged = 1;
    filter->Claim(0);
    filter->Send(0, frame.entry());
    filter->Send(0, frame.entry());
    EXPECT_EQ(flow.commands.size(), 10u);
    EXPECT_EQ(d.vioReplayChanged, 0);
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));
    // A set-up the flow refuses starts nothing and is reported; the next frame tries again.
    flow.commands.clear();
    // From here the flow refuses. The old set-up is gone by the time the new one fails, so the
    // channel is left with a stopped flow.
    flow.setupResult = -1;
    d.outSizeChanged = 1;
    filter->Claim(0);
    filter->Send(0, frame.entry());
    EXPECT_EQ(flow.commands, (std::vector<std::string>{"StopFlow", "ExitFlow", "SetupFlow"}));
    EXPECT_EQ(d.previewFlowStarted, 0);
    // The failure is kept in the descriptor and cleared by the set-up that succeeds, so others can
    // learn of it in between.
    EXPECT_EQ(d.previewSetupFailed, 1);
    flow.setupResult = 0;
    filter->Send(0, frame.entry());
    // Three commands from the refused attempt and one from the retry. Nothing was running, so the
    // retry needs neither stop nor exit.
    EXPECT_EQ(flow.commands.size(), 4u);
    EXPECT_EQ(flow.commands.back(), "SetupFlow");
    EXPECT_EQ(d.previewFlowStarted, 1);
    EXPECT_EQ(d.previewSetupFailed, 0);
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));
    EXPECT_EQ(flow.ChannelStop(0, 1000), 0);
    flow.Stop();
}

// The raw scaler reads its static defect list through the flow: the frame's request carries the
// list with its entry count and the dynamic outputs' line length; a frame without a list hands
// none.
TEST_F(AlgoControlFennel, TheFlowTakesTheFramesStaticDefectListWithItsRequest) {
    // The lists' pool outlives the flow, which holds a list until its channel stops.
    std::unique_ptr<CBufferPoolStatic> lists(MakePool("staticDPC", 2400));
    CFlowStandIn flow;
    ASSERT_EQ(flow.Start(), 0);
    ASSERT_EQ(flow.ChannelStart(0), 0);
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    d.pPreviewFlow = &flow;
    filter->Create(0);
    d.out[0] = {.outW = 1920, .outH = 1080, .outFormat = 1, .En = 1};
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, lists.get()), 0);
    // A defect is one word: the column in the low 13 bits and the row from bit 13. The first entry
    // is column 20, row 10.
    const uint32_t table[] = {20 | 10u << 13, 17 | 9u << 13, 5 | 3u << 13};
    std::memcpy(d.staticDefectTable[0].data, table, sizeof(table));
    // The table's size counts bytes, so three entries are 12. It is reset at the end because the
    // table belongs to the descriptor.
    d.staticDefectTable[0].size = sizeof(table);
    const sFennelChannel& f = *filter->Fennel(0);
    // One whole frame: the defect set-up builds the list, the hand-off gives it to the flow, and
    // the request goes back. The set-up has to come first, as the request takes the list it finds
    // in the channel.
    const auto send = [&] {
        filter->Claim(0);
        filter->PDC(0, frame.entry());
        filter->Send(0, frame.entry());
        filter->Return(0, static_cast<uint32_t>(d.curReq.index));
        Sleep(2);
    };

    send();
    const sFlowBaseAlgDataInfo& alg = flow.info[0].algData;
    ASSERT_NE(f.staticDpcBuf[0], nullptr);
    EXPECT_EQ(alg.rsclAuxBuffer0, f.staticDpcBuf[0]);
    // The entries of the whole table, since the frame has no crop that would leave any of them
    // out.
    EXPECT_EQ(alg.rsclAuxLength0, 3u);
    EXPECT_EQ(alg.rsclAuxBuffer1, nullptr) << "scaler 1 is not in use";
    EXPECT_EQ(alg.rsclSideLength, 4096u);
    // Channel and flow point to the same buffer with a reference each, so the pool is one short
    // and not two.
    EXPECT_EQ(lists->BufferInPoolGet(), 3u) << "the flow holds its own reference";
    d.framesSent[0] = 1;
    send();
    EXPECT_EQ(alg.rsclAuxBuffer0, f.staticDpcBuf[0]) << "the same list, kept by window";
    // Still one buffer after a second frame: the flow replaced its reference to the list by one to
    // the same list.
    EXPECT_EQ(lists->BufferInPoolGet(), 3u);

    // The flow's stop gives its list back.
    ASSERT_EQ(flow.StopFlow(0), 0);
    Sleep(2);
    EXPECT_EQ(flow.info[0].algData.rsclAuxBuffer0, nullptr);
    d.pPreviewFlow = nullptr;
    d.previewFlowStarted = 0;
    EXPECT_EQ(flow.ChannelStop(0, 1000), 0);
    flow.Stop();
    filter->StopReset(0);
    EXPECT_EQ(lists->BufferInPoolGet(), 4u);
    // The pool is a local here, so the filter must forget it before the filter itself is torn
    // down.
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, nullptr), 0);
    d.staticDefectTable[0].size = 0;
}

// A statistics set that runs tells the preview flow, before the flow starts and with every frame,
// where in its statistics buffer each area goes; each of the set's statistics DMAs is switched on
// or off once, when the areas the header lays out come or go.
TEST_F(AlgoControlFennel, AStatisticsSetsAreasAndDmasReachThePreviewFlow) {
    CPlainFennel plain;
    CFlowStandIn flow;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartWithFlow(plain, client, flow, 1920, 1080);
    // `StartWithFlow` claimed a request, but each `send` below claims its own. Returning it here
    // keeps the two apart.
    plain.Return(0, static_cast<uint32_t>(plain.D(0).curReq.index));
    sDescr& d = plain.D(0);
    sFennelChannel& f = *plain.Fennel(0);
    d.statSet[0].enabled = 1;
    auto& h = *reinterpret_cast<_FE_3A_Stats_Fennel*>(d.statSet[0].pStatHeader);
    // The tiles come first and the miscellaneous area begins right after them. The frame's record
    // for the flow is made from these four fields.
    h.tileOffset = kStatTileAreaOffset;
    h.tileSize = 16 * 12 * 64;
    h.miscOffset = kStatTileAreaOffset + h.tileSize;
    h.miscDmaSize = 3072 + 4736;
    // Says that this frame's statistics were set up. The test sets it because it calls only the
    // hand-off, and clears it later to see the record left out.
    f.feStatDone = 1;
    const auto send = [&] {
        // The log is emptied for each frame, so the returned list is what this frame sent and
        // nothing older.
        flow.commands.clear();
        plain.Claim(0);
        plain.Send(0, frame.entry());
        plain.Return(0, static_cast<uint32_t>(d.curReq.index));
        return flow.commands;
    };

    // The flow is set up first, then told the areas, then the DMAs are switched on. The later
    // steps tell the two apart: 2/9 writes the miscellaneous area, 2/10 the tiles.
    EXPECT_EQ(send(),
              (Calls{"SetupFlow", "StatsBuffer 0", "EnableDma 2/9 on", "EnableDma 2/10 on"}));
    // In the flow's record the miscellaneous area is region 0 and the tiles region 1, the reverse
    // of their order in the buffer.
    EXPECT_EQ(flow.statsBuf[0].regions[0].offset, h.miscOffset);
    EXPECT_EQ(flow.statsBuf[0].regions[0].length, h.miscDmaSize);
    EXPECT_EQ(flow.statsBuf[0].regions[1].offset, kStatTileAreaOffset);
    EXPECT_EQ(flow.statsBuf[0].regions[1].length, 16u * 12 * 64);
    EXPECT_EQ(flow.statsBuf[0].pixBuffer, nullptr) << "no pixel output";
    d.framesSent[0] = 1;
    EXPECT_EQ(send(), (Calls{"StatsBuffer 0"})) << "steady DMAs are not sent again";
    // The tiles switched off: their DMA goes off, once.
    h.tileSize = 0;
    // Set 0 still runs, so its areas are sent again, while only the DMA of the vanished area is
    // switched.
    EXPECT_EQ(send(), (Calls{"StatsBuffer 0", "EnableDma 2/10 off"}));
    // Set 1 runs, and set 0 stops: set 0's DMAs go off, set 1's on with its own ids; a frame
    // whose statistics set-up did not run sends no record.
    d.statSet[0].enabled = 0;
    d.statSet[1].enabled = 1;
    auto& h1 = *reinterpret_cast<_FE_3A_Stats_Fennel*>(d.statSet[1].pStatHeader);
    h1.tileOffset = kStatTileAreaOffset;
    h1.tileSize = 64;
    f.feStatDone = 0;
    EXPECT_EQ(send(), (Calls{"EnableDma 2/9 off", "EnableDma 2/25 on"}));
    // `EndWithFlow` returns the request the descriptor names, so there has to be one.
    plain.Claim(0);
    EndWithFlow(plain, flow);
}

// The host's tone table of a frame from memory goes back once its frame is with the flow; a live
// frame's stays for the frames after it.
TEST_F(AlgoControlFennel, AFrameFromMemoryGivesTheHostsToneTableBackOnceItIsWithTheFlow) {
    CPlainFennel plain;
    CFlowStandIn flow;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartWithFlow(plain, client, flow, 1920, 1080);
    sDescr& d = plain.D(0);
    // Declared after the flow and the client; the buffers it lends are back before the end of each
    // round, so the order does not matter to them.
    std::unique_ptr<CBufferPoolStatic> tables(MakePool("LTMAux", 64));
    // The live frame comes first and sets the flow up; the frame from memory then finds it
    // running. Both use the request that `StartWithFlow` claimed.
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory);
        d.inputFromMemory = fromMemory;
        d.ltmManualBuf = tables->Get(kfx::os::kNoWait);
        ASSERT_NE(d.ltmManualBuf, nullptr);
        plain.Send(0, frame.entry());
        // A frame from memory has its pointer cleared and the buffer released, so the pool is full
        // again at 4. The live frame leaves both as they were.
        EXPECT_EQ(d.ltmManualBuf == nullptr, fromMemory);
        EXPECT_EQ(tables->BufferInPoolGet(), fromMemory ? 4u : 3u);
        // The live frame's reference is still the test's to give back; for the other one the
        // pointer is already null.
        if (d.ltmManualBuf)
            d.ltmManualBuf->Release();
        d.ltmManualBuf = nullptr;
        d.framesSent[0] = 1;
    }
    EndWithFlow(plain, flow);
}

TEST_F(AlgoControlFennel, TheFlowsSynchronisedOutputFollowsTheFrame) {
    CFlowStandIn flow;
    ASSERT_EQ(flow.Start(), 0);
    ASSERT_EQ(flow.ChannelStart(0), 0);
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    d.pPreviewFlow = &flow;
    filter->Create(0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    filter->Claim(0);
    filter->Send(0, frame.entry());
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));
    // The set-up alone does not turn the synchronised output on; it takes a frame that wishes for
    // it.
    EXPECT_FALSE(flow.SyncOutEnabled());
    // The flow keeps its output on while any of its channels streams, so only what the filter
    // last told it shows the frames' wish.
    for (uint8_t want : {1, 1, 0, 1}) {
        // The wish is set before the claim, as a frame's processing would do. The sequence 1, 1,
        // 0, 1 covers a repeat, a withdrawal and a new wish.
        filter->SyncOutput(want);
        filter->Claim(0);
        filter->Send(0, frame.entry());
        filter->Return(0, static_cast<uint32_t>(d.curReq.index));
        // Stays true even in the round that withdraws the wish, which is why the check on the
        // value last sent stands beside it.
        EXPECT_TRUE(flow.SyncOutEnabled());
        EXPECT_EQ(filter->SyncOutputSent(), want);
    }
    // A stopped stream tells the flow again.
    filter->StreamStopReset(0);
    // The copy of what was sent is cleared without a word to the flow, so that the first wish of
    // the next stream counts as a change.
    EXPECT_EQ(filter->SyncOutputSent(), 0);
    EXPECT_EQ(flow.ChannelStop(0, 1000), 0);
    flow.Stop();
}

// A frame handed to the preview flow by a fresh filter and flow: the descriptor and the frame's
// metadata arranged first, then `frames` frames sent, the first setting the flow up.
struct sFlowRun {
    // Both objects live on the heap, so the plain pointers that go into the descriptor do not
    // depend on where this record lies. The record has to outlive the use of the filter, and `End`
    // clears the pointers before it goes.
    std::unique_ptr<CFlowStandIn> flow = std::make_unique<CFlowStandIn>();
    std::unique_ptr<CIspEngineClientFennel> client =
        std::make_unique<CIspEngineClientFennel>("client", nullptr, 0, true);
};

class FlowSteps : public AlgoControlFennel {
protected:
    // A fresh filter for channel 0 with a started stand-in flow.
    void Fresh(sFlowRun& run) {
        // The fixture's filter is replaced for each case. Table tests run many cases in one test,
        // and a descriptor with traces of the last case would make the order of the table matter.
        delete filter;
        filter = new CRecordingFennel();
        // Clears the fields that a case's arrangement wrote. The frame number is 0 after this, not
        // the 7 that the fixture gave.
        std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
        // The clearing took this flag too; without it every case would run as a slave's.
        M().isMaster = true;
        ASSERT_EQ(run.flow->Start(), 0);
        ASSERT_EQ(run.flow->ChannelStart(0), 0);
        sDescr& d = filter->D(0);
        d.pIspEngClient = run.client.get();
        d.pPreviewFlow = run.flow.get();
        filter->Create(0);
        sFrameExtraInfo extra{};
        extra.srcWidth = 1920;
        extra.srcHeight = 1080;
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    }
    void Send() {
        sDescr& d = filter->D(0);
        // A whole claim, send and return for each frame, so the pool is balanced whatever the
        // number of frames.
        filter->Claim(0);
        filter->Send(0, frame.entry());
        filter->Return(0, static_cast<uint32_t>(d.curReq.index));
        // From the second call on the flow counts as running, so a first `Send` shows the set-up
        // and the later ones only what changed.
        d.framesSent[0]++;
    }
    // The same flow as the channel's still flow, with the still's request.
    void AsStillFlow(sFlowRun& run) {
        // Moves the same flow object to the still's place. The preview pointer is cleared, so a
        // command in its log can only have come from the still's path.
        filter->D(0).pPreviewFlow = nullptr;
        filter->D(0).pStillFlow = run.flow.get();
    }
    void SendStill() {
        sDescr& d = filter->D(0);
        filter->Claim(0);
        filter->SendStill(0, frame.entry());
        filter->Return(0, static_cast<uint32_t>(d.curReq.index));
        // Stills have their own counter, since a still flow can be new while the preview flow has
        // long been running.
        d.framesSent[1]++;
    }
    void End(sFlowRun& run) {
        // Cleared before the flow stops, so the filter no longer points to it when the run's
        // objects go.
        filter->D(0).pPreviewFlow = nullptr;
        filter->D(0).pStillFlow = nullptr;
        EXPECT_EQ(run.flow->ChannelStop(0, 1000), 0);
        run.flow->Stop();
    }
    static size_t Count(const std::vector<std::string>& v, const std::string& what) {
        // Whole lines are compared: "Select 0 on" does not count "Select 0 on held" or "Select 0
        // on pass 3".
        return static_cast<size_t>(std::count(v.begin(), v.end(), what));
    }
};

bool SameStream(const sFlowBaseOutStrmConfig& a, const sFlowBaseOutStrmConfig& b) {
    // Compares field by field. The fifth value of the records in the tables below, written as 0,
    // belongs to a field that is left out here.
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.format == b.format && a.packType == b.packType && a.flags == b.flags;
}

// What the set-up of a flow gives it besides its set-up record: the input of the hue-map step
// and of a replayed frame, streams 2 to 4 and the vision destination.
TEST_F(FlowSteps, TheFlowsSetUpConfiguresTheInputsStreamsAndDestinationsTheFrameUses) {
    using Arrange = std::function<void(sDescr&, sFennelChannel&, sMetaData&)>;
    using Check = std::function<void(const CFlowStandIn&)>;
    // Makes a check from the expected values. The lists are compared as a whole, so a failure
    // prints all eight values next to each other.
    const auto inputIs = [](uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t source,
                            uint8_t format, uint8_t pack, uint32_t mode) {
        return [=](const CFlowStandIn& f) {
            const sFlowBaseInputConfig& in = f.setup.inputConfig;
            EXPECT_EQ((std::vector<uint32_t>{in.x, in.y, in.width, in.height, in.dataSourceOverride,
                                             in.format, in.packType, in.inputMode}),
                      (std::vector<uint32_t>{x, y, w, h, source, format, pack, mode}));
        };
    };
    // Takes the binning factor, so one arrangement serves the case with a factor and the case
    // without.
    const auto hueMap = [](uint32_t bin) {
        return [bin](sDescr& d, sFennelChannel&, sMetaData& m) {
            // The step mode whose first step is the hue map. The input then comes from the raw
            // frame reduced by the binning.
            d.msMode = 3;
            m.hr.hrDownX = m.hr.hrDownY = bin;
            d.frameRect[2] = {100, 50, 2000, 1000};
            d.ispCropX = 10;
            d.ispCropY = 6;
            d.inputWidth = 4032;
            d.inputHeight = 3024;
        };
    };
    // The ISP crop and the ISP input within it, as the frame geometry leaves them.
    const auto isp = [](sDescr& d) {
        d.frameRect[2] = {100, 50, 2000, 1000};
        d.ispCropX = 10;
        d.ispCropY = 6;
        d.inputWidth = 4032;
        d.inputHeight = 3024;
    };
    const auto streamIs = [](uint32_t n, sFlowBaseOutStrmConfig want) {
        // Expects the stream to be configured once and selected once; a stream that is described
        // but left off would pass on the record alone.
        return [=](const CFlowStandIn& f) {
            EXPECT_EQ(Count(f.commands, "Stream " + std::to_string(n)), 1u);
            EXPECT_EQ(Count(f.commands, "Select " + std::to_string(n) + " on"), 1u);
            EXPECT_TRUE(SameStream(f.streams[n], want));
        };
    };
    const auto rawOut = [](sDescr& d, sMetaData& m) {
        // The size comes from the descriptor and the format from the frame's metadata. Streams 3
        // and 4 both take this size, but only stream 3 follows the raw format.
        d.rawOutWidth = 2016;
        d.rawOutHeight = 1512;
        m.rawFormat.pixelFormat = static_cast<eFEPixelFormat>(4);
        m.rawFormat.packType = static_cast<eFEPixelPackType>(2);
    };
    const auto visIs = [](uint32_t format, uint8_t altPool, uint8_t viaScaler) {
        return [=](const CFlowStandIn& f) {
            // An assertion, because the next line reads element 0. It leaves only this closure;
            // the case goes on to its `End`.
            ASSERT_EQ(f.vis.size(), 1u);
            const fennel_dma::sFlowBaseVisProcDmaDstConfigInfo& v = f.vis[0];
            // Sizes travel as one word with the width in the low half and the height in the high
            // half: 640 | 480 << 16.
            EXPECT_EQ((std::vector<uint32_t>{v.visFormat, v.visSize, v.visAltPool, v.visKeyFormat,
                                             v.visKeySize, v.visAuxFormat, v.visAuxSize,
                                             v.visViaScaler, v.visBesOnly}),
                      (std::vector<uint32_t>{format, 640 | 480u << 16, altPool, 0, 0, 0x55,
                                             320 | 240u << 16, viaScaler, 1}));
        };
    };
    const auto vision = [](uint8_t rawResize, uint8_t onBes) {
        // Only the two flags vary; the formats are fixed and all different, so the format in the
        // record tells which source was taken: 7 for the plain input, 11 for the scaler, 3 for the
        // raw resize.
        return [=](sDescr& d, sFennelChannel& fc, sMetaData&) {
            d.visionResWidth[0] = 640;
            d.visionResHeight[0] = 480;
            d.visionResWidth[1] = 320;
            d.visionResHeight[1] = 240;
            fc.rawResize = rawResize;
            d.pdeOnBES = onBes;
            d.pdeScl0Set = 1;
            fc.rawResizeFormat = 3;
            fc.visSrcFormat = 11;
            fc.visInFormat = 7;
            fc.visDmaWord = 0x55;
        };
    };
    // A case names what it shows, changes the fresh descriptor and metadata, and checks the flow
    // after one frame. The name appears in the message of a failure.
    struct sCase {
        const char* name;
        Arrange arrange;
        Check check;
    };
    const sCase cases[] = {
        {"hue map: the binned ISP input, origin even, and 12 bytes per two pixels", hueMap(2),
         [&](const CFlowStandIn& f) {
             // The crop's origin is 100 + 10 and 50 + 6. Halved that is 55 and 28, and the odd 55
             // goes down to 54 to keep the raw pattern's phase. The size is 2000 x 1000 halved.
             inputIs(54, 28, 1000, 500, 35, 4, 1, 0)(f);
             ASSERT_EQ(f.hue.size(), 1u);
             EXPECT_EQ(f.hue[0].hueFormat, 4u);
             EXPECT_EQ(f.hue[0].huePackType, 1u);
             // The input of 4032 x 3024 is 2016 x 1512 after binning. Twelve bytes for two pixels
             // make 2016 / 2 x 12 = 12096 bytes a line, and half the lines are 756.
             EXPECT_EQ(f.hue[0].hueSize, 12096u | 756u << 16);
         }},
        {"hue map without binning factors: all 0", hueMap(0),
         [&](const CFlowStandIn& f) {
             // A factor of 0 must give an empty rectangle instead of a division by it. The
             // destination is still sent, with size 0.
             inputIs(0, 0, 0, 0, 35, 4, 1, 0)(f);
             ASSERT_EQ(f.hue.size(), 1u);
             EXPECT_EQ(f.hue[0].hueSize, 0u);
         }},
        {"replay from output 0",
         [](sDescr& d, sFennelChannel&, sMetaData&) {
             // A replayed frame reads a stored back-end output, so the size comes from the back
             // end's input and format and packing from the output's description.
             d.bVIOReplay = 1;
             d.besInWidth = 1280;
             d.besInHeight = 720;
             d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 1, .En = 1, .outPackType = 2};
         },
         inputIs(0, 0, 1280, 720, 32, 18, 2, 4)},
        {"replay from output 1",
         [](sDescr& d, sFennelChannel&, sMetaData&) {
             d.bVIOReplay = 1;
             d.besInWidth = 640;
             d.besInHeight = 360;
             d.out[1] = {.outW = 640, .outH = 360, .outFormat = 3, .En = 1, .outPackType = 1};
         },
         inputIs(0, 0, 640, 360, 31, 19, 1, 4)},
        {"stream 2: the colour block's crop, compressed",
         [](sDescr& d, sFennelChannel&, sMetaData& m) {
             // Selects the colour block's own output. With `bCmp` set the flags carry 0x40 beside
             // the 2 of a plain stream.
             m.processing.outputColourMode = 3;
             d.clrCrop[2] = {16, 8, 1280, 720};
             d.format = 1;
             d.bCmp = 1;
         },
         streamIs(2, {16, 8, 1280, 720, 0, 16, 1, 0x42})},
        {"stream 3: the second raw scaler's output in the frame's raw format",
         [&](sDescr& d, sFennelChannel& fc, sMetaData& m) {
             // Bit 1 is what this mask has beyond the default 0x80FD. It stands for the second raw
             // scaler's output, and stream 3 depends on it.
             fc.destMask[0] = 0x80FF;
             m.strobeMode = static_cast<eStrobeMode>(1);
             rawOut(d, m);
         },
         streamIs(3, {0, 0, 2016, 1512, 0, 9, 2, 2})},
        {"stream 3 held back",
         [&](sDescr& d, sFennelChannel& fc, sMetaData& m) {
             fc.destMask[0] = 0x80FF;
             m.strobeMode = static_cast<eStrobeMode>(1);
             rawOut(d, m);
             // The same arrangement as the case before with one more flag, so its absence in the
             // log can only come from the hold.
             d.outStream3Hold = 1;
         },
         [](const CFlowStandIn& f) { EXPECT_EQ(Count(f.commands, "Stream 3"), 0u); }},
        {"stream 4",
         [&](sDescr& d, sFennelChannel& fc, sMetaData& m) {
             // Stream 4 has its own switch, and its format 3 and packing 1 are fixed: the raw
             // format that `rawOut` sets does not show in its record.
             fc.out4En = 1;
             rawOut(d, m);
         },
         streamIs(4, {0, 0, 2016, 1512, 0, 3, 1, 2})},
        {"vision from the plain input", vision(0, 0), visIs(7, 0, 0)},
        {"vision through the depth engine's scaler", vision(0, 1), visIs(11, 0, 1)},
        {"vision from the raw resize", vision(1, 1), visIs(3, 1, 1)},
        {"the ISP input within the raw frame, in its raw format, with the colour output size",
         [&](sDescr& d, sFennelChannel& fc, sMetaData&) {
             isp(d);
             d.inPixelFormat = 9;
             d.inPackType = 2;
             d.inPackCode = 5;
             d.inPackFlag = 1;
             d.inPackScale = 0.5f;
             d.clrOutWidth = 1000;
             d.clrOutHeight = 500;
             (void)fc;
         },
         [&](const CFlowStandIn& f) {
             // The input's origin is the ISP crop plus the offset within it, 100 + 10 and 50 + 6.
             // Its size is the ISP input's and not the crop's 2000 x 1000.
             inputIs(110, 56, 4032, 3024, 5, 9, 2, 0)(f);
             const sFlowBaseInputConfig& in = f.setup.inputConfig;
             EXPECT_EQ((std::vector<uint32_t>{in.packCode, in.packFlag, in.dualInput,
                                              in.clrOutWidth, in.clrOutHeight}),
                       (std::vector<uint32_t>{5, 1, 0, 1000, 500}));
             EXPECT_EQ(in.packScale, 0.5f);
             // The filter remembers the colour output size it gave, and later frames are compared
             // with that copy to decide whether the input goes out again.
             EXPECT_EQ(filter->Fennel(0)->clrOutSentWidth, 1000);
             EXPECT_EQ(filter->Fennel(0)->clrOutSentHeight, 500);
             EXPECT_EQ(filter->D(0).frameRect[3].width, 2000u) << "the copy of what was given";
         }},
        {"no destination: the input of a flow that writes nothing",
         [&](sDescr& d, sFennelChannel& fc, sMetaData&) {
             isp(d);
             // With nothing to write, the flow is still set up with a complete input; only mode 3
             // and the missing format tell it apart.
             fc.destMask[0] = 0;
         },
         inputIs(110, 56, 4032, 3024, 5, 0, 0, 3)},
        {"a linear picture from memory: the back end's input at mode 1",
         [&](sDescr& d, sFennelChannel&, sMetaData& m) {
             isp(d);
             d.inputFromMemory = 1;
             // This format marks the frame in memory as a finished picture. The size then comes
             // from the back end's input, while the origin stays the crop's.
             m.rawFormat.pixelFormat = static_cast<eFEPixelFormat>(kLinearPictureFormat);
             d.besInWidth = 1280;
             d.besInHeight = 720;
         },
         inputIs(110, 56, 1280, 720, 5, 0, 0, 1)},
        {"the second raw scaler: two reads, the second from the split on",
         [&](sDescr& d, sFennelChannel&, sMetaData& m) {
             isp(d);
             d.dualRsclActive = 1;
             d.rawSrcWidth = 4160;
             d.rawSrcHeight = 3120;
             // The two reads overlap: the second begins at 110 + 4032 / 2 - 64 = 2062, so 64
             // columns before the middle are read twice.
             m.frontEndCrop = true;
         },
         [&](const CFlowStandIn& f) {
             const sFlowBaseInputConfig& in = f.setup.inputConfig;
             EXPECT_EQ(in.dualInput, 1);
             EXPECT_EQ(
                 (std::vector<uint32_t>{in.firstRect.x, in.firstRect.y, in.firstRect.width,
                                        in.firstRect.height, in.secondRect.x, in.secondRect.y,
                                        in.secondRect.width, in.secondRect.height}),
                 (std::vector<uint32_t>{110, 56, 4160, 3120, 110 + 2016 - 64, 56, 4160, 3120}));
         }},
        {"the colour block's output alone: its record, in the colour selector",
         [](sDescr& d, sFennelChannel&, sMetaData& m) {
             // With output 0 off the colour block's output is the only one, so it takes the place
             // in the set-up record that a back-end output would have.
             m.processing.outputColourMode = 2;
             d.clrCrop[2] = {16, 8, 1280, 720};
             d.format = 26;
             d.out[0] = {.outW = 640, .outH = 480, .En = 1};
         },
         [](const CFlowStandIn& f) {
             // Selector 2 says whose record this is. A count of 1 and no "Stream 0" show that
             // output 0 was not described as well.
             EXPECT_EQ(f.setup.outSelector, 2u);
             EXPECT_TRUE(SameStream(f.setup.outStream, {16, 8, 1280, 720, 0, 17, 0, 2}));
             EXPECT_EQ(f.setup.outStreamCount, 1u);
             EXPECT_EQ(Count(f.commands, "Stream 0"), 0u);
         }},
        {"output 1 alone: its record first, written by the second scaler",
         [](sDescr& d, sFennelChannel&, sMetaData&) {
             // The buffer is 8 larger each way, so the picture is centred at (648 - 640) / 2 = 4
             // and (368 - 360) / 2 = 4.
             d.out[1] = {.outW = 640,
                         .outH = 360,
                         .outFormat = 3,
                         .En = 1,
                         .besBufWidth = 648,
                         .besBufHeight = 368,
                         .outPackType = 1,
                         .outFormatFlag = 1};
         },
         [](const CFlowStandIn& f) {
             EXPECT_EQ(f.setup.outSelector, 0u);
             // The flags are a sum: 2 for a stream, 0x40 for compression and 0x14 that goes with
             // output 1. The uncompressed output 1 in the next case has 0x16.
             EXPECT_TRUE(SameStream(f.setup.outStream, {4, 4, 640, 360, 0, 19, 1, 0x56}));
             EXPECT_EQ(f.setup.outStreamCount, 1u);
             EXPECT_EQ(Count(f.commands, "Stream 0"), 0u) << "one record";
         }},
        {"both outputs: both records in the set-up",
         [](sDescr& d, sFennelChannel&, sMetaData&) {
             d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 1, .En = 1, .outPackType = 2};
             d.out[1] = {.outW = 640, .outH = 360, .outFormat = 3, .En = 1, .outPackType = 1};
         },
         [](const CFlowStandIn& f) {
             // Both records travel inside the set-up, and the flow gets no stream command
             // afterwards; one would describe output 0 a second time.
             EXPECT_EQ(f.setup.outStreamCount, 2u);
             EXPECT_TRUE(SameStream(f.setup.outStream, {0, 0, 1280, 720, 0, 18, 2, 2}));
             EXPECT_TRUE(SameStream(f.setup.secondOutStream, {0, 0, 640, 360, 0, 19, 1, 0x16}));
             EXPECT_EQ(Count(f.commands, "Stream 0"), 0u) << "nothing follows the set-up";
         }},
        {"the metadata places output 0",
         [](sDescr& d, sFennelChannel&, sMetaData& m) {
             d.out[0] = {.outW = 1280,
                         .outH = 720,
                         .outFormat = 1,
                         .En = 1,
                         .outPackType = 2,
                         .outFormatFlag = 1};
             // The metadata's rectangle replaces the centred one and its size the output's. The
             // flags gain 0x80 for it, which with compression and the 2 makes 0xC2.
             m.besOutOverride = true;
             m.besOutWindow[0] = {8, 4, 640, 360};
         },
         [](const CFlowStandIn& f) {
             EXPECT_TRUE(SameStream(f.setup.outStream, {8, 4, 640, 360, 0, 18, 2, 0xC2}));
         }},
        {"a frame from memory: one record, where its host block's still output is valid",
         [&](sDescr& d, sFennelChannel&, sMetaData&) {
             // A frame from memory is placed by what its host block says was valid in the still's
             // output, and output 1 is not described although it is on.
             d.inputFromMemory = 1;
             d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 1, .En = 1, .outPackType = 2};
             d.out[1] = {.outW = 640, .outH = 360, .outFormat = 3, .En = 1, .outPackType = 1};
             auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
             // Header and output section are cleared together, since the section lies directly
             // behind the header and may hold older bytes.
             std::memset(block, 0, sizeof(sCIspMetaDataShared) + sizeof(sCIspMetaDataSharedOutput));
             auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
             header->sectionCount = kHostSectionCount;
             header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Output)] =
                 sizeof(sCIspMetaDataShared);
             reinterpret_cast<sCIspMetaDataSharedOutput*>(block + sizeof(sCIspMetaDataShared))
                 ->validRect[2] = {24, 12, 1200, 700};
         },
         [&](const CFlowStandIn& f) {
             EXPECT_TRUE(SameStream(f.setup.outStream, {24, 12, 1200, 700, 0, 18, 2, 2}));
             EXPECT_EQ(f.setup.outStreamCount, 1u);
             EXPECT_EQ(Count(f.commands, "Stream 0"), 0u) << "one record";
             // Clearing the header alone is enough: with a section count of 0 the block has no
             // sections for the cases that follow.
             std::memset(host->PlaneAddress(0), 0, sizeof(sCIspMetaDataShared));
         }},
        {"a multi-pass mode: the set-up's passes",
         [](sDescr& d, sFennelChannel&, sMetaData&) { d.mpMode = 2; },
         [](const CFlowStandIn& f) {
             // The mode brings the number of its passes along, 2 having four.
             EXPECT_EQ(f.setup.mpMode, 2u);
             EXPECT_EQ(f.setup.passCount, 4u);
         }},
    };
    // Each case builds its own flow, client and filter, so cases can be added or moved freely.
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        sFlowRun run;
        Fresh(run);
        // After `Fresh`, because creating the channel writes defaults into the same fields. The
        // frame is sent only once everything stands.
        c.arrange(filter->D(0), *filter->Fennel(0), M());
        Send();
        EXPECT_EQ(filter->D(0).previewFlowStarted, 1);
        c.check(*run.flow);
        // Before `run` goes out of scope; the descriptor must not keep pointers to its flow and
        // client.
        End(run);
    }
}

// The still flow's set-up: the frame's input from its raw crop, one output record (output 2 where
// the zoom places it, or the colour block's own output), the streams the still writes, the
// vision destination without the raw resize, and the still's request.
TEST_F(FlowSteps, TheStillFlowsSetUpTakesTheFramesInputItsOneOutputAndItsStreams) {
    using Arrange = std::function<void(sDescr&, sFennelChannel&, sMetaData&)>;
    using Check = std::function<void(const CFlowStandIn&)>;
    const auto input = [](sDescr& d, sMetaData& m) {
        // The still's input is placed by the metadata's raw crop, where the preview used the frame
        // rectangle of the descriptor.
        m.ispCrop = {24, 16, 4000, 3000};
        d.inputWidth = 4000;
        d.inputHeight = 3000;
        d.inPixelFormat = 9;
        d.inPackType = 2;
        d.clrOutWidth = 2000;
        d.clrOutHeight = 1500;
    };
    const auto inputIs = [](std::vector<uint32_t> want) {
        // The wanted list is captured by value, since the check runs long after the table was
        // built.
        return [want](const CFlowStandIn& f) {
            const sFlowBaseInputConfig& in = f.setup.inputConfig;
            EXPECT_EQ((std::vector<uint32_t>{in.x, in.y, in.width, in.height, in.dataSourceOverride,
                                             in.format, in.packType, in.inputMode, in.dualInput}),
                      want);
        };
    };
    const auto zoomCrop = [](sDescr& d) {
        d.auxZoomInCrop[0] = 100;
        d.auxZoomInCrop[1] = 50;
        d.auxZoomInCrop[2] = 2000;
        d.auxZoomInCrop[3] = 1500;
    };
    struct sCase {
        const char* name;
        Arrange arrange;
        Check check;
    };
    const std::vector<sCase> cases = {
        {"the ISP input from the raw crop's origin, in the raw format, in mode 2",
         [&](sDescr& d, sFennelChannel&, sMetaData& m) { input(d, m); },
         [&](const CFlowStandIn& f) {
             // Mode 2 sets the still's input apart from the preview's 0, and the origin 24, 16 is
             // taken over as it stands.
             inputIs({24, 16, 4000, 3000, 5, 9, 2, 2, 0})(f);
             EXPECT_EQ(f.setup.inputConfig.clrOutWidth, 2000);
             // Remembered separately from the preview's copies, so that a still and a preview
             // frame of different sizes do not make each other's input look changed.
             EXPECT_EQ(filter->Fennel(0)->stillInSentWidth, 4000);
             EXPECT_EQ(filter->Fennel(0)->stillInSentHeight, 3000);
         }},
        {"the second raw scaler: two reads, the second from the split on",
         [&](sDescr& d, sFennelChannel&, sMetaData& m) {
             input(d, m);
             d.dualRsclActive = 1;
             d.rawSrcWidth = 4160;
             d.rawSrcHeight = 3120;
         },
         [](const CFlowStandIn& f) {
             const sFlowBaseInputConfig& in = f.setup.inputConfig;
             EXPECT_EQ(in.dualInput, 1);
             // The second read begins at 24 + 4000 / 2 - 64 = 1960 and is as wide as a raw
             // scaler's source, 4160.
             EXPECT_EQ((std::vector<uint32_t>{in.firstRect.x, in.firstRect.width, in.secondRect.x,
                                              in.secondRect.y, in.secondRect.width}),
                       (std::vector<uint32_t>{24, 4000, 24 + 2000 - 64, 16, 4160}));
         }},
        {"the hue-map step: the whole input binned, from its own source",
         [&](sDescr& d, sFennelChannel&, sMetaData& m) {
             input(d, m);
             d.msMode = 3;
             // The whole input is binned from its origin 0, 0, without the crop: 4000 / 4 = 1000
             // and 3000 / 4 = 750. The hue map then has 1000 / 2 x 12 = 6000 bytes a line and 750
             // / 2 = 375 lines.
             m.hr.hrDownX = m.hr.hrDownY = 4;
         },
         [&](const CFlowStandIn& f) {
             inputIs({0, 0, 1000, 750, 35, 4, 1, 2, 0})(f);
             ASSERT_EQ(f.hue.size(), 1u);
             EXPECT_EQ(f.hue[0].hueSize, (500u * 12) | 375u << 16);
         }},
        {"output 2 where the zoom places it, compressed",
         [](sDescr& d, sFennelChannel&, sMetaData&) {
             // Width and height are left at 0 here. The record takes its rectangle from
             // `auxZoomOutRect`, so the output's own size is not needed.
             d.out[2] = {.outFormat = 4, .En = 1, .outPackType = 1, .outFormatFlag = 1};
             d.auxZoomOutRect[0] = 8;
             d.auxZoomOutRect[1] = 4;
             d.auxZoomOutRect[2] = 1920;
             d.auxZoomOutRect[3] = 1090;
         },
         [&](const CFlowStandIn& f) {
             EXPECT_EQ(f.setup.outSelector, 0u);
             EXPECT_EQ(f.setup.outStreamCount, 1u);
             EXPECT_TRUE(SameStream(f.setup.outStream, {8, 4, 1920, 1090, 0, 20, 1, 0x42}));
             // Kept for the next still, which compares its rectangle with this one to decide
             // whether stream 0 has to move.
             EXPECT_EQ(filter->Fennel(0)->zoomOutSent, (sBTRect{8, 4, 1920, 1090}));
         }},
        {"output 2 off and the colour block's output asked for: its crop, in the colour selector",
         [](sDescr& d, sFennelChannel&, sMetaData& m) {
             m.processing.outputColourMode = 2;
             // Used as position and size in the colour block's output. Format 26 gives 17, and the
             // record stays plain with flags 2 although `bCmp` is set.
             d.clrCrop[2] = {16, 8, 1280, 720};
             d.format = 26;
             d.bCmp = 1;
         },
         [](const CFlowStandIn& f) {
             EXPECT_EQ(f.setup.outSelector, 2u);
             EXPECT_TRUE(SameStream(f.setup.outStream, {16, 8, 1280, 720, 0, 17, 0, 2}));
         }},
        {"the passes of the still's mode, and the destinations without bit 22",
         [](sDescr& d, sFennelChannel& fc, sMetaData& m) {
             d.mpMode = 2;
             // The metadata names the still's mode too; the filter keeps it in
             // `stillSetupPassMode` to see when a later still needs other passes.
             m.processing.passInfo.mode = 2;
             fc.destMask[1] = 0x180FD;
         },
         [&](const CFlowStandIn& f) {
             EXPECT_EQ((std::vector<uint32_t>{f.setup.mpMode, f.setup.passCount}),
                       (std::vector<uint32_t>{2, 4}));
             EXPECT_EQ(f.setup.dstEn, DestinationWord(0x180FD, false, false, false));
             // Bit 22 is left out of the set-up even though a later change of the destinations
             // carries it, as the test on later stills shows.
             EXPECT_EQ(f.setup.dstEn & 1u << 22, 0u);
             EXPECT_EQ(filter->Fennel(0)->stillSetupPassMode, 2u);
             EXPECT_EQ(filter->Fennel(0)->destMaskSent[1], 0x180FDu);
         }},
        {"stream 3 in the second raw scaler's mode",
         [](sDescr& d, sFennelChannel& fc, sMetaData& m) {
             // Entry 1 is the still flow's mask. A change to entry 0 would have no effect on this
             // case.
             fc.destMask[1] = 0x80FF;
             m.strobeMode = static_cast<eStrobeMode>(1);
             m.rawFormat.pixelFormat = static_cast<eFEPixelFormat>(4);
             d.rawOutWidth = 2016;
             d.rawOutHeight = 1512;
         },
         [](const CFlowStandIn& f) {
             EXPECT_EQ(Count(f.commands, "Select 3 on"), 1u);
             EXPECT_TRUE(SameStream(f.streams[3], {0, 0, 2016, 1512, 0, 9, 0, 2}));
         }},
        {"stream 4 writes the zoom crop",
         [&](sDescr& d, sFennelChannel& fc, sMetaData&) {
             zoomCrop(d);
             fc.out4En = 1;
         },
         [&](const CFlowStandIn& f) {
             EXPECT_EQ(Count(f.commands, "Select 4 on"), 1u);
             EXPECT_TRUE(SameStream(f.streams[4], {100, 50, 2000, 1500, 0, 3, 1, 2}));
             // The crop that was sent is stored per stream, so stream 1 and stream 4 can fall
             // behind or be resent independently.
             EXPECT_EQ(filter->Fennel(0)->zoomCropSent[1], (sBTRect{100, 50, 2000, 1500}));
             EXPECT_EQ(Count(f.commands, "Stream 1"), 0u);
         }},
        {"a raw first pass writes the zoom crop on stream 1",
         [&](sDescr& d, sFennelChannel&, sMetaData& m) {
             zoomCrop(d);
             // Stream 1 exists for this kind of still only. The expected zero count for stream 4
             // shows that the crop goes to one of them and not to both.
             m.processing.passInfo.rawOnlyFirstPass = 1;
         },
         [&](const CFlowStandIn& f) {
             EXPECT_EQ(Count(f.commands, "Stream 1"), 1u);
             EXPECT_TRUE(SameStream(f.streams[1], {100, 50, 2000, 1500, 0, 3, 1, 2}));
             EXPECT_EQ(Count(f.commands, "Stream 4"), 0u);
         }},
        {"the vision destination has no raw resize",
         [](sDescr&, sFennelChannel& fc, sMetaData&) {
             // The preview would take format 3 and the other pool for this flag. The still's
             // destination keeps the plain input's format 7.
             fc.rawResize = 1;
             fc.rawResizeFormat = 3;
             fc.visInFormat = 7;
         },
         [](const CFlowStandIn& f) {
             ASSERT_EQ(f.vis.size(), 1u);
             EXPECT_EQ(f.vis[0].visFormat, 7u);
             EXPECT_EQ(f.vis[0].visAltPool, 0u);
         }},
        {"the still's pass names the request it runs",
         [&](sDescr& d, sFennelChannel&, sMetaData&) {
             // The pass counts only while a sequence runs, so both fields are set.
             d.multiPassSeq = 1;
             d.passId = 2;
         },
         [&](const CFlowStandIn& f) {
             // Tag 2 is the pass's own slot, and it names the request that was just sent. Slot 0,
             // a pass that did not run, has to stay empty.
             EXPECT_EQ(f.info[0].frameTag[2], f.info[0].lastFrameTag);
             EXPECT_NE(f.info[0].frameTag[2], CFlowBase::kNoFrameTag);
             EXPECT_EQ(f.info[0].frameTag[0], CFlowBase::kNoFrameTag);
         }},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        sFlowRun run;
        Fresh(run);
        // Must come after `Fresh`, which attaches the flow as a preview flow.
        AsStillFlow(run);
        c.arrange(filter->D(0), *filter->Fennel(0), M());
        SendStill();
        EXPECT_EQ(filter->D(0).stillFlowStarted, 1);
        EXPECT_EQ(Count(run.flow->commands, "SetupFlow"), 1u);
        c.check(*run.flow);
        End(run);
    }
}

// The algorithm data of a still: its pass, and the correction's output buffer only while the tile
// correction runs; a preview's goes with the buffer whenever there is one, at pass 0.
TEST_F(FlowSteps, AStillsRequestNamesItsPassAndHandsTheMeshOnlyToTheTileCorrection) {
    sDescr& d = filter->D(0);
    const sFennelChannel& fc = *filter->Fennel(0);
    d.multiPassSeq = 1;
    d.passId = 2;
    // The host block is lent as a mesh; only its address and the length 64 are compared. The
    // pointer is cleared at the end of the test, so that nothing releases a buffer the filter
    // never took.
    d.gdcOutBuf = host;
    d.gdcOutSize = 64;
    struct sCase {
        bool still, tile;
        int16_t pass;
        bool mesh;
    };
    for (const sCase c :
         {sCase{true, false, 2, false}, sCase{true, true, 2, true}, sCase{false, false, 0, true}}) {
        SCOPED_TRACE(testing::Message() << "still " << c.still << " tile " << c.tile);
        // For a still the mesh goes along only with this flag. A preview frame hands it on
        // whenever there is one, flag or not.
        d.tileGDCNow = c.tile;
        // Builds the request from descriptor and channel without sending it, so neither a flow nor
        // a claimed request is needed here.
        const sFlowBaseStartInfo r = RequestOf(d, fc, frame.entry(), c.still);
        EXPECT_EQ(r.passIndex, c.pass);
        EXPECT_EQ(r.algData.meshBuffer, c.mesh ? host : nullptr);
        EXPECT_EQ(r.algData.meshLength, c.mesh ? 64u : 0u);
    }
    d.gdcOutBuf = nullptr;
}

// A running still flow hears of what changed with a still, once: its input size, where the zoom
// places output 2 (which stays compressed), the zoom crop of streams 1 and 4, the optional and
// vision destinations; a still of another pass mode sets the flow's modes, reads its whole input
// again from the frame's origin and selects the outputs of its last pass; a step that is not the
// last deselects every stream.
TEST_F(FlowSteps, ALaterStillSendsWhatChangedOnce) {
    sFlowRun run;
    Fresh(run);
    AsStillFlow(run);
    sDescr& d = filter->D(0);
    sFennelChannel& fc = *filter->Fennel(0);
    CFlowStandIn& f = *run.flow;
    // Looks at the flow's live copy. Where the input is expected to stay, the test writes a value
    // of its own there first.
    const sFlowBaseInputConfig& given = f.info[0].inputConfig;
    M().ispCrop = {24, 16, 4000, 3000};
    d.inputWidth = 4000;
    d.inputHeight = 3000;
    d.out[2] = {.outFormat = 4, .En = 1, .outPackType = 1, .outFormatFlag = 1};
    d.auxZoomOutRect[2] = 1920;
    d.auxZoomOutRect[3] = 1080;
    // Sets the flow up. From here on each `SendStill` finds a running flow and sends only
    // differences.
    SendStill();
    ASSERT_EQ(d.stillFlowStarted, 1);
    // Returns the commands since the last look and clears the log, so each paragraph of the test
    // counts from zero.
    const auto taken = [&] {
        std::vector<std::string> c = f.commands;
        f.commands.clear();
        return c;
    };
    taken();
    // A second still with nothing changed is the base line: without it, commands that go out every
    // time could be taken for a change.
    SendStill();
    EXPECT_TRUE(taken().empty()) << "nothing changed";

    // A new input size: the input once, from the raw crop's origin.
    d.inputWidth = 2000;
    d.inputHeight = 1500;
    SendStill();
    EXPECT_EQ((std::vector<uint32_t>{given.x, given.y, given.width, given.height}),
              (std::vector<uint32_t>{24, 16, 2000, 1500}));
    // A width no still would give. It survives the next still only if the input was not sent
    // again.
    f.info[0].inputConfig.width = 1;
    SendStill();
    EXPECT_EQ(given.width, 1) << "not sent again";

    // The zoom moves output 2 in its buffer: stream 0 once, still compressed.
    d.auxZoomOutRect[0] = 8;
    d.auxZoomOutRect[1] = 4;
    SendStill();
    SendStill();
    // Two stills and one command: the first took the new place over as sent.
    EXPECT_EQ(taken(), (std::vector<std::string>{"Stream 0"}));
    EXPECT_TRUE(SameStream(f.streams[0], {8, 4, 1920, 1080, 0, 20, 1, 0x42}));

    // Stream 4 follows its flag and the zoom crop; stream 1 the crop while its flag is on.
    d.auxZoomInCrop[2] = 2000;
    d.auxZoomInCrop[3] = 1500;
    // Flag 20 belongs to stream 4 and flag 15 to stream 1. Both show the same crop, but stream 4
    // is also selected when its flag comes on.
    fc.dmaEn[20] = 1;
    fc.dmaEn[15] = 1;
    SendStill();
    SendStill();
    std::vector<std::string> sent = taken();
    EXPECT_EQ(Count(sent, "Stream 4"), 1u);
    EXPECT_EQ(Count(sent, "Select 4 on"), 1u);
    EXPECT_EQ(Count(sent, "Stream 1"), 1u);
    EXPECT_TRUE(SameStream(f.streams[1], {0, 0, 2000, 1500, 0, 3, 1, 2}));
    // Only the crop's origin moves. Both streams follow it, each once, without a new selection
    // being counted here.
    d.auxZoomInCrop[0] = 10;
    SendStill();
    sent = taken();
    EXPECT_EQ(Count(sent, "Stream 4"), 1u);
    EXPECT_EQ(Count(sent, "Stream 1"), 1u);
    EXPECT_EQ(f.streams[1].x, 10);

    // The still's destinations, with bit 22, and a DMA of the optional ones with the vision
    // destination.
    fc.destMask[1] = 0x180FD;
    SendStill();
    SendStill();
    // The last argument stands for bit 22, which a running still flow gets and the set-up record
    // did not.
    EXPECT_EQ(f.optDst, (std::vector<uint32_t>{DestinationWord(0x180FD, false, false, true)}));
    const size_t visBefore = f.vis.size();
    // One of the optional DMAs. Its change is sent as a new destination word and brings the vision
    // destination along, once for the two stills.
    fc.dmaEn[12] = 1;
    SendStill();
    SendStill();
    EXPECT_EQ(f.optDst.size(), 2u);
    EXPECT_EQ(f.vis.size(), visBefore + 1);
    taken();

    // A still of pass mode 2: the modes, the whole input again from the frame's origin (the
    // second raw scaler's too, the frame split at its middle less 64), and the outputs of its
    // fourth pass.
    M().processing.passInfo.mode = 2;
    d.dualRsclActive = 1;
    d.rawSrcWidth = 1100;
    d.rawSrcHeight = 1500;
    SendStill();
    d.dualRsclActive = 0;
    // The modes come first, as the selections after them name pass 3, the last of four. Stream 4
    // is switched off for that pass.
    EXPECT_EQ(taken(), (std::vector<std::string>{"Modes 2/4 0/1", "Select 1 on",
                                                 "Select 0 on pass 3", "Select 4 off pass 3"}));
    // The input starts at 0, 0 instead of the raw crop, and the second read at 2000 / 2 - 64 =
    // 936.
    EXPECT_EQ((std::vector<uint32_t>{given.x, given.y, given.width, given.dataSourceOverride,
                                     given.firstRect.x, given.firstRect.y, given.secondRect.x,
                                     given.secondRect.y}),
              (std::vector<uint32_t>{0, 0, 2000, 5, 0, 0, 936, 0}));
    // The split is off again, yet nothing is sent: the mode was taken over, and the input's size
    // did not change.
    SendStill();
    EXPECT_TRUE(taken().empty());

    // A step before the last of a two-step sequence leaves every stream off for its pass; the
    // last selects the outputs.
    d.inMultiStep = 1;
    d.msMode = 2;
    // The step mode comes from the metadata and the descriptor alike. With two steps, step 0 is
    // not the last.
    M().processing.stepInfo.mode = 2;
    d.multiPassSeq = 1;
    d.passId = 3;
    d.stepId = 0;
    SendStill();
    sent = taken();
    const std::vector<std::string> off = {"Select 0 off pass 3", "Select 1 off pass 3",
                                          "Select 2 off pass 3", "Select 3 off pass 3",
                                          "Select 4 off pass 3"};
    ASSERT_GE(sent.size(), off.size());
    // The step can send other commands before; what counts is that it ends with all five streams
    // off for its pass.
    EXPECT_EQ(std::vector<std::string>(sent.end() - 5, sent.end()), off) << "the step ends so";
    d.stepId = 1;
    SendStill();
    sent = taken();
    EXPECT_EQ(Count(sent, "Select 0 on pass 3"), 1u);
    // The last step must not first switch the stream off and then on; the flow would take the last
    // command, but the sink could hear of both.
    EXPECT_EQ(Count(sent, "Select 0 off pass 3"), 0u);
    End(run);
}

// Each step of a sequence gives the running flow its own input: the hue-map step the binned ISP
// input from the hue map's source, the full and VHDR steps the processing rectangle from the raw
// source (split between the raw scalers when both run, from the origin for a still), the pyramid
// step output 1's picture.
TEST_F(FlowSteps, EachStepOfASequenceGivesTheFlowItsOwnInput) {
    sFlowRun run;
    Fresh(run);
    sDescr& d = filter->D(0);
    CFlowStandIn& f = *run.flow;
    const sFlowBaseInputConfig& given = f.info[0].inputConfig;
    d.frameRect[2] = {100, 50, 2000, 1000};
    d.ispCropX = 10;
    d.ispCropY = 6;
    d.inputWidth = 2000;
    d.inputHeight = 1000;
    d.inPixelFormat = 9;
    d.inPackType = 2;
    M().hr.hrDownX = M().hr.hrDownY = 2;
    // Sets the flow up outside a sequence, so the inputs read below come from the steps and not
    // from the set-up.
    Send();
    ASSERT_EQ(d.previewFlowStarted, 1);
    // Declared after `run`, so it goes before it. The buffer taken from it is released at the end
    // of the test, once the entry has let it go.
    std::unique_ptr<CBufferPoolStatic> hues(MakePool("hue", 64));
    CBuffer* hue = hues->Get(kfx::os::kNoWait);
    sFrameExtraInfo extra{};
    // Slot 7 is where a step sequence carries the hue map. The preview's algorithm data test uses
    // slot 3.
    frame.Fill({nullptr, meta, host, nullptr, nullptr, nullptr, nullptr, hue}, &extra,
               sizeof(extra));
    using V = std::vector<uint32_t>;
    // Runs one step and returns all eight values of the input, so the steps can be compared as
    // whole records.
    const auto input = [&](size_t step) {
        d.stepId = static_cast<uint32_t>(step);
        filter->ProcessStep(0, frame.entry());
        return V{
            given.x,      given.y,        given.width,    given.height, given.dataSourceOverride,
            given.format, given.packType, given.dualInput};
    };
    d.inMultiStep = 1;
    d.msMode = 3;
    const size_t hueBefore = f.hue.size();
    // Binned by 2: 110 / 2 = 55 goes down to the even 54, 56 / 2 = 28, and 2000 x 1000 becomes
    // 1000 x 500.
    EXPECT_EQ(input(0), (V{54, 28, 1000, 500, 35, 4, 1, 0})) << "the hue map";
    EXPECT_EQ(f.hue.size(), hueBefore + 1) << "with its destination";
    // Raw source, raw format and packing have to come back after the hue map changed all three.
    EXPECT_EQ(input(1), (V{110, 56, 2000, 1000, 5, 9, 2, 0})) << "the full step";
    // The pyramid is made from a written output, so this step's input is output 1's picture from
    // 0, 0 with source 31.
    d.out[1].outW = 640;
    d.out[1].outH = 480;
    d.out[1].outFormat = 5;
    EXPECT_EQ(input(2), (V{0, 0, 640, 480, 31, 21, 0, 0})) << "the pyramid";

    // Both raw scalers: the second from the same origin, the frame split at its middle less 64.
    d.msMode = 4;
    d.dualRsclActive = 1;
    // The second raw scaler reads a window of this size. It differs from the input's size, so the
    // two rectangles cannot be mistaken for each other.
    d.rawSrcWidth = 1100;
    d.rawSrcHeight = 1000;
    const auto rects = [&] {
        return V{given.firstRect.x,      given.firstRect.y,  given.firstRect.width,
                 given.secondRect.x,     given.secondRect.y, given.secondRect.width,
                 given.secondRect.height};
    };
    EXPECT_EQ(input(1), (V{110, 56, 2000, 1000, 5, 9, 2, 1})) << "the VHDR step";
    // The split lies at 2000 / 2 - 64 = 936 from the input's origin: 110 + 936 = 1046. The rows
    // start together at 56.
    EXPECT_EQ(rects(), (V{110, 56, 2000, 1046, 56, 1100, 1000}));
    // A still's steps read the frame from its origin, on the still flow.
    AsStillFlow(run);
    // Marks the frame as a still's. The still flow is the same object, so `given` keeps showing
    // its input.
    d.inMultiPass = 1;
    EXPECT_EQ(input(0), (V{0, 0, 2000, 1000, 5, 9, 2, 1}));
    EXPECT_EQ(rects(), (V{0, 0, 2000, 936, 0, 1100, 1000}));
    // The flags go back to a plain frame, so nothing is left in mid-sequence when the flow is
    // stopped.
    d.inMultiPass = 0;
    d.inMultiStep = 0;
    d.dualRsclActive = 0;
    // Refills the entry without the hue map before the buffer is released, so that the entry no
    // longer refers to it.
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    hue->Release();
    End(run);
}

// A running flow hears of what changed with a frame, once: the metadata's placement of output 0,
// streams 3 and 4, the optional destinations and the vision destination.
TEST_F(FlowSteps, ALaterFrameSendsWhatChangedOnce) {
    sFlowRun run;
    Fresh(run);
    sDescr& d = filter->D(0);
    sFennelChannel& fc = *filter->Fennel(0);
    const CFlowStandIn& f = *run.flow;
    d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 1, .En = 1, .outPackType = 2};
    d.rawOutWidth = 2016;
    d.rawOutHeight = 1512;
    // The first frame sets everything up; the size of `vis` after it is the base for the counts
    // further down.
    Send();
    ASSERT_EQ(f.vis.size(), 1u);
    EXPECT_TRUE(f.optDst.empty()) << "the set-up record carries the destinations";

    // The metadata places output 0: the stream is configured with its rectangle, once.
    M().besOutOverride = true;
    M().besOutWindow[0] = {8, 4, 640, 360};
    Send();
    Send();
    EXPECT_EQ(Count(f.commands, "Stream 0"), 1u);
    // 0x82 is 2 for the stream and 0x80 for a place given by the metadata. The output is not
    // compressed, so 0x40 is missing.
    EXPECT_TRUE(SameStream(f.streams[0], {8, 4, 640, 360, 0, 18, 2, 0x82}));

    // A statistics set turned on: the optional destinations with bit 22's source, once.
    d.statSet[0].enabled = 1;
    // The mask and the statistics set change together, and one word carries both. Two frames must
    // give one entry.
    fc.destMask[0] = 0x180FD;
    Send();
    Send();
    EXPECT_EQ(f.optDst, (std::vector<uint32_t>{DestinationWord(0x180FD, true, false, true)}));
    EXPECT_NE(f.optDst[0] & 1u << 22, 0u);
    // A changed master role asks for them again.
    d.roleChanged = 1;
    Send();
    d.roleChanged = 0;
    EXPECT_EQ(f.optDst.size(), 2u);

    // Stream 3 follows its DMA flag in the second raw scaler's mode; stream 4 its own.
    M().strobeMode = static_cast<eStrobeMode>(1);
    // Both DMA flags come on in one frame and go off in the next; the third frame changes nothing
    // and must add no selection.
    fc.dmaEn[21] = 1;
    fc.dmaEn[20] = 1;
    Send();
    fc.dmaEn[21] = 0;
    fc.dmaEn[20] = 0;
    Send();
    Send();
    for (const char* select : {"Select 3 on", "Select 3 off", "Select 4 on", "Select 4 off"})
        EXPECT_EQ(Count(f.commands, select), 1u) << select;
    EXPECT_TRUE(SameStream(f.streams[4], {0, 0, 2016, 1512, 0, 3, 1, 2}));
    // Two words from before, one when stream 3 comes on and one when it goes off.
    EXPECT_EQ(f.optDst.size(), 4u) << "stream 3's changes reconfigure the destinations";

    // The vision DMA or one of the optional ones changed: the vision destination again.
    const size_t before = f.vis.size();
    // Two separate changes, two frames, two more destinations. The third frame is the check that
    // they are not repeated.
    fc.dmaEn[17] = 1;
    Send();
    fc.dmaEn[12] = 1;
    Send();
    Send();
    EXPECT_EQ(f.vis.size(), before + 2);
    End(run);
}

// A running flow's input is configured again when the frame's rectangles or the colour block's
// output size differ from what it was given, once, and not within a step sequence; every frame
// gives the flow the auxiliary pyramid and the algorithm data's hue-map destination, phase-pixel
// results and carried values.
TEST_F(FlowSteps, ALaterFramesInputPyramidAndAlgorithmDataReachTheFlow) {
    sFlowRun run;
    Fresh(run);
    sDescr& d = filter->D(0);
    sFennelChannel& fc = *filter->Fennel(0);
    const CFlowStandIn& f = *run.flow;
    // Not const: the steps below overwrite the flow's copy with marks.
    sFlowBaseInputConfig& given = run.flow->info[0].inputConfig;
    d.frameRect[0] = {0, 0, 4032, 3024};
    d.frameRect[2] = {100, 50, 2000, 1000};
    d.inputWidth = 2000;
    d.inputHeight = 1000;
    d.clrOutWidth = 1000;
    d.clrOutHeight = 500;
    Send();
    ASSERT_EQ(f.setup.inputConfig.width, 2000);
    // `width` and `clrOutWidth` say what the flow must hold after the frame. The mark 1 stands for
    // a frame that sent no input at all.
    struct sStep {
        const char* name;
        std::function<void()> change;
        uint16_t width, clrOutWidth;  // the input given this frame; 1: none given
    };
    // The steps build on each other, since each compares with what the step before sent. A new one
    // has to take the state it finds into account.
    const sStep steps[] = {
        {"nothing changed", [] {}, 1, 1},
        {"a new zoom rectangle", [&] { d.frameRect[2] = {200, 100, 1600, 900}; }, 1600, 1000},
        {"a new sensor region", [&] { d.frameRect[0] = {8, 0, 4000, 3024}; }, 1600, 1000},
        {"a new colour output size", [&] { d.clrOutWidth = 800; }, 1600, 800},
        {"the same again", [] {}, 1, 1},
        {"a step of a sequence",
         [&] {
             d.inMultiStep = 1;
             d.frameRect[2] = {0, 0, 1200, 800};
         },
         1, 1},
        {"the sequence over: the change follows", [&] { d.inMultiStep = 0; }, 1200, 800},
    };
    for (const sStep& step : steps) {
        SCOPED_TRACE(step.name);
        // Written before every step, so even an input that is sent again with the same numbers is
        // noticed.
        given.width = given.clrOutWidth = 1;
        step.change();
        Send();
        // The new sensor region is such a case: the width stays 1600, yet the input goes out
        // because the rectangle it was derived from changed.
        EXPECT_EQ(given.width, step.width);
        EXPECT_EQ(given.clrOutWidth, step.clrOutWidth);
        if (step.width != 1)
            EXPECT_EQ(given.inputMode, 0u);
    }
    // A replayed stream's new zoom keeps it reading its back-end output.
    d.bVIOReplay = 1;
    d.besInWidth = 1280;
    d.besInHeight = 720;
    d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 1, .En = 1, .outPackType = 2};
    // The zoom change forces the input out while the replay is on. The size must be the stored
    // output's and not this rectangle's.
    d.frameRect[2] = {0, 0, 1000, 700};
    Send();
    EXPECT_EQ((std::vector<uint32_t>{given.width, given.height, given.dataSourceOverride,
                                     given.inputMode}),
              (std::vector<uint32_t>{1280, 720, 32, 4}));
    d.bVIOReplay = 0;

    // The pyramid goes with every frame, on while the frame makes it; a replayed frame makes the
    // one the channel asks for.
    fc.auxPyrCfg = {21, 1, 640, 480, 0, 3, 0x7};
    fc.auxPyrNow = 1;
    d.AuxPYR[1] = 1;
    // The record goes out with each frame, unlike the commands above, so the three frames below
    // add exactly three records.
    const size_t before = f.pyramid.size();
    Send();
    fc.auxPyrNow = 0;
    Send();
    // The channel's request replaces the frame's own flag during a replay: `auxPyrNow` is still 0,
    // and yet the third record is on.
    d.bVIOReplay = 1;
    d.AuxPYR[0] = 1;
    Send();
    d.bVIOReplay = 0;
    ASSERT_EQ(f.pyramid.size(), before + 3);
    const fennel_dma::sFlowBasePyramidConfig& p = f.pyramid[before];
    EXPECT_EQ((std::vector<uint32_t>{p.pyrFormat, p.pyrPackType, p.inWidth, p.inHeight, p.En,
                                     p.bChromaEn, p.Levels, p.fullLevel}),
              (std::vector<uint32_t>{21, 1, 640, 480, 1, 1, 3, 1}));
    EXPECT_EQ(f.pyramid[before + 1].En, 0);
    EXPECT_EQ(f.pyramid[before + 2].En, 1);

    // The algorithm data: the hue map's destination in the entry's fourth buffer while its DMA
    // is on, the frame's phase-pixel results and the values carried as they stand.
    CBufferPoolStatic* pool = MakePool("hue", 4096);
    CBuffer* hue = pool->Get(kfx::os::kNoWait);
    CBuffer* aux = pool->Get(kfx::os::kNoWait);
    sFrameExtraInfo extra{};
    frame.Fill({nullptr, meta, host, hue}, &extra, sizeof(extra));
    // Line length, size in bytes, width and height of the hue map's destination. 2048 x 378 is the
    // whole area the DMA may write.
    fc.hueMapDst = {2048, 2048 * 378, 12096, 378};
    // Two positions in one word: x in the low half, 6, and y in the high half, 5.
    fc.hueMapDstExtra = 0x00050006;
    fc.sbmDmaWord[0] = 0x11;
    // The same packing for the other buffer, with x 0x33 and y 0x22.
    fc.sbmDmaWord[1] = 0x00220033;
    fc.flowExtraFlag = 1;
    fc.dma16Buf = aux;
    fc.pdcCleared[2] = 9;
    // Both DMAs on. Without their flags the buffers are not handed over, which the second `Send`
    // below uses.
    fc.dmaEn[14] = fc.dmaEn[16] = 1;
    Send();
    const sFlowBaseAlgDataInfo& a = run.flow->info[0].algData;
    EXPECT_EQ(a.bayerPix2Buffer, hue);
    // The flow gets the address as well as the buffer. It has to be the plane's start, since the
    // position inside is passed separately.
    EXPECT_EQ(a.bayerPix2Address, reinterpret_cast<uint64_t>(hue->PlaneAddress(0)));
    EXPECT_EQ((std::vector<uint32_t>{a.bayerPix2Length, a.bayerPix2Height, a.bayerPix2Width,
                                     a.bayerPix2Stride, a.bayerPix2X, a.bayerPix2Y}),
              (std::vector<uint32_t>{2048 * 378, 378, 12096, 2048, 6, 5}));
    EXPECT_EQ(a.clrAuxBuffer, aux);
    EXPECT_EQ(
        (std::vector<uint32_t>{a.clrAuxSize, a.clrAuxX, a.clrAuxY, a.keepHeldOut, a.words[2]}),
        (std::vector<uint32_t>{0x11, 0x33, 0x22, 1, 9}));
    // With their DMAs off the buffers stay with the channel.
    fc.dmaEn[14] = fc.dmaEn[16] = 0;
    Send();
    // The pointer was lent by the test and is cleared before the buffer is released, so the filter
    // cannot hand it out again.
    fc.dma16Buf = nullptr;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    // Makes the flow drop the references of its last request. Otherwise the count at the end would
    // miss them.
    EXPECT_EQ(run.flow->StopFlow(0), 0);
    End(run);
    hue->Release();
    aux->Release();
    // The flow gave back what it took: all four buffers can be taken again.
    CBuffer* all[4] = {};
    // Takes every buffer of the pool. A reference that the flow had kept would show as a null in
    // the last rounds.
    for (CBuffer*& b : all) {
        b = pool->Get(kfx::os::kNoWait);
        EXPECT_NE(b, nullptr);
    }
    for (CBuffer* b : all)
        if (b)
            b->Release();
    delete pool;
}

// In a camera group the end of a step sequence selects the outputs: the master's when its role
// changed or its flow was set up, a slave's by its reduced processing level, each once.
TEST_F(FlowSteps, ACameraGroupsOutputsFollowTheRoleAndTheReducedProcessingLevel) {
    sFlowRun run;
    Fresh(run);
    sDescr& d = filter->D(0);
    sFennelChannel& fc = *filter->Fennel(0);
    const CFlowStandIn& f = *run.flow;
    d.inCameraGroup = 1;
    d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 1, .En = 1, .outPackType = 2};
    using Log = std::vector<std::string>;
    // Looks only at selections from a given place in the log on. `rfind` with position 0 tests
    // whether the line starts with the word.
    const auto selects = [&](size_t from) {
        Log out;
        for (size_t i = from; i < f.commands.size(); i++)
            if (f.commands[i].rfind("Select ", 0) == 0)
                out.push_back(f.commands[i]);
        return out;
    };
    // The changes add up from step to step; the expected list holds the selections of that one
    // frame.
    struct sStep {
        const char* name;
        std::function<void()> change;
        Log want;
    };
    const sStep steps[] = {
        {"the master's set-up", [] {}, {"Select 0 on"}},
        {"the master, nothing changed", [] {}, {}},
        {"the master's role changed", [&] { d.roleChanged = 1; }, {"Select 0 on"}},
        {"a slave processing whole frames",
         [&] {
             // The role flag stays set from the step before and is repeated here, as the change
             // from master to slave is a new change of role.
             d.roleChanged = 1;
             M().isMaster = false;
         },
         {"Select 0 on"}},
        {"the slave, nothing changed", [&] { d.roleChanged = 0; }, {}},
        {"the slave writes nothing",
         [&] { d.reduceLevelNow = d.reduceLevel = 2; },
         {"Select 0 off held"}},
        {"the slave stays so", [] {}, {}},
        {"the slave whole again, its level unchanged",
         [&] { d.reduceLevelNow = 0; },
         {"Select 0 on held"}},
        {"a colour output and the main processing off",
         [&] {
             // The level change and the cleared mask bit arrive together. Output 0 depends on bit
             // 7 and goes off, while the colour output is selected on stream 2.
             d.reduceLevel = 0;
             d.reduceLevelChanged = 1;
             fc.destMask[0] &= ~(1u << 7);
             M().processing.outputColourMode = 3;
         },
         {"Select 2 on", "Select 0 off"}},
        {"mid-sequence step: nothing",
         [&] {
             d.reduceLevelChanged = 0;
             // The mode makes the frame a step that does not end its sequence. The lowered level
             // is noted but nothing is selected yet.
             d.msMode = 2;
             d.reduceLevelNow = 1;
         },
         {}},
    };
    for (const sStep& step : steps) {
        SCOPED_TRACE(step.name);
        // The log keeps growing over the steps, so its length before the frame marks where this
        // frame begins.
        const size_t from = f.commands.size();
        step.change();
        Send();
        EXPECT_EQ(selects(from), step.want);
    }
    End(run);
}

// The temporal filter starts with the frames' noise-block size, starts again on a new size,
// stops while bypassed and before the flow is set up again, and runs only at a sequence's end.
TEST_F(FlowSteps, TheTemporalFilterFollowsTheBypassAndTheNoiseBlocksSize) {
    sFlowRun run;
    Fresh(run);
    sDescr& d = filter->D(0);
    sFennelChannel& fc = *filter->Fennel(0);
    const CFlowStandIn& f = *run.flow;
    // Starts from the state after a stream's stop, in which the filter counts as not running.
    filter->StreamStopReset(0);
    // Bit 1 of this word is the bypass, so it is cleared for a running filter and set again in the
    // table below.
    d.config &= ~2u;  // the filter not bypassed
    d.noiWidth = 1920;
    d.noiHeight = 1080;
    d.CTFPixFmt = 5;
    // In the command the packing is inverted: flag 1 is sent as 0 and flag 0 as 1, as "5/0" and
    // "5/1" below show.
    fc.ctfPackFlag = 1;
    fc.ctfStartFlag = 1;
    using Log = std::vector<std::string>;
    struct sStep {
        const char* name;
        std::function<void()> change;
        Log want;  // the filter's commands this frame
    };
    // A step lists only the temporal filter's commands. Two commands in one frame mean a stop
    // followed by a start.
    const sStep steps[] = {
        {"first frame", [] {}, {"Start 5/0 1920x1080 a b"}},
        {"nothing changed", [] {}, {}},
        {"new size",
         [&] {
             // The filter's buffers are laid out for a size, so it has to be stopped before it
             // starts with another one.
             d.noiWidth = 1280;
             d.noiHeight = 720;
         },
         {"Stop", "Start 5/0 1280x720 a b"}},
        {"bypassed", [&] { d.config |= 2; }, {"Stop"}},
        {"still bypassed", [] {}, {}},
        {"on again, unpacked frames",
         [&] {
             // Two changes at once after a bypass: the filter was already stopped, so a start
             // alone follows, with the new packing.
             d.config &= ~2u;
             fc.ctfPackFlag = 0;
         },
         {"Start 5/1 1280x720 a b"}},
        {"mid-sequence step",
         [&] {
             // The width changes in the middle of a sequence and nothing is sent. The next step in
             // the table finds the change and starts with 640.
             d.msMode = 2;
             d.noiWidth = 640;
         },
         {}},
        {"a new output size restarts the flow",
         [&] {
             d.msMode = 0;
             // The flow itself is set up again. The filter must be stopped with release before
             // that and started after it.
             d.outSizeChanged = 1;
         },
         {"Stop release", "Start 5/1 640x720 a b"}},
    };
    for (const sStep& s : steps) {
        SCOPED_TRACE(s.name);
        const size_t before = f.ctf.size();
        s.change();
        Send();
        // Compares only the entries added by this frame. Iterators are used because the list
        // before it can be of any length.
        EXPECT_EQ(Log(f.ctf.begin() + static_cast<std::ptrdiff_t>(before), f.ctf.end()), s.want);
    }
    EXPECT_EQ(d.ctfStopPending, 1);
    // The size last started with, which later frames are compared against.
    EXPECT_EQ(fc.ctfStartWidth, 640);
    End(run);
}

// The counterpart for stills of the test on finished requests: marks in three sections, and a mask
// that feeds only one of them besides what goes along anyway.
TEST_F(AlgoControlFennel, AStillRequestTakesOnlyTheSectionsItsMaskFeeds) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CIspHWRegConfigFennel* own = filter->Fennel(0)->pHWRegConfig;
    // The Bayer section depends on mask bit 3, the vision section on bit 8, and the section called
    // `always` on neither.
    const uint32_t bayer = RegisterOf(30), always = RegisterOf(26), vision = RegisterOf(44);
    own->WriteRegValue(bayer, 0x30);
    own->WriteRegValue(always, 0x26);
    own->WriteRegValue(vision, 0x44);
    // Entry 1 belongs to stills. Only one bit is set, so a section that arrives without its bit
    // stands out.
    filter->Fennel(0)->destMask[1] = 1u << 8;  // the vision block only
    filter->Claim(0);
    auto* request = static_cast<CIspHWRegConfigFennel*>(d.curReq.image);
    filter->FinishStill(0, &M());
    uint32_t v = 0;
    request->ReadRegValue(always, v);
    EXPECT_EQ(v, 0x26u);
    request->ReadRegValue(vision, v);
    EXPECT_EQ(v, 0x44u);
    EXPECT_EQ(request->PipeSelectShadow(5), 18u);
    request->ReadRegValue(bayer, v);
    // Compared with "not the mark" and not with 0, since the claimed image may hold values of an
    // earlier use.
    EXPECT_NE(v, 0x30u) << "mask bit 3 is clear";
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));
}

// Each compressed output's two sizes reach the host from the result words the engine read back
// into the frame's request, their low 28 bits; an output written plainly reports 0, whatever an
// earlier frame's block held.
TEST_F(AlgoControlFennel, TheCompressedOutputsSizesReachTheHostWithTheFrame) {
    constexpr size_t kOutputAt = 268;
    std::memset(host->PlaneAddress(0), 0, kHostBytes);
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    // The sizes go into the output section, which therefore needs an offset. It must fit the
    // fixture's block behind 268.
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Output)] = kOutputAt;
    std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes);
    auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(block);
    ASSERT_NE(output, nullptr);

    sDescr& d = filter->D(0);
    filter->Claim(0);
    ASSERT_NE(d.curReq.image, nullptr);
    // Two registers for each output: output 0, output 1 and the colour block. The top four bits of
    // some words are set on purpose; 0xF0001000 has to arrive as 0x1000.
    const uint32_t words[6][2] = {{0x94E7C, 0xF0001000}, {0x94ED8, 0x00000800},
                                  {0x95154, 0x10002000}, {0x951B0, 0x00001001},
                                  {0x94FF4, 0x0FFFFFFF}, {0x95070, 0x00000040}};
    for (const auto& w : words)
        d.curReq.image->WriteRegValue(w[0], w[1]);
    sAlgoControlProcessedFrame record{};
    // The processed frame is known by its request's index; the sizes are read from that request's
    // image and not from the channel's.
    record.requestIndex = static_cast<uint16_t>(d.curReq.index);
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));

    struct sCase {
        uint8_t out0, out1, colour;
        // Two sizes for each of the three outputs, in the order of `compressedSize`.
        uint32_t want[3][2];
    };
    const sCase cases[] = {
        {1, 1, 1, {{0x1000, 0x800}, {0x2000, 0x1001}, {0x0FFFFFFF, 0x40}}},
        {0, 1, 0, {{0, 0}, {0x2000, 0x1001}, {0, 0}}},
        {0, 0, 0, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.out0) << int(c.out1) << int(c.colour));
        // A pattern no size would have. A zero in the result was therefore written by the call and
        // not left over.
        std::memset(output->compressedSize, 0xA5, sizeof(output->compressedSize));
        d.out[0].outFormatFlag = c.out0;
        d.out[1].outFormatFlag = c.out1;
        d.bCmp = c.colour;
        filter->CompressedSizes(0, sent.entry());
        for (size_t o = 0; o < 3; o++)
            for (size_t p = 0; p < 2; p++)
                EXPECT_EQ(output->compressedSize[o][p], c.want[o][p]) << o << "/" << p;
    }
    filter->Return(0, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, HistogramsAndPhaseStatisticsReachTheHostMetadataWithinTheirSections) {
    // The sections are laid out one behind the other. Each offset is the one before plus that
    // section's size, so a write past the end of one would land in the next.
    constexpr size_t kBHistAt = 268, kOutputAt = kBHistAt + 1036, kAfeAt = kOutputAt + 4280;
    // The section's size and the place of its data area. The host's descriptors count from the
    // data area, the bounds from the section.
    constexpr size_t kAfeBytes = 2945604, kAfeData = 33856;
    CBufferPoolStatic* bigHosts = MakePool("bighost", kAfeAt + kAfeBytes);
    CBufferPoolStatic* afePool = MakePool("afe", 256);
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* big = bigHosts->Get(kfx::os::kNoWait);
    auto* block = static_cast<uint8_t*>(big->PlaneAddress(0));
    std::memset(block, 0, kAfeAt + kAfeBytes);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::BHistogram)] = kBHistAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Output)] = kOutputAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AFE)] = kAfeAt;
    uint8_t* afe = block + kAfeAt;
    // The host's descriptors: one that fits, one far out, one that would run past the section.
    const uint32_t descriptors[4][2] = {
        {100, 64}, {0xFFFFFF00, 16}, {kAfeBytes - kAfeData - 8, 64}, {0, 0}};
    // Where the section keeps the four descriptors, one for each of the four phase statistics
    // buffers.
    const size_t at[4] = {16384, 16656, 33312, 33584};
    for (size_t i = 0; i < 4; i++)
        std::memcpy(afe + at[i], descriptors[i], 8);

    CPipe out("afe", nullptr, 4);
    out.AttachFilter(&out);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_FPCAFE, &out), 0);
    // The histogram is reported only for a component that is on and whose data the host asked for;
    // the bit for 37 in `metaDataReq` below is the second condition.
    filter->EnableComponent(0, 37, true);
    filter->SetComponentRegion(0, 37, {8, 4, 100, 50});
    filter->D(0).metaDataReq[0] = uint64_t{1} << 37;
    filter->D(0).bUseLtmRgbGTC = 1;
    filter->Claim(0);
    const int32_t request = filter->D(0).curReq.index;
    uint32_t bins[256];
    // Bin i holds 3i + 1, so no two bins are alike and a shift by one would show: bin 64 is 193
    // and bin 255 is 766.
    for (uint32_t i = 0; i < 256; i++)
        bins[i] = 3 * i + 1;
    // Writes the table into the request's image, where the engine would have left its result. The
    // last argument chooses writing over reading.
    filter->D(0).curReq.image->AccessTable(130, bins, 256, 0, 0, true);

    sAlgoControlProcessedFrame record{};
    record.requestIndex = static_cast<uint16_t>(request);
    sTestEntry sent;
    sent.Fill({nullptr, meta, big}, &record, sizeof(record));
    CBuffer* a[4] = {};
    for (CBuffer*& b : a) {
        b = afePool->Get(kfx::os::kNoWait);
        // Each buffer is filled with 0x5A, and the block was cleared, so the copied range can be
        // read off byte by byte.
        std::memset(b->PlaneAddress(0), 0x5A, 256);
    }
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    auto* set = static_cast<sStatBufferSet*>(rec->PlaneAddress(0));
    *set = {};
    set->pAFEA0 = a[0];
    set->pAFEB0 = a[1];
    set->pAFEA1 = a[2];
    set->pAFEB1 = a[3];
    CBuffer* bufs[1] = {rec};
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});

    // This `host` is a view of the large block and hides the fixture's buffer of the same name for
    // the rest of the test.
    std::span<uint8_t> host(block, kAfeAt + kAfeBytes);
    const auto* bh = HostSectionGet<sCIspMetaDataSharedBHistogram>(host);
    EXPECT_EQ(bh->header, sCIspMetaDataSharedBHistogram::kHeader);
    // Reported as corners: the region 8, 4 with 100 x 50 ends at 108 and 54.
    EXPECT_EQ((std::vector<uint16_t>{bh->startX, bh->startY, bh->endX, bh->endY}),
              (std::vector<uint16_t>{8, 4, 108, 54}));
    EXPECT_EQ(bh->bins[64], 193u);
    EXPECT_EQ(bh->bins[255], 766u) << "all 256 bins reach the host";
    const auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(host);
    EXPECT_EQ(output->histogram.header, sCIspHistMetaData::kHeader);
    EXPECT_FLOAT_EQ(output->hdrScore, 0.0f) << "an empty histogram scores the model's constant";

    // The first descriptor is offset 100 and length 64, so bytes 100 to 163 are filled and byte
    // 164 is untouched.
    EXPECT_EQ(afe[kAfeData + 100], 0x5A);
    EXPECT_EQ(afe[kAfeData + 163], 0x5A);
    EXPECT_EQ(afe[kAfeData + 164], 0) << "exactly the descriptor's length";
    EXPECT_EQ(afe[kAfeBytes - 8], 0) << "a copy that would overrun is refused";
    kfxMsg msg;
    ASSERT_EQ(out.Pend(&msg, kfx::os::kNoWait), 0);
    // The metadata and the four buffers. The consumer gets them all, even those whose copy to the
    // host was refused.
    EXPECT_EQ(msg.BufferSlots(), 5u);
    EXPECT_EQ(msg.body.list.buffers[0], meta);
    EXPECT_EQ(msg.body.list.buffers[4], a[3]);
    for (const CBuffer* b : a)
        EXPECT_EQ(b->Payload(0), 256u) << "each buffer goes on with its whole length";
    for (size_t i = 0; i < msg.BufferSlots(); i++)
        if (msg.body.list.buffers[i])
            msg.body.list.buffers[i]->Release();

    // Without the host's request the histogram section says there is none.
    filter->D(0).metaDataReq[0] = 0;
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});
    EXPECT_EQ(bh->header, 0u);
    // Empties the pipe, since the second run sent a message too and its references have to go back
    // before the pool is counted.
    while (out.Pend(&msg, kfx::os::kNoWait) == 0)
        for (size_t i = 0; i < msg.BufferSlots(); i++)
            if (msg.body.list.buffers[i])
                msg.body.list.buffers[i]->Release();

    filter->FreeStats(1, bufs);
    EXPECT_EQ(afePool->BufferInPoolGet(), 4u) << "every reference goes back once";
    rec->Release();
    big->Release();
    filter->Return(0, static_cast<uint32_t>(request));
    out.AttachFilter(nullptr);
    delete bigHosts;
    delete afePool;
    delete setPool;
}

TEST_F(AlgoControlFennel, HistogramThumbnailsReachTheirConsumerAndTheHostWithTheEnginesTable) {
    constexpr size_t kGridAt = 268, kThumbAt = kGridAt + 6156, kHostEnd = kThumbAt + 9236;
    // The thumbnails and the grid end at 15488; behind them four histograms of 256 words take 4 x
    // 256 x 4 = 4096 bytes.
    constexpr size_t kHithBytes = 15488 + 4096;
    CBufferPoolStatic* bigHosts = MakePool("bighost", kHostEnd);
    CBufferPoolStatic* hithPool = MakePool("hith", kHithBytes);
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* big = bigHosts->Get(kfx::os::kNoWait);
    auto* block = static_cast<uint8_t*>(big->PlaneAddress(0));
    std::memset(block, 0, kHostEnd);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::LocalHistogram)] = kGridAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::LTMThumbnail)] = kThumbAt;

    // Two thumbnails of 64 x 48 taken at every second sample, the local histogram on.
    sDescr& d = filter->D(0);
    // Two of the thumbnail components, not next to each other, so the report has to say which they
    // are and not only how many.
    d.thumbEn[0] = d.thumbEn[3] = 1;
    // Given as corners: 80 - 16 = 64 across and 56 - 8 = 48 down.
    const uint32_t thumb[4] = {16, 8, 80, 56}, local[4] = {0, 0, 640, 480};
    std::memcpy(d.ltmThumbRegion, thumb, sizeof(thumb));
    std::memcpy(d.ltmLocalHistRegion, local, sizeof(local));
    d.ltmThumbDownsample[0] = d.ltmThumbDownsample[1] = 2;
    d.ltmLocalHistBlock[0] = 80;
    d.ltmLocalHistBlock[1] = 80;
    d.ltmBlockSize[0] = 72;
    // The block that is counted is 80 x 80 and the step between blocks 72 x 64. They differ so
    // that the two pairs in the record cannot be confused.
    d.ltmBlockSize[1] = 64;
    d.localHistEn = 1;
    d.noiWidth = 640;
    d.noiHeight = 480;
    d.ltmHistShift = 3;
    filter->Claim(0);
    const int32_t request = d.curReq.index;
    // The global histograms: 256 bins of red, green, blue and luma.
    for (uint32_t k = 1; k <= 4; k++) {
        std::vector<uint32_t> bins(256);
        // Histogram k starts at 1000k, so any word read later tells its histogram and its bin.
        for (uint32_t i = 0; i < 256; i++)
            bins[i] = 1000 * k + i;
        d.curReq.image->AccessTable(113, bins.data(), 256, 0, k, true);
    }

    // Room for one message only. A second set of statistics finds the consumer behind, which is
    // what the last part needs.
    CPipe out("hith", nullptr, 1);
    out.AttachFilter(&out);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_LTM, &out), 0);
    sAlgoControlStatMsg msg{};
    // The intake is told where in the flow's buffer the thumbnails and the grid begin, and must
    // copy from there.
    msg.hithDataOffset = 128;
    msg.hithHistOffset = 9344;
    // One frame's statistics: the flow's buffer with thumbnails and grid, the frame's record.
    auto deliver = [&](uint32_t flowType) {
        sAlgoControlProcessedFrame record{};
        record.requestIndex = static_cast<uint16_t>(request);
        // The flow type is made visible in the frame number: 40 for a preview and 42 for a still.
        record.frameNumber = 40 + flowType;
        // `requestWord` is a list of bytes, and byte 2 holds bits 16 to 23. The shift is therefore
        // reduced by 16.
        record.requestWord[2] = static_cast<uint8_t>(flowType << (kReqFlowTypeShift - 16));
        filter->HITHInfo(0, &record);
        sTestEntry sent;
        sent.Fill({nullptr, meta, big}, &record, sizeof(record));
        CBuffer* hith = hithPool->Get(kfx::os::kNoWait);
        auto* h = static_cast<uint8_t*>(hith->PlaneAddress(0));
        std::memset(h, 0, kHithBytes);
        // The pattern repeats after 251 bytes, not 256, so a copy from an offset that is wrong by
        // 256 would not look right.
        for (size_t i = 0; i < 3072; i++)
            h[128 + i] = static_cast<uint8_t>(i % 251);
        std::memset(h + 9344, 0x3C, 6144);
        CBuffer* rec = setPool->Get(kfx::os::kNoWait);
        auto* set = static_cast<sStatBufferSet*>(rec->PlaneAddress(0));
        *set = {};
        set->pHITH = hith;
        CBuffer* bufs[1] = {rec};
        filter->Stats(0, 1, bufs, sent.entry(), msg);
        filter->FreeStats(1, bufs);
        rec->Release();
        // The caller may read the buffer while the message in the pipe still holds it. For later
        // calls the pointer is not used.
        return hith;
    };
    // Takes one message, releases its references and returns buffer and frame number; null and 0
    // stand for an empty pipe.
    auto take = [&]() {
        kfxMsg m{};
        if (out.Pend(&m, kfx::os::kNoWait) != 0)
            return std::pair<CBuffer*, uint32_t>{nullptr, 0};
        CBuffer* first = m.body.list.buffers[0];
        uint32_t frameNumber = 0;
        std::memcpy(&frameNumber, m.body.list.extra + 4, 4);
        for (size_t i = 0; i < m.BufferSlots(); i++)
            if (m.body.list.buffers[i])
                m.body.list.buffers[i]->Release();
        return std::pair{first, frameNumber};
    };

    CBuffer* first = deliver(0);
    const auto* r = static_cast<const uint8_t*>(first->PlaneAddress(0));
    auto u16 = [&](size_t at) { return uint16_t(r[at] | r[at + 1] << 8); };
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, r + at, 4);
        return v;
    };
    // Size of one thumbnail, the width in the high half and the height in the low half of the
    // word.
    EXPECT_EQ(u32(0), 64u << 16 | 48u);
    EXPECT_EQ((std::vector<uint16_t>{u16(4), u16(6), u16(8), u16(10), u16(12), u16(14)}),
              (std::vector<uint16_t>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(u16(16), 2u);
    EXPECT_EQ(u32(20), 2u) << "two thumbnails";
    // 640 / 80 = 8 columns and 480 / 80 = 6 rows, with 64 bins each.
    EXPECT_EQ((std::vector<uint16_t>{u16(28), u16(30), u16(32), u16(34), u16(36), u16(38), u16(40),
                                     u16(42), u16(46)}),
              (std::vector<uint16_t>{1, 64, 80, 80, 72, 64, 8, 6, 0}))
        << "the block each local histogram counts, then the step between blocks";
    EXPECT_EQ(r[44], 3u);
    EXPECT_EQ(u32(48), 640u << 16 | 480u);
    EXPECT_EQ(u32(64), 128u);
    // Two thumbnails of 32 x 24 samples with two bytes each: 3072 bytes. The 64 x 48 region was
    // sampled at every second place.
    EXPECT_EQ(u32(68), 32u * 24 * 2 * 2);
    EXPECT_EQ(u32(80), 9344u);
    // 8 x 6 blocks of 64 bins with two bytes make 6144, so the histograms begin at 9344 + 6144 =
    // 15488.
    EXPECT_EQ(u32(84), 6144u);
    EXPECT_EQ(u32(96), 15488u);
    EXPECT_EQ(u32(100), 0u) << "no global histogram";
    uint64_t tableAt;
    std::memcpy(&tableAt, r + 88, 8);
    // An address inside the buffer itself, so the consumer must hold the buffer as long as it uses
    // the table.
    EXPECT_EQ(tableAt, reinterpret_cast<uintptr_t>(r) + 15488);
    EXPECT_EQ(u32(15488), 1000u);
    // Word 3 x 256 + 64 is bin 64 of the fourth histogram: 4000 + 64 = 4064.
    EXPECT_EQ(u32(15488 + 4 * (3 * 256 + 64)), 4064u) << "all four histograms behind the grid";

    std::span<uint8_t> hostBytes(block, kHostEnd);
    const auto* grid = HostSectionGet<sCIspMetaDataSharedLocalHistogram>(hostBytes);
    EXPECT_EQ((std::vector<uint16_t>{grid->valid, grid->bins, grid->blockWidth, grid->blockHeight,
                                     grid->columns, grid->rows}),
              (std::vector<uint16_t>{1, 64, 80, 80, 8, 6}));
    // The last of 8 x 6 x 64 = 3072 counts. Its two bytes are both 0x3C.
    EXPECT_EQ(grid->counts[3071], 0x3C3Cu);
    const auto* th = HostSectionGet<sCIspMetaDataSharedLTMThumbnail>(hostBytes);
    EXPECT_EQ(th->size.width, 64u);
    EXPECT_EQ(th->componentEnabled[3], 1u);
    EXPECT_EQ(th->subsampling[1], 2u);
    const auto* thumbBytes = reinterpret_cast<const uint8_t*>(th->data);
    // The last byte of the thumbnails reaches the host, and the next one is still 0.
    EXPECT_EQ(thumbBytes[3071], 3071 % 251);
    EXPECT_EQ(thumbBytes[3072], 0) << "no more than the thumbnails' size";

    // The consumer is behind: a preview's statistics displace the oldest, a still's are kept.
    deliver(0);
    EXPECT_EQ(take().second, 40u) << "the newer preview statistics replaced the older";
    deliver(2);
    // Now the waiting message is a still's. The preview's statistics are the ones dropped, which
    // the null of the second `take` confirms.
    deliver(0);
    EXPECT_EQ(take().second, 42u) << "a still's statistics stay for their consumer";
    EXPECT_EQ(take().first, nullptr);
    EXPECT_EQ(hithPool->BufferInPoolGet(), 4u) << "every buffer goes back once";

    filter->Return(0, static_cast<uint32_t>(request));
    out.AttachFilter(nullptr);
    big->Release();
    delete bigHosts;
    delete hithPool;
    delete setPool;
}

// A still's histogram thumbnails are those of its main pass, and in the step modes those of the
// last step only.
TEST_F(AlgoControlFennel, AStillsHistogramThumbnailsAreThoseOfItsMainPassAndLastStep) {
    // Small buffers are enough here: the test reads only the first word, which the intake writes
    // when it takes the thumbnails.
    CBufferPoolStatic* hithPool = MakePool("hith", 256);
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    filter->D(0).thumbEn[0] = 1;
    filter->D(0).ltmThumbRegion[2] = 32;
    filter->D(0).ltmThumbRegion[3] = 16;
    // Step mode 1 has two steps, so step 1 is its last; the cases below rely on that.
    filter->StepCountSet(1, 2);
    sAlgoControlProcessedFrame record{};
    filter->HITHInfo(0, &record);
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));
    CBuffer* hith = hithPool->Get(kfx::os::kNoWait);
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    auto* set = static_cast<sStatBufferSet*>(rec->PlaneAddress(0));
    CBuffer* bufs[1] = {rec};
    // Kind, step mode, pass and step of the message. Pass 1 counts for kinds 2, 3 and 4, and with
    // a step mode only together with the last step.
    const struct {
        uint32_t kind, stepMode;
        uint8_t pass, step;
        bool taken;
    } cases[] = {{2, 0, 1, 0, true},  {2, 0, 2, 0, false}, {3, 1, 1, 1, true},
                 {4, 1, 1, 0, false}, {3, 1, 2, 1, false}, {1, 0, 1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << int{c.pass} << " " << int{c.step});
        // Clears the buffer so that the size word of a case before cannot be taken for this one's.
        std::memset(hith->PlaneAddress(0), 0, 256);
        *set = {};
        set->pHITH = hith;
        sAlgoControlStatMsg msg{};
        msg.mpMode = c.kind;
        msg.msMode = c.stepMode;
        msg.passId = c.pass;
        msg.stepId = c.step;
        filter->StillStats(0, 1, bufs, sent.entry(), msg);
        uint32_t size = 0;
        std::memcpy(&size, hith->PlaneAddress(0), 4);
        // The region's 32 x 16 in one word if the thumbnails were taken, and the cleared 0
        // otherwise.
        EXPECT_EQ(size, c.taken ? (32u << 16 | 16u) : 0u);
    }
    hith->Release();
    rec->Release();
    delete hithPool;
    delete setPool;
}

TEST_F(AlgoControlFennel, TheDenseFocusGridFollowsItsRegionAndTheCentreWindowIsMappedOntoIt) {
    sAlgoControlStatSet& set = filter->D(0).statSet[0];
    set.statsOn = 1;
    // A shift of 1 on both axes: the region of 960 x 640 becomes 480 x 320.
    set.decimationCfg[0] = set.decimationCfg[1] = 1;
    set.statRegion[15] = {0, 0, 960, 640};
    M().zoomCrop = {0, 0, 1920, 1280};
    filter->FEStat(0, frame.entry());
    const auto* hdr = reinterpret_cast<const _FE_3A_Stats_Fennel*>(set.pStatHeader);
    // 480 by 320 decimated pixels, cut at three quarters of the height.
    EXPECT_EQ(hdr->denseAFColumns, 60);
    // Three quarters of 320 lines.
    EXPECT_EQ(hdr->denseAF.region.endY, 240u);
    EXPECT_EQ(hdr->denseAF.roiEnabled[0], 1u);
    // The middle half of the picture each way: from 480 / 4 = 120 to 360 and from 320 / 4 = 80 to
    // 240.
    EXPECT_EQ(hdr->afRoiRegion[0], (sBTRegion{120, 80, 360, 240}));
    // Marks the tile positions as out of date. They are worked out only when statistics arrive,
    // further down.
    EXPECT_EQ(filter->Fennel(0)->afGridDirty[0], 1);

    // Focus statistics of the frame rebuild the tile positions and map the centre window.
    sAlgoControlProcessedFrame record{};
    // Bit 2 says that it is the focus consumer's turn. Without it the grid would stay marked as
    // out of date.
    record.decimRun = 1 << 2;
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* fe0 = statBufs->Get(kfx::os::kNoWait);
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    auto* stats = static_cast<sStatBufferSet*>(rec->PlaneAddress(0));
    *stats = {};
    stats->pFE0 = fe0;
    CBuffer* bufs[1] = {rec};
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});
    const auto* out = static_cast<const _FE_3A_Stats_Fennel*>(fe0->PlaneAddress(0));
    EXPECT_EQ(out->afRoiMapped[0], 1u);
    // The centre window is 360 - 120 = 240 wide and is divided into 15 cells, which makes each a
    // whole number of 8-pixel tiles.
    EXPECT_EQ(out->denseAF.cellCount[0], 15u);
    EXPECT_EQ(out->denseAF.cellSize.x[0][0] % 8, 0u) << "whole tiles";
    EXPECT_GT(out->denseAF.cellSize.x[0][0], 0u);
    // Cleared once the positions are built, so the next statistics reuse them.
    EXPECT_EQ(filter->Fennel(0)->afGridDirty[0], 0);
    EXPECT_EQ(filter->Fennel(0)->afGridPos[0].cols, 60u);
    filter->FreeStats(1, bufs);
    rec->Release();
    delete setPool;
}

TEST_F(AlgoControlFennel, EachChannelMakesItsBlockDriversOnceOverItsOwnImage) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    // Has to be there before `Create`: without a client there is no image for the drivers to write
    // to.
    filter->D(0).pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    ASSERT_NE(f.hRawProcDrv, nullptr);
    ASSERT_NE(f.hClrProcDrv, nullptr);
    ASSERT_NE(f.hMsProcDrv, nullptr);
    ASSERT_NE(f.hRawBLCDrv[1], nullptr);
    ASSERT_NE(f.hWBGDrv, nullptr);
    // The driver's name carries the channel's number. It is read through the common base of all
    // objects, where the name is kept.
    EXPECT_STREQ(reinterpret_cast<const CObject*>(f.hRawProcDrv)->Name(), "RawProcDrv0");
    const auto* raw = f.hRawProcDrv;
    const auto* fd = f.hFDDrv;
    ASSERT_NE(f.hNoiProcDrv, nullptr);
    ASSERT_NE(f.hFuseProcDrv, nullptr);
    ASSERT_NE(fd, nullptr);
    // Nothing changed in between, so the raw driver must be the same object. The face-detection
    // driver is replaced instead, and only its presence is checked.
    filter->Create(0);
    EXPECT_EQ(f.hRawProcDrv, raw) << "a second set-up keeps the drivers";
    EXPECT_NE(f.hFDDrv, nullptr) << "the face-detection driver is made anew, the old one freed";
    {
        // Another engine client (the channel set up again) gets drivers over its own image;
        // those over the first image go.
        CIspEngineClientFennel second("second", nullptr, 0, true);
        // A different client means a different image. Drivers kept from the first would go on
        // writing there.
        filter->D(0).pIspEngClient = &second;
        filter->Create(0);
        EXPECT_EQ(f.pHWRegConfig, second.OwnImage());
        ASSERT_NE(f.hRawProcDrv, nullptr);
        // The black-level driver is a part of the raw driver. After the change it must belong to
        // the new one.
        EXPECT_EQ(f.hRawBLCDrv[1], f.hRawProcDrv->BLCGet(1));
        // Back to the first client before `second` goes out of scope; otherwise the drivers would
        // be left over an image that no longer exists.
        filter->D(0).pIspEngClient = &client;
        filter->Create(0);
        EXPECT_EQ(f.pHWRegConfig, client.OwnImage());
    }

    // Component 23 switches the temporal filter of the noise block; the host hears which filters
    // of the raw and noise blocks the frame had on.
    auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
    // Filled with a pattern first, then only the header is cleared. A flag of the section that the
    // update forgot would read 0xA5.
    std::memset(block, 0xA5, kHostBytes);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
    std::memset(header, 0, sizeof *header);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::RawProc)] = 268;
    const auto* processing = reinterpret_cast<const sCIspMetaDataSharedRawProc*>(block + 268);
    filter->EnableComponent(0, 23, true);
    EXPECT_FALSE(f.hNoiProcDrv->IsCTFBypass());
    filter->HostUpdate(0, host);
    EXPECT_EQ(processing->ctfOn, 1);
    // The expected values are read from the drivers themselves, so the test holds whatever state
    // they start in.
    EXPECT_EQ(processing->rnfOn, f.hRawProcDrv->IsRNFBypass() ? 0 : 1);
    EXPECT_EQ(processing->dpcOn, f.hRawProcDrv->IsDPCEnabled() ? 1 : 0);
    EXPECT_EQ(processing->fpcOn,
              f.hRawProcDrv->IsFPCEnabled(0) || f.hRawProcDrv->IsFPCEnabled(1) ? 1 : 0);
    filter->EnableComponent(0, 23, false);
    EXPECT_TRUE(f.hNoiProcDrv->IsCTFBypass());
    filter->HostUpdate(0, host);
    EXPECT_EQ(processing->ctfOn, 0);
    EXPECT_NE(f.hBESProcDrv, nullptr);

    // Component 5 switches phase-pixel correction on the scalers in use.
    ASSERT_FALSE(f.hRawScaleDrv[1]->IsPDCBypass());
    // Channel 0 uses one raw scaler. Switching the component must leave the second scaler's state
    // alone, and this is the state to be kept.
    filter->EnableComponent(0, 5, false);
    EXPECT_TRUE(f.hRawScaleDrv[0]->IsPDCBypass());
    EXPECT_FALSE(f.hRawScaleDrv[1]->IsPDCBypass()) << "the second scaler is not in use";
    // With the second scaler in use the same call reaches both.
    filter->D(0).dualRsclActive = 1;
    filter->EnableComponent(0, 5, false);
    EXPECT_TRUE(f.hRawScaleDrv[1]->IsPDCBypass());
    EXPECT_EQ(filter->D(0).DPCEn, 0);
}

TEST_F(AlgoControlFennel, BlackLevelAndWhiteBalanceReachTheRegisterImage) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    // A total black of 4096 on every channel: sensor black 4000, commanded offset 96.
    for (size_t c = 0; c < 4; c++) {
        // Sensor black and commanded offset are added: 4000 + 96 = 4096 on each channel.
        M().blackLevelSet[0][c] = 4000;
        d.blcOffset0[c] = 96;
    }
    // Without it the set-up leaves the block's registers alone; it is how a frame says that its
    // blocks have to be written again.
    d.blockUpdateEn = 1;
    filter->BLC(0, frame.entry());
    uint16_t gains[4];
    f.hRawBLCDrv[0]->GainGet(gains);
    for (uint16_t g : gains)
        EXPECT_EQ(g, 3805);

    // Manual white balance R 8192, G 4096, B 6144 at unity digital gain.
    d.paramManual.controlMode[0] = 2;
    // In the order red, green in the red rows, green in the blue rows, blue.
    const uint16_t wb[4] = {8192, 4096, 4096, 6144};
    std::memcpy(d.paramManual.wbGain[0], wb, sizeof(wb));
    // Unity in this field's scale, so the gains must come out as they went in.
    M().wbgDigitalGain = 8192;
    filter->WBG(0, frame.entry());
    f.hWBGDrv->GainGet(gains);
    // The driver returns the channels in another order, with red at 1 and blue at 2. The list puts
    // them back into the order of the manual gains.
    EXPECT_EQ((std::vector<uint16_t>{gains[1], gains[0], gains[3], gains[2]}),
              (std::vector<uint16_t>{8192, 4096, 4096, 6144}));
}

// Checks two bypass bits on each of the two raw scalers: on the scaler in use they must be 0, on
// the other 1.
TEST_F(AlgoControlFennel, AScalerTheRawScaleModeSwitchedOffKeepsItsBlackLevelAndLinearisationOff) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    // The black level is asked for on the channel as a whole. It is the scale mode below that
    // takes scaler 1 out.
    filter->Fennel(0)->BLCEn = 1;
    d.blockUpdateEn = 1;
    d.dualRsclActive = 0;
    M().strobeMode = static_cast<eStrobeMode>(1);  // the raw scale mode: scaler 1 not in use
    M().rawFormat.packType = static_cast<eFEPixelPackType>(1);
    filter->BLC(0, frame.entry());
    CIspHWRegConfigFennel& image = *client.OwnImage();
    // Each scaler's black-level bypass (its stage at 0x1FC) and linearisation bypass (0x038).
    struct {
        // The registers of the two scalers are laid out alike, so a stage is found by its offset
        // from the scaler's base.
        uint32_t base;
        uint32_t bypassed;
    } const kScalers[] = {{0x3C000, 0}, {0x40000, 1}};
    for (const auto& k : kScalers) {
        uint32_t v = 0;
        image.ReadRegValue(k.base + 0x1FC, v);
        // Bit 0 of both stages is the bypass; the other bits are not of interest here.
        EXPECT_EQ(v & 1, k.bypassed) << std::hex << k.base << " black level";
        image.ReadRegValue(k.base + 0x038, v);
        EXPECT_EQ(v & 1, k.bypassed) << std::hex << k.base << " linearisation";
    }
}

TEST_F(AlgoControlFennel, TheWhiteBalanceTakesEachFramesGainsAndKeepsThemWithoutAResult) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    // The cases run on the same channel one after another, and the last one depends on what the
    // one before left programmed.
    struct Case {
        const char* name;
        bool hrOn;
        uint16_t hrDigitalGain;  // 4096 = 1
        sBTRGGB16 result;        // R, Gr, Gb, B
        std::array<uint16_t, 4> programmed;
    };
    // With 4096 as 1, a digital gain of 8192 is 2, so each gain is halved: 6000 becomes 3000. The
    // empty result then leaves exactly these values in place.
    const Case cases[] = {
        {"as the result says", false, 0, {6000, 4096, 4096, 7000}, {6000, 4096, 4096, 7000}},
        {"HR takes the digital gain out",
         true,
         8192,
         {6000, 4096, 4096, 7000},
         {3000, 2048, 2048, 3500}},
        {"no result: the last gains stay", false, 0, {}, {3000, 2048, 2048, 3500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        M().hrOn = c.hrOn;
        M().hr.digitalGain = c.hrDigitalGain;
        M().awb.finalGains = c.result;
        M().wbDigitalGain = M().wbgDigitalGain = 8192;
        // Works on the frame's metadata before the white balance reads it, as in the frame's
        // sequence. Called after `WBG` it would have no effect on the frame.
        filter->AdjustAWB(0, &M());
        filter->WBG(0, frame.entry());
        uint16_t gains[4];
        f.hWBGDrv->GainGet(gains);
        EXPECT_EQ((std::array<uint16_t, 4>{gains[1], gains[0], gains[3], gains[2]}), c.programmed);
    }
}

TEST_F(AlgoControlFennel, TheColourBlockGetsItsGainToneCurveAndColourRange) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPCLRProcDrvFennel& clr = *filter->Fennel(0)->hClrProcDrv;
    // The tone mapping's output gain in 8.8, a little below 16. In the gain stage it has four more
    // fraction bits: 4093 x 16 = 65488.
    filter->Fennel(0)->ltmGain88 = 4093;
    filter->Colour(0, frame.entry());
    uint16_t goc[3];
    clr.GOC1GainsGet(goc);
    EXPECT_EQ(goc[0], 65488);

    // Without a tone engine the gamma stage and the host metadata get the BT.709 default.
    uint16_t gamma[257] = {};
    clr.GammaMemAccess(gamma, 0, 0, 257, false);
    EXPECT_EQ(gamma[1], 1148);
    EXPECT_EQ(gamma[5], 5744);
    ASSERT_NE(d.toneCurvePtr, nullptr);
    // `toneCurvePtr` is what the host is told, and it must show the curve that was written.
    EXPECT_EQ(d.toneCurvePtr[5], 5744);
    // Loaded and unchanged: the next frame writes nothing.
    d.defaultToneCurve[5] = 1;
    filter->Colour(0, frame.entry());
    clr.GammaMemAccess(gamma, 0, 0, 257, false);
    EXPECT_EQ(gamma[5], 5744);
    // A manual curve is written as soon as it is in force.
    d.paramManual.controlMode[2] = 2;
    for (int i = 0; i < 257; i++)
        d.paramManual.gtc[i] = static_cast<uint16_t>(255 * i);
    filter->Colour(0, frame.entry());
    clr.GammaMemAccess(gamma, 0, 0, 257, false);
    EXPECT_EQ(gamma[100], 25500);
    EXPECT_EQ(d.toneCurvePtr[100], 25500);

    // The colour range follows the host's matrix once one is given.
    const int16_t matrix[9] = {4000, 100, 0, 0, 4000, 0, 0, 0, 4000};
    // The matrix is in place but not announced yet. The next frame must not use it.
    std::memcpy(d.csc[0].coeff, matrix, sizeof(matrix));
    filter->Colour(0, frame.entry());
    int16_t got[9] = {};
    clr.CSCCoefficientsGet(got);
    EXPECT_NE(got[0], 4000) << "no matrix given yet";
    // The announcement. Only with it does the frame take the matrix over.
    d.colorRangeUpdate = 1;
    filter->Colour(0, frame.entry());
    clr.CSCCoefficientsGet(got);
    EXPECT_EQ(got[0], 4000);
    EXPECT_EQ(got[1], 100);
    // The descriptor keeps the coefficients in force, which others read instead of the registers.
    EXPECT_EQ(filter->D(0).colorRangeCoeffNow[4], 4000);
}

// A frame the history regenerates is converted to the range its frame names; the others take
// the host's matrix of their flow.
TEST_F(AlgoControlFennel, ARegeneratedFrameIsConvertedToTheRangeItWasCapturedIn) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPCLRProcDrvFennel& clr = *filter->Fennel(0)->hClrProcDrv;
    const int16_t matrix[9] = {4000, 100, 0, 0, 4000, 0, 0, 0, 4000};
    // The host's matrix stays in the descriptor for all cases. A regenerated frame has to ignore
    // it, while the preview uses it.
    std::memcpy(d.csc[0].coeff, matrix, sizeof(matrix));
    sFrameExtraInfo extra{};
    // `luma` is the first coefficient and `lumaOffset` what is added to the luma: 0 for the full
    // range and 4096, sixteen 8-bit levels, for the limited one.
    struct {
        const char* what;
        eImageCaptureType flow;
        uint32_t range;
        int16_t luma;
        int32_t lumaOffset;
    } const kCases[] = {
        {"regenerated, full 601", eImageCaptureType::Regenerated, 0, 1225, 0},
        {"regenerated, limited 601", eImageCaptureType::Regenerated, 1, 1052, 4096},
        {"regenerated, limited 709", eImageCaptureType::Regenerated, 2, 748, 4096},
        {"preview", eImageCaptureType::Preview, 2, 4000, 0},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        // The flow type decides between the two sources, so the entry is filled anew for each
        // case.
        extra.flowType = k.flow;
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
        M().awb.colorSpace = k.range;
        // Set again for each case because a frame that took the range over does not look at it a
        // second time otherwise.
        d.colorRangeUpdate = 1;
        filter->Colour(0, frame.entry());
        int16_t got[9] = {};
        clr.CSCCoefficientsGet(got);
        EXPECT_EQ(got[0], k.luma);
        int32_t in[3], out[3];
        clr.CSCOffsetGet(in, out);
        EXPECT_EQ(out[0], k.lumaOffset);
    }
}

// A flow's output takes the offsets and clips the host gave with its matrix: a limited-range
// output is lifted by 16 levels and clipped to its range, not converted with full-range offsets.
TEST_F(AlgoControlFennel, AnOutputTakesTheOffsetsAndClipsTheHostGaveItsFlow) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPCLRProcDrvFennel& clr = *filter->Fennel(0)->hClrProcDrv;
    // The settings of the still flow. The preview has its own entry, which the test leaves alone
    // and reads at the end.
    algocontrol::sCLRProcCSCSettings& still = d.csc[kFlowStill].cscSettings;
    still = {.inOffset = {0, 0, 0},
             .outOffset = {4096, 0x8000, 0x8000},
             .clipMin = {4096, 4096, 4096},
             .clipMax = {60160, 61440, 61440}};
    sFrameExtraInfo extra{};
    // Selects which flow's settings the frame takes.
    extra.flowType = eImageCaptureType::Still;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    d.colorRangeUpdate = 1;
    filter->Colour(0, frame.entry());
    int32_t in[3], out[3], low[3];
    uint32_t high[3];
    clr.CSCOffsetGet(in, out);
    clr.CSCClipGet(low, high);
    // The three offsets: 4096 lifts the luma, and 0x8000 puts both chroma parts in the middle of
    // the 16-bit range.
    EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{4096, 0x8000, 0x8000}));
    EXPECT_EQ(std::vector<int32_t>(low, low + 3), (std::vector<int32_t>{4096, 4096, 4096}));
    EXPECT_EQ(std::vector<uint32_t>(high, high + 3), (std::vector<uint32_t>{60160, 61440, 61440}));
    EXPECT_EQ(d.colorRangeOutOffsetNow[0], 4096);
    // The preview flow keeps the full range a reset leaves.
    extra.flowType = eImageCaptureType::Preview;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    d.colorRangeUpdate = 1;
    filter->Colour(0, frame.entry());
    clr.CSCOffsetGet(in, out);
    clr.CSCClipGet(low, high);
    EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{0, 0x8000, 0x8000}));
    EXPECT_EQ(high[0], 0xFFFFu);
}

// In a camera group the master hands on the tone engine's curve, even while it shows a manual
// one; the slave writes what the master handed on.
TEST_F(AlgoControlFennel, AGroupsSlaveWritesTheToneCurveItsMasterHandedOn) {
    // One channel plays both parts: first as master with a curve buffer, then as slave without
    // one, so the hand-over has to go through what the group shares.
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPCLRProcDrvFennel& clr = *filter->Fennel(0)->hClrProcDrv;
    CBufferPoolStatic* curves = MakePool("groupcurve", 257 * sizeof(uint16_t));
    CBuffer* engine = curves->Get(kfx::os::kNoWait);
    // The tone engine's curve is a line with slope 3 and the manual one has slope 255, so entry
    // 100 tells them apart: 300 or 25500.
    for (size_t i = 0; i < 257; i++)
        static_cast<uint16_t*>(engine->PlaneAddress(0))[i] = static_cast<uint16_t>(3 * i);
    d.toneCurveBuf = engine;
    d.inCameraGroup = 1;
    // The master shows the manual curve. What it passes on must all the same be the engine's.
    d.paramManual.controlMode[2] = 2;
    for (int i = 0; i < 257; i++)
        d.paramManual.gtc[i] = static_cast<uint16_t>(255 * i);
    M().isMaster = true;
    filter->Colour(0, frame.entry());
    uint16_t gamma[257] = {};
    clr.GammaMemAccess(gamma, 0, 0, 257, false);
    EXPECT_EQ(gamma[100], 25500) << "the master shows its manual curve";

    // Without a buffer of its own the slave has only the handed-on curve left.
    d.toneCurveBuf = nullptr;
    d.paramManual.controlMode[2] = 0;
    M().isMaster = false;
    filter->Colour(0, frame.entry());
    clr.GammaMemAccess(gamma, 0, 0, 257, false);
    EXPECT_EQ(gamma[100], 300) << "the engine's curve, as the master handed it on";
    // The channel leaves the group again, so the rest of the test's clean-up runs as for a single
    // camera.
    d.inCameraGroup = 0;
    M().isMaster = true;
    engine->Release();
    delete curves;
}

TEST_F(AlgoControlFennel, AReturnedFramesCurveTakesTheToneEnginesEntriesOnlyAsFarAsTheyReach) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPCLRProcDrvFennel& clr = *filter->Fennel(0)->hClrProcDrv;
    constexpr size_t kColorAt = 268;
    // A block with exactly the header area and the colour section. A read beyond the curve's
    // section would leave the buffer.
    constexpr size_t kBlockBytes = kColorAt + sizeof(sCIspMetaDataSharedColor);
    CBufferPoolStatic* blocks = MakePool("colorhost", kBlockBytes);
    CBuffer* block = blocks->Get(kfx::os::kNoWait);
    auto* bytes = static_cast<uint8_t*>(block->PlaneAddress(0));
    std::memset(bytes, 0, kBlockBytes);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Color)] = kColorAt;
    auto* color = reinterpret_cast<sCIspMetaDataSharedColor*>(bytes + kColorAt);
    // The host's curve has slope 10 and the engine's 7 plus 1, so each entry shows where it came
    // from.
    for (size_t i = 0; i < 257; i++)
        color->toneCurve[i] = static_cast<uint16_t>(10 * i);
    // The engine's buffer holds 100 entries.
    CBufferPoolStatic* curves = MakePool("enginecurve", 100 * sizeof(uint16_t));
    CBuffer* engine = curves->Get(kfx::os::kNoWait);
    for (size_t i = 0; i < 100; i++)
        static_cast<uint16_t*>(engine->PlaneAddress(0))[i] = static_cast<uint16_t>(7 * i + 1);
    d.toneCurveBuf = engine;
    // The frame came back from the host, so the host's curve is the base and the engine's entries
    // are laid over its beginning.
    M().captureType = 5;
    sFrameExtraInfo extra{};
    frame.Fill({nullptr, meta, block}, &extra, sizeof(extra));

    // The entries taken are the smaller of the count and the buffer: 1000 claimed and 100 held
    // gives 100.
    struct {
        uint16_t count;
        size_t engineEnds;  // first entry left as the host's
    } const cases[] = {{0, 0}, {3, 3}, {100, 100}, {1000, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        d.toneCurveCount = c.count;
        d.toneCurveUpdate = 1;  // as a new curve from the engine sets it
        filter->Colour(0, frame.entry());
        uint16_t gamma[257] = {};
        clr.GammaMemAccess(gamma, 0, 0, 257, false);
        // With no engine entries there is no last one to look at, and index -1 would be read.
        if (c.engineEnds)
            EXPECT_EQ(gamma[c.engineEnds - 1], 7 * (c.engineEnds - 1) + 1);
        // The first entry after the engine's part must still be the host's.
        EXPECT_EQ(gamma[c.engineEnds], 10 * c.engineEnds) << "the host's curve beyond";
        EXPECT_EQ(gamma[256], 2560);
    }
    d.toneCurveBuf = nullptr;
    engine->Release();
    block->Release();
    delete curves;
    delete blocks;
}

TEST_F(AlgoControlFennel, AStartedChannelHasNeutralWhiteBalanceAndTheStandardRange) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    // `Create` alone leaves out the defaults under test here.
    filter->Init(0);
    const sFennelChannel& f = *filter->Fennel(0);
    // No white-balance result yet: unity gains, not zero.
    M().wbgDigitalGain = 8192;
    filter->WBG(0, frame.entry());
    uint16_t gains[4];
    f.hWBGDrv->GainGet(gains);
    // 4096 is a gain of 1. Zero gains would give a black picture until the first result arrives.
    EXPECT_EQ((std::array<uint16_t, 4>{gains[0], gains[1], gains[2], gains[3]}),
              (std::array<uint16_t, 4>{4096, 4096, 4096, 4096}));
    // The output conversion centres the chroma and clips only below 0.
    filter->Colour(0, frame.entry());
    int32_t in[3], out[3];
    f.hClrProcDrv->CSCOffsetGet(in, out);
    // Both chroma parts sit in the middle of the range; the luma's offset is not checked here.
    EXPECT_EQ(out[1], 0x8000);
    EXPECT_EQ(out[2], 0x8000);
    int32_t low[3];
    uint32_t high[3];
    f.hClrProcDrv->CSCClipGet(low, high);
    EXPECT_EQ(low[1], 0);
    EXPECT_EQ(high[1], 0xFFFFu);
}

TEST_F(AlgoControlFennel, TheRawNoiseFilterFollowsItsKnobAndTheFrame) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPRawProcDrvFennel& raw = *filter->Fennel(0)->hRawProcDrv;
    d.RNFEn = 1;
    // The knob and the enable have to be set both. The later parts of the test change one
    // condition at a time.
    d.rnfKnob = 100;
    // One of the first frames, on which the filter is worked out whatever the decimation says.
    M().frameNumber = 0;
    // In units of 256: 512 is 2 and 384 is 1.5, so the product 3 is 768 in 8.8.
    M().ae.analogGain = 512;
    M().ae.sensorDigitalGain = 384;
    filter->RNF(0, frame.entry());
    EXPECT_FALSE(raw.IsRNFBypass());
    EXPECT_EQ(filter->D(0).rnfState.combinedGain, 768u) << "2 x 1.5 in 8.8";
    EXPECT_EQ(filter->D(0).rnfState.knob, 100);

    d.rnfKnob = 0;
    filter->RNF(0, frame.entry());
    EXPECT_TRUE(raw.IsRNFBypass()) << "knob 0";
    d.rnfKnob = 100;
    // The first pass of a still that only writes raw data, which must not be filtered before it is
    // stored.
    M().processing.passInfo.passKind = 1;
    filter->RNF(0, frame.entry());
    EXPECT_TRUE(raw.IsRNFBypass()) << "the raw first pass";
    M().processing.passInfo.passKind = 0;
    // The frame says that it went through once already, but its block has no raw section with the
    // filter's state.
    M().captureType = 5;  // sent back by the host without its raw section
    filter->RNF(0, frame.entry());
    EXPECT_TRUE(raw.IsRNFBypass());
}

// The filter's radial gains are the host's, resampled from its lens record's half diagonal to
// the host's radius scale, which the filter is programmed with (one less for a frame binned both
// ways); before any record they are flat.
TEST_F(AlgoControlFennel, TheRawNoiseFilterTakesTheHostsRadialGainsAndRadiusScale) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    const sFennelChannel& f = *filter->Fennel(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    // A rising line from 4096, in steps of 9. Flat gains would hide a wrong radius.
    for (size_t k = 0; k < 257; k++)
        d.rnfRadialGain[k] = static_cast<uint16_t>(4096 + 9 * k);
    d.rnfRadiusScale = 3;
    // Without the lens record there is no radius to resample with, so the host's gains are ignored
    // for now.
    filter->Init(0);
    EXPECT_EQ(f.rnfRadialGainOut[256], 4096) << "flat without the record";
    sCIspCmdTovraChLSCConfigure record{};
    record.width = 4000;  // a half diagonal of 2500
    record.height = 3000;
    d.pLSCConfig = &record;
    filter->Init(0);
    // The centre stays 4096. The outermost entry is 5984 and not the host's last, 4096 + 9 x 256 =
    // 6400, so the curve was stretched and not copied.
    EXPECT_EQ((std::vector<uint16_t>{f.rnfRadialGainOut[0], f.rnfRadialGainOut[1],
                                     f.rnfRadialGainOut[256]}),
              (std::vector<uint16_t>{4096, 4104, 5984}));
    // The record is a local of the test; the descriptor must not keep its address.
    d.pLSCConfig = nullptr;
    // A record before the host's gains resamples flat ones.
    filter->D(1).pLSCConfig = &record;
    filter->Init(1);
    EXPECT_EQ(filter->Fennel(1)->rnfRadialGainOut[128], 4096);
    filter->D(1).pLSCConfig = nullptr;

    // Reads three bits at bit 8 of the filter's register, where the radius scale is programmed.
    const auto scale = [&] {
        uint32_t v = 0;
        client.OwnImage()->ReadRegValue(0x44034, v);
        return v >> 8 & 7;
    };
    d.RNFEn = 1;
    d.rnfKnob = 100;
    M().frameNumber = 0;
    filter->RNF(0, frame.entry());
    EXPECT_EQ(scale(), 3u);
    // Binning both ways halves the distances in the frame, which is one step less in a scale of
    // powers of two: 3 becomes 2.
    M().binW = M().binH = 1;
    filter->RNF(0, frame.entry());
    EXPECT_EQ(scale(), 2u);
}

TEST_F(AlgoControlFennel, APreviewFrameRoutesItsRawAndScalerStagesInTheChannelImage) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    filter->D(0).pIspEngClient = &client;
    filter->Create(0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    sDescr& d = filter->D(0);
    // Input and raw source are the same, so one scaler carries the whole width.
    d.inputWidth = d.rawSrcWidth = 1920;
    d.inputHeight = d.rawSrcHeight = 1080;
    filter->Scalers(0, frame.entry());
    const CIspHWRegConfigFennel& image = *client.OwnImage();
    // Routes are compared by the number written to each selector; the same selectors are read
    // again with both scalers on.
    EXPECT_EQ(image.PipeSelectShadow(4), 13u) << "one raw scaler";
    EXPECT_EQ(image.PipeSelectShadow(15), 15u);
    EXPECT_EQ(image.PipeSelectShadow(16), 53u);
    EXPECT_EQ(image.PipeSelectShadow(21), 2u) << "output format 0 is tiled";
    EXPECT_EQ(filter->Fennel(0)->rsclWindow[0], (sBTRect{0, 0, 1920, 1080}));
    // An empty window marks the scaler as unused. Later set-ups, such as the phase pixels, look at
    // this window and not at a flag.
    EXPECT_EQ(filter->Fennel(0)->rsclWindow[1], (sBTRect{}));
    EXPECT_EQ(filter->Fennel(0)->demosaicInitDone, 1);

    filter->D(0).dualRsclActive = 1;
    filter->Scalers(0, frame.entry());
    EXPECT_EQ(image.PipeSelectShadow(4), 50u) << "both raw scalers";
    // The second scaler starts 64 columns before the middle: 960 - 64 = 896.
    EXPECT_EQ(filter->Fennel(0)->rsclWindow[1].x, 1920 / 2 - 64);
}

TEST_F(AlgoControlFennel, BothRawScalersCropAndMergeTheirSharesOfTheInput) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 4000;
    extra.srcHeight = 3000;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    // The frame geometry of a 4000 x 3000 input over both scalers: each reads half and 64
    // columns of overlap, and the split is the middle.
    d.inputWidth = 4000;
    d.inputHeight = 3000;
    // Half of 4000 and the 64 columns of overlap.
    d.rawSrcWidth = 2064;
    d.rawSrcHeight = 3000;
    d.rawSplitWidth = 2000;
    d.dualRsclActive = 1;
    CIspHWRegConfigFennel& image = *client.OwnImage();
    auto word = [&](uint32_t offset) {
        uint32_t v = 0;
        image.ReadRegValue(offset, v);
        return v;
    };
    // The four values of the merge stage. When the host halves the raw output they are all halved:
    // 2064, 2000 and 64 become 1032, 1000 and 32.
    struct {
        uint8_t dualRsclEn;
        uint32_t width, split, overlap;
    } const kCases[] = {{0, 2064, 2000, 64}, {1, 1032, 1000, 32}};
    for (const auto& k : kCases) {
        d.dualRsclEn = k.dualRsclEn;
        filter->Scalers(0, frame.entry());
        // The crop is written as height and width in one word and covers the whole input even
        // though each scaler reads only its share.
        EXPECT_EQ(word(0x3CA4C), (3000u << 16) | 4000u) << "scaler 0 crops the whole input";
        EXPECT_EQ(word(0x3CA54), 2064u);
        EXPECT_EQ(word(0x3CA5C), 3000u);
        EXPECT_EQ(word(0x400C), (3000u << 16) | k.width);
        EXPECT_EQ(word(0x4010), (3000u << 16) | k.width);
        // The first share ends at the split, in the high half of the word, and starts at 0.
        EXPECT_EQ(word(0x4004), k.split << 16);
        // The second share runs from the overlap to the split plus the overlap: 64 to 2064 in the
        // first case.
        EXPECT_EQ(word(0x4008), ((k.split + k.overlap) << 16) | k.overlap);
        EXPECT_EQ(filter->Fennel(0)->rsclWindow[0], (sBTRect{0, 0, 2064, 3000}));
        // The second window ends at the right edge: 4000 - 2064 = 1936. Both windows are in input
        // pixels and stay the same when the output is halved.
        EXPECT_EQ(filter->Fennel(0)->rsclWindow[1], (sBTRect{1936, 0, 2064, 3000}));
    }
}

TEST_F(AlgoControlFennel,
       TheHorizontalSplitHalvesEachScalersSourceOnlyWhenTheHostHalvesTheRawOutput) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    // The width each scaler reads; halved it must come out as 1032.
    d.rawSrcWidth = 2064;
    CIspHWRegConfigFennel& image = *client.OwnImage();
    auto word = [&](uint32_t offset) {
        uint32_t v = 0;
        image.ReadRegValue(offset, v);
        return v;
    };
    // Per scaler (at 0x3C000 and 0x40000): the split's control, its output width and ratio.
    for (uint8_t halved : {1, 0}) {
        d.dualRsclEn = halved;
        filter->FHS(0, frame.entry());
        for (uint32_t base : {0x3C000u, 0x40000u}) {
            // Bit 0 is a bypass and therefore inverted: 0 while the split works.
            EXPECT_EQ(word(base + 0x994) & 1, halved ? 0u : 1u) << std::hex << base;
            if (halved) {
                EXPECT_EQ(word(base + 0x9E8), 1032u) << std::hex << base;
                // The ratio is source over output, 2064 / 1032, with 65536 as 1.
                EXPECT_EQ(word(base + 0xA00), 0x20000u) << "a ratio of 2 in 1/65536";
            }
        }
    }
}

TEST_F(AlgoControlFennel, TheFullResolutionScalerTakesTheSizeOfTheFramesKind) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    // The frame as delivered, and the sizes the frame geometry gave it.
    sFrameExtraInfo extra{};
    extra.srcWidth = 4000;
    extra.srcHeight = 3000;
    // Three different sizes for the three paths, none equal to the delivered 4000 x 3000, so the
    // register shows which one was taken.
    d.msStepWidth = 1920;
    d.msStepHeight = 1080;
    d.procWidth = 1280;
    d.procHeight = 720;
    d.fsclInRect[0] = 0;
    d.fsclInRect[1] = 0;
    d.fsclInRect[2] = 1920;
    d.fsclInRect[3] = 1080;
    d.fsclOutWidth = 960;
    d.fsclOutHeight = 540;
    struct {
        const char* what;
        eImageCaptureType flow;
        uint8_t fscl;
        // `fscl` turns the scaler on for previews. A still and a regenerated frame take the
        // processing size whatever it says.
        uint32_t width, height;
    } const kCases[] = {
        {"a preview frame", eImageCaptureType::Preview, 0, 1920, 1080},
        {"a preview frame through the scaler", eImageCaptureType::Preview, 1, 960, 540},
        {"a still", eImageCaptureType::Still, 1, 1280, 720},
        {"a regenerated frame", eImageCaptureType::Regenerated, 0, 1280, 720},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        extra.flowType = k.flow;
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
        d.fscl = k.fscl;
        filter->Scalers(0, frame.entry());
        uint32_t out = 0;
        // Read through the channel's own image, as the set-up writes there and not into a request.
        filter->Fennel(0)->pHWRegConfig->ReadRegValue(0x4CA60, out);  // the scaler's output size
        // Each half of the word holds 13 bits of size; the mask leaves other bits of the register
        // out of the comparison.
        EXPECT_EQ(out & 0x1FFF1FFF, k.height << 16 | k.width);
    }
}

// The multi-scale driver, keeping the gain normalisation its noise reducer was set up with.
class CMsProcSpy final : public CISPMSProcDrvFennel {
public:
    using CISPMSProcDrvFennel::CISPMSProcDrvFennel;
    // Overrides the virtual set-up, notes one argument and passes all of them on, so the registers
    // are written as usual.
    void MsMBNRSetup(sMetaData* meta, uint16_t scale, uint16_t* sigmaA, uint16_t* sigmaB,
                     float scaleGain, float gainDivisor, uint8_t mode, uint16_t u, uint16_t v,
                     bool a, bool b) override {
        divisor = gainDivisor;
        CISPMSProcDrvFennel::MsMBNRSetup(meta, scale, sigmaA, sigmaB, scaleGain, gainDivisor, mode,
                                         u, v, a, b);
    }
    // -1 cannot come from a frame and shows that the set-up never ran.
    float divisor = -1;
};

TEST_F(AlgoControlFennel, MultiBandNoiseReductionRoutesThePyramidOnlyForAHalfResolutionOutput) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const CIspHWRegConfigFennel& image = *client.OwnImage();
    sFrameExtraInfo extra{};
    extra.srcWidth = 3840;
    extra.srcHeight = 2160;
    // The frame geometry's processing size, half the delivered one.
    d.procWidth = 960;
    d.procHeight = 540;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    // The three routes that change together. The list is read anew at each call, so it can be
    // compared before and after.
    auto routes = [&] {
        return std::vector<uint32_t>{image.PipeSelectShadow(18), image.PipeSelectShadow(19),
                                     image.PipeSelectShadow(20)};
    };
    filter->MBNR(0, frame.entry());
    EXPECT_EQ(routes(), (std::vector<uint32_t>{22, 24, 0x10031})) << "MBNR off";
    EXPECT_EQ(filter->Fennel(0)->mbnrMsActive, 0);

    d.MBNRHWEn[0] = 1;
    // Both flags are needed for the pyramid; the last part takes one of them away.
    d.halfResPass = d.halfResOut = 1;
    // Strengths for all levels, so that the reducer has work and is not skipped for lack of it.
    for (auto& level : d.mbnrStrength[0])
        level[0] = level[1] = 64;
    M().frameNumber = 0;
    // In units of 256, so the driver must be told 640 / 256 = 2.5.
    d.hrGainNorm = 640;
    CFlowStandIn flow;
    d.pPreviewFlow = &flow;
    // The channel's own driver is put aside and comes back right after the call. It belongs to the
    // filter, which will delete it.
    CISPMSProcDrvFennel* ms = filter->Fennel(0)->hMsProcDrv;
    CMsProcSpy spy("MsSpy", nullptr, filter->Fennel(0)->pHWRegConfig);
    filter->Fennel(0)->hMsProcDrv = &spy;
    filter->MBNR(0, frame.entry());
    filter->Fennel(0)->hMsProcDrv = ms;
    // The flow was never started and is only there to receive the one command, so it is detached
    // again at once.
    d.pPreviewFlow = nullptr;
    EXPECT_FLOAT_EQ(spy.divisor, 2.5f) << "the frame's gain normalisation, in 1/256";
    EXPECT_EQ(routes(), (std::vector<uint32_t>{45, 24, 49})) << "through the pyramid";
    EXPECT_EQ(filter->Fennel(0)->mbnrMsActive, 1);
    // The preview flow lays out the levels as the reducer's caches were computed.
    const sMsMbnrMCacheConfigInfo& c = filter->Fennel(0)->msMbnrCfg;
    ASSERT_EQ(flow.commands, (std::vector<std::string>{"SetMsMbnrConfig"}));
    EXPECT_EQ(flow.msMbnr.lineBytes[0], c.stride0);
    EXPECT_EQ(flow.msMbnr.lineBytes[4], c.levelStride[3]);
    EXPECT_EQ(flow.msMbnr.cmpnLines[5], c.topLines);
    EXPECT_EQ(flow.msMbnr.lines[2], c.height[2]);
    EXPECT_EQ(flow.msMbnr.msLevel0Lines, c.topHalfHeight);
    EXPECT_NE(c.stride0, 0u);
    // The caches are laid out for twice the processing size, not for the delivered frame.
    sMsMbnrMCacheConfigInfo want{};
    // Computes the expected layout with the same block enables, so that only the size, twice 960 x
    // 540, is in question.
    const sFennelChannel& fc = *filter->Fennel(0);
    ComputeMsMbnrMCacheConfig(2 * 960, 2 * 540, fc.nfBlockEn[0], fc.nfBlockEn[1], fc.nfBlockEn[2],
                              &want, 5);
    EXPECT_EQ(c.evenWidth[0], want.evenWidth[0]);
    EXPECT_EQ(c.height[0], want.height[0]);
    EXPECT_EQ(filter->Fennel(0)->sbmUpdate, 1) << "the first frames update the SBM";
    d.halfResOut = 0;
    // Without the half-resolution output the routes go back to those of the first call, although
    // the reducer stays enabled.
    filter->MBNR(0, frame.entry());
    EXPECT_EQ(routes(), (std::vector<uint32_t>{22, 24, 0x10031}));
}

TEST_F(AlgoControlFennel, AProgrammedPreviewRequestCarriesItsRoutesAndToneCurve) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = plain.D(0);
    d.pIspEngClient = &client;
    plain.Create(0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    M().frameNumber = 0;
    d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 1, .En = 1};
    // The request is claimed before the frame is processed, because some set-ups write into it
    // directly.
    plain.Claim(0);
    ASSERT_NE(d.curReq.image, nullptr);
    plain.Process(0, frame.entry());
    // The hand-off copies the channel's image into the request. Read earlier, the request would
    // not show the routes yet.
    plain.Send(0, frame.entry());
    auto* request = static_cast<const CIspHWRegConfigFennel*>(d.curReq.image);
    EXPECT_EQ(request->PipeSelectShadow(4), 13u);
    EXPECT_EQ(request->PipeSelectShadow(15), 15u);
    EXPECT_EQ(request->PipeSelectShadow(16), 53u);
    EXPECT_EQ(request->PipeSelectShadow(22), 26u) << "scaler 1 not chained";
    EXPECT_EQ(request->PipeSelectShadow(23), 26u) << "output 0 unwarped";
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
    // Chained, scaler 1 takes output 0's picture; with the geometric correction scaler 0 warps.
    d.auxSclCascadeMode = 1;
    d.tileGDC[1] = d.tileGDCNow = 1;  // as the frame's start sets it
    // A new request for the second frame, so its routes cannot be left over from the first.
    plain.Claim(0);
    plain.Process(0, frame.entry());
    plain.Send(0, frame.entry());
    request = static_cast<const CIspHWRegConfigFennel*>(d.curReq.image);
    EXPECT_EQ(request->PipeSelectShadow(22), 47u);
    EXPECT_EQ(request->PipeSelectShadow(23), 28u);
    ASSERT_NE(d.toneCurvePtr, nullptr);
    EXPECT_EQ(d.toneCurvePtr[1], 1148) << "BT.709 without a tone engine";
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, EveryPassAndStepRunsItsSetUpsOnRealDrivers) {
    // Each kind of frame once through the shipped set-ups, both scalers and a half-resolution
    // output on: the sanitizers see every path that writes the image.
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = plain.D(0);
    d.pIspEngClient = &client;
    plain.Create(0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 1280;
    extra.srcHeight = 720;
    // The half-resolution output is asked for by the frame itself here and not through the
    // descriptor.
    extra.flags = kFrameFlagHalfResOut;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    d.halfResPass = 1;
    d.dualRsclActive = 1;
    d.MBNRHWEn[0] = d.MBNRHWEn[1] = 1;
    d.RNFEn = 1;
    d.rnfKnob = 64;
    d.shKnob[0] = d.shKnob[1] = 32;
    d.statSet[0].statsOn = 1;
    plain.Claim(0);
    ASSERT_NE(d.curReq.image, nullptr);
    // Five modes with four passes each. Some combinations do not belong to any real sequence; they
    // have to run through all the same.
    for (uint32_t mode = 0; mode < 5; mode++)
        for (uint32_t pass = 0; pass < 4; pass++) {
            // Mode 0 is a plain frame, so the flags are off for it and on for the rest.
            d.inMultiPass = d.multiPassSeq = mode != 0;
            d.mpMode = mode;
            d.passId = static_cast<uint16_t>(pass);
            plain.Process(0, frame.entry());
        }
    d.inMultiPass = d.multiPassSeq = 0;
    d.inMultiStep = 1;
    // Twelve more runs for the step modes 2 to 5 with three steps each, also beyond the last step
    // of a mode.
    for (uint32_t mode = 2; mode < 6; mode++)
        for (uint32_t step = 0; step < 3; step++) {
            d.msMode = mode;
            d.stepId = step;
            plain.ProcessStep(0, frame.entry());
        }
    // One visible result at the end, so the test would notice if the frames had left early and
    // written nothing.
    EXPECT_NE(d.toneCurvePtr, nullptr);
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, ReadyPhasePixelParametersGoToTheScalersWithAWindow) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    d.inputWidth = d.rawSrcWidth = 1920;
    d.inputHeight = d.rawSrcHeight = 1080;
    filter->Scalers(0, frame.entry());  // scaler 0 has the frame, scaler 1 nothing
    // Static, because the metadata keeps only the address and the parameters must be there for as
    // long as it does.
    static const PDAF::ISP::PDP params{};
    M().afe.pdpParams = &params;
    M().afe.pdpInFrame[0] = {1, 2, 3, 4};
    d.rawPDPEn = 1;
    d.blockUpdateEn = 1;
    const sFennelChannel& f = *filter->Fennel(0);
    // Put into bypass beforehand so that the set-up has to end it; otherwise a set-up that did
    // nothing could pass.
    f.hRawScaleDrv[0]->PDPBypass(true);
    filter->PDP(0, frame.entry());
    EXPECT_FALSE(f.hRawScaleDrv[0]->IsPDPBypass());
    EXPECT_TRUE(f.hRawScaleDrv[1]->IsPDPBypass());
    // A frame with its own parameters reports no window of the generated units, so the old
    // rectangle must go.
    EXPECT_EQ(M().afe.pdpInFrame[0], (sBTRect{})) << "cleared for the frame";
    d.rawPDPEn = 0;
    filter->PDP(0, frame.entry());
    EXPECT_TRUE(f.hRawScaleDrv[0]->IsPDPBypass()) << "phase pixels off";
}

// Without parameters of its own a frame's phase-pixel units are generated from the sensor's
// description on the scaler's window as it lies on the array, the host hears what they were
// given, and the scaler's phase-pixel correction follows its two modes.
TEST_F(AlgoControlFennel, PhasePixelUnitsAreGeneratedFromTheSensorOnTheScalersWindow) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    // The section for the raw processing is laid out in the cleared block; the filter writes the
    // lens values it used into it.
    auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
    std::memset(block, 0, kHostBytes);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::RawProc)] = 268;
    auto* told = reinterpret_cast<sCIspMetaDataSharedRawProc*>(block + 268);
    // No lens position the frame could have, so an untouched field is recognised.
    told->pdpLensPosition = -1;
    d.inputWidth = d.rawSrcWidth = 1920;
    d.inputHeight = d.rawSrcHeight = 1080;
    filter->Scalers(0, frame.entry());
    M().afe.pdpParams = nullptr;
    // Three crops follow each other: ISP, zoom and sensor region. Their origins add up on the way
    // to the sensor's array.
    M().ispCrop = {8, 4, 1920, 1080};
    M().zoomCrop = {16, 8, 1920, 1080};
    M().sensorRegion = {100, 50, 2000, 1200};
    M().af.lensPos = 77;
    d.rawPDPEn = 1;
    d.blockUpdateEn = 1;
    const sFennelChannel& f = *filter->Fennel(0);
    // Starts out of bypass, so that the missing description has to switch the stage off.
    f.hRawScaleDrv[0]->PDPBypass(false);
    filter->PDP(0, frame.entry());
    EXPECT_TRUE(f.hRawScaleDrv[0]->IsPDPBypass()) << "no description of the phase pixels";

    // Has to stay alive for the rest of the test: the sensor record copied below refers to a
    // description through a pointer.
    PDAF::testing::WideSensor wide;
    PDAF::Sensor sensor = wide.sensor();
    // Window and binning of the read-out. The scaler's window is scaled by the binning and then
    // moved by the window's origin.
    sensor.windowX = 40;
    sensor.windowY = 20;
    sensor.binningX = sensor.binningY = 2;
    std::memcpy(d.pdafSensor, &sensor, sizeof(sensor));
    filter->PDP(0, frame.entry());
    EXPECT_FALSE(f.hRawScaleDrv[0]->IsPDPBypass());
    EXPECT_TRUE(f.hRawScaleDrv[1]->IsPDPBypass()) << "scaler 1 has no window";
    // The scaler's window after the ISP's and the front end's crops, on the read-out, binned.
    EXPECT_EQ(M().afe.pdpInFrame[0],
              (sBTRect{40 + 2 * (8 + 16 + 100), 20 + 2 * (4 + 8 + 50), 3840, 2160}));
    EXPECT_EQ(M().afe.pdpInFrame[1], (sBTRect{}));
    EXPECT_EQ(told->pdpLensPosition, 77) << "without a lens service, the frame's lens";
    EXPECT_EQ(told->pdpFocusDistance, 0u) << "without gravity, no distance";

    struct Case {
        uint8_t a, b;
        bool corrected;
    };
    // Either mode is enough to keep the correction on. Only the first one turns the fixed-pattern
    // part on, which the second check separates.
    for (const Case c : {Case{1, 0, true}, Case{0, 1, true}, Case{0, 0, false}}) {
        d.pdcFPEnA = c.a;
        d.pdcFPEnB = c.b;
        // The defect enable is held off so that the result depends on the two modes alone.
        d.DPCEn = 0;
        filter->PDC(0, frame.entry());
        EXPECT_EQ(f.hRawScaleDrv[0]->IsPDCBypass(), !c.corrected) << int{c.a} << int{c.b};
        EXPECT_EQ(f.hRawScaleDrv[0]->IsFPCEnabled(), c.a != 0) << int{c.a} << int{c.b};
    }
    // Parameters of the frame's own leave the correction off.
    static const PDAF::ISP::PDP ready{};
    // The modes alone no longer count: a frame with parameters of its own keeps the fixed-pattern
    // part off although mode A is on.
    M().afe.pdpParams = &ready;
    d.pdcFPEnA = 1;
    filter->PDC(0, frame.entry());
    EXPECT_FALSE(f.hRawScaleDrv[0]->IsFPCEnabled());
}

// A stabiliser that stood at one place while the frame was read and at another while its second
// exposure was.
class TwoPlaceLens : public CLensPositions {
public:
    struct Sample {
        uint64_t time;
        float x, y;
    };
    // One sample for each exposure, with times far enough apart that an averaging interval holds
    // one of them at most.
    Sample samples[2];
    // The latest position is refused on purpose; the offset must come from the average over the
    // exposure.
    bool LatestLensXY(size_t, float*, float*) const override { return false; }
    float LatestLensZ(size_t) const override { return 0; }
    bool LatestFocusPosition(size_t, uint64_t, uint16_t*) const override { return false; }
    uint32_t FocusRunMode(size_t) const override { return 0; }
    bool AverageLensXY(size_t, uint64_t start, uint64_t end, float* x, float* y) const override {
        // Returns the first sample inside the interval, ends included, and leaves the outputs
        // alone when there is none.
        for (const Sample& s : samples)
            if (s.time >= start && s.time <= end) {
                *x = s.x;
                *y = s.y;
                return true;
            }
        return false;
    }
};

// The second exposure's lens offset is averaged around its own read-out and told to the host; a
// frame of the second exposure takes it in place of the first; a frame the host replays from its
// history takes the offsets and distance it stored and writes nothing back.
TEST_F(AlgoControlFennel, PhasePixelLensOffsetsFollowTheExposureAndTheHostsStoredValues) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
    std::memset(block, 0, kHostBytes);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = 268;
    // The sections are placed by hand in the cleared block. The three pointers below have to use
    // the same offsets.
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::RawProc)] = 1028;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::SIFR)] = 1424;
    auto* input = reinterpret_cast<sCIspMetaDataSharedInput*>(block + 268);
    auto* told = reinterpret_cast<sCIspMetaDataSharedRawProc*>(block + 1028);
    auto* second = reinterpret_cast<sCIspMetaDataSharedSIFR*>(block + 1424);
    d.inputWidth = d.rawSrcWidth = 1920;
    d.inputHeight = d.rawSrcHeight = 1080;
    filter->Scalers(0, frame.entry());
    PDAF::testing::WideSensor wide;
    PDAF::Sensor sensor = wide.sensor();
    // A copy into the descriptor's own storage, so later changes to the local record would not
    // reach the filter.
    std::memcpy(d.pdafSensor, &sensor, sizeof(sensor));
    d.rawPDPEn = 1;
    d.blockUpdateEn = 1;
    M().afe.pdpParams = nullptr;
    M().channel = 0;
    // The two exposures lie 899 seconds' worth of these units apart in their time stamps, against
    // exposure and read-out times of 10, so the averages cannot mix.
    M().timestamp = 1'000'000;
    M().ae.exposureUs = 10;
    M().readoutTimeUs = 10;
    // The second exposure counts only with this flag. The end of the test clears it.
    M().sifrPresent = true;
    second->timestamp = 900'000'000;
    TwoPlaceLens lens;
    lens.samples[0] = {M().timestamp, 1.5f, -2.0f};
    lens.samples[1] = {second->timestamp, 3.25f, 0.75f};

    // `offset` is in 1/256 of the lens's unit: 1.5 gives 384 and -2 gives -512.
    struct Case {
        const char* what;
        eCaptureFrameType exposure;
        eHostFrameSource source;
        sBTPoint offset;           // frame's `pdpLensOffset`
        float toldX, secondToldX;  // what the host's sections hold afterwards
        uint16_t toldDistance;
    };
    // A sensor frame takes the lens's samples and reports them. A replayed one takes the 5, 6, 7
    // and 8 that the host stored and changes nothing in the block.
    const Case cases[] = {
        {"main exposure",
         eCaptureFrameType::Main,
         eHostFrameSource::Sensor,
         {384, -512},
         1.5f,
         3.25f,
         0},
        {"second exposure",
         eCaptureFrameType::Sifr,
         eHostFrameSource::Sensor,
         {832, 192},
         3.25f,
         3.25f,
         0},
        {"replayed main",
         eCaptureFrameType::Main,
         eHostFrameSource::Replayed,
         {1280, 1536},
         5.0f,
         7.0f,
         123},
        {"replayed second",
         eCaptureFrameType::Sifr,
         eHostFrameSource::Replayed,
         {1792, 2048},
         5.0f,
         7.0f,
         123},
    };
    // The stored values are written again for each case, since the sensor cases overwrite them.
    for (const Case& c : cases) {
        // What the host stored with the frame when it first went through.
        told->pdpLensOffset[0] = 5.0f;
        told->pdpLensOffset[1] = 6.0f;
        told->pdpFocusDistance = 123;
        told->pdpLensPosition = -1;
        second->lensOffset[0] = 7.0f;
        second->lensOffset[1] = 8.0f;
        // Says where the frame comes from. It is read from the host's section and not from the
        // metadata.
        input->frameSource = c.source;
        M().processing.captureFrameType = c.exposure;
        filter->PDP(0, frame.entry());
        EXPECT_EQ(M().afe.pdpLensOffset, c.offset) << c.what;
        EXPECT_EQ(told->pdpLensOffset[0], c.toldX) << c.what;
        EXPECT_EQ(second->lensOffset[0], c.secondToldX) << c.what;
        EXPECT_EQ(told->pdpFocusDistance, c.toldDistance) << c.what;
        // The mark -1 survives only in a replayed frame.
        EXPECT_EQ(told->pdpLensPosition == -1, c.source == eHostFrameSource::Replayed) << c.what;
    }
    // Whatever the host stored is taken within the units' range.
    input->frameSource = eHostFrameSource::Replayed;
    M().processing.captureFrameType = eCaptureFrameType::Main;
    struct Stored {
        float x, y;
        sBTPoint offset;
    };
    // Not a number becomes 0, and values too large for the integer type end at its limits. A plain
    // cast of these would be undefined.
    for (const Stored k :
         {Stored{std::nanf(""), 1e30f, {0, INT32_MAX}},
          Stored{-1e30f, -std::numeric_limits<float>::infinity(), {INT32_MIN, INT32_MIN}}}) {
        told->pdpLensOffset[0] = k.x;
        told->pdpLensOffset[1] = k.y;
        filter->PDP(0, frame.entry());
        EXPECT_EQ(M().afe.pdpLensOffset, k.offset) << k.x << "," << k.y;
        // Odd offsets are limited, not refused: the stage keeps running.
        EXPECT_FALSE(filter->Fennel(0)->hRawScaleDrv[0]->IsPDPBypass());
    }
    // Without the second exposure its offset is not averaged and the host hears none.
    M().sifrPresent = false;
    M().processing.captureFrameType = eCaptureFrameType::Main;
    input->frameSource = eHostFrameSource::Sensor;
    filter->PDP(0, frame.entry());
    // The stored 7.0 must not stay, or the host would take it for this frame's second exposure.
    EXPECT_EQ(second->lensOffset[0], 0.0f);
    EXPECT_EQ(told->pdpLensOffset[0], 1.5f);
}

// The host hears where the extraction wrote the frame's phase pixels and which regions it holds,
// moved onto the raw input by scaler 0's phase-pixel window.
TEST_F(AlgoControlFennel, TheHostHearsWhereTheFramesPhasePixelsWentAndTheirRegions) {
    sAFEProcMetaData afe{};
    sCIspMetaDataSharedPhasePixelDescriptor out;
    // A pattern in every byte, so the check on 0 further down shows that the record was cleared as
    // a whole.
    std::memset(&out, 0xAB, sizeof(out));
    // 100 and 50 are the window's origin, which is added to each region. The second argument is
    // the phase-pixel type.
    filter->GetFPCInfo(afe, 2, 100, 50, out);
    EXPECT_EQ(out.valid, 0u) << "nothing went to memory";
    EXPECT_EQ(out.regionCount, 0u);
    EXPECT_EQ(out.regions[0].x, 0u) << "cleared";

    // Wider than 32 bits. The host's field takes the low word only: 0x23456789.
    afe.phasePixelRef = 0x1'2345'6789;
    // Kind, position, size and two extra values. Kinds 0 and 3 become 1 and 4 for the host, and an
    // unknown kind becomes 0.
    afe.dma.regions[0] = {0, 10, 4, 137, 164, 8, 8};
    afe.dma.regions[1] = {3, 6, 1, 0, 82, 16, 16};  // empty: skipped
    afe.dma.regions[2] = {3, 5, 9, 69, 82, 16, 16};
    afe.dma.regions[3] = {4, 1, 2, 3, 4, 5, 6};  // no kind the host knows
    afe.dma.regions[8] = {1, 1, 1, 1, 1, 1, 1};  // beyond the eight the host takes
    struct Case {
        uint32_t pdpType, paired;
    };
    // Types 2 and 4 are paired, 1 and 3 are not. The regions are the same in all four cases.
    for (const Case c : {Case{2, 1}, Case{4, 1}, Case{1, 0}, Case{3, 0}}) {
        filter->GetFPCInfo(afe, c.pdpType, 100, 50, out);
        EXPECT_EQ(out.valid, 1u);
        EXPECT_EQ(out.reference, 0x2345'6789u) << "the low word";
        ASSERT_EQ(out.regionCount, 3u);
        // The empty region is left out and the ones after it move up, so region 2 of the frame is
        // region 1 here: 100 + 5 = 105 and 50 + 9 = 59.
        const sCIspPhasePixelRegion want[3] = {{c.paired, 1, 110, 54, {8, 8}, 137, 164},
                                               {c.paired, 4, 105, 59, {16, 16}, 69, 82},
                                               {c.paired, 0, 101, 52, {5, 6}, 3, 4}};
        for (size_t k = 0; k < 3; k++) {
            const sCIspPhasePixelRegion& r = out.regions[k];
            // Compares all bytes of the record. Both sides are fully initialised, so there are no
            // stray bytes to differ.
            EXPECT_EQ(std::memcmp(&r, &want[k], sizeof(r)), 0)
                << "type " << c.pdpType << " region " << k << ": " << r.paired << " "
                << r.patternKind << " " << r.x << "," << r.y << " " << r.extra[0] << ","
                << r.extra[1] << " " << r.width << "x" << r.height;
        }
        // The entry after the last one stays empty; the ninth region of the frame has not slipped
        // in.
        EXPECT_EQ(out.regions[3].width, 0u);
    }

    // Through the frame's set-up: scaler 0's window after the crops, before it goes onto the
    // sensor's array.
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    auto* block = static_cast<uint8_t*>(host->PlaneAddress(0));
    std::memset(block, 0, kHostBytes);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::PhasePixels)] = 268;
    const auto* told =
        reinterpret_cast<const sCIspMetaDataSharedPhasePixelDescriptor*>(block + 268);
    d.inputWidth = d.rawSrcWidth = 1920;
    d.inputHeight = d.rawSrcHeight = 1080;
    filter->Scalers(0, frame.entry());
    PDAF::testing::WideSensor wide;
    PDAF::Sensor sensor = wide.sensor();
    sensor.binningX = sensor.binningY = 2;
    std::memcpy(d.pdafSensor, &sensor, sizeof(sensor));
    d.rawPDPEn = 1;
    d.blockUpdateEn = 1;
    // Copies the regions into the frame and then removes the parameters, so the units are
    // generated and the window is worked out.
    M().afe = afe;
    M().afe.pdpParams = nullptr;
    M().ispCrop = {8, 4, 1920, 1080};
    M().zoomCrop = {16, 8, 1920, 1080};
    M().sensorRegion = {100, 50, 2000, 1200};
    filter->PDP(0, frame.entry());
    EXPECT_EQ(told->valid, 1u);
    EXPECT_EQ(told->regionCount, 3u);
    // The crops 8 + 16 = 24 and the region's own 10. The sensor region and the binning are not
    // part of it.
    EXPECT_EQ(told->regions[0].x, 24u + 10u);
    EXPECT_EQ(told->regions[0].y, 12u + 4u);
    EXPECT_EQ(told->regions[0].paired, sensor.descr->pattern == 2 || sensor.descr->pattern == 4);
}

TEST_F(AlgoControlFennel, DefectCorrectionFollowsItsEnableAndSendsTheDynamicAndStaticLists) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    // Off first: neither the correction nor the list's DMA may run.
    d.DPCEn = 0;
    filter->PDC(0, frame.entry());
    EXPECT_TRUE(f.hRawScaleDrv[0]->IsPDCBypass()) << "switched off by the host";
    EXPECT_EQ(f.dmaEn[1], 0);
    d.DPCEn = 1;
    filter->PDC(0, frame.entry());
    EXPECT_FALSE(f.hRawScaleDrv[0]->IsPDCBypass());
    // Flag 1 belongs to scaler 0's dynamic list, flag 5 to scaler 1's and flag 0 to the static
    // list of scaler 0.
    EXPECT_EQ(f.dmaEn[1], 1) << "the dynamic list of scaler 0";
    EXPECT_EQ(f.dmaEn[5], 0) << "scaler 1 is not in use";
    EXPECT_EQ(f.dynDpcStride, 4096u);
    EXPECT_EQ(f.dmaEn[0], 0) << "no static table";

    // The sensor's defects inside the frame's window go to scaler 0 as its static list, kept
    // while the window stays, and back to the pool at the stream's stop.
    std::unique_ptr<CBufferPoolStatic> lists(MakePool("staticDPC", 2400));
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, lists.get()), 0);
    // Column and row of three defects. The second lies at column 200, right of the window set
    // below, and the third is first in reading order.
    const uint32_t table[] = {20 | 10u << 13, 200 | 10u << 13, 17 | 9u << 13};
    ASSERT_NE(d.staticDefectTable[0].data, nullptr);
    std::memcpy(d.staticDefectTable[0].data, table, sizeof(table));
    d.staticDefectTable[0].size = sizeof(table);
    // The window's origin is taken off the positions: 20 - 16 = 4 and 10 - 8 = 2.
    M().zoomCrop = {16, 8, 100, 100};
    filter->PDC(0, frame.entry());
    ASSERT_NE(f.staticDpcBuf[0], nullptr);
    EXPECT_EQ(f.staticDpcCount[0], 2u) << "column 200 is outside";
    const auto* list = static_cast<const uint32_t*>(f.staticDpcBuf[0]->PlaneAddress(0));
    // Sorted by row, so the entry from 17, 9 comes first as 1, 1.
    EXPECT_EQ(list[0], 1u | 1u << 13);
    EXPECT_EQ(list[1], 4u | 2u << 13);
    EXPECT_EQ(f.dmaEn[0], 1);
    // The address alone shows whether the list was built again, since a new one would come from
    // another buffer of the pool.
    const CBuffer* built = f.staticDpcBuf[0];
    filter->PDC(0, frame.entry());
    EXPECT_EQ(f.staticDpcBuf[0], built) << "the same window";
    EXPECT_EQ(lists->BufferInPoolGet(), 3u);
    // The stop is the channel's; the pool is still bound, so the buffer can go back to it.
    filter->StopReset(0);
    EXPECT_EQ(f.staticDpcBuf[0], nullptr);
    EXPECT_EQ(lists->BufferInPoolGet(), 4u);
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, nullptr), 0);
    d.staticDefectTable[0].size = 0;
    M().captureType = 5;  // sent back without its raw section: off
    filter->PDC(0, frame.entry());
    EXPECT_TRUE(f.hRawScaleDrv[0]->IsPDCBypass());
}

// The defect-pixel filter's newest settings reach raw scaler 0 as they stand: the strengths
// (the DPC mode in the high nibble), the tables and the control word; a still's pass leaves
// them, and settings with the static list off give the frame no static list.
TEST_F(AlgoControlFennel, APreviewFrameTakesTheDefectFiltersNewestSettings) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    CIspHWRegConfig& image = *f.pHWRegConfig;
    // Adds scaler 0's base, so the offsets below are those within a raw scaler.
    const auto word = [&](uint32_t offset) {
        uint32_t v = 0;
        image.ReadRegValue(0x3C000 + offset, v);
        return v;
    };
    std::unique_ptr<CBufferPoolStatic> outputs(MakePool("DpcPool", sizeof(sDpcOutput)));
    std::unique_ptr<CBufferPoolStatic> lists(MakePool("staticDPC", 2400));
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, lists.get()), 0);
    const uint32_t table[] = {20 | 10u << 13};
    std::memcpy(d.staticDefectTable[0].data, table, sizeof(table));
    d.staticDefectTable[0].size = sizeof(table);
    // Makes a settings buffer as the defect filter would deliver it. Only mode and control differ
    // between the two deliveries.
    const auto deliver = [&](uint8_t mode, uint32_t control) {
        CBuffer* b = outputs->Get(0);
        auto* out = static_cast<sDpcOutput*>(b->PlaneAddress(0));
        *out = {};
        for (size_t c = 0; c < kDpcChannels; c++) {
            // Limits 5 and 7 and the mode end up in one register as separate digits: mode 2 gives
            // 0x257.
            out->settings.channelLimitA[c] = 5;
            out->settings.channelLimitB[c] = 7;
            out->settings.mode[c] = mode;
            out->settings.coefficients[c][1] = static_cast<int16_t>(0x100 + c);
        }
        out->settings.control = control;
        out->settings.reserved8 = 3;
        // The descriptor holds one reference to the newest settings. The older buffer goes back
        // before it is replaced.
        if (d.heldBufA)
            d.heldBufA->Release();
        d.heldBufA = b;
    };

    deliver(2, 0x2157E);
    filter->PDC(0, frame.entry());
    for (uint32_t c = 0; c < 4; c++) {
        // Four channels, with the limits in neighbouring registers and the coefficient tables 0x60
        // bytes apart.
        EXPECT_EQ(word(0x418 + 4 * c), 0x257u) << "high 2, middle 5, low 7";
        EXPECT_EQ(word(0x298 + 0x60 * c + 4), 0x100u + c) << "the channel's second threshold";
    }
    // 0x2157E: bits 2-5 in place, bits 10-15 to 6-11, bit 17 to 19.
    EXPECT_EQ(word(0x284) & 0x380FFD, 0x3Cu | 0x5u << 6 | 1u << 19);
    // The control word has the static list enabled, so the one defect of the table is counted
    // below.
    EXPECT_EQ(f.staticTableState, 3u);
    EXPECT_EQ(f.staticDpcCount[0], 1u);

    // The bits 1 and 2 are cleared; with them off the settings ask for no static list.
    deliver(1, 0x2157E & ~0x6u);
    // A still's pass with newer settings at hand must leave the older ones in the registers.
    d.inMultiPass = 1;
    filter->PDC(0, frame.entry());
    EXPECT_EQ(word(0x418), 0x257u) << "a still's pass does not take the preview's settings";
    d.inMultiPass = 0;
    // The old list was kept by its window. Only a new window makes the filter look at the settings
    // again and drop it.
    M().zoomCrop = {16, 8, 100, 100};  // a new window builds the list again
    filter->PDC(0, frame.entry());
    EXPECT_EQ(word(0x418), 0x157u);
    EXPECT_EQ(f.staticDpcCount[0], 0u) << "the settings leave the static list off";
    filter->StopReset(0);
    // The last delivered buffer is still the descriptor's, and here the test takes that part over.
    d.heldBufA->Release();
    d.heldBufA = nullptr;
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, nullptr), 0);
    d.staticDefectTable[0].size = 0;
}

// Frames that bring no defect statistics of their own have their settings made by the camera's
// defect-pixel filter from their parameters: a still's pass from the frame's, a frame the host
// sends back from its host block's, a regenerated frame from the frame's with the static table
// its host defect record names.
TEST_F(AlgoControlFennel, FramesWithoutDefectStatisticsHaveTheirSettingsMadeFromTheirParameters) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    CIspHWRegConfig& image = *f.pHWRegConfig;
    const auto word = [&](uint32_t offset) {
        uint32_t v = 0;
        image.ReadRegValue(0x3C000 + offset, v);
        return v;
    };
    // A defect filter for channel 0. It is not passed to the control filter, which finds it and
    // asks it for the settings; the test asks the same object for the expected ones.
    CDPCTovraCedar dpc("DPC", nullptr, 50, 0);
    std::unique_ptr<CBufferPoolStatic> lists(MakePool("staticDPC", 2400));
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, lists.get()), 0);
    const uint32_t table0[] = {20 | 10u << 13};
    // Three defects against the one of table 0, so the count of entries says which table was used.
    const uint32_t table1[] = {21 | 10u << 13, 22 | 10u << 13, 23 | 10u << 13};
    std::memcpy(d.staticDefectTable[0].data, table0, sizeof(table0));
    d.staticDefectTable[0].size = sizeof(table0);
    // Tables are named by these ids and not by their place. The frame's record below asks for 9.
    d.staticDefectTable[0].id = 7;
    std::memcpy(d.staticDefectTable[1].data, table1, sizeof(table1));
    d.staticDefectTable[1].size = sizeof(table1);
    d.staticDefectTable[1].id = 9;
    d.DPCEn = 1;
    d.ispGain = 300;
    M().channel = 0;
    M().tuningId = 0;
    M().ae.analogGain = 256;
    M().ae.sensorDigitalGain = 256;
    M().ae.digitalGain = 256;
    M().ae.luxEstimate = 100;
    M().wbGainAdj = {256, 256, 256, 256};
    // The host block: its input, exposure and raw sections, the exposure's gains higher and the
    // white balance's red doubled.
    constexpr size_t kInputAt = 268, kAeAt = 1300, kRawAt = 7000;
    constexpr size_t kBlockBytes = kRawAt + sizeof(sCIspMetaDataSharedRawProc);
    std::unique_ptr<CBufferPoolStatic> blocks(MakePool("dpchost", kBlockBytes));
    CBuffer* block = blocks->Get(kfx::os::kNoWait);
    auto* bytes = static_cast<uint8_t*>(block->PlaneAddress(0));
    std::memset(bytes, 0, kBlockBytes);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kInputAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AE)] = kAeAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::RawProc)] = kRawAt;
    auto* ae = reinterpret_cast<sCIspMetaDataSharedAE*>(bytes + kAeAt);
    // Four times the gain in the frame's metadata. A frame that was sent back has to be worked out
    // from this one.
    ae->analogGain = 1024;
    ae->sensorDigitalGain = 256;
    ae->lux = 100;
    auto* raw = reinterpret_cast<sCIspMetaDataSharedRawProc*>(bytes + kRawAt);
    raw->normGains = {512, 256, 256};
    bytes[kRawAt + 63] = 1;  // the host ran defect correction
    // The regenerated frame's host defect record names table 1.
    std::unique_ptr<CBufferPoolStatic> records(MakePool("dpcrecord", 64));
    CBuffer* record = records->Get(kfx::os::kNoWait);
    auto* r = static_cast<uint8_t*>(record->PlaneAddress(0));
    std::memset(r, 0, 64);
    // The record says at byte 8 where its section begins, and the section holds the table's id at
    // byte 36.
    const uint32_t sectionAt = 16, id = 9;
    std::memcpy(r + 8, &sectionAt, 4);
    std::memcpy(r + sectionAt + 36, &id, 4);
    // Lent to the metadata for this test; the pointer is cleared before the buffer is released.
    M().history.hostDpcBuf = record;
    M().history.hostDpcSel = 1;

    // What the filter makes of the same parameters.
    const auto expected = [&](uint16_t gainA, uint16_t red, uint16_t gainC, uint32_t statics) {
        sDpcInputTrailer t{};
        t.gainA = gainA;
        t.gainB = 256;
        t.gainC = gainC;
        t.lux = 100;
        t.colourGains[0] = red;
        t.colourGains[1] = t.colourGains[2] = t.colourGains[3] = 256;
        sRawProcDPCBirchSettings s;
        dpc.SettingsCompute(t, statics, s);
        return s;
    };
    // The expected settings are computed while the table is built, before any frame is processed.
    struct Case {
        const char* what;
        uint8_t captureType;
        eImageCaptureType flow;
        uint8_t inMultiPass;
        sRawProcDPCBirchSettings settings;
        uint32_t staticEntries;
    } const cases[] = {
        {"a still's pass", 0, eImageCaptureType::Still, 1, expected(256, 256, 256, 1), 1},
        {"sent back", 5, eImageCaptureType::Preview, 0, expected(1024, 512, 0, 0), 1},
        {"regenerated", 0, eImageCaptureType::Regenerated, 0, expected(256, 256, 300, 3), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The preview's settings stand before: mode 2 and a mark in each coefficient.
        sRawProcDPCGen8Settings before{};
        // Settings that no case asks for. They have to be overwritten, so a frame that programmed
        // nothing would fail.
        std::memset(&before, 0x11, sizeof(before));
        filter->DpcSettingsProgramFor(0, before);
        // Makes sure that the mark really differs from what is expected; equal values would prove
        // nothing.
        ASSERT_NE(word(0x298 + 4), static_cast<uint32_t>(c.settings.coefficients[0][1]) & 0xFFFu);
        M().captureType = c.captureType;
        d.inMultiPass = c.inMultiPass;
        // Another width for each case, 1001, 1050 and 1000. The static list is kept by window, and
        // an equal one would bring the old list back.
        M().zoomCrop = {0, 0, 1000u + 10u * c.captureType + c.inMultiPass, 100};  // a new list
        sFrameExtraInfo extra{};
        extra.flowType = c.flow;
        frame.Fill({nullptr, meta, block}, &extra, sizeof(extra));
        filter->PDC(0, frame.entry());
        // Mode 1 with the limits 5 and 7, where the settings before had other values.
        EXPECT_EQ(word(0x418), 0x157u) << "the filter's mode 1, limits 5 and 7";
        for (uint32_t k = 0; k < 4; k++)
            EXPECT_EQ(word(0x298 + 0x60 * k + 4),
                      static_cast<uint32_t>(c.settings.coefficients[k][1]) & 0xFFFu)
                << "channel " << k << "'s second weight, 12 bits";
        // Counted after the frame, since the list is built together with the settings.
        EXPECT_EQ(f.staticDpcCount[0], c.staticEntries);
    }
    d.inMultiPass = 0;
    M().captureType = 0;
    M().history.hostDpcBuf = nullptr;
    filter->StopReset(0);
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, nullptr), 0);
    d.staticDefectTable[0].size = d.staticDefectTable[1].size = 0;
    record->Release();
    block->Release();
}

// A live frame's list is cut to its window and shifted; a regenerated frame's table must arrive
// word for word.
TEST_F(AlgoControlFennel, ARegeneratedFrameHandsItsStaticTableOnWholeWhateverItsWindow) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    std::unique_ptr<CBufferPoolStatic> lists(MakePool("staticDPC", 2400));
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, lists.get()), 0);
    // Table 1, named by the frame's host defect record: an entry with its top byte set, the
    // marker, and an entry past it; none lies inside the frame's window below.
    const uint32_t table[] = {21 | 10u << 13 | 0x5Au << 24, 0xFFFFFF, 22 | 3u << 13};
    std::memcpy(d.staticDefectTable[1].data, table, sizeof(table));
    d.staticDefectTable[1].size = sizeof(table);
    d.staticDefectTable[1].id = 9;
    std::unique_ptr<CBufferPoolStatic> records(MakePool("dpcrecord", 64));
    CBuffer* record = records->Get(kfx::os::kNoWait);
    auto* r = static_cast<uint8_t*>(record->PlaneAddress(0));
    std::memset(r, 0, 64);
    const uint32_t sectionAt = 16, id = 9;
    std::memcpy(r + 8, &sectionAt, 4);
    std::memcpy(r + sectionAt + 36, &id, 4);
    M().history.hostDpcBuf = record;
    M().history.hostDpcSel = 1;
    d.DPCEn = 1;
    // Begins at column 50, while the entries lie at columns 21 and 22. Cut to the window, the list
    // would be empty.
    M().zoomCrop = {50, 4, 100, 100};
    sFrameExtraInfo extra{};
    extra.flowType = eImageCaptureType::Regenerated;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    filter->PDC(0, frame.entry());
    ASSERT_EQ(f.staticDpcCount[0], 3u);
    const auto* list = static_cast<const uint32_t*>(f.staticDpcBuf[0]->PlaneAddress(0));
    // Compares all three words, the marker and the entry behind it included.
    EXPECT_TRUE(std::equal(std::begin(table), std::end(table), list));
    M().history.hostDpcBuf = nullptr;
    filter->StopReset(0);
    ASSERT_EQ(filter->BindBufferPool(0, 0, 1, nullptr), 0);
    d.staticDefectTable[1].size = 0;
    record->Release();
}

TEST_F(AlgoControlFennel, TheHostLearnsWhetherTheChromaNoiseFilterRanOnTheFrame) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    // The block itself is available; whether it runs is decided by `CNFEn` below.
    filter->Fennel(0)->nfBlockEn[1] = 1;
    constexpr size_t kNoiseAt = 1024;
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::NoiseFilter)] = kNoiseAt;
    const auto& section =
        *reinterpret_cast<const sCIspMetaDataSharedNoiseFilter*>(bytes + kNoiseAt);
    // On, off and on again, so neither value can be left over from the frame before.
    for (uint8_t on : {1, 0, 1}) {
        d.CNFEn = on;
        filter->NF(0, frame.entry());
        EXPECT_EQ(section.cnfOn, on);
    }
}

// An SBM update computes a new high-pass grid into a buffer the channel holds until the next
// update or the stream's stop; the frames in between keep the grid on. Its rows are laid out
// for the back end, and the grid covers the tone mapping's region at full resolution.
TEST_F(AlgoControlFennel, TheHighPassGridIsComputedAtEachSbmUpdateAndHeldUntilTheNext) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFennelChannel& fc = *filter->Fennel(0);
    // The grid exists only for a half-resolution pass, and both flags belong to it. The end of the
    // test removes the pass.
    d.halfResPass = d.halfResOut = 1;
    d.totalGain = 1024;
    // The region is given at half resolution. The registers hold it doubled: 20, 40, 1000 and 600.
    d.ltmRegion[0] = 10;
    d.ltmRegion[1] = 20;
    d.ltmRegion[2] = 500;
    d.ltmRegion[3] = 300;
    // Asks for one update. The set-up clears it, so each further grid in this test has to ask
    // again.
    fc.sbmUpdate = 1;
    filter->SBM(0, frame.entry());
    // An assertion because the payload is read from it further down.
    ASSERT_NE(fc.hppGridBuf, nullptr);
    EXPECT_EQ(fc.hppOut, 1);
    EXPECT_EQ(fc.sbmUpdate, 0);
    EXPECT_EQ(fc.hppGridRows, 520);
    EXPECT_EQ(fc.hppGridPitch, 6);
    EXPECT_EQ(fc.sbmReqFlags[1], 1) << "the back end takes the half-resolution pass";
    uint32_t start = 0, end = 0;
    fc.pHWRegConfig->ReadRegValue(0x6C06C, start);
    fc.pHWRegConfig->ReadRegValue(0x6C070, end);
    EXPECT_EQ(start, 20u | 40u << 16);
    EXPECT_EQ(end, 1000u | 600u << 16);
    // The payload is laid out by the pitch in force before the update: none on the first.
    EXPECT_EQ(fc.hppGridBuf->Payload(0), 0u);
    // Held by the channel and not by the test; it is only compared by address.
    CBuffer* first = fc.hppGridBuf;
    filter->SBM(0, frame.entry());
    EXPECT_EQ(fc.hppGridBuf, first) << "no update, the same grid";
    EXPECT_EQ(fc.hppOut, 1);
    fc.sbmUpdate = 1;
    filter->SBM(0, frame.entry());
    ASSERT_NE(fc.hppGridBuf, nullptr);
    // Now the pitch 6 and the 520 rows of the first update are in force, with two bytes for each
    // value.
    EXPECT_EQ(fc.hppGridBuf->Payload(0), 6u * 520 * 2);
    // Bracketing computes no grid, and no grid is held for the frames after it.
    d.bracketTuningOn = 1;
    fc.sbmUpdate = 1;
    // The old grid is given back although no new one is made. The frame after it must not switch
    // the grid on without a buffer.
    filter->SBM(0, frame.entry());
    EXPECT_EQ(fc.hppGridBuf, nullptr);
    filter->SBM(0, frame.entry());
    EXPECT_EQ(fc.hppOut, 0);
    d.bracketTuningOn = 0;
    fc.sbmUpdate = 1;
    filter->SBM(0, frame.entry());
    ASSERT_NE(fc.hppGridBuf, nullptr);
    // A stream that stops with a grid in use must return it, since the pool serves the next
    // stream.
    filter->StopReset(0);
    EXPECT_EQ(fc.hppGridBuf, nullptr) << "the stop gives the grid back";
    // The second step of a two-exposure sequence leaves the half-resolution pass to the first.
    d.inMultiStep = 1;
    d.msMode = 4;
    // Step 1 of mode 4 runs with the pass still set in the descriptor. Only the request to the
    // back end is withheld.
    d.stepId = 1;
    filter->SBM(0, frame.entry());
    EXPECT_EQ(fc.sbmReqFlags[1], 0);
    d.inMultiStep = 0;
    d.halfResPass = 0;
    fc.sbmUpdate = 1;
    // An update without the pass does not make a grid and leaves no old one behind.
    filter->SBM(0, frame.entry());
    EXPECT_EQ(fc.hppOut, 0) << "no half-resolution pass, no grid";
    EXPECT_EQ(fc.hppGridBuf, nullptr);
}

// The raw driver, keeping what the demosaic was told of the frame.
class CRawProcSpy final : public CISPRawProcDrvFennel {
public:
    using CISPRawProcDrvFennel::CISPRawProcDrvFennel;
    void DemosaicGainAdaptiveSet(uint32_t sensorId, bool regenerated, uint32_t totalGain,
                                 uint16_t analogGain, uint16_t sensorDigitalGain,
                                 uint16_t blcNormGain, uint32_t hrGainNorm, uint32_t demosaicWord,
                                 uint16_t hdrRatio, bool extraDigitalGain, bool binned,
                                 bool halfResPass, uint16_t auxLevel,
                                 const sBTRGGB16* wbGains) override {
        // Fourteen values in the order of the parameters. Of the white balance only the blue gain
        // is kept, and a null pointer counts as 0.
        got = {sensorId,
               regenerated,
               totalGain,
               analogGain,
               sensorDigitalGain,
               blcNormGain,
               hrGainNorm,
               demosaicWord,
               hdrRatio,
               extraDigitalGain,
               binned,
               halfResPass,
               auxLevel,
               wbGains ? wbGains->b : 0u};
        // Counts the calls, since a call with unchanged values would not show in `got`.
        calls++;
    }
    std::vector<uint32_t> got;
    int calls = 0;
};

// The demosaic hears the frame's own gains and modes, all fourteen of them.
TEST_F(AlgoControlFennel, TheDemosaicIsToldTheFramesGainsAndModes) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFennelChannel& fc = *filter->Fennel(0);
    // Put aside to be restored before the checks; the spy is a local and must not stay in the
    // channel.
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    CRawProcSpy spy("RawSpy", nullptr, fc.pHWRegConfig);
    fc.hRawProcDrv = &spy;
    // All numbers from here on differ from each other, so two arguments that changed places would
    // be noticed.
    M().tuningId = 835;
    M().ae.analogGain = 512;
    M().ae.sensorDigitalGain = 300;
    M().ae.hdrRatio = 4;
    M().blcNormGain = 270;
    M().hdrConfig = true;
    M().binW = 1;
    M().hdrFirstMax = 77;
    M().wbGainAdj.b = 600;
    d.totalGain = 2048;
    d.hrGainNorm = 320;
    d.halfResPass = 1;
    // A frame without changes to its blocks. The demosaic set-up still runs but must not ask for
    // new coefficients.
    d.blockUpdateEn = 0;
    filter->Scalers(0, frame.entry());
    EXPECT_EQ(spy.calls, 0) << "only when the blocks are updated";
    d.blockUpdateEn = 1;
    sFrameExtraInfo extra{};
    // Expected as the second value; the flow type comes from the entry and not from the metadata.
    extra.flowType = eImageCaptureType::Regenerated;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    filter->Scalers(0, frame.entry());
    fc.hRawProcDrv = raw;
    ASSERT_EQ(spy.calls, 1);
    // The word for the demosaic is read from the descriptor because the set-up computes it; all
    // other values are the ones written above.
    EXPECT_EQ(spy.got, (std::vector<uint32_t>{835, 1, 2048, 512, 300, 270, 320, d.demosaicWord, 4,
                                              1, 1, 1, 77, 600}));
}

// The noise driver, keeping the scaler ratio the noise filter was computed for.
class CNoiProcSpy final : public CISPNOIProcDrvFennel {
public:
    using CISPNOIProcDrvFennel::CISPNOIProcDrvFennel;
    void NFProcess(uint32_t sensorId, bool m1, uint8_t luma, uint8_t chroma, uint16_t g1,
                   uint16_t g2, uint16_t g3, uint16_t g4, bool m2, bool m3, uint16_t g5,
                   uint16_t g6, uint32_t reduction, bool tuningMode, sBTRGGB16* wb,
                   int16_t* matrix) override {
        // Kept in a list, so a second call for the same frame would be seen as well.
        reductions.push_back(reduction);
        CISPNOIProcDrvFennel::NFProcess(sensorId, m1, luma, chroma, g1, g2, g3, g4, m2, m3, g5, g6,
                                        reduction, tuningMode, wb, matrix);
    }
    std::vector<uint32_t> reductions;
};

// The noise filter is told how much the front-end scaler shrank the frame, in 1/1024 of its
// area; an empty scaler window gives 0, not the unscaled 1024.
TEST_F(AlgoControlFennel, TheNoiseFilterTakesTheScalersAreaRatio) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFennelChannel& fc = *filter->Fennel(0);
    // With the chroma filter's block on, the noise filter is computed at all.
    fc.nfBlockEn[1] = 1;
    CISPNOIProcDrvFennel* noi = fc.hNoiProcDrv;
    CNoiProcSpy spy("NoiSpy", nullptr, fc.pHWRegConfig);
    fc.hNoiProcDrv = &spy;
    // One of the first frames, which recompute the filter whatever its slot in the decimation
    // says.
    M().frameNumber = 0;
    // The output stays 960 x 540 and the input varies. A quarter of 1920 x 1080 is 1024 / 4 = 256.
    d.fsclOutWidth = 960;
    d.fsclOutHeight = 540;
    struct {
        const char* what;
        uint32_t inWidth, inHeight;
        uint32_t reduction;
    } const kCases[] = {
        {"a quarter of the area", 1920, 1080, 256},
        {"an unscaled frame", 960, 540, 1024},
        {"an empty scaler window", 0, 1080, 0},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        d.fsclInRect[2] = k.inWidth;
        d.fsclInRect[3] = k.inHeight;
        // Cleared for each case, so the comparison expects exactly one call.
        spy.reductions.clear();
        filter->NF(0, frame.entry());
        EXPECT_EQ(spy.reductions, (std::vector<uint32_t>{k.reduction}));
    }
    fc.hNoiProcDrv = noi;
}

TEST_F(AlgoControlFennel, HighlightRecoveryRunsOnlyForFramesThatCarryIt) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    filter->D(0).pIspEngClient = &client;
    filter->Create(0);
    CISPRawProcDrvFennel& raw = *filter->Fennel(0)->hRawProcDrv;
    // Three things have to come together for the recovery: this flag, usable parameters and a pass
    // that is not raw only.
    M().hrOn = true;
    M().hr.hrLutParam = 0.5f;
    M().hr.hrSlope = 4.0f;
    M().hr.hrCoeff[0] = M().hr.hrCoeff[1] = M().hr.hrCoeff[2] = 1.0f;
    M().wbDigitalGain = 8192;
    filter->HR(0, frame.entry());
    EXPECT_FALSE(raw.IsHRBypass());
    EXPECT_EQ(filter->Fennel(0)->hrActive, 1);
    // Its blocks (at 0x44664: across in bits 0 to 8, down from bit 16) cover the raw input of
    // the frame geometry, not the frame as delivered.
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    // The geometry's input differs from the delivered 1920 x 1080, and the number of blocks shows
    // which was used.
    filter->D(0).inputWidth = 4000;
    filter->D(0).inputHeight = 3000;
    M().hr.hrDownX = M().hr.hrDownY = 8;
    filter->HR(0, frame.entry());
    uint32_t blocks = 0;
    filter->Fennel(0)->pHWRegConfig->ReadRegValue(0x44664, blocks);
    // Blocks of 8 over half the input: 2000 / 8 = 250 across, and 1500 / 8 = 187 down.
    EXPECT_EQ(blocks & 0x1FF, 2000u / 8);
    EXPECT_EQ(blocks >> 16 & 0x1FFF, 1500u / 8);
    // The frame still carries the recovery, but this pass stores raw data for a later one.
    M().processing.passInfo.passKind = 1;  // the raw first pass of a two-output still
    filter->HR(0, frame.entry());
    EXPECT_TRUE(raw.IsHRBypass());
    EXPECT_EQ(filter->Fennel(0)->hrActive, 0);
}

TEST_F(AlgoControlFennel, TheDecimationServiceSpacesRecomputationsAndTheDepthOutput) {
    // Counts as soon as it exists. The channel enters its own period for the depth output when it
    // is initialised.
    CPipelineDecimationService decimation("dec", nullptr, 8, 26);
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    d.pdeEnPreview = 1;
    filter->Create(0);
    filter->Init(0);
    int unused = 0, table = -1;
    uint32_t pattern = 0, period = 0;
    // Reads the entry of slot 16 back from the service. The frame itself is not needed for this.
    ASSERT_EQ(decimation.GetConfigSetting(16, 0, unused, table, &pattern, &period), 0);
    EXPECT_EQ(period, 2u) << "preview depth output every second frame";

    // The raw noise filter recomputes on the frames its slot runs: every third here.
    table = -1;
    // Slot 3, with a pattern of one run in three frames. The return value says that the entry was
    // taken.
    ASSERT_EQ(decimation.AddOrModifyOneConfig(3, 0, 0b001, 3, unused, table), 0);
    d.RNFEn = 1;
    d.rnfKnob = 50;
    std::string runs;
    for (uint32_t n = 1; n <= 6; n++) {
        M().frameNumber = n;
        // A different gain for each frame. The state keeps the gain of the last computation, so it
        // shows on which frames the filter ran.
        M().ae.analogGain = static_cast<uint16_t>(256 * n);
        M().ae.sensorDigitalGain = 256;
        filter->RNF(0, frame.entry());
        runs += filter->D(0).rnfState.gain[0] == 256 * n ? '1' : '0';
    }
    // Frames 3 and 6 of 1 to 6.
    EXPECT_EQ(runs, "001001");
    // A stream at a third of the table's rate crosses the filter's slot with every frame.
    M().decimationRate = 3.0f;
    runs.clear();
    for (uint32_t n = 7; n <= 12; n++) {
        M().frameNumber = n;
        M().ae.analogGain = static_cast<uint16_t>(256 * n);
        filter->RNF(0, frame.entry());
        runs += filter->D(0).rnfState.gain[0] == 256 * n ? '1' : '0';
    }
    EXPECT_EQ(runs, "111111");
}

TEST_F(AlgoControlFennel,
       TheDynamicDefectListGoesOutOnItsSlotsFramesAndAnUnusedScalerStaysBypassed) {
    CPipelineDecimationService decimation("dec", nullptr, 8, 26);
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    int unused = 0, table = -1;
    // Slot 19 spaces the dynamic defect list, independent of the noise filter's slot.
    ASSERT_EQ(decimation.AddOrModifyOneConfig(19, 0, 0b001, 3, unused, table), 0);
    d.DPCEn = 1;
    d.dualRsclActive = 0;
    M().strobeMode = static_cast<eStrobeMode>(1);  // the raw scale mode: scaler 1 not in use
    std::string runs;
    for (uint32_t n = 1; n <= 6; n++) {
        M().frameNumber = n;
        filter->PDC(0, frame.entry());
        runs += f.dmaEn[1] ? '1' : '0';
        // The correction itself runs on each frame; only the DMA that writes the list follows the
        // slot.
        EXPECT_FALSE(f.hRawScaleDrv[0]->IsPDCBypass());
        EXPECT_TRUE(f.hRawScaleDrv[1]->IsPDCBypass()) << "frame " << n;
    }
    EXPECT_EQ(runs, "001001");
}

// Changes one condition of the channel at a time and compares the whole mask. Most of the state
// stays from step to step.
TEST_F(AlgoControlFennel, EachKindOfFrameFeedsItsDestinations) {
    sDescr& d = filter->D(0);
    d.halfResOut = 1;
    filter->Fennel(0)->out4En = 1;
    // The default 0x80FD, with 0x1800 for the half-resolution output and without 0x80, the back
    // end's bit, as no output is on.
    EXPECT_EQ(filter->Dest(0, frame.entry()), 0x80FDu + 0x1800 - 0x80)
        << "full, half resolution, no back end";
    EXPECT_EQ(filter->Fennel(0)->dmaEn[20], 1) << "output 4's DMA runs while the stream is on";
    d.out[0].En = 1;
    EXPECT_EQ(filter->Dest(0, frame.entry()), 0x80FDu + 0x1800);
    d.halfResOut = 0;
    d.dualRsclActive = 1;
    // Bit 1 is the second raw scaler's; the half-resolution bits are gone with the flag.
    EXPECT_EQ(filter->Dest(0, frame.entry()), 0x80FFu) << "with the second raw scaler";
    d.dualRsclActive = 0;

    // A slave reduced to nothing feeds nothing and turns its DMAs off.
    d.inCameraGroup = 1;
    M().isMaster = false;
    d.reduceLevelNow = 2;
    // Switched on by hand, so that the call has to switch it off again.
    filter->Fennel(0)->dmaEn[9] = 1;
    EXPECT_EQ(filter->Dest(0, frame.entry()), 0u);
    EXPECT_EQ(filter->Fennel(0)->dmaEn[9], 0);
    d.reduceLevelNow = 1;
    EXPECT_EQ(filter->Dest(0, frame.entry()), 1u) << "raw only";
    d.refreshDue[0] = 1;
    // A refresh lets a reduced slave process a frame nearly whole. The back end's bit 7 is left
    // out.
    EXPECT_EQ(filter->Dest(0, frame.entry()), 0x807Du) << "refreshed";
    d.inCameraGroup = 0;
    M().isMaster = true;

    // Passes of a still.
    d.inMultiPass = d.multiPassSeq = 1;
    d.out[2].En = 1;
    d.mpMode = 3;
    d.passId = 2;
    // Pass 2 of a three-pass still has nothing to write, so the mask is 0 and stream 4's DMA is
    // off too.
    EXPECT_EQ(filter->Dest(0, frame.entry()), 0u);
    EXPECT_EQ(filter->Fennel(0)->dmaEn[20], 0) << "a pass that feeds nothing";
    d.mpMode = 2;
    d.passId = 3;
    filter->Fennel(0)->keyNow = 1;
    // The default and 0x300 for the key points.
    EXPECT_EQ(filter->Dest(0, frame.entry()), 0x83FDu) << "with the key-point outputs";
    d.out[2].En = 0;
    EXPECT_EQ(filter->Dest(0, frame.entry()), 0x837Du) << "no still output: no back end";
}

TEST_F(AlgoControlFennel, TheHostSeesTheFocusWindowsInItsOwnCoordinates) {
    CProcWindowService windows("pw", nullptr, kChannels, 4);
    sProcWindowRect rects{};
    rects.crop[0] = {0, 0, 4000, 3000};
    // The origin of the statistics input within the frame. It is looked up by the frame's number,
    // 7.
    rects.crop[1] = {100, 50, 1920, 1080};  // the statistics input within the frame
    ASSERT_EQ(windows.ProcWindowSet(0, 7, rects, sProcWindowSize{}, CProcWindowService::sSetArgs{}),
              0);
    sDescr& d = filter->D(0);
    sAlgoControlStatSet& set = d.statSet[0];
    set.statsOn = 1;
    set.decimationCfg[0] = set.decimationCfg[1] = 1;
    set.decimationUpdate = 1;
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
    // Decimated positions. The host gets them times two plus the origin: 2 x 10 + 100 = 120 and 2
    // x 20 + 50 = 90, the size 60 x 40.
    hdr->afWindowX[0] = 10;
    hdr->afWindowY[0] = 20;
    hdr->afWindowSize[0] = {.height = 20, .width = 30};
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AF)] = 1028;
    M().frameNumber = 7;
    // While a search runs, the windows of the search and the current ones are the same.
    M().af.multiCamBusy = 1;  // a search holds the windows
    filter->FEStat(0, frame.entry());
    std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes);
    const auto* af = HostSectionGet<sCIspMetaDataSharedAF>(block);
    EXPECT_EQ(af->windows[0], (sCIspRect{120, 90, 60, 40}))
        << "decimation undone, input origin added";
    EXPECT_EQ(af->searchWindows[0], af->windows[0]);
    // Once the search is over the host keeps the windows it searched with.
    M().af.multiCamBusy = 0;
    hdr->afWindowX[0] = 100;
    filter->FEStat(0, frame.entry());
    // 2 x 100 + 100 = 300 for the moved window; the search's copy keeps 120.
    EXPECT_EQ(af->windows[0].x, 300u);
    EXPECT_EQ(af->searchWindows[0].x, 120u);
}

TEST_F(AlgoControlFennel, AStatisticsBufferHoldsItsTilesAndItsLineSums) {
    sAlgoControlStatSet& set = filter->D(0).statSet[0];
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
    // The size with no row sums, taken as the base for the comparison below.
    const uint32_t plain = filter->BufferFill(0, 0);
    EXPECT_EQ(hdr->denseAFSize, 64u * 128 * 144);
    // Every area begins at a multiple of 64, which the DMA's bursts need.
    EXPECT_EQ(hdr->denseAFOffset % 64, 0u);
    // The dense focus statistics come last, so their end is the end of the buffer.
    EXPECT_EQ(hdr->totalSize, hdr->denseAFOffset + 64u * 128 * 144);
    EXPECT_EQ(plain, hdr->totalSize);
    hdr->rowSumsEnabled = 1;
    hdr->rowSumsSize = 300;
    const uint32_t withSums = filter->BufferFill(0, 0);
    EXPECT_GT(hdr->totalSize, plain) << "the misc area holds the sums too";
    // 300 + 126 = 426, and the next lower multiple of 64 is 384.
    EXPECT_EQ(withSums, hdr->totalSize + 384) << "(300 + 126) down to 64, after the buffer";
}

TEST_F(AlgoControlFennel, TheColourMatrixIsTheWhiteBalancesOrTheHostsAndHeldOtherwise) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPNOIProcDrvFennel& noi = *filter->Fennel(0)->hNoiProcDrv;
    // Reads the matrix back from the noise block, where it is programmed, as a list of nine
    // values.
    auto programmed = [&] {
        short c[9];
        noi.CSCCoefficientsGet(static_cast<eCNoiClrProcComponent>(7), c);
        return std::vector<short>(c, c + 9);
    };
    // Different values off the diagonal show whether rows and columns were kept.
    const int16_t awb[9] = {4000, -100, 0, 0, 4096, 0, 0, -50, 4200};
    std::memcpy(M().awb.ccm, awb, sizeof(awb));
    filter->CCM(0, frame.entry());
    EXPECT_EQ(programmed(), std::vector<short>(awb, awb + 9)) << "automatic: the frame's";
    const int16_t manual[9] = {2048, 0, 0, 0, 2048, 0, 0, 0, 2048};
    std::memcpy(d.paramManual.ccm, manual, sizeof(manual));
    // Control entry 1 belongs to the matrix, and 2 means the host's.
    d.paramManual.controlMode[1] = 2;
    filter->CCM(0, frame.entry());
    EXPECT_EQ(programmed()[0], 2048);
    d.paramManual.controlMode[1] = 1;  // held
    // A new value in the frame, which a held matrix must ignore.
    M().awb.ccm[0] = 1;
    d.staticCLUTEn = 1;
    filter->CCM(0, frame.entry());
    // 2048 was programmed last. Halved for the static table it is 1024; had the frame's matrix
    // been taken, it would be near 0.
    EXPECT_EQ(programmed()[0], 1024) << "held, and halved for the static colour table";
}

TEST_F(AlgoControlFennel, TheTemporalFilterWaitsAFrameAndStaysOffForStills) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPNOIProcDrvFennel& noi = *filter->Fennel(0)->hNoiProcDrv;
    // There is no earlier picture to filter with on the first frame. The second call finds one.
    filter->CTF(0, frame.entry());
    EXPECT_TRUE(noi.IsCTFBypass()) << "not on the first frame";
    filter->CTF(0, frame.entry());
    EXPECT_FALSE(noi.IsCTFBypass());
    // The descriptor's bypass bit follows the driver, and the hand-off to the flow goes by it.
    EXPECT_EQ(d.config & 2u, 0u);
    // A new bracket: off for this frame and the next.
    M().ae.bracketingActive = 1;
    M().captureMode = 6;
    filter->CTF(0, frame.entry());
    EXPECT_TRUE(noi.IsCTFBypass());
    M().ae.bracketingActive = 0;
    filter->CTF(0, frame.entry());
    EXPECT_TRUE(noi.IsCTFBypass()) << "one frame longer";
    filter->CTF(0, frame.entry());
    EXPECT_FALSE(noi.IsCTFBypass());
    sFrameExtraInfo extra{};
    // A still has no sequence of frames before it; the bypass is set in the descriptor too.
    extra.flowType = eImageCaptureType::Still;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    filter->CTF(0, frame.entry());
    EXPECT_TRUE(noi.IsCTFBypass());
    EXPECT_EQ(d.config & 2u, 2u) << "bypassTF for the still";
}

TEST_F(AlgoControlFennel, AVhdrSequenceBuildsItsPyramidAsDeepAsTheFrameAllows) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 1920, 1080);
    sDescr& d = plain.D(0);
    d.inMultiStep = 1;
    d.msMode = 4;
    // Step 0 chooses the number of levels. The next step of the same frame must not choose again.
    d.stepId = 0;
    plain.ProcessStep(0, frame.entry());
    EXPECT_EQ(d.auxPyrLevels, 4) << "1080 lines stop before 2048";
    const sFennelChannel& f = *plain.Fennel(0);
    // The full-size level is on here: entry 0 with levels 1 to 4 and entry 7 with three more
    // behind it.
    const uint8_t levels[13] = {1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0};
    for (size_t i = 0; i < 13; i++)
        EXPECT_EQ(f.auxPyrLevelEn()[i], levels[i]) << i;
    EXPECT_EQ(f.auxPyrCfg.width, 1920);
    EXPECT_EQ(f.auxPyrCfg.levels, 4) << "the flow lays out as many levels";
    // The half-resolution output would be a reason to choose another depth, but the pyramid is
    // already laid out for this frame.
    d.stepId = 1;
    d.halfResOut = 1;
    plain.ProcessStep(0, frame.entry());
    EXPECT_EQ(d.auxPyrLevels, 4) << "kept from step 0";

    // A cropped input: the pyramid is as deep and as wide as the picture after the front end,
    // not the delivered frame.
    sFrameExtraInfo extra{};
    extra.srcWidth = 4096;
    extra.srcHeight = 3072;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    // What the front-end scaler makes of 4096 x 3072. Depth and size of the pyramid go by this.
    M().fsclOutSize = {2048, 1024};
    d.stepId = 0;
    plain.ProcessStep(0, frame.entry());
    EXPECT_EQ(d.auxPyrLevels, 4) << "1024 lines stop before 2048";
    EXPECT_EQ(f.auxPyrCfg.width, 2048);
    EXPECT_EQ(f.auxPyrCfg.height, 1024);
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, WithoutALocalCurveToneMappingPassesThePictureAtUnitScale) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    filter->D(0).pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    // The scale is split over two gains. The first is limited to 4093 / 256, just under 16, and
    // the rest, 1.25, goes to the second: 1.25 x 4096 = 5120.
    filter->OutputScale(0, 20.0f);
    EXPECT_EQ(f.ltmGain88, 4093);
    EXPECT_EQ(f.goc2Gain, 5120);
    // Exposure and gains of the frame are set, so only the missing curve is the reason for unit
    // scale.
    M().ae.exposureUs = 10000;
    M().ae.analogGain = M().ae.sensorDigitalGain = M().ae.digitalGain = 256;
    filter->LTM(0, frame.entry());
    EXPECT_FALSE(f.hClrProcDrv->IsLTCEnable());
    // Both gains are back at 1, in 8.8 and in 1/4096. The values of the call before must not stay.
    EXPECT_EQ(f.ltmGain88, 256);
    EXPECT_EQ(f.goc2Gain, 4096);
    EXPECT_EQ(f.outScalerQ12, 4096);
    EXPECT_EQ(f.dmaEn[11], 0) << "no local curve to read";
    EXPECT_EQ(filter->D(0).ltmCurveApplied, 0);
}

// The tone mapping's engine gives a curve made for twice the frame's exposure: the frame takes
// it, the LTM sees its luma at twice the scale and the output carries the curve's own scale
// times that. Later frames keep the curve and follow the exposure; a curve that is not valid
// leaves the LTC off.
TEST_F(AlgoControlFennel, TheChosenLocalCurveReachesTheColourBlockAtTheFramesExposure) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    CISPCLRProcDrvFennel& clr = *f.hClrProcDrv;
    CBufferPoolStatic* curves = MakePool("curves", sizeof(sLTMMetaDataBuffer));
    CBuffer* buf = curves->Get(kfx::os::kNoWait);
    // The buffer is laid out as the tone engine delivers it. It is cleared first, since unnamed
    // fields take part in the choice.
    auto& r = *static_cast<sLTMMetaDataBuffer*>(buf->PlaneAddress(0));
    std::memset(&r, 0, sizeof(r));
    // Falls by 255 for each point, unlike any default curve, so it is recognised when it is read
    // back.
    for (size_t i = 0; i < kLtmGlobalPoints; i++)
        r.globalCurve[i] = static_cast<uint16_t>(65535 - i * 255);
    // The cells lie in the same buffer. The address must stay good while the frame reads it, so
    // the channel holds the buffer.
    r.cellsAddress = reinterpret_cast<uintptr_t>(r.cells);
    r.rowStride = 1088;
    r.rows = kLtmRows;
    r.columns = kLtmColumns;
    r.valid = 1;
    r.curveScale = 1024;
    r.outScale = 1.5f;
    r.statGain = 1;
    r.ltmRatio = 1;
    r.frameNumber = 5;
    for (uint16_t& g : r.compGain)
        g = 4096;
    sMetaData& m = M();
    m.ae.exposureUs = 10000;
    m.ae.analogGain = m.ae.sensorDigitalGain = m.ae.digitalGain = 256;
    m.ae.evMinusRatio = 256;
    m.ae.updateNumber = 3;
    // Twice the frame's product of exposure and gains, 10000 x 256 x 256. The ratio of the two is
    // the scale 2 that the checks below expect.
    r.exposureStamp = uint64_t{2} * 10000 * 256 * 256;
    // As the statistics intake files a new curve.
    d.ltmCurBuf = buf;
    d.entryLtmUsed = 1;

    filter->LTM(0, frame.entry());
    EXPECT_TRUE(clr.IsLTCEnable());
    EXPECT_EQ(f.dmaEn[11], 1);
    EXPECT_EQ(d.ltmSelBuf, buf);
    EXPECT_EQ(f.ltcTable, r.cellsAddress);
    EXPECT_EQ(f.ltcStride, 1088);
    // Line length times rows, the whole table that the DMA reads.
    EXPECT_EQ(f.ltcSize, 1088 * 6);
    EXPECT_EQ(f.ltcBlockPoints, 8 * 65);
    EXPECT_EQ(f.ltcRows, 6);
    EXPECT_EQ(d.ltmCurveApplied, 1);
    uint16_t max[3] = {};
    clr.LTMCoeffMaxYGet(max);
    // 2 << 14 = 32768 on the first coefficient.
    EXPECT_EQ(max[0], 32768) << "yScale 2 at shift 14";
    // 1.5 x 2 = 3, in units of 4096; the gain below has the same 3 in units of 256.
    EXPECT_EQ(f.outScalerQ12, 3 * 4096) << "the curve's 1.5 times yScale 2";
    EXPECT_EQ(f.ltmGain88, 3 * 256);
    // Table 109 is the global curve. It is read from the channel's image.
    uint16_t gtc[kGammaEntries] = {};
    f.pHWRegConfig->AccessTable(109, gtc, kGammaEntries, 0, 0, false);
    EXPECT_EQ(gtc[0], 65535);
    EXPECT_EQ(gtc[100], 65535 - 100 * 255);
    EXPECT_FLOAT_EQ(M().ltm.ltmGain, 1.0f);
    // A channel that takes the tone mapping's RGB curve takes the chosen curve's.
    for (size_t i = 0; i < kLtmGlobalPoints; i++)
        r.rgbToneCurve[i] = static_cast<uint16_t>(i * 3);
    // Lets the colour block take its gamma curve from the tone mapping and not from the tone
    // engine.
    d.bUseLtmRgbGTC = 1;
    filter->Colour(0, frame.entry());
    // Point 100 of a line with slope 3.
    EXPECT_EQ(f.toneCurveNow[100], 300);
    d.bUseLtmRgbGTC = 0;

    // The next frame keeps the curve; the exposure doubles, so its luma is seen at scale 1.
    m.ae.exposureUs = 20000;
    filter->LTM(0, frame.entry());
    EXPECT_TRUE(clr.IsLTCEnable());
    EXPECT_EQ(f.dmaEn[11], 1);
    clr.LTMCoeffMaxYGet(max);
    EXPECT_EQ(max[0], 16384);
    // 1.5 x 4096.
    EXPECT_EQ(f.outScalerQ12, 6144) << "the curve's 1.5 alone";

    // The same curve filed again but no longer valid: the LTC goes off.
    r.valid = 0;
    // The flag has to be set again: without a newly filed curve the frame would go on with the
    // chosen one and not look at `valid`.
    d.entryLtmUsed = 1;
    filter->LTM(0, frame.entry());
    EXPECT_FALSE(clr.IsLTCEnable());
    EXPECT_EQ(f.dmaEn[11], 0);

    // The descriptor's pointers are cleared first because the test releases the buffer itself.
    d.ltmCurBuf = nullptr;
    d.ltmSelBuf = nullptr;
    buf->Release();
    delete curves;
}

// A still holds the curve in use while it is taken, whatever curves come in meanwhile, and gives
// it back as the current one when it is done. After a slow-sync still on the group's master the
// output scale stays at 1 for two frames, then the curve's own scale returns.
TEST_F(AlgoControlFennel, AStillFreezesTheLocalCurveAndASlowSyncStillHoldsTheOutputScale) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    CBufferPoolStatic* curves = MakePool("curves", sizeof(sLTMMetaDataBuffer));
    // Two buffers with the same contents. The test tells them apart by address only.
    CBuffer* a = curves->Get(kfx::os::kNoWait);
    CBuffer* b = curves->Get(kfx::os::kNoWait);
    sMetaData& m = M();
    m.ae.exposureUs = 10000;
    m.ae.analogGain = m.ae.sensorDigitalGain = m.ae.digitalGain = 256;
    m.ae.evMinusRatio = 256;
    m.ae.updateNumber = 3;
    for (CBuffer* buf : {a, b}) {
        auto& r = *static_cast<sLTMMetaDataBuffer*>(buf->PlaneAddress(0));
        std::memset(&r, 0, sizeof(r));
        r.cellsAddress = reinterpret_cast<uintptr_t>(r.cells);
        r.rowStride = 1088;
        r.rows = kLtmRows;
        r.columns = kLtmColumns;
        r.valid = 1;
        r.outScale = 1.5f;
        r.statGain = 1;
        r.ltmRatio = 1;
        // Equal to the frame's own exposure, so the scale is the curve's 1.5 alone, which gives
        // 6144.
        r.exposureStamp = uint64_t{10000} * 256 * 256;
    }
    d.ltmCurBuf = a;
    d.entryLtmUsed = 1;
    // A still's sequence begins. The frame takes the curve first and then freezes it, so `a` is
    // held twice.
    m.flash.sequenceActive = 1;
    m.stillCapture.captureKind = 2;
    filter->LTM(0, frame.entry());
    EXPECT_EQ(d.ltmFrozen, 1);
    EXPECT_EQ(d.ltmHeldBuf, a);
    // A new curve comes in while the still is taken.
    d.ltmNextBuf = a;
    d.ltmCurBuf = b;
    d.entryLtmUsed = 1;
    // The sequence ends with this frame, and the frozen curve comes back in place of the new one.
    m.flash.sequenceActive = 0;
    m.stillCapture.captureKind = 1;
    b->Retain();  // the test keeps its own, the channel's goes with the thaw
    filter->LTM(0, frame.entry());
    EXPECT_EQ(d.ltmFrozen, 0);
    EXPECT_EQ(d.ltmHeldBuf, nullptr);
    EXPECT_EQ(d.ltmCurBuf, a) << "the frozen curve is current again";
    EXPECT_EQ(d.ltmSelBuf, a);
    // The scale is that of the curve in use, unaffected by the thaw.
    EXPECT_EQ(f.outScalerQ12, 6144);

    // A slow-sync still's pass on the group's master.
    m.stillCapture.captureKind = 6;
    d.inMultiPass = 1;
    d.inCameraGroup = 1;
    // All three conditions, the kind, the pass and the master's role, are needed for the countdown
    // to start.
    d.isGroupMaster = 1;
    filter->LTM(0, frame.entry());
    EXPECT_EQ(d.ltmCountdown, 2);
    d.inMultiPass = 0;
    d.inCameraGroup = 0;
    m.stillCapture.captureKind = 0;
    // Two frames at 4096, that is 1, and the third at the curve's 1.5. The counter goes down by
    // one each time.
    for (const uint16_t want : {4096, 4096, 6144}) {
        d.entryLtmUsed = 1;
        filter->LTM(0, frame.entry());
        EXPECT_EQ(f.outScalerQ12, want);
    }
    EXPECT_EQ(d.ltmCountdown, 0);

    // Cleared before the releases, so the filter has no pointer left to buffers that go back to
    // their pool.
    d.ltmCurBuf = d.ltmNextBuf = d.ltmSelBuf = nullptr;
    // Two references: the one the test took from the pool and the one the channel added when it
    // froze the curve.
    a->Release();
    a->Release();
    b->Release();
    delete curves;
}

// A frame the host sends back with its own local curves: a table that fits its section is
// copied into a buffer of the filter's own and read from there; one that claims more rows than
// the section holds is refused and the frame runs without a local curve.
TEST_F(AlgoControlFennel, TheHostsOwnLocalCurvesAreTakenOnlyWhenTheyFitTheirSection) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    constexpr size_t kRegionAt = 268, kLtmAt = kRegionAt + 64;
    // Just large enough for the tone mapping section at its end. A copy that went further would
    // leave the block.
    constexpr size_t kBlockBytes = kLtmAt + sizeof(sCIspMetaDataSharedLTM);
    CBufferPoolStatic* blocks = MakePool("ltmhost", kBlockBytes);
    CBuffer* block = blocks->Get(kfx::os::kNoWait);
    auto* bytes = static_cast<uint8_t*>(block->PlaneAddress(0));
    std::memset(bytes, 0, kBlockBytes);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::LTMRegion)] = kRegionAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::LTM)] = kLtmAt;
    auto* region = reinterpret_cast<sCIspMetaDataSharedLTMRegion*>(bytes + kRegionAt);
    *region = {0, 1920, 0, 1080, {240, 180}, 0x8000, 0x10000, 0, {}};
    // This pointer hides the fixture's buffer of the same name; the frame's entry is given `block`
    // instead.
    auto* host = reinterpret_cast<sCIspMetaDataSharedLTM*>(bytes + kLtmAt);
    host->valid = 1;
    host->strided = 1;
    host->rows = 6;
    // Six rows of 1088 bytes are 6528, well inside the section's table.
    host->rowStride = 1088;
    host->blockPoints = 8;
    host->pointsPerBlock = 65;
    for (size_t i = 0; i < 6 * 1088; i++)
        host->table[i] = static_cast<uint8_t>(i * 7);
    // Only a frame that the host sent back is searched for curves of its own.
    M().captureType = 5;
    M().ltcParamIn = sMetaData::kLtcCurveScale;
    sFrameExtraInfo extra{};
    frame.Fill({nullptr, meta, block}, &extra, sizeof(extra));

    filter->LTM(0, frame.entry());
    ASSERT_NE(d.ltmManualBuf, nullptr);
    EXPECT_EQ(f.ltcParam, sMetaData::kLtcCurveScale) << "the frame's own curves' parameter";
    EXPECT_TRUE(f.hClrProcDrv->IsLTCEnable());
    EXPECT_EQ(f.dmaEn[11], 1);
    // The block reads from the filter's copy. The host's memory may change or go while the frame
    // is processed.
    EXPECT_EQ(f.ltcTable, reinterpret_cast<uintptr_t>(d.ltmManualBuf->PlaneAddress(0)));
    EXPECT_EQ(std::memcmp(d.ltmManualBuf->PlaneAddress(0), host->table, 6 * 1088), 0);
    EXPECT_EQ(f.ltcSize, 6 * 1088);
    EXPECT_EQ(f.ltcBlockPoints, 8 * 65);
    EXPECT_EQ(f.ltcStartY, 1) << "phase y 1.0";
    EXPECT_EQ(d.ltmAutoCurve, 0);

    // Rows x stride past the section's 35328 bytes.
    host->rows = 33;
    filter->LTM(0, frame.entry());
    EXPECT_FALSE(f.hClrProcDrv->IsLTCEnable());
    EXPECT_EQ(f.dmaEn[11], 0);

    // The copy belongs to the channel until the stream stops.
    filter->StopReset(0);
    EXPECT_EQ(d.ltmManualBuf, nullptr) << "the stop gives the buffer back";
    block->Release();
    delete blocks;
}

TEST_F(AlgoControlFennel, TheStatisticsPathTakesTheFramesGainAndColour) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    const sFennelChannel& f = *filter->Fennel(0);
    ASSERT_NE(f.hFEStatsDrv[1], nullptr);
    // The header and the registers are checked together here, so the statistics drivers have to
    // exist.
    ASSERT_NE(f.hFEIBLCDrv[0], nullptr);
    d.statSet[0].statsOn = 1;
    // Gives the focus grid a region, so the path through the driver is taken that the recording
    // tests without drivers cannot reach.
    d.statSet[0].statRegion[15] = {0, 0, 960, 640};  // a dense focus grid, through the driver
    M().zoomCrop = {0, 0, 1920, 1280};
    M().ae.digitalGain = 256;  // unity: 16 x 256 / 289 of 256
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(d.statSet[0].pStatHeader);
    // A value from some earlier set-up. Loading the default focus filters has to put it back to 0.
    hdr->afBandPassIndex = 5;
    filter->FEStat(0, frame.entry());
    EXPECT_EQ(f.afGridDirty[0], 1);
    EXPECT_EQ(hdr->afBandPassIndex, 0) << "the default focus filters reset the bands";
    uint16_t gains[4];
    f.hFEIBLCDrv[0]->GainGet(gains);
    EXPECT_EQ(gains[0], StatGain(256).gain);
    // 256 x 16 x 256 / 289 = 3628.3, rounded to 3628.
    EXPECT_EQ(gains[0], static_cast<uint16_t>(256 * 16 * 256.0 / 289 + 0.5));
}

// A bracketed capture measures focus in its own windows from its first frame to its last; the
// frame after it finds the windows as they were, and the bracket set-up spent.
TEST_F(AlgoControlFennel, ABracketMeasuresFocusInItsOwnWindowsAndTheNextFrameGetsTheOldOnesBack) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPFEStatsDrvFennel& stats = *filter->Fennel(0)->hFEStatsDrv[0];
    sAlgoControlStatSet& set = d.statSet[0];
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(set.pStatHeader);
    set.statsOn = 1;
    M().zoomCrop = {0, 0, 1920, 1280};
    // A first frame without any windows. Without it the crop would count as new on the first
    // bracket frame and the windows would be placed again for that reason.
    filter->FEStat(0, frame.entry());  // takes the crop
    // Two windows in use, 0 and 3. The bracket has a rectangle for the first only, so both ways of
    // treating a window are seen.
    filter->ConfigAFWindow(0, 0, 0, {400, 300, 320, 240});
    filter->ConfigAFWindow(0, 0, 3, {40, 32, 64, 64});
    for (uint32_t i : {0u, 3u}) {
        stats.AFCongfig(i, true);
        hdr->afWindowEnabled[i] = 1;
    }
    // Read back from the driver in its own coordinates; the comparison after the bracket needs
    // exactly these.
    sBTRect before0{}, before3{};
    stats.AFWindowGet(0, &before0);
    stats.AFWindowGet(3, &before3);
    // The bracket's own window, away from the normal ones. The flag below announces it.
    set.afBracketWindow[0] = {800, 600, 160, 120};
    set.afBracketConfigured = 1;

    struct sFrameMark {
        uint8_t active, index, last;
    };
    sBTRect bracket0{};
    // The first, a middle and the last frame. The windows must be in force on all three, and only
    // the first has to save the old ones.
    for (const sFrameMark& f : {sFrameMark{1, 0, 0}, sFrameMark{1, 1, 0}, sFrameMark{1, 2, 1}}) {
        M().ae.bracketingActive = f.active;
        M().ae.bracketIndex = f.index;
        M().ae.isLastBracket = f.last;
        filter->FEStat(0, frame.entry());
        stats.AFWindowGet(0, &bracket0);
        EXPECT_FALSE(bracket0 == before0) << "bracket frame " << int{f.index};
        EXPECT_EQ(hdr->afWindowEnabled[0], 1);
        // The window was on before the bracket. For the bracket it is switched off and its size
        // cleared.
        EXPECT_EQ(hdr->afWindowEnabled[3], 0) << "a bracket window without a rectangle is off";
        EXPECT_EQ(hdr->afWindowSize[3], sStatExtent{});
    }
    EXPECT_EQ(bracket0.x, 800 & ~3);

    // The frame after the bracket puts the saved windows back and clears the bracket's rectangles.
    M().ae.bracketingActive = M().ae.bracketIndex = M().ae.isLastBracket = 0;
    filter->FEStat(0, frame.entry());
    sBTRect after0{}, after3{};
    stats.AFWindowGet(0, &after0);
    stats.AFWindowGet(3, &after3);
    EXPECT_EQ(after0, before0);
    EXPECT_EQ(after3, before3);
    EXPECT_EQ(hdr->afWindowEnabled[3], 1);
    // Used up, so the same set-up cannot serve a second bracket by accident; the last lines check
    // that.
    EXPECT_EQ(set.afBracketConfigured, 0);
    EXPECT_EQ(set.afBracketWindow[0], sBTRect{});
    // Spent: a later bracket frame no longer moves the windows.
    M().ae.bracketingActive = 1;
    filter->FEStat(0, frame.entry());
    stats.AFWindowGet(0, &after0);
    EXPECT_EQ(after0, before0);
}

TEST_F(AlgoControlFennel, AStatisticsBufferHasRoomForTheHistogramsTheBlockWrites) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPFEStatsDrvFennel& stats = *filter->Fennel(0)->hFEStatsDrv[0];
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(d.statSet[0].pStatHeader);
    // The block starts with both histograms on: the misc area holds them.
    filter->BufferFill(0, 0);
    EXPECT_EQ(hdr->colorHistogramEnabled, 1);
    EXPECT_EQ(hdr->histogramEnabled, 1);
    EXPECT_GE(hdr->miscDmaSize, sizeof(sStatColorHistogram) + sizeof(sStatHistogram));
    // Kept before one is switched off; the difference must be exactly that histogram's size.
    const uint32_t both = hdr->miscDmaSize;
    stats.ColorHistogramEnable(false);
    filter->BufferFill(0, 0);
    EXPECT_EQ(hdr->colorHistogramEnabled, 0);
    EXPECT_EQ(hdr->miscDmaSize, both - sizeof(sStatColorHistogram));
}

}  // namespace

// Feeds the same statistics four times with a different count in the request's register, and reads
// the parameters which the intake puts behind them.
TEST_F(AlgoControlFennel, DefectStatisticsCarryTheFramesParametersAndTheCountTheRequestLeft) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    filter->D(0).pIspEngClient = &client;
    filter->Create(0);
    CPipe out("dpc", nullptr, 4);
    out.AttachFilter(&out);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_DPC_STAT, &out), 0);
    filter->Claim(0);
    const int32_t request = filter->D(0).curReq.index;
    // The count is left by the engine in the request that the frame ran with; the channel's own
    // image knows nothing of it.
    CIspHWRegConfig* image = filter->D(0).curReq.image;
    ASSERT_EQ(image, CIspEngineClientFennel::ppReqList[request]);
    constexpr uint32_t kCountRegister = 0x3C000 + 0x474;  // Raw scaler 0's first defect count.
    M().frameRateQ8 = 30 << 8;
    M().ae.exposureUs = 33000;
    // A product that is far larger than the exposure time. The check on `exposureWords` shows that
    // the time was passed on and not this.
    M().ae.eit = 33000u * 2 * 300 / 256;  // exposure times the gains: not a time
    M().ae.analogGain = 512;
    M().ae.digitalGain = 300;
    M().ae.luxEstimate = 420;
    M().blcNormGain = 270;
    M().binH = 1;
    M().tuningId = 835;
    // The filter needs the frame's Bayer order, not its kind (a preview here, 0).
    M().rawFormat.firstPixel = eFEFirstPixelType::BlueGreen;

    CBufferPoolStatic* dpcPool = MakePool("dpcstat", kDpcInputBytes);
    // This pool has room for the statistics only and none for the parameters behind them, so the
    // second buffer must not be written past its end.
    CBufferPoolStatic* small = MakePool("dpcsmall", kDpcStatisticsBytes);
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    CBuffer* bufs[1] = {rec};
    sAlgoControlProcessedFrame record{};
    record.requestIndex = static_cast<uint16_t>(request);
    // The source size in one word, width low and height high. It comes from the record, since the
    // frame's entry is gone by then.
    record.srcSize = 4032u | 3024u << 16;
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));

    // The count is the low 24 bits of the register, and never more than the list holds.
    const struct {
        uint32_t reg;
        uint32_t reported;
    } cases[] = {{17, 17}, {0xFF000000u | 4096u, 4096}, {4097, 4096}, {0x00FFFFFF, 4096}};
    for (const auto& c : cases) {
        image->WriteRegValue(kCountRegister, c.reg);
        auto* set = static_cast<sStatBufferSet*>(rec->PlaneAddress(0));
        *set = {};
        // New buffers for each case, as `FreeStats` at the end of the round gives the old ones
        // back.
        set->pDPC0 = dpcPool->Get(kfx::os::kNoWait);
        set->pDPC1 = small->Get(kfx::os::kNoWait);
        std::memset(set->pDPC1->PlaneAddress(0), 0x33, kDpcStatisticsBytes);
        filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});

        sDpcInputTrailer t;
        // The parameters begin right after the statistics. They are copied out, so the place in
        // the buffer need not be aligned for the record.
        std::memcpy(&t, static_cast<uint8_t*>(set->pDPC0->PlaneAddress(0)) + kDpcStatisticsBytes,
                    sizeof(t));
        EXPECT_EQ(t.dynamicDefectLimit, c.reported) << std::hex << c.reg;
        EXPECT_EQ(t.channelWords[0], 4032);
        EXPECT_EQ(t.channelWords[1], 3024);
        EXPECT_EQ(t.frameRate, 30 << 8);
        EXPECT_EQ(t.exposureWords[1], 33000u);
        EXPECT_EQ(t.gainA, 512);
        EXPECT_EQ(t.gainC, 300);
        EXPECT_EQ(t.lux, 420) << "the light decides the filter's mode";
        EXPECT_EQ(t.gainScale, 270);
        EXPECT_EQ(t.pixelModeFlag, 1);
        EXPECT_EQ(t.frameIndex, 7);
        EXPECT_EQ(t.sensorId, 835u);
        EXPECT_EQ(t.firstPixel, static_cast<uint32_t>(eFEFirstPixelType::BlueGreen));
        // The payload still covers the statistics alone, without the parameters.
        EXPECT_EQ(set->pDPC0->Payload(0), kDpcStatisticsBytes);
        EXPECT_EQ(static_cast<uint8_t*>(set->pDPC1->PlaneAddress(0))[kDpcStatisticsBytes - 1], 0x33)
            << "a buffer without room for the parameters is left as it is";

        kfxMsg msg;
        ASSERT_EQ(out.Pend(&msg, kfx::os::kNoWait), 0);
        EXPECT_EQ(msg.body.list.count, 2u);
        EXPECT_EQ(msg.body.list.buffers[0], set->pDPC0);
        // The small buffer goes to the consumer too; it only lacks the parameters.
        EXPECT_EQ(msg.body.list.buffers[1], set->pDPC1);
        for (size_t i = 0; i < msg.BufferSlots(); i++)
            if (msg.body.list.buffers[i])
                msg.body.list.buffers[i]->Release();
        filter->FreeStats(1, bufs);
    }
    // Both pools are full after four rounds, so each round returned what it took.
    EXPECT_EQ(dpcPool->BufferInPoolGet(), 4u);
    EXPECT_EQ(small->BufferInPoolGet(), 4u);
    rec->Release();
    filter->Return(0, static_cast<uint32_t>(request));
    out.AttachFilter(nullptr);
    delete dpcPool;
    delete small;
    delete setPool;
}

TEST_F(AlgoControlFennel, TheAveragingRunWeighsEachFrameAgainstTheAverageSoFar) {
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    // A set without any statistics buffers: the averaging runs on the message alone.
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    *static_cast<sStatBufferSet*>(rec->PlaneAddress(0)) = {};
    CBuffer* bufs[1] = {rec};
    sAlgoControlProcessedFrame record{};
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));
    sDescr& d = filter->D(0);
    sFennelChannel& fc = *filter->Fennel(0);
    // The bypass bit has to be clear, since a frame counts for the run only when the temporal
    // filter really worked on it.
    d.config &= ~2u;  // The temporal filter runs.
    d.tnrAvgEn = 1;
    d.tnrAvgFrame = 0;
    // Frame n of the run weighs the average so far n/(n+1): 0, 1/2, 2/3, 3/4.
    const uint16_t expected[] = {0, 32768, 43690, 49152};
    for (uint16_t e : expected) {
        filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});
        // The first and the last entry, as the weight is the same for the whole table.
        EXPECT_EQ(fc.motionTable[0], e);
        EXPECT_EQ(fc.motionTable[kMotionBlocks * kMotionEntries - 1], e);
        EXPECT_EQ(fc.mtAvgDone, 1);
    }
    EXPECT_EQ(d.tnrAvgFrame, 4u);
    // A frame the temporal filter skipped leaves the run where it was; so does a statistics
    // message that is not the frame's main one.
    d.config |= 2u;
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});
    d.config &= ~2u;
    sAlgoControlStatMsg second{};
    // A step mode in the message makes it a part of a sequence and not the frame's main
    // statistics.
    second.msMode = 1;
    filter->Stats(0, 1, bufs, sent.entry(), second);
    EXPECT_EQ(d.tnrAvgFrame, 4u);
    EXPECT_EQ(fc.motionTable[0], 49152);
    rec->Release();
    delete setPool;
}

TEST_F(AlgoControlFennel, TheFrameThatCompletesTheAveragingRunTellsTheHost) {
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Output)] = 268;
    // The word that the host reads lies in the output section, so the test keeps a pointer to it.
    auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(
        std::span<uint8_t>(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes));
    ASSERT_NE(output, nullptr);
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    *static_cast<sStatBufferSet*>(rec->PlaneAddress(0)) = {};
    CBuffer* bufs[1] = {rec};
    sAlgoControlProcessedFrame record{};
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));
    sDescr& d = filter->D(0);
    d.config &= ~2u;
    d.tnrAvgEn = 1;
    d.tnrAvgFrame = 0;
    // The run is complete after three frames. The fourth is no longer its end and must report
    // nothing.
    d.tnrAvgFrameCount = 3;
    // Each frame's block is new to the host: the word says whether this frame ended the run.
    const uint16_t expected[] = {0, 0, 1, 0};
    for (uint16_t e : expected) {
        // Cleared before each frame, as a new block would be. What is read afterwards is this
        // frame's answer alone.
        output->tnrAverageDone = 0;
        filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});
        EXPECT_EQ(output->tnrAverageDone, e) << "after frame " << d.tnrAvgFrame;
    }
    // A word the block already carries is not taken back.
    d.tnrAvgFrame = 0;
    output->tnrAverageDone = 1;
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});
    EXPECT_EQ(output->tnrAverageDone, 1);
    rec->Release();
    delete setPool;
}

TEST_F(AlgoControlFennel, AStillsColourHistogramIsTheOneOfItsSecondPass) {
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Output)] = 268;
    auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(
        std::span<uint8_t>(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes));
    ASSERT_NE(output, nullptr);
    // Sends the histogram to the host block; without it the tone filter would get it.
    filter->D(0).bUseLtmRgbGTC = 1;
    filter->Claim(0);
    const int32_t request = filter->D(0).curReq.index;
    std::vector<uint32_t> table(256);
    // Bin i holds i + 5, so the first bin is 5 and the last 260.
    for (uint32_t i = 0; i < 256; i++)
        table[i] = i + 5;
    // Table 117 is the colour histogram. It is written into the request, where the intake looks
    // for it by the record's index.
    filter->D(0).curReq.image->AccessTable(117, table.data(), 256, 0, 0, true);

    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    *static_cast<sStatBufferSet*>(rec->PlaneAddress(0)) = {};
    CBuffer* bufs[1] = {rec};
    sAlgoControlProcessedFrame record{};
    record.requestIndex = static_cast<uint16_t>(request);
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));
    // Only kind 2 with pass 2 delivers. The first two cases have one of the two right each.
    const struct {
        uint32_t kind;
        uint8_t pass;
        bool histogram;
    } cases[] = {{2, 1, false}, {3, 2, false}, {2, 2, true}};
    for (const auto& c : cases) {
        // Both fields are cleared, so a histogram of another case cannot be taken for this one's.
        output->histogram.header = 0;
        output->histogram.red[0] = 0;
        sAlgoControlStatMsg msg{};
        msg.mpMode = c.kind;
        msg.passId = c.pass;
        filter->StillStats(0, 1, bufs, sent.entry(), msg);
        EXPECT_EQ(output->histogram.header != 0, c.histogram) << c.kind << " " << int{c.pass};
        // The header and a bin are checked together; a header without data would mislead the host.
        EXPECT_EQ(output->histogram.red[0], c.histogram ? 5u : 0u);
    }
    EXPECT_EQ(output->histogram.red[255], 260u);
    rec->Release();
    filter->Return(0, static_cast<uint32_t>(request));
    delete setPool;
}

// Without the tone mapping's curve, the engine's colour histogram goes to the tone filter on the
// frames of the master's first slot, with the host block on those of the second or on a frame
// the host sent back; a regenerated frame sends only a single still's second pass.
TEST_F(AlgoControlFennel, AFramesColourHistogramGoesToTheToneFilterOnTheMastersSlotFrames) {
    CPipe out("rgbHist", nullptr, 8);
    out.AttachFilter(&out);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_RGBHIST, &out), 0);
    // Two buffers only, so that the last part can empty the pool.
    CBufferPoolStatic* hists = MakePool("rgbHist", 4096, 2);
    // The filter takes the histogram's buffer from this pool; the consumer's release brings it
    // back.
    ASSERT_EQ(filter->BindBufferPool(0, 0, 0, hists), 0);
    sDescr& d = filter->D(0);
    d.toneCurveCount = 12;  // the sequence of the tone filter's last curve
    M().ae.luxEstimate = 300;
    M().ae.hdrRatio = 2 * 256;
    filter->Claim(0);
    const int32_t request = d.curReq.index;
    std::vector<uint32_t> table(1024);
    for (uint32_t i = 0; i < 1024; i++)
        table[i] = 3 * i + 1;
    d.curReq.image->AccessTable(117, table.data(), 1024, 0, 0, true);
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    *static_cast<sStatBufferSet*>(rec->PlaneAddress(0)) = {};
    CBuffer* bufs[1] = {rec};

    // `decimRun` has the tone filter's two slots in bits 4 and 5, so 3 << 4 is a frame of both.
    const struct {
        const char* name;
        uint8_t decimRun;
        uint8_t captureType;
        uint32_t flowType, mpMode, pass;
        bool still;  // the statistics of a still's pass
        bool sent, withHost;
    } cases[] = {
        {"first slot not run", 1 << 5, 0, 0, 0, 0, false, false, false},
        {"first slot", 1 << 4, 0, 0, 0, 0, false, true, false},
        {"both slots", 3 << 4, 0, 0, 0, 0, false, true, true},
        {"sent back by the host", 1 << 4, 5, 0, 0, 0, false, true, true},
        {"regenerated", 1 << 4, 0, 3, 0, 0, false, false, false},
        {"regenerated still, second pass", 1 << 4, 0, 3, 2, 2, true, true, false},
        {"still, first pass", 1 << 4, 0, 2, 2, 1, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        M().captureType = c.captureType;
        sAlgoControlProcessedFrame record{};
        record.requestIndex = static_cast<uint16_t>(request);
        record.decimRun = c.decimRun;
        // Mode, pass and flow type are packed into one word, as the frame's request carries them.
        const uint32_t word =
            c.mpMode << kReqMpModeShift | c.pass << kReqPassShift | c.flowType << kReqFlowTypeShift;
        // The record has three bytes for it. The lowest three are copied, which relies on the
        // little-endian order of the platform.
        std::memcpy(record.requestWord, &word, 3);
        sTestEntry sent;
        sent.Fill({nullptr, meta, host}, &record, sizeof(record));
        sAlgoControlStatMsg msg{};
        msg.mpMode = c.mpMode;
        msg.passId = static_cast<uint8_t>(c.pass);
        if (c.still)
            filter->StillStats(0, 1, bufs, sent.entry(), msg);
        else
            filter->Stats(0, 1, bufs, sent.entry(), msg);
        kfxMsg m{};
        // Whether a message came must match the case; on a mismatch the rest of the loop would
        // read a message that is not there.
        ASSERT_EQ(out.Pend(&m, kfx::os::kNoWait) == 0, c.sent);
        EXPECT_EQ(out.Pend(&m, kfx::os::kNoWait), -1) << "one histogram a frame";
        // One of the two buffers is with the message, or both are in the pool. A buffer taken but
        // not sent would show here.
        EXPECT_EQ(hists->BufferInPoolGet(), c.sent ? 1u : 2u);
        if (!c.sent)
            continue;
        ASSERT_EQ(m.body.list.count, 3u);
        CBuffer* hist = m.body.list.buffers[0];
        ASSERT_NE(hist, nullptr);
        EXPECT_EQ(hist->Payload(0), 4096u);
        const auto* bins = static_cast<const uint32_t*>(hist->PlaneAddress(0));
        EXPECT_EQ(bins[0], 1u);
        EXPECT_EQ(bins[1023], 3070u) << "red, green, blue and their sum";
        // Slot 1 stays empty without the host block; the count is 3 either way.
        EXPECT_EQ(m.body.list.buffers[1], c.withHost ? host : nullptr);
        EXPECT_EQ(m.body.list.buffers[2], meta);
        sCurveHistRequest q;
        // The request lies in the message's extra bytes and is copied out, since they have no
        // alignment of their own.
        std::memcpy(&q, m.body.list.extra, sizeof(q));
        EXPECT_EQ(q.frameKind, c.captureType);
        EXPECT_EQ(q.histogramSource, eHistSelSrc::Rggb);
        EXPECT_EQ(q.sequence, 12);
        EXPECT_EQ(q.lux, 300);
        EXPECT_EQ(q.exposureRatio, 512) << "the tone filter's ratio update answers this frame";
        // None of the four flags may be set; they ask the tone filter for special runs.
        EXPECT_EQ(q.force | q.forceSecond | q.histogramOnly | q.reinitialise, 0);
        for (size_t i = 0; i < m.BufferSlots(); i++)
            if (m.body.list.buffers[i])
                m.body.list.buffers[i]->Release();
    }

    // The tone mapping's curve keeps the histogram in the host block; an empty pool sends none.
    sAlgoControlProcessedFrame record{};
    record.requestIndex = static_cast<uint16_t>(request);
    record.decimRun = 1 << 4;
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));
    // The histogram now belongs to the host block, so the pipe stays empty.
    d.bUseLtmRgbGTC = 1;
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});
    d.bUseLtmRgbGTC = 0;
    // Takes both buffers away. The frame has to go without a histogram and must not wait for one.
    CBuffer* held[2] = {hists->Get(kfx::os::kNoWait), hists->Get(kfx::os::kNoWait)};
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});
    kfxMsg m{};
    EXPECT_EQ(out.Pend(&m, kfx::os::kNoWait), -1);
    for (CBuffer* b : held)
        b->Release();
    // Pipe and pool are locals and are detached before they go; the filter lives on to the end of
    // the test.
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_RGBHIST, nullptr), 0);
    ASSERT_EQ(filter->BindBufferPool(0, 0, 0, nullptr), 0);
    rec->Release();
    filter->Return(0, static_cast<uint32_t>(request));
    delete setPool;
    delete hists;
}

TEST_F(AlgoControlFennel, AFramesColourHistogramFillsAllFourHostHistograms) {
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Output)] = 268;
    auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(
        std::span<uint8_t>(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes));
    ASSERT_NE(output, nullptr);
    // Needed for the histogram to go to the host block, which is where the score is written too.
    filter->D(0).bUseLtmRgbGTC = 1;
    // A model of green and blue only: 0.5 p1[255] + 0.5 p2[255].
    sHdrScoreParam& p = filter->Fennel(0)->hdrScoreParam;
    // Starts from an empty model, so only the terms named below take part in the score.
    p = {};
    p.binEdges[0] = 2;
    p.binEdges[1] = 2;
    p.binEdges[2] = 3;
    p.clipPairs[0][0] = 255;
    p.clipPairs[0][1] = 255;
    p.coeff[0] = 0.5f;
    p.coeff[1] = 0.5f;
    p.weight = 1.0f;
    filter->Claim(0);
    const int32_t request = filter->D(0).curReq.index;
    // Red holds every pixel in its darkest bin; green and blue reach the top bin.
    std::vector<uint32_t> table(1024);
    table[0] = 1000;
    table[256 + 255] = 200;
    table[512 + 255] = 400;
    for (uint32_t i = 0; i < 256; i++)
        table[768 + i] = i + 7;
    filter->D(0).curReq.image->AccessTable(117, table.data(), 1024, 0, 0, true);

    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    *static_cast<sStatBufferSet*>(rec->PlaneAddress(0)) = {};
    CBuffer* bufs[1] = {rec};
    sAlgoControlProcessedFrame record{};
    record.requestIndex = static_cast<uint16_t>(request);
    sTestEntry sent;
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));
    filter->Stats(0, 1, bufs, sent.entry(), sAlgoControlStatMsg{});

    const sCIspHistMetaData& h = output->histogram;
    EXPECT_EQ(h.header, sCIspHistMetaData::kHeader);
    // One value out of each histogram and both ends of the sum; 255 + 7 = 262.
    EXPECT_EQ((std::vector<uint32_t>{h.red[0], h.green[255], h.blue[255], h.sum[0], h.sum[255]}),
              (std::vector<uint32_t>{1000, 200, 400, 7, 262}));
    // Of 1000 pixels 200 are in green's top bin and 400 in blue's: 0.5 x 0.2 + 0.5 x 0.4 = 0.3.
    EXPECT_FLOAT_EQ(output->hdrScore, 0.3f) << "green and blue reach the score";
    rec->Release();
    filter->Return(0, static_cast<uint32_t>(request));
    delete setPool;
}

// A camera's tuning with the temporal filter's five block gains.
class CMotionTuning final : public CSensorTuningParam {
public:
    // Keeps its own copy of the parameters, so the record passed in need not outlive the
    // constructor.
    explicit CMotionTuning(const sCTFTuningParam& ctf)
        : CSensorTuningParam("MotionTuning", nullptr) {
        m_ctf = ctf;
        // The table points into this object. It must stay in place while it is registered.
        m_tables.ctf = &m_ctf;
    }

private:
    sCTFTuningParam m_ctf{};
};

// The motion weights take the gains of the frame's own camera: entry 0 of block k is 0.8 G[k]
// at full scale, and a camera without a tuning leaves the table as it was.
TEST_F(AlgoControlFennel, TheMotionWeightsTakeTheGainsOfTheFramesCamera) {
    // As with the other services, its existence is enough; the filter looks the tuning up by the
    // frame's channel.
    CTuningParamService service("Tuning", nullptr);
    sCTFTuningParam ctf{};
    const float gains[kMotionBlocks] = {1.0f, 0.5f, 0.25f, 0.75f, 0.1f};
    std::memcpy(ctf.motionBlockGains, gains, sizeof(gains));
    CMotionTuning tuning(ctf);
    // Registered for channel 1 and not for 0. The second half of the test uses the channel without
    // one.
    service.TuningParamRegister(1, &tuning);
    const float sigma[kMotionBlocks] = {0, 2, 2, 2, 2};
    // Filled with 7, which the computation does not produce for these entries, so an untouched
    // table can be recognised.
    std::vector<uint16_t> table(kMotionBlocks * kMotionEntries, 7);
    M().channel = 1;
    EXPECT_FLOAT_EQ(filter->Motion(table.data(), &M(), 0.25f, sigma), 0.5f);
    for (size_t k = 0; k < kMotionBlocks; k++)
        EXPECT_EQ(table[kMotionEntries * k], static_cast<uint16_t>(0.8 * gains[k] * 65535));
    // Block 1, entry 2: t = (1/2) x 0.5 x 2 = 0.5, 0.8 x 0.5 / (1/16 + 1) at full scale.
    EXPECT_EQ(table[kMotionEntries + 2], static_cast<uint16_t>(0.4 / 1.0625 * 65535));

    std::vector<uint16_t> untouched(kMotionBlocks * kMotionEntries, 7);
    M().channel = 0;
    filter->Motion(untouched.data(), &M(), 0.25f, sigma);
    // The whole table is compared; a part written before the missing tuning was noticed would
    // show.
    EXPECT_EQ(untouched, std::vector<uint16_t>(kMotionBlocks * kMotionEntries, 7));
    service.TuningParamUnregister(1);
}

// With the raw resize on, the vision pipe's resizer takes the frame's zoom rectangle down to the
// target, and the frame feeds the pipe-0 output.
TEST_F(AlgoControlFennel, TheRawResizeFeedsThePipeZeroOutputAtItsTarget) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 4032, 3024);
    sDescr& d = plain.D(0);
    M().sensorRegion = {0, 0, 4032, 3024};
    // A frame before the host asked, as the base for what the property changes.
    plain.Process(0, frame.entry());
    EXPECT_EQ(d.visionParam.pipe0En, 0) << "off until the host asks for the resize";
    EXPECT_EQ(plain.Fennel(0)->destMask[0] & 0x100u, 0u);

    // Written as the host would do it. It takes effect with the next frame that is processed.
    plain.PropertyWrite(0, kPropRawResize, 1);
    plain.Process(0, frame.entry());
    // Four places have to agree: the pipe's enable, its size, the DMA flag and the destination bit
    // 0x100.
    EXPECT_EQ(d.visionParam.pipe0En, 1);
    EXPECT_EQ(d.OutVisPipe0[0], 640u);
    EXPECT_EQ(d.OutVisPipe0[1], 480u);
    EXPECT_EQ(plain.Fennel(0)->dmaEn[12], 1);
    EXPECT_EQ(plain.Fennel(0)->destMask[0] & 0x100u, 0x100u);

    // Back off, and the pipe and its DMA have to follow on the next frame.
    plain.PropertyWrite(0, kPropRawResize, 0);
    plain.Process(0, frame.entry());
    EXPECT_EQ(d.visionParam.pipe0En, 0);
    EXPECT_EQ(plain.Fennel(0)->dmaEn[12], 0);
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

// A single-step frame makes the auxiliary pyramid the intake asked for, from its enabled output;
// one that asks for none, or has no picture to make it from, makes none.
TEST_F(AlgoControlFennel, ASingleStepFrameMakesThePyramidTheIntakeAskedFor) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 4032, 3024);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    M().sensorRegion = {0, 0, 4032, 3024};
    M().isMaster = true;
    // The source of the pyramid. It is on and has a size, the two things the last part takes away.
    d.out[1] = {.outW = 640, .outH = 480, .outFormat = 4, .En = 1};
    d.auxPyrLevels = 3;
    // Returns the whole pyramid state of one frame; the check on a frame without a pyramid needs
    // only the first value.
    const auto run = [&](uint32_t asked) {
        M().processing.bGenPyramid = asked;
        plain.Process(0, frame.entry());
        return std::vector<uint32_t>{fc.auxPyrNow, fc.auxPyrCfg.width, fc.auxPyrCfg.height,
                                     fc.auxPyrCfg.auxPyrWord, fc.auxPyrCfg.levels};
    };
    // The word has one bit for each level: levels 1 to 3 are 0xE. Bit 0, the full-size level, is
    // clear.
    EXPECT_EQ(run(1), (std::vector<uint32_t>{1, 640, 480, 0xE, 3})) << "output 1, levels 1 to 3";
    EXPECT_EQ(run(0)[0], 0u) << "not asked for";
    // The levels of the frame before must not stay in the word, or the flow would lay them out
    // again.
    EXPECT_EQ(fc.auxPyrCfg.auxPyrWord, 0u);
    d.out[1].En = 0;
    EXPECT_EQ(run(1)[0], 0u) << "no output to make it from";
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

// A super-wide sensor whose module gives a distortion calibration.
const sCImageSensorConfig kNoConfigs[CImageSensorWithoutHardware::kConfigCount] = {};
class CSuperWideSensor final : public CImageSensorWithoutHardware {
public:
    // There are no configurations behind it, as the test only wants the calibration.
    CSuperWideSensor() : CImageSensorWithoutHardware("SuperWide", nullptr, kNoConfigs, false) {
        std::memset(&cal, 0, sizeof(cal));
        cal.version = kDistortionCalH2;
        cal.h2.efl = 2.2;
        cal.h2.radius = 3.0;
        // In micrometres per pixel, while the focal length is in millimetres; the model's distance
        // in pixels needs both.
        cal.h2.pixSize_um = 1.0;
        cal.h2.baseInverseCoef[1] = -0.5;
    }
    // Returns 0 for success and copies the record, so a test can change `cal` and ask again.
    int DistCalDataGet(sDistortionCalData* out) override {
        *out = cal;
        return 0;
    }
    int StreamingStart() override { return 0; }
    int StreamingStop() override { return 0; }
    sDistortionCalData cal;
};

// The super-wide camera's lens model comes from its own sensor's calibration, on channel 4 only.
TEST_F(AlgoControlFennel, TheSuperWideChannelTakesItsLensModelFromItsSensor) {
    class CFiveChannels final : public CAlgoControlFennel {
    public:
        // Five channels, since the super-wide camera's is channel 4 and the fixture's filters have
        // only two.
        CFiveChannels() : CAlgoControlFennel("AlgoCtrlFive", nullptr, 60, 8, 5) {}
    } five;
    five.SetSWideDistCalFromSensor(nullptr);  // logged, nothing else
    EXPECT_EQ(five.Fennel(4)->gdcCfgValid, 0);
    CSuperWideSensor sensor;
    five.SetSWideDistCalFromSensor(&sensor);
    EXPECT_EQ(five.Fennel(4)->gdcCfgValid, 1);
    EXPECT_FLOAT_EQ(five.Fennel(4)->gdcCfg.pixSize_um, 1.0f);
    // 2.2 x 1000 / 1.0 = 2200 pixels.
    EXPECT_FLOAT_EQ(five.Fennel(4)->swDistValue, 2200.0f) << "2.2 mm over 1 um pixels";
    EXPECT_EQ(five.Fennel(0)->gdcCfgValid, 0);
    // A record without a pixel size gives no model.
    sensor.cal.h2.pixSize_um = 0;
    five.SetSWideDistCalFromSensor(&sensor);
    EXPECT_EQ(five.Fennel(4)->gdcCfgValid, 1) << "the model it had stays";
}

// A stabilised preview frame without the GDC warps scaler 0 by the stabilisation mesh alone.
TEST_F(AlgoControlFennel, AStabilisedFrameWithoutTheGdcWarpsByItsMeshAlone) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 1920, 1080);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    d.out[0] = {.outW = 1920, .outH = 1080, .outFormat = 4, .En = 1};
    // The picture the mesh is laid over. With the correction off nobody else fills this in for the
    // frame.
    fc.gdcMetaInfo.inW = 1920;
    fc.gdcMetaInfo.inH = 1080;
    // Stabilisation on and correction off is the combination under test; the next test has both
    // on.
    d.visOn = 1;
    d.tileGDCNow = 0;
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
    plain.BES(0, frame.entry());
    uint32_t warp = 0;
    fc.pHWRegConfig->ReadRegValue(0x644E8, warp);
    // The low three bits of the scaler's warp register hold the mode, here all set.
    EXPECT_EQ(warp & 7, 3u | 1u << 2) << "the mesh's warp mode";
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

// A stabilised preview frame with the GDC on takes one mesh that stabilises it and corrects its
// lens distortion: the correction's header and table of the whole back-end input, in one pass,
// with the stabilisation's warps, and the flow gets the corrected frame's companion.
TEST_F(AlgoControlFennel, AStabilisedFrameWithTheGdcIsCorrectedByTheSameMesh) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    CFlowStandIn flow;
    StartWithFlow(plain, client, flow, 1920, 1080);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    d.out[0] = {.outW = 1920, .outH = 1080, .outFormat = 4, .En = 1};
    d.visOn = 1;
    d.tileGDCNow = 1;
    // Allows one pass only. The frame must be corrected whole and not in strips.
    d.tileGDCAllowNow = 0;
    fc.gdcCfg = {};
    fc.gdcCfg.pixSize_um = 1.4f;
    fc.gdcCfg.baseCoef[1] = -0.5;
    // A small distortion both ways, so the table has values other than 0 and the comparison means
    // something.
    fc.gdcCfg.baseInverseCoef[1] = 0.5;
    fc.gdcCfg.strength = 1.0f;
    M().rawWidth = 1920;
    M().rawHeight = 1080;
    CProcWindowService windows("pw", nullptr, kChannels, 4);
    sProcWindowRect rects{};
    // All windows are the full frame; the correction then covers the whole back-end input.
    for (sBTRect& crop : rects.crop)
        crop = {0, 0, 1920, 1080};
    sProcWindowSize sizes{};
    for (auto& size : sizes.size)
        size = {1920, 1080};
    // Filed for frame 7, the number the fixture gave the frame.
    ASSERT_EQ(windows.ProcWindowSet(0, 7, rects, sizes, CProcWindowService::sSetArgs{}), 0);
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));

    plain.BES(0, frame.entry());
    // An assertion, since the lines below read from the mesh.
    ASSERT_EQ(d.meshReady, 1);
    ASSERT_NE(d.gdcOutBuf, nullptr);
    const sGdcMetaInfo& g = fc.gdcMetaInfo;
    EXPECT_EQ(g.inW, d.besInWidth) << "the correction covers the whole back-end input";
    EXPECT_EQ(g.inH, d.besInHeight);
    EXPECT_EQ(g.numPass, 1u);
    // The header and table the correction's parameters give for that geometry.
    sGdcMetaInfo again = g;
    GDCHeader header[2]{};
    GDCTable table{};
    fc.hBESProcDrv->GetM3GDCParamters(&fc.gdcCfg, &again, header, &table, 1);
    const auto* mesh = static_cast<const uint32_t*>(d.gdcOutBuf->PlaneAddress(0));
    // The low half of the first word names the warper's job. 7 against 1 shows that the correction
    // is part of the mesh.
    EXPECT_EQ(mesh[0] & 0xFFFF, 7u) << "the corrected warper's job, not the plain warp's (1)";
    EXPECT_EQ(mesh[2], static_cast<uint32_t>(header[0].centreX));
    EXPECT_EQ(mesh[3], static_cast<uint32_t>(header[0].centreY));
    EXPECT_NE(table.entry[128], 0) << "a distortion to correct";
    // The table follows a header of five words with two 16-bit entries in each word. The high half
    // of word 64 is entry 129.
    EXPECT_EQ(static_cast<int16_t>(mesh[5 + 64] >> 16), table.entry[129]);
    EXPECT_GT(d.gdcOutSize, 133u * 4) << "the warps follow the table";
    // Half the width and the whole width, both rounded up to units of four: 240 and 480.
    EXPECT_EQ(flow.companion[0], ((1920u / 2 + 3) >> 2) << 16 | ((1920u + 3) >> 2));
    EndWithFlow(plain, flow);
}

// The first step of a VHDR frame aligns its exposure through a warp mesh built from the frame's
// matrix (the identity until the matrix has arrived), which goes to the flow and the host; each
// build lets the last mesh go, so the meshes never run out.
TEST_F(AlgoControlFennel, AVhdrFirstStepWarpsByTheFramesMatrixThroughAFreshMesh) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 1920, 1080);
    sDescr& d = plain.D(0);
    d.inMultiStep = 1;
    d.msMode = 4;
    d.stepId = 0;
    // No matrix has arrived, so the step has to use the identity and still deliver a mesh.
    plain.ProcessStep(0, frame.entry());
    ASSERT_NE(d.gdcOutBuf, nullptr);
    EXPECT_EQ(d.meshReady, 1);
    EXPECT_GT(d.gdcOutSize, 0u);
    EXPECT_EQ(plain.Fennel(0)->dmaEn[18], 1);
    EXPECT_EQ(std::vector<float>(d.ch63Block, d.ch63Block + 9),
              (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    // A shift by 12.5 and -3. The values are copied into the metadata as they are.
    const float shift[9] = {1, 0, 12.5f, 0, 1, -3, 0, 0, 1};
    std::memcpy(M().hdrWarpMatrix, shift, sizeof(shift));
    // Says that the matrix is there; without it the step would go on using the identity.
    M().processing.frameReleased = 1;
    // More first steps than the pool has meshes.
    for (int i = 0; i < 30; i++)
        plain.ProcessStep(0, frame.entry());
    EXPECT_EQ(d.meshReady, 1);
    EXPECT_EQ(std::vector<float>(d.ch63Block, d.ch63Block + 9),
              std::vector<float>(shift, shift + 9));
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

// A frame too wide for one pass of the warper is corrected as two strips: the left strip's step
// scales its input with the input overlap to its output with the output overlap, the right
// strip's step moves the flow's input to the right edge of the frame and reads the left strip's
// tile, and each step hands the flow the mesh of its own strip.
TEST_F(AlgoControlFennel, EachStripScalesItsOwnWindowAndTakesItsOwnMesh) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    CFlowStandIn flow;
    StartWithFlow(plain, client, flow, 2128, 1200);
    sDescr& d = plain.D(0);
    d.inMultiStep = 1;
    // Step mode 5 is the sequence of hue map, left strip and right strip, the steps 0, 1 and 2.
    d.msMode = 5;
    d.out[0] = {.outW = 1920, .outH = 1080, .outFormat = 4, .En = 1};
    d.besInHeight = 1200;
    d.inputWidth = 2128;
    d.inputHeight = 1200;
    sGdcMetaInfo& g = plain.Fennel(0)->gdcMetaInfo;
    // The layout is filled in by hand; the back-end set-up would compute it. The windows below
    // follow from these numbers.
    g.gridW = 2128;
    g.gridH = 1200;
    // Added to each strip's own width on the input side: 1000 + 64 = 1064 and 1008 + 64 = 1072.
    g.overlapInW = 64;
    g.leftInW = 1000;
    g.rightInW = 1008;
    // The same on the output side: 960 + 32 = 992 and 968 + 32 = 1000.
    g.overlapOutW = 32;
    g.leftOutW = 960;
    g.rightOutW = 968;
    CBufferPoolStatic* meshes = MakePool("mesh", 256);
    CBuffer* left = meshes->Get(kfx::os::kNoWait);
    CBuffer* right = meshes->Get(kfx::os::kNoWait);
    d.gdcOutBuf = left;
    d.gdcOutSize = 100;
    d.gdcOutBuf2 = right;
    d.gdcOutSize2 = 120;
    // A copy of the flow's input before any step, since the left strip must leave it as it is.
    const sFlowBaseInputConfig before = flow.ChannelInfo(0)->inputConfig;
    auto* image = plain.Fennel(0)->pHWRegConfig;
    // Scaler 0's source and output sizes: x in bits 0-12, y in bits 16-28.
    auto sizes = [&](uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH) {
        // The image is an array of 32-bit words, so a register's byte offset is divided by 4.
        EXPECT_EQ(image->Words()[0x64004 / 4], inH << 16 | inW);
        EXPECT_EQ(image->Words()[0x64008 / 4], outH << 16 | outW);
    };

    d.stepId = 1;
    plain.Strip(0, frame.entry());
    sizes(1064, 1200, 992, 1080);
    // The hand-off takes its mesh from `stripGdcBuf`. The two held meshes stay in their own
    // fields.
    EXPECT_EQ(d.stripGdcBuf, left);
    EXPECT_EQ(d.stripGdcSize, 100u);
    EXPECT_EQ(flow.ChannelInfo(0)->inputConfig.x, before.x) << "the left strip keeps the input";
    EXPECT_EQ(flow.ChannelInfo(0)->inputConfig.width, before.width);

    d.stepId = 2;
    // Cleared, so that the right strip has to set it itself.
    d.meshReady = 0;
    // The sizes of the left strip are wiped out; what is read next was written by the right one.
    image->Words()[0x64004 / 4] = image->Words()[0x64008 / 4] = 0;
    plain.Strip(0, frame.entry());
    sizes(1072, 1200, 1000, 1080);
    const auto& in = flow.ChannelInfo(0)->inputConfig;
    // 1056, so that 1072 columns end exactly at column 2128.
    EXPECT_EQ(in.x, 2128 - 1072) << "ends at the input's right edge";
    EXPECT_EQ(in.y, 0);
    EXPECT_EQ(in.width, 1072);
    EXPECT_EQ(in.height, 1200);
    EXPECT_EQ(flow.ChannelInfo(0)->dataSource, 33) << "the left strip's tile";
    EXPECT_EQ(d.stripGdcBuf, right);
    EXPECT_EQ(d.meshReady, 1);
    // The first frame's hand-off sets the flow up and starts it on the right strip's mesh, and
    // tells it the frames are corrected in two strips; the flow writes the right strip where it
    // lies in output 2.
    d.tileGDCNow = d.tileGDCAllowNow = 1;
    // The output whose layout the strips are written into, 960 + 968 = 1928 wide.
    d.out[2] = {.outW = 1928, .outH = 1080, .outFormat = 4, .outPackType = 1};
    d.stripOutX = 960;
    d.stripOutW1 = 960;
    d.stripOutW2 = 968;
    // Sets the flow up on the right strip. This is not the usual first step, but it shows the
    // strip's place in the stream record.
    plain.Send(0, frame.entry());
    const sFlowBaseOutStrmConfig& stream = flow.streams[0];
    // The right strip lies behind the left one, with its own width and without the overlap.
    EXPECT_EQ(stream.x, 960);
    EXPECT_EQ(stream.y, 0);
    EXPECT_EQ(stream.width, 968);
    EXPECT_EQ(stream.height, 1080);
    EXPECT_EQ(stream.packType, 1);
    EXPECT_EQ(stream.flags, 2);
    // The next frame's steps read the frame's own input again, from the channel's raw source.
    d.stepId = 0;
    plain.Send(0, frame.entry());
    EXPECT_EQ(flow.ChannelInfo(0)->inputConfig.x, 0);
    EXPECT_EQ(flow.ChannelInfo(0)->inputConfig.width, 2128);
    // The right strip had moved the source to the tile. A new frame begins with raw data and has
    // to move it back.
    EXPECT_EQ(flow.ChannelInfo(0)->dataSource, CVideoFlowFennel::kRaw2YuvSourceBase);
    d.stepId = 2;
    EXPECT_EQ(flow.ChannelInfo(0)->algData.meshBuffer, right);
    // The request carries the length of the right strip's mesh, not the 100 of the left one's.
    EXPECT_EQ(flow.ChannelInfo(0)->algData.meshLength, 120u);
    EXPECT_EQ(flow.ChannelInfo(0)->tileGDC[0], 1);
    EXPECT_EQ(flow.ChannelInfo(0)->tileGDC[1], 1);

    // Without a right mesh the step is still programmed, and gives the flow no mesh.
    d.gdcOutBuf2 = nullptr;
    d.meshReady = 0;
    plain.Strip(0, frame.entry());
    EXPECT_EQ(d.stripGdcBuf, nullptr);
    EXPECT_EQ(d.meshReady, 0);

    // The flow's mesh DMA follows the strip's mesh: on for the right strip that has one, off for
    // a left strip whose frame builds none.
    d.gdcOutBuf2 = right;
    // The whole step this time and not only the strip's set-up, because the DMA flag is set by the
    // sequence around it.
    plain.ProcessStep(0, frame.entry());
    EXPECT_EQ(plain.Fennel(0)->dmaEn[18], 1);
    d.stepId = 1;
    // With the correction off the back-end set-up builds no meshes. Both pointers are cleared with
    // it, as they are the test's buffers.
    d.tileGDC[0] = d.tileGDC[1] = 0;
    d.gdcOutBuf = d.gdcOutBuf2 = nullptr;
    plain.ProcessStep(0, frame.entry());
    EXPECT_EQ(d.meshReady, 0);
    EXPECT_EQ(plain.Fennel(0)->dmaEn[18], 0);
    d.gdcOutBuf = nullptr;
    // Flow and exit are called directly so that the flow gives up the mesh before the pool's count
    // is checked.
    EXPECT_EQ(flow.StopFlow(0), 0);
    EXPECT_EQ(flow.ExitFlow(0), 0);
    EndWithFlow(plain, flow);
    left->Release();
    right->Release();
    EXPECT_EQ(meshes->BufferInPoolGet(), 4u) << "the flow let the mesh go at its stop";
    delete meshes;
}

// A still corrected in two strips: each step's hand-off to the still flow writes that step's strip
// of output 2 and tells the flow that its frames are corrected in two strips, reading the colour
// block's compressed tile of the picture, even while the colour block writes the YCC output.
TEST_F(AlgoControlFennel, AStillsStripStepsReachTheStillFlowWithTheTile) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    CFlowStandIn flow;
    StartWithFlow(plain, client, flow, 2128, 1200);
    sDescr& d = plain.D(0);
    // The flow that was started as a preview flow is moved to the still's place.
    d.pPreviewFlow = nullptr;
    d.pStillFlow = &flow;
    // A still's pass and a step sequence at the same time, which is how a still in strips is
    // described.
    d.inMultiPass = d.inMultiStep = 1;
    d.msMode = 5;
    d.framesSent[1] = 1;  // the still flow runs already
    d.tileGDCNow = d.tileGDCAllowNow = 1;
    // The colour output is on as well. Its own stream record would use the same selector as the
    // tile, and the tile has to win.
    d.YCCEn = 1;
    // The correction reads the colour block's output as tiles.
    d.clrOutWidth = 2128;
    d.clrOutHeight = 1200;
    d.out[2] = {.outW = 1928, .outH = 1080, .outFormat = 4, .outPackType = 1};
    d.stripOutX = 960;
    d.stripOutW1 = 960;
    d.stripOutW2 = 968;
    // The step with the place and width of its strip: the left one from 0 and the right one from
    // 960.
    struct sCase {
        uint8_t step;
        uint16_t x, width;
    };
    for (const sCase c : {sCase{1, 0, 960}, sCase{2, 960, 968}}) {
        SCOPED_TRACE(c.step);
        d.stepId = c.step;
        plain.SendStill(0, frame.entry());
        const sFlowBaseOutStrmConfig& strip = flow.streams[0];
        EXPECT_EQ(strip.x, c.x);
        EXPECT_EQ(strip.width, c.width);
        EXPECT_EQ(strip.height, 1080);
        EXPECT_EQ(strip.flags, 2);
        EXPECT_EQ(flow.ChannelInfo(0)->tileGDC[0], 1);
        EXPECT_EQ(flow.ChannelInfo(0)->tileGDC[1], 1);
        // The colour selector shows the whole tile picture for both strips, not the strip's part.
        const sFlowBaseOutStrmConfig& tile = flow.streams[CVideoFlowFennel::kClrSelector];
        EXPECT_EQ(tile.width, 2128);
        EXPECT_EQ(tile.height, 1200);
    }
    d.pStillFlow = nullptr;
    EndWithFlow(plain, flow);
}

// A still hands the still flow the DMA use flags that changed since the last still, each with
// its DMA on the still flow: a flag that the still flow has no DMA for only updates the copy, and
// a steady flag sends nothing.
TEST_F(AlgoControlFennel, AStillsChangedDmaFlagsReachTheStillFlowOnceEach) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    CFlowStandIn flow;
    StartWithFlow(plain, client, flow, 2128, 1200);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    d.pPreviewFlow = nullptr;
    d.pStillFlow = &flow;
    d.framesSent[1] = 1;  // the still flow runs already
    // Picks the DMA commands out of the log and then clears it, so each call shows what came since
    // the last.
    const auto enables = [&] {
        std::vector<std::string> out;
        for (const std::string& c : flow.commands)
            if (c.rfind("EnableDma", 0) == 0)
                out.push_back(c);
        flow.commands.clear();
        return out;
    };
    // Throws away what starting the flow may have left in the log.
    enables();
    // One flag with a DMA on both flows, one on the preview's only and one on the still's only.
    fc.dmaEn[0] = 1;   // scaler 0's static defect list
    fc.dmaEn[17] = 1;  // a preview-only DMA
    fc.dmaEn[22] = 1;  // a still-only DMA
    plain.SendStill(0, frame.entry());
    // Two commands for three changed flags: the preview-only one has nothing to switch here.
    EXPECT_EQ(enables(), (std::vector<std::string>{"EnableDma 1/1 on", "EnableDma 4/0 on"}));
    plain.SendStill(0, frame.entry());
    EXPECT_TRUE(enables().empty()) << "nothing changed";
    // Two flags go off, and one command follows.
    fc.dmaEn[0] = 0;
    fc.dmaEn[17] = 0;
    plain.SendStill(0, frame.entry());
    EXPECT_EQ(enables(), (std::vector<std::string>{"EnableDma 1/1 off"}));
    // If the copy of a flag without a DMA were not updated, it would count as changed with every
    // still.
    EXPECT_EQ(fc.dmaEnSent[1][17], 0) << "the copy follows all the same";
    EXPECT_EQ(fc.dmaEnSent[0][0], 0) << "the preview flow's copy is its own";
    d.pStillFlow = nullptr;
    EndWithFlow(plain, flow);
}

// Channel 0's correction in two strips of a 4000 x 3000 frame whose back end takes the whole
// sensor frame; the processing windows go to `windows`. The caller's `gdcCfg` keeps its other
// coefficients.
void AlgoControlFennel::TwoStripCorrection(CPlainFennel& plain, CProcWindowService& windows) {
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    d.tileGDCNow = 1;
    // Allows more than one pass. The width of 4000 then makes the correction choose two.
    d.tileGDCAllowNow = 1;
    fc.gdcCfg.pixSize_um = 1.4f;
    fc.gdcCfg.baseCoef[1] = -0.5;
    fc.gdcCfg.strength = 1.0f;
    // The size of the sensor's frame, which the lens model is centred on. Setting it to 0 later
    // makes the correction impossible.
    M().rawWidth = 4000;
    M().rawHeight = 3000;
    sProcWindowRect rects{};
    // No crop anywhere, so back-end input and sensor frame are the same and the strips can be
    // worked out by hand.
    for (sBTRect& crop : rects.crop)
        crop = {0, 0, 4000, 3000};
    sProcWindowSize sizes{};
    for (auto& size : sizes.size)
        size = {4000, 3000};
    // A failure leaves only this function. The callers wrap the call in `ASSERT_NO_FATAL_FAILURE`
    // so that the test ends too.
    ASSERT_EQ(windows.ProcWindowSet(0, 7, rects, sizes, CProcWindowService::sSetArgs{}), 0);
}

// A frame whose correction needs two passes gets a mesh for each strip, built once for its
// geometry: the flow learns the strip layout and the frame companion with the meshes, a frame of
// the same geometry keeps them, and a new geometry lets them go before it takes new ones.
TEST_F(AlgoControlFennel, ACorrectionInTwoStripsBuildsAMeshForEachOnceForItsGeometry) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    CFlowStandIn flow;
    StartWithFlow(plain, client, flow, 4000, 3000);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    d.out[0] = {.outW = 4000, .outH = 3000, .outFormat = 4, .En = 1};
    fc.gdcCfg = {};
    fc.gdcCfg.baseInverseCoef[1] = 0.5;
    // The pool's level before any mesh; all later counts are given relative to it.
    const size_t free = plain.FreeMeshes();
    CProcWindowService windows("pw", nullptr, kChannels, 4);
    ASSERT_NO_FATAL_FAILURE(TwoStripCorrection(plain, windows));

    plain.BES(0, frame.entry());
    ASSERT_NE(d.gdcOutBuf, nullptr);
    ASSERT_NE(d.gdcOutBuf2, nullptr);
    EXPECT_NE(d.gdcOutBuf, d.gdcOutBuf2);
    EXPECT_GT(d.gdcOutSize, 0u);
    EXPECT_GT(d.gdcOutSize2, 0u);
    EXPECT_EQ(d.meshReady, 1);
    // The geometry counts as new only until its meshes are built.
    EXPECT_EQ(fc.gdcMetaValid, 0) << "the geometry was used";
    EXPECT_EQ(plain.FreeMeshes(), free - 2);
    // At 1:1 the halves of 4000 are 2000 wide on the output; the input overlap is at least 128
    // and the output overlap 32.
    const sGdcMetaInfo& g = fc.gdcMetaInfo;
    EXPECT_EQ(g.gridW, 4000u);
    EXPECT_EQ(g.leftOutW, 2000u);
    EXPECT_EQ(g.rightOutW, 2000u);
    // The two inputs meet without a gap. Where they meet depends on the lens model, so only the
    // sum is fixed.
    EXPECT_EQ(g.leftInW + g.rightInW, 4000u);
    const sFlowBaseStripConfigInfo& s = flow.strip;
    EXPECT_EQ(s.strips, 2);
    // Output 2's strips: the left one from 0, the right one where the layout puts it.
    EXPECT_EQ(d.stripOutW1, 2000u);
    // The same layout in the channel's fields, from which the hand-off places output 2.
    EXPECT_EQ(d.stripOutW2, 2000u);
    EXPECT_EQ(d.stripOutX, s.besOutX[1]);
    EXPECT_EQ(s.tileExtraWidth, 128);
    EXPECT_EQ(s.besExtraWidth, 32);
    EXPECT_EQ(s.tileRect[0].width, g.leftInW);
    // The right tile's own columns plus the 128 of overlap in front of them reach the end of the
    // input.
    EXPECT_EQ(s.tileRect[1].x + 128u + s.tileRect[1].width, 4000u) << "ends at the right edge";
    EXPECT_EQ(s.tileRect[1].height, 3000);
    EXPECT_EQ(s.besRect[0].width, 2000);
    // On the output the right strip begins after the 32 columns of overlap, which are computed but
    // not written.
    EXPECT_EQ(s.besRect[1].x, 32);
    EXPECT_EQ(s.besRect[1].width, 2000);
    EXPECT_EQ(s.besOutX[1], 2000);
    // The companion of group 0: the luma and chroma spans in units of four.
    EXPECT_EQ(flow.companion[0], ((4000u / 2 + 3) >> 2) << 16 | ((4000u + 3) >> 2));

    CBuffer* const left = d.gdcOutBuf;
    // Nothing changed since the last frame. The meshes must stay, as building them for each frame
    // would cost time and pool buffers.
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.gdcOutBuf, left) << "the same geometry keeps its meshes";
    EXPECT_EQ(d.meshReady, 1);
    EXPECT_EQ(plain.FreeMeshes(), free - 2);

    // Another output size is a new geometry although the input is the same.
    d.out[0].outW = 3840;
    d.out[0].outH = 2160;
    plain.BES(0, frame.entry());
    EXPECT_EQ(fc.gdcMetaInfo.outW, 3840u);
    EXPECT_EQ(d.meshReady, 1);
    EXPECT_EQ(plain.FreeMeshes(), free - 2) << "the old meshes went back first";

    // The same geometry in one pass: the left strip's mesh does not cover the frame, so the
    // frame's own is built.
    d.tileGDCAllowNow = 0;
    plain.BES(0, frame.entry());
    EXPECT_EQ(fc.gdcMetaInfo.numPass, 1u);
    EXPECT_EQ(d.meshReady, 1);
    d.tileGDCAllowNow = 1;

    // A geometry the correction cannot be computed for (no sensor size) gives no mesh and
    // returns both buffers.
    M().rawWidth = 0;
    // The size changes together with the missing sensor size; otherwise the meshes at hand would
    // still fit and be kept.
    d.out[0].outW = 4000;
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.meshReady, 0);
    EXPECT_EQ(d.gdcOutBuf, nullptr);
    EXPECT_EQ(d.gdcOutBuf2, nullptr);
    // Both buffers are back, so the failed attempt left none behind.
    EXPECT_EQ(plain.FreeMeshes(), free);

    // Without the correction no mesh goes with the frame.
    d.tileGDCNow = 0;
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.meshReady, 0);
    EndWithFlow(plain, flow);
}

// The stream's stop gives the correction meshes back, and the next stream builds its own though
// the geometry is the one the old meshes were built for.
TEST_F(AlgoControlFennel, TheStopGivesTheMeshesBackAndTheNextStreamBuildsItsOwn) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    CFlowStandIn flow;
    StartWithFlow(plain, client, flow, 4000, 3000);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    d.out[0] = {.outW = 4000, .outH = 3000, .outFormat = 4, .En = 1};
    fc.gdcCfg = {};
    // Taken before the windows and the first frame, to compare with after the stop.
    const size_t free = plain.FreeMeshes();
    CProcWindowService windows("pw", nullptr, kChannels, 4);
    ASSERT_NO_FATAL_FAILURE(TwoStripCorrection(plain, windows));
    plain.BES(0, frame.entry());
    ASSERT_EQ(d.meshReady, 1);
    ASSERT_EQ(plain.FreeMeshes(), free - 2);

    // Returns the meshes and forgets the geometry with them; remembered, it would let the next
    // stream take meshes that are gone.
    plain.StopReset(0);
    EXPECT_EQ(plain.FreeMeshes(), free);
    EXPECT_EQ(d.gdcOutBuf, nullptr);
    EXPECT_EQ(d.gdcOutBuf2, nullptr);
    EXPECT_EQ(d.meshReady, 0);
    // Both permissions are set again for the new stream. Everything else about the frame is as
    // before.
    d.tileGDCNow = 1;
    d.tileGDCAllowNow = 1;
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.meshReady, 1) << "built again for the same geometry";
    EXPECT_GT(d.gdcOutSize, 0u);
    // Two meshes are out again, no more than in the first stream.
    EXPECT_EQ(plain.FreeMeshes(), free - 2);
    EndWithFlow(plain, flow);
}

// A strip sequence tells the flow its step mode where the sequence starts and again at the
// right strip, and only the left strip's step selects the main stream: the hue map and the
// right strip write no stream of their own.
TEST_F(AlgoControlFennel, AStripSequenceSetsTheFlowsModesAndOnlyTheLeftStripSelectsTheStream) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    CFlowStandIn flow;
    StartWithFlow(plain, client, flow, 1920, 1080);
    sDescr& d = plain.D(0);
    d.inMultiStep = 1;
    d.msMode = 5;
    d.out[0] = {.outW = 1920, .outH = 1080, .outFormat = 4, .En = 1};
    // The metadata's step mode is what the flow is told; the descriptor's mode drives the
    // sequence.
    M().processing.stepInfo.mode = 5;
    // No pass mode, and step mode 5 with its three steps.
    const std::string modes = "Modes 0/1 5/3";
    const Calls off = {"Select 0 off", "Select 1 off", "Select 2 off",
                       "Select 3 off", "Select 4 off", modes};
    // Sends one step and returns only what that step sent.
    auto send = [&](uint32_t step) {
        d.stepId = step;
        flow.commands.clear();
        plain.Send(0, frame.entry());
        return flow.commands;
    };
    // A set-up in a sequence restates the modes the flow was last given: none yet; and gives
    // the main stream the step's strip, none for the hue map.
    EXPECT_EQ(send(0), Join({{"SetupFlow", "Modes 0/1 0/1", "Stream 0"}, off}));
    // The hue map writes no strip, so the stream's record has no width.
    EXPECT_EQ(flow.streams[0].width, 0);
    // The modes are already known to the flow; only the selection is left.
    EXPECT_EQ(send(1), (Calls{"Select 0 on"}));
    // All streams off and the modes once more, the same list as at the start of the sequence.
    EXPECT_EQ(send(2), off);
    // A frame of no step mode takes the flow back to plain frames, once, and gives the main
    // stream back its own output.
    d.inMultiStep = 0;
    d.msMode = 0;
    M().processing.stepInfo.mode = 0;
    // The stream's record, the modes and the selection, each once. The frame after it sends
    // nothing.
    EXPECT_EQ(send(0), (Calls{"Stream 0", "Modes 0/1 0/1", "Select 0 on"}));
    EXPECT_EQ(flow.streams[0].width, 1920);
    EXPECT_EQ(send(0), Calls{});
    EndWithFlow(plain, flow);
}

// Each frame tells the host how far its outputs are zoomed: an output's unzoomed crop over the
// crop it shows, times the front-end scaler's own zoom; with the crops the scalers showed and the
// outputs' sizes. A still reports no zoom and leaves the preview's factors as they were; a
// regenerated frame reports only the sizes.
TEST_F(AlgoControlFennel, TheHostLearnsEachOutputsZoomCropAndSize) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 1920, 1080);
    // Outputs 0 and 1 serve the preview and output 2 the still. Their sizes all differ.
    sDescr& d = plain.D(0);
    d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 4, .En = 1};
    d.out[1] = {.outW = 640, .outH = 360, .outFormat = 4, .En = 1};
    d.out[2] = {.outW = 1920, .outH = 1080, .outFormat = 4};
    // What each output would show without zoom. The factor is this width over the width of the
    // crop in use.
    d.zoom1xCrop[0] = d.zoom1xCrop[1] = {0, 0, 1920, 1080};
    d.besCropReq[0] = {480, 270, 960, 540};  // twice
    d.besCropReq[1] = {0, 0, 1920, 1080};    // none
    d.besCropReq[2] = {240, 0, 1440, 1080};
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = 256;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Output)] = 1024;
    std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes);
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(block);
    // Laid out with enough room between them; both sections are written by the back-end set-up.
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    M().rawWidth = 4000;
    M().rawHeight = 3000;
    M().sensorRegion = {0, 0, 4000, 3000};
    // One frame of the given kind. The sections keep their values from frame to frame, which the
    // checks on what a still leaves alone need.
    auto run = [&](eImageCaptureType kind) {
        sFrameExtraInfo extra{};
        extra.srcWidth = 1920;
        extra.srcHeight = 1080;
        extra.flowType = kind;
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
        plain.BES(0, frame.entry());
    };

    run(eImageCaptureType::Preview);
    // 1920 / 960 = 2 with 1024 as 1. Output 1 shows everything and stays at 1024.
    EXPECT_EQ(input->besZoom[0], 2048);
    EXPECT_EQ(input->besZoom[1], 1024);
    EXPECT_EQ(input->besZoomCopy[0], 2048);
    EXPECT_EQ(input->rawZoom, 1024);
    // The crop the scaler showed, as it was asked for.
    EXPECT_EQ(input->outputCrop, (sCIspRect16{480, 270, 960, 540}));
    EXPECT_EQ(input->secondOutputCrop, (sCIspRect16{0, 0, 1920, 1080}));
    EXPECT_EQ(input->outputSize[0], (sCIspSize16{1280, 720}));
    EXPECT_EQ(input->outputSize[1], (sCIspSize16{640, 360}));
    // The output that carries the frame: 4:2:0, its size, and all of it shows the frame.
    EXPECT_EQ(output->validCode, 4);
    EXPECT_EQ(output->formatCode, 0);
    EXPECT_EQ(output->size, (sCIspSize16{1280, 720}));
    EXPECT_EQ(output->crop, (sCIspRect16{0, 0, 1280, 720}));

    // The front-end scaler shows half of its unzoomed input each way: twice again.
    d.fscl = 1;
    M().fsclIn1xRect = {0, 0, 4000, 3000};
    M().fsclInRect = {1000, 750, 2000, 1500};
    run(eImageCaptureType::Preview);
    // 4000 / 2000 = 2, so 2048; output 0 then reaches 2 x 2 = 4096.
    EXPECT_EQ(input->rawZoom, 2048);
    EXPECT_EQ(input->besZoom[0], 4096);
    EXPECT_EQ(input->besZoom[1], 2048);

    run(eImageCaptureType::Still);
    EXPECT_EQ(input->besZoom[0], 1024) << "a still reports no zoom";
    EXPECT_EQ(input->rawZoom, 1024);
    // The copy belongs to the preview, and so does the descriptor's factor.
    EXPECT_EQ(input->besZoomCopy[0], 4096) << "and leaves the preview's";
    EXPECT_EQ(input->outputCrop, (sCIspRect16{240, 0, 1440, 1080})) << "the still's own crop";
    EXPECT_EQ(d.besZoom[0], 4096);
    EXPECT_EQ(output->size, (sCIspSize16{1920, 1080})) << "a still comes on output 2";
    EXPECT_EQ(output->crop, (sCIspRect16{0, 0, 1920, 1080}));
    // A still of a zoom rectangle shows that rectangle, scaled into output 2.
    M().sensorRegion = {1000, 750, 2000, 1500};
    run(eImageCaptureType::Still);
    EXPECT_EQ(output->crop, (sCIspRect16{480, 270, 960, 540}));

    // A regenerated frame reports the sizes alone; an output that is off has none.
    d.out[1].En = 0;
    // A mark for a field that a regenerated frame must not write.
    input->rawZoom = 7;
    run(eImageCaptureType::Regenerated);
    EXPECT_EQ(input->outputSize[1], (sCIspSize16{0, 0}));
    EXPECT_EQ(input->rawZoom, 7);
    // A crop of no width gives no zoom factor.
    d.besCropReq[0].width = 0;
    run(eImageCaptureType::Preview);
    EXPECT_EQ(d.besZoom[0], 0);
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

namespace {

// The host block's two sections the back end reads and writes, laid out in the test's block.
struct sBackEndSections {
    // The three pointers all lead into the same block and are good for as long as the block is
    // held.
    sCIspMetaDataShared* header;
    sCIspMetaDataSharedInput* input;
    sCIspMetaDataSharedOutput* output;
};
sBackEndSections LayOutBackEndSections(CBuffer* host) {
    // Everything is cleared, so fields the test does not set are 0 and not left over from the
    // frame before.
    std::memset(host->PlaneAddress(0), 0, kHostBytes);
    auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = 256;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Output)] = 1024;
    std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)), kHostBytes);
    // Either pointer is null if its section does not fit the block, which the callers check before
    // using them.
    return {header, HostSectionGet<sCIspMetaDataSharedInput>(block),
            HostSectionGet<sCIspMetaDataSharedOutput>(block)};
}

TEST_F(AlgoControlFennel, AReplayedFrameTakesItsOutputsFromItsHostBlock) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 1920, 1080);
    sDescr& d = plain.D(0);
    // The descriptor's own outputs, small and in format 0, so each value taken from the block is
    // seen.
    d.out[0] = {.outW = 640, .outH = 480, .outFormat = 0, .En = 1};
    d.out[1] = {.outW = 320, .outH = 240, .outFormat = 0, .En = 1};
    const sBackEndSections s = LayOutBackEndSections(host);
    ASSERT_TRUE(s.input && s.output);
    // Writes a block with the version, the format's code and the crop selector under test. The
    // rest is the same for all frames.
    auto fill = [&](uint16_t version, uint16_t code, uint8_t selector) {
        s.header->version = version;
        s.output->validCode = 4;
        s.output->formatCode = code;
        s.output->size = {1280, 720};
        s.output->extraLines = 8;
        s.output->chromaSampleOffset[0] = 1;
        s.output->chromaSampleOffset[1] = 2;
        s.input->outputCrop = {10, 20, 1800, 1000};
        s.input->secondOutputCrop = {0, 0, 1920, 1080};
        s.input->cropSelector = selector;
        s.input->zoomCrop = {0, 0, 1500, 900};
    };
    // Marks the frame as a replayed one; the end of the test takes it back for a live frame.
    M().captureType = 6;

    fill(10, 18, 0);
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.out[0].outW, 1280u);
    EXPECT_EQ(d.out[0].outH, 720u);
    EXPECT_EQ(d.out[0].besExtraLines, 8);
    // Code 18 stands for output format 5.
    EXPECT_EQ(d.out[0].outFormat, 5u);
    EXPECT_EQ(d.chromaOffsetA[0], 1);
    EXPECT_EQ(d.chromaOffsetB[0], 2);
    EXPECT_EQ(d.besCrop[0], (sBTRect{10, 20, 1800, 1000}));
    // Output 1 gets its crop from the block too, but keeps its own size.
    EXPECT_EQ(d.besCrop[1], (sBTRect{0, 0, 1920, 1080}));

    // An older block has no extra lines; an unknown code keeps the format; the selector gives
    // output 0 the second crop.
    fill(9, 7, 1);
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.out[0].besExtraLines, 0);
    EXPECT_EQ(d.out[0].outFormat, 5u);
    EXPECT_EQ(d.besCrop[0], (sBTRect{0, 0, 1920, 1080}));

    // A still's block: its crop, at most the replayed output's size.
    fill(10, 0, 0);
    // A valid rectangle in the still's place marks the block as a still's.
    s.output->validRect[2] = {0, 0, 100, 100};
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.besCrop[0], (sBTRect{10, 20, 1800, 1000}));
    // The still's zoom crop is 1500 x 900, and output 0 takes that size.
    EXPECT_EQ(d.out[0].outW, 1500u);
    EXPECT_EQ(d.out[0].outH, 900u);

    // A live frame keeps its own outputs.
    M().captureType = 0;
    // Set back by hand, because the replayed frame before wrote the descriptor.
    d.out[0].outW = 640;
    fill(10, 1, 0);
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.out[0].outW, 640u);
    // The replayed still set the format, and the descriptor keeps it: a live frame does not read
    // the code 1 in its block.
    EXPECT_EQ(d.out[0].outFormat, 4u) << "from the still's block before";
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, AStillsCropFollowsItsZoomAndThePyramidFindsASourceWithoutAnOutput) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 4000, 3000);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    const sBackEndSections s = LayOutBackEndSections(host);
    ASSERT_TRUE(s.input && s.output);
    // One frame of the given kind through the back end. The caller sets zoom and outputs
    // beforehand.
    auto run = [&](eImageCaptureType kind) {
        sFrameExtraInfo extra{};
        extra.srcWidth = 4000;
        extra.srcHeight = 3000;
        extra.flowType = kind;
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
        plain.BES(0, frame.entry());
    };
    // The still's zoom rectangle reaches past the auxiliary crop on the left: the scaler crops
    // the part inside it, relative to the zoom rectangle.
    d.out[2] = {.outW = 1920, .outH = 1080, .outFormat = 4};
    // The right half of the picture. The still's zoom rectangle covers 1000 to 3000 and overlaps
    // it only from 2000 on.
    d.besCropReq[2] = {2000, 0, 2000, 3000};
    M().rawWidth = 4000;
    M().rawHeight = 3000;
    M().sensorRegion = {1000, 750, 2000, 1500};
    run(eImageCaptureType::Still);
    // The common part begins 1000 columns into the zoom rectangle and is 1000 wide. Its rows are
    // the rectangle's whole 1500.
    EXPECT_EQ(s.input->outputCrop, (sCIspRect16{1000, 0, 1000, 1500}));
    M().sensorRegion = {0, 0, 4000, 3000};
    run(eImageCaptureType::Still);
    EXPECT_EQ(s.input->outputCrop, (sCIspRect16{2000, 0, 2000, 3000})) << "an unzoomed still";

    // No back-end output: the colour block's output feeds the pyramid, at most 2560 wide.
    uint32_t word = 0;
    // Reads the pyramid's route from the channel's image. The number says which source feeds it.
    const auto pyramidRoute = [&] {
        fc.pHWRegConfig->ReadRegValue(PipeSelectRegister(24), word);
        return word;
    };
    d.YCCEn = 1;
    // Wider than the pyramid can take, so it has to be scaled down.
    d.clrCrop[2] = {0, 0, 3000, 2000};
    fc.auxPyrNow = 1;
    d.auxPyrLevels = 3;
    run(eImageCaptureType::Preview);
    EXPECT_EQ(fc.auxPyrNow, 1);
    EXPECT_EQ(fc.auxPyrCfg.width, 2560);
    // Scaled with the width: 2000 x 2560 / 3000 = 1706.7, rounded down.
    EXPECT_EQ(fc.auxPyrCfg.height, 1706);
    EXPECT_EQ(pyramidRoute(), 63u);
    EXPECT_EQ(fc.auxPyrCfg.auxPyrWord, 0xE) << "levels 1 to 3";

    // A slave that follows its master: the master's secondary crop through scaler 0.
    d.YCCEn = 0;
    // The slave looks at channel 1, whose second output is on; its own outputs are off.
    plain.Master(1);
    plain.D(1).out[1] = {.outW = 640, .outH = 480, .outFormat = 4, .En = 1};
    plain.D(1).besCrop[1] = {0, 0, 1920, 1440};
    // The size of the pyramid is given here. The route must change to scaler 0's output, and the
    // size must stay.
    fc.auxPyrCfg.width = 640;
    fc.auxPyrCfg.height = 480;
    M().isMaster = false;
    M().processing.auxPyrFollow = 1;
    run(eImageCaptureType::Preview);
    EXPECT_EQ(fc.auxPyrNow, 1);
    EXPECT_EQ(fc.auxPyrCfg.width, 640);
    EXPECT_EQ(pyramidRoute(), 47u);

    // Nothing to take it from: off.
    M().processing.auxPyrFollow = 0;
    run(eImageCaptureType::Preview);
    EXPECT_EQ(fc.auxPyrNow, 0);
    EXPECT_EQ(fc.auxPyrCfg.auxPyrWord, 0);
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

namespace {

// The back-end driver on the channel's image, keeping the pixel format each scaler was last
// given.
class CBesFormatSpy : public CISPBESProcDrvFennel {
public:
    // Built over the channel's own image, so what it passes on lands where the real driver would
    // have written.
    explicit CBesFormatSpy(CIspHWRegConfigFennel* image)
        : CISPBESProcDrvFennel("BesSpy", nullptr, image, nullptr) {}
    void SetOutputPictureSizeFormat(uint16_t inW, uint16_t inH, uint16_t outW, uint16_t outH,
                                    uint16_t extra, eBESProcOutputFormat format, bool f, bool g,
                                    uint32_t scaler, bool load, eDMAPixelFormat pixel, bool four,
                                    uint8_t knob) override {
        // Only two scalers have a place in the array; a higher number is passed on without being
        // kept.
        if (scaler < 2)
            pixelFormat[scaler] = static_cast<int32_t>(pixel);
        CISPBESProcDrvFennel::SetOutputPictureSizeFormat(inW, inH, outW, outH, extra, format, f, g,
                                                         scaler, load, pixel, four, knob);
    }
    // -2 is no pixel format of the driver; it shows a scaler that was not programmed.
    int32_t pixelFormat[2] = {-2, -2};
};

}  // namespace

TEST_F(AlgoControlFennel, ScalerFormatsFollowAStoredOutputAndTheCorrectedMainOutput) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 1920, 1080);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    CBesFormatSpy spy(fc.pHWRegConfig);
    // The channel's own driver comes back at the end of the test, since the filter owns it and the
    // spy is a local.
    CISPBESProcDrvFennel* own = fc.hBESProcDrv;
    fc.hBESProcDrv = &spy;
    auto run = [&] {
        sFrameExtraInfo extra{};
        extra.srcWidth = 1920;
        extra.srcHeight = 1080;
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
        plain.BES(0, frame.entry());
    };
    // Full crops for both outputs, so the formats are the only thing that changes between the
    // rounds.
    d.besCropReq[0] = {0, 0, 1920, 1080};
    d.besCropReq[1] = {0, 0, 1920, 1080};

    // A stored output played back is read in its own pixel format, on both scalers.
    d.bVIOReplay = 1;
    const struct {
        uint32_t outFormat;
        int32_t pixelFormat;
    } replay[] = {{6, 5}, {1, 18}, {0, 16}, {5, 21}};
    // Both scalers read the same stored picture, so the pixel format must be the same for both.
    for (const auto& c : replay) {
        d.out[0] = {.outW = 1920, .outH = 1080, .outFormat = c.outFormat, .En = 1};
        d.out[1] = {.outW = 640, .outH = 360, .outFormat = c.outFormat, .En = 1};
        // Reset in each round; a format left from the round before could be the expected one by
        // chance.
        spy.pixelFormat[0] = spy.pixelFormat[1] = -2;
        run();
        EXPECT_EQ(spy.pixelFormat[0], c.pixelFormat) << c.outFormat;
        EXPECT_EQ(spy.pixelFormat[1], c.pixelFormat) << c.outFormat;
    }

    // A corrected main output sets the colour block's output format, unless the colour block
    // has an output of its own.
    d.bVIOReplay = 0;
    d.out[1].En = 0;
    // From here the main output is corrected. The correction reads the colour block's tiles, whose
    // format must suit the output.
    d.tileGDCNow = 1;
    const struct {
        uint32_t outFormat;
        uint8_t YCCEn;
        uint32_t colourFormat;
    } colour[] = {{1, 0, 1}, {3, 0, 25}, {4, 0, 0}, {5, 0, 19}, {6, 0, 77}, {4, 1, 77}};
    for (const auto& c : colour) {
        d.out[0] = {.outW = 1920, .outH = 1080, .outFormat = c.outFormat, .En = 1};
        d.YCCEn = c.YCCEn;
        // 77 is no format from the table. Where it stays, the set-up left the colour block's
        // format alone.
        d.format = 77;
        run();
        EXPECT_EQ(d.format, c.colourFormat) << c.outFormat << " " << int{c.YCCEn};
    }
    d.tileGDCNow = 0;
    d.YCCEn = 0;
    // Format 3 would give 25 with the correction on, so the 77 shows that the correction is what
    // makes the difference.
    d.out[0].outFormat = 3;
    d.format = 77;
    run();
    EXPECT_EQ(d.format, 77u) << "an uncorrected output leaves it";
    fc.hBESProcDrv = own;
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, AFrameWithoutBackEndOutputsStillRoutesScalerOne) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 1920, 1080);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 4, .En = 1};
    // The route of scaler 1 for a chained scaler, for a plain frame and for a replayed one.
    const struct {
        uint32_t cascade;
        uint8_t replay;
        uint32_t route;
    } cases[] = {{1, 0, 47}, {0, 0, 26}, {0, 1, 27}};
    for (const auto& c : cases) {
        d.auxSclCascadeMode = c.cascade;
        d.bVIOReplay = c.replay;
        // Cleared in the image, so an unwritten route reads 0.
        fc.pHWRegConfig->WriteRegValue(PipeSelectRegister(22), 0);
        sFrameExtraInfo extra{};
        extra.srcWidth = 1920;
        extra.srcHeight = 1080;
        // This kind of frame has no back-end outputs of its own, and the set-up could end early.
        // The route must be written before that.
        extra.flowType = eImageCaptureType::Regenerated;
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
        plain.BES(0, frame.entry());
        uint32_t word = 0;
        fc.pHWRegConfig->ReadRegValue(PipeSelectRegister(22), word);
        EXPECT_EQ(word, c.route) << c.cascade << " " << int{c.replay};
    }
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, TheHostLearnsWhereEachOutputsPictureIsValid) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 1920, 1080);
    CProcWindowService windows("pw", nullptr, kChannels, 4);
    sProcWindowRect rects{};
    for (sBTRect& crop : rects.crop)
        crop = {0, 0, 1920, 1080};
    sProcWindowSize sizes{};
    for (auto& size : sizes.size)
        size = {1920, 1080};
    // The ISP's input crop is set separately from the frame's windows, and both are the full
    // frame.
    windows.ISPInputCropSet(0, {0, 0, 1920, 1080});
    ASSERT_EQ(windows.ProcWindowSet(0, 7, rects, sizes, CProcWindowService::sSetArgs{}), 0);
    sDescr& d = plain.D(0);
    sFennelChannel& fc = *plain.Fennel(0);
    d.out[0] = {.outW = 1920,
                .outH = 1080,
                .outFormat = 4,
                .En = 1,
                .besBufWidth = 1920,
                .besBufHeight = 1080};
    d.out[1] = {
        .outW = 640, .outH = 360, .outFormat = 4, .En = 1, .besBufWidth = 640, .besBufHeight = 360};
    d.out[2] = {.outW = 1920, .outH = 1080, .outFormat = 4};
    // Corners of the area that the tone mapping covers: 100, 50 to 1000, 600.
    d.ltmRegion[0] = 100;
    d.ltmRegion[1] = 50;
    d.ltmRegion[2] = 1000;
    d.ltmRegion[3] = 600;
    // Crops and outputs have the same size, so positions carry over without scaling.
    d.zoom1xCrop[0] = d.besCropReq[0] = {0, 0, 1920, 1080};
    d.zoom1xCrop[1] = d.besCropReq[1] = {0, 0, 640, 360};
    d.cmdOutSize[0][0] = 1920;
    d.cmdOutSize[0][1] = 1080;
    const sBackEndSections s = LayOutBackEndSections(host);
    ASSERT_TRUE(s.output);
    M().rawWidth = 1920;
    M().rawHeight = 1080;
    M().sensorRegion = {0, 0, 1920, 1080};
    auto run = [&](eImageCaptureType kind) {
        sFrameExtraInfo extra{};
        extra.srcWidth = 1920;
        extra.srcHeight = 1080;
        extra.flowType = kind;
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
        plain.BES(0, frame.entry());
    };

    run(eImageCaptureType::Preview);
    // Sizes, not right and bottom edges.
    EXPECT_EQ(s.output->validRect[0], (sCIspRect{100, 50, 900, 550}));
    // Limited by the size of output 1, 640 x 360.
    EXPECT_EQ(s.output->validRect[1], (sCIspRect{100, 50, 640, 360}));
    EXPECT_EQ(s.output->validRect[2], (sCIspRect{}));

    // The corrected picture is valid only in part, and the host places output 0 in a frame of
    // its own.
    fc.gdcValidRect = {0, 0, 800, 700};
    d.tileGDC[1] = 1;
    run(eImageCaptureType::Preview);
    EXPECT_EQ(s.output->validRect[0], (sCIspRect{100, 50, 700, 550}));
    M().besOutOverride = true;
    // Where the host places output 0, and below the size of the frame it lies in.
    M().besOutWindow[0] = {50, 20, 1920, 1080};
    M().besOutSize[0] = {1000, 500};
    // Still without zoom; after the next frame the same field must have changed.
    EXPECT_EQ(d.besZoom[0], 1024);
    run(eImageCaptureType::Preview);
    // The position is taken relative to the window, 100 - 50 and 50 - 20. Down, the picture ends
    // at the frame's 500 lines: 500 - 30 = 470.
    EXPECT_EQ(s.output->validRect[0], (sCIspRect{50, 30, 700, 470}));
    // Output 0's picture stands for more of the reference frame than the buffer: it zooms.
    EXPECT_EQ(d.besZoom[0], 1966) << "1920 x 1024 / 1000";
    EXPECT_EQ(d.besZoom[1], 1024);

    // A still: what the tone mapping covers within where the zoom lands in output 2.
    M().besOutOverride = false;
    d.tileGDCNow = 0;
    d.auxZoomOutRect[0] = 0;
    d.auxZoomOutRect[1] = 0;
    d.auxZoomOutRect[2] = 960;
    d.auxZoomOutRect[3] = 540;
    run(eImageCaptureType::Still);
    // The zoom lands in 960 x 540 of output 2; less the origin 100, 50 that leaves 860 x 490.
    EXPECT_EQ(s.output->validRect[2], (sCIspRect{100, 50, 860, 490}));
    EXPECT_EQ(s.output->validRect[0], (sCIspRect{}));

    // Centred in a buffer 4 pixels wider, the box's corner lands on an even pixel: 101 + 2
    // rounds down to 102, and the box keeps its width of 1000 - 101.
    fc.gdcValidRect = {};
    d.ltmRegion[0] = 101;
    // Two columns on each side of the picture in its buffer.
    d.out[0].besBufWidth = 1924;
    run(eImageCaptureType::Preview);
    EXPECT_EQ(s.output->validRect[0], (sCIspRect{102, 50, 899, 550}));
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

TEST_F(AlgoControlFennel, BesideTheColourOutputOutputOneRunsInItsDecimationSlot) {
    CPlainFennel plain;
    CIspEngineClientFennel client("client", nullptr, 0, true);
    StartPlain(plain, client, 1920, 1080);
    sDescr& d = plain.D(0);
    d.out[0] = {.outW = 1280, .outH = 720, .outFormat = 4, .En = 1};
    d.out[1] = {.outW = 640, .outH = 360, .outFormat = 4, .En = 0};
    // Remembers that both outputs were asked for. Only then may the set-up turn output 1 on.
    d.out01Enabled = 1;
    // The mode in which output 1 shares its frames with the colour output. Other modes leave its
    // enable alone.
    M().processing.outputColourMode = 4;
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.out[1].En, 1) << "without the decimation service it always runs";

    CPipelineDecimationService decimation("dec", nullptr, 8, 26);
    int unused = 0, table = -1;
    // Slot 17 is output 1's, set here to one frame in three.
    ASSERT_EQ(decimation.AddOrModifyOneConfig(17, 0, 0b001, 3, unused, table), 0);
    std::string runs;
    for (uint32_t n = 1; n <= 6; n++) {
        M().frameNumber = n;
        plain.BES(0, frame.entry());
        // The enable is read after each frame, so the text shows the rhythm: frames 3 and 6.
        runs += d.out[1].En ? '1' : '0';
    }
    EXPECT_EQ(runs, "001001");
    // In any other mode the output keeps its enable, even on the slot's frames.
    M().processing.outputColourMode = 3;
    d.out[1].En = 0;
    // A frame of the slot, being a multiple of 3. The output stays off because the mode no longer
    // hands it to the slot.
    M().frameNumber = 9;
    plain.BES(0, frame.entry());
    EXPECT_EQ(d.out[1].En, 0);
    plain.Return(0, static_cast<uint32_t>(d.curReq.index));
}

}  // namespace
