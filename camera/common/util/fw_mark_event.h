// The events that the firmware marks in the host's kernel trace.
#pragma once

#include <cstdint>

enum eFwMarkEventLog : uint64_t {
    kFwMarkEventBeforeFirst = 0xFF,
#define FWMARK(suffix) FWMARK_EVENT_##suffix,
#include "camera/common/util/fw_mark_events.inc"
#undef FWMARK
};
static_assert(FWMARK_EVENT_B_FD == 0x100 && FWMARK_EVENT_IMAGEFLOW_SETUPAWBEND == 0x1BB);

// The enumerator's name, or null.
const char* GetString_eFwMarkEventLog(uint64_t code);

// What the time profiler is given: the name without its prefix, or "UNKNOWN_EVENT".
const char* FwMarkEventLabel(uint64_t code);

// Marks a step of the camera's progress: in the time profiler under the event's name without its
// prefix, and, while the back channel is open, as a trace record to the host (kind 8, class 8).
void TraceEvent(eFwMarkEventLog event);
