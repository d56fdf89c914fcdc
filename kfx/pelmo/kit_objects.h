#pragma once

// The kernel objects of the framework on the kit. The framework names each by its address (its
// handle): a semaphore is a kit semaphore; a resource a kit lock that its owner may take again; a
// queue a ring of caller-provided entries with two kit semaphores; a mailbox a kit queue of frame
// addresses with the semaphore it signals for every frame; a task a kit thread that waits to be
// started. The C functions are the calls the framework's pieces make on Neuron; kfx/os maps onto
// them in os.cpp.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kfx/os/kernel.h"
#include "kit/devices/timer.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/queue.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"
#include "kit/status.h"

// ---- The framework mutex: a kit lock with a nesting count ----------------------------------
struct _kfx_mutex {
    PLX_lock lock;
    uint64_t reserved;
    std::atomic<uint64_t> nesting;
};

void kfxMutexInit(_kfx_mutex* mutex);
void kfxMutexLock(_kfx_mutex* mutex);
// PLX_OK when taken (or taken again by its owner), PLX_BUSY when another thread holds it.
PLX_status kfxMutexTry(_kfx_mutex* mutex);
// Does nothing unless the calling thread owns the lock.
void kfxMutexUnlock(_kfx_mutex* mutex);

// ---- The framework queue ---------------------------------------------------------------------
// Entries are copied in and out of the caller's buffer. The record is guarded by masking
// interrupts rather than by a kit lock, so that the calls that do not wait may also be made from
// interrupt handlers, as the framework's interface allows.
enum eKfxQueueEvent : uint32_t {
    kKfxQueueNotEmpty = 0,
    kKfxQueueNotFull = 1,
    kKfxQueueFull = 2,
    kKfxQueueEmpty = 3,
};

struct _kfx_queue {
    uint8_t* buffer;
    uint64_t entrySize;
    uint32_t depth;
    uint32_t readIndex;
    uint32_t writeIndex;
    uint8_t full;
    PLX_semaphore notEmpty;  // hints: a waiter always checks again
    PLX_semaphore notFull;
    PLX_semaphore* events[4];
};

PLX_status kfxQueueInit(_kfx_queue* queue, uint64_t entrySize, uint32_t depth, void* buffer,
                        uint32_t currentCount);
PLX_status kfxQueueEnqueue(_kfx_queue* queue, const void* entry);
PLX_status kfxQueueEnqueuew(_kfx_queue* queue, const void* entry);
// Time-outs in milliseconds; PLX_TIMED_OUT when they run out.
PLX_status kfxQueueEnqueuet(_kfx_queue* queue, const void* entry, uint64_t milliseconds);
PLX_status kfxQueueDequeue(_kfx_queue* queue, void* place);
PLX_status kfxQueueDequeuew(_kfx_queue* queue, void* place);
PLX_status kfxQueueDequeuet(_kfx_queue* queue, void* place, uint64_t milliseconds);
// A null semaphore unties the slot. A semaphore whose event already holds is signalled at once.
void kfxQueueRegisterSema(_kfx_queue* queue, PLX_semaphore* semaphore, uint32_t slot);
uint32_t kfxQueueCount(_kfx_queue* queue);

// ---- Mailboxes -------------------------------------------------------------------------------
// Frames are not copied. The first word of every frame belongs to the mailbox: it holds the
// sender's acknowledge semaphore (or the value given to os_mailbox_queue_send) while the frame is
// on its way, and the acknowledgement takes it atomically, so that a sender that gave up waiting
// is never signalled afterwards.
struct OSMAILBOX {
    PLX_queue queue;
    PLX_semaphore* attached;
};

inline constexpr uint32_t kMailboxDepth = 64;

PLX_status os_mailbox_queue_init(OSMAILBOX* mailbox, uint32_t depth);
void os_mailbox_defsema(OSMAILBOX* mailbox, PLX_semaphore* semaphore);
PLX_status os_mailbox_queue_send(OSMAILBOX* mailbox, void* message, uint64_t value);
PLX_status os_mailbox_queue_sendw(OSMAILBOX* mailbox, void* message, PLX_semaphore* acknowledge);
// The time-out in microseconds. PLX_TIMED_OUT when no acknowledgement came in time; the frame
// stays queued and may be taken later.
PLX_status os_mailbox_queue_sendt(OSMAILBOX* mailbox, void* message, uint64_t microseconds,
                                  PLX_semaphore* acknowledge);
PLX_status os_mailbox_queue_receivew(OSMAILBOX* mailbox, void** message);
PLX_status os_mailbox_queue_receive(OSMAILBOX* mailbox, void** message, int64_t microseconds);
void os_mailbox_ack(void* message);
PLX_status os_mailbox_queue_destroy(OSMAILBOX* mailbox);

// ---- Tasks -----------------------------------------------------------------------------------
// The kit's priorities are larger for more urgent threads; the framework's are smaller. A task
// runs at 63 - (its priority / 2). The kit leaves 2 to 61 to firmware threads: a task outside
// that range is reported and still runs at its priority, kept within the 1 to 62 that the kit can
// give a thread (the most urgent framework priorities at 62, the least urgent at 1).
inline constexpr uint32_t kKitLowestTaskPriority = 2;
inline constexpr uint32_t kKitHighestTaskPriority = 61;
constexpr uint32_t KitPriorityOf(int frameworkPriority) {
    const int kit = 63 - frameworkPriority / 2;
    if (kit < static_cast<int>(PLX_PRIORITY_MIN))
        return PLX_PRIORITY_MIN;
    if (kit > static_cast<int>(PLX_PRIORITY_MAX))
        return PLX_PRIORITY_MAX;
    return static_cast<uint32_t>(kit);
}

struct sKfxTask {
    PLX_thread* thread;
    const char* name;
    void (*entry)();
    void* argument;
    int priority;  // the framework's
    uint32_t kitPriority;
    PLX_semaphore start;  // the thread waits on it until TaskStart
    PLX_semaphore park;   // a suspended task waits on it
    std::atomic<bool> ending;
    std::atomic<bool> parked;
    kfx::os::TaskExit exit;  // called by the kit's terminator once the thread is freed
    void* exitArgument;
};
// The thread attribute that carries a framework task's processor mask; the kit ignores it.
constexpr uint32_t kThreadAffinityAttribute = 13;

// ---- Timers ----------------------------------------------------------------------------------
struct sKfxTimer {
    _plx_timer_call call;
    PLX_semaphore* target;
    bool inUse;
    bool armed;
};

namespace kfx::os {
struct sTimer;
}
// The framework's timer stop on the kit: cancels an armed timer and clears the signal it may have
// left on `signal`; a timer that is not armed is reported with the calling task's name.
void kfxTimerStop(kfx::os::sTimer* timer, long signal);
bool kfxTimerArmed(const kfx::os::sTimer* timer);
