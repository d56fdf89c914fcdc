#include "kit/devices/timebase.h"

#include "kit/devices/core.h"
#include "kit/devices/generic_timer.h"
#include "kit/devices/timer.h"
#include "kit/kernel/interrupt.h"
#include "platform/system_registers.h"

// The kit's clock over the processor's counter, and the device that keeps it in step with a
// reference across sleep.

namespace {

constexpr platform::SystemRegister kFrequency{3, 3, 14, 0, 0};  // CNTFRQ_EL0

plx_dev_timebase& timebase_of(PLX_dev* device) {
    return *static_cast<plx_dev_timebase*>(device);
}

void set_frequency(plx_dev_timebase& timebase, uint64_t hertz) {
    timebase.frequency = static_cast<uint32_t>(hertz);
    timebase.ticks_per_us = hertz % 1000000 == 0 ? static_cast<uint32_t>(hertz / 1000000) : 0;
}

uint64_t get_ticks(PLX_dev* device) {
    return platform::CounterNow() + timebase_of(device).offset;
}

// The offset is kept modulo 2^64, which adds or subtracts alike.
PLX_status set_ticks(PLX_dev* device, uint64_t ticks) {
    plx_interrupts_off masked;
    timebase_of(device).offset = ticks - platform::CounterNow();
    return 1;
}

uint64_t ticks_to_us(PLX_dev* device, uint64_t ticks) {
    const plx_dev_timebase& timebase = timebase_of(device);
    if (timebase.ticks_per_us)
        return ticks / timebase.ticks_per_us;
    return timebase.frequency ? ticks * 1000000 / timebase.frequency : 0;
}

uint64_t us_to_ticks(PLX_dev* device, uint64_t microseconds) {
    const plx_dev_timebase& timebase = timebase_of(device);
    if (timebase.ticks_per_us)
        return microseconds * timebase.ticks_per_us;
    return microseconds * timebase.frequency / 1000000;
}

PLX_status timebase_control(PLX_dev* device, uint32_t code, PLX_dev_argument a,
                            PLX_dev_argument b) {
    plx_dev_timebase& timebase = timebase_of(device);
    switch (code) {
    case PLX_DEV_INIT: {
        set_frequency(timebase, platform::ReadSystemRegister<kFrequency>());
        const PLX_status mapped = PLX_dev_map_registers(device);
        if (mapped != PLX_OK)
            return mapped;
        if (!timebase.configuration[0] && !timebase.configuration[1])
            timebase.configuration[1] = 4;
        timebase.offset = 0;
        return PLX_OK;
    }
    case PLX_DEV_RESET:
        timebase.offset = 0;
        return PLX_OK;
    case PLX_DEV_IDLE:
        timebase.saved_ticks = get_ticks(device);
        return PLX_OK;
    case PLX_DEV_WAKE:
        set_ticks(device, timebase.saved_ticks);
        return PLX_OK;
    case PLX_DEV_SET_FREQUENCY:
        set_frequency(timebase, a.value);
        return PLX_OK;
    default:
        return plx_dev_control_rest<plx_timebase_methods>(device, code, a, b);
    }
}

PLX_METHOD_TABLE plx_timebase_methods kTimebaseMethods{
    .common = {.control = timebase_control},
    .get_ticks = get_ticks,
    .set_ticks = set_ticks,
    .ticks_to_us = ticks_to_us,
    .us_to_ticks = us_to_ticks,
};

// Time synchronisation.

int64_t time_of(PLX_dev* timebase) {
    return static_cast<int64_t>(PLX_timebase_get_time(timebase));
}

// Arms a timer device to fire at an absolute kit time in microseconds.
void arm_at(PLX_dev* timer, PLX_dev* timebase, int64_t when) {
    const int64_t delay = when - time_of(timebase);
    plx_timebase_set_time(timer, delay > 0 ? delay : 0);
}

int64_t later(int64_t a, int64_t b) {
    return a > b ? a : b;
}

PLX_status timesync_control(PLX_dev* device, uint32_t code, PLX_dev_argument a,
                            PLX_dev_argument b) {
    auto& sync = *static_cast<plx_dev_timesync*>(device);
    switch (code) {
    case PLX_DEV_INIT: {
        if (!sync.timebase)
            sync.timebase = PLX_DEV_TIMEBASE;
        if (!sync.timer)
            sync.timer = &PLX_dev_generic_timer;
        if (sync.reference) {
            const PLX_status status = PLX_dev_control(sync.reference, PLX_DEV_INIT);
            if (status != PLX_OK)
                return status;
            const int64_t reference = time_of(sync.reference);
            if (sync.mode == plx_dev_timesync::kOffsetMode) {
                sync.local_at_sync = time_of(sync.timebase);
                sync.reference_at_sync = reference;
            } else {
                plx_timebase_set_time(sync.timebase, reference);
            }
        }
        return sync.wake_timer ? PLX_dev_control(sync.wake_timer, PLX_DEV_INIT) : PLX_OK;
    }
    case PLX_DEV_IDLE: {
        uint64_t deadline = 0;
        if (plx_timer_next_deadline(&deadline) == PLX_OK) {
            sync.deadline = static_cast<int64_t>(deadline);
            if (sync.wake_timer) {
                PLX_dev_control(sync.wake_timer, PLX_DEV_TIMER_IN_USE, 1);
                arm_at(sync.wake_timer, sync.timebase, sync.deadline);
            }
        } else {
            sync.deadline = 0;
        }
        if (sync.reference)
            sync.local_at_idle = time_of(sync.timebase);
        return PLX_OK;
    }
    case PLX_DEV_WAKE: {
        if (sync.reference) {
            const int64_t reference = time_of(sync.reference);
            int64_t local;
            if (sync.mode != plx_dev_timesync::kOffsetMode) {
                local = later(sync.local_at_idle, reference);
            } else if (a.value == 16) {
                local = later(sync.local_at_idle,
                              sync.local_at_sync + (reference - sync.reference_at_sync));
            } else {
                PLX_dev_control(sync.timebase, PLX_DEV_RESET);
                local = later(sync.local_at_idle, time_of(sync.timebase));
                sync.reference_at_sync = reference;
                sync.local_at_sync = local;
            }
            plx_timebase_set_time(sync.timebase, local);
        }
        if (sync.deadline)
            arm_at(sync.timer, sync.timebase, sync.deadline);
        if (sync.wake_timer)
            PLX_dev_control(sync.wake_timer, PLX_DEV_TIMER_IN_USE, 0);
        return PLX_OK;
    }
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

PLX_METHOD_TABLE PLX_dev_method_table kTimesyncMethods{.control = timesync_control};

}  // namespace

plx_dev_timebase armv8_timebase{PLX_dev{&kTimebaseMethods.common}};
plx_dev_timesync PLX_dev_timesync_0{PLX_dev{&kTimesyncMethods}};

int64_t plx_time_budget::remaining() {
    if (budget_ < 0 || budget_ >= PLX_WAIT_FOREVER)
        return budget_;
    const uint64_t now = PLX_timebase_get_time();
    if (!started_) {
        start_ = now;
        started_ = true;
    }
    const int64_t used = static_cast<int64_t>(now - start_);
    return used >= budget_ ? 0 : budget_ - used;
}
