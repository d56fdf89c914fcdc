#include <cstring>

#include "kit/abi/bits.h"
#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/boot/guarded.h"
#include "kit/boot/mmu.h"
#include "kit/devices/platform.h"
#include "kit/devices/vm.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/thread.h"
#include "platform/system_registers.h"

// From the entry code to main: the processor's settings, the data, the page-table pool and the
// regions of translation, virtual memory, the static initialisers. Everything here runs at the
// image's link addresses on the initial stack, with interrupts masked.

namespace {

constexpr platform::SystemRegister kCounterFrequency{3, 3, 14, 0, 0};  // CNTFRQ_EL0
constexpr uint64_t kMemoryAttributes = 0xFF004FF400FF;

constexpr plx_bits kLowerSize{0, 6};   // TCR_EL1.T0SZ
constexpr plx_bits kUpperSize{16, 6};  // TCR_EL1.T1SZ
constexpr plx_bits kUpperGranule{30, 2};
constexpr uint64_t kMaxRegionBits = 40;
constexpr uint64_t kTableAddress = 0x0000FFFFFFFFFFFE;

std::span<std::byte> free_memory;
std::span<const std::byte> boot_arguments;

void clear_zerofill() {
    const PLX_patchbay& bay = _plx_patchbay_kit;
    const plx_image_layout& layout = plx_arch_image_layout();
    plx_address_range range = layout.zerofill;
    if (bay.zerofill_start.value)
        range = {bay.zerofill_start.value, bay.zerofill_start.value + bay.zerofill_length.value};
    if (PLX_config.hooks.clear_zerofill && (PLX_config.hooks.clear_zerofill() & 1))
        return;
    // The initial stack is in use.
    const plx_address_range stack = layout.init_stack;
    const auto clear = [](uint64_t from, uint64_t to) {
        if (to > from)
            std::memset(reinterpret_cast<void*>(from), 0, to - from);
    };
    if (stack.start < range.end && range.start < stack.end) {
        clear(range.start, stack.start);
        clear(stack.end, range.end);
    } else {
        clear(range.start, range.end);
    }
}

void place_initialised_data() {
    const PLX_patchbay& bay = _plx_patchbay_kit;
    if (!bay.copy_data.value || !bay.data_source.value)
        return;
    const void* source = reinterpret_cast<const void*>(bay.data_source.value);
    if (PLX_config.hooks.copy_init_data)
        PLX_config.hooks.copy_init_data(source, bay.data_length.value);
    else
        std::memmove(plx_arch_image_layout().initialised.pointer(), source, bay.data_length.value);
}

uint64_t granule_code(bool upper, uint32_t page_shift) {
    // TG0: 4 KB 0, 16 KB 2; TG1: 4 KB 2, 16 KB 1.
    if (page_shift == 12)
        return upper ? 2 : 0;
    return upper ? 1 : 2;
}

// Walks of the lower region only, write-back cached and inner shareable.
uint64_t lower_translation_control(uint32_t page_shift, uint32_t size_bits) {
    constexpr uint64_t kWalkCached = 1u << 8 | 1u << 10 | 3u << 12;  // IRGN0, ORGN0, SH0
    constexpr uint64_t kUpperWalksOff = 1u << 23;
    return kLowerSize.put(64 - size_bits) | kWalkCached | granule_code(false, page_shift) << 14 |
           kUpperWalksOff | granule_code(true, page_shift) << 30;
}

// A firmware started without the entry code: an identity map of the image, made here.
void build_identity_map() {
    const PLX_memory_config& memory = PLX_config.memory;
    const plx_image_layout& layout = plx_arch_image_layout();
    plx_mmu_region_init(_mmu_config, _mmu_config.regions[0], 0, memory.address_space_bits);
    const auto map = [](const plx_address_range& range, PLX_mmu_attributes attributes) {
        if (range.size())
            _plx_mmu_map(PLX_mmu_page_for_ptr(range.start), PLX_mmu_page_for_ptr(range.start),
                         PLX_mmu_pages_for_size(range.size()), attributes);
    };
    map(layout.text, PLX_MMU_CODE);
    map(layout.data, PLX_MMU_DATA);
    // A firmware of the upper region still runs where it lies; its region is set up empty, with
    // its private part, for the kit's own mappings.
    if (memory.ttbr_select & PLX_TTBR_UPPER) {
        plx_mmu_region_init(_mmu_config, _mmu_config.regions[1],
                            ~uint64_t{0} << memory.address_space_bits, memory.address_space_bits);
        if (const uint64_t size = _plx_patchbay_kit.private_size.value)
            _mmu_config.regions[1].page_count = size >> _mmu_config.page_shift;
    }
    plx_translation translation = plx_arch_get_translation();
    translation.attributes = kMemoryAttributes;
    translation.table_base[0] =
        reinterpret_cast<uintptr_t>(_mmu_config.regions[0].top) - _mmu_config.physical_offset;
    translation.control = lower_translation_control(memory.page_shift, memory.address_space_bits);
    plx_arch_set_translation(translation);
    plx_arch_turn_mmu_on();
}

uint64_t* table_of(uint64_t base_register) {
    return reinterpret_cast<uint64_t*>((base_register & kTableAddress) +
                                       _mmu_config.physical_offset);
}

// The firmware's own part of the upper region ('T1Ps' bytes from its start), where the kit maps;
// the loader's tables ('PTVB') must be where the entry code saw them.
void adopt_private_part(const plx_boot_state& state, uint64_t upper_bits) {
    const PLX_patchbay& bay = _plx_patchbay_kit;
    const uint64_t size = bay.private_size.value;
    if (!size)
        return;
    const uint64_t region_size = uint64_t{1} << upper_bits;
    const uint64_t tables = bay.page_tables_virtual.value;
    const uint64_t expected_tables = tables && state.tables_used ? state.tables_base : tables;
    if (size > region_size || size % _mmu_config.page_size() != 0 || tables != expected_tables)
        PLX_abort("MMU private: s:%llx!=%llx b:%llx!=%llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(region_size),
                  static_cast<unsigned long long>(tables),
                  static_cast<unsigned long long>(expected_tables));
    _mmu_config.regions[1].page_count = size >> _mmu_config.page_shift;
}

// The regions as the entry code set them up.
void adopt_live_regions(const plx_boot_state& state) {
    const plx_translation translation = plx_arch_get_translation();
    const uint32_t select = PLX_config.memory.ttbr_select;
    const uint64_t lower_bits =
        select & PLX_TTBR_LOWER ? 64 - kLowerSize.get(translation.control) : 0;
    const uint64_t upper_bits =
        select & PLX_TTBR_UPPER ? 64 - kUpperSize.get(translation.control) : 0;
    if ((select & PLX_TTBR_LOWER && (lower_bits == 64 || lower_bits > kMaxRegionBits)) ||
        (select & PLX_TTBR_UPPER && (upper_bits == 64 || upper_bits > kMaxRegionBits)))
        PLX_abort("MMU addr size 0=%zu 1=%zu", size_t(lower_bits), size_t(upper_bits));
    if (select & PLX_TTBR_LOWER)
        plx_mmu_region_init(_mmu_config, _mmu_config.regions[0], 0, uint32_t(lower_bits),
                            table_of(translation.table_base[0]));
    if (select & PLX_TTBR_UPPER) {
        const uint64_t granule = kUpperGranule.get(translation.control);
        if (granule != granule_code(true, _mmu_config.page_shift))
            PLX_abort("MMU invalid page size: %x", unsigned(granule));
        plx_mmu_region_init(_mmu_config, _mmu_config.regions[1], ~uint64_t{0} << upper_bits,
                            uint32_t(upper_bits), table_of(translation.table_base[1]));
        adopt_private_part(state, upper_bits);
    }
}

void set_up_tables(const plx_boot_state& state) {
    _mmu_config.page_shift = PLX_config.memory.page_shift;
    const plx_image_layout& layout = plx_arch_image_layout();
    if (state.tables_used == 0) {
        _mmu_config.pool = layout.page_tables.start;
        _mmu_config.table_count = layout.page_tables.size() >> _mmu_config.page_shift;
        _mmu_config.used = 0;
        _mmu_config.physical_offset = 0;
    } else {
        _mmu_config.pool = state.tables_base;
        _mmu_config.table_count = (state.tables_end - state.tables_base) / state.table_size;
        _mmu_config.used = state.tables_used;
        _mmu_config.physical_offset = state.tables_base - plx_arch_translate(state.tables_base);
    }
    if (!plx_arch_mmu_is_on())
        build_identity_map();
    else
        adopt_live_regions(state);
    plx_arch_forget_entry_mapping();
}

// The run-time memory past the image, up to 'RTSZ' from its start, mapped behind it; or what the
// target's boot set aside.
void map_free_memory() {
    const plx_image_layout& layout = plx_arch_image_layout();
    uint64_t start = layout.free_memory.start;
    uint64_t end = layout.free_memory.end;
    uint64_t physical = start;
    if (start == end) {
        const uint64_t runtime = _plx_patchbay_kit.runtime_size.value;
        start = platform::AlignUp(layout.data.end, PLX_mmu_get_page_size());
        end = layout.text.start + runtime;
        if (!runtime || end <= start)
            return;
        physical = plx_arch_translate(layout.data.start) + (start - layout.data.start);
    }
    if (_plx_mmu_map(PLX_mmu_page_for_ptr(physical), PLX_mmu_page_for_ptr(start),
                     PLX_mmu_pages_for_size(end - start), PLX_MMU_DATA) == PLX_OK)
        free_memory = {reinterpret_cast<std::byte*>(start), end - start};
}

}  // namespace

void plx_bootstrap(const plx_boot_state& state) {
    plx_arch_install_vectors();
    plx_arch_unmask_serror();
    clear_zerofill();
    // Nothing has run on the interrupt stack yet: its use is read by the watermark, as a
    // thread's is.
    const plx_address_range irq_stack = plx_arch_image_layout().irq_stack;
    plx_stack_fill_watermark(irq_stack.pointer(), irq_stack.size());
    plx_arch_after_zerofill();
    plx_arch_configure_cpu();
    if (const uint32_t frequency = _plx_patchbay_kit.timer_frequency.value)
        platform::WriteSystemRegister<kCounterFrequency>(frequency);
    place_initialised_data();
    set_up_tables(state);
    map_free_memory();
    if (PLX_status status = plx_vm_init_nodes())
        PLX_abort("!vm init: %x", status);
    plx_mmu_export_translator_areas();
    if (!(PLX_config.memory.ttbr_select & PLX_TTBR_UPPER) && plx_vm_is_translated(0))
        _plx_mmu_unmap(0, 1);
    if (PLX_config.expects_boot_args)
        plx_vm_release_boot_args(state.boot_argument);
    plx_cache_read_geometry();
    plx_arch_run_initialisers(_plx_patchbay_kit.stack_guard.value);
    PLX_config.main(0);
    plx_platform_halt(PLX_HALT_MAIN_RETURNED);
}

std::span<std::byte> PLX_boot_free_memory() {
    return free_memory;
}

std::span<const std::byte> PLX_boot_args() {
    return boot_arguments;
}

void plx_vm_release_boot_args(uint64_t page) {
    boot_arguments = {};
    if (!page)
        return;
    const uint64_t header = PLX_vm_map_physical(page, sizeof(PLX_boot_args_header));
    if (!header)
        return;
    const PLX_boot_args_header copy = *PLX_vm_pointer<const PLX_boot_args_header>(header);
    PLX_vm_unmap(header, sizeof(PLX_boot_args_header));
    // The host names the length; a block longer than a page of arguments is refused.
    constexpr uint64_t kMaxArguments = 0x10000;
    if (copy.tag != PLX_BOOT_ARGS_TAG || copy.length == 0 || copy.length > kMaxArguments)
        return;
    const uint64_t block = PLX_vm_map_physical(page + sizeof copy, copy.length);
    if (block)
        boot_arguments = {PLX_vm_pointer<const std::byte>(block), copy.length};
}
