#pragma once

// The back channel to the host on "IO_T2H": program events at the end of procedure calls, debug
// events, reset notifications, batches of trace points, and file operations that the host carries
// out for the firmware. Any task hands the client a request; the client's task builds the host
// message in a buffer of shared memory, sends it, and completes the request when the host gives
// the message back.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"
#include "kfx/core/containers.h"
#include "neural/abi/back_channel.h"

class CChannelManager;
class CPipe;
class CPool;
struct sChannel;

class CRPCClient : public CFilter {
public:
    static constexpr uint32_t kCommandBuffers = 15;
    static constexpr uint32_t kCommandBlockTag = 0x52504343;  // "RPCC"
    static constexpr uint32_t kCacheEntries = 512;
    static constexpr uint32_t kCacheEntryBytes = 344;
    static constexpr uint32_t kMapSlots = 527;
    static constexpr uint32_t kTracePages = 8;
    static constexpr uint32_t kTraceBlockTag = 0x4D495343;  // "MISC"
    static constexpr uint32_t kDefaultFlushTime = 10;       // ms

    enum eCommand : uint32_t {
        kErrorNotification = 0,
        kPowerControl = 1,
        kTracePost = 2,
        kResetNotification = 3,
        kProgramEvent = 4,
        kDbgEvent = 5,
        kFileOperation = 6,
    };

    CRPCClient(const char* name, CObject* parent, int priority, CChannelManager* manager,
               size_t index);
    ~CRPCClient() override;
    void Info() const override;

    // Requests; each returns once the request is queued for the client's task.
    int ProgramEvent(uint32_t programId, uint32_t processId, uint32_t procedure, uint64_t uuid,
                     uint32_t status, kfx::os::SemaphoreId semaphore = 0);
    int DbgEvent(uint32_t programId, uint32_t processId, uint32_t procedure, uint32_t offset,
                 uint64_t uuid, uint32_t kind, kfx::os::SemaphoreId semaphore = 0);
    // Waits until the host has taken the notification. `identifiers` holds 16, or is null.
    int signalResetNotification(bool start, bool end, const uint16_t* identifiers);
    // Without a semaphore these wait for the host's answer; -1 for a refused request.
    int FileInfo(const char* name, uint32_t nameLength, uint32_t* result,
                 kfx::os::SemaphoreId semaphore = 0);
    int FileRead(const char* name, uint32_t nameLength, void* data, uint32_t size, uint32_t offset,
                 kfx::os::SemaphoreId semaphore = 0);
    int FileWrite(const char* name, uint32_t nameLength, const void* data, uint32_t size,
                  bool append, kfx::os::SemaphoreId semaphore = 0);
    int PropertyWrite(uint32_t property, uint32_t value);
    // A trace point of any component: stored, and sent to the host in batches.
    void TracePost2Host(uint32_t traceClass, uint32_t code, uint32_t v1 = 0, uint32_t v2 = 0,
                        uint32_t v3 = 0, uint32_t v4 = 0);

    uint64_t traceClassMask() const { return m_traceClassMask; }
    uint32_t traceFlushTime() const { return m_traceFlushTime; }
    size_t Pending() const;
    uint32_t Refused() const { return m_refused; }

    static constinit CRPCClient* instance;

    struct sRequest;

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long semaphore) override;

private:
    struct sSlot {
        uint16_t index;
        uint16_t cmdId;
        uint32_t tag;
        kfx::os::SemaphoreId semaphore;
        uint64_t timeCode;
        uint32_t* result;
        bool dirty;
    };
    struct sTracePage {
        sTraceRecord records[kTraceRecordsPerPage];
    };

    int Request(eCommand command, const sRequest& request);
    // A buffer for a message of `size` bytes: a command buffer, or a cache entry (kept for later).
    uint8_t* TakeBuffer(uint32_t size, bool* cached);
    bool TakeSlot(uint16_t cmdId, kfx::os::SemaphoreId semaphore, uint32_t* result, uint32_t* tag);
    void Build(const sRequest& request, eCommand command);
    int PostCmd(void* buffer, uint32_t size);
    // The message on the channel; false when the channel is full.
    bool Send(void* buffer, uint32_t size);
    void Returned(void* address, uint32_t length);
    bool IsCommandBuffer(const void* address) const;
    void SendCached();
    bool AddTracePoint(const sTraceRecord& record);
    void SendTraceBatch();
    void RequestFlush();

    static void Signal(void* semaphore);

    kfx::os::ResourceId m_mutex = 0;
    kfx::os::ResourceId m_resetMutex = 0;
    uint8_t* m_commandBlock = nullptr;
    CFifo* m_freeBuffers = nullptr;
    CPool* m_cachePool = nullptr;
    CFifo* m_cache = nullptr;
    sSlot* m_map = nullptr;
    CFifo* m_freeSlots = nullptr;
    uint16_t m_sequence = 0;
    kfx::os::SemaphoreId m_channelSemaphore = 0;
    kfx::os::SemaphoreId m_fileSemaphore = 0;
    kfx::os::SemaphoreId m_powerSemaphore = 0;
    kfx::os::SemaphoreId m_resetSemaphore = 0;
    kfx::os::SemaphoreId m_traceFlushSemaphore = 0;
    kfx::os::sTimer* m_traceFlushTimer = nullptr;
    uint32_t m_traceFlushTime = kDefaultFlushTime;
    uint64_t m_traceClassMask = 0;
    // The trace store: pages, the current one, and the ring of full pages waiting to be sent.
    kfx::os::ResourceId m_traceMutex = 0;
    sTracePage* m_tracePages = nullptr;
    CFifo* m_tracePool = nullptr;
    sTracePage* m_currentPage = nullptr;
    uint32_t m_currentCount = 0;
    sTracePage* m_waiting[kTracePages] = {};
    uint32_t m_waitingCount = 0, m_waitingWrite = 0, m_waitingRead = 0;
    sTraceGroup* m_traceBlock = nullptr;
    bool m_traceBlockFree = true;

    CChannelManager* m_manager;
    size_t m_index;
    sChannel* m_channel = nullptr;
    CPipe* m_pipes[2] = {};
    uint32_t m_refused = 0;
};
