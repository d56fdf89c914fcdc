#pragma once

// Time accounting for each thread and system context, and an optional stream of trace words.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/config.h"
#include "kit/status.h"

// Context ids besides those of threads.
enum : uint32_t {
    PLX_TRACEKIT_ID_IDLE = 252,
    PLX_TRACEKIT_ID_SUSPENDED = 253,
    PLX_TRACEKIT_ID_INTERRUPT = 254,
    PLX_TRACEKIT_ID_KERNEL = 255,
    PLX_TRACEKIT_ID_CURRENT = 257,
};

enum plx_trace_context : uint32_t {
    PLX_CONTEXT_NONE = 0,
    PLX_CONTEXT_THREAD = 1,
    PLX_CONTEXT_KERNEL = 2,
    PLX_CONTEXT_INTERRUPT = 3,
    PLX_CONTEXT_SUSPEND = 4,
    PLX_CONTEXT_IDLE = 5,
};

struct plx_time_account {
    uint64_t start;  // 0 while no interval is open.
    uint64_t ticks;
    uint64_t excluded;
    uint64_t entries;
};

struct plx_trace_record {
    plx_time_account run;
    plx_time_account masked;
    // What interrupt and fast-interrupt handlers took of the processor while this context was
    // the one they interrupted; kept with run time.
    uint64_t interrupted_ticks;
    uint64_t fast_interrupted_ticks;
};

// Kinds of time besides run time and masked time, the bits of the feature mask.
enum : uint32_t {
    PLX_TRACEKIT_INTERRUPTED_TIME = 0x100,
    PLX_TRACEKIT_FAST_INTERRUPTED_TIME = 0x200,
};

// `kind` is PLX_TRACEKIT_RUN_TIME, PLX_TRACEKIT_MASKED_TIME or one of the two above.
uint64_t PLX_tracekit_get_ticks(uint32_t context_id, uint32_t kind, uint64_t* entries = nullptr);
uint64_t PLX_tracekit_get_time(uint32_t context_id, uint32_t kind);

enum : uint32_t { PLX_TRACE_MASKING_WORDS = 0, PLX_TRACE_USER_STRINGS = 1 };
using PLX_tracekit_flush = void (*)(const uint32_t* words, uint32_t count);

// Starts recording context switches into `buffer`, calling `flush` with the whole buffer each
// time it fills before writing on from its start; an empty one stops all recording. Like the
// calls below it does nothing unless the firmware's trace features include the buffer.
PLX_status PLX_tracekit_trace_buffer_install(std::span<uint32_t> buffer, PLX_tracekit_flush flush);
PLX_status PLX_tracekit_trace_buffer_enable(uint32_t which, bool on);
PLX_status PLX_tracekit_trace_buffer_pause(bool on);
PLX_status PLX_tracekit_trace_buffer_add_user_string(const char* text, size_t length);

// The kernel's side.
plx_trace_record* _plx_tracekit_thread_init();
plx_trace_context _plx_tracekit_transition_context(plx_trace_context context, bool mark,
                                                   bool count);
void _plx_tracekit_interrupt_timing_start(bool was_enabled);
void _plx_tracekit_interrupt_timing_stop(bool reenable);
void _plx_tracekit_add_trace_vector_event(uint32_t vector);
// After a fast interrupt's dispatch that began at tick `start`.
void _plx_tracekit_fast_interrupt_served(uint64_t start);

inline bool plx_tracekit_present() {
    return PLX_config.tracelist != 0;
}
inline void plx_trace_enter(plx_trace_context context, bool mark, bool count) {
    if (plx_tracekit_present()) [[unlikely]]
        _plx_tracekit_transition_context(context, mark, count);
}
