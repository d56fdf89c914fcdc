/*
 * Runs requests on the accelerator's eight task queues, with two slots in each. A client's call
 * copies its request into a pooled record and posts a command; the loop's task then pushes the
 * record to the hardware or parks it in a priority queue or a job queue. Interrupt handlers move
 * hardware events into ring buffers and signal the task, which matches them by NID to reqRunning,
 * calls the client back, frees the slot and refills it from the queues. The schedule table holds
 * each job to one priority at a time, so work of one job at different priorities cannot overlap.
 * Records, NIDs and the power state have their own mutexes, and the engine is powered down once
 * nothing is queued or running.
 */
#include "neural/engine/exeLoop/CNxrEngineExeLoopEbony.h"

#include <cstring>

#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "kfx/os/heap.h"
#include "kfx/os/primitives.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/system_utils.h"
#include "neural/common/trace_post.h"
#include "neural/drivers/CZneNEDrv.h"
#include "neural/drivers/td/CZneTDDrv.h"
#include "neural/drivers/tm/CZneTMDrv.h"
#include "neural/engine/exeLoop/CNxrDebugEventsManager.h"
#include "neural/engine/progInfo/CNxrProgramInfo.h"
#include "neural/service/CPowerControlService.h"
#include "neural/service/TunableManager.h"
#include "platform/memory.h"
#include "platform/registers.h"

using namespace kfx::os;
using sNxrRequest = CNxrEngineExeLoopEbony::sNxrRequest;

constinit CNxrEngineExeLoopEbony::sConfig CNxrEngineExeLoopEbony::cb = {1, 0, 0};

namespace {

constexpr uint64_t kEngineBase = 0x2'6BC0'0000;
constexpr Register32 kEventCount{0x1D014};
constexpr Register32 kEventPop{0x1D018};
constexpr Register32 kDebugCount{0x1D024};
constexpr Register32 kDebugPop{0x1D028};
constexpr Register32 kDebugTimeLow{0x1D02C};
constexpr Register32 kDebugTimeHigh{0x1D030};
constexpr Register32 kInterruptStatus{0x1D068};
constexpr uint32_t kEventAck = 1u << 1;
constexpr uint32_t kDebugAck = 1u << 2;

constexpr int kEventLine = 4;
constexpr int kDebugLine = 6;
constexpr size_t kStack = 8192;
constexpr int kPipeDepth = 10;
constexpr int64_t kIdlePoll = 2000;

enum eCommand : uint32_t { kRequest = 1, kAbort = 2, kIdleCheck = 3 };

// For example, info 0x25030011 splits into task id 17, NID 3, type 5 and, in the top four bits,
// previous queue 2.
uint32_t Tid(uint32_t info) {
    return info & 0xFFFF;
}
uint32_t Nid(uint32_t info) {
    return info >> 16 & 0xFF;
}
uint32_t Type(uint32_t info) {
    return info >> 24 & 0xF;
}

// The interrupt buffers carry {info | status snapshot << 32, time stamp, aborted mark}.
bool IntBufPut(CInterruptBuffer* b, uint32_t info, uint32_t snapshot, uint64_t time,
               uint32_t aborted) {
    // Counts attempts, not stored events: it also goes up when the buffer turns out to be full and
    // the event is discarded.
    b->writeCount = b->writeCount + 1;
    const uint32_t count = static_cast<uint32_t>(b->NodeCount());
    const uint32_t next = (b->writeIndex + 1) % count;
    // One node stays unused so that equal indices can mean empty. A ring of 256 nodes therefore
    // holds 255 events; the next one is discarded and leaves errorCode set.
    if (next == b->readIndex) {
        b->errorCode = 1;
        return false;
    }
    CInterruptBuffer::sNode& n = b->Nodes()[b->writeIndex];
    n.word[0] = uint64_t{info} | uint64_t{snapshot} << 32;
    n.word[1] = time;
    n.word[2] = aborted;
    // The index moves on after the node is filled, so a reader that compares the indices does not
    // take a node that is still being written.
    b->writeIndex = next;
    return true;
}

bool IntBufEmpty(const CInterruptBuffer* b) {
    return b->readIndex == b->writeIndex;
}

CInterruptBuffer::sNode IntBufGet(CInterruptBuffer* b) {
    // Does not test for an empty buffer itself; callers check IntBufEmpty first, or they would get
    // an old node and push readIndex past writeIndex.
    const CInterruptBuffer::sNode n = b->Nodes()[b->readIndex];
    b->readIndex = (b->readIndex + 1) % static_cast<uint32_t>(b->NodeCount());
    b->readCount = b->readCount + 1;
    return n;
}

void DrainEvents(CInterruptBuffer* b, uint32_t snapshot) {
    const RegisterBlock r(kEngineBase);
    // Each read of the pop register takes the next event, so the count is read once, before the
    // loop, and held to 64. These events carry no time stamp, hence the zero.
    uint32_t n = r.Read(kEventCount) & 0x7F;
    if (n > 64)
        n = 64;
    for (uint32_t i = 0; i < n; i++)
        IntBufPut(b, r.Read(kEventPop), snapshot, 0, 0);
}

void DrainDebug(CInterruptBuffer* b, uint32_t snapshot) {
    const RegisterBlock r(kEngineBase);
    const uint32_t m = r.Read(kDebugCount) & 0xFFF;
    for (uint32_t i = 0; i < m; i++) {
        // The event and the two halves of its time are read into locals to fix the order of the
        // register reads, which an argument list would leave to the compiler. The high half is
        // already 64 bits wide when it is shifted.
        const uint32_t info = r.Read(kDebugPop);
        const uint64_t low = r.Read(kDebugTimeLow);
        const uint64_t high = r.Read(kDebugTimeHigh);
        IntBufPut(b, info, snapshot, high << 32 | low, 0);
    }
}

void Acknowledge(uint32_t bit) {
    const RegisterBlock r(kEngineBase);
    r.Write(kInterruptStatus, r.Read(kInterruptStatus) | bit);
}

}  // namespace

// Gives CreateNxrEngine in the base class its concrete engine, without the base having to know
// this type.
CNxrEngineExeLoop* LoadNxrEngine(const char* name, CObject* parent, int priority,
                                 uint32_t maxPriority, uint32_t maxJob, uint32_t maxClient,
                                 uint32_t avgDepth, uint32_t maxRequests) {
    return new CNxrEngineExeLoopEbony(name, parent, priority, maxPriority, maxJob, maxClient,
                                      avgDepth, maxRequests);
}

CNxrEngineExeLoopEbony::CNxrEngineExeLoopEbony(const char* name, CObject* parent, int priority,
                                               uint32_t maxPriority, uint32_t maxJob,
                                               uint32_t maxClient, uint32_t avgDepth,
                                               uint32_t maxRequests)
    : CNxrEngineExeLoop(name, parent, priority, maxPriority, maxJob, maxClient, avgDepth,
                        maxRequests) {
    pReqPool = new CPool(static_cast<int>(maxUserRequest), sizeof(sNxrRequest), 8);
    NXR_ASSERT(pReqPool && pReqPool->Valid());
    poolMutex = CResourcePool::Take();
    NXR_ASSERT(poolMutex != 0);
    // Each queue has avgQueueDepth places, while the record pool is shared by all of them. With
    // 512 records and 32 places, one busy queue can be full while records are still left; Drop
    // ends the request in that case.
    pPriorityQueue = static_cast<CFifo**>(_kfxCalloc(priorityQCount, sizeof(CFifo*)));
    NXR_ASSERT(pPriorityQueue);
    for (uint32_t i = 0; i < priorityQCount; i++) {
        pPriorityQueue[i] = new CFifo(avgQueueDepth);
        NXR_ASSERT(pPriorityQueue[i] && pPriorityQueue[i]->Valid());
    }
    pJobQueue = static_cast<CFifo**>(_kfxCalloc(jobQCount, sizeof(CFifo*)));
    NXR_ASSERT(pJobQueue);
    for (uint32_t i = 0; i < jobQCount; i++) {
        pJobQueue[i] = new CFifo(avgQueueDepth);
        NXR_ASSERT(pJobQueue[i] != 0 && pJobQueue[i]->Valid());
    }
    // Pool indices start at 0 but NIDs start at 1: pushToHW adds one and HandleEventInt takes it
    // off again.
    pNidPool = new CIndexPool(kNids);
    nidMutex = CResourcePool::Take();
    NXR_ASSERT(pNidPool && nidMutex);
    // Both buffers have to exist before the lines are unmasked below, because the interrupt
    // handlers write into them.
    pIntBuf = new CInterruptBuffer("NxrIntBuf", this, 256);
    pDbgIntBuf = new CInterruptBuffer("NxrDbgIntBuf", this, 4096);
    NXR_ASSERT(pIntBuf && pIntBuf->NodeCount() && pDbgIntBuf && pDbgIntBuf->NodeCount());
    NXR_ASSERT(CISRManager::instance);
    intHandler = CISRManager::instance->Register(kEventLine, &EventIsr, this);
    NXR_ASSERT(intHandler);
    CISRManager::instance->Unmask(kEventLine);
    dbgQintHandler = CISRManager::instance->Register(kDebugLine, &DbgEventIsr, this);
    NXR_ASSERT(dbgQintHandler);
    CISRManager::instance->Unmask(kDebugLine);
    pIntBufForFlushing = new CInterruptBuffer("NxrFlushIntBuf", this, 4096);
    NXR_ASSERT(pIntBufForFlushing);
    mySyncSema = CSemaphorePool::Take();
    NXR_ASSERT(mySyncSema != 0);
    isAllIdle = true;
    myIntSema = CSemaphorePool::Take();
    dbgQIntSema = CSemaphorePool::Take();
    myTimeoutSema = CSemaphorePool::Take();
    NXR_ASSERT(myIntSema && dbgQIntSema && myTimeoutSema);
    m_powerMutex = CResourcePool::Take();
    NXR_ASSERT(m_powerMutex != 0);
    // SignalProcessor tells the three sources apart by comparing the semaphore it is given with
    // these ids, so they must be taken before the task is spawned with them.
    const long signals[] = {myIntSema, dbgQIntSema, myTimeoutSema};
    NXR_ASSERT(Spawn(kStack, 3, signals) == 0);
    Setup();
    Start();
    pFrameDoneTimer = CTimerPool::instance ? CTimerPool::instance->Acquire() : nullptr;
    NXR_ASSERT(pFrameDoneTimer != 0);
    pZneDrv = createCZneTMDrv("ZneTMDrv", this, kEngineBase);
    pZneTDDrv = createCZneTDDrv("ZneTDDrv", this, kEngineBase);
    pZneNeDrv = new CZneNEDrv("ZneNEDrv", this, kEngineBase);
    NXR_ASSERT(pZneDrv && pZneTDDrv && pZneNeDrv);
    pPipe = new CPipe("CNxrEngineExeLoopEbonyPipe", this, kPipeDepth);
    NXR_ASSERT(pPipe != 0 && pPipe->Valid());
    BindInput(0, pPipe);
    // The engine counts as powered from the start, so the first powerUpNxr does not power it up
    // again. For the same reason TurnOnDPE is called here, as powerUpNxr would skip it.
    m_powered = true;
    m_tunables = TunableManager::Create(NxrVersionGet(), this);
    if (CPowerControlService::instance)
        CPowerControlService::instance->TurnOnDPE();
    scheduleInfo = static_cast<sSchedule*>(_kfxCalloc(jobQCount, sizeof(sSchedule)));
    NXR_ASSERT(scheduleInfo);
    // 0xFFFFFFFF marks a job without a priority. The zeros from the allocation would not do,
    // because 0 is a valid priority and would tie the job to it.
    for (uint32_t i = 0; i < jobQCount; i++)
        scheduleInfo[i] = {0xFFFFFFFF, 0};
}

CNxrEngineExeLoopEbony::~CNxrEngineExeLoopEbony() {
    // The owner has to let the work drain first, for instance with WaitAllIdle; requests still
    // queued here would end without a callback.
    NXR_ASSERT(isAllIdle == true);
    // The task is stopped before anything it uses is deleted. The interrupt lines are likewise
    // masked and unregistered before the buffers that their handlers fill go away.
    Stop();
    TearDown();
    BindInput(0, nullptr);
    delete pZneDrv;
    delete pZneTDDrv;
    delete pZneNeDrv;
    if (CISRManager::instance) {
        CISRManager::instance->Mask(kEventLine);
        CISRManager::instance->Mask(kDebugLine);
        CISRManager::instance->Unregister(intHandler);
        CISRManager::instance->Unregister(dbgQintHandler);
    }
    for (uint32_t i = 0; i < priorityQCount; i++)
        delete pPriorityQueue[i];
    _kfxFree(pPriorityQueue);
    for (uint32_t i = 0; i < jobQCount; i++)
        delete pJobQueue[i];
    _kfxFree(pJobQueue);
    delete pNidPool;
    delete pIntBuf;
    delete pDbgIntBuf;
    delete pIntBufForFlushing;
    delete pPipe;
    delete pReqPool;
    _kfxFree(scheduleInfo);
    m_powered = false;
    if (pFrameDoneTimer) {
        TimerStop(pFrameDoneTimer);
        CTimerPool::instance->Return(pFrameDoneTimer);
    }
    // The three signals of the task are the task's: it gives them back at its end.
    if (mySyncSema && CSemaphorePool::instance)
        CSemaphorePool::instance->Return(mySyncSema);
    for (ResourceId m : {poolMutex, nidMutex, m_powerMutex})
        if (m && CResourcePool::instance)
            CResourcePool::instance->Return(m);
    delete m_tunables;
}

size_t CNxrEngineExeLoopEbony::waitingInPriorityQueue(uint32_t index) const {
    return pPriorityQueue[index]->Count();
}

size_t CNxrEngineExeLoopEbony::waitingInJobQueue(uint32_t index) const {
    return pJobQueue[index]->Count();
}

size_t CNxrEngineExeLoopEbony::recordsInUse() const {
    return static_cast<size_t>(pReqPool->Outstanding());
}

// The command is copied into the message, so it may live on the caller's stack. What it points to,
// the record or the idle answer, must stay valid until the loop has dealt with it. A sender waits
// here for as long as the pipe is full.
int CNxrEngineExeLoopEbony::Post(const sLoopCommand& command) {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, m_sequence++, sizeof(command));
    std::memcpy(message.body.data, &command, sizeof(command));
    return pPipe->Post(&message, kWaitForever);
}

void CNxrEngineExeLoopEbony::Callback(void* record, uint32_t userId, uint32_t event, void* extra) {
    // A client registered without a callback is passed over silently. The record can stand for the
    // client's request because the request is its first member.
    if (EngineRequestCallback callback = GetCBFunc(userId))
        callback(record, event, extra);
}

void CNxrEngineExeLoopEbony::FreeRecord(sNxrRequest* r) {
    // Records are taken on the clients' threads and given back on the loop's task, so both sides
    // need the lock.
    CScopedLock lock(poolMutex);
    pReqPool->Return(r);
}

// A request that no queue can hold ends at once, aborted, rather than stopping the firmware.
void CNxrEngineExeLoopEbony::Drop(sNxrRequest* r) {
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                   "queue full: request of job %d at priority %d ends aborted\n", r->jobId,
                   r->priority);
    // The callback still reads the record, so it comes before the release. A caller that has
    // already counted the request in the schedule table must take it out before calling this.
    Callback(r, r->userId, eNxrRequestCallBackEvent_aborted, nullptr);
    FreeRecord(r);
}

// ---- Submission and admission ------------------------------------------------------------------

int CNxrEngineExeLoopEbony::SendHWRequest(uint32_t userId, const _sEngineRequest* request,
                                          uint32_t jobId, uint32_t priority) {
    // Runs on the client's thread and leaves every decision to the loop's task. A result of 0
    // means that the request was taken over, not that it has started; the rest is reported through
    // the callback.
    NXR_ASSERT(request);
    NxrTracePost(2, 2);
    sNxrRequest* r;
    {
        CScopedLock lock(poolMutex);
        NXR_ASSERT(pReqPool);
        r = static_cast<sNxrRequest*>(pReqPool->Get());
    }
    if (!r) {
        // Every record is in use: the client refuses the call.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "no request record left\n");
        return -1;
    }
    // A record from the pool may still hold its last use. pushToHW asserts that the fetched,
    // completed and aborting marks are zero, and this is what clears them.
    std::memset(static_cast<void*>(r), 0, sizeof(*r));
    // The request is copied, so the client may reuse its structure after the call, but memory that
    // it points to, such as the statistics buffer, is not copied.
    r->request = *request;
    r->userId = userId;
    r->jobId = jobId;
    r->priority = priority;
    r->dbgEventIdx = kNoDbgEvent;
    sLoopCommand command{};
    command.command = kRequest;
    command.body.record = r;
    // From here on the record belongs to the loop, which may already have freed it when Post
    // returns.
    Post(command);
    NxrTracePost(2, 3);
    return 0;
}

void CNxrEngineExeLoopEbony::DataProcessor(size_t, size_t size, void* data) {
    NXR_ASSERT(size == sizeof(sLoopCommand));
    NXR_ASSERT(data);
    sLoopCommand command;
    std::memcpy(&command, data, sizeof(command));
    switch (command.command) {
    case kRequest:
        Admit(command.body.record);
        break;
    case kAbort:
        Abort(command.body.abort.userId, command.body.abort.jobId);
        break;
    case kIdleCheck:
        NXR_ASSERT(command.body.pCheckIdle);
        // An engine that the host powered up without work is idle too: a wait for idle must
        // not last for ever because nothing will power it down.
        *command.body.pCheckIdle = isAllIdle || isNxrIdle() ? 1 : 0;
        // Has to come after the answer is written: pCheckIdle points into the stack frame of
        // WaitAllIdle, which may be gone once the waiter runs on.
        SemaphoreSignal(mySyncSema);
        break;
    default:
        NXR_ASSERT(false && "unknown loop command");
    }
}

// Sends a request one of three ways: straight to the hardware if isHWReady agrees, to its priority
// queue if the job may run at this priority, or else to its job queue. Later Refill moves it from
// the job queue to the priority queue and from there to the hardware.
void CNxrEngineExeLoopEbony::Admit(sNxrRequest* r) {
    NXR_ASSERT(r);
    const uint32_t u = r->userId, j = r->jobId, p = r->priority;
    // The three numbers index the queues and tables below, so they are checked before their first
    // use.
    if (p >= kQueues || u >= maxClinetNbr || j >= maxJobNbr) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "request of user %d job %d priority %d refused\n", u, j, p);
        Callback(r, u, eNxrRequestCallBackEvent_aborted, nullptr);
        FreeRecord(r);
        return;
    }
    // The queues of the clients are interleaved: user 1 at priority 3 gets 1 + 2 * 3 = 7 when
    // there are two clients.
    const uint32_t q = u + maxClinetNbr * p;
    NXR_ASSERT(q < priorityQCount);
    NXR_TRACE("%s [userId %d jobId %d priority %d] queueId %d",
              "\"\x1b[31mExeLoop Request Received\x1b[39m\"", u, j, p, q);
    NxrTracePost(2, 0, p, q);
    if (isHWReady(r)) {
        NXR_TRACE("\"\x1b[31mExecuted the Server Request\x1b[39m\"");
        // The order counts: the slot is reserved, the engine is powered before the driver is used,
        // and the job is counted so that its completion can count it out. pushToHW keeps its own
        // copy, so the record can be freed right after.
        const uint32_t slot = ChooseSlot(p);
        NXR_TRACE("Priority %d Slot %d", p, slot);
        powerUpNxr();
        AddScheduleInfo(r);
        pushToHW(p, slot, r);
        FreeRecord(r);
        return;
    }
    // A job with requests waiting in its job queue must send new ones there too, or they would
    // overtake the older ones. Take a job running at priority 3 that gets a request at priority 1
    // and then another at 3: both wait in the job queue until the running work has ended.
    if (AvailableScheduleInfo(r) && pJobQueue[ScheduleIndex(u, j)]->Count() == 0) {
        NXR_TRACE("\"\x1b[31mCached the Server Request to Priority queue\x1b[39m\"");
        AddScheduleInfo(r);
        if (pPriorityQueue[q]->Put(r) != 0) {
            // Undoes the count just added; otherwise the job would stay tied to this priority with
            // no completion left to release it.
            RemoveScheduleInfo(r);
            Drop(r);
        }
        return;
    }
    NXR_TRACE("\"\x1b[31mCached the Server Request to Job queue\x1b[39m\"");
    // Requests in a job queue are not counted in the schedule table, so there is nothing to undo
    // before Drop.
    if (pJobQueue[ScheduleIndex(u, j)]->Put(r) != 0)
        Drop(r);
}

// Tells whether a request may skip the queues. A single request already waiting in its priority
// queue or job queue is enough to refuse, which keeps the order of arrival. After that it needs a
// free slot, a priority that fits its job, and room for its TDs.
bool CNxrEngineExeLoopEbony::isHWReady(const sNxrRequest* r) {
    const uint32_t p = r->priority;
    if (pPriorityQueue[r->userId + maxClinetNbr * p]->Count() != 0) {
        NXR_TRACE("[isHWReady] priority queue is full!");
        return false;
    }
    if (pJobQueue[ScheduleIndex(r->userId, r->jobId)]->Count() != 0) {
        NXR_TRACE("[isHWReady] job queue is full!");
        return false;
    }
    // The status is a mask with one bit for each slot, so 3 means that both are taken.
    if (reqRunningStatus[p] == 3) {
        NXR_TRACE("[isHWReady] no free slot!");
        return false;
    }
    if (!AvailableScheduleInfo(r)) {
        NXR_TRACE("[isHWReady] schedule info is not available!");
        return false;
    }
    if (!AvailableSpaceInTQ(r, pZneDrv->getTQCount(p))) {
        NXR_TRACE("[isHWReady] TQ%d TD count is full!", p);
        return false;
    }
    NXR_TRACE("[isHWReady] ready!");
    return true;
}

uint32_t CNxrEngineExeLoopEbony::ScheduleIndex(uint32_t userId, uint32_t jobId) const {
    // pJobQueue and scheduleInfo share this index. With two clients and 512 jobs it runs from 0 to
    // 1 + 2 * 511 = 1023.
    const uint32_t index = userId + maxClinetNbr * jobId;
    NXR_ASSERT(index < jobQCount);
    return index;
}

bool CNxrEngineExeLoopEbony::AvailableScheduleInfo(const sNxrRequest* r) {
    const uint32_t i = ScheduleIndex(r->userId, r->jobId);
    const sSchedule& s = scheduleInfo[i];
    NXR_TRACE("AvailableScheduleInfo: %d[userId %d jobId %d priority %d] priority %d count %d", i,
              r->userId, r->jobId, r->priority, s.priority, s.count);
    // An entry has no priority exactly while its count is zero; AddScheduleInfo and
    // RemoveScheduleInfo keep the two in step.
    if (s.priority == 0xFFFFFFFF) {
        NXR_ASSERT(scheduleInfo[i].count == 0);
        return true;
    }
    return s.priority == r->priority;
}

// Counts a request from the moment it enters a priority queue or goes straight to the hardware
// until it completes or is taken out. The first one sets the job's priority and later ones must
// match it, so check AvailableScheduleInfo before calling.
void CNxrEngineExeLoopEbony::AddScheduleInfo(const sNxrRequest* r) {
    const uint32_t i = ScheduleIndex(r->userId, r->jobId);
    sSchedule& s = scheduleInfo[i];
    if (s.priority == 0xFFFFFFFF) {
        s = {r->priority, 1};
    } else {
        NXR_ASSERT(scheduleInfo[i].priority == r->priority);
        s.count++;
    }
    NXR_TRACE("AddScheduleInfo: %d[userId %d jobId %d priority %d] count %d", i, r->userId,
              r->jobId, r->priority, s.count);
}

void CNxrEngineExeLoopEbony::RemoveScheduleInfo(const sNxrRequest* r) {
    const uint32_t i = ScheduleIndex(r->userId, r->jobId);
    sSchedule& s = scheduleInfo[i];
    NXR_ASSERT(scheduleInfo[i].priority != 0xFFFFFFFF);
    NXR_ASSERT(scheduleInfo[i].count);
    // When the last counted request is gone the job loses its priority, and the next request in
    // its job queue may bring a different one.
    if (--s.count == 0)
        s.priority = 0xFFFFFFFF;
    NXR_TRACE("RemoveScheduleInfo: %d[userId %d jobId %d priority %d] count %d", i, r->userId,
              r->jobId, r->priority, s.count);
}

bool CNxrEngineExeLoopEbony::AvailableSpaceInTQ(const sNxrRequest* r, uint32_t pending) {
    NXR_ASSERT(pending <= 0xFFFF);
    NXR_ASSERT(r->request.hwSetInfo.totTdNbr <= 0xFFFF);
    NXR_TRACE(
        "AvailableSpaceInTQ: %d[userId %d jobId %d priority %d] tq current count %d req's "
        "td count %d",
        ScheduleIndex(r->userId, r->jobId), r->userId, r->jobId, r->priority, pending,
        r->request.hwSetInfo.totTdNbr);
    // The TDs in a queue must total at most 65535: with 65000 pending, a request of 535 fits and
    // one of 536 has to wait. The asserts above hold both numbers to 16 bits, so the sum cannot
    // wrap.
    return pending + r->request.hwSetInfo.totTdNbr < 0x10000;
}

// Picks a free slot and marks it taken in the same step. Status 0 gives slot 0 and becomes 1,
// status 1 gives slot 1 and becomes 3, and status 2, where just slot 1 is still running, gives
// slot 0 and becomes 3. A full queue trips the assert, so callers rule out 3 beforehand.
uint32_t CNxrEngineExeLoopEbony::ChooseSlot(uint32_t queue) {
    uint32_t& status = reqRunningStatus[queue];
    int slot = -1;
    switch (status) {
    case 0:
        slot = 0;
        status = 1;
        break;
    case 1:
        slot = 1;
        status = 3;
        break;
    case 2:
        slot = 0;
        status = 3;
        break;
    default:
        break;
    }
    NXR_ASSERT(slot != -1);
    return static_cast<uint32_t>(slot);
}

// Starts a request in a slot that ChooseSlot has already reserved. It assigns a NID, sets up the
// debug record, copies the request into reqRunning and hands the TD list to the driver. The caller
// still owns r afterwards and frees it.
void CNxrEngineExeLoopEbony::pushToHW(uint32_t priority, uint32_t slot, sNxrRequest* r) {
    NXR_ASSERT(r);
    NXR_ASSERT(priority < 8);
    NXR_ASSERT(slot < 2);
    size_t nidIndex;
    {
        CScopedLock lock(nidMutex);
        nidIndex = pNidPool->Get();
    }
    NXR_ASSERT(nidIndex != CIndexPool::kNone);
    // Adding one keeps NID 0 out of use; pool index 0 becomes NID 1.
    r->nid = static_cast<uint32_t>(nidIndex + 1);
    const _sHwSetInfo& hw = r->request.hwSetInfo;
    NXR_ASSERT(pZneTDDrv);
    // The first TD needs its NID before AddTDList hands the list over, since the NID is how events
    // are matched to this request later.
    NXR_ASSERT(CZneTDDrv::AssignNID(platform::BusPointer(hw.tdAddr, hw.firstTdLen), hw.firstTdLen,
                                    r->nid));
    if (CNxrDebugEventsManager::instance) {
        // Eight queues with two slots allow 16 requests in the hardware, as many as the manager
        // has entries, so an invalid index is treated as an error.
        r->dbgEventIdx = CNxrDebugEventsManager::instance->allocDbgEventIdx(
            r->nid, hw.totTdNbr, r->request.dbgEventMode, r->request.pDbgEventStats);
        NXR_ASSERT(r->dbgEventIdx != CNxrDebugEventsManager::kInvalid);
    } else {
        r->dbgEventIdx = kNoDbgEvent;
    }
    NXR_ASSERT(r->isLastTDCompleted == 0);
    NXR_ASSERT(r->isLastTDFetched == 0);
    NXR_ASSERT(r->isAborting == 0);
    // The slot holds a full copy. Completion, abort and reset work on that copy, and their
    // callbacks receive its address instead of that of r.
    reqRunning[priority][slot] = *r;
    reqRunning[priority][slot].startTime = IspTimeCodeGet();
    // The timer is passed along just when a reset mode is set. Its expiry arrives as myTimeoutSema
    // and ends up in handleResetSimple.
    pZneDrv->AddTDList(hw.tdAddr, hw.tdSectionSize, hw.firstTdLen, hw.totTdNbr, priority,
                       hw.barValue, 8, slot, myTimeoutSema,
                       cb.resetMode != 0 ? pFrameDoneTimer : nullptr, false);
    Callback(r, r->userId, eNxrRequestCallBackEvent_started, nullptr);
}

// Runs after a completion, in two stages. First the job's waiting requests move to priority queues
// as far as the schedule table permits, then the heads of the priority queues go to the hardware
// while slots and TD space last.
void CNxrEngineExeLoopEbony::Refill(uint32_t userId, uint32_t jobId, uint32_t priority) {
    CFifo* job = pJobQueue[ScheduleIndex(userId, jobId)];
    while (auto* h = static_cast<sNxrRequest*>(job->PeekByIndex(0))) {
        // Stops at the first request with another priority. If the queue holds priorities 1, 1 and
        // 3 and the job is free, the first two move on together and the third waits until both
        // have ended.
        if (!AvailableScheduleInfo(h))
            break;
        auto* taken = static_cast<sNxrRequest*>(job->Get());
        NXR_ASSERT(taken == h);
        AddScheduleInfo(h);
        if (pPriorityQueue[userId + maxClinetNbr * h->priority]->Put(h) != 0) {
            RemoveScheduleInfo(h);
            Drop(h);
        }
    }
    for (uint32_t i = 0; i < priorityQCount; i++) {
        while (auto* h = static_cast<sNxrRequest*>(pPriorityQueue[i]->PeekByIndex(0))) {
            // Looks at the head alone and stops when it cannot go, so requests in one queue keep
            // their order. A head is considered if it has the priority of the queue that gained
            // room, or the job number that just completed, because that job's next request may
            // have come in at another priority.
            if (reqRunningStatus[h->priority] == 3 ||
                !AvailableSpaceInTQ(h, pZneDrv->getTQCount(h->priority)) ||
                (h->priority != priority && h->jobId != jobId))
                break;
            auto* taken = static_cast<sNxrRequest*>(pPriorityQueue[i]->Get());
            NXR_ASSERT(taken == h);
            // The request was counted when it entered the priority queue, so it is not counted
            // again. There is no power-up either: HandleIntSignal looks for idleness after the
            // refill.
            const uint32_t slot = ChooseSlot(h->priority);
            pushToHW(h->priority, slot, h);
            FreeRecord(h);
        }
    }
}

// ---- Hardware events ---------------------------------------------------------------------------

int CNxrEngineExeLoopEbony::EventIsr(void* argument) {
    auto* loop = static_cast<CNxrEngineExeLoopEbony*>(argument);
    // The status is read before the acknowledgement changes it, and travels with each event for
    // the trace.
    const uint32_t snapshot = RegisterBlock(kEngineBase).Read(kInterruptStatus);
    DrainEvents(loop->pIntBuf, snapshot);
    Acknowledge(kEventAck);
    // The debug events are fetched here as well, so that those of a finished request are already
    // buffered when the loop handles its completion.
    DrainDebug(loop->pDbgIntBuf, snapshot);
    SemaphoreSignal(loop->myIntSema);
    return 1;
}

int CNxrEngineExeLoopEbony::DbgEventIsr(void* argument) {
    auto* loop = static_cast<CNxrEngineExeLoopEbony*>(argument);
    const uint32_t snapshot = RegisterBlock(kEngineBase).Read(kInterruptStatus);
    DrainDebug(loop->pDbgIntBuf, snapshot);
    Acknowledge(kDebugAck);
    SemaphoreSignal(loop->dbgQIntSema);
    return 1;
}

// Runs on the loop's task, the same one that executes the commands, so the queues and slots need
// no lock between the two.
long CNxrEngineExeLoopEbony::SignalProcessor(long semaphore) {
    if (semaphore == dbgQIntSema) {
        NXR_TRACE("Debug Queue Interrupt trigger");
        addDbgEvent();
    }
    if (semaphore == myTimeoutSema) {
        NXR_TRACE("Timeout Interrupt trigger");
        handleResetSimple();
    }
    if (semaphore == myIntSema)
        HandleIntSignal();
    return 0;
}

void CNxrEngineExeLoopEbony::HandleIntSignal() {
    // One signal can stand for many events, because the handler drains a whole batch before
    // signalling. The power-down test waits until the batch is used up, as handling an event may
    // start further requests.
    do {
        NxrTracePost(2, 1);
        HandleEventInt();
    } while (!IntBufEmpty(pIntBuf));
    if (isNxrIdle())
        powerDownNxr();
}

void CNxrEngineExeLoopEbony::FindSlot(uint32_t nid, uint32_t* queue, uint32_t* slot) const {
    for (uint32_t q = 0; q < kQueues; q++)
        for (uint32_t s = 0; s < kSlots; s++)
            if ((reqRunningStatus[q] >> s & 1) && reqRunning[q][s].nid == nid) {
                *queue = q;
                *slot = s;
                return;
            }
    *queue = 8;
    *slot = 2;
}

// Takes one event from the buffer. Type 1 merely marks the last TD as fetched. Type 5 ends the
// request: its NID and schedule count are given back, the debug results are collected, the client
// is called and the freed slot is refilled.
void CNxrEngineExeLoopEbony::HandleEventInt() {
    if (IntBufEmpty(pIntBuf))
        return;
    const CInterruptBuffer::sNode node = IntBufGet(pIntBuf);
    const auto info = static_cast<uint32_t>(node.word[0]);
    const auto irq = static_cast<uint32_t>(node.word[0] >> 32);
    const auto aborted = static_cast<uint32_t>(node.word[2]);
    const uint32_t type = Type(info), nid = Nid(info);
    NXR_TRACE("[EventInfo] event %d nid %d tid %d irq %d aborted %d", type, nid, Tid(info), irq,
              aborted);
    if (type != 1 && type != 5)
        return;
    uint32_t q, s;
    FindSlot(nid, &q, &s);
    // The two types handled here must belong to a running request, unlike debug events, which may
    // arrive late and are skipped.
    NXR_ASSERT(q < 8 && s < 2);
    sNxrRequest& r = reqRunning[q][s];
    if (type == 1) {
        r.isLastTDFetched = 1;
        return;
    }
    // A flushing queue runs at raised priority because of an abort. If slot 0 holds other work and
    // slot 1 is aborting, the end of slot 0 leaves the priority raised; the end of slot 1 finds no
    // other aborting slot and restores it.
    if (!pZneDrv->isQueueFlushing(q)) {
        NXR_ASSERT(!r.isAborting);
    } else {
        const uint32_t other = s ^ 1;
        const bool otherAborting =
            (reqRunningStatus[q] >> other & 1) && reqRunning[q][other].isAborting;
        if (!otherAborting) {
            NXR_ASSERT(r.isAborting);
            pZneDrv->RestoreQueuePriorityFromFlush(q);
        }
    }
    if (!r.isAborting)
        NXR_TRACE("    Found Matched Priority %d Slot %d", q, s);
    r.isLastTDCompleted = 1;
    // The driver lets go of the NID before the pool gets it back, so a NID in the pool is no
    // longer tied to this slot.
    pZneDrv->ClearNID(q, s, nid);
    NXR_ASSERT((nid > 0) && (nid <= 64));
    {
        CScopedLock lock(nidMutex);
        pNidPool->Return(nid - 1);
    }
    // Has to precede Refill below, which can move on to a request of this job at another priority
    // once the count has reached zero.
    RemoveScheduleInfo(&r);
    if (!IntBufEmpty(pDbgIntBuf)) {
        NXR_TRACE("Debug Queue not empty!");
        // Done while the slot is still marked as running. Once its bit is cleared, FindSlot no
        // longer matches the NID and the events would be dropped instead of counted.
        addDbgEvent();
    }
    CNxrDebugEventsManager* events = CNxrDebugEventsManager::instance;
    const bool hasRecord = r.dbgEventIdx != kNoDbgEvent && events;
    if (hasRecord)
        for (uint32_t t = 0; t < kNxrDbgEventTypes; t++) {
            // Copied into the request before the callback, because the client receives this record
            // and the manager's entry is released soon after.
            r.request.dbgEventCount[t] =
                events->getDebugEventCount(static_cast<uint32_t>(r.dbgEventIdx), t);
            r.request.dbgEventFirstTid[t] =
                events->getDebugEventFirstTID(static_cast<uint32_t>(r.dbgEventIdx), t);
        }
    // The event depends on the mark stored with the buffered event, not on isAborting. A request
    // that was flushed at raised priority thus still ends as completed, while one cut off by
    // handleAbort_abortRaisePriority ends as aborted.
    Callback(&r, r.userId,
             aborted ? eNxrRequestCallBackEvent_aborted : eNxrRequestCallBackEvent_completed,
             nullptr);
    if (hasRecord) {
        events->print(static_cast<uint32_t>(r.dbgEventIdx), r.request.dbgEventMode);
        events->freeDbgEventPoolIdx(static_cast<uint32_t>(r.dbgEventIdx));
    }
    r.dbgEventIdx = kNoDbgEvent;
    NXR_ASSERT((1u << s) & reqRunningStatus[q]);
    // The slot is released after the callback and the printing, which still use r. Refill takes
    // its arguments by value, which matters because it may put the next request into the very slot
    // that r refers to.
    reqRunningStatus[q] &= ~(1u << s);
    Refill(r.userId, r.jobId, q);
}

void CNxrEngineExeLoopEbony::addDbgEvent() {
    while (!IntBufEmpty(pDbgIntBuf)) {
        const CInterruptBuffer::sNode node = IntBufGet(pDbgIntBuf);
        const auto info = static_cast<uint32_t>(node.word[0]);
        uint32_t q, s;
        FindSlot(Nid(info), &q, &s);
        if (q >= 8 || s >= 2) {
            // An event of a request that is no longer in the hardware tells nothing more.
            NXR_TRACE("debug event of nid %d without a request", Nid(info));
            continue;
        }
        const sNxrRequest& r = reqRunning[q][s];
        NXR_ASSERT(r.nid == Nid(info));
        NXR_TRACE("Found Matched Priority %d Slot %d", q, s);
        NXR_TRACE("DebugInfo event %d nid %d tid %d irq %d", Type(info), Nid(info), Tid(info),
                  static_cast<uint32_t>(node.word[0] >> 32));
        if (cb.taskSwitchDisplay)
            printTaskSwitchEvent(info, node.word[1], r, q);
        // The time stamp recorded is the one that the hardware delivered with the event, not the
        // time at which the loop gets to it.
        if (r.dbgEventIdx != kNoDbgEvent && CNxrDebugEventsManager::instance)
            CNxrDebugEventsManager::instance->addEntry(static_cast<uint32_t>(r.dbgEventIdx),
                                                       {info, 0, node.word[1]});
    }
}

// Prints three moments of a request: type 3 at task 0 as the start, type 6 at any other task as a
// switch, and type 5 at the last task as the finish. With 40 TDs the finish is the event of task
// 39, as tasks count from 0. Other events print nothing.
void CNxrEngineExeLoopEbony::printTaskSwitchEvent(uint32_t info, uint64_t timeStamp,
                                                  const sNxrRequest& r, uint32_t queue) {
    const uint32_t type = Type(info), tid = Tid(info);
    const auto time = static_cast<long long>(timeStamp);
    if (type == 6 && tid != 0)
        CLogger::Print(
            "[NXR_TM_EVENT_TASK_SWITCH]: tid=%3d, nid=%3d, prevTQ=%3d, progId=%3d, "
            "procId=%3d, currTQ=%d, timeStamp=%lld\n",
            tid, Nid(info), info >> 28, r.request.programId, r.request.processId, queue, time);
    else if (type == 3 && tid == 0)
        CLogger::Print(
            "[NXR_TM_EVENT_START]:       tid=%3d, nid=%3d, progId=%3d, procId=%3d, "
            "currTQ=%d, timeStamp=%lld\n",
            0, Nid(info), r.request.programId, r.request.processId, queue, time);
    else if (type == 5 && tid == r.request.hwSetInfo.totTdNbr - 1)
        CLogger::Print(
            "[NXR_TM_EVENT_FINISH]:      tid=%3d, nid=%3d, progId=%3d, procId=%3d, "
            "currTQ=%d, timeStamp=%lld\n",
            tid, Nid(info), r.request.programId, r.request.processId, queue, time);
}

// Job queues need no check: a request stays in one only while the schedule table counts another
// request of the same job, which is then in a priority queue or in the hardware and is found here.
bool CNxrEngineExeLoopEbony::isNxrIdle() {
    for (uint32_t i = 0; i < priorityQCount; i++)
        if (pPriorityQueue[i]->Count()) {
            NXR_TRACE("check the cache q: idx=%2d, pending_job_cnt=%ld", i,
                      static_cast<long>(pPriorityQueue[i]->Count()));
            return false;
        }
    for (uint32_t q = 0; q < kQueues; q++) {
        if (reqRunningStatus[q]) {
            NXR_TRACE("check HW slot: queue_idx=%2d, slot_status: [0]=%d, [1]=%d", q,
                      reqRunningStatus[q] & 1, reqRunningStatus[q] >> 1 & 1);
            return false;
        }
        const uint32_t pending = pZneDrv->getTQCount(q);
        if (pending) {
            NXR_TRACE("check HW pending TD count: queue_idx=%2d, pendingTDCount=%d", q, pending);
            return false;
        }
    }
    NXR_TRACE("isNxrIdle return true");
    return true;
}

// ---- Abort and reset ---------------------------------------------------------------------------

int CNxrEngineExeLoopEbony::SendAbortRequest(uint32_t userId, uint32_t jobId) {
    NxrTracePost(2, 4);
    sLoopCommand command{};
    command.command = kAbort;
    command.body.abort = {userId, jobId};
    // Takes the same pipe as the requests, so the abort is handled after those that the client
    // posted before it. The return does not mean that the job has stopped.
    Post(command);
    NxrTracePost(2, 5);
    return 0;
}

void CNxrEngineExeLoopEbony::Abort(uint32_t u, uint32_t j) {
    if (u >= maxClinetNbr || j >= maxJobNbr) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "abort of user %d job %d refused\n", u, j);
        return;
    }
    // Steps through this client's queues at every priority; for user 1 of 2 these are 1, 3, 5 and
    // so on up to 15.
    for (uint32_t i = u; i < priorityQCount; i += maxClinetNbr) {
        CFifo* fifo = pPriorityQueue[i];
        // Takes each entry out once and puts those of other jobs back at the end, so a full round
        // leaves their order unchanged: A, B, C without B becomes A, C.
        for (size_t n = fifo->Count(); n > 0; n--) {
            auto* e = static_cast<sNxrRequest*>(fifo->Get());
            if (e->jobId == j) {
                NXR_ASSERT(u == e->userId);
                // Entries of a priority queue were counted in the schedule table and must be taken
                // out of it; those of the job queue below were not.
                RemoveScheduleInfo(e);
                Callback(e, u, eNxrRequestCallBackEvent_aborted, nullptr);
                FreeRecord(e);
            } else {
                fifo->Put(e);
            }
        }
    }
    // The waiting requests go before the running ones are dealt with, so that a completion during
    // the abort cannot refill a slot from the job being aborted.
    CFifo* job = pJobQueue[ScheduleIndex(u, j)];
    while (auto* e = static_cast<sNxrRequest*>(job->Get())) {
        NXR_ASSERT(e->userId == u);
        NXR_ASSERT(e->jobId == j);
        Callback(e, u, eNxrRequestCallBackEvent_aborted, nullptr);
        FreeRecord(e);
    }
    if (cb.abortMode == 1)
        handleAbort_abortRaisePriority(u, j);
    else
        handleAbort_raisePriority(u, j);
}

// The gentle way to abort: nothing is stopped. The queue is raised so that the running work drains
// sooner, and isAborting tells HandleEventInt when to restore the priority.
void CNxrEngineExeLoopEbony::handleAbort_raisePriority(uint32_t u, uint32_t j) {
    NXR_ASSERT(u < maxClinetNbr);
    NXR_ASSERT(j < maxJobNbr);
    for (uint32_t q = 0; q < kQueues; q++)
        for (uint32_t s = 0; s < kSlots; s++) {
            sNxrRequest& r = reqRunning[q][s];
            if ((reqRunningStatus[q] >> s & 1) && r.userId == u && r.jobId == j) {
                pZneDrv->RaiseQueuePriorityForFlush(q);
                r.isAborting = 1;
            }
        }
}

// Does the fetching of both interrupt handlers from the loop's task. Interrupts are off until the
// end of the scope, because the handlers write to the same buffers. No semaphore is signalled, so
// the caller has to process the buffers itself.
void CNxrEngineExeLoopEbony::DrainHardwareFifos() {
    plx_interrupts_off masked;
    const uint32_t snapshot = RegisterBlock(kEngineBase).Read(kInterruptStatus);
    DrainEvents(pIntBuf, snapshot);
    Acknowledge(kEventAck);
    DrainDebug(pDbgIntBuf, snapshot);
    Acknowledge(kDebugAck);
}

// Aborts in the hardware if the job has the queue to itself, in one slot or both. If the other
// slot belongs to different work, it falls back to raising the priority.
void CNxrEngineExeLoopEbony::handleAbort_abortRaisePriority(uint32_t u, uint32_t j) {
    NXR_ASSERT(u < maxClinetNbr);
    NXR_ASSERT(j < maxJobNbr);
    uint32_t matched = 0, foundQueue = 8, slotMatched = 2;
    for (uint32_t q = 0; q < kQueues; q++)
        for (uint32_t s = 0; s < kSlots; s++) {
            const sNxrRequest& r = reqRunning[q][s];
            if ((reqRunningStatus[q] >> s & 1) && r.userId == u && r.jobId == j) {
                // The schedule table lets a job run at one priority at a time, so both matches
                // must lie in the same queue.
                NXR_ASSERT(foundQueue == 8 || foundQueue == q);
                foundQueue = q;
                slotMatched = s;
                matched++;
            }
        }
    NXR_TRACE("\"\x1b[34mreqMatched %d foundQueue %d slotMatched %d\x1b[39m\"", matched, foundQueue,
              slotMatched);
    if (matched == 0)
        return;
    CNxrProgramInfo* report = CNxrProgramInfo::instance;
    if (matched == 1) {
        const uint32_t other = slotMatched ^ 1;
        // AbortTQ acts on the whole queue, so a neighbour that is not being aborted rules it out.
        if (reqRunningStatus[foundQueue] >> other & 1) {
            pZneDrv->RaiseQueuePriorityForFlush(foundQueue);
            reqRunning[foundQueue][slotMatched].isAborting = 1;
            if (report)
                report->reportAbort(eProcedureAbort_raise, 0);
            return;
        }
        if (report)
            report->reportAbort(eProcedureAbort_hardware, 0);
    } else {
        if (report)
            report->reportAbort(eProcedureAbort_hardware, 2);
        NXR_ASSERT(foundQueue != 8);
    }
    // The queues are disabled and the task manager is idle before the queue is aborted, so that no
    // TD is being handed out meanwhile; they are enabled again once the cleanup is done.
    pZneDrv->DisableTQs();
    pZneDrv->waitTMIdle();
    pZneDrv->AbortTQ(foundQueue);
    reqRunning[foundQueue][slotMatched].isAborting = 0;
    uint32_t lastNid = 0, lastTask = 0;
    pZneDrv->GetLastCommittedTDInfo(&lastNid, &lastTask);
    // The NE driver is reset just when the last committed TD belongs to the matched request and
    // the driver is in rewind mode.
    if (lastNid == reqRunning[foundQueue][slotMatched].nid && pZneNeDrv->isRewindMode())
        pZneNeDrv->Reset();
    pZneDrv->EnableTQs();
    NXR_TRACE("\"\x1b[31m[ABORT] queue %d reqMatched ? %d\x1b[39m\"", foundQueue, matched);
    // Events raised before the abort are handled first. A request that finished by itself in the
    // meantime is then reported as completed and its slot is released before the loop below looks
    // at it.
    DrainHardwareFifos();
    addDbgEvent();
    HandleIntSignal();
    for (uint32_t s = 0; s < kSlots; s++) {
        const sNxrRequest& r = reqRunning[foundQueue][s];
        // User and job are compared anew, because the event handling above may have refilled a
        // slot with another request.
        if (!(reqRunningStatus[foundQueue] >> s & 1) || r.userId != u || r.jobId != j)
            continue;
        // Kept in a local because handling the event below frees the slot and may refill it, while
        // the trace still needs the old NID.
        const uint32_t nid = r.nid;
        {
            plx_interrupts_off masked;
            // Stands in for the finish event that the aborted hardware will not send. For NID 3 it
            // is 0x05030000, type 5 with task 0, and the final 1 marks it as aborted. It then
            // takes the normal completion path, which releases the NID, the slot and the schedule
            // count.
            IntBufPut(pIntBuf, 5u << 24 | (nid & 0xFF) << 16, 0, 0, 1);
        }
        NXR_TRACE("\"\x1b[31mABORT queue %d slot %d (nid %d)\x1b[39m\"", foundQueue, s, nid);
        HandleIntSignal();
    }
}

// Reports a watchdog expiry to the client of the first running request and hands over a table of
// the running slots. It releases nothing itself.
void CNxrEngineExeLoopEbony::handleResetSimple() {
    sNxrRequest* slots[kQueues * kSlots] = {};
    sNxrRequest* first = nullptr;
    for (uint32_t q = 0; q < kQueues; q++)
        for (uint32_t s = 0; s < kSlots; s++)
            if (reqRunningStatus[q] >> s & 1) {
                // Each slot has a fixed place, so queue 3 slot 1 is entry 7, and free slots stay
                // null. The table is on the stack and ends with the callback.
                slots[q * kSlots + s] = &reqRunning[q][s];
                if (!first)
                    first = &reqRunning[q][s];
            }
    // The watchdog is armed at every push and never cancelled: an expiry after the work has
    // drained, or after the reset mode was turned off, has nothing to report.
    if (cb.resetMode != 1 || !first)
        return;
    Callback(first, first->userId, eNxrRequestCallBackEvent_reset, slots);
}

void CNxrEngineExeLoopEbony::Reset() {
    // After a resume the power service has powered the engine down: the next work powers it up
    // again, whatever the engine's state was before the suspend.
    if (CPowerControlService* pc = CPowerControlService::instance;
        pc && pc->created() && pc->pmuBase()) {
        CScopedLock lock(m_powerMutex);
        // Cleared just when a power service is there to act on it; without one, powerUpNxr would
        // have no means to set it again.
        m_powered = false;
    }
    if (CISRManager::instance) {
        CISRManager::instance->Unmask(kEventLine);
        CISRManager::instance->Unmask(kDebugLine);
    }
    pZneDrv->Reset();
    if (m_tunables)
        m_tunables->Reset();
}

// ---- Power, idle, DSID -------------------------------------------------------------------------

void CNxrEngineExeLoopEbony::powerUpNxr() {
    CScopedLock lock(m_powerMutex);
    // Set even when the engine is powered already, because isAllIdle also answers the idle check
    // and is asserted by the destructor.
    isAllIdle = false;
    CPowerControlService* pc = CPowerControlService::instance;
    // m_powered changes only when PowerUp succeeds, so a failed attempt is repeated with the next
    // request. The tunables are reloaded after each successful power-up, before DPE is turned on.
    if (pc && !m_powered && pc->PowerUp()) {
        m_powered = true;
        if (m_tunables)
            m_tunables->ReloadTunables();
        pc->TurnOnDPE();
    }
}

void CNxrEngineExeLoopEbony::powerDownNxr() {
    CScopedLock lock(m_powerMutex);
    // Idle describes the work, not the power: it is set even if there is no power service or
    // PowerDown fails, in which case m_powered stays true.
    isAllIdle = true;
    CPowerControlService* pc = CPowerControlService::instance;
    if (pc && m_powered && pc->PowerDown())
        m_powered = false;
}

// Asks the loop through its pipe, so the answer takes earlier commands into account, and asks
// again after a pause until it is 1. It must not be called on the loop's own task, which would
// then wait for an answer that it has to give itself.
void CNxrEngineExeLoopEbony::WaitAllIdle() {
    for (;;) {
        uint32_t answer = 0;
        sLoopCommand command{};
        command.command = kIdleCheck;
        command.body.pCheckIdle = &answer;
        NXR_ASSERT(Post(command) == 0);
        SemaphoreWait(mySyncSema, kWaitForever);
        if (answer == 1)
            return;
        PLX_scheduler_pause(kIdlePoll);
    }
}

void CNxrEngineExeLoopEbony::updateDSID(uint32_t dsid) {
    // The same id is used for all three arguments; without tunables the call has no effect.
    if (m_tunables)
        m_tunables->SetDSID(dsid, dsid, dsid);
}
