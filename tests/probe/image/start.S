// The probe image's entry: the image header, an identity mapping, vectors and a stack, then the
// firmware. The host starts it at its first byte at EL1 with every exception masked.

#define NORMAL_BLOCK 0x701        // a block, attribute 0 (normal), inner shareable, accessed
#define DEVICE_BLOCK 0x60000000000405  // attribute 1 (device), accessed, never executed
#define HALT_UNEXPECTED_EXCEPTION 3
#define HALT_MAIN_RETURNED 2

// What a call may change, at the bottom of the interrupt frame: x0-x18 and x29 (stp or ldp).
.macro caller_saved op
    \op x0, x1, [sp, #0]
    \op x2, x3, [sp, #16]
    \op x4, x5, [sp, #32]
    \op x6, x7, [sp, #48]
    \op x8, x9, [sp, #64]
    \op x10, x11, [sp, #80]
    \op x12, x13, [sp, #96]
    \op x14, x15, [sp, #112]
    \op x16, x17, [sp, #128]
    \op x18, x29, [sp, #144]
.endm

// q0-q7 and q16-q31, from x0.
.macro caller_saved_vectors op
    \op q0, q1, [x0, #0]
    \op q2, q3, [x0, #32]
    \op q4, q5, [x0, #64]
    \op q6, q7, [x0, #96]
    \op q16, q17, [x0, #128]
    \op q18, q19, [x0, #160]
    \op q20, q21, [x0, #192]
    \op q22, q23, [x0, #224]
    \op q24, q25, [x0, #256]
    \op q26, q27, [x0, #288]
    \op q28, q29, [x0, #320]
    \op q30, q31, [x0, #352]
.endm

    .section .text.probe_start, "ax"
    .global probe_start
probe_start:
    b probe_reset

    .org 0x200
probe_header:
    b probe_reset_from_header
    .ascii "uuid"
    .word 4
    .word probe_kit_version - probe_start
    .word probe_firmware_version - probe_start
    .byte 0x70, 0x72, 0x6f, 0x62, 0x65, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01
    .word probe_patchbay - probe_start
    .word probe_patchbay_end - probe_patchbay
    .quad 0
    .quad 0
    .quad 0
probe_reset_from_header:
    b probe_reset

probe_kit_version:
    .asciz "none"
probe_firmware_version:
    .asciz "probe 1"
    .balign 4
probe_patchbay:
    .word 0x53544B47            // 'STKG'
    .word 8
probe_stack_guard:
    .quad 0x5A17C0DE00D15EA5
probe_patchbay_end:

    .balign 8
probe_reset:
    msr daifset, #0xf
    adrp x0, probe_stack_top
    add x0, x0, :lo12:probe_stack_top
    mov sp, x0
    mov x0, #(3 << 20)                  // floating point on
    msr cpacr_el1, x0
    isb

    // Identity mapping under the 16 KB granule, in 32 MB blocks: the first gigabyte (the probe
    // chip's RAM and shared memory) as memory, the next 63 as devices.
    adrp x0, probe_level2
    mov x1, #0
    ldr x3, =NORMAL_BLOCK
    ldr x4, =DEVICE_BLOCK
1:  lsl x2, x1, #25
    cmp x1, #32
    csel x5, x3, x4, lo
    orr x2, x2, x5
    str x2, [x0, x1, lsl #3]
    add x1, x1, #1
    cmp x1, #2048
    b.ne 1b
    orr x1, x0, #3                      // a table
    adrp x0, probe_level1
    str x1, [x0]
    msr ttbr0_el1, x0
    mov x0, #0xFF                       // attribute 0 normal write-back, 1 device-nGnRnE
    msr mair_el1, x0
    // 39-bit addresses, walks from level 1, 16 KB granule, no upper region, 40-bit output.
    ldr x0, =(25 | 1 << 8 | 1 << 10 | 3 << 12 | 2 << 14 | 1 << 23 | 2 << 30 | 2 << 32)
    msr tcr_el1, x0
    isb
    tlbi vmalle1
    dsb sy
    isb
    mrs x0, sctlr_el1
    orr x0, x0, #1                      // M
    orr x0, x0, #4                      // C
    orr x0, x0, #(1 << 12)              // I
    bic x0, x0, #2                      // no alignment checks
    msr sctlr_el1, x0
    isb

    adr x0, probe_vectors
    msr vbar_el1, x0

    adrp x0, __bss_start
    add x0, x0, :lo12:__bss_start
    adrp x1, __bss_end
    add x1, x1, :lo12:__bss_end
2:  cmp x0, x1
    b.hs 3f
    str xzr, [x0], #8
    b 2b
3:
    bl _ZN8platform7runtime17StartThreadLocalsEv
    ldr x0, probe_stack_guard
    bl _ZN8platform7runtime13SetStackGuardEm
    msr daifclr, #4                     // SError
    bl probe_main
    mov x0, #HALT_MAIN_RETURNED
    bl _ZN8platform4HaltEj

unexpected:
    mov x0, #HALT_UNEXPECTED_EXCEPTION
    bl _ZN8platform4HaltEj

    // Everything but an interrupt on the handler stack is fatal.
    .balign 2048
probe_vectors:
    .balign 0x80
    b unexpected
    .balign 0x80
    b unexpected
    .balign 0x80
    b unexpected
    .balign 0x80
    b unexpected
    .balign 0x80                        // EL1h, synchronous
    b unexpected
    .balign 0x80                        // EL1h, IRQ
    b interrupt
    .balign 0x80
    b unexpected
    .balign 0x80
    b unexpected
    .rept 8
    .balign 0x80
    b unexpected
    .endr

// Saves what a call may change (x0-x18, x29, x30, q0-q7, q16-q31, the return state), calls the firmware's interrupt entry and returns.
interrupt:
    sub sp, sp, #592
    caller_saved stp
    mrs x0, elr_el1
    mrs x1, spsr_el1
    stp x30, x0, [sp, #160]
    str x1, [sp, #176]
    add x0, sp, #192
    caller_saved_vectors stp
    mrs x0, fpsr
    mrs x1, fpcr
    add x2, sp, #576
    stp x0, x1, [x2]
    bl probe_interrupt
    add x2, sp, #576
    ldp x0, x1, [x2]
    msr fpsr, x0
    msr fpcr, x1
    add x0, sp, #192
    caller_saved_vectors ldp
    ldr x1, [sp, #176]
    ldp x30, x0, [sp, #160]
    msr elr_el1, x0
    msr spsr_el1, x1
    caller_saved ldp
    add sp, sp, #592
    eret
