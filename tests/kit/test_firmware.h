#pragma once

// What a kit test binary declares as its firmware: the memory every scenario uses (device and
// transient regions, the RAM mapped at its own address), and one macro for the rest.
//
//     constexpr PLX_endpoint_config kEndpoints[] = {...};
//     KIT_TEST_FIRMWARE(kit_testing::Firmware("name", kEndpoints));

#include <array>
#include <span>

#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"

namespace kit_testing {

inline constexpr PLX_vm_region_config kMemoryMap[] = {
    {PLX_VM_DEVICES, 0x800000000, 0x810000000},
    {PLX_VM_TRANSIENTS, 0x900000000, 0x910000000},
    {PLX_VM_WINDOWS, 0xA00000000, 0xA10000000},
};
inline constexpr PLX_vm_mapping_config kInitialMap[] = {
    {0x10000000, 0x10000000, 0x11000000, 0x11B},
    {0, 0, 0, 0},
};

constexpr PLX_firmware_config Firmware(const char* version,
                                       std::span<const PLX_endpoint_config> endpoints) {
    return {
        .version = version,
        .memory = {.page_shift = 14,
                   .address_space_bits = 36,
                   .memory_map = kMemoryMap,
                   .initial_map = kInitialMap},
        .platform = {.timer_interrupt = 0x70000},
        .endpoints = endpoints,
        .crashlog = {.requested_size = 8192},
        .syslog = {.message_size = 128, .record_count = 16},
        .statreport = {.size = 0x4000},
    };
}

}  // namespace kit_testing

#define KIT_TEST_FIRMWARE(config)                                                           \
    constinit const PLX_firmware_config PLX_config = config;                                \
    static std::array<plx_vm_node, 32> kit_test_nodes;                                      \
    constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = kit_test_nodes; \
    static std::array<PLX_transient, 16> kit_test_transients;                               \
    constinit const std::span<PLX_transient> plx_transient_pool = kit_test_transients;      \
    PLX_patchbay _plx_patchbay_kit
