#pragma once

#include "camera/capture/projector_control.h"

// The lock is taken only once the pool has lent one (after ProjectorInit); it is recursive, so
// an operation holding it may call another that takes it again.
class CProjectorControl::Guard {
public:
    explicit Guard(const CMutex* lock) : projectorLock(lock && lock->Valid() ? lock : nullptr) {
        if (projectorLock)
            projectorLock->Lock();
    }
    ~Guard() {
        if (projectorLock)
            projectorLock->Unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    const CMutex* projectorLock;
};
