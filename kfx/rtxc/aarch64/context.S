// Switching between task contexts on the processor. A task that gives up the processor in the
// kernel saves what a call must keep (x19 to x30, the low halves of v8 to v15, FPCR and FPSR) on
// its own stack and leaves its stack pointer in its context; interrupts are masked throughout.

#include "platform/aarch64/register_saves.h"

    .equ FRAME, 176

    .section .text.rtxc_context, "ax"

// rtxc_context_switch(uint64_t* fromSp, uint64_t* toSp)
    .global rtxc_context_switch
    .type rtxc_context_switch, %function
rtxc_context_switch:
    sub sp, sp, #FRAME
    callee_saved_general stp, sp
    callee_saved_fp stp, sp, 96
    mrs x9, fpcr
    mrs x10, fpsr
    stp x9, x10, [sp, #160]
    mov x9, sp
    str x9, [x0]
    ldr x9, [x1]
    mov sp, x9
    ldp x9, x10, [sp, #160]
    msr fpcr, x9
    msr fpsr, x10
    callee_saved_fp ldp, sp, 96
    callee_saved_general ldp, sp
    add sp, sp, #FRAME
    ret
    .size rtxc_context_switch, . - rtxc_context_switch

// A new task's first return lands here, with its start function in x19.
    .global rtxc_context_start
    .type rtxc_context_start, %function
rtxc_context_start:
    mov x29, #0
    blr x19
1:  wfi
    b 1b
    .size rtxc_context_start, . - rtxc_context_start
