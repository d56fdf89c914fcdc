#pragma once

// Kernel objects owned by one framework object for its lifetime: each takes its object from the
// pool of its kind and gives it back when destroyed. A wrapper whose pool had nothing left holds
// handle 0; `Valid()` tells.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"

using SemaphoreId = kfx::os::SemaphoreId;
using TaskId = kfx::os::TaskId;
using QueueId = kfx::os::QueueId;
using MailboxId = kfx::os::MailboxId;
using ResourceId = kfx::os::ResourceId;

class CSemaphore {
public:
    CSemaphore() : m_id(CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0) {
        if (m_id)
            kfx::os::SemaphoreReset(m_id);
    }
    ~CSemaphore() {
        if (m_id && CSemaphorePool::instance)
            CSemaphorePool::instance->Return(m_id);
    }
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    bool Valid() const { return m_id != 0; }
    SemaphoreId Id() const { return m_id; }
    operator SemaphoreId() const { return m_id; }

    void Signal() const { kfx::os::SemaphoreSignal(m_id); }  // also from interrupt handlers
    // 0 when signalled in time, -1 otherwise.
    int Wait(int timeout = kfx::os::kWaitForever) const {
        return kfx::os::SemaphoreWait(m_id, timeout);
    }
    void Reset() const { kfx::os::SemaphoreReset(m_id); }

private:
    SemaphoreId m_id;
};

// A lock between tasks that its owner may take again, with priority inheritance.
class CMutex {
public:
    CMutex() : m_id(CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0) {
        if (m_id)
            kfx::os::ResourceDefine(m_id, true);
    }
    ~CMutex() {
        if (m_id && CResourcePool::instance)
            CResourcePool::instance->Return(m_id);
    }
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    bool Valid() const { return m_id != 0; }
    ResourceId Id() const { return m_id; }
    void Lock() const { kfx::os::ResourceLock(m_id); }
    // 0 when taken in time, -1 otherwise.
    int Lock(int timeout) const { return kfx::os::ResourceLockTimed(m_id, timeout); }
    void Unlock() const { kfx::os::ResourceUnlock(m_id); }

private:
    ResourceId m_id;
};

// Holds a resource for a scope.
class CScopedLock {
public:
    explicit CScopedLock(ResourceId resource) : m_resource(resource) {
        kfx::os::ResourceLock(m_resource);
    }
    explicit CScopedLock(const CMutex& mutex) : CScopedLock(mutex.Id()) {}
    ~CScopedLock() { kfx::os::ResourceUnlock(m_resource); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    ResourceId m_resource;
};

// A kernel queue of copies of T, its body on the framework heap.
template <typename T>
class CQueue {
public:
    explicit CQueue(size_t depth)
        : m_id(CQueuePool::instance ? CQueuePool::instance->ObjectAcquire() : 0), m_body(depth) {
        if (m_id && !m_body.empty())
            kfx::os::QueueDefine(m_id, sizeof(T), depth, m_body.data());
    }
    ~CQueue() {
        if (m_id && CQueuePool::instance)
            CQueuePool::instance->Return(m_id);
    }
    CQueue(const CQueue&) = delete;
    CQueue& operator=(const CQueue&) = delete;

    bool Valid() const { return m_id != 0 && !m_body.empty(); }
    QueueId Id() const { return m_id; }
    size_t Depth() const { return m_body.size(); }
    size_t Count() const { return kfx::os::QueueCount(m_id); }
    // 0 when copied in time, -1 when full (or empty, for Get) until the time-out.
    int Put(const T& value, int timeout = kfx::os::kNoWait) const {
        return kfx::os::QueuePut(m_id, &value, timeout);
    }
    int Get(T* value, int timeout = kfx::os::kNoWait) const {
        return kfx::os::QueueGet(m_id, value, timeout);
    }

private:
    QueueId m_id;
    HeapArray<T> m_body;
};
