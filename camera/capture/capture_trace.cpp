#include "camera/capture/capture_trace.h"

#include "camera/common/util/CHostNotifications.h"
#include "camera/common/util/fw_mark_event.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/os/kernel.h"

void CaptureTraceMark(uint64_t event) {
    constexpr unsigned long kTraceKind = 8;
    constexpr int kTraceClass = 8;
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->Profiling(FwMarkEventLabel(event));
    if (CHostNotifications* host = CHostNotifications::Provider())
        host->TracePost2Host(kTraceKind, kTraceClass, static_cast<unsigned>(event),
                             static_cast<unsigned>(kfx::os::TaskSelf()), 0, 0);
}
