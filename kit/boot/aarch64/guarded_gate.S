// The gate into the guarded mode: the requests run on the mode's own stack, the image's reserve
// for it, so that a thread's stack need not hold the table walk, and under the mode's own vectors,
// which its set-up left in _plx_qxf_vector_base. The caller has masked interrupts; the frame
// record left on the mode's stack links back to the caller's, so that a backtrace taken in the
// mode reaches the thread.

    .section .bss._plx_qxf_registers, "aw", %nobits
    .balign 8
    .global _plx_qxf_vector_base
_plx_qxf_vector_base:
    .skip 8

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
    // The caller's stack pointer and vectors, then a frame record that points at the caller's
    // frame.
    mrs x4, vbar_el1
    stp x3, x4, [sp, #-16]!
    stp x29, x30, [sp, #-16]!
    mov x29, sp
    adrp x5, _plx_qxf_vector_base
    ldr x5, [x5, :lo12:_plx_qxf_vector_base]
    cbz x5, 2f
    msr vbar_el1, x5
    isb
2:  bl _plx_mmu_qxf_gate
    ldp x29, x30, [sp], #16
    ldp x3, x4, [sp]
    msr vbar_el1, x4
    isb
    mov sp, x3
    ldp x29, x30, [sp], #16
    ret
1:  bl _plx_mmu_qxf_gate
    ldp x29, x30, [sp], #16
    ret
    .size _mmu_qxf_enter, . - _mmu_qxf_enter
