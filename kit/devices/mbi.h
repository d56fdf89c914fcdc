#pragma once

// The mailbox interface: numbered endpoints over a pair of mailbox devices.
//
// An endpoint identifier has the number in bits 0-7 and the route in bits 8-10. Time-outs are
// microseconds, PLX_NO_WAIT or PLX_WAIT_FOREVER (for which -1 also stands).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/abi/crashlog.h"
#include "kit/abi/mailbox.h"
#include "kit/config.h"
#include "kit/devices/device.h"
#include "kit/kernel/queue.h"

// Runs in interrupt context. Returns true if it consumed the message, false to have it queued.
using PLX_mbi_handler = bool (*)(void* argument, uint64_t payload);

// Waits, within the time-out, for the host to start the endpoint and for room in the outbox.
PLX_status PLX_mbi_send(uint32_t endpoint, uint64_t payload, int64_t timeout);
PLX_status PLX_mbi_receive(uint32_t endpoint, uint64_t* payload, int64_t timeout);
PLX_status PLX_mbi_set_handler(uint32_t endpoint, PLX_mbi_handler handler, void* argument);
PLX_status PLX_mbi_endpoint_start(uint32_t endpoint);
PLX_status PLX_mbi_endpoint_stop(uint32_t endpoint);
PLX_status PLX_mbi_endpoint_is_started(uint32_t endpoint);

struct plx_mbi_endpoint {
    std::atomic<bool> started{false};
    bool held = false;  // Senders wait even though the endpoint is started.
    bool overflowed = false;
    const char* name = nullptr;
    uint8_t row_flag = 0;
    PLX_queue queue;
    PLX_mbi_handler handler = nullptr;
    void* argument = nullptr;
};

// Recent traffic for the crash log. A firmware that wants it gives its route one.
struct plx_mbi_trace_ring {
    std::span<PLX_mbi_trace_record> slots;
    std::atomic<uint32_t> counter{0};
};

struct plx_mbi_route {
    uint32_t index = 0;
    bool up = false;
    bool saw_unknown_endpoint = false;
    PLX_dev* outbox = nullptr;
    PLX_dev* inbox = nullptr;
    uint32_t flavour = 0;
    uint32_t highest_endpoint = 0;
    uint32_t* present = nullptr;  // One bit for each endpoint number.
    plx_mbi_endpoint** endpoints = nullptr;
    plx_mbi_trace_ring* trace = nullptr;
};

constexpr uint32_t PLX_MBI_ROUTES = 8;
extern plx_mbi_route* _mbi_routes[PLX_MBI_ROUTES];

PLX_status plx_mbi_create_route(uint32_t index, PLX_dev* inbox, PLX_dev* outbox,
                                std::span<const PLX_endpoint_config> rows);
void plx_mbi_destroy_route(plx_mbi_route* route);
PLX_status plx_mbi_set_route_enabled(uint32_t index, bool on);
plx_mbi_endpoint* plx_mbi_get_endpoint(const plx_mbi_route* route, uint32_t number);
void plx_mbi_receive_interrupt(void* route);
size_t plx_mbi_crashlog_section(void* route_index, std::span<std::byte> body);
