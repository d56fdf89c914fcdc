// The power-request device with its on-time watchdog.

#include "kit/devices/wdog.h"

#include <bit>

#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/devices/transient.h"
#include "kit/endpoints/power.h"
#include "kit/endpoints/statreport.h"

namespace {

constexpr uint32_t kSpinBatch = 10000;
constexpr uint32_t kReportUnit = 2;
constexpr uint64_t kReportDescriptor = 0x100007900000000;

plx_dev_wdog& self(PLX_dev* device) {
    return *static_cast<plx_dev_wdog*>(device);
}

uint64_t now_us() {
    return PLX_timebase_get_time();
}

Register32 request_register(const plx_dev_wdog& w) {
    return {w.request_offset};
}

uint32_t read_grant(const plx_dev_wdog& w) {
    return w.grant_block.registers().Read(Register32{w.grant_offset});
}

bool is_granted(const plx_dev_wdog& w) {
    if (w.granted)
        return true;
    if (!w.grant_mask)
        return false;
    return ((read_grant(w) & w.grant_mask) >> w.grant_shift) == w.granted_value;
}

void set_granted(void* argument) {
    static_cast<plx_dev_wdog*>(argument)->granted = true;
}

void on_time_expired(void* argument) {
    plx_dev_wdog& w = *static_cast<plx_dev_wdog*>(argument);
    PLX_abort("%s wdog on>%llums,t=%llu,r=0x%08x,s=0x%08x", w.name,
              static_cast<unsigned long long>(w.on_time_limit_us / 1000),
              static_cast<unsigned long long>(w.last_change_us),
              w.registers().Read(request_register(w)), w.grant_mask ? read_grant(w) : 0);
}

// Under the lock, or uncounted: the first request turns the request bits on.
void assert_request(plx_dev_wdog& w) {
    const uint64_t now = now_us();
    w.off_us += now - w.last_change_us;
    w.last_change_us = now;
    ++w.transitions;
    if (w.monitoring && w.on_time_limit_us)
        PLX_timer_call_after(&w.on_timer, w.on_time_limit_us);
    w.registers().Set(request_register(w), w.request_mask);
    if (w.trust_remote_running && _plx_power.remote_state == PLX_POWER_RUNNING)
        w.granted = true;
    else if (w.grant_delay_us)
        PLX_timer_call_after(&w.grant_timer, w.grant_delay_us);
}

void request(plx_dev_wdog& w, bool uncounted) {
    if (uncounted) {
        assert_request(w);
        return;
    }
    plx_lock_guard guard(*w.lock);
    if (w.requests++ == 0)
        assert_request(w);
}

void deassert(plx_dev_wdog& w) {
    const uint64_t now = now_us();
    w.on_us += now - w.last_change_us;
    w.last_change_us = now;
    ++w.transitions;
    PLX_timer_cancel(&w.grant_timer);
    w.granted = false;
    if (w.transients_open) {
        w.transients_open = false;
        plx_transients_disable();
    }
    w.registers().Clear(request_register(w), w.request_mask);
    PLX_timer_cancel(&w.on_timer);
    if (w.monitoring && w.duty_cycle_limit) {
        const uint64_t total = w.off_us + w.on_us;
        const uint32_t duty = total ? static_cast<uint32_t>(100 * w.on_us / total) : 0;
        if (duty > w.duty_cycle_limit)
            PLX_abort("%s wdog dc>%u%%", w.name, duty);
    }
}

void release(plx_dev_wdog& w, bool at_once) {
    if (at_once) {
        deassert(w);
        return;
    }
    plx_lock_guard guard(*w.lock);
    if (w.requests == 0)
        PLX_abort("Unbalanced deassert");
    if (--w.requests == 0)
        deassert(w);
}

void granted_now(plx_dev_wdog& w) {
    if (w.open_transients && !w.transients_open) {
        w.transients_open = true;
        plx_transients_enable();
    }
}

void poll_for_grant(void* argument) {
    PLX_wdog_completion& completion = *static_cast<PLX_wdog_completion*>(argument);
    plx_dev_wdog& w = *completion.device;
    if (!is_granted(w)) {
        PLX_timer_call_after(&completion.timer, w.poll_period_us);
        return;
    }
    granted_now(w);
    completion.callback(completion.argument);
}

uint64_t report_value(void* argument, uint32_t index, uint64_t*) {
    const plx_dev_wdog& w = *static_cast<const plx_dev_wdog*>(argument);
    const uint64_t current = now_us() - w.last_change_us;
    const bool on = w.requests != 0;
    return index == 0 ? w.off_us + (on ? 0 : current) : w.on_us + (on ? current : 0);
}

void add_report_channel(plx_dev_wdog& w) {
    static const char* const kNames[] = {"OFF", "ON"};
    PLX_statreport_add_channel({
        .id = w.report_id,
        .name = w.name,
        .group = "Power",
        .unit = kReportUnit,
        .descriptor = kReportDescriptor,
        .entry_count = 2,
        .kind = PLX_STATREPORT_STATES,
        .value = report_value,
        .argument = &w,
        .state_names = kNames,
    });
}

// The report buffer is new on every cold start: the channel is offered again each time.
void power_hook(void* argument, uint32_t from, uint32_t to) {
    if (plx_power_is_cold_start(from, to))
        add_report_channel(*static_cast<plx_dev_wdog*>(argument));
}

PLX_status initialise(plx_dev_wdog& w) {
    if (PLX_status status = PLX_dev_map_registers(&w); status & 0x90000000)
        return status;
    if (PLX_status status = plx_mmio_map(&w.grant_block); status & 0x90000000)
        return status;
    if (!w.lock) {
        PLX_lock_init(&w.own_lock);
        w.lock = &w.own_lock;
    }
    w.grant_shift = w.grant_mask ? std::countr_zero(w.grant_mask) : 0;
    w.grant_timer = {.callback = set_granted, .argument = &w};
    w.on_timer = {.callback = on_time_expired, .argument = &w};
    w.granted = false;
    w.monitoring = w.on_time_limit_us > 0 || w.duty_cycle_limit != 0;
    w.last_change_us = now_us();
    w.off_us = w.on_us = 0;
    w.requests = w.transitions = 0;
    if (!w.name)
        w.name = "dev";
    if (w.report_id) {
        add_report_channel(w);
        return PLX_power_add_transition_hook(power_hook, &w);
    }
    return PLX_OK;
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_wdog& w = self(device);
    switch (code) {
    case PLX_DEV_INIT:
        return initialise(w);
    case PLX_WDOG_REQUEST:
        request(w, b.value != 0);
        return PLX_OK;
    case PLX_WDOG_RELEASE:
        release(w, b.value != 0);
        return PLX_OK;
    case PLX_WDOG_MONITOR:
        w.monitoring = a.value != 0;
        if (!w.monitoring)
            PLX_timer_cancel(&w.on_timer);
        return PLX_OK;
    case PLX_WDOG_GRANTED:
        return is_granted(w) ? PLX_OK : PLX_NOT_READY;
    case PLX_WDOG_REQUEST_NOTIFY: {
        auto* completion = a.as<PLX_wdog_completion*>();
        if (!completion || !completion->callback)
            return PLX_BAD_ARGUMENT;
        request(w, b.value != 0);
        if (is_granted(w)) {
            granted_now(w);
            completion->callback(completion->argument);
            return PLX_OK;
        }
        completion->device = &w;
        completion->timer = {.callback = poll_for_grant, .argument = completion};
        PLX_timer_call_after(&completion->timer, w.poll_period_us);
        return PLX_OK;
    }
    case PLX_WDOG_REQUEST_WAIT:
        request(w, b.value != 0);
        if (w.grant_delay_us) {
            plx_dev_spin_delay(static_cast<int64_t>(w.grant_delay_us));
            w.granted = true;
        } else {
            while (!is_granted(w))
                for (uint32_t i = 0; i < kSpinBatch && !is_granted(w); ++i) {
                }
        }
        granted_now(w);
        return PLX_OK;
    case PLX_WDOG_REQUESTED:
        return (w.registers().Read(request_register(w)) & w.request_mask) == w.request_mask
                   ? PLX_OK
                   : PLX_NOT_READY;
    case PLX_WDOG_READ_GRANT:
        if (!w.grant_mask)
            return PLX_BAD_STATE;
        if (b.value)
            *b.as<uint32_t*>() = (read_grant(w) & w.grant_mask) >> w.grant_shift;
        return PLX_OK;
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

}  // namespace

PLX_METHOD_TABLE PLX_dev_method_table plx_dev_wdog_methods{.control = control};
