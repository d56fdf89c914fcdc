// Warden's image: the kit's configuration of this firmware, and its main.

#include "kit/config.h"
#include "kit/devices/icu.h"
#include "kit/devices/mbi.h"
#include "kit/devices/platform.h"
#include "kit/devices/spmi.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/power.h"
#include "kit/firmware.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"
#include "power/abi/messages.h"
#include "power/data/reference_board.h"
#include "power/kit/kit_platform.h"
#include "power/warden/warden.h"

namespace {

namespace ref = warden::reference;

constexpr uint64_t kMapGranule = 2ull << 20;  // Device ranges are mapped in 2 MiB.
constexpr uint32_t kPowerThreadStack = 1024;
constexpr uint32_t kMainPriority = 15;

constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"},       {2, 256, 0, "syslog"},
    {3, 64, 0, "evtrace"},    {4, 64, 0, "statreporting"}, {0x20, 32, 0, "warden"},
    {0, 0, 0, nullptr},
};

// The power manager's interrupt controller, and the SPMI controller of the converters.
constinit plx_dev_icu_v2 warden_icu{PLX_mmio{ref::kInterruptControllerBase, 0x20000}};
plx_dev_spmi warden_spmi;

void ConfigureSpmi() {
    warden_spmi.methods = &plx_dev_spmi_methods.common;
    warden_spmi.mmio = {ref::kSpmiBase, 0x1000};
    warden_spmi.timeout_us = 10000;
    warden_spmi.recover = true;
    warden_spmi.polled = true;
}

uint64_t Map(uint64_t physical, uint64_t size) {
    const uint64_t base = physical & ~(kMapGranule - 1);
    const uint64_t end = (physical + size + kMapGranule - 1) & ~(kMapGranule - 1);
    const uint64_t mapped = PLX_vm_map_physical(base, end - base);
    return mapped ? mapped + (physical - base) : 0;
}

RegisterBlock Block(uint64_t physical, uint64_t size) {
    const uint64_t mapped = Map(physical, size);
    return mapped ? PLX_vm_registers(mapped) : RegisterBlock();
}

void PowerTransition(void* argument, uint32_t from, uint32_t to) {
    auto* w = static_cast<warden::Warden*>(argument);
    if (to == PLX_POWER_RUNNING && from != PLX_POWER_RUNNING)
        w->Wake();
    else if (from == PLX_POWER_RUNNING && to != PLX_POWER_RUNNING)
        w->Sleep();
}

bool RunEndpointWork(void* argument) {
    static_cast<warden::Warden*>(argument)->Run(warden::Work::kEndpoint, 0);
    return false;
}

int warden_main(int) {
    ConfigureSpmi();
    PLX_dev_control(&warden_spmi, PLX_DEV_INIT);
    static warden::KitSpmi spmi(warden_spmi);
    static warden::KitPlatform platform(warden_icu, &spmi);
    warden::WardenRegisters registers{
        .power_manager = Block(ref::kPowerManagerBase, ref::kPowerManagerSize),
        .power_manager_physical = ref::kPowerManagerBase,
        .perf_state = Block(ref::kPerfStateBase, ref::kPerfStateSize),
        .fabric = Block(ref::kFabricBase, ref::kFabricCounters * 8),
        .dram = Block(ref::kDramCountersBase, 16 * 8),
        .thermal = Block(ref::kThermalBase, 0x1000),
        .energy = Block(ref::kEnergyCountersBase, 16 * 8),
        .sampler_window = Block(0x200000000, ref::kBoard.sampler_window_size),
        .sampler_window_size = ref::kBoard.sampler_window_size,
        .clusters = {Block(ref::kClusterBase[0], ref::kClusterSize),
                     Block(ref::kClusterBase[1], ref::kClusterSize)},
    };
    PLX_dev_control(&warden_icu, PLX_DEV_INIT);
    static warden::Warden w(platform, ref::kBoard, registers);
    platform.Attach(w);

    PLX_work_init(&platform.endpoint_work(), RunEndpointWork, &w, 15);
    PLX_workqueue_add(&plx_ep_work, &platform.endpoint_work());
    PLX_mbi_set_handler(warden::abi::kEndpoint, warden::KitPlatform::ReceiveHook, &platform);
    PLX_power_add_transition_hook(PowerTransition, &w);
    {
        plx_interrupts_off masked;
        PLX_power_create_thread(kPowerThreadStack);
    }
    plx_thread_set_base_priority(nullptr, kMainPriority);
    PLX_power_wait_until_running();

    const uint64_t ready = w.Start();
    PLX_mbi_send(warden::abi::kEndpoint, ready, PLX_WAIT_FOREVER);
    plx_thread_wait_until(platform.ready_word(), [&] { return w.ready(); });
    if (w.features().release_hold)
        PLX_power_hold(false);
    platform.Logf(3, "main", "WARDEN started\n");
    plx_platform_idle_forever();
    PLX_abort("Exit");
}

constexpr PLX_firmware_config kConfig{
    .main = warden_main,
    .version = "warden",
    .memory = {.page_shift = 12, .init_stack = 0x800},
    .platform = {.nap_needs_retention = true},
    .endpoints = kEndpoints,
    .syslog = {.record_count = 256},
    .statreport = {.size = 0x4000},
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);
