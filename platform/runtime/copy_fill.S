// memcpy and memset for the images, in place of the C library's, which move one byte per turn of
// a loop: a frame's copies of tables and records ran most of its instructions there.
//
// Both touch memory only with accesses aligned to their size, so they are as safe as a byte loop
// before the MMU is on, when all memory is device memory: a run of 32 bytes is four aligned
// doubleword accesses once the destination is aligned to 8. A copy whose two ends differ in their
// low three address bits cannot be aligned at both ends and goes byte by byte. Neither uses a
// floating-point register, so either can run where those are not saved.

    .text

// void* memcpy(void* destination, const void* source, size_t bytes)
    .p2align 3
    .global memcpy
    .type memcpy, %function
memcpy:
    mov     x3, x0
    eor     x4, x0, x1
    tst     x4, #7
    b.ne    .Lcopy_bytes
.Lcopy_head:
    tst     x3, #7
    b.eq    .Lcopy_aligned
    cbz     x2, .Lcopy_done
    ldrb    w4, [x1], #1
    strb    w4, [x3], #1
    sub     x2, x2, #1
    b       .Lcopy_head
.Lcopy_aligned:
    subs    x2, x2, #32
    b.lo    .Lcopy_words
.Lcopy_blocks:
    ldp     x4, x5, [x1]
    ldp     x6, x7, [x1, #16]
    add     x1, x1, #32
    subs    x2, x2, #32
    stp     x4, x5, [x3]
    stp     x6, x7, [x3, #16]
    add     x3, x3, #32
    b.hs    .Lcopy_blocks
.Lcopy_words:
    adds    x2, x2, #24                 // what is left, less 8
    b.lo    .Lcopy_tail
.Lcopy_word:
    ldr     x4, [x1], #8
    str     x4, [x3], #8
    subs    x2, x2, #8
    b.hs    .Lcopy_word
.Lcopy_tail:
    add     x2, x2, #8
.Lcopy_bytes:
    cbz     x2, .Lcopy_done
.Lcopy_byte:
    ldrb    w4, [x1], #1
    strb    w4, [x3], #1
    subs    x2, x2, #1
    b.ne    .Lcopy_byte
.Lcopy_done:
    ret
    .size memcpy, . - memcpy

// void* memset(void* destination, int value, size_t bytes)
    .p2align 3
    .global memset
    .type memset, %function
memset:
    mov     x3, x0
    and     w1, w1, #0xff
    orr     w1, w1, w1, lsl #8
    orr     w1, w1, w1, lsl #16
    orr     x1, x1, x1, lsl #32
.Lfill_head:
    tst     x3, #7
    b.eq    .Lfill_aligned
    cbz     x2, .Lfill_done
    strb    w1, [x3], #1
    sub     x2, x2, #1
    b       .Lfill_head
.Lfill_aligned:
    subs    x2, x2, #32
    b.lo    .Lfill_words
.Lfill_blocks:
    stp     x1, x1, [x3]
    stp     x1, x1, [x3, #16]
    add     x3, x3, #32
    subs    x2, x2, #32
    b.hs    .Lfill_blocks
.Lfill_words:
    adds    x2, x2, #24
    b.lo    .Lfill_tail
.Lfill_word:
    str     x1, [x3], #8
    subs    x2, x2, #8
    b.hs    .Lfill_word
.Lfill_tail:
    adds    x2, x2, #8
    b.eq    .Lfill_done
.Lfill_byte:
    strb    w1, [x3], #1
    subs    x2, x2, #1
    b.ne    .Lfill_byte
.Lfill_done:
    ret
    .size memset, . - memset
