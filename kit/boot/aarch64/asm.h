#pragma once

// Macros of the kit's assembly files; for .S files only.

// Keeps what a debugger needs in x28-x30 and stays: an exception where nothing can report it.
.macro spin_entry
    mrs x28, esr_el1
    mrs x29, far_el1
    mrs x30, elr_el1
.Lspin\@:
    wfe
    b .Lspin\@
.endm

// An implementation-defined register access, listed for the emulated core's loader, which
// cannot let the firmware execute it.
.macro impdef op, a, b
.Lsite\@:
    \op \a, \b
    .pushsection .plx_sysreg_sites, "", @progbits
    .quad .Lsite\@
    .popsection
.endm

// q0-q31 at \base; \op is stp or ldp.
.macro vector_registers op, base
    \op q0, q1, [\base, #0]
    \op q2, q3, [\base, #32]
    \op q4, q5, [\base, #64]
    \op q6, q7, [\base, #96]
    \op q8, q9, [\base, #128]
    \op q10, q11, [\base, #160]
    \op q12, q13, [\base, #192]
    \op q14, q15, [\base, #224]
    \op q16, q17, [\base, #256]
    \op q18, q19, [\base, #288]
    \op q20, q21, [\base, #320]
    \op q22, q23, [\base, #352]
    \op q24, q25, [\base, #384]
    \op q26, q27, [\base, #416]
    \op q28, q29, [\base, #448]
    \op q30, q31, [\base, #480]
.endm

// Spins when SP is outside the interrupt stack: an overflow that nothing can report. The file
// that uses it defines interrupt_stack_overflow.
.macro check_stack
    msr tpidr_el1, x0
    adrp x0, _plx_irq_stack_base
    add x0, x0, :lo12:_plx_irq_stack_base
    cmp sp, x0
    b.lo interrupt_stack_overflow
    adrp x0, _plx_irq_stack_top
    add x0, x0, :lo12:_plx_irq_stack_top
    cmp sp, x0
    b.hi interrupt_stack_overflow
    mrs x0, tpidr_el1
.endm
