// Neuron's image: the kit's configuration of this firmware, its start-up and main. The kit comes
// up inside the framework's platform start-up: the heaps from the free memory behind the image,
// the crash log, the platform's devices, the endpoints and the power thread; then the framework
// completes the host channels' handshake and main spawns "MAIN", which builds the controller.

#include <span>

#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/pelmo/CEnvironment.h"
#include "kfx/pelmo/kit_hooks.h"
#include "kfx/pelmo/wiring.h"
#include "kit/boot/boot.h"
#include "kit/boot/hibernate.h"
#include "kit/config.h"
#include "kit/devices/platform.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/crashlog.h"
#include "kit/endpoints/power.h"
#include "kit/firmware.h"
#include "kit/kernel/interrupt.h"
#include "neural/controller/CNXRController.h"
#include "neural/image/neuron.h"
#include "neural/service/CPowerControlService.h"

namespace {

constexpr size_t kPowerStack = 2048;
constexpr size_t kBootArgs = 64;
constexpr int kMainPriority = 64;
constexpr size_t kMainStack = 1024;

constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"},  {2, 64, 0, "syslog"},     {4, 16, 0, "statreporting"},
    {6, 8, 0, "rtp_crashlog"}, {0x20, 8, 0, "utestApp"}, {0, 0, 0, nullptr},
};

void KitStart() {
    PLX_crashlog_init();
    if (PLX_dev_control(&PLX_dev_platform, PLX_DEV_INIT) != PLX_OK)
        PLX_abort("Neuron: the kit's start-up failed");
    PLX_enable_all_interrupts();
    if (PLX_power_create_thread(kPowerStack) == nullptr)
        PLX_abort("Unable to create thread %s", "power");
    plx_power_request_local_state(PLX_POWER_RUNNING);
}

void MainTask() {
    target_task();
}

void go_application() {
    CTaskPool::instance->Spawn("MAIN", kMainPriority, kMainStack, &MainTask, nullptr, true);
}

int NeuronMain(int) {
    // The heaps first, through the region's alias: the environment itself lives on them. The
    // kit's general heap takes its share from the framework heap.
    const std::span<std::byte> free = PLX_boot_free_memory();
    size_t size = free.size();
    if (void* alias = WireHeap(free.data(), &size))
        _kfxHeapInit(alias, size);
    PelmoMemorySet({nullptr, 0, &KitStart, &plx_arch_hibernate_with});
    // The host's memory is the one window of the bus that the host's addresses may name.
    sys_shared_base = neuron_image::kHostMemoryBase;
    sys_shared_size = neuron_image::kHostMemorySize;
    CPowerControlService::SetRegisterWindow(neuron_image::kDeviceBase, neuron_image::kDeviceEnd);
    CPlatformEnvironment* environment =
        CPlatformEnvironment::Create(kBootArgs, nullptr, true, false, true);
    // The boot context is a thread now: the power thread brings the kit to its running state.
    PLX_power_wait_until_running();
    go_application();
    environment->Idle();
    PLX_abort("Neuron: the idle loop returned");
}

// The transients window holds the buffers the host gives: the statistics report's among them.
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000},
                                               {PLX_VM_TRANSIENTS, 0x900000000, 0x910000000}};
constexpr PLX_vm_mapping_config kInitialMap[] = {
    {neuron_image::kRamBase, neuron_image::kRamBase,
     neuron_image::kRamBase + neuron_image::kRamSize, PLX_MMU_DATA},
    {neuron_image::kHostMemoryBase, neuron_image::kHostMemoryBase,
     neuron_image::kHostMemoryBase + neuron_image::kHostMemorySize, PLX_MMU_DATA},
    {neuron_image::kDeviceBase, neuron_image::kDeviceBase, neuron_image::kDeviceEnd,
     PLX_MMU_REGISTERS},
    {neuron_image::kFabricBase, neuron_image::kFabricBase, neuron_image::kFabricEnd,
     PLX_MMU_REGISTERS},
};

constexpr PLX_firmware_config kConfig{
    .main = &NeuronMain,
    .version = "neuron",
    .memory = {.page_shift = 14,
               .address_space_bits = 36,
               .runtime_size = static_cast<uint32_t>(neuron_image::kRamSize),
               .page_tables = 32,
               .init_stack = 0x10000,  // 64 KiB: the start-up's, then the first thread's.
               .irq_stack = 0x1000,
               .host_memory_base = neuron_image::kHostMemoryBase,
               .host_memory_size = neuron_image::kHostMemorySize,
               .memory_map = kMemoryMap,
               .initial_map = kInitialMap},
    .platform = {.wrapper_address = neuron_image::kWrapperBase, .wrapper_size = 0x8000},
    .endpoints = kEndpoints,
    .syslog = {.record_count = 64},
    .statreport = {.size = 0x4000},
    .tracelist = 0x3E,  // Run and masked time, the exclusive read, the trace-word buffer.
    .hooks = {.crashlog_complete = &PelmoCrashlogComplete},
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);
