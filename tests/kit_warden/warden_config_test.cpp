// The firmware these tests run: Warden's system endpoints, with its kernel trace.

#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"

namespace {
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000},
                                               {PLX_VM_TRANSIENTS, 0x900000000, 0x910000000}};
constexpr PLX_vm_mapping_config kInitialMap[] = {
    {0x10000000, 0x10000000, 0x11000000, 0x11B},
    {0, 0, 0, 0},
};
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"},       {2, 256, 0, "syslog"},
    {3, 64, 0, "evtrace"},    {4, 64, 0, "statreporting"}, {0x20, 32, 0, "power"},
    {0, 0, 0, nullptr},
};
std::array<plx_vm_node, 32> nodes;
std::array<PLX_transient, 16> transients;
}  // namespace

constinit const PLX_firmware_config PLX_config{
    .version = "not set",
    .memory = {.page_shift = 14,
               .address_space_bits = 36,
               .memory_map = kMemoryMap,
               .initial_map = kInitialMap},
    .platform = {.timer_interrupt = 0x70000},
    .endpoints = kEndpoints,
    .crashlog = {.requested_size = 4096},
    .syslog = {.message_size = 128, .record_count = 16},
};
constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = nodes;
constinit const std::span<PLX_transient> plx_transient_pool = transients;
PLX_patchbay _plx_patchbay_kit;
