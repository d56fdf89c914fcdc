#pragma once

// What the loader and the boot code leave for the firmware.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/abi/image.h"

extern "C" PLX_patchbay _plx_patchbay_kit;

// Adds a firmware's own loader value:
//     PLX_PATCHBAY PLX_patchbay_record<platform::FourCC("UQID"), uint64_t> unique_id;
#define PLX_PATCHBAY [[gnu::section("_plx_patchbay"), gnu::used]] constinit

// The run-time memory behind the image, mapped read-write: give it to PLX_heap_add_pool. The host
// can reach it, on every target.
std::span<std::byte> PLX_boot_free_memory();

// Empty unless the firmware expects boot arguments and the host gave some.
std::span<const std::byte> PLX_boot_args();
void plx_vm_release_boot_args(uint64_t page);

// What the entry code leaves for the bootstrap. Addresses are virtual; the MMU is on when the
// entry code built tables, and off otherwise.
struct plx_boot_state {
    uint64_t data_slide;   // Where the data lies minus where it was linked.
    uint64_t tables_base;  // The page-table area.
    uint64_t tables_end;
    uint64_t table_size;     // One table: one page.
    uint64_t upper_base;     // Of the upper region, when the firmware uses it.
    uint64_t boot_argument;  // The physical address of the boot-argument page, or 0.
    uint64_t tables_used;    // By the entry code, from the start of the area.
};
// Sets up the processor, the data, the page tables and virtual memory, runs the static
// initialisers and calls main. On the initial stack, with interrupts masked.
[[noreturn]] void plx_bootstrap(const plx_boot_state& state);

// 2 to 12. An unknown core is fatal.
uint32_t plx_arch_get_cpu_type();
void plx_arch_configure_cpu();

extern "C" const char PLX_kit_version_string[];
using plx_version_text = std::array<char, 64>;
extern "C" plx_version_text PLX_client_version_string;
constexpr uint32_t PLX_KIT_VERSION[] = {1, 0, 10};
