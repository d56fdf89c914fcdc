// Endpoint 0: the version handshake, endpoint discovery, ping and the host's power requests.

#include "kit/endpoints/management.h"

#include "kit/devices/mbi.h"
#include "kit/devices/mbox.h"
#include "kit/devices/platform.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"

plx_management* management_endpoint = nullptr;

namespace {

using M = PLX_mgmt_message;

constexpr uint64_t message(uint64_t type, uint64_t fields) {
    return M::type.put(type) | fields;
}

PLX_status send(plx_management* record, uint64_t payload, int64_t timeout = PLX_WAIT_FOREVER) {
    return PLX_mbi_send(record->endpoint, payload, timeout);
}

void set_state(plx_management* record, plx_mgmt_state state) {
    record->state = state;
    PLX_thread_wakeup(record);
}

// Opens the endpoints that the host acknowledged in one bitmap word.
PLX_status open_endpoints(plx_management* record, uint64_t payload) {
    plx_mbi_route* route = record->route < PLX_MBI_ROUTES ? _mbi_routes[record->route] : nullptr;
    if (record->route >= PLX_MBI_ROUTES)
        return PLX_NOT_FOUND;
    if (!route)
        return PLX_NO_OBJECT;
    const uint32_t word = static_cast<uint32_t>(M::map_word.get(payload));
    uint32_t bits = static_cast<uint32_t>(M::value.get(payload));
    uint32_t number = 32 * word;
    if (word == 0) {
        // Endpoint 0 is never opened this way.
        bits >>= 1;
        number = 1;
    }
    for (; bits; bits >>= 1, ++number)
        if (bits & 1)
            if (plx_mbi_endpoint* endpoint = plx_mbi_get_endpoint(route, number))
                endpoint->started = true;
    return PLX_OK;
}

void close_endpoints(plx_management* record) {
    plx_mbi_route* route = record->route < PLX_MBI_ROUTES ? _mbi_routes[record->route] : nullptr;
    if (!route)
        return;
    for (uint32_t number = 1; number <= route->highest_endpoint; ++number)
        if (plx_mbi_get_endpoint(route, number))
            PLX_mbi_endpoint_stop(plx_mbi_endpoint_id(record->route, number));
}

PLX_status handle(plx_management* record, uint64_t payload) {
    switch (M::type.get(payload)) {
    case M::kHello:
        plx_power_request_local_state(PLX_POWER_RUNNING);
        return PLX_OK;
    case M::kHelloReply: {
        const auto lowest = static_cast<uint16_t>(M::lowest_version.get(payload));
        const auto highest = static_cast<uint16_t>(M::highest_version.get(payload));
        record->host_version = highest;
        if (lowest == PLX_MGMT_VERSION && highest == lowest) {
            record->host_value = static_cast<uint32_t>(M::host_value.get(payload));
            record->announcement_cursor = 0;
            set_state(record, plx_mgmt_state::announcing);
            plx_mgmt_send_announcement(record);
            return PLX_OK;
        }
        record->host_value = 0;
        set_state(record, plx_mgmt_state::version_refused);
        return PLX_NOT_APPLICABLE;
    }
    case M::kPing:
        return send(record, message(M::kPingReply, M::value.put(M::value.get(payload))));
    case M::kEndpointMap:
        if (PLX_status status = open_endpoints(record, payload))
            return status;
        if (M::map_last.get(payload)) {
            set_state(record, plx_mgmt_state::ready);
            return PLX_OK;
        }
        plx_mgmt_send_announcement(record);
        return PLX_OK;
    case M::kPingReply:
        return PLX_UNSUPPORTED;
    default:
        return PLX_NOT_APPLICABLE;
    }
}

bool plx_mgmt_rx_work(void* argument) {
    auto* record = static_cast<plx_management*>(argument);
    uint64_t payload = 0;
    for (;;) {
        const PLX_status status = PLX_mbi_receive(record->endpoint, &payload, PLX_NO_WAIT);
        if (status == PLX_EMPTY)
            return false;
        if (status != PLX_OK)
            PLX_abort("MGMT st=%x", status);
        if (PLX_status result = handle(record, payload))
            PLX_abort("MGMT msg=0x%llx st=%x", static_cast<unsigned long long>(payload), result);
    }
}

bool plx_mgmt_rx_handler(void* argument, uint64_t payload) {
    auto* record = static_cast<plx_management*>(argument);
    const uint32_t value = static_cast<uint32_t>(M::value.get(payload));
    switch (M::type.get(payload)) {
    case M::kNone:
    case M::kLocalPowerAck:
    case M::kIgnored:
        return true;
    case M::kEndpointControl:
        if (value == M::kEndpointStart)
            PLX_mbi_endpoint_start(static_cast<uint32_t>(M::endpoint.get(payload)));
        else if (value == M::kEndpointStop)
            PLX_mbi_endpoint_stop(static_cast<uint32_t>(M::endpoint.get(payload)));
        return true;
    case M::kSetLocalPower:
        // A host value that names no kit state would leave the power thread chasing a state
        // that it never reaches: such a request is dropped.
        if (uint32_t state = plx_power_state_from_host(value))
            plx_power_request_local_state(state);
        return true;
    case M::kPowerHold:
        PLX_power_hold(value == 0);
        return true;
    case M::kRemotePower: {
        const uint32_t state = plx_power_state_from_host(value);
        if (!plx_power_request_remote_state(state))
            PLX_abort("Invalid AP power: %d\n", state);
        return true;
    }
    default:
        PLX_workqueue_signal(&record->work);
        return false;
    }
}

void plx_mgmt_power_transition(void* argument, uint32_t from, uint32_t to) {
    auto* record = static_cast<plx_management*>(argument);
    if (from == to)
        return;
    if (to == PLX_POWER_RUNNING) {
        const bool mailbox_kept = plx_power_state_keeps_running(from, _plx_power.retention);
        if (!(mailbox_kept && !plx_power_state_drops_buffers(from))) {
            // The route restarts in one step for the interrupts: between the two, the inbox's
            // client line has no handler, and a message that the host writes meanwhile raises a
            // wrapper line that the controller cannot mask (in a shared mailbox nothing masks
            // it), so its dispatch would never end.
            {
                plx_interrupts_off off;
                if (plx_mbi_set_route_enabled(record->route, false) == PLX_OK)
                    plx_mbi_set_route_enabled(record->route, true);
            }
            PLX_mbi_endpoint_start(record->endpoint);
            if (record->state != plx_mgmt_state::ready) {
                plx_mbi_route* route = _mbi_routes[record->route];
                PLX_dev_control(route->inbox, PLX_MBOX_DRAIN);
                record->state = plx_mgmt_state::hello_sent;
                send(record, message(M::kHello, M::lowest_version.put(PLX_MGMT_VERSION) |
                                                    M::highest_version.put(PLX_MGMT_VERSION)));
                plx_thread_wait_until(record,
                                      [&] { return record->state == plx_mgmt_state::ready; });
            }
        }
        record->power_state = PLX_POWER_RUNNING;
        return;
    }
    if (from == PLX_POWER_RUNNING && to <= PLX_POWER_QUIESCED) {
        if (to != PLX_POWER_QUIESCED && _plx_power.under_way == PLX_POWER_NAP) {
            record->power_state = to;
            return;
        }
        record->remote_running = false;
        record->state = plx_mgmt_state::closed;
        record->host_version = 0;
        record->host_value = 0;
        record->power_state = to;
        close_endpoints(record);
        // Keep the crash log within the host's reach while the firmware sleeps.
        if (!plx_power_state_drops_buffers(to))
            PLX_mbi_endpoint_start(plx_mbi_endpoint_id(record->route, PLX_ENDPOINT_CRASHLOG));
    }
}

}  // namespace

void plx_mgmt_send_announcement(plx_management* record) {
    uint32_t i = record->announcement_cursor;
    record->announcement_cursor = i + 1;
    plx_mbi_route* route = record->route < PLX_MBI_ROUTES ? _mbi_routes[record->route] : nullptr;
    if (!route) {
        send(record, message(M::kEndpointMap, M::map_word.put(i) | M::map_last.put(1)));
        return;
    }
    const uint32_t last = route->highest_endpoint / 32;
    for (; i < last; ++i, record->announcement_cursor = i + 1)
        if (route->present[i]) {
            send(record, message(M::kEndpointMap, M::map_word.put(i) | route->present[i]));
            return;
        }
    send(record, message(M::kEndpointMap,
                         M::map_word.put(last) | M::map_last.put(1) | route->present[last]));
}

PLX_status plx_mgmt_init() {
    auto* record = PLX_new<plx_management>();
    if (!record)
        return PLX_NO_MEMORY;
    record->power_state = PLX_POWER_OFF;
    PLX_work_init(&record->work, plx_mgmt_rx_work, record);
    management_endpoint = record;
    if (PLX_status status = PLX_workqueue_add(&plx_ep_work, &record->work))
        return status;
    if (PLX_status status = PLX_mbi_set_handler(record->endpoint, plx_mgmt_rx_handler, record))
        return status;
    return PLX_power_add_transition_hook(plx_mgmt_power_transition, record);
}

PLX_status PLX_platform_ack_local_power_state(uint32_t state) {
    plx_management* record = management_endpoint;
    if (!record)
        return PLX_NO_OBJECT;
    const uint64_t payload = message(M::kLocalPowerAck, plx_power_state_to_host(state));
    // Only the acknowledgement of running may wait for room: the others are sent on the way down.
    PLX_status status;
    do
        status = send(record, payload, state == PLX_POWER_RUNNING ? PLX_WAIT_FOREVER : PLX_NO_WAIT);
    while (status == PLX_FULL);
    return status;
}

PLX_status PLX_platform_ack_remote_power_state(uint32_t state) {
    plx_management* record = management_endpoint;
    if (!record)
        return PLX_NO_OBJECT;
    const PLX_status status =
        send(record, message(M::kRemotePower, plx_power_state_to_host(state)));
    if (state == PLX_POWER_RUNNING) {
        record->remote_running = true;
        PLX_thread_wakeup(&record->remote_running);
    }
    return status;
}

PLX_status PLX_mgmt_wait_for_host_running() {
    plx_management* record = management_endpoint;
    if (!record)
        return PLX_NO_OBJECT;
    plx_thread_wait_until(&record->remote_running, [&] { return record->remote_running.load(); });
    return PLX_OK;
}

uint32_t plx_power_state_from_host(uint32_t host_value) {
    const bool retain = host_value & PLX_HOST_POWER_RETAIN;
    switch (host_value & 0xFF) {
    case PLX_HOST_POWER_OFF:
        return PLX_POWER_OFF;
    case PLX_HOST_POWER_LOW:
    case PLX_HOST_POWER_LOW_ALIAS:
        return retain ? PLX_POWER_SLEEP : PLX_POWER_LOW;
    case PLX_HOST_POWER_STANDBY:
        return retain ? PLX_POWER_STANDBY_RETAINED : PLX_POWER_STANDBY;
    case PLX_HOST_POWER_QUIESCED:
        return PLX_POWER_QUIESCED;
    case PLX_HOST_POWER_RUNNING:
        return PLX_POWER_RUNNING;
    default:
        return PLX_POWER_INVALID;
    }
}

uint32_t plx_power_state_to_host(uint32_t state) {
    switch (state) {
    case PLX_POWER_LOW:
        return PLX_HOST_POWER_LOW;
    case PLX_POWER_STANDBY:
        return PLX_HOST_POWER_STANDBY;
    case PLX_POWER_STANDBY_RETAINED:
        return PLX_HOST_POWER_STANDBY | PLX_HOST_POWER_RETAIN;
    case PLX_POWER_SLEEP:
        return PLX_HOST_POWER_SLEEP;
    case PLX_POWER_QUIESCED:
        return PLX_HOST_POWER_QUIESCED;
    case PLX_POWER_RUNNING:
        return PLX_HOST_POWER_RUNNING;
    default:
        return 0;
    }
}
