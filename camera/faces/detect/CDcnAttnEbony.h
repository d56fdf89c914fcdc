#pragma once

// The attention and occlusion filter of the infrared face camera (channel 3). It sits behind the
// face-detection filter: for each frame it crops the best face with the vision pipe and runs the
// attention and landmark networks on the neural accelerator, or, when no face is usable, runs the
// camera-occlusion network on the whole reduced image; it post-processes their outputs, writes
// the attention, engagement, occlusion and feedback results into the frame's attention section
// and hands the shared metadata on to the exposure filter. Its settings and test modes are
// property writes.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationVisPipeFennel.h"
#include "camera/abi/face_detector_results.h"
#include "camera/faces/client/CDcnProc.h"
#include "camera/faces/detect/CDcnZIDMetaManager.h"
#include "camera/faces/detect/FwDetectorFdPostProcConfig.h"
#include "camera/faces/detect/FwDetectorMtConfig.h"
#include "kfx/os/kernel.h"
#include "kfx/os/primitives.h"

class CAllocatorLinear;
class CBuffer;
class ZidAttnAlgoContainer;

class CDcnAttnEbony : public CDcnProcEbony {
public:
    static constexpr uint32_t kUserId = 0x61646D74;
    static constexpr uint16_t kAttentionProgram = 2;
    static constexpr uint16_t kLandmarkProgram = 3;
    static constexpr uint16_t kOcclusionProgram = 8;
    static constexpr size_t kChannel = 3;
    static constexpr size_t kFrameContexts = 8;
    static constexpr size_t kPayloadBytes = 40;
    static constexpr uint32_t kSharedAlign = 16384;
    static constexpr uint32_t kCropBytes = 32768;
    static constexpr uint32_t kNetInputBytes = 16384;
    static constexpr uint32_t kLandmarkOutputBytes = 8192;
    static constexpr uint32_t kDepthRows = 256;
    static constexpr uint32_t kDepthColumns = 216;
    static constexpr uint32_t kDepthRowBytes = 448;
    static constexpr uint32_t kDepthScratchBytes = kDepthRows * kDepthRowBytes;
    static constexpr uint32_t kFullWidth = 1104;
    static constexpr uint32_t kFullHeight = 1312;
    static constexpr uint32_t kCropSide = 128;

    // The frame status word, handed to FrameDone and into the attention section.
    enum eFrameStatus : uint64_t {
        attnValid = 0x1,
        attnSkipped = 0x2,
        noContext = 0x4,
        ctxValid = 0x8,
        adPreFailed = 0x400,
        adPostFailed = 0x800,
        noFace = 0x1000,
        odValid = 0x10000,
        odPreFailed = 0x20000,
        odPostFailed = 0x40000,
    };

    // The filter's settings and counters.
    struct ControlBlock {
        uint32_t outputMode;
        uint8_t skipAttentionNets;
        uint8_t noPassThrough;
        uint8_t noNetExecution;
        uint8_t netsRequested;
        uint8_t perfTest;
        uint8_t bitPerfectAd;
        uint8_t bitPerfectOd;
        uint8_t forceOd;
        uint8_t depthInput;
        uint8_t fakeAttention;
        uint8_t skipWhenLatched;
        uint8_t saveIntermediates;
        uint8_t singleFrameMode;
        uint8_t forceUsability;
        uint8_t disablePdp;
        uint8_t bypassNxr;
        uint32_t cropFormat;
        uint8_t cropFormatSet;
        FwDetectorOcStorage ocStorage;
        uint32_t flowType;
        uint32_t retryType;
        uint32_t channelCounter;
        uint8_t engagementLatched;
        uint32_t frameCount;
        uint32_t latencyCount;
        uint64_t attnPostTime;
        uint64_t latencyTotal;
        uint8_t dummyValid;
        sCIspFwDetectorADResults dummyResult;
    };

    // One frame in flight.
    struct AttnFrameContext : CDcnProcEbony::FrameContext {
        uint8_t inUse;
        uint32_t frameIndex;
        CBuffer* buffers[4];  // image, internal metadata, shared metadata, network image
        uint8_t payload[kPayloadBytes];
        size_t payloadLength;
        void* payloadAddress;
        size_t channel;
        uint8_t attnSkipped;
        uint8_t bio;
        uint64_t statusWord;
        uint8_t sent;       // its calls went to the accelerator
        uint64_t sentTick;  // kernel ticks
        // Its frame went on while a call was still out: the context and its buffers stay with
        // the accelerator until every call is answered.
        uint8_t held;
        CDcnZIDMetaManager* metaManager;
        uint8_t* adCrop;
        uint8_t* adUpright;
        uint8_t* adNetInput;
        uint8_t* attnIn;
        uint8_t* attnOut;
        uint8_t* loOut;
        uint8_t* odCrop;
        uint8_t* odNetInput;
        uint8_t* odNetOut;
        sCIspFwDetectorFace face;
        uint32_t faceIndex;
        sCIspFwDetectorADResults adResults;
        sCIspFwDetectorOdResults odResults;
    };

    CDcnAttnEbony(const char* name, CObject* parent, int priority, uint32_t value, size_t channels);
    ~CDcnAttnEbony() override;

    const ControlBlock& Control() const { return *controlBlock; }
    bool NetInitialised() const { return netInitialised != 0; }
    // Contexts holding a frame.
    long ContextsOutstanding() const;
    // Contexts whose frame went on without its calls' answers, and sets of network buffers kept
    // aside for the calls of contexts taken back, each kept until its answers come.
    size_t CallsHeld() const;
    // The board's platform number where the board's configuration does not give it.
    void PlatformSet(uint32_t platform) { m_platform = platform; }

    static void IpcDownCb(void* context);
    // A frame whose calls the accelerator has not answered in this long ends without their
    // results; its context stays with the calls until they are answered, as the accelerator may
    // still read the inputs and write the outputs.
    static constexpr uint32_t kCallExpiryMs = 200;

    // The image's attention filter, which the host's properties reach.
    static constinit CDcnAttnEbony* instance;

protected:
    FrameContext* ctxs(size_t index) override;
    int PostProcessor(size_t index) override;
    void CmdPropertyWrite(const sPropertyCmd& cmd) override;
    void CmdPropertyRead(sPropertyCmd&) override {}
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    void LateReply(uint32_t index, uint16_t tag, uint32_t program) override;

private:
    struct Resource;

    int ResourceInitialize();
    void ResourceRelease();
    // Under the resource lock: frees the resource and hands back its allocator, whose block the
    // caller gives back.
    CAllocatorLinear* ResourceReleaseLocked();
    void InitializeOnce();
    void VisPipeSelfTest();
    uint32_t ChipId() const;

    void AdFrameProcessor(size_t index);
    int PreProcessor(AttnFrameContext& ctx);
    void OdFrameProcessor(size_t index);
    int OdPreProcessor(AttnFrameContext& ctx);
    int OdPostProcessor(size_t index);
    int AdPostProcessor(size_t index);
    void FrameProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                        void* extra);
    void Submit(size_t index, const uint16_t* programs, size_t count);
    void SendCalls(size_t index);
    void EndFramesInFlight();
    CDcnAttnEbony(const char* name, CObject* parent, int priority, uint32_t value, size_t channels,
                  kfx::os::SemaphoreId expiry);
    void ExpireContexts();
    void ExpiryArm();
    // A call of the context was sent and its answer has not come.
    static bool CallsOut(const AttnFrameContext& c);
    // Every call of a held context is answered: the context is free again.
    void CallAnswered(size_t index);
    // With no context free: the context of the calls longest unanswered, taken back with a
    // spare set of network buffers, its own kept aside until its calls are answered (with every
    // spare set aside, the one out longest is given up); or -1 when none is held.
    long TakeBackHeld();
    // No answer can come (the link or the buffers are gone): every held context and every set
    // kept aside is free again.
    void FreeHeld();
    long SignalProcessor(long semaphore) override;
    void FreeContext(size_t index);
    void FrameDone(size_t channel, size_t count, CBuffer** buffers, size_t payloadLength,
                   const void* payload, long contextIndex, uint64_t statusWord);
    void FrameOutput(size_t channel, size_t count, CBuffer** buffers, size_t payloadLength,
                     const void* payload);
    static void ReleaseBuffers(CBuffer** buffers, size_t count);

    ControlBlock* controlBlock = nullptr;
    Resource* resource = nullptr;
    // The resource between the filter's task and the link-down call-back. The call-back runs
    // under the client's access lock, so this lock is never held while the client is asked.
    kfx::os::ResourceId resourceLock = 0;
    uint32_t linkDowns = 0;  // link-down call-backs seen, under the lock
    uint8_t netInitialised = 0;
    long m_toSend = -1;  // the context whose calls go out once the frame road leaves the lock
    kfx::os::SemaphoreId m_expirySemaphore = 0;
    kfx::os::sTimer* m_expiryTimer = nullptr;
    uint32_t m_platform = 0;
};

// The current generation's attention filter: the same filter under its own name.
class CDcnAttnFennel : public CDcnAttnEbony {
public:
    using CDcnAttnEbony::CDcnAttnEbony;
};
