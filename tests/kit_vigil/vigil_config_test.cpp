// The firmware these tests run: Vigil's system endpoints, with its system log and I/O reporting.

#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/vm.h"

namespace {
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000}};
constexpr PLX_vm_mapping_config kInitialMap[] = {
    {0x10000000, 0x10000000, 0x11000000, 0x11B},
    {0, 0, 0, 0},
};
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 8, 0, "management"}, {1, 8, 0, "crashlog"}, {2, 64, 0, "syslog"},
    {4, 8, 0, "statreporting"}, {8, 8, 0, "binlog"}, {0x20, 8, 0, "sensors"},
    {0, 0, 0, nullptr},
};
std::array<plx_vm_node, 32> nodes;
}  // namespace

constinit const PLX_firmware_config PLX_config{
    .version = "vigil-kit-test",
    .memory = {.page_shift = 14,
               .address_space_bits = 36,
               .memory_map = kMemoryMap,
               .initial_map = kInitialMap},
    .platform = {.timer_interrupt = 0x70000},
    .endpoints = kEndpoints,
    .crashlog = {.requested_size = 8192},
    .syslog = {.message_size = 128, .record_count = 16},
    .statreport = {.size = 0x4000},
};
constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = nodes;
PLX_patchbay _plx_patchbay_kit;
