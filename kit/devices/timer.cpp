#include "kit/devices/timer.h"

#include "kit/devices/generic_timer.h"
#include "kit/devices/timebase.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/list.h"

// One list of armed records, earliest deadline first, over the generic timer's one compare.

namespace {

struct timer_list {
    plx_list<_plx_timer_call> armed;
    plx_guard_word guard;
    bool handler_attached = false;
    bool same_clock = false;
} timers;

PLX_dev* timer_device() {
    return &PLX_dev_generic_timer;
}
const plx_timer_methods& timer_methods() {
    return timer_device()->methods_as<plx_timer_methods>();
}

bool is_armed(const _plx_timer_call* timer) {
    return timer->link != nullptr;
}

void unlink(_plx_timer_call* timer) {
    timers.armed.remove(timer);
    timer->link = nullptr;
    timer->next = nullptr;
}

void plx_timer_expiry(void*);

void plx_timer_program_hardware(const _plx_timer_call* first, uint64_t now) {
    PLX_dev* device = timer_device();
    if (!timers.handler_attached) {
        timer_methods().set_callback(device, plx_timer_expiry, nullptr);
        timers.same_clock = PLX_timebase_us_to_ticks(1) == timer_methods().us_to_ticks(device, 1);
        timers.handler_attached = true;
    }
    const uint64_t delta = first->deadline > now ? first->deadline - now : 0;
    if (delta && !timers.same_clock)
        plx_timebase_set_time(device, static_cast<int64_t>(PLX_timebase_ticks_to_us(delta)));
    else
        timer_methods().arm(device, delta);
}

void set_in_use(bool on) {
    PLX_dev_control(timer_device(), PLX_DEV_TIMER_IN_USE, on ? 1 : 0);
}

// The generic timer's callback, in interrupt context.
void plx_timer_expiry(void*) {
    for (;;) {
        const PLX_status lock = plx_timer_lock();
        _plx_timer_call* first = timers.armed.head;
        if (!first) {
            plx_timer_unlock(lock);
            return;
        }
        const uint64_t now = PLX_timebase_get_ticks();
        bool called = false;
        while ((first = timers.armed.head) != nullptr) {
            if (first->deadline > now) {
                plx_timer_program_hardware(first, now);
                plx_timer_unlock(lock);
                return;
            }
            unlink(first);
            if (first->period) {
                first->deadline += first->period;
                plx_timer_insert(first, false);
            } else if (timers.armed.empty()) {
                set_in_use(false);
            }
            if (first->callback) {
                plx_timer_unlock(lock);
                first->callback(first->argument);
                called = true;
                break;
            }
        }
        if (!called) {
            plx_timer_unlock(lock);
            return;
        }
    }
}

void arm(_plx_timer_call* timer, uint64_t microseconds, bool periodic) {
    const uint64_t ticks = PLX_timebase_us_to_ticks(microseconds);
    const PLX_status lock = plx_timer_lock();
    timer->deadline = PLX_timebase_get_ticks() + ticks;
    timer->period = periodic ? ticks : 0;
    plx_timer_insert(timer, true);
    plx_timer_unlock(lock);
}

}  // namespace

PLX_status plx_timer_lock() {
    return plx_interrupt_lock(&timers.guard);
}

void plx_timer_unlock(PLX_status lock_result) {
    plx_interrupt_unlock(&timers.guard, lock_result);
}

void plx_timer_insert(_plx_timer_call* timer, bool reprogram) {
    const PLX_status lock = plx_timer_lock();
    const bool was_empty = timers.armed.empty();
    if (is_armed(timer))
        unlink(timer);
    _plx_timer_call* later =
        timers.armed.find([&](const _plx_timer_call* t) { return t->deadline > timer->deadline; });
    timers.armed.insert_before(later, timer);
    if (was_empty)
        set_in_use(true);
    if (timers.armed.head == timer && reprogram)
        plx_timer_program_hardware(timer, PLX_timebase_get_ticks());
    plx_timer_unlock(lock);
}

void PLX_timer_call_after(_plx_timer_call* timer, uint64_t microseconds) {
    arm(timer, microseconds, false);
}

void PLX_timer_call_every(_plx_timer_call* timer, uint64_t microseconds) {
    arm(timer, microseconds, true);
}

void PLX_timer_cancel(_plx_timer_call* timer) {
    const PLX_status lock = plx_timer_lock();
    if (is_armed(timer)) {
        const bool was_first = timers.armed.head == timer;
        unlink(timer);
        if (timers.armed.empty())
            set_in_use(false);
        else if (was_first)
            plx_timer_program_hardware(timers.armed.head, PLX_timebase_get_ticks());
    }
    plx_timer_unlock(lock);
}

PLX_status plx_timer_next_deadline(uint64_t* microseconds) {
    const PLX_status lock = plx_timer_lock();
    const _plx_timer_call* first = timers.armed.head;
    if (first)
        *microseconds = PLX_timebase_ticks_to_us(first->deadline);
    plx_timer_unlock(lock);
    return first ? PLX_OK : PLX_EMPTY;
}
