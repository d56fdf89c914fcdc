#pragma once

// The frame history of cameras that stream in synchronised groups: the frames of a group's
// channels carry a common sync tag, wait in per-channel sync queues until every member's frame
// is there, and then go out together on the group master's output.

#include <cstddef>
#include <cstdint>

#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/backend/FrameHistory/GroupStillPlan.h"
#include "camera/records/sAWBMetaData.h"

class CFrameHistoryCedar : public CFrameHistory {
public:
    static constexpr size_t kGroups = 3;
    static constexpr uint8_t kNone = 0xFF;
    static constexpr uint32_t kPropMultiCam = 0xD01;
    // The channels whose frames a group still sends; also its latch for the still's data block.
    static constexpr uint32_t kPropStillChannelMask = 0xD07;
    enum eCmdCedar : int32_t {
        kCmdFlushMasterSlaveSyncFrames = 10,
        kCmdMSControlEnable = 11,
        kCmdEnqueueEnableSet = 19,
        kCmdMultiCamSessionsCreate = 20,
    };

    // A frame waiting in a sync queue: the message, with its buffer references.
    struct sMSFrameDescriptor {
        CBuffer* buffers[kHistorySlots];
        size_t extraBytes;
        uint8_t extra[kKfxMsgMaxExtra];
        uint32_t syncTag;
        uint32_t groupSize;
        uint8_t channel;
    };

    // `syncQueueDepth` 0 turns pairing off.
    CFrameHistoryCedar(const char* name, CObject* parent, int priority, size_t historyCapacity,
                       size_t syncQueueDepth);
    ~CFrameHistoryCedar() override;
    // The multi-camera still machine's transitions, then the frame history's report.
    void Info() const override;
    CFrameHistory* CurrTMSyncInfo() override { return this; }

    // Command 11: the channels of `mask` form group 0.
    int MSControlEnable(uint32_t mask) override;
    // Command 20: up to three groups, `groups` naming each channel's (0xFF none); disabling
    // clears them all.
    int MultiCamSessionsCreate(bool enable, uint32_t count, const uint32_t* masks,
                               const uint8_t* groups);
    // Command 10: empties the rings of the channel's group and takes the channel out of it.
    int FlushMasterSlaveSyncFrames(size_t channel);
    // Command 15: the channel's latched still buffers and hue map go back, its queue stays.
    int CmdReleaseInternalBuffers(size_t channel);
    size_t SyncQueued(size_t channel) const {
        return channel < kChannels ? channelSync[channel].size : 0;
    }
    uint8_t GroupOf(size_t channel) const {
        return channel < kChannels ? channelGroup[channel] : kNone;
    }
    // The still of a group waits for the next complete group of synchronised frames.
    bool GroupCaptureWaiting() const { return MultiCapState() == kMultiCapWaiting; }
    // The multi-camera still's machine: idle, collecting the group's frames, waiting for a
    // complete group, sending it. Its events: a still starts, the group is collected, no group
    // is there yet, the group is sent.
    enum eMultiCapState : int { kMultiCapIdle, kMultiCapCheck, kMultiCapWaiting, kMultiCapOutput };
    enum eMultiCapEvent : int {
        kEvMultiCapStart,
        kEvMultiCapCollected,
        kEvMultiCapWait,
        kEvMultiCapSent
    };
    int MultiCapState() const;
    static int FSMCheckQueue(void* context, int repeat);
    static int FSMOutputMultiCap(void* context, int repeat);
    // The channel word of a snapshot for a group: the channel, the still channel mask, the group
    // bit.
    static constexpr uint64_t SnapShotGroupWord(size_t channel, uint32_t mask) {
        return channel | uint64_t{mask & 0x7FFF} << 16 | uint64_t{1} << 31;
    }
    // A snapshot whose channel word is `word` (the plain channel, or SnapShotGroupWord).
    uint32_t SnapShotWord(uint64_t word, const sFrameHistorySnapShot* request);

protected:
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;

private:
    struct sChannelSync {
        sMSFrameDescriptor** queue;  // a ring of `syncQueueDepth` from `head`
        size_t head;
        size_t size;
        bool started;
        // The white balance the channel's frames take as a slave: the last result the preview
        // camera's frame carried for the channel, or the defaults.
        sSlaveCameraAWBParam slaveAwb;
        // Whether the channel's last frame gave the preview, and the frame at which it began to.
        bool previewSeen;
        uint32_t previewFrame;
    };
    // The slave record's defaults, and the record back at them with the preview flag set.
    static sSlaveCameraAWBParam SlaveAwbDefaults();
    void SlaveStateReset(size_t channel);
    // The preview flag last seen (on) and the frame at which it turned on (0).
    void PreviewTrackReset(size_t channel);
    struct sSessionsCreate {
        uint8_t enable;
        uint32_t count;
        uint8_t groups[kChannels];
        uint32_t masks[kGroups];
    };
    struct sGroup {
        uint32_t configuredMask;
        uint32_t startedMask;
        uint8_t master;
        uint8_t startedCount;
        // The master moved to another camera since the group's last complete set of frames.
        bool masterChanged;
    };

    // Pairs the frame with its partners; owns the message's references when it returns true.
    bool MasterSlaveProcess(size_t channel, CBuffer** buffers, size_t extraBytes, void* extra);
    // Sends a complete group on the capture member's output, as preview frames or as stills by
    // the group's plan, and frees its descriptors.
    void SendGroup(size_t channel, sMSFrameDescriptor* const* members, size_t count);
    // A complete group as it is sent: its members, their plan and what storing them left.
    struct sGroupSend {
        size_t capture;  // the capture member's channel, whose outputs carry the group
        sMSFrameDescriptor* const* members;
        size_t count;
        const sGroupPlan& plan;
        const sFrameHistoryEvicted* evicted;
        const bool* stored;
        bool captureTrigger;
        bool pdeEnable;
    };
    // The capture frame types a group is sent as: a frame asked in both goes out twice.
    static constexpr uint32_t kCaptureFrameMain = 0;
    static constexpr uint32_t kCaptureFrameSifr = 1;
    static constexpr uint32_t kCaptureFrameBoth = 2;
    // The route words of the members' host metadata: the capture channel 2's group keeps their
    // own still markers, any other group takes the plan's; with the depth engine's pairing
    // `AssignPairedChannelsForPDE` writes them.
    void AssignHostRouteWords(const sGroupPlan& plan, sMSFrameDescriptor* const* members,
                              size_t count, size_t capture, bool pdeEnable);
    // The depth engine's pair: the capture frame's host metadata carries its marker from before
    // the pairing, every other member's its planned marker.
    void AssignPairedChannelsForPDE(const sGroupPlan& plan, sMSFrameDescriptor* const* members,
                                    size_t count);
    // Sends the group's members in the plan's order, as the capture frame type, every member's
    // channel under `retain`; the SIFR pass serves only the members that go out as stills. The
    // other members go out as stills of the capture member's kind.
    void SendInOrder(const sGroupSend& group, uint32_t frameType, bool retain);
    // Sends member i of the group, as preview or as still, on the capture member's outputs.
    void SendOneFrInSyncGroup(const sGroupSend& group, size_t i, uint32_t frameType);
    // Command 5 with the group bit or without frames; false when the base is to serve it.
    bool GroupSnapShot(uint64_t word, const sFrameHistorySnapShot& request, uint32_t* result);
    // Sends the group still of frame `frame` of capture channel `channel` with its partners' frames
    // of the same sync tag, all on the capture channel; a frame of no group waits for the next
    // complete group.
    void GroupCapture(size_t channel, sFrameDescriptor* frame, uint32_t frameType);
    // Serves `count` frames of the master's ring ending at `index` as group stills, `anchor`
    // and `mode` as a single channel's request takes them; without retain the older frames
    // leave every ring of the group.
    void ServeGroupRange(size_t master, size_t index, size_t anchor, size_t count, uint32_t mode,
                         uint32_t frameType);
    // Outputs a group's frames on the capture channel: the capture frame first, or last with
    // the channel's pairing; the main frames of all before any SIFR frame when both are asked.
    void OutputMultiCap(size_t channel, sFrameDescriptor* const* set, uint32_t frameType);
    // The partner's frame with the sync tag: with retain the first in its ring; without, taken
    // from the ring's head, the frames before it released. Null when none.
    sFrameDescriptor* GetSlaveFrame(size_t channel, uint32_t tag, bool retain);
    sMSFrameDescriptor* TakeTag(size_t channel, uint32_t tag);
    void Push(size_t channel, sMSFrameDescriptor* d);
    sMSFrameDescriptor* PopHead(size_t channel);
    void Free(sMSFrameDescriptor* d);
    void FlushSync(size_t channel);
    void LeaveGroup(size_t channel);
    int PostCedar(int32_t id, size_t channel, const void* payload, size_t bytes);

    sChannelSync channelSync[kChannels] = {};
    // The still being served: the capturing channel (kNone for none), its frame and, with
    // retain, the frame's ring position, the frame type, and the group's frames collected for
    // it, which the machine gives back once they are sent (`captureSetTaken`: the frames were
    // taken out of their rings; otherwise the capture frame stays its caller's and partners
    // stay in rings kept by retain).
    uint8_t groupChannel = kNone;
    sFrameDescriptor* captureFrame = nullptr;
    int capturePosition = -1;
    uint32_t captureFrameType = 0;
    sFrameDescriptor* captureSet[kChannels] = {};
    bool captureSetTaken = false;
    void* multiCapFsm = nullptr;
    void PostMultiCap(int event);
    void ReleaseCaptureSet();
    // The machine's entry actions: collect the capturing frame's group into `captureSet` (or
    // wait for a complete group), and send the collected group.
    void CheckQueue();
    void OutputCaptureSet();
    // Gives a slave's frame the white balance of its channel's record; a frame that gives the
    // preview, with its own result from since it began to and no override, keeps its own.
    void SlaveAWBProcess(sMetaData& meta);
    void ParamReset(size_t channel) override;
    bool multiCamEnabled = false;
    uint8_t startedChannels = 0;
    uint32_t groupCount = 0;
    size_t syncQueueDepth;
    uint8_t channelGroup[kChannels];
    sGroup groups[kGroups] = {};
    sMSFrameDescriptor* syncPool = nullptr;
    sMSFrameDescriptor** syncFree = nullptr;
    size_t syncFreeCount = 0;
};
