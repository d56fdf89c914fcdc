#pragma once

// Pools of kernel objects. The kernel's queues, mailboxes, locks and semaphores are made once at
// start-up; these pools hand them out to framework objects and take them back. Each pool is a
// singleton in the object tree under the environment.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CRTOSObjectPool : public CObject {
public:
    CRTOSObjectPool(const char* name, CObject* parent);
    ~CRTOSObjectPool() override;
    void Info() const override;

    // Makes `count` objects of the kind, handles taken from the kernel in order of their index
    // (from `firstIndex`), and files them in the free list `freeList`.
    void Start(kfx::os::eObjectKind kind, kfx::os::QueueId freeList, size_t firstIndex,
               size_t count);
    void Stop();
    // A free object, or 0 when none is left.
    long ObjectAcquire();
    int ObjectReturn(long handle);
    size_t Available() const;
    size_t Count() const { return m_count; }
    size_t Watermark() const { return m_watermark; }

protected:
    kfx::os::QueueId FreeList() const { return m_freeList; }
    // Runs `prepare` on every free object once, leaving the free list in its order. Objects that
    // are handed out are left alone.
    void PrepareFree(void (*prepare)(long handle));

private:
    kfx::os::eObjectKind m_kind = kfx::os::eObjectKind::kQueue;
    size_t m_count = 0;
    long* m_storage = nullptr;
    uint32_t m_watermark = 0;
    kfx::os::QueueId m_freeList = 0;
};

// The queues. Its own free list is the first queue of the kernel, which it never hands out.
class CQueuePool : public CRTOSObjectPool {
public:
    CQueuePool(const char* name, CObject* parent, size_t count);
    ~CQueuePool() override;
    int Return(long queue) { return ObjectReturn(queue); }
    static constinit CQueuePool* instance;
};

// Mailboxes, resources and semaphores keep their free list in a queue of the queue pool.
class CMailboxPool : public CRTOSObjectPool {
public:
    CMailboxPool(const char* name, CObject* parent, size_t count);
    ~CMailboxPool() override;
    int Return(long mailbox) { return ObjectReturn(mailbox); }
    static constinit CMailboxPool* instance;
};

class CResourcePool : public CRTOSObjectPool {
public:
    CResourcePool(const char* name, CObject* parent, size_t count);
    ~CResourcePool() override;
    int Return(long resource) { return ObjectReturn(resource); }
    // Every free lock made new: unowned, not nested.
    void PoolInit();
    // A lock from the pool, or 0 when there is no pool or none is left.
    static kfx::os::ResourceId Take();
    static constinit CResourcePool* instance;
};

class CSemaphorePool : public CRTOSObjectPool {
public:
    CSemaphorePool(const char* name, CObject* parent, size_t count);
    ~CSemaphorePool() override;
    void Info() const override;
    int Return(long semaphore) { return ObjectReturn(semaphore); }
    // Every free semaphore made new: not signalled.
    void PoolInit();
    // A semaphore from the pool, made new (not signalled), or 0 when there is no pool or none is
    // left. Give hands one back; 0 and a missing pool are ignored.
    static kfx::os::SemaphoreId Take();
    static void Give(kfx::os::SemaphoreId semaphore);

    // The state of a semaphore in words; the waiting task, if any, goes to *waiting.
    static const char* SemaStatus(long semaphore, long* waiting);
    // Every signalled or waited-on semaphore, framed by separator lines when `framed`.
    void Status(InfoOutputter printer, const char* delimiter, bool framed) const;

    static constinit CSemaphorePool* instance;

private:
    void PrintList(InfoOutputter printer) const;
};

// Signals are only counted. Safe in interrupt handlers.
class CSignalPool : public CObject {
public:
    CSignalPool(const char* name, CObject* parent, size_t count);
    ~CSignalPool() override;
    void Info() const override;
    bool Acquire();
    void Return();
    size_t Free() const { return m_free; }
    static constinit CSignalPool* instance;

private:
    size_t m_total;
    size_t m_free;
    size_t m_exchanged = 0;
    size_t m_watermark = 0;
};

// Kernel timer blocks, under a lock of the resource pool. Not for interrupt handlers.
class CTimerPool : public CObject {
public:
    CTimerPool(const char* name, CObject* parent, size_t count);
    ~CTimerPool() override;
    void Info() const override;
    kfx::os::sTimer* Acquire();
    void Return(kfx::os::sTimer* timer);
    size_t Free() const { return m_free; }
    static constinit CTimerPool* instance;

private:
    kfx::os::ResourceId m_lock = 0;
    kfx::os::sTimer** m_slots = nullptr;
    size_t m_count;
    uint32_t m_free;
    uint32_t m_exchanged = 0;
    uint32_t m_watermark = 0;
    size_t m_next = 0;
};
