// Saving the core's context before it loses power, and resuming it when the host restarts the
// core through the image entry with RAM kept; and the wait for an interrupt with retention.

#include "kit/boot/aarch64/asm.h"
#include "kit/boot/aarch64/offsets.h"

#define MIDR_WITH_PREFETCH_WORKAROUND 0x610F00E0
#define MIDR_VARIANT_AND_REVISION 0xF0000F
#define RETENTION_AREA 176

.macro core_number reg
    mrs \reg, mpidr_el1
    and \reg, \reg, #0xff
.endm

// x0 = the general context, x1 = the floating-point context or null. Returns 1 having saved
// them; returns 0 when the core has been resumed. Called from a thread, interrupts masked.
    .text
    .global _arm_arch_hibernate
_arm_arch_hibernate:
    core_number x2
    adrp x3, arm_hb_context_addr
    add x3, x3, :lo12:arm_hb_context_addr
    str x0, [x3, x2, lsl #3]
    adrp x3, arm_fp_context_addr
    add x3, x3, :lo12:arm_fp_context_addr
    str x1, [x3, x2, lsl #3]
    cbz x1, 1f
    mrs x4, fpcr
    mrs x5, fpsr
    stp w4, w5, [x1, #FP_FPCR]
    add x4, x1, #FP_Q
    vector_registers stp, x4
1:  adrp x3, arm_hb_sleep_count
    add x3, x3, :lo12:arm_hb_sleep_count
    ldr w4, [x3, x2, lsl #2]
    add w4, w4, #1
    str w4, [x3, x2, lsl #2]

    str x29, [x0, #HB_FRAME_POINTER]
    mrs x4, spsr_el1
    str x4, [x0, #HB_SPSR]
    stp x8, x9, [x0, #HB_X8]
    stp x10, x11, [x0, #HB_X8 + 16]
    stp x12, x13, [x0, #HB_X8 + 32]
    stp x14, x15, [x0, #HB_X8 + 48]
    stp x16, x17, [x0, #HB_X8 + 64]
    stp x18, x19, [x0, #HB_X8 + 80]
    stp x20, x21, [x0, #HB_X8 + 96]
    stp x22, x23, [x0, #HB_X8 + 112]
    stp x24, x25, [x0, #HB_X8 + 128]
    stp x26, x27, [x0, #HB_X8 + 144]
    stp x28, x29, [x0, #HB_X28]
    str x30, [x0, #HB_X30]
    mrs x5, spsel
    msr spsel, #0
    mov x6, sp
    msr spsel, #1
    mov x7, sp
    msr spsel, x5
    stp x6, x7, [x0, #HB_SP_EL0]
    mrs x4, tpidrro_el0
    str x4, [x0, #HB_TPIDRRO]
    mrs x4, sctlr_el1
    mrs x5, actlr_el1
    stp w4, w5, [x0, #HB_SCTLR]
    mrs x4, cpacr_el1
    stp w4, wzr, [x0, #HB_CPACR]
    mrs x4, tcr_el1
    mrs x5, mair_el1
    stp x4, x5, [x0, #HB_TCR]
    mrs x4, ttbr0_el1
    mrs x5, ttbr1_el1
    stp x4, x5, [x0, #HB_TTBR0]
    mrs x4, vbar_el1
    str x4, [x0, #HB_VBAR]

    adrp x3, arm_resume_address
    add x3, x3, :lo12:arm_resume_address
    ldr x4, =_arm_arch_resume
    str x4, [x3, x2, lsl #3]
    adrp x3, arm_resume_flag
    add x3, x3, :lo12:arm_resume_flag
    ldr x4, =RESUME_PENDING
    str x4, [x3, x2, lsl #3]
    dsb sy
    mov x0, #1
    ret

// From the entry code, with the MMU off and x0 = the data slide: the saved translation comes
// back, the MMU with it, and the hibernate call returns 0.
    .global _arm_arch_resume
_arm_arch_resume:
    core_number x20
    ldr x1, =arm_hb_context_addr
    add x1, x1, x0
    ldr x2, [x1, x20, lsl #3]
    cbz x2, resume_spin
    add x2, x2, x0
    ldr x3, [x2, #HB_VBAR]
    msr vbar_el1, x3
    ldp x3, x4, [x2, #HB_TTBR0]
    msr ttbr0_el1, x3
    msr ttbr1_el1, x4
    ldp x3, x4, [x2, #HB_TCR]
    msr mair_el1, x4
    // A firmware of the upper region only turns the MMU on through the entry code's lower table,
    // as its boot did; the saved translation comes back in full at the link address.
    ldr x5, =arm_boot_lower_table
    add x5, x5, x0
    ldr x5, [x5]
    cbz x5, 1f
    msr ttbr0_el1, x5
    ubfx x6, x3, #16, #6                        // the lower region as large as the upper
    bfi x3, x6, #0, #6
    bic x3, x3, #(1 << 7)                       // EPD0
1:  msr tcr_el1, x3
    ldr w3, [x2, #HB_CPACR]
    msr cpacr_el1, x3
    ldr w3, [x2, #HB_ACTLR]
    msr actlr_el1, x3
    ldr x3, =_plx_boot_exception_spin
    msr vbar_el1, x3
    isb
    tlbi vmalle1
    dsb sy
    isb
    ldr w0, [x2, #HB_SCTLR]
    ldr x1, =resume_at_link_address
    b plx_boot_turn_mmu_on

resume_spin:
    wfe
    b resume_spin

resume_at_link_address:
    core_number x20
    adrp x3, arm_hb_context_addr
    add x3, x3, :lo12:arm_hb_context_addr
    ldr x2, [x3, x20, lsl #3]
    ldr x3, [x2, #HB_TTBR0]
    msr ttbr0_el1, x3
    ldr x3, [x2, #HB_TCR]
    msr tcr_el1, x3
    isb
    tlbi vmalle1
    dsb sy
    isb
    adrp x3, arm_resume_flag
    add x3, x3, :lo12:arm_resume_flag
    ldr x4, =RESUME_CONSUMED
    str x4, [x3, x20, lsl #3]
    adrp x3, arm_hb_wake_count
    add x3, x3, :lo12:arm_hb_wake_count
    ldr w4, [x3, x20, lsl #2]
    add w4, w4, #1
    str w4, [x3, x20, lsl #2]
    adrp x3, arm_hb_context_addr
    add x3, x3, :lo12:arm_hb_context_addr
    ldr x2, [x3, x20, lsl #3]
    adrp x3, arm_fp_context_addr
    add x3, x3, :lo12:arm_fp_context_addr
    ldr x1, [x3, x20, lsl #3]
    cbz x1, 1f
    ldp w4, w5, [x1, #FP_FPCR]
    msr fpcr, x4
    msr fpsr, x5
    add x4, x1, #FP_Q
    vector_registers ldp, x4
1:  ldr x4, [x2, #HB_TPIDRRO]
    msr tpidrro_el0, x4
    ldp x6, x7, [x2, #HB_SP_EL0]
    msr spsel, #1
    mov sp, x7
    msr spsel, #0
    mov sp, x6
    // The kit's vectors again: the resume left the spinning page in place.
    ldr x4, [x2, #HB_VBAR]
    msr vbar_el1, x4
    ldr x4, [x2, #HB_SPSR]
    msr spsr_el1, x4
    isb
    ldp x28, x29, [x2, #HB_X28]
    ldr x30, [x2, #HB_X30]
    ldp x8, x9, [x2, #HB_X8]
    ldp x10, x11, [x2, #HB_X8 + 16]
    ldp x12, x13, [x2, #HB_X8 + 32]
    ldp x14, x15, [x2, #HB_X8 + 48]
    ldp x16, x17, [x2, #HB_X8 + 64]
    ldp x18, x19, [x2, #HB_X8 + 80]
    ldp x20, x21, [x2, #HB_X8 + 96]
    ldp x22, x23, [x2, #HB_X8 + 112]
    ldp x24, x25, [x2, #HB_X8 + 128]
    ldp x26, x27, [x2, #HB_X8 + 144]
    msr daifclr, #4
    mov x0, #0
    ret

// Waits for an interrupt in retention: what the core loses there is kept in an area below the
// stack, whose address the core learns. Returns 0 when the core simply woke up, 1 when it came
// back through the restore path.
    .global _plx_arch_wait_for_interrupt_retention
_plx_arch_wait_for_interrupt_retention:
    sub sp, sp, #RETENTION_AREA
    callee_saved_general stp, sp
    mov x9, sp
    mrs x10, fpcr
    stp x9, x10, [sp, #96]
    callee_saved_fp stp, sp, 112
    mov x0, sp
    impdef msr, S3_1_C15_C0_1, x0
    mrs x1, midr_el1
    ldr x2, =MIDR_VARIANT_AND_REVISION
    bic x1, x1, x2
    ldr x2, =MIDR_WITH_PREFETCH_WORKAROUND
    cmp x1, x2
    b.ne 1f
    mrs x2, ttbr0_el1
    msr ttbr0_el1, x2
    isb
    impdef mrs, x2, S3_0_C15_C10_0
    orr x3, x2, #(1 << 37)
    impdef msr, S3_0_C15_C10_0, x3
    impdef msr, S3_0_C15_C10_0, x2
    dsb sy
    isb
    wfi
    b 2f
1:  dsb sy
    wfi
2:  add sp, sp, #RETENTION_AREA
    mov x0, #0
    ret

// Where the core comes back from retention that lost its registers.
    .global _plx_arch_retention_restore
_plx_arch_retention_restore:
    impdef mrs, x0, S3_1_C15_C0_1
    mov sp, x0
    callee_saved_general ldp, sp
    ldr x10, [sp, #104]
    msr fpcr, x10
    callee_saved_fp ldp, sp, 112
    add sp, sp, #RETENTION_AREA
    mov x0, #1
    ret
