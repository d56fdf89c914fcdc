// The kit's exception vectors. Threads run at EL1 on SP_EL0; exceptions and interrupts run on the
// interrupt stack, SP_EL1. TPIDRRO_EL0 holds the running thread's register frame (0 before the
// first thread): a synchronous exception from a thread saves the thread into it, and the frame
// that TPIDRRO_EL0 names afterwards is the one restored, which is the thread switch of a
// preemption. A thread that blocks switches by a plain call instead (switch.S). An interrupt
// saves only what a call may change, into the thread's frame, and completes the frame only when
// it has made a switch due.

#include "kit/boot/aarch64/asm.h"
#include "kit/boot/aarch64/offsets.h"

#define ORIGIN_THREAD 0         // saved into the running thread's frame
#define ORIGIN_NO_THREAD 1      // on the interrupt stack: no thread exists yet
#define ORIGIN_HANDLER 2        // on the interrupt stack: taken while on it
#define CLASS_SVC 0x15
// What the interrupt path saves: x0-x18, x29, x30, ELR, SPSR, FPSR, FPCR, q0-q31.
#define IRQ_X30 160
#define IRQ_ELR 168
#define IRQ_SPSR 176
#define IRQ_FPSR 184
#define IRQ_FPCR 192
#define IRQ_Q 208
#define IRQ_SIZE 720

// x0-x30 of a frame at \base; \op is stp or ldp. x0 and x1 are left to the caller.
.macro frame_registers op, base
    \op x2, x3, [\base, #16]
    \op x4, x5, [\base, #32]
    \op x6, x7, [\base, #48]
    \op x8, x9, [\base, #64]
    \op x10, x11, [\base, #80]
    \op x12, x13, [\base, #96]
    \op x14, x15, [\base, #112]
    \op x16, x17, [\base, #128]
    \op x18, x19, [\base, #144]
    \op x20, x21, [\base, #160]
    \op x22, x23, [\base, #176]
    \op x24, x25, [\base, #192]
    \op x26, x27, [\base, #208]
    \op x28, x29, [\base, #224]
.endm

    .section .text.plx_arch_vectors, "ax"
    .balign 2048
    .global _plx_arch_vectors
_plx_arch_vectors:
// 0x000: a thread, synchronous. Straight into the thread's frame when there is one.
    msr tpidr_el1, x0
    mrs x0, tpidrro_el0
    cbz x0, 1f
    stp x2, x3, [x0, #16]
    mrs x2, tpidr_el1
    stp x2, x1, [x0, #0]
    mrs x2, esr_el1
    ubfx x1, x2, #26, #6
    stp x4, x5, [x0, #32]
    mov x2, #ORIGIN_THREAD
    mrs x3, sp_el0
    b save_common
1:  mrs x0, tpidr_el1
    sub sp, sp, #FRAME_STACK_SIZE
    stp x0, x1, [sp]
    mrs x0, esr_el1
    ubfx x1, x0, #26, #6
    b synchronous_from_thread
    .balign 0x80
// 0x080: a thread, IRQ.
    b interrupt_from_thread
    .balign 0x80
// 0x100: a thread, FIQ.
    b fast_interrupt_from_thread
    .balign 0x80
// 0x180: a thread, SError.
    check_stack
    sub sp, sp, #FRAME_STACK_SIZE
    stp x0, x1, [sp]
    mrs x0, esr_el1
    ubfx x1, x0, #26, #6
    b synchronous_from_thread
    .balign 0x80
// 0x200: the interrupt stack, synchronous.
    check_stack
    sub sp, sp, #FRAME_STACK_SIZE
    stp x0, x1, [sp]
    b synchronous_on_handler_stack
    .balign 0x80
// 0x280, 0x300: the interrupt stack, IRQ or FIQ: interrupts never nest.
    spin_entry
    .balign 0x80
    spin_entry
    .balign 0x80
// 0x380: the interrupt stack, SError.
    check_stack
    sub sp, sp, #FRAME_STACK_SIZE
    stp x0, x1, [sp]
    b synchronous_on_handler_stack
// 0x400-0x7FF: lower levels, which the kit does not run.
    .rept 8
    .balign 0x80
    spin_entry
    .endr

interrupt_stack_overflow:
    spin_entry


// x1 = the exception class; x0 and x1 of the thread at [sp].
synchronous_from_thread:
    mrs x0, tpidrro_el0
    cbz x0, 1f
    // Into the thread's own frame; the reservation on the stack goes.
    stp x2, x3, [x0, #16]
    ldp x2, x3, [sp]
    stp x2, x3, [x0, #0]
    add sp, sp, #FRAME_STACK_SIZE
// x0 = the thread's frame with x0-x3 in it, x1 = the class.
into_thread_frame:
    stp x4, x5, [x0, #32]
    mov x2, #ORIGIN_THREAD
    mrs x3, sp_el0
    b save_common
1:  // No thread yet: the frame stays on the stack.
    mov x0, sp
    stp x2, x3, [x0, #16]
    stp x4, x5, [x0, #32]
    mov x2, #ORIGIN_NO_THREAD
    mrs x3, sp_el0
    b save_common

// Also the guarded mode's path (qxf_vectors.S).
    .global _plx_arch_synchronous_on_handler_stack
_plx_arch_synchronous_on_handler_stack:
synchronous_on_handler_stack:
    mov x0, sp
    stp x2, x3, [x0, #16]
    stp x4, x5, [x0, #32]
    mrs x2, esr_el1
    ubfx x1, x2, #26, #6
    mov x2, #ORIGIN_HANDLER
    add x3, sp, #FRAME_STACK_SIZE

// x0 = the frame, with x0-x5 in it; x1 = the class; x2 = the origin; x3 = the interrupted SP.
save_common:
    stp x6, x7, [x0, #48]
    stp x8, x9, [x0, #64]
    stp x10, x11, [x0, #80]
    stp x12, x13, [x0, #96]
    stp x14, x15, [x0, #112]
    stp x16, x17, [x0, #128]
    stp x18, x19, [x0, #144]
    stp x20, x21, [x0, #160]
    stp x22, x23, [x0, #176]
    stp x24, x25, [x0, #192]
    stp x26, x27, [x0, #208]
    stp x28, x29, [x0, #224]
    mrs x4, elr_el1
    stp x30, x3, [x0, #240]
    mrs x5, spsr_el1
    stp x4, x5, [x0, #FRAME_PC]
    mrs x4, cpacr_el1
    mrs x5, fpsr
    stp x4, x5, [x0, #FRAME_CPACR]
    mrs x4, fpcr
    str x4, [x0, #FRAME_FPCR]
    add x4, x0, #FRAME_Q
    vector_registers stp, x4
    mov x19, x0
    mov x20, x2
    cmp x1, #CLASS_SVC
    b.ne 1f
    bl _plx_arch_svc_handler
    cbz x20, restore_thread
    b 2f
1:  mov x0, x19
    bl _plx_arch_exception
    cbz x20, restore_thread
2:
    // The frame on the stack, which SP points at again.
    cmp x20, #ORIGIN_HANDLER
    b.eq 3f
    ldr x0, [sp, #FRAME_SP]
    msr sp_el0, x0
3:  ldp x0, x1, [sp, #FRAME_PC]
    msr elr_el1, x0
    msr spsr_el1, x1
    ldp x0, x1, [sp, #FRAME_CPACR]
    msr cpacr_el1, x0
    msr fpsr, x1
    ldr x0, [sp, #FRAME_FPCR]
    msr fpcr, x0
    isb
    add x0, sp, #FRAME_Q
    vector_registers ldp, x0
    frame_registers ldp, sp
    ldr x30, [sp, #240]
    ldp x0, x1, [sp]
    add sp, sp, #FRAME_STACK_SIZE
    eret

// Whichever thread's frame TPIDRRO_EL0 names now. Also the way into a thread that an exception
// saved, from a thread's own switch (switch.S), on SP_EL1.
    .global _plx_arch_restore_thread
_plx_arch_restore_thread:
restore_thread:
    mrs x0, tpidrro_el0
    ldp x30, x1, [x0, #240]
    msr sp_el0, x1
    ldp x1, x2, [x0, #FRAME_PC]
    msr elr_el1, x1
    msr spsr_el1, x2
    ldp x1, x2, [x0, #FRAME_CPACR]
    msr cpacr_el1, x1
    msr fpsr, x2
    ldr x1, [x0, #FRAME_FPCR]
    msr fpcr, x1
    isb
    add x1, x0, #FRAME_Q
    vector_registers ldp, x1
    frame_registers ldp, x0
    ldp x0, x1, [x0]
    eret

// What a call may change, on the interrupt stack.
.macro save_caller_saved
    sub sp, sp, #IRQ_SIZE
    stp x0, x1, [sp, #0]
    stp x2, x3, [sp, #16]
    stp x4, x5, [sp, #32]
    stp x6, x7, [sp, #48]
    stp x8, x9, [sp, #64]
    stp x10, x11, [sp, #80]
    stp x12, x13, [sp, #96]
    stp x14, x15, [sp, #112]
    stp x16, x17, [sp, #128]
    stp x18, x29, [sp, #144]
    mrs x0, elr_el1
    stp x30, x0, [sp, #IRQ_X30]
    mrs x0, spsr_el1
    mrs x1, fpsr
    stp x0, x1, [sp, #IRQ_SPSR]
    mrs x0, fpcr
    str x0, [sp, #IRQ_FPCR]
    add x0, sp, #IRQ_Q
    vector_registers stp, x0
.endm

// All but x0 and x1, which stay at [sp]; x1 is left alone.
.macro restore_caller_saved
    add x0, sp, #IRQ_Q
    vector_registers ldp, x0
    ldr x0, [sp, #IRQ_FPCR]
    msr fpcr, x0
    ldr x0, [sp, #IRQ_FPSR]
    msr fpsr, x0
    ldr x0, [sp, #IRQ_SPSR]
    msr spsr_el1, x0
    ldp x30, x0, [sp, #IRQ_X30]
    msr elr_el1, x0
    ldp x2, x3, [sp, #16]
    ldp x4, x5, [sp, #32]
    ldp x6, x7, [sp, #48]
    ldp x8, x9, [sp, #64]
    ldp x10, x11, [sp, #80]
    ldp x12, x13, [sp, #96]
    ldp x14, x15, [sp, #112]
    ldp x16, x17, [sp, #128]
    ldp x18, x29, [sp, #144]
.endm

// q0-q7 and q16-q31, what a call may change of them, at \base, the frame's q0; \op is stp or ldp.
.macro caller_saved_vectors op, base
    vector_registers_0_7 \op, \base
    vector_registers_16_31 \op, \base
.endm

// An interrupt of a thread saves what a call may change straight into the thread's frame, which
// is free while the thread runs, and x19, which holds the frame across the handler. Most return
// to the thread from there; one that made a switch due completes the frame and switches as a
// supervisor call would, with nothing saved twice.
interrupt_from_thread:
    msr tpidr_el1, x0
    mrs x0, tpidrro_el0
    cbz x0, interrupt_before_threads
    stp x2, x3, [x0, #16]
    mrs x2, tpidr_el1
    stp x2, x1, [x0, #0]
    stp x4, x5, [x0, #32]
    stp x6, x7, [x0, #48]
    stp x8, x9, [x0, #64]
    stp x10, x11, [x0, #80]
    stp x12, x13, [x0, #96]
    stp x14, x15, [x0, #112]
    stp x16, x17, [x0, #128]
    stp x18, x19, [x0, #144]
    stp x29, x30, [x0, #232]
    mrs x2, elr_el1
    mrs x3, spsr_el1
    stp x2, x3, [x0, #FRAME_PC]
    mrs x2, fpsr
    mrs x3, fpcr
    stp x2, x3, [x0, #FRAME_FPSR]
    add x1, x0, #FRAME_Q
    caller_saved_vectors stp, x1
    mov x19, x0
    bl _plx_arch_interrupt
    cbnz w0, interrupt_switch
    ldp x2, x3, [x19, #FRAME_PC]
    msr elr_el1, x2
    msr spsr_el1, x3
    ldp x2, x3, [x19, #FRAME_FPSR]
    msr fpsr, x2
    msr fpcr, x3
    add x1, x19, #FRAME_Q
    caller_saved_vectors ldp, x1
    ldp x2, x3, [x19, #16]
    ldp x4, x5, [x19, #32]
    ldp x6, x7, [x19, #48]
    ldp x8, x9, [x19, #64]
    ldp x10, x11, [x19, #80]
    ldp x12, x13, [x19, #96]
    ldp x14, x15, [x19, #112]
    ldp x16, x17, [x19, #128]
    ldp x29, x30, [x19, #232]
    mov x0, x19
    ldp x18, x19, [x0, #144]
    ldp x0, x1, [x0]
    eret
interrupt_switch:
    // The rest of the frame: x20-x28, SP, CPACR and q8-q15.
    stp x20, x21, [x19, #160]
    stp x22, x23, [x19, #176]
    stp x24, x25, [x19, #192]
    stp x26, x27, [x19, #208]
    str x28, [x19, #224]
    mrs x1, sp_el0
    str x1, [x19, #FRAME_SP]
    mrs x1, cpacr_el1
    str x1, [x19, #FRAME_CPACR]
    add x1, x19, #FRAME_Q + 128
    stp q8, q9, [x1]
    stp q10, q11, [x1, #32]
    stp q12, q13, [x1, #64]
    stp q14, q15, [x1, #96]
    bl _plx_arch_svc_handler
    b restore_thread

// Before the first thread: on the interrupt stack.
interrupt_before_threads:
    mrs x0, tpidr_el1
    save_caller_saved
    bl _plx_arch_interrupt
    mov x1, x0
    restore_caller_saved
    cbnz x1, 1f
    ldp x0, x1, [sp]
    add sp, sp, #IRQ_SIZE
    eret
1:  // A switch is due: as if a supervisor call had been made.
    ldp x0, x1, [sp]
    add sp, sp, #IRQ_SIZE
    sub sp, sp, #FRAME_STACK_SIZE
    stp x0, x1, [sp]
    mov x1, #CLASS_SVC
    b synchronous_from_thread

fast_interrupt_from_thread:
    save_caller_saved
    bl _plx_arch_fast_interrupt
    restore_caller_saved
    ldp x0, x1, [sp]
    add sp, sp, #IRQ_SIZE
    eret

// From the entry code, on SP_EL0 at the top of the initial stack: the interrupt stack, the kit's
// vectors and SError, then the bootstrap.
    .text
    .global _plx_arm_start_bootstrap_area
_plx_arm_start_bootstrap_area:
    msr spsel, #1
    adrp x9, _plx_irq_stack_top
    add x9, x9, :lo12:_plx_irq_stack_top
    mov sp, x9
    msr spsel, #0
    adrp x9, _plx_arch_vectors
    add x9, x9, :lo12:_plx_arch_vectors
    msr vbar_el1, x9
    isb
    msr daifclr, #4
    b plx_arm_bootstrap
