// Endpoint 2: the system log, a ring of text records in a buffer that the host reads.

#include "kit/endpoints/syslog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/abi/mailbox.h"
#include "kit/config.h"
#include "kit/devices/mbi.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/thread.h"
#include "platform/arithmetic.h"

namespace {

using R = PLX_syslog_record;
using Msg = PLX_syslog_message;
constexpr uint64_t kPage = 0x1000;
constexpr uint32_t kEndpoint = plx_mbi_endpoint_id(0, PLX_ENDPOINT_SYSLOG);

struct ring_control {
    PLX_transient* handle = nullptr;
    uint64_t physical = 0;
    uint64_t total = 0;
    uint32_t count = 0;
    uint32_t message_size = 0;
    std::byte* records = nullptr;
    uint32_t write = 0;
    uint32_t read = 0;

    size_t stride() const { return sizeof(R) + message_size; }
    R* record(uint32_t index) const { return reinterpret_cast<R*>(records + index * stride()); }
    bool full() const { return (write + 1) % count == read; }
    void clear() {
        for (uint32_t i = 0; i < count; ++i)
            record(i)->flags = R::kFree;
        write = read = 0;
    }
    // Steps the read index over the records that the host has given back.
    void advance_read() {
        while (read != write && record(read)->flags == R::kFree)
            read = (read + 1) % count;
    }
};

struct plx_dev_syslog : PLX_dev {
    uint32_t message_size = 0;
    uint32_t record_count = 0;
    bool shared = false;
    std::span<std::byte> preset = {};
    PLX_lock lock;
    uint32_t wait_word = 0;
    uint32_t settings[2] = {};
    ring_control host;
    ring_control local;
    ring_control* active = nullptr;
    std::atomic<bool> published{false};
    bool announced = false;
    bool configured = false;
    PLX_work work;
    uint32_t endpoint = kEndpoint;
};

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b);
void print(PLX_dev* device, uint32_t flags, const char* file, uint32_t line, const char* format,
           va_list arguments);

PLX_METHOD_TABLE plx_syslog_methods kMethods{.common = {.control = control}, .print = print};
plx_dev_syslog syslog_device{{&kMethods.common}};

plx_dev_syslog& self(PLX_dev* device) {
    return *static_cast<plx_dev_syslog*>(device);
}

void wake_writers(plx_dev_syslog& log) {
    PLX_thread_wakeup(&log.wait_word);
}

void send_ready(plx_dev_syslog& log, uint32_t index, bool may_wait) {
    const PLX_status status = PLX_mbi_send(log.endpoint, Msg::kRecordReady | index,
                                           may_wait ? PLX_WAIT_FOREVER : PLX_NO_WAIT);
    if (status != PLX_OK) {
        log.active->record(index)->flags = R::kFree;
        log.active->advance_read();
    }
}

void print(PLX_dev* device, uint32_t flags, const char* file, uint32_t line, const char* format,
           va_list arguments) {
    plx_dev_syslog& log = self(device);
    if (!log.configured)
        return;
    const bool thread = PLX_arch_in_thread_context() && PLX_are_interrupts_enabled();
    PLX_status locked = PLX_NOT_READY;
    if (thread) {
        locked = PLX_lock_lock(&log.lock);
    } else if (PLX_lock_owner(&log.lock)) {
        return;  // A thread is in the middle of a record.
    }
    const bool may_wait = thread && !(flags & R::kNeverWait) && log.published;
    // A ring of the firmware's own is the one the host is offered: it takes every record, and
    // those written before the offer are announced with it.
    ring_control* ring = log.published || log.shared ? &log.host : &log.local;
    if (ring->full() && may_wait)
        plx_thread_wait_until(&log.wait_word, [&] { return !ring->full(); });
    if (!ring->full()) {
        const uint32_t index = ring->write;
        ring->write = (ring->write + 1) % ring->count;
        R* record = ring->record(index);
        record->reserved = 0;
        plx_syslog_format_location(record->location, file, line);
        char* text = reinterpret_cast<char*>(record + 1);
        const int length = std::vsnprintf(text, log.message_size, format, arguments);
        record->flags = (flags & ~R::kCut) | (length >= int(log.message_size) ? R::kCut : 0);
        PLX_cache_clean(record, ring->stride());
        if (log.published)
            send_ready(log, index, may_wait);
    }
    if (locked == PLX_OK)
        PLX_lock_unlock(&log.lock);
}

PLX_status map_host_ring(plx_dev_syslog& log, uint64_t address) {
    void* pointer = nullptr;
    PLX_transient* handle = nullptr;
    const uint64_t total = uint64_t{log.record_count} * (sizeof(R) + log.message_size);
    // Mapped from the endpoint's work, which must not wait for the power thread: the ring's own
    // power hook drops it when the host goes away.
    if (PLX_status status =
            plx_transient_map_range(address, total, &pointer, &handle, PLX_TRANSIENT_COHERENT))
        return status;
    ring_control& host = log.host;
    host.handle = handle;
    host.physical = address;
    host.total = total;
    host.records = static_cast<std::byte*>(pointer);
    host.clear();
    return PLX_OK;
}

bool work(void* argument) {
    plx_dev_syslog& log = *static_cast<plx_dev_syslog*>(argument);
    uint64_t message = 0;
    while (PLX_mbi_receive(log.endpoint, &message, PLX_NO_WAIT) == PLX_OK) {
        switch (Msg::type.get(message)) {
        case PLX_ep_buffer_message::kTypeBuffer:
            if (!log.shared && !log.host.records)
                map_host_ring(log, PLX_ep_buffer_message::address_of(message));
            break;
        case Msg::kTypeRecord: {
            // The host names a record by index; one outside the ring is ignored, and so is one
            // of a ring the host has taken away (a power state that drops its buffers leaves
            // the ring unmapped until the host offers one again).
            const uint64_t index = Msg::index.get(message);
            if (log.active && log.active->records && index < log.active->count) {
                plx_lock_guard guard(log.lock);
                log.active->record(static_cast<uint32_t>(index))->flags = R::kFree;
                log.active->advance_read();
            }
            break;
        }
        case Msg::kTypeShape:
            log.settings[0] = static_cast<uint32_t>(Msg::first_setting.get(message));
            log.settings[1] = static_cast<uint32_t>(Msg::second_setting.get(message));
            break;
        default:
            continue;
        }
        wake_writers(log);
    }
    return false;
}

void go_down(plx_dev_syslog& log, uint32_t to) {
    uint32_t last_written;
    {
        plx_lock_guard guard(log.lock);
        last_written = log.host.write;
        log.published = false;
    }
    plx_thread_wait_until(&log.wait_word, [&] { return log.host.read == last_written; });
    if (log.shared)
        return;
    PLX_cache_clean(log.host.records, log.host.total);
    if (plx_power_state_drops_buffers(to)) {
        if (log.host.handle)
            PLX_transient_release(log.host.handle);
        log.host = {.count = log.record_count, .message_size = log.message_size};
        log.announced = false;
    }
}

void publish(plx_dev_syslog& log) {
    if (!log.shared && log.host.records) {
        log.host.write = log.host.read = 0;
    }
    if (!log.announced) {
        const uint64_t shape = PLX_syslog_message::type.put(Msg::kTypeShape) |
                               uint64_t{log.message_size} << 24 | log.record_count;
        PLX_mbi_send(log.endpoint, shape, PLX_WAIT_FOREVER);
        if (log.shared) {
            PLX_mbi_send(log.endpoint, plx_ep_buffer_message(log.host.physical, log.host.total),
                         PLX_WAIT_FOREVER);
        } else if (!log.host.records) {
            const uint64_t total = platform::AlignUp<uint64_t>(
                uint64_t{log.record_count} * (sizeof(R) + log.message_size), kPage);
            PLX_mbi_send(log.endpoint, plx_ep_buffer_message(0, total), PLX_WAIT_FOREVER);
            plx_thread_wait_until(&log.wait_word, [&] { return log.host.records != nullptr; });
        }
        log.announced = true;
    }
    plx_lock_guard guard(log.lock);
    ring_control& host = log.host;
    if (!log.shared) {
        // What was printed before the host listened goes first, in order.
        host.clear();
        for (uint32_t i = log.local.read; i != log.local.write; i = (i + 1) % log.local.count) {
            std::memcpy(host.record(host.write), log.local.record(i), host.stride());
            host.write = (host.write + 1) % host.count;
        }
        PLX_cache_clean(host.records, host.total);
        log.local.clear();
    }
    log.active = &host;
    log.published = true;
    for (uint32_t i = host.read; i != host.write; i = (i + 1) % host.count)
        send_ready(log, i, true);
}

bool running_everywhere(uint32_t local, uint32_t remote) {
    return local == PLX_POWER_RUNNING && remote == PLX_POWER_RUNNING;
}

void local_hook(void* argument, uint32_t from, uint32_t to) {
    plx_dev_syslog& log = *static_cast<plx_dev_syslog*>(argument);
    if (from == PLX_POWER_NAP || to == PLX_POWER_NAP)
        return;
    if (to < from && log.published)
        go_down(log, to);
    else if (to > from && running_everywhere(to, _plx_power.remote_target) && !log.published)
        publish(log);
}

void remote_callback(void* argument, uint32_t from, uint32_t to) {
    plx_dev_syslog& log = *static_cast<plx_dev_syslog*>(argument);
    if (to > from && running_everywhere(_plx_power.local_state, to) && !log.published)
        publish(log);
}

PLX_status configure(plx_dev_syslog& log) {
    const PLX_syslog_config& config = PLX_config.syslog;
    if (config.message_size % 4 || !config.record_count)
        return PLX_BAD_ARGUMENT;
    log.message_size = config.message_size;
    log.record_count = config.record_count;
    log.shared = config.shared;
    log.preset = config.preset_buffer;
    const uint64_t total = uint64_t{log.record_count} * (sizeof(R) + log.message_size);
    std::byte* buffer = nullptr;
    uint64_t size = total;
    if (log.shared) {
        size = platform::AlignUp(total, kPage);
        if (!log.preset.empty()) {
            if (log.preset.size() < size)
                return PLX_TOO_SMALL;
            buffer = log.preset.data();
        } else {
            buffer = static_cast<std::byte*>(PLX_aligned_alloc(kPage, size));
        }
    } else {
        buffer = static_cast<std::byte*>(PLX_malloc(size));
    }
    if (!buffer)
        return PLX_NO_MEMORY;
    ring_control& local = log.shared ? log.host : log.local;
    local = {.total = size,
             .count = log.record_count,
             .message_size = log.message_size,
             .records = buffer};
    if (PLX_status status = PLX_vm_virt_to_phys(buffer, &local.physical))
        return status;
    local.clear();
    PLX_cache_clean(buffer, size);
    if (!log.shared)
        log.host = {.count = log.record_count, .message_size = log.message_size};
    log.active = &local;
    log.configured = true;
    PLX_work_init(&log.work, work, &log);
    if (PLX_status status = plx_endpoint_attach_work(log.endpoint, &log.work))
        return status;
    if (PLX_status status = PLX_power_add_transition_hook(local_hook, &log))
        return status;
    return PLX_power_add_state_callback(remote_callback, &log);
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_syslog& log = self(device);
    switch (code) {
    case PLX_DEV_INIT:
        return configure(log);
    case PLX_SYSLOG_FLUSH:
        plx_thread_wait_until(&log.wait_word,
                              [&] { return !log.active || log.active->read == log.active->write; });
        return PLX_OK;
    default:
        return plx_dev_control_rest<plx_syslog_methods>(device, code, a, b);
    }
}

}  // namespace

PLX_dev* const PLX_dev_syslog_mbi = &syslog_device;

PLX_status plx_syslog_init() {
    return PLX_dev_control(PLX_dev_syslog_mbi, PLX_DEV_INIT);
}

void plx_syslog_format_location(char (&out)[24], const char* file, uint32_t line) {
    char digits[12];
    const int digit_count = std::snprintf(digits, sizeof(digits), ":%u", line);
    const size_t room = sizeof(out) - 1;
    const size_t name_room = room > size_t(digit_count) ? room - digit_count : 0;
    const size_t name_length = file ? std::strlen(file) : 0;
    const char* name = file ? file + (name_length > name_room ? name_length - name_room : 0) : "";
    std::snprintf(out, sizeof(out), "%s%s", name, digits);
}
