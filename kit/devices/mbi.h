#pragma once

// The mailbox interface: numbered endpoints over a pair of mailbox devices.
//
// An endpoint identifier has the number in bits 0-7 and the route in bits 8-10; the other bits
// are ignored. Time-outs are timebase ticks: PLX_NO_WAIT, PLX_WAIT_FOREVER, or a count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/abi/crashlog.h"
#include "kit/abi/mailbox.h"
#include "kit/config.h"
#include "kit/devices/device.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/queue.h"

// Runs in interrupt context, under the interface lock. Returns true if it consumed the message,
// false to have it queued for a thread.
using PLX_mbi_handler = bool (*)(void* argument, uint64_t payload);

// A wait needs thread context (PLX_BAD_ARGUMENT otherwise). Waits for the host to start the
// endpoint, then for room in the outbox.
PLX_status PLX_mbi_send(uint32_t endpoint, uint64_t payload, int64_t timeout);
// Outside thread context this never waits.
PLX_status PLX_mbi_receive(uint32_t endpoint, uint64_t* payload, int64_t timeout);
PLX_status PLX_mbi_set_handler(uint32_t endpoint, PLX_mbi_handler handler, void* argument);
PLX_status PLX_mbi_endpoint_start(uint32_t endpoint);
// Closes an endpoint and wakes the senders that wait on it.
PLX_status PLX_mbi_endpoint_stop(uint32_t endpoint);
PLX_status PLX_mbi_endpoint_is_started(uint32_t endpoint);

constexpr uint32_t plx_mbi_endpoint_id(uint32_t route, uint32_t number) {
    return (route & 7) << 8 | (number & 0xFF);
}
constexpr uint32_t plx_mbi_route_of(uint32_t endpoint) {
    return (endpoint >> 8) & 7;
}
constexpr uint32_t plx_mbi_number_of(uint32_t endpoint) {
    return endpoint & 0xFF;
}

// Numbers 0-8 take slots 0-8, 9-31 do not exist, 32 and up take slot number - 23.
constexpr uint32_t PLX_MBI_NO_SLOT = 0xFFFFFFFF;
constexpr uint32_t plx_mbi_slot_of(uint32_t number) {
    if (number <= PLX_ENDPOINT_LAST_SYSTEM)
        return number;
    return number < PLX_ENDPOINT_FIRST_APPLICATION ? PLX_MBI_NO_SLOT : number - 23;
}
constexpr uint32_t plx_mbi_slot_count(uint32_t highest) {
    return highest <= PLX_ENDPOINT_LAST_SYSTEM ? highest + 1 : highest - 22;
}
// Bytes of the present-endpoint bitmap: a whole number of words.
constexpr size_t plx_mbi_bitmap_size(uint32_t highest) {
    return (highest + 32) / 8 & ~size_t{3};
}

// The two forms in which a message crosses the hardware.
constexpr uint64_t plx_mbi_word(uint32_t number, uint64_t payload) {
    return PLX_mbi_message::payload.put(payload) | PLX_mbi_message::endpoint.put(number);
}
// Records carry the payload whole, bits 56-63 included.
constexpr PLX_mbi_record plx_mbi_record(uint32_t number, uint64_t payload) {
    return {.payload = payload, .endpoint = number};
}

struct plx_mbi_endpoint {
    std::atomic<bool> started{false};
    bool held = false;  // Senders wait even though the endpoint is started.
    bool overflowed = false;
    const char* name = nullptr;
    uint8_t row_flag = 0;
    PLX_queue queue;
    PLX_mbi_handler handler = nullptr;
    void* argument = nullptr;

    bool ready() const { return started.load() && !held; }
};

// Recent traffic for the crash log. The kit attaches none; a firmware may give its route one.
struct plx_mbi_trace_ring {
    std::span<PLX_mbi_trace_record> slots;
    std::atomic<uint32_t> counter{0};
};

enum : uint32_t { PLX_MBI_SENT = 0, PLX_MBI_RECEIVED = 1 };

struct plx_mbi_route {
    uint32_t index = 0;
    std::atomic<bool> up{false};
    std::atomic<bool> saw_unknown_endpoint{false};
    PLX_dev* outbox = nullptr;
    PLX_dev* inbox = nullptr;
    uint32_t flavour = 0;
    uint32_t highest_endpoint = 0;
    uint32_t* present = nullptr;  // One bit for each endpoint number.
    plx_mbi_endpoint** endpoints = nullptr;
    uint32_t slot_count = 0;
    plx_mbi_trace_ring* trace = nullptr;
};

constexpr uint32_t PLX_MBI_ROUTES = 8;
extern plx_mbi_route* _mbi_routes[PLX_MBI_ROUTES];

// Builds a route from endpoint-table rows (up to the first with queue length 0), down and with
// every endpoint closed.
PLX_status plx_mbi_create_route(uint32_t index, PLX_dev* inbox, PLX_dev* outbox,
                                std::span<const PLX_endpoint_config> rows);
void plx_mbi_destroy_route(plx_mbi_route* route);
PLX_status plx_mbi_set_route_enabled(uint32_t index, bool on);
plx_mbi_endpoint* plx_mbi_get_endpoint(const plx_mbi_route* route, uint32_t number);
// Route and endpoint of an identifier, with the status of the first look-up that fails.
PLX_status plx_mbi_lookup(uint32_t endpoint, plx_mbi_route** route, plx_mbi_endpoint** record);
void plx_mbi_receive_interrupt(void* route);
void plx_mbi_trace(plx_mbi_trace_ring* ring, uint32_t direction, uint64_t payload, uint32_t number);
size_t plx_mbi_crashlog_section(void* route_index, std::span<std::byte> body);
