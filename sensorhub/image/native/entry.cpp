// The build machine's start of Vigil: the kit's boot work (page tables, heap, interrupt
// controller, time base and mailbox), the start-up context as the first thread "init", then main.

#include "kit/boot/arch.h"
#include "kit/boot/mmu.h"
#include "kit/devices/generic_timer.h"
#include "kit/devices/icu.h"
#include "kit/devices/mbox.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/endpoints.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/thread.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/image/vigil.h"

namespace board = vgl::board;

namespace {
constexpr uint64_t kTablesSize = 64 * 16384;
}  // namespace

extern "C" void vigil_native_entry() {
    plx_arch_install_vectors();
    auto* ram = static_cast<std::byte*>(plx_arch_pointer(board::kRamBase));
    _mmu_config.page_shift = PLX_config.memory.page_shift;
    _mmu_config.pool = reinterpret_cast<uintptr_t>(ram);
    _mmu_config.table_count = kTablesSize / 16384;
    plx_mmu_region_init(_mmu_config, _mmu_config.regions[0], 0, 36);
    PLX_heap_add_pool(ram + kTablesSize, board::kRamSize - kTablesSize);
    plx_vm_init_nodes();
    plx_dev_icu_install_methods();
    PLX_dev_configure_mmio(&PLX_dev_wrapper_icu, board::kInterruptControllerBase,
                           board::kInterruptControllerSize);
    PLX_dev_control(&PLX_dev_wrapper_icu, PLX_DEV_INIT);
    PLX_dev_control(PLX_DEV_TIMEBASE, PLX_DEV_INIT);
    PLX_dev_control(&PLX_dev_generic_timer, PLX_DEV_INIT);
    PLX_dev_configure_mmio(PLX_DEV_WRAPPER_INBOX, board::kMailboxBase, board::kMailboxSize);
    PLX_dev_configure_mmio(PLX_DEV_WRAPPER_OUTBOX, board::kMailboxBase, board::kMailboxSize);
    platform::EnableInterrupts();
    PLX_thread_create("init", nullptr, nullptr, nullptr, 0, 62);
    if (plx_endpoints_start() != PLX_OK)
        PLX_abort("endpoints");
    vigil_main(0);
    for (;;)
        PLX_scheduler_pause(1000000);
}
