// The build machine's start of Vigil: the kit's boot work (page tables and the heap), the
// bring-up, then main, on the kit's fibre.

#include "kit/boot/arch.h"
#include "kit/boot/mmu.h"
#include "kit/devices/vm.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/thread.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/image/vigil.h"

namespace board = vgl::board;

namespace {
constexpr uint64_t kTablesSize = 0x10'0000;

void start() {
    plx_arch_install_vectors();
    auto* ram = static_cast<std::byte*>(plx_arch_pointer(board::kRamBase));
    _mmu_config.page_shift = PLX_config.memory.page_shift;
    _mmu_config.pool = reinterpret_cast<uintptr_t>(ram);
    _mmu_config.table_count = kTablesSize >> PLX_config.memory.page_shift;
    plx_mmu_region_init(_mmu_config, _mmu_config.regions[0], 0, 36);
    PLX_heap_add_pool(ram + kTablesSize, board::kRamSize - kTablesSize);
    plx_vm_init_nodes();
    vigil_bring_up();
    vigil_main(0);
    for (;;)
        PLX_scheduler_pause(1000000);
}

}  // namespace

// The kit runs Vigil on a fibre of its own, so that a reset of the core after a power-down
// resumes the thread that hibernated.
extern "C" void vigil_native_entry() {
    PLX_native_run(start);
}

// The image's main is the kit's boot path; on this core the entry above stands for it.
int vigil_target_main(int argument) {
    return vigil_main(argument);
}
