// The firmware's marks of the algorithm filters' work.
#pragma once

#include <cstdint>

#include "camera/common/util/fw_mark_event.h"

// Records the event under `label`, its name without the "FWMARK_EVENT_" prefix, in the time
// profiler when there is one.
void AlgoTraceMark(eFwMarkEventLog event, const char* label);
