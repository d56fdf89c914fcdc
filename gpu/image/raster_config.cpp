// Raster's image: the kit's configuration of this firmware, and its main.

#include "gpu/image/raster_image.h"
#include "gpu/kit/kit_port.h"
#include "kit/boot/boot.h"
#include "kit/devices/platform.h"
#include "kit/devices/vm.h"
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

// The statistics report carries the platform's channels, among them the watermark of the
// interrupt stack, which no crash log holds.
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"},  {1, 8, 0, "crashlog"},       {4, 8, 0, "statreporting"},
    {0x20, 64, 0, "gfx_msgs"}, {0x21, 1024, 0, "gfx_ints"}, {0, 0, 0, nullptr},
};

namespace image = raster_image;

// The kit maps the wrapper and the host's buffers for its endpoints in the private part of the
// upper region; the image itself and its free memory are mapped by the boot.
constexpr PLX_vm_region_config kMemoryMap[] = {
    {PLX_VM_DEVICES, image::kDevicesStart, image::kDevicesEnd},
    {PLX_VM_TRANSIENTS, image::kTransientsStart, image::kTransientsEnd}};

constexpr PLX_firmware_config kConfig{
    .main = &RasterMain,
    .version = "raster",
    .memory = {.page_shift = 14,
               .address_space_bits = 39,
               .ttbr_select = PLX_TTBR_UPPER,
               .runtime_size = image::kRuntimeSize,
               .private_size = image::kPrivateSize,
               .page_tables = 8,
               .init_stack = 0x4000,
               .irq_stack = 0x4000,
               // The only memory whose addresses the host may name for the kit's buffers.
               .host_memory_base = image::kHostMemoryBase,
               .host_memory_size = image::kHostMemorySize,
               .memory_map = kMemoryMap},
    .platform = {.wrapper_address = image::kWrapperBase, .wrapper_size = image::kWrapperSize},
    .endpoints = kEndpoints,
    .hooks = {.set_minimum_power_state = &MinimumPowerState},
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);
