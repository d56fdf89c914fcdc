#include "kit/kernel/scheduler.h"

#include <bit>

#include "kit/boot/arch.h"
#include "kit/boot/hibernate.h"
#include "kit/devices/platform.h"
#include "kit/kernel/exception.h"
#include "kit/kernel/tracekit.h"

// A preemptive priority scheduler for one core. The running thread is always the head of the
// highest non-empty ready list; a thread that blocks while nothing else is ready idles in its own
// context until an interrupt readies something.

plx_scheduler_state plx_scheduler;

// The waiters on locks that `thread` owns lend it their priority, one level deep.
bool plx_thread_update_priority(PLX_thread* thread) {
    uint32_t priority = thread->base_priority;
    for (PLX_thread* waiter = plx_scheduler.lock_waiters.head; waiter; waiter = waiter->next) {
        const auto* lock = static_cast<const PLX_lock*>(waiter->wait_object);
        if (PLX_lock_owner(lock) == thread && waiter->effective_priority > priority)
            priority = waiter->effective_priority;
    }
    if (priority == thread->effective_priority)
        return false;
    plx_thread_apply_priority(thread, priority);
    return true;
}

void plx_thread_apply_priority(PLX_thread* thread, uint32_t priority) {
    const uint32_t old = thread->effective_priority;
    thread->effective_priority = static_cast<uint8_t>(priority);
    if (thread->state == PLX_THREAD_READY) {
        plx_scheduler_remove_ready(thread, old);
        plx_scheduler_add_ready(thread, priority);
    } else if (thread->state == PLX_THREAD_WAITING_SEMAPHORE) {
        plx_semaphore_waiter_priority_changed(thread);
    }
}

namespace {
// Out of line, so that a switch that arms no quantum is a leaf call.
[[gnu::noinline]] bool arm_quantum_and_return(bool switched) {
    plx_scheduler.arm_quantum();
    return switched;
}
}  // namespace

// The pick is the head of the highest non-empty ready list, found from the bitmap: its cost does
// not depend on how many threads there are. The thread that runs next gets a fresh quantum when
// it is a new one, or when the one before it asked for one.
[[gnu::always_inline]] inline bool pick_next() {
    plx_scheduler_state& s = plx_scheduler;
    PLX_thread* running = s.current;
    if (const uint64_t ready = s.ready_bitmap) {
        PLX_thread* next = s.ready[63 - std::countl_zero(ready)].head;
        if (next != running) {
            s.current = next;
            plx_arch_set_running_context(next->context);
            if (next->state != PLX_THREAD_READY) [[unlikely]] {
                s.rearm_quantum = true;
                return true;
            }
            s.rearm_quantum = false;
            if (s.arm_quantum && next->time_slicing == PLX_TIME_SLICED)
                return arm_quantum_and_return(true);
            return true;
        }
    }
    if (running->state != PLX_THREAD_READY) {
        s.rearm_quantum = true;
        return false;
    }
    if (s.rearm_quantum) {
        s.rearm_quantum = false;
        if (s.arm_quantum && running->time_slicing == PLX_TIME_SLICED)
            return arm_quantum_and_return(false);
    }
    return false;
}

bool plx_scheduler_switch() {
    if (!plx_scheduler.reschedule_pending)
        return false;
    plx_scheduler.reschedule_pending = false;
    return pick_next();
}

bool _plx_arch_svc_handler() {
    const PLX_status guard = plx_interrupt_lock(&plx_scheduler.guard);
    plx_trace_enter(PLX_CONTEXT_KERNEL, false, false);
    plx_arch_unmask_serror();
    const bool switched = plx_scheduler_switch();
    plx_trace_enter(PLX_CONTEXT_THREAD, switched, false);
    plx_interrupt_unlock(&plx_scheduler.guard, guard);
    return switched;
}

namespace {
[[gnu::noinline, gnu::cold]] bool traced_thread_switch() {
    plx_trace_enter(PLX_CONTEXT_KERNEL, false, false);
    const bool switched = plx_scheduler_switch();
    plx_trace_enter(PLX_CONTEXT_THREAD, switched, false);
    return switched;
}
}  // namespace

// A thread's own switch runs with IRQs masked, on the handler stack where there is one, and
// SError as the thread left it. Its one caller (plx_scheduler_switch_and_idle) has just made the
// switch due and marked the guard word.
void _plx_arch_thread_switch() {
    if (plx_tracekit_present()) [[unlikely]] {
        traced_thread_switch();
        return;
    }
    plx_scheduler.reschedule_pending = false;
    pick_next();
}

// Blocked with nothing else to run: waits here until an interrupt readies this thread.
void plx_scheduler_idle_until_ready() {
    while (plx_scheduler.current->state != PLX_THREAD_READY) {
        plx_trace_enter(PLX_CONTEXT_IDLE, false, false);
        _plx_arch_wait_for_interrupt();
        plx_trace_enter(PLX_CONTEXT_THREAD, false, false);
        plx_arch_unmask_interrupts();
        plx_arch_mask_interrupts();
    }
}

void plx_scheduler_reschedule() {
    if (!plx_threads_exist())
        return;
    const bool was_enabled = plx_arch_interrupts_enabled();
    const bool in_thread = PLX_arch_in_thread_context();
    PLX_thread* current = plx_scheduler.current;
    if (!was_enabled && in_thread)
        PLX_abort("ThIntr:%u,%u,%u,%u", current->id, 1u, 0u,
                  unsigned(current->state != PLX_THREAD_READY));
    plx_arch_mask_interrupts();
    if (!in_thread) {
        plx_scheduler.reschedule_pending = true;
        return;  // The interrupt exit switches.
    }
    plx_scheduler_switch_and_idle();
    if (was_enabled)
        plx_arch_unmask_interrupts();
}

void plx_scheduler_reschedule_and_unlock_slow(PLX_status guard) {
    // IRQs were masked before the guard, or this is an interrupt: as the plain call would.
    plx_interrupt_unlock(&plx_scheduler.guard, guard);
    plx_scheduler_reschedule();
}

void plx_scheduler_quantum_expired(void*) {
    bool rotate = false;
    {
        plx_interrupt_guard guard(plx_scheduler.guard);
        plx_scheduler.rearm_quantum = true;
        PLX_thread* running = plx_scheduler.current;
        // A thread that is not time-sliced keeps the core even if a quantum meant for the one
        // before it runs out.
        if (running->state == PLX_THREAD_READY && running->next &&
            running->time_slicing == PLX_TIME_SLICED) {
            plx_scheduler_remove_ready(running, running->effective_priority);
            plx_scheduler_add_ready(running, running->effective_priority);
            rotate = true;
        }
    }
    if (rotate)
        plx_scheduler_reschedule();
}

namespace {
void arm_quantum() {
    PLX_timer_call_after(&plx_scheduler.quantum_timer, plx_scheduler.quantum_us);
}
void cancel_quantum() {
    PLX_timer_cancel(&plx_scheduler.quantum_timer);
}
}  // namespace

void _plx_scheduler_init_quantum(uint32_t flags, uint32_t quantum_us) {
    plx_scheduler.arm_quantum = nullptr;
    plx_scheduler.cancel_quantum = nullptr;
    plx_scheduler.rearm_quantum = true;
    if (!(flags & PLX_QUANTUM_NO_STATIC_THREADS)) {
        for (const PLX_static_thread& t : PLX_config.threads)
            PLX_thread_create(t.name, t.entry, t.argument, t.stack, t.stack_size, t.priority);
    }
    plx_scheduler.quantum_us = quantum_us;
    plx_scheduler.quantum_timer.callback = plx_scheduler_quantum_expired;
    plx_scheduler.quantum_timer.argument = nullptr;
    plx_scheduler.arm_quantum = arm_quantum;
    plx_scheduler.cancel_quantum = cancel_quantum;
}

PLX_status PLX_scheduler_pause(int64_t microseconds) {
    if (microseconds <= 0)
        return PLX_BAD_ARGUMENT;
    _plx_timer_call timer;
    timer.callback = plx_thread_wakeup_callback;
    timer.argument = &timer;
    plx_thread_set_wait_word(&timer);
    PLX_timer_call_after(&timer, static_cast<uint64_t>(microseconds));
    plx_thread_wait_on_word();
    PLX_timer_cancel(&timer);
    return PLX_OK;
}
