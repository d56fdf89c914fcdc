// The EL2 monitor of an emulated core. It runs below the firmware, which runs at EL1 with its own
// vectors and page tables. Everything it does not need to know it passes to the simulator: every
// trap (an access to an address that stage 2 leaves unmapped, a trapped system register, a
// trapped wfi, an hvc that stands for an implementation-defined register) and the end of every
// time slice is sent as a request over a pipe, and the reply says what to put in which register,
// how far to step the program counter, whether the interrupt line is up and how long the next
// slice is. All decoding lives in the simulator.
//
// Position independent: the simulator writes it into the chip's memory at an address of its own
// choice and fills in the parameter block and the stage 2 tables beside it (layout.h).

#include "sim/monitor/layout.h"

#define SEMIHOST_OPEN 0x01
#define SEMIHOST_WRITE 0x05
#define SEMIHOST_READ 0x06
#define SEMIHOST_EXIT 0x18

// The board's interrupt controller: only the EL2 timer is used, to end a slice.
#define GICD_BASE 0x08000000
#define GICC_BASE 0x08010000
#define EL2_TIMER_INTID 26

// The firmware's x2-x30 in the request, stored (stp, str) or loaded (ldp, ldr).
.macro firmware_registers pair, single
    \pair x2, x3, [sp, #REQUEST_X + 16]
    \pair x4, x5, [sp, #REQUEST_X + 32]
    \pair x6, x7, [sp, #REQUEST_X + 48]
    \pair x8, x9, [sp, #REQUEST_X + 64]
    \pair x10, x11, [sp, #REQUEST_X + 80]
    \pair x12, x13, [sp, #REQUEST_X + 96]
    \pair x14, x15, [sp, #REQUEST_X + 112]
    \pair x16, x17, [sp, #REQUEST_X + 128]
    \pair x18, x19, [sp, #REQUEST_X + 144]
    \pair x20, x21, [sp, #REQUEST_X + 160]
    \pair x22, x23, [sp, #REQUEST_X + 176]
    \pair x24, x25, [sp, #REQUEST_X + 192]
    \pair x26, x27, [sp, #REQUEST_X + 208]
    \pair x28, x29, [sp, #REQUEST_X + 224]
    \single x30, [sp, #REQUEST_X + 240]
.endm

    .section .text.monitor, "ax"
    .global monitor_start
monitor_start:
    adr x0, vectors
    msr vbar_el2, x0
    adr x0, monitor_start
    add x1, x0, #MONITOR_REQUEST
    mov sp, x1
    add x19, x0, #MONITOR_PARAMETERS

    // Pipes to the simulator, inherited by QEMU as descriptors that it reopens by name.
    adr x1, request_path
    mov x2, #5                      // "wb"
    bl open_path
    str x0, [x19, #PARAM_REQUEST_FD]
    adr x1, reply_path
    mov x2, #1                      // "rb"
    bl open_path
    str x0, [x19, #PARAM_REPLY_FD]

    // The slice timer's interrupt through the board's GICv2.
    mov x0, #GICD_BASE
    mov w1, #1
    str w1, [x0]                            // GICD_CTLR
    mov w1, #(1 << EL2_TIMER_INTID)
    str w1, [x0, #0x100]                    // GICD_ISENABLER0
    movz x0, #(GICC_BASE >> 16), lsl #16
    mov w1, #0xFF
    str w1, [x0, #4]                        // GICC_PMR
    mov w1, #1
    str w1, [x0]                            // GICC_CTLR

    // Count the firmware's instructions: event 0x08, EL0 and EL1 only (NSH clear leaves EL2 out).
    mov x0, #0x08
    msr pmevtyper0_el0, x0
    mrs x0, pmcr_el0
    orr x0, x0, #1
    msr pmcr_el0, x0
    mov x0, #1
    msr pmcntenset_el0, x0
    mrs x0, mdcr_el2
    orr x0, x0, #(1 << 6)                   // TPM: the firmware cannot touch the counters
    msr mdcr_el2, x0

    // The core as the firmware sees it.
    ldr x0, [x19, #PARAM_VTTBR]
    msr vttbr_el2, x0
    ldr x0, [x19, #PARAM_VTCR]
    msr vtcr_el2, x0
    ldr x0, [x19, #PARAM_VPIDR]
    msr vpidr_el2, x0
    ldr x0, [x19, #PARAM_VMPIDR]
    msr vmpidr_el2, x0
    ldr x0, [x19, #PARAM_COUNTER_FREQUENCY]
    msr cntfrq_el0, x0
    msr cnthctl_el2, xzr                    // EL1 counter and timer accesses trap
    msr cntvoff_el2, xzr
    ldr x0, [x19, #PARAM_SCTLR_EL1]
    msr sctlr_el1, x0
    ldr x0, [x19, #PARAM_HCR]
    msr hcr_el2, x0
    isb
    tlbi alle1
    dsb sy

    // The first request asks where to start.
    mov x0, #MONITOR_KIND_START
    str x0, [sp, #REQUEST_KIND]
    mov x0, #0x3C5                          // EL1h, all exceptions masked
    msr spsr_el2, x0
    msr elr_el2, xzr
    b exchange

    // x1 = name, x2 = mode; returns the descriptor or exits.
open_path:
    mov x3, x1
1:  ldrb w4, [x3], #1
    cbnz w4, 1b
    sub x3, x3, x1
    sub x3, x3, #1
    stp x1, x2, [sp, #-32]!
    str x3, [sp, #16]
    mov x0, #SEMIHOST_OPEN
    mov x1, sp
    hlt #0xf000
    add sp, sp, #32
    cmn x0, #1
    b.eq fail
    ret

    // The simulator is gone, or the monitor took an exception of its own: QEMU exits with 1.
fail:
    movz x0, #0x2, lsl #16
    movk x0, #0x26                          // ADP_Stopped_ApplicationExit
    mov x1, #1
    stp x0, x1, [sp, #-16]!
    mov x1, sp
    mov x0, #SEMIHOST_EXIT
    hlt #0xf000
    b fail

request_path:
    .asciz "/proc/self/fd/3"
reply_path:
    .asciz "/proc/self/fd/4"

    // Only the firmware's synchronous exceptions and the slice timer's interrupt come here;
    // anything else is the monitor's own fault.
    .balign 2048
vectors:
    .rept 8                                 // from EL2 itself
    .balign 0x80
    b fail
    .endr
    .balign 0x80                            // EL1, synchronous
    stp x0, x1, [sp, #REQUEST_X]
    mov x0, #MONITOR_KIND_TRAP
    b save
    .balign 0x80                            // EL1, IRQ: the slice is over
    stp x0, x1, [sp, #REQUEST_X]
    mov x0, #MONITOR_KIND_SLICE
    b save
    .rept 6                                 // EL1 FIQ and SError, AArch32
    .balign 0x80
    b fail
    .endr

save:
    str x0, [sp, #REQUEST_KIND]
    firmware_registers stp, str
    mrs x0, pmevcntr0_el0
    str x0, [sp, #REQUEST_INSTRUCTIONS]
    ldr x0, [sp, #REQUEST_KIND]
    cmp x0, #MONITOR_KIND_SLICE
    b.ne 1f
    msr cnthp_ctl_el2, xzr                  // lowers the timer's line
    movz x1, #(GICC_BASE >> 16), lsl #16
    ldr w2, [x1, #0xC]                      // GICC_IAR
    str w2, [x1, #0x10]                     // GICC_EOIR
1:  adr x19, monitor_start
    add x19, x19, #MONITOR_PARAMETERS

exchange:
    mrs x0, esr_el2
    mrs x1, far_el2
    stp x0, x1, [sp, #REQUEST_ESR]
    mrs x0, hpfar_el2
    mrs x1, elr_el2
    stp x0, x1, [sp, #REQUEST_HPFAR]
    mrs x0, spsr_el2
    str x0, [sp, #REQUEST_SPSR]

    ldr x0, [x19, #PARAM_REQUEST_FD]
    mov x1, sp
    mov x2, #REQUEST_SIZE
    stp x0, x1, [sp, #SEMIHOST_BLOCK]
    str x2, [sp, #SEMIHOST_BLOCK + 16]
    mov x0, #SEMIHOST_WRITE
    add x1, sp, #SEMIHOST_BLOCK
    hlt #0xf000
    cbnz x0, fail                           // bytes left unwritten: the simulator is gone

    ldr x0, [x19, #PARAM_REPLY_FD]
    add x1, sp, #REPLY
    mov x2, #REPLY_SIZE
    stp x0, x1, [sp, #SEMIHOST_BLOCK]
    str x2, [sp, #SEMIHOST_BLOCK + 16]
    mov x0, #SEMIHOST_READ
    add x1, sp, #SEMIHOST_BLOCK
reply_read:                                 // the emulator's side of the wait starts here
    hlt #0xf000
    cbnz x0, fail

    // The reply.
    ldr x1, [sp, #REPLY_REGISTER]
    cmp x1, #31
    b.hs 2f
    ldr x0, [sp, #REPLY_VALUE]
    add x2, sp, #REQUEST_X
    str x0, [x2, x1, lsl #3]
2:  ldr x0, [sp, #REPLY_SET_PC]
    cbz x0, 3f
    msr elr_el2, x0
3:  mrs x0, elr_el2
    ldr x1, [sp, #REPLY_PC_ADVANCE]
    add x0, x0, x1
    msr elr_el2, x0
    ldr x0, [x19, #PARAM_HCR]
    ldr x1, [sp, #REPLY_INTERRUPT]
    orr x0, x0, x1, lsl #7                  // HCR_EL2.VI
    msr hcr_el2, x0
    ldr x0, [sp, #REPLY_SLICE_TICKS]
    msr cnthp_tval_el2, x0
    mov x0, #1
    msr cnthp_ctl_el2, x0
    msr pmevcntr0_el0, xzr
    isb

    ldp x0, x1, [sp, #REQUEST_X]
    firmware_registers ldp, ldr
    eret

    // Not executed: the image's last eight bytes say where the monitor reads its reply, for the
    // emulator's side of the wait (layout.h).
    .balign 8
    .quad reply_read - monitor_start
