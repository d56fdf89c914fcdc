/*
 * Forwards a plain 64-bit event number to TraceEvent as its enum type.
 */
#include "camera/capture/capture_trace.h"

#include "camera/common/util/fw_mark_event.h"

void CaptureTraceMark(uint64_t event) {
    TraceEvent(static_cast<eFwMarkEventLog>(event));
}
