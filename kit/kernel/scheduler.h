#pragma once

// The scheduler's own state and the list operations that locks and semaphores build on. All of it
// changes only inside the scheduler's interrupt guard.

#include <cstdint>

#include "kit/devices/timer.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/list.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/thread.h"

// Before the first thread exists the current thread pointer holds this.
inline PLX_thread* const PLX_NO_THREAD_YET = reinterpret_cast<PLX_thread*>(uintptr_t{4});

struct plx_scheduler_state {
    PLX_thread* current = PLX_NO_THREAD_YET;
    uint64_t ready_bitmap = 0;  // Bit p: the ready list of priority p is not empty.
    plx_list<PLX_thread> ready[64] = {};
    uint32_t ready_count = 0;
    plx_list<PLX_thread> lock_waiters = {};  // State 4, in arrival order.
    plx_list<PLX_thread> word_waiters = {};  // State 2.
    bool reschedule_pending = false;
    bool rearm_quantum = false;
    bool section_registered = false;
    uint32_t quantum_us = 0;
    _plx_timer_call quantum_timer = {};
    void (*arm_quantum)() = nullptr;
    void (*cancel_quantum)() = nullptr;
    void (*thread_exit_hook)(PLX_thread*) = nullptr;
    PLX_thread** threads = nullptr;  // Indexed by thread id; a free slot is null.
    uint32_t thread_slots = 0;
    PLX_lock thread_list_lock = {};
    plx_guard_word guard = {};
};
extern plx_scheduler_state plx_scheduler;

inline bool plx_threads_exist() {
    return plx_scheduler.current != PLX_NO_THREAD_YET;
}
inline PLX_thread* plx_current_thread() {
    return plx_threads_exist() ? plx_scheduler.current : nullptr;
}

// The list operations, inside the guard. Every signal and wait goes through them, so they are
// inline.
inline void plx_scheduler_add_ready(PLX_thread* thread, uint32_t priority) {
    plx_scheduler.ready[priority].append(thread);
    plx_scheduler.ready_bitmap |= uint64_t{1} << priority;
    ++plx_scheduler.ready_count;
}

inline void plx_scheduler_remove_ready(PLX_thread* thread, uint32_t priority) {
    plx_list<PLX_thread>& list = plx_scheduler.ready[priority];
    list.remove(thread);
    if (list.empty())
        plx_scheduler.ready_bitmap &= ~(uint64_t{1} << priority);
    --plx_scheduler.ready_count;
}

// Whether readying `thread` should preempt the running thread.
inline bool plx_thread_needs_preempt(const PLX_thread* thread) {
    const PLX_thread* running = plx_scheduler.current;
    return running->state != PLX_THREAD_READY ||
           thread->effective_priority > running->effective_priority;
}

// Marks a thread ready and appends it to its list. Returns whether the caller should reschedule.
inline bool plx_scheduler_make_ready(PLX_thread* thread) {
    thread->state = PLX_THREAD_READY;
    thread->wait_object = nullptr;
    plx_scheduler_add_ready(thread, thread->effective_priority);
    return plx_thread_needs_preempt(thread);
}

// Takes a ready thread off its list and gives it a waiting state.
inline void plx_scheduler_block(PLX_thread* thread, PLX_thread_state state,
                                const void* wait_object) {
    plx_scheduler_remove_ready(thread, thread->effective_priority);
    thread->state = state;
    thread->wait_object = wait_object;
}
// Recomputes the effective priority from base and lock waiters; moves a ready thread and re-sorts
// a semaphore waiter. Returns whether the priority changed.
bool plx_thread_update_priority(PLX_thread* thread);
void plx_thread_apply_priority(PLX_thread* thread, uint32_t priority);

// Blocked with nothing else to run: waits until an interrupt readies the running thread.
void plx_scheduler_idle_until_ready();

// With IRQs masked, in a thread: switches, and idles while the thread that comes back blocked.
// Nothing holds the guard here (a thread may not reschedule inside it), and the word shows the
// scheduler as taken while masked, as an exception's switch leaves it.
inline void plx_scheduler_switch_and_idle() {
    plx_scheduler.guard.value = plx_guard_word::kTakenWhileMasked;
    plx_scheduler.reschedule_pending = true;
    plx_arch_switch_from_thread();
    if (plx_scheduler.current->state != PLX_THREAD_READY) [[unlikely]]
        plx_scheduler_idle_until_ready();
}

void plx_scheduler_reschedule_and_unlock_slow(PLX_status guard);

// plx_scheduler_reschedule for a caller inside the scheduler's guard, which it leaves; `guard` is
// what plx_interrupt_lock returned. Saves masking IRQs twice on the way to a switch, and inline,
// since every wait and every signal that wakes a thread ends here.
inline void plx_scheduler_reschedule_and_unlock(PLX_status guard) {
    if (guard != PLX_OK || !PLX_arch_in_thread_context()) [[unlikely]] {
        plx_scheduler_reschedule_and_unlock_slow(guard);
        return;
    }
    // Out of the guard, but with IRQs still masked for the switch, which marks the word as
    // belonging to no thread across it. The guard was taken with IRQs enabled, so they come back
    // on.
    plx_scheduler_switch_and_idle();
    plx_arch_unmask_interrupts();
}

// The switch of a supervisor call or an interrupt exit. Returns whether another thread's context
// was installed.
bool plx_scheduler_switch();
// The body of the quantum timer.
void plx_scheduler_quantum_expired(void*);

// The semaphore side of a priority change (kit/kernel/semaphore.cpp).
void plx_semaphore_waiter_priority_changed(PLX_thread* thread);

// The thread dump for the crash log.
size_t plx_thread_dump(void* argument, std::span<std::byte> body);
