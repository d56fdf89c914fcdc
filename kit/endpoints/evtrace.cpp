// Endpoint 3: kernel-trace events in a ring that the host drains.

#include "kit/endpoints/evtrace.h"

#include <atomic>
#include <cstring>

#include "kit/devices/mbi.h"
#include "kit/devices/timebase.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/thread.h"
#include "platform/arithmetic.h"

namespace {

using M = PLX_evtrace_message;
constexpr uint64_t kPage = 0x1000;
constexpr uint32_t kEndpoint = plx_mbi_endpoint_id(0, PLX_ENDPOINT_EVTRACE);

struct trace_ring {
    std::atomic<bool> active{false};
    uint32_t count = 0;
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> write{0};
    std::atomic<uint32_t> lost{0};
    PLX_evtrace_record* records = nullptr;
};

struct early_ring {
    std::span<PLX_evtrace_record> records;
    std::atomic<uint32_t> counter{0};
};

struct plx_dev_evtrace : PLX_dev {
    PLX_evtrace_config config;
    trace_ring ring;
    early_ring early;
    uint8_t* bitmap = nullptr;
    uint64_t ring_physical = 0;
    uint64_t bitmap_physical = 0;
    PLX_transient* ring_handle = nullptr;
    PLX_transient* bitmap_handle = nullptr;
    PLX_work work;
    std::atomic<bool> pending{false};
    std::atomic<bool> in_flight{false};
    std::atomic<uint32_t> hold{0};
    bool notifications = true;
    uint32_t reported_lost = 0;
    uint32_t wait_word = 0;
};

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b);
PLX_METHOD_TABLE PLX_dev_method_table kMethods{.control = control};
plx_dev_evtrace trace_device{{&kMethods}};

plx_dev_evtrace& self(PLX_dev* device) {
    return *static_cast<plx_dev_evtrace*>(device);
}

uint32_t thread_word() {
    return static_cast<uint32_t>(
        reinterpret_cast<uintptr_t>(_plx_thread_get_current_thread_pointer()));
}

void fill(PLX_evtrace_record& record, PLX_evtrace_code code, const uint64_t (&arguments)[4],
          uint64_t timestamp) {
    record.code = code;
    record.thread = thread_word();
    for (int i = 0; i < 4; ++i)
        record.arguments[i] = static_cast<uint32_t>(arguments[i]);
    std::atomic_ref<uint64_t>(record.timestamp)
        .store(timestamp ? timestamp : 1, std::memory_order_release);
}

PLX_status send(uint64_t type, uint64_t value) {
    return PLX_mbi_send(kEndpoint, M::type.put(type) | M::value.put(value), PLX_WAIT_FOREVER);
}

void clear_timestamps(trace_ring& ring, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i != to; i = (i + 1) % ring.count)
        ring.records[i].timestamp = 0;
}

PLX_status map_host(uint64_t address, uint64_t size, void** pointer, PLX_transient** handle) {
    if (PLX_status status =
            plx_transient_map_range(address, size, pointer, handle, PLX_TRANSIENT_COHERENT))
        return status;
    return PLX_OK;
}

void handle_message(plx_dev_evtrace& t, uint64_t message) {
    trace_ring& ring = t.ring;
    const uint64_t value = M::value.get(message);
    switch (M::type.get(message)) {
    case M::kSetRing: {
        void* pointer = nullptr;
        if (!t.config.shared && ring.count &&
            map_host(value, uint64_t{ring.count} * sizeof(PLX_evtrace_record), &pointer,
                     &t.ring_handle) == PLX_OK)
            ring.records = static_cast<PLX_evtrace_record*>(pointer);
        break;
    }
    case M::kSetBitmap: {
        void* pointer = nullptr;
        if (!t.config.shared &&
            map_host(value, PLX_EVTRACE_BITMAP_SIZE, &pointer, &t.bitmap_handle) == PLX_OK)
            t.bitmap = static_cast<uint8_t*>(pointer);
        break;
    }
    case M::kConsumed: {
        // An index from the host outside the ring would clear records it has not read.
        const uint32_t index = static_cast<uint32_t>(M::index.get(message));
        if (index < ring.count && ring.records) {
            clear_timestamps(ring, ring.read, index);
            ring.read = index;
        }
        t.notifications = false;
        t.in_flight = false;
        PLX_thread_wakeup(&t.wait_word);
        break;
    }
    case M::kReset: {
        const bool active = ring.active.exchange(false);
        for (uint32_t i = 0; ring.records && i < ring.count; ++i)
            ring.records[i].timestamp = 0;
        ring.read = ring.write = 0;
        ring.active = active;
        break;
    }
    case M::kStop:
        ring.active = false;
        break;
    case M::kStart:
        ring.active = ring.records != nullptr;
        break;
    case M::kEnableNotifications:
        t.notifications = true;
        break;
    case M::kQuery:
        if (t.config.shared) {
            send(M::kSharedRing,
                 ((t.ring_physical >> 12) << 24 & M::value.mask()) | M::ring_count.put(ring.count));
            send(M::kSharedBitmap, t.bitmap_physical);
        } else {
            send(M::kRecordCount, ring.count);
        }
        break;
    case M::kBitmapChanged:
        if (t.bitmap)
            PLX_dcache_invalidate(t.bitmap, PLX_EVTRACE_BITMAP_SIZE);
        break;
    default:
        break;
    }
}

bool work(void* argument) {
    plx_dev_evtrace& t = *static_cast<plx_dev_evtrace*>(argument);
    trace_ring& ring = t.ring;
    if (!t.hold && t.notifications && !t.in_flight && t.pending.exchange(false) && ring.records) {
        t.in_flight = true;
        const uint32_t lost = ring.lost;
        if (lost != t.reported_lost) {
            t.reported_lost = lost;
            send(M::kLostEvents, lost);
        }
        PLX_cache_clean(ring.records, ring.count * sizeof(PLX_evtrace_record));
        send(M::kDataReady, ring.write);
    }
    uint64_t message = 0;
    if (PLX_mbi_receive(kEndpoint, &message, PLX_NO_WAIT) != PLX_OK)
        return false;
    handle_message(t, message);
    return true;
}

PLX_status configure(plx_dev_evtrace& t, const PLX_evtrace_config* config) {
    if (!config)
        return PLX_BAD_ARGUMENT;
    t.config = *config;
    trace_ring& ring = t.ring;
    ring.count = config->record_count;
    if (config->shared) {
        const uint64_t size =
            platform::AlignUp<uint64_t>(uint64_t{ring.count} * sizeof(PLX_evtrace_record), kPage);
        std::byte* records = config->preset_ring.data();
        if (records) {
            if (reinterpret_cast<uintptr_t>(records) % kPage)
                return PLX_MISALIGNED;
            if (config->preset_ring.size() < size)
                return PLX_TOO_SMALL;
        } else {
            records = static_cast<std::byte*>(PLX_aligned_alloc(kPage, size));
            if (!records)
                return PLX_NO_MEMORY;
        }
        std::memset(records, 0, size);
        ring.records = reinterpret_cast<PLX_evtrace_record*>(records);
        std::byte* bitmap = config->preset_bitmap.data();
        if (bitmap) {
            if (reinterpret_cast<uintptr_t>(bitmap) % kPage)
                return PLX_MISALIGNED;
            if (config->preset_bitmap.size() < PLX_EVTRACE_BITMAP_SIZE)
                return PLX_TOO_SMALL;
        } else {
            bitmap = static_cast<std::byte*>(PLX_aligned_alloc(kPage, PLX_EVTRACE_BITMAP_SIZE));
            if (!bitmap)
                return PLX_NO_MEMORY;
        }
        t.bitmap = reinterpret_cast<uint8_t*>(bitmap);
        std::memset(t.bitmap, 0xFF, PLX_EVTRACE_BITMAP_SIZE);
        PLX_cache_clean(t.bitmap, PLX_EVTRACE_BITMAP_SIZE);
        PLX_vm_virt_to_phys(ring.records, &t.ring_physical);
        PLX_vm_virt_to_phys(t.bitmap, &t.bitmap_physical);
        ring.active = true;
    }
    PLX_work_init(&t.work, work, &t);
    if (PLX_status status = plx_endpoint_attach_work(kEndpoint, &t.work))
        return status;
    return plx_evtrace_add_power_hook();
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_evtrace& t = self(device);
    switch (code) {
    case PLX_DEV_INIT:
        return configure(t, a.as<const PLX_evtrace_config*>());
    case PLX_DEV_IDLE:
        t.hold.fetch_add(1);
        while (t.in_flight) {
            plx_workqueue_run(&plx_ep_work);
            plx_thread_wait_until(&t.wait_word, [&] { return !t.in_flight.load(); });
        }
        return PLX_OK;
    case PLX_DEV_WAKE:
        if (t.hold)
            t.hold.fetch_sub(1);
        PLX_workqueue_signal(&t.work);
        return PLX_OK;
    case PLX_EVTRACE_NOTIFY:
        if (PLX_arch_in_thread_context() && !PLX_are_interrupts_enabled())
            return PLX_EVTRACE_NOTIFY_DEFERRED;
        t.pending = true;
        PLX_workqueue_signal(&t.work);
        return PLX_OK;
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

void plx_dev_power_callback(void*, uint32_t from, uint32_t to) {
    if (to == PLX_POWER_RUNNING && from <= PLX_POWER_SLEEP)
        PLX_dev_control(&trace_device, PLX_DEV_WAKE);
    else if (from == PLX_POWER_RUNNING && to <= PLX_POWER_SLEEP)
        PLX_dev_control(&trace_device, PLX_DEV_IDLE);
}

void plx_dev_power_callback(void*, uint32_t from, uint32_t to);

}  // namespace

PLX_dev* const PLX_dev_evtrace = &trace_device;

PLX_status plx_evtrace_add_power_hook() {
    return PLX_power_add_transition_hook(plx_dev_power_callback, nullptr);
}

void PLX_evtrace_set_early_ring(std::span<PLX_evtrace_record> records) {
    trace_device.early.records = records;
}

void PLX_evtrace_trace(PLX_evtrace_code code, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    plx_dev_evtrace& t = trace_device;
    if (t.bitmap && !(t.bitmap[code >> 19] & (1u << ((code >> 16) % 8))))
        return;
    const uint64_t arguments[4] = {a, b, c, d};
    trace_ring& ring = t.ring;
    if (ring.active && ring.records && ring.count) {
        uint32_t write = ring.write.load();
        uint32_t next;
        uint64_t now;
        do {
            next = (write + 1) % ring.count;
            now = PLX_timebase_get_ticks();
            if (next == ring.read) {
                ring.lost.fetch_add(1);
                PLX_dev_control(&t, PLX_EVTRACE_NOTIFY);
                return;
            }
        } while (!ring.write.compare_exchange_weak(write, next));
        // Free records with this one still counted: the last of them carries the loss.
        const uint32_t free = (ring.read + ring.count - write - 1) % ring.count;
        if (free <= t.config.notify_threshold)
            PLX_dev_control(&t, PLX_EVTRACE_NOTIFY);
        if (free == 1 && t.config.lost_events_code) {
            fill(ring.records[write], t.config.lost_events_code, {0, 0, 0, 0}, now);
            return;
        }
        fill(ring.records[write], code, arguments, now);
        return;
    }
    if (!t.early.records.empty()) {
        const uint32_t slot = t.early.counter.fetch_add(1) % t.early.records.size();
        fill(t.early.records[slot], code, arguments, PLX_timebase_get_ticks());
    }
}
