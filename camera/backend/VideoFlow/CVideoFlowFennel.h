#pragma once

// The back-end flow of the current hardware generation. For every frame it makes a pipeline
// info that snapshots the channel's configuration, takes the output buffers the frame needs,
// programs the logical DMAs of the job, submits the job to the ISP engine, and once the engine
// reports it done hands the result on and frees the info. Results leave in the order the frames
// came.

#include <cstddef>
#include <cstdint>

#include "camera/backend/VideoFlow/BesDmaSteps.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/backend/VideoFlow/FennelDmaSteps.h"
#include "camera/backend/VideoFlow/IFrameOverlay.h"
#include "camera/backend/VideoFlow/SideDmaSteps.h"
#include "camera/backend/VideoFlow/TileDmaSteps.h"

class CISPLogicalDMAManagerFennel;
struct sMetaData;

class CVideoFlowFennel : public CFlowBase {
public:
    static constexpr size_t kDmaMgrSlots = 7;
    static constexpr uint16_t kMaxFramesInFlight = 5;
    static constexpr uint16_t kMaxQueuedPpl = 6;
    static constexpr uint32_t kRaw2YuvSourceBase = 5;
    static constexpr uint32_t kDoneSources[2] = {67, 68};
    static constexpr size_t kMainOutPool = 0;
    static constexpr size_t kFrameOutSlots = 8;
    // The algorithm-data buffers of the messages to the algorithm control: 15 buffer slots.
    static constexpr size_t kAlgDataPool = 6;
    static constexpr size_t kAlgDataSlots = 15;
    static constexpr size_t kCtfPool = 11;

    // Pipeline types: raw to YUV (alone or paired), a YUV picture scaled again, no engine work
    // (the job completes at once), a YUV picture replayed through the back end (on the input
    // configuration's data source), a single copy through two DMAs, and the bit-exact path from
    // the sensor interface to the back-end scaler.
    enum ePplType : uint32_t {
        kRaw2Yuv = 0,
        kYuv2Yuv = 1,
        kRaw2YuvPaired = 2,
        kNoEngine = 3,
        kYuvReplay = 4,
        kSingleCopy = 5,
        kSif2BesBitPerfect = 6,
    };
    static constexpr uint32_t kYuvSource = 33;
    static constexpr uint32_t kBitExactSource = 6;
    static constexpr uint32_t kNoEngineSource = 5;
    // The data source that reads the raw input twice, its second read's DMA and the destination
    // it declares for it.
    static constexpr uint32_t kDualInputSource = 11;
    static constexpr uint32_t kSecondInputDma = 25;
    static constexpr uint32_t kSecondInputDestination = 562;

    CVideoFlowFennel(const char* name, CObject* parent, int priority, size_t channels);
    ~CVideoFlowFennel() override;
    // The base report, then the clock level and per channel its queues, the jobs in flight, the
    // pipeline's destinations, streams, pyramid and DMA enables.
    void Info() const override;
    // Where the debugging overlays of the frames are drawn; null for none. Set before the flow
    // runs.
    void OverlaySet(IFrameOverlay* overlay) { m_overlay = overlay; }

    // A frame's work may take several engine jobs: the multi-scale levels are read back by a job
    // of their own.
    static constexpr size_t kMaxJobs = 3;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFF;
    static constexpr uint32_t kMsReadBackSource = 27;
    // Pools of the second YUV output (a stream whose id is not 0) and of the pyramid, multi-scale
    // and full-resolution level buffers.
    static constexpr size_t kSecondOutPool = 1;
    // The pools of the selectors' outputs: the colour block's (its own for a paired camera), the
    // Bayer stream's, the raw scaler's, and the second raw scaler's (the second pool when the
    // first is missing or empty).
    static constexpr size_t kClrOutPool = 3;
    static constexpr size_t kPairedClrOutPool = 5;
    static constexpr size_t kBayerOutPool = 4;
    static constexpr size_t kRsclOutPool = 25;
    static constexpr size_t kRscl2OutPools[2] = {18, 19};
    // The output-stream selectors, as bits of a pass's selection.
    static constexpr uint8_t kSelMain = 1u << 0;
    static constexpr uint8_t kSelBayer = 1u << 1;
    static constexpr uint8_t kSelClr = 1u << 2;
    static constexpr uint8_t kSelRscl2 = 1u << 3;
    static constexpr uint8_t kSelRscl = 1u << 4;
    // The enable bits of the Bayer stream's DMA and of the raw scaler's stream.
    static constexpr uint32_t kBayerStreamBit = 1u << 4;
    static constexpr uint32_t kRsclStreamBit = 1u << 3;
    // The preview-decimation mode in which the colour block's output follows the decimation.
    static constexpr uint32_t kClrDecimated = 3;
    // The main output's pool of a paired camera, and the synchronised-output count that marks a
    // frame as paired.
    static constexpr size_t kPairedOutPool = 2;
    static constexpr uint8_t kPairedSyncCount = 2;
    // The preview-decimation mode in which the second stream follows the decimation.
    static constexpr uint32_t kPreviewDecimated = 4;
    static constexpr size_t kMsPool = 21;
    // The RSM block: its destination, the source on which it reads the frame itself and that
    // read's DMA, its plain and fusion outputs, the enable bit of its output and its pool.
    static constexpr uint32_t kRsmDestination = 565;
    static constexpr uint32_t kRsmSource = 24;
    static constexpr uint32_t kRsmInputDma = 86;
    static constexpr uint32_t kRsmPlainDma = 91;
    static constexpr uint32_t kRsmFusionDma = 94;
    static constexpr uint32_t kRsmOutputBit = 1u << 5;
    static constexpr size_t kRsmPool = 20;

    static constexpr size_t kPyrYPool = 22;
    static constexpr size_t kPyrUVPool = 23;
    static constexpr size_t kPyrExtraPool = 24;
    enum eOutputExtra : size_t { kOutFdPyramid = 4, kOutVioPyramid = 5, kOutBlurPyramid = 6 };
    // Whether a finished frame goes out on the frame-history output, by its record, the
    // channel's history-output property and whether the synchronised output, running, collects
    // it with its group: a frame standing alone goes the history's way even then, as the
    // synchronised output takes nothing of it.
    static bool HistoryOutputWanted(const sMetaData& m, bool historyOutput, bool syncOutput);
    // Buffers of a frame as it comes in: the image, its metadata, a companion, and the hue
    // map's source and target.
    static constexpr size_t kFrameMeta = 1;
    static constexpr size_t kFrameCompanion = 2;
    // The output buffer that a frame the host sent again brought with it.
    static constexpr size_t kFrameInPlaceOutput = 3;
    static constexpr size_t kFrameHueSource = 4;
    static constexpr size_t kFrameHueTarget = 5;
    static constexpr size_t kFrameAltImage = 6;
    // The decimation slots of the metadata that ask for the VIO, face and blur pyramids.
    static constexpr size_t kRunVio = 0;
    static constexpr size_t kRunFaces = 1;
    static constexpr size_t kRunBlur = 2;
    static constexpr uint32_t kPyramidDestination = 574;
    static constexpr uint32_t kMsWriteDestination = 566;
    static constexpr uint32_t kMsReadDestination = 567;
    // Positions in the algorithm-data message's 15 buffer slots.
    static constexpr size_t kAlgSlotClrStats = 0;
    static constexpr size_t kAlgSlotRsclSide0 = 2;
    static constexpr size_t kAlgSlotRsclSide1 = 5;
    static constexpr size_t kAlgSlotStats0 = 7;
    static constexpr size_t kAlgSlotStats1 = 8;
    static constexpr size_t kAlgSlotVisionAlt = 10;
    static constexpr size_t kAlgSlotVisionAux = 11;
    static constexpr size_t kAlgSlotVisionKey = 13;
    static constexpr size_t kAlgSlotHueMap = 14;

    // The pipeline info of one frame.
    struct sIspPipelineInfoFennel {
        uint32_t pplType;
        int32_t dataSource;
        CMsgQueue::sEntry* frameEntry;
        sFlowBaseInputConfig inputConfig;
        sFlowBaseOutStrmConfig outStrm;
        uint32_t jobId;
        uint32_t seqNum;
        int16_t frameTag;  // the engine request the algorithm control programmed; -1: none
        uint8_t passId;
        uint8_t stepId;
        uint32_t frameNumber;
        uint8_t jobsComplete;
        uint8_t jobFailed;
        uint8_t isFinal;
        uint32_t requestIndex;  // the request the jobs run, once submitted
        // The engine jobs: while they are prepared `jobCount` is the index of the one being
        // built; then their number. Job k runs data source `jobSource[k]` on the channel's
        // DMA-manager slot `dmaMgrSlot[k]` under id `jobIds[k]`; the ids follow each other.
        uint32_t jobCount;
        uint32_t jobDoneCnt;
        uint32_t dmaMgrSlot[kMaxJobs];
        uint32_t jobSource[kMaxJobs];
        uint32_t jobIds[kMaxJobs];
        uint32_t dstEn;
        sFlowBaseAlgDataInfo algData;
        uint32_t dmaEnInfo[fennel_dma::kEnWords];
        CBuffer* mainOutBuffer;
        CBuffer* secondOutBuffer;
        // The outputs the pass's selectors ask for: the colour block's, the Bayer stream, and
        // the two raw scalers' streams.
        CBuffer* clrOutBuffer;
        CBuffer* bayerOutBuffer;
        CBuffer* rsclOutBuffer;
        CBuffer* rscl2OutBuffer;
        // The statistics, hue-map and vision configuration of the frame and the buffers those
        // steps take; the statistics records' buffers are held by the info.
        fennel_dma::sAlgoOutputs algo;
        // The side outputs' buffers the steps took: the colour statistics, the raw scalers' side
        // outputs and the Bayer pool output.
        fennel_dma::sSideOutputs side;
        // The noise block's temporal reference for this frame; its two buffers are held by the
        // info while the job may write them.
        fennel_dma::sCtfJob ctf;
        fennel_dma::sFlowBasePyramidConfig pyramid;
        fennel_dma::sMsMbnrConfigInfo msMbnrConfig;
        CBuffer* pyrYBuf;
        CBuffer* pyrUVBuf;
        CBuffer* pyrExtraBuf;
        CBuffer* msBuffer;
        CBuffer* rsmBuffer;  // the RSM block's output, its second plane written
        uint8_t vioShift;
        uint16_t vioWidth, vioHeight;
        uint16_t vioScale;
        uint8_t outSel;
        uint32_t mpMode, msMode;
        uint8_t partnerDropped;  // the frame's other step was dropped before this one came out
        // The geometric correction of the frame: its two flags (on; the tile job waits for the
        // colour job), the tile's frame-compander spans (luma, chroma), the strip layout, and
        // which jobs wait in the deferred queue until the jobs before them are done.
        uint8_t tileGDC[2];
        int16_t clrFrmSpan[2];
        sFlowBaseStripConfigInfo stripConfig;
        uint8_t jobDeferred[kMaxJobs];
        // The frame's record of the synchronised output; null for none.
        sSyncRecord* syncBuffer;
        // The frame is one of a group that the synchronised output collects (more than one).
        uint8_t syncGrouped;
    };

    // The multi-step mode whose second step fuses its pyramid with the first step's, and the
    // modes whose first step only computes the hue map.
    static constexpr uint32_t kMsFusion = 4;
    // The multi-step mode whose third step writes the pyramid of the second step's picture, which
    // leaves with that pyramid once the third is done.
    static constexpr uint32_t kMsPyramidAfter = 3;
    // The strip mode: a frame corrected as a left strip (step 1) and a right strip (step 2),
    // which reads the left strip's tile and writes into its outputs; the frame leaves with it.
    static constexpr uint32_t kMsStrip = 5;
    // Pipe select 22 of a job's request: 26 puts the back end's auxiliary input on the colour
    // job, ahead of the tile job.
    static constexpr uint32_t kTileSelectorIndex = 22;
    static constexpr uint32_t kTileSelectorColourJob = 26;
    // Pipe select 24: where the pyramid takes its source, 47 the scaler, 63 the tile; and the
    // data source of the pyramid replay, which reads a back-end picture.
    static constexpr uint32_t kPyramidSelectorIndex = 24;
    static constexpr uint32_t kPyramidSelectorScaler = 47;
    static constexpr uint32_t kPyramidSelectorTile = 63;
    static constexpr uint32_t kPyramidReplaySource = 34;
    // The multi-pass mode whose frame leaves with the first pass's outputs once its last pass is
    // done.
    static constexpr uint32_t kMpEarlierPassOutputs = 3;
    static constexpr uint32_t kFusionSource = 25;
    static constexpr uint32_t kDstFusion = 1u << 22;
    static constexpr uint32_t kFusionDestination = 568;

    // A DMA-manager slot: the engine client's manager and the enable words its steps last
    // programmed.
    struct sDmaMgrSlot {
        uint32_t manager;
        uint32_t cachedEn[fennel_dma::kEnWords];
    };

    static constexpr size_t kFrameCompanionGroups = 3;
    static constexpr uint32_t kDstBeif = 1u << 12;

    // Output-stream selectors: 0 the back-end scaler's streams, 1 to 4 the other outputs.
    static constexpr size_t kOutStrmSelectors = 5;
    static constexpr size_t kClrSelector = 2;  // the colour block's output
    static constexpr size_t kStreamsPerSelector = 3;
    static_assert(kStreamsPerSelector == kMaxStreamsPerCommand);

    struct sChannelInfoFennel {
        sChannelInfoBase base;
        // Per pass, the output-stream selectors whose outputs the pass writes.
        uint32_t outSel[kMaxPasses];
        sFlowBaseOutStrmConfig outStrmConfig[kOutStrmSelectors][kStreamsPerSelector];
        uint32_t besOutStrmCount;
        // The two back-end statistics records; each holds a retain on the buffer it names.
        fennel_dma::sFlowBaseStatsBufferInfo statsBufInfo[2];
        sFlowBaseStripConfigInfo stripConfig;
        // The CTF capture: its picture's format and size, its two enables, whether the settings
        // are new to the jobs, and its two buffers from the CTF pool.
        int32_t ctfFormat;
        int32_t ctfPackType;
        uint16_t ctfWidth, ctfHeight;
        bool ctfEnableA, ctfEnableB;
        bool ctfNewSettings;
        CBuffer* ctfBuffer[2];
        uint32_t dstEn;
        uint16_t vioScale;
        uint8_t vioShift;
        uint16_t vioWidth, vioHeight;  // the pyramid level the VIO output carries
        fennel_dma::sFlowBasePyramidConfig pyramid;
        fennel_dma::sMsMbnrConfigInfo msMbnrConfig;
        fennel_dma::sFlowBaseVisProcDmaDstConfigInfo visProcDmaDstConfig;
        fennel_dma::sFlowBaseHueMapDmaDstConfigInfo hueMapDmaDstConfig;
        uint8_t msReadBackPending;  // the last job opened a multi-scale read-back job
        uint32_t fdDropsInWindow;   // face-detection pyramids lost since the last report
        uint32_t frameCompanion[kFrameCompanionGroups];
        uint32_t dmaEnInfo[fennel_dma::kEnWords];
        sDmaMgrSlot dmaMgrSlots[kDmaMgrSlots];
        uint32_t slotCount;
        uint64_t lastOutputTime;  // ISP time code of the last frame output
        // The info of a frame's picture step, left for the step that follows it.
        sIspPipelineInfoFennel* prevPassPpl;
        // A first pass's Bayer output, held for the frame's last pass to send.
        CBuffer* heldBuffer;
    };

    // Configuration setters, run in the caller's task: 0, or -1 when refused.
    int EnableDma(size_t channel, uint32_t group, uint32_t bit, bool enable);
    int EnableBEIF(size_t channel, bool enable);
    int SetVIODownScaleFactor(size_t channel, uint16_t factor);
    // The multi-scale noise reduction's level layout, for jobs with destination bits 18 or 19.
    int SetMsMbnrConfig(const fennel_dma::sMsMbnrConfigInfo& config, size_t channel);
    // A statistics record (`StatsBufferConfig`) holds its buffer, the record's first word,
    // until it is replaced or the flow stops.
    // Whether the pass writes the selector's outputs.
    // Prints `count` register words from byte `offset` (count 0: up to the end of the dumped
    // space) as ":: offset, value" lines between "RegDump: START" and "RegDump: END". Not direct:
    // from the register image of engine request `tag` (kDumpLatestTag: the oldest job in flight,
    // or else the last request named); direct: from the ISP's registers, its first 256 words
    // before the range. Paced so that the log keeps up; `out` null prints to the log.
    static constexpr uint32_t kDumpLatestTag = 0xFFFF;
    static constexpr uint32_t kDumpEndWord = 0x25557;
    // What a stop that the engine does not answer dumps after the first 256 words.
    static constexpr uint32_t kTimeoutDumpWords = 143;
    void DumpHWRegisters(size_t channel, uint32_t offset, uint32_t count, uint32_t tag, bool direct,
                         InfoOutputter out = nullptr);
    // Table dumps are not offered.
    void DumpHWLutTables(size_t, uint32_t, uint32_t, uint32_t) {}
    const sChannelInfoFennel* FennelChannelInfo(size_t channel) const {
        return channel < m_channels ? fennelChannelInfo[channel] : nullptr;
    }

protected:
    unsigned long ExtraCmdProcessor(unsigned long id, unsigned long paramBytes,
                                    unsigned long replyCapacity, void* params) override;
    int CmdSetupFlow(size_t channel, const sFlowBaseSetupInfo& info) override;
    int CmdEnableDma(size_t channel, uint32_t group, uint32_t bit, bool enable) override;
    int CmdEnableOptionalPipeDst(size_t channel, uint32_t bits) override;
    int CmdEnableBEIF(size_t channel, bool enable) override;
    int CmdSetVIODownScaleFactor(size_t channel, uint16_t factor) override;
    int CmdSetFrameCompanionMCacheConfig(size_t channel, uint32_t word, uint32_t group) override;
    int CmdSetStripConfig(size_t channel, const uint8_t* config) override;
    void CmdExitFlow(size_t channel) override;
    void CmdStopFlow(size_t channel) override;
    int PrepareIspEngJob(size_t channel) override;
    void ProcessIspEngJobDone(uint32_t jobId, bool failed) override;
    void DropFrame(sFrameExtraInfo* extra, CBuffer** buffers, size_t count) override;
    void* GetPplInfo(const sFrameExtraInfo& extra, size_t channel) override;
    // A frame that the queue could not take: its request goes back with a drop notice.
    void ReturnPplInfo(void* pplInfo) override;
    void DiscardQueuedFrame(sChannelInfoBase* info) override { DropQueuedFrame(*info); }
    bool IsFinal(const void* pplInfo) const override {
        return static_cast<const sIspPipelineInfoFennel*>(pplInfo)->isFinal != 0;
    }
    void DumpRegisters(size_t channel, uint32_t offset, uint32_t count, uint32_t tag,
                       bool direct) override {
        DumpHWRegisters(channel, offset, count, tag, direct);
    }
    void DumpLutTables(size_t channel, uint32_t a, uint32_t b, uint32_t c) override {
        DumpHWLutTables(channel, a, b, c);
    }

private:
    // Programs the job's raw input and main YUV output; false when the frame cannot be read.
    bool PrepareDmaRaw2Yuv(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // The job's DMAs by the pipeline type; false when the frame cannot be run.
    bool PrepareDmaByType(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    bool PrepareDmaYuv2Yuv(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    bool PrepareDmaYuvReplay(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    bool PrepareDmaSif2BesBitPerfect(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    bool PrepareDmaSingleCopy(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // A frame that gives the engine nothing to do: it completes as soon as it is queued.
    static bool NoEngineWork(const sIspPipelineInfoFennel& ppl) {
        return ppl.dstEn == 0 || ppl.pplType == kNoEngine;
    }
    static bool RawPipeline(uint32_t pplType) {
        return pplType == kRaw2Yuv || pplType == kRaw2YuvPaired;
    }
    // Runs one preparation step on the job's slot; false when it left an output off because
    // the output's buffer cannot hold the stream.
    bool RunDmaStep(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                    const fennel_dma::sStep& step);
    // The blocks' steps: the raw input with the raw scalers and their streams, the Bayer stream,
    // the colour block's output, and the back-end scaler's streams (false when a stream does not
    // fit its buffer).
    void PrepareDmaRsclProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    void PrepareDmaBayerProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
        RunDmaStep(c, ppl, fennel_dma::kBayerStep);
        PrepareDmaSideOutputs(c, ppl, &fennel_dma::PrepareDmaBayerSide);
    }
    void PrepareDmaClrProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // The noise block's reference read and output; a frame with new settings starts the
    // temporal filter without its reference.
    void PrepareDmaNoiProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // The frame's copy of the channel's CTF state, taken by every frame that runs the noise
    // block (by the picture step in the multi-step modes); the channel's two buffers alternate.
    static void TakeCtf(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // The frame's copy of the geometric correction's flags, spans and strip layout.
    static void TakeTileGdc(const sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // Runs a side-output step on the job being built, with the channel's pools.
    void PrepareDmaSideOutputs(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                               void (*step)(fennel_dma::sJob&, fennel_dma::sSideOutputs&));
    // Whether the frame asks for its reserve: the RSM and multi-scale pools must each have a
    // buffer free, and the RSM plane's outputs are written in compander form.
    static bool ReserveCheck(const CMsgQueue::sEntry* entry);
    // The back-end scaler's streams; with the geometric correction on, in the tile job, which
    // reads the colour block's tile (in the strip mode, each strip its window of it, the second
    // strip in the first strip's tile and outputs).
    bool PrepareDmaBesProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // The scaler's streams of the job: their buffers, the skip value, the metadata's sizes and the
    // strip's part.
    static fennel_dma::sBesJob BesJobOf(const sChannelInfoFennel& c,
                                        const sIspPipelineInfoFennel& ppl);
    // The colour block's tile for the tile job, and the tile job itself.
    void PrepareDmaClrTile(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    fennel_dma::sTileJob TileJobOf(const sChannelInfoFennel& c, const sIspPipelineInfoFennel& ppl,
                                   CBuffer* tile) const;
    static uint32_t TileSelector(const sIspPipelineInfoFennel& ppl);
    // A pipe-select value of the job's request; 0 without the request.
    static uint32_t PipeSelect(const sIspPipelineInfoFennel& ppl, uint32_t index);
    // The RSM block: its own read of the frame when it is the job's source, and its output into
    // a buffer of its pool, in the fusion's form for the fusing step.
    void PrepareDmaRsmProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // Whether jobs with these destinations read the frame and write the main output.
    static bool WritesMainOutput(uint32_t dstEn);
    // The destinations a job declares for the back-end scaler's streams: with two streams the
    // scaler's destination brings the auxiliary one; one stream of the second scaler is written
    // through the auxiliary destination alone.
    static uint32_t ScalerDestinations(uint32_t bits, uint32_t streams,
                                       const sFlowBaseOutStrmConfig& first);
    void FreePplResource(sIspPipelineInfoFennel* ppl, sChannelInfoBase& d);
    void OutputFrame(sIspPipelineInfoFennel& ppl, sChannelInfoBase& d);
    // A frame that went the frame history's preview way, for the consumers of its history
    // output: asked for by the history's request, or a still or the channel's property while the
    // history is on; never while the synchronised output runs.
    void OutputFrameHistory(const sIspPipelineInfoFennel& ppl, const sChannelInfoBase& d,
                            const sMetaData* meta);
    // The frame of a pyramid written after its picture: the kept picture step's.
    void OutputPicture(sIspPipelineInfoFennel& pyramidStep, sChannelInfoBase& d);
    // The output's timing lines: its latency since the frame's start and intake, and at the
    // frame rate its cadence.
    void LogOutputTiming(const sIspPipelineInfoFennel& ppl, sChannelInfoFennel& c,
                         const sMetaData* meta);
    // The frame's algorithm-data message to the algorithm control: its statistics buffers and
    // the request it ran, so that the request goes back; `dropped` for a frame that was not run.
    void OutputAlgData(sIspPipelineInfoFennel& ppl, const sChannelInfoBase& d, bool dropped);
    // Puts the job's buffers into the frame's record of the synchronised output: the picture,
    // vision and raw-scaler outputs of `picture` (the job's own, or the picture step whose
    // pyramid the job writes), the job's frame metadata.
    void RetainSyncBuffers(const sChannelInfoFennel& c, const sIspPipelineInfoFennel& ppl,
                           const sIspPipelineInfoFennel& picture);
    // The camera whose synchronised output carries the second raw-scaler output in place of the
    // vision output.
    static constexpr uint32_t kRscl2SyncChannel = 3;
    void DropQueuedFrame(sChannelInfoBase& d);
    int CmdStatsBufferConfig(sChannelInfoFennel& c, uint32_t selector,
                             const fennel_dma::sFlowBaseStatsBufferInfo& info);
    int CmdConfigOutStreamSelect(sChannelInfoFennel& c, uint32_t selector, uint32_t pass,
                                 bool enable, bool toSink);
    int CmdConfigOutStrm(sChannelInfoFennel& c, uint32_t selector,
                         const sFlowBaseOutStrmConfig* streams, uint32_t count);
    void ReleaseStatsBuffers(sChannelInfoFennel& c);
    void CmdStartCTF(sChannelInfoFennel& c, const sCtfConfig& config);
    void CmdStopCTF(sChannelInfoFennel& c, bool releaseBuffers);
    CISPLogicalDMAManagerFennel* Manager(const sChannelInfoFennel& c, uint32_t slot) const;
    static void UpdateVioLevel(sChannelInfoFennel& c, bool fromFactor);
    // The steps that feed algorithms and the multi-resolution outputs, on the job being built.
    fennel_dma::sJob JobOf(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    void PrepareDmaAlgoOutputs(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                               void (*step)(fennel_dma::sJob&, fennel_dma::sAlgoOutputs&));
    void PrepareDmaAuxPyrProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // Writes the multi-scale levels and opens the job that reads them back; false when no slot
    // is left for that job.
    bool PrepareDmaMsProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // Fuses the job's pyramid with the first step's, in a job of its own; false when no slot is
    // left for it.
    bool PrepareDmaFuseProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    static bool LaterPass(const sIspPipelineInfoFennel& ppl) {
        return ppl.mpMode == kMpEarlierPassOutputs && ppl.passId != 0 && ppl.isFinal;
    }
    // The earlier pass of the frame of `ppl` kept for its last pass; null for none.
    static sIspPipelineInfoFennel* EarlierPassOf(const sChannelInfoBase& d,
                                                 const sIspPipelineInfoFennel& ppl);
    // Whether the step writes only the pyramid of the picture of the step before it.
    static bool PyramidAfterPicture(const sIspPipelineInfoFennel& ppl) {
        return ppl.msMode == kMsPyramidAfter && ppl.stepId == 2;
    }
    // Whether the step's picture waits in the kept infos for a later step of its frame.
    static bool PictureStep(const sIspPipelineInfoFennel& ppl) {
        return (ppl.msMode == kMsPyramidAfter || ppl.msMode == kMsStrip) && ppl.stepId == 1;
    }
    static bool SecondStrip(const sIspPipelineInfoFennel& ppl) {
        return ppl.msMode == kMsStrip && ppl.stepId == 2;
    }
    // Whether the job being built writes the colour block's tile for a tile job of its own.
    static bool WritesTile(const sIspPipelineInfoFennel& ppl) {
        return ppl.tileGDC[0] && !SecondStrip(ppl) && !HueMapStep(ppl) &&
               ppl.pplType != kYuvReplay && (ppl.dstEn & fennel_dma::kDstClrBe);
    }
    // The first step of the modes whose first step computes the hue map only.
    static bool HueMapStep(const sIspPipelineInfoFennel& ppl) {
        return (ppl.msMode == 2 || ppl.msMode == kMsPyramidAfter || ppl.msMode == kMsStrip) &&
               ppl.stepId == 0;
    }
    // The last info in the channel's kept infos of the same frame and step 0; null for none.
    static sIspPipelineInfoFennel* FirstStepOf(const sChannelInfoBase& d,
                                               const sIspPipelineInfoFennel& ppl);
    static bool LastStep(const sChannelInfoBase& d, const sIspPipelineInfoFennel& ppl) {
        return ppl.stepId + 1u == d.maxSteps[ppl.msMode];
    }
    // The step of a fusion that fuses its pyramid with the first step's: the last, when it is not
    // the first.
    static bool FusingStep(const sChannelInfoBase& d, const sIspPipelineInfoFennel& ppl) {
        return ppl.msMode == kMsFusion && ppl.stepId != 0 && LastStep(d, ppl);
    }
    // Whether the info is the step that an earlier step of its frame waits for.
    static bool LastStepOfPair(const sChannelInfoBase& d, const sIspPipelineInfoFennel& ppl) {
        return FusingStep(d, ppl) || PyramidAfterPicture(ppl) || SecondStrip(ppl) || LaterPass(ppl);
    }
    // Frees every kept info of the frame of `seqNum`; the others keep their order.
    void FreeKeptInfosOf(sChannelInfoBase& d, uint32_t seqNum);
    static void ForgetKept(sChannelInfoBase& d, const sIspPipelineInfoFennel* ppl);
    // The frame's metadata, when its buffer holds a whole record.
    static const sMetaData* MetaOf(const sIspPipelineInfoFennel& ppl);
    int CmdConfigureMultiPassMultiStep(sChannelInfoFennel& c, uint32_t mpMode, uint8_t passes,
                                       uint32_t msMode, uint8_t steps);
    // Gives back the buffers and holds an info has besides its frame entry and slots.
    void ReleaseInfoBuffers(sIspPipelineInfoFennel& ppl);
    // The frame's output buffers: 0 when taken, 2 when the frame must be dropped, 3 when it waits
    // for a buffer to come back.
    int TakeOutputBuffers(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                          CMsgQueue::sEntry& entry, CBuffer*& out, CBuffer*& second);
    // The outputs of the pass's selectors, into the info; the same answers, `pairedAnswer` for
    // the colour block's output.
    int TakeSelectedOutputs(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                            CMsgQueue::sEntry& entry, const sMetaData* meta, bool paired,
                            int pairedAnswer);
    // Whether the frame's metadata holds the first pass's Bayer output for the last.
    static bool HoldsBetweenPasses(const sIspPipelineInfoFennel& ppl);
    // Holds the info's jobs back in the channel's job queue; false when it cannot take them.
    bool DeferJobs(sChannelInfoFennel& c, const sIspPipelineInfoFennel& ppl, uint32_t first = 0);
    // Submits the oldest held-back frame's jobs.
    void SubmitDeferredJobs(sChannelInfoFennel& c);
    // Jobs of a channel in the engine at once; the next frame's wait in the job queue.
    static constexpr uint32_t kMaxPendingJobs = 3;
    // Preparation stops while more jobs of the channel than this are in the engine, more infos
    // of the flow than this are in flight (in `pplInfoQ` and `pplInfoQ2` of every channel), or
    // fewer slots than this are free.
    static constexpr uint32_t kMaxPendingToPrepare = 2;
    static constexpr size_t kMaxInfosInFlight = 3;
    static constexpr size_t kMinFreeSlots = 3;
    size_t InfosInFlight() const;
    // Submits the info's jobs: those before the first that waits for the jobs before it (a job
    // that waits goes at once when nothing of the channel is in the engine or held back); the
    // rest are held back. The number submitted, or -1 when the engine refused them.
    int Submit(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl);
    // Draws the overlays into the picture the frame message leads with.
    void DrawOverlay(const sIspPipelineInfoFennel& ppl, const sChannelInfoFennel& c);
    void OutputFDPyr(const sIspPipelineInfoFennel& ppl, sChannelInfoFennel& c,
                     const sMetaData* meta);
    void OutputPyramids(const sIspPipelineInfoFennel& ppl, sChannelInfoFennel& c,
                        const sMetaData* meta);

    sChannelInfoFennel** fennelChannelInfo = nullptr;
    CPool* pplInfoPool = nullptr;
    IFrameOverlay* m_overlay = nullptr;
};
