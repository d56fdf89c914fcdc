#pragma once

// The system-services layer that Neuron's own code is written against: numbered message queues
// and counting semaphores, recursive mutexes, a table of shared-memory objects, and work tasks:
// classes whose handlers receive 144-byte messages, 16-byte interrupt records and RPC requests
// on a thread of their own. Checks in this layer print and carry on.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"

inline constexpr unsigned MAXMSGQNBR = 64;
inline constexpr unsigned MAXSEMANBR = 64;
inline constexpr long mutexId_Invalid = -1;
inline constexpr long semaId_Invalid = -1;
inline constexpr long msgQId_Invalid = -1;

// Prints "%s/%d assertion failed: %s\n" when bit 0 of `condition` is clear; the condition.
unsigned long check_abort(unsigned long condition, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
#define SSI_CHECK(condition) \
    check_abort((condition) ? 1 : 0, "%s/%d assertion failed: %s\n", __FILE__, __LINE__, #condition)
// The same, naming the condition by the text the layer reports for it.
#define SSI_CHECK_AS(condition, text) \
    check_abort((condition) ? 1 : 0, "%s/%d assertion failed: %s\n", __FILE__, __LINE__, text)
// The layer's debug lines: they print nothing. Trace lines go to the firmware's trace instead
// (kfx/core/trace_sink.h).
inline void debug(const char*, ...) {}

// ---- Message queues ----------------------------------------------------------------------------
void msgQInit();
void msgQDeInit();
// The queue id, or -1 when all are used.
long msgQCreate(unsigned width, unsigned long depth);
// Waits while the queue is full; a message wider than the queue is refused.
int msgQSend(long id, const void* message, unsigned long size);
// 0 with a message in *message (*size its width), 0xFFFFFFFF when the queue is empty.
uint32_t msgQRecv(long id, void* message, unsigned long* size);
void msgQDelete(long id);

// ---- Counting semaphores
// -------------------------------------------------------------------------
void semaInit();
void semaDeInit();
long semaCreate(unsigned long count);
void semaGive(long id);
// 0, or 0xFFFFFFFF when the count is 0 and `wait` is false.
uint32_t semaTake(long id, bool wait);
void semaDelete(long id);

// ---- Recursive mutexes -------------------------------------------------------------------------
void mutexInit();
void mutexDeInit();
long mutexCreate();
int mutexTake(long mutex);
int mutexGive(long mutex);
void mutexDelete(long mutex);

// ---- Shared-memory objects ---------------------------------------------------------------------
void memObjectInit();
void memObjectDeInit();
// Keeps `block` (from CSharedMemory) so that the layer's end frees it; false when the table is
// full.
bool memObjectAdd(void* block);

// ---- The layer ---------------------------------------------------------------------------------
void zispKfxInit();
void zispKfxDeInit();

// ---- Work tasks --------------------------------------------------------------------------------
struct _sMessage {
    uint8_t bytes[144];
};
struct _sIntInfo {
    uint64_t value;
    uint32_t word;
    uint32_t reserved;
};
static_assert(sizeof(_sIntInfo) == 16);
struct _sRpcMsg {
    uint8_t bytes[88];
};

class CWorkTaskCore;

class CWorkTask {
public:
    CWorkTask(unsigned id, unsigned depth, unsigned n);
    virtual ~CWorkTask();
    virtual void myInit() {}
    virtual void msgHandler(_sMessage& message, unsigned long size) {}
    virtual void intHandler(_sIntInfo& record, unsigned long size) {}
    virtual bool rpcHandler(_sRpcMsg& request, _sRpcMsg& reply);

    // Queues a message and wakes the task's thread.
    bool sendMsg(_sMessage& message, bool);
    void* threadMe() { return nullptr; }

    CWorkTaskCore* core() const { return m_core; }
    long messageQueue() const { return m_msgQ; }
    long interruptQueue() const { return m_intQ; }
    unsigned id() const { return m_id; }

private:
    CWorkTaskCore* m_core = nullptr;
    int m_priority;
    long m_msgQ;
    long m_intQ;
    bool m_exit = false;
    long m_sema;
    unsigned m_id;
};

// A ring of 16-byte records from an interrupt handler to a work task's thread.
class CZispInterruptBuffer {
public:
    struct sNode {
        uint64_t value;
        uint32_t word;
    };
    explicit CZispInterruptBuffer(unsigned depth);
    virtual ~CZispInterruptBuffer();
    virtual void Info() const {}

    // In interrupt context: false when the ring is full (the error code is then set).
    bool Put(uint64_t value, uint32_t word);

    sNode* nodes;
    uint32_t nodeCount;
    volatile uint32_t writeIndex = 0;
    volatile uint32_t readIndex = 0;
    volatile uint32_t readCount = 0;
    volatile uint32_t writeCount = 0;
    volatile uint32_t errorCode = 0;
};

class CWorkTaskCore : public CMultiFilter {
public:
    static constexpr uint32_t kServe = 0;
    static constexpr uint32_t kRpc = 1;
    static constexpr uint16_t kRpcMark = 0x3030;
    static constexpr size_t kBodyBytes = 0x68;

    CWorkTaskCore(CWorkTask* task, int priority, unsigned long, unsigned long channels);
    ~CWorkTaskCore() override;

    // Wakes the thread to serve the work task's queues.
    void notify();
    // Hands an RPC request (88 bytes, its u16 at offset 8 the mark) to the thread.
    void rpc(const _sRpcMsg& request);
    CZispInterruptBuffer* interruptBuffer() const { return m_intBuf; }
    kfx::os::SemaphoreId processingDone() const { return m_procDone; }

protected:
    void Started() override;
    void Stopped() override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long semaphore) override;
    virtual int FilterStarted() { return 0; }
    virtual int FilterStopped() { return 0; }

private:
    void Post(uint32_t request, const _sRpcMsg* rpc);

    bool m_initialised = false;
    CPipe* m_pipe = nullptr;
    long m_resource = 0;
    kfx::os::SemaphoreId m_procDone = 0;
    CZispInterruptBuffer* m_intBuf = nullptr;
    CWorkTask* m_task;
};

// The kit threads that run work-task cores.
class CWorkThreadInfo : public CObject {
public:
    static constexpr size_t kEntries = 128;
    CWorkThreadInfo(const char* name, CObject* parent);
    ~CWorkThreadInfo() override;
    bool AddWorkThread(CWorkTaskCore* core, unsigned id);
    bool DeleteCurrThread(CWorkTaskCore* core);
    // The core that runs on the calling thread, or null.
    CWorkTaskCore* CurrentCore();

    static constinit CWorkThreadInfo* pInstance;

private:
    struct sEntry {
        uint64_t thread;
        CWorkTaskCore* core;
        uint32_t id;
        bool used;
    };
    long m_mutex;
    sEntry m_table[kEntries] = {};
};
