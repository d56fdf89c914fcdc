#pragma once

// A semaphore for a task's wait list, with the signal that the framework counts for it. The
// task's object gives both back when its task ends (CIOObject::Spawn).

#include "kfx/core/CRTOSObjectPool.h"

inline long IspTaskSignal() {
    if (!CSemaphorePool::instance || !CSignalPool::instance || !CSignalPool::instance->Acquire()) {
        return 0;
    }
    const long semaphore = CSemaphorePool::instance->ObjectAcquire();
    if (!semaphore) {
        CSignalPool::instance->Return();
        return 0;
    }
    kfx::os::SemaphoreReset(semaphore);
    return semaphore;
}
