#pragma once

// Requests to the guarded mode, the only one in which some firmwares may change their page
// tables and the state that they share with the GPU's address translator.

#include <cstdint>
#include <span>

#include "kit/abi/handoff.h"
#include "kit/boot/mmu.h"

enum plx_qxf_operation : uint32_t {
    PLX_QXF_TRANSLATOR_IDLE = 2,
    PLX_QXF_TRANSLATOR_WAKE = 3,
    PLX_QXF_MAP = 16,             // Physical page, virtual page, count, attributes.
    PLX_QXF_UPDATE_MAPPING = 17,  // Virtual page, count, attributes.
    PLX_QXF_UNMAP = 18,           // Virtual page, count.
    PLX_QXF_SWITCH_CONTEXT = 32,  // 0, context.
    PLX_QXF_FLUSH = 33,           // Slot.
};

// The answer to a flush for a context that is not current, whose lines cannot be in the cache.
constexpr PLX_status PLX_QXF_FLUSH_SKIPPED = 2;

struct plx_qxf_request {
    uint32_t operation;
    const uint64_t* arguments;
    uint64_t result;
};

// IRQs must be masked. Runs the dispatcher on the mode's own stack when the firmware has one.
extern "C" void _mmu_qxf_enter(plx_qxf_request* request);
extern "C" void _plx_mmu_qxf_gate(plx_qxf_request* request);
extern "C" void _plx_mmu_qxf_dispatcher(plx_qxf_request* request);
void plx_mmu_guarded_call(plx_qxf_request* request);

inline bool plx_mmu_is_guarded() {
    return PLX_config.memory.guarded_stack != 0;
}

PLX_status plx_mmu_guarded_map(uint64_t physical_page, uint64_t virtual_page, uint64_t count,
                               PLX_mmu_attributes attributes);
PLX_status plx_mmu_guarded_update_mapping(uint64_t virtual_page, uint64_t count,
                                          PLX_mmu_attributes attributes);
PLX_status plx_mmu_guarded_unmap(uint64_t virtual_page, uint64_t count);
// Points the lower region at a GPU context's tables; PLX_NO_CONTEXT turns it off.
PLX_status plx_mmu_guarded_switch_context(uint32_t context);
PLX_status plx_mmu_guarded_flush(uint32_t slot);
// Both do nothing without a handoff page.
void plx_mmu_guarded_translator_idle();
void plx_mmu_guarded_translator_wake();

// One entry a context: bit 0 valid, bits 14-41 its top-level table. Until a firmware sets another,
// the table is the start of the loader's translator area ('GptB').
void plx_mmu_set_context_table(std::span<const volatile uint64_t> table);
// Maps the translator area and the handoff page that the loader named.
void plx_mmu_export_translator_areas();

void dekkerlock_lock(volatile dekkerlock* lock, uint32_t me);
void dekkerlock_unlock(volatile dekkerlock* lock, uint32_t me);
