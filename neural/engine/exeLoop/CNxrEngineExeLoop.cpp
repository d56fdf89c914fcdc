/*
 * Keeps the part of the execution loop that does not touch the hardware: the limits, the table of
 * registered clients and the single instance. CreateNxrEngine has to run first, because a
 * CNxrEngineClient takes the loop from mInstance when it is built and registers itself there. The
 * user id it gets back goes with its requests and aborts, and GetCBFunc turns that id into the
 * client's callback again. Submitting and aborting assert here, so a derived engine has to
 * override both.
 */
#include "neural/engine/exeLoop/CNxrEngineExeLoop.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "kfx/os/heap.h"
#include "neural/common/nxr_assert.h"

using namespace kfx::os;

constinit CNxrEngineExeLoop* CNxrEngineExeLoop::mInstance = nullptr;
constinit bool CNxrEngineExeLoop::dbgEventPrintOn = false;
constinit CNxrGraphEngine* CNxrGraphEngine::instance = nullptr;

CNxrEngineExeLoop* CNxrEngineExeLoop::CreateNxrEngine(const char* name, CObject* parent,
                                                      int priority, CNxrHWState*) {
    NXR_ASSERT(mInstance == nullptr);
    // The limits fit together: 8 priorities times a depth of 32 times 2 clients gives the 512
    // request records, the most that the constructor accepts.
    mInstance = LoadNxrEngine(name, parent, priority, 8, 512, 2, 32, 512);
    return mInstance;
}

CNxrEngineExeLoop::CNxrEngineExeLoop(const char* name, CObject* parent, int priority,
                                     uint32_t maxPriority, uint32_t maxJob, uint32_t maxClient,
                                     uint32_t avgDepth, uint32_t maxRequests)
    : CFilter(name, parent, priority, 1, 0, 0) {
    NXR_ASSERT(maxPriority <= 8);
    NXR_ASSERT(maxJob <= 512);
    NXR_ASSERT(maxClient <= 2);
    NXR_ASSERT(avgDepth <= 32);
    NXR_ASSERT(maxRequests <= (8 * 32 * 2));
    maxPriorityNbr = maxPriority;
    maxJobNbr = maxJob;
    maxClinetNbr = maxClient;
    avgQueueDepth = avgDepth;
    maxUserRequest = maxRequests;
    // With 2 clients this makes 2 * 8 = 16 priority queues and 2 * 512 = 1024 job queues; the
    // derived loop sizes its arrays by these counts.
    priorityQCount = maxClient * maxPriority;
    jobQCount = maxClient * maxJob;
    clientInfo = static_cast<sClientInfo*>(_kfxCalloc(maxClient, sizeof(sClientInfo)));
    NXR_ASSERT(clientInfo);
    pClientPool = new CIndexPool(maxClient);
    NXR_ASSERT(pClientPool);
    clientMutex = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    NXR_ASSERT(clientMutex != 0);
}

CNxrEngineExeLoop::~CNxrEngineExeLoop() {
    _kfxFree(clientInfo);
    delete pClientPool;
    if (clientMutex && CResourcePool::instance)
        CResourcePool::instance->Return(clientMutex);
    if (mInstance == this)
        mInstance = nullptr;
}

uint32_t CNxrEngineExeLoop::RegisterClient(uint32_t jobCount, uint32_t priorityCount,
                                           EngineRequestCallback callback) {
    if (jobCount > maxJobNbr) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "jobCount(%d) should <= maxJobNbr(%d)\n",
                       jobCount, maxJobNbr);
        NXR_ASSERT(jobCount <= maxJobNbr);
    }
    NXR_ASSERT(priorityCount <= maxPriorityNbr);
    ResourceLock(clientMutex);
    const size_t id = pClientPool->Get();
    if (id == CIndexPool::kNone) {
        // The mutex is released before the error is reported, so the failing path does not leave
        // the client table locked.
        ResourceUnlock(clientMutex);
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "exceed max client count %d\n",
                       maxClinetNbr);
        NXR_ASSERT(id != CIndexPool::kNone);
    }
    // The pool index doubles as the user id, so an index fresh from the pool must point at an
    // entry that UnregisterClient has marked invalid or that was never used.
    NXR_ASSERT(!clientInfo[id].valid);
    clientInfo[id] = {true, jobCount, priorityCount, callback};
    ResourceUnlock(clientMutex);
    return static_cast<uint32_t>(id);
}

void CNxrEngineExeLoop::UnregisterClient(uint32_t userId) {
    NXR_ASSERT(userId < maxClinetNbr);
    ResourceLock(clientMutex);
    NXR_ASSERT(clientInfo[userId].valid);
    // The entry becomes invalid before its index goes back to the pool, both under the mutex,
    // which is what the check in RegisterClient relies on.
    clientInfo[userId].valid = false;
    pClientPool->Return(userId);
    ResourceUnlock(clientMutex);
}

EngineRequestCallback CNxrEngineExeLoop::GetCBFunc(uint32_t userId) {
    NXR_ASSERT(userId < maxClinetNbr);
    // A client must stay registered until its last request has ended, since each callback looks
    // the client up here.
    NXR_ASSERT(clientInfo[userId].valid);
    return clientInfo[userId].callback;
}

int CNxrEngineExeLoop::SendHWRequest(uint32_t, const _sEngineRequest*, uint32_t, uint32_t) {
    NXR_ASSERT(false && "not implemented");
}

int CNxrEngineExeLoop::SendAbortRequest(uint32_t, uint32_t) {
    NXR_ASSERT(false && "not implemented");
}

// ---- Client ------------------------------------------------------------------------------------

CNxrEngineClient::CNxrEngineClient(const char* name, CObject* parent, uint32_t jobCount,
                                   uint32_t priorityCount, EngineRequestCallback callback)
    : CObject(name, parent), m_loop(CNxrEngineExeLoop::mInstance) {
    NXR_ASSERT(m_loop);
    m_userId = m_loop->RegisterClient(jobCount, priorityCount, callback);
    NXR_ASSERT(m_userId != static_cast<uint32_t>(-1));
}

CNxrEngineClient::~CNxrEngineClient() {
    m_loop->UnregisterClient(m_userId);
}

bool CNxrEngineClient::Request(const _sEngineRequest* request, uint32_t jobId, uint32_t priority) {
    return m_loop->SendHWRequest(m_userId, request, jobId, priority) == 0;
}

bool CNxrEngineClient::RequestAbort(uint32_t jobId) {
    // The outcome is not passed on: true says that the abort was handed to the loop, and the
    // client learns the end of its requests through the callback.
    m_loop->SendAbortRequest(m_userId, jobId);
    return true;
}

// ---- Graph engine ------------------------------------------------------------------------------

int CNxrGraphEngine::sendGraphEngineReq(const _sEngineRequest*) {
    // No graph engine runs in this firmware: the request is refused, not lost in silence.
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "no graph engine for the request\n");
    return -1;
}

int CNxrGraphEngine::sendGraphEngineAbort(uint32_t, uint32_t, uint32_t) {
    return -1;
}
