#include "kit/boot/arch.h"
#include "kit/boot/mmu.h"
#include "platform/memory.h"

// The build machine has no translation hardware: the kit walks its own tables wherever an address
// must be translated, and there is no TLB to keep in step. Before the tables exist, and for what
// they do not map, an address is its own physical address, as the simulator lays RAM out.

namespace {
uint64_t physical_of(uint64_t address) {
    uint64_t physical = 0;
    if (plx_mmu_query_page(address >> _mmu_config.page_shift, &physical))
        return physical | (address & (_mmu_config.page_size() - 1));
    return address;
}
}  // namespace

void* plx_arch_pointer(uint64_t address) {
    return platform::BusPointer(physical_of(address), 1);
}

// Also for pages that are reserved but not mapped at the moment.
void* plx_arch_pointer(uint64_t, uint64_t physical) {
    return platform::BusPointer(physical, 1);
}

RegisterBlock plx_arch_registers(uint64_t address) {
    return RegisterBlock(physical_of(address));
}

uint64_t plx_arch_translate(uint64_t address) {
    uint64_t physical = 0;
    return plx_mmu_query_page(address >> _mmu_config.page_shift, &physical)
               ? physical | (address & 0xFFF)
               : PLX_NO_ADDRESS;
}

void plx_arch_record_fault(PLX_register_frame*) {}
void plx_arch_invalidate_tlb(uint64_t) {}
void plx_arch_invalidate_whole_tlb() {}

namespace {
plx_translation translation;
}

plx_translation plx_arch_get_translation() {
    return translation;
}
void plx_arch_set_translation(const plx_translation& value) {
    translation = value;
}
bool plx_arch_mmu_is_on() {
    return _mmu_config.regions[0].top || _mmu_config.regions[1].top;
}
void plx_arch_clean_line_to_unification(uintptr_t) {}
void plx_arch_invalidate_instruction_cache() {}
void plx_arch_data_cache_line(uint32_t, uintptr_t) {}
void plx_arch_data_cache_set_way(uint32_t, uint64_t) {}
