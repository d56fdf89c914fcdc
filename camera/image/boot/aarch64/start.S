// Lumen's first page, reset code and exception vectors. The image is linked for address 0; the
// host starts it at its first byte at EL1 with every exception masked.

#include "platform/aarch64/register_saves.h"

    .equ FRAME_WORDS, 38
    .equ FRAME_BYTES, FRAME_WORDS * 8
    .equ FP_BYTES, 32 * 16 + 16
    .equ IRQ_FRAME, FRAME_BYTES + FP_BYTES   // 832: a multiple of 16
    .equ SHARED_REGISTER_7, 0x22BAE411C

// ---- The boot page: vector slots, banner, the synchronous stub and the header ------------------

    .section .boot, "ax"
    .global _boot
_boot:
    b _sync_stub                    // slot 0: the entry point
    .balign 128
1:  b 1b
    .balign 128
1:  b 1b
    .balign 128
1:  b 1b
    .balign 128
    b _sync_stub                    // slot 4: synchronous, current level, SP_ELx
    .rept 11
    .balign 128
1:  b 1b
    .endr
    .org 0x800
    .asciz "KFX Application"
    .org 0x810
    .asciz "See next page   for information"
    .org 0x4000
_sync_stub:
    mrs x0, esr_el1
    mrs x1, CurrentEL
    mrs x2, far_el1
    b _reset
    // The firmware header follows at 0x4010 (section .firmware_header).

// ---- Reset --------------------------------------------------------------------------------------

    .section .text._reset, "ax"
    .global _reset
_reset:
    mrs x0, CurrentEL
    cmp x0, #(3 << 2)
    b.ne 1f
    // From EL3: return to EL1 on SP_EL1 with D, A, I and F masked.
    mov x0, #0x3C5
    msr spsr_el3, x0
    adr x0, 1f
    msr elr_el3, x0
    eret
1:  msr daifset, #3
    mrs x0, sctlr_el1
    bic x0, x0, #(1 << 2)           // data cache off
    msr sctlr_el1, x0
    ic iallu
    mov x0, #(3 << 20)              // floating point and SIMD not trapped
    msr cpacr_el1, x0
    isb
    ldr x0, =0xF0F404FF
    msr mair_el1, x0
    mrs x1, id_aa64mmfr0_el1
    and x1, x1, #7
    ldr x0, =0x804327
    orr x0, x0, x1, lsl #32
    msr tcr_el1, x0
    isb
    // Resume when shared register 7 is set and the firmware left the suspended marker.
    ldr x0, =SHARED_REGISTER_7
    ldr w1, [x0]
    cbz w1, 2f
    adrp x0, _suspended
    ldr x1, [x0, :lo12:_suspended]
    cbnz x1, _resume
    // The exception stack starts filled with 0x5A bytes, so that the deepest use it ever had can
    // be read from it: the bytes at its low end still holding the fill were never used.
2:  adrp x0, _stack_el1
    add x0, x0, :lo12:_stack_el1
    adrp x1, _stack_el1_top
    add x1, x1, :lo12:_stack_el1_top
    ldr x2, =0x5A5A5A5A5A5A5A5A
3:  str x2, [x0], #8
    cmp x0, x1
    b.lo 3b
    mov sp, x1
    adrp x0, _stack_el0_top
    add x0, x0, :lo12:_stack_el0_top
    msr sp_el0, x0
    bl low_level_init
    b _cstartup

_resume:
    adrp x0, _resume_stack_top
    add x0, x0, :lo12:_resume_stack_top
    mov sp, x0
    adrp x0, _stack_el0_top
    add x0, x0, :lo12:_stack_el0_top
    msr sp_el0, x0
    bl low_level_init
    adrp x0, _sysreg_save
    add x0, x0, :lo12:_sysreg_save
    ldr w1, [x0, #8]
    msr cpacr_el1, x1
    ldr w1, [x0, #4]
    msr actlr_el1, x1
    ldp x1, x2, [x0, #16]
    msr tcr_el1, x1
    msr mair_el1, x2
    ldp x1, x2, [x0, #32]
    msr ttbr0_el1, x1
    msr ttbr1_el1, x2
    ldr x1, [x0, #48]
    msr vbar_el1, x1
    dsb sy
    ldr w1, [x0, #0]
    msr sctlr_el1, x1
    isb
    adrp x0, _register_save
    add x0, x0, :lo12:_register_save
    ldp x2, x3, [x0, #0]
    ldp x4, x5, [x0, #16]
    ldp x6, x7, [x0, #32]
    ldp x8, x9, [x0, #48]
    ldp x10, x11, [x0, #64]
    ldp x12, x13, [x0, #80]
    ldp x14, x15, [x0, #96]
    ldp x16, x17, [x0, #112]
    ldp x18, x19, [x0, #128]
    ldp x20, x21, [x0, #144]
    ldp x22, x23, [x0, #160]
    ldp x24, x25, [x0, #176]
    ldp x26, x27, [x0, #192]
    ldp x28, x29, [x0, #208]
    ldp x30, x1, [x0, #224]
    mov sp, x1
    cbz x30, 3f
    mov x0, #0                      // the interrupted _suspend returns 0
    ret
3:  wfi
    b 3b

// int _suspend(): 1 now, 0 when the reset code resumes here.
    .global _suspend
    .type _suspend, %function
_suspend:
    adrp x0, _register_save
    add x0, x0, :lo12:_register_save
    stp x2, x3, [x0, #0]
    stp x4, x5, [x0, #16]
    stp x6, x7, [x0, #32]
    stp x8, x9, [x0, #48]
    stp x10, x11, [x0, #64]
    stp x12, x13, [x0, #80]
    stp x14, x15, [x0, #96]
    stp x16, x17, [x0, #112]
    stp x18, x19, [x0, #128]
    stp x20, x21, [x0, #144]
    stp x22, x23, [x0, #160]
    stp x24, x25, [x0, #176]
    stp x26, x27, [x0, #192]
    stp x28, x29, [x0, #208]
    mov x1, sp
    stp x30, x1, [x0, #224]
    adrp x0, _sysreg_save
    add x0, x0, :lo12:_sysreg_save
    mrs x1, sctlr_el1
    str w1, [x0, #0]
    mrs x1, actlr_el1
    str w1, [x0, #4]
    mrs x1, cpacr_el1
    str w1, [x0, #8]
    str wzr, [x0, #12]
    mrs x1, tcr_el1
    mrs x2, mair_el1
    stp x1, x2, [x0, #16]
    mrs x1, ttbr0_el1
    mrs x2, ttbr1_el1
    stp x1, x2, [x0, #32]
    mrs x1, vbar_el1
    str x1, [x0, #48]
    dsb sy
    mov x0, #1
    ret
    .size _suspend, . - _suspend

// ---- Exception vectors ----------------------------------------------------------------------------

// Builds the exception frame (38 words) on the current stack, then the FP registers after it.
.macro frame_save kind
    sub sp, sp, #IRQ_FRAME
    stp x0, x1, [sp, #64]
    stp x2, x3, [sp, #80]
    stp x4, x5, [sp, #96]
    stp x6, x7, [sp, #112]
    stp x8, x9, [sp, #128]
    stp x10, x11, [sp, #144]
    stp x12, x13, [sp, #160]
    stp x14, x15, [sp, #176]
    stp x16, x17, [sp, #192]
    stp x18, x19, [sp, #208]
    stp x20, x21, [sp, #224]
    stp x22, x23, [sp, #240]
    stp x24, x25, [sp, #256]
    stp x26, x27, [sp, #272]
    stp x28, x29, [sp, #288]
    adr x0, _exception_exit
    mov x1, #0
    stp x0, x1, [sp, #0]            // LINK, FLAGS
    add x1, sp, #IRQ_FRAME
    sub x1, x1, #16
    stp x30, x1, [sp, #16]          // LR, SP
    mrs x0, esr_el1
    mrs x1, far_el1
    stp x0, x1, [sp, #32]           // ESR, FAR
    mrs x0, elr_el1
    mrs x1, spsr_el1
    stp x0, x1, [sp, #48]           // ELR, SPSR
    add x0, sp, #FRAME_BYTES
    vector_registers stp, x0
    mrs x1, fpcr
    mrs x2, fpsr
    add x0, x0, #512
    stp x1, x2, [x0]
.endm

    .section .relocated_vectors, "ax"
    .balign 2048
    .global _relocated_vectors
_relocated_vectors:
    // Current level, SP_EL0: not used; current level, SP_ELx: the firmware's own.
    .rept 4
    .balign 128
    b _exception_stop
    .endr
    .balign 128
    b _sync_entry
    .balign 128
    b _irq_entry
    .balign 128
    b _fiq_entry
    .balign 128
    b _serror_entry
    .rept 8
    .balign 128
    b _exception_stop
    .endr

    .section .text._exceptions, "ax"
_exception_stop:
    brk #0
    b _exception_stop

_sync_entry:
    frame_save 0
    mov x0, #0
    mov x1, sp
    bl CommonCExceptionHandler
    b _exception_stop

_fiq_entry:
    frame_save 2
    mov x0, #2
    mov x1, sp
    bl CommonCExceptionHandler
    b _exception_stop

_serror_entry:
    frame_save 3
    mov x0, #3
    mov x1, sp
    bl CommonCExceptionHandler
    b _exception_stop

// An interrupt: the dispatcher may switch tasks; the interrupted task comes back here later.
_irq_entry:
    frame_save 1
    bl _irqc
_exception_exit:
    add x0, sp, #(FRAME_BYTES + 512)
    ldp x1, x2, [x0]
    msr fpcr, x1
    msr fpsr, x2
    add x0, sp, #FRAME_BYTES
    vector_registers ldp, x0
    ldp x0, x1, [sp, #32]
    msr esr_el1, x0
    msr far_el1, x1
    ldp x0, x1, [sp, #48]
    msr elr_el1, x0
    msr spsr_el1, x1
    ldr x30, [sp, #16]
    ldp x0, x1, [sp, #64]
    ldp x2, x3, [sp, #80]
    ldp x4, x5, [sp, #96]
    ldp x6, x7, [sp, #112]
    ldp x8, x9, [sp, #128]
    ldp x10, x11, [sp, #144]
    ldp x12, x13, [sp, #160]
    ldp x14, x15, [sp, #176]
    ldp x16, x17, [sp, #192]
    ldp x18, x19, [sp, #208]
    ldp x20, x21, [sp, #224]
    ldp x22, x23, [sp, #240]
    ldp x24, x25, [sp, #256]
    ldp x26, x27, [sp, #272]
    ldp x28, x29, [sp, #288]
    add sp, sp, #IRQ_FRAME
    eret
