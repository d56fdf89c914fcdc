// Setting a clock from a time in microseconds.

#include "kit/devices/generic_timer.h"
#include "kit/devices/timebase.h"

void plx_timebase_set_time(PLX_dev* device, int64_t microseconds) {
    if (microseconds < 0)
        return;
    const auto us = static_cast<uint64_t>(microseconds);
    if (device == &PLX_dev_generic_timer) {
        // On the generic timer, slot 6 reads what remains; the conversion is slot 8.
        const auto& timer = device->methods_as<plx_timer_methods>();
        timer.arm(device, timer.us_to_ticks(device, us));
        return;
    }
    const auto& timebase = device->methods_as<plx_timebase_methods>();
    timebase.set_ticks(device, timebase.us_to_ticks(device, us));
}
