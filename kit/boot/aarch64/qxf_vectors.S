// The guarded mode's own vectors, which the mode's set-up installs (_plx_mmu_qxf_config). The
// mode runs with interrupts masked and on a stack of its own, not a thread's: every synchronous
// exception and SError is taken as one on the interrupt stack (origin 2), from either stack
// pointer, and an IRQ or FIQ here is fatal. Only a firmware with a guarded stack links this table
// (PLX_ARCH_DEFINE_SECTIONS refers to it then).

#include "kit/boot/aarch64/asm.h"
#include "kit/boot/aarch64/offsets.h"

.macro qxf_synchronous
    check_stack
    sub sp, sp, #FRAME_STACK_SIZE
    stp x0, x1, [sp]
    b _plx_arch_synchronous_on_handler_stack
.endm

    .section __qxf_code.vectors, "ax"
    .balign 2048
    .global _plx_arch_qxf_vectors
_plx_arch_qxf_vectors:
// 0x000-0x180: from SP_EL0.
    qxf_synchronous
    .balign 0x80
    spin_entry
    .balign 0x80
    spin_entry
    .balign 0x80
    qxf_synchronous
    .balign 0x80
// 0x200-0x380: from SP_EL1.
    qxf_synchronous
    .balign 0x80
    spin_entry
    .balign 0x80
    spin_entry
    .balign 0x80
    qxf_synchronous
// 0x400-0x7FF: lower levels.
    .rept 8
    .balign 0x80
    spin_entry
    .endr

interrupt_stack_overflow:
    spin_entry
