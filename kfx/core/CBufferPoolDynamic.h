#pragma once

// Pools whose buffers are memory that the host owns. The host hands buffers to the firmware on
// BUF_H2T; the firmware fills them and gives them back on BUF_T2H. One manager task serves both
// channels for all host-fed pools. The synchronous manager groups buffers into exchanges that
// reach the host only when the firmware has released every buffer of the exchange.

#include <cstddef>
#include <cstdint>

#include "kfx/abi/host_buffers.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CObject.h"
#include "kfx/core/containers.h"
#include "kfx/os/kernel.h"

class CChannelManager;
class CBufferPoolDynamicManager;
class CMemoryWiring;
struct sChannel;

enum eRecycleMode : int32_t {
    kRecycleNone = 0,   // every released buffer goes back to the host
    kRecycleEmpty = 1,  // a released buffer whose payloads are all 0 stays here
    kRecycleAll = 2,    // every released buffer stays here
};

class CBufferPoolDynamic : public CBufferPool {
public:
    using Callback = void (*)(void* context, CBuffer* buffer);
    static constexpr size_t kCallbackCount = 16;

    CBufferPoolDynamic(const char* name, CObject* parent, CBufferPoolDynamicManager* manager,
                       bool cached, size_t id, size_t capacity, size_t planes, const size_t* sizes,
                       const size_t* alignments, const size_t* strides, bool noWire, bool synced,
                       bool perBufferSizes, bool callbackMode);
    CBufferPoolDynamic(const char* name, CObject* parent, CBufferPoolDynamicManager* manager,
                       bool cached, size_t id, size_t capacity, bool noWire, bool synced,
                       bool perBufferSizes, bool callbackMode);
    ~CBufferPoolDynamic() override;
    void Info() const override;
    void Return(CBuffer* buffer) override;

    void Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                   const size_t* strides);
    void Configure(size_t planes, const size_t* sizes, const size_t* alignments,
                   const size_t* strides, const sCompressBufferConfig* compression);
    bool IsRecycleModeSupported() const { return !m_callbackMode; }
    // A host buffer arrives. False, and nothing kept, when every buffer object is in use.
    bool Add(uint64_t tag, void* const* addresses);
    // Callback mode: every buffer that arrives is shown to the registered callbacks. 0 or -1.
    int CallbackRegister(void* context, Callback callback);
    int CallbackUnregister(void* context, Callback callback);

    size_t Received() const { return m_received; }
    size_t Returned() const { return m_returned; }
    size_t SpareCount() const;
    bool Synced() const { return m_synced; }

protected:
    // For the dummy pools: a buffer on memory of the firmware's, returned like a host buffer.
    CBuffer* LinkSpare(uint64_t tag, size_t planes, void* const* addresses, const uint32_t* sizes,
                       const uint32_t* strides, const uint32_t* payloads);
    bool m_perBufferSizes;

private:
    void Init(bool noWire, bool synced, bool perBufferSizes, bool callbackMode);
    void Wire(void* const* addresses, const uint32_t* sizes);
    void Unwire(const CBuffer* buffer);

    CBufferPoolDynamicManager* m_manager;
    kfx::os::QueueId m_spare = 0;
    HeapArray<CBuffer*> m_spareBody;
    HeapArray<CBuffer*> m_all;
    uint32_t m_received = 0;
    uint32_t m_returned = 0;
    bool m_toBeWired = false;
    bool m_synced = false;
    bool m_callbackMode = false;
    kfx::os::ResourceId m_callbackLock = 0;
    struct sCallback {
        void* context;
        Callback function;
    };
    sCallback* m_callbacks = nullptr;
    CFifo* m_freeCallbacks = nullptr;
    CList* m_registered = nullptr;
};

class CBufferPoolDynamicDummy : public CBufferPoolDynamic {
public:
    CBufferPoolDynamicDummy(const char* name, CObject* parent, CBufferPoolDynamicManager* manager,
                            bool cached, size_t id, int capacity, bool noWire);
    CBuffer* BufferLink(uint64_t tag, size_t planes, void* const* addresses, const uint32_t* sizes,
                        const uint32_t* strides, const uint32_t* payloads) {
        return LinkSpare(tag, planes, addresses, sizes, strides, payloads);
    }
};

class CVideoBufferPoolDynamic : public CBufferPoolDynamic {
public:
    CVideoBufferPoolDynamic(const char* name, CObject* parent, CBufferPoolDynamicManager* manager,
                            bool cached, size_t id, int capacity, bool noWire, bool perBufferSizes);
};

class CVideoBufferPoolDynamicDummy : public CVideoBufferPoolDynamic {
public:
    CVideoBufferPoolDynamicDummy(const char* name, CObject* parent,
                                 CBufferPoolDynamicManager* manager, bool cached, size_t id,
                                 int capacity, bool noWire);
    CBuffer* BufferLink(uint64_t tag, size_t planes, void* const* addresses, const uint32_t* sizes,
                        const uint32_t* strides, const uint32_t* payloads) {
        return LinkSpare(tag, planes, addresses, sizes, strides, payloads);
    }
};

// An exchange of buffers that the host sees only once all of them are released.
struct sIPCSyncEntry {
    sIPCSyncEntry* next;
    uint32_t pin;
    int32_t pending;
    kfxInterProcMsgBuff* message;
};

class CBufferPoolDynamicManager : public CObject {
public:
    CBufferPoolDynamicManager(const char* name, CObject* parent, int priority,
                              CChannelManager* hostToTarget, size_t h2tIndex,
                              CChannelManager* targetToHost, size_t t2hIndex, size_t maxPools,
                              bool fillEmpty);
    ~CBufferPoolDynamicManager() override;
    void Info() const override;

    // Starts the task that serves the host's buffers and the requests, once the object is built
    // whole: from then on the task may call its overrides at any time. True once it runs.
    bool Start();
    // Ends the task; the host's entries wait in the channel. A derived class stops it before its
    // own members go.
    void Stop();

    // Requests to the manager's task; each waits until the task has done it.
    int Attach(size_t id, CBufferPoolDynamic* pool);
    int Detach(size_t id);
    int Recycle(size_t id, eRecycleMode mode);
    // Buffers of that pool received and not yet handed back or recycled.
    long InFlight(size_t id);

    void AddBuffer(size_t id, uint64_t tag, void* const* addresses);
    void DeliveryReturn(size_t id, uint64_t tag, size_t planes, void* const* addresses);
    // 1 when the buffer was recycled here.
    virtual int Return(CBufferPoolDynamic* pool, uint64_t tag, size_t planes,
                       void* const* addresses, bool empty);
    // 1 when the descriptor was written.
    int BufferRefFill(kfxInterProcBuffDescr* descriptor, CBuffer* buffer);
    sIPCSyncEntry* FindFirstSyncEntry(size_t count, CBuffer* const* buffers) const;
    void SetBufferSyncEntry(size_t count, CBuffer* const* buffers, sIPCSyncEntry* entry) const;

    virtual void GiveAccessToHost(uint32_t pin, size_t count, CBuffer* const* buffers,
                                  size_t extraLength, const void* extra) = 0;
    virtual void Async(size_t count, CBuffer* const* buffers, int value) {}
    virtual void ProcessH2T(void* data, uint32_t length, uint32_t flags) = 0;

    bool Valid() const { return m_task != 0; }
    size_t MaxPools() const { return m_maxPools; }
    size_t MessagesFree() const;
    size_t MessageCount() const { return m_messageCount; }
    size_t BufferMessagesReceived() const { return m_bufferMessages; }

    static void Signal(void* semaphore);

protected:
    enum eRequest : uint32_t {
        kStop = 0,
        kAttach = 1,
        kDetach = 2,
        kRecycleSet = 3,
        kInFlight = 4
    };
    struct sRequest {
        kfx::os::sMessageHeader kernel;
        uint32_t request;
        uint64_t id;
        uint64_t parameter;
    };

    kfxInterProcMsgBuff* TakeMessage();
    void GiveMessage(kfxInterProcMsgBuff* message);
    // Sends on BUF_T2H, retried once a tick until the channel takes it. In the manager's own task
    // this wait, and the wait for a free message, take back what the host gave back meanwhile:
    // nothing else would.
    void SendT2H(void* data, uint32_t length, uint32_t flags);
    CBufferPoolDynamic* PoolAt(size_t id) const { return id < m_maxPools ? m_pools[id] : nullptr; }
    void CountReturned(size_t id);
    // Sends one buffer back to the host in a message of its own.
    void HandBack(size_t id, uint64_t tag, size_t planes, void* const* addresses);
    void CountBufferMessage() { m_bufferMessages++; }
    // The host's device address of a plane, and back.
    static uint32_t DeviceAddress(const void* address);
    static void* HostPointer(uint32_t address);

    size_t m_maxPools;
    bool m_fillEmpty;

private:
    static void TaskEntry();
    void Run();
    // Puts every message that the host gave back on BUF_T2H among the free ones again.
    void TakeBackMessages();
    int Request(eRequest request, size_t id, uint64_t* parameter);
    void HandleRequest(sRequest& request);

    size_t m_managed = 0;
    int32_t* m_recycle = nullptr;
    size_t m_processed = 0;
    kfx::os::TaskId m_task = 0;
    kfx::os::MailboxId m_mailbox = 0;
    kfx::os::SemaphoreId m_mailboxSemaphore = 0;
    kfx::os::SemaphoreId m_replySemaphore = 0;
    kfx::os::SemaphoreId m_h2tSemaphore = 0;
    kfx::os::SemaphoreId m_t2hSemaphore = 0;
    kfx::os::SemaphoreId m_waitList[4] = {};
    volatile bool m_running = false;
    bool m_ready = false;
    CChannelManager* m_h2tManager;
    size_t m_h2tIndex;
    sChannel* m_h2t = nullptr;
    CChannelManager* m_t2hManager;
    size_t m_t2hIndex;
    sChannel* m_t2h = nullptr;
    CBufferPoolDynamic** m_pools = nullptr;
    uint32_t* m_received = nullptr;
    uint32_t* m_returned = nullptr;
    kfxInterProcMsgBuff* m_messages = nullptr;
    kfx::os::QueueId m_freeMessages = 0;
    HeapArray<kfxInterProcMsgBuff*> m_freeBody;
    size_t m_messageCount = 0;
    size_t m_bufferMessages = 0;
    int m_priority;

    friend class CBufferPoolDynamic;
};

class CBufferPoolDynamicManagerSynch : public CBufferPoolDynamicManager {
public:
    using ExchangeCallback = int (*)(void* context, const kfxInterProcMsgBuff* message);

    CBufferPoolDynamicManagerSynch(const char* name, CObject* parent, int priority,
                                   CChannelManager* hostToTarget, size_t h2tIndex,
                                   CChannelManager* targetToHost, size_t t2hIndex, size_t maxPools,
                                   bool fillEmpty);
    ~CBufferPoolDynamicManagerSynch() override;
    void Info() const override;

    int Return(CBufferPoolDynamic* pool, uint64_t tag, size_t planes, void* const* addresses,
               bool empty) override;
    // Adds buffers to an exchange: the one a buffer already belongs to, or a new one.
    void GiveAccessToHost(uint32_t pin, size_t count, CBuffer* const* buffers, size_t extraLength,
                          const void* extra) override;
    void Async(size_t count, CBuffer* const* buffers, int value) override;
    void ProcessH2T(void* data, uint32_t length, uint32_t flags) override;
    void InstallCallback(ExchangeCallback callback, void* context) {
        m_callback = callback;
        m_callbackContext = context;
    }
    size_t PendingExchanges() const;

private:
    bool MatchPending(uint32_t firstPlane);
    void AddFromMessage(const kfxInterProcMsgBuff& message);

    ExchangeCallback m_callback = nullptr;
    void* m_callbackContext = nullptr;
    kfx::os::ResourceId m_exchangeLock = 0;
    sIPCSyncEntry* m_records = nullptr;
    sIPCSyncEntry* m_freeHead = nullptr;
    sIPCSyncEntry* m_freeTail = nullptr;
    sIPCSyncEntry* m_pending = nullptr;
};
