/*
 * Builds a mutex that its owner may take again, a ring queue and acknowledged mailboxes on the
 * kit's locks, semaphores and queues. Queue operations change the ring with interrupts masked,
 * collect the semaphores to signal and fire them after the mask is lifted; blocking forms retry
 * through one shared loop. Mailboxes pass message pointers, and the first word of a message
 * carries either a plain value or the semaphore that the receiver's acknowledgement signals. Each
 * object must be initialized before its other functions are used.
 */
#include "kfx/pelmo/kit_objects.h"

#include <cstring>

#include "kit/devices/timebase.h"
#include "kit/kernel/interrupt.h"

// ---- The framework mutex
// -------------------------------------------------------------------------

void kfxMutexInit(_kfx_mutex* mutex) {
    PLX_lock_init(&mutex->lock);
    mutex->reserved = 0;
    mutex->nesting.store(0, std::memory_order_relaxed);
}

void kfxMutexLock(_kfx_mutex* mutex) {
    // The nesting count holds the extra locks, not the first: three locks leave it at 2, and the
    // third unlock releases the kit lock. The owner alone changes it after initialization, so
    // relaxed order is enough.
    if (PLX_lock_lock(&mutex->lock) == PLX_ALREADY_HELD)
        mutex->nesting.fetch_add(1, std::memory_order_relaxed);
}

PLX_status kfxMutexTry(_kfx_mutex* mutex) {
    const PLX_status status = PLX_lock_try(&mutex->lock);
    if (status == PLX_ALREADY_HELD) {
        mutex->nesting.fetch_add(1, std::memory_order_relaxed);
        return PLX_OK;
    }
    // Any other failure is reported as PLX_BUSY, so callers have two results to handle.
    return status == PLX_OK ? PLX_OK : PLX_BUSY;
}

void kfxMutexUnlock(_kfx_mutex* mutex) {
    // A thread that does not own the lock changes nothing; otherwise it could lower the owner's
    // count or release the lock under it.
    if (PLX_lock_owner(&mutex->lock) != _plx_thread_get_current_thread_pointer())
        return;
    if (mutex->nesting.load(std::memory_order_relaxed) != 0)
        mutex->nesting.fetch_sub(1, std::memory_order_relaxed);
    else
        PLX_lock_unlock(&mutex->lock);
}

// ---- The framework queue
// -------------------------------------------------------------------------

namespace {

// The semaphores an operation must signal, collected under the interrupt mask and signalled once
// it is lifted: a signal that readies a more urgent thread switches to it at once, which a thread
// may not do with interrupts masked.
struct sSignals {
    // Four places are enough: Add and Take each collect at most two kit semaphores and two
    // registered ones. A further signal in either needs a longer list, as there is no bounds
    // check.
    PLX_semaphore* list[4] = {};
    size_t count = 0;

    void Add(PLX_semaphore* semaphore) {
        // Empty event slots are null and are skipped here, so callers pass them unchecked.
        if (semaphore)
            list[count++] = semaphore;
    }
    void Fire() const {
        for (size_t i = 0; i < count; i++)
            PLX_semaphore_signal(list[i]);
    }
};

uint32_t CountOf(const _kfx_queue* queue) {
    if (queue->full)
        return queue->depth;
    // Adding the depth first keeps the unsigned difference from wrapping: with depth 4, writeIndex
    // 1 and readIndex 3, (1 + 4 - 3) % 4 gives 2.
    return (queue->writeIndex + queue->depth - queue->readIndex) % queue->depth;
}

// Under the interrupt mask.
void Add(_kfx_queue* queue, const void* entry, sSignals& signals) {
    // The caller must have checked for room under the same mask, or this overwrites the oldest
    // unread entry.
    std::memcpy(queue->buffer + uint64_t{queue->writeIndex} * queue->entrySize, entry,
                queue->entrySize);
    queue->writeIndex = (queue->writeIndex + 1) % queue->depth;
    // There is still room, so notFull is signalled again: a waiting producer used up the earlier
    // signal, and this passes the wake-up on to the next one.
    if (queue->writeIndex != queue->readIndex) {
        signals.Add(&queue->notFull);
        signals.Add(queue->events[kKfxQueueNotFull]);
    } else {
        // Equal indices mean full or empty, and the flag tells them apart. The leftover notFull
        // signal is withdrawn; a stale one would merely cost a waiter another look.
        queue->full = 1;
        PLX_semaphore_try(&queue->notFull);
        signals.Add(queue->events[kKfxQueueFull]);
    }
    signals.Add(&queue->notEmpty);
    signals.Add(queue->events[kKfxQueueNotEmpty]);
}

void Take(_kfx_queue* queue, void* place, sSignals& signals) {
    std::memcpy(place, queue->buffer + uint64_t{queue->readIndex} * queue->entrySize,
                queue->entrySize);
    queue->readIndex = (queue->readIndex + 1) % queue->depth;
    // Removing an entry always makes room, so equal indices after this mean empty.
    queue->full = 0;
    // Entries remain, so the wake-up is passed on to another waiting consumer.
    if (queue->readIndex != queue->writeIndex) {
        signals.Add(&queue->notEmpty);
        signals.Add(queue->events[kKfxQueueNotEmpty]);
    } else {
        PLX_semaphore_try(&queue->notEmpty);
        signals.Add(queue->events[kKfxQueueEmpty]);
    }
    signals.Add(&queue->notFull);
    signals.Add(queue->events[kKfxQueueNotFull]);
}

bool Empty(const _kfx_queue* queue) {
    return !queue->full && queue->readIndex == queue->writeIndex;
}

// Tries the operation under the mask; when it cannot be done, waits on `hint` for at most what
// is left of the time-out (negative: without limit) and tries again.
template <typename Ready, typename Do>
PLX_status Waiting(PLX_semaphore* hint, int64_t microseconds, Ready ready, Do act) {
    // One budget covers all rounds, so repeated wake-ups do not extend the time-out.
    plx_time_budget budget(microseconds);
    for (bool last = false;;) {
        sSignals signals;
        bool done = false;
        {
            plx_interrupts_off masked;
            // The check and the change share one mask, so no other user can take the slot or entry
            // between them. A wake-up is no promise: another thread may have been quicker, and
            // then the loop waits again.
            if (ready()) {
                act(signals);
                done = true;
            }
        }
        if (done) {
            signals.Fire();
            return PLX_OK;
        }
        if (last)
            return PLX_TIMED_OUT;
        if (microseconds < 0) {
            PLX_semaphore_wait(hint);
            continue;
        }
        const int64_t left = budget.remaining();
        if (left <= 0 || PLX_semaphore_wait_timeout(hint, left) != PLX_OK)
            last = true;  // one more look: the entry may have come with the time-out
    }
}

}  // namespace

// The buffer must hold depth * entrySize bytes and outlive the queue, which keeps the pointer. The
// currentCount entries already in it are taken to start at index 0.
PLX_status kfxQueueInit(_kfx_queue* queue, uint64_t entrySize, uint32_t depth, void* buffer,
                        uint32_t currentCount) {
    if (!queue || !buffer || depth == 0 || entrySize == 0 || currentCount > depth)
        return PLX_BAD_ARGUMENT;
    queue->buffer = static_cast<uint8_t*>(buffer);
    queue->entrySize = entrySize;
    queue->depth = depth;
    queue->readIndex = 0;
    queue->full = currentCount == depth ? 1 : 0;
    // With depth 4, a count of 3 gives writeIndex 3, while a count of 4 wraps to 0 with the full
    // flag set.
    queue->writeIndex = queue->full ? 0 : currentCount;
    for (auto& event : queue->events)
        event = nullptr;
    PLX_semaphore_init(&queue->notEmpty);
    PLX_semaphore_init(&queue->notFull);
    // The semaphores start out matching the contents, so the first waiter on a partly filled
    // queue, producer or consumer, does not block.
    if (!queue->full)
        PLX_semaphore_signal(&queue->notFull);
    if (currentCount)
        PLX_semaphore_signal(&queue->notEmpty);
    return PLX_OK;
}

PLX_status kfxQueueEnqueue(_kfx_queue* queue, const void* entry) {
    sSignals signals;
    {
        plx_interrupts_off masked;
        if (queue->full)
            return PLX_FULL;
        Add(queue, entry, signals);
    }
    signals.Fire();
    return PLX_OK;
}

PLX_status kfxQueueEnqueuew(_kfx_queue* queue, const void* entry) {
    return Waiting(
        &queue->notFull, -1, [&] { return !queue->full; },
        [&](sSignals& signals) { Add(queue, entry, signals); });
}

PLX_status kfxQueueEnqueuet(_kfx_queue* queue, const void* entry, uint64_t milliseconds) {
    // Waiting counts in microseconds: 5 milliseconds become 5000. With 0 it looks twice without
    // sleeping.
    return Waiting(
        &queue->notFull, static_cast<int64_t>(milliseconds * 1000), [&] { return !queue->full; },
        [&](sSignals& signals) { Add(queue, entry, signals); });
}

PLX_status kfxQueueDequeue(_kfx_queue* queue, void* place) {
    sSignals signals;
    {
        plx_interrupts_off masked;
        if (Empty(queue))
            return PLX_EMPTY;
        Take(queue, place, signals);
    }
    signals.Fire();
    return PLX_OK;
}

PLX_status kfxQueueDequeuew(_kfx_queue* queue, void* place) {
    return Waiting(
        &queue->notEmpty, -1, [&] { return !Empty(queue); },
        [&](sSignals& signals) { Take(queue, place, signals); });
}

PLX_status kfxQueueDequeuet(_kfx_queue* queue, void* place, uint64_t milliseconds) {
    return Waiting(
        &queue->notEmpty, static_cast<int64_t>(milliseconds * 1000), [&] { return !Empty(queue); },
        [&](sSignals& signals) { Take(queue, place, signals); });
}

void kfxQueueRegisterSema(_kfx_queue* queue, PLX_semaphore* semaphore, uint32_t slot) {
    // Kept in step with the state array below, which has one condition for each slot and must
    // follow the order of the slot constants.
    if (slot > kKfxQueueEmpty)
        return;
    bool holds;
    {
        plx_interrupts_off masked;
        queue->events[slot] = semaphore;
        const uint32_t count = CountOf(queue);
        const bool state[4] = {count > 0, !queue->full, queue->full != 0, count == 0};
        // A condition that already holds is signalled at once, since the registrant would
        // otherwise wait for the next change. An empty queue of depth 4 gives {false, true, false,
        // true}. A null semaphore clears the slot.
        holds = semaphore && state[slot];
    }
    if (holds)
        PLX_semaphore_signal(semaphore);
}

uint32_t kfxQueueCount(_kfx_queue* queue) {
    // The count is a snapshot: it may have changed by the time the caller uses it.
    plx_interrupts_off masked;
    return CountOf(queue);
}

// ---- Mailboxes
// -----------------------------------------------------------------------------------

namespace {

// A message must therefore be aligned for uintptr_t and leave its first word to the mailbox, with
// its own data after it.
std::atomic_ref<uintptr_t> FirstWord(void* message) {
    return std::atomic_ref<uintptr_t>(*static_cast<uintptr_t*>(message));
}

PLX_status Queue(OSMAILBOX* mailbox, void* message, bool wait) {
    // The queue holds the pointer, not the message, so the message must stay valid until the
    // receiver is done with it.
    const PLX_status status = wait ? PLX_queue_add(&mailbox->queue, &message)
                                   : PLX_queue_try_add(&mailbox->queue, &message);
    // Signalled after queuing, so a thread woken by it can find the message.
    if (status == PLX_OK && mailbox->attached)
        PLX_semaphore_signal(mailbox->attached);
    return status;
}

}  // namespace

PLX_status os_mailbox_queue_init(OSMAILBOX* mailbox, uint32_t depth) {
    if (!mailbox)
        return PLX_BAD_ARGUMENT;
    mailbox->attached = nullptr;
    return PLX_queue_init(&mailbox->queue, depth, sizeof(void*));
}

void os_mailbox_defsema(OSMAILBOX* mailbox, PLX_semaphore* semaphore) {
    if (mailbox)
        mailbox->attached = semaphore;
}

PLX_status os_mailbox_queue_send(OSMAILBOX* mailbox, void* message, uint64_t value) {
    if (!mailbox || !message)
        return PLX_BAD_ARGUMENT;
    // Stored before queuing, as the receiver may run at once. A value that will be acknowledged
    // must stay below 4096, or os_mailbox_ack takes it for a semaphore. The word is overwritten
    // even if the queue turns out to be full.
    FirstWord(message).store(static_cast<uintptr_t>(value), std::memory_order_release);
    return Queue(mailbox, message, false);
}

PLX_status os_mailbox_queue_sendw(OSMAILBOX* mailbox, void* message, PLX_semaphore* acknowledge) {
    if (!mailbox || !message || !acknowledge)
        return PLX_BAD_ARGUMENT;
    FirstWord(message).store(reinterpret_cast<uintptr_t>(acknowledge), std::memory_order_release);
    Queue(mailbox, message, true);
    PLX_semaphore_wait(acknowledge);
    return PLX_OK;
}

// The time-out covers both queuing and the acknowledgement: of 1000 microseconds, 300 spent on
// queuing leave 700. After a time-out in the second part the message is still queued or with the
// receiver, so its memory must not be reused yet.
PLX_status os_mailbox_queue_sendt(OSMAILBOX* mailbox, void* message, uint64_t microseconds,
                                  PLX_semaphore* acknowledge) {
    if (!mailbox || !message || !acknowledge)
        return PLX_BAD_ARGUMENT;
    plx_time_budget budget(static_cast<int64_t>(microseconds));
    FirstWord(message).store(reinterpret_cast<uintptr_t>(acknowledge), std::memory_order_release);
    PLX_status status =
        PLX_queue_add_timeout(&mailbox->queue, &message, static_cast<int64_t>(microseconds));
    if (status != PLX_OK)
        return status;
    if (mailbox->attached)
        PLX_semaphore_signal(mailbox->attached);
    const int64_t left = budget.remaining();
    if (left > 0 && PLX_semaphore_wait_timeout(acknowledge, left) == PLX_OK)
        return PLX_OK;
    // Too late: take the semaphore back unless the receiver has just taken it, in which case its
    // signal is on its way and must be consumed here.
    if (FirstWord(message).exchange(0, std::memory_order_acq_rel) != 0)
        return PLX_TIMED_OUT;
    // Leaving this signal pending would make the next wait on the same semaphore return too early.
    // The message was acknowledged, so the result is success despite the delay.
    PLX_semaphore_wait(acknowledge);
    return PLX_OK;
}

PLX_status os_mailbox_queue_receivew(OSMAILBOX* mailbox, void** message) {
    if (!mailbox || !message)
        return PLX_BAD_ARGUMENT;
    return PLX_queue_remove(&mailbox->queue, message);
}

PLX_status os_mailbox_queue_receive(OSMAILBOX* mailbox, void** message, int64_t microseconds) {
    if (!mailbox || !message)
        return PLX_BAD_ARGUMENT;
    // Zero polls, a negative time waits without limit, and a positive one is a limit in
    // microseconds.
    if (microseconds == 0)
        return PLX_queue_try_remove(&mailbox->queue, message);
    if (microseconds < 0)
        return PLX_queue_remove(&mailbox->queue, message);
    return PLX_queue_remove_timeout(&mailbox->queue, message, microseconds);
}

void os_mailbox_ack(void* message) {
    if (!message)
        return;
    // The exchange lets just one side claim the semaphore, this one or a sender giving up in
    // os_mailbox_queue_sendt. A second acknowledgement finds 0 and does nothing. After the signal
    // the sender may reuse the message, so the receiver must not touch it again.
    const uintptr_t word = FirstWord(message).exchange(0, std::memory_order_acq_rel);
    // Small values are the plain values of os_mailbox_queue_send, not semaphores.
    if (word >= 4096)
        PLX_semaphore_signal(reinterpret_cast<PLX_semaphore*>(word));
}

PLX_status os_mailbox_queue_destroy(OSMAILBOX* mailbox) {
    if (!mailbox)
        return PLX_BAD_ARGUMENT;
    // The attached semaphore is merely forgotten; it still belongs to whoever attached it.
    PLX_queue_destroy(&mailbox->queue);
    mailbox->attached = nullptr;
    return PLX_OK;
}
