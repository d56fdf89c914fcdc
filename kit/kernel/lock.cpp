#include "kit/kernel/lock.h"

#include "kit/boot/arch.h"
#include "kit/devices/platform.h"
#include "kit/kernel/scheduler.h"

// The lock word holds the owner's thread record with two flags in its low bits. Waiters are not
// queued per lock: each sits on the scheduler's lock-waiter list with the lock as its wait
// object, and the owner borrows the highest waiter's priority while it holds the lock.

namespace {

uintptr_t self_word() {
    return reinterpret_cast<uintptr_t>(plx_scheduler.current);
}

}  // namespace

PLX_status PLX_lock_init(PLX_lock* lock) {
    lock->word.store(0, std::memory_order_relaxed);
    return PLX_OK;
}

PLX_thread* PLX_lock_owner(const PLX_lock* lock) {
    const uintptr_t word = lock->word.load(std::memory_order_relaxed);
    return word < 4 ? nullptr : reinterpret_cast<PLX_thread*>(word & ~PLX_lock::kFlags);
}

PLX_status PLX_lock_try(PLX_lock* lock) {
    const uintptr_t self = self_word();
    uintptr_t word = lock->word.load(std::memory_order_relaxed);
    if ((word & ~PLX_lock::kFlags) == self)
        return PLX_ALREADY_HELD;
    if (word >= 4)
        return PLX_BUSY;
    return lock->word.compare_exchange_strong(word, word | self, std::memory_order_acquire) ? PLX_OK
           : (lock->word.load(std::memory_order_relaxed) & ~PLX_lock::kFlags) == self
               ? PLX_ALREADY_HELD
               : PLX_BUSY;
}

PLX_status PLX_lock_lock(PLX_lock* lock) {
    const PLX_status tried = PLX_lock_try(lock);
    if (tried != PLX_BUSY)
        return tried;
    if (!PLX_arch_in_thread_context())
        PLX_abort("ThLock:%p", static_cast<void*>(lock));

    plx_scheduler_state& s = plx_scheduler;
    PLX_thread* self = s.current;
    for (;;) {
        {
            plx_interrupt_guard guard(s.guard);
            const uintptr_t word = lock->word.load(std::memory_order_relaxed);
            if (word < 4) {
                lock->word.store(word | self_word(), std::memory_order_relaxed);
                return PLX_OK;
            }
            if ((word & ~PLX_lock::kFlags) == self_word())
                return PLX_OK;  // Handed over while this thread waited.
            lock->word.store(word | PLX_lock::kContended, std::memory_order_relaxed);
            plx_scheduler_block(self, PLX_THREAD_WAITING_LOCK, lock);
            s.lock_waiters.append(self);
            plx_thread_update_priority(PLX_lock_owner(lock));
        }
        plx_scheduler_reschedule();
        plx_interrupt_guard guard(s.guard);
        if (self->wait_aborted) {
            self->wait_aborted = false;
            return PLX_WAIT_ABORTED;
        }
    }
}

PLX_status PLX_lock_unlock(PLX_lock* lock) {
    const uintptr_t self = self_word();
    uintptr_t expected = self | (lock->word.load(std::memory_order_relaxed) & PLX_lock::kNoHandOff);
    if (lock->word.compare_exchange_strong(expected, expected & PLX_lock::kNoHandOff,
                                           std::memory_order_release))
        return PLX_OK;

    plx_scheduler_state& s = plx_scheduler;
    {
        plx_interrupt_guard guard(s.guard);
        const uintptr_t word = lock->word.load(std::memory_order_relaxed);
        if ((word & ~PLX_lock::kFlags) != self)
            return PLX_BUSY;

        // The best waiter, the earliest among equals.
        PLX_thread* chosen = nullptr;
        uint32_t waiters = 0;
        if (word & PLX_lock::kContended) {
            for (PLX_thread* t = s.lock_waiters.head; t; t = t->next) {
                if (t->wait_object != lock)
                    continue;
                ++waiters;
                if (!chosen || t->effective_priority > chosen->effective_priority)
                    chosen = t;
            }
        }
        if (chosen) {
            s.lock_waiters.remove(chosen);
            plx_scheduler_make_ready(chosen);
        }
        const bool hand_off = chosen && !(word & PLX_lock::kNoHandOff);
        lock->word.store((word & PLX_lock::kNoHandOff) |
                             (hand_off ? reinterpret_cast<uintptr_t>(chosen) : 0) |
                             (waiters >= 2 ? PLX_lock::kContended : 0),
                         std::memory_order_release);
        // Give back what the waiters lent, and let the new owner inherit from those that remain.
        PLX_thread* current = s.current;
        if (current->effective_priority > current->base_priority)
            plx_thread_update_priority(current);
        if (hand_off)
            plx_thread_update_priority(chosen);
    }
    // The chosen waiter may outrank the caller even when nothing was lent, so always look.
    plx_scheduler_reschedule();
    return PLX_OK;
}
