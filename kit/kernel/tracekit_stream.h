#pragma once

// Between the time accounting and the stream of trace words, which lives in a file of its own so
// that a firmware that never installs a trace buffer links none of it.

#include <cstdint>

#include "kit/kernel/tracekit.h"

struct PLX_dev;

struct plx_trace_stream_hooks {
    void (*transition)(plx_trace_context from, plx_trace_context to, bool mark, bool count,
                       uint64_t now);
    void (*masking)(bool masked, uint64_t now);
    // From an interrupt controller's dispatch, after each handler, while its vector is current.
    void (*served)(PLX_dev* controller);
};

// Set while a trace buffer is installed.
extern const plx_trace_stream_hooks* plx_trace_stream;

plx_trace_context plx_tracekit_current_context();
