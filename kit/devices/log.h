#pragma once

// PLX_log, the kit's formatted log, and the structured-log endpoint device that lends the host
// the coalescing buffers of the structured log.

#include <cstdarg>
#include <cstdint>

#include "kit/devices/binlog.h"
#include "kit/devices/device.h"
#include "kit/kernel/workqueue.h"

// Flags word: bits 0-2 the level (0 fatal, 1-4 logged, 5-7 dropped); bit 30 never waits.
constexpr uint32_t PLX_LOG_FATAL = 0;
constexpr uint32_t PLX_LOG_LEVEL_MASK = 7;
constexpr uint32_t PLX_LOG_NEVER_WAIT = 1u << 30;

// Any context.
[[gnu::format(printf, 4, 5)]] void PLX_log(uint32_t flags, const char* file, uint32_t line,
                                           const char* format, ...);
void PLX_log_v(uint32_t flags, const char* file, uint32_t line, const char* format,
               va_list arguments);
#define PLX_LOG(level, ...) PLX_log((level), __FILE__, __LINE__, __VA_ARGS__)

// Allocates the thread key of the re-entry guard; the system log's set-up calls it.
PLX_status plx_log_init();

enum : uint32_t {
    PLX_LOG_MBI_WAIT_FLUSHED = 4,  // a: the buffer.
    PLX_LOG_MBI_ANNOUNCE = 12,     // a: the buffer.
    PLX_LOG_MBI_REGISTER = 48,     // a: the buffer.
};

constexpr uint32_t PLX_LOG_MBI_MAX_CHANNELS = 15;

struct plx_dev_log_mbi : PLX_dev {
    uint32_t endpoint = 0;
    uint32_t capacity = 0;
    PLX_workqueue* queue = nullptr;  // The endpoint work queue unless set.
    PLX_work work;
    PLX_coalescing_buffer** channels = nullptr;
    uint32_t count = 0;
    uint32_t suspend = 0;
};
extern const PLX_dev_method_table plx_dev_log_mbi_methods;

// The endpoint's messages: the payload whole, the channel in its top bits.
struct plx_log_mbi_message {
    static constexpr uint64_t kBuffer = 1;
    static constexpr uint64_t kSlot = 2;
    static constexpr unsigned kChannelShift = 60;
    static constexpr unsigned kTypeShift = 56;
    static constexpr unsigned kSizeShift = 36;
    static constexpr uint64_t kSizeMask = (uint64_t{1} << 20) - 1;
    static constexpr uint64_t kValueMask = (uint64_t{1} << 36) - 1;

    static constexpr uint64_t make(uint32_t channel, uint64_t type, uint64_t size, uint64_t value) {
        return uint64_t{channel & 15} << kChannelShift | (type & 15) << kTypeShift |
               (size & kSizeMask) << kSizeShift | (value & kValueMask);
    }
    static constexpr uint32_t channel(uint64_t m) {
        return static_cast<uint32_t>(m >> kChannelShift);
    }
    static constexpr uint64_t type(uint64_t m) { return (m >> kTypeShift) & 15; }
    static constexpr uint64_t size(uint64_t m) { return (m >> kSizeShift) & kSizeMask; }
    static constexpr uint64_t value(uint64_t m) { return m & kValueMask; }
};
