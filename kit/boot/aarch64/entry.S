// The first code of a kit image. The host loads the image at any physical address, patches the
// patch bay and starts one core at the first byte with x0 = the boot-argument page. This code
// works out where it runs, builds page tables that map the image's link addresses onto the pages
// where it lies, turns the MMU on and goes on at the link address; all of it is position
// independent and reaches the image's data through the data slide until then. A core that finds
// a saved context resumes it instead (hibernate.S).

#include "kit/boot/aarch64/asm.h"
#include "kit/boot/aarch64/offsets.h"

#define DESCRIPTOR_CODE 0x4C0                   // normal, read-only, executable, accessed
#define DESCRIPTOR_DATA 0x60000000000640        // normal, read-write, never executed, accessed
#define TABLE_DESCRIPTOR 0x403
#define SCTLR_ON 0x881005                       // M, C, I, WXN, SPAN
#define SCTLR_WXN (1 << 19)
#define SCTLR_ALIGNMENT_CHECK (1 << 1)
#define SPSR_EL1H_MASKED 0x3C5
#define FRAME_CHAIN_END 0x7777777777777700

// The early vector table: the first 2 KB, with the image header at 0x200 (kit.ld writes it). The
// host starts the core at 0x000; every other entry spins.
    .section .plx_boot.head, "ax"
    .balign 2048
    .global plx_start_anywhere
plx_start_anywhere:
    b plx_entry
    .org 0x080
    spin_entry
    .org 0x100
    spin_entry
    .org 0x180
    spin_entry

// From image offset 0x244, where the header's branch lands: it is also the current-EL
// synchronous entry at 0x200, so it spins. Offsets here count from 0x244.
    .section .plx_boot.tail, "ax"
boot_spin_0x200:
    spin_entry
    .org 0x280 - 0x244
    spin_entry
    .org 0x300 - 0x244
    spin_entry
    .org 0x380 - 0x244
    spin_entry
    .org 0x400 - 0x244
    spin_entry
    .org 0x480 - 0x244
    spin_entry
    .org 0x500 - 0x244
    spin_entry
    .org 0x580 - 0x244
    spin_entry
    .org 0x600 - 0x244
    spin_entry
    .org 0x680 - 0x244
    spin_entry
    .org 0x700 - 0x244
    spin_entry
    .org 0x780 - 0x244
    spin_entry
    .org 0x800 - 0x244

    .section .plx_boot.entry, "ax"
// Registers while the MMU is off:
//   x19 boot argument          x20 core number            x21 where the image runs
//   x22 text slide             x23 where the data lies    x24 data slide
//   x25 1 when resuming        x26 page shift             x27 bits per level
//   x28 next free table        x15 table area (physical)  x16 its end
//   x17 top table              x18 its shift              x14 start of the region
plx_entry:
    mov x19, x0
    msr daifset, #0xf
    mrs x0, CurrentEL
    cmp x0, #(3 << 2)
    b.ne 1f
    // From EL3 to EL1 on its own stack pointer, everything masked.
    mov x0, #(1 << 10 | 1)                      // SCR_EL3: EL1 is AArch64, non-secure
    msr scr_el3, x0
    mov x0, #SPSR_EL1H_MASKED
    msr spsr_el3, x0
    adr x0, 1f
    msr elr_el3, x0
    eret
1:
    adr x21, _plx_image_start
    msr vbar_el1, x21
    mrs x20, mpidr_el1
    and x20, x20, #0xff
    cmp x20, #ARCH_CORES
    b.hs entry_spin
    mov x0, #0x300000                           // floating point on
    msr cpacr_el1, x0
    isb

    // A data cache that is on is turned off, after cleaning what it holds.
    mrs x0, sctlr_el1
    tbz x0, #2, 2f
    bic x0, x0, #4
    msr sctlr_el1, x0
    isb
    bl clean_invalidate_data_cache
    ic iallu
    dsb sy
    isb
2:
    ldr x0, =0xFF004FF400FF
    msr mair_el1, x0
    mrs x0, id_aa64mmfr1_el1
    ubfx x0, x0, #20, #4
    cbz x0, 3f
    .inst 0xd500409f                            // msr pan, #0
3:
    // The slides.
    ldr x0, =_plx_image_start
    sub x22, x21, x0
    ldr w1, [x21, #HEADER_DATA_ADDRESS]
    ldr w2, [x21, #HEADER_DATA_ADDRESS + 4]
    orr x23, x1, x2, lsl #32
    ldr x0, =_plx_data_start
    cbnz x23, 4f
    add x23, x0, x22
4:  sub x24, x23, x0

    // The granule and the regions.
    adrp x0, _plx_arm_mmu_page_shift
    ldr w26, [x0, :lo12:_plx_arm_mmu_page_shift]
    adrp x0, _plx_arm_mmu_bits_per_level
    ldr w27, [x0, :lo12:_plx_arm_mmu_bits_per_level]
    adrp x0, _plx_crt_mmu_addr_space_size_log2
    ldr w9, [x0, :lo12:_plx_crt_mmu_addr_space_size_log2]
    adrp x0, _plx_crt_mmu_ttbr_select_bitmap
    ldr w10, [x0, :lo12:_plx_crt_mmu_ttbr_select_bitmap]
    bl translation_control
    msr tcr_el1, x0
    tbz x10, #1, 5f
    bl permission_remap
    // A firmware whose tables change only in the guarded mode sets the mode up now.
    adrp x0, _plx_crt_mmu_qxf_stack_size
    ldr x0, [x0, :lo12:_plx_crt_mmu_qxf_stack_size]
    cbz x0, 5f
    bl _plx_mmu_qxf_config
5:  isb

    // A saved context: consumed means a reset that nobody expected; pending, a resume.
    ldr x0, =arm_resume_flag
    add x0, x0, x24
    ldr x1, [x0, x20, lsl #3]
    ldr x2, =RESUME_CONSUMED
    cmp x1, x2
    b.eq _plx_unexpected_reset
    ldr x2, =RESUME_PENDING
    cmp x1, x2
    cset x25, eq
    cbz x25, 6f
    mov x0, x24
    b _arm_arch_resume
6:
    cbnz x20, entry_spin                        // The tables are core 0's to build.
    bl find_table_area
    bl build_tables

    // On at the link address.
    ldr x0, =_plx_boot_exception_spin
    msr vbar_el1, x0
    tlbi vmalle1
    dsb sy
    isb
    mrs x0, sctlr_el1
    ldr x1, =SCTLR_ON
    orr x0, x0, x1
    bic x0, x0, #SCTLR_WXN
    bic x0, x0, #SCTLR_ALIGNMENT_CHECK
    ldr x1, =at_link_address
    b plx_boot_turn_mmu_on

// The bootstrap on the thread stack pointer, at the top of core 0's initial stack.
at_link_address:
    // A firmware of the upper region only turned the lower one on for the identity mapping of
    // the code that turned the MMU on: off again, its table kept for a resume.
    cbz x29, 1f
    adrp x0, arm_boot_lower_table
    str x29, [x0, :lo12:arm_boot_lower_table]
    mrs x0, tcr_el1
    orr x0, x0, #(1 << 7)                       // EPD0
    msr tcr_el1, x0
    msr ttbr0_el1, xzr
    isb
    tlbi vmalle1
    dsb sy
    isb
1:  msr spsel, #0
    adrp x0, _plx_crt_init_stack_len
    ldr x0, [x0, :lo12:_plx_crt_init_stack_len]
    add x1, x20, #1
    ldr x2, =_plx_init_stack_base
    madd x0, x0, x1, x2
    mov sp, x0
    ldr x29, =FRAME_CHAIN_END
    mov x30, xzr
    mov x0, x24                                 // data slide
    sub x6, x28, x15
    lsr x6, x6, x26                             // tables used
    sub x1, x15, x13                            // the area's virtual start
    sub x2, x16, x13
    mov x3, #1
    lsl x3, x3, x26                             // one table
    mov x4, x14                                 // upper region's base
    mov x5, x19                                 // boot argument
    b _plx_arm_start_bootstrap_area

entry_spin:
    spin_entry

    .global _plx_unexpected_reset
_plx_unexpected_reset:
    spin_entry

// TCR_EL1 for the select bitmap in x10, size bits x9, page shift x26 -> x0; x14 = the start of the
// region that the tables map (0 for the lower one).
translation_control:
    mov x0, #0
    mov x14, #0
    cmp x26, #12
    mov x1, #(2 << 14)                          // TG0 16 KB
    mov x2, #(1 << 30)                          // TG1 16 KB
    mov x3, #(2 << 30)                          // TG1 4 KB
    csel x1, xzr, x1, eq                        // TG0 4 KB is 0
    csel x2, x3, x2, eq
    orr x0, x0, x1
    orr x0, x0, x2
    mov x4, #64
    sub x4, x4, x9                              // T0SZ / T1SZ
    tbz x10, #0, 1f
    orr x0, x0, x4
    mov x5, #(1 << 8 | 1 << 10 | 3 << 12)       // cached, inner shareable walks
    orr x0, x0, x5
    b 2f
1:  orr x0, x0, #(1 << 7)                       // EPD0
2:  tbz x10, #1, 3f
    orr x0, x0, x4, lsl #16
    mov x5, #(1 << 24 | 1 << 26 | 3 << 28)
    orr x0, x0, x5
    mov x14, #-1
    lsl x14, x14, x9                            // 2^64 - 2^size
    b 4f
3:  orr x0, x0, #(1 << 23)                      // EPD1
4:  mrs x5, id_aa64mmfr0_el1
    and x5, x5, #7
    orr x0, x0, x5, lsl #32                     // IPS
    // The top table of the walk covers the whole region.
    mov x18, x26
5:  add x5, x18, x27
    cmp x5, x9
    b.hs 6f
    mov x18, x5
    b 5b
6:  ret

// The permission remap of a firmware that runs in the upper region.
.macro impdef_write register, value
    ldr x0, =\value
    impdef msr, \register, x0
.endm
permission_remap:
    impdef_write S3_6_C15_C1_0, 1
    impdef_write S3_6_C15_C1_5, 0
    impdef_write S3_6_C15_C1_7, 0
    impdef_write S3_6_C15_C1_6, 0xA0E58014F030C000
    impdef_write S3_6_C15_C3_0, 0xA0E58014F030C000
    impdef_write S3_6_C15_C3_5, 0xF6D80000F6D8
    impdef_write S3_6_C15_C1_1, 1
    ret

// The guarded mode's first entry: its vectors, its entry point and abort vector, then back out.
// The mode's stack is the image's reserve for it, which the gate moves to (guarded_gate.S). The
// processor names no register for the mode's vector base, so its value is kept where the gate
// takes it from on entering the mode (_plx_qxf_vector_base, which nothing zeroes or copies).
// Runs before the MMU is on, with x24 the data slide; uses x0-x2.
    .global _plx_mmu_qxf_config
    .weak _plx_arch_qxf_vectors
_plx_mmu_qxf_config:
    ldr x0, =_plx_arch_qxf_vectors
    ldr x1, =_plx_qxf_vector_base
    add x1, x1, x24
    str x0, [x1]
    ldr x0, =_plx_arch_vectors                  // the abort vector
    impdef msr, S3_6_C15_C8_2, x0
    ldr x0, =_plx_mmu_qxf_dispatcher_entry      // the entry point
    impdef msr, S3_6_C15_C8_1, x0
    ret

// Reads the unaligned u64 at x0 into x0. Uses x4-x6.
read_unaligned:
    mov x4, #0
    mov x5, #8
1:  sub x5, x5, #1
    ldrb w6, [x0, x5]
    orr x4, x6, x4, lsl #8
    cbnz x5, 1b
    mov x0, x4
    ret

// The page-table area: the loader's ('PTPB', 'PTPS', at 'PTVB' or at its own address), or the
// image's own. x15/x16 its physical bounds, x13 its physical minus virtual address.
find_table_area:
    mov x12, x30
    adrp x7, _plx_patchbay_kit
    add x7, x7, :lo12:_plx_patchbay_kit
    add x0, x7, #PATCHBAY_PTPB
    bl read_unaligned
    mov x15, x0
    cbz x15, 1f
    add x0, x7, #PATCHBAY_PTPS
    bl read_unaligned
    add x16, x15, x0
    add x0, x7, #PATCHBAY_PTVB
    bl read_unaligned
    sub x13, x15, x0
    cmp x0, #0
    csel x13, xzr, x13, eq
    b 2f
1:  ldr x15, =_plx_page_tables_start
    ldr x16, =_plx_page_tables_end
    add x15, x15, x24
    add x16, x16, x24
    mov x13, x24
2:  mov x28, x15
    ret x12

// Maps the image at its link addresses, the entry code where it runs, and a loader-given table
// area where it is to be seen.
build_tables:
    mov x11, x30
    bl take_table
    mov x17, x0
    // Text, then data.
    ldr x8, =_plx_image_start
    ldr x9, =_plx_text_end
    add x10, x8, x22
    mov x2, #DESCRIPTOR_CODE
    bl map_range
    ldr x8, =_plx_data_start
    ldr x9, =_plx_data_end
    add x10, x8, x24
    ldr x2, =DESCRIPTOR_DATA
    bl map_range
    // The code that turns the MMU on, at its own address, unless it already is.
    mov x29, #0
    cbz x22, 1f
    ldr x8, =_plx_boot_trampoline_start
    ldr x9, =_plx_boot_trampoline_end
    add x8, x8, x22
    add x9, x9, x22
    ldr x0, =_plx_image_start
    ldr x1, =_plx_data_end
    cmp x8, x1                                  // It must not land inside the image's addresses.
    b.hs 3f
    cmp x9, x0
    b.hi entry_spin
3:  mov x10, x8
    mov x2, #DESCRIPTOR_CODE
    adrp x0, _plx_crt_mmu_ttbr_select_bitmap
    ldr w0, [x0, :lo12:_plx_crt_mmu_ttbr_select_bitmap]
    tbnz x0, #0, 7f
    // Upper region only: the code's own address lies in the lower region, which gets a table of
    // its own for as long as the MMU comes on.
    // No stack yet and the resume flag is spent: they keep the upper region's walk meanwhile.
    mov x25, x17
    mov sp, x14
    bl take_table
    mov x29, x0
    mov x17, x0
    mov x14, #0
    bl map_range
    mov x17, x25
    mov x14, sp
    mov x25, #0
    b 1f
7:  bl map_range
1:  // A loader-given area, where it is seen.
    ldr x0, =_plx_page_tables_start
    add x0, x0, x24
    cmp x0, x15
    b.eq 2f
    sub x8, x15, x13
    sub x9, x16, x13
    mov x10, x15
    ldr x2, =DESCRIPTOR_DATA
    bl map_range
2:  // The translation base of the region.
    adrp x0, _plx_crt_mmu_ttbr_select_bitmap
    ldr w0, [x0, :lo12:_plx_crt_mmu_ttbr_select_bitmap]
    tbz x0, #0, 5f
    msr ttbr0_el1, x17
    b 6f
5:  msr ttbr1_el1, x17
    cbz x29, 6f
    msr ttbr0_el1, x29
    mrs x0, tcr_el1
    ubfx x1, x0, #16, #6                        // the lower region as large as the upper
    bfi x0, x1, #0, #6
    bic x0, x0, #(1 << 7)                       // EPD0
    msr tcr_el1, x0
6:  ret x11

// A zeroed table from the area -> x0. Uses x4, x5.
take_table:
    mov x0, x28
    mov x4, #1
    lsl x4, x4, x26
    add x28, x28, x4
    cmp x28, x16
    b.hi entry_spin                             // Out of tables.
    mov x5, x0
1:  stp xzr, xzr, [x5], #16
    cmp x5, x28
    b.lo 1b
    ret

// Maps virtual [x8, x9) onto physical x10 with the descriptor bits x2, page by page. Uses x0-x10.
map_range:
    mov x12, x30
    mov x1, #1
    lsl x1, x1, x26
    sub x1, x1, #1
    bic x8, x8, x1
    bic x10, x10, x1
1:  cmp x8, x9
    b.hs 2f
    sub x0, x8, x14
    mov x1, x10
    bl map_page
    mov x1, #1
    lsl x1, x1, x26
    add x8, x8, x1
    add x10, x10, x1
    b 1b
2:  ret x12

// One page: x0 its offset in the region, x1 its physical address, x2 the descriptor bits. Tables
// below the top come from the area as needed. Uses x3-x7.
map_page:
    mov x3, x17
    mov x4, x18
1:  lsr x5, x0, x4
    mov x6, #1
    lsl x6, x6, x27
    sub x6, x6, #1
    and x5, x5, x6
    add x5, x3, x5, lsl #3
    cmp x4, x26
    b.eq 3f
    sub x4, x4, x27
    ldr x6, [x5]
    tbz x6, #0, 2f
    ubfx x3, x6, #0, #48
    lsr x3, x3, x26
    lsl x3, x3, x26
    b 1b
2:  mov x3, x28                                 // A new table.
    mov x6, #1
    lsl x6, x6, x26
    add x28, x28, x6
    cmp x28, x16
    b.hi entry_spin                             // Out of tables.
    mov x6, x3
4:  stp xzr, xzr, [x6], #16
    cmp x6, x28
    b.lo 4b
    mov x6, #TABLE_DESCRIPTOR
    orr x6, x3, x6
    str x6, [x5]
    b 1b
3:  orr x6, x1, x2
    orr x6, x6, #3
    str x6, [x5]
    ret

// Cleans and invalidates every level of the data cache by set and way.
clean_invalidate_data_cache:
    mrs x0, clidr_el1
    ubfx x3, x0, #24, #3                        // level of coherency
    cbz x3, 4f
    mov x10, #0                                 // level << 1
1:  add x2, x10, x10, lsr #1
    lsr x1, x0, x2
    and x1, x1, #7
    cmp x1, #2
    b.lt 3f                                     // no data cache at this level
    msr csselr_el1, x10
    isb
    mrs x1, ccsidr_el1
    and x2, x1, #7
    add x2, x2, #4                              // log2 of the line
    ubfx x4, x1, #3, #10                        // ways - 1
    clz w5, w4
    ubfx x7, x1, #13, #15                       // sets - 1
2:  mov x9, x4
5:  mov x6, x7
6:  lsl x11, x9, x5
    orr x11, x11, x10
    lsl x12, x6, x2
    orr x11, x11, x12
    dc cisw, x11
    subs x6, x6, #1
    b.ge 6b
    subs x9, x9, #1
    b.ge 5b
3:  add x10, x10, #2
    cmp x3, x10, lsr #1
    b.gt 1b
4:  mov x10, #0
    msr csselr_el1, x10
    dsb sy
    isb
    ret

    .ltorg

// The steps that run while the MMU comes on, mapped at their own address as well as at the link
// address. x0 = SCTLR_EL1, x1 = where to go on.
    .section .plx_boot.trampoline, "ax"
    .global plx_boot_turn_mmu_on
plx_boot_turn_mmu_on:
    msr sctlr_el1, x0
    isb
    br x1

// Every entry spins: the vectors while the MMU comes on, and during a resume.
    .section .plx_boot.spin, "ax"
    .balign 2048
    .rept 16
    .balign 128
    spin_entry
    .endr
