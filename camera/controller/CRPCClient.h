#pragma once

// The back channel "RPCDaemon": everything the firmware starts towards the host travels on the
// IO_T2H channel through it, one frame at a time in its own task, and the host answers each in
// place. Any task may post trace records, error and controller notifications and memory-cache
// requests (they are queued); file requests and property access wait for the host. Trace records
// are batched in two buffers of 64: one fills while the other is sent, flushed a few milliseconds
// after the last record or at once when a buffer is full.

#include <cstddef>
#include <cstdint>

#include "camera/abi/back_channel.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CHostMemoryCache.h"
#include "camera/common/util/CHostNotifications.h"
#include "camera/common/util/fw_mark_event.h"
#include "kfx/core/CFilter.h"

class CChannelManager;
class CPipe;
struct sChannel;

// A request with host buffers, built by its caller. A synchronous one (asynchronous 0) signals
// `semaphore` once the host has answered and holds the host's result word in `result`; an
// asynchronous one calls `completion` with it from the back channel's task.
struct _sRPCUserRequestCmd {
    struct sBuffer {
        uint32_t address;
        uint32_t size;
        uint32_t flags;
    };
    uint8_t asynchronous;
    kfx::os::SemaphoreId semaphore;
    uint32_t requestId;
    uint32_t bufferCount;  // at most kCIspRpcBuffers
    sBuffer buffers[kCIspRpcBuffers];
    void (*completion)(_sRPCUserRequestCmd* request, uint32_t result);
    uint32_t result;
};

class CRPCClient : public CFilter,
                   public CHostFiles,
                   public CHostNotifications,
                   public CHostMemoryCache {
public:
    static constexpr uint32_t kRpcBlockTag = 0x52504343;    // "RPCC"
    static constexpr uint32_t kTraceBlockTag = 0x4D495343;  // "MISC"
    static constexpr size_t kRpcBlockBytes = 464;
    static constexpr size_t kFileRecordOffset = 256;
    static constexpr uint32_t kDefaultFlushPeriod = 10;  // ms
    static constexpr uint32_t kMaxFlushPeriod = 29;
    static constexpr int kReplyWait = 500000;  // kernel ticks
    static constexpr int kPipeDepth = 64;
    static constexpr int kSecondPipeDepth = 10;
    static constexpr size_t kStack = 4096;

    // The back channel's own properties.
    static constexpr uint32_t kPropertyPowerState = 0x1601;
    static constexpr uint32_t kPropertyTraceFlags = 0x1602;
    static constexpr uint32_t kPropertyFlushPeriod = 0x1603;

    // The trace kinds whose records pass by their own bit of the trace flags.
    static constexpr unsigned long kTraceKindCommand = 9;
    static constexpr unsigned long kTraceKindStats = 6;

    // What the client's task runs, in the order queued.
    enum eRequest : uint32_t {
        kPowerControl = 0,
        kErrorNotification = 1,
        kPropertyWriteRequest = 2,
        kPropertyReadRequest = 3,
        kTraceFlush = 4,
        kMCacheRequestKind = 5,
        kMCacheUpdateKind = 6,
        kMCacheReleaseKind = 7,
        kControllerNotification = 8,
    };

    CRPCClient(const char* name, CObject* parent, int priority, CChannelManager* manager,
               size_t index);
    ~CRPCClient() override;
    void Info() const override;
    // The shared blocks, the kernel objects and the task were all had.
    bool valid() const { return m_valid; }

    // CISP_CMD_RPC_ENABLE: records, notifications, memory-cache and file requests go to the
    // host only while this is non-zero.
    void EnableSet(uint32_t enable) { m_enabled = enable; }
    uint32_t Enabled() const { return m_enabled; }

    void TracePost2Host(unsigned long kind, int classBit, unsigned int event, unsigned int a,
                        unsigned int b, unsigned int c) override;
    // 0 queued (or not enabled), 1 dropped for a full queue.
    int ErrorNotification(unsigned int a, unsigned int b, unsigned int c) override;
    int ControllerNotification(unsigned int id, unsigned int channel);
    // Queued for the host's memory-cache driver; -1 for a stream that is not one. Out of line, so
    // that CHostMemoryCache's entries stay a branch here rather than a copy.
    [[gnu::noinline]] int MCacheRequest(uint32_t stream, uint32_t size) final;
    [[gnu::noinline]] int MCacheUpdate(uint32_t stream, uint32_t size) final;
    [[gnu::noinline]] int MCacheRelease(uint32_t stream) final;

    // Host files; each waits for the host and answers the record's result word (0 done). -1 for
    // a name longer than the record holds.
    int FileRead(const char* name, uint32_t nameLength, void* data, uint32_t size,
                 uint32_t offset) override;
    int FileWrite(const char* name, uint32_t nameLength, const void* data, uint32_t size,
                  bool append) override;
    // Sends the caller's record and copies the host's back into it.
    int FileInfo(sCIspFileRecord* record);
    int FileSizeGet(const char* name, uint32_t nameLength, uint32_t* size) override;
    bool IsBackChannelOpen() const override { return m_enabled != 0; }

    // Queues the request (waiting for room); a synchronous one is waited for. 0, or -1 for a
    // request with more buffers than the frame holds.
    virtual int SendUserRequest(_sRPCUserRequestCmd* request);
    virtual int SendRegisterBankUpdate(int value) { return value; }

    // The back channel's properties, run in its task; the caller waits.
    int PropertyWrite(uint32_t id, uint32_t value);
    int PropertyRead(uint32_t id, uint32_t* value);

    // Sends the records of the buffer being filled now, from the caller's task.
    void Suspend();

    uint64_t traceFlags() const { return m_traceFlags; }
    uint32_t flushPeriod() const { return m_flushPeriod; }
    uint32_t powerState() const { return m_powerState; }

    static constinit CRPCClient* instance;

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    long SignalProcessor(long semaphore) override;

public:
    struct sRequest;
    struct sUserMessage;

private:
    // Sends a frame on IO_T2H and waits for the host's answer; 0 answered, -1 not.
    int PostCmdSynchronous(void* frame, uint32_t length, uint32_t* replyLength);
    int Queue(eRequest kind, const sRequest& request, int timeout);
    int Run(eRequest kind, sRequest& request);
    int PowerControl(uint32_t state);
    int SendFrame(void* frame, uint32_t length);
    void FlushTrace(uint32_t buffer);
    void Record(unsigned long kind, int classBit, unsigned int event, unsigned int a,
                unsigned int b, unsigned int c);
    void MCacheRun(eRequest kind, uint32_t stream, uint32_t size);
    int FileRequest(uint32_t requestId, const void* data, uint32_t size);
    int SetProperty(uint32_t id, uint32_t value);
    int GetProperty(uint32_t id, uint32_t* value);

    static void ChannelSignal(void* semaphore);

    CChannelManager* m_manager;
    sChannel* m_channel = nullptr;
    uint64_t m_traceFlags = 0;
    sCIspFileRecord* m_fileRecord = nullptr;
    kfx::os::SemaphoreId m_replySemaphore = 0;
    sCIspBackChannelRpc* m_rpcFrame = nullptr;
    uint8_t* m_rpcBlock = nullptr;
    kfx::os::SemaphoreId m_fileSemaphore = 0;
    volatile uint32_t m_enabled = 0;
    uint32_t m_powerState = 0xFFFFFFFF;
    kfx::os::SemaphoreId m_flushSemaphore = 0;
    kfx::os::sTimer* m_flushTimer = nullptr;
    sCIspTraceRecord* m_traceBuffers[2] = {};
    sCIspTraceGroup* m_traceBatch = nullptr;
    uint32_t m_traceCounts[2] = {};  // Also `traceCounts`.
    uint32_t m_traceIndex = 0;       // Also `traceIndex`.
    uint32_t m_flushPeriod = kDefaultFlushPeriod;
    kfx::os::ResourceId m_traceLock = 0;
    kfx::os::ResourceId m_fileLock = 0;
    CPipe* m_pipes[2] = {};
    bool m_valid = false;
};
