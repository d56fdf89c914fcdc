#include <cstddef>

#include "kit/abi/register_frame.h"
#include "kit/boot/aarch64/offsets.h"
#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/boot/hibernate.h"
#include "kit/boot/mmu.h"
#include "kit/devices/platform.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/exception.h"
#include "platform/runtime/runtime.h"

// The kit's processor interface on the real core: contexts, translation, caches and the image's
// layout as kit.ld gives it.

static_assert(offsetof(PLX_register_frame, sp) == FRAME_SP &&
              offsetof(PLX_register_frame, pc) == FRAME_PC &&
              offsetof(PLX_register_frame, psr) == FRAME_PSR &&
              offsetof(PLX_register_frame, cpacr) == FRAME_CPACR &&
              offsetof(PLX_register_frame, fpsr) == FRAME_FPSR &&
              offsetof(PLX_register_frame, fpcr) == FRAME_FPCR &&
              offsetof(PLX_register_frame, q) == FRAME_Q &&
              sizeof(PLX_register_frame) == FRAME_STACK_SIZE);
static_assert(
    offsetof(arm_hb_context, spsr) == HB_SPSR && offsetof(arm_hb_context, x8_to_x27) == HB_X8 &&
    offsetof(arm_hb_context, x28) == HB_X28 && offsetof(arm_hb_context, x30) == HB_X30 &&
    offsetof(arm_hb_context, sp_el0) == HB_SP_EL0 &&
    offsetof(arm_hb_context, tpidrro) == HB_TPIDRRO &&
    offsetof(arm_hb_context, sctlr) == HB_SCTLR && offsetof(arm_hb_context, actlr) == HB_ACTLR &&
    offsetof(arm_hb_context, cpacr) == HB_CPACR && offsetof(arm_hb_context, tcr) == HB_TCR &&
    offsetof(arm_hb_context, mair) == HB_MAIR && offsetof(arm_hb_context, ttbr0) == HB_TTBR0 &&
    offsetof(arm_hb_context, vbar) == HB_VBAR);
static_assert(offsetof(arm_fp_context, fpsr) == FP_FPSR && offsetof(arm_fp_context, q) == FP_Q);
static_assert(offsetof(PLX_patchbay, page_tables_physical.value) == PATCHBAY_PTPB &&
              offsetof(PLX_patchbay, page_tables_size.value) == PATCHBAY_PTPS &&
              offsetof(PLX_patchbay, page_tables_virtual.value) == PATCHBAY_PTVB);
static_assert(offsetof(PLX_image_header, data_address) + PLX_IMAGE_HEADER_OFFSET ==
              HEADER_DATA_ADDRESS);

extern "C" {
// kit.ld
extern char _plx_image_start[], _plx_text_end[], _plx_data_start[], _plx_data_end[];
extern char _plx_initialised_end[], _plx_zerofill_start[], _plx_zerofill_end[];
extern char _plx_init_stack_base[], _plx_init_stack_top[];
extern char _plx_irq_stack_base[], _plx_irq_stack_top[];
extern char _plx_heap_start[], _plx_heap_end[];
extern char _plx_page_tables_start[], _plx_page_tables_end[];
extern char _plx_boot_trampoline_start[], _plx_boot_trampoline_end[];
extern void (*const __text_env_start[])(), (*const __text_env_end[])();
extern void (*const __init_array_start[])(), (*const __init_array_end[])();
extern char _plx_arch_vectors[];
int _arm_arch_hibernate(arm_hb_context* general, arm_fp_context* floating_point);
}

namespace {

constexpr uint64_t kThreadState = 4;  // EL1 on SP_EL0, every exception unmasked.
constexpr uint64_t kFloatingPointOn = 0x300000;
constexpr uint64_t kFrameChainEnd = PLX_FRAME_CHAIN_END;

uint64_t address_of(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

plx_address_range range(const char* start, const char* end) {
    return {address_of(start), address_of(end)};
}

// The kit's own contexts for hibernation.
arm_hb_context general_context;
arm_fp_context floating_point_context;

}  // namespace

void plx_arch_init_context(plx_thread_context* context, void* stack_top, plx_thread_start start,
                           void* argument, void (*entry)(void*)) {
    PLX_register_frame& frame = context->frame;
    frame.sp = address_of(stack_top) & ~uint64_t{15};
    frame.pc = address_of(reinterpret_cast<const void*>(start));
    frame.x[0] = address_of(argument);
    frame.x[1] = address_of(reinterpret_cast<const void*>(entry));
    frame.x[PLX_FRAME_POINTER_REGISTER] = kFrameChainEnd;
    frame.psr = kThreadState;
    frame.cpacr = kFloatingPointOn;
}

void plx_arch_adopt_context(plx_thread_context* context) {
    context->frame.x[PLX_FRAME_POINTER_REGISTER] = kFrameChainEnd;
    context->frame.cpacr = kFloatingPointOn;
}

void plx_arch_release_context(plx_thread_context*) {}

bool _plx_arch_is_register_frame_in_thread_context(const PLX_register_frame* frame) {
    // EL0, or EL1 on SP_EL0: the mode's stack-pointer bit is clear.
    return (frame->psr & 1) == 0;
}

bool plx_arch_set_fiq_enabled(bool enabled) {
    uint64_t daif;
    asm volatile("mrs %0, daif" : "=r"(daif));
    if (enabled)
        asm volatile("msr daifclr, #1" ::: "memory");
    else
        asm volatile("msr daifset, #1" ::: "memory");
    return (daif & (1u << 6)) == 0;
}

const plx_image_layout& plx_arch_image_layout() {
    static const plx_image_layout layout{
        .text = range(_plx_image_start, _plx_text_end),
        .data = range(_plx_data_start, _plx_data_end),
        .initialised = range(_plx_data_start, _plx_initialised_end),
        .zerofill = range(_plx_zerofill_start, _plx_zerofill_end),
        .init_stack = range(_plx_init_stack_base, _plx_init_stack_top),
        .irq_stack = range(_plx_irq_stack_base, _plx_irq_stack_top),
        .heap = range(_plx_heap_start, _plx_heap_end),
        .page_tables = range(_plx_page_tables_start, _plx_page_tables_end),
        .free_memory = {},
    };
    return layout;
}

plx_translation plx_arch_get_translation() {
    plx_translation t;
    asm volatile("mrs %0, ttbr0_el1" : "=r"(t.table_base[0]));
    asm volatile("mrs %0, ttbr1_el1" : "=r"(t.table_base[1]));
    asm volatile("mrs %0, tcr_el1" : "=r"(t.control));
    asm volatile("mrs %0, mair_el1" : "=r"(t.attributes));
    return t;
}

void plx_arch_set_translation(const plx_translation& t) {
    asm volatile("msr ttbr0_el1, %0" ::"r"(t.table_base[0]) : "memory");
    asm volatile("msr ttbr1_el1, %0" ::"r"(t.table_base[1]) : "memory");
    asm volatile("msr tcr_el1, %0" ::"r"(t.control) : "memory");
    asm volatile("msr mair_el1, %0\n isb" ::"r"(t.attributes) : "memory");
}

bool plx_arch_mmu_is_on() {
    uint64_t sctlr;
    asm volatile("mrs %0, sctlr_el1" : "=r"(sctlr));
    return sctlr & 1;
}

// For an identity mapping only: the next instruction is fetched through it.
void plx_arch_turn_mmu_on() {
    uint64_t sctlr;
    asm volatile("mrs %0, sctlr_el1" : "=r"(sctlr));
    sctlr |= 0x1005;  // M, C, I
    asm volatile("tlbi vmalle1\n dsb sy\n isb\n msr sctlr_el1, %0\n isb" ::"r"(sctlr) : "memory");
}

// The translation register is one for the core, and no switch saves it: a thread that an
// interrupt preempts between the walk and the read would read the walk of whichever thread ran
// meanwhile. So the two go with interrupts masked.
uint64_t plx_arch_translate(uint64_t address) {
    uint64_t result, daif;
    asm volatile(
        "mrs %1, daif\n msr daifset, #3\n at s1e1r, %2\n isb\n mrs %0, par_el1\n msr daif, %1"
        : "=&r"(result), "=&r"(daif)
        : "r"(address)
        : "memory");
    if (result & 1)
        return PLX_NO_ADDRESS;
    return (result & 0x0000FFFFFFFFF000) | (address & 0xFFF);
}

void plx_arch_invalidate_tlb(uint64_t address) {
    asm volatile("dsb ishst\n tlbi vaae1, %0\n dsb ish\n isb" ::"r"(address >> 12) : "memory");
}

void plx_arch_invalidate_whole_tlb() {
    asm volatile("dsb ishst\n tlbi vmalle1\n dsb ish\n isb" ::: "memory");
}

void plx_arch_record_fault(PLX_register_frame* frame) {
    uint64_t syndrome;
    asm volatile("mrs %0, esr_el1" : "=r"(syndrome));
    asm volatile("mrs %0, far_el1" : "=r"(frame->fault_address));
    frame->syndrome = static_cast<uint32_t>(syndrome);
}

void plx_arch_clean_line_to_unification(uintptr_t line) {
    asm volatile("dc cvau, %0" ::"r"(line) : "memory");
}

void plx_arch_data_cache_line(uint32_t operation, uintptr_t address) {
    switch (operation) {
    case 1:
        asm volatile("dc cvac, %0" ::"r"(address) : "memory");
        break;
    case 2:
        asm volatile("dc ivac, %0" ::"r"(address) : "memory");
        break;
    default:
        asm volatile("dc civac, %0" ::"r"(address) : "memory");
        break;
    }
}

void plx_arch_data_cache_set_way(uint32_t operation, uint64_t set_way) {
    switch (operation) {
    case 1:
        asm volatile("dc csw, %0" ::"r"(set_way) : "memory");
        break;
    case 2:
        asm volatile("dc isw, %0" ::"r"(set_way) : "memory");
        break;
    default:
        asm volatile("dc cisw, %0" ::"r"(set_way) : "memory");
        break;
    }
}

void plx_arch_invalidate_instruction_cache() {
    asm volatile("ic iallu\n dsb sy\n isb" ::: "memory");
}

void plx_arch_install_vectors() {
    asm volatile("msr vbar_el1, %0\n isb" ::"r"(_plx_arch_vectors) : "memory");
}

void plx_arch_after_zerofill() {
    platform::runtime::StartThreadLocals();
}

// The entry code's identity mapping of itself, unless the image runs where it was linked.
namespace {

// Where the code that turns the MMU on lies, found at boot while its page is mapped: the boot
// unmaps page 0 of an image linked there, to catch null pointers, and the code lies in it.
uint64_t trampoline_physical = PLX_NO_ADDRESS;

uint64_t trampoline_physical_address() {
    if (trampoline_physical == PLX_NO_ADDRESS)
        trampoline_physical = plx_arch_translate(address_of(_plx_boot_trampoline_start));
    return trampoline_physical;
}

}  // namespace

void plx_arch_forget_entry_mapping() {
    const uint64_t first = PLX_mmu_page_for_ptr(_plx_boot_trampoline_start);
    const uint64_t last = PLX_mmu_page_for_ptr(_plx_boot_trampoline_end - 1);
    const uint64_t physical = trampoline_physical_address();
    const uint64_t physical_page = PLX_mmu_page_for_ptr(physical);
    if (physical == PLX_NO_ADDRESS || physical_page == first)
        return;
    _plx_mmu_unmap(physical_page, last - first + 1);
}

void plx_arch_run_initialisers(uint64_t stack_guard) {
    platform::runtime::SetStackGuard(stack_guard);
    for (auto* f = __text_env_start; f != __text_env_end; ++f)
        (*f)();
    for (auto* f = __init_array_start; f != __init_array_end; ++f)
        (*f)();
}

// The resume turns the MMU on from the code's own address, so that address is mapped to itself
// as code for as long as the context waits. A firmware that sees its own RAM at its physical
// addresses maps that page as data, which cannot be executed: it is code meanwhile, and data again
// once the context is back.
void plx_arch_save_and_call(void (*power_down)(void*), void* argument) {
    const uint64_t first = PLX_mmu_page_for_ptr(_plx_boot_trampoline_start);
    const uint64_t count = PLX_mmu_page_for_ptr(_plx_boot_trampoline_end - 1) - first + 1;
    const uint64_t found = trampoline_physical_address();
    if (found == PLX_NO_ADDRESS)
        PLX_abort("hibernate: the MMU's start code has no physical address");
    const uint64_t physical = PLX_mmu_page_for_ptr(found);
    constexpr PLX_mmu_attributes kKept =
        PLX_MMU_KIND_MASK | PLX_MMU_ACCESS_MASK | PLX_MMU_SHAREABILITY_MASK;
    const PLX_mmu_attributes previous =
        physical != first ? plx_mmu_query_page(physical, nullptr) & kKept : PLX_MMU_CODE;
    const bool identity_needed = previous != PLX_MMU_CODE;
    if (identity_needed)
        _plx_mmu_map(physical, physical, count, PLX_MMU_CODE);
    PLX_dcache_clean_invalidate_whole();
    if (_arm_arch_hibernate(&general_context, &floating_point_context)) {
        power_down(argument);
        // The core kept its state: the saved context is no longer one to resume.
        arm_resume_flag[plx_arch_core_number() % PLX_ARCH_CORES] = PLX_RESUME_CONSUMED;
    }
    if (!identity_needed)
        return;
    if (previous == 0)
        _plx_mmu_unmap(physical, count);
    else
        _plx_mmu_map(physical, physical, count, previous);
}

extern "C" int _plx_arch_hibernate() {
    return _arm_arch_hibernate(&general_context, &floating_point_context);
}

// From the entry code (vectors.S), on the initial stack.
extern "C" [[noreturn]] void plx_arm_bootstrap(uint64_t data_slide, uint64_t tables_base,
                                               uint64_t tables_end, uint64_t table_size,
                                               uint64_t upper_base, uint64_t boot_argument,
                                               uint64_t tables_used) {
    plx_bootstrap(
        {data_slide, tables_base, tables_end, table_size, upper_base, boot_argument, tables_used});
}
