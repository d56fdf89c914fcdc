#include "kit/boot/guarded.h"

#include "kit/boot/boot.h"
#include "kit/devices/platform.h"
#include "kit/devices/vm.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/interrupt.h"

// Requests to the guarded mode, where a firmware that has one changes its page tables and the
// state it shares with the GPU's address translator. The gate into the mode is a call with the
// mode's flag raised; the dispatcher runs with interrupts masked. The mode's own code and data lie
// in the sections __qxf_code and __qxf_data; the table walker that it calls is the kit's.

namespace {

[[gnu::section("__qxf_data")]] volatile PLX_handoff_page* handoff;
[[gnu::section("__qxf_data")]] std::span<const volatile uint64_t> contexts;
[[gnu::section("__qxf_data")]] uint32_t current_context = PLX_NO_CONTEXT;
[[gnu::section("__qxf_data")]] bool in_guarded_mode;

constexpr plx_bits kContextValid{0, 1};
constexpr plx_bits kContextTable{14, 28};
constexpr uint32_t kTranslatorRegionBits = 39;
constexpr uint64_t kLargestFlush = uint64_t{1} << 30;

[[gnu::section("__qxf_code")]] void check_magic() {
    if (handoff->magic != handoff->magic_copy)
        PLX_abort("QPL handoff !magic: 0x%016llx != 0x%016llx",
                  static_cast<unsigned long long>(handoff->magic),
                  static_cast<unsigned long long>(handoff->magic_copy));
}

[[gnu::section("__qxf_code")]] void set_idle(uint8_t idle) {
    if (!handoff)
        return;
    dekkerlock_lock(&handoff->lock, DEKKERLOCK_FIRMWARE);
    handoff->translator_idle = idle;
    dekkerlock_unlock(&handoff->lock, DEKKERLOCK_FIRMWARE);
}

[[gnu::section("__qxf_code")]] uint64_t _plx_mmu_switch_region_base_by_contextID(uint64_t flag,
                                                                                 uint32_t context) {
    if (flag != 0 || PLX_config.memory.ttbr_select != PLX_TTBR_UPPER || contexts.empty())
        return PLX_NOT_APPLICABLE;
    if (context == PLX_NO_CONTEXT) {
        PLX_mmu_switch_region_base(PLX_MMU_LOWER_REGION, 0, 0);
    } else {
        const size_t count =
            contexts.size() < PLX_TRANSLATOR_CONTEXTS ? contexts.size() : PLX_TRANSLATOR_CONTEXTS;
        if (context >= count)
            return PLX_NOT_FOUND;
        check_magic();
        dekkerlock_lock(&handoff->lock, DEKKERLOCK_FIRMWARE);
        const uint64_t entry = contexts[context];
        dekkerlock_unlock(&handoff->lock, DEKKERLOCK_FIRMWARE);
        const uint64_t table = kContextTable.get(entry) << kContextTable.low;
        if (!kContextValid.get(entry) || !table)
            PLX_abort("!context: %u r=0x%llx v=%x g=%llx", context,
                      static_cast<unsigned long long>(entry), unsigned(kContextValid.get(entry)),
                      static_cast<unsigned long long>(table));
        PLX_mmu_switch_region_base(PLX_MMU_LOWER_REGION, table, kTranslatorRegionBits);
    }
    dekkerlock_lock(&handoff->lock, DEKKERLOCK_FIRMWARE);
    handoff->current_context = context;
    dekkerlock_unlock(&handoff->lock, DEKKERLOCK_FIRMWARE);
    current_context = context;
    return PLX_OK;
}

// The host names the range; it is cleaned only when it lies in mapped memory and within a size
// that a flush can mean, so that a bad slot cannot make the maintenance fault.
[[gnu::section("__qxf_code")]] bool flushable(uint64_t address, uint64_t size) {
    return size <= kLargestFlush && address + size >= address && plx_vm_is_translated(address) &&
           (size == 0 || plx_vm_is_translated(address + size - 1));
}

[[gnu::section("__qxf_code")]] uint64_t _plx_mmu_qat_flush_request(uint64_t slot) {
    if (slot > PLX_FLUSH_SLOT_FIRMWARE)
        return PLX_BAD_ARGUMENT;
    check_magic();
    dekkerlock_lock(&handoff->lock, DEKKERLOCK_FIRMWARE);
    volatile PLX_flush_slot& request = handoff->flush[slot];
    if (request.state != PLX_FLUSH_REQUESTED)
        PLX_abort("QAT bad flush: %d %x", int(slot), unsigned(request.state));
    uint64_t answer = PLX_QXF_FLUSH_SKIPPED;
    if (slot == PLX_FLUSH_SLOT_FIRMWARE || slot == current_context) {
        const uint64_t address = request.address;
        const uint64_t size = request.size;
        if (flushable(address, size))
            PLX_cache_clean_invalidate(reinterpret_cast<const void*>(address), size);
        answer = PLX_OK;
    }
    request.state = PLX_FLUSH_DONE;
    dekkerlock_unlock(&handoff->lock, DEKKERLOCK_FIRMWARE);
    return answer;
}

PLX_status request(uint32_t operation, std::initializer_list<uint64_t> arguments) {
    uint64_t words[4] = {};
    size_t i = 0;
    for (uint64_t a : arguments)
        words[i++] = a;
    plx_qxf_request block{operation, words, 0};
    plx_mmu_guarded_call(&block);
    return static_cast<PLX_status>(block.result);
}

void check_range(uint64_t virtual_page, uint64_t count) {
    if (!_mmu_config.regions[PLX_MMU_UPPER_REGION].contains(virtual_page, count))
        PLX_abort("QXF !invalid range: v=%lx, sz=%zu",
                  static_cast<unsigned long>(plx_mmu_address_of_page(virtual_page)),
                  static_cast<size_t>(count << plx_mmu_page_shift()));
}

}  // namespace

extern "C" [[gnu::section("__qxf_code")]] void _plx_mmu_qxf_dispatcher_entry(
    plx_qxf_request* block) {
    _plx_mmu_qxf_dispatcher(block);
    in_guarded_mode = false;
}

// The gate's own part: the core's (in its own folder) has already moved to the mode's stack.
extern "C" [[gnu::section("__qxf_code")]] void _plx_mmu_qxf_gate(plx_qxf_request* block) {
    in_guarded_mode = true;
    _plx_mmu_qxf_dispatcher_entry(block);
}

[[gnu::section("__qxf_code")]] void _plx_mmu_qxf_dispatcher(plx_qxf_request* block) {
    const uint64_t* a = block->arguments;
    switch (block->operation) {
    case PLX_QXF_TRANSLATOR_IDLE:
        set_idle(1);
        break;
    case PLX_QXF_TRANSLATOR_WAKE:
        set_idle(0);
        break;
    case PLX_QXF_MAP:
        block->result = _plx_mmu_map(a[0], a[1], a[2], PLX_mmu_attributes(a[3]));
        break;
    case PLX_QXF_UPDATE_MAPPING:
        block->result = _plx_mmu_update_mapping(a[0], a[1], PLX_mmu_attributes(a[2]));
        break;
    case PLX_QXF_UNMAP:
        block->result = _plx_mmu_unmap(a[0], a[1]);
        break;
    case PLX_QXF_SWITCH_CONTEXT:
        block->result = _plx_mmu_switch_region_base_by_contextID(a[0], uint32_t(a[1]));
        break;
    case PLX_QXF_FLUSH:
        block->result = _plx_mmu_qat_flush_request(a[0]);
        break;
    default:
        PLX_abort("QXF !op=%x raw=%p", block->operation, static_cast<void*>(block));
    }
}

void plx_mmu_guarded_call(plx_qxf_request* block) {
    plx_interrupts_off masked;
    _mmu_qxf_enter(block);
}

PLX_status plx_mmu_guarded_map(uint64_t physical_page, uint64_t virtual_page, uint64_t count,
                               PLX_mmu_attributes attributes) {
    check_range(virtual_page, count);
    return request(PLX_QXF_MAP, {physical_page, virtual_page, count, attributes});
}

PLX_status plx_mmu_guarded_update_mapping(uint64_t virtual_page, uint64_t count,
                                          PLX_mmu_attributes attributes) {
    check_range(virtual_page, count);
    return request(PLX_QXF_UPDATE_MAPPING, {virtual_page, count, attributes});
}

PLX_status plx_mmu_guarded_unmap(uint64_t virtual_page, uint64_t count) {
    check_range(virtual_page, count);
    return request(PLX_QXF_UNMAP, {virtual_page, count});
}

PLX_status plx_mmu_guarded_switch_context(uint32_t context) {
    return request(PLX_QXF_SWITCH_CONTEXT, {0, context});
}

PLX_status plx_mmu_guarded_flush(uint32_t slot) {
    return request(PLX_QXF_FLUSH, {slot});
}

void plx_mmu_guarded_translator_idle() {
    request(PLX_QXF_TRANSLATOR_IDLE, {});
}

void plx_mmu_guarded_translator_wake() {
    request(PLX_QXF_TRANSLATOR_WAKE, {});
}

void plx_mmu_set_context_table(std::span<const volatile uint64_t> table) {
    contexts = table;
}

void plx_mmu_export_translator_areas() {
    const PLX_patchbay& patchbay = _plx_patchbay_kit;
    if (const uint64_t base = patchbay.translator_tables.value) {
        const uint64_t size = patchbay.translator_tables_size.value;
        const uint64_t mapped = PLX_vm_map_physical(base, size);
        if (!mapped)
            PLX_abort("GPTBAT !vm export: %x", unsigned(PLX_NO_MEMORY));
        if (contexts.empty())
            contexts = {PLX_vm_pointer<const volatile uint64_t>(mapped), PLX_TRANSLATOR_CONTEXTS};
    }
    if (const uint64_t base = patchbay.handoff_page.value) {
        const uint64_t mapped = PLX_vm_map_physical(base, sizeof(PLX_handoff_page));
        if (!mapped)
            PLX_abort("QPL handoff !vm export: %x", unsigned(PLX_NO_MEMORY));
        handoff = PLX_vm_pointer<volatile PLX_handoff_page>(mapped);
    }
}

// Dekker's algorithm over the two flags and the turn that the host's side shares.
void dekkerlock_lock(volatile dekkerlock* lock, uint32_t me) {
    const uint32_t other = 1 - me;
    for (;;) {
        lock->wants[me] = 1;
        platform::DataBarrier();
        while (lock->wants[other]) {
            if (lock->turn != me) {
                lock->wants[me] = 0;
                while (lock->turn != me) {
                }
                lock->wants[me] = 1;
                platform::DataBarrier();
            }
        }
        return;
    }
}

void dekkerlock_unlock(volatile dekkerlock* lock, uint32_t me) {
    platform::DataBarrier();
    lock->turn = 1 - me;
    lock->wants[me] = 0;
}
