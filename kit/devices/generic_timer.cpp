/*
 * Runs one compare at a time on the processor's physical timer and calls a registered function
 * when the whole delay has passed. Arming loads the first step and records what is left; each
 * expiry stops the timer, then either loads the next step or makes the call. With one interrupt
 * all of this happens in the timer's handler, and with two the handler raises a second,
 * software-raised interrupt that does the rest. Initialisation has to come first, since it reads
 * the frequency and attaches the handlers. The remaining count and the callback are shared with
 * interrupt handlers, so they are changed with interrupts masked.
 */
#include "kit/devices/generic_timer.h"

#include "kit/config.h"
#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"
#include "platform/system_registers.h"

// The processor's physical timer (CNTP) as a one-shot compare with a callback. A delay longer than
// the 31 bits that one compare takes is served in steps.

namespace {

constexpr platform::SystemRegister kFrequency{3, 3, 14, 0, 0};  // CNTFRQ_EL0
constexpr platform::SystemRegister kValue{3, 3, 14, 2, 0};      // CNTP_TVAL_EL0
constexpr platform::SystemRegister kControl{3, 3, 14, 2, 1};    // CNTP_CTL_EL0
constexpr uint64_t kEnable = 1;
// The timer value register is a signed 32-bit view of the compare, so this is the largest delay
// that still lies in the future.
constexpr uint64_t kLongestCompare = 0x7FFFFFFF;

plx_dev_generic_timer& timer_of(PLX_dev* device) {
    return *static_cast<plx_dev_generic_timer*>(device);
}

void stop() {
    platform::WriteSystemRegister<kControl>(0);
}

PLX_status arm(PLX_dev* device, uint64_t ticks) {
    plx_dev_generic_timer& timer = timer_of(device);
    const uint64_t wanted = ticks ? ticks : 1;
    // For 0x100000000 ticks the steps are 0x7FFFFFFF, 0x7FFFFFFF and 2, with 0x80000001, 2 and 0
    // remaining after each is loaded. A request for 0 ticks is served as 1.
    const uint64_t now = wanted < kLongestCompare ? wanted : kLongestCompare;
    plx_interrupts_off masked;
    timer.remaining = wanted - now;
    // The compare is moved far ahead before the timer is enabled, because an old compare already
    // in the past would fire at once.
    platform::WriteSystemRegister<kValue>(kLongestCompare);
    platform::WriteSystemRegister<kControl>(kEnable);
    platform::WriteSystemRegister<kValue>(now);
    return PLX_OK;
}

// Runs when the compare fires; continues a long delay or calls the kit timers back.
void callback_stage(void* argument) {
    plx_dev_generic_timer& timer = *static_cast<plx_dev_generic_timer*>(argument);
    if (timer.remaining)
        arm(&timer, timer.remaining);
    else if (timer.callback)
        timer.callback(timer.argument);
}

void expiry(void* argument) {
    plx_dev_generic_timer& timer = *static_cast<plx_dev_generic_timer*>(argument);
    // The timer holds its interrupt asserted while the compare condition is met, so it must be
    // stopped before the handler returns.
    stop();
    if (timer.second_interrupt)
        PLX_dev_wrapper_icu.raise(timer.interrupt);
    else
        callback_stage(&timer);
}

PLX_status set_callback(PLX_dev* device, void (*callback)(void*), void* argument) {
    // An expiry between the two stores would call the new function with the old argument.
    plx_interrupts_off masked;
    timer_of(device).callback = callback;
    timer_of(device).argument = argument;
    return PLX_OK;
}

PLX_status read_remaining(PLX_dev* device, uint64_t* ticks) {
    plx_interrupts_off masked;
    // Without a running compare there is nothing to report, and ticks is left unwritten.
    if (!platform::ReadSystemRegister<kControl>())
        return PLX_NOT_READY;
    *ticks = timer_of(device).remaining + uint32_t(platform::ReadSystemRegister<kValue>());
    return PLX_OK;
}

uint64_t ticks_to_us(PLX_dev* device, uint64_t ticks) {
    const plx_dev_generic_timer& timer = timer_of(device);
    // Adding the divisor less one rounds up: at 24 ticks per microsecond, 25 ticks give 48 / 24 =
    // 2. An unknown frequency of 0 gives 0 instead of a division by zero.
    if (timer.ticks_per_us)
        return (ticks + timer.ticks_per_us - 1) / timer.ticks_per_us;
    return timer.frequency ? (ticks * 1000000 + timer.frequency - 1) / timer.frequency : 0;
}

uint64_t us_to_ticks(PLX_dev* device, uint64_t microseconds) {
    const plx_dev_generic_timer& timer = timer_of(device);
    if (timer.ticks_per_us)
        return microseconds * timer.ticks_per_us;
    // At 32,768 Hz, 100 microseconds are 3.28 ticks, and (3,276,800 + 999,999) / 1,000,000 gives
    // 4.
    return (microseconds * timer.frequency + 999999) / 1000000;
}

void set_frequency(plx_dev_generic_timer& timer, uint64_t hertz) {
    timer.frequency = static_cast<uint32_t>(hertz);
    // Zero marks a frequency that is not a whole number of megahertz and sends both conversions
    // down the longer path: 24,000,000 gives 24, while 32,768 gives 0.
    timer.ticks_per_us = hertz % 1000000 == 0 ? static_cast<uint32_t>(hertz / 1000000) : 0;
}

PLX_status attach_interrupts(plx_dev_generic_timer& timer) {
    // Numbers already set in the record take precedence over the platform configuration.
    if (!timer.interrupt)
        timer.interrupt = PLX_config.platform.timer_interrupt;
    if (!timer.second_interrupt)
        timer.second_interrupt = PLX_config.platform.timer_second_interrupt;
    plx_icu& icu = PLX_dev_wrapper_icu;
    if (!timer.second_interrupt) {
        const PLX_status status = icu.attach(timer.interrupt, expiry, &timer);
        if (status != PLX_OK)
            return status;
        icu.set_enabled(timer.interrupt, true);
        return PLX_OK;
    }
    PLX_status status = icu.attach(timer.interrupt, callback_stage, &timer);
    if (status == PLX_OK)
        status = icu.configure(timer.interrupt, PLX_INTERRUPT_SOFTWARE_RAISED);
    if (status == PLX_OK)
        status = icu.attach(timer.second_interrupt, expiry, &timer);
    if (status != PLX_OK)
        return status;
    // The software-raised interrupt is enabled before the timer's own, so it is ready when
    // expiry() first raises it.
    icu.set_enabled(timer.interrupt, true);
    icu.set_enabled(timer.second_interrupt, true);
    return PLX_OK;
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_generic_timer& timer = timer_of(device);
    switch (code) {
    case PLX_DEV_INIT:
        set_frequency(timer, platform::ReadSystemRegister<kFrequency>());
        // Stops a compare that may still be running before its handler is attached and enabled.
        stop();
        return attach_interrupts(timer);
    case PLX_DEV_SET_FREQUENCY:
        set_frequency(timer, a.value);
        return PLX_OK;
    case PLX_DEV_TIMER_IN_USE:
        if (a.value == 0)
            stop();
        return PLX_OK;
    default:
        return plx_dev_control_rest<plx_timer_methods>(device, code, a, b);
    }
}

PLX_METHOD_TABLE plx_timer_methods kMethods{
    .common = {.control = control},
    .set_callback = set_callback,
    .arm = arm,
    .read_remaining = read_remaining,
    .ticks_to_us = ticks_to_us,
    .us_to_ticks = us_to_ticks,
};

}  // namespace

// The record points at the table's first member, and methods_as() casts that pointer back to the
// full table.
plx_dev_generic_timer PLX_dev_generic_timer{PLX_dev{&kMethods.common}};
