// The mailbox interface: routes of numbered endpoints over the mailbox hardware.

#include "kit/devices/mbi.h"

#include <algorithm>
#include <cstring>

#include "kit/devices/mbox.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/devices/timer.h"
#include "kit/endpoints/crashlog.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/thread.h"

plx_mbi_route* _mbi_routes[PLX_MBI_ROUTES] = {};

namespace {

constexpr uint32_t kBatch = 8;
constexpr uint32_t kMailboxSectionVersion = 0x300;

// Serialises receive callbacks with each other and with PLX_mbi_receive.
plx_guard_word interface_lock;

PLX_status lookup_route(uint32_t endpoint, plx_mbi_route** route) {
    const uint32_t index = plx_mbi_route_of(endpoint);
    if (index >= PLX_MBI_ROUTES)
        return PLX_NOT_FOUND;
    *route = _mbi_routes[index];
    return *route ? PLX_OK : PLX_NO_OBJECT;
}

const plx_mbox_methods& mbox(PLX_dev* device) {
    return device->methods_as<plx_mbox_methods>();
}

int64_t ticks_to_us(int64_t ticks) {
    if (ticks == PLX_WAIT_FOREVER)
        return PLX_WAIT_FOREVER;
    return ticks <= 0 ? 0 : static_cast<int64_t>(PLX_timebase_ticks_to_us(ticks));
}

// What is left of a time-out in ticks, counted from `start`.
int64_t remaining(int64_t timeout, uint64_t start) {
    if (timeout == PLX_WAIT_FOREVER)
        return timeout;
    const uint64_t elapsed = PLX_timebase_get_ticks() - start;
    return elapsed >= static_cast<uint64_t>(timeout) ? 0 : timeout - static_cast<int64_t>(elapsed);
}

// Waits until the host starts the endpoint, or the time runs out.
PLX_status wait_until_ready(plx_mbi_endpoint* record, int64_t timeout, uint64_t start) {
    _plx_timer_call timer{.callback = plx_thread_wakeup_callback, .argument = record};
    PLX_status status = PLX_OK;
    for (;;) {
        plx_thread_set_wait_word(record);
        if (record->ready())
            break;
        const int64_t left = remaining(timeout, start);
        if (left == 0) {
            status = PLX_NOT_READY;
            break;
        }
        if (left != PLX_WAIT_FOREVER)
            PLX_timer_call_after(&timer, ticks_to_us(left));
        plx_thread_wait_on_word();
        PLX_timer_cancel(&timer);
    }
    plx_thread_set_wait_word(nullptr);
    return status;
}

void deliver(plx_mbi_route* route, uint32_t number, uint64_t payload) {
    plx_mbi_trace(route->trace, PLX_MBI_RECEIVED, payload, number);
    plx_mbi_endpoint* record = plx_mbi_get_endpoint(route, number);
    if (!record) {
        route->saw_unknown_endpoint = true;
        return;
    }
    PLX_status status;
    if (record->handler) {
        plx_interrupt_guard guard(interface_lock);
        if (record->handler(record->argument, payload))
            return;
        status = PLX_queue_try_add(&record->queue, &payload);
    } else {
        status = PLX_queue_try_add(&record->queue, &payload);
    }
    if (status == PLX_FULL) {
        record->overflowed = true;
        PLX_abort("MBI queue overflow:%s", record->name ? record->name : "");
    }
}

}  // namespace

plx_mbi_endpoint* plx_mbi_get_endpoint(const plx_mbi_route* route, uint32_t number) {
    const uint32_t slot = plx_mbi_slot_of(number);
    if (!route || slot == PLX_MBI_NO_SLOT || number > route->highest_endpoint ||
        slot >= route->slot_count)
        return nullptr;
    return route->endpoints[slot];
}

PLX_status plx_mbi_lookup(uint32_t endpoint, plx_mbi_route** route, plx_mbi_endpoint** record) {
    if (PLX_status status = lookup_route(endpoint, route))
        return status;
    *record = plx_mbi_get_endpoint(*route, plx_mbi_number_of(endpoint));
    return *record ? PLX_OK : PLX_NOT_FOUND;
}

PLX_status PLX_mbi_send(uint32_t endpoint, uint64_t payload, int64_t timeout) {
    const uint32_t number = plx_mbi_number_of(endpoint);
    plx_mbi_route* route = nullptr;
    if (PLX_status status = lookup_route(endpoint, &route))
        return status;
    if (!route->up)
        return PLX_NOT_READY;
    plx_mbi_endpoint* record = plx_mbi_get_endpoint(route, number);
    if (!record)
        return PLX_NOT_FOUND;
    if (timeout != PLX_NO_WAIT && !PLX_arch_in_thread_context())
        return PLX_BAD_ARGUMENT;

    const uint64_t start = timeout != PLX_NO_WAIT ? PLX_timebase_get_ticks() : 0;
    if (!record->ready()) {
        if (timeout == PLX_NO_WAIT)
            return PLX_NOT_READY;
        if (PLX_status status = wait_until_ready(record, timeout, start))
            return status;
    }

    const int64_t left = timeout == PLX_NO_WAIT ? 0 : ticks_to_us(remaining(timeout, start));
    PLX_status status;
    switch (route->flavour) {
    case 1:
    case 2:
    case 18: {
        const uint64_t word = plx_mbi_word(number, payload);
        status = mbox(route->outbox).write(route->outbox, &word, left);
        break;
    }
    case PLX_MBOX_FLAVOUR_RECORDS: {
        const PLX_mbi_record message = plx_mbi_record(number, payload);
        status = mbox(route->outbox).write(route->outbox, &message, left);
        break;
    }
    default:
        return PLX_BAD_STATE;
    }
    if (status == PLX_OK)
        plx_mbi_trace(route->trace, PLX_MBI_SENT, payload, number);
    return status;
}

PLX_status PLX_mbi_receive(uint32_t endpoint, uint64_t* payload, int64_t timeout) {
    plx_mbi_route* route = nullptr;
    if (PLX_status status = lookup_route(endpoint, &route))
        return status;
    if (!route->up)
        return PLX_NOT_READY;
    plx_mbi_endpoint* record = plx_mbi_get_endpoint(route, plx_mbi_number_of(endpoint));
    if (!record)
        return PLX_NOT_FOUND;
    {
        // A barrier against a callback that is delivering right now.
        plx_interrupt_guard barrier(interface_lock);
    }
    if (timeout == PLX_NO_WAIT || !PLX_arch_in_thread_context())
        return PLX_queue_try_remove(&record->queue, payload);
    if (timeout == PLX_WAIT_FOREVER)
        return PLX_queue_remove(&record->queue, payload);

    const uint64_t start = PLX_timebase_get_ticks();
    for (;;) {
        if (PLX_queue_try_remove(&record->queue, payload) == PLX_OK)
            break;
        const int64_t left = remaining(timeout, start);
        if (left == 0)
            return PLX_TIMED_OUT;
        if (PLX_status status = PLX_semaphore_wait_timeout(&record->queue.items, ticks_to_us(left)))
            return status;
    }
    // The semaphore is binary: pass the turn on to another receiver while items remain.
    if (PLX_queue_count(&record->queue))
        PLX_semaphore_signal(&record->queue.items);
    return PLX_OK;
}

PLX_status PLX_mbi_set_handler(uint32_t endpoint, PLX_mbi_handler handler, void* argument) {
    plx_mbi_route* route = nullptr;
    plx_mbi_endpoint* record = nullptr;
    if (PLX_status status = plx_mbi_lookup(endpoint, &route, &record))
        return status;
    plx_interrupt_guard guard(interface_lock);
    record->handler = handler;
    record->argument = argument;
    return PLX_OK;
}

PLX_status PLX_mbi_endpoint_start(uint32_t endpoint) {
    plx_mbi_route* route = nullptr;
    plx_mbi_endpoint* record = nullptr;
    if (PLX_status status = plx_mbi_lookup(endpoint, &route, &record))
        return status;
    record->started = true;
    PLX_thread_wakeup(record);
    return PLX_OK;
}

PLX_status PLX_mbi_endpoint_stop(uint32_t endpoint) {
    plx_mbi_route* route = nullptr;
    plx_mbi_endpoint* record = nullptr;
    if (PLX_status status = plx_mbi_lookup(endpoint, &route, &record))
        return status;
    record->started = false;
    PLX_thread_wakeup(record);
    return PLX_OK;
}

PLX_status PLX_mbi_endpoint_is_started(uint32_t endpoint) {
    plx_mbi_route* route = nullptr;
    plx_mbi_endpoint* record = nullptr;
    if (plx_mbi_lookup(endpoint, &route, &record) || !record->started)
        return PLX_NOT_READY;
    return PLX_OK;
}

void plx_mbi_receive_interrupt(void* argument) {
    auto* route = static_cast<plx_mbi_route*>(argument);
    const bool words = route->flavour == 1 || route->flavour == 2 || route->flavour == 18;
    if (!words && route->flavour != PLX_MBOX_FLAVOUR_RECORDS)
        return;
    uint32_t count = kBatch;
    PLX_status status;
    if (words) {
        uint64_t batch[kBatch];
        status = mbox(route->inbox).read_many(route->inbox, batch, &count);
        if (status != PLX_MBOX_EMPTY)
            for (uint32_t i = 0; i < count; ++i)
                deliver(route, static_cast<uint32_t>(PLX_mbi_message::endpoint.get(batch[i])),
                        PLX_mbi_message::payload.get(batch[i]));
    } else {
        PLX_mbi_record batch[kBatch];
        status = mbox(route->inbox).read_many(route->inbox, batch, &count);
        if (status != PLX_MBOX_EMPTY)
            for (uint32_t i = 0; i < count; ++i)
                deliver(route, batch[i].endpoint, batch[i].payload);
    }
    PLX_dev_control(route->inbox, PLX_MBOX_ARM, 1);
}

PLX_status plx_mbi_set_route_enabled(uint32_t index, bool on) {
    if (index >= PLX_MBI_ROUTES)
        return PLX_NOT_FOUND;
    plx_mbi_route* route = _mbi_routes[index];
    if (!route)
        return PLX_NO_OBJECT;
    if (!on) {
        route->up = false;
        PLX_dev_control(route->inbox, PLX_DEV_STOP);
        PLX_dev_control(route->outbox, PLX_DEV_STOP);
        return PLX_OK;
    }
    if (PLX_status status = PLX_dev_control(route->inbox, PLX_DEV_INIT))
        return status;
    if (PLX_status status = PLX_dev_control(route->outbox, PLX_DEV_INIT))
        return status;
    if (PLX_status status =
            mbox(route->inbox).attach(route->inbox, plx_mbi_receive_interrupt, route))
        return status;
    if (PLX_status status = PLX_dev_control(route->inbox, PLX_MBOX_ENABLE, 1))
        return status;
    route->up = true;
    return PLX_dev_control(route->inbox, PLX_MBOX_ARM, 1);
}

PLX_status plx_mbi_create_route(uint32_t index, PLX_dev* inbox, PLX_dev* outbox,
                                std::span<const PLX_endpoint_config> rows) {
    if (index >= PLX_MBI_ROUTES)
        return PLX_NOT_FOUND;
    const auto end = std::ranges::find(rows, 0u, &PLX_endpoint_config::queue_length);
    rows = rows.first(static_cast<size_t>(end - rows.begin()));

    auto* route = PLX_new<plx_mbi_route>();
    if (!route)
        return PLX_NO_MEMORY;
    route->index = index;
    route->inbox = inbox;
    route->outbox = outbox;
    PLX_dev_control(inbox, PLX_MBOX_GET_FLAVOUR, 0, &route->flavour);
    for (const PLX_endpoint_config& row : rows)
        route->highest_endpoint = std::max(route->highest_endpoint, row.number);
    route->slot_count = plx_mbi_slot_count(route->highest_endpoint);
    route->endpoints = PLX_new_array<plx_mbi_endpoint*>(route->slot_count);
    route->present = static_cast<uint32_t*>(
        PLX_calloc(1, std::max<size_t>(plx_mbi_bitmap_size(route->highest_endpoint), 4)));
    if (!route->endpoints || !route->present) {
        plx_mbi_destroy_route(route);
        return PLX_NO_MEMORY;
    }
    for (const PLX_endpoint_config& row : rows) {
        const uint32_t slot = plx_mbi_slot_of(row.number);
        auto* record = PLX_new<plx_mbi_endpoint>();
        if (slot == PLX_MBI_NO_SLOT || !record) {
            PLX_delete(record);
            plx_mbi_destroy_route(route);
            return slot == PLX_MBI_NO_SLOT ? PLX_BAD_ARGUMENT : PLX_NO_MEMORY;
        }
        record->name = row.name;
        record->row_flag = row.flag;
        if (PLX_status status =
                PLX_queue_init(&record->queue, row.queue_length, sizeof(uint64_t))) {
            PLX_delete(record);
            plx_mbi_destroy_route(route);
            return status;
        }
        route->endpoints[slot] = record;
        route->present[row.number / 32] |= 1u << (row.number % 32);
    }
    _mbi_routes[index] = route;
    PLX_crashlog_register_section(PLX_SECTION_MAILBOX, kMailboxSectionVersion,
                                  plx_mbi_crashlog_section,
                                  reinterpret_cast<void*>(uintptr_t{index}));
    return PLX_OK;
}

void plx_mbi_destroy_route(plx_mbi_route* route) {
    if (!route)
        return;
    plx_crashlog_unregister_section(PLX_SECTION_MAILBOX, plx_mbi_crashlog_section,
                                    reinterpret_cast<void*>(uintptr_t{route->index}));
    if (_mbi_routes[route->index] == route)
        _mbi_routes[route->index] = nullptr;
    for (uint32_t slot = 0; route->endpoints && slot < route->slot_count; ++slot) {
        if (plx_mbi_endpoint* record = route->endpoints[slot]) {
            PLX_queue_destroy(&record->queue);
            PLX_delete(record);
        }
    }
    PLX_free(route->endpoints);
    PLX_free(route->present);
    PLX_delete(route);
}

void plx_mbi_trace(plx_mbi_trace_ring* ring, uint32_t direction, uint64_t payload,
                   uint32_t number) {
    if (!ring || ring->slots.empty())
        return;
    const uint32_t n = ring->counter.fetch_add(1);
    ring->slots[n % ring->slots.size()] = {
        .endpoint = number,
        .payload = payload,
        .time_and_direction = (PLX_timebase_get_time() & ~uint64_t{3}) | direction,
    };
}

size_t plx_mbi_crashlog_section(void* argument, std::span<std::byte> body) {
    const auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
    if (body.size() < sizeof(PLX_crashlog_mailbox)) {
        plx_crashlog_mark_truncated();
        return 0;
    }
    PLX_crashlog_mailbox head{.route = index};
    plx_mbi_route* route = index < PLX_MBI_ROUTES ? _mbi_routes[index] : nullptr;
    if (route) {
        auto status = [&](PLX_dev* device, uint32_t selector, uint32_t* out) {
            return PLX_dev_control(device, PLX_MBOX_READ_STATUS, selector, out);
        };
        if (status(route->inbox, PLX_MBOX_STATUS_CONTROL, &head.inbox_control) == PLX_NOT_READY)
            head.flags |= PLX_crashlog_mailbox::kInboxRefused;
        status(route->inbox, PLX_MBOX_STATUS_MASK, &head.inbox_mask);
        if (status(route->outbox, PLX_MBOX_STATUS_CONTROL, &head.outbox_control) == PLX_NOT_READY)
            head.flags |= PLX_crashlog_mailbox::kOutboxRefused;
        if (status(route->outbox, PLX_MBOX_STATUS_SECOND_BLOCK, &head.outbox_second_block) ==
            PLX_NO_OBJECT)
            head.flags |= PLX_crashlog_mailbox::kNoSecondBlock;
    }
    plx_crashlog_put(body, head);
    size_t written = sizeof(head);
    if (!route || !route->trace || route->trace->slots.empty())
        return written;
    const plx_mbi_trace_ring& ring = *route->trace;
    const uint32_t traced = ring.counter.load();
    const uint32_t slots = static_cast<uint32_t>(ring.slots.size());
    const uint32_t records = std::min(slots, traced);
    for (uint32_t i = 0; i < records; ++i) {
        // A record is taken only while it leaves room behind it.
        if (body.size() <= sizeof(PLX_mbi_trace_record)) {
            plx_crashlog_mark_truncated();
            break;
        }
        plx_crashlog_put(body, ring.slots[(traced - records + i) % slots]);
        written += sizeof(PLX_mbi_trace_record);
    }
    return written;
}
