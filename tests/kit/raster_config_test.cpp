// The firmware these tests run: Raster's endpoint table, the RAM mapped at its own address.

#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/vm.h"

namespace {
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000}};
// The firmware's RAM at its own address, as its image would map it.
constexpr PLX_vm_mapping_config kInitialMap[] = {
    {0x10000000, 0x10000000, 0x11000000, 0x11B},
    {0, 0, 0, 0},
};
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"},
    {1, 8, 0, "crashlog"},
    {0x20, 64, 0, "gpu-message"},
    {0x21, 1024, 0, "gpu-interrupt"},
    {0, 0, 0, nullptr},
};
std::array<plx_vm_node, 32> nodes;
}  // namespace

constinit const PLX_firmware_config PLX_config{
    .version = "kit-system-test",
    .memory = {.page_shift = 14,
               .address_space_bits = 36,
               .memory_map = kMemoryMap,
               .initial_map = kInitialMap},
    .platform = {.timer_interrupt = 0x70000},
    .endpoints = kEndpoints,
    .crashlog = {.requested_size = 8192},
};
constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = nodes;
PLX_patchbay _plx_patchbay_kit;

