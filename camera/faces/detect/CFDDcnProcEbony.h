#pragma once

// The face-detection filter of the infrared face camera (channel 3). For each infrared frame that
// asks for it, it converts the 16-bit image into the face network's 8-bit input, runs the
// network on the neural accelerator through the client, turns the output into faces with the
// face post-processor, writes them into the frame's face section and hands the frame on to the
// attention filter. Depth frames are checked and handed on without a network call. Its settings
// and test modes are property writes; it keeps a log of the first 500 frames of a stream.

#include <cstddef>
#include <cstdint>

#include "camera/abi/face_detector_results.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_faces.h"
#include "camera/faces/client/CDcnProc.h"
#include "camera/faces/client/NetBufferSpares.h"
#include "camera/faces/detect/CZidNetworkTest.h"
#include "camera/faces/detect/FwDetectorFdPostProc.h"
#include "camera/faces/detect/FwDetectorFdPostProcConfig.h"

class CAllocatorLinear;
class CBuffer;
struct sMetaData;

// The plain twin of the network base, from which the face filter derives.
class CFDDcnProc : public CDcnProc {
public:
    using CDcnProc::CDcnProc;
};

class CFDDcnProcEbony : public CFDDcnProc {
public:
    static constexpr uint32_t ModelIndexs = 0;
    static constexpr uint32_t kUserId = 0x66646972;
    static constexpr size_t kContexts = 8;
    static constexpr size_t kLogEntries = 500;
    static constexpr size_t kChannel = 3;
    static constexpr uint32_t kMaxImageBytes = 114688;
    static constexpr uint32_t kNetRows = 256;
    static constexpr uint32_t kNetColumns = 216;
    static constexpr uint32_t kNetRowBytes = 256;
    static constexpr uint32_t kNetBytes = kNetRows * kNetRowBytes;
    static constexpr float kFrameWidth = 1104.0f;
    static constexpr float kFrameHeight = 1312.0f;
    static constexpr uint32_t kDefaultFakeBox = 0x30308080;
    // A call that the accelerator has not answered in this long is given up: its frame goes on
    // without faces, while the context's network buffers stay with the call until its answer
    // comes, as the accelerator may still read the input and write the output.
    static constexpr uint32_t kCallExpiryMs = 200;
    // Sets of network buffers for the calls of contexts taken back before their answers came.
    static constexpr size_t kSpareSets = 4;

    enum eFrameLogFlags : uint32_t {
        kLogFacesMask = 0xF,
        kLogBracket = 1u << 4,
        kLogPostProcessed = 1u << 5,
        kLogInvalidInput = 1u << 6,
        kLogNoContext = 1u << 8,
        kLogReleased = 1u << 9,
        kLogNetCalled = 1u << 10,
        kLogPostStarted = 1u << 12,
        kLogInfrared = 1u << 13,
        kLogDepth = 1u << 14,
        kLogInputShift = 16,
    };

    struct ControlBlock {
        uint32_t inputSource = 0;
        uint32_t inputType = 0;
        uint8_t outputDisconnected = 0;
        uint8_t singleFrameMode = 0;
        FwDetectorOcStorage ocStorage{};
        float fov[3] = {520.0f, 656.0f, 330.0f};
        uint8_t allowOnlineCustomization = 0;
        uint8_t disableFov = 0;
        uint8_t showFrameLogs = 0;
        uint8_t slowPrinting = 0;
        uint8_t depthSeen = 0;
        uint8_t saveIntermediates = 0;
        uint8_t skipDepthCheckForMatch = 1;
        uint8_t perfTest = 0;
        uint8_t bitExact = 0;
        uint8_t processEveryFrame = 0;
        uint8_t repeatedPostTest = 0;
        uint8_t bypass = 0;
        uint32_t testDecimation = 0;
        uint32_t fakeBox = 0;
        uint32_t flowType = ~0u;
        // A face read from the host's dummy result file replaces what the network found.
        uint8_t dummyFaceValid = 0;
        sCIspFwDetectorFace dummyFace{};
        struct {
            uint64_t firstFrameTime, lastDoneTime;
            uint32_t framesAsked, postProcessed;
            uint64_t postTime, requestToDone, netTime, frameInterval;
            uint64_t lastStart;
            uint32_t lastFrame, started, finished, requests, replies, expired;
        } stats{};
        uint64_t channelStartUs = 0;
        uint8_t fovWarned = 0;
        uint8_t irSeen = 0;
        uint32_t lastIrFrame = 0;
        uint8_t depthFrameSeen = 0;
        uint32_t lastDepthFrame = 0;
    };

    struct FDFrameLog {
        uint64_t netStart, netDone;
        uint64_t postStart, postResume, postEnd;
        uint64_t done;
        uint16_t frame, previous;
        uint64_t sensorTime;
        uint64_t arrival;
        uint16_t inUse;
        uint16_t strobe;
        uint8_t bracket;
        uint8_t projector;
        uint8_t extra[2];
        uint32_t flags;
    };

    // The frame's shared metadata as the filter writes it.
    struct MetaView {
        uint8_t* block = nullptr;
        size_t size = 0;
        sCIspMetaDataSharedFDDCN* faces = nullptr;
        uint8_t* faceDebug = nullptr;
        size_t faceDebugSize = 0;
        sCIspMetaDataSharedCRC* crc = nullptr;
    };

    struct FDFrameContext {
        CBuffer* buffers[4];
        uint8_t info[kKfxMsgMaxExtra];
        size_t infoLength;
        uint8_t inUse;
        uint64_t channel;
        uint32_t frameNumber;
        uint32_t logIndex;
        uint8_t* netIn;
        uint8_t* netOut;
        uint64_t netStart, netDone;
        uint64_t sentTick;  // kernel ticks
        kfxMsg message;     // data: context index, frame number
        sCIspFwDetectorFDResults results;
        sNxrIpcProgramCallParam call;
        uint32_t replyResult;
        uint8_t replied;
        uint8_t callOut;  // the call went to the accelerator and its answer has not come
        uint8_t bracket;
        uint64_t flags;  // bit 0 post-processed
        MetaView meta;
    };

    CFDDcnProcEbony(const char* name, CObject* parent, int priority, uint32_t value,
                    size_t channels);
    ~CFDDcnProcEbony() override;

    // Prints the frame log; -1 for a log with no frame since the channel started.
    int showFrameLogs(bool slow);
    const ControlBlock& Control() const { return *m_control; }
    bool Initialized() const { return m_initialized != 0; }
    // Contexts holding a frame.
    size_t ContextsInUse() const;
    // Contexts whose frame went on without its call's answer, and sets of network buffers kept
    // aside for the calls of contexts taken back, each kept until its answer comes.
    size_t CallsHeld() const;
    const FDFrameLog* FrameLog(size_t i) const;
    uint16_t FrameLogIndex() const;

    // What the last network self-test (property 0x18b3) did.
    const CZidNetworkTest::Outcome& LastSelfTest() const { return m_lastSelfTest; }

    // The board's platform number where the board's configuration does not give it.
    void PlatformSet(uint32_t platform) { m_platform = platform; }

    static void NetProcDone(void* record, uint32_t size, void* context);
    static void IpcDownCb(void* context);

    // The image's face filter, which the host's properties reach.
    static constinit CFDDcnProcEbony* instance;

protected:
    void Started() override { FilterStarted(); }
    void Stopped() override { FilterStopped(); }
    virtual int FilterStarted() { return 0; }
    virtual int FilterStopped() { return 0; }
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    long SignalProcessor(long semaphore) override;

private:
    // The network's resources, contexts and frame log: one block, taken once.
    struct Resource {
        CAllocatorLinear* allocator;
        CNxrModelInfo model;
        CNxrSharedMemoryHandle shared;
        uint8_t* intermediate;
        FwDetectorFdPostProc* post;
        FwDetectorFdPostProcState* state;
        FwDetectorFdPostProcConfig* config;  // SYNTHETIC until the networks come
        const uint8_t* testImage;            // the test modes' network input (SYNTHETIC)
        FDFrameContext contexts[kContexts];
        NetBufferSpares<2, kSpareSets> spares;  // input and output
        CPipe* pipe;
        CIndexPool* pool;
        uint16_t logIndex;
        FDFrameLog log[kLogEntries];
        uint8_t ready;
    };

    int InitializeResource();
    void ReleaseResource();
    // False when the block could not be had, or the link went down after `downs` link-downs.
    bool IpcResourceAcquire(uint32_t downs);
    bool EnsureInitialized();
    void CmdPropertyWrite(const sPropertyCmd& p);
    void NetProcess(size_t index);
    void PostProcess(size_t index);
    void Complete(size_t index, bool forward);
    void ExpireContexts();
    // The answer to a call whose frame already went on: its context is free again.
    void CallAnswered(size_t index);
    // With no context free: the context of the call longest unanswered, taken back with a spare
    // set of network buffers, its own kept aside until its call is answered (with every spare
    // set aside, the one out longest is given up); or kNone when none is held.
    size_t TakeBackHeld();
    // A reply to a taken-back context's call, whose buffers were kept aside: true when it was one.
    bool SpareAnswered(uint32_t index, uint32_t tag);
    // Arms the expiry timer for the oldest call still unanswered; stops it when there is none.
    void ExpiryArm();
    // Frees every frame's context; with `calls`, also those held for their calls' answers and
    // the buffers kept aside (the link went down: no answer comes).
    void FreeAllContexts(uint32_t logFlag, bool calls);
    void WriteResults(FDFrameContext& ctx, uint32_t mode);
    void FrameOutput(size_t channel, size_t output, CBuffer** buffers, const uint8_t* info,
                     size_t infoLength);
    // Depth frames go on output 1.
    void FrameOutput_D(size_t channel, CBuffer** buffers, const uint8_t* info, size_t infoLength) {
        FrameOutput(channel, 1, buffers, info, infoLength);
    }
    void RepeatedPostTest(uint32_t rounds);
    void LogFrameDone(const FDFrameContext& ctx);
    // The frame's internal metadata, or null.
    static const sMetaData* Internal(const FDFrameContext& ctx);
    FDFrameLog* LogEntry(uint32_t index);
    static MetaView View(CBuffer* shared);
    static void ReleaseBuffers(CBuffer** buffers, size_t count);

    uint8_t m_initialized = 0;
    ControlBlock* m_control = nullptr;
    Resource* m_resource = nullptr;
    // The shared block between the filter's task and the link-down call-back. The call-back runs
    // under the client's access lock, so this lock is never held while the client is asked.
    kfx::os::ResourceId m_resourceLock = 0;
    bool m_linkDown = false;
    uint32_t m_linkDowns = 0;  // link-down call-backs seen, under the lock
    uint32_t m_platform = 0;
    CZidNetworkTest::Outcome m_lastSelfTest;
    // Frees the contexts of overdue calls when no frame comes to do it: a frame that waits on a
    // call holds its host buffers, so an accelerator that never answers would stop the stream.
    // The semaphore is the task's signal, the task's to give back.
    kfx::os::sTimer* m_expiryTimer = nullptr;
    kfx::os::SemaphoreId m_expirySemaphore = 0;
};

// The current generation's face-detection filter: the same filter under its own name.
class CFDDcnProcFennel : public CFDDcnProcEbony {
public:
    using CFDDcnProcEbony::CFDDcnProcEbony;
};
