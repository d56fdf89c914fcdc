// The capture filter's steps of note, as the time profile and the host's trace see them.
#pragma once

#include <cstdint>

// Hands the event's name to the time profiler, when there is one, and posts the event to the
// host's trace (class 8, level 8) with the current task.
void CaptureTraceMark(uint64_t event);
