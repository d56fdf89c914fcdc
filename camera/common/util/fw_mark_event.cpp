/*
 * Names the firmware's events from a table generated from the same list as the enumeration, and
 * sends each marked event to the time profiler and the host, whichever of them exists.
 */
#include "camera/common/util/fw_mark_event.h"

#include <iterator>
#include <string_view>

#include "camera/common/util/CHostNotifications.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/os/kernel.h"

namespace {

constexpr std::string_view kPrefix = "FWMARK_EVENT_";

// Entries must stay in the enumeration's order without gaps, because the lookup indexes by
// distance from the first event.
constexpr const char* kNames[] = {
#define FWMARK(suffix) "FWMARK_EVENT_" #suffix,
#include "camera/common/util/fw_mark_events.inc"
#undef FWMARK
};

}  // namespace

const char* GetString_eFwMarkEventLog(uint64_t code) {
    // A code below the first event wraps to a huge index, so the single bound check refuses it
    // too.
    const uint64_t index = code - FWMARK_EVENT_B_FD;
    return index < std::size(kNames) ? kNames[index] : nullptr;
}

const char* FwMarkEventLabel(uint64_t code) {
    const char* name = GetString_eFwMarkEventLog(code);
    return name ? name + kPrefix.size() : "UNKNOWN_EVENT";
}

void TraceEvent(eFwMarkEventLog event) {
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->Profiling(FwMarkEventLabel(event));
    // The client drops the record unless the back channel is open and the host traces class 8.
    if (CHostNotifications* host = CHostNotifications::Provider())
        host->TracePost2Host(8, 8, static_cast<unsigned>(event),
                             static_cast<unsigned>(kfx::os::TaskSelf()), 0, 0);
}
