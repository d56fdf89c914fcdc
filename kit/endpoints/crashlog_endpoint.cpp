// Endpoint 1: the host's buffer for the crash log, and the host's requests for a log.

#include <algorithm>

#include "kit/abi/mailbox.h"
#include "kit/boot/arch.h"
#include "kit/config.h"
#include "kit/devices/mbi.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/crashlog.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint32_t kMemoryMapVersion = 0x200;
constexpr uint32_t kEndpoint = plx_mbi_endpoint_id(0, PLX_ENDPOINT_CRASHLOG);

struct plx_crashlog_endpoint {
    uint64_t host_address = 0;
    uint32_t endpoint = kEndpoint;
    PLX_transient* handle = nullptr;
    void* mapped = nullptr;
    uint64_t size = 0;
    bool local = false;
    // Set while the power thread waits for the host's answer to its buffer request: only then is
    // a message that is not a request kept for it.
    volatile bool awaiting_answer = false;
};

plx_crashlog_endpoint endpoint_record;
bool endpoint_set_up = false;

struct memory_map_writer {
    std::span<std::byte>* body;
    size_t written;
};

bool put_range(memory_map_writer& out, uint64_t address, uint64_t physical, uint64_t size) {
    const PLX_crashlog_memory_range range{address, physical, static_cast<uint32_t>(size)};
    if (!plx_crashlog_put(*out.body, range))
        return false;
    out.written += sizeof(range);
    return true;
}

size_t write_memory_map(void*, std::span<std::byte> body) {
    memory_map_writer out{&body, 0};
    const plx_image_layout& image = plx_arch_image_layout();
    for (const plx_address_range& part : {image.text, image.data}) {
        uint64_t physical = 0;
        PLX_vm_virt_to_phys(part.start, &physical);
        if (!put_range(out, part.start, physical, part.size()))
            return out.written;
    }
    for (uint32_t region : {0u, 2u, 3u, 4u, 5u, 6u})
        plx_vm_visit_nodes(
            region,
            [](const plx_vm_node& node, void* argument) {
                auto& writer = *static_cast<memory_map_writer*>(argument);
                const uint64_t address = node.first_page << 12;
                uint64_t physical = 0;
                PLX_vm_virt_to_phys(address, &physical);
                put_range(writer, address, physical, node.page_count << 12);
            },
            &out);
    return out.written;
}

bool plx_crashlog_ep_rx_handler(void* argument, uint64_t payload) {
    const uint64_t request = PLX_mbi_message::payload.get(payload);
    if (request == PLX_CRASH_HOST_HALT || request == PLX_CRASH_HOST_SNAPSHOT) {
        plx_crashlog_message_log(static_cast<uint32_t>(request));
        return true;
    }
    if (request == PLX_CRASHLOG_CLEAR_REQUEST) {
        plx_crashlog_clear();
        return true;
    }
    // The host's answer to a buffer request; one that nothing asked for is dropped, so that
    // unasked messages can neither fill the queue nor be taken for a later answer.
    return !static_cast<const plx_crashlog_endpoint*>(argument)->awaiting_answer;
}

void drop_buffer(plx_crashlog_endpoint& record) {
    plx_crashlog_set_buffer(nullptr, 0);
    if (record.handle)
        PLX_transient_release(record.handle);
    record.handle = nullptr;
    record.mapped = nullptr;
    record.host_address = 0;
}

void fetch_buffer(plx_crashlog_endpoint& record) {
    record.mapped = nullptr;
    uint64_t answer = 0;
    // An extra answer to an earlier request is not the answer to this one.
    while (PLX_mbi_receive(record.endpoint, &answer, PLX_NO_WAIT) == PLX_OK) {
    }
    record.awaiting_answer = true;
    PLX_mbi_send(record.endpoint, plx_ep_buffer_message(0, record.size), PLX_WAIT_FOREVER);
    const PLX_status received = PLX_mbi_receive(record.endpoint, &answer, PLX_WAIT_FOREVER);
    record.awaiting_answer = false;
    if (received != PLX_OK)
        return;
    const uint64_t address = PLX_ep_buffer_message::address_of(answer);
    const uint64_t size = PLX_ep_buffer_message::size_of(answer);
    void* pointer = nullptr;
    PLX_transient* handle = nullptr;
    // The host's buffer need not fill whole pages of the kit's granule: the pages around it are
    // mapped. It stays mapped, so that a crash can write without asking for the mapping first.
    if (plx_transient_map_range(address, size, &pointer, &handle,
                                PLX_TRANSIENT_COHERENT | PLX_TRANSIENT_FOLLOWS_POWER))
        return;
    if (plx_crashlog_set_buffer(pointer, size) != PLX_OK) {
        PLX_transient_release(handle);
        return;
    }
    PLX_transient_clean_range(handle, 0, size);
    record.handle = handle;
    record.mapped = pointer;
    record.host_address = address;
    record.size = size;
}

void plx_crashlog_ep_power_callback(void* argument, uint32_t from, uint32_t to) {
    auto& record = *static_cast<plx_crashlog_endpoint*>(argument);
    if (plx_power_is_cold_start(from, to)) {
        if (record.local)
            PLX_mbi_send(record.endpoint, plx_ep_buffer_message(record.host_address, record.size),
                         PLX_WAIT_FOREVER);
        else
            fetch_buffer(record);
    } else if (plx_power_is_cold_stop(from, to) && !record.local) {
        drop_buffer(record);
    }
}

PLX_status set_up_local_buffer(plx_crashlog_endpoint& record) {
    const PLX_crashlog_config& config = PLX_config.crashlog;
    void* buffer = config.local_buffer;
    const bool allocated = !buffer;
    if (allocated) {
        buffer = PLX_aligned_alloc(kPage, record.size);
        if (!buffer)
            return PLX_NO_MEMORY;
    }
    uint64_t physical = 0;
    PLX_status status = PLX_vm_virt_to_phys(buffer, &physical);
    if (status == PLX_OK)
        status = plx_crashlog_set_buffer(buffer, record.size);
    if (status != PLX_OK) {
        if (allocated)
            PLX_free(buffer);
        return status;
    }
    record.mapped = buffer;
    record.host_address = physical;
    return PLX_OK;
}

}  // namespace

namespace {

uint32_t complete(void* buffer, size_t length) {
    plx_crashlog_endpoint& record = endpoint_record;
    if (record.handle)
        PLX_transient_clean_range(record.handle, 0,
                                  platform::AlignUp<uint64_t>(length, PLX_cache_get_line_size()));
    else
        PLX_cache_clean(buffer, length);
    const uint64_t message = plx_ep_buffer_message(record.host_address, length);
    // The host takes the outbox's records in its own time: keep offering while it is full.
    PLX_status status;
    do
        status = PLX_mbi_send(record.endpoint, message, PLX_NO_WAIT);
    while (status == PLX_FULL);
    return status;
}

// The host's buffer lies behind a transient mapping, which a crash must be able to reach.
void begin() {
    plx_transients_enable();
}

constexpr plx_crashlog_transport kTransport{begin, complete};

}  // namespace

PLX_status plx_crashlog_ep_init() {
    if (endpoint_set_up)
        return PLX_OK;
    plx_crashlog_register_kit_sections();
    if (PLX_status status = PLX_crashlog_register_section(PLX_SECTION_MEMORY_MAP, kMemoryMapVersion,
                                                          write_memory_map, nullptr))
        return status;
    plx_crashlog_endpoint& record = endpoint_record;
    const PLX_crashlog_config& config = PLX_config.crashlog;
    record.local = config.is_local;
    record.size = config.local_buffer ? config.requested_size
                                      : platform::AlignUp<uint64_t>(config.requested_size, kPage);
    if (record.local)
        if (PLX_status status = set_up_local_buffer(record))
            return status;
    if (PLX_status status =
            PLX_mbi_set_handler(record.endpoint, plx_crashlog_ep_rx_handler, &record))
        return status;
    if (PLX_status status = PLX_power_add_transition_hook(plx_crashlog_ep_power_callback, &record))
        return status;
    plx_crashlog_set_transport(&kTransport);
    endpoint_set_up = true;
    return PLX_OK;
}
