#pragma once

// The AI camera's filter: it finds, tracks and describes faces and objects on up to six camera
// channels. Its settings arrive as property writes, posted to its own task; frames arrive on each
// channel's port 0 as lists of four buffers (internal metadata, host metadata, luma pyramid,
// chroma pyramid). Every frame is counted; bypassed and decimated frames go back at once. A frame
// that is processed runs the detector and saliency networks on its scaled picture, the tracker
// and attribute networks on crops, and leaves with its metadata block on the channel's output.

#include <cstddef>
#include <cstdint>

#include "camera/faces/client/CDcnProc.h"
#include "camera/faces/client/CNxrClient.h"
#include "camera/faces/scene/ac_frame_input.h"
#include "kfx/core/CFilter.h"
#include "kfx/os/primitives.h"

class CBuffer;
class CPipe;
class CProfileUtility;

// On the network filters' base: the same channels, ports and property payload, but the
// property write is command 0.
class CAICamProc : public CDcnProc {
public:
    // inputs, outputs and pools are per port.
    CAICamProc(const char* name, CObject* parent, int priority, uint32_t value, size_t channels,
               size_t inputs, size_t outputs, size_t pools)
        : CDcnProc(name, parent, priority, value, channels, inputs, outputs, pools) {
        if (!instance)
            instance = this;
    }
    ~CAICamProc() override {
        if (instance == this)
            instance = nullptr;
    }
    // The first scene analysis made, which the host's properties reach.
    static inline constinit CAICamProc* instance = nullptr;
    void Info() const override { CMultiFilter::Info(); }

    int PropertyWrite(size_t channel, uint32_t id, uint32_t value) {
        return PostPropertyCmd(0, channel, id, value);
    }
};

class CAICamProcQnfd2 : public CAICamProc {
public:
    static constexpr size_t kMaxChannels = 6;
    static constexpr size_t kFrameBuffers = 4;
    static constexpr size_t kPostPipeDepth = 10;
    static constexpr uint32_t kMetaBytes = 12672;
    static constexpr uint16_t kModelIndexs[5] = {9, 10, 11, 12, 13};

    // A channel's counters (the statistics, cleared at its first start) and settings.
    struct ControlBlock {
        uint64_t firstFrameTime;
        uint32_t framesSeen;
        uint64_t lastFrameTime;
        uint32_t lastFrameNumber;
        uint32_t framesStarted;
        uint32_t contextsDrained;
        uint32_t channelStarts;
        uint8_t bypass;
        uint8_t unitTestInput;
        uint8_t testBitPerfect;
        uint8_t offlineEvalMode;
        uint8_t loadExternalArgb;
        uint8_t appendCornerFaces;
        uint8_t enableTrk;
        uint8_t enableDaOnly;
        uint8_t trkRestart;
        uint8_t enableAttr;
        uint8_t enableAttrOfflineTest;
        uint8_t metaEnableDebug;
        uint8_t metaEnableReplay;
        uint8_t skipTrkRestoreExtState;
        uint8_t enableSaliency;
        uint8_t enableSaliencyHW;
        uint8_t enableOd;
        uint8_t enableDet;
        uint8_t errorNotify;
        uint8_t privDebug;
        uint8_t saveIntermediateOutput;
        uint32_t saveInputCount;
        uint32_t frameCount;
        uint8_t frameDecimation;
        uint16_t attrMpEn;
        uint16_t trkMpEn;
    };

    CAICamProcQnfd2(const char* name, CObject* parent, int priority, uint32_t value,
                    size_t channels);
    ~CAICamProcQnfd2() override;
    void Info() const override {}

    // The metadata block's size, with the replay area when channel 0 carries it.
    uint32_t MetaDataSize() const;
    // Null for a channel outside the filter.
    const ControlBlock* Control(size_t channel) const {
        return channel < m_channels ? m_control[channel] : nullptr;
    }
    bool ModelsLoaded() const { return m_modelsLoaded != 0; }
    bool LinkDown() const { return m_linkDown != 0; }

    // Loads the five networks and carves their shared block: 1 when they are loaded and the link
    // is up, 0 once loaded now, -1 when the accelerator's client is not ready (or its link went
    // down meanwhile): one try, so that the caller's task goes on; the next frame, channel start
    // or 0x1B0C tries again.
    int Enable();
    // The network's record (0 detector, 1 and 2 the tracker's programs, 3 attribute, 4
    // saliency), and the shared block; for a look from outside.
    const CNxrModelInfo* Model(size_t i) const;
    CNxrSharedMemoryHandle SharedBlock() const;
    // The stages' time profile; null while the networks are not set up.
    const CProfileUtility* Profiler() const;

    // The client's data call-back: `context` is the filter.
    static void NetProcDone(void* record, uint32_t size, void* context);
    // The client's link-down call-back.
    static void IpcDownCb(void* context);
    // Frames whose buffers the filter has given back.
    uint32_t FramesDone() const { return m_framesDone; }
    // Network calls that found no completion in time: detector, saliency, tracker, attribute.
    uint32_t Timeouts(size_t stage) const { return stage < 4 ? m_timeouts[stage] : 0; }
    // Frames whose metadata block the output pipe refused.
    uint32_t MetaPostFailures() const { return m_metaPostFailed; }

protected:
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;

private:
    struct Resource;
    struct Context;
    int ResourceInitialize();
    void ResourceRelease();

    // 0, or -1 for a load of the networks (0x1B0C) that failed.
    int CmdPropertyWrite(const sPropertyCmd& cmd);
    void DumpInputs(CBuffer** buffers, size_t count);
    void ReleaseFrame(CBuffer** buffers, size_t count);

    // The stages of a frame that holds a context.
    void ProcessFrame(Context& ctx, ControlBlock& c);
    int PreProcessor(Context& ctx, const ControlBlock& c);
    void DetPostProcessor2(bool runDet, bool runSal, Context& ctx, const ControlBlock& c);
    void TrkPreProcessor(Context& ctx, const ControlBlock& c);
    void TrkPostProcessor(Context& ctx, const ControlBlock& c);
    uint32_t AttrSetNetOutputSym(Context& ctx, const ControlBlock& c);
    void AttrPreProcessor(Context& ctx, const ControlBlock& c, uint32_t procedure);
    void AttrPostProcessor(Context& ctx);
    // One crop of the frame's pyramid into `dest` on the computer-vision pipe; -1 when it was not
    // made.
    int AcCropFromYuvPyramid(const AcCropResizeCfg& crop, const AcFrameInput& input, uint8_t* dest,
                             const ControlBlock& c, uint32_t packType);
    // Sends one call and waits up to 1000 ticks on `done` with the resource lock given back;
    // `send` answers 0 once the call is out. NotMade when it was not sent or the link went down
    // meanwhile (the shared buffers may be gone: nothing of the call is to be read).
    // The call a stage waits for: a reply that names another program or frame is not its own
    // (one that came after its stage gave up on it, or another stage's on a shared semaphore).
    struct PendingCall {
        volatile uint32_t program;
        volatile uint16_t tag;  // the frame number's low 16 bits, as in the call's cookie
        volatile uint8_t waiting;
        volatile uint8_t channel;  // the cookie's upper half: the tracker's and attribute's channel
    };
    enum class CallEnd : uint8_t { Replied, NotMade, TimedOut };
    template <typename Send>
    CallEnd CallOut(CSemaphore& done, PendingCall& pending, uint32_t program, uint32_t frame,
                    size_t channel, Send send);
    // A tracker or attribute program's call and its wait, and how it ended; the output of a call
    // that ran out of time is set aside until its late reply.
    CallEnd CallProgram(Context& ctx, size_t model, size_t slot,
                        const CDcnProcEbony::NetBufferLists&, uint32_t procedure);
    // Logs a call without completion and tells the host when the channel asks for it.
    void NetTimeout(size_t stage, const char* text, int status, const ControlBlock& c);
    void FrameDone(Context& ctx, uint32_t flags);

    size_t m_channels = 0;
    uint8_t m_modelsLoaded = 0;
    uint8_t m_linkDown = 0;
    uint32_t m_sequence = 0;
    Resource* m_resource = nullptr;
    // The shared block between the frame road and the link-down call-back. The call-back runs
    // under the client's access lock, so this lock is never held while the client is asked for
    // its own: calls to the client go out with it given back.
    kfx::os::ResourceId m_resourceLock = 0;
    uint32_t m_linkDowns = 0;   // link-down call-backs seen, under the lock
    uint32_t m_framesIn = 0;    // frames that carried a luma pyramid: the input dumps' number
    uint32_t m_framesDone = 0;  // frames given back
    uint32_t m_timeouts[4] = {};
    uint32_t m_metaPostFailed = 0;
    ControlBlock* m_control[kMaxChannels] = {};
    CPipe* m_postPipe[kMaxChannels] = {};
};
