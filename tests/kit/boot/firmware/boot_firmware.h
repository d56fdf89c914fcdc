#pragma once

// The kit's boot image: a firmware that brings the kit up as a real one does, greets the host,
// and then serves the test port's commands. Its configuration differs only in the granule.

#include "kit/config.h"
#include "kit/devices/vm.h"
#include "tests/kit/boot/firmware/port.h"

namespace kit_boot {

int Main(int);

inline constexpr PLX_vm_region_config kMemoryMap[] = {
    {PLX_VM_DEVICES, 0x800000000, 0x810000000},
    {PLX_VM_TRANSIENTS, 0x900000000, 0x910000000},
};
inline constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"},
    {1, 8, 0, "crashlog"},
    {4, 8, 0, "statreport"},
    {0, 0, 0, nullptr},
};

constexpr PLX_firmware_config Config(uint32_t page_shift) {
    return {
        .main = Main,
        .version = page_shift == 12 ? "kit-boot 4K" : "kit-boot 16K",
        .uuid = {0x6b, 0x69, 0x74, 0x2d, 0x62, 0x6f, 0x6f, 0x74, 0, 0, 0, 0, 0, 0, 0,
                 static_cast<uint8_t>(page_shift)},
        .memory = {.page_shift = page_shift,
                   .address_space_bits = 36,
                   .runtime_size = 0x0200'0000,
                   .page_tables = 32,
                   .heap_size = 0x40000,
                   .init_stack = 0x4000,
                   .irq_stack = 0x2000,
                   .memory_map = kMemoryMap},
        .platform = {.wrapper_address = kWrapperBase,
                     .wrapper_size = kWrapperSize,
                     .core_address = kCoreBase},
        .endpoints = kEndpoints,
        .crashlog = {.requested_size = 8192},
        // The 4 KB image accounts time and may record trace words, as the neural firmware does.
        .tracelist = static_cast<uint8_t>(page_shift == 12 ? 0x3E : 0),
    };
}

// A firmware whose memory lies in the upper region only and whose tables change only in the
// guarded mode, as Raster's.
inline constexpr uint64_t kGuardedLinkAddress = 0xFFFFFF8040000000;
inline constexpr PLX_vm_region_config kGuardedMemoryMap[] = {
    {PLX_VM_DEVICES, 0xFFFFFF8800000000, 0xFFFFFF8810000000},
    {PLX_VM_TRANSIENTS, 0xFFFFFF8900000000, 0xFFFFFF8910000000},
};
// Where the guarded mapping command puts the last page of the host's RAM, which the host's own
// buffers leave alone.
inline constexpr uint64_t kGuardedWindow = 0xFFFFFF8A00000000;
inline constexpr uint64_t kGuardedPage = kHostRamBase + kHostRamSize - 0x4000;

constexpr PLX_firmware_config GuardedConfig() {
    PLX_firmware_config config = Config(14);
    config.version = "kit-boot guarded";
    config.uuid[14] = 'g';
    config.memory.address_space_bits = 39;
    config.memory.ttbr_select = PLX_TTBR_UPPER;
    config.memory.private_size = 0x2000000000;
    config.memory.guarded_stack = 0x2000;
    config.memory.memory_map = kGuardedMemoryMap;
    return config;
}

}  // namespace kit_boot

// Loads q0-q31 with values made from `seed`, waits until `*flag` is set, and returns how many of
// them then differ from what was loaded. On the build machine it only waits: its threads keep
// their vector registers in the process's own context switch.
extern "C" uint32_t kit_boot_vector_registers_survive(volatile uint32_t* flag, uint64_t seed);
// Loads q0-q31 with other values.
extern "C" void kit_boot_clobber_vector_registers(uint64_t seed);
// Calls `function(argument)` with x19-x28, d8-d15, FPCR and FPSR loaded with values made from
// `seed`, and returns how many of them differ from what was loaded when it returns. On the build
// machine it only calls.
extern "C" uint32_t kit_boot_call_keeping(void (*function)(void*), void* argument, uint64_t seed);
