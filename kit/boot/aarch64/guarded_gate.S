// The gate into the guarded mode: the requests run on the mode's own stack, the image's reserve
// for it, so that a thread's stack need not hold the table walk. The caller has masked
// interrupts; the frame record left on the mode's stack links back to the caller's, so that a
// backtrace taken in the mode reaches the thread.

    .text
    .global _mmu_qxf_enter
    .type _mmu_qxf_enter, %function
_mmu_qxf_enter:
    stp x29, x30, [sp, #-16]!
    mov x29, sp
    adrp x1, _plx_crt_mmu_qxf_stack_size
    ldr x1, [x1, :lo12:_plx_crt_mmu_qxf_stack_size]
    cbz x1, 1f
    adrp x2, _plx_qxf_stack_storage
    add x2, x2, :lo12:_plx_qxf_stack_storage
    add x2, x2, x1
    and x2, x2, #~15
    mov x3, sp
    mov sp, x2
    // The caller's stack pointer, then a frame record that points at the caller's frame.
    stp x3, xzr, [sp, #-16]!
    stp x29, x30, [sp, #-16]!
    mov x29, sp
    bl _plx_mmu_qxf_gate
    ldp x29, x30, [sp], #16
    ldr x3, [sp]
    mov sp, x3
    ldp x29, x30, [sp], #16
    ret
1:  bl _plx_mmu_qxf_gate
    ldp x29, x30, [sp], #16
    ret
    .size _mmu_qxf_enter, . - _mmu_qxf_enter
