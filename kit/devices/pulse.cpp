/*
 * Aborts when a work item signalled on a watched queue has not run by the next timer call and no
 * excuse applies. Rearming clears the clients' flags, signals their items and starts the timer;
 * the work callback sets a flag from the queue itself, and the timer callback reads the flags and
 * rearms. The monitor must be initialised before a client is registered.
 */
#include "kit/devices/pulse.h"

#include "kit/devices/platform.h"

bool PLX_pulse(void* argument) {
    static_cast<plx_pulse_client*>(argument)->pulsed = true;
    return false;
}

void PLX_pulse_monitor_rearm(plx_pulse_monitor* monitor) {
    for (plx_pulse_client* c = monitor->clients.head; c; c = c->next) {
        // Cleared before the signal, since an item that ran at once would otherwise have its flag
        // erased.
        c->pulsed = false;
        PLX_workqueue_signal(&c->work);
    }
    PLX_timer_call_after(&monitor->timer, monitor->period_us);
}

uint32_t PLX_pulse_monitor_stop(plx_pulse_monitor* monitor) {
    if (monitor->stopped)
        return 1;
    PLX_timer_cancel(&monitor->timer);
    monitor->stopped = true;
    return 0;
}

void plx_pulse_check(void* argument) {
    auto* monitor = static_cast<plx_pulse_monitor*>(argument);
    for (plx_pulse_client* c = monitor->clients.head; c; c = c->next) {
        if (c->pulsed)
            continue;
        // A queue that did not run its item within a period is stuck, unless excused.
        if (!monitor->excuse || !(monitor->excuse(monitor, c->work.queue) & 1))
            PLX_abort("No pulse on %p", static_cast<void*>(c->work.queue));
        break;
    }
    PLX_pulse_monitor_rearm(monitor);
}

void plx_pulse_monitor_init(plx_pulse_monitor* monitor, uint64_t period_us) {
    monitor->timer = {.callback = plx_pulse_check, .argument = monitor};
    monitor->period_us = period_us;
    PLX_lock_init(&monitor->lock);
    monitor->stopped = true;
}

PLX_status plx_pulse_register(plx_pulse_monitor* monitor, plx_pulse_client* client,
                              PLX_workqueue* queue) {
    PLX_work_init(&client->work, PLX_pulse, client);
    client->pulsed = false;
    if (PLX_status status = PLX_workqueue_add(queue, &client->work))
        return status;
    plx_lock_guard guard(monitor->lock);
    const bool was_running = PLX_pulse_monitor_stop(monitor) == 0;
    monitor->clients.append(client);
    // The first client starts the cycle, and a running cycle is restarted with a full period for
    // the new client. A monitor that was stopped while it had clients stays stopped.
    if (was_running || monitor->clients.head == client) {
        PLX_pulse_monitor_rearm(monitor);
        monitor->stopped = false;
    }
    return PLX_OK;
}
