// The firmware that these tests run: Raster's endpoint table, with device registers and the
// host's buffers mapped in regions of their own.

#include "kit/firmware.h"

namespace {
constexpr PLX_vm_region_config kMemoryMap[] = {
    {PLX_VM_DEVICES, 0x800000000, 0x810000000},
    {PLX_VM_TRANSIENTS, 0x900000000, 0x910000000},
};
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"},         {1, 8, 0, "crashlog"}, {0x20, 64, 0, "gpu-message"},
    {0x21, 1024, 0, "gpu-interrupt"}, {0, 0, 0, nullptr},
};
std::array<plx_vm_node, 32> nodes;
std::array<PLX_transient, 16> transients;
}  // namespace

constinit const PLX_firmware_config PLX_config{
    .version = "kit-system-test",
    .memory = {.page_shift = 14, .address_space_bits = 36, .memory_map = kMemoryMap},
    .platform = {.timer_interrupt = 0x70000},
    .endpoints = kEndpoints,
    .crashlog = {.requested_size = 8192},
};
constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = nodes;
constinit const std::span<PLX_transient> plx_transient_pool = transients;
PLX_patchbay _plx_patchbay_kit;
plx_version_text PLX_client_version_string = plx_make_version_text("kit-system-test");
