// Route 0 and the system endpoints, built from the firmware's endpoint table.

#include "kit/endpoints/endpoints.h"

#include <algorithm>

#include "kit/config.h"
#include "kit/devices/mbox.h"
#include "kit/endpoints/crashlog.h"
#include "kit/endpoints/management.h"
#include "kit/endpoints/statreport.h"
#include "kit/endpoints/syslog.h"

PLX_workqueue plx_ep_work;

namespace {

constexpr uint32_t kWorkPriority = 57;

bool signal_work(void* work, uint64_t) {
    PLX_workqueue_signal(static_cast<PLX_work*>(work));
    return false;
}

PLX_status set_up_system_endpoint(uint32_t number) {
    switch (number) {
    case PLX_ENDPOINT_MANAGEMENT:
        return plx_mgmt_init();
    case PLX_ENDPOINT_CRASHLOG:
        return plx_crashlog_ep_init();
    case PLX_ENDPOINT_SYSLOG:
        return plx_syslog_init();
    case PLX_ENDPOINT_STATREPORT:
        return plx_statreport_init();
    default:
        // Endpoint 3 is set up by the firmware's trace device, 5 to 8 by their owners.
        return PLX_OK;
    }
}

}  // namespace

PLX_status plx_endpoints_start() {
    std::span<const PLX_endpoint_config> rows = PLX_config.endpoints;
    const auto end = std::ranges::find(rows, 0u, &PLX_endpoint_config::queue_length);
    rows = rows.first(static_cast<size_t>(end - rows.begin()));
    if (PLX_status status =
            plx_mbi_create_route(0, PLX_DEV_WRAPPER_INBOX, PLX_DEV_WRAPPER_OUTBOX, rows))
        return status;
    const auto system = [](const PLX_endpoint_config& row) {
        return row.number <= PLX_ENDPOINT_LAST_SYSTEM;
    };
    if (std::ranges::any_of(rows, system))
        if (PLX_status status = PLX_workqueue_init(&plx_ep_work, "plx_ep_work", nullptr,
                                                   PLX_config.endpoint_work_stack, kWorkPriority))
            return status;
    for (const PLX_endpoint_config& row : rows) {
        if (row.number > PLX_ENDPOINT_STATREPORT)
            continue;
        const PLX_status status = set_up_system_endpoint(row.number);
        if (status != PLX_OK && status != PLX_NOT_APPLICABLE)
            return status;
    }
    return PLX_OK;
}

PLX_status plx_endpoint_attach_work(uint32_t endpoint, PLX_work* work) {
    if (PLX_status status = PLX_workqueue_add(&plx_ep_work, work))
        return status;
    return PLX_mbi_set_handler(endpoint, signal_work, work);
}
