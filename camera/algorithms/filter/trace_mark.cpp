/*
 * Forwards the label to the profiler; the event value goes unused.
 */
#include "camera/algorithms/filter/trace_mark.h"

#include "kfx/core/CTimeProfiler.h"

void AlgoTraceMark(eFwMarkEventLog, const char* label) {
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->Profiling(label);
}
