#pragma once

// The frame history: between the capture filter and the algorithm control of every camera
// channel. Each captured frame passes through it; while a channel's history has a depth, the
// channel's most recent frames stay in its ring and the frame leaving the ring may travel with
// the preview frame. It relays the local-tone-mapping and tone-curve buffers, keeping the latest
// of each, and counts the preview frames that the algorithm control did not take.

#include <cstddef>
#include <cstdint>

#include "camera/backend/FrameHistory/CFrameHistoryRing.h"
#include "camera/backend/FrameHistory/StillPasses.h"
#include "kfx/core/CFilter.h"

struct sMetaData;

// A still request: which frames of the history to send again as stills. The fields before
// `retain` are the command's own and are not read from the caller's record.
struct sFrameHistorySnapShot {
    uint64_t channel;  // the command's channel word
    uint8_t posted;    // set by the poster
    uint8_t reserved9[3];
    uint32_t result;  // the answer: 0 served, else refused
    uint8_t reserved16[4];
    uint16_t retain;  // nonzero: served frames stay in the history
    uint16_t num;     // frames requested; 0 counts as 1 in selection mode
    uint16_t fstype;  // 0 oldest, 1 nearest to `ts`, 2 newest
    uint64_t ts;
    uint32_t mode;  // bracketing mode of each still; 0xFFFFFFFF for none
    uint32_t bktag;
    uint32_t rqtype;  // 0: select by `fstype`; else serve `frameIdx`
    uint8_t frameIdx[8];
    uint32_t frameType[8];  // 0 main, 1 SIFR, 2 both (Also `eCIspCaptureFrameType`)
};
static_assert(offsetof(sFrameHistorySnapShot, result) == 12 &&
              offsetof(sFrameHistorySnapShot, retain) == 20);

// The payloads that follow the channel word of the property commands: the write, and the read
// with the value written back.
struct sFhCmdProperty {
    uint32_t property;
    uint32_t value;
};

// A frame a still request lists: its ring position when it is served, the frames served before
// it having left the ring, and whether it stays there.
struct sListedFrame {
    size_t position;
    bool keep;
};
void ListedPositions(const uint8_t* frameIdx, size_t num, bool retain, sListedFrame* out);

// How a channel's stills go out: in one pass, or in two on the pass machine.
enum eFrameHistoryCaptureMode : uint32_t {
    kCaptureModeSinglePass = 0,
    kCaptureModeMultiPass = 1,
    kCaptureModeSinglePassAlt = 2,  // one pass, as mode 0
};

// What a synchronised slave camera's frames get.
enum eFrameHistorySlaveCamProcMode : uint32_t {
    kSlaveProcessAll = 0,
    kSlaveProcessRawOnly = 1,
    kSlaveProcessNone = 2,
};

// The kind of a reprocessing session, which decides where its frames go: the preview output, or
// the strip process with one or two split planes.
enum eGeneralProcessingType : uint32_t {
    kGeneralProcessFrame = 0,
    kGeneralProcessSplitImage = 1,
    kGeneralProcessSplitImagePair = 2,
};

class CFrameHistory : public CMultiFilter {
public:
    static constexpr size_t kChannels = 6;
    static constexpr size_t kInputsPerChannel = 6;
    static constexpr size_t kOutputsPerChannel = 8;
    static constexpr size_t kPoolsPerChannel = 3;
    static constexpr size_t kSettingsEntries = 12;
    // How long a still waits for its frame's focus metadata, in ticks (ms).
    static constexpr int kAfMetaWaitTicks = 2;
    static constexpr uint32_t kDropWindow = 256;
    static constexpr uint32_t kDropCountFrom = 30;

    enum eInput : size_t {
        kInCapture = 0,
        kInReprocess = 1,
        kInLtm = 2,
        kInToneCurve = 3,
        kInVisionResize = 4,
        kInVisionResize1 = 5,
    };
    enum eOutput : size_t {
        kOutPreview = 0,  // "FrameHistoryOut"
        kOutSink = 1,     // "FrameHistorySink"
        kOutLtm = 2,      // "FrameHistoryLTM"
        kOutToneCurve = 3,
        kOutStripProcess = 4,
        kOutPde = 5,
        kOutVisionResize = 6,
        kOutSpd = 7,
    };
    enum eCmd : int32_t {
        kCmdReset = 0,
        kCmdPropertyWrite = 1,
        kCmdPropertyRead = 2,
        kCmdRegisterBankOpModeSet = 3,
        kCmdDepthSet = 4,
        kCmdSnapShot = 5,
        kCmdGeneralProcessSessionStart = 6,
        kCmdGeneralProcessSessionStop = 7,
        kCmdFlushCapturedFrames = 8,
        kCmdCaptureConfig = 9,
        kCmdSuspendQueue = 12,
        kCmdPtsRangeGet = 13,
        kCmdLockLtm = 14,
        kCmdSlaveCameraProcessingConfig = 16,
        kCmdBracketingTuningSet = 17,
        kCmdPdeEnable = 18,
        kCmdReleaseInternalBuffers = 15,
        kCmdEnqueueFrameEnable = 19,
        kCmdLast = 20,
    };
    enum ePool : size_t {
        kPoolHostMeta = 0,
        kPoolMeta = 1,
        kPoolHueMap = 2,
    };
    enum eProperty : uint32_t {
        kPropAttachOldFrame = 0xD00,
        kPropHoldBetweenPasses = 0xD02,
        kPropOptionD03 = 0xD03,
        kPropCaptureAltPass = 0xD04,
        kPropSuspend = 0xD05,
        kPropEnqueueEnable = 0xD06,
    };

    // `historyCapacity` entries hold the frames of every channel's ring together.
    CFrameHistory(const char* name, CObject* parent, int priority, size_t historyCapacity);
    ~CFrameHistory() override;
    void Info() const override;
    // The frame history that answers for the synchronised cameras: this object.
    virtual CFrameHistory* CurrTMSyncInfo() { return this; }
    // The channels of `mask` become one synchronised group, whose frames leave together; 0
    // ends it. A history that pairs no frames has no group to form.
    virtual int MSControlEnable(uint32_t) { return -1; }
    // The rings, pools and task were all made.
    bool Valid() const { return m_valid; }

    // Setters, run in the caller's task: 0 when the filter's task took the command.
    int Reset(size_t channel);
    int PropertyWrite(size_t channel, uint32_t property, uint32_t value);
    int PropertyRead(size_t channel, uint32_t property, uint32_t* value);
    int RegisterBankOpModeSet(size_t channel, uint32_t mode);
    // A depth above the history's capacity is refused and leaves the ring empty and off.
    int DepthSet(size_t channel, uint16_t depth, uint16_t scheme);
    // 0 when the frames were sent as stills, 1 when the request was refused or a still was lost.
    uint32_t SnapShot(size_t channel, const sFrameHistorySnapShot* request);
    int FlushCapturedFrames(size_t channel);
    // The host's words: an `eFrameHistoryCaptureMode`, an `eFrameHistorySlaveCamProcMode`.
    int CaptureConfig(size_t channel, uint32_t mode);
    int SlaveCameraProcessingConfig(size_t channel, uint32_t mode);
    int LockLTM(size_t channel, bool locked);
    // The channel's depth engine takes its frames from the flow's history output; the second
    // flag is not used.
    int PDEEnable(size_t channel, bool enable, bool);
    // Reprocessing sessions, shared by all channels: a session id is a slot 0-9. 0, or
    // 0xFFFFFFFF when every slot is taken (start) or the id is not a slot (stop).
    static constexpr size_t kSessions = 10;
    static constexpr uint16_t kNoSession = 0xFFFF;
    // `type`: an `eGeneralProcessingType`.
    uint32_t GeneralProcessSessionStart(uint32_t type, uint16_t* session);
    uint32_t GeneralProcessSessionStop(uint16_t session, uint16_t* active);
    // A suspended ring takes no new frames.
    int SuspendQueue(size_t channel, uint16_t suspend);
    // The presentation times of the oldest and newest held frames; 0 for none.
    int PTSRangeGet(size_t channel, uint64_t* oldest, uint64_t* newest);
    // Every frame enters the ring (synchronised cameras: the whole group when `group`).
    int EnqueueFrameEnable(size_t channel, bool enable, bool group);
    // The per-bracket pass types of the next bracket sequence: `kBracketingTuningBytes` bytes.
    int BracketingTuningSet(size_t channel, const uint8_t* tuning);

    // Read from the filter's task only, or while it is stopped.
    size_t Depth(size_t channel) const {
        return channel < kChannels ? historyQueue[channel]->Depth() : 0;
    }
    size_t HeldFrames(size_t channel) const {
        return channel < kChannels ? historyQueue[channel]->Count() : 0;
    }
    uint32_t FramesDropped(size_t channel) const {
        return channel < kChannels ? channelDescr[channel].framesDropped : 0;
    }
    uint32_t RegisterBankOpModeGet(size_t channel) const {
        return channel < kChannels ? channelDescr[channel].bankOpMode : 0;
    }
    CPool* FramePool() const { return framePool; }
    // The state of the channel's multi-pass output: 0 idle, 1 waiting for the next pass, 2
    // sending a pass.
    enum eMultiPassState : int { kPassIdle = 0, kPassWaiting = 1, kPassOutput = 2 };
    enum eMultiPassEvent : int {
        kEvPassStart = 0,
        kEvPassNext = 1,
        kEvPassHold = 2,
        kEvPassDone = 3
    };
    int MultiPassState(size_t channel) const;
    // Entry actions of the idle and output states; the context is the channel's descriptor.
    static int FSMChMultiPassInit(void* context, int repeat);
    static int FSMChMultiPassOutput(void* context, int repeat);

protected:
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void Stopped() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    virtual void ParamReset(size_t channel);

    // The suspension of a channel's ring: `hold` keeps it across a later release.
    void SuspendSet(size_t channel, bool suspended, bool hold) {
        if (channel < kChannels) {
            channelDescr[channel].suspended = suspended;
            channelDescr[channel].suspendHold = hold;
        }
    }
    bool KeepsStillSettings(size_t channel) const {
        return channel < kChannels && (channelDescr[channel].bktag & (1u << 16)) != 0;
    }
    void EnqueueEnableSet(size_t channel, bool enable) {
        if (channel < kChannels)
            channelDescr[channel].enqueueEnable = enable;
    }
    // A still ends the suspension of the channel's ring unless the suspension is held.
    void SuspensionEndForStill(size_t channel) {
        if (channel < kChannels && !channelDescr[channel].suspendHold)
            channelDescr[channel].suspended = false;
    }
    bool Suspended(size_t channel) const {
        return channel < kChannels && channelDescr[channel].suspended;
    }
    void FlushRing(size_t channel) {
        if (channel < kChannels)
            historyQueue[channel]->FlushFrameHistory();
    }
    // Sends a stored frame as a still in the passes of the channel's capture mode, one after
    // another, or held between passes until the next pass is asked for (`MultiPassNext`). The
    // entry is the history's until the last pass has gone. False when the channel is busy with
    // another one.
    bool MultiPassStart(size_t channel, sFrameDescriptor* entry);
    void MultiPassNext(size_t channel);
    // The channel's oldest stored frame, out of its ring; null when there is none.
    sFrameDescriptor* TakeOldestFrame(size_t channel) {
        return channel < kChannels ? historyQueue[channel]->TakeOldest() : nullptr;
    }
    uint32_t StillChannelMask() const { return stillChannelMask; }
    uint32_t SlaveProcMode(size_t channel) const {
        return channel < kChannels ? channelDescr[channel].slaveProcMode : 0;
    }
    void SlaveProcModeSet(size_t channel, uint32_t mode) {
        if (channel < kChannels)
            channelDescr[channel].slaveProcMode = static_cast<eFrameHistorySlaveCamProcMode>(mode);
    }
    bool PdeEnabled(size_t channel) const {
        return channel < kChannels && channelDescr[channel].pdeEnable;
    }
    void StillMarkerSet(size_t channel, uint8_t marker) {
        if (channel < kChannels)
            channelDescr[channel].stillMarker = marker;
    }
    // Stores the frame of a capture message in the channel's ring (not while suspended or at
    // depth 0); the frame that leaves the ring is handed out. With `replace` a ring of depth 1
    // takes the frame in place of the one it holds instead of keeping the better of the two.
    // True when the frame was kept.
    bool StoreFrame(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes, void* extra,
                    bool replace, sFrameHistoryEvicted* evicted);
    bool EnqueueEnabled(size_t channel) const {
        return channel < kChannels && channelDescr[channel].enqueueEnable;
    }
    // Forms the pass descriptors of a still and sends each; false when one was lost.
    bool CaptureProcess(size_t channel, sFrameDescriptor* entry, uint32_t frameType);
    // The ring index of the frame nearest to `ts`; -1 for an empty ring.
    long PickFrameHistoryFrame(size_t channel, uint64_t ts) const;
    CFrameHistoryRing* Ring(size_t channel) const {
        return channel < kChannels ? historyQueue[channel] : nullptr;
    }
    bool Retains(size_t channel) const {
        return channel < kChannels && channelDescr[channel].retain;
    }
    // A frame the still request serves, at `position` of the frames it takes from the ring: its
    // still fields, its LTM replacement under a bracketing `mode` (0xFFFFFFFF none), and at the
    // anchor the LTM and metadata that the request's stills keep. `ownMarker`: it goes out as a
    // still of its own (still marker 1), not as a member of a group.
    void MarkServed(size_t channel, sFrameDescriptor* entry, size_t position, size_t anchor,
                    uint32_t mode, uint32_t frameType, bool ownMarker);
    // A snapshot's settings of a channel, as a request for a group sets them on every channel.
    void SnapShotParamsSet(size_t channel, bool retain, uint32_t bktag, uint16_t selectionType) {
        if (channel < kChannels) {
            channelDescr[channel].retain = retain;
            channelDescr[channel].bktag = bktag;
            channelDescr[channel].selectionType = selectionType;
            channelDescr[channel].bracketCounter = 0;
        }
    }
    void StillChannelMaskSet(uint32_t mask) { stillChannelMask = stillChannelMaskLatch = mask; }
    void RetainSet(size_t channel, bool retain) {
        if (channel < kChannels)
            channelDescr[channel].retain = retain;
    }
    // The ring index that the host asked for, which a still's host metadata reports;
    // `kNoRequestIndex` when the still answers no listed request.
    static constexpr uint32_t kNoRequestIndex = 0xFF;
    void RequestIndexSet(size_t channel, uint32_t index) {
        if (channel < kChannels)
            channelDescr[channel].requestIndex = index;
    }
    uint8_t StillMarker(size_t channel) const {
        return channel < kChannels ? channelDescr[channel].stillMarker : 0;
    }
    void ResetCaptureParamsOf(size_t channel) {
        if (channel < kChannels)
            ResetCaptureParams(channel);
    }
    // Sends the frame of a capture message as a still on `outputChannel`, held in an entry of the
    // history while it goes out; false when it could not be sent.
    bool CaptureMessage(size_t outputChannel, size_t input, CBuffer** buffers, size_t extraBytes,
                        void* extra, uint32_t frameType);
    // The still's latched buffers and the hue map of the frame being handled go back.
    void ReleaseInternalBuffers(size_t channel);
    // The hue map of the frame being handled: the one taken before goes back, and a frame that
    // asks for one and has the buffer that allows it takes one from the channel's pool.
    void HueMapTake(size_t channel, bool asked, CBuffer* allowing);
    // Sends a frame's message on the channel's preview output.
    void OutputPreviewFrame(size_t channel, CBuffer** buffers, size_t extraBytes, void* extra,
                            const sFrameHistoryEvicted& evicted, bool fromRing);

private:
    struct ChFrameHistoryDescr {
        CFrameHistory* owner;
        size_t channel;
        uint32_t registerBank;
        uint32_t bankOpMode;
        // The flat indexes of the channel's host-metadata, frame-metadata and hue-map pools.
        size_t hostMetaPoolIndex;
        size_t metaPoolIndex;
        size_t hueMapPoolIndex;
        uint16_t selectionType;
        bool attachOldFrame;
        bool holdBetweenPasses;
        bool lastHoldBetweenPasses;
        bool optionD03;
        bool captureAltPass;
        bool suspended;
        bool suspendHold;
        uint32_t bktag;
        bool enqueueEnable;
        bool ltmLocked;
        bool pdeEnable;
        eFrameHistorySlaveCamProcMode slaveProcMode;
        uint32_t dropsInWindow;
        uint32_t framesDropped;
        uint32_t dropCountFrom;
        CBuffer* cachedBuffers[4];
        bool retain;
        uint32_t requestIndex;
        uint32_t bracketCounter;
        eFrameHistoryCaptureMode captureMode;
        eFrameHistoryCaptureMode requestedCaptureMode;
        uint8_t passCount;
        uint8_t passIndex;
        bool stopRequested;
        sFrameDescriptor* multiPassFrame;
        uint8_t stillMarker;
        uint32_t stillAltHostMeta;
        CBuffer* stillLtmBuffer;
        CBuffer* stillMetaBuffer;
        CBuffer* hueMapBuffer;  // taken for the frame being handled
        uint8_t bracketingTuning[kBracketingTuningBytes];
    };
    void UpdateCaptureMode(ChFrameHistoryDescr& d);
    // The slots of a stored frame from a capture message; the host-metadata block of the
    // history's own that it holds is returned with a retain for the caller to give back.
    CBuffer* StoredSlots(size_t channel, CBuffer** buffers, CBuffer** slots);
    // The host-metadata block a stored frame keeps, retained; null without one.
    CBuffer* StoredHostMeta(size_t channel, const sMetaData& meta, CBuffer** buffers);
    // A new block from the channel's host-metadata pool made from `source`; null when none is
    // free.
    CBuffer* FreshHostMeta(size_t channel, const sMetaData& meta, CBuffer* source, int frame);
    uint32_t SetMultiPassPerBracket(ChFrameHistoryDescr& d, const sMetaData& meta,
                                    uint32_t descriptor);

    int Post(size_t channel, int32_t id, const void* payload, size_t bytes, void* reply,
             size_t replyBytes);
    void CaptureFrame(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes,
                      void* extra);
    void Relay(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes, void* extra);
    // The vision resize's images: the vision image to face detection, the infrared companion's
    // to the depth engine, and the frame's host metadata on to the sink.
    void VisionRelay(size_t channel, size_t input, CBuffer** buffers, size_t count,
                     size_t extraBytes, void* extra);
    // What the flow's history output reads of a frame that went the preview way.
    static void MarkHistoryOutput(const ChFrameHistoryDescr& d, size_t depth, sMetaData& m);
    void ApplyDepth(size_t channel, uint16_t depth, uint16_t scheme);
    void PropertySet(size_t channel, uint32_t property, uint32_t value);
    bool PropertyGet(size_t channel, uint32_t property, uint32_t* value) const;
    void ReleaseCached(size_t channel);
    uint32_t SnapShotProcess(size_t channel, const sFrameHistorySnapShot& request);
    // Sends `count` frames ending at ring index `index` as stills; false when one was lost.
    bool FramesProcess(size_t channel, size_t index, size_t anchor, size_t count, uint32_t mode,
                       uint32_t frameType);
    void MarkStill(sFrameDescriptor* entry, uint32_t mode, uint32_t frameType);
    // 0 when the still was posted; -1 when a buffer was missing or the post failed.
    int StillOutput(size_t channel, sFrameDescriptor* entry, uint32_t passInfo, uint32_t frameType);
    // The still's latched LTM and metadata buffers go back; the request's tag, retain and bracket
    // count are cleared.
    void ResetCaptureParams(size_t channel);

    // A reprocessing request on input 1: its session must be started.
    void GeneralProcessing(size_t channel, size_t count, CBuffer** buffers);
    // Keeps the channel's tuning buffers of this moment, in place of those kept before.
    void CacheSetting(size_t channel, uint32_t frameNumber);
    void ClearCachedSetting(size_t channel);

    struct sSession {
        eGeneralProcessingType type;
        bool active;
    };
    sSession sessions[kSessions] = {};
    size_t m_historyCapacity;
    CPool* framePool = nullptr;
    CPool* settingsPool = nullptr;
    CFrameHistoryRing* historyQueue[kChannels] = {};
    // One entry of `settingsPool` per channel: its tuning buffers, with the frame number taken.
    CFrameHistoryRing* cachedSettingsQueue[kChannels] = {};
    ChFrameHistoryDescr channelDescr[kChannels] = {};
    void* multiPassFsm[kChannels] = {};
    // Channels that still owe a still output, and the mask as last set.
    uint32_t stillChannelMask = 0;
    uint32_t stillChannelMaskLatch = 0;
    bool m_valid = false;
};
