// A call made with x19-x28, d8-d15, FPCR and FPSR holding values of the caller's, which the
// calling convention says come back as they went: whatever thread switches happen inside it.

#define FPCR_ROUNDING_SHIFT 22  // FPCR.RMode
#define FPSR_CUMULATIVE 0x1F    // IOC, DZC, OFC, UFC, IXC: sticky, so the callee can only add

// uint32_t kit_boot_call_keeping(void (*function)(void*), void* argument, uint64_t seed)
// Returns how many of them were not as left.
    .text
    .global kit_boot_call_keeping
    .type kit_boot_call_keeping, %function
kit_boot_call_keeping:
    stp x29, x30, [sp, #-176]!
    mov x29, sp
    stp x19, x20, [sp, #16]
    stp x21, x22, [sp, #32]
    stp x23, x24, [sp, #48]
    stp x25, x26, [sp, #64]
    stp x27, x28, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    mrs x9, fpcr
    mrs x10, fpsr
    stp x9, x10, [sp, #160]
    mov x16, x0
    mov x0, x1
    // x19 holds the seed; the others are derived from it.
    mov x19, x2
    add x20, x19, #20
    add x21, x19, #21
    add x22, x19, #22
    add x23, x19, #23
    add x24, x19, #24
    add x25, x19, #25
    add x26, x19, #26
    add x27, x19, #27
    add x28, x19, #28
    eor x9, x19, #0x100
    fmov d8, x9
    eor x9, x19, #0x200
    fmov d9, x9
    eor x9, x19, #0x400
    fmov d10, x9
    eor x9, x19, #0x800
    fmov d11, x9
    eor x9, x19, #0x1000
    fmov d12, x9
    eor x9, x19, #0x2000
    fmov d13, x9
    eor x9, x19, #0x4000
    fmov d14, x9
    eor x9, x19, #0x8000
    fmov d15, x9
    and x9, x19, #3
    lsl x9, x9, #FPCR_ROUNDING_SHIFT
    msr fpcr, x9
    and x9, x19, #FPSR_CUMULATIVE
    msr fpsr, x9
    blr x16

    mov x0, #0
.macro expect_general reg, offset
    add x9, x19, #\offset
    cmp \reg, x9
    cinc x0, x0, ne
.endm
    expect_general x20, 20
    expect_general x21, 21
    expect_general x22, 22
    expect_general x23, 23
    expect_general x24, 24
    expect_general x25, 25
    expect_general x26, 26
    expect_general x27, 27
    expect_general x28, 28
.macro expect_vector reg, pattern
    eor x9, x19, #\pattern
    fmov x10, \reg
    cmp x10, x9
    cinc x0, x0, ne
.endm
    expect_vector d8, 0x100
    expect_vector d9, 0x200
    expect_vector d10, 0x400
    expect_vector d11, 0x800
    expect_vector d12, 0x1000
    expect_vector d13, 0x2000
    expect_vector d14, 0x4000
    expect_vector d15, 0x8000
    and x9, x19, #3
    lsl x9, x9, #FPCR_ROUNDING_SHIFT
    mrs x10, fpcr
    cmp x10, x9
    cinc x0, x0, ne
    and x9, x19, #FPSR_CUMULATIVE
    mrs x10, fpsr
    and x10, x10, #FPSR_CUMULATIVE
    cmp x10, x9
    cinc x0, x0, ne

    ldp x9, x10, [sp, #160]
    msr fpcr, x9
    msr fpsr, x10
    ldp d14, d15, [sp, #144]
    ldp d12, d13, [sp, #128]
    ldp d10, d11, [sp, #112]
    ldp d8, d9, [sp, #96]
    ldp x27, x28, [sp, #80]
    ldp x25, x26, [sp, #64]
    ldp x23, x24, [sp, #48]
    ldp x21, x22, [sp, #32]
    ldp x19, x20, [sp, #16]
    ldp x29, x30, [sp], #176
    ret
    .size kit_boot_call_keeping, . - kit_boot_call_keeping
