#pragma once

// The back-end flow: takes each frame that the per-frame programming hands it for a channel,
// turns it into ISP engine jobs, waits for the engine to finish them and hands the results on in
// the order the frames came. The base holds what does not depend on the hardware generation: the
// channel records and their state machine, the queues between frame arrival, job preparation,
// completion and output, the commands by which other filters configure the flow, and the path by
// which the engine's completions come back into the flow's own task.

#include <cstddef>
#include <cstdint>

#include "camera/records/sFrameExtraInfo.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/primitives.h"

namespace fennel_dma {
struct sMsMbnrConfigInfo;
struct sFlowBaseStatsBufferInfo;
struct sFlowBaseVisProcDmaDstConfigInfo;
struct sFlowBaseHueMapDmaDstConfigInfo;
struct sFlowBasePyramidConfig;
}  // namespace fennel_dma

class CIspEngineClientFennel;

// The frame the flow reads. Sizes in pixels and lines, the stride in bytes.
struct sFlowBaseInputConfig {
    uint16_t x, y, width, height;
    uint16_t stride;
    uint32_t dataSourceOverride;  // 255 for none
    uint8_t format, packType;     // eDMAPixelFormat and its packing
    // The raw read's mode: not 0 sets the input DMA's first mode flag, 1 its second too.
    uint32_t inputMode;
    // The raw input is in the compressed layout of its pool.
    uint8_t compressedInput;
    // The raw input is read twice from one buffer, each read on its own rectangle, by the
    // dual-input data source.
    uint8_t dualInput;
    // The raw samples are MSB-aligned.
    uint8_t packFlag;
    struct sRect {
        uint16_t x, y, width, height;
    } firstRect, secondRect;
    // The colour block's output size for this input (Also `clrWidth`, `clrHeight`).
    uint16_t clrOutWidth, clrOutHeight;
    // The raw samples' compander code and their scale.
    uint32_t packCode;
    float packScale;
};

// One output stream: where the back end writes a picture.
struct sFlowBaseOutStrmConfig {
    uint16_t x, y, width, height;
    uint16_t stride;
    uint8_t format, packType;  // formats 18-21 carry a chroma plane
    // Bit 1 the stream goes to the sink, bits 2-3 the stream's id, bits 4-5 the scaler that
    // writes it, bit 6 it is written compressed, bit 7 it is written at x and y 0 and cut to its
    // rectangle, at the size the frame's metadata gives its scaler.
    uint8_t flags;

    uint8_t StreamId() const { return flags >> 2 & 3; }
    bool ToSink() const { return (flags & 2) != 0; }
    uint8_t Scaler() const { return flags >> 4 & 3; }
    bool Compressed() const { return (flags & 0x40) != 0; }
    bool Windowed() const { return (flags & 0x80) != 0; }
};

// The algorithm data a flow takes with its start and with each frame's update: buffers that the
// preparation steps read or write beside the picture, with their geometry. The seven buffers are
// retained by the channel and by every pipeline info that copies the record.
struct sFlowBaseAlgDataInfo {
    CBuffer* bayerPixBuffer;
    uint64_t bayerPixAddress;
    uint32_t bayerPixLength;
    uint16_t bayerPixHeight, bayerPixWidth, bayerPixX, bayerPixY;
    CBuffer* clrPixBuffer;
    uint16_t clrPixHeight, clrPixWidth, clrPixX, clrPixY;
    uint64_t clrPixAddress;
    uint32_t clrPixLength;
    uint32_t words[4];
    uint32_t rsclSideLength, rsclAuxLength0, rsclAuxLength1;
    CBuffer* bayerPix2Buffer;
    uint64_t bayerPix2Address;
    uint32_t bayerPix2Length;
    uint16_t bayerPix2Height, bayerPix2Width, bayerPix2X, bayerPix2Y;
    CBuffer* clrAuxBuffer;
    uint32_t clrAuxSize;
    uint16_t clrAuxX, clrAuxY;
    CBuffer* rsclAuxBuffer0;
    CBuffer* rsclAuxBuffer1;
    uint32_t clrStatsOffsetA, clrStatsOffsetB;
    uint16_t clrStatsLengthA, clrStatsLengthB;
    uint16_t bayerPixStride, clrPixStride, bayerPix2Stride;
    CBuffer* meshBuffer;
    uint32_t meshLength;
    uint8_t keepHeldOut;  // the held buffer stays out of the frame message

    static constexpr size_t kBuffers = 7;
    // The seven buffers, for retaining and releasing them together.
    CBuffer** Buffer(size_t k);
};

// A flow's start and a frame's update: the engine request (`tag`) that the algorithm control
// programmed for the pass and step, and the algorithm data.
struct sFlowBaseStartInfo {
    int16_t tag;
    uint16_t passIndex;
    int16_t stepIndex;
    sFlowBaseAlgDataInfo algData;
};

// A frame corrected in two vertical strips, one job each (left, then right): the colour block's
// tile each strip reads, scaler 0's output each writes and where it lies in the output buffer.
// The tile rectangles are widened by the input overlap and the output rectangles by the output
// overlap when they are read.
struct sFlowBaseStripConfigInfo {
    struct sRect {
        uint16_t x, y, width, height;
    };
    sRect tileRect[2];
    sRect besRect[2];
    uint16_t besOutX[2];
    uint16_t besOutY[2];
    uint8_t tileExtraWidth;
    uint8_t besExtraWidth;
    uint8_t strips;
    uint8_t reserved43;
};
static_assert(sizeof(sFlowBaseStripConfigInfo) == 44 &&
              offsetof(sFlowBaseStripConfigInfo, besOutX) == 32 &&
              offsetof(sFlowBaseStripConfigInfo, tileExtraWidth) == 40);

// A flow's set-up; every DMA enable of the channel starts off.
struct sFlowBaseSetupInfo {
    uint32_t pplType;
    CIspEngineClientFennel* engineClient;
    sFlowBaseInputConfig inputConfig;
    // The selector's streams: the first, and the second when `outStreamCount` is 2.
    sFlowBaseOutStrmConfig outStream;
    sFlowBaseOutStrmConfig secondOutStream{};
    uint32_t outStreamCount = 1;
    // The selector whose slots the stream records fill: 0 the back-end scaler, 2 the colour
    // block's own output.
    uint32_t outSelector;
    // The multi-pass mode the flow starts in and its number of passes; 0 passes: as it was.
    uint32_t mpMode;
    uint8_t passCount;
    // The destinations each job feeds; 0 programs no DMA. The back-end scaler's destination
    // brings the auxiliary one with two streams, and gives way to it when the one stream is the
    // second scaler's.
    uint32_t dstEn;
    // The sender's semaphore, signalled each time the flow has taken a frame message; 0: none.
    long flowAckSema;
};

class CFlowBase : public CMultiFilter {
public:
    static constexpr size_t kInputsPerChannel = 3;
    static constexpr size_t kOutputsPerChannel = 7;
    static constexpr size_t kPoolsPerChannel = 28;
    static constexpr size_t kQueueDepth = 10;
    static constexpr uint32_t kNoDataSource = 255;
    static constexpr int kStopWaitMs = 3000;
    static constexpr int kStopPollMs = 10;
    static constexpr size_t kMaxPasses = 4;
    static constexpr size_t kMultiPassModes = 5;
    static constexpr size_t kMultiStepModes = 6;
    static constexpr int16_t kNoFrameTag = -1;
    // A dump of the register image of whichever request is in force.
    static constexpr uint32_t kDumpAnyTag = 0xFFFF;
    static constexpr uint16_t kDropLogLevelOfLaterFlows = 200;
    // The strip configuration, as the per-frame programming lays it out.
    static constexpr size_t kStripConfigBytes = sizeof(sFlowBaseStripConfigInfo);

    enum eInput : size_t { kInFrame = 0, kInJobDone = 1, kInSync = 2 };
    enum eOutput : size_t { kOutMain = 0, kOutAlgData = 1, kOutSync = 2, kOutFrameHistory = 3 };
    enum eCmd : int32_t {
        kCmdSetupFlow = 0,
        kCmdStartFlow = 1,
        kCmdStopFlow = 2,
        kCmdExitFlow = 3,
        kCmdUpdateAlgData = 4,
        kCmdSetFrameTag = 5,
        kCmdUpdateInputConfig = 6,
        kCmdJobDone = 7,
        kCmdEnableDma = 8,
        kCmdStatsBufferConfig = 9,
        kCmdConfigOutStreamSelect = 10,
        kCmdConfigOutStream = 11,
        kCmdEnableSyncOutput = 12,
        kCmdPropertyWrite = 13,
        kCmdStartCTF = 14,
        kCmdStopCTF = 15,
        kCmdEnableOptionalPipeDst = 16,
        kCmdEnableBEIF = 17,
        kCmdConfigureMultiPassMultiStep = 18,
        kCmdSetMsMbnrConfig = 19,
        kCmdSetPyramidConfig = 20,
        kCmdSetVIODownScaleFactor = 21,
        kCmdEnableTileGDC = 22,
        kCmdSetFrameCompanionConfig = 23,
        kCmdSetStripConfig = 24,
        kCmdSetVisProcDmaDstConfig = 26,
        kCmdSetHueMapDmaDstConfig = 27,
    };
    enum eState : uint32_t { kIdle, kReady, kConfigured, kRunning, kStopping };
    enum eEvent : uint32_t {
        kEvStarted = 0,
        kEvStopped = 1,
        kEvFlowSetUp = 2,
        kEvFlowStarted = 3,
        kEvStopWithJobsPending = 4,
        kEvFlowStopped = 5,
        kEvFlowExited = 6,
        kEvLastJobDone = 7,
        kEvEngineTimeout = 8,
    };

    struct sChannelInfoBase {
        uint32_t pplType;
        uint32_t channel;
        CIspEngineClientFennel* engineClient;
        int32_t dataSource;
        int32_t irqSource[2];
        uint32_t irqHandle[2];
        sFlowBaseInputConfig inputConfig;
        sFlowBaseOutStrmConfig outStream;
        // The geometric correction of the frames to come: on, and whether the tile job waits for
        // the colour block's whole tile (`tileGdcDefer`, as the frames corrected in two strips do).
        uint8_t tileGDC[2];
        uint32_t seqNum;
        // Per pass, the engine request of the algorithm data in force; kNoFrameTag for none.
        int16_t frameTag[kMaxPasses];
        int16_t lastFrameTag;
        sFlowBaseAlgDataInfo algData;
        long flowAckSema;  // from the set-up; kept until the next one
        uint32_t frameDropped;
        uint32_t dropsInWindow;
        uint32_t frameRate;
        uint32_t jobPendingCnt;
        uint32_t jobDoneCnt;
        uint32_t framesInFlight;
        uint16_t maxFramesInFlight;
        uint16_t oppMissed;
        uint8_t historyOutput;  // frames go to the frame history's output whatever their capture
        eState state;
        // A frame may be processed in several passes, each with its own pipeline info, and a
        // pass in several steps, whose earlier results serve the later ones: the mode of each
        // and, per mode, how many.
        uint32_t mpMode;
        uint32_t msMode;
        uint8_t maxPasses[kMultiPassModes];
        uint8_t maxSteps[kMultiStepModes];
        // Signalled for every frame taken on the frame input; 0 for none.
        long frameSignal;
        // Frames queued and pipeline infos in flight above which nothing more is prepared while
        // another channel has work in the engine.
        uint16_t maxQueuedPpl;
        CMsgQueue* inFrameQ;
        // Engine jobs prepared and not yet submitted, in order (records of `jobRecPool`).
        CFifo* ispJobQ;
        CFifo* pplInfoQ;
        // Pipeline infos kept for a later step of the same frame.
        CFifo* pplInfoQ2;
        CFifo* dmaMgrQ;
    };

    ~CFlowBase() override;
    void Info() const override;
    // Sets the object's level and with it the three sub-levels and the drop-log level.
    int DbgLevelSet(int level) override;
    bool Valid() const { return m_valid; }

    // Setters, run in the caller's task; the result of the command.
    int SetupFlow(const sFlowBaseSetupInfo& info, size_t channel);
    // The flow runs the requests it is given: `start.tag` for the pass until an update names
    // another. The caller waits, so the algorithm data is read in place.
    int StartFlow(const sFlowBaseStartInfo& start, size_t channel);
    // A frame's request and algorithm data; `skip` non-zero changes nothing. The channel's
    // sequence number comes back in *seqNum.
    int UpdateAlgData(const sFlowBaseStartInfo& update, uint32_t skip, uint32_t* seqNum,
                      size_t channel);
    int StopFlow(size_t channel);
    int ExitFlow(size_t channel);
    // The frame the next jobs read; an override other than kNoDataSource also names their data
    // source.
    int UpdateInputConfig(const sFlowBaseInputConfig& input, size_t channel);
    // The geometric correction of the next frames: on, and in two strips, whose tile jobs wait
    // for the whole tile.
    int EnableTileGDC(bool enable, bool twoStrips, size_t channel);
    // Whether a pass writes the streams of an output selector, and whether the streams that it
    // writes go on to the sink; a generation without selectors refuses it.
    int ConfigOutStreamSelect(uint32_t selector, uint32_t pass, bool enable, size_t channel,
                              bool toSink = true);
    // The strip layout of the next frames corrected in two strips.
    int SetStripConfig(const sFlowBaseStripConfigInfo& config, size_t channel);
    // A frame-companion word of a group (0 to 2); -1 when refused.
    int SetFrameCompanionMCacheConfig(size_t channel, uint32_t word, uint32_t group);
    // The multi-scale noise reducer's level layout for the next frames; a generation without the
    // reducer refuses it.
    int SetMsMBNRMCacheConfig(const fennel_dma::sMsMbnrConfigInfo& config, size_t channel);
    // Statistics record 0 or 1 by `selector` (any other value: 1): where the statistics set's
    // DMAs write in the buffer the flow takes for each job, and the set's pixel output. A
    // generation without statistics records refuses it.
    int StatsBufferConfig(const fennel_dma::sFlowBaseStatsBufferInfo& info, uint32_t selector,
                          size_t channel);
    // A semaphore signalled for each frame the channel's frame input takes; 0 for none. Set
    // before the channel streams.
    void FrameSignalSet(size_t channel, long semaphore);
    // The synchronised output: the outputs of frames that ask for more than one are collected in
    // pairs and leave on output 2 together. Off again once no channel is started.
    int EnableSyncOutput(bool enable, size_t channel);
    // Turns one DMA of the flow's frames on or off: its group of enable bits and its bit.
    int EnableDma(uint32_t group, uint32_t id, bool enable, size_t channel);
    // Stops the channel's temporal filter; with `releaseBuffers` its buffers go back.
    int StopCTF(size_t channel, bool releaseBuffers);
    // Starts the channel's temporal filter on frames of the given format and size.
    struct sCtfConfig {
        int32_t format;
        int32_t packType;
        uint16_t width, height;
        bool enableA, enableB;
    };
    int StartCTF(const sCtfConfig& config, size_t channel);
    // The destinations of the channel's next jobs.
    int EnableOptionalPipeDst(size_t channel, uint32_t bits);
    // Where the vision outputs and the hue map go.
    int SetVisProcDmaDstConfig(const fennel_dma::sFlowBaseVisProcDmaDstConfigInfo& config,
                               size_t channel);
    int SetHueMapDmaDstConfig(const fennel_dma::sFlowBaseHueMapDmaDstConfigInfo& config,
                              size_t channel);
    // The auxiliary pyramid of the next frames; a generation without one refuses it.
    int SetPyramidConfig(const fennel_dma::sFlowBasePyramidConfig& config, size_t channel);
    // Up to three streams of an output selector; the first of selector 0 is the main stream, a
    // second one is written by the second scaler. -1 when refused.
    static constexpr uint32_t kMaxStreamsPerCommand = 3;
    int ConfigOutStream(uint32_t selector, const sFlowBaseOutStrmConfig* streams, uint32_t count,
                        size_t channel);
    // The channel's multi-pass and multi-step modes with their numbers of passes and steps (each
    // at least 1). -1 when refused.
    int ConfigureMultiPassMultiStep(uint32_t mpMode, uint8_t passes, uint32_t msMode, uint8_t steps,
                                    size_t channel);
    // The flow's debugging properties, 0x2000 to 0x2007 and alike 0x2100 to 0x2107 (their low
    // three bits): 0 the debug levels, 2, 6 and 7 register dumps (the offset in the value's high
    // half, the count in its low half), 3 a table dump, 5 the history output. Other ids are
    // ignored.
    int PropertyWrite(size_t channel, uint32_t id, uint32_t value);
    static constexpr uint32_t kPropertyPages[] = {0x2000, 0x2100};

    // The sub-levels that gate the flow's messages: A the job cycle's, B its commands', C the
    // preparation steps'; and the drop reports'.
    uint32_t DbgLevelA() const { return dbgLevelA; }
    uint32_t DbgLevelB() const { return dbgLevelB; }
    uint32_t DbgLevelC() const { return dbgLevelC; }
    uint16_t DropLogLevel() const { return dropLogLevel; }

    // Registered with the engine client for both completion sources.
    static int IspEngineCallback(void* context, uint32_t status, uint32_t source,
                                 uint32_t requestIndex, uint32_t jobId);

    // Read in the flow's task, or while it waits.
    const sChannelInfoBase* ChannelInfo(size_t channel) const {
        return channel < m_channels ? channelInfo[channel] : nullptr;
    }
    // Completions kept aside because the job-done input was full.
    size_t AcksKeptAside() const { return m_keptAcks; }
    bool SyncOutEnabled() const { return syncOutEnabled != 0; }
    size_t SyncQSize() const { return syncQ ? syncQ->Count() : 0; }
    size_t InSyncQSize() const { return inSyncQ ? inSyncQ->Count() : 0; }

    // A frame's record for the synchronised output: the four buffers that leave together, in
    // the order of the output's message, with the frame's information.
    static constexpr size_t kSyncBuffers = 4;
    static constexpr size_t kSyncRecords = 10;  // per channel
    static constexpr size_t kSyncQueueDepth = 12;
    enum eSyncState : uint32_t {
        kSyncNew,
        kSyncFilling,
        kSyncDropped,
        kSyncComplete,
        kSyncReleased
    };
    struct sSyncRecord {
        CFlowBase* owner;
        uint32_t channel;
        eSyncState state;
        uint32_t attached;
        uint32_t id;  // 0 and 1 in turn: a pair is a record of id 0 and the next of id 1
        CBuffer* buffers[kSyncBuffers];
        sFrameExtraInfo info;
    };

protected:
    CFlowBase(const char* name, CObject* parent, int priority, size_t channels);

    // The generation's own work.
    virtual int CmdSetupFlow(size_t channel, const sFlowBaseSetupInfo& info) = 0;
    // The configuration commands: 0, or -1 when refused. The base keeps no DMA enables,
    // destinations or VIO output and refuses those; the others change nothing unless a
    // generation needs them.
    virtual int CmdEnableDma(size_t, uint32_t, uint32_t, bool) { return -1; }
    virtual int CmdEnableOptionalPipeDst(size_t, uint32_t) { return -1; }
    virtual int CmdEnableBEIF(size_t, bool) { return 0; }
    virtual int CmdSetVIODownScaleFactor(size_t, uint16_t) { return -1; }
    virtual int CmdSetFrameCompanionMCacheConfig(size_t, uint32_t, uint32_t) { return 0; }
    virtual int CmdSetStripConfig(size_t, const uint8_t*) { return 0; }
    virtual void CmdExitFlow(size_t channel) = 0;
    virtual void CmdStopFlow(size_t channel) = 0;
    // 0 when nothing is left to do now, 2 when a frame was dropped, 3 when a resource is missing.
    virtual int PrepareIspEngJob(size_t channel) = 0;
    // A failed job's frame holds no picture.
    virtual void ProcessIspEngJobDone(uint32_t jobId, bool failed) = 0;
    virtual void DropFrame(sFrameExtraInfo* extra, CBuffer** buffers, size_t count) = 0;
    virtual void* GetPplInfo(const sFrameExtraInfo& extra, size_t channel) = 0;
    // Gives back a pipeline info that no queued frame holds.
    virtual void ReturnPplInfo(void* pplInfo) = 0;
    // Whether the info is its frame's last pass and step: only those count as frames in flight.
    virtual bool IsFinal(const void*) const { return true; }
    // Drops the oldest queued frame of the channel with its pipeline info, counting it.
    virtual void DiscardQueuedFrame(sChannelInfoBase* info) = 0;
    // The register and table dumps the debugging properties ask for; a flow without registers
    // of its own dumps nothing.
    virtual void DumpRegisters(size_t, uint32_t, uint32_t, uint32_t, bool) {}
    virtual void DumpLutTables(size_t, uint32_t, uint32_t, uint32_t) {}
    void CmdPropertyWrite(size_t channel, uint32_t id, uint32_t value);

    void Started() override;
    void Stopped() override;
    void ChannelStarted(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long semaphore) override;
    virtual long ExtraSignalProcessor(long semaphore);
    virtual unsigned long ExtraCmdProcessor(unsigned long id, unsigned long paramBytes,
                                            unsigned long replyCapacity, void* params);

    // A job held back until the engine has room: what its submission needs.
    struct sIspJobRecord {
        uint32_t request;
        uint32_t manager;
        uint32_t jobId;
        uint32_t source;
        uint32_t groupSource;  // the job's own source when it is its frame's only job, else 36
        uint8_t lastOfGroup;   // the last job of its frame
        uint8_t deferred;
    };
    static constexpr uint32_t kGroupedJobSource = 36;
    // The flow's start and a frame's algorithm-data update: the request of the pass and the
    // algorithm data in force from here on.
    int CmdStartFlow(size_t channel, int16_t tag, uint16_t passIndex,
                     const sFlowBaseAlgDataInfo* algData);
    int CmdUpdateAlgData(size_t channel, int16_t tag, uint16_t passIndex,
                         const sFlowBaseAlgDataInfo* algData);

    // The synchronised output. A new record, queued, for a frame that asks for it; null when
    // the queue is full.
    sSyncRecord* GetSyncBuffer(const sFrameExtraInfo& extra, size_t channel);
    // Puts the four buffers into the record, each held.
    static void AttachSyncBuffers(sSyncRecord* record, CBuffer* const (&buffers)[kSyncBuffers]);
    // The frame's outputs are done (or it was dropped): the record may leave.
    void SettleSyncBuffer(sSyncRecord* record, bool dropped);
    // Sends the complete records at the head of the queue, skips the partner of a dropped one,
    // and forwards the sync input's frames in pairs.
    void CheckSyncBufferQ();
    // Gives back what the channel holds in the synchronised output; once no channel is started,
    // everything.
    void StopOutputSync(size_t channel);

    void InitChannelInfoBase(size_t channel, sChannelInfoBase* info);
    // Forgets the requests and releases the algorithm data's buffers.
    void ClearAlgData(sChannelInfoBase* info);
    // Takes `from` over into `to`: given buffers are retained before those they replace go.
    static void TakeAlgData(sFlowBaseAlgDataInfo& to, const sFlowBaseAlgDataInfo& from);
    void UnInitChannelInfoBase(sChannelInfoBase* info);
    void PostEvent(size_t channel, eEvent event);
    bool IsReadyToPrepare(sChannelInfoBase* info);
    // Whether the preview stream goes out on this frame, the decimation advancing `step` slots a
    // frame: without the pipeline-decimation service every frame's does.
    static bool ShouldOutputPreivewStrm(size_t channel, uint32_t frameNumber, float step);
    static constexpr float kPreviewSlotStep = 1.0f;
    static constexpr uint32_t kPreviewDecimationSlot = 17;
    // Takes the channel's completions that wait on its job-done input or aside, at once.
    void DrainJobDone(size_t channel);
    // Reports and drops the oldest queued frame of a full input queue.
    void DropOldestFrame(sChannelInfoBase* info);
    // Counts a dropped frame; the 256-frame report counts only the drops after the stream's
    // first second (`frameRate` frames), while it settles.
    static void CountDrop(sChannelInfoBase& d) {
        ++d.frameDropped;
        if (d.seqNum > d.frameRate)
            ++d.dropsInWindow;
    }
    void SendIspEngJobDoneAck(uint32_t jobId, bool failed = false);
    // The job id's fields.
    uint32_t JobId(size_t channel, uint32_t seqNum, uint32_t pass, uint32_t step) const {
        return flowIndex << 28 | static_cast<uint32_t>(channel & 0xF) << 24 |
               (seqNum & 0xFFFF) << 8 | (pass & 0xF) << 4 | (step & 0xF);
    }
    static size_t JobChannel(uint32_t jobId) { return jobId >> 24 & 0xF; }

    // A queued frame's record, kept after its buffers in its entry.
    struct sInFrameRecord {
        sFrameExtraInfo extra;
        void* pplInfo;
    };

    size_t m_channels;
    long prepareSignal = 0;
    CPool* inFrameEntryPool = nullptr;
    uint32_t flowIndex = 0;
    uint32_t dbgLevelA = 0;
    uint32_t dbgLevelB = 0;
    uint32_t dbgLevelC = 0;
    uint16_t dropLogLevel = 0;
    uint64_t lastServedChannel = 0;
    uint8_t startedChannelMask = 0;
    sChannelInfoBase** channelInfo = nullptr;
    CPool* jobRecPool = nullptr;
    CPool* syncBufferPool = nullptr;
    CPool* syncInEntryPool = nullptr;
    CFifo* syncQ = nullptr;
    CMsgQueue* inSyncQ = nullptr;
    uint32_t nextSyncId = 0;
    uint8_t skipSyncPartner = 0;
    uint8_t syncOutEnabled = 0;
    CMutex cmdLock;
    bool m_valid = false;

    // Posts a command to the flow's task and waits: the handler's result.
    int Post(size_t channel, int32_t id, const void* payload, size_t bytes);

private:
    struct sAck {
        uint32_t jobId;
        bool failed;
    };
    void KeepAck(const sAck& ack);
    static void ReleaseSyncBuffers(sSyncRecord* record);
    // Posts a buffer list of four with the frame's information on the channel's sync output.
    bool PostSync(size_t channel, CBuffer* const* buffers, const sFrameExtraInfo& info);
    bool TakeKeptAck(size_t channel, sAck* ack);

    static constexpr size_t kKeptAcks = 32;
    CMutex m_ackLock;
    sAck m_acks[kKeptAcks] = {};
    size_t m_ackCount = 0;
    size_t m_keptAcks = 0;
    static inline uint32_t msFlowCnt = 0;
};
