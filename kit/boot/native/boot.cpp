#include <memory>
#include <utility>

#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/boot/hibernate.h"
#include "kit/config.h"
#include "platform/core.h"
#include "platform/native/fibre.h"
#include "platform/system_registers.h"

// The kit's entry on the build machine, where the image is the process: the simulated RAM that
// the firmware is given holds its page tables, its stacks, its heap section and the free memory.
// The kit runs on a fibre of its own rather than on the core's boot fibre, which a reset of the
// core throws away; so a thread that hibernated can be resumed after the reset.

namespace {

using platform::native::Fibre;

constexpr size_t kBootFibreStack = 1024 * 1024;

Fibre* kit_fibre = nullptr;
Fibre* hibernated = nullptr;  // The fibre that waits in plx_arch_save_and_call.
uint64_t ram_start = 0;
uint64_t ram_length = 0;
void (*kit_entry)() = nullptr;

plx_address_range take(uint64_t& cursor, uint64_t size, uint64_t alignment) {
    const uint64_t start = platform::AlignUp(cursor, alignment);
    cursor = start + size;
    return {start, start + size};
}

void run_entry(void*) {
    kit_entry();
}

void run_bootstrap() {
    const PLX_memory_config& memory = PLX_config.memory;
    const uint64_t page = uint64_t{1} << memory.page_shift;
    uint64_t cursor = ram_start;
    plx_image_layout layout{};
    layout.page_tables = take(cursor, uint64_t{memory.page_tables} * page, page);
    layout.init_stack = take(cursor, memory.init_stack, 16);
    layout.irq_stack = take(cursor, memory.irq_stack, 16);
    layout.heap = take(cursor, memory.heap_size, 16);
    layout.data = {ram_start, platform::AlignUp(cursor, page)};
    layout.free_memory = {layout.data.end, ram_start + ram_length};
    plx_arch_set_image_layout(layout);
    plx_bootstrap(plx_boot_state{.table_size = page});
}

void resume() {
    const uint32_t core = plx_arch_core_number() % PLX_ARCH_CORES;
    arm_resume_flag[core] = PLX_RESUME_CONSUMED;
    ++arm_hb_wake_count[core];
    plx_arch_install_vectors();
    Fibre* fibre = hibernated;
    hibernated = nullptr;
    fibre->SwitchTo();
}

void run_power_down(void* argument) {
    auto* call = static_cast<std::pair<void (*)(void*), void*>*>(argument);
    call->first(call->second);
    // A call that returns (a nap's wait) hands the core back to the context that waits.
    Fibre* fibre = hibernated;
    hibernated = nullptr;
    arm_resume_flag[plx_arch_core_number() % PLX_ARCH_CORES] = PLX_RESUME_CONSUMED;
    fibre->SwitchTo();
}

}  // namespace

void PLX_native_run(void (*entry)()) {
    const uint32_t core = plx_arch_core_number() % PLX_ARCH_CORES;
    if (arm_resume_flag[core] == PLX_RESUME_PENDING && hibernated)
        resume();
    while (arm_resume_flag[core] == PLX_RESUME_CONSUMED)
        platform::WaitForInterrupt();  // A reset that nobody prepared for: stay here.
    kit_entry = entry;
    kit_fibre = new Fibre(run_entry, nullptr, kBootFibreStack);
    kit_fibre->SwitchTo();
}

void PLX_native_start(uint64_t ram_base, uint64_t ram_size) {
    ram_start = ram_base;
    ram_length = ram_size;
    PLX_native_run(run_bootstrap);
}

void plx_arch_save_and_call(void (*power_down)(void*), void* argument) {
    const uint32_t core = plx_arch_core_number() % PLX_ARCH_CORES;
    ++arm_hb_sleep_count[core];
    hibernated = &Fibre::Current();
    arm_resume_flag[core] = PLX_RESUME_PENDING;
    std::pair<void (*)(void*), void*> call{power_down, argument};
    // The power-down runs on a fibre of its own and stops there; this one waits to be resumed.
    auto* down = new Fibre(run_power_down, &call);
    down->SwitchTo();
    delete down;
}

extern "C" int _plx_arch_wait_for_interrupt_retention() {
    platform::WaitForInterrupt();
    return 0;
}

void plx_arch_after_zerofill() {}
void plx_arch_forget_entry_mapping() {}
void plx_arch_turn_mmu_on() {}
void plx_arch_run_initialisers(uint64_t) {}
