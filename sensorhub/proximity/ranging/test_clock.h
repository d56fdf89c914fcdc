#pragma once

// For the ranging unit tests: a core that has nothing but its counter and interrupt mask, so that
// the framework's time, locks and timers can be called without the kit running. Time moves only
// when a test sets it; the kit heap has a pool; armed timers never fire, and tests call the
// handlers themselves.

#include <cstddef>
#include <cstdint>

#include "kit/devices/timebase.h"
#include "kit/kernel/heap.h"
#include "sim/core/bare_core.h"

class TestClock : public sim::BareProcessor {
public:
    TestClock() {
        // The framework's tables come from the kit heap: one pool for every test of the program.
        alignas(16) static std::byte pool[0x8000];
        static const bool pooled = PLX_heap_add_pool(pool, sizeof pool) == PLX_OK;
        (void)pooled;
        armv8_timebase.frequency = kCounterFrequency;
        armv8_timebase.ticks_per_us = kCounterFrequency / 1000000;
        ticks = kCounterFrequency;
    }
    void setMicroseconds(uint64_t us) { ticks = us * (kCounterFrequency / 1000000); }
};
