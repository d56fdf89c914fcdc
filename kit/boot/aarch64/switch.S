// The switch of a thread that blocks in a call (a semaphore wait, a queue receive, a delay): a
// plain function call, so it saves only what the calling convention makes the callee keep,
// x19-x30, SP, q8-q15 (of which the convention keeps the low halves), FPSR and FPCR, and the
// interrupt mask, into the
// thread's register frame, the one that TPIDRRO_EL0 names. Its PC there is the `ret` below, so
// the frame is also a whole one that the exception return of vectors.S can resume: a thread that
// switched by a call comes back the same way whether the next switch is a call or an interrupt.
// A frame that an exception saved (a preempted thread, or one that has not run yet) is resumed
// here by that exception return.
//
// Called in a thread, on SP_EL0, with IRQs masked; returns in the thread that the scheduler
// installed, on SP_EL0, with the interrupt mask that thread had when it switched.

#include "kit/boot/aarch64/offsets.h"
#include "platform/aarch64/register_saves.h"

#define FRAME_X19 152
#define FRAME_X29 232
#define FRAME_X30 240
#define FRAME_Q8 (FRAME_Q + 8 * 16)
#define THREAD_MODE 4  // EL1 on SP_EL0

// q8-q15 of a frame at \base, whole: the slots are the exception frame's, 16 bytes each, and two
// pairs cost what four halves would. \op is stp or ldp; \scratch is clobbered.
.macro callee_saved_vectors op, base, scratch
    add \scratch, \base, #FRAME_Q8
    \op q8, q9, [\scratch]
    \op q10, q11, [\scratch, #32]
    \op q12, q13, [\scratch, #64]
    \op q14, q15, [\scratch, #96]
.endm

    .text
    .global _plx_arch_switch_from_thread
    .type _plx_arch_switch_from_thread, %function
    .balign 16
_plx_arch_switch_from_thread:
    mrs x0, tpidrro_el0
    callee_saved_general stp, x0, FRAME_X19
    mov x1, sp
    adr x20, resume
    stp x1, x20, [x0, #FRAME_SP]
    mrs x3, daif
    orr x3, x3, #THREAD_MODE
    // CPACR is the same for every thread once it runs: its slot keeps the value it was given.
    str x3, [x0, #FRAME_PSR]
    mrs x5, fpsr
    mrs x6, fpcr
    stp x5, x6, [x0, #FRAME_FPSR]
    callee_saved_vectors stp, x0, x7
    mov x19, x0
    // The scheduler runs on SP_EL1, free while a thread runs, as it does in an exception: what
    // it calls sees handler context.
    msr spsel, #1
    bl _plx_arch_thread_switch
    mrs x0, tpidrro_el0
    cmp x0, x19
    b.eq same_thread
    // SP and PC are neighbours: one load for the test and the stack.
    ldp x1, x2, [x0, #FRAME_SP]
    cmp x2, x20
    b.ne whole_frame
    // A thread that switched here: its registers back, and the call returns in it.
    callee_saved_general ldp, x0, FRAME_X19
    ldp x5, x6, [x0, #FRAME_FPSR]
    msr fpsr, x5
    msr fpcr, x6
    callee_saved_vectors ldp, x0, x7
    ldr x3, [x0, #FRAME_PSR]
    msr spsel, #0
    mov sp, x1
    msr daif, x3
resume:
    ret
same_thread:
    // Still this thread, whose callee-saved registers the scheduler kept; x19, x20 and x30 were
    // ours.
    msr spsel, #0
    ldr x30, [x19, #FRAME_X30]
    ldp x19, x20, [x19, #FRAME_X19]
    ret
whole_frame:
    // A frame that an exception saved: the exception return restores all of it.
    b _plx_arch_restore_thread
    .size _plx_arch_switch_from_thread, . - _plx_arch_switch_from_thread
