#pragma once

// The processor's physical timer as a one-shot compare, under the kit timers.

#include "kit/devices/device.h"
#include "kit/kernel/interrupt.h"

struct plx_timer_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    PLX_status (*set_callback)(PLX_dev*, void (*callback)(void*), void* argument);
    PLX_status (*arm)(PLX_dev*, uint64_t ticks);
    PLX_dev_method unused5 = _plx_dev_bad_method;
    PLX_status (*read_remaining)(PLX_dev*, uint64_t* ticks);
    uint64_t (*ticks_to_us)(PLX_dev*, uint64_t ticks);  // Both conversions round up.
    uint64_t (*us_to_ticks)(PLX_dev*, uint64_t microseconds);
};

// a: whether any timer is armed. 0 stops the device.
constexpr uint32_t PLX_DEV_TIMER_IN_USE = 62;

struct plx_dev_generic_timer : PLX_dev {
    PLX_interrupt_spec second_interrupt = 0;  // If set, it fires first and raises `interrupt`.
    PLX_interrupt_spec interrupt = 0;
    uint32_t frequency = 0;
    uint32_t ticks_per_us = 0;
    void (*callback)(void*) = nullptr;
    void* argument = nullptr;
    uint64_t remaining = 0;  // Of a delay too long for one compare.
};

extern plx_dev_generic_timer PLX_dev_generic_timer;
