#pragma once

// Saves and restores of register sets that the images' assembly shares; for .S files only. \op
// is stp or ldp, \base the register that holds the area's address and \at the set's offset in it.

// x19-x30, what a call keeps of the general registers: 96 bytes at \base + \at.
.macro callee_saved_general op, base, at=0
    \op x19, x20, [\base, #(\at)]
    \op x21, x22, [\base, #(\at + 16)]
    \op x23, x24, [\base, #(\at + 32)]
    \op x25, x26, [\base, #(\at + 48)]
    \op x27, x28, [\base, #(\at + 64)]
    \op x29, x30, [\base, #(\at + 80)]
.endm

// d8-d15, the low halves of v8-v15 that a call keeps: 64 bytes at \base + \at.
.macro callee_saved_fp op, base, at
    \op d8, d9, [\base, #(\at)]
    \op d10, d11, [\base, #(\at + 16)]
    \op d12, d13, [\base, #(\at + 32)]
    \op d14, d15, [\base, #(\at + 48)]
.endm

// q0-q31, whole: 512 bytes at \base, in three runs that a save of part of them can use.
.macro vector_registers op, base
    vector_registers_0_7 \op, \base
    vector_registers_8_15 \op, \base
    vector_registers_16_31 \op, \base
.endm

// q0-q7 at \base + 0 to 127.
.macro vector_registers_0_7 op, base
    \op q0, q1, [\base, #0]
    \op q2, q3, [\base, #32]
    \op q4, q5, [\base, #64]
    \op q6, q7, [\base, #96]
.endm

// q8-q15 at \base + 128 to 255.
.macro vector_registers_8_15 op, base
    \op q8, q9, [\base, #128]
    \op q10, q11, [\base, #160]
    \op q12, q13, [\base, #192]
    \op q14, q15, [\base, #224]
.endm

// q16-q31 at \base + 256 to 511.
.macro vector_registers_16_31 op, base
    \op q16, q17, [\base, #256]
    \op q18, q19, [\base, #288]
    \op q20, q21, [\base, #320]
    \op q22, q23, [\base, #352]
    \op q24, q25, [\base, #384]
    \op q26, q27, [\base, #416]
    \op q28, q29, [\base, #448]
    \op q30, q31, [\base, #480]
.endm
