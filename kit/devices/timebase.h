#pragma once

// The processor's counter as the kit's clock.

#include <cstdint>

#include "kit/devices/device.h"

struct plx_timebase_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    uint64_t (*get_ticks)(PLX_dev*);
    PLX_status (*set_ticks)(PLX_dev*, uint64_t ticks);
    uint64_t (*ticks_to_us)(PLX_dev*, uint64_t ticks);
    uint64_t (*us_to_ticks)(PLX_dev*, uint64_t microseconds);
};

// A control code of timebases and timers; a: Hz.
constexpr uint32_t PLX_DEV_SET_FREQUENCY = 61;

struct plx_dev_timebase : PLX_dev {
    uint32_t frequency = 0;
    uint32_t configuration[2] = {};
    uint64_t offset = 0;        // Added to the counter, modulo 2^64.
    uint32_t ticks_per_us = 0;  // 0 unless the frequency is a whole number of MHz.
    uint64_t saved_ticks = 0;
};

extern plx_dev_timebase armv8_timebase;
inline constexpr PLX_dev* PLX_DEV_TIMEBASE = &armv8_timebase;

inline uint64_t PLX_timebase_get_ticks(PLX_dev* timebase = PLX_DEV_TIMEBASE) {
    return timebase->methods_as<plx_timebase_methods>().get_ticks(timebase);
}
inline uint64_t PLX_timebase_ticks_to_us(uint64_t ticks, PLX_dev* timebase = PLX_DEV_TIMEBASE) {
    return timebase->methods_as<plx_timebase_methods>().ticks_to_us(timebase, ticks);
}
inline uint64_t PLX_timebase_us_to_ticks(uint64_t us, PLX_dev* timebase = PLX_DEV_TIMEBASE) {
    return timebase->methods_as<plx_timebase_methods>().us_to_ticks(timebase, us);
}

// Microseconds.
inline uint64_t PLX_timebase_get_time(PLX_dev* timebase = PLX_DEV_TIMEBASE) {
    return PLX_timebase_ticks_to_us(PLX_timebase_get_ticks(timebase), timebase);
}
// Ignores a negative time.
void plx_timebase_set_time(PLX_dev* timebase, int64_t microseconds);

// What is left of a time-out, for a wait that may take several rounds. The clock starts at the
// first call of remaining(), so an operation that need not wait never reads it.
class plx_time_budget {
public:
    explicit plx_time_budget(int64_t microseconds) : budget_(microseconds) {}
    int64_t remaining();

private:
    int64_t budget_;
    uint64_t start_ = 0;
    bool started_ = false;
};
