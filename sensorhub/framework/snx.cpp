// The framework's records, messages, lookups and data callbacks.

#include "sensorhub/framework/snx.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kit/devices/log.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/semaphore.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"

uint8_t gSNXCalibrationBoot = 0;

namespace {

std::span<SNXServiceRecord> g_table;
SNXServiceRecord** g_public = nullptr;
uint32_t g_public_count = 0;

// The data-callback pool, shared by every service. Entry 0 is never used: index 0 ends a list.
struct SNXDataCallbackEntry {
    SNXArg context;  // 0: free.
    SNXDataCallback callback;
    SNXArg argument;
    uint16_t next;
};
constexpr uint32_t kPoolSize = 64;
SNXDataCallbackEntry g_pool[kPoolSize];
SNXTimingRecord* g_timing = nullptr;
PLX_lock g_pool_lock;
PLX_semaphore g_pool_idle;
std::atomic<uint32_t> g_notifications{0};

SNXTimingRecord* timing_of(uint32_t index) {
    if (!g_timing) {
        g_timing = static_cast<SNXTimingRecord*>(PLX_calloc(kPoolSize, sizeof(SNXTimingRecord)));
        if (!g_timing)
            return nullptr;
    }
    return &g_timing[index];
}

void call_entry(uint32_t index, SNXServiceRecord* record, const void* header, uint32_t headerLength,
                const void* data, uint32_t length, uint32_t flags) {
    const SNXDataCallbackEntry& entry = g_pool[index];
    SNXTimingRecord* timing = timing_of(index);
    const uint64_t start = PLX_timebase_get_ticks();
    entry.callback(entry.argument, record, header, headerLength, data, length, flags);
    if (timing)
        timing->add(start, PLX_timebase_get_ticks());
}

// The pool lock, then no notification running.
class ExclusivePool {
public:
    ExclusivePool() {
        taken_ = PLX_lock_lock(&g_pool_lock) == PLX_OK;
        while (g_notifications.load() != 0)
            PLX_semaphore_wait_timeout(&g_pool_idle, 1000);
    }
    ExclusivePool(const ExclusivePool&) = delete;
    ~ExclusivePool() {
        if (taken_)
            PLX_lock_unlock(&g_pool_lock);
    }

private:
    bool taken_;
};

struct SyncState {
    SNXStatus status;
    volatile uint8_t done;
};

SNXStatus sync_completion(void* argument, SNXMessageContext*, SNXStatus status, const SNXIovec*,
                          uint32_t) {
    auto* state = static_cast<SyncState*>(argument);
    state->status = status;
    state->done = 1;
    return kSNXSuccess;
}

}  // namespace

void SNX_set_service_table(std::span<SNXServiceRecord> table) {
    g_table = table;
}

std::span<SNXServiceRecord> SNX_service_table() {
    return g_table;
}

std::span<SNXServiceRecord* const> SNX_public_services() {
    return {g_public, g_public_count};
}

void SNX_build_public_table() {
    uint32_t count = 0;
    for (const SNXServiceRecord& r : g_table)
        count += !(r.flags & kSNXRecordDisabled);
    PLX_free(g_public);
    g_public = static_cast<SNXServiceRecord**>(PLX_calloc(count ? count : 1, sizeof(void*)));
    if (!g_public)
        SNX_panic_with_location("snx", __LINE__, count);
    g_public_count = 0;
    for (uint32_t pass = 0; pass < 2; ++pass)
        for (SNXServiceRecord& r : g_table) {
            if (r.flags & kSNXRecordDisabled)
                continue;
            const bool isPrivate = r.flags & kSNXRecordPrivate;
            if (isPrivate == (pass == 1))
                g_public[g_public_count++] = &r;
        }
}

uint32_t SNX_iovec_total_length(const SNXIovec* pieces, uint32_t count) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += pieces[i].length;
    return static_cast<uint32_t>(total);
}

SNXStatus SNX_service_send_message(SNXServiceRecord* record, uint32_t message, SNXArg a, SNXArg b,
                                   SNXArg c, SNXArg d, SNXArg e) {
    if (!record)
        return SNX_tollgate("snx", __LINE__, kSNXErrorNoService);
    SyncState state{kSNXSuccess, 0};
    SNXMessageContext context{
        .completion = sync_completion, .argument = &state, .message = message};
    if (record->handler)
        record->handler(record->object, a, b, c, d, &context, e);
    else
        state.done = 1;
    if (!state.done)
        RunLoop::current()->runUntil(&state.done);
    return state.status;
}

int SNX_service_find(uint32_t usagePage, uint32_t usage, SNXServiceRecord** out) {
    if (!out) {
        SNX_tollgate("snx", __LINE__, kSNXErrorBadArgument);
        return 0;
    }
    for (SNXServiceRecord* r : SNX_public_services()) {
        if (r->flags & kSNXRecordPrivate)
            continue;
        if (r->type == 0xffffffff)
            SNX_panic_with_location("snx", __LINE__, r->type);
        if (r->object && r->object->matches(usagePage, usage)) {
            *out = r;
            return 1;
        }
    }
    return 0;
}

int SNX_service_find_by_name(const char* name, SNXServiceRecord** out) {
    if (!name || !out)
        return 0;
    for (SNXServiceRecord* r : SNX_public_services())
        if (r->name && std::strcmp(r->name, name) == 0) {
            *out = r;
            return 1;
        }
    return 0;
}

int SNX_service_find_by_id(uint32_t id, SNXServiceRecord** out) {
    if (!out)
        return 0;
    for (SNXServiceRecord* r : SNX_public_services())
        if (r->id == id) {
            *out = r;
            return 1;
        }
    return 0;
}

SNXServiceRecord* SNX_service_named(const char* name) {
    SNXServiceRecord* record = nullptr;
    return SNX_service_find_by_name(name, &record) ? record : nullptr;
}

SNXStatus SNX_service_set_property(SNXServiceRecord* record, uint32_t id, const void* value,
                                   uint32_t size, void* client) {
    if (!record || !value || size == 0)
        return SNX_tollgate("snx", __LINE__, kSNXErrorBadArgument);
    if (size > kSNXMaxPropertySize)
        return kSNXErrorTooLarge;
    uint8_t request[4 + kSNXMaxPropertySize];
    std::memcpy(request, &id, 4);
    std::memcpy(request + 4, value, size);
    return SNX_service_send_message(record, kMsgSetProperty, reinterpret_cast<SNXArg>(request),
                                    4 + size, 0, 0, reinterpret_cast<SNXArg>(client));
}

SNXStatus SNX_service_get_property(SNXServiceRecord* record, uint32_t id, void* out, uint32_t* size,
                                   void* client) {
    if (!record || !out || !size)
        return SNX_tollgate("snx", __LINE__, kSNXErrorBadArgument);
    return SNX_service_send_message(record, kMsgGetProperty, reinterpret_cast<SNXArg>(&id), 4,
                                    reinterpret_cast<SNXArg>(out), reinterpret_cast<SNXArg>(size),
                                    reinterpret_cast<SNXArg>(client));
}

SNXStatus SNX_service_write_data(SNXServiceRecord* record, const void* data, uint32_t size,
                                 void* client) {
    if (!record || !data)
        return SNX_tollgate("snx", __LINE__, kSNXErrorBadArgument);
    return SNX_service_send_message(record, kMsgWriteData, 0, reinterpret_cast<SNXArg>(data), size,
                                    0, reinterpret_cast<SNXArg>(client));
}

SNXStatus SNX_service_transact_data(SNXServiceRecord* record, uint32_t tag, const void* data,
                                    uint32_t size, void* client, void* reply, uint32_t capacity) {
    if (!record || !data || size == 0)
        return SNX_tollgate("snx", __LINE__, kSNXErrorBadArgument);
    SNXReplyDescriptor descriptor{reply, capacity, 0};
    return SNX_service_send_message(record, kMsgTransactData, tag, reinterpret_cast<SNXArg>(data),
                                    size, reinterpret_cast<SNXArg>(&descriptor),
                                    reinterpret_cast<SNXArg>(client));
}

SNXStatus SNX_service_register_data_callback(SNXServiceRecord* record, SNXDataCallback callback,
                                             SNXArg argument, SNXArg context) {
    if (!record || !callback || !argument || !context)
        return SNX_tollgate("snx", __LINE__, kSNXErrorBadArgument);
    ExclusivePool exclusive;
    uint16_t* link = &record->callbacks;
    for (uint16_t i = *link; i; i = g_pool[i].next) {
        const SNXDataCallbackEntry& e = g_pool[i];
        if (e.context == context && e.callback == callback && e.argument == argument)
            return kSNXSuccess;
        link = &g_pool[i].next;
    }
    uint16_t free = 0;
    for (uint16_t i = 1; i < kPoolSize && !free; ++i)
        if (!g_pool[i].context)
            free = i;
    if (!free)
        SNX_panic_with_location("snx", __LINE__, kPoolSize);
    g_pool[free] = {context, callback, argument, 0};
    if (SNXTimingRecord* timing = timing_of(free))
        *timing = {};
    *link = free;
    return kSNXSuccess;
}

void SNX_service_unregister_endpoint_callback(SNXServiceRecord* record, SNXArg argument,
                                              SNXArg context) {
    if (!record || !context) {
        SNX_tollgate("snx", __LINE__, kSNXErrorBadArgument);
        return;
    }
    ExclusivePool exclusive;
    for (uint16_t* link = &record->callbacks; *link; link = &g_pool[*link].next) {
        SNXDataCallbackEntry& e = g_pool[*link];
        if (e.context == context && e.argument == argument &&
            e.callback == SNX_endpoint_forward_data) {
            const uint16_t index = *link;
            *link = e.next;
            g_pool[index] = {};
            return;
        }
    }
}

void SNX_service_release_callbacks(SNXServiceRecord* record) {
    ExclusivePool exclusive;
    for (uint16_t i = record->callbacks; i;) {
        const uint16_t next = g_pool[i].next;
        g_pool[i] = {};
        i = next;
    }
    record->callbacks = 0;
}

void SNX_callback_pool_begin() {
    const bool taken = PLX_lock_lock(&g_pool_lock) == PLX_OK;
    g_notifications.fetch_add(1);
    if (taken)
        PLX_lock_unlock(&g_pool_lock);
}

void SNX_callback_pool_end() {
    if (g_notifications.fetch_sub(1) == 1)
        PLX_semaphore_signal(&g_pool_idle);
}

namespace {

bool by_reference(uint32_t code) {
    return code == 224 || code == 238 || code == 244 || code == 247;
}

}  // namespace

bool SNX_notification_fits(uint32_t code, uint32_t size) {
    return by_reference(code) || size <= kSNXNotifyFrameSize - sizeof(SNXSubPacketHeader);
}

void SNX_service_notify_clients(SNXServiceRecord* record, uint32_t code, uint32_t flags,
                                uint64_t timestamp, const void* data, uint32_t size) {
    if (!record)
        return;
    SNXSubPacketHeader header;
    SNX_subpacket_header_init(&header, code, size);
    header.timestamp = timestamp;
    if ((code & 0xC0) == 0xC0)
        flags |= 0x80;
    const bool byReference = by_reference(code);
    alignas(8) uint8_t frame[kSNXNotifyFrameSize];
    const void* passed = data;
    uint32_t passedLength = size;
    const void* headerPassed = &header;
    if (!byReference) {
        if (size > kSNXNotifyFrameSize - sizeof header)
            SNX_panic_with_location("snx", __LINE__, size);
        std::memcpy(frame, &header, sizeof header);
        if (size)
            std::memcpy(frame + sizeof header, data, size);
        passed = frame;
        passedLength = sizeof header + size;
        headerPassed = frame;
    }
    SNX_callback_pool_begin();
    for (uint16_t i = record->callbacks; i; i = g_pool[i].next)
        call_entry(i, record, headerPassed, sizeof header, passed, passedLength, flags);
    SNX_callback_pool_end();
}

void SNX_service_notify_data(SNXServiceRecord* record, uint32_t flags, uint64_t timestamp,
                             const void* data, uint32_t size) {
    SNX_service_notify_clients(record, kCodeDataNotification, flags, timestamp, data, size);
}

bool SNX_service_deliver_to(SNXServiceRecord* record, SNXArg key, const void* packet,
                            uint32_t length, uint32_t flags) {
    for (uint16_t i = record->callbacks; i; i = g_pool[i].next)
        if (g_pool[i].context == key) {
            call_entry(i, record, packet, sizeof(SNXSubPacketHeader), packet, length, flags);
            return true;
        }
    return false;
}

bool SNX_service_deliver_to_subscriber(SNXServiceRecord* record, uint8_t type, const void* header,
                                       const void* data, uint32_t length, uint32_t flags) {
    for (uint16_t i = record->callbacks; i; i = g_pool[i].next)
        if (g_pool[i].callback != SNX_endpoint_forward_data &&
            *reinterpret_cast<const uint8_t*>(g_pool[i].context) == type) {
            call_entry(i, record, header, sizeof(SNXSubPacketHeader), data, length, flags);
            return true;
        }
    return false;
}

void SNX_service_broadcast(uint32_t event, SNXArg a, SNXArg b, SNXArg c, SNXArg d) {
    for (SNXServiceRecord* r : SNX_public_services())
        SNX_service_send_message(r, kMsgEvent, event, a, b, c, d);
}

SNXStatus SNX_message_already_completed(void*, SNXMessageContext* context, SNXStatus,
                                        const SNXIovec*, uint32_t) {
    SNX_panic_with_message("snx", __LINE__, "command already completed");
    (void)context;
}

SNXStatus SNX_message_complete(SNXMessageContext* context, SNXStatus status, const SNXIovec* pieces,
                               uint32_t count) {
    if (!context)
        SNX_panic_with_location("snx", __LINE__, 0);
    if (status == kSNXSuccess && context->reply && count && pieces[0].base != context->reply) {
        uint32_t used = 0;
        for (uint32_t i = 0; i < count && used < context->replyCapacity; ++i) {
            const uint32_t n = static_cast<uint32_t>(
                pieces[i].length < context->replyCapacity - used ? pieces[i].length
                                                                 : context->replyCapacity - used);
            std::memcpy(static_cast<uint8_t*>(context->reply) + used, pieces[i].base, n);
            used += n;
        }
        context->replySize = used;
    }
    const SNXCompletion completion = context->completion;
    void* argument = context->argument;
    context->completion = SNX_message_already_completed;
    context->argument = nullptr;
    return completion(argument, context, status, pieces, count);
}

SNXStatus SNX_message_complete_buffer(SNXMessageContext* context, SNXStatus status,
                                      const void* buffer, uint32_t size) {
    const SNXIovec piece{buffer, size};
    return SNX_message_complete(context, status, &piece, buffer ? 1 : 0);
}

uint64_t SNX_get_current_timestamp() {
    return PLX_timebase_get_time();
}

void SNX_panic_with_location(const char* file, uint32_t line, uint64_t value) {
    PLX_abort("[%s:%d]%s<%p> %#lx", file, static_cast<int>(line),
              " assert: ", __builtin_return_address(0), static_cast<unsigned long>(value));
}

void SNX_panic_with_message(const char* file, uint32_t line, const char* text) {
    PLX_abort("[%s:%d]%s<%p> %s", file, static_cast<int>(line),
              " assert: ", __builtin_return_address(0), text ? text : "");
}

void SNX_log(uint32_t level, const char* file, uint32_t line, const char* format, ...) {
    if (_plx_power.local_state.load() != PLX_POWER_RUNNING)
        return;
    va_list arguments;
    va_start(arguments, format);
    PLX_log_v(level, file, line, format, arguments);
    va_end(arguments);
}

SNXStatus SNX_tollgate(const char* file, uint32_t line, SNXStatus status) {
    uint8_t packed[34];
    VGL_binlog_log(5, PLX_BINLOG_FORMAT("[%s:%d] Tollgate: %s error: %x"),
                   binlog_pack_str_u32_str_u32(packed, file, line, " ", status));
    return status;
}

SNXStatus SNX_reply_u32(void* out, uint32_t* size, uint32_t value) {
    if (!out || !size || *size < 4)
        return kSNXErrorBadArgument;
    std::memcpy(out, &value, 4);
    *size = 4;
    return kSNXSuccess;
}

void SNX_subpacket_header_init(SNXSubPacketHeader* header, uint32_t code, uint32_t length,
                               uint32_t type, uint32_t tag) {
    if (!header)
        return;
    header->length = length;
    header->version = kSNXPacketVersion;
    header->type = static_cast<uint8_t>(type << 4);
    header->code = static_cast<uint16_t>(code);
    header->tag = static_cast<uint16_t>(tag);
    header->timestamp = SNX_get_current_timestamp();
    header->flags = 0;
    header->replySize = type == kSubPacketCommand ? kSNXCommandReplySize : 0;
}

void SNX_packet_header_init(SNXPacketHeader* header, uint16_t sequence, uint64_t timestamp) {
    header->version = kSNXPacketVersion;
    header->sequence = sequence;
    std::memset(header->zero, 0, sizeof header->zero);
    header->timestamp = timestamp;
}
