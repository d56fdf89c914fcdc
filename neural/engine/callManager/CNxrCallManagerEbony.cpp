#include "neural/engine/callManager/CNxrCallManagerEbony.h"

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "neural/common/nxr_assert.h"

using namespace kfx::os;

constinit CNxrCallManagerEbony* CNxrCallManagerEbony::instance = nullptr;

namespace {
constexpr size_t kStack = 14336;
constexpr int kPipeDepth = 10;

}  // namespace

CNxrCallManagerEbony::CNxrCallManagerEbony(const char* name, CObject* parent, int priority,
                                           uint32_t poolSize, CNxrProgramManagerEbony* manager)
    : CFilter(name, parent, priority, 1, 0, 0), m_manager(manager) {
    NXR_ASSERT(nullptr == instance);
    m_mutex = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    NXR_ASSERT(m_mutex != 0);
    NXR_ASSERT(nullptr != m_manager);
    m_pool = new CPool(static_cast<int>(poolSize), sizeof(sItem), 8);
    NXR_ASSERT(m_pool && m_pool->Valid());
    m_intBuf = new CInterruptBuffer("CallManagerIntBuf", this, 256);
    NXR_ASSERT(nullptr != m_intBuf);
    const bool signalAvail = CSignalPool::instance && CSignalPool::instance->Acquire();
    NXR_ASSERT(signalAvail == true);
    m_intSema = CSemaphorePool::Take();
    NXR_ASSERT(m_intSema != 0);
    const long signals[] = {m_intSema};
    NXR_ASSERT(Spawn(kStack, 1, signals) == 0);
    m_repeatSema = CSemaphorePool::Take();
    NXR_ASSERT(m_repeatSema != 0);
    m_flushSema = CSemaphorePool::Take();
    NXR_ASSERT(m_flushSema != 0);
    Setup();
    Start();
    m_pipe = new CPipe("CNxrCallManagerEbonyPipe", this, kPipeDepth);
    NXR_ASSERT(m_pipe != 0 && m_pipe->Valid());
    BindInput(0, m_pipe);
    m_repeat = 1;
    m_firstBatch = true;
    instance = this;
}

CNxrCallManagerEbony::~CNxrCallManagerEbony() {
    NXR_ASSERT(instance == this);
    Stop();
    BindInput(0, nullptr);
    delete m_pipe;
    if (CResourcePool::instance)
        CResourcePool::instance->Return(m_mutex);
    for (SemaphoreId s : {m_repeatSema, m_flushSema})
        if (CSemaphorePool::instance)
            CSemaphorePool::instance->Return(s);
    if (CSignalPool::instance)
        CSignalPool::instance->Return();
    delete m_intBuf;
    delete m_pool;
    instance = nullptr;
}

void CNxrCallManagerEbony::Info() const {
    CIOObject::Info();
    InfoOut()("  out = %zu, avail = %zu\n", static_cast<size_t>(m_pool->Outstanding()),
              m_pool->Count());
}

void CNxrCallManagerEbony::Post(const sPayload& payload) {
    kfxMsg message{};
    ResourceLock(m_mutex);
    message.header = KfxHeaderWord(kKfxMsgData, m_sequence++, sizeof(payload));
    ResourceUnlock(m_mutex);
    std::memcpy(message.body.data, &payload, sizeof(payload));
    m_pipe->Post(&message, kWaitForever);
}

int CNxrCallManagerEbony::SendCall(const sCZneCmdProcedureCall* call, ProcedureCompletion function,
                                   void* user, uint64_t argument) {
    NXR_ASSERT(nullptr != call);
    ResourceLock(m_mutex);
    auto* item = static_cast<sItem*>(m_pool->Get());
    ResourceUnlock(m_mutex);
    if (!item) {
        // Every item waits in the pipe: the call is refused rather than the firmware stopped.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "no request item left for a call\n");
        return -1;
    }
    std::memset(static_cast<void*>(item), 0, sizeof(*item));
    std::memcpy(&item->call, call, sizeof(item->call));
    item->function = function;
    item->user = user;
    item->argument = argument;
    Post({1, 0, item});
    return 0;
}

void CNxrCallManagerEbony::flushRequest() {
    SemaphoreReset(m_flushSema);
    Post({2, 0, nullptr});
    SemaphoreWait(m_flushSema, kWaitForever);
}

void CNxrCallManagerEbony::DataProcessor(size_t, size_t size, void* data) {
    NXR_ASSERT(size == sizeof(sPayload));
    NXR_ASSERT(data);
    sPayload payload;
    std::memcpy(&payload, data, sizeof(payload));
    if (payload.kind == 2) {
        SemaphoreSignal(m_flushSema);
        return;
    }
    NXR_ASSERT(payload.kind == 1);
    sItem* item = payload.item;
    NXR_ASSERT(nullptr != item);
    ResourceLock(m_mutex);
    const uint32_t repeat = m_repeat;
    ResourceUnlock(m_mutex);
    if (item->function)
        m_manager->RunProc2(&item->call, item->function, item->user, item->argument);
    else if (repeat < 2)
        m_manager->RunProc(&item->call, true, true);
    else
        Repeat(item->call);
    ResourceLock(m_mutex);
    m_pool->Return(item);
    ResourceUnlock(m_mutex);
}

void CNxrCallManagerEbony::Repeat(const sCZneCmdProcedureCall& call) {
    const uint32_t n = m_repeat;
    m_manager->RunProc(&call, true, false);
    for (uint32_t done = 0; done < n;) {
        const uint32_t batch = n - done < kBatch ? n - done : kBatch;
        for (uint32_t i = 0; i < batch; i++)
            m_manager->RunProc2(&call, &myRuncProc2_Callback, this, i + 1 == batch ? 1 : 0);
        if (m_firstBatch) {
            m_firstBatch = false;
        } else {
            SemaphoreWait(m_repeatSema, kWaitForever);
            CLogger::Print("Waited out one batch done %u\n", done);
        }
        done += batch;
    }
    m_manager->RunProc(&call, false, true);
}

void CNxrCallManagerEbony::myRuncProc2_Callback(uint32_t programId, uint32_t processId,
                                                uint32_t procedureId, uint64_t, uint32_t status,
                                                void* user, uint64_t last) {
    CLogger::Print("Got an event from the NXREngine : %u %u %u %u \n", programId, processId,
                   procedureId, status);
    // The last call of a batch ends the wait however it ended: an aborted or refused one must
    // not leave the repeat loop waiting for ever.
    if (user && last == 1 && status != 0) {
        SemaphoreSignal(static_cast<CNxrCallManagerEbony*>(user)->m_repeatSema);
        CLogger::Print("Signal one batch done : %u %u %u %u \n", programId, processId, procedureId,
                       1);
    }
}

void CNxrCallManagerEbony::propertyWrite(uint32_t id, uint32_t value) {
    ResourceLock(m_mutex);
    if (id == kProperty)
        m_repeat = value;
    else if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Unknown property");
    ResourceUnlock(m_mutex);
}

long CNxrCallManagerEbony::SignalProcessor(long semaphore) {
    if (semaphore == m_intSema)
        m_intBuf->readIndex = m_intBuf->writeIndex;
    return 0;
}
