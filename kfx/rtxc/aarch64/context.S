// Switching between task contexts on the processor. A task that gives up the processor in the
// kernel saves what a call must keep (x19 to x30, the low halves of v8 to v15, FPCR and FPSR) on
// its own stack and leaves its stack pointer in its context; interrupts are masked throughout.

    .equ FRAME, 176

    .section .text.rtxc_context, "ax"

// rtxc_context_switch(uint64_t* fromSp, uint64_t* toSp)
    .global rtxc_context_switch
    .type rtxc_context_switch, %function
rtxc_context_switch:
    sub sp, sp, #FRAME
    stp x19, x20, [sp, #0]
    stp x21, x22, [sp, #16]
    stp x23, x24, [sp, #32]
    stp x25, x26, [sp, #48]
    stp x27, x28, [sp, #64]
    stp x29, x30, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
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
    ldp d8, d9, [sp, #96]
    ldp d10, d11, [sp, #112]
    ldp d12, d13, [sp, #128]
    ldp d14, d15, [sp, #144]
    ldp x19, x20, [sp, #0]
    ldp x21, x22, [sp, #16]
    ldp x23, x24, [sp, #32]
    ldp x25, x26, [sp, #48]
    ldp x27, x28, [sp, #64]
    ldp x29, x30, [sp, #80]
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
