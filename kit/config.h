#pragma once

// What a firmware tells the kit about itself. In one source file:
//
//     constexpr PLX_firmware_config kConfig{.main = raster_main, ...};
//     PLX_DEFINE_FIRMWARE(kConfig);   // From kit/firmware.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// A row of the endpoint table. A row with a queue length of 0 ends the table early.
struct PLX_endpoint_config {
    uint32_t number;  // 0-8 are the system's, 0x20 and up the application's.
    uint32_t queue_length;
    uint8_t flag;
    const char* name;
};

// A row of `vmMemoryMap`: virtual addresses [start, end) belong to a PLX_vm_region.
struct PLX_vm_region_config {
    uint32_t region;
    uint64_t start;
    uint64_t end;
};

// A row of `vmInitialMap`: mapped before main.
struct PLX_vm_mapping_config {
    uint64_t virtual_start;
    uint64_t physical_start;
    uint64_t virtual_end;
    uint32_t attributes;
};

enum PLX_ttbr_select : uint8_t {
    PLX_TTBR_LOWER = 1,
    PLX_TTBR_UPPER = 2,
    PLX_TTBR_BOTH = 3,
};

struct PLX_memory_config {
    uint32_t page_shift = 14;          // 14 or 12.
    uint32_t address_space_bits = 36;  // Of each translation region.
    PLX_ttbr_select ttbr_select = PLX_TTBR_LOWER;
    uint32_t runtime_size = 0;  // 'RTSZ': the image and the free memory behind it.
    uint64_t private_size = 0;  // 'T1Ps': the start of the upper region that is not the host's.
    uint32_t page_tables = 16;  // The image's own pool, used when the loader gives none.
    uint32_t vm_nodes = 16;     // Preallocated; more come from the heap.
    uint32_t transients = 16;   // Descriptors.
    uint32_t heap_size = 0;     // The heap's first pool.
    uint32_t init_stack = 0x4000;
    uint32_t irq_stack = 0x1000;
    uint32_t guarded_stack = 0;  // Non-zero: page tables change only in the guarded mode.
    // The bus range of the host's memory, the only memory whose addresses the host may hand over
    // for its buffers; a size of 0 leaves them unchecked.
    uint64_t host_memory_base = 0;
    uint64_t host_memory_size = 0;
    std::span<const PLX_vm_region_config> memory_map = {};
    std::span<const PLX_vm_mapping_config> initial_map = {};
};

struct PLX_core_control_config {
    uint32_t field_a = 0;
    uint32_t field_b = 0;
    uint32_t mode = 0;
    bool enable = false;
    bool second_enable = false;
};

// Addresses are physical. The loader's 'WrAd' and 'CpAd' override them; 'IOBA' and 'IOSZ' apply
// when `io_size` is 0.
struct PLX_platform_config {
    uint64_t wrapper_address = 0;
    uint64_t wrapper_size = 0;
    uint64_t core_address = 0;
    uint64_t io_base = 0;
    uint64_t io_size = 0;
    PLX_core_control_config core_control = {};
    uint32_t thread_time_slots = 0;  // 1-256; anything else means 32.
    uint32_t timer_interrupt = 0x70000;
    uint32_t timer_second_interrupt = 0;
    // A nap keeps the core's state only if the processor reports retention (Warden).
    bool nap_needs_retention = false;
};

struct PLX_crashlog_config {
    uint32_t requested_size = 8192;
    bool is_local = false;  // The buffer is ours and is announced, not requested.
    void* local_buffer = nullptr;
};

struct PLX_syslog_config {
    uint32_t message_size = 128;  // A multiple of 4.
    uint32_t record_count = 32;
    bool shared = false;  // The ring is ours and is offered to the host.
    std::span<std::byte> preset_buffer = {};
};

struct PLX_statreport_config {
    uint32_t size = 0x4000;
    bool preallocated = false;
};

// Bits of `_PLX_tracekit_tracelist`; 0 leaves time accounting out altogether.
enum : uint8_t {
    PLX_TRACEKIT_RUN_TIME = 2,
    PLX_TRACEKIT_MASKED_TIME = 4,
    PLX_TRACEKIT_EXCLUDE = 8,
    PLX_TRACEKIT_BUFFER = 16,
};

// All optional.
struct PLX_firmware_hooks {
    // PLX_platform_clear_zerofill: returns 1 if it cleared the zero-fill area itself.
    uint32_t (*clear_zerofill)() = nullptr;
    // arm_copy_init_data: places the initialised data.
    void (*copy_init_data)(const void* source, size_t length) = nullptr;
    // PLX_platform_set_minimum_power_state: before each nap, with 1 in the deep nap mode, else 0.
    void (*set_minimum_power_state)(uint32_t value) = nullptr;
    // PLX_platform_crashlog_complete of a firmware without endpoint 1. Interrupts are masked.
    uint32_t (*crashlog_complete)(void* buffer, size_t length) = nullptr;
    // Runs before a crash log is written, to stop a watchdog.
    void (*crashlog_begin)() = nullptr;
};

// A thread that _plx_scheduler_init_quantum creates.
struct PLX_static_thread {
    const char* name;
    void (*entry)(void*);
    void* argument;
    void* stack;
    size_t stack_size;
    uint32_t priority;
};

struct PLX_firmware_config {
    int (*main)(int) = nullptr;  // Called on the initial stack with interrupts masked.
    const char* version = "not set";
    std::array<uint8_t, 16> uuid = {};
    PLX_memory_config memory = {};
    PLX_platform_config platform = {};
    std::span<const PLX_endpoint_config> endpoints = {};  // `PLX_platform_mbi_config`
    // The stack of "plx_ep_work", where the endpoints' handlers run: a multiple of 16.
    uint32_t endpoint_work_stack = 2048;
    PLX_crashlog_config crashlog = {};
    PLX_syslog_config syslog = {};
    PLX_statreport_config statreport = {};
    uint8_t tracelist = 0;
    bool expects_boot_args = false;
    PLX_firmware_hooks hooks = {};
    std::span<const PLX_static_thread> threads = {};
};

extern "C" const PLX_firmware_config PLX_config;
