#pragma once

// The power-request device: counted requests for a shared resource, the grant that answers them,
// on and off time, and the watchdog that stops the firmware when a request is held too long.

#include <cstdint>

#include "kit/devices/device.h"
#include "kit/devices/timer.h"
#include "kit/kernel/lock.h"

enum : uint32_t {
    PLX_WDOG_REQUEST = 20,         // b: uncounted.
    PLX_WDOG_RELEASE = 21,         // b: at once rather than counted.
    PLX_WDOG_MONITOR = 22,         // a: on.
    PLX_WDOG_GRANTED = 24,         // 0 or PLX_NOT_READY.
    PLX_WDOG_REQUEST_NOTIFY = 25,  // a: a PLX_wdog_completion; b: uncounted.
    PLX_WDOG_REQUEST_WAIT = 27,    // b: uncounted.
    PLX_WDOG_REQUESTED = 30,
    PLX_WDOG_READ_GRANT = 31,  // b: a uint32_t.
};

struct plx_dev_wdog;

// One per waiting requester: each polls for the grant on its own timer, so any number may wait.
struct PLX_wdog_completion {
    void (*callback)(void* argument);
    void* argument;
    _plx_timer_call timer;  // Polls for the grant.
    plx_dev_wdog* device;   // Set by the device.
};

struct plx_dev_wdog : PLX_dev {
    // Configuration.
    uint32_t request_offset = 0;
    uint32_t request_mask = 1;
    PLX_mmio grant_block = {};
    uint32_t grant_offset = 0;
    uint32_t grant_mask = 1;  // 0: no grant register.
    uint32_t granted_value = 1;
    uint64_t poll_period_us = 1000;
    uint64_t grant_delay_us = 0;  // Nonzero: wait this long instead of reading the grant.
    bool trust_remote_running = false;
    bool open_transients = false;
    uint64_t on_time_limit_us = 0;
    uint32_t duty_cycle_limit = 0;  // Percent.
    uint64_t report_id = 0;         // 0: no reporting channel.
    const char* name = nullptr;
    PLX_lock* lock = nullptr;  // Shared with another device, or made at initialisation.

    // State.
    PLX_lock own_lock;
    uint32_t grant_shift = 0;
    volatile bool granted = false;
    _plx_timer_call grant_timer;
    uint32_t requests = 0;
    uint32_t transitions = 0;
    bool monitoring = false;
    _plx_timer_call on_timer;
    uint64_t last_change_us = 0;
    uint64_t off_us = 0;
    uint64_t on_us = 0;
    bool transients_open = false;
};
extern const PLX_dev_method_table plx_dev_wdog_methods;
