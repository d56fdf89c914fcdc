#pragma once

// Kit timers. Any context may arm and cancel; callbacks run in interrupt context.

#include <cstdint>

#include "kit/status.h"

struct _plx_timer_call {
    void (*callback)(void* argument) = nullptr;
    void* argument = nullptr;
    uint64_t deadline = 0;  // Timebase ticks.
    uint64_t period = 0;    // Timebase ticks; 0 for one shot.
    _plx_timer_call* next = nullptr;
    _plx_timer_call** link = nullptr;
};

// Arming an armed record moves it.
void PLX_timer_call_after(_plx_timer_call* timer, uint64_t microseconds);
void PLX_timer_call_every(_plx_timer_call* timer, uint64_t microseconds);
void PLX_timer_cancel(_plx_timer_call* timer);
// Arms a record whose deadline and period the caller has filled in.
void plx_timer_insert(_plx_timer_call* timer, bool reprogram = true);
// PLX_EMPTY when no timer is armed.
PLX_status plx_timer_next_deadline(uint64_t* microseconds);

PLX_status plx_timer_lock();
void plx_timer_unlock(PLX_status lock_result);
