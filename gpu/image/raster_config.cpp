// Raster's image: the kit's configuration of this firmware, and its main.

#include "gpu/kit/kit_port.h"
#include "kit/boot/boot.h"
#include "kit/devices/platform.h"
#include "kit/endpoints/crashlog.h"
#include "kit/endpoints/power.h"
#include "kit/firmware.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"

namespace {

raster::KitPort port;
raster::Raster firmware(port);

constexpr size_t kPowerStack = 2048;
constexpr uint32_t kBackgroundPriority = 15;

// The kit comes up as every kit firmware's does: the heap from the free memory behind the image,
// the crash log, the platform's devices; the start-up thread becomes `gvx_background`; the power
// thread moves the firmware to the running state. Then the GPU firmware starts and the start-up
// thread runs the background loop.
int RasterMain(int) {
    const std::span<std::byte> free = PLX_boot_free_memory();
    if (!free.empty())
        PLX_heap_add_pool(free.data(), free.size());
    PLX_crashlog_init();
    if (PLX_dev_control(&PLX_dev_platform, PLX_DEV_INIT) != PLX_OK)
        PLX_abort("Raster: the kit's start-up failed");
    PLX_thread* background =
        PLX_thread_create("gvx_background", nullptr, nullptr, nullptr, 0, kBackgroundPriority);
    PLX_enable_all_interrupts();
    if (PLX_power_create_thread(kPowerStack) == nullptr)
        PLX_abort("Unable to create thread %s", "power");
    plx_power_request_local_state(PLX_POWER_RUNNING);
    PLX_power_wait_until_running();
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
