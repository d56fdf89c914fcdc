#pragma once

// The pulse check: every period, each watched work queue must have run its client's item since
// the last check, or the firmware stops.

#include <cstdint>

#include "kit/devices/timer.h"
#include "kit/kernel/list.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/workqueue.h"

struct plx_pulse_monitor;

struct plx_pulse_client {
    PLX_work work;
    volatile bool pulsed = false;
    plx_pulse_client* next = nullptr;
    plx_pulse_client** link = nullptr;
};

struct plx_pulse_monitor {
    _plx_timer_call timer;
    uint64_t period_us = 0;
    PLX_lock lock;
    bool stopped = true;
    // Bit 0 of its result excuses the client's queue for this period.
    uint32_t (*excuse)(plx_pulse_monitor* monitor, PLX_workqueue* queue) = nullptr;
    plx_list<plx_pulse_client> clients;
};

// The client's work callback: it runs when the watched queue runs the item.
bool PLX_pulse(void* client);
void PLX_pulse_monitor_rearm(plx_pulse_monitor* monitor);
// 1 when it was stopped already.
uint32_t PLX_pulse_monitor_stop(plx_pulse_monitor* monitor);
void plx_pulse_check(void* monitor);

// Prepares the monitor once, before its first client.
void plx_pulse_monitor_init(plx_pulse_monitor* monitor, uint64_t period_us);
// Puts the client's item on `queue` and watches it.
PLX_status plx_pulse_register(plx_pulse_monitor* monitor, plx_pulse_client* client,
                              PLX_workqueue* queue);
