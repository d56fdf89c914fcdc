#include "power/kit/start.h"

#include "kit/devices/mbi.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/evtrace.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/thread.h"
#include "power/abi/messages.h"
#include "power/data/reference_board.h"

namespace warden {

namespace {

namespace ref = reference;

constexpr uint64_t kMapGranule = 2ull << 20;  // Device ranges are mapped in 2 MiB.

// The trace ring that carries the 0x86xx0000 events: the host is told when half is left.
constexpr uint32_t kTraceRecords = 64;
constexpr uint32_t kTraceNotify = kTraceRecords / 2;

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

// The kit's line that the power manager's interrupt controller is wired to: line 0 of the
// wrapper's controller, whose specifiers carry their kind (1, a line) in bits 16-18.
constexpr PLX_interrupt_spec kControllerLine = 1u << 16 | 0;
constexpr uint32_t kMainPriority = 15;

// Off, hibernation and sleep are sleeps; the kit's own nap when idle is not: the controller's
// lines, which wake the core from it, stay on, and so does whatever drives them.
bool IsSleep(uint32_t state) {
    return state == PLX_POWER_OFF || state == PLX_POWER_HIBERNATE || state == PLX_POWER_SLEEP;
}

// The controller's interrupt stays off while the coprocessor sleeps; on the way back the chip's
// routing is redone before it comes on again.
void PowerTransition(void* argument, uint32_t from, uint32_t to) {
    auto* w = static_cast<Warden*>(argument);
    if (to == PLX_POWER_RUNNING && IsSleep(from)) {
        w->Wake();
        PLX_interrupt_enable(kControllerLine);
    } else if (IsSleep(to) && !IsSleep(from)) {
        PLX_interrupt_disable(kControllerLine);
        w->Sleep();
    }
}

bool RunEndpointWork(void* argument) {
    static_cast<Warden*>(argument)->Run(Work::kEndpoint, 0);
    return false;
}

}  // namespace

constinit plx_dev_icu_v2 kit_icu{PLX_mmio{ref::kInterruptControllerBase, 0x20000}};
plx_dev_spmi kit_spmi;

WardenRegisters BringUpBoard() {
    kit_spmi.methods = &plx_dev_spmi_methods.common;
    kit_spmi.aggregator.methods = &plx_dev_spmi_aggregator_methods.common;
    kit_spmi.mmio = {ref::kSpmiBase, 0x1000};
    kit_spmi.timeout_us = 10000;
    kit_spmi.recover = true;
    kit_spmi.polled = true;
    PLX_dev_control(&kit_spmi, PLX_DEV_INIT);
    WardenRegisters registers{
        .power_manager = Block(ref::kPowerManagerBase, ref::kPowerManagerSize),
        .power_manager_physical = ref::kPowerManagerBase,
        .perf_state = Block(ref::kPerfStateBase, ref::kPerfStateSize),
        .fabric = Block(ref::kFabricBase, ref::kFabricCounters * 8),
        .dram = Block(ref::kDramCountersBase, 16 * 8),
        .thermal = Block(ref::kThermalBase, 0x1000),
        .energy = Block(ref::kEnergyCountersBase, 16 * 8),
        .sampler_window = Block(ref::kSamplerWindowBase, ref::kBoard.sampler_window_size),
        .sampler_window_size = ref::kBoard.sampler_window_size,
        .clusters = {Block(ref::kClusterBase[0], ref::kClusterSize),
                     Block(ref::kClusterBase[1], ref::kClusterSize)},
    };
    PLX_dev_control(&kit_icu, PLX_DEV_INIT);
    // The controller's lines reach the kit through one line of the kit's own controller.
    auto cascade = [](void* controller) { static_cast<plx_icu*>(controller)->dispatch(false); };
    if (PLX_interrupt_attach(kControllerLine, cascade, &kit_icu) == PLX_OK)
        PLX_interrupt_enable(kControllerLine);
    return registers;
}

void StartOnKit(KitPlatform& platform, Warden& warden) {
    // The kit leaves its trace ring to the firmware.
    static PLX_evtrace_config trace{.record_count = kTraceRecords,
                                    .notify_threshold = kTraceNotify};
    PLX_dev_control(PLX_dev_evtrace, PLX_DEV_INIT, &trace);
    platform.Attach(warden);
    plx_current_thread()->name = "main";
    plx_thread_set_base_priority(nullptr, kMainPriority);
    PLX_work_init(&platform.endpoint_work(), RunEndpointWork, &warden, 15);
    PLX_workqueue_add(&plx_ep_work, &platform.endpoint_work());
    PLX_mbi_set_handler(abi::kEndpoint, KitPlatform::ReceiveHook, &platform);
    PLX_power_add_transition_hook(PowerTransition, &warden);
    PLX_power_wait_until_running();

    const uint64_t ready = warden.Start();
    PLX_mbi_send(abi::kEndpoint, ready, PLX_WAIT_FOREVER);
    plx_thread_wait_until(platform.ready_word(), [&] { return warden.ready(); });
    if (warden.features().release_hold)
        PLX_power_hold(false);
    platform.Logf(3, "main", "WARDEN started\n");
}

}  // namespace warden
