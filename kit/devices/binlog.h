#pragma once

// The structured log: binary records of a level, a timestamp, a format's identity and encoded
// arguments, through lock-free channel rings, a drain, and coalescing buffers of fixed slots that
// the host, a file or a byte stream takes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/devices/device.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"
#include "kit/kernel/workqueue.h"

// Format strings live in one section; a record names its format by the offset into it.
#define PLX_BINLOG_SECTION "_plx_log_strings"
#define PLX_BINLOG_FORMAT(text)                                                       \
    ([]() -> const char* {                                                            \
        [[gnu::section(PLX_BINLOG_SECTION), gnu::used]] static const char s[] = text; \
        return s;                                                                     \
    }())

constexpr size_t PLX_BINLOG_HEADER = 7;
constexpr size_t PLX_BINLOG_MAX_PAYLOAD = 511;
constexpr size_t PLX_BINLOG_ENTRY_HEADER = 6;  // u8 tag a, u8 tag b, u32 record count.
constexpr size_t PLX_BINLOG_STRING_LIMIT = 255;

// The 56-bit record header, little-endian in 7 bytes.
struct plx_binlog_header {
    static constexpr uint64_t kLevelMask = 7;
    static constexpr unsigned kTimeShift = 3;
    static constexpr uint64_t kTimeMask = (uint64_t{1} << 44) - 1;
    static constexpr unsigned kLengthShift = 47;
    static constexpr uint64_t kLengthMask = 0x1FF;

    static constexpr uint64_t make(uint32_t level, uint64_t ticks, uint32_t payload) {
        return (level & kLevelMask) | (ticks & kTimeMask) << kTimeShift |
               (uint64_t{payload} & kLengthMask) << kLengthShift;
    }
    static constexpr uint32_t level(uint64_t header) { return header & kLevelMask; }
    static constexpr uint32_t payload(uint64_t header) {
        return (header >> kLengthShift) & kLengthMask;
    }
    static constexpr uint64_t ticks(uint64_t header) { return (header >> kTimeShift) & kTimeMask; }
};

// Argument descriptor items: the type in bits 4-7 of the kind byte.
enum : uint8_t {
    PLX_BINLOG_SCALAR = 0,
    PLX_BINLOG_COUNT = 1,   // A u32: the length of the next data item; not encoded itself.
    PLX_BINLOG_STRING = 2,  // An 8-byte pointer to NUL-terminated text.
    PLX_BINLOG_DATA = 3,    // An 8-byte pointer.
};

// Encodes a descriptor into `out` (the payload after the format identifier). Returns the encoded
// length, 0 with `status` set when an item is of an unknown type or it does not fit.
size_t plx_binlog_encode(uint8_t* descriptor, std::span<uint8_t> out, PLX_status* status);

struct PLX_coalescing_buffer;
struct plx_dev_binlog_drain;

struct PLX_binlog_channel {
    uint8_t* ring = nullptr;  // Header {u8 2, u8 1, u32 data size}, then the data.
    std::atomic<uint64_t> read{0};
    std::atomic<uint64_t> write{0};
    uint8_t tag_a = 0;
    uint8_t tag_b = 0;
    std::atomic<uint8_t> minimum_level{0};
    uint64_t threshold = 0;
    plx_dev_binlog_drain* drain = nullptr;
    std::atomic<uint8_t>* pending = nullptr;
    PLX_coalescing_buffer* sink = nullptr;  // When set, records bypass the ring.

    uint32_t size() const;
    uint8_t* data() const { return ring + 6; }
};

// Lays the ring header in `block` and gives the channel its ring.
void plx_binlog_channel_set_ring(PLX_binlog_channel* channel, std::span<uint8_t> block);

void PLX_binlog_log(PLX_binlog_channel* channel, uint32_t level, const char* format,
                    uint8_t* descriptor);
inline void PLX_binlog_log_default(PLX_binlog_channel* channel, const char* format,
                                   uint8_t* descriptor) {
    PLX_binlog_log(channel, 4, format, descriptor);
}

struct PLX_coalescing_slot {
    uint64_t base;
    uint64_t capacity;
    uint64_t used;
    std::atomic<uint8_t> ready;
    std::atomic<uint8_t> in_flight;
};
static_assert(sizeof(PLX_coalescing_slot) == 32);

// The file writer context that the persistence layer fills.
struct PLX_log_file;
struct PLX_log_file_context {
    uint64_t reserved0;
    uint64_t capacity;
    uint64_t offset;
    uint32_t field;
    uint32_t reserved1;
    PLX_log_file* file;
    uint64_t reserved2;
};
static_assert(sizeof(PLX_log_file_context) == 48);

// A file object: slot 5 opens the next file into a context, slot 7 writes at an offset.
struct PLX_log_file_methods {
    void* reserved[5];
    PLX_status (*next_file)(PLX_log_file*, PLX_log_file_context*);
    void* reserved6;
    PLX_status (*write)(PLX_log_file*, PLX_log_file_context*, uint64_t offset, const void* buffer,
                        size_t* length, uint32_t flag);
};
struct PLX_log_file {
    const PLX_log_file_methods* methods;
};

// Appends at the context's offset; PLX_FULL when the file's capacity would be passed.
PLX_status plx_log_file_append(PLX_log_file_context* context, const void* buffer, size_t* length);

struct plx_binlog_identifier {
    uint8_t a;
    uint8_t b;
    uint8_t id[16];
    plx_binlog_identifier* next;
    plx_binlog_identifier** link;
};

enum : uint8_t { PLX_COALESCING_STREAM = 1, PLX_COALESCING_EACH_WRITE = 2 };

struct PLX_coalescing_buffer {
    uint64_t base = 0;
    uint64_t size = 0;
    PLX_coalescing_slot* slots = nullptr;
    uint32_t slot_count = 0;
    uint32_t current = 0;
    PLX_lock writer;
    PLX_status (*write)(PLX_coalescing_buffer*, uint8_t, uint8_t, size_t, const void*, size_t,
                        const void*) = nullptr;
    PLX_dev* stream = nullptr;
    uint8_t mode = 0;
    uint32_t metadata_period = 0;
    const uint8_t* metadata = nullptr;
    uint32_t metadata_length = 0;
    uint32_t metadata_counter = 0;
    uint8_t stream_minimum = 0;
    uint8_t store_minimum = 0;
    uint8_t hold = 0;
    uint64_t file_active = 0;
    PLX_log_file_context file = {};
    uint32_t file_index = 0;
    uint32_t file_count = 0;
    PLX_semaphore slot_ready;
    PLX_semaphore slot_freed;
    PLX_semaphore resumed;
    PLX_thread* flush_thread = nullptr;
    PLX_lock suspension;
    std::atomic<uint8_t> suspended{0};
    plx_list<plx_binlog_identifier> identifiers;
    std::atomic<uint32_t>* pending = nullptr;
    PLX_dev* provider = nullptr;
    PLX_dev* power = nullptr;
};

PLX_status plx_coalescing_buffer_write(PLX_coalescing_buffer* buffer, uint8_t tag_a, uint8_t tag_b,
                                       size_t length1, const void* piece1, size_t length2,
                                       const void* piece2);
PLX_status plx_binlog_init_slots(PLX_coalescing_buffer* buffer);
void PLX_coalescing_buffer_set_suspended(PLX_coalescing_buffer* buffer, bool suspended);
void plx_log_flush_thread(void* buffer);

// The drain device: control 1 (initialise), 12 (kick, a: channel), 32 (add channel, a: channel).
enum : uint32_t { PLX_BINLOG_KICK = 12, PLX_BINLOG_ADD_CHANNEL = 32 };
constexpr PLX_status PLX_BINLOG_KICK_DEFERRED = 2;

struct plx_dev_binlog_drain : PLX_dev {
    PLX_coalescing_buffer* buffer = nullptr;
    PLX_workqueue* queue = nullptr;
    uint32_t capacity = 0;  // At most 255.
    PLX_work work;
    PLX_binlog_channel** channels = nullptr;
    uint32_t count = 0;
};
extern const PLX_dev_method_table plx_dev_binlog_drain_methods;
