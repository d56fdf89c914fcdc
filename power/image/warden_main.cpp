// Warden's image: the kit's configuration of this firmware, and its main.

#include <cstddef>
#include <new>
#include <span>

#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/platform.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/power.h"
#include "kit/firmware.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"
#include "power/data/reference_board.h"
#include "power/image/warden.h"
#include "power/kit/start.h"
#include "power/warden/warden.h"

namespace {

constexpr uint32_t kPowerThreadStack = 2048;  // Unless the boot configuration gives one.
constexpr uint32_t kMainPriority = 15;

constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"},       {2, 256, 0, "syslog"},
    {3, 64, 0, "evtrace"},    {4, 64, 0, "statreporting"}, {0x20, 32, 0, "warden"},
    {0, 0, 0, nullptr},
};

alignas(warden::KitSpmi) std::byte spmi_storage[sizeof(warden::KitSpmi)];
alignas(warden::KitPlatform) std::byte platform_storage[sizeof(warden::KitPlatform)];
alignas(warden::Warden) std::byte warden_storage[sizeof(warden::Warden)];

int warden_main(int) {
    static const warden::abi::sBootConfig boot = warden::reference::BootConfig();
    // The free memory behind the image is the heap.
    const std::span<std::byte> free = PLX_boot_free_memory();
    PLX_heap_add_pool(free.data(), free.size());
    // The boot context becomes the thread "main"; the kit's devices and endpoints come up, and
    // the power thread brings the kit to its running state before the board is brought up on it.
    PLX_thread_create("main", nullptr, nullptr, nullptr, 0, kMainPriority);
    if (const PLX_status status = PLX_dev_control(&PLX_dev_platform, PLX_DEV_INIT))
        PLX_abort("Warden: the kit's start-up failed: %x", unsigned(status));
    PLX_enable_all_interrupts();
    PLX_power_create_thread(boot.power_stack ? boot.power_stack : kPowerThreadStack);
    plx_power_request_local_state(PLX_POWER_RUNNING);
    PLX_power_wait_until_running();
    // The firmware never ends, so its objects live in storage that is never destroyed.
    auto* spmi = new (spmi_storage) warden::KitSpmi(warden::kit_spmi);
    auto* platform = new (platform_storage) warden::KitPlatform(warden::kit_icu, spmi);
    auto* w = new (warden_storage)
        warden::Warden(*platform, warden::reference::kBoard, warden::BringUpBoard(), &boot);
    warden::StartOnKit(*platform, *w);
    // Warden's work runs on the kit's work queues and timers; "main" has nothing more to do.
    for (;;)
        PLX_scheduler_pause(1'000'000);
}

namespace image = warden_image;

// The reference board's blocks are mapped in the device region, the host's buffers in the
// transients region; the RAM, the host's memory and the wrapper lie where they are.
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x900000000},
                                               {PLX_VM_TRANSIENTS, 0x900000000, 0x910000000}};
constexpr PLX_vm_mapping_config kInitialMap[] = {
    {image::kRamBase, image::kRamBase, image::kRamBase + image::kRamSize, PLX_MMU_DATA},
    {image::kHostMemoryBase, image::kHostMemoryBase,
     image::kHostMemoryBase + image::kHostMemorySize, PLX_MMU_DATA},
    {image::kWrapperBase, image::kWrapperBase, image::kWrapperBase + image::kWrapperBlockSize,
     PLX_MMU_REGISTERS},
    {0, 0, 0, 0},
};

constexpr PLX_firmware_config kConfig{
    .main = warden_main,
    .version = "warden",
    .memory = {.page_shift = 12,
               .address_space_bits = 36,
               .runtime_size = static_cast<uint32_t>(image::kRamSize),
               .page_tables = 32,
               .init_stack = 0x800,
               // The only memory whose addresses the host may name for its buffers.
               .host_memory_base = image::kHostMemoryBase,
               .host_memory_size = image::kHostMemorySize,
               .memory_map = kMemoryMap,
               .initial_map = kInitialMap},
    .platform = {.wrapper_address = image::kWrapperBase,
                 .wrapper_size = image::kWrapperSize,
                 .nap_needs_retention = true},
    .endpoints = kEndpoints,
    // Warden's handlers run on the endpoint work queue: the initialisation's set-up and its
    // log lines reach about 2.9 KB below the queue's entry.
    .endpoint_work_stack = 0x1000,
    .syslog = {.record_count = 256},
    // The reference board's channels take about 17 KB of the report: the devices' bandwidth and
    // power histograms, the domains' drivers and residencies, the memory's and the hub's counters.
    .statreport = {.size = 0x8000},
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);
