// Structured log channels, the drain, and the coalescing buffers behind them.

#include "kit/devices/binlog.h"

#include <algorithm>
#include <cstring>

#include "kit/devices/crc.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"

// The start of the format strings' section; absent in a firmware that has none.
extern "C" [[gnu::weak]] const char __start__plx_log_strings[];

namespace {

constexpr uint32_t kMaxDrainChannels = 255;
constexpr uint8_t kRingMagic[2] = {2, 1};
constexpr uint32_t kMetadataLevel = 1;
constexpr uint32_t kStreamTransfer = 0x8000 | PLX_XFER_MEM_TO_DEV;
constexpr uint8_t kNullText[] = {'<', 'n', 'u', 'l', 'l', '>'};

uint8_t type_of(uint8_t kind) {
    return kind >> 4;
}

bool may_block() {
    return PLX_arch_in_thread_context() && PLX_are_interrupts_enabled();
}

uint64_t read_header(const uint8_t* bytes) {
    uint64_t header = 0;
    for (size_t i = 0; i < PLX_BINLOG_HEADER; ++i)
        header |= uint64_t{bytes[i]} << (8 * i);
    return header;
}

void store_header(uint8_t* bytes, uint64_t header) {
    for (size_t i = 0; i < PLX_BINLOG_HEADER; ++i)
        bytes[i] = static_cast<uint8_t>(header >> (8 * i));
}

}  // namespace

size_t plx_binlog_encode(uint8_t* descriptor, std::span<uint8_t> out, PLX_status* status) {
    *status = PLX_OK;
    const uint8_t count = descriptor[1];
    // Sizing: measure every string and data item, and keep the lengths in the size bytes.
    size_t encoded = 2;
    size_t strings = 0;
    uint32_t next_data = 0;
    uint8_t kept = 0;
    uint8_t* item = descriptor + 2;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t kind = item[0];
        uint8_t* data = item + 2;
        switch (type_of(kind)) {
        case PLX_BINLOG_SCALAR:
            encoded += 2 + item[1];
            item = data + item[1];
            ++kept;
            break;
        case PLX_BINLOG_COUNT:
            std::memcpy(&next_data, data, 4);
            item = data + 4;
            break;
        case PLX_BINLOG_STRING: {
            const char* text;
            std::memcpy(&text, data, sizeof(text));
            const size_t length = text ? strnlen(text, PLX_BINLOG_STRING_LIMIT) : sizeof(kNullText);
            item[1] = static_cast<uint8_t>(length);
            encoded += 2 + 4;
            strings += length;
            item = data + 8;
            ++kept;
            break;
        }
        case PLX_BINLOG_DATA: {
            const uint32_t length = std::min<uint32_t>(next_data, 255);
            item[1] = static_cast<uint8_t>(length);
            next_data = 0;
            encoded += 2 + length;
            item = data + 8;
            ++kept;
            break;
        }
        default:
            *status = PLX_NOT_APPLICABLE;
            return 0;
        }
    }
    if (encoded + strings > out.size()) {
        *status = PLX_TOO_SMALL;
        return 0;
    }
    // Writing.
    uint8_t* at = out.data();
    uint8_t* string_area = out.data() + encoded;
    uint16_t string_offset = 0;
    *at++ = descriptor[0];
    *at++ = kept;
    item = descriptor + 2;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t kind = item[0];
        const uint8_t size = item[1];
        uint8_t* data = item + 2;
        switch (type_of(kind)) {
        case PLX_BINLOG_SCALAR:
            *at++ = kind;
            *at++ = size;
            std::memcpy(at, data, size);
            at += size;
            item = data + size;
            break;
        case PLX_BINLOG_COUNT:
            item = data + 4;
            break;
        case PLX_BINLOG_STRING: {
            const char* text;
            std::memcpy(&text, data, sizeof(text));
            *at++ = kind;
            *at++ = 4;
            const uint16_t length = size;
            std::memcpy(at, &string_offset, 2);
            std::memcpy(at + 2, &length, 2);
            at += 4;
            std::memcpy(string_area + string_offset,
                        text ? static_cast<const void*>(text) : kNullText, length);
            string_offset = static_cast<uint16_t>(string_offset + length);
            item = data + 8;
            break;
        }
        case PLX_BINLOG_DATA: {
            const uint8_t* source;
            std::memcpy(&source, data, sizeof(source));
            *at++ = kind;
            *at++ = size;
            if (size && source)
                std::memcpy(at, source, size);
            else if (size)
                std::memset(at, 0, size);
            at += size;
            item = data + 8;
            break;
        }
        }
    }
    return encoded + strings;
}

uint32_t PLX_binlog_channel::size() const {
    uint32_t bytes;
    std::memcpy(&bytes, ring + 2, 4);
    return bytes;
}

void plx_binlog_channel_set_ring(PLX_binlog_channel* channel, std::span<uint8_t> block) {
    block[0] = kRingMagic[0];
    block[1] = kRingMagic[1];
    const uint32_t size = static_cast<uint32_t>(block.size() - 6);
    std::memcpy(block.data() + 2, &size, 4);
    std::memset(block.data() + 6, 0, size);
    channel->ring = block.data();
    channel->read = 0;
    channel->write = 0;
}

void PLX_binlog_log(PLX_binlog_channel* channel, uint32_t level, const char* format,
                    uint8_t* descriptor) {
    if (!channel)
        return;
    uint8_t payload[PLX_BINLOG_MAX_PAYLOAD + 1];
    const uint32_t identifier =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(format) -
                              reinterpret_cast<uintptr_t>(__start__plx_log_strings));
    std::memcpy(payload, &identifier, 4);
    PLX_status status = PLX_OK;
    const size_t encoded =
        descriptor ? plx_binlog_encode(descriptor, std::span(payload).subspan(4), &status) : 0;
    if (status != PLX_OK)
        return;
    const size_t length = encoded + 4;
    if (level < channel->minimum_level || length > PLX_BINLOG_MAX_PAYLOAD)
        return;
    const uint64_t ticks = PLX_timebase_get_ticks();
    uint8_t header[PLX_BINLOG_HEADER];
    store_header(header, plx_binlog_header::make(level, ticks, static_cast<uint32_t>(length)));

    if (channel->sink) {
        channel->sink->write(channel->sink, channel->tag_a, channel->tag_b, PLX_BINLOG_HEADER,
                             header, length, payload);
        return;
    }
    const uint64_t size = channel->size();
    const uint64_t record = length + PLX_BINLOG_HEADER;
    if (record >= size)
        return;
    uint64_t read, w, next;
    bool fits;
    do {
        read = channel->read.load();
        w = channel->write.load();
        next = (w + record) % size;
        // The ring never fills to the last byte: the write position never meets the read one.
        fits =
            !((w < read && (next >= read || next < w)) || (w > read && next < w && next >= read));
    } while (fits && !channel->write.compare_exchange_weak(w, next));
    if (fits) {
        uint8_t* data = channel->data();
        auto put = [&](uint64_t at, const uint8_t* bytes, size_t n) {
            for (size_t i = 0; i < n; ++i)
                data[(at + i) % size] = bytes[i];
        };
        put(w + 1, header + 1, PLX_BINLOG_HEADER - 1);
        put(w + PLX_BINLOG_HEADER, payload, length);
        // The first byte last: it is the commit mark.
        std::atomic_ref<uint8_t>(data[w]).store(header[0], std::memory_order_release);
    } else {
        next = w;
    }
    if ((next + size - read) % size >= channel->threshold && channel->drain)
        PLX_dev_control(channel->drain, PLX_BINLOG_KICK, channel);
}

// The drain.

namespace {

bool drain_work(void* argument) {
    auto& drain = *static_cast<plx_dev_binlog_drain*>(argument);
    PLX_binlog_channel* channel = nullptr;
    for (uint32_t i = 0; i < drain.count && !channel; ++i)
        if (drain.channels[i]->pending && drain.channels[i]->pending->load())
            channel = drain.channels[i];
    if (!channel)
        return false;
    channel->pending->store(0);
    uint8_t* data = channel->data();
    const uint64_t size = channel->size();
    const uint64_t start = channel->read.load();
    const uint64_t end = channel->write.load();
    uint64_t at = start;
    uint64_t walked = 0;
    while (at != end) {
        uint8_t header_bytes[PLX_BINLOG_HEADER];
        for (size_t i = 0; i < PLX_BINLOG_HEADER; ++i)
            header_bytes[i] = data[(at + i) % size];
        if (!header_bytes[0])
            break;  // Reserved, not yet committed.
        const uint64_t record =
            plx_binlog_header::payload(read_header(header_bytes)) + PLX_BINLOG_HEADER;
        walked += record;
        if (walked >= size)
            PLX_abort("Corrupt log channel");
        at = (at + record) % size;
    }
    if (walked < channel->threshold)
        return true;
    PLX_coalescing_buffer* buffer = drain.buffer;
    if (start + walked <= size) {
        plx_coalescing_buffer_write(buffer, channel->tag_a, channel->tag_b, walked, data + start, 0,
                                    nullptr);
        std::memset(data + start, 0, walked);
    } else {
        const uint64_t first = size - start;
        plx_coalescing_buffer_write(buffer, channel->tag_a, channel->tag_b, first, data + start,
                                    walked - first, data);
        std::memset(data + start, 0, first);
        std::memset(data, 0, walked - first);
    }
    channel->read = at;
    return true;
}

PLX_status drain_control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    auto& drain = *static_cast<plx_dev_binlog_drain*>(device);
    switch (code) {
    case PLX_DEV_INIT:
        if (drain.capacity > kMaxDrainChannels)
            return PLX_BAD_ARGUMENT;
        drain.channels = PLX_new_array<PLX_binlog_channel*>(std::max<uint32_t>(drain.capacity, 1));
        if (!drain.channels)
            return PLX_NO_MEMORY;
        PLX_work_init(&drain.work, drain_work, &drain);
        if (PLX_status status = PLX_workqueue_add(drain.queue, &drain.work))
            return status;
        return PLX_workqueue_signal(&drain.work);
    case PLX_BINLOG_KICK: {
        // A thread that masked interrupts cannot have the work signalled: it would reschedule.
        if (PLX_arch_in_thread_context() && !PLX_are_interrupts_enabled())
            return PLX_BINLOG_KICK_DEFERRED;
        auto* channel = a.as<PLX_binlog_channel*>();
        if (channel->pending)
            channel->pending->store(1);
        return PLX_workqueue_signal(&drain.work);
    }
    case PLX_BINLOG_ADD_CHANNEL: {
        plx_workqueue_guard guard(drain.queue);
        if (drain.count >= drain.capacity)
            return PLX_FULL;
        auto* channel = a.as<PLX_binlog_channel*>();
        channel->pending = PLX_new<std::atomic<uint8_t>>(uint8_t{0});
        if (!channel->pending)
            return PLX_NO_MEMORY;
        channel->drain = &drain;
        drain.channels[drain.count++] = channel;
        return PLX_OK;
    }
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

}  // namespace

PLX_METHOD_TABLE PLX_dev_method_table plx_dev_binlog_drain_methods{.control = drain_control};

// The coalescing buffer.

namespace {

uint8_t* slot_bytes(const PLX_coalescing_slot& slot) {
    return PLX_vm_pointer<uint8_t>(slot.base);
}

// Calls `visit(record, length)` for each record of a run of records.
template <typename Visit>
uint32_t for_each_record(uint8_t* records, size_t total, Visit visit) {
    uint32_t count = 0;
    for (size_t at = 0; at + PLX_BINLOG_HEADER <= total;) {
        const size_t length =
            plx_binlog_header::payload(read_header(records + at)) + PLX_BINLOG_HEADER;
        if (at + length > total)
            break;
        visit(records + at, length);
        at += length;
        ++count;
    }
    return count;
}

uint32_t level_of(const uint8_t* record) {
    return plx_binlog_header::level(read_header(record));
}

// Writes to the stream device; the CRC that follows covers what the device took.
void stream_write(PLX_dev* stream, const void* bytes, size_t length) {
    size_t taken = length;
    PLX_dev_transfer(stream, kStreamTransfer, const_cast<void*>(bytes), &taken);
    const uint32_t crc = plx_crc32({static_cast<const std::byte*>(bytes), std::min(taken, length)});
    size_t crc_length = sizeof(crc);
    PLX_dev_transfer(stream, kStreamTransfer, const_cast<uint32_t*>(&crc), &crc_length);
}

void stream_chunk_header(PLX_dev* stream, uint8_t a, uint8_t b, uint32_t count) {
    uint8_t header[PLX_BINLOG_ENTRY_HEADER] = {a, b};
    std::memcpy(header + 2, &count, 4);
    stream_write(stream, header, sizeof(header));
}

void stream_metadata_record(PLX_dev* stream, uint8_t a, uint8_t b, const uint8_t* payload,
                            size_t length) {
    uint8_t record[PLX_BINLOG_HEADER + PLX_BINLOG_MAX_PAYLOAD];
    length = std::min(length, PLX_BINLOG_MAX_PAYLOAD);
    store_header(record, plx_binlog_header::make(kMetadataLevel, PLX_timebase_get_ticks(),
                                                 static_cast<uint32_t>(length)));
    std::memcpy(record + PLX_BINLOG_HEADER, payload, length);
    stream_chunk_header(stream, a, b, 1);
    stream_write(stream, record, PLX_BINLOG_HEADER + length);
}

void stream_metadata(PLX_coalescing_buffer& buffer, uint8_t a, uint8_t b) {
    stream_metadata_record(buffer.stream, a, b, buffer.metadata, buffer.metadata_length);
    uint8_t identifiers[PLX_BINLOG_MAX_PAYLOAD];
    size_t length = 1;
    uint8_t k = 0;
    for (const plx_binlog_identifier* id = buffer.identifiers.head;
         id && length + 18 <= sizeof(identifiers); id = id->next, ++k) {
        identifiers[length] = id->a;
        identifiers[length + 1] = id->b;
        std::memcpy(identifiers + length + 2, id->id, 16);
        length += 18;
    }
    identifiers[0] = k;
    stream_metadata_record(buffer.stream, a, b, identifiers, length);
}

struct writer_lock {
    PLX_lock& lock;
    PLX_status status;
    explicit writer_lock(PLX_lock& l)
        : lock(l), status(may_block() ? PLX_lock_lock(&l) : PLX_lock_try(&l)) {}
    ~writer_lock() { release(); }
    void release() {
        if (status == PLX_OK)
            PLX_lock_unlock(&lock);
        status = PLX_BUSY;
    }
    PLX_status retake() { return status = PLX_lock_lock(&lock); }
    bool held() const { return status == PLX_OK || status == PLX_ALREADY_HELD; }
};

void advance(PLX_coalescing_buffer& buffer) {
    buffer.current = (buffer.current + 1) % buffer.slot_count;
}

}  // namespace

PLX_status plx_coalescing_buffer_write(PLX_coalescing_buffer* buffer, uint8_t tag_a, uint8_t tag_b,
                                       size_t length1, const void* piece1, size_t length2,
                                       const void* piece2) {
    PLX_coalescing_buffer& b = *buffer;
    if (!b.stream && !b.hold)
        return 2;
    if (!b.slots || !b.slot_count)
        return PLX_NOT_READY;
    writer_lock lock(b.writer);
    if (!lock.held())
        return PLX_NOT_READY;
    const size_t total = length1 + length2;
    PLX_coalescing_slot* slot;
    for (;;) {
        slot = &b.slots[b.current];
        if (total + PLX_BINLOG_ENTRY_HEADER > slot->capacity)
            PLX_abort("Trying to log entries bigger than a coalescing buffer (size=%zu, avail=%zu)",
                      total + PLX_BINLOG_ENTRY_HEADER, static_cast<size_t>(slot->capacity));
        if (slot->ready || slot->in_flight) {
            if (!may_block() || b.suspended)
                return PLX_FULL;
            while (slot->ready || slot->in_flight) {
                lock.release();
                PLX_semaphore_wait(&b.slot_freed);
                lock.retake();
            }
            PLX_semaphore_signal(&b.slot_freed);  // Others may be waiting for another slot.
            continue;
        }
        if (slot->used + total + PLX_BINLOG_ENTRY_HEADER <= slot->capacity)
            break;
        if (!b.hold) {
            advance(b);
            b.slots[b.current].used = 0;
            continue;
        }
        if (PLX_arch_in_thread_context() && !PLX_are_interrupts_enabled())
            return PLX_FULL;
        slot->ready = 1;
        advance(b);
        PLX_semaphore_signal(&b.slot_ready);
    }
    if (b.power)
        PLX_dev_control(b.power, 27, 0, 1);

    uint8_t* entry = slot_bytes(*slot) + slot->used;
    uint8_t* records = entry + PLX_BINLOG_ENTRY_HEADER;
    if (length1)
        std::memcpy(records, piece1, length1);
    if (length2)
        std::memcpy(records + length1, piece2, length2);

    if (b.mode == PLX_COALESCING_STREAM && b.stream) {
        if (b.metadata_length && b.metadata_counter >= b.metadata_period) {
            stream_metadata(b, tag_a, tag_b);
            b.metadata_counter = 0;
        } else {
            ++b.metadata_counter;
        }
        uint32_t streamed = 0;
        for_each_record(records, total,
                        [&](uint8_t* r, size_t) { streamed += level_of(r) >= b.stream_minimum; });
        stream_chunk_header(b.stream, tag_a, tag_b, streamed);
        for_each_record(records, total, [&](uint8_t* r, size_t n) {
            if (level_of(r) >= b.stream_minimum)
                stream_write(b.stream, r, n);
        });
    }

    const uint8_t minimum =
        b.mode == PLX_COALESCING_EACH_WRITE ? b.stream_minimum : b.store_minimum;
    size_t kept_bytes = 0;
    uint32_t kept = 0;
    for_each_record(records, total, [&](uint8_t* r, size_t n) {
        if (level_of(r) < minimum)
            return;
        std::memmove(records + kept_bytes, r, n);
        kept_bytes += n;
        ++kept;
    });
    if (kept) {
        entry[0] = tag_a;
        entry[1] = tag_b;
        std::memcpy(entry + 2, &kept, 4);
        slot->used += kept_bytes + PLX_BINLOG_ENTRY_HEADER;
        if (b.mode == PLX_COALESCING_EACH_WRITE) {
            slot->ready = 1;
            advance(b);
            PLX_semaphore_signal(&b.slot_ready);
        }
    }
    PLX_cache_clean(entry, kept_bytes + PLX_BINLOG_ENTRY_HEADER);
    if (b.power)
        PLX_dev_control(b.power, 21, 0, 0);
    return PLX_OK;
}

PLX_status plx_binlog_init_slots(PLX_coalescing_buffer* buffer) {
    PLX_free(buffer->slots);
    buffer->slots = nullptr;
    if (!buffer->slot_count)
        return PLX_BAD_ARGUMENT;
    buffer->slots = PLX_new_array<PLX_coalescing_slot>(buffer->slot_count);
    if (!buffer->slots)
        return PLX_NO_MEMORY;
    const uint64_t capacity = buffer->size / buffer->slot_count;
    for (uint32_t i = 0; i < buffer->slot_count; ++i) {
        buffer->slots[i].base = buffer->base + i * capacity;
        buffer->slots[i].capacity = capacity;
    }
    buffer->current = 0;
    return PLX_OK;
}

void PLX_coalescing_buffer_set_suspended(PLX_coalescing_buffer* buffer, bool suspended) {
    if (buffer->suspended == suspended)
        return;
    {
        plx_lock_guard guard(buffer->suspension);
        buffer->suspended = suspended;
        if (!suspended) {
            PLX_semaphore_signal(&buffer->resumed);
            return;
        }
    }
    if (!buffer->file_active && buffer->provider)
        PLX_dev_control(buffer->provider, 4, buffer);
}

PLX_status plx_log_file_append(PLX_log_file_context* context, const void* buffer, size_t* length) {
    if (context->offset + *length > context->capacity)
        return PLX_FULL;
    PLX_status status =
        context->file->methods->write(context->file, context, context->offset, buffer, length, 1);
    if (status == PLX_OK)
        context->offset += *length;
    return status;
}

namespace {

[[noreturn]] void file_failure(PLX_status status, size_t size, size_t written) {
    PLX_abort("0x%08x: Failed to write logs to file (size=%zu, written=%zu)\n", status, size,
              written);
}

// Writes the ready slots to the file, oldest first. On a full file it moves on to the next file
// and writes the same slot there.
void write_slots_to_file(PLX_coalescing_buffer& b) {
    for (uint32_t i = 1; i <= b.slot_count; ++i) {
        PLX_coalescing_slot& slot = b.slots[(b.current + i) % b.slot_count];
        if (!slot.ready)
            continue;
        for (;;) {
            size_t written = slot.used;
            const PLX_status status =
                b.file.file ? plx_log_file_append(&b.file, slot_bytes(slot), &written) : PLX_FULL;
            if (status == PLX_OK) {
                if (written < slot.used)
                    file_failure(status, slot.used, written);
                break;
            }
            if (status != PLX_FULL)
                file_failure(status, slot.used, written);
            if (!b.file.file)
                file_failure(PLX_BAD_ARGUMENT, slot.used, 0);
            PLX_log_file* file = b.file.file;
            if (PLX_status next = file->methods->next_file(file, &b.file))
                file_failure(next, slot.used, 0);
            b.file_index = b.file_count ? (b.file_index + 1) % b.file_count : 0;
            // The persistence layer has just filled the context for the next file: it is kept,
            // and the slot goes there.
        }
        slot.used = 0;
        slot.ready = 0;
        PLX_semaphore_signal(&b.slot_freed);
    }
}

}  // namespace

void plx_log_flush_thread(void* argument) {
    PLX_coalescing_buffer& b = *static_cast<PLX_coalescing_buffer*>(argument);
    for (;;) {
        PLX_semaphore_wait(&b.slot_ready);
        if (!b.hold) {
            if (b.stream)
                PLX_dev_control(b.stream, 12, &b);
            continue;
        }
        plx_lock_guard guard(b.suspension);
        bool waited = false;
        while (b.suspended) {
            PLX_lock_unlock(&b.suspension);
            PLX_semaphore_wait(&b.resumed);
            PLX_lock_lock(&b.suspension);
            waited = true;
        }
        if (waited)
            PLX_semaphore_signal(&b.resumed);
        if (!b.file_active) {
            if (b.provider)
                PLX_dev_control(b.provider, 12, &b);
            continue;
        }
        write_slots_to_file(b);
    }
}
