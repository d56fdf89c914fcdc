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

// 2 to 12. An unknown core is fatal.
uint32_t plx_arch_get_cpu_type();
void plx_arch_configure_cpu();

extern "C" const char PLX_kit_version_string[];
using plx_version_text = std::array<char, 64>;
extern "C" plx_version_text PLX_client_version_string;
constexpr uint32_t PLX_KIT_VERSION[] = {1, 0, 10};
