#include "kfx/channels/CTerminalOut.h"

#include <cstdio>

#include "kfx/channels/CChannelManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/CMMU.h"

using namespace kfx::os;

CTerminalOut::CTerminalOut(const char* name, CObject* parent, int priority, bool useLogger,
                           bool invalidate, CChannelManager* manager, size_t index)
    : CObject(name, parent),
      m_manager(manager),
      m_index(index),
      m_useLogger(useLogger),
      m_invalidate(invalidate) {
    if (CSemaphorePool::instance) {
        m_receive = CSemaphorePool::instance->ObjectAcquire();
        m_dieRequest = CSemaphorePool::instance->ObjectAcquire();
    }
    if (m_receive && m_dieRequest && CTaskPool::instance) {
        SemaphoreReset(m_receive);
        SemaphoreReset(m_dieRequest);
        m_task = CTaskPool::instance->Spawn(Name(), priority, kStackBytes, &TaskEntry, this, true);
    }
}

CTerminalOut::~CTerminalOut() {
    if (m_task) {
        SemaphoreSignal(m_dieRequest);
        while (CTaskPool::instance->IsAlive(m_task))
            TaskDelay(1);
    }
    if (CSemaphorePool::instance) {
        if (m_receive)
            CSemaphorePool::instance->Return(m_receive);
        if (m_dieRequest)
            CSemaphorePool::instance->Return(m_dieRequest);
    }
}

void CTerminalOut::Signal(void* semaphore) {
    SemaphoreSignal(reinterpret_cast<SemaphoreId>(semaphore));
}

void CTerminalOut::Print(const char* text) {
    if (m_useLogger)
        CLogger::Print("%s", text);
    else
        std::printf("%s", text);
}

void CTerminalOut::TaskEntry() {
    static_cast<CTerminalOut*>(CTaskPool::Argument())->Run();
}

void CTerminalOut::Run() {
    sChannel* channel =
        m_manager ? m_manager->RegisterByIndex(m_index, &Signal, reinterpret_cast<void*>(m_receive))
                  : nullptr;
    const SemaphoreId waitList[] = {m_receive, m_dieRequest, 0};
    while (SemaphoreWaitAny(waitList) != m_dieRequest) {
        void* address = nullptr;
        uint32_t length = 0;
        uint32_t flags = 0;
        while (channel &&
               IOProcessorChannelUnidirectionalReceive(channel, &address, &length, &flags) == 0) {
            if (m_useLogger && m_invalidate)
                CMMU::InvalidateDCache(address, length + 1);
            if (flags <= 4 && address)
                Print(static_cast<const char*>(address));
        }
    }
    if (m_manager && channel)
        m_manager->Unregister(channel);
    CTaskPool::instance->Terminate(0);
}
