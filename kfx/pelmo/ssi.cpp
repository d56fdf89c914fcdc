/*
 * Builds bounded message queues, counting semaphores and locks on the framework's pools, and on
 * top of them work tasks that serve queued messages. Queues, semaphores and memory objects live in
 * fixed tables, each guarded by its own lock, and a queue or semaphore id is an index into its
 * table. CWorkTask::sendMsg copies a message into the task's queue and posts a request through the
 * pipe of its core, whose DataProcessor then drains the message queue and the interrupt queue into
 * the task's handlers. Interrupt data can also arrive through a ring that SignalProcessor empties.
 * Queues are made of semaphores and locks, so the semaphore layer has to be up before the first
 * queue is created and until the last one is released.
 */
#include "kfx/pelmo/ssi.h"

#include <cstdarg>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/trace_sink.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/heap.h"

using namespace kfx::os;

// Only bit 0 of the condition counts, so a value of 2 is reported as a failure. The function
// prints and returns the condition unchanged; whether to go on is up to the caller.
unsigned long check_abort(unsigned long condition, const char* format, ...) {
    if ((condition & 1) == 0) {
        va_list arguments;
        va_start(arguments, format);
        CLogger::VPrint(format, arguments);
        va_end(arguments);
    }
    return condition;
}

namespace {

// An id that only a programming error produces: the layer stops after its message.
void CheckId(long id, unsigned limit, const char* text) {
    if (id < 0 || static_cast<unsigned long>(id) >= limit) {
        check_abort(0, "%s/%d assertion failed: %s\n", __FILE__, __LINE__, text);
        CLogger::Assert("ASSERT: ", __FILE_NAME__, __LINE__, "%s\n", text);
        // Never returning keeps the caller from indexing its table with the bad id.
        for (;;)
            TaskDelay(1000);
    }
}

// Holds a lock for the length of a scope, so that early returns give it back too. With
// mutexId_Invalid it locks nothing, because mutexTake and mutexGive skip that id. Copying is
// disabled since a copy would give the lock a second time.
class Held {
public:
    explicit Held(long mutex) : m_mutex(mutex) { mutexTake(m_mutex); }
    ~Held() { mutexGive(m_mutex); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    long m_mutex;
};

// ---- Message queues ----------------------------------------------------------------------------

struct sMsgQ {
    bool used;
    long lock;
    // Counts the free slots: it starts at the depth, msgQSend takes from it and msgQRecv gives
    // back.
    long send;
    // Counts the filled slots: it starts at 0, msgQSend gives to it and msgQRecv takes from it.
    long receive;
    uint32_t depth;
    uint32_t width;
    // Slot indexes from 0 to depth inclusive, so the depth has to fit into 16 bits. Equal indexes
    // mean an empty queue.
    uint16_t rd, wr;
    uint8_t* buffer;
};
constinit sMsgQ msgQCb[MAXMSGQNBR] = {};
constinit long msgQLock = mutexId_Invalid;
constinit bool msgQInited = false;

// With a depth of 3 the slots run 0, 1, 2, 3 and back to 0, since the ring has one slot more than
// the depth.
uint16_t Next(uint16_t slot, uint32_t depth) {
    const uint32_t next = slot + 1u;
    return static_cast<uint16_t>(next == depth + 1 ? 0 : next);
}

// The caller holds msgQLock. The semaphore layer must still be initialised, because semaDelete
// works on its table. Zeroing the entry at the end makes it free for msgQCreate.
void Release(sMsgQ& q) {
    semaDelete(q.send);
    semaDelete(q.receive);
    mutexDelete(q.lock);
    _kfxFree(q.buffer);
    q = sMsgQ{};
}

// ---- Semaphores --------------------------------------------------------------------------------

struct sSema {
    SemaphoreId sema;
    // The count that semaTake decides by; the pool's semaphore only wakes waiting tasks.
    uint64_t count;
    bool isUsed;
};
constinit sSema sema[MAXSEMANBR] = {};
constinit long semaLock = mutexId_Invalid;
constinit bool semaInited = false;

// ---- Memory objects ----------------------------------------------------------------------------

struct sMemObject {
    bool used;
    void* block;
    uint64_t word;
};
constinit sMemObject memObjects[64] = {};
constinit long memObjectLock = mutexId_Invalid;
constinit bool memObjectInited = false;

}  // namespace

void msgQInit() {
    SSI_CHECK_AS(false == msgQInited, "false == inited");
    // Going on would zero the entries of live queues and replace the lock that guards them.
    if (msgQInited)
        return;
    std::memset(static_cast<void*>(msgQCb), 0, sizeof(msgQCb));
    msgQLock = mutexCreate();
    SSI_CHECK(mutexId_Invalid != msgQLock);
    msgQInited = true;
}

void msgQDeInit() {
    if (!msgQInited)
        return;
    {
        // The inner block ends before mutexDelete, so the guard gives the lock back while it still
        // belongs to this layer.
        Held held(msgQLock);
        for (sMsgQ& q : msgQCb)
            if (q.used)
                Release(q);
    }
    mutexDelete(msgQLock);
    msgQLock = mutexId_Invalid;
    msgQInited = false;
}

// The table lock is held for the whole search and setup, so two callers can't claim the same
// entry. semaCreate takes semaLock inside it; code that needs both must keep this order. The
// result is the index of the entry, or msgQId_Invalid when the table is full.
long msgQCreate(unsigned width, unsigned long depth) {
    Held held(msgQLock);
    for (unsigned i = 0; i < MAXMSGQNBR; i++) {
        sMsgQ& q = msgQCb[i];
        if (q.used)
            continue;
        q.used = true;
        q.lock = mutexCreate();
        SSI_CHECK_AS(mutexId_Invalid != q.lock, "mutexId_Invalid!= msgQCb[i].lock");
        q.send = semaCreate(depth);
        SSI_CHECK_AS(semaId_Invalid != q.send, "semaId_Invalid != msgQCb[i].seamIdSend");
        q.receive = semaCreate(0);
        SSI_CHECK_AS(semaId_Invalid != q.receive, "semaId_Invalid != msgQCb[i].seamIdRecv");
        q.depth = static_cast<uint32_t>(depth);
        q.width = width;
        q.rd = q.wr = 0;
        // The spare slot tells a full ring from an empty one: with a depth of 3 there are four
        // slots, and after three sends wr is 3 while rd is still 0.
        q.buffer = static_cast<uint8_t*>(_kfxCalloc(depth + 1, width));
        SSI_CHECK_AS(nullptr != q.buffer, "NULL != msgQCb[i].pBuffer");
        return i;
    }
    return msgQId_Invalid;
}

// Waits while the queue is full. The result is 0 on each path, so it doesn't tell whether the
// message was queued. A message shorter than the width leaves the rest of its slot as it was, and
// the receiver still gets the full width.
int msgQSend(long id, const void* message, unsigned long size) {
    CheckId(id, MAXMSGQNBR, "msgQ < MAXMSGQNBR");
    sMsgQ& q = msgQCb[id];
    if (!SSI_CHECK_AS(true == q.used, "true == msgQCb[msgQ].used") ||
        !SSI_CHECK_AS(size <= q.width, "msgSize <= msgQCb[msgQ].width") || !q.buffer)
        return 0;
    // Taken before q.lock: waiting with that lock held would keep msgQRecv from ever freeing a
    // slot.
    semaTake(q.send, true);
    {
        Held held(q.lock);
        SSI_CHECK_AS(q.depth >= q.wr, "msgQCb[msgQ].depth >= msgQCb[msgQ].wr");
        const uint16_t next = Next(q.wr, q.depth);
        if (SSI_CHECK_AS(next != q.rd, "nextWr != msgQCb[msgQ].rd")) {
            std::memcpy(q.buffer + size_t{q.wr} * q.width, message, size);
            q.wr = next;
        }
    }
    // Given only after the copy, so a receiver that gets this count finds its slot filled.
    semaGive(q.receive);
    return 0;
}

// Never waits for a message: an empty queue gives 0xFFFFFFFF, as do an unused entry and a buffer
// smaller than the width. On entry *size is the room at message, on success it is the queue's
// width.
uint32_t msgQRecv(long id, void* message, unsigned long* size) {
    CheckId(id, MAXMSGQNBR, "msgQ < MAXMSGQNBR");
    sMsgQ& q = msgQCb[id];
    if (!SSI_CHECK_AS(true == q.used, "true == msgQCb[msgQ].used") || !size ||
        !SSI_CHECK_AS(*size >= q.width, "*pMsgSize >= msgQCb[msgQ].width"))
        return 0xFFFFFFFF;
    if (semaTake(q.receive, false) != 0)
        return 0xFFFFFFFF;
    {
        Held held(q.lock);
        SSI_CHECK_AS(q.depth >= q.rd, "msgQCb[msgQ].depth >= msgQCb[msgQ].rd");
        if (SSI_CHECK_AS(q.rd != q.wr, "msgQCb[msgQ].rd != msgQCb[msgQ].wr")) {
            std::memcpy(message, q.buffer + size_t{q.rd} * q.width, q.width);
            *size = q.width;
            q.rd = Next(q.rd, q.depth);
        }
    }
    // The slot is offered to senders only once its bytes are copied out and rd has moved on.
    semaGive(q.send);
    return 0;
}

void msgQDelete(long id) {
    CheckId(id, MAXMSGQNBR, "msgQ < MAXMSGQNBR");
    SSI_CHECK_AS(true == msgQCb[id].used, "true == msgQCb[msgQ].used");
    Held held(msgQLock);
    // Tested again under the lock, because another task may have deleted the queue since the check
    // above.
    if (msgQCb[id].used)
        Release(msgQCb[id]);
}

void semaInit() {
    SSI_CHECK_AS(0 == semaInited, "0 == inited");
    std::memset(static_cast<void*>(sema), 0, sizeof(sema));
    semaLock = mutexCreate();
    SSI_CHECK(mutexId_Invalid != semaLock);
    semaInited = true;
}

void semaDeInit() {
    if (!semaInited)
        return;
    {
        Held held(semaLock);
        for (sSema& s : sema)
            if (s.isUsed) {
                // The pool may already be gone at shutdown; the entry is cleared either way.
                if (CSemaphorePool::instance)
                    CSemaphorePool::instance->Return(s.sema);
                s = sSema{};
            }
    }
    mutexDelete(semaLock);
    semaLock = mutexId_Invalid;
    semaInited = false;
}

long semaCreate(unsigned long count) {
    SSI_CHECK_AS(1 == semaInited, "1 == inited");
    Held held(semaLock);
    for (unsigned i = 0; i < MAXSEMANBR; i++) {
        if (sema[i].isUsed)
            continue;
        sema[i].sema = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
        SSI_CHECK_AS(0 != sema[i].sema, "(SEMA)0 != sema[i].sema");
        if (!sema[i].sema)
            return semaId_Invalid;
        SemaphoreReset(sema[i].sema);
        sema[i].count = count;
        // Set last, so that an entry for which the pool had no semaphore stays free.
        sema[i].isUsed = true;
        return i;
    }
    return semaId_Invalid;
}

void semaGive(long id) {
    SSI_CHECK_AS(1 == semaInited, "1 == inited");
    CheckId(id, MAXSEMANBR, "semaId < MAXSEMANBR");
    {
        Held held(semaLock);
        sema[id].count++;
    }
    // The count is raised before the signal, so a task woken by it can find the count above 0.
    SemaphoreSignal(sema[id].sema);
}

uint32_t semaTake(long id, bool wait) {
    SSI_CHECK_AS(1 == semaInited, "1 == inited");
    CheckId(id, MAXSEMANBR, "semaId < MAXSEMANBR");
    mutexTake(semaLock);
    // Being woken is no grant, so the count is tested again each time. If a give raises it to 1
    // and another task takes it first, the woken task sees 0 and waits once more.
    for (;;) {
        if (sema[id].count > 0) {
            sema[id].count--;
            mutexGive(semaLock);
            return 0;
        }
        if (!wait) {
            mutexGive(semaLock);
            return 0xFFFFFFFF;
        }
        // The lock is given back before the wait; otherwise semaGive could not raise the count
        // that this task waits for.
        mutexGive(semaLock);
        SemaphoreWait(sema[id].sema, kWaitForever);
        mutexTake(semaLock);
    }
}

void semaDelete(long id) {
    SSI_CHECK_AS(1 == semaInited, "1 == inited");
    CheckId(id, MAXSEMANBR, "semaId < MAXSEMANBR");
    SSI_CHECK_AS(sema[id].isUsed, "sema[semaId].isUsed");
    Held held(semaLock);
    if (!sema[id].isUsed)
        return;
    sema[id].isUsed = false;
    // Uses up a signal that an earlier give may have left, with a short timeout in case there is
    // none, before the semaphore goes back to the pool for another user.
    SemaphoreWait(sema[id].sema, 1);
    if (CSemaphorePool::instance)
        CSemaphorePool::instance->Return(sema[id].sema);
    sema[id] = sSema{};
}

// Locks come straight from CResourcePool, so this layer has no table of its own to set up or take
// down.
void mutexInit() {}
void mutexDeInit() {}

long mutexCreate() {
    const long m = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    // The pool reports failure as 0; callers compare with mutexId_Invalid only, so the value is
    // translated here.
    return m ? m : mutexId_Invalid;
}

// The framework's resources on the kit are locks that their owner may take again; a give by a
// thread that does not own the lock changes nothing.
int mutexTake(long mutex) {
    // An invalid id is skipped and the result is still 0, so a caller can't tell that nothing was
    // locked.
    if (mutex != mutexId_Invalid)
        ResourceLock(mutex);
    return 0;
}

int mutexGive(long mutex) {
    if (mutex != mutexId_Invalid)
        ResourceUnlock(mutex);
    return 0;
}

void mutexDelete(long mutex) {
    if (mutex != mutexId_Invalid && CResourcePool::instance)
        CResourcePool::instance->Return(mutex);
}

void memObjectInit() {
    if (memObjectInited)
        return;
    memObjectLock = mutexCreate();
    SSI_CHECK_AS(mutexId_Invalid != memObjectLock, "mutexId_Invalid != mutex");
    std::memset(static_cast<void*>(memObjects), 0, sizeof(memObjects));
    memObjectInited = true;
}

// A block that is added belongs to the table, and memObjectDeInit frees it through CSharedMemory.
// When all 64 entries are in use the result is false and the block stays with the caller.
bool memObjectAdd(void* block) {
    Held held(memObjectLock);
    for (sMemObject& m : memObjects)
        if (!m.used) {
            m = {true, block, 0};
            return true;
        }
    return false;
}

void memObjectDeInit() {
    if (!memObjectInited)
        return;
    {
        Held held(memObjectLock);
        for (sMemObject& m : memObjects)
            if (m.used) {
                if (CSharedMemory::instance)
                    CSharedMemory::instance->Free(m.block);
                m = sMemObject{};
            }
    }
    mutexDelete(memObjectLock);
    memObjectLock = mutexId_Invalid;
    memObjectInited = false;
}

void zispKfxInit() {
    mutexInit();
    memObjectInit();
    semaInit();
    msgQInit();
    // The constructor stores the object in pInstance, through which zispKfxDeInit deletes it.
    auto* info = new CWorkThreadInfo("MyThread", nullptr);
    SSI_CHECK_AS(nullptr != info, "NULL != pThreadInfo");
}

void zispKfxDeInit() {
    // Queues go first: releasing them calls semaDelete, which needs the semaphore table and its
    // lock.
    msgQDeInit();
    semaDeInit();
    memObjectDeInit();
    mutexDeInit();
    delete CWorkThreadInfo::pInstance;
}

// ---- Work tasks --------------------------------------------------------------------------------

CWorkTask::CWorkTask(unsigned id, unsigned depth, unsigned n)
    : m_priority(200 - static_cast<int>(n)), m_id(id) {
    m_msgQ = msgQCreate(sizeof(_sMessage), depth);
    SSI_CHECK_AS(msgQId_Invalid != m_msgQ, "msgQId_Invalid != msgQ");
    // This queue has a fixed depth of 25 records, while the depth of the message queue is the
    // caller's choice.
    m_intQ = msgQCreate(sizeof(_sIntInfo), 25);
    SSI_CHECK_AS(msgQId_Invalid != m_intQ, "msgQId_Invalid != intQ");
    m_sema = semaCreate(0);
    // Created after both queues, because the core's DataProcessor receives from them through the
    // task.
    m_core = new CWorkTaskCore(this, m_priority, 100, 1);
    SSI_CHECK_AS(m_core != nullptr, "_workloop_thread != ZISP_THREAD_INVALID");
}

CWorkTask::~CWorkTask() {
    m_exit = true;
    if (m_sema != semaId_Invalid)
        semaDelete(m_sema);
    // The core goes before the queues, so that its DataProcessor can't receive from a deleted one.
    delete m_core;
    if (m_msgQ != msgQId_Invalid)
        msgQDelete(m_msgQ);
    if (m_intQ != msgQId_Invalid)
        msgQDelete(m_intQ);
}

bool CWorkTask::rpcHandler(_sRpcMsg&, _sRpcMsg& reply) {
    std::memset(reply.bytes + 24, 0, 8);
    return true;
}

// The message is queued before the core is notified, so the request finds it there. The call waits
// while the queue is full. One request drains the whole queue, so a later one may find nothing
// left, which does no harm.
bool CWorkTask::sendMsg(_sMessage& message, bool) {
    msgQSend(m_msgQ, &message, sizeof(message));
    SSI_CHECK_AS(nullptr != m_core, "NULL != pCore");
    if (m_core)
        m_core->notify();
    return true;
}

// One node always stays empty to tell full from empty: a depth of 100 allocates 101 nodes.
CZispInterruptBuffer::CZispInterruptBuffer(unsigned depth) : nodeCount(depth + 1) {
    nodes = static_cast<sNode*>(_kfxCalloc(nodeCount, sizeof(sNode)));
    SSI_CHECK_AS(nullptr != nodes, "NULL != pNodeBuf");
}

CZispInterruptBuffer::~CZispInterruptBuffer() {
    _kfxFree(nodes);
}

bool CZispInterruptBuffer::Put(uint64_t value, uint32_t word) {
    const uint32_t next = (writeIndex + 1) % nodeCount;
    // Counts each attempt, including those dropped because the ring is full.
    writeCount = writeCount + 1;
    // With 101 nodes, a writeIndex of 100 and a readIndex of 0, next is 0 and the ring is full:
    // the new value is dropped and the stored ones are kept.
    if (next == readIndex) {
        errorCode = 1;
        return false;
    }
    // The node is filled before writeIndex moves, since SignalProcessor reads up to that index
    // without a lock.
    nodes[writeIndex] = {value, word};
    writeIndex = next;
    return true;
}

namespace {
// Never returns, so the code after a failed check may rely on what was checked.
[[noreturn]] void CoreAssert(unsigned long line, const char* text,
                             const char* source = "CWorkTaskCore") {
    CLogger::Assert("ASSERT: ", source, line, "%s\n", text);
    for (;;)
        TaskDelay(1000);
}
}  // namespace

CWorkTaskCore::CWorkTaskCore(CWorkTask* task, int priority, unsigned long, unsigned long)
    : CMultiFilter("myWork", nullptr, priority, 1, 1, 1, 1, 2, 1, 1), m_task(task) {
    if (!task)
        CoreAssert(__LINE__, "NULL != pWorkTask");
    m_resource = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    if (!m_resource)
        CoreAssert(__LINE__, "resource != 0");
    kfx::Trace(DbgLevelGet(), "%s: Start the initialization! (%p)\n", Name(),
               static_cast<void*>(this));
    m_intBuf = new CZispInterruptBuffer(100);
    if (!m_intBuf)
        CoreAssert(__LINE__, "NULL != pIntBuf");
    kfx::Trace(DbgLevelGet(), "%s: Created! (%p)\n", Name(), static_cast<void*>(this));
    const bool signalAvail = CSignalPool::instance && CSignalPool::instance->Acquire();
    if (!signalAvail)
        CoreAssert(__LINE__, "signalAvail == true");
    m_procDone = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    if (!m_procDone)
        CoreAssert(__LINE__, "semaProcDone != (SEMA)0");
    SemaphoreReset(m_procDone);
    // SignalProcessor recognises its work by this semaphore and ignores others.
    const long signals[] = {m_procDone};
    Spawn(0x4000, 1, signals);
    Setup();
    Start();
    ChannelStart(0);
    m_pipe = new CPipe("DCNPipeIn", this, 10);
    if (!m_pipe || !m_pipe->Valid())
        CoreAssert(__LINE__, "myPipe != 0");
    // Input 0, 0, 0 is the only one that DataProcessor accepts.
    BindInput(0, 0, 0, m_pipe);
    kfx::Trace(DbgLevelGet(), "%s: Created! (%p)", Name(), static_cast<void*>(this));
    // The destructor takes nothing down unless this is set.
    m_initialised = true;
}

CWorkTaskCore::~CWorkTaskCore() {
    if (!m_initialised)
        return;
    ChannelStop(0, -1);
    Stop();
    // The input lets go of the pipe before the pipe is deleted.
    BindInput(0, 0, 0, nullptr);
    delete m_pipe;
    if (m_resource && CResourcePool::instance)
        CResourcePool::instance->Return(m_resource);
    // Deleted after the stop, because SignalProcessor reads from this ring.
    delete m_intBuf;
}

// The body holds the request at byte 0, the 64-bit value 16 at byte 8 and, for an rpc, its bytes
// from 16 on; the rest stays zero. DataProcessor reads the same offsets, so both have to change
// together.
void CWorkTaskCore::Post(uint32_t request, const _sRpcMsg* rpc) {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, 0, kBodyBytes);
    std::memcpy(message.body.data, &request, 4);
    const uint64_t sixteen = 16;
    std::memcpy(message.body.data + 8, &sixteen, 8);
    if (rpc)
        std::memcpy(message.body.data + 16, rpc->bytes, sizeof(rpc->bytes));
    m_pipe->Post(&message, kWaitForever);
}

void CWorkTaskCore::notify() {
    Post(kServe, nullptr);
}

void CWorkTaskCore::rpc(const _sRpcMsg& request) {
    Post(kRpc, &request);
}

void CWorkTaskCore::Started() {
    // The registry records the calling task, so this has to run on the core's own task, and so
    // does the removal in Stopped.
    if (CWorkThreadInfo::pInstance)
        CWorkThreadInfo::pInstance->AddWorkThread(this, m_task->id());
    FilterStarted();
}

void CWorkTaskCore::Stopped() {
    if (CWorkThreadInfo::pInstance)
        CWorkThreadInfo::pInstance->DeleteCurrThread(this);
    FilterStopped();
}

void CWorkTaskCore::DataProcessor(size_t input, size_t size, void* data) {
    if (input != InputIndex(0, 0, 0))
        return;
    if (!data)
        CoreAssert(__LINE__, "NULL != pData");
    if (size != kBodyBytes)
        CoreAssert(__LINE__, "size == 0x68");
    const auto* body = static_cast<const uint8_t*>(data);
    uint32_t request;
    std::memcpy(&request, body, 4);
    if (request == kRpc) {
        uint16_t mark;
        // Byte 24 of the body is byte 8 of the rpc message, which starts at 16. An rpc without the
        // mark is dropped.
        std::memcpy(&mark, body + 24, 2);
        if (mark == kRpcMark) {
            _sRpcMsg rpcRequest, reply{};
            std::memcpy(rpcRequest.bytes, body + 16, sizeof(rpcRequest.bytes));
            m_task->rpcHandler(rpcRequest, reply);
        }
    } else {
        _sMessage message;
        unsigned long messageSize = sizeof(message);
        // Runs until the queue is empty, so messages that a handler adds are served in the same
        // pass, and interrupt records wait until no message is left.
        while (msgQRecv(m_task->messageQueue(), &message, &messageSize) == 0) {
            m_task->msgHandler(message, messageSize);
            // msgQRecv overwrites the size with the queue's width, so the room is stated anew for
            // each call.
            messageSize = sizeof(message);
        }
        debug("WL: Finished all message handler\n");
        _sIntInfo record;
        unsigned long recordSize = sizeof(record);
        while (msgQRecv(m_task->interruptQueue(), &record, &recordSize) == 0) {
            m_task->intHandler(record, recordSize);
            recordSize = sizeof(record);
        }
        debug("WL: Finished all interrupt handler\n");
    }
    if (kfx::Tracing(DbgLevelGet()))
        kfx::Trace(DbgLevelGet(), "WorkTask Core Finished One Request @ %f ms\n",
                   kfx::TraceMilliseconds());
}

// Commands 0 and 1 are accepted without any action; another id stops the calling task.
unsigned long CWorkTaskCore::CmdProcessor(unsigned long id, unsigned long, unsigned long, void*) {
    if (id == 0 || id == 1)
        return 0;
    CoreAssert(__LINE__, "0", "CWorkTaskCoreCmd");
}

long CWorkTaskCore::SignalProcessor(long semaphore) {
    if (semaphore != m_procDone)
        return 0;
    CZispInterruptBuffer& b = *m_intBuf;
    // Empties the whole ring, as several entries may have gathered before this call.
    while (b.readIndex != b.writeIndex) {
        b.readCount = b.readCount + 1;
        // Copied before readIndex moves, because Put may then reuse the node.
        const CZispInterruptBuffer::sNode node = b.nodes[b.readIndex];
        b.readIndex = (b.readIndex + 1) % b.nodeCount;
        _sIntInfo record{node.value, node.word, 0};
        m_task->intHandler(record, sizeof(record));
    }
    return 0;
}

// ---- Thread registry ---------------------------------------------------------------------------

constinit CWorkThreadInfo* CWorkThreadInfo::pInstance = nullptr;

// The registry's failures are assertions like the core's: the calling task stops, so that a
// second registry never replaces the first and no thread is registered without its core.
CWorkThreadInfo::CWorkThreadInfo(const char* name, CObject* parent) : CObject(name, parent) {
    if (pInstance)
        CoreAssert(__LINE__, "NULL == pInstance", "CWorkThreadInfo");
    m_mutex = mutexCreate();
    if (m_mutex == mutexId_Invalid)
        CoreAssert(__LINE__, "mutexId_Invalid != mutex", "CWorkThreadInfo");
    // Set only once the lock exists, since other code takes a non-null pointer as a usable
    // registry.
    pInstance = this;
}

CWorkThreadInfo::~CWorkThreadInfo() {
    if (pInstance != this)
        CoreAssert(__LINE__, "pInstance == this", "CWorkThreadInfo");
    mutexDelete(m_mutex);
    pInstance = nullptr;
}

// Registers the calling task, once at most: the result is false if it already has an entry or the
// table is full. Search and insertion share one hold of the lock, so no other task can claim the
// same free entry.
bool CWorkThreadInfo::AddWorkThread(CWorkTaskCore* core, unsigned id) {
    if (!core)
        CoreAssert(__LINE__, "NULL != pCore", "CWorkThreadInfo");
    const auto self = static_cast<uint64_t>(TaskSelf());
    Held held(m_mutex);
    for (const sEntry& e : m_table)
        if (e.used && e.thread == self)
            return false;
    for (sEntry& e : m_table)
        if (!e.used) {
            e = {self, core, id, true};
            return true;
        }
    return false;
}

// Removes an entry only if both the calling task and the core match, so a call from another task
// changes nothing and returns false.
bool CWorkThreadInfo::DeleteCurrThread(CWorkTaskCore* core) {
    const auto self = static_cast<uint64_t>(TaskSelf());
    Held held(m_mutex);
    for (sEntry& e : m_table)
        if (e.used && e.thread == self && e.core == core) {
            e = sEntry{};
            return true;
        }
    return false;
}

// Returns null when the calling task has no entry, that is, when it is not a registered work
// thread.
CWorkTaskCore* CWorkThreadInfo::CurrentCore() {
    const auto self = static_cast<uint64_t>(TaskSelf());
    Held held(m_mutex);
    for (const sEntry& e : m_table)
        if (e.used && e.thread == self)
            return e.core;
    return nullptr;
}
