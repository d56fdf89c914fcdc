// The vector registers across a preemption, checked from code that leaves them alone.

    .text
    .global kit_boot_vector_registers_survive
kit_boot_vector_registers_survive:
    // d8-d15 are the caller's.
    stp d8, d9, [sp, #-64]!
    stp d10, d11, [sp, #16]
    stp d12, d13, [sp, #32]
    stp d14, d15, [sp, #48]
    add x2, x1, #0
    fmov d0, x2
    eor x2, x2, x1, lsl #1
    mov v0.d[1], x2
    add x2, x1, #1
    fmov d1, x2
    eor x2, x2, x1, lsl #1
    mov v1.d[1], x2
    add x2, x1, #2
    fmov d2, x2
    eor x2, x2, x1, lsl #1
    mov v2.d[1], x2
    add x2, x1, #3
    fmov d3, x2
    eor x2, x2, x1, lsl #1
    mov v3.d[1], x2
    add x2, x1, #4
    fmov d4, x2
    eor x2, x2, x1, lsl #1
    mov v4.d[1], x2
    add x2, x1, #5
    fmov d5, x2
    eor x2, x2, x1, lsl #1
    mov v5.d[1], x2
    add x2, x1, #6
    fmov d6, x2
    eor x2, x2, x1, lsl #1
    mov v6.d[1], x2
    add x2, x1, #7
    fmov d7, x2
    eor x2, x2, x1, lsl #1
    mov v7.d[1], x2
    add x2, x1, #8
    fmov d8, x2
    eor x2, x2, x1, lsl #1
    mov v8.d[1], x2
    add x2, x1, #9
    fmov d9, x2
    eor x2, x2, x1, lsl #1
    mov v9.d[1], x2
    add x2, x1, #10
    fmov d10, x2
    eor x2, x2, x1, lsl #1
    mov v10.d[1], x2
    add x2, x1, #11
    fmov d11, x2
    eor x2, x2, x1, lsl #1
    mov v11.d[1], x2
    add x2, x1, #12
    fmov d12, x2
    eor x2, x2, x1, lsl #1
    mov v12.d[1], x2
    add x2, x1, #13
    fmov d13, x2
    eor x2, x2, x1, lsl #1
    mov v13.d[1], x2
    add x2, x1, #14
    fmov d14, x2
    eor x2, x2, x1, lsl #1
    mov v14.d[1], x2
    add x2, x1, #15
    fmov d15, x2
    eor x2, x2, x1, lsl #1
    mov v15.d[1], x2
    add x2, x1, #16
    fmov d16, x2
    eor x2, x2, x1, lsl #1
    mov v16.d[1], x2
    add x2, x1, #17
    fmov d17, x2
    eor x2, x2, x1, lsl #1
    mov v17.d[1], x2
    add x2, x1, #18
    fmov d18, x2
    eor x2, x2, x1, lsl #1
    mov v18.d[1], x2
    add x2, x1, #19
    fmov d19, x2
    eor x2, x2, x1, lsl #1
    mov v19.d[1], x2
    add x2, x1, #20
    fmov d20, x2
    eor x2, x2, x1, lsl #1
    mov v20.d[1], x2
    add x2, x1, #21
    fmov d21, x2
    eor x2, x2, x1, lsl #1
    mov v21.d[1], x2
    add x2, x1, #22
    fmov d22, x2
    eor x2, x2, x1, lsl #1
    mov v22.d[1], x2
    add x2, x1, #23
    fmov d23, x2
    eor x2, x2, x1, lsl #1
    mov v23.d[1], x2
    add x2, x1, #24
    fmov d24, x2
    eor x2, x2, x1, lsl #1
    mov v24.d[1], x2
    add x2, x1, #25
    fmov d25, x2
    eor x2, x2, x1, lsl #1
    mov v25.d[1], x2
    add x2, x1, #26
    fmov d26, x2
    eor x2, x2, x1, lsl #1
    mov v26.d[1], x2
    add x2, x1, #27
    fmov d27, x2
    eor x2, x2, x1, lsl #1
    mov v27.d[1], x2
    add x2, x1, #28
    fmov d28, x2
    eor x2, x2, x1, lsl #1
    mov v28.d[1], x2
    add x2, x1, #29
    fmov d29, x2
    eor x2, x2, x1, lsl #1
    mov v29.d[1], x2
    add x2, x1, #30
    fmov d30, x2
    eor x2, x2, x1, lsl #1
    mov v30.d[1], x2
    add x2, x1, #31
    fmov d31, x2
    eor x2, x2, x1, lsl #1
    mov v31.d[1], x2
1:  ldr w2, [x0]
    cbz w2, 1b
    mov x3, #0
    add x2, x1, #0
    fmov x4, d0
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v0.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #1
    fmov x4, d1
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v1.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #2
    fmov x4, d2
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v2.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #3
    fmov x4, d3
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v3.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #4
    fmov x4, d4
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v4.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #5
    fmov x4, d5
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v5.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #6
    fmov x4, d6
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v6.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #7
    fmov x4, d7
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v7.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #8
    fmov x4, d8
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v8.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #9
    fmov x4, d9
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v9.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #10
    fmov x4, d10
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v10.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #11
    fmov x4, d11
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v11.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #12
    fmov x4, d12
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v12.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #13
    fmov x4, d13
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v13.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #14
    fmov x4, d14
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v14.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #15
    fmov x4, d15
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v15.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #16
    fmov x4, d16
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v16.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #17
    fmov x4, d17
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v17.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #18
    fmov x4, d18
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v18.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #19
    fmov x4, d19
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v19.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #20
    fmov x4, d20
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v20.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #21
    fmov x4, d21
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v21.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #22
    fmov x4, d22
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v22.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #23
    fmov x4, d23
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v23.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #24
    fmov x4, d24
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v24.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #25
    fmov x4, d25
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v25.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #26
    fmov x4, d26
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v26.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #27
    fmov x4, d27
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v27.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #28
    fmov x4, d28
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v28.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #29
    fmov x4, d29
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v29.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #30
    fmov x4, d30
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v30.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    add x2, x1, #31
    fmov x4, d31
    cmp x4, x2
    eor x2, x2, x1, lsl #1
    mov x4, v31.d[1]
    ccmp x4, x2, #0, eq
    cinc x3, x3, ne
    ldp d10, d11, [sp, #16]
    ldp d12, d13, [sp, #32]
    ldp d14, d15, [sp, #48]
    ldp d8, d9, [sp], #64
    mov w0, w3
    ret

    .global kit_boot_clobber_vector_registers
kit_boot_clobber_vector_registers:
    stp d8, d9, [sp, #-64]!
    stp d10, d11, [sp, #16]
    stp d12, d13, [sp, #32]
    stp d14, d15, [sp, #48]
    add x2, x0, #0
    dup v0.2d, x2
    add x2, x0, #1
    dup v1.2d, x2
    add x2, x0, #2
    dup v2.2d, x2
    add x2, x0, #3
    dup v3.2d, x2
    add x2, x0, #4
    dup v4.2d, x2
    add x2, x0, #5
    dup v5.2d, x2
    add x2, x0, #6
    dup v6.2d, x2
    add x2, x0, #7
    dup v7.2d, x2
    add x2, x0, #8
    dup v8.2d, x2
    add x2, x0, #9
    dup v9.2d, x2
    add x2, x0, #10
    dup v10.2d, x2
    add x2, x0, #11
    dup v11.2d, x2
    add x2, x0, #12
    dup v12.2d, x2
    add x2, x0, #13
    dup v13.2d, x2
    add x2, x0, #14
    dup v14.2d, x2
    add x2, x0, #15
    dup v15.2d, x2
    add x2, x0, #16
    dup v16.2d, x2
    add x2, x0, #17
    dup v17.2d, x2
    add x2, x0, #18
    dup v18.2d, x2
    add x2, x0, #19
    dup v19.2d, x2
    add x2, x0, #20
    dup v20.2d, x2
    add x2, x0, #21
    dup v21.2d, x2
    add x2, x0, #22
    dup v22.2d, x2
    add x2, x0, #23
    dup v23.2d, x2
    add x2, x0, #24
    dup v24.2d, x2
    add x2, x0, #25
    dup v25.2d, x2
    add x2, x0, #26
    dup v26.2d, x2
    add x2, x0, #27
    dup v27.2d, x2
    add x2, x0, #28
    dup v28.2d, x2
    add x2, x0, #29
    dup v29.2d, x2
    add x2, x0, #30
    dup v30.2d, x2
    add x2, x0, #31
    dup v31.2d, x2
    ldp d10, d11, [sp, #16]
    ldp d12, d13, [sp, #32]
    ldp d14, d15, [sp, #48]
    ldp d8, d9, [sp], #64
    ret
