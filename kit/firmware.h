#pragma once

// Turns a firmware's configuration into the variables and sections that the kit expects.

#include <algorithm>
#include <string_view>

#include "kit/boot/boot.h"
#include "kit/boot/mmu.h"
#include "kit/config.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"

constexpr PLX_patchbay plx_default_patchbay(const PLX_firmware_config& config) {
    PLX_patchbay patchbay;
    patchbay.runtime_size.value = config.memory.runtime_size;
    patchbay.private_size.value = config.memory.private_size;
    return patchbay;
}

constexpr plx_version_text plx_make_version_text(std::string_view version) {
    plx_version_text text{};
    std::ranges::copy(version.substr(0, text.size() - 1), text.begin());
    return text;
}

constexpr bool plx_config_is_valid(const PLX_firmware_config& config) {
    const PLX_memory_config& memory = config.memory;
    return config.main && (memory.page_shift == 12 || memory.page_shift == 14) &&
           memory.init_stack % 16 == 0 && memory.irq_stack % 16 == 0 &&
           memory.guarded_stack % 16 == 0;
}

// `config` is a constexpr PLX_firmware_config.
#define PLX_DEFINE_FIRMWARE(config)                                                               \
    static_assert(plx_config_is_valid(config));                                                   \
    constinit const PLX_firmware_config PLX_config = config;                                      \
    PLX_PATCHBAY PLX_patchbay _plx_patchbay_kit = plx_default_patchbay(config);                   \
    constinit plx_version_text PLX_client_version_string = plx_make_version_text(config.version); \
    static constinit std::array<plx_vm_node, config.memory.vm_nodes> plx_vm_node_storage{};       \
    constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = plx_vm_node_storage;  \
    static constinit std::array<PLX_transient, config.memory.transients> plx_transient_storage{}; \
    constinit const std::span<PLX_transient> plx_transient_pool = plx_transient_storage;          \
    PLX_ARCH_DEFINE_SECTIONS(config)
