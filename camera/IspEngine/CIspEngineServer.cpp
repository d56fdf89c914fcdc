/*
 * Publishes the newest server as the global instance and shares one component-request lock among
 * servers. The lock functions assert that this lock exists, so they may be called only after a
 * server has been constructed.
 */
#include "camera/IspEngine/CIspEngineServer.h"

#include "kfx/core/log.h"

CIspEngineServer::CIspEngineServer(const char* name, CObject* parent, int priority,
                                   uint32_t connections, uint32_t queueClasses,
                                   uint32_t queuesPerClass, uint32_t depthFactor)
    : CFilter(name, parent, priority, 2, 0, 0),
      m_connections(connections),
      m_queueClasses(queueClasses),
      m_queuesPerClass(queuesPerClass),
      m_depthFactor(depthFactor) {
    KFX_ASSERT(m_lock.Valid());
    if (!mutexCmpnDma) {
        mutexCmpnDma = new CMutex();
    }
    pGlobalInstance = this;
}

CIspEngineServer::~CIspEngineServer() {
    // A server that a later one has replaced leaves the instance and the shared lock alone.
    if (pGlobalInstance == this) {
        pGlobalInstance = nullptr;
        delete mutexCmpnDma;
        mutexCmpnDma = nullptr;
    }
}

void CIspEngineServer::lockCmpnReq() {
    KFX_ASSERT(mutexCmpnDma != nullptr);
    mutexCmpnDma->Lock();
}

void CIspEngineServer::unlockCmpnReq() {
    KFX_ASSERT(mutexCmpnDma != nullptr);
    mutexCmpnDma->Unlock();
}
