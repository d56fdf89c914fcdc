// Raster's image: the kit's configuration of this firmware, and its main.

#include "gpu/kit/kit_port.h"
#include "kit/devices/platform.h"
#include "kit/endpoints/endpoints.h"
#include "kit/firmware.h"
#include "kit/kernel/interrupt.h"

namespace {

raster::KitPort port;
raster::Raster firmware(port);

int RasterMain(int) {
    // The kit: its devices, the power state running, its endpoints; then interrupts.
    PLX_dev_control(&PLX_dev_platform, PLX_DEV_INIT);
    plx_endpoints_start();
    PLX_enable_all_interrupts();
    // The start-up thread becomes the background thread.
    PLX_thread* background = PLX_thread_create("gvx_background", nullptr, nullptr, nullptr, 0, 15);
    raster::StartOnKit(port, firmware, background);
    port.Loop(raster::Thread::kBackground);
}

void MinimumPowerState(uint32_t state) {
    firmware.MinimumPowerState(state);
}

constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"},    {1, 8, 0, "crashlog"}, {0x20, 64, 0, "gfx_msgs"},
    {0x21, 1024, 0, "gfx_ints"}, {0, 0, 0, nullptr},
};

constexpr PLX_firmware_config kConfig{
    .main = &RasterMain,
    .version = "raster",
    .memory = {.page_shift = 14,
               .address_space_bits = 39,
               .ttbr_select = PLX_TTBR_UPPER,
               .runtime_size = 0xB4000,
               .private_size = 0x2000000000,
               .init_stack = 0x4000,
               .irq_stack = 0x4000},
    .endpoints = kEndpoints,
    .hooks = {.set_minimum_power_state = &MinimumPowerState},
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);
