#include "kit/kernel/interrupt.h"

#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"
#include "kit/kernel/exception.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/tracekit.h"

bool PLX_disable_interrupts() {
    const bool were_enabled = plx_arch_interrupts_enabled();
    plx_arch_mask_interrupts();
    if (were_enabled && plx_tracekit_present())
        _plx_tracekit_interrupt_timing_start(true);
    return were_enabled;
}

void PLX_restore_interrupts(bool were_enabled) {
    if (plx_tracekit_present())
        _plx_tracekit_interrupt_timing_stop(were_enabled);
    if (were_enabled)
        plx_arch_unmask_interrupts();
}

PLX_status PLX_interrupt_attach(PLX_interrupt_spec spec, PLX_interrupt_handler handler,
                                void* argument) {
    return PLX_dev_wrapper_icu.attach(spec, handler, argument);
}

void PLX_interrupt_enable(PLX_interrupt_spec spec) {
    PLX_dev_wrapper_icu.set_enabled(spec, true);
}

void PLX_interrupt_disable(PLX_interrupt_spec spec) {
    PLX_dev_wrapper_icu.set_enabled(spec, false);
}

bool _plx_arch_interrupt() {
    plx_trace_enter(PLX_CONTEXT_INTERRUPT, false, false);
    PLX_dev_wrapper_icu.dispatch(false);
    plx_trace_enter(PLX_CONTEXT_THREAD, false, false);
    return plx_scheduler.reschedule_pending;
}

void _plx_arch_fast_interrupt() {
    if (!plx_tracekit_present()) {
        PLX_dev_wrapper_icu.dispatch(true);
        return;
    }
    const uint64_t start = PLX_timebase_get_ticks();
    PLX_dev_wrapper_icu.dispatch(true);
    _plx_tracekit_fast_interrupt_served(start);
}
