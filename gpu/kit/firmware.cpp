// What the GPU firmware tells the kit about itself.

#include "kit/firmware.h"

namespace raster {
int RasterMain(int);
void MinimumPowerState(uint32_t state);
}  // namespace raster

namespace {

// kConfig passes this table on as a bare pointer with no count, so the row with the null name has
// to stay last.
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"},    {1, 8, 0, "crashlog"}, {0x20, 64, 0, "gfx_msgs"},
    {0x21, 1024, 0, "gfx_ints"}, {0, 0, 0, nullptr},
};

// A page_shift of 14 means 16 KiB pages. HostPointer shifts by address_space_bits: 39 puts the
// upper region's start at 0xFFFFFF8000000000.
constexpr PLX_firmware_config kConfig{
    .main = &raster::RasterMain,
    .version = "raster",
    .memory = {.page_shift = 14,
               .address_space_bits = 39,
               .ttbr_select = PLX_TTBR_UPPER,
               .runtime_size = 0xB4000,
               .private_size = 0x2000000000,
               .init_stack = 0x4000,
               .irq_stack = 0x4000},
    .endpoints = kEndpoints,
    .hooks = {.set_minimum_power_state = &raster::MinimumPowerState},
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);
