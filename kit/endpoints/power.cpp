// Local and remote power states, their hooks and callbacks, and the power thread.

#include "kit/endpoints/power.h"

#include "kit/boot/hibernate.h"
#include "kit/config.h"
#include "kit/devices/core.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/devices/timer.h"
#include "kit/endpoints/management.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/scheduler.h"

namespace {

constexpr uint32_t kUrgent = 63;
constexpr uint32_t kGrowth = 10;
constexpr uint32_t kPowerThreadPriority = 62;

bool is_round_trip(uint32_t state) {
    switch (state) {
    case PLX_POWER_HIBERNATE:
    case PLX_POWER_LOW:
    case PLX_POWER_STANDBY:
    case PLX_POWER_STANDBY_RETAINED:
    case PLX_POWER_SLEEP:
        return true;
    default:
        return false;
    }
}

bool is_steady(uint32_t state) {
    return state == PLX_POWER_QUIESCED || state == PLX_POWER_RUNNING;
}

void wake_power_thread() {
    PLX_thread_wakeup(&_plx_power);
}

// Grows a listener array to `needed` + 10 entries; the new ones are zero.
bool grow(plx_power_listener*& array, uint32_t& capacity, uint32_t needed) {
    if (needed <= capacity)
        return true;
    return plx_grow_array(array, capacity, needed + kGrowth);
}

void call_hook(plx_power_listener& hook, uint32_t from, uint32_t to) {
    hook.last_state = to;
    hook.function(hook.argument, from, to);
}

// Runs with the power lock held and the urgent priority.
void restore_priority(plx_power* power) {
    {
        plx_interrupts_off off;
        if (power->remote_state == power->remote_target)
            plx_thread_set_base_priority(nullptr, 0);
    }
    plx_scheduler_reschedule();
}

struct power_down_request {
    uint32_t state;
    bool report;
};

void power_down(void* argument) {
    const auto* request = static_cast<const power_down_request*>(argument);
    if (request->report)
        PLX_platform_ack_local_power_state(request->state);
    if (request->state == PLX_POWER_OFF)
        plx_power_off_stop();
    _plx_arch_dead_loop();
}

bool requests_pending(const plx_power* power) {
    return power->local_target != power->local_state || power->remote_target != power->remote_state;
}

// The wait of a deep nap, once whatever context it needs is saved; it returns at the wake-up.
void wait_in_nap(void* argument) {
    auto* power = static_cast<plx_power*>(argument);
    if (plx_arch_supports_retention()) {
        ++power->retention_naps;
        _plx_arch_wait_for_interrupt_retention();
    } else {
        _plx_arch_wait_for_interrupt();
    }
}

// Not taken when something needs the core: a hold, a request, or a thread besides the one that
// naps made ready while the nap's hooks ran, which no interrupt would come to wake.
void nap(plx_power* power, uint32_t effective) {
    if (power->hold_count || requests_pending(power) || plx_scheduler.ready_count > 1)
        return;
    plx_platform_enter_sleep(effective);
    if (PLX_config.hooks.set_minimum_power_state)
        PLX_config.hooks.set_minimum_power_state(power->mode == plx_nap_mode::deep);
    if (power->mode != plx_nap_mode::deep) {
        _plx_arch_wait_for_interrupt();
        return;
    }
    // A nap never powers the core down: without the retention flag the context is saved first,
    // so that a core that loses its state while it waits comes back through the saved context.
    if (!power->retention)
        plx_arch_hibernate_with(wait_in_nap, power);
    else
        wait_in_nap(power);
}

void low_level_step(plx_power* power, uint32_t from, uint32_t to, uint32_t effective, bool report) {
    const bool were_enabled = PLX_disable_interrupts();
    const bool fiq_enabled = PLX_enable_fiq(false);
    if (to == PLX_POWER_NAP) {
        nap(power, effective);
    } else {
        plx_platform_enter_sleep(effective);
        power_down_request request{effective, report};
        plx_arch_hibernate_with(power_down, &request);
    }
    // The core's enable flag comes back on before the platform's devices wake.
    PLX_dev_control(&PLX_dev_qsc_config, PLX_QSC_CONFIG_SET_ENABLE, 1u, 0u);
    plx_platform_leave_sleep(effective);
    if (power->local_target == to) {
        // Served: the firmware goes back to where it came from.
        power->local_state = to;
        power->local_target = from;
    }
    PLX_enable_fiq(fiq_enabled);
    PLX_restore_interrupts(were_enabled);
    power->under_way = from;
}

}  // namespace

bool plx_power_state_keeps_running(uint32_t state, bool retention_allowed) {
    if (state < 9)
        return false;
    if (state >= PLX_POWER_QUIESCED)
        return true;
    if (state == PLX_POWER_NAP)
        return retention_allowed &&
               (!PLX_config.platform.nap_needs_retention || plx_arch_supports_retention());
    return false;
}

void PLX_power_hold(bool raise) {
    if (raise) {
        _plx_power.hold_count.fetch_add(1);
    } else {
        uint32_t count = _plx_power.hold_count.load();
        while (count && !_plx_power.hold_count.compare_exchange_weak(count, count - 1)) {
        }
    }
    wake_power_thread();
}

void plx_power_request_local_state(uint32_t state) {
    if (_plx_power.local_target.exchange(state) != state)
        wake_power_thread();
}

bool plx_power_request_remote_state(uint32_t state) {
    if (_plx_power.remote_target.exchange(state) == state)
        return false;
    if (_plx_power.thread)
        plx_thread_set_base_priority(_plx_power.thread, kUrgent);
    wake_power_thread();
    return true;
}

PLX_status plx_power_register_transition_hook(uint32_t position, PLX_power_callback function,
                                              void* argument) {
    if (!function || position > PLX_HOOK_LAST)
        return PLX_BAD_ARGUMENT;
    plx_power& power = _plx_power;
    plx_lock_guard guard(power.lock);
    // Slot 0 and the last slot are reserved; appended hooks fill 1, 2, ...
    const uint32_t old_capacity = power.hook_capacity;
    if (!grow(power.hooks, power.hook_capacity, power.hook_count + 3))
        return PLX_NO_MEMORY;
    if (old_capacity && old_capacity != power.hook_capacity) {
        power.hooks[power.hook_capacity - 1] = power.hooks[old_capacity - 1];
        power.hooks[old_capacity - 1] = {};
    }
    const uint32_t last = power.hook_capacity - 1;
    uint32_t slot;
    switch (position) {
    case PLX_HOOK_FIRST:
        slot = 0;
        break;
    case PLX_HOOK_LAST:
        slot = last;
        break;
    default:
        slot = ++power.hook_count;
        break;
    }
    if (power.hooks[slot].function)
        return PLX_IN_USE;
    power.hooks[slot] = {function, argument, power.local_state};
    return PLX_OK;
}

PLX_status PLX_power_add_transition_hook(PLX_power_callback function, void* argument) {
    return plx_power_register_transition_hook(PLX_HOOK_APPEND, function, argument);
}

PLX_status PLX_power_add_state_callback(PLX_power_callback function, void* argument) {
    if (!function)
        return PLX_BAD_ARGUMENT;
    plx_power& power = _plx_power;
    plx_lock_guard guard(power.lock);
    if (!grow(power.callbacks, power.callback_capacity, power.callback_count + 1))
        return PLX_NO_MEMORY;
    power.callbacks[power.callback_count++] = {function, argument, power.remote_state};
    return PLX_OK;
}

bool plx_power_transition(plx_power* power, uint32_t from, uint32_t to, bool report) {
    if (from == to)
        return false;
    plx_thread_set_base_priority(nullptr, kUrgent);
    PLX_status locked = PLX_lock_lock(&power->lock);
    const uint32_t effective =
        power->mode == plx_nap_mode::as_sleep && to == PLX_POWER_NAP ? PLX_POWER_SLEEP : to;
    power->under_way = to;
    bool abandoned = false;
    bool nested = false;
    const uint32_t capacity = power->hook_capacity;

    if (to > from) {
        for (uint32_t i = 0; i < capacity; ++i)
            if (power->hooks[i].function)
                call_hook(power->hooks[i], from, effective);
    } else {
        if (to == PLX_POWER_NAP)
            nested = power->nap_depth++ != 0;
        for (uint32_t i = capacity; !nested && i-- > 0;) {
            if (!power->hooks[i].function)
                continue;
            call_hook(power->hooks[i], from, effective);
            if (to == PLX_POWER_NAP && power->hold_count) {
                // Something needs the core after all: undo what the hooks did.
                for (uint32_t j = i; j < capacity; ++j)
                    if (power->hooks[j].function)
                        call_hook(power->hooks[j], effective, from);
                --power->nap_depth;
                abandoned = true;
                break;
            }
        }
    }

    uint32_t reached = to;
    if (!abandoned && (to == PLX_POWER_NAP || is_round_trip(to) || to == PLX_POWER_OFF)) {
        low_level_step(power, from, to, effective, report);
        if (to == PLX_POWER_NAP && power->nap_depth > 1) {
            --power->nap_depth;
        } else {
            for (uint32_t i = 0; i < capacity; ++i)
                if (power->hooks[i].function)
                    call_hook(power->hooks[i], effective, from);
            if (to == PLX_POWER_NAP)
                --power->nap_depth;
        }
        reached = from;
    } else if (abandoned) {
        reached = from;
    } else if (!is_steady(to)) {
        // A state in no class is not entered: the hooks that saw it see the way back.
        for (uint32_t i = 0; i < capacity; ++i)
            if (power->hooks[i].function)
                call_hook(power->hooks[i], effective, from);
        power->local_target = from;
        reached = from;
    }
    power->under_way = reached;
    power->local_state = reached;
    if (locked == PLX_OK)
        PLX_lock_unlock(&power->lock);
    if (report && !abandoned)
        PLX_platform_ack_local_power_state(reached);
    wake_power_thread();  // Also those who wait for a state.
    restore_priority(power);
    return abandoned;
}

void plx_power_thread(void* argument) {
    auto* power = static_cast<plx_power*>(argument);
    power->thread = _plx_thread_get_current_thread_pointer();
    _plx_timer_call wake{.callback = plx_thread_wakeup_callback, .argument = power};
    for (;;) {
        plx_thread_set_wait_word(power);
        const uint32_t remote = power->remote_target;
        if (remote != power->remote_state) {
            plx_thread_set_base_priority(nullptr, kUrgent);
            {
                plx_lock_guard guard(power->lock);
                const uint32_t from = power->remote_state;
                if (power->special.function)
                    power->special.function(power->special.argument, from, remote);
                for (uint32_t i = 0; i < power->callback_count; ++i) {
                    power->callbacks[i].last_state = remote;
                    power->callbacks[i].function(power->callbacks[i].argument, from, remote);
                }
                if (power->special.function)
                    power->special.function(power->special.argument, remote, remote);
                power->remote_state = remote;
            }
            PLX_platform_ack_remote_power_state(remote);
            restore_priority(power);
            continue;
        }
        const uint32_t target = power->local_target;
        if (target != power->local_state) {
            plx_power_transition(power, power->local_state, target, true);
            continue;
        }
        if (!power->hold_count) {
            uint64_t deadline = 0;
            const bool timer = plx_timer_next_deadline(&deadline) == PLX_OK;
            const uint64_t now = PLX_timebase_get_time();
            if (!timer || deadline > now + power->idle_threshold_us) {
                if (!plx_power_transition(power, power->local_state, PLX_POWER_NAP, false))
                    continue;
            } else {
                PLX_timer_call_after(&wake, power->idle_threshold_us);
            }
        }
        plx_thread_wait_on_word();
        PLX_timer_cancel(&wake);
    }
}

PLX_thread* PLX_power_create_thread(size_t stack_size) {
    PLX_thread* thread =
        PLX_thread_create("power", plx_power_thread, &_plx_power, stack_size, kPowerThreadPriority);
    if (!thread)
        return nullptr;
    _plx_power.thread = thread;
    plx_thread_set_base_priority(thread, kUrgent);
    PLX_thread_set_attribute(thread, PLX_THREAD_TIME_SLICING, PLX_NOT_TIME_SLICED);
    return thread;
}

void PLX_power_wait_until_running() {
    plx_thread_wait_until(&_plx_power, [] {
        return _plx_power.local_state == PLX_POWER_RUNNING && management_endpoint &&
               management_endpoint->state == plx_mgmt_state::ready;
    });
}
