#include "kit/testing/kit_rig.h"

#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/boot/mmu.h"
#include "kit/config.h"
#include "kit/devices/generic_timer.h"
#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/kernel/heap.h"

// The firmware configuration of the kit's own tests: 16 KB pages, a device region for register
// mappings, time accounting on, no time slicing unless a test starts it.

namespace {
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000}};
std::array<plx_vm_node, 16> nodes;
std::function<void()> current_body;
}  // namespace

constinit const PLX_firmware_config PLX_config{
    .memory = {.page_shift = 14, .address_space_bits = 36, .memory_map = kMemoryMap},
    .platform = {.timer_interrupt = 0x70000},
    .tracelist = PLX_TRACEKIT_RUN_TIME | PLX_TRACEKIT_MASKED_TIME,
};
constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = nodes;
PLX_patchbay _plx_patchbay_kit;

namespace kit_testing {

namespace {
constexpr uint64_t kTablesSize = 64 * 16384;

void Boot() {
    plx_arch_install_vectors();
    auto* ram = static_cast<std::byte*>(plx_arch_pointer(kRamBase));
    _mmu_config.page_shift = PLX_config.memory.page_shift;
    _mmu_config.pool = reinterpret_cast<uintptr_t>(ram);
    _mmu_config.table_count = kTablesSize / 16384;
    plx_mmu_region_init(_mmu_config, _mmu_config.regions[0], 0, 36);
    PLX_heap_add_pool(ram + kTablesSize, kRamSize - kTablesSize);
    plx_vm_init_nodes();
    plx_dev_icu_install_methods();
    PLX_dev_configure_mmio(&PLX_dev_wrapper_icu, kControllerBase, 0x1000);
    PLX_dev_control(&PLX_dev_wrapper_icu, PLX_DEV_INIT);
    PLX_dev_control(PLX_DEV_TIMEBASE, PLX_DEV_INIT);
    PLX_dev_control(&PLX_dev_generic_timer, PLX_DEV_INIT);
    current_body();
}
}  // namespace

Rig::Rig() {
    ram = &chip.AddRam("ram", kRamSize, kRamBase);
    bus = &chip.AddBus("core");
    bus->MapRam(kRamBase, *ram);
    core = static_cast<sim::NativeCore*>(
        &chip.AddCore(std::make_unique<sim::NativeCore>("kit", chip.clock(), *bus)));
    controller = std::make_unique<sim::kit::InterruptController>("wrapper", core->interrupt());
    bus->Map(kControllerBase, sim::kit::InterruptController::kSize, *controller);
    timer = std::make_unique<sim::kit::GenericTimer>(*core);
    timer->output().Watch([this](bool high) { controller->timerSource(0).Set(high); });
}

sim::RunResult Rig::Run(std::function<void()> body, sim::Time limit) {
    current_body = std::move(body);
    core->Boot(sim::Firmware{.name = "kit", .entry = Boot});
    return chip.RunFor(limit, [&] { return core->stopped(); });
}

}  // namespace kit_testing
