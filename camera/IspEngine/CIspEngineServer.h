#pragma once

// The engine server: the one task that turns the clients' jobs into hardware programming. The
// base keeps the instance and the component-request lock that keeps multi-job groups together.

#include "kfx/core/CFilter.h"
#include "kfx/os/primitives.h"

class CIspEngineServer : public CFilter {
public:
    CIspEngineServer(const char* name, CObject* parent, int priority, uint32_t connections,
                     uint32_t queueClasses, uint32_t queuesPerClass, uint32_t depthFactor);
    ~CIspEngineServer() override;

    // Around jobs started as one group, and around the preparation and completion of multi-pass
    // jobs, so that no other requester's component-DMA job comes between.
    static void lockCmpnReq();
    static void unlockCmpnReq();

    uint32_t Connections() const { return m_connections; }
    uint32_t QueueCount() const { return m_queueClasses * m_queuesPerClass; }
    uint32_t PoolSize() const { return QueueCount() * m_depthFactor; }

    static inline constinit CIspEngineServer* pGlobalInstance = nullptr;
    static inline constinit CMutex* mutexCmpnDma = nullptr;

protected:
    CMutex m_lock;
    uint32_t m_connections;
    uint32_t m_queueClasses;
    uint32_t m_queuesPerClass;
    uint32_t m_depthFactor;
};
