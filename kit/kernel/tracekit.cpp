/*
 * Charges processor time to whichever context is current and lets readers sample the totals. A
 * context transition closes the open accounts of the old record and opens those of the new one at
 * the same tick, while masking calls open and close the masked account in between. Interrupt time
 * is also charged to the record that was interrupted. Writers raise a shared counter around their
 * changes, and readers copy the values again until they see a stable set.
 */
#include "kit/kernel/tracekit.h"

#include "kit/kernel/tracekit_stream.h"

#include <atomic>

#include "kit/devices/timebase.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/scheduler.h"

// Run time and interrupts-masked time of each thread and of the idle, suspended, interrupt and
// kernel contexts, in timebase ticks. Updates run with interrupts masked; readers retry while an
// update is under way.

const plx_trace_stream_hooks* plx_trace_stream = nullptr;

namespace {

struct trace_state {
    plx_trace_context context = PLX_CONTEXT_NONE;
    plx_trace_record* current = nullptr;
    // The order must follow the ids from PLX_TRACEKIT_ID_IDLE to PLX_TRACEKIT_ID_KERNEL, because
    // system_record indexes by the difference.
    plx_trace_record system[4] = {};  // Idle, suspended, interrupt, kernel.
    bool suspended = false;
    uint64_t suspend_start = 0;
    plx_trace_record* interrupted = nullptr;  // The pair current when the interrupt came.
    uint64_t interrupt_start = 0;
    // A counter instead of a flag, so that an update nested in another does not announce the end
    // of the outer one.
    std::atomic<uint32_t> updating{0};
} trace;

bool enabled(uint32_t kind) {
    // Both interrupted kinds are gathered under the run-time feature and have no switch of their
    // own.
    if (kind == PLX_TRACEKIT_INTERRUPTED_TIME || kind == PLX_TRACEKIT_FAST_INTERRUPTED_TIME)
        kind = PLX_TRACEKIT_RUN_TIME;
    return PLX_config.tracelist & kind;
}

// The kinds of time a reader may ask for; the other bits of the feature mask are no kinds.
bool readable(uint32_t kind) {
    switch (kind) {
    case PLX_TRACEKIT_RUN_TIME:
    case PLX_TRACEKIT_MASKED_TIME:
    case PLX_TRACEKIT_INTERRUPTED_TIME:
    case PLX_TRACEKIT_FAST_INTERRUPTED_TIME:
        return enabled(kind);
    default:
        return false;
    }
}

plx_trace_record* system_record(uint32_t id) {
    return id >= PLX_TRACEKIT_ID_IDLE && id <= PLX_TRACEKIT_ID_KERNEL
               ? &trace.system[id - PLX_TRACEKIT_ID_IDLE]
               : nullptr;
}

plx_trace_record* record_for(plx_trace_context context) {
    switch (context) {
    case PLX_CONTEXT_THREAD:
        // Null for a thread that was created without a trace record, so users of trace.current
        // have to test it.
        return plx_scheduler.current->trace;
    case PLX_CONTEXT_KERNEL:
        return system_record(PLX_TRACEKIT_ID_KERNEL);
    case PLX_CONTEXT_INTERRUPT:
        return system_record(PLX_TRACEKIT_ID_INTERRUPT);
    case PLX_CONTEXT_IDLE:
        return system_record(PLX_TRACEKIT_ID_IDLE);
    default:
        return nullptr;
    }
}

void close(plx_time_account& account, uint64_t now) {
    // A start of 0 means that no interval is open, so closing twice adds nothing.
    if (account.start) {
        account.ticks += now - account.start;
        account.start = 0;
    }
}

void open(plx_time_account& account, uint64_t now, bool count) {
    // Tick 0 is stored as 1, because 0 would read as closed.
    account.start = now ? now : 1;
    if (count)
        ++account.entries;
}

}  // namespace

plx_trace_record* _plx_tracekit_thread_init() {
    return PLX_new_array<plx_trace_record>(1);
}

plx_trace_context _plx_tracekit_transition_context(plx_trace_context context, bool mark,
                                                   bool count) {
    const plx_trace_context previous = trace.context;
    // Before the first thread there is no valid current thread for record_for to follow. An
    // unknown context changes nothing either.
    if (!plx_threads_exist() || context < PLX_CONTEXT_THREAD || context > PLX_CONTEXT_IDLE)
        return previous;
    const bool were_enabled = platform::InterruptsEnabled();
    platform::DisableInterrupts();
    const uint64_t now = PLX_timebase_get_ticks();
    ++trace.updating;
    // Suspending leaves the current context and its open accounts as they are; the next transition
    // settles the powered-down interval.
    if (context == PLX_CONTEXT_SUSPEND) {
        trace.suspend_start = now;
        trace.suspended = true;
        ++system_record(PLX_TRACEKIT_ID_SUSPENDED)->run.entries;
    } else {
        if (trace.suspended) {
            // The time powered down is the suspended context's run time, and it is added to the
            // pair that was current too. An interval of that pair still open spans it already.
            const uint64_t interval = now - trace.suspend_start;
            system_record(PLX_TRACEKIT_ID_SUSPENDED)->run.ticks += interval;
            if (trace.current)
                for (plx_time_account* account : {&trace.current->run, &trace.current->masked})
                    if (!account->start)
                        account->ticks += interval;
            trace.suspended = false;
        }
        if (plx_trace_stream)
            plx_trace_stream->transition(previous, context, mark, count, now);
        if (enabled(PLX_TRACEKIT_RUN_TIME)) {
            // Leaving an interrupt charges its length to what it interrupted: entered at tick 1000
            // and left at 1300, it adds 300. This must come before trace.current is replaced,
            // since the next line saves that record as the interrupted one.
            if (trace.context == PLX_CONTEXT_INTERRUPT && trace.interrupted)
                trace.interrupted->interrupted_ticks += now - trace.interrupt_start;
            trace.interrupted = context == PLX_CONTEXT_INTERRUPT ? trace.current : nullptr;
            trace.interrupt_start = now;
        }
        if (trace.current) {
            // Closing the old and opening the new record with the same tick value means no time is
            // lost or counted twice between them.
            close(trace.current->run, now);
            close(trace.current->masked, now);
        }
        trace.current = record_for(context);
        if (trace.current) {
            if (enabled(PLX_TRACEKIT_RUN_TIME))
                open(trace.current->run, now, mark);
            if (count && enabled(PLX_TRACEKIT_MASKED_TIME))
                open(trace.current->masked, now, true);
        }
        trace.context = context;
    }
    --trace.updating;
    if (were_enabled)
        platform::EnableInterrupts();
    return previous;
}

void _plx_tracekit_interrupt_timing_start(bool was_enabled) {
    if (was_enabled && plx_trace_stream)
        plx_trace_stream->masking(true, PLX_timebase_get_ticks());
    // Only the call that really masked interrupts opens an interval; a nested one passes false and
    // must not restart it.
    if (!was_enabled || !trace.current || !enabled(PLX_TRACEKIT_MASKED_TIME))
        return;
    ++trace.updating;
    open(trace.current->masked, PLX_timebase_get_ticks(), true);
    --trace.updating;
}

void _plx_tracekit_interrupt_timing_stop(bool reenable) {
    if (reenable && plx_trace_stream)
        plx_trace_stream->masking(false, PLX_timebase_get_ticks());
    // Counterpart of the start: the interval ends when interrupts are about to come back on. With
    // masked time disabled there is nothing open and close does nothing.
    if (!reenable || !trace.current)
        return;
    ++trace.updating;
    close(trace.current->masked, PLX_timebase_get_ticks());
    --trace.updating;
}

// A fast interrupt takes its time from the context that an interrupt handler interrupted, when it
// comes during one, and otherwise from the current one. It makes no transition.
void _plx_tracekit_fast_interrupt_served(uint64_t start) {
    plx_trace_record* record =
        trace.context == PLX_CONTEXT_INTERRUPT ? trace.interrupted : trace.current;
    if (!record || !enabled(PLX_TRACEKIT_RUN_TIME))
        return;
    ++trace.updating;
    record->fast_interrupted_ticks += PLX_timebase_get_ticks() - start;
    --trace.updating;
}

namespace {

uint64_t read_interrupted(const uint64_t& ticks) {
    uint64_t value;
    // The second comparison catches an update that began and finished between the copy and the
    // test of the counter.
    do
        value = ticks;
    while (trace.updating || value != ticks);
    return value;
}

}  // namespace

uint64_t PLX_tracekit_get_ticks(uint32_t id, uint32_t kind, uint64_t* entries) {
    if (!readable(kind) || !plx_threads_exist())
        return 0;
    const plx_trace_record* record = system_record(id);
    // Held for the whole read, because the terminator frees a thread and its trace record under
    // this lock.
    const PLX_status locked = PLX_lock_lock(&plx_scheduler.thread_list_lock);
    if (!record && id == PLX_TRACEKIT_ID_CURRENT)
        record = trace.current;
    else if (!record && id < plx_scheduler.thread_slots && plx_scheduler.threads[id])
        record = plx_scheduler.threads[id]->trace;
    uint64_t ticks = 0;
    // For the two interrupted kinds, and when no record is found, the entries output is not
    // written.
    if (record && kind == PLX_TRACEKIT_INTERRUPTED_TIME) {
        ticks = read_interrupted(record->interrupted_ticks);
    } else if (record && kind == PLX_TRACEKIT_FAST_INTERRUPTED_TIME) {
        ticks = read_interrupted(record->fast_interrupted_ticks);
    } else if (record) {
        const plx_time_account& account =
            kind == PLX_TRACEKIT_RUN_TIME ? record->run : record->masked;
        // A pair's masked stretches all lie within its run intervals, so the exclusive read
        // takes them off whole, the one still open included.
        const plx_time_account& masked = record->masked;
        const bool exclusive = kind == PLX_TRACEKIT_RUN_TIME && enabled(PLX_TRACEKIT_EXCLUDE);
        uint64_t start, total, masked_start, masked_total;
        do {
            start = account.start;
            total = account.ticks;
            masked_start = masked.start;
            masked_total = masked.ticks;
        } while (trace.updating || start != account.start || total != account.ticks ||
                 masked_start != masked.start || masked_total != masked.ticks);
        // Taken after the loop so that it does not precede the copied start. With 2000 ticks
        // closed, a start of 500 and now at 800, the total is 2300; 100 masked ticks make the
        // exclusive figure 2200.
        const uint64_t now = PLX_timebase_get_ticks();
        ticks = total + (start ? now - start : 0);
        if (exclusive)
            ticks -= masked_total + (masked_start ? now - masked_start : 0);
        if (entries)
            *entries = account.entries;
    }
    if (locked == PLX_OK)
        PLX_lock_unlock(&plx_scheduler.thread_list_lock);
    return ticks;
}

uint64_t PLX_tracekit_get_time(uint32_t id, uint32_t kind) {
    return PLX_timebase_ticks_to_us(PLX_tracekit_get_ticks(id, kind));
}

plx_trace_context plx_tracekit_current_context() {
    return trace.context;
}
