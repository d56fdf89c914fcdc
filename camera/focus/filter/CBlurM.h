#pragma once

// A camera channel's blur-metric filter: for every frame it takes the image pyramid and the frame's
// metadata, fills the blur-metric context, has the metric run here or on the host through the back
// channel, and posts the result record to the focus filter. On request it also writes the pyramid
// levels and the finished context to the host as files.

#include <cstddef>
#include <cstdint>

#include "camera/abi/blur_metric.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CFilter.h"

class CBuffer;
class CBufferPoolStatic;
class CMsgQueue;
class CPool;
struct sMetaData;
namespace BlurM {
struct Context;
}

// The back channel as the blur metric uses it. The back channel's owner announces it through
// `instance`; without one every frame runs on the firmware.
struct sBlurMHostRequest {
    struct sBuffer {
        uint32_t address;
        uint32_t size;
        uint32_t flags;  // 0 the context, 1 a pyramid level
    };
    uint32_t type;  // kRequestType
    uint32_t bufferCount;
    sBuffer buffers[4];
    bool asynchronous;
    long semaphore;  // a blocking request's, waited on inside SendUserRequest
    // An asynchronous request's completion, called in the back channel's task.
    void (*completion)(void* context, uint32_t cookie, uint32_t status);
    void* context;
    uint32_t cookie;
};

class CBlurMHost {
public:
    static constexpr uint32_t kRequestType = 0x12;
    static constexpr uint32_t kBlurMRequestsBit = 1u << 18;  // in the RPC enable mask

    virtual ~CBlurMHost() = default;
    // The mask the host set with its RPC enable command.
    virtual uint32_t RpcEnableMask() const = 0;
    // The back channel's status (0 done).
    virtual int FileWrite(const char* name, const void* data, uint32_t size) = 0;
    // A blocking request returns once the host has answered; an asynchronous one at once. 0 when
    // the back channel took the request.
    virtual int SendUserRequest(const sBlurMHostRequest& request) = 0;

    static inline constinit CBlurMHost* instance = nullptr;
};

class CBlurM : public CFilter {
public:
    static constexpr uint32_t ISP_PROPERTY_BLURM_WRITE = 0x6701;
    static constexpr uint32_t ISP_PROPERTY_BLURM_LOG = 0x6702;
    static constexpr uint32_t ISP_PROPERTY_BLURM_RPC_MODE = 0x6703;
    enum eRpcMode : uint32_t { kRpcLocal = 0, kRpcBlocking = 1, kRpcAsynchronous = 2 };
    enum eState : int {
        BLURM_STATE_INIT = 0,
        BLURM_STATE_STANDBY = 1,
        BLURM_STATE_READY = 2,
        BLURM_STATE_PROCESSING = 3,
        BLURM_STATE_STOPPING = 4,
    };
    enum eEvent : int {
        BLURM_EVENT_RESET = 0,
        BLURM_EVENT_START = 1,
        BLURM_EVENT_STOP = 2,
        BLURM_EVENT_CMD = 3,
        BLURM_EVENT_BUFFER = 4,
        BLURM_EVENT_DONE = 5,
        BLURM_EVENT_TEARDOWN = 6,
    };
    enum eCmd : int32_t { kCmdPropertyWrite = 0, kCmdPropertyRead = 1 };
    // Back-channel statuses that the filter acts on.
    static constexpr uint32_t kRunErrorNoResource = 2;
    static constexpr uint32_t kRunErrorOthers = 5;
    static constexpr uint32_t kRunErrorIspTearDown = 6;
    static constexpr uint32_t kContextTag = 0x424C5552;  // "BLUR"
    static constexpr size_t kFrameInfoBytes = 40;

    // The frame in flight.
    struct sBlurMTask {
        CBuffer* contextBuffer;
        uint64_t contextAddress;  // the payload address handed to the host
        BlurM::Context* pContext;
        CBuffer* pyramidBuffer;
        CBuffer* metaBuffer;
        const sMetaData* meta;
        uint8_t frameInfo[kFrameInfoBytes];  // u32 frame number, u16 width, u16 height first
        CBuffer* outputBuffer;
        sBlurMHostRequest request;
        volatile uint32_t status;
    };

    CBlurM(const char* name, CObject* parent, int priority, size_t channel);
    ~CBlurM() override;
    void Info() const override;
    bool Valid() const { return m_valid; }

    // `wait`: 0 none, positive a time limit in ticks, negative until the command has been taken.
    int PropertyWrite(uint32_t property, uint32_t value, int wait);
    // On success (0) *value is the property's current value; an unknown id leaves it.
    int PropertyRead(uint32_t property, uint32_t* value);

    int State() const;
    // The context of the frame in flight (null when none), as the host would find it at the
    // request's address.
    BlurM::Context* InFlightContext() const { return task.pContext; }
    // The back-channel status name of the lines that report a written file.
    static const char* StatusName(uint32_t status);

    static void process_callback(void* filter, uint32_t cookie, uint32_t status);

    // The state machine: begin, each state with its transitions, end.
    static const sCFSMElem fsmDef[];

protected:
    void SetupExecute() override;
    void TearDownExecute() override;
    void Started() override;
    void Stopped() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long semaphore) override;

private:
    struct sPropertyBody {
        int32_t command;
        uint8_t apply;
        uint8_t reserved[3];
        uint32_t property;
        uint32_t value;
    };
    static_assert(sizeof(sPropertyBody) == 16);

    static int FSMStandby(void* self, int repeat);
    static int FSMReady(void* self, int repeat);
    static int FSMStopping(void* self, int repeat);
    static int FSMReset(void* self);
    static int FSMStart(void* self);
    static int FSMCmd(void* self);
    static int FSMDrop(void* self);
    static int FSMProcess(void* self);
    static int FSMDone(void* self);
    static int FSMDiscard(void* self);
    static void RunCommand(void* self, uint64_t id, uint64_t length, const void* data);

    void Event(int event);
    void Process();
    void Complete();
    void DumpInputs();
    void DumpContext();
    void ApplyWrite(uint32_t property, uint32_t value);
    bool Read(uint32_t property, uint32_t* value);
    CBlurMHost* UsableHost();
    void ReleaseTask(bool withOutput);

    size_t channel;
    CPool* messagePool = nullptr;
    CMsgQueue* cmdQueue = nullptr;
    CMsgQueue* frameQueue = nullptr;
    void* fsm = nullptr;
    sBlurMTask task{};
    void* contextMemory = nullptr;
    bool contextShared = false;
    CBufferPoolStatic* contextPool = nullptr;
    void* outputMemory = nullptr;
    CBufferPoolStatic* outputPool = nullptr;
    uint32_t writeCount = 0;
    uint32_t logFlags = 0;
    long requestSemaphore = 0;
    long doneSemaphore = 0;
    CBlurMHost* rpcClient = nullptr;
    uint32_t rpcMode = kRpcLocal;
    uint32_t messageSequence = 0;
    bool m_valid = false;
};
