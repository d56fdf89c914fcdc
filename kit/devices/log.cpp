// PLX_log and the structured-log endpoint device.

#include "kit/devices/log.h"

#include <algorithm>
#include <cstring>

#include "kit/devices/mbi.h"
#include "kit/devices/platform.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/crashlog.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/syslog.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint64_t kInsideLog = 0xAABBCCDD;
constexpr uint32_t kHighestLogged = 4;
constexpr uint64_t kPage = 0x1000;
constexpr size_t kFlushStack = 4096;
constexpr uint32_t kFlushPriority = 15;
constexpr uint32_t kHostSlots = 2;

uint32_t guard_key = 0;
bool guard_key_made = false;
bool inside_interrupt_log = false;

}  // namespace

PLX_status plx_log_init() {
    if (guard_key_made)
        return PLX_OK;
    if (PLX_status status = PLX_thread_key_create(&guard_key))
        return status;
    guard_key_made = true;
    return PLX_OK;
}

void PLX_log(uint32_t flags, const char* file, uint32_t line, const char* format, ...) {
    if ((flags & PLX_LOG_LEVEL_MASK) > kHighestLogged)
        return;
    va_list arguments;
    va_start(arguments, format);
    PLX_log_v(flags, file, line, format, arguments);
    va_end(arguments);
}

void PLX_log_v(uint32_t flags, const char* file, uint32_t line, const char* format,
               va_list arguments) {
    const uint32_t level = flags & PLX_LOG_LEVEL_MASK;
    if (level > kHighestLogged)
        return;
    const bool thread = PLX_arch_in_thread_context() && guard_key_made;
    // A log call made from inside logging is dropped.
    if (thread) {
        if (PLX_thread_get_local(guard_key))
            return;
        PLX_thread_set_local(guard_key, kInsideLog);
    } else {
        if (inside_interrupt_log)
            return;
        inside_interrupt_log = true;
    }
    if (level == PLX_LOG_FATAL) {
        PLX_disable_interrupts();
        va_list copy;
        va_copy(copy, arguments);
        plx_crashlog_write(PLX_CRASH_ABORT, nullptr, format, &copy);
        va_end(copy);
        plx_platform_halt(PLX_HALT_ABORT);
    }
    plx_syslog_print(flags, file, line, format, arguments);
    if (thread)
        PLX_thread_set_local(guard_key, 0);
    else
        inside_interrupt_log = false;
}

namespace {

using Msg = plx_log_mbi_message;

plx_dev_log_mbi& self(PLX_dev* device) {
    return *static_cast<plx_dev_log_mbi*>(device);
}

PLX_workqueue* queue_of(plx_dev_log_mbi& log) {
    return log.queue ? log.queue : &plx_ep_work;
}

int index_of(const plx_dev_log_mbi& log, const PLX_coalescing_buffer* buffer) {
    for (uint32_t i = 0; i < log.count; ++i)
        if (log.channels[i] == buffer)
            return static_cast<int>(i);
    return -1;
}

PLX_status send(plx_dev_log_mbi& log, uint64_t payload) {
    return PLX_mbi_send(log.endpoint, payload, PLX_WAIT_FOREVER);
}

PLX_status plx_log_ep_register(plx_dev_log_mbi& log, PLX_coalescing_buffer* buffer) {
    if (log.count >= log.capacity)
        return PLX_FULL;
    buffer->pending = PLX_new<std::atomic<uint32_t>>(0u);
    if (!buffer->pending)
        return PLX_NO_MEMORY;
    buffer->provider = &log;
    const uint32_t channel = log.count;
    log.channels[log.count++] = buffer;
    uint64_t physical = 0;
    if (buffer->base)
        PLX_vm_virt_to_phys(buffer->base, &physical);
    return send(log, Msg::make(channel, Msg::kBuffer, buffer->size, physical >> 12));
}

uint64_t slot_offset(const PLX_coalescing_buffer& buffer, uint32_t index) {
    uint64_t offset = 0;
    for (uint32_t i = 0; i < index; ++i)
        offset += buffer.slots[i].capacity;
    return offset;
}

// Takes the host's word that it has read up to `offset`: the slot that starts there is free.
bool slot_taken(PLX_coalescing_buffer& buffer, uint64_t offset) {
    uint64_t sum = 0;
    uint32_t i = 0;
    while (i < buffer.slot_count && sum < offset)
        sum += buffer.slots[i++].capacity;
    // An offset at which no slot starts is ignored: it does not come from this buffer's slots.
    if (sum != offset || i >= buffer.slot_count)
        return false;
    PLX_coalescing_slot& slot = buffer.slots[i];
    slot.ready = 0;
    slot.in_flight = 0;
    PLX_semaphore_signal(&buffer.slot_freed);
    return true;
}

void destroy_buffer_parts(PLX_coalescing_buffer& buffer, PLX_transient* handle) {
    PLX_semaphore_destroy(&buffer.slot_ready);
    PLX_semaphore_destroy(&buffer.slot_freed);
    PLX_semaphore_destroy(&buffer.resumed);
    PLX_free(buffer.slots);
    buffer.slots = nullptr;
    if (handle)
        PLX_transient_release(handle);
    buffer.base = 0;
}

bool take_memory(PLX_coalescing_buffer& buffer, uint64_t page) {
    const uint64_t size = platform::AlignUp(buffer.size, kPage);
    void* pointer = nullptr;
    PLX_transient* handle = nullptr;
    const PLX_status mapped =
        plx_transient_map_range(page * kPage, size, &pointer, &handle, PLX_TRANSIENT_COHERENT);
    if (mapped)
        PLX_abort("log mbi: !mc reg %x", mapped);
    if (PLX_status flushed = PLX_transient_prepare(handle))
        PLX_abort("log mbi: !mc assume %x", flushed);
    buffer.base = reinterpret_cast<uintptr_t>(pointer);
    bool ok = PLX_semaphore_init(&buffer.slot_ready) == PLX_OK &&
              PLX_semaphore_init(&buffer.slot_freed) == PLX_OK &&
              PLX_semaphore_init(&buffer.resumed) == PLX_OK;
    buffer.slot_count = kHostSlots;
    buffer.write = plx_coalescing_buffer_write;
    buffer.stream = nullptr;
    buffer.file_active = 0;
    buffer.hold = 1;
    buffer.identifiers = {};
    ok = ok && plx_binlog_init_slots(&buffer) == PLX_OK;
    if (ok) {
        buffer.flush_thread = PLX_thread_create("log_flush", plx_log_flush_thread, &buffer,
                                                kFlushStack, kFlushPriority);
        ok = buffer.flush_thread != nullptr;
    }
    if (!ok)
        destroy_buffer_parts(buffer, handle);
    PLX_thread_wakeup(&buffer);
    return ok;
}

bool plx_log_mbi_handler(void* argument) {
    plx_dev_log_mbi& log = *static_cast<plx_dev_log_mbi*>(argument);
    if (log.suspend == 0) {
        for (uint32_t c = 0; c < log.count; ++c) {
            PLX_coalescing_buffer& buffer = *log.channels[c];
            if (!buffer.pending || !buffer.pending->load() || !buffer.slots)
                continue;
            buffer.pending->fetch_sub(1);
            for (uint32_t i = 0; i < buffer.slot_count; ++i) {
                PLX_coalescing_slot& slot = buffer.slots[i];
                if (!slot.ready)
                    continue;
                slot.ready = 0;
                slot.in_flight = 1;
                send(log, Msg::make(c, Msg::kSlot, slot.used, slot_offset(buffer, i)));
                return true;
            }
        }
    }
    uint64_t message = 0;
    if (PLX_mbi_receive(log.endpoint, &message, PLX_NO_WAIT) != PLX_OK)
        return false;
    // The host names the channel by index; one outside the table is ignored.
    const uint32_t channel = Msg::channel(message);
    PLX_coalescing_buffer* buffer = channel < log.count ? log.channels[channel] : nullptr;
    switch (Msg::type(message)) {
    case Msg::kSlot:
        if (buffer && buffer->slots)
            slot_taken(*buffer, Msg::value(message));
        return true;
    case Msg::kBuffer:
        if (!buffer || buffer->base)
            return false;
        take_memory(*buffer, Msg::value(message));
        return true;
    default:
        return true;
    }
}

void plx_log_ep_wait_flushed(PLX_coalescing_buffer& buffer) {
    if (!buffer.pending || !buffer.pending->load() || !buffer.slots)
        return;
    for (uint32_t i = 0; i < buffer.slot_count; ++i) {
        PLX_coalescing_slot& slot = buffer.slots[i];
        while (slot.ready || slot.in_flight)
            PLX_semaphore_wait(&buffer.slot_freed);
        PLX_semaphore_signal(&buffer.slot_freed);
    }
}

bool signal_work(void* argument, uint64_t) {
    PLX_workqueue_signal(&static_cast<plx_dev_log_mbi*>(argument)->work);
    return false;
}

PLX_status initialise(plx_dev_log_mbi& log) {
    if (log.capacity > PLX_LOG_MBI_MAX_CHANNELS)
        return PLX_BAD_ARGUMENT;
    log.channels = PLX_new_array<PLX_coalescing_buffer*>(std::max<uint32_t>(log.capacity, 1));
    if (!log.channels)
        return PLX_NO_MEMORY;
    PLX_work_init(&log.work, plx_log_mbi_handler, &log);
    if (PLX_status status = PLX_workqueue_add(queue_of(log), &log.work))
        return status;
    if (PLX_status status = PLX_mbi_set_handler(log.endpoint, signal_work, &log))
        return status;
    return PLX_workqueue_signal(&log.work);
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_log_mbi& log = self(device);
    switch (code) {
    case PLX_DEV_INIT:
        return initialise(log);
    case PLX_DEV_STOP:
    case PLX_DEV_RESET:
    case PLX_DEV_WAKE:
        return PLX_OK;
    case PLX_DEV_GET_METHOD:
        return plx_dev_get_method<PLX_dev_method_table>(device, a, b);
    case PLX_LOG_MBI_REGISTER: {
        plx_workqueue_guard guard(queue_of(log));
        return plx_log_ep_register(log, a.as<PLX_coalescing_buffer*>());
    }
    case PLX_LOG_MBI_ANNOUNCE: {
        auto* buffer = a.as<PLX_coalescing_buffer*>();
        if (index_of(log, buffer) < 0)
            return PLX_NOT_FOUND;
        buffer->pending->fetch_add(1);
        plx_workqueue_guard guard(queue_of(log));
        plx_log_mbi_handler(&log);
        return PLX_OK;
    }
    case PLX_LOG_MBI_WAIT_FLUSHED: {
        // Not under the work queue's lock: the slots are freed by the endpoint's work, which
        // could not run while the lock is held.
        auto* buffer = a.as<PLX_coalescing_buffer*>();
        if (index_of(log, buffer) < 0)
            return PLX_NOT_FOUND;
        plx_log_ep_wait_flushed(*buffer);
        return PLX_OK;
    }
    default:
        return PLX_UNSUPPORTED;
    }
}

}  // namespace

PLX_METHOD_TABLE PLX_dev_method_table plx_dev_log_mbi_methods{.control = control};
