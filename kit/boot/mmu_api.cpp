/*
 * Gives firmware its entry points for changing mappings, translating an address, replacing a
 * region's top table and switching the transient memory kind. Map, unmap and update only choose
 * between the guarded mode and the direct table code. The other calls go to the processor's
 * translation state, and replacing a region also resets its entry in the shared `_mmu_config`, so
 * that later table changes walk the new table.
 */
#include "kit/boot/arch.h"
#include "kit/boot/guarded.h"
#include "kit/boot/mmu.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/interrupt.h"

// The table operations that firmware calls. Where the firmware has a guarded mode, only that mode
// may change the tables, so the change is sent there.

PLX_status PLX_mmu_map(uint64_t physical_page, uint64_t virtual_page, uint64_t count,
                       PLX_mmu_attributes attributes) {
    if (plx_mmu_is_guarded())
        return plx_mmu_guarded_map(physical_page, virtual_page, count, attributes);
    return _plx_mmu_map(physical_page, virtual_page, count, attributes);
}

PLX_status PLX_mmu_unmap(uint64_t virtual_page, uint64_t count) {
    if (plx_mmu_is_guarded())
        return plx_mmu_guarded_unmap(virtual_page, count);
    return _plx_mmu_unmap(virtual_page, count);
}

PLX_status plx_mmu_update_mapping(uint64_t virtual_page, uint64_t count,
                                  PLX_mmu_attributes attributes) {
    if (plx_mmu_is_guarded())
        return plx_mmu_guarded_update_mapping(virtual_page, count, attributes);
    return _plx_mmu_update_mapping(virtual_page, count, attributes);
}

uint64_t PLX_mmu_virt_to_phys(uint64_t virtual_page) {
    const uint64_t physical = plx_arch_translate(plx_mmu_address_of_page(virtual_page));
    // The failure value is tested before the low 12 bits are cleared, because clearing them would
    // turn it into 0xFFFFFFFFFFFFF000, which no longer compares equal to PLX_NO_ADDRESS.
    return physical == PLX_NO_ADDRESS ? PLX_NO_ADDRESS : physical & ~uint64_t{0xFFF};
}

namespace {
constexpr plx_bits kLowerSize{0, 6};            // TCR_EL1.T0SZ
constexpr plx_bits kUpperSize{16, 6};           // TCR_EL1.T1SZ
constexpr uint64_t kLowerWalksOff = 1u << 7;    // EPD0
constexpr uint64_t kUpperWalksOff = 1u << 23;   // EPD1
constexpr plx_bits kTransientAttribute{40, 8};  // MAIR_EL1 byte 5
plx_guard_word mmu_attributes_guard;
}  // namespace

// While the walks are off, addresses in the region cannot be translated once the TLB is empty, so
// the running code, its stack and `_mmu_config` must lie outside it.
PLX_status PLX_mmu_switch_region_base(uint32_t region, uint64_t table, uint32_t size_bits) {
    if (region > PLX_MMU_UPPER_REGION)
        return PLX_BAD_ARGUMENT;
    const bool upper = region == PLX_MMU_UPPER_REGION;
    const uint64_t walks_off = upper ? kUpperWalksOff : kLowerWalksOff;
    const bool were_enabled = platform::InterruptsEnabled();
    platform::DisableInterrupts();
    plx_translation translation = plx_arch_get_translation();
    translation.control |= walks_off;
    plx_arch_set_translation(translation);
    platform::InstructionBarrier();
    PLX_dcache_clean_invalidate_whole();
    plx_arch_invalidate_whole_tlb();
    // With no new table the region stays empty and its walks stay off, so later changes in it
    // return PLX_NOT_APPLICABLE.
    _mmu_config.regions[region] = {};
    if (table) {
        translation.table_base[region] = table;
        // The field holds 64 minus the size: 36 bits give 28, and an upper region of that size
        // starts at 0xFFFFFFF000000000.
        translation.control =
            (upper ? kUpperSize : kLowerSize).replace(translation.control, 64 - size_bits);
        const uint64_t start = upper ? ~uint64_t{0} << size_bits : 0;
        plx_mmu_region_init(_mmu_config, _mmu_config.regions[region], start, size_bits,
                            reinterpret_cast<uint64_t*>(table + _mmu_config.physical_offset));
        translation.control &= ~walks_off;
        plx_arch_set_translation(translation);
        platform::InstructionBarrier();
    }
    if (were_enabled)
        platform::EnableInterrupts();
    return PLX_OK;
}

void PLX_mmu_transients_enable(bool on) {
    plx_interrupt_guard guard(mmu_attributes_guard);
    plx_translation translation = plx_arch_get_translation();
    // Changes one attribute byte and no table entry. Cached translations can hold the old memory
    // type, hence the whole TLB is invalidated afterwards.
    translation.attributes = kTransientAttribute.replace(translation.attributes, on ? 0xFF : 0x00);
    plx_arch_set_translation(translation);
    platform::DataBarrier();
    plx_arch_invalidate_whole_tlb();
    platform::DataBarrier();
    platform::InstructionBarrier();
}
