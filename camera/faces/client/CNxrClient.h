#pragma once

// The camera's one client of the neural accelerator's built-in programs. Network filters register
// a call-back for their replies, fetch a program's description, load it and call its procedures;
// the client owns the media bus to the accelerator and runs every request in its own task, so the
// bus and the client's tables change in one place. Replies arrive on the media bus's task, are
// copied into a small pool and handed to the client's task, which wakes the waiting request or
// calls the registered call-back.

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CAllocatorLinear.h"
#include "kfx/abi/nxr_programs.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/containers.h"
#include "kfx/os/kernel.h"

class CDMediaBusManager;

// The description versions that the camera's programs are built against, by built-in id.
struct kNxrModelContracts {
    static constexpr uint32_t versions[kNxrBuiltinPrograms] = {
        0x020d0000, 0,          0x020a0000, 0x010a0000, 0x01070002, 0x01020000,
        0x01020000, 0x01010703, 0x01020000, 0x01080700, 0x01030700, 0x01030700,
        0x01010703, 0x01040000, 0x01010500, 0};
};

// What a network filter keeps of one program.
struct CNxrModelInfo {
    uint16_t builtinProgramId;
    uint32_t userId;
    sNxrProgramDescription2 desc;
    sNxrProgramContext context;
    uint64_t maxInputSize;         // largest kind-0 buffer
    uint64_t maxIntermediateSize;  // largest kind-2 buffer
    uint64_t maxOutputSize;        // largest kind-1 buffer
};

// The one shared buffer holding a filter's network inputs, outputs and intermediate data.
struct CNxrSharedMemoryHandle {
    void* address;
    uint64_t size;
    uint32_t handle;
};

class CNxrClient : public CFilter, public CIpcBufferSource {
public:
    static constexpr unsigned kEndpoints = 4;
    static constexpr size_t maxNxrSharedMem = 32;
    static constexpr size_t kSaps = 16;
    static constexpr uint32_t kBypassProperty = 0x6301;
    static constexpr uint32_t kReservedProperty = 0x6302;
    static constexpr int kRequestTimeoutMs = 200;
    // How long a caller waits for a description or load reply before it is answered with a
    // failure (the request may be sent again).
    static constexpr int kReplyWaitMs = 200;
    static constexpr int kReplyTimedOut = -2;

    using DataCallBack = void (*)(void* record, uint32_t size, void* context);
    using DownCallBack = void (*)(void* context);

    CNxrClient(const char* name, CObject* parent, int priority);
    ~CNxrClient() override;
    void Info() const override;

    int PropertyWrite(uint32_t id, uint32_t value);
    int PropertyRead(uint32_t id, uint32_t* value);
    // A buffer that both processors see, and the handle that calls and the return name it by.
    void* GetIpcSharedBuffer(uint64_t size, uint32_t& handle);
    int ReturnIpcSharedBuffer(void* address, uint32_t handle) override;
    // The linear allocator's source of buffers shared with the accelerator.
    bool IsInitialised() const override { return inited[0] != 0; }
    void* GetIpcSharedBuffer(uint64_t size, uint32_t* handle) override {
        uint32_t h = 0;
        void* address = GetIpcSharedBuffer(size, h);
        if (handle)
            *handle = h;
        return address;
    }
    int RegIpcSapCallBack(uint32_t userId, uint32_t sapId, DataCallBack data, void* context,
                          DownCallBack down);
    int GetProgramDescription(uint32_t userId, uint32_t sapId, uint32_t builtinProgramId,
                              sNxrProgramDescription2* desc);
    int LoadProgram(uint32_t userId, uint32_t sapId, uint32_t builtinProgramId,
                    sNxrProgramContext* context);
    int CallProcedure(uint32_t userId, uint32_t sapId, uint32_t builtinProgramId,
                      sNxrIpcProgramCallParam* call);

    // The host's rings of one endpoint; the three last values are the caller's own.
    int IpcEndpointSet(unsigned endpoint, uint64_t readRing, unsigned readLength,
                       uint64_t writeRing, unsigned writeLength, uint64_t notifier,
                       unsigned notifierValue, unsigned interrupt, uint64_t ackRegister,
                       unsigned ackValue);
    int IpcEndpointUnset(unsigned endpoint);

    // The largest kind-0, kind-2 and kind-1 buffers of a description into `info`; false (and
    // nothing written) for a description outside the record's limits.
    static bool InfoProgramDesc(const sNxrProgramDescription2& desc, CNxrModelInfo& info,
                                int level);
    // Byte 0 set and a client: the network filters may use it.
    static bool Ready() { return instance != nullptr && inited[0] != 0; }

    uint64_t RequestsSent(size_t kind) const { return kind < 4 ? m_requests[kind] : 0; }
    uint64_t RepliesReceived(size_t kind) const { return kind < 4 ? m_replies[kind] : 0; }
    int Outstanding() const { return m_outstanding; }
    uint32_t bypassFlagBits = 0;

    static constinit CNxrClient* instance;
    static constinit uint8_t inited[kEndpoints];

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    long SignalProcessor(long semaphore) override;

private:
    struct SapInfo {
        uint32_t userId;
        uint32_t sapId;
        DataCallBack data;
        DownCallBack down;
        void* context;
        uint32_t valid;
    };
    struct sProgramItem {
        uint32_t flags;
        uint32_t sapId;
        uint32_t builtinProgramId;
        uint8_t* block;
        uint32_t handle;
        uint32_t busIndex;  // the media bus's slot of the block
        uint64_t size;
        kfx::os::SemaphoreId semaphore;
    };
    struct sSharedRecord {
        uint64_t size;
        uint32_t handle;
        uint32_t index;
        void* address;
    };
    struct sCommand;
    enum : uint32_t { kValid = 1, kDescRequested = 2, kLoaded = 4, kLoadRequested = 8 };
    static constexpr size_t kPoolBuffers = 4;
    static constexpr size_t kPoolBufferBytes = 256;
    static constexpr size_t kRecordBytes = 188;

    int Post(sCommand& c, bool lock);
    int Request(uint32_t id, uint32_t userId, uint32_t sapId, uint32_t program, void* destination);
    static int Receive(struct sCDMediaBusManagerRecvBufMsg* record, unsigned recordSize,
                       void* payload, unsigned payloadLength, void* argument);
    void Reply(const uint8_t* bytes);
    sProgramItem* Item(uint32_t sapId, uint32_t program);
    const SapInfo* Sap(uint32_t userId, uint32_t sapId) const;
    int SendProgramRequest(sProgramItem& item, uint16_t type, uint32_t userId);
    int DoCall(sCommand& c);
    void Sent();
    void Answered();
    void Initialize(unsigned endpoint);
    void DeInitialize(unsigned endpoint);
    void TimerRestart();

    uint64_t m_requests[4] = {};
    uint64_t m_replies[4] = {};
    kfx::os::ResourceId m_lock = 0;
    kfx::os::sTimer* m_timer = nullptr;
    long m_timerSemaphore = 0;
    int m_outstanding = 0;
    sSharedRecord m_shared[maxNxrSharedMem] = {};
    SapInfo m_saps[kSaps] = {};
    sProgramItem m_items[kNxrBuiltinPrograms] = {};
    alignas(64) uint8_t m_pool[kPoolBuffers][kPoolBufferBytes] = {};
    CIndexPool m_poolIndices{kPoolBuffers};
    kfx::os::ResourceId m_poolLock = 0;
    CPipe* m_pipe = nullptr;
    CDMediaBusManager* m_bus = nullptr;
};
