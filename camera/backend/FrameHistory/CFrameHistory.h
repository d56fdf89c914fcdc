#pragma once

// The frame history: between the capture filter and the algorithm control of every camera
// channel. Each captured frame passes through it; while a channel's history has a depth, the
// channel's most recent frames stay in its ring and the frame leaving the ring may travel with
// the preview frame. It relays the local-tone-mapping and tone-curve buffers, keeping the latest
// of each, and counts the preview frames that the algorithm control did not take.

#include <cstddef>
#include <cstdint>

#include "camera/backend/FrameHistory/CFrameHistoryRing.h"
#include "kfx/core/CFilter.h"

class CFrameHistory : public CMultiFilter {
public:
    static constexpr size_t kChannels = 6;
    static constexpr size_t kInputsPerChannel = 6;
    static constexpr size_t kOutputsPerChannel = 8;
    static constexpr size_t kPoolsPerChannel = 3;
    static constexpr size_t kSettingsEntries = 12;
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
        kCmdFlushCapturedFrames = 8,
        kCmdSuspendQueue = 12,
        kCmdPtsRangeGet = 13,
        kCmdLockLtm = 14,
        kCmdSlaveCameraProcessingConfig = 16,
        kCmdPdeEnable = 18,
        kCmdLast = 20,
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
    // The rings, pools and task were all made.
    bool Valid() const { return m_valid; }

    // Setters, run in the caller's task: 0 when the filter's task took the command.
    int Reset(size_t channel);
    int PropertyWrite(size_t channel, uint32_t property, uint32_t value);
    int PropertyRead(size_t channel, uint32_t property, uint32_t* value);
    int RegisterBankOpModeSet(size_t channel, uint32_t mode);
    // A depth above the history's capacity is refused and leaves the ring empty and off.
    int DepthSet(size_t channel, uint16_t depth, uint16_t scheme);
    int FlushCapturedFrames(size_t channel);
    int LockLTM(size_t channel, bool locked);
    // A suspended ring takes no new frames.
    int SuspendQueue(size_t channel, uint16_t suspend);
    // The presentation times of the oldest and newest held frames; 0 for none.
    int PTSRangeGet(size_t channel, uint64_t* oldest, uint64_t* newest);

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
    CPool* FramePool() const { return framePool; }

protected:
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    virtual void ParamReset(size_t channel);

private:
    struct ChFrameHistoryDescr {
        uint32_t registerBank;
        uint32_t bankOpMode;
        uint16_t selectionType;
        bool attachOldFrame;
        bool holdBetweenPasses;
        bool optionD03;
        bool captureAltPass;
        bool suspended;
        bool suspendHold;
        uint32_t bktag;
        bool enqueueEnable;
        bool ltmLocked;
        bool pdeEnable;
        uint32_t slaveProcMode;
        uint32_t dropsInWindow;
        uint32_t framesDropped;
        uint32_t dropCountFrom;
        CBuffer* cachedBuffers[4];
    };

    int Post(size_t channel, int32_t id, const void* payload, size_t bytes, void* reply,
             size_t replyBytes);
    void CaptureFrame(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes,
                      void* extra);
    void OutputPreviewFrame(size_t channel, CBuffer** buffers, size_t extraBytes, void* extra,
                            const sFrameHistoryEvicted& evicted, bool fromRing);
    void Relay(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes, void* extra);
    void ApplyDepth(size_t channel, uint16_t depth, uint16_t scheme);
    void PropertySet(size_t channel, uint32_t property, uint32_t value);
    bool PropertyGet(size_t channel, uint32_t property, uint32_t* value) const;
    void ReleaseCached(size_t channel);

    size_t m_historyCapacity;
    CPool* framePool = nullptr;
    CPool* settingsPool = nullptr;
    CFrameHistoryRing* historyQueue[kChannels] = {};
    ChFrameHistoryDescr channelDescr[kChannels] = {};
    bool m_valid = false;
};
