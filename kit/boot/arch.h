#pragma once

// What the kit needs of the processor beyond platform/core.h. It is implemented in aarch64/ for
// the images and in native/ for the build machine.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/abi/register_frame.h"
#include "platform/core.h"
#include "platform/registers.h"

// Each target gives these inline:
//   struct plx_thread_context, whose first member is `PLX_register_frame frame`
//   bool PLX_arch_in_thread_context()
//   void plx_arch_set_running_context(plx_thread_context*)  the one that exceptions return into
//   void plx_arch_supervisor_call()                         runs _plx_arch_svc_handler
//   void plx_arch_switch_from_thread()                      runs _plx_arch_thread_switch from a
//                                                           thread with IRQs masked, and goes on
//                                                           in whichever thread it installed
//   void plx_arch_unmask_serror()
//   void* plx_arch_pointer(virtual), void* plx_arch_pointer(virtual, physical)
//   RegisterBlock plx_arch_registers(virtual)
//   PLX_ARCH_DEFINE_SECTIONS(config)
#include <plx_arch_inline.h>

// Returns whether FIQs were enabled.
bool plx_arch_set_fiq_enabled(bool enabled);

// Makes a zeroed context start in `start(argument, entry)`, with interrupts enabled.
using plx_thread_start = void (*)(void* argument, void (*entry)(void*));
void plx_arch_init_context(plx_thread_context* context, void* stack_top, plx_thread_start start,
                           void* argument, void (*entry)(void*));
// Makes a zeroed context stand for the running code.
void plx_arch_adopt_context(plx_thread_context* context);
void plx_arch_release_context(plx_thread_context* context);

struct plx_address_range {
    uint64_t start;
    uint64_t end;

    uint64_t size() const { return end - start; }
    bool contains(uint64_t address) const { return address >= start && address < end; }
    void* pointer() const { return reinterpret_cast<void*>(start); }
};

// Where the parts of the image lie once the MMU is on.
struct plx_image_layout {
    plx_address_range text;         // Code and constants, in whole pages.
    plx_address_range data;         // Everything else, in whole pages.
    plx_address_range initialised;  // The start of `data`, up to the patch bay.
    plx_address_range zerofill;
    plx_address_range init_stack;
    plx_address_range irq_stack;
    plx_address_range heap;
    plx_address_range page_tables;
    plx_address_range free_memory;  // Beyond the image, mapped read-write; may be empty.
};
const plx_image_layout& plx_arch_image_layout();

struct plx_translation {
    uint64_t table_base[2];  // TTBR0_EL1, TTBR1_EL1
    uint64_t control;        // TCR_EL1
    uint64_t attributes;     // MAIR_EL1
};
plx_translation plx_arch_get_translation();
void plx_arch_set_translation(const plx_translation& translation);
bool plx_arch_mmu_is_on();
// Only for a mapping under which the running code keeps its address.
void plx_arch_turn_mmu_on();
// The physical address of the 4 KB that hold `address`, or all ones.
uint64_t plx_arch_translate(uint64_t address);
void plx_arch_invalidate_tlb(uint64_t address);
// Fills in the syndrome and the fault address of an exception's frame.
void plx_arch_record_fault(PLX_register_frame* frame);
void plx_arch_invalidate_whole_tlb();

void plx_arch_clean_line_to_unification(uintptr_t line);
// One data-cache line by address (DC CVAC, CIVAC or IVAC), or one set and way (DC CSW, CISW or
// ISW), by a plx_dcache_operation.
void plx_arch_data_cache_line(uint32_t operation, uintptr_t address);
void plx_arch_data_cache_set_way(uint32_t operation, uint64_t set_way);
void plx_arch_invalidate_instruction_cache();

// Steps of the bootstrap.
void plx_arch_install_vectors();
void plx_arch_after_zerofill();
// Takes away what the entry code mapped only to turn the MMU on.
void plx_arch_forget_entry_mapping();
void plx_arch_run_initialisers(uint64_t stack_guard);

// The work of plx_arch_hibernate_with.
void plx_arch_save_and_call(void (*power_down)(void*), void* argument);
