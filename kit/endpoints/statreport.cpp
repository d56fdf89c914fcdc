// Endpoint 4: I/O reporting channels in one buffer that the host reads.
//
// The buffer is the host's to read and, being shared, to scribble on: the kit only ever writes
// it. What it needs to find and refresh a channel (its place, its length, its value function) is
// kept in a table of its own.

#include "kit/endpoints/statreport.h"

#include <algorithm>
#include <cstring>

#include "kit/abi/mailbox.h"
#include "kit/config.h"
#include "kit/devices/mbi.h"
#include "kit/devices/timebase.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"
#include "platform/arithmetic.h"

namespace {

using B = PLX_ep_buffer_message;
constexpr uint64_t kPage = 0x1000;
constexpr uint32_t kEndpoint = plx_mbi_endpoint_id(0, PLX_ENDPOINT_STATREPORT);
constexpr uint64_t kRefreshDone = B::type.put(PLX_STATREPORT_REFRESH);
constexpr uint64_t kChannelsChanged = B::type.put(PLX_STATREPORT_CHANNELS_CHANGED);
constexpr uint64_t kInitialised =
    B::type.put(B::kTypeExtended) | B::extended_type.put(PLX_STATREPORT_INITIALISED);

struct channel_entry {
    uint64_t id;
    uint32_t kind;
    uint32_t entry_count;
    size_t offset;  // Of its record in the buffer.
    PLX_statreport_value value;
    void* argument;
};

struct statreport_state {
    uint32_t endpoint = kEndpoint;
    std::byte* buffer = nullptr;
    uint64_t size = 0;
    uint64_t used = 0;
    PLX_transient* handle = nullptr;
    PLX_work work;
    // Threads alone use the table and the buffer, and a channel's value function may take
    // blocking locks (the heap's): a lock, not an interrupt guard, keeps them.
    PLX_lock lock;
    bool preallocated = false;
    std::atomic<bool> acknowledged{false};
    PLX_semaphore buffer_given;
    uint64_t offered_address = 0;
    uint64_t offered_size = 0;
    uint64_t physical = 0;
    channel_entry* channels = nullptr;
    uint32_t channel_count = 0;
    uint32_t channel_capacity = 0;
};

statreport_state state;

PLX_statreport_channel* record_of(const channel_entry& entry) {
    return reinterpret_cast<PLX_statreport_channel*>(state.buffer + entry.offset);
}

void plx_statreport_fill_values(const channel_entry& entry) {
    auto* values = reinterpret_cast<std::byte*>(record_of(entry) + 1);
    switch (entry.kind) {
    case PLX_STATREPORT_SIMPLE: {
        const uint64_t value = entry.value(entry.argument, 0, nullptr);
        std::memcpy(values, &value, sizeof(value));
        break;
    }
    case PLX_STATREPORT_STATES:
        for (uint32_t i = 0; i < entry.entry_count; ++i) {
            auto* slot = reinterpret_cast<PLX_statreport_state*>(values) + i;
            uint64_t second = 0;
            slot->value = entry.value(entry.argument, i, &second);
            slot->second_value = second;
        }
        break;
    case PLX_STATREPORT_NAMED:
        for (uint32_t i = 0; i < entry.entry_count; ++i)
            (reinterpret_cast<PLX_statreport_named_value*>(values) + i)->value =
                entry.value(entry.argument, i, nullptr);
        break;
    default:
        break;
    }
}

void write_header() {
    auto* header = reinterpret_cast<PLX_statreport_header*>(state.buffer);
    header->tag = PLX_STATREPORT_TAG;
    header->channel_count = state.channel_count;
    header->time_us = PLX_timebase_get_time();
}

void flush() {
    if (state.handle)
        PLX_transient_clean_range(state.handle, 0, platform::AlignUp(state.used, uint64_t{64}));
    else
        PLX_cache_clean(state.buffer, state.used);
}

PLX_status plx_statreport_publish(bool refresh) {
    write_header();
    flush();
    if (refresh)
        return PLX_mbi_send(state.endpoint, kRefreshDone, PLX_WAIT_FOREVER);
    state.acknowledged = false;
    if (PLX_status status = PLX_mbi_send(state.endpoint, kChannelsChanged, PLX_WAIT_FOREVER))
        return status;
    plx_thread_wait_until(&state.acknowledged, [] { return state.acknowledged.load(); });
    return PLX_OK;
}

void copy_name(char (&out)[16], const char* name) {
    std::memset(out, 0, sizeof(out));
    if (name)
        std::strncpy(out, name, sizeof(out));
}

PLX_status plx_statreport_append_channel(const PLX_statreport_descriptor& d) {
    const size_t length = PLX_statreport_record_length(d.kind, d.entry_count);
    {
        plx_lock_guard guard(state.lock);
        if (!state.buffer)
            return PLX_NOT_READY;
        if (!length || state.size - state.used < length)
            return PLX_NO_MEMORY;
        if (state.channel_count == state.channel_capacity &&
            !plx_grow_array(state.channels, state.channel_capacity, state.channel_capacity + 16))
            return PLX_NO_MEMORY;
        channel_entry& entry = state.channels[state.channel_count];
        entry = {d.id, d.kind, d.entry_count, state.used, d.value, d.argument};
        auto* record = record_of(entry);
        std::memset(record, 0, length);
        record->id = d.id;
        record->kind = d.kind;
        record->unit = d.unit;
        copy_name(record->name, d.name);
        copy_name(record->group, d.group);
        record->descriptor = d.descriptor;
        record->value_function = reinterpret_cast<uintptr_t>(d.value);
        record->value_argument = reinterpret_cast<uintptr_t>(d.argument);
        record->entry_count = d.entry_count;
        if (d.value)
            plx_statreport_fill_values(entry);
        state.used += length;
        ++state.channel_count;
    }
    // The host is waited for outside the lock.
    return plx_statreport_publish(false);
}

void refresh() {
    {
        plx_lock_guard guard(state.lock);
        for (uint32_t i = 0; i < state.channel_count; ++i)
            if (state.channels[i].value)
                plx_statreport_fill_values(state.channels[i]);
    }
    plx_statreport_publish(true);
}

bool plx_statreport_ep_rx_handler(void*, uint64_t payload) {
    switch (B::type_of(payload)) {
    case PLX_STATREPORT_CHANNELS_CHANGED:
        state.acknowledged = true;
        PLX_thread_wakeup(&state.acknowledged);
        return true;
    case B::kTypeBuffer:
        state.offered_address = B::address_of(payload);
        state.offered_size = B::size_of(payload);
        PLX_semaphore_signal(&state.buffer_given);
        return true;
    default:
        PLX_workqueue_signal(&state.work);
        return false;
    }
}

bool plx_statreport_ep_work(void*) {
    uint64_t message = 0;
    while (PLX_mbi_receive(state.endpoint, &message, PLX_NO_WAIT) == PLX_OK)
        if (B::type_of(message) == PLX_STATREPORT_REFRESH && state.buffer)
            refresh();
    return false;
}

void reset_buffer() {
    plx_lock_guard guard(state.lock);
    state.used = sizeof(PLX_statreport_header);
    state.channel_count = 0;
    std::memset(state.buffer, 0, state.size);
    write_header();
    PLX_cache_clean(state.buffer, sizeof(PLX_statreport_header));
}

void plx_statreport_ep_power_callback(void*, uint32_t from, uint32_t to) {
    if (plx_power_is_cold_start(from, to)) {
        if (!state.preallocated) {
            const uint64_t wanted = platform::AlignUp<uint64_t>(PLX_config.statreport.size, kPage);
            PLX_mbi_send(state.endpoint, plx_ep_buffer_message(0, wanted), PLX_WAIT_FOREVER);
            PLX_semaphore_wait(&state.buffer_given);
            void* pointer = nullptr;
            PLX_transient* handle = nullptr;
            if (plx_transient_map_range(state.offered_address, state.offered_size, &pointer,
                                        &handle,
                                        PLX_TRANSIENT_COHERENT | PLX_TRANSIENT_FOLLOWS_POWER))
                return;
            state.handle = handle;
            state.buffer = static_cast<std::byte*>(pointer);
            state.size = state.offered_size;
            reset_buffer();
        } else {
            reset_buffer();
            PLX_mbi_send(state.endpoint, plx_ep_buffer_message(state.physical, state.size),
                         PLX_WAIT_FOREVER);
        }
        PLX_mbi_send(state.endpoint, kInitialised, PLX_WAIT_FOREVER);
    } else if (plx_power_is_cold_stop(from, to) && !state.preallocated) {
        plx_lock_guard guard(state.lock);
        if (state.handle)
            PLX_transient_release(state.handle);
        state.handle = nullptr;
        state.buffer = nullptr;
        state.size = 0;
        state.channel_count = 0;
    }
}

const channel_entry* find(uint64_t id) {
    for (uint32_t i = 0; i < state.channel_count; ++i)
        if (state.channels[i].id == id)
            return &state.channels[i];
    return nullptr;
}

}  // namespace

PLX_status PLX_statreport_add_channel(const PLX_statreport_descriptor& descriptor) {
    PLX_status status;
    {
        plx_workqueue_guard guard(&plx_ep_work);
        status = plx_statreport_append_channel(descriptor);
    }
    if (status == PLX_OK && !descriptor.state_names.empty())
        PLX_statreport_set_state_names(descriptor.id, 0,
                                       static_cast<uint32_t>(descriptor.state_names.size()),
                                       descriptor.state_names.data());
    return status;
}

bool PLX_statreport_has_channel(uint64_t id) {
    plx_lock_guard guard(state.lock);
    return find(id) != nullptr;
}

PLX_status PLX_statreport_set_state_names(uint64_t id, uint32_t first, uint32_t count,
                                          const char* const* names) {
    plx_lock_guard guard(state.lock);
    if (!state.buffer)
        return PLX_NO_OBJECT;
    const channel_entry* entry = find(id);
    if (!entry || first >= entry->entry_count)
        return PLX_NOT_FOUND;
    if (entry->kind == PLX_STATREPORT_SIMPLE)
        return PLX_NOT_APPLICABLE;
    auto* record = record_of(*entry);
    auto* values = reinterpret_cast<std::byte*>(record + 1);
    for (uint32_t j = 0; j < count && first + j < entry->entry_count; ++j) {
        const uint32_t index = first + j;
        uint64_t* slot =
            entry->kind == PLX_STATREPORT_STATES
                ? &(reinterpret_cast<PLX_statreport_state*>(values) + index)->name
                : &(reinterpret_cast<PLX_statreport_named_value*>(values) + index)->name;
        const char* name = names[j] ? names[j] : "";
        const uint64_t packed = PLX_statreport_pack({name, strnlen(name, 8)});
        if (*slot != packed) {
            *slot = packed;
            record->flags |= PLX_statreport_channel::kNameChanged;
        }
    }
    return PLX_OK;
}

PLX_status PLX_statreport_set_state_name(uint64_t id, uint32_t index, const char* name) {
    return PLX_statreport_set_state_names(id, index, 1, &name);
}

PLX_status plx_statreport_init() {
    state.preallocated = PLX_config.statreport.preallocated;
    if (PLX_status status = PLX_semaphore_init(&state.buffer_given))
        return status;
    PLX_work_init(&state.work, plx_statreport_ep_work, &state);
    if (PLX_status status = PLX_workqueue_add(&plx_ep_work, &state.work))
        return status;
    if (state.preallocated) {
        state.size = std::max<uint64_t>(
            kPage, platform::AlignUp<uint64_t>(PLX_config.statreport.size, kPage));
        state.buffer = static_cast<std::byte*>(PLX_aligned_alloc(kPage, state.size));
        if (!state.buffer)
            return PLX_NO_MEMORY;
        if (PLX_status status = PLX_vm_virt_to_phys(state.buffer, &state.physical))
            return status;
        reset_buffer();
    }
    if (PLX_status status =
            PLX_mbi_set_handler(state.endpoint, plx_statreport_ep_rx_handler, &state))
        return status;
    return PLX_power_add_transition_hook(plx_statreport_ep_power_callback, &state);
}
