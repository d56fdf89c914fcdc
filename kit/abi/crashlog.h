#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/abi/bits.h"

constexpr uint32_t PLX_CRASHLOG_MAGIC = 0x434C4845;
constexpr uint32_t PLX_CRASHLOG_VERSION = 0x301;
constexpr size_t PLX_CRASHLOG_MINIMUM_SIZE = 1024;
constexpr uint8_t PLX_CRASHLOG_FILL = 0xEF;

enum PLX_crash_kind : uint32_t {
    PLX_CRASH_NONE = 0,
    PLX_CRASH_UNDEFINED = 1,
    PLX_CRASH_SUPERVISOR_CALL = 2,
    PLX_CRASH_INSTRUCTION_ABORT = 3,
    PLX_CRASH_DATA_ABORT = 4,
    PLX_CRASH_OTHER_EXCEPTION = 9,
    PLX_CRASH_SERROR = 10,
    PLX_CRASH_ABORT = 32,
    PLX_CRASH_FATAL_STOP = 33,
    PLX_CRASH_HOST_HALT = 34,
    PLX_CRASH_HOST_SNAPSHOT = 64,  // From this kind up the firmware carries on.
};

// On endpoint 1 the host sends a kind (34 or 64) to ask for a log, or this to clear the last one.
constexpr uint64_t PLX_CRASHLOG_CLEAR_REQUEST = 0x10000;

// Starts the log, and is repeated after the last section.
struct PLX_crashlog_header {
    static constexpr uint32_t kKindMask = 0xFF;
    static constexpr uint32_t kWriting = 0x100;
    static constexpr uint32_t kSecondCrash = 0x200;
    static constexpr uint32_t kTruncated = 0x800;

    uint32_t magic;
    uint32_t version;
    uint32_t length;
    uint32_t flags;
    uint64_t second_pc;
    uint32_t second_kind;
    uint32_t incomplete;  // All ones until the log is finished.
};
static_assert(sizeof(PLX_crashlog_header) == 32);

struct PLX_crashlog_section_header {
    uint32_t tag;
    uint32_t unused;
    uint32_t version;
    uint32_t length;  // This header and the body, padded to a multiple of 16.
};
static_assert(sizeof(PLX_crashlog_section_header) == 16);

constexpr uint32_t PLX_SECTION_MESSAGE = platform::FourCC("Cstr");
constexpr uint32_t PLX_SECTION_VERSION = platform::FourCC("Cver");
constexpr uint32_t PLX_SECTION_TIME = platform::FourCC("Ctim");
constexpr uint32_t PLX_SECTION_REGISTERS = platform::FourCC("Crg8");
constexpr uint32_t PLX_SECTION_CALL_STACK = platform::FourCC("Ccst");
constexpr uint32_t PLX_SECTION_MEMORY_MAP = platform::FourCC("Ccdp");
constexpr uint32_t PLX_SECTION_THREADS = platform::FourCC("Cplx");
constexpr uint32_t PLX_SECTION_MAILBOX = platform::FourCC("Cmbx");
constexpr uint32_t PLX_SECTION_CORE_FAULTS = platform::FourCC("CqsC");
constexpr uint32_t PLX_SECTION_POWER = platform::FourCC("Csta");

// 'Crg8'; the register frame follows.
struct PLX_crashlog_registers {
    static constexpr uint32_t kNoFrame = 0x10000;
    uint32_t kind_and_flags;
    uint32_t frame_length;
};

// 'Ccst'; 64-bit return addresses follow.
struct PLX_crashlog_call_stack {
    static constexpr uint32_t kWideAddresses = 1u << 31;
    static constexpr uint32_t kInterruptContext = 1u << 30;
    uint32_t thread_id;
    uint32_t flags;
};

// 'Ccdp' is an array of these.
struct [[gnu::packed]] PLX_crashlog_memory_range {
    uint64_t virtual_address;
    uint64_t physical_address;
    uint32_t size;
};
static_assert(sizeof(PLX_crashlog_memory_range) == 20);

// 'Cplx' has one of these for each thread, each followed by its backtrace.
struct PLX_crashlog_thread {
    static constexpr uint32_t kRunning = 1u << 31;
    uint32_t id;
    uint32_t base_priority;
    uint32_t effective_priority;
    uint32_t state;
    uint64_t wait_object;
    uint64_t stack_size;
    uint64_t stack_used;
    uint32_t backtrace_count;
    char name[28];
};
static_assert(sizeof(PLX_crashlog_thread) == 72 && offsetof(PLX_crashlog_thread, name) == 44);

// 'Cmbx'; trace records follow, oldest first.
struct PLX_crashlog_mailbox {
    static constexpr uint32_t kInboxRefused = 1;
    static constexpr uint32_t kOutboxRefused = 2;
    static constexpr uint32_t kNoSecondBlock = 4;
    uint32_t inbox_control;
    uint32_t inbox_mask;
    uint32_t outbox_control;
    uint32_t outbox_second_block;
    uint32_t flags;
    uint32_t reserved;
    uint32_t route;
};
static_assert(sizeof(PLX_crashlog_mailbox) == 28);

struct PLX_mbi_trace_record {
    uint64_t endpoint;
    uint64_t payload;
    uint64_t time_and_direction;  // Bits 0-1: 0 sent, 1 received.
};

// 'CqsC'
struct PLX_core_fault_record {
    uint64_t cache_error[3];  // Status, address, information.
    uint64_t core_error[3];
};

// 'Csta'
struct [[gnu::packed]] PLX_crashlog_power {
    uint64_t sleep_count;
    uint64_t wake_count;
    uint8_t duty_cycle;
};
static_assert(sizeof(PLX_crashlog_power) == 17);
