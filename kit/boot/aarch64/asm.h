#pragma once

// Macros of the kit's assembly files; for .S files only.

#include "platform/aarch64/register_saves.h"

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
